// Small operating-system services used across the system. All operations
// are static.
#pragma once

#include <stdint.h>

class PlatformUtilities {
 public:
  // Milliseconds of a monotonic clock: never wraps, never jumps with the
  // wall clock. Compare two ticks by their difference.
  static int64_t getTickValue();
  static void platformSleep(int ms);
};
