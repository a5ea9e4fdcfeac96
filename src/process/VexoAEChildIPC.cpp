/*
 * Receives the parent's requests in a background instance and sends back its answers. A request
 * line must begin with the start marker; the message is then read and its command looked up in one
 * table, whose row gives the event type and the listener list. Render requests become one event
 * that is copied to the listeners, while the other kinds are delivered from the parsed message.
 * Answers go the other way: an event is framed as text and written to the parent.
 */
#include "VexoAEChildIPC.h"

#include <stdio.h>
#include <string.h>

#include "VexoMetaMessage.h"
#include "Vexo_Logging.h"

namespace {

// kRenderList has its own path in handleInputFromParent(). The other values pick a list in the
// switch there, whose default is the suicide list, so a new value needs its own case.
enum AEList { kPreviewList = 1, kRenderItemList, kAbortList, kCleanupList, kSuicideList, kRenderList };

struct AECommand {
  const char* command;
  int eventType;
  AEList list;
};

// The requests an instance accepts, in the order they are compared.
const AECommand kAECommands[] = {
    {"PreviewWork", kVexoProtocolPreviewEvent, kPreviewList},
    {"PreviewSetup", kVexoProtocolPreviewSetupEvent, kPreviewList},
    {"RenderItem", kVexoProtocolRenderItemEvent, kRenderItemList},
    {"Abort", kVexoProtocolAbortEvent, kAbortList},
    {"Cleanup", kVexoProtocolCleanupEvent, kCleanupList},
    {"Suicide", kVexoProtocolSuicideEvent, kSuicideList},
    {"Pause", kVexoProtocolPauseEvent, kRenderList},
    {"Resume", kVexoProtocolResumeEvent, kRenderList},
    {"FrameRenderTaskSetup", kVexoProtocolFrameRenderTaskSetupEvent, kRenderList},
    {"FrameRenderWork", kVexoProtocolFrameRenderEvent, kRenderList},
    {"FrameEncodeTaskSetup", kVexoProtocolFrameEncodeTaskSetupEvent, kRenderList},
    {"FrameEncodeWork", kVexoProtocolFrameEncodeEvent, kRenderList},
    {"SpecRenderSetup", kVexoProtocolSpecRenderSetupEvent, kRenderList},
};

}  // namespace

VexoAEChildIPC::VexoAEChildIPC(int instanceNum) : _instanceNum(instanceNum) {
  // Both markers are set before startEndpoint(), because handleInputFromParent() depends on them.
  // They come to "Vexo-MSG:" (9 characters) and "Vexo-MSGEND:" (12); they differ within the first
  // 9, so an end marker does not pass for a start.
  snprintf(_msgStartMarker, sizeof _msgStartMarker, "%s%s%s", "Vexo-", "MSG", ":");
  _msgStartMarkerLength = static_cast<int>(strlen(_msgStartMarker));
  snprintf(_msgEndMarker, sizeof _msgEndMarker, "%s%s%s", "Vexo-", "MSGEND", ":");
  _msgEndMarkerLength = static_cast<int>(strlen(_msgEndMarker));
  startEndpoint();
}

// The listener lists still exist here, as members are destroyed only after this body.
VexoAEChildIPC::~VexoAEChildIPC() { stopEndpoint(); }

bool VexoAEChildIPC::sendEventToParent(VexoIPCEvent* event) {
  char text[kVexoMessageBufferSize];
  if (!vexoFrameEvent(event, text, sizeof text)) return false;
  return sendOutputToParent(text, kVexoMessageBufferSize);
}

void VexoAEChildIPC::notifyIncomingRenderEventsListeners(const char* command, VexoIPCEvent* event) {
  if (!vexoDeliverCopies(&_incomingRenderListeners, event))
    vexo_logDev("VexoAEChildIPC::notifyIncomingRenderEventsListeners() [%i] - no listeners registered for %s\n",
                _instanceNum, command);
}

void VexoAEChildIPC::handleInputFromParent(char* line) {
  if (!line) return;
  if (strncmp(line, _msgStartMarker, static_cast<size_t>(_msgStartMarkerLength)) != 0) {
    vexo_logError("VexoAEChildIPC-%i: ignoring invalid input '%s'\nLooking for '%s'", _instanceNum, line,
                  _msgStartMarker);
    return;
  }
  char command[kVexoMessageBufferSize];
  const AECommand* row = nullptr;
  // The lambda lets the reader fetch further input itself. A command that is not in the table
  // leaves row null but still yields a message, so parsed must be deleted on each path below.
  VexoMetaMessage* parsed = vexoReadMessage("VexoAEChildIPC::handleInputFromParent()", _instanceNum, line, _msgEndMarker,
                                            [this](char* b, int n) { return getInputFromParent(b, n); }, kAECommands, &row,
                                            command);
  if (!parsed) return;
  if (!row) {
    vexo_logWarning("VexoAEChildIPC::handleInputFromParent() ignoring unrecognized command '%s'", command);
    delete parsed;
    return;
  }
  if (row->list == kRenderList) {
    VexoIPCEvent* event = VexoMetaMessageFactory::createEvent(row->eventType, parsed);
    notifyIncomingRenderEventsListeners(command, event);
    delete event;
    delete parsed;
    return;
  }
  VexoListenerList* list = nullptr;
  switch (row->list) {
    case kPreviewList: list = &_previewListeners; break;
    case kRenderItemList: list = &_renderItemListeners; break;
    case kAbortList: list = &_abortListeners; break;
    case kCleanupList: list = &_cleanupListeners; break;
    default: list = &_suicideListeners; break;
  }
  if (!vexoDeliverPerListener(list, row->eventType, parsed))
    vexo_logDev("VexoAEChildIPC::handleInputFromParent() [%i] - no listeners registered for %s\n", _instanceNum,
                command);
  delete parsed;
  // Comes last, so that the suicide listeners are told before the program ends; it ends even if
  // none is registered.
  if (row->list == kSuicideList) endProgram(0);
}
