#include "TarkuQuevaneJournal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "TarkuPISSFileIO.h"
#include "TarkuPISSRenderQueue.h"
#include "Vexo_Logging.h"

namespace {

const char kPrefix[] = "QuevanePendingRecords-";
const char kSuffix[] = ".txt";
const char kComment[] = "# Quevane changes not yet written to the queue files; the next start writes them.";
const char kWritten[] = "written";
// A journal holds a few changes; the largest is an item's end.
const size_t kMaxBytes = kPISSMaxSettingsFileBytes;
const size_t kMaxLineBytes = 16 * kPISSMaxLineBytes;
// Lines a file may gather before it is written anew whole with what stands
// (when most of them no longer stand).
const size_t kCompactAfterLines = 64;

std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c == '0' ? '\0' : c;
  }
  return out;
}

// A line: its kind, then key=value fields (escaped), tab-separated.
std::string lineOf(const std::string& kind, const TarkuQuevaneJournal::Fields& fields) {
  std::string line = kind;
  for (const auto& f : fields) line += "\t" + f.first + "=" + escape(f.second);
  return line;
}

bool parseLine(const std::string& line, std::string* kind, std::vector<std::pair<std::string, std::string>>* fields) {
  size_t at = line.find('\t');
  *kind = line.substr(0, at);
  while (at != std::string::npos) {
    const size_t next = line.find('\t', at + 1);
    const std::string field = line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    const size_t eq = field.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    fields->emplace_back(field.substr(0, eq), unescape(field.substr(eq + 1)));
    at = next;
  }
  return !kind->empty();
}

uint64_t numberOf(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19) return 0;
  return strtoull(text.c_str(), nullptr, 10);
}

std::string queueFolder() {
  std::string path = TarkuPISSRenderQueue().getPathToQueueFile();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// ---- The owner of a journal ----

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

struct Owner {
  long long pid = 0;
  unsigned long long start = 0;
  std::string boot;
};

Owner readOwnerOfThisProcess() {
  Owner o;
  uid_t uid = 0;
  o.pid = getpid();
  processStart(o.pid, &o.start, &uid);
  o.boot = bootId();
  return o;
}

Owner thisProcess() {
  static const Owner self = readOwnerOfThisProcess();
  // A child made by fork is another process.
  if (self.pid != getpid()) return readOwnerOfThisProcess();
  return self;
}

std::string ownerLine() {
  const Owner o = thisProcess();
  return "owner\tpid=" + std::to_string(o.pid) + "\tstart=" + std::to_string(o.start) + "\tboot=" + o.boot;
}

bool parseOwner(const std::string& line, Owner* owner) {
  if (line.compare(0, 6, "owner\t") != 0) return false;
  std::string kind;
  std::vector<std::pair<std::string, std::string>> fields;
  if (!parseLine(line, &kind, &fields)) return false;
  bool pid = false, start = false;
  for (const auto& f : fields) {
    char* end = nullptr;
    if (f.first == "pid") {
      owner->pid = strtoll(f.second.c_str(), &end, 10);
      pid = !f.second.empty() && end && !*end;
    } else if (f.first == "start") {
      owner->start = strtoull(f.second.c_str(), &end, 10);
      start = !f.second.empty() && end && !*end;
    } else if (f.first == "boot") {
      owner->boot = f.second;
    }
  }
  return pid && start;
}

bool sameProcess(const Owner& a, const Owner& b) { return a.pid == b.pid && a.start == b.start && a.boot == b.boot; }

// Whether a live process of this user wrote the journal: the very process
// (its number, its start, this boot) still runs.
bool ownedByALiveProcess(const Owner& owner) {
  if (owner.boot != bootId()) return false;
  unsigned long long start = 0;
  uid_t uid = 0;
  return processStart(owner.pid, &start, &uid) && uid == geteuid() && start == owner.start;
}

// ---- Reading a journal ----

struct Parsed {
  bool ownerRead = false;
  Owner owner;
  std::vector<TarkuQuevaneJournal::Change> changes;  // standing
  std::vector<int> unreadable;
};

// Reads the lines of an open journal: its owner, its standing changes.
// False with *why when the reader refused it.
bool parseJournal(FILE* f, const std::string& path, Parsed* out, std::string* why) {
  PISSLineReader reader(f, path, kMaxBytes, kMaxLineBytes);
  std::string line;
  std::set<uint64_t> written;
  while (reader.read(&line)) {
    if (line.empty() || line[0] == '#') continue;
    if (!out->ownerRead && parseOwner(line, &out->owner)) {
      out->ownerRead = true;
      continue;
    }
    TarkuQuevaneJournal::Change change;
    std::vector<std::pair<std::string, std::string>> fields;
    if (!parseLine(line, &change.kind, &fields)) {
      out->unreadable.push_back(reader.lines());
      continue;
    }
    change.line = reader.lines();
    for (const auto& field : fields) {
      if (field.first == "id")
        change.id = numberOf(field.second);
      else
        change.fields[field.first] = field.second;
    }
    if (change.kind == kWritten) {
      if (change.id) written.insert(change.id);
      continue;
    }
    out->changes.push_back(std::move(change));
  }
  if (reader.refused()) {
    *why = reader.why();
    return false;
  }
  if (ferror(f)) {
    *why = std::string("it cannot be read: ") + strerror(errno);
    return false;
  }
  out->changes.erase(std::remove_if(out->changes.begin(), out->changes.end(),
                                    [&](const TarkuQuevaneJournal::Change& c) { return c.id && written.count(c.id); }),
                     out->changes.end());
  return true;
}

// A journal being replayed: locked while its changes are carried, removed
// once every holder let go.
struct ReplayedJournal {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  int fd = -1;
  ~ReplayedJournal() {
    // Only the very file replayed: another file written since at that name
    // stays. Removed before its lock goes, so that a process waiting for the
    // lock finds nothing to replay.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode && unlink(path.c_str()) == 0)
      vexo_log("Quevane: the journal \"%s\" is replayed and removed.", path.c_str());
    if (fd >= 0) close(fd);
  }
};

// ---- This process's journal ----

// Never destroyed: a change may be made while the process ends.
struct Own {
  std::mutex lock;
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  uint64_t nextId = 1;
  std::map<uint64_t, std::string> standing;  // number -> line as written
  std::set<uint64_t> kept;                   // kept by a pending write
  size_t fileLines = 0;                      // change and "written" lines in the file
  // What stood at this process's name before it first wrote there is
  // taken in (takeInAtOwnName).
  bool takenIn = false;
  bool failing = false;
  bool failureNews = false;
  std::string failedPath, failedWhy;
};

Own& own() {
  static Own* o = new Own();
  return *o;
}

void closeOwn(Own& o) {
  if (o.fd >= 0) close(o.fd);
  o.fd = -1;
}

// The whole text of this process's journal as memory holds it.
std::string wholeText(const Own& o) {
  std::string text = std::string(kComment) + "\n" + ownerLine() + "\n";
  for (const auto& s : o.standing) text += s.second + "\n";
  return text;
}

bool fail(Own& o, const std::string& path, const std::string& why) {
  closeOwn(o);
  if (!o.failing) {
    o.failing = true;
    o.failureNews = true;
    o.failedPath = path;
    o.failedWhy = why;
    vexo_logError("Quevane: changes cannot be kept in \"%s\": %s.", path.c_str(), why.c_str());
  }
  return false;
}

// Writes the file anew whole from memory (atomically) and opens it for
// appending.
bool rewriteOwn(Own& o, const std::string& path) {
  closeOwn(o);
  const std::string text = wholeText(o);
  std::string why;
  if (!PISSTextWithinBound(text, kMaxBytes, path.c_str(), &why)) return fail(o, path, why);
  if (!PISSWriteFileAtomically(path, text, nullptr, kStoreFileNoLinks)) return fail(o, path, std::string("it could not be written (") + strerror(errno) + ")");
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    const int error = errno;
    if (fd >= 0) close(fd);
    return fail(o, path, std::string("it could not be opened (") + strerror(error) + ")");
  }
  o.fd = fd;
  o.device = st.st_dev;
  o.inode = st.st_ino;
  o.fileLines = o.standing.size();
  return true;
}

// Takes in what stands at this process's name when this process has not
// written there yet: its own journal (memory holds it), or an ended
// process's that bore this number (its changes carried, not kept). False
// with *why when something there cannot be read as a journal of this user.
bool takeInAtOwnName(Own& o, const std::string& path, std::string* why) {
  PISSStoreOpen taken = PISSOpenStoreFile(AT_FDCWD, path, kStoreFileNoLinks | kStoreFileOwnOnly);
  *why = taken.why;
  FILE* f = taken.file;
  if (!f) return taken.missing;
  Parsed parsed;
  const bool read = parseJournal(f, path, &parsed, why);
  fclose(f);
  if (!read) return false;
  if (parsed.ownerRead && sameProcess(parsed.owner, thisProcess())) return true;
  for (const TarkuQuevaneJournal::Change& c : parsed.changes) {
    TarkuQuevaneJournal::Fields fields(c.fields.begin(), c.fields.end());
    const uint64_t id = o.nextId++;
    fields.emplace_back("id", std::to_string(id));
    o.standing[id] = lineOf(c.kind, fields);
  }
  if (!parsed.changes.empty())
    vexo_log("Quevane: %zu change(s) of an ended process in \"%s\" are carried into this process's journal.",
             parsed.changes.size(), path.c_str());
  return true;
}

// Opens this process's journal for appending (lock held): the file as it
// stood when last written, or written anew whole from memory.
bool openOwn(Own& o, const std::string& path) {
  if (path.empty()) return fail(o, "QuevanePendingRecords", "the queue folder is not known");
  if (o.fd >= 0) {
    struct stat opened, named;
    if (fstat(o.fd, &opened) == 0 && opened.st_nlink > 0 && lstat(path.c_str(), &named) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
      return true;
    // Removed or replaced under the process: written anew.
    closeOwn(o);
  }
  if (!o.takenIn) {
    std::string why;
    if (!takeInAtOwnName(o, path, &why)) return fail(o, path, why);
    o.takenIn = true;
  }
  return rewriteOwn(o, path);
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

std::string TarkuQuevaneJournal::Change::key() const {
  std::string text = kind;
  for (const auto& f : fields) text += "\t" + f.first + "=" + escape(f.second);
  return text;
}

uint64_t TarkuQuevaneJournal::append(const std::string& kind, const Fields& fields) {
  Own& o = own();
  std::lock_guard<std::mutex> guard(o.lock);
  const std::string path = TarkuQuevaneJournal::path(int(getpid()));
  const uint64_t id = o.nextId++;
  Fields numbered = fields;
  numbered.emplace_back("id", std::to_string(id));
  const std::string line = lineOf(kind, numbered);
  if (line.size() > kMaxLineBytes) {
    fail(o, path, "a change of " + std::to_string(line.size()) + " bytes is longer than a journal's line");
    return 0;
  }
  if (!openOwn(o, path)) return 0;
  if (!writeAll(o.fd, line + "\n") || fdatasync(o.fd) != 0) {
    fail(o, path, std::string("it could not be written (") + strerror(errno) + ")");
    return 0;
  }
  o.standing[id] = line;
  o.kept.insert(id);
  ++o.fileLines;
  if (o.failing) {
    o.failing = false;
    vexo_log("Quevane: changes are kept in \"%s\" again.", path.c_str());
  }
  return id;
}

void TarkuQuevaneJournal::takeOut(uint64_t id) {
  if (!id) return;
  Own& o = own();
  std::lock_guard<std::mutex> guard(o.lock);
  o.kept.erase(id);
  if (!o.standing.erase(id)) return;
  const std::string path = TarkuQuevaneJournal::path(int(getpid()));
  if (o.standing.empty()) {
    // Nothing stands: the file goes (only the very file written).
    struct stat named;
    if (o.fd >= 0 && lstat(path.c_str(), &named) == 0 && named.st_dev == o.device && named.st_ino == o.inode &&
        unlink(path.c_str()) != 0)
      vexo_logError("Quevane: the journal \"%s\" could not be removed: %s", path.c_str(), strerror(errno));
    closeOwn(o);
    o.fileLines = 0;
    return;
  }
  if (!openOwn(o, path)) return;
  if (o.fileLines >= kCompactAfterLines && o.fileLines > 4 * o.standing.size()) {
    rewriteOwn(o, path);
    return;
  }
  if (!writeAll(o.fd, std::string(kWritten) + "\tid=" + std::to_string(id) + "\n") || fdatasync(o.fd) != 0) {
    // Written anew whole at the next change.
    closeOwn(o);
    return;
  }
  ++o.fileLines;
}

int TarkuQuevaneJournal::standing() {
  Own& o = own();
  std::lock_guard<std::mutex> guard(o.lock);
  return int(o.standing.size());
}

bool TarkuQuevaneJournal::failureToTell(std::string* path, std::string* why) {
  Own& o = own();
  std::lock_guard<std::mutex> guard(o.lock);
  if (!o.failureNews) return false;
  o.failureNews = false;
  *path = o.failedPath;
  *why = o.failedWhy;
  return true;
}

void TarkuQuevaneJournal::letGo() {
  Own& o = own();
  std::lock_guard<std::mutex> guard(o.lock);
  o.kept.clear();
}

std::vector<TarkuQuevaneJournal::Change> TarkuQuevaneJournal::takeLeft(std::string* refused) {
  refused->clear();
  std::vector<Change> left;
  Own& o = own();
  std::lock_guard<std::mutex> guard(o.lock);
  const std::string path = TarkuQuevaneJournal::path(int(getpid()));
  if (path.empty()) return left;
  if (!o.takenIn) {
    // An ended process's journal at this number is taken in, and this
    // process's journal written in its place.
    std::string why;
    if (!takeInAtOwnName(o, path, &why)) {
      *refused = why;
      return left;
    }
    if (!o.standing.empty() && !rewriteOwn(o, path)) {
      // Not written: the ended process's file stays as it was, for a
      // later start; nothing of it is taken now.
      o.standing.clear();
      return left;
    }
    o.takenIn = true;
  }
  for (const auto& s : o.standing) {
    if (o.kept.count(s.first)) continue;
    Change c;
    std::vector<std::pair<std::string, std::string>> fields;
    if (!parseLine(s.second, &c.kind, &fields)) continue;
    for (const auto& f : fields)
      if (f.first != "id") c.fields[f.first] = f.second;
    c.id = s.first;
    left.push_back(std::move(c));
    o.kept.insert(s.first);
  }
  return left;
}

std::string TarkuQuevaneJournal::path(int pid) {
  const std::string folder = queueFolder();
  if (folder.empty()) return std::string();
  return folder + "/" + kPrefix + std::to_string(pid) + kSuffix;
}

size_t TarkuQuevaneJournal::maxBytes() { return kMaxBytes; }
size_t TarkuQuevaneJournal::maxLineBytes() { return kMaxLineBytes; }

std::vector<std::string> TarkuQuevaneJournal::toReplay() {
  std::vector<std::string> found;
  const std::string folder = queueFolder();
  DIR* dir = folder.empty() ? nullptr : opendir(folder.c_str());
  if (!dir) return found;
  const std::string prefix = kPrefix, suffix = kSuffix;
  const std::string mine = prefix + std::to_string(getpid()) + suffix;
  while (struct dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == mine) continue;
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

TarkuQuevaneJournal::ReadResult TarkuQuevaneJournal::read(const std::string& path, Read* out, std::string* why) {
  out->changes.clear();
  out->unreadable.clear();
  out->source.reset();
  why->clear();
  // Never a link, never a wait on a FIFO, only a regular file of this user.
  PISSStoreOpen taken = PISSOpenStoreFile(AT_FDCWD, path, kStoreFileNoLinks | kStoreFileOwnOnly);
  *why = taken.why;
  FILE* f = taken.file;
  if (!f) return taken.missing ? kLeft : kRefused;
  std::unique_ptr<FILE, int (*)(FILE*)> file(f, fclose);
  struct stat opened, named;
  if (fstat(fileno(f), &opened) != 0) {
    *why = std::string("its status cannot be read: ") + strerror(errno);
    return kRefused;
  }
  // Another start replays it (it holds the lock), or replayed it already
  // (the name no longer leads to the file opened).
  if (flock(fileno(f), LOCK_EX | LOCK_NB) != 0) return kLeft;
  if (lstat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) return kLeft;
  Parsed parsed;
  if (!parseJournal(f, path, &parsed, why)) return kRefused;
  if (parsed.ownerRead) {
    // The live process it belongs to writes it itself.
    if (ownedByALiveProcess(parsed.owner)) return kLeft;
  } else {
    // Written before journals named their owner: left alone while a
    // process of this user runs with its number.
    const std::string name = path.substr(path.rfind('/') + 1);
    const long long pid = atoll(name.c_str() + strlen(kPrefix));
    unsigned long long start = 0;
    uid_t uid = 0;
    if (pid != getpid() && processStart(pid, &start, &uid) && uid == geteuid()) return kLeft;
  }
  out->changes = std::move(parsed.changes);
  out->unreadable = std::move(parsed.unreadable);
  auto source = std::make_shared<ReplayedJournal>();
  source->path = path;
  source->device = opened.st_dev;
  source->inode = opened.st_ino;
  // The lock stays with the hold (a descriptor of its own).
  source->fd = fcntl(fileno(f), F_DUPFD_CLOEXEC, 0);
  out->source = source;
  return kRead;
}
