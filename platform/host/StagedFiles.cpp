#include "StagedFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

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

}  // namespace

bool resolveLinkChain(const std::string& path, std::string* end, std::string* error) {
  std::string p = path;
  for (int i = 0; i <= kMaxLinks; ++i) {
    struct stat st;
    // Nothing there: a new file goes there (a folder on the way that is
    // missing is named when the file is made).
    if (lstat(p.c_str(), &st) != 0) break;
    if (!S_ISLNK(st.st_mode)) break;
    // The rule the system applies to links in sticky folders: a link is
    // followed only when it belongs to the user or to the owner of the
    // folder that holds it. Anyone else may have planted it to have the
    // file written elsewhere.
    struct stat folder;
    const std::string holder = folderPart(p);
    if (st.st_uid != geteuid() && (stat(holder.c_str(), &folder) != 0 || st.st_uid != folder.st_uid)) {
      *error = "will not write through the link " + p + ": it belongs to another user (user id " +
               std::to_string(static_cast<unsigned long>(st.st_uid)) +
               "), neither you nor the owner of the folder that holds it";
      return false;
    }
    if (i == kMaxLinks) {
      *error = "cannot reach " + path + ": " + errnoText(ELOOP);
      return false;
    }
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = readlink(p.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) {
      *error = "cannot read the link " + p + ": " + errnoText(errno);
      return false;
    }
    std::string to(buf.data(), size_t(n));
    if (to.empty()) {
      *error = "the link " + p + " is empty";
      return false;
    }
    p = to[0] == '/' ? to : folderPart(p) + "/" + to;
  }
  *end = p;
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
  if (options.followLink && !resolveLinkChain(target, &target_, error)) return false;
  folder_ = folderPart(target_);
  leaf_ = leafPart(target_);
  if (leaf_.empty() || leaf_ == "." || leaf_ == "..") {
    *error = "cannot write " + target + ": not a file name";
    return false;
  }
  parentFd_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd_ < 0) {
    *error = "cannot write in " + folder_ + ": " + errnoText(errno);
    return false;
  }
  struct stat st;
  replacing_ = fstatat(parentFd_, leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  if (replacing_) {
    mode_ = st.st_mode & 07777;
    gid_ = st.st_gid;
  }
  removeStaleStagingFolders(folder_, options.kind);
  std::string pattern = folder_ + "/.comphost-" + options.kind + "-" + std::to_string(getpid()) + "-XXXXXX";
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
  if (stageFd_ < 0 || fstat(stageFd_, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    int e = stageFd_ < 0 ? errno : EPERM;
    *error = "cannot write in " + folder_ + ": " + errnoText(e);
    unlinkat(parentFd_, stageName_.c_str(), AT_REMOVEDIR);
    stageName_.clear();
    closeAll();
    return false;
  }
  stagedPath_ = folder_ + "/" + stageName_ + "/" + leaf_;
  if (options.openFile) {
    fd_ = openat(stageFd_, leaf_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.newMode);
    if (fd_ < 0) {
      *error = "cannot write in " + folder_ + ": " + errnoText(errno);
      abandon();
      return false;
    }
  }
  return true;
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
  int fd = fd_;
  if (fd < 0 && (options_.durable || (options_.keepModeAndGroup && replacing_))) {
    // A file the caller made by name: reached through the staging folder.
    fd = openat(stageFd_, leaf_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failed("cannot write", errno);
  }
  if (fd >= 0) {
    bool ok = true;
    int e = 0;
    if (options_.keepModeAndGroup && replacing_) {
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
  }
  if (fd_ >= 0) {
    int rc = close(fd_);
    fd_ = -1;
    if (rc != 0) return failed("cannot write", errno);
  }
  if (renameat(stageFd_, leaf_.c_str(), parentFd_, leaf_.c_str()) != 0) return failed("cannot write", errno);
  // The rename is on the disk once the folder is: a failure here is
  // reported, though the new file is already in place.
  int syncError = options_.durable && fsync(parentFd_) != 0 ? errno : 0;
  unlinkat(parentFd_, stageName_.c_str(), AT_REMOVEDIR);
  closeAll();
  stageName_.clear();
  if (syncError) {
    *error = "cannot write " + target_ + " to the disk: " + errnoText(syncError);
    return false;
  }
  return true;
}

void StagedFile::abandon() {
  if (stageFd_ >= 0) {
    unlinkat(stageFd_, leaf_.c_str(), 0);
    unlinkat(parentFd_, stageName_.c_str(), AT_REMOVEDIR);
  }
  stageName_.clear();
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
    char* end = nullptr;
    long pid = strtol(name.c_str() + prefix.size(), &end, 10);
    if (pid <= 0 || !end || *end != '-' || MacProcessExists(pid_t(pid))) continue;
    names.push_back(name);
  }
  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != getuid()) continue;
    if (S_ISREG(st.st_mode)) {
      if (unlinkat(dirFd, name.c_str(), 0) == 0) ++removed;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    // A staging folder holds the one file it was made for.
    int sub = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    if (DIR* d = fdopendir(sub)) {
      std::vector<std::string> inner;
      while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") inner.push_back(n);
      }
      for (const std::string& n : inner) unlinkat(sub, n.c_str(), 0);
      closedir(d);
    } else {
      close(sub);
    }
    if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0) ++removed;
  }
  closedir(dir);
  return removed;
}

}  // namespace comphost
