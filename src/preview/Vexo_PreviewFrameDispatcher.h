// The engine of a distributed preview: the ordered frames of the preview,
// one client per background instance, the events that carry results to the
// host's main thread, and the temporary buffers in which results wait.
//
// Threads: the host's main thread builds the frame list, allocates host
// memory shortly before a frame is handed out, processes the events and
// checks frames into the host's cache; the dispatcher thread hands frames
// with memory to free instances; one pipe reader thread per instance takes
// the instance's messages and copies a finished frame out of its segment.
// The frame flags are atomic and the four indexes are computed and changed
// under the dispatcher lock, so every thread sees a consistent list.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "HostApi.h"
#include "VexoEvent.h"
#include "VexoIPCEvent.h"
#include "Vexo_Mutex.h"
#include "Vexo_Thread.h"

class PreviewFrameDispatcher;
class PreviewDistributorAEGPHelper;
class PreviewClient;
class VexoSharedMemory;
class TarkuPreviewFrameDiskRepresentation;
class TarkuPISSFrameCache;
struct TempBuffer;

// One frame of a preview.
class PreviewFrameBuffer {
 public:
  PreviewFrameBuffer(int frame, int index, PreviewFrameDispatcher* dispatcher, bool local);
  ~PreviewFrameBuffer();
  PreviewFrameBuffer(const PreviewFrameBuffer&) = delete;
  PreviewFrameBuffer& operator=(const PreviewFrameBuffer&) = delete;

  void reset();
  void releaseRops();
  void releasePlatWorld();
  int checkinFrameData(const AEGP_TimeStamp* stamp, bool lock);
  int checkinReceipt();
  int locallyLockMemory();
  int locallyUnlockMemory();
  int lockMemory(const AEGP_TimeStamp* stamp);
  void unlockMemory();
  bool isMemoryBooted();
  void purge(AEGP_FrameReceiptH* receipt);

  int dataSize = 0;
  int rowBytes = 0;
  std::atomic<unsigned> renderTicks{0};
  std::atomic<int64_t> startTick{0};
  std::atomic<int64_t> endTick{0};
  int frame;
  std::atomic<int> index;
  AEGP_RenderOptionsH renderOptions = nullptr;
  AEGP_PlatformWorldH platformWorld = nullptr;
  AEGP_FrameReceiptH receipt = nullptr;
  void* memory = nullptr;
  PreviewFrameDispatcher* dispatcher;

  std::atomic<int> needed{0};
  std::atomic<int> assigned{0};
  std::atomic<int> checkedIn{0};
  std::atomic<int> receiptReleased{0};
  std::atomic<int> allocated{0};
  std::atomic<int> local{0};
  std::atomic<int> takenLocally{0};
  std::atomic<int> onDisk{0};
  std::atomic<int> locallyLocked{0};

  // The frame's file in the disk frame cache (speculative preview). The
  // four strings are passed along; the path comes from the dispatcher.
  TarkuPreviewFrameDiskRepresentation* diskRep = nullptr;
  int setupDiskRep(const char* root, const char* dir, const char* project, const char* comp);
  int validateFromDisk(const char* root, const char* dir, const char* project, const char* comp);
  int restoreFromDisk(const char* root, const char* dir, const char* project, const char* comp);
  int storeToDisk(const char* root, const char* dir, const char* project, const char* comp);
  int storeTempBufferToDisk(const char* root, const char* dir, const char* project, const char* comp,
                            TempBuffer* temp);
  // Sets the file's expected header from the helper's composition values.
  void refreshDiskHeader(PreviewDistributorAEGPHelper* helper, const AEGP_TimeStamp* stamp, uint64_t date);

 private:
  int checkinFrameData_versionSevenDotZero(const AEGP_TimeStamp* stamp, bool lock);
  int checkinFrameData_versionSixDotFive(const AEGP_TimeStamp* stamp, bool lock);
  int playheadStep(bool answerErrors);
};

// A block of memory in which a reader thread parks a frame.
struct TempBuffer {
  ~TempBuffer();
  void setSize(int size);
  char* memory = nullptr;
  int size = 0;
  std::atomic<int> allocated{0};
  std::atomic<int> discarded{0};
};

namespace PreviewClientHelper {
int populateAEBufferFromTempBuffer(PreviewFrameBuffer* buffer, TempBuffer* temp);
}

// ---- Events for the main thread -------------------------------------------

class PreviewEvent : public VexoEvent {
 public:
  explicit PreviewEvent(PreviewFrameBuffer* buffer) : VexoEvent(0), frameBuffer(buffer) {}
  ~PreviewEvent() override {}
  virtual int processEvent(PreviewDistributorAEGPHelper* helper) = 0;
  virtual void cleanupEvent() = 0;
  virtual bool skipPostProcessMode() const { return false; }
  PreviewFrameBuffer* frameBuffer;
  // Nothing more to do for this event: the frame was already in the cache
  // when it came (the other of two renderers of a taken-over frame was
  // first), or its instance failed and the frame went to another renderer.
  bool duplicate = false;
};

class PreviewFileResultEvent : public PreviewEvent {
 public:
  PreviewFileResultEvent(PreviewFrameBuffer* buffer, bool populated, const char* path);
  ~PreviewFileResultEvent() override;
  int processEvent(PreviewDistributorAEGPHelper* helper) override;
  void cleanupEvent() override {}
  char* path = nullptr;
  bool populated;
};

class PreviewFileTempBufferResultEvent : public PreviewEvent {
 public:
  PreviewFileTempBufferResultEvent(PreviewFrameBuffer* buffer, TempBuffer* temp, int renderMs, int frameNum,
                                   bool abortOnActiveCompChange)
      : PreviewEvent(buffer), temp(temp), renderMs(renderMs), frameNum(frameNum), abortOnActiveCompChange(abortOnActiveCompChange) {}
  int processEvent(PreviewDistributorAEGPHelper* helper) override;
  void cleanupEvent() override {}
  TempBuffer* temp;
  int renderMs;
  int frameNum;
  bool abortOnActiveCompChange;
};

class PreviewFileSharedMemoryResultEvent : public PreviewEvent {
 public:
  PreviewFileSharedMemoryResultEvent(PreviewFrameBuffer* buffer, PreviewClient* client, int renderMs, int frameNum,
                                     bool abortOnActiveCompChange)
      : PreviewEvent(buffer), client(client), renderMs(renderMs), frameNum(frameNum), abortOnActiveCompChange(abortOnActiveCompChange) {}
  int processEvent(PreviewDistributorAEGPHelper* helper) override;
  void cleanupEvent() override {}
  PreviewClient* client;
  int renderMs;
  int frameNum;
  bool abortOnActiveCompChange;
};

class PreviewLocalRenderEvent : public PreviewEvent {
 public:
  explicit PreviewLocalRenderEvent(PreviewFrameBuffer* buffer) : PreviewEvent(buffer) {}
  int processEvent(PreviewDistributorAEGPHelper* helper) override;
  void cleanupEvent() override {}
};

// What the dispatcher thread waits on while the main thread rebuilds the
// frame list.
struct PreviewResetWait {
  Vexo_CondVar condition;
  std::atomic<int> completed{0};
};

class PreviewResetDispatcherEvent : public PreviewEvent {
 public:
  PreviewResetDispatcherEvent(PreviewFrameDispatcher* d, std::shared_ptr<PreviewResetWait> w)
      : PreviewEvent(nullptr), dispatcher(d), wait(std::move(w)) {}
  int processEvent(PreviewDistributorAEGPHelper* helper) override;
  void cleanupEvent() override;
  bool skipPostProcessMode() const override { return true; }
  PreviewFrameDispatcher* dispatcher;
  std::shared_ptr<PreviewResetWait> wait;
};

// ---- One background instance ------------------------------------------------

class PreviewClient {
 public:
  PreviewClient();
  ~PreviewClient();
  PreviewClient(const PreviewClient&) = delete;
  PreviewClient& operator=(const PreviewClient&) = delete;

  void setClientIndex(int i);
  void setReady();
  int dispatchRemoteFrame(PreviewFrameBuffer* buffer, PreviewDistributorAEGPHelper* helper);
  void determineSHMemSize();
  int populateTempBufferFromSharedMemory(TempBuffer* temp);
  int populateAEBufferFromSharedMemory();
  void disable();
  // The instance has let go of its segment: it ended, and what it was
  // streaming will not come any more.
  bool instanceLeftSegment() const;
  // The set-up was sent this long ago (ms) and no Ready has come since.
  int64_t unansweredSetupMs(int64_t now) const;

  std::atomic<PreviewFrameBuffer*> currentFrame{nullptr};
  VexoSharedMemory* sharedMemory;
  int clientIndex = -1;
  int segmentSize = 0;
  std::atomic<int> enabled{0};
  std::atomic<int> failed{0};
  std::atomic<int> ready{0};
  std::atomic<int> readyPending{0};
  // When the set-up went out (ms tick), and whether a Ready came since.
  std::atomic<int64_t> setupSentTick{0};
  std::atomic<int> setupAnswered{0};
  // Serialises setReady (reader thread) against the dispatcher thread's
  // hand-out, so that a Ready is never lost between the two.
  std::mutex stateLock;
};

// ---- The dispatcher -----------------------------------------------------------

class PreviewFrameDispatcher : public Vexo_Runnable, public VexoEventListener {
 public:
  PreviewFrameDispatcher();
  ~PreviewFrameDispatcher() override;
  PreviewFrameDispatcher(const PreviewFrameDispatcher&) = delete;
  PreviewFrameDispatcher& operator=(const PreviewFrameDispatcher&) = delete;

  // Runnable.
  int run() override;
  int stop() override;
  const char* name() override { return "PreviewFrameDispatcher"; }

  virtual void onWorkerFailure() {}
  virtual void displayStatisticalInformation();
  virtual bool shouldInvokePlayback() { return true; }
  virtual bool hasPreviewRegionChanged() { return false; }
  virtual int optionallyLock(PreviewFrameBuffer*) { return 0; }
  virtual int optionallyUnlock(PreviewFrameBuffer*) { return 0; }
  virtual void optionallyAbort() {}
  void notify(VexoIPCEvent* message) override;
  virtual void allocateFrameBuffer(PreviewFrameBuffer* buffer);
  virtual int preCheckinFrameBuffer(const AEGP_TimeStamp*, PreviewFrameBuffer*, bool) { return 0; }
  virtual int postCheckinFrameBuffer(const AEGP_TimeStamp*, PreviewFrameBuffer*, bool) { return 0; }
  virtual void updateStatus(int queueItem, int percent);
  virtual void determineForegroundInstanceUse();
  virtual void calculatePercentDone(long done, long total);
  virtual void emitSetupStatusMessage();

  // Main thread.
  int reset(int rangeStart, int rangeEnd, int startPoint, int skip, std::vector<std::pair<int, int>>* tightlyCoupled,
            bool memoryLimited, PreviewDistributorAEGPHelper* helper);
  PreviewEvent* getNextEvent();
  bool isJobDone();
  void abortCurrentJob();
  void turnOffDispatching();
  void togglePausedState() { paused = !paused; }
  void setEventCompleted(PreviewEvent* event, bool success);
  void checkinDeferredFrames();
  int purgePreviewFrame(AEGP_FrameReceiptH* receipt);
  int timeIsAvailableForViewing(A_Time time);
  void setLastForegroundFrameTicks(long milliseconds) { lastForegroundFrameTicks = milliseconds * 60 / 1000; }
  void setItemChangeDetected(bool v) { itemChangeDetected = v ? 1 : 0; }
  void cleanup();
  // Rebuilds the frame list of a running preview for its changed region.
  int resetWhileRunning();
  int reorderFrameBuffers(int startPoint, std::vector<std::pair<int, int>>* tightlyCoupled);
  void markDone();  // the user stopped the preview: done, nothing more dispatched

  // Reader threads (through notify).
  void handleReadyEvent(VexoIPCEvent* e);
  void handleProcessDeathEvent(VexoIPCEvent* e);
  void handlePreviewFrameDoneEvent(VexoIPCEvent* e);
  void handleAbortedEvent(VexoIPCEvent* e);
  void handleErrorEvent(VexoIPCEvent* e);
  void handleProtocolViolationEvent(VexoIPCEvent* e);
  void handleFailureEvent(VexoIPCEvent* e);
  void handleFailureEventForInstance(int i);
  // The instance ended while it streamed its frame: the client is taken out
  // and the frame handed out again; the death itself is reported when the
  // instance's pipe closes.
  void handleLostStream(int i, int frame);

  // How long an instance may take to answer its preview set-up.
  static const int kSetupAnswerMs = 30000;

  // Temporary buffers: a result event gives its buffer back.
  void returnTempBuffer(TempBuffer* temp);

  // What tests and statistics read.
  int getAssigned() const { return assignedIndex; }
  int getAllocated() const { return allocatedIndex; }
  int getResult() const { return resultIndex; }
  int getEnd() const { return endIndex; }
  int getClientCount() const { return clientCount; }
  int getRangeStart() const { return rangeStart; }
  int getRangeEnd() const { return rangeEnd; }
  int getSkip() const { return skip; }
  int getTempBufferCount() const { return numTempBuffers; }
  size_t getFrameCount() const { return frames.size(); }
  PreviewFrameBuffer* getFrameBuffer(size_t i) const { return i < frames.size() ? frames[i] : nullptr; }
  int foregroundFrameCount() const { return fgFrames; }
  int backgroundFrameCount() const { return bgFrames; }
  int64_t getLastForegroundFrameTicks() const { return lastForegroundFrameTicks; }

  // Flags.
  std::atomic<int> dispatching{1};
  std::atomic<int> remoteDispatching{1};
  std::atomic<int> paused{0};
  std::atomic<int> aborted{0};
  std::atomic<int> memoryLimited{0};
  std::atomic<int> running{0};
  std::atomic<int> finished{0};
  std::atomic<int> purgeCallbackRegistered{0};
  std::atomic<int> playheadWrapped{0};
  std::atomic<int> useForeground{1};
  std::atomic<int> itemChangeDetected{0};
  std::atomic<int> abortOnActiveCompChange{1};
  std::atomic<int> abortOnCompChange{0};
  std::atomic<int> lateSetupPending{0};
  std::atomic<int> populateImmediately{0};
  std::atomic<int> regionChanged{0};
  std::atomic<int> speculative{0};
  std::atomic<int> done{0};

 protected:
  void assignEndIndex();
  void assignAssignedIndex(bool fromCurrent);
  void assignAllocatedIndex(bool fromCurrent);
  void assignResultIndex(bool fromCurrent);
  void computeIndexes();
  void allocateFrameBuffers(int startPoint, std::vector<std::pair<int, int>>* tightlyCoupled);
  void buildFrameOrder(int startPoint, std::vector<std::pair<int, int>>* tightlyCoupled,
                       std::map<int, PreviewFrameBuffer*>* filed);
  void allocateFrameBufferSpace(int count);
  PreviewFrameBuffer* getNextLocalFrameBuffer();
  void emptyFrameList();
  void setupTempBuffers(int size);
  void clearTempBuffers();
  TempBuffer* grabTempBuffer();
  void addListeners();
  void removeListeners();
  // Clients whose instance did not answer the set-up in time are taken out.
  void failClientsWithoutSetupAnswer();
  // Every client has failed: the instances take no more frames.
  bool allClientsFailed() const;
  void deactivateRemoteDispatching();
  void endJobEarly();
  void dispatchWarningRow();
  // Runs the helper's late setup the first time a frame must really be
  // rendered; non-zero when the job must end.
  int availableWorkDetected();
  // Reloads a newly allocated frame from its cached file; true when it was
  // loaded and queued as already processed.
  bool restoreAllocatedFromDisk(PreviewFrameBuffer* buffer);
  // A frame found in the host's cache while allocating ahead: its cached
  // file is checked and, when the slot locks it, it is stored. False when
  // the frame's file could not be set up (the job must end).
  bool storeCachedFrame(PreviewFrameBuffer* buffer);
  // The dispatcher thread's pause between passes, timed for the statistics.
  // It ends early when an event that the pass waits for comes (a client
  // ready, a frame done or failed, memory for frames, the end of the job);
  // true when it was ended so.
  bool dispatcherSleep(int milliseconds);
  void wakeDispatcher() { wakeCondition.trigger(false); }

  // The dispatcher lock guards the indexes and the frame list's order.
  std::recursive_mutex lock_;
  // Held by the dispatcher thread from its last look at the dispatching
  // flags until a frame's request is sent, and by turnOffDispatching while
  // it clears them. Taken after lock_, never before it.
  std::mutex handOutLock_;
  Vexo_Mutex tempLock;
  Vexo_CondVar tempCondition;
  Vexo_CondVar wakeCondition;

  int rangeStart = 0, rangeEnd = 0, skip = 0;
  std::atomic<int> assignedIndex{0}, allocatedIndex{0}, resultIndex{0}, endIndex{0};
  int fgFrames = 0, bgFrames = 0, totalFrames = 0, completedFrames = 0, pendingFrames = 0;
  int64_t fgTime = 0, bgTime = 0;
  // Where a preview's time went: the instances' own render times, the main
  // thread's check-ins, and the dispatcher thread's pauses.
  int64_t instanceRenderMs = 0, checkinMs = 0;
  std::atomic<int64_t> sleepMs{0};
  std::atomic<int> sleeps{0};
  int64_t startTick = 0;
  int lastPercent = 0;
  int queueItem = -1;
  std::atomic<int64_t> lastForegroundFrameTicks{0};
  int clientCount = 0;
  std::vector<PreviewClient*> clients;
  VexoPriorityQueue* eventQueue = nullptr;
  PreviewFrameBuffer* lastLockedFrameBuffer = nullptr;
  PreviewDistributorAEGPHelper* helper = nullptr;
  std::vector<PreviewFrameBuffer*> frames;
  std::vector<TempBuffer*> freeTempBuffers;
  std::vector<TempBuffer*> allTempBuffers;
  double lastViewedTime = -1.0;
  int startPoint = 0;
  int checkedInCount = 0;
  int numTempBuffers = -1;
  bool listenersRegistered = false;
  // The speculative preview's folder of the disk frame cache, once found.
  std::string frameCacheFolder;
  TarkuPISSFrameCache* frameCache = nullptr;

 public:
  // Path of a frame's file in the disk frame cache: 0, or -1.
  int getPathToFrameCache(int frame, char* path, int size);
  // The helper's strings for the disk frame cache.
  void diskStrings(const char** root, const char** dir, const char** project, const char** comp);
};

// The function registered with the host for purge requests, and its set-up.
A_Err vexo_RAMPreviewPurgeCallbackCFM(void* refcon, AEGP_FrameReceiptH* receipt);
void setupRamPreviewCallback();
AEGP_RAMPreviewPurgeCallback ramPreviewPurgeCallbackAddress();
