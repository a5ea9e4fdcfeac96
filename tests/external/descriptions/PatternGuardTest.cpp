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

struct PatternCase {
  std::string pattern;
  bool kept;
};

TEST(PatternGuard, RefusesWhatRE2WouldReadOtherwiseAndKeepsOrdinaryPatterns) {
  const PatternCase cases[] = {
      // Ordinary patterns, including repeated groups of non-empty parts.
      {"^Rendering frame ([0-9]+)", true},
      {"^ERROR: ([[:print:]]*)", true},
      {".{0,80}Rendering frame ([0-9]+)", true},
      {"Main|Render", true},
      {"(a+)+", true},
      {"(a?)+", true},
      {"([0-9]+ )*", true},
      {"([0-9]{1,3}\\.){3}[0-9]{1,3}", true},
      {"a{1000}", true},
      {".*a.{1000}$", true},
      {"[]+*?]+", true},  // repetition characters inside a bracket are members
      {"[[:alpha:]+]*x", true},
      {"\\++", true},  // an escaped "+" repeated once
      {"(^a)*", true},
      {"\\w+\\s\\W\\S\\b\\B", true},
      {"\\<word\\>", true},
      {"\\`begin|end\\'", true},
      {"a)", true},
      {"[a\\]", true},
      {"\\%\\_\\-\\}\\,", true},
      {"zo\xc3\xab|[\xc3\xa4\xc3\xb6]+", true},
      {repeat("a", 1024), true},
      // Too long.
      {repeat("a", 1025), false},
      // Collating elements and equivalence classes, unknown classes.
      {"[[=a=]b]", false},
      {"[[.a.]-c]", false},
      {"[[.hyphen.]]", false},
      {"[[:word:]]", false},
      {"[[:ascii:]]", false},
      {"[[:alpha:]-z]", false},
      // Intervals without a lower count, a "{" that starts none.
      {"a{,2}", false},
      {"x{", false},
      {"a{x}", false},
      {"{1}", false},
      // Escapes the C library reads as the letter or digit itself.
      {"\\d+", false},
      {"\\D", false},
      {"a\\nb", false},
      {"a\\tb", false},
      {"\\x41", false},
      {"\\0", false},
      {"\\12", false},
      {"\\Aa\\z", false},
      {"\\pL", false},
      {"\\Qa\\E", false},
      // Back-references.
      {"(.*)(.*)\\2\\1", false},
      {"(a*)(a*)(a*)(a*)\\4\\3\\2\\1b", false},
      {"(a)\\9", false},
      // A repetition after a repetition, an anchor or nothing.
      {"a**", false},
      {"a+?", false},
      {"a*?", false},
      {"a{2}{3}", false},
      {"(b)+*", false},
      {"^*a", false},
      {"*a", false},
      {"(*a)", false},
      {"a|+b", false},
      // Repetition counts RE2 does not take (up to 1000, nested ones multiplied).
      {"a{1001}", false},
      {"(a{100}){100}", false},
      {"()((a{0}){32767}){32767}", false},
      {"()(((a{0}){32767}){32767}){32767}", false},
      // Does not parse.
      {"(unclosed", false},
      {"[a", false},
      {"a{2,1}", false},
      {"[z-a]", false},
      {"a\\", false},
      {"[^]", false},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.pattern.size() > 60 ? c.pattern.substr(0, 60) + "..." : c.pattern);
    HY::BoundedPattern p;
    EXPECT_EQ(c.kept, p.compile(c.pattern.c_str()));
    EXPECT_EQ(c.kept, p.compiled());
    EXPECT_EQ(c.kept, p.programSize() > 0);
    if (!c.kept) {
      EXPECT_FALSE(p.search(c.pattern.c_str()));
      EXPECT_FALSE(p.search(""));
    }
  }
  HY::BoundedPattern p;
  EXPECT_FALSE(p.compile(nullptr));
  EXPECT_FALSE(p.search("a"));
  ASSERT_TRUE(p.compile("a"));
  EXPECT_FALSE(p.search(nullptr));
  // A refused pattern leaves nothing of the one compiled before.
  EXPECT_FALSE(p.compile("\\d"));
  EXPECT_FALSE(p.search("a"));
  std::string out = "kept";
  EXPECT_FALSE(HY::translatePattern("a{,2}", &out));
  EXPECT_EQ("kept", out);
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
      // What RE2 reads otherwise unless written in its words.
      "[a\\]]", "[\\d]+", "(\\`a|b\\')", "a.b", "^(.*)$", "[^a]+", "(\\s+)", "[[:space:]]", "[[:cntrl:]]+",
      "[[:print:]]+", "[[:graph:]]+", "[[:punct:]]", "[[:blank:]]+", "(\\%|\\,)", "[--/]+", "(a{0,2})(a*)",
      "(a?)+b", "(a|ab)(bc|c)", "[+*?]+|\\+|\\?"};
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
  const char* pattern = ".{0,80}Rendering frame ([0-9]+)";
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

  // A pattern that keeps a thousand threads alive finds its match too.
  ASSERT_TRUE(p.compile(".*a.{1000}$"));
  EXPECT_TRUE(p.search(std::string(1024, 'a').c_str()));
  EXPECT_TRUE(p.search(("xa" + std::string(1000, '.')).c_str()));
  EXPECT_FALSE(p.search(("xa" + std::string(999, '.')).c_str()));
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
  const char* const patterns[] = {"^Error: ([[:print:]]*)", "^Error: ([[:graph:]]*)", "^E: (.)", "^E: (..)x",
                                  "([^ ]*)$", "([[:alpha:]]+)", "([[:alnum:]]+)", "(\\w+)", "([[:cntrl:]]+)",
                                  "([\xc3\xa4\xc3\xb6]+)", "(\xc3\xa4+)", "z(o.)/", "([[:space:]]+)",
                                  "([^[:print:]]+)"};
  // Letters beyond ASCII (accents, other scripts), a symbol, a C1 control.
  const char* const texts[] = {"Error: /Users/zo\xc3\xab/shot.c4d",
                               "Error: \xe6\x97\xa5\xe6\x9c\xac/\xd0\x9a\xd0\xb8 x",
                               "E: \xc3\xa4\xc3\xa4\xc3\xb6x",
                               "E: \xc3\xb6x",
                               "Error: \xc2\xa9 2026",
                               "E: a\xc2\x85\xc2\x85z",
                               "x /Users/zo\xc3\xab/y"};
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    regex_t r;
    ASSERT_EQ(0, regcomp(&r, pattern, REG_EXTENDED));
    HY::BoundedPattern p;
    ASSERT_TRUE(p.compile(pattern));
    for (const char* text : texts) {
      // "©" is printable and a graphic character, but no letter.
      if (strstr(text, "\xc2\xa9") && (strstr(pattern, "alpha") || strstr(pattern, "alnum") || strstr(pattern, "\\w")))
        continue;
      expectSameAsTheCLibrary(r, p, text);
    }
    regfree(&r);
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
  ASSERT_TRUE(p.compile(".{1000}x"));
  EXPECT_TRUE(p.search((std::string(1000, 'a') + "x").c_str()));
  EXPECT_FALSE(p.search((std::string(999, 'a') + "x").c_str()));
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

  struct Case {
    std::string name;
    int matchers;
    std::string pattern;
    bool read;
  };
  const std::string eightKiB(HY::kMostDescriptionPatternBytes / 4, 'x');
  const Case cases[] = {
      {"copies", 20000, ".{2047}", false},
      {"many", int(HY::kMostDescriptionPatterns) + 1, "a", false},
      {"large", 5, eightKiB, false},
      {"atthebounds", int(HY::kMostDescriptionPatterns), std::string(HY::kMostDescriptionPatternBytes / 32, 'y'),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string xml = "<renderer name='" + c.name + "'><executable>" + exe + "</executable><state name='s'><error>";
    for (int i = 0; i < c.matchers; ++i) xml += "<stringmatch>" + c.pattern + "</stringmatch>";
    xml += "</error></state></renderer>";
    const std::string path = dir + "/" + c.name + ".xml";
    ASSERT_TRUE(testhome::writeFile(path, xml));
    RenderControlInfo* info = nullptr;
    ASSERT_TRUE(loadRenderControlFile(path.c_str(), true, &info));
    EXPECT_EQ(c.read, info != nullptr);
    delete info;
    const std::string line = "Renderer description \"" + c.name + "\" (" + path + ") is refused: it carries more than " +
                             std::to_string(HY::kMostDescriptionPatterns) + " patterns or more than " +
                             std::to_string(HY::kMostDescriptionPatternBytes) + " bytes of them.";
    EXPECT_EQ(!c.read, testhome::readFile(logPath).find(line) != std::string::npos) << testhome::readFile(logPath);
  }
  cleanupVexoLogging();
}

}  // namespace
