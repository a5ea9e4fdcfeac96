// The plug-in's side of Quevane, the window of the Quevane queue: a child
// whose requests and replies go to the listeners of one list, and whose send
// operations write the plug-in's queue messages.
#pragma once

#include <string>
#include <vector>

#include "VexoProcess.h"

class VexoRQProcess : public VexoProcess {
 public:
  VexoRQProcess();
  ~VexoRQProcess() override;

  const char* name() override { return "VexoRQProcess"; }

  // The argument text that VexoSplitArguments turns back into exactly
  // these arguments, each whole (blanks included). False when one cannot
  // be carried whole: a double quote together with a blank, or at its
  // start.
  static bool argumentText(const std::vector<std::string>& arguments, std::string* text);
  void handleStdout(char* line) override;

  void addListener(VexoEventListener* l) { _listeners.add(l); }
  bool removeListener(VexoEventListener* l) { return _listeners.remove(l); }
  // Gives each listener its own copy of event.
  void notifyListeners(const char* command, VexoIPCEvent* event);

  // Each writes the event's framed text to Quevane; the event stays the
  // caller's. False while Quevane is not running or when the write fails.
  bool sendRQStateEvent(VexoIPCEvent* event) { return send(event); }
  bool sendRQStatusEvent(VexoIPCEvent* event) { return send(event); }
  bool sendRQReinitializeEvent(VexoIPCEvent* event) { return send(event); }
  bool sendRQCopyCompleteEvent(VexoIPCEvent* event) { return send(event); }
  bool sendRQAddCompleteEvent(VexoIPCEvent* event) { return send(event); }
  bool sendSuicideEvent(VexoIPCEvent* event) { return send(event); }

 private:
  bool send(VexoIPCEvent* event);

  VexoListenerList _listeners;
  char _msgStartMarker[80];
  int _msgStartMarkerLength;
  char _msgEndMarker[80];
  int _msgEndMarkerLength;
};
