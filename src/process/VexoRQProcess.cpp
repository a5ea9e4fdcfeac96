/*
 * Parent-side counterpart of the queue pipes: reads messages from the child's output, maps their
 * command to an event type and delivers them to one listener list. handleStdout drives the
 * incoming path, with vexoReadMessage pulling further text through getInputFromChild. Outgoing
 * events go through send, which frames the text and writes it. The static argumentText stands
 * apart and builds an argument string from a list.
 */
#include "VexoRQProcess.h"

#include <stdio.h>
#include <string.h>

#include "VexoMetaMessage.h"
#include "Vexo_Logging.h"

namespace {

struct QuevaneCommand {
  const char* command;
  int eventType;
};

// What the plug-in accepts from Quevane, in the order compared: its
// requests, and the two replies that normally travel the other way.
const QuevaneCommand kQuevaneCommands[] = {
    {"Ready", kVexoProtocolReadyEvent},
    {"ProtocolViolation", kVexoProtocolViolationEvent},
    {"PauseRQRequest", kVexoProtocolPauseRQReqEvent},
    {"ResumeRQRequest", kVexoProtocolResumeRQReqEvent},
    {"StartRQRequest", kVexoProtocolStartRQReqEvent},
    {"StopRQRequest", kVexoProtocolStopRQReqEvent},
    {"CopyToAE", kVexoProtocolRQCopyToAEEvent},
    {"CopyToAEComplete", kVexoProtocolRQCopyToAECompleteEvent},
    {"AddToQVQ", kTarkuProtocolAddToQVQEvent},
    {"AddToQVQComplete", kTarkuProtocolAddToQVQCompleteEvent},
};

}  // namespace

// On failure the caller's text is left untouched, because the result is built in a local string
// first. A null text merely checks whether the arguments can be carried.
bool VexoRQProcess::argumentText(const std::vector<std::string>& arguments, std::string* text) {
  std::string out;
  for (const std::string& a : arguments) {
    // Quotes are added only where needed: the arguments [a b], [c] and an empty one become "a b" c
    // "". An inner quote without a blank, as in x"y, passes unquoted.
    const bool quote = a.empty() || a.find(' ') != std::string::npos || a[0] == '"';
    // A quoted argument runs to the next double quote.
    if (quote && a.find('"') != std::string::npos) return false;
    // An empty first argument has already added two quote characters, so the separator after it is
    // not lost.
    if (!out.empty()) out += ' ';
    out += quote ? "\"" + a + "\"" : a;
  }
  if (text) *text = out;
  return true;
}

VexoRQProcess::VexoRQProcess() {
  snprintf(_msgStartMarker, sizeof _msgStartMarker, "%s%s%s", "Vexo-", "MSG", ":");
  _msgStartMarkerLength = static_cast<int>(strlen(_msgStartMarker));
  snprintf(_msgEndMarker, sizeof _msgEndMarker, "%s%s%s", "Vexo-", "MSGEND", ":");
  _msgEndMarkerLength = static_cast<int>(strlen(_msgEndMarker));
}

VexoRQProcess::~VexoRQProcess() {
  // Quevane is stopped before the list goes.
  stopChildForTeardown();
}

void VexoRQProcess::notifyListeners(const char* command, VexoIPCEvent* event) {
  if (!vexoDeliverCopies(&_listeners, event))
    vexo_logDev("VexoRQProcess::notifyListeners() [%i] - no listeners registered for %s\n", _instanceNum,
                command);
}

// An event that cannot be framed within the buffer returns false before anything is written.
bool VexoRQProcess::send(VexoIPCEvent* event) {
  char text[kVexoMessageBufferSize];
  if (!vexoFrameEvent(event, text, sizeof text)) return false;
  return puts(text);
}

void VexoRQProcess::handleStdout(char* line) {
  if (!line) return;
  char command[kVexoMessageBufferSize];
  const QuevaneCommand* row = nullptr;
  VexoMetaMessage* parsed = vexoReadMessage("VexoRQProcess::handleStdout()", _instanceNum, line, _msgEndMarker,
                                            [this](char* b, int n) { return getInputFromChild(b, n); }, kQuevaneCommands, &row,
                                            command);
  if (!parsed) return;
  // An unknown command is only logged and the child keeps running; parsed is deleted below on both
  // paths.
  if (!row)
    vexo_logWarning("VexoRQProcess::handleStdout() received invalid message command from instance %i\n'%s'\n",
                    _instanceNum, command);
  else if (!vexoDeliverPerListener(&_listeners, row->eventType, parsed))
    vexo_logDev("VexoRQProcess::handleStdout() [%i] - no listeners registered for %s\n", _instanceNum, command);
  delete parsed;
}
