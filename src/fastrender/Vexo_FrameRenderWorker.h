// The frame render worker of a renderer background instance (instance 1 and
// up): for one render-queue item at a time it renders exactly the frames the
// foreground hands to this instance and passes each one to the encoder
// instance through a shared-memory segment it creates itself.
//
// The worker starts one ordinary host render of a project copy in which the
// item has skip existing files on and writes through the plug-in's frame
// hand-over output module. Frames of other instances are skipped by the host
// because zero-length placeholder files with their names exist; after each
// rendered frame the output module's frame callback is held here until the
// foreground sends the next frame (or a clean-up).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "AmbrelAEIO.h"
#include "HostApi.h"
#include "Vexo_BackgroundPlugin.h"

class VexoAEChildIPC;
class VexoSharedMemory;
class Vexo_CondVar;
class Vexo_FramePlaceholders;
class Vexo_FrameRenderAEGPHelper;
class Vexo_Mutex;

class Vexo_FrameRenderWorker : public Vexo_BackgroundPlugin::FrameRenderWorker, public AmbrelAEIO_RendererSide {
 public:
  Vexo_FrameRenderWorker();
  ~Vexo_FrameRenderWorker() override;
  Vexo_FrameRenderWorker(const Vexo_FrameRenderWorker&) = delete;
  Vexo_FrameRenderWorker& operator=(const Vexo_FrameRenderWorker&) = delete;

  // Background controller side.
  bool isRenderStarted() const override { return m_firstRequest; }
  bool isCleanupTriggered() const override { return m_cleanup; }
  // Main thread: prepares the item. 0 ready, 1 option templates missing,
  // otherwise the failing step's error.
  int setupRender(VexoProtocolFrameRenderTaskSetupEvent* request, VexoAEChildIPC* ipc) override;
  // Main thread: renders the item; returns when the host render has ended.
  // 0 when the item ended Done (or nothing was done in clean-up), -99 when not.
  int processFirstRenderEvent(VexoProtocolFrameRenderEvent* request) override;
  // Reader thread: the next frame for the held render. 1 after a clean-up.
  int processRenderEvent(VexoProtocolFrameRenderEvent* request) override;
  void cleanupRenderer() override;
  void triggerCleanup() override;
  char* getAELogPath() override;

  // Output module side (main thread, inside the host render).
  bool isCleanupRequested() const override { return m_cleanup; }
  A_Time getFrameTimeStep() const override { return m_frameTimeStep; }
  bool validateSharedMemory() override;
  void notifyFrameCompleted(AmbrelAEIO_RequiredHeader* header, char* pixels) override;
  void notifyError() override;

  // The segment size in bytes this item uses (0 before the first request).
  unsigned long requiredSegmentSize() const { return m_requiredSize; }
  // Once per host render: placeholders from the current frame to the end
  // frame, so that the host skips every frame still ahead of it.
  void createLastDummyFiles();

 private:
  void determineSHMemSize();
  void backupAfterFailure();
  // After the host's render of an item: the placeholder folder and the
  // render logs go, unless the item failed (its logs and diagnostic copies
  // then stay until the next item).
  void releaseItemFiles(bool failed);

  VexoSharedMemory* m_segment;
  A_Time m_frameTimeStep;
  Vexo_FramePlaceholders* m_placeholders;
  bool m_lastPlaceholders;
  std::string m_projectPath;
  std::string m_outputPath;
  std::string m_outputModule;
  std::string m_segmentName;
  std::string m_copyPath;  // POSIX path of the project copy
  // The render logs and diagnostic copies of an item that failed: kept for
  // the user until this worker's next item (or its end).
  std::vector<std::string> m_keptAfterFailure;
  // The copy of the current item as made, kept after the copy went: its
  // render logs lie beside it under its name.
  std::string m_itemCopy;
  // The host's render of the item runs (the host may still write its logs).
  std::atomic<bool> m_rendering{false};
  Vexo_CondVar* m_frameReleased;
  Vexo_FrameRenderAEGPHelper* m_helper;
  VexoAEChildIPC* m_ipc;
  Vexo_Mutex* m_lock;
  long m_totalWait;
  int m_rqIndex;
  int m_startFrame;
  int m_endFrame;
  std::atomic<int> m_currentFrame;
  std::atomic<int> m_lastReportedFrame;
  int m_projectFrameOffset;
  unsigned long m_requiredSize;
  std::atomic<bool> m_firstRequest;
  std::atomic<bool> m_segmentUsable;
  std::atomic<bool> m_cleanup;
  bool m_setUp;  // the last set-up succeeded and the item is not cleaned up
  int m_renderType;
  int m_instance;
};

// Holds nothing and does nothing: a frame's result needs no record of its
// own, the frame header and the segment carry it.
class FrameResultHelper {
 public:
  FrameResultHelper() {}
  ~FrameResultHelper() {}
};

// True when folder (a POSIX path, with or without its final separator)
// names an entry inside the user's private temporary folder, not that
// folder itself: only such a folder may be emptied as a renderer's output
// folder. The last part is taken as it stands, so a link there is removed,
// never followed.
bool Vexo_frameOutputFolderIsPrivate(const std::string& folder);

// How many other names a renderer tries when the segment name it was given
// is taken (its System V key held by another segment).
const int kFrameSegmentAlternatives = 8;
// The segment name of an attempt: the given name for 0, else the given
// name followed by the attempt's number and "_".
std::string Vexo_frameSegmentName(const std::string& given, int attempt);
// True when inUse is the given name or one of its alternatives.
bool Vexo_frameSegmentNameFits(const std::string& inUse, const std::string& given);
