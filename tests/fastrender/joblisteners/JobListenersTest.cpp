// The render jobs' shared teardown steps with real threads: whatever waits
// for the idle queue (a listener removal, the job thread, the kick-off
// thread, a reply in progress) can only finish while the calling thread
// keeps running the idle queue, as on the host's main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "Vexo_RTFMJobListeners.h"
#include "Vexo_Thread.h"

namespace {

// A stand-in idle queue: another thread posts a request and waits until the
// owner ran it.
struct IdleQueue {
  std::atomic<int> posted{0};
  std::atomic<int> ran{0};
  std::atomic<int> runs{0};  // calls of run(), requests or not

  void run() {
    ++runs;
    ran = posted.load();
  }
  // Posts one request and waits until the owner has run it.
  void postAndWait() {
    const int mine = ++posted;
    while (ran.load() < mine) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// A thread body that needs one idle request run before it can end.
class WaitsForIdle : public Vexo_Runnable {
 public:
  explicit WaitsForIdle(IdleQueue& idle) : m_idle(idle) {}
  int run() override {
    m_idle.postAndWait();
    m_done = true;
    return 0;
  }
  int stop() override { return 0; }
  const char* name() override { return "WaitsForIdle"; }
  bool done() const { return m_done.load(); }

 private:
  IdleQueue& m_idle;
  std::atomic<bool> m_done{false};
};

TEST(JobListeners, RemovalThatWaitsForTheIdleQueueEndsWhileTheCallerRunsIt) {
  IdleQueue idle;
  std::atomic<bool> removed(false);
  std::atomic<int> removals(0);
  const auto remove = [&] {
    removed = true;
    idle.postAndWait();  // a reply being handled waits for an idle event
    ++removals;
  };
  Vexo_RTFMJobListeners::removeWhileRunningIdle(removed, remove, [&] { idle.run(); });
  EXPECT_EQ(1, removals.load());
  EXPECT_GE(idle.ran.load(), 1);

  // Already removed: nothing runs, not even the idle queue.
  const int runsBefore = idle.runs.load();
  Vexo_RTFMJobListeners::removeWhileRunningIdle(removed, remove, [&] { idle.run(); });
  EXPECT_EQ(1, removals.load());
  EXPECT_EQ(runsBefore, idle.runs.load());
}

TEST(JobListeners, RemoveOnceMarksTheListenersRemovedOnlyOnce) {
  std::atomic<bool> removed(false);
  Vexo_RTFMJobListeners::removeOnce(removed, nullptr, nullptr);  // no manager: nothing to leave
  EXPECT_TRUE(removed.load());
  Vexo_RTFMJobListeners::removeOnce(removed, nullptr, nullptr);
  EXPECT_TRUE(removed.load());
}

// Each case: which of the threads that wait for the idle queue are there.
TEST(JobListeners, QuiesceRunsTheIdleQueueUntilEveryWaitingThreadIsDoneThenJoinsThem) {
  struct Case {
    const char* what;
    bool jobThread;
    bool kickoff;
    bool activeCall;
  } cases[] = {
      {"nothing started", false, false, false},
      {"job thread", true, false, false},
      {"kick-off thread", false, true, false},
      {"a reply in progress", false, false, true},
      {"all of them", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IdleQueue idle;
    WaitsForIdle jobBody(idle), kickoffBody(idle);
    Vexo_Thread jobThread(&jobBody), kickoffThread(&kickoffBody);
    bool jobThreadStarted = false;
    if (c.jobThread) {
      jobThread.start();
      jobThreadStarted = true;
    }
    if (c.kickoff) kickoffThread.start();
    std::atomic<int> activeCalls(0);
    std::unique_ptr<std::thread> reply;
    if (c.activeCall) {
      ++activeCalls;
      reply.reset(new std::thread([&] {
        idle.postAndWait();
        --activeCalls;
      }));
    }

    Vexo_RTFMJobListeners::quiesce(&jobThread, jobThreadStarted, c.kickoff ? &kickoffThread : nullptr, activeCalls,
                                   [&] { idle.run(); });

    EXPECT_FALSE(jobThreadStarted);
    EXPECT_EQ(c.jobThread, jobBody.done());
    EXPECT_EQ(c.kickoff, kickoffBody.done());
    EXPECT_EQ(0, activeCalls.load());
    EXPECT_EQ(idle.posted.load(), idle.ran.load());
    if (reply) reply->join();
  }
}

}  // namespace
