// The background instance's end of the pipes: turns the plug-in's framed
// requests into message objects for the listeners of each kind, and sends
// the instance's answers.
#pragma once

#include "VexoChildIPC.h"

class VexoAEChildIPC : public VexoChildIPC {
 public:
  explicit VexoAEChildIPC(int instanceNum);
  ~VexoAEChildIPC() override;

  const char* name() override { return "VexoAEChildIPC"; }
  void handleInputFromParent(char* line) override;

  void addPreviewEventListener(VexoEventListener* l) { _previewListeners.add(l); }
  bool removePreviewEventListener(VexoEventListener* l) { return _previewListeners.remove(l); }
  void addRenderItemListener(VexoEventListener* l) { _renderItemListeners.add(l); }
  bool removeRenderItemListener(VexoEventListener* l) { return _renderItemListeners.remove(l); }
  void addAbortListener(VexoEventListener* l) { _abortListeners.add(l); }
  bool removeAbortListener(VexoEventListener* l) { return _abortListeners.remove(l); }
  void addCleanupListener(VexoEventListener* l) { _cleanupListeners.add(l); }
  bool removeCleanupListener(VexoEventListener* l) { return _cleanupListeners.remove(l); }
  void addSuicideListener(VexoEventListener* l) { _suicideListeners.add(l); }
  bool removeSuicideListener(VexoEventListener* l) { return _suicideListeners.remove(l); }
  void addIncomingRenderEventsListener(VexoEventListener* l) { _incomingRenderListeners.add(l); }
  bool removeIncomingRenderEventsListener(VexoEventListener* l) {
    return _incomingRenderListeners.remove(l);
  }

  // Each writes the event's framed text to the parent; the event stays the
  // caller's. False when it has no text form, does not fit, or the write fails.
  bool sendEventToParent(VexoIPCEvent* event);
  bool sendReadyEvent(VexoIPCEvent* e) { return sendEventToParent(e); }
  bool sendPreviewFramesDoneEvent(VexoIPCEvent* e) { return sendEventToParent(e); }
  bool sendRenderItemDoneEvent(VexoIPCEvent* e) { return sendEventToParent(e); }
  bool sendErrorEvent(VexoIPCEvent* e) { return sendEventToParent(e); }
  bool sendAbortedEvent(VexoIPCEvent* e) { return sendEventToParent(e); }
  bool sendProtocolViolationEvent(VexoIPCEvent* e) { return sendEventToParent(e); }
  bool sendFrameRenderedEvent(VexoIPCEvent* e) { return sendEventToParent(e); }
  bool sendFrameRenderTaskDoneEvent(VexoIPCEvent* e) { return sendEventToParent(e); }
  bool sendFrameEncodeAcceptedEvent(VexoIPCEvent* e) { return sendEventToParent(e); }
  bool sendFrameEncodingEvent(VexoIPCEvent* e) { return sendEventToParent(e); }
  bool sendFrameEncodeTaskDoneEvent(VexoIPCEvent* e) { return sendEventToParent(e); }
  bool sendSpecRenderSetupDoneEvent(VexoIPCEvent* e) { return sendEventToParent(e); }

  // Gives every listener of the render list its own copy.
  void notifyIncomingRenderEventsListeners(const char* command, VexoIPCEvent* event);

  int getInstanceNum() const { return _instanceNum; }

 private:
  int _instanceNum;
  char _msgStartMarker[80];
  int _msgStartMarkerLength;
  char _msgEndMarker[80];
  int _msgEndMarkerLength;
  VexoListenerList _previewListeners;         // PreviewWork, PreviewSetup
  VexoListenerList _renderItemListeners;      // RenderItem
  VexoListenerList _abortListeners;           // Abort
  VexoListenerList _cleanupListeners;         // Cleanup
  VexoListenerList _suicideListeners;         // Suicide
  VexoListenerList _incomingRenderListeners;  // the render requests
};
