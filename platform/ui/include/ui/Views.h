// Custom views on the drawing helpers (ui/Draw.h).
//
//   View          a widget that draws itself through a Canvas in its own
//                 coordinates (y up unless flipped), with mouse hooks and
//                 clickable hit regions that can show the pointing hand.
//   ImageButton   a borderless button drawing an image (the alternate image
//                 while pressed, or while on for a toggle) with a title
//                 drawn over it in its own style.
//   OutlineView   a list/tree with rows and selection drawn by its owner,
//                 the delete keys reported, every other key swallowed,
//                 mouse-driven selection changes reported with the
//                 selection before them, and a context menu.
//   ScrollBar     a scroll bar whose knob, slot and arrows are drawn by
//                 its owner from the rectangles the style gives them.
//   Drawer        a side panel along a window's right edge that opens and
//                 closes, with the window growing and shrinking by its width.
#pragma once

#include <QAbstractButton>
#include <QScrollBar>
#include <QTreeView>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "ui/Draw.h"

class QMenu;

namespace ui {

// A clickable rectangle in a view's coordinates.
struct HitRegion {
  Rect rect;
  bool showsHand = false;
  std::function<void()> action;
};

class View : public QWidget {
 public:
  explicit View(QWidget* parent = nullptr, bool flipped = false);

  bool flipped() const { return flipped_; }
  // Cocoa frame: origin at the parent's bottom left (y up), kept while the
  // parent's height changes only when the caller sets it again.
  void setCocoaFrame(const Rect& frame);
  Rect cocoaFrame() const;
  Rect bounds() const { return Rect{0, 0, static_cast<double>(width()), static_cast<double>(height())}; }
  void setNeedsDisplay() { update(); }
  void displayNow() { repaint(); }

  // Hit regions of the last draw, in drawing order; the first that holds a
  // point wins.
  void clearHitRegions() { regions_.clear(); }
  void addHitRegion(HitRegion region) { regions_.push_back(std::move(region)); }
  const std::vector<HitRegion>& hitRegions() const { return regions_; }
  const HitRegion* regionAt(Point p) const;
  // Mouse-moved events (and the cursor over hand regions) once asked for.
  void setTracksMouseMoves(bool on);
  // A point of the widget (y down from its top) in this view's coordinates.
  Point toViewPoint(const QPointF& widgetPoint) const;

 protected:
  virtual void paint(Canvas& canvas) = 0;
  virtual void mouseDown(Point, int /*clickCount*/) {}
  // Default: the pointing hand over a region that shows it, else the arrow.
  virtual void mouseMoved(Point p);

  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  bool flipped_;
  std::vector<HitRegion> regions_;
};

class ImageButton : public QAbstractButton {
 public:
  explicit ImageButton(QWidget* parent = nullptr);
  void setImage(const QImage& image) { image_ = image; update(); }
  void setAlternateImage(const QImage& image) { alternate_ = image; update(); }
  const QImage& image() const { return image_; }
  const QImage& alternateImage() const { return alternate_; }
  void setTitleStyle(const TextStyle& style) { style_ = style; update(); }
  const TextStyle& titleStyle() const { return style_; }
  // The title as drawn (QAbstractButton::text()).
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage image_, alternate_;
  TextStyle style_ = TextStyle::system(10, Rgba{1, 1, 1, 1});
};

class OutlineView : public QTreeView {
 public:
  explicit OutlineView(QWidget* parent = nullptr);

  // The owner's row drawing: background of an unselected row, and the
  // selection band of a selected one (rect in the viewport, y down).
  std::function<void(Canvas&, int row, const Rect& rect)> drawRowBackground;
  std::function<void(Canvas&, int row, const Rect& rect)> drawSelectedRow;
  // Delete, forward delete and backspace; every other key does nothing.
  std::function<void()> deleteKey;
  // A selection change made with the mouse: the selected rows before it.
  std::function<void(const std::vector<int>& before)> mouseSelectionChange;
  // The menu shown on a right click (never changes the selection).
  void setContextMenu(QMenu* menu) { menu_ = menu; }
  QMenu* contextMenu() const { return menu_; }

  std::vector<int> selectedRowIndexes() const;
  void selectRowIndexes(const std::vector<int>& rows);
  // Presses a key as the keyboard would (scripted driving and tests).
  void pressKey(int qtKey);

 protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

 private:
  QMenu* menu_ = nullptr;
};

class ScrollBar : public QScrollBar {
 public:
  explicit ScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);
  struct Parts {
    Rect bounds, slot, knob, decrement, increment;  // y down, widget pixels
    bool vertical = true;
  };
  // Draws the whole scroll bar; without it the style draws.
  std::function<void(Canvas&, const Parts&)> paintParts;
  Parts parts() const;

 protected:
  void paintEvent(QPaintEvent*) override;
};

class Drawer : public QWidget {
 public:
  enum class State { Closed, Opening, Open, Closing };
  // A panel of the window's layout: added to the right of the window's
  // content by the caller; closed at first.
  explicit Drawer(QWidget* window);
  void setContent(QWidget* content);
  void setLeadingOffset(int offset);
  void setContentSize(Size size);
  void setMinContentSize(Size size);
  void setMaxContentSize(Size size);
  State state() const { return state_; }
  void open();
  void close();
  void toggle() { state_ == State::Closed || state_ == State::Closing ? open() : close(); }
  std::function<void()> didOpen, didClose;

 private:
  QWidget* window_;
  QWidget* content_ = nullptr;
  State state_ = State::Closed;
  int leading_ = 0;
  int contentWidth_ = 0;
};

}  // namespace ui
