// Custom views on the drawing helpers (see ui/Views.h).
#include "ui/Views.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <set>

namespace ui {

// --- View --------------------------------------------------------------------

View::View(QWidget* parent, bool flipped) : QWidget(parent), flipped_(flipped) {}

// Cocoa frames count y upward from the parent's bottom edge, Qt downward from the top. In a parent
// 200 high, a frame at y 20 with height 50 gets its top at 200 - 20 - 50 = 130. The parent's
// height is read now, so a later resize of the parent does not move the view. Without a parent the
// top lands at 0.
void View::setCocoaFrame(const Rect& frame) {
  const double parentHeight = parentWidget() ? parentWidget()->height() : frame.y + frame.height;
  setGeometry(static_cast<int>(frame.x), static_cast<int>(parentHeight - frame.y - frame.height),
              static_cast<int>(frame.width), static_cast<int>(frame.height));
}

// The inverse of setCocoaFrame(): top 130 and height 50 in a parent 200 high give y 20 again.
// Without a parent y is 0.
Rect View::cocoaFrame() const {
  const double parentHeight = parentWidget() ? parentWidget()->height() : y() + height();
  return Rect{static_cast<double>(x()), parentHeight - y() - height(), static_cast<double>(width()),
              static_cast<double>(height())};
}

// Where regions overlap, the one earlier in regions_ wins. The pointer leads into regions_, so it
// must not be kept across a change to them.
const HitRegion* View::regionAt(Point p) const {
  for (const HitRegion& r : regions_)
    if (r.rect.contains(p)) return &r;
  return nullptr;
}

void View::setTracksMouseMoves(bool on) { setMouseTracking(on); }

// In an unflipped view y counts from the bottom: 30 below the top of a view 100 high becomes 70.
// Hit regions are compared with points in this form.
Point View::toViewPoint(const QPointF& w) const {
  return flipped_ ? Point{w.x(), w.y()} : Point{w.x(), height() - w.y()};
}

void View::mouseMoved(Point p) {
  const HitRegion* r = regionAt(p);
  setCursor(r && r->showsHand ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void View::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Canvas canvas(&painter);
  // The canvas gets the same height and flip that toViewPoint() uses, so drawing and mouse points
  // can share one coordinate system.
  Canvas::forView(&canvas, height(), flipped_);
  paint(canvas);
}

void View::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  mouseDown(toViewPoint(e->position()), 1);
}

// Qt sends the first press of a double click as an ordinary press, so mouseDown() gets a count of
// 1 and then a count of 2.
void View::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(e);
  mouseDown(toViewPoint(e->position()), 2);
}

void View::mouseMoveEvent(QMouseEvent* e) {
  // Without tracking, only moves with a button held are passed on.
  if (hasMouseTracking() || e->buttons() != Qt::NoButton) mouseMoved(toViewPoint(e->position()));
}

// --- ImageButton -------------------------------------------------------------

ImageButton::ImageButton(QWidget* parent) : QAbstractButton(parent) { setFocusPolicy(Qt::NoFocus); }

// The image decides the size when there is one; otherwise the title does, with 8 spare in width
// and 4 in height. A title measuring 41.6 by 13.2 gives 49 by 17, as fractions are dropped.
QSize ImageButton::sizeHint() const {
  if (!image_.isNull()) return image_.size();
  const Size s = Canvas::measure(text().toStdString(), style_);
  return QSize(static_cast<int>(s.width) + 8, static_cast<int>(s.height) + 4);
}

void ImageButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Canvas c(&painter);
  const bool alternate = isDown() || (isCheckable() && isChecked());
  // A pressed or checked button without an alternate image keeps showing the normal one.
  const QImage& img = alternate && !alternate_.isNull() ? alternate_ : image_;
  if (!img.isNull()) c.drawImageInRect(img, Rect{0, 0, double(width()), double(height())});
  const std::string title = text().toStdString();
  if (!title.empty()) {
    const Size s = Canvas::measure(title, style_);
    // The title goes over the image, centred in height: 14 high in a button of 22 starts at y 4.
    c.drawText(Rect{0, (height() - s.height) / 2, double(width()), s.height}, title, style_);
  }
}

// --- OutlineView -------------------------------------------------------------

OutlineView::OutlineView(QWidget* parent) : QTreeView(parent) {
  setRootIsDecorated(false);
  setIndentation(0);
  // Lets the tree measure one row for all, so rows must not differ in height.
  setUniformRowHeights(true);
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::ClickFocus);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
}

// Each selected cell reports its own index, so the set folds the columns of a row into one entry
// and also sorts the rows. Rows below the top level are left out.
std::vector<int> OutlineView::selectedRowIndexes() const {
  std::set<int> rows;
  if (selectionModel())
    for (const QModelIndex& i : selectionModel()->selectedIndexes())
      if (!i.parent().isValid()) rows.insert(i.row());
  return std::vector<int>(rows.begin(), rows.end());
}

// Replaces the selection: rows out of range are skipped, and an empty list clears it. This does
// not call mouseSelectionChange, which only mouse presses do.
void OutlineView::selectRowIndexes(const std::vector<int>& rows) {
  if (!selectionModel() || !model()) return;
  QItemSelection selection;
  for (int r : rows)
    if (r >= 0 && r < model()->rowCount())
      selection.select(model()->index(r, 0), model()->index(r, std::max(0, model()->columnCount() - 1)));
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Goes straight to the handler, so the view needs no focus.
void OutlineView::pressKey(int qtKey) {
  QKeyEvent e(QEvent::KeyPress, qtKey, Qt::NoModifier);
  keyPressEvent(&e);
}

// Paints the owner's band first and lets the base class put the cells over it. The band spans the
// whole viewport, not just the columns.
void OutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const bool selected = selectionModel() && selectionModel()->isRowSelected(index.row(), index.parent());
  const QRect vr = viewport()->rect();
  const Rect rect{0, double(option.rect.y()), double(vr.width()), double(option.rect.height())};
  {
    // The callbacks may change pen, clip or transform, which must not leak into the cells.
    painter->save();
    Canvas c(painter);
    if (selected && drawSelectedRow) drawSelectedRow(c, index.row(), rect);
    else if (!selected && drawRowBackground) drawRowBackground(c, index.row(), rect);
    painter->restore();
  }
  // The cells draw no highlight of their own.
  QStyleOptionViewItem plain(option);
  plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
  QTreeView::drawRow(painter, plain, index);
}

void OutlineView::keyPressEvent(QKeyEvent* e) {
  // Delete (0x7F), forward delete (0xF728) and backspace (0x08).
  if (e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete) {
    if (deleteKey) deleteKey();
  }
  // The base class never sees the key, so the arrow keys do not move the selection either.
  e->accept();  // any other key is consumed without effect
}

void OutlineView::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    e->accept();  // a right click never changes the selection
    return;
  }
  // Taken before the base class handles the press, since that is what changes the selection. The
  // callback gets these old rows and can read the new ones from the view.
  const std::vector<int> before = selectedRowIndexes();
  QTreeView::mousePressEvent(e);
  if (mouseSelectionChange && selectedRowIndexes() != before) mouseSelectionChange(before);
}

void OutlineView::contextMenuEvent(QContextMenuEvent* e) {
  // popup() returns at once, and as the right press left the selection alone, the menu applies to
  // the rows selected before.
  if (menu_) menu_->popup(e->globalPos());
  e->accept();
}

void OutlineView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QTreeView::selectionChanged(selected, deselected);
  viewport()->update();  // the owner's bands span the whole row
}

// --- ScrollBar ---------------------------------------------------------------

ScrollBar::ScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

// Asks the style for each part, using the current range and value, so the knob rectangle follows
// the scroll position. All rectangles are in the widget's own coordinates.
ScrollBar::Parts ScrollBar::parts() const {
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  auto rect = [&](QStyle::SubControl sc) {
    const QRect r = style()->subControlRect(QStyle::CC_ScrollBar, &opt, sc, this);
    return Rect{double(r.x()), double(r.y()), double(r.width()), double(r.height())};
  };
  Parts p;
  p.bounds = Rect{0, 0, double(width()), double(height())};
  p.slot = rect(QStyle::SC_ScrollBarGroove);
  p.knob = rect(QStyle::SC_ScrollBarSlider);
  p.decrement = rect(QStyle::SC_ScrollBarSubLine);
  p.increment = rect(QStyle::SC_ScrollBarAddLine);
  p.vertical = orientation() == Qt::Vertical;
  return p;
}

// Only the painting is replaced. Clicks and drags still go by the style's rectangles, so
// paintParts has to draw within the parts it is given for the two to agree.
void ScrollBar::paintEvent(QPaintEvent* e) {
  if (!paintParts) return QScrollBar::paintEvent(e);
  QPainter painter(this);
  Canvas c(&painter);
  paintParts(c, parts());
}

// --- Drawer ------------------------------------------------------------------

Drawer::Drawer(QWidget* window) : QWidget(window), window_(window) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  hide();
}

void Drawer::setContent(QWidget* content) {
  content_ = content;
  layout()->addWidget(content);
}

// The offset becomes the layout's top margin and pushes the content down.
void Drawer::setLeadingOffset(int offset) {
  leading_ = offset;
  layout()->setContentsMargins(0, offset, 0, 0);
}

void Drawer::setContentSize(Size size) {
  // Remembered apart from the widget's width, which layouts may change, so that open() can go back
  // to it.
  contentWidth_ = int(size.width);
  resize(int(size.width), int(size.height));
}
void Drawer::setMinContentSize(Size size) { setMinimumSize(int(size.width), int(size.height)); }
// Only the width is capped; the height given here has no effect.
void Drawer::setMaxContentSize(Size size) { setMaximumWidth(int(size.width)); (void)size; }

// Widens the window by the drawer's width, so the content beside it keeps its room: a window of
// 600 with a drawer of 200 becomes 800.
void Drawer::open() {
  if (state_ == State::Open) return;
  state_ = State::Opening;
  const int w = std::max(contentWidth_, minimumWidth());
  resize(w, height());
  // Read before show(), because the layout may already resize the window once the drawer is
  // visible.
  const int before = window_ ? window_->width() : 0;
  show();
  if (window_) {
    if (window_->layout()) window_->layout()->activate();
    window_->resize(before + w, window_->height());
  }
  state_ = State::Open;
  // Called after the state is settled, so a handler may call close() right away.
  if (didOpen) didOpen();
}

void Drawer::close() {
  if (state_ == State::Closed) return;
  state_ = State::Closing;
  // The width at this moment counts, which may differ from the one open() set. A window of 800
  // with a drawer of 200 shrinks to 600, but never below its minimum width.
  const int w = width();
  hide();
  if (window_) window_->resize(std::max(window_->minimumWidth(), window_->width() - w), window_->height());
  state_ = State::Closed;
  if (didClose) didClose();
}

}  // namespace ui
