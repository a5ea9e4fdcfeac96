/*
 * Other threads reach the main thread through a mutex-guarded task queue and two atomic flags, and
 * each request is followed by a write to an eventfd that ends the current wait. A round runs the
 * queued tasks, then the idle hooks if they are due, then sleeps and drains the eventfd.
 * runUntil() repeats such rounds against a deadline.
 */
#include "MainLoop.h"

#include <poll.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "Host.h"
#include "HostLog.h"

namespace comphost {

void PollWaiter::wait(int wakeFd, int timeoutMs) {
  struct pollfd p = {wakeFd, POLLIN, 0};
  int rc = poll(&p, 1, timeoutMs);
  (void)rc;  // EINTR (a signal) is a wake-up like any other
}

MainLoop::MainLoop(Host& host) : host_(host) {
  // Non-blocking, so that drain() returns at once when the wait ended by timeout and there is no
  // count to read.
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) hostLog("eventfd failed: errno %d; the loop will poll", errno);
  nextIdle_ = Clock::now();
}

MainLoop::~MainLoop() {
  if (wakeFd_ >= 0) close(wakeFd_);
}

void MainLoop::setWaiter(LoopWaiter* waiter) { waiter_ = waiter; }

void MainLoop::wake() {
  if (wakeFd_ < 0) return;
  uint64_t one = 1;
  ssize_t ignored = write(wakeFd_, &one, sizeof one);
  (void)ignored;
}

void MainLoop::triggerIdle() {
  // The flag is set before the wake, so the loop finds it when it comes round.
  idleTriggered_.store(true);
  wake();
}

void MainLoop::requestQuit() {
  quit_.store(true);
  wake();
}

void MainLoop::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(tasksMutex_);
    tasks_.push_back(std::move(task));
  }
  wake();
}

void MainLoop::drain() {
  if (wakeFd_ < 0) return;
  // One read takes the whole count and clears it.
  uint64_t value;
  ssize_t ignored = read(wakeFd_, &value, sizeof value);
  (void)ignored;
}

void MainLoop::runTasks() {
  for (;;) {
    std::function<void()> task;
    {
      // The lock covers only the dequeue. A task may therefore call post() itself, and what it
      // posts still runs in this call.
      std::lock_guard<std::mutex> lock(tasksMutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void MainLoop::runIdleIfDue() {
  Clock::time_point now = Clock::now();
  // Cleared before the hooks run, so a trigger raised by a hook is kept for the next round.
  bool triggered = idleTriggered_.exchange(false);
  if (!triggered && now < nextIdle_) return;
  A_long sleepMs = kDefaultIdleSleepMs;
  host_.hooks().runIdleHooks(kDefaultIdleSleepMs, &sleepMs);
  ++idleRounds_;
  // Counted from the end of the hooks: if they take 30 ms and ask for 100, the next round is due
  // 130 ms after they began.
  nextIdle_ = Clock::now() + std::chrono::milliseconds(sleepMs);
}

void MainLoop::runOnce(int maxWaitMs) {
  // Nothing of the loop runs inside a call into a plug-in: a hook that
  // ends up here (a modal wait, say) must not be re-entered.
  bool topLevel = host_.callbackDepth() == 0;
  if (topLevel) {
    runTasks();
    if (quit_.load()) return;
    runIdleIfDue();
  }
  int waitMs = maxWaitMs < 0 ? 0 : maxWaitMs;
  if (waitMs > kMaxWaitMs) waitMs = kMaxWaitMs;
  if (topLevel) {
    auto untilIdle =
        std::chrono::duration_cast<std::chrono::milliseconds>(nextIdle_ - Clock::now()).count();
    if (untilIdle < 0) untilIdle = 0;
    // With maxWaitMs 1000 the cap gives 250, and idle hooks due in 40 ms bring it down to 40.
    if (untilIdle < waitMs) waitMs = static_cast<int>(untilIdle);
  }
  if (idleTriggered_.load() || quit_.load()) waitMs = 0;
  {
    std::lock_guard<std::mutex> lock(tasksMutex_);
    if (!tasks_.empty()) waitMs = 0;
  }
  if (waiter_) {
    waiter_->wait(wakeFd_, waitMs);
  } else {
    pollWaiter_.wait(wakeFd_, waitMs);
  }
  drain();
}

MainLoop::Result MainLoop::runUntil(const std::function<bool()>& done, double seconds) {
  if (seconds < 0) seconds = 0;
  Clock::time_point deadline =
      Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
  for (;;) {
    if (quit_.load()) return Result::Quit;
    if (done && done()) return Result::Done;
    Clock::time_point now = Clock::now();
    if (now >= deadline) return Result::TimedOut;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // A remainder under one millisecond is rounded up to 1, since a wait of 0 would spin until the
    // deadline.
    runOnce(static_cast<int>(left < 1 ? 1 : left));
  }
}

}  // namespace comphost
