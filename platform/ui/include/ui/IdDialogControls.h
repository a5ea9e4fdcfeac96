// More controls of the dialog frame (ui/IdDialog.h): radio buttons, edit
// fields, group boxes, pop-up buttons, bevel buttons, a link text, a table
// with text, pop-up and button cells; embedding in panes and group boxes;
// default and cancel keys.
//
// Values follow the Carbon controls: radio buttons 0/1; pop-up buttons
// minimum 1, maximum the number of items, value = index + 1 (0 when
// empty). Control::onAction runs when the user clicks a radio, bevel or
// link control and when the user changes a pop-up button's value; values
// set in code call nothing.
//
// Script steps (besides press, check, snapshot, select, double):
//   click=id:<n>            clicks the control with that number (radio,
//                           bevel, check box or push button)
//   click=<title>           clicks the first control with that title
//   click=link              clicks the first link text
//   set=id:<n>:<text>       types text into an edit field
//   popup=<k>:<value>       sets the k-th pop-up button (0-based, in
//                           creation order) to a Carbon value, as the user
//   cell=<row>:<col>:<text> types or chooses text in a pop-up cell of the
//                           first table
//   cell-click=<row>:<col>  selects the row and clicks its button cell
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/DataSource.h"
#include "ui/IdDialog.h"

namespace ui {

Control* radio(IdDialog& dialog, RectTLBR r, const std::string& text, CtlId id);
Control* editText(IdDialog& dialog, RectTLBR r, const std::string& text, CtlId id = {});
Control* groupBox(IdDialog& dialog, RectTLBR r, const std::string& title);
// A title of titleWidth pixels on the left, the menu of items beside it.
Control* popupButton(IdDialog& dialog, RectTLBR r, const std::string& title, int titleWidth,
                     const std::vector<std::string>& items);
void setPopupItems(Control* popup, const std::vector<std::string>& items);
int popupMaximum(const Control* popup);
Control* bevelButton(IdDialog& dialog, RectTLBR r, const std::string& text, CtlId id);
// A line of blue text underlined with a dotted line, the pointing hand
// over it; a click calls onAction.
Control* linkText(IdDialog& dialog, RectTLBR r);

// Moves child into parent (a user pane or a group box); the child's
// rectangle stays window-relative. False when either is missing.
bool embed(Control* child, Control* parent);
// Greyed and not editable, or normal.
void dim(Control* control, bool dimmed);
// A push button's command number (read by the dialog's own handlers).
void setCommand(Control* button, int command);
int commandOf(const Control* button);
// Return and Enter click this button.
void setDefaultButton(IdDialog& dialog, Control* button);
// Escape and Ctrl+. call onUserCancel.
void setCancelKeys(IdDialog& dialog, std::function<void()> onUserCancel);

// A table over a data source. Columns by identifier; rows of rowHeight.
struct TableColumn {
  enum Kind { Text, Popup, Button };
  std::string id;
  std::string header;
  int width = 100;
  Kind kind = Text;
  std::vector<std::string> items;  // Popup: the choices (typed text is allowed)
  std::string title;               // Button: the cells' title
};
Control* table(IdDialog& dialog, RectTLBR r, const std::vector<TableColumn>& columns, TableDataSource* source,
               int rowHeight);
// Asks the data source again.
void reloadTable(Control* table);
long selectedTableRow(const Control* table);
// A button cell was clicked (its row is selected first).
void setTableButtonAction(Control* table, std::function<void(long row, const std::string& column)> action);

// What IdDialog needs of these controls (not for programs).
struct Step;
struct ControlMaker {
  static Control* add(IdDialog& dialog, Control::Kind kind, RectTLBR r, CtlId id, QWidget* widget);
  static QWidget* window(IdDialog& dialog);
  static int value(const Control* c);
  static void setValue(Control* c, int v);
  static std::string text(const Control* c);
  static void setText(Control* c, const std::string& text);
  // handled: the step is one of this file's.
  static bool applyStep(IdDialog& dialog, const Step& step, bool* handled);
};

}  // namespace ui
