// The save panel and pop-up menus at a control.
//
// savePanel(): a folder and a file name. Script key: the title
// ("save-panel" when untitled); steps "choose=<path>" or "cancel".
// Unanswered, it is cancelled.
//
// popUpMenu(): items by title, "-" a separator; the answer is the Carbon
// item number (1-based, separators counted), 0 when dismissed. Script key
// "menu", text the titles joined by "|"; steps "pick=item:<n>",
// "pick=<title>" or "cancel".
#pragma once

#include <string>
#include <vector>

#include "ui/Geometry.h"

class QWidget;

namespace ui {

struct SaveOptions {
  std::string title;
  std::string startFolder;
  std::string proposedName;
  bool mayCreateFolders = true;
};

// The chosen path; false when the user cancelled or no panel could be shown.
bool savePanel(const SaveOptions& options, std::string* chosen);

// Pops the menu up with its top-left corner at point (in anchor's
// coordinates) and waits for the choice.
int popUpMenu(const std::vector<std::string>& items, QWidget* anchor, Point at);

}  // namespace ui
