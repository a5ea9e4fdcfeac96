#include "Vexo_RTFMLeftovers.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "VexoSafeFiles.h"
#include "VexoTemporaryFiles.h"
#include "Vexo_Logging.h"
#include "Vexo_ProjectCopyBeside.h"

namespace {

const char kRecordPrefix[] = "ambrel-rewrite-";
const char kBesidePrefix[] = "ambrel-beside-";
const char kRecordSuffix[] = ".txt";
// A new record written under the record's name and this, then renamed.
const char kNewRecordMark[] = ".new-";
const char kStagingMark[] = ".ambrel-";
// The project writer's temporary file beside its destination.
const char kWriterMark[] = ".tmp-";
// mkstemp's six characters after the staging prefix.
const size_t kUniqueChars = 6;
// An owner record names a few files and folders; anything longer is not
// ours.
const size_t kMaxRecordBytes = 1 << 20;
// Places noted in one process's record of files beside the user's files:
// beyond this many, new places are not noted (and logged).
const size_t kMaxPlaces = 2000;

std::string withSlash(const std::string& folder) {
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

// Removes path when it is a regular file of this user (never a link, a
// folder or another user's file).
bool removeOwnFile(const std::string& path, long pid) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) return false;
  if (unlink(path.c_str()) != 0) return false;
  vexo_log("Removed %s, left by process %ld, which is gone.", path.c_str(), pid);
  return true;
}

bool readOwnRecord(const std::string& path, std::string* text) {
  return VexoSafeFiles::readOwnFile(path.c_str(), getuid(), kMaxRecordBytes, text);
}

// Removes the regular files of this user in folder whose names match.
int removeOwnFilesIn(const std::string& folder, const std::function<bool(const std::string&)>& matches, long pid) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(dir))
    if (matches(e->d_name)) names.push_back(e->d_name);
  closedir(dir);
  const std::string prefix = withSlash(folder);
  int removed = 0;
  for (const std::string& name : names) removed += removeOwnFile(prefix + name, pid) ? 1 : 0;
  return removed;
}

// The letters of the six characters that end a private folder's name
// (VexoSafeFiles and mkdtemp use these).
bool isUniqueTail(const std::string& name, size_t from) {
  if (name.size() != from + kUniqueChars) return false;
  for (size_t i = from; i < name.size(); ++i)
    if (!isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// What one sweep found: the entries the proven lines of the records named
// (whatever became of them: each line logs its own outcome), and the
// entries that only a name notes. Those are logged once each, after every
// proven line acted, and only when a proven line did not speak for them.
struct SweepFindings {
  std::set<std::string> provenPaths;
  std::set<std::pair<dev_t, ino_t>> provenEntries;
  // Entries "<prefix>XXXXXX" that a name-only line noted, with the id of the
  // process whose record named them (the first one that did).
  std::map<std::string, long> unproven;
};

// Notes that a proven line names path, before it acts: what stands there
// now (if anything) is that line's to tell of.
void noteProven(SweepFindings* found, const std::string& path) {
  if (!found) return;
  found->provenPaths.insert(path);
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) found->provenEntries.insert(std::make_pair(st.st_dev, st.st_ino));
}

// Finds, beside the user's files, the entries "<prefix>XXXXXX" that the
// prefix of a record names (noted before they were made: the prefix's last
// name ends with mark). Nothing proves they are the gone process's own: a
// kill between the making and the note of the device and inode, a record
// of the older form that noted prefixes only, or an entry someone else
// named so. They stay; logUnproven tells of those still there.
void findUnprovenBeside(const std::string& prefix, const std::string& mark, long pid, SweepFindings* found) {
  const size_t slash = prefix.rfind('/');
  if (!found || slash == std::string::npos || prefix.size() < slash + 1 + mark.size() ||
      prefix.compare(prefix.size() - mark.size(), mark.size(), mark) != 0)
    return;
  const std::string folder = slash == 0 ? "/" : prefix.substr(0, slash);
  const std::string base = prefix.substr(slash + 1);
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (struct dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() == base.size() + kUniqueChars && name.compare(0, base.size(), base) == 0)
      found->unproven.insert(std::make_pair(withSlash(folder) + name, pid));
  }
  closedir(dir);
}

// Logs, once each, the entries only a name notes that are still there and
// that no proven line spoke for (by their path or as the same entry).
void logUnproven(const SweepFindings& found) {
  std::set<std::pair<dev_t, ino_t>> logged;
  for (const auto& entry : found.unproven) {
    struct stat st;
    if (found.provenPaths.count(entry.first) || lstat(entry.first.c_str(), &st) != 0) continue;
    const std::pair<dev_t, ino_t> id(st.st_dev, st.st_ino);
    if (found.provenEntries.count(id) || !logged.insert(id).second) continue;
    vexo_logWarning("Left %s: nothing proves that process %ld, which is gone, made it.", entry.first.c_str(),
                    entry.second);
  }
}

// Reads "<device> <inode> <path>" (a line of a made folder); false for
// anything else.
bool parseMadeLine(const std::string& text, dev_t* dev, ino_t* ino, std::string* path) {
  size_t at = 0;
  unsigned long long numbers[2];
  for (unsigned long long& n : numbers) {
    const size_t end = text.find(' ', at);
    if (end == std::string::npos || end == at || end - at > 20 ||
        text.find_first_not_of("0123456789", at) != end)
      return false;
    errno = 0;
    n = strtoull(text.c_str() + at, nullptr, 10);
    if (errno) return false;
    at = end + 1;
  }
  *dev = dev_t(numbers[0]);
  *ino = ino_t(numbers[1]);
  if (numbers[0] != (unsigned long long)*dev || numbers[1] != (unsigned long long)*ino) return false;
  *path = text.substr(at);
  return !path->empty() && (*path)[0] == '/' && path->find('\0') == std::string::npos;
}

// A line "<kind> <device> <inode> <path>" of a made folder.
std::string madeLine(char kind, const struct stat& st, const std::string& path) {
  return std::string(1, kind) + " " + std::to_string((unsigned long long)st.st_dev) + " " +
         std::to_string((unsigned long long)st.st_ino) + " " + path;
}

}  // namespace

int Vexo_RTFMLeftovers::removeMadeFolder(const std::string& path, dev_t dev, ino_t ino,
                                         const std::function<bool(const std::string&)>& isOwnEntry,
                                         const char* whose) {
  std::string parentPath, name;
  if (!VexoSafeFiles::splitPath(path, &parentPath, &name)) return 0;
  const int parent = open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat named;
  if (parent < 0 || fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    // Gone already, or moved away by someone: nothing there is ours.
    if (parent >= 0) close(parent);
    vexo_log("%s, made by %s, is no longer there.", path.c_str(), whose);
    return 0;
  }
  // Only while the name still leads to the very folder that was made: a
  // real folder (never through a link), the user's, owner-only.
  const int folder = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  const bool same = folder >= 0 && fstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == dev &&
                    st.st_ino == ino;
  if (!same) {
    vexo_logWarning("Left %s: it is not the folder %s made there (another entry has its name now).", path.c_str(),
                    whose);
  } else if (st.st_uid != geteuid()) {
    vexo_logWarning("Left %s, made by %s: it belongs to another user now.", path.c_str(), whose);
  } else if ((st.st_mode & 077) != 0) {
    // Others may have put entries in it, or may still: nothing in it is
    // taken for the maker's.
    vexo_logWarning("Left %s, made by %s: it is no longer owner-only (its mode is %04o).", path.c_str(), whose,
                    unsigned(st.st_mode & 07777));
  }
  if (!same || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    // Nothing in it is removed, and it stays.
    if (folder >= 0) close(folder);
    close(parent);
    return 0;
  }
  // Inside, only the entries the code gives names to, one by one: regular
  // files of the user's. Anything else stays, and with it the folder.
  std::vector<std::string> own, foreign;
  const int listing = dup(folder);
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (!dir && listing >= 0) close(listing);
  if (dir) {
    while (struct dirent* e = readdir(dir)) {
      const std::string entry = e->d_name;
      if (entry == "." || entry == "..") continue;
      struct stat in;
      if (isOwnEntry(entry) && fstatat(folder, entry.c_str(), &in, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(in.st_mode) && in.st_uid == geteuid())
        own.push_back(entry);
      else
        foreign.push_back(entry);
    }
    closedir(dir);
  }
  int removed = 0;
  for (const std::string& entry : own) {
    if (unlinkat(folder, entry.c_str(), 0) == 0) {
      removed = 1;
    } else {
      foreign.push_back(entry);
    }
  }
  close(folder);
  if (!dir || !foreign.empty()) {
    std::string list;
    for (const std::string& entry : foreign) list += (list.empty() ? "\"" : ", \"") + entry + "\"";
    vexo_logWarning("Left %s, made by %s: it holds %s, which it did not put there.", path.c_str(), whose,
                    dir ? list.c_str() : "entries that cannot be listed");
    close(parent);
    return removed;
  }
  // Removed only while the name still leads to it (an empty folder alone
  // can be removed by name).
  if (fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == dev &&
      named.st_ino == ino && unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) {
    vexo_log("Removed %s, made by %s.", path.c_str(), whose);
    removed = 1;
  }
  close(parent);
  return removed;
}

namespace {

// A private folder of a new file, "n <device> <inode> <folder>/.ambrel-new-
// <pid>-XXXXXX/<file>", of process pid: removed with its one file while it
// is still that folder.
int removeProvenStagingFolder(const std::string& text, long pid, SweepFindings* found) {
  dev_t dev;
  ino_t ino;
  std::string path, folder, file, where, name;
  if (!parseMadeLine(text, &dev, &ino, &path) || !VexoSafeFiles::splitPath(path, &folder, &file) ||
      !VexoSafeFiles::splitPath(folder, &where, &name))
    return 0;
  const std::string prefix = VexoSafeFiles::stagingPrefixOf(pid);
  if (name.compare(0, prefix.size(), prefix) != 0 || !isUniqueTail(name, prefix.size())) return 0;
  noteProven(found, folder);
  const std::string whose = "process " + std::to_string(pid);
  return Vexo_RTFMLeftovers::removeMadeFolder(folder, dev, ino, [&](const std::string& entry) { return entry == file; },
                                             whose.c_str());
}

// A project copy folder "c <device> <inode> <folder>/<project>.ambrel-<pid>-
// XXXXXX" of process pid: removed with the copies in it while it is still
// that folder.
int removeProvenCopyFolder(const std::string& text, long pid, SweepFindings* found) {
  dev_t dev;
  ino_t ino;
  std::string path;
  if (!parseMadeLine(text, &dev, &ino, &path)) return 0;
  noteProven(found, path);
  const std::string whose = "process " + std::to_string(pid);
  return Vexo_ProjectCopyBeside::removeFolder(path, dev, ino, pid, whose.c_str());
}

// The mark that ends a project copy folder's prefix of process pid.
std::string copyFolderMark(long pid) { return std::string(kStagingMark) + std::to_string(pid) + "-"; }

// The writer's temporary files of the rewritten copy,
// "<copy>.tmp-<pid>-<n>", that the prefix of an owner record names; the
// prefix must be the rewritten copy in folder with the record owner's id.
int removeWriterFiles(const std::string& folder, const std::string& prefix, long pid) {
  const std::string expected = folder + Vexo_RTFMLeftovers::kFinalOutputName + kWriterMark + std::to_string(pid) + "-";
  if (prefix != expected) return 0;
  const std::string base = prefix.substr(folder.size());
  return removeOwnFilesIn(folder, [&](const std::string& name) {
    return name.size() > base.size() && name.compare(0, base.size(), base) == 0 &&
           name.find_first_not_of("0123456789", base.size()) == std::string::npos;
  }, pid);
}

// What an owner record of process pid names, in the order of the sweep:
// first its files in the temporary folder and the private folders of new
// files (which may lie in a project copy folder), then its project copy
// folders, and last the names noted before anything was made, whose
// entries still there are found for logUnproven. A line holding a zero byte
// is skipped: the path the checks see would differ from the one the file
// calls see (a record's folder cut down to a folder above it).
enum SweepPass { kFilesAndNewFileFolders, kCopyFolders, kNamesOnly };

int sweepRecordText(const std::string& folder, const std::string& text, long pid, SweepPass pass,
                    SweepFindings* found) {
  int removed = 0;
  VexoTemporaryFiles::forEachRecordLine(text, [&](char kind, const std::string& named) {
    if (named.find('\0') != std::string::npos) return;
    if (pass == kFilesAndNewFileFolders) {
      if (kind == 'F') {
        // Only the rewritten copy in this folder.
        if (named == folder + Vexo_RTFMLeftovers::kFinalOutputName) removed += removeOwnFile(named, pid) ? 1 : 0;
      } else if (kind == 'W') {
        removed += removeWriterFiles(folder, named, pid);
      } else if (kind == 'n') {
        removed += removeProvenStagingFolder(named, pid, found);
      }
    } else if (pass == kCopyFolders) {
      if (kind == 'c') removed += removeProvenCopyFolder(named, pid, found);
    } else if (kind == 'N') {
      findUnprovenBeside(named, VexoSafeFiles::stagingPrefixOf(pid), pid, found);
    } else if (kind == 'C' || kind == 'S') {
      // 'S': the new files beside projects of older versions, named only.
      findUnprovenBeside(named, copyFolderMark(pid), pid, found);
    }
  });
  return removed;
}

// One gone process's record: where it lies, its text and its owner.
struct GoneRecord {
  std::string folder, path, text;
  long pid;
};

// Removes what the records name and can still prove to be their process's,
// in the order of the passes over all of them (the private folders of new
// files of every process first: some lie in project copy folders that
// other processes made), then the records; then logs once each what only a
// name notes and still stands. How many entries went.
int sweepRecords(const std::vector<GoneRecord>& records) {
  SweepFindings found;
  int removed = 0;
  for (SweepPass pass : {kFilesAndNewFileFolders, kCopyFolders, kNamesOnly})
    for (const GoneRecord& g : records) removed += sweepRecordText(g.folder, g.text, g.pid, pass, &found);
  for (const GoneRecord& g : records) unlink(g.path.c_str());
  logUnproven(found);
  return removed;
}

// Removes, in folder, what the owner record at path of process pid names
// and can still prove to be that process's, then the record; how many
// entries went.
int removeWhatRecordNames(const std::string& folder, const std::string& path, long pid) {
  GoneRecord record{folder, path, std::string(), pid};
  if (!readOwnRecord(path, &record.text)) return 0;
  return sweepRecords({record});
}

// The record of this process's files beside the user's files: the places
// noted so far, the folders made there that are not yet removed, and where
// the record lies.
struct BesideRecord {
  std::mutex lock;
  std::string folder;  // ends with "/"; empty until known
  std::set<std::string> lines;
  // The line of each private folder of a new file still there, by its name.
  std::map<std::string, std::string> made;
  bool ownIdChecked = false;
  bool full = false;
};

BesideRecord& besideRecord() {
  static BesideRecord* record = new BesideRecord;
  return *record;
}

// Makes sure the record knows its folder; false (logged) when there is none.
bool recordFolderKnown(BesideRecord& r, const std::string& line) {
  if (r.folder.empty()) r.folder = withSlash(VexoTemporaryFiles::folder());
  // Without a usable temporary folder (when the project copies lie beside
  // the projects), the plug-in's own folder of logs.
  if (r.folder.empty()) r.folder = withSlash(Vexo_RTFMLeftovers::fallbackRecordFolder());
  if (r.folder.empty()) {
    vexo_logWarning("No temporary folder to note %s in.", line.c_str());
    return false;
  }
  return true;
}

// Writes the record's lines as a new file renamed over it. Under the
// record's lock.
bool writeBesideRecord(BesideRecord& r) {
  const std::string record = Vexo_RTFMLeftovers::besideRecordPath(r.folder, getpid());
  if (!r.ownIdChecked) {
    // A record under this process's id before this process wrote one is a
    // gone process's whose id was used again: what it names goes first.
    r.ownIdChecked = true;
    struct stat st;
    if (lstat(record.c_str(), &st) == 0) removeWhatRecordNames(r.folder, record, long(getpid()));
  }
  std::string text;
  for (const std::string& l : r.lines) text += l + "\n";
  std::string pattern = record + kNewRecordMark + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  bool ok = fd >= 0 && VexoSafeFiles::writeAll(fd, text.data(), text.size());
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (ok && rename(name.data(), record.c_str()) == 0) return true;
  if (fd >= 0) unlink(name.data());
  return false;
}

// Adds a line to the record and writes it again (a new file renamed over
// it) when the line is new. Under the record's lock.
bool noteLine(BesideRecord& r, const std::string& line) {
  if (r.lines.count(line)) return true;
  if (!recordFolderKnown(r, line)) return false;
  if (r.lines.size() >= kMaxPlaces) {
    if (!r.full) vexo_logWarning("Too many places to note; %s is not noted.", line.c_str());
    r.full = true;
    return false;
  }
  r.lines.insert(line);
  if (writeBesideRecord(r)) return true;
  r.lines.erase(line);
  vexo_logWarning("Unable to note %s in %s (%d).", line.c_str(),
                  Vexo_RTFMLeftovers::besideRecordPath(r.folder, getpid()).c_str(), errno);
  return false;
}

// Takes a line out of the record (what it names is gone). Under the
// record's lock.
void forgetLine(BesideRecord& r, const std::string& line) {
  if (!r.lines.erase(line) || r.folder.empty()) return;
  // A record that cannot be written keeps the line: the sweep then finds
  // nothing there, or not that folder, and leaves it.
  if (!writeBesideRecord(r))
    vexo_logWarning("Unable to take %s out of %s (%d).", line.c_str(),
                    Vexo_RTFMLeftovers::besideRecordPath(r.folder, getpid()).c_str(), errno);
}

// Notes the folder in which VexoSafeFiles is about to make a private folder.
void noteStagingFolder(int folder) {
  const std::string path = VexoSafeFiles::pathOfFolder(folder);
  if (path.empty()) {
    vexo_logWarning("The folder of a new file has no path; its private folder is not noted.");
    return;
  }
  BesideRecord& r = besideRecord();
  std::lock_guard<std::mutex> guard(r.lock);
  noteLine(r, "N " + withSlash(path) + VexoSafeFiles::stagingPrefix());
}

// Notes a private folder VexoSafeFiles made (st set), with its device and
// inode, or takes it out once it is gone (st null).
void noteStagingFolderMade(int folder, const std::string& stagingName, const std::string& fileName,
                           const struct stat* st) {
  BesideRecord& r = besideRecord();
  if (!st) {
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.made.find(stagingName);
    if (it == r.made.end()) return;
    const std::string line = it->second;
    r.made.erase(it);
    forgetLine(r, line);
    return;
  }
  const std::string path = VexoSafeFiles::pathOfFolder(folder);
  if (path.empty()) {
    vexo_logWarning("The folder of a new file has no path; its private folder %s is not noted.",
                    stagingName.c_str());
    return;
  }
  const std::string line = madeLine('n', *st, withSlash(path) + stagingName + "/" + fileName);
  std::lock_guard<std::mutex> guard(r.lock);
  if (noteLine(r, line)) r.made[stagingName] = line;
}

}  // namespace

const char* const Vexo_RTFMLeftovers::kFinalOutputName = "ambrel-final-output.aep";

Vexo_RTFMLeftovers::Vexo_RTFMLeftovers(const std::string& temporaryFolder)
    : m_folder(withSlash(temporaryFolder)), m_record(recordPath(temporaryFolder, getpid())), m_recorded(false) {}

Vexo_RTFMLeftovers::~Vexo_RTFMLeftovers() {
  if (m_recorded) unlink(m_record.c_str());
}

std::string Vexo_RTFMLeftovers::recordPath(const std::string& temporaryFolder, pid_t pid) {
  return withSlash(temporaryFolder) + kRecordPrefix + std::to_string(long(pid)) + kRecordSuffix;
}

bool Vexo_RTFMLeftovers::record(const std::string& text) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(m_record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST && attempt == 0) {
      // This process has not written its record yet, so one under its id
      // is a gone host's whose id was used again: what it names goes first,
      // and nothing of it is ever merged into this process's record.
      removeWhatRecordNames(m_folder, m_record, long(getpid()));
      unlink(m_record.c_str());
      continue;
    }
    if (fd < 0) break;
    m_recorded = true;
    const bool ok = VexoSafeFiles::writeAll(fd, text.data(), text.size());
    close(fd);
    return ok;
  }
  vexo_logWarning("Unable to record the files of the project rewrite in %s.", m_record.c_str());
  return false;
}

bool Vexo_RTFMLeftovers::begin(const std::string& projectPosix) {
  if (m_recorded) return true;
  const std::string pid = std::to_string(long(getpid()));
  // The private folder goes beside the file a linked project leads to.
  std::string target, folder;
  struct stat st;
  if (VexoSafeFiles::findReplaceTarget(projectPosix.c_str(), &target, &st) == VexoSafeFiles::kReplaceMissing)
    target = projectPosix;
  std::string text = "F " + m_folder + kFinalOutputName + "\n" + "W " + m_folder + kFinalOutputName + kWriterMark +
                     pid + "-\n";
  if (VexoSafeFiles::splitPath(target, &folder, nullptr))
    text += "N " + withSlash(folder) + VexoSafeFiles::stagingPrefix() + "\n";
  return record(text);
}

std::string Vexo_RTFMLeftovers::finalOutputPath() { return m_folder + kFinalOutputName; }

std::unique_ptr<Vexo_RTFMStagingFile> Vexo_RTFMLeftovers::makeStagingFile(const std::string& projectPosix,
                                                                         VexoSafeFiles::ReplaceProblem* problem,
                                                                         const VexoSafeFiles::ReplaceTarget* fixed,
                                                                         int* error) {
  VexoSafeFiles::ReplaceProblem ignored;
  if (!problem) problem = &ignored;
  int noError = 0;
  if (!error) error = &noError;
  *error = 0;
  // Written at the file a linked project leads to, so that the link stays;
  // a project this process may not write is not replaced. With a fixed
  // target, only that file: a name swapped meanwhile (for a link to
  // another file of the user's) is refused.
  VexoSafeFiles::ReplaceTarget target;
  std::string projectName;
  struct stat project;
  if (fixed) {
    *problem = VexoSafeFiles::checkReplaceTarget(projectPosix.c_str(), *fixed, &project);
    target = *fixed;
  } else {
    *problem = VexoSafeFiles::findReplaceTarget(projectPosix.c_str(), &target.path, &project);
    target.known = true;
    target.device = project.st_dev;
    target.inode = project.st_ino;
  }
  if (*problem != VexoSafeFiles::kReplaceOk) return nullptr;
  *problem = VexoSafeFiles::kReplaceFolderNotWritable;
  // The folder held since the target was fixed at the job's start: the
  // path was walked again above only to be compared with it.
  const int folder = target.folder ? fcntl(target.folder->fd(), F_DUPFD_CLOEXEC, 0)
                                   : VexoSafeFiles::openFolderOf(target.path, &projectName);
  if (target.folder) projectName = target.name;
  if (folder < 0) {
    *error = errno;
    return nullptr;
  }
  std::unique_ptr<VexoSafeFiles::NewFile> file = VexoSafeFiles::NewFile::make(folder, projectName, 0600, error);
  if (!file) {
    vexo_logError("No new file can be made beside %s: %s", target.path.c_str(), strerror(*error));
    close(folder);
    return nullptr;
  }
  const size_t slash = target.path.rfind('/');
  const std::string path = target.path.substr(0, slash + 1) + file->stagingName() + "/" + projectName;
  *problem = VexoSafeFiles::kReplaceOk;
  return std::unique_ptr<Vexo_RTFMStagingFile>(
      new Vexo_RTFMStagingFile(folder, std::move(file), projectName, path, project, projectPosix, target));
}

Vexo_RTFMStagingFile::Vexo_RTFMStagingFile(int folder, std::unique_ptr<VexoSafeFiles::NewFile> file,
                                           const std::string& projectName, const std::string& path,
                                           const struct stat& project, const std::string& projectPosix,
                                           const VexoSafeFiles::ReplaceTarget& target)
    : m_folder(folder),
      m_file(std::move(file)),
      m_projectName(projectName),
      m_path(path),
      m_project(project),
      m_projectPosix(projectPosix),
      m_target(target),
      m_problem(VexoSafeFiles::kReplaceOk) {}

Vexo_RTFMStagingFile::~Vexo_RTFMStagingFile() {
  // Not put in place: the file and its private folder go.
  m_file.reset();
  close(m_folder);
}

bool Vexo_RTFMStagingFile::fill(const char* source) {
  if (!m_file) return false;
  // The project's own owner, group and permissions; the file itself is
  // reached only through its descriptor.
  if (!m_file->takeGroupAndModeOf(m_project)) {
    m_problem = VexoSafeFiles::kReplaceWriteFailed;
    return false;
  }
  errno = 0;
  if (!VexoSafeFiles::copyInto(source, m_file->fd())) {
    m_problem = VexoSafeFiles::kReplaceWriteFailed;
    m_error = errno;
    return false;
  }
  return true;
}

bool Vexo_RTFMStagingFile::putInPlace() {
  if (!m_file) return false;
  std::unique_ptr<VexoSafeFiles::NewFile> file = std::move(m_file);
  // A project this process may no longer write is left as it is.
  const VexoSafeFiles::WriteAccess access = VexoSafeFiles::writeAccessAt(m_folder, m_projectName.c_str());
  if (access != VexoSafeFiles::kMayWrite) {
    m_problem = VexoSafeFiles::replaceProblemOf(access);
    return false;
  }
  // As late as can be: the project's name still leads (under the trusted
  // rule) to the file the job began with, in the folder held since; the
  // rename itself lands only on that file.
  struct stat now;
  const VexoSafeFiles::ReplaceProblem still =
      VexoSafeFiles::checkReplaceTarget(m_projectPosix.c_str(), m_target, &now);
  if (still != VexoSafeFiles::kReplaceOk) {
    m_problem = still == VexoSafeFiles::kReplaceMissing ? VexoSafeFiles::kReplaceTargetChanged : still;
    return false;
  }
  // Synced here first, so that a disk that cannot take the file (a full
  // one) is told by its own reason.
  if (fsync(file->fd()) != 0) {
    m_problem = VexoSafeFiles::kReplaceWriteFailed;
    m_error = errno;
    return false;
  }
  // Held from the write: the project the host opens again must be this
  // very file, in this folder.
  const VexoSafeFiles::WrittenFile made = VexoSafeFiles::WrittenFile::of(file->fd(), m_folder, m_projectName);
  VexoSafeFiles::ReplaceProblem problem = VexoSafeFiles::kReplaceOk;
  if (!file->putInPlace(false, &m_target, &problem)) {
    m_problem = problem == VexoSafeFiles::kReplaceOk ? VexoSafeFiles::kReplaceWriteFailed : problem;
    return false;
  }
  m_written = made;
  return true;
}

int Vexo_RTFMLeftovers::removeLeftoversOfGoneHosts(const std::string& temporaryFolder) {
  int removed = 0;
  const std::string folder = withSlash(temporaryFolder);
  const std::string fallback = withSlash(fallbackRecordFolder());
  std::vector<GoneRecord> gone;
  for (const char* prefix : {kRecordPrefix, kBesidePrefix}) {
    for (const std::string& in : {folder, fallback}) {
      // The fallback folder holds records of files beside the user's only.
      if (in.empty() || (in == fallback && (in == folder || prefix != kBesidePrefix))) continue;
      for (const VexoTemporaryFiles::GoneRecord& r :
           VexoTemporaryFiles::recordsOfGoneProcesses(in, prefix, kRecordSuffix)) {
        if (r.tail.empty()) {
          GoneRecord g{in, in + r.name, std::string(), r.pid};
          if (readOwnRecord(g.path, &g.text)) gone.push_back(g);
        } else if (r.tail.compare(0, sizeof kNewRecordMark - 1, kNewRecordMark) == 0) {
          removeOwnFile(in + r.name, r.pid);  // a new record not yet renamed
        }
      }
    }
  }
  return removed + sweepRecords(gone);
}

std::string Vexo_RTFMLeftovers::fallbackRecordFolder() {
  char path[1024] = {0};
  calculateLogFilePath(path, sizeof path, "");
  struct stat st;
  // Only a real folder of this user's.
  if (!path[0] || lstat(path, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return "";
  return path;
}

std::string Vexo_RTFMLeftovers::besideRecordPath(const std::string& temporaryFolder, pid_t pid) {
  return withSlash(temporaryFolder) + kBesidePrefix + std::to_string(long(pid)) + kRecordSuffix;
}

void Vexo_RTFMLeftovers::noteFilesBesideUsersFiles(const std::string& temporaryFolder) {
  {
    BesideRecord& r = besideRecord();
    std::lock_guard<std::mutex> guard(r.lock);
    if (!temporaryFolder.empty() && withSlash(temporaryFolder) != r.folder) {
      r.folder = withSlash(temporaryFolder);
      r.lines.clear();
      r.made.clear();
      r.ownIdChecked = false;
      r.full = false;
    }
  }
  VexoSafeFiles::setStagingNote(&noteStagingFolder);
  VexoSafeFiles::setStagingMade(&noteStagingFolderMade);
}

void Vexo_RTFMLeftovers::endNotingFilesBesideUsersFiles() {
  VexoSafeFiles::setStagingNote(nullptr);
  VexoSafeFiles::setStagingMade(nullptr);
  BesideRecord& r = besideRecord();
  std::lock_guard<std::mutex> guard(r.lock);
  if (r.folder.empty()) return;
  if (!r.lines.empty()) {
    const int removed = removeWhatRecordNames(r.folder, besideRecordPath(r.folder, getpid()), long(getpid()));
    if (removed) vexo_log("Removed %d files and folders beside the user's files that writes left.", removed);
    r.lines.clear();
    r.made.clear();
  }
  // The instances a host ended without a word go now rather than at the
  // next start.
  const int removed = removeLeftoversOfGoneHosts(r.folder);
  if (removed) vexo_log("Removed %d files and folders left by processes that are gone.", removed);
}

bool Vexo_RTFMLeftovers::noteCopyFolder(const std::string& prefix) {
  const std::string mark = copyFolderMark(long(getpid()));
  if (prefix.size() <= mark.size() || prefix.compare(prefix.size() - mark.size(), mark.size(), mark) != 0 ||
      prefix[0] != '/')
    return false;
  BesideRecord& r = besideRecord();
  std::lock_guard<std::mutex> guard(r.lock);
  return noteLine(r, "C " + prefix);
}

bool Vexo_RTFMLeftovers::noteCopyFolderMade(const std::string& path, const struct stat& st) {
  BesideRecord& r = besideRecord();
  std::lock_guard<std::mutex> guard(r.lock);
  return noteLine(r, madeLine('c', st, path));
}

void Vexo_RTFMLeftovers::forgetCopyFolder(const std::string& path, const struct stat& st) {
  BesideRecord& r = besideRecord();
  std::lock_guard<std::mutex> guard(r.lock);
  forgetLine(r, madeLine('c', st, path));
}
