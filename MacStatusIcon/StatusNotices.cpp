/*
 * Builds the text, size and lifetime of notices and hands them to the Toaster stack, which places
 * and animates them. One function makes a self-contained pop-up; JobProgressNotice keeps a single
 * long-lived notice in m_active. A progress of 0 starts a fresh notice and timer, later values
 * move the bar and the remaining-time estimate, and the timer rewrites the text once a second.
 * Progress, counters and activity are read anew through m_values, so the controller must store its
 * new values before calling showStatusPopup.
 */
#include "StatusNotices.h"

#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include "Vexo_Logging.h"

// Size and text are set before popupToastWindow, because the stack reads the window size to place
// the notice. With a null toaster the notice is built and returned but not shown.
std::shared_ptr<ToastWindow> createPopupNotice(const PopupArgs& popup, std::unique_ptr<ToastWindowView> view,
                                               Toaster* toaster) {
  auto notice = std::make_shared<ToastWindow>(0, std::move(view), toaster);
  const bool link = !popup.url.empty();
  // The height counts the message without the link's text.
  const std::string message = link ? popup.message + "\n" : popup.message;
  notice->setMessage(message);
  // This has to follow setMessage, which clears the stored URL and replaces the text.
  if (link) notice->appendURL("Click here for more info.", popup.url, ui::Rgba{0.8f, 0.8f, 1.0f, 1.0f});
  notice->setHeader("Ambrel Pro");
  // The plug-in gives the display time in milliseconds; a notice stays at
  // least 10 seconds, and a negative time keeps it until it is closed.
  const double seconds = popup.displayForMs / 1000;
  notice->setTimeToLive(seconds >= 10 ? seconds : 10);
  // Sticky makes the tick count start over instead of ending the notice, so the 10 seconds set
  // above do not remove it.
  if (popup.displayForMs < 0) notice->setSticky(true);
  const double length = static_cast<double>(message.size());
  // Estimates 25 characters to a line and 18 units a line, with one line spare, one more for the
  // link and 45 for the frame. A message of 50 characters without a link gives (2 + 0 + 1) * 18 +
  // 45 = 99. The cast to long drops the fraction.
  const double height = static_cast<double>(static_cast<long>((length / 25 + (link ? 1 : 0) + 1) * 18 + 45));
  notice->setWindowSize({200, height});
  if (toaster) toaster->popupToastWindow(notice);
  return notice;
}

std::string makeTimeStringWithSeconds(int seconds, size_t maxLen) {
  char buffer[100];
  if (seconds < 0) {
    snprintf(buffer, sizeof buffer, "??:??:??");
  } else {
    const int hours = seconds / 3600;
    // Minutes are the total minutes less those in whole hours: 3725 seconds gives 1 hour, 62 - 60
    // = 2 minutes and 5 seconds, "01:02:05".
    const int minutes = seconds / 60 - 60 * hours;
    snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", hours, minutes, seconds % 60);
  }
  std::string out = buffer;
  // Keeps maxLen - 1 characters, as if one were reserved for a terminator: 6 leaves "01:02". Zero
  // means no cut, and testing it first keeps the unsigned subtraction from wrapping.
  if (maxLen > 0 && out.size() > maxLen - 1) out.resize(maxLen - 1);
  return out;
}

// The same activity codes select the texts in statusPopupInitialText and statusPopupTickText, so a
// new code needs a case in all three.
std::string statusPopupHeader(int activity) {
  switch (activity) {
    case 0: return "No Job";
    case 1: return "Fast Preview";
    case 2: return "Fast Render";
    case 3: return "Spec. Preview";
    case 4: return "Quevane";
    case 5: return "Spec. Render";
    case 6: return "Commit to Disk";
    case 9: return "Precomp Proxy";
    default: return "";
  }
}

namespace {

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 1023 characters is cut off by vsnprintf. The attribute on the declaration lets the
// compiler check the arguments against the format.
std::string format(const char* f, ...) {
  char buffer[1024];
  va_list ap;
  va_start(ap, f);
  vsnprintf(buffer, sizeof buffer, f, ap);
  va_end(ap);
  return buffer;
}

std::string frameCounters(const StatusProgressValues& v) {
  return format("Total Frames:\t\t\t%d\nCompleted Frames:\t\t%d\nPending Frames:\t\t%d\n", v.total, v.completed,
                v.pending);
}

}  // namespace

std::string statusPopupInitialText(const StatusProgressValues& v) {
  switch (v.activity) {
    case 1: return "Elapsed Time:\t\t00:00:00\nRemaining Time:\t??:??:??\n";
    case 2:
    case 6: return format("Render Queue Item:\t%d\nElapsed Time:\t\t00:00:00\nRemaining Time:\t??:??:??\n", v.rqItem);
    case 4: return format("Render Queue Item:\t\t%d\nElapsed Time:\t\t00:00:00\nRemaining Time:\t??:??:??\n", v.rqItem);
    case 3:
    case 5:
    case 9: return frameCounters(v);
    default: return "";
  }
}

std::string statusPopupTickText(const StatusProgressValues& v, const std::string& elapsed,
                                const std::string& remaining) {
  switch (v.activity) {
    case 1: return format("Elapsed Time:\t\t%s\nRemaining Time:\t%s\n", elapsed.c_str(), remaining.c_str());
    case 2:
    case 4:
    case 6:
      return format("Render Queue Item:\t%d\nElapsed Time:\t\t%s\nRemaining Time:\t%s\n", v.rqItem, elapsed.c_str(),
                    remaining.c_str());
    case 3: return frameCounters(v);
    case 5:
    // The name is joined outside format(), so its length does not count against that buffer.
    case 9: return v.compName + "\n" + frameCounters(v);
    default: return "";
  }
}

// ---------------------------------------------------------------------------

JobProgressNotice::JobProgressNotice(std::function<StatusProgressValues()> values,
                                     std::function<bool()> popupsEnabled, Toaster* toaster,
                                     ui::Scheduler* scheduler, ViewMaker makeView,
                                     std::function<void(bool)> showStatusItem)
    : m_values(std::move(values)),
      m_popupsEnabled(std::move(popupsEnabled)),
      m_toaster(toaster),
      m_scheduler(scheduler),
      m_makeView(std::move(makeView)),
      m_showStatusItem(std::move(showStatusItem)) {}

// The timer callback captures this, so it must be cancelled before the object goes away.
JobProgressNotice::~JobProgressNotice() { stopTimer(); }

int JobProgressNotice::elapsed() const {
  std::lock_guard<std::mutex> g(m_elapsedLock);
  return m_elapsed;
}

// Limits only the upper end. Negative values pass through because updateStatusPopup takes them as
// the end of the job.
int JobProgressNotice::clampedProgress() const {
  const int p = m_values().progress;
  return p > 100 ? 100 : p;
}

void JobProgressNotice::stopTimer() {
  if (m_timerRunning && m_scheduler) m_scheduler->cancel(m_timer);
  m_timerRunning = false;
}

// A non-zero progress without an active notice does nothing: a job gets its notice only from a
// report of 0.
void JobProgressNotice::showStatusPopup() {
  const int progress = clampedProgress();
  vexo_logDev("**** SHOW STATUS POPUP ****");
  vexo_logDev("_progress %d  _activeProgressWindow: %s _progressFinished: %s", progress,
              m_active ? "Instance" : "NIL", m_finished ? "true" : "false");
  if (progress == 0) {
    if (m_active) {
      giveActiveWindowPermissionToExit();
      m_finished = true;
    }
    initStatusPopup();
  } else if (m_active) {
    updateStatusPopup();
  }
}

void JobProgressNotice::initStatusPopup() {
  vexo_logDev("Initializing Status Popup");
  if (m_active) {
    m_toaster->removeToasterWindow(m_active);
    // removeToasterWindow ends by unlocking, and the lock is a plain flag, so the lock for closing
    // is taken after that call and not around it.
    m_toaster->lock();
    m_active->close();
    m_toaster->unlock();
    m_active.reset();
  }
  stopTimer();
  m_finished = false;
  if (m_scheduler) {
    m_timer = m_scheduler->every(1000, [this] { progressTimer(); });
    m_timerRunning = true;
  }
  {
    std::lock_guard<std::mutex> g(m_elapsedLock);
    m_elapsed = 0;
  }
  m_remaining = -1;
  m_startTime = static_cast<long long>(time(nullptr));

  auto notice = std::make_shared<ToastProgressWindow>(0, m_makeView ? m_makeView() : nullptr, m_toaster);
  // With behaviour 2 the notice is ordered out but not closed when it leaves, which lets
  // showRenderStatus bring the same one back.
  notice->setCloseBehaviour(2);
  notice->setSticky(true);
  notice->setProgressRangeWithMin(0, 100);
  notice->setTimeToLive(10);
  const StatusProgressValues v = m_values();
  notice->setHeader(statusPopupHeader(v.activity));
  notice->setMessage(statusPopupInitialText(v));
  const int progress = v.progress > 100 ? 100 : v.progress;
  notice->setProgressValue(progress < 0 ? 0 : progress);
  notice->setWindowSize({200, 130});
  // The notice becomes active even when pop-ups are disabled, so updates reach it and the menu
  // item can still show it.
  m_active = notice;
  if (m_popupsEnabled && m_popupsEnabled()) m_toaster->popupToastWindow(notice);
  if (m_showStatusItem) m_showStatusItem(true);
}

// Elapsed time is a count of calls, not a clock reading, and it advances even when there is no
// notice to update.
void JobProgressNotice::progressTimer() {
  int e;
  {
    std::lock_guard<std::mutex> g(m_elapsedLock);
    e = ++m_elapsed;
  }
  const std::string elapsedText = makeTimeStringWithSeconds(e);
  const std::string remainingText = makeTimeStringWithSeconds(m_remaining);
  if (!m_active) return;
  // The local pointer keeps the notice alive, and its mutex valid, until the guard is released.
  std::shared_ptr<ToastProgressWindow> notice = m_active;
  std::lock_guard<std::recursive_mutex> g(notice->lock());
  const StatusProgressValues v = m_values();
  const std::string text = statusPopupTickText(v, elapsedText, remainingText);
  m_toaster->lock();
  const int progress = v.progress > 100 ? 100 : v.progress;
  if (progress > 0) notice->setProgressValue(progress);
  notice->setMessage(text);
  m_toaster->unlock();
}

void JobProgressNotice::updateStatusPopup() {
  if (!m_active) {
    vexo_logDev("could not update progress window: _activeProgressWindow = nil");
    return;
  }
  const int progress = clampedProgress();
  // m_finished lets the first negative report alone release the notice; repeats would otherwise
  // restart its two-second countdown.
  if (progress < 0 && !m_finished) {
    m_remaining = 0;
    m_finished = true;
    giveActiveWindowPermissionToExit();
    return;
  }
  std::shared_ptr<ToastProgressWindow> notice = m_active;
  std::unique_lock<std::recursive_mutex> g(notice->lock());
  if (progress < 100) {
    const int e = elapsed();
    if (e > 0 && progress != 0) {
      // Scales the elapsed time to 100 percent and takes off what has passed: 30 seconds at 25
      // percent gives 30 * 4 - 30 = 90. The result is held at 1 or more while the job is
      // unfinished.
      const int estimate = static_cast<int>(e * (100.0 / progress)) - e;
      m_remaining = estimate < 1 ? 1 : estimate;
    }
    m_toaster->lock();
    if (progress > 0) notice->setProgressValue(progress);
    m_toaster->unlock();
  } else {
    stopTimer();
    m_toaster->lock();
    notice->setProgressValue(100);
    m_toaster->unlock();
    g.unlock();
    // The timer is stopped, so one call by hand writes the last text; it also adds one to the
    // elapsed count. m_finished stays unset here, so a later negative report can still release the
    // notice.
    progressTimer();
  }
}

// Once shown, the notice stays 2 more seconds, or 200 beats, and then leaves. The tick count is
// reset because ticks gathered while sticky could already exceed the new limit.
void JobProgressNotice::giveActiveWindowPermissionToExit() {
  vexo_logDev("Giving popup window permission to exit");
  stopTimer();
  if (!m_active) return;
  m_toaster->lock();
  m_active->setSticky(false);
  m_active->setTimeToLive(2);
  m_active->resetTickCount();
  m_toaster->unlock();
}

void JobProgressNotice::showRenderStatus() {
  if (!m_active) return;
  m_toaster->lock();
  m_active->setSticky(true);
  m_active->resetTickCount();
  m_active->setCloseBehaviour(2);
  m_toaster->unlock();
  // popupToastWindow appends without looking for duplicates, so a notice still on the stack must
  // not be passed again.
  if (!m_toaster->contains(m_active.get())) m_toaster->popupToastWindow(m_active);
}
