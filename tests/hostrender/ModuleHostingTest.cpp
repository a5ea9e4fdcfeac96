// Hosting a plug-in's output module, input module and effect, with the test
// plug-in loaded by the host into this process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdarg.h>

#include <algorithm>
#include <cstdio>

#include "HostRenderTestSupport.h"
#include "TestHome.h"

using namespace comphost;
using hrtest::HostUnderTest;

namespace {

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Results longer than 511 characters are cut off, which matters for expected lines that hold a
// folder path.
std::string fmt(const char* f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// One status per item in queue order. In these tests 6 follows a finished render, 5 a failed one,
// 4 a cancelled one, and 2 marks an item still waiting.
std::vector<A_long> states(HostUnderTest& h) {
  std::vector<A_long> out;
  for (const auto& i : h->projects().current().renderQueue()) out.push_back(i->status());
  return out;
}

// Pastes its arguments into the JSON as they are: layerEffects and queue are comma-separated array
// elements and may be empty, while a non-empty top must end with a comma because "items" follows
// it directly.
std::string project(const std::string& layerEffects, const std::string& queue, const std::string& top = "") {
  return "{" + top + R"("items": [
    {"type": "solid", "name": "Rings", "width": 20, "height": 12, "color": [1, 0.6, 0.2], "pattern": "rings"},
    {"type": "comp", "name": "Main", "width": 20, "height": 12, "frameRate": 25, "duration": 10,
     "layers": [{"source": "Rings", "effects": [)" + layerEffects + R"(]}]}],
   "renderQueue": [)" + queue + "]}";
}

TEST(ModuleHosting, TheOutputModuleGetsEveryFrameInOrderAtTheItemsSizeAndDepth) {
  struct Case {
    int colorDepth;
    A_long worldType;
    int deep;
    unsigned format;
    int rowBytes;  // 20 pixels, rows rounded up to 16 bytes
  };
  // Twenty pixels take 20 x 4 = 80, 20 x 8 = 160 and 20 x 16 = 320 bytes, already multiples of 16.
  // Only the 16-bit case sets deep; the 32-bit one is told apart by its pixel format.
  const Case cases[] = {{0, AEGP_WorldType_8, 0, PF_PixelFormat_ARGB32, 80},
                        {1, AEGP_WorldType_16, 1, PF_PixelFormat_ARGB64, 160},
                        {2, AEGP_WorldType_32, 0, PF_PixelFormat_ARGB128, 320}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colorDepth);
    auto h = hrtest::makeHost();
    hrtest::TestPlugin plugin = hrtest::loadPlugin(*h);
    ASSERT_TRUE(plugin.loaded);
    const std::string dir = testhome::makeTempDir("out");
    // Start and duration count frames here: composition frames 2 to 5 are rendered, and the module
    // is told a length of 4/25.
    ASSERT_TRUE(hrtest::build(*h, project("", fmt(R"({"comp": "Main", "timeSpan": "custom", "start": 2, "duration": 4,
        "colorDepth": %d, "outputModules": [{"format": "TSTO", "path": "f_[###].tso"}]})", c.colorDepth)), dir));
    // Clears what loading and building logged, so the expected list starts with the render's own
    // first call.
    plugin.reset();
    RenderQueueReport r;
    ASSERT_EQ(A_Err_NONE, (*h)->renderQueue().run(&r));
    EXPECT_FALSE(r.failed) << r.error;
    EXPECT_EQ((std::vector<A_long>{6}), states(*h));
    std::vector<std::string> expected = {"out init 0", "out depths", "out start 4/25 fps=25.000"};
    for (long i = 0; i < 4; ++i) {
      // The module counts its frames from 0 while file names use the composition's numbers, so i =
      // 1 is frame 3 and f_003.tso. The expected checksum comes from asking the host for that same
      // composition frame, row padding left out.
      BufferPtr frame = hrtest::renderFrame(*h, "Main", 2 + i, c.worldType);
      expected.push_back(fmt("out frame %ld 20x12 rb=%d deep=%d fmt=%08x sum=%08x path=%s/f_%03ld.tso", i, c.rowBytes,
                             c.deep, c.format, hrtest::checksum(*frame), dir.c_str(), 2 + i));
    }
    expected.push_back("out end 4");
    expected.push_back("out flush");
    EXPECT_EQ(expected, plugin.lines("out "));
    EXPECT_EQ(4u, hrtest::listFolder(dir).size());
  }
}

TEST(ModuleHosting, ANonZeroOutputResultEndsTheRenderAndOptionsAreKeptAndSaved) {
  auto h = hrtest::makeHost();
  hrtest::TestPlugin plugin = hrtest::loadPlugin(*h);
  ASSERT_TRUE(plugin.loaded);
  const std::string dir = testhome::makeTempDir("out");
  const std::string item = R"({"comp": "Main", "outputModules": [{"format": "TSTO", "path": "f_[###].tso"}]})";
  // Two equal items, so that the second shows what happens to the rest of the queue after a
  // failure.
  ASSERT_TRUE(hrtest::build(*h, project("", item + "," + item), dir));
  plugin.reset();
  plugin.set("output.failAt", 2);
  RenderQueueReport r;
  // run reports a failed render in r and still returns A_Err_NONE, so both have to be checked.
  ASSERT_EQ(A_Err_NONE, (*h)->renderQueue().run(&r));
  EXPECT_TRUE(r.failed);
  EXPECT_NE(std::string::npos, r.error.find("OutputFrame returned 77 for frame 2")) << r.error;
  EXPECT_EQ((std::vector<A_long>{5, 2}), states(*h));
  // Frames 0, 1 and 2 reach the module, the refused one included, and no closing call follows.
  EXPECT_EQ(3u, plugin.lines("out frame").size());
  EXPECT_TRUE(plugin.lines("out end").empty());
  // The module keeps its options from one render to the next: no second init.
  plugin.reset();
  auto rqItem = h->suite<AEGP_RQItemSuite3>(kAEGPRQItemSuite, 3);
  AEGP_RQItemRefH first = nullptr;
  rqItem->AEGP_GetRQItemByIndex(0, &first);
  // Only the failed item needs queueing again; the second one is still waiting from the first run.
  ASSERT_EQ(A_Err_NONE, rqItem->AEGP_SetRenderState(first, AEGP_RenderItemStatus_QUEUED));
  ASSERT_EQ(A_Err_NONE, (*h)->renderQueue().run(&r));
  // This depends on the reset above also clearing output.failAt, or frame 2 would fail again.
  EXPECT_FALSE(r.failed) << r.error;
  EXPECT_EQ((std::vector<A_long>{6, 6}), states(*h));
  EXPECT_EQ(1u, plugin.lines("out init").size());  // the second item's module
  // Saving asks for the flat options; a new project disposes of them.
  std::string error;
  ASSERT_TRUE((*h)->projects().saveAs(dir + "/p.aep", &error)) << error;
  // Each queue item has its own module with its own options, hence two flatten calls here and two
  // dispose calls below.
  EXPECT_EQ(2u, plugin.lines("out flatten").size());
  (*h)->projects().newProject();
  EXPECT_EQ(2u, plugin.lines("out dispose").size());
}

TEST(ModuleHosting, InputModuleFootageRendersAsTheFramesItDraws) {
  auto h = hrtest::makeHost();
  hrtest::TestPlugin plugin = hrtest::loadPlugin(*h);
  ASSERT_TRUE(plugin.loaded);
  const std::string dir = testhome::makeTempDir("in");
  // The module takes its format from this line: the checks below expect the 16 x 8 size and the
  // depth of 64.
  ASSERT_TRUE(testhome::writeFile(dir + "/clip.tsi", "16 8 64 6 25\n"));
  mkdir((dir + "/out").c_str(), 0755);
  ASSERT_TRUE(hrtest::build(*h, R"({"items": [
      {"type": "footage", "name": "clip", "file": "clip.tsi"},
      {"type": "comp", "name": "Main", "width": 16, "height": 8, "frameRate": 25, "duration": 8,
       "layers": [{"source": "clip", "offset": 2}]}],
     "renderQueue": [{"comp": "Main", "timeSpan": "compLength", "colorDepth": 0,
                      "outputModules": [{"template": "PNG Sequence", "path": "out/m_[#].png", "channels": "rgba"}]}]})",
                            dir));
  EXPECT_EQ((std::vector<std::string>{"in verify " + dir + "/clip.tsi", "in init " + dir + "/clip.tsi 0"}),
            plugin.lines("in "));
  Item* clip = hrtest::item(*h, "clip");
  ASSERT_TRUE(clip && clip->footage && clip->footage->viaModule);
  EXPECT_EQ(16, clip->footage->width);
  EXPECT_EQ(64, clip->footage->moduleDepth);
  plugin.reset();
  RenderQueueReport r;
  ASSERT_EQ(A_Err_NONE, (*h)->renderQueue().run(&r));
  ASSERT_FALSE(r.failed) << r.error;
  // Frames 2..7 of the composition need footage frames 0..5, in order, at
  // footage-local times in the composition frame's scale, 16-bit worlds.
  std::vector<std::string> expected = {"in synch"};
  // The layer starts at frame 2, so composition frame 5 asks for footage frame 3 at 3/25.
  for (int f = 0; f < 6; ++f) expected.push_back(fmt("in draw %d tr=%d/25 dur=1/25 16x8 depth=64", f, f));
  expected.push_back("in close");
  EXPECT_EQ(expected, plugin.lines("in "));
  // What the module drew is what the frames show: colour (frame x 10, x, y).
  for (int f = 2; f < 8; ++f) {
    BufferPtr frame = hrtest::renderFrame(*h, "Main", f, AEGP_WorldType_8);
    // Composition frame 4 shows footage frame 2, so pixel (5, 3) is opaque with red 20, green 5
    // and blue 3.
    EXPECT_EQ((std::vector<int>{255, (f - 2) * 10, 5, 3}), hrtest::pixel8(*frame, 5, 3)) << f;
  }
  // Frame 1 lies before the layer's start, so the composition is fully transparent there.
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), hrtest::pixel8(*hrtest::renderFrame(*h, "Main", 1, AEGP_WorldType_8), 5, 3));
  // A drawing failure ends the render.
  plugin.set("input.failAt", 3);
  auto rqItem = h->suite<AEGP_RQItemSuite3>(kAEGPRQItemSuite, 3);
  AEGP_RQItemRefH item = nullptr;
  rqItem->AEGP_GetRQItemByIndex(0, &item);
  rqItem->AEGP_SetRenderState(item, AEGP_RenderItemStatus_QUEUED);
  ASSERT_EQ(A_Err_NONE, (*h)->renderQueue().run(&r));
  EXPECT_TRUE(r.failed);
  // The time in the message is footage time: footage frame 3, which is frame 5 of the composition.
  EXPECT_NE(std::string::npos, r.error.find("failed to draw the frame at 3/25 (78)")) << r.error;
  EXPECT_EQ((std::vector<A_long>{5}), states(*h));
  plugin.set("input.failAt", -1);
  // Saved and opened again: the options are flattened, then the module
  // reads its file again for the opened project, and the old footage goes.
  plugin.reset();
  std::string error;
  ASSERT_TRUE((*h)->projects().saveAs(dir + "/p.aep", &error)) << error;
  ASSERT_TRUE((*h)->projects().open(dir + "/p.aep", &error)) << error;
  // The new init comes before the old dispose, so the module holds two sets of options for a
  // moment.
  EXPECT_EQ((std::vector<std::string>{"in flatten 0", "in init " + dir + "/clip.tsi 0", "in dispose 0"}),
            plugin.lines("in "));
  EXPECT_EQ((std::vector<int>{255, 20, 5, 3}), hrtest::pixel8(*hrtest::renderFrame(*h, "Main", 4, AEGP_WorldType_8), 5, 3));
  // AEGP_NewFootage goes through the module too; the footage goes away
  // with its item.
  plugin.reset();
  auto footage = h->suite<AEGP_FootageSuite7>(kAEGPFootageSuite, 7);
  std::string hfs;
  // AEGP_NewFootage is given an HFS path here, so the POSIX path of the temporary folder is
  // converted first.
  ASSERT_TRUE(hostPosixToHfs(dir + "/clip.tsi", &hfs));
  AEGP_FootageH f = nullptr;
  ASSERT_EQ(A_Err_NONE, footage->AEGP_NewFootage(1, hfs.c_str(), nullptr, nullptr, 0, nullptr, &f));
  AEGP_ItemH added = nullptr;
  ASSERT_EQ(A_Err_NONE, footage->AEGP_AddFootageToProject(f, nullptr, &added));
  A_long w = 0, hgt = 0;
  h->suite<AEGP_ItemSuite7>(kAEGPItemSuite, 7)->AEGP_GetItemDimensions(added, &w, &hgt);
  EXPECT_EQ(16, w);
  EXPECT_EQ(8, hgt);
  ASSERT_EQ(A_Err_NONE, h->suite<AEGP_ItemSuite7>(kAEGPItemSuite, 7)->AEGP_DeleteItem(added));
  // Deleting the item is enough to make the host dispose of the module's options; the test
  // releases nothing itself.
  EXPECT_EQ((std::vector<std::string>{"in verify " + dir + "/clip.tsi", "in init " + dir + "/clip.tsi 0", "in dispose 0"}),
            plugin.lines("in "));
}

TEST(ModuleHosting, TheEffectIsListedCalledOnEveryFrameAndItsCancelEndsTheRender) {
  auto h = hrtest::makeHost();
  hrtest::TestPlugin plugin = hrtest::loadPlugin(*h);
  ASSERT_TRUE(plugin.loaded);
  auto effect = h->suite<AEGP_EffectSuite2>(kAEGPEffectSuite, 2);
  // Listed among the installed effects, after the host's own.
  A_long count = 0;
  effect->AEGP_GetNumInstalledEffects(&count);
  // Four of the host's own and the one effect named in the plug-in's description file.
  EXPECT_EQ(5, count);
  AEGP_InstalledEffectKey key = 0, found = 0;
  for (A_long i = 0; i < count; ++i) {
    // The walk starts from key 0, and each call replaces the key with the one after it.
    effect->AEGP_GetNextInstalledEffect(key, &key);
    char name[48];
    effect->AEGP_GetEffectName(key, name, sizeof name);
    if (std::string(name) == "Test Effect") found = key;
  }
  ASSERT_NE(0, found);
  const std::string dir = testhome::makeTempDir("fx");
  // The project names the effect by the second name in its description line, while the suite
  // reports the first, Test Effect.
  ASSERT_TRUE(hrtest::build(*h, project(R"("comphost Test Effect")",
                                        R"({"comp": "Main", "timeSpan": "custom", "start": 1, "duration": 4,
                                            "outputModules": [{"template": "PNG Sequence", "path": "e_[#].png"}]})"),
                            dir));
  plugin.reset();
  RenderQueueReport r;
  ASSERT_EQ(A_Err_NONE, (*h)->renderQueue().run(&r));
  ASSERT_FALSE(r.failed) << r.error;
  // Set up lazily, then one render call per frame with the layer's time,
  // one frame and the item's span in one time scale.
  std::vector<std::string> expected = {"fx global", "fx params 0"};
  // Frames 1 to 4 are rendered, so cur starts at 1 while total stays 4, the length of the item's
  // span.
  for (int f = 1; f <= 4; ++f) expected.push_back(fmt("fx render %d cur=%d step=1 total=4 scale=25 20x12", f, f));
  EXPECT_EQ(expected, plugin.lines("fx "));
  // The effect leaves the host's pixels alone.
  BufferPtr with = hrtest::renderFrame(*h, "Main", 2, AEGP_WorldType_8);
  ASSERT_TRUE(hrtest::build(*h, project("", "")));
  EXPECT_TRUE(hrtest::sameBytes(hrtest::compactBytes(*hrtest::renderFrame(*h, "Main", 2, AEGP_WorldType_8)), hrtest::compactBytes(*with)));
  // Cancel at the third frame: the item is user-stopped, no file for it.
  const std::string dir2 = testhome::makeTempDir("fx");
  // The second item is there to show that a cancel also keeps the rest of the queue from starting.
  ASSERT_TRUE(hrtest::build(*h, project(R"("comphost Test Effect")",
                                        R"({"comp": "Main", "timeSpan": "custom", "start": 1, "duration": 4,
                                            "outputModules": [{"template": "PNG Sequence", "path": "e_[#].png"}]},
                                           {"comp": "Main", "outputModules": [{"template": "PNG Sequence", "path": "l_[#].png"}]})"),
                            dir2));
  plugin.reset();
  // Has to come after reset, which clears such settings too, as the later run without a cancel
  // shows.
  plugin.set("effect.cancelAt", 3);
  ASSERT_EQ(A_Err_NONE, (*h)->renderQueue().run(&r));
  EXPECT_TRUE(r.stopped);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ((std::vector<A_long>{4, 2}), states(*h));
  // The files of frames 1 and 2 were written before the cancel and stay.
  EXPECT_EQ((std::vector<std::string>{"e_1.png", "e_2.png"}), hrtest::listFolder(dir2));
  EXPECT_EQ("fx cancel 3", plugin.lines("fx cancel").at(0));
  // A render call may block until another thread resumes it.
  plugin.reset();
  plugin.set("effect.blockAt", 2);
  auto rqItem = h->suite<AEGP_RQItemSuite3>(kAEGPRQItemSuite, 3);
  AEGP_RQItemRefH first = nullptr;
  rqItem->AEGP_GetRQItemByIndex(0, &first);
  rqItem->AEGP_SetRenderState(first, AEGP_RenderItemStatus_QUEUED);
  ASSERT_EQ(A_Err_NONE, (*h)->renderQueue().run(&r));
  EXPECT_FALSE(r.failed || r.stopped) << r.error;
  std::vector<std::string> block = plugin.lines("fx ");
  // Gives a line's place in the log, or the log's length if it is missing, so a missing line on
  // the left of a comparison makes it fail.
  auto at = [&](const std::string& line) { return std::find(block.begin(), block.end(), line) - block.begin(); };
  EXPECT_LT(at("fx blocked 2"), at("fx resumed by another thread"));
  EXPECT_LT(at("fx resumed by another thread"), at("fx continues 2"));
  EXPECT_LT(at("fx continues 2"), at("fx render 3 cur=3 step=1 total=4 scale=25 20x12"));
  EXPECT_EQ((std::vector<A_long>{6, 6}), states(*h));
  // Applied through the suite: set up once, on the layer.
  plugin.reset();
  AEGP_LayerH layer = reinterpret_cast<AEGP_LayerH>(hrtest::item(*h, "Main")->comp->layers[0].get());
  AEGP_EffectRefH ref = nullptr;
  ASSERT_EQ(A_Err_NONE, effect->AEGP_ApplyEffect(1, layer, found, &ref));
  // Disposing of the reference gives back the handle only; the effect stays on the layer, which
  // then has the project's own one and this one.
  EXPECT_EQ(A_Err_NONE, effect->AEGP_DisposeEffect(ref));
  EXPECT_TRUE(plugin.lines("fx ").empty());  // global and parameter set-up ran once already
  EXPECT_EQ(2u, hrtest::item(*h, "Main")->comp->layers[0]->effects.size());
  std::string about;
  EXPECT_EQ(A_Err_NONE, (*h)->effects().about(found, &about));
  EXPECT_EQ("Test Effect, v1.2", about);
}

}  // namespace
