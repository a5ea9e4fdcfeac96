/*
 * Turns queue messages from the parent process into typed events for registered listeners, and
 * writes this side's events back as framed text. Incoming lines reach handleInputFromParent, which
 * checks the start marker, has vexoReadMessage fetch the rest through getInputFromParent, and uses
 * the command table to pick the event type. The suicide command also ends the program. Outgoing
 * events share one path, sendEventToParent.
 */
#include "VexoRQChildIPC.h"

#include <stdio.h>
#include <string.h>

#include "VexoMetaMessage.h"
#include "Vexo_Logging.h"

namespace {

struct RQCommand {
  const char* command;
  int eventType;
};

// The messages Quevane accepts from the plug-in, in the order they are
// compared.
const RQCommand kRQCommands[] = {
    {"Suicide", kVexoProtocolSuicideEvent},
    {"ProtocolViolation", kVexoProtocolViolationEvent},
    {"RQItemStateChange", kVexoProtocolRQItemStateEvent},
    {"RQItemStatusUpdate", kVexoProtocolRQItemStatusEvent},
    {"RQReinitialize", kVexoProtocolRQReinitializeEvent},
    {"CopyToAEComplete", kVexoProtocolRQCopyToAECompleteEvent},
    {"AddToQVQComplete", kTarkuProtocolAddToQVQCompleteEvent},
};

}  // namespace

// Both markers are filled before startEndpoint, since handleInputFromParent compares input with
// them.
VexoRQChildIPC::VexoRQChildIPC(int instanceNum) : _instanceNum(instanceNum) {
  snprintf(_msgStartMarker, sizeof _msgStartMarker, "%s%s%s", "Vexo-", "MSG", ":");
  _msgStartMarkerLength = static_cast<int>(strlen(_msgStartMarker));
  snprintf(_msgEndMarker, sizeof _msgEndMarker, "%s%s%s", "Vexo-", "MSGEND", ":");
  _msgEndMarkerLength = static_cast<int>(strlen(_msgEndMarker));
  startEndpoint();
}

VexoRQChildIPC::~VexoRQChildIPC() { stopEndpoint(); }

bool VexoRQChildIPC::sendEventToParent(VexoIPCEvent* event) {
  char text[kVexoMessageBufferSize];
  if (!vexoFrameEvent(event, text, sizeof text)) return false;
  return sendOutputToParent(text, kVexoMessageBufferSize);
}

// The command is used only in the log line written when nothing was delivered.
void VexoRQChildIPC::notifyListeners(const char* command, VexoIPCEvent* event) {
  if (!vexoDeliverCopies(&_listeners, event))
    vexo_logDev("VexoRQChildIPC::notifyListeners() [%i] - no listeners registered for %s\n", _instanceNum,
                command);
}

void VexoRQChildIPC::handleInputFromParent(char* line) {
  if (!line) return;
  // The colon belongs to the marker: "Vexo-MSG:" matches over its 9 characters, while an end line
  // "Vexo-MSGEND:" already differs at the ninth.
  if (strncmp(line, _msgStartMarker, static_cast<size_t>(_msgStartMarkerLength)) != 0) {
    vexo_logError("VexoRQChildIPC-%i: ignoring invalid input '%s'\nLooking for '%s'", _instanceNum, line,
                  _msgStartMarker);
    return;
  }
  char command[kVexoMessageBufferSize];
  const RQCommand* row = nullptr;
  VexoMetaMessage* parsed = vexoReadMessage("VexoRQChildIPC::handleInputFromParent()", _instanceNum, line, _msgEndMarker,
                                            [this](char* b, int n) { return getInputFromParent(b, n); }, kRQCommands, &row,
                                            command);
  if (!parsed) return;
  // A null row means the message was read but its command is not in the table; parsed is still
  // owned here and must be deleted.
  if (!row) {
    vexo_logWarning("VexoRQChildIPC::handleInputFromParent() ignoring unrecognized command '%s'", command);
    delete parsed;
    return;
  }
  // A suicide request is delivered like the others; the program ends only after the listeners were
  // called and parsed was deleted.
  const bool suicide = row->eventType == kVexoProtocolSuicideEvent;
  if (suicide) vexo_logError("Background Process received a suicide request.");
  if (!vexoDeliverPerListener(&_listeners, row->eventType, parsed))
    vexo_logDev("VexoRQChildIPC::handleInputFromParent() [%i] - no listeners registered for %s\n", _instanceNum,
                command);
  delete parsed;
  if (suicide) endProgram(0);
}
