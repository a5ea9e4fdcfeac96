/*
 * Lets a widget take files dragged onto it and passes their local paths to a callback. An event
 * filter on the widget answers the drag events, shows an optional shade while a usable drag is
 * over it, and queues the callback once a drop arrives. The static functions produce the same
 * events without a mouse: they send them to the native window, so Qt's own routing to the widget
 * is exercised too. A simulated drag goes through dragOver first, then dropAt if it was accepted
 * or dragAway if not.
 */
#include "ui/FileDrops.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <QWindow>

namespace ui {

namespace {

// Keeps the order of the URLs and skips those that are not local files; missing data gives an
// empty list.
std::vector<std::string> localPaths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  return paths;
}

// Looks only for URLs, not for local ones, so a drag of web links is accepted on entry and turned
// down at the drop, where localPaths() comes back empty.
bool usable(const QMimeData* data, Qt::DropActions actions) {
  return data && data->hasUrls() && (actions & (Qt::CopyAction | Qt::MoveAction));
}

}  // namespace

// The target is also the QObject parent, so the filter is deleted along with the widget it
// watches.
FileDropTarget::FileDropTarget(QWidget* target, QWidget* shade, Dropped dropped)
    : QObject(target), m_window(target), m_shade(shade), m_dropped(std::move(dropped)) {
  target->setAcceptDrops(true);
  target->installEventFilter(this);
  if (m_shade) m_shade->hide();
}

bool FileDropTarget::shadeShown() const { return m_shade && m_shade->isVisible(); }

bool FileDropTarget::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_window) return false;
  switch (event->type()) {
    case QEvent::DragEnter: {
      auto* e = static_cast<QDragEnterEvent*>(event);
      if (usable(e->mimeData(), e->possibleActions())) {
        if (m_shade) {
          // Set at each entry, so the shade fits even if the window was resized since the last
          // drag.
          m_shade->setGeometry(m_window->rect());
          m_shade->show();
          m_shade->raise();
        }
        // Copy is chosen even where the source offers a move, because a source told "move" may
        // remove its files.
        e->setDropAction(Qt::CopyAction);
        e->accept();
      } else {
        e->ignore();
      }
      return true;
    }
    case QEvent::DragMove: {
      auto* e = static_cast<QDragMoveEvent*>(event);
      if (usable(e->mimeData(), e->possibleActions())) {
        e->setDropAction(Qt::CopyAction);
        e->accept();
      } else {
        e->ignore();
      }
      return true;
    }
    case QEvent::DragLeave:
      if (m_shade) m_shade->hide();
      return true;
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      if (m_shade) m_shade->hide();
      const std::vector<std::string> paths = localPaths(e->mimeData());
      if (paths.empty()) {
        e->ignore();
      } else {
        e->setDropAction(Qt::CopyAction);
        e->accept();
      }
      // The drag's source waits for the drop to end: the program's work
      // (alerts, the job sheet) runs after it.
      Dropped dropped = m_dropped;
      // The callback and the paths are captured by value, as this event is gone by the time they
      // are used. Queuing on this object drops the call if the object is destroyed first. A
      // refused drop still makes the call, with an empty list.
      QMetaObject::invokeMethod(this, [dropped, paths] {
        if (dropped) dropped(paths);
      }, Qt::QueuedConnection);
      return true;
    }
    default:
      return false;
  }
}

namespace {

const Qt::DropActions kDragActions = Qt::CopyAction | Qt::MoveAction;

// The platform hands drags to the native window, which finds the widget
// under the point that takes drops.
QWindow* nativeWindow(QWidget* window) {
  if (!window) return nullptr;
  window = window->window();
  // A window that was never shown has no native handle yet; winId() makes Qt create one.
  if (!window->windowHandle()) window->winId();
  return window->windowHandle();
}

}  // namespace

// The point is in the coordinates of the top-level window, whichever widget inside it was passed.
bool FileDropTarget::dragOver(QWidget* window, QPoint at, const QMimeData& data) {
  QWindow* native = nativeWindow(window);
  if (!native) return false;
  QDragEnterEvent enter(at, kDragActions, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(native, &enter);
  // As the platform does: the move after an accepted entry starts out
  // accepted with the entry's action.
  QDragMoveEvent move(at, kDragActions, &data, Qt::LeftButton, Qt::NoModifier);
  if (enter.isAccepted() && enter.dropAction() != Qt::IgnoreAction) {
    move.setDropAction(enter.dropAction());
    move.accept();
  }
  QApplication::sendEvent(native, &move);
  return move.isAccepted();
}

void FileDropTarget::dragAway(QWidget* window) {
  if (QWindow* native = nativeWindow(window)) {
    QDragLeaveEvent leave;
    QApplication::sendEvent(native, &leave);
  }
}

bool FileDropTarget::dropAt(QWidget* window, QPoint at, const QMimeData& data) {
  QWindow* native = nativeWindow(window);
  if (!native) return false;
  QDropEvent drop(QPointF(at), kDragActions, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(native, &drop);
  return drop.isAccepted();
}

bool FileDropTarget::simulateDrop(QWidget* window, const std::vector<std::string>& paths) {
  if (!window) return false;
  window = window->window();
  QMimeData data;
  QList<QUrl> urls;
  for (const std::string& p : paths) urls.append(QUrl::fromLocalFile(QString::fromStdString(p)));
  data.setUrls(urls);
  const QPoint at(window->width() / 2, window->height() / 2);
  if (!dragOver(window, at, data)) {
    // Without the leave event, a shade shown by the entry would stay up after a refused drag.
    dragAway(window);
    return false;
  }
  // Returns before the callback has run, since that waits for the event loop.
  return dropAt(window, at, data);
}

}  // namespace ui
