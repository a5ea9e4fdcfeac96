/*
 * Walks a composition's layers depth first and turns the time span of a layer carrying a listed
 * effect into a frame range. The match-name set must be loaded first, since an empty one matches
 * nothing. A nested composition goes through the same walk with its own offset and a narrowed
 * range, so all levels append to one bounds vector and share one guide-layer flag. Times are kept
 * in seconds of the outermost composition and become frames only when a range is stored. The first
 * host error ends the walk at all levels.
 */
#include "TightlyCoupledEffects.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "AEGP_SuiteHandler.h"
#include "TarkuAEGPUtilitiesInternal.h"
#include "VexoPlugin.h"
#include "Vexo_Logging.h"

namespace {

const char kListFile[] = "KnownTightlyCoupledPlug-Ins.txt";
// The host's match names hold at most 47 characters.
const A_u_long kMatchNameSize = 48;

// A zero scale gives 0 instead of a division by zero; value 50 with scale 25 gives 2.0.
double seconds(const A_Time& t) { return t.scale ? static_cast<double>(t.value) / static_cast<double>(t.scale) : 0.0; }

// The layer's in point in composition and in layer time and its duration
// in composition time, in seconds.
A_Err layerTimes(AEGP_LayerH layer, double* inComp, double* inLayer, double* duration) {
  // Both in points are read because their difference places the source: in point 5 s in the
  // composition and 2 s in the layer put the source's time 0 at 3 s.
  const AEGP_LayerSuite10* ls = plugin->getSuiteHandler()->LayerSuite10();
  A_Time comp = {0, 1}, own = {0, 1}, dur = {0, 1};
  A_Err err = ls->AEGP_GetLayerInPoint(layer, AEGP_LTimeMode_CompTime, &comp);
  if (err == A_Err_NONE) err = ls->AEGP_GetLayerInPoint(layer, AEGP_LTimeMode_LayerTime, &own);
  if (err == A_Err_NONE) err = ls->AEGP_GetLayerDuration(layer, AEGP_LTimeMode_CompTime, &dur);
  // The outputs are written only after all three reads succeed, so a failure leaves the caller's
  // values alone.
  if (err != A_Err_NONE) return err;
  *inComp = seconds(comp);
  *inLayer = seconds(own);
  *duration = seconds(dur);
  return A_Err_NONE;
}

// The last second of the layer span ending at e that lies in the range.
double clippedEnd(double e, double end) { return (end != -1.0 && end <= e) ? end : e; }

}  // namespace

void TightlyCoupledEffects::initializeTightlyCoupledList(std::set<std::string>* list, const char* pluginPathHfs) {
  if (!list) return;
  list->clear();
  const std::string path = tarku_aegp::besidePlugin(pluginPathHfs, kListFile);
  bool opened = tarku_aegp::readLines(path, [list](const char* line) {
    vexo_logDev("Loaded Tightly Coupled MatchName: %s", line);
    // The set keeps a repeated line once. The walk later compares whole names, case included.
    list->insert(line);
  });
  if (!opened) vexo_logError("Unable to open the tightly coupled effects list: %s", path.c_str());
}

int TightlyCoupledEffects::gatherTCBoundsFromCompStartEndVals(AEGP_CompH comp, std::set<std::string>* list,
                                                              std::vector<std::pair<int, int>>* bounds, double fps,
                                                              bool* guideLayerFound, double offset, int startFrame,
                                                              int endFrame) {
  // The division is in double, so frame 12 at 24 fps becomes 0.5 s; fps must not be 0. endFrame
  // must be a real frame: -1 at 25 fps becomes -0.04, not the -1.0 that means no end.
  return gatherTCBoundsFromComp(comp, list, bounds, fps, guideLayerFound, offset, startFrame / fps, endFrame / fps);
}

int TightlyCoupledEffects::gatherTCBoundsFromComp(AEGP_CompH comp, std::set<std::string>* list,
                                                  std::vector<std::pair<int, int>>* bounds, double fps,
                                                  bool* guideLayerFound, double offset, double start, double end) {
  if (!comp) {
    vexo_logError("Passing NULL to gatherTCBounds.");
    return 1;
  }
  if (!list || !bounds || !guideLayerFound) {
    vexo_logError("gatherTCBounds: no list, bounds or guide-layer flag given.");
    return 1;
  }
  AEGP_SuiteHandler* suites = plugin->getSuiteHandler();
  const AEGP_LayerSuite10* ls = suites->LayerSuite10();
  const AEGP_EffectSuite2* es = suites->EffectSuite2();

  A_Err err = A_Err_NONE;
  // Set where an error is logged with its layer, so that the general message at the end does not
  // log it again.
  bool reported = false;
  A_long count = 0;
  err = ls->AEGP_GetCompNumLayers(comp, &count);
  for (A_long i = 0; err == A_Err_NONE && i < count; ++i) {
    vexo_logDev("Processing layer: %d", i);
    AEGP_LayerH layer = nullptr;
    A_long effects = 0;
    AEGP_ItemH source = nullptr;
    err = ls->AEGP_GetCompLayerByIndex(comp, i, &layer);
    if (err == A_Err_NONE) err = es->AEGP_GetLayerNumEffects(layer, &effects);
    if (err == A_Err_NONE) err = ls->AEGP_GetLayerSourceItem(layer, &source);
    // The flag is read as well as written: the caller must start it at false, and once true it
    // stays true and saves the host calls. A layer with its video off skips only this test; its
    // effects are still examined.
    if (err == A_Err_NONE && !*guideLayerFound) {
      A_Boolean videoOn = 0;
      err = ls->AEGP_IsLayerVideoReallyOn(layer, &videoOn);
      if (err == A_Err_NONE && videoOn) {
        A_long flags = 0;
        err = ls->AEGP_GetLayerFlags(layer, &flags);
        if (err == A_Err_NONE) *guideLayerFound = (flags & AEGP_LayerFlag_GUIDE_LAYER) != 0;
      }
    }
    if (err != A_Err_NONE) {
      vexo_logError("Problem getting tightly coupled effect bounds information for layer:%d", i);
      reported = true;
      break;
    }

    // The times are read at most once per layer, by the nested branch or by the first listed
    // effect. A layer with neither costs no time calls.
    bool timesRead = false;
    double inComp = 0, inLayer = 0, duration = 0;
    if (source) {
      A_long type = 0;
      err = suites->ItemSuite7()->AEGP_GetItemType(source, &type);
      if (err != A_Err_NONE) {
        vexo_logError("Failed to get item type for layer index:<%d>", i);
        reported = true;
        break;
      }
      if (type == AEGP_ItemType_COMP) {
        vexo_logDev("Its a nested comp");
        AEGP_CompH nested = nullptr;
        err = suites->CompSuite9()->AEGP_GetCompFromItem(source, &nested);
        if (err == A_Err_NONE) err = layerTimes(layer, &inComp, &inLayer, &duration);
        if (err != A_Err_NONE) {
          vexo_logError("Failed to get footage from comp layer<%d>", i);
          reported = true;
          break;
        }
        timesRead = true;
        double s = offset + inComp;
        double e = s + duration;
        // With offset 10, in points 5 and 2 and duration 4, the layer spans 15 to 19 and the
        // nested time 0 lies at 13. A range of 0 to 17 reaches the nested walk as 15 to 17. With
        // no end given, the nested walk gets the layer's own end.
        err = gatherTCBoundsFromComp(nested, list, bounds, fps, guideLayerFound, offset + inComp - inLayer,
                                     s > start ? s : start, clippedEnd(e, end));
        if (err != A_Err_NONE) {
          vexo_logError("Failed to get tightly coupled information from nested comp layer<%d>", i);
          reported = true;
          break;
        }
      }
    }

    for (A_long j = 0; err == A_Err_NONE && j < effects; ++j) {
      AEGP_EffectRefH effect = nullptr;
      err = es->AEGP_GetLayerEffectByIndex(plugin->getPluginId(), layer, j, &effect);
      // No effect reference was obtained, so there is none to dispose of.
      if (err != A_Err_NONE) break;
      AEGP_InstalledEffectKey key = 0;
      char matchName[kMatchNameSize];
      memset(matchName, 0, sizeof matchName);
      err = es->AEGP_GetInstalledKeyFromLayerEffect(effect, &key);
      if (err == A_Err_NONE) err = es->AEGP_GetEffectMatchName(key, matchName, sizeof matchName);
      if (err == A_Err_NONE) {
        vexo_logDev("Layer: %d Effect: %d [%s]", i, j, matchName);
        if (list->count(matchName)) {
          if (!timesRead) {
            err = layerTimes(layer, &inComp, &inLayer, &duration);
            if (err != A_Err_NONE) {
              vexo_logError("Failed to get footage from comp layer<%d>", i);
              reported = true;
            } else {
              timesRead = true;
            }
          }
          if (err == A_Err_NONE) {
            double s = offset + inComp;
            double e = s + duration;
            double first = s > start ? s : start;
            double last = clippedEnd(e, end);
            // Rounds outwards so that partly covered frames count: 1.02 s to 2.01 s at 25 fps is
            // 25.5 to 50.25 and gives frames 25 to 51.
            int firstFrame = static_cast<int>(first * fps);
            int lastFrame = static_cast<int>(ceil(last * fps));
            // A layer outside the range ends up reversed: a layer ending at 2 s and a range
            // starting at 4 s give 100 and 50 at 25 fps.
            if (lastFrame < firstFrame) {
              vexo_logDev("Skipping tightly coupled effect: %s bounds:(%d,%d) effect bounds: (%d %d)", matchName,
                          static_cast<int>(s * fps), static_cast<int>(e * fps), static_cast<int>(start * fps),
                          static_cast<int>(end * fps));
            } else {
              vexo_logWarning("Using a tightly coupled effect: %s (%d,%d)", matchName, firstFrame, lastFrame);
              // One entry per matching effect, neither merged nor sorted; two listed effects on
              // one layer give the same pair twice.
              bounds->push_back(std::make_pair(firstFrame, lastFrame));
            }
          }
        }
      }
      // Reached after failed name reads too, because the loop condition tests err only afterwards.
      // A break added above would leak the reference.
      es->AEGP_DisposeEffect(effect);
    }
  }
  if (err != A_Err_NONE && !reported)
    vexo_logError("Error occurred while gathering tightly coupled plugin bounds. err=%d.", err);
  return err;
}
