// The host's preferences: its preference text file (the application blob
// of the "AEGP Persistent Data Suite") and its keyboard-shortcut file, both
// in the user's Preferences folder, named by release and language.
//
// Preference file: text lines; ["<section>"] starts a section; entries are
//   \t"<key>" = "<text>"      or   \t"<key>" = hex:"<bytes as hex>"
// Shortcut file: lines ending in CR; entries \t"<command>" = "(<keys>)".
#pragma once

#include <map>
#include <string>
#include <vector>

#include "HostApiTypes.h"
#include "HostOptions.h"

namespace comphost {

struct PrefValue {
  std::string bytes;
  bool binary = false;  // set by SetData: kept as hex in the file
  bool removed = false;  // in the changed keys only: the key goes away
  bool operator==(const PrefValue& o) const { return bytes == o.bytes && binary == o.binary; }
};

struct Shortcut {
  std::string name;
  std::string keys;  // inside the parentheses, e.g. "Shift+Space"; empty = none
  AEGP_Command command = 0;  // 0 when the host has no number for the name
};

class Preferences {
 public:
  struct Paths {
    std::string prefsFile;
    std::string shortcutsFile;
  };
  // The files of a release and language below the Preferences folder.
  static Paths pathsFor(Release release, Language language, const std::string& prefsFolder);
  static std::string defaultPrefsText();
  static std::string defaultShortcutsText();
  // The memory-limit key of the preference file.
  static const char* const kMemoryKey;
  static const char* const kMainSection;

  // Reads both files at start. With create, missing files are made with the
  // host's defaults (a background instance never creates or writes them).
  bool load(const Paths& paths, bool create, std::string* error);
  void parsePrefsText(const std::string& text);
  void parseShortcutsText(const std::string& text);

  const PrefValue* get(const std::string& section, const std::string& key) const;
  void set(const std::string& section, const std::string& key, const PrefValue& value);
  // Removes a key (from the file too at the next save).
  void remove(const std::string& section, const std::string& key);
  bool dirty() const { return !changed_.empty(); }

  // Writes the keys changed in this run into the file as it is on disk now,
  // leaving every other line as it stands (the plug-in edits the file while
  // hosts run). Nothing is written when nothing changed.
  bool save(std::string* error);

  const std::vector<Shortcut>& shortcuts() const { return shortcuts_; }
  const Paths& paths() const { return paths_; }

  // Line forms, shared with the tests.
  static bool parseSectionLine(const std::string& line, std::string* section);
  static bool parseEntryLine(const std::string& line, std::string* key, PrefValue* value);
  static std::string formatSectionLine(const std::string& section);
  static std::string formatEntryLine(const std::string& key, const PrefValue& value);
  // The text written into the preference file for a value.
  static std::string patchText(const std::string& text,
                               const std::map<std::string, std::map<std::string, PrefValue>>& keys);

 private:
  Paths paths_;
  std::map<std::string, std::map<std::string, PrefValue>> values_;
  std::map<std::string, std::map<std::string, PrefValue>> changed_;
  std::vector<Shortcut> shortcuts_;
};

}  // namespace comphost
