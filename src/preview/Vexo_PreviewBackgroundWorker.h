// The RAM-preview worker of one background instance. Once per preview it
// opens its own copy of the project the foreground saved; then it renders
// every frame a preview request names and streams the pixels to the
// foreground through the named shared-memory segment, announcing each frame
// with a PreviewFrameDone message that goes out before the pixels.
//
// Everything but triggerCleanup runs on the host's main thread, from the
// background controller's idle hook. triggerCleanup runs on the pipe's
// reader thread while a request may be in progress: it sets the flag and
// puts the segment into its cleanup state, which ends a write that waits
// for the foreground.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>

#include "HostApi.h"
#include "Vexo_BackgroundPlugin.h"

class PreviewAEGPHelper;
class VexoSharedMemory;

class Vexo_PreviewBackgroundWorker : public Vexo_BackgroundPlugin::PreviewWorker {
 public:
  Vexo_PreviewBackgroundWorker();
  ~Vexo_PreviewBackgroundWorker() override;
  Vexo_PreviewBackgroundWorker(const Vexo_PreviewBackgroundWorker&) = delete;
  Vexo_PreviewBackgroundWorker& operator=(const Vexo_PreviewBackgroundWorker&) = delete;

  bool isCleanupTriggered() const override { return m_cleanupTriggered != 0; }
  int process(VexoProtocolPreviewSetupEvent* request, VexoAEChildIPC* ipc) override;
  int process(VexoProtocolPreviewEvent* request, VexoAEChildIPC* ipc) override;
  void triggerCleanup() override;
  void cleanup() override { cleanupWorker(); }

  // Detaches the segment, frees the translation buffer and closes the
  // project copy; 0, or the result of closing the project.
  int cleanupWorker();
  // Sends one rendered frame; *outBytes becomes the frame's size in bytes.
  int sendFrameDoneEvent(VexoAEChildIPC* ipc, int instance, int frame, AEGP_FrameReceiptH receipt,
                         const char* segmentName, int ticks, int destRowBytes, long* outBytes);

  bool isProjectLoaded() const { return m_projectLoaded != 0; }
  bool isCleanedUp() const { return m_cleanedUp != 0; }
  int getMinimumPurgeCounter() const { return m_minimumPurgeCounter; }
  int getMemoryReserve() const { return m_memoryReserve; }
  size_t getTranslationBufferSize() const { return m_translationSize; }

 private:
  void freeTranslationBuffer();
  // Removes this instance's project copy beside the project, if any (only a
  // regular file of the user).
  void removeCopyBesideProject();

  char* m_translationBuffer;
  size_t m_translationSize;
  VexoSharedMemory* m_segment;
  PreviewAEGPHelper* m_helper;
  long m_segmentSize;
  int m_memoryReserve;
  int m_purgeCounter;
  int m_minimumPurgeCounter;
  int m_processorCount;
  int m_projectLoaded;
  std::atomic<int> m_cleanupTriggered;
  int m_cleanedUp;
  // POSIX path of this instance's project copy when it lies outside the
  // private temporary folder (beside the project); removed at cleanup.
  std::string m_copyBesideProject;
  // Orders the reader thread's cleanup state against the main thread's
  // attaching, detaching and arming of the segment.
  std::mutex m_segmentLock;
};
