// The foreground and background controllers in real host processes: the
// user's host starts and supervises its background instances (menu items,
// readiness, memory preference, restart after a death, clean quit), and a
// test foreground drives one real background instance through its task
// states.
#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "../../plugin/BackgroundProtocol.h"
#include "MacFolders.h"
#include "PlatformUtilities.h"
#include "HostHarness.h"
#include "TestProcess.h"

namespace {

using namespace pluginhost;

const std::string kBackgroundExe = kStage + "/Host.app/Contents/aerendercore.app/Contents/MacOS/After Effects";

// The ten Composition-menu items in the order the plug-in inserts them.
std::vector<std::string> menuTexts() {
  return {
      "Ambrel Pro - Settings...",
      "Ambrel - Fast Preview" + std::string(23, ' ') + "Shift+Space",
      "Ambrel - Fast Render",
      "Ambrel Pro - Spec Preview" + std::string(16, ' ') + "^Space",
      "Ambrel Pro - Spec Render" + std::string(17, ' ') + "Option+Space",
      "Ambrel Pro - Add Precomp Proxy" + std::string(7, ' ') + "^Option\x11Space",
      "Ambrel Pro - Precomp Proxies",
      "Ambrel Pro - Quevane",
      "Ambrel Pro - Commit To Disk" + std::string(11, ' ') + "^\x11Space",
      "Ambrel Pro - Stop" + std::string(29, ' ') + "Shift+\x11+X",
  };
}
const std::string kStopItem = menuTexts()[9];

// The host's echo of a script line: the line as it came.
std::string echoOf(const std::string& line) { return line; }

std::string waitMenu(const std::string& text, const char* state, int seconds) {
  return "wait-menu " + text + " " + state + " " + std::to_string(seconds);
}

// Runs script lines one after another, each to its "ok".
void runLines(HostProcess& host, const std::vector<std::string>& lines, int seconds) {
  for (const std::string& line : lines) {
    host.send(line + "\n");
    ASSERT_TRUE(host.waitForOutput(echoOf(line) + " => ok", seconds)) << line << "\n" << host.output();
  }
}

// The background instances (window-less hosts) whose parent is pid; other
// children (the status icon, Quevane) are left out.
std::set<pid_t> childrenOf(pid_t pid) {
  std::set<pid_t> children;
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  while (dirent* e = readdir(proc)) {
    pid_t p = static_cast<pid_t>(atoi(e->d_name));
    if (p <= 0) continue;
    std::string stat = testhome::readFile("/proc/" + std::to_string(p) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != pid || state == 'Z') continue;
    std::string cmdline = testhome::readFile("/proc/" + std::to_string(p) + "/cmdline");
    if (cmdline.find(std::string("-noui")) != std::string::npos) children.insert(p);
  }
  closedir(proc);
  return children;
}

bool alive(pid_t pid) {
  std::string stat = testhome::readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && stat[close + 2] != 'Z';
}

// System V segments made by any of the processes.
int segmentsMadeBy(const std::set<pid_t>& pids) {
  std::istringstream in(testhome::readFile("/proc/sysvipc/shm"));
  std::string line;
  std::getline(in, line);  // header
  int n = 0;
  while (std::getline(in, line)) {
    long key, id, perms, size, cpid;
    if (sscanf(line.c_str(), "%ld %ld %lo %ld %ld", &key, &id, &perms, &size, &cpid) == 5 &&
        pids.count(static_cast<pid_t>(cpid)))
      ++n;
  }
  return n;
}

std::string memoryValue() {
  std::string text = testhome::readFile(std::string(getenv("XDG_CONFIG_HOME")) +
                                        "/Adobe/After Effects/7.0/Adobe After Effects 7.0 Prefs");
  size_t key = text.find("\"Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_ALL_MB\" = \"");
  if (key == std::string::npos) return "";
  size_t start = text.find("= \"", key) + 3;
  return text.substr(start, text.find('"', start) - start);
}

bool waitForMemory(const std::string& value, int seconds) {
  for (int i = 0; i < seconds * 50; ++i) {
    if (memoryValue() == value) return true;
    usleep(20000);
  }
  return false;
}

// ---------------------------------------------------------------------------

TEST_F(PluginInHost, ForegroundStartsAndSupervisesItsBackgroundInstances) {
  writeSettings({{"ambrel.processes", "2"},
                 {"ambrel.logging", "1"},
                 {"ambrel.cache.max.memory.setting", "25"},
                 {"ambrel.performance.level", "1"}});
  HostProcess host({});
  const pid_t hostPid = host.pid();

  // The ten items are there at once, disabled until the instances are ready
  // (settings always enabled).
  std::vector<std::string> lines;
  for (const std::string& text : menuTexts())
    lines.push_back(waitMenu(text, text == menuTexts()[0] ? "enabled" : "disabled", 20));
  runLines(host, lines, 30);

  // The memory preference is lowered while the instances start...
  EXPECT_TRUE(waitForMemory("25.000000", 20)) << memoryValue();
  runLines(host, {waitMenu(kStopItem, "enabled", 60)}, 70);
  // ...and restored once both are ready.
  EXPECT_TRUE(waitForMemory("60.000000", 20)) << memoryValue();
  const bool twoProcessors = PlatformUtilities::getNumberOfPhysicalCPUs() >= 2;
  lines.clear();
  for (size_t i = 1; i < menuTexts().size(); ++i) {
    if ((i == 1 || i == 2) && !twoProcessors) continue;
    lines.push_back(waitMenu(menuTexts()[i], "enabled", 5));
  }
  runLines(host, lines, 10);

  std::string shortcuts = testhome::readFile(std::string(getenv("XDG_CONFIG_HOME")) +
                                             "/Adobe/After Effects/7.0/Adobe After Effects 7.0 Shortcuts");
  for (const char* entry : {"\"AmbrelSpacebarPreview\" = \"(Shift+Space)\"", "\"AmbrelMisc1\" = \"(macControl+Space)\"",
                            "\"AmbrelMisc2\" = \"(Option+Space)\"", "\"AmbrelMisc3\" = \"(macControl+Cmd+Space)\"",
                            "\"AmbrelStop\" = \"(Shift+Cmd+X)\"", "\"AmbrelRender\" = \"(macControl+Option+Cmd+Space)\""}) {
    EXPECT_NE(std::string::npos, shortcuts.find(entry)) << entry;
  }

  // Two background instances, each a window-less host.
  std::set<pid_t> instances = childrenOf(hostPid);
  ASSERT_EQ(2u, instances.size());
  for (pid_t pid : instances) {
    std::string cmdline = testhome::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_NE(std::string::npos, cmdline.find(std::string("-noui"))) << cmdline;
  }
  std::string log = testhome::readFile(logFile("ambPro2-fg.log"));
  // The status icon followed the instances: starting, then idle once both
  // were ready.
  const size_t starting = log.find("changeIcon(ICON_STARTING)");
  ASSERT_NE(std::string::npos, starting) << log;
  const size_t idle = log.find("changeIcon(ICON_IDLE)", starting);
  EXPECT_NE(std::string::npos, idle);
  EXPECT_NE(std::string::npos, log.find("Setting Performance Level to : REDUCED"));
  // Quevane, beside the plug-in, is started as a child.
  EXPECT_NE(std::string::npos, log.find("Quevane.app/Contents/MacOS/Quevane'"));
  // The host's major version for Quevane lies in the user's private folder,
  // readable by the user alone.
  const std::string versionFile = MacFolderPath(kMacTemporaryFolder) + "/com.halcyrasoftware.ambpro.aeversioninfo";
  struct stat versionInfo;
  ASSERT_EQ(0, lstat(versionFile.c_str(), &versionInfo)) << versionFile;
  EXPECT_TRUE(S_ISREG(versionInfo.st_mode));
  EXPECT_EQ(0600u, versionInfo.st_mode & 0777);
  const std::string version = testhome::readFile(versionFile);
  EXPECT_TRUE(version == "7\n" || version == "8\n") << version;

  // A killed instance: its death, a restart a second later, Ready again.
  const pid_t victim = *instances.begin();
  ASSERT_EQ(0, kill(victim, SIGKILL));
  runLines(host, {waitMenu(kStopItem, "disabled", 20), waitMenu(kStopItem, "enabled", 30)}, 40);
  std::set<pid_t> now = childrenOf(hostPid);
  ASSERT_EQ(2u, now.size());
  EXPECT_EQ(0u, now.count(victim));
  log = testhome::readFile(logFile("ambPro2-fg.log"));
  size_t restarting = log.find("changeIcon(ICON_STARTING)", idle);
  ASSERT_NE(std::string::npos, restarting) << log;
  EXPECT_NE(std::string::npos, log.find("changeIcon(ICON_IDLE)", restarting));
  EXPECT_NE(std::string::npos, log.find("returned status 9"));

  // Quitting stops every child: no process and no segment is left.
  std::set<pid_t> all = now;
  all.insert(hostPid);
  EXPECT_EQ(0, host.finish("quit\n")) << host.output();
  for (pid_t pid : now) EXPECT_FALSE(alive(pid)) << pid;
  EXPECT_EQ(0, segmentsMadeBy(all));
  log = testhome::readFile(logFile("ambPro2-fg.log"));
  EXPECT_NE(std::string::npos, log.find("All Threads should now be dead"));
}

// ---------------------------------------------------------------------------
// A real background instance, driven by this test as its foreground.

class BackgroundInstance : public PluginInHost {
 protected:
  void startInstance() {
    writeSettings({{"ambrel.logging", "1"}});
    testhome::BackgroundInstance started;
    ASSERT_TRUE(testhome::startBackgroundInstance(kBackgroundExe, 1, {"VEXO_"},
                                                  testhome::makeTempDir("bg") + "/output.txt", &started));
    pid = started.pid;
    toInstance[1] = started.toInstance;
    fromInstance[0] = started.fromInstance;
    peer = std::make_unique<bgproto::Peer>(toInstance[1], fromInstance[0]);
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(toInstance[1]);
    close(fromInstance[0]);
  }
  // Exit status of the instance, waiting at most 10 s; -1 when it runs on.
  int exitStatus() {
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(20000);
    }
    return -1;
  }

  pid_t pid = -1;
  int toInstance[2] = {-1, -1};
  int fromInstance[2] = {-1, -1};
  std::unique_ptr<bgproto::Peer> peer;
};

TEST_F(BackgroundInstance, SetUpWorkAndCleanUpSequencesGetTheirAnswers) {
  startInstance();
  bgproto::Answer ready = peer->next(30000);
  ASSERT_EQ("Ready", ready.command) << testhome::readFile(logFile("ambPro2-bg-1.log"));

  // Each set-up here fails (no such project, or no worker for the task in
  // this build), and the set-up and the work request that reach a worker
  // get that worker's Error.
  struct Step {
    int request;
    std::vector<std::string> answers;  // "Error:N" for errors
    const char* path;                  // ProjectFilePath of the first answer
  };
  struct Sequence {
    const char* what;
    std::vector<Step> steps;
  } sequences[] = {
      {"preview",
       {{kVexoProtocolPreviewSetupEvent, {"Ready"}, nullptr},
        {kVexoProtocolPreviewEvent, {"Error:13"}, "/work/p.aep"},
        {kVexoProtocolRenderItemEvent, {"ProtocolViolation", "Ready"}, "Background Plugin"},
        {kVexoProtocolCleanupEvent, {}, nullptr},
        {kVexoProtocolPreviewEvent, {"ProtocolViolation", "Ready"}, "Background Plugin"}}},
      {"frame render",
       {{kVexoProtocolFrameRenderTaskSetupEvent, {"Error:9"}, "TODO: FILL THIS IN"},
        {kVexoProtocolFrameRenderEvent, {"Error:10"}, "NONE"},
        {kVexoProtocolPreviewSetupEvent, {"ProtocolViolation", "Ready"}, nullptr},
        {kVexoProtocolCleanupEvent, {}, nullptr}}},
      {"frame encode",
       {{kVexoProtocolFrameEncodeTaskSetupEvent, {"Error:4"}, "TODO: FILL THIS IN"},
        {kVexoProtocolFrameRenderEvent, {"ProtocolViolation", "Ready"}, nullptr},
        {kVexoProtocolCleanupEvent, {}, nullptr}}},
      {"speculative render",
       {{kVexoProtocolSpecRenderSetupEvent, {"Error:32"}, "TODO: FILL THIS IN"},
        {kVexoProtocolPauseEvent, {"ProtocolViolation", "Ready"}, nullptr},
        {kVexoProtocolCleanupEvent, {}, nullptr}}},
      {"render item",
       {{kVexoProtocolRenderItemEvent, {"Error:12", "Ready"}, "NONE"},
        {kVexoProtocolResumeEvent, {}, nullptr},
        {kVexoProtocolCleanupEvent, {}, nullptr}}},
      {"idle",
       {{kVexoProtocolPauseEvent, {}, nullptr},
        {kVexoProtocolAbortEvent, {}, nullptr},
        {kVexoProtocolFrameEncodeEvent, {"ProtocolViolation", "Ready"}, "Background Plugin"}}},
  };
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.what);
    for (const Step& step : sequence.steps) {
      ASSERT_TRUE(peer->send(step.request));
      for (size_t i = 0; i < step.answers.size(); ++i) {
        bgproto::Answer a = peer->next(10000);
        std::string got = a.command == "Error" ? "Error:" + std::to_string(a.errorCode) : a.command;
        EXPECT_EQ(step.answers[i], got) << "request " << step.request;
        if (i == 0 && step.path) {
          EXPECT_EQ(step.path, a.projectFilePath);
        }
      }
    }
  }
  // Nothing else came: the next answer is the probe's.
  ASSERT_TRUE(peer->send(kVexoProtocolPreviewEvent));
  EXPECT_EQ("ProtocolViolation", peer->next(10000).command);
  EXPECT_EQ("Ready", peer->next(10000).command);

  // Suicide ends the instance with status 0.
  ASSERT_TRUE(peer->send(kVexoProtocolSuicideEvent));
  EXPECT_EQ(0, exitStatus());
  EXPECT_NE(std::string::npos,
            testhome::readFile(logFile("ambPro2-bg-1.log")).find("Background Process received a suicide request."));
}

// A Cleanup written in the same write as the RenderItem before it, many
// times over, to an instance with a project whose item renders a long
// image sequence: wherever the Cleanup lands (before the idle hook takes
// the item, after it took it, or once the render runs) the stopped item is
// never rendered to its end, and no answer comes for it; a render that had
// begun may have reported the progress of a frame before its cancel.
TEST_F(BackgroundInstance, CleanupRightBehindARenderItemStopsItWhereverItLands) {
  const std::string dir = testhome::makeTempDir("items");
  const std::string project = dir + "/Sequence.aep";
  ASSERT_TRUE(testhome::writeFile(dir + "/project.json", R"({"items": [
    {"type": "solid", "name": "Grain", "width": 64, "height": 36, "color": [1, 1, 1], "pattern": "noise", "cost": 2000},
    {"type": "comp", "name": "Main", "width": 64, "height": 36, "frameRate": 25, "duration": 50,
     "layers": [{"source": "Grain"}]}],
  "renderQueue": [{"comp": "Main", "outputModules": [{"template": "PNG Sequence", "path": "out/f_[#####].png"}]}]})"));
  {
    const std::string empty = testhome::makeTempDir("noplugins");
    HostProcess maker({"--plugins", empty});
    ASSERT_EQ(0, maker.finish("new " + dir + "/project.json\nsave " + project + "\nquit\n")) << maker.output();
  }
  ASSERT_EQ(0, mkdir((dir + "/out").c_str(), 0700));
  char hfs[1024] = {0};
  ASSERT_TRUE(PlatformUtilities::PosixToCFM(project.c_str(), hfs, sizeof hfs)) << project;

  startInstance();
  ASSERT_EQ("Ready", peer->next(30000).command) << testhome::readFile(logFile("ambPro2-bg-1.log"));
  const int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    VexoProtocolRenderItemEvent item(1, 0, hfs, 0);
    VexoProtocolCleanupEvent cleanup(1);
    char a[kVexoMessageBufferSize], b[kVexoMessageBufferSize];
    ASSERT_TRUE(vexoFrameEvent(&item, a, sizeof a));
    ASSERT_TRUE(vexoFrameEvent(&cleanup, b, sizeof b));
    const std::string both = std::string(a) + b;
    ASSERT_EQ(ssize_t(both.size()), write(toInstance[1], both.data(), both.size()));
  }
  // A preview set-up is answered from the idle hook, after whatever the
  // main thread was doing: nothing but frame progress may come before its
  // Ready.
  ASSERT_TRUE(peer->send(kVexoProtocolPreviewSetupEvent));
  bgproto::Answer a = peer->next(120000);
  while (a.command == "FrameEncoding") a = peer->next(120000);
  EXPECT_EQ("Ready", a.command) << a.projectFilePath << " " << a.errorString;
  ASSERT_TRUE(peer->send(kVexoProtocolCleanupEvent));
  // The next answer is the probe's: nothing came late.
  ASSERT_TRUE(peer->send(kVexoProtocolPreviewEvent));
  EXPECT_EQ("ProtocolViolation", peer->next(10000).command);
  EXPECT_EQ("Ready", peer->next(10000).command);

  // Every item the idle hook took ended as stopped: before it began, or
  // with its render cancelled.
  const std::string log = testhome::readFile(logFile("ambPro2-bg-1.log"));
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + what.size())) ++n;
    return n;
  };
  EXPECT_EQ(size_t(kRounds) + 1, count("Cleanup (flushing idle queue) NOTIFY")) << log;
  EXPECT_EQ(count("Processing RenderItem Request."),
            count("The RenderItem request was stopped before it began.") +
                count("Render has completed, but we were asked to stop."))
      << log;
}

}  // namespace
