/*
 * Wraps Linux system calls for checking and reprioritising processes, writing to pipes, closing
 * inherited descriptors and reading lines. The free functions keep no state between calls.
 * MacPipeReader holds one stream at a time: open takes a descriptor, readLine fills a buffer
 * through poll and read and cuts lines from it, and close gives the descriptor up. A wake-up
 * crosses threads through an atomic flag and an eventfd that poll watches beside the pipe, and it
 * stays in force until the next open.
 */
#include "MacProcesses.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <string>

bool MacProcessExists(pid_t pid) {
  // kill takes 0 and negative ids as process groups, so they must not reach it.
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and only runs the existence and permission checks. An ended process
  // that its parent has not yet waited for still counts.
  return kill(pid, 0) == 0 || errno == EPERM;
}

bool MacWriteAll(int fd, const void* data, size_t size) {
  if (fd < 0) return false;
  // SIGPIPE is sent to the writing thread: hold it off here, and take back
  // one that this write raised, so that a reader that is gone shows as EPIPE.
  sigset_t pipeOnly, oldMask;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &oldMask);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  // A SIGPIPE that was pending before the write is not ours to take, so it is left for its owner.
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;

  const char* p = static_cast<const char*>(data);
  size_t left = size;
  bool ok = true;
  while (left > 0) {
    ssize_t w = write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE && !wasPending) {
        // The blocked signal is now pending and has to be consumed before the old mask returns, or
        // it would be delivered at that moment. The zero timeout keeps this from waiting.
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
      ok = false;
      break;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  return ok;
}

bool MacSetProcessNice(pid_t pid, int nice) {
  if (pid <= 0) return false;
  // On Linux a nice value belongs to one thread; the Mac gives it to the
  // process. Threads made later inherit it from the thread that makes them.
  bool mainOk = setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice) == 0;
  std::string tasks = "/proc/" + std::to_string(static_cast<long>(pid)) + "/task";
  if (DIR* dir = opendir(tasks.c_str())) {
    while (struct dirent* e = readdir(dir)) {
      char* end = nullptr;
      long tid = strtol(e->d_name, &end, 10);
      // Leaves out "." and "..", which are not numbers, and the main thread, which is already set.
      if (!end || *end || tid <= 0 || tid == pid) continue;
      setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
    }
    closedir(dir);
  }
  return mainOk;
}

int MacGetProcessNice(pid_t pid) {
  // -1 is also a valid nice value, so only errno, cleared beforehand, tells it from a failure. The
  // 100 returned then lies outside the Linux range of -20 to 19.
  errno = 0;
  int value = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  if (value == -1 && errno != 0) return 100;
  return value;
}

namespace {

void closeRange(unsigned first, unsigned last, long fallbackMax) {
  if (first > last) return;
#ifdef SYS_close_range
  if (syscall(SYS_close_range, first, last, 0) == 0) return;
#endif
  // Without the system call each number is closed in turn. The bound matters because last can be
  // the largest unsigned value.
  long end = static_cast<long>(last) < fallbackMax ? static_cast<long>(last) : fallbackMax;
  for (long fd = first; fd <= end; ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

void MacCloseDescriptorsExcept(const int* keep, int count) {
  // Sorted copy of the descriptors to keep (count is small).
  int kept[16];
  // The list stays on the stack because allocating memory is not async-signal-safe.
  int n = 0;
  for (int i = 0; i < count && n < 16; ++i)
    if (keep[i] >= 3) kept[n++] = keep[i];
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0 && kept[j - 1] > kept[j]; --j) {
      int t = kept[j];
      kept[j] = kept[j - 1];
      kept[j - 1] = t;
    }
  struct rlimit rl;
  long fallbackMax = 65535;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    fallbackMax = static_cast<long>(rl.rlim_cur);
  // Closes the gaps between kept descriptors. Keeping 5 and 9 closes 3 to 4, then 6 to 8, then
  // everything from 10 up; a duplicate leaves from where it is.
  unsigned from = 3;
  for (int i = 0; i < n; ++i) {
    unsigned k = static_cast<unsigned>(kept[i]);
    if (k > from) closeRange(from, k - 1, fallbackMax);
    if (k + 1 > from) from = k + 1;
  }
  closeRange(from, ~0U, fallbackMax);
}

MacPipeReader::MacPipeReader()
    : m_fd(-1),
      m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_start(0),
      m_length(0),
      m_endOfInput(false),
      m_woken(false) {}

MacPipeReader::~MacPipeReader() {
  close();
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void MacPipeReader::open(int fd) {
  close();
  m_fd = fd;
  m_start = m_length = 0;
  m_endOfInput = false;
  m_woken = false;
  // The eventfd is non-blocking, so the loop ends once its counter is back at zero. A leftover
  // count would end the first wait on the new stream.
  uint64_t drained;
  if (m_wakeFd >= 0)
    while (read(m_wakeFd, &drained, sizeof drained) > 0) {
    }
}

void MacPipeReader::close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_start = m_length = 0;
}

// The flag stops a reader that has not reached poll yet, and the eventfd one that is already
// waiting there.
void MacPipeReader::wake() {
  m_woken = true;
  if (m_wakeFd >= 0) {
    uint64_t one = 1;
    ssize_t ignored = write(m_wakeFd, &one, sizeof one);
    (void)ignored;
  }
}

bool MacPipeReader::readLine(char* buf, int n) {
  if (!buf || n <= 0) return false;
  buf[0] = '\0';
  if (m_fd < 0 || n == 1) return false;
  const size_t most = static_cast<size_t>(n - 1);
  while (true) {
    if (m_woken) return false;
    // A whole line, or as much of a long line as fits, is ready.
    const char* begin = m_buffer + m_start;
    const char* newline = static_cast<const char*>(memchr(begin, '\n', m_length));
    // With n = 5, most is 4: "abc\n" comes back whole, while "abcdef\n" gives "abcd" and then
    // "ef\n". If most is larger than the buffer, a full buffer is handed out as it is, since
    // nothing more could be read into it.
    size_t take = 0;
    if (newline && static_cast<size_t>(newline - begin) + 1 <= most)
      take = static_cast<size_t>(newline - begin) + 1;
    else if (m_length >= most)
      take = most;
    else if (m_length == sizeof m_buffer || (m_endOfInput && m_length > 0))
      take = m_length;
    if (take > 0) {
      memcpy(buf, begin, take);
      buf[take] = '\0';
      m_start += take;
      m_length -= take;
      if (m_length == 0) m_start = 0;
      return true;
    }
    if (m_endOfInput) return false;
    // Make room at the end of the buffer, then wait for more.
    if (m_start > 0) {
      memmove(m_buffer, m_buffer + m_start, m_length);
      m_start = 0;
    }
    struct pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    int rc = poll(fds, m_wakeFd >= 0 ? 2 : 1, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Tested before the pipe, so a wake-up wins over data that arrived with it.
    if (m_woken || (m_wakeFd >= 0 && (fds[1].revents & POLLIN))) {
      m_woken = true;
      return false;
    }
    if (fds[0].revents & POLLNVAL) return false;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      // The size asked for is above zero because a full buffer was returned earlier; a zero-size
      // read would look like end of input. After a hang-up the pipe may still hold bytes, so only
      // a read of 0 marks the end.
      ssize_t r = read(m_fd, m_buffer + m_length, sizeof m_buffer - m_length);
      if (r < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return false;
      }
      if (r == 0)
        m_endOfInput = true;
      else
        m_length += static_cast<size_t>(r);
    }
  }
}
