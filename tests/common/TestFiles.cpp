/*
 * Lets tests inspect files and folders, read back reports and provoke failing writes. Failures
 * come in two ways: a size limit confined to a forked child, or a folder closed to new entries
 * until its guard object is released.
 */
#include "TestFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <errno.h>

#include <algorithm>
#include <sstream>

#include "TestHome.h"

namespace testhome {

std::map<std::string, std::string> parseReport(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    // Splits at the first "=", so "a=b=c" gives key "a" with value "b=c".
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

std::map<std::string, std::string> readReport(const std::string& path) { return parseReport(readFile(path)); }

bool endsWith(const std::string& text, const std::string& end) {
  // The size test comes first because the unsigned subtraction would wrap for a text shorter than
  // end.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool pathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool entryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The limit is set in the child because a lowered hard limit could not be raised again by a plain
// user's test process.
int runWithFileSizeLimit(size_t maxBytes, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // The write fails instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {static_cast<rlim_t>(maxBytes), static_cast<rlim_t>(maxBytes)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    // _exit skips exit handlers and stdio flushing, so output buffered before the fork is not
    // written twice. Only the low eight bits of the result reach the parent.
    _exit(body());
  }
  int status = 0;
  pid_t done;
  while ((done = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (done != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

UnwritableFolder::UnwritableFolder(const std::string& path) : path_(path) {
  if (geteuid() != 0) {
    usable_ = chmod(path.c_str(), 0500) == 0;
    return;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
  int flags = 0;
  if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    // Kept from before the immutable bit is added, so release() can restore exactly these flags.
    flags_ = flags;
    flags |= FS_IMMUTABLE_FL;
    usable_ = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  if (fd >= 0) close(fd);
}

void UnwritableFolder::release() {
  if (!usable_) return;
  // Cleared first, so the destructor does nothing after an explicit release().
  usable_ = false;
  if (geteuid() != 0) {
    chmod(path_.c_str(), 0700);
    return;
  }
  const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ioctl(fd, FS_IOC_SETFLAGS, &flags_);
    close(fd);
  }
}

}  // namespace testhome
