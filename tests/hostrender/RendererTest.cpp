// The renderer: what layers draw and how they combine, depths, downsampling,
// determinism, and footage files read back.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "HostRenderTestSupport.h"
#include "ImageFiles.h"
#include "MovieFiles.h"
#include "TestHome.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace comphost;
using hrtest::HostUnderTest;

namespace {

// The video packets of a movie file, in file order (pts and bytes).
std::vector<std::string> moviePackets(const std::string& path) {
  // An open failure gives an empty list rather than an error, so callers have to check the count
  // of packets before they compare two lists; two unreadable files would otherwise count as equal.
  std::vector<std::string> out;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
  AVPacket* p = av_packet_alloc();
  while (av_read_frame(fmt, p) >= 0) {
    // The length is given explicitly because packet data may hold zero bytes, which would cut a
    // plain C string short. With the pts in front, two entries are equal only when both the timing
    // and the payload agree.
    out.push_back(std::to_string(p->pts) + ":" + std::string(reinterpret_cast<const char*>(p->data), size_t(p->size)));
    av_packet_unref(p);
  }
  av_packet_free(&p);
  avformat_close_input(&fmt);
  return out;
}

// Sources every case can use, and the composition "C" (8 x 8) whose layers
// the case gives.
std::string caseProject(const std::string& layers, const std::string& extraItems = "") {
  // Layers are listed from front to back: the first one given covers those after it. The text in
  // extraItems follows a finished item with no separator of its own, so when it isn't empty it has
  // to begin with a comma.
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

// Each row of the table is a tiny composition, one frame number and one pixel with its expected
// value. The sources are flat colours, so a single pixel is enough to tell whether a switch, mode,
// matte or effect took hold.
TEST(Renderer, LayersCombineAsTheirSwitchesModesMattesAndEffectsSay) {
  struct Case {
    const char* what;
    const char* layers;
    long frame;
    // The pixel is chosen by where the centred source lies in the 8 x 8 frame. Small (2 x 2)
    // covers 3 to 4 in both directions, since (8 - 2) / 2 = 3, and Inner (4 x 4) covers 2 to 5, so
    // (3, 3) is inside both and (1, 1) outside both.
    A_long x, y;
    // The order is alpha, red, green, blue, and colour is straight, not multiplied by alpha: red
    // behind a 25% matte is {64, 255, 0, 0}, with red still at 255.
    std::vector<int> argb;
  };
  // Fractions are scaled by 255 and rounded. Screen of grey 0.5 on red gives 1 - 0.5 * 1 = 0.5 in
  // green, so 128; the inverted matte gives 0.75 * 255 = 191.25, so 191. Two blur passes weigh a
  // sample two steps away by 1/9 along each axis, and 255 / 81 = 3.1 gives alpha 3. In draft,
  // block (4, 4) starts on a blue sample, but block (2, 2) starts on a clear one. A duration of 3
  // stretched by 2 covers frames 0 to 5, so frame 4 is drawn and frame 6 is not.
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
      {"invert by a quarter", R"({"source": "Red", "effects": [{"matchName": "comphost Invert", "params": [0.25]}]})",
       0, 1, 1, {255, 191, 64, 64}},
      {"fill by half", R"({"source": "Red", "effects": [{"matchName": "comphost Fill", "params": [0.5]}]})", 0, 1, 1,
       {255, 255, 128, 128}},
      {"no blur pass", R"({"source": "Small", "effects": [{"matchName": "comphost Box Blur", "params": [0]}]})", 0, 2,
       2, {0, 0, 0, 0}},
      {"two blur passes reach two samples out", R"({"source": "Small", "effects": [{"matchName": "comphost Box Blur",
       "params": [2]}]})", 0, 1, 1, {3, 0, 0, 255}},
      {"draft: a sample shows over its 2 x 2 block", R"({"source": "Small", "quality": "draft"})", 0, 5, 5,
       {255, 0, 0, 255}},
      {"draft: the block's first sample counts", R"({"source": "Small", "quality": 1})", 0, 3, 3, {0, 0, 0, 0}},
      {"wireframe: the outline is white", R"({"source": "Red", "quality": "wireframe"})", 0, 0, 3,
       {255, 255, 255, 255}},
      {"wireframe: inside is clear", R"({"source": "Red", "quality": "wireframe"})", 0, 4, 4, {0, 0, 0, 0}},
      {"a stretched layer lasts longer", R"({"source": "Green", "duration": 3, "stretch": 2}, {"source": "Red"})", 4,
       1, 1, {255, 0, 255, 0}},
      {"a stretched layer ends at its stretched end", R"({"source": "Green", "duration": 3, "stretch": [2, 1]},
       {"source": "Red"})", 6, 1, 1, {255, 255, 0, 0}},
      {"a shrunk layer ends earlier", R"({"source": "Green", "duration": 4, "stretch": [1, 2]}, {"source": "Red"})", 2,
       1, 1, {255, 255, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new host for each case keeps projects and cached state of one case out of the next, so the
    // order of the table doesn't matter.
    auto h = hrtest::makeHost();
    ASSERT_TRUE(hrtest::build(*h, caseProject(c.layers)));
    BufferPtr f = hrtest::renderFrame(*h, "C", c.frame, AEGP_WorldType_8);
    ASSERT_TRUE(f);
    EXPECT_EQ(c.argb, hrtest::pixel8(*f, c.x, c.y));
  }
}

// Three properties of a request are checked on one composition: the guide layer switch, the size
// and sampling of a reduced frame, and, with a second project, an effect that needs the frame
// before the one asked for.
TEST(Renderer, GuideLayersDownsamplingAndTheFrameBeforeAreHonoured) {
  auto h = hrtest::makeHost();
  ASSERT_TRUE(hrtest::build(*h, caseProject(R"({"source": "Green", "flags": ["video", "guide"]},
                                               {"source": "Small"}, {"source": "Red"})")));
  RenderRequest req;
  req.item = hrtest::item(*h, "C");
  // The green guide layer is in front and covers the frame, so pixel (1, 1) turns green only if
  // this flag lets it in. The renderFrame helper leaves guide layers out, which is why the request
  // is filled in by hand here.
  req.guideLayers = true;
  BufferPtr f;
  std::string error;
  ASSERT_EQ(A_Err_NONE, (*h)->rendering().renderBuffer(req, Matte::Straight, {}, &f, &error));
  EXPECT_EQ((std::vector<int>{255, 0, 255, 0}), hrtest::pixel8(*f, 1, 1));
  // Half resolution: ceil(size / 2), pixel (X, Y) shows (2X, 2Y).
  BufferPtr full = hrtest::renderFrame(*h, "C", 0, AEGP_WorldType_8);
  // Reduction picks samples and doesn't average them. Small starts at (3, 3), so the block from
  // (2, 2) to (3, 3) holds one blue pixel among red ones; the half-size pixel (1, 1) must be the
  // pure red of (2, 2), where an average would give a mixture.
  BufferPtr half = hrtest::renderFrame(*h, "C", 0, AEGP_WorldType_8, {2, 2});
  ASSERT_TRUE(full && half);
  EXPECT_EQ(4, half->width);
  EXPECT_EQ(4, half->height);
  for (A_long y = 0; y < 4; ++y) {
    for (A_long x = 0; x < 4; ++x) EXPECT_EQ(hrtest::pixel8(*full, 2 * x, 2 * y), hrtest::pixel8(*half, x, y));
  }
  // The two factors work independently and sizes round up: 8 / 3 becomes 3 columns, while a factor
  // of 1 keeps all 8 rows.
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
  // The late start sits in a composition of its own, so the layer that carries Echo already exists
  // at frame 1 and is clear there. Mixing clear with opaque green halves the alpha to 128, while
  // the straight colour stays at 255.
  EXPECT_EQ((std::vector<int>{128, 0, 255, 0}), hrtest::pixel8(*hrtest::renderFrame(*h, "C", 2, AEGP_WorldType_8), 1, 1));
  EXPECT_EQ((std::vector<int>{255, 0, 255, 0}), hrtest::pixel8(*hrtest::renderFrame(*h, "C", 3, AEGP_WorldType_8), 1, 1));
}

// A picture with many paths through the renderer: patterns that move, partial alpha, blend modes,
// a nested composition cut at top and bottom (40 high in 30), and effects. Other tests write its
// frames to files of 50 x 30 and ask for frames up to 10, so its size and its duration of 20 can't
// shrink without changing them.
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

// Repeatability is tested by rendering one frame twice on the same host. That alone would also
// pass for a picture that never changes, so the next frame has to differ, and the depths are then
// compared with each other sample by sample.
TEST(Renderer, TheSameFrameGivesTheSameBytesAtEveryDepthWithPaddedRows) {
  auto h = hrtest::makeHost();
  ASSERT_TRUE(hrtest::build(*h, kRichProject));
  struct Depth {
    A_long type;
    // A pixel takes 4, 8 or 16 bytes. At 8 bits, 50 * 4 = 200 rounds up to 208, which leaves 8
    // bytes of padding; 400 and 800 are multiples of 16 already and have none.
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
        // Each depth has its own full scale: 255 at 8 bits, 32768 (not 65535) at 16 bits, and 1.0
        // in float. Rows are reached through row(y), because the 208 bytes of an 8-bit row are
        // more than its 200 bytes of pixels and plain indexing would drift into the padding.
        double v8 = f8->row(y)[x * 4 + c] / 255.0;
        double v16 = reinterpret_cast<const uint16_t*>(f16->row(y))[x * 4 + c] / 32768.0;
        double v32 = reinterpret_cast<const float*>(f32->row(y))[x * 4 + c];
        // The allowance is a whole 8-bit step, and the added 1e-6 keeps a difference of exactly
        // one step from failing through floating-point rounding. ASSERT stops at the first bad
        // sample, so a wrong picture doesn't print thousands of messages.
        ASSERT_NEAR(v8, v16, 1.0 / 255 + 1e-6) << x << "," << y;
        ASSERT_NEAR(v8, v32, 1.0 / 255 + 1e-6) << x << "," << y;
      }
    }
  }
  // The cost of a solid is work that shades it, the same way every time.
  ASSERT_TRUE(hrtest::build(*h, R"({"items": [
      {"type": "solid", "name": "Plain", "width": 16, "height": 16, "color": [1, 0, 0], "pattern": "rings"},
      {"type": "solid", "name": "Costly", "width": 16, "height": 16, "color": [1, 0, 0], "pattern": "rings", "cost": 300}]})"));
  // The two solids differ only in their cost, so a difference in bytes shows that the work feeds
  // into the picture. At 16 bits a change smaller than an 8-bit step is still visible.
  EXPECT_FALSE(hrtest::sameBytes(hrtest::compactBytes(*hrtest::renderFrame(*h, "Plain", 0, AEGP_WorldType_16)),
            hrtest::compactBytes(*hrtest::renderFrame(*h, "Costly", 0, AEGP_WorldType_16))));
  EXPECT_TRUE(hrtest::sameBytes(hrtest::compactBytes(*hrtest::renderFrame(*h, "Costly", 0, AEGP_WorldType_16)),
            hrtest::compactBytes(*hrtest::renderFrame(*h, "Costly", 0, AEGP_WorldType_16))));
}

// Descriptions with one bad value each must be refused as a whole, with a message that gives the
// path to the value and what was expected. The texts are compared exactly, so rewording a message
// in the parser means changing it here too.
TEST(Renderer, DescriptionsRefuseBadPatternsCostsAndLayerValues) {
  auto h = hrtest::makeHost();
  struct Case {
    // A fragment of JSON with the one bad property. The first table puts it into the solid; the
    // second uses the same struct but puts it into the layer, whatever this field is called.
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
    // The fragment goes last in the solid, after a comma, and the closing brackets are added
    // behind it, so the text is well-formed JSON and the refusal comes from the value. The costs
    // -1 and 100001 lie one step outside the range on either side.
    std::string json = std::string(R"({"items": [{"type": "solid", "name": "S", "width": 4, "height": 4, )") +
                       c.solid + "}]}";
    EXPECT_FALSE((*h)->projects().newFromDescriptionText(json, "/", &error));
    EXPECT_EQ(c.message, error);
  }
  // A layer's quality, stretch and effect values.
  const Case layers[] = {
      {R"("quality": "fine")",
       "items[1].layers[0].quality: unknown value \"fine\" (expected \"wireframe\", \"draft\", \"best\" or a number)"},
      {R"("quality": 3)", "items[1].layers[0].quality: expected a whole number from 0 to 2"},
      {R"("stretch": 0)", "items[1].layers[0].stretch: expected a whole number from 1 to 100"},
      {R"("stretch": [1, 101])", "items[1].layers[0].stretch[1]: expected a whole number from 1 to 100"},
      {R"("stretch": [1, 2, 3])", "items[1].layers[0].stretch: expected [num, den] or a whole number"},
      {R"("effects": [{"matchName": "comphost Invert", "params": [1.5]}])",
       "items[1].layers[0].effects[0].params: expected Amount 0 to 1"},
      {R"("effects": [{"matchName": "comphost Box Blur", "params": [1.5]}])",
       "items[1].layers[0].effects[0].params: expected Passes 0 to 8 (whole)"},
      {R"("effects": [{"matchName": "comphost Fill", "params": [1, 1]}])",
       "items[1].layers[0].effects[0].params: expected Amount 0 to 1"},
      {R"("effects": [{"matchName": "comphost Fill", "params": ["all"]}])",
       "items[1].layers[0].effects[0].params[0]: expected a number"},
  };
  for (const Case& c : layers) {
    std::string error;
    // The solid is item 0 and the composition item 1, which is why the expected paths start with
    // items[1].layers[0]. A bad element of a list is named with its index, as in stretch[1] for
    // 101, but a list of the wrong length or an effect value out of range is reported for the
    // list.
    std::string json = std::string(R"({"items": [{"type": "solid", "name": "S", "width": 4, "height": 4},
      {"type": "comp", "name": "C", "width": 4, "height": 4, "duration": 4, "layers": [{"source": "S", )") +
                       c.solid + "}]}]}";
    EXPECT_FALSE((*h)->projects().newFromDescriptionText(json, "/", &error)) << c.solid;
    EXPECT_EQ(c.message, error);
  }
}

// Known frames are rendered, written in several formats, and read back through footage items of a
// second project. The rendered buffers are kept while the host changes projects, so they have to
// outlive the project they came from.
TEST(Renderer, FootageFilesSequencesAndMoviesDrawTheirPixels) {
  auto h = hrtest::makeHost();
  const std::string dir = testhome::makeTempDir("footage");
  // Frames of a known picture at each depth, written in each format.
  ASSERT_TRUE(hrtest::build(*h, kRichProject));
  // The three files get three different frames (3, 4 and 5) of a moving picture, so a reader that
  // mixed up the files would not pass.
  BufferPtr f8 = hrtest::renderFrame(*h, "Main", 3, AEGP_WorldType_8);
  BufferPtr f16 = hrtest::renderFrame(*h, "Main", 4, AEGP_WorldType_16);
  BufferPtr f32 = hrtest::renderFrame(*h, "Main", 5, AEGP_WorldType_32);
  std::string error;
  ASSERT_TRUE(writePng(dir + "/still.png", *f8, Channels::RGBA, &error)) << error;
  ASSERT_TRUE(writeTiff(dir + "/deep.tif", *f16, Channels::RGBA, &error)) << error;
  ASSERT_TRUE(writeRawFrame(dir + "/float.psd", *f32, &error)) << error;
  // The numbers in the names run from 10 to 12, while the frames inside are 0 to 2. Sequence frame
  // n therefore has to be looked up as start + n: frame 1 is seq_11.png.
  for (int i = 0; i < 3; ++i) {
    BufferPtr f = hrtest::renderFrame(*h, "Main", i, AEGP_WorldType_8);
    ASSERT_TRUE(writePng(dir + "/seq_" + std::to_string(10 + i) + ".png", *f, Channels::RGBA, &error));
  }
  MovieWriter movie;
  // A frame lasts 1/25 of a second, and the false asks for 8-bit samples, so the 8-bit frames can
  // come back exactly. The movie has to be closed before it is read, as close completes the file.
  ASSERT_TRUE(movie.open(dir + "/clip.mov", 50, 30, {1, 25}, Channels::RGBA, false, &error)) << error;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(movie.addFrame(*hrtest::renderFrame(*h, "Main", i, AEGP_WorldType_8), &error));
  ASSERT_TRUE(movie.close(&error)) << error;

  // File names in a description are relative to the folder given as the last argument of build, so
  // the same short names work wherever the temporary folder lies.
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
      // The allowance of 2 in 32768 is much tighter than an 8-bit step, which is about 128 on this
      // scale, so a reader that dropped a deep file to 8 bits would fail. x counts samples here,
      // four for each pixel.
      ASSERT_NEAR(reinterpret_cast<const uint16_t*>(f16->row(y))[x], reinterpret_cast<const uint16_t*>(deep->row(y))[x], 2);
      ASSERT_NEAR(reinterpret_cast<const float*>(f32->row(y))[x], reinterpret_cast<const float*>(flt->row(y))[x], 1e-5);
    }
  }
  // The reference frames are rendered anew from the rich project, and the next build replaces it.
  // That footage project sets 25 frames per second on both items, so frame n of an item stands for
  // frame n of the files.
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

// Footage layers without matte or effects are blended straight from their
// pictures; drawing every layer into an image of its own first must give
// the same bytes, for every kind of footage, size, mode, depth and
// downsample.
TEST(Renderer, FootageLayersBlendedDirectlyGiveTheSamePixelsAsLayerByLayer) {
  auto h = hrtest::makeHost();
  // The .tsi items below are read through this test plugin, so it has to be loaded before a
  // project names them. Its settings also change what its frames hold, which the cases use further
  // down.
  hrtest::TestPlugin plugin = hrtest::loadPlugin(*h);
  ASSERT_TRUE(plugin.loaded);
  const std::string dir = testhome::makeTempDir("direct");
  // Pictures with soft alpha (noise at 0.3 over nothing) at each depth.
  ASSERT_TRUE(hrtest::build(*h, kRichProject));
  std::string error;
  ASSERT_TRUE(writePng(dir + "/still.png", *hrtest::renderFrame(*h, "Main", 3, AEGP_WorldType_8), Channels::RGBA, &error));
  ASSERT_TRUE(writePng(dir + "/soft.png", *hrtest::renderFrame(*h, "Noise", 3, AEGP_WorldType_8), Channels::RGBA, &error));
  ASSERT_TRUE(writeTiff(dir + "/deep.tif", *hrtest::renderFrame(*h, "Main", 4, AEGP_WorldType_16), Channels::RGBA, &error));
  ASSERT_TRUE(writeRawFrame(dir + "/float.psd", *hrtest::renderFrame(*h, "Noise", 5, AEGP_WorldType_32), &error));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(writePng(dir + "/seq_" + std::to_string(10 + i) + ".png",
                         *hrtest::renderFrame(*h, "Main", i, AEGP_WorldType_8), Channels::RGBA, &error));
  MovieWriter movie;
  ASSERT_TRUE(movie.open(dir + "/clip.mov", 50, 30, {1, 25}, Channels::RGBA, false, &error)) << error;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(movie.addFrame(*hrtest::renderFrame(*h, "Noise", i, AEGP_WorldType_8), &error));
  ASSERT_TRUE(movie.close(&error)) << error;
  // A module file is a line of text that begins with width, height and bits per pixel. The second
  // letter of the name gives the depth: '8' stands for 4 * 8 = 32, '1' for 4 * 16 = 64, and '3'
  // falls through to 4 * 32 = 128.
  for (const char* module : {"m8.tsi", "m16.tsi", "m32.tsi"}) {
    const int depth = module[1] == '8' ? 32 : (module[1] == '1' ? 64 : 128);
    ASSERT_TRUE(testhome::writeFile(dir + "/" + module, "50 30 " + std::to_string(depth) + " 6 25\n"));
  }
  // Reducing 50 x 30 by 2 in both directions gives 25 x 15, the size the Proxied item states for
  // its proxy. The proxy then stands in for a composition of 50 x 30 and has to be scaled back up
  // when drawn.
  ASSERT_TRUE(writePng(dir + "/half.png", *hrtest::renderFrame(*h, "Noise", 2, AEGP_WorldType_8, {2, 2}), Channels::RGBA,
                       &error));
  // The list all cases share. Nothing writes gone.png, so that item exercises the missing file,
  // and Veil is larger than the other sources to fill the 64 x 40 composition. Case layers refer
  // to these names, so renaming an item breaks the cases that use it.
  const std::string items = R"(
      {"type": "footage", "name": "still", "file": "still.png", "width": 50, "height": 30},
      {"type": "footage", "name": "soft", "file": "soft.png", "width": 50, "height": 30},
      {"type": "footage", "name": "deep", "file": "deep.tif", "width": 50, "height": 30},
      {"type": "footage", "name": "float", "file": "float.psd", "width": 50, "height": 30},
      {"type": "footage", "name": "seq", "width": 50, "height": 30, "frameRate": 25,
       "sequence": {"pattern": "seq_[##].png", "start": 10, "end": 12}},
      {"type": "footage", "name": "clip", "file": "clip.mov", "width": 50, "height": 30, "frameRate": 25, "duration": 4},
      {"type": "footage", "name": "m8", "file": "m8.tsi"},
      {"type": "footage", "name": "m16", "file": "m16.tsi"},
      {"type": "footage", "name": "m32", "file": "m32.tsi"},
      {"type": "footage", "name": "gone", "file": "gone.png", "width": 50, "height": 30},
      {"type": "solid", "name": "Ramp", "width": 50, "height": 30, "color": [0.2, 0.4, 0.9], "pattern": "gradient"},
      {"type": "solid", "name": "Veil", "width": 64, "height": 40, "color": [0.9, 0.1, 0.5, 0.6], "pattern": "noise"},
      {"type": "comp", "name": "Proxied", "width": 50, "height": 30, "duration": 6, "layers": [{"source": "Ramp"}],
       "proxy": {"file": "half.png", "width": 25, "height": 15}, "useProxy": true})";
  struct Case {
    const char* what;
    const char* layers;
    A_long width, height;
  };
  // The sizes reach the edges of placement. In 64 x 40 the footage starts at (7, 5). In 31 x 17 it
  // would start at (-9.5, -6.5), so both ways of drawing must round half pixels alike and skip the
  // same samples. The last case mixes one plain layer with others that can't be blended directly.
  const Case cases[] = {
      {"a still alone", R"({"source": "still"})", 50, 30},
      {"soft alpha alone", R"({"source": "soft"})", 50, 30},
      {"16-bit file", R"({"source": "deep"})", 50, 30},
      {"float file over a solid", R"({"source": "float"}, {"source": "Ramp"})", 50, 30},
      {"a sequence with an offset", R"({"source": "seq", "offset": 1})", 50, 30},
      {"a movie frame", R"({"source": "clip"})", 50, 30},
      {"8-bit module frames", R"({"source": "m8", "offset": 1}, {"source": "Ramp"})", 50, 30},
      {"16-bit module frames", R"({"source": "m16"})", 50, 30},
      {"float module frames", R"({"source": "m32", "transferMode": 5}, {"source": "soft"})", 50, 30},
      {"soft over soft, normal", R"({"source": "soft"}, {"source": "still"})", 50, 30},
      {"add", R"({"source": "soft", "transferMode": 3}, {"source": "Ramp"})", 50, 30},
      {"multiply", R"({"source": "soft", "transferMode": 4}, {"source": "still"})", 50, 30},
      {"screen", R"({"source": "deep", "transferMode": 5}, {"source": "Veil"})", 50, 30},
      {"difference", R"({"source": "float", "transferMode": 6}, {"source": "Ramp"})", 50, 30},
      {"darken", R"({"source": "soft", "transferMode": 7}, {"source": "Veil"})", 50, 30},
      {"lighten", R"({"source": "clip", "transferMode": 8}, {"source": "Ramp"})", 50, 30},
      {"footage in a larger composition (centred)", R"({"source": "soft"}, {"source": "Veil"})", 64, 40},
      {"footage cut by a smaller composition", R"({"source": "still", "transferMode": 3}, {"source": "soft"})", 31, 17},
      {"a proxy half the size", R"({"source": "Proxied", "transferMode": 4}, {"source": "still"})", 50, 30},
      {"a missing file is clear", R"({"source": "gone", "transferMode": 6}, {"source": "still"})", 50, 30},
      {"a matte and an effect keep the layer path",
       R"({"source": "soft"}, {"source": "still", "trackMatte": "luma"}, {"source": "deep", "effects": ["comphost Invert"]})",
       50, 30},
  };
  // The module's frames have soft alpha here (straight colour to convert).
  plugin.set("input.softAlpha", 1);
  // Each case is drawn at three depths, two reductions and two frames, so twelve pairs of pictures
  // are compared. The reduction {2, 3} differs between the axes, which would expose a swap of x
  // and y.
  for (const Case& c : cases) {
    ASSERT_TRUE(hrtest::build(*h, R"({"items": [)" + items + R"(, {"type": "comp", "name": "C", "width": )" +
                                      std::to_string(c.width) + R"(, "height": )" + std::to_string(c.height) +
                                      R"(, "frameRate": 25, "duration": 6, "layers": [)" + c.layers + "]}]}",
                              dir));
    for (A_long type : {AEGP_WorldType_8, AEGP_WorldType_16, AEGP_WorldType_32}) {
      for (AEGP_DownsampleFactor ds : {AEGP_DownsampleFactor{1, 1}, AEGP_DownsampleFactor{2, 3}}) {
        // Frame 2 lets a layer with an offset of 1 appear, showing its source at frame 1; at frame
        // 0 the same layer isn't there yet, so both ways must agree on leaving it out as well.
        for (long frame : {0L, 2L}) {
          SCOPED_TRACE(std::string(c.what) + ", type " + std::to_string(type) + ", downsample " +
                       std::to_string(ds.xS) + "x" + std::to_string(ds.yS) + ", frame " + std::to_string(frame));
          (*h)->rendering().renderer().setDirectFootage(false);
          // The switch is state of the renderer and stays until it is set again, so it is set
          // before each of the two renders. This one takes the general path, where a layer gets an
          // image of its own first, and serves as the reference.
          BufferPtr layered = hrtest::renderFrame(*h, "C", frame, type, ds);
          (*h)->rendering().renderer().setDirectFootage(true);
          BufferPtr direct = hrtest::renderFrame(*h, "C", frame, type, ds);
          ASSERT_TRUE(layered && direct);
          EXPECT_TRUE(hrtest::sameBytes(hrtest::compactBytes(*layered), hrtest::compactBytes(*direct)));
        }
      }
    }
  }
  // A layer that draws nothing would compare trivially: the cases draw.
  plugin.set("input.softAlpha", -1);
  (*h)->rendering().renderer().setDirectFootage(true);
  ASSERT_TRUE(hrtest::build(*h, R"({"items": [)" + items + R"(, {"type": "comp", "name": "C", "width": 50,
      "height": 30, "frameRate": 25, "duration": 6, "layers": [{"source": "m8"}]}]})", dir));
  // The expected pixel carries its own position, 5 and 3, in green and blue. That shows the
  // module's frame really reaches the composition, with its rows and columns in place.
  EXPECT_EQ((std::vector<int>{255, 0, 5, 3}), hrtest::pixel8(*hrtest::renderFrame(*h, "C", 0, AEGP_WorldType_8), 5, 3));
  // The 8-bit reading table holds the values the division gives.
  for (int b = 0; b < 256; ++b) {
    // The volatile forces a real division at run time. A compiler allowed to see the constant
    // might multiply by 1 / 255 instead, which can differ in the last bit, and the comparison
    // below is exact.
    volatile float divisor = 255.0f;
    ASSERT_EQ(float(b) / divisor, kByteToUnit.v[b]) << b;
  }
}

// A composition whose only drawn layer is an input module's frame that
// already is the whole output gives that frame as it is; every case the
// rule admits and every case at its edges that it does not admit gives the
// bytes of the compositor (rendered and converted, in each matte), row
// padding included, also into a frame kept from the case before.
TEST(Renderer, AFrameTakenWholeGivesTheCompositorsBytes) {
  // The shortcut is tested against the compositor in two ways: by bytes, and by the renderer's
  // count of frames taken whole. Bytes alone would not show whether the shortcut ran, and the
  // count alone would not show that its result is right.
  auto h = hrtest::makeHost();
  hrtest::TestPlugin plugin = hrtest::loadPlugin(*h);
  ASSERT_TRUE(plugin.loaded);
  const std::string dir = testhome::makeTempDir("whole");
  for (const char* module : {"m8.tsi", "m16.tsi", "m32.tsi"}) {
    const int depth = module[1] == '8' ? 32 : (module[1] == '1' ? 64 : 128);
    ASSERT_TRUE(testhome::writeFile(dir + "/" + module, "50 30 " + std::to_string(depth) + " 6 25\n"));
  }
  // Inner shows the same module frame through another composition, which is the case where the
  // pixels would be right but the rule still does not apply.
  const std::string items = R"(
      {"type": "footage", "name": "m8", "file": "m8.tsi"},
      {"type": "footage", "name": "m16", "file": "m16.tsi"},
      {"type": "footage", "name": "m32", "file": "m32.tsi"},
      {"type": "solid", "name": "Ramp", "width": 50, "height": 30, "color": [0.2, 0.4, 0.9], "pattern": "gradient"},
      {"type": "comp", "name": "Inner", "width": 50, "height": 30, "duration": 6, "layers": [{"source": "m8"}]})";
  struct Case {
    const char* what;
    const char* layers;
    A_long width, height;
    A_long type;
    AEGP_DownsampleFactor ds;
    // Settings handed to the plugin before the case is built; -1 leaves the frames ordinary. What
    // an edge number does depends on the depth: 1 makes an alpha of 254 at 8 bpc, a colour above
    // 32768 at 16 bpc and a negative zero in float.
    long softAlpha, edge;
    // Whether the shortcut has to be taken. It is compared with the change in the renderer's
    // count, so a case fails if the shortcut is missed as well as if it is used where it may not
    // be.
    bool whole;
  };
  const AEGP_DownsampleFactor full = {1, 1};
  // The cases come from the conditions of the rule: one visible layer in normal mode and best
  // quality, without matte or active effect, whose frame has the output's size and depth, no
  // reduction, and opaque pixels. Values must also be ones that conversion leaves alone, so
  // exactly 32768 or 1.0 is admitted, while 32769 would not be, nor a negative zero, a subnormal
  // or a NaN. A new condition in the renderer needs a case on both sides of it here.
  const Case cases[] = {
      {"8 bpc frame", R"({"source": "m8"})", 50, 30, AEGP_WorldType_8, full, -1, -1, true},
      {"16 bpc frame", R"({"source": "m16"})", 50, 30, AEGP_WorldType_16, full, -1, -1, true},
      {"32 bpc frame", R"({"source": "m32"})", 50, 30, AEGP_WorldType_32, full, -1, -1, true},
      {"16 bpc colour at 32768", R"({"source": "m16"})", 50, 30, AEGP_WorldType_16, full, -1, 3, true},
      {"32 bpc colour at 1 and the smallest normal", R"({"source": "m32"})", 50, 30, AEGP_WorldType_32, full, -1, 7,
       true},
      {"layers off, hidden by a solo, guide layers and a later start do not count",
       R"({"source": "Ramp", "flags": ["audio"]}, {"source": "m8", "flags": ["video", "solo"]},
          {"source": "Ramp", "flags": ["video", "guide"]}, {"source": "Ramp", "flags": ["video"]},
          {"source": "Ramp", "offset": 20})",
       50, 30, AEGP_WorldType_8, full, -1, -1, true},
      {"effects switched off", R"({"source": "m8", "flags": ["video"], "effects": ["comphost Invert"]})", 50, 30,
       AEGP_WorldType_8, full, -1, -1, true},
      {"a layer offset", R"({"source": "m8", "offset": -1})", 50, 30, AEGP_WorldType_8, full, -1, -1, true},
      {"soft alpha", R"({"source": "m8"})", 50, 30, AEGP_WorldType_8, full, 1, -1, false},
      {"one pixel's alpha 254", R"({"source": "m8"})", 50, 30, AEGP_WorldType_8, full, -1, 1, false},
      {"16 bpc colour above 32768", R"({"source": "m16"})", 50, 30, AEGP_WorldType_16, full, -1, 1, false},
      {"16 bpc alpha 32767", R"({"source": "m16"})", 50, 30, AEGP_WorldType_16, full, -1, 2, false},
      {"32 bpc negative zero", R"({"source": "m32"})", 50, 30, AEGP_WorldType_32, full, -1, 1, false},
      {"32 bpc below the normal range", R"({"source": "m32"})", 50, 30, AEGP_WorldType_32, full, -1, 2, false},
      {"32 bpc above 1", R"({"source": "m32"})", 50, 30, AEGP_WorldType_32, full, -1, 3, false},
      {"32 bpc not a number", R"({"source": "m32"})", 50, 30, AEGP_WorldType_32, full, -1, 4, false},
      {"32 bpc alpha below 1", R"({"source": "m32"})", 50, 30, AEGP_WorldType_32, full, -1, 5, false},
      {"32 bpc negative", R"({"source": "m32"})", 50, 30, AEGP_WorldType_32, full, -1, 6, false},
      {"another output depth", R"({"source": "m8"})", 50, 30, AEGP_WorldType_16, full, -1, -1, false},
      {"a 16 bpc frame into 8 bpc", R"({"source": "m16"})", 50, 30, AEGP_WorldType_8, full, -1, -1, false},
      {"downsampled", R"({"source": "m8"})", 50, 30, AEGP_WorldType_8, {2, 3}, -1, -1, false},
      {"downsampled across", R"({"source": "m8"})", 50, 30, AEGP_WorldType_8, {2, 1}, -1, -1, false},
      {"a larger composition", R"({"source": "m8"})", 64, 40, AEGP_WorldType_8, full, -1, -1, false},
      {"a smaller composition", R"({"source": "m8"})", 31, 17, AEGP_WorldType_8, full, -1, -1, false},
      {"over a solid", R"({"source": "m8"}, {"source": "Ramp"})", 50, 30, AEGP_WorldType_8, full, -1, -1, false},
      {"under a solid", R"({"source": "Ramp"}, {"source": "m8"})", 50, 30, AEGP_WorldType_8, full, -1, -1, false},
      {"add", R"({"source": "m8", "transferMode": 3})", 50, 30, AEGP_WorldType_8, full, -1, -1, false},
      {"screen", R"({"source": "m32", "transferMode": 5})", 50, 30, AEGP_WorldType_32, full, -1, -1, false},
      {"an effect", R"({"source": "m8", "effects": ["comphost Invert"]})", 50, 30, AEGP_WorldType_8, full, -1, -1,
       false},
      {"draft quality", R"({"source": "m8", "quality": "draft"})", 50, 30, AEGP_WorldType_8, full, -1, -1, false},
      {"a track matte", R"({"source": "Ramp"}, {"source": "m8", "trackMatte": "luma"})", 50, 30, AEGP_WorldType_8,
       full, -1, -1, false},
      {"a nested composition", R"({"source": "Inner"})", 50, 30, AEGP_WorldType_8, full, -1, -1, false},
  };
  Renderer& renderer = (*h)->rendering().renderer();
  // This buffer lives across all cases, which differ in size and depth. The renderer therefore
  // gets an output that may fit or may not, and must neither keep the wrong shape nor leave old
  // bytes in the picture or the padding.
  BufferPtr kept;
  for (const Case& c : cases) {
    plugin.set("input.softAlpha", c.softAlpha);
    plugin.set("input.edge", c.edge);
    ASSERT_TRUE(hrtest::build(*h, R"({"items": [)" + items + R"(, {"type": "comp", "name": "C", "width": )" +
                                      std::to_string(c.width) + R"(, "height": )" + std::to_string(c.height) +
                                      R"(, "frameRate": 25, "duration": 6, "layers": [)" + c.layers + "]}]}",
                              dir));
    for (long frame : {0L, 2L}) {
      SCOPED_TRACE(std::string(c.what) + ", frame " + std::to_string(frame));
      RenderRequest req;
      req.item = hrtest::item(*h, "C");
      ASSERT_TRUE(req.item);
      // The time is worked out from the composition's own frame duration, so the item has to be
      // found first; the assertion above also guards the access to its comp.
      framesToTime(frame, req.item->comp->frameDuration, &req.time);
      req.downsample = c.ds;
      req.worldType = c.type;
      // Alpha comes first, then three different colour values, so a swapped channel would show
      // when soft pixels are matted with this colour. On an opaque frame the matte changes
      // nothing, which is what lets a frame be taken whole for each of the three.
      const AEGP_ColorVal colour = {1, 0.25, 0.5, 0.75};
      for (Matte matte : {Matte::Straight, Matte::PremulBlack, Matte::PremulColour}) {
        SCOPED_TRACE("matte " + std::to_string(int(matte)));
        std::string error;
        BufferPtr general;
        ASSERT_EQ(A_Err_NONE, (*h)->rendering().renderBuffer(req, matte, colour, &general, &error)) << error;
        // The first round writes into the kept buffer, the second starts from an empty pointer and
        // has the renderer make one. The cast is needed because the elements of a braced list in a
        // range-for must have one type, and a bare nullptr has another.
        for (BufferPtr* into : {&kept, static_cast<BufferPtr*>(nullptr)}) {
          BufferPtr fresh;
          BufferPtr& out = into ? *into : fresh;
          Image work;
          // The count is a running total, so it is read just before the call under test, after the
          // reference render, whose own frames must not be included.
          const long before = renderer.framesTakenWhole();
          ASSERT_EQ(A_Err_NONE, renderer.renderFrame(req, matte, colour, &work, &out, &error)) << error;
          ASSERT_TRUE(out);
          EXPECT_EQ(c.whole ? 1 : 0, renderer.framesTakenWhole() - before);
          // The comparison below takes in the rows with their padding, so the row lengths have to
          // agree first for the bytes to line up.
          EXPECT_EQ(general->rowBytes, out->rowBytes);
          EXPECT_TRUE(hrtest::sameBytes(std::string(reinterpret_cast<const char*>(general->data), general->bytes()),
                                        std::string(reinterpret_cast<const char*>(out->data), out->bytes())));
        }
      }
    }
  }
  plugin.set("input.softAlpha", -1);
  plugin.set("input.edge", -1);
  // The identity the rule stands on: an opaque pixel's channels come back
  // from the compositor as they were, at every value of 8 and 16 bpc.
  for (int v = 0; v <= 32768; ++v) {
    const uint16_t p16[4] = {32768, uint16_t(v), uint16_t(v), uint16_t(v)};
    float px[4];
    framePixelToImage(reinterpret_cast<const uint8_t*>(p16), AEGP_WorldType_16, 0, true, px);
    Image img;
    img.reset(1, 1);
    std::copy(px, px + 4, img.at(0, 0));
    A_Err err;
    BufferPtr b = (*h)->worlds().create(AEGP_WorldType_16, 1, 1, 0, &err);
    imageToBuffer(img, Matte::Straight, {1, 0, 0, 0}, b.get());
    // Index 1 is the first colour channel, as alpha is at index 0. The comparison is exact, since
    // one unit of difference would already make the bytes unequal.
    ASSERT_EQ(v, reinterpret_cast<const uint16_t*>(b->data)[1]) << v;
    // An 8-bit channel ends at 255, so beyond that only the 16-bit half of the loop goes on.
    if (v > 255) continue;
    const uint8_t p8[4] = {255, uint8_t(v), uint8_t(v), uint8_t(v)};
    framePixelToImage(p8, AEGP_WorldType_8, 0, true, img.at(0, 0));
    b = (*h)->worlds().create(AEGP_WorldType_8, 1, 1, 0, &err);
    imageToBuffer(img, Matte::Straight, {1, 0, 0, 0}, b.get());
    ASSERT_EQ(v, b->data[1]) << v;
  }
}

// The encoder's threads change nothing in the file: the same packets as an
// encode on one thread, at 8 and 16 bits, with and without alpha.
TEST(MovieWriter, ThreadedEncodingWritesTheSamePacketsAsOneThread) {
  auto h = hrtest::makeHost();
  ASSERT_TRUE(hrtest::build(*h, kRichProject));
  const std::string dir = testhome::makeTempDir("threads");
  struct Case {
    Channels channels;
    A_long type;
  };
  for (const Case& c : {Case{Channels::RGBA, AEGP_WorldType_8}, Case{Channels::RGB, AEGP_WorldType_8},
                        Case{Channels::RGBA, AEGP_WorldType_16}, Case{Channels::RGB, AEGP_WorldType_32}}) {
    SCOPED_TRACE(int(c.channels) * 100 + c.type);
    std::vector<std::vector<std::string>> packets;
    // The order matters: the one-thread file becomes packets[0], the reference for the encodes
    // with settings 4 and 0. Eleven frames don't divide evenly among four threads, so the last
    // ones leave some threads without work.
    for (int threads : {1, 4, 0}) {
      // The name holds only the thread setting, so each case writes over the files of the case
      // before. That works because the packets are read into memory at once and because the writer
      // replaces an existing file completely.
      const std::string path = dir + "/t" + std::to_string(threads) + ".mov";
      MovieWriter movie;
      movie.setEncoderThreads(threads);
      std::string error;
      // Frames deeper than 8 bits go into a movie with 16-bit samples; the float case is therefore
      // written at 16 bits too.
      ASSERT_TRUE(movie.open(path, 50, 30, {1, 25}, c.channels, c.type != AEGP_WorldType_8, &error)) << error;
      for (int i = 0; i < 11; ++i) ASSERT_TRUE(movie.addFrame(*hrtest::renderFrame(*h, "Main", i, c.type), &error));
      ASSERT_TRUE(movie.close(&error)) << error;
      EXPECT_EQ(11, movie.framesWritten());
      packets.push_back(moviePackets(path));
    }
    // The count also catches a file that could not be opened, for which moviePackets returns an
    // empty list; without it, three unreadable files would compare as equal.
    ASSERT_EQ(11u, packets[0].size());
    for (size_t i = 0; i + 1 < packets[0].size(); ++i) EXPECT_NE(packets[0][i], packets[0][i + 1]) << i;
    // The lists are compared in file order, so threads that finish out of turn and hand over their
    // packets in that order would fail here even with correct pictures.
    EXPECT_TRUE(packets[0] == packets[1]);
    EXPECT_TRUE(packets[0] == packets[2]);
  }
}

// A movie written where a file stands already is that file's whole content:
// an empty file is written as it stands, a longer one is emptied first.
TEST(MovieWriter, AFileAlreadyAtThePathEndsUpAsTheMovieAlone) {
  auto h = hrtest::makeHost();
  ASSERT_TRUE(hrtest::build(*h, kRichProject));
  const std::string dir = testhome::makeTempDir("existing");
  // Writes the same three frames each time, so any two movies it makes must be equal byte for
  // byte. This also requires that the writer puts nothing into the file that changes between runs,
  // such as the time of creation.
  auto write = [&](const std::string& path) {
    MovieWriter movie;
    std::string error;
    EXPECT_TRUE(movie.open(path, 50, 30, {1, 25}, Channels::RGBA, false, &error)) << error;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(movie.addFrame(*hrtest::renderFrame(*h, "Main", i, AEGP_WorldType_8), &error));
    EXPECT_TRUE(movie.close(&error)) << error;
  };
  // Binary mode keeps the bytes as they are. A file that can't be opened reads as empty, so the
  // reference is checked for content before anything is compared with it.
  auto contents = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  write(dir + "/fresh.mov");
  const std::string fresh = contents(dir + "/fresh.mov");
  ASSERT_FALSE(fresh.empty());
  // The old content is empty, shorter than the movie, or four times as long. In the last case,
  // overwriting without emptying the file would leave a tail of x bytes behind the movie.
  for (size_t before : {size_t(0), fresh.size() / 2, fresh.size() * 4}) {
    SCOPED_TRACE(before);
    const std::string path = dir + "/over" + std::to_string(before) + ".mov";
    // The stream is a temporary and closes at the end of this statement, so the filler is in the
    // file before the writer opens it.
    std::ofstream(path, std::ios::binary) << std::string(before, 'x');
    write(path);
    EXPECT_TRUE(contents(path) == fresh);
  }
}

// Every pixel format the writer makes, from frames of every depth: the
// movie's frames decoded by the libraries' own PNG decoder are the frame's
// samples exactly (odd widths, padded rows, several frames encoded on one
// thread and on several, handed to the file in order).
TEST(MovieWriter, DecodedFramesAreTheSamplesForEveryPixelFormat) {
  auto h = hrtest::makeHost();
  const std::string dir = testhome::makeTempDir("formats");
  struct Case {
    Channels channels;
    // Whether the movie stores 16-bit samples. It is independent of the depth of the frames: the
    // table has 8-bit frames going into a deep movie and 16-bit and float frames going into an
    // 8-bit one.
    bool deep;
    A_long type;
    A_long width, height;
    // Extra bytes asked for at the end of each row, beyond the pixels. They are filled with noise,
    // so samples read from the wrong place would not match.
    size_t padding;
    AVPixelFormat format;
  };
  // PNG stores 16-bit samples with the high byte first, so the deep formats are the big-endian
  // ones. The widths go down to 1 and are odd, which catches code that handles several pixels at a
  // time and mishandles the rest.
  const Case cases[] = {
      {Channels::RGB, false, AEGP_WorldType_8, 37, 5, 0, AV_PIX_FMT_RGB24},
      {Channels::RGBA, false, AEGP_WorldType_8, 1, 3, 12, AV_PIX_FMT_RGBA},
      {Channels::Alpha, false, AEGP_WorldType_8, 33, 4, 4, AV_PIX_FMT_GRAY8},
      {Channels::RGB, true, AEGP_WorldType_16, 19, 7, 8, AV_PIX_FMT_RGB48BE},
      {Channels::RGBA, true, AEGP_WorldType_16, 5, 2, 0, AV_PIX_FMT_RGBA64BE},
      {Channels::Alpha, true, AEGP_WorldType_16, 41, 3, 6, AV_PIX_FMT_GRAY16BE},
      {Channels::RGBA, true, AEGP_WorldType_8, 13, 3, 0, AV_PIX_FMT_RGBA64BE},
      {Channels::RGB, false, AEGP_WorldType_16, 11, 3, 2, AV_PIX_FMT_RGB24},
      {Channels::RGB, false, AEGP_WorldType_32, 7, 5, 4, AV_PIX_FMT_RGB24},
      {Channels::RGBA, true, AEGP_WorldType_32, 9, 4, 0, AV_PIX_FMT_RGBA64BE},
      {Channels::Alpha, true, AEGP_WorldType_32, 3, 9, 16, AV_PIX_FMT_GRAY16BE},
  };
  // A fixed seed gives the same noise in each run, so a failure can be repeated. The low 8 bits
  // are dropped because they are poor in this kind of generator: with an odd factor and an odd
  // addend the lowest bit simply alternates.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  int index = 0;
  for (const Case& c : cases) {
    for (int threads : {1, 3}) {
      SCOPED_TRACE(std::to_string(index) + " threads " + std::to_string(threads));
      // Five frames of noise, straight colour, garbage in the rows' padding.
      std::vector<BufferPtr> frames;
      // One list for each frame, row after row without padding, with only the channels the movie
      // stores. Values are held in 16 bits even when the movie has 8, so one comparison serves
      // both.
      std::vector<std::vector<uint16_t>> expected;
      const int channels = c.channels == Channels::RGB ? 3 : (c.channels == Channels::RGBA ? 4 : 1);
      for (int f = 0; f < 5; ++f) {
        A_Err err = A_Err_NONE;
        BufferPtr b = (*h)->worlds().create(c.type, c.width, c.height, c.padding, &err);
        ASSERT_TRUE(b) << err;
        // The bytes of a row that hold pixels: four channels of 1, 2 or 4 bytes. A row of 37
        // pixels at 8 bits has 148; whatever lies between that and rowBytes is padding.
        const size_t compact = size_t(c.width) * (c.type == AEGP_WorldType_8 ? 4 : c.type == AEGP_WorldType_16 ? 8 : 16);
        for (A_long y = 0; y < c.height; ++y) {
          uint8_t* row = b->row(y);
          for (size_t x = 0; x < compact; ++x) row[x] = 0xEE;
          for (size_t x = compact; x < b->rowBytes; ++x) row[x] = uint8_t(next());
          for (A_long x = 0; x < c.width * 4; ++x) {
            if (c.type == AEGP_WorldType_8) {
              row[x] = uint8_t(next());
            } else if (c.type == AEGP_WorldType_16) {
              // The remainder by 32769 gives 0 to 32768 inclusive, so full scale can occur and
              // nothing lies above it. The float branch reaches both 0 and 1 in the same way.
              reinterpret_cast<uint16_t*>(row)[x] = uint16_t(next() % 32769);
            } else {
              reinterpret_cast<float*>(row)[x] = float(next() % 100001) / 100000.0f;
            }
          }
        }
        Samples samples;
        frameToSamples(*b, c.channels, &samples);
        std::vector<uint16_t> want;
        for (size_t i = 0; i < size_t(c.width) * size_t(c.height) * size_t(channels); ++i) {
          uint16_t v = samples.bits == 8 ? samples.bytes[i] : reinterpret_cast<const uint16_t*>(samples.bytes.data())[i];
          // Samples come at the frame's depth and may have to change to the movie's. Going up, the
          // byte is repeated: 255 * 257 = 65535 and 128 * 257 = 32896, so black and full scale
          // stay exact. Going down takes the high byte without rounding: 32896 >> 8 = 128.
          if (c.deep && samples.bits == 8) v = uint16_t(v * 257);
          if (!c.deep && samples.bits == 16) v = uint16_t(v >> 8);
          want.push_back(v);
        }
        expected.push_back(std::move(want));
        frames.push_back(std::move(b));
      }
      const std::string path = dir + "/m" + std::to_string(index) + "_" + std::to_string(threads) + ".mov";
      MovieWriter movie;
      movie.setEncoderThreads(threads);
      std::string error;
      ASSERT_TRUE(movie.open(path, c.width, c.height, {1, 25}, c.channels, c.deep, &error)) << error;
      for (const BufferPtr& b : frames) ASSERT_TRUE(movie.addFrame(*b, &error)) << error;
      ASSERT_TRUE(movie.close(&error)) << error;

      AVFormatContext* fmt = nullptr;
      ASSERT_GE(avformat_open_input(&fmt, path.c_str(), nullptr, nullptr), 0);
      ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
      ASSERT_EQ(1u, fmt->nb_streams);
      const AVCodecParameters* par = fmt->streams[0]->codecpar;
      EXPECT_EQ(AV_CODEC_ID_PNG, par->codec_id);
      const AVCodec* codec = avcodec_find_decoder(par->codec_id);
      ASSERT_TRUE(codec);
      AVCodecContext* ctx = avcodec_alloc_context3(codec);
      ASSERT_GE(avcodec_parameters_to_context(ctx, par), 0);
      ASSERT_GE(avcodec_open2(ctx, codec, nullptr), 0);
      AVPacket* p = av_packet_alloc();
      AVFrame* frame = av_frame_alloc();
      size_t decoded = 0;
      // Starting below zero lets a first packet with pts 0 pass the test for increasing times.
      int64_t lastPts = -1;
      // Takes out whatever frames the decoder has ready. The receive call gives a negative result
      // both when it needs more data and at the end, so the function may be called after each
      // packet and once more after the flush, and it may find nothing.
      auto check = [&] {
        while (avcodec_receive_frame(ctx, frame) >= 0) {
          ASSERT_LT(decoded, expected.size());
          EXPECT_EQ(c.format, frame->format);
          ASSERT_EQ(c.width, frame->width);
          ASSERT_EQ(c.height, frame->height);
          const std::vector<uint16_t>& want = expected[decoded];
          const bool wide = c.deep;
          for (A_long y = 0; y < c.height; ++y) {
            // The decoder's rows may be longer than the picture, so the step is linesize and not
            // the width. It is a signed number, hence the ptrdiff_t.
            const uint8_t* row = frame->data[0] + ptrdiff_t(frame->linesize[0]) * y;
            for (A_long x = 0; x < c.width * channels; ++x) {
              // Puts a deep sample together with the high byte first, whatever the byte order of
              // the machine: the bytes 0x12 0x34 give 0x1234.
              const uint16_t got = wide ? uint16_t(row[2 * x] << 8 | row[2 * x + 1]) : row[x];
              ASSERT_EQ(want[size_t(y) * size_t(c.width * channels) + size_t(x)], got)
                  << "frame " << decoded << " row " << y << " sample " << x;
            }
          }
          ++decoded;
          av_frame_unref(frame);
        }
      };
      while (av_read_frame(fmt, p) >= 0) {
        // Each packet is a complete PNG picture that needs no other packet to be decoded, so each
        // must be marked as a key frame; players can then seek to any of them.
        EXPECT_TRUE(p->flags & AV_PKT_FLAG_KEY);
        EXPECT_GT(p->pts, lastPts);
        lastPts = p->pts;
        EXPECT_GE(avcodec_send_packet(ctx, p), 0);
        // The packet can be released right after sending, since the decoder keeps its own
        // reference to the data it still needs.
        av_packet_unref(p);
        check();
      }
      // A null packet tells the decoder that no more data will come, so it gives out frames it
      // still holds back. Without this and the check after it, the last frames could be missing
      // from the count.
      avcodec_send_packet(ctx, nullptr);
      check();
      EXPECT_EQ(expected.size(), decoded);
      av_frame_free(&frame);
      av_packet_free(&p);
      avcodec_free_context(&ctx);
      avformat_close_input(&fmt);
    }
    ++index;
  }
}

}  // namespace

namespace {

// Compositions level under level: at each level a composition shows the
// same composition of the level below through two layers (`shared`), or
// two compositions of their own that look alike (a tree). Level `levels`
// holds the drawing: a small solid, blurred, over a half-transparent one.
std::string levelsProject(int levels, bool shared) {
  std::string items = R"({"items": [
    {"type": "solid", "name": "HalfGreen", "width": 8, "height": 8, "color": [0, 1, 0, 0.5]},
    {"type": "solid", "name": "Small", "width": 2, "height": 2, "color": [0, 0, 1]})";
  // In the shared form the index is ignored, so the names for 2 * i and 2 * i + 1 are one and the
  // same: L3 for both. In the tree they differ, such as L3_4 and L3_5.
  auto name = [&](int level, long index) {
    return "L" + std::to_string(level) + (shared ? "" : "_" + std::to_string(index));
  };
  // Runs from the deepest level up, so a composition comes after the ones its layers name.
  for (int level = levels; level >= 0; --level) {
    // A tree doubles at each level: 1, 2, 4 and so on, with 4 compositions at level 2. It is meant
    // for a few levels; the deep projects use the shared form, which has one composition for each.
    const long count = shared ? 1 : (1L << level);
    for (long i = 0; i < count; ++i) {
      std::string layers;
      if (level == levels) {
        layers = R"({"source": "Small", "effects": [{"matchName": "comphost Box Blur", "params": [1]}]},
                    {"source": "HalfGreen"})";
      } else {
        // Composition i shows numbers 2 * i and 2 * i + 1 of the level below, so L1_1 shows L2_2
        // and L2_3, and no two share a source. One layer adds and the other is partly inverted, so
        // the two contribute different pixels even from the same source.
        layers = R"({"source": ")" + name(level + 1, 2 * i) + R"(", "transferMode": 3},
                    {"source": ")" + name(level + 1, 2 * i + 1) +
                 R"(", "effects": [{"matchName": "comphost Invert", "params": [0.25]}]})";
      }
      items += R"(,
    {"type": "comp", "name": ")" + name(level, i) +
               R"(", "width": 8, "height": 8, "frameRate": 25, "duration": 10, "layers": [)" + layers + "]}";
    }
  }
  return items + "]}";
}

// A composition shown through several layers is drawn once per render,
// and looked into once when the host checks what changed: levels of
// compositions that share their sources take work in proportion to the
// levels, not to the paths through them (which double with each level).
// Each case runs only after the smaller ones took no more work than that,
// so the work of a run is bounded whatever the renderer does.
TEST(Renderer, ACompositionShownThroughManyLayersIsDrawnAndCheckedOnce) {
  // 63 levels: 64 compositions, the deepest the renderer draws.
  for (int levels : {1, 2, 3, 8, 63}) {
    SCOPED_TRACE(std::to_string(levels) + " levels");
    auto h = hrtest::makeHost();
    ASSERT_TRUE(hrtest::build(*h, levelsProject(levels, true)));
    // The count is a running total, so the work of one render is the difference between two
    // readings.
    const long drawnBefore = (*h)->rendering().renderer().compositionsDrawn();
    BufferPtr f = hrtest::renderFrame(*h, "L0", 0, AEGP_WorldType_16);
    ASSERT_TRUE(f);
    // Levels 0 to `levels` make levels + 1 compositions. A renderer that followed each path would
    // draw the lowest one 2^63 times at 63 levels. ASSERT ends the test at the first count that is
    // too high, before a deeper case starts.
    ASSERT_EQ(levels + 1, (*h)->rendering().renderer().compositionsDrawn() - drawnBefore);

    Item* top = hrtest::item(*h, "L0");
    ASSERT_NE(top, nullptr);
    const long checkedBefore = (*h)->stamps().compositionsChecked();
    // Asking with the current stamp means nothing can have changed since, so the answer is no. To
    // reach it the check can't stop early at a change and has to look into all the levels, which
    // makes its count comparable to that of the render.
    EXPECT_FALSE((*h)->stamps().changedSince(top, A_Time{0, 25}, A_Time{1, 25}, (*h)->stamps().current()));
    ASSERT_EQ(levels + 1, (*h)->stamps().compositionsChecked() - checkedBefore);

    // The same pixels as compositions of their own at every place.
    if (levels <= 3) {
      auto t = hrtest::makeHost();
      ASSERT_TRUE(hrtest::build(*t, levelsProject(levels, false)));
      const long treeBefore = (*t)->rendering().renderer().compositionsDrawn();
      BufferPtr g = hrtest::renderFrame(*t, "L0_0", 0, AEGP_WorldType_16);
      ASSERT_TRUE(g);
      // The tree has 1 + 2 + 4 + ... compositions and each is drawn: 15 for 3 levels, against 4 in
      // the shared form. It shows that compositions are told apart by identity, not merged because
      // they look alike.
      EXPECT_EQ((1L << (levels + 1)) - 1, (*t)->rendering().renderer().compositionsDrawn() - treeBefore);
      const std::string bytes = hrtest::compactBytes(*f);
      // Two clear pictures would also be equal, so the frame must hold something other than zero
      // bytes before the comparison counts.
      EXPECT_NE(bytes, std::string(bytes.size(), '\0'));
      EXPECT_TRUE(hrtest::sameBytes(hrtest::compactBytes(*g), bytes));
    }
  }
}

}  // namespace
