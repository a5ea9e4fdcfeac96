/*
 * Holds two text files in memory as parsed values and writes changes to the first one back. load
 * fills values_ and shortcuts_ from disk, or from built-in defaults when a file is absent, and
 * sets the paths that save uses, so it has to run first. set and remove alter values_ and also
 * note the key in changed_. save then reads the file again and lets patchText merge just the noted
 * keys into it, so the parsing and formatting helpers must agree on the line forms.
 */
#include "Preferences.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

#include "Commands.h"
#include "HostLog.h"
#include "MacFolders.h"
#include "StagedFiles.h"

namespace comphost {

const char* const Preferences::kMemoryKey = "Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_ALL_MB";
const char* const Preferences::kMainSection = "Main Pref Section";

namespace {

// Whole patterns are stored because the place of the release differs by language: last in Italian,
// before the final word in English.
struct FileNames {
  Language language;
  const char* shortcuts;  // "%s" = release folder name ("7.0" or "8.0")
  const char* prefs;
};

// Names of the host's files per language (UTF-8).
const FileNames kFileNames[] = {
    {Language::English, "Adobe After Effects %s Shortcuts", "Adobe After Effects %s Prefs"},
    {Language::French, "Adobe After Effects %s Raccourcis", "Adobe After Effects %s Pr\xC3\xA9" "fs"},
    {Language::German, "Adobe After Effects %s Tastaturbefehle",
     "Adobe After Effects %s Einstellungen"},
    {Language::Japanese,
     "Adobe After Effects %s \xE3\x82\xB7\xE3\x83\xA7\xE3\x83\xBC\xE3\x83\x88\xE3\x82\xAB\xE3\x83"
     "\x83\xE3\x83\x88",
     "Adobe After Effects %s \xE7\x92\xB0\xE5\xA2\x83\xE8\xA8\xAD\xE5\xAE\x9A"},
    {Language::Spanish, "M\xC3\xA9todos abreviados Adobe After Effects %s",
     "Preferencias Adobe After Effects %s "},
    {Language::Italian, "Scorciatoie di Adobe After Effects %s",
     "Preferenze di Adobe After Effects %s"},
};

// Replaces the first "%s" only, and returns a pattern without one unchanged.
std::string fill(const char* pattern, const char* release) {
  std::string out = pattern;
  size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, release);
  return out;
}

// *missing is set for ENOENT alone, so callers fall back to defaults only when the file is really
// absent, not when it exists but cannot be opened.
bool readWholeFile(const std::string& path, std::string* text, bool* missing) {
  *missing = false;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    *missing = errno == ENOENT;
    return false;
  }
  text->clear();
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
  // fread returns 0 both at the end and on an error. Without this test save could patch a
  // half-read file and write it back shortened.
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

// The file is made anew in a private staging folder beside it and renamed
// over the old one; a file that is a link stays one, and the replaced file's
// mode and group are kept.
bool writeWholeFile(const std::string& path, const std::string& text, std::string* error) {
  StagedFile file;
  StagedFile::Options options;
  options.kind = "prefs";
  if (!file.begin(path, options, error) || !file.write(text.data(), text.size(), error) || !file.commit(error)) {
    file.abandon();
    return false;
  }
  return true;
}

// A bare name or a file directly under "/" has no folder to make, which counts as success.
bool makeParentFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  return MacMakeFolders(path.substr(0, slash), 0755);
}

// Splits text into lines; each line keeps the characters that ended it.
std::vector<std::pair<std::string, std::string>> splitLines(const std::string& text) {
  // Joining both halves of every pair gives the text back byte for byte; patchText relies on this
  // to copy lines unchanged. "a\r\nb" gives ("a", "\r\n") and ("b", ""), and an ending at the very
  // end adds no empty line.
  std::vector<std::pair<std::string, std::string>> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of("\r\n\f", i);
    if (end == std::string::npos) {
      lines.emplace_back(text.substr(i), "");
      break;
    }
    // CR LF has to count as one ending: split in two, a removed entry would leave its LF behind as
    // a blank line.
    size_t endLen = (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
    lines.emplace_back(text.substr(i, end - i), text.substr(end, endLen));
    i = end + endLen;
  }
  return lines;
}

// The quoted form has no escapes, so a quote or a line end inside a value would break the line.
// Bytes from 0x80 up pass, which keeps UTF-8 text readable in the file.
bool isPlainText(const std::string& bytes) {
  for (unsigned char c : bytes) {
    if (c < 0x20 || c == '"' || c == 0x7f) return false;
  }
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// May return s.size(), so callers compare the result with the size before they index.
size_t skipBlanks(const std::string& s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

}  // namespace

// A language without a row in the table gets the English names. With prefs80 set, English and the
// folder "/P", prefsFile is "/P/Adobe/After Effects/8.0/Adobe After Effects 8.0 Prefs".
Preferences::Paths Preferences::pathsFor(Release release, Language language,
                                         const std::string& prefsFolder) {
  const char* folder = releaseInfo(release).prefs80 ? "8.0" : "7.0";
  const FileNames* names = &kFileNames[0];
  for (const FileNames& n : kFileNames) {
    if (n.language == language) names = &n;
  }
  std::string base = prefsFolder + "/Adobe/After Effects/" + folder + "/";
  Paths p;
  p.shortcutsFile = base + fill(names->shortcuts, folder);
  p.prefsFile = base + fill(names->prefs, folder);
  return p;
}

// Built with the same formatters that patchText uses, so parsePrefsText reads every line back. The
// 20 zero bytes of "Device" become 40 hex digits.
std::string Preferences::defaultPrefsText() {
  std::string text;
  text += formatSectionLine(kMainSection) + "\n";
  text += formatEntryLine(kMemoryKey, {"60.000000", false}) + "\n";
  text += formatEntryLine("Pref_NO_TIPS_AT_STARTUP", {"0", false}) + "\n";
  text += formatSectionLine("MP") + "\n";
  text += formatEntryLine("Enable MP", {"0", false}) + "\n";
  text += formatSectionLine("Misc Section") + "\n";
  text += formatEntryLine("Play sound when render finishes", {"1", false}) + "\n";
  text += formatSectionLine("MacOS Video Preview Pref Section") + "\n";
  text += formatEntryLine("Device", {std::string(20, '\0'), true}) + "\n";
  text += formatSectionLine("Options Normal") + "\n";
  text += formatEntryLine("Looping", {std::string(8, '\0'), true}) + "\n";
  return text;
}

// The section line is there for the file's sake: parseShortcutsText skips it, as it is no entry.
std::string Preferences::defaultShortcutsText() {
  return "[\"Keyboard Shortcuts\"]\r"
         "\t\"MorvexPreview\" = \"(Shift+Space)\"\r"
         "\t\"MorvexPreviewMisc\" = \"(Option+Shift+Space)\"\r"
         "\t\"MorvexPreviewStop\" = \"(Shift+Cmd+Period)\"\r";
}

// For an empty line i equals the size, which compare accepts. In ["MP"] the closing pair is at 4,
// so 4 - 0 - 2 = 2 characters are taken. Anything after the closing pair is ignored.
bool Preferences::parseSectionLine(const std::string& line, std::string* section) {
  size_t i = skipBlanks(line, 0);
  if (line.compare(i, 2, "[\"") != 0) return false;
  size_t close = line.find("\"]", i + 2);
  if (close == std::string::npos) return false;
  *section = line.substr(i + 2, close - i - 2);
  return true;
}

// *key and *value are written only on success. An empty key is refused, and text after the value's
// closing quote is ignored.
bool Preferences::parseEntryLine(const std::string& line, std::string* key, PrefValue* value) {
  size_t i = skipBlanks(line, 0);
  if (i >= line.size() || line[i] != '"') return false;
  size_t keyEnd = line.find('"', i + 1);
  if (keyEnd == std::string::npos || keyEnd == i + 1) return false;
  size_t j = skipBlanks(line, keyEnd + 1);
  if (j >= line.size() || line[j] != '=') return false;
  j = skipBlanks(line, j + 1);
  // Only an unquoted hex: in front of the value marks bytes; a quoted text that begins with "hex:"
  // stays text.
  bool hex = line.compare(j, 4, "hex:") == 0;
  if (hex) j += 4;
  if (j >= line.size() || line[j] != '"') return false;
  size_t valueEnd = line.find('"', j + 1);
  if (valueEnd == std::string::npos) return false;
  std::string text = line.substr(j + 1, valueEnd - j - 1);
  PrefValue v;
  v.binary = hex;
  if (hex) {
    // An odd digit count or a wrong digit rejects the whole line, which patchText then copies as
    // it stands.
    if (text.size() % 2) return false;
    for (size_t k = 0; k < text.size(); k += 2) {
      int hi = hexDigit(text[k]), lo = hexDigit(text[k + 1]);
      if (hi < 0 || lo < 0) return false;
      // "4a" gives 4 * 16 + 10 = 74, the byte 'J'.
      v.bytes += static_cast<char>(hi * 16 + lo);
    }
  } else {
    v.bytes = text;
  }
  *key = line.substr(i + 1, keyEnd - i - 1);
  *value = v;
  return true;
}

std::string Preferences::formatSectionLine(const std::string& section) {
  return "[\"" + section + "\"]";
}

// Text that cannot stand between quotes is written as hex even when binary is false: a"b becomes
// hex:"612262" and reads back with binary set.
std::string Preferences::formatEntryLine(const std::string& key, const PrefValue& value) {
  if (!value.binary && isPlainText(value.bytes)) {
    return "\t\"" + key + "\" = \"" + value.bytes + "\"";
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : value.bytes) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return "\t\"" + key + "\" = hex:\"" + hex + "\"";
}

// Entries above the first section line are filed under the empty section name, and a repeated key
// keeps its last value. changed_ is left alone.
void Preferences::parsePrefsText(const std::string& text) {
  values_.clear();
  std::string section;
  int bad = 0;
  for (const auto& line : splitLines(text)) {
    std::string s, key;
    PrefValue value;
    if (parseSectionLine(line.first, &s)) {
      section = s;
    } else if (parseEntryLine(line.first, &key, &value)) {
      values_[section][key] = value;
    } else if (line.first.find_first_not_of(" \t") != std::string::npos) {
      ++bad;
    }
  }
  if (bad) hostLog("preferences: %d line(s) not understood, left as they are", bad);
}

// Sections play no part here. Shortcuts keep the order of the file, repeated names included, and
// hex entries are skipped.
void Preferences::parseShortcutsText(const std::string& text) {
  shortcuts_.clear();
  for (const auto& line : splitLines(text)) {
    std::string name;
    PrefValue value;
    if (!parseEntryLine(line.first, &name, &value) || value.binary) continue;
    Shortcut sc;
    sc.name = name;
    sc.keys = value.bytes;
    // "(Shift+Space)" becomes "Shift+Space" and "()" becomes empty; a value without the
    // parentheses is kept whole. The size test guards front and back, which need a non-empty
    // string.
    if (sc.keys.size() >= 2 && sc.keys.front() == '(' && sc.keys.back() == ')') {
      sc.keys = sc.keys.substr(1, sc.keys.size() - 2);
    }
    sc.command = Commands::commandForName(name);
    shortcuts_.push_back(sc);
  }
}

// Starts by dropping everything held, unsaved changes included. When the shortcut file fails, the
// preferences read before it stay loaded.
bool Preferences::load(const Paths& paths, bool create, std::string* error) {
  paths_ = paths;
  values_.clear();
  changed_.clear();
  shortcuts_.clear();
  std::string text;
  bool missing = false;
  if (readWholeFile(paths.prefsFile, &text, &missing)) {
    parsePrefsText(text);
  } else if (missing) {
    // The defaults are parsed even without create, so get answers as if the file existed while the
    // disk stays untouched.
    text = defaultPrefsText();
    parsePrefsText(text);
    if (create) {
      if (!makeParentFolder(paths.prefsFile) || !writeWholeFile(paths.prefsFile, text, error)) {
        // makeParentFolder gives no message, so an empty *error means that it was the step that
        // failed. This needs *error to be empty on entry.
        if (error->empty()) *error = "cannot make the folder of " + paths.prefsFile;
        return false;
      }
      hostLog("created %s", paths.prefsFile.c_str());
    }
  } else {
    *error = "cannot read " + paths.prefsFile + ": " + strerror(errno);
    return false;
  }

  if (readWholeFile(paths.shortcutsFile, &text, &missing)) {
    parseShortcutsText(text);
  } else if (missing) {
    text = defaultShortcutsText();
    parseShortcutsText(text);
    if (create) {
      if (!makeParentFolder(paths.shortcutsFile) ||
          !writeWholeFile(paths.shortcutsFile, text, error)) {
        if (error->empty()) *error = "cannot make the folder of " + paths.shortcutsFile;
        return false;
      }
      hostLog("created %s", paths.shortcutsFile.c_str());
    }
  } else {
    *error = "cannot read " + paths.shortcutsFile + ": " + strerror(errno);
    return false;
  }
  return true;
}

// The pointer stays good until the key is removed or the preferences are parsed again; a later set
// of the same key changes the value it points to.
const PrefValue* Preferences::get(const std::string& section, const std::string& key) const {
  auto s = values_.find(section);
  if (s == values_.end()) return nullptr;
  auto k = s->second.find(key);
  return k == s->second.end() ? nullptr : &k->second;
}

// The key is noted even if the value is the same as before, so save will write it. It also
// replaces a removal noted earlier.
void Preferences::set(const std::string& section, const std::string& key,
                      const PrefValue& value) {
  values_[section][key] = value;
  changed_[section][key] = value;
}

// The removal is noted even for a key not held in memory, because the file may have gained it
// since load. Erasing it from values_ alone would leave its line in the file.
void Preferences::remove(const std::string& section, const std::string& key) {
  auto s = values_.find(section);
  if (s != values_.end()) s->second.erase(key);
  PrefValue gone;
  gone.removed = true;
  changed_[section][key] = gone;
}

// Copies the text line by line, replacing or dropping the entries named in keys and adding those
// it did not meet. With x = "2" and y = "3" for section A, a file holding A with x = "1" gets its
// x line rewritten in place and y added after the last line of A.
std::string Preferences::patchText(
    const std::string& text, const std::map<std::string, std::map<std::string, PrefValue>>& keys) {
  // A working copy: a key is erased once it is placed, so what remains at the end has no line in
  // the text yet.
  auto pending = keys;
  std::vector<std::pair<std::string, std::string>> lines = splitLines(text);
  std::string out;
  std::string section;
  bool inSection = false;
  // Appends the section's remaining keys at the end of a section.
  auto flushSection = [&](const std::string& name) {
    auto s = pending.find(name);
    if (s == pending.end()) return;
    for (const auto& kv : s->second) {
      if (!kv.second.removed) out += formatEntryLine(kv.first, kv.second) + "\n";
    }
    // Without this, a second section of the same name would receive the same keys again.
    pending.erase(s);
  };
  for (const auto& line : lines) {
    std::string s, key;
    PrefValue value;
    if (parseSectionLine(line.first, &s)) {
      // Must run before the new section line is appended, or the added keys would land in the
      // wrong section.
      if (inSection) flushSection(section);
      section = s;
      inSection = true;
      out += line.first + line.second;
      continue;
    }
    if (parseEntryLine(line.first, &key, &value)) {
      auto ps = pending.find(section);
      if (ps != pending.end()) {
        auto pk = ps->second.find(key);
        if (pk != ps->second.end()) {
          if (!pk->second.removed) {
            // The line keeps its own ending, so a CR file stays one; a last line without an ending
            // gets LF.
            out += formatEntryLine(key, pk->second) + (line.second.empty() ? "\n" : line.second);
          }
          ps->second.erase(pk);
          continue;
        }
      }
    }
    out += line.first + line.second;
  }
  // Closes an unfinished last line, since the next entry would otherwise be joined to it. Empty
  // text stays empty.
  if (!out.empty() && out.back() != '\n' && out.back() != '\r' && out.back() != '\f') out += "\n";
  if (inSection) flushSection(section);
  // Sections left here never appeared in the text, so they are added at the end, in the order of
  // their names.
  for (const auto& s : pending) {
    std::string entries;
    for (const auto& kv : s.second) {
      if (!kv.second.removed) entries += formatEntryLine(kv.first, kv.second) + "\n";
    }
    // A section with nothing but removals must not leave an empty heading behind.
    if (entries.empty()) continue;
    out += formatSectionLine(s.first) + "\n" + entries;
  }
  return out;
}

// changed_ is cleared only after the write succeeded, so a failed save can be tried again with the
// same keys.
bool Preferences::save(std::string* error) {
  if (changed_.empty()) return true;
  std::string text;
  bool missing = false;
  if (!readWholeFile(paths_.prefsFile, &text, &missing)) {
    if (!missing) {
      *error = "cannot read " + paths_.prefsFile + ": " + strerror(errno);
      return false;
    }
    // If the file has gone since load, the new one holds just the changed keys, not the defaults
    // or the rest of values_.
    text.clear();
    if (!makeParentFolder(paths_.prefsFile)) {
      *error = "cannot make the folder of " + paths_.prefsFile;
      return false;
    }
  }
  if (!writeWholeFile(paths_.prefsFile, patchText(text, changed_), error)) return false;
  changed_.clear();
  return true;
}

}  // namespace comphost
