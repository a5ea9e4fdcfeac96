#include "TarkuQuevaneStoreThread.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include "TarkuPISSFileIO.h"
#include "TarkuQuevaneJournal.h"
#include "Vexo_Logging.h"

namespace {

// How long a pending write's try waits for a lock, and how long after a try
// that found the lock held the next one comes.
const int kKeptTryWaitMs = 100;
const int kKeptRetryMs = 250;
// How long the plug-in's end waits, once every lock wait gave up, for the
// task under way to end before it leaves the thread to end on its own.
const int kEndGraceMs = 250;

struct Entry {
  enum Kind { kTask, kPending, kAfterPendingWrites } kind = kTask;
  std::function<void()> task;
  TarkuQuevanePendingWrite pending;
};

// Never destroyed: a job may post while the process ends.
struct StoreThread {
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable done;
  std::deque<Entry> entries;
  // Pending writes taken from entries and not yet written, in order; only the
  // store thread touches them while it runs.
  std::deque<TarkuQuevanePendingWrite> pending;
  std::atomic<int> pendingCount{0};
  unsigned long long posted = 0;
  unsigned long long finished = 0;
  bool stopping = false;
  bool running = false;
  bool exitHookSet = false;
  // The thread left its loop; and the plug-in's end stopped waiting for it
  // (it ends on its own).
  bool loopEnded = false;
  bool leftToEnd = false;
  // What the thread is at, for the end's log: a task under way, a try of
  // the pending writes under way; pending writes whose last try found a
  // lock held.
  bool inTask = false;
  bool inTry = false;
  bool waitsForALock = false;
  // Every lock wait of the thread gives up at once (the plug-in's end).
  std::atomic<bool> giveUp{false};
  std::thread thread;
  std::thread::id id;
  // The plug-in's life the tasks posted now are given.
  std::shared_ptr<TarkuQuevanePluginLife> life;
};

StoreThread& state() {
  static StoreThread* s = new StoreThread();
  return *s;
}

// Tries the pending writes in order until one must wait, then the queue
// steps of those left, in order, until one must wait; true when none is
// left. A pending write done is taken out of the journal.
bool tryKept(StoreThread& s) {
  PISSLockWaitScope scope(&s.giveUp, kKeptTryWaitMs, true);
  while (!s.pending.empty()) {
    if (s.giveUp) return false;
    if (!s.pending.front().attempt()) break;
    TarkuQuevaneJournal::takeOut(s.pending.front().journalId);
    s.pending.pop_front();
  }
  for (TarkuQuevanePendingWrite& r : s.pending) {
    if (s.giveUp) break;
    if (r.queueStepWritten) continue;
    if (!r.queueStep || !r.queueStep()) break;
    r.queueStepWritten = true;
  }
  return s.pending.empty();
}

// Whether a pending write still holds the tasks posted with
// postAfterPendingWrites.
bool pendingHoldsTasks(const StoreThread& s) {
  for (const TarkuQuevanePendingWrite& r : s.pending)
    if (!r.queueStepWritten) return true;
  return false;
}

void finishEnd(StoreThread& s, std::unique_lock<std::mutex>& lock);

void runTasks() {
  StoreThread& s = state();
  PISSLockWaitScope scope(&s.giveUp, -1, false);
  std::unique_lock<std::mutex> lock(s.lock);
  auto nextTry = std::chrono::steady_clock::now();
  for (;;) {
    // Left by the plug-in's end: nothing more runs; what is not written
    // stands in the journal.
    if (s.leftToEnd) {
      s.loopEnded = true;
      finishEnd(s, lock);
      return;
    }
    if (!s.pending.empty() && !s.giveUp && std::chrono::steady_clock::now() >= nextTry) {
      s.inTry = true;
      lock.unlock();
      const bool none = tryKept(s);
      lock.lock();
      s.inTry = false;
      s.pendingCount = int(s.pending.size());
      s.waitsForALock = !none;
      if (!none) nextTry = std::chrono::steady_clock::now() + std::chrono::milliseconds(kKeptRetryMs);
      s.done.notify_all();
      continue;
    }
    // While a pending write's queue step is not written, the tasks that wait
    // for it stay (in their order); every other task goes on.
    auto next = s.entries.begin();
    if (pendingHoldsTasks(s) && !s.giveUp)
      while (next != s.entries.end() && next->kind == Entry::kAfterPendingWrites) ++next;
    if (next != s.entries.end()) {
      Entry entry = std::move(*next);
      s.entries.erase(next);
      if (entry.kind == Entry::kPending) {
        s.pending.push_back(std::move(entry.pending));
        ++s.pendingCount;
        // Tried at once unless a pending write before it waits (its order
        // kept).
        if (s.pending.size() == 1) nextTry = std::chrono::steady_clock::now();
      } else {
        s.inTask = true;
        lock.unlock();
        entry.task();
        entry = Entry();
        lock.lock();
        s.inTask = false;
      }
      ++s.finished;
      s.done.notify_all();
      continue;
    }
    if (s.entries.empty() && (s.pending.empty() || s.giveUp) && s.stopping) {
      s.loopEnded = true;
      s.done.notify_all();
      return;
    }
    if (s.pending.empty() || s.giveUp) {
      s.wake.wait(lock);
    } else {
      s.wake.wait_until(lock, nextTry);
    }
  }
}

// Once the thread has left its loop (s.lock held): the pending writes it
// kept are let go (each stands in the journal), and the thread is no longer
// running. The tasks still queued wait for the next start of the thread.
void finishEnd(StoreThread& s, std::unique_lock<std::mutex>& lock) {
  for (auto e = s.entries.begin(); e != s.entries.end();) {
    if (e->kind == Entry::kPending) {
      e = s.entries.erase(e);
      ++s.finished;
    } else {
      ++e;
    }
  }
  std::deque<TarkuQuevanePendingWrite> dropped;
  dropped.swap(s.pending);
  s.pendingCount = 0;
  s.running = false;
  s.giveUp = false;
  s.loopEnded = false;
  s.leftToEnd = false;
  s.waitsForALock = false;
  s.id = std::thread::id();
  lock.unlock();
  // What stands in this process's journal is no longer kept by a thread: a
  // later start of this process takes it again.
  TarkuQuevaneJournal::letGo();
  dropped.clear();
  const int standing = TarkuQuevaneJournal::standing();
  if (standing)
    vexo_log("Quevane: %d change(s) not yet written stand in \"%s\" for the next start.", standing,
             TarkuQuevaneJournal::path(int(getpid())).c_str());
  lock.lock();
  s.done.notify_all();
}

void shutdownAtExit() { TarkuQuevaneStoreThread::shutdown(); }

void enqueue(Entry entry) {
  StoreThread& s = state();
  std::lock_guard<std::mutex> lock(s.lock);
  if (!s.running) {
    s.stopping = false;
    s.giveUp = false;
    s.running = true;
    s.thread = std::thread(runTasks);
    s.id = s.thread.get_id();
    // A process that ends without the plug-in's end still ends the thread
    // within its budget.
    if (!s.exitHookSet) s.exitHookSet = atexit(shutdownAtExit) == 0;
  }
  s.entries.push_back(std::move(entry));
  ++s.posted;
  s.wake.notify_one();
}

}  // namespace

void TarkuQuevaneStoreThread::post(std::function<void()> task) {
  Entry entry;
  entry.task = std::move(task);
  enqueue(std::move(entry));
}

void TarkuQuevaneStoreThread::keep(TarkuQuevanePendingWrite pending) {
  if (onStoreThread()) {
    // Kept by a task of the thread itself (a replay, a first try): it
    // comes before every task posted after that task.
    StoreThread& s = state();
    s.pending.push_back(std::move(pending));
    ++s.pendingCount;
    return;
  }
  Entry entry;
  entry.kind = Entry::kPending;
  entry.pending = std::move(pending);
  enqueue(std::move(entry));
}

void TarkuQuevaneStoreThread::postAfterPendingWrites(std::function<void()> task) {
  Entry entry;
  entry.kind = Entry::kAfterPendingWrites;
  entry.task = std::move(task);
  enqueue(std::move(entry));
}

bool TarkuQuevaneStoreThread::onStoreThread() {
  StoreThread& s = state();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.running && s.id == std::this_thread::get_id();
}

void TarkuQuevaneStoreThread::assertOnStoreThread(const char* what) {
  if (!onStoreThread()) PISSLockWaitScope::fault(std::string(what) + " runs off the Quevane store thread");
}

int TarkuQuevaneStoreThread::pendingCount() { return state().pendingCount; }

void TarkuQuevaneStoreThread::pluginBegins(VexoPlugin* plugin) {
  StoreThread& s = state();
  std::lock_guard<std::mutex> lock(s.lock);
  s.life = std::make_shared<TarkuQuevanePluginLife>(plugin);
}

std::shared_ptr<TarkuQuevanePluginLife> TarkuQuevaneStoreThread::pluginLife() {
  StoreThread& s = state();
  std::lock_guard<std::mutex> lock(s.lock);
  if (!s.life) s.life = std::make_shared<TarkuQuevanePluginLife>(nullptr);
  return s.life;
}

void TarkuQuevaneStoreThread::drain() {
  if (onStoreThread()) return;
  StoreThread& s = state();
  std::unique_lock<std::mutex> lock(s.lock);
  const unsigned long long target = s.posted;
  s.done.wait(lock, [&] { return (s.finished >= target && s.pendingCount == 0) || !s.running; });
}

int TarkuQuevaneStoreThread::shutdown(int budgetMs) {
  if (onStoreThread()) return TarkuQuevaneJournal::standing();
  StoreThread& s = state();
  std::unique_lock<std::mutex> lock(s.lock);
  // The plug-in's life ends with this call whatever the thread does: the
  // tasks posted from now on reach no plug-in.
  std::shared_ptr<TarkuQuevanePluginLife> life = std::move(s.life);
  s.life.reset();
  auto endLife = [&] {
    if (!life) return;
    lock.unlock();
    life->end();
    lock.lock();
    life.reset();
  };
  // Not running, or left to end on its own by an earlier end.
  if (!s.running || s.leftToEnd) {
    endLife();
    return TarkuQuevaneJournal::standing();
  }
  s.stopping = true;
  s.wake.notify_all();
  // What can be written within the budget is, while the plug-in still
  // lives; then its life ends, every lock wait of the thread gives up, and
  // the thread runs what is left without waiting for any lock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs < 0 ? 0 : budgetMs);
  // Done: every entry taken has run (a task under way counts) and no
  // write is pending.
  auto allDone = [&] { return s.finished >= s.posted && s.pendingCount == 0; };
  s.done.wait_until(lock, deadline, allDone);
  const bool done = allDone();
  const bool inTask = s.inTask, inTry = s.inTry;
  const bool waits = s.waitsForALock && !s.pending.empty();
  endLife();
  if (!done) {
    s.giveUp = true;
    s.wake.notify_all();
  }
  // A task may be held by something other than a lock (a long read, say):
  // the end waits a moment for it, and then no longer.
  const auto grace = std::max(deadline, std::chrono::steady_clock::now()) + std::chrono::milliseconds(kEndGraceMs);
  const bool ended = s.done.wait_until(lock, grace, [&] { return s.loopEnded; });
  if (!ended) {
    // The thread ends on its own once its task returns; it runs nothing
    // after it.
    s.leftToEnd = true;
    s.thread.detach();
    s.wake.notify_all();
  } else {
    std::thread ending = std::move(s.thread);
    lock.unlock();
    ending.join();
    lock.lock();
    finishEnd(s, lock);
  }
  lock.unlock();
  const int standing = TarkuQuevaneJournal::standing();
  if (!done) {
    // What the thread was at, as it was: a task under way (and whether it
    // still is), changes waiting for a lock, and what stands in the journal.
    const std::string what = inTask ? "a task" : inTry ? "a write of a change" : "";
    std::string at = what.empty() ? "no task under way"
                     : ended      ? what + " under way, which ended within a moment more"
                                  : what + " under way, which is left to end on its own without the plug-in";
    if (waits) at += "; changes waiting for a lock another process holds";
    const std::string journal = TarkuQuevaneJournal::path(int(getpid()));
    vexo_logWarning("The Quevane store thread ends at the plug-in's end before its work is done: %s. %s", at.c_str(),
                    standing ? (std::to_string(standing) + " change(s) not yet written stand in \"" + journal +
                                "\" for the next start.")
                                   .c_str()
                             : "No change is left unwritten.");
  }
  return standing;
}
