/*
 * Ties the user interface to a Qt application object, either the host's or one made here on first
 * need. attach or becomeMainThread records the calling thread, and available refuses use from
 * other threads or without an application that supports widgets. pump gives Qt a short slice of
 * time and runs pending scripts, and detach closes the dialogs and deletes the application only if
 * it was made here. The remaining functions serve scripted runs, with snapshots and a record of
 * dialogs nobody answered.
 */
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <QApplication>
#include <QDir>
#include <QSaveFile>
#include <QFont>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include "KitInternal.h"
#include "ui/IdDialog.h"
#include "ui/Kit.h"
#include "ui/Log.h"

namespace ui {

namespace {

// Set after gMainThread is stored, so a thread that reads true here also sees the right thread id.
std::atomic<bool> gAttached{false};
std::thread::id gMainThread;
// A companion program made its own App: it is started as a numbered child
// (VEXO_BKGRND_INSTANCE set) but has a user interface of its own.
std::atomic<bool> gProgramApp{false};
// Stays null when the host already had an application, which detach then leaves alone.
QApplication* gOwnApp = nullptr;
int gModalDepth = 0;
// A static inside a function is built at the first call, so the name is usable even during static
// initialization.
std::string& programNameRef() {
  static std::string name = "host";
  return name;
}

std::string threadText() {
  std::ostringstream s;
  s << std::this_thread::get_id();
  return s.str();
}

bool offscreenPlatform() {
  QString p = QGuiApplication::platformName();
  return p == "offscreen" || p == "minimal";
}

// Works byte by byte: "a/b c" becomes "a_b_c", and a two-byte UTF-8 letter becomes two
// underscores. The result is cut to 80 characters.
std::string safeName(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    out += ok ? c : '_';
  }
  return out.substr(0, 80);
}

}  // namespace

void setProgramName(const std::string& name) { programNameRef() = name; }
const std::string& programName() { return programNameRef(); }

bool available(const char* what) {
  const char* role = getenv("VEXO_BKGRND_INSTANCE");
  const char* why = nullptr;
  if (role && !gProgramApp.load()) {
    why = "background instance";
  } else if (!gAttached.load()) {
    why = "not attached";
  } else if (std::this_thread::get_id() != gMainThread) {
    // ensureApp comes last because it may create the QApplication, which must happen on the main
    // thread.
    why = "not the main thread";
  } else if (!plugin::ensureApp()) {
    why = "no application object";
  }
  if (!why) return true;
  log("UI refused: %s (%s, thread %s)", what ? what : "?", why, threadText().c_str());
  return false;
}

bool mainScreenAvailable(Rect* out) {
  const char* fixed = getenv("AMBREL_UI_SCREEN");
  if (fixed && *fixed) {
    int w = 0, h = 0, top = 0;
    // "1280x800+24" gives an area 1280 wide and 776 high that starts at y 24. The "+24" may be
    // left out; a text without two positive sizes falls through to the real screen.
    int n = sscanf(fixed, "%dx%d+%d", &w, &h, &top);
    if (n >= 2 && w > 0 && h > 0) {
      *out = Rect{0, double(top), double(w), double(h - top)};
      return true;
    }
  }
  if (!QCoreApplication::instance()) return false;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return false;
  QRect r = screen->availableGeometry();
  *out = Rect{double(r.x()), double(r.y()), double(r.width()), double(r.height())};
  return true;
}

QFont font(FontKind kind, int pixelSize) {
  QFont f(kind == FontKind::Fixed ? "DejaVu Sans Mono" : "DejaVu Sans");
  if (kind == FontKind::Fixed) f.setStyleHint(QFont::Monospace);
  f.setBold(kind == FontKind::Bold);
  // Qt requires a positive pixel size, so zero and negative sizes become 12.
  f.setPixelSize(pixelSize > 0 ? pixelSize : 12);
  return f;
}

int modalDepth() { return gModalDepth; }

namespace plugin {

void attach() {
  // A background instance stays unattached, which makes pump and detach do nothing.
  if (getenv("VEXO_BKGRND_INSTANCE")) return;
  gMainThread = std::this_thread::get_id();
  gAttached.store(true);
}

bool attached() { return gAttached.load(); }

bool ensureApp() {
  QCoreApplication* existing = QCoreApplication::instance();
  if (existing) {
    if (!qobject_cast<QApplication*>(existing)) {
      log("the host's application object has no widgets");
      return false;
    }
    return true;
  }
  const char* platform = getenv("QT_QPA_PLATFORM");
  if (!platform || !*platform) {
    bool display = (getenv("DISPLAY") && *getenv("DISPLAY")) ||
                   (getenv("WAYLAND_DISPLAY") && *getenv("WAYLAND_DISPLAY"));
    // The list ends with "offscreen": a display that cannot be reached never
    // aborts the host.
    setenv("QT_QPA_PLATFORM", display ? "wayland;xcb;offscreen" : "offscreen", 1);
  }
  QCoreApplication::setAttribute(Qt::AA_PluginApplication);
  const char* current = setlocale(LC_ALL, nullptr);
  // On Unix, QApplication's constructor sets the locale from the environment, which could change
  // the host's decimal point. The name is copied because later setlocale calls may overwrite the
  // returned buffer.
  std::string saved = current ? current : "C";
  // QApplication keeps referring to argc and argv for as long as it lives, so they are static.
  static int argc = 1;
  static char name[] = "AmbrelPro";
  static char* argv[] = {name, nullptr};
  gOwnApp = new QApplication(argc, argv);
  // Closing the last dialog must not make Qt quit inside the host.
  gOwnApp->setQuitOnLastWindowClosed(false);
  setlocale(LC_ALL, saved.c_str());
  log("user interface on the \"%s\" platform", QGuiApplication::platformName().toUtf8().constData());
  return true;
}

void pump() {
  if (!gAttached.load() || std::this_thread::get_id() != gMainThread || getenv("VEXO_BKGRND_INSTANCE")) return;
  // Inside a modal dialog that dialog's own loop handles the events.
  if (!QCoreApplication::instance() || gModalDepth > 0) return;
  QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // processEvents by itself does not carry out deleteLater requests when no event loop is running,
  // so they are delivered explicitly.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  IdDialog::pumpScripts();
}

void detach() {
  if (!gAttached.load() || std::this_thread::get_id() != gMainThread) return;
  // Widgets must not outlive the QApplication, so the dialogs are closed before it is deleted.
  IdDialog::closeAll();
  if (gOwnApp) {
    delete gOwnApp;
    gOwnApp = nullptr;
  }
  gAttached.store(false);
}

}  // namespace plugin

namespace test {

std::string snapshot(QWidget* widget, const std::string& name) {
  if (!widget) return "";
  const char* dir = getenv(kEnvSnapshots);
  QString folder = QString::fromUtf8(dir && *dir ? dir : "ui-snapshots");
  if (!QDir().mkpath(folder)) return "";
  QString path = folder + "/" + QString::fromUtf8(name.c_str()) + ".png";
  // Written beside its place and renamed over it, so that whoever reads the
  // picture (a test, another run writing the same name) never sees half of it.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || !widget->grab().save(&file, "PNG") || !file.commit()) {
    log("cannot save the snapshot %s", path.toUtf8().constData());
    return "";
  }
  return path.toStdString();
}

// The count is a property of the application object, so it reads 0 while there is none.
int unansweredCount() {
  QCoreApplication* app = QCoreApplication::instance();
  return app ? app->property("ambrelUiUnanswered").toInt() : 0;
}

}  // namespace test

namespace detail {

void becomeMainThread() {
  // From here on available no longer refuses because of VEXO_BKGRND_INSTANCE.
  gProgramApp.store(true);
  gMainThread = std::this_thread::get_id();
  gAttached.store(true);
}

// Each call needs a matching leaveModal; while the depth is above 0, pump does nothing.
void enterModal() { ++gModalDepth; }
void leaveModal() { --gModalDepth; }

ScriptAnswers answers() { return ScriptAnswers::fromEnvironment(); }

// Without a visible screen nobody can answer, so this is true at once. Elsewhere it takes a
// script, and AMBREL_UI_INTERACTIVE set to exactly "1" overrules that.
bool dismissUnanswered() {
  if (offscreenPlatform()) return true;
  const char* interactive = getenv("AMBREL_UI_INTERACTIVE");
  return answers().hasScript() && !(interactive && strcmp(interactive, "1") == 0);
}

void noteUnanswered(const std::string& kind, const std::string& key, const std::string& text) {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    app->setProperty("ambrelUiUnanswered", app->property("ambrelUiUnanswered").toInt() + 1);
    app->setProperty("ambrelUiLastUnanswered", QString::fromUtf8(key.c_str()));
  }
  answers().record(programName(), kind, key, text, "unanswered");
  fprintf(stderr, "unanswered: %s %s \"%s\"\n", programName().c_str(), kind.c_str(), printable(key).c_str());
}

void autoSnapshot(QWidget* w, const std::string& key, const std::string& state) {
  const char* dir = getenv(kEnvSnapshots);
  // Checked here because test::snapshot would otherwise fall back to its default folder and write
  // a picture unasked.
  if (!dir || !*dir) return;
  test::snapshot(w, safeName(programName() + "-" + key + "-" + state));
}

}  // namespace detail

}  // namespace ui
