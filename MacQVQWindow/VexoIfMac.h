// Quevane's link between the pipe from the plug-in and its controller:
// every message the endpoint receives is parked in the priority queue, and
// the controller, once attached, is told to drain it on the main thread.
#pragma once

#include <atomic>

#include "QuevaneViews.h"
#include "VexoEvent.h"
#include "VexoIPCEvent.h"

class AppController;

class VexoIfMac : public VexoEventListener {
 public:
  // The queue and the link stay the caller's; both outlive this object.
  VexoIfMac(VexoPriorityQueue* queue, QuevaneLink* link);
  virtual ~VexoIfMac() = default;

  // Called on the pipe reader thread with a message this object now owns.
  void notify(VexoIPCEvent* event) override;

  void setController(AppController* controller) { m_controller = controller; }
  AppController* getController() const { return m_controller; }
  VexoPriorityQueue* getQueue() const { return m_queue; }
  QuevaneLink* getLink() const { return m_link; }

 private:
  VexoPriorityQueue* m_queue;
  QuevaneLink* m_link;
  std::atomic<AppController*> m_controller{nullptr};
};
