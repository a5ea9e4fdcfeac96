// Helpers shared by the source files of TarkuAEGPUtilities.
#pragma once

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "AEGP_SuiteHandler.h"
#include "HostApi.h"
#include "VexoPlugin.h"

namespace tarku_aegp {

// The source file's own name, for "file=%s" in log lines.
inline const char* sourceName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The singleton's suite cache.
inline AEGP_SuiteHandler& suites() { return *plugin->getSuiteHandler(); }

// The host's application preferences; false (logged) when they cannot be had.
bool getApplicationBlob(AEGP_PersistentBlobH* blob);

// Whether the key exists in the section: 1 yes, 0 no, -1 when the host
// cannot tell (logged).
int doesPrefKeyExist(AEGP_PersistentBlobH blob, const char* section, const char* key);

// A copy of a variable-size preference value: taken through a memory
// handle of the host, which is freed on every path. False (logged) on any
// failure.
bool readPrefValue(AEGP_PersistentBlobH blob, const char* section, const char* key, std::vector<unsigned char>* value);

// Output-module sections and keys of this host release.
const char* omSection();
const char* omListKey();
const char* fileOptionsSection();

// The FourCC of an output-module template into out (1), or 0 when it
// cannot be read. forSequenceTest selects the line logged before the
// look-up (the sequence test's plain line, else the developer line).
int readFourCC(int index, char* out, int size, bool forSequenceTest);

// The file beside the plug-in: the plug-in's folder (from its host path)
// and the file name. Empty when the path cannot be converted.
std::string besidePlugin(const char* pluginPath, const char* fileName);

// Calls take(line) for every non-empty line of the file, with trailing
// blanks, tabs, line feeds, carriage returns and form feeds removed.
// False when the file cannot be opened.
template <class Take>
bool readLines(const std::string& path, Take take) {
  FILE* f = path.empty() ? nullptr : fopen(path.c_str(), "r");
  if (!f) return false;
  char line[1024];
  while (fgets(line, sizeof line, f)) {
    size_t length = strlen(line);
    while (length > 0 && strchr(" \t\n\r\f", line[length - 1])) line[--length] = 0;
    if (length > 0) take(line);
  }
  fclose(f);
  return true;
}

// Replaces every occurrence of what by with, each once (the inserted text
// is not searched again).
void replaceAll(std::string* text, const std::string& what, const std::string& with);

// Copies text into out when it fits size - 1 characters (1); otherwise logs
// the error, leaves out empty and returns 0.
int copyOut(const std::string& text, char* out, int size, const char* what);

}  // namespace tarku_aegp

#define TARKU_SRC tarku_aegp::sourceName(__FILE__)
