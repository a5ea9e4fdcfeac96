// The foreground's one road to the status icon: gathers the process
// manager's notices about the background instances and the plug-in's own
// user-interface events into one priority queue, and hands them one at a
// time, on a thread of its own, to its registered listeners.
#pragma once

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
