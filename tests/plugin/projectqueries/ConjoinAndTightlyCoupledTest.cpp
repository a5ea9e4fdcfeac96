// The conjoin layer of the encoder instance, and the frame ranges of
// tightly coupled effects through nested compositions.
#include <string.h>

#include "QueriesTestSupport.h"
#include "TarkuAEGPUtilities.h"
#include "TightlyCoupledEffects.h"

namespace {

using pqtest::QueriesTest;

// Pairs of first and last frame, counted in the outermost composition's time. The tests below run
// at 25 frames a second, so seconds 2 to 4 become {50, 100}.
typedef std::vector<std::pair<int, int>> Bounds;

bool videoOn(const fake::Layer* layer) { return (layer->flags & AEGP_LayerFlag_VIDEO_ACTIVE) != 0; }

// Adding the conjoin layer has to silence the video of the layers already there and remember which
// ones it silenced; removing it has to leave the composition exactly as it was.
TEST_F(QueriesTest, ConjoinLayerTakesOverAndGivesBackTheVideo) {
  fake::Item* comp = host.addComp("Main", {1001, 30000});
  fake::Item* clip = host.addFootage("Clip", "Vol:clip.mov");
  // Layers 1 and 3 carry the video bit. The shy and locked bits are there to show that the
  // switching touches no other flag.
  const A_long flags[] = {0, AEGP_LayerFlag_VIDEO_ACTIVE, AEGP_LayerFlag_SHY,
                          AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_LOCKED};
  std::vector<fake::Layer*> layers;
  for (A_long f : flags) layers.push_back(host.addLayer(comp, clip, f));
  const std::string placeholder = dir + "/Ambrel_.amx";
  AEGP_CompH compH = reinterpret_cast<AEGP_CompH>(comp);

  AEGP_ItemH item = nullptr;
  ASSERT_EQ(A_Err_NONE, AddConjoinLayer(placeholder.c_str(), &item, compH, 10.0, 29.97, 2, 1, 0));
  fake::Item* footage = host.itemOf(item);
  ASSERT_NE(nullptr, footage);
  EXPECT_EQ(AEGP_ItemType_FOOTAGE, footage->type);
  EXPECT_EQ(pqtest::hfs(placeholder), footage->main->path);
  ASSERT_EQ(5u, comp->layers.size());
  EXPECT_EQ(footage, comp->layers[0]->source);
  // The host puts a new layer at index 0, so the four old layers now stand at 1 to 4.
  for (size_t i = 1; i < 5; ++i) EXPECT_FALSE(videoOn(comp->layers[i].get())) << i;
  // The recorded numbers are those from before the insertion: the layers with video were 1 and 3,
  // although they now sit at 2 and 4.
  EXPECT_EQ(std::vector<int32_t>({1, 3}), layerIndexes);
  // Whole frames when there is no pulldown; the rest as asked.
  EXPECT_EQ(0, footage->interp.il.type);
  EXPECT_EQ(1, footage->interp.il.order);
  EXPECT_EQ(0, footage->interp.il.pulldown);
  EXPECT_EQ(0, footage->interp.al.flags);
  EXPECT_DOUBLE_EQ(29.97, footage->interp.native_fps);
  // Ten frames of 1001/30000.
  EXPECT_EQ(10010, comp->layers[0]->offset.value);
  EXPECT_EQ(30000u, comp->layers[0]->offset.scale);
  // The host counts render options handles up on creation and down on disposal, so zero means none
  // was left open.
  EXPECT_EQ(0, host.liveRenderOptions);
  EXPECT_NE(std::string::npos, log().find("Layer offset: 10010/30000"));

  ASSERT_EQ(A_Err_NONE, RemoveConjoinLayer(item, compH));
  ASSERT_EQ(4u, comp->layers.size());
  // The same layer objects are back in the same order. Layers 0 and 2 had no video before and must
  // not gain it when the others are switched on again.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(layers[i], comp->layers[i].get());
    EXPECT_EQ(flags[i], comp->layers[i]->flags) << i;
  }
  // Removal deletes the imported footage item as well as its layer. itemOf only compares
  // addresses, so it can be asked about a handle whose item is gone.
  EXPECT_EQ(nullptr, host.itemOf(item));
}

// The offset is the start frame times the value of the frame step, over the step's unchanged
// scale: 10 x 1001 gives 10010/30000. Field type 2 is asked for in each case, but arrives as 0
// when there is no pulldown.
TEST_F(QueriesTest, ConjoinLayerInterpretationAndOffsets) {
  struct Case {
    A_Time step;
    double startFrame;
    long pulldown;
    A_long type, offsetValue;
  } cases[] = {
      {{1, 25}, 2.5, 0, 0, 2},           // 2.5 x 1 is truncated
      {{1001, 30000}, 10.0, 3, 2, 10010},  // a pulldown keeps the field type
      {{1, 25}, 0.0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    fake::Item* comp = host.addComp("Empty", c.step);  // no layers at all
    AEGP_CompH compH = reinterpret_cast<AEGP_CompH>(comp);
    AEGP_ItemH item = nullptr;
    ASSERT_EQ(A_Err_NONE, AddConjoinLayer((dir + "/a.amx").c_str(), &item, compH, c.startFrame, 25.0, 2, 2, c.pulldown));
    ASSERT_EQ(1u, comp->layers.size());
    // With no layers there is nothing to switch off, so nothing may be recorded for the removal to
    // restore.
    EXPECT_TRUE(layerIndexes.empty());
    EXPECT_EQ(c.type, host.itemOf(item)->interp.il.type);
    EXPECT_EQ(c.offsetValue, comp->layers[0]->offset.value);
    EXPECT_EQ(c.step.scale, comp->layers[0]->offset.scale);
    ASSERT_EQ(A_Err_NONE, RemoveConjoinLayer(item, compH));
    EXPECT_TRUE(comp->layers.empty());
  }
}

TEST_F(QueriesTest, ConjoinLayerFailures) {
  fake::Item* comp = host.addComp("Main");
  fake::Item* clip = host.addFootage("Clip", "Vol:clip.mov");
  host.addLayer(comp, clip);
  host.addLayer(comp, clip);
  AEGP_CompH compH = reinterpret_cast<AEGP_CompH>(comp);
  AEGP_ItemH item = nullptr;
  EXPECT_EQ(-37, AddConjoinLayer("relative/path.amx", &item, compH, 0, 25, 0, 0, 0));
  // The 1 lets the first call through: layer 0 is switched off and recorded, then the call for
  // layer 1 fails.
  host.fail("AEGP_SetLayerFlag", 1002, 1);
  EXPECT_EQ(1002, AddConjoinLayer((dir + "/a.amx").c_str(), &item, compH, 0, 25, 0, 0, 0));
  EXPECT_EQ(std::vector<int32_t>({0}), layerIndexes);  // what was switched off stays recorded
  EXPECT_NE(std::string::npos, log().find("AddConjoinLayer: Failed AEGP_SetLayerFlag Err=1002 file=TarkuConjoinLayer.cpp"));
  // fail() replaces only the entry of the function it names, so the SetLayerFlag failure above is
  // still armed here.
  host.fail("AEGP_GetProjectByIndex");
  EXPECT_EQ(A_Err_GENERIC, AddConjoinLayer((dir + "/a.amx").c_str(), &item, compH, 0, 25, 0, 0, 0));
  EXPECT_NE(std::string::npos, log().find("AddConjoingLayer: AEGP_GetProjectByIndex failed"));
  // The forced error is returned before the host looks at the layer handle, so the outcome does
  // not hang on which layer is passed.
  host.fail("AEGP_DeleteLayer", 1002);
  EXPECT_EQ(1002, RemoveConjoinLayer(item, compH));
  EXPECT_NE(std::string::npos, log().find("RemoveConjoinLayer: Failed AEGP_DeleteLayer Err=1002"));
}

// Loading empties the set before it opens the file, so the stale entry disappears even when there
// is no file to read.
TEST_F(QueriesTest, TightlyCoupledListFile) {
  std::set<std::string> list = {"stale"};
  // The plugin path goes in with the host's separators, while the list file is looked up, and
  // named in the log, under pluginFolder.
  std::string pluginPath = pqtest::hfs(pluginFolder + "AmbrelPro.so");
  TightlyCoupledEffects::initializeTightlyCoupledList(&list, pluginPath.c_str());
  EXPECT_TRUE(list.empty());
  EXPECT_NE(std::string::npos, log().find("ERROR\tUnable to open the tightly coupled effects list: " + pluginFolder +
                                          "KnownTightlyCoupledPlug-Ins.txt"));
  // Trailing blanks, tabs, form feeds and the carriage return are cut, and lines with nothing else
  // on them are dropped. Leading blanks and the tab inside a name belong to the name and stay.
  ASSERT_TRUE(testhome::writeFile(pluginFolder + "KnownTightlyCoupledPlug-Ins.txt",
                                  "Blur Motion  \r\n\n   \n  Lead Blank\tx\t\f\n"));
  TightlyCoupledEffects::initializeTightlyCoupledList(&list, pluginPath.c_str());
  EXPECT_EQ(std::set<std::string>({"Blur Motion", "  Lead Blank\tx"}), list);
  EXPECT_NE(std::string::npos, log().find("DEV\tLoaded Tightly Coupled MatchName: Blur Motion"));
}

// Sets up one outer composition, one footage item and a list on which Echo is the single listed
// effect; the tests add the layers.
class TightlyCoupledTest : public QueriesTest {
 protected:
  void SetUp() override {
    QueriesTest::SetUp();
    outer = host.addComp("Outer");
    clip = host.addFootage("Clip", "Vol:clip.mov");
    list = {"Echo"};
  }
  // The range of interest is given in seconds, and an end of -1 leaves it open. bounds and guide
  // outlive a call, so a test that gathers again resets them first.
  int gather(fake::Item* comp, double start, double end) {
    return TightlyCoupledEffects::gatherTCBoundsFromComp(reinterpret_cast<AEGP_CompH>(comp), &list, &bounds, 25.0,
                                                         &guide, 0.0, start, end);
  }
  fake::Item* outer;
  fake::Item* clip;
  std::set<std::string> list;
  Bounds bounds;
  bool guide = false;
};

TEST_F(TightlyCoupledTest, RangesOfListedEffects) {
  EXPECT_EQ(0, gather(outer, 0.0, -1.0));  // no layers
  EXPECT_TRUE(bounds.empty());
  fake::Layer* layer = host.addTimedLayer(outer, clip, 2, 0, 2, 1);  // seconds 2 to 4
  layer->effects = {"Blur", "Echo"};
  // This layer would add frames 0 to 250 if effects that are not on the list were counted.
  host.addTimedLayer(outer, clip, 0, 0, 10, 1)->effects = {"Blur"};
  EXPECT_EQ(0, gather(outer, 0.0, -1.0));
  EXPECT_EQ(Bounds({{50, 100}}), bounds);
  bounds.clear();
  EXPECT_EQ(0, gather(outer, 5.0, -1.0));  // first 125, last 100: outside
  EXPECT_TRUE(bounds.empty());
  // The range runs from 3 x 25 = 75 to 3.5 x 25 = 87.5, which becomes 88, and lies inside the
  // effect's 50 to 100.
  EXPECT_EQ(0, gather(outer, 3.0, 3.5));
  EXPECT_EQ(Bounds({{75, 88}}), bounds);  // last frame rounded up
  bounds.clear();
  // This entry point takes its range in frames instead of seconds: 0 to 75 cuts 50 to 100 down to
  // 50 to 75.
  EXPECT_EQ(0, TightlyCoupledEffects::gatherTCBoundsFromCompStartEndVals(reinterpret_cast<AEGP_CompH>(outer), &list,
                                                                        &bounds, 25.0, &guide, 0.0, 0, 75));
  EXPECT_EQ(Bounds({{50, 75}}), bounds);
  EXPECT_EQ(0, host.liveEffects);
  std::string text = log();
  EXPECT_NE(std::string::npos, text.find("WARNING\tUsing a tightly coupled effect: Echo (50,100)"));
  EXPECT_NE(std::string::npos, text.find("Skipping tightly coupled effect: Echo bounds:(50,100) effect bounds: (125 -25)"));
  EXPECT_NE(std::string::npos, text.find("DEV\tLayer: 0 Effect: 1 [Echo]"));
}

// A composition placed at second 10 whose layer starts at its own second 3
// shifts its contents by 7 seconds; one level deeper the shifts add up.
TEST_F(TightlyCoupledTest, NestedCompositionsMapIntoOuterTime) {
  fake::Item* inner = host.addComp("Inner");
  fake::Item* deepest = host.addComp("Deepest");
  host.addTimedLayer(outer, inner, 10, 3, 20, 1);
  // Seconds 4 to 6 of the inner composition plus the shift of 7 are 11 to 13, hence frames 275 to
  // 325.
  host.addTimedLayer(inner, clip, 4, 0, 2, 1)->effects = {"Echo"};  // outer 11 to 13
  // Its own shift is 5 - 1 = 4, which added to the outer 7 makes 11.
  host.addTimedLayer(inner, deepest, 5, 1, 10, 1);                   // deepest time 0 at outer 11
  host.addTimedLayer(deepest, clip, 2, 0, 1, 1)->effects = {"Echo"};  // outer 13 to 14
  EXPECT_EQ(0, gather(outer, 0.0, -1.0));
  EXPECT_EQ(Bounds({{275, 325}, {325, 350}}), bounds);
  // A range of interest cuts the nested spans too.
  bounds.clear();
  // The range is frames 300 to 338. It trims the start of the first span and the end of the
  // second.
  EXPECT_EQ(0, gather(outer, 12.0, 13.5));
  EXPECT_EQ(Bounds({{300, 325}, {325, 338}}), bounds);
  EXPECT_NE(std::string::npos, log().find("DEV\tIts a nested comp"));

  // The first name lookup, for the inner layer, succeeds; the second, in the deepest composition,
  // fails. The error passes up through both levels, and each logs its own layer index: 1 in Inner,
  // 0 in Outer.
  host.fail("AEGP_GetEffectMatchName", 1002, 1);
  bounds.clear();
  EXPECT_EQ(1002, gather(outer, 0.0, -1.0));
  EXPECT_EQ(Bounds({{275, 325}}), bounds);  // found before the error
  EXPECT_EQ(0, host.liveEffects);
  std::string text = log();
  EXPECT_NE(std::string::npos, text.find("Failed to get tightly coupled information from nested comp layer<1>"));
  EXPECT_NE(std::string::npos, text.find("Failed to get tightly coupled information from nested comp layer<0>"));
  EXPECT_NE(std::string::npos, text.find("Error occurred while gathering tightly coupled plugin bounds. err=1002."));
}

TEST_F(TightlyCoupledTest, GuideLayersAndFailures) {
  host.addLayer(outer, clip, AEGP_LayerFlag_GUIDE_LAYER);  // video off: not counted
  host.addLayer(outer, clip, AEGP_LayerFlag_GUIDE_LAYER | AEGP_LayerFlag_VIDEO_ACTIVE);
  host.addLayer(outer, clip, AEGP_LayerFlag_VIDEO_ACTIVE);
  host.resetCalls();
  EXPECT_EQ(0, gather(outer, 0.0, -1.0));
  EXPECT_TRUE(guide);
  // Layer 0 is asked and is off, layer 1 is asked and is on, which settles the answer before layer
  // 2.
  EXPECT_EQ(2, host.calls("AEGP_IsLayerVideoReallyOn"));  // not looked at once found
  guide = false;
  // Layer 1 is no longer a guide layer, and the guide layer that remains, layer 0, has its video
  // off.
  outer->layers[1]->flags = AEGP_LayerFlag_VIDEO_ACTIVE;
  EXPECT_EQ(0, gather(outer, 0.0, -1.0));
  EXPECT_FALSE(guide);

  EXPECT_EQ(1, TightlyCoupledEffects::gatherTCBoundsFromComp(nullptr, &list, &bounds, 25.0, &guide, 0, 0, -1));
  EXPECT_NE(std::string::npos, log().find("ERROR\tPassing NULL to gatherTCBounds."));
  host.fail("AEGP_GetLayerSourceItem", 1006);
  EXPECT_EQ(1006, gather(outer, 0.0, -1.0));
  EXPECT_NE(std::string::npos, log().find("Problem getting tightly coupled effect bounds information for layer:0"));
}

}  // namespace
