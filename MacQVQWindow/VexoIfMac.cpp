/*
 * Queues a non-null message before waking the attached controller, so a drain started by that wake
 * finds it.
 */
#include "VexoIfMac.h"

#include "AppController.h"
#include "Vexo_Logging.h"

VexoIfMac::VexoIfMac(VexoPriorityQueue* queue, QuevaneLink* link) : m_queue(queue), m_link(link) {
  vexo_log("VexoIfMac: Constructed");
}

void VexoIfMac::notify(VexoIPCEvent* event) {
  if (!event) return;
  m_queue->enqueue(event);
  if (AppController* controller = m_controller.load()) controller->eventAddedToIPCQueue();
}
