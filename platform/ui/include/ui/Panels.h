// Pop-up menus at a control (the save panel is ui/SavePanel.h).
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

// Pops the menu up with its top-left corner at point (in anchor's
// coordinates) and waits for the choice.
int popUpMenu(const std::vector<std::string>& items, QWidget* anchor, Point at);

}  // namespace ui
