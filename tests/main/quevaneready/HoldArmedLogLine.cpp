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
//
// A second hold can be armed while the first holds a thread: it lives in
// the folder "<$AMBREL_TEST_HOLD_FOLDER>/second" (its own "arm", "held" and
// "release"), so that each held thread is let go on its own.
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
// The hold whose arm this thread took (0 the first, 1 the second).
__thread int tHoldSlot = 0;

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

// The folders of the two holds; empty when no hold folder is set.
std::string holdFolder(int slot) {
  const char* folder = getenv("AMBREL_TEST_HOLD_FOLDER");
  if (!folder || !*folder) return "";
  return slot == 0 ? std::string(folder) : std::string(folder) + "/second";
}

// Whether the stream's unwritten bytes hold an armed text and this thread
// took that arm.
bool takesTheArm(FILE* f) {
  if (!f) return false;
  const char* begin = f->_IO_write_base;
  const char* end = f->_IO_write_ptr;
  if (!begin || !end || end <= begin) return false;
  for (int slot = 0; slot < 2; ++slot) {
    const std::string folder = holdFolder(slot);
    if (folder.empty()) return false;
    const std::string arm = folder + "/arm";
    const std::string text = armedText(arm);
    if (text.empty() || !memmem(begin, size_t(end - begin), text.data(), text.size())) continue;
    if (rename(arm.c_str(), (arm + ".taken").c_str()) != 0) continue;
    tHoldSlot = slot;
    return true;
  }
  return false;
}

void holdHere() {
  const std::string folder = holdFolder(tHoldSlot);
  if (folder.empty()) return;
  holdpoint::holdHere(folder.c_str(), "pid=" + std::to_string(getpid()) + "\n" + armedText(folder + "/arm.taken"));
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
