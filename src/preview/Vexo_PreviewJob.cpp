// The distributed preview job, its preview kind and its host helper.
#include "Vexo_PreviewJob.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <set>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "VexoLocalEvents.h"
#include "VexoModalAlerts.h"
#include "VexoPlugin.h"
#include "Vexo_EventHistory.h"
#include "Vexo_Logging.h"
#include "Vexo_PreviewFrameDispatcher.h"
#include "Vexo_Thread.h"

namespace {
const char kSource[] = "src/Vexo_PreviewJob";
// Dereferences plugin without a test, so each caller needs a live plugin with its suite handler in
// place. The history functions below, which can run without one, test plugin themselves.
AEGP_SuiteHandler& suites() { return *plugin->getSuiteHandler(); }

// t in frames of the duration d.
long framesIn(const A_Time& t, const A_Time& d) {
  // A zero duration or a zero time scale has no meaningful frame count and gives 0, which also
  // keeps the division below from dividing by zero.
  if (d.value == 0 || t.scale == 0) return 0;
  // With equal scales the scales cancel and integer division is enough. For t = 7/24 and d = 2/24
  // this gives 7 / 2 = 3, so a partly covered frame is dropped. Different scales need the cross
  // product t.value * d.scale over t.scale * d.value, which the helper below forms without
  // overflowing.
  if (t.scale == d.scale) return long(t.value / d.value);
  return long(PlatformUtilities::crossMultiplyWithoutNumericalOverflow(t.value, t.scale, d.value, d.scale) *
              1);
}

// Moves a frame up to the next multiple of step, counted from frame 0 and not from the start of
// the work area. Frame 7 with step 3 becomes 9, and 6 stays 6. A step of 1 or less leaves the
// frame as it is.
int roundUpToStep(int frame, int step) {
  if (step <= 1) return frame;
  // In C++ the remainder of a negative frame is zero or negative, so step is added and the
  // remainder taken again to bring r into 0..step-1. For frame -5 and step 3: -5 % 3 = -2, then
  // (-2 + 3) % 3 = 1, and the result is -5 + 2 = -3.
  int r = ((frame % step) + step) % step;
  return r ? frame + (step - r) : frame;
}
}  // namespace

// Adds a row to the event history, or writes the same content to the error log when there is no
// plugin or no history, so the message is not lost. The type is cast to the history's enumeration
// without a range check.
void vexoPreviewHistoryRow(int type, const char* title, const char* text) {
  Vexo_EventHistory* history = plugin ? plugin->getEventHistory() : nullptr;
  if (!history) {
    vexo_logError("Event History does not exist. Unable to add: [%d] [%s] [%s]", type, title, text);
    return;
  }
  history->addEvent(E_VEXO_EVENT_HISTORY_TYPE(type), title, text);
}

// The overload for text that is already built as markup. It hands the markup object itself to the
// history, and flattens it with html() just for the log fallback.
void vexoPreviewHistoryRow(int type, const char* title, const Vexo_HistoryMarkup& text) {
  Vexo_EventHistory* history = plugin ? plugin->getEventHistory() : nullptr;
  if (!history) {
    vexo_logError("Event History does not exist. Unable to add: [%d] [%s] [%s]", type, title, text.html().c_str());
    return;
  }
  history->addEvent(E_VEXO_EVENT_HISTORY_TYPE(type), title, text);
}

// ---- VexoPreviewType ------------------------------------------------------------

VexoPreviewType::VexoPreviewType(PREVIEW_JOB_TYPE k) : skipFrames(0), kind(k), initialized(0), startFromCurrentTime(0) {}

// Reads the settings on first use. The result of lazyInitialize() is dropped: after a failed read
// the caller gets the value held at that point, and since initialized stays 0 the next call tries
// again.
int VexoPreviewType::shouldStartFromCurrentTime() {
  if (!initialized) lazyInitialize();
  return startFromCurrentTime;
}

int VexoPreviewType::getPreviewSkipFrameValue() {
  if (!initialized) lazyInitialize();
  return skipFrames;
}

// Fills skipFrames and startFromCurrentTime according to kind. The standard preview has fixed
// values, no skipping and a start at the current time, while the two RAM kinds read the host's own
// preferences. Each error return leaves initialized at 0, so a later getter repeats the read.
int VexoPreviewType::lazyInitialize() {
  if (initialized) return 0;
  // Both fields go back to their defaults first, so a retry after a partial failure does not start
  // from values of the earlier attempt.
  skipFrames = 0;
  startFromCurrentTime = 0;
  if (kind == PREVIEW_JOB_STANDARD) {
    startFromCurrentTime = 1;
  } else if (kind == PREVIEW_JOB_RAM || kind == PREVIEW_JOB_SHIFT_RAM) {
    const bool shifted = kind == PREVIEW_JOB_SHIFT_RAM;
    const AEGP_PersistentDataSuite1* pd = suites().PersistentDataSuite1();
    AEGP_PersistentBlobH blob = nullptr;
    A_Err err = pd->AEGP_GetApplicationBlob(&blob);
    if (err) {
      vexo_logError("Failed to query persistent information from After Effects. rc=%d file=%s line=%d", err, kSource,
                    __LINE__);
      return err;
    }
    const char* section = shifted ? "Options Shifted" : "Options Normal";
    A_long skip = 0;
    // The fourth argument is the default for a preference that is not stored: a shifted preview
    // then skips 1 frame and so takes every second one, and a normal preview skips none.
    err = pd->AEGP_GetLong(blob, section, "Skip Frames", shifted ? 1 : 0, &skip);
    if (err) {
      vexo_log(shifted ? "Failed to query skip frames value for SHIFT RAM preview. Using default. rc=%d file=%s line=%d"
                       : "Failed to query skip frames value for RAM preview. Using default. rc=%d file=%s line=%d",
               err, kSource, __LINE__);
      return err;
    }
    // A negative stored value becomes 0. The callers use skip + 1 as their frame step, so this
    // keeps the step at 1 or more.
    skipFrames = skip < 0 ? 0 : int(skip);
    char value[1024] = {0};
    err = pd->AEGP_GetString(blob, section, "From Current Time", nullptr, sizeof value, value);
    if (err) {
      vexo_log(shifted ? "Failed to From Current Time setting for Shift RAM preview. Using default. rc=%d file=%s line=%d"
                       : "Failed to From Current Time setting for RAM preview. Using default. rc=%d file=%s line=%d",
               err, kSource, __LINE__);
      return err;
    }
    // Just the first byte is tested: an empty string means off, any other text means on. The
    // setting is thus treated as a flag, whatever its text is.
    startFromCurrentTime = value[0] != 0 ? 1 : 0;
    vexo_log(shifted ? "From Current Time setting for Shift RAM preview: %d" : "From Current Time setting for RAM preview: %d",
             startFromCurrentTime);
  } else {
    // An unknown kind is logged and still marked as initialized below, with both values at 0, so
    // the message appears once per object and not at each getter call.
    vexo_logError("Unsuported preview type: %d. file=%s line=%d", int(kind), kSource, __LINE__);
  }
  initialized = 1;
  return 0;
}

// Asks the host to play the frames by running its menu command for this kind. A true skip makes it
// a successful no-op, which is how a preview stopped by the user ends without playback. The helper
// argument is not used.
int VexoPreviewType::invokePreviewPlayback(bool skip, PreviewAEGPHelper*) {
  if (skip) return 0;
  const AEGP_CommandSuite1* cmd = suites().CommandSuite1();
  switch (kind) {
    case PREVIEW_JOB_RAM:
      vexo_log("Invoking RAM Preview Playback");
      return cmd->AEGP_DoCommand(2285);
    case PREVIEW_JOB_SHIFT_RAM:
      vexo_log("Invoking SHIFT RAM Preview Playback");
      return cmd->AEGP_DoCommand(2288);
    case PREVIEW_JOB_STANDARD:
      vexo_log("Invoking Spacebar Playback");
      // From release 7 on, the standard kind issues no command and still reports success, so the
      // caller does not see an error for playback that was left out on purpose.
      if (plugin->hasRelease7Capability()) {
        vexo_logAlways("Spacebar playback not supported in AE 7.0+. (Matte mismatch issues)");
        return 0;
      }
      return cmd->AEGP_DoCommand(2415);
  }
  return 0;
}

const char* VexoPreviewType::getTypeString() const {
  switch (kind) {
    case PREVIEW_JOB_RAM:
      return "Ram Preview";
    case PREVIEW_JOB_SHIFT_RAM:
      return "Shift Ram Preview";
    default:
      return "Standard Preview";
  }
}

// ---- PreviewDistributorAEGPHelper ---------------------------------------------------

PreviewDistributorAEGPHelper::PreviewDistributorAEGPHelper(PREVIEW_JOB_TYPE kind)
    : previewType(new VexoPreviewType(kind)) {
  memset(compName, 0, sizeof compName);
}

// Puts back the host's disk cache setting unless savedDiskCacheValue is 2, the value that stands
// for nothing to restore. previewType is owned and deleted here; dispatcher is merely cleared,
// because the job owns it and deletes it after this helper.
PreviewDistributorAEGPHelper::~PreviewDistributorAEGPHelper() {
  if (savedDiskCacheValue != 2) alterAEDiskCacheSettings(savedDiskCacheValue);
  delete previewType;
  previewType = nullptr;
  dispatcher = nullptr;
}

long PreviewDistributorAEGPHelper::framesOfTime(const A_Time& t) const { return framesIn(t, frameDuration); }

// Prepares a run on the main object's behalf before the dispatcher thread exists as a running
// thread: it finds the item and composition, takes a time stamp, validates the project, loads the
// dispatcher and finally backs the project up. The first failing step ends it with its code, and
// process() then starts no thread.
int PreviewDistributorAEGPHelper::initializeForDispatching(PreviewFrameDispatcher* d) {
  dispatcher = d;
  int err = assignActiveItem();
  if (!err) err = assignActiveComp();
  if (err) return err;
  m_projectModificationDate = 0;
  // The time stamp is the reference for the later "has the item changed" questions. Taking it
  // before the settings are read and the project is saved means that an edit made during those
  // steps counts as a change.
  if ((err = suites().RenderSuite2()->AEGP_GetCurrentTimestamp(&m_projectTimeStamp))) return err;
  if ((err = validateProject())) return err;
  if ((err = gatherCompositionSettings(isMemoryLimited(), d))) return err;
  if ((err = backupProject())) return err;
  vexo_logDev("Preview: Done initializing.");
  return 0;
}

// Reads size, name, range and coupled frames of the active composition and passes them to the
// dispatcher's reset(). With memoryLimited the dispatcher is told of the restricted mode; this
// method itself does not act on it.
int PreviewDistributorAEGPHelper::gatherCompositionSettings(bool memoryLimited, PreviewFrameDispatcher* d) {
  vexo_log("gatherCompositionSettings called");
  A_long w = 0, h = 0;
  A_Err err = suites().ItemSuite7()->AEGP_GetItemDimensions(m_activeItem, &w, &h);
  if (err) {
    vexo_logError("Unable to determine the dimensions the active comp. rc=%d file=%s line=%d", err, kSource, __LINE__);
    return err;
  }
  // The scaled size has to be set before gatherRangeAndCoupling() is called, since
  // determinePreviewRange() creates a world of this size to measure the data of one frame.
  scaledWidth = PlatformUtilities::scaleAndRoundUp(w, m_downsampleFactor.xS);
  scaledHeight = PlatformUtilities::scaleAndRoundUp(h, m_downsampleFactor.yS);
  frameDataSize = 0;
  vexo_logDev("Scaled Composition Dimensions are: %d,%d", scaledWidth, scaledHeight);
  memset(compName, 0, sizeof compName);
  err = suites().ItemSuite7()->AEGP_GetItemName(m_activeItem, compName, sizeof compName);
  if (err) {
    vexo_logError("Cannot get the composition name. rc=%d file=%s line=%d", err, kSource, __LINE__);
    return err;
  }
  // Ends the name by force, so that strlen and the later "%s" output stay inside the buffer even
  // if the host filled it completely.
  compName[sizeof compName - 1] = 0;
  vexo_logDev("Composition Name: len=%d name=%s", int(strlen(compName)), compName);
  const int skip = getSkipFrameValue();
  // Keeps the skip value this run was dispatched with, apart from the preference that
  // getSkipFrameValue() reads.
  dispatchSkip = skip;
  int start = 0, end = 0, startPoint = 0;
  std::vector<std::pair<int, int>> tightlyCoupled;
  bool guideLayers = false;
  if ((err = gatherRangeAndCoupling(skip, &start, &end, &startPoint, &tightlyCoupled, &guideLayers))) return err;
  // Guide layers are accepted just where the host offers version 3 of the render options suite. On
  // other hosts the preview ends here with code 1 and a history row, before the dispatcher
  // receives a range.
  if (guideLayers && !suites().RenderOptionsSuite3()) {
    vexoPreviewHistoryRow(EVENT_HISTORY_INFO, "Preview Ended",
                          "Ambrel Pro Preview does not support compositions with 'Guide Layers' enabled. Turn off "
                          "Guide Layer(s) and try again.");
    vexo_logAlways("We cannot preview this composition because it has Guide Layers enabled for some of its layers");
    return 1;
  }
  return d->reset(start, end, startPoint, skip, &tightlyCoupled, memoryLimited, this);
}

// The range to preview, the composition's time values and the tightly
// coupled frame ranges, as the set-up and the rebuild of a running
// speculative preview both need them.
int PreviewDistributorAEGPHelper::gatherRangeAndCoupling(int skip, int* startOut, int* endOut, int* startPointOut,
                                                         std::vector<std::pair<int, int>>* tightlyCoupled,
                                                         bool* guideLayers) {
  A_Err err = A_Err_NONE;
  const bool fromCurrent = isStartFromCurrentTime() != 0;
  int start = 0, end = 0, startPoint = 0;
  // Besides the three local results, this call refreshes the members for work area, frame duration
  // and current time. The seconds computed below depend on them, so it has to come first.
  if ((err = determinePreviewRange(m_activeItem, m_activeComp, &workAreaStart, &workAreaDuration, &frameDuration,
                                   &itemCurrentTime, skip, fromCurrent, &start, &end, &startPoint)))
    return err;
  A_FpLong fps = 0;
  err = suites().CompSuite9()->AEGP_GetCompFramerate(m_activeComp, &fps);
  if (err) {
    vexo_logError(" Failed AEGP_GetCompFramerate. rc=%d file=%s line=%d", err, kSource, __LINE__);
    return err;
  }
  // Rounds the rate to four decimals by adding a half and truncating. 29.97002997 becomes
  // 299700.2997 + 0.5, cut to 299700, and so 29.97. The coupled bounds below are computed with
  // this rounded rate.
  fps = double(long(fps * 10000.0 + 0.5)) / 10000.0;
  // The work area in seconds, as start and end. A zero scale counts as 0 seconds instead of
  // dividing by zero.
  const double waStart = workAreaStart.scale ? double(workAreaStart.value) / workAreaStart.scale : 0.0;
  const double waEnd =
      waStart + (workAreaDuration.scale ? double(workAreaDuration.value) / workAreaDuration.scale : 0.0);
  vexo_logDev("FrameRate (rounded): %f", fps);
  vexo_logDev("Work Area (%d %d) (%f %f)", start, end, waStart, waEnd);
  // The caller may pass a list that is already filled, as a rebuild can; clearing it keeps old
  // ranges from mixing with the new ones. The start, end and start point are written further down,
  // after the last step that can fail.
  tightlyCoupled->clear();
  *guideLayers = false;
  err = PlatformUtilities::gatherTCBoundsFromComp(m_activeComp, nullptr, tightlyCoupled, fps, guideLayers, 0.0,
                                                  waStart, waEnd);
  if (err) {
    vexo_logError("Preview problem gathering tightly coupled bounds information. err=%d", err);
    return err;
  }
  *startOut = start;
  *endOut = end;
  *startPointOut = startPoint;
  return 0;
}

// Reads the range and coupled frames again for a dispatcher that is already set up, without
// calling its reset(). The guide layer answer is dropped here, as that decision belongs to the
// set-up.
int PreviewDistributorAEGPHelper::gatherPreviewDataForDispatcher(int* start, int* end, int* startPoint,
                                                                 std::vector<std::pair<int, int>>* tightlyCoupled) {
  bool guideLayers = false;
  return gatherRangeAndCoupling(getSkipFrameValue(), start, end, startPoint, tightlyCoupled, &guideLayers);
}

// Turns the work area and current time into frame numbers, and measures worldType and
// frameDataSize along the way. With a work area from frame 10 lasting 20 frames, skip 2 and the
// current time at frame 14, step is 3, endFrame is 10 + 20 - 1 = 29, startFrame is 12 and
// startPoint is 15.
int PreviewDistributorAEGPHelper::determinePreviewRange(AEGP_ItemH item, AEGP_CompH comp, A_Time* waStart,
                                                        A_Time* waDuration, A_Time* frameDur, A_Time* currentTime,
                                                        int skip, bool fromCurrentTime, int* startFrame, int* endFrame,
                                                        int* startPoint) {
  vexo_log("PreviewDistributorAEGPHelper determinePreviewRange called");
  A_Err err = suites().CompSuite9()->AEGP_GetCompWorkAreaStart(comp, waStart);
  if (err) {
    vexo_logError("Cannot get the composition work area start.  rc=%d file=%s line=%d", err, kSource, __LINE__);
    return err;
  }
  if ((err = suites().ItemSuite7()->AEGP_GetItemCurrentTime(item, currentTime))) {
    vexo_logError("Cannot get the item current time.  rc=%d file=%s line=%d", err, kSource, __LINE__);
    return err;
  }
  if ((err = suites().CompSuite9()->AEGP_GetCompWorkAreaDuration(comp, waDuration))) {
    vexo_logError("Cannot get the composition work area duration.  rc=%d file=%s line=%d", err, kSource, __LINE__);
    return err;
  }
  const AEGP_RenderOptionsSuite1* ro = suites().RenderOptionsSuite1();
  AEGP_RenderOptionsH rops = nullptr;
  // The render options belong to this method from here on. Each later return, failed or not, has
  // to dispose of them first.
  if ((err = ro->AEGP_NewFromItem(plugin->getPluginId(), item, &rops))) {
    vexo_logError("Failed AEGP_NewFromItem.  rc=%d file=%s line=%d", err, kSource, __LINE__);
    return err;
  }
  A_long type = 0;
  if ((err = ro->AEGP_GetWorldType(rops, &type))) {
    vexo_logError("Failed AEGP_GetWorldType. rc=%d file=%s line=%d", err, kSource, __LINE__);
    ro->AEGP_Dispose(rops);
    return err;
  }
  worldType = int(type);
  const AEGP_WorldSuite2* ws = suites().WorldSuite2();
  AEGP_PlatformWorldH pw = nullptr;
  // This world receives no picture. It exists to learn the row size the host uses for this depth
  // and width, which may include padding and so cannot be derived from the width alone.
  if ((err = ws->AEGP_NewPlatformWorld(type, scaledWidth, scaledHeight, &pw))) {
    vexo_logError("Failed AEGP_NewPlatformWorld.  rc=%d file=%s line=%d", err, kSource, __LINE__);
    ro->AEGP_Dispose(rops);
    return err;
  }
  AEGP_WorldH world = nullptr;
  A_u_long rowBytes = 0;
  if ((err = ws->AEGP_NewReferenceFromPlatformWorld(pw, &world))) {
    vexo_logError("Failed AEGP_NewReferenceFromPlatformWorld.  rc=%d file=%s line=%d", err, kSource, __LINE__);
  } else if ((err = ws->AEGP_GetRowBytes(world, &rowBytes))) {
    vexo_logError(" Failed AEGP_GetRowBytes. rc=%d file=%s line=%d", err, kSource, __LINE__);
  }
  // Releases the probe world before err is looked at, so that success and both failures share one
  // release. rowBytes was copied out before, and the reference into the world must not be used
  // after this.
  ws->AEGP_DisposePlatformWorld(pw);
  if (err) {
    ro->AEGP_Dispose(rops);
    return err;
  }
  // Bytes for one whole frame: row size times scaled height, padding included.
  frameDataSize = int(rowBytes) * scaledHeight;
  err = ro->AEGP_GetTimeStep(rops, frameDur);
  ro->AEGP_Dispose(rops);
  if (err) {
    vexo_logError(" Failed AEGP_GetTimeStep. rc=%d file=%s line=%d", err, kSource, __LINE__);
    return err;
  }
  vexo_logDev("Frame Rate: ( %d / %d ) Item Current: ( %d /  %d) Comp Start: ( %d / %d ) Comp Dur: ( %d / %d )",
              int(frameDur->value), int(frameDur->scale), int(currentTime->value), int(currentTime->scale),
              int(waStart->value), int(waStart->scale), int(waDuration->value), int(waDuration->scale));
  // Both times are counted in units of the frame duration. The end frame is inclusive, hence the -
  // 1 on the sum of start and length.
  const int first = int(framesIn(*waStart, *frameDur));
  *endFrame = first + int(framesIn(*waDuration, *frameDur)) - 1;
  const int step = skip + 1;
  *startFrame = roundUpToStep(first, step);
  *startPoint = *startFrame;
  // Without this setting the preview begins at the first frame of the range. With it, the current
  // frame is moved onto the same step grid as startFrame, so that both name frames the skip
  // pattern really visits.
  if (fromCurrentTime) *startPoint = roundUpToStep(int(framesIn(*currentTime, *frameDur)), step);
  vexo_logDev("Work area: %d to %d Start Val: %d", *startFrame, *endFrame, *startPoint);
  return 0;
}

// Compares the open project and the active item with those noted for this preview. A failing host
// call returns its code and also sets projectChanged, so a caller that looks at the flag alone
// still treats the state as changed.
int PreviewDistributorAEGPHelper::hasProjectStateOrActiveCompChanged(bool* projectChanged, bool* compChanged) {
  vexo_logDev("hasProjectStateOrActiveCompChanged invoked");
  *projectChanged = false;
  *compChanged = false;
  AEGP_ProjectH project = nullptr;
  A_Err err = suites().ProjSuite5()->AEGP_GetProjectByIndex(0, &project);
  if (err) {
    vexo_logError("Failed getting project by Index. rc=%d", err);
    *projectChanged = true;
    return err;
  }
  if (!project || !m_project) {
    vexo_logError("Proj value is NULL.");
    *projectChanged = true;
    return 0;
  }
  if (project != m_project) {
    vexo_logError("A different project has been openend.");
    *projectChanged = true;
    return 0;
  }
  AEGP_ItemH item = nullptr;
  if ((err = suites().ItemSuite7()->AEGP_GetActiveItem(&item))) {
    vexo_logError("Unable to get current active item. rc=%d file=%s line=%d", err, kSource, __LINE__);
    *projectChanged = true;
    return err;
  }
  // No active item, or below an item that is not a composition, is not taken as a change: the user
  // may have selected something else while the preview goes on.
  if (!item) return 0;
  A_long type = 0;
  if ((err = suites().ItemSuite7()->AEGP_GetItemType(item, &type))) {
    vexo_logError("Unable to get current active item type. rc=%d file=%s line=%d", err, kSource, __LINE__);
    *projectChanged = true;
    return err;
  }
  if (type != AEGP_ItemType_COMP) return 0;
  AEGP_CompH comp = nullptr;
  // The handle itself is not used afterwards; the call serves to show that the host can still
  // resolve the item to a composition.
  if ((err = suites().CompSuite9()->AEGP_GetCompFromItem(item, &comp))) {
    vexo_logError("Problem getting comp from current active item. rc=%d file=%s line=%d", err, kSource, __LINE__);
    *projectChanged = true;
    return err;
  }
  A_long id = 0;
  if ((err = suites().ItemSuite7()->AEGP_GetItemID(item, &id))) {
    vexo_logError("Problem getting active AEGP_GetItemID. rc=%d file=%s line=%d", err, kSource, __LINE__);
    *projectChanged = true;
    return err;
  }
  if (id != m_itemId) {
    vexo_log("COMP has changed. Was: %d Now: %d", int(m_itemId), int(id));
    *compChanged = true;
  }
  return 0;
}

// Checks from the broadest change to the narrowest and stops at the first one found. A different
// project, depth or downsample factor sets projectChanged; a different frame rate, size or content
// sets frameChanged. A changed active composition alone does not stop the checks, which go on with
// the composition the preview was started for.
int PreviewDistributorAEGPHelper::hasProjectOrCompSettingsChanged(AEGP_RenderOptionsH rops, bool* projectChanged,
                                                                  bool* activeCompChanged, bool* frameChanged) {
  *frameChanged = false;
  int err = hasProjectStateOrActiveCompChanged(projectChanged, activeCompChanged);
  if (err || *projectChanged) return err;
  const AEGP_RenderOptionsSuite1* ro = suites().RenderOptionsSuite1();
  AEGP_RenderOptionsH whole = nullptr;
  A_long wholeType = 0, type = 0;
  // Fresh render options show the depth the composition has now, while rops still carries the
  // depth from when it was made. The two are compared below.
  if ((err = ro->AEGP_NewFromItem(plugin->getPluginId(), m_activeItem, &whole))) {
    vexo_logError("Failed Create render options check for entire comp. rc=%d", err);
    return err;
  }
  if ((err = ro->AEGP_GetWorldType(whole, &wholeType))) vexo_logError("Failed GetWorldType for entire comp. rc=%d", err);
  // Disposes before err is tested, so the options are released on the failing path too. An error
  // from the depth query takes precedence over one from the disposal.
  A_Err disposeErr = ro->AEGP_Dispose(whole);
  if (err) return err;
  if (disposeErr) {
    vexo_logError("Failed cleanup for render options for entire comp. rc=%d", disposeErr);
    return disposeErr;
  }
  if ((err = ro->AEGP_GetWorldType(rops, &type))) {
    vexo_logError("Failed GetWorldType for previous rops. rc=%d", err);
    return err;
  }
  if (type != wholeType) {
    vexo_logError("Project depth has changed");
    *projectChanged = true;
    return 0;
  }
  AEGP_DownsampleFactor dsf = {1, 1};
  if ((err = suites().CompSuite9()->AEGP_GetCompDownsampleFactor(m_activeComp, &dsf))) {
    vexo_logError("Unable to Retrieve downsample factor. rc=%d", err);
    return err;
  }
  if (dsf.xS != m_downsampleFactor.xS || dsf.yS != m_downsampleFactor.yS) {
    vexo_logError("downsample factor has changed since the preview started. From %d , %d  to %d , %d",
                  int(m_downsampleFactor.xS), int(m_downsampleFactor.yS), int(dsf.xS), int(dsf.yS));
    *projectChanged = true;
    return 0;
  }
  A_FpLong fps = 0;
  if ((err = suites().CompSuite9()->AEGP_GetCompFramerate(m_activeComp, &fps))) {
    vexo_logError("Unable to Retrieve comp framerate. rc=%d", err);
    return err;
  }
  if (fps != m_frameRate) {
    vexo_log("Frame Rate is different");
    *frameChanged = true;
    return 0;
  }
  A_long w = 0, h = 0;
  if ((err = suites().ItemSuite7()->AEGP_GetItemDimensions(m_activeItem, &w, &h))) {
    vexo_logError("Unable to Retrieve comp dimensions. rc=%d", err);
    return err;
  }
  if (w != m_width || h != m_height) {
    vexo_log("Dimensions have changed");
    *frameChanged = true;
    return 0;
  }
  A_Time step = {0, 1}, time = {0, 1};
  if ((err = ro->AEGP_GetTimeStep(rops, &step))) {
    vexo_logError(" Failed AEGP_GetTimeStep rc=%d file=%s line=%d", err, kSource, __LINE__);
    return err;
  }
  if ((err = ro->AEGP_GetTime(rops, &time))) {
    vexo_logError(" Failed AEGP_GetTimerc=%d file=%s line=%d", err, kSource, __LINE__);
    return err;
  }
  A_Boolean changed = 0;
  // Time and step come from rops, so the question covers the span of that one frame. An edit that
  // affects other times of the item does not make this frame outdated.
  if ((err = suites().RenderSuite2()->AEGP_HasItemChangedSinceTimestamp(m_activeItem, &time, &step,
                                                                          &m_projectTimeStamp, &changed))) {
    vexo_logError("Failed AEGP_HasItemChangedSinceTimestamp for entire comp. rc=%d", err);
    return err;
  }
  if (changed) {
    vexo_logError("The active item has changed");
    *frameChanged = true;
  }
  return 0;
}

// Asks, just before a frame is handed out, whether it still needs rendering. The flags have
// meaning when 0 is returned; a null buffer gives 1 and a failing host call gives its code, in
// both cases with alreadyCached false.
int PreviewDistributorAEGPHelper::isStillValidToDispatch(PreviewFrameBuffer* buffer, bool* outdated,
                                                         bool* alreadyCached) {
  *outdated = false;
  *alreadyCached = false;
  if (!buffer) return 1;
  const AEGP_RenderOptionsSuite1* ro = suites().RenderOptionsSuite1();
  A_Time step = {0, 1}, time = {0, 1};
  A_Err err = ro->AEGP_GetTimeStep(buffer->renderOptions, &step);
  if (err) {
    vexo_logError("Failed AEGP_GetTimeStep for frame=%d. rc=%d file=%s line=%d", buffer->frame, err, kSource, __LINE__);
    return err;
  }
  if ((err = ro->AEGP_GetTime(buffer->renderOptions, &time))) {
    vexo_logError(" Failed AEGP_GetTime for frame=%d. rc=%d file=%s line=%d", buffer->frame, err, kSource, __LINE__);
    return err;
  }
  A_Boolean changed = 0;
  if ((err = suites().RenderSuite2()->AEGP_HasItemChangedSinceTimestamp(m_activeItem, &time, &step,
                                                                          &m_projectTimeStamp, &changed))) {
    vexo_logError("Failed AEGP_HasItemChangedSinceTimestamp for frame=%d. rc=%d file=%s line=%d", buffer->frame, err,
                  kSource, __LINE__);
    return err;
  }
  *outdated = changed != 0;
  // A changed item ends the check. Whether the host has the frame cached is not asked, so outdated
  // and alreadyCached are not both true.
  if (changed) {
    vexo_log("The item has changed for: %d", buffer->frame);
    return 0;
  }
  A_Boolean worthwhile = 1;
  if ((err = suites().RenderSuite2()->AEGP_IsItemWorthwhileToRender(buffer->renderOptions, &m_projectTimeStamp,
                                                                      &worthwhile))) {
    vexo_logError("Failed AEGP_IsItemWorthwhileToRender for frame=%d. rc=%d file=%s line=%d", buffer->frame, err,
                  kSource, __LINE__);
    return err;
  }
  *alreadyCached = !worthwhile;
  return 0;
}

// Makes a new buffer and lets completeFrameBuffer() decide its fate. code tells the outcome: 0 for
// a usable buffer, 2 for a failed host call, 3 for no memory, 4 for an item that changed
// meanwhile, 5 for a frame that is dropped because the host has it.
PreviewFrameBuffer* PreviewDistributorAEGPHelper::constructFrameBuffer(int frame, int index, bool memoryLimited,
                                                                      int* code, bool tightlyCoupled) {
  *code = 1;
  // The nothrow form returns null instead of throwing when memory runs out, which is what makes
  // the test below effective.
  PreviewFrameBuffer* b = new (std::nothrow) PreviewFrameBuffer(frame, index, dispatcher, tightlyCoupled);
  if (!b) {
    vexo_logError("Unable to allocate a new preview frame buffer for frame:%d.  file=%s.  line=%d", frame, kSource,
                  __LINE__);
    *code = 3;
    return nullptr;
  }
  return completeFrameBuffer(b, frame, memoryLimited, code, false);
}

// Reuses a buffer for a new attempt, or makes one when b is null. b may be deleted on the way, so
// the caller has to replace its pointer with the returned one and must not use the old one when
// null comes back.
PreviewFrameBuffer* PreviewDistributorAEGPHelper::reAllocateFrameBuffer(PreviewFrameBuffer* b, int frame, int index,
                                                                        bool memoryLimited, int* code,
                                                                        bool tightlyCoupled) {
  *code = 1;
  if (!b) return constructFrameBuffer(frame, index, memoryLimited, code, tightlyCoupled);
  if (b->assigned && !b->checkedIn) {
    // An instance renders it (or its result waits for the main thread):
    // the result finds it as it was.
    vexo_logDev("Not resetting a pending frame: %d", frame);
    *code = 0;
    return b;
  }
  vexo_logDev("Resetting frame: %d", frame);
  // The old state has to go before new render options are written into the buffer.
  b->reset();
  return completeFrameBuffer(b, frame, memoryLimited, code, true);
}

// The render options of a new or reset buffer, and whether the frame must
// be rendered or is taken from the host's cache. The buffer is returned
// (code 0) or deleted.
PreviewFrameBuffer* PreviewDistributorAEGPHelper::completeFrameBuffer(PreviewFrameBuffer* b, int frame,
                                                                      bool memoryLimited, int* code,
                                                                      bool reallocated) {
  int err = getPopulatedRenderOptions(frame, &b->renderOptions);
  if (err) {
    vexo_logError(" Failed to construct a render options object for checking in results. frame=%d. rc=%d file=%s line=%d",
                  frame, err, kSource, __LINE__);
    *code = 2;
    delete b;
    return nullptr;
  }
  // With this check off, each frame is marked as needed without asking the host about changes or
  // its cache.
  if (!checkWorthwhile) {
    b->needed = 1;
    *code = 0;
    return b;
  }
  bool outdated = false, cached = false;
  const AEGP_RenderOptionsSuite1* ro = suites().RenderOptionsSuite1();
  A_Time step = {0, 1}, time = {0, 1};
  if ((err = ro->AEGP_GetTimeStep(b->renderOptions, &step))) {
    vexo_logError(" Failed AEGP_GetTimeStep for frame=%d. rc=%d file=%s line=%d", frame, err, kSource, __LINE__);
    *code = 2;
    delete b;
    return nullptr;
  }
  if ((err = ro->AEGP_GetTime(b->renderOptions, &time))) {
    vexo_logError(" Failed AEGP_GetTime for frame=%d. rc=%d file=%s line=%d", frame, err, kSource, __LINE__);
    *code = 2;
    delete b;
    return nullptr;
  }
  A_Boolean changed = 0;
  if ((err = suites().RenderSuite2()->AEGP_HasItemChangedSinceTimestamp(m_activeItem, &time, &step,
                                                                          &m_projectTimeStamp, &changed))) {
    vexo_logError(" Failed AEGP_HasItemChangedSinceTimestamp for frame=%d. rc=%d file=%s line=%d", frame, err, kSource,
                  __LINE__);
    *code = 2;
    delete b;
    return nullptr;
  }
  // Frames built after an edit would not match the state the time stamp stands for, so the buffer
  // is given up with code 4, distinct from the 2 of a failed call.
  if (changed) {
    vexo_logWarning("The item changed before frame %d was built. file=%s line=%d", frame, kSource, __LINE__);
    *code = 4;
    delete b;
    return nullptr;
  }
  (void)outdated;
  A_Boolean worthwhile = 1;
  if ((err = suites().RenderSuite2()->AEGP_IsItemWorthwhileToRender(b->renderOptions, &m_projectTimeStamp,
                                                                      &worthwhile))) {
    vexo_logError(" Failed AEGP_IsItemWorthwhileToRender for frame=%d. rc=%d file=%s line=%d", frame, err, kSource,
                  __LINE__);
    *code = 2;
    delete b;
    return nullptr;
  }
  cached = !worthwhile;
  if (!cached) {
    b->needed = 1;
    *code = 0;
    return b;
  }
  // The host already has this frame. In the memory limited mode it is kept as a needed buffer if
  // it can be locked. If the lock fails, or the mode is off, the code falls through to 5 and the
  // buffer is deleted.
  if (memoryLimited) {
    vexo_log("Locking frame: %d", frame);
    if (b->locallyLockMemory()) {
      b->needed = 1;
      *code = 0;
      return b;
    }
    if (reallocated)
      vexo_logWarning(" Failed to locally Lock the memory. frame=%d. rc=%d file=%s line=%d", frame, 0, kSource, __LINE__);
    else
      vexo_logWarning(" Thsi frame could not be locked. It may be completely empty. frame=%d. rc=%d file=%s line=%d",
                      frame, 0, kSource, __LINE__);
  } else {
    vexo_logDev(" Skip it for frame=%d. rc=%d file=%s line=%d", frame, 0, kSource, __LINE__);
  }
  *code = 5;
  delete b;
  return nullptr;
}

// Gives the buffer a platform world of its own as pixel memory. A buffer that is already allocated
// is left alone, so repeated calls are harmless. The world has to outlive the use of b->memory,
// which points into it.
int PreviewDistributorAEGPHelper::allocateFrameBufferContents(PreviewFrameBuffer* b) {
  if (b->allocated) return 0;
  A_long type = 0;
  A_Err err = suites().RenderOptionsSuite1()->AEGP_GetWorldType(b->renderOptions, &type);
  if (err) {
    vexo_logError(" Failed AEGP_GetWorldType. frame=%d. rc=%d file=%s line=%d", b->frame, err, kSource, __LINE__);
    return err;
  }
  const AEGP_WorldSuite2* ws = suites().WorldSuite2();
  if ((err = ws->AEGP_NewPlatformWorld(type, scaledWidth, scaledHeight, &b->platformWorld))) {
    vexo_logError(" Failed AEGP_NewPlatformWorld. frame=%d. rc=%d file=%s line=%d", b->frame, err, kSource, __LINE__);
    // Leaves no doubtful handle in the buffer after a failed creation, so a later release does not
    // act on it.
    b->platformWorld = nullptr;
    return err;
  }
  AEGP_WorldH world = nullptr;
  if ((err = ws->AEGP_NewReferenceFromPlatformWorld(b->platformWorld, &world))) {
    vexo_logError(" Failed AEGP_NewReferenceFromPlatformWorld. frame=%d. rc=%d file=%s line=%d", b->frame, err, kSource,
                  __LINE__);
    b->releasePlatWorld();
    return err;
  }
  err = allocateFrameBufferContentsForWorld(b, world, type);
  if (err) b->releasePlatWorld();
  return err;
}

// Shared by both ways of getting pixels: it records row size, data size and base address of a
// world it does not own. Releasing the world after a failure is up to the caller.
int PreviewDistributorAEGPHelper::allocateFrameBufferContentsForWorld(PreviewFrameBuffer* b, AEGP_WorldH world,
                                                                      long type) {
  const AEGP_WorldSuite2* ws = suites().WorldSuite2();
  A_u_long rowBytes = 0;
  A_Err err = ws->AEGP_GetRowBytes(world, &rowBytes);
  if (err) {
    vexo_logError(" Failed AEGP_GetRowBytes. frame=%d. rc=%d file=%s line=%d", b->frame, err, kSource, __LINE__);
    return err;
  }
  vexo_logDev("Frame Data:[%d] Wid:[%d]  Hgt:[%d]  RowBytes:[%d]", b->frame, scaledWidth, scaledHeight, int(rowBytes));
  b->rowBytes = int(rowBytes);
  // For 8 bits per channel at 1920 x 1080 with unpadded rows, a row has 1920 * 4 = 7680 bytes and
  // the frame 7680 * 1080 = 8294400.
  b->dataSize = scaledHeight * int(rowBytes);
  void* base = nullptr;
  // The host has a separate base address call for each depth, so the call must match the world's
  // type. An unknown type is refused with 1.
  switch (type) {
    case AEGP_WorldType_8:
      err = ws->AEGP_GetBaseAddr8(world, &base);
      if (err) vexo_logError(" Failed AEGP_GetBaseAddr8. frame=%d. rc=%d file=%s line=%d", b->frame, err, kSource, __LINE__);
      break;
    case AEGP_WorldType_16:
      err = ws->AEGP_GetBaseAddr16(world, &base);
      if (err) vexo_logError(" Failed AEGP_GetBaseAddr16. frame=%d. rc=%d file=%s line=%d", b->frame, err, kSource, __LINE__);
      break;
    case AEGP_WorldType_32: {
      // The 32 bit call sits in a later suite that a host may lack, so the suite is tested and its
      // absence reported as 13.
      const AEGP_WorldSuite3* w3 = suites().WorldSuite3();
      if (!w3) {
        vexo_log("Unable to find the 32 bpc AEGP World Suite on this platform");
        return 13;
      }
      err = w3->AEGP_GetBaseAddr32(world, &base);
      if (err) vexo_logError(" Failed AEGP_GetBaseAddr32. frame=%d. rc=%d file=%s line=%d", b->frame, err, kSource, __LINE__);
      break;
    }
    default:
      vexo_logError("Unsupported worldType: %d. frame=%d. rc=%d file=%s line=%d", int(type), b->frame, 1, kSource, __LINE__);
      return 1;
  }
  if (err) return err;
  // memory and allocated are set together once the address is known. After a failure allocated is
  // still 0, though rowBytes and dataSize may already hold new values.
  b->memory = base;
  b->allocated = 1;
  return 0;
}

// Uses the pixels of a rendered receipt instead of a new world. Without a receipt, or with memory
// already present, it returns 0 and changes nothing, so 0 alone does not prove that b->memory is
// set. No platform world is created here, hence there is none to release on failure.
int PreviewDistributorAEGPHelper::allocateFrameBufferContentsFromReceipt(PreviewFrameBuffer* b) {
  if (b->allocated || !b->receipt) return 0;
  AEGP_WorldH world = nullptr;
  A_Err err = suites().RenderSuite2()->AEGP_GetReceiptWorld(b->receipt, &world);
  if (err || !world) {
    vexo_logError("Cannot AEGP_GetReceiptWorld");
    return err ? err : 1;
  }
  A_long type = 0;
  if ((err = suites().RenderOptionsSuite1()->AEGP_GetWorldType(b->renderOptions, &type))) {
    vexo_logError(" Failed AEGP_GetWorldType. frame=%d. rc=%d file=%s line=%d", b->frame, err, kSource, __LINE__);
    return err;
  }
  return allocateFrameBufferContentsForWorld(b, world, type);
}

// Reads a rendered file into the buffer's existing memory. One of the allocate methods must have
// succeeded before, because memory and dataSize are passed on as destination and size.
int PreviewDistributorAEGPHelper::populateFrameBufferFromDisk(PreviewFrameBuffer* b, const char* path) {
  if (!b) {
    vexo_logError("NULL frame buffer passed to populateFrameBufferFromDisk. file=%s. line=%d", kSource, __LINE__);
    return 1;
  }
  int err = extractFileIntoBuffer(path, b->memory, b->dataSize);
  if (err) vexo_logError(" Failed to extract. frame=%d. rc=%d file=%s line=%d", b->frame, err, kSource, __LINE__);
  return err;
}

// ---- VexoPreviewJob -------------------------------------------------------------------

VexoPreviewJob::VexoPreviewJob(PREVIEW_JOB_TYPE kind) : helper(new PreviewDistributorAEGPHelper(kind)) {
  constructor_internals(kind);
}

// Takes over a helper made by the caller. The job deletes it in its destructor, so the caller must
// not.
VexoPreviewJob::VexoPreviewJob(PREVIEW_JOB_TYPE kind, PreviewDistributorAEGPHelper* h) : helper(h) {
  constructor_internals(kind);
}

// Common part of both constructors. The thread object is created around the dispatcher but not
// started; process() does that once the helper has loaded the dispatcher.
void VexoPreviewJob::constructor_internals(PREVIEW_JOB_TYPE kind) {
  vexo_logDev("-=-=-=-=- New Preview job instantiated :%d -=-=-=-=-=", int(kind));
  dispatcher = new PreviewFrameDispatcher();
  dispatcherThread = new Vexo_Thread(dispatcher);
  aborted = 0;
  dispatcherStarted = 0;
  skipPlayback = 0;
}

VexoPreviewJob::~VexoPreviewJob() {
  vexo_logDev("-=-=-=-=-  Preview job destructor called -=-=-=-=-=");
  // The thread runs the dispatcher, so it is stopped before anything it could use is deleted. If
  // cleanup() has stopped it already, dispatcherStarted is 0 and the call is left out.
  if (dispatcher && dispatcherStarted) dispatcherThread->stop();
  delete dispatcherThread;
  delete helper;
  delete dispatcher;
  vexo_logDev("-=-=-=-=-  Preview job destructed -=-=-=-=-=");
  if (plugin) plugin->enqueueUIManagerEvent(new VexoProgressUpdateEvent(0, 1, "", -1, -1, 0, 0, 0));
}

// Sets the job up and starts the dispatcher thread. A nonzero result means that the thread was not
// started. The frames themselves are handled later, one event at a time, in
// processNextIdleActivity().
int VexoPreviewJob::process() {
  if (!helper) {
    vexo_logError("Developer Error. Unable to process VexoPreviewJob.  eegpHelper not initialized.");
    return 1;
  }
  int rc = helper->initializeForDispatching(dispatcher);
  if (rc) {
    // A copy the host could not save is told with its folder and the
    // system's reason. The event history may live in that very folder (a
    // full private temporary folder): the alert tells it in any case.
    if (!helper->copyNotSaved().empty()) {
      const std::string text = "Ambrel Pro cannot perform a Fast Preview because " + helper->copyNotSaved() +
                               ". Nothing was previewed. Please check the free space of your disks (the private "
                               "temporary folder too) and try again.";
      vexoPreviewHistoryRow(EVENT_HISTORY_ERROR, "Preview Ended", text.c_str());
      showModalDialogWith1Button("Ambrel Pro", text.c_str(), "OK");
    }
    return rc;
  }
  // Set with the start, so that cleanup() and the destructor know there is a thread to stop.
  dispatcherStarted = 1;
  dispatcherThread->start();
  vexoPreviewHistoryRow(EVENT_HISTORY_INFO, "Preview Started",
                        Vexo_HistoryMarkup::format("Project: %s <br>Composition: %s <br>Preview Type: %s",
                                                   helper->getProjectPath(), helper->getCompName(),
                                                   helper->getPreviewType()->getTypeString()));
  bool eps = false;
  // The warning needs both a successful query and a positive answer. A failed query is passed
  // over, as this is just a hint about speed and no reason to end the preview.
  if (helper->doesProjectContainEPSFiles(&eps) == 0 && eps) {
    plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(
        2,
        "Encapsulated PostScript (.EPS) or Adobe Illustrator (.ai) footage detected. Ambrel Pro performance may suffer.",
        nullptr, 0));
    vexoPreviewHistoryRow(EVENT_HISTORY_WARNING, "Performance Alert",
                          "The project is referencing footage that is of Encapsulated PostScript (EPS) format (either "
                          ".eps or .ai files). Use of this format may reduce Ambrel Pro performance");
  }
  PlatformUtilities::triggerIdleHook();
  return 0;
}

// Handles at most one event per call, which keeps each stay in the host's idle time short. The
// result tells the caller how to go on: abort, done, nothing to do at the moment, or call again.
int VexoPreviewJob::processNextIdleActivity() {
  // Tested before isJobDone(), so an abort wins over a job that finished at the same time.
  // Clearing the flag makes the abort reported once.
  if (aborted) {
    vexo_log("Preview Job Aborted");
    aborted = 0;
    return IDLE_ABORTED;
  }
  if (dispatcher->isJobDone()) {
    vexo_log("Preview Job is done");
    return IDLE_DONE;
  }
  PreviewEvent* event = dispatcher->getNextEvent();
  if (!event) return IDLE_YIELD;
  // The frame number is copied before the event is processed and given away, so the log lines
  // below do not need the event. -1 stands for an event without a frame buffer.
  const int frame = event->frameBuffer ? event->frameBuffer->frame : -1;
  const int rc = event->processEvent(helper);
  // This decides who ends the event's life, and has to be read while the event still exists. A
  // skipping event is deleted here; another one goes to setEventCompleted() and must not be
  // touched afterwards.
  const bool skipPost = event->skipPostProcessMode();
  if (rc == 0) {
    vexo_logDev("Success. event:%d", frame);
    if (!skipPost)
      dispatcher->setEventCompleted(event, true);
    else
      delete event;
    // One call handles one event, so another idle pass is requested for whatever is queued next.
    PlatformUtilities::triggerIdleHook();
    return IDLE_CONTINUE;
  }
  vexo_logError("Error Processing preview event for frame:%d. rc=%d", frame, rc);
  if (!skipPost)
    dispatcher->setEventCompleted(event, false);
  else
    delete event;
  // A failed event ends the job as an abort does, though the aborted flag is not set. The event
  // was given to the dispatcher as failed, or deleted, before this.
  return IDLE_ABORTED;
}

// Sets the flag first, so the next idle call reports the abort without asking the dispatcher for
// more events. The thread is not stopped here; cleanup() or the destructor does that.
int VexoPreviewJob::abortJob() {
  vexo_log("Aborting the Preview Job");
  aborted = 1;
  dispatcher->abortCurrentJob();
  return 0;
}

void VexoPreviewJob::togglePausedState() { dispatcher->togglePausedState(); }

// Ends the run as done and not as aborted, so cleanup() can still show the statistics.
// skipPlayback then keeps the playback command from being sent.
void VexoPreviewJob::stopByUser() {
  skipPlayback = 1;
  if (dispatcher) dispatcher->markDone();
}

// Closes a run: it stops the thread, then either plays the frames or notes the failure. It returns
// 0 in each case, and the result of the playback command is not passed on.
int VexoPreviewJob::cleanup() {
  vexo_log("Preview Job Cleanup invoked");
  if (dispatcher && dispatcherStarted) {
    vexo_log("Stopping dispatcher");
    dispatcherThread->stop();
    // Cleared so that neither a second cleanup() nor the destructor stops the thread again.
    dispatcherStarted = 0;
  }
  // Asked after the stop request, so the decision rests on the state the dispatcher was left in.
  // Playback needs both a finished job and the dispatcher's consent.
  if (dispatcher && dispatcher->done && dispatcher->shouldInvokePlayback()) {
    dispatcher->displayStatisticalInformation();
    vexo_logDev("Invoking the preview command to play back the frames");
    helper->getPreviewType()->invokePreviewPlayback(skipPlayback != 0, helper);
  } else {
    logCleanupFailureEvent();
  }
  vexo_logDev("Done preview job cleanup");
  return 0;
}

// Reached whenever the dispatcher is not done or declines playback, so the text names no
// particular cause.
void VexoPreviewJob::logCleanupFailureEvent() {
  vexoPreviewHistoryRow(EVENT_HISTORY_WARNING, "Preview Ended", "Problem during Ambrel Pro Preview.");
}
