// The Quevane job: renders the items of the Quevane queue ("RQ.txt") one
// after the other with the background instances while the user keeps
// working, reports progress and state to the Quevane window and moves
// finished items to the history ("RQ-History.txt").
//
// The foreground controller creates it, calls process() on the host's main
// thread and processNextIdleActivity() from every idle call until the job
// reports its end; then cleanup() and delete. Threads that enter the job:
//   - the main thread: construction, process, the idle slices, cleanup,
//     abortJob, addItemsToThePISS (every host call), destruction;
//   - the job thread (run): the work events, which talk to the instances;
//   - a short kick-off thread: the first gotoNextRQItem;
//   - the pipe reader threads of the instances and of Quevane: notify,
//     which moves on to the next item when one ends.
// No thread other than the main thread calls the host, and nothing waits
// for the main thread, so the main thread may wait for the others.
//
// The job names the item it renders by its stable identifier
// ("QVQItemUID") in every later load of the queue files: Quevane may remove
// or reorder items meanwhile, so a position read earlier may name another
// item. Every read and change of the queue files by the job (the host's
// items written into the queue, an item's status changes, its move to the
// history, the pick of the next item) is store work: it may wait for a
// file lock another process holds, so it runs on the plug-in's store
// thread (TarkuQuevaneStoreThread), in the order the job decided it, and
// never on the host's main thread or a thread the host's Stop waits for.
// The pick and the write of the host's items wait for another process's
// lock a second at a time: the wait is told to the user at its first try
// (the lock file, and that another process holds it), the work is tried
// again, the store thread's other work going on in between, and goes ahead
// (told again) once the lock is let go. A wait never ends the run and is
// never counted as an item's render time.
// A status change stands in this process's journal (TarkuQuevaneJournal)
// before the thread that made it goes on, and is then a pending write, kept
// until it is written; one that cannot be written at all is told, whether
// or not the job still lives. What Quevane is told of a status change
// goes after it is written, and the next pick after every pending write kept
// before it.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TarkuExternalRenderer.h"
#include "TarkuQuevaneJobAEGPHelper.h"
#include "TarkuQuevaneQueue.h"
#include "TarkuRTFMDefs.h"
#include "VexoIPCEvent.h"
#include "VexoJob.h"
#include "VexoProcess.h"
#include "Vexo_RenderJobSkeleton.h"
#include "Vexo_Thread.h"

class TarkuQuevaneItem;
class TarkuQuevaneJobAEGPHelper;
class TarkuQuevaneJobLink;
class TarkuQuevaneQueue;
struct TarkuQVQItemRef;
class Vexo_CondVar;
class Vexo_Mutex;
class Vexo_RIFXRQProperties;
class Vexo_RTFMEvent;
class Vexo_RTFMFrameSet;
class Vexo_RTFMKickoffThread;
class VexoPriorityQueue;

// What a work event needs of the item it was made for, copied when the
// event is made: the item itself may be replaced by the next one before
// the event runs.
struct TarkuQuevaneItemValues {
  std::string projectCopyPath;  // POSIX
  int aeRQItem = 0;
  int startFrame = 0;
  int endFrame = 0;
  double layerOffset = 0;
  double outputFrameRate = 1.0;
  double compFrameRate = 1.0;
  int pulldownPhase = 0;
  int xScale = 1;
  int yScale = 1;
  int projectFrameOffset = 0;
};
TarkuQuevaneItemValues tarkuQuevaneItemValues(const TarkuQuevaneItem* item);

// Seconds of the 64-bit monotonic millisecond clock.
int64_t tarkuQuevaneTickSeconds();

// Progress of an item in percent: frames done of total (at least 1), cut
// toward zero; total is counted as the item renders it (pulldown: 4 of 5,
// fields: twice).
int tarkuQuevaneTotalFrames(int startFrame, int endFrame, int pulldownPhase, int fieldOrder, bool sequence);
int tarkuQuevanePercent(int framesDone, int total);
// Progress of an external render at frame in the item's range: percent
// (0..100), total frames and whether the range is unknown (no start or end
// frame: the total is the frame itself and the progress indeterminate).
struct TarkuExternalProgress {
  int percent = 0;
  int framesDone = 0;
  int total = 0;
  bool indeterminate = false;
};
TarkuExternalProgress tarkuQuevaneExternalProgress(int startFrame, int frame, int endFrame);
// Estimated seconds to completion after elapsed seconds at percent (> 0).
int tarkuQuevaneEstimate(int percent, int64_t elapsedSeconds);

class TarkuQuevaneJob : public VexoJob,
                        public Vexo_Runnable,
                        public VexoEventListener,
                        public Vexo_RenderJobSkeleton,
                        public TarkuExternalRenderListener {
 public:
  // moveHostItems: process() first moves the host's queued render items
  // into the queue.
  explicit TarkuQuevaneJob(bool moveHostItems);
  ~TarkuQuevaneJob() override;
  TarkuQuevaneJob(const TarkuQuevaneJob&) = delete;
  TarkuQuevaneJob& operator=(const TarkuQuevaneJob&) = delete;

  // ---- VexoJob (main thread) ----
  int process() override;
  int processNextIdleActivity() override;
  int cleanup() override;
  int abortJob() override;

  // ---- Vexo_Runnable: the job thread ----
  int run() override;
  int stop() override;
  const char* name() override { return "TarkuQuevaneJob"; }

  // ---- VexoEventListener: the instances' and Quevane's messages ----
  void notify(VexoIPCEvent* message) override;

  // ---- TarkuRTFMDefs (the rest is the skeleton's) ----
  void gotoNextRQItem() override;
  Vexo_RIFXRQProperties* getRQProperties() override { return m_rqProperties; }
  Vexo_RTFMAEGPHelper* getAEGPHelper() override;
  void bringRQToTheFront() override {}
  void stopJob() override;
  long getCurrentRQItemIndex() override { return m_currentPosition; }
  long getStartFrame() override;
  long getEndFrame() override;
  int getPurgeRate() override { return m_purgeRate; }

  // ---- TarkuExternalRenderListener: an external item's render (the
  // renderer's output-reader thread; the start on the job thread) ----
  void onExternalRenderCompleted(bool success) override;
  void onExternalRenderStarted() override {}
  void onExternalRenderStatusUpdate(int startFrame, int frame, int endFrame, long, long) override;

  // ---- The job's own operations ----
  // Moves the host's queued render items into "RQ.txt" (main thread). 0,
  // or the failing step's code; nothing is written on a failure.
  int addItemsToThePISS();
  void adjustFrameValues();
  bool isJobPaused();
  bool sequenceFileRender() override;
  void updateRQGUIStatus(int index, int percent, int framesDone, int totalFrames, bool indeterminate);
  // The status message updateRQGUIStatus sends, with its elapsed and
  // estimated times; false when none is due.
  struct StatusValues;
  bool statusValues(int index, int percent, int framesDone, int totalFrames, bool indeterminate,
                    StatusValues* values);
  // A stop by the foreground (pre-emption) puts the current item back to
  // "Queued", so that the restarted job renders it again.
  void setRequeue(bool on) { m_requeue = on; }
  // Whether a stop by the foreground has Quevane reload the queue (on
  // unless told otherwise).
  void setReinitialise(bool on) { m_reinitialise = on; }

  // Store thread, at the plug-in's enable, before any pick: the changes a
  // process could not write before it ended (its journal in the queue
  // folder, when no live process of this user owns it; this process's own
  // that no pending write keeps) are kept again, to be written first, each
  // once, after it stands in this process's journal. Files refused at
  // journals' names are told once, by their names and why. How many
  // changes were read.
  static int replayJournals();
  // A replayed mark of a history row (UpdatedInAE and the tie), kept until
  // written (not written again when the row bears it); journalId: its
  // number in this process's journal; source: the journal it was replayed
  // from, held until written when journalId is 0.
  static void keepSendToAEMark(const TarkuQVQItemRef& ref, const std::string& tie, uint64_t journalId,
                               const std::shared_ptr<void>& source);

  // The first error of a run (the error event, job thread): history row,
  // notice, the item's record "Error", Quevane told, stop.
  void handleError(int instance, int code, const char* text, const char* path);

 private:
  struct CurrentItem;
  // The fields a status change writes into the current item's records,
  // copied for the store thread.
  struct StatusFields;
  // What Quevane is told once a status change is written.
  struct QuevaneNews;
  enum FinishResult { kEnded, kAlreadyEnded, kStoreFailed };

  // The external branch of gotoNextRQItem: the item's render goes to its
  // external renderer.
  void startExternalItem();
  // Stops the plug-in's current external renderer and forgets it.
  void stopExternalRenderer();

  // The body of addItemsToThePISS: the host's work (its checks, its saved
  // copy, its render items made into queue items) on the main thread, the
  // queue's write posted to the store thread; 0 when posted. A missing
  // host suite leaves it as AEGP_MissingSuiteException.
  int moveHostItemsIntoQueue();
  // Main thread (idle slices): once the store thread wrote the host's
  // items into the queue, the host lets go of them (or, when they could
  // not be written, keeps them and the user is told).
  enum HostWrite { kNoHostWrite, kHostWriteWaits, kHostWriteDone, kHostWriteFailed };
  HostWrite finishHostItemsWrite();
  // The run's start: listeners, the job thread, the history row.
  void startRun();
  // The error row and notice saying why the move into the queue added
  // nothing: the queue's lock not taken, no copy number left, a queue file
  // not read, or the file not written (copying: the project copy's step);
  // any other failure (err) as a set-up failure.
  void tellQueueProblem(bool copying, int err);
  // The process manager's lists and Quevane's.
  void registerListeners() override;
  void removeListeners() override;
  void popup(int kind, const char* text, const char* link, int showClose);
  void sendState(int state);
  void sendReinitialize();
  // Queues the error event (a paused job thread runs it).
  void errorEvent(int instance, int code, const char* text, const char* path) override;
  void reportProgress(bool sequence) override;

  // ---- The job thread: a paused job runs no work until resumed ----
  bool waitWhilePaused() override;
  void logWaitingForWork() override;

  // ---- Messages: the instances' replies as the skeleton handles them,
  // the item ends through itemDone, and Quevane's requests ----
  void lastSequenceWorkerDone(const char* projectPath) override;
  void onFrameEncodeAccepted(int i, VexoProtocolFrameEncodeAcceptedEvent* accepted) override;
  void onFrameEncoding(int i, VexoProtocolFrameEncodingEvent* encoding) override;
  void onFrameEncodeTaskDone(int i, VexoProtocolFrameEncodeTaskDoneEvent* done) override;
  void onOtherMessage(VexoIPCEvent* message) override;
  // A status change: its fields, kept until written, with where its move
  // stands.
  struct StatusChange;
  // Store thread: writes a status change in "RQ.txt", found by identifier.
  // An end (StatusFields::end) gets its status and times and moves to the
  // history in three steps, each holding one file's lock
  // (TarkuQVQMoveToHistory); a later try goes on from the step it stopped
  // at. kQVQLockBusy: another process held a lock (the change is tried
  // again); kQVQNotWritten with *why: the file refused or not writable.
  // until < 3: an end stops after its queue step (step 0 of the move).
  static TarkuQVQStoreOutcome writeStatusChange(StatusChange* change, std::string* why, int until = 3);
  // Store thread: one try of a status change; true when done (written, or
  // told and given up: the job's then gets kStoreFailed when the job
  // lives, else the user is told through the plug-in).
  // queueStepOnly: only the change's queue step (an end's status in the
  // queue, or the whole of any other change); Quevane's news and the job's
  // then follow the queue step, once.
  static bool attemptStatusChange(StatusChange* change, bool queueStepOnly = false);
  // The status change's fields in the journal.
  static std::vector<std::pair<std::string, std::string>> journalFields(const StatusChange& change);
  // Keeps the change as a pending write; journalId: its number in this
  // process's journal (0: none).
  static void keepStatusChange(const std::shared_ptr<StatusChange>& change, uint64_t journalId);
  // Store thread: tells Quevane news (state, status, reload), while the
  // plug-in lives.
  static void tell(const QuevaneNews& news);
  // Posts the status change (none: null) and then news to the store
  // thread; then runs with the job (null once deleted) and the change's
  // result.
  void postStoreWork(const std::shared_ptr<StatusFields>& fields, const QuevaneNews& news,
                     std::function<void(TarkuQuevaneJob*, FinishResult)> then);
  // The current item's record with status (times: its start and duration;
  // pauseFrames >= 0: the frames done at a pause); false without an item.
  bool snapshotRecord(StatusFields* record, const char* status, bool times, int pauseFrames);
  // The names Quevane knows the current item by.
  QuevaneNews newsOfItem();
  // After the item's end was marked: its record (status, its times, the
  // move to the history) and Quevane's news go to the store thread (a
  // failure: storeFailure); the next pick, queued after it, follows it.
  void recordEnd(int position, const char* status, int framesDone, int total, const char* failure);
  // Ends the run because the queue files cannot be read or written: the
  // error row and notice of a failed run; the item's outputs are kept.
  // what ends with a period; the store's reason of the status change that
  // failed (m_storeWhy), when known, is added before it.
  void storeFailure(const char* what);
  // Store thread: why the last status change of this job could not be
  // written (the file and what is wrong with it).
  std::string m_storeWhy;
  // The current item's identifier in the queue file and when it started;
  // false when no item is being rendered.
  bool currentItemRef(TarkuQVQItemRef* ref, int64_t* started);
  // The item's done message: ends it under the stop rule; its record
  // "Done", its move to the history and Quevane's news follow on the
  // store thread.
  bool endCurrentItem() override;
  // After the end: the project the encoder handed back, and the next item.
  void itemDone(const char* projectPath);
  // Store thread, with the queue that picked the next item (the job takes
  // it): the previous item's end is told, the picked item started.
  void startPicked(TarkuQuevaneQueue* picked);
  // The pick of the next item on the store thread, tried again (and told)
  // while another process holds the queue's lock.
  struct ToldWaitHolder;
  static void postPick(const std::shared_ptr<TarkuQuevaneJobLink>& link, const std::shared_ptr<ToldWaitHolder>& told);
  void pause();
  void resume(bool fromStart);
  // Quevane's Stop: the item the stop finds rendering is stopped by the
  // user; the job thread then ends the job.
  void stopRequest();
  // Quevane's Pause, Continue or Start once the job has stopped: changes
  // and tells nothing (true: it was such a request, and it is logged).
  bool refusedOnceStopped(const char* request);
  int64_t itemDurationSeconds();

  const bool m_moveHostItems;
  // The host's items being written into the queue, and whether the run
  // starts once they are (main thread; the done flag set by the store
  // thread).
  std::mutex m_hostWriteLock;
  std::shared_ptr<TarkuQuevaneJobAEGPHelper::QueueWrite> m_hostWrite;
  std::shared_ptr<std::atomic<bool>> m_hostWriteDone;
  bool m_startAfterWrite = false;
  std::atomic<int> m_purgeRate;
  TarkuQuevaneJobAEGPHelper* m_helper;
  // The queue reader of the current item (and of the one before, which an
  // external render may still name), under m_itemLock; each pick brings a
  // reader of its own from the store thread.
  TarkuQuevaneQueue* m_queue;
  TarkuQuevaneQueue* m_previousQueue;
  bool m_handedOut;  // under m_itemLock: a pick handed out an item
  // The store thread's way back to this job.
  std::shared_ptr<TarkuQuevaneJobLink> m_link;
  Vexo_Mutex* m_pauseLock;
  Vexo_CondVar* m_pauseSignal;
  Vexo_RIFXRQProperties* m_rqProperties;
  // The per-host-item values of the last move into the queue.
  std::vector<int> m_startFrames;
  std::vector<int> m_endFrames;
  std::vector<double> m_layerOffsets;
  std::vector<double> m_outputFrameRates;
  std::vector<long> m_pulldownPhases;
  std::vector<int> m_xScales;
  std::vector<int> m_yScales;
  std::vector<int> m_fieldOrders;
  std::vector<int> m_displayStartFrames;

  bool m_firstItem;
  bool m_paused;  // under m_pauseLock
  std::atomic<bool> m_stoppedByUser;
  std::atomic<bool> m_requeue;
  std::atomic<bool> m_reinitialise;
  std::atomic<bool> m_storeFailed;

  int m_numHostItemsQueued;

  // The current item's values, under m_itemLock; the frame set under
  // m_frameSetLock.
  std::mutex m_itemLock;
  CurrentItem* m_item;
  std::atomic<long> m_currentPosition;

  // Counters and times, under m_countLock (the live count, frames done,
  // last percent sent and sequence workers done are the skeleton's):
  // messages of several reader threads each count exactly once.
  std::mutex m_countLock;
  int m_estimatedSeconds;
  int64_t m_itemStartWallClock;  // seconds since 1970
  int64_t m_itemStartTickMs;
  int64_t m_itemEndTickMs;  // when the item before ended (the next pick's call)
  int64_t m_pausedSeconds;
  int64_t m_pauseStartTickMs;
  int64_t m_lastStatusUpdateTickMs;
  int m_itemsRendered;
};

// The plug-in's enable (host's main thread, never waiting): on the store
// thread, before any pick, the pending writes a process could not write
// before it ended are replayed from its journal, then the sludge (finished
// items left in the queue) moves to the history.
void TarkuQuevaneStartStoreWork();

// The write of the host's items into the queue ("Ambrel Pro - Quevane") on
// the store thread; link: the job's, whose end abandons the write. While
// another process holds a lock the write needs, the wait is told at once
// (the event history and a notice: the lock file, and that another process
// holds it) and the write is tried again, the store thread's other work
// going on in between, until the lock is let go (told again then); then
// done is set and the host's idle hook woken.
void TarkuQuevanePostHostItemsWrite(const std::shared_ptr<TarkuQuevaneJobAEGPHelper::QueueWrite>& write,
                                    const std::shared_ptr<std::atomic<bool>>& done,
                                    const std::shared_ptr<TarkuQuevaneJobLink>& link);
