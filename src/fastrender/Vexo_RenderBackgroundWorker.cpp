/*
 * Renders one render queue item per request in a background instance of the host, working on a
 * private copy of the project so the received file is not rendered directly. A request is first
 * taken in by accept, then run by process, which rewrites the project into the copy, has the
 * helper open it and add a small effect layer, starts the host's render and reads back the item's
 * status. While frames render, effectRenderCall holds or cancels them according to the flags that
 * pause, resume and stop set from outside. Afterwards the layer is taken out and the path of the
 * project to hand back is left in m_postRenderProjectPath. The two locks guard different things:
 * one the pause state, the other which request is current and whether it was stopped.
 */
#include "Vexo_RenderBackgroundWorker.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <exception>
#include <vector>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "TarkuAEGPUtilities.h"
#include "TarkuRIFXModule.h"
#include "Vexo_RIFXOutputModuleParser.h"
#include "VexoPlugin.h"
#include "VexoProtocolEvents.h"
#include "VexoTemporaryFiles.h"
#include "Vexo_Logging.h"
#include "Vexo_Mutex.h"

namespace {

// Precondition for nearly everything below: the plug-in object and its suite handler exist, as the
// pointer is used here without a test.
AEGP_SuiteHandler& suites() { return *plugin->getSuiteHandler(); }

const char kEffectName[] = "Ambrel Effect";

// The folder of the plug-in file, POSIX; empty when unknown.
std::string pluginFolder() {
  char posix[1024] = {0};
  if (!plugin || PlatformUtilities::CFMToPosix(plugin->getPluginPath(), posix, sizeof posix) != 0) return "";
  std::string path = posix;
  // "/a/b/Tool.plugin" gives "/a/b"; a path without a slash gives an empty string, the same answer
  // as a failed conversion.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// ---------------------------------------------------------------------------
// Host helper

Vexo_RenderAEGPHelper::Vexo_RenderAEGPHelper()
    : m_postRenderAction(false), m_project(nullptr), m_comp(nullptr), m_effectLayer(nullptr), m_index(0) {}

Vexo_RenderAEGPHelper::~Vexo_RenderAEGPHelper() {}

// Opens the project and makes it the one the other helper methods work on. Returns 0 or the host's
// error code; the two commands sent to the host may fail without failing the load, since their
// errors are only logged.
int Vexo_RenderAEGPHelper::loadProject(const char* path) {
  // Kept before anything can fail: getAELogPath builds the log folder's name from it.
  m_projectPath = path ? path : "";
  // Layer and comp handles belong to the project opened before, so they are dropped before another
  // one takes its place.
  m_effectLayer = nullptr;
  m_comp = nullptr;
  A_Err err = suites().CommandSuite1()->AEGP_DoCommand(3011);
  if (err != A_Err_NONE) vexo_logError("Could not open the fonts window while opening project: %s. rc=%d", path, err);
  vexo_logDev("AEGP_OpenProjectFromPath:%s", path);
  err = suites().ProjSuite5()->AEGP_OpenProjectFromPath(path, &m_project);
  if (err != A_Err_NONE) {
    vexo_logError("Could not open project:%s rc=%d", path, err);
    return err;
  }
  TarkuAEGPUtilities::repairProjectContents();
  AEGP_ItemH root = nullptr;
  err = suites().ProjSuite5()->AEGP_GetProjectRootFolder(m_project, &root);
  if (err != A_Err_NONE) {
    vexo_logError("Failed to get the project root folder\n");
    return err;
  }
  if (suites().CommandSuite1()->AEGP_DoCommand(2303) != A_Err_NONE)
    vexo_logError("Could not close windows for project: %s\n", path);
  TarkuAEGPUtilities::repairProjectContents();
  return 0;
}

// Saves the project that loadProject opened, with whatever was changed in it since. Returns 1 when
// none is open, else the host's code, 0 for success.
int Vexo_RenderAEGPHelper::saveProject(const char* path) {
  if (!m_project) {
    vexo_logError("Current project is not valid.  Unable to save.");
    return 1;
  }
  char buffer[1024] = {0};
  // Copying one byte less than the zeroed buffer holds keeps the text terminated; a null path
  // becomes an empty one.
  strncpy(buffer, path ? path : "", sizeof buffer - 1);
  return suites().ProjSuite5()->AEGP_SaveProjectToPath(m_project, buffer);
}

// Prepares the open project so that the item at index is the one rendered, and remembers index for
// getAELogPath. Returns 0 when ready, 1 for an empty queue, else the host's error; process gives
// the item up on anything but 0.
int Vexo_RenderAEGPHelper::setupProjectForQuevane(int index) {
  m_index = index;
  const AEGP_RQItemSuite3* rq = suites().RQItemSuite3();
  A_long count = 0;
  A_Err err = rq->AEGP_GetNumRQItems(&count);
  if (err != A_Err_NONE) {
    vexo_logError("Failed AEGP_GetNumRQItems");
    return err;
  }
  if (count == 0) {
    vexo_log(
        "Vexo_RenderAEGPHelper::setupProjectForQuevane:No items on render queue in background instance. Nothing to "
        "do.");
    return 1;
  }
  // Without this capability the render states are set by hand: with three items and index 1, items
  // 0 and 2 become DONE and item 1 QUEUED, so a start of the whole queue renders item 1 alone.
  // With it the states in the project are left as they are.
  const bool world3 = plugin->hasRelease7Capability();
  for (A_long i = 0; i < count; ++i) {
    AEGP_RQItemRefH item = nullptr;
    err = rq->AEGP_GetRQItemByIndex(i, &item);
    if (err != A_Err_NONE) {
      vexo_logError(
          "Vexo_RenderAEGPHelper::setupProjectForQuevaneFailed AEGP_GetRQItemByIndex(). File=%s Line=%d Err=%d",
          "src/Vexo_RenderBackgroundWorker", __LINE__, err);
      return err;
    }
    if (i != index) {
      if (!world3) {
        vexo_log("Setting RQ Item %d to DONE.", int(i));
        err = rq->AEGP_SetRenderState(item, AEGP_RenderItemStatus_DONE);
        if (err != A_Err_NONE) {
          vexo_logError("Vexo_RenderAEGPHelper::setupProjectForQuevane:Failed AEGP_SetRenderState()");
          return err;
        }
      }
      continue;
    }
    if (!world3) {
      vexo_log("Setting RQ Item %d to QUEUED.", int(i));
      err = rq->AEGP_SetRenderState(item, AEGP_RenderItemStatus_QUEUED);
      if (err != A_Err_NONE) {
        vexo_logError("Vexo_RenderAEGPHelper::setupProjectForQuevane:Failed AEGP_SetRenderState()");
        return err;
      }
    }
    err = rq->AEGP_GetCompFromRQItem(item, &m_comp);
    if (err != A_Err_NONE) {
      vexo_logError("Vexo_RenderAEGPHelper::setupProjectForQuevane:Failed AEGP_GetCompFromRQItem()");
      return err;
    }
    int rc = AddEffectLayer(m_comp);
    // A missing effect layer does not stop the item: the error is logged and the preparation goes
    // on.
    if (rc != 0) vexo_logError("Unable to add Ambrel Effect Layer %d", rc);
    A_long modules = 0;
    err = rq->AEGP_GetNumOutputModulesForRQItem(item, &modules);
    if (err != A_Err_NONE) {
      vexo_logError("Failed AEGP_GetNumOutputModulesForRQItem");
      return err;
    }
    // Cleared for each item, as the helper is reused and an earlier item may have set it.
    // handlePostRenderShuffle reads it to decide whether a separate project is saved.
    m_postRenderAction = false;
    for (A_long m = 0; m < modules; ++m) {
      AEGP_OutputModuleRefH om = nullptr;
      err = suites().OutputModuleSuite1()->AEGP_GetOutputModuleByIndex(item, m, &om);
      if (err != A_Err_NONE) {
        vexo_logError("Failed AEGP_GetOutputModuleByIndex");
        return err;
      }
      A_long action = -1;
      err = suites().OutputModuleSuite1()->AEGP_GetPostRenderAction(item, om, &action);
      if (err != A_Err_NONE) {
        vexo_logError("Failed AEGP_GetPostRenderAction(). File=%s Line=%d Err=%d", "src/Vexo_RenderBackgroundWorker",
                      __LINE__, err);
        return err;
      }
      // One output module with a value other than -1 settles the question, so the remaining
      // modules are not asked.
      if (action != -1) {
        m_postRenderAction = true;
        break;
      }
    }
  }
  return 0;
}

// Puts a 1 by 1 solid with the effect into comp. m_effectLayer is set as soon as the solid exists,
// so even when a later step fails and an error is returned, removeAmbrelEffect can still find the
// layer and delete it.
int Vexo_RenderAEGPHelper::AddEffectLayer(AEGP_CompH comp) {
  vexo_log("AddEffectLayer: entered");
  AEGP_ProjectH project = nullptr;
  A_Err err = suites().ProjSuite5()->AEGP_GetProjectByIndex(0, &project);
  if (err != A_Err_NONE) {
    vexo_logError("AddEffectLayer: AEGP_GetProjectByIndex failed");
    return err;
  }
  AEGP_ItemH root = nullptr;
  err = suites().ProjSuite5()->AEGP_GetProjectRootFolder(project, &root);
  if (err != A_Err_NONE) {
    vexo_logError("AddEffectLayer: AEGP_GetProjectRootFolder failed");
    return err;
  }
  vexo_log("AddEffectLayer: creating solid layer");
  AEGP_ColorVal black;
  memset(&black, 0, sizeof black);
  err = suites().CompSuite9()->AEGP_CreateSolidInComp("Ambrel Layer", 1, 1, &black, comp, nullptr, &m_effectLayer);
  if (err != A_Err_NONE) {
    vexo_logError("AddEffectLayer: Failed AEGP_CreateSolidInComp");
    m_effectLayer = nullptr;
    return err;
  }
  const AEGP_LayerSuite10* layers = suites().LayerSuite10();
  A_long count = 0;
  err = layers->AEGP_GetCompNumLayers(comp, &count);
  if (err != A_Err_NONE || count < 1) {
    vexo_logError("AddEffectLayer: Failed AEGP_GetCompNumLayers");
  } else {
    // The layer goes to the top unless the setting says 0. The count already includes the new
    // layer, and positions start at 0: with five layers the bottom is 4. A failed move is logged
    // and the layer stays where the host put it.
    int top = 1;
    if (!plugin->getConfigValue("ambrel.effect.layer.top", &top)) top = 1;
    err = layers->AEGP_ReorderLayer(m_effectLayer, top == 0 ? count - 1 : 0);
    if (err != A_Err_NONE) vexo_logError("AddEffectLayer: Failed AEGP_ReorderLayer");
  }
  const AEGP_EffectSuite2* effects = suites().EffectSuite2();
  A_long installed = 0;
  err = effects->AEGP_GetNumInstalledEffects(&installed);
  if (err != A_Err_NONE) {
    vexo_logError("AddEffectLayer: No effects");
    return err;
  }
  A_Time offset = {0, 1};
  err = layers->AEGP_GetLayerOffset(m_effectLayer, &offset);
  if (err != A_Err_NONE) {
    vexo_logError("AddEffectLayer: Failed AEGP_GetLayerOffset");
    return err;
  }
  // The offset was read first so that its time scale stays the host's; only the value is replaced,
  // which moves the layer's offset to time zero.
  offset.value = 0;
  err = layers->AEGP_SetLayerOffset(m_effectLayer, &offset);
  if (err != A_Err_NONE) {
    vexo_logError("AddEffectLayer: Failed AEGP_SetLayerOffset");
    return err;
  }
  vexo_log("AddEffectLayer: interating over effects");
  // Each call takes the previous key and gives the next one, with 0 to begin. The loop leaves key
  // at the matching effect, which is the one applied below.
  AEGP_InstalledEffectKey key = 0;
  bool found = false;
  for (A_long i = 0; i < installed; ++i) {
    err = effects->AEGP_GetNextInstalledEffect(key, &key);
    if (err != A_Err_NONE) break;
    char name[64] = {0};
    err = effects->AEGP_GetEffectName(key, name, sizeof name);
    if (err != A_Err_NONE) break;
    // The name has 13 characters, so 14 bytes take in the terminating zero and the match is exact:
    // "Ambrel Effect 2" differs at the fourteenth byte.
    if (memcmp(name, kEffectName, 14) == 0) {
      found = true;
      break;
    }
  }
  if (!found) {
    vexo_log("AddEffectLayer: Unable to find Ambrel Effect");
    return err;
  }
  AEGP_EffectRefH effect = nullptr;
  err = effects->AEGP_ApplyEffect(plugin->getPluginId(), m_effectLayer, key, &effect);
  if (err != A_Err_NONE) {
    vexo_log("AddEffectLayer: Unable to apply Ambrel Effect");
    return err;
  }
  // Gives back the reference only; the effect itself stays on the layer.
  err = effects->AEGP_DisposeEffect(effect);
  if (err != A_Err_NONE) vexo_log("AddEffectLayer: Unable to dispose of Ambrel Effect Ref");
  return err;
}

// Undoes AddEffectLayer: deletes the layer and then the solid it was made from, so a project saved
// afterwards holds neither. Returns 1 when there is no layer to remove.
int Vexo_RenderAEGPHelper::removeAmbrelEffect() {
  if (!m_effectLayer) return 1;
  AEGP_ItemH source = nullptr;
  // The source item has to be asked for while the layer exists; once it is deleted, its handle can
  // no longer lead to the solid.
  A_Err err = suites().LayerSuite10()->AEGP_GetLayerSourceItem(m_effectLayer, &source);
  if (err != A_Err_NONE) {
    vexo_logError("Vexo_RenderAEGPHelper::removeAmbrelEffect() - error getting layer source item.");
    return err;
  }
  err = suites().LayerSuite10()->AEGP_DeleteLayer(m_effectLayer);
  if (err != A_Err_NONE) {
    vexo_logError("Vexo_RenderAEGPHelper::removeAmbrelEffect() - error removing effect layer.");
    return err;
  }
  // Forgotten before the solid is deleted: if that step fails, a second call returns 1 instead of
  // using the handle of a deleted layer.
  m_effectLayer = nullptr;
  err = suites().ItemSuite7()->AEGP_DeleteItem(source);
  if (err != A_Err_NONE) {
    vexo_logError("Vexo_RenderAEGPHelper::removeAmbrelEffect() - error removing effect item.");
    return err;
  }
  return 0;
}

int Vexo_RenderAEGPHelper::getNumRQItems(long* count) {
  A_long n = 0;
  A_Err err = suites().RQItemSuite3()->AEGP_GetNumRQItems(&n);
  if (count) *count = n;
  return err;
}

// Writes status only on success. On an error the caller's own starting value stays, which process
// relies on.
int Vexo_RenderAEGPHelper::getRQItemStatus(long index, long* status) {
  AEGP_RQItemRefH item = nullptr;
  A_Err err = suites().RQItemSuite3()->AEGP_GetRQItemByIndex(A_long(index), &item);
  if (err != A_Err_NONE) {
    vexo_logError("Unable to get rqitem[%ld]", index);
    return err;
  }
  A_long state = -2;
  err = suites().RQItemSuite3()->AEGP_GetRenderState(item, &state);
  if (err != A_Err_NONE) {
    vexo_logError("Unable to determine render status.");
    return err;
  }
  if (status) *status = state;
  return 0;
}

// Returns a buffer the caller must release with free, or null when none could be allocated. It
// holds "NONE" when the item or its log type cannot be read, and otherwise the project's path with
// " Logs/" added: "/t/x.aep" gives "/t/x.aep Logs/". Needs loadProject and setupProjectForQuevane
// to have run for the current item.
char* Vexo_RenderAEGPHelper::getAELogPath() {
  char* out = static_cast<char*>(calloc(1024, 1));
  if (!out) return nullptr;
  strcpy(out, "NONE");
  AEGP_RQItemRefH item = nullptr;
  if (suites().RQItemSuite3()->AEGP_GetRQItemByIndex(m_index, &item) != A_Err_NONE) {
    vexo_logError("Unable to get rqitem[%ld]", long(m_index));
    return out;
  }
  A_long type = -1;
  if (suites().RQItemSuite3()->AEGP_GetLogType(item, &type) != A_Err_NONE) {
    vexo_logError("Unable to get log type.");
    return out;
  }
  if (type == -1) {
    vexo_log("No Logs exist.");
    return out;
  }
  // The folder beside the project file, as a file system path.
  char posix[1024] = {0};
  // When the conversion fails, the path is used in the form the host was given.
  const char* base = m_projectPath.c_str();
  if (PlatformUtilities::CFMToPosix(m_projectPath.c_str(), posix, sizeof posix) == 0) base = posix;
  // A cut path would name another folder: none rather than that.
  if (snprintf(out, 1024, "%s%s%s", base, " Logs", "/") >= 1024) {
    vexo_logError("The log folder's path does not fit in 1024 bytes: %s Logs/", base);
    strcpy(out, "NONE");
  }
  return out;
}

// ---------------------------------------------------------------------------
// Worker

Vexo_RenderBackgroundWorker::Vexo_RenderBackgroundWorker()
    : m_helper(new Vexo_RenderAEGPHelper()),
      m_busy(0),
      m_endReason(0),
      m_stop(0),
      m_rqIndex(0),
      m_instance(0),
      m_renderType(0),
      m_paused(0),
      m_pauseLock(new Vexo_Mutex()),
      m_pauseCondition(nullptr),
      m_itemLock(new Vexo_Mutex()),
      m_accepted(0) {}

Vexo_RenderBackgroundWorker::~Vexo_RenderBackgroundWorker() {
  {
    // Wakes a render waiting in effectRenderCall. The inner block ends the lock before the mutex
    // it holds is deleted below.
    Vexo_MutexLocker lock(m_pauseLock);
    if (m_pauseCondition) m_pauseCondition->trigger(false);
  }
  delete m_pauseCondition;
  delete m_pauseLock;
  delete m_itemLock;
  delete m_helper;
}

char* Vexo_RenderBackgroundWorker::getAELogPath() {
  // Duplicated rather than returned as a literal, so the caller can release the result with free
  // in both cases.
  if (!m_helper) return strdup("NONE");
  return m_helper->getAELogPath();
}

// Creates the condition on the first pause. Condition and flag change under one lock, and the flag
// comes last, so a render that sees the flag and then takes the lock finds a condition to wait on.
// A repeated pause leaves the condition as it is.
void Vexo_RenderBackgroundWorker::pause() {
  Vexo_MutexLocker lock(m_pauseLock);
  if (!m_pauseCondition) m_pauseCondition = new Vexo_CondVar();
  if (!m_paused) m_pauseCondition->reset();
  m_paused = 1;
}

void Vexo_RenderBackgroundWorker::resume() {
  Vexo_MutexLocker lock(m_pauseLock);
  // Cleared before the trigger: a render woken the other way round could still see the flag set
  // and go back to waiting.
  m_paused = 0;
  if (m_pauseCondition) m_pauseCondition->trigger(false);
}

// Makes request the current item; process renders it only if it is still current by then. The two
// locks are taken one after the other, not nested, so no lock order arises between them.
void Vexo_RenderBackgroundWorker::accept(const VexoProtocolRenderItemEvent* request) {
  {
    // A new item starts unpaused; a Pause that comes after this is the
    // new item's, whether or not its render has begun. Clearing it here,
    // on the reader thread that also delivers the Pause, rather than when
    // the item begins, keeps such a Pause.
    Vexo_MutexLocker lock(m_pauseLock);
    m_paused = 0;
    if (m_pauseCondition) m_pauseCondition->trigger(false);
  }
  Vexo_MutexLocker lock(m_itemLock);
  // Only the address is kept, as the item's identity. It is compared and not followed, and the
  // request is not owned here.
  m_accepted = reinterpret_cast<std::uintptr_t>(request);
}

// True for a null request, after a stop, and also when a later request has been accepted in its
// place.
bool Vexo_RenderBackgroundWorker::isStopped(const VexoProtocolRenderItemEvent* request) const {
  Vexo_MutexLocker lock(m_itemLock);
  return !request || m_accepted != reinterpret_cast<std::uintptr_t>(request);
}

// Covers both moments a stop can come: clearing m_accepted turns away an item that has not begun,
// and m_stop ends one that has. The end reason stays 0, so a stop does not count as a failure.
void Vexo_RenderBackgroundWorker::stop() {
  Vexo_MutexLocker lock(m_itemLock);
  m_accepted = 0;
  m_stop = 1;
  m_endReason = 0;
  vexo_log("WE WERE TOLD TO CLEANUP AND STOP! ");
}

// Returns PF_Interrupt_CANCEL once the item is stopped and 0 when the frame may go on. While
// paused it blocks the calling thread, without a time limit.
int Vexo_RenderBackgroundWorker::effectRenderCall() {
  if (m_stop) return PF_Interrupt_CANCEL;
  if (m_paused) {
    Vexo_CondVar* cond = nullptr;
    {
      // Held just long enough to read the pointer. Waiting with the lock held would keep resume
      // from taking it, and the render would not wake.
      Vexo_MutexLocker lock(m_pauseLock);
      cond = m_pauseCondition;
    }
    // The condition lives as long as the worker; resume triggers it (and a
    // Cleanup resumes before it stops).
    if (cond) {
      vexo_log("Render paused: waiting to be resumed. RQItem:[%d]", m_rqIndex);
      while (m_paused && !m_stop) cond->wait(-1);
      vexo_log("Render resumed. RQItem:[%d]", m_rqIndex);
    }
    // The wait also ends on a stop, so the flag is looked at again before the frame is allowed.
    if (m_stop) return PF_Interrupt_CANCEL;
  }
  return 0;
}

// Runs one item from copy to hand-back on the calling thread; accept must have been given the same
// pointer before. Failures end with -99 in m_endReason, while success and a stop leave 0.
void Vexo_RenderBackgroundWorker::process(VexoProtocolRenderItemEvent* request) {
  {
    Vexo_MutexLocker lock(m_itemLock);
    if (!request || m_accepted != reinterpret_cast<std::uintptr_t>(request)) {
      // Stopped after it was taken in: the stop flag is still set (only an
      // item that begins clears it) and nothing is rendered or answered.
      m_stop = 1;
      m_endReason = 0;
      vexo_log("RenderItem request stopped before it began: not rendered.");
      return;
    }
    // The paused flag was cleared when the item was taken in: a Pause that
    // came since holds the render from its first frame.
    m_endReason = 0;
    // Cleared under the same lock as the check above, so a stop cannot fall between them: it
    // either came earlier and the check turned the item away, or comes later and sets the flag
    // again.
    m_stop = 0;
    m_busy = 1;
  }
  if (m_paused) vexo_log("A Pause came before the render began: it begins paused.");
  m_receivedProjectPath = request->ProjectFilePath ? request->ProjectFilePath : "";
  m_projectPath = m_receivedProjectPath;
  m_postRenderProjectPath = m_projectPath;
  m_rqIndex = request->RenderQueueIndex;
  m_instance = request->backgroundInstanceNumber;
  m_renderType = request->RenderType;

  auto fail = [this] {
    // Set before the busy flag drops; otherwise a reader finding the worker idle could take the 0
    // from the item's beginning for a good end.
    m_endReason = -99;
    m_busy = 0;
  };

  // The private copy: a new owner-only file in the user's temporary folder
  // (made exclusively, so no other process can slip a file in under the name).
  char temp[1024] = {0};
  if (PlatformUtilities::GetTempDirectory(temp, sizeof temp, false) != 0) {
    vexo_logError("Unable to determine the temporary folder for the project copy.");
    fail();
    return;
  }
  char prefix[32];
  snprintf(prefix, sizeof prefix, "%d_APro-SEQ", m_instance);
  // The folder is joined without a separator, so it has to end in a slash. For instance 2 the name
  // is "2_APro-SEQ", six characters filled in by mkstemps, then ".aep".
  std::string pattern = std::string(temp) + prefix + "XXXXXX.aep";
  // mkstemps writes the chosen name into its argument, hence a writable buffer with its own
  // terminating zero. Its second argument, 4, is the length of ".aep".
  std::vector<char> copy(pattern.begin(), pattern.end());
  copy.push_back('\0');
  int fd = mkstemps(copy.data(), 4);
  if (fd < 0) {
    vexo_logError("Unable to create the project copy in %s", temp);
    fail();
    return;
  }
  close(fd);
  const std::string copyPath = copy.data();
  // Registered before the project is written or opened, so the copy and its log folder are known
  // to the clean-up however the item ends. The folder's name matches the one getAELogPath builds.
  VexoTemporaryFiles::add(copyPath, false);
  VexoTemporaryFiles::add(copyPath + " Logs", true);
  // What earlier items left: a failed item's logs, and the projects this
  // instance handed back unless this item starts from one (the foreground
  // hands each item's result to the next item, so older ones are read by
  // nobody).
  VexoTemporaryFiles::removeAllBut(&m_keptAfterFailure, "");
  {
    char given[1024] = {0};
    if (PlatformUtilities::CFMToPosix(m_receivedProjectPath.c_str(), given, sizeof given) != 0) given[0] = 0;
    VexoTemporaryFiles::removeAllBut(&m_handedBack, given);
  }

  char received[1024] = {0};
  bool written = false;
  if (PlatformUtilities::CFMToPosix(m_receivedProjectPath.c_str(), received, sizeof received) == 0) {
    TarkuRIFXPluginContext context;
    context.pluginFolder = pluginFolder();
    context.newerHost = plugin->hasRelease8Capability();
    Vexo_RIFXOutputModuleParser parser(false, context);
    parser.hostVersion = context.hostVersion();
    try {
      written = parser.rewrite(received, copy.data(), m_rqIndex, "UNUSED");
    } catch (const std::exception& e) {
      // An exception leaves written false, so it ends in the same failure branch as a rewrite that
      // returned false.
      vexo_logError("Unable to copy the project %s: %s", received, e.what());
    }
  }
  char hfs[1024] = {0};
  // The order matters: the host opens the copy only after it was written and its name converted.
  // The two conversions report differently: PosixToCFM gives a true value for success, CFMToPosix
  // gives 0.
  if (!written || !PlatformUtilities::PosixToCFM(copy.data(), hfs, sizeof hfs) || m_helper->loadProject(hfs) != 0) {
    vexo_log("Unable to open project:[%s]", copy.data());
    VexoTemporaryFiles::remove(copyPath);
    fail();
    return;
  }
  // From here the open project is the copy; m_receivedProjectPath keeps the name that came with
  // the request, which a render of type 1 saves to.
  m_projectPath = hfs;
  m_postRenderProjectPath = m_projectPath;
  if (m_helper->setupProjectForQuevane(m_rqIndex) != 0) {
    vexo_log("Failed getting project ready to render.");
    VexoTemporaryFiles::remove(copyPath);
    fail();
    return;
  }
  // A stop during the preparation: the host's render is not started at all.
  if (!m_stop)
    suites().RenderQueueSuite1()->AEGP_SetRenderQueueState(AEGP_RenderQueueState_RENDERING);
  else
    vexo_log("Stopped before the render began: not rendering RQItem:[%d].", m_rqIndex);
  if (!m_stop) {
    // Stays -2 when the status cannot be read. That is not DONE, so an unreadable item is treated
    // as a failed render.
    long status = -2;
    m_helper->getRQItemStatus(m_rqIndex, &status);
    if (status != AEGP_RenderItemStatus_DONE) {
      vexo_log("Render was not successful. RQItem:[%d] Status=%ld", m_rqIndex, status);
      suites().CommandSuite1()->AEGP_DoCommand(2372);
      // Nobody reads the copy now; its render logs stay for the user until
      // this worker's next item.
      VexoTemporaryFiles::remove(copyPath);
      m_keptAfterFailure.push_back(copyPath + " Logs");
      fail();
      return;
    }
  }
  // The render logs of an item that ended are read by nobody.
  VexoTemporaryFiles::remove(copyPath + " Logs");
  handlePostRenderShuffle();
  // The project handed back: the copy itself, or a post-render project of
  // its own, after which the copy is read by nobody.
  char handed[1024] = {0};
  if (PlatformUtilities::CFMToPosix(m_postRenderProjectPath.c_str(), handed, sizeof handed) != 0) handed[0] = 0;
  // Without a separate post-render project both names are the same and the copy is kept for the
  // hand-back.
  if (copyPath != handed) VexoTemporaryFiles::remove(copyPath);
  // Only a project in the temporary folder is noted for later removal; one saved anywhere else is
  // not this worker's to delete.
  if (handed[0] && VexoTemporaryFiles::isInFolder(handed)) {
    VexoTemporaryFiles::add(handed, false);
    m_handedBack.push_back(handed);
  }
  suites().CommandSuite1()->AEGP_DoCommand(2372);
  // Dropped last, when the path to hand back is settled and the files no longer needed are gone.
  m_busy = 0;
  vexo_log("Vexo_RenderBackgroundWorker::process() done.");
}

// Takes the effect layer out of the open project, then settles which file is handed back. Type 1
// keeps the copy's path that process set, a post-render action leads to a project of its own, and
// in the remaining case the copy is handed back.
void Vexo_RenderBackgroundWorker::handlePostRenderShuffle() {
  if (m_helper->removeAmbrelEffect() != 0) {
    vexo_logError("Unable to remove Ambrel Effect!");
    m_postRenderProjectPath = m_projectPath;
  }
  if (m_renderType == 1) {
    // Only instance 0 saves over the received project, so instances given the same path do not
    // write it against each other.
    if (m_instance == 0 && m_helper->saveProject(m_receivedProjectPath.c_str()) != 0)
      vexo_logError("Unable to save project to path during Quevane: %s", m_receivedProjectPath.c_str());
    return;
  }
  if (m_helper->hasPostRenderAction()) {
    char temp[1024] = {0};
    PlatformUtilities::GetTempDirectory(temp, sizeof temp, true);
    char path[2048];
    // Instance and item numbers keep the names apart: instance 2 with item 3 gives
    // "2-3-amb-seq-post.aep". The path is in the host's form, as process converts it to POSIX
    // afterwards.
    snprintf(path, sizeof path, "%s%d-%d-amb-seq-post.aep", temp, m_instance, m_rqIndex);
    m_postRenderProjectPath = path;
    if (m_helper->saveProject(path) != 0) vexo_logError("Unable to save project!");
    return;
  }
  // No save is needed here: the effect layer was added to the project open in the host, and this
  // code did not write it to the copy on disk.
  m_postRenderProjectPath = m_projectPath;
}
