#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestHome.h"
#include "VexoJob.h"
#include "Vexo_Logging.h"

namespace {

struct Trace {
  std::vector<std::string> calls;
};

// Answers a scripted list of step results.
class ScriptedJob : public VexoJob {
 public:
  ScriptedJob(Trace* trace, int processResult, std::vector<int> steps)
      : m_trace(trace), m_processResult(processResult), m_steps(std::move(steps)) {}
  ~ScriptedJob() override { m_trace->calls.push_back("delete"); }
  int process() override {
    m_trace->calls.push_back("process");
    return m_processResult;
  }
  int processNextIdleActivity() override {
    int rc = m_next < m_steps.size() ? m_steps[m_next++] : IDLE_DONE;
    m_trace->calls.push_back("step" + std::to_string(rc));
    return rc;
  }
  int cleanup() override {
    m_trace->calls.push_back("cleanup");
    return 0;
  }
  int abortJob() override { return 0; }

 private:
  Trace* m_trace;
  int m_processResult;
  std::vector<int> m_steps;
  size_t m_next = 0;
};

// Overrides nothing it need not.
class MinimalJob : public VexoJob {
 public:
  explicit MinimalJob(Trace* t) : m_trace(t) {}
  int process() override { return 0; }
  int cleanup() override {
    m_trace->calls.push_back("cleanup");
    return VexoJob::cleanup();
  }
  int abortJob() override { return 0; }
  Trace* m_trace;
};

// Runs slices until the job ends, like the idle loop.
void driveToEnd(VexoJobRunner& runner, std::vector<int>* results) {
  for (int i = 0; i < 100 && runner.current(); ++i) {
    int rc = runner.runSlice(100);
    results->push_back(rc);
    if (VexoJobRunner::isEnding(rc)) runner.endJob();
  }
}

TEST(Job, BaseDefaults) {
  Trace t;
  MinimalJob job(&t);
  EXPECT_EQ(VexoJob::IDLE_ABORTED, job.processNextIdleActivity());
  EXPECT_EQ(1, job.VexoJob::process());
  EXPECT_EQ(1, job.VexoJob::cleanup());
}

TEST(Job, DrivenThroughIdleSlices) {
  struct Case {
    int processResult;
    std::vector<int> steps;
    std::vector<int> sliceResults;
    std::vector<std::string> calls;
  } cases[] = {
      // continue runs within one slice; yield ends the slice; done ends the job
      {0, {1, 1, 2, 1, 0}, {2, 0}, {"process", "step1", "step1", "step2", "step1", "step0", "cleanup", "delete"}},
      {0, {4, 3}, {4, 3}, {"process", "step4", "step3", "cleanup", "delete"}},
      // an unknown answer ends the job like an abort
      {0, {5}, {5}, {"process", "step5", "cleanup", "delete"}},
      // a job that does not start is deleted without cleanup
      {7, {}, {}, {"process", "delete"}},
  };
  for (const Case& c : cases) {
    Trace trace;
    VexoJobRunner runner;
    runner.start(new ScriptedJob(&trace, c.processResult, c.steps));
    std::vector<int> results;
    driveToEnd(runner, &results);
    EXPECT_EQ(c.sliceResults, results);
    EXPECT_EQ(c.calls, trace.calls);
    EXPECT_EQ(nullptr, runner.current());
  }
}

TEST(Job, JobWithoutStepsEndsAsAbortedAndIsCleanedUp) {
  Trace trace;
  VexoJobRunner runner;
  ASSERT_EQ(0, runner.start(new MinimalJob(&trace)));
  std::vector<int> results;
  driveToEnd(runner, &results);
  EXPECT_EQ(std::vector<int>{VexoJob::IDLE_ABORTED}, results);
  EXPECT_EQ(std::vector<std::string>{"cleanup"}, trace.calls);
}

TEST(Job, SliceEndsAfterItsTime) {
  Trace trace;
  VexoJobRunner runner;
  runner.start(new ScriptedJob(&trace, 0, std::vector<int>(100000, 1)));
  EXPECT_EQ(VexoJob::IDLE_CONTINUE, runner.runSlice(20));
  EXPECT_NE(nullptr, runner.current());
  runner.endJob();
  EXPECT_EQ("delete", trace.calls.back());
}

TEST(Job, OneJobAtATime) {
  Trace a, b;
  VexoJobRunner runner;
  EXPECT_EQ(0, runner.start(new ScriptedJob(&a, 0, {2})));
  EXPECT_EQ(-1, runner.start(new ScriptedJob(&b, 0, {2})));
  EXPECT_EQ(std::vector<std::string>{"delete"}, b.calls);
}

TEST(Job, UnknownResultIsLogged) {
  std::string log = testhome::makeTempDir("job") + "/job.log";
  initializeVexoLogging(log.c_str());
  Trace trace;
  VexoJobRunner runner;
  runner.start(new ScriptedJob(&trace, 0, {5}));
  runner.runSlice(100);
  runner.endJob();
  cleanupVexoLogging();
  EXPECT_NE(std::string::npos, testhome::readFile(log).find("ERROR\tUnknown IdleActivity state. rc=5\n"));
}

}  // namespace
