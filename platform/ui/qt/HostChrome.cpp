/*
 * Gives access to the windows and menu bar of the host program, which are recognised by dynamic
 * properties set on its widgets. Windows travel as opaque pointers that are really QWidget, so
 * only handles from windows() or mainWindow() fit the functions that take one.
 */
#include "ui/HostChrome.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>

namespace ui {
namespace host {

namespace {

// A core or GUI application without widgets fails the cast, and the widget lists are then not
// touched.
bool hostApp() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

QWidget* menuBar() {
  if (!hostApp()) return nullptr;
  for (QWidget* w : QApplication::allWidgets()) {
    if (w->property("ambrelHostMenuBar").toBool()) return w;
  }
  return nullptr;
}

}  // namespace

std::vector<HostWindow> windows() {
  std::vector<HostWindow> out;
  if (!hostApp()) return out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    QVariant kind = w->property("ambrelHostWindow");
    if (!kind.isValid()) continue;
    HostWindow h;
    h.handle = w;
    h.visible = w->isVisible();
    QString k = kind.toString();
    h.windowClass = k == "document" ? WindowClass::Document : k == "palette" ? WindowClass::Floating : WindowClass::Other;
    h.zoomBox = w->property("ambrelZoomable").toBool();
    out.push_back(h);
  }
  return out;
}

// The first document window in Qt's order, hidden ones included.
void* mainWindow() {
  for (const HostWindow& w : windows()) {
    if (w.windowClass == WindowClass::Document) return w.handle;
  }
  return nullptr;
}

void bringToFront(void* window) {
  auto* w = static_cast<QWidget*>(window);
  if (!w || !hostApp()) return;
  w->show();
  w->raise();
  w->activateWindow();
}

void hideWindow(void* window) {
  if (window && hostApp()) static_cast<QWidget*>(window)->hide();
}

void showWindow(void* window) {
  if (window && hostApp()) static_cast<QWidget*>(window)->show();
}

MenuBarToken saveAndClearMenuBar() {
  MenuBarToken t;
  QWidget* bar = menuBar();
  if (!bar) return t;
  t.saved = true;
  // A bar that was not hidden itself, but whose window is off screen, also counts as visible and
  // is shown again later.
  t.wasVisible = bar->isVisible() || !bar->isHidden();
  bar->hide();
  return t;
}

void restoreMenuBar(const MenuBarToken& token) {
  if (!token.saved) return;
  // Looked up afresh, since the bar may have been destroyed since it was saved.
  QWidget* bar = menuBar();
  if (bar && token.wasVisible) bar->show();
}

}  // namespace host
}  // namespace ui
