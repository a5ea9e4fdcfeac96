#include "PatternGuard.h"

#include <string.h>

#include <vector>

namespace HY {

namespace {

// Sizes saturate here, far above every limit, so no product overflows.
const unsigned long long kSaturated = 1ULL << 40;

unsigned long long add(unsigned long long a, unsigned long long b) {
  unsigned long long s = a + b;
  return s > kSaturated ? kSaturated : s;
}

unsigned long long mul(unsigned long long a, unsigned long long b) {
  if (a == 0 || b == 0) return 0;
  if (a > kSaturated / b) return kSaturated;
  return a * b;
}

// What the library makes of a part of the expression: its size once the
// repetitions are written out, the share of it that may be skipped, whether
// the part may match the empty text, and whether it holds a loop over a part
// that may (an epsilon cycle, "(a?)*", "(b*)+", "(x|)*").
struct Size {
  unsigned long long all = 0;
  unsigned long long optional = 0;
  bool empty = true;
  bool emptyLoop = false;
};

Size atom(bool empty) {
  Size s;
  s.all = 1;
  s.empty = empty;
  return s;
}

// One part after the other.
Size sequence(const Size& a, const Size& b) {
  Size s;
  s.all = add(a.all, b.all);
  s.optional = add(a.optional, b.optional);
  s.empty = a.empty && b.empty;
  s.emptyLoop = a.emptyLoop || b.emptyLoop;
  return s;
}

// One part or the other.
Size either(const Size& a, const Size& b) {
  Size s = sequence(a, b);
  s.empty = a.empty || b.empty;
  return s;
}

// A repetition of the operand from `least` to `most` times (`most` < 0: no
// upper bound). The library writes `least` copies, then either one looping
// copy or (most - least) nested optional copies, each with a branch node.
Size repeated(const Size& operand, unsigned long long least, long long most) {
  Size s;
  const unsigned long long skippable = add(operand.all, 1);
  const unsigned long long extra =
      most < 0 ? 1 : (static_cast<unsigned long long>(most) > least ? static_cast<unsigned long long>(most) - least : 0);
  s.all = add(mul(operand.all, least), mul(skippable, extra));
  s.optional = add(mul(operand.optional, least), mul(skippable, extra));
  s.empty = operand.empty || least == 0;
  s.emptyLoop = operand.emptyLoop || (most < 0 && operand.empty);
  return s;
}

// Reads a decimal count, saturating; false without a digit.
bool readCount(const char* p, size_t* at, size_t n, unsigned long long* value) {
  size_t i = *at;
  unsigned long long v = 0;
  while (i < n && p[i] >= '0' && p[i] <= '9') {
    v = add(mul(v, 10), static_cast<unsigned long long>(p[i] - '0'));
    ++i;
  }
  if (i == *at) return false;
  *at = i;
  *value = v;
  return true;
}

// An interval "{m}", "{m,}", "{m,n}" or "{,n}" starting at p[at] == '{'.
// On success `at` is past the "}". Anything else is no interval (the brace
// is then an ordinary character, or the library refuses it).
bool readInterval(const char* p, size_t* at, size_t n, unsigned long long* least, long long* most) {
  size_t i = *at + 1;
  unsigned long long m = 0, x = 0;
  const bool hasLeast = readCount(p, &i, n, &m);
  if (i < n && p[i] == '}') {
    if (!hasLeast) return false;
    *least = m;
    *most = static_cast<long long>(m);
  } else if (i < n && p[i] == ',') {
    ++i;
    const bool hasMost = readCount(p, &i, n, &x);
    if (!(i < n && p[i] == '}') || (!hasLeast && !hasMost)) return false;
    *least = hasLeast ? m : 0;
    *most = hasMost ? static_cast<long long>(x < m ? m : x) : -1;
  } else {
    return false;
  }
  *at = i + 1;
  return true;
}

// Skips a bracket expression starting at p[at] == '['; `at` ends past its
// "]" (or at the end of an unterminated one, which the library refuses).
void skipBracket(const char* p, size_t* at, size_t n) {
  size_t i = *at + 1;
  if (i < n && p[i] == '^') ++i;
  if (i < n && p[i] == ']') ++i;  // a leading "]" is a member
  while (i < n && p[i] != ']') {
    if (p[i] == '[' && i + 1 < n && (p[i + 1] == ':' || p[i + 1] == '.' || p[i + 1] == '=')) {
      const char close = p[i + 1];
      size_t j = i + 2;
      while (j + 1 < n && !(p[j] == close && p[j + 1] == ']')) ++j;
      i = j + 1 < n ? j + 2 : n;
    } else {
      ++i;
    }
  }
  *at = i < n ? i + 1 : n;
}

// One level of grouping: the branches done, the current branch and its last
// piece, which a repetition may still apply to.
struct Level {
  Size branches;
  bool anyBranch = false;
  Size branch;
  Size last;
  bool lastIsRepetition = false;
};

Size finished(const Level& level) {
  const Size current = sequence(level.branch, level.last);
  return level.anyBranch ? either(level.branches, current) : current;
}

}  // namespace

bool patternWithinBounds(const char* pattern) {
  if (!pattern) return false;
  const size_t n = strnlen(pattern, kMostPatternBytes + 1);
  if (n > kMostPatternBytes) return false;

  std::vector<Level> levels(1);
  size_t at = 0;
  while (at < n) {
    Level& level = levels.back();
    const char c = pattern[at];
    unsigned long long least = 0;
    long long most = 0;
    bool repetition = false;
    if (c == '*') {
      least = 0, most = -1, repetition = true, ++at;
    } else if (c == '+') {
      least = 1, most = -1, repetition = true, ++at;
    } else if (c == '?') {
      least = 0, most = 1, repetition = true, ++at;
    } else if (c == '{' && readInterval(pattern, &at, n, &least, &most)) {
      repetition = true;
    }
    if (repetition) {
      if (level.lastIsRepetition) return false;
      level.last = repeated(level.last, least, most);
      level.lastIsRepetition = true;
      continue;
    }

    // Everything else ends the last piece: it joins its branch.
    level.branch = sequence(level.branch, level.last);
    level.last = Size();
    level.lastIsRepetition = false;
    if (c == '(') {
      ++at;
      levels.emplace_back();
      continue;
    }
    if (c == ')' && levels.size() > 1) {
      ++at;
      const Size group = finished(levels.back());
      levels.pop_back();
      levels.back().last = group;
      continue;
    }
    if (c == '|') {
      ++at;
      level.branches = level.anyBranch ? either(level.branches, level.branch) : level.branch;
      level.anyBranch = true;
      level.branch = Size();
      continue;
    }
    if (c == '[') {
      skipBracket(pattern, &at, n);
      level.last = atom(false);
    } else if (c == '\\' && at + 1 < n) {
      // Back-references cannot be matched in one pass over the text.
      if (pattern[at + 1] >= '1' && pattern[at + 1] <= '9') return false;
      // The assertions among the escapes match the empty text.
      level.last = atom(strchr("bB<>`'", pattern[at + 1]) != nullptr);
      at += 2;
    } else {
      // The anchors match the empty text.
      level.last = atom(c == '^' || c == '$');
      ++at;
    }
  }
  // Groups left open are closed here; the library refuses such a pattern
  // itself, cheaply.
  while (levels.size() > 1) {
    const Size group = finished(levels.back());
    levels.pop_back();
    levels.back().branch = sequence(levels.back().branch, group);
  }
  const Size whole = finished(levels.back());
  return whole.all <= kMostExpandedSize && whole.optional <= kMostOptionalSize && !whole.emptyLoop;
}

}  // namespace HY
