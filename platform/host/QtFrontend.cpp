/*
 * Shows the open project, the menus and the host's dialogs through Qt, and lets Qt's event
 * processing do the main loop's waiting. makeApplication() comes first, then create(), because
 * wait() uses a timer that create() makes. Menu items and shortcuts post their commands to the
 * host's loop instead of running them inside a Qt signal, and Quit asks that loop to end. The
 * project view is a text rebuilt on a timer or when a change is reported. Dialogs take a scripted
 * answer first, ask the user if the session is interactive, and are otherwise recorded as
 * unanswered.
 */
#include "QtFrontend.h"

#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSocketNotifier>
#include <QTimer>

#include "Host.h"
#include "HostLog.h"

namespace comphost {

namespace {

// Turns the window's close button into a quit request. The event is ignored so that Qt leaves the
// window open until the host itself takes it down through destroy().
class MainWindow : public QMainWindow {
 public:
  explicit MainWindow(Host& host) : host_(host) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    // Closing the main window quits the host (death hooks first).
    event->ignore();
    host_.loop().requestQuit();
  }

 private:
  Host& host_;
};

// Shortcut-file keys ("Shift+Cmd+X") as Qt key sequences.
QString keySequenceText(const std::string& keys) {
  // "Shift+Cmd+Period" becomes "Shift+Ctrl+.". The words are compared exactly, and a part that is
  // not listed passes through for QKeySequence to interpret.
  QStringList out;
  for (const QString& part : QString::fromUtf8(keys.c_str()).split('+', Qt::SkipEmptyParts)) {
    if (part == "Cmd") {
      out << "Ctrl";
    } else if (part == "Option") {
      out << "Alt";
    } else if (part == "macControl") {
      out << "Meta";
    } else if (part == "Period") {
      out << ".";
    } else {
      out << part;
    }
  }
  return out.join('+');
}

const char* stateName(A_long state) {
  static const char* const kNames[] = {"?", "Unqueued", "Queued", "Rendering", "User Stopped", "Failed", "Done"};
  // States 1 to 6 index the table; a value outside that range gives "?" instead of reading past
  // its end.
  return state >= 1 && state <= 6 ? kNames[state] : kNames[0];
}

// The open project as text: items by folder, then the render queue.
std::string projectText(const Project& p) {
  std::string text = (p.path.empty() ? std::string("Untitled Project") : p.path) + (p.dirty ? " *" : "") + "\n\n";
  for (const Item* item : p.walk()) {
    if (item == p.root()) continue;
    int depth = 0;
    // Counts the folders between the item and the root: an item directly under the root has depth
    // 0, one inside two nested folders has depth 2 and is indented by 8 spaces.
    for (const Item* f = item->parent; f && f != p.root(); f = f->parent) ++depth;
    static const char* const kKinds[] = {"", "folder", "composition", "solid", "footage"};
    // The type indexes kKinds directly, so it must lie between 0 and 4, and a new item type needs
    // an entry there.
    text += std::string(size_t(depth) * 4, ' ') + item->name + "  (" + kKinds[item->type] + ")";
    if (item == p.activeItem) text += "  [active]";
    text += "\n";
  }
  if (!p.renderQueue().empty()) text += "\nRender Queue\n";
  int n = 1;
  for (const auto& rq : p.renderQueue()) {
    text += std::to_string(n++) + ". " + rq->comp->name + "  " + stateName(rq->status()) + "\n";
    for (const auto& m : rq->modules) text += "      " + m->templateName() + " -> " + m->path() + "\n";
  }
  return text;
}

}  // namespace

QApplication* QtFrontend::makeApplication() {
  const char* platform = getenv("QT_QPA_PLATFORM");
  // A platform set in the environment wins. The variable has to be written before the application
  // object exists, because Qt reads it while constructing that object.
  if (!platform || !*platform) {
    bool display = (getenv("DISPLAY") && *getenv("DISPLAY")) ||
                   (getenv("WAYLAND_DISPLAY") && *getenv("WAYLAND_DISPLAY"));
    // Qt tries the names in this order, so with a display that cannot be used it still falls back
    // to off-screen.
    setenv("QT_QPA_PLATFORM", display ? "wayland;xcb;offscreen" : "offscreen", 1);
  }
  // QApplication keeps references to argc and argv for its whole life, so they are static and not
  // locals of this call.
  static int argc = 1;
  static char name[] = "comphost";
  static char* argv[] = {name, nullptr};
  QApplication* app = new QApplication(argc, argv);
  // Numbers in files and protocols keep "." as decimal point.
  setlocale(LC_NUMERIC, "C");
  // The host ends through requestQuit(), so hiding or closing windows must not end Qt's event
  // processing by itself.
  app->setQuitOnLastWindowClosed(false);
  hostLog("user interface on the \"%s\" platform",
          QGuiApplication::platformName().toUtf8().constData());
  return app;
}

QtFrontend::QtFrontend(Host& host) : host_(host) {}

QtFrontend::~QtFrontend() { destroy(); }

void QtFrontend::create() {
  window_ = new MainWindow(host_);
  window_->setWindowTitle("comphost");
  // The plug-in finds the host's windows and menu bar by these properties.
  window_->setProperty("ambrelHostWindow", "document");
  window_->setProperty("ambrelZoomable", true);
  window_->menuBar()->setProperty("ambrelHostMenuBar", true);
  QMenu* file = window_->menuBar()->addMenu("File");
  QAction* quit = file->addAction("Quit");
  QObject::connect(quit, &QAction::triggered, [this] { host_.loop().requestQuit(); });
  composition_ = window_->menuBar()->addMenu("Composition");
  QObject::connect(composition_, &QMenu::aboutToShow, [this] {
    // The menu states are refreshed only when no callback is running; inside one, the menu is
    // rebuilt from the states already known.
    if (host_.callbackDepth() == 0) host_.updateMenus();
    rebuildCompositionMenu();
  });
  projectView_ = new QLabel;
  projectView_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  projectView_->setTextFormat(Qt::PlainText);
  // The window now owns the label, which is why destroy() only clears the pointer to it.
  window_->setCentralWidget(projectView_);
  showProject();
  // Changes the plug-in makes show within a moment.
  projectTimer_ = new QTimer;
  QObject::connect(projectTimer_, &QTimer::timeout, [this] { showProject(); });
  projectTimer_->start(500);
  window_->resize(640, 400);
  // Two palettes beside the project window: windows without a zoom box
  // that the plug-in's render window hides while it shows.
  const char* const kPalettes[] = {"Tools", "Info"};
  for (int i = 0; i < 2; ++i) {
    // Made without a parent, so the main window does not delete the palettes; destroy() does. They
    // are stacked at y = 20 and 170, each 120 high.
    auto* palette = new QWidget(nullptr, Qt::Tool);
    palette->setWindowTitle(kPalettes[i]);
    palette->setProperty("ambrelHostWindow", "palette");
    palette->setProperty("ambrelZoomable", false);
    auto* label = new QLabel(kPalettes[i], palette);
    label->move(8, 8);
    palette->resize(160, 120);
    palette->move(660, 20 + i * 150);
    palette->show();
    palettes_[i] = palette;
  }
  installShortcuts();
  rebuildCompositionMenu();
  window_->show();
  timer_ = new QTimer;
  timer_->setSingleShot(true);
  // Only sets a flag: the expiry also makes processEvents() return in wait(), whose loop then sees
  // the flag.
  QObject::connect(timer_, &QTimer::timeout, [this] { timedOut_ = true; });
}

void QtFrontend::projectChanged() { showProject(); }

void QtFrontend::showProject() {
  if (!projectView_) return;
  std::string text = projectText(host_.projects().current());
  // The timer calls this twice a second, so the label and title are touched only when the text
  // differs from the one shown last.
  if (text == shownProject_) return;
  shownProject_ = text;
  projectView_->setText(QString::fromUtf8(text.c_str()));
  const std::string& path = host_.projects().current().path;
  window_->setWindowTitle(QString::fromUtf8(
      ("comphost - " + (path.empty() ? std::string("Untitled Project") : path.substr(path.rfind('/') + 1))).c_str()));
}

void QtFrontend::destroy() {
  // The project timer goes first, so it cannot fire into a view that is being taken down. Pointers
  // are cleared as their objects go; deleting null does nothing, so the destructor may run this
  // again after an explicit call. The label, menus and shortcuts go with the window.
  delete projectTimer_;
  projectTimer_ = nullptr;
  projectView_ = nullptr;
  delete notifier_;
  notifier_ = nullptr;
  delete timer_;
  timer_ = nullptr;
  for (QWidget*& palette : palettes_) {
    delete palette;
    palette = nullptr;
  }
  delete window_;
  window_ = nullptr;
  composition_ = nullptr;
}

std::string QtFrontend::windowsText() {
  if (!window_) return "no windows";
  auto state = [](const QWidget* w) { return std::string(w->isVisible() ? "visible" : "hidden"); };
  // The result reads like "project=visible Tools=hidden Info=hidden menu-bar=visible", followed by
  // the other titled windows in brackets.
  std::string text = "project=" + state(window_);
  for (QWidget* palette : palettes_) {
    if (palette) text += " " + palette->windowTitle().toStdString() + "=" + state(palette);
  }
  text += " menu-bar=" + state(window_->menuBar());
  // Other windows on screen (the plug-in's), by title.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && !w->property("ambrelHostWindow").isValid() && !w->windowTitle().isEmpty()) {
      text += " [" + w->windowTitle().toStdString() + "]=visible";
    }
  }
  return text;
}

int QtFrontend::unansweredDialogs(std::string* lastKey) {
  QCoreApplication* app = QCoreApplication::instance();
  // The counts live in dynamic properties of the application object; one that was never set reads
  // as 0 or as an empty string.
  if (!app) return 0;
  if (lastKey) *lastKey = app->property("ambrelUiLastUnanswered").toString().toStdString();
  return app->property("ambrelUiUnanswered").toInt();
}

// Converted to QWidget* before it becomes void*, so the receiver must cast it back to QWidget* and
// not to another class.
void* QtFrontend::mainWindow() { return static_cast<QWidget*>(window_); }

void QtFrontend::installShortcuts() {
  for (const Shortcut& sc : host_.prefs().shortcuts()) {
    if (sc.command == 0 || sc.keys.empty()) continue;
    QKeySequence seq(keySequenceText(sc.keys));
    if (seq.isEmpty()) continue;
    // Copied because the lambda runs long after the loop variable is gone.
    AEGP_Command command = sc.command;
    auto* shortcut = new QShortcut(seq, window_);
    QObject::connect(shortcut, &QShortcut::activated, [this, command] {
      host_.loop().post([this, command] { host_.commands().dispatch(command, nullptr); });
    });
  }
}

void QtFrontend::rebuildCompositionMenu() {
  if (!composition_) return;
  // clear() also deletes the actions the menu owns, and their connections with them, so repeated
  // rebuilding does not pile up handlers.
  composition_->clear();
  for (const MenuItem& item : host_.menus().composition()) {
    QString text = QString::fromUtf8(Menus::displayText(item.name).c_str());
    // Qt takes a single '&' as the mark of a shortcut letter; "Cut & Paste" has to be passed as
    // "Cut && Paste" to show as written.
    text.replace("&", "&&");
    QAction* action = composition_->addAction(text);
    action->setEnabled(item.enabled);
    // Has to precede setChecked(), which has no effect on an action that is not checkable.
    action->setCheckable(item.checked);
    action->setChecked(item.checked);
    AEGP_Command command = item.command;
    QObject::connect(action, &QAction::triggered, [this, command] {
      host_.loop().post([this, command] { host_.commands().dispatch(command, nullptr); });
    });
  }
}

void QtFrontend::menusChanged() {
  // A hidden menu is left alone, since aboutToShow rebuilds it before it appears.
  if (composition_ && composition_->isVisible()) rebuildCompositionMenu();
}

bool QtFrontend::interactive() const {
  QString platform = QGuiApplication::platformName();
  return platform != "offscreen" && platform != "minimal" && host_.answers().scriptMadeByHost();
}

void QtFrontend::informationAlert(const std::string& text) {
  std::string steps;
  // Events are processed while an answer is awaited, so other handlers can run before this
  // returns.
  bool answered = host_.answers().takeWaiting("host", text, text, &steps,
                                              [] { QCoreApplication::processEvents(); });
  if (!answered && !interactive()) {
    host_.answers().record("host", "alert", text, text, "unanswered");
    fprintf(stderr, "unanswered: host alert \"%s\"\n", printableText(text).c_str());
    return;
  }
  QMessageBox box(QMessageBox::Information, "comphost", QString::fromUtf8(text.c_str()),
                  QMessageBox::Ok, window_);
  box.setTextFormat(Qt::PlainText);
  if (answered) {
    if (UiAnswers::buttonFor(steps, {"OK"}) < 0) {
      hostLog("answer \"%s\" names no button of the alert; pressing OK", steps.c_str());
    }
    // Queued before exec() and fired once the box's own event loop runs; a click made here
    // directly would come before the box is open. With &box as context, the timer is dropped if
    // the box goes first.
    QTimer::singleShot(0, &box, [&box] { box.button(QMessageBox::Ok)->click(); });
  }
  box.exec();
  host_.answers().record("host", "alert", text, text, "OK");
}

bool QtFrontend::choosePath(const std::string& panel, const std::string& title, std::string* path) {
  std::string steps;
  bool answered = host_.answers().takeWaiting("host", panel, title, &steps,
                                              [] { QCoreApplication::processEvents(); });
  if (answered) {
    // "choose=<path>" answers the panel; "cancel" or anything else cancels it.
    std::string chosen;
    size_t at = steps.find("choose=");
    if (at != std::string::npos) {
      // Skips the 7 characters of "choose=". From "choose=/tmp/a.x;more" the path is "/tmp/a.x",
      // so a path given this way cannot contain ',' or ';'.
      chosen = steps.substr(at + 7);
      size_t end = chosen.find_first_of(",;");
      if (end != std::string::npos) chosen = chosen.substr(0, end);
    }
    host_.answers().record("host", "panel", panel, title, chosen.empty() ? "cancelled" : chosen);
    // *path is written only when a path was chosen; a cancelled panel leaves it as it was.
    if (chosen.empty()) return false;
    *path = chosen;
    return true;
  }
  if (!interactive()) {
    host_.answers().record("host", "panel", panel, title, "unanswered");
    fprintf(stderr, "unanswered: host %s \"%s\"\n", panel.c_str(), printableText(title).c_str());
    return false;
  }
  QString qtitle = QString::fromUtf8(title.c_str());
  // Only "save-panel" asks for a file to write; another panel name gets the open dialog.
  QString chosen = panel == "save-panel" ? QFileDialog::getSaveFileName(window_, qtitle)
                                         : QFileDialog::getOpenFileName(window_, qtitle);
  host_.answers().record("host", "panel", panel, title, chosen.isEmpty() ? "cancelled" : chosen.toStdString());
  if (chosen.isEmpty()) return false;
  *path = chosen.toStdString();
  return true;
}

void QtFrontend::wait(int wakeFd, int timeoutMs) {
  // Made on the first wait with a valid descriptor and kept until destroy(), so it stays tied to
  // that descriptor even if a later call passes another.
  if (!notifier_ && wakeFd >= 0) {
    notifier_ = new QSocketNotifier(wakeFd, QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, [this, wakeFd] {
      uint64_t value;
      // Reads 8-byte values until none is left, otherwise the notifier would fire again at once.
      // The descriptor must be non-blocking, or the last read would hang.
      while (read(wakeFd, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
      }
      woken_ = true;
    });
  }
  // A wake-up taken since the last wait by events handled elsewhere (a
  // plug-in's own event pump inside its idle hook, a modal dialog) drained
  // the wake descriptor: it still counts, or a script line that came then
  // would wait out the whole timeout.
  timedOut_ = false;
  // With no time to wait, or a wake-up already noted, pending events are handled once without
  // blocking.
  if (timeoutMs <= 0 || woken_) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  } else {
    timer_->start(timeoutMs);
    while (!woken_ && !timedOut_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    timer_->stop();
  }
  // Cleared at the end and not at the start, so that a wake-up noted between two waits makes the
  // next one return promptly.
  woken_ = false;
}

}  // namespace comphost
