/*
 * Builds the dark widgets by placing and recolouring child widgets as they are added and by
 * overriding each widget's painting. The tool bar lays its buttons out from left to right and
 * keeps them in the order added; that position is the index that selection and painting share. The
 * dark view and the tool bar change text colours through the palette of the widget they take in.
 * The push button paints an image of its face and then its title over it, while the cell delegate
 * takes the icon out of the style option and leaves the text to the style.
 */
#include "SupportDarkViews.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>

#include "ui/Draw.h"
#include "ui/Kit.h"
#include "ui/QuartzUtils.h"

namespace supportui {

QColor grey(double white) { return QColor::fromRgbF(float(white), float(white), float(white), 1.0f); }

namespace {

// Sets three palette roles because labels take their text colour from WindowText, edit fields from
// Text and buttons from ButtonText. The rest of the widget's palette is kept.
void setTextColour(QWidget* w, double white) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, grey(white));
  p.setColor(QPalette::Text, grey(white));
  p.setColor(QPalette::ButtonText, grey(white));
  w->setPalette(p);
}

}  // namespace

// ---- NSDarkToolBar ----

NSDarkToolBar::NSDarkToolBar(QWidget* parent) : QWidget(parent) {}

// The children are listed before the button is reparented; otherwise the button would find itself
// as the last child and be placed beside itself.
void NSDarkToolBar::addButton(QAbstractButton* button) {
  // Cocoa places by the bottom edge (y up); the band is 'height()' high.
  const QList<QWidget*> kids = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  int x, top;
  if (kids.isEmpty()) {
    x = button->x();
    const int cocoaY = height() - button->height() - 8;
    // The bar's height cancels out, so the first button's top is 8: with a bar of 60 and a button
    // of 40, cocoaY is 12 and top is 60 - 12 - 40 = 8.
    top = height() - cocoaY - button->height();
  } else {
    QWidget* last = kids.back();
    x = last->x() + last->width() + 9;
    top = last->y() + last->height() - button->height();
  }
  // The font is changed before sizeHint is asked, so the fitted size is measured with the 10 pixel
  // text.
  QFont f = button->font();
  f.setPixelSize(10);
  button->setFont(f);
  setTextColour(button, 1.0);
  button->setParent(this);
  // Fitting keeps the bottom edge: with top 8 and an old height of 40 the bottom is 48, and a
  // fitted height of 30 moves the button down to y 18.
  const int bottom = top + button->height();
  QSize fit = button->sizeHint();
  button->setGeometry(x, bottom - fit.height(), fit.width(), fit.height());
  // setParent hides a widget, so it has to be shown again.
  button->show();
  buttons_.push_back(button);
}

// An index out of range leaves the old selection. repaint draws the new column at once instead of
// waiting for the event loop.
void NSDarkToolBar::setSelectedIdx(int index) {
  if (index < 0 || index >= static_cast<int>(buttons_.size())) return;
  selectedIdx_ = index;
  update();
  repaint();
}

// A button that was not added changes nothing.
void NSDarkToolBar::setSelectedIdxByButton(QAbstractButton* button) {
  for (size_t i = 0; i < buttons_.size(); ++i)
    if (buttons_[i] == button) setSelectedIdx(static_cast<int>(i));
}

void NSDarkToolBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, false);
  const int w = width(), h = height();
  // The band: the bounds with the bottom raised by 2.
  p.fillRect(QRect(0, 0, w, h - 2), grey(0.27));
  // The index starts at 0 before there is any button, so the range check also covers an empty bar.
  if (selectedIdx_ >= 0 && selectedIdx_ < static_cast<int>(buttons_.size())) {
    QAbstractButton* b = buttons_[static_cast<size_t>(selectedIdx_)];
    QRect col(b->x() - 5, 0, b->width() + 10, h - 2);
    p.fillRect(col, grey(0.35));
    p.setPen(grey(0.4));
    p.drawLine(col.left(), 0, col.left(), h - 3);
    p.drawLine(col.right(), 0, col.right(), h - 3);
  }
  p.setPen(grey(0.35));
  p.drawLine(0, h - 2, w, h - 2);
  // Drawn last, so this line runs across the foot of the selected column too. For a height of 50
  // it lies on row 47, with the lighter line on row 48.
  p.setPen(grey(0.19));
  p.drawLine(0, h - 3, w, h - 3);
}

// ---- NSDarkView ----

NSDarkView::NSDarkView(QWidget* parent) : QWidget(parent) {}

void NSDarkView::addSubview(QWidget* view) {
  const bool textField = (qobject_cast<QLineEdit*>(view) || qobject_cast<QLabel*>(view) ||
                          qobject_cast<QPlainTextEdit*>(view)) &&
                         !qobject_cast<QComboBox*>(view);
  if (textField) {
    setTextColour(view, 0.8);
  } else if (auto* b = qobject_cast<QAbstractButton*>(view)) {
    // A button without the property gives 0 here and keeps its own colour.
    if (b->property("tag").toInt() == 101) setTextColour(b, 0.9);
  }
  view->setParent(this);
  view->show();
}

void NSDarkView::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.fillRect(e->rect(), grey(0.27));
}

// ---- DarkButton ----

DarkButton::DarkButton(const QString& title, QWidget* parent) : QPushButton(title, parent) { setFlat(true); }

// Needs no widget, only a size and a state. The half-pixel inset puts the outline on pixel
// centres: a 100 by 20 face runs from 0.5 to 99.5 and from 0.5 to 19.5.
QImage DarkButton::imageOfButtonWithSize(QSize size, bool hasHighlight) {
  ui::ImageCanvas picture(size.width(), size.height());
  ui::Canvas& c = picture.canvas();
  c.setAntialias(true);
  const ui::Rect bounds{0, 0, double(size.width()), double(size.height())};
  const ui::Path face =
      QuartzUtils::bezierPathWithRoundedRect(ui::Rect{0.5, 0.5, bounds.width - 1, bounds.height - 1}, 4);
  c.save();
  c.clip(face);
  if (hasHighlight)
    c.fillRect(bounds, ui::Rgba{0.45f, 0.45f, 0.45f, 1});
  else  // from 0.27 at the bottom to 0.38 at the top, inside the anti-aliased clip
    c.fillAxial(bounds, ui::Rgba{0.27f, 0.27f, 0.27f, 1}, ui::Rgba{0.38f, 0.38f, 0.38f, 1}, 0);
  // The clip is lifted before the outline is stroked; with it, the outer half of the line would be
  // cut off.
  c.restore();
  c.stroke(face, ui::Rgba{0, 0, 0, 1});
  return picture.finish();
}

// The base class is not called, so the face and the title are all that is drawn. TextShowMnemonic
// turns "&Send" into "Send" with the S underlined.
void DarkButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, imageOfButtonWithSize(size(), isDown()));
  QFont f = ui::font(ui::FontKind::System, 9);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

// ---- NSShadowLine ----

NSShadowLine::NSShadowLine(QWidget* parent) : QWidget(parent) {}

void NSShadowLine::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, false);
  const int h = height();
  p.setPen(grey(0.35));
  p.drawLine(0, h - 1, width(), h - 1);
  p.setPen(grey(0.19));
  p.drawLine(0, h - 2, width(), h - 2);
}

// ---- ImageAndTextCell ----

void ImageAndTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QIcon icon = opt.icon;
  const QSize imageSize = icon.isNull() ? QSize() : opt.decorationSize;
  opt.icon = QIcon();
  opt.features &= ~QStyleOptionViewItem::HasDecoration;
  if (!imageSize.isEmpty()) {
    // For a cell at x 0 and an image 16 wide, the strip covers 0 to 18, the image starts at 3 and
    // the text frame at 22.
    QRect strip(opt.rect.x(), opt.rect.y(), imageSize.width() + 3, opt.rect.height());
    // The style sees only the narrowed frame below, so the selection colour behind the image has
    // to be filled here.
    if (opt.state & QStyle::State_Selected) painter->fillRect(strip, opt.palette.highlight());
    const int y = opt.rect.y() + (opt.rect.height() - imageSize.height() + 1) / 2;
    painter->drawPixmap(strip.x() + 3, y, icon.pixmap(imageSize));
    opt.rect.setLeft(strip.right() + 1 + 3);
  }
  // The text in the rest of the frame, with the cell's own font and colour
  // (drawn from the prepared option, so the image is not drawn again).
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
}

}  // namespace supportui
