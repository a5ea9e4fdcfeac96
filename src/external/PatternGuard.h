// The one way this subsystem compiles the regular expressions that renderer
// descriptions carry: the discover pattern of an executable, the matchers of
// the output-line states and the "pattern" validators of launch parameters.
//
// The C library builds a compiled expression by writing out every
// repetition, and works out for every node which nodes it reaches without
// reading a character; both can grow without bound for a short text: the
// letter "a" followed by 22 "+" took gigabytes and seconds, nested intervals
// ("((a{100}){100}){100}") multiply, and loops over parts that may match the
// empty text ("(a?)+", "(b*)*") take time growing exponentially with their
// number. Every program that reads descriptions would pay for it. A pattern
// is therefore refused, before the library sees it, when:
//   - it is longer than kMostPatternBytes;
//   - a repetition ("*", "+", "?" or an interval "{m}", "{m,}", "{m,n}")
//     follows directly on another one ("a++", "a*?", "a{2}{3}"; their
//     meaning is undefined for extended expressions anyway);
//   - a repetition without an upper bound ("*", "+", "{m,}") applies to a
//     part that may match the empty text ("(a?)*", "(x|)+", "(b*)+"): a
//     loop over the part's non-empty matches says the same, and such loops
//     are where the library's work explodes;
//   - its size with every repetition written out is above kMostExpandedSize;
//   - the share of that size that may be skipped (the operands of "*" and
//     "?" and the optional copies of "+" and the intervals) is above
//     kMostOptionalSize: that share costs time and memory growing with its
//     square.
// Repeated groups of parts that cannot match the empty text ("(a+)+",
// "([0-9]+ )*", "([0-9]{1,3}\.){3}") are ordinary and kept.
// A refused pattern is handled as one that does not compile.
#pragma once

#include <regex.h>
#include <stddef.h>

namespace HY {

const size_t kMostPatternBytes = 1024;
const unsigned long kMostExpandedSize = 2048;
const unsigned long kMostOptionalSize = 256;

// True when the pattern may be handed to regcomp (see above); false for a
// missing pattern.
bool patternWithinBounds(const char* pattern);

// regcomp(out, pattern, flags) for a pattern within bounds; true when the
// expression was compiled (free it with regfree), false when it was refused
// or did not compile (out is then not to be freed).
bool compileBoundedPattern(regex_t* out, const char* pattern, int flags);

}  // namespace HY
