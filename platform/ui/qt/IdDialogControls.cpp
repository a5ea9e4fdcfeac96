/*
 * Builds a dialog's controls out of Qt widgets and keeps each widget paired with the Control that
 * stands for it. The factory functions make a widget in the dialog's window, hand it to
 * ControlMaker::add and connect clicks and pop-up changes to the control's onAction; they return
 * null when the dialog is not valid. ControlMaker reads and writes values by casting the widget
 * according to the control's kind, so kind and widget class must agree. Script steps look controls
 * up in the dialog's list and drive those same widgets. Default and cancel keys go through one
 * event filter on the window.
 */
#include "ui/IdDialogControls.h"

#include <stdlib.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include "ui/Kit.h"
#include "ui/Log.h"
#include "ui/Script.h"

namespace ui {

namespace {

const char kCommandProperty[] = "ambrelCommand";

// Only the C string pointer is handed over, so the text ends at the first NUL; the bytes are read
// as UTF-8.
QString qs(const std::string& s) { return QString::fromUtf8(s.c_str()); }

// The pop-up button: its title and its menu side by side.
class PopupWidget : public QWidget {
 public:
  PopupWidget(QWidget* parent, const std::string& title, int titleWidth) : QWidget(parent) {
    label = new QLabel(qs(title), this);
    // Without this, QLabel would guess the format and could render a title with tags in it as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    combo = new QComboBox(this);
    titleWidth_ = titleWidth;
  }
  QLabel* label;
  QComboBox* combo;

 protected:
  // There is no layout, so both children are placed by hand. With titleWidth 60, a width of 200
  // leaves 140 for the menu; a width of 50 leaves 0, not a negative size.
  void resizeEvent(QResizeEvent*) override {
    label->setGeometry(0, 0, titleWidth_, height());
    combo->setGeometry(titleWidth_, 0, std::max(0, width() - titleWidth_), height());
  }

 private:
  int titleWidth_;
};

// The link text: blue, underlined with alternating pixels from the text's
// left to its right edge.
class LinkWidget : public QWidget {
 public:
  explicit LinkWidget(QWidget* parent) : QWidget(parent) { setCursor(Qt::PointingHandCursor); }
  QString text;
  // May be empty, so both callers, the mouse handler and click(), test it first.
  std::function<void()> clicked;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    p.setPen(QColor(0, 0, 255));
    QFontMetrics m(font());
    // drawText takes the y of the baseline, so the font's ascent puts the top of the text at the
    // widget's top edge.
    const int baseline = m.ascent();
    p.drawText(0, baseline, text);
    const int end = m.horizontalAdvance(text);
    // One pixel below the baseline, but kept inside the widget: with height 12 and ascent 12 the
    // line is drawn at y 11, not 13.
    const int y = std::min(height() - 1, baseline + 1);
    for (int x = 0; x < end; x += 2) p.drawPoint(x, y);
  }
  // The release must still be inside the widget, so dragging off the link before letting go calls
  // nothing off.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && clicked) clicked();
  }
};

// The table: cells made again from the data source at every reload.
class TableWidget : public QTableWidget {
 public:
  // The columns are copied, but the source is only pointed to and never deleted here: it must
  // outlive the table. A null source leaves the table without rows.
  TableWidget(QWidget* parent, const std::vector<TableColumn>& columns, TableDataSource* source, int rowHeight)
      : QTableWidget(parent), columns_(columns), source_(source) {
    setColumnCount(static_cast<int>(columns.size()));
    QStringList headers;
    for (size_t i = 0; i < columns.size(); ++i) {
      headers << qs(columns[i].header);
      setColumnWidth(static_cast<int>(i), columns[i].width);
    }
    setHorizontalHeaderLabels(headers);
    verticalHeader()->setVisible(false);
    verticalHeader()->setDefaultSectionSize(rowHeight);
    setAlternatingRowColors(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A click on a row leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  }

  // Every cell gets a new item or widget, and Qt disposes of the one it replaces. No pointer to a
  // cell's combo or button may therefore be kept across a reload.
  void reload() {
    if (!source_) return;
    const long rows = source_->rowCount();
    setRowCount(static_cast<int>(rows));
    for (int row = 0; row < rows; ++row) {
      for (size_t col = 0; col < columns_.size(); ++col) {
        const TableColumn& column = columns_[col];
        const int c = static_cast<int>(col);
        if (column.kind == TableColumn::Text) {
          auto* item = new QTableWidgetItem(qs(textOf(source_->value(column.id, row))));
          item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
          setItem(row, c, item);
        } else if (column.kind == TableColumn::Popup) {
          auto* combo = new QComboBox();
          // An editable combo can show a stored value that is not among the column's items;
          // NoInsert keeps typed text from being added to the list.
          combo->setEditable(true);
          combo->setInsertPolicy(QComboBox::NoInsert);
          for (const std::string& s : column.items) combo->addItem(qs(s));
          combo->setCurrentText(qs(textOf(source_->value(column.id, row))));
          // activated reports a choice from the list, editingFinished typed text or the loss of
          // focus. One change can raise both; commit drops the second because the text then equals
          // the stored value.
          QObject::connect(combo, &QComboBox::activated, this,
                           [this, row, c, combo] { commit(row, c, combo->currentText().toStdString()); });
          QObject::connect(combo->lineEdit(), &QLineEdit::editingFinished, this,
                           [this, row, c, combo] { commit(row, c, combo->currentText().toStdString()); });
          setCellWidget(row, c, combo);
        } else {
          auto* button = new QPushButton(qs(column.title));
          button->setFont(ui::font(FontKind::System, 9));
          // Row and column are captured as numbers. They stay right because each reload makes new
          // buttons with new captures.
          QObject::connect(button, &QPushButton::clicked, this, [this, row, c] { press(row, c); });
          setCellWidget(row, c, button);
        }
      }
    }
    // The cell widgets go to their cells now, not at the next layout.
    executeDelayedItemsLayout();
    updateEditorGeometries();
  }

  // A choice in a pop-up cell goes to the data source (which may open
  // dialogs), then the rows are made again once the signal has returned.
  void commit(int row, int col, const std::string& text) {
    // setValue may run a dialog's event loop, and the focus leaving the line edit can then raise
    // editingFinished again. The flag turns such nested commits away.
    if (committing_ || !source_) return;
    // The comparison is between texts, so "12" typed over a stored integer 12 counts as no change.
    const std::string before = textOf(source_->value(columns_[col].id, row));
    if (before == text) return;
    committing_ = true;
    // The new value is handed over as a string even where the source returned a number, so the
    // source must accept text for these columns.
    source_->setValue(columns_[col].id, row, Value(text));
    committing_ = false;
    // A reload at this point would replace the combo whose signal is still being delivered. With
    // the table as the timer's context, a table deleted in the meantime is not reloaded.
    QTimer::singleShot(0, this, [this] { reload(); });
  }

  void press(int row, int col) {
    // The row is selected first, so that an action asking selectedTableRow gets the row of the
    // pressed button.
    selectRow(row);
    if (buttonAction) buttonAction(row, columns_[col].id);
  }

  // Script entry for pop-up cells. setCurrentText raises neither activated nor editingFinished, so
  // commit is called directly. True means the cell exists and is a pop-up, even if its text was
  // already the same.
  bool setCellText(int row, int col, const std::string& text) {
    if (row < 0 || row >= rowCount() || col < 0 || col >= columnCount()) return false;
    if (columns_[col].kind != TableColumn::Popup) return false;
    if (auto* combo = qobject_cast<QComboBox*>(cellWidget(row, col))) combo->setCurrentText(qs(text));
    commit(row, col, text);
    return true;
  }

  // Returns the first column with this id, or -1; callers must check before passing the index to
  // column(), which has no range test.
  int columnIndex(const std::string& id) const {
    for (size_t i = 0; i < columns_.size(); ++i)
      if (columns_[i].id == id) return static_cast<int>(i);
    return -1;
  }
  const TableColumn& column(int i) const { return columns_[i]; }

  std::function<void(long, const std::string&)> buttonAction;

 private:
  // Doubles come out with six decimals, 2.5 as "2.500000", and a value of another type as an empty
  // text. The cells show this form and commit compares against it.
  static std::string textOf(const Value& v) {
    if (const std::string* s = std::get_if<std::string>(&v)) return *s;
    if (const long long* n = std::get_if<long long>(&v)) return std::to_string(*n);
    if (const double* d = std::get_if<double>(&v)) return std::to_string(*d);
    return "";
  }
  std::vector<TableColumn> columns_;
  TableDataSource* source_;
  bool committing_ = false;
};

// Declared ahead because KeyFilter presses the default button through it.
void click(Control* c);

// Return and Enter press the default button, Escape and Ctrl+. cancel: the
// keys reach the window's filter from any of its controls.
class KeyFilter : public QObject {
 public:
  // Finds the window's filter by object name or makes it, so setDefaultButton and setCancelKeys
  // share one filter whichever comes first. The window owns it. The class has no Q_OBJECT, hence
  // the dynamic_cast.
  static KeyFilter* of(QWidget* window) {
    KeyFilter* f = nullptr;
    for (QObject* child : window->children()) {
      if (child->objectName() == "ambrelKeyFilter") f = dynamic_cast<KeyFilter*>(child);
    }
    if (!f) {
      f = new KeyFilter(window);
      f->setObjectName("ambrelKeyFilter");
      window->installEventFilter(f);
    }
    return f;
  }
  // Not owned. While it is null, Return and Enter pass on to the window untouched.
  Control* defaultButton = nullptr;
  std::function<void()> cancel;

 protected:
  // Returning true consumes the key. With a default button set, Return is consumed even when that
  // button is inactive and click() does nothing.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && defaultButton) {
      click(defaultButton);
      return true;
    }
    // Only the Ctrl bit is tested, so other modifiers may be held as well.
    const bool period = k->key() == Qt::Key_Period && (k->modifiers() & Qt::ControlModifier);
    if ((k->key() == Qt::Key_Escape || period) && cancel) {
      cancel();
      return true;
    }
    return false;
  }

 private:
  explicit KeyFilter(QObject* parent) : QObject(parent) {}
};

// The whole text must be a decimal number: "12" and "-3" pass, "12x" and an empty text fail and
// leave *out untouched.
bool parseInt(const std::string& text, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = strtol(text.c_str(), &end, 10);
  if (*end) return false;
  *out = v;
  return true;
}

// Goes through the button's own click(), so check marks change and clicked is raised just as with
// the mouse. A link is no QAbstractButton, so its callback is called directly. Inactive controls
// are ignored.
void click(Control* c) {
  if (!c->active()) return;
  switch (c->kind()) {
    case Control::Kind::LinkText: {
      auto* link = static_cast<LinkWidget*>(c->widget());
      if (link->clicked) link->clicked();
      break;
    }
    case Control::Kind::PushButton:
    case Control::Kind::CheckBox:
    case Control::Kind::Radio:
    case Control::Kind::BevelButton:
      static_cast<QAbstractButton*>(c->widget())->click();
      break;
    default:
      break;
  }
}

}  // namespace

QWidget* ControlMaker::window(IdDialog& dialog) { return dialog.widget(); }

Control* ControlMaker::add(IdDialog& dialog, Control::Kind kind, RectTLBR r, CtlId id, QWidget* widget) {
  return dialog.add(kind, r, id, widget);
}

// A radio button gives 1 or 0. A pop-up gives its item counted from 1, so index 2 reads as 3, and
// 0 when it has no items. Other kinds read as 0 here.
int ControlMaker::value(const Control* c) {
  switch (c->kind_) {
    case Control::Kind::Radio:
      return static_cast<QRadioButton*>(c->widget_)->isChecked() ? 1 : 0;
    case Control::Kind::Popup: {
      auto* combo = static_cast<PopupWidget*>(c->widget_)->combo;
      return combo->count() == 0 ? 0 : combo->currentIndex() + 1;
    }
    default:
      return 0;
  }
}

// Signals are held back while the value is set: a pop-up's currentIndexChanged would otherwise run
// onAction as if the user had chosen. The earlier blocking state is put back, so nested blocking
// survives.
void ControlMaker::setValue(Control* c, int v) {
  switch (c->kind_) {
    case Control::Kind::Radio: {
      auto* radio = static_cast<QRadioButton*>(c->widget_);
      const bool blocked = radio->blockSignals(true);
      radio->setChecked(v != 0);
      radio->blockSignals(blocked);
      break;
    }
    case Control::Kind::Popup: {
      auto* combo = static_cast<PopupWidget*>(c->widget_)->combo;
      if (combo->count() == 0) return;
      // Clamps to 1..count before going to Qt's zero-based index: with four items, 9 selects index
      // 3 and 0 selects index 0.
      const int index = std::min(std::max(v, 1), combo->count()) - 1;
      const bool blocked = combo->blockSignals(true);
      combo->setCurrentIndex(index);
      combo->blockSignals(blocked);
      break;
    }
    default:
      break;
  }
}

std::string ControlMaker::text(const Control* c) {
  switch (c->kind_) {
    case Control::Kind::Radio:
    case Control::Kind::BevelButton:
      return static_cast<QAbstractButton*>(c->widget_)->text().toStdString();
    case Control::Kind::EditText:
      return static_cast<QLineEdit*>(c->widget_)->text().toStdString();
    case Control::Kind::GroupBox:
      return static_cast<QGroupBox*>(c->widget_)->title().toStdString();
    case Control::Kind::Popup:
      return static_cast<PopupWidget*>(c->widget_)->combo->currentText().toStdString();
    case Control::Kind::LinkText:
      return static_cast<LinkWidget*>(c->widget_)->text.toStdString();
    default:
      return "";
  }
}

void ControlMaker::setText(Control* c, const std::string& text) {
  switch (c->kind_) {
    case Control::Kind::Radio:
    case Control::Kind::BevelButton:
      // Qt takes a single & in a button's text as the mark of a shortcut letter. Doubling it makes
      // "A & B" appear as written.
      static_cast<QAbstractButton*>(c->widget_)->setText(qs(text).replace("&", "&&"));
      break;
    case Control::Kind::EditText:
      static_cast<QLineEdit*>(c->widget_)->setText(qs(text));
      break;
    case Control::Kind::GroupBox:
      static_cast<QGroupBox*>(c->widget_)->setTitle(qs(text));
      break;
    case Control::Kind::LinkText: {
      auto* link = static_cast<LinkWidget*>(c->widget_);
      link->text = qs(text);
      // The text is a plain field of the widget, so nothing would repaint it without this call.
      link->update();
      break;
    }
    default:
      break;
  }
}

// *handled says whether the step's name belongs here, the result whether the step was carried out.
// A known step with a bad argument or no matching control thus gives handled true and result
// false.
bool ControlMaker::applyStep(IdDialog& dialog, const Step& step, bool* handled) {
  const std::string& a = step.arg;
  *handled = step.name == "click" || step.name == "set" || step.name == "popup" || step.name == "cell" ||
             step.name == "cell-click";
  if (!*handled) return false;
  const auto& controls = dialog.controls();
  if (step.name == "click") {
    for (const auto& c : controls) {
      bool match = false;
      long n = 0;
      // Three forms of argument: "link" takes the first link, "id:12" the control numbered 12, and
      // other text is compared with the control's own. An "id:" that no number follows is compared
      // as text too.
      if (a == "link") {
        match = c->kind() == Control::Kind::LinkText;
      } else if (a.compare(0, 3, "id:") == 0 && parseInt(a.substr(3), &n)) {
        // Static texts are passed over, so one sharing the number does not hide the control meant.
        match = c->id().num == n && c->kind() != Control::Kind::StaticText;
      } else {
        // Limited to buttons, so an edit field that happens to contain the same text is not taken
        // for the target.
        match = c->text() == a && (c->kind() == Control::Kind::Radio || c->kind() == Control::Kind::CheckBox ||
                                   c->kind() == Control::Kind::BevelButton || c->kind() == Control::Kind::PushButton);
      }
      if (match) {
        click(c.get());
        return true;
      }
    }
    return false;
  }
  if (step.name == "set") {
    long n = 0;
    // The search starts behind "id:". In "id:12:a:b" it finds position 5, which gives the number
    // 12 and the text "a:b"; later colons belong to the text.
    const size_t colon = a.find(':', 3);
    if (a.compare(0, 3, "id:") != 0 || colon == std::string::npos || !parseInt(a.substr(3, colon - 3), &n))
      return false;
    for (const auto& c : controls) {
      if (c->kind() == Control::Kind::EditText && c->id().num == n && c->active()) {
        c->setText(a.substr(colon + 1));
        return true;
      }
    }
    return false;
  }
  if (step.name == "popup") {
    // The pop-up is counted from 0 and its item from 1: "1:3" picks the third item of the second
    // pop-up.
    long k = 0, v = 0;
    const size_t colon = a.find(':');
    if (colon == std::string::npos || !parseInt(a.substr(0, colon), &k) || !parseInt(a.substr(colon + 1), &v))
      return false;
    long index = 0;
    for (const auto& c : controls) {
      if (c->kind() != Control::Kind::Popup) continue;
      if (index++ != k) continue;
      auto* combo = static_cast<PopupWidget*>(c->widget())->combo;
      // Out of range fails the step, where setValue would clamp. Picking the item already current
      // succeeds, but Qt then raises no change and onAction does not run.
      if (v < 1 || v > combo->count()) return false;
      combo->setCurrentIndex(static_cast<int>(v - 1));  // the user's change: onAction runs
      return true;
    }
    return false;
  }
  // Table steps act on the first table.
  TableWidget* t = nullptr;
  for (const auto& c : controls) {
    if (c->kind() == Control::Kind::Table) {
      t = static_cast<TableWidget*>(c->widget());
      break;
    }
  }
  if (!t) return false;
  // The argument is row:column:text. "2:name:a:b" gives row 2, column "name" and text "a:b";
  // without a second colon everything after the first is the column id.
  const size_t c1 = a.find(':');
  long row = 0;
  if (c1 == std::string::npos || !parseInt(a.substr(0, c1), &row)) return false;
  const size_t c2 = a.find(':', c1 + 1);
  const std::string column = a.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
  const int col = t->columnIndex(column);
  if (col < 0 || row < 0 || row >= t->rowCount()) return false;
  if (step.name == "cell") {
    // The second colon is required, but the text behind it may be empty, which commits an empty
    // value.
    if (c2 == std::string::npos) return false;
    return t->setCellText(static_cast<int>(row), col, a.substr(c2 + 1));
  }
  if (t->column(col).kind != TableColumn::Button) return false;
  t->press(static_cast<int>(row), col);
  return true;
}

Control* radio(IdDialog& dialog, RectTLBR r, const std::string& text, CtlId id) {
  if (!dialog.valid()) return nullptr;
  auto* b = new QRadioButton(ControlMaker::window(dialog));
  // Qt would otherwise clear the other radio buttons under the same parent. Which buttons belong
  // together is left to the code that handles onAction and sets the values.
  b->setAutoExclusive(false);
  Control* c = ControlMaker::add(dialog, Control::Kind::Radio, r, id, b);
  c->setText(text);
  // onAction is looked up at the click, so it may be set after the control is made. The lambda
  // holds the bare Control pointer, which must stay valid as long as the widget can send signals.
  // The other factories do likewise.
  QObject::connect(b, &QRadioButton::clicked, [c] {
    if (c->onAction) c->onAction(c);
  });
  return c;
}

Control* editText(IdDialog& dialog, RectTLBR r, const std::string& text, CtlId id) {
  if (!dialog.valid()) return nullptr;
  auto* e = new QLineEdit(ControlMaker::window(dialog));
  Control* c = ControlMaker::add(dialog, Control::Kind::EditText, r, id, e);
  c->setText(text);
  return c;
}

Control* groupBox(IdDialog& dialog, RectTLBR r, const std::string& title) {
  if (!dialog.valid()) return nullptr;
  auto* g = new QGroupBox(ControlMaker::window(dialog));
  Control* c = ControlMaker::add(dialog, Control::Kind::GroupBox, r, {}, g);
  c->setText(title);
  // The box is a sibling of the controls it frames, so it goes to the bottom of the stack;
  // otherwise it would lie over those made before it.
  g->lower();
  return c;
}

Control* popupButton(IdDialog& dialog, RectTLBR r, const std::string& title, int titleWidth,
                     const std::vector<std::string>& items) {
  if (!dialog.valid()) return nullptr;
  auto* p = new PopupWidget(ControlMaker::window(dialog), title, titleWidth);
  Control* c = ControlMaker::add(dialog, Control::Kind::Popup, r, {}, p);
  setPopupItems(c, items);
  QObject::connect(p->combo, &QComboBox::currentIndexChanged, [c] {
    if (c->onAction) c->onAction(c);
  });
  return c;
}

// Replaces the items without running onAction. The old choice is lost: Qt makes the first new item
// current, so the value becomes 1, or 0 for an empty list.
void setPopupItems(Control* popup, const std::vector<std::string>& items) {
  if (!popup || popup->kind() != Control::Kind::Popup) return;
  auto* combo = static_cast<PopupWidget*>(popup->widget())->combo;
  const bool blocked = combo->blockSignals(true);
  combo->clear();
  for (const std::string& s : items) combo->addItem(qs(s));
  combo->blockSignals(blocked);
}

// The item count is also the highest value setValue can select; it is 0 for a null control or one
// of another kind.
int popupMaximum(const Control* popup) {
  if (!popup || popup->kind() != Control::Kind::Popup) return 0;
  return static_cast<PopupWidget*>(popup->widget())->combo->count();
}

Control* bevelButton(IdDialog& dialog, RectTLBR r, const std::string& text, CtlId id) {
  if (!dialog.valid()) return nullptr;
  auto* b = new QToolButton(ControlMaker::window(dialog));
  Control* c = ControlMaker::add(dialog, Control::Kind::BevelButton, r, id, b);
  c->setText(text);
  QObject::connect(b, &QToolButton::clicked, [c] {
    if (c->onAction) c->onAction(c);
  });
  return c;
}

Control* linkText(IdDialog& dialog, RectTLBR r) {
  if (!dialog.valid()) return nullptr;
  auto* l = new LinkWidget(ControlMaker::window(dialog));
  Control* c = ControlMaker::add(dialog, Control::Kind::LinkText, r, {}, l);
  l->clicked = [c] {
    if (c->onAction) c->onAction(c);
  };
  return c;
}

bool embed(Control* child, Control* parent) {
  if (!child || !parent) return false;
  QWidget* w = child->widget();
  // setParent hides a widget, so its state is read before and restored after. isHidden gives the
  // widget's own state; isVisible would be false whenever the dialog is not on screen.
  const bool visible = !w->isHidden();
  w->setParent(parent->widget());
  const RectTLBR r = child->rect(), p = parent->rect();
  // Both rectangles are in the dialog's coordinates, while Qt wants the child's relative to its
  // parent: left 120 and top 80 inside a parent at 100 and 50 become 20 and 30.
  w->setGeometry(r.left - p.left, r.top - p.top, r.width(), r.height());
  w->setVisible(visible);
  return true;
}

void dim(Control* control, bool dimmed) {
  // Qt disables child widgets along with their parent, so dimming a control also dims what was
  // embedded in it.
  if (control) control->widget()->setEnabled(!dimmed);
}

void setCommand(Control* button, int command) {
  if (button) button->widget()->setProperty(kCommandProperty, command);
}

// Returns 0 for a null button or one without a command, so a command number of 0 cannot be told
// from none.
int commandOf(const Control* button) {
  if (!button) return 0;
  QVariant v = button->widget()->property(kCommandProperty);
  return v.isValid() ? v.toInt() : 0;
}

void setDefaultButton(IdDialog& dialog, Control* button) {
  if (!dialog.valid() || !button) return;
  // Only a real push button gets Qt's default look; the Return key works through the filter for
  // other clickable kinds too. A later call replaces the filter's button.
  if (auto* push = qobject_cast<QPushButton*>(button->widget())) push->setDefault(true);
  KeyFilter::of(dialog.widget())->defaultButton = button;
}

void setCancelKeys(IdDialog& dialog, std::function<void()> onUserCancel) {
  if (!dialog.valid()) return;
  KeyFilter::of(dialog.widget())->cancel = std::move(onUserCancel);
}

Control* table(IdDialog& dialog, RectTLBR r, const std::vector<TableColumn>& columns, TableDataSource* source,
               int rowHeight) {
  if (!dialog.valid()) return nullptr;
  auto* t = new TableWidget(ControlMaker::window(dialog), columns, source, rowHeight);
  Control* c = ControlMaker::add(dialog, Control::Kind::Table, r, {}, t);
  // Later changes in the source show up only after reloadTable or a committed cell.
  t->reload();
  return c;
}

void reloadTable(Control* table) {
  if (table && table->kind() == Control::Kind::Table) static_cast<TableWidget*>(table->widget())->reload();
}

long selectedTableRow(const Control* table) {
  if (!table || table->kind() != Control::Kind::Table) return -1;
  auto* t = static_cast<TableWidget*>(table->widget());
  // The table allows a single selected row, so the first range's top row is the answer; no
  // selection gives -1.
  const QList<QTableWidgetSelectionRange> ranges = t->selectedRanges();
  return ranges.isEmpty() ? -1 : ranges.first().topRow();
}

void setTableButtonAction(Control* table, std::function<void(long row, const std::string& column)> action) {
  if (table && table->kind() == Control::Kind::Table)
    static_cast<TableWidget*>(table->widget())->buttonAction = std::move(action);
}

}  // namespace ui
