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

#include <linux/capability.h>
#include <sys/syscall.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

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
  int in = openTrustedForReading(source);
  if (in < 0) return false;
  bool ok = replaceAt(folder, name, mode, [&](int fd) { return copyFromTo(in, fd); }, noReplace);
  close(in);
  return ok;
}

}  // namespace

bool copyInto(const char* source, int fd) {
  if (!source || !*source || fd < 0) return false;
  int in = openTrustedForReading(source);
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
    case kReplaceLinkRefused:
      return "its name is a symbolic link of another user, who is not the owner of the folder that holds it";
    case kReplaceNotReplaceable:
      return "the file belongs to another user, in a folder that lets only the owner replace it";
    case kReplaceNotTheOpenedFile:
      return "its name no longer leads to the file that was opened or last saved: a file of another user stands "
             "there now";
  }
  return "the file could not be replaced";
}

namespace {

// Whether this process may act as the owner of any file (the superuser's
// right the system checks before a rename in a sticky folder).
bool mayActAsAnyOwner() {
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return geteuid() == 0;
  return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

// The state of the folder that holds name in the open folder (for a link,
// the folder its end lies in).
bool holderOf(int folder, const char* name, struct stat* holder) {
  std::string path = name;
  struct stat own;
  if (fstatat(folder, name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode)) {
    const std::string at = folder == AT_FDCWD || name[0] == '/'
                               ? path
                               : "/proc/self/fd/" + std::to_string(folder) + "/" + path;
    char* resolved = realpath(at.c_str(), nullptr);
    if (!resolved) return false;
    path = resolved;
    free(resolved);
    folder = AT_FDCWD;
  }
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return folder == AT_FDCWD ? stat(".", holder) == 0 : fstat(folder, holder) == 0;
  const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  return fstatat(folder, dir.c_str(), holder, 0) == 0;
}

}  // namespace

bool mayReplaceInFolder(const struct stat& folder, uid_t owner) {
  if (!(folder.st_mode & S_ISVTX)) return true;
  const uid_t me = geteuid();
  return owner == me || folder.st_uid == me || mayActAsAnyOwner();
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
  if (faccessat(folder, name, W_OK, AT_EACCESS) == 0) {
    // The file is written by renaming a new file over it: in a sticky
    // folder the system lets only a few do that.
    struct stat holder;
    if (st.st_uid != geteuid() && holderOf(folder, name, &holder) && !mayReplaceInFolder(holder, st.st_uid))
      return kNotReplaceableInFolder;
    return kMayWrite;
  }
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
    case kNotReplaceableInFolder:
      return kReplaceNotReplaceable;
  }
  return kReplaceNotPermitted;
}

bool isReadOnlyAt(int folder, const char* name) { return writeAccessAt(folder, name) != kMayWrite; }

namespace {

// Links followed before a chain counts as a loop (the system's own limit).
constexpr int kMaxLinks = 40;

bool isFile(const struct stat& st, const ReplaceTarget& target) {
  return S_ISREG(st.st_mode) && st.st_dev == target.device && st.st_ino == target.inode;
}

// The regular file at the end of path's trusted chain: its open folder,
// name, path and state; kReplaceMissing when the end is no regular file.
ReplaceProblem trustedEnd(const char* path, int* folder, std::string* name, std::string* end, struct stat* st,
                          std::string* why) {
  *folder = -1;
  if (!path || !*path) return kReplaceMissing;
  const ReplaceProblem problem = followTrustedLinks(path, folder, name, end, why);
  if (problem != kReplaceOk) return problem;
  if (fstatat(*folder, name->c_str(), st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st->st_mode)) {
    if (why) *why = std::string(path) + " leads to no regular file";
    close(*folder);
    *folder = -1;
    return kReplaceMissing;
  }
  return kReplaceOk;
}

// Whether path leads to the fixed file now (trusted links followed).
bool leadsTo(const char* path, const ReplaceTarget& target) {
  int folder;
  std::string name, end;
  struct stat st;
  if (trustedEnd(path, &folder, &name, &end, &st, nullptr) != kReplaceOk) return false;
  close(folder);
  return isFile(st, target);
}

std::mutex gOpenedLock;
std::map<std::string, std::pair<dev_t, ino_t>> gOpened;

}  // namespace

ReplaceProblem followTrustedLinks(const std::string& path, int* folder, std::string* name, std::string* end,
                                  std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  *folder = -1;
  std::string p = path;
  for (int i = 0;; ++i) {
    std::string dir, leaf;
    if (!splitPath(p, &dir, &leaf)) {
      *why = "cannot reach " + path + ": " + p + " names no file";
      return kReplaceMissing;
    }
    // Only a path descriptor: a folder the user may pass through but not
    // list still holds the file.
    const int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      *why = "cannot reach " + p + ": " + strerror(errno);
      return kReplaceMissing;
    }
    struct stat st;
    if (fstatat(fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
      *folder = fd;
      *name = leaf;
      *end = p;
      return kReplaceOk;
    }
    // The rule the system applies to links in sticky folders, applied to
    // every folder: anyone else may have put the link there.
    struct stat holder;
    if (st.st_uid != geteuid() && (fstat(fd, &holder) != 0 || holder.st_uid != st.st_uid)) {
      *why = "will not follow the link " + p + ": it belongs to another user (user id " +
             std::to_string(static_cast<unsigned long>(st.st_uid)) +
             "), neither you nor the owner of the folder that holds it";
      close(fd);
      return kReplaceLinkRefused;
    }
    char buffer[PATH_MAX + 1];
    const ssize_t n = i < kMaxLinks ? readlinkat(fd, leaf.c_str(), buffer, PATH_MAX) : -1;
    const int readError = i < kMaxLinks ? errno : ELOOP;
    struct stat again;
    // The link read must be the link looked at (not one swapped in since).
    const bool same = fstatat(fd, leaf.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0 && again.st_dev == st.st_dev &&
                      again.st_ino == st.st_ino && again.st_uid == st.st_uid;
    close(fd);
    if (n <= 0 || !same) {
      *why = "cannot follow the link " + p + ": " + (n == 0 ? std::string("it is empty")
                                                      : !same && n > 0 ? std::string("it changed while it was read")
                                                                       : std::string(strerror(readError)));
      return kReplaceMissing;
    }
    const std::string to(buffer, size_t(n));
    p = to[0] == '/' ? to : (dir == "/" ? "/" + to : dir + "/" + to);
  }
}

int openTrustedForReading(const std::string& path, struct stat* st, ReplaceProblem* problem, std::string* why) {
  ReplaceProblem ignored;
  if (!problem) problem = &ignored;
  int folder;
  std::string name, end;
  *problem = followTrustedLinks(path, &folder, &name, &end, why);
  if (*problem != kReplaceOk) return -1;
  const int fd = openRegularForReading(folder, name.c_str(), true);
  close(folder);
  if (fd < 0) {
    *problem = kReplaceMissing;
    if (why) *why = path + " leads to no regular file that can be read";
    return -1;
  }
  if (st) fstat(fd, st);
  return fd;
}

void noteOpenedFile(const std::string& path, dev_t device, ino_t inode) {
  std::lock_guard<std::mutex> lock(gOpenedLock);
  gOpened[path] = std::make_pair(device, inode);
}

bool noteOpenedFileNow(const std::string& path) {
  int folder;
  std::string name, end;
  struct stat st;
  if (trustedEnd(path.c_str(), &folder, &name, &end, &st, nullptr) != kReplaceOk) return false;
  close(folder);
  noteOpenedFile(path, st.st_dev, st.st_ino);
  return true;
}

bool openedFileOf(const std::string& path, dev_t* device, ino_t* inode) {
  std::lock_guard<std::mutex> lock(gOpenedLock);
  auto found = gOpened.find(path);
  if (found == gOpened.end()) return false;
  *device = found->second.first;
  *inode = found->second.second;
  return true;
}

void forgetOpenedFiles() {
  std::lock_guard<std::mutex> lock(gOpenedLock);
  gOpened.clear();
}

ReplaceProblem findReplaceTarget(const char* path, std::string* target, struct stat* st) {
  int folder;
  std::string name;
  const ReplaceProblem problem = trustedEnd(path, &folder, &name, target, st, nullptr);
  if (problem != kReplaceOk) return problem;
  const ReplaceProblem access = replaceProblemOf(writeAccessAt(folder, name.c_str(), st));
  close(folder);
  return access;
}

ReplaceProblem fixReplaceTarget(const char* path, ReplaceTarget* target, std::string* why) {
  *target = ReplaceTarget();
  int folder;
  std::string name, file;
  struct stat st;
  const ReplaceProblem problem = trustedEnd(path, &folder, &name, &file, &st, why);
  if (problem != kReplaceOk) return problem;
  close(folder);
  target->known = true;
  target->path = file;
  target->device = st.st_dev;
  target->inode = st.st_ino;
  return kReplaceOk;
}

ReplaceProblem checkReplaceTarget(const char* path, const ReplaceTarget& fixed, struct stat* st) {
  if (!fixed.known) return kReplaceMissing;
  int folder;
  std::string name, file;
  const ReplaceProblem problem = trustedEnd(path, &folder, &name, &file, st, nullptr);
  // A link of another user at the name now: the name no longer leads to
  // the fixed file (which was reached without one).
  if (problem == kReplaceLinkRefused) return kReplaceTargetChanged;
  if (problem != kReplaceOk) {
    // Nothing at the end (of the user's links): missing; anything else
    // there now is not the fixed file.
    struct stat any;
    return path && *path && stat(path, &any) != 0 && errno == ENOENT ? kReplaceMissing : kReplaceTargetChanged;
  }
  // The name leads to the fixed file, and the file's own name is still it.
  struct stat own;
  const bool same = isFile(*st, fixed) && lstat(fixed.path.c_str(), &own) == 0 && isFile(own, fixed);
  const ReplaceProblem access = same ? replaceProblemOf(writeAccessAt(folder, name.c_str(), st)) : kReplaceTargetChanged;
  close(folder);
  return access;
}

TrustedFile::~TrustedFile() { reset(); }

TrustedFile::TrustedFile(TrustedFile&& other) noexcept { *this = std::move(other); }

TrustedFile& TrustedFile::operator=(TrustedFile&& other) noexcept {
  if (this != &other) {
    reset();
    m_folder = other.m_folder;
    m_given = std::move(other.m_given);
    m_path = std::move(other.m_path);
    m_name = std::move(other.m_name);
    m_state = other.m_state;
    other.m_folder = -1;
  }
  return *this;
}

void TrustedFile::reset() {
  if (m_folder >= 0) close(m_folder);
  m_folder = -1;
  m_given.clear();
  m_path.clear();
  m_name.clear();
  m_state = {};
}

ReplaceProblem TrustedFile::trust(const std::string& path, bool checkOpened, std::string* why) {
  reset();
  std::string reason;
  int folder;
  std::string name, file;
  struct stat st;
  ReplaceProblem problem = trustedEnd(path.c_str(), &folder, &name, &file, &st, &reason);
  if (problem == kReplaceOk && checkOpened) {
    dev_t device;
    ino_t inode;
    // A file of the user's own at the name is the host's save (or the
    // user's doing); another user's file that was not the one opened was
    // put there by that user.
    if (openedFileOf(path, &device, &inode) && (device != st.st_dev || inode != st.st_ino) &&
        st.st_uid != geteuid()) {
      problem = kReplaceNotTheOpenedFile;
      reason = path + " no longer leads to the file that was opened or last saved: a file of another user (user id " +
               std::to_string(static_cast<unsigned long>(st.st_uid)) + ") stands at its name now";
      close(folder);
    }
  }
  if (problem != kReplaceOk) {
    if (why) *why = reason.empty() ? path + ": " + replaceProblemText(problem) : reason;
    return problem;
  }
  m_folder = folder;
  m_given = path;
  m_path = file;
  m_name = name;
  m_state = st;
  return kReplaceOk;
}

ReplaceTarget TrustedFile::target() const {
  ReplaceTarget t;
  if (!known()) return t;
  t.known = true;
  t.path = m_path;
  t.device = m_state.st_dev;
  t.inode = m_state.st_ino;
  return t;
}

ReplaceProblem TrustedFile::check(struct stat* st, std::string* why) const {
  if (!known()) return kReplaceMissing;
  struct stat ignored;
  if (!st) st = &ignored;
  int folder;
  std::string name, file;
  ReplaceProblem problem = trustedEnd(m_given.c_str(), &folder, &name, &file, st, why);
  if (problem == kReplaceMissing) {
    struct stat any;
    if (lstat(m_given.c_str(), &any) == 0) problem = kReplaceTargetChanged;
  }
  if (problem != kReplaceOk) return problem;
  close(folder);
  struct stat held;
  const ReplaceTarget fixed = target();
  if (!isFile(*st, fixed) || fstatat(m_folder, m_name.c_str(), &held, AT_SYMLINK_NOFOLLOW) != 0 ||
      !isFile(held, fixed)) {
    if (why) *why = m_given + ": " + replaceProblemText(kReplaceTargetChanged);
    return kReplaceTargetChanged;
  }
  return writeProblem();
}

ReplaceProblem TrustedFile::writeProblem() const {
  if (!known()) return kReplaceMissing;
  return replaceProblemOf(writeAccessAt(m_folder, m_name.c_str()));
}

int TrustedFile::openForReading() const {
  if (!known()) return -1;
  const int fd = openRegularForReading(m_folder, m_name.c_str(), true);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != m_state.st_dev || st.st_ino != m_state.st_ino)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool TrustedFile::copyToNew(int to, const char* name) const {
  const int in = openForReading();
  if (in < 0) return false;
  bool ok = false;
  std::unique_ptr<NewFile> file = to >= 0 && isPlainName(name) ? NewFile::make(to, name, m_state.st_mode & 0666)
                                                                 : nullptr;
  struct stat now;
  if (file && fstat(file->fd(), &now) == 0) {
    ok = true;
    // The file's group, where the system lets this user; otherwise the
    // writer's group gets nothing the file did not give it.
    if (now.st_gid != m_state.st_gid && fchown(file->fd(), (uid_t)-1, m_state.st_gid) != 0)
      ok = fchmod(file->fd(), now.st_mode & 0606) == 0;
    else if (now.st_gid != m_state.st_gid)
      ok = fchmod(file->fd(), now.st_mode & 0666) == 0;  // a change of group may clear bits
    ok = ok && copyFromTo(in, file->fd()) && file->putInPlace(true);
  }
  close(in);
  return ok;
}

bool TrustedFile::copyToPrivate(int to, const char* name) const {
  const int in = openForReading();
  if (in < 0) return false;
  const bool ok = replaceAt(to, name, 0600, [&](int fd) { return copyFromTo(in, fd); });
  close(in);
  return ok;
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
  int in = source && *source ? openTrustedForReading(source) : -1;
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
