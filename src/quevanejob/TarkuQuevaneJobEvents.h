// The work events of the Quevane job: they run on the job's thread and talk
// to the background instances; those that message the instances run under
// the job's send lock and never once the job has stopped. Each copies what it needs of its item when
// it is made, so an event still queued when the job moves to the next item
// works on the item it was made for.
#pragma once

#include <string>

#include "TarkuQuevaneJob.h"
#include "Vexo_RTFMEvents.h"

class TarkuQuevaneItem;

// FrameEncodeTaskSetup to instance 0 (a movie item).
class TarkuQuevaneEncodeTaskSetupEvent : public Vexo_RTFMEvent {
 public:
  TarkuQuevaneEncodeTaskSetupEvent(TarkuRTFMDefs* job, int firstItem, TarkuQuevaneItem* item);
  int processEvent() override;
  bool messagesInstances() const override { return true; }

 private:
  TarkuRTFMDefs* m_job;
  int m_firstItem;
  TarkuQuevaneItemValues m_item;
};

// Setup mode: FrameRenderTaskSetup to workers 1..count. Frame mode: the
// next frame of the job's frame set to worker count. Each event tells the
// job of a send that failed (instanceUnreachable): the instance is gone and
// would never answer.
class TarkuQuevaneRenderEvent : public Vexo_RTFMEvent {
 public:
  TarkuQuevaneRenderEvent(TarkuRTFMDefs* job, TarkuQuevaneItem* item, unsigned int count, bool setup,
                          unsigned int purgeRate, int layerStart, int layerEnd, long itemId);
  int processEvent() override;
  bool messagesInstances() const override { return true; }

 private:
  TarkuRTFMDefs* m_job;
  TarkuQuevaneItemValues m_item;
  unsigned int m_count;
  bool m_setup;
  unsigned int m_purgeRate;
  int m_layerStart, m_layerEnd;
  long m_itemId;
};

// RenderItem to as many available instances as the job has sequence
// workers (an image-sequence item).
class TarkuQuevaneSequenceRenderEvent : public Vexo_RTFMEvent {
 public:
  TarkuQuevaneSequenceRenderEvent(TarkuQuevaneJob* job, TarkuQuevaneItem* item);
  int processEvent() override;
  bool messagesInstances() const override { return true; }

 private:
  TarkuQuevaneJob* m_job;
  TarkuQuevaneItemValues m_item;
};

// The first failure of a run (priority 10: runs before every other event).
class TarkuQuevaneErrorEvent : public Vexo_RTFMEvent {
 public:
  TarkuQuevaneErrorEvent(TarkuQuevaneJob* job, int instance, int code, const char* text, const char* path);
  int processEvent() override;
  // A store failure is told after a stop too (handleError decides).
  bool runsOnceStopped() const override { return true; }

 private:
  TarkuQuevaneJob* m_job;
  int m_instance;
  int m_code;
  std::string m_text;
  std::string m_path;
};

// Quevane's Stop: ends the job.
class TarkuQuevaneGUIStopEvent : public Vexo_RTFMEvent {
 public:
  explicit TarkuQuevaneGUIStopEvent(TarkuQuevaneJob* job) : Vexo_RTFMEvent(0), m_job(job) {}
  int processEvent() override;
  bool runsOnceStopped() const override { return true; }

 private:
  TarkuQuevaneJob* m_job;
};
