#include "TarkuQuevaneStoreThread.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include "TarkuPISSFileIO.h"
#include "TarkuPISSRenderQueue.h"
#include "Vexo_Logging.h"

namespace {

// How long a kept record's try waits for a lock, and how long after a try
// that found the lock held the next one comes.
const int kKeptTryWaitMs = 100;
const int kKeptRetryMs = 250;
const char kJournalPrefix[] = "QuevanePendingRecords-";
const char kJournalSuffix[] = ".txt";

struct Entry {
  enum Kind { kTask, kKept, kAfterRecords } kind = kTask;
  std::function<void()> task;
  TarkuQuevaneKeptRecord kept;
};

// Never destroyed: a job may post while the process ends.
struct StoreThread {
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable done;
  std::deque<Entry> entries;
  // Records taken from entries and not yet written, in order; only the
  // store thread touches them while it runs.
  std::deque<TarkuQuevaneKeptRecord> kept;
  std::atomic<int> keptCount{0};
  unsigned long long posted = 0;
  unsigned long long finished = 0;
  bool stopping = false;
  bool running = false;
  bool exitHookSet = false;
  // Every lock wait of the thread gives up at once (the plug-in's end).
  std::atomic<bool> giveUp{false};
  std::thread thread;
  std::thread::id id;
};

StoreThread& state() {
  static StoreThread* s = new StoreThread();
  return *s;
}

// Tries the kept records in order until one must wait, then the queue
// steps of those left, in order, until one must wait; true when none is
// left.
bool tryKept(StoreThread& s) {
  PISSLockWaitScope scope(&s.giveUp, kKeptTryWaitMs, true);
  while (!s.kept.empty()) {
    if (s.giveUp) return false;
    if (!s.kept.front().attempt()) break;
    s.kept.pop_front();
    --s.keptCount;
  }
  for (TarkuQuevaneKeptRecord& r : s.kept) {
    if (s.giveUp) break;
    if (r.queueStepWritten) continue;
    if (!r.queueStep || !r.queueStep()) break;
    r.queueStepWritten = true;
  }
  return s.kept.empty();
}

// Whether a kept record still holds the tasks posted with postAfterRecords.
bool keptHoldsTasks(const StoreThread& s) {
  for (const TarkuQuevaneKeptRecord& r : s.kept)
    if (!r.queueStepWritten) return true;
  return false;
}

void runTasks() {
  StoreThread& s = state();
  PISSLockWaitScope scope(&s.giveUp, -1, false);
  std::unique_lock<std::mutex> lock(s.lock);
  auto nextTry = std::chrono::steady_clock::now();
  for (;;) {
    if (!s.kept.empty() && !s.giveUp && std::chrono::steady_clock::now() >= nextTry) {
      lock.unlock();
      const bool none = tryKept(s);
      lock.lock();
      if (!none) nextTry = std::chrono::steady_clock::now() + std::chrono::milliseconds(kKeptRetryMs);
      s.done.notify_all();
    }
    // While a kept record's queue step is not written, the tasks that wait
    // for it stay (in their order); every other task goes on.
    auto next = s.entries.begin();
    if (keptHoldsTasks(s) && !s.giveUp)
      while (next != s.entries.end() && next->kind == Entry::kAfterRecords) ++next;
    if (next != s.entries.end()) {
      Entry entry = std::move(*next);
      s.entries.erase(next);
      lock.unlock();
      if (entry.kind == Entry::kKept) {
        s.kept.push_back(std::move(entry.kept));
        ++s.keptCount;
        // Tried at once unless a record before it waits (its order kept).
        if (s.kept.size() == 1) nextTry = std::chrono::steady_clock::now();
      } else {
        entry.task();
      }
      entry = Entry();
      lock.lock();
      ++s.finished;
      s.done.notify_all();
      continue;
    }
    if (s.entries.empty() && (s.kept.empty() || s.giveUp) && s.stopping) return;
    if (s.kept.empty() || s.giveUp) {
      s.wake.wait(lock);
    } else {
      s.wake.wait_until(lock, nextTry);
    }
  }
}

void shutdownAtExit() { TarkuQuevaneStoreThread::shutdown(); }

std::string queueFolder() {
  std::string path = TarkuPISSRenderQueue().getPathToQueueFile();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

namespace {

void enqueue(Entry entry) {
  StoreThread& s = state();
  std::lock_guard<std::mutex> lock(s.lock);
  if (!s.running) {
    s.stopping = false;
    s.giveUp = false;
    s.running = true;
    s.thread = std::thread(runTasks);
    s.id = s.thread.get_id();
    // A process that ends without the plug-in's end still journals what
    // was kept.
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

void TarkuQuevaneStoreThread::keep(TarkuQuevaneKeptRecord record) {
  if (onStoreThread()) {
    // Kept by a task of the thread itself (a replay, a first try): it
    // comes before every task posted after that task.
    StoreThread& s = state();
    s.kept.push_back(std::move(record));
    ++s.keptCount;
    return;
  }
  Entry entry;
  entry.kind = Entry::kKept;
  entry.kept = std::move(record);
  enqueue(std::move(entry));
}

void TarkuQuevaneStoreThread::postAfterRecords(std::function<void()> task) {
  Entry entry;
  entry.kind = Entry::kAfterRecords;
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

int TarkuQuevaneStoreThread::keptCount() { return state().keptCount; }

void TarkuQuevaneStoreThread::drain() {
  if (onStoreThread()) return;
  StoreThread& s = state();
  std::unique_lock<std::mutex> lock(s.lock);
  const unsigned long long target = s.posted;
  s.done.wait(lock, [&] { return (s.finished >= target && s.keptCount == 0) || !s.running; });
}

int TarkuQuevaneStoreThread::shutdown(int budgetMs) {
  if (onStoreThread()) return 0;
  StoreThread& s = state();
  std::thread ending;
  {
    std::unique_lock<std::mutex> lock(s.lock);
    if (!s.running) return 0;
    s.stopping = true;
    s.wake.notify_all();
    // What can be written within the budget is; then every lock wait of
    // the thread gives up, and the thread runs what is left without
    // waiting for any lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs < 0 ? 0 : budgetMs);
    // Done: every entry taken has run (a task under way counts) and no
    // record is kept.
    auto allDone = [&] { return s.finished >= s.posted && s.keptCount == 0; };
    s.done.wait_until(lock, deadline, allDone);
    if (!allDone()) {
      vexo_logWarning("The Quevane store thread ends with work still waiting for a lock; what is kept is journaled.");
      s.giveUp = true;
      s.wake.notify_all();
    }
    ending = std::move(s.thread);
  }
  ending.join();
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    for (const TarkuQuevaneKeptRecord& r : s.kept) {
      const std::string line = r.journal ? r.journal() : std::string();
      if (!line.empty()) lines.push_back(line);
    }
  }
  const int left = int(lines.size());
  bool journaled = true;
  if (left) {
    journaled = writeJournal(lines);
    if (journaled)
      vexo_log("Quevane: %d record(s) not yet written are kept in \"%s\" for the next start.", left,
               journalPath(int(getpid())).c_str());
  }
  std::lock_guard<std::mutex> lock(s.lock);
  // The records go only now: a record replayed from another journal
  // removes that file when it goes, after this journal holds it. When this
  // journal could not be written, they are never let go, so that the
  // journals they came from stay for the next start.
  static std::deque<TarkuQuevaneKeptRecord>* neverLetGo = nullptr;
  if (!journaled) {
    if (!neverLetGo) neverLetGo = new std::deque<TarkuQuevaneKeptRecord>();
    for (TarkuQuevaneKeptRecord& r : s.kept) neverLetGo->push_back(std::move(r));
  }
  s.kept.clear();
  s.keptCount = 0;
  s.running = false;
  s.giveUp = false;
  s.id = std::thread::id();
  s.done.notify_all();
  return left;
}

std::string TarkuQuevaneStoreThread::journalPath(int pid) {
  const std::string folder = queueFolder();
  if (folder.empty()) return std::string();
  return folder + "/" + kJournalPrefix + std::to_string(pid) + kJournalSuffix;
}

std::vector<std::string> TarkuQuevaneStoreThread::journalsToReplay() {
  std::vector<std::string> found;
  const std::string folder = queueFolder();
  DIR* dir = folder.empty() ? nullptr : opendir(folder.c_str());
  if (!dir) return found;
  const std::string prefix = kJournalPrefix, suffix = kJournalSuffix;
  while (struct dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    const int pid = atoi(digits.c_str());
    // Another process of this machine that still runs keeps its own.
    if (pid != int(getpid()) && pid > 0 && kill(pid_t(pid), 0) == 0) continue;
    found.push_back(folder + "/" + name);
  }
  closedir(dir);
  return found;
}

bool TarkuQuevaneStoreThread::writeJournal(const std::vector<std::string>& lines) {
  const std::string path = journalPath(int(getpid()));
  if (path.empty()) return false;
  if (lines.empty()) {
    unlink(path.c_str());
    return true;
  }
  std::string text = "# Quevane records not yet written when the plug-in ended; the next start writes them.\n";
  for (const std::string& line : lines) text += line + "\n";
  if (!PISSWriteFileAtomically(path, text)) {
    vexo_logError("Quevane: the records not yet written could not be kept in \"%s\"; they are lost.", path.c_str());
    return false;
  }
  return true;
}
