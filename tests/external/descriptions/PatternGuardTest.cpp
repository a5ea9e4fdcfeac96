// The compile and match of description patterns: which patterns are
// refused rather than read otherwise than the C library reads them, that
// matching finds what the C library finds (in the C locale and in a UTF-8
// one), that each pattern keeps within its memory bound, that what one
// description may carry is bounded, and that every pattern of the shipped
// descriptions still compiles.
#include <locale.h>
#include <regex.h>

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <tinyxml.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "PatternGuard.h"
#include "RenderControlFiles.h"
#include "RenderControlInfo.h"
#include "TestHome.h"
#include "Vexo_Logging.h"

namespace {

std::string repeat(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

using Refusal = HY::BoundedPattern::Refusal;
const Refusal kKept = HY::BoundedPattern::kNone;
const Refusal kNotRead = HY::BoundedPattern::kNotRead;
const Refusal kNotCompiled = HY::BoundedPattern::kNotCompiled;
const Refusal kTooCostly = HY::BoundedPattern::kTooCostly;

struct PatternCase {
  std::string pattern;
  Refusal refusal;
};

// A word boundary before an alternative of each of these characters.
std::string boundaryBefore(const std::string& characters) {
  std::string pattern = "\\b(";
  for (char c : characters) pattern += std::string(pattern.size() > 3 ? "|" : "") + c;
  return pattern + ")";
}

TEST(PatternGuard, RefusesWhatRE2WouldReadOtherwiseOrWhatCostsTooMuchAndKeepsOrdinaryPatterns) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const PatternCase cases[] = {
      // Ordinary patterns, including repeated groups of non-empty parts.
      {"^Rendering frame ([0-9]+)", kKept},
      {"^ERROR: ([[:print:]]*)", kKept},
      {".{0,40}Rendering frame ([0-9]+)", kKept},
      {"Main|Render", kKept},
      {"(a+)+", kKept},
      {"(a?)+", kKept},
      {"([0-9]+ )*", kKept},
      {"([0-9]{1,3}\\.){3}[0-9]{1,3}", kKept},
      {"a{400}", kKept},
      {".*a.{60}$", kKept},
      {"[]+*?]+", kKept},  // repetition characters inside a bracket are members
      {"[[:alpha:]+]*x", kKept},
      {"\\++", kKept},  // an escaped "+" repeated once
      {"(^a)*", kKept},
      {"\\w+\\s\\W\\S", kKept},
      {"\\`begin|end\\'", kKept},
      {"a)", kKept},
      {"[a\\]", kKept},
      {"\\%\\_\\-\\}\\,", kKept},
      // A negated set after literals stays one range of bytes, one
      // instruction a repetition; so does a set of several ASCII ranges.
      {"^Error: ([^:]{1,255})", kKept},
      {"written to ([^ ]{1,255})", kKept},
      {"^Saving ([^ ]{1,255})", kKept},
      {"[0-9a-fA-F]{1,280}", kKept},
      {"([^:]+):([^ ]*) ([0-9a-f]{1,8})", kKept},
      // Anchored at the start: a counted set keeps one of its copies alive
      // at a time, a loop one instruction, however large the program.
      {"^Error: (.{1,500})", kKept},
      {"^Error: (.{1,600})", kKept},
      {"^Error: (.{1,255})|Warning", kKept},
      {"^Error: (.{1,500})|Warning", kKept},
      {"^Error: (.{500,})", kKept},
      {"^Error: (.{600,})", kKept},
      // A repeated group is charged its program over what the search reads.
      {"^((a?)?){0,240}c", kKept},
      {"^((a?)?){0,300}c", kTooCostly},
      // Not anchored, a long counted set after a literal is read again
      // backwards from where a match ends, all its copies alive at first.
      {"ERROR: (.{1,800})", kKept},
      {"ERROR: (.{1,1000})", kTooCostly},
      {"zo\xc3\xab|[\xc3\xa4\xc3\xb6]+", kKept},
      // 1024 bytes are read, but a literal that long is a large program; a
      // bracket expression that long is not.
      {repeat("a", 1024), kTooCostly},
      {"[" + repeat("a", 1022) + "]", kKept},
      {repeat("a", 1025), kNotRead},
      // Collating elements and equivalence classes, unknown classes.
      {"[[=a=]b]", kNotRead},
      {"[[.a.]-c]", kNotRead},
      {"[[.hyphen.]]", kNotRead},
      {"[[:word:]]", kNotRead},
      {"[[:ascii:]]", kNotRead},
      {"[[:alpha:]-z]", kNotRead},
      // Intervals without a lower count, a "{" that starts none.
      {"a{,2}", kNotRead},
      {"x{", kNotRead},
      {"a{x}", kNotRead},
      {"{1}", kNotRead},
      // Escapes the C library reads as the letter or digit itself.
      {"\\d+", kNotRead},
      {"\\D", kNotRead},
      {"a\\nb", kNotRead},
      {"a\\tb", kNotRead},
      {"\\x41", kNotRead},
      {"\\0", kNotRead},
      {"\\12", kNotRead},
      {"\\Aa\\z", kNotRead},
      {"\\pL", kNotRead},
      {"\\Qa\\E", kNotRead},
      // Word boundaries, read over the classes of characters the pattern
      // tells apart. "\\<" and "\\>" are kept where a word character
      // surely stands after or before them.
      {"\\bword", kKept},
      {"(\\w+)\\b", kKept},
      {"\\Bo", kKept},
      {"\\<word\\>", kKept},
      {"\\<(\\w+)", kKept},
      {"((\\w+))\\>", kKept},
      {"\\<[[:alpha:]\xc3\xab]{2}", kKept},
      {"\\<(\\w|-)", kNotRead},
      {"\\<x?", kNotRead},
      {"\\<(x)*", kNotRead},
      {"\\<-", kNotRead},
      {"x\\<", kNotRead},
      {"(\\w|-)\\>", kNotRead},
      {"\\w*\\>", kNotRead},
      {"([^a]+)\\>", kNotRead},
      {"(\\w)*\\>", kNotRead},
      {"\\>", kNotRead},
      {"\\bcaf\xe9", kNotRead},  // no UTF-8
      {"\\b[z-a]", kNotRead},
      // 62 kinds of word characters told apart, and the others: 63 bytes.
      {boundaryBefore(letters), kKept},
      {boundaryBefore(letters + "_"), kNotRead},
      {"[\\b]x", kKept},  // inside a bracket: a backslash and a "b"
      // Back-references.
      {"(.*)(.*)\\2\\1", kNotRead},
      {"(a*)(a*)(a*)(a*)\\4\\3\\2\\1b", kNotRead},
      {"(a)\\9", kNotRead},
      // A repetition after a repetition, an anchor or nothing.
      {"a**", kNotRead},
      {"a+?", kNotRead},
      {"a*?", kNotRead},
      {"a{2}{3}", kNotRead},
      {"(b)+*", kNotRead},
      {"^*a", kNotRead},
      {"*a", kNotRead},
      {"(*a)", kNotRead},
      {"a|+b", kNotRead},
      // Repetition counts RE2 does not take (up to 1000, nested ones multiplied).
      {"a{1001}", kNotCompiled},
      {"(a{100}){100}", kNotCompiled},
      {"()((a{0}){32767}){32767}", kNotCompiled},
      {"()(((a{0}){32767}){32767}){32767}", kNotCompiled},
      // Programs over the bound: what a line costs grows with them. Parts
      // that may match nothing, counted many times, are the costliest. The
      // largest do not even fit the memory bound.
      // "." and classes are one instruction each.
      {"(((.?)?)?){0,1000}c", kNotCompiled},
      {"(((.?)?)?){0,55}c", kTooCostly},
      {"(((.?)?)?){0,54}c", kKept},
      {"([ab]?){0,119}c", kKept},
      {"([ab]?){0,120}c", kTooCostly},
      {".{0,297}c", kKept},
      {".{0,298}c", kTooCostly},
      {".{0,1000}c", kTooCostly},
      {".*a.{1000}$", kTooCostly},
      {"a{1000}", kTooCostly},
      {".{1000}x.{1000}y", kTooCostly},
      {".{1000}x.{1000}y.{1000}z", kNotCompiled},
      // Does not parse.
      {"(unclosed", kNotCompiled},
      {"[a", kNotRead},
      {"a{2,1}", kNotCompiled},
      {"[z-a]", kNotCompiled},
      {"a\\", kNotRead},
      {"[^]", kNotRead},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.pattern.size() > 60 ? c.pattern.substr(0, 60) + "..." : c.pattern);
    const bool kept = c.refusal == kKept;
    HY::BoundedPattern p;
    EXPECT_EQ(kept, p.compile(c.pattern.c_str()));
    EXPECT_EQ(kept, p.compiled());
    EXPECT_EQ(c.refusal, p.refusal());
    EXPECT_EQ(kept, p.programSize() > 0);
    EXPECT_EQ(kept, p.lineCost() > 0);
    std::string translated;
    EXPECT_EQ(c.refusal != kNotRead, HY::translatePattern(c.pattern.c_str(), &translated));
    EXPECT_LE(p.lineCost(), HY::kMostPatternProgram);
    EXPECT_LE(p.lineCost(), p.programSize());
    if (!kept) {
      EXPECT_FALSE(p.search(c.pattern.c_str()));
      EXPECT_FALSE(p.search(""));
    }
  }
  HY::BoundedPattern p;
  EXPECT_FALSE(p.compile(nullptr));
  EXPECT_EQ(HY::BoundedPattern::kMissing, p.refusal());
  EXPECT_FALSE(p.search("a"));
  ASSERT_TRUE(p.compile("a"));
  EXPECT_FALSE(p.search(nullptr));
  // A refused pattern leaves nothing of the one compiled before.
  EXPECT_FALSE(p.compile("\\d"));
  EXPECT_FALSE(p.search("a"));
  ASSERT_TRUE(p.compile("a"));
  EXPECT_FALSE(p.compile("a{1000}"));
  EXPECT_FALSE(p.search("a"));
  std::string out = "kept";
  EXPECT_FALSE(HY::translatePattern("a{,2}", &out));
  EXPECT_EQ("kept", out);
}

// The most a pattern costs a line: its program's size for every byte the
// search reads, over a whole line of 1024 bytes, unless every match starts
// at the line's start and has a longest length; the search then reads one
// character past that length. Less where the search keeps fewer of its
// instructions alive.
TEST(PatternGuard, ALineCostsAtMostTheProgramForEveryByteTheSearchReads) {
  struct Case {
    std::string pattern;
    long longest;  // the longest match of an anchored pattern; -1: reads the whole line
  };
  const Case cases[] = {
      {"^abc", 3},
      {"\\`abc", 3},
      {"^a{2,5}b?", 6},
      {"^(ab|cde){2}x", 7},
      {"^(a|^b)c", 2},
      {"^[ab]{0,9}(x)?", 10},
      {"^(a(b{3})?){2}", 8},
      {"^a{0}b", 1},
      {"^Error: (.{1,500})", 507},
      {"^\xc3\xa9{3}x", 4},           // a character beyond ASCII counts one
      {"^Error: (\\w+)\\b", -1},
      {"^Error: ([^:]{1,255})", 262},
      {"^a|bc", -1},                     // an alternative that is not anchored
      {"(^a)b", -1},                     // taken as not anchored
      {"^a*", -1},
      {"^a+", -1},
      {"^a{2,}", -1},
      {"abc", -1},
      {"abc$", -1},
      {"^a)", 2},                        // a ")" without its "(" is a character
      {"^[A-Z]{2,4} +[0-9]+\\.[0-9]+ +fatal +[0-9]+: (.{1,255})", -1},
      {"ERROR: ([[:print:]]{1,255})", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    HY::BoundedPattern p;
    ASSERT_TRUE(p.compile(c.pattern.c_str())) << p.reason();
    const long reads = c.longest < 0 ? 1024 : c.longest + 1;
    EXPECT_LE(p.lineCost(), (p.programSize() * reads + 1023) / 1024);
    EXPECT_GE(p.lineCost(), 1);
  }
  // A repeated group, and shapes that may keep every instruction alive at
  // every byte (a counted set or a loop entered at every byte, a window
  // after a loop) cost their programs' size over what they read.
  const std::pair<const char*, long> whole[] = {
      {"^((a?)?){0,240}c", 242}, {".{0,297}c", 1024},     {"([ab]?){0,119}c", 1024}, {"x.{0,290}", 1024},
      {"a[ab]{20}z", 1024},      {"[ab]*a[ab]{20}z", 1024}, {".*a.{60}$", 1024},      {"(.{0,40})error", 1024}};
  for (const auto& c : whole) {
    SCOPED_TRACE(c.first);
    HY::BoundedPattern p;
    ASSERT_TRUE(p.compile(c.first)) << p.reason();
    EXPECT_EQ((p.programSize() * c.second + 1023) / 1024, p.lineCost());
  }
  // A pattern refused for what it costs says what its search could cost,
  // or that its program is too large where it costs that much.
  HY::BoundedPattern p;
  EXPECT_FALSE(p.compile("ERROR: (.{1,1000})"));
  EXPECT_EQ(HY::BoundedPattern::kTooCostly, p.refusal());
  EXPECT_EQ("its search could cost one console line of 1024 bytes as much as a program of 644 instructions reading "
            "all of it (its own has 2012), more than the 600 a pattern may cost, so one console line could take "
            "too long",
            p.reason());
  EXPECT_FALSE(p.compile(".{0,298}c"));
  EXPECT_EQ("its program of 601 instructions is larger than the 600 a pattern may have, so one console line could "
            "take too long",
            p.reason());
}

// A set is one instruction a repetition, as "." is, where the classes of
// characters the pattern tells apart can be numbered so that its bytes are
// adjacent: a negated set among literals, sets inside other sets, a set of
// several ASCII ranges, two sets that each leave out what the other holds.
TEST(PatternGuard, ASetIsOneInstructionAsTheDotIs) {
  const std::pair<const char*, const char*> cases[] = {
      {"^Error: ([^:]{1,255})", "^Error: (.{1,255})"},
      {"written to ([^ ]{1,255})", "written to (.{1,255})"},
      {"^Saving ([^ ]{1,255})", "^Saving (.{1,255})"},
      {"^Error: ([^:]{1,99}):([^ ]{1,99})", "^Error: (.{1,99}):(.{1,99})"},
      {"[0-9a-fA-F]{1,200}", ".{1,200}"},
      {"x([^ /]{1,80})/([^ ]{1,80}) [[:digit:]]{1,9}", "x(.{1,80})/(.{1,80}) .{1,9}"},
      {"^[[:print:]]{1,50}:([^:]{1,50})", "^.{1,50}:(.{1,50})"},
      {"([^a-m]{1,50})([^h-z]{1,50})", "(.{1,50})(.{1,50})"},
      {"([a-m\xc3\xa9]{1,50})([h-z\xc3\xa9]{1,50})", "(.{1,50})(.{1,50})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    HY::BoundedPattern set, dot;
    ASSERT_TRUE(set.compile(c.first)) << set.reason();
    ASSERT_TRUE(dot.compile(c.second)) << dot.reason();
    EXPECT_EQ(dot.programSize(), set.programSize());
  }
}

// A small deterministic generator, the same on every machine.
struct Lcg {
  unsigned long long state;
  unsigned next(unsigned bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return unsigned(state >> 33) % bound;
  }
};

// Whether the C library and the pattern agree on text: match or not, and
// where the first group stands.
void expectSameAsTheCLibrary(const regex_t& r, const HY::BoundedPattern& p, const std::string& text) {
  SCOPED_TRACE("'" + text + "'");
  regmatch_t groups[2];
  const bool expected = regexec(&r, text.c_str(), 2, groups, 0) == 0;
  long start = -2, end = -2;
  ASSERT_EQ(expected, p.search(text.c_str(), &start, &end));
  EXPECT_EQ(expected, p.search(text.c_str()));
  if (expected) {
    EXPECT_EQ(long(groups[1].rm_so), start);
    EXPECT_EQ(long(groups[1].rm_eo), end);
  } else {
    EXPECT_EQ(-1, start);
    EXPECT_EQ(-1, end);
  }
}

// Matching finds what the C library found: whether a text matches, and
// where the first group stands in the match, over patterns of every kind
// of piece and texts made of the characters they use.
TEST(PatternGuard, MatchesAsTheCLibraryDid) {
  const char* const patterns[] = {
      "^Rendering frame ([0-9]+)", "^Error: ([[:print:]]*)", "a|b", "(ab|a)(c|bcd)", "(a*)b", "x(a|ab)(c|bcd)?",
      "[^a-c]+", "(a+)+b", "([0-9]{1,3}\\.){3}[0-9]{1,3}", "^$", "a$", "\\ba", "(^a)*b", "[]x]+", "[a-]+",
      "[[:digit:][:upper:]]", "(.*)x(.*)", "a{2,3}", "(a|)b", "()", "(a)|(b)", "\\.", "\\w+\\s", "\\<b",
      "d\\>", "(a(b)c)?d", "ab*c", "(x)?y", "a)", "\\Bb", "\\W\\S", "(a|b)*c(a|b)", "(.?)x", "(.*)(.*)x",
      // Word boundaries.
      "(\\w+)\\b", "\\b(\\w*)\\b", "(.)\\B(.)", "\\B(.)", "(\\W)\\b", "\\<(\\w+)\\>", "(a|b)\\b(x|\\.|)",
      "(\\b|a)+(.)", "^\\b", "\\B$", "\\b(\\b\\B|x)",
      // What RE2 reads otherwise unless written in its words.
      "[a\\]]", "[\\d]+", "(\\`a|b\\')", "a.b", "^(.*)$", "[^a]+", "(\\s+)", "[[:space:]]", "[[:cntrl:]]+",
      "[[:print:]]+", "[[:graph:]]+", "[[:punct:]]", "[[:blank:]]+", "(\\%|\\,)", "[--/]+", "(a{0,2})(a*)",
      "(a?)+b", "(a|ab)(bc|c)", "[+*?]+|\\+|\\?",
      // Sets that overlap in part, and negated sets among literals: their
      // classes are numbered so that most sets are one range.
      "([a-c]+)([b-d]+)", "([^a]+)(a|b)([^b]*)", "[0-9a][a-d]*([^:]+):", "^E: ([^:]{1,9})", "(x|[^ ]{1,5})[ab]",
      "^E: ([^:]{1,9}):([^ ]*)", "([[:print:]]+):([^:]*)", "([^ab]+)([^bc]+)([^a]*)"};
  const char alphabet[] = "abcdxy0129. :E\n\v\t\\]-,%\x01";
  Lcg random{7};
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    regex_t r;
    ASSERT_EQ(0, regcomp(&r, pattern, REG_EXTENDED));
    HY::BoundedPattern p;
    ASSERT_TRUE(p.compile(pattern));
    for (int k = 0; k < 400; ++k) {
      std::string text;
      const unsigned length = random.next(14);
      for (unsigned i = 0; i < length; ++i) text += alphabet[random.next(sizeof alphabet - 1)];
      if (k == 0) text = "Rendering frame 123 of 4";
      if (k == 1) text = "Error: disk full";
      if (k == 2) text = "at 10.0.12.1.";
      expectSameAsTheCLibrary(r, p, text);
    }
    regfree(&r);
  }
}

// Console lines of 1024 bytes with the progress at their end: the C
// library and the pattern find every one and the same frame number.
TEST(PatternGuard, FindsProgressAtTheEndOfLongLines) {
  const char* pattern = ".{0,40}Rendering frame ([0-9]+)";
  regex_t r;
  ASSERT_EQ(0, regcomp(&r, pattern, REG_EXTENDED));
  HY::BoundedPattern p;
  ASSERT_TRUE(p.compile(pattern));
  Lcg random{3};
  int found = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string tail = "Rendering frame " + std::to_string(i + 1);
    std::string line;
    while (line.size() < 1024 - tail.size()) line += "abc xyz:/."[random.next(10)];
    line += tail;
    ASSERT_EQ(1024u, line.size());
    long start = -1, end = -1;
    if (p.search(line.c_str(), &start, &end)) ++found;
    EXPECT_EQ(std::to_string(i + 1), line.substr(size_t(start), size_t(end - start)));
    expectSameAsTheCLibrary(r, p, line);
  }
  EXPECT_EQ(200, found);
  regfree(&r);

  // A pattern that keeps many threads alive finds its match too.
  ASSERT_TRUE(p.compile(".*a.{60}$"));
  EXPECT_TRUE(p.search(std::string(1024, 'a').c_str()));
  EXPECT_TRUE(p.search((std::string(960, 'b') + "xa" + std::string(60, '.')).c_str()));
  EXPECT_FALSE(p.search((std::string(961, 'b') + "xa" + std::string(59, '.')).c_str()));
}

// Sets a UTF-8 locale for the C library while it lives.
class Utf8Locale {
 public:
  Utf8Locale() {
    const char* old = setlocale(LC_ALL, nullptr);
    m_old = old ? old : "C";
    m_set = setlocale(LC_ALL, "C.UTF-8") != nullptr;
  }
  ~Utf8Locale() { setlocale(LC_ALL, m_old.c_str()); }
  bool set() const { return m_set; }

 private:
  std::string m_old;
  bool m_set;
};

// Texts in UTF-8 (the host runs in a UTF-8 locale): characters beyond
// ASCII are taken whole, by "." and by the classes that hold them there.
TEST(PatternGuard, MatchesUtf8TextsAsTheCLibraryInAUtf8Locale) {
  Utf8Locale locale;
  ASSERT_TRUE(locale.set());
  Lcg random{5};
  const char* const patterns[] = {"^Error: ([[:print:]]*)", "^Error: ([[:graph:]]*)", "^E: (.)", "^E: (..)x",
                                  "([^ ]*)$", "([[:alpha:]]+)", "([[:alnum:]]+)", "(\\w+)", "([[:cntrl:]]+)",
                                  "([\xc3\xa4\xc3\xb6]+)", "(\xc3\xa4+)", "z(o.)/", "([[:space:]]+)",
                                  "([^[:print:]]+)", "(\\w+)/", "/(\\W)", "([[:alpha:]]+)/shot",
                                  "(\\w*)\\W", "([^/]+)$",
                                  // Word boundaries beyond ASCII.
                                  "(\\w+)\\b", "(\\w+)\\>", "\\<(\\w+)", "\\b(t\\w*)", "\\B(t\\w*)",
                                  "(o)\\B", "\\b(.)", "(.)\\b", "\\B(..)", "(\\W+)\\b", "\\b([^ ]+)",
                                  "\\<(zo\xc3\xab)\\>", "(\xc3\xab)\\b", "\\b(\xc2\x85)", "\\b([[:cntrl:]])",
                                  "\\<([[:alpha:]]+)", "(.)\\B\\w"};
  // Letters beyond ASCII (accents, other scripts), a symbol, a C1 control.
  const char* const texts[] = {"Error: /Users/zo\xc3\xab/shot.c4d",
                               "Error: \xe6\x97\xa5\xe6\x9c\xac/\xd0\x9a\xd0\xb8 x",
                               "E: \xc3\xa4\xc3\xa4\xc3\xb6x",
                               "E: \xc3\xb6x",
                               "Error: \xc2\xa9 2026",
                               "E: a\xc2\x85\xc2\x85z",
                               "x /Users/zo\xc3\xab/y",
                               "zo\xc3\xab/shot",
                               "\xc3\xa9t\xc3\xa9 \xd0\x9a\xd0\xb8/\xe6\x97\xa5"};
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    regex_t r;
    ASSERT_EQ(0, regcomp(&r, pattern, REG_EXTENDED));
    HY::BoundedPattern p;
    ASSERT_TRUE(p.compile(pattern));
    for (const char* text : texts) {
      // "©" is printable and a graphic character, but no letter (nor a
      // word character) there.
      if (strstr(text, "\xc2\xa9") && (strstr(pattern, "alpha") || strstr(pattern, "alnum") || strstr(pattern, "\\w") ||
                                       strstr(pattern, "\\W") || strstr(pattern, "\\b") || strstr(pattern, "\\B") ||
                                       strstr(pattern, "\\<") || strstr(pattern, "\\>")))
        continue;
      expectSameAsTheCLibrary(r, p, text);
    }
    // Generated texts of letters in and beyond ASCII, word characters and
    // others, and a C1 control.
    static const char* const pieces[] = {"a", "t", "o", "z", "E", "_", "1", " ", "/", ".", ":", "-",
                                         "\xc3\xa9", "\xc3\xab", "\xe6\x97\xa5", "\xd0\x9a", "\xc2\x85"};
    for (int k = 0; k < 300; ++k) {
      std::string text = k % 3 == 0 ? "Error: " : k % 3 == 1 ? "E: " : "";
      const unsigned length = random.next(12);
      for (unsigned i = 0; i < length; ++i) text += pieces[random.next(sizeof pieces / sizeof *pieces)];
      expectSameAsTheCLibrary(r, p, text);
    }
    regfree(&r);
  }

  // Word boundaries: the C library takes letters beyond ASCII as word
  // characters there, as "\\w" does, and so does the pattern; RE2's own
  // boundaries would not.
  struct Boundary {
    const char* pattern;
    const char* text;
    const char* group;  // what the C library takes
  };
  const Boundary boundaries[] = {
      {"(\\w+)\\b", "zo\xc3\xab/shot", "zo\xc3\xab"},
      {"(\\w+)\\>", "zo\xc3\xab/shot", "zo\xc3\xab"},
      {"\\<(\\w+)", "\xc3\xa9t\xc3\xa9 x", "\xc3\xa9t\xc3\xa9"},
      {"\\b(t\\w*)", "\xc3\xa9t\xc3\xa9 to", "to"},
      {"\\B(t\\w*)", "\xc3\xa9t\xc3\xa9 to", "t\xc3\xa9"},
      {"(o)\\B", "zo\xc3\xab", "o"},
      {"^Error: (\\w+)\\b", "Error: Zo\xc3\xab/shot.c4d", "Zo\xc3\xab"},
  };
  for (const Boundary& b : boundaries) {
    SCOPED_TRACE(b.pattern);
    regex_t r;
    ASSERT_EQ(0, regcomp(&r, b.pattern, REG_EXTENDED));
    regmatch_t groups[2];
    ASSERT_EQ(0, regexec(&r, b.text, 2, groups, 0));
    EXPECT_EQ(b.group, std::string(b.text + groups[1].rm_so, size_t(groups[1].rm_eo - groups[1].rm_so)));
    regfree(&r);
    HY::BoundedPattern p;
    ASSERT_TRUE(p.compile(b.pattern));
    long start = -1, end = -1;
    ASSERT_TRUE(p.search(b.text, &start, &end));
    EXPECT_EQ(b.group, std::string(b.text + start, size_t(end - start)));
  }

  HY::BoundedPattern error;
  ASSERT_TRUE(error.compile("^Error: ([[:print:]]*)"));
  const std::string line = "Error: /Users/zo\xc3\xab/shot.c4d";
  long start = -1, end = -1;
  ASSERT_TRUE(error.search(line.c_str(), &start, &end));
  EXPECT_EQ("/Users/zo\xc3\xab/shot.c4d", line.substr(size_t(start), size_t(end - start)));
}

// A byte that is no part of a UTF-8 character is matched like a printable
// character and taken with the rest; a pattern that is no UTF-8 is refused.
TEST(PatternGuard, BytesThatAreNotUtf8AreTakenWithTheText) {
  HY::BoundedPattern p;
  ASSERT_TRUE(p.compile("^Error: ([[:print:]]*)"));
  for (const std::string& reason : {std::string("caf\xe9 au lait"), std::string("\xff\xfe"),
                                    std::string("cut \xc3"), std::string("\xed\xa0\x80 \xc0\xaf")}) {
    const std::string line = "Error: " + reason;
    long start = -1, end = -1;
    ASSERT_TRUE(p.search(line.c_str(), &start, &end)) << reason;
    EXPECT_EQ(reason, line.substr(size_t(start), size_t(end - start)));
  }
  ASSERT_TRUE(p.compile("^a.b$"));
  EXPECT_TRUE(p.search("a\xe9" "b"));
  EXPECT_FALSE(p.search("a\xe9\xe9" "b"));
  EXPECT_FALSE(p.compile("caf\xe9"));
}

// Each pattern keeps within its own memory bound: a pattern RE2 compiles
// with its default bound is refused, and one below the bound is matched.
TEST(PatternGuard, EachPatternKeepsWithinItsMemoryBound) {
  const std::string large = ".{1000}x.{1000}y.{1000}z";
  std::string translated;
  ASSERT_TRUE(HY::translatePattern(large.c_str(), &translated));
  RE2::Options unbounded;
  unbounded.set_posix_syntax(true);
  unbounded.set_max_mem(64 << 20);
  RE2 withDefault(translated, unbounded);
  ASSERT_TRUE(withDefault.ok()) << withDefault.error();
  HY::BoundedPattern p;
  EXPECT_FALSE(p.compile(large.c_str()));
  EXPECT_EQ(HY::BoundedPattern::kNotCompiled, p.refusal());
  ASSERT_TRUE(p.compile(".{60}x"));
  EXPECT_TRUE(p.search((std::string(60, 'a') + "x").c_str()));
  EXPECT_FALSE(p.search((std::string(59, 'a') + "x").c_str()));
}

// Every pattern of the descriptions we ship: the discover patterns, the
// state and monitor matchers and the "pattern" validators.
void collectPatterns(const TiXmlElement* e, std::vector<std::string>* out) {
  for (; e; e = e->NextSiblingElement()) {
    const std::string name = e->Value();
    const char* text = e->GetText();
    const char* type = e->Attribute("type");
    if (text && ((name == "executable" && e->Attribute("discover")) || name == "extraction" ||
                 name == "stringmatch" || (name == "transition" && !e->FirstChildElement()) ||
                 (name == "validation" && type && std::string(type) == "pattern")))
      out->push_back(text);
    collectPatterns(e->FirstChildElement(), out);
  }
}

TEST(PatternGuard, ShippedDescriptionPatternsStillCompile) {
  for (const char* file : {"cinema4d.xml", "lightwave.xml"}) {
    TiXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile((std::string(AMBREL_RESOURCES_DIR) + "/" + file).c_str())) << file;
    std::vector<std::string> patterns;
    collectPatterns(doc.FirstChildElement(), &patterns);
    EXPECT_GE(patterns.size(), 4u);
    for (const std::string& p : patterns) {
      HY::BoundedPattern compiled;
      ASSERT_TRUE(compiled.compile(p.c_str())) << p;
    }
    const HY::DescriptionPatterns counted = HY::countDescriptionPatterns(doc.FirstChildElement("renderer"));
    EXPECT_EQ(patterns.size(), counted.count) << file;
    EXPECT_TRUE(counted.withinBounds());
  }
}

// The shipped descriptions with the patterns renderers are likely to be
// given: errors of up to 255 or 500 characters, the frame anywhere in the
// first 80 characters, negated sets for file names. Each is read whole
// with nothing refused, though all its programs together come to more than
// one console line may cost: a line meets the monitor and one state.
TEST(PatternGuard, ShippedDescriptionsWithOrdinaryPatternsAreRead) {
  const std::string dir = testhome::makeTempDir("shipped");
  setenv("AMBREL_APPLICATION_DIRS", dir.c_str(), 1);
  struct Case {
    const char* file;
    std::vector<std::pair<std::string, std::string>> replaced;
  };
  const Case cases[] = {
      {"lightwave.xml",
       {{"^ERROR: ([[:print:]]*)", "^ERROR: ([[:print:]]{1,255})"},
        {"^Rendering frame ([0-9]+)", ".{0,80}Rendering frame ([0-9]+)"}}},
      {"lightwave.xml",
       {{"^ERROR: ([[:print:]]*)", "^ERROR: (.{1,500})"},
        {"^Rendering frame ([0-9]+)", ".{0,80}Rendering frame ([0-9]+)"},
        {"^Render complete", "^Saving ([^ ]{1,255})"}}},
      {"cinema4d.xml",
       {{"^Error: ([[:print:]]*)", "^Error: ([^:]{1,255})"},
        {"^Rendering frame ([0-9]+)", ".{0,80}Rendering frame ([0-9]+)"},
        {"^Rendering successful", "written to ([^ ]{1,255})"}}},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(k));
    std::string text = testhome::readFile(std::string(AMBREL_RESOURCES_DIR) + "/" + c.file);
    for (const auto& r : c.replaced) {
      size_t at = text.find(r.first);
      ASSERT_NE(std::string::npos, at) << r.first;
      for (; at != std::string::npos; at = text.find(r.first, at + r.second.size()))
        text.replace(at, r.first.size(), r.second);
    }
    const std::string path = dir + "/" + std::to_string(k++) + c.file;
    ASSERT_TRUE(testhome::writeFile(path, text));
    TiXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(path.c_str()));
    std::vector<std::string> patterns;
    collectPatterns(doc.FirstChildElement(), &patterns);
    long programs = 0;
    for (const std::string& p : patterns) {
      HY::BoundedPattern compiled;
      ASSERT_TRUE(compiled.compile(p.c_str())) << p << ": " << compiled.reason();
      programs += compiled.programSize();
    }
    const HY::DescriptionPatterns counted = HY::countDescriptionPatterns(doc.FirstChildElement("renderer"));
    EXPECT_TRUE(counted.withinBounds()) << counted.refusal();
    EXPECT_TRUE(counted.refused.empty());
    if (k == 1) {
      EXPECT_GT(programs, HY::kMostDescriptionProgram);
    }
    RenderControlInfo* read = nullptr;
    RenderDescriptionRefusal refusal;
    ASSERT_TRUE(loadRenderControlFile(path.c_str(), true, &read, {}, &refusal));
    std::unique_ptr<RenderControlInfo> info(read);
    ASSERT_TRUE(info) << refusal.text;
    EXPECT_FALSE(refusal.refused());
    EXPECT_TRUE(info->getRefusedPatterns().empty());
  }
  unsetenv("AMBREL_APPLICATION_DIRS");
}

// Where a description's patterns stand, counted as reading it compiles
// them: a group's validators once for each parameter that names it; a
// second handler of a kind and Windows executables are not read.
TEST(PatternGuard, CountsTheDescriptionsPatternsAsTheyAreCompiled) {
  const std::string xml =
      "<renderer name='r'>"
      "<executable discover='x'>^X$</executable><executable>/bin/x</executable>"
      "<executable platform='win' discover='x'>^W$</executable>"
      "<state name='a'><framerender><extraction>f([0-9]+)</extraction><stringmatch>g</stringmatch>"
      "<transition>t</transition><extraction></extraction></framerender>"
      "<framerender><extraction>ignored</extraction></framerender>"
      "<error><extraction>e(.*)</extraction></error><completion><stringmatch>c</stringmatch></completion>"
      "<transition to='b'><stringmatch>to b</stringmatch></transition></state>"
      "<state name='b'/>"
      "<monitor><transition to='a'><stringmatch>m</stringmatch></transition>"
      "<error><extraction>not read</extraction></error></monitor>"
      "<param name='p'><validation type='Pattern'>^[0-9]+$</validation><validation type='string'>s</validation>"
      "</param>"
      "<param name='g1' type='group' groupname='g'/><param name='g2' type='group' groupname='g'/>"
      "<param name='n' groupname='g'/>"
      "<paramgroup name='g'><param name='m'><validation type='pattern'>[a-z]</validation></param></paramgroup>"
      "</renderer>";
  TiXmlDocument doc;
  doc.Parse(xml.c_str());
  ASSERT_FALSE(doc.Error());
  const HY::DescriptionPatterns counted = HY::countDescriptionPatterns(doc.FirstChildElement("renderer"));
  // ^X$; f, g, t; e; c; to b; m; ^[0-9]+$; [a-z] twice.
  EXPECT_EQ(11u, counted.count);
  EXPECT_EQ(std::string("^X$f([0-9]+)gte(.*)cto bm^[0-9]+$[a-z][a-z]").size(), counted.bytes);
  // A console line meets the monitor's matchers and those of one state
  // (the costliest, "a", here); the discover pattern and the validators
  // never meet one.
  auto cost = [](std::initializer_list<const char*> patterns) {
    long sum = 0;
    for (const char* pattern : patterns) {
      HY::BoundedPattern compiled;
      EXPECT_TRUE(compiled.compile(pattern)) << pattern;
      sum += compiled.lineCost();
    }
    return sum;
  };
  EXPECT_EQ(cost({"m"}), counted.monitor);
  EXPECT_EQ(cost({"f([0-9]+)", "g", "t", "e(.*)", "c", "to b"}), counted.costliestState);
  EXPECT_EQ("state \"a\"", counted.costliestStateName);
  EXPECT_EQ(counted.monitor + counted.costliestState, counted.lineCost());
  EXPECT_TRUE(counted.withinBounds());
  EXPECT_EQ(0u, HY::countDescriptionPatterns(nullptr).count);
}

// A description that carries too many patterns, or too many bytes of them,
// is refused before any is compiled, with a log line that names it; one at
// the bounds is read.
TEST(PatternGuard, RefusesADescriptionAboveTheBoundsAndSaysWhich) {
  const std::string dir = testhome::makeTempDir("patterns");
  const std::string logPath = dir + "/test.log";
  setLoggingEnabled(true);
  initializeVexoLogging(logPath.c_str());
  const std::string exe = dir + "/renderer";
  ASSERT_TRUE(testhome::writeFile(exe, "#!/bin/sh\n"));

  // Where the matchers stand: all in one state, one in each state of
  // their own, the first in the monitor and the others in one state, or
  // in validators of launch parameters (which meet no console line).
  enum Place { kOneState, kStateEach, kMonitorAndState, kValidators };
  struct Case {
    std::string name;
    int matchers;
    std::string pattern;
    Place place;
    bool read;
  };
  const std::string eightKiB(HY::kMostDescriptionPatternBytes / 4, 'x');
  // 256 bytes whose program is a few instructions.
  const std::string bracket = "[" + std::string(HY::kMostDescriptionPatternBytes / 32 - 2, 'y') + "]";
  // Programs of 600 and 550 instructions.
  const std::string costly = "([ab]?){0,119}c";
  const std::string half = "([ab]?){0,109}c";
  const Case cases[] = {
      {"copies", 20000, ".{2047}", kOneState, false},
      {"many", int(HY::kMostDescriptionPatterns) + 1, "a", kStateEach, false},
      {"large", 5, eightKiB, kOneState, false},
      {"atthebounds", int(HY::kMostDescriptionPatterns), bracket, kOneState, true},
      {"costly", 2, costly, kOneState, false},
      {"atthebudget", 2, half, kOneState, true},
      {"monitor", 2, costly, kMonitorAndState, false},
      {"monitorbudget", 2, half, kMonitorAndState, true},
      // A line meets one state: states of their own cost each alone.
      {"states", int(HY::kMostDescriptionPatterns), costly, kStateEach, true},
      {"validators", int(HY::kMostDescriptionPatterns), costly, kValidators, true},
      // Patterns that do not compile never run, and cost nothing.
      {"refused", int(HY::kMostDescriptionPatterns), "(((.?)?)?){0,1000}c", kOneState, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string xml = "<renderer name='" + c.name + "'><executable>" + exe + "</executable>";
    int i = 0;
    if (c.place == kMonitorAndState) {
      xml += "<monitor><transition to='s'><stringmatch>" + c.pattern + "</stringmatch></transition></monitor>";
      ++i;
    }
    if (c.place == kValidators) {
      for (; i < c.matchers; ++i)
        xml += "<param name='p" + std::to_string(i) + "'><validation type='pattern'>" + c.pattern +
               "</validation></param>";
    } else if (c.place == kStateEach) {
      for (; i < c.matchers; ++i)
        xml += "<state name='s" + std::to_string(i) + "'><error><stringmatch>" + c.pattern +
               "</stringmatch></error></state>";
    } else {
      xml += "<state name='s'><error>";
      for (; i < c.matchers; ++i) xml += "<stringmatch>" + c.pattern + "</stringmatch>";
      xml += "</error></state>";
    }
    xml += "</renderer>";
    const std::string path = dir + "/" + c.name + ".xml";
    ASSERT_TRUE(testhome::writeFile(path, xml));
    RenderControlInfo* info = nullptr;
    ASSERT_TRUE(loadRenderControlFile(path.c_str(), true, &info));
    EXPECT_EQ(c.read, info != nullptr);
    if (info) {
      EXPECT_EQ(c.name == "refused", !info->getRefusedPatterns().empty());
    }
    delete info;
    const std::string refused = "Renderer description \"" + c.name + "\" (" + path + ") is refused: ";
    std::string line = refused + "it carries more than " + std::to_string(HY::kMostDescriptionPatterns) +
                       " patterns or more than " + std::to_string(HY::kMostDescriptionPatternBytes) +
                       " bytes of them.";
    if (c.name == "costly")
      line = refused + "the patterns one console line meets (those of state \"s\") cost it 1200 instructions, "
                       "more than the 1100 a line may take.";
    if (c.name == "monitor")
      line = refused + "the patterns one console line meets (those of the <monitor> and of state \"s\") cost it "
                       "1200 instructions, more than the 1100 a line may take.";
    EXPECT_EQ(!c.read, testhome::readFile(logPath).find(line) != std::string::npos) << testhome::readFile(logPath);
  }
  cleanupVexoLogging();
}

}  // namespace

namespace {

// Console lines a renderer writes: progress, errors naming files in any
// script, file names, and lines of 1024 bytes of either kind.
std::vector<std::string> sampleLines() {
  std::vector<std::string> lines = {
      "Rendering frame 12",
      "0:00:01 Info: Rendering frame 7 of 10",
      "Error: /Users/zo\xc3\xab/shot.c4d could not be opened",
      "Error: \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xd0\x9a\xd0\xb8 frame 3",
      "Error: ",
      "Error:x",
      "an error in \xc3\xa9t\xc3\xa9",
      "ERROR error",
      "Ki\xc3\xab frame 3 frame 44",
      "\xd1\x88\xd0\xbe\xd1\x82 frame 9",
      "a b c",
      "",
      "/out/\xc3\xa9t\xc3\xa9/frame0001.png",
      "tab\there and \x01 a control",
  };
  Lcg random{13};
  // Long lines: "Error: " and 300 characters, and 1024-byte lines.
  static const char* const pieces[] = {"a", "Z", "0", " ", "/", ".", ":", "_", "-", "\xc3\xa9", "\xe6\x97\xa5",
                                       "\xd0\x9a", "\t"};
  for (int k = 0; k < 12; ++k) {
    std::string line = k % 3 == 0 ? "Error: " : "";
    const size_t size = k % 2 == 0 ? 1024 : 300;
    const std::string tail = k % 3 == 1 ? "Rendering frame " + std::to_string(k) : k % 3 == 2 ? " error" : "";
    while (line.size() + tail.size() + 3 < size) line += pieces[random.next(k % 4 == 3 ? 9 : 13)];
    lines.push_back(line + tail);
  }
  lines.push_back(std::string(1004, 'x') + "Rendering frame 77");
  lines.push_back("Error: " + std::string(254, 'e'));
  lines.push_back("Error: " + std::string(256, 'e'));
  lines.push_back(std::string(100, 'n') + "$");
  lines.push_back("x " + std::string(100, 'n'));
  lines.push_back("x " + std::string(101, 'n'));
  lines.push_back("Error: /Users/zo\xc3\xab/a:b");
  lines.push_back("Saving /out/\xc3\xa9t\xc3\xa9 0001.png");
  lines.push_back("frame 3 written to /out/\xe6\x97\xa5/0001.png at 12:00");
  lines.push_back("Error: " + std::string(499, 'e'));
  lines.push_back("Error: " + std::string(501, 'e'));
  lines.push_back("ERROR: " + std::string(300, 'e'));
  return lines;
}

}  // namespace

// Patterns of descriptions in use: each is admitted, and finds on console
// lines what the C library's regexec finds in the UTF-8 locale the host
// runs in (whether a line matches, and where the first group stands).
TEST(PatternGuard, OrdinaryPatternsAreAdmittedAndMatchAsTheCLibrary) {
  Utf8Locale locale;
  ASSERT_TRUE(locale.set());
  const char* const patterns[] = {
      ".{0,80}Rendering frame ([0-9]+)",
      "^Error: ([[:print:]]{1,50})",
      "^Error: ([[:print:]]{1,255})",
      "^Error: (.{1,255})",
      "\\w{1,64}",
      "[^ ]{1,100}$",
      "[[:alpha:]]{0,40} frame ([0-9]+)",
      ".{0,40}Rendering frame ([0-9]+)",
      "(.{0,40})error",
      "^Error: ([^:]{1,255})",
      "written to ([^ ]{1,255})",
      "^Saving ([^ ]{1,255})",
      "^Error: (.{1,500})",
      "^ERROR: ([[:print:]]{1,255})",
      "^Error: ([^:]{1,99}): ([^ ]{1,99})",
      // With a group round the counted part, to compare where it stands.
      "(\\w{1,64})",
      "([^ ]{1,100})$",
      "([[:alpha:]]{0,40}) frame",
  };
  const std::vector<std::string> lines = sampleLines();
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    HY::BoundedPattern p;
    ASSERT_TRUE(p.compile(pattern)) << p.reason();
    EXPECT_EQ(kKept, p.refusal());
    EXPECT_EQ("", p.reason());
    EXPECT_LE(p.lineCost(), HY::kMostPatternProgram);
    regex_t r;
    ASSERT_EQ(0, regcomp(&r, pattern, REG_EXTENDED));
    for (const std::string& line : lines) expectSameAsTheCLibrary(r, p, line);
    regfree(&r);
  }
  // What the frame and error patterns take.
  HY::BoundedPattern frame, error;
  ASSERT_TRUE(frame.compile(".{0,80}Rendering frame ([0-9]+)"));
  ASSERT_TRUE(error.compile("^Error: (.{1,255})"));
  long start = -1, end = -1;
  const std::string progress = "0:00:01 Info: Rendering frame 7 of 10";
  ASSERT_TRUE(frame.search(progress.c_str(), &start, &end));
  EXPECT_EQ("7", progress.substr(size_t(start), size_t(end - start)));
  const std::string failed = "Error: \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xd0\x9a\xd0\xb8 frame 3";
  ASSERT_TRUE(error.search(failed.c_str(), &start, &end));
  EXPECT_EQ(failed.substr(7), failed.substr(size_t(start), size_t(end - start)));
}

// Patterns a renderer is likely to be given cost a line little though
// their programs are large: anchored errors after a prefix whose spaces
// vary (" +" has no longest match), errors of time-stamped lines after a
// literal, a frame's error after its number. Each costs well below its
// program and its bound, and finds on lines what the C library's regexec
// finds.
TEST(PatternGuard, LikelyPatternsCostWhatTheirSearchesKeepAliveAndMatchAsTheCLibrary) {
  Utf8Locale locale;
  ASSERT_TRUE(locale.set());
  struct Case {
    const char* pattern;
    long most;  // what it may cost a line at most
    std::vector<std::string> lines;
  };
  const std::string tail(300, 'x');
  const Case cases[] = {
      {"^[A-Z]{2,4} +[0-9]+\\.[0-9]+ +fatal +[0-9]+: (.{1,255})", 30,
       {"AB 1.2 fatal 3: disk full", "ABCD   12.25  fatal  404: " + tail, "AB" + std::string(1000, ' '),
        "ABCDE 1.2 fatal 3: x", "AB 1.2 fatal 3:", "ab 1.2 fatal 3: x", "AB 1. fatal 3: x",
        "XY 1.2 fatal 3: \xe6\x97\xa5\xe6\x9c\xac"}},
      {"^[A-Z]{2,4} +[0-9]+\\.[0-9]+ +error +[0-9]+: (.{1,255})", 30, {"XY  7.0 error 12: cannot open"}},
      {"ERROR: ([[:print:]]{1,255})", 100,
       {"12:00:01.250 ERROR: out of memory", "12:00:01.250 ERROR: ERROR: twice", "ERROR: ", "ERROR: \t",
        "12:00:01 ERROR: " + tail + tail, "no error here"}},
      {"FATAL: ([[:print:]]{1,255})", 100, {"[12:00:01] FATAL: scene missing"}},
      {"^Fra:[0-9]+ .{0,120}Error: ([^|]{1,200})", 30,
       {"Fra:12 Mem:12.5M | Error: cannot read image |", "Fra:12 Error: Error: x", "Fra: Error: x",
        "Fra:12 " + std::string(121, '.') + "Error: x", "Fra:12 " + std::string(120, '.') + "Error: x",
        "Fra:1 Error: " + tail}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    HY::BoundedPattern p;
    ASSERT_TRUE(p.compile(c.pattern)) << p.reason();
    EXPECT_LE(p.lineCost(), c.most);
    EXPECT_LT(p.lineCost() * 5, p.programSize());
    regex_t r;
    ASSERT_EQ(0, regcomp(&r, c.pattern, REG_EXTENDED));
    for (const std::string& line : c.lines) expectSameAsTheCLibrary(r, p, line);
    for (const std::string& line : sampleLines()) expectSameAsTheCLibrary(r, p, line);
    regfree(&r);
  }
}

namespace {

// Writes a description with the matchers given (XML elements inside the
// state "render") beside an executable that exists, and reads it.
struct ReadDescription {
  ReadDescription(const std::string& folder, const std::string& name, const std::string& matchers,
                  const std::string& extra = "") {
    const std::string exe = folder + "/renderer";
    testhome::writeFile(exe, "#!/bin/sh\n");
    path = folder + "/" + name + ".xml";
    testhome::writeFile(path, "<renderer name='" + name + "'><executable>" + exe +
                                  "</executable><state name='render'>" + matchers + "</state>" + extra +
                                  "</renderer>");
    RenderControlInfo* read = nullptr;
    loaded = loadRenderControlFile(path.c_str(), true, &read, {}, &refusal);
    info.reset(read);
  }
  std::string path;
  bool loaded = false;
  std::unique_ptr<RenderControlInfo> info;
  RenderDescriptionRefusal refusal;
};

}  // namespace

// A description with the frame and the error pattern that refused it
// together is read, with nothing refused; so is one with a frame, an
// error of up to 255 characters and a file-name pattern.
TEST(PatternGuard, DescriptionsOfOrdinaryPatternsAreRead) {
  const std::string dir = testhome::makeTempDir("ordinary");
  ReadDescription two(dir, "two",
                      "<framerender><extraction>.{0,40}Rendering frame ([0-9]+)</extraction></framerender>"
                      "<error><extraction>(.{0,40})error</extraction></error>");
  ASSERT_TRUE(two.loaded);
  ASSERT_TRUE(two.info);
  EXPECT_FALSE(two.refusal.refused());
  EXPECT_TRUE(two.info->getRefusedPatterns().empty());
  ReadDescription three(dir, "three",
                        "<framerender><extraction>.{0,80}Rendering frame ([0-9]+)</extraction></framerender>"
                        "<error><extraction>^Error: (.{1,255})</extraction></error>"
                        "<completion><stringmatch>[^ ]{1,100}$</stringmatch></completion>");
  ASSERT_TRUE(three.info);
  EXPECT_TRUE(three.info->getRefusedPatterns().empty());
}

// Descriptions made of the likely patterns are read whole, with nothing
// refused, though their programs come to more than a line may cost: what
// a line costs is what their searches keep alive. One whose patterns may
// keep their whole programs alive at every byte is still refused.
TEST(PatternGuard, LikelyDescriptionsAreReadThoughTheirProgramsAreLarge) {
  const std::string dir = testhome::makeTempDir("likely");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> matchers;  // handler, extraction
    bool read;
  };
  const Case cases[] = {
      {"prefixed",
       {{"framerender", "^Fra:([0-9]+) "},
        {"error", "^[A-Z]{2,4} +[0-9]+\\.[0-9]+ +fatal +[0-9]+: (.{1,255})"},
        {"error", "^[A-Z]{2,4} +[0-9]+\\.[0-9]+ +error +[0-9]+: (.{1,255})"},
        {"error", "^Loading failed: (.{1,255})"},
        {"completion", "^(Render complete)"}},
       true},
      {"stamped",
       {{"framerender", ".{0,80}Rendering frame ([0-9]+)"},
        {"error", "ERROR: ([[:print:]]{1,255})"},
        {"error", "FATAL: ([[:print:]]{1,255})"},
        {"completion", "(Render complete)"}},
       true},
      {"frames",
       {{"framerender", "^Fra:([0-9]+) "},
        {"error", "^Fra:[0-9]+ .{0,120}Error: ([^|]{1,200})"},
        {"error", "^Fra:[0-9]+ .{0,120}Warning: ([^|]{1,200})"},
        {"completion", "^(Finished)"}},
       true},
      {"costly", {{"error", ".{0,297}c"}, {"error", ".{0,297}d"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each kind of handler once, with its extractions in order.
    std::string matchers;
    long programs = 0;
    for (const char* kind : {"framerender", "error", "completion"}) {
      std::string extractions;
      for (const auto& m : c.matchers)
        if (m.first == kind) extractions += "<extraction>" + m.second + "</extraction>";
      if (!extractions.empty()) matchers += std::string("<") + kind + ">" + extractions + "</" + kind + ">";
    }
    for (const auto& m : c.matchers) {
      HY::BoundedPattern p;
      ASSERT_TRUE(p.compile(m.second.c_str())) << m.second << ": " << p.reason();
      programs += p.programSize();
    }
    EXPECT_GT(programs, HY::kMostDescriptionProgram);
    ReadDescription d(dir, c.name, matchers);
    ASSERT_TRUE(d.loaded);
    EXPECT_EQ(c.read, d.info != nullptr) << d.refusal.text;
    EXPECT_EQ(!c.read, d.refusal.refused());
    if (d.info) {
      EXPECT_TRUE(d.info->getRefusedPatterns().empty());
    }
  }
}

// A validator meets one value the user typed, once, never a console line:
// it is charged over the longest value a parameter carries. A folder
// checked whole is read; a repeated group anchored at the start, refused
// on console lines, is read as a validator; one that reads the whole
// value is refused, saying so.
TEST(PatternGuard, AValidatorIsChargedForOneValue) {
  using Text = HY::BoundedPattern::PatternText;
  HY::BoundedPattern folder;
  ASSERT_TRUE(folder.compile("^/[^\"]{0,1000}$", Text::kTypedValue)) << folder.reason();
  EXPECT_LE(folder.lineCost(), 10);
  EXPECT_TRUE(folder.search("/Users/zo\xc3\xab/shots"));
  EXPECT_FALSE(folder.search("Users/zo\xc3\xab"));
  EXPECT_FALSE(folder.search(("/" + std::string(1001, 'a')).c_str()));
  const char* anchored = "^(([a-z]?)?){0,300}x";
  HY::BoundedPattern p;
  EXPECT_FALSE(p.compile(anchored, Text::kConsoleLine));
  EXPECT_EQ(HY::BoundedPattern::kTooCostly, p.refusal());
  ASSERT_TRUE(p.compile(anchored, Text::kTypedValue)) << p.reason();
  EXPECT_EQ((p.programSize() * 302 + long(HY::kValueBytes) - 1) / long(HY::kValueBytes), p.lineCost());
  EXPECT_FALSE(p.compile(anchored + 1, Text::kTypedValue));
  EXPECT_EQ("its program of 2405 instructions is larger than the 600 a pattern may have, so checking one value "
            "could take too long",
            p.reason());
  // Read so from a description: the validator is kept, the same pattern
  // as a matcher is refused.
  const std::string dir = testhome::makeTempDir("validator");
  ReadDescription d(dir, "validator", std::string("<error><stringmatch>") + anchored + "</stringmatch></error>",
                    std::string("<param name='take'><validation type='pattern'>") + anchored +
                        "</validation></param><param name='folder' type='path'><validation type='pattern'>"
                        "^/[^\"]{0,1000}$</validation></param>");
  ASSERT_TRUE(d.info);
  ASSERT_EQ(1u, d.info->getRefusedPatterns().size());
  EXPECT_NE(std::string::npos, d.info->getRefusedPatterns()[0].find("(<stringmatch> of <error> in state"));
}

// A tab written "\t" is refused with advice that works where the pattern
// is read: the tab itself, its character reference or a class.
TEST(PatternGuard, TheRefusalOfAnEscapedTabAdvisesWhatWorks) {
  HY::BoundedPattern p;
  EXPECT_FALSE(p.compile("^Frame\\t([0-9]+)"));
  EXPECT_EQ(HY::BoundedPattern::kNotRead, p.refusal());
  EXPECT_EQ("the C library reads \"\\t\" as \"t\" alone, not as a tab; write the tab itself (in a description also "
            "as \"&#9;\"), or \"[[:blank:]]\" for a space or a tab, instead",
            p.reason());
  EXPECT_FALSE(p.compile("a\\nb"));
  EXPECT_EQ("the C library reads \"\\n\" as \"n\" alone, not as a line end; write it as \"&#10;\" in a "
            "description, or \"[[:space:]]\" for any white space, instead",
            p.reason());
  // Each way advised, read from a description file, matches the line a
  // renderer prints with a tab (see StateMachine in tests/external/renderers).
  const std::string dir = testhome::makeTempDir("tab");
  for (const char* written : {"^Frame\t([0-9]+)", "^Frame&#9;([0-9]+)", "^Frame[[:blank:]]([0-9]+)"}) {
    SCOPED_TRACE(written);
    const std::string path = dir + "/tab.xml";
    ASSERT_TRUE(testhome::writeFile(path, std::string("<renderer name='tab'><state name='s'><framerender>"
                                                      "<extraction>\n    ") +
                                              written + "\n  </extraction></framerender></state></renderer>"));
    TiXmlDocument doc;
    ASSERT_TRUE(loadXmlFileSafely(path.c_str(), &doc));
    const TiXmlElement* extraction =
        doc.FirstChildElement("renderer")->FirstChildElement("state")->FirstChildElement("framerender")->FirstChildElement(
            "extraction");
    ASSERT_TRUE(extraction && extraction->GetText());
    ASSERT_TRUE(p.compile(extraction->GetText())) << p.reason();
    long start = -1, end = -1;
    ASSERT_TRUE(p.search("Frame\t12", &start, &end));
    EXPECT_EQ(6, start);
    EXPECT_EQ(8, end);
  }
}

// A pattern that no bounded matcher can read is refused, and says which,
// where and why: in the description's list and in the log. A description
// its patterns refuse whole says so with its name and the reason.
TEST(PatternGuard, RefusedPatternsAreNamedWithWhereAndWhy) {
  const std::string dir = testhome::makeTempDir("refusing");
  const std::string logPath = dir + "/test.log";
  setLoggingEnabled(true);
  initializeVexoLogging(logPath.c_str());
  ReadDescription d(dir, "refusing",
                    "<framerender><extraction>^Rendering frame ([0-9]+)</extraction></framerender>"
                    "<error><extraction>^Error: (.*) \\1</extraction></error>"
                    "<completion><stringmatch>\\d+ frames</stringmatch></completion>",
                    "<monitor><transition to='render'><stringmatch>.{0,1000}x</stringmatch></transition></monitor>"
                    "<param name='take'><validation type='pattern'>[[:word:]]+</validation></param>");
  ASSERT_TRUE(d.info);
  EXPECT_FALSE(d.refusal.refused());
  const std::vector<std::string> expected = {
      "the pattern \"^Error: (.*) \\1\" (<extraction> of <error> in state \"render\") is refused: it holds the "
      "back-reference \"\\1\", which no matcher bounded in time can follow.",
      "the pattern \"\\d+ frames\" (<stringmatch> of <completion> in state \"render\") is refused: the C library "
      "reads \"\\d\" as \"d\" alone, not as an escape; write the character or a bracket expression instead.",
      "the pattern \".{0,1000}x\" (<stringmatch> of <transition> in the <monitor>) is refused: its program of 2005 "
      "instructions is larger than the 600 a pattern may have, so one console line could take too long.",
      "the pattern \"[[:word:]]+\" (the pattern validation of parameter \"take\") is refused: it names the unknown "
      "character class \"[:word:]\".",
  };
  EXPECT_EQ(expected, d.info->getRefusedPatterns());
  const std::string log = testhome::readFile(logPath);
  for (const std::string& e : expected)
    EXPECT_NE(log.find("Renderer description \"refusing\" (" + d.path + "): " + e + " It matches nothing."),
              std::string::npos)
        << e << "\n" << log;

  // Refused whole: two patterns of 600 instructions.
  ReadDescription costly(dir, "costly",
                         "<error><stringmatch>([ab]?){0,119}c</stringmatch>"
                         "<stringmatch>([ab]?){0,119}d</stringmatch></error>");
  EXPECT_TRUE(costly.loaded);
  EXPECT_FALSE(costly.info);
  ASSERT_TRUE(costly.refusal.refused());
  EXPECT_EQ("costly", costly.refusal.rendererName);
  EXPECT_EQ("Renderer description \"costly\" (" + costly.path +
                ") is refused: the patterns one console line meets (those of state \"render\") cost it 1200 "
                "instructions, more than the 1100 a line may take.",
            costly.refusal.text);
  EXPECT_NE(testhome::readFile(logPath).find(costly.refusal.text), std::string::npos);
  cleanupVexoLogging();
}
