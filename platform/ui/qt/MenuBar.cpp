/*
 * Builds a menu bar inside a window and lets code choose from it by title path or look an item up
 * by its action name. The action name travels on the QAction as a dynamic property, so the Qt
 * menus themselves hold the state and no separate table has to be kept in step. A pick walks the
 * top menus, records the choice with the script answers and then triggers the item as a click
 * would.
 */
#include "ui/MenuBar.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "KitInternal.h"
#include "ui/Kit.h"

namespace ui {

namespace {

const char kActionProperty[] = "ambrelAction";

std::string plainTitle(const QString& text) { return QString(text).remove('&').toStdString(); }

}  // namespace

MenuBar::MenuBar(QWidget* window) : bar_(new QMenuBar(window)) {
  // Inside the window on every desktop, so the items and their keys work
  // the same with or without a global menu.
  bar_->setNativeMenuBar(false);
}

QMenu* MenuBar::addMenu(const std::string& title) { return bar_->addMenu(QString::fromStdString(title)); }

// An index inside the menu puts the item before the one now there; a negative index or one past
// the end appends. With three items, index 1 makes the new one second and index 3 makes it last.
QAction* MenuBar::addItem(QMenu* menu, const std::string& title, const std::string& action,
                          const std::string& keys, std::function<void()> fn, int index) {
  // QAction reads a single '&' as a mnemonic mark, so it is doubled to show as itself.
  auto* item = new QAction(QString::fromStdString(title).replace("&", "&&"), menu);
  item->setProperty(kActionProperty, QString::fromStdString(action));
  if (!keys.empty()) {
    item->setShortcut(QKeySequence(QString::fromStdString(keys)));
    // The key works wherever the focus is in the window.
    item->setShortcutContext(Qt::WindowShortcut);
  }
  QObject::connect(item, &QAction::triggered, menu, [fn = std::move(fn)] {
    if (fn) fn();
  });
  const QList<QAction*> items = menu->actions();
  if (index >= 0 && index < items.size()) menu->insertAction(items[index], item);
  else menu->addAction(item);
  return item;
}

void MenuBar::addSeparator(QMenu* menu, int index) {
  const QList<QAction*> items = menu->actions();
  if (index >= 0 && index < items.size()) menu->insertSeparator(items[index]);
  else menu->addSeparator();
}

bool MenuBar::pick(const std::string& path) { return pickMenuItem(bar_, path); }

// The path splits at its first slash: "File/Save" looks only in menus titled File, a bare "Save"
// looks in all of them. Separators and disabled items are passed over, submenus are not entered,
// and the first match wins.
bool pickMenuItem(QMenuBar* bar, const std::string& path) {
  if (!bar) return false;
  const size_t slash = path.find('/');
  const std::string menuTitle = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const std::string itemTitle = slash == std::string::npos ? path : path.substr(slash + 1);
  for (QAction* top : bar->actions()) {
    QMenu* menu = top->menu();
    if (!menu || (!menuTitle.empty() && plainTitle(top->text()) != menuTitle)) continue;
    for (QAction* item : menu->actions()) {
      if (item->isSeparator() || !item->isEnabled() || plainTitle(item->text()) != itemTitle) continue;
      // Recorded before trigger(), which runs the handler at once, so this entry comes ahead of
      // whatever the handler records.
      detail::answers().record(programName(), "menu-bar", plainTitle(top->text()) + "/" + itemTitle, "",
                               item->property(kActionProperty).toString().toStdString());
      item->trigger();
      return true;
    }
  }
  return false;
}

QAction* MenuBar::itemFor(const std::string& action) const {
  for (QAction* top : bar_->actions()) {
    if (!top->menu()) continue;
    for (QAction* item : top->menu()->actions())
      if (item->property(kActionProperty).toString().toStdString() == action) return item;
  }
  return nullptr;
}

}  // namespace ui
