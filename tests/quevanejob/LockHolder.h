// Another process holding a store file lock: a child forked to take the
// lock (flock, as every store process does) on a lock file and keep it until
// the test lets it go; it then ends. Between fork and exit the child makes
// only async-signal-safe calls.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace quevanetest {

class LockHolder {
 public:
  LockHolder() = default;
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Forks the child and waits until it holds the lock; false when it could
  // not take it.
  bool take(const std::string& lockPath) {
    int ready[2], go[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    if (pipe2(go, O_CLOEXEC) != 0) {
      close(ready[0]);
      close(ready[1]);
      return false;
    }
    const char* path = lockPath.c_str();
    m_pid = fork();
    if (m_pid == 0) {
      close(ready[0]);
      close(go[1]);
      const int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
      char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? '1' : '0';
      if (write(ready[1], &ok, 1) != 1) _exit(2);
      // Held until the test closes its end of "go".
      char c;
      while (read(go[0], &c, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    m_go = go[1];
    char ok = '0';
    ssize_t n;
    while ((n = read(ready[0], &ok, 1)) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    if (m_pid < 0 || n != 1 || ok != '1') {
      release();
      return false;
    }
    return true;
  }

  // Whether the child still runs (and so still holds the lock).
  bool holding() const {
    if (m_pid <= 0) return false;
    int status = 0;
    return waitpid(m_pid, &status, WNOHANG) == 0;
  }

  // Lets the lock go: the child ends and is waited for.
  void release() {
    if (m_go >= 0) close(m_go);
    m_go = -1;
    if (m_pid > 0) {
      int status = 0;
      while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  int m_go = -1;
};

}  // namespace quevanetest
