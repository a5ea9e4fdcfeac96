/*
 * Items sit in a vector in insertion order, keyed by a command number that insert() keeps unique.
 * Edits look the item up by a linear search and notify the listener only when something really
 * changed. find() goes the other way, from a text to an item, using the shown text and label
 * derived from each name.
 */
#include "Menus.h"

namespace comphost {

namespace {
const char kCommandKeySign[] = "\xE2\x8C\x98";  // U+2318
}

A_Err Menus::insert(AEGP_Command command, const char* name, AEGP_MenuID menu, A_long afterItem) {
  if (!name || command == 0) return A_Err_PARAMETER;
  if (menu != AEGP_Menu_COMPOSITION) return A_Err_PARAMETER;
  if (afterItem != AEGP_MENU_INSERT_AT_BOTTOM) return A_Err_PARAMETER;
  // A second item with the same command would be unreachable, since lookups stop at the first
  // match.
  if (mutableItem(command)) return A_Err_PARAMETER;
  MenuItem item;
  item.command = command;
  item.name = name;
  items_.push_back(item);
  changed();
  return A_Err_NONE;
}

A_Err Menus::setEnabled(AEGP_Command command, bool enabled) {
  MenuItem* item = mutableItem(command);
  if (!item) return A_Err_NOT_FOUND;
  // Setting the state it already has is a success without a notification, so repeated calls cause
  // no menu rebuilds.
  if (item->enabled != enabled) {
    item->enabled = enabled;
    changed();
  }
  return A_Err_NONE;
}

A_Err Menus::setChecked(AEGP_Command command, bool checked) {
  MenuItem* item = mutableItem(command);
  if (!item) return A_Err_NOT_FOUND;
  if (item->checked != checked) {
    item->checked = checked;
    changed();
  }
  return A_Err_NONE;
}

// The pointer leads into the vector, so a later insert() may invalidate it.
const MenuItem* Menus::item(AEGP_Command command) const {
  for (const MenuItem& i : items_) {
    if (i.command == command) return &i;
  }
  return nullptr;
}

MenuItem* Menus::mutableItem(AEGP_Command command) {
  for (MenuItem& i : items_) {
    if (i.command == command) return &i;
  }
  return nullptr;
}

void Menus::changed() {
  if (listener_) listener_();
}

std::string Menus::displayText(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '\x11') {
      out += kCommandKeySign;
    } else {
      out += c;
    }
  }
  return out;
}

// "Render Now  \x11R" is first turned into its shown text, then cut at the double blank, which
// leaves "Render Now".
std::string Menus::label(const std::string& name) {
  std::string shown = displayText(name);
  size_t cut = shown.find("  ");
  if (cut != std::string::npos) shown.erase(cut);
  size_t end = shown.find_last_not_of(' ');
  shown.erase(end == std::string::npos ? 0 : end + 1);
  size_t start = shown.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : shown.substr(start);
}

Menus::Match Menus::find(const std::string& text, const MenuItem** found) const {
  *found = nullptr;
  // Exact texts first, then shown texts, then labels; the first level with
  // matches decides.
  for (int level = 0; level < 3; ++level) {
    const MenuItem* hit = nullptr;
    // Matches are counted instead of stopping at the first. With items "Render  A" and "Render
    // B", the text "Render" hits both labels and is ambiguous, while "Render  A" is settled by the
    // exact level.
    int hits = 0;
    for (const MenuItem& i : items_) {
      std::string candidate =
          level == 0 ? i.name : level == 1 ? displayText(i.name) : label(i.name);
      if (candidate == text) {
        hit = &i;
        ++hits;
      }
    }
    if (hits == 1) {
      *found = hit;
      return Match::Found;
    }
    if (hits > 1) return Match::Ambiguous;
  }
  return Match::NotFound;
}

}  // namespace comphost
