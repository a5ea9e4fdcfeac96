#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>

#include <tinyxml.h>

#include "MacXmlFiles.h"
#include "TestHome.h"

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" ?>\n";

struct XmlFileCase {
  const char* what;
  std::string bytes;
  bool loads;
  const char* rootText;  // the root element's text when it loads (null: not checked)
};

TEST(XmlFiles, LoadsWhatTinyXmlReadsAndNothingPastTheEnd) {
  const std::string d = kDeclaration;
  const XmlFileCase cases[] = {
      {"well-formed", d + "<a>text</a>\n", true, "text"},
      {"CR LF and lone CR become LF", d + "<a><![CDATA[one\r\ntwo\rthree]]></a>", true, "one\ntwo\nthree"},
      {"empty file", "", false, nullptr},
      {"not well-formed", d + "<a><b></a>", false, nullptr},
      {"text ends inside a character", d + "<a>x\xEF", false, nullptr},
      {"text ends inside a four-byte character", d + "<a>x\xF0", false, nullptr},
      {"attribute ends inside a character", d + "<a b=\"x\xEF", false, nullptr},
      {"entity cut at the end", d + "<a>&#x41", false, nullptr},
      // The step over the cut character must not reach the bytes behind
      // the first zero: they would complete the document.
      {"cut character, zero, then the rest", d + "<a>x\xEF" + std::string(2, '\0') + "yz</a>", false, nullptr},
      {"bytes after a zero are not read", d + "<a>ok</a>" + std::string(1, '\0') + "<b>", true, "ok"},
      // An overrides file on which the file reader of TinyXML read past its
      // buffer: it ends inside a two-byte character.
      {"overrides file ending inside a character",
       "<?xml vers.0\" ?>\n<overrides version=\"1.\xda\xdd\xc1\xf5<d/Sa/Render</ren" + std::string(19, '\xc5') +
           "derer>\n</overrides>\n" + std::string(103, '\xc5'),
       false, nullptr},
  };
  const std::string folder = testhome::makeTempDir("xml");
  int n = 0;
  for (const XmlFileCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder + "/case" + std::to_string(n++) + ".xml";
    ASSERT_TRUE(testhome::writeFile(path, c.bytes));
    TiXmlDocument doc;
    EXPECT_EQ(MacLoadXmlFile(path, &doc, 1 << 20), c.loads);
    if (c.loads && c.rootText) {
      ASSERT_NE(doc.RootElement(), nullptr);
      ASSERT_NE(doc.RootElement()->GetText(), nullptr);
      EXPECT_EQ(std::string(doc.RootElement()->GetText()), c.rootText);
    }
  }
}

TEST(XmlFiles, RefusesWhatIsNotASmallRegularFile) {
  const std::string folder = testhome::makeTempDir("xml");
  TiXmlDocument doc;
  EXPECT_FALSE(MacLoadXmlFile(folder + "/missing.xml", &doc, 1024));
  EXPECT_FALSE(MacLoadXmlFile(folder, &doc, 1024));
  const std::string fifo = folder + "/pipe.xml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(MacLoadXmlFile(fifo, &doc, 1024));  // refused at once, never waits for a writer
  const std::string big = folder + "/big.xml";
  ASSERT_TRUE(testhome::writeFile(big, std::string(kDeclaration) + "<a>" + std::string(2000, 'x') + "</a>"));
  EXPECT_FALSE(MacLoadXmlFile(big, &doc, 1024));
  EXPECT_TRUE(MacLoadXmlFile(big, &doc, 4096));
  EXPECT_FALSE(MacLoadXmlFile(big, nullptr, 4096));
}

// The texts as written are read only where asked, into a document of
// their own; every other parse condenses white space, also while another
// thread reads texts as written.
TEST(XmlFiles, KeepsWhiteSpaceAsWrittenOnlyWhereAsked) {
  const std::string path = testhome::makeTempDir("xml") + "/spaced.xml";
  ASSERT_TRUE(testhome::writeFile(path, std::string(kDeclaration) + "<a>\n  x \t y  </a>"));
  TiXmlDocument doc, written;
  ASSERT_TRUE(MacLoadXmlFile(path, &doc, 1024, &written));
  ASSERT_TRUE(doc.RootElement() && written.RootElement());
  EXPECT_STREQ("x y", doc.RootElement()->GetText());
  EXPECT_STREQ("\n  x \t y  ", written.RootElement()->GetText());
  EXPECT_TRUE(TiXmlBase::IsWhiteSpaceCondensed());
  std::atomic<int> condensed{0};
  std::thread keeping([&] {
    for (int i = 0; i < 300; ++i) {
      TiXmlDocument d, w;
      MacLoadXmlFile(path, &d, 1024, &w);
    }
  });
  for (int i = 0; i < 300; ++i) {
    TiXmlDocument d;
    if (MacLoadXmlFile(path, &d, 1024) && d.RootElement() && d.RootElement()->GetText() &&
        std::string(d.RootElement()->GetText()) == "x y")
      ++condensed;
  }
  keeping.join();
  EXPECT_EQ(300, condensed.load());
  EXPECT_TRUE(TiXmlBase::IsWhiteSpaceCondensed());
}

}  // namespace
