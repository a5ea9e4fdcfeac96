/*
 * Puts the cache tree on screen with Qt and passes the user's actions to AppController, which
 * answers through the view interfaces implemented here. StowbayWindow owns both the panel and the
 * controller. The outline reads its rows live from CacheDataSource through CacheOutlineModel,
 * whose indexes carry pointers to the tree's own nodes, so a changed tree needs a model reset
 * before the view uses it again. start() follows construction: it dresses the outline, wakes the
 * controller and then shows the window. Menus, alerts, the folder panel and the sheet ask
 * ui::scripted for a prepared answer, and a local socket can drive the same actions from another
 * process.
 */
#include "StowbayWindow.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <deque>
#include <functional>

#include "FrameCacheEntry.h"
#include "StowbayPalette.h"
#include "StowbayStartup.h"
#include "ui/Kit.h"
#include "ui/Log.h"
#include "ui/Script.h"
#include "ui/ScriptedModal.h"

namespace {

QColor qc(const ui::Rgba& c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }
const UISettings& theme() { return UISettings::instance(); }
// Goes through c_str(), so the text ends at the first NUL byte, and the bytes are read as UTF-8.
// ss() is the way back.
QString qs(const std::string& s) { return QString::fromUtf8(s.c_str()); }
std::string ss(const QString& s) { return s.toUtf8().toStdString(); }

// Gradient fill: orientation 0 runs from the rectangle's top edge down,
// orientation 1 from its left edge across.
void gradientFillRectangle(QPainter* p, const QRectF& r, const QColor& start, const QColor& end, int orientation) {
  // The gradient's end points are in the same coordinates as r, so the two colours reach exactly
  // from edge to edge wherever the rectangle lies.
  QLinearGradient g(r.topLeft(), orientation == 0 ? r.bottomLeft() : r.topRight());
  g.setColorAt(0, start);
  g.setColorAt(1, end);
  p->fillRect(r, g);
}

}  // namespace

// Stowbay's rounded rectangle: four arcs joined by straight lines.
struct QuartzUtils {
  // The radius actually used comes from roundedRectRadius, which gets the rectangle's size as well
  // as the wanted radius. Insetting the rectangle by it gives q, whose corners are the centres of
  // the four arcs. With a 100 by 40 rectangle at 0,0 and a resulting radius of 8, the centres are
  // (8,8), (92,8), (92,32) and (8,32).
  static QPainterPath bezierPathWithRoundedRect(const QRectF& rect, double radius) {
    const double r = stowbaylayout::roundedRectRadius(ui::Rect{rect.x(), rect.y(), rect.width(), rect.height()}, radius);
    const QRectF q = rect.adjusted(r, r, -r, -r);
    QPainterPath path;
    auto arc = [&](double cx, double cy, double from) {
      // Qt counts angles counter-clockwise from three o'clock, while the callers below count
      // clockwise, hence the minus sign. The sweep of -90 goes clockwise: from 180 the arc runs
      // from the leftmost point to the top.
      path.arcTo(QRectF(cx - r, cy - r, 2 * r, 2 * r), -from, -90);
    };
    // The path starts where the first arc starts. arcTo draws a straight line from the current
    // point to the start of its arc, so the top, right and bottom sides need no lineTo, and
    // closeSubpath adds the left side.
    path.moveTo(q.left() - r, q.top());
    arc(q.left(), q.top(), 180);
    arc(q.right(), q.top(), 270);
    arc(q.right(), q.bottom(), 0);
    arc(q.left(), q.bottom(), 90);
    path.closeSubpath();
    return path;
  }
};

// ---------------------------------------------------------------- model

const std::vector<std::string>& CacheOutlineModel::columnIdentifiers() {
  // The position in this list is the column number. headerData's titles follow the same order, and
  // the width arrays in the outline hold four entries, so a new column has to be added in all
  // these places.
  static const std::vector<std::string> ids = {"cache_type", "file_count", "file_size", "modified"};
  return ids;
}

// The model keeps a reference to the source and copies none of the tree, so the source has to
// outlive it.
CacheOutlineModel::CacheOutlineModel(CacheDataSource& source, QObject* parent)
    : QAbstractItemModel(parent), m_source(source) {}

// Nothing is changed between the two calls because the tree has already changed in the source.
// They make attached views drop their indexes and read everything again. The expanded rows and the
// selection are lost by this, without a selectionChanged signal, so a caller that wants them back
// has to restore them.
void CacheOutlineModel::resetFromSource() {
  beginResetModel();
  endResetModel();
}

// An invalid index stands for the hidden root and gives null, which the source is asked with for
// the top level. Any other index holds the bare node pointer put there by createIndex, so an index
// must not be used after its node is gone.
FrameCacheEntry* CacheOutlineModel::nodeAt(const QModelIndex& index) const {
  return index.isValid() ? static_cast<FrameCacheEntry*>(index.internalPointer()) : nullptr;
}

// Finds the node's row by searching its parent's children, since nodes are not asked for their own
// position. The result is for column 0. A null node, the root, a node without a parent and one its
// parent does not list all give the invalid index. As parent() comes through here too, the search
// runs often and its cost grows with the number of siblings.
QModelIndex CacheOutlineModel::indexOfNode(FrameCacheEntry* node) const {
  if (!node || node == m_source.getRootNode()) return QModelIndex();
  FrameCacheEntry* parent = node->getParent();
  if (!parent) return QModelIndex();
  for (long i = 0; i < parent->getNumberOfChildren(); ++i)
    if (parent->getChildAt(i) == node) return createIndex(static_cast<int>(i), 0, node);
  return QModelIndex();
}

// Only the column is checked here. The row goes to the source as it is, and a null child becomes
// an invalid index.
QModelIndex CacheOutlineModel::index(int row, int column, const QModelIndex& parent) const {
  if (column < 0 || column >= columnCount()) return QModelIndex();
  FrameCacheEntry* child = m_source.childOfItem(row, nodeAt(parent));
  return child ? createIndex(row, column, child) : QModelIndex();
}

// For a top-level row the node's parent is the source's root, which indexOfNode turns into the
// invalid index. That is what Qt expects for rows without a visible parent.
QModelIndex CacheOutlineModel::parent(const QModelIndex& child) const {
  FrameCacheEntry* node = nodeAt(child);
  return node ? indexOfNode(node->getParent()) : QModelIndex();
}

// By Qt's convention children hang under column 0 only. Without this test each of the other
// columns would seem to have the same subtree.
int CacheOutlineModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  return static_cast<int>(m_source.numberOfChildrenOfItem(nodeAt(parent)));
}

int CacheOutlineModel::columnCount(const QModelIndex&) const { return static_cast<int>(columnIdentifiers().size()); }

// The top level is decided by its row count, while a node is decided by the source's
// isItemExpandable. This answer also controls whether drawBranches paints a triangle.
bool CacheOutlineModel::hasChildren(const QModelIndex& parent) const {
  if (parent.column() > 0) return false;
  return !parent.isValid() ? rowCount(parent) > 0 : m_source.isItemExpandable(nodeAt(parent));
}

// The display text is fetched from the source by column identifier each time, so nothing goes
// stale between repaints. The tooltip gives the node's name in column 0, where the cell may show
// it shortened; other columns have none.
QVariant CacheOutlineModel::data(const QModelIndex& index, int role) const {
  FrameCacheEntry* node = nodeAt(index);
  if (!node) return QVariant();
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    const std::string& id = columnIdentifiers()[static_cast<size_t>(index.column())];
    if (role == Qt::ToolTipRole) return index.column() == 0 ? qs(node->getName()) : QVariant();
    return qs(m_source.objectValueForTableColumn(id, node));
  }
  // CustomTextCell::paint reads this role back for columns 1 to 3. Column 0 gets no value here, as
  // its alignment is fixed in the cell.
  if (role == Qt::TextAlignmentRole && index.column() > 0)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  return QVariant();
}

// The titles stand in the order of columnIdentifiers(), and the bound of 4 is the length of this
// table.
QVariant CacheOutlineModel::headerData(int section, Qt::Orientation orientation, int role) const {
  static const char* const kTitles[] = {"Cache", "Files", "Size", "Last modified"};
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 4)
    return QString(kTitles[section]);
  return QVariant();
}

// ---------------------------------------------------------------- cells

QSize CustomTextCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // 17-point rows plus the 1-point spacing between them.
  return QSize(QStyledItemDelegate::sizeHint(option, index).width(), 18);
}

// Does not call the base class, so neither a selection nor a focus background is painted here.
// drawRow has put the selection band underneath before it calls this.
void CustomTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The cell's frame: the row less the spacing between cells.
  const QRect frame = option.rect.adjusted(5, 0, -5, -1);
  const QString text = index.data(Qt::DisplayRole).toString();
  painter->save();
  painter->setPen(qc(theme().getClrTextOutlineView()));
  if (index.column() == 0) {
    // No font of its own; a long name keeps its beginning and its end.
    painter->setFont(option.font);
    // Cutting in the middle keeps both ends of a name readable, so names that differ only in their
    // ending can still be told apart.
    painter->drawText(frame, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(option.font).elidedText(text, Qt::ElideMiddle, frame.width()));
  } else {
    // These columns ignore the option's font and use the 11-point system font. The same font has
    // to be used for measuring and drawing, or the shortened text would not fit the cell.
    const QFont f = ui::font(ui::FontKind::System, 11);
    painter->setFont(f);
    const QVariant align = index.data(Qt::TextAlignmentRole);
    const int flags = align.isValid() ? align.toInt() : int(Qt::AlignLeft | Qt::AlignVCenter);
    painter->drawText(frame, flags, QFontMetrics(f).elidedText(text, Qt::ElideRight, frame.width()));
  }
  painter->restore();
}

// ---------------------------------------------------------------- header

DarkHeaderCell::DarkHeaderCell(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  // The header is a caption only: sections neither react to clicks nor light up with the
  // selection. The fixed height is also what setupOutlineView gives the corner view, so that both
  // line up.
  setSectionsClickable(false);
  setHighlightSections(false);
  setFixedHeight(17);
}

// Static and free of header state, so that the sections, the empty stretch behind them and the
// corner above the scroller can share one look. An empty title draws the gradient and frame alone.
void DarkHeaderCell::drawWithFrame(QPainter* painter, const QRect& frame, const QString& title) {
  const UISettings& pal = theme();
  const int x = frame.x(), y = frame.y(), w = frame.width(), h = frame.height();
  painter->save();
  gradientFillRectangle(painter, frame, qc(pal.getClrHeaderGradStart()), qc(pal.getClrHeaderGradEnd()), 0);
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setBrush(Qt::NoBrush);
  painter->setPen(QPen(qc(pal.getClrHeaderOutlineHighlight()), 1));
  // A one-pixel pen makes drawRect cover one pixel more than the given width and height, hence the
  // trimming. For a frame of 100 by 17 at 0,0 this outline covers x 1 to 99 and y 2 to 16.
  painter->drawRect(QRect(x + 1, y + 2, w - 1, h - 2).adjusted(0, 0, -1, -1));
  painter->setPen(QPen(qc(pal.getClrHeaderOutlineShadow()), 1));
  // Drawn second on purpose. For the same 100 by 17 frame it covers x 0 to 99 and y 1 to 16, so it
  // paints over the highlight's right and bottom edges. The highlight stays visible only along the
  // top and left, just inside the shadow.
  painter->drawRect(QRect(x, y + 1, w, h - 1).adjusted(0, 0, -1, -1));
  if (!title.isEmpty()) {
    painter->setPen(qc(pal.getClrTextTableHeader()));
    painter->setFont(ui::font(ui::FontKind::System, 9));
    painter->drawText(frame.adjusted(9, 2, -9, -2), Qt::AlignLeft | Qt::AlignVCenter, title);
  }
  painter->restore();
}

// Replaces the platform's section drawing completely. Without a model the section gets an empty
// title and still shows its frame.
void DarkHeaderCell::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  drawWithFrame(painter, rect, model() ? model()->headerData(logicalIndex, orientation()).toString() : QString());
}

// The painter sits in a block of its own so that it has ended before QHeaderView::paintEvent opens
// another on the same viewport; Qt allows one active painter per widget. The base class then draws
// the sections over this background.
void DarkHeaderCell::paintEvent(QPaintEvent* event) {
  {
    // Past the last column the header looks like an empty cell.
    QPainter p(viewport());
    drawWithFrame(&p, viewport()->rect(), QString());
  }
  QHeaderView::paintEvent(event);
}

void DarkCornerView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  DarkHeaderCell::drawWithFrame(&p, rect(), QString());
}

// ---------------------------------------------------------------- scroller

AEScroller::AEScroller(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

// The platform's bar is drawn first and then painted over at the groove and the knob, whose
// rectangles come from the style, so the drawing matches the places where the mouse works.
void AEScroller::paintEvent(QPaintEvent* event) {
  QScrollBar::paintEvent(event);  // the base drawing first
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  const UISettings& pal = theme();
  // The gradient runs across the bar's thickness, not along its length: a vertical bar gets 1,
  // left to right, and a horizontal bar gets 0, top to bottom.
  const int orientationCode = orientation() == Qt::Vertical ? 1 : 0;
  QPainter p(this);
  const QRect slot = style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarGroove, this);
  gradientFillRectangle(&p, slot, qc(pal.getClrScrollSlotGradStart()), qc(pal.getClrScrollSlotGradEnd()),
                        orientationCode);
  const QRect k = style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this);
  // With nothing to scroll the range is empty, and only the slot is shown, without a knob.
  if (k.isEmpty() || maximum() <= minimum()) return;
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setClipPath(QuartzUtils::bezierPathWithRoundedRect(k, 8));
  gradientFillRectangle(&p, k, qc(pal.getClrScrollKnobGradStart()), qc(pal.getClrScrollKnobGradEnd()),
                        orientationCode);
  // This replaces the rounded clip of the fill. The outline asks for a radius of 4, tighter than
  // the 8 of the fill, so its corners could otherwise be cut off. The half-pixel inset below puts
  // the one-pixel line on pixel centres inside the knob.
  p.setClipRect(k);
  p.setPen(QPen(QColor::fromRgbF(0.15, 0.15, 0.15, 1), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(QuartzUtils::bezierPathWithRoundedRect(QRectF(k).adjusted(0.5, 0.5, -0.5, -0.5), 4));
}

// ---------------------------------------------------------------- outline

CacheOutlineView::CacheOutlineView(QWidget* parent) : QTreeView(parent) {
  // The outline's own background; the platform's selection colours are
  // transparent, drawRow paints the selection.
  QPalette pal = palette();
  pal.setColor(QPalette::Base, qc(theme().getClrFillPrimary()));
  pal.setColor(QPalette::Window, qc(theme().getClrFillPrimary()));
  pal.setColor(QPalette::Highlight, Qt::transparent);
  pal.setColor(QPalette::HighlightedText, qc(theme().getClrTextOutlineView()));
  pal.setColor(QPalette::Text, qc(theme().getClrTextOutlineView()));
  setPalette(pal);
  setAutoFillBackground(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Since whole rows are selected, selectedRowNumber, drawRow and isItemSelected can test column 0
  // alone.
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // Lets the view measure one row and reuse the height. This holds because
  // CustomTextCell::sizeHint answers 18 for each row.
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setFocusPolicy(Qt::StrongFocus);
  setExpandsOnDoubleClick(true);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  setFrameShape(QFrame::NoFrame);
}

// May be called repeatedly: the corner view, created last, marks the header, delegate and
// scrollers as installed, and later calls only set the column widths. start() uses this, calling
// once before the window is shown and once after.
void CacheOutlineView::setupOutlineView() {
  if (!m_darkCornerView) {
    setHeader(new DarkHeaderCell(this));
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::Interactive);
    header()->setVisible(true);
    setItemDelegate(new CustomTextCell(this));
    setFont(ui::font(ui::FontKind::System, 11));
    m_customVScroller = new AEScroller(Qt::Vertical, this);
    m_customHScroller = new AEScroller(Qt::Horizontal, this);
    setVerticalScrollBar(m_customVScroller);
    setHorizontalScrollBar(m_customHScroller);
    // Above the vertical scroller, level with the header (after the
    // scroller is installed, which would otherwise go first).
    m_darkCornerView = new DarkCornerView(this);
    m_darkCornerView->setFixedHeight(header()->height());
    addScrollBarWidget(m_darkCornerView, Qt::AlignTop);
  }
  // Widths are computed from the viewport, which excludes a visible vertical scroller, and are cut
  // to whole pixels. Without a model there are no columns to size, and the loop ends at once.
  double widths[4];
  stowbaylayout::columnWidths(viewport()->width(), widths);
  for (int i = 0; i < 4 && model() && i < model()->columnCount(); ++i)
    setColumnWidth(i, static_cast<int>(widths[i]));
  setVisible(true);
}

void CacheOutlineView::resizeEvent(QResizeEvent* event) {
  QTreeView::resizeEvent(event);
  fitFirstColumn();
}

// Qt calls this when scrollers appear or vanish, which changes the viewport's width without a
// resize of the outline itself.
void CacheOutlineView::updateGeometries() {
  QTreeView::updateGeometries();
  fitFirstColumn();
}

void CacheOutlineView::fitFirstColumn() {
  // The four columns fill the outline: the first takes what the others
  // leave, also when a scroller comes or goes.
  if (!model() || m_fitting) return;
  double widths[4];
  stowbaylayout::columnWidths(viewport()->width(), widths);
  const int first = static_cast<int>(widths[0]);
  // An unchanged width ends the work here, and so does a width of zero or less, which a very
  // narrow outline could yield.
  if (first == columnWidth(0) || first <= 0) return;
  // Setting a column width makes the view update its geometries, which leads back into this
  // method. The flag stops that inner call.
  m_fitting = true;
  setColumnWidth(0, first);
  m_fitting = false;
}

// Walks the tree depth first and enters expanded nodes only, so the order is the one on screen and
// the position in the vector is the row number the controller and the control channel use. With A
// open over B and C, followed by D, the rows are A 0, B 1, C 2, D 3; closing A makes D row 1. Row
// numbers therefore hold only until something is expanded, collapsed or reloaded.
std::vector<QModelIndex> CacheOutlineView::visibleRows() const {
  std::vector<QModelIndex> rows;
  if (!model()) return rows;
  std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
    const int n = model()->rowCount(parent);
    for (int i = 0; i < n; ++i) {
      QModelIndex child = model()->index(i, 0, parent);
      rows.push_back(child);
      if (isExpanded(child)) walk(child);
    }
  };
  walk(QModelIndex());
  return rows;
}

// Gives the topmost selected row, not the one clicked first. A selected row hidden under a
// collapsed parent is not found, so the result can be -1 although the selection is not empty.
long CacheOutlineView::selectedRowNumber() const {
  if (!selectionModel() || !selectionModel()->hasSelection()) return -1;
  const std::vector<QModelIndex> rows = visibleRows();
  for (size_t i = 0; i < rows.size(); ++i)
    if (selectionModel()->isSelected(rows[i])) return static_cast<long>(i);
  return -1;
}

// Null means that no menu is to be shown. Right-clicks and the channel's "menu" command both ask
// here, so they agree on when a menu is offered.
const std::vector<StowbayMenuItem>* CacheOutlineView::menuForEvent() const {
  return selectedRowNumber() >= 0 ? m_menu : nullptr;
}

// Takes over the whole row and does not call the base class. The band is painted first, as wide as
// the viewport and not just the columns, and the cells go on top.
void CacheOutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (selectionModel() && selectionModel()->isSelected(index.sibling(index.row(), 0))) {
    const ui::Rect band = stowbaylayout::selectionBand(
        ui::Rect{0, static_cast<double>(option.rect.y()), static_cast<double>(viewport()->width()),
                 static_cast<double>(option.rect.height())});
    painter->fillRect(QRectF(band.x, band.y, band.width, band.height), qc(theme().getClrOutlineViewHighlight()));
  }
  // The cells and the disclosure triangle on top; the platform's own
  // selection and focus drawing is left out.
  int depth = 0;
  // Counts the ancestors that have an index; a top-level row has none and gets depth 0.
  for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) ++depth;
  // Goes through the columns in the order shown, which can differ from their logical order in a
  // header, and skips hidden ones.
  for (int visual = 0; visual < header()->count(); ++visual) {
    const int column = header()->logicalIndex(visual);
    if (header()->isSectionHidden(column)) continue;
    QRect cell(columnViewportPosition(column), option.rect.y(), columnWidth(column), option.rect.height());
    if (column == 0) {
      // The first column gives its left part to the triangle. With an indentation of 20, a row at
      // depth 1 has 40 pixels for branches, and its text starts after them. setLeft keeps the
      // right edge, so deeper rows have less room for the name.
      const int indent = indentation() * (depth + 1);
      drawBranches(painter, QRect(cell.x(), cell.y(), indent, cell.height()), index);
      cell.setLeft(cell.x() + indent);
    }
    QStyleOptionViewItem cellOption = option;
    cellOption.rect = cell;
    cellOption.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    itemDelegate()->paint(painter, cellOption, index.sibling(index.row(), column));
  }
}

// The bright colour scheme keeps the platform's branches. Otherwise only rows with children get a
// drawing, a triangle in the text colour, and no connecting lines.
void CacheOutlineView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
  if (theme().isUsingBrightColorScheme()) {
    QTreeView::drawBranches(painter, rect, index);
    return;
  }
  if (!model() || !model()->hasChildren(index)) return;
  // Light disclosure triangles on the dark rows.
  const int size = 8;
  // Centres the triangle in the last indentation step, right before the text. For a 40-pixel area
  // at x 0 and an indentation of 20, right() is 39 and the centre lies at x 29.
  const QPointF c(rect.right() - indentation() / 2.0, rect.center().y() + 0.5);
  QPolygonF tri;
  // An open row points down, a closed one to the right. With size 8 the triangle is 8 wide at its
  // base and reaches from 2 before the centre to 3.2 beyond it in the direction it points.
  if (isExpanded(index))
    tri << QPointF(c.x() - size / 2.0, c.y() - size / 4.0) << QPointF(c.x() + size / 2.0, c.y() - size / 4.0)
        << QPointF(c.x(), c.y() + size / 2.5);
  else
    tri << QPointF(c.x() - size / 4.0, c.y() - size / 2.0) << QPointF(c.x() - size / 4.0, c.y() + size / 2.0)
        << QPointF(c.x() + size / 2.5, c.y());
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setPen(Qt::NoPen);
  painter->setBrush(qc(theme().getClrTextOutlineView()));
  painter->drawPolygon(tri);
  painter->restore();
}

namespace {

// Pops up a menu of items: a scripted "pick=<title>" or "cancel" answers
// it, else the user does. Answers the chosen item's action, "" for none.
std::string popUpMenu(QWidget* parent, const std::vector<StowbayMenuItem>& items, const QPoint& globalPos) {
  std::string steps;
  if (ui::scripted::takeAnswer("menu", "", &steps)) {
    std::string chosen;
    // When several picks match, the last one wins. A title that is not in the menu leaves the
    // action empty, which is recorded and returned like a cancel.
    for (const ui::Step& step : ui::parseSteps(steps)) {
      if (step.name != "pick") continue;
      for (const StowbayMenuItem& item : items)
        if (!item.isSeparator() && item.title == step.arg) chosen = item.action;
    }
    ui::scripted::record("menu", "menu", "", chosen.empty() ? "cancel" : chosen);
    return chosen;
  }
  // A menu would wait here for a user, so a run that dismisses unanswered questions notes the menu
  // and goes on as if nothing was chosen.
  if (ui::scripted::dismissUnanswered()) {
    ui::scripted::noteUnanswered("menu", "menu", "");
    return "";
  }
  QMenu menu(parent);
  for (const StowbayMenuItem& item : items) {
    if (item.isSeparator()) {
      menu.addSeparator();
      continue;
    }
    QAction* a = menu.addAction(qs(item.title));
    // The action travels inside the menu entry, so the choice does not depend on the title. exec
    // gives null when the menu is closed without a choice.
    a->setData(qs(item.action));
  }
  QAction* picked = menu.exec(globalPos);
  const std::string action = picked ? ss(picked->data().toString()) : "";
  ui::scripted::record("menu", "menu", "", action.empty() ? "cancel" : action);
  return action;
}

}  // namespace

void CacheOutlineView::contextMenuEvent(QContextMenuEvent* event) {
  // The click leaves the selection as it is.
  const std::vector<StowbayMenuItem>* items = menuForEvent();
  // Accepted even when there is no menu to show, so that the event does not travel on to the
  // parent widget.
  event->accept();
  if (!items) return;
  const std::string action = popUpMenu(this, *items, event->globalPos());
  if (!action.empty() && onMenuAction) onMenuAction(action);
}

// ---------------------------------------------------------------- toolbar, statistics

namespace {
QPushButton* toolbarButton(QWidget* parent, const char* title) {
  QPushButton* b = new QPushButton(QString(title), parent);
  b->setFlat(true);
  b->setFont(ui::font(ui::FontKind::System, 12));
  QPalette pal = b->palette();
  pal.setColor(QPalette::ButtonText, qc(theme().getClrTextOutlineView()));
  pal.setColor(QPalette::Button, qc(theme().getClrFillToolbar()));
  b->setPalette(pal);
  // A click on the toolbar leaves the keyboard focus where it was, so the outline stays usable
  // with the keys afterwards.
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}
}  // namespace

// Only lays the buttons out; StowbayWindow::buildWindow connects them to controller actions. The
// stretch pushes Settings to the right edge, away from the three that work on the outline.
ToolbarView::ToolbarView(QWidget* parent) : QWidget(parent) {
  QHBoxLayout* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 4, 10, 4);
  m_btnDelete = toolbarButton(this, "Delete");
  m_btnRefresh = toolbarButton(this, "Refresh");
  m_btnFinder = toolbarButton(this, "Reveal");
  m_btnSettings = toolbarButton(this, "Settings");
  row->addWidget(m_btnDelete);
  row->addWidget(m_btnRefresh);
  row->addWidget(m_btnFinder);
  row->addStretch(1);
  row->addWidget(m_btnSettings);
  setFixedHeight(36);
}

void ToolbarView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), qc(theme().getClrFillToolbar()));
}

StatisticsView::StatisticsView(QWidget* parent) : QWidget(parent) {
  auto label = [this](const char* text) {
    QLabel* l = new QLabel(QString(text), this);
    l->setTextFormat(Qt::PlainText);
    l->setFont(ui::font(ui::FontKind::System, 11));
    return l;
  };
  QVBoxLayout* box = new QVBoxLayout(this);
  // The painted box begins 20 from each side, so 30 leaves a padding of 10. The title takes y 8 to
  // 24, and the separator drawn at y 27 falls into the gap below it.
  box->setContentsMargins(30, 8, 30, 10);
  box->setSpacing(2);
  QLabel* title = label("Cache statistics");
  title->setFont(ui::font(ui::FontKind::Bold, 11));
  title->setFixedHeight(16);
  box->addWidget(title);
  box->addSpacing(6);
  QHBoxLayout* columns = new QHBoxLayout();
  box->addLayout(columns);
  // Adds one column of names and one of values. The values come as addresses of the label members,
  // so creating a label here also fills the member that showStatistics writes to later. In the
  // second call, for example, the label beside "Selected rows:" becomes m_labelSelectedProjects.
  auto column = [&](const char* const names[3], QLabel** values[3]) {
    QVBoxLayout* names_ = new QVBoxLayout();
    QVBoxLayout* values_ = new QVBoxLayout();
    for (int i = 0; i < 3; ++i) {
      names_->addWidget(label(names[i]));
      *values[i] = label("0");
      values_->addWidget(*values[i]);
    }
    columns->addLayout(names_);
    columns->addLayout(values_);
    columns->addSpacing(30);
  };
  const char* const totals[3] = {"Total size:", "Total files:", "Projects:"};
  QLabel** totalValues[3] = {&m_labelTotalSpace, &m_labelTotalFiles, &m_labelTotalProjects};
  const char* const selected[3] = {"Selected size:", "Selected files:", "Selected rows:"};
  QLabel** selectedValues[3] = {&m_labelSelectedSpace, &m_labelSelectedFiles, &m_labelSelectedProjects};
  column(totals, totalValues);
  column(selected, selectedValues);
  columns->addStretch(1);
  // Every label in the statistics colour.
  for (QLabel* l : findChildren<QLabel*>()) {
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, qc(theme().getClrTextStats()));
    l->setPalette(pal);
  }
  setFixedHeight(110);
  setVisible(true);
}

void StatisticsView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const UISettings& pal = theme();
  // The box, 20 points in from the sides and 5 from top and bottom.
  const QRectF r = QRectF(rect()).adjusted(20, 5, -20, -5);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.fillPath(QuartzUtils::bezierPathWithRoundedRect(r, 5), qc(pal.getClrFillSecondary()));
  // The separator under the title row, 22 points below the box's top.
  p.setRenderHint(QPainter::Antialiasing, false);
  // The line has the window's own background colour and looks like a cut through the box. It
  // starts at x 0, left of the box, but that part does not show against the same colour. The box
  // begins at y 5, so the line lies at y 27.
  p.setPen(QPen(qc(pal.getClrFillPrimary()), 1));
  const int y = static_cast<int>(r.top()) + 22;
  p.drawLine(QPoint(0, y), QPoint(static_cast<int>(r.right()), y));
}

// ---------------------------------------------------------------- window

AmbrelPanel::AmbrelPanel() : QWidget(nullptr, Qt::Window) {
  setWindowFlag(Qt::WindowMinimizeButtonHint, true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, qc(theme().getClrFillPrimary()));
  setPalette(pal);
  setAutoFillBackground(true);
  setWindowOpacity(1.0);
}

// Closing hides the panel and does not delete it, as StowbayWindow still owns it. onClose leads to
// the controller's windowWillClose, which decides what closing means.
void AmbrelPanel::closeEvent(QCloseEvent* event) {
  event->accept();
  if (onClose) onClose();
}

// ---------------------------------------------------------------- sheet

const char* const StowbaySettingsSheet::kTitle = "Cache settings";

StowbaySettingsSheet::StowbaySettingsSheet(QWidget* parent) : QDialog(parent) {
  setWindowTitle(kTitle);
  setWindowModality(Qt::WindowModal);
  setModal(false);
  QVBoxLayout* box = new QVBoxLayout(this);
  m_btnEnableCacheCreation = new QCheckBox("Store the frames of speculative previews in the disk cache", this);
  m_btnEnableCacheWarnings = new QCheckBox("Warn when the cache reaches its limit", this);
  box->addWidget(m_btnEnableCacheCreation);
  box->addWidget(m_btnEnableCacheWarnings);

  QHBoxLayout* size = new QHBoxLayout();
  size->addWidget(new QLabel("Max. cache size (MB):", this));
  m_tbMaxCacheValue = new QLineEdit(this);
  m_tbMaxCacheValue->setObjectName("size");
  size->addWidget(m_tbMaxCacheValue, 1);
  m_stepDown = new QToolButton(this);
  m_stepDown->setArrowType(Qt::DownArrow);
  m_stepUp = new QToolButton(this);
  m_stepUp->setArrowType(Qt::UpArrow);
  size->addWidget(m_stepDown);
  size->addWidget(m_stepUp);
  m_btnUnlimitedCache = new QCheckBox("Unlimited", this);
  size->addWidget(m_btnUnlimitedCache);
  box->addLayout(size);

  QHBoxLayout* path = new QHBoxLayout();
  path->addWidget(new QLabel("Default cache location:", this));
  m_tbPathToRootCache = new QLineEdit(this);
  m_tbPathToRootCache->setObjectName("path");
  path->addWidget(m_tbPathToRootCache, 1);
  m_btnSelectPath = new QPushButton("Choose...", this);
  path->addWidget(m_btnSelectPath);
  box->addLayout(path);

  QHBoxLayout* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  m_btnCancel = new QPushButton("Cancel", this);
  m_btnSave = new QPushButton("Save", this);
  m_btnSave->setDefault(true);
  buttons->addWidget(m_btnCancel);
  buttons->addWidget(m_btnSave);
  box->addLayout(buttons);
  resize(520, 190);

  // clicked is sent for a user's click and for click(), but not for setChecked(). The controller
  // can therefore set the box through setUnlimitedChecked without being called back.
  connect(m_btnUnlimitedCache, &QCheckBox::clicked, this, [this] { send(&AppController::checkedUnlimitedCache); });
  // Sent when Return is pressed or the field loses the focus, so the controller is not called for
  // each keystroke.
  connect(m_tbMaxCacheValue, &QLineEdit::editingFinished, this,
          [this] { send(&AppController::checkedCacheCreation); });
  // The arrows ask for 1000 more or less. The sheet sets no bounds of its own and leaves the new
  // value to the controller.
  connect(m_stepUp, &QToolButton::clicked, this, [this] {
    if (m_controller) m_controller->incrementMaxCacheSize(1000);
  });
  connect(m_stepDown, &QToolButton::clicked, this, [this] {
    if (m_controller) m_controller->incrementMaxCacheSize(-1000);
  });
  connect(m_btnSelectPath, &QPushButton::clicked, this, [this] { send(&AppController::selectPath); });
  connect(m_btnSave, &QPushButton::clicked, this, [this] { send(&AppController::saveSettings); });
  connect(m_btnCancel, &QPushButton::clicked, this, [this] { send(&AppController::cancelSettings); });
  connect(this, &QDialog::rejected, this, [this] {
    // Escape or the close box: cancel, unless the sheet ended already.
    if (m_open) send(&AppController::cancelSettings);
  });
}

// Does nothing without a controller, since the sheet is built first and gets its controller
// afterwards through setController.
void StowbaySettingsSheet::send(void (AppController::*action)()) {
  if (m_controller) (m_controller->*action)();
}

bool StowbaySettingsSheet::isCacheCreationChecked() { return m_btnEnableCacheCreation->isChecked(); }
void StowbaySettingsSheet::setCacheCreationChecked(bool on) { m_btnEnableCacheCreation->setChecked(on); }
bool StowbaySettingsSheet::isUnlimitedChecked() { return m_btnUnlimitedCache->isChecked(); }
void StowbaySettingsSheet::setUnlimitedChecked(bool on) { m_btnUnlimitedCache->setChecked(on); }
std::string StowbaySettingsSheet::sizeFieldText() { return ss(m_tbMaxCacheValue->text()); }
void StowbaySettingsSheet::setSizeFieldText(const std::string& text) { m_tbMaxCacheValue->setText(qs(text)); }
void StowbaySettingsSheet::setSizeFieldEnabled(bool on) { m_tbMaxCacheValue->setEnabled(on); }
void StowbaySettingsSheet::setStepperEnabled(bool on) {
  m_stepUp->setEnabled(on);
  m_stepDown->setEnabled(on);
}
std::string StowbaySettingsSheet::pathFieldText() { return ss(m_tbPathToRootCache->text()); }
void StowbaySettingsSheet::setPathFieldText(const std::string& text) { m_tbPathToRootCache->setText(qs(text)); }

// m_open, not the widget's visibility, tells whether the sheet's business is still going on; the
// cancel handler, endSheet and the script steps all go by it. open() returns at once, so the
// answer arrives later through the buttons. A script is started from the event loop for the same
// reason: Save must not reach the controller before this call has returned.
void StowbaySettingsSheet::beginSheet() {
  m_open = true;
  open();
  ui::scripted::autoSnapshot(this, kTitle, "shown");
  if (ui::ScriptAnswers::fromEnvironment().hasScript()) QTimer::singleShot(0, this, [this] { answerFromScript(); });
}

// A second call is ignored. m_open is cleared before done(), so whatever runs while the dialog
// finishes already sees the sheet as ended and does not cancel it.
void StowbaySettingsSheet::endSheet() {
  if (!m_open) return;
  m_open = false;
  done(QDialog::Accepted);
  hide();
}

// Takes one prepared answer per pass and queues itself again while the sheet stays open. Between
// passes the event loop runs, so the effects of one answer are visible to the next. It stops when
// no answer is left.
void StowbaySettingsSheet::answerFromScript() {
  if (!m_open) return;
  std::string steps;
  if (!ui::scripted::takeAnswer(kTitle, "", &steps)) return;  // the sheet waits for the user
  const bool ok = applySteps(steps);
  ui::scripted::record("sheet", kTitle, "", ok ? steps : "no such control: " + steps);
  if (m_open) QTimer::singleShot(0, this, [this] { answerFromScript(); });
}

bool StowbaySettingsSheet::applySteps(const std::string& steps) {
  bool ok = true;
  for (const ui::Step& step : ui::parseSteps(steps)) {
    // An argument is split at its first colon, so a value may contain more of them: "path:/a:b"
    // gives the control path and the value /a:b. Without a colon the whole argument is the control
    // and the value is empty.
    const size_t colon = step.arg.find(':');
    const std::string control = step.arg.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : step.arg.substr(colon + 1);
    if (step.name == "snapshot") {
      ui::test::snapshot(this, step.arg);
    } else if (step.name == "set" && (control == "size" || control == "path")) {
      QLineEdit* field = control == "size" ? m_tbMaxCacheValue : m_tbPathToRootCache;
      field->setText(qs(value));
      // setText does not send editingFinished, so the controller is told here as it would be after
      // typing.
      if (field == m_tbMaxCacheValue) send(&AppController::checkedCacheCreation);
    } else if (step.name == "check" && (control == "unlimited" || control == "creation")) {
      QCheckBox* box = control == "unlimited" ? m_btnUnlimitedCache : m_btnEnableCacheCreation;
      // Clicks only when the state has to change, because click() always flips the box. Unlike
      // setChecked it also sends clicked, so the controller reacts as to a user. Any value but "1"
      // means off.
      if (box->isChecked() != (value == "1")) box->click();
    } else if (step.name == "press" && (step.arg == "Save" || step.arg == "Cancel" || step.arg == "Choose...")) {
      QPushButton* b = step.arg == "Save" ? m_btnSave : step.arg == "Cancel" ? m_btnCancel : m_btnSelectPath;
      b->click();
      // Save and Cancel can end the sheet within the click, and the remaining steps then have
      // nothing to act on. While the sheet stays open the steps continue.
      if (!m_open) break;
    } else if (step.name == "press" && (step.arg == "up" || step.arg == "down")) {
      (step.arg == "up" ? m_stepUp : m_stepDown)->click();
    } else {
      // An unknown step does not stop the others; it only makes the whole answer be recorded as
      // having no such control.
      ok = false;
    }
  }
  return ok;
}

// ---------------------------------------------------------------- main window

const char* const StowbayWindow::kTitle = "Stowbay";

StowbayWindow::StowbayWindow(CacheDataSource& source) : m_source(source) { buildWindow(); }

StowbayWindow::~StowbayWindow() {
  // The controller refers to the sheet, which is a child of the panel, so it has to go first.
  // Deleting the panel then deletes the widgets inside it.
  m_controller.reset();
  m_panel.reset();
}

void StowbayWindow::buildWindow() {
  m_panel.reset(new AmbrelPanel());
  m_panel->setWindowTitle(kTitle);
  m_panel->resize(720, 480);
  m_panel->setMinimumSize(480, 300);
  QVBoxLayout* column = new QVBoxLayout(m_panel.get());
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  m_toolbar = new ToolbarView(m_panel.get());
  column->addWidget(m_toolbar);
  m_outline = new CacheOutlineView(m_panel.get());
  m_model = new CacheOutlineModel(m_source, m_outline);
  // setModel creates the selection model that is connected further down. Setting a model again
  // would replace it and leave that connection on the old one.
  m_outline->setModel(m_model);
  column->addWidget(m_outline, 1);
  m_stats = new StatisticsView(m_panel.get());
  column->addWidget(m_stats);
  m_sheet = new StowbaySettingsSheet(m_panel.get());

  // The controller is built last because it takes the window and the sheet as its views, and the
  // sheet is handed the controller only after that.
  m_controller.reset(new AppController(m_source, *this, *m_sheet));
  m_sheet->setController(m_controller.get());
  // The callbacks below hold this bare pointer, so the controller must not be replaced while the
  // panel can still send signals.
  AppController* c = m_controller.get();
  m_outline->onMenuAction = [c](const std::string& action) { c->performAction(action); };
  QObject::connect(m_outline->selectionModel(), &QItemSelectionModel::selectionChanged, m_outline,
                   [this, c] {
                     // The selection colour follows every change.
                     m_outline->viewport()->update();
                     c->outlineViewSelectionDidChange();
                   });
  // The buttons use the same action names and the same entry point as the menu items and the
  // channel's "invoke" command, so all three behave alike.
  QObject::connect(m_toolbar->m_btnDelete, &QPushButton::clicked, m_panel.get(), [c] { c->performAction("delete:"); });
  QObject::connect(m_toolbar->m_btnRefresh, &QPushButton::clicked, m_panel.get(),
                   [c] { c->performAction("refreshData:"); });
  QObject::connect(m_toolbar->m_btnFinder, &QPushButton::clicked, m_panel.get(),
                   [c] { c->performAction("revealInFinder:"); });
  QObject::connect(m_toolbar->m_btnSettings, &QPushButton::clicked, m_panel.get(),
                   [c] { c->performAction("displaySettingsSheet:"); });
  m_panel->onClose = [c] { c->windowWillClose(); };
}

void StowbayWindow::placeAndBringToFront() {
  // The window starts centred; a frame that lies off the screen by the
  // controller's rule is centred again.
  ui::Rect screen;
  // Without a known screen the placing is skipped and the window system picks the position.
  if (ui::mainScreenAvailable(&screen)) {
    const int w = m_panel->width(), h = m_panel->height();
    // On a 1440 by 900 screen at 0,0 a window of 720 by 480 goes to (360, 210).
    m_panel->move(static_cast<int>(screen.x + (screen.width - w) / 2), static_cast<int>(screen.y + (screen.height - h) / 2));
    // The centring rule counts y upwards from the bottom of the screen, as Cocoa does, while Qt
    // counts down from the top. The 20 stands for the title bar, added to the height too. In the
    // example above this gives 900 - (210 + 480 + 20) = 190.
    const double cocoaY = screen.y + screen.height - (m_panel->y() + h + 20);
    if (stowbayWindowNeedsCentring(m_panel->x(), cocoaY, w, h + 20, screen.width))
      m_panel->move(static_cast<int>(screen.x + (screen.width - w) / 2), static_cast<int>(screen.y + (screen.height - h) / 2));
  }
  // Status level while it comes to the front, then the normal level.
  m_panel->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  m_panel->show();
  m_panel->raise();
  m_panel->activateWindow();
  m_panel->update();
  m_panel->setWindowFlag(Qt::WindowStaysOnTopHint, false);
  // Changing a window flag hides the window in Qt, so each change needs a show() after it; without
  // this one the window would stay hidden.
  m_panel->show();
  m_panel->activateWindow();
}

// The header and scrollers are installed before the controller wakes and makes its first calls to
// the outline. The order matters for the second setup as well, since the viewport has its real
// width only once the window is shown.
void StowbayWindow::start() {
  m_outline->setupOutlineView();
  m_controller->awakeFromNib();
  placeAndBringToFront();
  m_outline->setupOutlineView();  // the column widths of the laid-out outline
}

void StowbayWindow::reloadOutline() { m_model->resetFromSource(); }

long StowbayWindow::selectedRow() { return m_outline->selectedRowNumber(); }

// Uses the same numbering as selectedRow(). Its -1 for no selection, like a row past the end,
// gives null.
FrameCacheEntry* StowbayWindow::itemAtRow(long row) {
  const std::vector<QModelIndex> rows = m_outline->visibleRows();
  return row >= 0 && row < static_cast<long>(rows.size()) ? m_model->nodeAt(rows[static_cast<size_t>(row)]) : nullptr;
}

// Each fully selected row counts once, whatever its number of columns. Rows hidden under a
// collapsed parent are counted too, unlike in selectedRow().
long StowbayWindow::numberOfSelectedRows() {
  return m_outline->selectionModel() ? static_cast<long>(m_outline->selectionModel()->selectedRows(0).size()) : 0;
}

// The cast only satisfies indexOfNode's signature; the node is not changed. Null, the root and
// nodes outside the tree count as not selected.
bool StowbayWindow::isItemSelected(const FrameCacheEntry* item) {
  QModelIndex index = m_model->indexOfNode(const_cast<FrameCacheEntry*>(item));
  return index.isValid() && m_outline->selectionModel()->isSelected(index);
}

// Null, the root and nodes that the tree no longer holds have no index and are ignored.
void StowbayWindow::expandItem(FrameCacheEntry* item, bool expandChildren) {
  QModelIndex index = m_model->indexOfNode(item);
  if (!index.isValid()) return;
  if (expandChildren)
    m_outline->expandRecursively(index);
  else
    m_outline->expand(index);
}

void StowbayWindow::collapseItem(FrameCacheEntry* item, bool collapseChildren) {
  QModelIndex index = m_model->indexOfNode(item);
  if (!index.isValid()) return;
  if (collapseChildren) {
    // Goes through the model's rows, not the visible ones, and closes the deepest first. Branches
    // already out of sight are closed too; otherwise opening the item again would show its
    // children still expanded.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
      for (int i = 0; i < m_model->rowCount(parent); ++i) walk(m_model->index(i, 0, parent));
      m_outline->collapse(parent);
    };
    walk(index);
  } else {
    m_outline->collapse(index);
  }
}

void StowbayWindow::selectItem(FrameCacheEntry* item) {
  QModelIndex index = m_model->indexOfNode(item);
  if (!index.isValid()) return;
  // Sends selectionChanged when the selection differs, so the controller may be called from within
  // this line.
  m_outline->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // Moves the current row, from which the arrow keys continue, and leaves the selection made above
  // alone. scrollTo then also opens collapsed parents of the item.
  m_outline->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  m_outline->scrollTo(index);
  m_outline->viewport()->update();
}

// Qt's tree view selects the rows laid out on screen order here, so children of collapsed rows are
// not included.
void StowbayWindow::selectAllRows() { m_outline->selectAll(); }
void StowbayWindow::deselectAllRows() { m_outline->clearSelection(); }

void StowbayWindow::setOutlineMenu(StowbayContextMenu menu) {
  // The outline gets the address of the controller's own list, not a copy, so the list has to stay
  // in place while a menu can be opened.
  m_outline->setMenu(menu == StowbayContextMenu::kProjectsOnly ? &m_controller->contextMenuProjectsOnly()
                                                                : &m_controller->contextMenu());
}

void StowbayWindow::showStatistics(const StowbayStatistics& s) {
  m_stats->m_labelTotalSpace->setText(qs(s.totalSpace));
  m_stats->m_labelTotalFiles->setText(qs(s.totalFiles));
  m_stats->m_labelTotalProjects->setText(qs(s.totalProjects));
  m_stats->m_labelSelectedSpace->setText(qs(s.selectedSpace));
  m_stats->m_labelSelectedFiles->setText(qs(s.selectedFiles));
  m_stats->m_labelSelectedProjects->setText(qs(s.selectedProjects));
}

int StowbayWindow::runAlert(const StowbayAlert& alert) {
  QDialog dialog(m_panel.get());
  dialog.setWindowTitle(qs(alert.title));
  dialog.setModal(true);
  QVBoxLayout* box = new QVBoxLayout(&dialog);
  QLabel* title = new QLabel(qs(alert.title), &dialog);
  title->setTextFormat(Qt::PlainText);
  title->setFont(ui::font(ui::FontKind::Bold, 13));
  title->setWordWrap(true);
  QLabel* message = new QLabel(qs(alert.message), &dialog);
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  box->addWidget(title);
  box->addWidget(message);
  QHBoxLayout* row = new QHBoxLayout();
  row->addStretch(1);
  // The first button is the default; Cocoa lays them out right to left.
  for (int i = static_cast<int>(alert.buttons.size()) - 1; i >= 0; --i) {
    // The loop runs from the last button to the first, so for "Delete", "Cancel" the row reads
    // Cancel, Delete with Delete at the right edge.
    QPushButton* b = new QPushButton(qs(alert.buttons[static_cast<size_t>(i)]), &dialog);
    if (i == 0) b->setDefault(true);
    // Buttons finish the dialog with 100 plus their index to stay clear of Qt's own codes, 0 for
    // rejected and 1 for accepted. The second button gives 101 and the answer 1, while Escape
    // gives 0 and so the dismiss answer.
    QObject::connect(b, &QPushButton::clicked, &dialog, [&dialog, i] { dialog.done(100 + i); });
    row->addWidget(b);
  }
  box->addLayout(row);
  dialog.setMinimumWidth(420);

  // Nobody answering (or the dialog closed without a button) takes the
  // layer's dismiss answer: Cancel, else No, else the default (first) one.
  const int dismiss = ui::alertDismissButton(alert.buttons, 0);
  bool unanswered = false;
  // The timer fires inside exec()'s event loop, when the dialog is already up, so a scripted
  // answer ends it the same way as a button. Capturing locals by reference is fine because this
  // function does not return before exec() does.
  QTimer::singleShot(0, &dialog, [&] {
    ui::scripted::autoSnapshot(&dialog, alert.title, "shown");
    std::string steps;
    if (ui::scripted::takeAnswer(alert.title, alert.message, &steps)) {
      for (const ui::Step& step : ui::parseSteps(steps))
        if (step.name == "snapshot") ui::test::snapshot(&dialog, step.arg);
      // Steps that name none of the buttons give a negative number and fall back to the dismiss
      // answer, so a script with a wrong title cannot leave the dialog waiting.
      const int pressed = ui::buttonFor(steps, alert.buttons);
      dialog.done(100 + (pressed >= 0 ? pressed : dismiss));
      return;
    }
    if (ui::scripted::dismissUnanswered()) {
      unanswered = true;
      ui::scripted::noteUnanswered("alert", alert.title, alert.message);
      dialog.done(100 + dismiss);
    }
  });
  ui::scripted::enterModal();
  const int code = dialog.exec();
  ui::scripted::leaveModal();
  const int answer = code >= 100 ? code - 100 : dismiss;
  // An unanswered alert has been noted already and is not recorded a second time as if somebody
  // had pressed a button.
  if (!unanswered && answer >= 0 && answer < static_cast<int>(alert.buttons.size()))
    ui::scripted::record("alert", alert.title, alert.message, alert.buttons[static_cast<size_t>(answer)]);
  return answer;
}

bool StowbayWindow::runFolderPanel(const std::string& title, const std::string& prompt, const std::string& startFolder,
                                   std::string* chosen) {
  std::string steps;
  std::string folder;
  bool confirmed = false;
  if (ui::scripted::takeAnswer(title, "", &steps)) {
    for (const ui::Step& step : ui::parseSteps(steps)) {
      // Only "choose" steps with a non-empty list count. If there are several, the last one
      // decides; if there is none, the panel ends as cancelled.
      const std::vector<std::string> items = step.name == "choose" ? ui::splitList(step.arg) : std::vector<std::string>();
      if (!items.empty()) {
        folder = items.front();  // one choice only
        confirmed = true;
      }
    }
  } else if (ui::scripted::dismissUnanswered()) {
    ui::scripted::noteUnanswered("panel", title, startFolder);
    return false;
  } else {
    QFileDialog panel(m_panel.get(), qs(title), qs(startFolder));
    panel.setOption(QFileDialog::DontUseNativeDialog, true);
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly, true);
    panel.setLabelText(QFileDialog::Accept, qs(prompt));
    ui::scripted::enterModal();
    confirmed = panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty();
    ui::scripted::leaveModal();
    if (confirmed) folder = ss(panel.selectedFiles().front());
  }
  // The chosen folder without a trailing "/".
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // "/Volumes/Work//" has become "/Volumes/Work" by now, while "/" stays as it is because the loop
  // keeps the last character. An empty folder counts as a cancel even if it was confirmed. *chosen
  // is written only on success, so after a cancel the caller keeps its old value.
  if (folder.empty()) confirmed = false;
  ui::scripted::record("panel", title, startFolder, confirmed ? folder : "cancel");
  if (confirmed && chosen) *chosen = folder;
  return confirmed;
}

void StowbayWindow::revealInFileManager(const std::string& path) {
  ui::scripted::record("reveal", path, "", "");
  const char* desktopLog = getenv("AMBREL_UI_DESKTOP_LOG");
  if (desktopLog && *desktopLog) {
    // Test runs note what would be shown instead of opening a window.
    const int fd = open(desktopLog, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // If the log cannot be opened the line is dropped, and still no window opens. Opening with
    // O_APPEND puts each line at the end, so several runs can share one log.
    if (fd >= 0) {
      const std::string line = "reveal\t" + path + "\n";
      ssize_t written = write(fd, line.data(), line.size());
      (void)written;
      close(fd);
    }
    return;
  }
  // The file manager opens the folder that holds the item; no shell.
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const size_t slash = folder.rfind('/');
  // Trailing slashes are gone, so the last slash separates the item from its folder: "/a/b/c"
  // opens /a/b and "/a" opens "/". A name without a slash is opened as it is. A failure is only
  // logged; the caller gets no answer.
  folder = slash == std::string::npos ? folder : slash == 0 ? "/" : folder.substr(0, slash);
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(qs(folder)))) ui::log("cannot show %s", path.c_str());
}

void StowbayWindow::quitApplication() { QCoreApplication::quit(); }

// ---------------------------------------------------------------- control channel

void StowbayWindow::openControlChannel() {
  if (m_control) return;
  const char* tmp = getenv("TMPDIR");
  // The process id keeps the sockets of several running copies apart: process 4321 without TMPDIR
  // listens at /tmp/stowbay-control-4321.
  const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/stowbay-control-" + std::to_string(getpid());
  m_control = new QLocalServer(m_panel.get());
  // Has to be set before listen(), which creates the socket with these rights: only the same user
  // can connect.
  m_control->setSocketOptions(QLocalServer::UserAccessOption);
  if (!m_control->listen(qs(path))) {
    ui::log("cannot open the control channel %s", path.c_str());
    return;
  }
  QObject::connect(m_control, &QLocalServer::newConnection, m_panel.get(), [this] {
    while (QLocalSocket* socket = m_control->nextPendingConnection()) {
      // The queue and the flag are shared by the successive calls of this socket's handler and
      // live as long as it does. Each connection has its own pair, so the order of commands is
      // kept within one connection, not between two.
      auto pending = std::make_shared<std::deque<std::string>>();
      auto busy = std::make_shared<bool>(false);
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, pending, busy] {
        while (socket->canReadLine()) pending->push_back(ss(QString::fromUtf8(socket->readLine())));
        // Commands may run modal loops; one at a time, in order.
        if (*busy) return;
        *busy = true;
        // A command that opens a dialog runs an event loop in which this handler can be entered
        // again. The inner call only adds its lines to the queue and returns, and this loop picks
        // them up after the running command. That is why each line is copied and removed before it
        // is run.
        while (!pending->empty()) {
          std::string line = pending->front();
          pending->pop_front();
          while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
          // Each command gets one line back, in the order sent, so the other side can match
          // replies by counting them. An action that opens a dialog is answered only after the
          // dialog has ended.
          const std::string reply = runControlCommand(line) + "\n";
          socket->write(reply.data(), static_cast<qint64>(reply.size()));
          socket->flush();
        }
        *busy = false;
      });
    }
  });
  // Reached only when the socket is listening and its handler is connected, so whoever reads this
  // record can connect to the path at once.
  ui::scripted::record("control", std::to_string(getpid()), path, "");
}

// The command ends at the first space and the rest is its argument, further spaces included.
// "select 0,2" gives select and "0,2"; a line without a space has an empty argument. Failures are
// replies that begin with "error".
std::string StowbayWindow::runControlCommand(const std::string& line) {
  const size_t space = line.find(' ');
  const std::string command = line.substr(0, space);
  const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
  if (command == "invoke") return m_controller->performAction(arg) ? "ok" : "error unknown action";
  if (command == "select") {
    // Visible row numbers separated by ",", or "none".
    m_outline->clearSelection();
    const std::vector<QModelIndex> rows = m_outline->visibleRows();
    for (const std::string& item : arg == "none" ? std::vector<std::string>() : ui::splitList(arg)) {
      const long row = atol(item.c_str());
      // Stops at the first row out of range. The old selection is gone by then, and the rows
      // before the bad one stay selected.
      if (row < 0 || row >= static_cast<long>(rows.size())) return "error no row " + std::to_string(row);
      // Adds to the selection instead of replacing it, so the listed rows end up selected
      // together. The controller hears of each change.
      m_outline->selectionModel()->select(rows[static_cast<size_t>(row)],
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    return "ok";
  }
  if (command == "rows") {
    // depth|texts of the four columns|selected, rows separated by tabs.
    std::string out;
    for (const QModelIndex& index : m_outline->visibleRows()) {
      int depth = 0;
      for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) ++depth;
      out += out.empty() ? "" : "\t";
      out += std::to_string(depth);
      // index.row() counts within the parent, not among the visible rows, so the parent has to go
      // along. A selected top-level row with the texts a, 2, 5 and x reads "0|a|2|5|x|1".
      for (int c = 0; c < m_model->columnCount(); ++c) out += "|" + ss(m_model->index(index.row(), c, index.parent()).data().toString());
      out += m_outline->selectionModel()->isSelected(index) ? "|1" : "|0";
    }
    return out;
  }
  if (command == "stats") {
    const StatisticsView* s = m_stats;
    return ss(s->m_labelTotalSpace->text() + "|" + s->m_labelTotalFiles->text() + "|" + s->m_labelTotalProjects->text() +
              "|" + s->m_labelSelectedSpace->text() + "|" + s->m_labelSelectedFiles->text() + "|" +
              s->m_labelSelectedProjects->text());
  }
  if (command == "menu") {
    // Asks the way a right-click does, so the answer is "none" while no row is selected.
    const std::vector<StowbayMenuItem>* items = m_outline->menuForEvent();
    if (!items) return "none";
    std::string out;
    for (const StowbayMenuItem& item : *items) out += (out.empty() ? "" : "|") + (item.isSeparator() ? "-" : item.title);
    return out;
  }
  if (command == "state") {
    return std::string("window ") + (m_panel->isVisible() ? "1" : "0") + " sheet " + (m_sheet->isVisible() ? "1" : "0");
  }
  if (command == "snapshot") {
    // The argument is both the file to write and the choice of widget: a path containing "sheet"
    // takes the settings sheet if it is open, and the main window in other cases.
    QWidget* w = m_sheet->isVisible() && arg.find("sheet") != std::string::npos ? static_cast<QWidget*>(m_sheet)
                                                                                : m_panel.get();
    const QPixmap picture = w->grab();
    return picture.save(qs(arg), "PNG") ? "ok" : "error cannot save";
  }
  if (command == "quit") {
    // Closing waits for the event loop, so the reply can be written first. It goes through close()
    // so that the panel's close handling and the controller's windowWillClose run as for a user.
    QTimer::singleShot(0, m_panel.get(), [this] { m_panel->close(); });
    return "ok";
  }
  return "error unknown command";
}
