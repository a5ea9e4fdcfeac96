/*
 * Calls registered listeners when the answer script may have changed, so that they can look for
 * new lines. One watcher object, a child of the application, follows the script's folder through
 * inotify, or falls back to a timer when that fails. Registering, a file change and
 * lookAtScriptSoon() all end in call(), which keeps a listener from being entered twice. Without a
 * script in the environment or without an application, the public functions do nothing.
 */
#include "ui/ScriptWatch.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <map>
#include <memory>
#include <string>

#include "ui/Log.h"
#include "ui/Script.h"

namespace ui {

namespace {

// running marks a look in progress; again notes that another was asked for meanwhile, so the
// request is not lost.
struct Listener {
  QPointer<QObject> owner;
  std::function<void()> look;
  bool running = false;
  bool again = false;
};

// One per process, made on first use and kept until the application goes.
class ScriptWatcher : public QObject {
 public:
  // The application owns the watcher, and the QPointer turns null when it is deleted, so no stale
  // pointer is handed out.
  static ScriptWatcher* instance() {
    static QPointer<ScriptWatcher> watcher;
    if (!watcher && QCoreApplication::instance()) watcher = new ScriptWatcher(QCoreApplication::instance());
    return watcher;
  }

  bool active() const { return !name_.empty(); }

  void add(QObject* owner, std::function<void()> look) {
    const long id = next_++;
    auto listener = std::make_shared<Listener>();
    listener->owner = owner;
    listener->look = std::move(look);
    listeners_[id] = listener;
    connect(owner, &QObject::destroyed, this, [this, id] { listeners_.erase(id); });
    // The first look finds lines that were there before the watch began. It waits for the event
    // loop, so look never runs inside add().
    QTimer::singleShot(0, owner, [this, id] { call(id); });
  }

  void soon(QObject* owner) {
    for (auto& entry : listeners_) {
      if (entry.second->owner != owner) continue;
      const long id = entry.first;
      QTimer::singleShot(0, owner, [this, id] { call(id); });
    }
  }

  ~ScriptWatcher() override {
    if (fd_ >= 0) close(fd_);
  }

 private:
  explicit ScriptWatcher(QObject* parent) : QObject(parent) {
    const char* script = getenv(kEnvScript);
    if (!script || !*script) return;
    // A relative script path is resolved once, against the folder current at this moment.
    const QFileInfo file(QDir::current().absoluteFilePath(QString::fromLocal8Bit(script)));
    name_ = file.fileName().toStdString();
    const std::string folder = file.absolutePath().toStdString();
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The folder is watched, so that a script replaced by a rename (or made
    // only later) is seen as well as one written in place.
    if (fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(),
                                      IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR) >= 0) {
      auto* notifier = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
      connect(notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
      return;
    }
    log("cannot watch the answer script's folder %s (%s): reading it every 100 ms", folder.c_str(), strerror(errno));
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // The timer does not check whether the file changed; each tick simply makes every listener
    // look.
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] { callAll(); });
    timer->start(100);
  }

  // Drains the queue before calling anyone, so a burst of events for one write leads to a single
  // round of looks. The loop ends only because the descriptor is non-blocking: read() fails once
  // nothing is left.
  void readEvents() {
    alignas(struct inotify_event) char buffer[8192];
    bool written = false;
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<struct inotify_event*>(p);
        // The folder reports its other files too, and events about the folder itself carry no
        // name.
        if (event->len && name_ == event->name) written = true;
        p += sizeof(struct inotify_event) + event->len;
      }
    }
    if (written) callAll();
  }

  void callAll() {
    // A look may add or remove listeners, so the loop runs over a copy of the ids; call() skips
    // those gone since.
    std::vector<long> ids;
    for (auto& entry : listeners_) ids.push_back(entry.first);
    for (long id : ids) call(id);
  }

  void call(long id) {
    auto it = listeners_.find(id);
    if (it == listeners_.end()) return;
    // This shared pointer keeps the listener alive if its owner is destroyed, and the map entry
    // erased, during look().
    std::shared_ptr<Listener> listener = it->second;
    if (!listener->owner) return;
    // Reached when look() runs the event loop and a new event comes in. The outer call repeats the
    // look instead of nesting it.
    if (listener->running) {
      listener->again = true;
      return;
    }
    listener->running = true;
    do {
      listener->again = false;
      listener->look();
    } while (listener->again && listener->owner && listeners_.count(id));
    listener->running = false;
  }

  std::string name_;
  int fd_ = -1;
  long next_ = 1;
  std::map<long, std::shared_ptr<Listener>> listeners_;
};

}  // namespace

void watchScript(QObject* owner, std::function<void()> look) {
  ScriptWatcher* watcher = ScriptWatcher::instance();
  if (!owner || !watcher || !watcher->active()) return;
  watcher->add(owner, std::move(look));
}

void lookAtScriptSoon(QObject* owner) {
  ScriptWatcher* watcher = ScriptWatcher::instance();
  if (owner && watcher && watcher->active()) watcher->soon(owner);
}

}  // namespace ui
