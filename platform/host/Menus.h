// The host's Composition menu: the items plug-ins insert, with their
// enabled state and check marks. Texts are kept byte for byte.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "HostApiTypes.h"

namespace comphost {

struct MenuItem {
  AEGP_Command command = 0;
  std::string name;  // as inserted (may hold 0x11, the command-key glyph)
  bool enabled = false;
  bool checked = false;
};

class Menus {
 public:
  A_Err insert(AEGP_Command command, const char* name, AEGP_MenuID menu, A_long afterItem);
  A_Err setEnabled(AEGP_Command command, bool enabled);
  A_Err setChecked(AEGP_Command command, bool checked);

  const std::vector<MenuItem>& composition() const { return items_; }
  const MenuItem* item(AEGP_Command command) const;

  // The text shown for an item: 0x11 becomes the command-key sign.
  static std::string displayText(const std::string& name);
  // The label of an item: its shown text up to the shortcut column (the
  // first run of two or more blanks), trimmed.
  static std::string label(const std::string& name);

  enum class Match { Found, NotFound, Ambiguous };
  // Finds an item by its exact text, its shown text or its label.
  Match find(const std::string& text, const MenuItem** item) const;

  // Called after every change (the UI rebuilds its menu).
  void setChangeListener(std::function<void()> listener) { listener_ = std::move(listener); }

 private:
  MenuItem* mutableItem(AEGP_Command command);
  void changed();
  std::vector<MenuItem> items_;
  std::function<void()> listener_;
};

}  // namespace comphost
