// The controls the status icon calls (from its own threads), and the
// templates warning.
#include <stdio.h>

#include "PlatformUtilities.h"
#include "TarkuPISSConfigHelper.h"
#include "VexoBackgroundProcessManager.h"
#include "VexoConfig.h"
#include "VexoJob.h"
#include "VexoLocalEvents.h"
#include "VexoPlugin.h"
#include "VexoRQProcess.h"
#include "Vexo_EventHistory.h"
#include "Vexo_ForegroundPlugin.h"
#include "Vexo_Logging.h"

// Leaves the request as a pending kick-off, stores the setting and triggers the idle hook.
// m_enabled is still 0 on return; the pending flag is what turns a second call into a no-op.
int Vexo_ForegroundPlugin::enableVexo() {
  if (!m_enabled && !m_plugin->isKickOffPending()) {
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
  const bool wasPending = m_plugin->isKickOffPending();
  if (wasPending) m_plugin->setKickOffPending(false);
  // The exchange lets just one of two simultaneous calls see the enabled state; the other leaves
  // here unless a kick-off was pending as well.
  if (!wasEnabled && !wasPending) return 0;
  m_plugin->enqueueUIManagerEvent(new VexoDisabledEvent(0));
  m_allReady = 0;
  m_plugin->setConfigValue("ambrel.enabled", "0");
  m_plugin->writeConfigToDisk();
  // The job and the children are stopped by the idle loop on the host's main
  // thread, never here while that thread may be stepping or deleting the job.
  if (wasEnabled) {
    // Set before the trigger, so that the idle call it brings finds the request.
    m_disableRequested = 1;
    triggerIdleHook();
  }
  return 0;
}

// Tells the current job to abort before the children are stopped. The job is neither cleaned up
// nor deleted here, so it still needs its normal end.
void Vexo_ForegroundPlugin::carryOutDisable() {
  if (m_currentJobType != JOB_NONE) {
    if (m_currentJob)
      m_currentJob->abortJob();
    else
      vexo_logError("Developer error. currentJobType was set but no active job found. file=%s line=%d. ", __FILE__,
                    __LINE__);
  }
  if (VexoBackgroundProcessManager* manager = m_plugin->getProcessManager()) manager->stopBackGroundProcesses();
  if (VexoRQProcess* rq = m_plugin->getRQProcess()) {
    // The listener is removed only after this stop, so it is still registered while the stop runs.
    rq->stopBackGroundProcess(true);
    rq->removeListener(this);
  }
  m_plugin->addEventHistory(EVENT_HISTORY_INFO, "Ambrel Pro 2 Disabled", "");
}

// The ready flag is set before the idle hook is triggered, so the next idle call sees it. With
// false, nothing but the flag changes.
void Vexo_ForegroundPlugin::setActiveAndIdle(bool ready) {
  m_allReady = ready ? 1 : 0;
  if (!ready) return;
  // Only the reduced level is applied here; with another stored level the current one stays.
  if (readPerformanceLevelSetting() == AMBREL_PERF_LEVEL_REDUCED) setPerformanceLevel(AMBREL_PERF_LEVEL_REDUCED);
  triggerIdleHook();
}

// Answers 1 for both known levels, also when the level was already set, and 0 for an unknown
// value, which changes nothing.
int Vexo_ForegroundPlugin::setPerformanceLevel(int level) {
  vexo_log("Setting Performance Level to : %s", level == AMBREL_PERF_LEVEL_MAXIMUM ? "MAXIMUM" : "REDUCED");
  if (level != AMBREL_PERF_LEVEL_MAXIMUM && level != AMBREL_PERF_LEVEL_REDUCED) {
    vexo_logError("Vexo_ForegroundPlugin::setPerformanceLevel() invoked with unknown value: %d", level);
    return 0;
  }
  // Only the call that changes the level acts, also when two arrive at once.
  if (m_performanceLevel.exchange(level) == level) return 1;
  // Without a manager the new level is still kept and entered in the history; only the process
  // priorities are left alone.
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

void Vexo_ForegroundPlugin::setPreviewType(int kind) {
  if (kind < PREVIEW_JOB_STANDARD || kind > PREVIEW_JOB_SHIFT_RAM) {
    vexo_logError("Vexo_ForegroundPlugin::setPreviewType() invoked with unknown value: %d", kind);
    return;
  }
  m_previewType = kind;
  // Room for one digit and the terminator. The accepted kinds must therefore stay within 0 to 9; a
  // kind of 12 would be stored as 1.
  char text[2];
  snprintf(text, sizeof text, "%d", kind);
  m_plugin->setConfigValue("ambrel.preview.type", text);
  m_plugin->writeConfigToDisk();
  // Sent last, when the field and the configuration already hold the new kind, so a listener that
  // reads them back gets the same value.
  m_plugin->enqueueUIManagerEvent(new VexoNewPreviewTypeEvent(0, kind));
}

// Follows the same order as setPreviewType(): range check, field, configuration, event. An unknown
// kind is logged and leaves all of them untouched.
void Vexo_ForegroundPlugin::setRenderType(int kind) {
  if (kind < RENDER_JOB_HOST || kind > RENDER_JOB_QUEVANE) {
    vexo_logError("Vexo_ForegroundPlugin::setRenderType() invoked with unknown value: %d", kind);
    return;
  }
  m_renderType = kind;
  char text[2];
  snprintf(text, sizeof text, "%d", kind);
  m_plugin->setConfigValue("ambrel.render.type", text);
  m_plugin->writeConfigToDisk();
  m_plugin->enqueueUIManagerEvent(new VexoNewRenderTypeEvent(0, kind));
}

void Vexo_ForegroundPlugin::setShouldShowStatusPopups(bool on) {
  m_showStatusPopups = on ? 1 : 0;
  TarkuPISSConfigHelper::addOrUpdateGlobalIntegerSetting("AmbrelProShowStatusPopups", on ? 1 : 0);
}

// Changes only the default and its stored copy; m_specOperationsOn keeps its present state.
void Vexo_ForegroundPlugin::setDefaultSpecOperationsMode(int mode) {
  m_defaultSpecMode = mode;
  TarkuPISSConfigHelper::addOrUpdateGlobalIntegerSetting("AmbrelProSpeculativeMode", mode);
}

void Vexo_ForegroundPlugin::enableSpecOperationsMode() { m_specOperationsOn = 1; }

void Vexo_ForegroundPlugin::disableSpecOperationsMode() {
  // Switched off before the stop is requested, so the idle call that takes up the request already
  // finds the mode off.
  m_specOperationsOn = 0;
  stopAllSpecActivities();
}

void Vexo_ForegroundPlugin::stopAllSpecActivities() {
  m_stopAllSpecRequest = 1;
  triggerIdleHook();
}

void Vexo_ForegroundPlugin::toggleSpecOperationsMode() {
  // fetch_xor flips the flag in one step and returns the old value: 1 becomes 0 and stops the
  // activities, 0 becomes 1. This relies on the flag holding only 0 or 1.
  const int wasOn = m_specOperationsOn.fetch_xor(1);
  if (wasOn) stopAllSpecActivities();
}

void Vexo_ForegroundPlugin::promptUserToRestartAmbrel() {
  if (!m_enabled) return;
  const int64_t now = PlatformUtilities::getTickValue();
  // Ticks are milliseconds and 0 means no warning yet. After a warning recorded at tick 5000,
  // calls up to 6000 are ignored and 6001 passes.
  if (m_lastTemplatesWarningTick != 0 && now - m_lastTemplatesWarningTick <= 1000) return;
  int show = 1;
  // A setting that can't be read counts as wanting the warning.
  if (!m_plugin->getConfigValue("ambrel.show.templates_changed.warning", &show)) show = 1;
  if (show) {
    int ticked = askUserWithCheckbox("Ambrel Pro Warning",
                                     "If Output Module or Render Setting templates are created or changed, Ambrel "
                                     "needs to be disabled and re-enabled to work properly",
                                     "Don't show this again", false);
    // Only a ticked box stores the 0 that silences later warnings; other answers leave the setting
    // alone.
    if (ticked == 1) {
      m_plugin->setConfigValue("ambrel.show.templates_changed.warning", "0");
      m_plugin->writeConfigToDisk();
    }
  }
  m_lastTemplatesWarningTick = now;
}
