/*
 * Scans the leading arguments in order and lets the first help request or unknown dash word decide
 * the outcome; known options and words without a dash are passed over.
 */
#include "VexoProgramUsage.h"

#include <stdio.h>
#include <string.h>

int vexoAnswerUsage(int argc, const char* const* argv, const char* program, const char* usage,
                    std::initializer_list<const char*> options, int words) {
  if (!argv) return -1;
  // With argc 3, words -1 or 5 gives last 2, while words 1 looks at argv[1] only.
  const int last = words < 0 || words >= argc ? argc - 1 : words;
  for (int i = 1; i <= last; ++i) {
    const char* word = argv[i];
    if (!word || word[0] != '-' || word[1] == '\0') continue;
    if (!strcmp(word, "--help") || !strcmp(word, "-h")) {
      fputs(usage, stdout);
      fflush(stdout);
      return 0;
    }
    bool known = false;
    for (const char* option : options) known = known || !strcmp(word, option);
    if (known) continue;
    fprintf(stderr, "%s: unknown option %s\n%s", program, word, usage);
    fflush(stderr);
    return 2;
  }
  return -1;
}
