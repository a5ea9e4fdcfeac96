// The conjoin layer of the encoder instance: a placeholder footage of the
// plug-in's input module laid on top of the composition being encoded,
// with the video of every other layer switched off, so that the host takes
// every frame of the render from the frames that arrive through shared
// memory.
#include <math.h>
#include <string.h>

#include "PlatformUtilities.h"
#include "TarkuAEGPUtilities.h"
#include "TarkuAEGPUtilitiesInternal.h"
#include "Vexo_Logging.h"

using tarku_aegp::suites;

// Only one conjoin layer exists at a time, on the encoder's main thread.
std::vector<int32_t> layerIndexes;

namespace {
// The plug-in's code for a path that cannot be converted.
const A_Err kPathConversionErr = -37;
}  // namespace

// The order matters: the footage item is made and interpreted first, then the video switches are
// turned off, and the new layer is added after that, so the loop over the layers never meets the
// conjoin layer itself. On success *item holds the new project item, which the caller keeps and
// hands to RemoveConjoinLayer together with the same comp.
A_Err AddConjoinLayer(const char* path, AEGP_ItemH* item, AEGP_CompH comp, double startFrame, double frameRate,
                      unsigned long fieldType, unsigned long fieldOrder, long pulldownPhase) {
  const AEGP_FootageSuite7* fs = suites().FootageSuite7();
  const AEGP_LayerSuite10* ls = suites().LayerSuite10();

  AEGP_ProjectH proj = nullptr;
  A_Err err = suites().ProjSuite5()->AEGP_GetProjectByIndex(0, &proj);
  if (err != A_Err_NONE) {
    vexo_log("AddConjoingLayer: AEGP_GetProjectByIndex failed");
    return err;
  }
  AEGP_ItemH root = nullptr;
  err = suites().ProjSuite5()->AEGP_GetProjectRootFolder(proj, &root);
  if (err != A_Err_NONE) {
    vexo_log("AddConjoingLayer: AEGP_GetProjectRootFolder failed");
    return err;
  }

  char hfs[1024] = {0};
  // The tests run left to right, so a null path never reaches the conversion. A null item is
  // refused here too, before the footage is made, and gives the same code as a bad path.
  if (!path || !item || !PlatformUtilities::PosixToCFM(path, hfs, sizeof hfs)) {
    vexo_logError("AddConjoinLayer: Unable to convert the footage path: <%s> file=%s line=%d", path ? path : "",
                  TARKU_SRC, __LINE__);
    return kPathConversionErr;
  }

  AEGP_FootageH footage = nullptr;
  err = fs->AEGP_NewFootage(plugin->getPluginId(), hfs, nullptr, nullptr, 0, nullptr, &footage);
  if (err != A_Err_NONE) {
    vexo_logError("AddConjoinLayer: Failed to create new footage for path: <%s> Err=%d file=%s line=%d", hfs, err,
                  TARKU_SRC, __LINE__);
    return err;
  }
  // The footage handle is not part of the project until this call, which places it in the root
  // folder and yields the item that the interpretation and layer calls below need.
  err = fs->AEGP_AddFootageToProject(footage, root, item);
  if (err != A_Err_NONE) {
    vexo_logError("AddConjoinLayer: Failed AEGP_AddFootageToProject Err=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return err;
  }

  AEGP_FootageInterp interp;
  memset(&interp, 0, sizeof interp);
  // Reading the current interpretation first lets the code replace the interlace, alpha flag and
  // frame rate fields while the others go back to the host as they were. The false argument, here
  // and in the write, selects the item's main footage and not its proxy.
  err = fs->AEGP_GetFootageInterpretation(*item, false, &interp);
  if (err != A_Err_NONE) {
    vexo_logError("AddConjoinLayer: Failed to get the footage interpretation Err=%d file=%s line=%d", err, TARKU_SRC,
                  __LINE__);
    return err;
  }
  interp.il.type = pulldownPhase == 0 ? 0 : static_cast<A_long>(fieldType);
  interp.il.order = static_cast<A_long>(fieldOrder);
  interp.il.pulldown = static_cast<A_long>(pulldownPhase);
  interp.al.flags = 0;
  interp.native_fps = frameRate;
  vexo_logDev("CONJOIN Setting footage interpretation: order=[%d] type=[%d] pulldown=[%d] fps=[%lf] alpha=[%d]",
              interp.il.order, interp.il.type, interp.il.pulldown, interp.native_fps, interp.al.flags);
  err = fs->AEGP_SetFootageInterpretation(*item, false, &interp);
  if (err != A_Err_NONE) {
    vexo_logError("AddConjoinLayer: Failed to set footage interpretation for the field render Err=%d file=%s line=%d",
                  err, TARKU_SRC, __LINE__);
    return err;
  }

  A_long count = 0;
  err = ls->AEGP_GetCompNumLayers(comp, &count);
  if (err != A_Err_NONE) {
    vexo_logError("AddConjoinLayer: Failed AEGP_GetCompNumLayers Err=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return err;
  }
  // Entries left from an earlier run would make RemoveConjoinLayer switch on layers that this run
  // never touched.
  layerIndexes.clear();
  for (A_long i = 0; i < count; ++i) {
    AEGP_LayerH layer = nullptr;
    err = ls->AEGP_GetCompLayerByIndex(comp, i, &layer);
    if (err != A_Err_NONE) {
      vexo_logError("AddConjoinLayer: Failed AEGP_GetCompLayerByIndex Err=%d file=%s line=%d", err, TARKU_SRC,
                    __LINE__);
      return err;
    }
    A_long flags = 0;
    err = ls->AEGP_GetLayerFlags(layer, &flags);
    if (err != A_Err_NONE) {
      vexo_logError("AddConjoinLayer: Failed AEGP_GetLayerFlag Err=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
      return err;
    }
    // Layers that are already off are not recorded, so they stay off after RemoveConjoinLayer.
    // With three layers of which the middle one is hidden, the list becomes 0, 2.
    if (!(flags & AEGP_LayerFlag_VIDEO_ACTIVE)) continue;
    err = ls->AEGP_SetLayerFlag(layer, AEGP_LayerFlag_VIDEO_ACTIVE, false);
    if (err != A_Err_NONE) {
      vexo_logError("AddConjoinLayer: Failed AEGP_SetLayerFlag Err=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
      return err;
    }
    // The index is recorded after the switch has succeeded, and it counts the layers as they stand
    // without the conjoin layer.
    layerIndexes.push_back(static_cast<int32_t>(i));
  }

  AEGP_LayerH conjoin = nullptr;
  // The new layer takes index 0 and pushes the others down by one, so recorded layers 0 and 2 sit
  // at 1 and 3 until it is removed.
  err = ls->AEGP_AddLayer(*item, comp, &conjoin);
  if (err != A_Err_NONE) {
    vexo_logError("AddConjoinLayer: Failed AEGP_AddLayer rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return err;
  }

  AEGP_ItemH compItem = nullptr;
  err = suites().CompSuite9()->AEGP_GetItemFromComp(comp, &compItem);
  if (err != A_Err_NONE) {
    vexo_logError("AddConjoinLayer: Failed AEGP_GetItemFromComp rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return err;
  }
  const AEGP_RenderOptionsSuite1* ro = suites().RenderOptionsSuite1();
  AEGP_RenderOptionsH rops = nullptr;
  // The render options are created just to learn the composition's time step, the length of one
  // frame as a fraction of a second.
  err = ro->AEGP_NewFromItem(plugin->getPluginId(), compItem, &rops);
  if (err != A_Err_NONE) {
    vexo_logError("AddConjoinLayer: Failed AEGP_NewFromItem rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return err;
  }
  A_Time step = {0, 1};
  err = ro->AEGP_GetTimeStep(rops, &step);
  // Disposing before the error check releases the options on both paths.
  ro->AEGP_Dispose(rops);
  if (err != A_Err_NONE) {
    vexo_logError("AddConjoinLayer Failed AEGP_GetTimeStep. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return err;
  }

  A_Time offset;
  offset.scale = step.scale;
  // The start frame becomes a time in the step's own scale: frame 10 with a step of 1001/30000
  // gives 10010/30000. A fractional product is cut towards zero, so 2.5 frames give 2502 and not
  // 2502.5.
  offset.value = static_cast<A_long>(trunc(startFrame * static_cast<double>(step.value)));
  vexo_log("Layer offset: %d/%d", offset.value, static_cast<int>(offset.scale));
  err = ls->AEGP_SetLayerOffset(conjoin, &offset);
  if (err != A_Err_NONE)
    vexo_logError("AddConjoinLayer: Failed AEGP_SetLayerOffset Err=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
  return err;
}

// Must be called once for a successful AddConjoinLayer, while the conjoin layer is still the top
// one. The layer is found by index 0 alone, so a further call, or a reordering in between, would
// delete some other layer.
A_Err RemoveConjoinLayer(AEGP_ItemH item, AEGP_CompH comp) {
  const AEGP_LayerSuite10* ls = suites().LayerSuite10();
  AEGP_LayerH layer = nullptr;
  A_Err err = ls->AEGP_GetCompLayerByIndex(comp, 0, &layer);
  if (err != A_Err_NONE) {
    vexo_logError("RemoveConjoinLayer: Failed AEGP_GetCompLayerByIndex for our conjoin layer Err=%d file=%s line=%d",
                  err, TARKU_SRC, __LINE__);
    return err;
  }
  // The layer goes before its source item, so that the composition no longer uses the footage when
  // the item is deleted.
  err = ls->AEGP_DeleteLayer(layer);
  if (err != A_Err_NONE) {
    vexo_logError("RemoveConjoinLayer: Failed AEGP_DeleteLayer Err=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return err;
  }
  err = suites().ItemSuite7()->AEGP_DeleteItem(item);
  if (err != A_Err_NONE) {
    vexo_logError("RemoveConjoinLayer: Failed AEGP_DeleteItem Err=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return err;
  }
  for (size_t i = 0; i < layerIndexes.size(); ++i) {
    // The recorded indexes fit again only because the conjoin layer is already gone: layers at 1
    // and 3 have moved back to 0 and 2. Running this loop before the deletion would switch on the
    // wrong layers.
    err = ls->AEGP_GetCompLayerByIndex(comp, layerIndexes[i], &layer);
    if (err != A_Err_NONE) {
      vexo_logError("RemoveConjoinLayer: Failed AEGP_GetCompLayerByIndex Err=%d file=%s line=%d", err, TARKU_SRC,
                    __LINE__);
      return err;
    }
    err = ls->AEGP_SetLayerFlag(layer, AEGP_LayerFlag_VIDEO_ACTIVE, true);
    if (err != A_Err_NONE) {
      vexo_logError("RemoveConjoinLayer: Failed AEGP_SetLayerFlag Err=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
      return err;
    }
  }
  return A_Err_NONE;
}
