// File-name drops onto a window. While a drag of local files is over the
// window a shade widget shows; a drop hands the paths, in the drag's order,
// to the program (an empty list when the drag carried no local file name).
// Scripted runs drop through simulateDrop, which sends the window the same
// drag events a real drag would.
#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace ui {

class FileDropTarget : public QObject {
 public:
  using Dropped = std::function<void(const std::vector<std::string>&)>;

  // Installs itself on window (which starts accepting drops); shade (may be
  // null) is shown only while a usable drag is over the window.
  FileDropTarget(QWidget* window, QWidget* shade, Dropped dropped);
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool shadeShown() const;

  // Enters, moves over and drops paths on window as a drag would; false
  // when the window refused the drag.
  static bool simulateDrop(QWidget* window, const std::vector<std::string>& paths);

 private:
  QWidget* m_window;
  QWidget* m_shade;
  Dropped m_dropped;
};

}  // namespace ui
