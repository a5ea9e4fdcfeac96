// Reading render items into Vexo_RenderQueueItem records, and the record's
// frame arithmetic.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "ProjectFileTestUtil.h"
#include "Vexo_RIFXRQProperties.h"
#include "Vexo_RenderQueueItem.h"

namespace {

// Builds items with one, two and one output modules. moduleRecord stores 1000 + item * 10 + module
// as the replaced id, so the ids in file order are 1000, 1010, 1011 and 1020, and an id credited
// to the wrong item shows at once.
std::string threeItemProject(size_t moduleSize, bool itemLists = true) {
  fx::Project p;
  p.items = {fx::makeItem(0, 1, moduleSize), fx::makeItem(1, 2, moduleSize), fx::makeItem(2, 1, moduleSize)};
  p.itemLists = itemLists;
  return fx::project(p);
}

TEST(RQProperties, ReadsItemsAndReplaceIdsForBothRecordSizes) {
  // Host version and record size have to agree: 7 goes with 652 bytes, 8 and 9 with 708. Each size
  // is also tried once with the module chunks inside a list per item and once with them lying flat
  // in the section.
  struct Case {
    int hostVersion;
    size_t moduleSize;
    bool itemLists;
  } cases[] = {{7, 652, true}, {8, 708, true}, {7, 652, false}, {9, 708, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.hostVersion);
    const std::string path = pft::writeTemp(threeItemProject(k.moduleSize, k.itemLists));
    // One composition rate per render item, in queue order; item 1 is later expected to report the
    // 30.0 given second.
    Vexo_RIFXRQProperties parser({25.0, 30.0, 24.0});
    parser.hostVersion = k.hostVersion;
    parser.parse(path.c_str());
    const auto items = parser.getRenderQueueItems();
    // A fatal assertion, because the lines after it index the result and would run past a shorter
    // one.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->getReplaceIDs(), (std::vector<int32_t>{1000}));
    EXPECT_EQ(items[1]->getReplaceIDs(), (std::vector<int32_t>{1010, 1011}));
    EXPECT_EQ(items[2]->getReplaceIDs(), (std::vector<int32_t>{1020}));
    EXPECT_DOUBLE_EQ(items[1]->getCompFrameRate(), 30.0);
  }
}

TEST(RQProperties, TakesTheRecordFields) {
  fx::Project p;
  p.items = {fx::makeItem(0, 1, 652), fx::makeItem(1, 1, 652)};
  // Only item 1 is altered, so item 0 shows the fixture's values and item 1 shows that each record
  // is read at its own 514-byte stride.
  fx::put32(p.items[1].record, 12, 6);
  fx::put32(p.items[1].record, 414, 1);  // custom rate 30 (at 44)
  fx::put32(p.items[1].record, 82, 1);
  // Four different bytes, so that a field read too narrow or in the wrong byte order cannot pass.
  fx::put32(p.items[1].record, 430, 0x01020304);
  const std::string path = pft::writeTemp(fx::project(p));

  // hostVersion stays at its default here, which has to accept the 652-byte records built above.
  Vexo_RIFXRQProperties parser({25.0, 25.0});
  parser.parse(path.c_str());
  const auto items = parser.getRenderQueueItems();
  ASSERT_EQ(items.size(), 2u);
  const Vexo_RenderQueueItem* a = items[0];
  EXPECT_STREQ(a->getField(), "Upper Field First");
  char* pulldown = a->getPulldown();
  EXPECT_STREQ(pulldown, "SWWWS");
  // getPulldown hands out a C string that the caller owns and releases with free, unlike getField,
  // whose result is not released.
  free(pulldown);
  EXPECT_EQ(a->getQuality(), 2);
  // Bytes 58 = 2 and 60 = 1: horizontal scale 2, vertical 1.
  EXPECT_EQ(a->getXScale(), 2);
  EXPECT_EQ(a->getYScale(), 1);
  // Custom-rate flag 0: the record's rate is kept but the composition rate used.
  EXPECT_DOUBLE_EQ(a->getFramerate(), -1.0);
  // The start is 50/25 = 2 seconds, which at the composition rate of 25 is frame 50.
  EXPECT_DOUBLE_EQ(a->getStartFrameAsDouble(), 50.0);
  EXPECT_DOUBLE_EQ(a->getNumFramesAsDouble(), 100.0);
  EXPECT_EQ(a->getSkipExistingFiles(), 0);
  EXPECT_EQ(a->storageOverflow, 1u);
  // The status word at offset 12 of the record fills both the status as read and the current one.
  EXPECT_EQ(a->progress->readStatus, 2);
  EXPECT_EQ(a->progress->currentStatus, 2);

  const Vexo_RenderQueueItem* b = items[1];
  EXPECT_DOUBLE_EQ(b->getFramerate(), 30.0);
  // The same 2 seconds, now at the custom rate: 30 << 16 at offset 44 is 30 in 16.16 fixed point,
  // giving frame 60.
  EXPECT_DOUBLE_EQ(b->getStartFrameAsDouble(), 60.0);
  EXPECT_EQ(b->getSkipExistingFiles(), 1);
  EXPECT_EQ(b->storageOverflow, 0x01020304u);
  EXPECT_EQ(b->progress->readStatus, 6);
  EXPECT_EQ(b->progress->currentStatus, 6);

  Vexo_RIFXRQProperties ignoring({25.0, 25.0});
  // Has to be set before parse. The record still holds field 1 and pulldown 3, yet both texts come
  // out as the one used for values without a label.
  ignoring.ignoreFieldAndPulldown = 1;
  ignoring.parse(path.c_str());
  const Vexo_RenderQueueItem* c = ignoring.getRenderQueueItems()[0];
  EXPECT_STREQ(c->getField(), "peanutbutter");
  char* none = c->getPulldown();
  EXPECT_STREQ(none, "peanutbutter");
  free(none);
}

TEST(RQProperties, ItemWithoutOutputModulesDoesNotShiftLaterItems) {
  fx::Project p;
  // Item 1 has a module count of 0, an empty "ldat" and no option chunks. A reader that skipped it
  // without counting it would give ids 1020 and 1021 to item 1.
  p.items = {fx::makeItem(0, 1, 652), fx::makeItem(1, 0, 652), fx::makeItem(2, 2, 652), fx::makeItem(3, 1, 652)};
  const std::string path = pft::writeTemp(fx::project(p));
  Vexo_RIFXRQProperties parser({25, 25, 25, 25});
  parser.parse(path.c_str());
  const auto items = parser.getRenderQueueItems();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0]->getReplaceIDs(), (std::vector<int32_t>{1000}));
  EXPECT_TRUE(items[1]->getReplaceIDs().empty());
  EXPECT_EQ(items[2]->getReplaceIDs(), (std::vector<int32_t>{1020, 1021}));
  EXPECT_EQ(items[3]->getReplaceIDs(), (std::vector<int32_t>{1030}));
}

TEST(RQProperties, ProjectWithoutSectionHasNoItems) {
  // The "Rhed" sits inside the opaque "btdk" list, so it must not be taken for the start of a
  // section; an empty rate list is fine when there are no items.
  const std::string path =
      pft::writeTemp(fx::rifx("Egg!", {fx::chunk("head", "abc"), fx::list("btdk", {fx::chunk("Rhed", "")})}));
  Vexo_RIFXRQProperties parser({});
  parser.parse(path.c_str());
  EXPECT_TRUE(parser.getRenderQueueItems().empty());
}

// Damaged or inconsistent projects: an error, no items, never an over-read.
TEST(RQProperties, RejectsMalformedSections) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<double> rates;
    int hostVersion;
  };
  std::vector<Case> cases;
  auto section = [](const std::vector<std::string>& chunks) {
    return fx::rifx("Egg!", {fx::list("Proj", chunks)});
  };
  const std::string rec = fx::itemRecord(0);
  const std::string om = fx::moduleRecord(0, 0, 652);
  // The chunks that follow the item records for one item with one module, joined flat into a
  // single string.
  const std::string item0 = fx::lhd3(1) + fx::chunk("ldat", om) + fx::chunk("Roou", fx::roouBody(0, 0)) +
                            fx::chunk("Ropt", fx::roptBody(0, 0, 20));
  // The count occupies bytes 8 to 11, so a body of 11 bytes cuts off its last byte.
  cases.push_back({"short item header", section({fx::chunk("Rhed", ""), fx::chunk("lhd3", std::string(11, '\0'))}),
                   {25}, 7});
  // Two records need 1028 bytes, but the chunk holds 514.
  cases.push_back({"item records shorter than their count",
                   section({fx::chunk("Rhed", ""), fx::lhd3(2), fx::chunk("ldat", rec), item0}), {25, 25}, 7});
  cases.push_back({"count far beyond the chunk",
                   section({fx::chunk("Rhed", ""), fx::lhd3(0xFFFFFFFFu), fx::chunk("ldat", rec)}), {25}, 7});
  // The module record has 652 bytes, while host version 8 expects 708.
  cases.push_back({"module records of the other release",
                   section({fx::chunk("Rhed", ""), fx::lhd3(1), fx::chunk("ldat", rec), item0}), {25}, 8});
  cases.push_back({"short module header",
                   section({fx::chunk("Rhed", ""), fx::lhd3(1), fx::chunk("ldat", rec), fx::chunk("lhd3", "abc")}),
                   {25}, 7});
  cases.push_back({"section ends before the last item's options",
                   section({fx::chunk("Rhed", ""), fx::lhd3(1), fx::chunk("ldat", rec), fx::lhd3(1),
                            fx::chunk("ldat", om)}),
                   {25}, 7});
  cases.push_back({"no item records after the header", section({fx::chunk("Rhed", ""), fx::lhd3(1)}), {25}, 7});
  cases.push_back({"fewer rates than items",
                   section({fx::chunk("Rhed", ""), fx::lhd3(1), fx::chunk("ldat", rec), item0}), {}, 7});
  std::string zeroScale = rec;
  // Offset 32 is the duration's time scale. The fixture's span type is 2, custom, so the duration
  // 100/0 would really be used.
  fx::put32(zeroScale, 32, 0);
  cases.push_back({"custom span with time scale 0",
                   section({fx::chunk("Rhed", ""), fx::lhd3(1), fx::chunk("ldat", zeroScale), item0}), {25}, 7});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = pft::writeTemp(k.file);
    Vexo_RIFXRQProperties parser(k.rates);
    parser.hostVersion = k.hostVersion;
    EXPECT_THROW(parser.parse(path.c_str()), RIFF::Exception);
    // A failed parse must leave no items behind, not even those read before the damage was met.
    EXPECT_TRUE(parser.getRenderQueueItems().empty());
  }
}

TEST(RQProperties, ZeroScaleOutsideACustomSpanIsHarmless) {
  fx::Project p;
  p.items = {fx::makeItem(0, 1, 652)};
  fx::put32(p.items[0].record, 418, 1);  // work area: start and duration unused
  fx::put32(p.items[0].record, 24, 0);
  fx::put32(p.items[0].record, 32, 0);
  const std::string path = pft::writeTemp(fx::project(p));
  Vexo_RIFXRQProperties parser({25});
  parser.parse(path.c_str());
  ASSERT_EQ(parser.getRenderQueueItems().size(), 1u);
  // Span type 1 answers with the marker -6 instead of a computed frame, so the zero scales are
  // never divided by.
  EXPECT_EQ(parser.getRenderQueueItems()[0]->getStartFrame(), -6);
}

TEST(RQProperties, MissingFileThrowsOutOfParse) {
  Vexo_RIFXRQProperties parser({});
  const std::string path = testhome::makeTempDir("pf") + "/none.aep";
  try {
    parser.parse(path.c_str());
    FAIL() << "no exception";
  } catch (const RIFF::Exception& e) {
    EXPECT_EQ(e.Message, "Can't open \"" + path + "\"");
  }
}

// ---------------------------------------------------------------------------
// The record's arithmetic.

TEST(RenderQueueItem, FrameArithmetic) {
  // customRate is 16.16 fixed point. Types 0 and 1 yield the markers -5 and -6 in every result;
  // only type 2 computes frames from the start and duration fractions.
  struct Case {
    const char* name;
    double compRate;
    int32_t customFlag;
    int32_t customRate;
    int32_t type;
    int32_t start, startScale, duration, durationScale;
    double startFrame, frames;
    int32_t first, last;
  } cases[] = {
      {"comp rate 25", 25.0, 0, 0, 2, 50, 25, 100, 25, 50.0, 100.0, 50, 149},
      {"custom rate wins", 25.0, 1, 30 << 16, 2, 50, 25, 100, 25, 60.0, 120.0, 60, 179},
      {"29.97 cut at four decimals", 30000.0 / 1001.0, 0, 0, 2, 1001, 30000, 1001, 30000, 0.999999, 0.999999, 0, 0},
      {"comp length", 25.0, 0, 0, 0, 50, 25, 100, 25, -5.0, -5.0, -5, -5},
      {"work area", 25.0, 0, 0, 1, 50, 25, 100, 25, -6.0, -6.0, -6, -6},
      {"zero scale", 25.0, 0, 0, 2, 50, 0, 100, 0, 0.0, 0.0, 0, -1},
  };
  // For the 29.97 row, 30000/1001 is cut to 29.97, and 1001/30000 * 29.97 = 0.999999, just short
  // of one frame.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Vexo_RenderQueueItem item(k.compRate);
    item.setFramerate(k.customFlag, k.customRate);
    item.setTimeSpanType(k.type);
    item.setStart(k.start, uint32_t(k.startScale));
    item.setDuration(k.duration, uint32_t(k.durationScale));
    EXPECT_DOUBLE_EQ(item.getStartFrameAsDouble(), k.startFrame);
    EXPECT_DOUBLE_EQ(item.getNumFramesAsDouble(), k.frames);
    EXPECT_EQ(item.getStartFrame(), k.first);
    // The end frame is inclusive: 50 + 100 - 1 = 149, and a length of zero ends at -1. In the
    // 29.97 row it is 0, so the fractional length is not cut to 0 before the one is subtracted.
    EXPECT_EQ(item.getEndFrame(), k.last);
  }
}

TEST(RenderQueueItem, LabelsAndFreshState) {
  Vexo_RenderQueueItem item(25.0);
  EXPECT_TRUE(item.deleteList.empty());
  EXPECT_TRUE(item.outputPaths.empty());
  EXPECT_EQ(item.progress->readStatus, 0);
  EXPECT_EQ(item.progress->currentStatus, 0);
  EXPECT_EQ(item.progress->startTime, 0);
  EXPECT_EQ(item.progress->endTime, 0);
  // Before any setField the label is empty, which differs from the text that setField(0) produces.
  EXPECT_STREQ(item.getField(), "");
  const struct {
    int32_t field;
    const char* label;
  } fields[] = {{0, "peanutbutter"}, {1, "Upper Field First"}, {2, "Lower Field First"}, {3, "peanutbutter"}};
  for (const auto& f : fields) {
    item.setField(f.field);
    EXPECT_STREQ(item.getField(), f.label);
  }
  // Phases 1 to 10 have a pattern; the table tries both ends of that range and the values just
  // outside it.
  const struct {
    int32_t phase;
    const char* text;
  } phases[] = {{0, "peanutbutter"}, {1, "WSSWW"}, {5, "WWSSW"}, {10, "WWWWS"}, {11, "peanutbutter"}, {-1, "peanutbutter"}};
  for (const auto& ph : phases) {
    item.setPulldown(ph.phase);
    char* text = item.getPulldown();
    EXPECT_STREQ(text, ph.text);
    free(text);
  }
  // The vertical scale is the first argument, although the record stores the horizontal one first,
  // at offset 58.
  item.setResolution(3, 4);
  EXPECT_EQ(item.getYScale(), 3);
  EXPECT_EQ(item.getXScale(), 4);
  // The fraction is kept as given, with its sign and without being reduced or converted to frames.
  item.setStart(-7, 30);
  EXPECT_EQ(item.getStartFrameAsTime().value, -7);
  EXPECT_EQ(item.getStartFrameAsTime().scale, 30u);
  EXPECT_DOUBLE_EQ(roundDouble(2.345, 2), 2.35);
  // Halves go up, towards positive infinity; std::round would give -3 here.
  EXPECT_DOUBLE_EQ(roundDouble(-2.5, 0), -2.0);
}

}  // namespace
