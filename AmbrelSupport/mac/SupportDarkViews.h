// The support tool's dark look: the band of pane buttons, a dark background
// view that restyles what is put into it, a push button with a rounded dark
// face, the divider line and the table cell that draws an image before its
// text. All colours are fixed device greys.
#pragma once

#include <QPushButton>
#include <QStyledItemDelegate>
#include <QWidget>
#include <vector>

namespace supportui {

// The grey (0..1) as an opaque colour.
QColor grey(double white);

// The band of pane buttons across the top of the window.
class NSDarkToolBar : public QWidget {
 public:
  explicit NSDarkToolBar(QWidget* parent = nullptr);
  // Places the button after the last one, restyles its title (white, 10
  // points) and keeps it.
  void addButton(QAbstractButton* button);
  // Selects and redraws for 0 <= index < number of buttons; else nothing.
  void setSelectedIdx(int index);
  int selectedIdx() const { return selectedIdx_; }
  void setSelectedIdxByButton(QAbstractButton* button);
  void removeButton(QAbstractButton*) {}
  const std::vector<QAbstractButton*>& buttons() const { return buttons_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::vector<QAbstractButton*> buttons_;
  int selectedIdx_ = 0;
};

// A dark background that restyles text fields (not combo boxes) to white
// 0.8 and buttons tagged 101 (property "tag") to white 0.9.
class NSDarkView : public QWidget {
 public:
  explicit NSDarkView(QWidget* parent = nullptr);
  void addSubview(QWidget* view);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A push button with a rounded dark face (flat white 0.45 when pressed).
class DarkButton : public QPushButton {
 public:
  explicit DarkButton(const QString& title, QWidget* parent = nullptr);
  // The face without the title.
  static QImage imageOfButtonWithSize(QSize size, bool hasHighlight);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// The two-line divider: white 0.35 along the bottom, 0.19 above it.
class NSShadowLine : public QWidget {
 public:
  explicit NSShadowLine(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// Draws the cell's image (Qt::DecorationRole) in a strip of its width + 3
// at the left, centred vertically, then the text in the rest.
class ImageAndTextCell : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace supportui
