/*
 * Finds a peer's TCP port through a small text file and then trades length-prefixed messages with
 * it over loopback. initConnection drives the set-up: it drops the old socket, polls the port
 * file, connects, and sends the greeting through sendMessage like an ordinary message. One mutex
 * guards the socket and the pending length, so a send, a receive and a readiness check on the same
 * client run one at a time. The manager simply runs initConnection for its clients in order.
 */
#include "IPCClient.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PlatformUtilities.h"
#include "Vexo_Logging.h"

namespace {

const int kPortFilePollMs = 500;

// Sends all of data; MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
bool sendAll(int fd, const char* data, size_t length) {
  // A send may take only part of the data, so the loop moves on by what was accepted. With length
  // 0 it succeeds without touching data, which may then be null.
  while (length > 0) {
    ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Receives exactly length bytes; false at the end of the stream or on an
// error.
bool receiveAll(int fd, char* data, size_t length) {
  while (length > 0) {
    ssize_t n = recv(fd, data, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// The number after "<name>=" at the start of a line of text; false when
// there is no such line or the number is no 32-bit integer.
bool findNumber(const std::string& text, const char* name, int* value) {
  std::string prefix = std::string(name) + "=";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    // The prefix holds no line break, so a match lies wholly inside this line and the length
    // passed to substr cannot wrap below zero.
    if (text.compare(pos, prefix.size(), prefix) == 0) {
      std::string number = text.substr(pos + prefix.size(), end - pos - prefix.size());
      char* rest = nullptr;
      errno = 0;
      long v = strtol(number.c_str(), &rest, 10);
      // Text after the digits is accepted: "5000abc" gives 5000. A matching line without a usable
      // number ends the search, and *value keeps what the caller put there.
      if (errno != 0 || rest == number.c_str() || v < INT32_MIN || v > INT32_MAX) return false;
      *value = static_cast<int>(v);
      return true;
    }
    pos = end + 1;
  }
  return false;
}

bool isPortNumber(int port) { return port > 0 && port <= 65535; }

}  // namespace

// ---------------------------------------------------------------------------
// IPCClient

IPCClient::IPCClient()
    : m_socket(-1), m_lock(new Vexo_Mutex()), m_peer(-1), m_pending(-1), m_root(IPC_PORT_FILE_ROOT) {}

IPCClient::~IPCClient() {
  closeSocket();
  delete m_lock;
}

// Callers hold m_lock, except the destructor, which needs every other use of the object to be
// over. The pending length belongs to the old stream, so it goes with the socket.
void IPCClient::closeSocket() {
  if (m_socket >= 0) close(m_socket);
  m_socket = -1;
  m_pending = -1;
}

void IPCClient::setPortFileRoot(const char* root) { m_root = root ? root : IPC_PORT_FILE_ROOT; }

std::string IPCClient::getPortFilePath() const {
  char path[1024];
  int n = snprintf(path, sizeof path, "%s/sollanpeer%d/%s", m_root.c_str(), m_peer,
                   IPC_PORT_FILE_NAME);
  // snprintf returns the length it needed, so a cut path is caught here and becomes an empty one,
  // which the port-file reader treats as a file it cannot open.
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return std::string();
  return path;
}

// The port file names the process we talk to, so it is taken only from a
// plain file that no other user (root aside) can have written.
int IPCClient::getInfoFromPortFile(int* port, int* pid, int timeoutMs) {
  int foundPort = 0;
  int foundPid = 0;
  std::string path = getPortFilePath();
  // A negative timeout skips the file altogether and ends in failure; 0 gives exactly one read.
  if (timeoutMs >= 0) {
    int waited = 0;
    bool first = true;
    do {
      if (!first) PlatformUtilities::platformSleep(kPortFilePollMs);
      first = false;
      // O_NONBLOCK keeps the open from hanging on a FIFO with no writer. The checks below use the
      // descriptor, so they apply to the very file that is read.
      int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) {
        vexo_log("Could not open the port file: %s", path.c_str());
        return 1;
      }
      struct stat st;
      if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
          (st.st_uid != getuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(fd);
        vexo_logError("The port file may have been written by another user, not using it: %s",
                      path.c_str());
        return 1;
      }
      // Time is counted in poll steps, not by a clock: with 90000 the file is read up to 181
      // times, with 180 sleeps between.
      waited += kPortFilePollMs;
      std::string text;
      char chunk[512];
      ssize_t n;
      while (text.size() < 4096 && ((n = read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0) text.append(chunk, static_cast<size_t>(n));
      close(fd);
      // Cleared each round so that port and pid come from the same read. A missing port leaves 0,
      // which keeps the loop polling; a missing pid is returned as 0 with success.
      foundPort = 0;
      foundPid = 0;
      findNumber(text, "CommandPort", &foundPort);
      findNumber(text, "Pid", &foundPid);
    } while (waited <= timeoutMs && !isPortNumber(foundPort));
  }
  if (!isPortNumber(foundPort)) {
    vexo_log("A valid port was never found");
    return 1;
  }
  if (port) *port = foundPort;
  if (pid) *pid = foundPid;
  return 0;
}

int IPCClient::initConnection(int peer) {
  {
    // Held only for the close: the wait for a port can last 90 s, and meanwhile other calls fail
    // at once on the closed socket instead of blocking.
    Vexo_MutexLocker guard(m_lock);
    closeSocket();
  }
  m_peer = peer;
  int port = 0;
  int pid = 0;
  if (getInfoFromPortFile(&port, &pid, IPC_PORT_FILE_TIMEOUT_MS) != 0) return 1;

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    vexo_logError("Failed to create the command socket");
    return 1;
  }
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  vexo_logDev("Trying to connect to port: %d", port);
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    close(fd);
    vexo_logError("Could not connect to port: %d", port);
    return 1;
  }
  int on = 1;
  // Length and data leave in separate sends; without this, the small second one could be held back
  // until the first is acknowledged.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  {
    Vexo_MutexLocker guard(m_lock);
    m_socket = fd;
  }
  // strlen leaves out the final NUL, so the peer gets a length of 16 and then 16 characters.
  rc = sendMessage(IPC_DEFAULT_NO_CLOSE, static_cast<int>(strlen(IPC_DEFAULT_NO_CLOSE)));
  if (rc != 0) {
    vexo_logError("Could not send default close string\n");
    Vexo_MutexLocker guard(m_lock);
    closeSocket();
    return rc;
  }
  vexo_logDev("AE initialization successful");
  return 0;
}

int IPCClient::sendMessage(const char* data, int length) {
  Vexo_MutexLocker guard(m_lock);
  int32_t size = length;
  if (m_socket < 0 || length < 0 || (!data && length > 0) ||
      !sendAll(m_socket, reinterpret_cast<const char*>(&size), sizeof size)) {
    vexo_logError("Could not send size of the message");
    return 1;
  }
  if (!sendAll(m_socket, data, static_cast<size_t>(length))) {
    vexo_logError("Could not send the message");
    return 1;
  }
  return 0;
}

int IPCClient::receiveMessage(char* buffer, int size) {
  Vexo_MutexLocker guard(m_lock);
  // A length kept from an earlier call means the 4 bytes are already off the stream. For example,
  // a 300-byte message met with a 100-byte buffer stores 300 and fails; a retry with 512 skips the
  // header and reads the 300 bytes.
  int32_t length = m_pending;
  if (length < 0) {
    if (m_socket < 0 || !receiveAll(m_socket, reinterpret_cast<char*>(&length), sizeof length) ||
        length < 0) {
      vexo_logError("Could not get size of the message");
      return 1;
    }
  }
  if (length > size || (!buffer && length > 0)) {
    vexo_logError("receiving Message buffer not large enough.  We have %d we need %d", size,
                  static_cast<int>(length));
    m_pending = length;
    return 1;
  }
  m_pending = -1;
  if (!receiveAll(m_socket, buffer, static_cast<size_t>(length))) {
    vexo_logError("Could not receive the message");
    return 1;
  }
  return 0;
}

bool IPCClient::isReadDataAvailable() {
  Vexo_MutexLocker guard(m_lock);
  // The header of this message has already been consumed, so polling the socket could miss it.
  if (m_pending >= 0) return true;
  if (m_socket < 0) return false;
  struct pollfd p;
  p.fd = m_socket;
  p.events = POLLIN;
  p.revents = 0;
  int rc;
  do {
    rc = poll(&p, 1, 0);
  } while (rc < 0 && errno == EINTR);
  return rc > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// ---------------------------------------------------------------------------
// IPCManager

IPCManager::IPCManager() : m_count(kClientCount) {
  for (int i = 0; i < m_count; ++i) m_clients[i] = new IPCClient();
}

IPCManager::~IPCManager() {
  for (int i = m_count - 1; i >= 0; --i) delete m_clients[i];
}

int IPCManager::activate() {
  for (int i = 1; i <= m_count; ++i) {
    int rc = m_clients[i - 1]->initConnection(i);
    // Clients connected before the failure stay connected.
    if (rc != 0) return rc;
  }
  return 0;
}

int IPCManager::deactivate() { return 1; }
