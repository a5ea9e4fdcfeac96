// The notice stack of AmbrelStatusIcon: small borderless notices that fade
// in at the top right of the main screen just below the top panel, stack
// downwards, stay for their time to live and shrink away, after which the
// notices below move up. One beat of 10 ms (through a ui::Scheduler, so
// tests step time by hand) drives every notice; only one notice animates
// per beat.
//
// Frames are in the main screen's bottom-up coordinates (origin at the
// screen's bottom left, y growing upwards); the view converts them.
// Everything here runs on the program's main thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/Color.h"
#include "ui/Geometry.h"
#include "ui/Scheduler.h"

class ToastWindow;

// What a notice shows; the stack and the notice drive it.
class ToastWindowView {
 public:
  virtual ~ToastWindowView() = default;
  // The notice the view shows (its close button acts on it).
  virtual void setOwner(ToastWindow*) {}
  virtual void setFrame(const ui::Rect& frame, bool animate) = 0;
  virtual void setOpacity(double opacity) = 0;
  virtual void orderFront() = 0;
  virtual void orderOut() = 0;
  // The notice is gone for good.
  virtual void close() = 0;
  virtual void setHeader(const std::string& text) = 0;
  virtual void setMessage(const std::string& text) = 0;
  virtual void appendURL(const std::string& text, const std::string& url, const ui::Rgba& colour) = 0;
  // The progress notice's bar (nothing for a plain notice).
  virtual void setProgressRange(double, double) {}
  virtual void setProgressValue(double) {}
};

class Toaster;

class ToastWindow {
 public:
  enum State { FadingIn = 0, Shown = 1, Leaving = 2 };

  ToastWindow(int style, std::unique_ptr<ToastWindowView> view, Toaster* toaster);
  virtual ~ToastWindow();
  ToastWindow(const ToastWindow&) = delete;
  ToastWindow& operator=(const ToastWindow&) = delete;

  int style() const { return m_style; }
  void setSticky(bool on) { m_sticky = on; }
  bool isSticky() const { return m_sticky; }
  // 1: leaving ends with order-out and close; else order-out only.
  void setCloseBehaviour(int b) { m_closeBehaviour = b; }
  int getCloseBehaviour() const { return m_closeBehaviour; }
  // The close button: leaves on the next beats, sticky or not.
  void closeWindow();

  void setHeader(const std::string& text);
  void setMessage(const std::string& text);
  void appendURL(const std::string& text, const std::string& url, const ui::Rgba& colour);
  const std::string& header() const { return m_header; }
  const std::string& message() const { return m_message; }
  const std::string& url() const { return m_url; }

  void setWindowSize(ui::Size s) { m_windowSize = s; }
  ui::Size getWindowSize() const { return m_windowSize; }
  void setTimeToLive(double seconds) { m_displayTime = seconds; }
  double getTimeToLive() const { return m_displayTime; }
  void setWindowState(int s) { m_state = s; }
  int getWindowState() const { return m_state; }
  void incrementTickCount();
  void resetTickCount() { m_ticks = 0; }
  long getTickCount() const { return m_ticks; }

  // On-screen state, as the stack sets it.
  const ui::Rect& frame() const { return m_frame; }
  void setFrame(const ui::Rect& frame, bool animate);
  double opacity() const { return m_opacity; }
  void setOpacity(double opacity);
  void orderFront();
  void orderOut();
  bool isVisible() const { return m_visible; }
  // Closes the view; a closed notice is gone for good.
  void close();
  bool isClosed() const { return m_closed; }

  std::recursive_mutex& lock() { return m_lock; }
  ToastWindowView* view() { return m_view.get(); }
  Toaster* toaster() { return m_toaster; }

 private:
  int m_style;
  int m_state = Shown;
  int m_closeBehaviour = 1;
  ui::Size m_windowSize{250, 135};
  double m_displayTime = 100;
  bool m_sticky = false;
  long m_ticks = 0;
  ui::Rect m_frame;
  double m_opacity = 1;
  bool m_visible = false;
  bool m_closed = false;
  std::string m_header, m_message, m_url;
  std::recursive_mutex m_lock;
  std::unique_ptr<ToastWindowView> m_view;
  Toaster* m_toaster;
};

// The job-progress notice: a notice with a bar.
class ToastProgressWindow : public ToastWindow {
 public:
  using ToastWindow::ToastWindow;
  void setProgressRangeWithMin(double min, double max);
  void setProgressValue(double value);
  double progressValue() const { return m_value; }
  double progressMin() const { return m_min; }
  double progressMax() const { return m_max; }

 private:
  double m_min = 0, m_max = 1, m_value = 0;
};

struct ToasterSettings {
  int emitterDirection = 0;
  int popupMode = 0;
  double windowGap = 10.0;
  double defaultTransitionTime = 0.1;
  double defaultTimeToLive = 10.0;
  ui::Point emitterOrigin{100, 100};
};

// The main screen as the stack places notices: its frame's size (bottom-up)
// and the thickness of the top panel.
struct ToasterScreen {
  double width = 0;
  double height = 0;
  double statusBarThickness = 0;
};

class Toaster {
 public:
  static constexpr int kSteps = 50;
  static constexpr long kBeatMs = 10;

  Toaster(ui::Scheduler* scheduler, std::function<ToasterScreen()> screen);
  ~Toaster();

  // Places the notice below the others, transparent, and starts it fading
  // in; starts the beat when it is not running.
  void popupToastWindow(const std::shared_ptr<ToastWindow>& window);
  // Takes the notice off the screen at once (not closed); the others close
  // the gap.
  void removeToasterWindow(const std::shared_ptr<ToastWindow>& window);
  // Takes every notice off the screen and closes it.
  void purge();
  // Animation passes are skipped between lock and unlock.
  void lock();
  void unlock();
  size_t getNumberOfInstalledWindows() const;
  std::vector<std::shared_ptr<ToastWindow>> windows() const;
  bool contains(const ToastWindow* window) const;
  bool beatScheduled() const { return m_beatScheduled; }
  ToasterSettings& settings() { return m_settings; }

  // One beat (the timer's callback).
  void heartbeat();

 private:
  void scheduleBeat();
  void growWindow(ToastWindow* w);
  void contractWindow(const std::shared_ptr<ToastWindow>& w);
  void shiftWindowsBack();
  void removeFromList(const ToastWindow* w);
  double top() const;

  ui::Scheduler* m_scheduler;
  std::function<ToasterScreen()> m_screen;
  ToasterSettings m_settings;
  mutable std::recursive_mutex m_listLock;
  std::vector<std::shared_ptr<ToastWindow>> m_toastWindows;
  std::atomic<bool> m_bSkipBeat{false};
  bool m_beatScheduled = false;
  ui::Scheduler::Id m_beat = 0;
};
