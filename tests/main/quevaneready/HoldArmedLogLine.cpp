// Loaded (LD_PRELOAD) into a host and everything it starts, by tests that
// hold one thread at a moment chosen while the processes already run: the
// test arms a hold by writing the text to wait for as the whole content of
// "<$AMBREL_TEST_HOLD_FOLDER>/arm" (written beside it and renamed). The
// first thread of any of the processes that flushes a log line holding that
// text takes the arm (renames it to "arm.taken": only one thread can) and,
// once it has let go of the log's lock (its next pthread_mutex_unlock), is
// held as HoldPoint.h describes. Without an arm nothing is held and nothing
// is changed. The "held" text is "pid=<the held process>", a line end and
// the armed text.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "HoldPoint.h"

namespace {

__thread bool tHoldAfterUnlock = false;
__thread bool tInCheck = false;

using FlushFn = int (*)(FILE*);
using UnlockFn = int (*)(pthread_mutex_t*);
std::atomic<FlushFn> gFlush{nullptr};
std::atomic<UnlockFn> gUnlock{nullptr};

FlushFn realFlush() { return holdpoint::realNext(&gFlush, "fflush"); }
UnlockFn realUnlock() { return holdpoint::realNext(&gUnlock, "pthread_mutex_unlock"); }

// The armed text, or empty when no hold is armed.
std::string armedText(const std::string& arm) {
  struct stat st;
  if (stat(arm.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > 1024) return "";
  const int fd = open(arm.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return "";
  char text[1025];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  return n > 0 ? std::string(text, size_t(n)) : "";
}

// Whether the stream's unwritten bytes hold the armed text and this thread
// took the arm.
bool takesTheArm(FILE* f) {
  const char* folder = getenv("AMBREL_TEST_HOLD_FOLDER");
  if (!f || !folder || !*folder) return false;
  const char* begin = f->_IO_write_base;
  const char* end = f->_IO_write_ptr;
  if (!begin || !end || end <= begin) return false;
  const std::string arm = std::string(folder) + "/arm";
  const std::string text = armedText(arm);
  if (text.empty() || !memmem(begin, size_t(end - begin), text.data(), text.size())) return false;
  return rename(arm.c_str(), (arm + ".taken").c_str()) == 0;
}

void holdHere() {
  const char* folder = getenv("AMBREL_TEST_HOLD_FOLDER");
  if (!folder || !*folder) return;
  holdpoint::holdHere(folder, "pid=" + std::to_string(getpid()) + "\n" + armedText(std::string(folder) + "/arm.taken"));
}

}  // namespace

extern "C" int fflush(FILE* f) {
  // The check's own calls flush nothing of the log; they are not checked.
  if (!tInCheck) {
    tInCheck = true;
    if (takesTheArm(f)) tHoldAfterUnlock = true;
    tInCheck = false;
  }
  const FlushFn real = realFlush();
  if (!real) {
    errno = ENOSYS;
    return EOF;
  }
  return real(f);
}

extern "C" int pthread_mutex_unlock(pthread_mutex_t* m) {
  const UnlockFn real = realUnlock();
  const int rc = real ? real(m) : EINVAL;
  if (tHoldAfterUnlock && !tInCheck) {
    tHoldAfterUnlock = false;
    tInCheck = true;
    holdHere();
    tInCheck = false;
  }
  return rc;
}
