/*
 * Runs the common part of a render job that is spread over background instances. Replies enter
 * through dispatchReply, whose handlers update instance states, frame counts and progress, and
 * queue follow-up work. runWorkLoop drains the work queue, while idle events run wherever
 * runIdleEvents is called, including the teardown. A render-queue item moves from picked to
 * started to ended under the stop lock, so either the normal finish or a stop ends it, not both.
 * Threads must be quiesced before the queues and locks they use are deleted.
 */
#include "Vexo_RenderJobSkeleton.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "PlatformUtilities.h"
#include "TarkuLowLevelPlatformInfo.h"
#include "VexoBackgroundProcessManager.h"
#include "VexoEvent.h"
#include "VexoPlugin.h"
#include "VexoProtocolEvents.h"
#include "VexoTemporaryFiles.h"
#include "Vexo_Logging.h"
#include "Vexo_Mutex.h"
#include "Vexo_RTFMEvents.h"
#include "Vexo_RTFMFrameSet.h"
#include "Vexo_RTFMJobListeners.h"
#include "Vexo_Thread.h"

// ---------------------------------------------------------------------------
// Queues and threads

Vexo_RenderJobQueues::Vexo_RenderJobQueues(Vexo_Runnable* body, VexoEventListener* listener)
    : m_listener(listener),
      m_jobThreadBody(new Vexo_NoWaitRunnable(body, "a render job's thread")),
      m_jobThread(new Vexo_Thread(m_jobThreadBody)),
      m_jobThreadStarted(false),
      m_workSignal(new Vexo_CondVar()),
      m_workQueue(new VexoPriorityQueue(true)),
      m_idleQueue(new VexoPriorityQueue(false)),
      m_kickoff(nullptr),
      m_kickoffThread(nullptr),
      m_cleanupLock(new Vexo_Mutex()),
      m_stopLock(new Vexo_Mutex()),
      m_sendLock(new Vexo_Mutex()),
      m_threadStop(false),
      m_idleDone(false),
      m_firstIdle(true),
      m_cleanedUp(false),
      m_stopped(false),
      m_stopStepsRan(false),
      m_ruleItem(-1),
      m_ruleStage(kNoItem),
      m_listenersRemoved(false),
      m_activeCalls(0),
      m_mainThread(std::this_thread::get_id()),
      m_logIdleEvents(true) {}

// The job's destructor has taken the listeners off and quiesced the
// threads; what is left is memory.
Vexo_RenderJobQueues::~Vexo_RenderJobQueues() {
  // The thread goes before the body it was built on, and both go before the signal and the queues
  // that the work loop uses.
  delete m_jobThread;
  delete m_jobThreadBody;
  delete m_workSignal;
  delete m_workQueue;  // deletes the events still queued, unrun
  delete m_idleQueue;
  delete m_kickoffThread;
  delete m_kickoff;
  delete m_cleanupLock;
  delete m_stopLock;
  delete m_sendLock;
}

// Null when there is no plug-in. The callers that count or message instances take that as having
// none.
VexoBackgroundProcessManager* Vexo_RenderJobQueues::manager() {
  return plugin ? plugin->getProcessManager() : nullptr;
}

// The event is queued before the hook is triggered, so the hook finds it. Without a plug-in it
// stays queued until something calls runIdleEvents.
void Vexo_RenderJobQueues::addIdleEvent(Vexo_RTFMEvent* event) {
  m_idleQueue->enqueue(event);
  if (plugin) plugin->triggerIdleHook();
}

// A null event is allowed: nothing is queued, but the work loop is still woken to look at its
// state again.
void Vexo_RenderJobQueues::addWorkEvent(Vexo_RTFMEvent* event) {
  if (event) m_workQueue->enqueue(event);
  m_workSignal->trigger(false);
}

// Takes over cond, which the event must signal, and deletes it after the wait. The caller runs no
// idle events while it waits, so the thread that is to run them must not call this.
void Vexo_RenderJobQueues::postIdleAndWait(Vexo_RTFMEvent* event, Vexo_CondVar* cond) {
  addIdleEvent(event);
  // Every queued idle event runs, at the latest during the teardown, so
  // this wait ends.
  while (!cond->isSignalled()) cond->wait(-1);
  delete cond;
}

// The queue is asked afresh after each event, so events queued by an event that runs here are
// handled in the same call.
void Vexo_RenderJobQueues::runIdleEvents(bool logEach) {
  while (VexoEvent* e = m_idleQueue->nextEvent()) {
    if (logEach) vexo_log("Processing an event in the idle hook.");
    Vexo_RTFMEvent* event = static_cast<Vexo_RTFMEvent*>(e);
    event->processEvent();
    delete event;
  }
}

void Vexo_RenderJobQueues::logWaitingForWork() { vexo_log("RTFMJOb waiting for workQueue to get work added to it"); }

// Each round waits out a pause, then drains the queue. Both loops test m_threadStop, so a stop of
// the loop takes effect after the event in hand and leaves the rest for the destructor to delete
// unrun.
void Vexo_RenderJobQueues::runWorkLoop() {
  while (!m_threadStop) {
    if (!waitWhilePaused()) break;
    // Cleared before the queue is looked at: a trigger that comes after the
    // look wakes the wait at once instead of being lost.
    m_workSignal->reset();
    // The wait has a limit, so the pause and the thread stop are looked at again even if no
    // trigger comes.
    if (m_workQueue->isEmpty()) {
      logWaitingForWork();
      m_workSignal->wait(500);
    }
    while (!m_threadStop) {
      VexoEvent* e = m_workQueue->nextEvent();
      if (!e) break;
      Vexo_RTFMEvent* event = static_cast<Vexo_RTFMEvent*>(e);
      if (event->messagesInstances()) {
        // A stop that comes meanwhile waits until the messages are sent.
        Vexo_MutexLocker sending(m_sendLock);
        // Asked with m_sendLock held, because enterStopOnceAfterSends takes the same lock: such a
        // stop comes either before this check, and nothing is sent, or after the last message.
        // Checked outside the lock, a stop could slip in between.
        if (!skipWorkEvent()) {
          vexo_logDev("Getting next RTFM Event.");
          event->processEvent();
        }
      } else if (!skipWorkEvent() || event->runsOnceStopped()) {
        vexo_logDev("Getting next RTFM Event.");
        event->processEvent();
      }
      // A skipped event is deleted too, since it has already left the queue.
      delete event;
    }
  }
}

// The flag is set before the trigger, so the woken loop sees it at once instead of after its wait
// runs out.
void Vexo_RenderJobQueues::stopWorkLoop() {
  m_threadStop = true;
  m_workSignal->trigger(false);
}

// True for the first caller only. From then on pickItem, startItem, endItem and runUnlessStopped
// all refuse.
bool Vexo_RenderJobQueues::enterStopOnce() {
  StopLockHeld lock(m_stopLock);
  if (m_stopped) return false;
  m_stopped = true;
  // The item as the stop finds it; one started and not ended is the stop's
  // to end from here on.
  m_atStop.item = m_ruleItem;
  // The stage is copied before it is changed. If item 2 is started, m_atStop keeps item 2 as
  // started while the live stage becomes ended, so itemUnfinished turns false but itemAtStop still
  // tells that the stop has to end item 2.
  m_atStop.stage = m_ruleStage;
  if (m_ruleStage == kItemStarted) m_ruleStage = kItemEnded;
  return true;
}

// Replaces whatever item was current, at any stage, so the previous item must have been dealt with
// before.
bool Vexo_RenderJobQueues::pickItem(long item) {
  StopLockHeld lock(m_stopLock);
  if (m_stopped) return false;
  m_ruleItem = item;
  m_ruleStage = kItemPicked;
  return true;
}

// Only the item picked last can start, and only once. start runs with the stop lock held: a stop
// that arrives meanwhile waits and then finds the item started, never half begun.
bool Vexo_RenderJobQueues::startItem(long item, const std::function<void()>& start) {
  StopLockHeld lock(m_stopLock);
  if (m_stopped || m_ruleItem != item || m_ruleStage != kItemPicked) return false;
  start();
  m_ruleStage = kItemStarted;
  return true;
}

// Claims the end of the item: of several callers just one gets true, and none does once a stop has
// come. mark runs under the stop lock and must be short; after runs once the lock is free.
bool Vexo_RenderJobQueues::endItem(long item, const std::function<void()>& after,
                                   const std::function<void()>& mark) {
  {
    StopLockHeld lock(m_stopLock);
    if (m_stopped || m_ruleItem != item || m_ruleStage != kItemStarted) return false;
    m_ruleStage = kItemEnded;
    if (mark) mark();
  }
  // The item is ended: a stop from here on leaves it to this work, which
  // may wait (for the store, say) without keeping the stop waiting.
  if (after) after();
  return true;
}

// The step runs under the stop lock, so a stop cannot begin until it returns. It is told whether
// the current item is started but not ended.
bool Vexo_RenderJobQueues::runUnlessStopped(const std::function<void(bool unfinished)>& step) {
  StopLockHeld lock(m_stopLock);
  if (m_stopped) return false;
  step(m_ruleStage == kItemStarted);
  return true;
}

// Stays true after the item has ended, and after a stop, which turns started into ended. An item
// that was only picked gives false.
bool Vexo_RenderJobQueues::itemWasStarted(long item) const {
  StopLockHeld lock(m_stopLock);
  return m_ruleItem == item && (m_ruleStage == kItemStarted || m_ruleStage == kItemEnded);
}

bool Vexo_RenderJobQueues::itemUnfinished() const {
  StopLockHeld lock(m_stopLock);
  return m_ruleStage == kItemStarted;
}

// Filled in by enterStopOnce; before a stop it holds just its initial value.
Vexo_RenderJobQueues::ItemAtStop Vexo_RenderJobQueues::itemAtStop() const {
  StopLockHeld lock(m_stopLock);
  return m_atStop;
}

// Lock order is m_sendLock first, then m_stopLock. The work loop nests them the same way when a
// sending event touches the item's stage, so code that holds the stop lock must not take the send
// lock.
bool Vexo_RenderJobQueues::enterStopOnceAfterSends() {
  Vexo_MutexLocker sending(m_sendLock);
  return enterStopOnce();
}

// The first call's result is ignored on purpose: the stop may have been entered earlier without
// its steps. The exchange returns the old flag, so only the first caller gets true and runs them.
bool Vexo_RenderJobQueues::enterStopStepsOnce() {
  enterStopOnceAfterSends();
  return !m_stopStepsRan.exchange(true);
}

bool Vexo_RenderJobQueues::enterCleanupOnce() {
  Vexo_MutexLocker lock(m_cleanupLock);
  if (m_cleanedUp) return false;
  m_cleanedUp = true;
  return true;
}

void Vexo_RenderJobQueues::registerListeners() { Vexo_RTFMJobListeners::addTo(manager(), m_listener); }

void Vexo_RenderJobQueues::removeListeners() {
  Vexo_RTFMJobListeners::removeOnce(m_listenersRemoved, manager(), m_listener);
}

// A reply handler may be waiting in postIdleAndWait for an event that the main thread has to run,
// so idle events keep running while the listeners come off. Blocking here without them could wait
// for ever.
void Vexo_RenderJobQueues::removeListenersFromMainThread() {
  Vexo_RTFMJobListeners::removeWhileRunningIdle(
      m_listenersRemoved, [this] { removeListeners(); }, [this] { runIdleEvents(); });
}

void Vexo_RenderJobQueues::leaveListsAndCleanUpInstances() {
  if (onMainThread())
    removeListenersFromMainThread();
  else
    removeListeners();
  // The listeners are off by now, so what the instances answer to the Cleanup no longer reaches
  // this job.
  VexoBackgroundProcessManager* m = manager();
  sendCleanupTo(m ? m->getNumProcesses() : 0, true);
}

void Vexo_RenderJobQueues::sendCleanupTo(int count, bool logEach) {
  VexoBackgroundProcessManager* m = manager();
  if (!m) return;
  for (int i = 0; i < count; ++i) {
    if (logEach) vexo_log("Sending a Cleanup event to our Worker[%d].", i);
    VexoProtocolCleanupEvent message(i);
    m->sendCleanupEvent(i, &message);
  }
}

// Both threads are told to stop before either is waited for. This has to finish before the
// destructors run, which free the queues, signal and locks those threads use.
void Vexo_RenderJobQueues::quiesceThreads() {
  stopWorkLoop();
  if (m_kickoff) m_kickoff->stop();
  // The kick-off thread and the reply threads may wait for idle events:
  // those keep running here until every such thread is done.
  Vexo_RTFMJobListeners::quiesce(m_jobThread, m_jobThreadStarted, m_kickoffThread, m_activeCalls,
                                 [this] { runIdleEvents(); });
}

// ---------------------------------------------------------------------------
// The skeleton

Vexo_RenderJobSkeleton::Vexo_RenderJobSkeleton(Vexo_Runnable* body, VexoEventListener* listener,
                                               const Options& options)
    : Vexo_RenderJobQueues(body, listener),
      m_options(options),
      m_processStateLock(new Vexo_Mutex()),
      m_numLiveProcesses(0),
      m_numSequenceWorkers(0),
      m_frameSetLock(new Vexo_Mutex()),
      m_frameSet(nullptr),
      m_outputFrameRate(1.0),
      m_compFrameRate(1.0),
      m_pulldownMode(0),
      m_projectStartFrameOffset(0),
      m_framesDone(0),
      m_lastPercent(0),
      m_sequenceDone(0),
      m_error(false),
      m_pathLock(new Vexo_Mutex()) {
  m_logIdleEvents = options.logIdleEvents;
}

// A started item is the stop's to record in every case, a picked one only when the options ask for
// it. No item, or one that already ended, leaves nothing to record.
bool Vexo_RenderJobSkeleton::stopRecordsItem(const ItemAtStop& at) const {
  switch (at.stage) {
    case kItemStarted:
      return true;
    case kItemPicked:
      return m_options.pickedItemStops;
    default:
      return false;
  }
}

bool vexoIsInstanceProjectCopy(const std::string& posix) {
  if (!VexoTemporaryFiles::isInFolder(posix)) return false;
  const std::string name = posix.substr(posix.rfind('/') + 1);
  auto endsWith = [&](const char* tail) {
    const size_t n = strlen(tail);
    return name.size() > n && name.compare(name.size() - n, n, tail) == 0;
  };
  if (!endsWith(".aep")) return false;
  // The first mark may stand anywhere in the name, but the second must be its first 13 characters:
  // "_APro-Encoder2.aep" matches, "my_APro-Encoder2.aep" does not.
  return name.find("_APro-SEQ") != std::string::npos || name.compare(0, 13, "_APro-Encoder") == 0 ||
         endsWith("-amb-enc-post.aep") || endsWith("-amb-seq-post.aep");
}

void Vexo_RenderJobSkeleton::removeJobFiles() {
  std::vector<std::string> handed;
  {
    Vexo_MutexLocker lock(m_pathLock);
    // The list is emptied by the swap under the lock, so the slow file work below runs without
    // holding it.
    handed.swap(m_handedBack);
    // setEncoderProjPath moves a path to the list only when another replaces it, so the current
    // one is added here.
    handed.push_back(m_encoderProjPath);
  }
  // The instances' project copies handed back, read by nobody once the job
  // has ended, with the render logs the host wrote beside them.
  int removed = 0;
  for (const std::string& hfs : handed) {
    char posix[1024] = {0};
    // The instances report HFS-style paths. An empty path, or one that cannot be converted, is
    // passed over.
    if (hfs.empty() || PlatformUtilities::CFMToPosix(hfs.c_str(), posix, sizeof posix) != 0) continue;
    // Only the instances' copies: the host's own temporary copy, which
    // later jobs reuse, goes when the host ends.
    if (!vexoIsInstanceProjectCopy(posix)) continue;
    // A path can be listed twice, once from a worker's reply and once as the encoder project, so
    // only removals that succeed are counted.
    removed += VexoTemporaryFiles::removePath(posix) ? 1 : 0;
    VexoTemporaryFiles::removePath(std::string(posix) + " Logs");
  }
  // The frame output folders of the renderers (their placeholders).
  VexoBackgroundProcessManager* m = manager();
  const int count = m ? m->getNumProcesses() : 0;
  for (int i = 1; i < count; ++i) {
    std::string folder = vexoRTFMWorkerOutputFolder(i, false);
    if (!folder.empty()) VexoTemporaryFiles::removePath(folder);
  }
  if (removed) vexo_log("Removed %d project copies of the instances.", removed);
}

// The files go first, because removeJobFiles still needs m_pathLock.
Vexo_RenderJobSkeleton::~Vexo_RenderJobSkeleton() {
  removeJobFiles();
  delete m_frameSet;
  delete m_frameSetLock;
  delete m_processStateLock;
  delete m_pathLock;
}

char* Vexo_RenderJobSkeleton::getSHMEMSegmentName(int worker) { return tarkuRTFMSegmentName(worker); }

// "__RENDER_SHARED_MEMORY_812_3_" gives 3. A null or unmatched name gives 0, which a caller cannot
// tell from instance 0.
int Vexo_RenderJobSkeleton::getProcNum(const char* segmentName) {
  int pid = 0, proc = 0;
  if (!segmentName || sscanf(segmentName, "__RENDER_SHARED_MEMORY_%d_%d_", &pid, &proc) != 2) return 0;
  if (m_options.logSegmentNames) vexo_log("SegName: %s implies pid: %d and proc: %d", segmentName, pid, proc);
  return proc;
}

VEXO_RTFM_PROCESS_STATE Vexo_RenderJobSkeleton::getProcessState(int instance) {
  Vexo_MutexLocker lock(m_processStateLock);
  if (instance < 0 || size_t(instance) >= m_processStates.size()) return m_options.unknownInstanceState;
  return m_processStates[size_t(instance)];
}

void Vexo_RenderJobSkeleton::setProcessState(int instance, VEXO_RTFM_PROCESS_STATE state) {
  Vexo_MutexLocker lock(m_processStateLock);
  if (instance < 0 || size_t(instance) >= m_processStates.size()) return;
  m_processStates[size_t(instance)] = state;
}

// Without a frame set the caller gets the no-more-frames value, and worker and last are left
// untouched.
long Vexo_RenderJobSkeleton::getNextFrame(int* worker, bool* last) {
  Vexo_MutexLocker lock(m_frameSetLock);
  if (!m_frameSet) return FRAMESET_NO_MORE_FRAMES;
  return m_frameSet->getNextFrame(worker, last);
}

// Returns a copy made under the lock, so the caller can use it while a reply sets a new path.
std::string Vexo_RenderJobSkeleton::getEncoderProjPath() {
  Vexo_MutexLocker lock(m_pathLock);
  return m_encoderProjPath;
}

// A path that is replaced by a different one is kept for removeJobFiles. Null clears the path.
void Vexo_RenderJobSkeleton::setEncoderProjPath(const char* path) {
  Vexo_MutexLocker lock(m_pathLock);
  if (!m_encoderProjPath.empty() && m_encoderProjPath != (path ? path : "")) m_handedBack.push_back(m_encoderProjPath);
  m_encoderProjPath = path ? path : "";
}

// Takes the smallest of the instances, the CPUs and the instances not lost. With 8 instances, 6
// CPUs and 3 lost, 6 is cut to 8 - 3 = 5. onRenderItemDone waits for exactly this many replies.
void Vexo_RenderJobSkeleton::determineNumSequenceWorkers() {
  const int cpus = TarkuLowLevelPlatformInfo::getNumberOfCPUs();
  VexoBackgroundProcessManager* m = manager();
  const int n = m ? m->getNumProcesses() : 0;
  int lost = 0;
  {
    Vexo_MutexLocker lock(m_processStateLock);
    for (int i = 0; i < n && size_t(i) < m_processStates.size(); ++i)
      if (m_processStates[size_t(i)] == RTFM_PROCESS_LOST) ++lost;
  }
  int workers = n < cpus ? n : cpus;
  if (workers > n - lost) workers = n - lost;
  m_numSequenceWorkers = workers;
}

void Vexo_RenderJobSkeleton::markFrameDone(int frame, int instance) {
  Vexo_MutexLocker lock(m_frameSetLock);
  if (m_frameSet) m_frameSet->setFrameStatus(frame, FRAME_STATUS_DONE, instance);
}

bool Vexo_RenderJobSkeleton::moreFrames() {
  Vexo_MutexLocker lock(m_frameSetLock);
  return m_frameSet && m_frameSet->moreFrames();
}

// The last percent must go back to 0 with the frame count, or progressStep would report nothing
// for the new item until it passed the old item's percent.
void Vexo_RenderJobSkeleton::resetItemCounters() {
  m_framesDone = 0;
  m_lastPercent = 0;
}

// Frames 0 to 99 make 100. For a sequence, a pulldown phase turns that into 80 and otherwise a
// field order into 200; the pulldown wins when both are set. Rounding is upward: 101 frames give
// 80.8, so 81.
int Vexo_RenderJobSkeleton::frameTotal(int first, int last, long pulldownPhase, int fieldOrder, bool sequence) {
  int total = last - first + 1;
  if (sequence) {
    if (pulldownPhase != 0)
      total = int(ceil(total * 4.0 / 5.0));
    else if (fieldOrder != 0)
      total = total * 2;
  }
  // Happens when last lies before first. The total is a divisor later, so it must be at least 1.
  if (total < 1) {
    vexo_logError("Numerical error for the total number of frames calculation. Using 1 to prevent numerical overflow");
    total = 1;
  }
  return total;
}

// Cuts off the fraction, so 199 of 200 gives 99 and 100 is reached only when every frame is done.
int Vexo_RenderJobSkeleton::percentOf(int done, int total) {
  if (total < 1) total = 1;
  return int(double(done) / double(total) * 100.0);
}

int Vexo_RenderJobSkeleton::progressPercent(bool sequence, int total) {
  const int done = m_framesDone;
  const int percent = percentOf(done, total);
  vexo_log(sequence ? "SEQUENCE PERCENT DONE:[%d] %d of %d\n" : "MOVIE PERCENT DONE:[%d] %d of %d\n", percent, done,
           total);
  return percent;
}

// If two threads bring 41 while the last is 40, one exchange succeeds and reports the rise, and
// the other gets none. A percent of 100 or more returns before the exchange and leaves the last
// percent as it was.
Vexo_RenderJobSkeleton::ProgressStep Vexo_RenderJobSkeleton::progressStep(int percent) {
  int last = m_lastPercent;
  if (percent == 0 || percent <= last) return kProgressNone;
  if (percent >= 100) return kProgressComplete;
  // Only the thread that raises the last reported percent reports it.
  return m_lastPercent.compare_exchange_strong(last, percent) ? kProgressRise : kProgressNone;
}

void Vexo_RenderJobSkeleton::historyRow(int type, const char* title, const char* text) {
  if (plugin)
    plugin->addEventHistory(type, title, text);
  else
    vexo_logError("Event History does not exist. Unable to add: [%d] [%s] [%s]", type, title, text);
}

void Vexo_RenderJobSkeleton::historyRow(int type, const char* title, const Vexo_HistoryMarkup& text) {
  if (plugin)
    plugin->addEventHistory(type, title, text);
  else
    vexo_logError("Event History does not exist. Unable to add: [%d] [%s] [%s]", type, title, text.html().c_str());
}

// ---------------------------------------------------------------------------
// Replies

void Vexo_RenderJobSkeleton::dispatchReply(VexoIPCEvent* message) {
  // The event type alone decides the casts below, so a new case must name the class that is really
  // sent with that type.
  const int i = message->backgroundInstanceNumber;
  switch (message->eventType) {
    case kVexoProtocolReadyEvent:
      onReady(i);
      break;
    case kVexoProcessDeathEvent:
      onProcessDeath(i);
      break;
    case kVexoProtocolRenderItemDoneEvent:
      onRenderItemDone(i, static_cast<VexoProtocolRenderItemDoneEvent*>(message));
      break;
    case kVexoProtocolErrorEvent:
      onError(i, static_cast<VexoProtocolErrorEvent*>(message));
      break;
    case kVexoProtocolViolationEvent:
      onViolation(i, static_cast<VexoProtocolViolationEvent*>(message));
      break;
    case kVexoProtocolFrameRenderedEvent:
      onFrameRendered(i, static_cast<VexoProtocolFrameRenderedEvent*>(message));
      break;
    case kVexoProtocolFrameEncodeAcceptedEvent:
      onFrameEncodeAccepted(i, static_cast<VexoProtocolFrameEncodeAcceptedEvent*>(message));
      break;
    case kVexoProtocolFrameEncodingEvent:
      onFrameEncoding(i, static_cast<VexoProtocolFrameEncodingEvent*>(message));
      break;
    case kVexoProtocolFrameEncodeTaskDoneEvent:
      onFrameEncodeTaskDone(i, static_cast<VexoProtocolFrameEncodeTaskDoneEvent*>(message));
      break;
    default:
      onOtherMessage(message);
      break;
  }
}

void Vexo_RenderJobSkeleton::onReady(int i) {
  Vexo_MutexLocker lock(m_processStateLock);
  // With the option set, a Ready extends the table only once the job has filled it; before that it
  // is ignored here.
  const bool counted = !m_options.readyAddsOnlyWhenCounted || !m_processStates.empty();
  if (counted && i >= 0 && size_t(i) >= m_processStates.size()) {
    vexo_log("Render received a new AE Render node while rendering.");
    ++m_numLiveProcesses;
    while (m_processStates.size() <= size_t(i)) m_processStates.push_back(RTFM_PROCESS_AVAILABLE);
  }
  // Only a lost instance is made available again. A Ready from one in another state changes
  // nothing, so it cannot free an instance that is at work.
  if (i >= 0 && size_t(i) < m_processStates.size() && m_processStates[size_t(i)] == RTFM_PROCESS_LOST) {
    vexo_log("We got a process back!");
    ++m_numLiveProcesses;
    m_processStates[size_t(i)] = RTFM_PROCESS_AVAILABLE;
  }
}

// For an instance in the table, true means the loss is new. A failed send and the later death
// notice can both report it, and the second must not lower the live count again.
bool Vexo_RenderJobSkeleton::markLost(int i) {
  Vexo_MutexLocker lock(m_processStateLock);
  if (i < 0 || size_t(i) >= m_processStates.size()) {
    // An instance the job has not counted yet: counted as lost at once.
    --m_numLiveProcesses;
    return true;
  }
  if (m_processStates[size_t(i)] == RTFM_PROCESS_LOST) return false;
  m_processStates[size_t(i)] = RTFM_PROCESS_LOST;
  --m_numLiveProcesses;
  return true;
}

// True when background instance i was ended, or is being ended, because it
// did not read its messages (stopped or deadlocked): it took none for the
// process layer's limit, or left a megabyte unread; its line then says which.
static bool endedForNotReading(int i) {
  VexoBackgroundProcessManager* m = plugin ? plugin->getProcessManager() : nullptr;
  VexoProcess* p = m ? m->getProcess(i) : nullptr;
  // A missing plug-in, manager or process counts as reading its input, so the caller falls back to
  // its plain message.
  const VexoProcess::UnreadInput reason = p ? p->unreadInputReason() : VexoProcess::kReadsItsInput;
  if (reason == VexoProcess::kReadsItsInput) return false;
  vexo_logError("Background instance %d %s: it is ended and started again.", i,
                VexoProcess::unreadInputText(reason).c_str());
  return true;
}

void Vexo_RenderJobSkeleton::onProcessDeath(int i) {
  // A failed send may have counted this loss already.
  markLost(i);
  endedForNotReading(i);
  vexo_logError("A background instance of AE died during a render. Instance=%d.", i);
  errorEvent(-1, 6, "An instance of After Effects has terminated unexpectedly.", "NONE");
}

// An instance that died just before the job began (its death notice went to
// no job) or that is between its death and its restart cannot take a
// message: what it was to do would never be answered and the job would wait
// for ever. It ends the job as the instance's death does; the restarted
// instance's Ready later makes it available again.
void Vexo_RenderJobSkeleton::instanceUnreachable(int i) {
  // Once the job has stopped, a failed send leaves only a log line: no loss is counted and no
  // error is raised.
  if (m_stopped) {
    vexo_log("A message to background instance %d could not be sent; the job is ending.", i);
    return;
  }
  markLost(i);
  if (endedForNotReading(i))
    vexo_logError("A message to background instance %d could not be sent: it does not read its messages.", i);
  else
    vexo_logError("A message to background instance %d could not be sent: it is not running.", i);
  errorEvent(-1, 6, "An instance of After Effects has terminated unexpectedly.", "NONE");
}

void Vexo_RenderJobSkeleton::onRenderItemDone(int i, VexoProtocolRenderItemDoneEvent* done) {
  setProcessState(i, RTFM_PROCESS_AVAILABLE);
  // The test below uses this reply's own count. Reading the counter again could show a number
  // raised by another reply, and the last worker could then be seen twice or not at all.
  const int count = ++m_sequenceDone;
  vexo_log("Process %d is done rendering.", i);
  if (done->ProjectFilePath && *done->ProjectFilePath) {
    // Every sequence worker hands back its copy; the last one's is used.
    Vexo_MutexLocker lock(m_pathLock);
    m_handedBack.push_back(done->ProjectFilePath);
  }
  if (count == m_numSequenceWorkers) {
    // With 5 workers only the fifth reply gets here. If a stop has already taken the item, no next
    // item is begun, and the copies noted above are still removed with the job's files.
    if (!endCurrentItem()) {
      vexo_log("The job stopped before render-queue item %ld was done: the stop ends it.", getCurrentRQItemIndex());
      return;
    }
    vexo_log("We're done this render item.");
    lastSequenceWorkerDone(done->ProjectFilePath);
  }
}

// The project path is set before the move to the next item, so that item finds the copy just
// handed back.
void Vexo_RenderJobSkeleton::lastSequenceWorkerDone(const char* projectPath) {
  sendProgress(100);
  setEncoderProjPath(projectPath);
  gotoNextRQItem();
}

void Vexo_RenderJobSkeleton::onError(int i, VexoProtocolErrorEvent* error) {
  setProcessState(i, RTFM_PROCESS_AVAILABLE);
  errorEvent(i, error->ErrorCode, error->ErrorString, error->ProjectFilePath);
}

// A violation carries no project path, so "NONE" is passed in its place.
void Vexo_RenderJobSkeleton::onViolation(int i, VexoProtocolViolationEvent* violation) {
  setProcessState(i, RTFM_PROCESS_AVAILABLE);
  errorEvent(i, violation->ErrorCode, violation->ErrorString, "NONE");
}

// The frame is marked done first, then its encoding is queued for the work loop, so this handler
// does not wait for it.
void Vexo_RenderJobSkeleton::onFrameRendered(int i, VexoProtocolFrameRenderedEvent* rendered) {
  markFrameDone(rendered->FrameRendered, i);
  addWorkEvent(new Vexo_RTFMEncodeEvent(this, *rendered));
}

Vexo_RTFMEvent* Vexo_RenderJobSkeleton::nextFrameEvent(int worker) {
  return new Vexo_RTFMRenderEvent(this, unsigned(worker), false, m_options.renderType, -1, -1, -1);
}

// Keeps a movie going: each accepted frame makes room for the next render by the same worker,
// whose result comes back through onFrameRendered. When no frames are left nothing is queued, and
// the item ends with onFrameEncodeTaskDone.
void Vexo_RenderJobSkeleton::onFrameEncodeAccepted(int i, VexoProtocolFrameEncodeAcceptedEvent* accepted) {
  ++m_framesDone;
  reportProgress(false);
  // The end frame is only logged. It does not end the item, because the encoder still has to
  // report its task done.
  if (accepted->FrameNumber == getEndFrame())
    vexo_log("Movie Render Should be done soon. RQItem[%ld]. Waiting for EncodeTaskDoneEvent.",
             long(getCurrentRQItemIndex()));
  // This check takes no frame from the set, so another worker may still get the last one before
  // the queued event runs.
  if (moreFrames()) addWorkEvent(nextFrameEvent(accepted->Worker));
}

void Vexo_RenderJobSkeleton::onFrameEncoding(int i, VexoProtocolFrameEncodingEvent* encoding) {
  // Movie frames are counted when the encoder accepts them, so counting them here as well would
  // double the progress.
  if (sequenceFileRender()) {
    ++m_framesDone;
    reportProgress(true);
  }
}

void Vexo_RenderJobSkeleton::onFrameEncodeTaskDone(int i, VexoProtocolFrameEncodeTaskDoneEvent* done) {
  if (!endCurrentItem()) {
    vexo_log("The job stopped before render-queue item %ld was done: the stop ends it.", getCurrentRQItemIndex());
    // The path is recorded even though the stop ends the item, so that removeJobFiles can find
    // this copy.
    setEncoderProjPath(done->ProjectFilePath);
    return;
  }
  sendProgress(100);
  vexo_log("The EncoderWorker is telling me that it is done RQ Item %ld. Moving to next item.",
           long(getCurrentRQItemIndex()));
  setEncoderProjPath(done->ProjectFilePath);
  gotoNextRQItem();
}

void Vexo_RenderJobSkeleton::onOtherMessage(VexoIPCEvent* message) {
  vexo_log("WARNING:      ------RENDER received unknown notification while rendering[%d]!", message->eventType);
}
