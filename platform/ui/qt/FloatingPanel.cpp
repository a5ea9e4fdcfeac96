/*
 * Provides a floating panel that stays on top without taking the focus, and a transparent text
 * view with clickable links. The panel takes frames measured from the bottom of the screen;
 * fromBottomUp() turns them over with the height from mainScreenFrame(), and the result is set at
 * once or animated. The text view is filled by setPlainMessage(), which clears it, and then
 * extended by appendLink().
 */
#include "ui/FloatingPanel.h"

#include <stdlib.h>

#include <QCursor>
#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QScreen>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QUrl>

#include "ui/Desktop.h"
#include "ui/Kit.h"

namespace ui {

namespace {
// Unset, empty, or anything that starts with 0 leaves the animations on.
bool animationsOff() {
  const char* v = getenv("AMBREL_UI_NO_ANIMATION");
  return v && *v && *v != '0';
}
QColor qcolour(const Rgba& c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }
}  // namespace

// A screen fixed by the environment, or no screen at all, takes the size from the available area's
// far edges: an area at y 25, 1280 by 775, gives 1280 by 800 with a top panel of 25. On false the
// outputs are left untouched.
bool mainScreenFrame(double* width, double* height, double* topPanel) {
  const char* fixed = getenv("AMBREL_UI_SCREEN");
  Rect available;
  if ((fixed && *fixed) || !QGuiApplication::primaryScreen()) {
    if (!mainScreenAvailable(&available)) return false;
    *width = available.x + available.width;
    *height = available.y + available.height;
    *topPanel = available.y;
    return true;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect all = screen->geometry(), usable = screen->availableGeometry();
  *width = all.width();
  *height = all.height();
  *topPanel = usable.y() - all.y();
  return true;
}

// The new top is the screen height less the frame's upper edge: on a screen 800 high, y 100 with
// height 50 gives 800 - 150 = 650. An unknown screen counts as height 0.
QRect fromBottomUp(const Rect& frame) {
  double w = 0, h = 0, top = 0;
  if (!mainScreenFrame(&w, &h, &top)) h = 0;
  return QRect(qRound(frame.x), qRound(h - (frame.y + frame.height)), qRound(frame.width), qRound(frame.height));
}

FloatingPanel::FloatingPanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  // macOS hides tool windows when the application is not active; this keeps the panel up.
  setAttribute(Qt::WA_MacAlwaysShowToolWindow);
}

FloatingPanel::~FloatingPanel() {
  if (m_animation) m_animation->stop();
}

void FloatingPanel::setBottomUpFrame(const Rect& frame, bool animate) {
  const QRect target = fromBottomUp(frame);
  // Stopped even for a direct move, since a running animation would go on writing its own geometry
  // over the new one.
  if (m_animation) m_animation->stop();
  if (!animate || animationsOff() || !isVisible()) {
    setGeometry(target);
    return;
  }
  if (!m_animation) m_animation = std::make_unique<QPropertyAnimation>(this, "geometry");
  m_animation->setDuration(200);
  // Starts from the present geometry, so a move that interrupts another carries on from where the
  // panel is.
  m_animation->setStartValue(geometry());
  m_animation->setEndValue(target);
  m_animation->start();
}

void FloatingPanel::setOpacity(double opacity) { setWindowOpacity(opacity < 0 ? 0 : opacity > 1 ? 1 : opacity); }

double FloatingPanel::opacity() const { return windowOpacity(); }

void FloatingPanel::orderFront() {
  show();
  raise();
}

void FloatingPanel::orderOut() { hide(); }

LinkTextView::LinkTextView(QWidget* parent) : QTextBrowser(parent) {
  setReadOnly(true);
  // The browser must not load a clicked link into itself; anchorClicked is still sent and opens it
  // through the desktop.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  setAttribute(Qt::WA_TranslucentBackground);
  viewport()->setAutoFillBackground(false);
  setStyleSheet("background: transparent;");
  setFont(ui::font(FontKind::System, 10));
  document()->setDocumentMargin(0);
  // Tab stops every 28 points, as the notices' texts expect.
  setTabStopDistance(28);
  QObject::connect(this, &QTextBrowser::anchorClicked, [](const QUrl& url) { desktop::openUrl(url.toString().toStdString()); });
  // The signal comes with an empty URL when the mouse leaves a link, which brings the text cursor
  // back.
  QObject::connect(this, &QTextBrowser::highlighted, [this](const QUrl& url) {
    viewport()->setCursor(url.isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
  });
}

// Text already shown keeps its colour; the new one is used by the next setPlainMessage().
void LinkTextView::setTextColour(const Rgba& colour) { m_colour = colour; }

void LinkTextView::setPlainMessage(const std::string& text) {
  clear();
  m_lastLink.clear();
  QTextCursor cursor(document());
  QTextCharFormat plain;
  plain.setForeground(qcolour(m_colour));
  cursor.insertText(QString::fromStdString(text), plain);
  // The view's own cursor stays at the start, so the view shows the first
  // line rather than following the insertion.
  moveCursor(QTextCursor::Start);
  verticalScrollBar()->setValue(0);
}

void LinkTextView::appendLink(const std::string& text, const std::string& url, const Rgba& colour) {
  // A separate cursor does the insertion, so the user's selection is not what gets replaced.
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat link;
  link.setAnchor(true);
  link.setAnchorHref(QString::fromStdString(url));
  link.setFontUnderline(true);
  link.setForeground(qcolour(colour));
  cursor.insertText(QString::fromStdString(text), link);
  m_lastLink = url;
  moveCursor(QTextCursor::Start);
  verticalScrollBar()->setValue(0);
}

}  // namespace ui
