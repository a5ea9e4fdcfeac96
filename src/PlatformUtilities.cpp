#include "PlatformUtilities.h"

#include <errno.h>
#include <time.h>

int64_t PlatformUtilities::getTickValue() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void PlatformUtilities::platformSleep(int ms) {
  if (ms <= 0) return;
  struct timespec req = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}
