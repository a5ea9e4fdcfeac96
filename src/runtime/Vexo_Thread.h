// Threads of the system: a runnable object run by one POSIX thread, the
// cleaner that reaps threads nobody joins, and the host-thread tracking.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>

#include "Vexo_Mutex.h"

class Vexo_Runnable {
 public:
  virtual ~Vexo_Runnable() {}
  virtual int run() = 0;
  // Called from another thread: makes run() return soon.
  virtual int stop() = 0;
  virtual const char* name() = 0;
};

struct Vexo_ThreadState;

// Binds one runnable to one POSIX thread. Owns neither: deleting the object
// does not stop, join or detach the thread.
class Vexo_Thread {
 public:
  explicit Vexo_Thread(Vexo_Runnable* runnable);
  ~Vexo_Thread();
  Vexo_Thread(const Vexo_Thread&) = delete;
  Vexo_Thread& operator=(const Vexo_Thread&) = delete;

  void start();
  // Asks the runnable to stop and joins; without a runnable, kill().
  int stop();
  // Last resort: ends the thread without its cooperation.
  int kill();
  int waitForCompletion();
  // True from a successful start until stop() or kill(), also once run()
  // has returned by itself.
  bool isRunning();
  // True once run() has returned (the operating system's view).
  bool hasFinished() const;
  pthread_t getHandle() const { return m_handle; }

 private:
  pthread_t m_handle;
  bool m_hasHandle;
  Vexo_Runnable* m_runnable;
  bool m_running;
  bool m_joinable;  // started and neither joined nor released
  std::shared_ptr<Vexo_ThreadState> m_state;
};

// The host main thread's thread number; -1 until the suite handler sets it.
extern int idleThreadId;

// Logs "AEGP SIDE THREAD:[%s]" when called off the host main thread.
void threadTrack(const char* where);

// Logs the threads still running (for shut-down).
void displayRunningThreads();

// How many threads started through Vexo_Thread are still inside run().
int vexoRunningThreadCount();

struct VexoThreadCleanerEntry {
  Vexo_Thread* thread;
  Vexo_Runnable* runnable;
  bool deleteRunnable;
  bool killIfRunning;
  VexoThreadCleanerEntry* next;
};

// Deletes threads (and, on request, their runnables) handed to it once they
// no longer count as running; cleanup() stops and deletes every one left.
class VexoThreadCleaner : public Vexo_Runnable {
 public:
  VexoThreadCleaner(bool cleanupOnStop, bool cleanupOnDestroy);
  ~VexoThreadCleaner() override;

  void addThreadToBeCleaned(Vexo_Thread* thread, Vexo_Runnable* runnable, bool deleteRunnable,
                            bool killIfRunning);
  int run() override;
  int stop() override;
  const char* name() override { return "VexoThreadCleaner"; }
  void cleanup();
  int pendingCount();

 private:
  VexoThreadCleanerEntry* m_entries;
  Vexo_Mutex* m_lock;
  Vexo_CondVar m_wake;
  Vexo_CondVar m_ended;  // set when the loop has ended
  std::atomic<int> m_running;
  std::atomic<int> m_stopRequested;
  bool m_cleanupOnStop;
  bool m_cleanupOnDestroy;
};
