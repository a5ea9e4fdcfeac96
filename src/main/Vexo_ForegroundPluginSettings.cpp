// The menu commands that change settings rather than start a job: the
// project settings window (with the move or deletion of the project's
// frame cache when its folder changes), the composition settings dialog,
// the speculative render and precomp proxy settings dialogs, and the
// speculative-mode switches Spec Preview, Spec Render, Precomp Proxies and
// Add Precomp Proxy. They change the stored settings, stop the speculative
// jobs that no longer fit and ask for an evaluation, so that the idle loop
// starts what the new settings call for.
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "AEGP_SuiteHandler.h"
#include "TarkuAEGPUtilities.h"
#include "TarkuCacheOverflowDlgCarbon.h"
#include "TarkuCompSettingsDlgCarbon.h"
#include "TarkuPISSFrameCache.h"
#include "TarkuProjectSettings.h"
#include "TarkuProjectSettingsDlg.h"
#include "TarkuSpecProxySettingsDlgCarbon.h"
#include "TarkuSpecRenderSettingsDlgCarbon.h"
#include "TarkuSpeculativeRenderJob.h"
#include "Tarku_SpeculativePreviewAEGPHelper.h"
#include "VexoLocalEvents.h"
#include "VexoModalAlerts.h"
#include "VexoPlugin.h"
#include "Vexo_EventHistory.h"
#include "Vexo_ForegroundPlugin.h"
#include "Vexo_Logging.h"

namespace {

// The bounds of the project's path and name and of a composition's name in
// the settings (with their terminators). A longer project path or name is
// refused, never cut: a cut one would name another project's settings.
const unsigned kSettingsPathSize = 260;
const unsigned kSettingsNameSize = 48;
// Room for 32 characters and the terminator.
const unsigned kSettingsCompNameSize = 33;

const char kUntitledProjectSettings[] =
    "You have an untitled project.  To open Ambrel Pro Project Settings you must first save the project";
const char kPleaseSelectComp[] = "Please select a composition, then try again.";

}  // namespace

// Fills path and name for the settings and says how far it got. Only Saved vouches for both
// strings; after TooLong or Unsaved one or both may be empty, so callers use them only after
// testing the state.
Vexo_ForegroundPlugin::ProjectPathState Vexo_ForegroundPlugin::readSettingsProjectPath(std::string* path,
                                                                                       std::string* name) {
  // Cleared first, so that an early return leaves no value from an earlier call in the caller's
  // strings.
  path->clear();
  name->clear();
  const AEGP_ProjSuite5* projects = m_plugin->getSuiteHandler()->ProjSuite5();
  AEGP_ProjectH project = nullptr;
  // Callers treat Unreadable like Unsaved: they test for TooLong, then for anything other than
  // Saved.
  if (projects->AEGP_GetProjectByIndex(0, &project) != A_Err_NONE || !project) return ProjectPathState::Unreadable;
  char text[kSettingsPathSize] = {0};
  A_Err err = projects->AEGP_GetProjectPath(project, text, sizeof text);
  // Kept apart from other errors because the user can cure it and gets a message of its own.
  // Folded into Unreadable, it would tell the owner of a saved project to save it first.
  if (err == A_Err_BUFFER_TOO_SMALL) return ProjectPathState::TooLong;
  if (err != A_Err_NONE) return ProjectPathState::Unreadable;
  *path = text;
  // The host reports no error for a project that was never saved; the empty path is the only sign
  // of it.
  if (path->empty()) return ProjectPathState::Unsaved;
  char projectName[kSettingsNameSize] = {0};
  // The path is known to be present here, so a failure to get the name is taken to mean that it
  // does not fit.
  if (!TarkuAEGPUtilities::getCurrentProjectName(projectName, sizeof projectName)) return ProjectPathState::TooLong;
  *name = projectName;
  return ProjectPathState::Saved;
}

// Only reports; the caller must return by itself and leave the settings untouched. The popup is
// queued rather than shown from here.
void Vexo_ForegroundPlugin::refuseLongProjectPath() {
  vexo_logWarning("The project's path or name is too long for the settings (at most %u and %u characters)",
                  kSettingsPathSize - 2, kSettingsNameSize - 2);
  m_plugin->enqueueGenericPopup(0,
                                "The path or the name of your project is too long for Ambrel Pro.  Please save the "
                                "project with a shorter name in a folder with a shorter path, then try again.",
                                "", 0);
}

// The settings dialogs test the result before they stop jobs or ask for an evaluation, so a failed
// write leaves the running jobs alone. The failure is reported here in the log, the event history
// and a dialog, and callers add no message of their own.
bool Vexo_ForegroundPlugin::storeSettings(TarkuProjectSettings* record) {
  if (record->finalize()) return true;
  vexo_logError("The settings of [%s] [%s] could not be stored", record->projectName.c_str(), record->compName.c_str());
  m_plugin->addEventHistory(EVENT_HISTORY_ERROR, "Settings Not Saved",
                            "Ambrel Pro could not write its settings. Please check that its settings folder can be "
                            "written to.");
  askUser1Button("Ambrel Pro Settings",
                 "Ambrel Pro could not save your settings. Please check that its settings folder can be written to, "
                 "then try again.",
                 "OK");
  return false;
}

// Stops the preview, render and proxy jobs without touching any stored setting. Each stop reports
// into a throwaway flag, so the handled flag of the menu command is not disturbed, and the error
// codes are dropped.
void Vexo_ForegroundPlugin::stopTheThree() {
  A_Boolean ignored = 0;
  _stopSpecPreview(&ignored);
  _stopSpecRender(&ignored);
  _stopSpecProxy(&ignored);
}

// Changes the record in memory only, so it must run before storeSettings to take effect. The
// history entry appears only when the flag was really on.
void Vexo_ForegroundPlugin::clearSmartProxy(TarkuProjectSettings* record) {
  if (!record->useSmartProxy) return;
  record->useSmartProxy = false;
  m_plugin->addEventHistory(EVENT_HISTORY_INFO, "Precomp Proxies Disabled", "");
}

// ---------------------------------------------------------------------------
// Settings dialogs

A_Err Vexo_ForegroundPlugin::invokeAmbrelProProjectSettings(A_Boolean* handled) {
  // Lets the user edit a record in memory, then settles what happens to existing cache files
  // before the record is stored. The ways out before stopTheThree leave jobs running and ask for
  // no evaluation.
  vexo_log("Vexo_ForegroundPlugin::invokeAmbrelProProjectSettings()");
  *handled = 1;
  std::string path, name;
  const ProjectPathState state = readSettingsProjectPath(&path, &name);
  // Must come before the test for Saved, which would also catch this state and show the message
  // for an untitled project.
  if (state == ProjectPathState::TooLong) {
    refuseLongProjectPath();
    return A_Err_NONE;
  }
  if (state != ProjectPathState::Saved) {
    vexo_logWarning("ProjectPath is empty.  User needs to save the project first for the settings GUIs to work");
    m_plugin->enqueueGenericPopup(0, kUntitledProjectSettings, "", 0);
    return A_Err_NONE;
  }
  int start = 0, end = 0;
  // Neither this result nor the composition name is checked, so the project settings open even
  // when no composition is active. The composition dialog further down refuses in that case.
  TarkuAEGPUtilities::getActiveCompStartAndEndFrame(&start, &end);
  char compName[kSettingsCompNameSize] = {0};
  TarkuAEGPUtilities::getActiveCompName(compName, sizeof compName);
  TarkuProjectSettings record(TARKU_PROJECT_SETTINGS, name.c_str(), path.c_str(), compName, start, end, true, true,
                              true);
  // Copied before the dialog runs, because the dialog edits the record in place and the old folder
  // is still needed to compare, delete or move.
  const std::string oldFolder = record.frameCacheFolder;

  initializeCocoa();
  if (!showProjectSettingsDlg(&record)) return A_Err_NONE;

  // The key of this project within a cache folder; the query, the deletion, the move and the
  // opening of the new cache must all use the same one.
  const std::string project = record.projectFolder + record.projectName;
  // An exact text comparison: the same folder spelled differently counts as changed.
  if (oldFolder == record.frameCacheFolder) {
    vexo_log("Cache directory was not changed.");
    if (!storeSettings(&record)) return A_Err_NONE;
  } else {
    vexo_log("Cache Directory for this Project has changed.");
    // Opened on the old folder, since the record already holds the new one while the files have
    // not moved.
    TarkuPISSFrameCache oldCache(oldFolder.c_str(), project.c_str());
    // With nothing to move or delete there is no question to ask, and the new folder is simply
    // stored.
    if (!oldCache.DoesProjectHaveAnyCacheFiles(project.c_str())) {
      vexo_log("No frames in frame cache.");
      if (!storeSettings(&record)) return A_Err_NONE;
    } else {
      // The answer is the button's position: 0 for Migrate, 1 for Delete. Any other value abandons
      // the whole change.
      const int answer = showModalDialogWith2Buttons(
          "Ambrel Pro Cache Warning",
          "You have modified the frame cache location for this project. What would you like to do with the existing "
          "cache files?",
          "Migrate", "Delete");
      if (answer == 1) {
        // A failed deletion is logged but does not hold back the new folder.
        if (!oldCache.DeleteProject(project.c_str()))
          vexo_logError("The cache of [%s] could not be deleted from [%s]", project.c_str(), oldFolder.c_str());
        if (!storeSettings(&record)) return A_Err_NONE;
      } else if (answer == 0) {
        // Stays set through the move and the storing of the new folder. Each way out of this
        // branch has to clear it again, so a new early return needs its own reset.
        m_inCacheOperation = 1;
        // The move comes before the store, so that the stored folder does not name a place the
        // frames never reached.
        const int moved = oldCache.MoveProject(project.c_str(), record.frameCacheFolder.c_str());
        if (!moved) {
          // The frames stay where they were, and so does the setting that
          // finds them.
          m_inCacheOperation = 0;
          vexo_logError("The cache of [%s] could not be moved from [%s] to [%s]", project.c_str(), oldFolder.c_str(),
                        record.frameCacheFolder.c_str());
          askUser1Button("Ambrel Pro Cache Warning",
                         ("The cache files could not be moved to \"" + record.frameCacheFolder + "\". They stay in \"" +
                          oldFolder + "\", and the cache location was not changed.")
                             .c_str(),
                         "OK");
          return A_Err_NONE;
        }
        {
          // The inner block ends the life of newCache before the settings are stored.
          TarkuPISSFrameCache newCache(record.frameCacheFolder.c_str(), project.c_str(), record.compName.c_str());
          newCache.StartTransaction();
          newCache.Commit();
        }
        // The result is kept rather than tested at once, so that m_inCacheOperation is cleared on
        // failure as well.
        const bool stored = storeSettings(&record);
        m_inCacheOperation = 0;
        if (!stored) return A_Err_NONE;
      } else {
        // Reached when neither button was chosen: the other edits made in the dialog are dropped
        // along with the folder.
        return A_Err_NONE;
      }
    }
  }
  // Reached only once the record is stored, whichever way the cache was handled. Project settings
  // concern all three job kinds, so all are stopped and the evaluation decides afresh.
  stopTheThree();
  m_evaluateNow = 1;
  return A_Err_NONE;
}

// Works like the project settings command, but insists on an active composition, has no cache to
// look after and stops only the preview.
A_Err Vexo_ForegroundPlugin::invokeAmbrelProCompSettings(A_Boolean* handled) {
  vexo_log("Vexo_ForegroundPlugin::invokeAmbrelProCompSettings()");
  *handled = 1;
  std::string path, name;
  const ProjectPathState state = readSettingsProjectPath(&path, &name);
  if (state == ProjectPathState::TooLong) {
    refuseLongProjectPath();
    return A_Err_NONE;
  }
  if (state != ProjectPathState::Saved) {
    vexo_logWarning("ProjectPath is empty.  User needs to save the project first for the settings GUIs to work");
    m_plugin->enqueueGenericPopup(
        0, "You have an untitled project.  To open Ambrel Pro Comp Settings you must first save the project", "", 0);
    return A_Err_NONE;
  }
  char compName[kSettingsCompNameSize] = {0};
  int start = 0, end = 0;
  // The tests run left to right, and the frame range is asked for only once a non-empty name is
  // known. The name selects the composition's settings, so an empty one cannot be accepted.
  if (!TarkuAEGPUtilities::getActiveCompName(compName, sizeof compName) || !compName[0] ||
      !TarkuAEGPUtilities::getActiveFullCompStartAndEndFrame(&start, &end)) {
    m_plugin->enqueueGenericPopup(0, kPleaseSelectComp, "", 0);
    return A_Err_NONE;
  }
  TarkuProjectSettings record(TARKU_COMP_SETTINGS, name.c_str(), path.c_str(), compName, start, end, true, true, false);
  TarkuCompSettingsDlgCarbon* dialog = TarkuCompSettingsDlgCarbon::instance();
  // Only 1 means accepted. The answer is taken before the dialog is deleted, and the edits live on
  // in the record, which this method owns.
  const bool accepted = dialog->displayWindow(&record, true) == 1;
  delete dialog;
  // The short circuit matters: a cancelled dialog must not reach storeSettings.
  if (!accepted || !storeSettings(&record)) return A_Err_NONE;
  A_Boolean ignored = 0;
  // A speculative render or proxy job already running is left to go on.
  _stopSpecPreview(&ignored);
  m_evaluateNow = 1;
  return A_Err_NONE;
}

// Accepting the dialog is what switches the composition to speculative rendering; there is no
// separate start. startStopTarkuSpeculativeRender uses this method for its start branch.
A_Err Vexo_ForegroundPlugin::invokeAmbrelSpecRenderSettings(A_Boolean* handled) {
  vexo_log("Vexo_ForegroundPlugin::invokeAmbrelSpecRenderSettings()");
  *handled = 1;
  std::unique_ptr<TarkuProjectSettings> record(SpeculativeOperationsHelper::constructCompProjectSettings());
  // A missing record is reported to the user as an untitled project.
  if (!record) {
    m_plugin->enqueueGenericPopup(0, kUntitledProjectSettings, "", 0);
    return A_Err_NONE;
  }
  TarkuSpecRenderSettingsDlgCarbon* dialog = TarkuSpecRenderSettingsDlgCarbon::instance();
  const bool accepted = dialog->displayWindow(nullptr, record.get(), true) == 1;
  delete dialog;
  // Cancelling returns 1 here, unlike the two dialogs above, which return A_Err_NONE.
  // startStopTarkuSpeculativeRender ignores the value.
  if (!accepted) return 1;
  record->specMode = AMBREL_COMP_MODE_SPEC_RENDER;
  // Done before the store, so that the new mode and the cleared proxy flag go out in one write.
  clearSmartProxy(record.get());
  if (!storeSettings(record.get())) return A_Err_NONE;
  stopTheThree();
  m_evaluateNow = 1;
  return A_Err_NONE;
}

// The result reads like an error code: true when nothing was switched (no record, cancelled or not
// stored), false when the proxy mode was turned on.
bool Vexo_ForegroundPlugin::invokeAmbrelSpecProxySettings(A_Boolean* handled) {
  vexo_log("Vexo_ForegroundPlugin::invokeAmbrelSpecProxySettings()");
  *handled = 1;
  std::unique_ptr<TarkuProjectSettings> record(SpeculativeOperationsHelper::constructCompProjectSettings());
  if (!record) {
    m_plugin->enqueueGenericPopup(0, kUntitledProjectSettings, "", 0);
    return true;
  }
  TarkuSpecProxySettingsDlgCarbon* dialog = TarkuSpecProxySettingsDlgCarbon::instance();
  const bool accepted = dialog->displayWindow(nullptr, record.get(), true) == 1;
  delete dialog;
  if (!accepted) return true;
  record->specMode = AMBREL_COMP_MODE_PRECOMP_PROXY;
  if (!storeSettings(record.get())) return true;
  stopTheThree();
  // The composition is marked first and the project mode follows, so a failed store does not turn
  // on proxies for the project.
  SpeculativeOperationsHelper::setProjectLevelSpecProxyMode(true);
  m_evaluateNow = 1;
  return false;
}

// ---------------------------------------------------------------------------
// Speculative-mode switches

A_Err Vexo_ForegroundPlugin::startStopTarkuSpeculativePreviewThroughSettings(A_Boolean* handled) {
  // A toggle: mode 1 goes to 0, while modes 0, 2 and 3 go to 1. With the composition in mode 2,
  // the first call stores 1 and a call made while mode 1 is active stores 0.
  vexo_log("Vexo_ForegroundPlugin::startStopTarkuSpeculativePreviewThroughSettings()");
  *handled = 1;
  if (!isProjectSavedOnce()) {
    m_plugin->enqueueGenericPopup(
        0, "You must save your project at least once before starting a Speculative Preview with Ambrel Pro.", "", 1);
    return A_Err_NONE;
  }
  std::unique_ptr<TarkuProjectSettings> record(SpeculativeOperationsHelper::constructCompProjectSettings());
  // Placed before the composition check, so that with the plugin disabled the jobs stop even when
  // no composition is active.
  if (!m_enabled) stopTheThree();
  char compName[kSettingsCompNameSize] = {0};
  if (!TarkuAEGPUtilities::getActiveCompName(compName, sizeof compName) || !compName[0]) {
    m_plugin->enqueueGenericPopup(0, kPleaseSelectComp, "", 0);
    return A_Err_NONE;
  }
  // The project's proxy mode is consulted only when the plugin is enabled and ready; otherwise the
  // mode is worked out as if it were off.
  const bool proxyMode = m_enabled && m_allReady ? projectProxyMode() : false;
  const int mode = activeSpecMode(proxyMode);
  // Without a record nothing can be switched, and only the idle hook is triggered.
  if (record) {
    switch (mode) {
      case 1:
        // Switching off asks for no evaluation, as there is no new job to start.
        stopTheThree();
        clearSmartProxy(record.get());
        record->specMode = 0;
        storeSettings(record.get());
        break;
      case 0:
      case 2:
      case 3:
        stopTheThree();
        clearSmartProxy(record.get());
        record->specMode = 1;
        // Evaluated only after a successful store; otherwise the evaluation would work from the
        // old settings.
        if (storeSettings(record.get())) m_evaluateNow = 1;
        break;
      default:
        vexo_logWarning("Unexpected spec mode: %d", mode);
        break;
    }
  }
  triggerIdleHook();
  return A_Err_NONE;
}

A_Err Vexo_ForegroundPlugin::startStopTarkuSpeculativeRender(A_Boolean* handled) {
  // The order of the branches decides. Switching off is tried first, then a job that blocks the
  // start is reported, and only then is the settings dialog opened.
  vexo_logDev("Vexo_ForegroundPlugin::startStopTarkuSpeculativeRender()");
  *handled = 1;
  if (!isProjectSavedOnce()) {
    m_plugin->enqueueGenericPopup(
        0, "You must save your project at least once before starting a Speculative Render with Ambrel Pro.", "", 1);
    return A_Err_NONE;
  }
  std::unique_ptr<TarkuProjectSettings> record(SpeculativeOperationsHelper::constructCompProjectSettings());
  // Read once, so that all the branches judge the same job.
  const int kind = m_currentJobType;
  A_Boolean ignored = 0;
  if (!m_enabled) {
    if (record) {
      record->specMode = 0;
      storeSettings(record.get());
    }
    stopTheThree();
  } else if (kind == JOB_SPEC_RENDER) {
    if (record) {
      // The mode is cleared before the job is stopped, so that the settings no longer call for the
      // render when the idle loop looks again.
      record->specMode = 0;
      storeSettings(record.get());
    }
    _stopSpecRender(&ignored);
  } else if (record && record->specMode == AMBREL_COMP_MODE_SPEC_RENDER) {
    // The mode is on but another job, or none, is running: clearing it is enough. This comes
    // before the JOB_QUEVANE test, so the mode can be switched off during such a job.
    record->specMode = 0;
    storeSettings(record.get());
  } else if (kind == JOB_QUEVANE) {
    m_plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(14));
  } else if (kind == JOB_NONE || kind == JOB_SPEC_PREVIEW || kind == JOB_PRECOMP_PROXY) {
    // Checked before the dialog, so that the user does not fill in settings for a render that
    // cannot be set up. A running preview or proxy job is stopped only once the dialog is accepted
    // and stored.
    const A_Err setup = checkSpecRenderSetup();
    if (setup != A_Err_NONE) return setup;
    invokeAmbrelSpecRenderSettings(handled);
  } else {
    vexo_log("Ignoring spec render request while job type: [%d] is running", kind);
  }
  *handled = 1;
  return A_Err_NONE;
}

A_Err Vexo_ForegroundPlugin::checkSpecRenderSetup() {
  // A speculative render job is built only to check that a project and a
  // composition are active; it reports the reason itself when they are not.
  TarkuSpeculativeRenderJob job(SPEC_RENDER);
  // The job is never started and is destroyed on return. Its code is passed on as it is, and zero
  // lets the caller open the dialog.
  const int rc = job.setup();
  return static_cast<A_Err>(rc);
}

A_Err Vexo_ForegroundPlugin::startStopTarkuSpeculativeProxy(A_Boolean* handled) {
  // Toggles a mode of the project, not of one composition, so no settings record is loaded or
  // stored here.
  vexo_logDev("Vexo_ForegroundPlugin::startStopTarkuSpeculativeProxy()");
  const bool proxyMode = projectProxyMode();
  A_Boolean ignored = 0;
  A_Err result = A_Err_NONE;
  const int kind = m_currentJobType;
  // When disabled, all three jobs stop but the project's proxy mode keeps its value. Only the
  // proxy stop's code is returned.
  if (!m_enabled) {
    _stopSpecPreview(&ignored);
    _stopSpecRender(&ignored);
    result = _stopSpecProxy(&ignored);
  } else if (proxyMode) {
    // Turned off before the stop, so that the mode no longer calls for the job just being ended.
    SpeculativeOperationsHelper::setProjectLevelSpecProxyMode(false);
    result = _stopSpecProxy(&ignored);
  } else if (kind == JOB_NONE || kind == JOB_SPEC_PREVIEW || kind == JOB_SPEC_RENDER || kind == JOB_PRECOMP_PROXY) {
    // Preview and render make way for the proxies, while a proxy job already running is not
    // stopped.
    SpeculativeOperationsHelper::setProjectLevelSpecProxyMode(true);
    _stopSpecPreview(&ignored);
    _stopSpecRender(&ignored);
    m_evaluateNow = 1;
  } else if (kind == JOB_QUEVANE) {
    m_plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(14));
  } else {
    vexo_log("Ignoring Precomp Proxy request while job type: [%d] is running", kind);
  }
  *handled = 1;
  return result;
}

A_Err Vexo_ForegroundPlugin::addSpeculativeProxies(A_Boolean* handled) {
  *handled = 1;
  // Marks the compositions behind the selected layers for proxies, then makes sure the project
  // mode is on. All the checks come before the first store, so a refusal changes no settings.
  AEGP_ItemH item = nullptr;
  AEGP_CompH comp = nullptr;
  if (!TarkuAEGPUtilities::getActiveComp(&item, &comp) || !comp) {
    vexo_logAlways("Add Precomp Proxies. No active comp");
    m_plugin->addEventHistory(EVENT_HISTORY_ERROR, "Render Ended", kPleaseSelectComp);
    m_plugin->enqueueGenericPopup(6, kPleaseSelectComp, "", 0);
    return A_Err_NONE;
  }
  std::unique_ptr<TarkuCompIdNames> selected(TarkuAEGPUtilities::getSelectedCompLayers(comp));
  // A null list and an empty one both end here; only the log line tells them apart.
  if (!selected || selected->empty()) {
    vexo_logAlways(selected ? "Add Precomp Proxies. Empty list of compositions layers selected."
                            : "Add Precomp Proxies. No valid compositions layers selected.");
    const char* text = "Please select the nested composition layers you would like to proxy, then try again.";
    m_plugin->addEventHistory(EVENT_HISTORY_ERROR, "Render Ended", text);
    m_plugin->enqueueGenericPopup(6, text, "", 0);
    return A_Err_NONE;
  }
  std::string path, name;
  const ProjectPathState state = readSettingsProjectPath(&path, &name);
  if (state == ProjectPathState::TooLong) {
    refuseLongProjectPath();
    return A_Err_NONE;
  }
  if (state != ProjectPathState::Saved) {
    vexo_logAlways("Add Precomp Proxies. Project has never been saved.");
    const char* text = "Please save your project, then try again.";
    m_plugin->addEventHistory(EVENT_HISTORY_ERROR, "Render Ended", text);
    m_plugin->enqueueGenericPopup(6, text, "", 0);
    return A_Err_NONE;
  }
  // Each entry holds a composition's ID, used for its frame range, and its name, used for its
  // record. If the second of three stores fails, the first stays marked, the third is untouched
  // and the project mode is not switched.
  for (const auto& composition : *selected) {
    int start = 0, end = 0;
    TarkuAEGPUtilities::getCompStartAndEndFrameByID(composition.first, &start, &end);
    TarkuProjectSettings record(TARKU_COMP_SETTINGS, name.c_str(), path.c_str(), composition.second.c_str(), start, end,
                                true, true, false);
    record.specMode = AMBREL_COMP_MODE_PRECOMP_PROXY;
    if (!storeSettings(&record)) return A_Err_NONE;
  }
  // The call is a toggle, so it is made only while the mode is off; otherwise it would turn off
  // the proxies just asked for.
  if (!projectProxyMode()) return startStopTarkuSpeculativeProxy(handled);
  return A_Err_NONE;
}

// ---------------------------------------------------------------------------
// The cache overflow dialog

int Vexo_ForegroundPlugin::askCacheOverflowOption() {
  // The option must be read before the dialog is deleted. The result of displayWindow is not used,
  // so closing the dialog also yields whatever option it holds then.
  vexo_log("Dialog: the frame cache would overflow");
  TarkuCacheOverflowDlgCarbon* dialog = TarkuCacheOverflowDlgCarbon::instance();
  dialog->displayWindow(nullptr);
  const int option = dialog->getOption();
  delete dialog;
  return option;
}
