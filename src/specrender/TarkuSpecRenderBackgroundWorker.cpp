/*
 * Prepares one stage of a render in a background host instance: opens the project it is sent,
 * finds the composition by id, queues it and saves a copy whose render-queue record is patched on
 * disk. process handles one request at a time with a fresh helper, and its calls must run in the
 * order load, assign, gather, answer, because each works on the handles, queue index or copy path
 * that earlier ones left in the helper's fields. A step that fails ends the request with 0 and no
 * answer. The patching happens during a RIFX walk, which copies the saved file and calls back into
 * the rewriter.
 */
#include "TarkuSpecRenderBackgroundWorker.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "RIFFChunk.h"
#include "TarkuAEGPUtilities.h"
#include "TarkuRIFXRecords.h"
#include "TarkuSpecRenderItem.h"
#include "VexoAEChildIPC.h"
#include "VexoPlugin.h"
#include "VexoProtocolEvents.h"
#include "Vexo_Logging.h"
#include "Vexo_Mutex.h"
#include "Vexo_RIFXWriter.h"

#define SRBG_FILE "src/Tarku/TarkuSpecRenderBackgroundWorker"

namespace {
AEGP_SuiteHandler* suites() { return plugin->getSuiteHandler(); }
}  // namespace

// ---- TarkuSpecRenderBackgroundWorker ---------------------------------------------------------

TarkuSpecRenderBackgroundWorker::TarkuSpecRenderBackgroundWorker()
    : m_stop(0), m_helper(nullptr), m_mutex(new Vexo_Mutex()) {}

// No process call may still be running here, since it would hold the mutex deleted below. The
// helper takes its render item with it.
TarkuSpecRenderBackgroundWorker::~TarkuSpecRenderBackgroundWorker() {
  delete m_helper;
  delete m_mutex;
}

void TarkuSpecRenderBackgroundWorker::cleanup() {
  // The flag goes up before the lock is asked for: process holds the mutex for its whole run, so a
  // flag set after locking could not cut that run short.
  m_stop = 1;
  // Returns only once the running set-up, if any, has ended.
  m_mutex->lock();
  m_mutex->unlock();
}

// Returns 1 only when the answer was sent; a null request, a stop, a failed step, an unknown stage
// and a failed send give 0. The stop flag is read before the load, before the id search and before
// the gather step, so a host call already under way runs to its end, and a stop that arrives
// during the gather step no longer holds back the answer.
int TarkuSpecRenderBackgroundWorker::process(VexoProtocolSpecRenderSetupEvent* request, VexoAEChildIPC* ipc) {
  m_stop = 0;
  Vexo_MutexLocker lock(m_mutex);
  // Cleared again now that the mutex is held, so a stop meant for the set-up that has just
  // released it does not end this one.
  m_stop = 0;
  // A new helper for each request keeps an earlier project's item handle, queue index and copy
  // path out of this answer. The last helper lives on until the next request or the destructor.
  delete m_helper;
  m_helper = new TarkuSRBackgroundAEGP();
  if (!request) return 0;
  const char* projectPath = request->ProjectPath ? request->ProjectPath : "";

  if (m_stop) return 0;
  if (m_helper->loadProject(projectPath)) {
    vexo_logError("Unable to load the project: %s", projectPath);
    return 0;
  }
  if (m_stop) return 0;
  int err = m_helper->assignActiveCompByID(request->CompID);
  if (err) {
    vexo_logError("Unable to assign active comp by id: %d err=%d", int(request->CompID), err);
    return 0;
  }
  if (m_stop) return 0;

  const char* output = request->OutputPath ? request->OutputPath : "";
  if (request->Stage == 1) {
    vexo_log("Performing Setup for a File Generation item.");
    // Any value other than the precomposition proxy counts as a speculative render. The choice
    // takes effect in saveRewrittenCopy, where a proxy also has its time span field cleared.
    E_TARKU_SPECRENDER_TYPE kind = request->SpecRenderType == TARKU_SPECRENDER_TYPE_PRECOMP_PROXY
                                       ? TARKU_SPECRENDER_TYPE_PRECOMP_PROXY
                                       : TARKU_SPECRENDER_TYPE_SPEC_RENDER;
    if (m_helper->gatherInfoForRenderRun(projectPath, output, request->RSTemplate, request->OMTemplate, kind)) {
      vexo_logError("Error gathering info for the Render Run.");
      return 0;
    }
    vexo_log("Completed Setup for a File Generation item.");
  } else if (request->Stage == 3) {
    vexo_log("Performing Setup for an Encoding item.");
    // Only this stage uses the request's footage folder and frame range; file generation ignores
    // them.
    if (m_helper->gatherInfoForEncodeRun(projectPath, output, request->RSTemplate, request->OMTemplate,
                                         request->FootagePath ? request->FootagePath : "", request->StartFrame,
                                         request->EndFrame)) {
      vexo_logError("Error gathering info for the Encode Run.");
      return 0;
    }
    vexo_log("Completed Setup for an Encoding item.");
  } else {
    vexo_logError("Request for a setup stage that we dont know about!");
    m_helper->closeProject();
    return 0;
  }

  VexoProtocolSpecRenderSetupDoneEvent* done = m_helper->getSpecRenderSetupDoneEvent(request->Stage);
  if (!done) return 0;
  // The answer belongs to this call and is deleted whether or not it was sent. A null ipc counts
  // as a failed send, and the project is closed in both cases.
  bool sent = ipc && ipc->sendSpecRenderSetupDoneEvent(done);
  delete done;
  if (!sent) vexo_logError("Unable to send SpecRenderSetupDone. file=%s line=%d", SRBG_FILE, __LINE__);
  m_helper->closeProject();
  return sent ? 1 : 0;
}

// ---- TarkuSRBackgroundAEGP -------------------------------------------------------------------

TarkuSRBackgroundAEGP::TarkuSRBackgroundAEGP()
    : m_item(nullptr),
      m_comp(nullptr),
      m_rqIndex(-1),
      m_renderItem(nullptr),
      m_compFrameRate(0.0),
      m_firstFrame(0.0),
      m_project(nullptr) {
  m_projectCopyPath[0] = '\0';
}

TarkuSRBackgroundAEGP::~TarkuSRBackgroundAEGP() { delete m_renderItem; }

// Leaves the opened project in m_project, which assignActiveCompByID walks. m_item is dropped
// first, because a handle into the project being replaced must not be used again.
int TarkuSRBackgroundAEGP::loadProject(char const* path) {
  m_item = nullptr;
  char buffer[1024];
  snprintf(buffer, sizeof buffer, "%s", path ? path : "");
  A_Err err = suites()->CommandSuite1()->AEGP_DoCommand(3011);
  if (err) {
    vexo_logError("Could not open the fonts window while opening project: %s. rc=%d", buffer, err);
    return err;
  }
  vexo_logDev("AEGP_OpenProjectFromPath:%s", buffer);
  if ((err = suites()->ProjSuite5()->AEGP_OpenProjectFromPath(buffer, &m_project))) {
    vexo_logError("Could not open project:%s rc=%d", buffer, err);
    return err;
  }
  TarkuAEGPUtilities::repairProjectContents();
  AEGP_ItemH root = nullptr;
  // The root folder itself is not used; asking for it checks that the handle just received leads
  // to a usable project.
  if ((err = suites()->ProjSuite5()->AEGP_GetProjectRootFolder(m_project, &root))) {
    vexo_logError("Failed to get the project root folder\n");
    return err;
  }
  return 0;
}

// The current project is closed by opening an empty one, so m_project names that empty project
// afterwards. Both handles are cleared because they point into the project that goes away.
int TarkuSRBackgroundAEGP::closeProject() {
  m_item = nullptr;
  m_comp = nullptr;
  return suites()->ProjSuite5()->AEGP_NewProject(&m_project);
}

int TarkuSRBackgroundAEGP::assignActiveItem() {
  vexo_logDev("Getting active item");
  A_Err err = suites()->ItemSuite7()->AEGP_GetActiveItem(&m_item);
  if (err) {
    vexo_logError("Unable to get active item. rc=%d file=%s line=%d", err, SRBG_FILE, __LINE__);
    return err;
  }
  return 0;
}

// Needs m_item from assignActiveItem or from the id search. m_comp is cleared first, so a missing
// item, or one that is footage or a folder, leaves it null and gives 1.
int TarkuSRBackgroundAEGP::assignActiveComp() {
  m_comp = nullptr;
  if (!m_item) {
    vexo_logError("Cannot get an active comp if we do not even have an active item assigned file=%s line=%d",
                  SRBG_FILE, __LINE__);
    return 1;
  }
  A_long type = 0;
  A_Err err = suites()->ItemSuite7()->AEGP_GetItemType(m_item, &type);
  if (err) {
    vexo_logError("Unable to get active item type. rc=%d file=%s line=%d", err, SRBG_FILE, __LINE__);
    return err;
  }
  if (type != AEGP_ItemType_COMP) {
    vexo_logError("Active item is not a composition.  ");
    return 1;
  }
  if ((err = suites()->CompSuite9()->AEGP_GetCompFromItem(m_item, &m_comp))) {
    vexo_logError("Problem getting comp from active item. rc=%d file=%s line=%d", err, SRBG_FILE, __LINE__);
    return err;
  }
  return 0;
}

// Tries the active item first and walks the project only when there is none or its id differs.
// With id 42 and an active item 17, m_item is cleared and the walk goes from a null start through
// the items until one has id 42. An id that no item has gives 1, and a match must still be a
// composition, which assignActiveComp checks.
int TarkuSRBackgroundAEGP::assignActiveCompByID(int id) {
  int err = assignActiveItem();
  if (err) return err;
  const AEGP_ItemSuite7* is = suites()->ItemSuite7();
  if (m_item) {
    A_long itemId = 0;
    if ((err = is->AEGP_GetItemID(m_item, &itemId))) {
      vexo_logError("Unable to AEGP_GetItemID. rc=%d file=%s line=%d", err, SRBG_FILE, __LINE__);
      return err;
    }
    if (itemId != id) m_item = nullptr;
  }
  if (!m_item) {
    AEGP_ItemH current = nullptr;
    for (;;) {
      AEGP_ItemH next = nullptr;
      if ((err = is->AEGP_GetNextItem(m_project, current, &next))) {
        vexo_logError("Unable to AEGP_GetNextItem. rc=%d file=%s line=%d", err, SRBG_FILE, __LINE__);
        return err;
      }
      // A null next item marks the end of the project; m_item is then still null and the test
      // after the loop reports it.
      if (!next) break;
      A_long itemId = 0;
      if ((err = is->AEGP_GetItemID(next, &itemId))) {
        vexo_logError("Unable to AEGP_GetItemID. rc=%d file=%s line=%d", err, SRBG_FILE, __LINE__);
        return err;
      }
      if (itemId == id) {
        m_item = next;
        break;
      }
      current = next;
    }
  }
  if (!m_item) {
    vexo_logDev("NULL active item");
    return 1;
  }
  return assignActiveComp();
}

// The suffix follows the folder or project path directly, with no separator added. The two stages
// pass different suffixes, so the encode copy does not overwrite the file-generation copy.
// GetTempDirectory reports success with 0.
bool TarkuSRBackgroundAEGP::makeCopyPath(const char* project, const char* tempSuffix, const char* besideSuffix) {
  char temp[1024];
  int n;
  if (PlatformUtilities::GetTempDirectory(temp, sizeof temp, true) == 0)
    n = snprintf(m_projectCopyPath, sizeof m_projectCopyPath, "%s%s", temp, tempSuffix);
  else
    n = snprintf(m_projectCopyPath, sizeof m_projectCopyPath, "%s%s", project, besideSuffix);
  // snprintf returns the length the whole text needs, so 1024 or more means it was cut. A folder
  // of 1020 characters plus the 14 of ".__AProSRB.aep" needs 1034; the path is then emptied rather
  // than left naming some other file.
  if (n < 0 || size_t(n) >= sizeof m_projectCopyPath) {
    vexo_logError("The project copy's path is too long. file=%s line=%d", SRBG_FILE, __LINE__);
    m_projectCopyPath[0] = '\0';
    return false;
  }
  return true;
}

// Needs m_projectCopyPath and m_rqIndex, and the item already queued, since it is the open project
// that gets saved. The host writes the intermediate file, and the rewriter reads that and writes
// the final copy with the one record changed.
int TarkuSRBackgroundAEGP::saveRewrittenCopy(uint32_t skipExisting, bool precompProxy) {
  std::string intermediate = std::string(m_projectCopyPath) + "-pR";
  // saveProjectToPath answers 1 for success, the reverse of this class's own results;
  // addCompToRenderQueue does the same.
  if (TarkuAEGPUtilities::saveProjectToPath(intermediate) != 1) {
    vexo_logError("Unable to save backup project.");
    return 1;
  }
  TarkuSpecRenderRIFXHelper rewriter(precompProxy);
  // The host release decides how long an output module record is, which rewrite passes to the walk
  // so that it can step over those records.
  rewriter.hostVersion = plugin->hasRelease8Capability() ? 8 : 7;
  rewriter.skipExisting = skipExisting;
  char src[1024], dest[1024];
  // CFMToPosix returns nonzero on failure, whereas PosixToCFM, used for the encode footage,
  // returns true on success.
  if (PlatformUtilities::CFMToPosix(intermediate.c_str(), src, sizeof src) ||
      PlatformUtilities::CFMToPosix(m_projectCopyPath, dest, sizeof dest)) {
    vexo_logError("Unable to convert the project copy's path %s. file=%s line=%d", m_projectCopyPath, SRBG_FILE,
                  __LINE__);
    return 1;
  }
  vexo_logAlways("RIFX REWRITE, src=%s dest=%s\n", src, dest);
  if (!rewriter.rewrite(src, dest, m_rqIndex)) {
    vexo_logError("Unable to rewrite the render queue of %s. file=%s line=%d", src, SRBG_FILE, __LINE__);
    return 1;
  }
  return 0;
}

// The order matters: the proxy is removed and the composition queued before the save, so the copy
// holds both changes, and the rewriter needs the queue index to find the record. The index starts
// at -1, so a call that fails before queueing does not leave an older one behind.
int TarkuSRBackgroundAEGP::gatherInfoForRenderRun(char const* project, char const* output, int rsIndex, int omIndex,
                                                  E_TARKU_SPECRENDER_TYPE kind) {
  m_rqIndex = -1;
  A_long flags = 0;
  A_Err err = suites()->ItemSuite7()->AEGP_GetItemFlags(m_item, &flags);
  if (err) {
    vexo_logError("AEGP_GetItemFlags failed. rc=%d file=%s line=%d", err, SRBG_FILE, __LINE__);
    return err;
  }
  // The copy renders the real composition, never its proxy.
  if ((flags & AEGP_ItemFlag_HAS_PROXY) && (flags & AEGP_ItemFlag_USING_PROXY)) {
    vexo_logDev("Turning off proxy");
    // The proxy is switched off before its footage is detached. An item that has a proxy but does
    // not use it is left alone.
    if ((err = suites()->ItemSuite7()->AEGP_SetItemUseProxy(m_item, false))) {
      vexo_logError("AEGP_SetItemUseProxy failed. rc=%d file=%s line=%d", err, SRBG_FILE, __LINE__);
      return err;
    }
    vexo_logDev("Setting Proxy footage to NULL");
    if ((err = suites()->FootageSuite7()->AEGP_SetItemProxyFootage(nullptr, m_item))) {
      vexo_logError("AEGP_SetItemProxyFootage failed. rc=%d file=%s line=%d", err, SRBG_FILE, __LINE__);
      return err;
    }
  }

  vexo_log("Adding Comp To Render Queue.");
  long queueIndex = -1;
  if (TarkuAEGPUtilities::addCompToRenderQueue(m_comp, output ? output : "", rsIndex, omIndex, &queueIndex) != 1) {
    vexo_logError("Unable to add active comp to render queue.");
    return 1;
  }
  m_rqIndex = static_cast<int>(queueIndex);

  if (!makeCopyPath(project, ".__AProSRB.aep", "_AProSRB.aep")) return 1;
  vexo_logDev("Backup project path is: %s", m_projectCopyPath);

  // The copy's queued item always skips the frame files that exist, on
  // every host release: background instance 0 renders the item whole and
  // is handed only the frames that the cache lacks, so an item that
  // rendered a valid cached frame again would wait for it forever.
  if (int rc = saveRewrittenCopy(1, kind == TARKU_SPECRENDER_TYPE_PRECOMP_PROXY)) return rc;
  loadProject(m_projectCopyPath);

  delete m_renderItem;
  vexo_log("Creating TarkuRenderItem");
  m_renderItem = new TarkuSpecRenderItem(m_rqIndex, m_projectCopyPath, m_item, m_comp, false);
  // The item stays in m_renderItem even when init() fails, so a caller must go by the result and
  // not by whether getRenderItem gives a pointer.
  if (!m_renderItem->init()) {
    vexo_logError("There was a problem creating the Render Item.");
    return 1;
  }
  return 0;
}

// Needs m_item and m_comp of the composition whose frames were rendered. The hidden layers and the
// image sequence go into a duplicate, so both handles still describe the original when the render
// item is built at the end.
int TarkuSRBackgroundAEGP::gatherInfoForEncodeRun(char const* project, char const* output, int rsIndex, int omIndex,
                                                  char const* footageFolder, int first, int last) {
  AEGP_SuiteHandler* s = suites();
  const int offset = TarkuAEGPUtilities::getProjectStartFrameOffset();
  AEGP_FileSequenceImportOptions sequence;
  sequence.all_in_folder = true;
  sequence.force_alphabetical = false;
  // The frame files carry numbers with the project's start frame offset added, while first and
  // last count without it. With first 10, last 20 and offset 1, the sequence covers 11 to 21 and
  // its first file is 00000011.psd.
  sequence.start_frame = first + offset;
  sequence.end_frame = last + offset;

  char firstFile[1024];
  // The folder must end in a separator, because the number follows it directly.
  int n = snprintf(firstFile, sizeof firstFile, "%s%08d.psd", footageFolder ? footageFolder : "", first + offset);
  if (n < 0 || size_t(n) >= sizeof firstFile) {
    vexo_logError("Unable to create new footage item from path: %s", footageFolder);
    return 1;
  }
  char hfs[1024];
  if (!PlatformUtilities::PosixToCFM(firstFile, hfs, sizeof hfs)) {
    vexo_logError("Unable to create new footage item from path: %s", footageFolder);
    return 1;
  }
  vexo_log("Adding Footage with Path: %s", hfs);
  AEGP_FootageH footage = nullptr;
  A_Err err = s->FootageSuite7()->AEGP_NewFootage(plugin->getPluginId(), hfs, nullptr, &sequence, 0, nullptr, &footage);
  if (err) {
    vexo_logError("Unable to create new footage item from path: %s", footageFolder);
    return err;
  }
  AEGP_ProjectH proj = nullptr;
  AEGP_ItemH root = nullptr, footageItem = nullptr;
  if ((err = s->ProjSuite5()->AEGP_GetProjectByIndex(0, &proj))) {
    vexo_logError("Failed AEGP_GetProjectByIndex. rc=%d file=%s line=%d", err, SRBG_FILE, __LINE__);
    return err;
  }
  if ((err = s->ProjSuite5()->AEGP_GetProjectRootFolder(proj, &root))) {
    vexo_logError("Failed AEGP_GetProjectRootFolder. rc=%d file=%s line=%d", err, SRBG_FILE, __LINE__);
    return err;
  }
  if ((err = s->FootageSuite7()->AEGP_AddFootageToProject(footage, root, &footageItem))) {
    vexo_logError("Failed AEGP_AddFootageToProject. rc=%d file=%s line=%d", err, SRBG_FILE, __LINE__);
    return err;
  }

  AEGP_FootageInterp interp;
  memset(&interp, 0, sizeof interp);
  // The interpretation is read before it is changed, so the fields not set below keep the values
  // the host chose.
  if ((err = s->FootageSuite7()->AEGP_GetFootageInterpretation(footageItem, false, &interp))) {
    vexo_logError("Failed AEGP_GetFootageInterpretation. rc=%d file=%s line=%d", err, SRBG_FILE, __LINE__);
    return err;
  }
  A_FpLong fps = 0;
  if ((err = s->CompSuite9()->AEGP_GetCompFramerate(m_comp, &fps))) {
    vexo_logError("Failed AEGP_GetCompFramerate. rc=%d file=%s line=%d", err, SRBG_FILE, __LINE__);
    return err;
  }
  m_compFrameRate = fps;
  vexo_log("Setting Footage Interpretation frame rate to %f", m_compFrameRate);
  // Flags of zero mark the alpha as straight and not inverted. The native rate is the
  // composition's, so each file lasts one composition frame: at 24 frames per second, 24 files
  // fill one second. At another rate the host would repeat or drop frames.
  interp.al.flags = 0;
  interp.native_fps = m_compFrameRate;
  if ((err = s->FootageSuite7()->AEGP_SetFootageInterpretation(footageItem, false, &interp))) {
    vexo_logError("Failed to set footage interpretation for the field render");
    return err;
  }

  AEGP_CompH encodeComp = nullptr;
  if ((err = s->CompSuite9()->AEGP_DuplicateComp(m_comp, &encodeComp))) {
    vexo_logError("Unable to create new comp.");
    return err;
  }
  A_long layers = 0;
  if ((err = s->LayerSuite10()->AEGP_GetCompNumLayers(m_comp, &layers))) {
    vexo_logError("Failed AEGP_GetCompNumLayers");
    return err;
  }
  // The count comes from the original, whose layers the fresh duplicate shares. The sequence layer
  // must be added after this loop, or its video would be turned off too.
  for (A_long i = layers - 1; i >= 0; --i) {
    vexo_log("Attempting to turn video off on Layer %ld from Encoding Comp", long(i));
    AEGP_LayerH layer = nullptr;
    if ((err = s->LayerSuite10()->AEGP_GetCompLayerByIndex(encodeComp, i, &layer))) {
      vexo_logError("Failed AEGP_GetCompLayerByIndex(%ld)", long(i));
      return err;
    }
    A_long layerFlags = 0;
    if ((err = s->LayerSuite10()->AEGP_GetLayerFlags(layer, &layerFlags))) {
      vexo_logError("Failed AEGP_GetLayerFlag");
      return err;
    }
    // Only the video switch is cleared; the layer's other flags, audio among them, keep their
    // state.
    if ((layerFlags & AEGP_LayerFlag_VIDEO_ACTIVE) &&
        (err = s->LayerSuite10()->AEGP_SetLayerFlag(layer, AEGP_LayerFlag_VIDEO_ACTIVE, false))) {
      vexo_logError("Failed AEGP_SetLayerFlag");
      return err;
    }
  }
  AEGP_LayerH sequenceLayer = nullptr;
  if ((err = s->LayerSuite10()->AEGP_AddLayer(footageItem, encodeComp, &sequenceLayer))) {
    vexo_logError("Failed AEGP_AddLayer");
    return err;
  }

  AEGP_RenderOptionsH options = nullptr;
  if ((err = s->RenderOptionsSuite1()->AEGP_NewFromItem(plugin->getPluginId(), m_item, &options))) {
    vexo_logError("Failed AEGP_NewFromItem. ");
    return err;
  }
  A_Time step = {0, 1};
  // The options exist only to read the item's time step. They are disposed of before err is
  // tested, so a failed read does not leak them.
  err = s->RenderOptionsSuite1()->AEGP_GetTimeStep(options, &step);
  s->RenderOptionsSuite1()->AEGP_Dispose(options);
  if (err) {
    vexo_logError("Failed AEGP_GetTimeStep. ");
    return err;
  }
  m_firstFrame = first;
  A_Time layerOffset;
  // The sequence starts with the file for frame first, not frame 0, so its layer is moved later by
  // that many steps. With first 10 and a step of 1001/30000 the offset is 10010/30000, about 0.334
  // seconds.
  layerOffset.value = static_cast<A_long>(static_cast<long long>(first) * step.value);
  layerOffset.scale = step.scale;
  vexo_log("Setting new footage offset: %lf", step.scale ? double(layerOffset.value) / double(step.scale) : 0.0);
  if ((err = s->LayerSuite10()->AEGP_SetLayerOffset(sequenceLayer, &layerOffset))) {
    vexo_logError("Failed AEGP_SetLayerOffset");
    return err;
  }

  vexo_log("Adding Comp to render queue with Output Path: %s", output ? output : "");
  long queueIndex = -1;
  if (TarkuAEGPUtilities::addCompToRenderQueue(encodeComp, output ? output : "", rsIndex, omIndex, &queueIndex) !=
      1) {
    vexo_logError("Unable to add comp to render queue.");
    return 1;
  }
  m_rqIndex = static_cast<int>(queueIndex);

  if (!makeCopyPath(project, ".__AProSRE.aep", "_AProSRE.aep")) return 1;
  vexo_logDev("BACKUP PROJECT PATH is: %s", m_projectCopyPath);
  // The output is written anew even when the render settings template
  // skips existing files: an earlier output of the composition is out of
  // date by now. The open project keeps its handles; only the copy changes.
  if (int rc = saveRewrittenCopy(0, false)) return rc;

  delete m_renderItem;
  // The queue index is the duplicate's, while the item and composition handles are the original's.
  m_renderItem = new TarkuSpecRenderItem(m_rqIndex, m_projectCopyPath, m_item, m_comp, true);
  // Set between construction and init() so that it is already in force when init() runs.
  m_renderItem->ignoreFieldAndPulldown = true;
  bool ok = m_renderItem->init();
  if (!ok) vexo_logError("There was a problem creating the Render Item.");
  vexo_logAlways("COMP FRAME RATE OF NEW RQITEM %f", m_renderItem->compFrameRate);
  return ok ? 0 : 1;
}

// The queue index and copy path come from the helper and the rest of the description from the
// render item, so they fit together only after a gather call that returned 0.
VexoProtocolSpecRenderSetupDoneEvent* TarkuSRBackgroundAEGP::getSpecRenderSetupDoneEvent(int stage) {
  if (!m_renderItem) return nullptr;
  const TarkuSpecRenderItem& r = *m_renderItem;
  return new VexoProtocolSpecRenderSetupDoneEvent(
      0, stage, m_rqIndex, m_projectCopyPath, r.outputPath, r.temporallyDependentEffects ? 1 : 0,
      r.skipExistingFiles ? 1 : 0, r.firstFrame, r.lastFrame, r.compFrameRate, r.outputFrameRate, r.xScale, r.yScale,
      r.layerOffset, r.fieldOrder, static_cast<int32_t>(r.pulldownPhase), r.sequence ? 1 : 0, r.itemDuration.value,
      r.itemDuration.scale, r.projectStartFrameOffset, static_cast<uint32_t>(r.approximateFrameSize));
}

// ---- TarkuSpecRenderRIFXHelper ---------------------------------------------------------------

TarkuSpecRenderRIFXHelper::TarkuSpecRenderRIFXHelper(bool precompProxy) : m_precompProxy(precompProxy) {}

TarkuSpecRenderRIFXHelper::~TarkuSpecRenderRIFXHelper() = default;

// The walk copies src to the writer and reports what it meets to the listener methods below, of
// which itemRecords makes the change. commit() comes last, once the walk is complete and the item
// has been patched; every earlier return leaves dest untouched.
bool TarkuSpecRenderRIFXHelper::rewrite(char const* src, char const* dest, int rqIndex) {
  m_rqIndex = rqIndex;
  m_itemChanged = false;
  try {
    RIFF::File file(src ? src : "");
    Vexo_RIFXWriter writer(dest);
    if (!writer.isOpen()) return false;
    m_walk.begin(TarkuRIFXRecord::outputModuleSize(hostVersion), &writer);
    m_walk.copyFile(&file);
    if (!m_walk.complete()) {
      vexo_logError("The render-queue section of %s ends early; no copy written.", src);
      return false;
    }
    // A file can be well formed and still lack the wanted item. Without this test a copy with its
    // old switches would be committed as a success.
    if (!m_itemChanged) {
      vexo_logError("%s has no render item %d; no copy written.", src, rqIndex);
      return false;
    }
    return writer.commit();
  } catch (const TarkuRIFXSectionWalk::Abort&) {
    return false;
  } catch (const RIFF::Exception& e) {
    vexo_logError("Unable to rewrite %s: %s", src, e.Message.c_str());
    return false;
  }
}

// This callback, outputModuleCount and writingRecords only log; itemRecords alone changes data.
void TarkuSpecRenderRIFXHelper::sectionItemCount(uint32_t count) {
  vexo_log("Num Render Queue Items: %ld", long(count));
}

// The records lie back to back, so index 2 starts 2 * kRenderItemSize bytes in. With a count of 2
// that index is out of range: nothing is patched and the result is false. The fields are
// overwritten in place, so the list keeps its length.
bool TarkuSpecRenderRIFXHelper::itemRecords(uint8_t* records, uint32_t count) {
  vexo_log("Reading render item data.");
  if (m_rqIndex < 0 || uint32_t(m_rqIndex) >= count) return false;
  uint8_t* r = records + size_t(m_rqIndex) * TarkuRIFXRecord::kRenderItemSize;
  TarkuRIFXRecord::putU32(r, TarkuRIFXRecord::kSkipExisting, skipExisting);
  TarkuRIFXRecord::putU32(r, TarkuRIFXRecord::kStorageOverflow, 0);
  // A speculative render keeps the time span its item was queued with; only a proxy is widened to
  // the whole composition.
  if (m_precompProxy) TarkuRIFXRecord::putU32(r, TarkuRIFXRecord::kTimeSpan, 0);
  m_itemChanged = true;
  return true;
}

void TarkuSpecRenderRIFXHelper::outputModuleCount(uint32_t, uint32_t count) {
  vexo_log("Num Output Modules: %ld", long(count));
}

void TarkuSpecRenderRIFXHelper::writingRecords(bool itemRecords, uint32_t chunkSize) {
  if (itemRecords) vexo_log("Writing CHUNK for RenderQueue data.[%d][%d]\n", int(chunkSize), 4);
}
