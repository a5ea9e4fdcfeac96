// The bounded compile and match of description patterns: which patterns
// are refused, that matching finds what the C library found, that what a
// match may cost is bounded whatever the pattern and the text, and that
// every pattern of the shipped descriptions still compiles.
#include <regex.h>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string.h>

#include <string>
#include <vector>

#include "PatternGuard.h"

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

TEST(PatternGuard, RefusesCostlyPatternsAndKeepsOrdinaryOnes) {
  std::string nested = "a+";
  for (int i = 0; i < 14; ++i) nested = "(" + nested + ")+";
  const PatternCase cases[] = {
      // Ordinary patterns, including repeated groups of non-empty parts.
      {"^Rendering frame ([0-9]+)", true},
      {"^ERROR: ([[:print:]]*)", true},
      {"Main|Render", true},
      {"(a+)+", true},
      {"((a+)+)+", true},
      {"([0-9]+ )*", true},
      {"(([0-9]+,)*[0-9]+)?", true},
      {"([0-9]{1,3}\\.){3}[0-9]{1,3}", true},
      {"a{2000}", true},
      {"a{1,100}", true},
      {".*.*.*", true},
      {"[]+*?]+", true},   // repetition characters inside a bracket are members
      {"[[:alpha:]+]*x", true},
      {"\\++", true},      // an escaped "+" repeated once
      {"(^a)*", true},
      {repeat("a", 1024), true},
      // Too long.
      {repeat("a", 1025), false},
      // A repetition directly after a repetition.
      {"a++", false},
      {"a*+", false},
      {"a+?", false},
      {"a?*", false},
      {"a{2}{3}", false},
      {"a{2}*", false},
      {"(b)+*", false},
      {"a" + repeat("+", 22), false},
      // A loop over a part that may match the empty text.
      {"(a?)+", false},
      {"(b*)*", false},
      {"(x|)+", false},
      {"(a|b?){2,}", false},
      {"(^)*", false},
      // Too large once written out.
      {nested, false},
      {"((a{100}){100}){100}", false},
      {"a{4000}", false},
      {"a{1,1000}", false},
      {"(a?){1,255}", false},
      {"((a?){1,10}){1,20}", false},
      // Back-references.
      {"(.*)(.*)\\2\\1", false},
      {"(a*)(a*)(a*)(a*)\\4\\3\\2\\1b", false},
      {"(.*).*\\1x", false},
      {"(a)\\9", false},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.pattern.size() > 60 ? c.pattern.substr(0, 60) + "..." : c.pattern);
    EXPECT_EQ(c.kept, HY::patternWithinBounds(c.pattern.c_str()));
    HY::BoundedPattern p;
    EXPECT_EQ(c.kept, p.compile(c.pattern.c_str()));
    EXPECT_EQ(c.kept, p.compiled());
    EXPECT_LE(p.programSteps(), HY::kMostProgramSteps);
  }
  EXPECT_FALSE(HY::patternWithinBounds(nullptr));
  HY::BoundedPattern p;
  EXPECT_FALSE(p.compile(nullptr));
  EXPECT_FALSE(p.search("a"));
  // A pattern within the bounds above that does not parse is refused too,
  // as the library refused it.
  for (const char* bad : {"(unclosed", "x{", "[a", "a{2,1}", "[z-a]", "[[:nothing:]]", "*a", "a|+b", "a\\",
                          "a{99999}"}) {
    EXPECT_FALSE(p.compile(bad)) << bad;
    regex_t r;
    EXPECT_NE(0, regcomp(&r, bad, REG_EXTENDED)) << bad;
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

// Matching finds what the C library found: whether a text matches, and
// where the first group stands in the match, over patterns of every kind
// of piece and texts made of the letters they use.
TEST(PatternGuard, MatchesAsTheCLibraryDid) {
  const char* const patterns[] = {
      "^Rendering frame ([0-9]+)", "^Error: ([[:print:]]*)", "a|b", "(ab|a)(c|bcd)", "(a*)b", "x(a|ab)(c|bcd)?",
      "[^a-c]+", "(a+)+b", "([0-9]{1,3}\\.){3}[0-9]{1,3}", "^$", "a$", "\\ba", "(^a)*b", "[]x]+", "[a-]+",
      "[[:digit:][:upper:]]", "(.*)x(.*)", "a{2,3}", "a{,2}b", "(a|)b", "()", "(a)|(b)", "\\.", "[[.a.]-c]",
      "\\w+\\s", "\\<b", "d\\>", "(a(b)c)?d", "ab*c", "(x)?y", "a)", "[[=a=]b]", "\\Bb", "\\W\\S",
      "(a|b)*c(a|b)", "(.?)x", "(.*)(.*)x"};
  const char alphabet[] = "abcdxy0129. :E";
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
      regmatch_t groups[2];
      const bool expected = regexec(&r, text.c_str(), 2, groups, 0) == 0;
      long start = -2, end = -2;
      ASSERT_EQ(expected, p.search(text.c_str(), &start, &end)) << "'" << text << "'";
      EXPECT_EQ(expected, p.search(text.c_str())) << "'" << text << "'";
      if (expected) {
        EXPECT_EQ(long(groups[1].rm_so), start) << "'" << text << "'";
        EXPECT_EQ(long(groups[1].rm_eo), end) << "'" << text << "'";
      } else {
        EXPECT_EQ(-1, start);
        EXPECT_EQ(-1, end);
      }
    }
    regfree(&r);
  }
}

// Console lines of at most 1024 characters, every one different.
std::vector<std::string> consoleLines(const char* letters, size_t count) {
  Lcg random{11};
  std::vector<std::string> lines;
  const size_t n = strlen(letters);
  for (size_t i = 0; i < count; ++i) {
    std::string line;
    const unsigned length = i % 2 ? 1024 : 1 + random.next(1024);
    for (unsigned k = 0; k < length; ++k) line += letters[random.next(unsigned(n))];
    lines.push_back(line);
  }
  return lines;
}

// Patterns that took the C library minutes and gigabytes on console lines:
// each is refused, or every one of 1000 lines is matched within the bound of
// work, no more than a few threads of work per character and program step,
// and nothing is kept from one line to the next (the search is const and
// gives the same answer and the same work on the same line again).
TEST(PatternGuard, WhatAMatchMayCostIsBoundedWhateverThePattern) {
  struct CostCase {
    std::string pattern;
    bool kept;
  };
  const CostCase cases[] = {
      {"(.*)(.*)\\2\\1", false},
      {"(a*)(a*)(a*)(a*)\\4\\3\\2\\1b", false},
      {"(.*).*\\1x", false},
      {".*a.{100}", true},
      {".*a.{100}c", true},
      {"[ab]*a[ab]{20}", true},
      {"(.*)(.*)x", true},
      {"(.*).*x", true},
      {"(a|b)*a(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)z", true},
      {"((a+)+)+b", true},
      {"a{2000}", true},
      {".*" + repeat("a.*", 20) + "z", true},
      {"^Rendering frame ([0-9]+)", true},
  };
  const std::vector<std::string> lines = consoleLines("ab", 1000);
  for (const CostCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    HY::BoundedPattern p;
    ASSERT_EQ(c.kept, p.compile(c.pattern.c_str()));
    if (!c.kept) continue;
    const unsigned long long program = p.programSteps();
    for (const std::string& line : lines) {
      unsigned long long work = 0, again = 0;
      long start = -1, end = -1, start2 = -1, end2 = -1;
      const bool found = p.search(line.c_str(), &start, &end, &work);
      EXPECT_LE(work, 3 * (line.size() + 1) * program);
      // Within the bound: the answer is the pattern's, not a give-up.
      ASSERT_LE(work, HY::kMostSearchWork) << line.size();
      if (&line - &lines[0] < 50) {
        EXPECT_EQ(found, p.search(line.c_str(), &start2, &end2, &again));
        EXPECT_EQ(work, again);
        EXPECT_EQ(start, start2);
        EXPECT_EQ(end, end2);
      }
    }
  }
  // The patterns that keep a hundred threads alive find what they look for.
  HY::BoundedPattern hundred;
  ASSERT_TRUE(hundred.compile(".*a.{100}"));
  EXPECT_TRUE(hundred.search((std::string(900, 'b') + "a" + std::string(100, 'b')).c_str()));
  EXPECT_FALSE(hundred.search((std::string(900, 'b') + "a" + std::string(99, 'b')).c_str()));
}

// A pattern that keeps a thousand threads alive over a long line gives up
// at the bound and answers no match; on a short text it still matches.
TEST(PatternGuard, ASearchAboveTheBoundOfWorkGivesUp) {
  HY::BoundedPattern p;
  ASSERT_TRUE(p.compile((".*a" + repeat(".", 1000) + "$").c_str()));
  unsigned long long work = 0;
  EXPECT_FALSE(p.search(std::string(1024, 'a').c_str(), nullptr, nullptr, &work));
  EXPECT_GT(work, HY::kMostSearchWork);
  EXPECT_LE(work, HY::kMostSearchWork + 3 * p.programSteps());
  EXPECT_TRUE(p.search(("xa" + repeat(".", 1000)).c_str(), nullptr, nullptr, &work));
  EXPECT_LE(work, HY::kMostSearchWork);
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
  std::vector<std::string> patterns;
  for (const char* file : {"cinema4d.xml", "lightwave.xml"}) {
    TiXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile((std::string(AMBREL_RESOURCES_DIR) + "/" + file).c_str())) << file;
    collectPatterns(doc.FirstChildElement(), &patterns);
  }
  EXPECT_GE(patterns.size(), 8u);
  for (const std::string& p : patterns) {
    HY::BoundedPattern compiled;
    ASSERT_TRUE(compiled.compile(p.c_str())) << p;
  }
}

}  // namespace
