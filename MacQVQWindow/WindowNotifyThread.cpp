/*
 * Turns writes to one named file into handler calls, using an inotify watch on the file's folder.
 * start() makes sure a regular file is there, opens the two descriptors and starts a thread, which
 * sleeps in poll() until the folder changes or stop() signals the eventfd. Descriptors, name and
 * handler are set before the thread starts and left alone until it is joined, so they need no
 * lock.
 */
#include "WindowNotifyThread.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Vexo_Logging.h"

namespace {

// Opens the file for reading without following a link; -1 on failure.
int openExisting(const std::string& path) { return open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK); }

// Without O_EXCL a file that already exists is left as it is; mode 0600 applies only to a new one.
bool createPrivate(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace

WindowNotifyThread::~WindowNotifyThread() { stop(); }

bool WindowNotifyThread::start(const std::string& path, Handler onWrite) {
  stop();
  m_path = path;
  size_t slash = path.rfind('/');
  if (path.empty() || slash == std::string::npos || slash + 1 >= path.size()) {
    vexo_log("Could not create or open IPC file");
    return false;
  }
  m_name = path.substr(slash + 1);
  // "/tmp/wake" splits into "/tmp" and "wake"; for "/wake" the text before the slash is empty, so
  // the root is named explicitly.
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);

  int fd = openExisting(path);
  for (int attempt = 0; fd < 0 && attempt < 6; ++attempt) {
    vexo_log("Error opening file \"%s\" %d", path.c_str(), errno);
    createPrivate(path);
    fd = openExisting(path);
  }
  if (fd < 0) {
    vexo_log("Could not create or open IPC file");
    return false;
  }
  struct stat st;
  // O_NONBLOCK keeps the open from hanging on a FIFO, and this test then turns away FIFOs and
  // directories.
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  if (!regular) {
    vexo_log("Could not create or open IPC file");
    return false;
  }

  m_inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The folder is watched for writes to that name, so a file replaced or
  // created again later is still seen.
  if (m_inotify < 0 || m_stopFd < 0 ||
      inotify_add_watch(m_inotify, folder.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_ONLYDIR) < 0) {
    vexo_logError("Quevane: unable to watch '%s': %s", folder.c_str(), strerror(errno));
    if (m_inotify >= 0) close(m_inotify);
    if (m_stopFd >= 0) close(m_stopFd);
    m_inotify = m_stopFd = -1;
    return false;
  }
  m_onWrite = std::move(onWrite);
  vexo_log("Listening for KEvents");
  m_thread = std::thread([this] { notifyThreadFunc(); });
  return true;
}

void WindowNotifyThread::stop() {
  if (m_thread.joinable()) {
    uint64_t one = 1;
    ssize_t ignored = write(m_stopFd, &one, sizeof one);
    (void)ignored;
    // The thread must have ended before its descriptors are closed. The handler must not call
    // stop(), since a thread cannot join itself.
    m_thread.join();
  }
  if (m_inotify >= 0) close(m_inotify);
  if (m_stopFd >= 0) close(m_stopFd);
  m_inotify = m_stopFd = -1;
}

void WindowNotifyThread::notifyThreadFunc() {
  alignas(struct inotify_event) char buffer[8192];
  for (;;) {
    struct pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;  // interrupted: wait again
    if (fds[1].revents) return;
    if (!fds[0].revents) continue;
    // Read everything pending, so a burst of writes wakes the window once.
    bool written = false;
    for (;;) {
      ssize_t n = read(m_inotify, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<struct inotify_event*>(p);
        if (event->len && m_name == event->name && (event->mask & (IN_MODIFY | IN_CLOSE_WRITE))) written = true;
        // len counts the zero bytes that pad the name, so it gives the exact step to the next
        // event.
        p += sizeof(struct inotify_event) + event->len;
      }
    }
    if (written && m_onWrite) m_onWrite();
  }
}
