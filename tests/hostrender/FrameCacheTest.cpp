// The RAM-preview cache as a plug-in fills it: frames checked in in any
// order, receipts held and released, the memory budget and the purge
// callback, staleness after changes, and the host's playback.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "HostRenderTestSupport.h"

using namespace comphost;
using hrtest::HostUnderTest;

namespace {

struct Preview {
  explicit Preview(HostUnderTest& h)
      : h(h),
        ro(h.suite<AEGP_RenderOptionsSuite3>(kAEGPRenderOptionsSuite, 3)),
        render(h.suite<AEGP_RenderSuite2>(kAEGPRenderSuite, 2)),
        ram(h.suite<AEGP_RAMPreviewSuite1>(kAEGPRAMPreviewSuite, 1)),
        world(h.suite<AEGP_WorldSuite3>(kAEGPWorldSuite, 3)),
        layer(h.suite<AEGP_LayerSuite10>(kAEGPLayerSuite, 10)) {}

  // Render options of a frame of "Main" as the plug-in's preview makes them.
  AEGP_RenderOptionsH rops(long frame) {
    AEGP_RenderOptionsH r = nullptr;
    EXPECT_EQ(A_Err_NONE, ro->AEGP_NewFromItem(1, reinterpret_cast<AEGP_ItemH>(hrtest::item(h, "Main")), &r));
    ro->AEGP_SetTime(r, A_Time{A_long(frame), 25});
    ro->AEGP_SetDownsampleFactor(r, 1, 1);
    ro->AEGP_SetMatteMode(r, AEGP_MatteMode_STRAIGHT);
    ro->AEGP_SetRenderGuideLayers(r, 1);
    return r;
  }

  // A frame the plug-in rendered elsewhere: a platform world whose pixels
  // carry the frame number.
  AEGP_PlatformWorldH frameWorld(long frame) {
    AEGP_PlatformWorldH pw = nullptr;
    EXPECT_EQ(A_Err_NONE, world->AEGP_NewPlatformWorld(AEGP_WorldType_8, 16, 8, &pw));
    AEGP_WorldH w = nullptr;
    world->AEGP_NewReferenceFromPlatformWorld(pw, &w);
    void* p = nullptr;
    world->AEGP_GetBaseAddr8(w, &p);
    A_u_long rb = 0;
    world->AEGP_GetRowBytes(w, &rb);
    for (int y = 0; y < 8; ++y) memset(static_cast<uint8_t*>(p) + rb * y, int(frame + 1), 16 * 4);
    return pw;
  }

  HostUnderTest& h;
  const AEGP_RenderOptionsSuite3* ro;
  const AEGP_RenderSuite2* render;
  const AEGP_RAMPreviewSuite1* ram;
  const AEGP_WorldSuite3* world;
  const AEGP_LayerSuite10* layer;
};

const char* kProject = R"({"activeItem": "Main", "items": [
    {"type": "solid", "name": "Ramp", "width": 16, "height": 8, "color": [0.3, 0.6, 1], "pattern": "gradient"},
    {"type": "comp", "name": "Main", "width": 16, "height": 8, "frameRate": 25, "duration": 10,
     "layers": [{"source": "Ramp", "duration": 5}, {"source": "Ramp", "offset": 5}]}]})";

// The purge callback of a test "plug-in": hands back the receipts it holds,
// last first.
struct PurgeState {
  std::vector<AEGP_FrameReceiptH> held;
  std::vector<AEGP_FrameReceiptH> given;
  int calls = 0;
  int handedBack = 0;
};
PurgeState* gPurge = nullptr;

A_Err purgeCallback(void* refcon, AEGP_FrameReceiptH* receiptP) {
  EXPECT_EQ(nullptr, refcon);
  EXPECT_EQ(nullptr, *receiptP);
  ++gPurge->calls;
  if (!gPurge->held.empty()) {
    *receiptP = gPurge->held.back();
    gPurge->given.push_back(gPurge->held.back());
    gPurge->held.pop_back();
    ++gPurge->handedBack;
  }
  return A_Err_NONE;
}

TEST(FrameCache, ARamPreviewChecksInOutOfOrderHoldsReceiptsAndPlaysFromTheCache) {
  auto h = hrtest::makeHost();
  ASSERT_TRUE(hrtest::build(*h, kProject));
  Preview p(*h);
  ASSERT_TRUE(p.ram);
  AEGP_TimeStamp stamp;
  p.render->AEGP_GetCurrentTimestamp(&stamp);
  std::vector<long> order = {7, 2, 9, 0, 5, 1, 8, 3, 6, 4};
  std::vector<AEGP_FrameReceiptH> receipts(10, nullptr);
  for (long f : order) {
    AEGP_RenderOptionsH r = p.rops(f);
    A_Boolean worthwhile = 0;
    ASSERT_EQ(A_Err_NONE, p.render->AEGP_IsItemWorthwhileToRender(r, &stamp, &worthwhile));
    EXPECT_TRUE(worthwhile);
    AEGP_PlatformWorldH pw = p.frameWorld(f);
    ASSERT_EQ(A_Err_NONE, p.ram->AEGP_CheckinAndBackOutRenderedFrame(r, &stamp, 6, pw, &receipts[f]));
    // The host owns the world now.
    EXPECT_EQ(A_Err_BAD_HANDLE, p.world->AEGP_DisposePlatformWorld(pw));
    ASSERT_EQ(A_Err_NONE, p.render->AEGP_IsItemWorthwhileToRender(r, &stamp, &worthwhile));
    EXPECT_FALSE(worthwhile);
    p.ro->AEGP_Dispose(r);
  }
  FrameCache& cache = (*h)->cache();
  EXPECT_EQ(10u, cache.entryCount());
  EXPECT_EQ(10u, cache.lockedCount());
  // Each receipt shows its own frame.
  for (long f = 0; f < 10; ++f) {
    AEGP_WorldH w = nullptr;
    ASSERT_EQ(A_Err_NONE, p.render->AEGP_GetReceiptWorld(receipts[f], &w));
    void* px = nullptr;
    p.world->AEGP_GetBaseAddr8(w, &px);
    EXPECT_EQ(f + 1, static_cast<uint8_t*>(px)[5]);
  }
  // A frame can be checked out again while it is cached.
  AEGP_RenderOptionsH r3 = p.rops(3);
  AEGP_FrameReceiptH extra = nullptr;
  ASSERT_EQ(A_Err_NONE, p.ram->AEGP_CheckoutCachedFrame(r3, &extra));
  EXPECT_EQ(A_Err_NONE, p.render->AEGP_CheckinFrame(extra));
  // All receipts released together: the frames stay cached, unlocked.
  for (AEGP_FrameReceiptH rc : receipts) EXPECT_EQ(A_Err_NONE, p.render->AEGP_CheckinFrame(rc));
  EXPECT_EQ(10u, cache.entryCount());
  EXPECT_EQ(0u, cache.lockedCount());
  // The host plays the work area from the cache: every frame a hit.
  Commands::Outcome outcome;
  ASSERT_EQ(A_Err_NONE, (*h)->commands().dispatch(2285, &outcome));
  EXPECT_EQ("RAM Preview: 10 frames of \"Main\", 10 from the cache, 0 rendered", outcome.hostAction);
  // A change where the first layer is invalidates frames 0-4 only.
  ASSERT_EQ(A_Err_NONE, p.layer->AEGP_SetLayerFlag(reinterpret_cast<AEGP_LayerH>(hrtest::item(*h, "Main")->comp->layers[0].get()),
                                                   AEGP_LayerFlag_SHY, 1));
  AEGP_FrameReceiptH r = nullptr;
  AEGP_RenderOptionsH r2 = p.rops(2), r7 = p.rops(7);
  EXPECT_EQ(A_Err_NOT_FOUND, p.ram->AEGP_CheckoutCachedFrame(r2, &r));
  EXPECT_EQ(nullptr, r);
  EXPECT_EQ(A_Err_NONE, p.ram->AEGP_CheckoutCachedFrame(r7, &r));
  EXPECT_EQ(A_Err_NONE, p.render->AEGP_CheckinFrame(r));
  ASSERT_EQ(A_Err_NONE, (*h)->commands().dispatch(2285, &outcome));
  EXPECT_EQ("RAM Preview: 10 frames of \"Main\", 5 from the cache, 5 rendered", outcome.hostAction);
  // Purge commands free the unlocked frames.
  ASSERT_EQ(A_Err_NONE, (*h)->commands().dispatch(2373, &outcome));
  EXPECT_EQ("Purge Image Cache: 5 frames freed", outcome.hostAction);  // the host's own renders
  ASSERT_EQ(A_Err_NONE, (*h)->commands().dispatch(2372, &outcome));
  EXPECT_EQ("Purge All Memory: 5 frames freed", outcome.hostAction);
  EXPECT_EQ(0u, cache.entryCount());
}

TEST(FrameCache, ASmallBudgetCallsThePurgeCallbackOnTheMainLoopUntilMemoryIsFree) {
  auto h = hrtest::makeHost();
  ASSERT_TRUE(hrtest::build(*h, kProject));
  Preview p(*h);
  PurgeState state;
  gPurge = &state;
  ASSERT_EQ(A_Err_NONE, p.ram->AEGP_RegisterRAMPreviewPurgeCallback(purgeCallback, nullptr));
  EXPECT_EQ(A_Err_PARAMETER, p.ram->AEGP_RegisterRAMPreviewPurgeCallback(purgeCallback, nullptr));
  FrameCache& cache = (*h)->cache();
  // 16 pixels of 8 bpc: rows of 64 bytes, and 16 more in platform worlds,
  // whose pixels the cache takes over.
  const size_t frameBytes = (16 * 4 + 16) * 8;
  cache.setBudget(frameBytes * 4);
  AEGP_TimeStamp stamp;
  p.render->AEGP_GetCurrentTimestamp(&stamp);
  for (long f : {4, 0, 3, 1, 2, 6, 5}) {
    AEGP_RenderOptionsH r = p.rops(f);
    AEGP_FrameReceiptH rc = nullptr;
    ASSERT_EQ(A_Err_NONE, p.ram->AEGP_CheckinAndBackOutRenderedFrame(r, &stamp, 1, p.frameWorld(f), &rc));
    state.held.push_back(rc);
  }
  // Within a suite call nothing is purged: the callback waits for the loop.
  EXPECT_EQ(0, state.calls);
  EXPECT_EQ(7u, cache.lockedCount());
  (*h)->loop().runOnce(0);
  EXPECT_EQ(3, state.calls);
  EXPECT_EQ(3, state.handedBack);
  EXPECT_EQ(4u, cache.entryCount());
  EXPECT_LE(cache.bytes(), frameBytes * 4);
  // Receipts handed back are gone.
  for (AEGP_FrameReceiptH rc : state.given) EXPECT_EQ(A_Err_BAD_HANDLE, p.render->AEGP_CheckinFrame(rc));
  // A callback that frees nothing is asked a bounded number of times.
  std::vector<AEGP_FrameReceiptH> kept = state.held;
  state.held.clear();
  state.calls = 0;
  cache.setBudget(frameBytes);
  cache.enforce();
  (*h)->loop().runOnce(0);
  EXPECT_EQ(int(kept.size()) + 1, state.calls);  // locked frames + 1
  EXPECT_EQ(4u, cache.entryCount());
  for (AEGP_FrameReceiptH rc : kept) EXPECT_EQ(A_Err_NONE, p.render->AEGP_CheckinFrame(rc));
  // Unlocked frames go at once, oldest first, without asking the plug-in.
  state.calls = 0;
  cache.enforce();
  EXPECT_EQ(1u, cache.entryCount());
  (*h)->loop().runOnce(0);
  EXPECT_EQ(0, state.calls);
  EXPECT_EQ(A_Err_NONE, p.ram->AEGP_UnregisterRAMPreviewPurgeCallback(purgeCallback, nullptr));
  EXPECT_EQ(A_Err_NOT_FOUND, p.ram->AEGP_UnregisterRAMPreviewPurgeCallback(purgeCallback, nullptr));
  gPurge = nullptr;
}

TEST(FrameCache, CheckInsOfTheWrongGeometryOrHandleAreRefused) {
  auto h = hrtest::makeHost();
  ASSERT_TRUE(hrtest::build(*h, kProject));
  Preview p(*h);
  AEGP_TimeStamp stamp;
  p.render->AEGP_GetCurrentTimestamp(&stamp);
  AEGP_RenderOptionsH r = p.rops(0);
  AEGP_PlatformWorldH wrong = nullptr;
  ASSERT_EQ(A_Err_NONE, p.world->AEGP_NewPlatformWorld(AEGP_WorldType_16, 16, 8, &wrong));
  EXPECT_EQ(A_Err_PARAMETER, p.render->AEGP_CheckinRenderedFrame(r, &stamp, 1, wrong));
  EXPECT_EQ(A_Err_NONE, p.world->AEGP_DisposePlatformWorld(wrong));  // still the plug-in's
  ASSERT_EQ(A_Err_NONE, p.ro->AEGP_SetDownsampleFactor(r, 2, 2));
  AEGP_PlatformWorldH full = p.frameWorld(0);
  EXPECT_EQ(A_Err_PARAMETER, p.render->AEGP_CheckinRenderedFrame(r, &stamp, 1, full));
  ASSERT_EQ(A_Err_NONE, p.ro->AEGP_SetDownsampleFactor(r, 1, 1));
  EXPECT_EQ(A_Err_NONE, p.render->AEGP_CheckinRenderedFrame(r, &stamp, 1, full));
  EXPECT_EQ(A_Err_BAD_HANDLE, p.render->AEGP_CheckinRenderedFrame(r, &stamp, 1, full));
  AEGP_FrameReceiptH rc = nullptr;
  EXPECT_EQ(A_Err_BAD_HANDLE, p.render->AEGP_CheckinFrame(reinterpret_cast<AEGP_FrameReceiptH>(&rc)));
  // A frame checked in with a stamp from before a change is stale at once.
  AEGP_TimeStamp old = stamp;
  ASSERT_EQ(A_Err_NONE, p.layer->AEGP_SetLayerFlag(reinterpret_cast<AEGP_LayerH>(hrtest::item(*h, "Main")->comp->layers[0].get()),
                                                   AEGP_LayerFlag_SHY, 1));
  AEGP_RenderOptionsH r1 = p.rops(1);
  ASSERT_EQ(A_Err_NONE, p.render->AEGP_CheckinRenderedFrame(r1, &old, 1, p.frameWorld(1)));
  EXPECT_EQ(A_Err_NOT_FOUND, p.ram->AEGP_CheckoutCachedFrame(r1, &rc));
  // Receipts outlive a project replaced; their frames go when checked in.
  AEGP_RenderOptionsH r5 = p.rops(5);
  p.render->AEGP_GetCurrentTimestamp(&stamp);
  ASSERT_EQ(A_Err_NONE, p.ram->AEGP_CheckinAndBackOutRenderedFrame(r5, &stamp, 1, p.frameWorld(5), &rc));
  ASSERT_TRUE(hrtest::build(*h, kProject));
  EXPECT_EQ(1u, (*h)->cache().entryCount());
  AEGP_WorldH w = nullptr;
  EXPECT_EQ(A_Err_NONE, p.render->AEGP_GetReceiptWorld(rc, &w));
  EXPECT_EQ(A_Err_NONE, p.render->AEGP_CheckinFrame(rc));
  EXPECT_EQ(0u, (*h)->cache().entryCount());
}

}  // namespace
