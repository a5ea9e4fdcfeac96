// The size-keeping rewriters: one item queued (with or without the option
// templates), and the recorded statuses, times and paths.
#include <gtest/gtest.h>
#include <string.h>

#include "AmbrelOutputOptions.h"
#include "ProjectFileTestUtil.h"
#include "Vexo_RIFXOutputModuleParser.h"
#include "Vexo_RIFXRQProperties.h"
#include "Vexo_RIFXRenderStatusModifier.h"
#include "Vexo_RIFXWriter.h"

namespace {

using pft::Range;

// Has no trailing slash, while the template size test below passes a folder that ends in one; the
// rewriter has to find its template files under both spellings.
const std::string kResources = std::string(AMBREL_TEST_DATA_DIR) + "/../../resources";

// Tests that switch the option templates off still pass this context, so a refusal there cannot be
// put down to an unknown plug-in folder.
TarkuRIFXPluginContext shippedTemplates() {
  TarkuRIFXPluginContext context;
  context.pluginFolder = kResources;
  return context;
}

// Turns an offset inside a record into a half-open range of the whole file: with a record at 1000,
// field(1000, 12, 4) covers bytes 1000 to 1015 less the first twelve, that is 1012 up to but not
// including 1016.
Range field(size_t base, size_t at, size_t n) { return Range(base + at, base + at + n); }

// Reads the file back through the real parser rather than at raw offsets, so a copy that can no
// longer be parsed fails here too. The parser gets one 25.0 per expected item, so count has to
// match the number of records in the file.
std::vector<std::string> statusesOf(const std::string& path, int hostVersion, size_t count) {
  Vexo_RIFXRQProperties parser(std::vector<double>(count, 25.0));
  parser.hostVersion = hostVersion;
  parser.parse(path.c_str());
  std::vector<std::string> out;
  for (auto* item : parser.getRenderQueueItems()) out.push_back(std::to_string(item->progress->readStatus));
  return out;
}

// Item numbers count from zero. Choosing item 2 of four gives it status 2 and leaves the other
// three at 6, which is why the status word of every record is allowed to change but the words at
// 82 and 430 only in the chosen one.
TEST(OutputModuleRewrite, QueuesOneItemAndKeepsLengthAndLayout) {
  fx::Project p;
  for (int i = 0; i < 4; ++i) p.items.push_back(fx::makeItem(i, 1, 652));
  const std::string src = fx::project(p);
  const std::string srcPath = pft::writeTemp(src);
  const std::string dstPath = testhome::makeTempDir("pf") + "/copy.aep";

  Vexo_RIFXOutputModuleParser rewriter(false, shippedTemplates());
  ASSERT_TRUE(rewriter.rewrite(srcPath.c_str(), dstPath.c_str(), 2, "UNUSED"));
  const std::string copy = testhome::readFile(dstPath);

  std::vector<Range> allowed;
  for (int i = 0; i < 4; ++i) allowed.push_back(field(pft::itemAt(src, i), 12, 4));
  const size_t chosen = pft::itemAt(src, 2);
  allowed.push_back(field(chosen, 82, 4));
  allowed.push_back(field(chosen, 430, 4));
  // The ranges only permit a difference and do not demand one, so a rewriter that changed nothing
  // would pass this line. The value checks after it prove that the writes took place.
  EXPECT_TRUE(pft::onlyChangedIn(src, copy, allowed));
  EXPECT_EQ(statusesOf(dstPath, 7, 4), (std::vector<std::string>{"6", "6", "2", "6"}));
  EXPECT_EQ(fx::get32(copy, chosen + 82), 1u);
  EXPECT_EQ(fx::get32(copy, chosen + 430), 0u);
  // Only the copy itself: no temporary file left beside it.
  EXPECT_EQ(pft::listFolder(dstPath.substr(0, dstPath.rfind('/'))), (std::vector<std::string>{"copy.aep"}));
}

// Runs one option at a time against the same source. Four fields may change in each case: both
// status words, and 82 and 430 of the chosen record. Anything else has to be listed by the case,
// so an option that spills into another field fails.
TEST(OutputModuleRewrite, RenderSettingsOfTheChosenItem) {
  fx::Project p;
  for (int i = 0; i < 2; ++i) p.items.push_back(fx::makeItem(i, 1, 652));
  // Starts the word at 414 from 1 so that the composition rate case has something to clear. In the
  // cases that do not list 414 it must survive as 1.
  fx::put32(p.items[1].record, 414, 1);
  const std::string src = fx::project(p);
  const std::string srcPath = pft::writeTemp(src);
  const size_t r = pft::itemAt(src, 1);

  struct Case {
    const char* name;
    // The lambdas capture nothing, which is what lets them convert to this plain function pointer.
    void (*set)(Vexo_RIFXOutputModuleParser&);
    std::vector<std::pair<size_t, uint32_t>> words;  // expected 32-bit fields
    std::vector<std::pair<size_t, uint16_t>> shorts;
  } cases[] = {
      {"keep skip existing", [](Vexo_RIFXOutputModuleParser& o) { o.keepSkipExisting = 1; },
       {{82, 0}, {430, 1}}, {}},
      {"full resolution", [](Vexo_RIFXOutputModuleParser& o) { o.setScaleMod(true); }, {}, {{58, 1}, {60, 1}}},
      {"no fields or pulldown", [](Vexo_RIFXOutputModuleParser& o) { o.clearFieldAndPulldown = 1; },
       {{48, 0}, {52, 0}}, {}},
      {"composition rate", [](Vexo_RIFXOutputModuleParser& o) { o.useCompFrameRate = 1; }, {{414, 0}}, {}},
      {"forced rate",
       [](Vexo_RIFXOutputModuleParser& o) {
         // The forced rate needs both the switch and the value. The value carries the whole number
         // in its upper 16 bits, so 24 is stored as 24 * 65536 = 1572864 at offset 44.
         o.forceFrameRate = 1;
         o.forcedFrameRate = 24u << 16;
       },
       {{414, 1}, {44, 24u << 16}}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string dstPath = testhome::makeTempDir("pf") + "/copy.aep";
    // A new rewriter for each case keeps an option set by one case from leaking into the next.
    Vexo_RIFXOutputModuleParser rewriter(false, shippedTemplates());
    k.set(rewriter);
    ASSERT_TRUE(rewriter.rewrite(srcPath.c_str(), dstPath.c_str(), 1, "UNUSED"));
    const std::string copy = testhome::readFile(dstPath);
    std::vector<Range> allowed = {field(pft::itemAt(src, 0), 12, 4), field(r, 12, 4), field(r, 82, 4),
                                  field(r, 430, 4)};
    // Listing a field does two jobs: it widens the allowed ranges and pins the expected value. The
    // first case repeats 82 and 430, which are already allowed, because it expects 0 and 1 there
    // instead of the usual 1 and 0.
    for (const auto& w : k.words) {
      allowed.push_back(field(r, w.first, 4));
      EXPECT_EQ(fx::get32(copy, r + w.first), w.second) << w.first;
    }
    for (const auto& s : k.shorts) {
      allowed.push_back(field(r, s.first, 2));
      EXPECT_EQ(fx::get16(copy, r + s.first), s.second) << s.first;
    }
    EXPECT_TRUE(pft::onlyChangedIn(src, copy, allowed));
  }
}

// Both module sizes are run because the record length goes with the host version: 652 bytes for 7
// and 708 for 8. The version is therefore set on the rewriter as well as on the parser that reads
// the copy.
TEST(OutputModuleRewrite, OptionTemplatesGoIntoTheFirstModuleOnly) {
  struct Case {
    int hostVersion;
    size_t moduleSize;
  } cases[] = {{7, 652}, {8, 708}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.hostVersion);
    fx::Project p;
    // The last argument is the size of the render options data. The chosen item has 100 bytes,
    // more than the 15 of the template, and two modules, so the test can tell the first from the
    // second. The odd 33 of the last item also brings a pad byte into the chunks that follow the
    // chosen one.
    p.items = {fx::makeItem(0, 1, k.moduleSize), fx::makeItem(1, 2, k.moduleSize, 100),
               fx::makeItem(2, 1, k.moduleSize, 33)};
    const std::string src = fx::project(p);
    const std::string srcPath = pft::writeTemp(src);
    const std::string dstPath = testhome::makeTempDir("pf") + "/copy.aep";

    Vexo_RIFXOutputModuleParser rewriter(true, shippedTemplates());
    ASSERT_TRUE(rewriter.isValid());
    rewriter.hostVersion = k.hostVersion;
    rewriter.applyStartFrame = 1;
    // Four different byte values, so that a swapped byte order or a shifted write shows up in the
    // comparison below.
    rewriter.startFrame = 0x01020304;
    ASSERT_TRUE(rewriter.rewrite(srcPath.c_str(), dstPath.c_str(), 1, "UNUSED"));
    const std::string copy = testhome::readFile(dstPath);

    // Both offsets point at the chunk data, not at the chunk header; the size word sits in the
    // four bytes just before. They are looked up in the source but used on the copy, which works
    // only because the rewrite moves nothing.
    const size_t roou = fx::offsetOf(src, p.items[1].modules[0].roou);
    const size_t ropt = fx::offsetOf(src, p.items[1].modules[0].ropt);
    ASSERT_NE(roou, std::string::npos);
    ASSERT_NE(ropt, std::string::npos);
    std::vector<Range> allowed = {Range(roou, roou + 140), Range(ropt, ropt + 100)};
    for (int i = 0; i < 3; ++i) allowed.push_back(field(pft::itemAt(src, i), 12, 4));
    allowed.push_back(field(pft::itemAt(src, 1), 82, 4));
    allowed.push_back(field(pft::itemAt(src, 1), 430, 4));
    // The flag word at offset 6 changes in both modules, unlike the templates, whose ranges above
    // cover the first module alone.
    for (int m = 0; m < 2; ++m) allowed.push_back(field(pft::moduleAt(src, 1, m), 6, 2));
    EXPECT_TRUE(pft::onlyChangedIn(src, copy, allowed));

    // Both module records of the chosen item number from the start frame.
    for (int m = 0; m < 2; ++m) EXPECT_EQ(fx::get16(copy, pft::moduleAt(src, 1, m) + 6), 0x0108);
    // Other items' modules and the unrelated pair after the section stay.
    EXPECT_EQ(fx::get16(copy, pft::moduleAt(src, 2, 0) + 6), 0x0100);

    // The "Roou": format ranges from the template, start number, cleared and kept bytes.
    const std::string own = p.items[1].modules[0].roou;
    // The rewriter takes its templates from the resource folder while the expected bytes come from
    // this built-in array, so the two have to be kept identical.
    const uint8_t* tmpl = AmbrelOutputOptions::kHandOverOutputInfo;
    for (size_t b = 0; b < 140; ++b) {
      const uint8_t got = uint8_t(copy[roou + b]);
      uint8_t want;
      // The start number has to be tested first because bytes 16 to 19 also lie below 34. It is
      // stored high byte first: byte 16 shifts by 24 and gives 0x01, byte 19 shifts by 0 and gives
      // 0x04. Bytes 34 to 69, 78 to 95 and 112 to 139 fall through to the item's own data.
      if (b >= 16 && b < 20)
        want = uint8_t(0x01020304u >> (8 * (19 - b)));
      else if (b < 34 || (b >= 96 && b < 112))
        want = tmpl[b];
      else if (b >= 70 && b < 78)
        want = 0;
      else
        want = uint8_t(own[b]);
      EXPECT_EQ(got, want) << "Roou byte " << b;
    }
    // The "Ropt": 15 template bytes, then zeros up to its own size.
    EXPECT_EQ(copy.substr(ropt, 15),
              std::string(reinterpret_cast<const char*>(AmbrelOutputOptions::kHandOverRenderOptions), 15));
    // 100 - 15 = 85 bytes of the old options must be zeroed; leaving them would mix old settings
    // with the template.
    EXPECT_EQ(copy.substr(ropt + 15, 85), std::string(85, '\0'));
    // The declared size stays at 100 although only 15 bytes carry template data. Shrinking it
    // would shift every later chunk.
    EXPECT_EQ(fx::get32(copy, ropt - 4), 100u);

    // The copy reads back: same items and replaced ids.
    Vexo_RIFXRQProperties parser({25, 25, 25});
    parser.hostVersion = k.hostVersion;
    parser.parse(dstPath.c_str());
    ASSERT_EQ(parser.getRenderQueueItems().size(), 3u);
    EXPECT_EQ(parser.getRenderQueueItems()[1]->getReplaceIDs(), (std::vector<int32_t>{1010, 1011}));
  }
}

// Ten bytes cannot hold the 15-byte template, and growing the chunk would break the fixed layout,
// so the render options are left as they are. The two templates are handled independently: the
// output info is still replaced, and the rewrite still succeeds.
TEST(OutputModuleRewrite, ShortRenderOptionsStayButOutputInfoIsReplaced) {
  fx::Project p;
  p.items = {fx::makeItem(0, 1, 652, 10)};
  const std::string src = fx::project(p);
  const std::string srcPath = pft::writeTemp(src);
  const std::string dstPath = testhome::makeTempDir("pf") + "/copy.aep";
  Vexo_RIFXOutputModuleParser rewriter(true, shippedTemplates());
  ASSERT_TRUE(rewriter.rewrite(srcPath.c_str(), dstPath.c_str(), 0, "UNUSED"));
  const std::string copy = testhome::readFile(dstPath);
  const size_t roou = fx::offsetOf(src, p.items[0].modules[0].roou);
  const size_t r = pft::itemAt(src, 0);
  EXPECT_TRUE(pft::onlyChangedIn(src, copy, {Range(roou, roou + 140), field(r, 12, 4), field(r, 82, 4),
                                             field(r, 430, 4)}));
  EXPECT_EQ(copy.substr(roou, 4), "AMB_");
}

// Refusals come in two forms that callers must both handle: false for a bad item number, missing
// templates or an unusable destination, and RIFF::Exception for a source that is missing or
// malformed.
TEST(OutputModuleRewrite, RefusesWithoutWritingAnything) {
  fx::Project p;
  p.items = {fx::makeItem(0, 1, 652), fx::makeItem(1, 1, 652)};
  const std::string good = fx::project(p);
  const std::string goodPath = pft::writeTemp(good);

  // A destination that already holds something keeps it after a refusal.
  struct Case {
    const char* name;
    std::string source;
    int item;
    bool options;
    TarkuRIFXPluginContext context;
    bool throws;
  };
  std::string shortRecords = good;
  {
    // Declare 3 items over 2 records.
    const size_t lhd = good.find("lhd3", good.find("Rhed" + fx::be32(3)));
    // The first 8 skips the chunk's ID and size, the second reaches the count inside its data. The
    // search for lhd3 starts at the Rhed bytes so that an earlier list header is not patched by
    // mistake.
    shortRecords.replace(lhd + 8 + 8, 4, fx::be32(3));
  }
  std::string trailing = good + "junk";
  TarkuRIFXPluginContext noFolder;
  TarkuRIFXPluginContext emptyFolder;
  emptyFolder.pluginFolder = testhome::makeTempDir("noplugin");
  std::vector<Case> cases = {
      {"chosen item beyond the queue", good, 2, false, shippedTemplates(), false},
      {"negative item", good, -1, false, shippedTemplates(), false},
      {"templates not found", good, 0, true, emptyFolder, false},
      {"plug-in location unknown", good, 0, true, noFolder, false},
      {"record count beyond its chunk", shortRecords, 0, false, shippedTemplates(), true},
      {"bytes after the root", trailing, 0, false, shippedTemplates(), true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string dir = testhome::makeTempDir("pf");
    const std::string srcPath = dir + "/src.aep";
    const std::string dstPath = dir + "/copy.aep";
    ASSERT_TRUE(testhome::writeFile(srcPath, k.source));
    // Filling the destination beforehand shows that the rewriter does not open it for writing
    // until the copy is complete; truncating it early would lose the old contents.
    ASSERT_TRUE(testhome::writeFile(dstPath, "previous"));
    Vexo_RIFXOutputModuleParser rewriter(k.options, k.context);
    if (k.throws)
      EXPECT_THROW(rewriter.rewrite(srcPath.c_str(), dstPath.c_str(), k.item, "UNUSED"), RIFF::Exception);
    else
      EXPECT_FALSE(rewriter.rewrite(srcPath.c_str(), dstPath.c_str(), k.item, "UNUSED"));
    EXPECT_EQ(testhome::readFile(dstPath), "previous");
    // The two files are the source and the old destination.
    EXPECT_EQ(pft::listFolder(dir).size(), 2u);  // no temporary file left
  }

  // A missing source: the exception leaves before any copy exists.
  const std::string dir = testhome::makeTempDir("pf");
  Vexo_RIFXOutputModuleParser rewriter(false, shippedTemplates());
  EXPECT_THROW(rewriter.rewrite((dir + "/none.aep").c_str(), (dir + "/copy.aep").c_str(), 0, "UNUSED"),
               RIFF::Exception);
  EXPECT_TRUE(pft::listFolder(dir).empty());
  // A destination folder that does not exist.
  EXPECT_FALSE(rewriter.rewrite(goodPath.c_str(), (dir + "/no/such/copy.aep").c_str(), 0, "UNUSED"));
}

// Each failing case spoils just one of the two files, so one bad template is enough to make the
// rewriter invalid. A size that is too short is refused like one that is too long. The exact case
// also shows that 15 data bytes are accepted without a pad byte at the end of the file.
TEST(OutputModuleRewrite, TemplateFilesMustHoldExactSizes) {
  struct Case {
    const char* name;
    uint32_t roptSize;
    uint32_t roouSize;
    bool valid;
  } cases[] = {{"exact", 15, 140, true}, {"render options too long", 16, 140, false},
               {"output options too long", 15, 4000, false}, {"render options short", 14, 140, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TarkuRIFXPluginContext context;
    context.pluginFolder = testhome::makeTempDir("plugin") + "/";
    ASSERT_TRUE(testhome::writeFile(context.pluginFolder + "amb-opts.ropts",
                                    "Ropt" + fx::be32(k.roptSize) + std::string(k.roptSize, 'o')));
    ASSERT_TRUE(testhome::writeFile(context.pluginFolder + "amb-opts.roous",
                                    "Roou" + fx::be32(k.roouSize) + std::string(k.roouSize, 'u')));
    Vexo_RIFXOutputModuleParser rewriter(true, context);
    EXPECT_EQ(rewriter.isValid(), k.valid);
  }
}

// ---------------------------------------------------------------------------

TEST(RenderStatusRewrite, WritesStatusesTimesAndPaths) {
  // One, zero and two modules, so that a path written for the last item lands in the right place
  // only if modules are counted per item.
  fx::Project p;
  p.items = {fx::makeItem(0, 1, 652), fx::makeItem(1, 0, 652), fx::makeItem(2, 2, 652)};
  const std::string src = fx::project(p);
  const std::string srcPath = pft::writeTemp(src);
  const std::string dstPath = testhome::makeTempDir("pf") + "/copy.aep";

  Vexo_RenderQueueItem a(25), b(25), c(25);
  // Times are written only when currentStatus differs from readStatus. Here 2 becomes 6, so the
  // start and the duration go into the record; b keeps 2 and its 5 and 9 must not appear in the
  // copy.
  a.progress->readStatus = 2;
  a.progress->currentStatus = 6;
  a.progress->startTime = 1000000;
  a.progress->endTime = 1000100;
  a.storageOverflow = 7;
  a.setSkipExistingFiles(1);
  a.outputPaths = {"/new/a_[####].png"};
  b.progress->readStatus = 2;
  b.progress->currentStatus = 2;  // unchanged: times stay
  b.progress->startTime = 5;
  b.progress->endTime = 9;
  b.storageOverflow = 1;
  c.progress->readStatus = 2;
  c.progress->currentStatus = 5;
  c.progress->startTime = 2000000;
  c.progress->endTime = 2000010;
  c.storageOverflow = 0;
  // A path that is exactly AMBREL-XXX leaves the module's stored path alone, so module 0 is
  // missing from the allowed ranges. The second path merely begins with the same text and must be
  // written like any other.
  c.outputPaths = {"AMBREL-XXX", "AMBREL-XXX/replaces.png"};

  // Items pair with records by position. They live on the stack here, so the rewriter may borrow
  // the pointers but must not delete them.
  Vexo_RIFXRenderStatusModifier rewriter({&a, &b, &c});
  ASSERT_TRUE(rewriter.rewrite(srcPath.c_str(), dstPath.c_str()));
  const std::string copy = testhome::readFile(dstPath);

  std::vector<Range> allowed;
  for (int i = 0; i < 3; ++i) {
    const size_t r = pft::itemAt(src, i);
    allowed.push_back(field(r, 12, 4));
    allowed.push_back(field(r, 82, 4));
    allowed.push_back(field(r, 430, 4));
  }
  for (int i : {0, 2}) {
    allowed.push_back(field(pft::itemAt(src, i), 466, 4));
    allowed.push_back(field(pft::itemAt(src, i), 470, 4));
  }
  allowed.push_back(field(pft::moduleAt(src, 0, 0), 72, 510));
  allowed.push_back(field(pft::moduleAt(src, 2, 1), 72, 510));
  EXPECT_TRUE(pft::onlyChangedIn(src, copy, allowed));

  const size_t r0 = pft::itemAt(src, 0), r1 = pft::itemAt(src, 1), r2 = pft::itemAt(src, 2);
  EXPECT_EQ(fx::get32(copy, r0 + 12), 6u);
  // The start is stored with a fixed offset added: 1000000 + 2082844800 = 2083844800. The next
  // field holds the duration and not the end time: 1000100 - 1000000 = 100.
  EXPECT_EQ(fx::get32(copy, r0 + 466), 1000000u + 2082844800u);
  EXPECT_EQ(fx::get32(copy, r0 + 470), 100u);
  EXPECT_EQ(fx::get32(copy, r0 + 430), 7u);
  EXPECT_EQ(fx::get32(copy, r0 + 82), 1u);
  EXPECT_EQ(fx::get32(copy, r1 + 12), 2u);
  // 1000 and 77 are the values already in the source record.
  EXPECT_EQ(fx::get32(copy, r1 + 466), 1000u);
  EXPECT_EQ(fx::get32(copy, r1 + 470), 77u);
  EXPECT_EQ(fx::get32(copy, r2 + 12), 5u);
  EXPECT_EQ(fx::get32(copy, r2 + 470), 10u);
  EXPECT_EQ(fx::get32(copy, r2 + 430), 0u);

  // The whole 510-byte field is compared, so the bytes after the 17 characters must be zero; a
  // longer old path must not show through behind the new one.
  std::string path0(510, '\0');
  path0.replace(0, 17, "/new/a_[####].png");
  EXPECT_EQ(copy.substr(pft::moduleAt(src, 0, 0) + 72, 510), path0);
  EXPECT_EQ(copy.substr(pft::moduleAt(src, 2, 1) + 72, 23), "AMBREL-XXX/replaces.png");
  EXPECT_EQ(statusesOf(dstPath, 7, 3), (std::vector<std::string>{"6", "2", "5"}));
}

// The path field is 510 bytes and needs a closing zero, so 509 characters are the most that fit. A
// longer path is refused rather than cut, since a shortened path would send output to the wrong
// place.
TEST(RenderStatusRewrite, RefusesWhatItCannotWriteWhole) {
  fx::Project p;
  p.items = {fx::makeItem(0, 1, 652), fx::makeItem(1, 1, 652)};
  const std::string srcPath = pft::writeTemp(fx::project(p));
  Vexo_RenderQueueItem a(25), b(25);
  struct Case {
    const char* name;
    std::vector<Vexo_RenderQueueItem*> items;
    std::string path;
    bool ok;
  } cases[] = {
      {"fewer items than records", {&a}, "AMBREL-XXX", false},
      {"no record", {&a, nullptr}, "AMBREL-XXX", false},
      {"path of 510 characters", {&a, &b}, std::string(510, 'p'), false},
      {"path of 509 characters", {&a, &b}, std::string(509, 'p'), true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string dir = testhome::makeTempDir("pf");
    // Only the last two cases pass b, so the path has no effect on the first two, which fail
    // because of the item list itself.
    b.outputPaths = {k.path};
    Vexo_RIFXRenderStatusModifier rewriter(k.items);
    EXPECT_EQ(rewriter.rewrite(srcPath.c_str(), (dir + "/copy.aep").c_str()), k.ok);
    EXPECT_EQ(pft::listFolder(dir).size(), k.ok ? 1u : 0u);
  }
}

// ---------------------------------------------------------------------------

TEST(RIFXWriter, RefusesDataThatDoesNotFillItsChunk) {
  const std::string dir = testhome::makeTempDir("pf");
  const std::string path = dir + "/w.aep";
  {
    Vexo_RIFXWriter writer(path.c_str());
    ASSERT_TRUE(writer.isOpen());
    FEE_RenderItemDiskRec rec[2] = {};
    // Two records of 514 bytes make 1028, one less than the declared 1029. The mismatch is
    // remembered: ok() and commit() fail afterwards as well.
    EXPECT_FALSE(writer.writeRenderQueueData(kRIFXId_ldat, 514 * 2 + 1, rec, 2));
    EXPECT_FALSE(writer.ok());
    EXPECT_FALSE(writer.commit());
  }
  // Checked after the block because the writer has to be destroyed first; by then nothing of the
  // abandoned output may remain.
  EXPECT_TRUE(pft::listFolder(dir).empty());

  // Zero fill in whole blocks plus a remainder, and the pad byte.
  {
    Vexo_RIFXWriter writer(path.c_str());
    const uint8_t data[3] = {1, 2, 3};
    EXPECT_TRUE(writer.writeRopts(kRIFXId_Ropt, 3 + 2500, data, 3, 2500));
    // 3 + 2 is 5, not the declared 10. The good chunk written just before does not rescue the
    // file: one failed write blocks the commit.
    EXPECT_FALSE(writer.writeRopts(kRIFXId_Ropt, 10, data, 3, 2));
    EXPECT_FALSE(writer.commit());
  }
  {
    Vexo_RIFXWriter writer(path.c_str());
    const uint8_t data[3] = {1, 2, 3};
    EXPECT_TRUE(writer.writeRopts(kRIFXId_Ropt, 3 + 2500, data, 3, 2500));
    // 8 bytes of header, 2503 of data and one pad byte give 2512. The pad byte moves the position
    // but is not counted in the chunk size, which is why the file below declares 2503 yet ends in
    // 2501 zeros.
    EXPECT_EQ(writer.position(), 8u + 2503 + 1);
    EXPECT_TRUE(writer.commit());
  }
  const std::string bytes = testhome::readFile(path);
  EXPECT_EQ(bytes, "Ropt" + fx::be32(2503) + std::string("\x01\x02\x03", 3) + std::string(2501, '\0'));
  EXPECT_EQ(pft::listFolder(dir).size(), 1u);
}

}  // namespace
