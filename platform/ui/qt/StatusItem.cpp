// The status item: tray icon or fallback window, its menu, the record of
// what it shows, and scripted menu choices.
#include "ui/StatusItem.h"

#include <limits.h>
#include <unistd.h>

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <cstdlib>
#include <cstring>

#include "KitInternal.h"
#include "ui/Kit.h"
#include "ui/Log.h"
#include "ui/Script.h"
#include "ui/ScriptWatch.h"

namespace ui {

// Looks in the Resources folder beside the executable's own folder: /opt/A.app/Contents/MacOS/A
// leads to /opt/A.app/Contents/Resources/. The exact name is tried first, then the name with
// ".png"; a file that does not decode is passed over. The result is a null image when neither
// works.
QImage bundleImage(const std::string& name) {
  char exe[PATH_MAX] = {0};
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return QImage();
  // readlink() adds no terminating zero, so the length comes from n.
  std::string dir(exe, static_cast<size_t>(n));
  dir = dir.substr(0, dir.rfind('/'));  // .../Contents/MacOS
  dir = dir.substr(0, dir.rfind('/')) + "/Resources/";
  for (const std::string& candidate : {dir + name, dir + name + ".png"}) {
    QFileInfo info(QString::fromStdString(candidate));
    if (!info.isFile()) continue;
    QImage image(info.filePath());
    if (!image.isNull()) return image;
  }
  return QImage();
}

namespace {

// Only the exact value "1" turns the tray off.
bool noTrayWanted() {
  const char* v = getenv("AMBREL_UI_NO_TRAY");
  return v && strcmp(v, "1") == 0;
}

bool trayUsable() { return !noTrayWanted() && QSystemTrayIcon::isSystemTrayAvailable(); }

// The window that stands in for a tray: closing it only minimises it.
class FallbackWindow : public QWidget {
 public:
  FallbackWindow() : QWidget(nullptr, Qt::Window) {
    setWindowTitle("Ambrel Pro");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    button = new QToolButton(this);
    button->setFixedSize(30, 22);
    button->setIconSize(QSize(26, 18));
    button->setPopupMode(QToolButton::InstantPopup);
    button->setAutoRaise(true);
    layout->addWidget(button);
  }
  QToolButton* button;

 protected:
  void closeEvent(QCloseEvent* e) override {
    // Accepting the event would hide the window, and with it the only way to the menu when there
    // is no tray.
    e->ignore();
    showMinimized();
  }
};

// Searches depth first in menu order and returns the first match. A submenu is entered but its own
// title is never matched, since triggering it would choose nothing.
QAction* findAction(QMenu* menu, const QString& title) {
  if (!menu) return nullptr;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    if (a->menu()) {
      if (QAction* inner = findAction(a->menu(), title)) return inner;
      continue;
    }
    QString text = a->text();
    text.remove('&');
    if (text == title) return a;
  }
  return nullptr;
}

}  // namespace

// Picture, tooltip and menu are kept here apart from the widget that shows them, so they carry
// over when the fallback window gives way to the tray. The menu belongs to someone else; the
// QPointer turns null if it is deleted. scriptWatch stands last so that it is destroyed first,
// which ends the script looks before the rest goes.
struct StatusItem::Impl {
  QPointer<QMenu> menu;
  QPixmap picture;
  QString tip;
  std::unique_ptr<QSystemTrayIcon> tray;
  std::unique_ptr<FallbackWindow> window;
  std::unique_ptr<QTimer> trayCheck;
  // Owns the look at the answer script for status-menu lines.
  std::unique_ptr<QObject> scriptWatch;

  // Pushes the whole stored state to whichever of the two exists. With neither, the values just
  // wait.
  void apply() {
    if (tray) {
      tray->setIcon(QIcon(picture));
      tray->setToolTip(tip);
      tray->setContextMenu(menu);
    }
    if (window) {
      window->button->setIcon(QIcon(picture));
      window->button->setToolTip(tip);
      window->button->setMenu(menu);
    }
  }

  void useTray() {
    tray = std::make_unique<QSystemTrayIcon>();
    QObject::connect(tray.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason r) {
      // A left click opens the menu too.
      if (r == QSystemTrayIcon::Trigger && menu) menu->popup(QCursor::pos());
    });
    window.reset();
    trayCheck.reset();
    // The new icon starts out blank, so it gets the stored state before it is shown.
    apply();
    tray->show();
    log("status item in the tray");
  }

  // A desktop's tray may come up later than the program, so every 10 seconds a check looks for one
  // and moves over to it. With the tray turned off by the environment there is no check.
  void useWindow() {
    window = std::make_unique<FallbackWindow>();
    apply();
    window->show();
    if (!noTrayWanted()) {
      trayCheck = std::make_unique<QTimer>();
      trayCheck->setInterval(10000);
      QObject::connect(trayCheck.get(), &QTimer::timeout, [this] {
        if (trayUsable()) useTray();
      });
      trayCheck->start();
    }
  }
};

// When the item is not available, neither tray, window nor script watch is made; the setters still
// store and record their values.
StatusItem::StatusItem() : impl_(std::make_unique<Impl>()) {
  if (!available("StatusItem")) return;
  if (trayUsable()) impl_->useTray();
  else impl_->useWindow();
  if (detail::answers().hasScript()) {
    impl_->scriptWatch = std::make_unique<QObject>();
    watchScript(impl_->scriptWatch.get(), [this] {
      std::string steps;
      // Ends the chain of looks: with no line waiting, nothing more is queued until the script
      // changes.
      if (!detail::answers().take(programName(), "status-menu", "", &steps, false)) return;
      for (const Step& s : parseSteps(steps)) {
        if (s.name == "snapshot") {
          const std::string path = snapshot(s.arg);
          detail::answers().record(programName(), "status-menu", "snapshot", s.arg, path.empty() ? "failed" : "saved");
        } else if (s.name == "pick") {
          const bool done = pick(s.arg);
          detail::answers().record(programName(), "status-menu", s.arg, "", done ? "picked" : "no such item");
        }
      }
      // One line at a time, with the event loop between lines.
      lookAtScriptSoon(impl_->scriptWatch.get());
    });
  }
}

StatusItem::~StatusItem() = default;

// A null image is ignored, so the last good picture stays and nothing is recorded.
void StatusItem::setImage(const QImage& image, const std::string& name) {
  if (image.isNull()) return;
  impl_->picture = QPixmap::fromImage(image);
  impl_->apply();
  detail::answers().record(programName(), "status-image", name, "", "");
}

void StatusItem::setToolTip(const std::string& text) {
  impl_->tip = QString::fromStdString(text);
  impl_->apply();
  detail::answers().record(programName(), "status-tooltip", "tooltip", printable(text), "");
}

void StatusItem::setMenu(QMenu* menu) {
  impl_->menu = menu;
  impl_->apply();
}

// Can change from false to true during a run, when a tray turns up.
bool StatusItem::inTray() const { return impl_->tray != nullptr; }

// Returns the path of the item's picture only; the menu's is saved as well but not reported. The
// result is empty when there is neither a window nor a picture.
std::string StatusItem::snapshot(const std::string& name) {
  std::string path;
  if (impl_->window) {
    path = test::snapshot(impl_->window.get(), name + "-item");
  } else if (!impl_->picture.isNull()) {
    // The tray icon is no widget of ours to grab, so a button of the fallback window's size stands
    // in for it.
    QWidget holder;
    holder.setFixedSize(30, 22);
    QToolButton b(&holder);
    b.setFixedSize(30, 22);
    b.setIcon(QIcon(impl_->picture));
    path = test::snapshot(&holder, name + "-item");
  }
  if (impl_->menu) {
    // A menu that was never shown has not been laid out yet.
    impl_->menu->adjustSize();
    test::snapshot(impl_->menu, name + "-menu");
  }
  return path;
}

// False means no such item or a disabled one. The handler runs before this returns.
bool StatusItem::pick(const std::string& title) {
  QAction* a = findAction(impl_->menu, QString::fromStdString(title));
  if (!a || !a->isEnabled()) return false;
  a->trigger();
  return true;
}

}  // namespace ui
