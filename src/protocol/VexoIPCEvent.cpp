/*
 * Gives typed messages their numbers, their text commands and a way to be duplicated. One table
 * ties each type number to its command and directions; the factory goes from a command to a number
 * by that table, and from a number to an object by a switch. Copying takes the same road: an event
 * is serialized to key and value pairs, and the factory builds a second object of the same type
 * number from them. The protected readers are what message constructors use to take their fields
 * out of such pairs. The enum, the table and the switch have to agree on every number.
 */
#include "VexoIPCEvent.h"

#include <stdlib.h>
#include <string.h>

#include "VexoLocalEvents.h"
#include "VexoProtocolEvents.h"
#include "VexoQuevaneEvents.h"
#include "VexoWireValues.h"
#include "Vexo_Logging.h"

namespace {
constexpr uint32_t kToInstance = kVexoWayPluginToInstance;
constexpr uint32_t kFromInstance = kVexoWayInstanceToPlugin;
constexpr uint32_t kToQuevane = kVexoWayPluginToQuevane;
constexpr uint32_t kFromQuevane = kVexoWayQuevaneToPlugin;
constexpr uint32_t kUI = kVexoWayUserInterface;
constexpr uint32_t kLocal = kVexoWayLocal;
}  // namespace

// Row n must describe type n, because vexoIPCEventTypeInfo uses the number as the index without
// comparing it with the row's own type field. A row may carry several directions: Suicide goes to
// instances and to Quevane. The command NEW_PREVIEW_TYPE stands in rows 17 and 43, which causes no
// clash in typeForCommand because neither row travels between processes.
const VexoIPCEventTypeInfo kVexoIPCEventTypeTable[kVexoIPCEventTypeCount] = {
    {0, "VexoProtocolPreviewEvent", "PreviewWork", kToInstance},
    {1, "VexoProtocolRenderItemEvent", "RenderItem", kToInstance},
    {2, "VexoProtocolAbortEvent", "Abort", kToInstance},
    {3, "VexoProtocolCleanupEvent", "Cleanup", kToInstance},
    {4, "VexoProtocolSuicideEvent", "Suicide", kToInstance | kToQuevane},
    {5, "VexoProtocolReadyEvent", "Ready", kFromInstance | kFromQuevane},
    {6, "VexoProcessDeathEvent", "Death", kLocal},
    {7, "VexoProtocolPreviewFrameDoneEvent", "PreviewFrameDone", kFromInstance},
    {8, "VexoProtocolRenderItemDoneEvent", "RenderItemDone", kFromInstance},
    {9, "VexoProtocolAbortedEvent", "Aborted", kFromInstance},
    {10, "VexoProtocolErrorEvent", "Error", kFromInstance},
    {11, "VexoProtocolViolationEvent", "ProtocolViolation", kFromInstance | kFromQuevane},
    {12, "VexoProcessStartingEvent", "Starting", kLocal},
    {13, "VexoEnabledEvent", "ENABLED", kUI},
    {14, "VexoDisabledEvent", "DISABLED", kUI},
    {15, "VexoUpdateAvailableEvent", "UPDATE_AVAIL", kUI},
    {16, "VexoGenericPopupEvent", "GENERIC_POPUP", kUI},
    {17, "VexoNewPreviewTypeEvent", "NEW_PREVIEW_TYPE", kUI},
    {18, "VexoProtocolFrameRenderTaskSetupEvent", "FrameRenderTaskSetup", kToInstance},
    {19, "VexoProtocolFrameRenderEvent", "FrameRenderWork", kToInstance},
    {20, "VexoProtocolFrameEncodeTaskSetupEvent", "FrameEncodeTaskSetup", kToInstance},
    {21, "VexoProtocolFrameEncodeEvent", "FrameEncodeWork", kToInstance},
    {22, "VexoProtocolFrameRenderedEvent", "FrameRendered", kFromInstance},
    {23, "VexoProtocolFrameRenderTaskDoneEvent", "FrameRenderTaskDone", kFromInstance},
    {24, "VexoProtocolFrameEncodeAcceptedEvent", "FrameEncodeAccepted", kFromInstance},
    {25, "VexoProtocolFrameEncodingEvent", "FrameEncoding", kFromInstance},
    {26, "VexoProtocolFrameEncodeTaskDoneEvent", "FrameEncodeTaskDone", kFromInstance},
    {27, "VexoProtocolPauseEvent", "Pause", kToInstance},
    {28, "VexoProtocolResumeEvent", "Resume", kToInstance},
    {29, "VexoProgressUpdateEvent", "PROGRESS_UPDATE", kUI},
    {30, "VexoProtocolFrameRenderCleanupEvent", "FrameRenderCleanup", kLocal},
    {31, "VexoProtocolPreviewSetupEvent", "PreviewSetup", kToInstance},
    {32, "VexoProtocolRQReinitializeEvent", "RQReinitialize", kToQuevane},
    {33, "VexoProtocolRQItemStateEvent", "RQItemStateChange", kToQuevane},
    {34, "VexoProtocolRQItemStatusEvent", "RQItemStatusUpdate", kToQuevane},
    {35, "VexoProtocolPauseRQReqEvent", "PauseRQRequest", kFromQuevane},
    {36, "VexoProtocolResumeRQReqEvent", "ResumeRQRequest", kFromQuevane},
    {37, "VexoProtocolStartRQReqEvent", "StartRQRequest", kFromQuevane},
    {38, "VexoProtocolStopRQReqEvent", "StopRQRequest", kFromQuevane},
    {39, "VexoTooltipEvent", "STATUS_TOOLTIP", kUI},
    {40, "VexoProtocolSpecRenderSetupEvent", "SpecRenderSetup", kToInstance},
    {41, "VexoProtocolSpecRenderSetupDoneEvent", "SpecRenderSetupDone", kFromInstance},
    {42, "PreviewCleanupBGEvent", "VEXO_PREVIEW_CLEANUP_CMD", kLocal},
    {43, "VexoNewRenderTypeEvent", "NEW_PREVIEW_TYPE", kUI},
    {44, "VexoProtocolRQCopyToAEEvent", "CopyToAE", kFromQuevane},
    {45, "VexoProtocolRQCopyToAECompleteEvent", "CopyToAEComplete", kToQuevane},
    {46, "TarkuProtocolAddToQVQEvent", "AddToQVQ", kFromQuevane},
    {47, "TarkuProtocolAddToQVQCompleteEvent", "AddToQVQComplete", kToQuevane},
};

const VexoIPCEventTypeInfo* vexoIPCEventTypeInfo(int32_t type) {
  // The type is signed and starts at -1 in a new event, so the lower bound matters as much as the
  // upper one.
  if (type < 0 || type >= kVexoIPCEventTypeCount) return nullptr;
  return &kVexoIPCEventTypeTable[type];
}

// ---------------------------------------------------------------------------
// VexoIPCEvent

VexoIPCEvent::VexoIPCEvent(int priority)
    : VexoEvent(priority), backgroundInstanceNumber(-1), eventType(-1) {}

VexoIPCEvent::~VexoIPCEvent() {}

// The result is always an allocated string, even for null, so an owner can release it with free()
// without a special case and read it without a null test.
char* VexoIPCEvent::dupText(const char* text) { return strdup(text ? text : ""); }

char* VexoIPCEvent::takeText(VexoMetaMessage* message, const char* key) {
  // A null message is treated like a missing key here and in the numeric readers below, so a
  // constructor can pass its argument on unchecked.
  return dupText(message ? message->getValueUsingKey(key) : nullptr);
}

int32_t VexoIPCEvent::scanInt(VexoMetaMessage* message, const char* key) {
  // The last argument is 0 here and 10 in atoiValue. It goes with the "%i" scan named in the
  // header, where the prefix picks the base: "0x10" reads as 16 and "010" as 8. Swapping the two
  // readers can therefore change the value of a field.
  return vexowire::parseInt32(message ? message->getValueUsingKey(key) : nullptr, 0);
}

int32_t VexoIPCEvent::scanLong(VexoMetaMessage* message, const char* key) {
  return vexowire::parseInt32(message ? message->getValueUsingKey(key) : nullptr, 0);
}

uint32_t VexoIPCEvent::scanUnsignedLong(VexoMetaMessage* message, const char* key) {
  // The number is parsed as signed and then converted modulo 2^32, so "-1" becomes 4294967295.
  return static_cast<uint32_t>(
      vexowire::parseInt32(message ? message->getValueUsingKey(key) : nullptr, 10));
}

double VexoIPCEvent::scanDouble(VexoMetaMessage* message, const char* key) {
  return vexowire::parseDouble(message ? message->getValueUsingKey(key) : nullptr);
}

int32_t VexoIPCEvent::atoiValue(VexoMetaMessage* message, const char* key) {
  return vexowire::parseInt32(message ? message->getValueUsingKey(key) : nullptr, 10);
}

VexoMetaMessage* VexoIPCEvent::startMessage(const char* command) const {
  // The instance number is read at this moment, so it must be set on the event before serialize()
  // is called. The caller adds the pairs and owns the message.
  VexoMetaMessage* message = new VexoMetaMessage();
  message->setBackgroundInstanceNumber(backgroundInstanceNumber);
  message->setMessageCommand(command);
  return message;
}

namespace {

#ifdef VEXO_QUEVANE_RUNTIME
// The runtime that Quevane carries copies only what it exchanges with the
// plug-in.
bool copiedHere(int32_t type) {
  // A type outside these numbers copies to null in the Quevane build, without a log line. A new
  // message that has to be copied there needs its number added here as well as in the table and
  // the factory switch.
  return type == 4 || type == 5 || (type >= 32 && type <= 38) || (type >= 44 && type <= 47);
}
#endif

}  // namespace

VexoIPCEvent* VexoIPCEvent::copy() {
#ifdef VEXO_QUEVANE_RUNTIME
  if (!copiedHere(eventType)) return nullptr;
#endif
  // These two give null silently, unlike the refusals below, which are logged.
  if (eventType == kVexoEnabledEvent || eventType == kVexoDisabledEvent) return nullptr;
  // Also catches an event whose eventType was never set and still holds -1. Past this point the
  // number is a valid row and has a case in createEvent.
  if (eventType == kPreviewCleanupBGEvent || eventType < 0 ||
      eventType >= kVexoIPCEventTypeCount) {
    vexo_logDev("Not copying:[%d]", eventType);
    return nullptr;
  }
  if (eventType == kVexoGenericPopupEvent) {
    // A popup with a description of its own has no text form: copy the
    // description itself.
    VexoGenericPopupEvent* popup = static_cast<VexoGenericPopupEvent*>(this);
    if (popup->hasOwnDescription()) {
      ToasterPopupInfo info = popup->getToasterInfo();
      // The twin takes its style and offsets from the preset of the same kind; text, link and
      // close setting come from info. info is a local copy, and the constructor copies the texts
      // out of it, so nothing in the twin points back to this event.
      VexoGenericPopupEvent* twin =
          new VexoGenericPopupEvent(popup->getKind(), info.text, info.link, info.showClose);
      // The constructor has set the fixed popup number, so the original's number is put back here.
      twin->backgroundInstanceNumber = backgroundInstanceNumber;
      return twin;
    }
  }
  // Only what serialize() writes reaches the copy. A field added to a message class must be
  // written there and read in its message constructor, or the copy silently loses it. A popup that
  // uses its preset comes this way too, since its kind is enough to rebuild it.
  VexoMetaMessage* message = serialize();
  if (!message) {
    vexo_logError("VexoIPCEvent::copy() - message of type %d has no text form", eventType);
    return nullptr;
  }
  // The class is chosen by eventType and not by the command text. This keeps types 17 and 43
  // apart, which serialize under the same command.
  VexoIPCEvent* twin = VexoMetaMessageFactory::createEvent(eventType, message);
  // createEvent does not take over the message, so it is released here once the twin has been
  // built from it.
  delete message;
  return twin;
}

// ---------------------------------------------------------------------------
// Building typed messages

int32_t VexoMetaMessageFactory::typeForCommand(const char* command) {
  if (!command) return -1;
  // Only rows that travel between processes are compared, with case respected. "Abort" gives 2,
  // while "GENERIC_POPUP" and "Death" give -1 although they are in the table, so an incoming text
  // cannot produce an in-process event.
  for (const VexoIPCEventTypeInfo& info : kVexoIPCEventTypeTable)
    if (info.travels() && strcmp(info.command, command) == 0) return info.type;
  return -1;
}

VexoIPCEvent* VexoMetaMessageFactory::createEvent(int32_t eventType, VexoMetaMessage* message) {
  if (!message) return nullptr;
  // In-process types have cases as well, because copy() rebuilds them through here. The caller
  // owns the new event and still owns the message. A number without a case gives null, so a type
  // added to the enum and the table must be added here too.
  switch (eventType) {
    case 0: return new VexoProtocolPreviewEvent(message);
    case 1: return new VexoProtocolRenderItemEvent(message);
    case 2: return new VexoProtocolAbortEvent(message);
    case 3: return new VexoProtocolCleanupEvent(message);
    case 4: return new VexoProtocolSuicideEvent(message);
    case 5: return new VexoProtocolReadyEvent(message);
    case 6: return new VexoProcessDeathEvent(message);
    case 7: return new VexoProtocolPreviewFrameDoneEvent(message);
    case 8: return new VexoProtocolRenderItemDoneEvent(message);
    case 9: return new VexoProtocolAbortedEvent(message);
    case 10: return new VexoProtocolErrorEvent(message);
    case 11: return new VexoProtocolViolationEvent(message);
    case 12: return new VexoProcessStartingEvent(message);
    case 13: return new VexoEnabledEvent(message);
    case 14: return new VexoDisabledEvent(message);
    case 15: return new VexoUpdateAvailableEvent(message);
    case 16: return new VexoGenericPopupEvent(message);
    case 17: return new VexoNewPreviewTypeEvent(message);
    case 18: return new VexoProtocolFrameRenderTaskSetupEvent(message);
    case 19: return new VexoProtocolFrameRenderEvent(message);
    case 20: return new VexoProtocolFrameEncodeTaskSetupEvent(message);
    case 21: return new VexoProtocolFrameEncodeEvent(message);
    case 22: return new VexoProtocolFrameRenderedEvent(message);
    case 23: return new VexoProtocolFrameRenderTaskDoneEvent(message);
    case 24: return new VexoProtocolFrameEncodeAcceptedEvent(message);
    case 25: return new VexoProtocolFrameEncodingEvent(message);
    case 26: return new VexoProtocolFrameEncodeTaskDoneEvent(message);
    case 27: return new VexoProtocolPauseEvent(message);
    case 28: return new VexoProtocolResumeEvent(message);
    case 29: return new VexoProgressUpdateEvent(message);
    case 30: return new VexoProtocolFrameRenderCleanupEvent(message);
    case 31: return new VexoProtocolPreviewSetupEvent(message);
    case 32: return new VexoProtocolRQReinitializeEvent(message);
    case 33: return new VexoProtocolRQItemStateEvent(message);
    case 34: return new VexoProtocolRQItemStatusEvent(message);
    case 35: return new VexoProtocolPauseRQReqEvent(message);
    case 36: return new VexoProtocolResumeRQReqEvent(message);
    case 37: return new VexoProtocolStartRQReqEvent(message);
    case 38: return new VexoProtocolStopRQReqEvent(message);
    case 39: return new VexoTooltipEvent(message);
    case 40: return new VexoProtocolSpecRenderSetupEvent(message);
    case 41: return new VexoProtocolSpecRenderSetupDoneEvent(message);
    case 42: return new PreviewCleanupBGEvent(message);
    case 43: return new VexoNewRenderTypeEvent(message);
    case 44: return new VexoProtocolRQCopyToAEEvent(message);
    case 45: return new VexoProtocolRQCopyToAECompleteEvent(message);
    case 46: return new TarkuProtocolAddToQVQEvent(message);
    case 47: return new TarkuProtocolAddToQVQCompleteEvent(message);
    default: return nullptr;
  }
}

VexoIPCEvent* VexoMetaMessageFactory::createEventForCommand(VexoMetaMessage* message) {
  if (!message) return nullptr;
  // The message's own command decides the type, in contrast to copy(), which already knows the
  // number. A command that is unknown or belongs to an in-process type is logged and gives null;
  // the message stays with the caller in each case.
  int32_t type = typeForCommand(message->getMessageCommand());
  if (type < 0) {
    vexo_logWarning("VexoMetaMessageFactory - no message type for command '%s'",
                    message->getMessageCommand());
    return nullptr;
  }
  return createEvent(type, message);
}
