// The host's preference files that the plug-in rewrites, read and written
// as the plug-in does at its start:
// - the keyboard-shortcut file (PlatformUtilities::insertShortcut): a copy
//   of every line but the plug-in's own entries, with its six entries after
//   the anchor entry of the other preview product, through a backup and a
//   new file renamed into place;
// - the preferences file (PlatformUtilities::setMaxMemoryKeyForLanguage):
//   the value of the memory-limit entry overwritten in place.
// The input is the file. The oracle: every byte that is not the plug-in's
// comes back, in order. In the shortcut file, the plug-in's are the lines
// (as the plug-in reads them: whole lines, each ending at CR, LF or CRLF)
// that hold one of its entries, and the other preview's entry that held the
// plug-in's key; the backup holds the file exactly. In the preferences
// file, only bytes inside the quotes of a line with the memory-limit key
// may change, and only into digits and a point.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PlatformUtilities.h"

namespace {

const AMBREL_LANGUAGE kLanguage = AMBREL_LANGUAGE_ENGLISH;
std::string g_shortcuts, g_prefs;

// The plug-in's entries, and the other product's entry it may clear.
const char* const kOwnCommands[] = {"\t\"AmbrelSpacebarPreview\"", "\t\"AmbrelMisc1\"", "\t\"AmbrelMisc2\"",
                                    "\t\"AmbrelMisc3\"", "\t\"AmbrelStop\"", "\t\"AmbrelRender\""};
const char kOtherPreview[] = "\t\"MorvexPreview\"";
const char kOwnKey[] = "\"(Shift+Space)\"";
const char kMemoryKey[] = "Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_";

bool holds(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

void fail(const char* what, const std::string& detail) {
  fprintf(stderr, "%s: %s\n", what, detail.c_str());
  abort();
}

void write(const std::string& path, const uint8_t* data, size_t size) {
  if (!fuzzsupport::writeFile(path, data, size)) fail("cannot write", path);
}

// The lines as the plug-in reads the shortcut file.
std::vector<std::string> shortcutLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) {
      end = text.size();
    } else {
      if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
      ++end;
    }
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

bool isPluginLine(const std::string& line) {
  for (const char* command : kOwnCommands)
    if (holds(line, command)) return true;
  return holds(line, kOtherPreview) && holds(line, kOwnKey);
}

// True when want's bytes appear in got in the same order.
bool inOrder(const std::string& want, const std::string& got) {
  size_t g = 0;
  for (char c : want) {
    while (g < got.size() && got[g] != c) ++g;
    if (g == got.size()) return false;
    ++g;
  }
  return true;
}

void shortcutFile(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  write(g_shortcuts, data, size);
  const int result = PlatformUtilities::insertShortcut("\t\"AmbrelSpacebarPreview\"", kOwnKey, kLanguage);
  const std::string output = fuzzsupport::readFile(g_shortcuts);
  if (fuzzsupport::readFile(g_shortcuts + ".orig") != input) fail("the backup differs from the file", input);
  if (result & 1) {
    // A failed rewrite leaves the host's file as it was.
    if (output != input) fail("a failed rewrite changed the file", input);
    return;
  }
  std::string kept;
  for (const std::string& line : shortcutLines(input))
    if (!isPluginLine(line)) kept += line;
  if (!inOrder(kept, output)) fail("bytes of the host's shortcut file were lost or reordered", input);
}

// The ranges of bytes the plug-in may write in the preferences file: inside
// a pair of quotes on a line that holds the memory-limit key.
std::vector<bool> writableBytes(const std::string& text) {
  std::vector<bool> writable(text.size(), false);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\n\r\f", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (holds(line, kMemoryKey)) {
      const size_t first = line.find('"');
      const size_t last = line.rfind('"');
      if (first != std::string::npos && last > first)
        for (size_t i = first + 1; i < last; ++i) writable[at + i] = line[i] != '"';
    }
    at = end + 1;
  }
  return writable;
}

void preferencesFile(const uint8_t* data, size_t size, double value) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  write(g_prefs, data, size);
  bool low = false;
  PlatformUtilities::setMaxMemoryKeyForLanguage(value, 0, kLanguage, &low);
  const std::string output = fuzzsupport::readFile(g_prefs);
  if (output.size() != input.size()) fail("the preferences file changed its size", input);
  const std::vector<bool> writable = writableBytes(input);
  for (size_t i = 0; i < input.size(); ++i) {
    if (output[i] == input[i]) continue;
    if (!writable[i] || !(isdigit(static_cast<unsigned char>(output[i])) || output[i] == '.'))
      fail("a byte outside the memory-limit value changed", input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  // The host's files below the Preferences folder ($XDG_CONFIG_HOME).
  const std::string config = fuzzsupport::privateFolder() + "/config";
  for (const char* sub : {"/Adobe", "/Adobe/After Effects", "/Adobe/After Effects/7.0"})
    mkdir((config + sub).c_str(), 0700);
  g_shortcuts = config + PlatformUtilities::SHORTCUT_PATHS_70[kLanguage];
  g_prefs = config + PlatformUtilities::PREFS_PATHS_70[kLanguage];
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The host's files are small; longer inputs add nothing.
  if (size > 65536) return -1;
  shortcutFile(data, size);
  preferencesFile(data, size, 37.5);
  preferencesFile(data, size, 10);
  return 0;
}
