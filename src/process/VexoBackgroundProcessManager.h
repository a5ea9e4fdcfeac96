// The plug-in's view of its background instances: each instance is a child
// whose framed replies become message objects for the listeners of each kind
// of reply, and whose send operations write framed requests and give the
// listeners of sent messages a copy.
#pragma once

#include "VexoProcess.h"

// Declares the add and remove operations of one listener list.
#define VEXO_LISTENER_LIST_OPERATIONS(Name, list)                              \
  void add##Name##Listener(VexoEventListener* l) { list.add(l); }             \
  bool remove##Name##Listener(VexoEventListener* l) { return list.remove(l); }

class VexoBackgroundProcess : public VexoProcess {
 public:
  VexoBackgroundProcess();
  ~VexoBackgroundProcess() override;

  void handleStdout(char* line) override;

  // Replies from the instance.
  VEXO_LISTENER_LIST_OPERATIONS(ProcessReady, _readyListeners)                  // Ready
  VEXO_LISTENER_LIST_OPERATIONS(PreviewFrameDone, _previewFrameDoneListeners)   // PreviewFrameDone
  VEXO_LISTENER_LIST_OPERATIONS(RenderItemDone, _renderItemDoneListeners)       // RenderItemDone
  VEXO_LISTENER_LIST_OPERATIONS(Aborted, _abortedListeners)                     // Aborted
  VEXO_LISTENER_LIST_OPERATIONS(Error, _errorListeners)                         // Error
  VEXO_LISTENER_LIST_OPERATIONS(ProtocolViolation, _protocolViolationListeners) // ProtocolViolation
  // Copies of what was sent.
  VEXO_LISTENER_LIST_OPERATIONS(PreviewEvent, _previewEventListeners)           // PreviewWork, PreviewSetup
  VEXO_LISTENER_LIST_OPERATIONS(RenderItemEvent, _renderItemEventListeners)     // RenderItem
  VEXO_LISTENER_LIST_OPERATIONS(CleanupEvent, _cleanupEventListeners)           // Cleanup
  VEXO_LISTENER_LIST_OPERATIONS(AbortEvent, _abortEventListeners)               // Abort
  VEXO_LISTENER_LIST_OPERATIONS(SuicideEvent, _suicideEventListeners)           // Suicide
  VEXO_LISTENER_LIST_OPERATIONS(OutgoingRenderEvents, _outgoingRenderListeners) // the render requests
  // The render replies from the instance.
  VEXO_LISTENER_LIST_OPERATIONS(IncomingRenderEvents, _incomingRenderListeners)

  // Each writes the event's framed text to the instance and, when written,
  // gives the listeners of its list a copy. The event stays the caller's.
  bool sendPreviewEvent(VexoIPCEvent* event);
  bool sendRenderItemEvent(VexoIPCEvent* event);
  bool sendCleanupEvent(VexoIPCEvent* event);
  bool sendAbortEvent(VexoIPCEvent* event);
  bool sendSuicideEvent(VexoIPCEvent* event);
  bool sendPauseEvent(VexoIPCEvent* event);
  bool sendResumeEvent(VexoIPCEvent* event);
  bool sendFrameRenderTaskSetupEvent(VexoIPCEvent* event);
  bool sendFrameEncodeTaskSetupEvent(VexoIPCEvent* event);
  bool sendFrameRenderEvent(VexoIPCEvent* event);
  bool sendFrameEncodeEvent(VexoIPCEvent* event);

  void notifyOutgoingRenderEventsListeners(VexoIPCEvent* event);
  void notifyIncomingRenderEventsListeners(const char* command, VexoIPCEvent* event);

 private:
  bool sendAndCopy(VexoIPCEvent* event, VexoListenerList* copies);

  VexoListenerList _readyListeners;
  VexoListenerList _previewFrameDoneListeners;
  VexoListenerList _renderItemDoneListeners;
  VexoListenerList _abortedListeners;
  VexoListenerList _errorListeners;
  VexoListenerList _protocolViolationListeners;
  VexoListenerList _previewEventListeners;
  VexoListenerList _renderItemEventListeners;
  VexoListenerList _cleanupEventListeners;
  VexoListenerList _abortEventListeners;
  VexoListenerList _suicideEventListeners;
  VexoListenerList _outgoingRenderListeners;
  VexoListenerList _incomingRenderListeners;
  char _msgStartMarker[80];
  int _msgStartMarkerLength;
  char _msgEndMarker[80];
  int _msgEndMarkerLength;
};

// Declares the manager's form of a list's operations: applied to every
// defined instance in index order; a remove is true only when every instance
// had the listener.
#define VEXO_MANAGER_LIST_OPERATIONS(Name)                                      \
  void add##Name##Listener(VexoEventListener* l) {                              \
    for (int i = 0; i < _numProcesses; ++i) instance(i)->add##Name##Listener(l); \
  }                                                                              \
  bool remove##Name##Listener(VexoEventListener* l) {                           \
    bool all = true;                                                             \
    for (int i = 0; i < _numProcesses; ++i)                                      \
      if (!instance(i)->remove##Name##Listener(l)) all = false;                  \
    return all;                                                                  \
  }

class VexoBackgroundProcessManager : public VexoProcessManager {
 public:
  VexoBackgroundProcessManager();
  ~VexoBackgroundProcessManager() override;

  VexoProcess* instantiateProcessObject() override;

  VEXO_MANAGER_LIST_OPERATIONS(ProcessReady)
  VEXO_MANAGER_LIST_OPERATIONS(PreviewFrameDone)
  VEXO_MANAGER_LIST_OPERATIONS(RenderItemDone)
  VEXO_MANAGER_LIST_OPERATIONS(Aborted)
  VEXO_MANAGER_LIST_OPERATIONS(Error)
  VEXO_MANAGER_LIST_OPERATIONS(ProtocolViolation)
  VEXO_MANAGER_LIST_OPERATIONS(PreviewEvent)
  VEXO_MANAGER_LIST_OPERATIONS(RenderItemEvent)
  VEXO_MANAGER_LIST_OPERATIONS(CleanupEvent)
  VEXO_MANAGER_LIST_OPERATIONS(AbortEvent)
  VEXO_MANAGER_LIST_OPERATIONS(SuicideEvent)
  VEXO_MANAGER_LIST_OPERATIONS(OutgoingRenderEvents)
  VEXO_MANAGER_LIST_OPERATIONS(IncomingRenderEvents)

  // Each: false, without touching the event, when instance is out of range;
  // otherwise writes instance into the event and sends it to that instance.
  bool sendPreviewEvent(int instance, VexoIPCEvent* event);
  bool sendRenderItemEvent(int instance, VexoIPCEvent* event);
  bool sendCleanupEvent(int instance, VexoIPCEvent* event);
  bool sendAbortEvent(int instance, VexoIPCEvent* event);
  bool sendSuicideEvent(int instance, VexoIPCEvent* event);
  bool sendPauseEvent(int instance, VexoIPCEvent* event);
  bool sendResumeEvent(int instance, VexoIPCEvent* event);
  bool sendFrameRenderTaskSetupEvent(int instance, VexoIPCEvent* event);
  bool sendFrameEncodeTaskSetupEvent(int instance, VexoIPCEvent* event);
  bool sendFrameRenderEvent(int instance, VexoIPCEvent* event);
  bool sendFrameEncodeEvent(int instance, VexoIPCEvent* event);
  bool sendSpecRenderSetupEvent(int instance, VexoIPCEvent* event);

 private:
  VexoBackgroundProcess* instance(int i) const {
    return static_cast<VexoBackgroundProcess*>(_processes[i]);
  }
  VexoBackgroundProcess* target(int instance, VexoIPCEvent* event) const;
};
