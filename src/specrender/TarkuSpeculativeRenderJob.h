// The speculative render job: while the user is idle it renders the active
// composition ahead into the composition's folder of the frame cache,
// keeping with every frame the host time stamp at which it was valid, and
// then produces the composition's final output from the cached frames.
//
// The foreground controller creates it, calls process() and then
// processNextIdleActivity() from its idle hook until the job reports done;
// then cleanup() and delete. The job works in stages (file-generation
// set-up, file generation, encode set-up, encode, revalidation); every step
// runs on its own short kick-off thread, the replies of the background
// instances arrive on their pipe reader threads (notify), the set-up and
// render messages go out from the job thread, and everything that calls the
// host runs as an idle event on the host's main thread.
//
// Locks: the state lock guards the handling of one reply; nothing joins a
// thread or waits for an idle event while holding it. The kick-off lock
// guards the replacement of the kick-off thread. Before the job is torn
// down every idle event still queued is run, so that no thread is left
// waiting for an answer.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "HostApi.h"
#include "TarkuPISSFrameCache.h"
#include "TarkuRTFMDefs.h"
#include "TarkuSpecRenderTypes.h"
#include "VexoIPCEvent.h"
#include "VexoJob.h"
#include "Vexo_RenderJobSkeleton.h"
#include "Vexo_Thread.h"

class Vexo_CondVar;
class Vexo_Mutex;
class VexoPriorityQueue;
class Vexo_RTFMEvent;
class Vexo_RTFMFrameSet;
class Vexo_RTFMKickoffThread;
class TarkuSpecRenderAEGPHelper;
class TarkuSpecRenderItem;
class VexoProtocolSpecRenderSetupDoneEvent;

// What the job needs of the foreground controller: its flags for a new
// evaluation of speculative work and for the cache-overflow handling.
class TarkuSpecRenderController {
 public:
  virtual ~TarkuSpecRenderController() {}
  // Evaluate speculative work at the next idle call, and again after the
  // current job.
  virtual void requestSpecReevaluation() = 0;
  // True while the cache-overflow warning is still armed for this session.
  virtual bool cacheOverflowWarningArmed() = 0;
  // Run the cache-overflow handling at the next idle call.
  virtual void requestCacheOverflowHandling() = 0;
};

class TarkuSpeculativeRenderJob : public VexoJob,
                                  public Vexo_Runnable,
                                  public VexoEventListener,
                                  public Vexo_RenderJobSkeleton {
 public:
  enum {
    STAGE_IDLE = 0,
    STAGE_FILE_GEN_SETUP = 1,
    STAGE_FILE_GEN = 2,
    STAGE_ENCODE_SETUP = 3,
    STAGE_ENCODE = 4,
    STAGE_REVALIDATE = 5,
  };

  // Builds the fields; starts nothing. The job owns controller, which may
  // be null (no re-evaluation, no cache-overflow check).
  explicit TarkuSpeculativeRenderJob(ETarkuActivityEnum activity, TarkuSpecRenderController* controller = nullptr);
  ~TarkuSpeculativeRenderJob() override;
  TarkuSpeculativeRenderJob(const TarkuSpeculativeRenderJob&) = delete;
  TarkuSpeculativeRenderJob& operator=(const TarkuSpeculativeRenderJob&) = delete;

  // ---- VexoJob ----
  int process() override;
  int processNextIdleActivity() override;
  int cleanup() override;
  int abortJob() override;

  // ---- Replaced by the precomposition proxy job ----
  virtual ETarkuActivityEnum getSpecCacheType() { return m_activity; }
  // The Spec Render menu command's check: a project and a composition are
  // active. 0 when they are.
  virtual int setup();
  virtual int getDesiredCompID() { return -1; }
  virtual const char* getToolTipName() { return "Spec Render"; }
  virtual int getJobType() { return 5; }
  virtual E_TARKU_SPECRENDER_TYPE getSpecRenderType() { return TARKU_SPECRENDER_TYPE_SPEC_RENDER; }
  virtual int analyzeSetupCriteria() { return 1; }
  virtual int notifyFilesMissing() { return 0; }
  virtual void setResultsValid(bool valid, bool* out) { *out = valid; }
  virtual void actOnResultsUpToDateInPISS();
  virtual bool turnOffCurrentItemProxy(bool* turnedOff);

  // ---- Vexo_Runnable: the job thread ----
  int run() override;
  int stop() override;
  const char* name() override { return "TarkuSpeculativeRenderJob"; }

  // ---- VexoEventListener: replies of the background instances ----
  void notify(VexoIPCEvent* message) override;

  // ---- TarkuRTFMDefs (the rest is the skeleton's) ----
  void gotoNextRQItem() override;
  Vexo_RIFXRQProperties* getRQProperties() override { return nullptr; }
  Vexo_RTFMAEGPHelper* getAEGPHelper() override;
  void bringRQToTheFront() override {}
  std::string getEncoderProjPath() override;
  void stopJob() override;
  long getCurrentRQItemIndex() override;
  void stopIdleProcessing() override;
  long getStartFrame() override;
  long getEndFrame() override;
  int getPurgeRate() override { return m_purgeRate; }

  // ---- The job's own operations ----
  // Puts the event into the idle queue, wakes a waiting idle step and asks
  // the host for an idle call.
  void addIdleEvent(Vexo_RTFMEvent* event) override;
  int getNumRenderWorkers() { return m_numLiveProcesses - 1; }
  bool sequenceFileRender() override;
  int getStage() const { return m_stage; }
  bool isIdleDone() const { return m_idleDone; }
  TarkuSpecRenderAEGPHelper* getHostHelper() { return m_helper; }

  // The host helper's stored frame data, changed only under the data lock
  // (the kick-off, main and reader threads all reach it).
  void recordValidFrame(int frame);
  void removeInvalidFrame(int frame);
  AEGP_TimeStamp projectTimeStamp();

 protected:
  ETarkuActivityEnum m_activity;
  // For jobs built on this one: the step machine's stage, the render item
  // from a set-up answer taken under the data lock, the data lock itself
  // and a main-thread event waited for.
  void setStage(int stage) { m_stage = stage; }
  void adoptRenderItem(VexoProtocolSpecRenderSetupDoneEvent* message);
  Vexo_Mutex* dataLock() { return m_dataLock; }

 private:
  void proceedToNextStage();
  void endJob();
  void gotoFileGenerationSetupStage();
  void gotoFileGenerationStage();
  void gotoEncodeSetupStage();
  void gotoEncodeStage();
  void gotoRevalidateResultsStage();
  bool checkStage(int required, const char* warning);
  void cleanupWorkers();
  void processRenderWork();
  bool areManagedFilesMissing(const char* path, int first, int last, int offset, bool temporal);
  bool isFrameStillValid(int frame, AEGP_TimeStamp stamp);
  // The frames first..last of the output path that the stored data does not
  // hold as written: frame -> its file's name and, when something other
  // than the user's own file stands at that name, why it cannot be written
  // there (empty: the name is free, the frame was just not written).
  struct UnwrittenFrame {
    std::string name;
    std::string problem;
  };
  std::map<int, UnwrittenFrame> unwrittenFrames(const char* path, int first, int last, int offset);
  // Tells the user which frames could not be written and why, through the
  // event history and a notice; each frame's name with its reason is told
  // once, across the jobs of the idle periods that follow, until the frame
  // is written.
  void tellFramesNotWritten(const std::map<int, UnwrittenFrame>& frames);
  // Ends a period whose frames are not all written: never up to date.
  void endWithFramesNotWritten(const std::map<int, UnwrittenFrame>& frames);
  // Listens only with a process manager.
  void registerListeners() override;
  // Also ends the steps that replies would start; the kick-off thread is
  // taken under the kick-off lock.
  void quiesceThreads() override;
  // Work events that come after the stop are dropped unrun.
  bool skipWorkEvent() override { return m_stopped; }
  void logWaitingForWork() override;
  // The skeleton's one-argument notice is not used: the job's notices carry
  // the frame counts.
  using Vexo_RenderJobSkeleton::sendProgress;
  void sendProgress(int percent, int total, int completed, int pending);
  // The file generation stage renders the frames as an image sequence
  // (sequence), the encode stage encodes them into a movie.
  void reportProgress(bool sequence) override;
  void reportRenderProgress();
  void reportEncodeProgress();
  void reportPercent(int percent, int total, const char* phase);
  int frameCount();
  void errorEvent(int instance, int code, const char* text, const char* path) override;

  // ---- Replies (under the state lock) ----
  void onRenderItemDone(int i, VexoProtocolRenderItemDoneEvent* done) override;
  void onFrameRendered(int i, VexoProtocolFrameRenderedEvent* rendered) override;
  void onFrameEncodeAccepted(int i, VexoProtocolFrameEncodeAcceptedEvent* accepted) override;
  void onFrameEncoding(int i, VexoProtocolFrameEncodingEvent* encoding) override;
  void onFrameEncodeTaskDone(int i, VexoProtocolFrameEncodeTaskDoneEvent* done) override;
  void onOtherMessage(VexoIPCEvent* message) override;

  TarkuSpecRenderAEGPHelper* m_helper;
  TarkuSpecRenderController* m_controller;
  Vexo_Mutex* m_stateLock;
  // Triggered whenever an idle event is queued.
  Vexo_CondVar* m_idleSignal;
  Vexo_Mutex* m_kickoffLock;
  Vexo_Mutex* m_dataLock;
  std::atomic<int> m_stage;
  int m_purgeRate;
  std::atomic<bool> m_temporalWarningGiven;
  std::atomic<bool> m_tearingDown;
  // Frames of the file-generation stage that cannot be written where the
  // host writes them (something else stands at the name): never handed out.
  std::map<int, UnwrittenFrame> m_blockedFrames;
  // The last stage whose ending reply started the next step.
  std::atomic<int> m_lastAdvancedFrom;
  // The reply being handled: the stage it came in and whether it starts
  // the next step (under the state lock).
  int m_replyStage;
  bool m_advance;
};
