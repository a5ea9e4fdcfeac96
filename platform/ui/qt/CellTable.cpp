/*
 * Shows labels beside typed cells and reports edits through one callback. Filling the table builds
 * a widget for each row and ties its signal to the row number; the setters used from code look up
 * the same widgets and end in the same callback. Text edits report their string with number 0, the
 * other kinds a number and its string form. Edits are not written back to m_rows, which keeps the
 * rows as last set. m_filling mutes selection handling and check reports during a rebuild.
 */
#include "ui/CellTable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>

namespace ui {

CellTable::CellTable(QWidget* parent) : QTableWidget(parent) {
  setColumnCount(2);
  horizontalHeader()->setStretchLastSection(true);
  verticalHeader()->hide();
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Selecting a row moves the focus into its cell; without the m_filling test a rebuild could
  // steal the focus.
  connect(this, &QTableWidget::itemSelectionChanged, this, [this] {
    const int row = selectedRow();
    if (row >= 0 && !m_filling) startEditing(row);
  });
}

void CellTable::setRows(const std::vector<CellRow>& rows) {
  m_filling = true;
  clearContents();
  m_rows = rows;
  setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const CellRow& row = rows[static_cast<size_t>(r)];
    auto* label = new QTableWidgetItem(QString::fromStdString(row.label));
    label->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    setItem(r, 0, label);
    switch (row.kind) {
      case CellKind::Text: {
        auto* edit = new QLineEdit(QString::fromStdString(row.text));
        edit->setFrame(true);
        // textEdited fires for typing but not for setText, so setTextAt has to report by itself.
        // The captured row number stays right because setRows builds new widgets.
        connect(edit, &QLineEdit::textEdited, this, [this, r](const QString& t) {
          if (m_changed) m_changed(r, false, t.toStdString(), 0);
        });
        setCellWidget(r, 1, edit);
        break;
      }
      case CellKind::Check:
      case CellKind::CheckMixed: {
        auto* box = new QCheckBox;
        box->setTristate(row.kind == CellKind::CheckMixed);
        // For CheckMixed, -1 shows as mixed, 0 as off and 1 as on. A plain Check given -1 falls
        // through to off.
        box->setCheckState(row.number < 0 && row.kind == CellKind::CheckMixed ? Qt::PartiallyChecked
                           : row.number > 0                                    ? Qt::Checked
                                                                               : Qt::Unchecked);
        // Connected after the initial state is set, so filling reports nothing. stateChanged also
        // fires for changes from code, which is why setCheckAt makes no call of its own.
        connect(box, &QCheckBox::stateChanged, this, [this, r](int state) {
          const long n = state == Qt::PartiallyChecked ? -1 : state == Qt::Checked ? 1 : 0;
          if (m_changed && !m_filling) m_changed(r, true, std::to_string(n), n);
        });
        setCellWidget(r, 1, box);
        break;
      }
      case CellKind::PopUp: {
        auto* popUp = new QComboBox;
        for (const std::string& item : row.items) popUp->addItem(QString::fromStdString(item));
        // A number outside the list selects the first item: 5 with three items becomes 0.
        const long n = row.number >= 0 && row.number < static_cast<long>(row.items.size()) ? row.number : 0;
        popUp->setCurrentIndex(static_cast<int>(n));
        // activated fires only for a choice by the user, even of the item already shown;
        // setCurrentIndex does not raise it.
        connect(popUp, QOverload<int>::of(&QComboBox::activated), this, [this, r](int index) {
          if (m_changed) m_changed(r, true, std::to_string(index), index);
        });
        setCellWidget(r, 1, popUp);
        break;
      }
      case CellKind::Plain: {
        auto* plain = new QLabel(QString::fromStdString(row.text));
        // Keeps Qt from guessing rich text, so "<b>" appears as typed.
        plain->setTextFormat(Qt::PlainText);
        setCellWidget(r, 1, plain);
        break;
      }
    }
  }
  resizeColumnToContents(0);
  m_filling = false;
}

// With duplicate labels the first row wins; -1 when none matches.
int CellTable::rowWithLabel(const std::string& label) const {
  for (size_t r = 0; r < m_rows.size(); ++r)
    if (m_rows[r].label == label) return static_cast<int>(r);
  return -1;
}

CellKind CellTable::kindAt(int row) const {
  return row >= 0 && row < static_cast<int>(m_rows.size()) ? m_rows[static_cast<size_t>(row)].kind : CellKind::Plain;
}

// False when the row does not exist or holds another kind of cell, as the cast then yields null.
bool CellTable::setTextAt(int row, const std::string& text) {
  auto* edit = qobject_cast<QLineEdit*>(cellWidget(row, 1));
  if (!edit) return false;
  edit->setText(QString::fromStdString(text));
  if (m_changed) m_changed(row, false, text, 0);
  return true;
}

// Mixed is refused on a two-state box because setCheckState would otherwise turn it into a
// three-state one. Setting the state it already has returns true but reports nothing.
bool CellTable::setCheckAt(int row, int state) {
  auto* box = qobject_cast<QCheckBox*>(cellWidget(row, 1));
  if (!box || (state < 0 && !box->isTristate())) return false;
  box->setCheckState(state < 0 ? Qt::PartiallyChecked : state > 0 ? Qt::Checked : Qt::Unchecked);
  return true;
}

// The text must match exactly, case included. The choice is reported even when that item was
// already current.
bool CellTable::chooseAt(int row, const std::string& item) {
  auto* popUp = qobject_cast<QComboBox*>(cellWidget(row, 1));
  if (!popUp) return false;
  const int index = popUp->findText(QString::fromStdString(item), Qt::MatchExactly);
  if (index < 0) return false;
  popUp->setCurrentIndex(index);
  if (m_changed) m_changed(row, true, std::to_string(index), index);
  return true;
}

// selectRow raises the selection signal, which calls this method again; by then the row is
// selected, so the nested call only sets the focus and the recursion ends.
void CellTable::startEditing(int row) {
  if (row < 0 || row >= rowCount()) return;
  if (selectedRow() != row) selectRow(row);
  if (QWidget* cell = cellWidget(row, 1)) {
    cell->setFocus();
    if (auto* edit = qobject_cast<QLineEdit*>(cell)) edit->selectAll();
  }
}

int CellTable::selectedRow() const {
  const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
  return rows.isEmpty() ? -1 : rows.first().row();
}

}  // namespace ui
