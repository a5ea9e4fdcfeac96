// The render jobs' shared skeleton with a job that records what the
// handlers ask of it: which handler each instance message reaches, the
// instances' states and live count under each job's instance rules, the end
// of an image-sequence item, the hand-out of the next frame, the progress
// rule and the wait for an idle event.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VexoEvent.h"
#include "VexoLocalEvents.h"
#include "VexoProtocolEvents.h"
#include "Vexo_Mutex.h"
#include "Vexo_RTFMEvents.h"
#include "Vexo_RTFMFrameSet.h"
#include "Vexo_NoWait.h"
#include "Vexo_RenderJobSkeleton.h"
#include "Vexo_Thread.h"

namespace {

using Options = Vexo_RenderJobSkeleton::Options;

struct ErrorCall {
  int instance;
  int code;
  std::string text;
  std::string path;
};

// A job on the skeleton that records the calls of the default handlers.
class ProbeJob : public Vexo_Runnable, public VexoEventListener, public Vexo_RenderJobSkeleton {
 public:
  explicit ProbeJob(const Options& options = Options()) : Vexo_RenderJobSkeleton(this, this, options) {}

  // ---- Vexo_Runnable, VexoEventListener ----
  int run() override {
    runWorkLoop();
    return 0;
  }
  int stop() override {
    stopWorkLoop();
    return 0;
  }
  const char* name() override { return "ProbeJob"; }
  void notify(VexoIPCEvent* message) override {
    dispatchReply(message);
    delete message;
  }

  // ---- TarkuRTFMDefs and the skeleton's own ----
  void gotoNextRQItem() override { ++nextItemCalls; }
  Vexo_RIFXRQProperties* getRQProperties() override { return nullptr; }
  Vexo_RTFMAEGPHelper* getAEGPHelper() override { return nullptr; }
  void bringRQToTheFront() override {}
  void stopJob() override {}
  long getCurrentRQItemIndex() override { return 0; }
  long getStartFrame() override { return 0; }
  long getEndFrame() override { return endFrame; }
  int getPurgeRate() override { return 5; }
  bool sequenceFileRender() override { return sequence; }
  void errorEvent(int instance, int code, const char* text, const char* path) override {
    errors.push_back({instance, code, text, path});
  }
  void reportProgress(bool seq) override { reports.push_back(seq); }
  void sendProgress(int percent) override { notices.push_back(percent); }

  // ---- For the tests ----
  using Vexo_RenderJobSkeleton::kProgressComplete;
  using Vexo_RenderJobSkeleton::kProgressNone;
  using Vexo_RenderJobSkeleton::kProgressRise;
  using Vexo_RenderJobSkeleton::ProgressStep;
  using Vexo_RenderJobSkeleton::setEncoderProjPath;
  // The job's own thread, as a job starts and ends it.
  void startJobThread() { m_jobThread->start(); }
  void endJobThread() {
    stopWorkLoop();
    m_jobThread->waitForCompletion();
  }
  void countInstances(int n) {
    Vexo_MutexLocker lock(m_processStateLock);
    m_processStates.assign(size_t(n), RTFM_PROCESS_AVAILABLE);
    m_numLiveProcesses = n;
  }
  std::vector<VEXO_RTFM_PROCESS_STATE> states() {
    Vexo_MutexLocker lock(m_processStateLock);
    return m_processStates;
  }
  int live() const { return m_numLiveProcesses; }
  int framesDone() const { return m_framesDone; }
  int lastPercent() const { return m_lastPercent; }
  void setFramesDone(int n) { m_framesDone = n; }
  void newFrameSet(long first, long last, int workers) {
    Vexo_MutexLocker lock(m_frameSetLock);
    delete m_frameSet;
    m_frameSet = new Vexo_RTFMFrameSet(first, last, workers);
  }
  int frameStatus(long frame) {
    Vexo_MutexLocker lock(m_frameSetLock);
    return m_frameSet ? m_frameSet->getFrameStatus(frame) : -1;
  }
  // The work events queued so far, taken out of the queue.
  std::vector<std::unique_ptr<VexoEvent>> takeWork() {
    std::vector<std::unique_ptr<VexoEvent>> out;
    while (VexoEvent* e = m_workQueue->nextEvent()) out.emplace_back(e);
    return out;
  }
  ProgressStep step(int percent) { return progressStep(percent); }
  void newItem() { resetItemCounters(); }
  void runIdle() { runIdleEvents(); }
  void postAndWait(Vexo_RTFMEvent* event, Vexo_CondVar* cond) { postIdleAndWait(event, cond); }
  bool idleQueueEmpty() { return m_idleQueue->isEmpty(); }
  bool workQueueEmpty() { return m_workQueue->isEmpty(); }
  void beginStop() { enterStopOnce(); }
  bool stopAfterSends() { return enterStopOnceAfterSends(); }
  bool stopStepsOnce() { return enterStopStepsOnce(); }
  // Whether another thread can take the stop lock now, without waiting.
  bool stopLockFreeElsewhere() {
    bool free = false;
    std::thread([&] {
      if (pthread_mutex_trylock(m_stopLock->gethandle()) == 0) {
        free = true;
        m_stopLock->unlock();
      }
    }).join();
    return free;
  }
  // Item 0 picked and started, as a job's pick and start make it.
  void beginItem() {
    pickItem(0);
    startItem(0, [] {});
  }

  int nextItemCalls = 0;
  bool sequence = false;
  long endFrame = 0;
  std::vector<ErrorCall> errors;
  std::vector<bool> reports;
  std::vector<int> notices;
};

// A job whose handlers only record their own name and the instance number.
class RoutingJob : public ProbeJob {
 public:
  std::vector<std::string> calls;

 protected:
  void note(const char* handler, int i) { calls.push_back(std::string(handler) + ":" + std::to_string(i)); }
  void onReady(int i) override { note("ready", i); }
  void onProcessDeath(int i) override { note("death", i); }
  void onRenderItemDone(int i, VexoProtocolRenderItemDoneEvent*) override { note("itemDone", i); }
  void onError(int i, VexoProtocolErrorEvent*) override { note("error", i); }
  void onViolation(int i, VexoProtocolViolationEvent*) override { note("violation", i); }
  void onFrameRendered(int i, VexoProtocolFrameRenderedEvent*) override { note("rendered", i); }
  void onFrameEncodeAccepted(int i, VexoProtocolFrameEncodeAcceptedEvent*) override { note("accepted", i); }
  void onFrameEncoding(int i, VexoProtocolFrameEncodingEvent*) override { note("encoding", i); }
  void onFrameEncodeTaskDone(int i, VexoProtocolFrameEncodeTaskDoneEvent*) override { note("taskDone", i); }
  void onOtherMessage(VexoIPCEvent* m) override { note("other", m->backgroundInstanceNumber); }
};

VexoIPCEvent* frameRendered(int instance, int frame) {
  return new VexoProtocolFrameRenderedEvent(instance, "seg", frame, 16, 2, 2, 8, 8, 25.0, 0, 0, 0, 1, 25, 1, 1,
                                            instance, 25, 1);
}

TEST(RenderJobSkeleton, EachMessageReachesExactlyItsHandler) {
  const struct {
    std::function<VexoIPCEvent*()> make;
    const char* expected;
  } kCases[] = {
      {[] { return new VexoProtocolReadyEvent(1); }, "ready:1"},
      {[] { return new VexoProcessDeathEvent(2); }, "death:2"},
      {[] { return new VexoProtocolRenderItemDoneEvent(3, 0, "/p"); }, "itemDone:3"},
      {[] { return new VexoProtocolErrorEvent(4, "/p", "bad", 7); }, "error:4"},
      {[] { return new VexoProtocolViolationEvent(5, "/p", "bad", 1); }, "violation:5"},
      {[] { return frameRendered(6, 10); }, "rendered:6"},
      {[] { return new VexoProtocolFrameEncodeAcceptedEvent(0, "seg", 10, 1); }, "accepted:0"},
      {[] { return new VexoProtocolFrameEncodingEvent(7, "seg", 10, 20); }, "encoding:7"},
      {[] { return new VexoProtocolFrameEncodeTaskDoneEvent(0, 2, "/p"); }, "taskDone:0"},
      {[] { return new VexoProtocolAbortedEvent(8); }, "other:8"},
      {[] { return new VexoProtocolFrameRenderTaskDoneEvent(9, 0, "/p"); }, "other:9"},
  };
  for (const auto& c : kCases) {
    RoutingJob job;
    job.notify(c.make());
    ASSERT_EQ(1u, job.calls.size()) << c.expected;
    EXPECT_EQ(c.expected, job.calls[0]);
  }
}

const VEXO_RTFM_PROCESS_STATE A = RTFM_PROCESS_AVAILABLE;
const VEXO_RTFM_PROCESS_STATE L = RTFM_PROCESS_LOST;
const VEXO_RTFM_PROCESS_STATE B = RTFM_PROCESS_BUSY;

TEST(RenderJobSkeleton, InstanceStatesAndLiveCountFollowTheJobsRules) {
  Options quevaneRules;
  quevaneRules.unknownInstanceState = RTFM_PROCESS_AVAILABLE;
  quevaneRules.readyAddsOnlyWhenCounted = true;
  const struct {
    const char* name;
    Options rules;
    int counted;  // instances counted before the message
    std::function<VexoIPCEvent*()> message;
    std::vector<VEXO_RTFM_PROCESS_STATE> states;
    int live;
    int errors;
  } kCases[] = {
      {"death", Options(), 3, [] { return new VexoProcessDeathEvent(1); }, {A, L, A}, 2, 1},
      {"ready of a new instance", Options(), 2, [] { return new VexoProtocolReadyEvent(3); }, {A, B, A, A}, 3, 0},
      {"ready of a busy one", Options(), 2, [] { return new VexoProtocolReadyEvent(1); }, {A, B}, 2, 0},
      {"error frees the instance", Options(), 2, [] { return new VexoProtocolErrorEvent(1, "/p", "e", 3); }, {A, A}, 2,
       1},
      {"ready before counting", Options(), 0, [] { return new VexoProtocolReadyEvent(1); }, {A, A}, 1, 0},
      {"ready before counting, counted first", quevaneRules, 0, [] { return new VexoProtocolReadyEvent(1); }, {}, 0, 0},
      {"ready of a new instance, counted first", quevaneRules, 1, [] { return new VexoProtocolReadyEvent(2); },
       {A, A, A}, 2, 0},
  };
  for (const auto& c : kCases) {
    ProbeJob job(c.rules);
    job.countInstances(c.counted);
    if (c.counted > 1) job.setProcessState(1, B);
    job.notify(c.message());
    EXPECT_EQ(c.states, job.states()) << c.name;
    EXPECT_EQ(c.live, job.live()) << c.name;
    EXPECT_EQ(size_t(c.errors), job.errors.size()) << c.name;
  }

  // A lost instance that reports Ready is back; an instance the job does
  // not know has the job's unknown state.
  ProbeJob job;
  job.countInstances(3);
  job.notify(new VexoProcessDeathEvent(2));
  ASSERT_EQ(1u, job.errors.size());
  EXPECT_EQ(-1, job.errors[0].instance);
  EXPECT_EQ(6, job.errors[0].code);
  EXPECT_EQ("An instance of After Effects has terminated unexpectedly.", job.errors[0].text);
  EXPECT_EQ("NONE", job.errors[0].path);
  job.notify(new VexoProtocolReadyEvent(2));
  EXPECT_EQ(A, job.getProcessState(2));
  EXPECT_EQ(3, job.live());
  EXPECT_EQ(L, job.getProcessState(7));
  EXPECT_EQ(L, job.getProcessState(-1));
  EXPECT_EQ(A, ProbeJob(quevaneRules).getProcessState(7));

  // Error and violation texts reach the job's error handling; a violation
  // names no project.
  job.notify(new VexoProtocolViolationEvent(1, "/ignored", "broken", 11));
  ASSERT_EQ(2u, job.errors.size());
  EXPECT_EQ(1, job.errors[1].instance);
  EXPECT_EQ(11, job.errors[1].code);
  EXPECT_EQ("broken", job.errors[1].text);
  EXPECT_EQ("NONE", job.errors[1].path);
}

// A message that could not be sent to an instance counts as its death: lost,
// one live instance less and the death's error. Its death notice, or a
// second failed send, lowers the live count no further; a job that is
// already stopping only logs it.
TEST(RenderJobSkeleton, AnInstanceThatCannotBeReachedIsLostOnceAndEndsTheJob) {
  ProbeJob job;
  job.countInstances(3);
  job.instanceUnreachable(1);
  EXPECT_EQ((std::vector<VEXO_RTFM_PROCESS_STATE>{A, L, A}), job.states());
  EXPECT_EQ(2, job.live());
  ASSERT_EQ(1u, job.errors.size());
  EXPECT_EQ(-1, job.errors[0].instance);
  EXPECT_EQ(6, job.errors[0].code);
  EXPECT_EQ("An instance of After Effects has terminated unexpectedly.", job.errors[0].text);
  EXPECT_EQ("NONE", job.errors[0].path);
  job.notify(new VexoProcessDeathEvent(1));
  job.instanceUnreachable(1);
  EXPECT_EQ(2, job.live());
  EXPECT_EQ(3u, job.errors.size());
  // The restarted instance's Ready makes it available again.
  job.notify(new VexoProtocolReadyEvent(1));
  EXPECT_EQ(A, job.getProcessState(1));
  EXPECT_EQ(3, job.live());

  ProbeJob stopping;
  stopping.countInstances(2);
  stopping.beginStop();
  stopping.instanceUnreachable(1);
  EXPECT_EQ((std::vector<VEXO_RTFM_PROCESS_STATE>{A, A}), stopping.states());
  EXPECT_EQ(2, stopping.live());
  EXPECT_TRUE(stopping.errors.empty());
}

TEST(RenderJobSkeleton, TheLastSequenceWorkerEndsTheItemOnce) {
  for (int workers : {1, 3}) {
    ProbeJob job;
    job.beginItem();
    job.countInstances(4);
    job.setNumSequenceRenderWorkers(workers);
    for (int i = 1; i <= workers; ++i) job.setProcessState(i, B);
    for (int i = 1; i <= workers; ++i) {
      EXPECT_EQ(0, job.nextItemCalls) << workers;
      const std::string path = "/copy" + std::to_string(i);
      job.notify(new VexoProtocolRenderItemDoneEvent(i, 0, path.c_str()));
      EXPECT_EQ(A, job.getProcessState(i));
    }
    EXPECT_EQ(1, job.nextItemCalls) << workers;
    EXPECT_EQ(std::vector<int>{100}, job.notices);
    EXPECT_EQ("/copy" + std::to_string(workers), std::string(job.getEncoderProjPath()));
    // A late report starts nothing more.
    job.notify(new VexoProtocolRenderItemDoneEvent(1, 0, "/late"));
    EXPECT_EQ(1, job.nextItemCalls) << workers;
  }

  // A movie item ends with its encoder's task done.
  ProbeJob job;
  job.beginItem();
  job.notify(new VexoProtocolFrameEncodeTaskDoneEvent(0, 0, "/movie"));
  EXPECT_EQ(1, job.nextItemCalls);
  EXPECT_EQ(std::vector<int>{100}, job.notices);
  EXPECT_EQ("/movie", std::string(job.getEncoderProjPath()));

  // An item the stop came to first is the stop's: its done message neither
  // ends it nor moves on.
  for (bool sequence : {false, true}) {
    ProbeJob stopped;
    stopped.beginItem();
    stopped.setNumSequenceRenderWorkers(1);
    stopped.beginStop();
    if (sequence)
      stopped.notify(new VexoProtocolRenderItemDoneEvent(1, 0, "/copy"));
    else
      stopped.notify(new VexoProtocolFrameEncodeTaskDoneEvent(0, 0, "/movie"));
    EXPECT_EQ(0, stopped.nextItemCalls) << sequence;
    EXPECT_TRUE(stopped.notices.empty()) << sequence;
    EXPECT_TRUE(stopped.itemAtStop().unfinished()) << sequence;
  }
}

// The stop rule's steps: what a stop finds of the item at each step, and
// what is refused once it is stopped.
TEST(RenderJobSkeleton, TheStopFindsTheItemAtItsStepAndEndsOnlyAnUnfinishedOne) {
  using Stage = Vexo_RenderJobQueues::ItemStage;
  struct Row {
    const char* what;
    int steps;  // 0 nothing, 1 picked, 2 started, 3 ended
    Stage found;
    bool unfinished;
  } rows[] = {
      {"no item yet", 0, Vexo_RenderJobQueues::kNoItem, false},
      {"picked", 1, Vexo_RenderJobQueues::kItemPicked, false},
      {"started", 2, Vexo_RenderJobQueues::kItemStarted, true},
      {"ended", 3, Vexo_RenderJobQueues::kItemEnded, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ProbeJob job;
    int starts = 0, ends = 0;
    if (row.steps >= 1) {
      EXPECT_TRUE(job.pickItem(4));
    }
    if (row.steps >= 2) {
      EXPECT_TRUE(job.startItem(4, [&] { ++starts; }));
    }
    if (row.steps >= 3) {
      EXPECT_TRUE(job.endItem(4, [&] { ++ends; }));
    }
    EXPECT_EQ(row.steps >= 2 ? 1 : 0, starts);
    EXPECT_EQ(row.steps >= 3 ? 1 : 0, ends);
    // A second end does nothing.
    if (row.steps == 3) {
      EXPECT_FALSE(job.endItem(4, [&] { ++ends; }));
    }
    EXPECT_TRUE(job.stopAfterSends());
    EXPECT_FALSE(job.stopAfterSends());
    const Vexo_RenderJobQueues::ItemAtStop at = job.itemAtStop();
    EXPECT_EQ(row.steps >= 1 ? 4 : -1, at.item);
    EXPECT_EQ(row.found, at.stage);
    EXPECT_EQ(row.unfinished, at.unfinished());
    EXPECT_EQ(row.steps >= 2, job.itemWasStarted(4));
    // Once stopped nothing is picked, started or ended any more, and the
    // stop ended the unfinished item.
    EXPECT_FALSE(job.pickItem(5));
    EXPECT_FALSE(job.startItem(4, [&] { ++starts; }));
    EXPECT_FALSE(job.endItem(4, [&] { ++ends; }));
    EXPECT_FALSE(job.itemUnfinished());
    EXPECT_EQ(row.steps >= 2 ? 1 : 0, starts);
  }
  // Only the picked item starts, and only a started one ends.
  ProbeJob job;
  EXPECT_FALSE(job.startItem(1, [] { ADD_FAILURE() << "an item never picked started"; }));
  EXPECT_TRUE(job.pickItem(1));
  EXPECT_FALSE(job.endItem(1));
  EXPECT_FALSE(job.startItem(2, [] { ADD_FAILURE() << "another item started"; }));
  EXPECT_TRUE(job.startItem(1, [] {}));
  EXPECT_TRUE(job.itemUnfinished());
  EXPECT_FALSE(job.endItem(2));
  EXPECT_TRUE(job.endItem(1));
  EXPECT_FALSE(job.itemUnfinished());
}

// A work event that messages the instances, held inside its send until the
// test lets it go.
// The end's mark runs under the stop lock; its work (a record that may wait
// for a store file) runs after it, with the lock free: a stop entered from
// another thread meanwhile completes at once and finds the item ended.
TEST(RenderJobSkeleton, AnItemsEndIsMarkedUnderTheStopLockAndItsWorkRunsOutsideIt) {
  ProbeJob job;
  job.beginItem();
  bool markUnderLock = false, workOutsideLock = false, stopEntered = false;
  Vexo_RenderJobQueues::ItemAtStop seen;
  EXPECT_TRUE(job.endItem(
      0,
      [&] {
        workOutsideLock = job.stopLockFreeElsewhere();
        // Only tried when it cannot wait for ever.
        if (!workOutsideLock) return;
        std::thread([&] { stopEntered = job.stopAfterSends(); }).join();
        seen = job.itemAtStop();
      },
      [&] { markUnderLock = !job.stopLockFreeElsewhere(); }));
  EXPECT_TRUE(markUnderLock);
  EXPECT_TRUE(workOutsideLock) << "the end's work ran under the stop lock";
  EXPECT_TRUE(stopEntered);
  EXPECT_EQ(0, seen.item);
  EXPECT_EQ(Vexo_RenderJobQueues::kItemEnded, seen.stage);
  EXPECT_FALSE(seen.unfinished());
  EXPECT_FALSE(job.stopRecordsItem(seen));
}

// What a stop records for the item it found, for each stage and both
// rules of a picked item; a state change is taken only before the stop; the
// stop's own steps run once, whoever entered the stop.
TEST(RenderJobSkeleton, WhatAStopRecordsIsDecidedInOnePlace) {
  enum { kNone, kPicked, kStarted, kEnded };
  struct Row {
    const char* what;
    int stage;
    bool pickedItemStops;
    bool records;
  } rows[] = {
      {"no item", kNone, true, false},
      {"no item, picked keeps", kNone, false, false},
      {"picked, picked stops (Fast Render)", kPicked, true, true},
      {"picked, picked keeps its record (Quevane)", kPicked, false, false},
      {"started", kStarted, true, true},
      {"started, picked keeps", kStarted, false, true},
      {"ended", kEnded, true, false},
      {"ended, picked keeps", kEnded, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Options o;
    o.pickedItemStops = r.pickedItemStops;
    ProbeJob job(o);
    if (r.stage >= kPicked) {
      EXPECT_TRUE(job.pickItem(3));
    }
    if (r.stage >= kStarted) {
      EXPECT_TRUE(job.startItem(3, [] {}));
    }
    if (r.stage >= kEnded) {
      EXPECT_TRUE(job.endItem(3));
    }
    bool unfinished = false;
    EXPECT_TRUE(job.runUnlessStopped([&](bool u) { unfinished = u; }));
    EXPECT_EQ(r.stage == kStarted, unfinished);
    EXPECT_TRUE(job.stopStepsOnce());
    EXPECT_FALSE(job.stopStepsOnce());
    const Vexo_RenderJobQueues::ItemAtStop at = job.itemAtStop();
    EXPECT_EQ(r.records, job.stopRecordsItem(at));
    EXPECT_EQ(r.stage >= kPicked ? 3 : -1, at.item);
    EXPECT_FALSE(job.runUnlessStopped([](bool) { ADD_FAILURE() << "a step ran after the stop"; }));
  }
  // A stop entered by another path (a user's Stop) still has its steps run
  // once.
  ProbeJob job;
  job.beginStop();
  EXPECT_TRUE(job.stopStepsOnce());
  EXPECT_FALSE(job.stopStepsOnce());
  EXPECT_FALSE(job.stopAfterSends());
}

class HeldSendEvent : public Vexo_RTFMEvent {
 public:
  HeldSendEvent(std::atomic<bool>* inside, std::atomic<bool>* letGo, std::vector<std::string>* order,
                std::mutex* orderLock)
      : Vexo_RTFMEvent(0), m_inside(inside), m_letGo(letGo), m_order(order), m_orderLock(orderLock) {}
  int processEvent() override {
    *m_inside = true;
    while (!*m_letGo) std::this_thread::yield();
    std::lock_guard<std::mutex> lock(*m_orderLock);
    m_order->push_back("sent");
    return 0;
  }
  bool messagesInstances() const override { return true; }

 private:
  std::atomic<bool>* m_inside;
  std::atomic<bool>* m_letGo;
  std::vector<std::string>* m_order;
  std::mutex* m_orderLock;
};

// A stop waits for a send under way (the send lock), and once stopped the
// work loop runs no event, however it was queued before (the skip).
TEST(RenderJobSkeleton, AStopWaitsForTheSendUnderWayAndNoEventRunsAfterIt) {
  ProbeJob job;
  std::atomic<bool> inside(false), letGo(false), stopperReturned(false);
  std::atomic<long> stopperTid(0);
  std::vector<std::string> order;
  std::mutex orderLock;
  job.addWorkEvent(new HeldSendEvent(&inside, &letGo, &order, &orderLock));
  std::thread worker([&] { job.run(); });
  while (!inside) std::this_thread::yield();
  // The event is held inside its send; the stop comes now, on a thread of
  // its own, and must wait: until it has returned or is seen waiting in a
  // lock.
  std::thread stopper([&] {
    stopperTid = long(syscall(SYS_gettid));
    EXPECT_TRUE(job.stopAfterSends());
    std::lock_guard<std::mutex> lock(orderLock);
    order.push_back("stopped");
    stopperReturned = true;
  });
  while (stopperTid == 0) std::this_thread::yield();
  const std::string syscallFile = "/proc/self/task/" + std::to_string(stopperTid.load()) + "/syscall";
  auto waitsInLock = [&] {
    char buffer[32] = {0};
    FILE* f = fopen(syscallFile.c_str(), "r");
    if (!f) return false;
    const size_t n = fread(buffer, 1, sizeof buffer - 1, f);
    fclose(f);
    return n >= 4 && std::string(buffer, 4) == "202 ";
  };
  while (!stopperReturned && !waitsInLock()) std::this_thread::yield();
  EXPECT_FALSE(stopperReturned.load()) << "the stop did not wait for the send under way";
  // An event queued now, and one queued before the stop would be taken:
  // neither runs once the stop is through.
  std::atomic<bool> laterInside(false), laterLetGo(true);
  job.addWorkEvent(new HeldSendEvent(&laterInside, &laterLetGo, &order, &orderLock));
  letGo = true;
  stopper.join();
  job.addWorkEvent(new HeldSendEvent(&laterInside, &laterLetGo, &order, &orderLock));
  // Let the loop take what is queued: it waits at most 500 ms per round,
  // and the flag below ends it once the queue is empty.
  while (!job.workQueueEmpty()) std::this_thread::yield();
  job.stop();
  worker.join();
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ("sent", order[0]);
  // The event queued while the send was held may have run before the stop
  // took the lock; nothing runs after the stop.
  EXPECT_EQ("stopped", order.back());
}

// The project path the instances open is handed out as a copy: the reply
// handler replaces it on the pipe reader thread while the job's own threads
// build messages from it.
TEST(RenderJobSkeleton, TheEncoderProjectPathIsReadWholeWhileAnotherThreadReplacesIt) {
  ProbeJob job;
  const std::string shortPath = "Disk:short.aep";
  const std::string longPath = "Disk:" + std::string(400, 'p') + ".aep";
  job.setEncoderProjPath(shortPath.c_str());
  const std::string held = job.getEncoderProjPath();
  job.setEncoderProjPath(longPath.c_str());
  EXPECT_EQ(shortPath, held);

  std::atomic<bool> done{false};
  std::thread replacer([&] {
    for (int i = 0; i < 20000; ++i) job.setEncoderProjPath((i % 2 ? shortPath : longPath).c_str());
    done = true;
  });
  int reads = 0, torn = 0;
  while (!done || reads < 1000) {
    const std::string path = job.getEncoderProjPath();
    if (path != shortPath && path != longPath) ++torn;
    ++reads;
  }
  replacer.join();
  EXPECT_EQ(0, torn) << reads << " reads";
}

TEST(RenderJobSkeleton, TheNextFrameGoesOutOnlyWhileFramesRemain) {
  // One render worker, frames 0..last; `taken` frames handed out and
  // rendered before the encoder takes one.
  const struct {
    long last;
    int taken;
    bool request;
  } kCases[] = {{2, 1, true}, {2, 2, true}, {2, 3, false}, {0, 1, false}};
  for (const auto& c : kCases) {
    ProbeJob job;
    job.newFrameSet(0, c.last, 1);
    for (int k = 0; k < c.taken; ++k) {
      int worker = 0;
      bool last = false;
      const long frame = job.getNextFrame(&worker, &last);
      ASSERT_EQ(k, frame);
      job.notify(frameRendered(worker, int(frame)));
      EXPECT_EQ(FRAME_STATUS_DONE, job.frameStatus(frame));
    }
    std::vector<std::unique_ptr<VexoEvent>> work = job.takeWork();
    ASSERT_EQ(size_t(c.taken), work.size());
    for (const auto& e : work) EXPECT_NE(nullptr, dynamic_cast<Vexo_RTFMEncodeEvent*>(e.get()));

    job.notify(new VexoProtocolFrameEncodeAcceptedEvent(0, "seg", c.taken - 1, 1));
    work = job.takeWork();
    ASSERT_EQ(c.request ? 1u : 0u, work.size()) << c.last << " " << c.taken;
    if (c.request) {
      EXPECT_NE(nullptr, dynamic_cast<Vexo_RTFMRenderEvent*>(work[0].get()));
    }
    EXPECT_EQ(1, job.framesDone());
    EXPECT_EQ(std::vector<bool>{false}, job.reports);
  }

  // Without a frame set nothing goes out and no frame is handed out.
  ProbeJob job;
  int worker = 0;
  bool last = false;
  EXPECT_EQ(FRAMESET_NO_MORE_FRAMES, job.getNextFrame(&worker, &last));
  job.notify(new VexoProtocolFrameEncodeAcceptedEvent(0, "seg", 0, 1));
  EXPECT_TRUE(job.takeWork().empty());
}

TEST(RenderJobSkeleton, EncodingCountsOnlyForAnImageSequence) {
  for (bool sequence : {false, true}) {
    ProbeJob job;
    job.sequence = sequence;
    job.notify(new VexoProtocolFrameEncodingEvent(1, "seg", 3, 10));
    EXPECT_EQ(sequence ? 1 : 0, job.framesDone());
    EXPECT_EQ(sequence ? std::vector<bool>{true} : std::vector<bool>{}, job.reports);
  }
}

TEST(RenderJobSkeleton, ProgressIsReportedOncePerRiseAndAfterTheItemsReset) {
  using Step = ProbeJob::ProgressStep;
  const Step none = ProbeJob::kProgressNone;
  const Step rise = ProbeJob::kProgressRise;
  const Step complete = ProbeJob::kProgressComplete;
  const struct {
    int percent;
    Step step;
    int last;  // last reported percent afterwards
  } kSteps[] = {{0, none, 0},      {5, rise, 5},       {5, none, 5},  {3, none, 5}, {50, rise, 50},
                {100, complete, 50}, {120, complete, 50}, {99, rise, 99}, {99, none, 99}};
  ProbeJob job;
  for (const auto& s : kSteps) {
    EXPECT_EQ(s.step, job.step(s.percent)) << s.percent;
    EXPECT_EQ(s.last, job.lastPercent()) << s.percent;
  }

  // A new item starts from nothing.
  job.setFramesDone(7);
  job.newItem();
  EXPECT_EQ(0, job.framesDone());
  EXPECT_EQ(0, job.lastPercent());
  EXPECT_EQ(rise, job.step(5));

  // Reader threads that reach the same percent together report it once.
  ProbeJob racing;
  std::vector<std::atomic<int>> rises(100);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int p = 1; p < 100; ++p)
        if (racing.step(p) == rise) ++rises[size_t(p)];
    });
  for (std::thread& t : threads) t.join();
  for (int p = 1; p < 100; ++p) EXPECT_LE(rises[size_t(p)].load(), 1) << p;
  EXPECT_EQ(1, rises[99].load());
  EXPECT_EQ(99, racing.lastPercent());
}

TEST(RenderJobSkeleton, FrameTotalsAndPercents) {
  const struct {
    int first, last;
    long pulldown;
    int fieldOrder;
    bool sequence;
    int total;
  } kTotals[] = {{0, 9, 0, 0, false, 10}, {0, 9, 1, 0, true, 8},  {0, 9, 0, 2, true, 20},
                 {0, 9, 1, 2, false, 10}, {0, 9, 3, 1, true, 8},  {5, 4, 0, 0, false, 1}};
  for (const auto& t : kTotals)
    EXPECT_EQ(t.total, Vexo_RenderJobSkeleton::frameTotal(t.first, t.last, t.pulldown, t.fieldOrder, t.sequence))
        << t.first << ".." << t.last << " " << t.pulldown << " " << t.fieldOrder << " " << t.sequence;
  EXPECT_EQ(30, Vexo_RenderJobSkeleton::percentOf(3, 10));
  EXPECT_EQ(33, Vexo_RenderJobSkeleton::percentOf(1, 3));
  EXPECT_EQ(300, Vexo_RenderJobSkeleton::percentOf(3, 0));
}

// An idle event that writes an answer and sets its condition.
class AnswerEvent : public Vexo_RTFMEvent {
 public:
  AnswerEvent(Vexo_CondVar* cond, std::atomic<int>* answer) : Vexo_RTFMEvent(0), m_cond(cond), m_answer(answer) {}
  int processEvent() override {
    *m_answer = 42;
    m_cond->trigger(false);
    return 0;
  }

 private:
  Vexo_CondVar* m_cond;
  std::atomic<int>* m_answer;
};

TEST(RenderJobSkeleton, PostIdleAndWaitReturnsOnlyAfterTheEventRan) {
  ProbeJob job;
  std::atomic<int> answer(0);
  std::atomic<int> seen(-1);
  std::atomic<bool> returned(false);
  std::thread poster([&] {
    auto* cond = new Vexo_CondVar();
    job.postAndWait(new AnswerEvent(cond, &answer), cond);
    seen = answer.load();
    returned = true;
  });
  // The event is queued, not run: the poster is still waiting for it.
  while (job.idleQueueEmpty()) std::this_thread::yield();
  EXPECT_FALSE(returned.load());
  job.runIdle();
  poster.join();
  EXPECT_EQ(42, seen.load());
  EXPECT_TRUE(job.idleQueueEmpty());
}

}  // namespace

namespace {

// Records who must not wait on the thread that runs it.
class MarkEvent : public Vexo_RTFMEvent {
 public:
  MarkEvent(std::promise<std::string>* who) : Vexo_RTFMEvent(0), m_who(who) {}
  int processEvent() override {
    m_who->set_value(Vexo_NoWaitScope::who() ? Vexo_NoWaitScope::who() : "");
    return 0;
  }

 private:
  std::promise<std::string>* m_who;
};

std::string whoHere() { return Vexo_NoWaitScope::who() ? Vexo_NoWaitScope::who() : ""; }

}  // namespace

// The skeleton marks the threads it owns and the holders of its stop lock
// as never waiting (a store lock wait asked for there is a fault), whatever
// the job: its job thread from its start, and every step run under the stop
// lock; the work an end runs after the stop lock is let go, and the
// caller's thread otherwise, stay unmarked.
TEST(RenderJobSkeleton, ItsThreadAndItsStopLockHoldersNeverWait) {
  const std::string holder = "a render job's stop-lock holder";
  ProbeJob job;
  std::string start, mark, after, step;
  EXPECT_TRUE(job.pickItem(1));
  EXPECT_TRUE(job.startItem(1, [&] { start = whoHere(); }));
  EXPECT_TRUE(job.endItem(1, [&] { after = whoHere(); }, [&] { mark = whoHere(); }));
  EXPECT_TRUE(job.runUnlessStopped([&](bool) { step = whoHere(); }));
  EXPECT_EQ(holder, start);
  EXPECT_EQ(holder, mark);
  EXPECT_EQ(holder, step);
  EXPECT_EQ("", after);
  EXPECT_EQ("", whoHere());

  std::promise<std::string> who;
  job.startJobThread();
  job.addWorkEvent(new MarkEvent(&who));
  EXPECT_EQ("a render job's thread", who.get_future().get());
  job.endJobThread();
}
