// Words used here and in the Quevane job, queue and store, one per idea:
//   - change: what the job decided for an item and the user cannot lose
//     (an item's status change, Send to AE's mark), on disk in this
//     process's journal (TarkuQuevaneJournal) from the moment it is made;
//   - pending write: a change the store thread keeps until it is written
//     (TarkuQuevanePendingWrite);
//   - status change: the job's change of an item's status records (status,
//     times, paused frames) and where its write stands across its tries
//     (TarkuQuevaneJob::StatusChange);
//   - leftovers: the temporary files a killed writer left beside the store
//     files (TarkuPISSRenderQueue::SweepLeftovers);
//   - sludge: finished items ("Done", "Error", "UserStopped") left in
//     "RQ.txt", moved to the history at the enable step.
// A record is one line of an item in a store file, nothing else.
//
// The one thread of the plug-in that does the Quevane job's work on the
// queue files: the status changes of an item (started, paused, ended,
// stopped, failed, put back), its move to the history, the pick of the
// next item, the host's items written into the queue, the enable step's
// sludge move, Send to AE's row read and mark, and what Quevane is told
// once a status change is written. Each of those may wait for a store file lock
// (up to the store's 20 s, while Quevane's window reads a long history, say);
// here they wait on a thread that no Stop, no reader of the instances' messages
// and no host call waits for.
//
// Who may wait for the thread, and how long:
//   - post, keep and postAfterPendingWrites only queue work, and what a task
//     hands back to the main thread goes through the idle hook; the one
//     wait for a task is a job's deletion, which waits for a use of its
//     link under way (TarkuQuevaneJobLink::use): the start of a picked
//     item, which waits for no file lock (its earlier output's deletion
//     may take a few seconds);
//   - the plug-in's end (shutdown, from ~VexoPlugin or at exit) waits at
//     most its budget (1.5 s) for what is queued; then it ends the
//     plug-in's life (TarkuQuevanePluginLife), every lock wait of the
//     thread gives up at once, and a task that still does not end soon
//     after (a long read, say) is left to end on its own, without the
//     plug-in, and the end returns. It keeps nothing itself: every change
//     stands in the journal from the moment it was made;
//   - drain() waits without a bound for the tasks posted before it: it is
//     for tests and tools, never for the host's threads (main thread, the
//     job thread, the instances' readers), which must not wait for a file
//     lock another process may hold for good.
// The host's hooks and a job's stop-lock holder say so to the store
// (PISSLockWaitScope's no-wait mode): a lock wait asked for there is a
// fault. The thread's own functions check that they run on it
// (assertOnStoreThread).
//
// What a task does at the plug-in's end: every task reaches the plug-in (its
// Quevane process, its event history and notices, the host's idle hook, a
// worker of its own) only through the life it was posted in
// (TarkuQuevanePluginLife::use), and its job only through its link, which
// yields no job once that life has ended. So once the end has begun:
//   - the pick of the next item, a job's end and Send to AE's row read are
//     skipped (they are for a plug-in that is going);
//   - a pending write (a status change, a mark, the sludge move) is tried
//     no more once the end gave up its lock waits; it stands in the journal
//     for the next start; a try under way runs to its end, touching only
//     the store files, the journal and the log, which outlive the plug-in;
//   - the host's items not yet written stay with the host (the write is
//     skipped once its job is gone);
//   - what Quevane or the user would be told is not told.
// A use of a job under way when the life ends is waited for by the job's
// deletion, which comes before anything it reaches goes.
//
// Tasks run one at a time, in the order they were posted, so the status changes
// of an item land in the order the job decided them. A pending write (keep) is
// kept until it is written: when another process holds its lock it is tried
// again every quarter second while the thread goes on with other tasks (Send to
// AE's row read, say); pending writes after it wait behind it (their order is
// kept), but each may write its queue step meanwhile (what a pick reads: an
// end's status in "RQ.txt"), in order. The tasks posted with
// postAfterPendingWrites (the pick of the next item, news for Quevane, the
// job's end) wait, in their order, until every pending write's queue step is
// written, so that no pick sees an item's old status; an end whose status is in
// the queue and whose move to the history waits for the history's lock holds no
// pick, and neither does the sludge move (no pick takes a finished item). A
// pending write that cannot be written at all (a file refused, not writable,
// the item damaged) is told to the user by the pending write itself, and
// forgotten. A pending write written, or given up, is taken out of the
// journal.
//
// A task never holds a pointer to a job: what it writes is copied into it,
// and a task that must hand something back to its job reaches it through a
// TarkuQuevaneJobLink, which the job clears when it is deleted. A task
// whose job is gone still writes its status change and tells the user of a
// failure itself (the event history and a notice through the plug-in); it
// only leaves out what was for the job (its next step, its end).
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TarkuQuevaneJob;
class VexoPlugin;
struct TarkuQVQItemRef;

// A pending write: kept until it is written.
struct TarkuQuevanePendingWrite {
  // Store thread: tries the write (its lock waits are short and give up
  // when the thread ends); true when done (written, or told and given
  // up), false to be tried again later.
  std::function<bool()> attempt;
  // Its change's number in this process's journal (0: none), taken out
  // once it is done.
  uint64_t journalId = 0;
  // Store thread, optional: tries only the write's queue step (what the
  // pick of the next item reads: an end's status in "RQ.txt"); true once it
  // is written. A pending write without one holds every task posted with
  // postAfterPendingWrites until it is done.
  std::function<bool()> queueStep;
  // Store thread: the queue step is written; the write no longer holds
  // the tasks posted with postAfterPendingWrites.
  bool queueStepWritten = false;
};

// The plug-in as the store thread's tasks reach it: a task holds the life
// it was posted in and reaches the plug-in only through use(), which runs f
// while that life lasts, under the life's lock. The plug-in's end ends the
// life (end(), under that lock, so that a use under way ends first: each
// is short, a message queued, a row of the event history, the host woken)
// before it lets go of anything. A life without a plug-in (tests, tools)
// runs no use.
class TarkuQuevanePluginLife {
 public:
  explicit TarkuQuevanePluginLife(VexoPlugin* plugin) : m_plugin(plugin) {}
  TarkuQuevanePluginLife(const TarkuQuevanePluginLife&) = delete;
  TarkuQuevanePluginLife& operator=(const TarkuQuevanePluginLife&) = delete;
  // Runs f with the plug-in while the life lasts; false (f not run) once
  // it has ended, or without a plug-in.
  bool use(const std::function<void(VexoPlugin&)>& f) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_ended || !m_plugin) return false;
    f(*m_plugin);
    return true;
  }
  // Whether the end has begun (takes no lock).
  bool ended() const { return m_endedFlag.load(); }
  // Waits for a use under way; after it no use runs.
  void end() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_ended = true;
    m_endedFlag = true;
  }

 private:
  std::mutex m_lock;
  VexoPlugin* const m_plugin;
  bool m_ended = false;
  std::atomic<bool> m_endedFlag{false};
};

class TarkuQuevaneStoreThread {
 public:
  // Queues task; the thread is started on the first post (again after a
  // shutdown). Never waits for the thread.
  static void post(std::function<void()> task);
  // Queues a pending write, kept until written (see above); its change
  // stands in the journal already. Called by a task of the store thread,
  // the write is kept at once, before every task posted after that task.
  static void keep(TarkuQuevanePendingWrite pending);
  // Queues task to run once every pending write kept before it is written.
  static void postAfterPendingWrites(std::function<void()> task);
  // Waits until every task posted before the call has run and every
  // pending write kept before it is written or given up (at once when called on
  // the store thread itself). Not for the host's threads: no bound.
  static void drain();
  // The plug-in's end: waits at most budgetMs for what is queued, ends the
  // plug-in's life, and leaves a task that does not end within a moment
  // more to end on its own. Returns how many changes stand in the journal
  // (not yet written).
  static int shutdown(int budgetMs = 1500);
  // The plug-in's life begins (its start): the tasks posted from now on
  // reach it, until the end.
  static void pluginBegins(VexoPlugin* plugin);
  // The life tasks posted now are given: the plug-in's, or one without a
  // plug-in when none lives.
  static std::shared_ptr<TarkuQuevanePluginLife> pluginLife();
  // Runs f with the plug-in while its life lasts (pluginLife()->use).
  static bool withPlugin(const std::function<void(VexoPlugin&)>& f) { return pluginLife()->use(f); }
  // Whether the calling thread is the store thread.
  static bool onStoreThread();
  // A function of the store thread says where it runs: called elsewhere it
  // is a fault (logged, counted, an abort in the tests; see
  // PISSLockWaitScope::fault).
  static void assertOnStoreThread(const char* what);
  // Pending writes not yet written (tests, the log).
  static int pendingCount();
};

// The way back from a store task to the job that posted it: use() runs f
// with the job while it lives (the job's destructor clears it first and
// waits for a use under way), with null afterwards. What f does with the
// job must be short and may not wait for a file lock or the main thread.
// Lock order: a link's lock is taken above the job's stop lock (the pick's
// whole start runs inside use), never the other way round, and never while
// a store file lock is held: alive(), which the write of the host's items
// asks under "RQ.txt.lock", takes no lock.
//
// Once the plug-in's life (the one current when the link was made) has
// ended, use() yields no job: nothing is done for a job of a plug-in that
// is going.
class TarkuQuevaneJobLink {
 public:
  explicit TarkuQuevaneJobLink(TarkuQuevaneJob* job)
      : m_job(job), m_life(TarkuQuevaneStoreThread::pluginLife()) {}
  void use(const std::function<void(TarkuQuevaneJob*)>& f) {
    std::lock_guard<std::mutex> lock(m_lock);
    f(m_life->ended() ? nullptr : m_job);
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_job = nullptr;
    m_alive = false;
  }
  // Takes no lock (see the order above).
  bool alive() const { return m_alive.load(); }

 private:
  std::mutex m_lock;
  TarkuQuevaneJob* m_job;
  const std::shared_ptr<TarkuQuevanePluginLife> m_life;
  std::atomic<bool> m_alive{true};
};

// The end of Send to AE (host's main thread, never waiting for a lock):
// Quevane's answer for row index and, when the item went into the project
// (success), the row's mark in the history (UpdatedInAE, and tie when
// given). The mark stands in the journal before the call returns, and is
// written on the store thread, kept until it is; the answer says
// "successfully updated" only when the mark was written, and otherwise that
// the item was inserted and its row is marked later (or could not be
// marked, or no row took it: the row's identifier names no item, and why).
// The answer goes to Quevane through the plug-in's life the call was made
// in.
void TarkuQuevanePostSendToAEMark(const TarkuQVQItemRef& ref, const std::string& tie, int index, int aeIndex,
                                  bool success, int showDialog, const std::string& text);
