/*
 * Keeps the list of notices on screen and moves each through FadingIn, Shown and Leaving. Adding a
 * notice places it under the others and schedules a beat; each beat ages shown notices or advances
 * one animation, then schedules the next while the list is not empty. ToastWindow stores its own
 * state and forwards changes to its view if it has one, so the stack also works without a display.
 * m_bSkipBeat holds animation off during changes, and mutexes guard the list and the individual
 * notices.
 */
#include "Toaster.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>

// ---------------------------------------------------------------------------
// One notice

ToastWindow::ToastWindow(int style, std::unique_ptr<ToastWindowView> view, Toaster* toaster)
    : m_style(style), m_view(std::move(view)), m_toaster(toaster) {
  if (m_view) m_view->setOwner(this);
}

ToastWindow::~ToastWindow() { close(); }

// Only marks the notice; the shrinking and removal happen in heartbeat, so a notice that is not on
// the stack stays as it is.
void ToastWindow::closeWindow() {
  if (m_toaster) m_toaster->lock();
  m_state = Leaving;
  if (m_toaster) m_toaster->unlock();
}

void ToastWindow::setHeader(const std::string& text) {
  m_header = text;
  if (m_view) m_view->setHeader(text);
}

void ToastWindow::setMessage(const std::string& text) {
  m_message = text;
  // A new message drops the link, so appendURL has to be called again after it.
  m_url.clear();
  if (m_view) m_view->setMessage(text);
}

void ToastWindow::appendURL(const std::string& text, const std::string& url, const ui::Rgba& colour) {
  m_message += text;
  m_url = url;
  if (m_view) m_view->appendURL(text, url, colour);
}

void ToastWindow::incrementTickCount() {
  // Beats come every 10 ms, so there are 100 ticks to a second: a display time of 10 allows 1000.
  // A sticky notice starts counting again at the limit.
  if (++m_ticks < static_cast<long>(100 * m_displayTime)) return;
  m_ticks = 0;
  if (!m_sticky) m_state = Leaving;
}

void ToastWindow::setFrame(const ui::Rect& frame, bool animate) {
  m_frame = frame;
  if (m_view) m_view->setFrame(frame, animate);
}

void ToastWindow::setOpacity(double opacity) {
  m_opacity = opacity;
  if (m_view) m_view->setOpacity(opacity);
}

void ToastWindow::orderFront() {
  m_visible = true;
  if (m_view) m_view->orderFront();
}

void ToastWindow::orderOut() {
  m_visible = false;
  if (m_view) m_view->orderOut();
}

// Closing is final and happens once; the flag makes the destructor's call harmless after an
// earlier close.
void ToastWindow::close() {
  if (m_closed) return;
  m_closed = true;
  m_visible = false;
  if (m_view) m_view->close();
}

void ToastProgressWindow::setProgressRangeWithMin(double min, double max) {
  m_min = min;
  m_max = max;
  m_value = min;
  if (view()) view()->setProgressRange(min, max);
}

void ToastProgressWindow::setProgressValue(double value) {
  m_value = value;
  if (view()) view()->setProgressValue(value);
}

// ---------------------------------------------------------------------------
// The stack

Toaster::Toaster(ui::Scheduler* scheduler, std::function<ToasterScreen()> screen)
    : m_scheduler(scheduler), m_screen(std::move(screen)) {}

Toaster::~Toaster() {
  // The pending callback captures this and must not run after the stack is gone.
  if (m_beatScheduled && m_scheduler) m_scheduler->cancel(m_beat);
}

// The y of the top panel's lower edge, as y grows upwards: a screen 900 high with a panel of 24
// gives 876.
double Toaster::top() const {
  const ToasterScreen s = m_screen ? m_screen() : ToasterScreen();
  return s.height - s.statusBarThickness;
}

// A flag, not a counter: the first unlock ends the pause however many locks came before it.
// popupToastWindow, removeToasterWindow and purge clear it too, so calling them between lock and
// unlock ends the pause early.
void Toaster::lock() {
  m_bSkipBeat = true;
  usleep(100);
}

void Toaster::unlock() { m_bSkipBeat = false; }

size_t Toaster::getNumberOfInstalledWindows() const {
  std::lock_guard<std::recursive_mutex> g(m_listLock);
  return m_toastWindows.size();
}

// Returns a copy, so callers can remove notices from the list while they loop, and the copied
// pointers keep those notices alive.
std::vector<std::shared_ptr<ToastWindow>> Toaster::windows() const {
  std::lock_guard<std::recursive_mutex> g(m_listLock);
  return m_toastWindows;
}

bool Toaster::contains(const ToastWindow* window) const {
  std::lock_guard<std::recursive_mutex> g(m_listLock);
  for (const auto& w : m_toastWindows)
    if (w.get() == window) return true;
  return false;
}

void Toaster::scheduleBeat() {
  // One beat at a time: a notice placed while a beat is still pending (the
  // list emptied and filled again in between) does not start a second
  // chain of beats, which would animate twice as fast.
  if (m_beatScheduled || !m_scheduler) return;
  m_beatScheduled = true;
  m_beat = m_scheduler->after(kBeatMs, [this] {
    // Cleared before heartbeat runs; otherwise heartbeat could not schedule the next beat and the
    // chain would stop.
    m_beatScheduled = false;
    heartbeat();
  });
}

void Toaster::popupToastWindow(const std::shared_ptr<ToastWindow>& window) {
  if (!window) return;
  m_bSkipBeat = true;
  window->setWindowState(ToastWindow::FadingIn);
  const double g = m_settings.windowGap;
  const ui::Size size = window->getWindowSize();
  // Sums the gaps and heights down to the new notice's lower edge. With a top of 876, a gap of 10
  // and a notice 130 high already there, one 99 high gets t = 109 + 140 = 249 and y = 627.
  double t = g + size.height;
  {
    std::lock_guard<std::recursive_mutex> lk(m_listLock);
    for (const auto& w : m_toastWindows) t += g + w->getWindowSize().height;
  }
  const ToasterScreen screen = m_screen ? m_screen() : ToasterScreen();
  const ui::Rect frame{screen.width - g - size.width, top() - t, size.width, size.height};
  size_t count = 0;
  {
    std::lock_guard<std::recursive_mutex> wl(window->lock());
    std::lock_guard<std::recursive_mutex> lk(m_listLock);
    m_toastWindows.push_back(window);
    count = m_toastWindows.size();
  }
  window->setFrame(frame, false);
  // Made transparent before it is ordered front, so that it does not flash at full opacity ahead
  // of the fade.
  window->setOpacity(0);
  window->orderFront();
  m_bSkipBeat = false;
  if (count >= 1) scheduleBeat();
}

void Toaster::heartbeat() {
  if (!m_bSkipBeat) {
    std::vector<std::shared_ptr<ToastWindow>> list = windows();
    for (const auto& w : list) {
      const int state = w->getWindowState();
      if (state == ToastWindow::Shown) {
        w->incrementTickCount();
        // Shown notices are aged until the loop meets one that animates; the break there means
        // those further down gain no tick on this beat.
        continue;
      }
      if (state == ToastWindow::Leaving) {
        contractWindow(w);
        break;
      }
      if (state == ToastWindow::FadingIn) {
        growWindow(w.get());
        break;
      }
    }
  }
  // Runs on skipped beats as well, so a lock delays the animation without ending the chain. An
  // empty list ends it until the next popupToastWindow.
  if (getNumberOfInstalledWindows() > 0) scheduleBeat();
}

void Toaster::growWindow(ToastWindow* w) {
  std::lock_guard<std::recursive_mutex> g(w->lock());
  const double opacity = w->opacity() + 1.0 / kSteps;
  w->setOpacity(opacity);
  // 43 steps of a fiftieth reach 0.86; the small margin absorbs rounding.
  if (opacity >= 0.85 - 1e-9) w->setWindowState(ToastWindow::Shown);
  w->setFrame(w->frame(), false);
}

void Toaster::contractWindow(const std::shared_ptr<ToastWindow>& w) {
  m_bSkipBeat = true;
  bool removed = false;
  {
    std::lock_guard<std::recursive_mutex> g(w->lock());
    // The step comes from the fixed window size and not the shrinking frame, so each beat takes
    // off the same amount: 2 for a height of 100.
    const double d = w->getWindowSize().height / kSteps;
    ui::Rect frame = w->frame();
    frame.height -= d;
    // Raising y by what the height loses keeps the top edge in place while the bottom moves up.
    frame.y += d;
    const double opacity = w->opacity() - 0.06;
    // From 0.86, fourteen steps of 0.06 leave 0.02; the fifteenth falls below zero and removes the
    // notice.
    if (opacity > 1e-9) {
      w->setOpacity(opacity);
      w->setFrame(frame, false);
    } else {
      w->setOpacity(0);
      removeFromList(w.get());
      w->orderOut();
      // With other behaviours the view stays usable and the notice can be popped up again.
      if (w->getCloseBehaviour() == 1) w->close();
      removed = true;
    }
  }
  if (removed) shiftWindowsBack();
  m_bSkipBeat = false;
}

// Re-stacks from the top in list order, using each frame's current height: heights 99 and 130
// under a top of 876 land at y 767 and 627. The view is asked to animate the move.
void Toaster::shiftWindowsBack() {
  const double g = m_settings.windowGap;
  const double t = top();
  std::lock_guard<std::recursive_mutex> lk(m_listLock);
  double s = 0;
  for (const auto& w : m_toastWindows) {
    ui::Rect frame = w->frame();
    s += g + frame.height;
    frame.y = t - s;
    w->setFrame(frame, true);
  }
}

void Toaster::removeFromList(const ToastWindow* w) {
  std::lock_guard<std::recursive_mutex> lk(m_listLock);
  m_toastWindows.erase(std::remove_if(m_toastWindows.begin(), m_toastWindows.end(),
                                      [w](const std::shared_ptr<ToastWindow>& x) { return x.get() == w; }),
                       m_toastWindows.end());
}

// A null window removes nothing, but the others are still re-stacked.
void Toaster::removeToasterWindow(const std::shared_ptr<ToastWindow>& window) {
  lock();
  if (window) {
    window->orderOut();
    removeFromList(window.get());
  }
  unlock();
  shiftWindowsBack();
}

void Toaster::purge() {
  lock();
  // Loops over a copy, which keeps each notice alive for orderOut and close after it has left the
  // list.
  for (const auto& w : windows()) {
    removeFromList(w.get());
    w->orderOut();
    w->close();
  }
  unlock();
}
