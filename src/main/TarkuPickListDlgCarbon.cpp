/*
 * Runs an application-modal list dialog and keeps the row the user accepted after the window has
 * gone. displayWindow builds the window, hooks the list and buttons to their handlers and blocks
 * in the modal loop. A handler that accepts a row has isSelectionValid copy its index and text
 * into the object, then hides the window and quits the loop with a result. The window and controls
 * live for one run, while the object and the copied text outlast it.
 */
#include "TarkuPickListDlgCarbon.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <QWidget>
#include <memory>

#include "ui/IdDialog.h"
#include "ui/Kit.h"

namespace {

// Four characters packed into 32 bits, the first in the top byte. buttonHandler tells the buttons
// apart by number alone.
const uint32_t kButtonSignature = ('A' << 24) | ('P' << 16) | ('S' << 8) | 'W';
const int kSelectButton = 1;
const int kCancelButton = 2;
// Counts the terminating zero, so at most 1023 bytes of a row's text are kept.
const size_t kCellTextBytes = 1024;

// Null becomes an empty string. The cut counts bytes, not characters.
std::string upTo255(const char* text) {
  std::string s = text ? text : "";
  if (s.size() > 255) s.resize(255);
  return s;
}

}  // namespace

TarkuPickListDlgCarbon* TarkuPickListDlgCarbon::s_instance = nullptr;

TarkuPickListDlgCarbon* TarkuPickListDlgCarbon::instance() {
  if (!s_instance) s_instance = new TarkuPickListDlgCarbon();
  return s_instance;
}

TarkuPickListDlgCarbon::TarkuPickListDlgCarbon() = default;

// Clearing s_instance lets a later instance() build a new dialog instead of returning a dead one.
TarkuPickListDlgCarbon::~TarkuPickListDlgCarbon() {
  if (s_instance == this) s_instance = nullptr;
  releaseSelectedText();
}

void* TarkuPickListDlgCarbon::getHandle() const { return m_window ? m_window->widget() : nullptr; }

// The text comes from strdup, hence free. Resetting the pointer makes a second call harmless.
void TarkuPickListDlgCarbon::releaseSelectedText() {
  free(m_selectedText);
  m_selectedText = nullptr;
}

int TarkuPickListDlgCarbon::displayWindow(void* parentWindow, const std::vector<std::string>* items) {
  // The order is top, left, bottom, right, which gives 300 wide by 320 high. Only the size is
  // used; moveContentTo sets the position.
  m_bounds = ui::RectTLBR{100, 100, 420, 400};
  m_items = items;
  std::unique_ptr<ui::IdDialog> window(new ui::IdDialog(m_bounds.width(), m_bounds.height()));
  if (!window->valid()) {
    printf("Can't create window");
    fflush(stdout);
    return m_result;
  }
  // A borrowed pointer for the handlers and getHandle; the local unique_ptr owns the window.
  m_window = window.get();
  m_window->setDismissResult(kResultCancel);
  onInit();
  setupActionButtons();
  m_window->setTitle("Select an option");
  // Centred on the parent window, or on the main screen without one.
  QWidget* parent = static_cast<QWidget*>(parentWindow);
  ui::Rect area;
  if (parent) {
    QRect g = parent->geometry();
    area = ui::Rect{double(g.x()), double(g.y()), double(g.width()), double(g.height())};
  } else if (!ui::mainScreenAvailable(&area)) {
    // An area of the dialog's own size makes both centring offsets zero, so the window lands at 0,
    // 0.
    area = ui::Rect{0, 0, double(m_bounds.width()), double(m_bounds.height())};
  }
  // With a parent at 200, 100 sized 1000 by 720, x is 200 + (1000 - 300) / 2 = 550 and y is 100 +
  // (720 - 320) / 2 = 300.
  m_window->moveContentTo(ui::Point{area.x + (area.width - m_bounds.width()) / 2, area.y + (area.height - m_bounds.height()) / 2});
  if (m_listBox) m_listBox->widget()->setFocus();
  // The buttons and the list end the loop with the result they set; a
  // dialog nobody answered in a scripted run ends as Cancel.
  m_result = m_window->runAppModal();
  // These point into the window, which is destroyed on return, so they are dropped first. The
  // selected index and text stay for the caller.
  m_window = nullptr;
  m_userPane = nullptr;
  m_listBox = nullptr;
  return m_result;
}

void TarkuPickListDlgCarbon::onInit() {
  // Every control of the window is embedded in the window itself, so the
  // pane is always shown.
  setupPanel();
  fillInDefaultValues();
}

void TarkuPickListDlgCarbon::fillInDefaultValues() {}

void TarkuPickListDlgCarbon::makeUserPane() {
  // The content less 20 left, 30 top, 20 right and 50 bottom.
  ui::RectTLBR content{0, 0, m_bounds.height(), m_bounds.width()};
  // For the 300 by 320 content this gives top 30, left 20, bottom 270, right 280; the strip below
  // holds the buttons.
  ui::RectTLBR pane{content.top + 30, content.left + 20, content.bottom - 50, content.right - 20};
  m_userPane = m_window->userPane(pane);
}

int TarkuPickListDlgCarbon::setupPanel() {
  makeUserPane();
  static const std::vector<std::string> kNoItems;
  // A null item list shows as an empty list.
  m_listBox = m_window->listBox(m_userPane->rect(), m_items ? *m_items : kNoItems, 16);
  // The window still opens without a list; isSelectionValid then refuses every Select, and Cancel
  // remains.
  if (!m_listBox) return -1;
  m_listBox->onClick = [this](ui::Control* c, int clicks) { listBoxHandler(c, clicks); };
  return 0;
}

void TarkuPickListDlgCarbon::setupActionButtons() {
  const int bottom = m_bounds.height();
  const int right = m_bounds.width();
  // Laid out from the bottom right corner: Select spans 207 to 275 across and 285 to 305 down, and
  // Cancel spans 127 to 195 in the same row.
  ui::RectTLBR select{bottom - 15 - 20, right - 25 - 68, bottom - 15, right - 25};
  ui::Control* s = m_window->pushButton(select, "Select", ui::CtlId{kButtonSignature, kSelectButton});
  ui::RectTLBR cancel{select.top, select.left - 12 - 68, select.bottom, select.left - 12};
  ui::Control* c = m_window->pushButton(cancel, "Cancel", ui::CtlId{kButtonSignature, kCancelButton});
  if (s) s->onAction = [this](ui::Control* b) { buttonHandler(b); };
  if (c) c->onAction = [this](ui::Control* b) { buttonHandler(b); };
}

void TarkuPickListDlgCarbon::buttonHandler(ui::Control* control) {
  switch (control->id().num) {
    case kSelectButton:
      // This check also stores the row's index and text. On failure the modal loop goes on, so the
      // user can choose again.
      if (!isSelectionValid()) {
        PickListAlertBox("Ambrel Pro", "Please make a selection");
        return;
      }
      m_result = kResultSelect;
      m_window->setAnswerText("Select");
      m_window->hide();
      m_window->quitAppModal(kResultSelect);
      return;
    case kCancelButton:
      m_result = kResultCancel;
      m_window->setAnswerText("Cancel");
      m_window->hide();
      m_window->quitAppModal(kResultCancel);
      return;
    default:
      return;
  }
}

void TarkuPickListDlgCarbon::listBoxHandler(ui::Control* control, int clickCount) {
  // A single click leaves the dialog open; from two clicks on, the handler does the same as
  // Select.
  if (static_cast<uint32_t>(clickCount) <= 1) return;
  if (!isSelectionValid()) {
    PickListAlertBox("Ambrel Pro", "Please make a selection");
    return;
  }
  m_result = kResultSelect;
  m_window->setAnswerText("Select");
  m_window->hide();
  m_window->quitAppModal(kResultSelect);
}

bool TarkuPickListDlgCarbon::isSelectionValid() {
  // The earlier selection is dropped before anything is checked, so a failed call leaves -1 and
  // null. Pointers obtained earlier from getSelectedItemText are invalid from here on.
  m_selectedIndex = -1;
  releaseSelectedText();
  if (!m_listBox) return false;
  int row = m_listBox->selectedRow();
  if (row < 0) return false;
  std::string text = m_listBox->rowText(row);
  if (text.size() >= kCellTextBytes) text.resize(kCellTextBytes - 1);
  // A row without text counts as no selection.
  if (text.empty()) return false;
  m_selectedIndex = row;
  m_selectedText = strdup(text.c_str());
  return true;
}

void PickListAlertBox(const char* title, const char* text) { ui::noteAlert(upTo255(title), upTo255(text)); }
