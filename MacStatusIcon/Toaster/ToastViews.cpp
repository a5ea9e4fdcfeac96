/*
 * Draws notices with Qt and implements the ToastWindowView interface that the stack drives. A
 * QtToastView owns a floating panel whose child holds the title, text, close button and optional
 * bar. Calls from ToastWindow go down to these widgets, while a click on the close button goes
 * back up to the owner, which merely marks itself as leaving. After close() the panel and content
 * pointers are both null, and later calls do nothing. An optional observer hears when a notice is
 * shown, changes its text or goes.
 */
#include "ToastViews.h"

#include <math.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QPaintEvent>

#include "ui/Kit.h"
#include "ui/Log.h"
#include "ui/StatusItem.h"

namespace {

QColor grey(double g, double a = 1) { return QColor::fromRgbF(g, g, g, a); }

// The close button: the "x" picture, no border, no focus ring.
class CloseButton : public QAbstractButton {
 public:
  explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    m_picture = ui::bundleImage("x.png");
  }

 protected:
  // The picture is stretched over the whole button; if it could not be loaded, two crossed white
  // lines take its place.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (!m_picture.isNull()) {
      p.drawImage(rect(), m_picture);
      return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(QPointF(4, 4), QPointF(width() - 4, height() - 4));
    p.drawLine(QPointF(width() - 4, 4), QPointF(4, height() - 4));
  }

 private:
  QImage m_picture;
};

// The content of a notice: background, picture, title, close button and
// the text view; with a bar for the job-progress notice.
class DefaultToastWindowView : public QWidget {
 public:
  DefaultToastWindowView(QWidget* parent, bool progress) : QWidget(parent) {
    m_background = ui::bundleImage("ap2toast.png");
    if (m_background.isNull()) {
      // The picture belongs to the program's resources.
      ui::log("m_backgroundImage != nil failed: ap2toast.png is missing");
      // A transparent picture of 32 by 32 keeps the layout working, since layOut places the title
      // and text by the picture's width and height.
      m_background = QImage(32, 32, QImage::Format_ARGB32);
      m_background.fill(Qt::transparent);
    }
    closeButton = new CloseButton(this);
    // This and the geometries below are provisional; layOut replaces them once the window has its
    // real size.
    closeButton->setGeometry(159, 122 - 15, 15, 15);
    title = new QLabel("Ambrel Pro", this);
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet("color: white; background: transparent;");
    title->setFont(ui::font(ui::FontKind::System, 12));
    title->setGeometry(45, 102, 10, 20);
    text = new ui::LinkTextView(this);
    text->setGeometry(1, 1, 1, 1);
    if (progress) bar = new ProgressBarView(this);
  }

  // Places everything from the current size. For 200 by 130 with a 32 by 32 picture and a bar, the
  // text starts at y 52 and is 48 high, so it ends at 100, exactly where the bar begins. Without a
  // bar it is 20 taller and stops 10 above the bottom edge.
  void layOut() {
    const int W = width(), H = height();
    const int iw = m_background.width(), ih = m_background.height();
    closeButton->setGeometry(W - 5 - 15, 5, 15, 15);
    title->setGeometry(iw + 20, 15, W - iw - 40, 20);
    if (bar) {
      bar->setGeometry(10, H - 30, W - 20, 20);
      text->setGeometry(10, ih + 20, W - 20, H - ih - 30 - 20);
    } else {
      text->setGeometry(10, ih + 20, W - 20, H - ih - 30);
    }
    // The message reads from its first line, whatever the view's size.
    text->verticalScrollBar()->setValue(0);
  }

  QAbstractButton* closeButton;
  QLabel* title;
  ui::LinkTextView* text;
  ProgressBarView* bar = nullptr;

 protected:
  void resizeEvent(QResizeEvent*) override { layOut(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    // The clip keeps the picture, like the fill, inside the rounded corners.
    p.setClipPath(shape);
    p.fillPath(shape, grey(0.2));
    p.drawImage(QPointF(10, 11), m_background);
  }

 private:
  QImage m_background;
};

// m_content is a Qt child of m_panel and is deleted with it, so it is held as a plain pointer.
// m_owner is not owned either: the ToastWindow owns this view and outlives it.
class QtToastView : public ToastWindowView {
 public:
  QtToastView(bool progress, ToastObserver observer) : m_observer(std::move(observer)) {
    m_panel = std::make_unique<ui::FloatingPanel>();
    m_content = new DefaultToastWindowView(m_panel.get(), progress);
    m_panel->resize(1, 1);
  }
  ~QtToastView() override { close(); }

  void setOwner(ToastWindow* owner) override {
    m_owner = owner;
    QObject::connect(m_content->closeButton, &QAbstractButton::clicked, [this] {
      // closeWindow only changes the state, so the button is not destroyed inside its own click
      // handler; the stack's later beats do the removal.
      if (m_owner) m_owner->closeWindow();
    });
  }
  QWidget* widget() { return m_panel.get(); }

  void setFrame(const ui::Rect& frame, bool animate) override {
    if (!m_panel) return;
    m_panel->setBottomUpFrame(frame, animate);
    m_content->setGeometry(0, 0, qRound(frame.width), qRound(frame.height));
    // Laid out explicitly because Qt sends no resize event when the size is unchanged and defers
    // it while a widget is hidden.
    m_content->layOut();
  }
  void setOpacity(double opacity) override {
    if (m_panel) m_panel->setOpacity(opacity);
  }
  void orderFront() override {
    if (!m_panel) return;
    const bool was = m_panel->isVisible();
    m_panel->orderFront();
    // Reported only on the change from hidden to visible, so raising a notice that is already up
    // adds no second "shown".
    if (!was) notify("shown");
  }
  void orderOut() override {
    // A hidden panel returns early, so closing after an order-out does not report "gone" twice.
    if (!m_panel || !m_panel->isVisible()) return;
    m_panel->orderOut();
    notify("gone");
  }
  // orderOut comes first because it needs the panel and passes it to the observer. Deletion is
  // left to the event loop, since the call may come from within one of the panel's own events;
  // release() then gives up ownership so that the panel is not deleted a second time.
  void close() override {
    if (!m_panel) return;
    orderOut();
    m_panel->deleteLater();
    m_panel.release();
    m_content = nullptr;
  }
  void setHeader(const std::string& text) override {
    if (m_content) m_content->title->setText(QString::fromStdString(text));
  }
  void setMessage(const std::string& text) override {
    if (!m_content) return;
    m_content->text->setPlainMessage(text);
    // Texts set before the notice is on screen are not reported.
    if (m_owner && m_panel->isVisible()) notify("text");
  }
  void appendURL(const std::string& text, const std::string& url, const ui::Rgba& colour) override {
    if (m_content) m_content->text->appendLink(text, url, colour);
  }
  void setProgressRange(double min, double max) override {
    // A plain notice has no bar, so progress calls on it have no effect.
    if (m_content && m_content->bar) m_content->bar->setProgressRangeMin(min, max);
  }
  void setProgressValue(double value) override {
    if (m_content && m_content->bar) m_content->bar->setProgressValue(value);
  }

 private:
  void notify(const std::string& event) {
    if (m_observer && m_owner) m_observer(event, m_owner, m_panel.get());
  }

  ToastObserver m_observer;
  std::unique_ptr<ui::FloatingPanel> m_panel;
  DefaultToastWindowView* m_content = nullptr;
  ToastWindow* m_owner = nullptr;
};

}  // namespace

std::unique_ptr<ToastWindowView> makeToastView(bool progress, ToastObserver observer) {
  return std::make_unique<QtToastView>(progress, std::move(observer));
}

// Gives null for a null pointer, for a view of another type and for a view that has been closed.
QWidget* toastWidget(ToastWindowView* view) {
  auto* v = dynamic_cast<QtToastView*>(view);
  return v ? v->widget() : nullptr;
}

// ---------------------------------------------------------------------------
// Bars

ProgressBarView::ProgressBarView(QWidget* parent) : QWidget(parent) {}

void ProgressBarView::setProgressValue(double value) {
  m_value = value;
  update();
}

// Puts the value back to the minimum, so the range must be set before the value, as
// initStatusPopup does.
void ProgressBarView::setProgressRangeMin(double min, double max) {
  m_value = min;
  m_min = min;
  m_max = max;
  update();
}

// range() returns 1 for an empty or reversed range, which keeps the divisions here from dividing
// by zero.
void ProgressBarView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF r(0.5, 0.5, width() - 1, height() - 1);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(grey(0.118));
  p.setBrush(grey(0.118));
  p.drawRect(QRectF(0, 0, width() - 1, height() - 1));
  const QRectF inner(1, 1, width() - 2 - 1, height() - 2 - 1);
  p.save();
  // Clipping to the inner area keeps a value above the maximum from painting over the border.
  p.setClipRect(inner);
  // With a range of 0 to 100, a value of 25 and a widget 180 wide, the inner width is 177 and the
  // fill 44.25.
  p.fillRect(QRectF(inner.x(), inner.y(), inner.width() * m_value / range(), inner.height()),
             QColor::fromRgbF(0.055, 0.298, 0.639));
  p.restore();
  p.save();
  p.setClipRect(r);
  // A sheen over the upper 30 %.
  const QRectF sheen(r.x() + 1, r.y(), r.width() - 2, 0.3 * r.height());
  // The gradient runs upwards, from a faint grey at the sheen's lower edge to opaque white at the
  // top.
  QLinearGradient g(sheen.bottomLeft(), sheen.topLeft());
  g.setColorAt(0, grey(0.45, 0.35));
  g.setColorAt(1, grey(1.0));
  p.fillRect(sheen, g);
  p.restore();
  p.setPen(Qt::white);
  p.setFont(ui::font(ui::FontKind::System, 9));
  // Rounded up, so any progress above zero shows at least 1%.
  const int percent = static_cast<int>(ceil(m_value / range() * 100));
  p.drawText(QRectF(0, height() / 2.0 - 7.5, width(), 12), Qt::AlignCenter, QString("%1%").arg(percent));
}

// The bar takes the left 80 percent of the width and the figure the rest: at a width of 200, that
// is 160 and 40.
void FlatAmbrelProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const double h = height() - 1, w = 0.8 * width();
  const QRectF bar(0, 0, floor(w), floor(h));
  const QRectF percentRect(w, 0, width() - w, h);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(grey(0.4));
  p.setBrush(Qt::white);
  p.drawRect(bar);
  const QRectF inner(bar.x() + 3, bar.y() + 3, bar.width() - 5, bar.height() - 5);
  const QRectF fill(inner.x(), inner.y(), inner.width() * m_value / range(), inner.height());
  // The gradient spans the filled part and not the whole bar, so the green end sits at the tip at
  // whatever progress.
  QLinearGradient g(fill.topLeft(), fill.topRight());
  g.setColorAt(0, QColor::fromRgbF(0, 0.482, 1.0));
  g.setColorAt(1, QColor::fromRgbF(0, 1.0, 0.494));
  p.fillRect(fill, g);
  p.setPen(Qt::black);
  // The font follows the bar: a height of 21 leaves 15 inside, and 0.95 of that is cut to 14.
  p.setFont(ui::font(ui::FontKind::System, static_cast<int>(0.95 * inner.height())));
  const int percent = static_cast<int>(ceil(m_value / range() * 100));
  p.drawText(percentRect, Qt::AlignCenter, QString("%1%").arg(percent));
}
