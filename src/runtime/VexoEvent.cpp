/*
 * Keeps waiting events in a doubly linked list threaded through the events themselves, so an event
 * can sit in one queue at a time. The list is read and changed under m_lock. The sort flag decides
 * whether enqueue or nextEvent does the search by priority.
 */
#include "VexoEvent.h"

#include <limits.h>

#include "Vexo_Mutex.h"

VexoEvent::VexoEvent(int priority) : m_priority(priority), m_next(nullptr), m_prev(nullptr) {}
VexoEvent::~VexoEvent() { m_next = m_prev = nullptr; }

VexoPriorityQueue::VexoPriorityQueue(bool sortOnInsert)
    : m_lock(new Vexo_Mutex), m_head(nullptr), m_tail(nullptr), m_sortOnInsert(sortOnInsert) {}

VexoPriorityQueue::~VexoPriorityQueue() {
  // Comes before the delete because flush takes m_lock.
  flush();
  delete m_lock;
}

int VexoPriorityQueue::enqueue(VexoEvent* event) {
  if (!event) return 1;
  Vexo_MutexLocker guard(m_lock);
  event->m_next = event->m_prev = nullptr;
  if (!m_head) {
    m_head = m_tail = event;
    return 0;
  }
  if (!m_sortOnInsert) {
    event->m_prev = m_tail;
    m_tail->m_next = event;
    m_tail = event;
    return 0;
  }
  // Walk from the tail past every event of strictly lower priority, then
  // link in behind the first one of greater or equal priority.
  VexoEvent* after = m_tail;
  while (after && after->m_priority < event->m_priority) after = after->m_prev;
  // With 5, 3, 3, 1 queued, a new 3 passes the 1 and stops at the second 3; null means it outranks
  // them all.
  if (!after) {
    event->m_next = m_head;
    m_head->m_prev = event;
    m_head = event;
  } else {
    event->m_prev = after;
    event->m_next = after->m_next;
    if (after->m_next)
      after->m_next->m_prev = event;
    else
      m_tail = event;
    // Set last: the lines above still read the old successor through it.
    after->m_next = event;
  }
  return 0;
}

VexoEvent* VexoPriorityQueue::nextEvent() {
  Vexo_MutexLocker guard(m_lock);
  if (!m_head) return nullptr;
  VexoEvent* pick = m_head;
  if (!m_sortOnInsert) {
    // The strict comparison keeps the oldest of equals (2, 7, 7 picks the first 7); nothing
    // exceeds INT_MAX, so the scan can end there.
    for (VexoEvent* e = m_head->m_next; e && pick->m_priority != INT_MAX; e = e->m_next)
      if (e->m_priority > pick->m_priority) pick = e;
  }
  if (pick->m_prev)
    pick->m_prev->m_next = pick->m_next;
  else
    m_head = pick->m_next;
  if (pick->m_next)
    pick->m_next->m_prev = pick->m_prev;
  else
    m_tail = pick->m_prev;
  pick->m_next = pick->m_prev = nullptr;
  return pick;
}

void VexoPriorityQueue::flush() {
  Vexo_MutexLocker guard(m_lock);
  VexoEvent* e = m_head;
  m_head = m_tail = nullptr;
  while (e) {
    VexoEvent* next = e->m_next;
    delete e;
    e = next;
  }
}

// The answer may be outdated once the lock is released; a taker relies on nextEvent returning null
// instead.
bool VexoPriorityQueue::isEmpty() {
  Vexo_MutexLocker guard(m_lock);
  return m_head == nullptr;
}
