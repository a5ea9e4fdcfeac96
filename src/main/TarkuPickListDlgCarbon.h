// The release-8 pick-list dialog: an application-modal list of texts from
// which the user picks one with "Select" (or a double click on a row) or
// leaves with "Cancel". One dialog per process.
#pragma once

#include <string>
#include <vector>

#include "ui/Geometry.h"

namespace ui {
class Control;
class IdDialog;
}  // namespace ui

class TarkuPickListDlgCarbon {
 public:
  enum { kResultSelect = 1, kResultCancel = 2 };

  // The process's dialog, made on first use.
  static TarkuPickListDlgCarbon* instance();
  ~TarkuPickListDlgCarbon();

  // The window while the dialog shows; null otherwise.
  void* getHandle() const;
  // Shows the rows over the parent window (the host's window as the host
  // chrome gives it; null: the main screen), runs the dialog and returns
  // how it ended: 1 Select, 2 Cancel; 0 when no window could be made.
  int displayWindow(void* parentWindow, const std::vector<std::string>* items);
  // The accepted row, -1 when none.
  int getSelectedIdx() const { return m_selectedIndex; }
  // The accepted row's text, null when none; owned by the dialog.
  const char* getSelectedItemText() const { return m_selectedText; }
  // Reads the list's first selected row into the selected index and text;
  // true when a row with text is selected.
  bool isSelectionValid();

 private:
  TarkuPickListDlgCarbon();
  void onInit();
  void fillInDefaultValues();
  void setupActionButtons();
  void makeUserPane();
  int setupPanel();
  void buttonHandler(ui::Control* control);
  void listBoxHandler(ui::Control* control, int clickCount);
  void releaseSelectedText();

  static TarkuPickListDlgCarbon* s_instance;

  int m_result = 0;
  const std::vector<std::string>* m_items = nullptr;
  ui::IdDialog* m_window = nullptr;
  ui::RectTLBR m_bounds;
  ui::Control* m_userPane = nullptr;
  ui::Control* m_listBox = nullptr;
  int m_selectedIndex = -1;
  char* m_selectedText = nullptr;
};

// The system's note alert with title as its message and text as its
// explanation, each cut to 255 bytes.
void PickListAlertBox(const char* title, const char* text);
