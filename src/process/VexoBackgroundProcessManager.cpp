/*
 * Runs the plug-in's side of the pipes to the background instances. Replies from an instance are
 * parsed, matched against a command table and handed to the listener list named in the matching
 * row. Requests start at the manager, which checks the instance number, stamps it on the event and
 * passes the event to that instance. The instance frames it as text, writes it, and only then
 * gives copies to the listeners for that kind of request.
 */
#include "VexoBackgroundProcessManager.h"

#include <stdio.h>
#include <string.h>

#include "VexoMetaMessage.h"
#include "Vexo_Logging.h"

namespace {

// kIncomingRender is handled apart in handleStdout(). The rest go through its switch, where
// kViolation is the default, so a new value without a case would reach the protocol violation
// listeners.
enum ReplyList { kReady, kPreviewFrameDone, kRenderItemDone, kAborted, kError, kViolation, kIncomingRender };

// One accepted reply: the command word, the event type made from it and the list that hears of it.
// "FrameEncoding", for example, goes to the incoming render listeners as a
// kVexoProtocolFrameEncodingEvent.
struct ReplyCommand {
  const char* command;
  int eventType;
  ReplyList list;
};

// The replies the plug-in accepts from an instance, in the order they are
// compared.
const ReplyCommand kReplyCommands[] = {
    {"Ready", kVexoProtocolReadyEvent, kReady},
    {"PreviewFrameDone", kVexoProtocolPreviewFrameDoneEvent, kPreviewFrameDone},
    {"RenderItemDone", kVexoProtocolRenderItemDoneEvent, kRenderItemDone},
    {"FrameRendered", kVexoProtocolFrameRenderedEvent, kIncomingRender},
    {"FrameRenderTaskDone", kVexoProtocolFrameRenderTaskDoneEvent, kIncomingRender},
    {"FrameEncodeAccepted", kVexoProtocolFrameEncodeAcceptedEvent, kIncomingRender},
    {"FrameEncoding", kVexoProtocolFrameEncodingEvent, kIncomingRender},
    {"FrameEncodeTaskDone", kVexoProtocolFrameEncodeTaskDoneEvent, kIncomingRender},
    {"SpecRenderSetupDone", kVexoProtocolSpecRenderSetupDoneEvent, kIncomingRender},
    {"Aborted", kVexoProtocolAbortedEvent, kAborted},
    {"Error", kVexoProtocolErrorEvent, kError},
    {"ProtocolViolation", kVexoProtocolViolationEvent, kViolation},
};

}  // namespace

// Builds the same two strings as the VexoAEChildIPC constructor, 9 and 12 characters long.
// handleStdout() passes the end marker to vexoReadMessage(), so it must be in place before the
// first reply is handled.
VexoBackgroundProcess::VexoBackgroundProcess() {
  snprintf(_msgStartMarker, sizeof _msgStartMarker, "%s%s%s", "Vexo-", "MSG", ":");
  _msgStartMarkerLength = static_cast<int>(strlen(_msgStartMarker));
  snprintf(_msgEndMarker, sizeof _msgEndMarker, "%s%s%s", "Vexo-", "MSGEND", ":");
  _msgEndMarkerLength = static_cast<int>(strlen(_msgEndMarker));
  vexo_logDev("_msgEndMarker[%i]='%s'", _msgEndMarkerLength, _msgEndMarker);
}

VexoBackgroundProcess::~VexoBackgroundProcess() {
  // No reply may be dispatched into the lists while they are torn down.
  stopChildForTeardown();
}

// Handles one reply, starting from the line given and fetching further input through the lambda. A
// null line or a message that cannot be read is dropped. Otherwise the three branches (unknown
// command, render reply, other reply) all fall through to the single delete of parsed at the end,
// so none of them may return early.
void VexoBackgroundProcess::handleStdout(char* line) {
  if (!line) return;
  char command[kVexoMessageBufferSize];
  const ReplyCommand* row = nullptr;
  VexoMetaMessage* parsed = vexoReadMessage("VexoBackgroundProcess::handleStdout()", _instanceNum, line, _msgEndMarker,
                                            [this](char* b, int n) { return getInputFromChild(b, n); }, kReplyCommands, &row,
                                            command);
  if (!parsed) return;
  if (!row) {
    vexo_logWarning("VexoBackgroundProcess::handleStdout() received invalid message command from instance %i\n'%s'\n",
                    _instanceNum, command);
  } else if (row->list == kIncomingRender) {
    // Render replies are built into one event here, and the listeners get copies of it, so this
    // event can be deleted as soon as they have been notified.
    VexoIPCEvent* event = VexoMetaMessageFactory::createEvent(row->eventType, parsed);
    notifyIncomingRenderEventsListeners(command, event);
    delete event;
  } else {
    VexoListenerList* list = nullptr;
    switch (row->list) {
      case kReady:
        // Noted before anyone hears of it, so that whoever the Ready wakes
        // finds this child ready.
        noteReady();
        list = &_readyListeners;
        break;
      case kPreviewFrameDone: list = &_previewFrameDoneListeners; break;
      case kRenderItemDone: list = &_renderItemDoneListeners; break;
      case kAborted: list = &_abortedListeners; break;
      case kError: list = &_errorListeners; break;
      default: list = &_protocolViolationListeners; break;
    }
    if (!vexoDeliverPerListener(list, row->eventType, parsed))
      vexo_logDev("VexoBackgroundProcess::handleStdout() [%i] - no listeners registered for %s\n", _instanceNum,
                  command);
  }
  delete parsed;
}

void VexoBackgroundProcess::notifyIncomingRenderEventsListeners(const char* command, VexoIPCEvent* event) {
  if (!vexoDeliverCopies(&_incomingRenderListeners, event))
    vexo_logDev(
        "VexoBackgroundProcess::notifyIncomingRenderEventsListeners() [%i] - no listeners registered for %s\n",
        _instanceNum, command);
}

// The result is ignored, so a request with no listeners passes without the log line that an
// incoming event would cause.
void VexoBackgroundProcess::notifyOutgoingRenderEventsListeners(VexoIPCEvent* event) {
  vexoDeliverCopies(&_outgoingRenderListeners, event);
}

// The one path by which the send methods below write a request. If framing or writing fails it
// returns false and no listener is told, so a copy always stands for a request that was written.
// True speaks for the write alone, whether or not anyone was listening. The event is not deleted
// here.
bool VexoBackgroundProcess::sendAndCopy(VexoIPCEvent* event, VexoListenerList* copies) {
  char text[kVexoMessageBufferSize];
  if (!vexoFrameEvent(event, text, sizeof text)) return false;
  if (!puts(text)) return false;
  if (copies == &_outgoingRenderListeners)
    notifyOutgoingRenderEventsListeners(event);
  else
    vexoDeliverCopies(copies, event);
  return true;
}

// Preview, render item, cleanup, abort and suicide requests have a list each, so their listeners
// hear of that kind only.
bool VexoBackgroundProcess::sendPreviewEvent(VexoIPCEvent* e) { return sendAndCopy(e, &_previewEventListeners); }
bool VexoBackgroundProcess::sendRenderItemEvent(VexoIPCEvent* e) {
  return sendAndCopy(e, &_renderItemEventListeners);
}
bool VexoBackgroundProcess::sendCleanupEvent(VexoIPCEvent* e) { return sendAndCopy(e, &_cleanupEventListeners); }
bool VexoBackgroundProcess::sendAbortEvent(VexoIPCEvent* e) { return sendAndCopy(e, &_abortEventListeners); }
bool VexoBackgroundProcess::sendSuicideEvent(VexoIPCEvent* e) { return sendAndCopy(e, &_suicideEventListeners); }
// Pause, resume and the render and encode requests below share the outgoing render list. Its
// listeners get them all and have to tell them apart by the event.
bool VexoBackgroundProcess::sendPauseEvent(VexoIPCEvent* e) { return sendAndCopy(e, &_outgoingRenderListeners); }
bool VexoBackgroundProcess::sendResumeEvent(VexoIPCEvent* e) { return sendAndCopy(e, &_outgoingRenderListeners); }
bool VexoBackgroundProcess::sendFrameRenderTaskSetupEvent(VexoIPCEvent* e) {
  return sendAndCopy(e, &_outgoingRenderListeners);
}
bool VexoBackgroundProcess::sendFrameEncodeTaskSetupEvent(VexoIPCEvent* e) {
  return sendAndCopy(e, &_outgoingRenderListeners);
}
bool VexoBackgroundProcess::sendFrameRenderEvent(VexoIPCEvent* e) {
  return sendAndCopy(e, &_outgoingRenderListeners);
}
bool VexoBackgroundProcess::sendFrameEncodeEvent(VexoIPCEvent* e) {
  return sendAndCopy(e, &_outgoingRenderListeners);
}

VexoBackgroundProcessManager::VexoBackgroundProcessManager() {}

VexoBackgroundProcessManager::~VexoBackgroundProcessManager() {}

// target() and the send methods below work with VexoBackgroundProcess, so any other class created
// here would have to derive from it.
VexoProcess* VexoBackgroundProcessManager::instantiateProcessObject() { return new VexoBackgroundProcess; }

// Finds the instance for a send and stamps its number on the event before it is framed and copied.
// With 4 processes, 0 to 3 are accepted, while -1 and 4 give null and leave the event unchanged.
VexoBackgroundProcess* VexoBackgroundProcessManager::target(int i, VexoIPCEvent* event) const {
  if (!event || i < 0 || i >= _numProcesses) return nullptr;
  event->backgroundInstanceNumber = i;
  return instance(i);
}

// Defines one manager method per request. It returns false when target() finds no process, and
// otherwise the result of the instance's own send method.
#define VEXO_MANAGER_SEND(Operation, InstanceOperation)                        \
  bool VexoBackgroundProcessManager::Operation(int i, VexoIPCEvent* event) {   \
    VexoBackgroundProcess* p = target(i, event);                               \
    return p ? p->InstanceOperation(event) : false;                            \
  }

// The first name is the manager's method, the second the instance's. sendSpecRenderSetupEvent goes
// through sendFrameEncodeEvent, which adds nothing of its own kind: the text is framed from the
// event, and the copies go to the outgoing render list.
VEXO_MANAGER_SEND(sendPreviewEvent, sendPreviewEvent)
VEXO_MANAGER_SEND(sendRenderItemEvent, sendRenderItemEvent)
VEXO_MANAGER_SEND(sendCleanupEvent, sendCleanupEvent)
VEXO_MANAGER_SEND(sendAbortEvent, sendAbortEvent)
VEXO_MANAGER_SEND(sendSuicideEvent, sendSuicideEvent)
VEXO_MANAGER_SEND(sendPauseEvent, sendPauseEvent)
VEXO_MANAGER_SEND(sendResumeEvent, sendResumeEvent)
VEXO_MANAGER_SEND(sendFrameRenderTaskSetupEvent, sendFrameRenderTaskSetupEvent)
VEXO_MANAGER_SEND(sendFrameEncodeTaskSetupEvent, sendFrameEncodeTaskSetupEvent)
VEXO_MANAGER_SEND(sendFrameRenderEvent, sendFrameRenderEvent)
VEXO_MANAGER_SEND(sendFrameEncodeEvent, sendFrameEncodeEvent)
VEXO_MANAGER_SEND(sendSpecRenderSetupEvent, sendFrameEncodeEvent)
