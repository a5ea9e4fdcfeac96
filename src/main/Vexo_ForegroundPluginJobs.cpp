// The operations that start and stop the foreground's one job, and what the
// controller asks of the speculative code, the Quevane queue, the external
// renderers and the plug-in's dialogs.
//
// The stops work on any job through the job base. The starters need the
// job classes of their own subsystems; where a job class is not part of
// this build the starter logs that and acts on nothing, so the host's
// command goes on as if the plug-in had not taken it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "RenderControlFiles.h"
#include "TarkuExternalRenderController.h"
#include "TarkuExternalRenderFactory.h"
#include "TarkuPISSConfigHelper.h"
#include "TarkuQuevaneJob.h"
#include "TarkuQuevaneQueue.h"
#include "TarkuQuevaneStoreThread.h"
#include "TarkuSpeculativePreviewJob.h"
#include "TarkuSpeculativeRenderJob.h"
#include "Tarku2_SpecProxyJob.h"
#include "TarkuAEGPUtilities.h"
#include "VexoIPCEvent.h"
#include "VexoJob.h"
#include "VexoModalAlerts.h"
#include "VexoTemporaryFiles.h"
#include "VexoPlugin.h"
#include "Vexo_ForegroundPlugin.h"
#include "Tarku_SpeculativePreviewAEGPHelper.h"
#include "Vexo_Logging.h"
#include "Vexo_PreviewFrameDispatcher.h"
#include "Vexo_PreviewJob.h"
#include "Vexo_RTFMJob.h"
#include "Tarku_CommitToDiskJob.h"

// Two separate sweeps run here: the fast-render job class clears its own leftovers first, then the
// general temporary-file store clears what gone processes noted. Only the second reports a count,
// and a count of zero is not logged.
void Vexo_ForegroundPlugin::removeJobLeftovers() {
  Vexo_RTFMJob::removeLeftoversOfGoneHosts();
  const int removed = VexoTemporaryFiles::removeLeftoversOfGoneProcesses();
  if (removed) vexo_log("Removed %d temporary files and folders of jobs of processes that are gone.", removed);
}

void Vexo_ForegroundPlugin::logNoJob(const char* operation) {
  vexo_log("Vexo_ForegroundPlugin::%s(): the job for this command is not part of this build; nothing was started.",
           operation);
}

// Shared by stopPreview() and _stopSpecPreview(), before they clean up and delete the job. The
// stopping type is set only when the job has a dispatcher; while it stands, startStopPreview()
// returns at once, so a preview command that arrives during the teardown starts nothing. The
// callers set JOB_NONE afterwards.
void Vexo_ForegroundPlugin::markPreviewJobStopped(VexoJob* job) {
  // A preview job's stop flag and frame dispatcher belong to the preview
  // job class; a job of the base has neither.
  if (VexoPreviewJob* preview = dynamic_cast<VexoPreviewJob*>(job)) {
    preview->stopByUser();
    if (preview->getDispatcher()) m_currentJobType = JOB_PREVIEW_STOPPING;
  }
}

// ---------------------------------------------------------------------------
// Previews

A_Err Vexo_ForegroundPlugin::startStopPreview(A_Boolean* handled) {
  // A preview that is being torn down is neither stopped twice nor replaced; handled stays
  // untouched.
  if (m_currentJobType == JOB_PREVIEW_STOPPING) return A_Err_NONE;
  const int kind = m_previewType;
  // startPreviewJob() uses the kind as an index into its table of log lines, so a value outside
  // the known kinds must not get past here.
  if (kind < PREVIEW_JOB_STANDARD || kind > PREVIEW_JOB_SHIFT_RAM) {
    vexo_log("Developer error.  Unsupported preview type: %d", kind);
    return 1;
  }
  return startPreviewJob(kind, handled);
}

// Also the fallback of startPreviewJob() when a preview may not start, which is what makes the
// preview command a toggle: with a preview running, the second command ends up here. With any
// other job, or none, it changes nothing and leaves handled as it was.
A_Err Vexo_ForegroundPlugin::stopPreview(A_Boolean* handled) {
  if (!m_enabled || m_currentJobType != JOB_PREVIEW) return A_Err_NONE;
  if (VexoJob* job = m_currentJob) {
    markPreviewJobStopped(job);
    // The pointer is cleared before the teardown, so code that looks at the current job during
    // cleanup() finds none instead of one that is half gone.
    m_currentJob = nullptr;
    job->cleanup();
    delete job;
  }
  m_currentJobType = JOB_NONE;
  if (handled) *handled = 1;
  // exchange() reads and clears the request in one step, so one request turns the speculative
  // operations on again only once.
  if (m_restartSpecOperations.exchange(0)) m_specOperationsOn = 1;
  return A_Err_NONE;
}

// ---------------------------------------------------------------------------
// Fast render, Quevane job, commit to disk

A_Err Vexo_ForegroundPlugin::vexoRender(A_Boolean* handled) {
  vexo_log("Vexo_ForegroundPlugin::vexoRender() - %d %d", m_enabled.load(), m_currentJobType.load());
  // One job at a time: while any job is current, the command is declined with handled untouched
  // and no error. The other starters below use the same test.
  if (!m_enabled || m_currentJob) return A_Err_NONE;
  if (handled) *handled = 1;
  // The host's caches are purged before the job reads the project.
  Vexo_RTFMJob* job = new Vexo_RTFMJob();
  m_plugin->getSuiteHandler()->CommandSuite1()->AEGP_DoCommand(2372);
  const int rc = startJob(job, JOB_FAST_RENDER);
  // The CPU check goes only with a job that really started; a nonzero result is passed on without
  // it.
  if (rc == 0) startCpuCheck();
  return rc;
}

A_Err Vexo_ForegroundPlugin::tarkuQuevane(A_Boolean* handled, bool moveHostItems) {
  vexo_log("Vexo_ForegroundPlugin::tarkuQuevane() - %d %d", m_enabled.load(), m_currentJobType.load());
  if (!m_enabled || m_currentJob) return A_Err_NONE;
  if (handled) *handled = 1;
  return startJob(new TarkuQuevaneJob(moveHostItems), JOB_QUEVANE);
}

// Unlike the starters, this marks the command as handled even when it can do nothing. Items are
// added only if the current job is a Quevane job; a job of another class is passed over without a
// log line.
A_Err Vexo_ForegroundPlugin::addItemsToQuevaneQueue(A_Boolean* handled) {
  if (handled) *handled = 1;
  vexo_log("Vexo_ForegroundPlugin::addItemsToQuevaneQueue() - adding items to a running quevane.");
  if (m_enabled && m_currentJob) {
    if (TarkuQuevaneJob* quevane = dynamic_cast<TarkuQuevaneJob*>(m_currentJob)) return quevane->addItemsToThePISS();
    return A_Err_NONE;
  }
  vexo_logError("AmbrelPro is not enabled or a Quevane is not currently running. Can not add items to quevane.");
  return A_Err_NONE;
}

A_Err Vexo_ForegroundPlugin::tarkuCommitToDisk(A_Boolean* handled) {
  vexo_log("Vexo_ForegroundPlugin::tarkuCommitToDisk() - %d %d", m_enabled.load(), m_currentJobType.load());
  if (!m_enabled || m_currentJob) return A_Err_NONE;
  if (handled) *handled = 1;
  // The checks and the dialog run before the job becomes the current one;
  // meanwhile no other job may start.
  m_currentJobType = JOB_STARTING;
  Tarku_CommitToDiskJob* job = new Tarku_CommitToDiskJob();
  // setup() reports success with 0, the dialog with a nonzero value. If setup() fails the dialog
  // is never shown. In both cases the job has not become the current one, so it is deleted here
  // and the type must go back from JOB_STARTING to JOB_NONE.
  if (job->setup() != 0 || job->promptForRenderSettings() == 0) {
    delete job;
    m_currentJobType = JOB_NONE;
    return 1;  // no commit job runs
  }
  return startJob(job, JOB_COMMIT_TO_DISK);
}

// Stops whatever job is current, choosing the way by its type. Handled is set first, even when no
// job runs, so the inner stops get a throwaway flag. The two switches, requeue and
// reinitialiseQuevane, reach only a Quevane job, through the default branch.
A_Err Vexo_ForegroundPlugin::tarkuSTOPAnything(A_Boolean* handled, bool requeue, bool reinitialiseQuevane) {
  vexo_log("Vexo_ForegroundPlugin::tarkuSTOPAnything()");
  if (handled) *handled = 1;
  if (!m_currentJob) {
    vexo_logError("Attempted to Stop a Job when no Job is running.");
    return A_Err_NONE;
  }
  A_Boolean ignored = 0;
  switch (m_currentJobType) {
    case JOB_PREVIEW:
      // This is the toggle, used here as a stop: since a job is current, startPreviewJob() refuses
      // to start and goes to stopPreview().
      startStopPreview(&ignored);
      return A_Err_NONE;
    case JOB_SPEC_PREVIEW:
      return A_Err_NONE;
    case JOB_SPEC_RENDER:
      _stopSpecRender(&ignored);
      return A_Err_NONE;
    case JOB_PRECOMP_PROXY:
      _stopSpecProxy(&ignored);
      return A_Err_NONE;
    case JOB_COMMIT_TO_DISK:
      vexo_log("STOPPING COMMIT JOB");
      // The commit job is only asked to abort. This branch does not clean it up, delete it or
      // clear the current job, unlike the default branch below.
      m_currentJob->abortJob();
      return A_Err_NONE;
    default: {
      // A pre-empted Quevane job puts its item back to "Queued"; whether
      // Quevane reloads the queue is the caller's choice.
      if (TarkuQuevaneJob* quevane = dynamic_cast<TarkuQuevaneJob*>(m_currentJob)) {
        // A false requeue is not passed on, so it leaves the job's own setting alone, while the
        // reinitialise choice is handed over either way. Both must be set before abortJob(), after
        // which the job is cleaned up and deleted.
        if (requeue) quevane->setRequeue(true);
        quevane->setReinitialise(reinitialiseQuevane);
      }
      // Despite the wording of the log line, this branch is the regular end of Quevane and
      // fast-render jobs as well, since neither has a case of its own.
      vexo_log("STOPPING SOME UNKNOWN JOB");
      VexoJob* job = m_currentJob;
      m_currentJob = nullptr;
      job->abortJob();
      job->cleanup();
      delete job;
      m_currentJobType = JOB_NONE;
      return A_Err_NONE;
    }
  }
}

// ---------------------------------------------------------------------------
// Pre-emption

bool Vexo_ForegroundPlugin::handlePreEmptionForQuevane(A_Boolean* handled) {
  int warn = 1;
  // A setting that cannot be read counts as on, so the user is asked rather than losing render
  // progress unasked.
  if (!m_plugin->getConfigValue("ambrel.show.preemption.warning", &warn)) warn = 1;
  if (warn) {
    // Starts as true, so an answer that never reaches this flag counts as a refusal.
    bool cancelled = true;
    int ticked = askUserWithCheckboxAndCancel(
        "Ambrel Pro Warning",
        "Starting this operation will cause your current quevane to restart from the beginning. Do you want to "
        "proceed?",
        "Don't show this again", false, &cancelled);
    if (cancelled) return false;
    // The tick is saved only after the user has agreed to go on; ticking the box and then
    // cancelling keeps the warning. It is written to disk at once so that it outlasts this
    // session.
    if (ticked == 1) {
      m_plugin->setConfigValue("ambrel.show.preemption.warning", "0");
      m_plugin->writeConfigToDisk();
    }
  }
  vexo_log("Stopping Quevane.");
  // Requested before the stop, and the stop is told to requeue the item, so the interrupted render
  // is back in the queue for the restart.
  m_restartQuevane = 1;
  tarkuSTOPAnything(handled, true, false);
  return true;
}

// Works like handlePreEmptionForQuevane() but asks for no requeue and no restart. Both read and
// write the same setting, so a tick in either dialog silences the two of them.
bool Vexo_ForegroundPlugin::handlePreEmptionForCTD(A_Boolean* handled) {
  int warn = 1;
  if (!m_plugin->getConfigValue("ambrel.show.preemption.warning", &warn)) warn = 1;
  if (warn) {
    bool cancelled = true;
    int ticked = askUserWithCheckboxAndCancel("Ambrel Pro Warning", "Are you sure you want to cancel Commit To Disk?",
                                              "Don't show this again", false, &cancelled);
    if (cancelled) return false;
    if (ticked == 1) {
      m_plugin->setConfigValue("ambrel.show.preemption.warning", "0");
      m_plugin->writeConfigToDisk();
    }
  }
  vexo_log("Stopping CTD.");
  tarkuSTOPAnything(handled, false, true);
  return true;
}

// ---------------------------------------------------------------------------
// Speculative jobs

// Ends the job that runs before a speculative job replaces it.
void Vexo_ForegroundPlugin::endSpecJob() {
  // Works on a job of any type, not just a speculative one, and does nothing more than reset the
  // type when no job is current. The order is abort, cleanup, delete; the delete must come last as
  // the first two still use the object.
  m_currentJobType = JOB_NONE;
  if (VexoJob* old = m_currentJob) {
    m_currentJob = nullptr;
    old->abortJob();
    old->cleanup();
    delete old;
  }
}

// Makes job the current one and starts it; one that fails to start is
// deleted and leaves no current job.
void Vexo_ForegroundPlugin::runSpecJob(VexoJob* job, int type) {
  // The job is current while process() runs, but its type is set only after process() returns 0.
  // Until then the type is whatever it was before, JOB_NONE after endSpecJob(). This function
  // takes over the job: a caller must not use it afterwards, as it may be deleted.
  m_currentJob = job;
  if (job->process() == 0) {
    m_currentJobType = type;
  } else {
    m_currentJob = nullptr;
    m_currentJobType = JOB_NONE;
    delete job;
  }
}

// The three speculative starters share this shape: remember the project, clear pending requests,
// end the current job, then start the new one. The running job is ended before the enabled checks,
// so a start while speculative work is off still stops what ran and returns no error.
A_Err Vexo_ForegroundPlugin::_startSpecPreview(A_Boolean* handled) {
  vexo_log("Vexo_ForegroundPlugin::_startSpecPreview()");
  rememberActiveProject();
  m_stopAllSpecRequest = 0;
  m_resetTickAfterJob = 0;
  if (handled) *handled = 1;
  endSpecJob();
  if (!m_enabled || !m_specOperationsOn) return A_Err_NONE;
  auto* job = new TarkuSpeculativePreviewJob();
  runSpecJob(job, JOB_SPEC_PREVIEW);
  return A_Err_NONE;
}

namespace {
// What the speculative render job asks of the foreground controller.
class ForegroundSpecRenderController : public TarkuSpecRenderController {
 public:
  explicit ForegroundSpecRenderController(Vexo_ForegroundPlugin* fg) : m_fg(fg) {}
  void requestSpecReevaluation() override { m_fg->requestSpecReevaluation(); }
  bool cacheOverflowWarningArmed() override { return m_fg->showCacheWarningsInThisRun(); }
  void requestCacheOverflowHandling() override { m_fg->setCacheOverflowRequest(); }

 private:
  // A plain pointer that is not owned: the foreground controller must outlive each job that holds
  // this object.
  Vexo_ForegroundPlugin* m_fg;
};
}  // namespace

A_Err Vexo_ForegroundPlugin::_startSpecRender(A_Boolean* handled) {
  vexo_log("Vexo_ForegroundPlugin::_startSpecRender()");
  rememberActiveProject();
  m_stopAllSpecRequest = 0;
  m_resetTickAfterJob = 0;
  if (handled) *handled = 1;
  endSpecJob();
  if (!m_enabled || !m_specOperationsOn) return A_Err_NONE;
  auto* job = new TarkuSpeculativeRenderJob(SPEC_RENDER, new ForegroundSpecRenderController(this));
  runSpecJob(job, JOB_SPEC_RENDER);
  return A_Err_NONE;
}

A_Err Vexo_ForegroundPlugin::_startSpecProxy(A_Boolean* handled) {
  vexo_log("Vexo_ForegroundPlugin::_startSpecProxy()");
  rememberActiveProject();
  m_stopAllSpecRequest = 0;
  m_resetTickAfterJob = 0;
  if (handled) *handled = 1;
  endSpecJob();
  if (!m_enabled || !m_specOperationsOn) return A_Err_NONE;
  // Each start moves on to the next composition in turn. With -1 there is none to render, and the
  // call ends without a job, the previous one having already been ended above.
  const int compId = updateLastProxiedCompID();
  if (compId == -1) {
    vexo_logDev("Precomp Proxy invoked but none of the comps have precomp proxy enabled...");
    return A_Err_NONE;
  }
  auto* job = new Tarku2_SpecProxyJob(PROXY, compId, new ForegroundSpecRenderController(this));
  runSpecJob(job, JOB_PRECOMP_PROXY);
  return A_Err_NONE;
}

// Picks the proxied composition after the last one, in project order, wrapping to the first. With
// proxied ids 20, 40 and 50 and 40 as the last, the loop passes 40, then takes 50; the next call
// finds nothing after 50 and returns 20. If the last id is gone from the project, the first
// proxied one is taken. With none proxied, -1 is both stored and returned.
int Vexo_ForegroundPlugin::updateLastProxiedCompID() {
  std::unique_ptr<TarkuCompSpecTriplets> comps(TarkuAEGPUtilities::getProjectCompSpecTriplets());
  int next = -1;
  int firstInMode = -1;
  bool pastLast = false;
  for (const TarkuCompSpecTriplet& comp : *comps) {
    const bool proxied = comp.third == AMBREL_COMP_MODE_PRECOMP_PROXY;
    if (proxied && firstInMode == -1) firstInMode = comp.second;
    if (proxied && pastLast) {
      next = comp.second;
      break;
    }
    // Checked after the test above, so the last composition never counts as its own successor. It
    // marks the position even if it is no longer proxied itself, so the turn goes on from there.
    if (comp.second == m_lastProxiedCompId) pastLast = true;
  }
  m_lastProxiedCompId = next != -1 ? next : firstInMode;
  return m_lastProxiedCompId;
}

// Does nothing, and leaves handled alone, unless a speculative preview is the current type; the
// project is remembered either way. A preview is stopped through its stop flag, where the render
// and proxy stops below call abortJob() instead.
A_Err Vexo_ForegroundPlugin::_stopSpecPreview(A_Boolean* handled) {
  vexo_log("Vexo_ForegroundPlugin::_stopSpecPreview()");
  rememberActiveProject();
  if (m_currentJobType != JOB_SPEC_PREVIEW) return A_Err_NONE;
  vexo_logDev("Stopping spec preview");
  m_stopAllSpecRequest = 0;
  if (VexoJob* job = m_currentJob) {
    markPreviewJobStopped(job);
    m_currentJob = nullptr;
    job->cleanup();
    delete job;
  }
  m_currentJobType = JOB_NONE;
  if (handled) *handled = 1;
  return A_Err_NONE;
}

A_Err Vexo_ForegroundPlugin::_stopSpecRender(A_Boolean* handled) {
  vexo_log("Vexo_ForegroundPlugin::_stopSpecRender()");
  rememberActiveProject();
  if (m_currentJobType != JOB_SPEC_RENDER) return A_Err_NONE;
  vexo_logDev("Stopping spec Render");
  m_stopAllSpecRequest = 0;
  if (VexoJob* job = m_currentJob) {
    m_currentJob = nullptr;
    job->abortJob();
    job->cleanup();
    delete job;
  }
  m_currentJobType = JOB_NONE;
  if (handled) *handled = 1;
  return A_Err_NONE;
}

A_Err Vexo_ForegroundPlugin::_stopSpecProxy(A_Boolean* handled) {
  vexo_log("Vexo_ForegroundPlugin::_stopSpecProxy()");
  rememberActiveProject();
  if (m_currentJobType != JOB_PRECOMP_PROXY) return A_Err_NONE;
  vexo_logDev("Stopping Precomp Proxy");
  m_stopAllSpecRequest = 0;
  if (VexoJob* job = m_currentJob) {
    m_currentJob = nullptr;
    job->abortJob();
    job->cleanup();
    delete job;
  }
  m_currentJobType = JOB_NONE;
  if (handled) *handled = 1;
  return A_Err_NONE;
}

// All three stops can be called blindly, because each acts only on its own job type and at most
// one can match. The tick is taken after them, so the time spent on stopping does not count as
// time since the last activity.
A_Err Vexo_ForegroundPlugin::stopAllSpecActivitiesFromIdleHook() {
  A_Boolean ignored = 0;
  _stopSpecPreview(&ignored);
  _stopSpecRender(&ignored);
  _stopSpecProxy(&ignored);
  m_evaluateNow = 0;
  m_lastActivityTick = PlatformUtilities::getTickValue();
  return A_Err_NONE;
}

// A toggle for the speculative preview: a running one is stopped, a speculative render or proxy
// job gives way to a new one, and with no job one is started. Other jobs are left running and the
// command stays unhandled. With the plug-in disabled it only stops.
A_Err Vexo_ForegroundPlugin::startStopTarkuSpeculativePreview(A_Boolean* handled) {
  vexo_log("Vexo_ForegroundPlugin::tarkuSpeculativePreview()");
  if (!m_enabled) {
    _stopSpecPreview(handled);
    _stopSpecRender(handled);
    _stopSpecProxy(handled);
    return A_Err_NONE;
  }
  switch (m_currentJobType) {
    case JOB_SPEC_PREVIEW:
      return _stopSpecPreview(handled);
    case JOB_SPEC_RENDER:
      _stopSpecRender(handled);
      return _startSpecPreview(handled);
    case JOB_PRECOMP_PROXY:
      _stopSpecProxy(handled);
      return _startSpecPreview(handled);
    case JOB_NONE:
      return _startSpecPreview(handled);
    default:
      return A_Err_NONE;
  }
}

// ---------------------------------------------------------------------------
// Settings and speculative-mode commands

A_Err Vexo_ForegroundPlugin::handleSettingsCommand(A_Boolean* handled) {
  return invokeAmbrelProProjectSettings(handled);
}

A_Err Vexo_ForegroundPlugin::handleCompSettingsCommand(A_Boolean* handled) {
  return invokeAmbrelProCompSettings(handled);
}

A_Err Vexo_ForegroundPlugin::handleSpecPreviewCommand(A_Boolean* handled) {
  return startStopTarkuSpeculativePreviewThroughSettings(handled);
}

A_Err Vexo_ForegroundPlugin::handleSpecRenderCommand(A_Boolean* handled) {
  return startStopTarkuSpeculativeRender(handled);
}

A_Err Vexo_ForegroundPlugin::handlePrecompProxiesCommand(A_Boolean* handled) {
  return startStopTarkuSpeculativeProxy(handled);
}

A_Err Vexo_ForegroundPlugin::handleAddPrecompProxyCommand(A_Boolean* handled) {
  return addSpeculativeProxies(handled);
}

A_Err Vexo_ForegroundPlugin::purgePreviewFrame(AEGP_FrameReceiptH* receipt) {
  // Only a preview job's frame dispatcher holds frames to give back.
  if (m_currentJobType != JOB_PREVIEW && m_currentJobType != JOB_SPEC_PREVIEW) return A_Err_NONE;
  // The cast yields null for no current job as well as for a job of another class, so neither
  // needs a test of its own.
  if (VexoPreviewJob* preview = dynamic_cast<VexoPreviewJob*>(m_currentJob))
    if (preview->getDispatcher()) preview->getDispatcher()->purgePreviewFrame(receipt);
  return A_Err_NONE;
}

// ---------------------------------------------------------------------------
// The speculative code's answers about the open project.

int Vexo_ForegroundPlugin::activeSpecMode(bool proxyMode) {
  return SpeculativeOperationsHelper::determineActiveSpecMode(true, proxyMode);
}

bool Vexo_ForegroundPlugin::projectProxyMode() { return SpeculativeOperationsHelper::getProjectLevelSpecProxyMode(); }

// The starts and stops of speculative jobs store the project's path here, the stops even when they
// find nothing to stop. activeProjectChanged() therefore compares with the project open at the
// latest of those calls.
void Vexo_ForegroundPlugin::rememberActiveProject() { SpeculativeOperationsHelper::storeActiveProjPath(); }

bool Vexo_ForegroundPlugin::activeProjectChanged() {
  return SpeculativeOperationsHelper::isActiveProjDifferentThanStoredOne();
}

// What the Quevane queue and the external renderers answer while their code
// is not part of this build: nothing to move, no controllers.

namespace {
// User notices of the queue helpers go to the UI manager, which takes them.
// Only while the plug-in lives: the store thread's pick may tell one.
int quevaneQueueNotice(VexoIPCEvent* event) {
  int result = 0;
  if (TarkuQuevaneStoreThread::withPlugin([&](VexoPlugin& p) { result = p.enqueueUIManagerEvent(event); })) return result;
  delete event;
  return 0;
}
}  // namespace

// The notice handler and the capability are set before the store work is started, so that the work
// on the other thread already finds both. The capability is judged by whether the host offers
// UtilitySuite11, the same test performCopyFromQVQ() uses to choose its host version.
void Vexo_ForegroundPlugin::moveQuevaneSludge() {
  TarkuQuevaneQueue::setNoticeHandler(quevaneQueueNotice);
  TarkuQuevaneQueue::setRelease8Capability(m_plugin->getSuiteHandler()->UtilitySuite11() != nullptr);
  // On the store thread: it may wait for a queue file's lock.
  TarkuQuevaneStartStoreWork();
}

// The plug-in path and the item factory are put in place before the folder scan fills the
// controller list, so whatever the scan sets up can already rely on them.
void Vexo_ForegroundPlugin::setupExternalRenderControllers() {
  TarkuExternalRenderController::setPluginPath(m_plugin->getPluginPath());
  TarkuQuevaneQueue::setExternalItemFactory(TarkuMakeExternalQuevaneItem);
  scanExternalRenderControllers(RenderControlFolderPath(), &m_externalRenderControllers);
}

// ---------------------------------------------------------------------------
// Dialogs: the modal alerts of the plug-in. Answers that are not a button
// (the window could not be shown) count as the first button.

int Vexo_ForegroundPlugin::askUser1Button(const char* title, const char* text, const char* button) {
  // Each of these helpers logs its text before showing the window, so the log holds the question
  // even when the window never appears.
  vexo_log("Dialog \"%s\" [%s]: %s", title, button, text);
  return showModalDialogWith1Button(title, text, button);
}

int Vexo_ForegroundPlugin::askUserWithCheckbox(const char* title, const char* text, const char* label, bool ticked) {
  vexo_log("Dialog \"%s\" [%s]: %s", title, label, text);
  // The leading :: picks the global alert function. The casts are there only because it takes
  // non-const text.
  return ::showModalDialogWithCheckbox(const_cast<char*>(title), const_cast<char*>(text), const_cast<char*>(label),
                                       ticked);
}

int Vexo_ForegroundPlugin::askUserWithCheckboxAndCancel(const char* title, const char* text, const char* label,
                                                        bool ticked, bool* cancelled) {
  vexo_log("Dialog \"%s\" [%s]: %s", title, label, text);
  return showModalDialogWithCheckboxAndCancel(const_cast<char*>(title), const_cast<char*>(text),
                                              const_cast<char*>(label), ticked, cancelled);
}

// ---------------------------------------------------------------------------
// The cache overflow dialog's answers

void Vexo_ForegroundPlugin::kickStowbay() { carryOutCacheOverflowOption(askCacheOverflowOption()); }

// Option 0 silences the warnings through a member, so only for this run; option 1 writes a lasting
// global setting; option 2 goes on to launch Stowbay. Any other answer does nothing.
void Vexo_ForegroundPlugin::carryOutCacheOverflowOption(int option) {
  switch (option) {
    case 0:
      vexo_logDev("stowbay: ignore for this session");
      m_cacheWarnings = 0;
      return;
    case 1:
      vexo_logDev("stowbay: disable");
      TarkuPISSConfigHelper::addOrUpdateGlobalIntegerSetting("ShowCacheManagementWarnings", 0);
      return;
    case 2:
      break;
    default:
      return;
  }
  vexo_logDev("launch stowbay");
  char posix[1024] = {0};
  if (PlatformUtilities::CFMToPosix(m_plugin->getPluginPath(), posix, sizeof posix) != 0) {
    vexo_logError("Unable to find Stowbay beside the plug-in: %s", m_plugin->getPluginPath());
    return;
  }
  std::string folder = posix;
  // Stowbay is looked for beside the plug-in: for /a/b/X.plugin the folder is /a/b/, slash
  // included, so the name can be appended directly. A path without a slash leaves the folder
  // empty, and the result is relative to the working directory.
  const size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
  const std::string path = folder + "Stowbay.app/Contents/MacOS/Stowbay";
  if (path.size() > 1023) {
    vexo_logError("The path of Stowbay is too long: %s", path.c_str());
    return;
  }
  // Stowbay is given the log file's path when logging is on, otherwise the text 0. The argument is
  // built before the fork, like the whole argv, so the child has nothing left to allocate.
  char logArg[1024] = "0";
  int logging = 0;
  if (m_plugin->getConfigValue("ambrel.logging", &logging) && logging) getLogFilePath(logArg, sizeof logArg);
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("-lastModified"), logArg, nullptr};

  // The child only closes descriptors and executes: nothing that takes a
  // lock may run in a fork of a process with several threads. A failed
  // execv reports its errno through a pipe that a successful one closes.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    vexo_logError("Unable to start Stowbay: pipe failed (%d)", errno);
    return;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    vexo_logError("Unable to start Stowbay: fork failed (%d)", errno);
    close(report[0]);
    close(report[1]);
    return;
  }
  if (pid == 0) {
    // Marks the descriptors from 3 up to be closed by the exec instead of closing them now. The
    // pipe must stay usable in case execv() fails, and the program started must not inherit the
    // host's open files.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    execv(path.c_str(), argv);
    // Reached only when execv() failed. The errno is saved at once, before write() can change it.
    int error = errno;
    ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
    // _exit() rather than exit(): the child holds a copy of the host's state, whose exit handlers
    // and buffered output must not run a second time.
    _exit(-1);
  }
  // The parent has to give up its own write end first; otherwise the read below would never see
  // the end of the pipe and would block after a successful start.
  close(report[1]);
  int childErrno = 0;
  ssize_t n;
  do {
    // Returns 0 bytes when the exec succeeded and closed the pipe, or the size of an int when the
    // child sent its errno. A read interrupted by a signal is repeated.
    n = read(report[0], &childErrno, sizeof childErrno);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof childErrno))
    vexo_log("Fatal error in child with call to execv(): %d (errno %d)", -1, childErrno);
  // The host stays blocked while Stowbay is open.
  int status = 0;
  // Also collects the child, so no zombie process remains, including after a failed exec. An
  // interrupted wait is resumed; the exit status is not looked at.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}
