#include "StagedFiles.h"

#include <dirent.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <vector>

#include "HostLog.h"
#include "MacProcesses.h"

namespace comphost {

namespace {

// Links followed before a chain counts as a loop (the system's own limit).
constexpr int kMaxLinks = 40;

std::string folderPart(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string leafPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string errnoText(int e) { return strerror(e); }

// The file in every staging folder that proves it the host's own: the
// folder's device and inode and the name of the one file it was made for,
// "<device> <inode> <name>". Only the user can write in the owner-only
// folder, and a folder of the user's that someone renamed to a staging
// name holds no such file naming that very folder.
const char kProofName[] = ".comphost-staged";
constexpr size_t kMaxProofBytes = 64 + NAME_MAX;
// mkdtemp's six characters.
constexpr size_t kUniqueChars = 6;

bool writeProof(int stageFd, const struct stat& st, const std::string& leaf) {
  const std::string text = std::to_string((unsigned long long)st.st_dev) + " " +
                           std::to_string((unsigned long long)st.st_ino) + " " + leaf;
  int fd = openat(stageFd, kProofName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  if (close(fd) != 0) ok = false;
  if (!ok) unlinkat(stageFd, kProofName, 0);
  return ok;
}

// The name of the file the staging folder (open as stageFd, state st) was
// made for, from its proof; false when it has none or the proof names
// another folder.
bool readProof(int stageFd, const struct stat& st, std::string* leaf) {
  int fd = openat(stageFd, kProofName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat in;
  char buf[kMaxProofBytes + 1];
  ssize_t n = -1;
  if (fstat(fd, &in) == 0 && S_ISREG(in.st_mode) && in.st_uid == geteuid() && size_t(in.st_size) <= kMaxProofBytes)
    n = read(fd, buf, sizeof buf);
  close(fd);
  if (n <= 0 || size_t(n) > kMaxProofBytes) return false;
  const std::string text(buf, size_t(n));
  const std::string expected = std::to_string((unsigned long long)st.st_dev) + " " +
                               std::to_string((unsigned long long)st.st_ino) + " ";
  if (text.size() <= expected.size() || text.compare(0, expected.size(), expected) != 0) return false;
  *leaf = text.substr(expected.size());
  return leaf->find('/') == std::string::npos && leaf->find('\0') == std::string::npos && *leaf != "." &&
         *leaf != ".." && *leaf != kProofName;
}

// True when the open folder holds nothing.
bool isEmptyFolder(int fd) {
  const int listing = dup(fd);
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

// True for "<digits>-XXXXXX" (six letters or digits) from position at.
bool isPidAndUnique(const std::string& name, size_t at, long* pid) {
  const size_t dash = name.find('-', at);
  if (dash == std::string::npos || dash == at || dash - at > 10 ||
      name.find_first_not_of("0123456789", at) != dash || name.size() != dash + 1 + kUniqueChars)
    return false;
  for (size_t i = dash + 1; i < name.size(); ++i)
    if (!isalnum(static_cast<unsigned char>(name[i]))) return false;
  *pid = strtol(name.c_str() + at, nullptr, 10);
  return *pid > 0;
}

}  // namespace

std::string folderChange(const PathFolders& then, const PathFolders& now) {
  if (then.empty()) return std::string();
  for (const PassedFolder& entry : now) {
    if (entry.owner == geteuid()) continue;
    bool known = false;
    for (const PassedFolder& was : then)
      known = known || (was.device == entry.device && was.inode == entry.inode && was.link == entry.link);
    if (!known)
      return entry.path + " is another user's now (user id " + std::to_string(static_cast<unsigned long>(entry.owner)) +
             "), not what stood there then";
  }
  return std::string();
}

namespace {

std::string joined(const std::string& folder, const std::string& name) {
  if (folder == ".") return name;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The names of text, in order, without empty ones and ".".
std::vector<std::string> namesOf(const std::string& text) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at <= text.size()) {
    size_t slash = text.find('/', at);
    if (slash == std::string::npos) slash = text.size();
    std::string name = text.substr(at, slash - at);
    if (!name.empty() && name != ".") names.push_back(name);
    at = slash + 1;
  }
  return names;
}

// True when text ends in the name of a file (not in "/", "." or "..").
bool endsInAName(const std::string& text) {
  const std::string leaf = leafPart(text);
  return !leaf.empty() && leaf != "." && leaf != "..";
}

bool passFolder(int fd, const std::string& path, PathFolders* folders) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  folders->push_back({st.st_dev, st.st_ino, st.st_uid, path, std::string()});
  return true;
}

}  // namespace

int walkToFolder(const std::string& path, bool followLast, std::string* leaf, std::string* end,
                 PathFolders* folders, std::string* error, const char* verb) {
  const std::string doing = verb ? verb : "write";
  // A read names the path it could not open, as an open of it would.
  auto cannotIn = [&](const std::string& here, int e) {
    return doing == "read" ? "cannot open " + path + ": " + errnoText(e) : "cannot " + doing + " in " + here + ": " + errnoText(e);
  };
  PathFolders ignored;
  if (!folders) folders = &ignored;
  folders->clear();
  if (path.empty() || !endsInAName(path)) {
    *error = "cannot " + doing + " " + path + ": not a file name";
    return -1;
  }
  std::string atPath = path[0] == '/' ? "/" : ".";
  int at = open(atPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (at < 0 || !passFolder(at, atPath, folders)) {
    *error = "cannot reach " + path + ": " + errnoText(errno);
    if (at >= 0) close(at);
    return -1;
  }
  const std::vector<std::string> first = namesOf(path);
  std::deque<std::string> names(first.begin(), first.end());
  int links = 0;
  auto fail = [&](const std::string& text) {
    *error = text;
    close(at);
    return -1;
  };
  while (!names.empty()) {
    const std::string name = names.front();
    names.pop_front();
    const bool last = names.empty();
    const std::string here = joined(atPath, name);
    const int fd = openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      const int e = errno;
      if (fd >= 0) close(fd);
      // Nothing there: a new file goes there.
      if (last && e == ENOENT) {
        *leaf = name;
        *end = here;
        return at;
      }
      return fail(cannotIn(here, e));
    }
    if (S_ISLNK(st.st_mode) && (!last || followLast)) {
      // The rule the system applies to links in sticky folders: a link at
      // the last name is followed only when it belongs to the user or to
      // the owner of the folder that holds it. Anyone else may have
      // planted it to have the file written elsewhere.
      struct stat holder;
      if (last && st.st_uid != geteuid() && (fstat(at, &holder) != 0 || st.st_uid != holder.st_uid)) {
        close(fd);
        return fail("will not " + doing + " through the link " + here + ": it belongs to another user (user id " +
                    std::to_string(static_cast<unsigned long>(st.st_uid)) +
                    "), neither you nor the owner of the folder that holds it");
      }
      if (++links > kMaxLinks) {
        close(fd);
        return fail("cannot reach " + path + ": " + errnoText(ELOOP));
      }
      // The very link judged, read through its descriptor.
      std::vector<char> buf(PATH_MAX + 1);
      const ssize_t n = readlinkat(fd, "", buf.data(), buf.size() - 1);
      const int e = errno;
      close(fd);
      if (n < 0) return fail("cannot read the link " + here + ": " + errnoText(e));
      const std::string to(buf.data(), size_t(n));
      folders->push_back({st.st_dev, st.st_ino, st.st_uid, here, to});
      if (to.empty()) return fail("the link " + here + " is empty");
      if (last && !endsInAName(to)) return fail("cannot " + doing + " " + path + ": the link " + here + " names no file");
      if (to[0] == '/') {
        close(at);
        atPath = "/";
        at = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (at < 0 || !passFolder(at, atPath, folders)) {
          *error = "cannot reach " + path + ": " + errnoText(errno);
          if (at >= 0) close(at);
          return -1;
        }
      }
      const std::vector<std::string> more = namesOf(to);
      names.insert(names.begin(), more.begin(), more.end());
      continue;
    }
    if (last) {
      close(fd);
      *leaf = name;
      *end = here;
      return at;
    }
    if (!S_ISDIR(st.st_mode)) {
      close(fd);
      return fail(cannotIn(here, ENOTDIR));
    }
    close(at);
    at = fd;
    atPath = here;
    if (!passFolder(at, atPath, folders)) return fail("cannot reach " + here + ": " + errnoText(errno));
  }
  return fail("cannot " + doing + " " + path + ": not a file name");
}

bool resolveLinkChain(const std::string& path, std::string* end, std::string* error, PathFolders* folders) {
  std::string leaf;
  const int folder = walkToFolder(path, true, &leaf, end, folders, error);
  if (folder < 0) return false;
  close(folder);
  return true;
}

StagedFile::~StagedFile() { abandon(); }

void StagedFile::closeAll() {
  if (fd_ >= 0) close(fd_);
  if (stageFd_ >= 0) close(stageFd_);
  if (parentFd_ >= 0) close(parentFd_);
  fd_ = stageFd_ = parentFd_ = -1;
}

bool StagedFile::begin(const std::string& target, const Options& options, std::string* error) {
  abandon();
  options_ = options;
  target_ = target;
  fileDev_ = 0;
  fileIno_ = 0;
  // The folder is reached one name at a time from a held folder, and
  // used through that descriptor from here on.
  const int reached = walkToFolder(target, options.followLink, &leaf_, &target_, &folders_, error);
  if (reached < 0) return false;
  if (options.sameFolders) {
    const std::string change = folderChange(*options.sameFolders, folders_);
    if (!change.empty()) {
      close(reached);
      *error = "cannot write " + target + ": it no longer leads through the folders it led through when it was "
               "opened or last saved: " + change;
      return false;
    }
  }
  folder_ = folderPart(target_);
  if (leaf_.empty() || leaf_ == "." || leaf_ == "..") {
    close(reached);
    *error = "cannot write " + target + ": not a file name";
    return false;
  }
  parentFd_ = openat(reached, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  close(reached);
  if (parentFd_ < 0) {
    *error = "cannot write in " + folder_ + ": " + errnoText(errno);
    return false;
  }
  struct stat st;
  replacing_ = fstatat(parentFd_, leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  // Only a file of the user's own gives its mode and group: another
  // user's file renamed in at the name would make the user's project
  // theirs to read and write.
  keepOld_ = replacing_ && st.st_uid == geteuid();
  if (keepOld_) {
    mode_ = st.st_mode & 07777;
    gid_ = st.st_gid;
  }
  removeStaleStagingFolders(folder_, options.kind);
  // Made through the held folder, never through its name.
  std::string pattern = "/proc/self/fd/" + std::to_string(parentFd_) + "/.comphost-" + options.kind + "-" +
                        std::to_string(getpid()) + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) {
    *error = "cannot write in " + folder_ + ": " + errnoText(errno);
    closeAll();
    return false;
  }
  stageName_ = leafPart(name.data());
  // The folder is reached again through the target folder's descriptor: a
  // folder swapped in under that name meanwhile is refused.
  stageFd_ = openat(parentFd_, stageName_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A folder of the user's swapped in under the name holds entries: it is
  // never taken (and given a proof) for the new one.
  if (stageFd_ < 0 || fstat(stageFd_, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0 ||
      !isEmptyFolder(stageFd_)) {
    int e = stageFd_ < 0 ? errno : EPERM;
    *error = "cannot write in " + folder_ + ": " + errnoText(e);
    unlinkat(parentFd_, stageName_.c_str(), AT_REMOVEDIR);
    stageName_.clear();
    closeAll();
    return false;
  }
  made_ = st;
  // Before anything else goes in: the proof that the folder is this
  // host's, for the sweep after a kill. A file named as the proof is staged
  // without one (such a folder, left by a kill, stays).
  if (leaf_ != kProofName && !writeProof(stageFd_, st, leaf_)) {
    *error = "cannot write in " + folder_ + ": " + errnoText(errno);
    abandon();
    return false;
  }
  // The new file is made here in every case, and known by its device and
  // inode: only that file is ever put in place.
  fd_ = openat(stageFd_, leaf_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.newMode);
  struct stat file;
  if (fd_ < 0 || fstat(fd_, &file) != 0) {
    *error = "cannot write in " + folder_ + ": " + errnoText(errno);
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
      unlinkat(stageFd_, leaf_.c_str(), 0);
    }
    abandon();
    return false;
  }
  fileDev_ = file.st_dev;
  fileIno_ = file.st_ino;
  // A library that opens files by name reaches this one through the held
  // folder: the staging folder's name lies in a folder others may write
  // to, where it can be renamed aside and replaced by a link at any time.
  const std::string held = "/proc/self/fd/" + std::to_string(stageFd_);
  stagedPath_ = held + "/" + leaf_;
  if (!options.openFile) {
    close(fd_);
    fd_ = -1;
    struct stat through;
    if (stat(held.c_str(), &through) != 0 || through.st_dev != made_.st_dev || through.st_ino != made_.st_ino) {
      *error = "cannot write in " + folder_ + ": the staging folder cannot be reached through its descriptor (" +
               held + ")";
      abandon();
      return false;
    }
  }
  return true;
}

bool StagedFile::isMadeFile(int fd) const {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == fileDev_ && st.st_ino == fileIno_;
}

void StagedFile::removeStagingFolder() {
  if (leaf_ != kProofName) unlinkat(stageFd_, kProofName, 0);
  struct stat named;
  if (fstatat(parentFd_, stageName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(named.st_mode) &&
      named.st_dev == made_.st_dev && named.st_ino == made_.st_ino) {
    unlinkat(parentFd_, stageName_.c_str(), AT_REMOVEDIR);
  } else {
    hostLog("left the staging folder %s/%s where another user moved it: its name no longer leads to it",
            folder_.c_str(), stageName_.c_str());
  }
}

bool StagedFile::write(const void* data, size_t size, std::string* error) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t w = ::write(fd_, p + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      *error = "cannot write " + target_ + ": " + errnoText(w < 0 ? errno : ENOSPC);
      return false;
    }
    done += size_t(w);
  }
  return true;
}

bool StagedFile::commit(std::string* error) {
  if (!active()) {
    *error = "cannot write " + target_ + ": nothing staged";
    return false;
  }
  auto failed = [&](const char* what, int e) {
    *error = std::string(what) + " " + target_ + ": " + errnoText(e);
    abandon();
    return false;
  };
  // The folder is still the one made, the user's alone.
  struct stat folder;
  if (fstat(stageFd_, &folder) != 0 || folder.st_dev != made_.st_dev || folder.st_ino != made_.st_ino ||
      folder.st_uid != geteuid() || (folder.st_mode & 077) != 0)
    return failed("cannot write", EPERM);
  int fd = fd_;
  if (fd < 0) {
    // A file the caller wrote by name: reached through the staging folder.
    fd = openat(stageFd_, leaf_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failed("cannot write", errno);
  }
  bool ok = isMadeFile(fd);
  int e = ok ? 0 : EPERM;
  if (ok && options_.keepModeAndGroup && keepOld_) {
    // The group first: a change of group clears the set-id bits the mode
    // then puts back. A group the user is not in is refused: the new file
    // keeps the one it was made with.
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_gid != gid_) (void)!fchown(fd, uid_t(-1), gid_);
    if (fchmod(fd, mode_) != 0) {
      ok = false;
      e = errno;
    }
  }
  if (ok && options_.durable && fsync(fd) != 0) {
    ok = false;
    e = errno;
  }
  if (fd != fd_) close(fd);
  if (!ok) return failed("cannot write", e);
  if (fd_ >= 0) {
    int rc = close(fd_);
    fd_ = -1;
    if (rc != 0) return failed("cannot write", errno);
  }
  // What is renamed is the very file made, from the held folder.
  struct stat named;
  if (fstatat(stageFd_, leaf_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
      named.st_dev != fileDev_ || named.st_ino != fileIno_)
    return failed("cannot write", EPERM);
  if (renameat(stageFd_, leaf_.c_str(), parentFd_, leaf_.c_str()) != 0) return failed("cannot write", errno);
  // The rename is on the disk once the folder is: a failure here is
  // reported, though the new file is already in place.
  int syncError = options_.durable && fsync(parentFd_) != 0 ? errno : 0;
  removeStagingFolder();
  closeAll();
  stageName_.clear();
  stagedPath_.clear();
  if (syncError) {
    *error = "cannot write " + target_ + " to the disk: " + errnoText(syncError);
    return false;
  }
  return true;
}

void StagedFile::abandon() {
  if (stageFd_ >= 0) {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
    // Only the file made here goes (no one else can write in the folder).
    struct stat st;
    if (fstatat(stageFd_, leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == fileDev_ &&
        st.st_ino == fileIno_)
      unlinkat(stageFd_, leaf_.c_str(), 0);
    removeStagingFolder();
  }
  stageName_.clear();
  stagedPath_.clear();
  closeAll();
}

int removeStaleStagingFolders(const std::string& folder, const char* kind) {
  int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 0;
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    close(dirFd);
    return 0;
  }
  int removed = 0;
  const std::string prefix = std::string(".comphost-") + kind + "-";
  std::vector<std::string> names;
  while (struct dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // "<prefix><pid>-XXXXXX": the owner is the host with that pid.
    long pid = 0;
    if (!isPidAndUnique(name, prefix.size(), &pid) || MacProcessExists(pid_t(pid))) continue;
    names.push_back(name);
  }
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    struct stat st;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != geteuid()) continue;
    if (!S_ISDIR(st.st_mode)) {
      // Older hosts' staging files carry a name only, which anyone can give.
      hostLog("left %s: nothing proves that a host made it", path.c_str());
      continue;
    }
    // Only a staging folder that proves itself the host's, while it is
    // that folder: owner-only, never through a link, its proof naming its
    // device and inode.
    int sub = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::string leaf;
    if (sub < 0 || fstat(sub, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0 ||
        !readProof(sub, st, &leaf)) {
      if (sub >= 0) close(sub);
      hostLog("left %s: nothing proves that a host made it", path.c_str());
      continue;
    }
    // Inside, the file it was made for and the proof, one by one; anything
    // else stays, with the folder and its proof.
    std::vector<std::string> foreign;
    bool leafThere = false;
    const int listing = dup(sub);
    DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!d && listing >= 0) close(listing);
    if (d) {
      while (struct dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == ".." || n == kProofName) continue;
        struct stat in;
        if (n == leaf && fstatat(sub, n.c_str(), &in, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(in.st_mode) &&
            in.st_uid == geteuid())
          leafThere = true;
        else
          foreign.push_back(n);
      }
      closedir(d);
    } else {
      foreign.push_back("(entries that cannot be listed)");
    }
    if (leafThere && unlinkat(sub, leaf.c_str(), 0) != 0) foreign.push_back(leaf);
    if (!foreign.empty()) {
      std::string list;
      for (const std::string& n : foreign) list += (list.empty() ? "\"" : ", \"") + n + "\"";
      hostLog("left %s: it holds %s, which no host put there", path.c_str(), list.c_str());
      close(sub);
      continue;
    }
    unlinkat(sub, kProofName, 0);
    close(sub);
    // Removed only while the name still leads to it.
    struct stat named;
    if (fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
        named.st_ino == st.st_ino && unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0)
      ++removed;
  }
  closedir(dir);
  return removed;
}

}  // namespace comphost
