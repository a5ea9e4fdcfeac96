// The controls the status icon calls (from its own threads), the
// templates warning, and the developer timing helpers.
#include <stdio.h>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "TarkuAEGPUtilities.h"
#include "TarkuPISSConfigHelper.h"
#include "VexoBackgroundProcessManager.h"
#include "VexoConfig.h"
#include "VexoJob.h"
#include "VexoLocalEvents.h"
#include "VexoPlugin.h"
#include "VexoRQProcess.h"
#include "VexoSharedMemory.h"
#include "VexoTemporaryFiles.h"
#include "Vexo_EventHistory.h"
#include "Vexo_ForegroundPlugin.h"
#include "Vexo_Logging.h"

// Starts nothing itself: it marks a kick-off as pending, saves the setting and wakes the idle
// hook. A call while Vexo is enabled or a kick-off is already pending changes nothing, and the
// result is 0 either way.
int Vexo_ForegroundPlugin::enableVexo() {
  if (!m_enabled && !m_plugin->isKickOffPending()) {
    // Set before the hook is triggered, so that an idle pass brought on by the trigger already
    // finds the kick-off pending.
    m_plugin->setKickOffPending(true);
    m_plugin->setConfigValue("ambrel.enabled", "1");
    m_plugin->writeConfigToDisk();
    triggerIdleHook();
  }
  return 0;
}

int Vexo_ForegroundPlugin::disableVexo() {
  // A kick-off still pending counts as enabled: it is called off.
  const bool wasEnabled = m_enabled.exchange(0) != 0;
  // The exchange above hands the nonzero old value to one caller only, so of two disable calls
  // arriving together just one sees wasEnabled and requests the teardown.
  const bool wasPending = m_plugin->isKickOffPending();
  if (wasPending) m_plugin->setKickOffPending(false);
  // With nothing running and nothing pending, neither the event nor the config write below takes
  // place.
  if (!wasEnabled && !wasPending) return 0;
  m_plugin->enqueueUIManagerEvent(new VexoDisabledEvent(0));
  m_allReady = 0;
  m_plugin->setConfigValue("ambrel.enabled", "0");
  m_plugin->writeConfigToDisk();
  // The job and the children are stopped by the idle loop on the host's main
  // thread, never here while that thread may be stepping or deleting the job.
  if (wasEnabled) {
    // Raised before the trigger so the idle pass finds it. A kick-off that was merely pending
    // raises no request, as clearing its flag has already called it off.
    m_disableRequested = 1;
    triggerIdleHook();
  }
  return 0;
}

// The heavy half of disableVexo(): aborts the job, ends the child processes and then clears up
// what they left. The order matters, because the cleanup at the end counts on the processes being
// gone.
void Vexo_ForegroundPlugin::carryOutDisable() {
  finishCpuCheck();
  // A job type without a job object is only logged, and the rest of the teardown still runs.
  if (m_currentJobType != JOB_NONE) {
    if (m_currentJob)
      m_currentJob->abortJob();
    else
      vexo_logError("Developer error. currentJobType was set but no active job found. file=%s line=%d. ", __FILE__,
                    __LINE__);
  }
  // Quevane is stopped after the instances, but asked first: a start of it
  // still waiting behind theirs is called off rather than made only to be
  // ended.
  if (VexoRQProcess* rq = m_plugin->getRQProcess()) rq->requestStop();
  if (VexoBackgroundProcessManager* manager = m_plugin->getProcessManager()) manager->stopBackGroundProcesses();
  if (VexoRQProcess* rq = m_plugin->getRQProcess()) {
    // The listener is removed only after the stop, so this object stays registered while the
    // process is being ended.
    rq->stopBackGroundProcess(true);
    rq->removeListener(this);
  }
  // The instances were ended without a word: what they made goes here.
  cleanupStaleSegments();
  VexoTemporaryFiles::removeLeftoversOfGoneProcesses();
  m_plugin->addEventHistory(EVENT_HISTORY_INFO, "Ambrel Pro 2 Disabled", "");
}

// With false this only clears the ready flag. With true it also applies a saved reduced
// performance level and wakes the idle hook.
void Vexo_ForegroundPlugin::setActiveAndIdle(bool ready) {
  m_allReady = ready ? 1 : 0;
  if (!ready) return;
  // Only the reduced level is applied from the setting; any other saved value leaves the current
  // level alone. Repeating this is harmless, since setPerformanceLevel() returns early when the
  // level is unchanged.
  if (readPerformanceLevelSetting() == AMBREL_PERF_LEVEL_REDUCED) setPerformanceLevel(AMBREL_PERF_LEVEL_REDUCED);
  triggerIdleHook();
}

// Returns 1 for a known level, also when it was already set, and 0 for an unknown one, which
// leaves the stored level untouched.
int Vexo_ForegroundPlugin::setPerformanceLevel(int level) {
  vexo_log("Setting Performance Level to : %s", level == AMBREL_PERF_LEVEL_MAXIMUM ? "MAXIMUM" : "REDUCED");
  if (level != AMBREL_PERF_LEVEL_MAXIMUM && level != AMBREL_PERF_LEVEL_REDUCED) {
    vexo_logError("Vexo_ForegroundPlugin::setPerformanceLevel() invoked with unknown value: %d", level);
    return 0;
  }
  // Only the call that changes the level acts, also when two arrive at once.
  if (m_performanceLevel.exchange(level) == level) return 1;
  // The manager may be absent. The level is then still stored and noted in the history, but no
  // process priority is changed here.
  VexoBackgroundProcessManager* manager = m_plugin->getProcessManager();
  if (level == AMBREL_PERF_LEVEL_MAXIMUM) {
    if (manager) manager->setBackGroundProcessPriorities(PROCESS_PRIORITY_NORMAL);
    m_plugin->addEventHistory(EVENT_HISTORY_INFO, "Performance Info", "Performance level has been set to: Maximum.");
  } else {
    if (manager) manager->setBackGroundProcessPriorities(PROCESS_PRIORITY_REDUCED);
    m_plugin->addEventHistory(EVENT_HISTORY_INFO, "Performance Info", "Performance level has been set to: Normal.");
  }
  return 1;
}

// A kind outside the range is refused before anything changes. A valid one goes to the member,
// then to the config on disk, and last to the UI as an event.
void Vexo_ForegroundPlugin::setPreviewType(int kind) {
  if (kind < PREVIEW_JOB_STANDARD || kind > PREVIEW_JOB_SHIFT_RAM) {
    vexo_logError("Vexo_ForegroundPlugin::setPreviewType() invoked with unknown value: %d", kind);
    return;
  }
  m_previewType = kind;
  // Room for one digit and the terminator, so each kind has to stay between 0 and 9: a kind of 10
  // would be cut to "1" and saved as another type.
  char text[2];
  snprintf(text, sizeof text, "%d", kind);
  m_plugin->setConfigValue("ambrel.preview.type", text);
  m_plugin->writeConfigToDisk();
  m_plugin->enqueueUIManagerEvent(new VexoNewPreviewTypeEvent(0, kind));
}

// Works like setPreviewType(), with its own range, config key and event.
void Vexo_ForegroundPlugin::setRenderType(int kind) {
  if (kind < RENDER_JOB_HOST || kind > RENDER_JOB_QUEVANE) {
    vexo_logError("Vexo_ForegroundPlugin::setRenderType() invoked with unknown value: %d", kind);
    return;
  }
  m_renderType = kind;
  // The one-digit limit of setPreviewType() holds here too.
  char text[2];
  snprintf(text, sizeof text, "%d", kind);
  m_plugin->setConfigValue("ambrel.render.type", text);
  m_plugin->writeConfigToDisk();
  m_plugin->enqueueUIManagerEvent(new VexoNewRenderTypeEvent(0, kind));
}

// Saved through the global settings helper, not the plug-in's own config, so no
// writeConfigToDisk() follows.
void Vexo_ForegroundPlugin::setShouldShowStatusPopups(bool on) {
  m_showStatusPopups = on ? 1 : 0;
  TarkuPISSConfigHelper::addOrUpdateGlobalIntegerSetting("AmbrelProShowStatusPopups", on ? 1 : 0);
}

void Vexo_ForegroundPlugin::setDefaultSpecOperationsMode(int mode) {
  m_defaultSpecMode = mode;
  TarkuPISSConfigHelper::addOrUpdateGlobalIntegerSetting("AmbrelProSpeculativeMode", mode);
}

void Vexo_ForegroundPlugin::enableSpecOperationsMode() { m_specOperationsOn = 1; }

// The mode is switched off before the stop is requested, so an idle pass that handles the request
// already sees it off.
void Vexo_ForegroundPlugin::disableSpecOperationsMode() {
  m_specOperationsOn = 0;
  stopAllSpecActivities();
}

// Leaves a request for the idle hook; the flag must be set before the trigger or the pass could
// miss it.
void Vexo_ForegroundPlugin::stopAllSpecActivities() {
  m_stopAllSpecRequest = 1;
  triggerIdleHook();
}

// fetch_xor flips the flag and returns its old value in one atomic step, so two toggles at once
// cannot both act on the same state. It relies on the flag holding just 0 or 1: from 1 it becomes
// 0 and the activities are stopped, from 0 it becomes 1 and nothing more happens.
void Vexo_ForegroundPlugin::toggleSpecOperationsMode() {
  const int wasOn = m_specOperationsOn.fetch_xor(1);
  if (wasOn) stopAllSpecActivities();
}

void Vexo_ForegroundPlugin::promptUserToRestartAmbrel() {
  if (!m_enabled) return;
  const int64_t now = PlatformUtilities::getTickValue();
  // Zero means no warning has been handled yet. Otherwise calls within 1000 ticks of the last one
  // are dropped: after 5000, a call at 6000 is ignored and one at 6001 goes on.
  if (m_lastTemplatesWarningTick != 0 && now - m_lastTemplatesWarningTick <= 1000) return;
  int show = 1;
  // A setting that cannot be read counts as "show", so the warning appears until the user opts
  // out.
  if (!m_plugin->getConfigValue("ambrel.show.templates_changed.warning", &show)) show = 1;
  if (show) {
    int ticked = askUserWithCheckbox("Ambrel Pro Warning",
                                     "If Output Module or Render Setting templates are created or changed, Ambrel "
                                     "needs to be disabled and re-enabled to work properly",
                                     "Don't show this again", false);
    // Only a result of exactly 1 saves the opt-out; any other answer keeps the warning on.
    if (ticked == 1) {
      m_plugin->setConfigValue("ambrel.show.templates_changed.warning", "0");
      m_plugin->writeConfigToDisk();
    }
  }
  m_lastTemplatesWarningTick = now;
}

// ---------------------------------------------------------------------------
// Developer timing helpers

A_Err Vexo_ForegroundPlugin::devOpenProject(const char* hfsPath, AEGP_ItemH* rootP) {
  // Cleared first, so the caller finds a null root after each failing return below.
  if (rootP) *rootP = nullptr;
  AEGP_SuiteHandler* suites = m_plugin->getSuiteHandler();
  vexo_logDev("AEGP_OpenProjectFromPath:%s", hfsPath ? hfsPath : "");
  AEGP_ProjectH project = nullptr;
  // A null path becomes A_Err_PARAMETER without the host being called.
  A_Err err = hfsPath ? suites->ProjSuite5()->AEGP_OpenProjectFromPath(hfsPath, &project) : A_Err_PARAMETER;
  if (err != A_Err_NONE) {
    vexo_logError("Could not open project:%s rc=%d", hfsPath ? hfsPath : "", err);
    return err;
  }
  TarkuAEGPUtilities::repairProjectContents();
  AEGP_ItemH root = nullptr;
  if ((err = suites->ProjSuite5()->AEGP_GetProjectRootFolder(project, &root)) != A_Err_NONE) {
    vexo_logError("Failed to get the project root folder\n");
    return err;
  }
  if (rootP) *rootP = root;
  return A_Err_NONE;
}

// Walks the items of the project at index 0 and activates the first composition it meets. The walk
// starts with a null item and ends when the host hands back a null one.
A_Err Vexo_ForegroundPlugin::devActivateFirstComp() {
  const AEGP_ItemSuite7* items = m_plugin->getSuiteHandler()->ItemSuite7();
  AEGP_ProjectH project = nullptr;
  A_Err err = m_plugin->getSuiteHandler()->ProjSuite5()->AEGP_GetProjectByIndex(0, &project);
  if (err != A_Err_NONE) return err;
  AEGP_ItemH item = nullptr;
  if ((err = items->AEGP_GetNextItem(project, nullptr, &item)) != A_Err_NONE) {
    vexo_logError("AEGP_GetNextItem() failed. Rc=%d", err);
    return err;
  }
  while (item) {
    A_long type = 0;
    if ((err = items->AEGP_GetItemType(item, &type)) != A_Err_NONE) {
      vexo_logError("AEGP_GetItemType() failed. Rc=%d", err);
      return err;
    }
    if (type == AEGP_ItemType_COMP) {
      if ((err = items->AEGP_SetActiveItem(item)) != A_Err_NONE) vexo_logError("Failed AEGP_SetActiveItem() Rc=%d", err);
      return err;
    }
    if ((err = items->AEGP_GetNextItem(project, item, &item)) != A_Err_NONE) {
      vexo_logError("Failed AEGP_GetNextItem(). Rc=%d", err);
      return err;
    }
  }
  return A_Err_PARAMETER;  // the project holds no composition
}

// Returns the ticks spent in the host's preview command, or -1 when no composition could be
// activated.
long Vexo_ForegroundPlugin::devTimeHostRAMPreview() {
  if (devActivateFirstComp() != A_Err_NONE) return -1;
  const int64_t start = PlatformUtilities::getTickValue();
  m_plugin->getSuiteHandler()->CommandSuite1()->AEGP_DoCommand(kHostRAMPreview);
  const long elapsed = static_cast<long>(PlatformUtilities::getTickValue() - start);
  vexo_log("AE RAM Preview Time: %ld", elapsed);
  return elapsed;
}

// Activates the composition first, then sends the plug-in's own command and returns that command's
// error code.
A_Err Vexo_ForegroundPlugin::devFastPreviewFirstComp() {
  A_Err err = devActivateFirstComp();
  if (err != A_Err_NONE) return err;
  if (!m_fastPreviewCmd) return A_Err_PARAMETER;  // the commands are not registered yet
  return m_plugin->getSuiteHandler()->CommandSuite1()->AEGP_DoCommand(m_fastPreviewCmd);
}
