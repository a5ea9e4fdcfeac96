// The processors the benchmarks may use, counted as the plug-in counts them
// (the online processors, bounded by the affinity mask and the control
// group's quota). The host and its instances inherit both limits from the
// bench.
#pragma once

#include <stdio.h>

#include "MacSystemInfo.h"

namespace bench {

inline int usableProcessors() {
  const int count = MacProcessorCount();
  return count < 1 ? 1 : count;
}

// With fewer than two processors the plug-in keeps Fast Render and Fast
// Preview disabled, so a bench that needs them cannot measure anything:
// says so on standard error and answers false.
inline bool twoProcessorsOrSay(const char* bench, int processors) {
  if (processors >= 2) return true;
  fprintf(stderr,
          "%s: this process may use %d processor; the plug-in enables Fast Render and Fast Preview only with at\n"
          "least two (taskset, a control group's processor quota and the online processors count), so there is\n"
          "nothing to measure here\n",
          bench, processors);
  return false;
}

}  // namespace bench
