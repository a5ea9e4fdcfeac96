// The suites of rendering against comphost without a plug-in: time stamps
// and change tracking, worlds (AEGP, platform, PF), the PF copy, and
// rendering through render options.
#include <gtest/gtest.h>

#include <string.h>

#include <thread>
#include <vector>

#include "HostRenderTestSupport.h"
#include "TestHome.h"
#include "TimeStamps.h"

using namespace comphost;
using hrtest::HostUnderTest;

namespace {

// Calls comphost's rendering suites through their function tables inside the test process and
// checks error codes, pixels and change answers. The suite tests make a host, gather its tables in
// one struct, build a project from JSON where they need one, and pass in handles looked up by item
// name. Two tests skip the tables and work directly on the classes for stamps and pixel buffers.
// Order matters throughout: stamps are taken between edits, buffers are ended in a known sequence,
// and a frame must be rendered before the cache can answer for it.
struct Suites {
  // Name, version and struct type are paired by hand on each line, so they must change together:
  // AEGP_CompSuite9 goes with 9. A mismatch would read the table with the wrong layout.
  explicit Suites(HostUnderTest& h)
      : proj(h.suite<AEGP_ProjSuite5>(kAEGPProjSuite, 5)),
        item(h.suite<AEGP_ItemSuite7>(kAEGPItemSuite, 7)),
        comp(h.suite<AEGP_CompSuite9>(kAEGPCompSuite, 9)),
        layer(h.suite<AEGP_LayerSuite10>(kAEGPLayerSuite, 10)),
        footage(h.suite<AEGP_FootageSuite7>(kAEGPFootageSuite, 7)),
        ro(h.suite<AEGP_RenderOptionsSuite3>(kAEGPRenderOptionsSuite, 3)),
        render(h.suite<AEGP_RenderSuite2>(kAEGPRenderSuite, 2)),
        world(h.suite<AEGP_WorldSuite3>(kAEGPWorldSuite, 3)),
        pf(h.suite<PF_WorldSuite2>(kPFWorldSuite, 2)),
        pfx(h.suite<PF_WorldTransformSuite1>(kPFWorldTransformSuite, 1)) {}
  const AEGP_ProjSuite5* proj;
  const AEGP_ItemSuite7* item;
  const AEGP_CompSuite9* comp;
  const AEGP_LayerSuite10* layer;
  const AEGP_FootageSuite7* footage;
  const AEGP_RenderOptionsSuite3* ro;
  const AEGP_RenderSuite2* render;
  const AEGP_WorldSuite3* world;
  const PF_WorldSuite2* pf;
  const PF_WorldTransformSuite1* pfx;
};

// The handle is the address of the host's own item. The tests look it up at each use instead of
// storing it, because building a project again replaces the items.
AEGP_ItemH handle(HostUnderTest& h, const std::string& name) {
  return reinterpret_cast<AEGP_ItemH>(hrtest::item(h, name));
}

// index counts from 0 in the order of the JSON list, so 1 in "C" is the layer showing B. The
// pointer is borrowed from the composition, and neither the name nor the index is checked here.
AEGP_LayerH layerOf(HostUnderTest& h, const std::string& comp, size_t index) {
  return reinterpret_cast<AEGP_LayerH>(hrtest::item(h, comp)->comp->layers[index].get());
}

// In frames at 25 a second, C shows A at [0, 10), nothing at [10, 20), B at [20, 30) and F at [30,
// 35). Outer shows C 5 frames later, so frame t of C is frame t + 5 of Outer.
const char* kStampProject = R"({"items": [
    {"type": "solid", "name": "A", "width": 8, "height": 8, "color": [1, 0, 0]},
    {"type": "solid", "name": "B", "width": 8, "height": 8, "color": [0, 1, 0]},
    {"type": "footage", "name": "F", "placeholder": true, "width": 8, "height": 8, "frameRate": 25, "duration": 40},
    {"type": "comp", "name": "C", "width": 8, "height": 8, "frameRate": 25, "duration": 40,
     "layers": [{"source": "A", "duration": 10}, {"source": "B", "offset": 20, "duration": 10},
                {"source": "F", "offset": 30, "duration": 5}]},
    {"type": "comp", "name": "Outer", "width": 8, "height": 8, "frameRate": 25, "duration": 50,
     "layers": [{"source": "C", "offset": 5}]}]})";

TEST(TimeStamps, ItemsChangeWhereTheirContentChangedAndNowhereElse) {
  auto h = hrtest::makeHost();
  Suites s(*h);
  ASSERT_TRUE(hrtest::build(*h, kStampProject));
  AEGP_TimeStamp before;
  ASSERT_EQ(A_Err_NONE, s.render->AEGP_GetCurrentTimestamp(&before));
  // Times use the scale 25, so first and frames are frame numbers here. c starts at 2, which is
  // neither answer, and only an exact 1 counts as changed.
  auto changed = [&](const char* item, long first, long frames, const AEGP_TimeStamp& stamp) {
    A_Time start = {A_long(first), 25}, dur = {A_long(frames), 25};
    A_Boolean c = 2;
    EXPECT_EQ(A_Err_NONE, s.render->AEGP_HasItemChangedSinceTimestamp(handle(*h, item), &start, &dur, &stamp, &c));
    return c == 1;
  };
  // The project was built before the stamp was taken, so building it does not count as a change.
  EXPECT_FALSE(changed("C", 0, 40, before));
  // A layer of C at [20, 30) changes.
  ASSERT_EQ(A_Err_NONE, s.layer->AEGP_SetLayerFlag(layerOf(*h, "C", 1), AEGP_LayerFlag_VIDEO_ACTIVE, 0));
  AEGP_TimeStamp after;
  s.render->AEGP_GetCurrentTimestamp(&after);
  // If the edit did not advance the counter, both stamps would be equal and the cases below could
  // not tell before from after.
  EXPECT_GT(TimeStamps::decode(after), TimeStamps::decode(before));
  struct Case {
    const char* item;
    long first, frames;
    bool expect;
  };
  // Ranges are half-open: frame 29 is the last one the edited layer covers and 30 the first
  // outside it. A duration of 0 asks about a single instant. The solids A and B stay unchanged
  // because the switch belongs to C's layer, not to its source.
  const Case cases[] = {
      {"C", 0, 10, false}, {"C", 20, 10, true}, {"C", 29, 1, true}, {"C", 30, 5, false},
      {"C", 12, 0, false},  // an instant outside the layer
      {"C", 25, 0, true},   // an instant inside it
      {"Outer", 25, 10, true},   // C's [20, 30) lies at [25, 35) in Outer
      {"Outer", 0, 20, false},   // [-5, 15) of C
      {"A", 0, 40, false},       {"B", 0, 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.item) + " " + std::to_string(c.first));
    EXPECT_EQ(c.expect, changed(c.item, c.first, c.frames, before));
    // The same range asked against the later stamp must be unchanged, since the edit came before
    // it.
    EXPECT_FALSE(changed(c.item, c.first, c.frames, after));
  }
  // Footage changes for its whole time; compositions see it where the
  // layer shows it.
  AEGP_FootageInterp interp;
  // The whole interpretation is read first so that setting it back alters nothing but the frame
  // rate.
  ASSERT_EQ(A_Err_NONE, s.footage->AEGP_GetFootageInterpretation(handle(*h, "F"), 0, &interp));
  interp.native_fps = 30;
  ASSERT_EQ(A_Err_NONE, s.footage->AEGP_SetFootageInterpretation(handle(*h, "F"), 0, &interp));
  EXPECT_TRUE(changed("F", 0, 1, after));
  EXPECT_TRUE(changed("C", 30, 1, after));
  // B's layer did change within this range, but before the stamp "after", so only the footage edit
  // could count, and F starts at frame 30.
  EXPECT_FALSE(changed("C", 0, 30, after));
  // Frame 36 of Outer is frame 31 of C, inside F's [30, 35).
  EXPECT_TRUE(changed("Outer", 36, 1, after));
  // Moving the playhead is not a change.
  AEGP_TimeStamp now;
  s.render->AEGP_GetCurrentTimestamp(&now);
  A_Time t = {7, 25};
  ASSERT_EQ(A_Err_NONE, s.item->AEGP_SetItemCurrentTime(handle(*h, "C"), &t));
  AEGP_TimeStamp again;
  s.render->AEGP_GetCurrentTimestamp(&again);
  EXPECT_EQ(TimeStamps::decode(now), TimeStamps::decode(again));
  // A project replaced changes everything for stamps from before.
  ASSERT_TRUE(hrtest::build(*h, kStampProject));
  // The JSON is the same as before, yet A counts as changed because the stamp is older than the
  // second build. A fresh stamp then clears even the whole of Outer.
  EXPECT_TRUE(changed("A", 0, 1, now));
  s.render->AEGP_GetCurrentTimestamp(&now);
  EXPECT_FALSE(changed("Outer", 0, 50, now));
  // Bad handles and parameters.
  A_Time start = {0, 25}, dur = {1, 25};
  A_Boolean c = 0;
  // The address of a local variable is neither null nor an item, so the host has to recognise its
  // own handles rather than only test for null.
  EXPECT_EQ(A_Err_BAD_HANDLE, s.render->AEGP_HasItemChangedSinceTimestamp(reinterpret_cast<AEGP_ItemH>(&c), &start,
                                                                          &dur, &now, &c));
  // A scale of 0 gives no valid time, and this is reported as a bad parameter even though the item
  // handle is good.
  A_Time bad = {1, 0};
  EXPECT_EQ(A_Err_PARAMETER, s.render->AEGP_HasItemChangedSinceTimestamp(handle(*h, "A"), &bad, &dur, &now, &c));
}

TEST(TimeStamps, BytesCompareAsALittleEndianCounterThatGrowsAcrossRuns) {
  // The lowest byte, 4, is stored first and the highest, 1, last.
  AEGP_TimeStamp t = TimeStamps::encode(0x01020304);
  EXPECT_EQ(4, t.a[0]);
  EXPECT_EQ(1, t.a[3]);
  EXPECT_EQ(0x01020304u, TimeStamps::decode(t));
  const std::string path = testhome::makeTempDir("stamps") + "/state.txt";
  uint32_t last = 0;
  {
    // The inner scope ends this counter before the next one starts from the same state file, as a
    // second run would.
    TimeStamps s;
    s.start(path, true);
    // Ten changes more than one reserved block, so the counter has to go past its first
    // reservation. A restart that relied on that block alone could begin below last.
    for (int i = 0; i < int(TimeStamps::kReserveBlock) + 10; ++i) s.changed(nullptr, nullptr);
    last = s.current();
  }
  TimeStamps next;
  next.start(path, true);
  EXPECT_GE(next.current(), last);
  next.changed(nullptr, nullptr);
  // The first change of the new run must be strictly above the old run's last value, or a stamp
  // kept from that run would miss it.
  EXPECT_GT(next.current(), last);
  // A reader (a background instance) starts above the reservation too but
  // never writes it.
  std::string before = testhome::readFile(path);
  TimeStamps reader;
  reader.start(path, false);
  // Two blocks' worth of changes would make a writer reserve again, so an unchanged file shows
  // that the reader does not.
  for (int i = 0; i < int(TimeStamps::kReserveBlock) * 2; ++i) reader.changed(nullptr, nullptr);
  EXPECT_EQ(before, testhome::readFile(path));
}

// Ended buffers' memory is kept only while asked (during a render): a new
// buffer of the same byte size gets it again, zero-filled as every new
// buffer is; at most kSpareCount buffers and kSpareBytes are kept, the
// oldest going first; turning it off gives everything back.
TEST(WorldSuites, EndedBuffersAreKeptOnlyWhileARenderAsksAndComeBackZeroFilled) {
  Worlds worlds;
  A_Err err;
  // Every byte is set to a non-zero value, so memory handed out again without being cleared would
  // fail zeroFilled. Ending the returned buffer is left to the caller.
  auto scribbled = [&](A_long type, A_long w, A_long h) {
    BufferPtr b = worlds.create(type, w, h, 0, &err);
    EXPECT_TRUE(b);
    if (b) memset(b->data, 0x5a, b->bytes());
    return b;
  };
  auto zeroFilled = [](const PixelBuffer& b) {
    for (size_t i = 0; i < b.bytes(); ++i)
      if (b.data[i] != 0) return false;
    return true;
  };
  // Not asked: nothing is kept.
  scribbled(AEGP_WorldType_8, 40, 30).reset();
  EXPECT_EQ(0u, worlds.spareBytes());

  worlds.keepEnded(true);
  BufferPtr first = scribbled(AEGP_WorldType_8, 40, 30);
  // Address and size are noted before the buffer ends. The address is only compared afterwards,
  // never read through.
  const uint8_t* memory = first->data;
  const size_t bytes = first->bytes();
  first.reset();
  EXPECT_EQ(bytes, worlds.spareBytes());
  // Another type of the same byte size takes it, cleared.
  BufferPtr again = worlds.create(AEGP_WorldType_16, 20, 30, 0, &err);
  ASSERT_TRUE(again);
  EXPECT_EQ(bytes, again->bytes());
  EXPECT_EQ(memory, again->data);
  EXPECT_TRUE(zeroFilled(*again));
  EXPECT_EQ(0u, worlds.spareBytes());
  // The reused address must lead to the new buffer, not to the ended one that had it before.
  EXPECT_EQ(again.get(), worlds.byData(again->data));
  again.reset();
  // A size that differs gets memory of its own.
  BufferPtr other = worlds.create(AEGP_WorldType_8, 41, 30, 0, &err);
  ASSERT_TRUE(other);
  EXPECT_TRUE(zeroFilled(*other));
  EXPECT_EQ(bytes, worlds.spareBytes());
  other.reset();

  // At most kSpareCount kept, the oldest dropped first.
  std::vector<BufferPtr> many;
  // All of them are held at once, so none can take over another's memory. They end together at the
  // clear below.
  for (size_t i = 0; i < Worlds::kSpareCount + 2; ++i) many.push_back(scribbled(AEGP_WorldType_8, 64 + A_long(i), 8));
  many.clear();
  size_t kept = 0;
  for (size_t i = 0; i < Worlds::kSpareCount + 2; ++i) kept += compactRowBytes(AEGP_WorldType_8, 64 + A_long(i)) * 8;
  // Widths 64 and 65 ended first and must be gone: 256 * 8 and 272 * 8 bytes. The spares left from
  // the 40 and 41 pixel buffers are older still, so they are not in the sum either.
  kept -= compactRowBytes(AEGP_WorldType_8, 64) * 8 + compactRowBytes(AEGP_WorldType_8, 65) * 8;
  EXPECT_EQ(kept, worlds.spareBytes());
  // A buffer larger than everything that may be kept is not kept.
  const A_long tall = A_long(Worlds::kSpareBytes / compactRowBytes(AEGP_WorldType_32, 2000)) + 1;
  BufferPtr huge = worlds.create(AEGP_WorldType_32, 2000, tall, 0, &err);
  ASSERT_TRUE(huge);
  huge.reset();
  // An unchanged total also shows that the huge buffer did not push out the smaller ones.
  EXPECT_EQ(kept, worlds.spareBytes());

  worlds.keepEnded(false);
  EXPECT_EQ(0u, worlds.spareBytes());
  scribbled(AEGP_WorldType_8, 40, 30).reset();
  EXPECT_EQ(0u, worlds.spareBytes());
}

TEST(WorldSuites, WorldsPlatformWorldsAndPFWorldsAreCheckedAndPadded) {
  // Everything runs once with 16 extra bytes per row and once with none, so code that derives the
  // row length from the width alone fails in the first pass.
  for (size_t padding : {size_t(16), size_t(0)}) {
    SCOPED_TRACE(padding);
    auto h = hrtest::makeHost(Release::R7_0_1, padding);
    Suites s(*h);
    ASSERT_TRUE(s.world && s.pf && s.pfx);
    struct Case {
      A_long type;
      size_t compact;  // 10 pixels, rounded up to 16
    };
    // 10 pixels take 40, 80 or 160 bytes by depth, and only the 40 needs rounding, to 48.
    for (const Case& c : {Case{AEGP_WorldType_8, 48}, Case{AEGP_WorldType_16, 80}, Case{AEGP_WorldType_32, 160}}) {
      AEGP_PlatformWorldH pw = nullptr;
      ASSERT_EQ(A_Err_NONE, s.world->AEGP_NewPlatformWorld(c.type, 10, 3, &pw));
      AEGP_WorldH w = nullptr, w2 = nullptr;
      ASSERT_EQ(A_Err_NONE, s.world->AEGP_NewReferenceFromPlatformWorld(pw, &w));
      ASSERT_EQ(A_Err_NONE, s.world->AEGP_NewReferenceFromPlatformWorld(pw, &w2));
      // Asking again gives the same reference, not a second one to be released.
      EXPECT_EQ(w, w2);
      A_u_long rb = 0;
      A_long type = 0, width = 0, height = 0;
      ASSERT_EQ(A_Err_NONE, s.world->AEGP_GetRowBytes(w, &rb));
      EXPECT_EQ(c.compact + padding, rb);
      ASSERT_EQ(A_Err_NONE, s.world->AEGP_GetType(w, &type));
      ASSERT_EQ(A_Err_NONE, s.world->AEGP_GetSize(w, &width, &height));
      EXPECT_EQ(c.type, type);
      EXPECT_EQ(10, width);
      EXPECT_EQ(3, height);
      void* p8 = nullptr;
      void* p16 = nullptr;
      void* p32 = nullptr;
      // Each base address call answers only for its own depth, so pixels cannot be read with the
      // wrong channel size.
      EXPECT_EQ(c.type == AEGP_WorldType_8 ? A_Err_NONE : A_Err_PARAMETER, s.world->AEGP_GetBaseAddr8(w, &p8));
      EXPECT_EQ(c.type == AEGP_WorldType_16 ? A_Err_NONE : A_Err_PARAMETER, s.world->AEGP_GetBaseAddr16(w, &p16));
      EXPECT_EQ(c.type == AEGP_WorldType_32 ? A_Err_NONE : A_Err_PARAMETER, s.world->AEGP_GetBaseAddr32(w, &p32));
      EXPECT_EQ(A_Err_PARAMETER, s.world->AEGP_DisposeWorld(w));  // a reference lives with its platform world
      ASSERT_EQ(A_Err_NONE, s.world->AEGP_DisposePlatformWorld(pw));
      EXPECT_EQ(A_Err_BAD_HANDLE, s.world->AEGP_DisposePlatformWorld(pw));
      // Disposing the platform world ended its reference too, so w is refused although it was
      // never disposed itself.
      EXPECT_EQ(A_Err_BAD_HANDLE, s.world->AEGP_GetRowBytes(w, &rb));
    }
    // A 32-bit world through AEGP_NewWorld, its PF view, and PF worlds.
    AEGP_WorldH fw = nullptr;
    ASSERT_EQ(A_Err_NONE, s.world->AEGP_NewWorld(1, AEGP_WorldType_32, 6, 4, &fw));
    PF_EffectWorld pf32;
    ASSERT_EQ(A_Err_NONE, s.world->AEGP_FillOutPFEffectWorld(fw, &pf32));
    A_u_long format = 0;
    ASSERT_EQ(A_Err_NONE, s.pf->get_pixel_format(&pf32, &format));
    EXPECT_EQ(PF_PixelFormat_ARGB128, format);
    PF_EffectWorld deep, plain;
    ASSERT_EQ(A_Err_NONE, s.pf->new_world(nullptr, 6, 4, PF_NewWorldFlag_CLEAR_PIXELS | PF_NewWorldFlag_DEEP_PIXELS, &deep));
    ASSERT_EQ(A_Err_NONE, s.pf->new_world(nullptr, 6, 4, PF_NewWorldFlag_CLEAR_PIXELS, &plain));
    EXPECT_EQ(PF_WorldFlag_DEEP, deep.world_flags);
    EXPECT_EQ(0, plain.world_flags);
    s.pf->get_pixel_format(&deep, &format);
    EXPECT_EQ(PF_PixelFormat_ARGB64, format);
    s.pf->get_pixel_format(&plain, &format);
    EXPECT_EQ(PF_PixelFormat_ARGB32, format);
    // Copies need equal sizes and depths.
    PF_EffectWorld deep2;
    ASSERT_EQ(A_Err_NONE, s.pf->new_world(nullptr, 6, 4, 3, &deep2));
    // A pixel has four 16-bit channels, so index 5 is the second channel of the second pixel.
    // Finding the value in deep2 shows that pixels were really copied.
    static_cast<uint16_t*>(deep.data)[5] = 1234;
    EXPECT_EQ(A_Err_NONE, s.pfx->copy(nullptr, &deep, &deep2, nullptr, nullptr));
    EXPECT_EQ(1234, static_cast<uint16_t*>(deep2.data)[5]);
    // The sizes are equal here, so the refusal can only come from the depth.
    EXPECT_EQ(A_Err_PARAMETER, s.pfx->copy(nullptr, &deep, &plain, nullptr, nullptr));
    EXPECT_EQ(A_Err_PARAMETER, s.pfx->copy(nullptr, &deep, &pf32, nullptr, nullptr));
    // A null rectangle stands for the whole world, so this asks to copy 2 by 2 pixels onto 6 by 4.
    // The sizes differ and nothing is scaled.
    A_Rect part = {0, 0, 2, 2};
    EXPECT_EQ(A_Err_PARAMETER, s.pfx->copy(nullptr, &deep, &deep2, &part, nullptr));
    // The struct belongs to the caller, who can alter it. With its height believed, the copy would
    // read 400 rows from memory that holds 4, so the host must compare it with the buffer it made.
    PF_EffectWorld forged = deep;
    forged.height = 400;
    EXPECT_EQ(A_Err_BAD_HANDLE, s.pfx->copy(nullptr, &forged, &deep2, nullptr, nullptr));
    EXPECT_EQ(A_Err_NONE, s.pf->dispose_world(nullptr, &deep));
    EXPECT_EQ(A_Err_BAD_HANDLE, s.pf->dispose_world(nullptr, &deep));
    EXPECT_EQ(A_Err_NONE, s.pf->dispose_world(nullptr, &plain));
    EXPECT_EQ(A_Err_NONE, s.pf->dispose_world(nullptr, &deep2));
    EXPECT_EQ(A_Err_NONE, s.world->AEGP_DisposeWorld(fw));
    // Bad geometry, and calls off the main thread.
    AEGP_PlatformWorldH pw = nullptr;
    // An unknown type, a width of zero and a width that is too large are each refused as
    // parameters.
    EXPECT_EQ(A_Err_PARAMETER, s.world->AEGP_NewPlatformWorld(7, 10, 10, &pw));
    EXPECT_EQ(A_Err_PARAMETER, s.world->AEGP_NewPlatformWorld(AEGP_WorldType_8, 0, 10, &pw));
    EXPECT_EQ(A_Err_PARAMETER, s.world->AEGP_NewPlatformWorld(AEGP_WorldType_8, 30001, 10, &pw));
    A_Err offThread = A_Err_NONE;
    // Joining at once makes the result ready to read on the next line. It starts as A_Err_NONE, so
    // a call that was let through would fail the check.
    std::thread([&] { offThread = s.world->AEGP_NewPlatformWorld(AEGP_WorldType_8, 4, 4, &pw); }).join();
    EXPECT_EQ(A_Err_WRONG_THREAD, offThread);
  }
}

TEST(RenderSuite, RenderOptionsRenderIntoTheCacheAndReceiptsShowTheFrame) {
  auto h = hrtest::makeHost();
  Suites s(*h);
  ASSERT_TRUE(hrtest::build(*h, R"({"bitsPerChannel": 16, "items": [
      {"type": "solid", "name": "Rings", "width": 30, "height": 20, "color": [1, 0.5, 0], "pattern": "rings"},
      {"type": "comp", "name": "C", "width": 30, "height": 20, "frameRate": 25, "duration": 10,
       "downsample": [2, 2], "layers": [{"source": "Rings"}]}]})"));
  AEGP_RenderOptionsH rops = nullptr;
  ASSERT_EQ(A_Err_NONE, s.ro->AEGP_NewFromItem(1, handle(*h, "C"), &rops));
  A_long type = 0;
  s.ro->AEGP_GetWorldType(rops, &type);
  // The depth was not set on the options: it follows the project's 16 bits per channel.
  EXPECT_EQ(AEGP_WorldType_16, type);
  ASSERT_EQ(A_Err_NONE, s.ro->AEGP_SetTime(rops, A_Time{3, 25}));
  ASSERT_EQ(A_Err_NONE, s.ro->AEGP_SetDownsampleFactor(rops, 2, 2));
  AEGP_FrameReceiptH receipt = nullptr;
  ASSERT_EQ(A_Err_NONE, s.render->AEGP_RenderAndCheckoutFrame(rops, nullptr, nullptr, &receipt));
  AEGP_WorldH world = nullptr;
  ASSERT_EQ(A_Err_NONE, s.render->AEGP_GetReceiptWorld(receipt, &world));
  A_long w = 0, hgt = 0;
  s.world->AEGP_GetSize(world, &w, &hgt);
  EXPECT_EQ(15, w);
  EXPECT_EQ(10, hgt);
  void* pixels = nullptr;
  ASSERT_EQ(A_Err_NONE, s.world->AEGP_GetBaseAddr16(world, &pixels));
  // The same frame, depth and downsampling rendered without the suites, as the reference for the
  // pixels.
  BufferPtr expected = hrtest::renderFrame(*h, "C", 3, AEGP_WorldType_16, {2, 2});
  A_u_long rb = 0;
  s.world->AEGP_GetRowBytes(world, &rb);
  for (A_long y = 0; y < 10; ++y) {
    // Rows are compared one by one because the two buffers may have different row lengths. Only
    // the 15 * 8 = 120 bytes of pixels count, not any padding after them.
    ASSERT_EQ(0, memcmp(static_cast<uint8_t*>(pixels) + rb * y, expected->row(y), 15 * 8)) << y;
  }
  // The second render of the same options comes from the cache.
  const long rendered = (*h)->rendering().renderer().framesRendered();
  AEGP_FrameReceiptH again = nullptr;
  ASSERT_EQ(A_Err_NONE, s.render->AEGP_RenderAndCheckoutFrame(rops, nullptr, nullptr, &again));
  EXPECT_EQ(rendered, (*h)->rendering().renderer().framesRendered());
  A_Boolean worthwhile = 1;
  AEGP_TimeStamp stamp;
  s.render->AEGP_GetCurrentTimestamp(&stamp);
  ASSERT_EQ(A_Err_NONE, s.render->AEGP_IsItemWorthwhileToRender(rops, &stamp, &worthwhile));
  // The frame is already in the cache and nothing has changed since, so rendering it would gain
  // nothing.
  EXPECT_FALSE(worthwhile);
  EXPECT_EQ(A_Err_NONE, s.render->AEGP_CheckinFrame(receipt));
  // Each checkout needs its own checkin, even when both show the same cached frame. A receipt
  // checked in once is no longer a valid handle.
  EXPECT_EQ(A_Err_NONE, s.render->AEGP_CheckinFrame(again));
  EXPECT_EQ(A_Err_BAD_HANDLE, s.render->AEGP_CheckinFrame(again));
  // A cancel function stops a render that is not cached.
  ASSERT_EQ(A_Err_NONE, s.ro->AEGP_SetTime(rops, A_Time{4, 25}));
  // It captures nothing so that it can be passed as a plain function pointer. The counter
  // therefore arrives through refcon.
  auto cancel = [](void* refcon, A_Boolean* stop) -> A_Err {
    ++*static_cast<int*>(refcon);
    *stop = 1;
    return A_Err_NONE;
  };
  int asked = 0;
  EXPECT_EQ(PF_Interrupt_CANCEL, s.render->AEGP_RenderAndCheckoutFrame(rops, cancel, &asked, &receipt));
  // One call is enough: after the first request to stop, the host does not ask again.
  EXPECT_EQ(1, asked);
  // receipt still held the pointer checked in above, so null here shows that a cancelled render
  // clears it.
  EXPECT_EQ(nullptr, receipt);
  EXPECT_EQ(A_Err_NONE, s.ro->AEGP_Dispose(rops));
  EXPECT_EQ(A_Err_BAD_HANDLE, s.render->AEGP_RenderAndCheckoutFrame(rops, nullptr, nullptr, &receipt));
}

}  // namespace
