// The preview frame dispatcher, its frame buffers, temporary buffers, result
// events and background clients.
#include "Vexo_PreviewFrameDispatcher.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "TarkuLowLevelPlatformInfo.h"
#include "TarkuPISSFrameCache.h"
#include "TarkuPreviewFrameDiskRepresentation.h"
#include "VexoBackgroundProcessManager.h"
#include "VexoLocalEvents.h"
#include "VexoPlugin.h"
#include "VexoProtocolEvents.h"
#include "VexoSharedMemory.h"
#include "Vexo_EventHistory.h"
#include "Vexo_ForegroundPlugin.h"
#include "Vexo_Logging.h"
#include "Vexo_PreviewJob.h"
#include "Vexo_RTFMJob.h"

namespace {
// Shares the frames of a preview range between background instances and the host's own renderer,
// and checks the finished frames in to the host's RAM cache. Frame buffers stand in dispatch order
// in one list, and four indexes mark how far assignment, memory, results and the preview's end
// have come. After reset, the dispatcher thread in run hands frames with memory to ready clients,
// notify takes the instances' messages, and getNextEvent and setEventCompleted fetch and finish
// work on the main thread. lock_ guards the list and its indexes, and handOutLock_ makes a stop
// and a hand-out exclude each other.
const char kSource[] = "src/Vexo_PreviewFrameDispatcher";
AEGP_SuiteHandler& suites() { return *plugin->getSuiteHandler(); }
VexoBackgroundProcessManager* manager() { return plugin ? plugin->getProcessManager() : nullptr; }
bool hasRamPreviewSuite() { return plugin && plugin->hasRAMPreviewCapability(); }
// The default also stands in when there is no plugin or the key is not set.
int configInt(const char* key, int dephault) {
  int v = dephault;
  if (!plugin || !plugin->getConfigValue(key, &v)) return dephault;
  return v;
}
const char kSupportPage[] = "https://support.ambrel.example/preview";
}  // namespace

// ---- Frame buffers -------------------------------------------------------------------

PreviewFrameBuffer::PreviewFrameBuffer(int f, int i, PreviewFrameDispatcher* d, bool isLocal)
    : frame(f), index(i), dispatcher(d) {
  local = isLocal ? 1 : 0;
}

// Each release step does nothing for a handle that was never obtained, so a buffer may be
// destroyed in any state.
PreviewFrameBuffer::~PreviewFrameBuffer() {
  releaseRops();
  releasePlatWorld();
  checkinReceipt();
  delete diskRep;
}

// The releases come first because checkinReceipt looks at checkedIn and receiptReleased, which are
// cleared further down. needed also ends at 0, through releaseRops, while the disk representation
// is kept.
void PreviewFrameBuffer::reset() {
  releaseRops();
  releasePlatWorld();
  checkinReceipt();
  receipt = nullptr;
  dataSize = 0;
  renderTicks = 0;
  startTick = 0;
  endTick = 0;
  memory = nullptr;
  assigned = checkedIn = receiptReleased = allocated = takenLocally = onDisk = locallyLocked = 0;
}

// A frame without render options cannot be rendered, so needed is cleared too and the index
// searches pass over it.
void PreviewFrameBuffer::releaseRops() {
  if (renderOptions && plugin) suites().RenderOptionsSuite1()->AEGP_Dispose(renderOptions);
  renderOptions = nullptr;
  needed = 0;
}

// allocated is cleared with the world, and the copy steps test that flag before they write pixels.
void PreviewFrameBuffer::releasePlatWorld() {
  if (platformWorld && plugin) suites().WorldSuite2()->AEGP_DisposePlatformWorld(platformWorld);
  platformWorld = nullptr;
  allocated = 0;
}

// With answerErrors a host error is passed up; without it the error is only logged, for callers
// that already hold the frame. A buffer without a dispatcher or render options answers 0.
int PreviewFrameBuffer::playheadStep(bool answerErrors) {
  if (!dispatcher || !renderOptions) return 0;
  A_Time t = {0, 1};
  A_Err err = suites().RenderOptionsSuite1()->AEGP_GetTime(renderOptions, &t);
  if (err) {
    vexo_logError("Failed to get the time of the rops:%d. rc=%d file=%s line=%d", frame, err, kSource, __LINE__);
    return answerErrors ? err : 0;
  }
  err = dispatcher->timeIsAvailableForViewing(t);
  if (err) {
    vexo_logError("Failed to move the playhead:%d. rc=%d file=%s line=%d", frame, err, kSource, __LINE__);
    return answerErrors ? err : 0;
  }
  return 0;
}

// The host's RAM-preview suite decides the route. With it a locked check-in yields a receipt in
// one call; without it the frame is checked in and then checked out again.
int PreviewFrameBuffer::checkinFrameData(const AEGP_TimeStamp* stamp, bool lock) {
  return hasRamPreviewSuite() ? checkinFrameData_versionSevenDotZero(stamp, lock)
                              : checkinFrameData_versionSixDotFive(stamp, lock);
}

// Hands the frame's platform world to the host. With lock set, the host also fills in a receipt,
// which is held until checkinReceipt or purge gives it up.
int PreviewFrameBuffer::checkinFrameData_versionSevenDotZero(const AEGP_TimeStamp* stamp, bool lock) {
  vexo_log("CHECKING IN FRAME: %d", frame);
  // A frame rendered in the foreground is checked in already and has no memory of ours, so it ends
  // here.
  if (checkedIn && !allocated) return 0;
  const AEGP_RAMPreviewSuite1* rp = suites().RAMPreviewSuite1();
  if (!rp) {
    vexo_log("Unsupported method.  Cannot invoke this method checkinFrameData_versionSevenDotZero except in shipped "
             "versions of AE 7.0 and later");
    return 1;
  }
  if (!allocated || !renderOptions || !platformWorld) return 0;
  vexo_logDev("Checking in remote FrameBuffer (7.0+) for: %d. ", frame);
  A_Err err;
  if (!lock) {
    err = suites().RenderSuite2()->AEGP_CheckinRenderedFrame(renderOptions, stamp, renderTicks, platformWorld);
  } else {
    vexo_log("RamPreviewSuite AEGP_CheckinAndBackOutRenderedFrame called: %d", frame);
    err = rp->AEGP_CheckinAndBackOutRenderedFrame(renderOptions, stamp, renderTicks, platformWorld, &receipt);
  }
  if (err) {
    vexo_logError(" AEGP checkin failed. frame=%d. rc=%d file=%s line=%d", frame, err, kSource, __LINE__);
    return err;
  }
  // From here the world belongs to the host, so the pointers are dropped without a dispose. After
  // a failed check-in they are still set, and releasePlatWorld can free the world.
  allocated = 0;
  platformWorld = nullptr;
  memory = nullptr;
  checkedIn = 1;
  // Marks the new receipt as outstanding; checkinReceipt would otherwise take it for one already
  // given back.
  if (receipt) receiptReleased = 0;
  endTick = PlatformUtilities::getTickValue();
  return playheadStep(true);
}

// The route for a host without the RAM-preview suite. A locked frame is held by checking it out
// again after the check-in.
int PreviewFrameBuffer::checkinFrameData_versionSixDotFive(const AEGP_TimeStamp* stamp, bool lock) {
  if (checkedIn && !allocated) return 0;
  if (!allocated || !renderOptions || !platformWorld) return 0;
  vexo_logDev("Checking in remote FrameBuffer (6.5) for: %d. ", frame);
  // The cost reported is that of the last foreground frame, not this frame's own renderTicks,
  // which serve only when there is no dispatcher. A locked check-in overrides both with a fixed
  // value.
  A_u_long ticks = dispatcher ? A_u_long(dispatcher->getLastForegroundFrameTicks()) : renderTicks.load();
  if (lock) ticks = 10;
  A_Err err = suites().RenderSuite2()->AEGP_CheckinRenderedFrame(renderOptions, stamp, ticks, platformWorld);
  if (err) {
    vexo_logError(" FailedAEGP_CheckinRenderedFrame. frame=%d. rc=%d file=%s line=%d", frame, err, kSource, __LINE__);
    return err;
  }
  platformWorld = nullptr;
  allocated = 0;
  memory = nullptr;
  // Has to follow the check-in, since it checks out the very frame just handed over. If the host
  // no longer has it, the result is 1 and checkedIn stays unset.
  if (lock && !lockMemory(stamp)) {
    vexo_log("Unable to checkin and lock a rendered frame (6.5)");
    return 1;
  }
  checkedIn = 1;
  endTick = PlatformUtilities::getTickValue();
  return playheadStep(true);
}

// Returns 1 when the frame is held, or when the RAM-preview suite makes this step unnecessary, and
// 0 when the frame is lost or the host reports an error.
int PreviewFrameBuffer::lockMemory(const AEGP_TimeStamp* stamp) {
  if (hasRamPreviewSuite()) return 1;
  A_Boolean worthwhile = 0;
  A_Err err = suites().RenderSuite2()->AEGP_IsItemWorthwhileToRender(renderOptions, stamp, &worthwhile);
  if (err) {
    vexo_logError(" Failed AEGP_IsItemWorthwhileToRender. frame=%d. rc=%d file=%s line=%d", frame, err, kSource, __LINE__);
    return 0;
  }
  // Worth rendering means the host no longer has the frame, so the checkout below would render it
  // anew. That is reported as a lost frame instead.
  if (worthwhile) {
    vexo_log("Frame has been booted from cache");
    return 0;
  }
  err = suites().RenderSuite2()->AEGP_RenderAndCheckoutFrame(renderOptions, nullptr, nullptr, &receipt);
  if (err) {
    vexo_logError(" Failed AEGP_RenderAndCheckoutFrame. frame=%d. rc=%d file=%s line=%d", frame, err, kSource, __LINE__);
    return 0;
  }
  // The receipt is already held at this point, so a playhead problem is logged and does not undo
  // the lock.
  playheadStep(false);
  receiptReleased = 0;
  return 1;
}

// With the RAM-preview suite the receipt stays held; otherwise it goes back here.
void PreviewFrameBuffer::unlockMemory() {
  if (!hasRamPreviewSuite()) checkinReceipt();
}

// Gives the receipt back at most once: checkedIn, receipt and receiptReleased must all agree that
// one is outstanding, and otherwise the call answers 0 without asking the host.
int PreviewFrameBuffer::checkinReceipt() {
  locallyLocked = 0;
  if (!checkedIn || !receipt || receiptReleased || !plugin) return 0;
  vexo_logDev("COMPLETEing FrameBuffer for: %d.", frame);
  A_Err err = suites().RenderSuite2()->AEGP_CheckinFrame(receipt);
  if (!err) {
    receipt = nullptr;
    receiptReleased = 1;
  } else {
    vexo_logError("Failed to checkin a rendered frame:%d. rc=%d file=%s line=%d", frame, err, kSource, __LINE__);
    // On an error the receipt is kept and not marked released, so a later call tries again, but
    // the frame counts as no longer needed.
    releaseRops();
  }
  return err;
}

// True means that a receipt is still held on a host without the RAM-preview suite; with the suite
// the answer is false.
bool PreviewFrameBuffer::isMemoryBooted() { return hasRamPreviewSuite() ? false : receipt != nullptr; }

// Returns 1 when a local lock was found and its receipt handed to checkinReceipt, 0 when there was
// nothing to undo.
int PreviewFrameBuffer::locallyUnlockMemory() {
  if (locallyLocked && receipt) {
    checkinReceipt();
    return 1;
  }
  return 0;
}

// Checks the frame out of the host for local use and returns 1 when a receipt is held. An earlier
// local lock is undone first, since its receipt would be overwritten below.
int PreviewFrameBuffer::locallyLockMemory() {
  locallyUnlockMemory();
  A_Err err;
  if (const AEGP_RAMPreviewSuite1* rp = hasRamPreviewSuite() ? suites().RAMPreviewSuite1() : nullptr) {
    err = rp->AEGP_CheckoutCachedFrame(renderOptions, &receipt);
    if (err || !receipt) {
      vexo_logError(" Failed AEGP_CheckoutCachedFrame. frame=%d. rc=%d file=%s line=%d", frame, err, kSource, __LINE__);
      receipt = nullptr;
      return 0;
    }
  } else {
    err = suites().RenderSuite2()->AEGP_RenderAndCheckoutFrame(renderOptions, nullptr, nullptr, &receipt);
    if (err || !receipt) {
      vexo_logError(" Failed AEGP_RenderAndCheckoutFrame. frame=%d. rc=%d file=%s line=%d", frame, err, kSource, __LINE__);
      receipt = nullptr;
      return 0;
    }
  }
  // The host has the frame, so it counts as assigned and checked in. checkinReceipt also depends
  // on checkedIn and on a cleared receiptReleased to give this receipt back.
  locallyLocked = 1;
  assigned = 1;
  checkedIn = 1;
  receiptReleased = 0;
  return 1;
}

// Gives up what the frame holds in memory. With an outstanding receipt, that receipt goes to the
// caller through out; otherwise out is left untouched and the platform world is disposed of.
void PreviewFrameBuffer::purge(AEGP_FrameReceiptH* out) {
  if (checkedIn && receipt && !receiptReleased) {
    *out = receipt;
    receipt = nullptr;
    // The receipt is now the caller's, and this flag keeps checkinReceipt from returning it a
    // second time.
    receiptReleased = 1;
    vexo_log("Purging frame: %d", frame);
  } else {
    vexo_log("Purging Platform World for frame: %d", frame);
    releasePlatWorld();
  }
  // A purged frame leaves the index searches, so it is neither handed out nor waited for.
  needed = 0;
}

// ---- Temporary buffers ------------------------------------------------------------------

TempBuffer::~TempBuffer() { free(memory); }

// Replaces the memory. allocated becomes 1 only after a successful malloc, so users test that flag
// and not size, which holds the requested value even after a failure.
void TempBuffer::setSize(int n) {
  allocated = 0;
  free(memory);
  memory = nullptr;
  size = n;
  if (n <= 0) {
    vexo_logError("Invalid temp buffer size: %d", n);
    return;
  }
  memory = static_cast<char*>(malloc(size_t(n)));
  if (!memory) {
    vexo_logError("Unable to allocate temp buffer of size: %d", n);
    return;
  }
  allocated = 1;
}

// Returns 0 after a full copy and 1 when either side cannot be used. The frame may have lost its
// memory to a purge between the stream and this call, so its state is tested here again.
int PreviewClientHelper::populateAEBufferFromTempBuffer(PreviewFrameBuffer* b, TempBuffer* t) {
  if (!b) {
    vexo_logError("No frame buffer found to copy shared memory into ");
    return 1;
  }
  if (!b->memory) {
    vexo_logError("No buffer ptr found to copy shared memory into ");
    return 1;
  }
  if (!b->allocated) {
    vexo_logError("Buffer is no longer allocated. We are memory limited and should stop.");
    return 1;
  }
  if (!t || !t->allocated || t->discarded || !t->memory) {
    vexo_logError("No temp buffer found to copy shared memory from ");
    return 1;
  }
  // The copy takes its length from the temporary buffer: a larger one would write past the frame,
  // and a smaller one would leave old rows in it.
  if (t->size != b->dataSize) {
    vexo_logError("Mismatched temp buffer size ");
    return 1;
  }
  memcpy(b->memory, t->memory, size_t(t->size));
  vexo_logDev("Temp to AE buffer Memcpy completed");
  return 0;
}

// ---- Events -------------------------------------------------------------------------------

namespace {
// The change tests shared by the two result events; 0 when the frame may be used.
int changeChecks(PreviewDistributorAEGPHelper* helper, PreviewFrameBuffer* b, bool abortOnActiveCompChange) {
  bool projectChanged = false, compChanged = false, frameChanged = false;
  // An error from the helper is treated like a changed project, because it is then unknown whether
  // the pixels still fit. A changed composition counts only when the caller asks for it.
  int err = helper->hasProjectOrCompSettingsChanged(b->renderOptions, &projectChanged, &compChanged, &frameChanged);
  if (err || projectChanged) {
    vexo_logAlways("Project has changed. We detected this while processing frame : %d. We are aborting this job. Err=%d",
                   b->frame, err);
    return 1;
  }
  if (frameChanged) {
    vexo_logAlways("Frame has changed. We detected this while processing frame : %d. We are aborting this job. Err=%d",
                   b->frame, err);
    return 1;
  }
  if (compChanged && abortOnActiveCompChange) {
    vexo_logAlways("A different active Comp has been selected. We detected this while processing frame : %d. We are "
                   "aborting this job. Err=%d",
                   b->frame, err);
    return 1;
  }
  return 0;
}
}  // namespace

PreviewFileResultEvent::PreviewFileResultEvent(PreviewFrameBuffer* b, bool isPopulated, const char* p)
    : PreviewEvent(b), populated(isPopulated) {
  // The path is copied only when a file still has to be read. A populated event therefore has no
  // path, and its destructor removes no file.
  if (!populated && p) path = strdup(p);
}

// Owns the result file and deletes it with the event, so processEvent has to read the pixels
// before that.
PreviewFileResultEvent::~PreviewFileResultEvent() {
  if (!populated && path) {
    vexo_log("Cleaning up preview file results for frame:%d file: %s", frameBuffer ? frameBuffer->frame : -1, path);
    unlink(path);
  }
  free(path);
}

// A populated event answers 0 at once, since its pixels are in the frame's memory already.
int PreviewFileResultEvent::processEvent(PreviewDistributorAEGPHelper* helper) {
  if (populated) return 0;
  int rc = helper->populateFrameBufferFromDisk(frameBuffer, path);
  vexo_logDev("Rendered Using Background: %d took: %d (ticks)", frameBuffer ? frameBuffer->frame : -1,
              frameBuffer ? int(frameBuffer->renderTicks) : 0);
  return rc;
}

// Takes over a frame the reader thread parked in a temporary buffer. The client was released when
// this event was queued, so the frame and the buffer come from the event itself.
int PreviewFileTempBufferResultEvent::processEvent(PreviewDistributorAEGPHelper* helper) {
  int rc = 0;
  PreviewFrameBuffer* b = frameBuffer;
  if (!b) {
    vexo_logError("Frame Buffer is NULL for frame: %d", frameNum);
    rc = 1;
  } else if (b->checkedIn) {
    vexo_log("Frame %d is in the cache already; this result is not needed", frameNum);
    // The foreground may have rendered the same frame meanwhile. The mark makes setEventCompleted
    // drop this result without counting it.
    duplicate = true;
  } else if (!b->allocated) {
    vexo_logAlways("Terminating the preview.  Frame Buffer is no longer allocated (likely purged) for frame: %d",
                   frameNum);
    rc = 1;
  } else if (changeChecks(helper, b, abortOnActiveCompChange)) {
    rc = 1;
  } else {
    rc = PreviewClientHelper::populateAEBufferFromTempBuffer(b, temp);
    // Written from the temporary buffer while the frame still has its memory. A failed store does
    // not change rc, because the preview can use the frame all the same.
    if (rc == 0 && helper->storeFrames && b->allocated && b->dispatcher) {
      const char *root, *dir, *project, *comp;
      b->dispatcher->diskStrings(&root, &dir, &project, &comp);
      if (b->setupDiskRep(root, dir, project, comp) == 0) {
        b->refreshDiskHeader(helper, &helper->getProjectTimeStamp(), helper->getProjectModificationDate());
        b->storeTempBufferToDisk(root, dir, project, comp, temp);
      }
    }
    if (rc == 0) {
      // Converts milliseconds to sixtieths of a second, rounding down: 250 ms give 250 * 60 / 1000
      // = 15.
      b->renderTicks = unsigned(renderMs) * 60u / 1000u;
      vexo_logDev("Frame:%d took: %d ticks (converted:%d)", b->frame, renderMs, int(b->renderTicks));
    } else {
      vexo_logWarning("Unable to populate buffer from shared Memory for frame: %d", frameNum);
    }
  }
  // Also done after a failure or for a duplicate, since a reader thread may be waiting for a free
  // buffer while its instance stands still in the stream.
  if (b && b->dispatcher) b->dispatcher->returnTempBuffer(temp);
  return rc;
}

// Copies the pixels straight from the segment on the main thread. The client keeps its current
// frame until this runs, so it gets no other frame in between.
int PreviewFileSharedMemoryResultEvent::processEvent(PreviewDistributorAEGPHelper* helper) {
  PreviewFrameBuffer* b = client ? client->currentFrame.load() : nullptr;
  // setEventCompleted works on the event's frame, so it is set to the one the client holds now,
  // not the one known when the event was queued.
  frameBuffer = b;
  if (!b && client && client->failed) {
    // The instance failed after it announced the frame; the frame went back
    // to the undispatched ones and another renderer has it.
    vexo_log("Worker: %d failed before frame: %d was taken. The result is dropped.", client->clientIndex, frameNum);
    duplicate = true;
    return 0;
  }
  if (!b) {
    vexo_logError("Frame Buffer is NULL for frame: %d", frameNum);
    return 1;
  }
  if (b->checkedIn) {
    vexo_log("Frame %d is in the cache already; this result is not needed", frameNum);
    duplicate = true;
    // The instance streams its pixels all the same: take them off the segment.
    std::vector<char> scratch(size_t(b->dataSize > 0 ? b->dataSize : 0));
    // The amount matches the whole frame, so the stream ends properly and the instance is not left
    // waiting for a reader.
    if (!scratch.empty()) client->sharedMemory->readData(int(scratch.size()), scratch.data());
    // Frees the client: a Ready that came in meanwhile is honoured by run once no current frame is
    // set.
    client->currentFrame = nullptr;
    return 0;
  }
  if (!b->allocated) {
    vexo_logError("Frame Buffer is no longer allocated (likely purged) for frame: %d", frameNum);
    return 1;
  }
  if (changeChecks(helper, b, abortOnActiveCompChange)) return 1;
  // The copy comes after the change checks, so pixels of an outdated project are not written into
  // the frame.
  int rc = client->populateAEBufferFromSharedMemory();
  if (rc != 0 && client->instanceLeftSegment() && b->dispatcher) {
    // The instance ended in the middle of the stream: the frame is rendered
    // again elsewhere, and this result is dropped.
    b->dispatcher->handleLostStream(client->clientIndex, frameNum);
    // handleLostStream has already made the frame available again, so the completion step must not
    // touch it.
    frameBuffer = nullptr;
    duplicate = true;
    return 0;
  }
  // A result that came through the segment is stored from the frame's own
  // memory, before the check-in hands that memory to the host.
  if (rc == 0 && helper->storeFrames && b->allocated && b->dispatcher) {
    const char *root, *dir, *project, *comp;
    b->dispatcher->diskStrings(&root, &dir, &project, &comp);
    if (b->setupDiskRep(root, dir, project, comp) == 0) {
      b->refreshDiskHeader(helper, &helper->getProjectTimeStamp(), helper->getProjectModificationDate());
      b->storeToDisk(root, dir, project, comp);
    }
  }
  if (rc == 0) {
    b->renderTicks = unsigned(renderMs) * 60u / 1000u;
    vexo_logDev("Frame:%d took: %d ticks (converted:%d)", b->frame, renderMs, int(b->renderTicks));
  } else {
    vexo_logWarning("Unable to populate buffer from shared Memory for frame: %d", frameNum);
  }
  // Cleared after a failed copy as well, since run gives a client with a current frame nothing
  // new.
  client->currentFrame = nullptr;
  return rc;
}

// Renders a frame in the host and blocks the main thread meanwhile. The frame may have been given
// to an instance before; if that result has been checked in by now, nothing is rendered.
int PreviewLocalRenderEvent::processEvent(PreviewDistributorAEGPHelper*) {
  PreviewFrameBuffer* b = frameBuffer;
  if (b->checkedIn) {
    duplicate = true;
    return 0;
  }
  // The host renders into memory of its own, so the world prepared for an instance's pixels is
  // given up first.
  b->releasePlatWorld();
  if (b->receipt && !b->receiptReleased) b->checkinReceipt();
  A_Err err = suites().RenderSuite2()->AEGP_RenderAndCheckoutFrame(b->renderOptions, nullptr, nullptr, &b->receipt);
  if (err) {
    vexo_logError("Failed to render a frame:%d. rc=%d file=%s line=%d", b->frame, err, kSource, __LINE__);
    b->receipt = nullptr;
    return err;
  }
  // The host keeps the frame it rendered, so no pixels are handed over later. The receipt is
  // outstanding until checkinReceipt returns it.
  b->checkedIn = 1;
  b->receiptReleased = 0;
  // Set here too, because the frame may have been taken over from an instance; the statistics then
  // count it as a foreground frame.
  b->local = 1;
  b->endTick = PlatformUtilities::getTickValue();
  A_Time t = {0, 1};
  // Playhead errors are logged and not returned, as the rendered frame is good without them.
  if ((err = suites().RenderOptionsSuite1()->AEGP_GetTime(b->renderOptions, &t)))
    vexo_logError("Failed to get the time of the rops. rc=%d file=%s line=%d", err, kSource, __LINE__);
  else if ((err = b->dispatcher->timeIsAvailableForViewing(t)))
    vexo_logError("Failed to move the playhead. rc=%d file=%s line=%d", err, kSource, __LINE__);
  vexo_logDev("Rendered Locally: %d", b->frame);
  return 0;
}

// Runs on the main thread while run waits. The result of the reset is not passed on, so the
// dispatcher thread goes on with whatever list there is.
int PreviewResetDispatcherEvent::processEvent(PreviewDistributorAEGPHelper*) {
  dispatcher->resetWhileRunning();
  // Set before the trigger, so that the woken thread finds it and leaves its loop.
  wait->completed = 1;
  wait->condition.trigger(false);
  return 0;
}

// For an event that is dropped without being processed: completed stays 0, and the waiting thread
// wakes to look at the job's state again.
void PreviewResetDispatcherEvent::cleanupEvent() { wait->condition.trigger(false); }

// ---- Clients ----------------------------------------------------------------------------------

PreviewClient::PreviewClient() : sharedMemory(new VexoSharedMemory()) {}

// The instance is told to clean up before the segment goes away. No reader thread may still be
// using this client, which is why the dispatcher removes its listeners before it deletes the
// clients.
PreviewClient::~PreviewClient() {
  vexo_logDev("----Destructing worker: %d", clientIndex);
  if (VexoBackgroundProcessManager* m = manager()) {
    VexoProtocolCleanupEvent cleanup(clientIndex);
    m->sendCleanupEvent(clientIndex, &cleanup);
  }
  currentFrame = nullptr;
  if (sharedMemory->getAddress()) {
    sharedMemory->setForCleanup();
    // Leaves whoever is still waiting on the segment 100 ms to see the cleanup state and let go
    // before it is detached.
    usleep(100 * 1000);
  }
  sharedMemory->detach();
  delete sharedMemory;
  segmentSize = 0;
  vexo_logDev("----Done Destructing worker: %d", clientIndex);
}

// Stops hand-outs to this client but does not mark it failed; handleFailureEventForInstance does
// that, and allClientsFailed counts only failed ones.
void PreviewClient::disable() {
  enabled = 0;
  ready = 0;
  readyPending = 0;
}

// Binds the client to an instance and prepares that instance for a new preview. The cleanup
// message goes first, so that the instance drops its earlier state before it takes up the new
// setup.
void PreviewClient::setClientIndex(int i) {
  clientIndex = i;
  currentFrame = nullptr;
  enabled = 1;
  ready = 0;
  readyPending = 0;
  vexo_logDev("Initializing background worker:%d", i);
  VexoBackgroundProcessManager* m = manager();
  if (m) {
    VexoProtocolCleanupEvent cleanup(i);
    m->sendCleanupEvent(i, &cleanup);
  }
  determineSHMemSize();
  // Cleared before the setup is sent, since the answer may arrive on another thread before this
  // method returns.
  setupAnswered = 0;
  if (m) {
    VexoProtocolPreviewSetupEvent setup(i);
    m->sendPreviewEvent(i, &setup);
  }
  // The time limit in failClientsWithoutSetupAnswer counts from here.
  setupSentTick = PlatformUtilities::getTickValue();
}

// A count of 1 means that only this process is still attached. That is also so before the instance
// attaches, so the question makes sense only after it has announced a frame, which is when the
// callers ask it.
bool PreviewClient::instanceLeftSegment() const {
  return sharedMemory->getAddress() && sharedMemory->attachCount() == 1;
}

int64_t PreviewClient::unansweredSetupMs(int64_t now) const {
  return setupAnswered ? 0 : now - setupSentTick;
}

// Determined once per client. A missing setting or one under 4 gives 512 KB, which is 512 * 1024 =
// 524288 bytes. A frame may be larger than that, since its pixels are streamed through the
// segment.
void PreviewClient::determineSHMemSize() {
  if (segmentSize > 0) return;
  int kb = 512;
  if (!plugin || !plugin->getConfigValue("ambrel.render.shared.memory.sizeInKilobytes.mac", &kb)) {
    vexo_log("PreviewClient::determineSHMemSize - Unable to determine Mac shared mem size. Using default:%d", 512);
    kb = 512;
  } else if (kb < 4) {
    vexo_log("PreviewClient::determineSHMemSize - Mac shared mem size too small: %d. Min is: %d. Using default: %d", kb,
             4, 512);
    kb = 512;
  }
  segmentSize = kb * 1024;
  vexo_log("shMemSize is: %d", segmentSize);
}

// An instance can report Ready before the main thread has taken its last frame. The Ready is then
// noted as pending, and run turns it into ready once the current frame is cleared. The lock keeps
// this test from mixing with a hand-out.
void PreviewClient::setReady() {
  std::lock_guard<std::mutex> g(stateLock);
  setupAnswered = 1;
  if (!currentFrame.load()) {
    ready = 1;
    vexo_logDev("Client: %d READY", clientIndex);
  } else {
    readyPending = 1;
  }
}

// Sends one frame to the instance and returns 0, or returns 1 with the client disabled. run calls
// it with lock_ and handOutLock_ held, so the frame cannot be purged and the preview cannot be
// stopped halfway through.
int PreviewClient::dispatchRemoteFrame(PreviewFrameBuffer* b, PreviewDistributorAEGPHelper* helper) {
  if (currentFrame.load()) {
    vexo_logError("Assigning a new frame buffer to worker:%d  while still active.", clientIndex);
    disable();
    return 1;
  }
  if (!b) {
    vexo_logError("NULL frame buffer passed to worker: %d", clientIndex);
    disable();
    return 1;
  }
  vexo_logDev("Remotely Dispatching: %d to worker: %d ", b->frame, clientIndex);
  char name[64];
  // The process id and client number keep the names of parallel hosts and clients apart: process
  // 4321 and client 2 give "__SHARED_MEMORY_4321_2_".
  snprintf(name, sizeof name, "__SHARED_MEMORY_%d_%d_", int(getpid()), clientIndex);
  const std::string base = name;
  VexoBackgroundProcessManager* m = manager();
  // A segment that fits is used again for the next frame. Only the start of the name is compared,
  // because a segment made under a substitute name has a number after this base.
  if (int(sharedMemory->getSize()) != segmentSize || sharedMemory->getName().compare(0, base.size(), base) != 0) {
    vexo_logDev("Size mismatch. sharedMemory detach being called");
    // An old segment exists, so the instance has to let go of it and set itself up again before a
    // new one takes its place.
    if (sharedMemory->getSize() != 0 && m) {
      VexoProtocolCleanupEvent cleanup(clientIndex);
      m->sendCleanupEvent(clientIndex, &cleanup);
      VexoProtocolPreviewSetupEvent setup(clientIndex);
      m->sendPreviewEvent(clientIndex, &setup);
    }
    sharedMemory->detach();
    bool attached = sharedMemory->allocateAndAttach(name, unsigned(segmentSize), false);
    // The key comes from the name's characters, so another process's segment
    // (a live one or one left behind) may hold it: a few other names of this
    // client are tried. The instance attaches by the name it is sent.
    for (int attempt = 1; !attached && attempt <= 8; ++attempt) {
      snprintf(name, sizeof name, "%s%d_", base.c_str(), attempt);
      attached = sharedMemory->allocateAndAttach(name, unsigned(segmentSize), false);
    }
    if (!attached) {
      vexo_logError("failed to allocate shared memory for worker: %d", clientIndex);
      disable();
      return 1;
    }
    vexo_log("SharedMemory information client: %d : %s, %d , %d", clientIndex, name, int(sharedMemory->getKey()),
             segmentSize);
  }
  // The name is read back from the segment: a reused one may carry a substitute name, while the
  // buffer above holds the plain base.
  snprintf(name, sizeof name, "%s", sharedMemory->getName().c_str());
  vexo_logDev("Dispatching: %d to worker: %d using:%s", b->frame, clientIndex, name);
  {
    // The client's state is set before the request goes out. A quick answer on the reader thread
    // then finds the current frame, and its Ready is not wiped out afterwards.
    std::lock_guard<std::mutex> g(stateLock);
    ready = 0;
    readyPending = 0;
    currentFrame = b;
  }
  // The frame's rowBytes go along so that the instance can pad its rows to the same pitch.
  // handlePreviewFrameDoneEvent turns away a result of another size.
  VexoProtocolPreviewEvent work(clientIndex, helper->getBackupProjectPath(), helper->getCompName(), name,
                                helper->getItemId(), segmentSize, b->frame, b->frame, helper->dispatchSkip,
                                b->rowBytes);
  if (!m || !m->sendPreviewEvent(clientIndex, &work)) {
    vexo_logError("Unable to send a preview request to worker: %d", clientIndex);
    // Nobody renders this frame now. Its assigned flag was not yet set, so the next pass can give
    // it to another client.
    currentFrame = nullptr;
    disable();
    return 1;
  }
  b->assigned = 1;
  return 0;
}

// Returns 0 only when the whole frame was read. The caller has to size the buffer to the frame
// beforehand, because t->size decides how much is taken from the stream.
int PreviewClient::populateTempBufferFromSharedMemory(TempBuffer* t) {
  if (!sharedMemory->getAddress()) {
    vexo_logError("No shared memory data ptr found for worker: %d", clientIndex);
    return 1;
  }
  if (!t || !t->allocated) {
    vexo_logError("Bad or invalid TempBuffer passed for worker: %d", clientIndex);
    return 1;
  }
  if (!t->memory) {
    vexo_logError("No temp buffer found to copy shared memory into for worker: %d", clientIndex);
    return 1;
  }
  if (t->size == 0) {
    vexo_logError("Invalid temp buffer size found to copy shared memory into for worker: %d", clientIndex);
    return 1;
  }
  // readData waits for the instance, so this can take as long as the stream does. A short count
  // means the stream broke off, and the partial picture is not used.
  int n = sharedMemory->readData(t->size, t->memory);
  if (n != t->size) {
    vexo_logError("Shared Memory to temp buffer data read failed.  rc=%d for worker: %d", n, clientIndex);
    return 1;
  }
  vexo_logDev("Temp Buffer Memcpy completed");
  return 0;
}

// Like the temporary-buffer variant, but it writes into the memory of the client's current frame,
// which must therefore still be set. Returns 1 when the frame was purged or the stream broke off.
int PreviewClient::populateAEBufferFromSharedMemory() {
  if (!sharedMemory->getAddress()) {
    vexo_logError("No shared memory data ptr found for worker: %d", clientIndex);
    return 1;
  }
  PreviewFrameBuffer* b = currentFrame.load();
  if (!b) {
    vexo_logError("No frame buffer found to copy shared memory into for worker: %d", clientIndex);
    return 1;
  }
  if (!b->memory) {
    vexo_logError("No buffer ptr found to copy shared memory into for worker: %d", clientIndex);
    return 1;
  }
  if (!b->allocated) {
    vexo_logError("Buffer is no longer allocated. We are memory limited and should stop.");
    return 1;
  }
  int n = sharedMemory->readData(b->dataSize, static_cast<char*>(b->memory));
  if (n != b->dataSize) {
    vexo_logError("Shared Memory data read failed.  rc=%d for worker: %d", n, clientIndex);
    return 1;
  }
  vexo_logDev("Memcpy completed");
  return 0;
}

// ---- The dispatcher --------------------------------------------------------------------------

PreviewFrameDispatcher::PreviewFrameDispatcher() {
  populateImmediately = configInt("ambrel.preview.populate.cache.immediately", 0) ? 1 : 0;
  numTempBuffers = configInt("ambrel.preview.number.temp.buffers", -1);
  // Values outside -1 to 8 fall back to -1, which means one buffer per CPU: a setting of 9 on an
  // 8-CPU machine gives 8. A setting of 0 turns temporary buffers off, and results are then read
  // on the main thread.
  if (numTempBuffers < -1 || numTempBuffers > 8) numTempBuffers = -1;
  if (numTempBuffers == -1) numTempBuffers = TarkuLowLevelPlatformInfo::getNumberOfCPUs();
}

PreviewFrameDispatcher::~PreviewFrameDispatcher() {
  vexo_logDev("---Destructing Dispatcher");
  cleanup();
  tempCondition.trigger(false);
  // Comes before the frames, the queue and the clients are deleted: removing a listener waits for
  // a delivery in progress, and such a delivery uses all three.
  removeListeners();
  helper = nullptr;
  emptyFrameList();
  delete eventQueue;
  eventQueue = nullptr;
  for (PreviewClient* c : clients) delete c;
  clients.clear();
  clearTempBuffers();
  delete frameCache;
  frameCache = nullptr;
  clientCount = 0;
  finished = 1;
  vexo_logDev("---Finished Destructing Dispatcher");
}

// Without a process manager nothing is registered and the flag stays false, so a later call can
// still do it.
void PreviewFrameDispatcher::addListeners() {
  if (listenersRegistered) return;
  if (VexoBackgroundProcessManager* m = manager()) {
    m->addAbortedListener(this);
    m->addErrorListener(this);
    m->addPreviewFrameDoneListener(this);
    m->addProcessReadyListener(this);
    m->addProtocolViolationListener(this);
    m->addProcessDeathListener(this);
    listenersRegistered = true;
  }
}

void PreviewFrameDispatcher::removeListeners() {
  if (!listenersRegistered) return;
  listenersRegistered = false;
  if (VexoBackgroundProcessManager* m = manager()) {
    m->removeAbortedListener(this);
    m->removeErrorListener(this);
    m->removePreviewFrameDoneListener(this);
    m->removeProcessReadyListener(this);
    m->removeProtocolViolationListener(this);
    m->removeProcessDeathListener(this);
  }
}

// The foreground renders along unless the setting says otherwise.
void PreviewFrameDispatcher::determineForegroundInstanceUse() {
  useForeground = configInt("ambrel.preview.use.foreground", 1) ? 1 : 0;
}

// Deletes the buffers whatever their state, so it is meant for times when no instance or queued
// event points at a frame. A rebuild during a running preview uses reorderFrameBuffers instead.
void PreviewFrameDispatcher::emptyFrameList() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  for (PreviewFrameBuffer* b : frames) {
    b->checkinReceipt();
    delete b;
  }
  frames.clear();
}

// Prepares a preview of the given range: new clients, a new queue and a new frame list. Returns 1
// when there is no background instance. The range, skip and helper are set first, because building
// the frame list reads them.
int PreviewFrameDispatcher::reset(int start, int end, int sp, int sk, std::vector<std::pair<int, int>>* tightlyCoupled,
                                  bool limited, PreviewDistributorAEGPHelper* h) {
  memoryLimited = limited ? 1 : 0;
  // In a memory-limited preview a changed composition ends the job; a setting made earlier is
  // kept.
  if (!abortOnCompChange) abortOnCompChange = memoryLimited.load();
  helper = h;
  itemChangeDetected = 0;
  regionChanged = 0;
  determineForegroundInstanceUse();
  skip = sk;
  rangeStart = start;
  rangeEnd = end;
  startPoint = sp;
  emptyFrameList();
  int count = TarkuLowLevelPlatformInfo::getNumberOfCPUs();
  // The foreground takes one CPU itself. With 8 CPUs and 16 instances 7 clients are made; with 4
  // instances the limit below brings that to 4.
  if (useForeground) --count;
  if (count < 1) count = 1;
  VexoBackgroundProcessManager* m = manager();
  const int instances = m ? m->getNumProcesses() : 0;
  if (count > instances) count = instances;
  if (count < 1) {
    vexo_logError("Preview ERROR. Unable to use %s preview.  Numprocesses is too small", "Ambrel Pro");
    return 1;
  }
  for (PreviewClient* c : clients) delete c;
  clients.clear();
  for (int i = 0; i < count; ++i) clients.push_back(new PreviewClient());
  clientCount = count;
  clearTempBuffers();
  delete eventQueue;
  eventQueue = new VexoPriorityQueue(true);
  // The dispatcher listens before any instance is asked to set up: an
  // instance answers its set-up with a Ready within milliseconds, and a
  // Ready that came before the listeners would be lost, leaving its client
  // waiting for ever. A Ready left over from the instance's earlier work
  // that arrives now does no harm: the instance takes its requests in
  // order, so a frame handed out early waits behind the set-up.
  addListeners();
  for (int i = 0; i < count; ++i) clients[size_t(i)]->setClientIndex(i);
  // Only a memory-limited preview registers with the host for purges. The flag prevents a second
  // registration until cleanup removes the first.
  if (memoryLimited && hasRamPreviewSuite() && !purgeCallbackRegistered) {
    vexo_logDev("RamPreviewSuite AEGP_RegisterRAMPreviewPurgeCallback called");
    suites().RAMPreviewSuite1()->AEGP_RegisterRAMPreviewPurgeCallback(ramPreviewPurgeCallbackAddress(), nullptr);
    purgeCallbackRegistered = 1;
  }
  checkedInCount = 0;
  allocateFrameBuffers(sp, tightlyCoupled);
  computeIndexes();
  // With every frame cached or the list empty there is nothing to dispatch, so the performance
  // warning is left out too.
  if (isJobDone()) {
    done = 1;
  } else if (tightlyCoupled && !tightlyCoupled->empty()) {
    vexo_log("There were Tightly Coupled effects found: %d", int(tightlyCoupled->size()));
    char text[512];
    snprintf(text, sizeof text,
             "%s has detected the use of a temporally dependant effect - performance may be degraded. Please consult "
             "the %s User Guide for further details.",
             "Ambrel Pro", "Ambrel Pro");
    vexoPreviewHistoryRow(EVENT_HISTORY_WARNING, "Performance Alert", text);
    snprintf(text, sizeof text, "%s has detected a temporally dependant effect. Performance may be degraded.",
             "Ambrel Pro");
    char* url = plugin->getEventHistory() ? plugin->getEventHistory()->getURL() : nullptr;
    plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(1, text, url ? url : "", 0));
    free(url);
  }
  return 0;
}

// The end index is worked out first, because the other searches stop at it. An empty list gives 0
// for all four, which isJobDone reads as finished.
void PreviewFrameDispatcher::computeIndexes() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (frames.empty()) {
    assignedIndex = allocatedIndex = resultIndex = endIndex = 0;
    return;
  }
  assignEndIndex();
  assignAssignedIndex(false);
  assignResultIndex(false);
}

void PreviewFrameDispatcher::allocateFrameBuffers(int sp, std::vector<std::pair<int, int>>* tightlyCoupled) {
  buildFrameOrder(sp, tightlyCoupled, nullptr);
}

// Walks the frames of the range in dispatch order from the start point and
// appends a buffer for each frame that needs one. With filed buffers (a
// rebuild while running), a frame that already has one reuses it.
void PreviewFrameDispatcher::buildFrameOrder(int sp, std::vector<std::pair<int, int>>* tightlyCoupled,
                                             std::map<int, PreviewFrameBuffer*>* filed) {
  // The walk visits the whole range once from the start point. Going forward through 0 to 9 from
  // 6, it gives 6, 7, 8, 9, 0, 1, 2, 3, 4, 5.
  const int span = rangeEnd - rangeStart + 1;
  int direction = helper->getDispatchDirection();
  totalFrames = completedFrames = pendingFrames = 0;
  if (span < 1) return;
  // A skip of 1 makes the step 2, so every second frame is taken.
  const int s = skip + 1;
  int frame = sp;
  int consumed = 0;
  int offset = 0;
  while (true) {
    // Leaving the range wraps to the other end: direction 0 goes on at the start and direction 1
    // at the end. This also moves a start point outside the range to a valid frame. Direction 2
    // turns into one of the two.
    if (frame < rangeStart) {
      if (direction == 0)
        frame = rangeStart;
      else if (direction == 1)
        frame = rangeEnd;
      else if (direction == 2) {
        direction = 1;
        frame = rangeEnd;
      } else
        vexo_logError("Developer error. Unsuported Dispatch direction:%d", direction);
    } else if (frame > rangeEnd) {
      if (direction == 0)
        frame = rangeStart;
      else if (direction == 1)
        frame = rangeEnd;
      else if (direction == 2) {
        direction = 0;
        frame = rangeStart;
      } else
        vexo_logError("Developer error. Unsuported Dispatch direction:%d", direction);
    }
    bool tc = false;
    if (tightlyCoupled)
      for (const auto& r : *tightlyCoupled)
        if (frame >= r.first && frame <= r.second) tc = true;
    if (tc) vexo_logDev("%d is tightly coupled", frame);
    // Skipped frames count as well, so the walk ends after one trip over the range: 10 frames with
    // a step of 3 stop after 4 rounds, when 12 is reached.
    consumed += s;
    int code = 1;
    PreviewFrameBuffer* b = nullptr;
    auto known = filed ? filed->find(frame) : std::map<int, PreviewFrameBuffer*>::iterator();
    if (filed && known != filed->end()) {
      vexo_logDev("Found in map: %d", frame);
      PreviewFrameBuffer* old = known->second;
      // Whatever is still in the map after the walk is a leftover, which reorderFrameBuffers
      // deletes or keeps.
      filed->erase(known);
      if (old == lastLockedFrameBuffer) lastLockedFrameBuffer = nullptr;
      b = helper->reAllocateFrameBuffer(old, frame, int(frames.size()), memoryLimited != 0, &code, tc);
    } else {
      if (filed) vexo_logDev("NOT in map: %d", frame);
      b = helper->constructFrameBuffer(frame, int(frames.size()), memoryLimited != 0, &code, tc);
    }
    const int current = frame;
    if (direction == 0)
      frame += s;
    else if (direction == 1)
      frame -= s;
    else if (direction == 2) {
      // Direction 2 alternates around the start point. In 0 to 9 from 5 the order is 5, 6, 4, 7,
      // 3, 8, 2, 9, 1, 0. The offset flips its sign each time and grows by one step after a
      // backward move.
      if (offset == 0) offset = s;
      int next = sp + offset;
      offset = -offset;
      if (offset >= 0) offset += s;
      // One side of the range is used up. The walk takes the next frame on the other side and goes
      // straight on in that direction: in 0 to 9 from 2 it gives 2, 3, 1, 4, 0, 5 and then 6, 7,
      // 8, 9.
      if (next < rangeStart) {
        next = sp + offset;
        direction = 0;
      }
      if (next > rangeEnd) {
        next = sp + offset;
        direction = 1;
      }
      frame = next;
    } else {
      vexo_logError("Developer error. Unsuported Dispatch direction:%d", direction);
    }
    if (b) {
      if (filed) {
        vexo_logDev("Storing a frame buffer for frame:%d", current);
        // A reused buffer has moved. Its index must match its place in the list, since
        // setEventCompleted compares it with endIndex.
        b->index = int(frames.size());
      } else {
        vexo_log("Aquiring a frame buffer for frame:%d", current);
      }
      std::lock_guard<std::recursive_mutex> g(lock_);
      frames.push_back(b);
      ++totalFrames;
      ++pendingFrames;
    } else {
      vexo_log("Could not get a frame buffer for frame:%d. rc=%d", current, code);
      bool stopHere = true;
      switch (code) {
        // The host has no need for this frame, so it counts as done and the walk goes on. The
        // other codes end the walk, and the preview then covers the frames collected so far.
        case 5:
          vexo_log("Skipping a frame:%d that is not worthwhile to render", current);
          ++totalFrames;
          ++completedFrames;
          stopHere = false;
          break;
        case 2:
          vexo_logError("Unexpected AE error. Stopping the job. Should not get this type of error for frame:%d.", current);
          break;
        case 3:
          vexo_logError("Out of memory for frame:%d.", current);
          break;
        case 4:
          vexo_log("Item has changed.  Terminate the job.");
          break;
        default:
          vexo_logError("Developer error. Should not get a NULL frame buffer with this type of return code for frame:%d.",
                        current);
          break;
      }
      if (stopHere) break;
    }
    if (consumed >= span) break;
  }
}

// One past the last needed frame. Unneeded frames at the tail, such as purged ones, do not keep
// the preview from ending.
void PreviewFrameDispatcher::assignEndIndex() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  int e = int(frames.size());
  while (e > 0 && !frames[size_t(e - 1)]->needed) --e;
  endIndex = e;
}

// Finds the first needed frame that nobody renders yet. Callers pass false to search from the
// start, which is necessary when a failure has put an earlier frame back. The allocated index
// follows along, so one call keeps both up to date.
void PreviewFrameDispatcher::assignAssignedIndex(bool fromCurrent) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  int i = fromCurrent ? assignedIndex.load() : 0;
  const int e = endIndex;
  while (i < e && !(frames[size_t(i)]->needed && !frames[size_t(i)]->assigned)) ++i;
  assignedIndex = std::min(i, e);
  assignAllocatedIndex(fromCurrent);
}

// Finds the first frame an instance could take now: needed, unassigned and with memory. A value
// equal to endIndex means none is ready, and the dispatcher thread sleeps until memory is
// allocated.
void PreviewFrameDispatcher::assignAllocatedIndex(bool fromCurrent) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  int i = fromCurrent ? allocatedIndex.load() : 0;
  const int e = endIndex;
  while (i < e) {
    PreviewFrameBuffer* b = frames[size_t(i)];
    if (b->needed && !b->assigned && b->allocated) break;
    ++i;
  }
  allocatedIndex = std::min(i, e);
}

// Finds the first needed frame not yet checked in. With four needed frames, the first checked in,
// the second being rendered, the third with memory and the fourth without, the indexes are
// assigned 2, allocated 2, result 1 and end 4.
void PreviewFrameDispatcher::assignResultIndex(bool fromCurrent) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  int i = fromCurrent ? resultIndex.load() : 0;
  const int e = endIndex;
  while (i < e && !(frames[size_t(i)]->needed && !frames[size_t(i)]->checkedIn)) ++i;
  resultIndex = std::min(i, e);
  vexo_logDev("Dispatcher indexes: Assigned:[%d] Allocated:[%d] Result:[%d] End:[%d]", assignedIndex.load(),
              allocatedIndex.load(), resultIndex.load(), endIndex.load());
}

// A job also counts as done once dispatching is switched off, whether it was stopped, aborted or
// cut short.
bool PreviewFrameDispatcher::isJobDone() { return endIndex <= resultIndex || !dispatching; }

void PreviewFrameDispatcher::abortCurrentJob() {
  // Set before dispatching ends, so that results still arriving are thrown away instead of being
  // read from their segments.
  aborted = 1;
  turnOffDispatching();
}

void PreviewFrameDispatcher::turnOffDispatching() {
  {
    // Under the hand-out lock, which the dispatcher thread holds while it
    // hands a frame out: a request on its way goes out before this returns,
    // and none after (a stopped preview sends the instances nothing more).
    std::lock_guard<std::mutex> g(handOutLock_);
    paused = 0;
    dispatching = 0;
    remoteDispatching = 0;
  }
  // Threads waiting for a temporary buffer or for work are woken so that they see the cleared
  // flags now and not after their time runs out.
  tempCondition.trigger(false);
  wakeDispatcher();
}

void PreviewFrameDispatcher::markDone() {
  done = 1;
  turnOffDispatching();
}

// Ends the preview with the frames it has. Moving the indexes to the end makes isJobDone true and
// leaves nothing to hand out. lock_ is taken before handOutLock_, the same order as in run, so the
// two threads cannot block each other.
void PreviewFrameDispatcher::endJobEarly() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  done = 1;
  resultIndex = endIndex.load();
  assignedIndex = endIndex.load();
  allocatedIndex = endIndex.load();
  turnOffDispatching();
}

// Looks at up to count open frames and gives them memory, fills them from disk, or settles those
// that need no render. It asks the host about each frame, so it runs on the main thread, from
// getNextEvent.
void PreviewFrameDispatcher::allocateFrameBufferSpace(int count) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // A speculative preview looks from the first unassigned frame again; otherwise the search starts
  // at the first frame that has memory. If none has any, it falls back to the first unassigned
  // frame.
  int i = speculative ? assignedIndex.load() : allocatedIndex.load();
  if (i == endIndex) i = assignedIndex;
  int examined = 0;
  for (; assignedIndex < endIndex && examined < count && i < endIndex; ++i) {
    PreviewFrameBuffer* b = frames[size_t(i)];
    if (!b->needed || b->assigned || b->local) continue;
    ++examined;
    vexo_logDev("allocateFrameBufferSpace Examining frame buffer index=%d frame=%d", i, b->frame);
    bool outdated = false, cached = false;
    // Three outcomes follow: the frame must be rendered, the host has it cached, or it is
    // outdated. An error from the helper is handled as outdated.
    int rc = helper->isStillValidToDispatch(b, &outdated, &cached);
    if (rc == 0 && !outdated && !cached) {
      if (b->allocated) continue;
      vexo_logDev("We have work to do for: %d", b->frame);
      // With the disk frame cache a frame may come back from its file; the
      // late setup waits for the first frame that must really be rendered.
      const bool fromDisk = helper->loadFromDisk != 0;
      if (!fromDisk && availableWorkDetected()) {
        abortCurrentJob();
        return;
      }
      allocateFrameBuffer(b);
      // allocateFrameBuffer reports a failure by clearing needed, as it has no return value.
      if (!b->needed) {
        abortCurrentJob();
        return;
      }
      // onDisk shows whether the file supplied the frame. If it did not, this is the first frame
      // that needs a render, and the late setup can wait no longer.
      if (fromDisk && !b->onDisk && availableWorkDetected()) {
        abortCurrentJob();
        return;
      }
      // A frame filled from disk is assigned already, so the index has to move past it.
      if (b->assigned) assignAssignedIndex(false);
    } else if (rc == 0 && !outdated && cached) {
      vexo_log("Skipping a locally completed FrameBuffer: %d", b->frame);
      // The host holds this frame, so both flags are set without any render and the indexes can
      // pass it.
      b->assigned = 1;
      b->checkedIn = 1;
      assignAssignedIndex(false);
      assignResultIndex(false);
      ++completedFrames;
      --pendingFrames;
      if (!storeCachedFrame(b)) {
        vexo_logError("Failed to properly setup the frame buffers. Aborting job");
        abortCurrentJob();
        return;
      }
      // The percentage is reported only after at least two frames were checked in by this preview.
      if (checkedInCount > 1) calculatePercentDone(completedFrames, totalFrames);
    } else {
      if (availableWorkDetected()) {
        abortCurrentJob();
        return;
      }
      vexo_log("Skipping over an outdated FrameBuffer: %d", b->frame);
      // Nothing was checked in; the flag only lets the result index pass this frame. It leaves the
      // total instead of counting as completed, so that 10 frames become 9.
      b->checkedIn = 1;
      b->assigned = 1;
      assignAssignedIndex(false);
      assignResultIndex(false);
      --totalFrames;
      --pendingFrames;
      if (checkedInCount > 1) calculatePercentDone(completedFrames, totalFrames);
    }
  }
  assignAllocatedIndex(false);
  // Frames with memory are what the dispatcher thread waits for.
  if (allocatedIndex < endIndex) wakeDispatcher();
}

// Gives the frame memory and, with the disk cache on, tries to fill it from its file. After a
// failed allocation the frame is neither needed nor open, and the caller aborts the job.
void PreviewFrameDispatcher::allocateFrameBuffer(PreviewFrameBuffer* b) {
  if (b->allocated) return;
  const unsigned char* ts = reinterpret_cast<const unsigned char*>(&helper->getProjectTimeStamp());
  vexo_logDev("Allocating a frameBuffer (and maybe loading from disk):%d. ProjectTimeStamp: ([%d][%d][%d][%d])",
              b->frame, ts[0], ts[1], ts[2], ts[3]);
  if (helper->allocateFrameBufferContents(b)) {
    b->needed = 0;
    b->assigned = 1;
    return;
  }
  if (helper->loadFromDisk && restoreAllocatedFromDisk(b)) return;
  // The buffers can be made only now, because a frame's size is first known after its memory was
  // allocated. They keep that size for the whole preview.
  if (allTempBuffers.empty()) setupTempBuffers(b->dataSize);
}

// Each buffer stands in two lists: allTempBuffers owns it, and freeTempBuffers holds it while
// nobody uses it.
void PreviewFrameDispatcher::setupTempBuffers(int size) {
  Vexo_MutexLocker g(&tempLock);
  for (int i = 0; i < numTempBuffers; ++i) {
    TempBuffer* t = new TempBuffer();
    t->setSize(size);
    allTempBuffers.push_back(t);
    freeTempBuffers.push_back(t);
  }
}

// Deletes lent buffers as well, so no reader thread and no queued event may hold one any more.
void PreviewFrameDispatcher::clearTempBuffers() {
  {
    Vexo_MutexLocker g(&tempLock);
    freeTempBuffers.clear();
    for (TempBuffer* t : allTempBuffers) {
      t->discarded = 1;
      t->allocated = 0;
      delete t;
    }
    allTempBuffers.clear();
  }
  tempCondition.trigger(false);
}

// Does not wait: null means that no buffer is free, and the caller waits on tempCondition itself.
TempBuffer* PreviewFrameDispatcher::grabTempBuffer() {
  vexo_logDev("Grabbing buffer");
  TempBuffer* t = nullptr;
  {
    Vexo_MutexLocker g(&tempLock);
    if (!freeTempBuffers.empty()) {
      t = freeTempBuffers.back();
      freeTempBuffers.pop_back();
    } else {
      // Reset under tempLock, so a return cannot slip through: a buffer given back before this is
      // found above, and one given back later triggers the condition again.
      tempCondition.reset();
    }
  }
  vexo_logDev("Done trying to Grab buffer");
  return t;
}

// Accepts null, so callers need not check. The condition is triggered after the lock is released,
// and the woken thread can take the buffer at once.
void PreviewFrameDispatcher::returnTempBuffer(TempBuffer* t) {
  if (!t) return;
  vexo_logDev("Completing buffer");
  {
    Vexo_MutexLocker g(&tempLock);
    freeTempBuffers.push_back(t);
  }
  vexo_logDev("Completed buffer");
  tempCondition.trigger(false);
}

// Gives the main thread its next piece of work, or null when there is nothing to do now or the job
// was aborted. setEventCompleted takes the event back and deletes it.
PreviewEvent* PreviewFrameDispatcher::getNextEvent() {
  if (!eventQueue) {
    vexo_log("Event Queue is NULL. We need to invoke RESET!!!");
    abortCurrentJob();
    return nullptr;
  }
  bool projectChanged = false, compChanged = false;
  // Asked before each piece of work, so that an edit by the user ends the preview without another
  // frame being processed.
  int err = helper->hasProjectStateOrActiveCompChanged(&projectChanged, &compChanged);
  if (err || projectChanged) {
    vexo_log("Project STATE has changed. We are aborting this job. Err=%d", err);
    abortCurrentJob();
    return nullptr;
  }
  if (compChanged && abortOnActiveCompChange) {
    vexo_log("Active Comp has changed. We are aborting this job.");
    abortCurrentJob();
    return nullptr;
  }
  // Only noted here. The dispatcher thread reacts by queueing a reset, so that it stands still
  // while the list is rebuilt.
  if (!regionChanged && hasPreviewRegionChanged()) regionChanged = 1;
  // While frames are still open the job goes on despite such a change; once all are assigned, it
  // ends here.
  if (assignedIndex >= endIndex && ((compChanged && !abortOnActiveCompChange) || itemChangeDetected)) {
    vexo_log("All work assigned and the Comp has changed. Lets abort the job.");
    abortCurrentJob();
    return nullptr;
  }
  // Results that wait come before a local render, which would block the main thread and keep them
  // from being checked in.
  if (!eventQueue->isEmpty()) {
    if (assignedIndex < endIndex && !speculative) allocateFrameBufferSpace(clientCount);
    return static_cast<PreviewEvent*>(eventQueue->nextEvent());
  }
  if (assignedIndex < endIndex) allocateFrameBufferSpace(clientCount);
  if (!useForeground || isJobDone()) return nullptr;
  PreviewFrameBuffer* b = getNextLocalFrameBuffer();
  if (!b) {
    vexo_log("No more work remains to be previewed locally");
    return nullptr;
  }
  // The render itself takes place later, in the event's processEvent.
  return new PreviewLocalRenderEvent(b);
}

// Picks a frame for the foreground. Open frames come first; when all are assigned, frames still
// being rendered by an instance are taken as well.
PreviewFrameBuffer* PreviewFrameDispatcher::getNextLocalFrameBuffer() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (assignedIndex < endIndex) {
    PreviewFrameBuffer* b = nullptr;
    // When no frame has memory, the next open one will do. Otherwise a frame without memory is
    // preferred, which leaves those with memory to the instances.
    if (allocatedIndex == endIndex) {
      b = frames[size_t(assignedIndex.load())];
    } else {
      for (int i = assignedIndex; i < endIndex; ++i) {
        PreviewFrameBuffer* c = frames[size_t(i)];
        if (c->needed && !c->assigned && !c->allocated) {
          b = c;
          break;
        }
      }
      if (!b) b = frames[size_t(assignedIndex.load())];
    }
    vexo_log("Assigning: %d", b->frame);
    if (b->needed && !b->assigned) b->assigned = 1;
    b->local = 1;
    b->startTick = PlatformUtilities::getTickValue();
    assignAssignedIndex(false);
    return b;
  }
  // The foreground renders an instance's frame a second time instead of sitting idle. Whichever
  // result comes first is checked in and the other is dropped as a duplicate. takenLocally stops
  // the foreground from taking the same frame twice.
  for (int i = 0; i < endIndex; ++i) {
    PreviewFrameBuffer* b = frames[size_t(i)];
    if (b->needed && !b->checkedIn && !b->takenLocally) {
      b->assigned = 1;
      b->takenLocally = 1;
      b->local = 1;
      b->startTick = PlatformUtilities::getTickValue();
      vexo_log("Assigning Assigned: %d", b->frame);
      return b;
    }
  }
  vexo_log("We should be stopping now...");
  return nullptr;
}

// Stops the preview and returns after the dispatcher thread has left run. Dispatching is switched
// off first, because the loops in run and in the result handler test that flag.
int PreviewFrameDispatcher::stop() {
  vexo_logDev("Dispatcher stopping");
  turnOffDispatching();
  // Removing a listener waits for a delivery in progress, and a reader
  // thread may be in the middle of copying a frame out of a segment whose
  // instance no longer streams: such reads end here, so that the main
  // thread never waits on them.
  for (PreviewClient* c : clients) c->sharedMemory->stopWaiting();
  removeListeners();
  cleanup();
  if (running) {
    // finished is the last thing run sets, so after this loop the thread no longer uses the
    // dispatcher.
    while (!finished) {
      vexo_logDev("Still waiting for the thread to stop");
      PlatformUtilities::platformSleep(20);
    }
  }
  vexo_logDev("Dispatcher stopped");
  running = 0;
  return 0;
}

void PreviewFrameDispatcher::dispatchWarningRow() {
  if (speculative)
    vexoPreviewHistoryRow(EVENT_HISTORY_WARNING, "Speculative Preview Ended", "Dispatch Problem during Ambrel Pro Spec Preview.");
  else
    vexoPreviewHistoryRow(EVENT_HISTORY_WARNING, "Preview Ended", "Dispatch Problem during Ambrel Pro Preview.");
}

// Waits for the given time or until something wakes the dispatcher, and returns whether it was
// woken. The time spent is added up for the statistics.
bool PreviewFrameDispatcher::dispatcherSleep(int milliseconds) {
  const int64_t start = PlatformUtilities::getTickValue();
  wakeCondition.wait(milliseconds);
  // An event after this point wakes the next pause; the pass that follows
  // sees what it changed either way.
  const bool woken = wakeCondition.isSignalled();
  wakeCondition.reset();
  sleepMs += PlatformUtilities::getTickValue() - start;
  ++sleeps;
  return woken;
}

// An empty client list also counts as all failed.
bool PreviewFrameDispatcher::allClientsFailed() const {
  for (int i = 0; i < clientCount; ++i)
    if (!clients[size_t(i)]->failed) return false;
  return true;
}

void PreviewFrameDispatcher::deactivateRemoteDispatching() {
  vexo_logError("All the workers have encountered failures, therefore the remote dispatcher is being deactivated");
  paused = 0;
  // Ends the loop in run. dispatching stays on when the foreground takes part, so getNextEvent
  // goes on handing it frames.
  remoteDispatching = 0;
  // Without the foreground nobody is left to render the frames: the
  // preview ends (with the warning row) instead of waiting for ever.
  if (!useForeground) dispatching = 0;
  PlatformUtilities::triggerIdleHook();
}

// An instance answers its set-up at once unless it is stuck (or stopped):
// without a bound its client would wait for a Ready for ever, and a
// preview whose instances all did so would never end.
void PreviewFrameDispatcher::failClientsWithoutSetupAnswer() {
  const int64_t now = PlatformUtilities::getTickValue();
  bool failedNow = false;
  for (int i = 0; i < clientCount; ++i) {
    PreviewClient* c = clients[size_t(i)];
    // Clients that have answered report 0 here, and a failed one is skipped, so an instance is
    // reported once.
    if (c->failed || c->unansweredSetupMs(now) < kSetupAnswerMs) continue;
    vexo_logError("Worker: %d did not answer the preview setup within %d seconds. It takes no part in this preview.", i,
                  kSetupAnswerMs / 1000);
    char text[256];
    snprintf(text, sizeof text,
             "Ambrel Pro background instance %d did not answer the preview setup within %d seconds and takes no part "
             "in this preview.",
             i, kSetupAnswerMs / 1000);
    vexoPreviewHistoryRow(EVENT_HISTORY_ERROR, speculative ? "Speculative Preview Problem" : "Preview Problem", text);
    handleFailureEventForInstance(i);
    failedNow = true;
  }
  // Only a failure found in this pass leads on, so the message to the user is not repeated on
  // later passes.
  if (!failedNow || !allClientsFailed()) return;
  // The preview cannot go on without its instances: the user is told, and
  // the history says why.
  if (!useForeground && plugin) plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(0));
  deactivateRemoteDispatching();
}

// The dispatcher thread's loop: it gives frames with memory to ready clients until all frames are
// assigned or dispatching ends. Memory is not allocated here, because that needs the host's main
// thread.
int PreviewFrameDispatcher::run() {
  running = 1;
  startTick = PlatformUtilities::getTickValue();
  emitSetupStatusMessage();
  vexo_logDev("+++ PreviewFrameDispatcher::run() - start +++");
  while (dispatching && remoteDispatching && assignedIndex < endIndex) {
    if (regionChanged) {
      // The wait's state is shared with the event, which may run after this
      // thread stopped waiting (the job ending meanwhile).
      auto wait = std::make_shared<PreviewResetWait>();
      eventQueue->enqueue(new PreviewResetDispatcherEvent(this, wait));
      PlatformUtilities::triggerIdleHook();
      while (!wait->completed && dispatching && remoteDispatching && assignedIndex < endIndex) {
        vexo_logDev("Waiting for the internal reset to complete");
        // The wait is limited to a second, so a job that ends without processing the event is
        // noticed.
        wait->condition.wait(1000);
      }
      continue;
    }
    failClientsWithoutSetupAnswer();
    if (!dispatching || !remoteDispatching) break;
    // Nothing can be handed out now. The thread sleeps up to 110 ms, but goes on at once when it
    // is woken, for instance by newly allocated memory.
    if (paused || allocatedIndex == endIndex) {
      if (!dispatcherSleep(100)) dispatcherSleep(10);
      continue;
    }
    vexo_logDev("Checking for a worker: (%d , %d, %d, %d)", assignedIndex.load(), allocatedIndex.load(),
                resultIndex.load(), endIndex.load());
    bool allFailed = true;
    bool handedOut = false;
    for (int i = 0; i < clientCount && dispatching; ++i) {
      PreviewClient* c = clients[size_t(i)];
      if (!c->failed) allFailed = false;
      {
        std::lock_guard<std::mutex> g(c->stateLock);
        // The client's last frame has been taken meanwhile, so the Ready that came early is
        // honoured now.
        if (c->enabled && c->readyPending && !c->currentFrame.load()) {
          c->ready = 1;
          c->readyPending = 0;
        }
      }
      if (!c->ready || !c->enabled || c->failed) continue;
      // Held from the choice of the frame to the end of the hand-out, so that the main thread can
      // neither purge the frame nor take it for a local render in between.
      std::unique_lock<std::recursive_mutex> g(lock_);
      if (allocatedIndex == endIndex) {
        vexo_logDev("Hicough. An invalid frame in the midst.  Should not have happened");
        assignAllocatedIndex(false);
        continue;
      }
      PreviewFrameBuffer* b = frames[size_t(allocatedIndex.load())];
      // The index can be out of date after a purge or a local render. It is corrected, and this
      // client has to wait for the next pass.
      if (!(b->needed && !b->assigned && b->allocated)) {
        assignAllocatedIndex(false);
        continue;
      }
      // Looked at again under the hand-out lock: a stop that came since
      // hands out nothing more.
      std::unique_lock<std::mutex> handing(handOutLock_);
      if (!dispatching || !remoteDispatching) break;
      // Sets the frame up for the statistics: it counts as a background frame, and its time runs
      // from the hand-out, not from the start of the instance's render.
      b->local = 0;
      b->startTick = PlatformUtilities::getTickValue();
      const int sent = c->dispatchRemoteFrame(b, helper);
      handing.unlock();
      if (sent == 0) {
        b->assigned = 1;
        assignAssignedIndex(false);
        handedOut = true;
      } else {
        // The list is released before the failure is handled, so the status and history updates
        // run without it being locked here.
        g.unlock();
        handleFailureEventForInstance(i);
        dispatchWarningRow();
      }
    }
    bool woken = false;
    // After a hand-out the thread pauses 10 ms, without one 20 ms, and after being woken it starts
    // the next pass without a further pause.
    if (!handedOut) woken = dispatcherSleep(10);
    if (allFailed) deactivateRemoteDispatching();
    if (!woken) dispatcherSleep(10);
  }
  vexo_logDev("PreviewFrameDispatcher::run() - end.");
  // Has to stay the last access to the dispatcher: stop waits for it, and the object may be
  // destroyed right after.
  finished = 1;
  return 0;
}

// Takes ownership of the event, which the handlers delete after reading it. Called for messages of
// the background instances, also while the main thread works on the same frames.
void PreviewFrameDispatcher::notify(VexoIPCEvent* e) {
  const int i = e->backgroundInstanceNumber;
  // The handlers use the number to index the client list, so a message from an instance outside
  // this preview is dropped here.
  if (i < 0 || i >= clientCount) {
    vexo_logError("Got an event from an unexpected worker: %d (num workers=%d). cmd=%d", i, clientCount, e->eventType);
    delete e;
    return;
  }
  switch (e->eventType) {
    case kVexoProtocolReadyEvent:
      handleReadyEvent(e);
      break;
    case kVexoProcessDeathEvent:
      handleProcessDeathEvent(e);
      break;
    case kVexoProtocolPreviewFrameDoneEvent:
      handlePreviewFrameDoneEvent(e);
      break;
    case kVexoProtocolAbortedEvent:
      handleAbortedEvent(e);
      break;
    case kVexoProtocolErrorEvent:
      handleErrorEvent(e);
      break;
    case kVexoProtocolViolationEvent:
      handleProtocolViolationEvent(e);
      break;
    default:
      vexo_logError("Unsupported event. Treating it as a failure. Only preview events should be received. worker: %d. cmd=%d",
                    i, e->eventType);
      handleFailureEvent(e);
  }
}

void PreviewFrameDispatcher::handleReadyEvent(VexoIPCEvent* e) {
  vexo_log("READY. worker: %d. cmd=%d", e->backgroundInstanceNumber, e->eventType);
  clients[size_t(e->backgroundInstanceNumber)]->setReady();
  delete e;
  wakeDispatcher();
}

namespace {
void instanceErrorRow(int code) {
  char title[512];
  snprintf(title, sizeof title, "Error %d occured while previewing : \"%s\"", code, vexoErrorStringFor(code));
  vexoPreviewHistoryRow(EVENT_HISTORY_WARNING, title,
                        Vexo_HistoryMarkup::format("<a href=\"%s?errorCode=%d\">Further detail can be obtained by "
                                                   "clicking here to go to the Halcyra Support website.</a>",
                                                   kSupportPage, code));
}
}  // namespace

void PreviewFrameDispatcher::handleProcessDeathEvent(VexoIPCEvent* e) {
  instanceErrorRow(14);
  vexo_log("Process DEATH. worker: %d. cmd=%d", e->backgroundInstanceNumber, e->eventType);
  handleFailureEvent(e);
}

void PreviewFrameDispatcher::handleAbortedEvent(VexoIPCEvent* e) {
  vexo_log("ABORT. worker: %d. cmd=%d", e->backgroundInstanceNumber, e->eventType);
  handleFailureEvent(e);
}

void PreviewFrameDispatcher::handleErrorEvent(VexoIPCEvent* e) {
  instanceErrorRow(static_cast<VexoProtocolErrorEvent*>(e)->ErrorCode);
  vexo_logError("ERROR. worker: %d. cmd=%d", e->backgroundInstanceNumber, e->eventType);
  handleFailureEvent(e);
}

void PreviewFrameDispatcher::handleProtocolViolationEvent(VexoIPCEvent* e) {
  vexo_logError("Protocol Violation. worker: %d. cmd=%d", e->backgroundInstanceNumber, e->eventType);
  handleFailureEvent(e);
}

void PreviewFrameDispatcher::handleFailureEvent(VexoIPCEvent* e) {
  // Read before the event is deleted, since the number is still needed afterwards.
  const int i = e->backgroundInstanceNumber;
  delete e;
  handleFailureEventForInstance(i);
}

// Takes the instance out of this preview and puts its frame back among the open ones. The frame
// keeps its memory, so another client can take it without a new allocation.
void PreviewFrameDispatcher::handleFailureEventForInstance(int i) {
  if (i < 0 || i >= clientCount) return;
  PreviewClient* c = clients[size_t(i)];
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    c->failed = 1;
    c->disable();
    // Exchanged in one step, so that the frame is put back once even if two failures for the same
    // instance arrive together.
    PreviewFrameBuffer* b = c->currentFrame.exchange(nullptr);
    // The segment is of no further use: a reader waiting on it stops.
    if (c->sharedMemory->getAddress()) c->sharedMemory->setForCleanup();
    if (b && !b->checkedIn) b->assigned = 0;
    // The returned frame may lie before the current index, so the search starts again from the
    // beginning.
    assignAssignedIndex(false);
  }
  updateStatus(queueItem, 100);
  onWorkerFailure();
  wakeDispatcher();
  PlatformUtilities::triggerIdleHook();
}

void PreviewFrameDispatcher::handleLostStream(int i, int frame) {
  vexo_logError("Worker: %d ended while streaming frame: %d. The frame is dispatched again.", i, frame);
  handleFailureEventForInstance(i);
}

// Takes the pixels of a finished frame by one of three ways: straight into the frame's memory,
// into a temporary buffer, or later on the main thread through a shared-memory event. The first
// two copy on the thread that delivers the message; the client stays tied to its frame until the
// copy is over.
void PreviewFrameDispatcher::handlePreviewFrameDoneEvent(VexoIPCEvent* e) {
  auto* done = static_cast<VexoProtocolPreviewFrameDoneEvent*>(e);
  const int i = e->backgroundInstanceNumber;
  PreviewClient* c = clients[size_t(i)];
  if (aborted) {
    vexo_logWarning(" Discarding a completed frame since the dispatcher has been aborted.");
  } else {
    vexo_logDev("RESULT. worker: %d. cmd=%d", i, e->eventType);
    PreviewFrameBuffer* b = c->currentFrame.load();
    if (b && done->DataSize != b->dataSize) {
      // The instance did not pad its rows to our pitch: its pixels cannot be
      // used. The client is taken out and the frame handed out again,
      // instead of a read of the wrong size that would block both sides.
      vexo_logError("Preview may not be padding data correctly");
      handleFailureEventForInstance(i);
    } else if (populateImmediately) {
      int rc = 1;
      if (b) {
        // Held during the whole copy, so a purge cannot take the frame's memory away while pixels
        // are written to it.
        std::lock_guard<std::recursive_mutex> g(lock_);
        rc = c->populateAEBufferFromSharedMemory();
      }
      // When the instance has gone, only its frame is lost and is rendered elsewhere. Any other
      // failed read ends the dispatching.
      if (rc && b && c->instanceLeftSegment()) {
        handleLostStream(i, b->frame);
      } else if (rc) {
        vexo_logError("Error processing shared memory results");
        turnOffDispatching();
      } else {
        b->renderTicks = unsigned(done->Ticks) * 60u / 1000u;
        vexo_logDev("Frame:%d took: %d ticks (converted:%d)", b->frame, int(done->Ticks), int(b->renderTicks));
        // The pixels are in place, so the event is marked populated and ignores the path given
        // here.
        eventQueue->enqueue(new PreviewFileResultEvent(b, true, done->FrameFilePath));
      }
      c->currentFrame = nullptr;
    } else {
      TempBuffer* t = nullptr;
      bool lost = false;
      if (numTempBuffers > 0 && dispatching) {
        t = grabTempBuffer();
        // The instance waits in the middle of its stream until a buffer is
        // free; should it end meanwhile, nothing is left to wait for.
        while (!t && dispatching && !(lost = c->instanceLeftSegment())) {
          // Half a second at most, so that a stop or an instance that has gone is noticed even
          // when no buffer comes back.
          tempCondition.wait(500);
          t = grabTempBuffer();
        }
      }
      if (lost && b) {
        handleLostStream(i, b->frame);
      } else if (t && b) {
        if (c->populateTempBufferFromSharedMemory(t) == 0) {
          // The event carries the frame and the buffer itself. The client can therefore be freed
          // below and given its next frame before the main thread has processed this one.
          eventQueue->enqueue(
              new PreviewFileTempBufferResultEvent(b, t, done->Ticks, done->FrameNum, abortOnActiveCompChange != 0));
        } else if (c->instanceLeftSegment()) {
          // Only the instance is lost, not the preview: the buffer serves the
          // next result.
          returnTempBuffer(t);
          handleLostStream(i, b->frame);
        } else {
          vexo_logError("Error processing shared memory results");
          turnOffDispatching();
        }
        c->currentFrame = nullptr;
      } else {
        // There is a buffer but no frame to fill, so the buffer goes back unused.
        if (t) returnTempBuffer(t);
        if (b)
          eventQueue->enqueue(new PreviewFileSharedMemoryResultEvent(b, c, done->Ticks, done->FrameNum,
                                                                     abortOnActiveCompChange != 0));
      }
    }
  }
  delete e;
  wakeDispatcher();
  PlatformUtilities::triggerIdleHook();
}

// Finishes an event from getNextEvent and deletes it on every path. A successful result is checked
// against the project once more, checked in, counted, and may complete the preview.
void PreviewFrameDispatcher::setEventCompleted(PreviewEvent* event, bool success) {
  PreviewFrameBuffer* b = event->frameBuffer;
  // The frame becomes open again, so an instance or the foreground can have another try at it.
  if (!success) {
    if (b) {
      std::lock_guard<std::recursive_mutex> g(lock_);
      b->assigned = 0;
      assignAssignedIndex(false);
    }
    delete event;
    return;
  }
  if (memoryLimited && lastLockedFrameBuffer && lastLockedFrameBuffer->isMemoryBooted()) endJobEarly();
  // Such a result was dropped or counted before, so neither the totals nor the frame are touched.
  if (!b || event->duplicate) {
    delete event;
    return;
  }
  // The frame lost its memory to a purge. If it lies past the shortened end, it is no longer
  // wanted and only the event goes; inside the range the preview cannot be completed and is
  // aborted.
  if (speculative && !b->allocated && !b->checkedIn) {
    if (b->index < endIndex) {
      vexo_logAlways("Buffer no longer allocated. Unable to process this result frame : %d. We are aborting this job.",
                     b->frame);
      abortCurrentJob();
    }
    delete event;
    return;
  }
  vexo_log("Checking if the project has changed while checking in: %d", b->frame);
  bool projectChanged = false, compChanged = false, frameChanged = false;
  // Asked again directly before the check-in, as the user may have edited something since the
  // pixels were rendered, and an outdated picture must not reach the host's cache.
  int err = helper->hasProjectOrCompSettingsChanged(b->renderOptions, &projectChanged, &compChanged, &frameChanged);
  if (err || projectChanged) {
    vexo_logAlways("Project has changed. We detected this while processing frame : %d. We are aborting this job. Err=%d",
                   b->frame, err);
    abortCurrentJob();
    delete event;
    return;
  }
  if (compChanged && abortOnActiveCompChange) {
    vexo_logAlways("A different active Comp has been selected. We detected this while processing frame : %d. We are "
                   "aborting this job. Err=%d",
                   b->frame, err);
    abortCurrentJob();
    delete event;
    return;
  }
  if (frameChanged) {
    if (abortOnCompChange) {
      vexo_logAlways("Comp has changed. We detected this while processing frame : %d. We are aborting this job. Err=%d",
                     b->frame, err);
      abortCurrentJob();
      delete event;
      return;
    }
    vexo_logAlways("Comp has changed (but we are not aborting). We detected this while processing frame : %d.  Err=%d",
                   b->frame, err);
    // The job goes on with its open frames; getNextEvent ends it once all are assigned.
    itemChangeDetected = 1;
  }
  const AEGP_TimeStamp* stamp = &helper->getProjectTimeStamp();
  if (!frameChanged) {
    vexo_log("Time to checkin frame data for: %d", b->frame);
    const int64_t checkinStart = PlatformUtilities::getTickValue();
    preCheckinFrameBuffer(stamp, b, false);
    // In a memory-limited preview the frame is also locked, so the host keeps it until playback. A
    // frame rendered in the foreground is checked in already, and the call returns at once.
    b->checkinFrameData(stamp, memoryLimited != 0);
    postCheckinFrameBuffer(stamp, b, false);
    checkinMs += PlatformUtilities::getTickValue() - checkinStart;
  }
  // Runs from the hand-out to the check-in, so for a background frame it includes the waiting
  // time. The pure render time is added up separately from renderTicks: 15 ticks are 15 * 1000 /
  // 60 = 250 ms.
  const int64_t took = b->endTick - b->startTick;
  if (!b->local) {
    ++bgFrames;
    bgTime += took;
    instanceRenderMs += int64_t(b->renderTicks.load()) * 1000 / 60;
  } else {
    ++fgFrames;
    fgTime += took;
    setLastForegroundFrameTicks(long(took));
  }
  // A changed frame was not checked in, so it leaves the pending count without being added to the
  // completed ones.
  if (!frameChanged) {
    ++completedFrames;
    ++checkedInCount;
  }
  --pendingFrames;
  if (checkedInCount > 1) calculatePercentDone(completedFrames, totalFrames);
  // With enough memory the host can be left to keep the frame, and the receipt goes back at once.
  // In a memory-limited preview with the RAM-preview suite it is held until the end.
  if (!memoryLimited) {
    b->checkinReceipt();
  } else if (!hasRamPreviewSuite()) {
    // Without that suite the frame finished before this one is checked out again. If the host has
    // dropped it, the cache is full, and the preview ends with what it has.
    if (lastLockedFrameBuffer && !lastLockedFrameBuffer->lockMemory(stamp)) endJobEarly();
    lastLockedFrameBuffer = b;
    b->unlockMemory();
  }
  assignResultIndex(false);
  // Every needed frame is in. The done test keeps the closing step from running twice.
  if (endIndex <= resultIndex && !done) {
    vexo_logDev("All work completed");
    done = 1;
    checkinDeferredFrames();
  }
  delete event;
}

// Returns the receipts a memory-limited preview held so that the host would not drop its frames
// while others were still being rendered.
void PreviewFrameDispatcher::checkinDeferredFrames() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  for (PreviewFrameBuffer* b : frames)
    if (b->checkedIn) b->checkinReceipt();
}

// Called when the host needs memory. The search runs from the end of the list, so the frame due
// last in dispatch order goes first. It either hands over one receipt or frees one platform world,
// and it answers 0 in any case.
int PreviewFrameDispatcher::purgePreviewFrame(AEGP_FrameReceiptH* receipt) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  for (int i = int(frames.size()) - 1; i >= 0; --i) {
    PreviewFrameBuffer* b = frames[size_t(i)];
    const bool holdsReceipt = b->checkedIn && b->receipt && !b->receiptReleased;
    if (holdsReceipt) {
      // A frame an instance or the foreground is still rendering is not
      // taken; a result for it would find no memory.
      b->purge(receipt);
      vexo_logAlways("Purging index: %d frame:(%d)", i, b->frame);
      // The frames before resultIndex are the unbroken part of the preview. Losing one of them
      // leaves a gap that is not rendered again, so the job ends.
      if (i < resultIndex) {
        vexo_log("Purge causing job to end early.  Offset:%d Frame:(%d)", i, b->frame);
        endJobEarly();
      }
      return 0;
    }
    // Memory set aside for a frame nobody renders yet is given up, and the preview is shortened.
    if (b->allocated && !b->assigned) {
      b->purge(receipt);
      vexo_logAlways("Purging allocated index:%d frame:(%d)", i, b->frame);
      endIndex = i - 1 > 0 ? i - 1 : 0;
      assignAssignedIndex(false);
      assignResultIndex(false);
      // The shorter preview may have every frame in already: then no result
      // is left to complete it, so it is completed here and played.
      if (endIndex <= resultIndex && !done) {
        vexo_logDev("All work completed");
        done = 1;
        checkinDeferredFrames();
      }
      return 0;
    }
  }
  vexo_log("No system memory left. Lets tear ourselves down");
  // Neither a receipt nor unused memory was found, so the preview ends with the frames it has.
  endJobEarly();
  return 0;
}

// Moves the host's playhead to a finished frame, if the setting allows it; it is off by default. A
// speculative preview leaves the playhead alone, since the user did not ask for it.
int PreviewFrameDispatcher::timeIsAvailableForViewing(A_Time time) {
  if (!configInt("ambrel.preview.moveplayhead", 0) || speculative) return 0;
  const long frame = helper->framesOfTime(time);
  // The dispatch order has wrapped to the start of the range. With a start point of 50, frame 0
  // sets the flag and the last time restarts at -1, so the playhead may jump back once.
  if (frame < startPoint && !playheadWrapped) {
    playheadWrapped = 1;
    lastViewedTime = -1.0;
  }
  const double seconds = time.scale ? double(time.value) / time.scale : 0.0;
  // Results come in any order, so only later times move the playhead. After the wrap, a late frame
  // 99 with a start point of 50 is passed over.
  if (seconds >= lastViewedTime && (!playheadWrapped || frame < startPoint)) {
    lastViewedTime = seconds;
    A_Err err = suites().ItemSuite7()->AEGP_SetItemCurrentTime(helper->getActiveItem(), &time);
    if (err) {
      vexo_logError("Failed to move the playhead. rc=%d file=%s line=%d", err, kSource, __LINE__);
      return err;
    }
  }
  return 0;
}

// Works out the percentage rounded down: 1 of 3 gives 33. A total of 0 counts as 100.
void PreviewFrameDispatcher::calculatePercentDone(long doneFrames, long total) {
  const int percent = total == 0 ? 100 : int(double(doneFrames) / double(total) * 100.0);
  vexo_log("PERCENT DONE:[%d] %ld of %ld\n", percent, doneFrames, total);
  // The total may change while the preview runs, so a value that is not above the last one shown
  // is left out and the display does not move back.
  if (percent <= 0 || percent <= lastPercent) return;
  if (percent < 100) {
    updateStatus(queueItem, percent);
    lastPercent = percent;
    char tip[128];
    snprintf(tip, sizeof tip, "Ambrel Preview: Frame %ld of %ld\nComplete: %d%%", doneFrames, total, percent);
    plugin->enqueueUIManagerEvent(new VexoTooltipEvent(tip));
  } else {
    plugin->enqueueUIManagerEvent(new VexoTooltipEvent(""));
  }
}

void PreviewFrameDispatcher::updateStatus(int item, int percent) {
  if (plugin) plugin->enqueueUIManagerEvent(new VexoProgressUpdateEvent(0, 1, "", item, percent, 0, 0, 0));
}

void PreviewFrameDispatcher::emitSetupStatusMessage() { updateStatus(queueItem, lastPercent); }

// Called by both stop and the destructor; the flag makes sure the purge callback is unregistered
// once.
void PreviewFrameDispatcher::cleanup() {
  tempCondition.trigger(false);
  if (purgeCallbackRegistered && hasRamPreviewSuite()) {
    vexo_logDev("RamPreviewSuite AEGP_UnregisterRAMPreviewPurgeCallback called");
    suites().RAMPreviewSuite1()->AEGP_UnregisterRAMPreviewPurgeCallback(ramPreviewPurgeCallbackAddress(), nullptr);
    purgeCallbackRegistered = 0;
  }
  updateStatus(queueItem, -1);
}

int PreviewFrameDispatcher::resetWhileRunning() {
  // Only the speculative preview changes its region while running. The
  // dispatcher thread waits meanwhile; reader threads and the frame
  // events keep their buffers, since a frame in flight is never deleted.
  vexo_logDev("Starting resetWhileRunning");
  // Cleared before the region is read, so a change that comes later starts another reset. It also
  // has to be 0 for run to leave its waiting branch.
  regionChanged = 0;
  int start = 0, end = 0, sp = 0;
  std::vector<std::pair<int, int>> tightlyCoupled;
  // The helper is asked before the list is locked, so reader threads are not held up by it. After
  // an error the old list stays in use.
  const int err = helper ? helper->gatherPreviewDataForDispatcher(&start, &end, &sp, &tightlyCoupled) : 1;
  if (err) {
    vexo_logError("Unable to reset Dispatcher");
    return err;
  }
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    startPoint = sp;
    rangeStart = start;
    rangeEnd = end;
    reorderFrameBuffers(sp, &tightlyCoupled);
    computeIndexes();
  }
  vexo_log("Completed resetWhileRunning.");
  wakeDispatcher();
  return 0;
}

// Rebuilds the list for a new range while frames may be in flight. The old buffers are filed by
// frame number, the walk takes out those it can use again, and the rest is sorted out afterwards.
int PreviewFrameDispatcher::reorderFrameBuffers(int sp, std::vector<std::pair<int, int>>* tightlyCoupled) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  std::map<int, PreviewFrameBuffer*> filed;
  // One walk never gives a frame two buffers; should the list hold two,
  // the second is treated as a leftover.
  std::vector<PreviewFrameBuffer*> duplicates;
  while (!frames.empty()) {
    PreviewFrameBuffer* b = frames.back();
    frames.pop_back();
    // Receipts go back to the host before the frames are looked at anew, since a reused buffer is
    // set up again by the helper.
    b->checkinReceipt();
    if (!filed.emplace(b->frame, b).second) duplicates.push_back(b);
  }
  buildFrameOrder(sp, tightlyCoupled, &filed);
  std::vector<PreviewFrameBuffer*> leftovers;
  for (auto& f : filed) leftovers.push_back(f.second);
  leftovers.insert(leftovers.end(), duplicates.begin(), duplicates.end());
  for (PreviewFrameBuffer* b : leftovers) {
    // A buffer with memory may still receive a result (or hold the host's
    // frame); one in flight is kept even without memory, since an instance
    // or a queued event still points at it.
    const bool inFlight = b->assigned && !b->checkedIn;
    if (!b->allocated && !b->memory && !inFlight) {
      vexo_logDev("Eliminating an old frame buffer for frame:%d", b->frame);
      if (b == lastLockedFrameBuffer) lastLockedFrameBuffer = nullptr;
      delete b;
    } else {
      vexo_logDev("Keeping an old frame buffer for frame:%d", b->frame);
      // Buffers that are kept go to the end of the list, and their index has to match the new
      // place.
      b->index = int(frames.size());
      frames.push_back(b);
    }
  }
  return 0;
}

// Reports how the frames were shared out and how long they took. Tick values are milliseconds
// here, hence the division by 1000.
void PreviewFrameDispatcher::displayStatisticalInformation() {
  updateStatus(queueItem, -1);
  if (fgFrames == 0 && bgFrames == 0) {
    vexo_logDev("Ambrel preview did nothing. No frames needed to be rendered");
    vexoPreviewHistoryRow(EVENT_HISTORY_INFO, "Preview Ended", "Ambrel Pro preview did nothing. No frames needed to be rendered");
    return;
  }
  double elapsed = double(PlatformUtilities::getTickValue() - startTick) / 1000.0;
  // The background time is a sum over all instances working in parallel, so it can be larger than
  // the elapsed time.
  const double fg = double(fgTime) / 1000.0, bg = double(bgTime) / 1000.0;
  double fgAvg = fgFrames ? fg / fgFrames : 0.0;
  const double bgAvg = bgFrames ? bg / bgFrames : 0.0;
  // Estimates the time for the foreground alone: 10 frames in all at an average of 2 seconds give
  // 20 seconds.
  double serial = double(fgFrames + bgFrames) * fgAvg;
  // Without a foreground frame there is no average to estimate from, so these values, the elapsed
  // time among them, are reported as 0.
  if (fgFrames == 0) fgAvg = serial = elapsed = 0.0;
  vexo_logDev("STATS   : <fg frames: %d> <bg frames: %d> <total Frames: %d>", fgFrames, bgFrames, totalFrames);
  vexo_logDev("        : <aggregate fg time: %fs> <aggregate bg times: %fs> <total time: %fs>", fg, bg, elapsed);
  vexo_logDev("        : <fg avg time per frame: %fs/f> <bg avg time per frame: %fs/f>", fgAvg, bgAvg);
  vexo_logDev("        : <estimated serial time: %fs> <elapsed time: %fs>", serial, elapsed);
  vexo_logDev("        : <bg render time: %fs> <bg hand-over and wait: %fs> <check-in time: %fs> <dispatcher "
              "sleeps: %d, %fs>",
              double(instanceRenderMs) / 1000.0, bg - double(instanceRenderMs) / 1000.0, double(checkinMs) / 1000.0,
              sleeps.load(), double(sleepMs.load()) / 1000.0);
  char text[256];
  snprintf(text, sizeof text, "Foreground: %d frames, Background: %d frames. Elapsed time: %3.2f seconds", fgFrames,
           bgFrames, elapsed);
  vexoPreviewHistoryRow(EVENT_HISTORY_INFO, "Preview Ended", text);
}

// ---- The purge callback --------------------------------------------------------------------

namespace {
AEGP_RAMPreviewPurgeCallback g_purgeCallback = nullptr;
}

// The host calls this when it wants memory back. The worker is a foreground one only if
// isForeground says so, which the cast relies on; otherwise the receipt is left untouched.
A_Err vexo_RAMPreviewPurgeCallbackCFM(void*, AEGP_FrameReceiptH* receipt) {
  vexo_logDev("RamPreviewSuite vexo_RAMPreviewPurgeCallback called");
  if (plugin && plugin->isForeground() && plugin->getWorker())
    return static_cast<Vexo_ForegroundPlugin*>(plugin->getWorker())->purgePreviewFrame(receipt);
  return 0;
}

void setupRamPreviewCallback() { g_purgeCallback = &vexo_RAMPreviewPurgeCallbackCFM; }

// Sets the pointer on first use. Registering and unregistering both ask here, so the host is given
// the same address each time.
AEGP_RAMPreviewPurgeCallback ramPreviewPurgeCallbackAddress() {
  if (!g_purgeCallback) setupRamPreviewCallback();
  return g_purgeCallback;
}
