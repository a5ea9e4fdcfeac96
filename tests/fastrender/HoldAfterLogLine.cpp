// Loaded into a host (LD_PRELOAD) by tests to hold one thread of the
// plug-in right after it logged a chosen line: the first log line that holds
// $AMBREL_TEST_HOLD_AFTER_LOG marks the thread that writes it (seen when the
// line is flushed); once that thread has let go of the log's lock (its next
// pthread_mutex_unlock, made first), it writes
// "<$AMBREL_TEST_HOLD_FOLDER>/held" (holding the text) and waits until the
// test opens the FIFO "<$AMBREL_TEST_HOLD_FOLDER>/release" for writing. The
// held thread holds no lock of the log, so every other thread goes on.
//
// A second hold works alike and at the same time, for the first line that
// holds $AMBREL_TEST_HOLD_AFTER_LOG_SECOND, in the folder
// "<$AMBREL_TEST_HOLD_FOLDER>/second" (its own "held" and "release"): a
// test holds one thread inside a task and another after a later moment (the
// plug-in's end, say), and lets them go in the order it chooses. It is the
// host's own: its text is taken out of the environment when the library is
// loaded, so that the processes the host starts (its background instances,
// which log the same lines at their own end) never take it.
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

// The second hold's text, taken when the library is loaded.
char gSecondText[512];

__attribute__((constructor)) void takeSecondText() {
  const char* text = getenv("AMBREL_TEST_HOLD_AFTER_LOG_SECOND");
  if (text) snprintf(gSecondText, sizeof gSecondText, "%s", text);
  unsetenv("AMBREL_TEST_HOLD_AFTER_LOG_SECOND");
}

struct Hold {
  const char* (*text)();  // the text to hold after
  const char* subfolder;  // where its "held" and "release" are, in the hold folder
  std::atomic<bool> taken{false};
};
Hold gHolds[] = {{[] { return static_cast<const char*>(getenv("AMBREL_TEST_HOLD_AFTER_LOG")); }, ""},
                 {[] { return static_cast<const char*>(gSecondText); }, "/second"}};
const int kHolds = int(sizeof gHolds / sizeof gHolds[0]);

// The hold the calling thread takes at its next unlock (-1: none).
__thread int tHoldAfterUnlock = -1;

using FlushFn = int (*)(FILE*);
using UnlockFn = int (*)(pthread_mutex_t*);
std::atomic<FlushFn> gFlush{nullptr};
std::atomic<UnlockFn> gUnlock{nullptr};

FlushFn realFlush() { return holdpoint::realNext(&gFlush, "fflush"); }
UnlockFn realUnlock() { return holdpoint::realNext(&gUnlock, "pthread_mutex_unlock"); }

// Whether the stream's unwritten bytes hold the text of hold h, not yet
// taken.
bool pendingHoldsText(FILE* f, const Hold& h) {
  const char* text = h.text();
  if (!f || !text || !*text || h.taken.load()) return false;
  const char* begin = f->_IO_write_base;
  const char* end = f->_IO_write_ptr;
  if (!begin || !end || end <= begin) return false;
  return memmem(begin, size_t(end - begin), text, strlen(text)) != nullptr;
}

void holdHere(const Hold& h) {
  const char* folder = getenv("AMBREL_TEST_HOLD_FOLDER");
  const char* text = h.text();
  if (!folder || !*folder) return;
  holdpoint::holdHere((std::string(folder) + h.subfolder).c_str(), text ? text : "");
}

}  // namespace

extern "C" int fflush(FILE* f) {
  for (int i = 0; i < kHolds && tHoldAfterUnlock < 0; ++i)
    if (pendingHoldsText(f, gHolds[i]) && !gHolds[i].taken.exchange(true)) tHoldAfterUnlock = i;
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
  if (tHoldAfterUnlock >= 0) {
    const int h = tHoldAfterUnlock;
    tHoldAfterUnlock = -1;
    holdHere(gHolds[h]);
  }
  return rc;
}
