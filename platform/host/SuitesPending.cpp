// Tables of the suites that come with the project model, the renderer and
// the render queue. They are offered as the host release says, so that
// plug-ins see the suite set of the release; until a function is built it
// logs the call and answers A_Err_GENERIC.
#include "Host.h"
#include "HostLog.h"
#include "SuiteTables.h"

namespace comphost {

namespace {

A_Err pending(const char* function) {
  if (A_Err err = checkMainThread(function)) return err;
  hostLog("%s is not available yet", function);
  return A_Err_GENERIC;
}

// Fills one member with a function of the member's own type.
#define PENDING(table, member) (table).member = [](auto...) -> A_Err { return pending(#member); }

}  // namespace

void installPendingSuites(SuiteRegistry& registry, const ReleaseInfo& release) {
  static AEGP_ProjSuite5 proj = [] {
    AEGP_ProjSuite5 t{};
    PENDING(t, AEGP_GetProjectByIndex);
    PENDING(t, AEGP_GetProjectName);
    PENDING(t, AEGP_GetProjectPath);
    PENDING(t, AEGP_GetProjectRootFolder);
    PENDING(t, AEGP_ProjectIsDirty);
    PENDING(t, AEGP_SaveProjectToPath);
    PENDING(t, AEGP_SaveProjectAs);
    PENDING(t, AEGP_OpenProjectFromPath);
    PENDING(t, AEGP_NewProject);
    PENDING(t, AEGP_GetProjectTimeDisplay);
    return t;
  }();
  registry.addHostSuite(kAEGPProjSuite, kAEGPProjSuiteVersion5, &proj, true);
  static AEGP_ItemSuite7 item = [] {
    AEGP_ItemSuite7 t{};
    PENDING(t, AEGP_GetNextItem);
    PENDING(t, AEGP_GetActiveItem);
    PENDING(t, AEGP_SetActiveItem);
    PENDING(t, AEGP_GetItemType);
    PENDING(t, AEGP_GetTypeName);
    PENDING(t, AEGP_GetItemName);
    PENDING(t, AEGP_GetItemID);
    PENDING(t, AEGP_GetItemFlags);
    PENDING(t, AEGP_SetItemUseProxy);
    PENDING(t, AEGP_GetItemDuration);
    PENDING(t, AEGP_GetItemDimensions);
    PENDING(t, AEGP_GetItemCurrentTime);
    PENDING(t, AEGP_SetItemCurrentTime);
    PENDING(t, AEGP_DeleteItem);
    return t;
  }();
  registry.addHostSuite(kAEGPItemSuite, kAEGPItemSuiteVersion7, &item, true);
  static AEGP_CompSuite9 comp = [] {
    AEGP_CompSuite9 t{};
    PENDING(t, AEGP_GetCompFromItem);
    PENDING(t, AEGP_GetItemFromComp);
    PENDING(t, AEGP_GetCompDownsampleFactor);
    PENDING(t, AEGP_GetCompFramerate);
    PENDING(t, AEGP_GetCompWorkAreaStart);
    PENDING(t, AEGP_GetCompWorkAreaDuration);
    PENDING(t, AEGP_SetCompWorkAreaStartAndDuration);
    PENDING(t, AEGP_GetCompDisplayStartTime);
    PENDING(t, AEGP_SetCompDimensions);
    PENDING(t, AEGP_GetNewCollectionFromCompSelection);
    PENDING(t, AEGP_CreateSolidInComp);
    PENDING(t, AEGP_DuplicateComp);
    return t;
  }();
  registry.addHostSuite(kAEGPCompSuite, kAEGPCompSuiteVersion9, &comp, true);
  static AEGP_LayerSuite10 layer = [] {
    AEGP_LayerSuite10 t{};
    PENDING(t, AEGP_GetCompNumLayers);
    PENDING(t, AEGP_GetCompLayerByIndex);
    PENDING(t, AEGP_GetLayerIndex);
    PENDING(t, AEGP_GetLayerSourceItem);
    PENDING(t, AEGP_IsLayerVideoReallyOn);
    PENDING(t, AEGP_GetLayerFlags);
    PENDING(t, AEGP_SetLayerFlag);
    PENDING(t, AEGP_GetLayerInPoint);
    PENDING(t, AEGP_GetLayerDuration);
    PENDING(t, AEGP_SetLayerInPointAndDuration);
    PENDING(t, AEGP_GetLayerOffset);
    PENDING(t, AEGP_SetLayerOffset);
    PENDING(t, AEGP_AddLayer);
    PENDING(t, AEGP_ReorderLayer);
    PENDING(t, AEGP_DeleteLayer);
    PENDING(t, AEGP_GetLayerTransferMode);
    return t;
  }();
  registry.addHostSuite(kAEGPLayerSuite, kAEGPLayerSuiteVersion10, &layer, true);
  static AEGP_FootageSuite7 footage = [] {
    AEGP_FootageSuite7 t{};
    PENDING(t, AEGP_NewFootage);
    PENDING(t, AEGP_NewPlaceholderFootage);
    PENDING(t, AEGP_AddFootageToProject);
    PENDING(t, AEGP_GetMainFootageFromItem);
    PENDING(t, AEGP_GetProxyFootageFromItem);
    PENDING(t, AEGP_SetItemProxyFootage);
    PENDING(t, AEGP_ReplaceItemMainFootage);
    PENDING(t, AEGP_GetFootagePath);
    PENDING(t, AEGP_GetFootageNumFiles);
    PENDING(t, AEGP_GetFootageLayerKey);
    PENDING(t, AEGP_GetFootageInterpretation);
    PENDING(t, AEGP_SetFootageInterpretation);
    return t;
  }();
  registry.addHostSuite(kAEGPFootageSuite, kAEGPFootageSuiteVersion7, &footage, true);
  static AEGP_CollectionSuite2 collection = [] {
    AEGP_CollectionSuite2 t{};
    PENDING(t, AEGP_GetCollectionNumItems);
    PENDING(t, AEGP_GetCollectionItemByIndex);
    PENDING(t, AEGP_DisposeCollection);
    return t;
  }();
  registry.addHostSuite(kAEGPCollectionSuite, kAEGPCollectionSuiteVersion2, &collection, true);
  static AEGP_EffectSuite2 effect = [] {
    AEGP_EffectSuite2 t{};
    PENDING(t, AEGP_GetLayerNumEffects);
    PENDING(t, AEGP_GetLayerEffectByIndex);
    PENDING(t, AEGP_GetInstalledKeyFromLayerEffect);
    PENDING(t, AEGP_GetEffectMatchName);
    PENDING(t, AEGP_DisposeEffect);
    PENDING(t, AEGP_GetNumInstalledEffects);
    PENDING(t, AEGP_GetNextInstalledEffect);
    PENDING(t, AEGP_GetEffectName);
    PENDING(t, AEGP_ApplyEffect);
    return t;
  }();
  registry.addHostSuite(kAEGPEffectSuite, kAEGPEffectSuiteVersion2, &effect, true);
  static AEGP_RenderQueueSuite1 renderQueue = [] {
    AEGP_RenderQueueSuite1 t{};
    PENDING(t, AEGP_AddCompToRenderQueue);
    PENDING(t, AEGP_SetRenderQueueState);
    return t;
  }();
  registry.addHostSuite(kAEGPRenderQueueSuite, kAEGPRenderQueueSuiteVersion1, &renderQueue, true);
  static AEGP_RQItemSuite4 rqItem = [] {
    AEGP_RQItemSuite4 t{};
    PENDING(t, AEGP_GetNumRQItems);
    PENDING(t, AEGP_GetRQItemByIndex);
    PENDING(t, AEGP_GetRenderState);
    PENDING(t, AEGP_SetRenderState);
    PENDING(t, AEGP_GetCompFromRQItem);
    PENDING(t, AEGP_GetNumOutputModulesForRQItem);
    PENDING(t, AEGP_RemoveOutputModule);
    PENDING(t, AEGP_GetLogType);
    PENDING(t, AEGP_SetLogType);
    PENDING(t, AEGP_DeleteRQItem);
    return t;
  }();
  registry.addHostSuite(kAEGPRQItemSuite, kAEGPRQItemSuiteVersion3, &rqItem, true);
  registry.addHostSuite(kAEGPRQItemSuite, kAEGPRQItemSuiteVersion4, &rqItem, release.rqItem4);
  static AEGP_OutputModuleSuite1 outputModule = [] {
    AEGP_OutputModuleSuite1 t{};
    PENDING(t, AEGP_GetOutputModuleByIndex);
    PENDING(t, AEGP_AddDefaultOutputModule);
    PENDING(t, AEGP_GetOutputFilePath);
    PENDING(t, AEGP_SetOutputFilePath);
    PENDING(t, AEGP_GetEnabledOutputs);
    PENDING(t, AEGP_SetEnabledOutputs);
    PENDING(t, AEGP_SetOutputChannels);
    PENDING(t, AEGP_GetCropInfo);
    PENDING(t, AEGP_SetCropInfo);
    PENDING(t, AEGP_SetStretchInfo);
    PENDING(t, AEGP_GetPostRenderAction);
    PENDING(t, AEGP_SetPostRenderAction);
    PENDING(t, AEGP_GetSoundFormatInfo);
    return t;
  }();
  registry.addHostSuite(kAEGPOutputModuleSuite, kAEGPOutputModuleSuiteVersion1, &outputModule, true);
  static AEGP_RenderOptionsSuite3 renderOptions = [] {
    AEGP_RenderOptionsSuite3 t{};
    PENDING(t, AEGP_NewFromItem);
    PENDING(t, AEGP_Dispose);
    PENDING(t, AEGP_GetTimeStep);
    PENDING(t, AEGP_SetTime);
    PENDING(t, AEGP_GetTime);
    PENDING(t, AEGP_GetWorldType);
    PENDING(t, AEGP_SetDownsampleFactor);
    PENDING(t, AEGP_SetMatteMode);
    PENDING(t, AEGP_SetRenderGuideLayers);
    return t;
  }();
  registry.addHostSuite(kAEGPRenderOptionsSuite, kAEGPRenderOptionsSuiteVersion1, &renderOptions, true);
  registry.addHostSuite(kAEGPRenderOptionsSuite, kAEGPRenderOptionsSuiteVersion3, &renderOptions, release.renderOptions3);
  static AEGP_RenderSuite2 render = [] {
    AEGP_RenderSuite2 t{};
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
