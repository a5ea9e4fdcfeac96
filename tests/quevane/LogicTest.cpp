// Quevane's window logic without a display: the theme's colours, the
// layout of the window's sections, the detail view's heights and texts,
// the progress bar's values and pulse, and the dock picture's numbers.
#include <gtest/gtest.h>

#include <cmath>

#include "QuevaneFakes.h"
#include "QuevaneLayout.h"
#include "UISettings.h"

using namespace qvqtest;

namespace {

// Checks the window's numbers by building plain state structs and models, calling them directly
// and comparing the results with hand-worked values. The layout tests fill one state, run the
// adjust function on it and read the same state back. The detail tests turn a stored queue item
// into a node, hand the node to the detail model, then ask for heights and texts. The progress bar
// test is one long sequence in which each check depends on the calls before it. The theme and dock
// picture tests are independent calculations.
float grey(const ui::Rgba& c) { return c.r; }

}  // namespace

TEST(QuevaneTheme, BaseGreyFollowsTheBrightnessDefault) {
  struct Case {
    int brightness;
    float grey;
    bool bright;
  };
  // Up to -100 the grey is fixed at 0.28. From -99 to 0 it is (166 + brightness) / 255, so -99
  // gives 67 / 255, slightly darker than at -100. Above 0 brightness counts half in whole numbers,
  // so 1 still gives 166 and 100 gives 216. The result stops at 1.0, reached at 178. The scheme
  // turns bright between 92 and 93, which is why -74 and -73 stand side by side.
  const Case cases[] = {{-100, 0.28f, false},        {-150, 0.28f, false},       {-99, 67 / 255.0f, false},
                        {-74, 92 / 255.0f, false},    {-73, 93 / 255.0f, true},   {0, 166 / 255.0f, true},
                        {1, 166 / 255.0f, true},      {100, 216 / 255.0f, true},  {178, 1.0f, true},
                        {200, 1.0f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.brightness);
    const UISettings t(c.brightness);
    EXPECT_NEAR(c.grey, grey(t.getBaseColor()), 1e-6);
    EXPECT_EQ(c.bright, t.isUsingBrightColorScheme());
    EXPECT_EQ(c.bright ? 0.0f : 0.95f, grey(t.getHeaderTitleColor()));
  }
  const UISettings dark(-100);
  // These shades are multiples of the base grey of 0.28: 0.28 * 1.4 = 0.392, then * 0.88, * 1.5
  // and * 1.1 below. A change to the base grey moves all four.
  EXPECT_NEAR(0.392, grey(dark.getScrollKnobGradientStartColor()), 1e-5);
  EXPECT_NEAR(0.2464, grey(dark.getScrollSlotGradientStartColor()), 1e-5);
  EXPECT_NEAR(0.42, grey(dark.getHeaderOutlineHighlightColor()), 1e-5);
  EXPECT_NEAR(0.308, grey(dark.getDetailViewTitleBackgroundColor()), 1e-5);
  EXPECT_EQ(193, dark.getDetailViewValueColor().red8());
  EXPECT_EQ(229, dark.getDetailViewValueColor().blue8());
  EXPECT_EQ(0.0f, UISettings(-73).getDetailViewValueColor().g);
  EXPECT_EQ(10, dark.getTriangleHorizOffset());
  EXPECT_EQ(-100, UISettings::instance().brightness());  // no default stored
}

namespace {

// The window as it is set up: 600 x 600, status area 70, bars 22, the
// detail area 200 at most, bottom bar 40.
QuevaneLayoutState windowAtStart() {
  // The y values count upwards from the bottom, and the pieces must fit together: the list ends at
  // 40 + 245 = 285 where the queue bar starts, the bar ends at 307, one point is left free, and
  // the detail view runs from 308 to the detail bar at 508. The expanded flags are left at their
  // defaults.
  QuevaneLayoutState s;
  s.window = ui::Rect{100, 100, 600, 600};
  s.detailBar = ui::Rect{0, 508, 600, 22};
  s.detailView = ui::Rect{0, 308, 600, 200};
  s.queueBar = ui::Rect{0, 285, 600, 22};
  s.queueScroll = ui::Rect{0, 40, 600, 245};
  s.bottomBarHeight = 40;
  s.maxDetailSize = 200;
  s.maxWindowHeight = 600;
  s.minWidth = 420;
  return s;
}

}  // namespace

TEST(QuevaneLayout, TheDetailHeightPlacesTheQueueBar) {
  struct Case {
    const char* name;
    bool detailExpanded;
    double recommended;
    double queueBarY;
    bool detailMoved;
  };
  // The queue bar lands at 355, 285 and 488. In the collapsed case its top is at 488 + 22 = 510,
  // so it overlaps the detail bar by 2 points.
  const Case cases[] = {
      {"less than the most: exactly the recommendation", true, 130, 508 - 130 - 22 - 1, true},
      {"more than the most: the most, frame kept", true, 304, 508 - 200 - 22 - 1, false},
      {"detail collapsed: 2 points above its bar's bottom", false, 130, 508 - 22 + 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuevaneLayoutState s = windowAtStart();
    s.detailExpanded = c.detailExpanded;
    s.recommendedDetailHeight = c.recommended;
    QuevaneAdjustWindowComponents(&s);
    EXPECT_EQ(c.queueBarY, s.queueBar.y);
    EXPECT_EQ(c.detailMoved, s.detailViewMoved);
    if (c.detailMoved) {
      EXPECT_EQ(508 - c.recommended, s.detailView.y);
      EXPECT_EQ(c.recommended, s.detailView.height);
    }
    EXPECT_EQ(!c.detailExpanded, s.detailScrollHidden);
    EXPECT_EQ(40, s.queueScroll.y);
    // The list fills whatever lies between the bottom bar and the queue bar, here 315, 245 or 448
    // points, while the window keeps its height.
    EXPECT_EQ(c.queueBarY - 40, s.queueScroll.height);
    EXPECT_EQ(600, s.window.height);
    EXPECT_EQ(510, s.minSize.height);
    EXPECT_EQ(0, s.maxSize.height);
  }
}

TEST(QuevaneLayout, CollapsingTheQueueShrinksFromTheBottomAndExpandingRestoresTheSetUpHeight) {
  QuevaneLayoutState s = windowAtStart();
  s.recommendedDetailHeight = 130;
  s.queueExpanded = false;
  QuevaneAdjustWindowComponents(&s);
  // A recommendation of 130 puts the queue bar at 355, so the window loses 316 points: its height
  // becomes 284 and its y 416. Since y is the bottom edge, it has to rise by the same amount to
  // hold the top at 700.
  const double shrink = 355 - 40 + 1;  // the queue list's height plus 1
  EXPECT_EQ(600 - shrink, s.window.height);
  EXPECT_EQ(100 + shrink, s.window.y);  // the top edge stays
  EXPECT_EQ(700, s.window.y + s.window.height);
  EXPECT_TRUE(s.compressed);
  EXPECT_TRUE(s.queueScrollHidden);
  // Equal minimum and maximum heights pin the collapsed window, so it can be resized in width
  // only.
  EXPECT_EQ(s.window.height, s.minSize.height);
  EXPECT_EQ(s.window.height, s.maxSize.height);
  EXPECT_EQ(420, s.minSize.width);

  // Expanding again restores the height taken at set-up.
  s.queueExpanded = true;
  // This call works on the state left by the collapse, so it shows that the full height survives
  // in the state.
  QuevaneAdjustWindowComponents(&s);
  EXPECT_EQ(600, s.window.height);
  EXPECT_EQ(700, s.window.y + s.window.height);
  EXPECT_FALSE(s.compressed);
  EXPECT_FALSE(s.queueScrollHidden);
  EXPECT_EQ(510, s.minSize.height);
}

namespace {

// Takes ownership of the item and deletes it once the node has been filled, so callers must add
// every record beforehand and must not touch the item afterwards.
std::unique_ptr<RQItemNode> node(TarkuPISSRenderQueueItem* item, int source) {
  auto n = std::make_unique<RQItemNode>();
  n->setRenderQueueItemData(item, 3);
  n->setSourceType(source);
  delete item;
  return n;
}

// Builds an item whose parameters are stored under p0000, p0001 and so on. The negative end frame
// is there for the frame text check. The caller owns the result, and node() frees it.
TarkuPISSRenderQueueItem* externalItem(const std::vector<std::string>& params) {
  auto* item = storedItem("Scene", "QueuedExternalRender");
  item->Add("KeyValuePair", "ProjectTypeER", "lightwave");
  item->Add("KeyValuePair", "StartFrameVal", "12");
  item->Add("KeyValuePair", "EndFrameVal", "-5");
  for (size_t i = 0; i < params.size(); ++i) {
    char key[24];  // "p" and any size_t in four digits or more
    snprintf(key, sizeof key, "p%04zu", i);
    item->Add("KeyValuePair", key, params[i].c_str());
  }
  return item;
}

}  // namespace

class QuevaneDetail : public QuevaneTest {};

TEST_F(QuevaneDetail, HeightsFollowTheOpenSections) {
  RQDetailModel m;
  // A header of 21 plus 109 for the open settings; closing them leaves the 21.
  EXPECT_EQ(130, m.updateHeight());  // no item, settings open
  m.toggleRenderSettings();
  EXPECT_EQ(21, m.updateHeight());
  m.toggleRenderSettings();

  auto host = node(storedItem("Comp", "Queued", {"Macintosh HD:a.mov", "Macintosh HD:b.mov"}), 1);
  m.setRQItemNode(host.get());
  // Three headers of 21, one for the settings and one for each module, plus the open settings and
  // 66 for each open module. Closing one module gives 304 - 66 = 238.
  EXPECT_EQ(21 * 3 + 109 + 2 * 66, m.updateHeight());  // 304
  m.toggleOutputModule(1);
  EXPECT_EQ(238, m.updateHeight());
  m.toggleOutputModule(7);  // outside: ignored
  m.toggleOutputModule(-1);
  EXPECT_EQ(238, m.updateHeight());
  // A new item opens its modules again; the settings flag stays.
  m.toggleRenderSettings();
  m.setRQItemNode(host.get());
  // 195 in all: module 1, closed above, counts as open again, while the settings stay closed.
  EXPECT_EQ(21 * 3 + 2 * 66, m.updateHeight());
}

TEST_F(QuevaneDetail, ExternalItemsShowTheirParameters) {
  auto ext = node(externalItem({"x($APBRK)Threads($APBRK)4", "y($APBRK)Camera($APBRK)Main", "z($APBRK)Pass($APBRK)",
                                "bad($APBRK)NoSecond"}),
                  1);
  ASSERT_TRUE(ext->isExternalRender());
  RQDetailModel m;
  m.setRQItemNode(ext.get());
  // c counts the keys beginning with "p0": four here.
  EXPECT_EQ(21 + 14 * (ext->getNumberOfCustomAttribs() + 4) + 25, m.updateHeight());
  const auto params = m.externalParameters();
  ASSERT_EQ(3u, params.size());  // the value without a second separator is left out
  EXPECT_EQ("Threads:", params[0].first);
  EXPECT_EQ("4", params[0].second);
  EXPECT_EQ("Pass:", params[2].first);
  EXPECT_EQ("", params[2].second);
  const std::string twelve = "12", minus = "-5";
  EXPECT_EQ("00000012", RQDetailModel::frameText(&twelve));
  EXPECT_EQ("-", RQDetailModel::frameText(&minus));
  EXPECT_EQ("-", RQDetailModel::frameText(nullptr));

  auto three = node(externalItem({"a($APBRK)A($APBRK)1", "b($APBRK)B($APBRK)2", "c($APBRK)C($APBRK)3"}), 1);
  m.setRQItemNode(three.get());
  // With three parameters this is 21 + 14 * 7 + 25, the other four rows being the custom
  // attributes.
  EXPECT_EQ(144, m.updateHeight());
}

TEST_F(QuevaneDetail, StatusTextsBySourceType) {
  RQDetailModel m;
  EXPECT_EQ("Details: - ", m.getStatusText());
  EXPECT_EQ("", m.getVerboseStatusText());
  auto queued = node(storedItem("Comp", "Queued"), RQItemNode::kSourceQueue);
  // The model gets a bare pointer while the test keeps ownership, so a node has to stay alive as
  // long as the model may read it.
  m.setRQItemNode(queued.get());
  EXPECT_EQ("Queued Item Detail:  Comp [proj.aep]", m.getStatusText());
  EXPECT_EQ("Comp\r\nproj.aep\r\n(Queued)", m.getVerboseStatusText());
  auto active = node(storedItem("Comp", "Rendering"), RQItemNode::kSourceNotSet);
  m.setRQItemNode(active.get());
  EXPECT_EQ("Active Item Detail: Comp [proj.aep]", m.getStatusText());
  EXPECT_EQ("Comp\r\nproj.aep\r\n(Currently Rendering)", m.getVerboseStatusText());
  auto* doneItem = storedItem("Comp", "Done");
  // The duration must be added before node() runs, because that call reads the item and then
  // deletes it.
  doneItem->Add("DynamicKVP", "QVQTimeDuration", 65);
  auto done = node(doneItem, RQItemNode::kSourceHistory);
  m.setRQItemNode(done.get());
  const std::string render = *done->getRenderTime();
  EXPECT_EQ("History Item Detail:  Comp [proj.aep]  -  Render Time: " + render + "  -  Done", m.getStatusText());
  // Only the beginning is compared; the text after "Started: " is left open.
  EXPECT_EQ(0u, m.getVerboseStatusText().find("Comp\r\nproj.aep\r\nStarted: "));
}

TEST(QuevaneProgressBar, FractionTextAndPulse) {
  ProgressBarModel p;
  EXPECT_EQ(0, p.value);
  EXPECT_EQ(1, p.maximum);
  p.setProgressValue(0.333f);
  // The percentage is rounded up: 33.3 shows as 34.
  EXPECT_EQ("34%", p.text());
  p.setProgressRange(5, 5);  // minimum equal to maximum: value - minimum
  // Setting the range also moves the value, here from 0.333 to 5. The next value then gives 5.5 -
  // 5 = 0.5 with no division by the empty range.
  EXPECT_EQ(5, p.value);
  p.setProgressValue(5.5f);
  EXPECT_FLOAT_EQ(0.5f, p.fraction());
  p.setProgressRange(0, 10);
  p.setProgressValue(15);
  EXPECT_FLOAT_EQ(1.5f, p.fraction());  // not clamped
  EXPECT_EQ("150%", p.text());

  p.start();
  // While the pulse runs, the bar is shown full and the text replaces the percentage. The value of
  // 15 is kept underneath, so stopping brings back 150%.
  EXPECT_EQ("Rendering", p.text());
  EXPECT_EQ(1, p.fraction());
  // Rising by 0.025 to 0.8 or more, falling by 0.05 to 0.61 or less.
  std::vector<float> seen;
  // Fourteen steps cover a whole cycle from 0.61: eight up to 0.81, four down to 0.61, and two up
  // again to 0.66.
  for (int i = 0; i < 14; ++i) {
    p.animatorStep();
    seen.push_back(p.brightness);
  }
  EXPECT_NEAR(0.635, seen[0], 1e-6);
  EXPECT_NEAR(0.81, seen[7], 1e-5);   // the first step at 0.8 or more
  EXPECT_FALSE(seen[7] < 0.8f);
  EXPECT_NEAR(0.76, seen[8], 1e-5);   // falls fast
  EXPECT_NEAR(0.61, seen[11], 1e-5);  // and rises again
  EXPECT_NEAR(0.635, seen[12], 1e-5);
  // Taken before stop(), while the brightness is near 0.66; stopping resets it to 0.61, so the two
  // blues must differ.
  const ui::Rgba bright = p.barColor();
  p.stop();
  EXPECT_FLOAT_EQ(0.61f, p.brightness);
  EXPECT_EQ("150%", p.text());
  EXPECT_NE(bright.b, p.barColor().b);
  // The colour is quantised to 8 bits and opaque.
  const ui::Rgba c = p.barColor();
  EXPECT_EQ(1, c.a);
  // The small addition keeps a product that falls just under a whole number, through float
  // rounding, from being floored one step too low.
  EXPECT_FLOAT_EQ(c.b, std::floor(c.b * 255.0f + 0.001f) / 255.0f);
}

TEST(QuevaneDockPicture, Numbers) {
  EXPECT_DOUBLE_EQ(0.5, DockProgressGeometry::fraction(50, 0, 100));
  EXPECT_DOUBLE_EQ(12, DockProgressGeometry::fraction(12, 0, -1));  // d becomes 1
  EXPECT_EQ("50/100", DockProgressGeometry::text(50, 100));
  EXPECT_EQ("12/-1", DockProgressGeometry::text(12, -1));
  const ui::Point at = DockProgressGeometry::badgeOrigin(ui::Size{128, 128}, ui::Size{80, 80}, ui::Size{24, 24});
  // The 80 point picture centred in 128 has its right edge at 104, and the badge is centred on
  // that edge, giving 92. Vertically the badge's far edge sits at 95% of the height, 121.6, giving
  // 97.6.
  EXPECT_DOUBLE_EQ(64 + 40 - 12, at.x);
  EXPECT_DOUBLE_EQ(128 * 0.95 - 24, at.y);
}
