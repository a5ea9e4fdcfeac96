/*
 * Carries out the steps of a background render as event objects, whose processEvent does the work
 * when it is called. Work events turn the job's state into protocol messages for background
 * instances: in a frame-by-frame render instance 0 encodes and the instances from 1 up render, and
 * a failed send is reported through the job's instanceUnreachable. Idle events change the project
 * through the AEGP helper or write item times and status. Where such an event has a condition, it
 * triggers it last, so a waiting thread goes on only after the work. The events hold a plain
 * pointer to the job, which must outlive them.
 */
#include "Vexo_RTFMEvents.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "PlatformUtilities.h"
#include "Vexo_NoWait.h"
#include "TarkuLowLevelPlatformInfo.h"
#include "Vexo_RIFXRQProperties.h"
#include "VexoBackgroundProcessManager.h"
#include "VexoLocalEvents.h"
#include "VexoPlugin.h"
#include "VexoProtocolEvents.h"
#include "Vexo_EventHistory.h"
#include "Vexo_Logging.h"
#include "Vexo_Mutex.h"
#include "Vexo_RTFMAEGPHelper.h"
#include "Vexo_RTFMJob.h"
#include "Vexo_RenderJobSkeleton.h"
#include "Vexo_RenderQueueItem.h"

namespace {

const char kRenderEventSource[] = "src/Vexo_RTFMRenderEvent";
// The maker's support page named in the text of an error row.
const char kSupportAddress[] = "https://www.halcyra.example/ambrel-pro/support.html";

// Null once there is no plugin. The senders below then skip the send and don't report the instance
// as unreachable.
VexoBackgroundProcessManager* manager() { return plugin ? plugin->getProcessManager() : nullptr; }

// The condition is optional: an event that nobody waits for can carry null.
void triggerCondition(Vexo_CondVar* cond) {
  if (cond) cond->trigger(false);
}

}  // namespace

// ---------------------------------------------------------------------------
// Work events

std::string vexoRTFMWorkerOutputFolder(int worker, bool create) {
  // Builds the folder path from the temp directory and the worker number, so workers don't share a
  // folder. With the fallback directory, worker 3 gets "/private/tmp/ambrel-3/".
  char temp[300] = {0};
  char folder[1024] = {0};
  if (PlatformUtilities::GetTempDirectory(temp, sizeof temp, false) == 0) {
    // A result of 0 means the temp directory was found. The format puts no separator after it, so
    // the directory has to end in a slash itself.
    snprintf(folder, sizeof folder, "%sambrel-%d%s", temp, worker, "/");
  } else {
    snprintf(folder, sizeof folder, "%sambrel-%d%s", "/private/tmp/", worker, "/");
    vexo_logError("Unable to determine temp directory for output Path. Using: %s. file=%s line=%d", folder,
                  kRenderEventSource, __LINE__);
  }
  int err = 0;
  // A failed creation is only logged. The path is returned all the same, so a caller can't tell
  // from the result whether the folder exists.
  if (create && !TarkuLowLevelPlatformInfo::createDirectory(folder, &err))
    vexo_log("WARNING: Unable to create output directory!: %s", folder);
  return folder;
}


// Only stores the settings. The project path and the current render-queue item are read from the
// job in processEvent, so they reflect the job at that later time.
Vexo_RTFMEncodeSetupEvent::Vexo_RTFMEncodeSetupEvent(TarkuRTFMDefs* job, int firstItem, int firstFrame, int lastFrame,
                                                     double layerOffset, double outputFrameRate, double compFrameRate,
                                                     long pulldownPhase, int xScale, int yScale,
                                                     TARKU_RTFM_RENDER_TYPES renderType)
    : Vexo_RTFMEvent(0),
      m_job(job),
      m_firstItem(firstItem),
      m_firstFrame(firstFrame),
      m_lastFrame(lastFrame),
      m_xScale(xScale),
      m_yScale(yScale),
      m_layerOffset(layerOffset),
      m_outputFrameRate(outputFrameRate),
      m_compFrameRate(compFrameRate),
      m_pulldownPhase(pulldownPhase),
      m_renderType(renderType) {}

int Vexo_RTFMEncodeSetupEvent::processEvent() {
  // First item 1 encodes from the helper's backup project, any other value from the encoder
  // project. The path is copied into a local string because the message is given a bare pointer,
  // which has to stay valid until the send.
  const std::string path =
      m_firstItem == 1 ? std::string(m_job->getAEGPHelper()->getBackupProjectPath()) : m_job->getEncoderProjPath();
  VexoProtocolFrameEncodeTaskSetupEvent message(0, path.c_str(), int32_t(m_job->getCurrentRQItemIndex()), "PEANUT", 10,
                                                m_firstFrame, m_lastFrame, 10, m_layerOffset, m_outputFrameRate,
                                                m_compFrameRate, int32_t(m_pulldownPhase), m_xScale, m_yScale,
                                                m_firstItem, m_renderType);
  VexoBackgroundProcessManager* m = manager();
  // Encode messages go to instance 0; the render workers are numbered from 1.
  if (m && !m->sendFrameEncodeTaskSetupEvent(0, &message)) m_job->instanceUnreachable(0);
  return 0;
}

// The worker argument has two meanings: with setup true it is the number of workers to set up,
// otherwise it is the one worker that gets the next frame.
Vexo_RTFMRenderEvent::Vexo_RTFMRenderEvent(TarkuRTFMDefs* job, unsigned int worker, bool setup,
                                           TARKU_RTFM_RENDER_TYPES renderType, int layerStart, int endLayer,
                                           long itemId)
    : Vexo_RTFMEvent(0),
      m_job(job),
      m_worker(worker),
      m_setup(setup),
      m_layerStart(layerStart),
      m_endLayer(endLayer),
      m_itemId(itemId),
      m_renderType(renderType) {}

int Vexo_RTFMRenderEvent::processEvent() {
  VexoBackgroundProcessManager* m = manager();
  if (m_setup) {
    // Runs from 1 to m_worker inclusive, since 0 is the encoder. With m_worker at 3, instances 1,
    // 2 and 3 are set up; with 0, none.
    for (unsigned int i = 1; i <= m_worker; ++i) {
      // The name comes back as a heap string that this code must free. It can be null, which is
      // sent as an empty string.
      char* segment = m_job->getSHMEMSegmentName(int(i));
      const std::string folder = vexoRTFMWorkerOutputFolder(int(i));
      const std::string project = m_job->getEncoderProjPath();
      VexoProtocolFrameRenderTaskSetupEvent message(
          int32_t(i), project.c_str(), int32_t(m_job->getCurrentRQItemIndex()), folder.c_str(), "OUTMOD",
          segment ? segment : "", 10, int32_t(m_job->getStartFrame()), int32_t(m_job->getEndFrame()),
          m_job->getPurgeRate(), m_layerStart, m_endLayer, int32_t(m_itemId), m_renderType, m_job->getPulldownMode(),
          m_job->getOutputFrameRate(), m_job->getCompFrameRate(), m_job->getProjectStartFrameOffset());
      // Without a manager the send counts as done, so the loop runs on and the job isn't told of
      // an unreachable instance.
      const bool sent = !m || m->sendFrameRenderTaskSetupEvent(int(i), &message);
      // Freed before the result is checked, so that the break below doesn't leak it.
      free(segment);
      if (!sent) {
        // The job ends; the workers after this one are not set up.
        m_job->instanceUnreachable(int(i));
        break;
      }
    }
    return 0;
  }
  int worker = int(m_worker);
  bool last = false;
  // The frame is picked now, not when the event was created, so the order in which events are
  // processed decides who gets which frame. The job may change the local worker copy, but the
  // message still goes to m_worker. A negative frame means that none is left.
  long frame = m_job->getNextFrame(&worker, &last);
  char* segment = m_job->getSHMEMSegmentName(int(m_worker));
  if (frame < 0) {
    vexo_log("We were asked to send a frame to render past the end of the frame set. Ignoring.");
  } else {
    vexo_log("[%ld] Sending Frame Render Request to instance %u", frame, m_worker);
    VexoProtocolFrameRenderEvent message(int32_t(m_worker), segment ? segment : "", int32_t(frame), 0, 0,
                                         m_job->getPurgeRate(), last ? 1 : 0);
    // Three outcomes: sent, failed with a manager, which reports the worker as unreachable, and no
    // manager, which does neither.
    if (m && m->sendFrameRenderEvent(int(m_worker), &message))
      vexo_log("FrameRenderEvent sent successfully.");
    else if (m)
      m_job->instanceUnreachable(int(m_worker));
  }
  free(segment);
  return 0;
}

// Copies what it needs out of the rendered-frame message, including the segment name as a string,
// so the event doesn't depend on that message staying alive. A null name becomes empty.
Vexo_RTFMEncodeEvent::Vexo_RTFMEncodeEvent(TarkuRTFMDefs* job, const VexoProtocolFrameRenderedEvent& r)
    : Vexo_RTFMEvent(0),
      m_job(job),
      m_frameToEncode(r.FrameRendered),
      m_segment(r.SharedMemorySegmentName ? r.SharedMemorySegmentName : ""),
      m_shMemSize(int(r.ShMemSize)),
      m_width(r.FrWid),
      m_height(r.FrHgt),
      m_rowBytes(r.FrRB),
      m_depth(r.FrDepth),
      m_fps(r.FrFPS),
      m_fieldType(r.FielType),
      m_fieldOrder(r.FielOrder),
      m_pulldown(r.Pulldown),
      m_durValue(r.DurValue),
      m_durScale(r.DurScale),
      m_hsfNum(r.HSFNum),
      m_hsfDen(r.HSFDen),
      m_worker(r.Worker),
      m_fpsValue(r.FPSValue),
      m_fpsScale(r.FPSScale) {}

// Passes the finished frame's description on to the encoder. The message carries the segment's
// name and size, not the pixels, along with the number of the worker that rendered it.
int Vexo_RTFMEncodeEvent::processEvent() {
  VexoProtocolFrameEncodeEvent message(0, m_segment.c_str(), int32_t(m_frameToEncode), 10, uint32_t(m_shMemSize),
                                       m_width, m_height, m_rowBytes, m_depth, m_fps, m_fieldType, m_fieldOrder,
                                       m_pulldown, m_durValue, m_durScale, m_hsfNum, m_hsfDen, m_worker, m_fpsValue,
                                       m_fpsScale);
  VexoBackgroundProcessManager* m = manager();
  if (m && !m->sendFrameEncodeEvent(0, &message)) m_job->instanceUnreachable(0);
  return 0;
}

// Gives the whole current item to several instances at once, instead of handing out single frames.
// It walks the instances from 0 and stops when enough have been sent the item or the list ends.
int Vexo_RTFMSequenceRenderEvent::processEvent() {
  VexoBackgroundProcessManager* m = manager();
  const int n = m ? m->getNumProcesses() : 0;
  const int wanted = m_job->getNumSequenceRenderWorkers();
  const long item = m_job->getCurrentRQItemIndex();
  vexo_log("Sending Render requests to %d instances.", wanted);
  int sent = 0;
  for (int i = 0; i < n && sent < wanted; ++i) {
    if (m_job->getProcessState(i) != RTFM_PROCESS_AVAILABLE) continue;
    vexo_log("Sending a VexoProtocolRenderItemEvent to instance %d", i);
    VexoProtocolRenderItemEvent message(i, int32_t(item), m_job->getEncoderProjPath().c_str(), m_renderType);
    if (!m->sendRenderItemEvent(i, &message)) {
      // No RenderItemDone will come from it: the job ends.
      m_job->instanceUnreachable(i);
      // Leaves without adjusting the worker count; instances already sent the item stay marked
      // busy.
      return 0;
    }
    // Marked busy only after a successful send, so a later scan passes over this instance.
    m_job->setProcessState(i, RTFM_PROCESS_BUSY);
    ++sent;
  }
  // Lowers the job's worker count to the instances that really got the item. If 3 were wanted and
  // only 2 of 5 were available, the count becomes 2. Otherwise the job would count on a worker
  // that was never asked.
  if (sent < wanted) {
    vexo_log("We sent out less render requests than we thought we should. Sent=%d Requested=%d", sent, wanted);
    m_job->setNumSequenceRenderWorkers(sent);
  }
  return 0;
}

// Null texts become empty strings. The popup and the history row both start switched on, and
// processEvent checks them separately.
Vexo_RTFMErrorEvent::Vexo_RTFMErrorEvent(TarkuRTFMDefs* job, int instance, int code, const char* text,
                                         const char* projectPath)
    : Vexo_RTFMEvent(10),
      m_job(job),
      m_instance(instance),
      m_code(code),
      m_text(text ? text : ""),
      m_projectPath(projectPath ? projectPath : ""),
      m_popup(true),
      m_history(true) {}

std::string Vexo_RTFMErrorEvent::title() const {
  char buffer[1024];
  snprintf(buffer, sizeof buffer, "Error %d occured while rendering : \"%s\"", m_code, vexoErrorStringFor(m_code));
  return buffer;
}

Vexo_HistoryMarkup Vexo_RTFMErrorEvent::text() const {
  Vexo_HistoryMarkup text = Vexo_HistoryMarkup::format(
      "<a href=\"%s?errorCode=%d\">Further detail can be obtained by clicking here to go to the Halcyra "
      "Support website.</a>",
      kSupportAddress, m_code);
  // Only codes 10, 11 and 12 get the log link. Comparing 5 characters takes in the terminating
  // zero, so just the exact text "NONE" suppresses it, not a path that merely begins that way.
  if ((m_code == 10 || m_code == 11 || m_code == 12) && strncmp(m_projectPath.c_str(), "NONE", 5) != 0) {
    // The log folder's path goes into the link percent-encoded.
    text += Vexo_HistoryMarkup::format(
        "<br><br>Log files created by After Effects for this render error can be viewed by clicking <a "
        "href=\"file://%s\">here</a>.",
        Vexo_EventHistory::encodeURLPath(m_projectPath.c_str()).c_str());
  }
  return text;
}

// Only the first error of a job is acted on. Later ones return at the flag, with no second history
// row, notice or stop.
int Vexo_RTFMErrorEvent::processEvent() {
  if (m_job->getError()) {
    vexo_log("We received an error but have already received one. Ignoring.");
    return 0;
  }
  vexo_log("Processing an error event.");
  vexo_log("Error Received From[%d]:[%d]-%s", m_instance, m_code, m_text.c_str());
  const std::string t = title();
  const Vexo_HistoryMarkup body = text();
  // Set before the notices and the stop, so an error processed after this point is ignored.
  m_job->setError(true);
  if (m_history) {
    if (plugin)
      plugin->addEventHistory(EVENT_HISTORY_ERROR, t.c_str(), body);
    else
      vexo_logError("Event History does not exist. Unable to add: [%d] [%s] [%s]", 1, t.c_str(), body.html().c_str());
  }
  Vexo_RTFMJob* fastRender = dynamic_cast<Vexo_RTFMJob*>(m_job);
  // The cast gives null for a job of another kind, which then gets its popup at once in the branch
  // below.
  if (m_popup && fastRender) {
    // A Fast Render tells the user at its end, when it is known whether
    // the host takes the render over (not when another project is open).
    fastRender->noteErrorForNotice(m_code);
  } else if (m_popup && plugin) {
    char* link = plugin->getEventHistoryURL();
    // A job built on the skeleton supplies its own wording; any other job gets the fixed text.
    const Vexo_RenderJobSkeleton* job = dynamic_cast<const Vexo_RenderJobSkeleton*>(m_job);
    plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(
        0,
        job ? job->errorNotice() : "A problem has occurred. Ambrel Pro is transferring render control to After Effects.",
        link ? link : "", 44));
    free(link);
  }
  // Reached whether or not the history row and the popup are switched on: an error ends the job
  // either way.
  m_job->stopJob();
  return 0;
}

// Ends the job through the same stopJob as an error does, but leaves the error flag alone.
int Vexo_RTFMRQCompletedEvent::processEvent() {
  m_job->stopJob();
  return 0;
}

// ---------------------------------------------------------------------------
// Idle events

// The progress record of render-queue item `item` in the job's records, or
// null.
static Vexo_RenderQueueItemProgress* itemProgress(TarkuRTFMDefs* job, long item) {
  // Null when there is no reader, when the index is outside 0 to size minus 1, or when the slot is
  // empty. The record's own pointer may be null too, so callers must test the result. They write
  // through it but don't free it.
  Vexo_RIFXRQProperties* reader = job->getRQProperties();
  if (!reader) return nullptr;
  std::vector<Vexo_RenderQueueItem*> items = reader->getRenderQueueItems();
  if (item < 0 || size_t(item) >= items.size() || !items[size_t(item)]) return nullptr;
  return items[size_t(item)]->progress;
}

// Starts item under the job's stop rule: deletion, then (recordStart) its
// start time, as one step; nothing once the job has stopped (logged then).
static void startUnlessStopped(Vexo_RenderJobSkeleton* job, long item, bool recordStart, long startTime,
                               const std::function<void()>& deletion) {
  // Captures the arguments by reference, so startItem has to run it before returning and must not
  // keep it for later.
  auto start = [&] {
    deletion();
    if (!recordStart) return;
    if (Vexo_RenderQueueItemProgress* progress = itemProgress(job, item)) progress->startTime = int32_t(startTime);
  };
  // A true result means that the item was started. On false, the log lines tell that its files and
  // its start time were left untouched.
  if (job->startItem(item, start)) return;
  vexo_log("The job has stopped: the output files of render-queue item %ld are left as they are.", item);
  if (recordStart) vexo_log("The job has stopped: render-queue item %ld is not marked as started.", item);
}

// Only status 4, 5 or 6 changes the record; other values leave the end time and the status as they
// were.
int Vexo_RTFMItemStatusEvent::processEvent() {
  Vexo_RenderQueueItemProgress* progress = itemProgress(m_job, m_item);
  if (!progress) return 0;
  switch (m_status) {
    case 4:
    case 5:
    case 6:
      // An item whose start was never recorded has no elapsed time.
      progress->endTime = progress->startTime != 0 ? int32_t(m_time) : 0;
      progress->currentStatus = int32_t(m_status);
      break;
    default:
      break;
  }
  return 0;
}

// The render is finished before the trigger, so a waiter finds the job in its final state.
int Vexo_RTFMRQDoneEvent::processEvent() {
  m_job->finishRender();
  triggerCondition(m_cond);
  return 0;
}

int VexoRTFMSetupTCBoundsEvent::processEvent() {
  vexo_log("VexoRTFMSetupTCBoundsEvent::processEvent() - calling setupTCBoundsList");
  job->getAEGPHelper()->setupTCBoundsList(int(item), firstFrame, lastFrame);
  triggerCondition(cond);
  return 0;
}

// The condition is triggered even if the job had stopped and nothing was deleted; otherwise the
// waiting thread would hang.
int VexoRTFMDeleteOutputFilesEvent::processEvent() {
  startUnlessStopped(job, item, recordStart, startTime, [this] { job->getAEGPHelper()->deleteOutputFiles(item); });
  triggerCondition(cond);
  return 0;
}

// With deleteFiles false no file is touched, but the start can still be recorded under the same
// stop rule. The event keeps ownership of taken and only lends it to the helper for the call.
int VexoRTFMDeleteSequenceFilesEvent::processEvent() {
  startUnlessStopped(job, item, recordStart, startTime, [this] {
    if (deleteFiles)
      job->getAEGPHelper()->deleteSequenceFiles(item, firstFrame, lastFrame, taken.get());
  });
  triggerCondition(cond);
  return 0;
}

int VexoRTFMRemoveRenderQueueItemEvent::processEvent() {
  job->getAEGPHelper()->removeRenderQueueItem(item);
  triggerCondition(cond);
  return 0;
}

int Vexo_RTFMPostRenderActionEvent::processEvent() {
  Vexo_RTFMAEGPHelper* helper = m_job->getAEGPHelper();
  bool changed = false;
  helper->invokePostRenderActions(m_item, m_firstFrame, m_lastFrame, &changed, m_reader, m_displayStartFrames);
  // The project is backed up only if an action reported a change, and before the trigger, so a
  // waiter doesn't go on with an outdated backup.
  if (changed) helper->backupProject(false);
  triggerCondition(m_cond);
  return 0;
}

// Returns only when the post-render actions are done. On the main thread the event runs in place
// and is deleted here. Otherwise it is handed to post, which takes it over, and this thread waits
// for the condition.
void vexoRTFMRunPostRenderActions(TarkuRTFMDefs* job, long item, int firstFrame, int lastFrame,
                                  int displayStartFrames, bool mainThread,
                                  const std::function<void(Vexo_RTFMEvent*)>& post) {
  // Owned by this function, not by the event, and deleted at the end, so the event must not use it
  // after triggering it.
  auto* cond = new Vexo_CondVar();
  auto* event = new Vexo_RTFMPostRenderActionEvent(job, cond, item, firstFrame, lastFrame, displayStartFrames,
                                                   job->getRQProperties());
  if (mainThread) {
    event->processEvent();
    delete event;
  } else {
    post(event);
    vexo_log("Waiting for Post Render Activities to process.");
    // A wait may return before the event triggered the condition; only a
    // set condition is no longer the event's.
    while (!cond->isSignalled()) cond->wait(-1);
  }
  delete cond;
}

int Vexo_RTFMSaveProjectEvent::processEvent() {
  m_job->getAEGPHelper()->backupProject(false);
  triggerCondition(m_cond);
  return 0;
}

// Order matters: the user's project is replaced before the host starts rendering, and the job's
// idle processing is stopped last.
int Vexo_RTFMRenderForegroundEvent::processEvent() {
  vexo_log("Handing render-queue item %ld and what follows to the host.", m_item);
  m_job->replaceUsersProject();
  m_job->getAEGPHelper()->startForeGroundRender();
  m_job->stopIdleProcessing();
  return 0;
}

// ---------------------------------------------------------------------------
// Kick-off

int Vexo_RTFMKickoffThread::run() {
  // Lives until run returns, so the scope covers the whole call to gotoNextRQItem.
  Vexo_NoWaitScope noWait("a render job's kick-off thread");
  // The exchange sets the flag and reads its old value in one atomic step. If it was already set,
  // the job isn't moved on; if not, this thread has claimed the kick-off, and a second run would
  // do nothing.
  if (!m_stopped.exchange(true)) m_job->gotoNextRQItem();
  return 0;
}
