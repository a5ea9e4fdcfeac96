/*
 * Collects from the host what a preview needs and keeps it in the helper's members.
 * validateProject() fills in the project handle, name, path and file date; backupProject() then
 * has the host save its project to a separate copy and takes the time stamp. assignActiveItem()
 * has to run before assignActiveComp(), which reads the size, frame rate and downsample factor,
 * and the render-option methods build on that item and factor. A result of 0 lets the caller go
 * on; otherwise it gets the host's error code or a plain 1. The remaining methods move raw pixels
 * between files and memory and search the project's footage.
 */
#include "Vexo_PreviewAEGPHelper.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "VexoTemporaryFiles.h"
#include "TarkuAEGPUtilities.h"
#include "VexoConfig.h"
#include "VexoPlugin.h"
#include "VexoLocalEvents.h"
#include "Vexo_CopySaveProblem.h"
#include "Vexo_EventHistory.h"
#include "Vexo_Logging.h"
#include "Vexo_PreviewJob.h"

namespace {

const char kSource[] = "src/Vexo_PreviewAEGPHelper";

// Seconds from 1 January 1904 to 1 January 1970.
const int64_t kSecondsFrom1904To1970 = 2082844800LL;

AEGP_SuiteHandler& suites() { return *plugin->getSuiteHandler(); }

}  // namespace

// Packs a file's modification time as 16 bits of high seconds, 32 bits of low seconds and 16 bits
// of fraction, counted from 1904. On failure it returns false and leaves *date as it was.
bool previewFileDateOfPath(const char* posixPath, PreviewFileDate* date) {
  struct stat st;
  if (!posixPath || !date || stat(posixPath, &st) != 0) return false;
  // A file time of 0 in 1970 becomes 2082844800 seconds, 0x7C25B080.
  const uint64_t seconds = uint64_t(int64_t(st.st_mtim.tv_sec) + kSecondsFrom1904To1970);
  // Nanoseconds become 1/65536ths of a second. Shifting before dividing keeps the precision:
  // 500000000 ns gives 32768, or 0x8000, so half a second into 1970 packs to 0x00007C25B0808000.
  const uint64_t fraction = (uint64_t(st.st_mtim.tv_nsec) << 16) / 1000000000ULL;
  *date = ((seconds >> 32) & 0xffff) << 48 | (seconds & 0xffffffffULL) << 16 | (fraction & 0xffff);
  return true;
}

PreviewAEGPHelper::PreviewAEGPHelper()
    : m_project(nullptr),
      m_activeItem(nullptr),
      m_activeComp(nullptr),
      m_projectTimeStamp(),
      m_projectModificationDate(0),
      m_downsampleFactor{1, 1},
      m_frameRate(0.0),
      m_width(0),
      m_height(0),
      m_itemId(0) {
  memset(&m_projectTimeStamp, 0, sizeof m_projectTimeStamp);
  memset(m_projectName, 0, sizeof m_projectName);
  memset(m_projectPath, 0, sizeof m_projectPath);
  memset(m_backupProjectPath, 0, sizeof m_backupProjectPath);
}

// A copy saved beside the project goes away with the helper; one in the temporary folder is left
// to VexoTemporaryFiles.
PreviewAEGPHelper::~PreviewAEGPHelper() { removeFallbackCopy(); }

// Success does not promise an item: the host can report that none is active, which is why the
// methods below test m_activeItem.
int PreviewAEGPHelper::assignActiveItem() {
  vexo_logDev("Getting active item");
  m_activeItem = nullptr;
  A_Err err = suites().ItemSuite7()->AEGP_GetActiveItem(&m_activeItem);
  if (err != A_Err_NONE) {
    vexo_logError("Unable to get active item. rc=%d file=%s line=%d", err, kSource, __LINE__);
    m_activeItem = nullptr;
    return err;
  }
  return 0;
}

// Needs m_activeItem. The queries stop at the first failure, and the fields behind it may still
// describe an earlier composition, so a caller must go by the result and not by m_activeComp being
// set.
int PreviewAEGPHelper::assignActiveComp() {
  m_activeComp = nullptr;
  if (!m_activeItem) {
    vexo_logError("Cannot get an active comp if we do not even have an active item assigned file=%s line=%d", kSource,
                  __LINE__);
    return 1;
  }
  A_long type = 0;
  A_Err err = suites().ItemSuite7()->AEGP_GetItemType(m_activeItem, &type);
  if (err != A_Err_NONE) {
    vexo_logError("Unable to get active item type. rc=%d file=%s line=%d", err, kSource, __LINE__);
    return err;
  }
  // Folders, footage and other items have no composition to ask for, so they end here with 1.
  if (type != AEGP_ItemType_COMP) {
    vexo_logError(
        "Active item is not a composition.  (TO DO: Figure out how to ensure we act like Ram preview in this case...");
    return 1;
  }
  err = suites().CompSuite9()->AEGP_GetCompFromItem(m_activeItem, &m_activeComp);
  if (err != A_Err_NONE) {
    vexo_logError("Problem getting comp from active item. rc=%d file=%s line=%d", err, kSource, __LINE__);
    return err;
  }
  err = suites().ItemSuite7()->AEGP_GetItemID(m_activeItem, &m_itemId);
  if (err != A_Err_NONE) {
    vexo_logError("Problem getting active AEGP_GetItemID. rc=%d file=%s line=%d", err, kSource, __LINE__);
    return err;
  }
  // Kept for getPopulatedRenderOptions(), so that frames are rendered at the composition's own
  // resolution setting.
  err = suites().CompSuite9()->AEGP_GetCompDownsampleFactor(m_activeComp, &m_downsampleFactor);
  if (err != A_Err_NONE) {
    vexo_logError("Unable to determine the downsample factor for the active comp. rc=%d file=%s line=%d", err,
                  kSource, __LINE__);
    return err;
  }
  vexo_logDev("Retrieved downsample factor: %d , %d", m_downsampleFactor.xS, m_downsampleFactor.yS);
  err = suites().CompSuite9()->AEGP_GetCompFramerate(m_activeComp, &m_frameRate);
  if (err != A_Err_NONE) {
    vexo_logError("Unable to determine the frame rate for the active comp. rc=%d file=%s line=%d", err, kSource,
                  __LINE__);
    return err;
  }
  vexo_logDev("Retrieved comp framerate: %f", m_frameRate);
  m_width = 0;
  m_height = 0;
  err = suites().ItemSuite7()->AEGP_GetItemDimensions(m_activeItem, &m_width, &m_height);
  if (err != A_Err_NONE) {
    vexo_logError("Unable to determine the dimensions for the active comp. rc=%d file=%s line=%d", err, kSource,
                  __LINE__);
    return err;
  }
  vexo_logDev("Retrieved comp dimensions:[%d][%d]", m_width, m_height);
  return 0;
}

int PreviewAEGPHelper::assignActiveCompByID(A_long itemId) {
  // The result can be ignored, because a failure leaves m_activeItem null and the search below
  // takes over.
  assignActiveItem();
  if (m_activeItem) {
    A_long id = 0;
    A_Err err = suites().ItemSuite7()->AEGP_GetItemID(m_activeItem, &id);
    if (err != A_Err_NONE) {
      vexo_logError("Unable to AEGP_GetItemID. rc=%d file=%s line=%d", err, kSource, __LINE__);
      return err;
    }
    // An active item with another id is dropped, so that the search starts with no item chosen.
    if (id != itemId) m_activeItem = nullptr;
  }
  if (!m_activeItem) {
    AEGP_ItemH item = nullptr;
    // A null item asks for the first one in the project; the loop then passes the current item to
    // get the next, and a null answer ends it.
    A_Err err = suites().ItemSuite7()->AEGP_GetNextItem(m_project, nullptr, &item);
    if (err != A_Err_NONE) {
      vexo_logError("Unable to AEGP_GetNextItem. rc=%d file=%s line=%d", err, kSource, __LINE__);
      return err;
    }
    while (item) {
      A_long id = 0;
      err = suites().ItemSuite7()->AEGP_GetItemID(item, &id);
      if (err != A_Err_NONE) {
        vexo_logError("Unable to AEGP_GetItemID. rc=%d file=%s line=%d", err, kSource, __LINE__);
        return err;
      }
      if (id == itemId) {
        m_activeItem = item;
        break;
      }
      err = suites().ItemSuite7()->AEGP_GetNextItem(m_project, item, &item);
      if (err != A_Err_NONE) {
        vexo_logError("Unable to AEGP_GetNextItem. rc=%d file=%s line=%d", err, kSource, __LINE__);
        return err;
      }
    }
  }
  // The whole project was searched without finding the id.
  if (!m_activeItem) {
    vexo_logDev("NULL active item");
    return 1;
  }
  return assignActiveComp();
}

int PreviewAEGPHelper::closeProject() {
  // The new project takes the place of the open one, so the item and composition handles no longer
  // refer to anything and are cleared, even if the host reports an error.
  A_Err err = suites().ProjSuite5()->AEGP_NewProject(&m_project);
  m_activeItem = nullptr;
  m_activeComp = nullptr;
  return err;
}

int PreviewAEGPHelper::loadProject(const char* hfsPath, A_long compId) {
  A_Err err = suites().CommandSuite1()->AEGP_DoCommand(3011);
  if (err != A_Err_NONE) {
    vexo_logError("Could not open the fonts window while opening project: %s. rc=%d", hfsPath, err);
    return err;
  }
  vexo_logDev("Invoking AEGP_OpenProjectFromPath:%s", hfsPath);
  // Opening replaces m_project, so item and composition must be looked up again, which
  // assignActiveCompByID() does below.
  err = suites().ProjSuite5()->AEGP_OpenProjectFromPath(hfsPath, &m_project);
  if (err != A_Err_NONE) {
    vexo_logError("Could not open project: %s. rc=%d", hfsPath, err);
    return err;
  }
  TarkuAEGPUtilities::repairProjectContents();
  AEGP_ItemH root = nullptr;
  err = suites().ProjSuite5()->AEGP_GetProjectRootFolder(m_project, &root);
  if (err != A_Err_NONE) {
    vexo_logError("ERROR. Failed to get the project root folder for project: %s. rc=%d", hfsPath, err);
    return err;
  }
  int rc = assignActiveCompByID(compId);
  if (rc != 0) return rc;
  err = suites().CommandSuite1()->AEGP_DoCommand(2303);
  // The project is loaded and its composition found by now, so a failure here is logged and does
  // not fail the load.
  if (err != A_Err_NONE) vexo_logError("Could not close windows for project: %s. rc=%d", hfsPath, err);
  vexo_logDev("Completed loadProject:%s", hfsPath);
  return 0;
}

// Turns the host path into a POSIX path and keeps the part before the last slash, without the
// slash: /Work/Spots/a.aep gives /Work/Spots. A file directly under the root leaves the directory
// empty.
int PreviewAEGPHelper::determinePathToProject() {
  m_projectDirectory.clear();
  char posix[1024] = {0};
  if (PlatformUtilities::CFMToPosix(m_projectPath, posix, sizeof posix) != 0) return 1;
  const char* slash = strrchr(posix, '/');
  if (slash) m_projectDirectory.assign(posix, size_t(slash - posix));
  return 0;
}

// Has to succeed before backupProject() is called, which relies on the handle and path set here.
int PreviewAEGPHelper::validateProject() {
  A_Err err = suites().ProjSuite5()->AEGP_GetProjectByIndex(0, &m_project);
  if (err != A_Err_NONE) {
    vexo_logError("There is no active project. rc=%d file=%s line=%d", err, kSource, __LINE__);
    return err;
  }
  memset(m_projectName, 0, sizeof m_projectName);
  err = suites().ProjSuite5()->AEGP_GetProjectName(m_project, m_projectName, sizeof m_projectName);
  if (err != A_Err_NONE) {
    vexo_logError(" Unable to determine the project name. rc=%d file=%s line=%d", err, kSource, __LINE__);
    return err;
  }
  vexo_logDev("Project Name: %s", m_projectName);
  // A project that was never saved has no name, so it gets a placeholder in the host's language.
  if (!m_projectName[0]) {
    PlatformUtilities::assignUntitledProjectName(m_projectName, sizeof m_projectName, plugin->getHostLanguage());
    vexo_logDev("Temporary Project Name: %s", m_projectName);
  }
  m_projectDirectory.clear();
  memset(m_projectPath, 0, sizeof m_projectPath);
  err = suites().ProjSuite5()->AEGP_GetProjectPath(m_project, m_projectPath, sizeof m_projectPath);
  if (err != A_Err_NONE) {
    vexo_logError(" Unable to determine the project path. rc=%d file=%s line=%d", err, kSource, __LINE__);
    return err;
  }
  // An unsaved project has no path either. The default keeps m_projectPath usable for the
  // conversion to POSIX and for a copy made beside the project.
  if (!m_projectPath[0]) {
    PlatformUtilities::assignDefaultProjectPath(m_projectPath, sizeof m_projectPath);
    vexo_log("WARNING.  Empty project path found. Using the default: %s", m_projectPath);
  }
  vexo_logDev("Project Path: %s", m_projectPath);
  // The result is not checked: if the path cannot be converted, m_projectDirectory stays empty and
  // validation goes on.
  determinePathToProject();
  int rc = assignLastModifiedProjectFileTimeStamp();
  if (rc != 0) {
    vexo_logError(" Unable to determine the active project file last modified timestamp. rc=%d file=%s line=%d", rc,
                  kSource, __LINE__);
    return rc;
  }
  return 0;
}

// Returns an error when the host cannot say whether the project is dirty or the path cannot be
// converted. In the other cases without a date it returns 0 and leaves the date at 0, which means
// unknown.
int PreviewAEGPHelper::assignLastModifiedProjectFileTimeStamp() {
  // Reset first, so that no early return below leaves the date of an earlier check in place.
  m_projectModificationDate = 0;
  if (!m_project) {
    vexo_logError("Project is NULL");
    return 0;
  }
  A_Boolean dirty = 0;
  A_Err err = suites().ProjSuite5()->AEGP_ProjectIsDirty(m_project, &dirty);
  if (err != A_Err_NONE) {
    vexo_logError("Cannot verify if the project needs to be saved. proj=%s. rc=%d file=%s line=%d", m_projectPath, err,
                  kSource, __LINE__);
    return err;
  }
  // With unsaved changes the file on disk is not what the host renders, so its date would label
  // the frames wrongly.
  if (dirty) {
    vexo_logWarning(
        "Unable to store additional cache information. The most recent changes have not been saved to disk: %s",
        m_projectPath);
    return 0;
  }
  char posix[1024] = {0};
  if (PlatformUtilities::CFMToPosix(m_projectPath, posix, sizeof posix) != 0) {
    vexo_logError("Unable to convert %s to posix (%d)", m_projectPath, -37);
    return 1;
  }
  // The date only labels the frames a preview caches: what the instances
  // preview is the host's own copy of its project, never the file at the
  // project's path. A file that is gone (removed, or its folder moved) or
  // cannot be read leaves the date unknown (0), as unsaved changes do, so
  // that no cached frame is ever taken as current on the strength of a
  // date; the preview goes on.
  struct stat st;
  if (stat(posix, &st) != 0) {
    vexo_logWarning("Unable to open fs ref for %s <%d> (%s): the preview uses the host's copy of the project, and "
                    "its cached frames carry no project file date",
                    posix, -43, strerror(errno));
    return 0;
  }
  PreviewFileDate date = 0;
  // This looks the file up a second time, so it can still fail if the file disappeared after the
  // check above; the outcome is the same.
  if (!previewFileDateOfPath(posix, &date)) {
    vexo_logWarning("Unable to get last modified date for %s <%d>: the preview uses the host's copy of the project, "
                    "and its cached frames carry no project file date",
                    posix, -43);
    return 0;
  }
  m_projectModificationDate = date;
  // The three numbers are the packed parts: high seconds, low seconds and fraction.
  vexo_log("Last Modified Date/Time for %s is [%d][%d][%d]", posix, int((date >> 48) & 0xffff),
           int(uint32_t(date >> 16)), int(date & 0xffff));
  return 0;
}

void PreviewAEGPHelper::removeFallbackCopy() { m_copyBeside.remove(); }

int PreviewAEGPHelper::backupProject() {
  char temp[1024] = {0};
  memset(m_backupProjectPath, 0, sizeof m_backupProjectPath);
  // Clears the problem text and any copy beside the project left by an earlier call, so that what
  // they hold afterwards comes from this call.
  m_copyNotSaved.clear();
  removeFallbackCopy();
  int n = 0;
  bool fallback = false;
  if (PlatformUtilities::GetTempDirectory(temp, sizeof temp, true) == 0 && temp[0]) {
    // The name is joined to temp without a separator, so temp has to end in its own.
    n = snprintf(m_backupProjectPath, sizeof m_backupProjectPath - 1, "%s.__AProP.aep", temp);
  } else {
    // Beside the project, in a private folder of this preview's own.
    std::string beside;
    if (!m_copyBeside.make(m_projectPath, &beside)) {
      vexo_logError("Cannot save a temporary copy of the project. proj=%s. rc=%d file=%s line=%d", m_projectPath, 1,
                    kSource, __LINE__);
      return 1;
    }
    n = snprintf(m_backupProjectPath, sizeof m_backupProjectPath - 1, "%s", beside.c_str());
    fallback = true;
  }
  // snprintf was given one byte less than the buffer holds, so a result of sizeof - 1 or more
  // means that the text was cut.
  if (n < 0 || size_t(n) >= sizeof m_backupProjectPath - 1) {
    // A cut path would name another file.
    vexo_logError("The backup project path does not fit: %s", m_backupProjectPath);
    memset(m_backupProjectPath, 0, sizeof m_backupProjectPath);
    return 1;
  }
  vexo_logDev("Backup project path is: %s", m_backupProjectPath);
  // The copy beside the project is reached through its held folder.
  std::string copyPosix;
  if (fallback) {
    copyPosix = m_copyBeside.copyPosix();
  } else {
    char posix[1024] = {0};
    // If the conversion fails, copyPosix stays empty. The host can still save through its own
    // path, but the copy is neither registered for removal nor given new permissions below.
    if (PlatformUtilities::CFMToPosix(m_backupProjectPath, posix, sizeof posix) == 0) copyPosix = posix;
    // Reused by later previews; it goes when the host ends. (A copy beside
    // the project goes with its folder, at the end of the preview.)
    if (!copyPosix.empty()) VexoTemporaryFiles::add(copyPosix, false);
  }
  // What the instances preview is what the host holds: the host saves its
  // project into the preview's copy, unsaved changes or not. The file at
  // the project's path is never read for it (another project may stand
  // there by now).
  A_Err err = suites().ProjSuite5()->AEGP_SaveProjectToPath(m_project, m_backupProjectPath);
  if (err != A_Err_NONE) {
    vexo_logError("Cannot save a temporary copy of the project. proj=%s. rc=%d file=%s line=%d", m_projectPath, err,
                  kSource, __LINE__);
    char projectPosix[1024] = {0};
    // projectPosix stays empty if the path cannot be converted; it is used just for the problem
    // text.
    PlatformUtilities::CFMToPosix(m_projectPath, projectPosix, sizeof projectPosix);
    m_copyNotSaved = vexoCopySaveProblem("the copy of the project that the background instances preview", copyPosix,
                                         fallback ? m_copyBeside.folderPosix() : std::string(), projectPosix);
    return err;
  }
  vexo_logDev("Saved project to path: %s", m_backupProjectPath);
  // The host saves copies readable by all; this one is the user's alone.
  if (!copyPosix.empty()) chmod(copyPosix.c_str(), 0600);
  // Read after the save, so the stamp is not older than the copy it belongs to.
  err = suites().RenderSuite2()->AEGP_GetCurrentTimestamp(&m_projectTimeStamp);
  if (err != A_Err_NONE) {
    vexo_logError(" Unable to determine the project timestamp. rc=%d file=%s line=%d", err, kSource, __LINE__);
    return err;
  }
  // The project may have been edited or saved since validateProject() ran, so its date is worked
  // out again.
  int rc = assignLastModifiedProjectFileTimeStamp();
  if (rc != 0) {
    vexo_logError(" Unable to determine the active project file last modified timestamp. rc=%d file=%s line=%d", rc,
                  kSource, __LINE__);
    return rc;
  }
  return 0;
}

// Needs m_activeItem and the downsample factor from assignActiveComp(). Once the options have been
// created, a failure in a later step still leaves the handle in *options, so the caller has to
// dispose of it even when it gets an error.
int PreviewAEGPHelper::getPopulatedRenderOptions(A_long frame, AEGP_RenderOptionsH* options) {
  *options = nullptr;
  const AEGP_RenderOptionsSuite1* ro = suites().RenderOptionsSuite1();
  A_Err err = ro->AEGP_NewFromItem(plugin->getPluginId(), m_activeItem, options);
  if (err != A_Err_NONE) {
    vexo_logError(" Failed AEGP_NewFromItem. frame=%d. rc=%d file=%s line=%d", frame, err, kSource, __LINE__);
    *options = nullptr;
    return err;
  }
  A_Time step = {0, 1};
  err = ro->AEGP_GetTimeStep(*options, &step);
  if (err != A_Err_NONE) {
    vexo_logError(" Failed AEGP_GetTimeStep. frame=%d. rc=%d file=%s line=%d", frame, err, kSource, __LINE__);
    return err;
  }
  // The frame's time is a multiple of the step on the same scale: frame 10 at a step of 1001/30000
  // is 10010/30000.
  A_Time time = {step.value * frame, step.scale};
  err = ro->AEGP_SetTime(*options, time);
  if (err != A_Err_NONE) {
    vexo_logError(" Failed AEGP_SetTime. frame=%d. rc=%d file=%s line=%d", frame, err, kSource, __LINE__);
    return err;
  }
  err = ro->AEGP_SetDownsampleFactor(*options, m_downsampleFactor.xS, m_downsampleFactor.yS);
  if (err != A_Err_NONE) {
    vexo_logError(" Failed AEGP_SetDownsampleFactor. frame=%d. rc=%d file=%s line=%d", frame, err, kSource, __LINE__);
    return err;
  }
  // The matte mode follows the host's capability: straight alpha where release 7 features exist,
  // otherwise colour premultiplied with the background.
  const A_long matte = plugin->hasRelease7Capability() ? AEGP_MatteMode_STRAIGHT : AEGP_MatteMode_PREMUL_BG_COLOR;
  err = ro->AEGP_SetMatteMode(*options, matte);
  if (err != A_Err_NONE) {
    vexo_logError(" Failed AEGP_SetMatteMode. frame=%d. rc=%d file=%s line=%d", frame, err, kSource, __LINE__);
    return err;
  }
  // The suite pointer can be null; the guide-layer setting is then left as the host made it.
  if (const AEGP_RenderOptionsSuite3* ro3 = suites().RenderOptionsSuite3()) {
    err = ro3->AEGP_SetRenderGuideLayers(*options, 1);
    if (err != A_Err_NONE) {
      vexo_logError(" Failed AEGP_SetRenderGuideLayers. frame=%d. rc=%d file=%s line=%d", frame, err, kSource,
                    __LINE__);
      return err;
    }
  }
  return 0;
}

// Moves options made by getPopulatedRenderOptions() to another frame. The time is the one thing
// changed, so downsampling, matte mode and guide layers carry over. Errors are returned without
// being logged.
int PreviewAEGPHelper::updatePopulatedRenderOptions(A_long frame, AEGP_RenderOptionsH options) {
  const AEGP_RenderOptionsSuite1* ro = suites().RenderOptionsSuite1();
  A_Time step = {0, 1};
  A_Err err = ro->AEGP_GetTimeStep(options, &step);
  if (err != A_Err_NONE) return err;
  return ro->AEGP_SetTime(options, A_Time{step.value * frame, step.scale});
}

// Reads exactly n bytes from the start of the file; any data after that is ignored. A shorter file
// fails, though the buffer may already be partly overwritten. With n of 0 or less nothing is read,
// but the file must still open.
int PreviewAEGPHelper::extractFileIntoBuffer(const char* path, void* buffer, long n) {
  FILE* f = path ? fopen(path, "rb") : nullptr;
  if (!f) {
    vexo_logError("Unable to open the raw file: %s", path ? path : "(null)");
    return 1;
  }
  size_t got = n > 0 ? fread(buffer, 1, size_t(n), f) : 0;
  fclose(f);
  if (n > 0 && got != size_t(n)) {
    vexo_log("Cannot read in all the data");
    return 1;
  }
  return 0;
}

// Replaces any file already at the path. A failed write returns 1 and leaves the incomplete file
// there.
int PreviewAEGPHelper::extractBufferIntoFile(const void* buffer, const char* path, long n) {
  FILE* f = path ? fopen(path, "wb") : nullptr;
  if (!f) {
    vexo_logError("Unable to open the raw file: %s", path ? path : "(null)");
    return 1;
  }
  size_t put = n > 0 ? fwrite(buffer, 1, size_t(n), f) : 0;
  // fclose stands first in the test so that it runs whatever the write returned. It also reports
  // errors that appear when buffered data is flushed.
  bool ok = fclose(f) == 0 && (n <= 0 || put == size_t(n));
  return ok ? 0 : 1;
}

// Copies an image row by row between buffers whose rows may differ in length. The caller must make
// sure that src holds height rows of srcRowBytes, as only the size of dst is checked.
int PreviewAEGPHelper::extractBufferIntoSharedMemory(const void* src, long srcRowBytes, void* dst, long dstRowBytes,
                                                     long height, long dstSize) {
  if (!src || !dst || srcRowBytes < 0 || dstRowBytes < 0 || height < 0) return 1;
  if (dstRowBytes * height > dstSize) return 1;
  // The shorter row decides: with 400 bytes in the source and 416 in the destination, 400 are
  // copied and the last 16 of the row stay as they were. Row 2 goes from offset 800 to offset 832.
  const long n = srcRowBytes < dstRowBytes ? srcRowBytes : dstRowBytes;
  for (long y = 0; y < height; ++y)
    memcpy(static_cast<char*>(dst) + y * dstRowBytes, static_cast<const char*>(src) + y * srcRowBytes, size_t(n));
  return 0;
}

// Walks the project's items and stops at the first footage path that matches. *found starts as
// false, so it stays false on an error, and the result has to be checked before it is taken as an
// answer.
int PreviewAEGPHelper::doesProjectContainEPSFiles(bool* found) {
  *found = false;
  int show = 1;
  // The search is skipped only when the setting exists and is 0; without a configuration or a
  // value, show stays 1.
  if (plugin->getConfig() && plugin->getConfig()->getValue("ambrel.show.eps.warning", &show) && show == 0) return 0;
  AEGP_ProjectH proj = m_project;
  // Without a project set, the host's first one is searched through a local handle and m_project
  // stays null.
  if (!proj && suites().ProjSuite5()->AEGP_GetProjectByIndex(0, &proj) != A_Err_NONE) return 1;
  AEGP_ItemH item = nullptr;
  A_Err err = suites().ItemSuite7()->AEGP_GetNextItem(proj, nullptr, &item);
  if (err != A_Err_NONE) {
    vexo_logError("AEGP_GetNextItem() failed.");
    return err;
  }
  while (item) {
    A_long type = 0;
    err = suites().ItemSuite7()->AEGP_GetItemType(item, &type);
    if (err != A_Err_NONE) {
      vexo_logError("AEGP_GetItemType() failed.");
      return err;
    }
    if (type == AEGP_ItemType_FOOTAGE) {
      AEGP_FootageH footage = nullptr;
      err = suites().FootageSuite7()->AEGP_GetMainFootageFromItem(item, &footage);
      if (err != A_Err_NONE) {
        vexo_logError("AEGP_GetMainFootageFromItem() failed.");
        return err;
      }
      char path[1024] = {0};
      err = suites().FootageSuite7()->AEGP_GetFootagePath(footage, 0, 0, path, sizeof path);
      if (err != A_Err_NONE) {
        vexo_logError("AEGP_GetFootagePath() failed.");
        return err;
      }
      vexo_log("FOOTAGE PATH: %s", path);
      // Lower case lets .EPS match as well. The cast matters because tolower is undefined for the
      // negative values that a char above 127 may have.
      for (char* p = path; *p; ++p) *p = char(tolower(static_cast<unsigned char>(*p)));
      // Looks for the text anywhere in the path, not just at its end. The .aif test keeps audio
      // files out: music.aiff contains .ai but is not counted, while logo.ai is.
      if (strstr(path, ".eps") || (strstr(path, ".ai") && !strstr(path, ".aif"))) {
        *found = true;
        return 0;
      }
    }
    err = suites().ItemSuite7()->AEGP_GetNextItem(proj, item, &item);
    if (err != A_Err_NONE) {
      vexo_logError("AEGP_GetNextItem() failed.");
      return err;
    }
  }
  return 0;
}
