// Where Quevane's window does its work on the queue files: never on the
// thread that draws it. Every read and write of "RQ.txt" and
// "RQ-History.txt" the window asks for (the lists' reloads, Remove, a move,
// Clear, the history's rows and details) is a job of this queue; the
// window thread only posts jobs and takes their results back.
//
// A job is a step the queue's thread runs, and what the window does with
// its result (landed), run on the window's thread. A step that finds a
// lock another process holds says so (Try::busy with the lock file) and
// is tried again at once, until the lock goes: each try waits for the
// lock a tenth of a second at most, and the queue tells its wait
// listener, on the window's thread, which lock it waits for
// (an empty name once it no longer waits), so that the window keeps
// showing what it has and says that it waits. A step that did part of its
// work keeps what it did (its own state) and is tried again from there.
//
// Jobs run one at a time, in the order posted, so that the user's actions
// land in the order made, with one exception: while the job under way
// waits for a lock, the reads queued behind it (kRead: the lists' reloads,
// a history row's item) are tried between its tries, and one that does not
// meet a held lock runs and lands then; a read never changes a file, so
// the order of the changes stays as the user made them, and a list whose
// file is free is shown anew while the other waits. A job posted with a
// key (the lists' reloads) joins a job of the same key that has not read
// yet (queued, or waiting for a lock): many "the queue changed" notices
// while a reload waits make one reload, and its one result.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QuevaneMainThread;
class TarkuPISSRenderQueue;

class QuevaneStoreQueue {
 public:
  // What a try of a step came to: done, or waiting for a lock another
  // process holds (the lock file's path).
  struct Try {
    bool done = true;
    std::string busyLock;
    static Try finished() { return Try(); }
    static Try busy(const std::string& lock) {
      Try t;
      t.done = false;
      t.busyLock = lock;
      return t;
    }
  };
  using Step = std::function<Try()>;
  using Landed = std::function<void()>;
  using WaitListener = std::function<void(const std::string& busyLock)>;

  enum Kind { kChange, kRead };
  virtual ~QuevaneStoreQueue() = default;
  // Queues the job; key (may be empty) joins it to a job of that key that
  // has not read yet.
  virtual void post(Kind kind, const std::string& key, Step step, Landed landed) = 0;
  // The listener of waits, called on the window's thread.
  virtual void setWaitListener(WaitListener listener) = 0;
  // Whether work posted has not yet landed while none of it waits for a
  // lock: the window is about to show what it asked for. A scripted user,
  // who acts on what the window shows, waits for it; a wait for a lock is
  // told instead, and acted on.
  virtual bool settling() { return false; }

  // Whether a store call on file failed only because another process held
  // its lock for the whole (short) wait: the lock file, else empty.
  static std::string lockHeldByAnother(const TarkuPISSRenderQueue& file);
  // How long one try waits for a lock.
  enum { kTryWaitMs = 100 };
};

// The queue on a thread of its own; results and waits are handed to the
// window's thread through mainThread.
class QuevaneStoreThread : public QuevaneStoreQueue {
 public:
  explicit QuevaneStoreThread(QuevaneMainThread* mainThread);
  // Ends the thread: a step waiting for a lock gives up at once; a step
  // reading is waited for. Results not yet handed over are dropped.
  ~QuevaneStoreThread() override;
  void post(Kind kind, const std::string& key, Step step, Landed landed) override;
  void setWaitListener(WaitListener listener) override;
  bool settling() override;

  // Tests: while on, holds the thread before its next try (of a new job,
  // or again of a job waiting for a lock; a try under way finishes);
  // waitUntilHeld() returns once it stands there. How many jobs ran and how
  // many stand queued.
  void hold(bool on);
  void waitUntilHeld();
  int jobsRun() const { return m_jobsRun.load(); }
  int jobsQueued();
  // Tests and tools: waits until every job posted so far has run its step
  // (not its landed part). No bound.
  void drainSteps();

 private:
  struct Job {
    Kind kind;
    std::string key;
    Step step;
    Landed landed;
  };
  void run();
  void land(Job& job);
  // Between two tries of a waiting job: tries the reads queued behind it.
  void tryReadsBehind();
  void tellWait(const std::string& lock);

  QuevaneMainThread* m_mainThread;
  // Lives as long as the thread's owner: handed-over work checks it.
  std::shared_ptr<std::atomic<bool>> m_alive;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<Job> m_jobs;
  // The job under way and whether it is between tries (it may take
  // joiners then: it has not read yet).
  std::unique_ptr<Job> m_current;
  bool m_currentWaiting = false;
  bool m_hold = false;
  bool m_held = false;
  bool m_running = false;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_jobsRun{0};
  // Jobs posted whose landed part has not run yet on the window's thread.
  std::shared_ptr<std::atomic<int>> m_unlanded = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<WaitListener> m_listener;
  std::string m_toldLock;  // thread only
  std::thread m_thread;
};

// The queue run at once on the calling thread, waits included: for tests
// of the window's logic that hold no lock.
class QuevaneStoreInline : public QuevaneStoreQueue {
 public:
  void post(Kind kind, const std::string& key, Step step, Landed landed) override;
  void setWaitListener(WaitListener listener) override { m_listener = std::move(listener); }

 private:
  WaitListener m_listener;
};
