// Queued units of work and the locked priority queue that holds them.
#pragma once

class Vexo_Mutex;

// The base of every queued unit of work. An event belongs to the queue from
// enqueue until nextEvent hands it out, and to the taker afterwards.
class VexoEvent {
 public:
  explicit VexoEvent(int priority);
  virtual ~VexoEvent();

  int getPriority() const { return m_priority; }

 private:
  friend class VexoPriorityQueue;
  int m_priority;
  VexoEvent* m_next;
  VexoEvent* m_prev;
};

// Yields the event of highest priority first, the oldest among equals.
// With sortOnInsert the list is kept sorted as events arrive; otherwise the
// highest priority is searched for at removal. The order of service is the
// same either way.
class VexoPriorityQueue {
 public:
  explicit VexoPriorityQueue(bool sortOnInsert);
  ~VexoPriorityQueue();
  VexoPriorityQueue(const VexoPriorityQueue&) = delete;
  VexoPriorityQueue& operator=(const VexoPriorityQueue&) = delete;

  // 1 when event is null (nothing happens), otherwise 0; the queue owns it.
  int enqueue(VexoEvent* event);
  // The next event, now owned by the caller; null when empty.
  VexoEvent* nextEvent();
  // Deletes every queued event.
  void flush();
  bool isEmpty();

 private:
  Vexo_Mutex* m_lock;
  VexoEvent* m_head;
  VexoEvent* m_tail;
  bool m_sortOnInsert;
};
