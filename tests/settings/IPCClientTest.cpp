#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "IPCClient.h"
#include "MacFolders.h"
#include "PlatformUtilities.h"
#include "TestHome.h"
#include "Vexo_Logging.h"

namespace {

// ---- the test peer, run in a child process ----

bool peerRead(int fd, char* p, size_t n) {
  while (n > 0) {
    struct pollfd pf = {fd, POLLIN, 0};
    if (poll(&pf, 1, 15000) <= 0) return false;
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool peerWrite(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool peerReceive(int fd, std::string* message) {
  int32_t length = 0;
  if (!peerRead(fd, reinterpret_cast<char*>(&length), sizeof length) || length < 0) return false;
  message->assign(static_cast<size_t>(length), '\0');
  return length == 0 || peerRead(fd, &(*message)[0], static_cast<size_t>(length));
}

bool peerSend(int fd, const std::string& message) {
  int32_t length = static_cast<int32_t>(message.size());
  return peerWrite(fd, reinterpret_cast<const char*>(&length), sizeof length) &&
         peerWrite(fd, message.data(), message.size());
}

// Listens on the loopback address, announces its port in portFile, and
// answers every message m with "re:" m; "big" is answered with a 100-byte
// message followed by "after"; "bye" ends it. Exit status 0 when the
// exchange went as expected.
[[noreturn]] void runPeer(const std::string& portFile) {
  alarm(30);  // never outlive a stuck test
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    _exit(10);
  std::string temp = portFile + ".new";
  FILE* f = fopen(temp.c_str(), "w");
  if (!f) _exit(11);
  fprintf(f, "CommandPort=%d\nPid=%d\n", ntohs(address.sin_port), static_cast<int>(getpid()));
  fclose(f);
  chmod(temp.c_str(), 0644);
  if (rename(temp.c_str(), portFile.c_str()) != 0) _exit(12);

  struct pollfd pf = {listener, POLLIN, 0};
  if (poll(&pf, 1, 15000) <= 0) _exit(13);
  int fd = accept(listener, nullptr, nullptr);
  if (fd < 0) _exit(14);
  std::string message;
  if (!peerReceive(fd, &message) || message != "DEFAULT_NO_CLOSE") _exit(15);
  for (;;) {
    if (!peerReceive(fd, &message)) _exit(16);
    if (message == "bye") {
      close(fd);
      _exit(0);
    }
    if (message == "big") {
      std::string big(100, 'b');
      for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
      if (!peerSend(fd, big) || !peerSend(fd, "after")) _exit(17);
      continue;
    }
    if (!peerSend(fd, "re:" + message)) _exit(18);
  }
}

// ---- the tests ----

// Ends and reaps the peer if a test stops before it did.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : m_pid(pid) {}
  ~ChildGuard() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  // Waits for the peer to end by itself; its wait status.
  int wait() {
    int status = -1;
    if (m_pid > 0 && waitpid(m_pid, &status, 0) == m_pid) m_pid = -1;
    return status;
  }

 private:
  pid_t m_pid;
};

std::string receive(IPCClient& client, int size = 1 << 20) {
  std::vector<char> buffer(static_cast<size_t>(size));
  // The message is complete once its length has arrived; wait for it
  // without spinning for ever.
  for (int i = 0; i < 1000 && !client.isReadDataAvailable(); ++i) PlatformUtilities::platformSleep(10);
  if (client.receiveMessage(buffer.data(), size) != 0) return "<failed>";
  // The length is not returned; the tests' messages carry no zero bytes.
  return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

class PeerClient : public ::testing::Test {
 protected:
  void SetUp() override {
    root = testhome::makeTempDir("ports");
    ASSERT_TRUE(MacMakeFolders(root + "/sollanpeer1", 0700));
    portFile = root + "/sollanpeer1/morvex.prt";
    logPath = testhome::makeTempDir("log") + "/ipc.log";
    setLoggingEnabled(true);
    initializeVexoLogging(logPath.c_str());
  }
  void TearDown() override { cleanupVexoLogging(); }
  void writePortFile(const std::string& text, mode_t mode = 0600) {
    ASSERT_TRUE(testhome::writeFile(portFile, text));
    ASSERT_EQ(0, chmod(portFile.c_str(), mode));
  }
  std::string log() { return testhome::readFile(logPath); }
  // Points the client at peer n, whose port file does not exist yet:
  // initConnection fails at once and keeps the peer number.
  void aimAt(IPCClient& client, int n) {
    ASSERT_TRUE(MacMakeFolders(root + "/sollanpeer" + std::to_string(n), 0700));
    portFile = root + "/sollanpeer" + std::to_string(n) + "/morvex.prt";
    unlink(portFile.c_str());
    ASSERT_EQ(1, client.initConnection(n));
    ASSERT_EQ(n, client.getPeerNumber());
  }
  std::string root, portFile, logPath;
};

TEST_F(PeerClient, ExchangesLengthPrefixedMessages) {
  // The port is not known yet: the client waits for the peer to write it.
  writePortFile("CommandPort=0\nPid=0\n");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) runPeer(portFile);
  ChildGuard peer(child);

  IPCClient client;
  client.setPortFileRoot(root.c_str());
  ASSERT_EQ(0, client.initConnection(1));
  EXPECT_EQ(1, client.getPeerNumber());
  EXPECT_FALSE(client.isReadDataAvailable());

  for (size_t size : {size_t(0), size_t(1), size_t(1000), size_t(300000)}) {
    std::string message(size, 'x');
    for (size_t i = 0; i < size; ++i) message[i] = static_cast<char>('A' + i % 23);
    ASSERT_EQ(0, client.sendMessage(message.data(), static_cast<int>(message.size()))) << size;
    EXPECT_EQ("re:" + message, receive(client)) << size;
  }

  // A message larger than the buffer stays whole for a later, larger one.
  ASSERT_EQ(0, client.sendMessage("big", 3));
  std::vector<char> small(50, 0);
  for (int i = 0; i < 1000 && !client.isReadDataAvailable(); ++i) PlatformUtilities::platformSleep(10);
  EXPECT_EQ(1, client.receiveMessage(small.data(), static_cast<int>(small.size())));
  EXPECT_EQ(100, client.getPendingLength());
  EXPECT_TRUE(client.isReadDataAvailable());
  std::string big = receive(client, 101);
  ASSERT_EQ(100u, big.size());
  EXPECT_EQ("abcdefghijklmnopqrstuvwxyzabcd", big.substr(0, 30));
  EXPECT_EQ(-1, client.getPendingLength());
  EXPECT_EQ("after", receive(client, 64));
  EXPECT_NE(std::string::npos, log().find("receiving Message buffer not large enough.  We have 50 we need 100"));

  ASSERT_EQ(0, client.sendMessage("bye", 3));
  int status = peer.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));

  // The peer is gone: receiving fails, and sending fails without a SIGPIPE
  // ending this process.
  char buffer[16];
  EXPECT_EQ(1, client.receiveMessage(buffer, sizeof buffer));
  std::string block(65536, 'z');
  int rc = 0;
  for (int i = 0; i < 200 && rc == 0; ++i) rc = client.sendMessage(block.data(), static_cast<int>(block.size()));
  EXPECT_EQ(1, rc);
}

TEST_F(PeerClient, PortFileContents) {
  struct Case {
    const char* text;
    int rc;
    int port;
    int pid;
  } cases[] = {
      {"CommandPort=4321\nPid=77\n", 0, 4321, 77},
      {"CommandPort=99\n", 0, 99, 0},
      {"Pid=5\nCommandPort=65535\n", 0, 65535, 5},
      {"CommandPort=0\nPid=8\n", 1, -1, -1},
      {"CommandPort=65536\nPid=8\n", 1, -1, -1},  // no 16-bit port
      {"CommandPort=-5\nPid=8\n", 1, -1, -1},
      {"CommandPort=99999999999999\n", 1, -1, -1},
      {"Port=80\n", 1, -1, -1},
      {"", 1, -1, -1},
  };
  IPCClient client;
  client.setPortFileRoot(root.c_str());
  aimAt(client, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    writePortFile(c.text);
    int port = -1, pid = -1;
    EXPECT_EQ(c.rc, client.getInfoFromPortFile(&port, &pid, 0));
    EXPECT_EQ(c.port, port);
    EXPECT_EQ(c.pid, pid);
  }
  EXPECT_NE(std::string::npos, log().find("A valid port was never found"));

  // A port file other users could have written is not trusted.
  writePortFile("CommandPort=4321\nPid=77\n", 0666);
  EXPECT_EQ(1, client.getInfoFromPortFile(nullptr, nullptr, 0));
  writePortFile("CommandPort=4321\nPid=77\n", 0644);
  EXPECT_EQ(0, client.getInfoFromPortFile(nullptr, nullptr, 0));
}

TEST_F(PeerClient, PortFileWaitsAndFails) {
  IPCClient client;
  client.setPortFileRoot(nullptr);
  EXPECT_EQ(std::string(IPC_PORT_FILE_ROOT "/sollanpeer-1/morvex.prt"), client.getPortFilePath());
  client.setPortFileRoot(root.c_str());

  // A missing file fails at once, without waiting.
  aimAt(client, 7);
  EXPECT_NE(std::string::npos, log().find("Could not open the port file: " + portFile));

  // A port of 0 is read again every 500 ms until the time is up.
  writePortFile("CommandPort=0\nPid=1\n");
  int port = -1;
  EXPECT_EQ(1, client.getInfoFromPortFile(&port, nullptr, 1000));
  EXPECT_EQ(1, client.getInfoFromPortFile(&port, nullptr, -1));  // no look at all
  EXPECT_EQ(-1, port);

  // A port written while the client waits is found.
  std::string file = portFile;
  std::thread writer([file] {
    PlatformUtilities::platformSleep(700);
    testhome::writeFile(file + ".new", "CommandPort=5555\nPid=42\n");
    chmod((file + ".new").c_str(), 0600);
    rename((file + ".new").c_str(), file.c_str());
  });
  int pid = -1;
  EXPECT_EQ(0, client.getInfoFromPortFile(&port, &pid, 20000));
  writer.join();
  EXPECT_EQ(5555, port);
  EXPECT_EQ(42, pid);
}

TEST_F(PeerClient, NothingListening) {
  // A port that was free a moment ago.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, getsockname(s, reinterpret_cast<sockaddr*>(&address), &size));
  close(s);
  int port = ntohs(address.sin_port);
  writePortFile("CommandPort=" + std::to_string(port) + "\nPid=1\n");

  IPCClient client;
  client.setPortFileRoot(root.c_str());
  EXPECT_EQ(1, client.initConnection(1));
  EXPECT_NE(std::string::npos, log().find("Could not connect to port: " + std::to_string(port)));
  char buffer[8];
  EXPECT_EQ(1, client.sendMessage("x", 1));
  EXPECT_EQ(1, client.receiveMessage(buffer, sizeof buffer));
  EXPECT_FALSE(client.isReadDataAvailable());
}

TEST(PeerManager, OneClientOpenedInOrder) {
  IPCManager manager;
  EXPECT_EQ(1, manager.getCount());
  ASSERT_NE(nullptr, manager.getClient(0));
  EXPECT_EQ(nullptr, manager.getClient(1));
  EXPECT_EQ(1, manager.deactivate());
  struct stat st;
  if (stat(IPC_PORT_FILE_ROOT "/sollanpeer1/" IPC_PORT_FILE_NAME, &st) == 0)
    GTEST_SKIP() << "a peer's port file exists on this machine";
  EXPECT_EQ(1, manager.activate());  // no port file: fails at once
  EXPECT_EQ(1, manager.getClient(0)->getPeerNumber());
}

}  // namespace
