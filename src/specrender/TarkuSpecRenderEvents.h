// The small units of work of the speculative render job. Idle events run on
// the host's main thread when the job's idle step empties its idle queue;
// every host call of the job happens there. Most of them are posted by a
// kick-off thread that waits for the answer: such an event writes its
// result and then triggers the waiter's condition. Work events run on the
// job's own thread and send the set-up messages to background instance 0.
#pragma once

#include <string>

#include "HostApi.h"
#include "TarkuRTFMDefs.h"
#include "TarkuSpecRenderTypes.h"
#include "Vexo_RTFMEvents.h"

class Vexo_CondVar;
class TarkuSpeculativeRenderJob;
class TarkuSpecRenderItem;

// Sets the host helper up for a new run: the active composition for
// composition id -1, else the composition with that item id.
class TarkuSpecRenderSetupEvent : public Vexo_RTFMEvent {
 public:
  TarkuSpecRenderSetupEvent() : Vexo_RTFMEvent(0) {}
  ~TarkuSpecRenderSetupEvent() override;
  int processEvent() override;
  Vexo_CondVar* cond = nullptr;
  TarkuSpeculativeRenderJob* job = nullptr;
  int compId = -1;
  bool* result = nullptr;
};

// Queues the SpecRenderSetup of the file-generation stage for instance 0.
class TarkuSpecRenderMoveToFileGenerationEvent : public Vexo_RTFMEvent {
 public:
  TarkuSpecRenderMoveToFileGenerationEvent() : Vexo_RTFMEvent(0) {}
  ~TarkuSpecRenderMoveToFileGenerationEvent() override;
  int processEvent() override;
  Vexo_CondVar* cond = nullptr;
  TarkuSpeculativeRenderJob* job = nullptr;
  int compId = -1;  // not used
  bool* result = nullptr;
};

// Prepares the encode run and queues the SpecRenderSetup of the encode
// stage for instance 0.
class TarkuSpecRenderMoveToEncodeEvent : public Vexo_RTFMEvent {
 public:
  TarkuSpecRenderMoveToEncodeEvent() : Vexo_RTFMEvent(0) {}
  ~TarkuSpecRenderMoveToEncodeEvent() override;
  int processEvent() override;
  Vexo_CondVar* cond = nullptr;
  TarkuSpeculativeRenderJob* job = nullptr;
  bool* result = nullptr;
};

// Asks the job whether the results are valid (setResultsValid).
class TarkuResultsUpToDateEvent : public Vexo_RTFMEvent {
 public:
  TarkuResultsUpToDateEvent() : Vexo_RTFMEvent(0) {}
  ~TarkuResultsUpToDateEvent() override;
  int processEvent() override;
  Vexo_CondVar* cond = nullptr;
  TarkuSpeculativeRenderJob* job = nullptr;
  bool valid = false;
  bool* result = nullptr;
};

// Runs after every idle event queued before it: its waiter knows that the
// frames the instances reported have been checked and recorded.
class TarkuSpecRenderIdleBarrierEvent : public Vexo_RTFMEvent {
 public:
  TarkuSpecRenderIdleBarrierEvent() : Vexo_RTFMEvent(0) {}
  int processEvent() override;
  Vexo_CondVar* cond = nullptr;
};

// Whether a cached frame is unchanged in the host since its time stamp.
class TarkuSpecRenderIsFrameValidEvent : public Vexo_RTFMEvent {
 public:
  TarkuSpecRenderIsFrameValidEvent() : Vexo_RTFMEvent(0) {}
  ~TarkuSpecRenderIsFrameValidEvent() override;
  int processEvent() override;
  Vexo_CondVar* cond = nullptr;
  TarkuSpeculativeRenderJob* job = nullptr;
  int frame = 0;
  AEGP_TimeStamp stamp = {};
  bool* result = nullptr;
};

// The precomposition proxy job's question whether a proxy in use was turned
// off (stored in the waiter's result).
class SpecProxyFilesMissingEvent : public Vexo_RTFMEvent {
 public:
  SpecProxyFilesMissingEvent() : Vexo_RTFMEvent(0) {}
  ~SpecProxyFilesMissingEvent() override;
  int processEvent() override;
  Vexo_CondVar* cond = nullptr;
  TarkuSpeculativeRenderJob* job = nullptr;
  bool* result = nullptr;
  bool answer = false;
};

// Checks a frame that an instance has just rendered against the host: a
// changed frame leaves the store and stops the job (error 31); an unchanged
// one is recorded when addToStore is set. Nobody waits for it.
class TarkuSpecRenderTotallyValidateFrameEvent : public Vexo_RTFMEvent {
 public:
  TarkuSpecRenderTotallyValidateFrameEvent() : Vexo_RTFMEvent(0) {}
  ~TarkuSpecRenderTotallyValidateFrameEvent() override;
  int processEvent() override;
  TarkuSpeculativeRenderJob* job = nullptr;
  int frame = 0;
  AEGP_TimeStamp stamp = {};
  bool addToStore = false;
};

// FrameEncodeTaskSetup to instance 0 for the render item (work queue). A
// send that fails tells the job (instanceUnreachable): instance 0 is gone.
class TarkuSpecRenderEncodeSetupEvent : public Vexo_RTFMEvent {
 public:
  TarkuSpecRenderEncodeSetupEvent(TarkuRTFMDefs* job, TarkuSpecRenderItem* item, TARKU_RTFM_RENDER_TYPES type);
  ~TarkuSpecRenderEncodeSetupEvent() override;
  int processEvent() override;

 private:
  TarkuRTFMDefs* m_job;
  TarkuSpecRenderItem* m_item;
  TARKU_RTFM_RENDER_TYPES m_type;
};

// SpecRenderSetup of one stage to instance 0 (work queue). The texts are
// copies; a null path is the empty text. A send that fails tells the job
// (instanceUnreachable): no SpecRenderSetupDone would ever come.
class TarkuSpecRenderRQSetupEvent : public Vexo_RTFMEvent {
 public:
  TarkuSpecRenderRQSetupEvent(TarkuRTFMDefs* job, E_TARKU_SPECRENDER_TYPE kind, const char* projectPath,
                              const char* outputPath, int stage, int compId, int rsTemplate, int omTemplate,
                              int firstFrame, int lastFrame, const char* footagePath);
  ~TarkuSpecRenderRQSetupEvent() override;
  int processEvent() override;

  // What the message will carry (for tests).
  const std::string& projectPath() const { return m_projectPath; }
  const std::string& outputPath() const { return m_outputPath; }
  const std::string& footagePath() const { return m_footagePath; }
  int stage() const { return m_stage; }
  int firstFrame() const { return m_firstFrame; }
  int lastFrame() const { return m_lastFrame; }

 private:
  TarkuRTFMDefs* m_job;
  std::string m_projectPath;
  std::string m_outputPath;
  std::string m_unused;  // stays empty
  int m_stage;
  int m_compId;
  int m_rsTemplate;
  int m_omTemplate;
  int m_firstFrame;
  int m_lastFrame;
  std::string m_footagePath;
  E_TARKU_SPECRENDER_TYPE m_kind;
};
