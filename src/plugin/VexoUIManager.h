// The foreground's one road to the status icon: gathers the process
// manager's notices about the background instances and the plug-in's own
// user-interface events into one priority queue, and hands them one at a
// time, on a thread of its own, to its registered listeners.
#pragma once

#include <map>
#include <vector>

#include "VexoEvent.h"
#include "VexoIPCEvent.h"
#include "Vexo_Mutex.h"
#include "Vexo_Thread.h"

class VexoPlugin;
class VexoBackgroundProcessManager;

class VexoUIManager : public Vexo_Runnable, public VexoEventListener {
 public:
  VexoUIManager();
  ~VexoUIManager() override;

  // Stores both and listens to the manager's 14 kinds of notice.
  int init(VexoPlugin* plugin, VexoBackgroundProcessManager* manager);
  int beginProcessingEvents();
  int stopProcessingEvents();
  // The queue takes ownership.
  int enqueueEvent(VexoIPCEvent* event);
  // Listeners see each event during notify() only and must not delete it.
  int registerForIPCEvents(VexoEventListener* listener);
  int deregisterForIPCEvents(VexoEventListener* listener);
  int fireIPCEventToLocalListeners(VexoIPCEvent* event);
  int fireIPCEventToListeners(VexoIPCEvent* event) { return fireIPCEventToLocalListeners(event); }

  // A notice from a reader thread of the process manager.
  void notify(VexoIPCEvent* event) override;

  int run() override;
  int stop() override;
  const char* name() override { return "VexoUIManager"; }

 private:
  void listenTo(VexoBackgroundProcessManager* manager, bool add);
  // Hands one event taken from the queue to the listeners, in the order
  // each background instance lived it: an instance's Ready is never seen
  // before its own process-starting event (it waits for it), so that the
  // Ready that brings the last instance up is seen as such. Event thread
  // only; takes the event.
  void deliver(VexoIPCEvent* event);
  void fireAndDelete(VexoIPCEvent* event);
  // Hands on the Ready events of the instance that wait for its start.
  void deliverWaitingReady(int instance);

  VexoPlugin* m_plugin;
  VexoBackgroundProcessManager* m_manager;
  VexoPriorityQueue* m_queue;
  std::vector<VexoEventListener*> m_listeners;
  Vexo_Mutex* m_listenersLock;
  Vexo_Thread* m_eventThread;
  VexoThreadCleaner* m_cleaner;
  Vexo_Thread* m_cleanerThread;
  bool m_running;
  Vexo_Mutex* m_runningLock;
  std::atomic<int> m_stopRequested;
  Vexo_CondVar m_wake;
  // Event thread only: the instances whose start has been delivered since
  // their last death, and the Ready events waiting for an instance's start.
  std::map<int, bool> m_started;
  std::multimap<int, VexoIPCEvent*> m_waitingReady;
};

// Handles a user-interface event and deletes it when asked.
class VexoUIUpdateEventListener {
 public:
  virtual ~VexoUIUpdateEventListener() {}
  virtual void handleUIUpdateEvent(VexoIPCEvent* event, bool deleteAfter) {
    onUIUpdateEvent(event);
    if (deleteAfter) delete event;
  }

 protected:
  virtual void onUIUpdateEvent(VexoIPCEvent* event) = 0;
};
