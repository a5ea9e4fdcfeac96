// The frame and timing model of the one render-queue item that a
// speculative render or precomposition proxy run renders.
//
// Background instance 0 builds it over the item it has just queued in its
// project copy: init() asks the host and the saved copy for every value.
// The user's host process builds it from the SpecRenderSetupDone answer
// that instance 0 sends back. Its values decide the run's frame range, the
// frame-file pattern, the rates, field order, pulldown and scales handed to
// the encoder, whether the item is rendered whole as an image sequence, and
// the predicted size of one frame.
#pragma once

#include <vector>

#include "HostApi.h"

class Vexo_RIFXRQProperties;
class Vexo_RenderQueueItem;
class VexoProtocolSpecRenderSetupDoneEvent;

class TarkuSpecRenderItem {
 public:
  // Background side: the item at rqIndex of the open project's render
  // queue, saved at projectPath (host path). With compGiven, init() keeps
  // comp instead of asking the render item for its composition.
  TarkuSpecRenderItem(long rqIndex, const char* projectPath, AEGP_ItemH item, AEGP_CompH comp, bool compGiven);
  // Foreground side: the values of a SpecRenderSetupDone answer.
  explicit TarkuSpecRenderItem(VexoProtocolSpecRenderSetupDoneEvent* message);
  ~TarkuSpecRenderItem();
  TarkuSpecRenderItem(const TarkuSpecRenderItem&) = delete;
  TarkuSpecRenderItem& operator=(const TarkuSpecRenderItem&) = delete;

  // Host main thread. True when the item is ready (at once when it already
  // is), false at the first failure (logged).
  bool init();
  // The frame range, rates, field order, scales, pulldown and layer offset
  // from the project file's record of the item. False (logged) when the
  // item has no record or a time it needs has a scale of 0.
  bool adjustFrameValues(A_Time frameDuration);
  // The same over a given record (the item's own record in adjustFrameValues).
  bool adjustFrameValuesFrom(const Vexo_RenderQueueItem& record, A_Time frameDuration);
  // 29.97 for every render item before this one, then the composition's rate.
  std::vector<double> getFakeFrameRates();
  // 0, or the host's error code; fills the frame duration.
  int calculateApproximateFrameSize(AEGP_ItemH item, A_Time* frameDuration);
  A_Time getFrameStartTime(int frame);
  A_Time getFrameDuration(int frame);

  // The fields, in order; the jobs and the set-up worker read them directly.
  AEGP_ItemH item;
  AEGP_CompH comp;
  Vexo_RIFXRQProperties* rqProperties;  // owned, or null
  A_Time workAreaStart;
  A_Time displayStartTime;
  A_Time workAreaDuration;
  A_Time itemDuration;
  char* projectPath;  // owned
  char* outputPath;   // owned; POSIX
  std::vector<double> frameRates;
  long pulldownPhase;
  unsigned long approximateFrameSize;
  long rqIndex;
  double compFrameRate;
  double outputFrameRate;
  int fieldOrder;
  int xScale;
  int yScale;
  double layerOffset;
  int firstFrame;
  int lastFrame;
  int projectStartFrameOffset;
  bool sequence;
  bool temporallyDependentEffects;
  bool skipExistingFiles;
  bool initialized;
  bool compGiven;
  bool ignoreFieldAndPulldown;
};
