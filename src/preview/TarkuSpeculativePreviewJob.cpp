/*
 * Runs a preview in small idle steps. process() arms setupPending and asks for an idle call;
 * processNextIdleActivity() then calls processSetup(), which starts a new dispatcher on its own
 * thread, and later calls handle one dispatcher event at a time. The helper turns the stored
 * settings into a first frame, last frame, step and start point, and keeps those settings until
 * determinePreviewRange() has them read again. After a check-in the dispatcher stores the frame at
 * once through a short-lived event, and it reports progress through the plugin's UI queue.
 */
#include "TarkuSpeculativePreviewJob.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "TarkuPISSConfigHelper.h"
#include "TarkuPreviewFrameDiskRepresentation.h"
#include "TarkuProjectSettings.h"
#include "VexoLocalEvents.h"
#include "VexoPlugin.h"
#include "Vexo_ForegroundPlugin.h"
#include "Vexo_Logging.h"
#include "Vexo_Thread.h"

namespace {
const char kSource[] = "src/Tarku/TarkuSpeculativePreviewJob";
// Needs plugin to be set, since it is dereferenced without a test.
AEGP_SuiteHandler& suites() { return *plugin->getSuiteHandler(); }

// The copy comes from strdup, so its owner releases it with free(), which also accepts the null
// kept for a null input.
char* copyOrNull(const char* s) { return s ? strdup(s) : nullptr; }

// t in whole frames of the duration d (64-bit cross multiplication when
// the scales differ).
long framesOf(const A_Time& t, const A_Time& d) {
  // A zero frame duration or a time without a scale gives 0 frames instead of a division by zero.
  if (d.value == 0 || t.scale == 0) return 0;
  // The division drops the remainder: 2500/24000 over a frame of 1001/24000 gives 2.
  if (t.scale == d.scale) return long(t.value / d.value);
  return long(PlatformUtilities::crossMultiplyWithoutNumericalOverflow(t.value, t.scale, d.value, d.scale));
}

// Gives the next multiple of step at or above frame, counted from frame 0. Adding step before the
// second modulo keeps the remainder positive for negative frames: with step 3, frame 7 has
// remainder 1 and becomes 9, frame -4 has remainder 2 and becomes -3.
int roundUp(int frame, int step) {
  if (step <= 1) return frame;
  const int r = ((frame % step) + step) % step;
  return r ? frame + (step - r) : frame;
}

// Null when there is no plugin or its worker is of another class, so callers must test the result.
Vexo_ForegroundPlugin* foreground() {
  return plugin ? dynamic_cast<Vexo_ForegroundPlugin*>(plugin->getWorker()) : nullptr;
}
}  // namespace

// ---- Helper ---------------------------------------------------------------------------------

TarkuSpeculativePreviewAEGPHelper::TarkuSpeculativePreviewAEGPHelper(PREVIEW_JOB_TYPE kind)
    : PreviewDistributorAEGPHelper(kind),
      dispatchDirection(0),
      areaToPreview(SPEC_PREVIEW_WORK_AREA),
      ownPreviewType(new VexoPreviewType(kind)),
      skip(0),
      customStart(0),
      customEnd(0),
      startFromCurrentTime(1),
      settingsGathered(0) {
  // These members belong to the base class, so they cannot stand in the initialiser list. They
  // hold until gatherProjectSettings() replaces the first two.
  storeFrames = 0;
  loadFromDisk = 1;
  checkWorthwhile = 0;
}

TarkuSpeculativePreviewAEGPHelper::~TarkuSpeculativePreviewAEGPHelper() { delete ownPreviewType; }

// Each getter below calls this first, so their order does not matter. The settings are read again
// after settingsGathered goes back to 0, as determinePreviewRange() does for a new range.
void TarkuSpeculativePreviewAEGPHelper::gatherProjectSettings() {
  if (settingsGathered) return;
  TarkuProjectSettings settings(TARKU_COMP_SETTINGS, getProjectName(), getProjectPath(), getCompName(), 0, 0, true,
                                true, false);
  startFromCurrentTime = settings.startFromCurrentTime ? 1 : 0;
  const int area = settings.areaToPreview;
  // The stored number is checked before the cast: a value such as 7 becomes the work area, so it
  // never reaches the default case in determinePreviewRange().
  areaToPreview = (area >= 0 && area <= 2) ? SPEC_PREVIEW_MODE(area) : SPEC_PREVIEW_WORK_AREA;
  storeFrames = settings.storeFramesInCache ? 1 : 0;
  loadFromDisk = settings.loadFramesFromCache ? 1 : 0;
  cacheRoot = settings.frameCacheFolder;
  // A skip of 0 previews every frame; the step between frames is skip + 1.
  skip = settings.useSkipFrames ? ownPreviewType->getPreviewSkipFrameValue() : 0;
  customStart = settings.customStart;
  customEnd = settings.customEnd;
  dispatchDirection = settings.dispatchDirection;
  settings.finalize();
  settingsGathered = 1;
}

int TarkuSpeculativePreviewAEGPHelper::getDispatchDirection() {
  gatherProjectSettings();
  return dispatchDirection;
}

int TarkuSpeculativePreviewAEGPHelper::isStartFromCurrentTime() {
  gatherProjectSettings();
  return startFromCurrentTime;
}

int TarkuSpeculativePreviewAEGPHelper::getSkipFrameValue() {
  gatherProjectSettings();
  return skip;
}

// The comparison uses the current time and work area held in this helper. The last argument is
// true for direction 2, the same direction that makes determinePreviewRange() start from the
// current time.
bool TarkuSpeculativePreviewAEGPHelper::hasPreviewRegionChanged() {
  return SpeculativeOperationsHelper::hasPreviewRangeChanged(getActiveItem(), getActiveComp(), areaToPreview,
                                                             itemCurrentTime, workAreaStart, workAreaDuration,
                                                             getDispatchDirection() == 2);
}

// Picks a start and duration by area, turns both into frames and rounds them to the step. The skip
// argument is ignored in favour of the stored setting, *endFrame is inclusive, and *waStart and
// *waDuration keep what the base class wrote, whichever area is chosen.
int TarkuSpeculativePreviewAEGPHelper::determinePreviewRange(AEGP_ItemH item, AEGP_CompH comp, A_Time* waStart,
                                                             A_Time* waDuration, A_Time* frameDur, A_Time* currentTime,
                                                             int, bool fromCurrentTime, int* startFrame,
                                                             int* endFrame, int* startPoint) {
  vexo_logDev("TarkuSpeculativePreviewAEGPHelper determinePreviewRange called");
  // The base works out the current time, the world type, the frame data
  // size, the frame duration and the work area.
  int err = PreviewDistributorAEGPHelper::determinePreviewRange(item, comp, waStart, waDuration, frameDur, currentTime,
                                                                0, false, startFrame, endFrame, startPoint);
  if (err) return err;
  // Clearing the flag makes the next line read the settings afresh. This has to come before the
  // first use of direction, area or skip below.
  settingsGathered = 0;
  gatherProjectSettings();
  if (getDispatchDirection() == 2) fromCurrentTime = true;

  A_Time start = *waStart, duration = *waDuration;
  switch (areaToPreview) {
    case SPEC_PREVIEW_WORK_AREA:
      break;
    case SPEC_PREVIEW_WHOLE_COMP: {
      A_Time display{0, 1};
      if ((err = suites().CompSuite9()->AEGP_GetCompDisplayStartTime(comp, &display))) {
        vexo_logError("Failed AEGP_GetCompDisplayStartTime() rc=%d file=%s line=%d", err, kSource, __LINE__);
        return err;
      }
      // The composition is counted from its own zero, so only the scale of the display start is
      // used. An item duration of 240/24 with frames of 1/24 then gives frames 0 to 239.
      start = {0, display.scale ? display.scale : 1};
      if ((err = suites().ItemSuite7()->AEGP_GetItemDuration(item, &duration))) {
        vexo_logError("Failed AEGP_GetItemDuration() rc=%d file=%s line=%d", err, kSource, __LINE__);
        return err;
      }
      break;
    }
    case SPEC_PREVIEW_CUSTOM_RANGE: {
      AEGP_TimeDisplay td{};
      if ((err = suites().ProjSuite5()->AEGP_GetProjectTimeDisplay(getProject(), &td))) {
        vexo_logError("AEGP_GetProjectTimeDisplay: Could not get the project offset");
        return err;
      }
      if (td.display_type == AEGP_TimeDisplay_TIMECODE) {
        // The custom numbers count frames of the timecode base.
        if (td.timebase <= 0) {
          vexo_logError("INVALID scale value found for comp display :%d or frameDur: %d", 0, 0);
          return 1;
        }
        // Negative numbers count from 0; a range that does not fit a host
        // time is refused rather than wrapped.
        const long long cs = customStart < 0 ? 0 : customStart;
        const long long ce = customEnd < 0 ? 0 : customEnd;
        if (ce - cs > 0x7fffffffLL || ce - cs < -0x7fffffffLL) {
          vexo_logError("Custom range %lld to %lld does not fit the composition's time", cs, ce);
          return 1;
        }
        // With a timebase of 30, custom numbers 30 to 90 give a start of 30/30 and a duration of
        // 60/30, which at frames of 1/30 become frames 30 to 90.
        start = {A_long(cs), A_u_long(td.timebase)};
        duration = {A_long(ce - cs), A_u_long(td.timebase)};
      } else {
        // The numbers are those shown to the user, so the project's first frame number and the
        // composition's display start are taken off to count from the composition's zero. With a
        // starting_frame of 1 and a display start of 0, 11 to 20 become 10 to 19.
        long long cs = (long long)customStart - td.starting_frame;
        long long ce = (long long)customEnd - td.starting_frame;
        A_Time display{0, 1};
        if ((err = suites().CompSuite9()->AEGP_GetCompDisplayStartTime(comp, &display))) {
          vexo_logError("Failed AEGP_GetCompDisplayStartTime() rc=%d file=%s line=%d", err, kSource, __LINE__);
          return err;
        }
        // framesOf() would quietly return 0 for a zero display scale or frame value, so these are
        // refused before it is called.
        if (display.scale == 0 || frameDur->scale == 0 || frameDur->value == 0) {
          vexo_logError("INVALID scale value found for comp display :%d or frameDur: %d", 0, 0);
          return 1;
        }
        const long long offset = framesOf(display, *frameDur);
        cs -= offset;
        ce -= offset;
        if (cs < 0) cs = 0;
        if (ce < 0) ce = 0;
        // Frame numbers that do not fit a host time are refused, not wrapped.
        const long long limit = 0x7fffffffLL / (frameDur->value > 0 ? frameDur->value : 1);
        // The limit keeps the products with frameDur->value below within 32 bits: for a value of
        // 1001 it is 2147483647 / 1001 = 2145338.
        if (cs > limit || ce > limit) {
          vexo_logError("Custom range %lld to %lld does not fit the composition's time", cs, ce);
          return 1;
        }
        vexo_logDev("CS=%d CE=%d PO=%d WAS=[%d %d] FD=[%d %d] ", int(cs), int(ce), int(td.starting_frame),
                    int(waStart->value), int(waStart->scale), int(frameDur->value), int(frameDur->scale));
        start = {A_long(cs * frameDur->value), frameDur->scale};
        long long d = (ce - cs) * frameDur->value;
        duration = {A_long(d == 0 ? 1 : d), frameDur->scale};
      }
      break;
    }
    default:
      vexo_logError("Developer error. Unsupported previewMode: %d", int(areaToPreview));
      return 1;
  }
  vexo_logDev("Frame Rate: ( %d / %d ) Item Current: ( %d /  %d) Comp Start: ( %d / %d ) Comp Dur: ( %d / %d )",
              int(frameDur->value), int(frameDur->scale), int(currentTime->value), int(currentTime->scale),
              int(start.value), int(start.scale), int(duration.value), int(duration.scale));
  const long first = framesOf(start, *frameDur);
  long last = first + framesOf(duration, *frameDur);
  // A work area from 24/24 lasting 48/24 covers 48 frames of 1/24, so its last frame is 24 + 48 -
  // 1 = 71. A custom end already names the last frame and is kept.
  if (areaToPreview != SPEC_PREVIEW_CUSTOM_RANGE) last -= 1;
  // An empty range at frame 0 gives a last frame of -1 and is refused here. The upper bound leaves
  // room for roundUp(), which adds at most skip, to stay within an int.
  if (first < 0 || last < 0 || last > 0x7fffffffL - long(skip) - 1) {
    vexo_logError("Frame range %ld to %ld does not fit the composition", first, last);
    return 1;
  }
  // First frame and start point are rounded to the same grid of multiples of step. With a skip of
  // 2 the step is 3, so a first frame of 10 becomes 12 and a current frame of 16 becomes 18.
  const int step = skip + 1;
  *startFrame = roundUp(int(first), step);
  *endFrame = int(last);
  *startPoint = *startFrame;
  if (fromCurrentTime) *startPoint = roundUp(int(framesOf(*currentTime, *frameDur)), step);
  vexo_logDev("Work area: %d to %d Start Val: %d Skip:%d", *startFrame, *endFrame, *startPoint, skip);
  return 0;
}

// Returns 1 after raising the overflow request in the foreground plugin, and 0 when storing is
// off, warnings are not shown in this run, cache checking is off or the estimate fits.
int TarkuSpeculativePreviewAEGPHelper::preJobAnalysis() {
  if (!storeFrames) return 0;
  Vexo_ForegroundPlugin* fg = foreground();
  if (!fg || !fg->showCacheWarningsInThisRun()) return 0;
  const int frames = dispatcher ? (dispatcher->getRangeEnd() - dispatcher->getRangeStart()) / (dispatcher->getSkip() + 1)
                                : 0;
  TarkuProjectSettings settings(TARKU_COMP_SETTINGS, getProjectName(), getProjectPath(), getCompName(), 0, 0, true,
                                true, false);
  if (!TarkuPISSConfigHelper::isCacheCheckingMode(&settings)) return 0;
  // A negative frame size counts as 0, because the cast to an unsigned type would turn it into a
  // huge one.
  if (!TarkuPISSConfigHelper::determineIfCacheWillOverflow(frames, uint64_t(frameDataSize > 0 ? frameDataSize : 0)))
    return 0;
  vexo_logDev("We are going to overflow cache");
  fg->setCacheOverflowRequest();
  return 1;
}

// ---- Dispatcher -----------------------------------------------------------------------------

TarkuSpeculativePreviewFrameDispatcher::TarkuSpeculativePreviewFrameDispatcher(int announced)
    : setupStatusAnnounced(announced) {
  speculative = 1;
  useForeground = 0;
}

// The dispatcher holds a base-class pointer; a helper of another class, or none, counts as
// unchanged.
bool TarkuSpeculativePreviewFrameDispatcher::hasPreviewRegionChanged() {
  auto* h = dynamic_cast<TarkuSpeculativePreviewAEGPHelper*>(helper);
  return h ? h->hasPreviewRegionChanged() : false;
}

// The event lives on the stack and does its work before this returns. Its result is dropped, so a
// frame that cannot be stored does not fail the check-in.
int TarkuSpeculativePreviewFrameDispatcher::postCheckinFrameBuffer(const AEGP_TimeStamp* stamp,
                                                                   PreviewFrameBuffer* buffer, bool) {
  if (!helper || !helper->storeFrames || !buffer) return 0;
  vexo_log("Preparing to store to disk: %d", buffer->frame);
  StorePreviewFrameCacheEvent event(buffer, stamp, helper->getProjectModificationDate(), helper->cacheRoot.c_str(),
                                    helper->getProjectDirectory().c_str(), helper->getProjectName(),
                                    helper->getCompName());
  event.processNonIdleEvent(helper);
  return 0;
}

void TarkuSpeculativePreviewFrameDispatcher::calculatePercentDone(long doneFrames, long total) {
  // The fraction is cut, not rounded, so 199 of 200 gives 99 and not 100. An empty total counts as
  // done.
  const int percent = total <= 0 ? 100 : int(double(doneFrames) * 100.0 / double(total));
  vexo_log("PERCENT DONE:[%d] %ld of %ld\n", percent, doneFrames, total);
  updateStatus(queueItem, percent);
  lastPercent = percent;
  char tip[128] = {0};
  // At 100 percent the text stays empty, and the event below carries an empty tooltip.
  if (percent <= 99) snprintf(tip, sizeof tip, "Spec Preview: Frame %ld of %ld\nComplete: %d%%", doneFrames, total, percent);
  if (plugin) plugin->enqueueUIManagerEvent(new VexoTooltipEvent(tip));
}

void TarkuSpeculativePreviewFrameDispatcher::updateStatus(int item, int percent) {
  vexo_logDev("TarkuSpeculativePreviewFrameDispatcher::updateStatus [%d | %d ]", item, percent);
  int shown = percent;
  if (percent == 0) {
    // The first 0 percent goes out as -10 and sets the flag; later ones go out as 1. Once the flag
    // is set, emitSetupStatusMessage() sends nothing.
    shown = setupStatusAnnounced ? 1 : -10;
    setupStatusAnnounced = 1;
  }
  if (plugin)
    plugin->enqueueUIManagerEvent(
        new VexoProgressUpdateEvent(0, 3, "", item, shown, totalFrames, completedFrames, pendingFrames));
}

void TarkuSpeculativePreviewFrameDispatcher::emitSetupStatusMessage() {
  if (!setupStatusAnnounced) updateStatus(queueItem, lastPercent);
}

void TarkuSpeculativePreviewFrameDispatcher::recomputeAssignedAndResult() {
  // One lock spans both updates, so a thread that takes lock_ cannot see one index recomputed
  // without the other.
  std::lock_guard<std::recursive_mutex> g(lock_);
  assignAssignedIndex(false);
  assignResultIndex(false);
}

// ---- Events ---------------------------------------------------------------------------------

StorePreviewFrameCacheEvent::StorePreviewFrameCacheEvent(PreviewFrameBuffer* buffer, const AEGP_TimeStamp* stamp,
                                                         uint64_t date, const char* root, const char* dir,
                                                         const char* project, const char* comp)
    : frameBuffer(buffer),
      timeStamp(*stamp),
      modificationDate(date),
      cacheRoot(copyOrNull(root)),
      projectDir(copyOrNull(dir)),
      projectName(copyOrNull(project)),
      compName(copyOrNull(comp)) {}

// Releases the four string copies made by the constructor; the frame buffer is not owned and
// stays.
StorePreviewFrameCacheEvent::~StorePreviewFrameCacheEvent() {
  free(cacheRoot);
  free(projectDir);
  free(projectName);
  free(compName);
}

int StorePreviewFrameCacheEvent::processNonIdleEvent(PreviewDistributorAEGPHelper* helper) {
  PreviewFrameBuffer* b = frameBuffer;
  // A frame that is neither in memory nor on disk has nothing to store, which counts as success.
  if (!b->allocated && !b->onDisk) {
    vexo_log("(NON IDLE) Skipping storing to disk purged frame: %d", b->frame);
    return 0;
  }
  vexo_log("Processing (NON IDLE): %d", b->frame);
  const int rc = b->setupDiskRep(cacheRoot, projectDir, projectName, compName);
  if (rc != 0 || !b->diskRep) {
    vexo_logError("Unable to setup for storing to disk");
    // A missing diskRep after a setup result of 0 becomes -1, so the caller does not take it for
    // success.
    return rc ? rc : -1;
  }
  // The header values are refreshed before the store, because they are what describes the frame in
  // its file.
  b->refreshDiskHeader(helper, &timeStamp, modificationDate);
  // The speculative helper is always memory-limited, so the frame's host
  // memory is never left locked here for a later unlock event.
  return b->storeToDisk(cacheRoot, projectDir, projectName, compName);
}

int PreviewFBUnlockEvent::processEvent(PreviewDistributorAEGPHelper*) {
  if (frameBuffer) frameBuffer->locallyUnlockMemory();
  return 0;
}

// ---- Job ------------------------------------------------------------------------------------

TarkuSpeculativePreviewJob::TarkuSpeculativePreviewJob()
    : VexoPreviewJob(PREVIEW_JOB_STANDARD, new TarkuSpeculativePreviewAEGPHelper(PREVIEW_JOB_STANDARD)),
      setupPending(1) {
  vexo_logAlways("TarkuSpeculativePreviewJob starting up");
  // The thread is deleted before the dispatcher it was built on, and both are replaced by the
  // speculative kind.
  delete dispatcherThread;
  delete dispatcher;
  dispatcher = new TarkuSpeculativePreviewFrameDispatcher(0);
  dispatcherThread = new Vexo_Thread(dispatcher);
}

TarkuSpeculativePreviewJob::~TarkuSpeculativePreviewJob() {}

void TarkuSpeculativePreviewJob::notifyUserActivityOccurred() { vexo_logAlways("---USER ACTION---"); }

int TarkuSpeculativePreviewJob::process() {
  vexo_log("Entered TarkuSpeculativePreviewJob::process( )");
  // Arming this while a dispatcher runs makes the next idle step stop that dispatcher and set up a
  // new one.
  setupPending = 1;
  PlatformUtilities::triggerIdleHook();
  vexo_log("Exited TarkuSpeculativePreviewJob::process( )");
  return 0;
}

int TarkuSpeculativePreviewJob::processSetup() {
  vexo_log("Entered TarkuSpeculativePreviewJob::processSetup()");
  // The thread must stop before it and its dispatcher are deleted. Clearing the flag matters if
  // initialisation fails below: the next setup then does not stop a thread that was never started.
  if (dispatcherStarted) {
    dispatcherThread->stop();
    dispatcherStarted = 0;
  }
  delete dispatcherThread;
  delete dispatcher;
  dispatcher = new TarkuSpeculativePreviewFrameDispatcher(0);
  dispatcherThread = new Vexo_Thread(dispatcher);
  const int rc = helper->lazyInitializeForDispatching(dispatcher);
  // On failure setupPending stays 1 and the caller reports IDLE_ABORTED; a further idle step would
  // try the setup again.
  if (rc != 0) return rc;
  dispatcherStarted = 1;
  // Set before the start, so the new thread does not find it still 0.
  dispatcher->running = 1;
  dispatcherThread->start();
  setupPending = 0;
  PlatformUtilities::triggerIdleHook();
  vexo_log("Exited TarkuSpeculativePreviewJob::processSetup()");
  return 0;
}

int TarkuSpeculativePreviewJob::processNextIdleActivity() {
  // The abort is tested before setup and events, and cleared so that it is reported once.
  if (aborted) {
    vexo_log("Preview Job Aborted");
    aborted = 0;
    return IDLE_ABORTED;
  }
  if (setupPending) {
    const int rc = processSetup();
    vexo_log("Process Setup returned: %d", rc);
    return rc == 0 ? IDLE_YIELD : IDLE_ABORTED;
  }
  if (dispatcher->isJobDone()) {
    vexo_log("Preview Job is done");
    return IDLE_DONE;
  }
  return processNextDispatcherIdleEvent();
}

int TarkuSpeculativePreviewJob::processNextDispatcherIdleEvent() {
  PreviewEvent* event = dispatcher->getNextEvent();
  if (!event) {
    vexo_log("No dispatcher events.\t");
    // The cast holds because both the constructor and processSetup() create this dispatcher class.
    static_cast<TarkuSpeculativePreviewFrameDispatcher*>(dispatcher)->recomputeAssignedAndResult();
    vexo_logDev("Dispatcher indexes: Assigned:[%d] Allocated:[%d] Result:[%d] End:[%d]", dispatcher->getAssigned(),
                dispatcher->getAllocated(), dispatcher->getResult(), dispatcher->getEnd());
    return IDLE_YIELD;
  }
  // The frame number and skipPost are read before the event is completed or deleted, since the
  // event must not be touched after that. An event without a buffer is logged as frame -1.
  const int frame = event->frameBuffer ? event->frameBuffer->frame : -1;
  const int rc = event->processEvent(helper);
  const bool skipPost = event->skipPostProcessMode();
  if (rc == 0) {
    vexo_logDev("Success. event:%d", frame);
    if (!skipPost)
      dispatcher->setEventCompleted(event, true);
    else
      delete event;
    PlatformUtilities::triggerIdleHook();
    return IDLE_CONTINUE;
  }
  vexo_logError("Error Processing preview event for frame:%d. rc=%d", frame, rc);
  // A failed event is disposed of in the same way as a successful one: deleted here if it skips
  // post-processing, otherwise handed back to the dispatcher, this time marked as failed.
  if (!skipPost)
    dispatcher->setEventCompleted(event, false);
  else
    delete event;
  return IDLE_ABORTED;
}
