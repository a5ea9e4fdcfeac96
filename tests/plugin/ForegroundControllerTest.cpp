// The foreground controller in a small in-process host: command
// registration and menu texts, menu state, the command dispatch table, the
// idle loop driving jobs of the job base, the kick-off with the host's memory
// preference and the readiness of the instances, the controls, the cache
// overflow answers and the performance alert.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlatformUtilities.h"
#include "PluginFakeHost.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneRecords.h"
#include "TarkuRIFXModule.h"
#include "TarkuPISSConfigHelper.h"
#include "TestHome.h"
#include "VexoBackgroundProcessManager.h"
#include "VexoConfig.h"
#include "VexoJob.h"
#include "VexoLocalEvents.h"
#include "VexoModalAlerts.h"
#include "VexoPerfCheck.h"
#include "VexoPlugin.h"
#include "VexoProtocolEvents.h"
#include "VexoQuevaneEvents.h"
#include "VexoRQProcess.h"
#include "VexoStatusIcon.h"
#include "VexoUIManager.h"
#include "Vexo_EventHistory.h"
#include "Vexo_ForegroundPlugin.h"
#include "Vexo_Logging.h"

namespace {

// What a test job saw; outlives the job.
struct JobLog {
  // The counters live outside the job because the controller deletes the job it was given. A test
  // declares the log first and ends the job before the log leaves scope, since even the destructor
  // of the job writes to it.
  int process = 0;
  int steps = 0;
  int cleanups = 0;
  int aborts = 0;
  int deleted = 0;
  int activity = 0;
  // Set by abortJob, so a test can compare it with its own thread id and prove that a request made
  // on another thread was carried out by the idle loop.
  std::thread::id abortThread;
};

// A job of the job base whose answers are scripted; without a script it
// ends at its first step, as failed.
class StubJob : public VexoJob {
 public:
  // The log is borrowed and must outlive the job. processResult is what process() returns: 0 lets
  // the job start, anything else stands for a failed start, as with the 7 used in the idle loop
  // test.
  StubJob(JobLog* log, std::vector<int> steps = {}, int processResult = 0)
      : m_log(log), m_steps(std::move(steps)), m_processResult(processResult) {}
  // Counted rather than flagged, so that a test can tell one deletion from none.
  ~StubJob() override { ++m_log->deleted; }
  int process() override {
    ++m_log->process;
    return m_processResult;
  }
  // Plays the script one answer per step and repeats the last answer once the script has run out.
  // With {2, 4, 0} the steps give 2, 4, 0, 0 and so on; with {1} the job answers 1 for ever and
  // has to be ended from outside. The empty script is tested first because back() needs an
  // element.
  int processNextIdleActivity() override {
    ++m_log->steps;
    if (m_steps.empty()) return IDLE_ABORTED;
    int rc = m_next < m_steps.size() ? m_steps[m_next] : m_steps.back();
    ++m_next;
    return rc;
  }
  int cleanup() override {
    ++m_log->cleanups;
    return 0;
  }
  // Only records the call and the thread. The job does not end by itself here; the controller has
  // to delete it or step it until its script gives an ending answer.
  int abortJob() override {
    ++m_log->aborts;
    m_log->abortThread = std::this_thread::get_id();
    return 0;
  }
  void notifyUserActivityOccurred() override { ++m_log->activity; }

 private:
  JobLog* m_log;
  std::vector<int> m_steps;
  size_t m_next = 0;
  int m_processResult;
};

// Keeps what the user-interface manager hands out.
class UiEvents : public VexoEventListener {
 public:
  // A copy of what the tests compare, so that nothing here refers to the event after notify has
  // returned.
  struct Seen {
    int type;
    int value;
    std::string text;
  };
  // The event type decides which class the event is cast to, so type and class must agree. Events
  // of other types are kept with value 0 and an empty text. The list is locked only for the
  // append, because a test reads it while notices may still be arriving.
  void notify(VexoIPCEvent* e) override {
    Seen s{e->eventType, 0, ""};
    if (e->eventType == kVexoGenericPopupEvent) {
      auto* popup = static_cast<VexoGenericPopupEvent*>(e);
      s.value = popup->getKind();
      s.text = popup->getToasterInfo().text;
    } else if (e->eventType == kVexoNewPreviewTypeEvent) {
      s.value = static_cast<VexoNewPreviewTypeEvent*>(e)->PreviewType;
    } else if (e->eventType == kVexoNewRenderTypeEvent) {
      s.value = static_cast<VexoNewRenderTypeEvent*>(e)->RenderType;
    }
    std::lock_guard<std::mutex> g(m_mutex);
    m_seen.push_back(s);
  }
  // Returns a copy, so callers walk the list without holding the lock and notify is not held up by
  // them.
  std::vector<Seen> snapshot() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_seen;
  }
  // Waits (bounded) for an event of the type whose text holds text.
  bool waitFor(int type, const std::string& text = "", int value = -1) {
    // Looks 3000 times with 10 ms between the looks, so a missing event fails after about 30
    // seconds. The list is not emptied between calls: an event seen earlier in the same test also
    // satisfies the wait, which is why repeated checks use a distinctive text or value. A negative
    // value matches any value.
    for (int i = 0; i < 3000; ++i) {
      for (const Seen& s : snapshot())
        if (s.type == type && s.text.find(text) != std::string::npos && (value < 0 || s.value == value)) return true;
      usleep(10000);
    }
    return false;
  }
  // Counts what has arrived up to now and does not wait. To check a number of events, first wait
  // for one that shows the delivery has happened.
  size_t count(int type) {
    size_t n = 0;
    for (const Seen& s : snapshot()) n += s.type == type;
    return n;
  }

 private:
  std::mutex m_mutex;
  std::vector<Seen> m_seen;
};

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Polls for up to about 30 seconds, with one more look after the last sleep. It suits state that
// changes when a notice is delivered, but not state that needs an idle call, because nothing here
// calls the idle hook.
bool waitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    usleep(10000);
  }
  return done();
}

// The configuration and host preference paths hang below XDG_CONFIG_HOME. The variable must be set
// before these helpers are called, because a std::string cannot be built from the null pointer
// getenv gives for an unset name.
std::string configDir() { return std::string(getenv("XDG_CONFIG_HOME")) + "/Halcyra/Ambrel"; }
std::string hostPrefsDir() { return std::string(getenv("XDG_CONFIG_HOME")) + "/Adobe/After Effects/7.0"; }
std::string prefsFile() { return hostPrefsDir() + "/Adobe After Effects 7.0 Prefs"; }
std::string shortcutsFile() { return hostPrefsDir() + "/Adobe After Effects 7.0 Shortcuts"; }

// Creates the parents one after the other and then the folder itself: "/a/b" gives "/a" and then
// "/a/b". The search starts at 1 to pass over the leading slash. Results of mkdir are ignored, so
// folders that exist already are no obstacle and start() can run twice in one test.
void makeDirs(const std::string& path) {
  for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at) mkdir(path.substr(0, at).c_str(), 0700);
  mkdir(path.c_str(), 0700);
}

// The memory value written in the host's preferences file.
std::string memoryValue() {
  // Reads the file anew at each call, so a test sees what the plug-in has really written. For a
  // line ending in = "60.000000" it returns 60.000000 without the quotes; without the key it
  // returns an empty text. The 3 added below skips the equals sign, the blank and the opening
  // quote.
  std::string text = testhome::readFile(prefsFile());
  size_t key = text.find("\"Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_ALL_MB\" = \"");
  if (key == std::string::npos) return "";
  size_t start = text.find("= \"", key) + 3;
  return text.substr(start, text.find('"', start) - start);
}

// Fixture with a fake host, a private set of settings files and one plug-in. SetUp only installs
// the host; start() is a separate step, so that a test can first change settings or host fields
// that must be in place when the plug-in reads them.
class Foreground : public ::testing::Test {
 protected:
  // Settings written before the plug-in starts; tests add their own.
  std::map<std::string, std::string> settings = {
      {"ambrel.processes", "2"},
      {"ambrel.performance.level", "0"},
      {"ambrel.cache.max.memory.setting", "25"},
      {"ambrel.pro.spec.evaluation.delayInSeconds", "1"},
  };

  // Gives the host a saved project by default. A test that needs an unsaved one empties the path.
  void SetUp() override {
    fakehost::install(&host);
    host.projectPath = "Macintosh HD:work:project.aep";
  }

  // Writes the files first and builds the plug-in afterwards, because its start reads them. A
  // failed ASSERT in here leaves only this function, not the calling test, so fg may still be null
  // after a failed start.
  void start() {
    makeDirs(configDir());
    std::string cfg = "ambrel.config.version=2.7\n";
    for (const auto& s : settings) cfg += s.first + "=" + s.second + "\n";
    ASSERT_TRUE(testhome::writeFile(configDir() + "/AmbrelPro2.cfg", cfg));
    makeDirs(hostPrefsDir());
    // The starting value 60 differs from the 25 in the settings, so a change made by the kick-off
    // is visible in the file.
    ASSERT_TRUE(testhome::writeFile(prefsFile(),
                                    "[\"Main Pref Section\"]\n\t\"Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_ALL_MB\" = "
                                    "\"60.000000\"\n"));
    // Lines of the shortcuts file end in a carriage return, unlike the preferences file above. The
    // registration test looks for an inserted line with the same ending.
    ASSERT_TRUE(testhome::writeFile(shortcutsFile(),
                                    "[\"Keyboard Shortcuts\"]\r\t\"MorvexPreview\" = \"(Shift+Space)\"\r"
                                    "\t\"MorvexPreviewStop\" = \"(Shift+Cmd+Z)\"\r"));
    pluginFolder = testhome::makeTempDir("plugins");
    char hfs[1024] = {0};
    // The plug-in takes its own location as a colon-separated path, so the temporary folder is
    // converted before the library name is added.
    ASSERT_TRUE(PlatformUtilities::PosixToCFM(pluginFolder.c_str(), hfs, sizeof hfs));
    p = new VexoPlugin((std::string(hfs) + ":AmbrelPro.so").c_str(), 1, fakehost::basicSuite(), true);
    // The global pointer is set right after construction, before the initialize calls, and is
    // cleared again in TearDown.
    plugin = p;
    p->initializePlugin(-1);
    p->initializeProcessManager();
    p->initializeUI();
    // The recorder can be registered only once the user-interface manager exists, hence after
    // initializeUI.
    p->getUIManager()->registerForIPCEvents(&events);
    // The worker is held through a more general type. The cast gives null if the plug-in came up
    // with another kind of worker, and the check after it reports that.
    fg = dynamic_cast<Vexo_ForegroundPlugin*>(p->getWorker());
    ASSERT_NE(nullptr, fg);
  }

  void TearDown() override {
    // A test that deletes the plug-in itself sets p to null and deregisters the recorder on its
    // own; this branch is then skipped. Otherwise the recorder is taken off first, because the
    // manager has to be asked for through the plug-in.
    if (p) {
      p->getUIManager()->deregisterForIPCEvents(&events);
      delete p;
    }
    plugin = nullptr;
    unsetenv("STOWBAY_OUT");
  }

  // One idle call; the sleep asked is 10 ms while a job runs or the
  // evaluation is due, 250 ms while nothing goes on (what starts work wakes
  // the host).
  A_Err idle() {
    A_long sleep = 0;
    // The job state is read after the hook has run, so the expected sleep describes the situation
    // the call left behind: a call that ends the last job is expected to ask for 250 ms, unless an
    // evaluation is due.
    A_Err err = fg->invokeIdleHook(&sleep);
    const bool busy = fg->getCurrentJob() || fg->getCurrentJobType() != JOB_NONE || fg->isEvaluateNow();
    EXPECT_EQ(busy ? 10 : 250, sleep);
    return err;
  }

  // Registered, enabled and every instance ready.
  void startReady() {
    // The first idle call registers the menu commands, which the dispatch tests need. The two
    // flags then put the controller into the ready state directly, without any background instance
    // being started.
    start();
    ASSERT_EQ(A_Err_NONE, idle());
    fg->setEnabledFlag(true);
    fg->setActiveAndIdle(true);
  }

  std::string history() {
    // The path is handed over as allocated memory and freed here. Without a path the text is
    // empty, so a search in it finds nothing.
    char* path = p->getEventHistory()->getFilePath();
    std::string text = path ? testhome::readFile(path) : "";
    free(path);
    return text;
  }

  std::string setting(const char* key) {
    // The buffer has the size the configuration interface works with. A key that is absent gives
    // "<missing>", which cannot be mistaken for a stored empty value.
    char value[VEXO_CONFIG_VALUE_SIZE] = {0};
    return p->getConfig()->getValue(key, value) ? value : "<missing>";
  }

  // True means the plug-in took the command; false means it is left to the host. The error of the
  // handler is passed back when err is given.
  bool handledBy(AEGP_Command command, A_Err* err = nullptr) { return fakehost::dispatch(command, err); }

  // Ends the current job: a starting one through the death hook, the
  // others by their next step.
  void finishJob() {
    // An unscripted StubJob ends at its first step, so three rounds are ample and a job that
    // refuses to end fails the check below instead of hanging the test. Ending a job also issues a
    // deferred command, so tests clear host.issued after this call, not before it.
    for (int i = 0; i < 3 && fg->getCurrentJob(); ++i) {
      if (fg->getCurrentJobType() == JOB_STARTING)
        fg->invokeDeathHook();
      else
        idle();
    }
    ASSERT_EQ(nullptr, fg->getCurrentJob());
  }

  fakehost::State host;
  VexoPlugin* p = nullptr;
  Vexo_ForegroundPlugin* fg = nullptr;
  UiEvents events;
  std::string pluginFolder;
};

// ---------------------------------------------------------------------------
// Registration and menu state

TEST_F(Foreground, FirstIdleCallRegistersTheTenItemsWithTheirTexts) {
  // The fake host hands out free command numbers counting up from 10000, so Settings, Fast Render,
  // Precomp Proxies and Quevane get 10000 to 10003 in the order they are registered. The number of
  // blanks before a shortcut differs from item to item and is therefore written out.
  start();
  ASSERT_EQ(A_Err_NONE, idle());
  const std::vector<std::pair<AEGP_Command, std::string>> expected = {
      {10000, "Ambrel Pro - Settings..."},
      {3725, "Ambrel - Fast Preview" + std::string(23, ' ') + "Shift+Space"},
      {10001, "Ambrel - Fast Render"},
      {3730, "Ambrel Pro - Spec Preview" + std::string(16, ' ') + "^Space"},
      {3731, "Ambrel Pro - Spec Render" + std::string(17, ' ') + "Option+Space"},
      {3728, "Ambrel Pro - Add Precomp Proxy" + std::string(7, ' ') + "^Option\x11Space"},
      {10002, "Ambrel Pro - Precomp Proxies"},
      {10003, "Ambrel Pro - Quevane"},
      {3732, "Ambrel Pro - Commit To Disk" + std::string(11, ' ') + "^\x11Space"},
      {3729, "Ambrel Pro - Stop" + std::string(29, ' ') + "Shift+\x11+X"},
  };
  // An ASSERT, because the loop below indexes the menu by the expected positions.
  ASSERT_EQ(expected.size(), host.menu.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].first, host.menu[i].command) << i;
    EXPECT_EQ(expected[i].second, host.menu[i].name) << i;
  }
  EXPECT_NE(nullptr, host.commandHook);
  EXPECT_NE(nullptr, host.updateMenuHook);
  // The setting is given as 1 second and kept in milliseconds.
  EXPECT_EQ(1000, fg->getEvaluationPeriod());
  // The shortcut check ran once, after the registration.
  std::string shortcuts = testhome::readFile(shortcutsFile());
  // The new entry goes straight after the last existing entry of the section and keeps the
  // carriage return as the line ending.
  EXPECT_NE(std::string::npos, shortcuts.find("\t\"MorvexPreviewStop\" = \"(Shift+Cmd+Z)\"\r\t\"AmbrelSpacebarPreview\""));
  EXPECT_FALSE(p->needsToCheckShortcuts());
  // Later idle calls register nothing again.
  ASSERT_EQ(A_Err_NONE, idle());
  EXPECT_EQ(expected.size(), host.menu.size());
}

TEST_F(Foreground, RegistrationFailureIsReturnedOnceAndKeepsTheEarlierItems) {
  // 3731 is the Spec Render item, the fifth to be inserted. The four before it stay in the menu,
  // while the hooks, which come after the items, are not installed.
  host.failInsertOf = 3731;
  start();
  EXPECT_EQ(A_Err_GENERIC, idle());
  ASSERT_EQ(4u, host.menu.size());  // settings, fast preview, fast render, spec preview
  EXPECT_EQ(nullptr, host.commandHook);
  // The failure is reported by one idle call only. The next one returns no error and does not try
  // again, so the four items are not inserted a second time.
  EXPECT_EQ(A_Err_NONE, idle());
  EXPECT_EQ(4u, host.menu.size());
  // An item that could not be inserted keeps command number 0.
  EXPECT_EQ(0, fg->getSpecRenderCommand());
}

TEST_F(Foreground, MenuStateFollowsReadinessAndTheRunningJob) {
  start();
  ASSERT_EQ(A_Err_NONE, idle());
  // The position in this array is the position of the letter in the items strings below; both must
  // be changed together.
  const AEGP_Command order[] = {fg->getFastPreviewCommand(),     fg->getFastRenderCommand(),
                                fg->getQuevaneCommand(),         fg->getCommitToDiskCommand(),
                                fg->getStopCommand(),            fg->getSettingsCommand(),
                                fg->getSpecRenderCommand(),      fg->getPrecompProxiesCommand(),
                                fg->getAddPrecompProxyCommand(), fg->getSpecPreviewCommand()};
  // With fewer than two physical processors the two fast commands are expected to be disabled in
  // every case, so the test adapts its expectation to the machine it runs on.
  const bool fewProcessors = PlatformUtilities::getNumberOfPhysicalCPUs() < 2;
  struct Case {
    const char* what;
    bool enabled;
    bool ready;
    AMBREL_JOB_TYPE kind;
    // For example, EDDDEEEEEE in the preview case means that Fast Preview stays on so that it can
    // stop the preview, Fast Render, Quevane and Commit To Disk are off, and the six others are
    // on. In DDDDDEDDDD only Settings is on.
    const char* items;  // E or D per item in the order above, with two processors or more
  } cases[] = {
      {"disabled", false, true, JOB_NONE, "DDDDDEDDDD"},
      {"not ready", true, false, JOB_NONE, "DDDDDEDDDD"},
      {"ready, no job", true, true, JOB_NONE, "EEEEEEEEEE"},
      {"preview", true, true, JOB_PREVIEW, "EDDDEEEEEE"},
      {"preview stopping", true, true, JOB_PREVIEW_STOPPING, "EDDDEEEEEE"},
      {"fast render", true, true, JOB_FAST_RENDER, "DDDDEEEEEE"},
      {"quevane", true, true, JOB_QUEVANE, "EEEEEEEEEE"},
      {"spec render", true, true, JOB_SPEC_RENDER, "EEEEEEEEEE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JobLog log;
    if (c.kind != JOB_NONE) {
      ASSERT_EQ(0, fg->startJob(new StubJob(&log), c.kind));
    }
    fg->setEnabledFlag(c.enabled);
    fg->setActiveAndIdle(c.ready);
    ASSERT_NE(nullptr, host.updateMenuHook);
    // Called directly, the way the host does before it shows the menu; the enabled state is read
    // from the items afterwards.
    host.updateMenuHook(nullptr, nullptr, 0);
    std::string got;
    for (AEGP_Command number : order) got += host.item(number)->enabled ? 'E' : 'D';
    std::string want = c.items;
    // Positions 0 and 1 are Fast Preview and Fast Render. EDDDEEEEEE becomes DDDDEEEEEE on a
    // machine with one processor.
    if (fewProcessors) want[0] = want[1] = 'D';
    EXPECT_EQ(want, got);
    EXPECT_FALSE(host.item(fg->getSpecPreviewCommand())->checked);
    EXPECT_FALSE(host.item(fg->getPrecompProxiesCommand())->checked);
    fg->setEnabledFlag(true);
    finishJob();
  }
}

// ---------------------------------------------------------------------------
// Command dispatch

TEST_F(Foreground, PluginCommandsDispatchByTheRunningJob) {
  // The table has one row per command and running job. Each row starts a stub job of the given
  // kind, sends the command and compares what became of the job, what was issued through the host
  // and what was deferred.
  startReady();
  enum Cmd { FP, FR, QV, CTD };
  struct Case {
    const char* what;
    Cmd command;
    AMBREL_JOB_TYPE kind;  // JOB_NONE: no job
    // Switched on, the user would be asked before running work is pre-empted; no dialog is
    // answered in this test, which counts as dismissed, so the job is kept. Switched off, the work
    // is pre-empted without a question.
    bool preemptionWarning;
    bool handled;
    // Whether the job is still the current one right after the command. An aborted commit job is,
    // since it ends only at a later step; pre-empted speculative work is gone at once.
    bool jobStays;
    std::vector<AEGP_Command> issued;  // commands issued again through the host
    // The command waiting for the current job to end, -1 when there is none. With a commit job and
    // no warning, Fast Preview aborts the job and leaves 3725 here; the end of the job then issues
    // it.
    int nextCommand;
    // Separate from jobStays because some jobs are ended without an abort: a running preview or
    // spec preview is removed with no abort call, while a spec render is aborted first.
    bool aborted;
  };
  // These two numbers come from the fake host at registration, so they depend on the order of the
  // menu items.
  const AEGP_Command fr = 10001, qv = 10003;
  const Case cases[] = {
      {"preview, no job and no composition: the user is asked for one", FP, JOB_NONE, true, true, false, {}, -1, false},
      {"preview toggles a running preview off", FP, JOB_PREVIEW, true, true, false, {}, -1, false},
      {"preview during fast render", FP, JOB_FAST_RENDER, true, false, true, {}, -1, false},
      {"preview re-issued after a spec preview", FP, JOB_SPEC_PREVIEW, true, true, false, {3725}, -1, false},
      {"preview re-issued after a spec render", FP, JOB_SPEC_RENDER, true, true, false, {3725}, -1, true},
      {"preview, quevane kept (dialog dismissed)", FP, JOB_QUEVANE, true, true, true, {}, -1, false},
      {"preview pre-empts quevane", FP, JOB_QUEVANE, false, true, false, {}, -1, true},
      {"preview deferred, dialog dismissed", FP, JOB_COMMIT_TO_DISK, true, true, true, {}, -1, false},
      {"preview deferred behind commit", FP, JOB_COMMIT_TO_DISK, false, true, true, {}, 3725, true},
      {"preview while starting", FP, JOB_STARTING, true, false, true, {}, -1, false},
      // The fast render job purges the host's caches and then finds no
      // saved project with queued items here: the command is taken, no job runs.
      {"render, no job", FR, JOB_NONE, true, true, false, {2372}, -1, false},
      {"render during preview", FR, JOB_PREVIEW, true, true, true, {}, -1, false},
      {"render during fast render", FR, JOB_FAST_RENDER, true, true, true, {}, -1, false},
      {"render stops speculative work", FR, JOB_PRECOMP_PROXY, true, true, false, {2372}, -1, true},
      {"render, quevane kept", FR, JOB_QUEVANE, true, true, true, {}, -1, false},
      {"render deferred behind commit", FR, JOB_COMMIT_TO_DISK, false, true, true, {}, static_cast<int>(fr), true},
      {"quevane, no job", QV, JOB_NONE, true, true, false, {}, -1, false},
      {"quevane during preview", QV, JOB_PREVIEW, true, true, true, {}, -1, false},
      {"quevane stops speculative work", QV, JOB_SPEC_RENDER, true, true, false, {}, -1, true},
      {"quevane adds to the running quevane", QV, JOB_QUEVANE, true, true, true, {}, -1, false},
      {"quevane deferred behind commit", QV, JOB_COMMIT_TO_DISK, false, true, true, {}, static_cast<int>(qv), true},
      {"commit during fast render", CTD, JOB_FAST_RENDER, true, true, true, {}, -1, false},
      {"commit re-issued after a spec render", CTD, JOB_SPEC_RENDER, true, true, false, {3732, 3732}, -1, true},
      {"commit, quevane kept", CTD, JOB_QUEVANE, true, true, true, {}, -1, false},
      {"commit during commit", CTD, JOB_COMMIT_TO_DISK, true, false, true, {}, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p->setConfigValue("ambrel.show.preemption.warning", c.preemptionWarning ? "1" : "0");
    host.issued.clear();
    // A row may leave speculative work switched off, so it is switched on again before the next
    // one. The check further down expects it to be on after the command as well.
    fg->enableSpecOperationsMode();
    JobLog log;
    if (c.kind != JOB_NONE) {
      ASSERT_EQ(0, fg->startJob(new StubJob(&log), c.kind));
    }
    const AEGP_Command number = c.command == FP ? 3725 : c.command == FR ? fr : c.command == QV ? qv : 3732;
    // The command goes through the hook the plug-in installed in the host, not through a direct
    // call of the handler.
    EXPECT_EQ(c.handled, handledBy(number));
    std::vector<AEGP_Command> issued;
    for (const auto& i : host.issued) issued.push_back(i.first);
    EXPECT_EQ(c.issued, issued);
    EXPECT_EQ(c.nextCommand, fg->getNextCommand());
    EXPECT_EQ(c.aborted, log.aborts > 0);
    if (c.kind != JOB_NONE) {
      EXPECT_EQ(c.jobStays, fg->getCurrentJob() != nullptr);
      // The stub counts its own deletion, so this also catches a job that is no longer current but
      // was not released.
      EXPECT_EQ(c.jobStays ? 0 : 1, log.deleted);
    }
    EXPECT_TRUE(fg->areSpecOperationsOn());
    // Back to no job and no deferred command (issued when the job ends).
    finishJob();
    // finishJob has let the job end, which must have used up any deferred command. The commands
    // issued by that end are dropped so that the next row starts with an empty list.
    EXPECT_EQ(-1, fg->getNextCommand());
    host.issued.clear();
  }
}

// With speculative work on, Commit To Disk first switches it off and issues itself again through
// the host. The test checks that this happens once and that a commit which then fails to start
// leaves nothing switched off.
TEST_F(Foreground, CommitToDiskWithSpeculativeWorkOnComesBackOnce) {
  startReady();
  fg->enableSpecOperationsMode();
  A_Err err = A_Err_NONE;
  EXPECT_TRUE(handledBy(3732, &err));
  ASSERT_EQ(1u, host.issued.size());
  EXPECT_EQ(3732, host.issued[0].first);
  // No commit job in this build: it did not start, so speculative work is
  // on again and nothing waits to restart it.
  EXPECT_NE(A_Err_NONE, err);
  EXPECT_TRUE(fg->areSpecOperationsOn());
  // A restart request still standing here would switch speculative work on again at the end of
  // some later, unrelated job.
  EXPECT_FALSE(fg->isRestartSpecOperations());
}

// The render command of the host is taken over only when the plug-in is enabled and the render
// kind is not 0. The last row has kind 1 and an unsaved project yet expects no pop-up: being
// disabled is decided before the project is looked at.
TEST_F(Foreground, HostRenderCommandGoesWhereTheRenderKindSays) {
  startReady();
  struct Case {
    const char* what;
    int renderKind;
    bool saved;
    bool enabled;
    bool saveRAMPreviewFirst;
    bool handled;
    bool savePopup;
  } cases[] = {
      {"host render", 0, true, true, false, false, false},
      {"fast render of an unsaved project", 1, false, true, false, true, true},
      {"fast render", 1, true, true, false, true, false},
      {"quevane", 2, true, true, false, true, false},
      {"after save RAM preview", 2, false, true, true, false, false},
      {"disabled", 1, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fg->setRenderType(c.renderKind);
    fg->setEnabledFlag(c.enabled);
    // An empty path is how the fake host reports a project that was never saved.
    host.projectPath = c.saved ? "Macintosh HD:work:project.aep" : "";
    // Taken before the command because pop-ups of earlier rows stay in the recorder.
    const size_t popups = events.count(kVexoGenericPopupEvent);
    if (c.saveRAMPreviewFirst) {
      // This command is left to the host, but it is remembered: the render command that follows
      // also goes to the host, although the render kind is 2 and would otherwise send it to
      // Quevane.
      EXPECT_FALSE(handledBy(Vexo_ForegroundPlugin::kHostSaveRAMPreview));
    }
    EXPECT_EQ(c.handled, handledBy(Vexo_ForegroundPlugin::kHostRender));
    if (c.savePopup)
      EXPECT_TRUE(events.waitFor(kVexoGenericPopupEvent,
                                 "You must save your project at least once before starting a Fast Render with "
                                 "Ambrel Pro."));
    else
      EXPECT_EQ(popups, events.count(kVexoGenericPopupEvent));
  }
}

TEST_F(Foreground, RevertAndCollectFilesAreRefusedWhileSpeculativeOrCommitWorkRuns) {
  startReady();
  struct Case {
    AMBREL_JOB_TYPE kind;
    AEGP_Command command;
    // The two refusals name different commands, so the pop-up of the first row cannot satisfy the
    // wait of the second.
    const char* refusal;  // null: the host runs the command
  } cases[] = {
      {JOB_SPEC_RENDER, 7, "You must stop all Ambrel Pro activities before you can perform a \"Revert\""},
      {JOB_COMMIT_TO_DISK, 2482, "You must stop all Ambrel Pro activities before you can perform a \"Collect Files\""},
      {JOB_QUEVANE, 7, nullptr},
      {JOB_NONE, 2482, nullptr},
  };
  for (const Case& c : cases) {
    JobLog log;
    if (c.kind != JOB_NONE) {
      ASSERT_EQ(0, fg->startJob(new StubJob(&log), c.kind));
    }
    EXPECT_EQ(c.refusal != nullptr, handledBy(c.command)) << c.kind;
    if (c.refusal) {
      EXPECT_TRUE(events.waitFor(kVexoGenericPopupEvent, c.refusal));
    }
    if (c.kind != JOB_NONE) {
      // A refusal protects the running work, and a command the host may run does not disturb a
      // Quevane job; in both cases the job must still exist.
      EXPECT_EQ(0, log.deleted);
    }
    finishJob();
  }
}

TEST_F(Foreground, HostProjectCommandsStopSpeculativeAndCommitJobs) {
  startReady();
  // In the stopped column the job is gone when the command returns. The commit row has stopped
  // false and aborted true: the job gets its abort at once but stays current until its next step.
  struct Case {
    AMBREL_JOB_TYPE kind;
    AEGP_Command command;
    bool stopped;
    bool aborted;
  } cases[] = {
      {JOB_SPEC_PREVIEW, 3088, true, false}, {JOB_SPEC_PREVIEW, 2, true, false}, {JOB_SPEC_RENDER, 3, true, true},
      {JOB_PRECOMP_PROXY, 2330, true, true}, {JOB_COMMIT_TO_DISK, 3154, false, true},  // aborted, ends later
      {JOB_SPEC_RENDER, 5, false, false},    {JOB_FAST_RENDER, 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " / " + std::to_string(c.command));
    JobLog log;
    ASSERT_EQ(0, fg->startJob(new StubJob(&log, {VexoJob::IDLE_ABORTED}), c.kind));
    // These commands are left to the host in every row. The plug-in only uses them to end work
    // that depends on the project.
    EXPECT_FALSE(handledBy(c.command));
    EXPECT_EQ(c.stopped, fg->getCurrentJob() == nullptr);
    EXPECT_EQ(c.aborted, log.aborts == 1);
    // The command counts as activity of the user: no evaluation is due now and the activity tick
    // is set, also in the rows where the job is left alone.
    EXPECT_FALSE(fg->isEvaluateNow());
    EXPECT_NE(0, fg->getLastActivityTick());
    if (fg->getCurrentJob()) idle();  // the job answers 3 and ends
    EXPECT_EQ(nullptr, fg->getCurrentJob());
    // Exactly one clean-up, whether the command removed the job or the idle call after it did.
    EXPECT_EQ(1, log.cleanups);
  }
}

// ---------------------------------------------------------------------------
// Idle loop and jobs

TEST_F(Foreground, IdleLoopStepsTheJobAndEndsItByItsAnswer) {
  startReady();
  struct Case {
    const char* what;
    // Answers 2 and 4 end the idle call but keep the job, so {2, 4, 0} needs three calls with one
    // step each. Answer 1 asks for another step within the same call, so {1, 1, 1, 1, 0} takes all
    // five steps in one. Answers 3 and 5 end the job at once.
    std::vector<int> steps;
    int callsUntilEnd;  // idle calls after which the job has ended
    int stepsTaken;     // steps after the first idle call (-1: more than one)
  } cases[] = {
      {"yield then done", {2, 4, 0}, 3, 1},
      {"done with an error", {3}, 1, 1},
      {"unknown answer", {5}, 1, 1},
      {"continue within the slice", {1, 1, 1, 1, 0}, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JobLog log;
    ASSERT_EQ(0, fg->startJob(new StubJob(&log, c.steps), JOB_FAST_RENDER));
    for (int i = 0; i < c.callsUntilEnd; ++i) {
      // Checked before each call, so a job that ends too early is noticed as well as one that ends
      // too late.
      EXPECT_NE(nullptr, fg->getCurrentJob());
      idle();
      if (i == 0) {
        EXPECT_EQ(c.stepsTaken, log.steps);
      }
    }
    EXPECT_EQ(nullptr, fg->getCurrentJob());
    EXPECT_EQ(JOB_NONE, fg->getCurrentJobType());
    EXPECT_EQ(1, log.cleanups);
    EXPECT_EQ(1, log.deleted);
  }

  // A job that keeps answering 1 is stepped many times but the idle call
  // returns.
  JobLog busy;
  // The script {1} never ends, so only a limit within the idle call can bring control back. More
  // than one step shows that the call does not simply return after the first.
  ASSERT_EQ(0, fg->startJob(new StubJob(&busy, {1}), JOB_FAST_RENDER));
  idle();
  EXPECT_GT(busy.steps, 1);
  EXPECT_NE(nullptr, fg->getCurrentJob());
  // Further idle calls would not end this job, so the death hook removes it.
  fg->invokeDeathHook();
  EXPECT_EQ(1, busy.deleted);

  // A job that does not start is deleted without its clean-up.
  JobLog refused;
  // The result of process() is passed through as the result of startJob. The controller owns the
  // job from the call on, also when the start fails, so the caller must not delete it.
  EXPECT_EQ(7, fg->startJob(new StubJob(&refused, {}, 7), JOB_FAST_RENDER));
  EXPECT_EQ(nullptr, fg->getCurrentJob());
  EXPECT_EQ(JOB_NONE, fg->getCurrentJobType());
  EXPECT_EQ(0, refused.cleanups);
  EXPECT_EQ(1, refused.deleted);
}

TEST_F(Foreground, JobEndIssuesTheDeferredCommandOnceAndRestoresSpeculativeWork) {
  startReady();
  // With the warning off, the commit job below is pre-empted without a dialog and the preview
  // command is deferred.
  p->setConfigValue("ambrel.show.preemption.warning", "0");
  fg->disableSpecOperationsMode();
  // Switching speculative work off also asks for a stop of speculative jobs. This idle call uses
  // up that request; otherwise it could hit the job started next.
  idle();
  JobLog spec;
  ASSERT_EQ(0, fg->startJob(new StubJob(&spec), JOB_SPEC_RENDER));
  // Fast render stops the speculative job and asks for speculative work to
  // come back when the next job ends.
  handledBy(10001);
  EXPECT_TRUE(fg->isRestartSpecOperations());
  EXPECT_FALSE(fg->areSpecOperationsOn());

  JobLog commit;
  // One yield and then done: the first idle call must keep the job and the second must end it,
  // which separates a command issued too early from one issued at the end.
  ASSERT_EQ(0, fg->startJob(new StubJob(&commit, {VexoJob::IDLE_YIELD, VexoJob::IDLE_DONE}), JOB_COMMIT_TO_DISK));
  EXPECT_TRUE(handledBy(3725));  // deferred
  EXPECT_EQ(3725, fg->getNextCommand());
  // Drops what the fast render command issued, so that only the deferred command can appear from
  // here on.
  host.issued.clear();
  idle();
  EXPECT_TRUE(host.issued.empty());
  idle();  // the commit job ends
  EXPECT_EQ(nullptr, fg->getCurrentJob());
  ASSERT_EQ(1u, host.issued.size());
  EXPECT_EQ(3725, host.issued[0].first);
  EXPECT_EQ(-1, fg->getNextCommand());
  // The request made by the fast render command is honoured when this job ends, and then it is
  // cleared.
  EXPECT_TRUE(fg->areSpecOperationsOn());
  EXPECT_FALSE(fg->isRestartSpecOperations());
  // One more idle call without a job shows that the deferred command was not kept and issued a
  // second time.
  idle();
  EXPECT_EQ(1u, host.issued.size());
}

TEST_F(Foreground, EvaluationRunsAfterTheIdlePeriodAndNotifiesSpeculativeJobs) {
  startReady();
  // Measured before the first idle call, so the time compared below covers the whole stretch in
  // which the tick could move.
  const auto before = std::chrono::steady_clock::now();
  idle();
  const int64_t first = fg->getLastActivityTick();
  EXPECT_FALSE(fg->isEvaluateNow());
  idle();
  // The period (1 s) has not passed, unless a busy machine held this thread
  // that long; only then may the tick have moved.
  if (std::chrono::steady_clock::now() - before < std::chrono::milliseconds(900)) {
    EXPECT_EQ(first, fg->getLastActivityTick());
  }
  // A little more than the period of 1000 ms, so the next idle call finds the evaluation due and
  // moves the tick.
  usleep(1100 * 1000);
  idle();
  EXPECT_GT(fg->getLastActivityTick(), first);

  // With a speculative job running, the evaluation tells it about the user.
  JobLog spec;
  // An unscripted stub would end at its first step, so the one notification counted below reaches
  // it during the same idle call that handles the overflow request.
  ASSERT_EQ(0, fg->startJob(new StubJob(&spec), JOB_SPEC_PREVIEW));
  fg->setCacheOverflowRequest();  // its handling asks for an evaluation
  idle();
  EXPECT_EQ(1, spec.activity);
  EXPECT_FALSE(fg->showCacheWarningsInThisRun());  // the dialog's dismissed answer
}

TEST_F(Foreground, StopAllRequestFromAnotherThreadIsCarriedOutByTheIdleLoop) {
  startReady();
  JobLog spec;
  ASSERT_EQ(0, fg->startJob(new StubJob(&spec), JOB_SPEC_RENDER));
  std::thread other([this] { fg->disableSpecOperationsMode(); });
  // Joined before anything is checked, so the checks see the finished request and not a race with
  // it. The job still being there shows that the other thread only left a request behind.
  other.join();
  EXPECT_NE(nullptr, fg->getCurrentJob());
  EXPECT_FALSE(fg->areSpecOperationsOn());
  idle();
  EXPECT_EQ(nullptr, fg->getCurrentJob());
  // The abort comes from the idle call on the thread of the test; before that call the job was
  // still the current one.
  EXPECT_EQ(1, spec.aborts);
  EXPECT_EQ(1, spec.deleted);
}

TEST_F(Foreground, DeathHookStopsTheRunningJob) {
  startReady();
  JobLog log;
  ASSERT_EQ(0, fg->startJob(new StubJob(&log), JOB_FAST_RENDER));
  EXPECT_EQ(A_Err_NONE, fg->invokeDeathHook());
  // One abort, one clean-up and one deletion, the same sequence as for a job that is left when the
  // plug-in is deleted, checked further down.
  EXPECT_EQ(1, log.aborts);
  EXPECT_EQ(1, log.cleanups);
  EXPECT_EQ(1, log.deleted);
  // A job left when the controller goes is aborted and cleaned up too.
  JobLog left;
  ASSERT_EQ(0, fg->startJob(new StubJob(&left), JOB_QUEVANE));
  // TearDown skips its own clean-up once p is null, so the recorder is taken off here before the
  // plug-in is deleted.
  p->getUIManager()->deregisterForIPCEvents(&events);
  delete p;
  p = nullptr;
  EXPECT_EQ(1, left.aborts);
  EXPECT_EQ(1, left.cleanups);
  EXPECT_EQ(1, left.deleted);
}

// ---------------------------------------------------------------------------
// Kick-off, memory preference and readiness

TEST_F(Foreground, KickOffLowersTheMemoryPreferenceUntilEveryInstanceIsReady) {
  // The host reports 55.5 while the preferences file says 60. The value put back later therefore
  // shows that it was taken from the host and not from the file.
  host.memoryPreference = 55.5;
  start();
  EXPECT_FALSE(fg->isEnabled());  // no background executable beside a test program
  // Two instances whose program cannot start: only the notices below move
  // their state.
  p->getProcessManager()->defineBackGroundProcesses("/nonexistent/After Effects", "-noui", 2, true);
  // Enabling only stores the setting and marks the kick-off as pending. The work itself is done by
  // the next idle call, on the thread of the host.
  EXPECT_EQ(0, fg->enableVexo());
  EXPECT_TRUE(p->isKickOffPending());
  EXPECT_EQ("1", setting("ambrel.enabled"));
  idle();
  EXPECT_FALSE(p->isKickOffPending());
  EXPECT_TRUE(fg->isEnabled());
  EXPECT_TRUE(events.waitFor(kVexoEnabledEvent));
  // 25 is the cache memory setting of the fixture, written with six decimals as the host does.
  EXPECT_EQ("25.000000", memoryValue());
  EXPECT_DOUBLE_EQ(55.5, fg->getStoredMemoryPreference());
  EXPECT_NE(std::string::npos, history().find("Ambrel Pro 2 Enabled"));

  VexoUIManager* ui = p->getUIManager();
  ui->notify(new VexoProcessStartingEvent(0));
  ui->notify(new VexoProcessStartingEvent(1));
  ui->notify(new VexoProtocolReadyEvent(0));
  // Waits until the first Ready has passed through the manager. Without that, the next checks
  // could succeed merely because nothing had been delivered yet.
  EXPECT_TRUE(events.waitFor(kVexoProtocolReadyEvent));
  idle();
  EXPECT_FALSE(fg->allBackgroundInstancesReady());
  EXPECT_EQ("25.000000", memoryValue());
  ui->notify(new VexoProtocolReadyEvent(1));
  // Delivery of the notices changes the readiness, but the memory value is put back by an idle
  // call, hence the wait first and the idle call after it.
  ASSERT_TRUE(waitUntil([this] { return fg->allBackgroundInstancesReady(); }));
  idle();
  EXPECT_EQ("55.500000", memoryValue());
  EXPECT_FALSE(fg->isMemoryRestorePending());

  // An instance that dies and starts again makes the plug-in not ready until
  // its Ready; the preference is not touched again.
  ui->notify(new VexoProcessDeathEvent(1));
  // The starting notice follows the death notice, as it would for a restarted instance, and the
  // readiness must fall before the second Ready raises it again. Both waits are needed, because
  // the state before and after is the same.
  ui->notify(new VexoProcessStartingEvent(1));
  ASSERT_TRUE(waitUntil([this] { return !fg->allBackgroundInstancesReady(); }));
  ui->notify(new VexoProtocolReadyEvent(1));
  ASSERT_TRUE(waitUntil([this] { return fg->allBackgroundInstancesReady(); }));
  idle();
  EXPECT_EQ("55.500000", memoryValue());
}

// A host that dies while its instances start leaves its memory preference
// lowered; the next start takes the user's own value from the note the
// kick-off left, not the lowered one, and puts it back.
TEST_F(Foreground, UserMemoryPreferenceSurvivesAHostThatDiesWhileInstancesStart) {
  const std::string note = configDir() + "/AmbrelProMemoryPreference.txt";
  // The program path does not exist, so no instance reports by itself and the notices sent by
  // allReady decide when the start is complete.
  auto kickOff = [this] {
    p->getProcessManager()->defineBackGroundProcesses("/nonexistent/After Effects", "-noui", 2, true);
    EXPECT_EQ(0, fg->enableVexo());
    idle();
    EXPECT_EQ("25.000000", memoryValue());
  };
  // The plug-in goes without putting anything back, as in a host that dies;
  // the next host starts with an empty menu.
  auto endHost = [this] {
    p->getUIManager()->deregisterForIPCEvents(&events);
    delete p;
    p = nullptr;
    plugin = nullptr;
    host.menu.clear();
    host.nextUnique = 10000;
    host.commandHook = nullptr;
    host.updateMenuHook = nullptr;
    host.idleHook = nullptr;
    host.deathHook = nullptr;
  };
  auto allReady = [this] {
    VexoUIManager* ui = p->getUIManager();
    for (int i = 0; i < 2; ++i) ui->notify(new VexoProcessStartingEvent(i));
    for (int i = 0; i < 2; ++i) ui->notify(new VexoProtocolReadyEvent(i));
    ASSERT_TRUE(waitUntil([this] { return fg->allBackgroundInstancesReady(); }));
    idle();
  };

  // Set before start(), and equal to the value the preferences file is written with.
  host.memoryPreference = 60;
  start();
  kickOff();
  // The note holds the value of the user as plain text and must exist while the preference is
  // lowered, because it is the only record that outlives the plug-in.
  EXPECT_EQ(60.0, atof(testhome::readFile(note).c_str()));
  // The host dies before every instance is ready: nothing is put back.
  endHost();

  // The next start finds the lowered value in the host's preferences.
  host.memoryPreference = 50;
  start();
  kickOff();
  EXPECT_DOUBLE_EQ(60.0, fg->getStoredMemoryPreference());
  allReady();
  EXPECT_EQ("60.000000", memoryValue());
  EXPECT_FALSE(fileExists(note)) << "the note goes once the value is back";

  // A start that ends normally leaves no note either.
  endHost();
  // With the note gone, the value is taken from the host again. A note that had survived the
  // completed start would take precedence over it.
  host.memoryPreference = 60;
  start();
  kickOff();
  EXPECT_DOUBLE_EQ(60.0, fg->getStoredMemoryPreference());
  allReady();
  EXPECT_EQ("60.000000", memoryValue());
  EXPECT_FALSE(fileExists(note));
}

TEST_F(Foreground, Release8HostWithItsOwnMultiprocessingStartsNothing) {
  // Both host fields are set before start(), so the plug-in meets them from the beginning.
  host.release8 = true;
  host.multiprocessing = 1;
  start();
  // Release-8 preference files.
  EXPECT_TRUE(p->hasRelease8Capability());
  // The refusal is not expected here but after the next idle call, which is where a pending
  // kick-off is carried out.
  fg->enableVexo();
  idle();
  EXPECT_FALSE(fg->isEnabled());
  EXPECT_EQ("0", setting("ambrel.enabled"));
  EXPECT_TRUE(events.waitFor(kVexoDisabledEvent));
  EXPECT_TRUE(events.waitFor(kVexoGenericPopupEvent, "Ambrel Pro is Disabled"));
  // Counted after the disabled notice and the pop-up have arrived, so a zero does not just mean
  // that delivery has not begun.
  EXPECT_EQ(0u, events.count(kVexoEnabledEvent));
}

// ---------------------------------------------------------------------------
// Controls

TEST_F(Foreground, DisableFromAnotherThreadLeavesTheJobToTheIdleLoop) {
  startReady();
  JobLog log;
  ASSERT_EQ(0, fg->startJob(new StubJob(&log), JOB_FAST_RENDER));
  // Flags, setting and notice change at once on the calling thread. Ending the job is left as a
  // request, because jobs belong to the thread of the idle loop.
  std::thread reader([this] { EXPECT_EQ(0, fg->disableVexo()); });
  reader.join();
  // Nothing touched the job or the children on that thread.
  EXPECT_EQ(0, log.aborts);
  EXPECT_NE(nullptr, fg->getCurrentJob());
  EXPECT_FALSE(fg->isEnabled());
  EXPECT_FALSE(fg->allBackgroundInstancesReady());
  EXPECT_TRUE(fg->isDisableRequested());
  EXPECT_EQ("0", setting("ambrel.enabled"));
  EXPECT_TRUE(events.waitFor(kVexoDisabledEvent));

  idle();
  // The request is carried out by this idle call and then cleared, and the history row is written
  // by now too.
  EXPECT_EQ(1, log.aborts);
  EXPECT_EQ(std::this_thread::get_id(), log.abortThread);
  EXPECT_FALSE(fg->isDisableRequested());
  EXPECT_NE(std::string::npos, history().find("Ambrel Pro 2 Disabled"));

  // Disabling again changes nothing; enabling twice kicks off once.
  EXPECT_EQ(0, fg->disableVexo());
  EXPECT_FALSE(fg->isDisableRequested());
  EXPECT_EQ(1u, events.count(kVexoDisabledEvent));
  EXPECT_EQ(0, fg->enableVexo());
  // The second call finds the kick-off pending and must not change that. Once enabled, a further
  // call must not mark a new kick-off, or the idle loop would start everything again.
  EXPECT_EQ(0, fg->enableVexo());
  EXPECT_TRUE(p->isKickOffPending());
  EXPECT_EQ("1", setting("ambrel.enabled"));
  idle();
  EXPECT_TRUE(fg->isEnabled());
  EXPECT_EQ(0, fg->enableVexo());
  EXPECT_FALSE(p->isKickOffPending());
}

TEST_F(Foreground, PerformanceLevelAndReadiness) {
  // Overrides the level 0 of the fixture before the configuration file is written.
  settings["ambrel.performance.level"] = "1";
  startReady();  // setActiveAndIdle(true) with level 1 in the settings
  EXPECT_EQ(AMBREL_PERF_LEVEL_REDUCED, fg->getPerformanceLevel());
  // A second call with nothing changed. The single history row counted below shows that the level
  // is announced only when it changes.
  fg->setActiveAndIdle(true);
  auto rows = [this](const char* text) {
    std::string h = history();
    size_t n = 0;
    for (size_t at = 0; (at = h.find(text, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_EQ(1u, rows("Performance level has been set to: Normal."));
  struct Case {
    int level;
    int result;
    int now;
    size_t maximumRows;
  } cases[] = {{0, 1, 0, 1}, {0, 1, 0, 1}, {7, 0, 0, 1}, {1, 1, 1, 1}, {0, 1, 0, 2}};
  // Starting from level 1, setting 0 writes the first Maximum row and setting it again writes
  // none. 7 is refused with result 0 and the level stays 0. After going to 1, setting 0 writes the
  // second row. Setting the current level again still counts as success.
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, fg->setPerformanceLevel(c.level)) << c.level;
    EXPECT_EQ(c.now, fg->getPerformanceLevel());
    EXPECT_EQ(c.maximumRows, rows("Performance level has been set to: Maximum."));
  }
}

TEST_F(Foreground, KindsAndSwitchesAreStoredAndAnnounced) {
  startReady();
  fg->setPreviewType(2);
  EXPECT_EQ(2, fg->getPreviewType());
  EXPECT_EQ("2", setting("ambrel.preview.type"));
  // The file itself is read, to show that the value was stored and not only kept in memory. The
  // line ends on both sides make sure that the whole line matches.
  EXPECT_NE(std::string::npos, testhome::readFile(configDir() + "/AmbrelPro2.cfg").find("\nambrel.preview.type=2\n"));
  EXPECT_TRUE(events.waitFor(kVexoNewPreviewTypeEvent, "", 2));
  fg->setRenderType(0);
  EXPECT_EQ(0, fg->getRenderType());
  EXPECT_EQ("0", setting("ambrel.render.type"));
  EXPECT_TRUE(events.waitFor(kVexoNewRenderTypeEvent, "", 0));
  // Kinds outside their range are refused and change nothing.
  fg->setPreviewType(12);
  fg->setRenderType(-1);
  EXPECT_EQ(2, fg->getPreviewType());
  EXPECT_EQ(0, fg->getRenderType());
  EXPECT_EQ("2", setting("ambrel.preview.type"));

  fg->setShouldShowStatusPopups(false);
  fg->setDefaultSpecOperationsMode(AMBREL_PRO_SPEC_MODE_RENDER);
  EXPECT_FALSE(fg->shouldShowStatusPopups());
  EXPECT_EQ(2, fg->getDefaultSpecOperationsMode());
  // Starts at -1, a value neither setting can hold here, so the comparisons show that the query
  // has really filled it in.
  int stored = -1;
  ASSERT_TRUE(TarkuPISSConfigHelper::queryIntegerSetting(&stored, "AmbrelProShowStatusPopups", "default", nullptr,
                                                         nullptr));
  EXPECT_EQ(0, stored);
  ASSERT_TRUE(TarkuPISSConfigHelper::queryIntegerSetting(&stored, "AmbrelProSpeculativeMode", "default", nullptr,
                                                         nullptr));
  EXPECT_EQ(2, stored);

  // Speculative work is on by default, so the first toggle switches it off and the second brings
  // it back.
  fg->toggleSpecOperationsMode();
  EXPECT_FALSE(fg->areSpecOperationsOn());
  fg->toggleSpecOperationsMode();
  EXPECT_TRUE(fg->areSpecOperationsOn());
}

// ---------------------------------------------------------------------------
// Performance alert

// The decision is driven by per-process figures from two fixture snapshots
// of /proc (process 100 uses one processor, process 200 a tenth of one), so
// what else runs on the machine plays no part in it.
TEST_F(Foreground, PerformanceAlertNamesABusyProcess) {
  settings["ambrel.show.performance.warning"] = "1";
  start();
  const std::string data = std::string(AMBREL_TEST_DATA_DIR) + "/../runtime/cpucheck/data";
  MacProcessSnapshot first, second;
  ASSERT_TRUE(MacTakeProcessSnapshot(&first, data + "/proc-first"));
  ASSERT_TRUE(MacTakeProcessSnapshot(&second, data + "/proc-second"));
  std::vector<MacProcessCpuUse> sample;
  // The use is computed from the difference between the two snapshots: about 100 % for process 100
  // and 10 % for process 200, which gives the total of 110 % used below.
  ASSERT_TRUE(MacProcessCpuUseBetween(first, second, &sample));

  // Above the threshold: the busiest process is named, with a pop-up.
  VexoPerfCheck::checkSample(p, 50, sample);
  std::string h = history();
  EXPECT_NE(std::string::npos, h.find("Performance Alert")) << h;
  // The history may hold the apostrophes as entities or as plain characters; either spelling is
  // accepted, since only the name and the figure matter.
  EXPECT_TRUE(h.find("Process 100 &#39;busy worke&#39; alone is using 100 %") != std::string::npos ||
              h.find("Process 100 'busy worke' alone is using 100 %") != std::string::npos)
      << h;
  EXPECT_TRUE(events.waitFor(kVexoGenericPopupEvent, "To improve Ambrel Pro performance"));

  // At the threshold (110 % in all): no alert.
  const size_t rows = countOf(history(), "Performance Alert");
  // The comparison is strict: a total equal to the threshold raises nothing.
  VexoPerfCheck::checkSample(p, 110, sample);
  EXPECT_EQ(rows, countOf(history(), "Performance Alert"));

  // The whole check on the machine's own processes: with a threshold below
  // any total it always raises the alert, whatever else runs.
  ASSERT_TRUE(p->setConfigValue("ambrel.nonambrel.process.cpu.threshold", "-1"));
  VexoPerfCheck::checkNonAmbrelProcessCpuUsage(p);
  EXPECT_EQ(rows + 1, countOf(history(), "Performance Alert"));
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Pop-up presets

// The presets are filled once per process, at the first pop-up; the check
// runs in a fresh process so that no earlier test filled them. The kinds
// marked for the event history link to the singleton's history page, also
// for the Error pop-up of the user-interface manager.
TEST_F(Foreground, PopupPresetsLinkToTheSingletonsEventHistory) {
  // In this style the child process runs the test binary again instead of continuing a forked
  // copy, so the presets are still unfilled there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs only in the child. In the parent start() is not called, p stays null and
  // TearDown has no plug-in to delete. The child reports through its exit code, 0 only when there
  // was no mismatch, and prints each mismatch to stderr.
  EXPECT_EXIT(
      {
        start();
        char* url = p->getEventHistoryURL();
        const std::string history = url ? url : "";
        free(url);
        int failures = history.empty() ? 1 : 0;
        for (int kind : {0, 1, 15, 16}) {
          // Building the event is enough to get the preset of its kind; nothing needs to be sent.
          VexoGenericPopupEvent popup(kind);
          if (history != popup.getToasterInfo().link) {
            fprintf(stderr, "kind %d links to '%s', not '%s'\n", kind, popup.getToasterInfo().link, history.c_str());
            ++failures;
          }
        }
        for (int kind : {2, 3, 4, 6, 12}) {
          // These kinds are not marked for the event history, so their link must be empty rather
          // than point to some other page.
          VexoGenericPopupEvent popup(kind);
          if (popup.getToasterInfo().link[0]) {
            fprintf(stderr, "kind %d has a link\n", kind);
            ++failures;
          }
        }
        p->getUIManager()->deregisterForIPCEvents(&events);
        delete p;
        p = nullptr;
        plugin = nullptr;
        exit(failures == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

// ---------------------------------------------------------------------------
// Dialogs, shown off-screen and answered from a script

// Attaches the plug-in's windows with a private answer script, record and
// snapshot folder.
class ScriptedDialogs {
 public:
  // Needs the plug-in folder, so it is built after start(), which creates it. The environment is
  // complete before the windows are attached, and the script exists as an empty file to which
  // answers are added later.
  explicit ScriptedDialogs(const std::string& pluginFolder) {
    std::string dir = testhome::makeTempDir("dialogs");
    script = dir + "/answers.txt";
    record = dir + "/record.txt";
    snapshots = dir + "/snapshots";
    testhome::writeFile(script, "");
    // Lets Qt create its windows without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("AMBREL_UI_SCRIPT", script.c_str(), 1);
    setenv("AMBREL_UI_RECORD", record.c_str(), 1);
    setenv("AMBREL_UI_SNAPSHOTS", snapshots.c_str(), 1);
    // The picture is copied into the temporary plug-in folder, the same folder whose path is
    // passed on when the windows are attached.
    testhome::writeFile(pluginFolder + "/ap2_background.pct",
                        testhome::readFile(std::string(AMBREL_BUILD_DIR) + "/pictures/ap2_background.pct"));
    char hfs[1024] = {0};
    PlatformUtilities::PosixToCFM(pluginFolder.c_str(), hfs, sizeof hfs);
    vexoAttachUI((std::string(hfs) + ":AmbrelPro.so").c_str());
  }
  // Runs at the end of the test body and so before TearDown: the windows are detached while the
  // plug-in still exists. The script variables are removed so that later tests are not answered
  // from this script.
  ~ScriptedDialogs() {
    vexoDetachUI();
    unsetenv("AMBREL_UI_SCRIPT");
    unsetenv("AMBREL_UI_RECORD");
    unsetenv("AMBREL_UI_SNAPSHOTS");
  }
  // Adds one line made of the process, the dialog title and the actions, separated by bars. The
  // tests append it before the call that opens the dialog.
  void answer(const std::string& line) { ASSERT_TRUE(testhome::appendFile(script, line + "\n")); }
  std::string recordText() const { return testhome::readFile(record); }

  std::string script, record, snapshots;
};

TEST_F(Foreground, Release8MultiprocessingDialogIsShownAndAnswered) {
  host.release8 = true;
  host.multiprocessing = 1;
  start();
  ScriptedDialogs dialogs(pluginFolder);
  // The snapshot name becomes the name of a png file in the snapshot folder, which is checked
  // below.
  dialogs.answer("host | Please Select Multi-processing Method | snapshot=plugin-multiprocessing-dialog; press=OK");
  fg->enableVexo();
  idle();
  // A record line holds the process, the kind of window, the title, the text and the button
  // pressed, separated by tabs. Matching the whole line shows that the right text was shown and OK
  // was the answer.
  EXPECT_NE(std::string::npos,
            dialogs.recordText().find("host\tdialog\tPlease Select Multi-processing Method\tTo use Ambrel Pro you "
                                      "will need to disable the built-in After Effects multi-processing preference "
                                      "and restart After Effects. Upon restart, Ambrel Pro will be enabled.\tOK\n"))
      << dialogs.recordText();
  struct stat st;
  EXPECT_EQ(0, stat((dialogs.snapshots + "/plugin-multiprocessing-dialog.png").c_str(), &st));
  EXPECT_FALSE(fg->isEnabled());
  EXPECT_EQ("0", setting("ambrel.enabled"));
  EXPECT_TRUE(events.waitFor(kVexoDisabledEvent));
  EXPECT_TRUE(events.waitFor(kVexoGenericPopupEvent, "Ambrel Pro is Disabled"));
  // With the dialog switched off it is not shown.
  p->setConfigValue("ambrel.show.disabled.dialog", "0");
  fg->enableVexo();
  idle();
  // Still one occurrence, from the first attempt: the refusal no longer opens the dialog once the
  // setting is 0.
  EXPECT_EQ(1u, countOf(dialogs.recordText(), "Please Select Multi-processing Method"));
}

TEST_F(Foreground, PreEmptionWarningAnswersDecideTheRunningJob) {
  startReady();
  ScriptedDialogs dialogs(pluginFolder);
  struct Case {
    const char* what;
    AMBREL_JOB_TYPE kind;
    const char* answer;
    bool jobStays;
    int nextCommand;
    const char* warningKey;  // "ambrel.show.preemption.warning" afterwards
  };
  // Ticking the box counts only together with OK: "check=1; press=Cancel" leaves the setting at 1,
  // while "check=1; press=OK" stores 0. A commit job stays current even after OK, because it is
  // aborted and the preview waits behind it as 3725.
  const Case cases[] = {
      {"quevane kept: Cancel", JOB_QUEVANE, "press=Cancel", true, -1, "1"},
      {"quevane pre-empted: OK", JOB_QUEVANE, "press=OK", false, -1, "1"},
      {"commit kept: Cancel", JOB_COMMIT_TO_DISK, "check=1; press=Cancel", true, -1, "1"},
      {"commit stopped, preview deferred: OK", JOB_COMMIT_TO_DISK, "press=OK", true, 3725, "1"},
      {"quevane pre-empted, never again: OK ticked", JOB_QUEVANE, "check=1; press=OK", false, -1, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset for each row, since a ticked OK switches the warning off and the dialog would then not
    // appear.
    p->setConfigValue("ambrel.show.preemption.warning", "1");
    dialogs.answer(std::string("host | Ambrel Pro Warning | ") + c.answer);
    JobLog log;
    ASSERT_EQ(0, fg->startJob(new StubJob(&log), c.kind));
    // The command is taken in every row, also after Cancel; the host must not run it in place of
    // the refused preview.
    EXPECT_TRUE(handledBy(3725));
    EXPECT_EQ(c.jobStays, fg->getCurrentJob() != nullptr);
    EXPECT_EQ(c.nextCommand, fg->getNextCommand());
    EXPECT_EQ(c.warningKey, setting("ambrel.show.preemption.warning"));
    finishJob();
    host.issued.clear();
  }
  // The record marks a dialog that found no answer in the script, so this shows that each dialog
  // got the answer meant for it.
  EXPECT_EQ(std::string::npos, dialogs.recordText().find("unanswered")) << dialogs.recordText();
}

TEST_F(Foreground, TemplatesChangedWarningTickedIsNeverShownAgain) {
  startReady();
  ScriptedDialogs dialogs(pluginFolder);
  dialogs.answer("host | Ambrel Pro Warning ~ templates | snapshot=plugin-templates-changed; press=OK");
  fg->promptUserToRestartAmbrel();
  // OK without the tick leaves the warning switched on, so the next prompt is shown again.
  EXPECT_EQ("1", setting("ambrel.show.templates_changed.warning"));
  EXPECT_EQ(1u, countOf(dialogs.recordText(), "Output Module or Render Setting templates"));
  usleep(1100 * 1000);
  dialogs.answer("host | Ambrel Pro Warning ~ templates | check=1; press=OK");
  fg->promptUserToRestartAmbrel();
  EXPECT_EQ("0", setting("ambrel.show.templates_changed.warning"));
  usleep(1100 * 1000);
  fg->promptUserToRestartAmbrel();
  // Three prompts but two dialogs: the third one was held back by the setting stored with the
  // tick.
  EXPECT_EQ(2u, countOf(dialogs.recordText(), "Output Module or Render Setting templates"));
  EXPECT_EQ(std::string::npos, dialogs.recordText().find("unanswered"));
}

// ---------------------------------------------------------------------------
// Quevane's requests

TEST_F(Foreground, StartUpFillsTheProjectFileRewritersPluginContext) {
  start();
  // The rewriter takes its settings from this shared context, so the start must have filled it,
  // with a trailing slash on the folder.
  const TarkuRIFXPluginContext context = TarkuRIFXCurrentPluginContext();
  EXPECT_EQ(pluginFolder + "/", context.pluginFolder);
  EXPECT_EQ(p->hasRelease8Capability(), context.newerHost);
}

TEST_F(Foreground, AddToQVQWritesAnExternalJobWithItsParameters) {
  startReady();
  struct Case {
    // Set on the event separately from the list. The first case has one text but a count of 0, so
    // no parameter may be written: the count decides, not the length of the list.
    int32_t paramCount;
    std::vector<std::string> params;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {0, {"ignored"}, {}},
      {3, {"a", "b", "c"}, {"p0000", "p0001", "p0002"}},
  };
  int position = 0;
  for (const Case& c : cases) {
    TarkuProtocolAddToQVQEvent event(0, "Job", "/scenes/a.c4d", "/out/a_", "Cinema 4D", "-render", 1, 20,
                                     "c4d.png", c.params);
    event.ParamCount = c.paramCount;
    ASSERT_EQ(0, fg->addItemToRQPISS(&event));
    ++position;
    TarkuPISSRenderQueue queue;
    // The transaction reads the queue file; the file is then closed at once so that the queue can
    // be inspected without keeping it open.
    ASSERT_TRUE(queue.StartTransaction());
    queue.CloseFileIfOpen();
    ASSERT_EQ(position, queue.NumberOfRenderQueueItemsInList());
    queue.PrepareRenderQueueList();
    TarkuPISSRenderQueueItem* item = nullptr;
    // Items are added at the end and earlier cases stay in the queue, so walking position steps
    // reaches the item just written.
    for (int i = 0; i < position; ++i) item = queue.GetNextRenderQueueItemInList();
    ASSERT_NE(nullptr, item);
    EXPECT_EQ("QueuedExternalRender", TarkuQVQGetStatus(item));
    EXPECT_EQ("Cinema 4D", TarkuQVQGetString(item, "KeyValuePair", "ProjectTypeER"));
    // An external job has no host project of its own; the path of its scene is kept under
    // OriginalProjectPath instead.
    EXPECT_EQ("*", TarkuQVQGetString(item, "KeyValuePair", "ProjectName"));
    EXPECT_EQ("/scenes/a.c4d", TarkuQVQGetString(item, "KeyValuePair", "OriginalProjectPath"));
    int end = 0;
    EXPECT_TRUE(item->GetItem(&end, "KeyValuePair", "EndFrameVal"));
    EXPECT_EQ(20, end);
    EXPECT_FALSE(TarkuQVQItemUID(item).empty());
    for (const char* key : {"p0000", "p0001", "p0002"}) {
      const bool expected = std::find(c.keys.begin(), c.keys.end(), key) != c.keys.end();
      // The keys are numbered from p0000 with four digits. A key that should be absent is read as
      // an empty text.
      EXPECT_EQ(expected, !TarkuQVQGetString(item, "KeyValuePair", key).empty()) << key;
    }
    if (!c.keys.empty()) { EXPECT_EQ("c", TarkuQVQGetString(item, "KeyValuePair", "p0002")); }
    item->PrepareOuputModuleList();
    TarkuPISSRenderQueueItemOutputModule* module = item->GetNextOutputModuleInList();
    ASSERT_NE(nullptr, module);
    // GetItem allocates the text, and the test frees it.
    char* name = nullptr;
    EXPECT_TRUE(module->GetItem(&name, "OutputSettings", "OutputModuleName"));
    EXPECT_STREQ("Ext. render", name);
    free(name);
  }
}

TEST_F(Foreground, AddToQVQRefusesTextsTheQueueCannotHoldWhole) {
  startReady();
  struct Case {
    const char* what;
    // Each row makes one of the three texts unsuitable and keeps the others plain, so a refusal
    // can be traced to a single cause.
    std::string output, cmdLine, param;
  } cases[] = {
      {"line break in the output", "/out/a\n_", "-render", "a"},
      {"control character in a parameter", "/out/a_", "-render", std::string("s($APBRK)S($APBRK)1\x01")},
      {"command line over the record's room", "/out/a_", std::string(2000, 'x'), "a"},
      {"leading blank", " /out/a_", "-render", "a"},
  };
  // Gives the number of queued items, or -1 when no transaction can be started. Comparing the
  // result before and after works in both situations, as a refused item must change neither.
  auto queued = [] {
    TarkuPISSRenderQueue queue;
    if (!queue.StartTransaction()) return -1;
    queue.CloseFileIfOpen();
    return queue.NumberOfRenderQueueItemsInList();
  };
  const int before = queued();
  for (const Case& c : cases) {
    TarkuProtocolAddToQVQEvent event(0, "Job", "/scenes/a.c4d", c.output.c_str(), "Cinema 4D", c.cmdLine.c_str(), 1,
                                     20, "c4d.png", {c.param});
    // The item is refused as a whole. Cutting or altering the text would queue a job that does
    // something else than was asked.
    EXPECT_EQ(-1, fg->addItemToRQPISS(&event)) << c.what;
    EXPECT_EQ(before, queued()) << c.what;
  }
}

TEST_F(Foreground, CopyBackOfAMissingHistoryItemChangesNothing) {
  startReady();
  // No history: the copy-back finds no item and leaves the project alone.
  VexoProtocolRQCopyToAEEvent request(0, 4, "0123456789abcdef0123456789abcdef");
  fg->handleQuevaneRequest(&request);
  // The request is only handed in above; the idle call gives any deferred part of it the chance to
  // run before the check that nothing was issued.
  ASSERT_EQ(A_Err_NONE, idle());
  EXPECT_TRUE(host.issued.empty());
}

// ---------------------------------------------------------------------------
// Quevane's arguments, the speculative preview start, the exit listener, the
// deferred idle steps and the developer timing helpers

namespace {

TEST(QuevaneArguments, EachArgumentIsSplitBackWhole) {
  struct Case {
    std::vector<std::string> arguments;
    // False for an argument the text form cannot express: one with both a quote and a blank, or
    // one that begins with a quote. Refusing is better than an argument that is split differently
    // on the other side.
    bool carried;
  } cases[] = {
      {{}, true},
      {{"/home/ann/.config/Halcyra/Ambrel/ambPro2-fg.log"}, true},
      {{"/home/ann smith/.config/Halcyra/Ambrel/ambPro2-fg.log", "-devLogging"}, true},
      {{"/a  b/ c", "x"}, true},
      {{""}, true},
      {{"/we\"ird/log"}, true},        // a quote inside an argument without blanks
      {{"/we\"ird name/log"}, false},  // a quote and a blank: cannot be carried
      {{"\"/quoted"}, false},
  };
  for (const Case& c : cases) {
    std::string text;
    ASSERT_EQ(c.carried, VexoRQProcess::argumentText(c.arguments, &text)) << text;
    if (!c.carried) continue;
    // The splitter gets a writable, zero-terminated copy, because it takes a char pointer and its
    // results point into that text. The buffer must therefore live until they have been copied
    // into back.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    char* argv[16] = {nullptr};
    // The limit of 15 leaves the last of the 16 entries null.
    const int n = VexoSplitArguments(buffer.data(), argv, 15);
    std::vector<std::string> back(argv, argv + n);
    EXPECT_EQ(c.arguments, back) << text;
  }
}

TEST_F(Foreground, SpecPreviewStartClearsItsRequestsAndLeavesNoJobWhenSpeculativeWorkIsOff) {
  startReady();
  JobLog old;
  // This job only yields, so it would never end by its own steps; its end below comes from the
  // start of the speculative preview.
  ASSERT_EQ(0, fg->startJob(new StubJob(&old, {VexoJob::IDLE_YIELD}), JOB_SPEC_RENDER));
  fg->requestSpecReevaluation();    // the activity tick is to be reset after the job
  // Leaves a stop request behind as well. If the start did not drop it along with the old job, the
  // next idle call would stop the job started further down.
  fg->disableSpecOperationsMode();  // off, and a stop of every speculative job asked for
  A_Boolean handled = 0;
  EXPECT_EQ(A_Err_NONE, fg->_startSpecPreview(&handled));
  // The command counts as taken although no preview job came up: speculative work is off, so the
  // start ends with the old job gone and no new one.
  EXPECT_TRUE(handled);
  EXPECT_EQ(nullptr, fg->getCurrentJob());
  EXPECT_EQ(JOB_NONE, fg->getCurrentJobType());
  EXPECT_EQ(1, old.aborts);
  EXPECT_EQ(1, old.cleanups);
  EXPECT_EQ(1, old.deleted);

  // Both requests were dropped with the old job: a job started now is not
  // stopped by the next idle call, and its end does not reset the tick.
  JobLog next;
  ASSERT_EQ(0, fg->startJob(new StubJob(&next, {VexoJob::IDLE_YIELD, VexoJob::IDLE_DONE}), JOB_SPEC_RENDER));
  idle();
  // Zero aborts shows that the earlier stop request is gone; the job yields here and ends at its
  // second step.
  EXPECT_EQ(0, next.aborts);
  ASSERT_NE(nullptr, fg->getCurrentJob());
  idle();
  EXPECT_EQ(nullptr, fg->getCurrentJob());
  // A request for a new evaluation that had survived would have set the tick back to 0 at the end
  // of this job.
  EXPECT_NE(0, fg->getLastActivityTick());
}

TEST_F(Foreground, AnExitRequestIsRecordedThroughTheExitListener) {
  start();
  // Called through the listener interface, the way an outside caller that knows only this type
  // would do it.
  TarkuExitListener* listener = fg;
  EXPECT_FALSE(fg->isExitRequested());
  listener->TarkuExitListener_Stop();
  EXPECT_TRUE(fg->isExitRequested());
}

TEST_F(Foreground, DeferredIdleStepsRegisterTheCommandsAndCheckTheShortcuts) {
  start();
  Vexo_DeferredCommandRegistrationIdleEvent registration(p);
  Vexo_CheckShortcutsIdleEvent shortcuts(p);
  // 0 lets the idle loop go on with its other work after the step instead of returning to the
  // host.
  EXPECT_EQ(0, registration.returnAfterProcessing());
  EXPECT_EQ(0, shortcuts.returnAfterProcessing());
  // Still 0, because building the step registers nothing; the number appears when the step is
  // processed.
  EXPECT_EQ(0, fg->getQuevaneCommand());
  EXPECT_EQ(A_Err_NONE, registration.processEvent());
  ASSERT_NE(0, fg->getQuevaneCommand());
  EXPECT_NE(nullptr, host.item(fg->getQuevaneCommand()));
  EXPECT_NE(nullptr, host.updateMenuHook);
  // The shortcuts go into the host's file.
  ASSERT_TRUE(p->needsToCheckShortcuts());
  // Comes after the registration, in the same order as in the first idle call, and clears the
  // request for a check.
  EXPECT_EQ(0, shortcuts.processEvent());
  EXPECT_FALSE(p->needsToCheckShortcuts());
  EXPECT_NE(std::string::npos, testhome::readFile(shortcutsFile()).find("\"AmbrelSpacebarPreview\""))
      << testhome::readFile(shortcutsFile());
}

TEST_F(Foreground, DeveloperTimingHelpersOpenSelectAndIssueTheirCommands) {
  const std::string log = testhome::makeTempDir("log") + "/dev.log";
  initializeVexoLogging(log.c_str());
  setLoggingEnabled(true);
  start();
  ASSERT_EQ(A_Err_NONE, idle());  // the menu commands exist from now on
  // With the plug-in disabled, the issued commands are only recorded by the host and do not start
  // a job.
  fg->setEnabledFlag(false);      // the plug-in leaves the commands to the host
  // The first composition is at index 1, behind a folder. The helpers must pass over the folder,
  // and the 1 expected below is this index.
  host.items = {{AEGP_ItemType_FOLDER, "Footage"}, {AEGP_ItemType_COMP, "Main"}, {AEGP_ItemType_COMP, "Other"}};

  AEGP_ItemH root = nullptr;
  EXPECT_EQ(A_Err_NONE, fg->devOpenProject("Macintosh HD:work:timing.aep", &root));
  EXPECT_NE(nullptr, root);
  EXPECT_EQ(std::vector<std::string>{"Macintosh HD:work:timing.aep"}, host.opened);
  host.failingProject = "Macintosh HD:work:broken.aep";
  // The root is still set from the successful call before, so the null checked next shows that a
  // failure clears it.
  EXPECT_NE(A_Err_NONE, fg->devOpenProject("Macintosh HD:work:broken.aep", &root));
  EXPECT_EQ(nullptr, root);

  EXPECT_EQ(A_Err_NONE, fg->devActivateFirstComp());
  EXPECT_EQ(1, host.activeItem);

  host.activeItem = -1;
  host.issued.clear();
  // Returns the time taken, which may be 0 on a fast machine, or -1 when there is no composition
  // to select.
  EXPECT_GE(fg->devTimeHostRAMPreview(), 0);
  EXPECT_EQ(1, host.activeItem);
  ASSERT_EQ(1u, host.issued.size());
  EXPECT_EQ(2285, host.issued[0].first);
  EXPECT_NE(std::string::npos, testhome::readFile(log).find("AE RAM Preview Time: ")) << testhome::readFile(log);

  host.activeItem = -1;
  host.issued.clear();
  EXPECT_EQ(A_Err_NONE, fg->devFastPreviewFirstComp());
  EXPECT_EQ(1, host.activeItem);
  ASSERT_EQ(1u, host.issued.size());
  EXPECT_EQ(fg->getFastPreviewCommand(), host.issued[0].first);

  // Without a composition nothing is issued.
  host.items = {{AEGP_ItemType_FOLDER, "Footage"}};
  host.issued.clear();
  EXPECT_EQ(-1, fg->devTimeHostRAMPreview());
  EXPECT_NE(A_Err_NONE, fg->devFastPreviewFirstComp());
  EXPECT_TRUE(host.issued.empty());
  // Logging is shared by the whole process, so it is switched off and closed for the tests that
  // follow.
  setLoggingEnabled(false);
  cleanupVexoLogging();
}

// The status-icon client's decisions, recorded instead of sent.
class IconDecisions : public VexoStatusIcon {
 public:
  // The base class gets the plug-in as usual; only its outputs are replaced. Icon changes and
  // pop-ups are recorded, and the other outputs are emptied so that nothing is sent.
  explicit IconDecisions(VexoPlugin* p) : VexoStatusIcon(p) {}
  void changeIcon(BGProcessState s) override { add("icon " + std::to_string(static_cast<int>(s))); }
  void showPopup(ToasterPopupInfo info) override { add(std::string("popup ") + info.text); }
  void updateIsAvailable() override {}
  void show() override {}
  void enabled() override {}
  void disabled() override {}
  void setPreviewBehavior(PREVIEW_JOB_TYPE) override {}
  void setRenderBehavior(RENDER_JOB_TYPE) override {}
  void showProgress(AMBREL_JOB_TYPE, const char*, int, int, int, int, int) override {}
  void updateToolTip(const char*) override {}
  // Returns a copy under the lock, because the notices are delivered while the test is polling.
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_seen;
  }

 private:
  void add(const std::string& s) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_seen.push_back(s);
  }
  std::mutex m_mutex;
  std::vector<std::string> m_seen;
};

TEST_F(Foreground, TheReadyNoticeComesWithTheLastReadyWhenAnInstancesReadyIsQueuedBeforeItsStart) {
  start();
  p->getProcessManager()->defineBackGroundProcesses("/nonexistent/After Effects", "-noui", 2, true);
  IconDecisions icon(p);
  VexoUIManager* ui = p->getUIManager();
  ui->registerForIPCEvents(&icon);
  // Instance 1's Ready reaches the queue before its own start.
  ui->notify(new VexoProcessStartingEvent(0));
  ui->notify(new VexoProtocolReadyEvent(0));
  ui->notify(new VexoProtocolReadyEvent(1));
  ui->notify(new VexoProcessStartingEvent(1));
  // The expected text is taken from the preset of kind 4, so a change of its wording does not
  // break the test.
  const std::string ready = std::string("popup ") + VexoGenericPopupEvent(static_cast<POPUP_TYPE>(4)).getToasterInfo().text;
  EXPECT_TRUE(waitUntil([&] {
    const std::vector<std::string> seen = icon.seen();
    return std::find(seen.begin(), seen.end(), ready) != seen.end();
  })) << ::testing::PrintToString(icon.seen());
  EXPECT_TRUE(fg->allBackgroundInstancesReady());
  EXPECT_EQ(ICON_IDLE, icon.getIconState());
  // The icon client is a local object and the manager lives on until TearDown, so it has to be
  // taken off before it goes out of scope.
  ui->deregisterForIPCEvents(&icon);
}

}  // namespace

