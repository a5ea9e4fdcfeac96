/*
 * Runs the renderer's side of one item: it prepares a project copy, starts the host's render and
 * passes finished frames on through shared memory. Set-up must succeed before the first request,
 * whose host call lasts for the whole render. Meanwhile each completed frame is announced, written
 * and followed by a wait, until the next request swaps the placeholder files and wakes the render.
 * The lock is given up around the render, the pixel write and the wait, so that requests and a
 * stop can get in. A stop first marks and wakes; the teardown is a separate step.
 */
#include "Vexo_FrameRenderWorker.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <exception>
#include <vector>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "TarkuLowLevelPlatformInfo.h"
#include "TarkuRIFXModule.h"
#include "Vexo_RIFXOutputModuleParser.h"
#include "VexoAEChildIPC.h"
#include "VexoPlugin.h"
#include "VexoProtocolEvents.h"
#include "VexoSharedMemory.h"
#include "VexoTemporaryFiles.h"
#include "Vexo_FramePlaceholders.h"
#include "Vexo_FrameRenderAEGPHelper.h"
#include "Vexo_Logging.h"
#include "Vexo_Mutex.h"

namespace {

AEGP_SuiteHandler& suites() { return *plugin->getSuiteHandler(); }

// The folder of the plug-in file, POSIX; empty when unknown.
std::string pluginFolder() {
  char posix[1024] = {0};
  if (!plugin || PlatformUtilities::CFMToPosix(plugin->getPluginPath(), posix, sizeof posix) != 0) return "";
  std::string path = posix;
  // Cuts at the last slash, so "/a/b/c" gives "/a/b" without a closing slash.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

long ticks() { return long(PlatformUtilities::getTickValue()); }

}  // namespace

// The segment, the lock and the condition variable live as long as the worker. The helper and the
// placeholders belong to one item, so setupRender makes them anew.
Vexo_FrameRenderWorker::Vexo_FrameRenderWorker()
    : m_segment(new VexoSharedMemory()),
      m_frameTimeStep{1, 30},
      m_placeholders(nullptr),
      m_lastPlaceholders(false),
      m_frameReleased(new Vexo_CondVar()),
      m_helper(nullptr),
      m_ipc(nullptr),
      m_lock(new Vexo_Mutex()),
      m_totalWait(0),
      m_rqIndex(0),
      m_startFrame(0),
      m_endFrame(0),
      m_currentFrame(-1),
      m_lastReportedFrame(-1),
      m_projectFrameOffset(0),
      m_requiredSize(0),
      m_firstRequest(false),
      m_segmentUsable(true),
      m_cleanup(false),
      m_setUp(false),
      m_renderType(0),
      m_instance(0) {
  m_frameReleased->trigger(false);
}

Vexo_FrameRenderWorker::~Vexo_FrameRenderWorker() {
  delete m_helper;
  delete m_placeholders;
  if (m_segment) {
    // Marked before it is detached, the same order as in cleanupRenderer and validateSharedMemory.
    m_segment->setForCleanup();
    m_segment->detach();
  }
  delete m_segment;
  m_frameReleased->trigger(false);
  delete m_frameReleased;
  delete m_lock;
}

// Attempt 0 is the name as given; for "seg_", attempts 1 and 2 give "seg_1_" and "seg_2_".
std::string Vexo_frameSegmentName(const std::string& given, int attempt) {
  if (attempt <= 0) return given;
  return given + std::to_string(attempt) + "_";
}

bool Vexo_frameSegmentNameFits(const std::string& inUse, const std::string& given) {
  // Without a requested name only a segment that has no name either fits. Otherwise the loop
  // accepts the same names, the last alternative included, that validateSharedMemory may have
  // tried.
  if (given.empty()) return inUse.empty();
  for (int attempt = 0; attempt <= kFrameSegmentAlternatives; ++attempt)
    if (inUse == Vexo_frameSegmentName(given, attempt)) return true;
  return false;
}

// Tells whether the folder's parent, with links resolved, is the temporary folder or lies below
// it. Any step that fails counts as no, so setupRender then refuses to empty the folder.
bool Vexo_frameOutputFolderIsPrivate(const std::string& folder) {
  char temp[1024] = {0};
  if (PlatformUtilities::GetTempDirectory(temp, sizeof temp, false) != 0) return false;
  char realTemp[PATH_MAX];
  char realOut[PATH_MAX];
  if (!realpath(temp, realTemp)) return false;
  // The folder may not exist yet: its parent must.
  std::string out = folder;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  // The last part of the path is not resolved, so it has to be a real name: "." and ".." would
  // point at the parent or above it and are refused, as is a path without a slash.
  const size_t slash = out.rfind('/');
  if (slash == std::string::npos || slash + 1 == out.size() || out.compare(slash + 1, std::string::npos, "..") == 0 ||
      out.compare(slash + 1, std::string::npos, ".") == 0)
    return false;
  const std::string parent = out.substr(0, slash);
  if (!realpath(parent.empty() ? "/" : parent.c_str(), realOut)) return false;
  // The closing slashes make whole folder names compare: with the root "/t/ab/", the parent
  // "/t/abc/" does not match, while "/t/ab/" itself does.
  std::string inside = std::string(realOut) + "/";
  std::string root = std::string(realTemp) + "/";
  return inside.compare(0, root.size(), root) == 0;
}

// Prepares one item under the lock and returns 0 or an error code. m_setUp turns true only at the
// very end, so after any failure processFirstRenderEvent refuses to render.
int Vexo_FrameRenderWorker::setupRender(VexoProtocolFrameRenderTaskSetupEvent* r, VexoAEChildIPC* ipc) {
  m_lock->lock();
  vexo_log("Start Render called for rqIndex: %d", r->RenderQueueIndex);
  delete m_helper;
  m_helper = new Vexo_FrameRenderAEGPHelper();
  m_ipc = ipc;
  m_instance = ipc ? ipc->getInstanceNum() : 0;
  m_totalWait = 0;
  m_firstRequest = false;
  m_cleanup = false;
  m_setUp = false;
  m_projectPath = r->ProjectFilePath ? r->ProjectFilePath : "";
  m_outputPath = r->OutputPath ? r->OutputPath : "";
  // The rest of the class relies on the closing slash: file names are appended directly, and
  // releaseItemFiles cuts off exactly one character.
  if (m_outputPath.empty() || m_outputPath.back() != '/') m_outputPath += '/';
  m_outputModule = r->OutputModule ? r->OutputModule : "";
  m_rqIndex = r->RenderQueueIndex;
  m_startFrame = r->StartFrame;
  m_endFrame = r->EndFrame;
  m_renderType = r->RenderType;
  m_projectFrameOffset = r->ProjectFrameOffset;
  m_requiredSize = 0;
  delete m_placeholders;
  m_placeholders = new Vexo_FramePlaceholders(m_outputPath, m_projectFrameOffset);

  int rc = 0;
  // The lock is taken by hand in this method, so an early return has to release it; this does so,
  // logs the text and passes the code through.
  auto failed = [&](int code, const char* text) {
    if (text) vexo_logError("%s", text);
    m_lock->unlock();
    return code;
  };

  // The output folder is emptied and made again in-process, and only when
  // it lies inside the user's private temporary folder: the path comes from
  // another process and must never make us wipe anything else.
  if (!Vexo_frameOutputFolderIsPrivate(m_outputPath))
    return failed(1, "The frame output folder is not inside the private temporary folder; refusing to empty it.");
  // These are the logs and diagnostic copies of an earlier failed item, whose time ends with this
  // set-up.
  for (const std::string& kept : m_keptAfterFailure) VexoTemporaryFiles::remove(kept);
  m_keptAfterFailure.clear();
  {
    std::string folder = m_outputPath.substr(0, m_outputPath.size() - 1);
    VexoTemporaryFiles::add(folder, true);
    PlatformUtilities::deleteMultipleFiles(folder.c_str());
    int err = 0;
    if (!TarkuLowLevelPlatformInfo::createDirectory(m_outputPath.c_str(), &err))
      return failed(1, "Unable to create the frame output folder.");
  }

  // The project copy: a new owner-only file in the private temporary folder.
  char temp[1024] = {0};
  if (PlatformUtilities::GetTempDirectory(temp, sizeof temp, false) != 0)
    return failed(1, "Unable to determine the temporary folder for the project copy.");
  // For instance 2 the name starts with "2_APro-RW", followed by six characters chosen by
  // mkstemps. The 4 passed below is the length of ".aep", which has to stay at the end.
  char prefix[32];
  snprintf(prefix, sizeof prefix, "%d_APro-RW", m_instance);
  std::string pattern = std::string(temp) + prefix + "XXXXXX.aep";
  // mkstemps writes the chosen name into its argument, so it needs a writable buffer that ends in
  // a zero.
  std::vector<char> copy(pattern.begin(), pattern.end());
  copy.push_back('\0');
  const int fd = mkstemps(copy.data(), 4);
  if (fd < 0) return failed(1, "Unable to create the project copy.");
  // Only the reserved name is needed; the parser writes the file by its path.
  close(fd);
  // A copy is still known here when the previous item was not taken down by cleanupRenderer.
  if (!m_copyPath.empty() && m_copyPath != copy.data()) VexoTemporaryFiles::remove(m_copyPath);
  m_copyPath = copy.data();
  // The copy and the render-log folder the host writes beside it.
  VexoTemporaryFiles::add(m_copyPath, false);
  VexoTemporaryFiles::add(m_copyPath + " Logs", true);
  // cleanupRenderer clears m_copyPath, possibly while the render is still running. This second
  // record lets releaseItemFiles find the logs afterwards.
  m_itemCopy = m_copyPath;

  TarkuRIFXPluginContext context;
  context.pluginFolder = pluginFolder();
  context.newerHost = plugin->hasRelease8Capability();
  Vexo_RIFXOutputModuleParser parser(true, context);
  parser.hostVersion = context.hostVersion();
  parser.applyStartFrame = 1;
  // The same sum numbers the placeholder files: start frame 10 with an offset of 100 gives 110,
  // and the matching file is Ambrel_00000110.amb.
  parser.startFrame = uint32_t(m_startFrame + m_projectFrameOffset);
  bool abnormalPulldown = false;
  if (m_renderType == 3) {
    parser.setScaleMod(true);
    if (r->PulldownMode != 0) parser.clearFieldAndPulldown = 1;
  } else if (r->PulldownMode != 0) {
    parser.clearFieldAndPulldown = 1;
    // With differing rates the composition's own rate is used. With equal ones the rate is forced
    // to 4/5 of it, which matches the 5/4 longer step that frameTimeStep returns in that case.
    if (Vexo_FrameRenderAEGPHelper::ratesDiffer(r->OutputFrameRate, r->CompFrameRate)) {
      parser.useCompFrameRate = 1;
    } else {
      // A 16.16 fixed-point number, rounded to the nearest: 30 gives 24 * 65536 = 1572864, and
      // 29.97 gives 1571291.
      const double fixed = r->CompFrameRate * 4.0 / 5.0 * 65536.0;
      parser.forceFrameRate = 1;
      parser.forcedFrameRate = uint32_t(fixed < 0 ? -floor(-fixed + 0.5) : floor(fixed + 0.5));
      abnormalPulldown = true;
    }
  }
  if (!parser.isValid()) {
    vexo_logWarning("THE FILES THAT NEED TO BE IN THE PLUGIN DIRECTORY FOR RIFX PARSING ARE MISSING.");
    m_lock->unlock();
    return 1;
  }
  char source[1024] = {0};
  bool written = false;
  // The two path converters report success in opposite ways: CFMToPosix returns 0, PosixToCFM
  // returns non-zero.
  if (PlatformUtilities::CFMToPosix(m_projectPath.c_str(), source, sizeof source) == 0) {
    // An exception that left this method would leave m_lock locked. Caught here, it keeps written
    // false, and the set-up fails below.
    try {
      written = parser.rewrite(source, m_copyPath.c_str(), m_rqIndex, "UNUSED");
    } catch (const std::exception& e) {
      vexo_logError("Unable to copy the project %s: %s", source, e.what());
    }
  }
  char hfs[1024] = {0};
  if (!written || !PlatformUtilities::PosixToCFM(m_copyPath.c_str(), hfs, sizeof hfs)) {
    return failed(1, "Failed to load project");
  }
  if ((rc = m_helper->loadProject(hfs)) != 0) return failed(rc, "Failed to load project");
  // The eight # marks stand for the eight digits of the placeholder names. The two patterns have
  // to agree, or the host would not find the placeholders and would skip nothing.
  if ((rc = m_helper->modifyOMs(m_rqIndex, (m_outputPath + "Ambrel_[########].amb").c_str())) != 0)
    return failed(rc, "Failed to modify OMs");
  AEGP_ProjectH project = nullptr;
  if ((rc = suites().ProjSuite5()->AEGP_GetProjectByIndex(0, &project)) != 0)
    return failed(rc, "Vexo_FrameRenderWorker::startRender: AEGP_GetProjectByIndex failed");
  if ((rc = m_helper->determineCompFrameRate(&m_frameTimeStep, r->PulldownMode, r->OutputFrameRate,
                                             r->CompFrameRate)) != 0)
    return failed(rc, "Vexo_FrameRenderWorker::startRender: Could not determineCompFrameRate");
  // A layer range counts only when both bounds are given, that is, not negative.
  if (r->LayerStart >= 0 && r->TheEndLayer >= 0) {
    if ((rc = m_helper->setLayerRange(r->ItemID, r->LayerStart, r->TheEndLayer)) != 0)
      return failed(rc, "Vexo_FrameRenderWorker::startRender: Could not set the layer range");
    // The end passed on is exclusive, hence the 1: frames 0 to 99 go in as 0 and 100 and give a
    // duration of 100 steps.
    if ((rc = m_helper->setCompWorkArea(r->ItemID, m_startFrame, m_endFrame + 1)) != 0)
      return failed(rc, "Vexo_FrameRenderWorker::startRender: Could not set the work area");
  } else if (r->PulldownMode != 0) {
    if (abnormalPulldown) {
      vexo_logWarning("Not altering the work area for abnormal pulldown");
    } else if ((rc = m_helper->setCompWorkArea(r->ItemID, m_startFrame, m_endFrame + 1)) != 0) {
      return failed(rc, "Vexo_FrameRenderWorker::startRender: Could not set the PULLDOWN work area");
    }
  }
  m_setUp = true;
  m_lock->unlock();
  // cleanupRenderer takes m_lock itself, so a stop that came in meanwhile is dealt with only after
  // the unlock. The result stays 0, but m_setUp is false again.
  if (m_cleanup) cleanupRenderer();
  return rc;
}

void Vexo_FrameRenderWorker::determineSHMemSize() {
  // The size is settled once and then kept, since validateSharedMemory compares the segment with
  // it. setupRender and cleanupRenderer set it back to 0, which makes the setting be read again.
  if (m_requiredSize != 0) return;
  int kb = 512;
  const bool readable = plugin && plugin->getConfigValue("ambrel.render.shared.memory.sizeInKilobytes.mac", &kb);
  m_requiredSize = Vexo_frameSegmentSize(readable, kb);
}

// Starts the host's render and returns when it has ended: 0 when the item is done, 1 when it was
// not set up and -99 when it failed or was stopped. A stop noticed at the very start gives 0.
int Vexo_FrameRenderWorker::processFirstRenderEvent(VexoProtocolFrameRenderEvent* r) {
  m_lock->lock();
  if (m_cleanup) {
    vexo_log("Ignoring this event. We are in cleanup mode");
    m_lock->unlock();
    cleanupRenderer();
    return 0;
  }
  if (!m_setUp) {
    // Without a prepared copy the host would render whatever project it
    // holds: the request fails instead.
    vexo_logError("Unable to render: the render-queue item was not set up.");
    m_lock->unlock();
    return 1;
  }
  m_firstRequest = true;
  m_segmentName = r->SharedMemorySegmentName ? r->SharedMemorySegmentName : "";
  m_lastReportedFrame = -1;
  m_currentFrame = r->FrameToRender;
  // The files must exist before the render starts: with start frame 0 and a request for 7, files 0
  // to 6 make the host begin at 7.
  if (m_placeholders) m_placeholders->first(m_startFrame, r->FrameToRender);
  determineSHMemSize();
  if (m_helper) m_helper->setRenderPurgeRate(r->PurgeRate);
  // Released before the render, because notifyFrameCompleted, processRenderEvent and
  // triggerCleanup take the lock while it runs.
  m_lock->unlock();
  m_lastPlaceholders = false;
  if (m_cleanup) {
    cleanupRenderer();
  } else {
    // Tells cleanupRenderer that the host is still at work, so that it leaves the log folder
    // alone.
    m_rendering = true;
    suites().RenderQueueSuite1()->AEGP_SetRenderQueueState(AEGP_RenderQueueState_RENDERING);
    m_rendering = false;
  }
  // These starting values count as a failure, so an item whose helper was already removed by a
  // clean-up is not taken for done.
  long state = -2;
  int err = 1;
  {
    Vexo_MutexLocker lock(m_lock);
    if (m_helper) err = m_helper->getRQItemStatus(m_rqIndex, &state);
  }
  int result = 0;
  if (state != AEGP_RenderItemStatus_DONE || err != 0) {
    if (m_cleanup) {
      vexo_log("We are in cleanup mode. Final state was: %d. Err was: %d.  Frame States are (last=%d cur=%d)",
               int(state), err, m_lastReportedFrame.load(), m_currentFrame.load());
    } else {
      vexo_logError("Error rendering render queue item:[%d]. Final state was not DONE. It was: %d. Err was: %d",
                    m_rqIndex, int(state), err);
      // Must come before any clean-up, which deletes the project copy and closes the project that
      // are saved here.
      backupAfterFailure();
    }
    result = -99;
  }
  // The two agree once the last requested frame has been announced, or after a teardown, which
  // sets both to -1. A mismatch is logged but does not change the result.
  if (m_lastReportedFrame != m_currentFrame)
    vexo_logWarning(
        "Possible numerical error. Final render state was: %d. Err was: %d.  Frame State mismatch!! (last=%d cur=%d)",
        int(state), err, m_lastReportedFrame.load(), m_currentFrame.load());
  char* logs = getAELogPath();
  vexo_log("The contents of the AE Logs are located at: %s", logs ? logs : "NONE");
  free(logs);
  // A stopped item is not treated as failed, so its logs are removed like those of a finished one.
  releaseItemFiles(result != 0 && !m_cleanup);
  return result;
}

void Vexo_FrameRenderWorker::releaseItemFiles(bool failed) {
  std::string copy, output;
  {
    Vexo_MutexLocker lock(m_lock);
    copy = m_itemCopy;
    output = m_outputPath;
  }
  // The placeholders and frame files are needed by nobody once the host's
  // render has ended.
  if (!output.empty()) VexoTemporaryFiles::remove(output.substr(0, output.size() - 1));
  if (copy.empty()) return;
  const std::string logs = copy + " Logs";
  if (!failed) {
    VexoTemporaryFiles::remove(logs);
    return;
  }
  // A failed item's logs and diagnostic copies stay for the user until the
  // next item of this worker. A stop may run the clean-up on another thread
  // meanwhile, and it reads this list under the same lock.
  Vexo_MutexLocker lock(m_lock);
  m_keptAfterFailure.push_back(logs);
  m_keptAfterFailure.push_back(copy + ".before");
  m_keptAfterFailure.push_back(copy + ".after");
  // The second argument is true for the log folder and false for the two project files, as in
  // setupRender.
  for (const std::string& kept : m_keptAfterFailure) VexoTemporaryFiles::add(kept, kept == logs);
}

// Saves two states for diagnosis: ".before" is the project copy as it lies on disk, ".after" the
// project as the host holds it, with the changes made by the helper. releaseItemFiles keeps both
// under these endings.
void Vexo_FrameRenderWorker::backupAfterFailure() {
  if (m_copyPath.empty()) return;
  char hfs[1024] = {0};
  if (!PlatformUtilities::PosixToCFM(m_copyPath.c_str(), hfs, sizeof hfs)) return;
  const std::string before = std::string(hfs) + ".before";
  const std::string after = std::string(hfs) + ".after";
  vexo_log("Making a backup of the original project on disk: %s to %s", hfs, before.c_str());
  PlatformUtilities::copyAEFormattedFile(hfs, before.c_str());
  AEGP_ProjectH project = nullptr;
  if (suites().ProjSuite5()->AEGP_GetProjectByIndex(0, &project) == A_Err_NONE && project) {
    vexo_log("Making a backup of the project in AE: %s to %s", hfs, after.c_str());
    char path[1024] = {0};
    snprintf(path, sizeof path, "%s", after.c_str());
    suites().ProjSuite5()->AEGP_SaveProjectToPath(project, path);
  } else {
    vexo_logError("Unable to make a backup of the project in AE: %s to %s", hfs, after.c_str());
  }
}

// Names the next frame while the render waits in notifyFrameCompleted. Returns 1 without touching
// any file when no first request has been accepted or a stop has begun.
int Vexo_FrameRenderWorker::processRenderEvent(VexoProtocolFrameRenderEvent* r) {
  Vexo_MutexLocker lock(m_lock);
  if (m_cleanup || !m_firstRequest) {
    vexo_log("Unable to processRenderEvent. We are currently cleaned up");
    return 1;
  }
  m_segmentName = r->SharedMemorySegmentName ? r->SharedMemorySegmentName : "";
  const int previous = m_currentFrame;
  m_currentFrame = r->FrameToRender;
  // Has to be finished before the trigger below: once woken, the host goes on to the next frames
  // and decides by these files which ones to skip.
  if (m_placeholders) m_placeholders->next(previous, r->FrameToRender);
  determineSHMemSize();
  PlatformUtilities::triggerIdleHook();
  m_frameReleased->trigger(false);
  return 0;
}

// Only marks the stop and wakes the render; closing the project and deleting files is left to
// cleanupRenderer. The flag is set before the trigger, so a woken thread already sees it.
void Vexo_FrameRenderWorker::triggerCleanup() {
  Vexo_MutexLocker lock(m_lock);
  m_cleanup = true;
  if (m_segment) m_segment->setForCleanup();
  m_frameReleased->trigger(false);
  m_firstRequest = false;
}

// Takes the item down and can run more than once: a second pass finds no helper and an empty copy
// path and skips those parts.
void Vexo_FrameRenderWorker::cleanupRenderer() {
  vexo_log("Vexo_FrameRenderWorker::cleanup().  Total wait time was: %d", int(m_totalWait));
  Vexo_MutexLocker lock(m_lock);
  m_cleanup = true;
  if (m_segment) {
    m_segment->setForCleanup();
    m_segment->detach();
  }
  m_frameReleased->trigger(false);
  m_firstRequest = false;
  m_requiredSize = 0;
  m_segmentName.clear();
  // Gives the next item a new try at shared memory after an allocation that failed.
  m_segmentUsable = true;
  m_ipc = nullptr;
  m_currentFrame = -1;
  m_lastReportedFrame = -1;
  m_setUp = false;
  if (m_helper) {
    m_helper->closeProject();
    delete m_helper;
    m_helper = nullptr;
  }
  // The project copy is ours alone; nothing reads it once the item ended.
  // Its render logs go once the host's render has ended (releaseItemFiles).
  if (!m_copyPath.empty()) {
    VexoTemporaryFiles::remove(m_copyPath);
    const std::string logs = m_copyPath + " Logs";
    bool kept = false;
    for (const std::string& k : m_keptAfterFailure) kept = kept || k == logs;
    if (!m_rendering && !kept) VexoTemporaryFiles::remove(logs);
    m_copyPath.clear();
  }
}

// Both branches return memory from the C heap, which is why the caller can free either result.
char* Vexo_FrameRenderWorker::getAELogPath() {
  if (!m_helper) return strdup("NONE");
  return m_helper->getAELogFilePath();
}

// Makes sure that a segment of the required size is attached under a fitting name, and keeps the
// present one if it already fits. After a failed allocation it returns false at once until
// cleanupRenderer has run.
bool Vexo_FrameRenderWorker::validateSharedMemory() {
  if (!m_segmentUsable) return false;
  Vexo_MutexLocker lock(m_lock);
  if (m_segment->getAddress() && m_segment->getSize() == m_requiredSize &&
      Vexo_frameSegmentNameFits(m_segment->getName(), m_segmentName))
    return true;
  vexo_log("NOTE. Shared Memory mismatch. current=%d required=%d. Attempting new allocation", int(m_segment->getSize()),
           int(m_requiredSize));
  m_segment->setForCleanup();
  m_segment->detach();
  // The key comes from the name, so another segment (another process's,
  // live or left behind) may already hold it: a few other names of this
  // instance's segment are tried. FrameRendered names the one in use, and
  // the encoder attaches by that name.
  bool attached = false;
  for (int attempt = 0; !attached && attempt <= kFrameSegmentAlternatives; ++attempt)
    attached = m_segment->allocateAndAttach(Vexo_frameSegmentName(m_segmentName, attempt).c_str(), m_requiredSize, false);
  if (!attached) {
    vexo_logError("Unable to use shared memory: %s  size=%d", m_segmentName.c_str(), int(m_requiredSize));
    m_segmentUsable = false;
    return false;
  }
  if (m_segment->getName() != m_segmentName)
    vexo_log("Shared memory %s is taken; using %s", m_segmentName.c_str(), m_segment->getName().c_str());
  return true;
}

// Announces the current frame, writes its pixels and then blocks the host's render until the next
// request or a stop. It uses the segment without checking it, so validateSharedMemory must have
// returned true before.
void Vexo_FrameRenderWorker::notifyFrameCompleted(AmbrelAEIO_RequiredHeader* h, char* pixels) {
  if (m_cleanup) {
    vexo_log("A cleanup was requested so notifyFrameCompleted aborted.");
    return;
  }
  m_lock->lock();
  if (m_cleanup) {
    // Unlocked first because cleanupRenderer takes the same lock.
    m_lock->unlock();
    cleanupRenderer();
    return;
  }
  m_segment->setForWriting();
  auto* message = new VexoProtocolFrameRenderedEvent(
      m_instance, m_segment->getName().c_str(), m_currentFrame, m_segment->getSize(), int32_t(h->width),
      int32_t(h->height), int32_t(h->rowBytes), int32_t(h->depth), h->frameRate, int32_t(h->fieldType),
      int32_t(h->fieldOrder), int32_t(h->pulldown), int32_t(h->durationValue), int32_t(h->durationScale),
      int32_t(h->hsfNumerator), int32_t(h->hsfDenominator), m_instance, int32_t(h->frameTimeValue),
      int32_t(h->frameTimeScale));
  m_lastReportedFrame = m_currentFrame.load();
  // Cleared before FrameRendered goes out, so that a next request that
  // arrives before the wait begins is not lost.
  m_frameReleased->reset();
  // Sent before the pixels are written, because a frame can be larger than the segment and the
  // reader has to be taking data out meanwhile: 1920 x 1080 with 4 bytes per pixel is 8294400
  // bytes, while the default segment has 524288.
  if (m_ipc) m_ipc->sendFrameRenderedEvent(message);
  // Neither the write nor the wait may hold the lock: processRenderEvent and triggerCleanup need
  // it to end them.
  m_lock->unlock();
  delete message;
  if (!m_cleanup) {
    const long size = h->height * h->rowBytes;
    const int written = m_segment->writeData(int(size), pixels);
    // A short write during a stop is expected and is not reported as an error.
    if (written != int(size) && !m_cleanup) {
      vexo_logError("Failed to write the data to the shared memory window");
      notifyError();
    }
  }
  if (!m_cleanup) {
    const long start = ticks();
    // Ended by processRenderEvent with a new frame, or by triggerCleanup or cleanupRenderer.
    m_frameReleased->wait(-1);
    m_totalWait += ticks() - start;
  } else {
    vexo_log("A cleanup was requested so we're not waiting.");
  }
}

void Vexo_FrameRenderWorker::notifyError() {
  vexo_logError("Maybe received a fatal error in AEIO Renderer module");
  // An error can be the result of a stop that has not reached this worker yet. The pause gives the
  // flag time to arrive, and the check after it then drops the message.
  if (!m_cleanup) {
    vexo_log("Delaying...");
    PlatformUtilities::platformSleep(1000);
  }
  if (m_cleanup) {
    vexo_log("Not sending error to Foreground because we're cleaning up.");
    return;
  }
  vexo_logError("Received a FATAL error from the AEIO Renderer module.");
  VexoProtocolErrorEvent error(m_instance, m_projectPath.c_str(), "AEIO Error in Renderer", 8);
  VexoAEChildIPC* ipc = nullptr;
  {
    Vexo_MutexLocker lock(m_lock);
    // The pointer is copied under the lock because cleanupRenderer sets it to null; the sending
    // itself happens without the lock.
    ipc = m_ipc;
  }
  if (ipc) ipc->sendErrorEvent(&error);
}

void Vexo_FrameRenderWorker::createLastDummyFiles() {
  Vexo_MutexLocker lock(m_lock);
  // Done once per render; processFirstRenderEvent clears the flag before it starts the host.
  if (m_lastPlaceholders || !m_placeholders) return;
  m_placeholders->last(m_currentFrame, m_endFrame);
  m_lastPlaceholders = true;
}
