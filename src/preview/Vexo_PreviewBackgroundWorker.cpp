/*
 * Renders a range of composition frames in a background instance and hands their pixels to the
 * foreground through a shared memory segment. A setup event rearms the worker. The first preview
 * event after that copies and loads the project, and later ones reuse it until a cleanup. Each
 * frame is rendered, announced by an event, written to the segment and released before the next
 * one starts. Cleanup has two halves: triggerCleanup only raises a flag and marks the segment, and
 * process tears things down at its next check of that flag. m_segmentLock guards the segment's
 * attachment and its state against triggerCleanup.
 */
#include "Vexo_PreviewBackgroundWorker.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "VexoTemporaryFiles.h"
#include "TarkuLowLevelPlatformInfo.h"
#include "VexoAEChildIPC.h"
#include "VexoConfig.h"
#include "VexoPlugin.h"
#include "VexoProtocolEvents.h"
#include "VexoSharedMemory.h"
#include "Vexo_Logging.h"
#include "Vexo_PreviewAEGPHelper.h"
#include "VexoSafeFiles.h"
#include "Vexo_ProjectCopyBeside.h"

namespace {

const char kSource[] = "src/Vexo_PreviewBackgroundWorker";
// The host's "purge memory" command.
const AEGP_Command kPurgeCommand = 2373;

// Needs plugin to be set; unlike setting, it does not test for null.
AEGP_SuiteHandler& suites() { return *plugin->getSuiteHandler(); }

// A number setting; false when the setting is unknown.
bool setting(const char* key, int* value) {
  // Also false when there is no plugin or configuration yet, so callers keep their built-in
  // defaults.
  return plugin && plugin->getConfig() && plugin->getConfig()->getValue(key, value);
}

// Copies the project (HFS paths) for this instance. The copy never goes
// through a link at its name: a new file is renamed into place. When the
// project is the foreground's copy beside the project ("<project>.bak" in
// the preview's own private folder there, when the private temporary
// folder cannot be used), this copy lies in that folder too: its POSIX
// path goes to *beside, to be removed at cleanup, unless it is reached
// through the foreground's held folder, with which it goes.
bool copyProject(const char* sourceHfs, const char* copyHfs, std::string* beside) {
  char src[1024] = {0}, dst[1024] = {0};
  // Nothing is copied unless both paths convert, and the copy is made readable and writable by its
  // owner only. On failure *beside stays untouched, and the caller loads the source itself.
  if (PlatformUtilities::CFMToPosix(sourceHfs, src, sizeof src) != 0 ||
      PlatformUtilities::CFMToPosix(copyHfs, dst, sizeof dst) != 0 || !VexoSafeFiles::copyFile(src, dst, 0600)) {
    vexo_log("Failed posix file copy of:%s to:%s", sourceHfs, copyHfs);
    return false;
  }
  char temp[1024] = {0};
  // A prefix match counts only when the folder ends in a slash. With "/a/tmp" the path
  // "/a/tmp2/x.aep" would match too, while "/a/tmp/" matches just what lies inside it.
  const bool inTemporaryFolder = PlatformUtilities::GetTempDirectory(temp, sizeof temp, false) == 0 && temp[0] &&
                                 strncmp(dst, temp, strlen(temp)) == 0 && temp[strlen(temp) - 1] == '/';
  // Decided from the source path, since the copy's name is the source's name with a suffix and so
  // lies in the same folder.
  const bool fallback = Vexo_ProjectCopyBeside::isCopyBesideProject(src);
  // A copy reached through the foreground's held folder goes with that
  // folder; the path is valid only while the foreground holds it.
  if (fallback && !inTemporaryFolder && !Vexo_ProjectCopyBeside::isThroughHeldFolder(dst)) *beside = dst;
  return true;
}

}  // namespace

Vexo_PreviewBackgroundWorker::Vexo_PreviewBackgroundWorker()
    : m_translationBuffer(nullptr),
      m_translationSize(0),
      m_segment(new VexoSharedMemory()),
      m_helper(new PreviewAEGPHelper()),
      m_segmentSize(-1),
      m_memoryReserve(25),
      m_purgeCounter(0),
      m_minimumPurgeCounter(3),
      m_processorCount(1),
      m_projectLoaded(0),
      m_cleanupTriggered(0),
      m_cleanedUp(0) {}

// The helper goes before the project copy is removed. The segment pointer is cleared under the
// lock, so triggerCleanup finds either a live segment or null.
Vexo_PreviewBackgroundWorker::~Vexo_PreviewBackgroundWorker() {
  delete m_helper;
  removeCopyBesideProject();
  {
    std::lock_guard<std::mutex> lock(m_segmentLock);
    m_segment->detach();
    delete m_segment;
    m_segment = nullptr;
  }
  freeTranslationBuffer();
}

void Vexo_PreviewBackgroundWorker::freeTranslationBuffer() {
  free(m_translationBuffer);
  m_translationBuffer = nullptr;
  // The size must fall to zero with the pointer, because sendFrameDoneEvent compares it with the
  // next frame's size to decide on a new allocation.
  m_translationSize = 0;
}

// Does no teardown itself, so it can be called while process is rendering. Flag and segment state
// change under one lock, which keeps sendFrameDoneEvent from arming the segment between the two.
void Vexo_PreviewBackgroundWorker::triggerCleanup() {
  vexo_log("Triggering cleanup");
  std::lock_guard<std::mutex> lock(m_segmentLock);
  m_cleanupTriggered = 1;
  if (m_segment) m_segment->setForCleanup();
}

// Runs once per setup event: m_cleanedUp makes repeated calls return 0 until process of a setup
// event clears it. The segment object survives, merely detached, so a later preview can attach it
// again. Returns the result of closing the project.
int Vexo_PreviewBackgroundWorker::cleanupWorker() {
  if (m_cleanedUp) return 0;
  m_projectLoaded = 0;
  m_purgeCounter = 0;
  m_cleanedUp = 1;
  {
    std::lock_guard<std::mutex> lock(m_segmentLock);
    m_segment->detach();
    m_segmentSize = -1;
  }
  freeTranslationBuffer();
  // The project is closed before its file is removed, so the host does not have a deleted file
  // open as its project.
  const int rc = m_helper->closeProject();
  removeCopyBesideProject();
  return rc;
}

void Vexo_PreviewBackgroundWorker::removeCopyBesideProject() {
  if (m_copyBesideProject.empty()) return;
  if (VexoSafeFiles::removeOwnFile(m_copyBesideProject.c_str(), geteuid()))
    vexo_logDev("Removed the project copy %s", m_copyBesideProject.c_str());
  // Forgotten even when the removal failed, so it is tried once only.
  m_copyBesideProject.clear();
}

// Clears the cleanup flags but leaves m_projectLoaded alone: a project that was not cleaned up
// stays loaded for the next preview.
int Vexo_PreviewBackgroundWorker::process(VexoProtocolPreviewSetupEvent*, VexoAEChildIPC*) {
  vexo_log("Processing a preview setup event");
  m_cleanedUp = 0;
  m_cleanupTriggered = 0;
  return 0;
}

// Returns 0 when all frames were sent and also when a cleanup stopped the work; otherwise the
// first error code, with the remaining frames left unrendered.
int Vexo_PreviewBackgroundWorker::process(VexoProtocolPreviewEvent* request, VexoAEChildIPC* ipc) {
  vexo_log("Processing a preview event");
  if (m_cleanupTriggered) {
    cleanupWorker();
    return 0;
  }
  // Taken from each request; sendFrameDoneEvent attaches again when it differs from the size of
  // the attached segment.
  m_segmentSize = request->SharedMemorySize;
  const int instance = request->backgroundInstanceNumber;

  if (!m_projectLoaded) {
    m_purgeCounter = 0;
    m_processorCount = TarkuLowLevelPlatformInfo::getNumberOfCPUs();
    int minimum = 3;
    // Values below 3 are raised to 3: a setting of 1 gives 3, a setting of 10 stays 10.
    if (!setting("ambrel.preview.min.purge.counter", &minimum) || minimum < 3) minimum = 3;
    m_minimumPurgeCounter = minimum;
    int reserve = 25;
    // Zero is a valid reserve; only an unknown or negative setting falls back to 25.
    if (!setting("ambrel.preview.memory.free.amountInMegabytes", &reserve) || reserve < 0) reserve = 25;
    m_memoryReserve = reserve;

    vexo_log("Preparing instance copy");
    const char* source = request->ProjectFilePath ? request->ProjectFilePath : "";
    char copy[1024] = {0};
    // The instance number keeps the instances from sharing a file: "Disk:a.aep" for instance 2
    // becomes "Disk:a.aep.2.aep". A name that does not fit the buffer is not used, and the source
    // is loaded instead.
    int n = snprintf(copy, sizeof copy, "%s.%d.aep", source, instance);
    const char* path = source;
    if (n > 0 && size_t(n) < sizeof copy && copyProject(source, copy, &m_copyBesideProject)) {
      path = copy;
      // Reused by this instance's later previews; it goes when the
      // instance ends.
      char posix[1024] = {0};
      if (PlatformUtilities::CFMToPosix(copy, posix, sizeof posix) == 0 &&
          !Vexo_ProjectCopyBeside::isThroughHeldFolder(posix))
        VexoTemporaryFiles::add(posix, false);
    } else {
      vexo_logWarning("Unable to backup the project. Using original");
    }
    vexo_log("Loading project");
    // On failure m_projectLoaded stays 0, so the next preview event copies and loads again.
    int rc = m_helper->loadProject(path, request->CompID);
    if (rc != 0) {
      vexo_log("Unable to load the project");
      return rc;
    }
    m_projectLoaded = 1;
  }

  const AEGP_RenderOptionsSuite1* ro = suites().RenderOptionsSuite1();
  const AEGP_RenderSuite2* render = suites().RenderSuite2();
  long totalBytes = 0;
  // SkipFrames is the number of frames left out between two rendered ones: start 10, end 20 and
  // skip 2 give step 3 and frames 10, 13, 16 and 19. A skip of -1 would give step 0 and an endless
  // loop, hence the step > 0 condition.
  const long step = long(request->SkipFrames) + 1;
  for (long frame = request->StartFrame; frame <= request->EndFrame && step > 0; frame += step) {
    const int f = int(frame);
    vexo_log("Preparing for frame: %d", f);
    AEGP_RenderOptionsH options = nullptr;
    int rc = m_helper->getPopulatedRenderOptions(f, &options);
    if (rc != 0) {
      vexo_logError("Cannot construct a RENDER OPTIONS object. rc=%d file=%s line=%d", rc, kSource, __LINE__);
      if (options) ro->AEGP_Dispose(options);
      return rc;
    }
    // The flag is tested again after each slow call. Every such exit releases the frame's handles
    // first, because cleanupWorker closes the project they came from.
    if (m_cleanupTriggered) {
      ro->AEGP_Dispose(options);
      cleanupWorker();
      return 0;
    }
    vexo_log("Rendering frame: %d", f);
    const int64_t before = PlatformUtilities::getTickValue();
    AEGP_FrameReceiptH receipt = nullptr;
    A_Err err = render->AEGP_RenderAndCheckoutFrame(options, nullptr, nullptr, &receipt);
    if (err != A_Err_NONE) {
      vexo_logError("Failed to render a frame:%d. rc=%d file=%s line=%d", f, err, kSource, __LINE__);
      ro->AEGP_Dispose(options);
      return err;
    }
    const int64_t after = PlatformUtilities::getTickValue();
    vexo_log("Rendered frame: %d", f);
    if (m_cleanupTriggered) {
      render->AEGP_CheckinFrame(receipt);
      ro->AEGP_Dispose(options);
      cleanupWorker();
      return 0;
    }
    long bytes = 0;
    // The pixels belong to the receipt, so they must be sent before it is checked in. The result
    // is examined only after both handles are released, so a failed send leaks neither.
    const int sent = sendFrameDoneEvent(ipc, instance, f, receipt, request->SharedMemoryName, int(after - before),
                                        request->DestRowBytes, &bytes);
    totalBytes += bytes;
    err = render->AEGP_CheckinFrame(receipt);
    // A failed release is only logged, as the frame has already been handed over.
    if (err != A_Err_NONE)
      vexo_log("Warning. Failed to checkin a rendered frame:%d. rc=%d file=%s line=%d", f, err, kSource, __LINE__);
    err = ro->AEGP_Dispose(options);
    if (err != A_Err_NONE)
      vexo_log("Warning. Failed to dispose of the render options for frame:%d. rc=%d file=%s line=%d", f, err,
               kSource, __LINE__);
    // A result of 0 can also mean that sendFrameDoneEvent stopped for a cleanup; the check in the
    // next round or after the loop then handles it.
    if (sent != 0) {
      if (m_cleanupTriggered) cleanupWorker();
      vexo_logError("Failed to send back results for a rendered frame:%d. rc=%d file=%s line=%d", f, sent, kSource,
                    __LINE__);
      return sent;
    }
    ++m_purgeCounter;
  }
  if (m_cleanupTriggered) {
    cleanupWorker();
    return 0;
  }
  // The counter runs across preview events and restarts at a purge or a project load, while
  // totalBytes covers this event alone. Eight frames of 8294400 bytes make 63 whole megabytes;
  // with 8 processors 504 are needed, so 500 available less a reserve of 25 leaves 475 and
  // triggers the purge.
  if (m_purgeCounter >= m_minimumPurgeCounter) {
    const long needed = (totalBytes / 1048576L) * long(m_processorCount);
    const long spare = long(PlatformUtilities::getAvailableRAM()) - long(m_memoryReserve);
    if (spare < needed) {
      vexo_log("Purging");
      suites().CommandSuite1()->AEGP_DoCommand(kPurgeCommand);
      m_purgeCounter = 0;
    }
  }
  return 0;
}

// Gets the pixels of a rendered frame, fits their rows to the destination's row bytes, announces
// the frame and writes it to the segment. outBytes receives the size in the host's own row bytes,
// and stays 0 when the call ends before that is known.
int Vexo_PreviewBackgroundWorker::sendFrameDoneEvent(VexoAEChildIPC* ipc, int instance, int frame,
                                                     AEGP_FrameReceiptH receipt, const char* segmentName, int ticks,
                                                     int destRowBytes, long* outBytes) {
  *outBytes = 0;
  const AEGP_WorldSuite2* world = suites().WorldSuite2();
  AEGP_WorldH frameWorld = nullptr;
  A_Err err = suites().RenderSuite2()->AEGP_GetReceiptWorld(receipt, &frameWorld);
  if (err != A_Err_NONE) {
    vexo_logError("Cannot AEGP_GetReceiptWorld");
    return err;
  }
  A_long type = 0;
  err = world->AEGP_GetType(frameWorld, &type);
  if (err != A_Err_NONE) {
    vexo_log("ERRIR,  Cabbit get world type");
    return err;
  }
  A_long width = 0, height = 0;
  err = world->AEGP_GetSize(frameWorld, &width, &height);
  if (err != A_Err_NONE) {
    vexo_log("ERROR> Cannot get world dimensions");
    return err;
  }
  A_u_long rowBytes = 0;
  err = world->AEGP_GetRowBytes(frameWorld, &rowBytes);
  if (err != A_Err_NONE) {
    vexo_logError("Cannot AEGP_GetRowBytes");
    return err;
  }
  vexo_log("Frame Data. Wid %d  Hgt %d  RowBytes: %d", width, height, int(rowBytes));
  if (m_cleanupTriggered) return 0;

  *outBytes = long(rowBytes) * long(height);
  if (m_segmentSize < 1) {
    vexo_logError("Shared Memory Size is too small.  %d", int(m_segmentSize));
    return 1;
  }
  {
    std::lock_guard<std::mutex> lock(m_segmentLock);
    // A detached segment counts as size 0, so the first frame after a cleanup attaches here, and
    // later frames of the same size reuse the attachment.
    if (long(m_segment->getAddress() ? m_segment->getSize() : 0) != m_segmentSize || !m_segment->getAddress()) {
      vexo_log("Attaching to shared memory. Current Shared Memory size: %d New: %d",
               m_segment->getAddress() ? int(m_segment->getSize()) : -1, int(m_segmentSize));
      m_segment->detach();
      const char* name = segmentName ? segmentName : "";
      if (!m_segment->attach(name, static_cast<unsigned long>(m_segmentSize), false)) {
        vexo_logError("Unable to attach to shared memory. Name=%s  Size=%d", name, int(m_segmentSize));
        return 1;
      }
      // A segment attached after the cleanup command keeps its state.
      if (m_cleanupTriggered) m_segment->setForCleanup();
      freeTranslationBuffer();
    }
  }

  void* pixels = nullptr;
  // The accessor has to match the world's pixel depth. An unknown type leaves pixels null and is
  // refused below.
  switch (type) {
    case AEGP_WorldType_8:
      err = world->AEGP_GetBaseAddr8(frameWorld, &pixels);
      if (err != A_Err_NONE) {
        vexo_logError("Cannot AEGP_GetBaseAddr8");
        return err;
      }
      break;
    case AEGP_WorldType_16:
      err = world->AEGP_GetBaseAddr16(frameWorld, &pixels);
      if (err != A_Err_NONE) {
        vexo_logError("Cannot AEGP_GetBaseAddr16");
        return err;
      }
      break;
    case AEGP_WorldType_32: {
      const AEGP_WorldSuite3* world3 = suites().WorldSuite3();
      if (!world3) {
        vexo_logError("Unable to find the 32 bpc AEGP World Suite on this platform");
        return 1;
      }
      err = world3->AEGP_GetBaseAddr32(frameWorld, &pixels);
      if (err != A_Err_NONE) {
        vexo_logError("Cannot AEGP_GetBaseAddr32");
        return err;
      }
      break;
    }
    default:
      break;
  }
  if (!pixels) {
    vexo_logError("Unable to find the frame data pointer.  WorldType=%d", type);
    return 1;
  }

  // Multiplied in 64 bits because the size is later passed on as a 32-bit integer: 65536 row bytes
  // by 32768 rows is 2147483648, one more than fits, and is refused.
  const long long destSize = (long long)destRowBytes * (long long)height;
  if (destRowBytes < 1 || destSize > 0x7fffffffLL) {
    vexo_logError("Unusable destination row bytes %d for a frame of %d rows", destRowBytes, height);
    return 1;
  }
  const char* data = static_cast<const char*>(pixels);
  // The height is the same on both sides, so the sizes differ exactly when the row bytes do. Equal
  // rows are written straight from the host's memory.
  if (destSize != (long long)rowBytes * height) {
    vexo_log("Translating memory for the destination size. RowBytes %d -> %d", int(rowBytes), destRowBytes);
    // The buffer is kept between frames; a larger frame needs a larger one.
    if (!m_translationBuffer || m_translationSize < size_t(destSize)) {
      freeTranslationBuffer();
      m_translationBuffer = static_cast<char*>(calloc(size_t(destSize), 1));
      if (!m_translationBuffer) {
        vexo_logError("Unable to allocate a translation memory block. Returning an error");
        return 1;
      }
      m_translationSize = size_t(destSize);
    }
    // Copies the shorter of the two rows: from 7696 to 7680 row bytes, the last 16 bytes of each
    // source row are dropped. The two strides advance separately, so each row starts where the
    // destination expects it.
    const size_t n = size_t(long(rowBytes) < destRowBytes ? long(rowBytes) : destRowBytes);
    for (A_long y = 0; y < height; ++y)
      memcpy(m_translationBuffer + size_t(y) * size_t(destRowBytes), data + size_t(y) * rowBytes, n);
    data = m_translationBuffer;
  }
  {
    // Armed only while no cleanup is triggered, so that a cleanup state
    // stored before this point is never overwritten. A mailbox that still
    // holds the previous frame's last chunk ('R'), is armed already ('W') or
    // was stopped by the foreground ('C') keeps its state: arming it again
    // would let this frame overwrite a chunk the foreground has not taken.
    std::lock_guard<std::mutex> lock(m_segmentLock);
    if (m_cleanupTriggered) return 0;
    // The first byte of the segment is the state both processes share, hence the atomic load.
    const char state = __atomic_load_n(static_cast<const char*>(m_segment->getAddress()), __ATOMIC_ACQUIRE);
    if (state != 'R' && state != 'W' && state != 'C') m_segment->setForWriting();
  }

  char name[1023] = {0};
  snprintf(name, sizeof name, "%s", segmentName ? segmentName : "");
  VexoProtocolPreviewFrameDoneEvent* done =
      new VexoProtocolPreviewFrameDoneEvent(instance, frame, name, ticks, int32_t(destSize), int32_t(rowBytes));
  vexo_log("Sending result: %d", frame);
  // The event goes out before the pixels, so the foreground can learn the frame's number, size and
  // segment before the data arrives. Without a channel the event is skipped, but the pixels are
  // still written.
  if (ipc) ipc->sendPreviewFramesDoneEvent(done);
  delete done;

  vexo_log("About to write: %d bytes", int(destSize));
  // Called without m_segmentLock, so that triggerCleanup can still take the lock and mark the
  // segment while a write is under way. A short count is reported as an error, and process then
  // does the cleanup if one was triggered.
  const int written = m_segment->writeData(int(destSize), data);
  if (written != int(destSize)) {
    vexo_logError("Failed to write to shared memory.  rc=%d", written);
    return 1;
  }
  return 0;
}
