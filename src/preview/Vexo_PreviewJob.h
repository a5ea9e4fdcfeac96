// A distributed preview of the active composition: the job that the
// foreground controller drives from the host's idle hook, the kind of
// preview with the host's preview preferences, and the job's access to the
// host (composition settings, frame range, frame memory, change tests).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "HostApi.h"
#include "VexoJob.h"
#include "Vexo_PreviewAEGPHelper.h"

class PreviewFrameDispatcher;
class PreviewFrameBuffer;
class Vexo_Thread;

#include "Vexo_ForegroundPlugin.h"  // PREVIEW_JOB_TYPE

class VexoPreviewType {
 public:
  explicit VexoPreviewType(PREVIEW_JOB_TYPE kind);
  bool isMemoryLimited() const { return kind == PREVIEW_JOB_RAM || kind == PREVIEW_JOB_SHIFT_RAM; }
  int shouldStartFromCurrentTime();
  int getPreviewSkipFrameValue();
  int lazyInitialize();
  int invokePreviewPlayback(bool skip, PreviewAEGPHelper* helper);
  const char* getTypeString() const;
  PREVIEW_JOB_TYPE getKind() const { return kind; }

  int skipFrames;
  PREVIEW_JOB_TYPE kind;
  int initialized;
  int startFromCurrentTime;
};

class PreviewDistributorAEGPHelper : public PreviewAEGPHelper {
 public:
  explicit PreviewDistributorAEGPHelper(PREVIEW_JOB_TYPE kind);
  ~PreviewDistributorAEGPHelper() override;

  virtual int getDispatchDirection() { return 0; }
  virtual bool hasPreviewRegionChanged() { return false; }
  virtual bool isMemoryLimited() { return previewType ? previewType->isMemoryLimited() : false; }
  virtual int isStartFromCurrentTime() { return previewType ? previewType->shouldStartFromCurrentTime() : 0; }
  virtual int getSkipFrameValue() { return previewType ? previewType->getPreviewSkipFrameValue() : 0; }
  virtual int determinePreviewRange(AEGP_ItemH item, AEGP_CompH comp, A_Time* workAreaStart, A_Time* workAreaDuration,
                                    A_Time* frameDuration, A_Time* currentTime, int skip, bool fromCurrentTime,
                                    int* startFrame, int* endFrame, int* startPoint);
  virtual int preJobAnalysis() { return 0; }

  int initializeForDispatching(PreviewFrameDispatcher* dispatcher);
  // The set-up without the backup (speculative preview): the backup, the
  // history row and the host's disk cache follow in the late setup, when
  // the first frame must really be rendered.
  int lazyInitializeForDispatching(PreviewFrameDispatcher* dispatcher);
  int lateSetupForDispatching();
  // Sets the host's disk-cache preference; the value found is restored by
  // the destructor.
  int alterAEDiskCacheSettings(long value);
  int gatherCompositionSettings(bool memoryLimited, PreviewFrameDispatcher* dispatcher);
  int hasProjectStateOrActiveCompChanged(bool* projectChanged, bool* compChanged);
  int hasProjectOrCompSettingsChanged(AEGP_RenderOptionsH renderOptions, bool* projectChanged, bool* activeCompChanged,
                                      bool* frameChanged);
  int isStillValidToDispatch(PreviewFrameBuffer* buffer, bool* outdated, bool* alreadyCached);
  PreviewFrameBuffer* constructFrameBuffer(int frame, int index, bool memoryLimited, int* code, bool tightlyCoupled);
  // Rebuild of a running preview: a frame's existing buffer made fit for
  // the new order (left alone while in flight), or a new one.
  PreviewFrameBuffer* reAllocateFrameBuffer(PreviewFrameBuffer* buffer, int frame, int index, bool memoryLimited,
                                            int* code, bool tightlyCoupled);
  // The range, start point and tightly coupled ranges of the composition
  // as it is now, without touching the dispatcher.
  int gatherPreviewDataForDispatcher(int* startFrame, int* endFrame, int* startPoint,
                                     std::vector<std::pair<int, int>>* tightlyCoupled);
  int allocateFrameBufferContents(PreviewFrameBuffer* buffer);
  int allocateFrameBufferContentsForWorld(PreviewFrameBuffer* buffer, AEGP_WorldH world, long worldType);
  int allocateFrameBufferContentsFromReceipt(PreviewFrameBuffer* buffer);
  int populateFrameBufferFromDisk(PreviewFrameBuffer* buffer, const char* path);

  // The composition frame of a composition time.
  long framesOfTime(const A_Time& t) const;

  VexoPreviewType* getPreviewType() { return previewType; }
  const char* getCompName() const { return compName; }
  int getFrameDataSize() const { return frameDataSize; }
  const A_Time& getFrameDuration() const { return frameDuration; }

  A_Time workAreaStart{0, 1};
  A_Time workAreaDuration{0, 1};
  A_Time itemCurrentTime{0, 1};
  A_Time frameDuration{0, 1};
  char compName[33];
  int scaledWidth = 0;
  int scaledHeight = 0;
  VexoPreviewType* previewType;
  PreviewFrameDispatcher* dispatcher = nullptr;
  int worldType = 0;
  int frameDataSize = 0;
  int savedDiskCacheValue = 2;
  std::string cacheRoot;
  int storeFrames = 0;
  int loadFromDisk = 0;
  int checkWorthwhile = 1;
  // The skip value as read on the main thread when the preview was set up,
  // for the dispatcher thread's requests.
  int dispatchSkip = 0;

 private:
  int gatherRangeAndCoupling(int skip, int* start, int* end, int* startPoint,
                             std::vector<std::pair<int, int>>* tightlyCoupled, bool* guideLayers);
  PreviewFrameBuffer* completeFrameBuffer(PreviewFrameBuffer* buffer, int frame, bool memoryLimited, int* code,
                                          bool reallocated);
};

class VexoPreviewJob : public VexoJob {
 public:
  explicit VexoPreviewJob(PREVIEW_JOB_TYPE kind);
  VexoPreviewJob(PREVIEW_JOB_TYPE kind, PreviewDistributorAEGPHelper* helper);
  ~VexoPreviewJob() override;

  int process() override;
  int processNextIdleActivity() override;
  int cleanup() override;
  int abortJob() override;
  virtual int getJobType() const { return 1; }
  virtual void logCleanupFailureEvent();
  void togglePausedState();

  PreviewFrameDispatcher* getDispatcher() { return dispatcher; }
  PreviewDistributorAEGPHelper* getHelper() { return helper; }
  // The controller stops a running preview: no playback, dispatcher done.
  void stopByUser();

  PreviewFrameDispatcher* dispatcher;
  PreviewDistributorAEGPHelper* helper;
  Vexo_Thread* dispatcherThread;
  int aborted;
  int dispatcherStarted;
  int skipPlayback;

 private:
  void constructor_internals(PREVIEW_JOB_TYPE kind);
};

class Vexo_HistoryMarkup;

// Adds a row to the event history, or logs that there is none.
void vexoPreviewHistoryRow(int type, const char* title, const char* text);
void vexoPreviewHistoryRow(int type, const char* title, const Vexo_HistoryMarkup& text);
