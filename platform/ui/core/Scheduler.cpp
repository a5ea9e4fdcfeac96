/*
 * Runs timed callbacks on a clock that moves when advance is called, and passes named
 * notifications to observers. Both let a callback change the very list being worked through:
 * advance searches the tasks afresh after each call, and post checks each copied entry against the
 * current ones.
 */
#include "ui/Notifications.h"
#include "ui/Scheduler.h"

namespace ui {

ManualScheduler::Id ManualScheduler::add(long ms, long period, std::function<void()> fn) {
  Id id = next_++;
  tasks_[id] = Task{now_ + (ms < 0 ? 0 : ms), period, std::move(fn)};
  return id;
}

ManualScheduler::Id ManualScheduler::after(long ms, std::function<void()> fn) { return add(ms, 0, std::move(fn)); }

ManualScheduler::Id ManualScheduler::every(long ms, std::function<void()> fn) {
  // A period of 0 marks a one-shot task, so a repeat of 0 ms gets a period of 1.
  return add(ms, ms > 0 ? ms : 1, std::move(fn));
}

void ManualScheduler::cancel(Id id) { tasks_.erase(id); }

// With a 10 ms repeat added at time 0, advance(25) calls it at 10 and 20, leaves its next due time
// at 30 and the clock at 25.
void ManualScheduler::advance(long ms) {
  const long long end = now_ + ms;
  for (;;) {
    // The earliest due task; ties go to the lower id (scheduled first).
    auto best = tasks_.end();
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
      if (it->second.due <= end && (best == tasks_.end() || it->second.due < best->second.due)) best = it;
    }
    if (best == tasks_.end()) break;
    now_ = best->second.due;
    Id id = best->first;
    // Copied, and the task moved on or erased before the call, because the callback may cancel its
    // own entry.
    std::function<void()> fn = best->second.fn;
    if (best->second.period > 0) {
      best->second.due += best->second.period;
    } else {
      tasks_.erase(best);
    }
    fn();  // may schedule or cancel, including itself
    (void)id;
  }
  now_ = end;
}

Notifications& Notifications::shared() {
  static Notifications centre;
  return centre;
}

Notifications::Token Notifications::observe(const std::string& name, const void* sender, Observer fn) {
  Token t = next_++;
  entries_.push_back(Entry{t, name, sender, std::move(fn)});
  return t;
}

void Notifications::remove(Token token) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->token == token) {
      entries_.erase(it);
      return;
    }
  }
}

void Notifications::post(const std::string& name, const void* sender, const UserInfo& info) {
  // Observers may add or remove observers while being called: work on a copy
  // and skip those removed meanwhile.
  std::vector<Entry> now = entries_;
  for (const Entry& e : now) {
    // An entry with a null sender hears the name from any sender.
    if (e.name != name || (e.sender && e.sender != sender)) continue;
    bool alive = false;
    for (const Entry& x : entries_) alive = alive || x.token == e.token;
    if (alive) e.fn(sender, info);
  }
}

}  // namespace ui
