#include "TarkuQuevaneStoreThread.h"

#include <stdlib.h>

#include <condition_variable>
#include <deque>
#include <thread>

namespace {

// Never destroyed: a job may post while the process ends.
struct StoreThread {
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable done;
  std::deque<std::function<void()>> tasks;
  unsigned long long posted = 0;
  unsigned long long finished = 0;
  bool stopping = false;
  bool running = false;
  bool exitHookSet = false;
  std::thread thread;
  std::thread::id id;
};

StoreThread& state() {
  static StoreThread* s = new StoreThread();
  return *s;
}

void runTasks() {
  StoreThread& s = state();
  std::unique_lock<std::mutex> lock(s.lock);
  for (;;) {
    s.wake.wait(lock, [&] { return s.stopping || !s.tasks.empty(); });
    if (s.tasks.empty()) return;  // stopping, nothing left
    std::function<void()> task = std::move(s.tasks.front());
    s.tasks.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    ++s.finished;
    s.done.notify_all();
  }
}

void shutdownAtExit() { TarkuQuevaneStoreThread::shutdown(); }

}  // namespace

void TarkuQuevaneStoreThread::post(std::function<void()> task) {
  StoreThread& s = state();
  std::lock_guard<std::mutex> lock(s.lock);
  if (!s.running) {
    s.stopping = false;
    s.running = true;
    s.thread = std::thread(runTasks);
    s.id = s.thread.get_id();
    // A process that ends without the plug-in's end still writes what was
    // posted.
    if (!s.exitHookSet) s.exitHookSet = atexit(shutdownAtExit) == 0;
  }
  s.tasks.push_back(std::move(task));
  ++s.posted;
  s.wake.notify_one();
}

bool TarkuQuevaneStoreThread::onStoreThread() {
  StoreThread& s = state();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.running && s.id == std::this_thread::get_id();
}

void TarkuQuevaneStoreThread::drain() {
  if (onStoreThread()) return;
  StoreThread& s = state();
  std::unique_lock<std::mutex> lock(s.lock);
  const unsigned long long target = s.posted;
  s.done.wait(lock, [&] { return s.finished >= target || !s.running; });
}

void TarkuQuevaneStoreThread::shutdown() {
  if (onStoreThread()) return;
  StoreThread& s = state();
  std::thread ending;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    if (!s.running) return;
    s.stopping = true;
    s.wake.notify_all();
    ending = std::move(s.thread);
  }
  // The thread runs every task still queued before it ends.
  ending.join();
  std::lock_guard<std::mutex> lock(s.lock);
  s.running = false;
  s.id = std::thread::id();
  s.done.notify_all();
}
