// Loaded into a host (LD_PRELOAD) by tests to hold one thread of the
// plug-in right after it logged a chosen line: the first log line that holds
// $AMBREL_TEST_HOLD_AFTER_LOG marks the thread that writes it (seen when the
// line is flushed); once that thread has let go of the log's lock (its next
// pthread_mutex_unlock, made first), it writes
// "<$AMBREL_TEST_HOLD_FOLDER>/held" (holding the text) and waits until the
// test opens the FIFO "<$AMBREL_TEST_HOLD_FOLDER>/release" for writing. The
// held thread holds no lock of the log, so every other thread goes on.
// Nothing else is changed.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "HoldPoint.h"

namespace {

std::atomic<bool> gTaken{false};
__thread bool tHoldAfterUnlock = false;

using FlushFn = int (*)(FILE*);
using UnlockFn = int (*)(pthread_mutex_t*);
std::atomic<FlushFn> gFlush{nullptr};
std::atomic<UnlockFn> gUnlock{nullptr};

FlushFn realFlush() { return holdpoint::realNext(&gFlush, "fflush"); }
UnlockFn realUnlock() { return holdpoint::realNext(&gUnlock, "pthread_mutex_unlock"); }

// Whether the stream's unwritten bytes hold the text asked for.
bool pendingHoldsText(FILE* f) {
  const char* text = getenv("AMBREL_TEST_HOLD_AFTER_LOG");
  if (!f || !text || !*text || gTaken.load()) return false;
  const char* begin = f->_IO_write_base;
  const char* end = f->_IO_write_ptr;
  if (!begin || !end || end <= begin) return false;
  return memmem(begin, size_t(end - begin), text, strlen(text)) != nullptr;
}

void holdHere() {
  const char* folder = getenv("AMBREL_TEST_HOLD_FOLDER");
  const char* text = getenv("AMBREL_TEST_HOLD_AFTER_LOG");
  if (!folder || !*folder) return;
  holdpoint::holdHere(folder, text ? text : "");
}

}  // namespace

extern "C" int fflush(FILE* f) {
  if (pendingHoldsText(f) && !gTaken.exchange(true)) tHoldAfterUnlock = true;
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
  if (tHoldAfterUnlock) {
    tHoldAfterUnlock = false;
    holdHere();
  }
  return rc;
}
