#include "VexoSafeFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>

namespace VexoSafeFiles {

bool writeAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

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

// Six unpredictable letters and digits.
std::string uniqueTail() {
  unsigned char bytes[6];
  unpredictableBytes(bytes, sizeof bytes);
  std::string tail;
  for (unsigned char b : bytes) tail += kLetters[b % (sizeof kLetters - 1)];
  return tail;
}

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

bool isPlainName(const char* name) {
  return name && *name && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// Makes a new file for name in the private folder, lets fill write it, and
// puts it in place (only when name is free with noReplace). The new file
// and its folder go on any failure.
bool replaceAt(int folder, const char* name, mode_t mode, const std::function<bool(int)>& fill,
               bool noReplace = false) {
  if (folder < 0 || !isPlainName(name)) return false;
  std::unique_ptr<NewFile> file = NewFile::make(folder, name, mode);
  return file && fill(file->fd()) && file->putInPlace(noReplace);
}

// Copies what is left to read of in into out.
bool copyFromTo(int in, int out) {
  char block[65536];
  for (;;) {
    ssize_t n = read(in, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!writeAll(out, block, size_t(n))) return false;
  }
}

// Opens a regular file for reading; name relative to folder (AT_FDCWD for
// a path), following no link at its last name when noFollow.
int openRegularForReading(int folder, const char* name, bool noFollow) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (noFollow ? O_NOFOLLOW : 0);
  int fd = openat(folder, name, flags);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  // Reads of a regular file never block; the flag only kept the open from
  // waiting on a FIFO.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int openFolderOf(const std::string& path, std::string* name) {
  std::string folder;
  if (!splitPath(path, &folder, name)) return -1;
  return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

const char* folderProblemText(FolderProblem problem) {
  switch (problem) {
    case kFolderOk:
      return "usable";
    case kFolderMissing:
      return "the folder does not exist";
    case kFolderIsLink:
      return "the folder is a symbolic link";
    case kFolderNotAFolder:
      return "it is not a folder";
    case kFolderNotOwned:
      return "the folder belongs to another user";
    case kFolderUnusable:
      return "the folder cannot be opened";
  }
  return "the folder cannot be used";
}

int openOwnFolder(const char* path, uid_t owner, bool create, mode_t mode, FolderProblem* problem) {
  FolderProblem ignored;
  if (!problem) problem = &ignored;
  *problem = kFolderUnusable;
  if (!path || !*path) return -1;
  if (create && mkdir(path, mode) != 0 && errno != EEXIST) {
    *problem = errno == ENOENT ? kFolderMissing : kFolderUnusable;
    return -1;
  }
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    struct stat st;
    if (lstat(path, &st) != 0)
      *problem = errno == ENOENT ? kFolderMissing : kFolderUnusable;
    else if (S_ISLNK(st.st_mode))
      *problem = kFolderIsLink;
    else if (!S_ISDIR(st.st_mode))
      *problem = kFolderNotAFolder;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    close(fd);
    return -1;
  }
  if (st.st_uid != owner) {
    close(fd);
    *problem = kFolderNotOwned;
    return -1;
  }
  *problem = kFolderOk;
  return fd;
}

bool writeFileAt(int folder, const char* name, const void* data, size_t size, mode_t mode) {
  if (!data && size) return false;
  return replaceAt(folder, name, mode,
                   [&](int fd) { return writeAll(fd, data, size); });
}

namespace {

bool copyToName(const char* source, int folder, const char* name, mode_t mode, bool noReplace) {
  if (!source || !*source) return false;
  int in = openRegularForReading(AT_FDCWD, source, false);
  if (in < 0) return false;
  bool ok = replaceAt(folder, name, mode, [&](int fd) { return copyFromTo(in, fd); }, noReplace);
  close(in);
  return ok;
}

}  // namespace

bool copyInto(const char* source, int fd) {
  if (!source || !*source || fd < 0) return false;
  int in = openRegularForReading(AT_FDCWD, source, false);
  if (in < 0) return false;
  bool ok = copyFromTo(in, fd);
  close(in);
  return ok;
}

namespace {

// Empties the open folder (see removeOwnTree); true when it is empty.
bool emptyOwnFolder(int folder, uid_t owner, int depth) {
  if (depth > 64) return false;
  int listing = dup(folder);
  DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
  if (!d) {
    if (listing >= 0) close(listing);
    return false;
  }
  bool empty = true;
  while (struct dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    struct stat st;
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (st.st_uid != owner) {
      empty = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      int sub = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      bool gone = sub >= 0 && emptyOwnFolder(sub, owner, depth + 1);
      if (sub >= 0) close(sub);
      if (!gone || unlinkat(folder, name, AT_REMOVEDIR) != 0) empty = false;
    } else if (unlinkat(folder, name, 0) != 0) {
      empty = false;
    }
  }
  closedir(d);
  return empty;
}

}  // namespace

bool copyFileAt(const char* source, int folder, const char* name, mode_t mode) {
  return copyToName(source, folder, name, mode, false);
}

bool copyFileAtNew(const char* source, int folder, const char* name, mode_t mode) {
  return copyToName(source, folder, name, mode, true);
}

long readFileAt(int folder, const char* name, char* buffer, size_t size) {
  if (!buffer || size == 0 || !name || !*name) return -1;
  buffer[0] = 0;
  int fd = openRegularForReading(folder, name, true);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < size - 1) {
    ssize_t n = read(fd, buffer + done, size - 1 - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
  buffer[done] = 0;
  return long(done);
}

bool readOwnFile(const char* path, uid_t owner, size_t maxBytes, std::string* text) {
  text->clear();
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner || size_t(st.st_size) > maxBytes) {
    close(fd);
    return false;
  }
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text->size() + size_t(n) > maxBytes) {
      close(fd);
      return n == 0;
    }
    text->append(buffer, size_t(n));
  }
}

bool isOwnRegularFileAt(int folder, const char* name, uid_t owner) {
  struct stat st;
  if (!name || !*name || fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_uid == owner;
}

bool removeOwnFileAt(int folder, const char* name, uid_t owner) {
  if (!isOwnRegularFileAt(folder, name, owner)) return false;
  // Should the name be swapped meanwhile, unlinkat still removes only the
  // name: never a file a link points to.
  return unlinkat(folder, name, 0) == 0;
}

bool copyFile(const char* source, const char* destination, mode_t mode) {
  std::string name;
  int folder = destination ? openFolderOf(destination, &name) : -1;
  if (folder < 0) return false;
  bool ok = copyFileAt(source, folder, name.c_str(), mode);
  close(folder);
  return ok;
}

bool removeOwnFile(const char* path, uid_t owner) {
  std::string name;
  int folder = path ? openFolderOf(path, &name) : -1;
  if (folder < 0) return false;
  bool ok = removeOwnFileAt(folder, name.c_str(), owner);
  close(folder);
  return ok;
}

const char* replaceProblemText(ReplaceProblem problem) {
  switch (problem) {
    case kReplaceOk:
      return "replaced";
    case kReplaceMissing:
      return "the file is missing or is not a regular file";
    case kReplaceReadOnly:
      return "the file is read-only";
    case kReplaceNoSource:
      return "the new content cannot be read";
    case kReplaceWriteFailed:
      return "the new file could not be written or put in place";
    case kReplaceNotPermitted:
      return "you have no permission to write the file";
    case kReplaceReadOnlyFileSystem:
      return "the file lies on a read-only file system";
    case kReplaceFolderNotWritable:
      return "no new file can be made in the folder of the file";
    case kReplaceTargetChanged:
      return "the file's name no longer leads to the file it led to when the work began";
  }
  return "the file could not be replaced";
}

WriteAccess writeAccessAt(int folder, const char* name, const struct stat* known) {
  if (!name || !*name) return kMayWrite;
  struct stat st;
  if (known)
    st = *known;
  else if (fstatat(folder, name, &st, 0) != 0)
    return kMayWrite;  // missing: told apart by the callers
  if (st.st_uid == geteuid()) {
    // The user's own word, even where the system would let the process
    // write anyway (the superuser).
    if (!(st.st_mode & S_IWUSR)) return kMadeReadOnly;
  } else if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) {
    // Its owner made it read-only for everybody.
    return kMadeReadOnly;
  }
  // The system's answer for this process: classes, ACL entries, the
  // superuser, the file system.
  if (faccessat(folder, name, W_OK, AT_EACCESS) == 0) return kMayWrite;
  switch (errno) {
    case EROFS:
      return kReadOnlyFileSystem;
    case EPERM:  // immutable
      return kMadeReadOnly;
    case EACCES:
      return kWriteNotPermitted;
    default:
      return kMayWrite;
  }
}

ReplaceProblem replaceProblemOf(WriteAccess access) {
  switch (access) {
    case kMayWrite:
      return kReplaceOk;
    case kMadeReadOnly:
      return kReplaceReadOnly;
    case kWriteNotPermitted:
      return kReplaceNotPermitted;
    case kReadOnlyFileSystem:
      return kReplaceReadOnlyFileSystem;
  }
  return kReplaceNotPermitted;
}

bool isReadOnlyAt(int folder, const char* name) { return writeAccessAt(folder, name) != kMayWrite; }

ReplaceProblem findReplaceTarget(const char* path, std::string* target, struct stat* st) {
  if (!path || !*path) return kReplaceMissing;
  char* resolved = realpath(path, nullptr);
  if (!resolved) return kReplaceMissing;
  *target = resolved;
  free(resolved);
  if (lstat(target->c_str(), st) != 0 || !S_ISREG(st->st_mode)) return kReplaceMissing;
  return replaceProblemOf(writeAccessAt(AT_FDCWD, target->c_str(), st));
}

ReplaceProblem fixReplaceTarget(const char* path, ReplaceTarget* target) {
  *target = ReplaceTarget();
  if (!path || !*path) return kReplaceMissing;
  char* resolved = realpath(path, nullptr);
  if (!resolved) return kReplaceMissing;
  const std::string file = resolved;
  free(resolved);
  struct stat st;
  if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kReplaceMissing;
  target->known = true;
  target->path = file;
  target->device = st.st_dev;
  target->inode = st.st_ino;
  return kReplaceOk;
}

namespace {

bool isFile(const struct stat& st, const ReplaceTarget& target) {
  return S_ISREG(st.st_mode) && st.st_dev == target.device && st.st_ino == target.inode;
}

// Whether path leads to the fixed file now (links followed).
bool leadsTo(const char* path, const ReplaceTarget& target) {
  struct stat st;
  return path && stat(path, &st) == 0 && isFile(st, target);
}

}  // namespace

ReplaceProblem checkReplaceTarget(const char* path, const ReplaceTarget& fixed, struct stat* st) {
  if (!fixed.known) return kReplaceMissing;
  struct stat now;
  if (!path || !*path || stat(path, &now) != 0) return errno == ENOENT ? kReplaceMissing : kReplaceTargetChanged;
  // The name leads to the fixed file, and the file's own name is still it.
  if (!isFile(now, fixed) || lstat(fixed.path.c_str(), st) != 0 || !isFile(*st, fixed)) return kReplaceTargetChanged;
  return replaceProblemOf(writeAccessAt(AT_FDCWD, fixed.path.c_str(), st));
}

bool replaceWithCopy(const char* source, const char* destination, ReplaceProblem* problem,
                     const ReplaceTarget* fixed, int* error) {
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
  int in = source && *source ? openRegularForReading(AT_FDCWD, source, false) : -1;
  if (in < 0) {
    *error = errno;
    *problem = kReplaceNoSource;
    return false;
  }
  std::string name;
  int folder = openFolderOf(found.path, &name);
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
        else if (file->putInPlace(false, &found, problem))
          *problem = kReplaceOk;
        else if (*problem == kReplaceWriteFailed)
          *error = errno;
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

bool folderTakesNewFile(const char* path, int* error) {
  int noError;
  if (!error) error = &noError;
  *error = EINVAL;
  if (!path || !*path) return false;
  const int folder = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    *error = errno;
    return false;
  }
  // A file without a name goes with its descriptor.
  int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  bool made = fd >= 0;
  *error = made ? 0 : errno;
  if (fd >= 0) close(fd);
  if (!made && (*error == EOPNOTSUPP || *error == EISDIR || *error == EINVAL)) {
    const std::string name = ".ambrel-probe-" + std::to_string(long(getpid())) + "-" + uniqueTail();
    fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    made = fd >= 0;
    *error = made ? 0 : errno;
    if (fd >= 0) {
      close(fd);
      unlinkat(folder, name.c_str(), 0);
    }
  }
  close(folder);
  return made;
}

void setStagingMade(StagingMade made) { gStagingMade.store(made); }

std::string pathOfFolder(int folder) {
  if (folder < 0) return "";
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
  char path[PATH_MAX + 1];
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0 || path[0] != '/') return "";
  path[n] = 0;
  struct stat named, open;
  // A folder removed since it was opened has no path.
  if (stat(path, &named) != 0 || fstat(folder, &open) != 0 || named.st_dev != open.st_dev ||
      named.st_ino != open.st_ino)
    return "";
  return path;
}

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

bool removeOwnTree(const char* path, uid_t owner) {
  std::string name;
  int parent = path ? openFolderOf(path, &name) : -1;
  if (parent < 0) return false;
  bool gone = false;
  int folder = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (folder >= 0 && fstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == owner &&
      emptyOwnFolder(folder, owner, 0))
    gone = unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
  if (folder >= 0) close(folder);
  close(parent);
  return gone;
}

bool splitPath(const std::string& path, std::string* folder, std::string* name) {
  size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return false;
  if (folder) *folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (name) *name = last;
  return true;
}

}  // namespace VexoSafeFiles
