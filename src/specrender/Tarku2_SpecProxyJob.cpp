/*
 * Decides whether a composition's speculative result has to be rendered again, and attaches the
 * finished file or image sequence to the composition's item as its proxy. setup makes sure a
 * project is open; analyzeSetupCriteria either lets file generation go ahead or builds the render
 * item from stored data and moves the job on. setResultsValid leads to setProxy unless current
 * results already have a proxy. Output settings of the shared helper are read in short blocks
 * under dataLock, which end before the footage calls to the host.
 */
#include "Tarku2_SpecProxyJob.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "TarkuSpecRenderAEGPHelper.h"
#include "TarkuSpecRenderEvents.h"
#include "TarkuSpecRenderItem.h"
#include "TarkuSpecRenderPISSData.h"
#include "VexoLocalEvents.h"
#include "VexoPlugin.h"
#include "VexoProtocolEvents.h"
#include "Vexo_EventHistory.h"
#include "Vexo_Logging.h"
#include "Vexo_Mutex.h"
#include "Vexo_RTFMAEGPHelper.h"

#define SPECPROXY_FILE "src/Tarku/Tarku2_SpecProxyJob"

namespace {

const int kPathSize = 1024;

}  // namespace

// Puts a frame number into a sequence's path: "/out/shot_[#####].png" with frame 12 gives
// "/out/shot_00012.png". Everything from the first "[" to the last "]" counts as the field, and
// its inner length is the width. A pattern without brackets is copied as it stands; a null pattern
// gives an empty text.
void convertOutputPath(const char* pattern, long frame, char* out, int size) {
  if (!out || size <= 0) return;
  out[0] = '\0';
  if (!pattern) return;
  vexo_logDev("convertOutputPath <%s>", pattern);
  const std::string text = pattern;
  const size_t open = text.find('[');
  const size_t close = text.rfind(']');
  std::string result = text;
  if (open != std::string::npos && close != std::string::npos && open < close) {
    const size_t width = close - open - 1;
    // The number, zero-padded to the width; a number with more digits than
    // the width keeps its leading digits.
    std::vector<char> number(width + 32);
    snprintf(number.data(), number.size(), "%0*ld", int(width), frame);
    vexo_log("TEMP BUFFER: <%s>", number.data());
    std::string digits = number.data();
    if (digits.size() > width) digits.resize(width);
    result = text.substr(0, open) + digits + text.substr(close + 1);
    vexo_logDev("IMPORTING: <%s>", result.c_str());
  }
  // At most size - 2 characters are kept, 1022 for a buffer of 1024, so the copy and its
  // terminator fit. A size of 1 still gets an empty text.
  const size_t room = size >= 2 ? size_t(size - 2) : 0;
  if (result.size() > room) result.resize(room);
  memcpy(out, result.c_str(), result.size() + 1);
}

Tarku2_SpecProxyJob::Tarku2_SpecProxyJob(ETarkuActivityEnum activity, int compId,
                                         TarkuSpecRenderController* controller)
    : TarkuSpeculativeRenderJob(activity, controller), m_compId(compId) {}

// ---------------------------------------------------------------------------
// Checks and decisions

int Tarku2_SpecProxyJob::setup() {
  Vexo_RTFMAEGPHelper* support = getHostHelper()->renderSupport;
  if (!support) {
    vexo_logError("No RTFM AEGP Helper object");
    return 1;
  }
  AEGP_ProjectH project = nullptr;
  const int rc = support->getActiveProject(&project);
  if (rc != 0) {
    const char* text = "Please open a project, then try again.";
    if (plugin) {
      plugin->addEventHistory(EVENT_HISTORY_ERROR, "Render Ended", text);
      plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(6, text, "", 1));
    }
    vexo_logError("Failed to get active project");
    return rc;
  }
  return 0;
}

// Returns 1 when files must be generated. A 0 covers both missing data and results that are up to
// date, but only in the second case is a render item adopted and the stage moved on.
int Tarku2_SpecProxyJob::analyzeSetupCriteria() {
  TarkuSpecRenderAEGPHelper* helper = getHostHelper();
  if (!helper) {
    vexo_logError("analyzeSetupCriteria determined that the AEGP helper was not properly setup. Unable to proceed");
    return 0;
  }
  VexoProtocolSpecRenderSetupDoneEvent* done = nullptr;
  {
    Vexo_MutexLocker lock(dataLock());
    if (!helper->pissData) {
      vexo_logError(
          "analyzeSetupCriteria determined that the AEGP persistent data was not properly setup. Unable to proceed");
      return 0;
    }
    if (!helper->backupReused) {
      vexo_log("We are not using an old backup of the project, so we can proceed with file generations setup");
      return 1;
    }
    if (!helper->pissData->resultsUpToDate) {
      vexo_log("We do not have our results up to date,  so we can proceed with file generations setup");
      return 1;
    }
    // Nothing to render: the render item is built here from what the
    // stored data and the helper know, as instance 0 would have answered.
    // The render item keeps POSIX paths.
    char output[kPathSize] = {0};
    // A nonzero result of CFMToPosix counts as failure here, the reverse of PosixToCFM in
    // setProxy, where zero does. The path is then emptied rather than left half converted.
    if (!helper->frameOutputPath.empty() &&
        PlatformUtilities::CFMToPosix(helper->frameOutputPath.c_str(), output, sizeof output) != 0)
      output[0] = '\0';
    done = new VexoProtocolSpecRenderSetupDoneEvent(
        0, 1, 0, helper->backupProjectPath.c_str(), output, 0, 1, helper->pissData->firstFrame,
        helper->pissData->lastFrame, helper->compFrameRate, helper->compFrameRate, 1, 1, 0.0, 0, 0, 1, 0, 1,
        helper->projectStartFrameOffset, 0);
  }
  adoptRenderItem(done);
  // The event is deleted right after the call, so adoptRenderItem must not keep the pointer.
  delete done;
  actOnResultsUpToDateInPISS();
  return 0;
}

void Tarku2_SpecProxyJob::actOnResultsUpToDateInPISS() {
  vexo_log(
      "Results are up to date.  Nothing needs to be done. Faking transition to encoding stage (so we can goto "
      "validation stage)");
  setStage(STAGE_ENCODE);
  gotoNextRQItem();
}

// Hands the question to an idle event and waits for the answer. The event writes through a pointer
// to the local turnedOff, so this method must not return before the event has been handled.
int Tarku2_SpecProxyJob::notifyFilesMissing() {
  bool turnedOff = false;
  auto* cond = new Vexo_CondVar();
  auto* event = new SpecProxyFilesMissingEvent();
  event->cond = cond;
  event->job = this;
  event->result = &turnedOff;
  postIdleAndWait(event, cond);
  return turnedOff ? 1 : 0;
}

// out must not be null, as every path writes to it. Invalid results leave the item's proxy alone
// and report false.
void Tarku2_SpecProxyJob::setResultsValid(bool valid, bool* out) {
  if (!valid) {
    vexo_log("setResultsValid not setting the proxy");
    *out = false;
    return;
  }
  bool upToDate = false;
  {
    Vexo_MutexLocker lock(dataLock());
    upToDate = getHostHelper()->getResultsUpToDateInPISS() != 0;
  }
  // The host is asked for a proxy only when the stored results are up to date; otherwise setProxy
  // runs whether or not one exists.
  if (upToDate && hasProxy()) {
    vexo_log("setResultsValid No need to set the proxy, we have one already");
    *out = true;
    return;
  }
  const bool ok = setProxy();
  vexo_log("setResultsValid setting proxy: [%d]", int(ok));
  *out = ok;
}

// ---------------------------------------------------------------------------
// The proxy (host main thread)

bool Tarku2_SpecProxyJob::hasProxy() {
  bool used = false;
  // A failed query counts as no proxy, so setResultsValid goes on to set one.
  if (getHostHelper()->hasProxy(&used) != 0) {
    vexo_logError("Trouble checking if there is a proxy");
    return false;
  }
  return used;
}

bool Tarku2_SpecProxyJob::setProxy() {
  vexo_logDev("Calling Set Proxy");
  TarkuSpecRenderAEGPHelper* helper = getHostHelper();
  AEGP_ItemH item = helper->currentItem;
  AEGP_CompH comp = helper->currentComp;
  if (!item) {
    vexo_logError("Failure to set Proxy for footage. Item was NULL. file=%s line=%d", SPECPROXY_FILE, __LINE__);
    return false;
  }
  if (!comp) {
    vexo_logError("Failure to set Proxy for footage. Comp was NULL. file=%s line=%d", SPECPROXY_FILE, __LINE__);
    return false;
  }
  std::string output;
  bool direct = false;
  int offset = 0;
  {
    Vexo_MutexLocker lock(dataLock());
    if (helper->renderItem && helper->renderItem->outputPath) output = helper->renderItem->outputPath;
    direct = helper->directOutput != 0;
    offset = helper->projectStartFrameOffset;
  }
  // The offset shifts the job's frames to the numbers used in the file names: frames 0 to 99 with
  // an offset of 100 give 100 to 199, and a sequence import names file 100.
  const long first = getStartFrame() + offset;
  const long last = getEndFrame() + offset;
  // A path that does not fit is refused, never cut to another file's name.
  if (output.empty() || output.size() >= size_t(kPathSize - 2)) {
    vexo_logError("Failure to set Proxy for footage. The output path [%s] is empty or too long. file=%s line=%d",
                  output.c_str(), SPECPROXY_FILE, __LINE__);
    return false;
  }
  char posix[kPathSize] = {0};
  AEGP_FileSequenceImportOptions sequence = {};
  // For direct output the host gets the first frame's file and the range; any other output is
  // imported as one file, without sequence options. Filling in the number shortens the path by the
  // two brackets, so the length test above still holds.
  if (direct) {
    sequence.all_in_folder = 1;
    sequence.force_alphabetical = 0;
    sequence.start_frame = A_long(first);
    sequence.end_frame = A_long(last);
    convertOutputPath(output.c_str(), first, posix, sizeof posix);
  } else {
    snprintf(posix, sizeof posix, "%s", output.c_str());
  }
  char hfs[kPathSize] = {0};
  if (!PlatformUtilities::PosixToCFM(posix, hfs, sizeof hfs)) {
    vexo_logError("Failure to set Proxy for footage. Unable to convert [%s]. file=%s line=%d", posix, SPECPROXY_FILE,
                  __LINE__);
    return false;
  }
  vexo_logDev("Using [%s] -> [%s] as import path.", posix, hfs);

  // The current proxy is switched off. Its file is deleted unless it is the
  // file imported now: a movie encoded again goes to the same path, and
  // deleting it would lose the new result.
  bool turnedOff = false;
  {
    Vexo_MutexLocker lock(dataLock());
    helper->turnOffCurrentItemProxy(&turnedOff, posix);
  }

  AEGP_SuiteHandler* s = plugin->getSuiteHandler();
  AEGP_FootageH footage = nullptr;
  A_Err err = s->FootageSuite7()->AEGP_NewFootage(plugin->getPluginId(), hfs, nullptr, direct ? &sequence : nullptr,
                                                  0, nullptr, &footage);
  if (err) {
    vexo_logError("AEGP_NewFootage() failed for path:[%s]. rc=%d file=%s line=%d", hfs, err, SPECPROXY_FILE,
                  __LINE__);
    return false;
  }
  // Until the host takes it as the item's proxy, the imported footage is
  // the job's: a refusal releases it.
  auto release = [&] {
    if (A_Err rc = s->FootageSuite7()->AEGP_DisposeFootage(footage))
      vexo_logError("AEGP_DisposeFootage() failed. rc=%d file=%s line=%d", rc, SPECPROXY_FILE, __LINE__);
  };
  A_FpLong fps = 0;
  // The rate is read before the hand-over, while release can still undo the import.
  if ((err = s->CompSuite9()->AEGP_GetCompFramerate(comp, &fps))) {
    vexo_logError("Unable to determine the frame rate for the active comp. rc=%d file=%s line=%d", err,
                  SPECPROXY_FILE, __LINE__);
    release();
    return false;
  }
  if ((err = s->FootageSuite7()->AEGP_SetItemProxyFootage(footage, item))) {
    vexo_logError("AEGP_SetItemProxyFootage() failed. rc=%d file=%s line=%d", err, SPECPROXY_FILE, __LINE__);
    release();
    return false;
  }
  // The item has the footage now, so the failures below no longer release it. The 1 in both
  // interpretation calls selects the proxy, not the item's own footage. The settings are read,
  // given the composition's frame rate and written back, which keeps the other fields as they
  // were.
  AEGP_FootageInterp interp = {};
  if ((err = s->FootageSuite7()->AEGP_GetFootageInterpretation(item, 1, &interp))) {
    vexo_logError("AddConjoinLayer: Failed to get the footage interpretation Err=%d file=%s line=%d", err,
                  SPECPROXY_FILE, __LINE__);
    return false;
  }
  interp.native_fps = fps;
  vexo_logDev("Proxy footage interpretation: fps=[%lf]", double(interp.native_fps));
  if ((err = s->FootageSuite7()->AEGP_SetFootageInterpretation(item, 1, &interp))) {
    vexo_logError("AddConjoinLayer: Failed to set footage interpretation for the field render Err=%d file=%s line=%d",
                  err, SPECPROXY_FILE, __LINE__);
    return false;
  }
  vexo_log("Setting Item to Use Proxy.");
  if ((err = s->ItemSuite7()->AEGP_SetItemUseProxy(item, 1))) {
    vexo_logError("AEGP_SetItemUseProxy() failed. rc=%d file=%s line=%d", err, SPECPROXY_FILE, __LINE__);
    return false;
  }
  int rc = 0;
  {
    // The time stamp is updated last, once the changes to the item have gone through. An error
    // here makes setProxy return false even though the proxy is already in use.
    Vexo_MutexLocker lock(dataLock());
    rc = helper->updateProjectTimeStamp();
  }
  if (rc) {
    vexo_logError("updateProjectTimeStamp() failed. rc=%d file=%s line=%d", rc, SPECPROXY_FILE, __LINE__);
    return false;
  }
  return true;
}
