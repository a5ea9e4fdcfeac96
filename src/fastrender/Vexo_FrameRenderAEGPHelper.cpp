/*
 * Wraps the host calls that turn one queued item of a loaded project copy into a writer of
 * numbered frame files. The project is loaded first and the output modules are changed second,
 * because that step stores the item index on which the composition, layer, work-area and log
 * lookups rely. Those lookups go from the index to the composition and on to its time step, from
 * which static functions derive a frame duration and a work area. While the output modules are
 * changed, the first host error ends the work and is returned, and changes already made stay.
 */
#include "Vexo_FrameRenderAEGPHelper.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "VexoPlugin.h"
#include "Vexo_Logging.h"
#include "Vexo_RenderBackgroundWorker.h"

namespace {
AEGP_SuiteHandler& suites() { return *plugin->getSuiteHandler(); }
}  // namespace

Vexo_FrameRenderAEGPHelper::Vexo_FrameRenderAEGPHelper() : m_loader(new Vexo_RenderAEGPHelper()), m_index(-1) {}

Vexo_FrameRenderAEGPHelper::~Vexo_FrameRenderAEGPHelper() { delete m_loader; }

// 29.97 against 30 gives -0.03, which is cut to 0, so the rates count as equal; 24 against 30
// gives -6, so they differ.
bool Vexo_FrameRenderAEGPHelper::ratesDiffer(double outputRate, double compRate) {
  return long(outputRate - compRate) != 0;
}

A_Time Vexo_FrameRenderAEGPHelper::frameTimeStep(A_Time step, bool pulldown, double outputRate, double compRate) {
  const bool differ = ratesDiffer(outputRate, compRate);
  if (pulldown) {
    // With equal rates four output frames take the time of five composition frames, so the step
    // grows by 5/4: 1/30 becomes 5/120, which is 1/24 of a second. With differing rates the
    // composition's step is returned unchanged.
    if (!differ) {
      step.value *= 5;
      step.scale *= 4;
    }
    return step;
  }
  if (!differ) return step;
  const long n = long(outputRate);
  // For a whole rate the truncated and the rounded-up value agree, so the step is exact: 25.0
  // gives 1/25.
  if (double(n) == ceil(outputRate)) return A_Time{1, A_u_long(n)};
  vexo_logWarning("Unable to guarantee the output will be at the proper frame rate: %lf", outputRate);
  return A_Time{1000, A_u_long(n * 1000)};
}

void Vexo_FrameRenderAEGPHelper::workArea(A_Time step, int startFrame, int endFrame, A_Time displayStart,
                                          A_Time* start, A_Time* duration) {
  // Only the values are multiplied and the scale is kept, so no rounding takes place. With a step
  // of 1001/30000, startFrame 10 and endFrame 30 give a start of 10010/30000 and a duration of
  // 20020/30000.
  start->value = A_long(startFrame * step.value);
  start->scale = step.scale;
  duration->value = A_long((endFrame - startFrame) * step.value);
  duration->scale = step.scale;
  if (displayStart.value > 0) start->value -= displayStart.value;
}

int Vexo_FrameRenderAEGPHelper::loadProject(const char* hfsPath) {
  // Kept because getAELogFilePath builds the log folder's name from this path.
  m_projectPath = hfsPath ? hfsPath : "";
  return m_loader->loadProject(hfsPath);
}

int Vexo_FrameRenderAEGPHelper::closeProject() {
  AEGP_ProjectH project = nullptr;
  // The new, empty project takes the place of the loaded one. The result of the call is not looked
  // at, so this method returns 0 in any case.
  suites().ProjSuite5()->AEGP_NewProject(&project);
  return 0;
}

int Vexo_FrameRenderAEGPHelper::modifyOMs(long index, const char* posixOutputPath) {
  // compOfItem and getAELogFilePath find the item through this index, which is -1 until now. This
  // method must therefore run before the frame duration, layer range or work area is asked for.
  m_index = index;
  const AEGP_RQItemSuite3* rq = suites().RQItemSuite3();
  const AEGP_OutputModuleSuite1* om = suites().OutputModuleSuite1();
  AEGP_RQItemRefH item = nullptr;
  A_Err err = rq->AEGP_GetRQItemByIndex(A_long(index), &item);
  if (err) {
    vexo_logError("Vexo_FrameRenderAEGPHelper::modifyOMs()::Failed AEGP_GetRQItemByIndex().");
    return err;
  }
  A_long count = 0;
  err = rq->AEGP_GetNumOutputModulesForRQItem(item, &count);
  if (err) {
    vexo_logError("Vexo_FrameRenderAEGPHelper::modifyOMs()::Failed AEGP_GetNumOutputModulesForRQItem().");
    return err;
  }
  // Goes from the back so that a removal does not shift the indices still to be visited: of three
  // modules, 2 and then 1 are removed and 0 stays.
  for (A_long i = count - 1; i >= 1; --i) {
    AEGP_OutputModuleRefH m = nullptr;
    err = om->AEGP_GetOutputModuleByIndex(item, i, &m);
    if (!err) err = rq->AEGP_RemoveOutputModule(item, m);
    if (err) {
      vexo_logError("Vexo_FrameRenderAEGPHelper::modifyOMs()::Failed AEGP_RemoveOutputModule().");
      return err;
    }
  }
  AEGP_OutputModuleRefH first = nullptr;
  err = om->AEGP_GetOutputModuleByIndex(item, 0, &first);
  if (err) {
    vexo_logError("Vexo_FrameRenderAEGPHelper::modifyOMs()::Failed AEGP_GetOutputModuleByIndex().");
    return err;
  }
  char hfs[260] = {0};
  PlatformUtilities::PosixToCFM(posixOutputPath, hfs, sizeof hfs);
  err = om->AEGP_SetOutputFilePath(item, first, hfs);
  if (err) {
    vexo_logError("Vexo_FrameRenderAEGPHelper::modifyOMs()::Failed AEGP_SetOutputFilePath().");
    return err;
  }
  err = om->AEGP_SetOutputChannels(item, first, 1);
  if (err) {
    vexo_logError("Vexo_FrameRenderAEGPHelper::modifyOMs()::Failed AEGP_SetOutputChannels().");
    return err;
  }
  err = om->AEGP_SetEnabledOutputs(item, first, 1);
  if (err) {
    vexo_logError("Vexo_FrameRenderAEGPHelper::modifyOMs()::Failed AEGP_SetEnabledOutputs().");
    return err;
  }
  A_Boolean cropOn = 0;
  A_Rect crop;
  memset(&crop, 0, sizeof crop);
  err = om->AEGP_GetCropInfo(item, first, &cropOn, &crop);
  if (!err) {
    // The rectangle just read is cleared and written back with cropping off, so that the user's
    // crop does not change the size of the frame files.
    memset(&crop, 0, sizeof crop);
    err = om->AEGP_SetCropInfo(item, first, 0, crop);
  }
  if (err) {
    vexo_logError("Vexo_FrameRenderAEGPHelper::modifyOMs()::Failed AEGP_SetCropInfo().");
    return err;
  }
  err = om->AEGP_SetStretchInfo(item, first, 0, 1);
  if (err) {
    vexo_logError("Vexo_FrameRenderAEGPHelper::modifyOMs()::Failed AEGP_SetStretchInfo().");
    return err;
  }
  err = om->AEGP_SetPostRenderAction(item, first, -1);
  if (err) {
    vexo_logError("Vexo_FrameRenderAEGPHelper::modifyOMs()::Failed AEGP_SetPostRenderAction().");
    return err;
  }
  char now[1024] = {0};
  // Read back for the log alone; a failure here does not change the result.
  if (om->AEGP_GetOutputFilePath(item, first, now, sizeof now) == A_Err_NONE) vexo_log("Output Path: %s", now);
  return 0;
}

int Vexo_FrameRenderAEGPHelper::getRQItemStatus(long index, long* state) {
  AEGP_RQItemRefH item = nullptr;
  A_Err err = suites().RQItemSuite3()->AEGP_GetRQItemByIndex(A_long(index), &item);
  if (err) {
    vexo_logError("Unable to get rqitem[%ld]", index);
    return err;
  }
  A_long s = 0;
  err = suites().RQItemSuite3()->AEGP_GetRenderState(item, &s);
  if (err) {
    vexo_logError("Unable to determine render status.");
    return err;
  }
  // Written only after both host calls have succeeded, so the caller's starting value survives a
  // failure. The path lookup below serves the log and cannot make the method fail.
  if (state) *state = s;
  AEGP_OutputModuleRefH first = nullptr;
  char path[1024] = {0};
  if (suites().OutputModuleSuite1()->AEGP_GetOutputModuleByIndex(item, 0, &first) == A_Err_NONE &&
      suites().OutputModuleSuite1()->AEGP_GetOutputFilePath(item, first, path, sizeof path) == A_Err_NONE)
    vexo_log("Output Path: %s", path);
  return 0;
}

char* Vexo_FrameRenderAEGPHelper::getAELogFilePath() {
  // A null result means that memory ran out. A failed lookup or an item without a log gives the
  // text "NONE" instead, so the caller can print and free the result without telling the cases
  // apart.
  char* out = static_cast<char*>(calloc(1, 1024));
  if (!out) return nullptr;
  AEGP_RQItemRefH item = nullptr;
  A_long type = -1;
  if (suites().RQItemSuite3()->AEGP_GetRQItemByIndex(A_long(m_index), &item) != A_Err_NONE) {
    vexo_logError("Unable to get rqitem[%ld]", m_index);
  } else if (suites().RQItemSuite3()->AEGP_GetLogType(item, &type) != A_Err_NONE) {
    vexo_logError("Unable to get log type.");
  } else if (type == -1) {
    vexo_log("No Logs exist.");
  } else {
    // The folder sits beside the project: a path ending in "x.aep" gives "x.aep Logs/".
    snprintf(out, 1024, "%s Logs/", m_projectPath.c_str());
    return out;
  }
  snprintf(out, 1024, "NONE");
  return out;
}

int Vexo_FrameRenderAEGPHelper::compOfItem(AEGP_CompH* comp, const char* who) {
  AEGP_RQItemRefH item = nullptr;
  A_Err err = suites().RQItemSuite3()->AEGP_GetRQItemByIndex(A_long(m_index), &item);
  if (err) return err;
  *comp = nullptr;
  err = suites().RQItemSuite3()->AEGP_GetCompFromRQItem(item, comp);
  if (err) return err;
  // The host can report success and still give no composition. That becomes error 1, so that the
  // callers, which test only the result, do not go on with a null handle. The argument who is used
  // for the log text alone.
  if (!*comp) {
    vexo_logError("Vexo_RTFMFrameEncoderAEGPHelper::%s() - No comp reference specified", who);
    return 1;
  }
  return 0;
}

int Vexo_FrameRenderAEGPHelper::compTimeStep(AEGP_CompH comp, A_Time* step) {
  AEGP_ItemH compItem = nullptr;
  A_Err err = suites().CompSuite9()->AEGP_GetItemFromComp(comp, &compItem);
  AEGP_RenderOptionsH options = nullptr;
  if (!err) err = suites().RenderOptionsSuite1()->AEGP_NewFromItem(plugin->getPluginId(), compItem, &options);
  if (!err) err = suites().RenderOptionsSuite1()->AEGP_GetTimeStep(options, step);
  // Runs after a failed time-step query too, since the options belong to this method once they are
  // created. The calls above are chained so that the first error is the one returned.
  if (options) suites().RenderOptionsSuite1()->AEGP_Dispose(options);
  return err;
}

int Vexo_FrameRenderAEGPHelper::determineCompFrameRate(A_Time* step, int pulldown, double outputRate,
                                                       double compRate) {
  AEGP_CompH comp = nullptr;
  int err = compOfItem(&comp, "determineCompFrameRate");
  if (err) return err;
  A_Time compStep = {1, 1};
  err = compTimeStep(comp, &compStep);
  if (err) return err;
  *step = frameTimeStep(compStep, pulldown != 0, outputRate, compRate);
  return 0;
}

// The item id is not used; the composition comes from the index stored by modifyOMs.
int Vexo_FrameRenderAEGPHelper::setCompWorkArea(long, int startFrame, int endFrame) {
  AEGP_CompH comp = nullptr;
  int err = compOfItem(&comp, "setCompWorkArea");
  if (err) return err;
  return setCompWorkAreaOf(comp, startFrame, endFrame);
}

int Vexo_FrameRenderAEGPHelper::setCompWorkAreaOf(AEGP_CompH comp, int startFrame, int endFrame) {
  A_Time step = {1, 1};
  int err = compTimeStep(comp, &step);
  A_Time display = {0, 1};
  if (!err) err = suites().CompSuite9()->AEGP_GetCompDisplayStartTime(comp, &display);
  if (err) return err;
  A_Time start, duration;
  workArea(step, startFrame, endFrame, display, &start, &duration);
  vexo_log("RESETTING COMP WORK AREA: Start(%d, %d) Duration(%d, %d)", int(start.value), int(start.scale),
           int(duration.value), int(duration.scale));
  return suites().CompSuite9()->AEGP_SetCompWorkAreaStartAndDuration(comp, &start, &duration);
}

int Vexo_FrameRenderAEGPHelper::setLayerRange(long, int first, int last) {
  // A negative bound means that no range was given, so nothing changes and the result is 0.
  // Otherwise both ends are included: 2 to 4 marks three layers. An error on the way leaves the
  // layers before it marked.
  if (first < 0 || last < 0) return 0;
  AEGP_CompH comp = nullptr;
  int err = compOfItem(&comp, "setLayerRange");
  if (err) return err;
  for (int i = first; i <= last; ++i) {
    AEGP_LayerH layer = nullptr;
    err = suites().LayerSuite10()->AEGP_GetCompLayerByIndex(comp, i, &layer);
    if (!err) err = suites().LayerSuite10()->AEGP_SetLayerFlag(layer, 0x4000, 1);
    if (err) return err;
    vexo_log("LAYER %d - SOLO-ed", i);
  }
  return 0;
}
