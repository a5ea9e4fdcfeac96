// List boxes and user panes of IdDialog.
#include <stdlib.h>

#include <QListWidget>
#include <QWidget>

#include "ui/IdDialog.h"
#include "ui/Log.h"
#include "ui/Script.h"

namespace ui {

int Control::rowCount() const {
  if (kind_ != Kind::ListBox) return 0;
  return static_cast<QListWidget*>(widget_)->count();
}

// Out-of-range rows give an empty text; the check also keeps item() from returning null here.
std::string Control::rowText(int row) const {
  if (kind_ != Kind::ListBox || row < 0 || row >= rowCount()) return "";
  return static_cast<QListWidget*>(widget_)->item(row)->text().toStdString();
}

// Looks for the selected item instead of asking for Qt's current row, because a row can stay
// current after its selection was cleared.
int Control::selectedRow() const {
  if (kind_ != Kind::ListBox) return -1;
  auto* list = static_cast<QListWidget*>(widget_);
  for (int i = 0; i < list->count(); ++i) {
    if (list->item(i)->isSelected()) return i;
  }
  return -1;
}

// A row outside the list, such as -1, clears the selection. onClick does not run, as it hangs on
// the click signals alone.
void Control::selectRow(int row) {
  if (kind_ != Kind::ListBox) return;
  auto* list = static_cast<QListWidget*>(widget_);
  if (row < 0 || row >= list->count()) {
    list->clearSelection();
    return;
  }
  list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

Control* IdDialog::userPane(RectTLBR r) {
  if (!window_) return nullptr;
  auto* pane = new QWidget(widget());
  // A plain QWidget takes no focus; this lets the pane get it by Tab and by click.
  pane->setFocusPolicy(Qt::StrongFocus);
  pane->lower();
  return add(Control::Kind::UserPane, r, {}, pane);
}

Control* IdDialog::listBox(RectTLBR r, const std::vector<std::string>& rows, int cellHeight) {
  if (!window_) return nullptr;
  auto* list = new QListWidget(widget());
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Qt may then measure one item for all, which holds because every row gets the same cellHeight.
  list->setUniformItemSizes(true);
  for (const std::string& text : rows) {
    // Passing the list as parent appends the item and makes the list its owner.
    auto* item = new QListWidgetItem(QString::fromUtf8(text.c_str()), list);
    item->setSizeHint(QSize(0, cellHeight));
  }
  Control* c = add(Control::Kind::ListBox, r, {}, list);
  QObject::connect(list, &QListWidget::itemClicked, [c](QListWidgetItem*) {
    if (c->onClick) c->onClick(c, 1);
  });
  // Qt reports a click before the double click, so a handler sees 1 and then 2.
  QObject::connect(list, &QListWidget::itemDoubleClicked, [c](QListWidgetItem*) {
    if (c->onClick) c->onClick(c, 2);
  });
  return c;
}

bool IdDialog::applyListStep(const Step& step, bool* handled) {
  *handled = step.name == "select" || step.name == "double";
  if (!*handled) return false;
  Control* list = nullptr;
  for (auto& c : controls_) {
    if (c->kind() == Control::Kind::ListBox) {
      list = c.get();
      break;
    }
  }
  char* end = nullptr;
  long row = strtol(step.arg.c_str(), &end, 10);
  // The argument must be a whole row number: "3" passes, "3x" or an empty one fails.
  if (!list || step.arg.empty() || *end != '\0' || row < 0 || row >= list->rowCount()) return false;
  list->selectRow(static_cast<int>(row));
  // The row is selected by now, so the handler can read selectedRow. A scripted double sends 2
  // alone.
  if (list->onClick) list->onClick(list, step.name == "double" ? 2 : 1);
  return true;
}

}  // namespace ui
