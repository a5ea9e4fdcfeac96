// AmbrelStatusIcon as the user's host runs it: the staged host starts the
// plug-in, which starts the staged icon program with its start-up fields;
// the icon follows the instances, turns its menu choices into lines for the
// plug-in, is started again when it dies and ends with the host. What the
// icon shows is read from the UI record and its snapshots.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <iostream>
#include <set>
#include <mutex>
#include <thread>

#include "HostHarness.h"
#include "MacFolders.h"
#include "TestComphost.h"

namespace {

using namespace pluginhost;

// A loopback HTTP server answering every request with one reply.
class UpdateServer {
 public:
  explicit UpdateServer(std::string reply) : m_reply(std::move(reply)) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_fd, 8);
    socklen_t len = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] {
      while (true) {
        int c = accept(m_fd, nullptr, nullptr);
        if (c < 0) return;
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          request.append(buf, static_cast<size_t>(n));
        }
        send(c, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
        close(c);
      }
    });
  }
  ~UpdateServer() {
    shutdown(m_fd, SHUT_RDWR);
    close(m_fd);
    m_thread.join();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

 private:
  std::string m_reply;
  int m_fd = -1;
  int m_port = 0;
  std::thread m_thread;
};

// The icon processes whose parent is pid.
std::vector<pid_t> iconsOf(pid_t parent) {
  std::vector<pid_t> icons;
  DIR* proc = opendir("/proc");
  if (!proc) return icons;
  while (dirent* e = readdir(proc)) {
    pid_t p = static_cast<pid_t>(atoi(e->d_name));
    if (p <= 0) continue;
    std::string stat = testhome::readFile("/proc/" + std::to_string(p) + "/stat");
    size_t close = stat.rfind(')');
    char state = 0;
    int ppid = 0;
    if (close == std::string::npos || sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 ||
        ppid != parent || state == 'Z')
      continue;
    std::string cmdline = testhome::readFile("/proc/" + std::to_string(p) + "/cmdline");
    if (cmdline.find("AmbrelStatusIcon.app/Contents/MacOS/AmbrelStatusIcon") != std::string::npos) icons.push_back(p);
  }
  closedir(proc);
  return icons;
}

bool alive(pid_t pid) {
  std::string stat = testhome::readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && stat[close + 2] != 'Z';
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class StatusIconApp : public HostSession {
 protected:
  void SetUp() override {
    HostSession::SetUp();
    takeSnapshots();
    setenv("AMBREL_UI_NO_TRAY", "1", 1);
  }
  void TearDown() override {
    unsetenv("AMBREL_UI_NO_TRAY");
    HostSession::TearDown();
  }
  std::string iconLog() { return testhome::readFile(MacFolderPath(kMacTemporaryFolder) + "/AmbrelPro-StatusIcon.log"); }
  std::string recorded() { return testhome::readFile(record); }
  bool iconRecorded(const std::string& line, int seconds) {
    return waitUntil([&] { return recorded().find("AmbrelStatusIcon\t" + line) != std::string::npos; }, seconds);
  }
  bool exists(const std::string& path) { return pluginhost::exists(path); }
};

TEST_F(StatusIconApp, FollowsThePlugInAndDrivesItUntilTheHostQuits) {
  UpdateServer updates("HTTP/1.0 200 OK\r\n\r\n139");
  writeSettings({{"ambrel.processes", "1"}, {"ambrel.logging", "1"}});
  host.reset(new HostProcess({}, {"AMBREL_TEST_UPDATE_HOST=" + updates.address()}));

  // Started with its 18 fields, which it logs.
  ASSERT_TRUE(waitUntil([&] { return iconLog().find("AmbrelStatusIcon application started") != std::string::npos; }, 30))
      << iconLog() << host->output();
  const std::string log = iconLog();
  EXPECT_NE(std::string::npos, log.find("start-up field 1: 2\n"));
  EXPECT_NE(std::string::npos, log.find("start-up field 4: 138\n"));
  EXPECT_NE(std::string::npos, log.find("start-up field 18: 1\n")) << log;
  EXPECT_EQ(std::string::npos, log.find("start-up field 19:"));
  const std::vector<pid_t> first = iconsOf(host->pid());
  ASSERT_EQ(1u, first.size());

  // Red at start.
  EXPECT_TRUE(iconRecorded("status-image\tred_ap2", 60)) << recorded();
  ASSERT_TRUE(iconRecorded("status-image\tidle_ap2", 90)) << recorded();
  const std::string shown = recorded();
  // Starting (yellow) while the instance starts, idle once it is Ready.
  ASSERT_NE(std::string::npos, shown.find("status-image\tyellow_ap2"))
      << shown << "\nicon log:\n" << iconLog() << "\nplug-in log:\n" << testhome::readFile(logFile("ambPro2-fg.log"));
  EXPECT_LT(shown.find("status-image\tred_ap2"), shown.find("status-image\tyellow_ap2"));
  EXPECT_LT(shown.find("status-image\tyellow_ap2"), shown.find("status-image\tidle_ap2"));
  EXPECT_TRUE(waitUntil([&] { return recorded().find(" is Ready\\n\tshown ") != std::string::npos; }, 30)) << recorded();
  EXPECT_TRUE(iconRecorded("menu-item\tenable\tDisable", 60)) << recorded();

  // The update server answers a newer build: the update item and notice 5.
  EXPECT_TRUE(iconRecorded("menu-item\tupdate\tGet Latest Updates", 30)) << recorded();
  EXPECT_TRUE(iconRecorded("notice\tpopup\tAn update is available.\\n\\nClick here for more info.\tshown ", 30)) << recorded();

  // The icon's queue item writes the wake-up file and the queue window the
  // plug-in started comes forward (asked again until the window watches).
  auto queueShown = [&] {
    for (const auto& e : std::filesystem::directory_iterator(snapshots))
      if (e.path().filename().string().rfind("Quevane-RQWindow-shown-", 0) == 0) return true;
    return false;
  };
  for (int i = 0; i < 12 && !queueShown(); ++i) {
    addAnswers("AmbrelStatusIcon | status-menu | pick=Show Quevane Queue\n");
    waitUntil(queueShown, 10);
  }
  EXPECT_TRUE(queueShown()) << recorded();
  EXPECT_EQ("Open\n", testhome::readFile(MacFolderPath(kMacTemporaryFolder) + "/com.HalcyraSoftware.AmbrelPro.QVQ.txt"));

  // Disable from the icon's menu: the plug-in disables itself and answers,
  // and the item reads "Enable".
  addAnswers("AmbrelStatusIcon | status-menu | snapshot=icon-idle\n"
             "AmbrelStatusIcon | status-menu | pick=Disable;snapshot=icon-disabled\n");
  ASSERT_TRUE(iconRecorded("status-menu\tDisable\t\tpicked", 30)) << recorded() << host->output() << testhome::readFile(answers);
  EXPECT_TRUE(iconRecorded("menu-item\tenable\tEnable", 30)) << recorded();
  addAnswers("AmbrelStatusIcon | status-menu | snapshot=icon-disabled-answered\n");
  EXPECT_TRUE(iconRecorded("status-menu\tsnapshot\ticon-disabled-answered\tsaved", 60)) << recorded();
  EXPECT_TRUE(exists(snapshots + "/icon-disabled-answered-menu.png"));
  EXPECT_TRUE(waitUntil([&] { return iconLog().find("IPC Send: DISABLE") != std::string::npos; }, 60));
  EXPECT_TRUE(waitUntil([&] {
    return testhome::readFile(logFile("ambPro2-fg.log")).find("Done with: DISABLE") != std::string::npos;
  }, 30));
  EXPECT_TRUE(iconRecorded("status-menu\tsnapshot\ticon-disabled\tsaved", 60)) << recorded();
  EXPECT_TRUE(exists(snapshots + "/icon-disabled-menu.png"));
  EXPECT_TRUE(exists(snapshots + "/icon-idle-item.png"));
  EXPECT_TRUE(exists(snapshots + "/icon-idle-menu.png"));

  // Killed, the icon is started again.
  kill(first[0], SIGKILL);
  std::vector<pid_t> second;
  ASSERT_TRUE(waitUntil([&] {
    second = iconsOf(host->pid());
    return second.size() == 1 && second[0] != first[0];
  }, 60));
  EXPECT_TRUE(waitUntil([&] { return count(iconLog(), "AmbrelStatusIcon application started") >= 2; }, 30));

  // Quitting the host ends it.
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
  EXPECT_TRUE(waitUntil([&] { return !alive(second[0]); }, 60));
  EXPECT_EQ(std::string::npos, recorded().find("unanswered"));
}

// The thread that logged the line of the log that holds text at or after
// position from (the "<Thread=N>" field); 0 when there is none.
int loggingThread(const std::string& log, const std::string& text, size_t from = 0) {
  const size_t at = log.find(text, from);
  if (at == std::string::npos) return 0;
  const size_t begin = log.rfind('\n', at);
  const size_t field = log.find("<Thread=", begin == std::string::npos ? 0 : begin);
  return field == std::string::npos || field > at ? 0 : atoi(log.c_str() + field + 8);
}

// "Enable" after "Disable" in the icon's menu starts the instances and
// Quevane again as the first start does: each start is made by a thread of
// the child's own, never on the host's main thread, which goes on answering
// (a command the script issues once a start is logged is handled while the
// children start), and the system is ready again once every one has said
// Ready.
TEST_F(StatusIconApp, EnableAfterDisableStartsTheChildrenOffTheHostsMainThread) {
  writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}, {"ambrel.logging.threadInfo", "1"}});
  host.reset(new HostProcess({}));
  const std::string fastRender = "Ambrel - Fast Render";
  run("wait-menu " + fastRender + " enabled 180", 200);
  addAnswers("AmbrelStatusIcon | status-menu | pick=Disable\n");
  ASSERT_TRUE(iconRecorded("menu-item\tenable\tEnable", 60)) << recorded();
  ASSERT_TRUE(waitForLog("Stopping background process:VexoRQProcess", 60)) << fgLogTail();
  run("wait-menu " + fastRender + " disabled 60", 100);
  // The instances and Quevane are gone.
  ASSERT_TRUE(waitUntil([&] { return testhome::backgroundInstance(fgLog(), 0) == 0; }, 60)) << fgLogTail();

  const size_t mark = fgLog().size();
  addAnswers("AmbrelStatusIcon | status-menu | pick=Enable\n");
  ASSERT_TRUE(waitForLog("Done with: ENABLE", 60)) << recorded() << fgLogTail();
  ASSERT_TRUE(waitUntil([&] { return fgLog().find("Child pid is: ", mark) != std::string::npos; }, 60))
      << fgLogTail();
  // A command once a child's start is logged: the host handles it while
  // the children start.
  run("command 2330", 200);
  run("wait-menu " + fastRender + " enabled 240", 260);

  const std::string log = fgLog().substr(mark);
  const int mainThread = loggingThread(log, "invokeCommandHook called for : 2330");
  ASSERT_GT(mainThread, 0) << log;
  std::set<int> starters;
  size_t starts = 0;
  for (size_t at = log.find("Child pid is: "); at != std::string::npos; at = log.find("Child pid is: ", at + 1)) {
    const int thread = loggingThread(log, "Child pid is: ", at);
    EXPECT_NE(mainThread, thread) << "a start made on the host's main thread:\n" << log;
    starters.insert(thread);
    ++starts;
  }
  EXPECT_EQ(3u, starts) << "two instances and Quevane:\n" << log;
  EXPECT_EQ(starts, starters.size()) << "each child is started by a thread of its own";
  std::cout << "the command was handled after "
            << count(log.substr(0, log.find("invokeCommandHook called for : 2330")), "Child pid is: ")
            << " of the 3 starts" << std::endl;
  EXPECT_TRUE(testhome::backgroundInstance(fgLog(), 1) > 0) << fgLogTail();
  quitAndCheckNothingLeft();
}

// "Disable" right after "Enable" in the icon's menu, while the children
// start (one of four instances forked, the others and Quevane waiting
// behind it), ten times, the first time during the first start after launch: the
// plug-in asks every child to stop before it waits for any, so that no
// start still waiting is made afterwards (at most the one already begun
// forks after the request); each time every child but the icon is gone,
// the host answers, and it quits leaving nothing behind.
TEST_F(StatusIconApp, DisableRightAfterEnableStartsNothingMoreAndLeavesNoChild) {
  writeSettings({{"ambrel.processes", "4"}, {"ambrel.logging", "1"}});
  host.reset(new HostProcess({}));
  const std::string asked = "Every one of the 4 background processes has been asked to stop";
  const std::string quevaneStopped = "Stopping background process:VexoRQProcess";
  const std::string fastRender = "Ambrel - Fast Render";
  auto recordedCount = [&](const std::string& line) { return count(recorded(), "AmbrelStatusIcon\t" + line); };
  auto childrenButTheIcon = [&] {
    std::set<pid_t> children = liveChildrenOf(host->pid());
    for (pid_t icon : iconsOf(host->pid())) children.erase(icon);
    return children;
  };
  size_t mark = 0;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round == 0 ? "during the first start after launch" : "round " + std::to_string(round));
    if (round == 0) {
      ASSERT_TRUE(iconRecorded("menu-item\tenable\tDisable", 120)) << recorded();
    } else {
      mark = fgLog().size();
      const size_t disableItems = recordedCount("menu-item\tenable\tDisable");
      addAnswers("AmbrelStatusIcon | status-menu | pick=Enable\n");
      ASSERT_TRUE(waitUntil([&] { return recordedCount("menu-item\tenable\tDisable") > disableItems; }, 60))
          << recorded();
    }
    // An instance has been forked: its start is under way, the others wait.
    ASSERT_TRUE(waitUntil([&] { return testhome::firstBackgroundInstance(fgLog().substr(mark)) > 0; }, 120))
        << fgLogTail();
    const size_t askedBefore = logCount(asked);
    const size_t quevaneStopsBefore = logCount(quevaneStopped);
    addAnswers("AmbrelStatusIcon | status-menu | pick=Disable\n");
    ASSERT_TRUE(waitForLog(quevaneStopped, 120, quevaneStopsBefore + 1)) << recorded() << fgLogTail();
    ASSERT_EQ(askedBefore + 1, logCount(asked)) << fgLogTail();
    // Quevane's stop comes last: every start of the round is over.
    const std::string log = fgLog();
    size_t at = log.find(asked);
    for (size_t k = 0; k < askedBefore && at != std::string::npos; ++k) at = log.find(asked, at + 1);
    ASSERT_NE(std::string::npos, at);
    EXPECT_LE(count(log.substr(at), "Child pid is: "), 1u) << "a start not begun when the stop was asked was made:\n"
                                                           << log.substr(mark);
    EXPECT_TRUE(waitUntil([&] { return childrenButTheIcon().empty(); }, 60)) << fgLogTail();
    run("wait-menu " + fastRender + " disabled 60", 100);
  }
  quitAndCheckNothingLeft();
}

TEST(StatusIconProgram, StartedByHandWithoutThePipesItEndsAtOnce) {
  const std::string program = kStage + "/Host.app/Contents/Plug-ins/AmbrelPro/AmbrelStatusIcon.app/Contents/MacOS/AmbrelStatusIcon";
  ASSERT_TRUE(pluginhost::exists(program));
  pid_t pid = fork();
  if (pid == 0) {
    for (const char* v : {"VEXO_FOREGRND_PID", "VEXO_BKGRND_INPUT_FD", "VEXO_BKGRND_OUTPUT_FD", "VEXO_FOREGRND_INPUT_FD",
                          "VEXO_FOREGRND_OUTPUT_FD", "VEXO_BKGRND_INSTANCE"})
      unsetenv(v);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execl(program.c_str(), program.c_str(), "2", "0", "0", "138", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_TRUE(HostSession::waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(255, WEXITSTATUS(status));
}

}  // namespace
