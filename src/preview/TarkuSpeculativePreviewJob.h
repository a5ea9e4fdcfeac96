// The speculative preview: while the user is idle, the foreground renders
// the active composition ahead through the background instances into the
// host's RAM-preview cache, never plays it back, and keeps every frame as a
// file in the disk frame cache, so that a later speculative preview reloads
// still-valid frames instead of rendering them.
//
// The job (main thread) arms its setup in process() and builds its
// dispatcher at the next idle step; the helper reads the composition's
// speculative preview settings from the store and decides range, order and
// start; the dispatcher renders nothing in the foreground, plays nothing
// back and stores frames after check-in.
#pragma once

#include <stdint.h>

#include "Tarku_SpeculativePreviewAEGPHelper.h"
#include "VexoEvent.h"
#include "Vexo_PreviewFrameDispatcher.h"
#include "Vexo_PreviewJob.h"

class TarkuSpeculativePreviewAEGPHelper : public PreviewDistributorAEGPHelper {
 public:
  explicit TarkuSpeculativePreviewAEGPHelper(PREVIEW_JOB_TYPE kind);
  ~TarkuSpeculativePreviewAEGPHelper() override;

  int getDispatchDirection() override;
  bool hasPreviewRegionChanged() override;
  bool isMemoryLimited() override { return true; }
  int isStartFromCurrentTime() override;
  int getSkipFrameValue() override;
  int determinePreviewRange(AEGP_ItemH item, AEGP_CompH comp, A_Time* workAreaStart, A_Time* workAreaDuration,
                            A_Time* frameDuration, A_Time* currentTime, int skip, bool fromCurrentTime,
                            int* startFrame, int* endFrame, int* startPoint) override;
  int preJobAnalysis() override;

  // Reads the composition's speculative preview settings once until reset.
  void gatherProjectSettings();

  int dispatchDirection;
  SPEC_PREVIEW_MODE areaToPreview;
  VexoPreviewType* ownPreviewType;
  int skip;
  int customStart;
  int customEnd;
  int startFromCurrentTime;
  int settingsGathered;
};

class TarkuSpeculativePreviewFrameDispatcher : public PreviewFrameDispatcher {
 public:
  explicit TarkuSpeculativePreviewFrameDispatcher(int setupStatusAnnounced);

  const char* name() override { return "TarkuSpeculativePreviewFrameDispatcher"; }
  void onWorkerFailure() override { turnOffDispatching(); }
  void displayStatisticalInformation() override {}
  bool shouldInvokePlayback() override { return false; }
  bool hasPreviewRegionChanged() override;
  int optionallyLock(PreviewFrameBuffer* buffer) override { return buffer->locallyLockMemory(); }
  int optionallyUnlock(PreviewFrameBuffer* buffer) override { return buffer->locallyUnlockMemory(); }
  void optionallyAbort() override { abortCurrentJob(); }
  int postCheckinFrameBuffer(const AEGP_TimeStamp* stamp, PreviewFrameBuffer* buffer, bool flag) override;
  void updateStatus(int queueItem, int percent) override;
  void determineForegroundInstanceUse() override { useForeground = 0; }
  void calculatePercentDone(long done, long total) override;
  void emitSetupStatusMessage() override;

  // The job's reset of the Assigned and Result indexes when no event came.
  void recomputeAssignedAndResult();

  std::atomic<int> setupStatusAnnounced;
};

class TarkuSpeculativePreviewJob : public VexoPreviewJob {
 public:
  TarkuSpeculativePreviewJob();
  ~TarkuSpeculativePreviewJob() override;

  void notifyUserActivityOccurred() override;
  int process() override;
  int processNextIdleActivity() override;
  int getJobType() const override { return 3; }
  void logCleanupFailureEvent() override {}

  int processSetup();
  // The event step of processNextIdleActivity on its own.
  int processNextDispatcherIdleEvent();

  int setupPending;
};

// Stores one checked-in frame in the disk frame cache.
class StorePreviewFrameCacheEvent {
 public:
  StorePreviewFrameCacheEvent(PreviewFrameBuffer* buffer, const AEGP_TimeStamp* stamp, uint64_t modificationDate,
                              const char* cacheRoot, const char* projectDir, const char* projectName,
                              const char* compName);
  ~StorePreviewFrameCacheEvent();
  StorePreviewFrameCacheEvent(const StorePreviewFrameCacheEvent&) = delete;
  StorePreviewFrameCacheEvent& operator=(const StorePreviewFrameCacheEvent&) = delete;
  int processNonIdleEvent(PreviewDistributorAEGPHelper* helper);

  PreviewFrameBuffer* frameBuffer;
  AEGP_TimeStamp timeStamp;
  uint64_t modificationDate;
  char* cacheRoot;
  char* projectDir;
  char* projectName;
  char* compName;
};

// Releases a frame's locally locked host memory.
class PreviewFBUnlockEvent : public PreviewEvent {
 public:
  explicit PreviewFBUnlockEvent(PreviewFrameBuffer* buffer) : PreviewEvent(buffer) {}
  int processEvent(PreviewDistributorAEGPHelper*) override;
  void cleanupEvent() override {}
  bool skipPostProcessMode() const override { return true; }
};
