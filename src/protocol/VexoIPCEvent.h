// The base of every typed message, the listener interface, and the table of
// all message types with their fixed numbers and commands.
#pragma once

#include <cstdint>

#include "VexoEvent.h"
#include "VexoMetaMessage.h"

// The fixed type number of every message class.
enum VexoIPCEventType : int32_t {
  kVexoProtocolPreviewEvent = 0,
  kVexoProtocolRenderItemEvent = 1,
  kVexoProtocolAbortEvent = 2,
  kVexoProtocolCleanupEvent = 3,
  kVexoProtocolSuicideEvent = 4,
  kVexoProtocolReadyEvent = 5,
  kVexoProcessDeathEvent = 6,
  kVexoProtocolPreviewFrameDoneEvent = 7,
  kVexoProtocolRenderItemDoneEvent = 8,
  kVexoProtocolAbortedEvent = 9,
  kVexoProtocolErrorEvent = 10,
  kVexoProtocolViolationEvent = 11,
  kVexoProcessStartingEvent = 12,
  kVexoEnabledEvent = 13,
  kVexoDisabledEvent = 14,
  kVexoUpdateAvailableEvent = 15,
  kVexoGenericPopupEvent = 16,
  kVexoNewPreviewTypeEvent = 17,
  kVexoProtocolFrameRenderTaskSetupEvent = 18,
  kVexoProtocolFrameRenderEvent = 19,
  kVexoProtocolFrameEncodeTaskSetupEvent = 20,
  kVexoProtocolFrameEncodeEvent = 21,
  kVexoProtocolFrameRenderedEvent = 22,
  kVexoProtocolFrameRenderTaskDoneEvent = 23,
  kVexoProtocolFrameEncodeAcceptedEvent = 24,
  kVexoProtocolFrameEncodingEvent = 25,
  kVexoProtocolFrameEncodeTaskDoneEvent = 26,
  kVexoProtocolPauseEvent = 27,
  kVexoProtocolResumeEvent = 28,
  kVexoProgressUpdateEvent = 29,
  kVexoProtocolFrameRenderCleanupEvent = 30,
  kVexoProtocolPreviewSetupEvent = 31,
  kVexoProtocolRQReinitializeEvent = 32,
  kVexoProtocolRQItemStateEvent = 33,
  kVexoProtocolRQItemStatusEvent = 34,
  kVexoProtocolPauseRQReqEvent = 35,
  kVexoProtocolResumeRQReqEvent = 36,
  kVexoProtocolStartRQReqEvent = 37,
  kVexoProtocolStopRQReqEvent = 38,
  kVexoTooltipEvent = 39,
  kVexoProtocolSpecRenderSetupEvent = 40,
  kVexoProtocolSpecRenderSetupDoneEvent = 41,
  kPreviewCleanupBGEvent = 42,
  kVexoNewRenderTypeEvent = 43,
  kVexoProtocolRQCopyToAEEvent = 44,
  kVexoProtocolRQCopyToAECompleteEvent = 45,
  kTarkuProtocolAddToQVQEvent = 46,
  kTarkuProtocolAddToQVQCompleteEvent = 47,
  kVexoIPCEventTypeCount = 48
};

// Which way a type travels (a set of these bits); 0 for types that never
// leave the process that made them.
enum VexoIPCEventWay : uint32_t {
  kVexoWayLocal = 0,
  kVexoWayPluginToInstance = 1u << 0,
  kVexoWayInstanceToPlugin = 1u << 1,
  kVexoWayPluginToQuevane = 1u << 2,
  kVexoWayQuevaneToPlugin = 1u << 3,
  kVexoWayUserInterface = 1u << 4  // in-process, for the user-interface manager
};

struct VexoIPCEventTypeInfo {
  int32_t type;
  const char* className;
  const char* command;
  uint32_t ways;  // VexoIPCEventWay bits
  bool travels() const {
    return (ways & (kVexoWayPluginToInstance | kVexoWayInstanceToPlugin |
                    kVexoWayPluginToQuevane | kVexoWayQuevaneToPlugin)) != 0;
  }
};

// The 48 rows, indexed by type number.
extern const VexoIPCEventTypeInfo kVexoIPCEventTypeTable[kVexoIPCEventTypeCount];
// The row of a type number, or null outside 0 to 47.
const VexoIPCEventTypeInfo* vexoIPCEventTypeInfo(int32_t type);

// Base of every message class. Each class sets its fixed type number in its
// constructors, builds itself from values or from a VexoMetaMessage, and
// turns itself into a VexoMetaMessage with serialize().
class VexoIPCEvent : public VexoEvent {
 public:
  explicit VexoIPCEvent(int priority);
  virtual ~VexoIPCEvent();
  VexoIPCEvent(const VexoIPCEvent&) = delete;
  VexoIPCEvent& operator=(const VexoIPCEvent&) = delete;

  // A new VexoMetaMessage (the caller deletes it) with the message's
  // instance number, command and pairs in wire order; null for a message
  // that has no text form.
  virtual VexoMetaMessage* serialize() = 0;

  // A new object of the same class with the same instance number and field
  // values (doubles to six decimals), made through serialize(); the caller
  // owns it. Null for ENABLED and DISABLED, and (with a log line) for type 42
  // and unknown types.
  VexoIPCEvent* copy();

  int32_t backgroundInstanceNumber;  // -1 when made
  int32_t eventType;                 // -1 when made

 protected:
  // Readers for constructors from a VexoMetaMessage whose keys are taken
  // directly: a missing key gives an empty text or 0 (never an unset field).
  static char* dupText(const char* text);                        // null -> ""
  static char* takeText(VexoMetaMessage* message, const char* key);  // owned copy
  static int32_t scanInt(VexoMetaMessage* message, const char* key);   // "%i" scan
  static int32_t scanLong(VexoMetaMessage* message, const char* key);  // "%li" scan
  static uint32_t scanUnsignedLong(VexoMetaMessage* message, const char* key);  // "%ld" scan
  static double scanDouble(VexoMetaMessage* message, const char* key);  // "%lf" scan
  static int32_t atoiValue(VexoMetaMessage* message, const char* key);  // atoi
  // A new VexoMetaMessage with this message's instance number and command.
  VexoMetaMessage* startMessage(const char* command) const;
};

// A receiver of messages. notify hands the listener a message object of its
// own, which it deletes when done. Listeners are never deleted through this
// interface.
class VexoEventListener {
 public:
  virtual void notify(VexoIPCEvent* message) = 0;

 protected:
  ~VexoEventListener() = default;
};
