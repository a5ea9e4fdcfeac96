/*
 * Checks starting, stopping, forced ending and clean-up of threads, and the log lines that report
 * on them. Worker and Stubborn supply the run() that a Vexo_Thread executes: the first returns
 * once stop() is called, the second ignores it. Since run() proceeds on another thread, tests poll
 * with waitUntil instead of assuming an order. The logging tests set process-wide state, the log
 * and idleThreadId, and close the log before reading its file.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>
#include <string>

#include "PlatformUtilities.h"
#include "TestHome.h"
#include "Vexo_Logging.h"
#include "Vexo_Mutex.h"
#include "Vexo_Thread.h"

namespace {

// Runs until asked to stop; counts how often it was deleted.
class Worker : public Vexo_Runnable {
 public:
  // deletions, if given, must outlive the Worker, whose destructor writes to it. With endAtOnce,
  // run() skips its wait loop and returns without any stop().
  explicit Worker(std::atomic<int>* deletions = nullptr, bool endAtOnce = false)
      : m_deletions(deletions), m_endAtOnce(endAtOnce) {}
  ~Worker() override {
    if (m_deletions) ++*m_deletions;
  }
  int run() override {
    // Set first, so a test that sees it knows run() has been entered.
    started = true;
    while (!m_endAtOnce && !m_stop) m_flag.wait(1000);
    return 0;
  }
  int stop() override {
    // Set before the trigger, so the woken loop finds it true. The other way round, the loop could
    // test the old value and wait again.
    m_stop = true;
    m_flag.trigger(false);
    return 0;
  }
  const char* name() override { return "TestWorker"; }
  std::atomic<bool> started{false};

 private:
  std::atomic<int>* m_deletions;
  bool m_endAtOnce;
  std::atomic<bool> m_stop{false};
  Vexo_CondVar m_flag;
};

// Ignores stop requests: only a forced end gets rid of it.
class Stubborn : public Vexo_Runnable {
 public:
  int run() override {
    while (true) PlatformUtilities::platformSleep(10);
    return 0;
  }
  int stop() override { return 0; }
  const char* name() override { return "Stubborn"; }
};

// Polls cond until it holds, or returns false once ms have passed. cond is tested before the
// clock, so one that comes true during the last sleep still counts.
bool waitUntil(const std::function<bool()>& cond, int ms = 5000) {
  int64_t until = PlatformUtilities::getTickValue() + ms;
  while (!cond()) {
    if (PlatformUtilities::getTickValue() > until) return false;
    PlatformUtilities::platformSleep(5);
  }
  return true;
}

TEST(Thread, StartStopAndRunningMark) {
  Worker w;
  Vexo_Thread t(&w);
  EXPECT_FALSE(t.isRunning());
  t.start();
  EXPECT_TRUE(t.isRunning());
  ASSERT_TRUE(waitUntil([&] { return w.started.load(); }));
  EXPECT_EQ(0, t.stop());
  EXPECT_FALSE(t.isRunning());
  EXPECT_TRUE(t.hasFinished());
}

// The running mark follows start() and stop(), not run(): after run() returns, hasFinished() and
// isRunning() are both true until stop().
TEST(Thread, EndedByItselfStillCountsAsRunningUntilStopped) {
  Worker w(nullptr, true);
  Vexo_Thread t(&w);
  t.start();
  ASSERT_TRUE(waitUntil([&] { return t.hasFinished(); }));
  EXPECT_TRUE(t.isRunning());
  t.stop();
  EXPECT_FALSE(t.isRunning());
}

TEST(Thread, KillEndsAThreadThatIgnoresStop) {
#if defined(__SANITIZE_ADDRESS__)
  // The forced end cancels the thread; AddressSanitizer's runtime cannot
  // follow the cancelled thread's unwinding and reports a false overflow.
  GTEST_SKIP() << "thread cancellation is not supported under AddressSanitizer";
#endif
  Stubborn s;
  Vexo_Thread t(&s);
  t.start();
  EXPECT_EQ(0, t.kill());
  EXPECT_FALSE(t.isRunning());
}

TEST(Thread, SigintStaysWithTheProcess) {
  // Starting threads must not install a handler for SIGINT.
  struct sigaction before, after;
  // A null new action only reads the current handler.
  sigaction(SIGINT, nullptr, &before);
  Worker w;
  Vexo_Thread t(&w);
  t.start();
  ASSERT_TRUE(waitUntil([&] { return w.started.load(); }));
  sigaction(SIGINT, nullptr, &after);
  t.stop();
  EXPECT_EQ(before.sa_handler, after.sa_handler);
}

TEST(Thread, DeletingTheObjectLeavesTheThreadRunning) {
  auto* w = new Worker;
  auto* t = new Vexo_Thread(w);
  t->start();
  ASSERT_TRUE(waitUntil([&] { return w->started.load(); }));
  // Taken once the worker has started, so it includes that thread: deleting t must not change the
  // count, and the worker's end must lower it by one.
  int before = vexoRunningThreadCount();
  delete t;
  EXPECT_EQ(before, vexoRunningThreadCount());
  w->stop();
  ASSERT_TRUE(waitUntil([&] { return vexoRunningThreadCount() == before - 1; }));
  // Only now is run() done with the object; deleting it earlier would pull it from under the live
  // thread.
  delete w;
}

TEST(ThreadCleaner, ReapsStoppedThreadsAndDeletesRunnables) {
  std::atomic<int> deletions{0};
  VexoThreadCleaner cleaner(true, true);
  Vexo_Thread cleanerThread(&cleaner);
  cleanerThread.start();

  auto* w = new Worker(&deletions);
  auto* t = new Vexo_Thread(w);
  t->start();
  t->stop();  // no longer counts as running: the loop reaps it
  // The cleaner takes over both objects, so the test deletes neither.
  cleaner.addThreadToBeCleaned(t, w, true, false);
  ASSERT_TRUE(waitUntil([&] { return deletions == 1; }));
  EXPECT_EQ(0, cleaner.pendingCount());

  // One whose run() ended by itself still counts as running: the loop
  // leaves it, the clean-up on stop joins and deletes it.
  auto* w2 = new Worker(&deletions, true);
  auto* t2 = new Vexo_Thread(w2);
  t2->start();
  cleaner.addThreadToBeCleaned(t2, w2, true, false);
  // Gives the loop time to pass over the entry, which must still be pending afterwards.
  PlatformUtilities::platformSleep(700);
  EXPECT_EQ(1, cleaner.pendingCount());
  cleanerThread.stop();
  EXPECT_EQ(2, deletions.load());
  EXPECT_EQ(0, cleaner.pendingCount());
}

TEST(ThreadCleaner, StopBeforeTheLoopStartsStillEndsIt) {
  // Repeated because whether stop() comes before the loop depends on thread timing.
  for (int i = 0; i < 20; ++i) {
    VexoThreadCleaner cleaner(true, true);
    Vexo_Thread t(&cleaner);
    t.start();
    EXPECT_EQ(0, t.stop());  // must not hang, however early it comes
  }
}

TEST(ThreadCleaner, WithoutCleanupFlagsLeavesListedThreadsAlone) {
  std::atomic<int> deletions{0};
  auto* w = new Worker(&deletions);
  auto* t = new Vexo_Thread(w);
  t->start();
  {
    // The inner block destroys the cleaner before the check, so its destructor is tested too.
    VexoThreadCleaner cleaner(false, false);
    cleaner.addThreadToBeCleaned(t, w, true, false);
  }
  EXPECT_EQ(0, deletions.load());
  t->stop();
  delete t;
  delete w;
  EXPECT_EQ(1, deletions.load());
}

TEST(ThreadTrack, LogsOnlyOffTheHostThread) {
  std::string dir = testhome::makeTempDir("track");
  std::string log = dir + "/track.log";
  initializeVexoLogging(log.c_str());
  idleThreadId = -1;
  threadTrack("[before][1]");  // no host thread known yet: always logged
  idleThreadId = getCurrentThread();
  threadTrack("[main][2]");
  std::thread other([] { threadTrack("[side][3]"); });
  other.join();
  // Put back so that later tests don't inherit this thread as the host's.
  idleThreadId = -1;
  cleanupVexoLogging();
  std::string text = testhome::readFile(log);
  EXPECT_NE(std::string::npos, text.find("ERROR\tAEGP SIDE THREAD:[[before][1]]"));
  EXPECT_EQ(std::string::npos, text.find("[main][2]"));
  EXPECT_NE(std::string::npos, text.find("ERROR\tAEGP SIDE THREAD:[[side][3]]"));
}

TEST(DisplayRunningThreads, ListsLiveThreadsBetweenBrackets) {
  std::string dir = testhome::makeTempDir("threads");
  std::string log = dir + "/threads.log";
  initializeVexoLogging(log.c_str());
  setLoggingEnabled(true);
  Worker w;
  Vexo_Thread t(&w);
  t.start();
  ASSERT_TRUE(waitUntil([&] { return w.started.load(); }));
  displayRunningThreads();
  // Stopped only after the listing, which needs a live thread to show.
  t.stop();
  cleanupVexoLogging();
  std::string text = testhome::readFile(log);
  size_t open = text.find("Start Running Threads List:");
  size_t entry = text.find("WARNING\tThread still running: Handle=[");
  size_t close = text.find("End Running Threads List");
  ASSERT_NE(std::string::npos, open);
  ASSERT_NE(std::string::npos, entry);
  ASSERT_NE(std::string::npos, close);
  EXPECT_LT(open, entry);
  EXPECT_LT(entry, close);
}

}  // namespace
