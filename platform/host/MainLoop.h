// The host's main loop, on the main thread: runs the idle hooks, sleeps the
// least sleep they asked for or until woken, and runs tasks posted from
// other threads. Waking (the idle trigger, quit, a posted task) works from
// any thread; wake() and requestQuit() are also safe in a signal handler.
//
// How the loop waits is up to a LoopWaiter: a plain poll() on the wake
// descriptor without a UI, Qt's event processing with a UI.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

#include "HostApiTypes.h"

namespace comphost {

class Host;

class LoopWaiter {
 public:
  virtual ~LoopWaiter() = default;
  // Returns when wakeFd is readable or timeoutMs has passed; may process
  // UI events meanwhile. MainLoop drains wakeFd afterwards.
  virtual void wait(int wakeFd, int timeoutMs) = 0;
};

class PollWaiter : public LoopWaiter {
 public:
  void wait(int wakeFd, int timeoutMs) override;
};

class MainLoop {
 public:
  enum class Result { Done, TimedOut, Quit };

  explicit MainLoop(Host& host);
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  void setWaiter(LoopWaiter* waiter);  // not owned; nullptr = poll()
  int wakeFd() const { return wakeFd_; }

  void wake();
  void triggerIdle();
  void requestQuit();
  bool quitRequested() const { return quit_.load(); }
  void post(std::function<void()> task);

  // One round: posted tasks, idle hooks when due, then a wait of at most
  // maxWaitMs (shorter when the hooks asked for less).
  void runOnce(int maxWaitMs);
  // Runs rounds until done() holds, the time is up, or quit is asked for.
  Result runUntil(const std::function<bool()>& done, double seconds);

  long idleRounds() const { return idleRounds_; }

  // Sleep asked of a hook that does not set one; longest single wait.
  static constexpr A_long kDefaultIdleSleepMs = 100;
  static constexpr int kMaxWaitMs = 250;

 private:
  using Clock = std::chrono::steady_clock;
  void drain();
  void runTasks();
  void runIdleIfDue();

  Host& host_;
  int wakeFd_ = -1;
  LoopWaiter* waiter_ = nullptr;
  PollWaiter pollWaiter_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> idleTriggered_{false};
  std::mutex tasksMutex_;
  std::deque<std::function<void()>> tasks_;
  Clock::time_point nextIdle_;
  long idleRounds_ = 0;
};

}  // namespace comphost
