// Rendering the render queue in-process: outputs, skip existing files,
// states, errors, spans, rates, numbering, depths, logs and post-render
// actions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "HostRenderTestSupport.h"
#include "ImageFiles.h"
#include "MovieFiles.h"
#include "TestHome.h"

using namespace comphost;
using hrtest::HostUnderTest;

namespace {

// Builds the JSON of a project whose queue is the comma-separated list of item objects in
// renderQueue. The text in top is placed in front of "activeItem", so it has to end with a comma
// when it is not empty. Main has 10 frames and a work area of 6 starting at frame 2, that is
// frames 2 to 7, and Outer shows Main as its single layer.
std::string project(const std::string& renderQueue, const std::string& top = "") {
  return R"({)" + top + R"("activeItem": "Main", "items": [
    {"type": "solid", "name": "Rings", "width": 24, "height": 16, "color": [1, 0.6, 0.2], "pattern": "rings"},
    {"type": "solid", "name": "Tiles", "width": 24, "height": 16, "color": [0.2, 0.4, 1, 0.5], "pattern": "checker"},
    {"type": "comp", "name": "Main", "width": 24, "height": 16, "frameRate": 25, "duration": 10,
     "workArea": {"start": 2, "duration": 6},
     "layers": [{"source": "Tiles"}, {"source": "Rings"}]},
    {"type": "comp", "name": "Outer", "width": 24, "height": 16, "frameRate": 25, "duration": 10,
     "layers": [{"source": "Main"}]}],
   "renderQueue": [)" + renderQueue + "]}";
}

// The error code of run() and the outcome of the items are separate: a failing item still gives
// A_Err_NONE here and shows up in report.failed and report.error. The check is an EXPECT because
// ASSERT cannot be used in a function that returns a value.
RenderQueueReport runQueue(HostUnderTest& h) {
  RenderQueueReport report;
  EXPECT_EQ(A_Err_NONE, h->renderQueue().run(&report));
  return report;
}

// Collects the item states in queue order. The tests below expect 6 for an item that rendered, 5
// for one that failed, 2 for one still waiting and 1 for one described as unqueued.
std::vector<A_long> states(HostUnderTest& h) {
  std::vector<A_long> out;
  for (const auto& i : h->projects().current().renderQueue()) out.push_back(i->status());
  return out;
}

TEST(RenderQueue, TwoItemsWriteAPngSequenceAndAMovieAndSkipExistingRendersNothing) {
  auto h = hrtest::makeHost();
  const std::string dir = testhome::makeTempDir("rq");
  mkdir((dir + "/out").c_str(), 0755);
  const std::string queue = R"(
      {"comp": "Main", "outputModules": [{"template": "PNG Sequence", "path": "out/main_[###].png"}]},
      {"comp": "Outer", "timeSpan": "compLength", "outputModules": [{"template": "Lossless", "path": "out/outer.mov"}]})";
  ASSERT_TRUE(hrtest::build(*h, project(queue), dir));
  RenderQueueReport r = runQueue(*h);
  EXPECT_FALSE(r.failed) << r.error;
  EXPECT_EQ(2, r.itemsDone);
  EXPECT_EQ(16, r.framesRendered);  // 6 of the work area, 10 of the composition
  EXPECT_EQ((std::vector<A_long>{6, 6}), states(*h));
  // Frames 2..7 of the work area, numbered by composition frame.
  EXPECT_EQ((std::vector<std::string>{"main_002.png", "main_003.png", "main_004.png", "main_005.png", "main_006.png",
                                      "main_007.png", "outer.mov"}),
            hrtest::listFolder(dir + "/out"));
  Image png;
  std::string error;
  ASSERT_TRUE(readImageFile(dir + "/out/main_004.png", &png, &error)) << error;
  // The reference is the same composition frame rendered directly. Frame 4 lies inside the work
  // area and its file carries the same number, so a shift in numbering would show as a pixel
  // difference.
  BufferPtr expected = hrtest::renderFrame(*h, "Main", 4, AEGP_WorldType_8);
  A_Err err;
  BufferPtr back = (*h)->worlds().create(AEGP_WorldType_8, png.width, png.height, 0, &err);
  imageToBuffer(png, Matte::PremulBlack, {}, back.get());
  // RGB output: the colour premultiplied with black, alpha opaque.
  for (A_long y = 0; y < 16; ++y) {
    for (A_long x = 0; x < 24; ++x) {
      std::vector<int> e = hrtest::pixel8(*expected, x, y), b = hrtest::pixel8(*back, x, y);
      EXPECT_EQ(255, b[0]);
      // The reference colour is scaled by its alpha before the comparison, with a tolerance of 1
      // for rounding. A colour of 200 at alpha 128 gives 200 * 128 / 255 = 100.4, so both 100 and
      // 101 pass.
      for (int c = 1; c < 4; ++c) ASSERT_NEAR(e[c] * e[0] / 255.0, b[c], 1.0) << x << "," << y;
    }
  }
  MovieReader movie;
  ASSERT_TRUE(movie.open(dir + "/out/outer.mov", &error)) << error;
  EXPECT_EQ(10, movie.frameCount());
  EXPECT_EQ(24, movie.width());
  EXPECT_EQ(16, movie.height());
  // One frame lasts 1/25 s, which is the composition's rate.
  EXPECT_EQ(1, movie.frameDuration().value);
  EXPECT_EQ(25u, movie.frameDuration().scale);

  // Again with skip existing files: nothing is rendered.
  const std::string skipping = R"(
      {"comp": "Main", "skipExisting": true, "outputModules": [{"template": "PNG Sequence", "path": "out/main_[###].png"}]},
      {"comp": "Outer", "skipExisting": true, "timeSpan": "compLength",
       "outputModules": [{"template": "Lossless", "path": "out/outer.mov"}]})";
  // The new description takes the place of the old project on the same host, as the two states
  // checked below show. The output folder is left as it is, so the files of the first run are
  // there to be found.
  ASSERT_TRUE(hrtest::build(*h, project(skipping), dir));
  r = runQueue(*h);
  EXPECT_EQ(0, r.framesRendered);
  EXPECT_EQ(16, r.framesSkipped);  // the movie's frames too
  EXPECT_EQ((std::vector<A_long>{6, 6}), states(*h));
  // A missing frame is rendered; a zero-length one counts as there.
  ASSERT_EQ(0, unlink((dir + "/out/main_003.png").c_str()));
  ASSERT_TRUE(testhome::writeFile(dir + "/out/main_005.png", ""));
  // Building again gives a queue that has not been run, after the two changes to the folder.
  ASSERT_TRUE(hrtest::build(*h, project(skipping), dir));
  r = runQueue(*h);
  // The single frame is main_003.png. The other Main frames, the empty main_005.png among them,
  // and outer.mov still exist, so they are skipped.
  EXPECT_EQ(1, r.framesRendered);
  EXPECT_GT(hrtest::fileSize(dir + "/out/main_003.png"), 0);
  EXPECT_EQ(0, hrtest::fileSize(dir + "/out/main_005.png"));
}

TEST(RenderQueue, AFailedItemStopsTheRenderAndLaterItemsStayQueued) {
  // One way for the middle item to fail: module is spliced in as its output module, and message is
  // a fragment the report's error must contain.
  struct Case {
    const char* what;
    const char* module;
    const char* message;
  };
  const Case cases[] = {
      {"a missing folder", R"({"path": "gone/x_[#].png"})", "the output folder"},
      {"the hand-over format without its module", R"({"format": "AMB_", "path": "x_[#].amb"})",
       "which no plug-in registered here"},
      {"no output file", R"({"path": ""})", "has no output file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh host and folder for each case keep the states and files of one case out of the next.
    auto h = hrtest::makeHost();
    const std::string dir = testhome::makeTempDir("rq");
    // The bad item stands between two good ones, so one run shows both that the work before the
    // failure is kept and that the work after it is not begun.
    std::string queue = std::string(R"({"comp": "Main", "outputModules": [{"path": "ok_[##].png", "template": "PNG Sequence"}]},
        {"comp": "Main", "outputModules": [)") + c.module + R"(]},
        {"comp": "Main", "outputModules": [{"path": "later_[##].png", "template": "PNG Sequence"}]})";
    ASSERT_TRUE(hrtest::build(*h, project(queue), dir));
    RenderQueueReport r = runQueue(*h);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(1, r.itemsDone);
    EXPECT_NE(std::string::npos, r.error.find(c.message)) << r.error;
    // Finished, failed, still queued: the third item keeps the state it had before the run.
    EXPECT_EQ((std::vector<A_long>{6, 5, 2}), states(*h));
    // find gives 0 when a name begins with "later", so this checks that the third item left no
    // file. Names from the first item do not matter here.
    for (const std::string& f : hrtest::listFolder(dir)) EXPECT_NE(0u, f.find("later")) << f;
  }
}

TEST(RenderQueue, SpansRatesNumbersResolutionsAndDepthsFollowTheItem) {
  auto h = hrtest::makeHost();
  const std::string dir = testhome::makeTempDir("rq");
  // Four items, one for each group of settings: a custom span with its own start number, half the
  // rate and half the resolution, 16 bits per channel, and 32 bits per channel. The second covers
  // 10 frames at 25 per second, 0.4 s, which at 12.5 per second makes 5 files.
  const std::string queue = R"(
      {"comp": "Main", "timeSpan": "custom", "start": 3, "duration": 4,
       "outputModules": [{"template": "PNG Sequence", "path": "start_[####].png", "startNumber": 100}]},
      {"comp": "Main", "timeSpan": "compLength", "frameRate": 12.5, "resolution": [2, 2],
       "outputModules": [{"template": "PNG Sequence", "path": "half.png", "channels": "alpha"}]},
      {"comp": "Main", "timeSpan": "custom", "start": 0, "duration": 1, "colorDepth": 1,
       "outputModules": [{"template": "TIFF Sequence", "path": "deep.tif", "channels": "rgba"}]},
      {"comp": "Main", "timeSpan": "custom", "start": 0, "duration": 1, "colorDepth": 2,
       "outputModules": [{"template": "Multi-Machine Sequence", "path": "float.psd"}]})";
  // The starting frame of 1 makes the half-rate files begin at 00001, while startNumber 100 wins
  // over both it and the span's start at frame 3. The paths without a number pattern get one when
  // there are five frames to write and stay as given when there is a single frame.
  ASSERT_TRUE(hrtest::build(*h, project(queue, R"("timeDisplay": {"type": "frames", "startingFrame": 1}, )"), dir));
  RenderQueueReport r = runQueue(*h);
  ASSERT_FALSE(r.failed) << r.error;
  // At a lower rate than the composition's the frames are numbered by
  // output frame, so that no two share a file.
  EXPECT_EQ((std::vector<std::string>{"deep.tif", "float.psd", "half_00001.png", "half_00002.png", "half_00003.png",
                                      "half_00004.png", "half_00005.png", "start_0100.png", "start_0101.png",
                                      "start_0102.png", "start_0103.png"}),
            hrtest::listFolder(dir));
  A_long w = 0, hgt = 0;
  ASSERT_TRUE(probeImageFile(dir + "/half_00003.png", &w, &hgt));
  // A resolution of [2, 2] halves both sides: 24 x 16 becomes 12 x 8.
  EXPECT_EQ(12, w);
  EXPECT_EQ(8, hgt);
  // Deep outputs keep their depth: within one 16-bit step of the frame.
  Image img;
  std::string error;
  ASSERT_TRUE(readImageFile(dir + "/deep.tif", &img, &error)) << error;
  A_Err err;
  BufferPtr deep = (*h)->worlds().create(AEGP_WorldType_16, img.width, img.height, 0, &err);
  imageToBuffer(img, Matte::Straight, {}, deep.get());
  BufferPtr expected = hrtest::renderFrame(*h, "Main", 0, AEGP_WorldType_16);
  for (A_long y = 0; y < 16; ++y) {
    // The loop counts channel values, not pixels: 24 pixels of 4 channels make 96 values in a row.
    // The rows are fetched through row(), so nothing is assumed about padding between them.
    for (A_long x = 0; x < 24 * 4; ++x) {
      ASSERT_NEAR(reinterpret_cast<const uint16_t*>(expected->row(y))[x], reinterpret_cast<const uint16_t*>(deep->row(y))[x], 2);
    }
  }
  ASSERT_TRUE(readImageFile(dir + "/float.psd", &img, &error)) << error;
  BufferPtr flt = (*h)->worlds().create(AEGP_WorldType_32, img.width, img.height, 0, &err);
  imageToBuffer(img, Matte::Straight, {}, flt.get());
  // The float output is compared by its bytes, with no tolerance, unlike the 16-bit one above.
  EXPECT_TRUE(hrtest::sameBytes(hrtest::compactBytes(*hrtest::renderFrame(*h, "Main", 0, AEGP_WorldType_32)), hrtest::compactBytes(*flt)));
}

TEST(RenderQueue, LogsAndPostRenderActions) {
  auto h = hrtest::makeHost();
  const std::string dir = testhome::makeTempDir("rq");
  // Three items that succeed, each with a different post-render action, then one whose folder does
  // not exist, so that a single run yields both a per-frame log and an error log.
  const std::string queue = R"(
      {"comp": "Main", "logType": "perFrame", "timeSpan": "custom", "start": 0, "duration": 3,
       "outputModules": [{"template": "PNG Sequence", "path": "imp_[##].png", "postRenderAction": "import"}]},
      {"comp": "Main", "timeSpan": "custom", "start": 0, "duration": 3,
       "outputModules": [{"template": "PNG Sequence", "path": "rep_[##].png", "postRenderAction": "importAndReplace"}]},
      {"comp": "Outer", "timeSpan": "custom", "start": 0, "duration": 2,
       "outputModules": [{"template": "Lossless", "path": "proxy.mov", "postRenderAction": "setProxy"}]},
      {"comp": "Main", "outputModules": [{"template": "PNG Sequence", "path": "gone/x.png"}]})";
  ASSERT_TRUE(hrtest::build(*h, project(queue), dir));
  std::string error;
  // The project is saved before the render because the log folder read below takes its name from
  // the project file.
  ASSERT_TRUE((*h)->projects().saveAs(dir + "/logs.aep", &error)) << error;
  RenderQueueReport r = runQueue(*h);
  EXPECT_EQ(3, r.itemsDone);
  EXPECT_TRUE(r.failed);
  // The per-frame log, and the errors-only log of the failed item; the
  // items without errors and with errors-only logs write none.
  EXPECT_EQ((std::vector<std::string>{"Main 1.txt", "Main 4.txt"}), hrtest::listFolder(dir + "/logs.aep Logs"));
  std::string perFrame = testhome::readFile(dir + "/logs.aep Logs/Main 1.txt");
  EXPECT_NE(std::string::npos, perFrame.find("Frame 2 rendered in"));
  // The custom span of 3 frames starting at 0 covers frames 0, 1 and 2, so "Frame 2" above is the
  // last one.
  EXPECT_NE(std::string::npos, perFrame.find("Settings: \"Best Settings\", 3 frames"));
  EXPECT_NE(std::string::npos, testhome::readFile(dir + "/logs.aep Logs/Main 4.txt").find("Error: the output folder"));
  // Imported: a sequence item; the replaced usage: Outer now shows it.
  Item* imp = hrtest::item(*h, "imp_00.png");
  ASSERT_TRUE(imp && imp->footage);
  EXPECT_EQ(FootageKind::Sequence, imp->footage->kind);
  EXPECT_EQ(0, imp->footage->seqStart);
  EXPECT_EQ(2, imp->footage->seqEnd);
  // An imported sequence is found under the name of its first file.
  Item* rep = hrtest::item(*h, "rep_00.png");
  ASSERT_TRUE(rep);
  Item* outer = hrtest::item(*h, "Outer");
  // The comparison is by pointer: Outer's layer, which used Main, must now refer to this very item
  // and not to another with the same content.
  EXPECT_EQ(rep, outer->comp->layers[0]->source);
  // The movie is Outer's proxy now, and in use.
  ASSERT_TRUE(outer->proxy);
  EXPECT_TRUE(outer->useProxy);
  EXPECT_EQ(dir + "/proxy.mov", outer->proxy->path);
  // Rendering with the proxy shows the movie's frame.
  BufferPtr viaProxy = hrtest::renderFrame(*h, "Outer", 1, AEGP_WorldType_8);
  EXPECT_EQ(255, hrtest::pixel8(*viaProxy, 5, 5)[0]);  // the movie is RGB: opaque
}

TEST(RenderQueue, SetRenderQueueStateRendersSynchronously) {
  auto h = hrtest::makeHost();
  const std::string dir = testhome::makeTempDir("rq");
  // One item is queued and one is not, so the state change below must pick out the first alone.
  ASSERT_TRUE(hrtest::build(*h, project(R"({"comp": "Main", "outputModules": [{"template": "PNG Sequence", "path": "s_[##].png"}]},
      {"comp": "Main", "status": "unqueued", "outputModules": [{"template": "PNG Sequence", "path": "u_[##].png"}]})"),
                            dir));
  auto rq = h->suite<AEGP_RenderQueueSuite1>(kAEGPRenderQueueSuite, 1);
  // A value that is not a queue state is refused; stopping a queue that is not rendering is
  // accepted and does nothing visible.
  EXPECT_EQ(A_Err_PARAMETER, rq->AEGP_SetRenderQueueState(7));
  EXPECT_EQ(A_Err_NONE, rq->AEGP_SetRenderQueueState(AEGP_RenderQueueState_STOPPED));
  // The call returns after the render has ended, which is why the states and the folder can be
  // checked right away without waiting.
  EXPECT_EQ(A_Err_NONE, rq->AEGP_SetRenderQueueState(AEGP_RenderQueueState_RENDERING));
  EXPECT_EQ((std::vector<A_long>{6, 1}), states(*h));
  // The six files are Main's work area; the unqueued item would have added six more.
  EXPECT_EQ(6u, hrtest::listFolder(dir).size());
}

}  // namespace
