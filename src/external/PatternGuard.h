// The one way this subsystem compiles and matches the regular expressions
// that renderer descriptions carry: the discover pattern of an executable,
// the matchers of the output-line states and the "pattern" validators of
// launch parameters. Descriptions come from outside, and their patterns
// meet console lines of a render, file names and the user's values.
//
// Matching is RE2's: it compiles a pattern to an automaton and matches a
// text in time linear in the text, without backtracking, whatever the
// pattern. The options make it read an extended expression (POSIX syntax)
// and answer the leftmost match, from that start the longest one, as the C
// library does; "^" and "$" match only at the ends of the text and "."
// matches a line break, as they do there without REG_NEWLINE. Each pattern
// is compiled with a memory bound of its own (kPatternMemory): a pattern
// whose programs (the forward one and the reverse one that finds where a
// match starts) do not fit is refused, and a search whose automaton
// outgrows what is left of the bound goes on in a slower mode that keeps
// within it. RE2 refuses
// counts above 1000 in a repetition (also nested ones multiplied).
//
// Before RE2 sees a pattern it is read here as the C library reads it, and
// what RE2 would read otherwise is either written in RE2's words for the
// same meaning or refused (handled as a pattern that does not compile,
// never taken as literal text):
//   - refused: back-references and other escaped digits ("\1", "\0");
//     escaped letters other than those below ("\d", "\n", "\t", "\x41":
//     the C library reads them as the letter itself); "[=c=]", "[.c.]" and
//     unknown classes ("[[:word:]]"); an interval "{,n}" and a "{" that
//     starts no interval; a repetition that follows another one ("a**",
//     "a+?", "a{2}{3}"), an anchor or nothing; patterns longer than
//     kMostPatternBytes;
//   - kept with their meaning: "\w" "\W" "\s" "\S" "\b" "\B"; "\`" and "\'"
//     (the ends of the text); "\<" and "\>" become word boundaries ("\b");
//     a backslash inside a bracket expression is a member of it; a ")"
//     without its "(" is the character itself.
//
// Texts are read as UTF-8, as in the UTF-8 locale the host runs in: "."
// and bracket expressions take a whole character. Characters beyond ASCII
// count as [:print:] and [:graph:] (the C1 controls U+0080..U+009F as
// [:cntrl:] instead), and as [:alpha:], [:alnum:] and "\w", so an error
// text or a file name in any script is taken whole; the other classes are
// ASCII. A byte of a text that is not part of a UTF-8 character is read as
// "?", so it is matched, and taken, like any printable character.
#pragma once

#include <stddef.h>

#include <memory>
#include <string>

class TiXmlElement;

namespace re2 {
class RE2;
}

namespace HY {

const size_t kMostPatternBytes = 1024;
// RE2's memory bound of one compiled pattern (its programs and the cache of
// its automaton).
const long long kPatternMemory = 512 * 1024;
// What one renderer description may carry: patterns, and their bytes in all.
const size_t kMostDescriptionPatterns = 32;
const size_t kMostDescriptionPatternBytes = 8 * 1024;

// The pattern in RE2's words (see above); false, with *out unchanged, when
// it is refused before RE2 sees it or missing.
bool translatePattern(const char* pattern, std::string* out);

class BoundedPattern {
 public:
  BoundedPattern();
  ~BoundedPattern();
  BoundedPattern(const BoundedPattern&) = delete;
  BoundedPattern& operator=(const BoundedPattern&) = delete;

  // False when the pattern is missing, refused or does not compile; the
  // pattern then matches nothing.
  bool compile(const char* pattern);
  bool compiled() const { return m_regex != nullptr; }
  // The size of the compiled program (RE2's measure); 0 when not compiled.
  int programSize() const;

  // True when the pattern matches somewhere in the text. With groupStart or
  // groupEnd, the byte offsets of the first group in the match (both -1
  // when the pattern has none or it took no part).
  bool search(const char* text, long* groupStart = nullptr, long* groupEnd = nullptr) const;

 private:
  std::unique_ptr<re2::RE2> m_regex;
};

// The patterns that reading a <renderer> element compiles: the discover
// pattern of each executable, the matchers of the states' handlers and of
// the monitor, and the "pattern" validators of the launch parameters
// (those of a parameter group once for each parameter that names it).
// Counting stops once a bound is passed.
struct DescriptionPatterns {
  size_t count = 0;
  size_t bytes = 0;
  bool withinBounds() const {
    return count <= kMostDescriptionPatterns && bytes <= kMostDescriptionPatternBytes;
  }
};
DescriptionPatterns countDescriptionPatterns(const TiXmlElement* renderer);

}  // namespace HY
