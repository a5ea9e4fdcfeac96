// Finds an executable by the kind of file it opens: among the applications
// that open files of an extension (the default application first), the
// first executable whose name matches an extended regular expression.
// The applications come from the platform's application database.
#pragma once

#include <stddef.h>

#include "PatternGuard.h"

namespace HY {

class AppFinder {
 public:
  // extension without a dot; pattern: extended, case-sensitive, not
  // anchored. True with the executable's full path in out.
  static bool findApplicationForExtension(const char* extension, const char* pattern, char* out, size_t outSize);
  // The bundle's main executable first, then every file inside the bundle.
  static bool scanBundleContents(const char* bundle, const BoundedPattern* regex, char* out, size_t outSize);
  // Depth-first in listing order below folder; the first owner-executable
  // file whose name matches wins.
  static bool scanDir(const char* folder, const BoundedPattern* regex, char* out, size_t outSize);
  // The owner-execute bit of the file (links followed).
  static bool isAnExecutable(const char* path);
};

}  // namespace HY
