// The CPU check of other processes: the /proc parsers and snapshots, the
// evaluation of a sample and the alert (the whole check against a real busy
// process: CpuCheckProcessTest.cpp).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "MacProcessInfo.h"
#include "MacSystemInfo.h"
#include "TestHome.h"
#include "TestHostContext.h"
#include "VexoPerfCheck.h"
#include "Vexo_Logging.h"

namespace {

// Tests the CPU check layer by layer. Fixed /proc text goes to the parsers, two snapshots are
// compared to get percentages per process, and hand-made samples go through evaluation to the
// alert. A TestHostContext stands in for the host: its rows and popups record what was reported,
// and its fields and settings decide whether a check may run. The alert tests also read the log
// back, because sampling leaves a line there. The last test runs the check on a second thread and
// relies on a fixed order: start, wait for the sample, then finish on the test's own thread.
const std::string kData = std::string(AMBREL_TEST_DATA_DIR) + "/data";

// ---------------------------------------------------------------------------
// /proc text

TEST(ProcParsers, ProcessStat) {
  // The start time is field 22, the seventh value here, so a line that parses must report 77. The
  // case texts supply fields 1 to 15 and differ only there.
  const std::string tail = " 0 0 20 0 1 0 77 1000 100 1 1 0";  // fields 16 to 27
  struct Case {
    const char* what;
    std::string text;
    // When false, the pid, name and ticks of the case are placeholders that are not compared.
    bool ok;
    int pid;
    const char* name;
    // User plus system time, fields 14 and 15: 7 + 3 = 10 in the plain case, 100 + 23 = 123 in the
    // second.
    uint64_t ticks;
  } cases[] = {
      {"plain", "42 (bash) S 1 42 42 0 -1 4194304 0 0 0 0 7 3" + tail, true, 42, "bash", 10},
      {"blanks and parentheses in the name", "43 (a (b) c) R 1 43 43 0 -1 0 0 0 0 0 100 23" + tail + "\n",
       true, 43, "a (b) c", 123},
      {"empty name", "44 () S 1 44 44 0 -1 0 0 0 0 0 1 1" + tail, true, 44, "", 2},
      {"cut short", "45 (x) S 1 45 45 0 -1 0 0 0 0 0 1 1 0 0", false, 0, "", 0},
      {"no name", "46 S 1 46 46 0 -1 0 0 0 0 0 1 1" + tail, false, 0, "", 0},
      {"bad time", "47 (x) S 1 47 47 0 -1 0 0 0 0 0 -1 1" + tail, false, 0, "", 0},
      {"bad id", "4x (x) S 1 47 47 0 -1 0 0 0 0 0 1 1" + tail, false, 0, "", 0},
      {"empty", "", false, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MacProcessTimes p;
    // The name runs from the first opening parenthesis to the last closing one, so "43 (a (b) c)
    // R" gives "a (b) c". Splitting the line at blanks would shift the fields after it. The line
    // that is cut short stops at field 17, before the start time, and is refused.
    ASSERT_EQ(c.ok, MacParseProcessStat(c.text, &p));
    if (!c.ok) continue;
    EXPECT_EQ(c.pid, p.pid);
    EXPECT_EQ(c.name, p.name);
    EXPECT_EQ(c.ticks, p.cpuTicks);
    EXPECT_EQ(77u, p.startTime);
  }
}

TEST(ProcParsers, SystemStat) {
  struct Case {
    const char* what;
    const char* text;
    bool ok;
    // The sum of the first eight times: 10 + 1 + 5 + 80 + 2 + 1 + 1 + 0 = 100. The two guest times
    // after them, 7 and 7, are already part of the user and nice times. With four fields the sum
    // is 10 + 0 + 10 + 80 = 100.
    uint64_t total;
    int cpus;
  } cases[] = {
      {"guest times not counted twice", "cpu  10 1 5 80 2 1 1 0 7 7\ncpu0 10 1 5 80 2 1 1 0 7 7\nintr 5\n",
       true, 100, 1},
      {"older kernel, four fields", "cpu 10 0 10 80\ncpu0 5 0 5 40\ncpu1 5 0 5 40\n", true, 100, 2},
      {"no processor lines", "cpu  10 1 5 80\nintr 5\n", false, 0, 0},
      {"no total line", "cpu0 10 1 5 80\n", false, 0, 0},
      {"bad number", "cpu  10 x 5 80\ncpu0 10 1 5 80\n", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t total = 0;
    int cpus = 0;
    // The processors are counted from the "cpu0", "cpu1" lines, and a text without them is refused
    // even when its total line is good.
    ASSERT_EQ(c.ok, MacParseSystemStat(c.text, &total, &cpus));
    if (!c.ok) continue;
    EXPECT_EQ(c.total, total);
    EXPECT_EQ(c.cpus, cpus);
  }
}

// Two fixture trees: 200 ticks of each of 2 processors pass; process 100
// uses 200 ticks (one processor), process 200 uses 20; 300 ends, 400 starts,
// 500's id is taken by a new process, 600's file is cut, "self" is no
// process.
TEST(ProcParsers, UseBetweenTwoSnapshots) {
  MacProcessSnapshot first, second;
  ASSERT_TRUE(MacTakeProcessSnapshot(&first, kData + "/proc-first"));
  ASSERT_TRUE(MacTakeProcessSnapshot(&second, kData + "/proc-second"));
  // An entry that is no process or can't be parsed doesn't fail the snapshot; it is left out, and
  // four processes remain.
  EXPECT_EQ(4u, first.processes.size());
  EXPECT_EQ(2, second.cpus);
  std::vector<MacProcessCpuUse> use;
  // The earlier snapshot comes first. The percentage is relative to one processor: 400 ticks over
  // 2 processors are 200 each, so 200 used ticks give 100 % and 20 give 10 %. Swapped snapshots
  // are refused.
  ASSERT_TRUE(MacProcessCpuUseBetween(first, second, &use));
  // Only a process found in both snapshots as the same process has a use. That drops 300, 400 and
  // 500, the last although its id occurs in both.
  ASSERT_EQ(2u, use.size());
  EXPECT_EQ(100, use[0].pid);
  EXPECT_EQ("busy worker", use[0].name);
  EXPECT_FLOAT_EQ(100.0f, use[0].percent);
  EXPECT_EQ(200, use[1].pid);
  EXPECT_EQ("a (b) c", use[1].name);
  EXPECT_FLOAT_EQ(10.0f, use[1].percent);

  // No time passed, or no folder.
  EXPECT_FALSE(MacProcessCpuUseBetween(second, first, &use));
  EXPECT_FALSE(MacTakeProcessSnapshot(&first, kData + "/no-such-folder"));
}

TEST(ProcParsers, RealProcessTableHoldsThisProcess) {
  MacProcessSnapshot snapshot;
  // Without a folder argument the machine's own table is read. The test process surely exists
  // during the call, so looking for its id works on whatever machine runs this.
  ASSERT_TRUE(MacTakeProcessSnapshot(&snapshot));
  EXPECT_GT(snapshot.cpus, 0);
  bool found = false;
  for (const MacProcessTimes& p : snapshot.processes) found = found || p.pid == getpid();
  EXPECT_TRUE(found);
}

// ---------------------------------------------------------------------------
// Evaluation and alert

MacProcessCpuUse use(int pid, const char* name, float percent) {
  MacProcessCpuUse u;
  u.pid = pid;
  u.name = name;
  u.percent = percent;
  return u;
}

TEST(PerfResult, KeepsTenCharactersWithoutTrailingBlanks) {
  VexoPerfResult r;
  EXPECT_STREQ("Undefined", r.getProcessName());
  EXPECT_EQ(0, r.getProcessId());
  EXPECT_EQ(0.0f, r.getPercentCpuUsed());
  struct Case {
    const char* name;
    // The name is cut to ten characters first and trimmed afterwards; the other order would leave
    // the blank at the end of "Sync Tool ". A line feed becomes a question mark, which keeps the
    // name on one line. An empty name stays empty and doesn't turn into "Undefined".
    const char* kept;
  } cases[] = {
      {"Sync Tool Helper", "Sync Tool"},  // 10 characters "Sync Tool " less the blank
      {"renderfarmd", "renderfarm"},     {"vim", "vim"}, {"ab   ", "ab"},
      {"evil\nline", "evil?line"},       {"", ""},
  };
  for (const Case& c : cases) {
    r.update(12.5f, 77, c.name);
    EXPECT_STREQ(c.kept, r.getProcessName()) << c.name;
    EXPECT_EQ(77, r.getProcessId());
    EXPECT_EQ(12.5f, r.getPercentCpuUsed());
  }
  r.initialize();
  EXPECT_STREQ("Undefined", r.getProcessName());
}

TEST(PerfCheck, ProcessesThatAreNotCounted) {
  struct Case {
    const char* name;
    // "After Effects" also matches inside a longer name, while "top" and "comphost" must match
    // whole: "topper" and "comphost2" count as other processes. "AmbrelStatusIco" has 15
    // characters, the length to which Linux cuts command names. A process without a name is
    // excluded.
    bool excluded;
  } cases[] = {
      {"Adobe After Effects 7.0", true},
      {"After Effects", true},
      {"top", true},
      {"AmbrelStatusIco", true},
      {"WindowServer", true},
      {"", true},
      {"comphost", true},
      {"aerendercore", true},
      {"Xorg", true},
      {"Xwayland", true},
      {"topper", false},
      {"comphost2", false},
      {"AmbrelSta", false},
      {"bash", false},
      {"Quevane", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.excluded, VexoPerfCheck::isExcludedProcess(c.name)) << c.name;
}

TEST(PerfCheck, SampleEvaluation) {
  VexoPerfResult r;
  std::vector<MacProcessCpuUse> excludedOnly = {use(10, "comphost", 90),    use(11, "After Effects", 80),
                                                use(12, "top", 5),          use(13, "AmbrelStatusIcon", 3),
                                                use(14, "WindowServer", 7), use(getpid(), "anything", 50)};
  // The test's own process is left out by its id, whatever its name. With nothing counted, the
  // total is 0 and the result keeps its initial name.
  EXPECT_EQ(0.0f, VexoPerfCheck::evaluateSample(excludedOnly, &r));
  EXPECT_STREQ("Undefined", r.getProcessName());

  std::vector<MacProcessCpuUse> sample = {use(21, "encoder", 30), use(22, "comphost", 99),
                                          use(23, "indexer", 40), use(24, "shell", 0), use(25, "other", 40)};
  // 30 + 40 + 0 + 40 = 110, without the 99 of the excluded process. The total may exceed 100
  // because percentages refer to a single processor.
  EXPECT_FLOAT_EQ(110.0f, VexoPerfCheck::evaluateSample(sample, &r));
  // The first of two equally busy processes stays.
  EXPECT_EQ(23, r.getProcessId());
  EXPECT_STREQ("indexer", r.getProcessName());
  EXPECT_EQ(40.0f, r.getPercentCpuUsed());
}

// Every test of the alert: its own settings file, log and context.
class PerfAlert : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("XDG_CONFIG_HOME");
    // Copied before setenv is called, since that may invalidate the pointer getenv returned.
    savedConfigHome = old ? old : "";
    setenv("XDG_CONFIG_HOME", testhome::makeTempDir("prefs").c_str(), 1);
    logPath = testhome::makeTempDir("log") + "/cpucheck.log";
    setLoggingEnabled(true);
    initializeVexoLogging(logPath.c_str());
    // Created last, when the settings folder and the log of this test are already in place.
    context.reset(new TestHostContext);
  }
  void TearDown() override {
    // Goes first, while the log and the temporary settings folder are still set.
    context.reset();
    cleanupVexoLogging();
    setenv("XDG_CONFIG_HOME", savedConfigHome.c_str(), 1);
  }

  std::string savedConfigHome, logPath;
  std::unique_ptr<TestHostContext> context;
};

TEST_F(PerfAlert, BusiestOtherProcessIsNamed) {
  context->showPerformanceWarning = true;
  std::vector<MacProcessCpuUse> sample = {use(4242, "encoder-service", 40.7f), use(4343, "indexer", 30),
                                          use(10, "comphost", 300)};
  // 40.7 + 30 = 70.7 is above 50; the 300 of the excluded process neither counts nor gets named.
  VexoPerfCheck::checkSample(context.get(), 50, sample);
  ASSERT_EQ(1u, context->rows.size());
  EXPECT_EQ(2, context->rows[0].kind);
  EXPECT_EQ("Performance Alert", context->rows[0].title);
  // The text gives the threshold, not the measured total. The share is cut to a whole number, 40.7
  // to 40, and the name to ten characters.
  EXPECT_EQ(
      "Ambrel Pro has detected that other applications on your computer are using over 50% of the CPU.\n"
      "Process 4242 'encoder-se' alone is using 40 %.\n"
      "Closing other applications will improve Ambrel Performance.",
      context->rows[0].text);
  ASSERT_EQ(1u, context->popups.size());
  EXPECT_EQ(0, context->popups[0].kind);
  EXPECT_EQ("To improve Ambrel Pro performance, other applications should be closed. Click here for details.",
            context->popups[0].text);
  EXPECT_EQ(context->historyURL, context->popups[0].link);
  EXPECT_EQ(22, context->popups[0].showClose);
  // Unlike the alert's text, the log keeps the decimal.
  EXPECT_NE(std::string::npos,
            testhome::readFile(logPath).find("VexoPerfResult::report() 4242 encoder-se 40.7"));
}

TEST_F(PerfAlert, WhenNoAlertOrNoPopup) {
  std::vector<MacProcessCpuUse> busy = {use(31, "encoder", 40), use(32, "indexer", 30)};
  struct Case {
    const char* what;
    bool foreground;
    bool showWarning;
    bool history;
    // The sample adds up to 70, and the total must be above the threshold: 50 raises the alert, 70
    // does not.
    int threshold;
    size_t rows;
    size_t popups;
  } cases[] = {
      {"switch off: row only", true, false, true, 50, 1, 0},
      {"at the threshold: nothing", true, true, true, 70, 0, 0},
      {"background instance: nothing", false, true, true, 50, 0, 0},
      {"no history: pop-up without link", true, true, false, 50, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The context is shared by the cases, so what the previous one reported must go before
    // counting.
    context->rows.clear();
    context->popups.clear();
    context->foreground = c.foreground;
    context->showPerformanceWarning = c.showWarning;
    context->hasHistory = c.history;
    VexoPerfCheck::checkSample(context.get(), c.threshold, busy);
    EXPECT_EQ(c.rows, context->rows.size());
    ASSERT_EQ(c.popups, context->popups.size());
    if (c.popups) {
      EXPECT_EQ("", context->popups[0].link);
    }
  }
  // Only excluded processes busy: total 0, no alert even at threshold 0.
  context->foreground = true;
  context->hasHistory = true;
  context->rows.clear();
  // The total of 0 is not above 0, so the strict comparison holds at the lowest end too.
  VexoPerfCheck::checkSample(context.get(), 0, {use(1, "comphost", 99), use(2, "top", 4)});
  EXPECT_TRUE(context->rows.empty());
}

// The check in a background instance, or without its threshold setting,
// samples nothing.
TEST_F(PerfAlert, CheckNeedsForegroundAndThreshold) {
  context->foreground = false;
  // The threshold is set here, so that only the background state can stop the first check. The
  // second check is in the foreground and lacks only the setting.
  ASSERT_TRUE(context->setConfigValue("ambrel.nonambrel.process.cpu.threshold", "0"));
  VexoPerfCheck::checkNonAmbrelProcessCpuUsage(context.get());
  context->foreground = true;
  context->missingSettings.insert("ambrel.nonambrel.process.cpu.threshold");
  VexoPerfCheck::checkNonAmbrelProcessCpuUsage(context.get());
  // A null context is accepted and ends the check without a sample.
  VexoPerfCheck::checkNonAmbrelProcessCpuUsage(nullptr);
  EXPECT_TRUE(context->rows.empty());
  EXPECT_EQ(std::string::npos, testhome::readFile(logPath).find("popen("));
}

// The check of a started job: the second of sampling runs on a thread of
// its own, and the result is reported only where the check is finished. A
// new start finishes the check before it; a check never finished is waited
// for and dropped.
TEST_F(PerfAlert, StartedCheckSamplesOnItsOwnThreadAndReportsWhereFinished) {
  // A total is never negative, so -1 makes the alert certain whatever the machine is doing.
  ASSERT_TRUE(context->setConfigValue("ambrel.nonambrel.process.cpu.threshold", "-1"));
  // Guards calls and sampler, which the sampling thread writes and the test's thread reads.
  std::mutex lock;
  std::condition_variable signal;
  int calls = 0;
  std::thread::id sampler;
  auto sampled = [&]() {
    std::lock_guard<std::mutex> guard(lock);
    ++calls;
    sampler = std::this_thread::get_id();
    signal.notify_all();
  };
  // Counting calls, not just waiting for the signal, covers a sample that ends before the wait
  // begins. After 120 seconds it returns false, so a lost callback fails the test and doesn't hang
  // it.
  auto waitForCalls = [&](int n) {
    std::unique_lock<std::mutex> guard(lock);
    return signal.wait_for(guard, std::chrono::seconds(120), [&]() { return calls >= n; });
  };
  {
    // Declared in an inner block so that its end waits for the sampling thread while the mutex,
    // the counter and the callback still exist.
    VexoPerfCheckRun run;
    ASSERT_TRUE(run.start(context.get(), sampled));
    EXPECT_TRUE(run.isPending());
    EXPECT_TRUE(context->rows.empty());
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_NE(std::this_thread::get_id(), sampler);
    EXPECT_TRUE(run.isSampled());
    EXPECT_TRUE(context->rows.empty()) << "reported before it was finished";
    run.finish(context.get());
    EXPECT_FALSE(run.isPending());
    ASSERT_EQ(1u, context->rows.size());
    EXPECT_EQ("Performance Alert", context->rows[0].title);
    // Finishing again with nothing pending is allowed and must not report a second time.
    run.finish(context.get());
    EXPECT_EQ(1u, context->rows.size());

    // Two starts in a row: the first check is finished by the second start.
    ASSERT_TRUE(run.start(context.get(), sampled));
    // The check started just before is finished inside this call, which adds the second row; the
    // new one is then pending.
    ASSERT_TRUE(run.start(context.get(), sampled));
    EXPECT_EQ(2u, context->rows.size());
    EXPECT_TRUE(run.isPending());
  }
  // The last check was waited for by the run's end, and dropped.
  EXPECT_EQ(3, calls);
  EXPECT_EQ(2u, context->rows.size());
  const std::string log = testhome::readFile(logPath);
  size_t lines = 0;
  for (size_t at = log.find("checkNonAmbrelProcessCpuUsage() popen("); at != std::string::npos;
       at = log.find("checkNonAmbrelProcessCpuUsage() popen(", at + 1))
    ++lines;
  // One line per sample taken, so the dropped check has its line too, although it added no row.
  EXPECT_EQ(3u, lines);

  // Nothing to sample: no thread, no log line.
  struct Case {
    const char* what;
    bool foreground;
    bool threshold;
  } cases[] = {{"background instance", false, true}, {"no threshold setting", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    context->foreground = c.foreground;
    if (!c.threshold) context->missingSettings.insert("ambrel.nonambrel.process.cpu.threshold");
    VexoPerfCheckRun run;
    EXPECT_FALSE(run.start(context.get(), sampled));
    EXPECT_FALSE(run.isPending());
    // Finishing after a refused start is allowed and reports nothing.
    run.finish(context.get());
    // Both conditions are restored so that the next case is refused for its own reason alone.
    context->foreground = true;
    context->missingSettings.clear();
  }
  EXPECT_EQ(2u, context->rows.size());
  EXPECT_EQ(log.size(), testhome::readFile(logPath).size());
}

}  // namespace
