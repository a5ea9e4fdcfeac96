// The plug-in's status-icon client and its HTTP client: the icon picture
// derived from the instances' events, the lines written to a real icon
// process (a stand-in that records them), the lines the icon sends back,
// the proxy password prompt, and GET requests against a local server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MacFolders.h"
#include "PlatformUtilities.h"
#include "PluginFakeHost.h"
#include "TestHome.h"
#include "VexoBackgroundProcessManager.h"
#include "VexoConfig.h"
#include "VexoHttpGET.h"
#include "VexoLocalEvents.h"
#include "VexoPlugin.h"
#include "VexoProtocolEvents.h"
#include "VexoStatusIcon.h"
#include "VexoUIManager.h"
#include "Vexo_ForegroundPlugin.h"
#include "Vexo_Logging.h"

namespace {

bool waitUntil(const std::function<bool()>& done, int seconds = 60) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (done()) return true;
    usleep(10000);
  }
  return done();
}

void makeDirs(const std::string& path) {
  for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at) mkdir(path.substr(0, at).c_str(), 0700);
  mkdir(path.c_str(), 0700);
}

std::string configDir() { return std::string(getenv("XDG_CONFIG_HOME")) + "/Halcyra/Ambrel"; }

std::string popupText(POPUP_TYPE kind) { return VexoGenericPopupEvent(kind).getToasterInfo().text; }

// Records what the client would send, in order.
class RecordingIcon : public VexoStatusIcon {
 public:
  explicit RecordingIcon(VexoPlugin* p) : VexoStatusIcon(p) {}
  ~RecordingIcon() override { deregister(); }
  void changeIcon(BGProcessState s) override { calls.push_back("icon " + std::to_string(static_cast<int>(s))); }
  void showPopup(ToasterPopupInfo info) override { calls.push_back(std::string("popup ") + info.text); }
  void updateIsAvailable() override { calls.push_back("update"); }
  void show() override {}
  void enabled() override { calls.push_back("enabled"); }
  void disabled() override { calls.push_back("disabled"); }
  void setPreviewBehavior(PREVIEW_JOB_TYPE k) override { calls.push_back("preview " + std::to_string(k)); }
  void setRenderBehavior(RENDER_JOB_TYPE k) override { calls.push_back("render " + std::to_string(k)); }
  void showProgress(AMBREL_JOB_TYPE job, const char*, int, int percent, int, int, int) override {
    calls.push_back("progress " + std::to_string(static_cast<int>(job)) + " " + std::to_string(percent));
  }
  void updateToolTip(const char* tip) override { calls.push_back(std::string("tip ") + (tip ? tip : "")); }
  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
  std::vector<std::string> calls;
};

// A small HTTP server on a loopback port of its own: answers each request
// with the next canned reply (the last one repeats) and keeps the requests.
class LocalServer {
 public:
  explicit LocalServer(std::vector<std::string> replies) : m_replies(std::move(replies)) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_fd, 8);
    socklen_t len = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~LocalServer() {
    shutdown(m_fd, SHUT_RDWR);
    close(m_fd);
    m_thread.join();
  }
  int port() const { return m_port; }
  std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_requests;
  }

 private:
  void serve() {
    size_t next = 0;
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
      {
        std::lock_guard<std::mutex> g(m_lock);
        m_requests.push_back(request);
      }
      const std::string& reply = m_replies[next < m_replies.size() ? next : m_replies.size() - 1];
      ++next;
      send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  std::vector<std::string> m_replies;
  int m_fd = -1;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_lock;
  std::vector<std::string> m_requests;
};

// Counts the update notices the UI manager hands out.
class UpdateNotices : public VexoEventListener {
 public:
  void notify(VexoIPCEvent* e) override {
    if (e->eventType == kVexoUpdateAvailableEvent) ++count;
  }
  std::atomic<int> count{0};
};

class StatusIconClient : public ::testing::Test {
 protected:
  std::map<std::string, std::string> settings = {{"ambrel.processes", "2"}, {"ambrel.logging", "1"}};

  void SetUp() override { fakehost::install(&host); }

  // The plug-in in the small host; withIcon puts the recording stand-in
  // where the client looks for AmbrelStatusIcon.
  void start(bool withIcon, const char* iconApp = nullptr) {
    makeDirs(configDir());
    std::string cfg = "ambrel.config.version=2.7\n";
    for (const auto& s : settings) cfg += s.first + "=" + s.second + "\n";
    ASSERT_TRUE(testhome::writeFile(configDir() + "/AmbrelPro2.cfg", cfg));
    pluginFolder = testhome::makeTempDir("plugins");
    iconLog = pluginFolder + "/icon.log";
    logPath = pluginFolder + "/plugin.log";
    initializeVexoLogging(logPath.c_str());
    setLoggingEnabled(true);
    setenv("FAKE_ICON_LOG", iconLog.c_str(), 1);
    if (withIcon) {
      std::string macos = pluginFolder + "/AmbrelStatusIcon.app/Contents/MacOS";
      makeDirs(macos);
      ASSERT_EQ(0, symlink(AMBREL_FAKE_ICON, (macos + "/AmbrelStatusIcon").c_str()));
    }
    if (iconApp) { ASSERT_EQ(0, symlink(iconApp, (pluginFolder + "/AmbrelStatusIcon.app").c_str())); }
    char hfs[1024] = {0};
    ASSERT_TRUE(PlatformUtilities::PosixToCFM(pluginFolder.c_str(), hfs, sizeof hfs));
    p = new VexoPlugin((std::string(hfs) + ":AmbrelPro.so").c_str(), 1, fakehost::basicSuite(), true);
    plugin = p;
    p->initializePlugin(-1);
    p->initializeProcessManager();
    p->initializeUI();
    fg = dynamic_cast<Vexo_ForegroundPlugin*>(p->getWorker());
    ASSERT_NE(nullptr, fg);
    icon = dynamic_cast<VexoStatusIconOSX*>(p->getStatusIcon());
    ASSERT_NE(nullptr, icon);
  }

  void TearDown() override {
    delete p;
    plugin = nullptr;
    cleanupVexoLogging();
    unsetenv("FAKE_ICON_LOG");
    unsetenv("FAKE_ICON_ANSWER");
  }

  std::string received() { return testhome::readFile(iconLog); }
  // Waits until the icon has received text (after what it had before).
  bool iconGot(const std::string& text, size_t after = 0) {
    return waitUntil([&] { return received().find(text, after) != std::string::npos; });
  }
  std::string setting(const char* key) {
    char value[VEXO_CONFIG_VALUE_SIZE] = {0};
    return p->getConfig()->getValue(key, value) ? value : "<missing>";
  }
  std::string pluginLog() { return testhome::readFile(logPath); }

  fakehost::State host;
  VexoPlugin* p = nullptr;
  Vexo_ForegroundPlugin* fg = nullptr;
  VexoStatusIconOSX* icon = nullptr;
  std::string pluginFolder;
  std::string iconLog;
  std::string logPath;
};

// ---------------------------------------------------------------------------
// The icon picture and what each event makes the client send

TEST_F(StatusIconClient, InstanceEventsDriveThePictureAndTheReadyNotices) {
  start(false);
  p->getProcessManager()->defineBackGroundProcesses("/nonexistent/After Effects", "-noui", 4, true);
  RecordingIcon rec(p);
  const std::string initializing = "popup " + popupText(3), ready = "popup " + popupText(4);

  // Four instances start: the first shows the initializing notice.
  rec.notify(new VexoProcessStartingEvent(0));
  EXPECT_EQ((std::vector<std::string>{initializing, "icon 0"}), rec.take());
  for (int i = 1; i < 4; ++i) rec.notify(new VexoProcessStartingEvent(i));
  EXPECT_TRUE(rec.take().empty());
  // Earlier Ready events change nothing visible; the last one shows the
  // ready notice and the idle picture, and tells the controller.
  for (int i = 0; i < 3; ++i) rec.notify(new VexoProtocolReadyEvent(i));
  EXPECT_TRUE(rec.take().empty());
  EXPECT_FALSE(fg->allBackgroundInstancesReady());
  rec.notify(new VexoProtocolReadyEvent(3));
  EXPECT_EQ((std::vector<std::string>{ready, "icon 1"}), rec.take());
  EXPECT_TRUE(fg->allBackgroundInstancesReady());

  // Work sent: working. One dies while the others work: still working; once
  // the others are idle the picture is idle, not dead.
  for (int i = 0; i < 4; ++i) rec.notify(new VexoProtocolRenderItemEvent(i, "/p.aep", 1, 1));
  EXPECT_EQ((std::vector<std::string>{"icon 2"}), rec.take());
  rec.notify(new VexoProcessDeathEvent(2));
  EXPECT_TRUE(rec.take().empty());
  for (int i : {0, 1, 3}) rec.notify(new VexoProtocolRenderItemDoneEvent(i, 1, "/p.aep"));
  EXPECT_EQ((std::vector<std::string>{"icon 1"}), rec.take());
  EXPECT_EQ(ICON_DEAD, rec.getInstanceState(2));
  // The dead one starts again: the controller is not ready until its Ready.
  rec.notify(new VexoProcessStartingEvent(2));
  EXPECT_FALSE(fg->allBackgroundInstancesReady());
  EXPECT_EQ((std::vector<std::string>{"icon 0"}), rec.take());
  // A notice for a starting instance does not make it idle; only Ready does.
  rec.notify(new VexoProtocolAbortedEvent(2));
  EXPECT_EQ(ICON_STARTING, rec.getInstanceState(2));
  rec.notify(new VexoProtocolReadyEvent(2));
  EXPECT_TRUE(fg->allBackgroundInstancesReady());
  // It was starting: the ready notice comes again.
  EXPECT_EQ((std::vector<std::string>{ready, "icon 1"}), rec.take());
  // All dead: dead.
  for (int i = 0; i < 4; ++i) rec.notify(new VexoProcessDeathEvent(i));
  EXPECT_EQ((std::vector<std::string>{"icon 3"}), rec.take());
}

// An instance that ends during a job (the bound that ends one that stopped
// reading, a crash) leaves the plug-in not ready from its end until its
// replacement says Ready, whatever the job reports meanwhile: its last
// progress report, a Cleanup or an answer for the ended instance make
// neither the dead instance nor its starting replacement look up. A
// replacement that never says Ready keeps it not ready.
TEST_F(StatusIconClient, AnInstanceEndedDuringAJobKeepsThePlugInNotReadyUntilItsReplacementIsReady) {
  start(false);
  p->getProcessManager()->defineBackGroundProcesses("/nonexistent/After Effects", "-noui", 2, true);
  RecordingIcon rec(p);
  auto progress = [&](int percent) {
    return new VexoProgressUpdateEvent(0, 2, "Main", 1, percent, 100, percent, 100 - percent);
  };
  struct Step {
    std::function<VexoIPCEvent*()> event;
    int state;   // of instance 1 afterwards
    bool ready;  // the plug-in afterwards
  };
  const int S = ICON_STARTING, I = ICON_IDLE, W = ICON_WORKING, D = ICON_DEAD;
  const struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"the job's last report comes after the death, before the replacement starts",
       {{[] { return new VexoProcessDeathEvent(1); }, D, false},
        {[&] { return progress(-1); }, D, false},
        {[] { return new VexoProcessStartingEvent(1); }, S, false},
        {[&] { return progress(-1); }, S, false},
        {[] { return new VexoProtocolReadyEvent(1); }, I, true}}},
      {"the job's Cleanup and answers reach the ended instance and its replacement",
       {{[] { return new VexoProcessDeathEvent(1); }, D, false},
        {[] { return new VexoProtocolCleanupEvent(1); }, D, false},
        {[] { return new VexoProtocolAbortedEvent(1); }, D, false},
        {[] { return new VexoProtocolErrorEvent(1, "/p.aep", "gone", 6); }, D, false},
        {[] { return new VexoProcessStartingEvent(1); }, S, false},
        {[] { return new VexoProtocolAbortEvent(1); }, S, false},
        {[] { return new VexoProtocolRenderItemEvent(1, "/p.aep", 1, 1); }, S, false},
        {[] { return new VexoProtocolReadyEvent(1); }, I, true}}},
      {"the replacement never says Ready",
       {{[] { return new VexoProcessDeathEvent(1); }, D, false},
        {[] { return new VexoProcessStartingEvent(1); }, S, false},
        {[&] { return progress(50); }, S, false},
        {[&] { return progress(-1); }, S, false},
        {[] { return new VexoProtocolCleanupEvent(1); }, S, false},
        {[] { return new VexoProtocolReadyEvent(0); }, S, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both up, both working on the job.
    for (int i = 0; i < 2; ++i) {
      rec.notify(new VexoProcessStartingEvent(i));
      rec.notify(new VexoProtocolReadyEvent(i));
    }
    ASSERT_TRUE(fg->allBackgroundInstancesReady());
    rec.notify(progress(-10));
    rec.notify(progress(20));
    ASSERT_EQ(ICON_WORKING, rec.getInstanceState(1));
    int k = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(k++);
      rec.notify(step.event());
      EXPECT_EQ(step.state, rec.getInstanceState(1));
      EXPECT_EQ(step.ready, fg->allBackgroundInstancesReady());
    }
    // The instance that went on is up throughout.
    EXPECT_TRUE(rec.getInstanceState(0) == I || rec.getInstanceState(0) == W) << rec.getInstanceState(0);
    rec.notify(progress(-1));
    rec.take();
  }
}

TEST_F(StatusIconClient, ProgressReportsAndTheHoldOfSpeculativeJobs) {
  start(false);
  p->getProcessManager()->defineBackGroundProcesses("/nonexistent/After Effects", "-noui", 2, true);
  RecordingIcon rec(p);
  for (int i = 0; i < 2; ++i) {
    rec.notify(new VexoProcessStartingEvent(i));
    rec.notify(new VexoProtocolReadyEvent(i));
  }
  rec.take();
  auto progress = [&](int job, int percent) {
    rec.notify(new VexoProgressUpdateEvent(0, job, "Comp 1", 1, percent, 100, percent, 100 - percent));
  };
  const std::string tip = std::string("tip ") + kVexoStatusIconDefaultTip;

  // Driven one by one.
  progress(2, -10);
  EXPECT_TRUE(rec.take().empty());
  progress(2, 30);
  EXPECT_EQ((std::vector<std::string>{"progress 2 0", "progress 2 30", "icon 2"}), rec.take());
  progress(2, 100);
  EXPECT_EQ((std::vector<std::string>{"progress 2 100", tip}), rec.take());
  progress(2, -1);
  EXPECT_EQ((std::vector<std::string>{"progress 2 -1", tip, "icon 1"}), rec.take());
  progress(2, 80);
  EXPECT_TRUE(rec.take().empty());
  // Speculative render 10, 40, 50, 60: the picture changes only at 60.
  progress(5, 0);
  rec.take();
  progress(5, 10);
  progress(5, 40);
  progress(5, 50);
  EXPECT_EQ((std::vector<std::string>{"progress 5 10", "progress 5 40", "progress 5 50"}), rec.take());
  progress(5, 60);
  EXPECT_EQ((std::vector<std::string>{"progress 5 60"}), rec.take());  // already working
  // A fast render's 30 starts no hold: its end shows idle at once.
  progress(2, 30);
  progress(2, -1);
  EXPECT_EQ((std::vector<std::string>{"progress 2 30", "progress 2 -1", tip, "icon 1"}), rec.take());
}

// ---------------------------------------------------------------------------
// A real icon process

TEST_F(StatusIconClient, TheIconProcessGetsItsFieldsAndEveryBlockWhole) {
  settings["ambrel.http.proxy.host"] = "proxy \"x\" host";
  settings["ambrel.http.proxy.port"] = "3128";
  start(true);
  ASSERT_TRUE(waitUntil([&] { return icon->isRunning(); }, 30));
  ASSERT_TRUE(iconGot("ARG18="));
  const std::string args = received();
  // 18 fields; the proxy host arrives as one argument without quotes.
  EXPECT_NE(std::string::npos, args.find("ARGC=19\n")) << args;
  EXPECT_NE(std::string::npos, args.find("ARG1=[2]\nARG2=[0]\nARG3=[0]\nARG4=[138]\n"));
  EXPECT_NE(std::string::npos, args.find("ARG8=[proxy x host]\nARG9=[3128]\n")) << args;
  EXPECT_NE(std::string::npos, args.find("ARG10=[file://")) << args;

  // A tooltip whose text would end its block, and a notice of two lines.
  icon->updateToolTip("first\nTOOLTIP_END\nDISABLED");
  ToasterPopupInfo info = VexoGenericPopupEvent(4).getToasterInfo();
  snprintf(info.text, sizeof info.text, "line one\nline two\nTEXT_END");
  icon->showPopup(info);
  icon->updateToolTip(nullptr);
  ASSERT_TRUE(iconGot("TOOLTIP_START\nHalcyra Ambrel Pro\nTOOLTIP_END\n"));
  const std::string got = received();
  EXPECT_NE(std::string::npos, got.find("TOOLTIP_START\nfirst\n\\TOOLTIP_END\nDISABLED\nTOOLTIP_END\n")) << got;
  EXPECT_NE(std::string::npos, got.find("POPUP_START\nTEXT_START\nline one\nline two\n\\TEXT_END\nTEXT_END\nURL="));
  EXPECT_NE(std::string::npos, got.find("DISPLAY_SLEEP=" + std::to_string(info.displayTime) + "\nSHOW_X="));

  // Lines from the icon: the proxy switch answers with all three lines; a
  // port outside 16 bits is cut and logged.
  size_t mark = received().size();
  char l1[] = "HTTP_PROXY_PORT=70000\n";
  icon->handleStdout(l1);
  EXPECT_EQ("4464", setting("ambrel.http.proxy.port"));
  char l2[] = "HTTP_PROXY=2\n";
  icon->handleStdout(l2);
  EXPECT_EQ("1", setting("ambrel.http.proxy.enabled"));
  EXPECT_TRUE(iconGot("HTTP_PROXY=1\nHTTP_PROXY_HOST=proxy \"x\" host\nHTTP_PROXY_PORT=4464\n", mark));
  EXPECT_NE(std::string::npos, testhome::readFile(configDir() + "/AmbrelPro2.cfg").find("ambrel.http.proxy.port=4464"));
  EXPECT_NE(std::string::npos, pluginLog().find("proxy port was set outside an unsigned short: 70000, setting the value to 4464"));

  // REFRESH resends the state in the Part's order.
  mark = received().size();
  char l3[] = "REFRESH\n";
  icon->handleStdout(l3);
  ASSERT_TRUE(iconGot("MOVE_PLAYHEAD_DISABLED\n", mark));
  const std::string refresh = received().substr(mark);
  EXPECT_EQ(0u, refresh.find("DISABLED\nSPEC_MODE_")) << refresh;
  EXPECT_NE(std::string::npos, refresh.find("POPUPS_ENABLED\nPREVIEW_BEHAVIOR=1\nHTTP_PROXY=1\n"));

  // ENABLE is a prefix match; an unknown line is only logged.
  char l4[] = "ENABLEXYZ\n";
  icon->handleStdout(l4);
  EXPECT_TRUE(p->isKickOffPending() || fg->isEnabled());
  char l5[] = "RENDER_STATUS_ENABLE\n";
  icon->handleStdout(l5);
  EXPECT_NE(std::string::npos, pluginLog().find("unknown message command: RENDER_STATUS_ENABLE"));
}

TEST_F(StatusIconClient, PasswordPromptAnsweredOrCancelledAndCredentialsNeverLogged) {
  start(true);
  ASSERT_TRUE(waitUntil([&] { return icon->isRunning(); }, 30));
  struct Case {
    const char* answer;
    bool cancelled;
    const char* user;
    const char* credentials;
  } cases[] = {
      {"carol:s3cret pass", false, "carol", "Y2Fyb2w6czNjcmV0IHBhc3M="},
      {"cancel", true, "proposed", ""},
  };
  for (const Case& c : cases) {
    setenv("FAKE_ICON_ANSWER", c.answer, 1);
    // The icon reads its answer when it starts: restart it with this one.
    // (A restarted icon makes a pending prompt fail; none is pending here.)
    icon->stopBackGroundProcess(false);
    icon->runBackGroundProcess();
    ASSERT_TRUE(waitUntil([&] { return icon->isRunning(); }, 30));
    char user[64] = "proposed";
    char credentials[128] = {0};
    bool cancelled = !c.cancelled;
    ASSERT_EQ(0, icon->promptUserForPassword("Title\nInjected", "Prompt", user, sizeof user - 1, credentials,
                                             sizeof credentials - 1, &cancelled))
        << c.answer;
    EXPECT_EQ(c.cancelled, cancelled);
    EXPECT_STREQ(c.user, user);
    EXPECT_STREQ(c.credentials, credentials);
  }
  const std::string got = received();
  // A line break in a field cannot start a line of its own.
  EXPECT_NE(std::string::npos, got.find("PASSWORD_PROMPT_START\nTITLE=Title Injected\nPROMPT=Prompt\nUSERNAME=proposed\n"
                                        "PASSWORD_PROMPT_END\n"))
      << got;
  const std::string log = pluginLog();
  EXPECT_EQ(std::string::npos, log.find("Y2Fyb2w6czNjcmV0IHBhc3M=")) << log;
  EXPECT_NE(std::string::npos, log.find("Done with: BASE64_RESULT=(not logged)"));
  // Neither the user name answered nor the one proposed reaches the log.
  EXPECT_NE(std::string::npos, log.find("Done with: USERNAME_RESULT=(not logged)")) << log;
  EXPECT_EQ(std::string::npos, log.find("carol")) << log;
  EXPECT_EQ(std::string::npos, log.find("proposed")) << log;
}

TEST_F(StatusIconClient, OverLongAnswersArriveWholeAndNoPieceOfTheCredentialsIsLogged) {
  // Both answer lines are longer than the 1023 characters a read takes, so
  // each arrives in pieces; developer logging logs every piece read.
  const std::string user(1050, 'u');
  const std::string answer = user + ":" + std::string(100, 'p');
  settings["ambrel.dev.logging"] = "1";
  setenv("FAKE_ICON_ANSWER", answer.c_str(), 1);
  start(true);
  setDevLoggingEnabled(true);
  ASSERT_TRUE(waitUntil([&] { return icon->isRunning(); }, 30));
  std::vector<char> name(1100, '\0');
  std::vector<char> credentials(1586, '\0');
  bool cancelled = true;
  ASSERT_EQ(0, icon->promptUserForPassword("Title", "Prompt", name.data(), 1099, credentials.data(), 1585, &cancelled));
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(user, std::string(name.data()));
  // The base64 of the whole answer, from both pieces of its line.
  const std::string base64 = credentials.data();
  ASSERT_EQ(1536u, base64.size());
  const std::string log = pluginLog();
  EXPECT_NE(std::string::npos, log.find("VexoProcess::getInputFromChild() 'BASE64_RESULT=(not logged)'")) << log;
  EXPECT_EQ(std::string::npos, log.find("unknown message command")) << log;
  for (size_t at = 0; at + 16 <= base64.size(); at += 16)
    ASSERT_EQ(std::string::npos, log.find(base64.substr(at, 16))) << "piece at " << at;
  // The line after the secret one is logged again.
  EXPECT_NE(std::string::npos, log.find("VexoProcess::getInputFromChild() 'PASSWORD_PROMPT_DONE")) << log;
}

TEST_F(StatusIconClient, PromptFailsWhenTheIconIsRestartedMeanwhile) {
  setenv("FAKE_ICON_ANSWER", "silent", 1);  // the stand-in never answers
  start(true);
  ASSERT_TRUE(waitUntil([&] { return icon->isRunning(); }, 30));
  std::atomic<int> rc{1};
  std::thread asker([&] {
    char user[32] = "u";
    char credentials[64] = {0};
    bool cancelled = false;
    rc = icon->promptUserForPassword("Title", "Prompt", user, 31, credentials, 63, &cancelled);
  });
  ASSERT_TRUE(iconGot("PASSWORD_PROMPT_END"));
  icon->stopBackGroundProcess(false);
  icon->runBackGroundProcess();
  asker.join();
  EXPECT_EQ(-1, rc.load());
  EXPECT_NE(std::string::npos, pluginLog().find("The Icon crashed while querying for credentials"));
}

// ---------------------------------------------------------------------------
// HTTP GET and the update check

TEST(Base64, EncodesAsRfc4648) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"abc", "YWJj"}, {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"user:pass", "dXNlcjpwYXNz"}};
  for (const Case& c : cases) {
    char out[64];
    makeBase64(out, sizeof out - 1, c.in);
    EXPECT_STREQ(c.out, out) << c.in;
  }
  // Size 4 on a 4-byte input: four characters and no terminating zero.
  char out[8];
  memset(out, 'X', sizeof out);
  makeBase64(out, 4, "abcd");
  EXPECT_EQ(0, memcmp(out, "YWJjX", 5));
}

TEST_F(StatusIconClient, GetRequestsAndTheirResults) {
  start(false);
  struct Case {
    const char* reply;
    int result;
    const char* body;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nX-GEN-ERROR: none here\r\n\r\n139", 0, "139"},
      {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n", 1, ""},
      {"HTTP/1.0 404 Not Found\r\n\r\nmissing", 4, ""},
      {"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\n", 5, ""},
      {"garbage without a line end", 1, ""},
      {"HTTP/1.0 200 OK\r\n\r\n0123456789abcdef", 0, "01234567"},
  };
  for (const Case& c : cases) {
    LocalServer server({c.reply});
    char body[9] = {0};
    unsigned length = 0;
    char error[64] = {0};
    int rc = VexoHttpGET(server.address().c_str(), "/ambrelpro2/x.php?a=1", body, 8, &length, false, error,
                         sizeof error, nullptr, nullptr);
    EXPECT_EQ(c.result, rc) << c.reply;
    if (rc == 0) {
      EXPECT_EQ(std::string(c.body), std::string(body, length));
      if (length == 3) {
        EXPECT_STREQ("none here", error);
      }
    }
    ASSERT_EQ(1u, server.requests().size());
    EXPECT_EQ(0u, server.requests()[0].find("GET /ambrelpro2/x.php?a=1 HTTP/1.0\r\nHost: 127.0.0.1:"));
  }
  // Nobody listening: a connect failure.
  int unused;
  {
    LocalServer gone({"x"});
    unused = gone.port();
  }
  char body[8];
  unsigned length = 0;
  EXPECT_EQ(3, VexoHttpGET(("127.0.0.1:" + std::to_string(unused)).c_str(), "/", body, 8, &length, false, nullptr, 0,
                           nullptr, nullptr));
}

TEST_F(StatusIconClient, UpdateCheckPostsANoticeOnlyForANewerBuild) {
  struct Case {
    const char* body;
    int notices;
  } cases[] = {{"139", 1}, {"138", 0}, {"new", 0}};
  for (const Case& c : cases) {
    LocalServer server({std::string("HTTP/1.0 200 OK\r\n\r\n") + c.body});
    // The check is pointed at the server through the environment; the
    // settings file has no such key.
    const std::string testHost = getenv("AMBREL_TEST_UPDATE_HOST");
    setenv("AMBREL_TEST_UPDATE_HOST", server.address().c_str(), 1);
    start(false);
    UpdateNotices notices;
    p->getUIManager()->registerForIPCEvents(&notices);
    p->checkForUpdates();
    setenv("AMBREL_TEST_UPDATE_HOST", testHost.c_str(), 1);
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));
    EXPECT_NE(std::string::npos,
              server.requests()[0].find("GET /ambrelpro2/PresentAmbrelProBuild.php?os=Mac&majorVer=2&minorVer=0&"
                                        "microVer=0&buildVer=138&prod=AmbrelPro HTTP/1.0\r\n"));
    ASSERT_TRUE(waitUntil([&] { return pluginLog().find(c.notices ? "is now available" : "Up-To-Date") != std::string::npos; }));
    if (c.notices) { EXPECT_TRUE(waitUntil([&] { return notices.count == 1; })); }
    p->getUIManager()->deregisterForIPCEvents(&notices);
    EXPECT_EQ(c.notices, notices.count.load()) << c.body;
    delete p;
    p = nullptr;
    plugin = nullptr;
  }
}

TEST_F(StatusIconClient, ProxyAuthenticationAsksTheIconAndRetriesWithBasicCredentials) {
  LocalServer proxy({"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"Office\"\r\n\r\n",
                     "HTTP/1.0 200 OK\r\n\r\n140"});
  settings["ambrel.http.proxy.enabled"] = "1";
  settings["ambrel.http.proxy.host"] = "127.0.0.1";
  settings["ambrel.http.proxy.port"] = std::to_string(proxy.port() + 65536);  // cut to 16 bits
  setenv("FAKE_ICON_ANSWER", "dave:hunter2", 1);
  start(true);
  ASSERT_TRUE(waitUntil([&] { return icon->isRunning(); }, 30));
  char body[16] = {0};
  unsigned length = 0;
  ASSERT_EQ(0, VexoHttpGET("updates.example", "/check.php", body, 15, &length, true, nullptr, 0, nullptr, "dave"));
  EXPECT_EQ("140", std::string(body, length));
  std::vector<std::string> requests = proxy.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(0u, requests[0].find("GET http://updates.example/check.php HTTP/1.0\r\nHost: updates.example\r\n\r\n"));
  EXPECT_NE(std::string::npos, requests[1].find("\r\nProxy-Authorization: Basic ZGF2ZTpodW50ZXIy\r\n"));
  EXPECT_TRUE(iconGot("PROMPT=Ambrel Pro requires access to: \"Office\"\nUSERNAME=dave\n"));
  const std::string log = pluginLog();
  EXPECT_NE(std::string::npos, log.find("Proxy Port Value was not an unsigned short"));
  EXPECT_EQ(std::string::npos, log.find("ZGF2ZTpodW50ZXIy"));
  EXPECT_EQ(std::string::npos, log.find("hunter2"));
  EXPECT_NE(std::string::npos, log.find("Proxy-Authorization: (not logged)"));
}

// Every regular file under a folder, recursively.
void filesUnder(const std::string& dir, std::vector<std::string>* out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) filesUnder(path, out);
    else if (S_ISREG(st.st_mode)) out->push_back(path);
  }
  closedir(d);
}

TEST_F(StatusIconClient, TheIconProgramAnswersThePasswordPromptFromItsPanel) {
  LocalServer proxy({"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"Office\"\r\n\r\n",
                     "HTTP/1.0 200 OK\r\n\r\n140"});
  settings["ambrel.http.proxy.enabled"] = "1";
  settings["ambrel.http.proxy.host"] = "127.0.0.1";
  settings["ambrel.http.proxy.port"] = std::to_string(proxy.port());
  // The panel is answered from a script outside the user's folders, as a
  // user types; the record shows what the icon showed.
  const std::string ui = testhome::makeTempDir("ui");
  const std::string script = ui + "/answers.txt";
  const std::string record = ui + "/record.txt";
  ASSERT_TRUE(testhome::writeFile(
      script, "AmbrelStatusIcon | Ambrel Pro Authorization ~ Office | set=user:dave;set=password:hunter2;press=OK\n"));
  setenv("AMBREL_UI_SCRIPT", script.c_str(), 1);
  setenv("AMBREL_UI_RECORD", record.c_str(), 1);
  setenv("AMBREL_UI_NO_TRAY", "1", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  start(false, AMBREL_STAGED_ICON_APP);
  ASSERT_TRUE(waitUntil([&] { return icon->isRunning(); }, 30));
  char body[16] = {0};
  unsigned length = 0;
  ASSERT_EQ(0, VexoHttpGET("updates.example", "/check.php", body, 15, &length, true, nullptr, 0, nullptr, "dave"));
  EXPECT_EQ("140", std::string(body, length));
  std::vector<std::string> requests = proxy.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(std::string::npos, requests[0].find("Proxy-Authorization"));
  EXPECT_NE(std::string::npos, requests[1].find("\r\nProxy-Authorization: Basic ZGF2ZTpodW50ZXIy\r\n"));
  const std::string shown = testhome::readFile(record);
  EXPECT_NE(std::string::npos,
            shown.find("AmbrelStatusIcon\tpanel\tAmbrel Pro Authorization\tAmbrel Pro requires access to: \"Office\"\tshown"))
      << shown;
  EXPECT_NE(std::string::npos, shown.find("AmbrelStatusIcon\tpanel\tAmbrel Pro Authorization\t\tOK")) << shown;
  const std::string iconLogPath = MacFolderPath(kMacTemporaryFolder) + "/AmbrelPro-StatusIcon.log";
  EXPECT_NE(std::string::npos, testhome::readFile(iconLogPath).find("IPC Send: BASE64_RESULT=(not logged)"));
  EXPECT_NE(std::string::npos, testhome::readFile(iconLogPath).find("IPC Send: USERNAME_RESULT=(not logged)"));
  EXPECT_EQ(std::string::npos, testhome::readFile(iconLogPath).find("=dave"));

  // Once the icon has gone, no file but the answer script holds the
  // password or the encoded credentials.
  delete p;
  p = nullptr;
  plugin = nullptr;
  std::vector<std::string> files;
  for (const char* var : {"HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
    if (const char* dir = getenv(var)) filesUnder(dir, &files);
  for (const std::string& f : files) {
    if (f == script) continue;
    const std::string text = testhome::readFile(f);
    EXPECT_EQ(std::string::npos, text.find("hunter2")) << f;
    EXPECT_EQ(std::string::npos, text.find("ZGF2ZTpodW50ZXIy")) << f;
  }
  unsetenv("AMBREL_UI_SCRIPT");
  unsetenv("AMBREL_UI_RECORD");
  unsetenv("AMBREL_UI_NO_TRAY");
}

}  // namespace
