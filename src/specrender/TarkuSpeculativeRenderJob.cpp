/*
 * Renders a composition in the background while the user is idle, one stage after another: set-up,
 * frame files, encode set-up, encode, revalidation. The main thread pumps
 * processNextIdleActivity(), which starts the first step and runs queued host requests. Each step
 * runs on a kick-off thread, asks the main thread for host work and queues render events for the
 * job thread. Replies arrive through notify() on pipe reader threads; the one that completes a
 * stage starts the next step. m_dataLock guards the helper's item and frame record, m_stateLock
 * the handling of replies, m_kickoffLock the step thread. endJob() only raises m_idleDone; the
 * main thread then does the stopping.
 */
#include "TarkuSpeculativeRenderJob.h"

#include <math.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "PlatformUtilities.h"
#include "TarkuLowLevelPlatformInfo.h"
#include "TarkuPISSConfigHelper.h"
#include "TarkuProjectSettings.h"
#include "TarkuSpecRenderAEGPHelper.h"
#include "TarkuSpecRenderEvents.h"
#include "TarkuSpecRenderItem.h"
#include "TarkuSpecRenderPISSData.h"
#include "VexoBackgroundProcessManager.h"
#include "VexoEvent.h"
#include "VexoLocalEvents.h"
#include "VexoPlugin.h"
#include "VexoProtocolEvents.h"
#include "VexoSequenceFileNumbers.h"
#include "Vexo_EventHistory.h"
#include "Vexo_Logging.h"
#include "Vexo_Mutex.h"
#include "Vexo_RTFMAEGPHelper.h"
#include "Vexo_RTFMEvents.h"
#include "Vexo_RTFMFrameSet.h"
#include "Vexo_RTFMJobListeners.h"
#include "Vexo_RTFMStartChecks.h"

namespace {

Vexo_RenderJobSkeleton::Options specOptions() {
  Vexo_RenderJobSkeleton::Options o;
  o.renderType = TARKU_RTFM_SPEC_RENDER_ENCODE;
  o.logIdleEvents = false;
  return o;
}

// The last refusal of a speculative job's start that the user was told
// (main thread only). The foreground starts these jobs again and again
// while the user is idle: one refusal is told once, until it changes or a
// job passes the checks.
std::string& lastRefusalTold() {
  static std::string told;
  return told;
}

// The frames that could not be written that the user was told of: each
// file's name with the reason told. The foreground starts a new job every
// idle period; a frame is told again only with another reason, or after it
// was written once.
std::mutex& toldFramesLock() {
  static std::mutex lock;
  return lock;
}
// Static, so what was told outlives a single job. Hold toldFramesLock() for every access, as the
// steps that read and change it run on kick-off threads.
std::map<std::string, std::string>& toldFrames() {
  static std::map<std::string, std::string> told;
  return told;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

TarkuSpeculativeRenderJob::TarkuSpeculativeRenderJob(ETarkuActivityEnum activity,
                                                     TarkuSpecRenderController* controller)
    : Vexo_RenderJobSkeleton(this, this, specOptions()),
      m_activity(activity),
      m_helper(new TarkuSpecRenderAEGPHelper(activity)),
      m_controller(controller),
      m_stateLock(new Vexo_Mutex()),
      m_idleSignal(new Vexo_CondVar()),
      m_kickoffLock(new Vexo_Mutex()),
      m_dataLock(new Vexo_Mutex()),
      m_stage(STAGE_IDLE),
      m_purgeRate(5),
      m_temporalWarningGiven(false),
      m_tearingDown(false),
      m_lastAdvancedFrom(-1),
      m_replyStage(STAGE_IDLE),
      m_advance(false) {
  // Nothing to leave before process() joined the lists.
  m_listenersRemoved = true;
}

TarkuSpeculativeRenderJob::~TarkuSpeculativeRenderJob() {
  vexo_log("%s destructor", "TarkuSpeculativeRenderJob");
  // Nothing may still wait for the idle queue or run on the job's threads.
  removeListenersFromMainThread();
  // Must come before the deletes: the step, job and reader threads use the helper, the locks and
  // the idle signal until they have ended. The job owns its controller as well and deletes it
  // last.
  quiesceThreads();
  delete m_helper;  // writes the stored frame data
  delete m_idleSignal;
  delete m_stateLock;
  delete m_kickoffLock;
  delete m_dataLock;
  delete m_controller;
  vexo_log("%s destructor complete.", "TarkuSpeculativeRenderJob");
}

// ---------------------------------------------------------------------------
// Helpers

void TarkuSpeculativeRenderJob::sendProgress(int percent, int total, int completed, int pending) {
  if (!plugin) return;
  plugin->enqueueUIManagerEvent(new VexoProgressUpdateEvent(0, getJobType(), m_helper->compName.c_str(), 1, percent,
                                                            total, completed, pending));
}

// The event is queued before the signal is raised, so a main thread woken by the signal finds it.
// After m_idleDone the event is still queued, with a warning: the pump empties the queue once more
// after stopJob(), and quiesceThreads() runs idle events while it waits.
void TarkuSpeculativeRenderJob::addIdleEvent(Vexo_RTFMEvent* event) {
  if (m_idleDone) vexo_logWarning("adding an event to the idle queue but the idle processing is done");
  m_idleQueue->enqueue(event);
  m_idleSignal->trigger(false);
  PlatformUtilities::triggerIdleHook();
}

Vexo_RTFMAEGPHelper* TarkuSpeculativeRenderJob::getAEGPHelper() { return m_helper->renderSupport; }

// Returns a copy made under the lock, because adoptRenderItem() replaces the string on a reader
// thread.
std::string TarkuSpeculativeRenderJob::getEncoderProjPath() {
  Vexo_MutexLocker lock(m_dataLock);
  return m_encoderProjPath;
}

// -1 stands for "no render item yet", since 0 could be a real queue index.
long TarkuSpeculativeRenderJob::getCurrentRQItemIndex() {
  Vexo_MutexLocker lock(m_dataLock);
  return m_helper->renderItem ? m_helper->renderItem->rqIndex : -1;
}

// The flag is raised under the lock that notify() holds while it dispatches. Once this returns, no
// reply is halfway through a handler, and later ones are discarded.
void TarkuSpeculativeRenderJob::stopIdleProcessing() {
  Vexo_MutexLocker lock(m_stateLock);
  m_idleDone = true;
}

// Without a render item both this and getEndFrame() answer 0, which looks like a range holding
// just frame 0; frameCount() answers 0 in that case and tells the two apart.
long TarkuSpeculativeRenderJob::getStartFrame() {
  Vexo_MutexLocker lock(m_dataLock);
  return m_helper->renderItem ? m_helper->renderItem->firstFrame : 0;
}

long TarkuSpeculativeRenderJob::getEndFrame() {
  Vexo_MutexLocker lock(m_dataLock);
  return m_helper->renderItem ? m_helper->renderItem->lastFrame : 0;
}

// In the file generation stage the answer is true whatever the item says, as that stage writes one
// file per frame; in other stages the item's own flag decides.
bool TarkuSpeculativeRenderJob::sequenceFileRender() {
  if (m_stage == STAGE_FILE_GEN) return true;
  Vexo_MutexLocker lock(m_dataLock);
  return m_helper->renderItem && m_helper->renderItem->sequence;
}

int TarkuSpeculativeRenderJob::frameCount() {
  Vexo_MutexLocker lock(m_dataLock);
  if (!m_helper->renderItem) return 0;
  // Both ends belong to the range: first 10 and last 19 make 10 frames.
  return m_helper->renderItem->lastFrame - m_helper->renderItem->firstFrame + 1;
}

void TarkuSpeculativeRenderJob::recordValidFrame(int frame) {
  Vexo_MutexLocker lock(m_dataLock);
  m_helper->addValidFrameToPISS(frame);
}

void TarkuSpeculativeRenderJob::removeInvalidFrame(int frame) {
  Vexo_MutexLocker lock(m_dataLock);
  m_helper->removeInvalidFrameFromPISS(frame);
}

AEGP_TimeStamp TarkuSpeculativeRenderJob::projectTimeStamp() {
  Vexo_MutexLocker lock(m_dataLock);
  return m_helper->projectTimeStamp;
}

// ---------------------------------------------------------------------------
// Listeners and teardown

void TarkuSpeculativeRenderJob::registerListeners() {
  VexoBackgroundProcessManager* m = manager();
  if (!m) return;
  // Cleared only once there is a manager to join, so a job that never joined the lists has nothing
  // to leave later.
  m_listenersRemoved = false;
  Vexo_RTFMJobListeners::addTo(m, this);
}

// Runs on the main thread, from cleanup() and again from the destructor. The flag goes up first so
// that proceedToNextStage() starts no new thread; the loops below keep running idle events,
// because a reply or step being waited for may itself be waiting for the main thread.
void TarkuSpeculativeRenderJob::quiesceThreads() {
  m_tearingDown = true;
  stopWorkLoop();
  // Replies in progress may still start a step; once none is left the
  // kick-off thread is the last one.
  const auto runIdle = [this] { runIdleEvents(); };
  Vexo_RTFMJobListeners::runIdleUntil([this] { return m_activeCalls == 0; }, runIdle);
  Vexo_Thread* kickoffThread = nullptr;
  {
    // Taken only after the replies have drained. A reply inside proceedToNextStage() holds this
    // lock while the old step ends, and that step may need an idle event from this very thread.
    // With m_tearingDown set the thread pointer no longer changes, so it can be used after the
    // lock is released.
    Vexo_MutexLocker lock(m_kickoffLock);
    if (m_kickoff) m_kickoff->stop();
    kickoffThread = m_kickoffThread;
  }
  Vexo_RTFMJobListeners::quiesce(m_jobThread, m_jobThreadStarted, kickoffThread, m_activeCalls, runIdle);
}

// ---------------------------------------------------------------------------
// The Spec Render menu command's check

int TarkuSpeculativeRenderJob::setup() {
  // A probe only: the project and composition handles are asked for and dropped. The answer is 0
  // when both exist, 1 without a support object, and otherwise the code of the host call that
  // failed, after the user has been told what to open or select.
  Vexo_RTFMAEGPHelper* support = m_helper->renderSupport;
  if (!support) {
    vexo_logError("No RTFM AEGP Helper object");
    return 1;
  }
  AEGP_ProjectH project = nullptr;
  int rc = support->getActiveProject(&project);
  if (rc != 0) {
    const char* text = "Please open a project, then try again.";
    historyRow(EVENT_HISTORY_ERROR, "Render Ended", text);
    if (plugin) plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(6, text, "", 1));
    vexo_logError("Failed to get active project");
    return rc;
  }
  AEGP_CompH comp = nullptr;
  rc = support->getActiveComp(&comp);
  if (rc != 0) {
    const char* text = "Please select a composition, then try again.";
    historyRow(EVENT_HISTORY_ERROR, "Render Ended", text);
    if (plugin) plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(6, text, "", 1));
    vexo_logError("Failed to get active composition");
    return rc;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Start and the idle pump

int TarkuSpeculativeRenderJob::process() {
  {
    StopLockHeld lock(m_stopLock);
    m_stopped = false;
  }
  // The rate is 5 without a plugin, and also when the configuration lookup reports failure.
  int rate = 5;
  if (!plugin || !plugin->getConfigValue("ambrel.render.background.purge.rate", &rate)) rate = 5;
  m_purgeRate = rate;
  vexo_logDev("%s::process() - Using purge rate %d.", name(), m_purgeRate);
  const char* jobName = m_activity == PROXY ? "a precomp proxy render" : "a speculative render";
  // The instances keep their project copies and frames in the private
  // temporary folder: one that cannot take them (read-only, full) refuses
  // the job before anything starts. Nobody asked for this job, so no alert
  // interrupts the user, and the event history lives in that very folder:
  // a notice names the folder and the reason.
  const std::string unusable = vexoRTFMTemporaryFolderProblem(jobName);
  if (!unusable.empty()) {
    if (unusable != lastRefusalTold() && plugin)
      plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(0, unusable.c_str(), "", 1));
    lastRefusalTold() = unusable;
    return 1;
  }
  // The job saves the host's project into a copy: another user's link or
  // file at the project's name is refused first, as the Fast Render refuses
  // it. The event history tells, as it tells the job's other errors.
  const std::string refused = vexoRTFMProjectNameProblem(jobName);
  if (!refused.empty()) {
    if (refused != lastRefusalTold()) historyRow(EVENT_HISTORY_ERROR, "Render Ended", refused.c_str());
    lastRefusalTold() = refused;
    return 1;
  }
  lastRefusalTold().clear();
  // Reached only after both refusals have been ruled out, so a refused job has joined no list and
  // started no thread. The listeners join before the job thread starts, so they are in place
  // before any work goes out.
  registerListeners();
  m_jobThread->start();
  m_jobThreadStarted = true;
  PlatformUtilities::triggerIdleHook();
  return 0;
}

// Main thread only. The first call counts the processes and starts the first step; later calls run
// what the other threads have queued. IDLE_CONTINUE asks for another call, while IDLE_DONE and
// IDLE_ABORTED end the job.
int TarkuSpeculativeRenderJob::processNextIdleActivity() {
  if (m_firstIdle) {
    m_firstIdle = false;
    VexoBackgroundProcessManager* m = manager();
    // Counted once: the state table below and every later cleanupWorkers() use this number.
    // Without a manager it is 0, which leads to the abort below.
    m_numLiveProcesses = m ? m->getNumProcesses() : 0;
    {
      Vexo_MutexLocker lock(m_processStateLock);
      m_processStates.assign(size_t(m_numLiveProcesses > 0 ? int(m_numLiveProcesses) : 0), RTFM_PROCESS_AVAILABLE);
    }
    determineNumSequenceWorkers();
    // This is tested before the first step, so no kick-off thread exists yet and leaving the
    // listener lists is enough here.
    if (m_numLiveProcesses < 2) {
      historyRow(EVENT_HISTORY_ERROR, "Not enough workers to continue Render.", "");
      if (plugin) plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(12));
      removeListenersFromMainThread();
      return IDLE_ABORTED;
    }
    bool found = false;
    if (m_helper->renderSupport && m_helper->renderSupport->doesProjectContainEPSFiles(&found) == 0 && found) {
      if (plugin)
        plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(
            2,
            "Encapsulated PostScript (.EPS) or Adobe Illustrator (.ai) footage detected. Ambrel Pro performance may "
            "suffer.",
            "", 0));
      historyRow(EVENT_HISTORY_WARNING, "Performance Alert",
                 "The project is referencing footage that is of Encapsulated PostScript (EPS) format (either .eps or "
                 ".ai files). Use of this format may reduce Ambrel Pro performance");
    }
    // The chain starts from STAGE_IDLE, the value that gotoNextRQItem() maps to the file
    // generation set-up.
    m_stage = STAGE_IDLE;
    proceedToNextStage();
  }
  // The foreground calls again at once while its slice lasts; a call that
  // finds nothing to do waits briefly for an event instead of spinning.
  m_idleSignal->reset();
  if (m_idleQueue->isEmpty() && !m_idleDone) m_idleSignal->wait(2);
  runIdleEvents();
  if (m_idleDone) {
    const int result = m_error ? IDLE_ABORTED : IDLE_DONE;
    stopJob();
    // A step may have queued a request while the job was stopping and be waiting for its answer;
    // this last round runs such events before the result goes back.
    runIdleEvents();
    return result;
  }
  return IDLE_CONTINUE;
}

// ---------------------------------------------------------------------------
// The step machine

void TarkuSpeculativeRenderJob::proceedToNextStage() {
  // Replaces the finished step's thread by a new one. Called from the main thread for the first
  // step and from reader threads afterwards. A step cannot call this itself: it would stop and
  // delete the thread it is running on. m_tearingDown is tested under the lock, so teardown sees
  // either the new thread or none being made.
  Vexo_MutexLocker lock(m_kickoffLock);
  if (m_tearingDown) return;
  if (m_kickoffThread) {
    vexo_log("Stopping old thread");
    // The old step may wait for an idle event; the main thread runs those
    // without taking this lock.
    m_kickoffThread->stop();
    vexo_log("Cleaning up old thread");
    delete m_kickoffThread;
    m_kickoffThread = nullptr;
  }
  // The runnable goes only after its thread has been stopped and deleted, since the thread
  // executes it.
  delete m_kickoff;
  m_kickoff = new Vexo_RTFMKickoffThread(this);
  m_kickoffThread = new Vexo_Thread(m_kickoff);
  m_kickoffThread->start();
}

// Called from the steps, so it stops no thread. The next processNextIdleActivity() sees m_idleDone
// and calls stopJob(). m_error is left alone, so ending this way is reported as IDLE_DONE unless
// an error was recorded elsewhere.
void TarkuSpeculativeRenderJob::endJob() {
  stopIdleProcessing();
  m_stage = STAGE_IDLE;
}

// m_stage still names the stage that has just finished, and each case starts the one after it. The
// step function checks the stage again and then moves m_stage on.
void TarkuSpeculativeRenderJob::gotoNextRQItem() {
  // A job that is ending starts no further step.
  if (m_idleDone || m_tearingDown) return;
  vexo_logDev("TarkuSpeculativeRenderJob::gotoNextRQItem invoked while in stage:[%d]", int(m_stage));
  m_framesDone = 0;
  switch (m_stage) {
    case STAGE_IDLE:
      gotoFileGenerationSetupStage();
      break;
    case STAGE_FILE_GEN_SETUP:
      gotoFileGenerationStage();
      break;
    case STAGE_FILE_GEN:
      gotoEncodeSetupStage();
      break;
    case STAGE_ENCODE_SETUP:
      gotoEncodeStage();
      break;
    case STAGE_ENCODE:
      gotoRevalidateResultsStage();
      break;
    case STAGE_REVALIDATE: {
      vexo_log("%s Encoding is complete. Going idle.", name());
      const int n = frameCount();
      sendProgress(100, n, n, 0);
      endJob();
      break;
    }
    default:
      vexo_logError("Developer error. Unexpected %s state: %d", name(), int(m_stage));
      endJob();
      break;
  }
}

// A wrong stage ends the whole job, not just the step, because frames and record can no longer be
// assumed to match what the step expects. The caller must return at once on false.
bool TarkuSpeculativeRenderJob::checkStage(int required, const char* warning) {
  if (m_stage == required) return true;
  vexo_logWarning(warning, getToolTipName(), int(m_stage));
  endJob();
  return false;
}

// Makes two round trips to the main thread: one to set the job up for the composition, and one to
// move on to file generation if there is anything to do. Failure of either ends the job.
void TarkuSpeculativeRenderJob::gotoFileGenerationSetupStage() {
  if (!checkStage(STAGE_IDLE,
                  "Invalid %s state transition.  We must be in idle state before we can go to file generation "
                  "state. We were in: %d"))
    return;
  vexo_log("%s moving to File Generation Setup State.", name());
  // Set before any request goes out: notify() reads m_stage when a reply arrives, and the next
  // step's checkStage() expects this value.
  m_stage = STAGE_FILE_GEN_SETUP;
  bool ok = false;
  auto* cond = new Vexo_CondVar();
  auto* setupEvent = new TarkuSpecRenderSetupEvent();
  setupEvent->cond = cond;
  setupEvent->job = this;
  setupEvent->compId = getDesiredCompID();
  setupEvent->result = &ok;
  // The event writes its answer through a pointer to this function's local ok, so the result may
  // be read only after the wait. ok starts as false, so an event that sets nothing counts as a
  // failure.
  postIdleAndWait(setupEvent, cond);
  if (!ok) {
    vexo_logError("Unable to Setup %s", name());
    endJob();
    return;
  }
  // 0 means there is nothing to render. This is a normal end and is not recorded as an error.
  if (analyzeSetupCriteria() == 0) {
    vexo_log("Setup Criteria has indicated there is no need to proceed with: %s", name());
    endJob();
    return;
  }
  cleanupWorkers();
  vexo_log("Setting up for %s analysis", name());
  ok = false;
  cond = new Vexo_CondVar();
  auto* move = new TarkuSpecRenderMoveToFileGenerationEvent();
  move->cond = cond;
  move->job = this;
  move->compId = getDesiredCompID();
  move->result = &ok;
  postIdleAndWait(move, cond);
  if (!ok) {
    vexo_logError("Unable to complete File Generation Setup State.");
    endJob();
  }
}

void TarkuSpeculativeRenderJob::gotoFileGenerationStage() {
  if (!checkStage(STAGE_FILE_GEN_SETUP,
                  "Invalid %s state transition.  We must be in file gen setup state before we can go to file "
                  "generation state. We were in: %d"))
    return;
  vexo_log("Starting File Generation stage for: %s", getToolTipName());
  m_stage = STAGE_FILE_GEN;
  cleanupWorkers();
  // Only queues the work and returns while the instances are still rendering. The stage itself is
  // over when the last sequence worker reports in onRenderItemDone(), unless this step found a
  // reason to end the job.
  processRenderWork();
  vexo_log("Completing File Generation stage for: %s", getToolTipName());
}

void TarkuSpeculativeRenderJob::gotoEncodeSetupStage() {
  if (!checkStage(STAGE_FILE_GEN,
                  "Invalid %s state transition.  We must be in file generation state before we can go to encode "
                  "setup state. We were in: %d"))
    return;
  vexo_log("Starting Encode Setup stage for: %s", getToolTipName());
  m_stage = STAGE_ENCODE_SETUP;
  cleanupWorkers();
  if (m_helper->directOutput) {
    // The frames are the user's own output: the period is up to date only
    // when every one of them was written. The frames the instances reported
    // are checked and recorded on the main thread: every such event queued
    // before this step has run once the barrier has; then the record is
    // brought in line with the files.
    auto* cond = new Vexo_CondVar();
    auto* barrier = new TarkuSpecRenderIdleBarrierEvent();
    barrier->cond = cond;
    postIdleAndWait(barrier, cond);
    std::map<int, UnwrittenFrame> unwritten;
    {
      TarkuSpecRenderItem* item = nullptr;
      {
        Vexo_MutexLocker lock(m_dataLock);
        item = m_helper->renderItem;
        m_helper->synchronizeMemoryWithRangedDisk();
      }
      // Called outside the block above because unwrittenFrames() takes m_dataLock itself.
      if (item)
        unwritten = unwrittenFrames(item->outputPath, item->firstFrame, item->lastFrame, item->projectStartFrameOffset);
    }
    if (!unwritten.empty()) {
      endWithFramesNotWritten(unwritten);
      return;
    }
    vexo_log("Final Output has been rendered already - no need to encode.");
    {
      Vexo_MutexLocker lock(m_dataLock);
      m_helper->setResultsUpToDateInPISS(true);
    }
    actOnResultsUpToDateInPISS();
    return;
  }
  vexo_log("Analyzing frame data to generate final results for %s", getToolTipName());
  // Frames in the cache still have to become the final output, so the main thread is asked to
  // prepare the encode. The stage is then completed by a set-up reply, which onOtherMessage()
  // turns into the next step.
  bool ok = false;
  auto* cond = new Vexo_CondVar();
  auto* move = new TarkuSpecRenderMoveToEncodeEvent();
  move->cond = cond;
  move->job = this;
  move->result = &ok;
  postIdleAndWait(move, cond);
  if (!ok) {
    vexo_logError("Unable to complete Encode Setup Stage.");
    endJob();
  }
}

void TarkuSpeculativeRenderJob::gotoEncodeStage() {
  if (!checkStage(STAGE_ENCODE_SETUP,
                  "Invalid %s state transition.  We must be in encode setup state before we can go to encode "
                  "state. We were in: %d"))
    return;
  vexo_log("Starting Encode stage for: %s", getToolTipName());
  m_stage = STAGE_ENCODE;
  cleanupWorkers();
  processRenderWork();
}

void TarkuSpeculativeRenderJob::gotoRevalidateResultsStage() {
  if (!checkStage(STAGE_ENCODE,
                  "Invalid %s state transition.  We must be in encode state before we can go to results validate "
                  "state. We were in: %d"))
    return;
  vexo_log("Starting Validate Results stage for: %s", getToolTipName());
  m_stage = STAGE_REVALIDATE;
  cleanupWorkers();
  // In this stage no frame is handed out: processRenderWork() asks the main thread one question,
  // stores the answer in the record and ends the job, so no reply is needed to finish it.
  processRenderWork();
}

void TarkuSpeculativeRenderJob::cleanupWorkers() {
  sendCleanupTo(m_numLiveProcesses);
}

void TarkuSpeculativeRenderJob::actOnResultsUpToDateInPISS() {
  vexo_log("Results are up to date.  Nothing needs to be done");
  stopIdleProcessing();
  m_stage = STAGE_IDLE;
}

bool TarkuSpeculativeRenderJob::turnOffCurrentItemProxy(bool* turnedOff) {
  return m_helper->turnOffCurrentItemProxy(turnedOff) == 0;
}

// ---------------------------------------------------------------------------
// Render work (kick-off thread)

void TarkuSpeculativeRenderJob::processRenderWork() {
  // Shared by three stages. Revalidation asks the host whether the results hold and ends there.
  // File generation renders the frames that are missing or stale. Encoding needs every frame and
  // ends the job if one is missing.
  m_framesDone = 0;
  TarkuSpecRenderItem* item = nullptr;
  {
    Vexo_MutexLocker lock(m_dataLock);
    item = m_helper->renderItem;
  }
  if (!item) {
    vexo_logError("Render Item for AEGP was NULL!!");
    endJob();
    return;
  }
  {
    // Reader threads look at the frame set, so the old one is deleted and cleared under its lock
    // before the new range is known.
    Vexo_MutexLocker lock(m_frameSetLock);
    delete m_frameSet;
    m_frameSet = nullptr;
  }
  m_pulldownMode = 0;
  m_outputFrameRate = 1.0;
  m_compFrameRate = 1.0;
  m_projectStartFrameOffset = 0;

  const bool temporal = item->temporallyDependentEffects;
  if (temporal) {
    vexo_log("There were Tightly Coupled effects found");
    // exchange() returns the old value, so the warning is given once per job although both the
    // file generation and the encode stage come through here.
    if (!m_temporalWarningGiven.exchange(true)) {
      char text[1024];
      snprintf(text, sizeof text,
               "%s has detected the use of a temporally dependant effect - performance may be degraded. Please "
               "consult the %s User Guide for further details.",
               "Ambrel Pro", "Ambrel Pro");
      historyRow(EVENT_HISTORY_WARNING, "Performance Alert", text);
      char notice[1024];
      snprintf(notice, sizeof notice, "%s has detected a temporally dependant effect. Performance may be degraded.",
               "Ambrel Pro");
      char* url = plugin ? plugin->getEventHistoryURL() : nullptr;
      if (plugin) plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(1, notice, url ? url : "", 1));
      // The string is released with free(), so it is malloc memory owned by this function; free()
      // on null, when there is no plugin, does nothing.
      free(url);
    }
  }
  int workers = getNumRenderWorkers();
  // With temporally dependent effects the frames of the range belong together, so one worker
  // renders them all instead of several sharing them out.
  if (temporal && workers > 1) workers = 1;
  const int stage = m_stage;
  const int first = item->firstFrame;
  const int last = item->lastFrame;
  {
    Vexo_MutexLocker lock(m_frameSetLock);
    if (stage == STAGE_FILE_GEN)
      m_frameSet = new Vexo_AdvancedRTFMFrameSet(first, last, workers);
    else
      m_frameSet = new Vexo_RTFMFrameSet(first, last, workers);
  }
  m_pulldownMode = int(item->pulldownPhase);
  m_outputFrameRate = item->outputFrameRate;
  m_compFrameRate = item->compFrameRate;
  m_projectStartFrameOffset = item->projectStartFrameOffset;
  const int count = last - first + 1;

  if (stage == STAGE_REVALIDATE) {
    bool ok = false;
    auto* cond = new Vexo_CondVar();
    auto* event = new TarkuResultsUpToDateEvent();
    event->cond = cond;
    event->job = this;
    event->valid = true;
    event->result = &ok;
    postIdleAndWait(event, cond);
    vexo_log("Validate stage setResultsUpToDate:[%d]", int(ok));
    {
      Vexo_MutexLocker lock(m_dataLock);
      m_helper->setResultsUpToDateInPISS(ok);
      // After a positive answer the record and each of its frames take the project's current
      // stamp. The next check then asks about changes since now, not since each frame was
      // rendered.
      if (ok && m_helper->pissData) {
        m_helper->pissData->projectTimeStamp = m_helper->projectTimeStamp;
        for (auto& entry : m_helper->pissData->frames) entry.second = m_helper->projectTimeStamp;
      }
    }
    vexo_log("%s Encoding is complete. Results were: [%d]. Processing was:[%d] Going idle.", name(), 1, int(ok));
    sendProgress(100, count, count, 0);
    endJob();
    return;
  }

  const bool missing = areManagedFilesMissing(item->outputPath, first, last, m_projectStartFrameOffset, temporal);
  // A stop during the walk over the cached frames ends the step here.
  if (m_idleDone) return;
  if (missing) {
    vexo_log("Results are not up to date.");
    vexo_log("areFilesMissing setResultsUpToDate:[%d]", 0);
    {
      Vexo_MutexLocker lock(m_dataLock);
      m_helper->setResultsUpToDateInPISS(false);
    }
    if (stage == STAGE_FILE_GEN && !m_blockedFrames.empty()) {
      // Frames that cannot be written where the host writes them are never
      // handed out; when they are all that is missing, nothing is rendered.
      std::map<int, UnwrittenFrame> unwritten = unwrittenFrames(item->outputPath, first, last,
                                                                m_projectStartFrameOffset);
      // An empty problem means the name is free and the frame can still be rendered. If frames 3
      // and 7 are missing and only 3 is blocked, the flag turns false and the stage goes on to
      // render 7.
      bool onlyBlocked = !unwritten.empty();
      for (const auto& entry : unwritten)
        if (entry.second.problem.empty()) onlyBlocked = false;
      if (onlyBlocked) {
        endWithFramesNotWritten(unwritten);
        return;
      }
    }
    // A refusal here ends this job, but the controller is asked to evaluate the speculative work
    // again, so a later job can take it up.
    if (notifyFilesMissing() != 0) {
      vexo_logWarning("Unable to proceed since not all files are valid.");
      endJob();
      vexo_log("Speculative Operations are being re-invoked");
      if (m_controller) m_controller->requestSpecReevaluation();
      return;
    }
    if (stage == STAGE_ENCODE) {
      vexo_logWarning("Unable to begin encoding the results since not all files are valid.");
      endJob();
      return;
    }
  }
  bool upToDate = false;
  {
    Vexo_MutexLocker lock(m_dataLock);
    m_helper->swapStartEndFrameValues(first, last, m_projectStartFrameOffset);
    upToDate = m_helper->getResultsUpToDateInPISS() != 0;
  }
  // The flag can still be set here only if no frame was missing, as the branch above sets it to
  // false otherwise. Then the output already matches the frames and no work is queued.
  if (upToDate) {
    actOnResultsUpToDateInPISS();
    return;
  }
  // reportPercent() drops values that do not rise, so each stage has to start again from 0.
  m_lastPercent = 0;
  if (stage == STAGE_FILE_GEN) sendProgress(-10, count, 0, count);
  vexo_log("Spec stage info. Stage:[%d] Files missing:[%d] up to date results:[%d]", stage, int(missing),
           int(upToDate));
  // Reset before any work is queued, because onRenderItemDone() compares it with the number of
  // sequence workers to find the end of the stage.
  m_sequenceDone = 0;
  const TARKU_RTFM_RENDER_TYPES type = stage == STAGE_FILE_GEN ? TARKU_RTFM_FAST_RENDER : TARKU_RTFM_SPEC_RENDER_ENCODE;
  // The set-up event is queued ahead of the render events, so the job thread comes to it before it
  // asks a worker for a frame. Workers are numbered from 1, and each gets one first request; later
  // ones follow from the replies.
  addWorkEvent(new TarkuSpecRenderEncodeSetupEvent(this, item, type));
  addWorkEvent(new Vexo_RTFMRenderEvent(this, unsigned(workers), true, type, -1, -1, -1));
  for (int w = 1; w <= workers; ++w)
    addWorkEvent(new Vexo_RTFMRenderEvent(this, unsigned(w), false, TARKU_RTFM_SPEC_RENDER_ENCODE, -1, -1, -1));
  vexo_log("Triggering start of Speculative Render.");
  m_workSignal->trigger(false);
}

// True when at least one frame must be rendered, when the cache would overflow, or when the job
// stopped during the walk. More than a query: it drops stale entries from the record and, in file
// generation, deletes files the record does not vouch for and marks the frames that are not to be
// handed out.
bool TarkuSpeculativeRenderJob::areManagedFilesMissing(const char* path, int first, int last, int offset,
                                                       bool temporal) {
  bool missing = false;
  int count = 0;
  const int stage = m_stage;
  bool haveData = false;
  {
    Vexo_MutexLocker lock(m_dataLock);
    haveData = m_helper->pissData != nullptr;
  }
  // Without a record nothing says which project state the files belong to, so they are removed and
  // the whole range counts as missing.
  if (!haveData) {
    vexo_logWarning("No Persistent Storage Data. so we are missing files");
    TarkuSpecRenderPISSHelper::removeFilesFromDisk(path, first, last, offset);
    missing = true;
    count = last - first + 1;
  } else {
    // Only file generation brings the folder in line with the record; the encode stage checks the
    // entries as they are.
    if (stage == STAGE_FILE_GEN) {
      Vexo_MutexLocker lock(m_dataLock);
      m_helper->pissData->synchronizeRangedDiskWithMemory(path, first, last, offset);
    }
    for (int f = first; f <= last; ++f) {
      bool have = false;
      AEGP_TimeStamp stamp = {};
      {
        // Held for the lookup only and released before isFrameStillValid(), which waits for the
        // main thread. Idle events run there and may need m_dataLock themselves. The stamp is
        // copied out because the entry may be gone once the lock is free.
        Vexo_MutexLocker lock(m_dataLock);
        auto it = m_helper->pissData->frames.find(f);
        if (it != m_helper->pissData->frames.end()) {
          have = true;
          stamp = it->second;
        }
      }
      if (!have) {
        vexo_logWarning("Missing frame(%d)", f);
        ++count;
        missing = true;
      } else {
        const bool valid = isFrameStillValid(f, stamp);
        // A job that stops while it walks the cache keeps every frame it
        // has not been able to ask about: "not valid" here only means
        // "not asked".
        if (m_idleDone) {
          vexo_log("Stopped while checking the cached frames; the cache is left as it is.");
          return true;
        }
        if (!valid) {
          vexo_logWarning("Frame (%d) (on disk=%d) is out of date ", f, f + offset);
          ++count;
          missing = true;
          removeInvalidFrame(f);
        }
      }
      // One bad frame condemns the whole range here, so asking about the rest would be wasted
      // effort.
      if (temporal && missing) break;
    }
    if (temporal && missing) {
      // Files and entries go together, so the record never vouches for a deleted frame. In a range
      // of 0 to 99 with only frame 40 stale, all 100 frames are dropped and count becomes 100.
      TarkuSpecRenderPISSHelper::removeFilesFromDisk(path, first, last, offset);
      for (int f = first; f <= last; ++f) removeInvalidFrame(f);
      count = last - first + 1;
    }
  }
  if (stage == STAGE_FILE_GEN) {
    m_blockedFrames.clear();
    if (haveData) {
      for (const auto& entry : unwrittenFrames(path, first, last, offset)) {
        if (entry.second.problem.empty()) continue;
        vexo_logWarning("Frame (%d) cannot be written to [%s]: %s", entry.first, entry.second.name.c_str(),
                        entry.second.problem.c_str());
        m_blockedFrames.insert(entry);
      }
    }
    {
      Vexo_MutexLocker lock(m_dataLock);
      // Taken after m_dataLock; code that needs both must keep this order, or two threads could
      // block each other.
      Vexo_MutexLocker setLock(m_frameSetLock);
      // DONE here means "do not hand out". It covers frames already recorded and frames whose name
      // is blocked; the latter have no entry in the record, so unwrittenFrames() still finds them
      // later.
      if (m_helper->pissData && m_frameSet)
        for (int f = first; f <= last; ++f)
          if (m_helper->pissData->frames.count(f) || m_blockedFrames.count(f))
            m_frameSet->setInitialFrameStatus(f, FRAME_STATUS_DONE);
    }
    // Output written straight to the user's own sequence does not go into the cache, so the
    // overflow test concerns cached frames only. It weighs just the frames still to be rendered,
    // count times the approximate frame size.
    if (!m_helper->directOutput && m_controller && m_controller->cacheOverflowWarningArmed()) {
      TarkuProjectSettings settings(TARKU_COMP_SETTINGS, m_helper->projectName.c_str(),
                                    m_helper->projectPath.c_str(), m_helper->compName.c_str(), 0, 0, false, false,
                                    false);
      unsigned long frameSize = 0;
      {
        Vexo_MutexLocker lock(m_dataLock);
        frameSize = m_helper->renderItem ? m_helper->renderItem->approximateFrameSize : 0;
      }
      if (TarkuPISSConfigHelper::isCacheCheckingMode(&settings) &&
          TarkuPISSConfigHelper::determineIfCacheWillOverflow(count, frameSize)) {
        vexo_logDev("We are going to overflow cache");
        missing = true;
        m_controller->requestCacheOverflowHandling();
      }
    }
  }
  return missing;
}

// Lists the frames of the range without an entry in the record, each with its file name and the
// reason it cannot be written, empty if the name is free. An empty map also comes back for a path
// without a frame field or when there is no record, so it does not by itself prove that frames
// were written.
std::map<int, TarkuSpeculativeRenderJob::UnwrittenFrame> TarkuSpeculativeRenderJob::unwrittenFrames(
    const char* path, int first, int last, int offset) {
  std::map<int, UnwrittenFrame> unwritten;
  std::vector<std::string> written;
  // Only a path with a frame field names each frame's file (the host
  // writes a one-frame render without a field under the path itself).
  if (!path || !vexoHasSequenceFrameField(path)) return unwritten;
  {
    Vexo_MutexLocker lock(m_dataLock);
    if (!m_helper->pissData) return unwritten;
    for (int f = first; f <= last; ++f) {
      char name[1024];
      // The file carries frame + offset, not the frame number: with "shot_[####].png", frame 7 and
      // offset 100 give "shot_0107.png".
      TarkuSpecRenderPISSHelper::frameFileName(path, f, offset, name, sizeof name);
      if (m_helper->pissData->frames.count(f)) {
        written.push_back(name);
      } else {
        UnwrittenFrame frame;
        frame.name = name;
        unwritten[f] = frame;
      }
      // Leaves before the increment, which would overflow an int if last were the largest one.
      if (f == last) break;
    }
  }
  // The files are looked at after m_dataLock is released, so a slow disk holds up no thread that
  // needs the record.
  for (auto& entry : unwritten)
    entry.second.problem = TarkuSpecRenderPISSHelper::frameNameProblem(entry.second.name.c_str());
  // m_dataLock has been released by now, and tellFramesNotWritten() takes the two locks one after
  // the other as well. Keep them apart, so that no lock order arises between them.
  std::lock_guard<std::mutex> lock(toldFramesLock());
  for (const std::string& name : written) toldFrames().erase(name);
  return unwritten;
}

// Tells the user of the frames that have not been told with the same reason. They are noted as
// told before the message is built, so a job in the next idle period with the same result only
// writes a log line.
void TarkuSpeculativeRenderJob::tellFramesNotWritten(const std::map<int, UnwrittenFrame>& frames) {
  std::vector<std::pair<int, UnwrittenFrame>> untold;
  {
    std::lock_guard<std::mutex> lock(toldFramesLock());
    for (const auto& entry : frames) {
      const std::string reason = entry.second.problem.empty() ? "the render did not write it" : entry.second.problem;
      auto told = toldFrames().find(entry.second.name);
      if (told != toldFrames().end() && told->second == reason) continue;
      toldFrames()[entry.second.name] = reason;
      UnwrittenFrame frame = entry.second;
      frame.problem = reason;
      untold.push_back({entry.first, frame});
    }
  }
  if (untold.empty()) {
    vexo_log("The frames that could not be written were told already.");
    return;
  }
  const char* what = m_activity == PROXY ? "precomp proxy render" : "speculative render";
  std::string comp;
  {
    Vexo_MutexLocker lock(m_dataLock);
    comp = m_helper->compName;
  }
  bool blocked = false;
  // Compares with the very text put in as the default reason above; the two literals must stay
  // identical. A single blocked frame among many is enough to choose the closing sentence about
  // names that are taken.
  for (const auto& entry : untold) blocked = blocked || entry.second.problem != "the render did not write it";
  std::string text = "The " + std::string(what) + " of \"" + comp + "\" could not write ";
  const size_t kListed = 10;
  if (untold.size() == 1) {
    const auto& only = untold.front();
    text += "frame " + std::to_string(only.first) + " to " + only.second.name + ": " + only.second.problem + ".";
  } else {
    // The list is cut after ten frames to keep the text readable: 12 frames give ten names
    // followed by "; and 2 more".
    text += std::to_string(untold.size()) + " frames:";
    for (size_t i = 0; i < untold.size() && i < kListed; ++i)
      text += std::string(i ? ";" : "") + " frame " + std::to_string(untold[i].first) + " to " +
              untold[i].second.name + " (" + untold[i].second.problem + ")";
    if (untold.size() > kListed) text += "; and " + std::to_string(untold.size() - kListed) + " more";
    text += ".";
  }
  text += blocked ? " Nothing is written over what stands at a frame's name; that frame is rendered once its name is "
                    "free, and the results are not up to date until then."
                  : " The results are not up to date; the frame is rendered again in a later idle period.";
  vexo_logError("%s", text.c_str());
  historyRow(EVENT_HISTORY_ERROR, "Frames Not Written", text.c_str());
  if (plugin) {
    const std::string notice = "Ambrel Pro could not write every frame of \"" + comp + "\". See the Event History.";
    char* url = plugin->getEventHistoryURL();
    plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(1, notice.c_str(), url ? url : "", 1));
    free(url);
  }
}

void TarkuSpeculativeRenderJob::endWithFramesNotWritten(const std::map<int, UnwrittenFrame>& frames) {
  vexo_log("Results are not up to date.");
  vexo_log("%d frames are not written; the period ends without its results.", int(frames.size()));
  {
    Vexo_MutexLocker lock(m_dataLock);
    m_helper->setResultsUpToDateInPISS(false);
  }
  tellFramesNotWritten(frames);
  // The bar goes to its end although the work is incomplete: with 100 frames and 3 unwritten it
  // shows 97 completed and 0 pending.
  const int n = frameCount();
  sendProgress(100, n, n - int(frames.size()), 0);
  endJob();
}

// Asks the main thread and blocks until it answers, so it must not be called there or with
// m_dataLock held. False means either "stale" or "could not ask"; the caller has to look at
// m_idleDone before it discards a frame.
bool TarkuSpeculativeRenderJob::isFrameStillValid(int frame, AEGP_TimeStamp stamp) {
  if (m_idleDone) {
    vexo_log("Idle processing is done, so isFrameStillValid cannot proceed. Returning false for: %d", frame);
    return false;
  }
  bool result = false;
  auto* cond = new Vexo_CondVar();
  auto* event = new TarkuSpecRenderIsFrameValidEvent();
  event->cond = cond;
  event->job = this;
  event->frame = frame;
  event->stamp = stamp;
  event->result = &result;
  postIdleAndWait(event, cond);
  return result;
}

// ---------------------------------------------------------------------------
// The job thread

int TarkuSpeculativeRenderJob::run() {
  vexo_log("%s run invoked", name());
  // Once the job has stopped (and sent its Cleanup messages) no further
  // set-up or frame request goes out to the instances (skipWorkEvent).
  runWorkLoop();
  vexo_log("%s run completed", name());
  return 0;
}

void TarkuSpeculativeRenderJob::logWaitingForWork() {
  vexo_logDev("%s waiting for workQueue to get work added to it", name());
}

int TarkuSpeculativeRenderJob::stop() {
  vexo_log("Stop called");
  // The loop is told to end before the null event is queued, so a job thread that wakes for that
  // event finds the stop already requested.
  stopWorkLoop();
  addWorkEvent(nullptr);
  vexo_log("Done stopping");
  return 0;
}

// ---------------------------------------------------------------------------
// Replies (pipe reader threads)

void TarkuSpeculativeRenderJob::errorEvent(int instance, int code, const char* text, const char* path) {
  auto* event = new Vexo_RTFMErrorEvent(this, instance, code, text, path);
  // The job runs without the user having asked for it, so an instance's error does not interrupt
  // with a popup. The event is queued for the job thread and not handled on the reader thread.
  event->setPopupMode(false);
  addWorkEvent(event);
}

// Called from several reader threads, so values may arrive out of order; 0 and anything not above
// the last report are dropped. 100 or more only clears the tooltip: the progress event for the end
// of a stage is sent by the code that finishes it.
void TarkuSpeculativeRenderJob::reportPercent(int percent, int total, const char* phase) {
  int last = m_lastPercent;
  if (percent == 0 || percent <= last) return;
  if (percent < 100) {
    // Only the thread that raises the last reported percentage sends it.
    if (!m_lastPercent.compare_exchange_strong(last, percent)) return;
    const int done = m_framesDone;
    sendProgress(percent, total, done, total - done);
    char tip[128];
    snprintf(tip, sizeof tip, "%s: %s Phase\nFrame %ld of %ld\nComplete: %d%%", getToolTipName(), phase, long(done),
             long(total), percent);
    if (plugin) plugin->enqueueUIManagerEvent(new VexoTooltipEvent(tip));
  } else if (plugin) {
    plugin->enqueueUIManagerEvent(new VexoTooltipEvent(""));
  }
}

// Estimates how many frames the instances really render, which can differ from the number of
// output frames, and turns the frames done into a percentage of that.
void TarkuSpeculativeRenderJob::reportRenderProgress() {
  int total = frameCount();
  long pulldown = 0;
  int fieldOrder = 0;
  {
    Vexo_MutexLocker lock(m_dataLock);
    if (m_helper->renderItem) {
      pulldown = m_helper->renderItem->pulldownPhase;
      fieldOrder = m_helper->renderItem->fieldOrder;
    }
  }
  // With pulldown, four rendered frames make five output frames: 100 become 80, and 101 become
  // 80.8, rounded up to 81. Otherwise, output in fields needs two renders per frame, so 100 become
  // 200. Pulldown is tested first, and the two are not combined.
  if (sequenceFileRender() && pulldown != 0)
    total = int(ceil(total * 4.0 / 5.0));
  else if (fieldOrder != 0)
    total = total * 2;
  if (total < 1) {
    vexo_logError("Numerical error for the total number of frames calculation. Using 1 to prevent numerical overflow");
    total = 1;
  }
  int percent = int(100.0 * double(int(m_framesDone)) / double(total));
  // When an encode follows, rendering fills only the first half of the bar: 50 of 200 frames are
  // 25 percent, shown as 12 after integer division.
  if (!m_helper->directOutput) percent /= 2;
  reportPercent(percent, total, "Render");
}

void TarkuSpeculativeRenderJob::reportEncodeProgress() {
  int total = frameCount();
  if (total < 1) {
    vexo_logError("Numerical error for the total number of frames calculation. Using 1 to prevent numerical overflow");
    total = 1;
  }
  // Continues from the 50 at which rendering ended: 25 of 100 frames give 50 + 25 / 2, which is
  // 62.
  const int percent = 50 + int(100.0 * double(int(m_framesDone)) / double(total)) / 2;
  reportPercent(percent, total, "Encode");
}

void TarkuSpeculativeRenderJob::reportProgress(bool sequence) {
  if (sequence)
    reportRenderProgress();
  else
    reportEncodeProgress();
}

void TarkuSpeculativeRenderJob::notify(VexoIPCEvent* message) {
  if (!message) return;
  // Counted before anything else is looked at, so quiesceThreads() waits for this call even if it
  // only discards its message. The call owns the message and deletes it on each way out.
  ActiveCall active(&m_activeCalls);
  if (m_idleDone) {
    vexo_log("Idle processing stopped. Discarding all incoming ipc events");
    delete message;
    return;
  }
  // The next step is started after the state lock is released: starting
  // it waits for the previous step's thread, which may itself wait for the
  // lock or for the main thread.
  bool advance = false;
  {
    Vexo_MutexLocker lock(m_stateLock);
    // Tested again because the job may have ended while this thread waited for the lock;
    // stopIdleProcessing() sets the flag under the same lock.
    if (m_idleDone) {
      vexo_log("Idle processing stopped. Discarding all incoming ipc events");
      delete message;
      return;
    }
    const int stage = m_stage;
    // m_replyStage and m_advance carry the stage to the handlers and their verdict back. They are
    // meaningful only during dispatchReply() under m_stateLock, and the fixed copy keeps one reply
    // in one stage even if a step changes m_stage meanwhile.
    m_replyStage = stage;
    m_advance = false;
    dispatchReply(message);
    advance = m_advance;
    // One step per stage: a second reply that would end the same stage
    // (a late or repeated answer) starts nothing.
    if (advance) {
      // Relies on the stage constants rising in the order the stages run; the mark starts at -1,
      // below them all. If two replies complete the same stage, the second finds its stage equal
      // to the mark and is ignored.
      if (stage <= m_lastAdvancedFrom) {
        vexo_log("A step for stage %d was already started; ignoring the reply.", stage);
        advance = false;
      } else {
        m_lastAdvancedFrom = stage;
      }
    }
  }
  delete message;
  if (advance) proceedToNextStage();
}

void TarkuSpeculativeRenderJob::onFrameRendered(int i, VexoProtocolFrameRenderedEvent* rendered) {
  auto* check = new TarkuSpecRenderTotallyValidateFrameEvent();
  check->job = this;
  check->frame = rendered->FrameRendered;
  check->stamp = projectTimeStamp();
  // Here the frame is only to be checked; onFrameEncoding() asks for the same check with true,
  // once the frame has got as far as its file. The check needs the host, so it is queued for the
  // main thread and this reader thread does not wait.
  check->addToStore = false;
  addIdleEvent(check);
  Vexo_RenderJobSkeleton::onFrameRendered(i, rendered);
}

// Frames count as done here only in the encode stage, while file generation counts them in
// onFrameEncoding(), so a frame is not counted twice. In either stage the worker gets its next
// frame if any is left. Accepting the last frame does not end the stage; the task-done message
// does.
void TarkuSpeculativeRenderJob::onFrameEncodeAccepted(int i, VexoProtocolFrameEncodeAcceptedEvent* accepted) {
  if (m_replyStage == STAGE_ENCODE) {
    ++m_framesDone;
    reportProgress(false);
    if (accepted->FrameNumber == getEndFrame())
      vexo_log("Movie Render Should be done soon. Waiting for EncodeTaskDoneEvent.");
  }
  if (moreFrames()) addWorkEvent(nextFrameEvent(accepted->Worker));
}

void TarkuSpeculativeRenderJob::onFrameEncoding(int i, VexoProtocolFrameEncodingEvent* encoding) {
  if (m_replyStage != STAGE_FILE_GEN) return;
  auto* check = new TarkuSpecRenderTotallyValidateFrameEvent();
  check->job = this;
  check->frame = encoding->FrameNumber;
  check->stamp = projectTimeStamp();
  check->addToStore = true;
  addIdleEvent(check);
  ++m_framesDone;
  reportProgress(true);
}

void TarkuSpeculativeRenderJob::onFrameEncodeTaskDone(int i, VexoProtocolFrameEncodeTaskDoneEvent* done) {
  vexo_log("IMPORTANT!!  The EncoderWorker is telling me that it is done its RQ Item");
  // Only a request: notify() starts the revalidation step after it has released m_stateLock.
  m_advance = true;
}

void TarkuSpeculativeRenderJob::onRenderItemDone(int i, VexoProtocolRenderItemDoneEvent* done) {
  setProcessState(i, RTFM_PROCESS_AVAILABLE);
  // Each sequence worker reports once its share is finished, and only the report that completes
  // the number ends the stage; the test for equality keeps a surplus report from ending it again.
  if (++m_sequenceDone == m_numSequenceWorkers) {
    vexo_log("We're done this render item.");
    const int n = frameCount();
    if (!m_helper->directOutput) sendProgress(50, n, 0, n);
    {
      // notify() already holds m_stateLock here, so the order is state lock, then data lock. Code
      // holding m_dataLock must not call stopIdleProcessing(), which takes them the other way
      // round.
      Vexo_MutexLocker data(m_dataLock);
      m_helper->synchronizeMemoryWithRangedDisk();
    }
    m_advance = true;
  }
}

void TarkuSpeculativeRenderJob::onOtherMessage(VexoIPCEvent* message) {
  if (message->eventType != kVexoProtocolSpecRenderSetupDoneEvent) {
    vexo_logWarning("------RENDER received unknown notification while rendering[%d]!", message->eventType);
    return;
  }
  auto* done = static_cast<VexoProtocolSpecRenderSetupDoneEvent*>(message);
  vexo_log("A Setup Render done occurred. We were in stage: %d", m_replyStage);
  // The new item has to be in place before the stage advances, because the next step reads its
  // range and output path from it. The cast above relies on the event type tested first.
  adoptRenderItem(done);
  m_advance = true;
}

void TarkuSpeculativeRenderJob::adoptRenderItem(VexoProtocolSpecRenderSetupDoneEvent* message) {
  Vexo_MutexLocker data(m_dataLock);
  m_helper->constructRenderItem(message);
  // Set under the same lock as the item, so a reader cannot pair the new item with the old project
  // path. It becomes empty when there is no item or the item has no path.
  m_encoderProjPath =
      m_helper->renderItem && m_helper->renderItem->projectPath ? m_helper->renderItem->projectPath : "";
}

// ---------------------------------------------------------------------------
// Ending

void TarkuSpeculativeRenderJob::stopJob() {
  // Only the first caller gets through, whether the pump or abortJob(). The job leaves the lists
  // and the instances are sent their clean-up before m_idleDone is raised; the threads are not
  // waited for here, which is left to quiesceThreads().
  if (!enterStopOnce()) return;
  ActiveCall active(&m_activeCalls);
  leaveListsAndCleanUpInstances();
  stopIdleProcessing();
  vexo_log("%s::stopJob() complete", name());
}

int TarkuSpeculativeRenderJob::abortJob() {
  stopJob();
  return 0;
}

int TarkuSpeculativeRenderJob::cleanup() {
  // Runs once. The threads are quiesced before the last progress event, with an empty name and -1
  // percent, so no late report from them can follow it. The destructor repeats the removal and the
  // quiescing for a job deleted without this call.
  if (!enterCleanupOnce()) return 0;
  vexo_log("%s::cleanup()", name());
  removeListenersFromMainThread();
  quiesceThreads();
  if (plugin) plugin->enqueueUIManagerEvent(new VexoProgressUpdateEvent(0, getJobType(), "", 0, -1, 0, 0, 0));
  vexo_log("%s::cleanup() Done", name());
  return 0;
}
