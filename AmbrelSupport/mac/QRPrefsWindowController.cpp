/*
 * Shows one pane at a time in a fixed-size window that is resized to fit it. showWindow empties
 * the pane list, lets the setupToolbar hook refill it through addView and displays the first pane;
 * a button click reaches the same displayViewForIdentifier through toggleView. A pane's label is
 * its identifier, its button's text and, in the shorter addView, its image name. Sizes are
 * computed as Cocoa frames, and cocoaFrame and setCocoaFrame must stay exact inverses, or the
 * window would drift at each pane change.
 */
#include "QRPrefsWindowController.h"

#include <stdlib.h>
#include <string.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QPropertyAnimation>
#include <QToolButton>

#include <QMenuBar>

#include "ui/Kit.h"
#include "ui/MenuBar.h"

namespace supportui {

namespace {

// The full height of the main screen (Cocoa's y axis runs up from its
// bottom) and its available area, y down.
bool screen(ui::Rect* available, double* fullHeight) {
  if (!ui::mainScreenAvailable(available)) return false;
  *fullHeight = available->y + available->height;
  return true;
}

bool animationsOff() {
  // Just the exact value "1" turns animation off; "0" or "yes" leaves it on.
  const char* v = getenv("AMBREL_UI_NO_ANIMATION");
  return v && strcmp(v, "1") == 0;
}

}  // namespace

QPixmap bundleImage(const std::string& name) {
  const QString folder = QCoreApplication::applicationDirPath() + "/../Resources/";
  const QString base = folder + QString::fromStdString(name);
  // The name is tried as given first, so one that already has its extension works too.
  for (const QString& path : {base, base + ".png"})
    if (QFile::exists(path)) return QPixmap(path);
  return QPixmap();
}

// ---- the window ----

QRPrefsWindow::QRPrefsWindow() : QWidget(nullptr, Qt::Window) {
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMinimizeButtonHint);
  setWindowTitle("Halcyra Software: AmbrelSupportTool");
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, grey(0.27));
  setPalette(p);
  // The menu bar, the toolbar, then the container of the current pane.
  menuBar_ = std::make_unique<ui::MenuBar>(this);
  toolbar_ = new NSDarkToolBar(this);
  content_ = new QWidget(this);
  setFixedSize(300, 300 + menuBarHeight());
  // Places the children now, as a window not yet shown may not have had its resize event. The null
  // argument means resizeEvent must not rely on its event.
  resizeEvent(nullptr);
}

QRPrefsWindow::~QRPrefsWindow() = default;

int QRPrefsWindow::menuBarHeight() const {
  QMenuBar* bar = menuBar_->bar();
  // isHidden tells whether the bar itself was hidden. A visibility test would give 0 until the
  // window is shown, and the constructor already needs the height.
  return bar->isHidden() ? 0 : bar->sizeHint().height();
}

void QRPrefsWindow::resizeEvent(QResizeEvent*) {
  const int band = QRPrefsWindowController::kToolbarHeight;
  const int menu = menuBarHeight();
  menuBar_->bar()->setGeometry(0, 0, width(), menu);
  toolbar_->setGeometry(0, menu, width(), band);
  content_->setGeometry(0, menu + band, width(), height() - menu - band);
  // The pane keeps its own size; it sits at the container's top-left.
}

void QRPrefsWindow::closeEvent(QCloseEvent* e) {
  e->accept();
  // Closing the window ends the application.
  QCoreApplication::quit();
}

// ---- the controller ----

QRPrefsWindowController::QRPrefsWindowController() : window_(new QRPrefsWindow()) {
  // Centred on the main screen, then the left edge at 150.
  ui::Rect avail;
  double full = 0;
  if (screen(&avail, &full)) {
    // With an available area 900 high from y 0 and a window height of 300, h is 320, top is 290
    // and the window moves to y 310.
    const int h = window_->height() + kTitleHeight;
    const double top = avail.y + (avail.height - h) / 2;
    window_->move(150, static_cast<int>(top) + kTitleHeight);
  }
}

// The pane on show is a child of the window's container and is deleted with it.
QRPrefsWindowController::~QRPrefsWindowController() { delete window_; }

void QRPrefsWindowController::showWindow() {
  // buttons_ is deliberately not cleared, since addView finds the existing buttons there.
  toolbarIdentifiers_.clear();
  toolbarViews_.clear();
  setupToolbar();
  if (!toolbarIdentifiers_.empty()) displayViewForIdentifier(toolbarIdentifiers_.front(), false);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void QRPrefsWindowController::addView(QWidget* view, const std::string& label) {
  addView(view, label, QIcon(bundleImage(label)));
}

void QRPrefsWindowController::addView(QWidget* view, const std::string& label, const QIcon& image) {
  const std::string identifier = label;
  toolbarIdentifiers_.push_back(identifier);
  // A button already made for this label (showWindow again) is reused.
  QAbstractButton* button = nullptr;
  // A reused button keeps its first image; the view for the label is still replaced below.
  for (QAbstractButton* b : buttons_)
    if (b->text().toStdString() == identifier) button = b;
  if (!button) {
    auto* b = new QToolButton();
    b->setGeometry(10, 0, 90, 50);
    b->setText(QString::fromStdString(identifier));
    b->setIcon(image);
    b->setIconSize(QSize(32, 32));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet("QToolButton { border: none; background: transparent; color: white; }");
    QObject::connect(b, &QToolButton::clicked, [this, b] { toggleView(b); });
    window_->toolbar()->addButton(b);
    buttons_.push_back(b);
  }
  toolbarViews_[identifier] = view;
}

void QRPrefsWindowController::toggleView(QAbstractButton* sender) {
  window_->toolbar()->setSelectedIdxByButton(sender);
  displayViewForIdentifier(sender->text().toStdString(), true);
}

CocoaRect QRPrefsWindowController::cocoaFrame() const {
  ui::Rect avail;
  double full = 0;
  screen(&avail, &full);
  const QRect g = window_->geometry();
  CocoaRect f;
  f.x = g.x();
  f.w = g.width();
  f.h = g.height() - window_->menuBarHeight() + kTitleHeight;
  // The same full height is used on the way back in setCocoaFrame and cancels out, so the 0 left
  // when no screen is found does no harm.
  f.y = full - (g.y() + g.height());
  return f;
}

void QRPrefsWindowController::setCocoaFrame(const CocoaRect& f, bool animate) {
  ui::Rect avail;
  double full = 0;
  screen(&avail, &full);
  // Undoes cocoaFrame: a client height of 322 with a 22-point menu bar became 320 there, and 320 -
  // 20 + 22 gives 322 again.
  const int clientH = static_cast<int>(f.h) - kTitleHeight + window_->menuBarHeight();
  const QRect target(static_cast<int>(f.x), static_cast<int>(full - f.y) - clientH, static_cast<int>(f.w), clientH);
  if (!animate || animationsOff() || !window_->isVisible()) {
    // The size limits must change first, because the old fixed size would hold back setGeometry.
    window_->setFixedSize(target.size());
    window_->setGeometry(target);
    return;
  }
  // The fixed size is lifted for the animation, which could not resize the window otherwise, and
  // is set again when it finishes.
  window_->setMinimumSize(0, 0);
  window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  auto* anim = new QPropertyAnimation(window_, "geometry", window_);
  anim->setDuration(150);
  anim->setStartValue(window_->geometry());
  anim->setEndValue(target);
  QObject::connect(anim, &QPropertyAnimation::finished, window_, [this, target] {
    window_->setFixedSize(target.size());
    window_->setGeometry(target);
  });
  anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void QRPrefsWindowController::displayViewForIdentifier(const std::string& identifier, bool animate) {
  auto it = toolbarViews_.find(identifier);
  // An unknown identifier or a null view leaves the current pane in place.
  if (it == toolbarViews_.end() || !it->second) return;
  QWidget* view = it->second;
  QWidget* container = window_->contentSubview();
  if (!container) return;
  // Panes are detached, not deleted, because toolbarViews_ still points to them for the next
  // click. Direct children alone are taken, so a pane keeps its own widgets.
  for (QWidget* child : container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    child->hide();
    child->setParent(nullptr);
  }
  // The bottom-left corner stays; the window takes the pane's size plus
  // the band and the title strip.
  CocoaRect f = cocoaFrame();
  f.w = view->width();
  // A 500 by 400 pane gives a frame of 500 by 485, which leaves the container exactly 400 high
  // below the band.
  f.h = view->height() + kToolbarHeight + kTitleHeight;
  setCocoaFrame(f, animate);
  view->setParent(container);
  view->move(0, 0);
  // setParent hides a widget, so show has to come after it.
  view->show();
}

}  // namespace supportui
