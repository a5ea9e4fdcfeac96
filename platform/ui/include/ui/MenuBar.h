// A program window's menu bar: menus of items, each bound to the action
// name the program gives it (its selector, e.g. "addExternalRenderJob:")
// and an optional key equivalent ("Ctrl+Shift+I": Cmd becomes Ctrl). The
// bar is a child of the window, drawn inside it on every desktop; the
// window places it at its top (a layout's setMenuBar, or by hand).
//
// Scripted driving: programs hand a window step "menu=<Menu>/<Item>" (or
// "menu=<Item>") to pick(), which chooses the enabled item as a click
// would and records it (kind "menu-bar", key the path, answer the action).
#pragma once

#include <functional>
#include <string>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace ui {

class MenuBar {
 public:
  explicit MenuBar(QWidget* window);
  MenuBar(const MenuBar&) = delete;
  MenuBar& operator=(const MenuBar&) = delete;

  QMenu* addMenu(const std::string& title);
  // index -1: at the end. keys empty: no key equivalent.
  QAction* addItem(QMenu* menu, const std::string& title, const std::string& action, const std::string& keys,
                   std::function<void()> fn, int index = -1);
  void addSeparator(QMenu* menu, int index = -1);

  // Chooses the enabled item named by "<Menu>/<Item>" or by its title
  // alone, as a click would; false when there is none.
  bool pick(const std::string& path);
  // The item bound to action; null when none.
  QAction* itemFor(const std::string& action) const;
  QMenuBar* bar() const { return bar_; }

 private:
  QMenuBar* bar_;
};

// As MenuBar::pick, for the bar a window holds (null: none).
bool pickMenuItem(QMenuBar* bar, const std::string& path);

}  // namespace ui
