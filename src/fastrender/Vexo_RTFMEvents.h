// The small units of work of the render jobs. Work events run on a job's
// own thread and talk to the background instances; idle events run on the
// host's main thread from the job's idle step and call the host. An idle
// event that a thread waits for carries that thread's condition and
// triggers it as its last step.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "TarkuRTFMDefs.h"
#include "VexoEvent.h"
#include "Vexo_EventHistory.h"
#include "Vexo_Thread.h"

class Vexo_CondVar;
class Vexo_RTFMJob;
class Vexo_RenderJobSkeleton;
class Vexo_RIFXRQProperties;

// The output folder of frame-render worker n, "<temp>/ambrel-<n>/", created
// when missing (a failure is logged; the path is returned all the same).
std::string vexoRTFMWorkerOutputFolder(int worker, bool create = true);

class Vexo_RTFMEvent : public VexoEvent {
 public:
  explicit Vexo_RTFMEvent(int priority) : VexoEvent(priority) {}
  ~Vexo_RTFMEvent() override {}
  // Always 0.
  virtual int processEvent() = 0;
  // True for a work event that sends messages to the background instances:
  // the job's work loop runs it only while the job has not stopped, and a
  // stop waits until one that is running has sent its messages, so that
  // none goes out after the stop's Cleanup messages.
  virtual bool messagesInstances() const { return false; }
  // True for a work event that sends nothing to the instances and still
  // runs once the job has stopped: one that finishes the stop itself.
  virtual bool runsOnceStopped() const { return false; }
};

// ---- Work events (the job thread) ----

// FrameEncodeTaskSetup to instance 0.
class Vexo_RTFMEncodeSetupEvent : public Vexo_RTFMEvent {
 public:
  Vexo_RTFMEncodeSetupEvent(TarkuRTFMDefs* job, int firstItem, int firstFrame, int lastFrame, double layerOffset,
                            double outputFrameRate, double compFrameRate, long pulldownPhase, int xScale, int yScale,
                            TARKU_RTFM_RENDER_TYPES renderType);
  int processEvent() override;
  bool messagesInstances() const override { return true; }

 private:
  TarkuRTFMDefs* m_job;
  int m_firstItem;
  int m_firstFrame, m_lastFrame;
  int m_xScale, m_yScale;
  double m_layerOffset, m_outputFrameRate, m_compFrameRate;
  long m_pulldownPhase;
  TARKU_RTFM_RENDER_TYPES m_renderType;
};

// With the setup flag: FrameRenderTaskSetup to workers 1..worker; without
// it: FrameRenderWork with the next frame to one worker.
class Vexo_RTFMRenderEvent : public Vexo_RTFMEvent {
 public:
  Vexo_RTFMRenderEvent(TarkuRTFMDefs* job, unsigned int worker, bool setup, TARKU_RTFM_RENDER_TYPES renderType,
                       int layerStart, int endLayer, long itemId);
  int processEvent() override;
  bool messagesInstances() const override { return true; }

 private:
  TarkuRTFMDefs* m_job;
  unsigned int m_worker;
  bool m_setup;
  int m_layerStart, m_endLayer;
  long m_itemId;
  TARKU_RTFM_RENDER_TYPES m_renderType;
};

class VexoProtocolFrameRenderedEvent;

// FrameEncodeWork to instance 0 with what a FrameRendered reply carried.
class Vexo_RTFMEncodeEvent : public Vexo_RTFMEvent {
 public:
  Vexo_RTFMEncodeEvent(TarkuRTFMDefs* job, const VexoProtocolFrameRenderedEvent& rendered);
  int processEvent() override;
  bool messagesInstances() const override { return true; }

 private:
  TarkuRTFMDefs* m_job;
  long m_frameToEncode;
  std::string m_segment;
  int m_shMemSize, m_width, m_height, m_rowBytes, m_depth;
  double m_fps;
  int m_fieldType, m_fieldOrder, m_pulldown;
  int m_durValue, m_durScale, m_hsfNum, m_hsfDen, m_worker, m_fpsValue, m_fpsScale;
};

// RenderItem to as many available instances as the job has sequence
// render workers.
class Vexo_RTFMSequenceRenderEvent : public Vexo_RTFMEvent {
 public:
  Vexo_RTFMSequenceRenderEvent(TarkuRTFMDefs* job, TARKU_RTFM_RENDER_TYPES renderType)
      : Vexo_RTFMEvent(0), m_job(job), m_renderType(renderType) {}
  int processEvent() override;
  bool messagesInstances() const override { return true; }

 private:
  TarkuRTFMDefs* m_job;
  TARKU_RTFM_RENDER_TYPES m_renderType;
};

// The first error of a job: history row, popup, stop.
class Vexo_RTFMErrorEvent : public Vexo_RTFMEvent {
 public:
  Vexo_RTFMErrorEvent(TarkuRTFMDefs* job, int instance, int code, const char* text, const char* projectPath);
  int processEvent() override;
  void setPopupMode(bool on) { m_popup = on; }
  void setHistoryMode(bool on) { m_history = on; }
  // The history row's title and text for this error (what processEvent
  // writes).
  std::string title() const;
  Vexo_HistoryMarkup text() const;

 private:
  TarkuRTFMDefs* m_job;
  int m_instance;
  int m_code;
  std::string m_text;
  std::string m_projectPath;
  bool m_popup;
  bool m_history;
};

// Every queued item was rendered: stops the job.
class Vexo_RTFMRQCompletedEvent : public Vexo_RTFMEvent {
 public:
  explicit Vexo_RTFMRQCompletedEvent(TarkuRTFMDefs* job) : Vexo_RTFMEvent(0), m_job(job) {}
  int processEvent() override;

 private:
  TarkuRTFMDefs* m_job;
};

// ---- Idle events (the host's main thread) ----

// Records an item's end (4, 5, 6) with the status; the end time only when
// a start was recorded, so that an item never started has no elapsed time.
// (An item's start is recorded by the event that starts it, below.)
class Vexo_RTFMItemStatusEvent : public Vexo_RTFMEvent {
 public:
  Vexo_RTFMItemStatusEvent(TarkuRTFMDefs* job, long status, long item, long time)
      : Vexo_RTFMEvent(0), m_job(job), m_status(status), m_item(item), m_time(time) {}
  int processEvent() override;

 private:
  TarkuRTFMDefs* m_job;
  long m_status;
  long m_item;
  long m_time;
};

// The end of a Fast Render: project rewrite, replace, reload.
class Vexo_RTFMRQDoneEvent : public Vexo_RTFMEvent {
 public:
  Vexo_RTFMRQDoneEvent(Vexo_RTFMJob* job, Vexo_CondVar* cond) : Vexo_RTFMEvent(0), m_job(job), m_cond(cond) {}
  int processEvent() override;

 private:
  Vexo_RTFMJob* m_job;
  Vexo_CondVar* m_cond;
};

class VexoRTFMSetupTCBoundsEvent : public Vexo_RTFMEvent {
 public:
  VexoRTFMSetupTCBoundsEvent() : Vexo_RTFMEvent(0) {}
  int processEvent() override;
  TarkuRTFMDefs* job = nullptr;
  Vexo_CondVar* cond = nullptr;
  long item = 0;
  int firstFrame = 0;
  int lastFrame = 0;
};

// The two delete events start an item: they run on the main thread while
// the job's thread that starts the item waits for them, and delete the
// item's earlier output and (with recordStart) record its start time as
// one step against the stop (Vexo_RenderJobQueues::startItem): the event
// holds the job as the skeleton that keeps the stop rule. A Stop may land
// meanwhile: an event that runs once its job has stopped deletes and
// records nothing, and the item is not started, since the stopped job
// renders nothing in place of those files. The waiting thread asks the
// job whether the item started (itemWasStarted).
class VexoRTFMDeleteOutputFilesEvent : public Vexo_RTFMEvent {
 public:
  VexoRTFMDeleteOutputFilesEvent() : Vexo_RTFMEvent(0) {}
  int processEvent() override;
  long item = 0;
  Vexo_CondVar* cond = nullptr;
  Vexo_RenderJobSkeleton* job = nullptr;
  // The item's start time goes into the job's render-queue records.
  bool recordStart = false;
  long startTime = 0;
};

// deleteFiles false: an item whose earlier frames are kept ("skip existing
// files") only starts.
struct VexoTakenFrames;

class VexoRTFMDeleteSequenceFilesEvent : public Vexo_RTFMEvent {
 public:
  VexoRTFMDeleteSequenceFilesEvent() : Vexo_RTFMEvent(0) {}
  int processEvent() override;
  long item = 0;
  int firstFrame = 0;
  int lastFrame = 0;
  Vexo_CondVar* cond = nullptr;
  Vexo_RenderJobSkeleton* job = nullptr;
  bool deleteFiles = true;
  bool recordStart = false;
  long startTime = 0;
  // Filled by the deletion; shared with the job thread that waits for it.
  std::shared_ptr<VexoTakenFrames> taken;
};

class VexoRTFMRemoveRenderQueueItemEvent : public Vexo_RTFMEvent {
 public:
  VexoRTFMRemoveRenderQueueItemEvent() : Vexo_RTFMEvent(0) {}
  int processEvent() override;
  long item = 0;
  Vexo_CondVar* cond = nullptr;
  TarkuRTFMDefs* job = nullptr;
};

// Carries out the post-render actions of an item's output modules and,
// when that changed the project, writes the temporary project copy again.
class Vexo_RTFMPostRenderActionEvent : public Vexo_RTFMEvent {
 public:
  Vexo_RTFMPostRenderActionEvent(TarkuRTFMDefs* job, Vexo_CondVar* cond, long item, int firstFrame, int lastFrame,
                                 int displayStartFrames, Vexo_RIFXRQProperties* reader)
      : Vexo_RTFMEvent(0),
        m_job(job),
        m_cond(cond),
        m_item(item),
        m_firstFrame(firstFrame),
        m_lastFrame(lastFrame),
        m_displayStartFrames(displayStartFrames),
        m_reader(reader) {}
  int processEvent() override;

 private:
  TarkuRTFMDefs* m_job;
  Vexo_CondVar* m_cond;
  long m_item;
  int m_firstFrame, m_lastFrame;
  int m_displayStartFrames;  // how far the frames run ahead of the file numbers
  Vexo_RIFXRQProperties* m_reader;
};

// Has the post-render actions of a job's item carried out by a
// Vexo_RTFMPostRenderActionEvent: at once on the host's main thread (which
// runs the idle queue and must not wait for it), otherwise posted to the
// job's idle queue with post and waited for.
void vexoRTFMRunPostRenderActions(TarkuRTFMDefs* job, long item, int firstFrame, int lastFrame,
                                  int displayStartFrames, bool mainThread,
                                  const std::function<void(Vexo_RTFMEvent*)>& post);

// Writes the temporary project copy again.
class Vexo_RTFMSaveProjectEvent : public Vexo_RTFMEvent {
 public:
  Vexo_RTFMSaveProjectEvent(Vexo_RTFMJob* job, Vexo_CondVar* cond) : Vexo_RTFMEvent(0), m_job(job), m_cond(cond) {}
  int processEvent() override;

 private:
  Vexo_RTFMJob* m_job;
  Vexo_CondVar* m_cond;
};

// Puts the render states into the user's project as the end of a Fast
// Render does, then lets the host render what is still queued itself.
class Vexo_RTFMRenderForegroundEvent : public Vexo_RTFMEvent {
 public:
  Vexo_RTFMRenderForegroundEvent(Vexo_RTFMJob* job, long item) : Vexo_RTFMEvent(0), m_job(job), m_item(item) {}
  int processEvent() override;

 private:
  Vexo_RTFMJob* m_job;
  long m_item;
};

// The kick-off runnable: starts a render job's first item off the main
// thread, once.
class Vexo_RTFMKickoffThread : public Vexo_Runnable {
 public:
  explicit Vexo_RTFMKickoffThread(TarkuRTFMDefs* job) : m_job(job), m_stopped(false) {}
  int run() override;
  // Keeps a run that has not begun from starting the item; a running
  // gotoNextRQItem is not interrupted.
  int stop() override {
    m_stopped = true;
    return 0;
  }
  const char* name() override { return "Vexo_RTFMKickOffThread"; }

 private:
  TarkuRTFMDefs* m_job;
  std::atomic<bool> m_stopped;
};
