// The notices of AmbrelStatusIcon: a pop-up notice per pop-up block of the
// plug-in, and the one sticky job-progress notice with its counters, times
// and bar, brought up to date by a one-second timer while a job runs.
// Everything here runs on the program's main thread; time comes from a
// ui::Scheduler.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "AmbrelStatusIcon.h"
#include "Toaster/Toaster.h"

// Builds a pop-up notice from a block and hands it to the stack.
std::shared_ptr<ToastWindow> createPopupNotice(const PopupArgs& popup, std::unique_ptr<ToastWindowView> view,
                                               Toaster* toaster);

// "%02d:%02d:%02d" of seconds, "??:??:??" for a negative value, at most
// maxLen characters.
std::string makeTimeStringWithSeconds(int seconds, size_t maxLen = 100);

// The notice's header for an activity ("" when it has none).
std::string statusPopupHeader(int activity);

// What the job-progress notice needs of the controller.
struct StatusProgressValues {
  int activity = 0;
  int rqItem = 0;
  int progress = 0;
  int total = 0;
  int completed = 0;
  int pending = 0;
  std::string compName;
};
// The text at creation and the text of each timer tick.
std::string statusPopupInitialText(const StatusProgressValues& v);
std::string statusPopupTickText(const StatusProgressValues& v, const std::string& elapsed,
                                const std::string& remaining);

class JobProgressNotice {
 public:
  using ViewMaker = std::function<std::unique_ptr<ToastWindowView>()>;
  // values reads the controller's job-progress fields; showStatusItem
  // enables or disables the menu's show-status item; onText hears every
  // text the notice gets (the record of a test run).
  JobProgressNotice(std::function<StatusProgressValues()> values, std::function<bool()> popupsEnabled,
                    Toaster* toaster, ui::Scheduler* scheduler, ViewMaker makeView,
                    std::function<void(bool)> showStatusItem);
  ~JobProgressNotice();

  // UPDATE_STATUS arrived.
  void showStatusPopup();
  void initStatusPopup();
  void updateStatusPopup();
  // The one-second timer.
  void progressTimer();
  void giveActiveWindowPermissionToExit();
  // The show-status menu item: brings the notice back.
  void showRenderStatus();
  // DISABLED took every notice away: the active notice is forgotten.
  void forgetActiveWindow() { m_active.reset(); }

  std::shared_ptr<ToastProgressWindow> activeWindow() const { return m_active; }
  int elapsed() const;
  int remaining() const { return m_remaining; }
  bool finished() const { return m_finished; }
  bool timerRunning() const { return m_timerRunning; }

 private:
  void stopTimer();
  int clampedProgress() const;

  std::function<StatusProgressValues()> m_values;
  std::function<bool()> m_popupsEnabled;
  Toaster* m_toaster;
  ui::Scheduler* m_scheduler;
  ViewMaker m_makeView;
  std::function<void(bool)> m_showStatusItem;

  mutable std::mutex m_elapsedLock;
  int m_elapsed = 0;
  int m_remaining = 0;
  bool m_finished = true;
  long long m_startTime = 0;
  std::shared_ptr<ToastProgressWindow> m_active;
  bool m_timerRunning = false;
  ui::Scheduler::Id m_timer = 0;
};
