// The host-side operations a renderer background instance needs for one
// render-queue item of a frame-by-frame render: the item's output modules
// reduced to the one that writes the numbered frame files, the duration of
// one output frame, a soloed layer range, the composition's work area, the
// item's render state and the host's render log folder. One helper per item;
// every call runs on the host's main thread.
#pragma once

#include <string>

#include "HostApi.h"

class Vexo_RenderAEGPHelper;

class Vexo_FrameRenderAEGPHelper {
 public:
  Vexo_FrameRenderAEGPHelper();
  virtual ~Vexo_FrameRenderAEGPHelper();
  Vexo_FrameRenderAEGPHelper(const Vexo_FrameRenderAEGPHelper&) = delete;
  Vexo_FrameRenderAEGPHelper& operator=(const Vexo_FrameRenderAEGPHelper&) = delete;

  // Each returns 0 or the failing host call's error code.
  int loadProject(const char* hfsPath);
  int closeProject();
  int modifyOMs(long index, const char* posixOutputPath);
  int setRenderPurgeRate(int) { return 0; }
  int getRQItemStatus(long index, long* state);
  // malloc'ed; the caller frees it. "NONE" without a log.
  char* getAELogFilePath();
  int setLayerRange(long itemId, int first, int last);
  int determineCompFrameRate(A_Time* step, int pulldown, double outputRate, double compRate);
  int setCompWorkArea(long itemId, int startFrame, int endFrame);
  // The same work area on a given composition.
  static int setCompWorkAreaOf(AEGP_CompH comp, int startFrame, int endFrame);

  // The duration of one output frame from the composition's time step.
  static A_Time frameTimeStep(A_Time compStep, bool pulldown, double outputRate, double compRate);
  // Two rates count as different when their difference, truncated toward
  // zero, is not 0.
  static bool ratesDiffer(double outputRate, double compRate);
  // Work-area start and duration for frames start .. end-1 in the step's
  // scale; a positive display start value is subtracted from the start.
  static void workArea(A_Time step, int startFrame, int endFrame, A_Time displayStart, A_Time* start,
                       A_Time* duration);

 private:
  int compOfItem(AEGP_CompH* comp, const char* who);
  static int compTimeStep(AEGP_CompH comp, A_Time* step);

  Vexo_RenderAEGPHelper* m_loader;
  std::string m_projectPath;
  long m_index;
};
