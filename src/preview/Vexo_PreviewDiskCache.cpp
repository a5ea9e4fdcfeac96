// The speculative preview's use of the disk frame cache and its deferred
// set-up: a frame's cached file (set up, checked, reloaded, written), the
// dispatcher's path of a frame's file, the reload of newly allocated frames
// and the storing of frames found in the host's cache, the late setup, and
// the host's disk-cache preference switched off and back.
//
// Everything here calls the host and runs on its main thread.
#include <stdio.h>
#include <string.h>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "TarkuPISSFrameCache.h"
#include "TarkuPreviewFrameDiskRepresentation.h"
#include "VexoLocalEvents.h"
#include "VexoPlugin.h"
#include "Vexo_EventHistory.h"
#include "Vexo_Logging.h"
#include "Vexo_PreviewFrameDispatcher.h"
#include "Vexo_PreviewJob.h"

namespace {
// Keeps finished preview frames as numbered raw files in a folder per composition, so that a later
// preview can read a frame back instead of rendering it. A frame buffer makes its file object on
// first use from a path the dispatcher builds, and the callers here then refresh the object's
// header from the helper before the file is checked, read or written. The onDisk flag carries the
// outcome of a check or load to a later store, which skips a file that is already good. The helper
// sets up in two stages: lazyInitializeForDispatching arms lateSetupPending, and
// availableWorkDetected runs the costly second stage once, when a frame really needs work.
const char kSource[] = "src/Vexo_PreviewDiskCache";
AEGP_SuiteHandler& hostSuites() { return *plugin->getSuiteHandler(); }
}  // namespace

// ---- A frame's cached file ------------------------------------------------------------

int PreviewFrameBuffer::setupDiskRep(const char*, const char*, const char*, const char*) {
  // The file object is made once per buffer. The four strings are not used here, since the path
  // comes from the dispatcher.
  if (diskRep) return 0;
  vexo_logDev("Getting disk rep for frame: %d", frame);
  char path[1024] = {0};
  // After a failure diskRep stays null, so the next call tries again.
  if (!dispatcher || dispatcher->getPathToFrameCache(frame, path, sizeof path) != 0) {
    vexo_logError("Unable to get path to frame cache");
    return -1;
  }
  diskRep = new TarkuPreviewFrameDiskRepresentation(path);
  vexo_logDev("GOT disk rep for frame: %d", frame);
  return 0;
}

// Does nothing without a file object, so setupDiskRep has to run first. The row pitch comes from
// this buffer and the other format values from the helper.
void PreviewFrameBuffer::refreshDiskHeader(PreviewDistributorAEGPHelper* helper, const AEGP_TimeStamp* stamp,
                                           uint64_t date) {
  if (!diskRep || !helper) return;
  diskRep->updateHeader(helper->getActiveItem(), stamp, date, &helper->getDownsampleFactor(), helper->worldType,
                        helper->scaledWidth, helper->scaledHeight, frame, &helper->getFrameDuration(), rowBytes);
}

// The answer is in onDisk, not in the return value, which is 0 even when no file object could be
// made; onDisk is then false.
int PreviewFrameBuffer::validateFromDisk(const char* root, const char* dir, const char* project, const char* comp) {
  setupDiskRep(root, dir, project, comp);
  onDisk = diskRep && diskRep->checkFrameOnDisk(true) == 0;
  return 0;
}

// Returns 0 when the file's pixels are in the frame's memory, -1 without a file object, 12 when
// the frame has no memory, and otherwise the loader's own code. The memory must be allocated
// beforehand.
int PreviewFrameBuffer::restoreFromDisk(const char* root, const char* dir, const char* project, const char* comp) {
  if (setupDiskRep(root, dir, project, comp) != 0 || !diskRep) return -1;
  if (!memory) vexo_logError("bufferPos is NULL!!!  file=%s line=%d", kSource, __LINE__);
  const int rc = memory ? diskRep->loadFrameFromDisk(memory, rowBytes, dataSize, true) : 12;
  vexo_logDev("loadFrameFromDisk returned: %d", rc);
  if (rc == 0) {
    // No render took place, so a fixed cost is recorded. By the conversion used for rendered
    // frames (milliseconds * 60 / 1000), 60 equals one second.
    renderTicks = 60;
    onDisk = 1;
  } else {
    vexo_log("Frame:%d not found (or valid) on disk. Status=%d", frame, rc);
    onDisk = 0;
  }
  return rc;
}

namespace {
// With onDisk set, neither the data nor the file object is touched, which is why both callers may
// pass null before the object exists. A failed store leaves onDisk at 0, so a later one may try
// again.
int storePixels(PreviewFrameBuffer* b, const void* data, long size) {
  if (b->onDisk) {
    vexo_log("Already have an up to date copy stored on disk for frame: %d", b->frame);
    return 0;
  }
  const int rc = data ? b->diskRep->storeFrameToDisk(data, size) : -1;
  if (rc == 0) {
    vexo_log("Success Storing to disk: %d", b->frame);
    b->onDisk = 1;
  } else {
    vexo_logError("Failed to store to disk for frame: %d", b->frame);
  }
  return rc;
}
}  // namespace

// Writes from the frame's own memory, so it has to run before the check-in, which clears allocated
// and memory. Without that memory the store fails with -1.
int PreviewFrameBuffer::storeToDisk(const char* root, const char* dir, const char* project, const char* comp) {
  if (onDisk) return storePixels(this, nullptr, 0);
  if (setupDiskRep(root, dir, project, comp) != 0 || !diskRep) return -1;
  return storePixels(this, allocated ? memory : nullptr, dataSize);
}

// Same as storeToDisk, but the pixels and their size come from the temporary buffer, so the
// frame's own memory is not read.
int PreviewFrameBuffer::storeTempBufferToDisk(const char* root, const char* dir, const char* project, const char* comp,
                                              TempBuffer* temp) {
  if (onDisk) return storePixels(this, nullptr, 0);
  if (setupDiskRep(root, dir, project, comp) != 0 || !diskRep) return -1;
  return storePixels(this, temp ? temp->memory : nullptr, temp ? temp->size : 0);
}

// ---- The dispatcher's side --------------------------------------------------------------

void PreviewFrameDispatcher::diskStrings(const char** root, const char** dir, const char** project,
                                         const char** comp) {
  *root = helper ? helper->cacheRoot.c_str() : "";
  *dir = helper ? helper->getProjectDirectory().c_str() : "";
  *project = helper ? helper->getProjectName() : "";
  *comp = helper ? helper->getCompName() : "";
}

// Builds the file path of a frame. Folder "/c/x/" and frame 42 give "/c/x/00000042.raw". The
// folder is worked out on the first call and kept, so later calls only format the number. Returns
// 0, or -1 on a bad argument or when the folder cannot be found.
int PreviewFrameDispatcher::getPathToFrameCache(int frame, char* path, int size) {
  if (!path) {
    vexo_logError("Null dest Buffer passed as argument. File=%s Line=%d", kSource, __LINE__);
    return -1;
  }
  if (size < 1) {
    vexo_logError("Too smallbuffer length:%d passed as argument. File=%s Line=%d", size, kSource, __LINE__);
    return -1;
  }
  if (!frameCache) {
    if (!helper) return -1;
    // Trailing slashes go so that one slash joins the two parts: "/p/dir//" and "a" become
    // "/p/dir/a".
    std::string dir = helper->getProjectDirectory();
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    const std::string name = dir + "/" + helper->getProjectName();
    vexo_logAlways("SPEC PREVIEW CACHE name: [%s]", name.c_str());
    frameCache = new TarkuPISSFrameCache(helper->cacheRoot.c_str(), name.c_str(), helper->getCompName(),
                                         _TARKU_FEATURE_SUBDIRS[SPEC_PREVIEW]);
    char folder[256] = {0};
    if (!frameCache->GetCompletePathToFrameCache(folder, sizeof folder)) {
      vexo_logError("Could not get frame cache path.  File=%s Line=%d", kSource, __LINE__);
      // A cache object without a folder must not stay behind, or the next call would skip this
      // block and never ask for the folder again.
      delete frameCache;
      frameCache = nullptr;
      return -1;
    }
    frameCacheFolder = folder;
  }
  // An empty folder would otherwise turn into a path at the root of the disk.
  if (frameCacheFolder.empty()) {
    vexo_logError("Not able to determine frame cache path.  File=%s Line=%d", kSource, __LINE__);
    return -1;
  }
  std::string folder = frameCacheFolder;
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  snprintf(path, size_t(size), "%s%c%.8d.raw", folder.c_str(), '/', frame);
  return 0;
}

// True when the pixels came from the file and a result is queued; false means the frame still has
// to be rendered. Needs the helper and the frame's memory, so allocateFrameBuffer calls it after
// the allocation succeeded.
bool PreviewFrameDispatcher::restoreAllocatedFromDisk(PreviewFrameBuffer* b) {
  const char *root, *dir, *project, *comp;
  diskStrings(&root, &dir, &project, &comp);
  if (b->setupDiskRep(root, dir, project, comp) != 0) return false;
  b->refreshDiskHeader(helper, &helper->getProjectTimeStamp(), helper->getProjectModificationDate());
  if (b->restoreFromDisk(root, dir, project, comp) != 0) return false;
  vexo_log("Loaded from disk: %d", b->frame);
  // Marked before the result is queued, so that the dispatcher thread does not hand the frame to
  // an instance.
  b->assigned = 1;
  // A populated event has no pixels to fetch; it sends the frame along the same completion path as
  // a rendered one.
  if (eventQueue) eventQueue->enqueue(new PreviewFileResultEvent(b, true, "already processed"));
  PlatformUtilities::triggerIdleHook();
  return true;
}

// For a frame the host already holds in its cache. False comes back only when the file object
// cannot be made, and the caller then aborts the job; a copy that could not be obtained still
// answers true.
bool PreviewFrameDispatcher::storeCachedFrame(PreviewFrameBuffer* b) {
  const bool disk = helper && (helper->storeFrames || helper->loadFromDisk);
  if (disk) {
    const char *root, *dir, *project, *comp;
    diskStrings(&root, &dir, &project, &comp);
    if (b->setupDiskRep(root, dir, project, comp) != 0) return false;
    b->refreshDiskHeader(helper, &helper->getProjectTimeStamp(), helper->getProjectModificationDate());
    // Sets onDisk, so that a file which is still good is not written a second time.
    b->validateFromDisk(root, dir, project, comp);
  }
  if (optionallyLock(b) == 0) return true;
  // The two steps that surround a check-in in setEventCompleted run here without one, because the
  // host has the frame already.
  if (disk && helper->allocateFrameBufferContentsFromReceipt(b) == 0) {
    const AEGP_TimeStamp* stamp = &helper->getProjectTimeStamp();
    preCheckinFrameBuffer(stamp, b, false);
    postCheckinFrameBuffer(stamp, b, false);
  }
  optionallyUnlock(b);
  return true;
}

// Nonzero tells the caller to abort the job. The flag is cleared before the set-up runs, so
// callers may ask for one frame after another and the set-up still runs once, even if it fails.
int PreviewFrameDispatcher::availableWorkDetected() {
  if (!lateSetupPending) return 0;
  lateSetupPending = 0;
  return helper ? helper->lateSetupForDispatching() : 0;
}

// ---- The helper's deferred set-up ----------------------------------------------------------

int PreviewDistributorAEGPHelper::lazyInitializeForDispatching(PreviewFrameDispatcher* d) {
  // The steps run in this order and the first error ends them. The late stage is armed at the end,
  // so a failed start leaves nothing pending.
  dispatcher = d;
  int err = assignActiveItem();
  if (!err) err = assignActiveComp();
  if (err) return err;
  m_projectModificationDate = 0;
  if ((err = hostSuites().RenderSuite2()->AEGP_GetCurrentTimestamp(&m_projectTimeStamp))) return err;
  if ((err = validateProject())) return err;
  if ((err = gatherCompositionSettings(isMemoryLimited(), d))) return err;
  if (d) d->lateSetupPending = 1;
  vexo_logDev("Preview: Done initializing.");
  return 0;
}

// Runs when the first frame needs work, so a preview that finds its frames cached skips the
// project backup. A nonzero result aborts the preview.
int PreviewDistributorAEGPHelper::lateSetupForDispatching() {
  vexo_logDev("Proceeding with dispatcher setup phase");
  int err = preJobAnalysis();
  if (err) {
    vexo_log("Preview will abort.  Pre Job Analysis indicated this job should no longer run");
    return err;
  }
  if ((err = backupProject())) {
    vexo_log("Preview will abort.  Unable to backup the project");
    return err;
  }
  vexo_logAlways("Speculative Preview is starting and has found work to process");
  vexoPreviewHistoryRow(EVENT_HISTORY_INFO, "Speculative Preview Started",
                        Vexo_HistoryMarkup::format("Project: %s <br>Composition: %s <br>Preview Type: %s",
                                                   getProjectPath(), getCompName(),
                                                   previewType ? previewType->getTypeString() : ""));
  bool eps = false;
  // An error from this test is ignored, because the outcome only decides whether a warning is
  // shown.
  if (doesProjectContainEPSFiles(&eps) == 0 && eps) {
    if (plugin)
      plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(
          2,
          "Encapsulated PostScript (.EPS) or Adobe Illustrator (.ai) footage detected. Ambrel Pro performance may "
          "suffer.",
          nullptr, 0));
    vexoPreviewHistoryRow(EVENT_HISTORY_WARNING, "Performance Alert",
                          "The project is referencing footage that is of Encapsulated PostScript (EPS) format (either "
                          ".eps or .ai files). Use of this format may reduce Ambrel performance");
  }
  // Comes last, so that a failed analysis or backup leaves the host's preference as it was.
  if ((err = alterAEDiskCacheSettings(0))) {
    vexo_log("Preview will abort.  Unable to disable AE Disk Cache Settings");
    return err;
  }
  return 0;
}

// Writes the value and remembers the one it replaced. With 1 stored, a call with 0 writes 0 and
// saves 1, and passing the saved 1 later puts it back.
int PreviewDistributorAEGPHelper::alterAEDiskCacheSettings(long value) {
  vexo_logDev("Preparing to alter the disk cache settings");
  if (!plugin) return 1;
  const AEGP_PersistentDataSuite1* pd = hostSuites().PersistentDataSuite1();
  AEGP_PersistentBlobH blob = nullptr;
  A_Err err = pd ? pd->AEGP_GetApplicationBlob(&blob) : A_Err_GENERIC;
  if (err) {
    vexo_logError("Unable to access the persistency settings to disable disk cache");
    return err;
  }
  const char* section = "Disk Cache Controls";
  const char* key = "Enabled";
  A_long found = 0;
  // The default of 0 makes a missing key read as disabled.
  if ((err = pd->AEGP_GetLong(blob, section, key, 0, &found))) {
    vexo_logError("Unable to access the persistency settings Section:[%s] Key:[%s]", section, key);
    return err;
  }
  vexo_log("DiskCache value: :%d (zero means disabled):", int(found));
  if (found != value) {
    vexo_log("New  disk cache value: %d", int(value));
    if ((err = pd->AEGP_SetLong(blob, section, key, A_long(value)))) {
      vexo_logError("Unable to SET the persistency setting Section:[%s] Key:[%s] to zero", section, key);
      return err;
    }
  }
  // Reached only when the read and any needed write succeeded, so an error keeps the value saved
  // earlier.
  savedDiskCacheValue = int(found);
  return 0;
}
