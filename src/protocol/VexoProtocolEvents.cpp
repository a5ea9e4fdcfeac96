/*
 * Defines the events that travel as key/value messages during preview, rendering and encoding:
 * requests, task setup, progress, completion and errors. An event with fields is built in one of
 * two ways, from plain arguments or from a received VexoMetaMessage, and serialize() turns it back
 * into a message under its command name. Writing and parsing meet through the key strings, so a
 * key must be spelled alike in both. Text members are heap pointers owned by the event: dupText or
 * takeText supplies them and the destructor calls free() on them. Classes with identical fields,
 * such as the two error events, are stamped out by macros.
 */
#include "VexoProtocolEvents.h"

#include <stdlib.h>

// The macro receives a class, its type constant and its command string, with no field names, so
// nothing but these tells one such event from another. Keep the three arguments of a line in step:
// a constant paired with another event's command would give the event one identity in memory and a
// different one in its message.
VEXO_DEFINE_FIELDLESS_EVENT(VexoProtocolAbortEvent, kVexoProtocolAbortEvent, "Abort")
VEXO_DEFINE_FIELDLESS_EVENT(VexoProtocolCleanupEvent, kVexoProtocolCleanupEvent, "Cleanup")
VEXO_DEFINE_FIELDLESS_EVENT(VexoProtocolSuicideEvent, kVexoProtocolSuicideEvent, "Suicide")
VEXO_DEFINE_FIELDLESS_EVENT(VexoProtocolReadyEvent, kVexoProtocolReadyEvent, "Ready")
VEXO_DEFINE_FIELDLESS_EVENT(VexoProtocolAbortedEvent, kVexoProtocolAbortedEvent, "Aborted")
VEXO_DEFINE_FIELDLESS_EVENT(VexoProtocolPauseEvent, kVexoProtocolPauseEvent, "Pause")
VEXO_DEFINE_FIELDLESS_EVENT(VexoProtocolResumeEvent, kVexoProtocolResumeEvent, "Resume")
VEXO_DEFINE_FIELDLESS_EVENT(VexoProtocolPreviewSetupEvent, kVexoProtocolPreviewSetupEvent,
                            "PreviewSetup")

namespace {
// Lets a parsing constructor finish its body when it was given no message: a null pointer yields
// -1 and is not dereferenced. Otherwise the number comes from the message itself and not from a
// key that the event classes look up.
int32_t instanceOf(VexoMetaMessage* message) {
  return message ? message->getBackgroundInstanceNumber() : -1;
}
// The typed helpers call the message's own getter for the value type, and substitute
// kVexoMissingValue when there is no message at all. They guard just the pointer; what comes back
// for an absent key is decided by the getter.
int32_t typedInt(VexoMetaMessage* message, const char* key) {
  return message ? message->getIntValueUsingKey(key) : kVexoMissingValue;
}
// The result is held in an int32_t although the getter is named for a long, so fields read this
// way share the 32-bit range of those read by typedInt. The separate helper keeps the read paired
// with addKeyLongValuePair on the writing side.
int32_t typedLong(VexoMetaMessage* message, const char* key) {
  return message ? message->getLongValueUsingKey(key) : kVexoMissingValue;
}
// Used for sizes that may exceed 2147483647. Conversion to uint32_t works modulo 2^32, so a
// negative missing marker becomes a large positive number; code that tests for it must compare
// with the same cast and not look for a value below zero.
uint32_t typedUnsignedLong(VexoMetaMessage* message, const char* key) {
  return message ? message->getUnsignedLongValueUsingKey(key)
                 : static_cast<uint32_t>(kVexoMissingValue);
}
// Converting the marker to double loses nothing, because a double represents each int32_t value
// exactly. A test against the same cast therefore works with plain equality, without a tolerance.
double typedDouble(VexoMetaMessage* message, const char* key) {
  return message ? message->getDoubleValueUsingKey(key) : static_cast<double>(kVexoMissingValue);
}
}  // namespace

// ---------------------------------------------------------------------------
// 0 PreviewWork

VexoProtocolPreviewEvent::VexoProtocolPreviewEvent(int32_t instance, const char* projectFilePath,
                                                   const char* compName,
                                                   const char* sharedMemoryName, int32_t compID,
                                                   int32_t sharedMemorySize, int32_t startFrame,
                                                   int32_t endFrame, int32_t skipFrames,
                                                   int32_t destRowBytes)
    : VexoIPCEvent(0),
      ProjectFilePath(dupText(projectFilePath)),
      CompName(dupText(compName)),
      SharedMemoryName(dupText(sharedMemoryName)),
      CompID(compID),
      SharedMemorySize(sharedMemorySize),
      StartFrame(startFrame),
      EndFrame(endFrame),
      SkipFrames(skipFrames),
      DestRowBytes(destRowBytes) {
  // The base is constructed with 0 and the real instance number is stored here, once the members
  // are set up. Leaving this out would keep whatever the base constructor made of that 0,
  // whichever instance the caller passed.
  backgroundInstanceNumber = instance;
  // Must agree with the command that serialize() writes, here "PreviewWork". The type identifies
  // the event inside a process and the command identifies it in a message, and nothing in this
  // class checks one against the other.
  eventType = kVexoProtocolPreviewEvent;
}

// Trusts the caller to have picked the class that fits the message: the command is not examined,
// and the event type is set regardless. A message of another kind would still produce a preview
// event, built from whichever of these keys it happens to contain.
VexoProtocolPreviewEvent::VexoProtocolPreviewEvent(VexoMetaMessage* message)
    : VexoIPCEvent(0),
      ProjectFilePath(takeText(message, "ProjectFilePath")),
      CompName(takeText(message, "CompName")),
      SharedMemoryName(takeText(message, "SharedMemoryName")),
      CompID(scanLong(message, "CompID")),
      SharedMemorySize(scanLong(message, "SharedMemorySize")),
      StartFrame(scanInt(message, "StartFrame")),
      EndFrame(scanInt(message, "EndFrame")),
      SkipFrames(scanInt(message, "SkipFrames")),
      DestRowBytes(scanInt(message, "DestRowBytes")) {
  // Goes through instanceOf so that a null message leaves -1 here. For the same reason the number
  // is not read directly from the pointer, which the initialiser list has passed on without
  // testing.
  backgroundInstanceNumber = instanceOf(message);
  eventType = kVexoProtocolPreviewEvent;
}

// The three texts are released with free(), so dupText and takeText must hand out memory that
// free() accepts, and nothing else may release it. A null text needs no test because free()
// ignores null. Copying the raw pointers into a second event would make both destructors free the
// same memory.
VexoProtocolPreviewEvent::~VexoProtocolPreviewEvent() {
  free(ProjectFilePath);
  free(CompName);
  free(SharedMemoryName);
}

// Writes the nine fields in the same number formats in which the parsing constructor reads them.
// The reader asks for values by key, so the order of the pairs may change without affecting it,
// but renaming a key here requires the same change there.
VexoMetaMessage* VexoProtocolPreviewEvent::serialize() {
  VexoMetaMessage* m = startMessage("PreviewWork");
  m->addKeyValuePair("ProjectFilePath", ProjectFilePath);
  m->addKeyValuePair("CompName", CompName);
  m->addKeyValuePair("SharedMemoryName", SharedMemoryName);
  // CompID and SharedMemorySize are written as longs and read back with scanLong, whereas the
  // frame fields below use the int pair. Moving a field from one group to the other means changing
  // both its writer and its reader.
  m->addKeyLongValuePair("CompID", CompID);
  m->addKeyLongValuePair("SharedMemorySize", SharedMemorySize);
  m->addKeyIntValuePair("StartFrame", StartFrame);
  m->addKeyIntValuePair("EndFrame", EndFrame);
  m->addKeyIntValuePair("SkipFrames", SkipFrames);
  m->addKeyIntValuePair("DestRowBytes", DestRowBytes);
  // The event does not store this pointer in a member and its destructor does not touch it, so
  // releasing the message is left to whoever receives it.
  return m;
}

// ---------------------------------------------------------------------------
// 1 RenderItem

VexoProtocolRenderItemEvent::VexoProtocolRenderItemEvent(int32_t instance,
                                                         int32_t renderQueueIndex,
                                                         const char* projectFilePath,
                                                         int32_t renderType)
    : VexoIPCEvent(0),
      ProjectFilePath(dupText(projectFilePath)),
      RenderQueueIndex(renderQueueIndex),
      RenderType(renderType) {
  // Both argument-taking constructors end up here, since the second overload delegates to the
  // first. Any further setup for a locally built event belongs in this body and then applies to
  // either argument order.
  backgroundInstanceNumber = instance;
  eventType = kVexoProtocolRenderItemEvent;
}

// Accepts the path before the queue index and forwards the values in the other order, so (3, path,
// 1, 2) and (3, 1, path, 2) both give instance 3, queue index 1 and render type 2. The overloads
// differ just in where the pointer stands; a literal 0 for both the path and the index would be
// ambiguous, so pass a typed null pointer.
VexoProtocolRenderItemEvent::VexoProtocolRenderItemEvent(int32_t instance,
                                                         const char* projectFilePath,
                                                         int32_t renderQueueIndex,
                                                         int32_t renderType)
    : VexoProtocolRenderItemEvent(instance, renderQueueIndex, projectFilePath, renderType) {}

// Does not delegate like the overload above, because its text comes from takeText, whose result
// the event keeps as it is. Passing that result through the other constructors would have dupText
// make a second copy and leave the first without an owner.
VexoProtocolRenderItemEvent::VexoProtocolRenderItemEvent(VexoMetaMessage* message)
    : VexoIPCEvent(0),
      ProjectFilePath(takeText(message, "ProjectFilePath")),
      RenderQueueIndex(scanInt(message, "RenderQueueIndex")),
      RenderType(scanInt(message, "RenderType")) {
  backgroundInstanceNumber = instanceOf(message);
  eventType = kVexoProtocolRenderItemEvent;
}

// The path is the one member that needs releasing; the index and render type are plain integers.
// It is owned whichever of the three constructors ran, so no flag is needed to tell them apart.
VexoProtocolRenderItemEvent::~VexoProtocolRenderItemEvent() { free(ProjectFilePath); }

// The index goes out before the path, like the parameters of the first overload, but either
// overload yields the same message. An event built as (3, path, 1, 2) writes RenderQueueIndex 1
// and RenderType 2.
VexoMetaMessage* VexoProtocolRenderItemEvent::serialize() {
  VexoMetaMessage* m = startMessage("RenderItem");
  m->addKeyIntValuePair("RenderQueueIndex", RenderQueueIndex);
  m->addKeyValuePair("ProjectFilePath", ProjectFilePath);
  m->addKeyIntValuePair("RenderType", RenderType);
  return m;
}

// ---------------------------------------------------------------------------
// 7 PreviewFrameDone

VexoProtocolPreviewFrameDoneEvent::VexoProtocolPreviewFrameDoneEvent(
    int32_t instance, int32_t frameNum, const char* frameFilePath, int32_t ticks,
    int32_t dataSize, int32_t dataRowBytes)
    : VexoIPCEvent(0),
      FrameFilePath(dupText(frameFilePath)),
      Ticks(ticks),
      DataSize(dataSize),
      DataRowBytes(dataRowBytes),
      FrameNum(frameNum) {
  // The frame number is the second parameter yet the last initialiser. That difference is harmless
  // here because each initialiser names its own parameter and none reads another member, so the
  // result does not depend on the order in which members are initialised.
  backgroundInstanceNumber = instance;
  eventType = kVexoProtocolPreviewFrameDoneEvent;
}

// Ticks is scanned as a long while DataSize, DataRowBytes and FrameNum are scanned as ints,
// mirroring serialize(). The data size reaches the event as a signed 32-bit number, so it has half
// the positive range of the unsigned sizes in the FrameRendered event.
VexoProtocolPreviewFrameDoneEvent::VexoProtocolPreviewFrameDoneEvent(VexoMetaMessage* message)
    : VexoIPCEvent(0),
      FrameFilePath(takeText(message, "FrameFilePath")),
      Ticks(scanLong(message, "Ticks")),
      DataSize(scanInt(message, "DataSize")),
      DataRowBytes(scanInt(message, "DataRowBytes")),
      FrameNum(scanInt(message, "FrameNum")) {
  backgroundInstanceNumber = instanceOf(message);
  eventType = kVexoProtocolPreviewFrameDoneEvent;
}

// Releases the event's copy of the path text and nothing else: the file that the path names is
// neither opened nor removed here, so its lifetime is up to other code.
VexoProtocolPreviewFrameDoneEvent::~VexoProtocolPreviewFrameDoneEvent() { free(FrameFilePath); }

// Sends the path of the frame and its size figures, not the frame data, so the receiver has to
// reach the data through FrameFilePath. For that to work the path must still be valid when the
// message is handled, not just when it is built.
VexoMetaMessage* VexoProtocolPreviewFrameDoneEvent::serialize() {
  VexoMetaMessage* m = startMessage("PreviewFrameDone");
  m->addKeyIntValuePair("FrameNum", FrameNum);
  m->addKeyValuePair("FrameFilePath", FrameFilePath);
  // The long form is needed to match the scanLong call in the parsing constructor. It stands
  // between int pairs, so it is easily overlooked when a field is copied from a neighbouring line.
  m->addKeyLongValuePair("Ticks", Ticks);
  m->addKeyIntValuePair("DataSize", DataSize);
  m->addKeyIntValuePair("DataRowBytes", DataRowBytes);
  return m;
}

// ---------------------------------------------------------------------------
// 8 RenderItemDone, 23 FrameRenderTaskDone, 26 FrameEncodeTaskDone

#define VEXO_DEFINE_ITEM_DONE_EVENT(ClassName, Type, Command)                              \
  ClassName::ClassName(int32_t instance, int32_t renderQueueIndex,                         \
                       const char* projectFilePath)                                        \
      : VexoIPCEvent(0),                                                                   \
        ProjectFilePath(dupText(projectFilePath)),                                         \
        RenderQueueIndex(renderQueueIndex) {                                               \
    backgroundInstanceNumber = instance;                                                   \
    eventType = Type;                                                                      \
  }                                                                                        \
  ClassName::ClassName(VexoMetaMessage* message)                                           \
      : VexoIPCEvent(0),                                                                   \
        ProjectFilePath(takeText(message, "ProjectFilePath")),                             \
        RenderQueueIndex(scanInt(message, "RenderQueueIndex")) {                           \
    backgroundInstanceNumber = instanceOf(message);                                        \
    eventType = Type;                                                                      \
  }                                                                                        \
  ClassName::~ClassName() { free(ProjectFilePath); }                                       \
  VexoMetaMessage* ClassName::serialize() {                                                \
    VexoMetaMessage* m = startMessage(Command);                                            \
    m->addKeyIntValuePair("RenderQueueIndex", RenderQueueIndex);                           \
    m->addKeyValuePair("ProjectFilePath", ProjectFilePath);                                \
    return m;                                                                              \
  }

// Each expansion supplies both constructors, the destructor and serialize() for one class. The
// three events carry the same two keys, RenderQueueIndex and ProjectFilePath, and so can be told
// apart by command and event type but not by content. A field added in the macro reaches all three
// messages at once and must also be declared in all three classes.
VEXO_DEFINE_ITEM_DONE_EVENT(VexoProtocolRenderItemDoneEvent, kVexoProtocolRenderItemDoneEvent,
                            "RenderItemDone")
VEXO_DEFINE_ITEM_DONE_EVENT(VexoProtocolFrameRenderTaskDoneEvent,
                            kVexoProtocolFrameRenderTaskDoneEvent, "FrameRenderTaskDone")
VEXO_DEFINE_ITEM_DONE_EVENT(VexoProtocolFrameEncodeTaskDoneEvent,
                            kVexoProtocolFrameEncodeTaskDoneEvent, "FrameEncodeTaskDone")

// ---------------------------------------------------------------------------
// 10 Error, 11 ProtocolViolation

#define VEXO_DEFINE_ERROR_EVENT(ClassName, Type, Command)                                    \
  ClassName::ClassName(int32_t instance, const char* projectFilePath, const char* errorString, \
                       int32_t errorCode)                                                    \
      : VexoIPCEvent(0),                                                                     \
        ProjectFilePath(dupText(projectFilePath)),                                           \
        ErrorString(dupText(errorString)),                                                   \
        ErrorCode(errorCode) {                                                               \
    backgroundInstanceNumber = instance;                                                     \
    eventType = Type;                                                                        \
  }                                                                                          \
  ClassName::ClassName(VexoMetaMessage* message)                                             \
      : VexoIPCEvent(0),                                                                     \
        ProjectFilePath(takeText(message, "ProjectFilePath")),                               \
        ErrorString(takeText(message, "ErrorString")),                                       \
        ErrorCode(scanInt(message, "ErrorCode")) {                                           \
    backgroundInstanceNumber = instanceOf(message);                                          \
    eventType = Type;                                                                        \
  }                                                                                          \
  ClassName::~ClassName() {                                                                  \
    free(ProjectFilePath);                                                                   \
    free(ErrorString);                                                                       \
  }                                                                                          \
  VexoMetaMessage* ClassName::serialize() {                                                  \
    VexoMetaMessage* m = startMessage(Command);                                              \
    m->addKeyValuePair("ProjectFilePath", ProjectFilePath);                                  \
    m->addKeyTextValuePair("ErrorString", ErrorString);                                      \
    m->addKeyIntValuePair("ErrorCode", ErrorCode);                                           \
    return m;                                                                                \
  }

VEXO_DEFINE_ERROR_EVENT(VexoProtocolErrorEvent, kVexoProtocolErrorEvent, "Error")
VEXO_DEFINE_ERROR_EVENT(VexoProtocolViolationEvent, kVexoProtocolViolationEvent,
                        "ProtocolViolation")

// ---------------------------------------------------------------------------
// 18 FrameRenderTaskSetup

VexoProtocolFrameRenderTaskSetupEvent::VexoProtocolFrameRenderTaskSetupEvent(
    int32_t instance, const char* projectFilePath, int32_t renderQueueIndex,
    const char* outputPath, const char* outputModule, const char* sharedMemorySegmentName,
    int32_t frameSize, int32_t startFrame, int32_t endFrame, int32_t purgeRate,
    int32_t layerStart, int32_t theEndLayer, int32_t itemID, int32_t renderType,
    int32_t pulldownMode, double outputFrameRate, double compFrameRate,
    int32_t projectFrameOffset)
    : VexoIPCEvent(0),
      ProjectFilePath(dupText(projectFilePath)),
      OutputPath(dupText(outputPath)),
      OutputModule(dupText(outputModule)),
      SharedMemorySegmentName(dupText(sharedMemorySegmentName)),
      OutputFrameRate(outputFrameRate),
      CompFrameRate(compFrameRate),
      RenderQueueIndex(renderQueueIndex),
      FrameSize(frameSize),
      StartFrame(startFrame),
      EndFrame(endFrame),
      PurgeRate(purgeRate),
      LayerStart(layerStart),
      TheEndLayer(theEndLayer),
      ItemID(itemID),
      RenderType(renderType),
      PulldownMode(pulldownMode),
      ProjectFrameOffset(projectFrameOffset) {
  // The argument list above holds long runs of int32_t, such as startFrame, endFrame, purgeRate,
  // layerStart and theEndLayer, and two adjacent doubles. The compiler accepts swapped values in
  // these runs, so check a call against the parameter names; outputFrameRate comes before
  // compFrameRate.
  backgroundInstanceNumber = instance;
  eventType = kVexoProtocolFrameRenderTaskSetupEvent;
}

// Reads its numbers through the typed helpers instead of the scan functions used by the events
// above. With a null message the eleven integers become kVexoMissingValue and the two rates its
// double form, so a frame number equal to that marker must not be taken for a real frame.
VexoProtocolFrameRenderTaskSetupEvent::VexoProtocolFrameRenderTaskSetupEvent(
    VexoMetaMessage* message)
    : VexoIPCEvent(0),
      ProjectFilePath(takeText(message, "ProjectFilePath")),
      OutputPath(takeText(message, "OutputPath")),
      OutputModule(takeText(message, "OutputModule")),
      SharedMemorySegmentName(takeText(message, "SharedMemorySegmentName")),
      OutputFrameRate(typedDouble(message, "OutputFrameRate")),
      CompFrameRate(typedDouble(message, "CompFrameRate")),
      RenderQueueIndex(typedInt(message, "RenderQueueIndex")),
      FrameSize(typedLong(message, "FrameSize")),
      StartFrame(typedInt(message, "StartFrame")),
      EndFrame(typedInt(message, "EndFrame")),
      PurgeRate(typedInt(message, "PurgeRate")),
      LayerStart(typedInt(message, "LayerStart")),
      TheEndLayer(typedInt(message, "TheEndLayer")),
      ItemID(typedInt(message, "ItemID")),
      RenderType(typedInt(message, "RenderType")),
      PulldownMode(typedInt(message, "PulldownMode")),
      ProjectFrameOffset(typedInt(message, "ProjectFrameOffset")) {
  backgroundInstanceNumber = instanceOf(message);
  eventType = kVexoProtocolFrameRenderTaskSetupEvent;
}

// Four texts are owned here, including the name of the shared memory segment. Freeing that name
// releases the characters alone; the segment it refers to is not detached or destroyed by this
// event.
VexoProtocolFrameRenderTaskSetupEvent::~VexoProtocolFrameRenderTaskSetupEvent() {
  free(ProjectFilePath);
  free(OutputPath);
  free(OutputModule);
  free(SharedMemorySegmentName);
}

// The pairs and the typed reads in the parsing constructor have to use the same value kind: int
// with typedInt, long with typedLong and double with typedDouble. Adding a setup field therefore
// touches the member, both constructors and this list, plus the destructor when it is text.
VexoMetaMessage* VexoProtocolFrameRenderTaskSetupEvent::serialize() {
  VexoMetaMessage* m = startMessage("FrameRenderTaskSetup");
  m->addKeyValuePair("ProjectFilePath", ProjectFilePath);
  m->addKeyValuePair("OutputPath", OutputPath);
  m->addKeyValuePair("OutputModule", OutputModule);
  m->addKeyValuePair("SharedMemorySegmentName", SharedMemorySegmentName);
  m->addKeyIntValuePair("RenderQueueIndex", RenderQueueIndex);
  // FrameSize is the one long among the integers of this message and is matched by the one
  // typedLong call in the parsing constructor.
  m->addKeyLongValuePair("FrameSize", FrameSize);
  m->addKeyIntValuePair("StartFrame", StartFrame);
  m->addKeyIntValuePair("EndFrame", EndFrame);
  m->addKeyIntValuePair("PurgeRate", PurgeRate);
  m->addKeyIntValuePair("LayerStart", LayerStart);
  m->addKeyIntValuePair("TheEndLayer", TheEndLayer);
  m->addKeyIntValuePair("ItemID", ItemID);
  m->addKeyIntValuePair("RenderType", RenderType);
  m->addKeyIntValuePair("PulldownMode", PulldownMode);
  // Rates are sent as doubles so that fractional values are kept; as an int, a rate of 29.97 would
  // become 29. CompFrameRate below follows the same rule.
  m->addKeyDoubleValuePair("OutputFrameRate", OutputFrameRate);
  m->addKeyDoubleValuePair("CompFrameRate", CompFrameRate);
  m->addKeyIntValuePair("ProjectFrameOffset", ProjectFrameOffset);
  return m;
}

// ---------------------------------------------------------------------------
// 19 FrameRenderWork

VexoProtocolFrameRenderEvent::VexoProtocolFrameRenderEvent(int32_t instance,
                                                           const char* sharedMemorySegmentName,
                                                           int32_t frameToRender,
                                                           int32_t startFrameNotToRender,
                                                           int32_t endFrameNotToRender,
                                                           int32_t purgeRate, int32_t lastFlag)
    : VexoIPCEvent(0),
      SharedMemorySegmentName(dupText(sharedMemorySegmentName)),
      FrameToRender(frameToRender),
      StartFrameNotToRender(startFrameNotToRender),
      EndFrameNotToRender(endFrameNotToRender),
      PurgeRate(purgeRate),
      LastFlag(lastFlag) {
  // StartFrameNotToRender, EndFrameNotToRender and LastFlag are stored just as given. No check is
  // made that the start lies before the end or that the flag is 0 or 1, so the sender and the
  // consumer must agree on what they accept.
  backgroundInstanceNumber = instance;
  eventType = kVexoProtocolFrameRenderEvent;
}

// Carries the segment name and five integers but no project path or queue index; those travel in
// the FrameRenderTaskSetup message. Code that handles this event has to get them from the setup if
// it needs them.
VexoProtocolFrameRenderEvent::VexoProtocolFrameRenderEvent(VexoMetaMessage* message)
    : VexoIPCEvent(0),
      SharedMemorySegmentName(takeText(message, "SharedMemorySegmentName")),
      FrameToRender(typedInt(message, "FrameToRender")),
      StartFrameNotToRender(typedInt(message, "StartFrameNotToRender")),
      EndFrameNotToRender(typedInt(message, "EndFrameNotToRender")),
      PurgeRate(typedInt(message, "PurgeRate")),
      LastFlag(typedInt(message, "LastFlag")) {
  backgroundInstanceNumber = instanceOf(message);
  eventType = kVexoProtocolFrameRenderEvent;
}

// The name is duplicated for each event, even when many frame requests refer to the same segment,
// so deleting one request leaves the name held by the others intact.
VexoProtocolFrameRenderEvent::~VexoProtocolFrameRenderEvent() { free(SharedMemorySegmentName); }

// The command is "FrameRenderWork" although the class is called a frame render event. The string
// is what the message carries, so renaming the class must not change it. PurgeRate is sent here as
// well as in the setup message, and this event does not compare the two.
VexoMetaMessage* VexoProtocolFrameRenderEvent::serialize() {
  VexoMetaMessage* m = startMessage("FrameRenderWork");
  m->addKeyValuePair("SharedMemorySegmentName", SharedMemorySegmentName);
  m->addKeyIntValuePair("FrameToRender", FrameToRender);
  m->addKeyIntValuePair("StartFrameNotToRender", StartFrameNotToRender);
  m->addKeyIntValuePair("EndFrameNotToRender", EndFrameNotToRender);
  m->addKeyIntValuePair("PurgeRate", PurgeRate);
  m->addKeyIntValuePair("LastFlag", LastFlag);
  return m;
}

// ---------------------------------------------------------------------------
// 20 FrameEncodeTaskSetup

VexoProtocolFrameEncodeTaskSetupEvent::VexoProtocolFrameEncodeTaskSetupEvent(
    int32_t instance, const char* projectFilePath, int32_t renderQueueIndex,
    const char* footageItemName, int32_t frameSize, int32_t startFrame, int32_t endFrame,
    int32_t purgeRate, double layerOffset, double outputFrameRate, double compFrameRate,
    int32_t importPulldownPhase, int32_t xScale, int32_t yScale, int32_t startRQ,
    int32_t renderType)
    : VexoIPCEvent(0),
      LayerOffset(layerOffset),
      CompFrameRate(compFrameRate),
      OutputFrameRate(outputFrameRate),
      ProjectFilePath(dupText(projectFilePath)),
      FootageItemName(dupText(footageItemName)),
      ImportPulldownPhase(importPulldownPhase),
      RenderQueueIndex(renderQueueIndex),
      FrameSize(frameSize),
      StartFrame(startFrame),
      EndFrame(endFrame),
      PurgeRate(purgeRate),
      XScale(xScale),
      YScale(yScale),
      StartRQ(startRQ),
      RenderType(renderType) {
  // Three doubles arrive in the order layerOffset, outputFrameRate, compFrameRate, while the
  // initialiser list puts CompFrameRate before OutputFrameRate. The values are matched by name, so
  // arguments 24.0 and 30.0 for the last two give OutputFrameRate 24.0 and CompFrameRate 30.0.
  backgroundInstanceNumber = instance;
  eventType = kVexoProtocolFrameEncodeTaskSetupEvent;
}

// Uses the scan functions, unlike the render setup event, although many keys are shared between
// the two. The null handling of the typed helpers in this source therefore does not apply to these
// fields; it covers just the instance number.
VexoProtocolFrameEncodeTaskSetupEvent::VexoProtocolFrameEncodeTaskSetupEvent(
    VexoMetaMessage* message)
    : VexoIPCEvent(0),
      LayerOffset(scanDouble(message, "LayerOffset")),
      CompFrameRate(scanDouble(message, "CompFrameRate")),
      OutputFrameRate(scanDouble(message, "OutputFrameRate")),
      ProjectFilePath(takeText(message, "ProjectFilePath")),
      FootageItemName(takeText(message, "FootageItemName")),
      ImportPulldownPhase(scanInt(message, "ImportPulldownPhase")),
      RenderQueueIndex(scanInt(message, "RenderQueueIndex")),
      FrameSize(scanInt(message, "FrameSize")),
      StartFrame(scanInt(message, "StartFrame")),
      EndFrame(scanInt(message, "EndFrame")),
      PurgeRate(scanInt(message, "PurgeRate")),
      XScale(scanInt(message, "XScale")),
      YScale(scanInt(message, "YScale")),
      StartRQ(scanInt(message, "StartRQ")),
      RenderType(scanInt(message, "RenderType")) {
  backgroundInstanceNumber = instanceOf(message);
  eventType = kVexoProtocolFrameEncodeTaskSetupEvent;
}

// Two texts to release. The event has no shared memory name to free, since the encode setup
// message does not carry one; the segment name comes with the individual frame messages instead.
VexoProtocolFrameEncodeTaskSetupEvent::~VexoProtocolFrameEncodeTaskSetupEvent() {
  free(ProjectFilePath);
  free(FootageItemName);
}

// Shares keys such as ProjectFilePath, RenderQueueIndex and StartFrame with the render setup
// message, so the command is needed to tell them apart. FootageItemName, LayerOffset, XScale,
// YScale, StartRQ and ImportPulldownPhase are particular to this one.
VexoMetaMessage* VexoProtocolFrameEncodeTaskSetupEvent::serialize() {
  VexoMetaMessage* m = startMessage("FrameEncodeTaskSetup");
  m->addKeyValuePair("ProjectFilePath", ProjectFilePath);
  m->addKeyValuePair("FootageItemName", FootageItemName);
  m->addKeyIntValuePair("RenderQueueIndex", RenderQueueIndex);
  m->addKeyLongValuePair("FrameSize", FrameSize);
  m->addKeyIntValuePair("StartFrame", StartFrame);
  m->addKeyIntValuePair("EndFrame", EndFrame);
  m->addKeyIntValuePair("PurgeRate", PurgeRate);
  // LayerOffset is a double, unlike the integer LayerStart of the render setup, so an offset such
  // as 1.5 is handed over without being cut to 1.
  m->addKeyDoubleValuePair("LayerOffset", LayerOffset);
  m->addKeyDoubleValuePair("OutputFrameRate", OutputFrameRate);
  m->addKeyDoubleValuePair("CompFrameRate", CompFrameRate);
  m->addKeyIntValuePair("ImportPulldownPhase", ImportPulldownPhase);
  m->addKeyIntValuePair("XScale", XScale);
  m->addKeyIntValuePair("YScale", YScale);
  m->addKeyIntValuePair("StartRQ", StartRQ);
  m->addKeyIntValuePair("RenderType", RenderType);
  return m;
}

// ---------------------------------------------------------------------------
// 21 FrameEncodeWork

VexoProtocolFrameEncodeEvent::VexoProtocolFrameEncodeEvent(
    int32_t instance, const char* sharedMemorySegmentName, int32_t frameToEncode,
    int32_t purgeRate, uint32_t shMemSize, int32_t frWid, int32_t frHgt, int32_t frRB,
    int32_t frDepth, double frFPS, int32_t fielType, int32_t fielOrder, int32_t pulldown,
    int32_t durValue, int32_t durScale, int32_t hsfNum, int32_t hsfDen, int32_t worker,
    int32_t fpsValue, int32_t fpsScale)
    : VexoIPCEvent(0),
      SharedMemorySegmentName(dupText(sharedMemorySegmentName)),
      FrFPS(frFPS),
      ShMemSize(static_cast<int32_t>(shMemSize)),
      FPSValue(fpsValue),
      FPSScale(fpsScale),
      FrWid(frWid),
      FrHgt(frHgt),
      FrRB(frRB),
      FielType(fielType),
      FielOrder(fielOrder),
      Pulldown(pulldown),
      DurValue(durValue),
      DurScale(durScale),
      HSFNum(hsfNum),
      HSFDen(hsfDen),
      FrameToEncode(frameToEncode),
      PurgeRate(purgeRate),
      FrDepth(frDepth),
      Worker(worker) {
  // ShMemSize is kept as a signed number although the parameter is unsigned. Sizes up to
  // 2147483647 pass through the cast unchanged, and that is the range in which the stored value
  // equals the argument. The FrameRendered event stores the same quantity unsigned.
  backgroundInstanceNumber = instance;
  eventType = kVexoProtocolFrameEncodeEvent;
}

// The fields from ShMemSize to HSFDen are scanned as longs, and FrameToEncode, PurgeRate, FrDepth
// and Worker as ints. FrDepth is the one to watch: it sits beside FrWid, FrHgt and FrRB in the
// argument list but belongs to the int group.
VexoProtocolFrameEncodeEvent::VexoProtocolFrameEncodeEvent(VexoMetaMessage* message)
    : VexoIPCEvent(0),
      SharedMemorySegmentName(takeText(message, "SharedMemorySegmentName")),
      FrFPS(scanDouble(message, "FrFPS")),
      ShMemSize(scanLong(message, "ShMemSize")),
      FPSValue(scanLong(message, "FPSValue")),
      FPSScale(scanLong(message, "FPSScale")),
      FrWid(scanLong(message, "FrWid")),
      FrHgt(scanLong(message, "FrHgt")),
      FrRB(scanLong(message, "FrRB")),
      FielType(scanLong(message, "FielType")),
      FielOrder(scanLong(message, "FielOrder")),
      Pulldown(scanLong(message, "Pulldown")),
      DurValue(scanLong(message, "DurValue")),
      DurScale(scanLong(message, "DurScale")),
      HSFNum(scanLong(message, "HSFNum")),
      HSFDen(scanLong(message, "HSFDen")),
      FrameToEncode(scanInt(message, "FrameToEncode")),
      PurgeRate(scanInt(message, "PurgeRate")),
      FrDepth(scanInt(message, "FrDepth")),
      Worker(scanInt(message, "Worker")) {
  backgroundInstanceNumber = instanceOf(message);
  eventType = kVexoProtocolFrameEncodeEvent;
}

// Runs the same way for a request that was built locally and one that was parsed, because both
// constructors leave the event as sole holder of its segment name.
VexoProtocolFrameEncodeEvent::~VexoProtocolFrameEncodeEvent() { free(SharedMemorySegmentName); }

// Describes the picture in full with every frame: size, row bytes, depth, rate, field settings and
// duration. A consumer can thus handle one request without remembering an earlier one, at the cost
// of sending the same values again.
VexoMetaMessage* VexoProtocolFrameEncodeEvent::serialize() {
  VexoMetaMessage* m = startMessage("FrameEncodeWork");
  m->addKeyValuePair("SharedMemorySegmentName", SharedMemorySegmentName);
  m->addKeyIntValuePair("FrameToEncode", FrameToEncode);
  m->addKeyIntValuePair("PurgeRate", PurgeRate);
  // Written as a signed long because the member is signed, in line with scanLong on the reading
  // side. Changing the member to unsigned would mean changing this call and the scan together.
  m->addKeyLongValuePair("ShMemSize", ShMemSize);
  m->addKeyLongValuePair("FrWid", FrWid);
  m->addKeyLongValuePair("FrHgt", FrHgt);
  m->addKeyLongValuePair("FrRB", FrRB);
  m->addKeyIntValuePair("FrDepth", FrDepth);
  m->addKeyDoubleValuePair("FrFPS", FrFPS);
  m->addKeyLongValuePair("FielType", FielType);
  m->addKeyLongValuePair("FielOrder", FielOrder);
  m->addKeyLongValuePair("Pulldown", Pulldown);
  m->addKeyLongValuePair("DurValue", DurValue);
  m->addKeyLongValuePair("DurScale", DurScale);
  m->addKeyLongValuePair("HSFNum", HSFNum);
  m->addKeyLongValuePair("HSFDen", HSFDen);
  m->addKeyIntValuePair("Worker", Worker);
  // The rate is sent twice, as the double FrFPS and as the integers FPSValue and FPSScale. Neither
  // form is derived from the other in this class, so whoever fills in the event must keep them
  // consistent.
  m->addKeyLongValuePair("FPSValue", FPSValue);
  m->addKeyLongValuePair("FPSScale", FPSScale);
  return m;
}

// ---------------------------------------------------------------------------
// 22 FrameRendered

VexoProtocolFrameRenderedEvent::VexoProtocolFrameRenderedEvent(
    int32_t instance, const char* sharedMemorySegmentName, int32_t frameRendered,
    uint32_t shMemSize, int32_t frWid, int32_t frHgt, int32_t frRB, int32_t frDepth,
    double frFPS, int32_t fielType, int32_t fielOrder, int32_t pulldown, int32_t durValue,
    int32_t durScale, int32_t hsfNum, int32_t hsfDen, int32_t worker, int32_t fpsValue,
    int32_t fpsScale)
    : VexoIPCEvent(0),
      SharedMemorySegmentName(dupText(sharedMemorySegmentName)),
      FrFPS(frFPS),
      ShMemSize(shMemSize),
      FrWid(frWid),
      FrHgt(frHgt),
      FrRB(frRB),
      FielType(fielType),
      FielOrder(fielOrder),
      Pulldown(pulldown),
      DurValue(durValue),
      DurScale(durScale),
      HSFNum(hsfNum),
      HSFDen(hsfDen),
      FPSValue(fpsValue),
      FPSScale(fpsScale),
      FrDepth(frDepth),
      FrameRendered(frameRendered),
      Worker(worker) {
  // Here shMemSize keeps its unsigned type from parameter to member. A size of 3000000000 is
  // stored as it is, whereas a signed 32-bit member could not represent it.
  backgroundInstanceNumber = instance;
  eventType = kVexoProtocolFrameRenderedEvent;
}

// Picture fields have the same keys as in the FrameEncodeWork message but are read through the
// typed helpers. FrameRendered takes the place of FrameToEncode and there is no PurgeRate, so an
// encode request made from this event needs a purge rate from elsewhere.
VexoProtocolFrameRenderedEvent::VexoProtocolFrameRenderedEvent(VexoMetaMessage* message)
    : VexoIPCEvent(0),
      SharedMemorySegmentName(takeText(message, "SharedMemorySegmentName")),
      FrFPS(typedDouble(message, "FrFPS")),
      ShMemSize(typedUnsignedLong(message, "ShMemSize")),
      FrWid(typedLong(message, "FrWid")),
      FrHgt(typedLong(message, "FrHgt")),
      FrRB(typedLong(message, "FrRB")),
      FielType(typedLong(message, "FielType")),
      FielOrder(typedLong(message, "FielOrder")),
      Pulldown(typedLong(message, "Pulldown")),
      DurValue(typedLong(message, "DurValue")),
      DurScale(typedLong(message, "DurScale")),
      HSFNum(typedLong(message, "HSFNum")),
      HSFDen(typedLong(message, "HSFDen")),
      FPSValue(typedLong(message, "FPSValue")),
      FPSScale(typedLong(message, "FPSScale")),
      FrDepth(typedInt(message, "FrDepth")),
      FrameRendered(typedInt(message, "FrameRendered")),
      Worker(typedInt(message, "Worker")) {
  backgroundInstanceNumber = instanceOf(message);
  eventType = kVexoProtocolFrameRenderedEvent;
}

// Frees the name and leaves the segment alone. Code that wants to read the frame after deleting
// this event must first copy SharedMemorySegmentName, because the member's pointer is invalid from
// then on.
VexoProtocolFrameRenderedEvent::~VexoProtocolFrameRenderedEvent() {
  free(SharedMemorySegmentName);
}

// Reports where the finished frame lies and how it is laid out; the pixels themselves are not put
// into the message. The receiver needs ShMemSize, FrRB and FrHgt along with the name, so these
// belong to the same frame and must be updated together.
VexoMetaMessage* VexoProtocolFrameRenderedEvent::serialize() {
  VexoMetaMessage* m = startMessage("FrameRendered");
  m->addKeyValuePair("SharedMemorySegmentName", SharedMemorySegmentName);
  m->addKeyIntValuePair("FrameRendered", FrameRendered);
  // The unsigned pair is required for sizes above 2147483647 and matches typedUnsignedLong in the
  // parsing constructor. The remaining geometry uses signed longs or ints.
  m->addKeyUnsignedLongValuePair("ShMemSize", ShMemSize);
  m->addKeyLongValuePair("FrWid", FrWid);
  m->addKeyLongValuePair("FrHgt", FrHgt);
  m->addKeyLongValuePair("FrRB", FrRB);
  m->addKeyIntValuePair("FrDepth", FrDepth);
  m->addKeyDoubleValuePair("FrFPS", FrFPS);
  m->addKeyLongValuePair("FielType", FielType);
  m->addKeyLongValuePair("FielOrder", FielOrder);
  m->addKeyLongValuePair("Pulldown", Pulldown);
  m->addKeyLongValuePair("DurValue", DurValue);
  m->addKeyLongValuePair("DurScale", DurScale);
  m->addKeyLongValuePair("HSFNum", HSFNum);
  m->addKeyLongValuePair("HSFDen", HSFDen);
  m->addKeyIntValuePair("Worker", Worker);
  // FPSValue and FPSScale close the message although they come before FrDepth in the initialiser
  // list. Each is looked up by its own key, so neither position matters for parsing.
  m->addKeyLongValuePair("FPSValue", FPSValue);
  m->addKeyLongValuePair("FPSScale", FPSScale);
  return m;
}

// ---------------------------------------------------------------------------
// 24 FrameEncodeAccepted

VexoProtocolFrameEncodeAcceptedEvent::VexoProtocolFrameEncodeAcceptedEvent(
    int32_t instance, const char* sharedMemorySegmentName, int32_t frameNumber, int32_t worker)
    : VexoIPCEvent(0),
      SharedMemorySegmentName(dupText(sharedMemorySegmentName)),
      FrameNumber(frameNumber),
      Worker(worker) {
  // The event holds enough to match an answer to its request: segment name, frame number and
  // worker. For example, frame 12 accepted by worker 2 is stored as FrameNumber 12 and Worker 2;
  // the last two arguments are both int32_t, so a swap would compile.
  backgroundInstanceNumber = instance;
  eventType = kVexoProtocolFrameEncodeAcceptedEvent;
}

// The frame is looked up as "FrameNumber", while the encode request names its frame
// "FrameToEncode". Code that pairs the two has to compare different members, because the keys are
// not interchangeable.
VexoProtocolFrameEncodeAcceptedEvent::VexoProtocolFrameEncodeAcceptedEvent(
    VexoMetaMessage* message)
    : VexoIPCEvent(0),
      SharedMemorySegmentName(takeText(message, "SharedMemorySegmentName")),
      FrameNumber(scanInt(message, "FrameNumber")),
      Worker(scanInt(message, "Worker")) {
  backgroundInstanceNumber = instanceOf(message);
  eventType = kVexoProtocolFrameEncodeAcceptedEvent;
}

// The name is this event's own copy, so an acceptance may be deleted before or after the request
// it answers.
VexoProtocolFrameEncodeAcceptedEvent::~VexoProtocolFrameEncodeAcceptedEvent() {
  free(SharedMemorySegmentName);
}

// Sends the three identifying fields and none of the picture description, so the receiver must
// still know the request if it needs sizes or rates.
VexoMetaMessage* VexoProtocolFrameEncodeAcceptedEvent::serialize() {
  VexoMetaMessage* m = startMessage("FrameEncodeAccepted");
  m->addKeyValuePair("SharedMemorySegmentName", SharedMemorySegmentName);
  m->addKeyIntValuePair("FrameNumber", FrameNumber);
  m->addKeyIntValuePair("Worker", Worker);
  return m;
}

// ---------------------------------------------------------------------------
// 25 FrameEncoding

VexoProtocolFrameEncodingEvent::VexoProtocolFrameEncodingEvent(
    int32_t instance, const char* sharedMemorySegmentName, int32_t frameNumber,
    int32_t totalFrames)
    : VexoIPCEvent(0),
      SharedMemorySegmentName(dupText(sharedMemorySegmentName)),
      FrameNumber(frameNumber),
      TotalFrames(totalFrames) {
  // FrameNumber and TotalFrames are stored without being compared, so a count of 0 or a frame
  // number beyond the total is kept as given. Code that computes a percentage has to test for a
  // zero total before dividing.
  backgroundInstanceNumber = instance;
  eventType = kVexoProtocolFrameEncodingEvent;
}

// With a null message both counters become kVexoMissingValue, so progress code should rule out
// that marker before using them in arithmetic. FrameEncodeAccepted looks alike but scans its
// numbers and has Worker where this event has TotalFrames.
VexoProtocolFrameEncodingEvent::VexoProtocolFrameEncodingEvent(VexoMetaMessage* message)
    : VexoIPCEvent(0),
      SharedMemorySegmentName(takeText(message, "SharedMemorySegmentName")),
      FrameNumber(typedInt(message, "FrameNumber")),
      TotalFrames(typedInt(message, "TotalFrames")) {
  backgroundInstanceNumber = instanceOf(message);
  eventType = kVexoProtocolFrameEncodingEvent;
}

// The counters need no cleanup; the name does, even for a progress event that is dropped without
// being looked at.
VexoProtocolFrameEncodingEvent::~VexoProtocolFrameEncodingEvent() {
  free(SharedMemorySegmentName);
}

// Both counters go into each message, so a progress display needs no total from an earlier one:
// FrameNumber 60 with TotalFrames 240 already says that a quarter has been reached, provided the
// frames are counted from the start of the job.
VexoMetaMessage* VexoProtocolFrameEncodingEvent::serialize() {
  VexoMetaMessage* m = startMessage("FrameEncoding");
  m->addKeyValuePair("SharedMemorySegmentName", SharedMemorySegmentName);
  m->addKeyIntValuePair("FrameNumber", FrameNumber);
  m->addKeyIntValuePair("TotalFrames", TotalFrames);
  return m;
}

// ---------------------------------------------------------------------------
// 40 SpecRenderSetup

VexoProtocolSpecRenderSetupEvent::VexoProtocolSpecRenderSetupEvent(
    int32_t instance, int32_t specRenderType, const char* projectPath, const char* outputPath,
    int32_t stage, int32_t compID, int32_t rsTemplate, int32_t omTemplate, int32_t startFrame,
    int32_t endFrame, const char* footagePath)
    : VexoIPCEvent(0),
      ProjectPath(dupText(projectPath)),
      OutputPath(dupText(outputPath)),
      Stage(stage),
      CompID(compID),
      RSTemplate(rsTemplate),
      OMTemplate(omTemplate),
      StartFrame(startFrame),
      EndFrame(endFrame),
      FootagePath(dupText(footagePath)),
      SpecRenderType(specRenderType) {
  // The specRenderType argument comes second in the parameter list but initialises the last
  // member, and footagePath is the final argument. Stage, compID, the two templates and the frame
  // limits form a run of six int32_t values that can be swapped without a compiler message.
  backgroundInstanceNumber = instance;
  eventType = kVexoProtocolSpecRenderSetupEvent;
}

// The project path key is "ProjectPath" here, not "ProjectFilePath" as in the other events, and
// both ends of this message depend on that spelling. SpecRenderType is the one number read through
// typedInt, so for a null message it holds kVexoMissingValue.
VexoProtocolSpecRenderSetupEvent::VexoProtocolSpecRenderSetupEvent(VexoMetaMessage* message)
    : VexoIPCEvent(0),
      ProjectPath(takeText(message, "ProjectPath")),
      OutputPath(takeText(message, "OutputPath")),
      Stage(scanInt(message, "Stage")),
      CompID(scanInt(message, "CompID")),
      RSTemplate(scanInt(message, "RSTemplate")),
      OMTemplate(scanInt(message, "OMTemplate")),
      StartFrame(scanInt(message, "StartFrame")),
      EndFrame(scanInt(message, "EndFrame")),
      FootagePath(takeText(message, "FootagePath")),
      SpecRenderType(typedInt(message, "SpecRenderType")) {
  backgroundInstanceNumber = instanceOf(message);
  eventType = kVexoProtocolSpecRenderSetupEvent;
}

// FootagePath is listed apart from the other two paths in the constructors, with integers between
// them, but it is owned in the same way and needs its own free().
VexoProtocolSpecRenderSetupEvent::~VexoProtocolSpecRenderSetupEvent() {
  free(ProjectPath);
  free(OutputPath);
  free(FootagePath);
}

// Asks for a setup whose outcome has a message of its own, SpecRenderSetupDone. Stage is present
// in both, which allows a reply to be matched to the stage it belongs to.
VexoMetaMessage* VexoProtocolSpecRenderSetupEvent::serialize() {
  VexoMetaMessage* m = startMessage("SpecRenderSetup");
  m->addKeyValuePair("ProjectPath", ProjectPath);
  m->addKeyValuePair("OutputPath", OutputPath);
  m->addKeyIntValuePair("Stage", Stage);
  // CompID is an int pair here and is read with scanInt, whereas the PreviewWork message sends a
  // key of the same name as a long. Copying the line from one event to the other would break the
  // match with its reader.
  m->addKeyIntValuePair("CompID", CompID);
  m->addKeyIntValuePair("RSTemplate", RSTemplate);
  m->addKeyIntValuePair("OMTemplate", OMTemplate);
  m->addKeyIntValuePair("StartFrame", StartFrame);
  m->addKeyIntValuePair("EndFrame", EndFrame);
  m->addKeyValuePair("FootagePath", FootagePath);
  // Written like the other integers even though the parsing constructor fetches it by a different
  // route, typedInt instead of scanInt. Both routes have to understand what addKeyIntValuePair
  // produces.
  m->addKeyIntValuePair("SpecRenderType", SpecRenderType);
  return m;
}

// ---------------------------------------------------------------------------
// 41 SpecRenderSetupDone

VexoProtocolSpecRenderSetupDoneEvent::VexoProtocolSpecRenderSetupDoneEvent(
    int32_t instance, int32_t stage, int32_t rqIndex, const char* projectFilePath,
    const char* outputPath, int32_t tcPlugins, int32_t sef, int32_t startFrame, int32_t endFrame,
    double compFR, double outputFR, int32_t xScale, int32_t yScale, double lOffset, int32_t field,
    int32_t pulldown, int32_t seq, int32_t compDurValue, uint32_t compDurScale,
    int32_t projectFrameOffset, uint32_t approximateFrameSize)
    : VexoIPCEvent(0),
      ProjectFilePath(dupText(projectFilePath)),
      OutputPath(dupText(outputPath)),
      CompFR(compFR),
      OutputFR(outputFR),
      LOffset(lOffset),
      CompDurV(compDurValue),
      CompDurS(static_cast<int32_t>(compDurScale)),
      ApproximateFrameSize(approximateFrameSize),
      Pulldown(pulldown),
      Stage(stage),
      RQIndex(rqIndex),
      TCPlugins(tcPlugins),
      SEF(sef),
      StartFrame(startFrame),
      EndFrame(endFrame),
      XScale(xScale),
      YScale(yScale),
      Field(field),
      SEQ(seq),
      ProjectFrameOffset(projectFrameOffset) {
  // Some members have shorter names than their parameters: compDurValue goes to CompDurV and
  // compDurScale to CompDurS. The scale arrives unsigned and is stored signed, so it keeps its
  // value up to 2147483647; approximateFrameSize stays unsigned throughout.
  backgroundInstanceNumber = instance;
  eventType = kVexoProtocolSpecRenderSetupDoneEvent;
}

// All numbers use the typed helpers, in four kinds: double for the rates and LOffset, unsigned
// long for ApproximateFrameSize, long for Pulldown and int for the rest. With a null message
// ApproximateFrameSize holds the marker converted to unsigned, so it looks like a size and not
// like a negative number.
VexoProtocolSpecRenderSetupDoneEvent::VexoProtocolSpecRenderSetupDoneEvent(
    VexoMetaMessage* message)
    : VexoIPCEvent(0),
      ProjectFilePath(takeText(message, "ProjectFilePath")),
      OutputPath(takeText(message, "OutputPath")),
      CompFR(typedDouble(message, "CompFR")),
      OutputFR(typedDouble(message, "OutputFR")),
      LOffset(typedDouble(message, "LOffset")),
      CompDurV(typedInt(message, "CompDurV")),
      CompDurS(typedInt(message, "CompDurS")),
      ApproximateFrameSize(typedUnsignedLong(message, "ApproximateFrameSize")),
      Pulldown(typedLong(message, "Pulldown")),
      Stage(typedInt(message, "Stage")),
      RQIndex(typedInt(message, "RQIndex")),
      TCPlugins(typedInt(message, "TCPlugins")),
      SEF(typedInt(message, "SEF")),
      StartFrame(typedInt(message, "StartFrame")),
      EndFrame(typedInt(message, "EndFrame")),
      XScale(typedInt(message, "XScale")),
      YScale(typedInt(message, "YScale")),
      Field(typedInt(message, "Field")),
      SEQ(typedInt(message, "SEQ")),
      ProjectFrameOffset(typedInt(message, "ProjectFrameOffset")) {
  backgroundInstanceNumber = instanceOf(message);
  eventType = kVexoProtocolSpecRenderSetupDoneEvent;
}

// Two texts are owned, and the reply has no footage path to free, unlike the setup request. Take
// copies of the paths before deleting the reply if later render messages are to be built from
// them; their dupText calls need a valid source.
VexoProtocolSpecRenderSetupDoneEvent::~VexoProtocolSpecRenderSetupDoneEvent() {
  free(ProjectFilePath);
  free(OutputPath);
}

// Returns the values found during setup, including the queue index, frame range, rates and scales.
// Several have counterparts in the task setup events under other names: RQIndex for
// RenderQueueIndex, CompFR for CompFrameRate and OutputFR for OutputFrameRate, so copying between
// events has to go by member and not by key.
VexoMetaMessage* VexoProtocolSpecRenderSetupDoneEvent::serialize() {
  VexoMetaMessage* m = startMessage("SpecRenderSetupDone");
  m->addKeyIntValuePair("Stage", Stage);
  m->addKeyIntValuePair("RQIndex", RQIndex);
  m->addKeyValuePair("ProjectFilePath", ProjectFilePath);
  m->addKeyValuePair("OutputPath", OutputPath);
  m->addKeyIntValuePair("TCPlugins", TCPlugins);
  m->addKeyIntValuePair("SEF", SEF);
  m->addKeyIntValuePair("StartFrame", StartFrame);
  m->addKeyIntValuePair("EndFrame", EndFrame);
  m->addKeyDoubleValuePair("CompFR", CompFR);
  m->addKeyDoubleValuePair("OutputFR", OutputFR);
  m->addKeyIntValuePair("XScale", XScale);
  m->addKeyIntValuePair("YScale", YScale);
  m->addKeyDoubleValuePair("LOffset", LOffset);
  m->addKeyIntValuePair("Field", Field);
  // Pulldown is a long between int fields, matching typedLong in the parsing constructor and the
  // long form used in the frame messages.
  m->addKeyLongValuePair("Pulldown", Pulldown);
  m->addKeyIntValuePair("SEQ", SEQ);
  m->addKeyIntValuePair("CompDurV", CompDurV);
  // CompDurS goes out as a signed int because the member was already converted from unsigned on
  // construction. Its partner CompDurV uses the same form, so the two parts of the duration are
  // read back alike.
  m->addKeyIntValuePair("CompDurS", CompDurS);
  m->addKeyIntValuePair("ProjectFrameOffset", ProjectFrameOffset);
  // The unsigned writer keeps an estimate above 2147483647 positive on its way to
  // typedUnsignedLong. This is the last pair and the one unsigned value in the message, so do not
  // bring it into line with the int calls above.
  m->addKeyUnsignedLongValuePair("ApproximateFrameSize", ApproximateFrameSize);
  return m;
}
