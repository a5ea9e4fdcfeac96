// The bounded compile of description patterns: which patterns are refused
// before the C library sees them, and that every pattern of the shipped
// descriptions still compiles.
#include <regex.h>

#include <gtest/gtest.h>
#include <tinyxml.h>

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
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.pattern.size() > 60 ? c.pattern.substr(0, 60) + "..." : c.pattern);
    EXPECT_EQ(c.kept, HY::patternWithinBounds(c.pattern.c_str()));
    regex_t r;
    const bool compiled = HY::compileBoundedPattern(&r, c.pattern.c_str(), REG_EXTENDED);
    EXPECT_EQ(c.kept, compiled);
    if (compiled) regfree(&r);
  }
  EXPECT_FALSE(HY::patternWithinBounds(nullptr));
  regex_t r;
  EXPECT_FALSE(HY::compileBoundedPattern(&r, nullptr, REG_EXTENDED));
  EXPECT_FALSE(HY::compileBoundedPattern(nullptr, "a", REG_EXTENDED));
  // A pattern within bounds that the library refuses is still refused.
  for (const char* bad : {"(unclosed", "x{", "[a"}) {
    EXPECT_TRUE(HY::patternWithinBounds(bad)) << bad;
    EXPECT_FALSE(HY::compileBoundedPattern(&r, bad, REG_EXTENDED)) << bad;
  }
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
    regex_t r;
    ASSERT_TRUE(HY::compileBoundedPattern(&r, p.c_str(), REG_EXTENDED)) << p;
    regfree(&r);
  }
}

}  // namespace
