// A two-column table whose value column gives every row a cell of its own
// kind: plain text, editable text, a check box (two states, or three with
// the mixed state), or a pop-up of items. Changes are reported as a text
// (text cells) or a number (check boxes: 1 on, 0 off, -1 mixed; pop-ups:
// the chosen item's position).
#pragma once

#include <QTableWidget>
#include <functional>
#include <string>
#include <vector>

namespace ui {

enum class CellKind { Plain, Text, Check, CheckMixed, PopUp };

struct CellRow {
  std::string label;
  CellKind kind = CellKind::Plain;
  std::string text;                // Plain, Text
  long number = 0;                 // Check: state; PopUp: position
  std::vector<std::string> items;  // PopUp
};

class CellTable : public QTableWidget {
 public:
  // row, whether a number changed, the text, the number
  using Changed = std::function<void(int, bool, const std::string&, long)>;

  explicit CellTable(QWidget* parent = nullptr);
  void setRows(const std::vector<CellRow>& rows);
  void setOnChanged(Changed changed) { m_changed = std::move(changed); }

  // The row whose label is label; -1 when none.
  int rowWithLabel(const std::string& label) const;
  CellKind kindAt(int row) const;
  // As the user would set them; false when the row has no such cell.
  bool setTextAt(int row, const std::string& text);
  bool setCheckAt(int row, int state);
  bool chooseAt(int row, const std::string& item);
  // Selects the row and puts the focus into its value cell, text selected.
  void startEditing(int row);
  int selectedRow() const;

 private:
  std::vector<CellRow> m_rows;
  Changed m_changed;
  bool m_filling = false;
};

}  // namespace ui
