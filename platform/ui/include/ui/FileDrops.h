// File-name drops onto a widget. While a drag of file names offered for
// copy or move is over the widget a shade widget shows; a drop hands the
// local paths, in the drag's order, to the program once the drop has ended
// (an empty list, and the drop refused, when the drag carried no local file
// name). Scripted runs drop through simulateDrop, which hands the window's
// native window the same drag events the platform sends for a real drag, so
// they reach the widget under the drop point as a real drag does.
#pragma once

#include <QObject>
#include <QPoint>
#include <functional>
#include <string>
#include <vector>

class QMimeData;
class QWidget;

namespace ui {

class FileDropTarget : public QObject {
 public:
  using Dropped = std::function<void(const std::vector<std::string>&)>;

  // Installs itself on target (which starts accepting drops); shade (may be
  // null) is shown, over the whole target, only while a usable drag is over
  // it.
  FileDropTarget(QWidget* target, QWidget* shade, Dropped dropped);
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool shadeShown() const;

  // Enters, moves over and drops paths at the centre of window as a drag
  // would; false when the drag or the drop was refused.
  static bool simulateDrop(QWidget* window, const std::vector<std::string>& paths);
  // Its steps, as the platform hands a drag to window's native window:
  // entry and a first move at (answers whether the move was accepted),
  // leaving, and the drop (answers whether it was accepted).
  static bool dragOver(QWidget* window, QPoint at, const QMimeData& data);
  static void dragAway(QWidget* window);
  static bool dropAt(QWidget* window, QPoint at, const QMimeData& data);

 private:
  QWidget* m_window;
  QWidget* m_shade;
  Dropped m_dropped;
};

}  // namespace ui
