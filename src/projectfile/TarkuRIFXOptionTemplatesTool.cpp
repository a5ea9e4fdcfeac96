// Writes "amb-opts.ropts" and "amb-opts.roous" into the folder given as the
// only argument.
#include <stdio.h>

#include "TarkuRIFXOptionTemplates.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  if (!TarkuRIFXWriteOptionTemplates(argv[1])) {
    fprintf(stderr, "%s: cannot write the option templates into %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
