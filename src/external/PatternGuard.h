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
// What a line costs is bounded too, by what the search does rather than by
// the size of its program. RE2 keeps a set of the program's instructions
// alive as it reads a text (its automaton caches such sets as states; once
// the cache is used up it gives up and a slower mode steps them one by
// one), so a search costs at most as many instruction steps as there are
// instructions alive at each byte it reads, summed over the bytes: never
// more than the program's size for every byte read, and much less for the
// shapes of pattern that keep few alive (BoundedPattern::lineCost):
//   - a search reads the whole line, unless every match starts at the
//     line's start ("^" before everything, no alternative outside a
//     group) and is at most so long: it then stops one character past the
//     longest match;
//   - a pattern anchored at the line's start is tried there alone; where
//     it takes a counted set ("[^|]{1,200}") each copy is alive once, and
//     a loop ("[0-9]+", " +") is one instruction however long it runs;
//   - where a part ends plainly (its characters are none of those that
//     may follow: " +" before "[0-9]", "[0-9]+" before "\.") what follows
//     is entered at one place; where it may end at several places
//     (".{0,120}" before "Error: ") at as many as it may take copies;
//   - a pattern not anchored is tried at every byte, but what follows a
//     run of literal characters ("ERROR: ") is entered only where the run
//     ends, which happens again only as far on as the run may overlap
//     itself (seven characters for "ERROR: ");
//   - a match found so is read again backwards from its end (where RE2
//     finds its start, each copy of a counted set alive at once) and
//     forwards from its start (where the first group stands);
//   - every byte read may cost a few instructions more, for a new state.
// Patterns with a group that is repeated or holds alternatives are charged
// the program's size for every byte read. The cost is counted as the size
// of a program that reads the whole line at the same price: "^Error:
// (.{1,255})" costs 3, "^[A-Z]{2,4} +[0-9]+\.[0-9]+ +fatal +[0-9]+:
// (.{1,255})" 19 (its program has 542 instructions), "ERROR:
// ([[:print:]]{1,255})" 84 (522), ".{0,297}c" its whole program of 599
// (every copy of its counted set may be alive at every byte, each byte
// starting a match). A pattern that costs more than kMostPatternProgram
// is refused as not compiling. One console line meets the matchers of the
// monitor and of the current state alone, so a description's matchers may
// cost kMostDescriptionProgram a line in all, the monitor's and those of
// its costliest state (see DescriptionPatterns); the discover patterns
// meet file names, each bounded alone as over a line, and a "pattern"
// validator meets one value the user typed, once, never a console line: it
// is charged over the longest value a launch parameter carries
// (kValueBytes) at the same price a byte, and bounded alone. The memory
// bound is kept small on purpose: it is also the automaton's cache, and a
// small cache makes a search that builds a new state at every byte give
// up after a few hundred of them instead of paying for one at every byte
// of the line.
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
//   - kept with their meaning: "\w" "\W" "\s" "\S"; "\`" and "\'"
//     (the ends of the text); a backslash inside a bracket expression is a
//     member of it; a ")" without its "(" is the character itself;
//   - the word boundaries "\b", "\B", "\<" and "\>" take the word
//     characters of "\w" (letters beyond ASCII among them), as the C
//     library does in a UTF-8 locale; RE2's own take ASCII ones only, so a
//     pattern with them is read another way (translateByClasses in
//     PatternGuard.cpp). "\<" and "\>" are kept where a word character
//     surely follows or goes before them ("\<(\w+)", "(\w+)\>"), and
//     refused elsewhere; a pattern with them that tells more than 63 kinds
//     of word characters apart is refused too.
// Each refusal comes with its reason in words (BoundedPattern::reason),
// which the description's reader logs and the renderer tells the user.
//
// Texts are read as UTF-8, as in the UTF-8 locale the host runs in: "."
// and bracket expressions take a whole character. Over UTF-8 such a set
// is several instructions (one for each length of character), and a set
// of several ranges ("[0-9a-f]") one for each range, so a pattern with
// such sets is matched over a byte for each character instead: the byte of
// the class of characters it is in, among the classes the pattern tells
// apart (translateByClasses in PatternGuard.cpp). The classes are numbered
// so that the bytes of a set are adjacent where they can be, and a set is
// then one instruction ("[^:]" among the literals "Error: " too, and "[^:]"
// beside "[^ ]"; only sets more tangled than that, or sets holding word
// characters and others in a pattern with word boundaries, may be a few). The match is the same, at the same
// characters. (A pattern that tells more than 255 kinds of characters
// apart, and has no word boundary, is matched over UTF-8 as written.)
// Characters beyond ASCII count as [:print:] and [:graph:] (the C1 controls U+0080..U+009F as
// [:cntrl:] instead), and as [:alpha:], [:alnum:] and "\w", so an error
// text or a file name in any script is taken whole; the other classes are
// ASCII. A byte of a text that is not part of a UTF-8 character is read as
// "?", so it is matched, and taken, like any printable character.
#pragma once

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

class TiXmlElement;

namespace re2 {
class RE2;
}

namespace HY {

const size_t kMostPatternBytes = 1024;
// The longest console line a pattern meets (longer output is cut), and the
// line that costs are counted over.
const size_t kLineBytes = 1024;
// The longest value of a launch parameter (its text without the ending
// zero), over which a validator's cost is counted.
const size_t kValueBytes = 5120;
// RE2's memory bound of one compiled pattern (its programs and the cache of
// its automaton).
const long long kPatternMemory = 64 * 1024;
// The most a pattern may cost a line (BoundedPattern::lineCost, as the size
// of a program reading the whole line): at worst about 5.5 ms of processor
// time a 1024-byte line (bench_patterns). ".{0,297}c" costs 599.
const int kMostPatternProgram = 600;
// What one renderer description may carry: patterns and their bytes; and
// what the matchers one console line meets (the monitor's and those of one
// state) may cost it in all, at worst about 10 ms a 1024-byte line.
const size_t kMostDescriptionPatterns = 32;
const size_t kMostDescriptionPatternBytes = 8 * 1024;
const long kMostDescriptionProgram = 1100;

// How the texts of a pattern with word boundaries are read (see
// PatternGuard.cpp): a byte for each character, by the class it is in.
struct PatternCharacters {
  bool used = false;
  unsigned char ascii[0x80] = {};
  std::vector<unsigned> starts;       // runs of characters beyond ASCII: the first of each
  std::vector<unsigned char> bytes;   // and its byte
  unsigned char byteOf(unsigned character) const;
};

// The pattern in RE2's words (see above); false, with *out unchanged, when
// it is refused before RE2 sees it or missing. A pattern with word
// boundaries is written for RE2's Latin-1 texts read through *characters.
bool translatePattern(const char* pattern, std::string* out);
bool translatePattern(const char* pattern, std::string* out, PatternCharacters* characters);
// The same, with why the pattern is refused (empty when it is not).
bool translatePattern(const char* pattern, std::string* out, PatternCharacters* characters, std::string* why);

class BoundedPattern {
 public:
  BoundedPattern();
  ~BoundedPattern();
  BoundedPattern(const BoundedPattern&) = delete;
  BoundedPattern& operator=(const BoundedPattern&) = delete;

  // Why the last compile left no pattern.
  enum Refusal {
    kNone,        // compiled
    kMissing,     // no pattern
    kNotRead,     // refused before RE2 sees it (see above)
    kNotCompiled, // RE2 does not parse it, or its programs do not fit kPatternMemory
    kTooCostly,   // it costs a text more than kMostPatternProgram
  };

  // The texts a pattern meets, which its cost is counted over: console
  // lines of up to kLineBytes (and file names), or one value the user
  // typed, of up to kValueBytes.
  enum class PatternText { kConsoleLine, kTypedValue };

  // False when the pattern is missing, refused or does not compile; the
  // pattern then matches nothing.
  bool compile(const char* pattern, PatternText text = PatternText::kConsoleLine);
  bool compiled() const { return m_regex != nullptr; }
  Refusal refusal() const { return m_refusal; }
  // Why the last compile left no pattern, in words for the user (e.g. "it
  // holds the back-reference ..."); empty when it compiled.
  const std::string& reason() const { return m_reason; }
  // The size of the compiled program (RE2's measure); 0 when not compiled.
  int programSize() const;
  // What a search costs a line of kLineBytes (for a validator: a value of
  // kValueBytes), as the size of a program that costs as much reading all
  // of it: the program's size at most, less for a pattern whose search
  // stops early or keeps few instructions alive (see above), 1 at least;
  // 0 when not compiled.
  long lineCost() const { return m_lineCost; }

  // True when the pattern matches somewhere in the text. With groupStart or
  // groupEnd, the byte offsets of the first group in the match (both -1
  // when the pattern has none or it took no part).
  bool search(const char* text, long* groupStart = nullptr, long* groupEnd = nullptr) const;

 private:
  std::unique_ptr<re2::RE2> m_regex;
  std::unique_ptr<PatternCharacters> m_characters;
  Refusal m_refusal = kMissing;
  std::string m_reason = "there is no pattern";
  long m_lineCost = 0;
};

// A pattern of a description that is refused: its text, where it stands
// (e.g. <extraction> of <framerender> in state "render") and why.
struct RefusedPattern {
  std::string pattern;
  std::string where;
  std::string reason;
  // the pattern "..." (where) is refused: reason.
  std::string text() const;
};

// The patterns that reading a <renderer> element compiles: the discover
// pattern of each executable, the matchers of the states' handlers and of
// the monitor, and the "pattern" validators of the launch parameters
// (those of a parameter group once for each parameter that names it).
// Counting stops once the number or the bytes are past their bound. What
// a console line costs adds up the line costs of the matchers it meets,
// those of the monitor and of the current state (one that does not compile
// never runs), so a description is bounded by its costliest state; the
// discover patterns (they meet file names when the description is read)
// and the validators (one value the user typed, counted as such) never
// meet a console line, and are bounded each alone by the bound of one
// pattern. A discover pattern is measured as written, before its folder
// names are put in. The texts are read as the description's reader gives
// them (see loadXmlFileSafely): a pattern's interior white space as written.
struct DescriptionPatterns {
  size_t count = 0;
  size_t bytes = 0;
  long monitor = 0;              // the monitor's matchers
  long costliestState = 0;       // those of the costliest state
  std::string costliestStateName;
  std::vector<RefusedPattern> refused;  // those counted that do not compile
  // What the matchers one console line meets cost it at most.
  long lineCost() const { return monitor + costliestState; }
  bool withinCountBounds() const {
    return count <= kMostDescriptionPatterns && bytes <= kMostDescriptionPatternBytes;
  }
  bool withinBounds() const { return withinCountBounds() && lineCost() <= kMostDescriptionProgram; }
  // Why the description is refused ("it carries more than ..."); empty
  // within the bounds.
  std::string refusal() const;
};
DescriptionPatterns countDescriptionPatterns(const TiXmlElement* renderer);

}  // namespace HY
