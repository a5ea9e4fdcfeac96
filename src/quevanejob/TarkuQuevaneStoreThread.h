// The one thread of the plug-in that does the Quevane job's work on the
// queue files: the records of an item (started, paused, ended, stopped,
// failed, put back), its move to the history, the pick of the next item,
// and what Quevane is told once a record is written. Each of those may
// wait for a store file lock (up to the store's 20 s, while Quevane's
// window reads a long history, say); here they wait on a thread that no
// Stop, no reader of the instances' messages and no host call waits for.
//
// Tasks run one at a time, in the order they were posted, so the records of
// an item land in the order the job decided them. A task never holds a
// pointer to a job: what it writes is copied into it, and a task that must
// hand something back to its job reaches it through a TarkuQuevaneJobLink,
// which the job clears when it is deleted. The thread outlives the jobs:
// the plug-in drains it when it ends (shutdown), so no record is lost.
#pragma once

#include <functional>
#include <mutex>

class TarkuQuevaneJob;

class TarkuQuevaneStoreThread {
 public:
  // Queues task; the thread is started on the first post (again after a
  // shutdown). Never waits for the thread.
  static void post(std::function<void()> task);
  // Waits until every task posted before the call has run (at once when
  // called on the store thread itself).
  static void drain();
  // drain, then ends the thread (the plug-in's end).
  static void shutdown();
  // Whether the calling thread is the store thread.
  static bool onStoreThread();
};

// The way back from a store task to the job that posted it: use() runs f
// with the job while it lives (the job's destructor clears it first and
// waits for a use under way), with null afterwards. What f does with the
// job must be short and may not wait for a file lock or the main thread.
class TarkuQuevaneJobLink {
 public:
  explicit TarkuQuevaneJobLink(TarkuQuevaneJob* job) : m_job(job) {}
  void use(const std::function<void(TarkuQuevaneJob*)>& f) {
    std::lock_guard<std::mutex> lock(m_lock);
    f(m_job);
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_job = nullptr;
  }
  bool alive() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_job != nullptr;
  }

 private:
  std::mutex m_lock;
  TarkuQuevaneJob* m_job;
};
