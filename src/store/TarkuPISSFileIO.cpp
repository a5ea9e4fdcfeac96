/*
 * Does the file work of the stores: opening, bounded reading, whole-file replacement, appending,
 * locking, and copying, checking and removing folder trees. Where links may be followed, StoreName
 * takes them step by step and yields an open folder and a last name; later calls work from that
 * descriptor, so a folder renamed meanwhile does not redirect them. Replacement writes a temporary
 * file in the same folder and renames it over the old one, for one file or for several with the
 * same bytes. Locks are flock locks shared through a process-wide registry, and the calling
 * thread's wait scope limits how long acquire waits.
 */
#include "TarkuPISSFileIO.h"
#include "MacProcesses.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "PlatformUtilities.h"
#include "VexoSafeFiles.h"
#include "Vexo_Logging.h"
#include "Vexo_NoWait.h"

namespace {

std::atomic<bool> g_forceCopyForMoves{false};
// Shared by PISSWriteFileAtomically and PISSStreamedReplace, so that two threads writing the same
// file get different temporary names; the process id in the name does the same between processes.
std::atomic<unsigned> g_tempCounter{0};

// Calls visit with the name of every entry of the open folder dirFd but
// "." and "..", until it returns false. False when the folder cannot be
// read or visit returned false.
bool forEachEntryAt(int dirFd, const std::function<bool(const char*)>& visit) {
  // closedir also closes the descriptor it was given, so the walk uses a duplicate and dirFd stays
  // open for the caller. The duplicate shares its read position with dirFd, so a second walk needs
  // a newly opened descriptor, as the callers here use.
  int dupFd = dup(dirFd);
  if (dupFd < 0) return false;
  DIR* dir = fdopendir(dupFd);
  if (!dir) {
    close(dupFd);
    return false;
  }
  bool ok = true;
  while (ok) {
    dirent* e = readdir(dir);
    if (!e) break;
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    ok = visit(e->d_name);
  }
  closedir(dir);
  return ok;
}

// Opens the sub-folder name of both srcDir and dstDir (no link followed) and
// calls walk on them.
bool inBothSubfolders(int srcDir, int dstDir, const char* name, bool (*walk)(int, int)) {
  int s = openat(srcDir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int d = openat(dstDir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  bool ok = s >= 0 && d >= 0 && walk(s, d);
  if (s >= 0) close(s);
  if (d >= 0) close(d);
  return ok;
}

// Removes everything inside the open folder dirFd. The walk works on
// descriptors so that no link is ever followed.
bool removeContentsAt(int dirFd, const std::string& shownPath, std::string* failedPath) {
  // The names are gathered before anything is removed, because removing entries during a readdir
  // walk may disturb the walk.
  std::vector<std::string> files, folders;
  bool read = forEachEntryAt(dirFd, [&](const char* name) {
    struct stat st;
    // The entry's own type is asked for, so a link to a folder goes among the files: the link is
    // removed and the folder it names stays. An entry whose status cannot be read is left out; if
    // it is still there, removing the folder around it fails later.
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) (S_ISDIR(st.st_mode) ? folders : files).push_back(name);
    return true;
  });
  if (!read) {
    if (failedPath) *failedPath = shownPath;
    return false;
  }
  // Files first, then the sub-folders, each emptied and removed.
  for (const std::string& name : files) {
    if (unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
      if (failedPath) *failedPath = shownPath + "/" + name;
      return false;
    }
  }
  for (const std::string& name : folders) {
    int sub = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      if (failedPath) *failedPath = shownPath + "/" + name;
      return false;
    }
    // The contents go first because AT_REMOVEDIR takes only an empty folder. One descriptor stays
    // open for each level of depth.
    bool ok = removeContentsAt(sub, shownPath + "/" + name, failedPath);
    close(sub);
    if (!ok) return false;
    if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) {
      if (failedPath) *failedPath = shownPath + "/" + name;
      return false;
    }
  }
  return true;
}

bool copyFile(int srcDir, int dstDir, const char* name, mode_t mode) {
  int in = openat(srcDir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  // O_TRUNC matters when the copy goes over an earlier one: a longer old file would otherwise keep
  // its tail.
  int out = openat(dstDir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!MacWriteAll(out, buffer, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  // The mode given to openat is cut by the umask and ignored for a file that already exists, so
  // the bits are set again here.
  if (ok) fchmod(out, mode & 07777);
  if (close(out) != 0) ok = false;
  close(in);
  return ok;
}

bool copyContentsAt(int srcDir, int dstDir) {
  return forEachEntryAt(srcDir, [&](const char* name) {
    struct stat st;
    if (fstatat(srcDir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
      // The owner gets full access so that entries can be made in the copy: a source folder of
      // 0555 is asked for as 0755. A folder that exists already is reused.
      if (mkdirat(dstDir, name, (st.st_mode & 07777) | 0700) != 0 && errno != EEXIST) return false;
      return inBothSubfolders(srcDir, dstDir, name, copyContentsAt);
    }
    if (S_ISREG(st.st_mode)) return copyFile(srcDir, dstDir, name, st.st_mode);
    if (S_ISLNK(st.st_mode)) {
      // A link of 10 bytes gets a buffer of 12, of which 11 may be filled; reading 11 shows that
      // the link grew after its size was taken, and the copy is refused rather than cut. A
      // reported size of 0 is treated as 255.
      std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
      ssize_t n = readlinkat(srcDir, name, target.data(), target.size() - 1);
      if (n < 0 || static_cast<size_t>(n) >= target.size() - 1) return false;
      target[static_cast<size_t>(n)] = 0;
      unlinkat(dstDir, name, 0);
      return symlinkat(target.data(), dstDir, name) == 0;
    }
    // Devices, pipes and sockets have no place in a cache; refusing them
    // keeps the source, since a move removes it only after a full copy.
    return false;
  });
}

bool sameFileBytes(int srcDir, int dstDir, const char* name) {
  int a = openat(srcDir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  int b = openat(dstDir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  bool same = a >= 0 && b >= 0;
  char one[65536], two[65536];
  while (same) {
    ssize_t n = read(a, one, sizeof one);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      same = false;
      break;
    }
    // Fill the same amount from the copy (a read may return less).
    ssize_t got = 0;
    while (got < n) {
      ssize_t m = read(b, two + got, static_cast<size_t>(n - got));
      if (m < 0 && errno == EINTR) continue;
      if (m <= 0) break;
      got += m;
    }
    // got stays below n when the copy ends early or cannot be read, so a short copy counts as a
    // difference.
    if (got != n || memcmp(one, two, static_cast<size_t>(n)) != 0) {
      same = false;
      break;
    }
    if (n == 0) {
      // The source ended: so must the copy.
      char extra;
      ssize_t m;
      do m = read(b, &extra, 1); while (m < 0 && errno == EINTR);
      same = m == 0;
      break;
    }
  }
  if (a >= 0) close(a);
  if (b >= 0) close(b);
  return same;
}

// Goes by the source's entries: each must be in the copy with the same type and content. Extra
// entries in the copy, permission bits and times are not compared.
bool verifyContentsAt(int srcDir, int dstDir) {
  return forEachEntryAt(srcDir, [&](const char* name) {
    struct stat s, d;
    if (fstatat(srcDir, name, &s, AT_SYMLINK_NOFOLLOW) != 0 || fstatat(dstDir, name, &d, AT_SYMLINK_NOFOLLOW) != 0 ||
        (s.st_mode & S_IFMT) != (d.st_mode & S_IFMT))
      return false;
    if (S_ISDIR(s.st_mode)) return inBothSubfolders(srcDir, dstDir, name, verifyContentsAt);
    if (S_ISREG(s.st_mode)) return s.st_size == d.st_size && sameFileBytes(srcDir, dstDir, name);
    if (S_ISLNK(s.st_mode)) {
      char one[PATH_MAX + 1], two[PATH_MAX + 1];
      ssize_t n = readlinkat(srcDir, name, one, sizeof one);
      ssize_t m = readlinkat(dstDir, name, two, sizeof two);
      return n >= 0 && n == m && memcmp(one, two, static_cast<size_t>(n)) == 0;
    }
    return false;
  });
}

// Where a store file's name leads, its links judged on the way
// (PISSStoreFileFlags): the folder (a descriptor of its own) and the name
// there of the entry that is no link, or that is a link not followed
// (kStoreFileNoLinks). Each link is taken through a descriptor of the link
// itself, so the link judged is the link read, whatever replaces it at its
// name meanwhile.
class StoreName {
 public:
  StoreName() = default;
  ~StoreName() {
    if (m_folder >= 0) close(m_folder);
  }
  StoreName(const StoreName&) = delete;
  StoreName& operator=(const StoreName&) = delete;

  // False, with why() and error(), when a link is refused or the folder
  // cannot be reached.
  bool resolve(int folder, const std::string& name, unsigned flags) {
    std::string leaf;
    if (!enter(folder, name, &leaf)) return false;
    for (int hops = 0;; ++hops) {
      struct stat st;
      // A missing folder is no refusal: the call returns true with folder() below 0, and callers
      // have to test that before they use the descriptor.
      if (m_folder < 0) {
        m_name = leaf;
        return true;
      }
      // A name with nothing at it also ends the search well, since a writer may be about to make
      // the file.
      if (fstatat(m_folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
        m_name = leaf;
        return true;
      }
      if (flags & kStoreFileNoLinks) {
        m_name = leaf;
        m_isLink = true;
        return true;
      }
      // hops counts the links already followed: 8 are followed and the ninth is refused, which
      // also ends a loop of links.
      if (hops >= 8) return refuse("it is a chain of more than 8 links, which is not followed", ELOOP);
      const int link = openat(m_folder, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (link < 0) return refuse(std::string("it cannot be looked at: ") + strerror(errno), errno);
      if (fstat(link, &st) != 0) {
        const int error = errno;
        close(link);
        return refuse(std::string("it cannot be looked at: ") + strerror(error), error);
      }
      if (!S_ISLNK(st.st_mode)) {
        // Replaced by something else meanwhile: taken as it is now.
        close(link);
        m_name = leaf;
        return true;
      }
      if (st.st_uid != geteuid()) {
        close(link);
        return refuse("it is a link that belongs to another user (user id " +
                          std::to_string(static_cast<unsigned long>(st.st_uid)) + "), which is not followed",
                      ELOOP);
      }
      std::vector<char> target(PATH_MAX + 1);
      // The empty path makes readlinkat read the link that the descriptor stands for. A result
      // that fills the whole buffer may have been cut, so it is taken as too long.
      const ssize_t n = readlinkat(link, "", target.data(), target.size());
      const int error = errno;
      close(link);
      if (n <= 0 || static_cast<size_t>(n) >= target.size())
        return refuse(std::string("the link cannot be read: ") + strerror(n < 0 ? error : ENAMETOOLONG),
                      n < 0 ? error : ENAMETOOLONG);
      m_viaLink = true;
      // The link's file is looked for from the link's folder, as the
      // system follows it; the folders on its way are the user's choice.
      if (!enter(m_folder, std::string(target.data(), static_cast<size_t>(n)), &leaf)) return false;
    }
  }

  // The descriptor belongs to this object and closes with it; a caller that needs it longer takes
  // a duplicate, as PISSStreamedReplace::begin does.
  int folder() const { return m_folder; }
  const std::string& name() const { return m_name; }
  // A link of this user was followed to get here.
  bool viaLink() const { return m_viaLink; }
  // The name holds a link that was not followed (kStoreFileNoLinks).
  bool isLink() const { return m_isLink; }
  const std::string& why() const { return m_why; }
  int error() const { return m_error; }

 private:
  // Opens the folder part of name (from folder) as the folder to look in,
  // and gives the last part.
  bool enter(int folder, const std::string& name, std::string* leaf) {
    // "a/b" gives the folder "a/" and the leaf "b"; "b" gives "." and "b"; "a/" gives "a/" and
    // ".". The slash is kept so that "/b" leads to the root folder.
    const size_t slash = name.rfind('/');
    std::string part = slash == std::string::npos ? std::string(".") : name.substr(0, slash + 1);
    *leaf = slash == std::string::npos ? name : name.substr(slash + 1);
    if (leaf->empty()) *leaf = ".";
    // An O_PATH descriptor serves as a base for the openat family without read permission on the
    // folder, but it cannot be flushed or listed, hence syncFolderAt.
    const int next = openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) {
      const int error = errno;
      if (error == ENOENT || error == ENOTDIR) {
        // No folder: nothing is at the name.
        if (m_folder >= 0) close(m_folder);
        m_folder = -1;
        m_name = *leaf;
        m_noFolder = error;
        return true;
      }
      return refuse(std::string("its folder cannot be opened: ") + strerror(error), error);
    }
    // The old folder is closed only now, because a relative part was opened from it just above.
    if (m_folder >= 0) close(m_folder);
    m_folder = next;
    m_noFolder = 0;
    return true;
  }

  bool refuse(const std::string& why, int error) {
    m_why = why;
    m_error = error;
    return false;
  }

 public:
  // The folder the name leads into does not exist (its errno), 0 otherwise.
  int noFolder() const { return m_noFolder; }

 private:
  int m_folder = -1;
  int m_noFolder = 0;
  std::string m_name;
  bool m_viaLink = false;
  bool m_isLink = false;
  std::string m_why;
  int m_error = 0;
};

const char kDanglingLink[] = "it is a link to a file that does not exist, and no file is made through a link";

}  // namespace

bool PISSVerifyFolderCopy(const std::string& src, const std::string& dst) {
  int s = open(src.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int d = open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool ok = s >= 0 && d >= 0 && verifyContentsAt(s, d);
  if (s >= 0) close(s);
  if (d >= 0) close(d);
  return ok;
}

namespace {

// Opens the folder held (an O_PATH descriptor) for its flush to disk.
void syncFolderAt(int folder) {
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// What is wrong with replacing the entry at name in folder, as a reason,
// or empty: a folder is never replaced, and a link followed must lead to a
// file (nothing is made through a link).
std::string replaceRefusal(int folder, const std::string& name, bool viaLink, struct stat* st, bool* exists,
                           int* error) {
  *exists = fstatat(folder, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
  // A missing file is fine for a plain name, as the caller then makes it, but not behind a
  // followed link. st and *exists serve the callers afterwards to keep the old permission bits.
  if (!*exists && viaLink) {
    *error = ENOENT;
    return kDanglingLink;
  }
  if (*exists && S_ISDIR(st->st_mode)) {
    *error = EISDIR;
    return "it is a folder";
  }
  return std::string();
}

}  // namespace

// Readers see either the old file or the complete new one: the contents go to a temporary file in
// the same folder, are flushed, and take the name by a rename. On failure the old file stays, and
// errno and, when given, *why tell the cause.
bool PISSWriteFileAtomically(const std::string& path, const std::string& contents, std::string* why,
                             unsigned flags) {
  if (why) why->clear();
  auto refused = [&](const std::string& reason, int error) {
    vexo_logError("Store: unable to write '%s': %s", path.c_str(), reason.c_str());
    if (why) *why = reason;
    errno = error;
    return false;
  };
  if (path.empty() || path.size() > kPISSMaxPathLength) {
    vexo_logError("Store: refusing to write a file with an empty or over-long path '%s'", path.c_str());
    if (why) *why = "its path is empty or too long";
    errno = ENAMETOOLONG;
    return false;
  }
  StoreName at;
  if (!at.resolve(AT_FDCWD, path, flags)) return refused(at.why(), at.error());
  if (at.folder() < 0) return refused("its folder does not exist", at.noFolder());
  struct stat st;
  bool exists = false;
  int refusal = 0;
  const std::string wrong = replaceRefusal(at.folder(), at.name(), at.viaLink(), &st, &exists, &refusal);
  if (!wrong.empty()) return refused(wrong, refusal);
  int fd = -1;
  std::string temp;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // For Config.txt in process 812 with the counter at 3 the name is ".Config.txt.tmp-812-3". A
    // taken name moves on to the next number, for up to 100 tries; another error ends them.
    temp = "." + at.name() + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(g_tempCounter++);
    fd = openat(at.folder(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int err = errno;
    vexo_logError("Store: unable to create a temporary file beside '%s': %s", path.c_str(), strerror(err));
    if (why) *why = std::string("no new file can be made beside it: ") + strerror(err);
    errno = err;
    return false;
  }
  int err = 0;
  bool ok = MacWriteAll(fd, contents.data(), contents.size());
  if (!ok) err = errno;
  // The rename brings in a new file with a mode of its own, so the old file's bits are copied to
  // it; without this a file kept private would come back with the default mode.
  if (ok && exists && S_ISREG(st.st_mode)) fchmod(fd, st.st_mode & 07777);
  // The data must be on the disk before the rename, or a crash could leave the name on an empty or
  // partial file.
  if (ok && fsync(fd) != 0) {
    err = errno;
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    err = errno;
    ok = false;
  }
  if (ok && renameat(at.folder(), temp.c_str(), at.folder(), at.name().c_str()) != 0) {
    err = errno;
    ok = false;
  }
  if (!ok) {
    unlinkat(at.folder(), temp.c_str(), 0);
    return refused(std::string("it could not be written: ") + strerror(err), err);
  }
  // The rename is a change to the folder, so the folder is flushed as well to make it last.
  syncFolderAt(at.folder());
  return true;
}

// The name is not resolved through StoreName here; NewFile makes the new file and puts it in
// place. Only a regular file's permission bits are taken over, so a link at the name gives none.
// shown serves the log only.
bool PISSWriteFileAtomicallyAt(int folder, const std::string& name, const std::string& contents,
                               const std::string& shown) {
  int err = 0;
  std::unique_ptr<VexoSafeFiles::NewFile> file = VexoSafeFiles::NewFile::make(folder, name, 0666, &err);
  if (!file) {
    vexo_logError("Store: unable to create a temporary file beside '%s': %s", shown.c_str(), strerror(err));
    errno = err;
    return false;
  }
  bool ok = VexoSafeFiles::writeAll(file->fd(), contents.data(), contents.size());
  if (!ok) err = errno;
  struct stat st;
  if (ok && fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    fchmod(file->fd(), st.st_mode & 07777);
  if (ok && !file->putInPlace()) {
    err = errno;
    ok = false;
  }
  if (!ok) {
    vexo_logError("Store: unable to write '%s': %s", shown.c_str(), strerror(err));
    errno = err;
    return false;
  }
  return true;
}

// why must not be null here, unlike in the writers above. The file is changed in place, and only
// when its last non-blank line equals lastLine; no lock is taken, so the caller has to keep other
// writers out between the check and the write. A missing or empty file takes the text without that
// check.
bool PISSAppendToStoreFile(const std::string& path, const std::string& text, const char* lastLine, size_t maxBytes,
                           std::string* why) {
  why->clear();
  StoreName at;
  if (!at.resolve(AT_FDCWD, path, kStoreFileFollowOwnLinks)) {
    *why = at.why();
    errno = at.error();
    return false;
  }
  if (at.folder() < 0) {
    *why = "its folder does not exist";
    errno = at.noFolder();
    return false;
  }
  // Made when missing, but never through a link: O_NOFOLLOW refuses a
  // link put at the name meanwhile, and a link followed must lead to a file.
  const int fd = openat(at.folder(), at.name().c_str(),
                        O_RDWR | O_APPEND | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC | (at.viaLink() ? 0 : O_CREAT),
                        0666);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT && at.viaLink()) *why = kDanglingLink;
    else if (error == ELOOP) *why = "it is a link, which is not followed";
    else if (error == EISDIR) *why = "it is a folder";
    else *why = std::string("it cannot be opened: ") + strerror(error);
    errno = error;
    return false;
  }
  auto fail = [&](const std::string& reason, int error) {
    *why = reason;
    close(fd);
    errno = error;
    return false;
  };
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return fail(S_ISDIR(st.st_mode) ? "it is a folder" : "it is no regular file (a pipe, a device or a socket)", EINVAL);
  const size_t size = static_cast<size_t>(st.st_size);
  std::string tail;
  if (size > 0) {
    // The last line, and the byte before it, within a line's bound.
    const size_t want = std::min(size, static_cast<size_t>(kPISSMaxLineBytes) + 2);
    tail.resize(want);
    size_t got = 0;
    while (got < want) {
      // With a size of 100 and want at 40, reading starts at 60 and moves on by what has arrived,
      // as pread may give less than asked for.
      const ssize_t n = pread(fd, &tail[got], want - got, static_cast<off_t>(size - want + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(std::string("it cannot be read: ") + strerror(n < 0 ? errno : EIO), n < 0 ? errno : EIO);
      got += static_cast<size_t>(n);
    }
    size_t end = tail.size();
    while (end > 0 && (tail[end - 1] == '\n' || tail[end - 1] == '\r' || tail[end - 1] == ' ' || tail[end - 1] == '\t'))
      --end;
    // For a tail of "A\nEND\n" end is 5, the newline before the last line is at 1 and from is 2,
    // so "END" is compared.
    const size_t start = tail.rfind('\n', end == 0 ? 0 : end - 1);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    // Without a newline before it, the line is known to be whole only when the tail is the entire
    // file; otherwise its start was not read.
    const bool whole = end > 0 && tail.compare(from, end - from, lastLine) == 0 &&
                       (start != std::string::npos || want == size);
    if (!whole)
      return fail(std::string("it does not end with a whole entry (its last line is not \"") + lastLine +
                      "\"), so nothing is added to it",
                  EILSEQ);
  }
  const std::string added = size > 0 && tail.back() != '\n' ? "\n" + text : text;
  if (size + added.size() > maxBytes)
    return fail("it would hold " + std::to_string(size + added.size()) + " bytes, more than the " +
                    std::to_string(maxBytes) + " a store file may hold",
                EFBIG);
  if (!MacWriteAll(fd, added.data(), added.size()) || fsync(fd) != 0) {
    const int error = errno;
    // Whatever part went in is cut back off.
    if (ftruncate(fd, static_cast<off_t>(size)) == 0) fsync(fd);
    return fail(std::string("it could not be written: ") + strerror(error), error);
  }
  if (close(fd) != 0) {
    const int error = errno;
    *why = std::string("it could not be written: ") + strerror(error);
    errno = error;
    return false;
  }
  return true;
}

bool PISSCreateFileIfMissing(const std::string& path, std::string* why) {
  auto fail = [&](const std::string& reason, int error) {
    if (why) *why = reason;
    errno = error;
    return false;
  };
  if (why) why->clear();
  StoreName at;
  if (!at.resolve(AT_FDCWD, path, kStoreFileFollowOwnLinks)) return fail(at.why(), at.error());
  if (at.folder() < 0) return fail("its folder does not exist", at.noFolder());
  struct stat st;
  if (fstatat(at.folder(), at.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (at.viaLink()) return fail(kDanglingLink, ENOENT);
  const int fd = openat(at.folder(), at.name().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  const int error = errno;
  // O_EXCL fails when someone else made the file since the test above. That is the wanted outcome
  // too, so the name is looked at again and counts as success.
  if (error == EEXIST && fstatat(at.folder(), at.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  return fail(std::string("it cannot be made: ") + strerror(error), error);
}

// A size that cannot be had is no refusal here, because PISSLineReader counts the bytes again
// while it reads.
bool PISSFileSizeWithin(int fd, size_t maxBytes, std::string* why) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 0) return true;
  if (static_cast<unsigned long long>(st.st_size) <= maxBytes) return true;
  *why = "it holds " + std::to_string(static_cast<long long>(st.st_size)) + " bytes, more than the " +
         std::to_string(maxBytes) + " a store file may hold";
  return false;
}

// To be asked before a write, so that no file is made that PISSFileSizeWithin would refuse later
// under the same bound. Exactly maxBytes still passes.
bool PISSTextWithinBound(const std::string& text, size_t maxBytes, const char* shown, std::string* why) {
  if (text.size() <= maxBytes) return true;
  const std::string reason = "it would hold " + std::to_string(text.size()) + " bytes, more than the " +
                             std::to_string(maxBytes) + " a store file may hold";
  vexo_logError("Store: '%s' is not written: %s", shown ? shown : "", reason.c_str());
  if (why) *why = reason;
  return false;
}

// The result holds either an open file or a refusal with its errno. missing with an empty why
// means that there is plainly no file; a link to a missing file sets missing and gives a reason as
// well.
PISSStoreOpen PISSOpenStoreFile(int folder, const std::string& name, unsigned flags) {
  PISSStoreOpen r;
  auto refuse = [&](const std::string& why, int error) {
    r.why = why;
    r.error = error;
    errno = error;
    return std::move(r);
  };
  StoreName at;
  if (!at.resolve(folder, name, flags)) return refuse(at.why(), at.error());
  if (at.folder() < 0) {
    r.missing = true;
    return refuse(std::string(), ENOENT);
  }
  if (at.isLink()) return refuse("it is a link, which is not followed", ELOOP);
  // O_NONBLOCK: an open of a FIFO returns at once rather than wait for a
  // writer; it is cleared again below for a regular file's reads.
  // O_NOFOLLOW: a link put at the name since it was looked at is refused.
  const int fd = openat(at.folder(), at.name().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) {
      r.missing = true;
      return refuse(at.viaLink() ? "it is a link to a file that does not exist" : std::string(), ENOENT);
    }
    return refuse(error == ELOOP ? std::string("it is a link, which is not followed")
                                 : std::string("it cannot be opened: ") + strerror(error),
                  error);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const std::string why = std::string("its status cannot be read: ") + strerror(errno);
    close(fd);
    return refuse(why, EINVAL);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return refuse(S_ISDIR(st.st_mode) ? "it is a folder" : "it is no regular file (a pipe, a device or a socket)",
                  EINVAL);
  }
  if ((flags & kStoreFileOwnOnly) && st.st_uid != geteuid()) {
    close(fd);
    return refuse("it belongs to another user (user id " + std::to_string(static_cast<unsigned long>(st.st_uid)) + ")",
                  EPERM);
  }
  const int status = fcntl(fd, F_GETFL);
  if (status != -1) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  // From here the descriptor belongs to the FILE and closes with it; the close(fd) below is only
  // for a failed fdopen.
  r.file = fdopen(fd, "r");
  if (!r.file) {
    const std::string why = std::string("it cannot be read: ") + strerror(errno);
    close(fd);
    return refuse(why, EIO);
  }
  return r;
}

// The first reason stays until clear(). logged says that the caller has already written it to the
// log.
void PISSRefusedFile::refuse(const std::string& shown, const std::string& why, bool logged) {
  if (refused()) return;
  m_why = why.empty() ? "it cannot be read" : why;
  m_shown = shown;
  m_text = "'" + shown + "' is not read: " + m_why + "; it is left as it is";
  if (!logged) vexo_logError("Store: %s", m_text.c_str());
}

void PISSRefusedFile::refuse(const PISSLineReader& reader) {
  if (refused() || !reader.refused()) return;
  m_why = reader.why();
  m_shown = reader.shown();
  m_text = reader.text();
}

// To be asked before a store file is written: a refused file was not taken in, so replacing it
// would lose what it holds.
bool PISSRefusedFile::mayReplace() const {
  if (!refused()) return true;
  vexo_logError("Store: '%s' is not replaced: it was not read, as %s", m_shown.c_str(), m_why.c_str());
  return false;
}

void PISSRefusedFile::clear() {
  m_why.clear();
  m_shown.clear();
  m_text.clear();
}

// A file that is already too big is refused before its first line. A null file is accepted and
// gives no lines.
PISSLineReader::PISSLineReader(FILE* file, const std::string& shown, size_t maxFileBytes, size_t maxLineBytes)
    : m_file(file), m_shown(shown), m_maxFileBytes(maxFileBytes), m_maxLineBytes(maxLineBytes) {
  std::string why;
  if (m_file && !PISSFileSizeWithin(fileno(m_file), m_maxFileBytes, &why)) refuse(why);
}

std::string PISSLineReader::text() const {
  return refused() ? "'" + m_shown + "' is not read: " + m_why + "; it is left as it is" : std::string();
}

void PISSLineReader::refuse(const std::string& why) {
  m_why = why;
  vexo_logError("Store: %s", text().c_str());
}

// Undoes a read, including the byte and line counts: "abc" with its newline gives 4 bytes back.
// The line returned last is read again first, so several lines are put back latest first.
void PISSLineReader::unread(const std::string& line, bool ended) {
  m_given.emplace_back(line, ended);
  m_read -= line.size() + (ended ? 1 : 0);
  --m_lines;
}

// Gives one line without its newline. False means the end or a refusal, which refused() tells
// apart; m_ended says whether a newline closed the line.
bool PISSLineReader::read(std::string* line) {
  line->clear();
  if (!m_given.empty()) {
    *line = std::move(m_given.back().first);
    m_ended = m_given.back().second;
    m_given.pop_back();
    m_read += line->size() + (m_ended ? 1 : 0);
    ++m_lines;
    return true;
  }
  if (!m_file || refused()) return false;
  // Set once a byte has arrived, so a last line without a newline is still given, while the true
  // end gives false.
  bool any = false;
  m_ended = false;
  for (;;) {
    if (m_at == m_held) {
      // The reader is the FILE's only user: it reads the file in blocks
      // and cuts the lines out of them itself, never past stopAt.
      const size_t room = m_stopAt - m_fetched;
      if (room == 0) break;
      if (m_block.empty()) m_block.resize(64 * 1024);
      const size_t n = fread(&m_block[0], 1, std::min(room, m_block.size()), m_file);
      if (n == 0) break;
      m_fetched += n;
      m_at = 0;
      m_held = n;
    }
    const char* start = m_block.data() + m_at;
    const size_t available = m_held - m_at;
    const char* newline = static_cast<const char*>(memchr(start, '\n', available));
    const size_t take = newline ? static_cast<size_t>(newline - start) : available;
    any = true;
    // The newline counts too: with a bound of 10 and 6 bytes read so far, a line of 4 and its
    // newline come to 11 and are refused.
    if (m_read + take + (newline ? 1 : 0) > m_maxFileBytes) {
      refuse("it grew past the " + std::to_string(m_maxFileBytes) + " bytes a store file may hold while it was read");
      line->clear();
      return false;
    }
    if (line->size() + take > m_maxLineBytes) {
      refuse("its line " + std::to_string(m_lines + 1) + " is longer than " + std::to_string(m_maxLineBytes) +
             " bytes");
      line->clear();
      return false;
    }
    line->append(start, take);
    m_read += take;
    m_at += take;
    if (newline) {
      ++m_at;
      ++m_read;
      m_ended = true;
      break;
    }
  }
  if (any) ++m_lines;
  return any;
}

// The order of calls is begin, then write as often as needed, then finish; the same bytes go to
// each path. Nothing is opened here, and an object dropped early removes the temporary files not
// yet renamed.
PISSStreamedReplace::PISSStreamedReplace(std::vector<std::string> paths, size_t maxBytes)
    : m_paths(std::move(paths)), m_maxBytes(maxBytes) {}

PISSStreamedReplace::~PISSStreamedReplace() { abandon(); }

// The four lists run in step, one place for each opened path. A descriptor of -1 is already closed
// and an empty temporary name already renamed, so both are passed over.
void PISSStreamedReplace::abandon() {
  for (size_t i = 0; i < m_fds.size(); ++i) {
    if (m_fds[i] >= 0) close(m_fds[i]);
    if (!m_temps[i].empty()) unlinkat(m_folders[i], m_temps[i].c_str(), 0);
  }
  for (int folder : m_folders) close(folder);
  m_fds.clear();
  m_temps.clear();
  m_folders.clear();
  m_names.clear();
}

// Only the first failure is recorded. errno is set after abandon, whose closes and unlinks may
// change it.
bool PISSStreamedReplace::fail(const std::string& path, int error, const std::string& why) {
  if (!m_failed) {
    m_failed = true;
    m_failedPath = path;
    m_error = error;
    m_why = why.empty() ? std::string(strerror(error)) : why;
    vexo_logError("Store: unable to write '%s': %s", path.c_str(), m_why.c_str());
  }
  abandon();
  errno = error;
  return false;
}

bool PISSStreamedReplace::begin() {
  for (const std::string& path : m_paths) {
    if (path.empty() || path.size() > kPISSMaxPathLength) return fail(path, ENAMETOOLONG);
    StoreName at;
    if (!at.resolve(AT_FDCWD, path, kStoreFileFollowOwnLinks)) return fail(path, at.error(), at.why());
    if (at.folder() < 0) return fail(path, at.noFolder(), "its folder does not exist");
    struct stat st;
    bool exists = false;
    int refusal = 0;
    const std::string wrong = replaceRefusal(at.folder(), at.name(), at.viaLink(), &st, &exists, &refusal);
    if (!wrong.empty()) return fail(path, refusal, wrong);
    // at closes its folder at the end of this round, but the rename comes only in finish, so the
    // descriptor is duplicated.
    const int folder = fcntl(at.folder(), F_DUPFD_CLOEXEC, 0);
    if (folder < 0) return fail(path, errno);
    int fd = -1;
    std::string temp;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      temp = "." + at.name() + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(g_tempCounter++);
      fd = openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      const int error = errno;
      close(folder);
      return fail(path, error);
    }
    if (exists && S_ISREG(st.st_mode)) fchmod(fd, st.st_mode & 07777);
    m_fds.push_back(fd);
    m_temps.push_back(temp);
    m_folders.push_back(folder);
    m_names.push_back(at.name());
  }
  return true;
}

bool PISSStreamedReplace::flush() {
  if (m_failed) return false;
  for (size_t i = 0; i < m_fds.size(); ++i) {
    if (!MacWriteAll(m_fds[i], m_buffer.data(), m_buffer.size())) return fail(m_paths[i], errno);
    // The disk takes what is written while the rest is still being made,
    // so that the flush at the end has little left to wait for.
    sync_file_range(m_fds[i], 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  m_buffer.clear();
  return true;
}

bool PISSStreamedReplace::write(const char* data, size_t size) {
  // With at least one path, the sizes differ until begin has opened them all and again after
  // abandon, so a write outside that span is turned down.
  if (m_failed || m_fds.size() != m_paths.size()) return false;
  if (m_size + size > m_maxBytes)
    return fail(m_paths.empty() ? std::string() : m_paths.back(), EFBIG);
  m_size += size;
  m_buffer.append(data, size);
  // Bytes are gathered until 1 MiB is reached: pieces of 400000 bytes go out with the third, at
  // 1200000.
  return m_buffer.size() < (size_t(1) << 20) || flush();
}

bool PISSStreamedReplace::finish() {
  if (m_failed || m_fds.size() != m_paths.size() || !flush()) return false;
  // All files are flushed and closed before the first rename, so a full disk shows while every old
  // file is still in place.
  for (size_t i = 0; i < m_fds.size(); ++i) {
    if (fsync(m_fds[i]) != 0) return fail(m_paths[i], errno);
    const int fd = m_fds[i];
    // Marked as closed before close is tried, so that abandon does not close the same number a
    // second time after a failure.
    m_fds[i] = -1;
    if (close(fd) != 0) return fail(m_paths[i], errno);
  }
  for (size_t i = 0; i < m_paths.size(); ++i) {
    // The files go into place one by one; if a later rename fails, those before it stay replaced.
    if (renameat(m_folders[i], m_temps[i].c_str(), m_folders[i], m_names[i].c_str()) != 0)
      return fail(m_paths[i], errno);
    m_temps[i].clear();
    syncFolderAt(m_folders[i]);
  }
  abandon();
  return true;
}

void PISSUnreadLines::keep(const char* file, int lineNumber, const std::string& line, const char* why) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) {
    vexo_logWarning("Store: blank line %d of '%s' skipped", lineNumber, file ? file : "");
    return;
  }
  vexo_logWarning("Store: damaged line %d of '%s' (%s) kept as it is: [%s]", lineNumber, file ? file : "", why,
                  line.c_str());
  m_lines.push_back(line);
}

// Puts the kept lines after whatever text holds, in the order they were found, so that a rewritten
// store still has them.
void PISSUnreadLines::appendTo(std::string* text) const {
  for (const std::string& line : m_lines) {
    *text += line;
    *text += '\n';
  }
}

// Makes a second name for the same file instead of a copy: "x.txt" gets "x.txt.old", then
// "x.txt.old.1" and so on up to ".old.999". A later replacement by rename leaves the old contents
// under that name, while a change in place would show under both. True with an empty *kept means
// that there was nothing to keep.
bool PISSKeepFileBeside(const std::string& path, std::string* kept) {
  kept->clear();
  if (!PISSPathExists(path)) return true;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = path + ".old";
    if (attempt > 0) name += "." + std::to_string(attempt);
    if (link(path.c_str(), name.c_str()) == 0) {
      *kept = name;
      return true;
    }
    // link fails on a taken name and does not overwrite it, so EEXIST just moves on to the next
    // number.
    if (errno != EEXIST) {
      vexo_logError("Store: unable to keep '%s' as '%s': %s", path.c_str(), name.c_str(), strerror(errno));
      return false;
    }
  }
  vexo_logError("Store: no free name to keep '%s' beside it", path.c_str());
  return false;
}

bool PISSKeepFileBesideAt(int folder, const std::string& name, const std::string& shown, std::string* kept) {
  kept->clear();
  struct stat st;
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string suffix = ".old";
    if (attempt > 0) suffix += "." + std::to_string(attempt);
    if (linkat(folder, name.c_str(), folder, (name + suffix).c_str(), 0) == 0) {
      *kept = shown + suffix;
      return true;
    }
    if (errno != EEXIST) {
      vexo_logError("Store: unable to keep '%s' as '%s': %s", shown.c_str(), (shown + suffix).c_str(),
                    strerror(errno));
      return false;
    }
  }
  vexo_logError("Store: no free name to keep '%s' beside it", shown.c_str());
  return false;
}

// lstat asks about the entry itself, so a link whose target is missing still exists here.
bool PISSPathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

namespace {

// The locks this process holds, by the lock file's device and inode.
struct HeldLock {
  // The descriptor that carries the flock for every holder; it is closed only when holders reaches
  // 0.
  int fd;
  std::thread::id owner;
  int holders;
};

struct LockRegistry {
  std::mutex mutex;
  std::condition_variable released;
  std::map<std::pair<unsigned long long, unsigned long long>, HeldLock> held;
};

LockRegistry* g_lockRegistry = nullptr;

// A child made by fork holds none of its parent's locks: it forgets them
// (closing its copies of the descriptors leaves the parent's locks alone).
void lockRegistryPrepareFork() { g_lockRegistry->mutex.lock(); }
void lockRegistryParentAfterFork() { g_lockRegistry->mutex.unlock(); }
void lockRegistryChildAfterFork() {
  // Just close, without LOCK_UN: the lock belongs to the open file shared with the parent, and
  // unlocking here would take it from the parent.
  for (auto& entry : g_lockRegistry->held) close(entry.second.fd);
  g_lockRegistry->held.clear();
  g_lockRegistry->mutex.unlock();
}

// The registry and the fork handlers are set up once, even when several threads arrive first
// together. The handlers use g_lockRegistry, so it is set before they are registered.
LockRegistry& lockRegistry() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_lockRegistry = new LockRegistry();  // outlives every lock object
    pthread_atfork(lockRegistryPrepareFork, lockRegistryParentAfterFork, lockRegistryChildAfterFork);
  });
  return *g_lockRegistry;
}

}  // namespace

namespace {
// The innermost scope of this thread; each scope points to the one around it through m_outer.
thread_local PISSLockWaitScope* t_waitScope = nullptr;
}  // namespace

namespace {
std::atomic<int> g_noWaitFaults{0};
}  // namespace

PISSLockWaitScope::PISSLockWaitScope(const std::atomic<bool>* giveUp, int capMs, bool quiet)
    : m_giveUp(giveUp), m_capMs(capMs), m_quiet(quiet), m_outer(t_waitScope) {
  // A scope without a flag of its own keeps the one around it, and a
  // thread that must not wait stays so.
  if (m_outer) {
    if (!m_giveUp) m_giveUp = m_outer->m_giveUp;
    m_noWait = m_outer->m_noWait;
  }
  t_waitScope = this;
}

// The cap of 0 turns a wait inside this scope into a single try. m_noWait gets a text even when
// who is null, since null means that waiting is allowed.
PISSLockWaitScope::PISSLockWaitScope(NoWait, const char* who)
    : m_giveUp(nullptr), m_capMs(0), m_quiet(false), m_noWait(who ? who : "this thread"), m_outer(t_waitScope) {
  if (m_outer) m_giveUp = m_outer->m_giveUp;
  t_waitScope = this;
}

// Scopes have to end in the reverse of their order and on the thread that made them, or
// t_waitScope is left pointing at a dead one.
PISSLockWaitScope::~PISSLockWaitScope() { t_waitScope = m_outer; }

namespace {
// Who must not wait on the calling thread: the innermost no-wait scope of
// the store, else the thread's own mark; null when it may wait.
const char* noWaitOfThisThread() {
  if (t_waitScope && t_waitScope->noWaitWho()) return t_waitScope->noWaitWho();
  return Vexo_NoWaitScope::who();
}
}  // namespace

bool PISSLockWaitScope::noWaitHere() { return noWaitOfThisThread() != nullptr; }

bool PISSLockWaitScope::givenUpHere() {
  return t_waitScope && t_waitScope->m_giveUp && t_waitScope->m_giveUp->load();
}

int PISSLockWaitScope::noWaitFaults() { return g_noWaitFaults; }

// Normally a fault is just counted and logged. With AMBREL_TEST_LOCK_WAIT_FAULTS set to "abort"
// the process stops at the place of the wait, with the text on stderr as well.
void PISSLockWaitScope::fault(const std::string& what) {
  ++g_noWaitFaults;
  vexo_logError("Store: %s", what.c_str());
  const char* mode = getenv("AMBREL_TEST_LOCK_WAIT_FAULTS");
  if (mode && strcmp(mode, "abort") == 0) {
    fprintf(stderr, "Store: %s\n", what.c_str());
    abort();
  }
}

// Gets an exclusive lock within the time allowed. The registry is asked first, as flock knows
// nothing of threads: a second open of the file by the same thread would be blocked by that
// thread's own first lock. A timeout of 0 still makes one try, because the deadline is tested
// after it.
bool PISSFileLock::acquire(const std::string& lockPath, int timeoutMs) {
  release();
  const PISSLockWaitScope* scope = t_waitScope;
  const char* noWait = noWaitOfThisThread();
  if (noWait && timeoutMs != 0) {
    // A thread that must not wait asked for a wait: a fault; it only tries.
    PISSLockWaitScope::fault(std::string(noWait) + " must not wait for the lock '" + lockPath + "'");
    timeoutMs = 0;
  }
  // The cap only shortens a wait: 5000 under a cap of 200 becomes 200, while 50 stays 50.
  if (scope && scope->m_capMs >= 0 && (timeoutMs < 0 || timeoutMs > scope->m_capMs)) timeoutMs = scope->m_capMs;
  const std::atomic<bool>* giveUp = scope ? scope->m_giveUp : nullptr;
  const bool quiet = scope && scope->m_quiet;
  auto givenUp = [&] { return giveUp && giveUp->load(); };
  auto gaveUp = [&] {
    // A quiet wait's caller keeps its work and says so itself.
    if (!quiet) vexo_logError("Store: gave up waiting for the lock '%s'", lockPath.c_str());
  };
  m_openError = 0;
  int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    m_openError = errno;
    vexo_logError("Store: unable to open the lock file '%s': %s", lockPath.c_str(), strerror(m_openError));
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    vexo_logError("Store: unable to look at the lock file '%s': %s", lockPath.c_str(), strerror(errno));
    close(fd);
    return false;
  }
  // Device and inode name the file itself, so two paths to the same lock file meet in one entry.
  const auto key = std::make_pair(static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
  LockRegistry& registry = lockRegistry();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  std::unique_lock<std::mutex> guard(registry.mutex);
  for (;;) {
    auto found = registry.held.find(key);
    if (found != registry.held.end()) {
      if (found->second.owner == std::this_thread::get_id()) {
        // Another object of this thread holds the file: share it.
        ++found->second.holders;
        close(fd);
        m_held = true;
        m_device = key.first;
        m_inode = key.second;
        return true;
      }
      // Another thread of this process holds it: wait for its release,
      // looking at the give-up flag meanwhile.
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline || givenUp()) {
        gaveUp();
        close(fd);
        return false;
      }
      // wait_until lets go of the mutex, so the owner can release. The wake after 10 ms at the
      // latest is for the give-up flag, whose change sends no notice.
      registry.released.wait_until(guard, std::min(deadline, now + std::chrono::milliseconds(10)));
      continue;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      registry.held[key] = HeldLock{fd, std::this_thread::get_id(), 1};
      m_held = true;
      m_device = key.first;
      m_inode = key.second;
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      vexo_logError("Store: unable to lock '%s': %s", lockPath.c_str(), strerror(errno));
      close(fd);
      return false;
    }
    // Another process holds it: look again shortly, without blocking the
    // other threads of this process meanwhile.
    if (std::chrono::steady_clock::now() >= deadline || givenUp()) {
      gaveUp();
      close(fd);
      return false;
    }
    // Afterwards the loop starts over at the registry, since another thread of this process may
    // have got the lock meanwhile.
    guard.unlock();
    PlatformUtilities::platformSleep(2);
    guard.lock();
  }
}

void PISSFileLock::release() {
  if (!m_held) return;
  m_held = false;
  LockRegistry& registry = lockRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  auto found = registry.held.find(std::make_pair(m_device, m_inode));
  // In a child made by fork the lock objects still say held, but the registry was emptied, so
  // nothing is unlocked there.
  if (found == registry.held.end()) return;
  if (--found->second.holders > 0) return;
  flock(found->second.fd, LOCK_UN);
  close(found->second.fd);
  registry.held.erase(found);
  registry.released.notify_all();
}

// Removes the folder named by relative, reaching it one part at a time by descriptor, so that no
// part below root may be a link. Refused stands for a name or an entry that is not accepted,
// failed for other errors of the system. An empty relative is refused, so root itself is not
// removed.
PISSRemoveResult PISSRemoveTreeBelow(const std::string& root, const std::string& relative,
                                     std::string* failedPath) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    std::string part = relative.substr(start, end - start);
    if (part == "." || part == "..") return kPISSRemoveRefused;
    // Empty parts are dropped, so "a//b/" gives a and b, while "" or "/" gives none and is refused
    // below.
    if (!part.empty()) parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty() || root.empty()) return kPISSRemoveRefused;
  std::string shown = root;
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  int parent = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    if (failedPath) *failedPath = root;
    return kPISSRemoveFailed;
  }
  // Stops one short of the last part: its parent must stay open for the unlinkat that removes the
  // folder itself at the end.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = openat(parent, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    close(parent);
    shown += "/" + parts[i];
    if (next < 0) {
      if (failedPath) *failedPath = shown;
      return (err == ELOOP || err == ENOTDIR) ? kPISSRemoveRefused : kPISSRemoveFailed;
    }
    parent = next;
  }
  const std::string& last = parts.back();
  shown += "/" + last;
  struct stat st;
  if (fstatat(parent, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    close(parent);
    if (failedPath) *failedPath = shown;
    return kPISSRemoveFailed;
  }
  if (!S_ISDIR(st.st_mode)) {
    close(parent);
    if (failedPath) *failedPath = shown;
    return kPISSRemoveRefused;
  }
  int target = openat(parent, last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (target < 0) {
    int err = errno;
    close(parent);
    if (failedPath) *failedPath = shown;
    return (err == ELOOP || err == ENOTDIR) ? kPISSRemoveRefused : kPISSRemoveFailed;
  }
  bool ok = removeContentsAt(target, shown, failedPath);
  close(target);
  if (ok && unlinkat(parent, last.c_str(), AT_REMOVEDIR) != 0) {
    if (failedPath) *failedPath = shown;
    ok = false;
  }
  close(parent);
  return ok ? kPISSRemoved : kPISSRemoveFailed;
}

// dst must exist already. Entries are merged into it: files of the same name are overwritten and
// other entries stay.
bool PISSCopyFolderContents(const std::string& src, const std::string& dst) {
  int s = open(src.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int d = open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool ok = s >= 0 && d >= 0 && copyContentsAt(s, d);
  // The source is removed after a successful copy, so the copy must be on
  // the disk first.
  if (ok && syncfs(d) != 0) ok = false;
  if (s >= 0) close(s);
  if (d >= 0) close(d);
  return ok;
}

void PISSForceCopyForMoves(bool on) { g_forceCopyForMoves = on; }
bool PISSMovesAreForcedToCopy() { return g_forceCopyForMoves; }

// Only a whole part counts: "a/../b" and ".." are found, "a..b/c" and "..." are not.
bool PISSPathHasDotDot(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}
