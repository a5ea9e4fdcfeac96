// Projects built from JSON descriptions, as the suites report them, and the
// errors bad descriptions give.
#include <gtest/gtest.h>

#include <cmath>

#include "HostProjectTestSupport.h"
#include "Projects.h"
#include "TestHome.h"

using namespace comphost;
using hptest::Suites;

namespace {

// The member order matters: Suites acquires from the host, so the host must be built first. The
// constructor body then loads full.json, and a failed load is recorded without stopping the test.
struct Fixture {
  std::unique_ptr<hosttest::HostUnderTest> h = hptest::makeHost();
  Suites s{*h};
  AEGP_ProjectH project = nullptr;
  Fixture() {
    std::string error;
    EXPECT_TRUE((*h)->projects().newFromDescription(hptest::dataPath("full.json"), &error)) << error;
    // Taken after the load, so the handle stands for the project the description made.
    s.proj->AEGP_GetProjectByIndex(0, &project);
  }
};

// A POSIX path. The suites report colon-separated Mac paths, so the checks pass this through
// hptest::hfs before comparing.
std::string media(const std::string& name) { return std::string(AMBREL_TEST_DATA_DIR) + "/data/media/" + name; }

// Compares two fractions by cross-multiplying, so 1/2 equals 15/30 because 1 * 30 == 15 * 2. The
// values are widened to 64 bits first: for frame 300 at 1001/30000 the product is 300300 * 30000 =
// 9009000000, too much for 32 bits.
bool sameTime(const A_Time& t, A_long value, A_u_long scale) {
  return int64_t(t.value) * scale == int64_t(value) * t.scale;
}

// Walks the project with AEGP_GetNextItem alongside a table, so a missing, extra or misplaced item
// shows up at the row where the two part.
TEST(Description, ItemsInProjectOrderWithTheirIdsAndKinds) {
  Fixture f;
  ASSERT_TRUE(f.s.complete());
  struct Expected {
    const char* name;
    A_long type;
    A_long id;
  };
  // The first row is the root folder, with an empty name and the id 1. Descriptions may therefore
  // only give ids from 2, which the test of bad descriptions checks.
  const Expected expected[] = {{"", AEGP_ItemType_FOLDER, 1},        {"Footage", AEGP_ItemType_FOLDER, 10},
                               {"bg.png", AEGP_ItemType_FOOTAGE, 11}, {"shots", AEGP_ItemType_FOOTAGE, 12},
                               {"clip.mov", AEGP_ItemType_FOOTAGE, 13}, {"Pending", AEGP_ItemType_FOOTAGE, 14},
                               {"Red Solid", AEGP_ItemType_SOLID, 20}, {"Inner", AEGP_ItemType_COMP, 30},
                               {"Main", AEGP_ItemType_COMP, 40}};
  AEGP_ItemH item = nullptr;
  ASSERT_EQ(A_Err_NONE, f.s.item->AEGP_GetNextItem(f.project, nullptr, &item));
  AEGP_ItemH root = nullptr;
  f.s.proj->AEGP_GetProjectRootFolder(f.project, &root);
  EXPECT_EQ(root, item);
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    // A walk that ends too early stops the test here, before the null handle is used.
    ASSERT_NE(nullptr, item);
    char name[33];
    A_long type = 0, id = 0;
    EXPECT_EQ(A_Err_NONE, f.s.item->AEGP_GetItemName(item, name, sizeof name));
    EXPECT_STREQ(e.name, name);
    f.s.item->AEGP_GetItemType(item, &type);
    f.s.item->AEGP_GetItemID(item, &id);
    EXPECT_EQ(e.type, type);
    EXPECT_EQ(e.id, id);
    // The current handle is passed by value before the call overwrites the variable, so one
    // variable is enough for the walk.
    f.s.item->AEGP_GetNextItem(f.project, item, &item);
  }
  // The table is used up, so the walk must be at its end too; an item beyond the last row would
  // fail here.
  EXPECT_EQ(nullptr, item);

  AEGP_ItemH active = nullptr;
  f.s.item->AEGP_GetActiveItem(&active);
  EXPECT_EQ(hptest::itemNamed(f.s, "Main"), active);
  // Untitled, with unsaved content.
  char text[260] = "x";
  // The buffer starts as "x", so an empty string afterwards must have been written by the call.
  EXPECT_EQ(A_Err_NONE, f.s.proj->AEGP_GetProjectName(f.project, text, 48));
  EXPECT_STREQ("", text);
  EXPECT_EQ(A_Err_NONE, f.s.proj->AEGP_GetProjectPath(f.project, text, sizeof text));
  EXPECT_STREQ("", text);
  A_Boolean dirty = 0;
  f.s.proj->AEGP_ProjectIsDirty(f.project, &dirty);
  EXPECT_TRUE(dirty);
  AEGP_TimeDisplay display = {};
  f.s.proj->AEGP_GetProjectTimeDisplay(f.project, &display);
  EXPECT_EQ(AEGP_TimeDisplay_FRAMES, display.display_type);
  // The project's display timebase is a value of its own; the composition Main runs at 29.97.
  EXPECT_EQ(25, display.timebase);
  EXPECT_EQ(1, display.starting_frame);
}

// Main runs at 30000/1001 frames a second, so frame n lies at n * 1001 / 30000 seconds. The times
// below are written in that form, with the frame number as the first factor.
TEST(Description, CompositionTimesAndSettings) {
  Fixture f;
  AEGP_CompH main = hptest::compNamed(f.s, "Main");
  ASSERT_NE(nullptr, main);
  A_FpLong fps = 0;
  f.s.comp->AEGP_GetCompFramerate(main, &fps);
  // The tolerance leaves room for the exact rate: 30000 / 1001 is about 29.97003, not 29.97.
  EXPECT_NEAR(29.97, fps, 1e-3);
  A_Time t = {};
  f.s.comp->AEGP_GetCompWorkAreaStart(main, &t);
  // Frame 10 is 10010/30000, about 0.334 seconds.
  EXPECT_TRUE(sameTime(t, 10 * 1001, 30000));
  f.s.comp->AEGP_GetCompWorkAreaDuration(main, &t);
  EXPECT_TRUE(sameTime(t, 100 * 1001, 30000));
  f.s.comp->AEGP_GetCompDisplayStartTime(main, &t);
  // The display may start before zero: frame -5 is -5005/30000, so the time's value has to be
  // signed.
  EXPECT_TRUE(sameTime(t, -5 * 1001, 30000));
  AEGP_ItemH mainItem = hptest::itemNamed(f.s, "Main");
  f.s.item->AEGP_GetItemDuration(mainItem, &t);
  EXPECT_TRUE(sameTime(t, 300 * 1001, 30000));
  f.s.item->AEGP_GetItemCurrentTime(mainItem, &t);
  EXPECT_TRUE(sameTime(t, 12 * 1001, 30000));
  A_long w = 0, h = 0;
  f.s.item->AEGP_GetItemDimensions(mainItem, &w, &h);
  EXPECT_EQ(1280, w);
  EXPECT_EQ(720, h);
  AEGP_DownsampleFactor dsf = {};
  f.s.comp->AEGP_GetCompDownsampleFactor(main, &dsf);
  EXPECT_EQ(2, dsf.xS);
  // The frame duration, as the plug-in reads frame ranges.
  AEGP_RenderOptionsH rops = nullptr;
  ASSERT_EQ(A_Err_NONE, f.s.ro->AEGP_NewFromItem(1, mainItem, &rops));
  f.s.ro->AEGP_GetTimeStep(rops, &t);
  // Compared field by field, not with sameTime: an equal fraction such as 2002/60000 would fail
  // here.
  EXPECT_EQ(1001, t.value);
  EXPECT_EQ(30000u, t.scale);
  A_long worldType = 0;
  f.s.ro->AEGP_GetWorldType(rops, &worldType);
  EXPECT_EQ(AEGP_WorldType_16, worldType);
  EXPECT_EQ(A_Err_NONE, f.s.ro->AEGP_Dispose(rops));
  // The test owns the options and gives them back once; a handle already disposed of must be
  // refused with an error.
  EXPECT_EQ(A_Err_BAD_HANDLE, f.s.ro->AEGP_Dispose(rops));
}

// Reads the four layers of Main by index against a table, then the length of the sequence layer in
// its own time, then the effects on the layer in Inner.
TEST(Description, LayersFlagsTimesMattesAndEffects) {
  Fixture f;
  AEGP_CompH main = hptest::compNamed(f.s, "Main");
  A_long n = 0;
  f.s.layer->AEGP_GetCompNumLayers(main, &n);
  ASSERT_EQ(4, n);
  struct Expected {
    const char* source;  // null: none
    A_long flags;
    bool reallyOn;
    A_long inComp, inLayer, duration;  // frames
    A_long transferMode, trackMatte;
    A_Boolean hasMatte, usedAsMatte;
  };
  // Flags are compared as whole values, so each row must list all of its layer's flags, and a
  // stray one fails.
  const A_long kVideoEffects = AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_EFFECTS_ACTIVE;
  // Rows follow the layer index. Row 2 is solo, so it alone is really on although the others have
  // their video switch set too. Row 2 also takes the layer directly above it, row 1, as its track
  // matte, hence hasMatte in one and usedAsMatte in the other. Row 0 starts at frame 23 of the
  // composition but at frame 3 of its own time, so the two clocks are 20 frames apart.
  const Expected expected[] = {
      {"Inner", kVideoEffects, false, 23, 3, 40, 2, 0, 0, 0},
      {"bg.png", AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_GUIDE_LAYER, false, 0, 0, 300, 5, 0, 0, 1},
      {"shots", kVideoEffects | AEGP_LayerFlag_SOLO, true, 0, 0, -1, 2, 1, 1, 0},
      {nullptr, kVideoEffects, false, 0, 0, 1, 2, 0, 0, 0},
  };
  for (A_long i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const Expected& e = expected[i];
    AEGP_LayerH layer = nullptr;
    ASSERT_EQ(A_Err_NONE, f.s.layer->AEGP_GetCompLayerByIndex(main, i, &layer));
    A_long index = -1, flags = 0;
    f.s.layer->AEGP_GetLayerIndex(layer, &index);
    EXPECT_EQ(i, index);
    AEGP_ItemH source = nullptr;
    f.s.layer->AEGP_GetLayerSourceItem(layer, &source);
    // A layer without a source must report a null item, so its row skips the lookup by name.
    EXPECT_EQ(e.source ? hptest::itemNamed(f.s, e.source) : nullptr, source);
    f.s.layer->AEGP_GetLayerFlags(layer, &flags);
    EXPECT_EQ(e.flags, flags);
    // Starts at 2, so in the rows that expect false a result that was never written fails the
    // check.
    A_Boolean on = 2;
    f.s.layer->AEGP_IsLayerVideoReallyOn(layer, &on);
    EXPECT_EQ(e.reallyOn, on != 0);
    A_Time t = {};
    f.s.layer->AEGP_GetLayerInPoint(layer, AEGP_LTimeMode_CompTime, &t);
    EXPECT_TRUE(sameTime(t, e.inComp * 1001, 30000));
    // The same in point again, now on the layer's own clock.
    f.s.layer->AEGP_GetLayerInPoint(layer, AEGP_LTimeMode_LayerTime, &t);
    EXPECT_TRUE(sameTime(t, e.inLayer * 1001, 30000));
    f.s.layer->AEGP_GetLayerDuration(layer, AEGP_LTimeMode_CompTime, &t);
    // The sequence row has -1 and is passed over: two seconds are about 59.94 frames of 1001/30000
    // seconds, so no whole frame count would fit. Its length is checked after the loop.
    if (e.duration >= 0) {
      EXPECT_TRUE(sameTime(t, e.duration * 1001, 30000)) << t.value << "/" << t.scale;
    }
    AEGP_LayerTransferMode mode = {};
    f.s.layer->AEGP_GetLayerTransferMode(layer, &mode);
    EXPECT_EQ(e.transferMode, mode.mode);
    EXPECT_EQ(e.trackMatte, mode.track_matte);
    EXPECT_EQ(e.hasMatte, mode.has_matte);
    EXPECT_EQ(e.usedAsMatte, mode.is_used_as_matte);
  }
  // The sequence layer lasts its 48 files at 24 fps.
  AEGP_LayerH shots = nullptr;
  f.s.layer->AEGP_GetCompLayerByIndex(main, 2, &shots);
  A_Time d = {};
  f.s.layer->AEGP_GetLayerDuration(shots, AEGP_LTimeMode_LayerTime, &d);
  // 48 / 24 is exactly 2 seconds. At the 23.976 which the footage test finds as this item's
  // conform rate it would be about 2.002, and the comparison is tight enough to tell them apart.
  EXPECT_DOUBLE_EQ(2.0, double(d.value) / d.scale);

  // Effects by installed key and match name.
  AEGP_CompH inner = hptest::compNamed(f.s, "Inner");
  AEGP_LayerH solid = nullptr;
  f.s.layer->AEGP_GetCompLayerByIndex(inner, 0, &solid);
  A_long effects = 0;
  f.s.effect->AEGP_GetLayerNumEffects(solid, &effects);
  ASSERT_EQ(2, effects);
  const char* names[] = {"comphost Echo", "comphost Fill"};
  // Goes from the effect on the layer to the key of the installed effect, and from that key to the
  // match name. The index follows the order of the effects on the layer.
  for (A_long i = 0; i < effects; ++i) {
    AEGP_EffectRefH ref = nullptr;
    ASSERT_EQ(A_Err_NONE, f.s.effect->AEGP_GetLayerEffectByIndex(1, solid, i, &ref));
    AEGP_InstalledEffectKey key = 0;
    ASSERT_EQ(A_Err_NONE, f.s.effect->AEGP_GetInstalledKeyFromLayerEffect(ref, &key));
    char match[48];
    EXPECT_EQ(A_Err_NONE, f.s.effect->AEGP_GetEffectMatchName(key, match, sizeof match));
    EXPECT_STREQ(names[i], match);
    // Each reference obtained by index belongs to the caller and is disposed of once; the second
    // attempt must be refused.
    EXPECT_EQ(A_Err_NONE, f.s.effect->AEGP_DisposeEffect(ref));
    EXPECT_EQ(A_Err_BAD_HANDLE, f.s.effect->AEGP_DisposeEffect(ref));
  }
}

// The entries come in the order of selection, not of the layer stack: layer 2 is expected before
// layer 0, and a mask after both.
TEST(Description, SelectionInSelectionOrder) {
  Fixture f;
  AEGP_CompH main = hptest::compNamed(f.s, "Main");
  AEGP_CollectionH coll = nullptr;
  ASSERT_EQ(A_Err_NONE, f.s.comp->AEGP_GetNewCollectionFromCompSelection(1, main, &coll));
  A_u_long n = 0;
  f.s.collection->AEGP_GetCollectionNumItems(coll, &n);
  // Layers and masks count alike as entries, so two layers and one mask make three.
  ASSERT_EQ(3u, n);
  AEGP_LayerH l2 = nullptr, l0 = nullptr;
  f.s.layer->AEGP_GetCompLayerByIndex(main, 2, &l2);
  f.s.layer->AEGP_GetCompLayerByIndex(main, 0, &l0);
  AEGP_CollectionItem entry = {};
  f.s.collection->AEGP_GetCollectionItemByIndex(coll, 0, &entry);
  EXPECT_EQ(AEGP_CollectionItemType_LAYER, entry.type);
  EXPECT_EQ(l2, entry.layer);
  f.s.collection->AEGP_GetCollectionItemByIndex(coll, 1, &entry);
  EXPECT_EQ(l0, entry.layer);
  f.s.collection->AEGP_GetCollectionItemByIndex(coll, 2, &entry);
  EXPECT_EQ(AEGP_CollectionItemType_MASK, entry.type);
  // Indices run from 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(A_Err_NOT_FOUND, f.s.collection->AEGP_GetCollectionItemByIndex(coll, 3, &entry));
  EXPECT_EQ(A_Err_NONE, f.s.collection->AEGP_DisposeCollection(coll));
  // Disposing ends the handle's life, and later queries get an error, not a count.
  EXPECT_EQ(A_Err_BAD_HANDLE, f.s.collection->AEGP_GetCollectionNumItems(coll, &n));
}

// Covers three kinds of footage in turn: a numbered sequence with a proxy, a single file that
// takes one layer, and a placeholder.
TEST(Description, FootageFilesSequencesProxiesAndInterpretation) {
  Fixture f;
  AEGP_ItemH shots = hptest::itemNamed(f.s, "shots");
  AEGP_FootageH main = nullptr, proxy = nullptr;
  // One item can hold two footage handles, main and proxy, each with a path of its own.
  ASSERT_EQ(A_Err_NONE, f.s.footage->AEGP_GetMainFootageFromItem(shots, &main));
  ASSERT_EQ(A_Err_NONE, f.s.footage->AEGP_GetProxyFootageFromItem(shots, &proxy));
  A_long files = 0, flags = 0;
  f.s.footage->AEGP_GetFootageNumFiles(main, &files);
  EXPECT_EQ(48, files);
  char path[261];
  // File indices start at 0 while the names start at 1, so index 0 is s_0001.png and index 47 is
  // s_0048.png. Index 48 equals the file count and is refused.
  ASSERT_EQ(A_Err_NONE, f.s.footage->AEGP_GetFootagePath(main, 0, 0, path, sizeof path));
  EXPECT_EQ(hptest::hfs(media("s_0001.png")), path);
  ASSERT_EQ(A_Err_NONE, f.s.footage->AEGP_GetFootagePath(main, 47, 0, path, sizeof path));
  EXPECT_EQ(hptest::hfs(media("s_0048.png")), path);
  EXPECT_EQ(A_Err_PARAMETER, f.s.footage->AEGP_GetFootagePath(main, 48, 0, path, sizeof path));
  ASSERT_EQ(A_Err_NONE, f.s.footage->AEGP_GetFootagePath(proxy, 0, 0, path, sizeof path));
  EXPECT_EQ(hptest::hfs(media("shots_proxy.mov")), path);
  f.s.item->AEGP_GetItemFlags(shots, &flags);
  // Having a proxy and using it are separate flags; both must be set, and no other.
  EXPECT_EQ(AEGP_ItemFlag_HAS_PROXY | AEGP_ItemFlag_USING_PROXY, flags);
  AEGP_FootageInterp interp = {};
  // The 0 asks for the interpretation of the main footage, not that of the proxy.
  ASSERT_EQ(A_Err_NONE, f.s.footage->AEGP_GetFootageInterpretation(shots, 0, &interp));
  EXPECT_EQ(1, interp.il.order);  // upper field first
  EXPECT_EQ(3, interp.il.pulldown);
  EXPECT_DOUBLE_EQ(24.0, interp.native_fps);
  // The conform rate is kept beside the native one and does not replace it.
  EXPECT_DOUBLE_EQ(23.976, interp.conform_fps);

  AEGP_ItemH clip = hptest::itemNamed(f.s, "clip.mov");
  AEGP_FootageH clipFootage = nullptr;
  f.s.footage->AEGP_GetMainFootageFromItem(clip, &clipFootage);
  AEGP_FootageLayerKey key = {};
  f.s.footage->AEGP_GetFootageLayerKey(clipFootage, &key);
  EXPECT_EQ(4, key.layer_id);
  EXPECT_EQ(2, key.layer_index);
  EXPECT_STREQ("L", key.name);
  // An item without a proxy answers with an error, not with success and a null handle.
  EXPECT_EQ(A_Err_NOT_FOUND, f.s.footage->AEGP_GetProxyFootageFromItem(clip, &proxy));
  // A placeholder has no file.
  AEGP_FootageH pending = nullptr;
  f.s.footage->AEGP_GetMainFootageFromItem(hptest::itemNamed(f.s, "Pending"), &pending);
  // Index 0 is accepted here although the file count is 0, unlike the sequence, where an index
  // equal to the count is an error. The buffer still held the proxy's path, so the empty string
  // must come from this call.
  EXPECT_EQ(A_Err_NONE, f.s.footage->AEGP_GetFootagePath(pending, 0, 0, path, sizeof path));
  EXPECT_STREQ("", path);
  f.s.footage->AEGP_GetFootageNumFiles(pending, &files);
  EXPECT_EQ(0, files);
}

// Checks each queue item's status, module count and composition, then looks closely at the first
// item, which has two output modules to tell apart.
TEST(Description, RenderQueueItemsAndOutputModules) {
  Fixture f;
  A_long n = 0;
  f.s.rqItem->AEGP_GetNumRQItems(&n);
  // The three arrays below have one entry per queue item and are read by index, so any other count
  // has to stop the test here.
  ASSERT_EQ(3, n);
  const A_long states[] = {AEGP_RenderItemStatus_QUEUED, AEGP_RenderItemStatus_UNQUEUED, AEGP_RenderItemStatus_DONE};
  const A_long modules[] = {2, 1, 1};
  // Main is queued twice, so a composition does not identify a queue item; the reference does.
  const char* comps[] = {"Main", "Inner", "Main"};
  for (A_long i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    AEGP_RQItemRefH rq = nullptr;
    ASSERT_EQ(A_Err_NONE, f.s.rqItem->AEGP_GetRQItemByIndex(i, &rq));
    A_long state = 0, count = 0;
    f.s.rqItem->AEGP_GetRenderState(rq, &state);
    EXPECT_EQ(states[i], state);
    f.s.rqItem->AEGP_GetNumOutputModulesForRQItem(rq, &count);
    EXPECT_EQ(modules[i], count);
    AEGP_CompH comp = nullptr;
    f.s.rqItem->AEGP_GetCompFromRQItem(rq, &comp);
    EXPECT_EQ(hptest::compNamed(f.s, comps[i]), comp);
  }
  AEGP_RQItemRefH rq = nullptr;
  f.s.rqItem->AEGP_GetRQItemByIndex(0, &rq);
  A_long logType = 0;
  f.s.rqItem->AEGP_GetLogType(rq, &logType);
  EXPECT_EQ(AEGP_LogType_PLUS_SETTINGS, logType);
  AEGP_OutputModuleRefH om0 = nullptr, om1 = nullptr;
  f.s.om->AEGP_GetOutputModuleByIndex(rq, 0, &om0);
  f.s.om->AEGP_GetOutputModuleByIndex(rq, 1, &om1);
  char path[1024];
  ASSERT_EQ(A_Err_NONE, f.s.om->AEGP_GetOutputFilePath(rq, om0, path, sizeof path));
  // The frame field [#####] stays in the path as written; no frame number is put in its place.
  EXPECT_EQ(hptest::hfs(std::string(AMBREL_TEST_DATA_DIR) + "/data/out/main_[#####].png"), path);
  ASSERT_EQ(A_Err_NONE, f.s.om->AEGP_GetOutputFilePath(rq, om1, path, sizeof path));
  // Written out in full instead of going through hptest::hfs, so this also pins the form of a
  // converted path: the volume name first, then colons between the parts.
  EXPECT_STREQ("Macintosh HD:abs:out:main.mov", path);
  A_long action = 0, outputs = 0;
  f.s.om->AEGP_GetPostRenderAction(rq, om1, &action);
  // The action belongs to the module, not to the queue item: this module imports its result, and
  // the other one on the same item does nothing.
  EXPECT_EQ(AEGP_PostRenderOptions_IMPORT_AND_REPLACE_USAGE, action);
  f.s.om->AEGP_GetPostRenderAction(rq, om0, &action);
  EXPECT_EQ(AEGP_PostRenderOptions_NONE, action);
  f.s.om->AEGP_GetEnabledOutputs(rq, om1, &outputs);
  EXPECT_EQ(AEGP_OutputType_VIDEO | AEGP_OutputType_AUDIO, outputs);
  AEGP_SoundDataFormat sound = {};
  f.s.om->AEGP_GetSoundFormatInfo(rq, om1, &sound);
  EXPECT_DOUBLE_EQ(44100.0, sound.sample_rateF);
  EXPECT_EQ(1, sound.num_channels);
  A_Boolean crop = 0;
  A_Rect rect = {};
  f.s.om->AEGP_GetCropInfo(rq, om1, &crop, &rect);
  EXPECT_TRUE(crop);
  EXPECT_EQ(1, rect.top);
  EXPECT_EQ(4, rect.right);
  // A module of another item is refused.
  AEGP_RQItemRefH other = nullptr;
  f.s.rqItem->AEGP_GetRQItemByIndex(1, &other);
  // Both handles are valid by themselves, but om0 came from queue item 0 and is paired here with
  // item 1, so the call must check that they belong together.
  EXPECT_EQ(A_Err_BAD_HANDLE, f.s.om->AEGP_GetOutputFilePath(other, om0, path, sizeof path));
}

// Each case is refused for one reason, and the message must lead to it, mostly by a path such as
// items[0].layers[1].source with indices from 0.
TEST(Description, BadDescriptionsNameTheirProblem) {
  struct Case {
    const char* json;
    const char* error;  // a part of the message
  };
  // Syntax errors give a line and column counted from 1: in {"items": [} the stray brace is the
  // 12th character. A misspelt key is an error, not ignored. The work area case starts at 3 and
  // lasts 5, so it would end at frame 8 of a composition of 5. A composition is refused as its own
  // layer both directly and through others, and there the message names the layer where the loop
  // begins.
  const Case cases[] = {
      {"", "syntax error"},
      {"{\"items\": [}", "line 1, column 12"},
      {"[]", "a project description is a JSON object"},
      {"{\"itmes\": []}", "unknown key \"itmes\""},
      {"{\"bitsPerChannel\": 12}", "bitsPerChannel: expected 8, 16 or 32"},
      {"{\"items\": [{\"type\": \"movie\", \"name\": \"a\"}]}", "items[0].type: expected"},
      {"{\"items\": [{\"type\": \"folder\", \"name\": \"a name that is much longer than 31 bytes\"}]}",
       "longer than 31 bytes"},
      {"{\"items\": [{\"type\": \"comp\", \"name\": \"c\", \"width\": 10, \"height\": 10}]}",
       "items[0]: a composition needs a \"duration\""},
      {"{\"items\": [{\"type\": \"comp\", \"name\": \"c\", \"width\": 10, \"height\": 10, \"duration\": 5, "
       "\"workArea\": {\"start\": 3, \"duration\": 5}}]}",
       "items[0].workArea: the work area must lie inside the composition"},
      {"{\"items\": [{\"type\": \"comp\", \"name\": \"c\", \"width\": 10, \"height\": 10, \"duration\": 5, "
       "\"layers\": [{\"source\": \"nothing\"}]}]}",
       "items[0].layers[0].source: no item named \"nothing\""},
      {"{\"items\": [{\"type\": \"comp\", \"name\": \"c\", \"width\": 10, \"height\": 10, \"duration\": 5, "
       "\"layers\": [{\"source\": \"c\"}]}]}",
       "a composition cannot hold itself"},
      // Through other compositions: b holds c, c holds d, d holds b.
      {"{\"items\": [{\"type\": \"comp\", \"name\": \"b\", \"width\": 10, \"height\": 10, \"duration\": 5, "
       "\"layers\": [{\"source\": null}, {\"source\": \"c\"}]}, "
       "{\"type\": \"comp\", \"name\": \"c\", \"width\": 10, \"height\": 10, \"duration\": 5, "
       "\"layers\": [{\"source\": \"d\"}]}, "
       "{\"type\": \"comp\", \"name\": \"d\", \"width\": 10, \"height\": 10, \"duration\": 5, "
       "\"layers\": [{\"source\": \"b\"}]}]}",
       "items[0].layers[1].source: a composition cannot hold itself (through \"c\")"},
      {"{\"items\": [{\"type\": \"solid\", \"name\": \"s\", \"width\": 1, \"height\": 1}, "
       "{\"type\": \"comp\", \"name\": \"c\", \"width\": 10, \"height\": 10, \"duration\": 5, "
       "\"layers\": [{\"source\": \"s\", \"effects\": [\"No Such Effect\"]}]}]}",
       "items[1].layers[0].effects[0]: no installed effect has the match name \"No Such Effect\""},
      {"{\"items\": [{\"type\": \"comp\", \"name\": \"c\", \"width\": 10, \"height\": 10, \"duration\": 5, "
       "\"layers\": [{\"inPoint\": 1.5}]}]}",
       "items[0].layers[0].inPoint: expected whole frames"},
      {"{\"items\": [{\"type\": \"footage\", \"name\": \"f\"}]}", "give exactly one of"},
      {"{\"items\": [{\"type\": \"footage\", \"name\": \"f\", \"sequence\": {\"pattern\": \"/a/b.png\", "
       "\"start\": 1, \"end\": 2}}]}",
       "needs a frame field"},
      {"{\"items\": [{\"type\": \"folder\", \"name\": \"a\", \"id\": 5}, {\"type\": \"folder\", \"name\": \"b\", "
       "\"id\": 5}]}",
       "items[1].id: the id 5 is used twice"},
      {"{\"items\": [{\"type\": \"folder\", \"name\": \"a\", \"id\": 1}]}", "items[0].id: expected a whole number from 2"},
      {"{\"items\": [{\"type\": \"folder\", \"name\": \"a\"}, {\"type\": \"folder\", \"name\": \"a\"}], "
       "\"activeItem\": \"a\"}",
       "more than one item is named \"a\""},
      {"{\"renderQueue\": [{\"status\": \"queued\"}]}", "renderQueue[0]: a render-queue item needs its \"comp\""},
      {"{\"items\": [{\"type\": \"folder\", \"name\": \"a\"}], \"renderQueue\": [{\"comp\": \"a\"}]}",
       "renderQueue[0].comp: \"a\" is not a composition"},
      {"{\"items\": [{\"type\": \"comp\", \"name\": \"c\", \"width\": 10, \"height\": 10, \"duration\": 5}], "
       "\"renderQueue\": [{\"comp\": \"c\", \"outputModules\": [{\"template\": \"Nope\"}]}]}",
       "renderQueue[0].outputModules[0].template: no template named \"Nope\""},
      {"{\"items\": [{\"type\": \"comp\", \"name\": \"c\", \"width\": 10, \"height\": 10, \"duration\": 5}], "
       "\"renderQueue\": [{\"comp\": \"c\", \"outputModules\": [{\"format\": \"XXXX\"}]}]}",
       "unknown output format \"XXXX\""},
      {"{\"items\": [{\"type\": \"comp\", \"name\": \"c\", \"width\": 10, \"height\": 10, \"duration\": 5}], "
       "\"renderQueue\": [{\"comp\": \"c\", \"status\": \"paused\"}]}",
       "renderQueue[0].status: unknown value \"paused\""},
      {"{\"templates\": {\"outputModules\": []}}", "at least one render-settings and one output-module template"},
  };
  auto h = hptest::makeHost();
  std::string before;
  {
    std::string error;
    // A good project is opened first, so that there is something a refused description could
    // damage.
    ASSERT_TRUE((*h)->projects().newFromDescription(hptest::dataPath("full.json"), &error)) << error;
  }
  // The address is kept, so the check in the loop fails as soon as a refused description puts
  // another project in its place.
  const Project* kept = &(*h)->projects().current();
  for (const Case& c : cases) {
    // The cases have no names, so the JSON text itself marks a failure.
    SCOPED_TRACE(c.json);
    std::string error;
    EXPECT_FALSE((*h)->projects().newFromDescriptionText(c.json, "/base", &error));
    // Looks for the expected part anywhere in the message, so the wording around it may change
    // without breaking the test.
    EXPECT_NE(std::string::npos, error.find(c.error)) << error;
    // A refused description leaves the open project alone.
    EXPECT_EQ(kept, &(*h)->projects().current());
  }
}

// Loads one text twice, with a base folder and without, so any difference in the outcome comes
// from the folder alone.
TEST(Description, RelativePathsFollowTheDescriptionAndAbsoluteOnesStay) {
  auto h = hptest::makeHost();
  std::string error;
  const char* text =
      "{\"items\": [{\"type\": \"footage\", \"name\": \"a\", \"file\": \"sub/a.png\"},"
      "{\"type\": \"footage\", \"name\": \"b\", \"file\": \"/abs/b.png\"}]}";
  // The test creates neither /base/dir nor the two files, so a description is accepted without its
  // footage being there.
  ASSERT_TRUE((*h)->projects().newFromDescriptionText(text, "/base/dir", &error)) << error;
  std::vector<Item*> items = (*h)->projects().current().walk();
  // The root folder comes first in the walk, so the two footage items are at 1 and 2; the check
  // also guards the indexing below.
  ASSERT_EQ(3u, items.size());
  // The base folder and the relative path are joined with a slash: /base/dir and sub/a.png give
  // /base/dir/sub/a.png.
  EXPECT_EQ("/base/dir/sub/a.png", items[1]->footage->path);
  EXPECT_EQ("/abs/b.png", items[2]->footage->path);
  // Without a folder, relative paths are refused.
  EXPECT_FALSE((*h)->projects().newFromDescriptionText(text, "", &error));
  // The absolute /abs/b.png needs no folder, so it is sub/a.png that causes the refusal.
  EXPECT_NE(std::string::npos, error.find("expected an absolute path")) << error;
}

}  // namespace
