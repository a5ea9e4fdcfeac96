/*
 * Runs a program by its full path, without a shell, and hands its standard output to the caller's
 * sink piece by piece. SupportFindSystemProgram turns a bare name into such a path. run starts the
 * child on a pipe, reads until the output ends or time runs out, then collects the exit status,
 * killing the child if it outlasts the deadline. One deadline covers both reading and waiting.
 */
#include "SupportCommandRunner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

double nowSeconds() {
  struct timespec ts;
  // The monotonic clock keeps a change of the system time from stretching or cutting the time-out.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void fillStatus(int status, SupportCommandResult* r) {
  if (WIFEXITED(status)) {
    r->exited = true;
    r->exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r->signal = WTERMSIG(status);
  }
}

}  // namespace

std::string SupportFindSystemProgram(const std::string& name) {
  // A slash is refused because it could lead out of the four folders below.
  if (name.empty() || name.find('/') != std::string::npos) return std::string();
  for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    std::string path = std::string(dir) + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0) return path;
  }
  return std::string();
}

SupportCommandResult SupportSpawnRunner::run(const std::vector<std::string>& argv, const SupportOutputSink& sink) {
  SupportCommandResult result;
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
    result.startError = ENOENT;
    return result;
  }
  int fds[2];
  // Close-on-exec keeps the pipe out of other programs started meanwhile; a stray copy of the
  // write end would hold back the end of the output.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.startError = errno;
    result.pipeFailed = true;
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Must follow the dup2 above, which still needs fds[1] open in the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  // Own process group (so a time-out ends whatever it started), default
  // signal handling (the tool ignores SIGPIPE; the command must not inherit
  // that) and an empty signal mask.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The command gets this fixed environment instead of the caller's, so its messages do not vary
  // with the user's language.
  char path[] = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
  char lang[] = "LANG=C";
  char lcall[] = "LC_ALL=C";
  char* env[] = {path, lang, lcall, nullptr};

  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While this process held the write end, read would never report the end of the output.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    result.startError = rc;
    return result;
  }
  result.started = true;

  const double deadline = nowSeconds() + m_timeoutSeconds;
  char buffer[4096];
  bool open = true;
  while (open) {
    double left = deadline - nowSeconds();
    if (left <= 0) {
      result.timedOut = true;
      break;
    }
    struct pollfd p = {fds[0], POLLIN, 0};
    // The cap keeps the conversion within int; the loop simply polls again. Adding 1 avoids a busy
    // loop of zero waits: 0.0004 s left gives 1 ms.
    int waitMs = left > 1000.0 ? 1000000 : static_cast<int>(left * 1000.0) + 1;
    int n = poll(&p, 1, waitMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) continue;
    ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (got == 0) {
      open = false;
      break;
    }
    // After the sink refuses, output is still read and dropped, so the command does not stall on a
    // full pipe.
    if (!result.sinkFailed && !sink(buffer, static_cast<size_t>(got))) result.sinkFailed = true;
  }
  close(fds[0]);

  // The output has ended (or time is up); the command normally ends at once.
  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      fillStatus(status, &result);
      return result;
    }
    if (w < 0 && errno != EINTR) return result;
    // A command may close its output and keep running, so the deadline is checked here as well,
    // every 10 ms or so.
    if (result.timedOut || nowSeconds() >= deadline) break;
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  result.timedOut = true;
  // The negative pid addresses the whole process group, which the child leads because of setpgroup
  // 0.
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A command ended by the kill reports SIGKILL in signal, together with timedOut.
  fillStatus(status, &result);
  return result;
}
