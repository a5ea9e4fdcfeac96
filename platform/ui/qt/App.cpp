/*
 * Starts the Qt application, runs its event loop and brings work from other threads onto the main
 * one. Queued functions go through post; runOnMainAndWait adds a completion flag, a mutex and a
 * condition variable shared by its callers. The shutdown flag releases those callers once the loop
 * has ended, because their functions may then never run. The timer scheduler keeps one QTimer per
 * pending id and drops it when it fires for good or is cancelled.
 */
#include "ui/App.h"

#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QStyleFactory>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "KitInternal.h"
#include "ui/Kit.h"
#include "ui/Log.h"

namespace ui {

namespace {
std::atomic<bool> gShuttingDown{false};
std::mutex gWaitMutex;
std::condition_variable gWaitDone;
}  // namespace

App::App(const char* argv0, const std::string& programName, bool quitOnLastWindowClosed) {
  // A platform set by the user wins. The choice must be made before QApplication is constructed,
  // which reads it; Qt tries a list from left to right.
  const char* platform = getenv("QT_QPA_PLATFORM");
  if (!platform || !*platform) {
    bool display = (getenv("DISPLAY") && *getenv("DISPLAY")) ||
                   (getenv("WAYLAND_DISPLAY") && *getenv("WAYLAND_DISPLAY"));
    setenv("QT_QPA_PLATFORM", display ? "wayland;xcb;offscreen" : "offscreen", 1);
  }
  // Writing to a closed pipe or socket then fails with an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  // Static because QApplication keeps references to argc and argv for as long as it lives.
  static int argc = 1;
  static std::string name;
  name = argv0 && *argv0 ? argv0 : programName;
  static char* argv[] = {nullptr, nullptr};
  argv[0] = name.data();
  app_.reset(new QApplication(argc, argv));
  // Must follow the QApplication constructor, which applies the user's locale on Unix; under a
  // German one, C functions would write 1.5 as "1,5".
  setlocale(LC_NUMERIC, "C");
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  app_->setQuitOnLastWindowClosed(quitOnLastWindowClosed);
  setProgramName(programName);
  detail::becomeMainThread();
  log("user interface on the \"%s\" platform", QGuiApplication::platformName().toUtf8().constData());
}

App::~App() {
  gShuttingDown = true;
  gWaitDone.notify_all();
  app_.reset();
}

int App::exec() {
  int code = app_->exec();
  gShuttingDown = true;
  // Taking the mutex ensures that a waiter which has just tested the flag is already asleep and
  // gets the notification.
  std::lock_guard<std::mutex> lock(gWaitMutex);
  gWaitDone.notify_all();
  return code;
}

// Asks the loop to end, with a fallback: if it has not ended after two seconds, for instance
// because the main thread is blocked, _exit stops the process without running destructors. The
// helper thread is detached so the caller does not wait.
void App::exitFromAnyThread(int code) {
  post([code] { QCoreApplication::exit(code); });
  std::thread([code] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (!gShuttingDown) _exit(code);
  }).detach();
}

void post(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// Returns true only once fn has run. On the main thread fn is called directly, since waiting there
// for a queued call would block the very loop that has to run it.
bool runOnMainAndWait(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || gShuttingDown) return false;
  if (QThread::currentThread() == app->thread()) {
    fn();
    return true;
  }
  // Shared, because a waiter released by shutdown can return before the queued function sets the
  // flag.
  auto done = std::make_shared<bool>(false);
  post([fn, done] {
    fn();
    std::lock_guard<std::mutex> lock(gWaitMutex);
    *done = true;
    gWaitDone.notify_all();
  });
  std::unique_lock<std::mutex> lock(gWaitMutex);
  gWaitDone.wait(lock, [&] { return *done || gShuttingDown.load(); });
  return *done;
}

struct TimerScheduler::Impl {
  QElapsedTimer clock;
  std::map<Id, QTimer*> timers;
  Id next = 1;
};

TimerScheduler::TimerScheduler() : impl_(new Impl) { impl_->clock.start(); }

TimerScheduler::~TimerScheduler() {
  for (auto& t : impl_->timers) delete t.second;
}

long long TimerScheduler::now() const { return impl_->clock.elapsed(); }

Scheduler::Id TimerScheduler::after(long ms, std::function<void()> fn) {
  Id id = impl_->next++;
  auto* t = new QTimer;
  t->setSingleShot(true);
  // The entry goes before fn runs, so fn may cancel its own id without effect or schedule again.
  // deleteLater is needed because the timer is still emitting its signal.
  QObject::connect(t, &QTimer::timeout, [this, id, fn] {
    auto it = impl_->timers.find(id);
    if (it != impl_->timers.end()) {
      it->second->deleteLater();
      impl_->timers.erase(it);
    }
    fn();
  });
  impl_->timers[id] = t;
  t->start(ms < 0 ? 0 : static_cast<int>(ms));
  return id;
}

Scheduler::Id TimerScheduler::every(long ms, std::function<void()> fn) {
  Id id = impl_->next++;
  auto* t = new QTimer;
  QObject::connect(t, &QTimer::timeout, [fn] { fn(); });
  impl_->timers[id] = t;
  // At least 1 ms: a zero interval would fire on every turn of the event loop and keep the
  // processor busy.
  t->start(ms <= 0 ? 1 : static_cast<int>(ms));
  return id;
}

void TimerScheduler::cancel(Id id) {
  auto it = impl_->timers.find(id);
  if (it == impl_->timers.end()) return;
  it->second->stop();
  it->second->deleteLater();
  impl_->timers.erase(it);
}

}  // namespace ui
