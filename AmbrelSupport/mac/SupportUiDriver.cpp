/*
 * Runs the tool's alerts, file panels and modal sessions through the ui layer and plays scripted
 * steps on its windows. A script line arrives by one of two ways: pollWindows takes one for a
 * visible window while no modal runs, and ModalSession::run takes one for its own dialog. Both
 * hand the text to applySteps, which has it parsed and passes each step to applyStep. The atomics
 * of ModalSession carry the state between run() and an end() that may come from another thread.
 */
#include "SupportUiDriver.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QAbstractItemDelegate>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include "ui/Alert.h"
#include "ui/MenuBar.h"
#include "ui/App.h"
#include "ui/Kit.h"
#include "ui/SavePanel.h"
#include "ui/Script.h"
#include "ui/ScriptedModal.h"

namespace supportui {

namespace {

// A button's title as shown: "&&" is an ampersand, a single "&" marks the
// shortcut letter.
QString stripMnemonic(const QString& s) {
  QString out;
  for (int i = 0; i < s.size(); ++i) {
    // Skipping the first "&" copies whatever follows it, so "Save && Quit" gives "Save & Quit" and
    // "&Stop" gives "Stop". A lone "&" at the very end has nothing after it and is dropped.
    if (s[i] == '&' && i + 1 < s.size()) ++i;
    else if (s[i] == '&') continue;
    out += s[i];
  }
  return out;
}

template <class T>
T* findByName(QWidget* window, const QString& name) {
  // The first match in findChildren order wins, so names must be unique within a window for a step
  // to reach the intended widget.
  for (T* w : window->findChildren<T*>())
    if (w->objectName() == name || w->accessibleName() == name) return w;
  return nullptr;
}

bool pressButton(QWidget* window, const std::string& arg) {
  QList<QAbstractButton*> buttons = window->findChildren<QAbstractButton*>();
  if (arg.rfind("index:", 0) == 0) {
    // The index starts at 0 and counts push buttons alone, hidden and disabled ones included;
    // check boxes and other buttons are passed over. "index:2" is thus the third push button.
    int n = atoi(arg.c_str() + 6), i = 0;
    for (QAbstractButton* b : buttons) {
      if (!qobject_cast<QPushButton*>(b)) continue;
      if (i++ == n) {
        b->click();
        return true;
      }
    }
    return false;
  }
  const QString title = QString::fromStdString(arg);
  for (QAbstractButton* b : buttons) {
    // isVisibleTo leaves out buttons on hidden panes, so a title used on several panes finds the
    // one being shown.
    if (b->isVisibleTo(window) && b->isEnabled() && stripMnemonic(b->text()) == title) {
      b->click();
      return true;
    }
  }
  return false;
}

bool applyStep(QWidget* window, const ui::Step& s) {
  if (s.name == "press") return pressButton(window, s.arg);
  if (s.name == "snapshot") return !ui::test::snapshot(window, s.arg).empty();
  // Counts as done even if the window refuses to close.
  if (s.name == "close") return window->close() || true;
  if (s.name == "menu") return ui::pickMenuItem(window->findChild<QMenuBar*>(), s.arg);
  if (s.name == "set") {
    // Splits at the first colon, so the text may hold colons but the name may not: "note:a:b" puts
    // "a:b" into "note".
    size_t colon = s.arg.find(':');
    if (colon == std::string::npos) return false;
    const QString name = QString::fromStdString(s.arg.substr(0, colon));
    const QString text = QString::fromStdString(s.arg.substr(colon + 1));
    if (QLineEdit* e = findByName<QLineEdit>(window, name)) {
      e->setText(text);
      // setText does not emit editingFinished, so it is raised here; otherwise code that commits
      // the field on that signal would miss the new text.
      QMetaObject::invokeMethod(e, "editingFinished");
      return true;
    }
    if (QPlainTextEdit* t = findByName<QPlainTextEdit>(window, name)) {
      t->setPlainText(text);
      return true;
    }
    return false;
  }
  if (s.name == "check") {
    // Splits at the last colon, since here the title may hold some: "Logs: all:1" switches on
    // "Logs: all".
    size_t colon = s.arg.rfind(':');
    if (colon == std::string::npos) return false;
    const QString title = QString::fromStdString(s.arg.substr(0, colon));
    const bool on = s.arg.substr(colon + 1) == "1";
    for (QCheckBox* c : window->findChildren<QCheckBox*>()) {
      if (stripMnemonic(c->text()) == title || c->objectName() == title) {
        // A click, unlike setChecked, also emits clicked(). A box already in the wanted state is
        // left alone and still counts as found.
        if (c->isChecked() != on) c->click();
        return true;
      }
    }
    return false;
  }
  if (s.name == "pick") {
    size_t colon = s.arg.find(':');
    if (colon == std::string::npos) return false;
    QComboBox* box = findByName<QComboBox>(window, QString::fromStdString(s.arg.substr(0, colon)));
    if (!box) return false;
    const std::string item = s.arg.substr(colon + 1);
    // "item:2" picks the third entry by position, other text is looked up as a title. findText
    // gives -1 when there is no such title, which the range check below turns into a failed step.
    int index = item.rfind("item:", 0) == 0 ? atoi(item.c_str() + 5) : box->findText(QString::fromStdString(item));
    if (index < 0 || index >= box->count()) return false;
    box->setCurrentIndex(index);
    // Qt emits activated() for a user's choice only, not for setCurrentIndex, so handlers
    // connected to it need this.
    emit box->activated(index);
    return true;
  }
  if (s.name == "select") {
    QTableView* table = nullptr;
    for (QTableView* t : window->findChildren<QTableView*>())
      if (t->isVisibleTo(window)) {
        table = t;
        break;
      }
    if (!table || !table->model()) return false;
    table->clearSelection();
    for (const std::string& r : ui::splitList(s.arg)) {
      int row = atoi(r.c_str());
      // A row out of range ends the step as failed, with the rows before it already selected.
      if (row < 0 || row >= table->model()->rowCount()) return false;
      table->selectionModel()->select(table->model()->index(row, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    return true;
  }
  if (s.name == "edit") {
    // <row>:<column>:<text>; the text may hold colons itself.
    const size_t first = s.arg.find(':');
    // A missing first colon makes the second missing as well, so one test covers both. For
    // "2:name:a:b" the colons are at 1 and 6, giving row "2", column "name" and text "a:b".
    const size_t second = first == std::string::npos ? first : s.arg.find(':', first + 1);
    if (second == std::string::npos) return false;
    const std::vector<std::string> parts = {s.arg.substr(0, first), s.arg.substr(first + 1, second - first - 1)};
    const std::string text = s.arg.substr(second + 1);
    for (QTableView* t : window->findChildren<QTableView*>()) {
      if (!t->isVisibleTo(window) || !t->model()) continue;
      QAbstractItemModel* m = t->model();
      int row = atoi(parts[0].c_str());
      for (int c = 0; c < m->columnCount(); ++c) {
        // Columns are matched by the header's UserRole value, not by the title on display. The
        // first visible table with such a column gets the edit.
        if (m->headerData(c, Qt::Horizontal, Qt::UserRole).toString().toStdString() != parts[1]) continue;
        const QModelIndex index = m->index(row, c);
        // A cell being edited is typed into and ended as with Return.
        if (auto* editor = qobject_cast<QLineEdit*>(t->indexWidget(index))) {
          editor->setText(QString::fromStdString(text));
          QAbstractItemDelegate* d = t->itemDelegateForIndex(index);
          // Commit comes before close, as the delegate must read the text while the editor still
          // exists.
          emit d->commitData(editor);
          emit d->closeEditor(editor, QAbstractItemDelegate::NoHint);
          return true;
        }
        // A model that rejects the value makes the step fail.
        return m->setData(index, QString::fromStdString(text), Qt::EditRole);
      }
    }
    return false;
  }
  return false;
}

}  // namespace

void record(const std::string& kind, const std::string& key, const std::string& text, const std::string& answer) {
  ui::scripted::record(kind, key, text, answer);
}

// Asks both the layer's own depth and Qt, so a modal widget that only Qt knows about also counts.
bool modalRunning() { return ui::modalDepth() > 0 || QApplication::activeModalWidget() != nullptr; }

// A failed step is reported on stderr and the rest still run; one failure is enough to make the
// result false.
bool applySteps(QWidget* window, const std::string& steps) {
  bool all = true;
  for (const ui::Step& s : ui::parseSteps(steps)) {
    if (!applyStep(window, s)) {
      fprintf(stderr, "script step \"%s=%s\" found nothing in \"%s\"\n", s.name.c_str(), s.arg.c_str(),
              window->windowTitle().toUtf8().constData());
      all = false;
    }
  }
  return all;
}

// At most one line is used per call, so the caller has to keep polling. True means a line was
// taken, even when some of its steps failed.
bool pollWindows(const std::vector<QWidget*>& windows) {
  if (modalRunning()) return false;
  ui::ScriptAnswers answers = ui::ScriptAnswers::fromEnvironment();
  if (!answers.hasScript()) return false;
  for (QWidget* w : windows) {
    if (!w || !w->isVisible()) continue;
    std::string steps;
    const std::string key = w->windowTitle().toStdString();
    if (answers.take(ui::programName(), key, "", &steps, false)) {
      // Recorded before the steps run, because a step may open a dialog that makes records of its
      // own.
      record("window", key, "", steps);
      applySteps(w, steps);
      return true;
    }
  }
  return false;
}

int runAlert(QWidget* parent, const std::string& title, const std::string& message,
             const std::vector<std::string>& buttons) {
  (void)parent;  // the layer's alerts are application-modal
  ui::AlertOptions options;
  options.message = title;
  options.informative = message;
  options.buttons = buttons;
  return ui::alert(options);
}

std::optional<std::vector<std::string>> runOpenPanel(QWidget* parent, const PanelOptions& options) {
  (void)parent;  // the layer's panels are application-modal
  ui::OpenOptions open;
  open.title = options.title;
  open.prompt = options.prompt;
  open.startFolder = options.directory;
  open.files = options.chooseFiles;
  open.folders = options.chooseDirectories;
  open.multiple = options.multiple;
  std::vector<std::string> chosen;
  // A cancelled panel becomes nullopt, which callers can tell apart from a list of paths.
  if (!ui::openPanel(open, &chosen)) return std::nullopt;
  return chosen;
}

std::optional<std::string> runSavePanel(QWidget* parent, const PanelOptions& options) {
  (void)parent;  // the layer's panels are application-modal
  ui::SaveOptions save;
  save.title = options.title;
  save.startFolder = options.directory;
  save.proposedName = options.fileName;
  save.mayCreateFolders = options.createDirectories;
  std::string chosen;
  if (!ui::savePanel(save, &chosen)) return std::nullopt;
  return chosen;
}

int ModalSession::run() {
  // With end() already called the dialog is never shown. A session used before needs reset()
  // first, or it would return here with the old code.
  if (ended_.load()) return code_.load();
  running_ = true;
  ui::scripted::enterModal();
  dialog_->setModal(true);
  // A scripted line for the panel (its stop button) is applied once shown.
  std::string steps;
  ui::ScriptAnswers answers = ui::ScriptAnswers::fromEnvironment();
  if (answers.hasScript() &&
      answers.take(ui::programName(), dialog_->windowTitle().toStdString(), "", &steps, false)) {
    QTimer::singleShot(0, dialog_, [this, steps] { applySteps(dialog_, steps); });
  }
  // An end() posted before the loop started is handled inside it.
  QTimer::singleShot(0, dialog_, [this] {
    shown_ = true;
    if (ended_.load()) dialog_->done(code_.load());
  });
  dialog_->exec();
  ui::scripted::leaveModal();
  running_ = false;
  // The result is the code given to end(), not that of exec(). A dialog closed in another way
  // yields what code_ held, 0 in a new session.
  return code_.load();
}

void ModalSession::end(int code) {
  // The code is stored before ended_ is raised, since run() reads code_ as soon as it sees the
  // flag.
  code_ = code;
  ended_ = true;
  // Widgets belong to the GUI thread, so done() is posted instead of called here. running_ is
  // tested when the posted function runs, which makes one arriving after run() has returned do
  // nothing. The session must still exist at that time.
  ui::post([this, code] {
    if (running_.load()) dialog_->done(code);
  });
}

}  // namespace supportui
