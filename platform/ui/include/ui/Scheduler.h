// Time for logic that runs steps later or repeatedly. Views pass the real
// scheduler (ui_qt, on the main thread's timers); tests pass ManualScheduler
// and step time by hand.
#pragma once

#include <functional>
#include <map>
#include <utility>

namespace ui {

class Scheduler {
 public:
  using Id = long;
  virtual ~Scheduler() = default;
  // Milliseconds since some fixed start.
  virtual long long now() const = 0;
  // Runs fn once after ms; 0 runs it at the next turn.
  virtual Id after(long ms, std::function<void()> fn) = 0;
  // Runs fn every ms until cancelled.
  virtual Id every(long ms, std::function<void()> fn) = 0;
  virtual void cancel(Id id) = 0;
};

// Time moves only through advance(); due functions run in time order (ties
// in the order they were scheduled), each with now() at its due time.
class ManualScheduler : public Scheduler {
 public:
  long long now() const override { return now_; }
  Id after(long ms, std::function<void()> fn) override;
  Id every(long ms, std::function<void()> fn) override;
  void cancel(Id id) override;
  void advance(long ms);
  size_t pending() const { return tasks_.size(); }

 private:
  struct Task {
    long long due;
    long period;  // 0: once
    std::function<void()> fn;
  };
  Id add(long ms, long period, std::function<void()> fn);
  long long now_ = 0;
  Id next_ = 1;
  std::map<Id, Task> tasks_;
};

}  // namespace ui
