// Words used here and in the Quevane job, queue and store, one per idea:
//   - pending write: work the store thread keeps until it is written
//     (TarkuQuevanePendingWrite), journaled while it waits;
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
//     most its budget (1.5 s): then every lock wait of the thread gives
//     up at once; a task that still does not end soon after (a long read,
//     say) is left to end on its own, without the plug-in, and the end
//     returns: what is pending is in the journal already;
//   - drain() waits without a bound for the tasks posted before it: it is
//     for tests and tools, never for the host's threads (main thread, the
//     job thread, the instances' readers), which must not wait for a file
//     lock another process may hold for good.
// The host's hooks and a job's stop-lock holder say so to the store
// (PISSLockWaitScope's no-wait mode): a lock wait asked for there is a
// fault. The thread's own functions check that they run on it
// (assertOnStoreThread).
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
// pick. A pending write that cannot be written at all (a file refused, not
// writable, the item damaged) is told to the user by the pending write itself,
// and forgotten.
//
// The journal: while a write is pending, it stands in this process's journal
// in the queue folder ("QuevanePendingRecords-<pid>.txt", replaced whole
// whenever what is pending changes, removed when nothing is), so that a
// process killed outright loses nothing. Its first line names its owner:
// the process number, the process's start time and the machine's boot. A
// start replays every journal no live process of this user owns (the
// owner's number taken since by another process does not count), before
// any pick. A journal is opened as the store opens its files, and more
// strictly: never a link, never a FIFO, only a regular file of this user,
// within bounds of size and line; one refused is told by its name and the
// reason, never by what it holds, and left as it is. A journal being
// replayed is locked (flock) by the process replaying it, so that two
// starts never replay one journal twice; it is removed once its pending
// writes are written or stand in the replaying process's own journal.
//
// A task never holds a pointer to a job: what it writes is copied into it,
// and a task that must hand something back to its job reaches it through a
// TarkuQuevaneJobLink, which the job clears when it is deleted. A task
// whose job is gone still writes its status change and tells the user of a
// failure itself (the event history and a notice through the plug-in); it
// only leaves out what was for the job (its next step, its end).
#pragma once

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
  // The write as it stands, as one journal line (no newline); empty when
  // it cannot be carried to the next start.
  std::function<std::string()> journal;
  // Store thread, optional: tries only the write's queue step (what the
  // pick of the next item reads: an end's status in "RQ.txt"); true once it
  // is written. A pending write without one holds every task posted with
  // postAfterPendingWrites until it is done.
  std::function<bool()> queueStep;
  // Store thread: the queue step is written; the write no longer holds
  // the tasks posted with postAfterPendingWrites.
  bool queueStepWritten = false;
  // Store thread, optional: called once the write stands in this
  // process's journal (the journal it was replayed from may go).
  std::function<void()> carried;
};

// A journal read for its replay: its lines and the hold on the file (its
// lock), which removes the file once let go by every pending write.
struct TarkuQuevaneJournalRead {
  std::vector<std::pair<int, std::string>> lines;  // line number, text
  std::shared_ptr<void> source;
};

class TarkuQuevaneStoreThread {
 public:
  // Queues task; the thread is started on the first post (again after a
  // shutdown). Never waits for the thread.
  static void post(std::function<void()> task);
  // Queues a pending write, kept until written (see above). Called by a
  // task of the store thread, the write is kept at once, before every task
  // posted after that task.
  static void keep(TarkuQuevanePendingWrite pending);
  // Queues task to run once every pending write kept before it is written.
  static void postAfterPendingWrites(std::function<void()> task);
  // Waits until every task posted before the call has run and every
  // pending write kept before it is written or given up (at once when called on
  // the store thread itself). Not for the host's threads: no bound.
  static void drain();
  // Ends the thread within budgetMs, and a task that does not end its
  // work within a moment more is left to end on its own: the pending
  // writes are journaled. Returns how many the journal holds.
  static int shutdown(int budgetMs = 1500);
  // Whether the calling thread is the store thread.
  static bool onStoreThread();
  // Whether the calling thread is a store thread the plug-in's end no
  // longer waited for: it must not reach the plug-in, which is going.
  static bool leftByTheEnd();
  // A function of the store thread says where it runs: called elsewhere it
  // is a fault (logged, counted, an abort in the tests; see
  // PISSLockWaitScope::fault).
  static void assertOnStoreThread(const char* what);
  // Pending writes not yet written (tests, the log).
  static int pendingCount();

  // The journal: this process's file in the queue folder, and the files
  // at the journals' names a start looks at ("QuevanePendingRecords-
  // <pid>.txt").
  static std::string journalPath(int pid);
  static std::vector<std::string> journalsToReplay();
  // Store thread: reads the journal at path for its replay. kJournalRead
  // with *out filled; kJournalLeft when a live process of this user owns
  // it or another process replays it (nothing to do); kJournalRefused with
  // *why (the reason, never the content) when it is not taken.
  enum JournalRead { kJournalRead, kJournalLeft, kJournalRefused };
  static JournalRead readJournal(const std::string& path, TarkuQuevaneJournalRead* out, std::string* why);
  // Writes lines to this process's journal atomically, its owner first
  // (none: removes it); false when it could not be written (logged).
  static bool writeJournal(const std::vector<std::string>& lines);
  // The bounds of a journal: its size and its lines.
  static size_t journalMaxBytes();
  static size_t journalMaxLineBytes();
};

// The way back from a store task to the job that posted it: use() runs f
// with the job while it lives (the job's destructor clears it first and
// waits for a use under way), with null afterwards. What f does with the
// job must be short and may not wait for a file lock or the main thread.
// Lock order: a link's lock is taken above the job's stop lock (the pick's
// whole start runs inside use), never the other way round, and never while
// a store file lock is held: alive(), which the write of the host's items
// asks under "RQ.txt.lock", takes no lock.
class TarkuQuevaneJobLink {
 public:
  explicit TarkuQuevaneJobLink(TarkuQuevaneJob* job) : m_job(job) {}
  void use(const std::function<void(TarkuQuevaneJob*)>& f) {
    std::lock_guard<std::mutex> lock(m_lock);
    f(m_job);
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
  std::atomic<bool> m_alive{true};
};

// The end of Send to AE (host's main thread, never waiting): Quevane's
// answer for row index and, when the item went into the project
// (success), the row's mark in the history (UpdatedInAE, and tie when
// given) on the store thread. The mark is kept until it is written (it
// goes to the journal at the plug-in's end); the answer says "successfully
// updated" only when the mark was written, and otherwise that the item was
// inserted and its row is marked later (or could not be marked, or no row
// took it: the row's identifier names no item, and why).
void TarkuQuevanePostSendToAEMark(VexoPlugin* owner, const TarkuQVQItemRef& ref, const std::string& tie, int index,
                                  int aeIndex, bool success, int showDialog, const std::string& text);
