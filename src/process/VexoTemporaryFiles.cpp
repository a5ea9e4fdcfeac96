#include "VexoTemporaryFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "MacFolders.h"
#include "MacProcesses.h"
#include "VexoSafeFiles.h"
#include "Vexo_Logging.h"

namespace VexoTemporaryFiles {

namespace {

const char kRecordPrefix[] = "ambrel-temp-";
const char kRecordSuffix[] = ".txt";
// The new record is written under the record's name and this suffix, then
// renamed over it.
const char kNewSuffix[] = ".new-";
// A record names the files of one process; anything longer is not ours.
const size_t kMaxRecordBytes = 1 << 20;

struct Entry {
  std::string path;
  bool folder;
  // Seen on disk at a write of the record. A path is often noted before it
  // is made (a render-log folder the host makes later); only one that was
  // there and is gone has been removed by others.
  bool seen;
};

// Guards the list and the record. Timed, so that a process ending from
// another thread never waits long for a holder that is stuck.
std::timed_mutex& lock() {
  static std::timed_mutex* m = new std::timed_mutex;
  return *m;
}

// What one process noted, and whether it has looked for an earlier record
// under its own id; owner is that process. A forked child inherits its
// parent's copy, but it is a new process with an id of its own: it starts
// afresh, its parent's paths are the parent's to remove, and the record
// under its id is not its own.
struct ProcessNotes {
  pid_t owner = 0;
  std::vector<Entry> entries;
  bool ownIdChecked = false;
};
// This process's notes. Called under the lock.
ProcessNotes& notes() {
  static ProcessNotes* n = new ProcessNotes;
  const pid_t self = getpid();
  if (n->owner != self) {
    n->owner = self;
    n->entries.clear();
    n->ownIdChecked = false;
  }
  return *n;
}
std::vector<Entry>& entries() { return notes().entries; }

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string realFolder(const std::string& path) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return "";
  return resolved;
}

int removeTreeEntry(const char* path, const struct stat* st, int type, struct FTW*) {
  // Entries of another user stay, and so does the folder that holds them.
  if (st && st->st_uid != geteuid() && type != FTW_SL && type != FTW_SLN) return 0;
  if (type == FTW_DP)
    rmdir(path);
  else
    unlink(path);
  return 0;
}

// The process id of a record's name "<prefix><pid><suffix><tail>" (at
// most nine digits), or 0.
long recordOwner(const std::string& name, const std::string& prefix, const std::string& suffix, std::string* tail) {
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  size_t end = prefix.size();
  while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
  if (end == prefix.size() || end - prefix.size() > 9 || name.compare(end, suffix.size(), suffix) != 0) return 0;
  *tail = name.substr(end + suffix.size());
  return atol(name.substr(prefix.size(), end - prefix.size()).c_str());
}

bool readOwnRecord(const std::string& path, std::string* text) {
  return VexoSafeFiles::readOwnFile(path.c_str(), geteuid(), kMaxRecordBytes, text);
}

// Removes what the record at path names, then the record. How many went.
int removeRecordAndWhatItNames(const std::string& path, long pid) {
  std::string text;
  int removed = 0;
  if (readOwnRecord(path, &text)) {
    forEachRecordLine(text, [&](char kind, const std::string& named) {
      if ((kind == 'F' || kind == 'D') && removePath(named)) {
        vexo_log("Removed %s, left by process %ld, which is gone.", named.c_str(), pid);
        ++removed;
      }
    });
  }
  unlink(path.c_str());
  return removed;
}

// A record under this process's id before it wrote one is a gone
// process's, whose id was used again: what it names goes first. Called
// under the lock.
void checkOwnIdOnce(const std::string& record) {
  ProcessNotes& n = notes();
  if (n.ownIdChecked) return;
  n.ownIdChecked = true;
  if (exists(record)) removeRecordAndWhatItNames(record, long(getpid()));
}

// Writes the list as the record: a new file, made exclusively, renamed over
// the record; with an empty list the record goes. Called under the lock.
void writeRecord() {
  const std::string record = recordPath(getpid());
  if (record.empty()) return;
  checkOwnIdOnce(record);
  // Paths removed by others (a job that took over a copy) leave the list.
  std::vector<Entry>& list = entries();
  for (size_t i = 0; i < list.size();) {
    const bool there = exists(list[i].path);
    if (!there && list[i].seen) {
      list.erase(list.begin() + long(i));
    } else {
      list[i].seen = there;
      ++i;
    }
  }
  if (list.empty()) {
    unlink(record.c_str());
    return;
  }
  std::string text;
  for (const Entry& e : list) text += std::string(e.folder ? "D " : "F ") + e.path + "\n";
  std::string pattern = record + kNewSuffix + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    vexo_logWarning("Unable to write the record of temporary files %s (%d)", record.c_str(), errno);
    return;
  }
  bool ok = VexoSafeFiles::writeAll(fd, text.data(), text.size());
  if (close(fd) != 0) ok = false;
  if (!ok || rename(name.data(), record.c_str()) != 0) {
    vexo_logWarning("Unable to write the record of temporary files %s (%d)", record.c_str(), errno);
    unlink(name.data());
  }
}

}  // namespace

std::string folder() {
  std::string f = MacFolderPath(kMacTemporaryFolder);
  if (f.empty()) return f;
  if (f.back() != '/') f += '/';
  return f;
}

std::string whyNoFolder() {
  // The folder looked for when $TMPDIR is no folder of the user's alone
  // (MacFolders.h): "ambrel-<uid>" in $TMPDIR, else in /tmp.
  const char* t = getenv("TMPDIR");
  std::string base = t && *t == '/' ? std::string(t) : std::string("/tmp");
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string own = base + "/ambrel-" + std::to_string(static_cast<unsigned long>(getuid()));
  const std::string named = "your temporary folder \"" + own + "\"";
  struct stat st;
  if (lstat(own.c_str(), &st) != 0) {
    if (errno != ENOENT) return named + " cannot be looked at (" + std::string(strerror(errno)) + ")";
    return named + " could not be made in \"" + base + "\"";
  }
  if (S_ISLNK(st.st_mode)) return named + " is a link, not a folder";
  if (!S_ISDIR(st.st_mode)) return named + " is not a folder";
  if (st.st_uid != getuid()) return named + " belongs to another user";
  return named + " could not be made private to you";
}

std::string recordPath(pid_t pid) {
  const std::string f = folder();
  if (f.empty()) return "";
  return f + kRecordPrefix + std::to_string(long(pid)) + kRecordSuffix;
}

bool isInFolder(const std::string& path) {
  const std::string f = folder();
  // A zero byte would make the name checked here differ from the one the
  // file calls see.
  if (f.empty() || path.empty() || path.find('\0') != std::string::npos) return false;
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos || slash + 1 >= p.size()) return false;
  const std::string name = p.substr(slash + 1);
  if (name == "." || name == "..") return false;
  const std::string parent = realFolder(slash == 0 ? "/" : p.substr(0, slash));
  return !parent.empty() && parent == realFolder(f);
}

bool removePath(const std::string& path) {
  if (!isInFolder(path)) return false;
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st;
  if (lstat(p.c_str(), &st) != 0 || st.st_uid != geteuid()) return false;
  if (S_ISREG(st.st_mode)) return unlink(p.c_str()) == 0;
  if (!S_ISDIR(st.st_mode)) return false;
  nftw(p.c_str(), removeTreeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  return !exists(p);
}

bool add(const std::string& path, bool isFolder) {
  if (!isInFolder(path)) return false;
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::lock_guard<std::timed_mutex> guard(lock());
  for (const Entry& e : entries())
    if (e.path == p) return true;
  entries().push_back({p, isFolder, false});
  writeRecord();
  return true;
}

void removeAllBut(std::vector<std::string>* paths, const std::string& keep) {
  std::vector<std::string> kept;
  for (const std::string& p : *paths) {
    if (!keep.empty() && p == keep)
      kept.push_back(p);
    else
      remove(p);
  }
  paths->swap(kept);
}

void remove(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::lock_guard<std::timed_mutex> guard(lock());
  removePath(p);
  std::vector<Entry>& list = entries();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].path == p) {
      // Only a changed list is written again.
      list.erase(list.begin() + long(i));
      writeRecord();
      break;
    }
  }
}

void removeAll() {
  std::unique_lock<std::timed_mutex> guard(lock(), std::defer_lock);
  if (!guard.try_lock_for(std::chrono::seconds(2))) return;
  for (const Entry& e : entries()) removePath(e.path);
  entries().clear();
  const std::string record = recordPath(getpid());
  if (record.empty()) return;
  checkOwnIdOnce(record);
  unlink(record.c_str());
}

int removeLeftoversOfGoneProcesses() {
  const std::string f = folder();
  if (f.empty()) return 0;
  int removed = 0;
  for (const GoneRecord& r : recordsOfGoneProcesses(f, kRecordPrefix, kRecordSuffix)) {
    if (r.tail.empty())
      removed += removeRecordAndWhatItNames(f + r.name, r.pid);
    else if (r.tail.compare(0, sizeof kNewSuffix - 1, kNewSuffix) == 0)
      removePath(f + r.name);  // a record that a gone process was writing when it ended
  }
  return removed;
}

std::vector<GoneRecord> recordsOfGoneProcesses(const std::string& folder, const std::string& prefix,
                                               const std::string& suffix) {
  std::vector<GoneRecord> gone;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return gone;
  while (struct dirent* e = readdir(dir)) {
    std::string tail;
    const long pid = recordOwner(e->d_name, prefix, suffix, &tail);
    if (pid > 0 && pid != long(getpid()) && !MacProcessExists(pid_t(pid))) gone.push_back({e->d_name, pid, tail});
  }
  closedir(dir);
  return gone;
}

void forEachRecordLine(const std::string& text, const std::function<void(char, const std::string&)>& take) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end - at > 2 && text[at + 1] == ' ') take(text[at], text.substr(at + 2, end - at - 2));
    at = end + 1;
  }
}

}  // namespace VexoTemporaryFiles
