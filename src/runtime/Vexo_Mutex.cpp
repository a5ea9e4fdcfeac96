/*
 * Wraps pthread locks and builds a lasting flag on a condition variable. Setting, testing and
 * sleeping all happen under the flag's one lock, so a trigger cannot slip in between a waiter's
 * test and its sleep.
 */
#include "Vexo_Mutex.h"

#include <errno.h>
#include <time.h>

Vexo_Mutex::Vexo_Mutex() { pthread_mutex_init(&m_mutex, nullptr); }
Vexo_Mutex::~Vexo_Mutex() { pthread_mutex_destroy(&m_mutex); }
int Vexo_Mutex::lock() { return pthread_mutex_lock(&m_mutex); }
int Vexo_Mutex::unlock() { return pthread_mutex_unlock(&m_mutex); }

Vexo_CondVar::Vexo_CondVar() : m_signalled(false), m_lock(new Vexo_Mutex) {
  // Time-outs are measured on the monotonic clock so that a change of the
  // wall clock neither shortens nor stretches a wait.
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&m_cond, &attr);
  pthread_condattr_destroy(&attr);
}

Vexo_CondVar::~Vexo_CondVar() {
  trigger(false);
  pthread_cond_destroy(&m_cond);
  delete m_lock;
}

void Vexo_CondVar::trigger(bool resetAfterwards) {
  m_lock->lock();
  m_signalled = true;
  pthread_cond_broadcast(&m_cond);
  // Woken threads need the lock back before they return, and they do not test the flag again, so
  // clearing it here still releases them.
  if (resetAfterwards) m_signalled = false;
  m_lock->unlock();
}

void Vexo_CondVar::reset() {
  m_lock->lock();
  m_signalled = false;
  m_lock->unlock();
}

bool Vexo_CondVar::isSignalled() {
  m_lock->lock();
  bool s = m_signalled;
  m_lock->unlock();
  return s;
}

void Vexo_CondVar::wait(int milliseconds) {
  m_lock->lock();
  if (!m_signalled) {
    if (milliseconds == -1) {
      pthread_cond_wait(&m_cond, m_lock->gethandle());
    } else {
      // Any negative other than -1 counts as a time-out of zero.
      if (milliseconds < 0) milliseconds = 0;
      struct timespec deadline;
      clock_gettime(CLOCK_MONOTONIC, &deadline);
      deadline.tv_sec += milliseconds / 1000;
      deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
      // The nanoseconds must stay below one second or the timed wait fails with EINVAL. 1700 ms
      // from 5.6 s gives 6 s and 1300000000 ns, carried to 7 s and 300000000 ns.
      if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
      }
      pthread_cond_timedwait(&m_cond, m_lock->gethandle(), &deadline);
    }
  }
  m_lock->unlock();
}
