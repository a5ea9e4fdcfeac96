#include "SupportUiDriver.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QAbstractItemDelegate>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/App.h"
#include "ui/Kit.h"
#include "ui/Script.h"

namespace supportui {

namespace {

int gModalDepth = 0;

bool offscreen() {
  const QString p = QGuiApplication::platformName();
  return p == "offscreen" || p == "minimal";
}

// A modal nobody answers is dismissed at once when no user can answer it.
bool dismissUnanswered() {
  if (offscreen()) return true;
  const char* interactive = getenv("AMBREL_UI_INTERACTIVE");
  return ui::ScriptAnswers::fromEnvironment().hasScript() && !(interactive && strcmp(interactive, "1") == 0);
}

void noteUnanswered(const std::string& kind, const std::string& key, const std::string& text) {
  record(kind, key, text, "unanswered");
  fprintf(stderr, "unanswered: %s %s \"%s\"\n", ui::programName().c_str(), kind.c_str(),
          ui::printable(key).c_str());
}

// Takes the line for a modal, waiting up to the time-out while events run.
bool takeLine(const std::string& key, const std::string& text, std::string* steps) {
  ui::ScriptAnswers answers = ui::ScriptAnswers::fromEnvironment();
  if (!answers.hasScript()) return false;
  return answers.takeWaiting(ui::programName(), key, text, steps,
                             [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
}

// A button's title as shown: "&&" is an ampersand, a single "&" marks the
// shortcut letter.
QString stripMnemonic(const QString& s) {
  QString out;
  for (int i = 0; i < s.size(); ++i) {
    if (s[i] == '&' && i + 1 < s.size()) ++i;
    else if (s[i] == '&') continue;
    out += s[i];
  }
  return out;
}

template <class T>
T* findByName(QWidget* window, const QString& name) {
  for (T* w : window->findChildren<T*>())
    if (w->objectName() == name || w->accessibleName() == name) return w;
  return nullptr;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p <= s.size()) {
    size_t e = s.find(sep, p);
    if (e == std::string::npos) e = s.size();
    out.push_back(s.substr(p, e - p));
    p = e + 1;
  }
  return out;
}

bool pressButton(QWidget* window, const std::string& arg) {
  QList<QAbstractButton*> buttons = window->findChildren<QAbstractButton*>();
  if (arg.rfind("index:", 0) == 0) {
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
  if (s.name == "close") return window->close() || true;
  if (s.name == "set") {
    size_t colon = s.arg.find(':');
    if (colon == std::string::npos) return false;
    const QString name = QString::fromStdString(s.arg.substr(0, colon));
    const QString text = QString::fromStdString(s.arg.substr(colon + 1));
    if (QLineEdit* e = findByName<QLineEdit>(window, name)) {
      e->setText(text);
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
    size_t colon = s.arg.rfind(':');
    if (colon == std::string::npos) return false;
    const QString title = QString::fromStdString(s.arg.substr(0, colon));
    const bool on = s.arg.substr(colon + 1) == "1";
    for (QCheckBox* c : window->findChildren<QCheckBox*>()) {
      if (stripMnemonic(c->text()) == title || c->objectName() == title) {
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
    int index = item.rfind("item:", 0) == 0 ? atoi(item.c_str() + 5) : box->findText(QString::fromStdString(item));
    if (index < 0 || index >= box->count()) return false;
    box->setCurrentIndex(index);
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
    for (const std::string& r : split(s.arg, ',')) {
      int row = atoi(r.c_str());
      if (row < 0 || row >= table->model()->rowCount()) return false;
      table->selectionModel()->select(table->model()->index(row, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    return true;
  }
  if (s.name == "edit") {
    std::vector<std::string> parts = split(s.arg, ':');
    if (parts.size() < 3) return false;
    std::string text = parts[2];
    for (size_t i = 3; i < parts.size(); ++i) text += ":" + parts[i];
    for (QTableView* t : window->findChildren<QTableView*>()) {
      if (!t->isVisibleTo(window) || !t->model()) continue;
      QAbstractItemModel* m = t->model();
      int row = atoi(parts[0].c_str());
      for (int c = 0; c < m->columnCount(); ++c) {
        if (m->headerData(c, Qt::Horizontal, Qt::UserRole).toString().toStdString() != parts[1]) continue;
        const QModelIndex index = m->index(row, c);
        // A cell being edited is typed into and ended as with Return.
        if (auto* editor = qobject_cast<QLineEdit*>(t->indexWidget(index))) {
          editor->setText(QString::fromStdString(text));
          QAbstractItemDelegate* d = t->itemDelegateForIndex(index);
          emit d->commitData(editor);
          emit d->closeEditor(editor, QAbstractItemDelegate::NoHint);
          return true;
        }
        return m->setData(index, QString::fromStdString(text), Qt::EditRole);
      }
    }
    return false;
  }
  return false;
}

}  // namespace

void record(const std::string& kind, const std::string& key, const std::string& text, const std::string& answer) {
  ui::ScriptAnswers::fromEnvironment().record(ui::programName(), kind, key, text, answer);
}

bool modalRunning() { return gModalDepth > 0 || QApplication::activeModalWidget() != nullptr; }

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

bool pollWindows(const std::vector<QWidget*>& windows) {
  if (modalRunning()) return false;
  ui::ScriptAnswers answers = ui::ScriptAnswers::fromEnvironment();
  if (!answers.hasScript()) return false;
  for (QWidget* w : windows) {
    if (!w || !w->isVisible()) continue;
    std::string steps;
    const std::string key = w->windowTitle().toStdString();
    if (answers.take(ui::programName(), key, "", &steps, false)) {
      record("window", key, "", steps);
      applySteps(w, steps);
      return true;
    }
  }
  return false;
}

int runAlert(QWidget* parent, const std::string& title, const std::string& message,
             const std::vector<std::string>& buttons) {
  QDialog dialog(parent);
  dialog.setWindowTitle(QString::fromStdString(title));
  dialog.setModal(true);
  auto* layout = new QVBoxLayout(&dialog);
  auto* head = new QLabel(QString::fromStdString(title));
  head->setTextFormat(Qt::PlainText);
  head->setFont(ui::font(ui::FontKind::Bold, 13));
  head->setWordWrap(true);
  auto* body = new QLabel(QString::fromStdString(message));
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  layout->addWidget(head);
  layout->addWidget(body);
  auto* row = new QHBoxLayout();
  row->addStretch();
  int answer = buttons.empty() ? 0 : static_cast<int>(buttons.size()) - 1;
  for (size_t i = 0; i < buttons.size(); ++i) {
    auto* b = new QPushButton(QString::fromStdString(buttons[i]));
    b->setAutoDefault(i == 0);
    QObject::connect(b, &QPushButton::clicked, &dialog, [&dialog, &answer, i] {
      answer = static_cast<int>(i);
      dialog.accept();
    });
    row->addWidget(b);
  }
  layout->addLayout(row);
  dialog.setMinimumWidth(420);

  std::string steps;
  const bool scripted = takeLine(title, message, &steps);
  if (scripted) {
    QTimer::singleShot(0, &dialog, [&dialog, steps] { applySteps(&dialog, steps); });
  } else if (dismissUnanswered()) {
    noteUnanswered("alert", title, message);
    QTimer::singleShot(0, &dialog, [&dialog] { dialog.reject(); });
  }
  ++gModalDepth;
  dialog.exec();
  --gModalDepth;
  record("alert", title, message, buttons.empty() ? "" : buttons[static_cast<size_t>(answer)]);
  return answer;
}

namespace {

// The scripted answer of a panel: nothing when cancelled.
std::optional<std::vector<std::string>> scriptedPanel(const std::string& kind, const PanelOptions& options,
                                                      bool* answered) {
  const std::string key = options.title.empty() ? kind : options.title;
  std::string steps;
  *answered = takeLine(key, "", &steps);
  if (!*answered) return std::nullopt;
  for (const ui::Step& s : ui::parseSteps(steps)) {
    if (s.name == "choose") {
      std::vector<std::string> paths;
      for (const std::string& p : split(s.arg, ','))
        if (!p.empty()) paths.push_back(p);
      record(kind, key, "", s.arg);
      return paths;
    }
  }
  record(kind, key, "", "cancel");
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> runOpenPanel(QWidget* parent, const PanelOptions& options) {
  bool answered = false;
  std::optional<std::vector<std::string>> chosen = scriptedPanel("open-panel", options, &answered);
  if (answered) return chosen;
  if (dismissUnanswered()) {
    noteUnanswered("open-panel", options.title.empty() ? "open-panel" : options.title, "");
    return std::nullopt;
  }
  QFileDialog dialog(parent, QString::fromStdString(options.title), QString::fromStdString(options.directory));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (options.chooseDirectories && !options.chooseFiles) {
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
  } else {
    dialog.setFileMode(options.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  if (!options.prompt.empty()) dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(options.prompt));
  ++gModalDepth;
  const int ok = dialog.exec();
  --gModalDepth;
  if (ok != QDialog::Accepted) return std::nullopt;
  std::vector<std::string> out;
  for (const QString& f : dialog.selectedFiles()) out.push_back(f.toStdString());
  return out;
}

std::optional<std::string> runSavePanel(QWidget* parent, const PanelOptions& options) {
  bool answered = false;
  std::optional<std::vector<std::string>> chosen = scriptedPanel("save-panel", options, &answered);
  if (answered) {
    if (!chosen || chosen->empty()) return std::nullopt;
    return chosen->front();
  }
  if (dismissUnanswered()) {
    noteUnanswered("save-panel", options.title.empty() ? "save-panel" : options.title, "");
    return std::nullopt;
  }
  QFileDialog dialog(parent, QString::fromStdString(options.title), QString::fromStdString(options.directory));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.selectFile(QString::fromStdString(options.fileName));
  ++gModalDepth;
  const int ok = dialog.exec();
  --gModalDepth;
  if (ok != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front().toStdString();
}

int ModalSession::run() {
  if (ended_.load()) return code_.load();
  running_ = true;
  ++gModalDepth;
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
  --gModalDepth;
  running_ = false;
  return code_.load();
}

void ModalSession::end(int code) {
  code_ = code;
  ended_ = true;
  ui::post([this, code] {
    if (running_.load()) dialog_->done(code);
  });
}

}  // namespace supportui
