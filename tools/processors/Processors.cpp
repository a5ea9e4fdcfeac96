// Prints the number of processors this process may use: the online
// processors, bounded by the affinity mask (taskset) and the control
// group's processor quota. The plug-in counts them the same way, and with
// fewer than two it keeps Fast Render and Fast Preview disabled.
//
// Usage: processors
#include <stdio.h>
#include <string.h>

#include "MacSystemInfo.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    const bool help = !strcmp(argv[1], "--help") || !strcmp(argv[1], "-h");
    fprintf(help ? stdout : stderr, "usage: processors\n");
    return help ? 0 : 2;
  }
  const int count = MacProcessorCount();
  printf("%d\n", count < 1 ? 1 : count);
  return 0;
}
