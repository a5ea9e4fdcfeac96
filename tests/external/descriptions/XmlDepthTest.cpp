// The bound on the nesting of XML files: the depth pass that runs before
// TinyXML parses a file, checked against what TinyXML itself builds.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "MacXmlFiles.h"
#include "TestHome.h"

namespace {

// The smallest bound the pass lets text through with.
size_t passDepth(const std::string& text) {
  size_t depth = 0;
  while (!MacXmlDepthWithin(text.c_str(), depth)) ++depth;
  return depth;
}

// How deep TinyXML's elements nest once it parsed text (as far as it got).
size_t elementDepth(const TiXmlNode* node) {
  size_t deepest = 0;
  for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) {
    const size_t d = elementDepth(c) + (c->ToElement() ? 1 : 0);
    if (d > deepest) deepest = d;
  }
  return deepest;
}

// Parsed as MacLoadXmlFile parses: followed by zero bytes, so that a UTF-8
// sequence cut by the end never has TinyXML read past it, once with white
// space condensed and once with it kept; the deeper of the two.
size_t parsedDepth(const std::string& text) {
  const std::string padded = text + std::string(16, '\0');
  size_t deepest = 0;
  for (bool condense : {true, false}) {
    TiXmlBase::SetCondenseWhiteSpace(condense);
    TiXmlDocument doc;
    doc.Parse(padded.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    deepest = std::max(deepest, elementDepth(&doc));
  }
  TiXmlBase::SetCondenseWhiteSpace(true);
  return deepest;
}

std::string nested(const std::string& open, const std::string& close, size_t levels) {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += open;
  for (size_t i = 0; i < levels; ++i) text += close;
  return text;
}

struct DepthCase {
  const char* what;
  std::string text;
  size_t depth;    // as TinyXML builds it
  size_t counted = 0;  // as the pass counts it; 0: the same
};

// Every case: the pass counts what TinyXML builds, never less; exactly that
// but where a first declaration names an encoding other than UTF-8 (both
// readings are followed, and the deeper counts). Markup inside comments, CDATA sections,
// attribute values, processing instructions and declarations opens
// nothing; a "<" swallowed by a UTF-8 sequence (after a byte-order mark or
// a declaration naming UTF-8) closes nothing.
TEST(XmlDepthPass, CountsTheNestingTinyXmlBuilds) {
  const std::string bom = "\xef\xbb\xbf";
  const std::vector<DepthCase> cases = {
      {"empty", "", 0},
      {"one element", "<a/>", 1},
      {"two levels", "<a><b>text</b></a>", 2},
      {"siblings", "<a><b/><b></b><b>x</b></a>", 2},
      {"declaration first", "<?xml version=\"1.0\" ?>\n<r><s><t/></s></r>", 3},
      {"comment hides tags", "<r><!-- <a><b><c> --><s/></r>", 2},
      {"comment at the top", "<!-- <a><b> --><r/>", 1},
      {"cdata hides tags", "<r><![CDATA[<a><b><c>]]><s/></r>", 2},
      {"double-quoted value hides tags", "<r v=\"<a><b><c>\"><s/></r>", 2},
      {"single-quoted value hides tags", "<r v='<a><b>\"<c>'><s/></r>", 2},
      {"value with a slash and >", "<r v=\"/>\"><s/></r>", 2},
      {"processing instruction", "<r><?pi <a ?><s/></r>", 2},
      {"processing instruction ends at its first >", "<r><?pi <a><b> ?><s/></r>", 3},
      {"doctype", "<!DOCTYPE r><r><s/></r>", 2},
      {"declaration value hides tags", "<?xml version=\"<a><b>\" ?><r><s/></r>", 2},
      {"end tag with a blank", "<a><b></b ></a>", 2},
      {"crlf line ends", "<a>\r\n <b>\r\n  <c/>\r\n </b>\r\n</a>\r\n", 3},
      {"no final newline", "<a><b><c/></b></a>", 3},
      {"unclosed", "<a><b><c>", 3},
      {"text after the root stops the parse", "<a/>x<b><c><d></d></c></b>", 1},
      {"utf-8 sequence swallows the closing <", bom + "<a>\xe0</a><a>\xe0</a><a>\xe0</a><a></a></a></a></a>", 4},
      {"utf-8 declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xe0</a><a>\xe0</a><a></a></a></a>", 3},
      {"latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe0</a><a>\xe0</a><a></a></a></a>", 1,
       3},
      {"deep", nested("<e>", "</e>", 300), 300},
      {"deep with attributes", nested("<e k=\"v\" j='w'>", "</e>", 200), 200},
  };
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.depth, parsedDepth(c.text));
    EXPECT_EQ(c.counted ? c.counted : c.depth, passDepth(c.text));
  }
}

// Texts put together from pieces of markup, at random but always the same
// (a fixed seed): whatever TinyXML builds from each, the pass counts at
// least that deep.
TEST(XmlDepthPass, NeverCountsLessThanTinyXmlBuildsFromPiecesOfMarkup) {
  const std::vector<std::string> pieces = {
      "<a>", "</a>", "<b>", "</b>", "<c/>", "<d x='1'>", "</d>", "<!--", "-->", "<![CDATA[", "]]>", "\"", "'",
      "<?xml version=\"1.0\"?>", "<?xml encoding=\"latin1\"?>", "<?pi ", "?>", "<!D ", ">", " y=\"", " z=",
      "\xe0", "\xc3", "\xf0", "\xef\xbb\xbf", "&#x41;", "&amp;", " ", "\r\n", "text", "=", "/", "</",
      "<", "a>", "&#", ";", "<?XML ", " encoding='UTF-8'", "\t", "<e/>"};
  std::mt19937 random(20261216);
  for (int n = 0; n < 20000; ++n) {
    std::string text = n % 3 == 0 ? "\xef\xbb\xbf" : "";
    const size_t count = 1 + random() % 80;
    for (size_t i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    SCOPED_TRACE(text);
    ASSERT_GE(passDepth(text), parsedDepth(text));
  }
}

// The bound itself: at it a file is taken, one level past it refused.
TEST(XmlDepthPass, TakesTheBoundAndRefusesOnePast) {
  const size_t bound = kMacMaxXmlDepth;
  struct Case {
    size_t levels;
    bool taken;
  };
  for (const Case& c : {Case{bound - 1, true}, Case{bound, true}, Case{bound + 1, false}, Case{100000, false}}) {
    SCOPED_TRACE(c.levels);
    EXPECT_EQ(c.taken, MacXmlDepthWithin(nested("<e>", "</e>", c.levels).c_str(), bound));
    // Markup that opens nothing around the elements changes nothing.
    EXPECT_EQ(c.taken,
              MacXmlDepthWithin(nested("<e v=\"<w>\"><!--<x>--><![CDATA[<y>]]>", "</e>", c.levels).c_str(), bound));
  }
  // However many levels hide in a comment, CDATA or a value.
  for (const std::string& hidden : {"<!--" + nested("<x>", "", 100000) + "-->",
                                    "<![CDATA[" + nested("<x>", "", 100000) + "]]>",
                                    "<r v=\"" + nested("<x>", "", 100000) + "\"/>"}) {
    EXPECT_TRUE(MacXmlDepthWithin(("<r>" + hidden + "</r>").c_str(), bound));
  }
}

// A file nested past the bound is refused before it is parsed, with the
// reason; one at the bound loads.
TEST(XmlDepthPass, LoadingRefusesAFileNestedTooDeep) {
  const std::string folder = testhome::makeTempDir("xmldepth");
  const std::string deep = folder + "/deep.xml", fine = folder + "/fine.xml";
  ASSERT_TRUE(testhome::writeFile(deep, nested("<renderer>", "</renderer>", 100000)));
  ASSERT_TRUE(testhome::writeFile(fine, nested("<renderer>", "</renderer>", kMacMaxXmlDepth)));
  TiXmlDocument doc;
  std::string refusal;
  EXPECT_FALSE(MacLoadXmlFile(deep, &doc, 16 << 20, nullptr, &refusal));
  EXPECT_NE(std::string::npos, refusal.find("nest deeper than 256 levels")) << refusal;
  EXPECT_TRUE(MacLoadXmlFile(fine, &doc, 16 << 20, nullptr, &refusal));
  EXPECT_TRUE(refusal.empty()) << refusal;
}

}  // namespace
