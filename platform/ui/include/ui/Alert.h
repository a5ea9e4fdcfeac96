// Alert panels with buttons of the program's choosing, and the open panel.
//
// alert(): the message in bold and the informative text under it, both
// plain text; the buttons in the order given, the default one answering
// Return. Script key: the message; "~ text" looks in the message and the
// informative text. A scripted "press=<title>" or "press=index:<n>" picks
// the button. Unanswered (off-screen or with a script), the alert takes its
// dismiss answer (ui::alertDismissButton): the button titled "Cancel", else
// "No", else the default one; an alert closed without a button takes it too.
//
// openPanel(): files and/or folders, one or several. Script key: the title
// ("open-panel" when untitled); steps "choose=<path>[,<path>...]" or
// "cancel". Unanswered, it is cancelled.
#pragma once

#include <string>
#include <vector>

namespace ui {

struct AlertOptions {
  std::string message;
  std::string informative;
  std::vector<std::string> buttons;  // none: one "OK"
  int defaultIndex = 0;
};

// The index of the pressed button; -1 when the alert could not be shown.
int alert(const AlertOptions& options);

struct OpenOptions {
  std::string title;
  std::string prompt;       // accept button's text; empty: the toolkit's
  std::string startFolder;
  bool files = true;
  bool folders = false;
  bool multiple = false;
};

// The chosen paths; false when the user cancelled or no panel could be shown.
bool openPanel(const OpenOptions& options, std::vector<std::string>* chosen);

}  // namespace ui
