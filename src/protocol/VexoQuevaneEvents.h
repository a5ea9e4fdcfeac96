// Messages between the plug-in and Quevane (instance number 0). Quevane also
// sends "Ready" and "ProtocolViolation" and accepts "Suicide"
// (VexoProtocolEvents.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VexoIPCEvent.h"
#include "VexoProtocolEvents.h"

VEXO_DECLARE_FIELDLESS_EVENT(VexoProtocolRQReinitializeEvent);  // 32 "RQReinitialize"
VEXO_DECLARE_FIELDLESS_EVENT(VexoProtocolPauseRQReqEvent);      // 35 "PauseRQRequest"
VEXO_DECLARE_FIELDLESS_EVENT(VexoProtocolResumeRQReqEvent);     // 36 "ResumeRQRequest"
VEXO_DECLARE_FIELDLESS_EVENT(VexoProtocolStartRQReqEvent);      // 37 "StartRQRequest"
VEXO_DECLARE_FIELDLESS_EVENT(VexoProtocolStopRQReqEvent);       // 38 "StopRQRequest"

// The seven states of a queue item and their names on the wire.
constexpr int32_t kVexoRQItemStateCount = 7;
extern const char* const kVexoRQItemStateNames[kVexoRQItemStateCount];
// "Queued", "Rendering", "UserStopped", "Failed", "Paused", "Completed",
// "ExternalRender" for 0 to 6; null outside.
const char* vexoRQItemStateName(int32_t state);
// The value whose name equals text (whole, case-sensitive), or -1.
int32_t vexoRQItemStateFromName(const char* text);

// 33 "RQItemStateChange": a queue item has a new state.
class VexoProtocolRQItemStateEvent : public VexoIPCEvent {
 public:
  VexoProtocolRQItemStateEvent(int32_t instance, const char* userProjectFilePath,
                               const char* ambrelProjectFilePath, int32_t rqItemIndex,
                               int32_t state);
  // A state name that matches none of the seven gives "Queued" (warning).
  explicit VexoProtocolRQItemStateEvent(VexoMetaMessage* message);
  ~VexoProtocolRQItemStateEvent() override;
  // Null (error log) when State is outside 0 to 6: no name to send.
  VexoMetaMessage* serialize() override;

  char* UserProjectFilePath;
  char* AmbrelProjectFilePath;
  int32_t RQItemIndex;
  int32_t State;  // 0 to 6
};

// 34 "RQItemStatusUpdate": progress of the item being rendered.
class VexoProtocolRQItemStatusEvent : public VexoIPCEvent {
 public:
  VexoProtocolRQItemStatusEvent(int32_t instance, const char* userProjectFilePath,
                                const char* ambrelProjectFilePath, int32_t rqItemIndex,
                                int32_t framesDone, int32_t totalFrames, int32_t percentDone,
                                int32_t secondsElapsed, int32_t estimatedSecondsToCompletion,
                                bool indeterminate);
  explicit VexoProtocolRQItemStatusEvent(VexoMetaMessage* message);
  ~VexoProtocolRQItemStatusEvent() override;
  VexoMetaMessage* serialize() override;

  char* UserProjectFilePath;
  char* AmbrelProjectFilePath;
  int32_t RQItemIndex;
  int32_t FramesDone;
  int32_t TotalFrames;
  int32_t PercentDone;
  int32_t SecondsElapsed;
  int32_t EstimatedSecondsToCompletion;
  bool Indeterminate;  // true only when the value read is 1
};

// 44 "CopyToAE": copy the results of a finished queue item back into the
// user's project.
class VexoProtocolRQCopyToAEEvent : public VexoIPCEvent {
 public:
  // itemUID: the history item's stable identifier ("QVQItemUID" record),
  // sent under "QVQItemUID" when not empty; the receiver names the item by
  // it and uses the index only for items that have none.
  VexoProtocolRQCopyToAEEvent(int32_t instance, int32_t qvqItemIndex, const char* itemUID = nullptr);
  explicit VexoProtocolRQCopyToAEEvent(VexoMetaMessage* message);
  ~VexoProtocolRQCopyToAEEvent() override;
  VexoMetaMessage* serialize() override;

  int32_t QVQItemIndex;
  char* QVQItemUID;  // owned; "" when none
};

// 45 "CopyToAEComplete": the result of a copy-back.
class VexoProtocolRQCopyToAECompleteEvent : public VexoIPCEvent {
 public:
  VexoProtocolRQCopyToAECompleteEvent(int32_t instance, int32_t qvqItemIndex,
                                      int32_t aeItemIndex, int32_t copySuccess,
                                      int32_t showDialog, const char* extraInfo);
  explicit VexoProtocolRQCopyToAECompleteEvent(VexoMetaMessage* message);
  ~VexoProtocolRQCopyToAECompleteEvent() override;
  VexoMetaMessage* serialize() override;

  char* ExtraInfo;
  int32_t QVQItemIndex;
  int32_t AEItemIndex;
  int32_t CopySuccess;
  int32_t ShowDialog;
};

// 46 "AddToQVQ": add an external render job to the Quevane queue. The
// parameters travel under "p0000", "p0001", ... (indexes below 10000).
class TarkuProtocolAddToQVQEvent : public VexoIPCEvent {
 public:
  static constexpr int32_t kMaxParams = 10000;

  TarkuProtocolAddToQVQEvent(int32_t instance, const char* jobName,
                             const char* posixPathToProjectFile, const char* posixPathToOutput,
                             const char* renderDefinition, const char* cmdLine,
                             int32_t startFrame, int32_t endFrame, const char* iconFile,
                             const std::vector<std::string>& params);
  explicit TarkuProtocolAddToQVQEvent(VexoMetaMessage* message);
  ~TarkuProtocolAddToQVQEvent() override;
  // Null (error log) with 10000 parameters or more: their keys cannot be
  // formed.
  VexoMetaMessage* serialize() override;

  char* PosixPathToProjectFile;
  char* PosixPathToOutput;
  char* JobName;
  char* CmdLine;
  char* RenderDefinition;
  char* IconFile;
  std::vector<std::string> Params;
  int32_t StartFrame;
  int32_t EndFrame;
  int32_t ParamCount;  // the number of parameters announced; Params may hold fewer
};

// 47 "AddToQVQComplete": the result of an AddToQVQ request.
class TarkuProtocolAddToQVQCompleteEvent : public VexoIPCEvent {
 public:
  TarkuProtocolAddToQVQCompleteEvent(int32_t instance, int32_t returnValue);
  explicit TarkuProtocolAddToQVQCompleteEvent(VexoMetaMessage* message);
  ~TarkuProtocolAddToQVQCompleteEvent() override;
  VexoMetaMessage* serialize() override;

  int32_t ReturnValue;
};
