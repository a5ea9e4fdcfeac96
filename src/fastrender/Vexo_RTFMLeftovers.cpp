#include "Vexo_RTFMLeftovers.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "VexoSafeFiles.h"
#include "VexoTemporaryFiles.h"
#include "Vexo_Logging.h"

namespace {

const char kRecordPrefix[] = "ambrel-rewrite-";
const char kRecordSuffix[] = ".txt";
const char kStagingMark[] = ".ambrel-";
// The project writer's temporary file beside its destination.
const char kWriterMark[] = ".tmp-";
// mkstemp's six characters after the staging prefix.
const size_t kUniqueChars = 6;
// An owner record names two files; anything longer is not ours.
const size_t kMaxRecordBytes = 16384;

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

// The files "<prefix>XXXXXX" beside a project that the prefix of an owner
// record names; the prefix must end in ".ambrel-<pid>-" of the record's
// owner.
int removeStagingFiles(const std::string& prefix, long pid) {
  const std::string mark = std::string(kStagingMark) + std::to_string(pid) + "-";
  const size_t slash = prefix.rfind('/');
  if (slash == std::string::npos || prefix.size() <= slash + 1 + mark.size() ||
      prefix.compare(prefix.size() - mark.size(), mark.size(), mark) != 0)
    return 0;
  const std::string base = prefix.substr(slash + 1);
  return removeOwnFilesIn(slash == 0 ? "/" : prefix.substr(0, slash), [&](const std::string& name) {
    return name.size() == base.size() + kUniqueChars && name.compare(0, base.size(), base) == 0;
  }, pid);
}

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

// Removes, in folder, what the owner record at path of process pid names
// (regular files of this user only), then the record; how many files went.
int removeWhatRecordNames(const std::string& folder, const std::string& path, long pid) {
  std::string text;
  if (!readOwnRecord(path, &text)) return 0;
  int removed = 0;
  VexoTemporaryFiles::forEachRecordLine(text, [&](char kind, const std::string& named) {
    if (kind == 'F') {
      // Only the rewritten copy in this folder.
      if (named == folder + Vexo_RTFMLeftovers::kFinalOutputName) removed += removeOwnFile(named, pid) ? 1 : 0;
    } else if (kind == 'W') {
      removed += removeWriterFiles(folder, named, pid);
    } else if (kind == 'S') {
      removed += removeStagingFiles(named, pid);
    }
  });
  unlink(path.c_str());
  return removed;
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
  return record("F " + m_folder + kFinalOutputName + "\n" + "W " + m_folder + kFinalOutputName + kWriterMark + pid +
                "-\n" + "S " + projectPosix + kStagingMark + pid + "-\n");
}

std::string Vexo_RTFMLeftovers::finalOutputPath() { return m_folder + kFinalOutputName; }

std::unique_ptr<Vexo_RTFMStagingFile> Vexo_RTFMLeftovers::makeStagingFile(const std::string& projectPosix) {
  std::string projectName;
  const int folder = VexoSafeFiles::openFolderOf(projectPosix, &projectName);
  if (folder < 0) return nullptr;
  const std::string prefix = projectName + kStagingMark + std::to_string(long(getpid())) + "-";
  std::string name;
  const int fd = VexoSafeFiles::createUniqueFileAt(folder, prefix, &name);
  if (fd < 0) {
    close(folder);
    return nullptr;
  }
  const size_t slash = projectPosix.rfind('/');
  const std::string path = (slash == std::string::npos ? std::string() : projectPosix.substr(0, slash + 1)) + name;
  return std::unique_ptr<Vexo_RTFMStagingFile>(new Vexo_RTFMStagingFile(folder, fd, name, projectName, path));
}

Vexo_RTFMStagingFile::Vexo_RTFMStagingFile(int folder, int fd, const std::string& name,
                                           const std::string& projectName, const std::string& path)
    : m_folder(folder), m_fd(fd), m_name(name), m_projectName(projectName), m_path(path) {}

Vexo_RTFMStagingFile::~Vexo_RTFMStagingFile() {
  if (m_fd >= 0) {
    // Not put in place: the file goes, but only while the name is still
    // the file made here.
    struct stat made, now;
    if (fstat(m_fd, &made) == 0 && fstatat(m_folder, m_name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(now.st_mode) && now.st_dev == made.st_dev && now.st_ino == made.st_ino)
      unlinkat(m_folder, m_name.c_str(), 0);
    close(m_fd);
  }
  close(m_folder);
}

bool Vexo_RTFMStagingFile::fill(const char* source) {
  if (m_fd < 0) return false;
  // The project's own permissions; the file itself is reached only through
  // its descriptor.
  struct stat project;
  const mode_t mode = fstatat(m_folder, m_projectName.c_str(), &project, 0) == 0 ? (project.st_mode & 07777) : 0600;
  return VexoSafeFiles::copyInto(source, m_fd) && fchmod(m_fd, mode) == 0;
}

bool Vexo_RTFMStagingFile::putInPlace() {
  if (m_fd < 0) return false;
  const int fd = m_fd;
  m_fd = -1;
  return VexoSafeFiles::commitFileAt(m_folder, fd, m_name.c_str(), m_projectName.c_str());
}

int Vexo_RTFMLeftovers::removeLeftoversOfGoneHosts(const std::string& temporaryFolder) {
  const std::string folder = withSlash(temporaryFolder);
  if (folder.empty()) return 0;
  int removed = 0;
  for (const VexoTemporaryFiles::GoneRecord& r :
       VexoTemporaryFiles::recordsOfGoneProcesses(folder, kRecordPrefix, kRecordSuffix))
    if (r.tail.empty()) removed += removeWhatRecordNames(folder, folder + r.name, r.pid);
  return removed;
}
