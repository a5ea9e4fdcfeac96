#include "Vexo_Thread.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <map>

#include "PlatformUtilities.h"
#include "Vexo_Logging.h"

int idleThreadId = -1;

// What the thread and its object share. The object may be deleted while the
// thread runs on, so the thread holds its own reference.
struct Vexo_ThreadState {
  Vexo_Runnable* runnable = nullptr;
  std::atomic<bool> finished{false};
};

namespace {

// Threads inside run(): handle -> thread number, for displayRunningThreads.
std::map<unsigned long, int>& threadMap() {
  static std::map<unsigned long, int>* m = new std::map<unsigned long, int>;
  return *m;
}
pthread_mutex_t threadMapLock = PTHREAD_MUTEX_INITIALIZER;

void* vexo_threadMain(void* arg) {
  auto* holder = static_cast<std::shared_ptr<Vexo_ThreadState>*>(arg);
  std::shared_ptr<Vexo_ThreadState> state = *holder;
  delete holder;

  const unsigned long self = static_cast<unsigned long>(pthread_self());
  pthread_mutex_lock(&threadMapLock);
  threadMap()[self] = getCurrentThread();
  pthread_mutex_unlock(&threadMapLock);

  char name[128];
  snprintf(name, sizeof name, "%s", state->runnable->name());
  vexo_logDev("vexo_threadMain:Starting thread[%s]", name);
  state->runnable->run();
  vexo_logDev("vexo_threadMain:Exiting the thread[%s]", name);

  pthread_mutex_lock(&threadMapLock);
  threadMap().erase(self);
  pthread_mutex_unlock(&threadMapLock);
  state->finished = true;
  return nullptr;
}

// Waits up to ms milliseconds for the thread to leave run().
bool waitFinished(const std::shared_ptr<Vexo_ThreadState>& state, int ms) {
  int64_t until = PlatformUtilities::getTickValue() + ms;
  while (!state->finished) {
    if (PlatformUtilities::getTickValue() >= until) return false;
    PlatformUtilities::platformSleep(5);
  }
  return true;
}

}  // namespace

Vexo_Thread::Vexo_Thread(Vexo_Runnable* runnable)
    : m_handle(), m_hasHandle(false), m_runnable(runnable), m_running(false), m_joinable(false) {}

Vexo_Thread::~Vexo_Thread() {
  // The thread goes on running; it is only released so that its resources
  // return to the system when it ends.
  if (m_joinable) pthread_detach(m_handle);
}

void Vexo_Thread::start() {
  vexo_logDev("Vexo_Thread::start - calling pthread_createX()");
  if (m_joinable) {
    pthread_detach(m_handle);
    m_joinable = false;
  }
  m_state = std::make_shared<Vexo_ThreadState>();
  m_state->runnable = m_runnable;
  auto* holder = new std::shared_ptr<Vexo_ThreadState>(m_state);
  pthread_t handle;
  if (!m_runnable || pthread_create(&handle, nullptr, vexo_threadMain, holder) != 0) {
    delete holder;
    vexo_logDev("Vexo_Thread::pthread_createX() failed.");
    m_running = false;
    return;
  }
  m_handle = handle;
  m_hasHandle = true;
  m_joinable = true;
  vexo_logDev("Vexo_Thread::pthread_createX() success.");
  m_running = true;
}

int Vexo_Thread::stop() {
  int rc;
  if (m_runnable) {
    m_runnable->stop();
    rc = waitForCompletion();
  } else {
    vexo_log("Warning: Vexo_Thread::stop() - Runnable object is not valid. Killing thread.");
    rc = kill();
  }
  m_running = false;
  return rc;
}

int Vexo_Thread::kill() {
  m_running = false;
  if (!m_hasHandle || !m_joinable) return ESRCH;
  if (m_state->finished) {
    // Already ended by itself: reap it; like a signal to a dead thread, ESRCH.
    waitForCompletion();
    return ESRCH;
  }
  vexo_log("Vexo_Thread received a kill request.");
  // Ask first, even here: a thread that co-operates ends cleanly.
  if (m_runnable) m_runnable->stop();
  if (!waitFinished(m_state, 1000)) {
    // The last resort. Log lines are written with cancellation held off,
    // so the thread never dies holding the log lock.
    pthread_cancel(m_handle);
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 1;
    if (pthread_timedjoin_np(m_handle, nullptr, &deadline) != 0) {
      vexo_logError("Vexo_Thread::kill() - thread did not end; released.");
      pthread_detach(m_handle);
    }
    m_joinable = false;
    return 0;
  }
  waitForCompletion();
  return 0;
}

int Vexo_Thread::waitForCompletion() {
  if (!m_hasHandle) return 0;
  if (!m_joinable) return ESRCH;
  int rc = pthread_join(m_handle, nullptr);
  m_joinable = false;
  return rc;
}

bool Vexo_Thread::isRunning() {
  if (!m_running) return false;
  if (m_hasHandle) return true;
  m_running = false;
  return false;
}

bool Vexo_Thread::hasFinished() const { return !m_state || m_state->finished; }

void threadTrack(const char* where) {
  if (getCurrentThread() != idleThreadId) vexo_logError("AEGP SIDE THREAD:[%s]", where ? where : "");
}

void displayRunningThreads() {
  vexo_log("Start Running Threads List:");
  pthread_mutex_lock(&threadMapLock);
  std::map<unsigned long, int> copy = threadMap();
  pthread_mutex_unlock(&threadMapLock);
  for (const auto& entry : copy)
    if (entry.second != 0)
      vexo_logWarning("Thread still running: Handle=[%lu] ThreadId=[%d]", entry.first, entry.second);
  vexo_log("End Running Threads List");
}

int vexoRunningThreadCount() {
  pthread_mutex_lock(&threadMapLock);
  int n = static_cast<int>(threadMap().size());
  pthread_mutex_unlock(&threadMapLock);
  return n;
}

VexoThreadCleaner::VexoThreadCleaner(bool cleanupOnStop, bool cleanupOnDestroy)
    : m_entries(nullptr),
      m_lock(new Vexo_Mutex),
      m_running(0),
      m_stopRequested(0),
      m_cleanupOnStop(cleanupOnStop),
      m_cleanupOnDestroy(cleanupOnDestroy) {}

VexoThreadCleaner::~VexoThreadCleaner() {
  stop();
  if (m_cleanupOnDestroy) cleanup();
  // Entries still listed are dropped without touching their threads.
  VexoThreadCleanerEntry* e = m_entries;
  while (e) {
    VexoThreadCleanerEntry* next = e->next;
    delete e;
    e = next;
  }
  delete m_lock;
}

void VexoThreadCleaner::addThreadToBeCleaned(Vexo_Thread* thread, Vexo_Runnable* runnable,
                                             bool deleteRunnable, bool killIfRunning) {
  auto* e = new VexoThreadCleanerEntry{thread, runnable, deleteRunnable, killIfRunning, nullptr};
  Vexo_MutexLocker guard(m_lock);
  e->next = m_entries;
  m_entries = e;
}

int VexoThreadCleaner::run() {
  // The stop request is not cleared here: a stop that arrives before the
  // thread reaches its loop must still end it.
  m_ended.reset();
  m_running = 1;
  while (true) {
    VexoThreadCleanerEntry* reaped = nullptr;
    {
      Vexo_MutexLocker guard(m_lock);
      VexoThreadCleanerEntry** link = &m_entries;
      while (*link && (*link)->thread && (*link)->thread->isRunning()) link = &(*link)->next;
      if (*link) {
        reaped = *link;
        *link = reaped->next;
      }
    }
    if (reaped) {
      if (reaped->deleteRunnable && reaped->runnable) delete reaped->runnable;
      delete reaped->thread;
      delete reaped;
    }
    m_wake.wait(500);
    if (m_stopRequested) break;
  }
  m_running = 0;
  m_ended.trigger(false);
  return 0;
}

int VexoThreadCleaner::stop() {
  m_stopRequested = 1;
  m_wake.trigger(false);
  // The loop wakes at once and says when it has ended; the wait gives up
  // after five seconds all the same.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
  while (m_running) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    m_ended.wait(int(left < 100 ? left : 100));
    m_stopRequested = 1;
  }
  if (m_cleanupOnStop) cleanup();
  return 0;
}

void VexoThreadCleaner::cleanup() {
  Vexo_MutexLocker guard(m_lock);
  while (VexoThreadCleanerEntry* e = m_entries) {
    m_entries = e->next;
    if (e->thread && e->thread->isRunning()) {
      if (e->killIfRunning)
        e->thread->kill();
      else
        e->thread->stop();
    }
    delete e->thread;
    if (e->deleteRunnable && e->runnable) delete e->runnable;
    delete e;
  }
}

int VexoThreadCleaner::pendingCount() {
  Vexo_MutexLocker guard(m_lock);
  int n = 0;
  for (VexoThreadCleanerEntry* e = m_entries; e; e = e->next) ++n;
  return n;
}
