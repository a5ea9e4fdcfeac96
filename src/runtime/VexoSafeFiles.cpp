// Files in folders others may write to: opening one's own folders, reading,
// copying and removing files, and the paths of open folders.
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

#include "VexoSafeFilesDetail.h"

namespace VexoSafeFiles {

using namespace detail;

// A write that takes nothing counts as a failure, so the loop cannot spin without progress.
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

namespace detail {

// Refusing "/", "." and ".." keeps a name given to an *At call directly inside the open folder,
// never above or below it.
bool isPlainName(const char* name) {
  return name && *name && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// Copies what is left to read of in into out.
bool copyFromTo(int in, int out) {
  char block[65536];
  for (;;) {
    ssize_t n = read(in, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // A failure returns with errno as the failing read or write left it; copyInto passes that on
    // to its caller.
    if (!writeAll(out, block, size_t(n))) return false;
  }
}

// Opens a regular file for reading; name relative to folder (AT_FDCWD for
// a path), following no link at its last name when noFollow.
int openRegularForReading(int folder, const char* name, bool noFollow) {
  // O_NOCTTY keeps a terminal opened by this name from becoming the process's controlling terminal
  // before the type check below turns it away.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (noFollow ? O_NOFOLLOW : 0);
  int fd = openat(folder, name, flags);
  if (fd < 0) return -1;
  struct stat st;
  // The type is read from the descriptor, not the name, so it describes the very file that later
  // reads use.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  // Reads of a regular file never block; the flag only kept the open from
  // waiting on a FIFO.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace detail

int openFolderOf(const std::string& path, std::string* name) {
  std::string folder;
  // A path without a usable last name, such as "/a/" or "..", fails here before anything is
  // opened.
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
  // Reached only by a value outside the enumerators.
  return "the folder cannot be used";
}

namespace {

// The folder name in at (AT_FDCWD: name is a path, whose last name is
// never followed), made first with create, used only when it is a real
// folder of owner.
int openOwnFolderIn(int at, const char* name, uid_t owner, bool create, mode_t mode, FolderProblem* problem) {
  // An existing entry is no error here: whatever holds the name must still pass the open and the
  // owner check below. An existing folder keeps its own mode.
  if (create && mkdirat(at, name, mode) != 0 && errno != EEXIST) {
    *problem = errno == ENOENT ? kFolderMissing : kFolderUnusable;
    return -1;
  }
  const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0) {
    // The second look only finds the reason for the refusal. A real folder that cannot be opened
    // matches no branch and keeps the kFolderUnusable the callers set beforehand.
    if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      *problem = errno == ENOENT ? kFolderMissing : kFolderUnusable;
    else if (S_ISLNK(st.st_mode))
      *problem = kFolderIsLink;
    else if (!S_ISDIR(st.st_mode))
      *problem = kFolderNotAFolder;
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    close(fd);
    return -1;
  }
  // Ownership is checked on the open descriptor, so swapping the name afterwards cannot change
  // which folder was judged.
  if (st.st_uid != owner) {
    close(fd);
    *problem = kFolderNotOwned;
    return -1;
  }
  *problem = kFolderOk;
  return fd;
}

}  // namespace

int openOwnFolder(const char* path, uid_t owner, bool create, mode_t mode, FolderProblem* problem) {
  FolderProblem ignored;
  if (!problem) problem = &ignored;
  *problem = kFolderUnusable;
  if (!path || !*path) return -1;
  return openOwnFolderIn(AT_FDCWD, path, owner, create, mode, problem);
}

int openOwnFolderAt(int at, const char* name, uid_t owner, bool create, mode_t mode, FolderProblem* problem) {
  FolderProblem ignored;
  if (!problem) problem = &ignored;
  *problem = kFolderUnusable;
  // A negative at also rules out AT_FDCWD, so name is never looked up in the working folder.
  if (at < 0 || !isPlainName(name)) return -1;
  return openOwnFolderIn(at, name, owner, create, mode, problem);
}

bool writeFileAt(int folder, const char* name, const void* data, size_t size, mode_t mode) {
  // Null data with size 0 is accepted and stands for an empty file.
  if (!data && size) return false;
  return replaceAt(folder, name, mode,
                   [&](int fd) { return writeAll(fd, data, size); });
}

namespace {

bool copyToName(const char* source, int folder, const char* name, mode_t mode, bool noReplace) {
  if (!source || !*source) return false;
  // The source is opened before replaceAt is called, so an unreadable source ends the copy before
  // any work at the destination.
  int in = openTrustedForReading(source);
  if (in < 0) return false;
  bool ok = replaceAt(folder, name, mode, [&](int fd) { return copyFromTo(in, fd); }, noReplace);
  close(in);
  return ok;
}

}  // namespace

// Writes straight into the caller's fd, which stays open; after a failure it may already hold part
// of the source.
bool copyInto(const char* source, int fd) {
  if (!source || !*source || fd < 0) return false;
  int in = openTrustedForReading(source);
  if (in < 0) return false;
  bool ok = copyFromTo(in, fd);
  // The reason of a failed write (a full disk) outlives the close.
  const int error = errno;
  close(in);
  if (!ok) errno = error;
  return ok;
}

namespace {

// Empties the open folder (see removeOwnTree); true when it is empty.
bool emptyOwnFolder(int folder, uid_t owner, int depth) {
  // The top folder has depth 0, so folders down to depth 64 are emptied. The limit also bounds the
  // descriptors held, since each level keeps its own open while it works on the next.
  if (depth > 64) return false;
  // closedir also closes the descriptor given to fdopendir, so the listing gets a duplicate and
  // the caller's folder stays open for the caller to close.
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
    // An entry that cannot be examined is passed over; if it is still there, removing the folder
    // that holds it fails because that folder is not empty.
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (st.st_uid != owner) {
      empty = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // If the name was swapped for a link since fstatat, O_NOFOLLOW makes this open fail, and the
      // entry counts as not removed.
      int sub = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      bool gone = sub >= 0 && emptyOwnFolder(sub, owner, depth + 1);
      if (sub >= 0) close(sub);
      // One failure does not stop the loop: the remaining entries are still removed, and only the
      // answer becomes false.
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
  // Size 0 must be refused first: it leaves no room for the ending zero, and size - 1 would wrap
  // to a huge count.
  if (!buffer || size == 0 || !name || !*name) return -1;
  buffer[0] = 0;
  int fd = openRegularForReading(folder, name, true);
  if (fd < 0) return -1;
  size_t done = 0;
  // With size 16 at most 15 bytes are read and the zero lands at buffer[15] at the latest; a
  // longer file is cut without notice.
  while (done < size - 1) {
    ssize_t n = read(fd, buffer + done, size - 1 - done);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop like the end of the file, so the count returned covers what
    // arrived before it.
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
  buffer[done] = 0;
  return long(done);
}

// After a false answer *text may hold the part read so far, so callers must go by the result.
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
    // The size is checked again while reading because the file can grow after fstat. With maxBytes
    // 10000, a first block of 8192 fits, but another 2000 would make 10192 and is refused before
    // it is appended.
    if (n <= 0 || text->size() + size_t(n) > maxBytes) {
      close(fd);
      // Only the end of the file gives n == 0; a read error is negative and an oversized block
      // positive, so both answer false.
      return n == 0;
    }
    text->append(buffer, size_t(n));
  }
}

bool isOwnRegularFileAt(int folder, const char* name, uid_t owner) {
  struct stat st;
  // The state is that of the name itself, so a link fails the regular-file test even when it leads
  // to a file of owner.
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
  // A null destination takes the same way out as a folder that cannot be opened.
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

std::string pathOfFolder(int folder) {
  if (folder < 0) return "";
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
  char path[PATH_MAX + 1];
  // readlink adds no ending zero, so one byte is kept free for the one set below.
  ssize_t n = readlink(link, path, sizeof path - 1);
  // Descriptors without a path, such as pipes, give a text that does not begin with "/".
  if (n <= 0 || path[0] != '/') return "";
  path[n] = 0;
  struct stat named, open;
  // A folder removed since it was opened has no path.
  if (stat(path, &named) != 0 || fstat(folder, &open) != 0 || named.st_dev != open.st_dev ||
      named.st_ino != open.st_ino)
    return "";
  return path;
}

// Holds the parent open throughout, empties the folder through its own descriptor, then removes
// its name from the parent. A false answer can still mean that part of the content is gone.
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

// "/a/b" gives "/a" and "b", "/b" gives "/" and "b", and "b" gives "." and "b". Either output may
// be null, and both stay untouched on false.
bool splitPath(const std::string& path, std::string* folder, std::string* name) {
  size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return false;
  if (folder) *folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (name) *name = last;
  return true;
}

}  // namespace VexoSafeFiles
