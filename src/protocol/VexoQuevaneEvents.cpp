/*
 * Turns queue messages into event objects and back: item state and progress, copy requests, queue
 * additions and their answers, plus plain commands. An event is built either from values by the
 * sender or from a parsed VexoMetaMessage by the receiver, and serialize() writes the command line
 * and then the key pairs. The keys are string literals repeated in the parsing constructor and in
 * serialize(), so a key changed in one must change in the other. The parsing constructors accept a
 * null message and fall back to substitute values. In two classes serialize() can return null,
 * which means there is nothing to send.
 */
#include "VexoQuevaneEvents.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Vexo_Logging.h"

// These five messages carry no pairs, so the macro supplies both constructors, the destructor and
// serialize(). Its expansion ends with a function body, which is why these lines take no
// semicolon, while the declaring macro ends with a class and needs one.
VEXO_DEFINE_FIELDLESS_EVENT(VexoProtocolRQReinitializeEvent, kVexoProtocolRQReinitializeEvent,
                            "RQReinitialize")
VEXO_DEFINE_FIELDLESS_EVENT(VexoProtocolPauseRQReqEvent, kVexoProtocolPauseRQReqEvent,
                            "PauseRQRequest")
VEXO_DEFINE_FIELDLESS_EVENT(VexoProtocolResumeRQReqEvent, kVexoProtocolResumeRQReqEvent,
                            "ResumeRQRequest")
VEXO_DEFINE_FIELDLESS_EVENT(VexoProtocolStartRQReqEvent, kVexoProtocolStartRQReqEvent,
                            "StartRQRequest")
VEXO_DEFINE_FIELDLESS_EVENT(VexoProtocolStopRQReqEvent, kVexoProtocolStopRQReqEvent,
                            "StopRQRequest")

namespace {
// Uses -1 for a null message, the same value that the macro for messages without fields uses, so
// both kinds of event report a missing message alike.
int32_t instanceOf(VexoMetaMessage* message) {
  return message ? message->getBackgroundInstanceNumber() : -1;
}
// Fields read through here can hold kVexoMissingValue instead of a real number, so code that uses
// them as an index or a count has to allow for it.
int32_t typedInt(VexoMetaMessage* message, const char* key) {
  return message ? message->getIntValueUsingKey(key) : kVexoMissingValue;
}
}  // namespace

// The position of a name is its state number and the name itself is what travels, for example 2 is
// sent as "UserStopped". Reordering changes what the numbers mean in this program, and renaming
// breaks the exchange with a peer that knows the old text. If the count grows without a new name
// here, the last entries become null and the strcmp() in vexoRQItemStateFromName() would read
// through a null pointer.
const char* const kVexoRQItemStateNames[kVexoRQItemStateCount] = {
    "Queued", "Rendering", "UserStopped", "Failed", "Paused", "Completed", "ExternalRender"};

// The range is checked before the table is read, so -1 gives null and 3 gives "Failed".
// serialize() of the state event relies on that null to refuse a bad state.
const char* vexoRQItemStateName(int32_t state) {
  if (state < 0 || state >= kVexoRQItemStateCount) return nullptr;
  return kVexoRQItemStateNames[state];
}

// The comparison is exact and case-sensitive: "Paused" gives 4, while "paused" gives -1. Null also
// gives -1, so the caller handles an absent name and an unknown one in the same way.
int32_t vexoRQItemStateFromName(const char* text) {
  if (!text) return -1;
  for (int32_t i = 0; i < kVexoRQItemStateCount; ++i)
    if (strcmp(kVexoRQItemStateNames[i], text) == 0) return i;
  return -1;
}

// ---------------------------------------------------------------------------
// 33 RQItemStateChange

VexoProtocolRQItemStateEvent::VexoProtocolRQItemStateEvent(int32_t instance,
                                                           const char* userProjectFilePath,
                                                           const char* ambrelProjectFilePath,
                                                           int32_t rqItemIndex, int32_t state)
    : VexoIPCEvent(0),
      UserProjectFilePath(dupText(userProjectFilePath)),
      AmbrelProjectFilePath(dupText(ambrelProjectFilePath)),
      RQItemIndex(rqItemIndex),
      State(state) {
  // The instance number and the type are inherited fields, which an initializer list cannot set,
  // so they are assigned in the body after the base class was constructed with 0.
  backgroundInstanceNumber = instance;
  eventType = kVexoProtocolRQItemStateEvent;
}

VexoProtocolRQItemStateEvent::VexoProtocolRQItemStateEvent(VexoMetaMessage* message)
    : VexoIPCEvent(0),
      UserProjectFilePath(takeText(message, "UserProjectFilePath")),
      AmbrelProjectFilePath(takeText(message, "AmbrelProjectFilePath")),
      RQItemIndex(scanInt(message, "RQItemIndex")),
      State(0) {
  backgroundInstanceNumber = instanceOf(message);
  eventType = kVexoProtocolRQItemStateEvent;
  // State arrives as a name, not as a number, so it is looked up here after the initializer list
  // has put a 0 in place.
  const char* name = message ? message->getValueUsingKey("State") : nullptr;
  int32_t state = vexoRQItemStateFromName(name);
  // An absent or unknown name does not reject the message: it is logged and becomes 0, "Queued". A
  // receiver therefore cannot tell this case from a real "Queued" by looking at State. The log
  // call swaps a null name for an empty text because "%s" must not be given a null pointer.
  if (state < 0) {
    vexo_logWarning("VexoProtocolRQItemStateEvent - unknown state '%s' taken as Queued",
                    name ? name : "");
    state = 0;
  }
  State = state;
}

VexoProtocolRQItemStateEvent::~VexoProtocolRQItemStateEvent() {
  // The texts are released with free(), so whatever is stored in these public fields must come
  // from the malloc() family, not from new or a literal.
  free(UserProjectFilePath);
  free(AmbrelProjectFilePath);
}

VexoMetaMessage* VexoProtocolRQItemStateEvent::serialize() {
  // The name is looked up before the message is started, so a refused state leaves no half-built
  // message behind. State is a public field and may have been changed since construction, hence
  // the check at this point.
  const char* name = vexoRQItemStateName(State);
  if (!name) {
    vexo_logError("VexoProtocolRQItemStateEvent::serialize() - state %d has no name; not sent",
                  State);
    return nullptr;
  }
  VexoMetaMessage* m = startMessage("RQItemStateChange");
  m->addKeyValuePair("UserProjectFilePath", UserProjectFilePath);
  m->addKeyValuePair("AmbrelProjectFilePath", AmbrelProjectFilePath);
  m->addKeyIntValuePair("RQItemIndex", RQItemIndex);
  m->addKeyValuePair("State", name);
  return m;
}

// ---------------------------------------------------------------------------
// 34 RQItemStatusUpdate

VexoProtocolRQItemStatusEvent::VexoProtocolRQItemStatusEvent(
    int32_t instance, const char* userProjectFilePath, const char* ambrelProjectFilePath,
    int32_t rqItemIndex, int32_t framesDone, int32_t totalFrames, int32_t percentDone,
    int32_t secondsElapsed, int32_t estimatedSecondsToCompletion, bool indeterminate)
    : VexoIPCEvent(0),
      UserProjectFilePath(dupText(userProjectFilePath)),
      AmbrelProjectFilePath(dupText(ambrelProjectFilePath)),
      RQItemIndex(rqItemIndex),
      FramesDone(framesDone),
      TotalFrames(totalFrames),
      PercentDone(percentDone),
      SecondsElapsed(secondsElapsed),
      EstimatedSecondsToCompletion(estimatedSecondsToCompletion),
      Indeterminate(indeterminate) {
  backgroundInstanceNumber = instance;
  eventType = kVexoProtocolRQItemStatusEvent;
}

// All numbers are read with typedInt(), including RQItemIndex, which the state event reads with
// scanInt(). Indeterminate is true only for exactly 1, so a missing value or any other number
// counts as false.
VexoProtocolRQItemStatusEvent::VexoProtocolRQItemStatusEvent(VexoMetaMessage* message)
    : VexoIPCEvent(0),
      UserProjectFilePath(takeText(message, "UserProjectFilePath")),
      AmbrelProjectFilePath(takeText(message, "AmbrelProjectFilePath")),
      RQItemIndex(typedInt(message, "RQItemIndex")),
      FramesDone(typedInt(message, "FramesDone")),
      TotalFrames(typedInt(message, "TotalFrames")),
      PercentDone(typedInt(message, "PercentDone")),
      SecondsElapsed(typedInt(message, "SecondsElapsed")),
      EstimatedSecondsToCompletion(typedInt(message, "EstimatedSecondsToCompletion")),
      Indeterminate(typedInt(message, "Indeterminate") == 1) {
  backgroundInstanceNumber = instanceOf(message);
  eventType = kVexoProtocolRQItemStatusEvent;
}

VexoProtocolRQItemStatusEvent::~VexoProtocolRQItemStatusEvent() {
  free(UserProjectFilePath);
  free(AmbrelProjectFilePath);
}

VexoMetaMessage* VexoProtocolRQItemStatusEvent::serialize() {
  VexoMetaMessage* m = startMessage("RQItemStatusUpdate");
  m->addKeyValuePair("UserProjectFilePath", UserProjectFilePath);
  m->addKeyValuePair("AmbrelProjectFilePath", AmbrelProjectFilePath);
  m->addKeyIntValuePair("RQItemIndex", RQItemIndex);
  m->addKeyIntValuePair("FramesDone", FramesDone);
  m->addKeyIntValuePair("TotalFrames", TotalFrames);
  m->addKeyIntValuePair("PercentDone", PercentDone);
  m->addKeyIntValuePair("SecondsElapsed", SecondsElapsed);
  m->addKeyIntValuePair("EstimatedSecondsToCompletion", EstimatedSecondsToCompletion);
  // The flag travels as 1 or 0, matching the comparison with 1 in the parsing constructor.
  m->addKeyIntValuePair("Indeterminate", Indeterminate ? 1 : 0);
  return m;
}

// ---------------------------------------------------------------------------
// 44 CopyToAE

VexoProtocolRQCopyToAEEvent::VexoProtocolRQCopyToAEEvent(int32_t instance, int32_t qvqItemIndex,
                                                         const char* itemUID)
    : VexoIPCEvent(0), QVQItemIndex(qvqItemIndex), QVQItemUID(dupText(itemUID)) {
  backgroundInstanceNumber = instance;
  eventType = kVexoProtocolRQCopyToAEEvent;
}

// The UID is an optional key, because serialize() leaves it out when it is empty. It is therefore
// fetched directly, and an absent key reaches dupText() as null.
VexoProtocolRQCopyToAEEvent::VexoProtocolRQCopyToAEEvent(VexoMetaMessage* message)
    : VexoIPCEvent(0),
      QVQItemIndex(scanInt(message, "QVQItemIndex")),
      QVQItemUID(dupText(message ? message->getValueUsingKey("QVQItemUID") : nullptr)) {
  backgroundInstanceNumber = instanceOf(message);
  eventType = kVexoProtocolRQCopyToAEEvent;
}

VexoProtocolRQCopyToAEEvent::~VexoProtocolRQCopyToAEEvent() { free(QVQItemUID); }

VexoMetaMessage* VexoProtocolRQCopyToAEEvent::serialize() {
  VexoMetaMessage* m = startMessage("CopyToAE");
  m->addKeyIntValuePair("QVQItemIndex", QVQItemIndex);
  // An empty UID is not written at all, so the receiver sees a missing key, not a key with an
  // empty value.
  if (QVQItemUID && *QVQItemUID) m->addKeyValuePair("QVQItemUID", QVQItemUID);
  return m;
}

// ---------------------------------------------------------------------------
// 45 CopyToAEComplete

VexoProtocolRQCopyToAECompleteEvent::VexoProtocolRQCopyToAECompleteEvent(
    int32_t instance, int32_t qvqItemIndex, int32_t aeItemIndex, int32_t copySuccess,
    int32_t showDialog, const char* extraInfo)
    : VexoIPCEvent(0),
      ExtraInfo(dupText(extraInfo)),
      QVQItemIndex(qvqItemIndex),
      AEItemIndex(aeItemIndex),
      CopySuccess(copySuccess),
      ShowDialog(showDialog) {
  backgroundInstanceNumber = instance;
  eventType = kVexoProtocolRQCopyToAECompleteEvent;
}

VexoProtocolRQCopyToAECompleteEvent::VexoProtocolRQCopyToAECompleteEvent(
    VexoMetaMessage* message)
    : VexoIPCEvent(0),
      ExtraInfo(takeText(message, "ExtraInfo")),
      QVQItemIndex(scanInt(message, "QVQItemIndex")),
      AEItemIndex(scanInt(message, "AEItemIndex")),
      CopySuccess(scanInt(message, "CopySuccess")),
      ShowDialog(scanInt(message, "ShowDialog")) {
  backgroundInstanceNumber = instanceOf(message);
  eventType = kVexoProtocolRQCopyToAECompleteEvent;
}

VexoProtocolRQCopyToAECompleteEvent::~VexoProtocolRQCopyToAECompleteEvent() { free(ExtraInfo); }

// CopySuccess and ShowDialog are plain integers here and go out unchanged; unlike Indeterminate in
// the status event, they are not reduced to 0 or 1.
VexoMetaMessage* VexoProtocolRQCopyToAECompleteEvent::serialize() {
  VexoMetaMessage* m = startMessage("CopyToAEComplete");
  m->addKeyIntValuePair("QVQItemIndex", QVQItemIndex);
  m->addKeyIntValuePair("AEItemIndex", AEItemIndex);
  m->addKeyIntValuePair("CopySuccess", CopySuccess);
  m->addKeyIntValuePair("ShowDialog", ShowDialog);
  m->addKeyTextValuePair("ExtraInfo", ExtraInfo);
  return m;
}

// ---------------------------------------------------------------------------
// 46 AddToQVQ

namespace {
// "p%04d" of the index; indexes stay below 10000.
void paramKey(int32_t index, char* key, size_t size) {
  // Index 12 gives "p0012". Below 10000 a key takes five characters and the terminator, which fits
  // the 10-byte buffers of both callers.
  snprintf(key, size, "p%04d", static_cast<int>(index));
}
}  // namespace

// ParamCount is computed from the argument, not from the Params member, so it does not depend on
// the order in which the members are initialized.
TarkuProtocolAddToQVQEvent::TarkuProtocolAddToQVQEvent(
    int32_t instance, const char* jobName, const char* posixPathToProjectFile,
    const char* posixPathToOutput, const char* renderDefinition, const char* cmdLine,
    int32_t startFrame, int32_t endFrame, const char* iconFile,
    const std::vector<std::string>& params)
    : VexoIPCEvent(0),
      PosixPathToProjectFile(dupText(posixPathToProjectFile)),
      PosixPathToOutput(dupText(posixPathToOutput)),
      JobName(dupText(jobName)),
      CmdLine(dupText(cmdLine)),
      RenderDefinition(dupText(renderDefinition)),
      IconFile(dupText(iconFile)),
      Params(params),
      StartFrame(startFrame),
      EndFrame(endFrame),
      ParamCount(static_cast<int32_t>(params.size())) {
  backgroundInstanceNumber = instance;
  eventType = kTarkuProtocolAddToQVQEvent;
}

// Params starts empty and is filled in the body, while ParamCount keeps the number the message
// announced. The two differ when announced keys are missing.
TarkuProtocolAddToQVQEvent::TarkuProtocolAddToQVQEvent(VexoMetaMessage* message)
    : VexoIPCEvent(0),
      PosixPathToProjectFile(takeText(message, "PosixPathToProjectFile")),
      PosixPathToOutput(takeText(message, "PosixPathToOutput")),
      JobName(takeText(message, "JobName")),
      CmdLine(takeText(message, "CmdLine")),
      RenderDefinition(takeText(message, "RenderDefinition")),
      IconFile(takeText(message, "IconFile")),
      StartFrame(typedInt(message, "StartFrame")),
      EndFrame(typedInt(message, "EndFrame")),
      ParamCount(typedInt(message, "ParamCount")) {
  backgroundInstanceNumber = instanceOf(message);
  eventType = kTarkuProtocolAddToQVQEvent;
  // Only keys that can be formed are asked for; a missing one is skipped.
  int32_t asked = ParamCount < kMaxParams ? ParamCount : kMaxParams;
  // ParamCount comes from the sender, so the limit above bounds the loop however large it is. A
  // zero or negative count, or a null message, asks for nothing.
  for (int32_t i = 0; message && i < asked; ++i) {
    char key[10] = {0};
    paramKey(i, key, sizeof key);
    const char* value = message->getValueUsingKey(key);
    // Values close up over a gap: with a count of 3 and only p0000 and p0002 present, the second
    // value lands in Params[1], so a position need not match its key number.
    if (value) Params.emplace_back(value);
  }
}

TarkuProtocolAddToQVQEvent::~TarkuProtocolAddToQVQEvent() {
  free(PosixPathToProjectFile);
  free(PosixPathToOutput);
  free(JobName);
  free(CmdLine);
  free(RenderDefinition);
  free(IconFile);
}

VexoMetaMessage* TarkuProtocolAddToQVQEvent::serialize() {
  // Reaching kMaxParams is already too many; the largest list sent has kMaxParams - 1 entries. The
  // test comes before startMessage(), so a refusal leaves no message to dispose of.
  if (Params.size() >= static_cast<size_t>(kMaxParams)) {
    vexo_logError("TarkuProtocolAddToQVQEvent::serialize() - %zu parameters are too many; "
                  "not sent",
                  Params.size());
    return nullptr;
  }
  VexoMetaMessage* m = startMessage("AddToQVQ");
  // The wire order differs from the constructor's argument order, where the job name comes first.
  // Follow the order here when adding a pair.
  m->addKeyValuePair("PosixPathToProjectFile", PosixPathToProjectFile);
  m->addKeyValuePair("PosixPathToOutput", PosixPathToOutput);
  m->addKeyValuePair("RenderDefinition", RenderDefinition);
  m->addKeyValuePair("JobName", JobName);
  m->addKeyValuePair("CmdLine", CmdLine);
  m->addKeyValuePair("IconFile", IconFile);
  m->addKeyIntValuePair("StartFrame", StartFrame);
  m->addKeyIntValuePair("EndFrame", EndFrame);
  m->addKeyIntValuePair("ParamCount", ParamCount);
  // ParamCount and Params are separate public fields and must be kept in step by whoever edits
  // them. With ParamCount 2 and three entries, p0000 to p0002 are written but the parsing
  // constructor asks only for the first two; with ParamCount 0, no entry is written.
  if (ParamCount >= 1) {
    for (size_t i = 0; i < Params.size(); ++i) {
      char key[10] = {0};
      paramKey(static_cast<int32_t>(i), key, sizeof key);
      m->addKeyValuePair(key, Params[i].c_str());
    }
  }
  return m;
}

// ---------------------------------------------------------------------------
// 47 AddToQVQComplete

TarkuProtocolAddToQVQCompleteEvent::TarkuProtocolAddToQVQCompleteEvent(int32_t instance,
                                                                       int32_t returnValue)
    : VexoIPCEvent(0), ReturnValue(returnValue) {
  backgroundInstanceNumber = instance;
  eventType = kTarkuProtocolAddToQVQCompleteEvent;
}

// A missing ReturnValue is not reported as an error; the field then holds whatever typedInt()
// delivers, so compare it with kVexoMissingValue before treating it as the result.
TarkuProtocolAddToQVQCompleteEvent::TarkuProtocolAddToQVQCompleteEvent(VexoMetaMessage* message)
    : VexoIPCEvent(0), ReturnValue(typedInt(message, "ReturnValue")) {
  backgroundInstanceNumber = instanceOf(message);
  eventType = kTarkuProtocolAddToQVQCompleteEvent;
}

TarkuProtocolAddToQVQCompleteEvent::~TarkuProtocolAddToQVQCompleteEvent() {}

VexoMetaMessage* TarkuProtocolAddToQVQCompleteEvent::serialize() {
  VexoMetaMessage* m = startMessage("AddToQVQComplete");
  m->addKeyIntValuePair("ReturnValue", ReturnValue);
  return m;
}
