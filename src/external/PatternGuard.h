// The one way this subsystem compiles and matches the regular expressions
// that renderer descriptions carry: the discover pattern of an executable,
// the matchers of the output-line states and the "pattern" validators of
// launch parameters. Descriptions come from outside, and their patterns
// meet console lines of a render, file names and the user's values.
//
// Matching is our own, not the C library's: the library's matcher tries
// every start of the text again and keeps a table of automaton states that
// grows for the life of the compiled expression; with back-references it
// backtracks. A line of 1024 characters could take minutes and gigabytes
// ("(.*)(.*)\2\1"; ".*a.{100}" grew by a quarter of a megabyte per line).
// Here a pattern compiles to a program of at most kMostProgramSteps steps,
// and a match runs all threads of the program together in one pass over
// the text, each step at most once per text position: a text of n bytes
// costs at most about 3 * (n + 1) * (program steps) units of work and two
// thread lists of the program's size, whatever the pattern, and nothing
// is kept from one text to the next. A search that has used
// kMostSearchWork units (a few milliseconds) gives up and answers no
// match: a pattern that keeps a hundred threads alive over a console line
// of 1024 characters stays within it, one that keeps more does not find
// its matches on long texts. Ordinary patterns keep a few threads alive.
//
// The syntax is the extended one (case-sensitive, not anchored, bytes):
// "." "[...]" with ranges, "[:class:]", "[=c=]" and "[.c.]"; "^" "$"; groups
// and "|"; "*" "+" "?" and intervals "{m}" "{m,}" "{m,n}" "{,n}"; "\c" for
// a character c; and the extensions "\w" "\W" "\s" "\S" "\b" "\B" "\<"
// "\>" "\`" "\'". A match is the leftmost one, and from that start the
// longest; where the first group could take several places in it, the
// repetitions inside prefer the longer one, in order.
//
// A pattern is refused (handled as one that does not compile) when:
//   - it holds a back-reference ("\1".."\9"): it cannot be matched in one
//     pass, and no description we ship uses one;
//   - it is longer than kMostPatternBytes;
//   - a repetition follows directly on another one ("a++", "a*?",
//     "a{2}{3}"; their meaning is undefined for extended expressions);
//   - a repetition without an upper bound ("*", "+", "{m,}") applies to a
//     part that may match the empty text ("(a?)*", "(x|)+", "(b*)+"): a
//     loop over the part's non-empty matches says the same;
//   - its size with every repetition written out is above kMostExpandedSize,
//     or the share of that size that may be skipped is above
//     kMostOptionalSize;
//   - its program has more than kMostProgramSteps steps;
//   - it does not parse.
// Repeated groups of parts that cannot match the empty text ("(a+)+",
// "([0-9]+ )*", "([0-9]{1,3}\.){3}") are ordinary and kept.
#pragma once

#include <stddef.h>

#include <bitset>
#include <vector>

namespace HY {

const size_t kMostPatternBytes = 1024;
const unsigned long kMostExpandedSize = 2048;
const unsigned long kMostOptionalSize = 256;
const size_t kMostProgramSteps = 2048;
const unsigned long long kMostSearchWork = 1ULL << 18;

// True when the pattern passes the checks above that need no parse (all
// but the last two); false for a missing pattern.
bool patternWithinBounds(const char* pattern);

class BoundedPattern {
 public:
  BoundedPattern();
  ~BoundedPattern();
  BoundedPattern(const BoundedPattern&) = delete;
  BoundedPattern& operator=(const BoundedPattern&) = delete;

  // False when the pattern is missing or refused (see above); the pattern
  // then matches nothing.
  bool compile(const char* pattern);
  bool compiled() const { return m_compiled; }
  size_t programSteps() const { return m_steps.size(); }

  // True when the pattern matches somewhere in the text. With groupStart or
  // groupEnd, the byte offsets of the first group in the match (both -1
  // when it took no part); without, the search stops at the first match
  // found. work (optional) receives the units of work the search took;
  // above kMostSearchWork the search gave up and answered false.
  bool search(const char* text, long* groupStart = nullptr, long* groupEnd = nullptr,
              unsigned long long* work = nullptr) const;

  // One step of the program.
  struct Step {
    enum Op { kByte, kAny, kSet, kAssert, kSplit, kJump, kSave, kMatch } op;
    int x;  // byte, set, assertion, first branch or jump target, saved slot
    int y;  // second branch of a split
  };

 private:
  std::vector<Step> m_steps;
  std::vector<std::bitset<256>> m_sets;
  bool m_compiled = false;
};

}  // namespace HY
