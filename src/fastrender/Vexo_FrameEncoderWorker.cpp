/*
 * Encodes one render-queue item from frames that arrive as events, each naming a shared memory
 * segment that holds the pixels. Set-up writes a private copy of the project, loads it into the
 * host and prepares placeholder footage; arriving frames go into a heap ordered by frame number.
 * The encode waits for the start frame, describes it in the module's header, adds the placeholder
 * as a layer and runs the host's render queue, during which frames are copied out of shared memory
 * into a small pool of blocks. Clean-up then releases what the item held and decides which project
 * files outlive it. Where locks nest, the order is state lock, heap lock, map lock.
 */
#include "Vexo_FrameEncoderWorker.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "TarkuAEGPUtilities.h"
#include "TarkuLowLevelPlatformInfo.h"
#include "TarkuRIFXModule.h"
#include "Vexo_RIFXOutputModuleParser.h"
#include "VexoAEChildIPC.h"
#include "VexoPlugin.h"
#include "VexoProtocolEvents.h"
#include "VexoSharedMemory.h"
#include "VexoTemporaryFiles.h"
#include "Vexo_FrameRenderAEGPHelper.h"
#include "Vexo_Logging.h"
#include "Vexo_Mutex.h"

namespace {

// Dereferences plugin without a test, so it may be called only once the plugin object exists.
AEGP_SuiteHandler& suites() { return *plugin->getSuiteHandler(); }

// Only differences between two readings are used; the logs print them as milliseconds.
long ticks() { return long(PlatformUtilities::getTickValue()); }

// Gives the folder without a closing slash, or an empty string when the plugin is not set, its
// path cannot be converted or the path holds no slash. Note the opposite conventions: CFMToPosix
// answers 0 on success, while PosixToCFM, used further down, answers true on success.
std::string pluginFolder() {
  char posix[1024] = {0};
  if (!plugin || PlatformUtilities::CFMToPosix(plugin->getPluginPath(), posix, sizeof posix) != 0) return "";
  std::string path = posix;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// With frames 12, 10 and 11 in the heap, comparing 12 with 10 gives true, so 12 sinks and 10 comes
// to the front.
bool VexoProtocolFrameEncodeEventComparer::operator()(const VexoProtocolFrameEncodeEvent* a,
                                                      const VexoProtocolFrameEncodeEvent* b) const {
  // std heaps keep the largest element on top by this order: "a sorts after
  // b" puts the smallest frame (and a null entry) on top.
  if (!b) return a != nullptr;
  // Two null entries have already compared as false above, which keeps the order strict as the
  // heap functions require.
  if (!a) return false;
  return a->FrameToEncode > b->FrameToEncode;
}

// ---------------------------------------------------------------------------
// FrameMemoryBlock

FrameMemoryBlock::FrameMemoryBlock() : m_size(0), m_event(nullptr), m_buffer(nullptr), m_frame(-1), m_transferred(false) {}

FrameMemoryBlock::~FrameMemoryBlock() { cleanup(); }

// Keeps the pixel buffer, so that a following frame of the same size needs no new allocation.
// Frame -1 with no transfer marks the block as free for extractMemory and freeBlocks.
void FrameMemoryBlock::reset() {
  m_frame = -1;
  m_transferred = false;
  delete m_event;
  m_event = nullptr;
}

// Unlike reset, also gives the pixels back. The block stays usable: setFrameMemory allocates again
// when it finds no buffer.
void FrameMemoryBlock::cleanup() {
  free(m_buffer);
  m_buffer = nullptr;
  m_size = 0;
  reset();
}

// The block takes ownership of the message and deletes the one it held. The comparison keeps a
// message that is set twice from being deleted while still in use.
void FrameMemoryBlock::setEvent(VexoProtocolFrameEncodeEvent* message) {
  if (message != m_event) delete m_event;
  m_event = message;
}

// Copies one frame out of the segment. The block counts as transferred only when the full size was
// read; each earlier exit leaves that flag false, so the block is again among the first to be
// reused.
void FrameMemoryBlock::setFrameMemory(int frame, VexoSharedMemory* segment, int rowBytes, int height) {
  m_transferred = false;
  if (rowBytes <= 0 || height <= 0) {
    vexo_logError("Failed to read the data from the shared memory window");
    return;
  }
  // For example, 7680 bytes a row and 1080 rows make 8294400 bytes. The factors are widened before
  // they are multiplied, and the limit below is there because readData takes the size as an int.
  const unsigned long size = (unsigned long)(rowBytes) * (unsigned long)(height);
  if (size > 0x7fffffffUL) {
    vexo_logError("Failed to read the data from the shared memory window");
    return;
  }
  // Any change of size, smaller ones included, replaces the buffer. m_size is 0 until the
  // allocation has succeeded, so a failed one leaves no size that the missing buffer cannot back.
  if (size != m_size || !m_buffer) {
    vexo_log("Allocating new memory");
    free(m_buffer);
    m_buffer = static_cast<char*>(malloc(size));
    m_size = 0;
    if (!m_buffer) {
      vexo_logError("Malloc failed");
      return;
    }
  }
  // Set before the read: after a failed read the block carries the frame's number but is not
  // marked as transferred, and getFrameMemoryBlock can still return it. Its users have to check
  // isValid.
  m_frame = frame;
  m_size = size;
  if (!segment || !segment->getAddress()) {
    vexo_logError("Shared memory is NOT setup");
    return;
  }
  const int got = segment->readData(int(size), m_buffer);
  m_transferred = got == int(size);
  if (!m_transferred) vexo_logError("Failed to read the data from the shared memory window");
}

// ---------------------------------------------------------------------------
// Host helper

Vexo_RTFMFrameEncoderAEGPHelper::Vexo_RTFMFrameEncoderAEGPHelper()
    : m_comp(nullptr), m_project(nullptr), m_footage(nullptr), m_saveProject(false) {}

Vexo_RTFMFrameEncoderAEGPHelper::~Vexo_RTFMFrameEncoderAEGPHelper() {}

// Stops at the first step that fails and returns the host's error. The root folder is fetched only
// to see that the project answers; its handle is not kept.
int Vexo_RTFMFrameEncoderAEGPHelper::loadProject(const char* path) {
  A_Err err = suites().CommandSuite1()->AEGP_DoCommand(3011);
  if (err != A_Err_NONE) {
    vexo_logError("Could not open the fonts window while opening project: %s. rc=%d", path, err);
    return err;
  }
  err = suites().ProjSuite5()->AEGP_OpenProjectFromPath(path, &m_project);
  if (err != A_Err_NONE) {
    vexo_logError("Could not open project:%s rc=%d", path, err);
    return err;
  }
  TarkuAEGPUtilities::repairProjectContents();
  AEGP_ItemH root = nullptr;
  err = suites().ProjSuite5()->AEGP_GetProjectRootFolder(m_project, &root);
  if (err != A_Err_NONE) vexo_logError("Failed to get the project root folder\n");
  return err;
}

// Replaces the handle from loadProject with that of the host's first project. saveProject works on
// this handle.
int Vexo_RTFMFrameEncoderAEGPHelper::validateProject() {
  A_Err err = suites().ProjSuite5()->AEGP_GetProjectByIndex(0, &m_project);
  if (err != A_Err_NONE) vexo_logError("There is no active project. rc=%d file=%s line=%d", err, __FILE__, __LINE__);
  return err;
}

// Finds the composition of the item at index, moves its current time to the start frame and notes
// whether an output module has a post-render action. The project must be loaded already, as the
// index counts in its queue. An item that cannot be read fails the call even if it is not the one
// asked for.
int Vexo_RTFMFrameEncoderAEGPHelper::setupEncodeRenderQueueAndActiveComp(int index, int startFrame) {
  const AEGP_RQItemSuite3* rq = suites().RQItemSuite3();
  A_long count = 0;
  A_Err err = rq->AEGP_GetNumRQItems(&count);
  if (err) {
    vexo_logError("Vexo_RTFMFrameEncoderAEGPHelper Failed AEGP_GetNumRQItems");
    return err;
  }
  m_saveProject = false;
  m_comp = nullptr;
  m_timeItem = nullptr;
  for (A_long i = 0; i < count; ++i) {
    AEGP_RQItemRefH item = nullptr;
    err = rq->AEGP_GetRQItemByIndex(i, &item);
    if (err) {
      vexo_logError("Vexo_RTFMFrameEncoderAEGPHelper Failed AEGP_GetRQItemByIndex");
      return err;
    }
    A_long state = 0;
    err = rq->AEGP_GetRenderState(item, &state);
    if (err) {
      vexo_logError("Vexo_RTFMFrameEncoderAEGPHelper Failed AEGP_GetRenderState");
      return err;
    }
    if (i != index) continue;
    err = rq->AEGP_GetCompFromRQItem(item, &m_comp);
    if (err || !m_comp) {
      vexo_logError("Vexo_RTFMFrameEncoderAEGPHelper Failed AEGP_GetCompFromRQItem");
      return err ? err : 1;
    }
    AEGP_ItemH compItem = nullptr;
    err = suites().CompSuite9()->AEGP_GetItemFromComp(m_comp, &compItem);
    A_Time now = {0, 1};
    if (!err) err = suites().ItemSuite7()->AEGP_GetItemCurrentTime(compItem, &now);
    if (!err) {
      // Remembered before the time is changed, so that restoreCurrentTime can put the user's time
      // back even if the change below reports an error.
      m_timeItem = compItem;
      m_userTime = now;
      now.value = startFrame;
      err = suites().ItemSuite7()->AEGP_SetItemCurrentTime(compItem, &now);
    }
    if (err) {
      vexo_logError("Vexo_RTFMFrameEncoderAEGPHelper Failed to set the composition's current time");
      return err;
    }
    A_long modules = 0;
    err = rq->AEGP_GetNumOutputModulesForRQItem(item, &modules);
    if (err) {
      vexo_logError("Vexo_RTFMFrameEncoderAEGPHelper Failed AEGP_GetNumOutputModulesForRQItem");
      return err;
    }
    for (A_long m = 0; m < modules; ++m) {
      AEGP_OutputModuleRefH om = nullptr;
      A_long action = -1;
      err = suites().OutputModuleSuite1()->AEGP_GetOutputModuleByIndex(item, m, &om);
      if (!err) err = suites().OutputModuleSuite1()->AEGP_GetPostRenderAction(item, om, &action);
      if (err) {
        vexo_logError("Vexo_RTFMFrameEncoderAEGPHelper Failed AEGP_GetPostRenderAction");
        return err;
      }
      // One output module with an action is enough. The flag makes handlePostRenderFileShuffle
      // save the project after the render, and keeps setupEncode from closing the host's windows.
      if (action != -1) m_saveProject = true;
    }
  }
  if (!m_comp) {
    vexo_logError("Vexo_RTFMFrameEncoderAEGPHelper: no render-queue item %d", index);
    return 1;
  }
  return 0;
}

// Needs the composition found by setupEncodeRenderQueueAndActiveComp. The footage handle filled in
// here is what removeConjoinLayer needs to undo the call.
int Vexo_RTFMFrameEncoderAEGPHelper::addConjoinLayer(const char* path, double layerOffset, double frameRate,
                                                     long fieldType, long fieldOrder, long pulldown) {
  m_footagePath = path ? path : "";
  m_footage = nullptr;
  return AddConjoinLayer(path, &m_footage, m_comp, layerOffset, frameRate, (unsigned long)(fieldType),
                         (unsigned long)(fieldOrder), pulldown);
}

// Answers 1 when there is no layer to remove. The handle is dropped only after success, so a
// failed removal leaves it in place.
int Vexo_RTFMFrameEncoderAEGPHelper::removeConjoinLayer() {
  if (!m_footage || !m_comp) return 1;
  A_Err err = RemoveConjoinLayer(m_footage, m_comp);
  if (!err) m_footage = nullptr;
  return err;
}

// Does nothing when no time was changed. The item is forgotten even if the host refuses, so a
// second call has no effect.
int Vexo_RTFMFrameEncoderAEGPHelper::restoreCurrentTime() {
  if (!m_timeItem) return 0;
  A_Err err = suites().ItemSuite7()->AEGP_SetItemCurrentTime(m_timeItem, &m_userTime);
  if (err) vexo_logError("Vexo_RTFMFrameEncoderAEGPHelper Failed to restore the composition's current time");
  m_timeItem = nullptr;
  return err;
}

// Writes the purge rate into the host's preferences before the render starts. A missing setting is
// logged and replaced by 5, set again in case the failed lookup touched the variable.
void Vexo_RTFMFrameEncoderAEGPHelper::setPurgeRate() {
  int rate = 5;
  if (!plugin || !plugin->getConfigValue("ambrel.render.background.purge.rate", &rate)) {
    vexo_logError("Vexo_RTFMFrameEncoderAEGPHelper::setPurgeRate - Unable to determine purge rate.");
    rate = 5;
  }
  const AEGP_PersistentDataSuite1* pd = suites().PersistentDataSuite1();
  AEGP_PersistentBlobH blob = nullptr;
  A_Err err = pd->AEGP_GetApplicationBlob(&blob);
  if (!err) {
    // The preference is two bytes, high byte first: a rate of 5 is stored as 00 05, a rate of 300
    // as 01 2C.
    const unsigned char bytes[2] = {static_cast<unsigned char>((rate >> 8) & 0xff),
                                    static_cast<unsigned char>(rate & 0xff)};
    err = pd->AEGP_SetData(blob, "Main Pref Section", "Pref_PURGE_EVERY_N_FRAMES", 2, bytes);
  }
  if (err) vexo_logError("Unable to set purge rate in encoder (%d)", err);
}

// On an error *state is left as it was, so the -2 that startEncoding puts there stays and the item
// counts as not done.
int Vexo_RTFMFrameEncoderAEGPHelper::getRQItemStatus(int index, long* state) {
  AEGP_RQItemRefH item = nullptr;
  A_Err err = suites().RQItemSuite3()->AEGP_GetRQItemByIndex(index, &item);
  if (err) {
    vexo_logError("Unable to get rqitem[%ld]", long(index));
    return err;
  }
  A_long s = -2;
  err = suites().RQItemSuite3()->AEGP_GetRenderState(item, &s);
  if (err) {
    vexo_logError("Unable to determine render status.");
    return err;
  }
  if (state) *state = s;
  return 0;
}

// Needs the handle set by loadProject or validateProject and returns 1 without it; otherwise the
// result is the host's own error code, 0 for success.
int Vexo_RTFMFrameEncoderAEGPHelper::saveProject(const char* path) {
  if (!m_project) {
    vexo_logError("Current project is not valid.  Unable to save.");
    return 1;
  }
  char buffer[1024] = {0};
  snprintf(buffer, sizeof buffer, "%s", path ? path : "");
  return suites().ProjSuite5()->AEGP_SaveProjectToPath(m_project, buffer);
}

// The handles belong to the project that the host is about to replace with an empty one, so they
// are dropped first and cannot be used afterwards.
void Vexo_RTFMFrameEncoderAEGPHelper::closeProject() {
  m_project = nullptr;
  m_comp = nullptr;
  m_timeItem = nullptr;
  m_footage = nullptr;
  AEGP_ProjectH project = nullptr;
  suites().ProjSuite5()->AEGP_NewProject(&project);
}

// ---------------------------------------------------------------------------
// Worker

Vexo_FrameEncoderWorker::Vexo_FrameEncoderWorker(AmbrelAEIO_RequiredHeader* header)
    : m_itemStart(0),
      m_encodeStart(0),
      m_lastHandOut(0),
      m_copyTime(0),
      m_decodeTime(0),
      m_encodeTime(0),
      m_extractTime(0),
      m_waitTime(0),
      m_inModuleTime(0),
      m_betweenFrames(0),
      m_lastFrameEnd(0),
      m_ipc(nullptr),
      m_helper(nullptr),
      m_blocks(new FrameMemoryBlock[kBlockCount]),
      m_heapLock(new Vexo_Mutex()),
      m_stateLock(new Vexo_Mutex()),
      m_mapLock(new Vexo_Mutex()),
      m_frameArrived(new Vexo_CondVar()),
      m_header(header),
      m_startFrame(0),
      m_endFrame(-1),
      m_rqIndex(0),
      m_xScale(1),
      m_yScale(1),
      m_layerOffset(0),
      m_outputRate(0),
      m_compRate(0),
      m_pulldownPhase(0),
      m_instance(0),
      m_encoding(false),
      m_accepting(false),
      m_ready(false),
      m_done(false),
      m_cleanup(false),
      m_cleaned(false),
      m_renderType(0) {}

// cleanupMaps takes the heap and map locks and triggers the condition, so it has to run before
// those three are deleted.
Vexo_FrameEncoderWorker::~Vexo_FrameEncoderWorker() {
  delete m_helper;
  delete[] m_blocks;
  cleanupMaps();
  delete m_frameArrived;
  delete m_stateLock;
  delete m_heapLock;
  delete m_mapLock;
}

// Answers false, and leaves both outputs alone, when the worker neither accepts frames nor
// encodes. The end is the last frame itself, not the one after it.
bool Vexo_FrameEncoderWorker::getFrameRange(long* start, long* end) const {
  if (!m_accepting && !m_encoding) return false;
  if (start) *start = m_startFrame;
  if (end) *end = m_endFrame;
  return true;
}

// The event names the loaded project, whose path cleanupEncoder clears. An error therefore has to
// be sent before the clean-up, as startEncoding does.
void Vexo_FrameEncoderWorker::sendError(const char* text, int code) {
  VexoProtocolErrorEvent error(m_instance, m_loadedProjectPath.c_str(), text, code);
  if (m_ipc) m_ipc->sendErrorEvent(&error);
}

// Prepares the worker for one item and returns 0, or -1 at the first step that fails. The state
// lock is held throughout, so startEncoding and cleanupEncoder wait until the set-up is over.
// Flags, timers and paths of the previous item are reset before new frames are accepted.
int Vexo_FrameEncoderWorker::setupEncode(VexoProtocolFrameEncodeTaskSetupEvent* r, VexoAEChildIPC* ipc) {
  Vexo_MutexLocker lock(m_stateLock);
  // What an earlier item left when it was cleaned up before its encode
  // started (pending frames, blocks, attached segments) goes first.
  for (int i = 0; i < kBlockCount; ++i) m_blocks[i].reset();
  cleanupMaps();
  delete m_helper;
  m_helper = new Vexo_RTFMFrameEncoderAEGPHelper();
  m_ipc = ipc;
  m_instance = ipc ? ipc->getInstanceNum() : 0;
  m_itemStart = ticks();
  m_encodeStart = m_lastHandOut = m_copyTime = m_decodeTime = m_encodeTime = m_extractTime = m_waitTime = 0;
  m_inModuleTime = m_betweenFrames = m_lastFrameEnd = 0;
  m_done = false;
  m_cleanup = false;
  m_cleaned = false;
  m_encoding = false;
  m_ready = false;
  m_startFrame = r->StartFrame;
  m_endFrame = r->EndFrame;
  m_rqIndex = r->RenderQueueIndex;
  m_xScale = r->XScale;
  m_yScale = r->YScale;
  m_layerOffset = r->LayerOffset;
  m_outputRate = r->OutputFrameRate;
  m_compRate = r->CompFrameRate;
  m_pulldownPhase = r->ImportPulldownPhase;
  m_renderType = r->RenderType;
  // Both start as the path received. The loaded path later becomes that of the private copy, while
  // the given path stays, since a render of type 1 saves its result back to it.
  m_loadedProjectPath = m_givenProjectPath = r->ProjectFilePath ? r->ProjectFilePath : "";
  m_postRenderProjectPath.clear();
  m_footagePath.clear();
  m_footageFolder.clear();
  // Frames may arrive from now on; ones that came before the set-up (queued
  // for the idle hook) went through processFrame already.
  m_accepting = true;

  // The project copy: a new owner-only file in the private temporary folder.
  char temp[1024] = {0};
  if (PlatformUtilities::GetTempDirectory(temp, sizeof temp, false) != 0) {
    vexo_logError("Unable to determine the temporary folder for the project copy.");
    return -1;
  }
  std::string pattern = std::string(temp) + "_APro-EncoderXXXXXX.aep";
  // mkstemps writes the chosen name into its argument, so it needs a writable buffer with its own
  // terminator. The folder name is joined to the pattern without a separator and so has to end in
  // a slash.
  std::vector<char> copy(pattern.begin(), pattern.end());
  copy.push_back('\0');
  // The 4 is the length of ".aep", which stays while the six X before it are replaced. The file is
  // created in the same step, so no other process can claim the name in between.
  const int fd = mkstemps(copy.data(), 4);
  if (fd < 0) {
    vexo_logError("Unable to create the project copy in %s", temp);
    return -1;
  }
  // Only the name is needed from here on; the parser opens the file by its path.
  close(fd);
  // cleanupEncoder empties m_copyPath, so a path found here comes from an item that never reached
  // its clean-up.
  if (!m_copyPath.empty() && m_copyPath != copy.data()) VexoTemporaryFiles::remove(m_copyPath);
  m_copyPath = copy.data();
  VexoTemporaryFiles::add(m_copyPath, false);
  VexoTemporaryFiles::add(m_copyPath + " Logs", true);
  // What earlier items left: a failed item's logs, and the project this
  // instance handed back, unless it is what this item starts from (the
  // foreground hands each item's result to the next item's set-up, so
  // anything older is read by nobody).
  VexoTemporaryFiles::removeAllBut(&m_keptAfterFailure, "");
  {
    char given[1024] = {0};
    if (PlatformUtilities::CFMToPosix(m_givenProjectPath.c_str(), given, sizeof given) != 0) given[0] = 0;
    VexoTemporaryFiles::removeAllBut(&m_handedBack, given);
  }

  TarkuRIFXPluginContext context;
  context.pluginFolder = pluginFolder();
  context.newerHost = plugin->hasRelease8Capability();
  Vexo_RIFXOutputModuleParser parser(false, context);
  parser.hostVersion = context.hostVersion();
  parser.keepSkipExisting = 1;
  // A scale of 0 counts as a change too. It stands for the composition's own downsample factor,
  // which startEncoding reads later.
  if (m_xScale != 1 || m_yScale != 1) parser.setScaleMod(true);
  if (m_renderType == 3 && m_pulldownPhase != 0) parser.clearFieldAndPulldown = 1;
  char source[1024] = {0};
  bool written = false;
  if (PlatformUtilities::CFMToPosix(m_givenProjectPath.c_str(), source, sizeof source) == 0) {
    // An exception must not leave the set-up. It is logged, written stays false, and the test
    // below ends the set-up with -1.
    try {
      written = parser.rewrite(source, m_copyPath.c_str(), m_rqIndex, "UNUSED");
    } catch (const std::exception& e) {
      vexo_logError("Unable to copy the project %s: %s", source, e.what());
    }
  }
  char hfs[1024] = {0};
  if (!written || !PlatformUtilities::PosixToCFM(m_copyPath.c_str(), hfs, sizeof hfs)) {
    vexo_logError("Unable to write the encoder's project copy of %s", m_givenProjectPath.c_str());
    return -1;
  }
  // From now on errors name the private copy, in the path form the host uses. cleanupEncoder
  // compares the same form to see whether this copy was handed back.
  m_loadedProjectPath = hfs;
  if (m_helper->loadProject(hfs) != 0) return -1;
  if (m_helper->validateProject() != 0) return -1;

  // The placeholder footage: "ambrel-encoder/Ambrel_.amx" in the private
  // temporary folder.
  m_footageFolder = std::string(temp) + "ambrel-encoder/";
  // Registered before it is created, so that the folder is on record even if a later step fails.
  VexoTemporaryFiles::add(m_footageFolder, true);
  int err = 0;
  if (!TarkuLowLevelPlatformInfo::createDirectory(m_footageFolder.c_str(), &err)) {
    vexo_logError("Unable to create the placeholder folder %s", m_footageFolder.c_str());
    return -1;
  }
  m_footagePath = m_footageFolder + "Ambrel_.amx";
  PlatformUtilities::createFile(m_footagePath.c_str());
  // Comes after the load because it reads the loaded project's queue, and before the test below
  // because it sets the flag that saveProjectFlag returns.
  if (m_helper->setupEncodeRenderQueueAndActiveComp(m_rqIndex, m_startFrame) != 0) return -1;
  if (!m_helper->saveProjectFlag()) {
    vexo_log("Closing all open AE windows");
    suites().CommandSuite1()->AEGP_DoCommand(2303);
  }
  vexo_log("Done setupEncode.");
  return 0;
}

// Queues a copy of the event, so the caller keeps its own. Null events are dropped here, which
// keeps null entries out of the heap.
int Vexo_FrameEncoderWorker::processFrame(VexoProtocolFrameEncodeEvent* r) {
  if (!r) return 0;
  auto* copy = static_cast<VexoProtocolFrameEncodeEvent*>(r->copy());
  if (!copy) return 0;
  // Read before the copy enters the heap: once the lock is released, the encoding side may take
  // the event and delete it.
  const int frame = copy->FrameToEncode;
  {
    Vexo_MutexLocker lock(m_heapLock);
    m_heap.push_back(copy);
    std::push_heap(m_heap.begin(), m_heap.end(), VexoProtocolFrameEncodeEventComparer());
    m_frameArrived->trigger(false);
  }
  // Set after the push, so whoever sees the worker ready finds the start frame already queued.
  if (frame == m_startFrame) m_ready = true;
  return 0;
}

// A heap is ordered only at its front, so the numbers are copied out and sorted. The result is a
// snapshot that may be out of date once the lock is released.
std::vector<int> Vexo_FrameEncoderWorker::pendingFrames() {
  Vexo_MutexLocker lock(m_heapLock);
  std::vector<int> frames;
  for (auto* e : m_heap) frames.push_back(e ? e->FrameToEncode : -1);
  std::sort(frames.begin(), frames.end());
  return frames;
}

void Vexo_FrameEncoderWorker::triggerCleanup() {
  // The flags are atomic and set without the state lock: startEncoding
  // holds that lock while it takes the start frame, and that read ends only
  // once the segments below are told to stop (its renderer may be gone).
  m_cleanup = true;
  // Frames of a later item wait for its set-up instead of mixing with what
  // is left of this one.
  m_accepting = false;
  {
    // A read in progress stops even when its renderer is gone.
    Vexo_MutexLocker lock(m_mapLock);
    // Has to come before the heap lock below: getFrameMemoryBlock holds that lock while it reads a
    // segment, so waiting for it first could mean waiting for a read that nothing ends.
    for (auto& s : m_segments) s.second->setForCleanup();
  }
  Vexo_MutexLocker lock(m_heapLock);
  // Wakes a getFrameMemoryBlock that waits for a frame, so that it sees the clean-up flag and
  // returns.
  m_frameArrived->trigger(false);
}

// Copies the event's frame into a block and answers its renderer. The caller holds the heap lock
// and gives up the message: it is either deleted here or owned by the returned block. A null
// result means that the segment could not be attached; a block is returned even when its copy
// failed.
FrameMemoryBlock* Vexo_FrameEncoderWorker::extractMemory(VexoProtocolFrameEncodeEvent* message) {
  if (!message) {
    vexo_logError("Unable to extract Memory for a NULL event");
    return nullptr;
  }
  const int frame = message->FrameToEncode;
  // A frame already copied is not read again. The duplicate event is dropped and the block that
  // holds the frame is returned with its first event.
  for (int i = 0; i < kBlockCount; ++i) {
    if (m_blocks[i].transferred() && m_blocks[i].frame() == frame) {
      vexo_log("extractMemory Found it already transferred at index: %d", i);
      delete message;
      return &m_blocks[i];
    }
  }
  // Blocks without a transferred frame go first. If there is none, the lowest frame is
  // overwritten, as frames are drawn in ascending order: of blocks holding 12, 10 and 11, the one
  // with 10 is taken.
  FrameMemoryBlock* block = nullptr;
  for (int i = 0; i < kBlockCount && !block; ++i)
    if (!m_blocks[i].transferred()) block = &m_blocks[i];
  if (!block) {
    block = &m_blocks[0];
    for (int i = 1; i < kBlockCount; ++i)
      if (m_blocks[i].frame() < block->frame()) block = &m_blocks[i];
  }
  const std::string name = message->SharedMemorySegmentName ? message->SharedMemorySegmentName : "";
  VexoSharedMemory* segment = nullptr;
  {
    Vexo_MutexLocker lock(m_mapLock);
    auto found = m_segments.find(name);
    if (found != m_segments.end()) segment = found->second;
  }
  if (!segment) {
    // A segment is attached once for each name and then kept in the map, which owns it, so later
    // frames under that name skip this step.
    segment = new VexoSharedMemory();
    if (!segment->attach(name.c_str(), message->ShMemSize, false)) {
      vexo_logError("Unable to attach to the shared memory for: %s", name.c_str());
      vexo_logError("Unable to find memory reference. Returning NULL");
      delete segment;
      delete message;
      return nullptr;
    }
    Vexo_MutexLocker lock(m_mapLock);
    m_segments[name] = segment;
    // Checked under the map lock that triggerCleanup also takes. A segment attached while a
    // clean-up is requested is therefore stopped either there or here.
    if (m_cleanup) segment->setForCleanup();
  }
  vexo_log("Copying the memory for frame: %d", frame);
  const long start = ticks();
  block->reset();
  block->setFrameMemory(frame, segment, message->FrRB, message->FrHgt);
  m_extractTime += ticks() - start;
  // Sent only after the copy, because the renderer goes on to its next frame once answered and the
  // segment's contents can no longer be relied on.
  VexoProtocolFrameEncodeAcceptedEvent accepted(m_instance, name.c_str(), frame, message->Worker);
  if (m_ipc) m_ipc->sendFrameEncodeAcceptedEvent(&accepted);
  // From here the message belongs to the block; startEncoding and notifyFrameCompleted read it
  // there.
  block->setEvent(message);
  return block;
}

// With frame 20 awaited and blocks holding 18, 21, 22 and nothing, the answer is 2: the block with
// 18 and the empty one.
int Vexo_FrameEncoderWorker::freeBlocks(long frame) const {
  // Frames are drawn in ascending order: a block of an earlier frame is done.
  int free = 0;
  for (int i = 0; i < kBlockCount; ++i)
    if (!m_blocks[i].transferred() || m_blocks[i].frame() < frame) ++free;
  return free;
}

// Returns the block that holds the frame and waits until it arrives. Requests are expected in
// ascending order, since blocks of earlier frames are reused. The result is null when a clean-up
// is requested, the item is done or a segment cannot be attached.
AmbrelAEIO_FrameBlock* Vexo_FrameEncoderWorker::getFrameMemoryBlock(long frame) {
  if (m_cleanup) return nullptr;
  for (int i = 0; i < kBlockCount; ++i) {
    if (m_blocks[i].transferred() && m_blocks[i].frame() == frame) {
      vexo_log("getFrameMemoryBlock Found:%d  already transferred at index: %d", int(frame), i);
      return &m_blocks[i];
    }
  }
  const long start = ticks();
  FrameMemoryBlock* answer = nullptr;
  while (!m_done && !m_cleanup && !answer) {
    m_heapLock->lock();
    // Tested again because the clean-up may have been requested while this thread waited for the
    // lock.
    if (m_cleanup) {
      m_heapLock->unlock();
      return nullptr;
    }
    // Earlier frames that are still queued are taken too, so that their renderers are answered.
    // Asked for 12 with 10, 12 and 15 queued, the loop takes 10, then 12, and returns with 15
    // still in the heap.
    if (!m_heap.empty() && m_heap.front() && m_heap.front()->FrameToEncode <= frame) {
      std::pop_heap(m_heap.begin(), m_heap.end(), VexoProtocolFrameEncodeEventComparer());
      VexoProtocolFrameEncodeEvent* message = m_heap.back();
      m_heap.pop_back();
      // Noted before extractMemory, which may delete the message.
      const int got = message->FrameToEncode;
      FrameMemoryBlock* block = extractMemory(message);
      if (!block) {
        m_heapLock->unlock();
        vexo_logError("Unable to extract shared memory");
        // A frame below the one asked for may still be missing without
        // harm; the one asked for cannot be drawn.
        if (got == frame) return nullptr;
        continue;
      }
      if (block->frame() == frame) answer = block;
      m_frameArrived->trigger(false);
      m_heapLock->unlock();
      continue;
    }
    // A later frame that came while this one is awaited is taken now, into
    // a block that holds no frame still to be drawn (one such block stays
    // for the frame awaited): its renderer is answered and renders its next
    // frame instead of holding this one until the frames before it come.
    if (!m_heap.empty() && m_heap.front() && freeBlocks(frame) >= 2) {
      std::pop_heap(m_heap.begin(), m_heap.end(), VexoProtocolFrameEncodeEventComparer());
      VexoProtocolFrameEncodeEvent* message = m_heap.back();
      m_heap.pop_back();
      vexo_log("Taking frame %d ahead while waiting for frame: %d", message->FrameToEncode, int(frame));
      const int ahead = message->FrameToEncode;
      FrameMemoryBlock* block = extractMemory(message);
      m_frameArrived->trigger(false);
      m_heapLock->unlock();
      if (!block || !block->isValid()) {
        // That frame cannot come again: the item ends with the error the
        // request for it would have met.
        vexo_logError("Unable to extract shared memory for frame: %d", ahead);
        return nullptr;
      }
      continue;
    }
    if (m_heap.empty())
      vexo_log("Encoder waiting for results for frame: %d", int(frame));
    else
      vexo_log("Result too big %d. Queue Size=%d Encoder waiting for results for frame: %d",
               m_heap.front() ? m_heap.front()->FrameToEncode : -1, int(m_heap.size()), int(frame));
    // Reset under the lock that processFrame holds while it pushes and triggers. A frame that
    // arrives after this point triggers again, so its signal cannot be lost between the look at
    // the heap and the wait.
    m_frameArrived->reset();
    m_heapLock->unlock();
    const long waitStart = ticks();
    // Waits without the heap lock, as processFrame needs it to deliver the frame. A wake-up
    // promises nothing by itself; the loop looks at the flags and the heap again.
    m_frameArrived->wait(-1);
    m_waitTime += ticks() - waitStart;
  }
  vexo_log("Found a valid event for frame: %d. Took: %d", int(frame), int(ticks() - start));
  // Still null when the loop ended because of m_done or m_cleanup.
  return answer;
}

// Tells the other side that the frame is being encoded. The segment's name comes from the event
// kept in the frame's block and is empty when no block holds one.
void Vexo_FrameEncoderWorker::notifyFrameCompleted(long frame) {
  if (m_cleanup) return;
  const FrameMemoryBlock* block = nullptr;
  for (int i = 0; i < kBlockCount; ++i)
    if (m_blocks[i].frame() == frame && m_blocks[i].event()) block = &m_blocks[i];
  const char* segment = block && block->event()->SharedMemorySegmentName ? block->event()->SharedMemorySegmentName : "";
  VexoProtocolFrameEncodingEvent encoding(m_instance, segment, int32_t(frame), -1);
  if (m_ipc) m_ipc->sendFrameEncodingEvent(&encoding);
  const long now = ticks();
  // Adds up the gaps between calls; the first call only sets the mark. Calls at 1000, 1040 and
  // 1100 give 100.
  if (m_lastHandOut) m_encodeTime += now - m_lastHandOut;
  m_lastHandOut = now;
}

// Splits the time into drawing and what lies between draws. Frames drawn from 10 to 30 and from 45
// to 60 add 35 to the first sum and 15 to the second.
void Vexo_FrameEncoderWorker::frameDrawn(long startTicks, long endTicks) {
  m_inModuleTime += endTicks - startTicks;
  if (m_lastFrameEnd) m_betweenFrames += startTicks - m_lastFrameEnd;
  m_lastFrameEnd = endTicks;
}

// Only reports the error; it neither stops the render nor releases anything. After a clean-up
// request the item is being dropped anyway, so nothing is sent.
void Vexo_FrameEncoderWorker::notifyError() {
  vexo_logError("Received a FATAL error from the AEIO module.");
  if (m_cleanup) {
    vexo_log("Ignoring error - cleanup was requested.");
    return;
  }
  sendError("AEIO Error in Encoder", 2);
}

// Runs one item from its start frame to its clean-up. The state lock is taken by hand rather than
// by a locker because it covers only the preparation: it must be free before cleanupEncoder, which
// takes it itself, and during the render.
void Vexo_FrameEncoderWorker::startEncoding() {
  m_stateLock->lock();
  if (m_encoding) {
    vexo_log("startEncode invoked while we were already encoding. Ignoring it");
    m_stateLock->unlock();
    return;
  }
  // May wait for the frame with the state lock held. triggerCleanup can still end the wait, as it
  // does not take that lock.
  AmbrelAEIO_FrameBlock* first = getFrameMemoryBlock(m_startFrame);
  FrameMemoryBlock* start = static_cast<FrameMemoryBlock*>(first);
  // The event belongs to the block and lasts only until the block is reused. It is last read when
  // the layer is added, before the render asks for further frames.
  VexoProtocolFrameEncodeEvent* e = start ? start->event() : nullptr;
  if (!e || !start->isValid()) {
    if (!start)
      vexo_log("Unable to get the starting frame: %d", m_startFrame.load());
    else
      vexo_logError("Unable to get the event corresponding to the starting frame: %d", m_startFrame.load());
    m_ready = false;
    m_stateLock->unlock();
    // The start frame came and could not be taken: it will not come again,
    // so the item ends here with an error (none during a clean-up) and
    // releases what it holds.
    if (!m_cleanup) sendError("AEIO Error in Encoder", 2);
    cleanupEncoder();
    return;
  }
  m_ready = false;
  m_encoding = true;
  if (!m_header && plugin && !plugin->isForeground()) {
    if (auto* bg = dynamic_cast<Vexo_BackgroundPlugin*>(plugin->getWorker())) m_header = bg->getAEIOHeader();
  }
  // The start frame's event supplies size, depth, rate and fields for the whole item. The header
  // is filled before the placeholder layer is added and the render begins.
  if (m_header) {
    m_header->width = e->FrWid;
    m_header->height = e->FrHgt;
    m_header->rowBytes = e->FrRB;
    m_header->depth = short(e->FrDepth);
    m_header->frameRate = e->FrFPS;
    m_header->fieldType = e->FielType;
    m_header->fieldOrder = e->FielOrder;
    m_header->pulldown = e->Pulldown;
    m_header->durationValue = e->DurValue;
    m_header->durationScale = e->DurScale;
    m_header->hsfNumerator = e->HSFNum;
    m_header->hsfDenominator = e->HSFDen;
    m_header->frameTimeValue = e->FPSValue;
    m_header->frameTimeScale = e->FPSScale;
  }
  if (e->Pulldown != m_pulldownPhase)
    vexo_log("Final result will end up using pulldown of: %d rather than: %d", e->Pulldown, m_pulldownPhase);

  // Scales: the composition shrinks by the scale while the item renders.
  AEGP_CompH comp = m_helper->comp();
  bool sizeRead = false;
  A_long oldWidth = 0, oldHeight = 0;
  // A scale of 0 in either direction replaces both with the composition's own factors. If they
  // cannot be read the 0 stays, and the test for positive scales below then leaves the size alone.
  if (m_xScale == 0 || m_yScale == 0) {
    AEGP_DownsampleFactor dsf = {1, 1};
    if (comp && suites().CompSuite9()->AEGP_GetCompDownsampleFactor(comp, &dsf) == A_Err_NONE) {
      m_xScale = dsf.xS;
      m_yScale = dsf.yS;
    }
  }
  if (m_xScale != 1 && m_yScale != 1 && m_xScale > 0 && m_yScale > 0 && comp) {
    AEGP_ItemH compItem = nullptr;
    if (suites().CompSuite9()->AEGP_GetItemFromComp(comp, &compItem) == A_Err_NONE &&
        suites().ItemSuite7()->AEGP_GetItemDimensions(compItem, &oldWidth, &oldHeight) == A_Err_NONE) {
      sizeRead = true;
      // Rounds up, so a remainder still gets its pixel: at scale 2 a width of 1920 becomes 960 and
      // a height of 1081 becomes 541.
      suites().CompSuite9()->AEGP_SetCompDimensions(comp, (oldWidth + m_xScale - 1) / m_xScale,
                                                     (oldHeight + m_yScale - 1) / m_yScale);
    } else {
      vexo_logError("AEGP_GetItemDimensions has failed");
    }
  }
  // Does nothing unless the old size was read. It has to run before cleanupEncoder, since
  // closeProject drops the composition it works on.
  auto restoreSize = [&] {
    if (sizeRead && m_helper && m_helper->comp())
      suites().CompSuite9()->AEGP_SetCompDimensions(m_helper->comp(), oldWidth, oldHeight);
  };

  const int rc = m_helper->addConjoinLayer(m_footagePath.c_str(), m_layerOffset, e->FrFPS, e->FielType, e->FielOrder,
                                          e->Pulldown);
  if (rc != 0) {
    m_encoding = false;
    vexo_logError("Unable to start encode because addConjoinLayer failed. err=%d", rc);
    if (!m_cleanup) sendError("Error adding Conjoin layer.", 5);
    restoreSize();
    m_stateLock->unlock();
    // Every early exit releases what the item holds, so that the next
    // set-up starts clean.
    cleanupEncoder();
    return;
  }
  m_helper->setPurgeRate();
  // The end passed is one past the last frame: for frames 100 to 149 the call gets 100 and 150.
  // Only render type 2 limits the work area.
  if (m_renderType == 2 && comp && Vexo_FrameRenderAEGPHelper::setCompWorkAreaOf(comp, m_startFrame, m_endFrame + 1) != 0) {
    vexo_logError("Unable to set the work area of the encoded composition.");
    if (!m_cleanup) sendError("Unable to set the work area of the encoded composition.", 7);
    restoreSize();
    m_stateLock->unlock();
    cleanupEncoder();
    return;
  }
  vexo_log("Starting encode");
  m_encodeStart = ticks();
  m_stateLock->unlock();
  // A clean-up requested during the preparation is honoured here, before the host starts a render
  // that would get no frames.
  if (m_cleanup) {
    vexo_log("Cleaning requested prior to starting the render");
    restoreSize();
    cleanupEncoder();
    return;
  }
  // The item's state is read right after this call, so the code counts on it returning only when
  // the queue has finished. Frames are drawn meanwhile, which is why the state lock was released.
  suites().RenderQueueSuite1()->AEGP_SetRenderQueueState(AEGP_RenderQueueState_RENDERING);
  if (!m_cleanup) {
    vexo_log("Encode Done[%d]. Telling RTFMJob.", m_rqIndex);
    long state = -2;
    m_helper->getRQItemStatus(m_rqIndex, &state);
    if (state == AEGP_RenderItemStatus_DONE) {
      // The size goes back first because the next steps may save the project, and the user must
      // not receive the reduced composition.
      restoreSize();
      if (!m_copyPath.empty()) VexoTemporaryFiles::remove(m_copyPath + " Logs");
      // Has to come before the done event, which carries the project path chosen in it.
      handlePostRenderFileShuffle();
      VexoProtocolFrameEncodeTaskDoneEvent done(m_instance, m_rqIndex, m_postRenderProjectPath.c_str());
      if (m_ipc) m_ipc->sendFrameEncodeTaskDoneEvent(&done);
    } else {
      vexo_log("Encode Done but RQ Item Status not Done.  getRQItemStatus for item:[%d] returned:[%d]", m_rqIndex,
               int(state));
      sendError("State of Render Queue Item was not DONE at end of Render.", 7);
      restoreSize();
      // The render logs stay for the user until the next item.
      if (!m_copyPath.empty()) m_keptAfterFailure.push_back(m_copyPath + " Logs");
    }
    const long now = ticks();
    vexo_log(
        "Encoder total time was: %d.  EncodeTime was: %d  Speculative Encoder: %d Decode Time was: %d. Wait time was: "
        "%d. SharedMem Extraction was: %d MemCpy time was:%d. ",
        int(now - m_itemStart), int(now - m_encodeStart), int(m_encodeTime), int(m_inModuleTime), int(m_waitTime),
        int(m_extractTime), int(m_copyTime));
    vexo_log("Encoder main thread per item: waiting %d ms, hand-over %d ms, copies %d ms, between frames %d ms",
             int(m_waitTime), int(m_extractTime), int(m_copyTime), int(m_betweenFrames));
  } else {
    restoreSize();
  }
  m_cleanup = true;
  cleanupEncoder();
  // Lowered again so that no clean-up request is left standing. m_done stays true until the next
  // set-up, so a late request for a frame still returns without waiting.
  m_cleanup = false;
}

// Chooses the project that the done event hands back: the given project for type 1, a separately
// saved file when an output module has a post-render action, otherwise the private copy. The
// placeholder layer goes first so that it does not end up in a saved project.
void Vexo_FrameEncoderWorker::handlePostRenderFileShuffle() {
  if (m_helper->removeConjoinLayer() != 0) {
    vexo_logError("Unable to remove conjoin layer!");
    // Nothing is saved with the layer still in place. The private copy was written during the
    // set-up, before the layer was added, so its path is handed back instead.
    m_postRenderProjectPath = m_loadedProjectPath;
    return;
  }
  // The project saved below goes back to the user: with the composition's
  // own current time, not the one the render started from.
  m_helper->restoreCurrentTime();
  if (m_renderType == 1) {
    m_postRenderProjectPath = m_givenProjectPath;
    if (m_helper->saveProject(m_givenProjectPath.c_str()) != 0)
      vexo_logError("Unable to save project to path during Quevane: %s", m_givenProjectPath.c_str());
    return;
  }
  if (m_helper->saveProjectFlag()) {
    char temp[1024] = {0};
    PlatformUtilities::GetTempDirectory(temp, sizeof temp, true);
    char path[2048];
    // Instance 3 and item 2 give "3-2-amb-enc-post.aep" in the temporary folder. cleanupEncoder
    // recognises the file by this ending, so the two must change together.
    snprintf(path, sizeof path, "%s%d-%d-amb-enc-post.aep", temp, m_instance, m_rqIndex);
    VexoTemporaryFiles::add(path, false);
    m_postRenderProjectPath = path;
    if (m_helper->saveProject(path) != 0) vexo_logError("Unable to save project!");
    return;
  }
  m_postRenderProjectPath = m_loadedProjectPath;
}

// Deletes the queued events and the attached segments, both owned here. The two locks are taken
// one after the other, not nested, and the trigger wakes a waiter to look at the emptied heap.
void Vexo_FrameEncoderWorker::cleanupMaps() {
  {
    Vexo_MutexLocker lock(m_heapLock);
    for (auto* e : m_heap) delete e;
    m_heap.clear();
    m_frameArrived->trigger(false);
  }
  Vexo_MutexLocker lock(m_mapLock);
  for (auto& s : m_segments) {
    s.second->setForCleanup();
    delete s.second;
  }
  m_segments.clear();
}

// Releases what the item holds, once per set-up: m_cleaned makes further calls return until
// setupEncode clears it. The caller must not hold the state lock.
void Vexo_FrameEncoderWorker::cleanupEncoder() {
  if (m_cleaned) return;
  vexo_log("Cleanup requested.");
  Vexo_MutexLocker lock(m_stateLock);
  m_cleaned = true;
  m_ready = false;
  m_encoding = false;
  m_accepting = false;
  m_done = true;
  m_cleanup = true;
  if (!m_footagePath.empty()) PlatformUtilities::deleteFile(m_footagePath.c_str());
  for (int i = 0; i < kBlockCount; ++i) m_blocks[i].cleanup();
  cleanupMaps();
  if (!m_footageFolder.empty()) VexoTemporaryFiles::remove(m_footageFolder);
  m_footageFolder.clear();
  m_footagePath.clear();
  m_loadedProjectPath.clear();
  // The host lets go of the project copy before the file is removed below.
  if (m_helper) m_helper->closeProject();
  // The project copy is ours alone. A post-render project that the
  // foreground still reads is a different file.
  if (!m_copyPath.empty()) {
    // The host may write a finished item's render log after the encode
    // ended, into the folder removed then: it goes again now. A failed
    // item's logs stay for the user until the next item.
    const std::string logs = m_copyPath + " Logs";
    if (std::find(m_keptAfterFailure.begin(), m_keptAfterFailure.end(), logs) == m_keptAfterFailure.end())
      VexoTemporaryFiles::remove(logs);
    char hfs[1024] = {0};
    // The post-render path is in the host's form and m_copyPath in POSIX form, so one is converted
    // before they are compared. Equal paths mean that the foreground still needs the copy, which
    // then stays until the next set-up.
    if (!PlatformUtilities::PosixToCFM(m_copyPath.c_str(), hfs, sizeof hfs) || m_postRenderProjectPath != hfs) {
      VexoTemporaryFiles::remove(m_copyPath);
    } else {
      m_handedBack.push_back(m_copyPath);
    }
    // Emptied so that the next set-up does not remove a handed-back copy as a leftover before it
    // has checked whether it starts from it.
    m_copyPath.clear();
  }
  // The post-render project handed back (a file of its own).
  char post[1024] = {0};
  // Files on this list are removed by a later set-up. Both the folder and the name are tested
  // because after a render of type 1 the path is that of the given project, which may be the
  // user's own.
  if (!m_postRenderProjectPath.empty() &&
      PlatformUtilities::CFMToPosix(m_postRenderProjectPath.c_str(), post, sizeof post) == 0 &&
      VexoTemporaryFiles::isInFolder(post) && strstr(post, "-amb-enc-post.aep"))
    m_handedBack.push_back(post);
  vexo_log("Cleanup done.");
}
