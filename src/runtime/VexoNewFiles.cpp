// New files put in the place of a name: made in a private folder of their
// own beside it, written, synced and renamed in; the replacement of a
// user's file through such a new file; checks that a folder takes one.
#include "VexoSafeFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/random.h>
#include <time.h>

#include <atomic>
#include <vector>

#include "VexoSafeFilesDetail.h"

namespace VexoSafeFiles {

using namespace detail;

namespace {

// Fills bytes with unpredictable values: the system's randomness, else the
// clock and the process (the exclusive creates that use them still refuse
// any name in use).
void unpredictableBytes(unsigned char* bytes, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(bytes + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  if (got < size) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    unsigned long long v = (unsigned long long)t.tv_nsec ^ ((unsigned long long)getpid() << 32) ^
                           (unsigned long long)t.tv_sec;
    for (size_t i = got; i < size; ++i) bytes[i] = (unsigned char)(v >> (8 * (i % sizeof v)));
  }
}

const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::atomic<StagingNote> gStagingNote(nullptr);
std::atomic<StagingMade> gStagingMade(nullptr);

// Moves the finished file from to name in the folder to without ever
// replacing what is there: a rename that refuses a taken name, or, where
// the file system has no such rename, a second link made at name.
bool moveToNewName(int from, const char* fromName, int to, const char* name) {
  if (renameat2(from, fromName, to, name, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  if (linkat(from, fromName, to, name, 0) != 0) return false;
  unlinkat(from, fromName, 0);
  return true;
}

}  // namespace

namespace detail {

std::string uniqueTail() {
  unsigned char bytes[6];
  unpredictableBytes(bytes, sizeof bytes);
  std::string tail;
  for (unsigned char b : bytes) tail += kLetters[b % (sizeof kLetters - 1)];
  return tail;
}

// True when the open folder holds nothing.
bool isEmptyFolder(int folder) {
  const int listing = dup(folder);
  DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
  if (!d) {
    if (listing >= 0) close(listing);
    return false;
  }
  bool empty = true;
  while (struct dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) empty = false;
  closedir(d);
  return empty;
}

bool replaceAt(int folder, const char* name, mode_t mode, const std::function<bool(int)>& fill, bool noReplace) {
  if (folder < 0 || !isPlainName(name)) return false;
  std::unique_ptr<NewFile> file = NewFile::make(folder, name, mode);
  return file && fill(file->fd()) && file->putInPlace(noReplace);
}

}  // namespace detail

bool replaceWithCopy(const char* source, const char* destination, ReplaceProblem* problem,
                     const ReplaceTarget* fixed, int* error, WrittenFile* written) {
  ReplaceProblem ignored;
  int noError;
  if (!problem) problem = &ignored;
  if (!error) error = &noError;
  *error = 0;
  ReplaceTarget found;
  struct stat st;
  if (fixed) {
    *problem = checkReplaceTarget(destination, *fixed, &st);
    found = *fixed;
  } else {
    *problem = findReplaceTarget(destination, &found.path, &st);
    found.known = true;
    found.device = st.st_dev;
    found.inode = st.st_ino;
  }
  if (*problem != kReplaceOk) return false;
  int in = source && *source ? openTrustedForReading(source) : -1;
  if (in < 0) {
    *error = errno;
    *problem = kReplaceNoSource;
    return false;
  }
  std::string name;
  // The folder held since the target was fixed, never looked up again by
  // its path; without one, the folder the file's own path names.
  int folder = found.folder ? fcntl(found.folder->fd(), F_DUPFD_CLOEXEC, 0) : openFolderOf(found.path, &name);
  if (found.folder) name = found.name;
  *problem = kReplaceFolderNotWritable;
  if (folder < 0) {
    *error = errno;
  } else {
    std::unique_ptr<NewFile> file = NewFile::make(folder, name, S_IRUSR | S_IWUSR, error);
    if (file) {
      *problem = kReplaceWriteFailed;
      if (!file->takeGroupAndModeOf(st) || !copyFromTo(in, file->fd())) {
        *error = errno;
      } else {
        // Checked again as late as can be: a file made read-only while it
        // was written, or a name that leads elsewhere now, is left as it is.
        const ReplaceProblem now = replaceProblemOf(writeAccessAt(folder, name.c_str()));
        if (now != kReplaceOk)
          *problem = now;
        else if (!leadsTo(destination, found))
          *problem = kReplaceTargetChanged;
        else {
          // Held from the write: the file put in place, whatever takes its
          // name later.
          const WrittenFile made = written ? WrittenFile::of(file->fd(), folder, name) : WrittenFile();
          if (file->putInPlace(false, &found, problem)) {
            *problem = kReplaceOk;
            if (written) *written = made;
          } else if (*problem == kReplaceWriteFailed) {
            *error = errno;
          }
        }
      }
    }
    close(folder);
  }
  close(in);
  return *problem == kReplaceOk;
}

std::string stagingPrefixOf(long pid) { return ".ambrel-new-" + std::to_string(pid) + "-"; }

std::string stagingPrefix() { return stagingPrefixOf(long(getpid())); }

void setStagingNote(StagingNote note) { gStagingNote.store(note); }

// A file made empty and removed at once: what folderTakesData does without
// its data.
bool folderTakesNewFile(const char* path, int* error) { return folderTakesData(path, error, 0); }

bool folderTakesData(const char* path, int* error, size_t bytes) {
  int noError;
  if (!error) error = &noError;
  *error = EINVAL;
  if (!path || !*path) return false;
  const int folder = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    *error = errno;
    return false;
  }
  std::string name;
  int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    name = ".ambrel-probe-" + std::to_string(long(getpid())) + "-" + uniqueTail();
    fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  bool ok = fd >= 0;
  *error = ok ? 0 : errno;
  if (ok) {
    // Real bytes, not a hole: a full file system refuses them (at the
    // write, the sync or the close).
    std::vector<char> data(bytes, 'A');
    if (bytes > 0 && (!writeAll(fd, data.data(), data.size()) || fsync(fd) != 0)) {
      ok = false;
      *error = errno ? errno : ENOSPC;
    }
    if (close(fd) != 0 && ok) {
      ok = false;
      *error = errno;
    }
    if (!name.empty()) unlinkat(folder, name.c_str(), 0);
  }
  close(folder);
  return ok;
}

void setStagingMade(StagingMade made) { gStagingMade.store(made); }

NewFile::NewFile(int folder, int staging, int fd, const std::string& stagingName, const std::string& name)
    : m_folder(folder), m_staging(staging), m_fd(fd), m_stagingName(stagingName), m_name(name) {}

NewFile::~NewFile() {
  discard();
  close(m_folder);
}

std::unique_ptr<NewFile> NewFile::make(int folder, const std::string& name, mode_t mode, int* error) {
  int noError;
  if (!error) error = &noError;
  *error = EINVAL;
  if (folder < 0 || !isPlainName(name.c_str())) return nullptr;
  // Noted before it is made: a kill right after the folder is made must
  // not leave it for good.
  if (StagingNote note = gStagingNote.load()) note(folder);
  std::string stagingName;
  for (int attempt = 0; attempt < 100 && stagingName.empty(); ++attempt) {
    // Made exclusively: a name in use (a link included) is never taken.
    const std::string candidate = stagingPrefix() + uniqueTail();
    if (mkdirat(folder, candidate.c_str(), 0700) == 0) {
      stagingName = candidate;
    } else if (errno != EEXIST) {
      *error = errno;
      return nullptr;
    }
  }
  if (stagingName.empty()) {
    *error = EEXIST;
    return nullptr;
  }
  // In a folder others may write to, the name could be swapped before it
  // is opened: only a real folder of this user is used, and from here on
  // only through its descriptor. Nobody else can add, rename or remove
  // anything in it.
  int staging = openat(folder, stagingName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  // A folder of the user's swapped in under the name holds entries, or it
  // could be taken (and noted) for the new one.
  if (staging < 0 || fstat(staging, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      !isEmptyFolder(staging) || fchmod(staging, 0700) != 0) {
    *error = staging < 0 ? errno : EPERM;
    if (staging >= 0) close(staging);
    return nullptr;
  }
  // Noted as this process's own, by device and inode, before anything is
  // put in it.
  if (StagingMade made = gStagingMade.load()) made(folder, stagingName, name, &st);
  int kept = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  int fd = kept >= 0 ? openat(staging, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode) : -1;
  *error = fd < 0 ? errno : 0;
  std::unique_ptr<NewFile> file(new NewFile(kept, staging, fd, stagingName, name));
  if (kept < 0 || fd < 0) return nullptr;  // the folder goes with the object
  return file;
}

bool NewFile::takeGroupAndModeOf(const struct stat& st) {
  if (m_fd < 0) return false;
  struct stat now;
  // Another owner is given only where the system lets this user (the
  // superuser writing another user's file), another group likewise (a
  // group of the user's); the file then keeps the writer's.
  if (fstat(m_fd, &now) == 0) {
    const bool owned = now.st_uid == st.st_uid || fchown(m_fd, st.st_uid, st.st_gid) == 0;
    if ((!owned || fstat(m_fd, &now) == 0) && now.st_gid != st.st_gid) {
      const int refused = fchown(m_fd, (uid_t)-1, st.st_gid);
      (void)refused;
    }
  }
  // After the group: a change of group may clear the set-id bits.
  return fchmod(m_fd, st.st_mode & 07777) == 0;
}

bool NewFile::putInPlace(bool noReplace, const ReplaceTarget* only, ReplaceProblem* problem) {
  ReplaceProblem ignored;
  if (!problem) problem = &ignored;
  *problem = kReplaceWriteFailed;
  if (m_fd < 0) return false;
  // On the disk before it is renamed: after a power loss the name holds
  // the old file or the whole new one, never an empty one.
  bool ok = fsync(m_fd) == 0;
  if (close(m_fd) != 0) ok = false;
  m_fd = -1;
  if (ok) {
    if (noReplace)
      ok = moveToNewName(m_staging, m_name.c_str(), m_folder, m_name.c_str());
    else if (only)
      ok = exchangeOnto(*only, problem);
    else
      ok = renameat(m_staging, m_name.c_str(), m_folder, m_name.c_str()) == 0;
  }
  discard();
  // The rename (and the private folder's removal) on the disk too.
  if (ok) {
    fsync(m_folder);
    *problem = kReplaceOk;
  }
  return ok;
}

bool NewFile::exchangeOnto(const ReplaceTarget& only, ReplaceProblem* problem) {
  struct stat named;
  if (fstatat(m_folder, m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !isFile(named, only)) {
    *problem = kReplaceTargetChanged;
    return false;
  }
  // The two names swap at once, so the file that leaves the name can be
  // looked at before anything is final: only the fixed file may go.
  if (renameat2(m_staging, m_name.c_str(), m_folder, m_name.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // A file system without the exchange: the check just made stands.
    return renameat(m_staging, m_name.c_str(), m_folder, m_name.c_str()) == 0;
  }
  struct stat out;
  if (fstatat(m_staging, m_name.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 && isFile(out, only)) {
    unlinkat(m_staging, m_name.c_str(), 0);  // the replaced file
    return true;
  }
  // Another entry had taken the name meanwhile: it goes back, and the new
  // file comes out again. Should that fail, what came out stays in the
  // private folder rather than being removed.
  if (renameat2(m_staging, m_name.c_str(), m_folder, m_name.c_str(), RENAME_EXCHANGE) != 0) m_keepEntry = true;
  *problem = kReplaceTargetChanged;
  return false;
}

void NewFile::discard() {
  if (m_fd >= 0) {
    close(m_fd);
    m_fd = -1;
  }
  if (m_staging < 0) return;
  // Nobody else can put anything in the private folder: the name there is
  // the new file's (when it was not renamed away).
  if (m_keepEntry) {
    close(m_staging);
    m_staging = -1;
    return;
  }
  unlinkat(m_staging, m_name.c_str(), 0);
  struct stat own, named;
  // The folder goes only while its name still names it.
  if (fstat(m_staging, &own) == 0 && fstatat(m_folder, m_stagingName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(named.st_mode) && named.st_dev == own.st_dev && named.st_ino == own.st_ino &&
      unlinkat(m_folder, m_stagingName.c_str(), AT_REMOVEDIR) == 0) {
    // Gone: no longer this process's to remove later.
    if (StagingMade made = gStagingMade.load()) made(m_folder, m_stagingName, m_name, nullptr);
  }
  close(m_staging);
  m_staging = -1;
}

}  // namespace VexoSafeFiles
