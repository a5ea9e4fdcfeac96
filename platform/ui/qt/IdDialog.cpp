/*
 * Builds fixed-size dialogs from controls placed at given rectangles, and lets either a user or a
 * script answer them. Each IdDialog owns a window and its Control records, and enters itself in a
 * shared list that pumpScripts() and closeAll() walk. runAppModal() blocks in the window's event
 * loop, where a timer starts answerFromScript(); steps are carried out on the real widgets, so the
 * same onAction callbacks run as for a user, and quitAppModal() ends the loop. Floating dialogs
 * are shown without blocking and take their scripted answers when pumpScripts() is called.
 */
#include "ui/IdDialog.h"
#include "ui/IdDialogControls.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "KitInternal.h"
#include "ui/Kit.h"
#include "ui/Log.h"

namespace ui {

namespace {

// Holds plain pointers: the constructor adds a dialog that got a window and the destructor takes
// it out.
std::vector<IdDialog*>& allDialogs() {
  static std::vector<IdDialog*> list;
  return list;
}

QColor toQColor(const Rgba& c) { return QColor(c.red8(), c.green8(), c.blue8(), c.alpha8()); }

QRect toQRect(RectTLBR r) { return QRect(r.left, r.top, r.width(), r.height()); }

}  // namespace

// The window: a dialog that neither keys nor the close box end.
class IdDialog::Window : public QDialog {
 public:
  Window(IdDialog* owner, Qt::WindowFlags flags) : QDialog(nullptr, flags), owner_(owner) {}
  // QDialog sends Escape and the close box here, so doing nothing keeps the dialog open.
  // quitAppModal() gets past it by calling done().
  void reject() override {}

 protected:
  void closeEvent(QCloseEvent* e) override { e->ignore(); }
  void keyPressEvent(QKeyEvent* e) override {
    switch (e->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Escape:
        // Swallowed here, so that Return cannot press a default button either.
        e->accept();
        return;
      default:
        QDialog::keyPressEvent(e);
    }
  }
  void changeEvent(QEvent* e) override {
    QDialog::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange) return;
    auto* change = static_cast<QWindowStateChangeEvent*>(e);
    // The old and new states are compared so that only minimising and restoring call back;
    // maximising changes the state too but leaves both flags equal.
    bool was = change->oldState() & Qt::WindowMinimized;
    bool now = windowState() & Qt::WindowMinimized;
    if (!was && now && owner_->onCollapse) owner_->onCollapse();
    if (was && !now && owner_->onExpand) owner_->onExpand();
  }

 private:
  IdDialog* owner_;
};

// Kinds from Radio onwards are handled by ControlMaker in this and the next three methods. The
// test relies on the enum's order, so a kind handled here has to stand before Radio.
int Control::value() const {
  if (kind_ >= Kind::Radio) return ControlMaker::value(this);
  if (kind_ == Kind::CheckBox) return static_cast<QCheckBox*>(widget_)->isChecked() ? 1 : 0;
  return 0;
}

void Control::setValue(int v) {
  if (kind_ >= Kind::Radio) return ControlMaker::setValue(this, v);
  if (kind_ == Kind::CheckBox) static_cast<QCheckBox*>(widget_)->setChecked(v != 0);
}

std::string Control::text() const {
  if (kind_ >= Kind::Radio) return ControlMaker::text(this);
  switch (kind_) {
    case Kind::PushButton:
    case Kind::CheckBox:
      return static_cast<QAbstractButton*>(widget_)->text().toStdString();
    case Kind::StaticText:
      return static_cast<QLabel*>(widget_)->text().toStdString();
    default:
      return "";
  }
}

void Control::setText(const std::string& text) {
  if (kind_ >= Kind::Radio) return ControlMaker::setText(this, text);
  QString t = QString::fromUtf8(text.c_str());
  switch (kind_) {
    case Kind::PushButton:
    case Kind::CheckBox:
      // No mnemonics: the text is shown as given.
      static_cast<QAbstractButton*>(widget_)->setText(QString(t).replace("&", "&&"));
      break;
    case Kind::StaticText:
      static_cast<QLabel*>(widget_)->setText(t);
      break;
    default:
      break;
  }
}

void Control::setVisible(bool visible) { widget_->setVisible(visible); }
void Control::setActive(bool active) { widget_->setEnabled(active); }
bool Control::active() const { return widget_->isEnabled(); }

IdDialog::IdDialog(int width, int height, Kind kind) : kind_(kind) {
  // Without a window the object is still usable as a shell: the functions that add controls return
  // nullptr, and runAppModal() returns dismissResult_ at once.
  if (!available("window")) return;
  Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  flags |= kind == Kind::AppModal ? Qt::Dialog : (Qt::Window | Qt::WindowMinimizeButtonHint);
  window_ = new Window(this, flags);
  window_->setWindowModality(Qt::ApplicationModal);
  window_->setFixedSize(width, height);
  window_->setSizeGripEnabled(false);
  allDialogs().push_back(this);
}

// The dialog leaves the list first, so a walk in progress can tell that it is gone. The controls
// only point at their widgets, which belong to the window and are deleted with it.
IdDialog::~IdDialog() {
  auto& list = allDialogs();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  controls_.clear();
  delete window_;
}

bool IdDialog::valid() const { return window_ != nullptr; }
QWidget* IdDialog::widget() const { return window_; }

void IdDialog::setTitle(const std::string& title) {
  title_ = title;
  if (window_) window_->setWindowTitle(QString::fromUtf8(title.c_str()));
}

void IdDialog::setBackground(const Rgba& colour) {
  if (!window_) return;
  QPalette pal = window_->palette();
  pal.setColor(QPalette::Window, toQColor(colour));
  pal.setColor(QPalette::Button, toQColor(colour));
  window_->setPalette(pal);
  window_->setAutoFillBackground(true);
}

// Changes the controls already there and is remembered for those added later; 0 or less leaves new
// ones their own font.
void IdDialog::setControlFontSize(int px) {
  fontPx_ = px;
  for (auto& c : controls_) c->widget_->setFont(font(FontKind::System, px));
}

// setGeometry() does not count the window frame, so the point is where the content's corner goes,
// with fractions cut off.
void IdDialog::moveContentTo(Point p) {
  if (window_) window_->setGeometry(int(p.x), int(p.y), window_->width(), window_->height());
}

// The widget stays owned by its parent window, the record by controls_. Records are held by
// unique_ptr, so the pointer returned stays good when the vector grows.
Control* IdDialog::add(Control::Kind kind, RectTLBR r, CtlId id, QWidget* w) {
  auto c = std::make_unique<Control>();
  c->kind_ = kind;
  c->id_ = id;
  c->rect_ = r;
  c->widget_ = w;
  w->setGeometry(toQRect(r));
  if (fontPx_ > 0) w->setFont(font(FontKind::System, fontPx_));
  controls_.push_back(std::move(c));
  return controls_.back().get();
}

Control* IdDialog::pushButton(RectTLBR r, const std::string& text, CtlId id) {
  if (!window_) return nullptr;
  auto* b = new QPushButton(window_);
  // Push buttons in a QDialog are auto-default unless told otherwise, and one of them would then
  // be drawn as the default button.
  b->setAutoDefault(false);
  b->setDefault(false);
  Control* c = add(Control::Kind::PushButton, r, id, b);
  c->setText(text);
  QObject::connect(b, &QPushButton::clicked, [c] {
    if (c->onAction) c->onAction(c);
  });
  return c;
}

Control* IdDialog::checkBox(RectTLBR r, const std::string& text, CtlId id) {
  if (!window_) return nullptr;
  auto* b = new QCheckBox(window_);
  Control* c = add(Control::Kind::CheckBox, r, id, b);
  c->setText(text);
  // toggled also fires when setValue() changes the state, so onAction runs for changes made by
  // code as well; setting the same value again does nothing.
  QObject::connect(b, &QCheckBox::toggled, [c] {
    if (c->onAction) c->onAction(c);
  });
  return c;
}

Control* IdDialog::staticText(RectTLBR r, const std::string& text, bool wrap) {
  if (!window_) return nullptr;
  auto* l = new QLabel(window_);
  // Text that happens to look like markup is shown literally.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(wrap);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Control* c = add(Control::Kind::StaticText, r, {}, l);
  c->setText(text);
  return c;
}

Control* IdDialog::picture(RectTLBR r, const QImage& image) {
  if (!window_) return nullptr;
  auto* l = new QLabel(window_);
  l->setPixmap(QPixmap::fromImage(image));
  l->setScaledContents(true);
  Control* c = add(Control::Kind::Picture, r, {}, l);
  // Puts the picture behind controls added before it, which it would otherwise cover.
  l->lower();
  return c;
}

// Both halves of the id must match; of duplicates, the control added first is found.
Control* IdDialog::find(CtlId id) const {
  for (auto& c : controls_) {
    if (c->id_.sig == id.sig && c->id_.num == id.num) return c.get();
  }
  return nullptr;
}

// Carries out every step and then at most one button press, wherever the press stood in the list.
// False means that some step failed or that the button was not found; a failed step does not stop
// the later ones.
bool IdDialog::applySteps(const std::string& steps) {
  if (!window_) return false;
  std::vector<Step> list = parseSteps(steps);
  bool ok = true;
  for (const Step& s : list) {
    // Set when a helper recognises the step as its own. The return value then tells success from
    // failure, and the remaining handlers are skipped.
    bool listStep = false;
    if (!applyListStep(s, &listStep) && listStep) ok = false;
    if (listStep) continue;
    if (!ControlMaker::applyStep(*this, s, &listStep) && listStep) ok = false;
    if (listStep) continue;
    if (s.name == "snapshot") {
      test::snapshot(window_, s.arg);
    } else if (s.name == "check") {
      // "check" names no control: it acts on the first check box added, and fails if there is none
      // or it is inactive.
      Control* box = nullptr;
      for (auto& c : controls_) {
        if (c->kind_ == Control::Kind::CheckBox) {
          box = c.get();
          break;
        }
      }
      if (box && box->active()) {
        box->setValue(s.arg == "1" ? 1 : 0);
      } else {
        ok = false;
      }
    }
  }
  Press press = pressOf(list);
  if (press.kind == Press::None) return ok;
  Control* target = nullptr;
  long index = 0;
  for (auto& c : controls_) {
    if (c->kind_ != Control::Kind::PushButton) continue;
    // The index counts push buttons alone, from 0 in the order they were added, so 1 is the second
    // button even with a check box between them.
    bool match = (press.kind == Press::Index && index == press.number) ||
                 (press.kind == Press::Id && c->id_.num == press.number) ||
                 (press.kind == Press::Title && c->text() == press.title);
    ++index;
    if (match) {
      target = c.get();
      break;
    }
  }
  if (!target) return false;
  // Taken before the click, which may close the window.
  detail::autoSnapshot(window_, title_, "answered");
  // Only floating dialogs record the click here; a modal one is recorded by runAppModal() when it
  // ends.
  if (kind_ == Kind::Floating) {
    detail::answers().record(programName(), "click", title_, target->text(),
                             target->active() ? "pressed" : "inactive");
  }
  // A click on an inactive button does nothing, as with the mouse.
  if (target->active()) static_cast<QPushButton*>(target->widget_)->click();
  return ok;
}

void IdDialog::answerFromScript() {
  // The dialog may have been ended between the setting of the timer and its firing.
  if (!running_) return;
  if (!shownOnce_) {
    shownOnce_ = true;
    detail::autoSnapshot(window_, title_, "shown");
  }
  std::string steps;
  ScriptAnswers a = detail::answers();
  if (a.takeWaiting(programName(), title_, scriptText_, &steps, [] { QCoreApplication::processEvents(); })) {
    if (!applySteps(steps)) log("answer \"%s\" names no control of \"%s\"", steps.c_str(), title_.c_str());
    // Still open: the next matching line answers it.
    if (running_) QTimer::singleShot(0, window_, [this] { answerFromScript(); });
    return;
  }
  if (!detail::dismissUnanswered()) return;
  // Tells runAppModal() not to record an answer as well, since noteUnanswered() has already been
  // called for this dialog.
  answerText_ = "unanswered";
  detail::noteUnanswered("dialog", title_, scriptText_);
  quitAppModal(dismissResult_);
}

// Blocks until quitAppModal() and returns its result. An answer text left empty by the run is
// recorded as the result's number.
int IdDialog::runAppModal() {
  if (!window_) return dismissResult_;
  running_ = true;
  answerText_.clear();
  detail::enterModal();
  // Queued before exec() so that it fires inside the dialog's loop, with the window as context so
  // that it is dropped if the window is deleted.
  QTimer::singleShot(0, window_, [this] { answerFromScript(); });
  int result = window_->exec();
  detail::leaveModal();
  running_ = false;
  if (answerText_ != "unanswered") {
    detail::answers().record(programName(), "dialog", title_, scriptText_,
                             answerText_.empty() ? std::to_string(result) : answerText_);
  }
  return result;
}

void IdDialog::quitAppModal(int result) {
  if (!window_ || !running_) return;
  // Cleared before done(), so a second call made while the window closes returns early and the
  // first result stands.
  running_ = false;
  window_->done(result);
}

void IdDialog::show() {
  if (!window_) return;
  window_->show();
  // The "shown" snapshot is taken once per dialog, however often it is hidden and shown again.
  if (!shownOnce_) {
    shownOnce_ = true;
    detail::autoSnapshot(window_, title_, "shown");
  }
}

void IdDialog::hide() {
  if (window_) window_->hide();
}

bool IdDialog::isVisible() const { return window_ && window_->isVisible(); }

void IdDialog::bringForward() {
  if (!window_) return;
  window_->show();
  // Shown for the first time this way too.
  if (!shownOnce_) {
    shownOnce_ = true;
    detail::autoSnapshot(window_, title_, "shown");
  }
  window_->raise();
  window_->activateWindow();
}

void IdDialog::pumpScripts() {
  // A copy: an answer may delete windows.
  std::vector<IdDialog*> list = allDialogs();
  for (IdDialog* d : list) {
    // The pointer is looked up in the live list before it is used, because an answer to an earlier
    // dialog may have deleted this one.
    if (std::find(allDialogs().begin(), allDialogs().end(), d) == allDialogs().end()) continue;
    if (d->kind_ != Kind::Floating || !d->isVisible()) continue;
    std::string steps;
    if (detail::answers().take(programName(), d->title_, d->scriptText_, &steps, false)) {
      if (!d->applySteps(steps)) log("answer \"%s\" names no control of \"%s\"", steps.c_str(), d->title_.c_str());
    }
  }
}

// Ends running dialogs with their dismiss result, so their runAppModal() calls return, and merely
// hides the rest; nothing is deleted.
void IdDialog::closeAll() {
  std::vector<IdDialog*> list = allDialogs();
  for (IdDialog* d : list) {
    if (d->running_) {
      d->quitAppModal(d->dismissResult_);
    } else {
      d->hide();
    }
  }
}

// False means that no alert could be shown; an alert dismissed for want of an answer still returns
// true.
bool noteAlert(const std::string& message, const std::string& explanation) {
  if (!available("note alert")) return false;
  QMessageBox box(QMessageBox::Information, QString(), QString::fromUtf8(message.c_str()), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.setInformativeText(QString::fromUtf8(explanation.c_str()));
  box.setWindowModality(Qt::ApplicationModal);
  bool unanswered = false;
  // Runs inside box.exec(). Whatever the matched line says, OK is pressed in the end, as it is the
  // only button; of the steps only snapshots have an effect.
  QTimer::singleShot(0, &box, [&] {
    detail::autoSnapshot(&box, message, "shown");
    std::string steps;
    // A line's "~ text" may name part of the message or of the explanation.
    if (detail::answers().takeWaiting(programName(), message, message + "\n" + explanation, &steps,
                                      [] { QCoreApplication::processEvents(); })) {
      for (const Step& s : parseSteps(steps)) {
        if (s.name == "snapshot") test::snapshot(&box, s.arg);
      }
      box.button(QMessageBox::Ok)->click();
    } else if (detail::dismissUnanswered()) {
      unanswered = true;
      detail::noteUnanswered("alert", message, explanation);
      box.button(QMessageBox::Ok)->click();
    }
  });
  detail::enterModal();
  box.exec();
  detail::leaveModal();
  if (!unanswered) detail::answers().record(programName(), "alert", message, explanation, "OK");
  return true;
}

}  // namespace ui
