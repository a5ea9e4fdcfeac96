// The application object of a companion program (Quevane, the status icon,
// Stowbay, the support tool, Adaptsmith): one per program, made in main()
// after the program has read its own arguments.
//   - Qt sees argv[0] only, so it strips none of the program's arguments.
//   - QT_QPA_PLATFORM is respected; unset, "wayland;xcb;offscreen" with a
//     display variable, else "offscreen".
//   - LC_NUMERIC is "C" again right after Qt set the locale.
//   - Fusion style; SIGPIPE ignored (a write to a dead parent is an error).
// The thread that makes the App is the main thread of the layer.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/Scheduler.h"

class QApplication;

namespace ui {

class App {
 public:
  App(const char* argv0, const std::string& programName, bool quitOnLastWindowClosed);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the event loop; the code given to exit.
  int exec();
  // From any thread: ends the loop with code once the event in progress is
  // done; the process ends with code if the loop has not ended 2 s later.
  static void exitFromAnyThread(int code);

 private:
  std::unique_ptr<QApplication> app_;
};

// From any thread: runs fn on the main thread, in posting order.
void post(std::function<void()> fn);
// Runs fn on the main thread and waits for it (directly when already
// there); false without running it once the loop is shutting down. The
// caller must hold no lock the main thread may need.
bool runOnMainAndWait(std::function<void()> fn);

// The Scheduler on the main thread's timers.
class TimerScheduler : public Scheduler {
 public:
  TimerScheduler();
  ~TimerScheduler() override;
  long long now() const override;
  Id after(long ms, std::function<void()> fn) override;
  Id every(long ms, std::function<void()> fn) override;
  void cancel(Id id) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
