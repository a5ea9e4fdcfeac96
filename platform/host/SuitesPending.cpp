// Tables of the suites that come with the project model, the renderer and
// the render queue. They are offered as the host release says, so that
// plug-ins see the suite set of the release; until a function is built it
// logs the call and answers A_Err_GENERIC.
#include "Host.h"
#include "HostLog.h"
#include "SuiteTables.h"

namespace comphost {

namespace {

// Fills the tables of suites whose functions are still placeholders and registers them for
// plug-ins. A table member is a small function that lands here with its own name: a call that
// fails the main-thread check gets that error back, and any other call leaves one log line and a
// generic error. installPendingSuites builds each table once and hands the registry its address,
// with a flag that says whether the suite is offered.
A_Err pending(const char* function) {
  if (A_Err err = checkMainThread(function)) return err;
  hostLog("%s is not available yet", function);
  return A_Err_GENERIC;
}

// Fills one member with a function of the member's own type.
#define PENDING(table, member) (table).member = [](auto...) -> A_Err { return pending(#member); }

}  // namespace

// The tables are function-local statics: their lambdas run on the first call only, and the
// addresses given to the registry stay valid after this function returns.
void installPendingSuites(SuiteRegistry& registry, const ReleaseInfo& release) {
  static AEGP_RenderSuite2 render = [] {
    AEGP_RenderSuite2 t{};
    // The lambda captures nothing, so it converts to a plain function pointer with whatever
    // parameters the member has. Arguments are ignored, so output pointers stay unwritten.
    PENDING(t, AEGP_RenderAndCheckoutFrame);
    PENDING(t, AEGP_CheckinFrame);
    PENDING(t, AEGP_GetReceiptWorld);
    PENDING(t, AEGP_GetCurrentTimestamp);
    PENDING(t, AEGP_HasItemChangedSinceTimestamp);
    PENDING(t, AEGP_IsItemWorthwhileToRender);
    PENDING(t, AEGP_CheckinRenderedFrame);
    return t;
  }();
  registry.addHostSuite(kAEGPRenderSuite, kAEGPRenderSuiteVersion2, &render, true);
  static AEGP_RAMPreviewSuite1 ramPreview = [] {
    AEGP_RAMPreviewSuite1 t{};
    PENDING(t, AEGP_CheckoutCachedFrame);
    PENDING(t, AEGP_CheckinAndBackOutRenderedFrame);
    PENDING(t, AEGP_RegisterRAMPreviewPurgeCallback);
    PENDING(t, AEGP_UnregisterRAMPreviewPurgeCallback);
    return t;
  }();
  // The suite is registered either way; the last argument carries the release's answer.
  registry.addHostSuite(kAEGPRAMPreviewSuite, kAEGPRAMPreviewSuiteVersion1, &ramPreview, release.ramPreview1);
  static AEGP_WorldSuite3 world = [] {
    AEGP_WorldSuite3 t{};
    PENDING(t, AEGP_NewPlatformWorld);
    PENDING(t, AEGP_DisposePlatformWorld);
    PENDING(t, AEGP_NewReferenceFromPlatformWorld);
    PENDING(t, AEGP_NewWorld);
    PENDING(t, AEGP_DisposeWorld);
    PENDING(t, AEGP_FillOutPFEffectWorld);
    PENDING(t, AEGP_GetType);
    PENDING(t, AEGP_GetSize);
    PENDING(t, AEGP_GetRowBytes);
    PENDING(t, AEGP_GetBaseAddr8);
    PENDING(t, AEGP_GetBaseAddr16);
    PENDING(t, AEGP_GetBaseAddr32);
    return t;
  }();
  // One table answers for both versions: version 2 with a fixed true, version 3 as the release
  // says. A caller of version 2 therefore reads the version 3 layout, so moving a member shifts
  // what both see.
  registry.addHostSuite(kAEGPWorldSuite, kAEGPWorldSuiteVersion2, &world, true);
  registry.addHostSuite(kAEGPWorldSuite, kAEGPWorldSuiteVersion3, &world, release.world3);
  static AEGP_IOInSuite1 ioIn = [] {
    AEGP_IOInSuite1 t{};
    PENDING(t, AEGP_SetInSpecDepth);
    PENDING(t, AEGP_SetInSpecDuration);
    PENDING(t, AEGP_SetInSpecDimensions);
    PENDING(t, AEGP_SetInSpecNativeFPS);
    PENDING(t, AEGP_SetInSpecSize);
    PENDING(t, AEGP_SetInSpecOptionsHandle);
    PENDING(t, AEGP_GetInSpecOptionsHandle);
    PENDING(t, AEGP_SetInSpecHSF);
    return t;
  }();
  registry.addHostSuite(kAEGPIOInSuite, kAEGPIOInSuiteVersion1, &ioIn, true);
  static AEGP_IOOutSuite1 ioOut = [] {
    AEGP_IOOutSuite1 t{};
    PENDING(t, AEGP_GetOutSpecFilePath);
    PENDING(t, AEGP_GetOutSpecAlphaLabel);
    PENDING(t, AEGP_GetOutSpecFieldLabel);
    PENDING(t, AEGP_GetOutSpecPullDown);
    PENDING(t, AEGP_GetOutSpecFPS);
    PENDING(t, AEGP_GetOutSpecDuration);
    PENDING(t, AEGP_GetOutSpecHSF);
    PENDING(t, AEGP_GetOutSpecOptionsHandle);
    PENDING(t, AEGP_SetOutSpecOptionsHandle);
    return t;
  }();
  registry.addHostSuite(kAEGPIOOutSuite, kAEGPIOOutSuiteVersion1, &ioOut, true);
  static PF_WorldSuite2 pfWorld = [] {
    PF_WorldSuite2 t{};
    PENDING(t, new_world);
    PENDING(t, dispose_world);
    PENDING(t, get_pixel_format);
    return t;
  }();
  // Shared in the same way: version 1 is registered with true, version 2 with release.pfWorld2,
  // both through the version 2 struct.
  registry.addHostSuite(kPFWorldSuite, kPFWorldSuiteVersion1, &pfWorld, true);
  registry.addHostSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &pfWorld, release.pfWorld2);
  static PF_WorldTransformSuite1 pfWorldTransform = [] {
    PF_WorldTransformSuite1 t{};
    PENDING(t, copy);
    return t;
  }();
  registry.addHostSuite(kPFWorldTransformSuite, kPFWorldTransformSuiteVersion1, &pfWorldTransform, true);
}

}  // namespace comphost
