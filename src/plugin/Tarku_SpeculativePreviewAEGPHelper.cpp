/*
 * Decides which speculative mode applies to a composition, keeps the project's precomposition
 * proxy switch, and tells whether the project or the preview range has changed since it was last
 * noted. Mode look-ups build project keys, add composition keys when a name is known, and pass
 * both to the configuration helper. Reading and writing the proxy switch uses stricter keys that
 * demand a saved project. The remembered project path is state shared by the store, compare and
 * clear functions, with no lock around it. When a comparison cannot read the host's values, it
 * answers "changed".
 */
#include "Tarku_SpeculativePreviewAEGPHelper.h"

#include <string.h>

#include <memory>
#include <string>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "TarkuAEGPUtilities.h"
#include "TarkuAEGPUtilitiesInternal.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSConfigHelper.h"
#include "TarkuPISSProjectKeys.h"
#include "TarkuProjectSettings.h"
#include "VexoLocalEvents.h"
#include "VexoPlugin.h"
#include "Vexo_EventHistory.h"
#include "Vexo_Logging.h"

using tarku_aegp::suites;

namespace {

const char kModeKey[] = "AmbrelProSpeculativeMode";
const char kProxyKey[] = "AmbrelProUseSmartProxy";
const char kGlobalSection[] = TARKU_PISS_DEFAULT_SECTION;
// These sizes include the terminating null, so they leave room for 47, 259 and 32 characters.
const A_u_long kProjectNameSize = 48;
const A_u_long kProjectPathSize = 260;
const A_u_long kCompNameSize = 33;
// The status notice shown while precomposition proxies are analysed.
const POPUP_TYPE kProxyAnalysisPopup = 13;

// The remembered project (host path).
bool is_global_projPath_Inited = false;
// An empty string means that no project is remembered, whatever the flag above says.
char global_projPath[kProjectPathSize] = {0};

// The POSIX folder of a host path, ending in "/"; false when the path
// cannot be converted.
bool projectDirectory(const char* hostPath, std::string* directory) {
  char posix[1024] = {0};
  if (PlatformUtilities::CFMToPosix(hostPath, posix, sizeof posix) != 0) return false;
  std::string path = posix;
  // The slash itself is kept: "/jobs/shot.aep" has its last slash at 5, and the first 6 characters
  // give "/jobs/". A path without a slash gives an empty folder and still counts as converted.
  size_t slash = path.rfind('/');
  *directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return true;
}

// The open project's host path, the default untitled path when it was
// never saved; false (with the host's code) when it cannot be had.
A_Err currentProjectPath(char* path, A_u_long size) {
  memset(path, 0, size);
  AEGP_ProjectH proj = nullptr;
  A_Err err = suites().ProjSuite5()->AEGP_GetProjectByIndex(0, &proj);
  if (err == A_Err_NONE) err = suites().ProjSuite5()->AEGP_GetProjectPath(proj, path, size);
  if (err != A_Err_NONE) return err;
  // The host reports an empty path for a project that was never saved, which is not an error, so
  // the default path stands in for it.
  if (!path[0]) PlatformUtilities::assignDefaultProjectPath(path, static_cast<int>(size));
  return A_Err_NONE;
}

// Keys of the open project for the mode look-ups: a project never saved
// counts under the untitled name and the default path. Null when the
// project, its name or its path cannot be had.
std::unique_ptr<TarkuPISSProjectKeys> lookupProjectKeys() {
  AEGP_ProjectH proj = nullptr;
  char name[kProjectNameSize] = {0};
  char path[kProjectPathSize] = {0};
  if (suites().ProjSuite5()->AEGP_GetProjectByIndex(0, &proj) != A_Err_NONE ||
      suites().ProjSuite5()->AEGP_GetProjectName(proj, name, sizeof name) != A_Err_NONE)
    return nullptr;
  if (!name[0]) PlatformUtilities::assignUntitledProjectName(name, sizeof name, plugin->getHostLanguage());
  if (currentProjectPath(path, sizeof path) != A_Err_NONE || !path[0]) return nullptr;
  std::string directory;
  if (!projectDirectory(path, &directory)) return nullptr;
  return std::unique_ptr<TarkuPISSProjectKeys>(new TarkuPISSProjectKeys(name, directory.c_str(), true));
}

// The composition key starts with the project's key, which keeps compositions of the same name in
// two projects apart. The result is owned by the caller and merely points at the project keys, so
// those must stay alive as long as it is used.
TarkuPISSCompKeys* makeCompKeys(TarkuPISSProjectKeys* project, const char* compName) {
  TarkuPISSCompKeys* keys = new TarkuPISSCompKeys();
  keys->key = project->key + TARKU_PISS_KEY_SEPARATOR + compName;
  keys->name = compName;
  keys->project = project;
  return keys;
}

// The stored mode, composition first, then project, then global.
int lookupMode(TarkuPISSProjectKeys* projectKeys, TarkuPISSCompKeys* compKeys) {
  if (!projectKeys)
    vexo_log("There are no project specific settings for: %s", kModeKey);
  else if (!compKeys)
    vexo_log("There are no comp specific settings for: %s", kModeKey);
  int mode = 0;
  // Null keys are allowed and simply leave out that level of the search. The limits passed are 0
  // and 3, and a failed query gives mode 0.
  if (!TarkuPISSConfigHelper::queryIntegerSettingBounded(&mode, kModeKey, 0, 3, kGlobalSection, projectKeys,
                                                         compKeys)) {
    vexo_log("Failed to query anything for: %s", kModeKey);
    return 0;
  }
  return mode;
}

}  // namespace

// ---------------------------------------------------------------------------
// The remembered project

int SpeculativeOperationsHelper::storeActiveProjPath() {
  is_global_projPath_Inited = true;
  memset(global_projPath, 0, sizeof global_projPath);
  A_Err err = currentProjectPath(global_projPath, sizeof global_projPath);
  if (err != A_Err_NONE) {
    // Whatever the failed call left in the buffer is wiped, so that the next comparison reports a
    // different project instead of matching a partial path.
    memset(global_projPath, 0, sizeof global_projPath);
    return err;
  }
  char compName[kCompNameSize] = {0};
  return TarkuAEGPUtilities::getActiveCompName(compName, sizeof compName);
}

bool SpeculativeOperationsHelper::isActiveProjDifferentThanStoredOne() {
  // With nothing remembered there is nothing to match, so the answer is "different". A path that
  // cannot be read below is treated alike.
  if (!is_global_projPath_Inited || !global_projPath[0]) return true;
  char path[kProjectPathSize] = {0};
  if (currentProjectPath(path, sizeof path) != A_Err_NONE) return true;
  // The comparison is exact, so the same file reached by a path in other letter case counts as
  // different.
  return strcmp(path, global_projPath) != 0;
}

void SpeculativeOperationsHelper::clearActiveProjPath() {
  is_global_projPath_Inited = true;
  // Emptying the path is what makes the next comparison report a different project.
  memset(global_projPath, 0, sizeof global_projPath);
}

// ---------------------------------------------------------------------------
// Speculative modes

int SpeculativeOperationsHelper::determineActiveSpecMode(bool specRenderAllowed, bool proxyMode) {
  TarkuPISSConfig config;
  std::unique_ptr<TarkuPISSProjectKeys> projectKeys = lookupProjectKeys();
  // Declared after the project keys so that it is destroyed before them, since it points at them.
  std::unique_ptr<TarkuPISSCompKeys> compKeys;
  if (projectKeys) {
    AEGP_ItemH item = nullptr;
    A_long type = 0;
    char name[kCompNameSize] = {0};
    // The tests depend on their order: the active item may be null even when the call succeeds,
    // and its name is of use only if it is a composition. If any test fails, the composition keys
    // stay null and the look-up falls back to the project and global settings.
    if (suites().ItemSuite7()->AEGP_GetActiveItem(&item) == A_Err_NONE && item &&
        suites().ItemSuite7()->AEGP_GetItemType(item, &type) == A_Err_NONE && type == AEGP_ItemType_COMP &&
        suites().ItemSuite7()->AEGP_GetItemName(item, name, sizeof name) == A_Err_NONE) {
      compKeys.reset(makeCompKeys(projectKeys.get(), name));
    }
  }
  int mode = lookupMode(projectKeys.get(), compKeys.get());
  // A stored mode counts only while its feature is switched on. Stored speculative render with
  // specRenderAllowed false becomes off.
  if (mode == AMBREL_COMP_MODE_SPEC_RENDER && !specRenderAllowed) {
    vexo_log("Spec Render set for this conmp but spec render mode is OFF");
    mode = AMBREL_COMP_MODE_OFF;
  }
  if (mode == AMBREL_COMP_MODE_PRECOMP_PROXY && !proxyMode) {
    vexo_log("Precomp Proxy set for this comp but precomp proxy mode is OFF");
    mode = AMBREL_COMP_MODE_OFF;
  }
  // The proxy mode overrides the stored one: with proxyMode true the result is the precomposition
  // proxy mode even if the composition is stored as off. With it false, the mode left by the two
  // checks above is returned.
  return proxyMode ? static_cast<int>(AMBREL_COMP_MODE_PRECOMP_PROXY) : mode;
}

// Gives the stored mode as it is, without the feature switches that determineActiveSpecMode
// applies. A null or empty name leaves the project and global settings to decide.
int SpeculativeOperationsHelper::determineSpecModeForComp(const char* compName) {
  TarkuPISSConfig config;
  std::unique_ptr<TarkuPISSProjectKeys> projectKeys = lookupProjectKeys();
  std::unique_ptr<TarkuPISSCompKeys> compKeys;
  if (projectKeys && compName && compName[0]) compKeys.reset(makeCompKeys(projectKeys.get(), compName));
  return lookupMode(projectKeys.get(), compKeys.get());
}

// ---------------------------------------------------------------------------
// Project keys and the proxy switch

TarkuPISSProjectKeys* SpeculativeOperationsHelper::constructActiveProjectKeys() {
  // Unlike lookupProjectKeys, no untitled name or default path is filled in here, so a project
  // never saved yields null. The caller owns the returned keys.
  TarkuPISSConfig config;
  AEGP_ProjectH proj = nullptr;
  A_Err err = suites().ProjSuite5()->AEGP_GetProjectByIndex(0, &proj);
  char name[kProjectNameSize] = {0};
  char path[kProjectPathSize] = {0};
  if (err == A_Err_NONE) err = suites().ProjSuite5()->AEGP_GetProjectName(proj, name, sizeof name);
  // The path is asked for only when there is a name. A nameless project is no error and leaves
  // through the quiet null return below, without the log line.
  if (err == A_Err_NONE && name[0]) err = suites().ProjSuite5()->AEGP_GetProjectPath(proj, path, sizeof path);
  if (err != A_Err_NONE) {
    vexo_log("getProjectLevelSpecProxyMode() had problems.  rc=%d file=%s line=%d", err, TARKU_SRC,
             __LINE__);
    return nullptr;
  }
  if (!name[0] || !path[0]) return nullptr;
  std::string directory;
  if (!projectDirectory(path, &directory)) return nullptr;
  return new TarkuPISSProjectKeys(name, directory.c_str(), true);
}

bool SpeculativeOperationsHelper::getProjectLevelSpecProxyMode() {
  std::unique_ptr<TarkuPISSProjectKeys> keys(constructActiveProjectKeys());
  if (!keys) {
    vexo_log("There are no project specific settings");
    return false;
  }
  int value = 0;
  // No composition keys are passed, because the switch belongs to the project as a whole.
  if (!TarkuPISSConfigHelper::queryIntegerSetting(&value, kProxyKey, kGlobalSection, keys.get(), nullptr)) {
    vexo_logDev("Failed to query anything for: %s", kProxyKey);
    return false;
  }
  // The setter stores 1 or 0, and a missing value has already been answered with false.
  return value > 0;
}

void SpeculativeOperationsHelper::setProjectLevelSpecProxyMode(bool on) {
  std::unique_ptr<TarkuPISSProjectKeys> keys(constructActiveProjectKeys());
  if (!keys) {
    vexo_log("There are no project specific settings");
    return;
  }
  // A failed write returns before the event history is touched, so the history shows only changes
  // that were stored.
  if (!TarkuPISSConfigHelper::addOrUpdateProjectIntegerSetting(keys.get(), kProxyKey, on ? 1 : 0)) {
    vexo_logError("Failed to update Project setting:[%s]", kProxyKey);
    return;
  }
  plugin->addEventHistory(EVENT_HISTORY_INFO, on ? "Precomp Proxies Enabled" : "Precomp Proxies Disabled", "");
  if (on)
    plugin->enqueueUIManagerEvent(
        new VexoGenericPopupEvent(kProxyAnalysisPopup, "Precomp Proxy - Analyzing Compositions...", nullptr, 0));
}

// ---------------------------------------------------------------------------
// The preview range

bool SpeculativeOperationsHelper::hasPreviewRangeChanged(AEGP_ItemH item, AEGP_CompH comp, SPEC_PREVIEW_MODE mode,
                                                         A_Time currentTime, A_Time workAreaStart,
                                                         A_Time workAreaDuration, bool checkCurrentTime) {
  vexo_logDev("TarkuSpeculativePreviewAEGPHelper hasPreviewRangeChanged called");
  if (checkCurrentTime) {
    A_Time now = {0, 1};
    A_Err err = suites().ItemSuite7()->AEGP_GetItemCurrentTime(item, &now);
    if (err != A_Err_NONE) {
      vexo_logError("Cannot get the item current time. Assuming item current time has changed.  rc=%d file=%s line=%d",
                    err, TARKU_SRC, __LINE__);
      return true;
    }
    // Value and scale are compared separately, not as one quotient: 30/30 and 1/1 are the same
    // moment but count as a change. The work area checks below follow the same rule.
    if (now.value != currentTime.value || now.scale != currentTime.scale) {
      vexo_log("Item current time has changed. ");
      return true;
    }
  }
  // In the other modes the work area has no bearing on the range, so the host is not asked for it.
  if (mode != SPEC_PREVIEW_WORK_AREA) return false;
  A_Time start = {0, 1};
  A_Time duration = {0, 1};
  A_Err err = suites().CompSuite9()->AEGP_GetCompWorkAreaStart(comp, &start);
  if (err != A_Err_NONE) {
    vexo_logError("Cannot get the composition work area start.  rc=%d file=%s line=%d", err, TARKU_SRC,
                  __LINE__);
    return true;
  }
  err = suites().CompSuite9()->AEGP_GetCompWorkAreaDuration(comp, &duration);
  if (err != A_Err_NONE) {
    vexo_logError("Cannot get the composition work area duration.  rc=%d file=%s line=%d", err, TARKU_SRC,
                  __LINE__);
    return true;
  }
  if (start.value != workAreaStart.value || start.scale != workAreaStart.scale) {
    vexo_log("Item work area starting point has changed. ");
    return true;
  }
  if (duration.value != workAreaDuration.value || duration.scale != workAreaDuration.scale) {
    vexo_log("Item work area duration changed. ");
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Settings of the active composition

TarkuProjectSettings* SpeculativeOperationsHelper::constructCompProjectSettings() {
  // The project queries deliver at most size - 2 characters: one byte more
  // than the host's own buffers, so that every name and path the host can
  // give (size - 1 characters) arrives whole.
  char path[kProjectPathSize + 1] = {0};
  // The path comes first because an unsaved project has no place for its settings, and the warning
  // can then tell the user what to do.
  if (!TarkuAEGPUtilities::getCurrentProjectPath(path, sizeof path) || !path[0]) {
    vexo_logWarning("ProjectPath is empty.  User needs to save the project first for the settings to work");
    return nullptr;
  }
  char compName[kCompNameSize] = {0};
  if (!TarkuAEGPUtilities::getActiveCompName(compName, sizeof compName)) {
    vexo_logWarning("There is no active Composition. Unable to determine composition settings.");
    return nullptr;
  }
  // By the rule above, 49 bytes deliver up to 47 characters, the longest name that fits the host's
  // own 48-byte buffer.
  char name[kProjectNameSize + 1] = {0};
  int start = 0;
  int end = 0;
  if (!TarkuAEGPUtilities::getCurrentProjectName(name, sizeof name) ||
      !TarkuAEGPUtilities::getActiveCompStartAndEndFrame(&start, &end)) {
    vexo_logWarning("Unable to determine the project name or the composition's frames. No composition settings.");
    return nullptr;
  }
  // The caller owns the new record. It is built only once path, composition name, project name and
  // frame range have all been read, so a null result means that one of them could not be had.
  return new TarkuProjectSettings(TARKU_COMP_SETTINGS, name, path, compName, start, end, true, true, false);
}
