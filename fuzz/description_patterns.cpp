// The patterns of renderer descriptions (discover patterns, state matchers,
// "pattern" validators) and the texts they meet: the first line of the
// input is a pattern, read and compiled as a description's pattern is; the
// other lines (at most 1023 bytes each, as the render process's reader cuts
// them) are matched against it, as console lines, file names and values
// are. Where a match reports its first group, the group lies inside the
// text.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "PatternGuard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const void* newline = memchr(text, '\n', size);
  const size_t patternEnd = newline ? size_t(static_cast<const char*>(newline) - text) : size;
  const std::string pattern(text, strnlen(text, patternEnd));
  std::string translated;
  HY::translatePattern(pattern.c_str(), &translated);
  HY::BoundedPattern p;
  if (!p.compile(pattern.c_str())) {
    if (p.search("") || p.compiled()) abort();
    return 0;
  }
  if (p.lineCost() > HY::kMostPatternProgram || p.lineCost() < 1 || p.lineCost() > p.programSize()) abort();
  std::vector<std::string> lines;
  size_t at = patternEnd + 1;
  while (at < size) {
    const void* found = memchr(text + at, '\n', size - at);
    size_t end = found ? size_t(static_cast<const char*>(found) - text) : size;
    if (end - at > 1023) end = at + 1023;
    lines.emplace_back(text + at, end - at);
    at = end + 1;
  }
  if (lines.empty()) lines.emplace_back("");
  for (const std::string& line : lines) {
    const size_t length = strlen(line.c_str());
    long start = -2, stop = -2;
    const bool found = p.search(line.c_str(), &start, &stop);
    if (found != p.search(line.c_str())) abort();
    if (start == -1 ? stop != -1 : (start < 0 || stop < start || size_t(stop) > length)) abort();
    if (!found && start != -1) abort();
  }
  return 0;
}
