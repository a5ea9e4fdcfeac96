#include "ui/Like.h"

#include <ctype.h>

namespace ui {

bool likeIgnoringCase(const std::string& text, const std::string& pattern) {
  // Iterative matching with one back-tracking point: linear in practice and
  // never recursive, whatever the pattern.
  size_t t = 0, p = 0, starP = std::string::npos, starT = 0;
  auto same = [](char a, char b) {
    return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
  };
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], text[t])))) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace ui
