// What the render jobs (Fast Render, Commit To Disk, the speculative render
// and the Quevane queue job) have in common, in two layers:
//
//   - Vexo_RenderJobQueues: the work queue and its job thread, the idle
//     queue the host's main thread runs, the kick-off thread, posting an
//     idle event and waiting for it, the stop rule below with its run-once
//     guards of the stop and cleanup steps, and the listener lists of the
//     process manager (through Vexo_RTFMJobListeners).
//   - Vexo_RenderJobSkeleton: the background instances and their states,
//     the live count, the sequence render workers, the current item's frame
//     set, rates, pulldown and offset, the per-item counters and the
//     "report progress once per rise" rule, and dispatchReply, which hands
//     each instance message to a handler of its own. The default handlers
//     do what a job that renders render-queue items does (Fast Render); a
//     job overrides those whose handling differs.
//
// A job derives from the skeleton in place of TarkuRTFMDefs, keeps its own
// locks around notify (dispatchReply takes none of the job's) and deletes
// the message itself.
//
// ---- The stop rule (every job reads it here) ----
//
// Each item a job renders is picked, then started, then ended; each step is
// taken against the stop, under the stop lock:
//   - picked (pickItem): chosen as the next item; nothing of it is touched;
//   - started (startItem): its earlier output deleted and its start
//     recorded in one step; only then is its work handed to the job thread;
//   - ended (endItem): marked ended once, by the item's done or by the
//     stop, whichever comes first. The end's own work (its record, its
//     move to a history, the news of it) runs after the mark, outside the
//     stop lock: a stop that comes meanwhile finds the item ended and
//     leaves it to that work.
// The stop is entered once (enterStopOnceAfterSends), after a send to the
// instances that is under way; a job runs the stop's own steps once
// (enterStopStepsOnce), whichever thread stops it first. From the stop on:
//   - send: no work event runs (skipWorkEvent), so nothing goes to the
//     instances after the stop's Cleanup messages;
//   - delete: no item starts, so a picked item keeps its earlier output; an
//     error deletes only the output of the item the stop found started and
//     not ended (itemAtStop().unfinished()), never the finished output of
//     an item that ended;
//   - record: what the stop records for the item it found is decided in
//     one place, stopRecordsItem: an item started and not ended is the
//     stop's to record (stopped, failed, put back) with its times; an item
//     that ended keeps its end; a picked item keeps its record as it was,
//     unless the job's options say a picked item counts as stopped (the
//     Fast Render, whose render-queue item the user saw picked);
//   - nothing else: a request that changes the item's state (a pause, a
//     resume) is taken only before the stop (runUnlessStopped) and changes
//     and tells nothing after it.
//
// The lock order: the send lock, then the Quevane store thread's link lock
// (TarkuQuevaneJobLink: the pick's whole start, startPicked, runs inside
// link->use, so the link's lock is taken above the stop lock, never under
// it), then the stop lock, then a job's own locks (its item, counts, pause
// and frame-set locks), then the store's file locks. Of the two file locks
// ("RQ.txt.lock", "RQ-History.txt.lock") no step holds both at once while
// it may wait: a move to the history holds the queue's, lets it go, then
// takes the history's, then the queue's again (TarkuQVQMoveToHistory); a
// call that already holds one takes the other only when it is free. A step
// run under the stop lock (the callbacks of startItem, the mark of endItem,
// the step of runUnlessStopped) may not wait for a file lock, for the
// host's main thread, or for the send lock: the host's Stop waits for the
// stop lock on the main thread. Work that may wait for a file lock runs on
// a thread the Stop does not wait for (the Quevane job's store thread),
// after the step that decided it; the host's main thread never waits for a
// file lock.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TarkuRTFMDefs.h"
#include "Vexo_EventHistory.h"
#include "Vexo_NoWait.h"

class VexoBackgroundProcessManager;
class VexoEventListener;
class VexoIPCEvent;
class VexoPriorityQueue;
class VexoProtocolErrorEvent;
class VexoProtocolFrameEncodeAcceptedEvent;
class VexoProtocolFrameEncodeTaskDoneEvent;
class VexoProtocolFrameEncodingEvent;
class VexoProtocolFrameRenderedEvent;
class VexoProtocolRenderItemDoneEvent;
class VexoProtocolViolationEvent;
class Vexo_CondVar;
class Vexo_Mutex;
class Vexo_RTFMEvent;
class Vexo_RTFMFrameSet;
class Vexo_RTFMKickoffThread;
class Vexo_Runnable;
class Vexo_Thread;

class Vexo_RenderJobQueues {
 public:
  // body runs on the job thread; listener is what joins the process
  // manager's lists. Both are the job itself.
  Vexo_RenderJobQueues(Vexo_Runnable* body, VexoEventListener* listener);
  virtual ~Vexo_RenderJobQueues();
  Vexo_RenderJobQueues(const Vexo_RenderJobQueues&) = delete;
  Vexo_RenderJobQueues& operator=(const Vexo_RenderJobQueues&) = delete;

  // Puts an event into the idle queue and asks the host for an idle call.
  virtual void addIdleEvent(Vexo_RTFMEvent* event);
  // Puts a non-null event into the work queue and wakes the job thread
  // (a null event only wakes it).
  void addWorkEvent(Vexo_RTFMEvent* event);

 protected:
  // Counts a call from another thread that may wait for the idle queue
  // (a reply, a stop), so that the teardown can wait for it while running
  // that queue.
  struct ActiveCall {
    explicit ActiveCall(std::atomic<int>* c) : count(c) { ++*count; }
    ~ActiveCall() { --*count; }
    std::atomic<int>* count;
  };

  static VexoBackgroundProcessManager* manager();

  // Posts an event that triggers cond and waits until the main thread ran
  // it, then deletes cond. A condition wait may return without the
  // trigger, so the wait goes on until the condition is set: only then has
  // the event written its answer and let go of the condition.
  void postIdleAndWait(Vexo_RTFMEvent* event, Vexo_CondVar* cond);
  // Main thread: runs every event in the idle queue, in queue order; with
  // logEach each one is logged first.
  void runIdleEvents() { runIdleEvents(m_logIdleEvents); }
  void runIdleEvents(bool logEach);

  // The job thread's loop: until the thread-stop flag is set, waits at
  // most 500 ms for work when the queue is empty, then runs the queued work
  // events by priority. The hooks below shape it.
  void runWorkLoop();
  // Before each round: false ends the loop (a job that pauses waits here).
  virtual bool waitWhilePaused() { return true; }
  // True for an event that is to be dropped unrun: every event once the job
  // has stopped (the stop rule), so that no item, set-up or frame request
  // goes out to the instances after the stop's Cleanup messages.
  virtual bool skipWorkEvent() { return m_stopped; }
  // The log line before the loop waits for work.
  virtual void logWaitingForWork();
  // Sets the thread-stop flag and wakes the job thread.
  void stopWorkLoop();

  // The run-once guards: true for the first call only (under the stop,
  // respectively the cleanup lock).
  bool enterStopOnce();
  bool enterCleanupOnce();
  // enterStopOnce, taken once no work event that messages the instances is
  // running: a request that the job thread is sending goes out before the
  // stop's Cleanup messages, and none starts afterwards (with
  // skipWorkEvent). Never called on the job thread from such an event.
  bool enterStopOnceAfterSends();
  // enterStopOnceAfterSends, then true for the first caller only: the one
  // that runs the stop's own steps (Cleanup messages, off the lists, the
  // error's deletion), whoever entered the stop.
  bool enterStopStepsOnce();

 public:
  // ---- The stop rule (see the top of this file) ----
  enum ItemStage { kNoItem, kItemPicked, kItemStarted, kItemEnded };
  struct ItemAtStop {
    long item = -1;
    ItemStage stage = kNoItem;
    // Started and not ended when the stop came.
    bool unfinished() const { return stage == kItemStarted; }
  };
  // Makes item the picked one; false once the job has stopped.
  bool pickItem(long item);
  // Runs start (the deletion of the item's earlier output, its recorded
  // start) and makes item the started one, unless the job has stopped or
  // item is not the picked one; false when start did not run.
  bool startItem(long item, const std::function<void()>& start);
  // Marks the started item ended, running mark under the stop lock (only
  // what must be ordered with a stop: no waiting, see above), and then,
  // with the stop lock let go, after (the end's record and news); true
  // when this call ended it, false when the stop came first (the item is
  // then the stop's to record) or it ended already: neither runs then.
  bool endItem(long item, const std::function<void()>& after = nullptr,
               const std::function<void()>& mark = nullptr);
  // Runs step under the stop lock unless the job has stopped, with whether
  // an item is started and not ended; false (step not run) once stopped.
  // step may not wait (see above).
  bool runUnlessStopped(const std::function<void(bool unfinished)>& step);
  // Whether item started in this run (whatever ended it since).
  bool itemWasStarted(long item) const;
  // Whether an item is started and not ended now.
  bool itemUnfinished() const;
  // The item and its stage when the stop was entered (kNoItem before).
  ItemAtStop itemAtStop() const;

 protected:

  // The process manager's lists (Vexo_RTFMJobListeners).
  virtual void registerListeners();
  virtual void removeListeners();
  // removeListeners from the main thread, running the idle queue while a
  // reply that waits for it finishes.
  void removeListenersFromMainThread();
  // The first steps of a stop: off the lists (removeListenersFromMainThread
  // on the main thread, removeListeners on any other), then a Cleanup
  // message to every instance of the process manager.
  void leaveListsAndCleanUpInstances();
  // A Cleanup message to each of the instances 0..count-1 (with logEach,
  // each send is logged first).
  static void sendCleanupTo(int count, bool logEach = false);
  // Main thread: stops the job thread and waits for the kick-off thread
  // and for replies being handled, running idle events meanwhile.
  virtual void quiesceThreads();

  bool onMainThread() const { return std::this_thread::get_id() == m_mainThread; }
  void markMainThread() { m_mainThread = std::this_thread::get_id(); }

  VexoEventListener* const m_listener;
  // The job thread runs the body marked as a thread that must not wait
  // (Vexo_NoWaitScope) from its start.
  Vexo_NoWaitRunnable* m_jobThreadBody;
  Vexo_Thread* m_jobThread;
  bool m_jobThreadStarted;
  Vexo_CondVar* m_workSignal;
  VexoPriorityQueue* m_workQueue;
  VexoPriorityQueue* m_idleQueue;
  Vexo_RTFMKickoffThread* m_kickoff;
  Vexo_Thread* m_kickoffThread;
  Vexo_Mutex* m_cleanupLock;
  Vexo_Mutex* m_stopLock;
  // The stop lock held, the holding thread marked as one that must not
  // wait (Vexo_NoWaitScope) for as long as it holds it: a step run under
  // the stop lock that asks the store for a lock wait is a fault, on every
  // path of every job. Every holder of the stop lock takes it this way.
  class StopLockHeld {
   public:
    explicit StopLockHeld(Vexo_Mutex* lock) : m_noWait("a render job's stop-lock holder"), m_lock(lock) {}

   private:
    Vexo_NoWaitScope m_noWait;
    Vexo_MutexLocker m_lock;
  };
  // Held while a work event that messages the instances runs, and by
  // enterStopOnceAfterSends.
  Vexo_Mutex* m_sendLock;
  std::atomic<bool> m_threadStop;
  std::atomic<bool> m_idleDone;
  bool m_firstIdle;
  bool m_cleanedUp;
  std::atomic<bool> m_stopped;
  std::atomic<bool> m_stopStepsRan;
  // The stop rule's item and its stage, and what the stop found (under
  // the stop lock).
  long m_ruleItem;
  ItemStage m_ruleStage;
  ItemAtStop m_atStop;
  std::atomic<bool> m_listenersRemoved;
  std::atomic<int> m_activeCalls;
  std::thread::id m_mainThread;
  // Whether runIdleEvents logs each event.
  bool m_logIdleEvents;
};

// True when posix names a project copy that an instance made in the private
// temporary folder and handed back ("<n>_APro-SEQ….aep",
// "_APro-Encoder….aep", "<n>-<m>-amb-enc-post.aep", "<n>-<m>-amb-seq-post.aep").
bool vexoIsInstanceProjectCopy(const std::string& posix);

class Vexo_RenderJobSkeleton : public TarkuRTFMDefs, public Vexo_RenderJobQueues {
 public:
  // The instance rules of a job.
  struct Options {
    // The render type of the next-frame requests the default handlers send.
    TARKU_RTFM_RENDER_TYPES renderType = TARKU_RTFM_FAST_RENDER;
    // The state of an instance the job does not know.
    VEXO_RTFM_PROCESS_STATE unknownInstanceState = RTFM_PROCESS_LOST;
    // A Ready from an instance beyond the known ones adds it only once the
    // job has counted its instances.
    bool readyAddsOnlyWhenCounted = false;
    // runIdleEvents logs each event.
    bool logIdleEvents = true;
    // getProcNum logs what it read from a segment name.
    bool logSegmentNames = false;
    // A picked item that never started counts as stopped by a stop (its
    // record says so) rather than keeping its record as it was.
    bool pickedItemStops = true;
  };

  // The one decision of what a stop records: whether the item the stop
  // found (itemAtStop) gets the stop's record (stopped, failed, put back).
  // An item started and not ended does; one that ended keeps its end; a
  // picked item does only with Options::pickedItemStops.
  bool stopRecordsItem(const ItemAtStop& at) const;

  Vexo_RenderJobSkeleton(Vexo_Runnable* body, VexoEventListener* listener, const Options& options);
  ~Vexo_RenderJobSkeleton() override;

  // ---- TarkuRTFMDefs: what every job answers alike ----
  bool getError() override { return m_error; }
  void setError(bool error) override { m_error = error; }
  char* getSHMEMSegmentName(int worker) override;
  // The instance number in a segment name getSHMEMSegmentName made; 0 for
  // any other text.
  int getProcNum(const char* segmentName);
  int getNumSequenceRenderWorkers() override { return m_numSequenceWorkers; }
  void setNumSequenceRenderWorkers(int workers) override { m_numSequenceWorkers = workers; }
  VEXO_RTFM_PROCESS_STATE getProcessState(int instance) override;
  void setProcessState(int instance, VEXO_RTFM_PROCESS_STATE state) override;
  void stopIdleProcessing() override { m_idleDone = true; }
  int getPulldownMode() override { return m_pulldownMode; }
  long getNextFrame(int* worker, bool* last) override;
  double getOutputFrameRate() override { return m_outputFrameRate; }
  double getCompFrameRate() override { return m_compFrameRate; }
  int getProjectStartFrameOffset() override { return m_projectStartFrameOffset; }
  std::string getEncoderProjPath() override;
  // A send to the instance failed: as its death (onProcessDeath), unless
  // the job is already ending. The log says whether the instance is not
  // running or was found not to read its messages (stopped or deadlocked:
  // it is then ended and started again by the process layer).
  void instanceUnreachable(int instance) override;

  // ---- What the jobs implement ----
  virtual bool sequenceFileRender() = 0;
  // Has the error handled (on the job thread, or as the job does).
  virtual void errorEvent(int instance, int code, const char* text, const char* path) = 0;
  // Counts the progress of the current item: a frame of a movie taken by
  // the encoder, or (sequence) a frame of an image sequence written.
  virtual void reportProgress(bool sequence) = 0;
  // A progress notice of the current item (100: it is done).
  virtual void sendProgress(int percent) {}
  // The popup text of the first error (the error row tells which): by
  // default that the host takes the render over.
  virtual const char* errorNotice() const {
    return "A problem has occurred. Ambrel Pro is transferring render control to After Effects.";
  }

  // Sets the number of sequence render workers: the processor count, at
  // most the process manager's instances that are not lost.
  virtual void determineNumSequenceWorkers();

  // The frame total of an item first..last as it renders: an image
  // sequence counts 4 of 5 frames with a pulldown phase, otherwise both
  // fields with a field order; at least 1 (a smaller total is logged).
  static int frameTotal(int first, int last, long pulldownPhase, int fieldOrder, bool sequence);
  // Integer percent of done in total (at least 1), computed in double.
  static int percentOf(int done, int total);

 protected:
  // When the job ends: removes the project copies the instances handed
  // back (with their render logs) and the renderers' frame output folders.
  void removeJobFiles();
  // Hands one instance message to its handler; the message stays the
  // caller's.
  void dispatchReply(VexoIPCEvent* message);

  // ---- The handlers (i: the message's instance number) ----
  // Ready: an instance beyond the known ones is added, a lost one is back.
  virtual void onReady(int i);
  // Death: one live instance less, lost, an error.
  virtual void onProcessDeath(int i);
  // Marks the instance lost; false when it was lost already (the live
  // count is lowered only once per loss).
  bool markLost(int i);
  // RenderItemDone: the instance is free; the last sequence render worker
  // ends the item (endCurrentItem, lastSequenceWorkerDone).
  virtual void onRenderItemDone(int i, VexoProtocolRenderItemDoneEvent* done);
  virtual void onError(int i, VexoProtocolErrorEvent* error);
  virtual void onViolation(int i, VexoProtocolViolationEvent* violation);
  // FrameRendered: the frame is done; the encoder gets it.
  virtual void onFrameRendered(int i, VexoProtocolFrameRenderedEvent* rendered);
  // FrameEncodeAccepted: movie progress; the worker gets the next frame
  // while frames remain.
  virtual void onFrameEncodeAccepted(int i, VexoProtocolFrameEncodeAcceptedEvent* accepted);
  // FrameEncoding: sequence progress of an image-sequence item.
  virtual void onFrameEncoding(int i, VexoProtocolFrameEncodingEvent* encoding);
  // FrameEncodeTaskDone: the movie item is done (endCurrentItem); the next
  // one starts.
  virtual void onFrameEncodeTaskDone(int i, VexoProtocolFrameEncodeTaskDoneEvent* done);
  // Every other message: logged as unknown.
  virtual void onOtherMessage(VexoIPCEvent* message);

  // The current item's done message came (the encoder's task done, or the
  // last sequence render worker's RenderItemDone): ends the item under the
  // stop rule (endItem), with the job's record of its end; false when the
  // stop came first, and the handler then does nothing more.
  virtual bool endCurrentItem() { return endItem(getCurrentRQItemIndex()); }
  // What the last sequence render worker's RenderItemDone does once the
  // item ended: progress 100, the encoder project path, the next item.
  virtual void lastSequenceWorkerDone(const char* projectPath);
  // The render request that gives a worker its next frame.
  virtual Vexo_RTFMEvent* nextFrameEvent(int worker);

  // The frame set, under its lock.
  void markFrameDone(int frame, int instance);
  bool moreFrames();
  void setEncoderProjPath(const char* path);

  // The per-item counters of a new item: no frame done, nothing reported.
  void resetItemCounters();
  // The progress rule. A percent is reported once, by the thread that
  // raises the last reported percent to it; 0 and a percent that does not
  // rise report nothing; 100 or more ends the item's progress (the last
  // reported percent stays).
  enum ProgressStep { kProgressNone, kProgressRise, kProgressComplete };
  ProgressStep progressStep(int percent);
  // The percent of the frames done in total, with its log line.
  int progressPercent(bool sequence, int total);

  // An event-history row, or its log line without an event history.
  static void historyRow(int type, const char* title, const char* text);
  static void historyRow(int type, const char* title, const Vexo_HistoryMarkup& text);

  const Options m_options;
  Vexo_Mutex* m_processStateLock;
  std::vector<VEXO_RTFM_PROCESS_STATE> m_processStates;
  std::atomic<int> m_numLiveProcesses;
  std::atomic<int> m_numSequenceWorkers;
  Vexo_Mutex* m_frameSetLock;
  Vexo_RTFMFrameSet* m_frameSet;
  std::atomic<double> m_outputFrameRate;
  std::atomic<double> m_compFrameRate;
  std::atomic<int> m_pulldownMode;
  std::atomic<int> m_projectStartFrameOffset;
  // Per item: frames done (encoded, accepted or written), the last
  // reported percent, the sequence render workers that reported the item
  // done.
  std::atomic<int> m_framesDone;
  std::atomic<int> m_lastPercent;
  std::atomic<int> m_sequenceDone;
  std::atomic<bool> m_error;
  // The project the instances open next.
  Vexo_Mutex* m_pathLock;
  std::string m_encoderProjPath;
  // The projects the instances handed back (HFS), removed when the job ends.
  std::vector<std::string> m_handedBack;
};
