// The program's item in the desktop's status area: a tray icon where the
// desktop has a tray, else a small titled window "Ambrel Pro" holding a
// 30x22 button with the picture and the tooltip. A click opens the item's
// menu in either form; closing the window only minimises it. Without a tray
// the item looks again every 10 s and moves into one that has appeared.
//   AMBREL_UI_NO_TRAY=1   always the window (tests, the off-screen platform)
//
// Picture and tooltip changes go to the record (kinds "status-image",
// "status-tooltip"). With a script set, lines "<program> | status-menu |
// pick=<title>[;snapshot=<name>]" choose a menu item as a click would
// (titles of submenu items too); they are looked for while the program runs.
// Each choice and each saved snapshot is recorded (kind "status-menu").
#pragma once

#include <memory>
#include <string>

class QImage;
class QMenu;

namespace ui {

// A picture of the running program's bundle: "<App>.app/Contents/Resources/
// <name>" with or without ".png". A null image when there is none.
QImage bundleImage(const std::string& name);

class StatusItem {
 public:
  StatusItem();
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // A null image keeps the picture shown; name goes to the record.
  void setImage(const QImage& image, const std::string& name);
  void setToolTip(const std::string& text);
  // The menu stays the caller's.
  void setMenu(QMenu* menu);
  bool inTray() const;

  // PNGs of the item ("<name>-item") and of its menu opened
  // ("<name>-menu") in the snapshot folder; the item's path.
  std::string snapshot(const std::string& name);
  // Chooses the enabled menu item titled title, in the menu or a submenu,
  // as a click would; false when there is none.
  bool pick(const std::string& title);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
