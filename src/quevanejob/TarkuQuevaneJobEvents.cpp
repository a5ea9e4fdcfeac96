/*
 * Carries out the job's queued work by turning an item's values into protocol messages for the
 * background instances, and by passing errors and stop requests on to the job. For a movie item,
 * instance 0 gets the encode setup, workers from 1 up get the render setup, and each later frame
 * event then hands one frame to one worker. An image-sequence item instead goes whole to instances
 * that are available. The constructors only store values; paths, segment names and frame numbers
 * are worked out in processEvent, when the event runs.
 */
#include "TarkuQuevaneJobEvents.h"

#include <stdlib.h>

#include "PlatformUtilities.h"
#include "TarkuQuevaneItem.h"
#include "VexoBackgroundProcessManager.h"
#include "VexoPlugin.h"
#include "VexoProtocolEvents.h"
#include "Vexo_Logging.h"

namespace {

// Null when there is no plugin, so each caller checks the result before it sends.
VexoBackgroundProcessManager* manager() { return plugin ? plugin->getProcessManager() : nullptr; }

// The instances open the item's project copy by its host-style path.
std::string hostStylePath(const std::string& posix) {
  char hfs[1024] = {0};
  if (!PlatformUtilities::PosixToCFM(posix.c_str(), hfs, sizeof hfs)) {
    // A failed conversion is only logged: the POSIX path is returned and the message still goes
    // out with it.
    vexo_logError("Unable to convert the project copy's path: %s", posix.c_str());
    return posix;
  }
  return hfs;
}

}  // namespace

TarkuQuevaneEncodeTaskSetupEvent::TarkuQuevaneEncodeTaskSetupEvent(TarkuRTFMDefs* job, int firstItem,
                                                                   TarkuQuevaneItem* item)
    : Vexo_RTFMEvent(0), m_job(job), m_firstItem(firstItem), m_item(tarkuQuevaneItemValues(item)) {}

int TarkuQuevaneEncodeTaskSetupEvent::processEvent() {
  const std::string path = hostStylePath(m_item.projectCopyPath);
  VexoProtocolFrameEncodeTaskSetupEvent message(0, path.c_str(), m_item.aeRQItem, "PEANUT", 10, m_item.startFrame,
                                                m_item.endFrame, 10, m_item.layerOffset, m_item.outputFrameRate,
                                                m_item.compFrameRate, m_item.pulldownPhase, m_item.xScale,
                                                m_item.yScale, m_firstItem, TARKU_RTFM_QUEVANE_RENDER);
  // An instance that cannot take the setup never encodes the item: the
  // job handles it as the instance's death.
  VexoBackgroundProcessManager* m = manager();
  // Without a manager nothing is sent and nothing is reported to the job.
  if (m && !m->sendFrameEncodeTaskSetupEvent(0, &message)) m_job->instanceUnreachable(0);
  return 0;
}

TarkuQuevaneRenderEvent::TarkuQuevaneRenderEvent(TarkuRTFMDefs* job, TarkuQuevaneItem* item, unsigned int count,
                                                 bool setup, unsigned int purgeRate, int layerStart, int layerEnd,
                                                 long itemId)
    : Vexo_RTFMEvent(0),
      m_job(job),
      m_item(tarkuQuevaneItemValues(item)),
      m_count(count),
      m_setup(setup),
      m_purgeRate(purgeRate),
      m_layerStart(layerStart),
      m_layerEnd(layerEnd),
      m_itemId(itemId) {}

int TarkuQuevaneRenderEvent::processEvent() {
  VexoBackgroundProcessManager* m = manager();
  if (m_setup) {
    const std::string path = hostStylePath(m_item.projectCopyPath);
    // Counting starts at 1 because instance 0 takes the encode setup: a count of 3 sets up
    // instances 1, 2 and 3, and a count of 0 sends nothing.
    for (unsigned int i = 1; i <= m_count; ++i) {
      char* segment = m_job->getSHMEMSegmentName(int(i));
      const std::string folder = vexoRTFMWorkerOutputFolder(int(i));
      VexoProtocolFrameRenderTaskSetupEvent message(
          int32_t(i), path.c_str(), m_item.aeRQItem, folder.c_str(), "OUTMOD", segment ? segment : "", 10,
          m_item.startFrame, m_item.endFrame, int32_t(m_purgeRate), m_layerStart, m_layerEnd, int32_t(m_itemId),
          TARKU_RTFM_QUEVANE_RENDER, m_item.pulldownPhase, m_item.outputFrameRate, m_item.compFrameRate,
          m_item.projectFrameOffset);
      // A missing manager counts as sent, so the loop runs on without reporting an unreachable
      // instance.
      const bool sent = !m || m->sendFrameRenderTaskSetupEvent(int(i), &message);
      // The segment name belongs to this code and is freed only after the send, since the message
      // was built from its pointer. Freeing before the check covers the break as well.
      free(segment);
      if (!sent) {
        // The job ends; the workers after this one are not set up.
        m_job->instanceUnreachable(int(i));
        break;
      }
    }
    return 0;
  }
  // In frame mode m_count is one worker's number: 3 means worker 3 alone, not three workers.
  int worker = int(m_count);
  bool last = false;
  const long frame = m_job->getNextFrame(&worker, &last);
  char* segment = m_job->getSHMEMSegmentName(int(m_count));
  // A negative number means that no frame is left to hand out; the segment name is still freed
  // below.
  if (frame < 0) {
    vexo_log("We were asked to send a frame to render past the end of the frame set. Ignoring.");
  } else {
    vexo_log("[%ld] Sending Frame Render Request to instance %u", frame, m_count);
    VexoProtocolFrameRenderEvent message(int32_t(m_count), segment ? segment : "", int32_t(frame), 0, 0,
                                         int32_t(m_purgeRate), last ? 1 : 0);
    // A frame handed to an instance that cannot take it would never come
    // back: the job handles it as the instance's death.
    if (m && m->sendFrameRenderEvent(int(m_count), &message))
      vexo_log("FrameRenderEvent sent successfully.");
    else if (m)
      m_job->instanceUnreachable(int(m_count));
  }
  free(segment);
  return 0;
}

TarkuQuevaneSequenceRenderEvent::TarkuQuevaneSequenceRenderEvent(TarkuQuevaneJob* job, TarkuQuevaneItem* item)
    : Vexo_RTFMEvent(0), m_job(job), m_item(tarkuQuevaneItemValues(item)) {}

int TarkuQuevaneSequenceRenderEvent::processEvent() {
  VexoBackgroundProcessManager* m = manager();
  // Without a manager n is 0, so the loop that uses m never runs.
  const int n = m ? m->getNumProcesses() : 0;
  const int wanted = m_job->getNumSequenceRenderWorkers();
  vexo_log("Sending Render requests to %d instances.", wanted);
  const std::string path = hostStylePath(m_item.projectCopyPath);
  int sent = 0;
  // Instance 0 is included here, unlike in the frame setup. With instances 0 and 2 available, 1
  // busy and two wanted, the requests go to 0 and 2.
  for (int i = 0; i < n && sent < wanted; ++i) {
    if (m_job->getProcessState(i) != RTFM_PROCESS_AVAILABLE) continue;
    vexo_log("Sending a VexoProtocolRenderItemEvent to instance %d", i);
    VexoProtocolRenderItemEvent message(i, path.c_str(), m_item.aeRQItem, TARKU_RTFM_QUEVANE_RENDER);
    if (!m->sendRenderItemEvent(i, &message)) {
      // No RenderItemDone will come from it: the job ends as at the
      // instance's death.
      m_job->instanceUnreachable(i);
      return 0;
    }
    ++sent;
    // Marked busy only once the request has gone out, so a later scan for available instances
    // passes over it.
    m_job->setProcessState(i, RTFM_PROCESS_BUSY);
  }
  // Lowers the job's worker count to the requests really sent: with 4 wanted and 3 available it
  // becomes 3. The early return above leaves the count as it was.
  if (sent < wanted) {
    vexo_log("We sent out less render requests than we thought we should. Sent=%d Requested=%d", sent, wanted);
    m_job->setNumSequenceRenderWorkers(sent);
  }
  return 0;
}

// The texts are copied into strings because the event runs later than it is made. A null pointer
// cannot initialise a std::string, so null text becomes empty and a null path becomes "NONE".
TarkuQuevaneErrorEvent::TarkuQuevaneErrorEvent(TarkuQuevaneJob* job, int instance, int code, const char* text,
                                               const char* path)
    : Vexo_RTFMEvent(10),
      m_job(job),
      m_instance(instance),
      m_code(code),
      m_text(text ? text : ""),
      m_path(path ? path : "NONE") {}

int TarkuQuevaneErrorEvent::processEvent() {
  m_job->handleError(m_instance, m_code, m_text.c_str(), m_path.c_str());
  return 0;
}

int TarkuQuevaneGUIStopEvent::processEvent() {
  // Made with priority 0, so a waiting error event, at 10, reaches the job before this stop.
  m_job->stopJob();
  return 0;
}
