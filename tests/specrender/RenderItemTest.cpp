// The speculative render item's frame arithmetic over a project file's
// render-item record, and the item built from a SpecRenderSetupDone answer.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "TarkuSpecRenderItem.h"
#include "VexoProtocolEvents.h"
#include "Vexo_RenderQueueItem.h"

namespace {

// Feeds hand-made render-item records and a set-up answer to TarkuSpecRenderItem and checks the
// frame numbers that come out. record() turns the plain numbers of a Record into a
// Vexo_RenderQueueItem, item25() supplies a composition at 25 fps, and adjustFrameValuesFrom()
// combines the two and stores its results in the item. Because those results stay in the item, the
// table tests build a fresh item for each case. The last test takes the other route, in which a
// message fills the item and no record is needed.
struct Record {
  int spanType = 2;                 // 0 whole composition, 1 work area, 2 custom
  int32_t startValue = 0;           // custom start, in 1/startScale seconds
  uint32_t startScale = 25;
  int32_t durationValue = 10;
  uint32_t durationScale = 25;
  int field = 0;
  int pulldown = 0;
};

std::unique_ptr<Vexo_RenderQueueItem> record(const Record& r) {
  std::unique_ptr<Vexo_RenderQueueItem> item(new Vexo_RenderQueueItem(25.0));
  item->setTimeSpanType(r.spanType);
  item->setStart(r.startValue, r.startScale);
  item->setDuration(r.durationValue, r.durationScale);
  item->setField(r.field);
  item->setPulldown(r.pulldown);
  // The arguments reach the item as yScale 2 and xScale 1, in that order. Their being unequal lets
  // the table test notice if the two are swapped.
  item->setResolution(2, 1);
  return item;
}

// The composition lasts 100/25 = 4 s, frames 0 to 99. Its work area starts at 50/25 = 2 s and
// lasts 1 s, frames 50 to 74. The caller owns the returned item.
TarkuSpecRenderItem* item25() {
  TarkuSpecRenderItem* item = new TarkuSpecRenderItem(0, "Disk:p.aep", nullptr, nullptr, false);
  item->compFrameRate = 25.0;
  item->itemDuration = {100, 25};
  item->workAreaStart = {50, 25};
  item->workAreaDuration = {25, 25};
  item->displayStartTime = {0, 25};
  return item;
}

// One frame at 25 fps. Dividing a time by it gives frames: a start of 21/50 s is 10.5 frames.
const A_Time kFrame = {1, 25};

}  // namespace

// With 2 as the first constructor argument, two entries of 29.97 stand ahead of the composition's
// 25.0.
TEST(SpecRenderItem, FakeFrameRatesPrecedeTheItemsOwn) {
  TarkuSpecRenderItem item(2, "Disk:p.aep", nullptr, nullptr, false);
  item.compFrameRate = 25.0;
  EXPECT_EQ((std::vector<double>{29.97, 29.97, 25.0}), item.getFakeFrameRates());
  EXPECT_EQ(3u, item.frameRates.size());
}

TEST(SpecRenderItem, FrameValuesFromTheRecord) {
  struct Case {
    const char* what;
    Record r;
    A_Time displayStart;
    int first, last;
    double layerOffset;
    int field;
    long phase;
  };
  // The first frame is the start rounded down, while layerOffset keeps the fraction: 21/50 s gives
  // frame 10 and offset 10.5, and 5 frames end at 14. With pulldown phase 5 a start of 12.5 still
  // gives frame 12, but offset 11.5. A display start of 10 moves the range to 10-109 and leaves
  // the offset at 0.
  const Case cases[] = {
      {"whole composition", {0}, {0, 25}, 0, 99, 0.0, 0, 0},
      {"whole composition, display start 10", {0}, {10, 25}, 10, 109, 0.0, 0, 0},
      {"work area", {1}, {0, 25}, 50, 74, 50.0, 0, 0},
      {"custom start 10.5, 5 frames", {2, 21, 50, 5, 25}, {0, 25}, 10, 14, 10.5, 0, 0},
      {"pulldown WWSSW at equal rates, start 12", {2, 12, 25, 4, 25, 0, 5}, {0, 25}, 12, 15, 12.0, 0, 5},
      {"pulldown WWSSW at equal rates, start 12.5", {2, 25, 50, 4, 25, 0, 5}, {0, 25}, 12, 15, 11.5, 0, 5},
      {"pulldown WSSWW", {2, 0, 25, 4, 25, 0, 1}, {0, 25}, 0, 3, 0.0, 0, 1},
      {"upper field first", {2, 0, 25, 1, 25, 1}, {0, 25}, 0, 0, 0.0, 1, 0},
      {"lower field first", {2, 0, 25, 1, 25, 2}, {0, 25}, 0, 0, 0.0, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TarkuSpecRenderItem> item(item25());
    item->displayStartTime = c.displayStart;
    auto r = record(c.r);
    ASSERT_TRUE(item->adjustFrameValuesFrom(*r, kFrame));
    EXPECT_EQ(c.first, item->firstFrame);
    EXPECT_EQ(c.last, item->lastFrame);
    EXPECT_DOUBLE_EQ(c.layerOffset, item->layerOffset);
    EXPECT_EQ(c.field, item->fieldOrder);
    EXPECT_EQ(c.phase, item->pulldownPhase);
    EXPECT_DOUBLE_EQ(25.0, item->outputFrameRate);
    EXPECT_EQ(1, item->xScale);
    EXPECT_EQ(2, item->yScale);
  }
}

TEST(SpecRenderItem, TimesWithoutAScaleAreRefused) {
  struct Case {
    const char* what;
    int spanType;
    A_Time frame;
    void (*spoil)(TarkuSpecRenderItem*);
  };
  // Each row spoils one time and picks the span type that needs it: 1 for the work area, 0 for the
  // composition's length and display start. A zero frame duration is refused as well as a zero
  // scale, since both would end up as divisors.
  const Case cases[] = {
      {"frame duration scale", 2, {1, 0}, [](TarkuSpecRenderItem*) {}},
      {"frame duration value", 2, {0, 25}, [](TarkuSpecRenderItem*) {}},
      {"work-area start", 1, {1, 25}, [](TarkuSpecRenderItem* i) { i->workAreaStart.scale = 0; }},
      {"work-area duration", 1, {1, 25}, [](TarkuSpecRenderItem* i) { i->workAreaDuration.scale = 0; }},
      {"composition duration", 0, {1, 25}, [](TarkuSpecRenderItem* i) { i->itemDuration.scale = 0; }},
      {"display start", 0, {1, 25}, [](TarkuSpecRenderItem* i) { i->displayStartTime = {5, 0}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TarkuSpecRenderItem> item(item25());
    c.spoil(item.get());
    Record rr;
    rr.spanType = c.spanType;
    auto r = record(rr);
    EXPECT_FALSE(item->adjustFrameValuesFrom(*r, c.frame));
  }
  // An item without its record in the project file is refused too.
  std::unique_ptr<TarkuSpecRenderItem> item(item25());
  EXPECT_FALSE(item->adjustFrameValues(kFrame));
}

TEST(SpecRenderItem, BuiltFromTheSetupAnswer) {
  for (int tc : {1, 2}) {
    VexoProtocolSpecRenderSetupDoneEvent m(0, 3, 4, "Disk:tmp:.__AProSRE.aep", "/out/[########].psd", tc, 1, 7, 42,
                                           29.97, 25.0, 2, 1, 6.5, 2, 3, 1, 1001, 30000, 1, 123456);
    TarkuSpecRenderItem item(&m);
    EXPECT_TRUE(item.initialized);
    EXPECT_TRUE(item.init());  // already initialised: no host needed
    EXPECT_EQ(4, item.rqIndex);
    EXPECT_STREQ("Disk:tmp:.__AProSRE.aep", item.projectPath);
    EXPECT_STREQ("/out/[########].psd", item.outputPath);
    EXPECT_EQ(tc == 1, item.temporallyDependentEffects);  // only 1 counts
    EXPECT_TRUE(item.skipExistingFiles);
    EXPECT_EQ(7, item.firstFrame);
    EXPECT_EQ(42, item.lastFrame);
    EXPECT_DOUBLE_EQ(29.97, item.compFrameRate);
    EXPECT_DOUBLE_EQ(25.0, item.outputFrameRate);
    EXPECT_EQ(2, item.xScale);
    EXPECT_EQ(1, item.yScale);
    EXPECT_DOUBLE_EQ(6.5, item.layerOffset);
    EXPECT_EQ(2, item.fieldOrder);
    EXPECT_EQ(3, item.pulldownPhase);
    EXPECT_TRUE(item.sequence);
    EXPECT_EQ(1001, item.itemDuration.value);
    EXPECT_EQ(30000u, item.itemDuration.scale);
    EXPECT_EQ(1, item.projectStartFrameOffset);
    EXPECT_EQ(123456u, item.approximateFrameSize);
    // Frame 5 starts at 0, not five frame lengths in, and frame 9 lasts the whole 1001 of
    // itemDuration, so neither answer here grows with the frame number.
    A_Time start = item.getFrameStartTime(5);
    EXPECT_EQ(0, start.value);
    EXPECT_EQ(30000u, start.scale);
    EXPECT_EQ(1001, item.getFrameDuration(9).value);
  }
}
