// The renderer: what layers draw and how they combine, depths, downsampling,
// determinism, and footage files read back.
#include <gtest/gtest.h>

#include <cmath>

#include "HostRenderTestSupport.h"
#include "ImageFiles.h"
#include "MovieFiles.h"
#include "TestHome.h"

using namespace comphost;
using hrtest::HostUnderTest;

namespace {

// Sources every case can use, and the composition "C" (8 x 8) whose layers
// the case gives.
std::string caseProject(const std::string& layers, const std::string& extraItems = "") {
  return R"({"items": [
    {"type": "solid", "name": "Red", "width": 8, "height": 8, "color": [1, 0, 0]},
    {"type": "solid", "name": "Green", "width": 8, "height": 8, "color": [0, 1, 0]},
    {"type": "solid", "name": "HalfGreen", "width": 8, "height": 8, "color": [0, 1, 0, 0.5]},
    {"type": "solid", "name": "Grey", "width": 8, "height": 8, "color": [0.5, 0.5, 0.5]},
    {"type": "solid", "name": "White25", "width": 8, "height": 8, "color": [1, 1, 1, 0.25]},
    {"type": "solid", "name": "Small", "width": 2, "height": 2, "color": [0, 0, 1]},
    {"type": "comp", "name": "Inner", "width": 4, "height": 4, "duration": 10,
     "layers": [{"source": "Green"}]})" +
         extraItems + R"(,
    {"type": "comp", "name": "C", "width": 8, "height": 8, "frameRate": 25, "duration": 10,
     "layers": [)" + layers + R"(]}]})";
}

TEST(Renderer, LayersCombineAsTheirSwitchesModesMattesAndEffectsSay) {
  struct Case {
    const char* what;
    const char* layers;
    long frame;
    A_long x, y;
    std::vector<int> argb;
  };
  const Case cases[] = {
      {"a solid", R"({"source": "Red"})", 0, 4, 4, {255, 255, 0, 0}},
      {"nothing outside a layer", R"({"source": "Small"})", 0, 0, 0, {0, 0, 0, 0}},
      {"a small layer is centred", R"({"source": "Small"})", 0, 3, 3, {255, 0, 0, 255}},
      {"normal over", R"({"source": "HalfGreen"}, {"source": "Red"})", 0, 1, 1, {255, 128, 128, 0}},
      {"add", R"({"source": "Green", "transferMode": 3}, {"source": "Red"})", 0, 1, 1, {255, 255, 255, 0}},
      {"multiply", R"({"source": "Grey", "transferMode": 4}, {"source": "Red"})", 0, 1, 1, {255, 128, 0, 0}},
      {"screen", R"({"source": "Grey", "transferMode": 5}, {"source": "Red"})", 0, 1, 1, {255, 255, 128, 128}},
      {"difference", R"({"source": "Grey", "transferMode": 6}, {"source": "Red"})", 0, 1, 1, {255, 128, 128, 128}},
      {"alpha matte (the matte is not drawn)", R"({"source": "White25"}, {"source": "Red", "trackMatte": "alpha"})",
       0, 1, 1, {64, 255, 0, 0}},
      {"inverted alpha matte", R"({"source": "White25"}, {"source": "Red", "trackMatte": "alphaInverted"})", 0, 1, 1,
       {191, 255, 0, 0}},
      {"luma matte", R"({"source": "Grey"}, {"source": "Red", "trackMatte": "luma"})", 0, 1, 1, {128, 255, 0, 0}},
      {"a guide layer stays out", R"({"source": "Green", "flags": ["video", "guide"]}, {"source": "Red"})", 0, 1, 1,
       {255, 255, 0, 0}},
      {"solo hides the others", R"({"source": "Green"}, {"source": "Red", "flags": ["video", "solo"]})", 0, 1, 1,
       {255, 255, 0, 0}},
      {"video off", R"({"source": "Green", "flags": ["effects"]}, {"source": "Red"})", 0, 1, 1, {255, 255, 0, 0}},
      {"before its offset", R"({"source": "Green", "offset": 5}, {"source": "Red"})", 0, 1, 1, {255, 255, 0, 0}},
      {"after its offset", R"({"source": "Green", "offset": 5}, {"source": "Red"})", 6, 1, 1, {255, 0, 255, 0}},
      {"after its end", R"({"source": "Green", "duration": 3}, {"source": "Red"})", 4, 1, 1, {255, 255, 0, 0}},
      {"invert", R"({"source": "Red", "effects": ["comphost Invert"]})", 0, 1, 1, {255, 0, 255, 255}},
      {"fill", R"({"source": "Red", "effects": ["comphost Fill"]})", 0, 1, 1, {255, 255, 255, 255}},
      {"effects switched off", R"({"source": "Red", "flags": ["video"], "effects": ["comphost Invert"]})", 0, 1, 1,
       {255, 255, 0, 0}},
      {"a nested composition, inside", R"({"source": "Inner"}, {"source": "Red"})", 0, 3, 3, {255, 0, 255, 0}},
      {"a nested composition, outside its frame", R"({"source": "Inner"}, {"source": "Red"})", 0, 1, 1,
       {255, 255, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = hrtest::makeHost();
    ASSERT_TRUE(hrtest::build(*h, caseProject(c.layers)));
    BufferPtr f = hrtest::renderFrame(*h, "C", c.frame, AEGP_WorldType_8);
    ASSERT_TRUE(f);
    EXPECT_EQ(c.argb, hrtest::pixel8(*f, c.x, c.y));
  }
}

TEST(Renderer, GuideLayersDownsamplingAndTheFrameBeforeAreHonoured) {
  auto h = hrtest::makeHost();
  ASSERT_TRUE(hrtest::build(*h, caseProject(R"({"source": "Green", "flags": ["video", "guide"]},
                                               {"source": "Small"}, {"source": "Red"})")));
  RenderRequest req;
  req.item = hrtest::item(*h, "C");
  req.guideLayers = true;
  BufferPtr f;
  std::string error;
  ASSERT_EQ(A_Err_NONE, (*h)->rendering().renderBuffer(req, Matte::Straight, {}, &f, &error));
  EXPECT_EQ((std::vector<int>{255, 0, 255, 0}), hrtest::pixel8(*f, 1, 1));
  // Half resolution: ceil(size / 2), pixel (X, Y) shows (2X, 2Y).
  BufferPtr full = hrtest::renderFrame(*h, "C", 0, AEGP_WorldType_8);
  BufferPtr half = hrtest::renderFrame(*h, "C", 0, AEGP_WorldType_8, {2, 2});
  ASSERT_TRUE(full && half);
  EXPECT_EQ(4, half->width);
  EXPECT_EQ(4, half->height);
  for (A_long y = 0; y < 4; ++y) {
    for (A_long x = 0; x < 4; ++x) EXPECT_EQ(hrtest::pixel8(*full, 2 * x, 2 * y), hrtest::pixel8(*half, x, y));
  }
  BufferPtr third = hrtest::renderFrame(*h, "C", 0, AEGP_WorldType_8, {3, 1});
  ASSERT_TRUE(third);
  EXPECT_EQ(3, third->width);
  EXPECT_EQ(8, third->height);

  // Echo mixes in the frame before: a layer that starts at frame 2 is half
  // there at frame 2 and whole at frame 3.
  ASSERT_TRUE(hrtest::build(*h, R"({"items": [
      {"type": "solid", "name": "Green", "width": 8, "height": 8, "color": [0, 1, 0]},
      {"type": "comp", "name": "Late", "width": 8, "height": 8, "duration": 10,
       "layers": [{"source": "Green", "offset": 2}]},
      {"type": "comp", "name": "C", "width": 8, "height": 8, "duration": 10,
       "layers": [{"source": "Late", "effects": ["comphost Echo"]}]}]})"));
  EXPECT_EQ((std::vector<int>{128, 0, 255, 0}), hrtest::pixel8(*hrtest::renderFrame(*h, "C", 2, AEGP_WorldType_8), 1, 1));
  EXPECT_EQ((std::vector<int>{255, 0, 255, 0}), hrtest::pixel8(*hrtest::renderFrame(*h, "C", 3, AEGP_WorldType_8), 1, 1));
}

const char* kRichProject = R"({"items": [
    {"type": "solid", "name": "Ramp", "width": 50, "height": 30, "color": [0.2, 0.4, 0.9], "pattern": "gradient"},
    {"type": "solid", "name": "Rings", "width": 40, "height": 40, "color": [1, 0.8, 0.1], "pattern": "rings", "cost": 20},
    {"type": "solid", "name": "Noise", "width": 50, "height": 30, "color": [1, 1, 1, 0.3], "pattern": "noise"},
    {"type": "solid", "name": "Tiles", "width": 20, "height": 20, "color": [0.1, 0.9, 0.4], "pattern": "checker"},
    {"type": "comp", "name": "Inner", "width": 40, "height": 40, "duration": 20,
     "layers": [{"source": "Tiles", "transferMode": 5, "effects": ["comphost Box Blur"]}, {"source": "Rings"}]},
    {"type": "comp", "name": "Main", "width": 50, "height": 30, "frameRate": 25, "duration": 20,
     "layers": [{"source": "Noise", "transferMode": 3}, {"source": "Inner", "offset": 2},
                {"source": "Ramp", "effects": ["comphost Echo"]}]}]})";

TEST(Renderer, TheSameFrameGivesTheSameBytesAtEveryDepthWithPaddedRows) {
  auto h = hrtest::makeHost();
  ASSERT_TRUE(hrtest::build(*h, kRichProject));
  struct Depth {
    A_long type;
    size_t rowBytes;  // 50 pixels, rounded up to 16 bytes
  };
  for (const Depth& d : {Depth{AEGP_WorldType_8, 208}, Depth{AEGP_WorldType_16, 400}, Depth{AEGP_WorldType_32, 800}}) {
    SCOPED_TRACE(d.type);
    BufferPtr a = hrtest::renderFrame(*h, "Main", 7, d.type);
    BufferPtr b = hrtest::renderFrame(*h, "Main", 7, d.type);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(d.rowBytes, a->rowBytes);
    EXPECT_TRUE(hrtest::sameBytes(hrtest::compactBytes(*a), hrtest::compactBytes(*b)));
    // Another frame differs: the content moves with time.
    EXPECT_FALSE(hrtest::sameBytes(hrtest::compactBytes(*a), hrtest::compactBytes(*hrtest::renderFrame(*h, "Main", 8, d.type))));
  }
  // The depths show one picture: every 16-bit and 32-bit value lies within
  // one 8-bit step of the 8-bit one.
  BufferPtr f8 = hrtest::renderFrame(*h, "Main", 7, AEGP_WorldType_8);
  BufferPtr f16 = hrtest::renderFrame(*h, "Main", 7, AEGP_WorldType_16);
  BufferPtr f32 = hrtest::renderFrame(*h, "Main", 7, AEGP_WorldType_32);
  for (A_long y = 0; y < 30; ++y) {
    for (A_long x = 0; x < 50; ++x) {
      for (int c = 0; c < 4; ++c) {
        double v8 = f8->row(y)[x * 4 + c] / 255.0;
        double v16 = reinterpret_cast<const uint16_t*>(f16->row(y))[x * 4 + c] / 32768.0;
        double v32 = reinterpret_cast<const float*>(f32->row(y))[x * 4 + c];
        ASSERT_NEAR(v8, v16, 1.0 / 255 + 1e-6) << x << "," << y;
        ASSERT_NEAR(v8, v32, 1.0 / 255 + 1e-6) << x << "," << y;
      }
    }
  }
  // The cost of a solid is work that shades it, the same way every time.
  ASSERT_TRUE(hrtest::build(*h, R"({"items": [
      {"type": "solid", "name": "Plain", "width": 16, "height": 16, "color": [1, 0, 0], "pattern": "rings"},
      {"type": "solid", "name": "Costly", "width": 16, "height": 16, "color": [1, 0, 0], "pattern": "rings", "cost": 300}]})"));
  EXPECT_FALSE(hrtest::sameBytes(hrtest::compactBytes(*hrtest::renderFrame(*h, "Plain", 0, AEGP_WorldType_16)),
            hrtest::compactBytes(*hrtest::renderFrame(*h, "Costly", 0, AEGP_WorldType_16))));
  EXPECT_TRUE(hrtest::sameBytes(hrtest::compactBytes(*hrtest::renderFrame(*h, "Costly", 0, AEGP_WorldType_16)),
            hrtest::compactBytes(*hrtest::renderFrame(*h, "Costly", 0, AEGP_WorldType_16))));
}

TEST(Renderer, DescriptionsRefuseUnknownPatternsAndCosts) {
  auto h = hrtest::makeHost();
  struct Case {
    const char* solid;
    const char* message;
  };
  const Case cases[] = {
      {R"("pattern": "plasma")", "items[0].pattern: expected \"flat\", \"gradient\", \"checker\", \"rings\" or \"noise\""},
      {R"("cost": -1)", "items[0].cost: expected a whole number from 0 to 100000"},
      {R"("cost": 100001)", "items[0].cost: expected a whole number from 0 to 100000"},
  };
  for (const Case& c : cases) {
    std::string error;
    std::string json = std::string(R"({"items": [{"type": "solid", "name": "S", "width": 4, "height": 4, )") +
                       c.solid + "}]}";
    EXPECT_FALSE((*h)->projects().newFromDescriptionText(json, "/", &error));
    EXPECT_EQ(c.message, error);
  }
}

TEST(Renderer, FootageFilesSequencesAndMoviesDrawTheirPixels) {
  auto h = hrtest::makeHost();
  const std::string dir = testhome::makeTempDir("footage");
  // Frames of a known picture at each depth, written in each format.
  ASSERT_TRUE(hrtest::build(*h, kRichProject));
  BufferPtr f8 = hrtest::renderFrame(*h, "Main", 3, AEGP_WorldType_8);
  BufferPtr f16 = hrtest::renderFrame(*h, "Main", 4, AEGP_WorldType_16);
  BufferPtr f32 = hrtest::renderFrame(*h, "Main", 5, AEGP_WorldType_32);
  std::string error;
  ASSERT_TRUE(writePng(dir + "/still.png", *f8, Channels::RGBA, &error)) << error;
  ASSERT_TRUE(writeTiff(dir + "/deep.tif", *f16, Channels::RGBA, &error)) << error;
  ASSERT_TRUE(writeRawFrame(dir + "/float.psd", *f32, &error)) << error;
  for (int i = 0; i < 3; ++i) {
    BufferPtr f = hrtest::renderFrame(*h, "Main", i, AEGP_WorldType_8);
    ASSERT_TRUE(writePng(dir + "/seq_" + std::to_string(10 + i) + ".png", *f, Channels::RGBA, &error));
  }
  MovieWriter movie;
  ASSERT_TRUE(movie.open(dir + "/clip.mov", 50, 30, {1, 25}, Channels::RGBA, false, &error)) << error;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(movie.addFrame(*hrtest::renderFrame(*h, "Main", i, AEGP_WorldType_8), &error));
  ASSERT_TRUE(movie.close(&error)) << error;

  ASSERT_TRUE(hrtest::build(*h, R"({"items": [
      {"type": "footage", "name": "still", "file": "still.png", "width": 50, "height": 30},
      {"type": "footage", "name": "deep", "file": "deep.tif", "width": 50, "height": 30},
      {"type": "footage", "name": "float", "file": "float.psd", "width": 50, "height": 30},
      {"type": "footage", "name": "seq", "width": 50, "height": 30,
       "sequence": {"pattern": "seq_[##].png", "start": 10, "end": 12}},
      {"type": "footage", "name": "clip", "file": "clip.mov", "width": 50, "height": 30, "duration": 4}]})", dir));
  // 8-bit frames come back exactly; deeper ones within one 8-bit step.
  EXPECT_TRUE(hrtest::sameBytes(hrtest::compactBytes(*f8), hrtest::compactBytes(*hrtest::renderFrame(*h, "still", 0, AEGP_WorldType_8))));
  BufferPtr deep = hrtest::renderFrame(*h, "deep", 0, AEGP_WorldType_16);
  BufferPtr flt = hrtest::renderFrame(*h, "float", 0, AEGP_WorldType_32);
  for (A_long y = 0; y < 30; ++y) {
    for (A_long x = 0; x < 50 * 4; ++x) {
      ASSERT_NEAR(reinterpret_cast<const uint16_t*>(f16->row(y))[x], reinterpret_cast<const uint16_t*>(deep->row(y))[x], 2);
      ASSERT_NEAR(reinterpret_cast<const float*>(f32->row(y))[x], reinterpret_cast<const float*>(flt->row(y))[x], 1e-5);
    }
  }
  ASSERT_TRUE(hrtest::build(*h, kRichProject));
  BufferPtr frame1 = hrtest::renderFrame(*h, "Main", 1, AEGP_WorldType_8);
  BufferPtr frame2 = hrtest::renderFrame(*h, "Main", 2, AEGP_WorldType_8);
  ASSERT_TRUE(hrtest::build(*h, R"({"items": [
      {"type": "footage", "name": "seq", "width": 50, "height": 30, "frameRate": 25,
       "sequence": {"pattern": "seq_[##].png", "start": 10, "end": 12}},
      {"type": "footage", "name": "clip", "file": "clip.mov", "width": 50, "height": 30, "frameRate": 25, "duration": 4}]})",
                            dir));
  EXPECT_TRUE(hrtest::sameBytes(hrtest::compactBytes(*frame1), hrtest::compactBytes(*hrtest::renderFrame(*h, "seq", 1, AEGP_WorldType_8))));
  EXPECT_TRUE(hrtest::sameBytes(hrtest::compactBytes(*frame2), hrtest::compactBytes(*hrtest::renderFrame(*h, "clip", 2, AEGP_WorldType_8))));
}

}  // namespace
