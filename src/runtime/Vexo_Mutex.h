// Locks and condition flags shared by every thread of the system.
#pragma once

#include <pthread.h>

// A plain, non-recursive lock.
class Vexo_Mutex {
 public:
  Vexo_Mutex();
  virtual ~Vexo_Mutex();
  Vexo_Mutex(const Vexo_Mutex&) = delete;
  Vexo_Mutex& operator=(const Vexo_Mutex&) = delete;

  int lock();
  int unlock();
  pthread_mutex_t* gethandle() { return &m_mutex; }

 private:
  pthread_mutex_t m_mutex;
};

// Holds a Vexo_Mutex for the lifetime of a scope.
class Vexo_MutexLocker {
 public:
  explicit Vexo_MutexLocker(Vexo_Mutex* m) : m_mutex(m) { if (m_mutex) m_mutex->lock(); }
  ~Vexo_MutexLocker() { if (m_mutex) m_mutex->unlock(); }
  Vexo_MutexLocker(const Vexo_MutexLocker&) = delete;
  Vexo_MutexLocker& operator=(const Vexo_MutexLocker&) = delete;

 private:
  Vexo_Mutex* m_mutex;
};

// A signalled flag with its own lock: one thread waits (for ever, or with a
// time-out in milliseconds) until another triggers it.
class Vexo_CondVar {
 public:
  Vexo_CondVar();
  virtual ~Vexo_CondVar();
  Vexo_CondVar(const Vexo_CondVar&) = delete;
  Vexo_CondVar& operator=(const Vexo_CondVar&) = delete;

  // Sets the flag and wakes every waiter; with resetAfterwards the flag is
  // cleared again, so only threads already waiting are released.
  void trigger(bool resetAfterwards);
  void reset();
  // Returns at once when the flag is set; otherwise waits once, for ever
  // when milliseconds is -1. Never clears the flag and does not say why it
  // returned.
  void wait(int milliseconds);
  bool isSignalled();

 private:
  bool m_signalled;
  Vexo_Mutex* m_lock;
  pthread_cond_t m_cond;
};
