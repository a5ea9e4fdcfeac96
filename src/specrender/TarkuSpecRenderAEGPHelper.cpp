/*
 * Prepares one background render or proxy run of a composition through the host's AEGP suites and
 * keeps the record of its cached frames. A setup call resolves the project, then the item, then
 * the settings, because each step reads names the earlier ones stored. The settings step also
 * picks the output path and templates, loads the persistent record and provides a backup copy of
 * the project. constructRenderItem then supplies the frame range and path that the disk
 * synchronisation and the up-to-date flag depend on. From there frames are checked against host
 * timestamps and added to or removed from the record, which is written to disk when a new setup
 * replaces it and when the helper is destroyed.
 */
#include "TarkuSpecRenderAEGPHelper.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "TarkuAEGPUtilities.h"
#include "TarkuProjectSettings.h"
#include "TarkuSpecRenderItem.h"
#include "TarkuSpecRenderPISSData.h"
#include "VexoPlugin.h"
#include "VexoSequenceFileNumbers.h"
#include "Vexo_Logging.h"
#include "Vexo_RTFMAEGPHelper.h"
#include "Vexo_ProjectCopyBeside.h"

#define SRHELPER_FILE "src/Tarku/TarkuSpecRenderAEGPHelper"

namespace {

AEGP_SuiteHandler* suites() { return plugin->getSuiteHandler(); }

// The format in what must hold five integer fields, the frame number first and then the first four
// bytes of the stamp, as in "Adding frame: %d %d %d %d %d".
void logStamp(const char* what, int frame, const AEGP_TimeStamp& s) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(s.a);
  vexo_logDev(what, frame, b[0], b[1], b[2], b[3]);
}

// The value the host gives one template word for the output-module
// template omIndex; empty when it has none.
std::string templateWordValue(const char* word, int omIndex) {
  char value[1024] = {0};
  if (!TarkuAEGPUtilities::convertOutputNameTemplateVarsToValues(word, omIndex, value, sizeof value)) return "";
  // A word that comes back unchanged was not replaced, so it is reported as having no value.
  return strcmp(value, word) == 0 ? std::string() : std::string(value);
}

// The template words of a stored output name replaced in one pass, left to
// right, so that text a value brings in is never searched again: the
// composition name, the file extension of the output module's format, the
// project name (without ".aep") and the output module's name. A word
// without a value stays as it is.
std::string fillOutputName(const std::string& name, const std::string& comp, int omIndex,
                           const std::string& projectName) {
  // The positions matter below: 0 is filled from the argument, 2 from the project name, and 1 and
  // 3 are asked of the host.
  static const char* const kWords[] = {"[compName]", "[fileExtension]", "[projectName]", "[outputModuleName]"};
  std::string values[4];
  // Values are looked up at first use and kept, so a word that occurs twice costs one host call.
  // The composition name counts as looked up from the start.
  bool looked[4] = {true, false, false, false};
  values[0] = comp;
  std::string out;
  // With the composition "Main" and the extension "mov", "[compName]_[####].[fileExtension]"
  // becomes "Main_[####].mov". The frame field matches none of the words, so it is copied one
  // character at a time.
  for (size_t at = 0; at < name.size();) {
    size_t w = 0;
    while (w < 4 && name.compare(at, strlen(kWords[w]), kWords[w]) != 0) ++w;
    if (w == 4) {
      out += name[at++];
      continue;
    }
    if (!looked[w]) {
      looked[w] = true;
      if (w == 2) {
        values[w] = projectName;
        const size_t aep = values[w].find(".aep");
        if (aep != std::string::npos) values[w].erase(aep, 4);
      } else {
        values[w] = templateWordValue(kWords[w], omIndex);
      }
    }
    // An empty composition name still replaces its word, whereas an empty value for one of the
    // other three leaves the word in the name.
    out += (w == 0 || !values[w].empty()) ? values[w] : std::string(kWords[w]);
    at += strlen(kWords[w]);
  }
  return out;
}

// Whether path names a project backup that this helper made in the
// temporary folder (and so may remove once a newer one replaces it).
bool isOwnTemporaryBackup(const std::string& hfsPath) {
  char posix[1024], temp[1024];
  // CFMToPosix reports success as 0, while PosixToCFM, used further down, reports it as nonzero.
  if (PlatformUtilities::CFMToPosix(hfsPath.c_str(), posix, sizeof posix) != 0) return false;
  if (PlatformUtilities::GetTempDirectory(temp, sizeof temp, false) != 0) return false;
  const std::string p = posix;
  // The folder text is joined without adding a slash, exactly as when setupSettingsInfo builds its
  // mkstemp pattern. The two must stay alike, or the helper no longer recognises its own backups.
  const std::string prefix = std::string(temp) + "__AProSR.aep";
  // At least one character must follow the prefix, and no further slash. With the folder "/tmp/",
  // "/tmp/__AProSR.aepAb12Cd" passes, but "/tmp/__AProSR.aep" and "/tmp/__AProSR.aep/x" do not.
  return p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0 &&
         p.find('/', prefix.size()) == std::string::npos;
}

}  // namespace

// No settings, record or item exist until a setup call has run. The value -1 marks an item id or
// template index that is not set.
TarkuSpecRenderAEGPHelper::TarkuSpecRenderAEGPHelper(ETarkuActivityEnum a)
    : settings(nullptr),
      pissData(nullptr),
      renderSupport(new Vexo_RTFMAEGPHelper(false, false)),
      currentItem(nullptr),
      currentComp(nullptr),
      compFrameRate(0.0),
      projectStartFrameOffset(0),
      renderItem(nullptr),
      activity(a),
      itemId(-1),
      rsTemplateIndex(-1),
      omTemplateIndex(-1),
      directOutput(0),
      activeItem(1),
      backupReused(0) {
  memset(&projectTimeStamp, 0, sizeof projectTimeStamp);
}

// The record holds a pointer to settings, so it is written out and deleted before settings goes.
TarkuSpecRenderAEGPHelper::~TarkuSpecRenderAEGPHelper() {
  if (pissData) pissData->serializeToDisk(activity);
  delete pissData;
  delete settings;
  delete renderSupport;
  delete renderItem;
}

// Runs at the start of both setup calls, so that a setup that fails early leaves no handle or id
// of the previous composition. The settings and the record stay until setupSettingsInfo replaces
// them.
void TarkuSpecRenderAEGPHelper::clearItem() {
  currentItem = nullptr;
  currentComp = nullptr;
  compFrameRate = 0.0;
  itemId = -1;
  projectStartFrameOffset = 0;
}

// The first step that returns nonzero ends the setup, and its code is the result. The settings
// step comes last because it needs the project name, the project path and the composition name.
int TarkuSpecRenderAEGPHelper::setupForNewRenderRunUsingActive() {
  clearItem();
  int err = setupProjInfo();
  if (!err) err = setupActiveItemInfo();
  if (!err) err = setupSettingsInfo();
  return err;
}

// Same order as the setup for the active item, but the run is not tied to the active item
// afterwards, because setupItemInfoFromID clears activeItem.
int TarkuSpecRenderAEGPHelper::setupForNewRenderRunUsingCompID(int id) {
  clearItem();
  int err = setupProjInfo();
  if (!err) err = setupItemInfoFromID(id);
  if (!err) err = setupSettingsInfo();
  return err;
}

// The two utility calls return nonzero for success, whereas this method follows the host's
// convention and returns 0 for success.
int TarkuSpecRenderAEGPHelper::setupProjInfo() {
  char name[48];
  if (!TarkuAEGPUtilities::getCurrentProjectName(name, sizeof name)) {
    vexo_logError("Unable to get Project Name.");
    return 1;
  }
  projectName = name;
  char path[1024];
  if (!TarkuAEGPUtilities::getCurrentProjectPath(path, sizeof path)) {
    vexo_logError("Unable to get Project Path.");
    return 1;
  }
  projectPath = path;
  return 0;
}

// Needs currentItem to be set. Fields are filled one after another and itemId comes last, so after
// clearItem it stays -1 unless every call succeeded. idError is a format string that takes the
// error code, the file and the line.
int TarkuSpecRenderAEGPHelper::setupItemDetails(const char* idError) {
  AEGP_SuiteHandler* s = suites();
  A_Err err = s->CompSuite9()->AEGP_GetCompFromItem(currentItem, &currentComp);
  if (err) {
    vexo_logError("Problem getting comp from active item. rc=%d file=%s line=%d", err, SRHELPER_FILE, __LINE__);
    return err;
  }
  A_FpLong fps = 0;
  if ((err = s->CompSuite9()->AEGP_GetCompFramerate(currentComp, &fps))) {
    vexo_logError("Unable to determine the frame rate for the active comp. rc=%d file=%s line=%d", err,
                  SRHELPER_FILE, __LINE__);
    return err;
  }
  compFrameRate = fps;
  projectStartFrameOffset = TarkuAEGPUtilities::getProjectStartFrameOffset();
  char name[256];
  memset(name, 0, sizeof name);
  if ((err = s->ItemSuite7()->AEGP_GetItemName(currentItem, name, sizeof name))) {
    vexo_logError("Unable to retrieve Composition Name.");
    return err;
  }
  compName = name;
  A_long id = -1;
  if ((err = s->ItemSuite7()->AEGP_GetItemID(currentItem, &id))) {
    vexo_logError(idError, err, SRHELPER_FILE, __LINE__);
    return err;
  }
  itemId = id;
  return 0;
}

int TarkuSpecRenderAEGPHelper::setupActiveItemInfo() {
  activeItem = 1;
  AEGP_SuiteHandler* s = suites();
  A_Err err = s->ItemSuite7()->AEGP_GetActiveItem(&currentItem);
  if (err) {
    vexo_logError("Unable to get active item. rc=%d file=%s line=%d", err, SRHELPER_FILE, __LINE__);
    return err;
  }
  // The host can succeed and still give no item, for instance when nothing is selected, so the
  // null handle is tested apart from the error code.
  if (!currentItem) {
    vexo_logWarning("activeItem is NULL!");
    return 1;
  }
  A_long type = 0;
  // A footage item or a folder can be active too, and setupItemDetails can only work on a
  // composition.
  if ((err = s->ItemSuite7()->AEGP_GetItemType(currentItem, &type)) || type != AEGP_ItemType_COMP) {
    vexo_logError("Active item is not a composition.");
    return 1;
  }
  return setupItemDetails("Unable to get active item ID. rc=%d file=%s line=%d");
}

// Walks the items of the first project until the id matches. Running out of items is no error: the
// result is 0 with *found null, so callers must test both the return value and the handle.
int TarkuSpecRenderAEGPHelper::findItemByID(int id, AEGP_ItemH* found) {
  *found = nullptr;
  const AEGP_ItemSuite7* is = suites()->ItemSuite7();
  AEGP_ProjectH project = nullptr;
  A_Err err = suites()->ProjSuite5()->AEGP_GetProjectByIndex(0, &project);
  if (err) return err;
  AEGP_ItemH item = nullptr;
  for (;;) {
    AEGP_ItemH next = nullptr;
    if ((err = is->AEGP_GetNextItem(project, item, &next))) {
      vexo_logError("Unable to AEGP_GetNextItem. rc=%d file=%s line=%d", err, SRHELPER_FILE, __LINE__);
      return err;
    }
    if (!next) return 0;
    A_long nextId = 0;
    if ((err = is->AEGP_GetItemID(next, &nextId))) {
      vexo_logError("Unable to AEGP_GetItemID. rc=%d file=%s line=%d", err, SRHELPER_FILE, __LINE__);
      return err;
    }
    if (nextId == id) {
      *found = next;
      return 0;
    }
    item = next;
  }
}

int TarkuSpecRenderAEGPHelper::setupItemInfoFromID(int id) {
  const AEGP_ItemSuite7* is = suites()->ItemSuite7();
  AEGP_ItemH active = nullptr;
  A_long activeId = -1;
  // The active item is tried first because a match there saves walking the whole project. A
  // failure of these calls is not reported and just leads to the search.
  if (is->AEGP_GetActiveItem(&active) == A_Err_NONE && active && is->AEGP_GetItemID(active, &activeId) == 0 &&
      activeId == id) {
    currentItem = active;
  } else {
    int err = findItemByID(id, &currentItem);
    if (err) return err;
  }
  if (!currentItem) {
    vexo_logError("Unable to get matchign COMP for:[%d]", id);
    return 1;
  }
  int err = setupItemDetails("Unable to get active item ID. rc=%d file=%s line=%d");
  // Cleared even when the details failed. With 0 here, hasFrameChanged skips its check that the
  // item is still present.
  activeItem = 0;
  return err;
}

int TarkuSpecRenderAEGPHelper::setupSettingsInfo() {
  // The old record must be saved and deleted before the old settings, since it points to them.
  if (pissData) {
    pissData->serializeToDisk(activity);
    delete pissData;
    pissData = nullptr;
  }
  delete settings;
  settings = new TarkuProjectSettings(TARKU_COMP_SETTINGS, projectName.c_str(), projectPath.c_str(),
                                      compName.c_str(), 0, 0, true, true, false);
  settings->finalize();

  // Each activity other than SPEC_RENDER takes the proxy half of the settings, here and in
  // setupForNewEncodeRun.
  const bool render = activity == SPEC_RENDER;
  const bool sequenceOutput = render ? settings->renderIsSequence : settings->proxyIsSequence;
  std::string fileName;
  // An image-sequence output is rendered straight to the user's folder under the user's file name.
  // Otherwise the frames go to the frame cache as numbered files, and setupForNewEncodeRun
  // supplies the path of the final output.
  if (sequenceOutput) {
    directOutput = 1;
    outputFolder = render ? settings->renderOutputPath : settings->proxyOutputPath;
    fileName = render ? settings->renderOutputFilename : settings->proxyOutputFilename;
  } else {
    directOutput = 0;
    frameCacheRoot = settings->frameCacheFolder;
    outputFolder = frameCacheRoot;
    // constructFrameCache joins the same two parts. Both must agree, or the frames would be looked
    // for in another cache folder than the one they were written to.
    std::string project = settings->projectFolder + settings->projectName;
    TarkuPISSFrameCache view(frameCacheRoot.c_str(), project.c_str(), compName.c_str(),
                             _TARKU_FEATURE_SUBDIRS[render ? SPEC_RENDER : PROXY]);
    char folder[1024];
    // When no complete cache path can be formed, the cache root set above remains the output
    // folder.
    if (view.GetCompletePathToFrameCache(folder, sizeof folder)) outputFolder = folder;
    // By the bracket rule of convertOutputPath, frame 42 of this pattern is "00000042.psd".
    fileName = "[########].psd";
  }
  if (outputFolder.empty() || outputFolder.back() != '/') outputFolder += "/";
  if (directOutput) {
    // The user's frames are named by the name template's fields ("[compName]"
    // is this composition, not the active one), as the host's own output
    // would be; unexpanded, the files would carry the field names.
    const int om = render ? settings->renderOMTemplate : settings->proxyOMTemplate;
    fileName = fillOutputName(fileName, compName, om, projectName);
  }
  char hfs[1024];
  // A path that cannot be converted leaves frameOutputPath empty and does not end the setup.
  if (PlatformUtilities::PosixToCFM((outputFolder + fileName).c_str(), hfs, sizeof hfs))
    frameOutputPath = hfs;
  else
    frameOutputPath.clear();

  rsTemplateIndex = render ? settings->renderRSTemplate : settings->proxyRSTemplate;
  if (directOutput) {
    omTemplateIndex = render ? settings->renderOMTemplate : settings->proxyOMTemplate;
  } else {
    // Cached frames need a sequence template of the host, which is found by its localized name.
    // When it is not found the index is -1 and the setup goes on, so users of omTemplateIndex must
    // allow for -1.
    const char* name = PlatformUtilities::getLocalizedMultiMachineSequenceOMName();
    omTemplateIndex = name ? TarkuAEGPUtilities::getIndexOfOMTemplate(name) : -1;
    if (omTemplateIndex < 0) {
      vexo_logError("Unable to determine the multi machine OM name");
      omTemplateIndex = -1;
    }
  }

  // An error here does not stop the setup. It is returned at the end, unless a new backup is
  // saved, in which case the result of the second timestamp call takes its place.
  A_Err err = suites()->RenderSuite2()->AEGP_GetCurrentTimestamp(&projectTimeStamp);
  bool restored = false;
  pissData = TarkuSpecRenderPISSHelper::retrievePISSData(&restored, settings, projectTimeStamp, activity);
  if (pissData) {
    // From here on, restored only decides whether the old backup may be used again. It must carry
    // the same project stamp and belong to results that were up to date. Clearing it keeps the
    // record and its frames and only forces a new copy.
    if (restored) {
      if (memcmp(pissData->projectTimeStamp.a, projectTimeStamp.a, 4) != 0) restored = false;
      if (!pissData->resultsUpToDate) {
        vexo_logDev("Discarding the restored project settings since the results are not up to date");
        restored = false;
      }
    }
    pissData->settings = settings;
    pissData->projectTimeStamp = projectTimeStamp;
  }

  backupReused = 0;
  // Only a copy of ours in the temporary folder is used again: a copy
  // beside the project lives no longer than its job.
  if (pissData && restored && !pissData->backupProjectPath.empty() &&
      isOwnTemporaryBackup(pissData->backupProjectPath)) {
    char posix[1024];
    if (PlatformUtilities::CFMToPosix(pissData->backupProjectPath.c_str(), posix, sizeof posix) == 0) {
      // Opening the file shows that the backup still exists and can be read, as temporary folders
      // may be emptied between sessions.
      if (FILE* f = fopen(posix, "rb")) {
        fclose(f);
        backupReused = 1;
        backupProjectPath = pissData->backupProjectPath;
      }
    }
  }
  if (!backupReused) {
    // The backup that the stored data named is replaced by a new one; a
    // backup of ours in the temporary folder is removed then, so only the
    // newest one is kept.
    const std::string previousBackup = pissData ? pissData->backupProjectPath : std::string();
    // A fresh private file in the temporary folder, made before it is
    // named to the host, so no other process can take the name meanwhile.
    backupProjectPath.clear();
    std::string madeInTemp;  // that file, until the host's save into it succeeded
    char temp[1024];
    if (PlatformUtilities::GetTempDirectory(temp, sizeof temp, false) == 0) {
      // mkstemp replaces the six X characters with a unique ending and creates the file, which
      // gives the form of name that isOwnTemporaryBackup accepts.
      std::string pattern = std::string(temp) + "__AProSR.aepXXXXXX";
      int fd = mkstemp(&pattern[0]);
      if (fd >= 0) {
        // Only the name is needed from here on, because the host opens the file itself by its
        // path.
        close(fd);
        if (PlatformUtilities::PosixToCFM(pattern.c_str(), hfs, sizeof hfs)) {
          backupProjectPath = hfs;
          madeInTemp = pattern;
        } else {
          unlink(pattern.c_str());
        }
      }
    }
    bool beside = false;
    // Reached with an empty path when the temporary folder, the creation of the file or the
    // conversion of its path failed.
    if (backupProjectPath.empty()) {
      // Beside the project, in a private folder of this job's own.
      if (!m_copyBeside) m_copyBeside.reset(new Vexo_ProjectCopyBeside());
      if (!m_copyBeside->make(projectPath, &backupProjectPath)) {
        vexo_logError("Unable to save backup project.");
        return 1;
      }
      beside = true;
    }
    vexo_logDev("Backup project path is: %s", backupProjectPath.c_str());
    if (TarkuAEGPUtilities::saveProjectToPath(backupProjectPath) != 1) {
      vexo_logError("Unable to save backup project.");
      // A copy the host could not save leaves nothing behind: neither the
      // file made for it (empty, or cut short by the failed save) nor the
      // private folder beside the project.
      if (!madeInTemp.empty() && unlink(madeInTemp.c_str()) != 0 && errno != ENOENT)
        vexo_logError("Unable to remove the unsaved backup project %s: %s", madeInTemp.c_str(), strerror(errno));
      if (beside) m_copyBeside->remove();
      backupProjectPath.clear();
      return 1;
    }
    // The host saves copies readable by all; the copy holds the unsaved
    // project and is the user's alone.
    if (beside) chmod(m_copyBeside->copyPosix().c_str(), 0600);
    // Taken again after the save, so that the stamp belongs to the project as it stands once the
    // copy has been written.
    err = suites()->RenderSuite2()->AEGP_GetCurrentTimestamp(&projectTimeStamp);
    if (pissData) {
      pissData->projectTimeStamp = projectTimeStamp;
      pissData->settings = settings;
      // A copy beside the project is gone after the job: not recorded.
      pissData->backupProjectPath = beside ? std::string() : backupProjectPath;
    }
    // This point is reached only after a successful save, so a failed one leaves the previous
    // backup in place. The comparison with the new path keeps the copy just written from being
    // removed.
    if (!previousBackup.empty() && previousBackup != backupProjectPath && isOwnTemporaryBackup(previousBackup)) {
      char posix[1024];
      if (PlatformUtilities::CFMToPosix(previousBackup.c_str(), posix, sizeof posix) == 0 && unlink(posix) == 0)
        vexo_logDev("Removed the replaced backup project: %s", posix);
    }
  }
  return err;
}

// Called after a setup. It replaces both template indexes with those of the final output and fills
// finalOutputPath, while frameOutputPath keeps naming the rendered frames. Without settings it
// changes nothing and returns 0.
int TarkuSpecRenderAEGPHelper::setupForNewEncodeRun() {
  if (!settings) return 0;
  const bool render = activity == SPEC_RENDER;
  std::string folder = (render ? settings->renderOutputPath : settings->proxyOutputPath) + "/";
  const int omIndex = render ? settings->renderOMTemplate : settings->proxyOMTemplate;
  const std::string name = fillOutputName(render ? settings->renderOutputFilename : settings->proxyOutputFilename,
                                          compName, omIndex, projectName);
  char hfs[1024];
  if (PlatformUtilities::PosixToCFM((folder + name).c_str(), hfs, sizeof hfs))
    finalOutputPath = hfs;
  else
    finalOutputPath.clear();
  rsTemplateIndex = render ? settings->renderRSTemplate : settings->proxyRSTemplate;
  omTemplateIndex = render ? settings->renderOMTemplate : settings->proxyOMTemplate;
  return 0;
}

// *changed is set to true on each path that cannot prove the frame unchanged. The return value
// tells host errors apart: a null or vanished item gives 0 with *changed true, while a failed host
// call gives its error code.
int TarkuSpecRenderAEGPHelper::hasFrameChanged(int frame, bool* changed, AEGP_TimeStamp stamp) {
  if (!currentItem) {
    vexo_logError("Developer error. The current item is NULL");
    *changed = true;
    return 0;
  }
  // Only a run set up from the active item is checked here; one set up by id skips the test.
  if (activeItem) {
    bool gone = true;
    int err = isCurrentItemNoLongerActiveItem(&gone);
    if (err) {
      vexo_logError("Failed hasActiveItemGoneAway. frame=%d. rc=%d file=%s line=%d", frame, err, SRHELPER_FILE,
                    __LINE__);
      *changed = true;
      return err;
    }
    if (gone) {
      vexo_logError("Active Item has gone away. frame=%d. rc=%d file=%s line=%d", frame, 0, SRHELPER_FILE, __LINE__);
      *changed = true;
      return 0;
    }
  }
  AEGP_SuiteHandler* s = suites();
  AEGP_RenderOptionsH options = nullptr;
  A_Err err = s->RenderOptionsSuite1()->AEGP_NewFromItem(plugin->getPluginId(), currentItem, &options);
  if (err) {
    vexo_logError("Failed AEGP_NewFromItem. frame=%d. rc=%d file=%s line=%d", frame, err, SRHELPER_FILE, __LINE__);
    *changed = true;
    return err;
  }
  A_Time step = {0, 1};
  err = s->RenderOptionsSuite1()->AEGP_GetTimeStep(options, &step);
  // Disposed before the error is looked at, so the options are released on both paths.
  s->RenderOptionsSuite1()->AEGP_Dispose(options);
  if (err) {
    vexo_logError("Failed AEGP_GetTimeStep. frame=%d. rc=%d file=%s line=%d", frame, err, SRHELPER_FILE, __LINE__);
    *changed = true;
    return err;
  }
  // The step is the length of one frame as a fraction, so the start is the frame number times its
  // value over the same scale. With a step of 100/2500, frame 50 starts at 5000/2500, which is 2
  // seconds.
  A_Time start = {static_cast<A_long>(static_cast<long long>(frame) * step.value), step.scale};
  A_Boolean hostChanged = 0;
  if ((err = s->RenderSuite2()->AEGP_HasItemChangedSinceTimestamp(currentItem, &start, &step, &stamp,
                                                                   &hostChanged))) {
    vexo_logError("Failed AEGP_HasItemChangedSinceTimestamp for entire comp. rc=%d", err);
    *changed = true;
    return err;
  }
  if (hostChanged) {
    vexo_logWarning("Detected a frame changed for frame: %d", frame);
    *changed = true;
  } else {
    *changed = false;
  }
  return 0;
}

// Despite the name, an item that is merely no longer active does not count as gone. *gone is false
// when the item is active, or when the project still holds its id under the same handle. It starts
// as true, so a failed search or an unset item counts as gone.
int TarkuSpecRenderAEGPHelper::isCurrentItemNoLongerActiveItem(bool* gone) {
  *gone = true;
  if (!currentItem || itemId == -1) return 0;
  const AEGP_ItemSuite7* is = suites()->ItemSuite7();
  AEGP_ItemH active = nullptr;
  A_long activeId = -1;
  if (is->AEGP_GetActiveItem(&active) == A_Err_NONE && active && is->AEGP_GetItemID(active, &activeId) == 0 &&
      activeId == itemId) {
    *gone = false;
    return 0;
  }
  AEGP_ItemH found = nullptr;
  if (findItemByID(itemId, &found)) return 0;  // logged; counts as gone
  *gone = !found || found != currentItem;
  return 0;
}

// *used is true only when a proxy is both attached and switched on. One that is attached but
// switched off gives false, and so does a null item.
int TarkuSpecRenderAEGPHelper::hasProxy(bool* used) {
  *used = false;
  if (!currentItem) {
    vexo_logDev("turnOffCurrentItemProxy current Item was null");
    return 0;
  }
  A_long flags = 0;
  A_Err err = suites()->ItemSuite7()->AEGP_GetItemFlags(currentItem, &flags);
  if (err) {
    vexo_logError("AEGP_GetItemFlags failed. rc=%d file=%s line=%d", err, SRHELPER_FILE, __LINE__);
    return err;
  }
  if (flags & AEGP_ItemFlag_HAS_PROXY) {
    vexo_logDev("Has a proxy. Checking if its used");
    if (flags & AEGP_ItemFlag_USING_PROXY) {
      vexo_logDev("Using a proxy");
      *used = true;
    }
  }
  return 0;
}

namespace {
// Whether two POSIX paths name the same file: the same device and inode
// when both exist, else the same text.
bool sameFile(const char* a, const char* b) {
  struct stat sa, sb;
  // stat follows links and compares the files themselves, so two different spellings of one path
  // still match.
  if (stat(a, &sa) == 0 && stat(b, &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return strcmp(a, b) == 0;
}

// Whether a proxy file lies in a folder: the file's own folder is that
// folder (same device and inode), and it is no folder itself.
bool isFileInFolder(const char* file, const std::string& folder) {
  if (folder.empty()) return false;
  std::string parent = file;
  const size_t slash = parent.rfind('/');
  if (slash == std::string::npos) return false;
  // For a file directly under the root, such as "/a.mov", the slash is kept, so that the parent is
  // "/" and not an empty path.
  parent.erase(slash == 0 ? 1 : slash);
  struct stat sp, sf, st;
  if (stat(parent.c_str(), &sp) != 0 || stat(folder.c_str(), &sf) != 0) return false;
  if (sp.st_dev != sf.st_dev || sp.st_ino != sf.st_ino) return false;
  // Only a direct child reaches this test, as the parent itself had to match the folder. lstat
  // does not follow links, so a link to a folder is not taken for a folder, and a file that does
  // not exist passes.
  return lstat(file, &st) != 0 || !S_ISDIR(st.st_mode);
}
}  // namespace

// Does nothing and returns 0 when no proxy is in use. *turnedOff becomes true once the host has
// both switched the proxy off and detached it, whatever then happens to the file. keepPath is the
// POSIX path of a file that must not be deleted, and may be null.
int TarkuSpecRenderAEGPHelper::turnOffCurrentItemProxy(bool* turnedOff, const char* keepPath) {
  *turnedOff = false;
  bool used = false;
  int err = hasProxy(&used);
  if (err || !used) return err;
  AEGP_SuiteHandler* s = suites();
  vexo_logAlways("Turning off the current item proxy");
  AEGP_FootageH proxy = nullptr;
  if ((err = s->FootageSuite7()->AEGP_GetProxyFootageFromItem(currentItem, &proxy))) {
    vexo_logError("AEGP_GetProxyFootageFromItem failed. rc=%d file=%s line=%d", err, SRHELPER_FILE, __LINE__);
    return err;
  }
  A_long files = 0;
  if ((err = s->FootageSuite7()->AEGP_GetFootageNumFiles(proxy, &files))) {
    vexo_logError("AEGP_GetFootageNumFiles failed. rc=%d file=%s line=%d", err, SRHELPER_FILE, __LINE__);
    return err;
  }
  char path[260] = {0};
  // The path has to be read before the proxy is detached, since the item no longer leads to the
  // footage after that.
  if ((err = s->FootageSuite7()->AEGP_GetFootagePath(proxy, 0, 0, path, sizeof path))) {
    vexo_logError("AEGP_GetFootagePath failed. rc=%d file=%s line=%d", err, SRHELPER_FILE, __LINE__);
    return err;
  }
  if ((err = s->ItemSuite7()->AEGP_SetItemUseProxy(currentItem, false))) {
    vexo_logError("AEGP_SetItemUseProxy failed. rc=%d file=%s line=%d", err, SRHELPER_FILE, __LINE__);
    return err;
  }
  // Null footage takes the proxy off the item.
  if ((err = s->FootageSuite7()->AEGP_SetItemProxyFootage(nullptr, currentItem))) {
    vexo_logError("AEGP_SetItemProxyFootage failed. rc=%d file=%s line=%d", err, SRHELPER_FILE, __LINE__);
    return err;
  }
  *turnedOff = true;
  vexo_log("Proxy file path:[%s]", path);
  // With direct output the proxy is the user's own image sequence, so no file is touched.
  // Otherwise the tests run from keeping to deleting: the file to be imported again, then a file
  // outside the proxy folder, and only what is left is deleted. Without settings the folder is
  // empty, so the file is kept.
  if (!directOutput && path[0]) {
    char posix[1024];
    const bool converted = PlatformUtilities::CFMToPosix(path, posix, sizeof posix) == 0;
    if (converted && keepPath && keepPath[0] && sameFile(posix, keepPath))
      vexo_log("Kept the Proxy file, it is imported again :[%s]", path);
    // Only a movie this system encoded for the composition goes: those are
    // written into the composition's proxy folder of the frame cache. A
    // proxy the user attached is the user's file, detached but kept.
    else if (converted && !isFileInFolder(posix, settings ? settings->proxyOutputPath : std::string()))
      vexo_log("Kept the Proxy file, it was not rendered for this composition :[%s]", path);
    else if (converted && PlatformUtilities::deleteFile(posix))
      vexo_logAlways("Deleted the Proxy file :[%s]", path);
    else
      vexo_logWarning("Unable to delete the Proxy file :[%s]", path);
  }
  err = updateProjectTimeStamp();
  // The helper's own change of the item leaves the cached frames valid.
  if (pissData) {
    pissData->projectTimeStamp = projectTimeStamp;
    // Detaching the proxy happened after the old stamps were taken, so a comparison with them
    // could report the frames as changed. Each entry therefore moves to the new stamp.
    for (auto& entry : pissData->frames) entry.second = projectTimeStamp;
  }
  return err;
}

// Refreshes only the helper's own stamp. A caller that wants the record to follow must copy it
// there, as turnOffCurrentItemProxy does.
int TarkuSpecRenderAEGPHelper::updateProjectTimeStamp() {
  return suites()->RenderSuite2()->AEGP_GetCurrentTimestamp(&projectTimeStamp);
}

// Ignored with a warning until constructRenderItem has run and a record exists. The flag is stored
// with the record, and the next setup reads it to decide whether the backup can be used again.
void TarkuSpecRenderAEGPHelper::setResultsUpToDateInPISS(bool upToDate) {
  if (!renderItem || !pissData) {
    vexo_logWarning("Render Item or Persistent Data reference is NULL");
    return;
  }
  pissData->resultsUpToDate = upToDate;
}

// 0 means either that the results are out of date or that there is no render item or record to
// ask.
int TarkuSpecRenderAEGPHelper::getResultsUpToDateInPISS() {
  if (!renderItem || !pissData) {
    vexo_logWarning("Render Item or Persistent Data reference is NULL");
    return 0;
  }
  return pissData->resultsUpToDate ? 1 : 0;
}

void TarkuSpecRenderAEGPHelper::swapStartEndFrameValues(int first, int last, int) {
  if (!renderItem || !pissData) {
    vexo_logWarning("Render Item or Persistent Data reference is NULL");
    return;
  }
  // Results are only valid for the range they were made for. If 0 to 99 is stored, a call with 0
  // to 120 clears the flag, while a call with 0 to 99 leaves it alone. The frame entries stay
  // either way.
  if (pissData->firstFrame != first || pissData->lastFrame != last) pissData->resultsUpToDate = false;
  pissData->firstFrame = first;
  pissData->lastFrame = last;
}

void TarkuSpecRenderAEGPHelper::addValidFrameToPISS(int frame) {
  if (!pissData) {
    vexo_logWarning("Unable to find the memory storage data for this spec render item. %s %d", SRHELPER_FILE,
                    __LINE__);
    return;
  }
  logStamp("Adding frame: %d %d %d %d %d", frame, pissData->projectTimeStamp);
  // The frame gets the record's project stamp and not the current time, so an edit made after that
  // stamp can still be detected. Adding a frame again overwrites its earlier stamp.
  pissData->frames[frame] = pissData->projectTimeStamp;
  // Adding a frame changes the set of results, so the flag has to be set anew through
  // setResultsUpToDateInPISS.
  pissData->resultsUpToDate = false;
}

void TarkuSpecRenderAEGPHelper::removeInvalidFrameFromPISS(int frame) {
  if (!pissData) {
    vexo_logWarning("Unable to find the memory storage data for this spec render item. %s %d", SRHELPER_FILE,
                    __LINE__);
    return;
  }
  pissData->resultsUpToDate = false;
  vexo_log("removeInvalidFrameFromP called for frame: %d", frame);
  // The file name depends on the output path and the frame offset, which only the render item
  // holds. Without one the file stays on disk and just the entry is dropped.
  if (renderItem)
    TarkuSpecRenderPISSHelper::removeFileFromDisk(renderItem->outputPath, frame, renderItem->projectStartFrameOffset);
  vexo_logDev("Removing frame: %d", frame);
  pissData->frames.erase(frame);
  pissData->resultsUpToDate = false;
}

// Needs constructRenderItem to have run, because the path, the range and the frame offset come
// from the render item. If either object is null, it logs and leaves the record as it is.
void TarkuSpecRenderAEGPHelper::synchronizeMemoryWithRangedDisk() {
  if (!pissData) {
    vexo_logError("Unable to sync the memory with disk since no persistent data found");
    return;
  }
  if (!renderItem) {
    vexo_logError("Unable to sync the memory with disk since no render item found");
    return;
  }
  pissData->synchronizeMemoryWithRangedDisk(renderItem->outputPath, renderItem->firstFrame, renderItem->lastFrame,
                                            renderItem->projectStartFrameOffset);
}

// Replaces the render item of the previous run, so pointers to the old one must not be kept across
// this call.
void TarkuSpecRenderAEGPHelper::constructRenderItem(VexoProtocolSpecRenderSetupDoneEvent* message) {
  delete renderItem;
  renderItem = new TarkuSpecRenderItem(message);
  // The user's own image sequence is written by the host under the name
  // its output module holds; a name without a frame field gets the host's
  // own field ("Main.png" -> "Main_00000.png", ...). The frames are looked
  // for where the host puts them.
  if (directOutput && renderItem->outputPath && renderItem->outputPath[0]) {
    // Both ends count, so the range 0 to 99 gives 100 frames. Widening before the subtraction
    // keeps a very large range from overflowing.
    const long long frames = (long long)renderItem->lastFrame - renderItem->firstFrame + 1;
    const std::string named = vexoSequenceOutputPath(renderItem->outputPath, frames);
    if (named != renderItem->outputPath) {
      vexo_log("The output name holds no frame field; the host writes the frames as: %s", named.c_str());
      // The path is released with free, so its replacement must come from the malloc family too,
      // as strdup's result does.
      free(renderItem->outputPath);
      renderItem->outputPath = strdup(named.c_str());
    }
  }
}

// The caller takes over the returned object, since the helper keeps no pointer to it. Before the
// first settings step the project path stands in for the folder and name from the settings.
TarkuPISSFrameCache* TarkuSpecRenderAEGPHelper::constructFrameCache(ETarkuActivityEnum a) {
  std::string project = settings ? settings->projectFolder + settings->projectName : projectPath;
  // An activity outside the table's range is mapped to the INVALID_ACTIVITY entry, so the
  // subfolder lookup stays within the array.
  int index = (a >= SPEC_PREVIEW && a <= INVALID_ACTIVITY) ? a : INVALID_ACTIVITY;
  return new TarkuPISSFrameCache(frameCacheRoot.c_str(), project.c_str(), compName.c_str(),
                                 _TARKU_FEATURE_SUBDIRS[index]);
}
