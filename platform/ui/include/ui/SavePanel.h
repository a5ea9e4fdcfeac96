// The save panel: one path to write, in a folder the user may create.
// Script key: the title ("save-panel" when untitled); steps
// "choose=<path>" or "cancel"; "~ text" looks in the start folder.
// Unanswered, it is cancelled.
#pragma once

#include <string>

namespace ui {

struct SaveOptions {
  std::string title;
  std::string startFolder;
  std::string proposedName;
  bool mayCreateFolders = true;
  bool canHideExtension = true;  // no such choice on this platform: ignored
};

// The chosen path; false when the user cancelled or no panel could be shown.
bool savePanel(const SaveOptions& options, std::string* chosen);

}  // namespace ui
