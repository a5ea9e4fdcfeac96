#include "TarkuQuevaneStoreThread.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include "TarkuPISSFileIO.h"
#include "TarkuPISSRenderQueue.h"
#include "Vexo_Logging.h"

namespace {

// How long a pending write's try waits for a lock, and how long after a try
// that found the lock held the next one comes.
const int kKeptTryWaitMs = 100;
const int kKeptRetryMs = 250;
// How long the plug-in's end waits, once every lock wait gave up, for the
// task under way to end before it leaves the thread to end on its own.
const int kEndGraceMs = 250;
const char kJournalPrefix[] = "QuevanePendingRecords-";
const char kJournalSuffix[] = ".txt";
// A journal holds a few pending writes; the largest is an item's whole text.
const size_t kJournalMaxBytes = kPISSMaxSettingsFileBytes;
const size_t kJournalMaxLineBytes = 16 * kPISSMaxLineBytes;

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
  // (it ends on its own, and journals what it kept itself).
  bool loopEnded = false;
  bool leftToEnd = false;
  // Every lock wait of the thread gives up at once (the plug-in's end).
  std::atomic<bool> giveUp{false};
  std::thread thread;
  std::thread::id id;
  // This process's journal: the lines it holds on disk (guarded by
  // journalLock, which also keeps its writes in order), and whether they
  // are pending writes the running thread keeps (so no replay takes them
  // again).
  std::mutex journalLock;
  std::vector<std::string> journaled;
  bool journalKnown = false;
  std::atomic<bool> journalHeld{false};
};

StoreThread& state() {
  static StoreThread* s = new StoreThread();
  return *s;
}

// The journal lines of the pending writes (the store thread, or once it has
// ended).
std::vector<std::string> pendingLines(StoreThread& s) {
  std::vector<std::string> lines;
  for (const TarkuQuevanePendingWrite& r : s.pending) {
    const std::string line = r.journal ? r.journal() : std::string();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The journal lines of the pending writes posted and not yet taken by the
// thread (s.lock held).
std::vector<std::string> waitingLines(StoreThread& s) {
  std::vector<std::string> lines;
  for (const Entry& e : s.entries) {
    if (e.kind != Entry::kPending || !e.pending.journal) continue;
    const std::string line = e.pending.journal();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Makes this process's journal hold lines (nothing written when it does
// already); true when it does.
bool journalHolds(StoreThread& s, const std::vector<std::string>& lines) {
  std::lock_guard<std::mutex> guard(s.journalLock);
  if (s.journalKnown && lines == s.journaled) return true;
  if (!TarkuQuevaneStoreThread::writeJournal(lines)) return false;
  s.journaled = lines;
  s.journalKnown = true;
  return true;
}

// Store thread: the journal follows what is kept; a pending write that stands
// in it no longer needs the journal it was replayed from.
void journalKept(StoreThread& s) {
  if (s.pending.empty() && !s.journalHeld) return;
  const std::vector<std::string> lines = pendingLines(s);
  if (!journalHolds(s, lines)) return;
  s.journalHeld = !lines.empty();
  for (TarkuQuevanePendingWrite& r : s.pending) {
    if (!r.carried || !r.journal || r.journal().empty()) continue;
    std::function<void()> carried = std::move(r.carried);
    r.carried = nullptr;
    carried();
  }
}

// Tries the pending writes in order until one must wait, then the queue
// steps of those left, in order, until one must wait; true when none is
// left.
bool tryKept(StoreThread& s) {
  PISSLockWaitScope scope(&s.giveUp, kKeptTryWaitMs, true);
  while (!s.pending.empty()) {
    if (s.giveUp) return false;
    if (!s.pending.front().attempt()) break;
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

int finishEnd(StoreThread& s, std::unique_lock<std::mutex>& lock);

void runTasks() {
  StoreThread& s = state();
  PISSLockWaitScope scope(&s.giveUp, -1, false);
  std::unique_lock<std::mutex> lock(s.lock);
  auto nextTry = std::chrono::steady_clock::now();
  // What is kept changed since the journal was last brought up to date.
  bool changed = false;
  for (;;) {
    if (!s.pending.empty() && !s.giveUp && std::chrono::steady_clock::now() >= nextTry) {
      lock.unlock();
      const bool none = tryKept(s);
      journalKept(s);
      changed = false;
      lock.lock();
      s.pendingCount = int(s.pending.size());
      if (!none) nextTry = std::chrono::steady_clock::now() + std::chrono::milliseconds(kKeptRetryMs);
      s.done.notify_all();
    }
    // While a pending write's queue step is not written, the tasks that wait
    // for it stay (in their order); every other task goes on.
    auto next = s.entries.begin();
    if (pendingHoldsTasks(s) && !s.giveUp)
      while (next != s.entries.end() && next->kind == Entry::kAfterPendingWrites) ++next;
    if (next != s.entries.end()) {
      Entry entry = std::move(*next);
      s.entries.erase(next);
      lock.unlock();
      if (entry.kind == Entry::kPending) {
        s.pending.push_back(std::move(entry.pending));
        ++s.pendingCount;
        // Tried at once unless a pending write before it waits (its order
        // kept).
        if (s.pending.size() == 1) nextTry = std::chrono::steady_clock::now();
      } else {
        entry.task();
      }
      changed = true;
      entry = Entry();
      lock.lock();
      ++s.finished;
      s.done.notify_all();
      continue;
    }
    if (changed) {
      // Nothing to run now: the journal holds what is kept before the
      // thread waits (or ends).
      lock.unlock();
      journalKept(s);
      changed = false;
      lock.lock();
      continue;
    }
    if (s.entries.empty() && (s.pending.empty() || s.giveUp) && s.stopping) {
      s.loopEnded = true;
      s.done.notify_all();
      // Left to end on its own: the plug-in's end no longer waits for it.
      if (s.leftToEnd) finishEnd(s, lock);
      return;
    }
    if (s.pending.empty() || s.giveUp) {
      s.wake.wait(lock);
    } else {
      s.wake.wait_until(lock, nextTry);
    }
  }
}

// Once the thread has left its loop (s.lock held): what is still kept, and
// the pending writes posted too late for the thread, go to the journal, and the
// thread is no longer running. Returns how many pending writes the journal
// holds.
int finishEnd(StoreThread& s, std::unique_lock<std::mutex>& lock) {
  std::vector<std::string> lines = pendingLines(s);
  // Pending writes posted after the thread's last look are journaled, not lost;
  // the other tasks wait for the next start of the thread.
  for (const std::string& line : waitingLines(s)) lines.push_back(line);
  for (auto e = s.entries.begin(); e != s.entries.end();) {
    if (e->kind == Entry::kPending) {
      s.pending.push_back(std::move(e->pending));
      e = s.entries.erase(e);
      ++s.finished;
    } else {
      ++e;
    }
  }
  lock.unlock();
  const int left = int(lines.size());
  // A journal of an earlier end of this process that no start replayed yet
  // stays when nothing was kept since.
  const bool journaled = (!left && !s.journalHeld) || journalHolds(s, lines);
  if (journaled && left)
    vexo_log("Quevane: %d record(s) not yet written are kept in \"%s\" for the next start.", left,
             TarkuQuevaneStoreThread::journalPath(int(getpid())).c_str());
  lock.lock();
  // The pending writes go only now: one replayed from another journal
  // removes that file when it goes, after this journal holds it. When this
  // journal could not be written, they are never let go, so that the
  // journals they came from stay for the next start.
  static std::deque<TarkuQuevanePendingWrite>* neverLetGo = nullptr;
  if (!journaled) {
    if (!neverLetGo) neverLetGo = new std::deque<TarkuQuevanePendingWrite>();
    for (TarkuQuevanePendingWrite& r : s.pending) neverLetGo->push_back(std::move(r));
  }
  s.pending.clear();
  s.pendingCount = 0;
  // The journal on disk is no longer kept by a running thread: a later
  // start of this process replays it.
  s.journalHeld = false;
  s.running = false;
  s.giveUp = false;
  s.loopEnded = false;
  s.leftToEnd = false;
  s.id = std::thread::id();
  s.done.notify_all();
  return left;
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
    {
      // What stands in this process's journal now is an earlier end's: the
      // new thread's first look at it writes it anew.
      std::lock_guard<std::mutex> guard(s.journalLock);
      s.journalKnown = false;
    }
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

bool TarkuQuevaneStoreThread::leftByTheEnd() {
  StoreThread& s = state();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.leftToEnd && s.id == std::this_thread::get_id();
}

void TarkuQuevaneStoreThread::assertOnStoreThread(const char* what) {
  if (!onStoreThread()) PISSLockWaitScope::fault(std::string(what) + " runs off the Quevane store thread");
}

int TarkuQuevaneStoreThread::pendingCount() { return state().pendingCount; }

void TarkuQuevaneStoreThread::drain() {
  if (onStoreThread()) return;
  StoreThread& s = state();
  std::unique_lock<std::mutex> lock(s.lock);
  const unsigned long long target = s.posted;
  s.done.wait(lock, [&] { return (s.finished >= target && s.pendingCount == 0) || !s.running; });
}

int TarkuQuevaneStoreThread::shutdown(int budgetMs) {
  if (onStoreThread()) return 0;
  StoreThread& s = state();
  std::unique_lock<std::mutex> lock(s.lock);
  // Not running, or left to end on its own by an earlier end.
  if (!s.running || s.leftToEnd) return 0;
  s.stopping = true;
  s.wake.notify_all();
  // What can be written within the budget is; then every lock wait of
  // the thread gives up, and the thread runs what is left without
  // waiting for any lock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs < 0 ? 0 : budgetMs);
  // Done: every entry taken has run (a task under way counts) and no
  // write is pending.
  auto allDone = [&] { return s.finished >= s.posted && s.pendingCount == 0; };
  s.done.wait_until(lock, deadline, allDone);
  if (!allDone()) {
    vexo_logWarning("The Quevane store thread ends with work still waiting for a lock; what is kept is journaled.");
    s.giveUp = true;
    s.wake.notify_all();
  }
  // A task may be held by something other than a lock (a long read, say):
  // the end waits a moment for it, and then no longer.
  const auto grace = std::max(deadline, std::chrono::steady_clock::now()) + std::chrono::milliseconds(kEndGraceMs);
  if (!s.done.wait_until(lock, grace, [&] { return s.loopEnded; })) {
    // The thread ends on its own once its task returns, and journals then
    // what it kept; the journal holds now what was kept before the task
    // and every pending write posted since.
    vexo_logWarning("The Quevane store thread is still in a task at the plug-in's end; it is left to end on its own.");
    s.leftToEnd = true;
    s.thread.detach();
    std::vector<std::string> lines = waitingLines(s);
    lock.unlock();
    std::lock_guard<std::mutex> guard(s.journalLock);
    std::vector<std::string> all = s.journaled;
    all.insert(all.end(), lines.begin(), lines.end());
    if (!lines.empty() && writeJournal(all)) s.journaled = all;
    if (!s.journaled.empty())
      vexo_log("Quevane: %d record(s) not yet written are kept in \"%s\" for the next start.",
               int(s.journaled.size()), journalPath(int(getpid())).c_str());
    return int(s.journaled.size());
  }
  std::thread ending = std::move(s.thread);
  lock.unlock();
  ending.join();
  lock.lock();
  return finishEnd(s, lock);
}

std::string TarkuQuevaneStoreThread::journalPath(int pid) {
  const std::string folder = queueFolder();
  if (folder.empty()) return std::string();
  return folder + "/" + kJournalPrefix + std::to_string(pid) + kJournalSuffix;
}

size_t TarkuQuevaneStoreThread::journalMaxBytes() { return kJournalMaxBytes; }
size_t TarkuQuevaneStoreThread::journalMaxLineBytes() { return kJournalMaxLineBytes; }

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
    found.push_back(folder + "/" + name);
  }
  closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

namespace {

// Who wrote a journal: the process, when it started (clock ticks after the
// boot, as /proc gives it) and the boot (the machine's boot id).
struct JournalOwner {
  long long pid = 0;
  unsigned long long start = 0;
  std::string boot;
};

std::string bootId() {
  static const std::string id = [] {
    std::string text;
    if (FILE* f = fopen("/proc/sys/kernel/random/boot_id", "re")) {
      char buffer[64] = {0};
      if (fgets(buffer, sizeof buffer, f)) text = buffer;
      fclose(f);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }();
  return id;
}

// The start time of a running process, and its user; false when it does
// not run (or /proc does not tell).
bool processStart(long long pid, unsigned long long* start, uid_t* uid) {
  if (pid <= 0 || pid > INT_MAX) return false;
  const std::string folder = "/proc/" + std::to_string(pid);
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return false;
  *uid = st.st_uid;
  char text[1024];
  const int fd = open((folder + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = 0;
  // The fields after the name (which may hold anything but ends at the
  // last ')'): state is the third field, the start time the 22nd.
  const char* p = strrchr(text, ')');
  if (!p) return false;
  ++p;
  for (int field = 3; field < 22; ++field) {
    while (*p == ' ') ++p;
    if (field == 3 && *p == 'Z') return false;  // ended, not yet reaped
    while (*p && *p != ' ') ++p;
    if (!*p) return false;
  }
  char* end = nullptr;
  *start = strtoull(p, &end, 10);
  return end != p;
}

std::string ownerLine() {
  unsigned long long start = 0;
  uid_t uid = 0;
  processStart(getpid(), &start, &uid);
  return "owner\tpid=" + std::to_string(getpid()) + "\tstart=" + std::to_string(start) + "\tboot=" + bootId();
}

bool parseOwner(const std::string& line, JournalOwner* owner) {
  if (line.compare(0, 6, "owner\t") != 0) return false;
  bool pid = false, start = false;
  size_t at = 6;
  while (at <= line.size()) {
    size_t next = line.find('\t', at);
    if (next == std::string::npos) next = line.size();
    const std::string field = line.substr(at, next - at);
    const size_t eq = field.find('=');
    const std::string key = field.substr(0, eq), value = eq == std::string::npos ? "" : field.substr(eq + 1);
    char* end = nullptr;
    if (key == "pid") {
      owner->pid = strtoll(value.c_str(), &end, 10);
      pid = !value.empty() && end && !*end;
    } else if (key == "start") {
      owner->start = strtoull(value.c_str(), &end, 10);
      start = !value.empty() && end && !*end;
    } else if (key == "boot") {
      owner->boot = value;
    }
    at = next + 1;
  }
  return pid && start;
}

// Whether a live process of this user owns the journal: the very process
// that wrote it (its number, its start, this boot) still runs. This
// process owns its own journal while its store thread keeps the pending writes
// in it (after an end of the thread, a start of this process replays it).
bool ownedByALiveProcess(const JournalOwner& owner) {
  if (owner.boot != bootId()) return false;
  unsigned long long start = 0;
  uid_t uid = 0;
  if (!processStart(owner.pid, &start, &uid) || uid != geteuid() || start != owner.start) return false;
  return owner.pid != getpid() || state().journalHeld;
}

// A journal being replayed: locked while its pending writes are kept, removed
// once every one of them is done or stands in this process's journal.
struct ReplayedJournal {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  int fd = -1;
  ~ReplayedJournal() {
    // Only the very file replayed: a journal written since at that name
    // (this process's own) stays. Removed before its lock goes, so that a
    // process waiting for the lock finds nothing to replay.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode && unlink(path.c_str()) == 0)
      vexo_log("Quevane: the journal \"%s\" is replayed and removed.", path.c_str());
    if (fd >= 0) close(fd);
  }
};

}  // namespace

TarkuQuevaneStoreThread::JournalRead TarkuQuevaneStoreThread::readJournal(const std::string& path,
                                                                        TarkuQuevaneJournalRead* out,
                                                                        std::string* why) {
  out->lines.clear();
  out->source.reset();
  why->clear();
  // Never a link, never a wait on a FIFO, only a regular file of this user.
  PISSStoreOpen taken = PISSOpenStoreFile(AT_FDCWD, path, kStoreFileNoLinks | kStoreFileOwnOnly);
  *why = taken.why;
  FILE* f = taken.file;
  if (!f) return taken.missing ? kJournalLeft : kJournalRefused;
  std::unique_ptr<FILE, int (*)(FILE*)> file(f, fclose);
  struct stat opened, named;
  if (fstat(fileno(f), &opened) != 0) {
    *why = std::string("its status cannot be read: ") + strerror(errno);
    return kJournalRefused;
  }
  // Another start replays it (it holds the lock), or replayed it already
  // (the name no longer leads to the file opened).
  if (flock(fileno(f), LOCK_EX | LOCK_NB) != 0) return kJournalLeft;
  if (lstat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
    return kJournalLeft;
  PISSLineReader reader(f, path, kJournalMaxBytes, kJournalMaxLineBytes);
  std::string line;
  JournalOwner owner;
  bool ownerRead = false;
  while (reader.read(&line)) {
    if (line.empty() || line[0] == '#') continue;
    if (!ownerRead && parseOwner(line, &owner)) {
      ownerRead = true;
      // The live process it belongs to writes it itself.
      if (ownedByALiveProcess(owner)) return kJournalLeft;
      continue;
    }
    out->lines.emplace_back(reader.lines(), line);
  }
  if (reader.refused()) {
    out->lines.clear();
    *why = reader.why();
    return kJournalRefused;
  }
  if (ferror(f)) {
    out->lines.clear();
    *why = std::string("it cannot be read: ") + strerror(errno);
    return kJournalRefused;
  }
  if (!ownerRead) {
    // Written before journals named their owner: left alone while a
    // process of this user runs with its number.
    const std::string name = path.substr(path.rfind('/') + 1);
    const long long pid = atoll(name.c_str() + strlen(kJournalPrefix));
    unsigned long long start = 0;
    uid_t uid = 0;
    if (pid != getpid() && processStart(pid, &start, &uid) && uid == geteuid()) {
      out->lines.clear();
      return kJournalLeft;
    }
  }
  auto source = std::make_shared<ReplayedJournal>();
  source->path = path;
  source->device = opened.st_dev;
  source->inode = opened.st_ino;
  // The lock stays with the pending writes (a descriptor of its own).
  source->fd = fcntl(fileno(f), F_DUPFD_CLOEXEC, 0);
  out->source = source;
  return kJournalRead;
}

bool TarkuQuevaneStoreThread::writeJournal(const std::vector<std::string>& lines) {
  const std::string path = journalPath(int(getpid()));
  if (path.empty()) return false;
  if (lines.empty()) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      vexo_logError("Quevane: the journal \"%s\" could not be removed: %s", path.c_str(), strerror(errno));
      return false;
    }
    return true;
  }
  std::string text = "# Quevane records not yet written; the next start writes them.\n" + ownerLine() + "\n";
  for (const std::string& line : lines) {
    // Its reader would refuse it: never written.
    if (line.size() > kJournalMaxLineBytes) {
      vexo_logError("Quevane: a record of %zu bytes is too long for the journal \"%s\"; it is not kept there.",
                    line.size(), path.c_str());
      continue;
    }
    text += line + "\n";
  }
  if (!PISSTextWithinBound(text, kJournalMaxBytes, path.c_str()) || !PISSWriteFileAtomically(path, text, nullptr, kStoreFileNoLinks)) {
    vexo_logError("Quevane: the records not yet written could not be kept in \"%s\".", path.c_str());
    return false;
  }
  return true;
}
