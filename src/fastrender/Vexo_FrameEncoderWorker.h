// The frame encoder worker of background instance 0: writes the final output
// of one render-queue item through the user's own output module while the
// frames themselves are rendered by the other instances.
//
// It loads a copy of the user's project in which only the item is queued,
// puts a footage layer whose source is a zero-length placeholder of the
// plug-in's frame hand-over format on top of the item's composition (the
// other layers switched off) and starts an ordinary host render. Whenever
// the host asks that footage for a frame, the hand-over input module asks
// this worker for it: the worker waits until the frame has been announced,
// streams it out of the renderer's shared-memory segment, tells the
// foreground that the renderer is free again and hands the pixels over.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "AmbrelAEIO.h"
#include "HostApi.h"
#include "Vexo_BackgroundPlugin.h"

class VexoAEChildIPC;
class VexoSharedMemory;
class Vexo_CondVar;
class Vexo_Mutex;
class VexoProtocolFrameEncodeEvent;
class VexoProtocolFrameEncodeTaskSetupEvent;

// Orders pending frames so that the smallest "FrameToEncode" is on top of a
// std heap (a null entry sorts first).
struct VexoProtocolFrameEncodeEventComparer {
  bool operator()(const VexoProtocolFrameEncodeEvent* a, const VexoProtocolFrameEncodeEvent* b) const;
};

// One frame taken out of a renderer's segment.
class FrameMemoryBlock : public AmbrelAEIO_FrameBlock {
 public:
  FrameMemoryBlock();
  ~FrameMemoryBlock() override;
  FrameMemoryBlock(const FrameMemoryBlock&) = delete;
  FrameMemoryBlock& operator=(const FrameMemoryBlock&) = delete;

  // Empty again; the buffer is kept for the next frame of the same size.
  void reset();
  // The buffer freed, then reset.
  void cleanup();
  // Takes ownership of the message (the previous one is deleted).
  void setEvent(VexoProtocolFrameEncodeEvent* message);
  // Streams rowBytes x height bytes of frame out of the segment.
  void setFrameMemory(int frame, VexoSharedMemory* segment, int rowBytes, int height);

  bool isValid() const override { return m_transferred; }
  const char* getData() const override { return m_buffer; }
  unsigned long getDataSize() const override { return m_size; }

  VexoProtocolFrameEncodeEvent* event() const { return m_event; }
  int frame() const { return m_frame; }
  bool transferred() const { return m_transferred; }

 private:
  unsigned long m_size;
  VexoProtocolFrameEncodeEvent* m_event;
  char* m_buffer;
  int m_frame;
  bool m_transferred;
};

// Host work of the encoder for one item.
class Vexo_RTFMFrameEncoderAEGPHelper {
 public:
  Vexo_RTFMFrameEncoderAEGPHelper();
  virtual ~Vexo_RTFMFrameEncoderAEGPHelper();

  // Opens the project copy (HFS path); 0 or the host's error.
  int loadProject(const char* hfsPath);
  int validateProject();
  // Reads every item's state; for the item at index stores its composition,
  // sets the composition's current time to startFrame and notes whether an
  // output module has a post-render action.
  int setupEncodeRenderQueueAndActiveComp(int index, int startFrame);
  int addConjoinLayer(const char* posixPath, double layerOffset, double frameRate, long fieldType,
                      long fieldOrder, long pulldown);
  int removeConjoinLayer();
  // Gives the composition back the current time it had before
  // setupEncodeRenderQueueAndActiveComp moved it, so that a project saved
  // after the render holds the user's time; 0 or the host's error.
  int restoreCurrentTime();
  // The host's purge preference from the setting "ambrel.render.background.purge.rate".
  void setPurgeRate();
  int getRQItemStatus(int index, long* state);
  int saveProject(const char* hfsPath);
  // Forgets project and composition and opens a new, empty project.
  void closeProject();
  AEGP_CompH comp() const { return m_comp; }
  bool saveProjectFlag() const { return m_saveProject; }

 private:
  AEGP_CompH m_comp;
  AEGP_ProjectH m_project;
  std::string m_footagePath;
  AEGP_ItemH m_footage;
  bool m_saveProject;
  AEGP_ItemH m_timeItem = nullptr;  // the composition whose time was moved
  A_Time m_userTime = {0, 1};       // and its time before
};

class Vexo_FrameEncoderWorker : public Vexo_BackgroundPlugin::FrameEncoderWorker, public AmbrelAEIO_EncoderSide {
 public:
  static const int kBlockCount = 4;

  // header: the background controller's frame geometry record (not owned).
  explicit Vexo_FrameEncoderWorker(AmbrelAEIO_RequiredHeader* header = nullptr);
  ~Vexo_FrameEncoderWorker() override;
  Vexo_FrameEncoderWorker(const Vexo_FrameEncoderWorker&) = delete;
  Vexo_FrameEncoderWorker& operator=(const Vexo_FrameEncoderWorker&) = delete;

  void setHeader(AmbrelAEIO_RequiredHeader* header) { m_header = header; }

  // Background controller side.
  bool isSetupBegun() const override { return m_accepting; }
  bool hasFirstFrameArrived() const override { return m_ready; }
  bool isCleanupTriggered() const override { return m_cleanup; }
  // Main thread: 0 ready, -1 on failure.
  int setupEncode(VexoProtocolFrameEncodeTaskSetupEvent* request, VexoAEChildIPC* ipc) override;
  // Either thread: a copy of the message goes onto the pending heap. 0.
  int processFrame(VexoProtocolFrameEncodeEvent* request) override;
  // Main thread: the host render of the item, then its answer.
  void startEncoding() override;
  void triggerCleanup() override;

  // Input module side (main thread, inside the host render).
  bool isCleanupRequested() const override { return m_cleanup; }
  bool getFrameRange(long* start, long* end) const override;
  AmbrelAEIO_FrameBlock* getFrameMemoryBlock(long frame) override;
  void notifyFrameCompleted(long frame) override;
  void notifyError() override;
  void addCopyTime(long ms) override { m_copyTime += ms; }
  void frameDrawn(long startTicks, long endTicks) override;

  // For tests: the frames pending in the heap, smallest first.
  std::vector<int> pendingFrames();
  const FrameMemoryBlock& block(int i) const { return m_blocks[i]; }

 private:
  // Blocks that hold no frame still to be drawn while frame is awaited.
  int freeBlocks(long frame) const;
  FrameMemoryBlock* extractMemory(VexoProtocolFrameEncodeEvent* message);
  void handlePostRenderFileShuffle();
  void cleanupEncoder();
  void cleanupMaps();
  void sendError(const char* text, int code);

  // Timing counters (milliseconds).
  long m_itemStart, m_encodeStart, m_lastHandOut, m_copyTime, m_decodeTime, m_encodeTime, m_extractTime,
      m_waitTime, m_inModuleTime, m_betweenFrames, m_lastFrameEnd;
  VexoAEChildIPC* m_ipc;
  Vexo_RTFMFrameEncoderAEGPHelper* m_helper;
  FrameMemoryBlock* m_blocks;
  Vexo_Mutex* m_heapLock;
  Vexo_Mutex* m_stateLock;
  // Guards the segment map alone (never held while streaming), so that a
  // clean-up can stop a read from a renderer that died mid-frame.
  Vexo_Mutex* m_mapLock;
  Vexo_CondVar* m_frameArrived;
  std::vector<VexoProtocolFrameEncodeEvent*> m_heap;
  std::map<std::string, VexoSharedMemory*> m_segments;
  AmbrelAEIO_RequiredHeader* m_header;
  std::string m_footagePath;
  std::string m_footageFolder;
  std::string m_loadedProjectPath;
  std::string m_givenProjectPath;
  std::string m_postRenderProjectPath;
  std::string m_copyPath;  // POSIX path of the project copy
  // The projects this instance handed back (POSIX): the next item may start
  // from one; each goes at the first set-up that does not start from it.
  std::vector<std::string> m_handedBack;
  // A failed item's render logs, kept until the next item.
  std::vector<std::string> m_keptAfterFailure;
  std::atomic<int> m_startFrame;
  std::atomic<int> m_endFrame;
  int m_rqIndex;
  int m_xScale;
  int m_yScale;
  double m_layerOffset;
  double m_outputRate;
  double m_compRate;
  int m_pulldownPhase;
  int m_instance;
  std::atomic<bool> m_encoding;
  std::atomic<bool> m_accepting;
  std::atomic<bool> m_ready;
  std::atomic<bool> m_done;
  std::atomic<bool> m_cleanup;
  std::atomic<bool> m_cleaned;
  int m_renderType;
};
