/*
 * Formats printf-style lines and sends them to one process-wide descriptor, which starts as
 * standard error and can be switched to an append-only file. Each line is built whole in a local
 * buffer, cut if too long, and handed over in a single write whose result is ignored.
 */
#include "HostLog.h"

#include "ui/Script.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace comphost {

namespace {
std::atomic<int> gLogFd{STDERR_FILENO};
}

bool openHostLog(const std::string& path, std::string* error) {
  if (path.empty()) {
    gLogFd = STDERR_FILENO;
    return true;
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot open log " + path + ": " + strerror(errno);
    return false;
  }
  // The new descriptor is in place before the old file is closed; standard error is left open.
  int old = gLogFd.exchange(fd);
  if (old != STDERR_FILENO) close(old);
  return true;
}

void hostLog(const char* format, ...) {
  char line[2048];
  int n = snprintf(line, sizeof line, "comphost[%d] ", static_cast<int>(getpid()));
  va_list ap;
  va_start(ap, format);
  int m = vsnprintf(line + n, sizeof line - n, format, ap);
  va_end(ap);
  size_t len = static_cast<size_t>(n) + (m < 0 ? 0 : static_cast<size_t>(m));
  // vsnprintf returns the length the full text would have had, so a cut shows here as len above
  // 2046.
  if (len > sizeof line - 2) {
    // A longer line is marked as cut rather than dropped.
    static const char kCut[] = "...[cut]";
    len = sizeof line - 2 - (sizeof kCut - 1);
    memcpy(line + len, kCut, sizeof kCut - 1);
    len += sizeof kCut - 1;
  }
  line[len++] = '\n';
  ssize_t ignored = write(gLogFd.load(), line, len);
  (void)ignored;
}

std::string printableText(const std::string& text) { return ui::printable(text); }

}  // namespace comphost
