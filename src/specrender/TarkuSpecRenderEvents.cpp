/*
 * Carries a speculative render job's steps between its idle events, which use the job's host
 * helper, and its work events, which send messages to background instance 0. The idle events set
 * up a run, move it on to file generation or encoding, and check cached frames against a time
 * stamp. Moving on queues a work event that asks instance 0 to prepare the stage. Where an idle
 * event has a result and a condition variable, the result is written first and the trigger comes
 * last, so a waiter wakes to a finished answer.
 */
#include "TarkuSpecRenderEvents.h"

#include "TarkuSpecRenderAEGPHelper.h"
#include "TarkuSpecRenderItem.h"
#include "TarkuSpeculativeRenderJob.h"
#include "VexoBackgroundProcessManager.h"
#include "VexoPlugin.h"
#include "VexoProtocolEvents.h"
#include "Vexo_Logging.h"
#include "Vexo_Mutex.h"

namespace {

VexoBackgroundProcessManager* manager() { return plugin ? plugin->getProcessManager() : nullptr; }

// A null cond is allowed, for events nobody waits on.
void trigger(Vexo_CondVar* cond) {
  if (cond) cond->trigger(false);
}

}  // namespace

// ---------------------------------------------------------------------------
// Idle events

TarkuSpecRenderSetupEvent::~TarkuSpecRenderSetupEvent() {
  // The pointers are only cleared; nothing they point to is deleted here.
  cond = nullptr;
  job = nullptr;
  result = nullptr;
}

int TarkuSpecRenderSetupEvent::processEvent() {
  TarkuSpecRenderAEGPHelper* helper = job->getHostHelper();
  // An id of -1 stands for the active item. A failed set-up shows only in result, since
  // processEvent returns 0 either way.
  const int rc = compId == -1 ? helper->setupForNewRenderRunUsingActive() : helper->setupForNewRenderRunUsingCompID(compId);
  if (result) *result = rc == 0;
  trigger(cond);
  return 0;
}

TarkuSpecRenderMoveToFileGenerationEvent::~TarkuSpecRenderMoveToFileGenerationEvent() {
  cond = nullptr;
  job = nullptr;
  result = nullptr;
}

int TarkuSpecRenderMoveToFileGenerationEvent::processEvent() {
  TarkuSpecRenderAEGPHelper* helper = job->getHostHelper();
  if (result) *result = true;
  // File generation needs no footage, so the frame range is 0 to 0 and the folder null. The stage
  // number selects the branch instance 0 takes: 1 for file generation, 3 for encoding.
  job->addWorkEvent(new TarkuSpecRenderRQSetupEvent(
      job, job->getSpecRenderType(), helper->backupProjectPath.c_str(), helper->frameOutputPath.c_str(),
      job->getStage(), helper->itemId, helper->rsTemplateIndex, helper->omTemplateIndex, 0, 0, nullptr));
  trigger(cond);
  return 0;
}

TarkuSpecRenderMoveToEncodeEvent::~TarkuSpecRenderMoveToEncodeEvent() {
  cond = nullptr;
  job = nullptr;
  result = nullptr;
}

int TarkuSpecRenderMoveToEncodeEvent::processEvent() {
  TarkuSpecRenderAEGPHelper* helper = job->getHostHelper();
  // The render item is tested as well because its frame range is read below. On failure nothing is
  // queued, and the waiter is still woken.
  if (helper->setupForNewEncodeRun() != 0 || !helper->renderItem) {
    if (result) *result = false;
    trigger(cond);
    return 0;
  }
  if (result) *result = true;
  // The output goes to the final path, while outputFolder, where the frames were written, becomes
  // the footage folder that instance 0 imports from.
  job->addWorkEvent(new TarkuSpecRenderRQSetupEvent(
      job, job->getSpecRenderType(), helper->backupProjectPath.c_str(), helper->finalOutputPath.c_str(),
      job->getStage(), helper->itemId, helper->rsTemplateIndex, helper->omTemplateIndex, helper->renderItem->firstFrame,
      helper->renderItem->lastFrame, helper->outputFolder.c_str()));
  trigger(cond);
  return 0;
}

TarkuResultsUpToDateEvent::~TarkuResultsUpToDateEvent() {
  cond = nullptr;
  job = nullptr;
  result = nullptr;
}

// Changes no job state; its whole effect is to signal cond when its turn comes.
int TarkuSpecRenderIdleBarrierEvent::processEvent() {
  trigger(cond);
  return 0;
}

int TarkuResultsUpToDateEvent::processEvent() {
  vexo_logDev("TarkuResultsUpToDateEvent being processed [%d][%d]", int(valid), result ? 1 : 0);
  // Starts as false, so the result is true only if setResultsValid says so.
  bool ok = false;
  job->setResultsValid(valid, &ok);
  if (result) *result = ok;
  trigger(cond);
  return 0;
}

TarkuSpecRenderIsFrameValidEvent::~TarkuSpecRenderIsFrameValidEvent() {
  cond = nullptr;
  job = nullptr;
  result = nullptr;
}

int TarkuSpecRenderIsFrameValidEvent::processEvent() {
  // Starts as true, and an error also counts against the frame: result is true only for error 0
  // with no change.
  bool changed = true;
  const int err = job->getHostHelper()->hasFrameChanged(frame, &changed, stamp);
  if (result) *result = err == 0 && !changed;
  vexo_logDev("IsFrameValid:We evaluated frame: %d. Changed= %d. Err=%d", frame, int(changed), err);
  trigger(cond);
  return 0;
}

SpecProxyFilesMissingEvent::~SpecProxyFilesMissingEvent() {
  cond = nullptr;
  job = nullptr;
  result = nullptr;
}

int SpecProxyFilesMissingEvent::processEvent() {
  bool turnedOff = false;
  // answer keeps the call's return code, while result tells whether a proxy was really turned off.
  answer = job->turnOffCurrentItemProxy(&turnedOff);
  if (result) *result = turnedOff;
  trigger(cond);
  return 0;
}

TarkuSpecRenderTotallyValidateFrameEvent::~TarkuSpecRenderTotallyValidateFrameEvent() { job = nullptr; }

// Unlike TarkuSpecRenderIsFrameValidEvent, this acts on the finding itself and signals nobody. A
// frame that changed, or could not be checked, is removed and an error event is queued to end the
// render; an unchanged one is recorded only when addToStore is set.
int TarkuSpecRenderTotallyValidateFrameEvent::processEvent() {
  bool changed = false;
  if (job->getHostHelper()->hasFrameChanged(frame, &changed, stamp) != 0) {
    vexo_logWarning("Unable to determine if frame: %d has changed. Assuming it has.", frame);
    changed = true;
  }
  vexo_log("TotallyValidate:We evaluated frame: %d. Changed= %d", frame, int(changed));
  if (changed) {
    job->removeInvalidFrame(frame);
    vexo_log("Terminating the render of this sequence since the frame is no longer valid");
    auto* error = new Vexo_RTFMErrorEvent(job, -1, 31, "Frame Results not longer valid", "NONE");
    error->setPopupMode(false);
    error->setHistoryMode(false);
    job->addWorkEvent(error);
  } else if (addToStore) {
    job->recordValidFrame(frame);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Work events

TarkuSpecRenderEncodeSetupEvent::TarkuSpecRenderEncodeSetupEvent(TarkuRTFMDefs* job, TarkuSpecRenderItem* item,
                                                                 TARKU_RTFM_RENDER_TYPES type)
    : Vexo_RTFMEvent(0), m_job(job), m_item(item), m_type(type) {}

// The item was borrowed as a pointer, not copied, so it must stay alive until processEvent has
// run.
TarkuSpecRenderEncodeSetupEvent::~TarkuSpecRenderEncodeSetupEvent() { m_item = nullptr; }

int TarkuSpecRenderEncodeSetupEvent::processEvent() {
  if (!m_item) return 0;
  VexoProtocolFrameEncodeTaskSetupEvent message(
      0, m_item->projectPath ? m_item->projectPath : "", int32_t(m_item->rqIndex), "PEANUT", 10, m_item->firstFrame,
      m_item->lastFrame, 10, m_item->layerOffset, m_item->outputFrameRate, m_item->compFrameRate,
      int32_t(m_item->pulldownPhase), m_item->xScale, m_item->yScale, 1, m_type);
  VexoBackgroundProcessManager* m = manager();
  // Without a process manager the message is silently dropped; only a failed send reports instance
  // 0 as unreachable.
  if (m && !m->sendFrameEncodeTaskSetupEvent(0, &message)) m_job->instanceUnreachable(0);
  return 0;
}

// The strings are copied because the event runs later, when the helper's own strings may have
// changed. Null ones become empty.
TarkuSpecRenderRQSetupEvent::TarkuSpecRenderRQSetupEvent(TarkuRTFMDefs* job, E_TARKU_SPECRENDER_TYPE kind,
                                                         const char* projectPath, const char* outputPath, int stage,
                                                         int compId, int rsTemplate, int omTemplate, int firstFrame,
                                                         int lastFrame, const char* footagePath)
    : Vexo_RTFMEvent(0),
      m_job(job),
      m_projectPath(projectPath ? projectPath : ""),
      m_outputPath(outputPath ? outputPath : ""),
      m_stage(stage),
      m_compId(compId),
      m_rsTemplate(rsTemplate),
      m_omTemplate(omTemplate),
      m_firstFrame(firstFrame),
      m_lastFrame(lastFrame),
      m_footagePath(footagePath ? footagePath : ""),
      m_kind(kind) {}

TarkuSpecRenderRQSetupEvent::~TarkuSpecRenderRQSetupEvent() {}

int TarkuSpecRenderRQSetupEvent::processEvent() {
  VexoProtocolSpecRenderSetupEvent message(0, int32_t(m_kind), m_projectPath.c_str(), m_outputPath.c_str(), m_stage,
                                           m_compId, m_rsTemplate, m_omTemplate, m_firstFrame, m_lastFrame,
                                           m_footagePath.c_str());
  VexoBackgroundProcessManager* m = manager();
  if (m && !m->sendFrameEncodeTaskSetupEvent(0, &message)) m_job->instanceUnreachable(0);
  return 0;
}
