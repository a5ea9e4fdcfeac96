// Stopping children while starts are under way or waiting for their turn:
// a stop asks every child before it waits for anything, waits only for a
// start of its own child (never for another child's), and a start not yet
// begun when its stop was asked starts nothing. Real children throughout.
#include <errno.h>
#include <sys/wait.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProcessTestSupport.h"
#include "VexoBackgroundProcessManager.h"
#include "VexoLocalEvents.h"
#include "VexoProcess.h"
#include "VexoRQProcess.h"

namespace {

// Records the children's starting notices, and can hold the next start in
// its notice: that start has forked its child and keeps the start turn
// (and its own start) until released.
class StartHold : public VexoEventListener {
 public:
  void holdNext() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_holdNext = true;
  }
  void notify(VexoIPCEvent* e) override {
    const int instance = e->backgroundInstanceNumber;
    delete e;
    std::unique_lock<std::mutex> guard(m_lock);
    m_started.push_back(instance);
    if (m_holdNext && !m_released) {
      m_holdNext = false;
      m_holding = true;
      m_changed.notify_all();
      m_changed.wait(guard, [&] { return m_released; });
      m_holding = false;
    }
    m_changed.notify_all();
  }
  // Waits (bounded) until a start is held in its notice.
  bool waitHolding() {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_holding; });
  }
  bool holding() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_holding;
  }
  void release() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_released = true;
    m_changed.notify_all();
  }
  std::vector<int> started() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_started;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_started.clear();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<int> m_started;
  bool m_holdNext = false;
  bool m_holding = false;
  bool m_released = false;
};

// Releases a held start when the case ends, however it ends, so that the
// children's teardown never waits for it. Declared after the processes.
struct ReleaseAtEnd {
  StartHold* hold;
  ~ReleaseAtEnd() { hold->release(); }
};

// Runs a stop on a thread of its own, so that a stop that waited for the
// wrong start is seen as such instead of holding the case.
class StopOnAThread {
 public:
  explicit StopOnAThread(std::function<void()> stop)
      : m_thread([this, stop] {
          stop();
          std::lock_guard<std::mutex> guard(m_lock);
          m_done = true;
          m_changed.notify_all();
        }) {}
  ~StopOnAThread() { m_thread.join(); }
  // Waits (bounded, generously) until the stop has returned.
  bool returned() {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_done; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_done = false;
  std::thread m_thread;
};

bool noChildLeft() {
  errno = 0;
  return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// Another child's start holds the start turn (forked, held in its starting
// notice, where its five-second pause would be): stopping children whose
// starts wait behind it returns while it still holds the turn, and starts
// none of them.
TEST(StoppingWhileStarting, AStopNeverWaitsForAnotherChildsStart) {
  testLogPath();
  enum Kind { kOneChild, kManager, kQueueWindow };
  const struct Case {
    const char* what;
    Kind kind;
  } cases[] = {
      {"one child stopped", kOneChild},
      {"three instances stopped by their manager", kManager},
      {"the queue window stopped", kQueueWindow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartHold holderStarts;
    Recorder starts, deaths;
    VexoProcess holder;
    holder.defineBackGroundProcess(AMBREL_TEST_CHILD, "--role=ae", 9, true);
    holder.addProcessStartingListener(&holderStarts);

    VexoBackgroundProcessManager instances;
    VexoRQProcess quevane;
    VexoProcess single;
    switch (c.kind) {
      case kOneChild:
        single.defineBackGroundProcess(AMBREL_TEST_CHILD, "--role=ae", 1, true);
        single.addProcessStartingListener(&starts);
        single.addProcessDeathListener(&deaths);
        break;
      case kManager:
        instances.defineBackGroundProcesses(AMBREL_TEST_CHILD, "--role=ae", 3, true);
        instances.addProcessStartingListener(&starts);
        instances.addProcessDeathListener(&deaths);
        break;
      case kQueueWindow:
        quevane.defineBackGroundProcess(AMBREL_TEST_CHILD, "--role=rq", 0, true);
        quevane.addProcessStartingListener(&starts);
        quevane.addProcessDeathListener(&deaths);
        break;
    }
    ReleaseAtEnd releaseAtEnd{&holderStarts};

    holderStarts.holdNext();
    holder.runBackGroundProcess();
    ASSERT_TRUE(holderStarts.waitHolding());
    // Their starts now wait for the turn the holder keeps.
    switch (c.kind) {
      case kOneChild: single.runBackGroundProcess(); break;
      case kManager: instances.runBackGroundProcesses(); break;
      case kQueueWindow: quevane.runBackGroundProcess(); break;
    }
    {
      StopOnAThread stop([&] {
        switch (c.kind) {
          case kOneChild: single.stopBackGroundProcess(true); break;
          case kManager: instances.stopBackGroundProcesses(); break;
          case kQueueWindow: quevane.stopBackGroundProcess(true); break;
        }
      });
      const bool returned = stop.returned();
      EXPECT_TRUE(holderStarts.holding()) << "the other child's start was let go before the case was done";
      EXPECT_TRUE(returned) << "the stop waited for the other child's start";
      holderStarts.release();
    }
    EXPECT_EQ(0u, starts.all().size()) << "a start that waited behind the stop started a child";
    EXPECT_EQ(0u, deaths.all().size()) << "nothing was started, so nothing ended";
    EXPECT_FALSE(single.isRunning());
    EXPECT_FALSE(quevane.isRunning());
    for (int i = 0; i < instances.getNumProcesses(); ++i) EXPECT_FALSE(instances.getProcess(i)->isRunning()) << i;

    // The holder's own start goes on as usual once let go.
    ASSERT_TRUE(waitUntil([&] { return holder.isRunning(); }, 60000));
    holder.stopBackGroundProcess(false);
    EXPECT_TRUE(noChildLeft()) << "a child of ours is still there";
  }
}

// The manager's stop while one of its own children's start holds the turn
// and the others, and the queue window (asked first, as the plug-in's
// Disable does), wait behind it: every child is asked before the stop waits
// for that start; then only that child has been started, it is ended with
// its two death notices (the reader's and the stop's), and the starts that
// waited start nothing.
TEST(StoppingWhileStarting, TheManagerAsksEveryChildBeforeItWaits) {
  const std::string log = testLogPath();
  const std::string asked = "Every one of the 4 background processes has been asked to stop";
  StartHold instanceStarts;
  Recorder quevaneStarts, deaths;
  VexoBackgroundProcessManager instances;
  instances.defineBackGroundProcesses(AMBREL_TEST_CHILD, "--role=ae", 4, true);
  instances.addProcessStartingListener(&instanceStarts);
  instances.addProcessDeathListener(&deaths);
  VexoRQProcess quevane;
  quevane.defineBackGroundProcess(AMBREL_TEST_CHILD, "--role=rq", 0, true);
  quevane.addProcessStartingListener(&quevaneStarts);
  ReleaseAtEnd releaseAtEnd{&instanceStarts};

  instanceStarts.holdNext();
  instances.runBackGroundProcesses();
  // The queue window's start is begun only once an instance's start holds
  // the turn: begun together, either could take the turn first.
  ASSERT_TRUE(instanceStarts.waitHolding());
  quevane.runBackGroundProcess();
  const size_t askedBefore = occurrences(testhome::readFile(log), asked);
  {
    StopOnAThread stop([&] {
      quevane.requestStop();
      instances.stopBackGroundProcesses();
      quevane.stopBackGroundProcess(true);
    });
    // Every child has been asked while the held start still holds the turn.
    EXPECT_TRUE(waitUntil([&] { return occurrences(testhome::readFile(log), asked) > askedBefore; }, 60000));
    instanceStarts.release();
    EXPECT_TRUE(stop.returned());
  }
  const std::vector<int> started = instanceStarts.started();
  ASSERT_EQ(1u, started.size()) << "a start that waited behind the stop started a child";
  EXPECT_EQ(0u, quevaneStarts.all().size());
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(instances.getProcess(i)->isRunning()) << i;
    EXPECT_EQ(i == started[0] ? 2u : 0u, deaths.countType(kVexoProcessDeathEvent, i)) << i;
  }
  EXPECT_FALSE(quevane.isRunning());
  EXPECT_TRUE(noChildLeft()) << "a child of ours is still there";
}

// Ten rounds of starting the instances and the queue window and stopping
// them at once, as Enable then Disable does, the first round being the
// first start: in each round at most one child is started (the one whose
// start had begun before the stop was asked), each child started is ended
// with its two death notices, and none is left.
TEST(StoppingWhileStarting, TenRoundsOfStartAndStopAtOnceLeaveNoChild) {
  testLogPath();
  // Enough that the starts waiting behind the first are many.
  const int kInstances = 8;
  StartHold starts;
  Recorder deaths, ready;
  VexoBackgroundProcessManager instances;
  instances.defineBackGroundProcesses(AMBREL_TEST_CHILD, "--role=ae", kInstances, true);
  instances.addProcessStartingListener(&starts);
  instances.addProcessDeathListener(&deaths);
  VexoRQProcess quevane;
  quevane.defineBackGroundProcess(AMBREL_TEST_CHILD, "--role=rq", 0, true);
  quevane.addProcessStartingListener(&starts);
  quevane.addProcessDeathListener(&deaths);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    starts.clear();
    const size_t deathsBefore = deaths.all().size();
    instances.runBackGroundProcesses();
    quevane.runBackGroundProcess();
    quevane.requestStop();
    instances.stopBackGroundProcesses();
    quevane.stopBackGroundProcess(true);
    EXPECT_LE(starts.started().size(), 1u) << "a start not begun when the stop was asked started a child";
    EXPECT_EQ(2 * starts.started().size(), deaths.all().size() - deathsBefore);
    for (int i = 0; i < kInstances; ++i) EXPECT_FALSE(instances.getProcess(i)->isRunning()) << i;
    EXPECT_FALSE(quevane.isRunning());
    ASSERT_TRUE(noChildLeft()) << "a child of ours is still there";
  }
  // Started again afterwards, an instance and the queue window come up as
  // usual.
  VexoProcess* last = instances.getProcess(kInstances - 1);
  static_cast<VexoBackgroundProcess*>(last)->addProcessReadyListener(&ready);
  quevane.addListener(&ready);
  last->runBackGroundProcess();
  quevane.runBackGroundProcess();
  EXPECT_TRUE(ready.waitFor(2, [](const Seen& s) { return s.type == kVexoProtocolReadyEvent; }, 120000));
  quevane.requestStop();
  instances.stopBackGroundProcesses();
  quevane.stopBackGroundProcess(true);
  EXPECT_TRUE(noChildLeft()) << "a child of ours is still there";
}
