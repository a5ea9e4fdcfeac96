// Quevane's end of the pipes to the plug-in: turns the plug-in's framed queue
// messages into message objects for its listeners and sends Quevane's
// requests.
#pragma once

#include "VexoChildIPC.h"

class VexoRQChildIPC : public VexoChildIPC {
 public:
  explicit VexoRQChildIPC(int instanceNum);
  ~VexoRQChildIPC() override;

  const char* name() override { return "VexoRQChildIPC"; }
  void handleInputFromParent(char* line) override;

  void addEventListener(VexoEventListener* l) { _listeners.add(l); }
  bool removeEventListener(VexoEventListener* l) { return _listeners.remove(l); }

  // Each writes the event's framed text to the plug-in; the event stays the
  // caller's. False when it has no text form, does not fit, or the write fails.
  bool sendEventToParent(VexoIPCEvent* event);
  bool sendReadyEvent(VexoIPCEvent* e) { return sendEventToParent(e); }
  bool sendProtocolViolationEvent(VexoIPCEvent* e) { return sendEventToParent(e); }
  bool sendProtocolPauseReqEvent(VexoIPCEvent* e) { return sendEventToParent(e); }
  bool sendProtocolResumeReqEvent(VexoIPCEvent* e) { return sendEventToParent(e); }
  bool sendProtocolStartReqEvent(VexoIPCEvent* e) { return sendEventToParent(e); }
  bool sendProtocolStopReqEvent(VexoIPCEvent* e) { return sendEventToParent(e); }
  bool sendProtocolRQCopyToAEEvent(VexoIPCEvent* e) { return sendEventToParent(e); }
  bool sendProtocolAddToQVQEvent(VexoIPCEvent* e) { return sendEventToParent(e); }

  // Gives every listener its own copy.
  void notifyListeners(const char* command, VexoIPCEvent* event);

  int getInstanceNum() const { return _instanceNum; }

 private:
  int _instanceNum;
  char _msgStartMarker[80];
  int _msgStartMarkerLength;
  char _msgEndMarker[80];
  int _msgEndMarkerLength;
  VexoListenerList _listeners;
};
