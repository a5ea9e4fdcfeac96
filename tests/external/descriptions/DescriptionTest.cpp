// Renderer descriptions: version comparison, the reading of <renderer>
// elements, the choice of executable by version, token expansion, the
// overrides file, the selection of description files and the white space
// of the texts read from them.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ExternalRenderTestSupport.h"
#include "MacBundleInfo.h"
#include "RenderControlFiles.h"
#include "RenderControlInfo.h"
#include "RendererOverrideMap.h"
#include "TestHome.h"

using extrender::makeBundle;

namespace {

// One row of the comparison table. The loop compares with EXPECT_EQ, so expected has to be exactly
// -1, 0 or 1, not just a value of the right sign. Each row is also run with a and b swapped and
// must give -expected, so mirrored rows add nothing.
struct VersionCase {
  const char* a;
  const char* b;
  int expected;
};

// Runs of digits count as numbers: "2" sorts below "10", and leading zeros vanish, so "1.05"
// equals "1.5". Other bytes compare as unsigned values, which puts "\xe9" above "a". When one text
// is the beginning of the other, the longer is greater, so "1.0" is above "1" and not equal to it.
TEST(StrVersCmp, OrdersVersionTexts) {
  const VersionCase cases[] = {
      {"", "", 0},        {"", "1", -1},         {"a", "1", -1},        {"1", "a", 1},
      {"2", "10", -1},    {"10", "2", 1},        {"9.6", "10.0", -1},   {"1.05", "1.5", 0},
      {"R10", "R9", 1},   {"10a", "10", 1},      {"10", "10a", -1},     {"10.5", "10.5", 0},
      {"abc", "abd", -1}, {"9.6", "9.6.1", -1},  {"1.0", "1", 1},       {"\xe9", "a", 1},
      // Runs longer than any machine integer still compare as numbers.
      {"1.123456789012345678901234567890", "1.123456789012345678901234567891", -1},
      {"007", "7", 0},
  };
  for (const VersionCase& c : cases) {
    EXPECT_EQ(HY::strverscmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(HY::strverscmp(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
  // The same pointer on both sides must compare equal too.
  const char* same = "x";
  EXPECT_EQ(HY::strverscmp(same, same), 0);
}

// The two numbers are a start and an end that is not included: 1 and 3 of "abcdef" give the
// characters at 1 and 2, "bc". The result is the caller's to release with free.
TEST(TextHelpers, CopiesRangesAndTrims) {
  char* bc = HY::r_strdup("abcdef", 1, 3);
  ASSERT_NE(bc, nullptr);
  EXPECT_STREQ(bc, "bc");
  free(bc);
  // An empty range, a negative start and a null source give null, not an empty copy, so callers
  // have to check before they use the result.
  EXPECT_EQ(HY::r_strdup("abcdef", 2, 2), nullptr);
  EXPECT_EQ(HY::r_strdup("abcdef", -1, 2), nullptr);
  EXPECT_EQ(HY::r_strdup(nullptr, 0, 2), nullptr);
  // A writable array, not a pointer to a literal, because trim shortens the text in place.
  char text[] = "value   ";
  HY::trim(text);
  EXPECT_STREQ(text, "value");
}

// Gives each test its own application folder, named by the environment variable that ($APPDIR) and
// the application finder go by. Tests put bundles there with makeBundle, then pass XML to build()
// and examine the resulting description. A bundle has to exist before build() runs, since paths
// are resolved and checked while the description is made.
class DescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apps_ = testhome::makeTempDir("apps");
    setenv("AMBREL_APPLICATION_DIRS", apps_.c_str(), 1);
  }
  // The environment belongs to the whole process, so a value left here would reach the tests that
  // run afterwards.
  void TearDown() override { unsetenv("AMBREL_APPLICATION_DIRS"); }

  // Parses text and builds the description from its <renderer>.
  std::unique_ptr<RenderControlInfo> build(const std::string& xml, bool ignoreOverrides = false) {
    // The parsed document is gone when build() returns, while the tests go on reading names and
    // paths, so a description must not keep pointers into it.
    TiXmlDocument doc;
    doc.Parse(xml.c_str());
    // An EXPECT, because the ASSERT macros return without a value and do not compile in a function
    // that returns one.
    EXPECT_FALSE(doc.Error()) << xml;
    // The caller owns the description. The pointer is null when the element is refused, which is
    // why tests assert on it before using it.
    return std::unique_ptr<RenderControlInfo>(
        RenderControlInfo::controlInfoFromElement(doc.FirstChildElement("renderer"), ignoreOverrides));
  }

  // The one folder searched for applications during a test, and what ($APPDIR) expands to.
  std::string apps_;
};

TEST_F(DescriptionTest, ReadsNameIconExtensionsAndFlags) {
  std::string exe = makeBundle(apps_, "Tool", "Tool", "2.0", {"tl"}) + "/Contents/MacOS/Tool";
  // The empty <extension/> adds no entry and the unknown <junk> is passed over. hfs='2' still
  // switches the flag on, so it is not limited to the value 1.
  auto info = build("<renderer name='tool' icon='toolicon'><extension>tl</extension><extension>TLX</extension>"
                    "<extension/><uti>org.example.tl</uti><junk>x</junk>"
                    "<executable stream='stderr' adapter='relay' consoleReader='1' hfs='2' version='2.0'>" +
                    exe + "</executable></renderer>");
  ASSERT_TRUE(info);
  EXPECT_STREQ(info->getName(), "tool");
  EXPECT_STREQ(info->getIconFile(), "toolicon");
  EXPECT_EQ(info->getExtensions(), (std::vector<std::string>{"tl", "TLX"}));
  EXPECT_EQ(info->getUTIs(), (std::vector<std::string>{"org.example.tl"}));
  // Extensions are compared with regard to case, each exactly as the description spells it: "tl"
  // is listed and "TL" is not. The application finder, by contrast, ignores case here.
  EXPECT_TRUE(info->handlesExtension("tl"));
  EXPECT_FALSE(info->handlesExtension("TL"));
  EXPECT_TRUE(info->handlesExtension("TLX"));
  RenderExecutable* e = info->getExecutable();
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->getLaunchPath(), exe.c_str());
  // 1 stands for stderr; without a recognised stream attribute the value is 0.
  EXPECT_EQ(e->m_stream, 1);
  EXPECT_TRUE(e->hasAdapter());
  EXPECT_STREQ(e->getAdapter(), "relay");
  EXPECT_TRUE(e->m_consoleReader);
  EXPECT_TRUE(e->usesHFS());
  EXPECT_TRUE(e->m_exists);
  EXPECT_FALSE(e->m_fromOverride);
  // A product pairs a version with its executable. That version comes from the bundle; the
  // declared version attribute happens to be the same here.
  ASSERT_EQ(info->getProducts().size(), 1u);
  EXPECT_EQ(info->getProducts()[0].first, "2.0");
}

TEST_F(DescriptionTest, AttributesThatAreNotIntegersOrKnownValuesAreIgnored) {
  std::string exe = makeBundle(apps_, "Tool", "Tool", "2.0", {"tl"}) + "/Contents/MacOS/Tool";
  // Stream names are matched with regard to case, so 'STDERR' is not stderr, and neither 'yes' nor
  // 'x' reads as an integer. Each attribute falls back to its default and the executable itself
  // stays usable.
  auto info = build("<renderer name='t'><executable stream='STDERR' consoleReader='yes' hfs='x'>" + exe +
                    "</executable></renderer>");
  ASSERT_TRUE(info);
  RenderExecutable* e = info->getExecutable();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_stream, 0);
  EXPECT_FALSE(e->m_consoleReader);
  EXPECT_FALSE(e->usesHFS());
  EXPECT_FALSE(e->hasAdapter());
}

TEST_F(DescriptionTest, CountsOnlyExecutablesNotForWindows) {
  // With just a Windows executable, or with none, there is no description and build() returns
  // null. That differs from the cases below, where an entry counts but cannot be used.
  EXPECT_FALSE(build("<renderer name='w'><executable platform='win'>c:/r.exe</executable></renderer>"));
  EXPECT_FALSE(build("<renderer name='none'><extension>x</extension></renderer>"));
  // Counted but missing: the description stays, without an executable.
  auto missing = build("<renderer name='m'><executable platform='mac'>/no/such/program</executable></renderer>");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->getExecutable(), nullptr);
  // The list holds the entries that survived the check for existence, not those written in the
  // XML.
  EXPECT_TRUE(missing->getExecutables().empty());
  // An executable without text is treated as empty and dropped.
  auto empty = build("<renderer name='e'><executable/></renderer>");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->getExecutable(), nullptr);
}

// The choice has two steps. The newest bundle version wins first; among the entries for that
// bundle, the highest declared version not above the bundle's is taken, or the lowest one if they
// are all above. For bundle 9.6, declared 10.0 and 9.5 give 9.5, while 11.0 and 10.0 give 10.0.
// Bundle 10.5 beats 9.6 because versions compare as numbers, although the text "9.6" would sort
// later.
TEST_F(DescriptionTest, ChoosesByBundleAndDeclaredVersion) {
  std::string b96 = makeBundle(apps_, "R96", "R", "9.6", {}) + "/Contents/MacOS/R";
  std::string b105 = makeBundle(apps_, "R105", "R", "10.5", {}) + "/Contents/MacOS/R";
  // Both path and declared are needed: in the first two rows the two entries share a path, so the
  // declared version alone shows which element was chosen.
  struct Case {
    const char* what;
    std::string xml;
    std::string path;
    std::string declared;
  } cases[] = {
      {"highest declared not above the bundle",
       "<renderer name='r'><executable version='10.0'>" + b96 + "</executable><executable version='9.5'>" + b96 +
           "</executable></renderer>",
       b96, "9.5"},
      {"all above the bundle: the lowest",
       "<renderer name='r'><executable version='11.0'>" + b96 + "</executable><executable version='10.0'>" + b96 +
           "</executable></renderer>",
       b96, "10.0"},
      {"newest bundle wins whatever the declared versions",
       "<renderer name='r'><executable version='1.0'>" + b105 + "</executable><executable version='99'>" + b96 +
           "</executable></renderer>",
       b105, "1.0"},
  };
  for (const Case& c : cases) {
    auto info = build(c.xml);
    ASSERT_TRUE(info) << c.what;
    RenderExecutable* e = info->getExecutable();
    ASSERT_NE(e, nullptr) << c.what;
    EXPECT_EQ(e->getLaunchPath(), c.path) << c.what;
    EXPECT_STREQ(e->getVersionString(), c.declared.c_str()) << c.what;
  }
}

TEST_F(DescriptionTest, PathsOutsideBundlesAreVersionOne) {
  std::string plain = apps_ + "/plain-renderer";
  ASSERT_TRUE(extrender::writeFileMode(plain, "#!/bin/sh\n", 0755));
  // A marker to show that a failed lookup leaves the caller's string untouched.
  std::string version = "keep";
  EXPECT_FALSE(RenderControlInfo::getVersionStringForPath(plain.c_str(), &version));
  EXPECT_EQ(version, "keep");
  EXPECT_FALSE(RenderControlInfo::getVersionStringForPath("", &version));
  auto info = build("<renderer name='p'><executable>" + plain + "</executable></renderer>");
  ASSERT_TRUE(info);
  ASSERT_EQ(info->getProducts().size(), 1u);
  // The lookup fails for this path, so the product keeps the starting version "1.0".
  EXPECT_EQ(info->getProducts()[0].first, "1.0");
  // A bundle without a version in its Info.plist also keeps "1.0".
  std::string noVersion = makeBundle(apps_, "NoVersion", "NV", "", {}) + "/Contents/MacOS/NV";
  auto info2 = build("<renderer name='p'><executable>" + noVersion + "</executable></renderer>");
  ASSERT_TRUE(info2);
  EXPECT_EQ(info2->getProducts()[0].first, "1.0");
}

TEST_F(DescriptionTest, ExpandsFolderTokens) {
  std::string bundle = makeBundle(apps_, "Tok", "Tok", "1.2", {});
  auto info = build("<renderer name='t'><executable>($APPDIR)/Tok.app/Contents/MacOS/Tok</executable></renderer>");
  ASSERT_TRUE(info);
  ASSERT_NE(info->getExecutable(), nullptr);
  EXPECT_EQ(std::string(info->getExecutable()->getLaunchPath()), bundle + "/Contents/MacOS/Tok");

  // HOME has to be set, as a std::string cannot be built from a null pointer.
  std::string home = getenv("HOME");
  ASSERT_TRUE(extrender::writeFileMode(home + "/r1", "x", 0755));
  info = build("<renderer name='t'><executable>($USERDIR)/r1</executable></renderer>");
  ASSERT_TRUE(info);
  ASSERT_NE(info->getExecutable(), nullptr);
  EXPECT_EQ(std::string(info->getExecutable()->getLaunchPath()), home + "/r1");

  // Every occurrence is replaced; the expanded text holding no token.
  RenderExecutable twice("($USERDIR)($USERDIR)");
  // The replacement is not limited to the start of the text or to one token: two tokens side by
  // side give the home path twice.
  EXPECT_EQ(std::string(twice.getLaunchPath()), home + home);
  // A home folder whose name holds the token does not expand forever.
  std::string odd = testhome::makeTempDir("h") + "/($USERDIR)";
  mkdir(odd.c_str(), 0755);
  std::string savedHome = home;
  setenv("HOME", odd.c_str(), 1);
  RenderExecutable self("($USERDIR)/x");
  // HOME is restored before the path is read, so the expectation below holds only because the
  // constructor has already expanded the token.
  setenv("HOME", savedHome.c_str(), 1);
  EXPECT_EQ(std::string(self.getLaunchPath()), odd + "/x");
}

TEST_F(DescriptionTest, DiscoversThroughTheApplicationFinder) {
  std::string bundle = makeBundle(apps_, "Finder", "FinderMain", "3.1", {"fnd"});
  // With a discover attribute the element's text is a pattern for the program's name, not a path.
  // The finder looks for it in the bundles that register the extension "fnd".
  auto info = build("<renderer name='f'><executable discover='fnd'>^FinderMain$</executable></renderer>");
  ASSERT_TRUE(info);
  ASSERT_NE(info->getExecutable(), nullptr);
  EXPECT_EQ(std::string(info->getExecutable()->getLaunchPath()), bundle + "/Contents/MacOS/FinderMain");
  EXPECT_STREQ(info->getExecutable()->getDiscoverKey(), "fnd");
  // No version is declared in the XML; 3.1 comes from the Info.plist of the bundle that was found.
  EXPECT_EQ(info->getProducts()[0].first, "3.1");
  // A discovery without a result is treated like a missing path: the description remains, its
  // executable is null.
  auto none = build("<renderer name='f'><executable discover='nothing'>^FinderMain$</executable></renderer>");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->getExecutable(), nullptr);
}

// The map is a single instance shared by the process, and loading never removes entries. Renderer
// names used here therefore stay overridden for later tests, so descriptions elsewhere must not
// reuse them unless they want the override.
TEST(OverrideMap, LoadsEntriesLastWins) {
  std::string dir = testhome::makeTempDir("ov");
  RendererOverrideMap* map = RendererOverrideMap::getInstance();
  EXPECT_EQ(map, RendererOverrideMap::getInstance());
  // A missing file and a malformed one both report success and add nothing. False is kept for a
  // well-formed file whose root element is not <overrides>, as with other.xml below.
  EXPECT_TRUE(map->load((dir + "/missing.xml").c_str()));
  ASSERT_TRUE(testhome::writeFile(dir + "/bad.xml", "<overrides><renderer name='x'>/a</rend"));
  EXPECT_TRUE(map->load((dir + "/bad.xml").c_str()));
  EXPECT_EQ(map->getPathForRenderer("x"), nullptr);
  ASSERT_TRUE(testhome::writeFile(dir + "/other.xml", "<?xml version=\"1.0\" ?>\n<something/>\n"));
  EXPECT_FALSE(map->load((dir + "/other.xml").c_str()));
  ASSERT_TRUE(testhome::writeFile(dir + "/o.xml",
                                  "<?xml version=\"1.0\" ?>\n<overrides version=\"1.0\">\n<!-- test -->\n"
                                  "<renderer name=\"ovlw\">/first</renderer>\n"
                                  "<renderer name=\"ovlw\">/second &amp; more</renderer>\n"
                                  "<renderer name=\"ovempty\"></renderer>\n<renderer>/nameless</renderer>\n"
                                  "<other name=\"ovother\">/x</other>\n</overrides>\n"));
  // Of two entries with one name the later wins, and &amp; is read as a plain ampersand. Entries
  // without text or without a name, and elements other than <renderer>, are not stored.
  EXPECT_TRUE(map->load((dir + "/o.xml").c_str()));
  ASSERT_NE(map->getPathForRenderer("ovlw"), nullptr);
  EXPECT_STREQ(map->getPathForRenderer("ovlw"), "/second & more");
  // Names are looked up with regard to case.
  EXPECT_EQ(map->getPathForRenderer("OVLW"), nullptr);
  EXPECT_EQ(map->getPathForRenderer("ovempty"), nullptr);
  EXPECT_EQ(map->getPathForRenderer("ovother"), nullptr);
  EXPECT_EQ(map->getPathForRenderer(nullptr), nullptr);
  // A second load adds and replaces, never removes.
  ASSERT_TRUE(testhome::writeFile(dir + "/o2.xml", "<overrides><renderer name='ovnew'>/n</renderer></overrides>"));
  EXPECT_TRUE(map->load((dir + "/o2.xml").c_str()));
  EXPECT_STREQ(map->getPathForRenderer("ovlw"), "/second & more");
  EXPECT_STREQ(map->getPathForRenderer("ovnew"), "/n");
}

TEST_F(DescriptionTest, OverridePathIsUsedUnchanged) {
  std::string dir = testhome::makeTempDir("ov");
  std::string b96 = makeBundle(apps_, "O96", "O", "9.6", {"ovx"}) + "/Contents/MacOS/O";
  std::string own = makeBundle(apps_, "Own", "Own", "5.0", {}) + "/Contents/MacOS/Own";
  ASSERT_TRUE(testhome::writeFile(dir + "/o.xml", "<overrides><renderer name='ovr'>" + b96 +
                                                      "</renderer><renderer name='ovmissing'>/no/such</renderer>"
                                                      "<renderer name='ovtok'>($USERDIR)/x</renderer></overrides>"));
  ASSERT_TRUE(RendererOverrideMap::getInstance()->load((dir + "/o.xml").c_str()));

  // Every entry takes the override path; the choice then goes by the
  // declared versions against the overriding bundle's 9.6.
  auto info = build("<renderer name='ovr'><executable version='9.5'>" + own +
                    "</executable><executable version='10.0' discover='zzz'>^Nothing$</executable></renderer>");
  ASSERT_TRUE(info);
  EXPECT_EQ(std::string(info->getOverridePath()), b96);
  // Both entries survive, although the second one's own discovery would find nothing: the override
  // takes the place of path and discovery alike.
  ASSERT_EQ(info->getExecutables().size(), 2u);
  ASSERT_NE(info->getExecutable(), nullptr);
  EXPECT_EQ(std::string(info->getExecutable()->getLaunchPath()), b96);
  // Both entries now point to the 9.6 bundle, so 9.5 is the highest declared version not above it
  // and 10.0 is passed over.
  EXPECT_STREQ(info->getExecutable()->getVersionString(), "9.5");
  EXPECT_TRUE(info->getExecutable()->m_fromOverride);

  // Ignoring overrides: the description's own path, the override still shown.
  auto own2 = build("<renderer name='ovr'><executable>" + own + "</executable></renderer>", true);
  ASSERT_TRUE(own2);
  EXPECT_EQ(std::string(own2->getExecutable()->getLaunchPath()), own);
  EXPECT_EQ(std::string(own2->getOverridePath()), b96);

  // A missing override path removes every entry.
  auto gone = build("<renderer name='ovmissing'><executable>" + own + "</executable></renderer>");
  ASSERT_TRUE(gone);
  // The description's own program exists but is no fallback once an override names a path.
  EXPECT_EQ(gone->getExecutable(), nullptr);
  // Tokens in an override are not expanded.
  auto tok = build("<renderer name='ovtok'><executable>" + own + "</executable></renderer>");
  ASSERT_TRUE(tok);
  // The text is checked as a literal path, which does not exist, so the entry is dropped.
  EXPECT_EQ(tok->getExecutable(), nullptr);
  EXPECT_STREQ(tok->getOverridePath(), "($USERDIR)/x");
}

TEST(DescriptionFiles, SelectsTheRightEntries) {
  std::string dir = testhome::makeTempDir("sel");
  // Two rules on case meet here. The ending must be lower-case ".xml", which drops cinema.XML, but
  // the overrides file is left out in whatever case it is written, which drops OVERRIDES.xml. A
  // bare ".xml" does not count either.
  for (const char* n : {"good.xml", "Overrides.XML", "overrides.xml", "cinema.XML", "a.xml", ".xml", "b.xmlx",
                        "note.txt", "OVERRIDES.xml"})
    ASSERT_TRUE(testhome::writeFile(dir + "/" + n, "<renderer/>"));
  // A folder with a fitting name must not be listed as a description.
  mkdir((dir + "/folder.xml").c_str(), 0755);
  std::vector<std::string> files;
  ASSERT_TRUE(listRenderControlFiles(dir.c_str(), &files));
  std::vector<std::string> names;
  // The list holds full paths; the folder and its slash are cut off for the comparison.
  for (const std::string& f : files) names.push_back(f.substr(dir.size() + 1));
  // Folder entries come in no guaranteed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.xml", "good.xml"}));
  EXPECT_FALSE(listRenderControlFiles((dir + "/missing").c_str(), &files));
}

TEST(DescriptionFiles, FolderLivesInTheStore) {
  // As with HOME, the variable must be set before a string is made from it.
  std::string data = getenv("XDG_DATA_HOME");
  EXPECT_EQ(RenderControlFolderPath(), data + "/Halcyra Software/AmbrelPro2/Renderers");
  EXPECT_EQ(RenderOverridesFilePath(), data + "/Halcyra Software/AmbrelPro2/Renderers/overrides.xml");
}

// Mutated descriptions never crash or hang the reader; every outcome is a
// clean failure or a description. Deterministic: a fixed seed and count.
// A description's patterns keep the white space written inside them (as
// themselves or as character references), the layout's at their ends
// dropped; every other text reads as TinyXML condenses it, as before.
TEST(DescriptionFiles, PatternsKeepTheirWhiteSpaceOtherTextsAreCondensed) {
  // What counts as a pattern depends on the element's place and attributes: an <executable> needs
  // discover, a <validation> needs the type pattern in whatever case, and a <stringmatch> directly
  // under <state> is ordinary text. Such near misses stand beside the real patterns to show that
  // they are still condensed.
  const std::string xml =
      "<?xml version=\"1.0\" ?>\n"
      "<renderer name=\"  spaced   name \">\n"
      "  <extension>  t  l  </extension>\n"
      "  <executable discover=\"x\">\n    My  Renderer\t[0-9]+\n  </executable>\n"
      "  <executable>/Applications/My  Renderer</executable>\n"
      "  <monitor><transition to=\"s\"><stringmatch>Loading  scene</stringmatch></transition></monitor>\n"
      "  <state name=\"s\">\n"
      "    <framerender><extraction>\n      ^R90000  ([0-9]{1,3})%\n    </extraction>"
      "<extraction>^Frame\t([0-9]+)</extraction></framerender>\n"
      "    <error><extraction>a &#32; b</extraction><stringmatch>&#32;x  y</stringmatch>"
      "<stringmatch><![CDATA[  c  d  ]]></stringmatch></error>\n"
      "    <completion><stringmatch>\n\n  Render\n  complete\n</stringmatch></completion>\n"
      "    <transition to=\"s\"><transition>go  on</transition></transition>\n"
      "    <stringmatch>not  a  matcher</stringmatch>\n"
      "  </state>\n"
      "  <param name=\"p\"><validation type=\"Pattern\">^/[^ ]{0,9}  x$</validation>"
      "<validation type=\"string\">a  b</validation></param>\n"
      "  <paramgroup name=\"g\"><param name=\"q\"><validation type=\"pattern\">y\t\tz</validation></param></paramgroup>\n"
      "  <listdata name=\"l\"><item display=\"one\">x   y</item></listdata>\n"
      "</renderer>\n";
  const std::string path = testhome::makeTempDir("white") + "/white.xml";
  ASSERT_TRUE(testhome::writeFile(path, xml));
  TiXmlDocument doc;
  // The text goes through a file because loadXmlFileSafely does the work of keeping white space;
  // parsing with TiXmlDocument::Parse alone would condense the patterns too.
  ASSERT_TRUE(loadXmlFileSafely(path.c_str(), &doc));
  const TiXmlElement* renderer = doc.FirstChildElement("renderer");
  ASSERT_NE(renderer, nullptr);
  // Every element's text, in document order, as "name: text".
  std::vector<std::string> texts;
  // Siblings are handled by the loop and children by recursion, each element before its children,
  // which gives document order. It is a std::function so that the lambda can call itself by name.
  std::function<void(const TiXmlElement*)> collect = [&](const TiXmlElement* e) {
    for (; e; e = e->NextSiblingElement()) {
      // GetText is null unless an element's first child is text, so containers such as <renderer>
      // and <state> add no line.
      if (e->GetText()) texts.push_back(std::string(e->Value()) + ": " + e->GetText());
      collect(e->FirstChildElement());
    }
  };
  collect(renderer);
  const std::vector<std::string> expected = {
      "extension: t l",
      "executable: My  Renderer\t[0-9]+",
      "executable: /Applications/My Renderer",
      "stringmatch: Loading  scene",
      "extraction: ^R90000  ([0-9]{1,3})%",
      "extraction: ^Frame\t([0-9]+)",
      "extraction: a   b",
      // White space written as a reference at an end: read as before.
      "stringmatch:  x y",
      "stringmatch:   c  d  ",
      "stringmatch: Render\n  complete",
      "transition: go  on",
      "stringmatch: not a matcher",
      "validation: ^/[^ ]{0,9}  x$",
      "validation: a b",
      "validation: y\t\tz",
      "item: x y",
  };
  // Comparing whole lists also catches a text that is missing, extra or out of order.
  EXPECT_EQ(expected, texts);
  // Attribute values are not condensed; the spaces stay as written.
  EXPECT_STREQ("  spaced   name ", renderer->Attribute("name"));
}

TEST(DescriptionFiles, MalformedFilesNeverCrashTheReader) {
  std::string dir = testhome::makeTempDir("fz");
  std::string base =
      "<?xml version=\"1.0\" ?>\n<renderer name=\"fz\" icon=\"i\"><extension>c4d</extension>"
      "<executable discover=\"c4d\" version=\"1.0\">^X$</executable>"
      "<executable platform=\"win\">c:\\x.exe</executable><!-- note -->"
      "<state name=\"s\" default=\"1\"><framerender><extraction>([0-9]+)</extraction></framerender></state>"
      "<param name=\"p\" type=\"int\"/></renderer>\n";
  const char alphabet[] = "<>/=\"'&;!?-[]x \n\t\xef\xbb\xbf\xc3\x80\xff";
  unsigned seed = 12345;
  // A linear congruential generator. Unsigned arithmetic wraps by definition, and the shift and
  // mask give 0 to 32767. The fixed seed repeats the same mutations in each run, so a failing
  // round can be reproduced.
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  std::string path = dir + "/fz.xml";
  for (int round = 0; round < 1000; ++round) {
    std::string text = base;
    // One to six edits, applied one after another to the same text, so later edits work on what
    // earlier ones left.
    int edits = 1 + next() % 6;
    for (int i = 0; i < edits; ++i) {
      // The position may be one past the last character, where an insertion is still valid. The
      // added 1 also keeps the modulo from dividing by zero once a truncation has emptied the
      // text.
      size_t at = next() % (text.size() + 1);
      switch (next() % 4) {
        // The 1 subtracted from sizeof leaves out the literal's closing null byte.
        case 0: text.insert(at, 1, alphabet[next() % (sizeof alphabet - 1)]); break;
        // Removes 1 to 8 characters; erase stops at the end of the text if fewer are left.
        case 1: if (at < text.size()) text.erase(at, 1 + next() % 8); break;
        case 2: if (at < text.size()) text[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
        default: text = text.substr(0, at); break;
      }
    }
    ASSERT_TRUE(testhome::writeFile(path, text));
    // Starts as null in each round, so after a failed load the delete below does nothing instead
    // of freeing an earlier description again.
    RenderControlInfo* info = nullptr;
    // The result is ignored on purpose of the check: a mutated file may load or fail, and the test
    // passes as long as the call returns.
    loadRenderControlFile(path.c_str(), false, &info);
    delete info;
  }
  // A named pipe posing as a description is refused at once.
  std::string fifo = dir + "/pipe.xml";
  // Opening a pipe for reading normally blocks until a writer appears. There is none here, so a
  // reader that simply opened the path would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RenderControlInfo* info = nullptr;
  EXPECT_FALSE(loadRenderControlFile(fifo.c_str(), false, &info));
  EXPECT_EQ(info, nullptr);
}

}  // namespace
