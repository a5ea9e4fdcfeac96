// Output-name templates and the file kinds of output modules
// (TarkuAEGPUtilities).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "TarkuAEGPUtilities.h"
#include "TarkuAEGPUtilitiesInternal.h"
#include "Vexo_Logging.h"

using namespace tarku_aegp;

namespace {

const char kMovieListFile[] = "AmbrelProMovieFileOutput.4cc";
const char kMappingFile[] = "AmbrelProFourCCMappings.4cc";
const char kPresetSection[] = "Output File Name Template Presets Section";
// Preset keys are three decimal digits.
const int kLastPresetKey = 999;
// It has the "_[#" and "#]" that updateOutputNameWithSequence searches for, so a name that already
// went through it gets its field replaced, not doubled.
const char kSequenceField[] = "_[########]";

// The preset key of number n.
std::string presetKey(int n) {
  // Zero padding is part of the key: number 7 is stored under "007".
  char key[16];
  snprintf(key, sizeof key, "%03d", n);
  return key;
}

// The extensions of the output-module template's file type; false when the
// FourCC cannot be read. An empty list (with the warning) when the
// mapping has none.
bool extensionsOf(int omIndex, std::vector<std::string>* extensions) {
  extensions->clear();
  char fourCC[8] = {0};
  // Both callers treat false and an empty list alike: they leave the extension part of the text as
  // it is.
  if (!TarkuAEGPUtilities::getFourCCCodeForOMTemplateIndex(omIndex, fourCC, sizeof fourCC)) return false;
  const std::map<std::string, std::vector<std::string>>& map = plugin->fileExtensionMap();
  std::map<std::string, std::vector<std::string>>::const_iterator it = map.find(fourCC);
  if (it != map.end()) *extensions = it->second;
  if (extensions->empty()) vexo_logWarning("No file extensions are defined for Output Modules with FourCC=%s", fourCC);
  return true;
}

// The length test must come first. With a tail longer than the text the subtraction would wrap
// around and compare would throw. An empty tail matches every text, which is why
// appendExtensionToOutputNameTemplate skips empty extensions.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The two files beside the plug-in

void TarkuAEGPUtilities::initializeFourCCMovieList(std::set<std::string>* set, const char* pluginPath) {
  if (!set) return;
  set->clear();
  std::string path = besidePlugin(pluginPath, kMovieListFile);
  // The pointer leads into the buffer that readLines reuses for its next line; insert stores a
  // string copy, so nothing keeps the pointer.
  bool opened = readLines(path, [set](const char* line) {
    vexo_logDev("Loaded 4CC Movie MatchName: %s", line);
    set->insert(line);
  });
  if (!opened) vexo_logError("Unable to open the Four Character Code Movie list: %s", path.c_str());
}

void TarkuAEGPUtilities::initializeFourCCFileExtensionMappings(std::map<std::string, std::vector<std::string>>* map,
                                                               const char* pluginPath) {
  if (!map) return;
  map->clear();
  std::string path = besidePlugin(pluginPath, kMappingFile);
  bool opened = readLines(path, [map](const char* line) {
    vexo_logDev("Loaded 4CC File Extension Mapping: %s", line);
    std::string text = line;
    // Splits a line at the first '=' and the rest at its commas. For "ABCD=tif,tiff" the loop
    // pushes "tif" and moves start to 4, and the line after it pushes "tiff". A trailing comma
    // adds nothing, while an empty piece between two commas is kept as an empty string. The first
    // extension is the one put into output names.
    size_t equals = text.find('=');
    std::vector<std::string> extensions;
    if (equals != std::string::npos) {
      std::string rest = text.substr(equals + 1);
      size_t start = 0;
      for (size_t comma; (comma = rest.find(',', start)) != std::string::npos; start = comma + 1)
        extensions.push_back(rest.substr(start, comma - start));
      if (start < rest.size()) extensions.push_back(rest.substr(start));
    }
    // A line without a FourCC or without any extension is of no use; it is
    // left out so that such a FourCC behaves as one without extensions.
    if (equals == std::string::npos || equals == 0 || extensions.empty()) {
      vexo_logWarning("Skipping a malformed 4CC File Extension Mapping: %s", line);
      return;
    }
    std::string key = text.substr(0, equals);
    vexo_logDev("Inserting FourCC file mapping for [%s] with %d values and default of [%s]", key.c_str(),
                static_cast<int>(extensions.size()), extensions[0].c_str());
    // insert does not overwrite, so for a FourCC listed twice the first line counts.
    map->insert(std::make_pair(key, extensions));
  });
  if (!opened) vexo_logError("Unable to open the 4CC File Extension Mapping File: %s", path.c_str());
}

bool TarkuAEGPUtilities::isOMTemplateSequenceOutput(int omIndex) {
  char fourCC[8] = {0};
  // The helper is called directly because its last argument selects the plain log line. A caller
  // cannot tell an unreadable type from a movie by the result.
  if (!readFourCC(omIndex, fourCC, sizeof fourCC, true)) return false;
  vexo_log("FOURCC for OMTemplate[%i]:%s", omIndex, fourCC);
  if (plugin->movieFileKinds().count(fourCC)) {
    vexo_log("OutputModule is a Movie.");
    return false;
  }
  vexo_log("OutputModule goes to Sequence Files.");
  return true;
}

// ---------------------------------------------------------------------------
// The host's output-file-name presets

std::vector<std::string>* TarkuAEGPUtilities::getOutputNameTemplateStrings() {
  std::vector<std::string>* names = new std::vector<std::string>();
  // Presets are numbered without gaps as far as this loop is concerned: the first missing key ends
  // the list, and a preset behind it is not reached.
  for (int n = 0; n <= kLastPresetKey; ++n) {
    std::string key = presetKey(n);
    vexo_log("(getONTS) Looking for Section in Persistent Data: [%s][%s]", kPresetSection, key.c_str());
    AEGP_PersistentBlobH blob = nullptr;
    if (!getApplicationBlob(&blob)) break;
    int exists = doesPrefKeyExist(blob, kPresetSection, key.c_str());
    // A missing key and a failed query both stop here, and the names collected so far are
    // returned.
    if (exists <= 0) break;
    std::vector<unsigned char> value;
    if (!readPrefValue(blob, kPresetSection, key.c_str(), &value)) break;
    // The name is the text before the first zero byte. A value without one is left out, but the
    // loop goes on to the next key.
    std::vector<unsigned char>::iterator zero = std::find(value.begin(), value.end(), 0);
    if (zero != value.end()) names->push_back(std::string(value.begin(), zero));
  }
  return names;
}

char* TarkuAEGPUtilities::getOutputNameTemplate(std::string presetName) {
  for (int n = 0; n <= kLastPresetKey; ++n) {
    std::string key = presetKey(n);
    vexo_logDev("(getONT) Looking for Section in Persistent Data: [%s][%s]", kPresetSection, key.c_str());
    AEGP_PersistentBlobH blob = nullptr;
    if (!getApplicationBlob(&blob)) return nullptr;
    int exists = doesPrefKeyExist(blob, kPresetSection, key.c_str());
    // A failed query returns at once, while a missing key leaves the loop and ends in the "Did not
    // find" message.
    if (exists < 0) return nullptr;
    if (exists == 0) break;
    std::vector<unsigned char> value;
    if (!readPrefValue(blob, kPresetSection, key.c_str(), &value)) return nullptr;
    std::vector<unsigned char>::iterator nameEnd = std::find(value.begin(), value.end(), 0);
    // The value holds two zero-ended texts, the name and then the template: the bytes A, 0, B, 0
    // give the name "A" and the template "B". A matching preset whose template has no closing zero
    // is passed over, so a later one of the same name can still be taken.
    if (nameEnd == value.end() || std::string(value.begin(), nameEnd) != presetName) continue;
    std::vector<unsigned char>::iterator templEnd = std::find(nameEnd + 1, value.end(), 0);
    if (templEnd == value.end()) continue;
    // The copy comes from malloc, so it must be released with free, not delete.
    return strdup(std::string(nameEnd + 1, templEnd).c_str());
  }
  vexo_logError("Did not find a template matching the template name: %s", presetName.c_str());
  return nullptr;
}

// ---------------------------------------------------------------------------
// Names made from templates

int TarkuAEGPUtilities::convertOutputNameTemplateVarsToValues(std::string templ, int omIndex, char* out, int size) {
  std::string text = templ;
  char value[1024];
  // When a value cannot be had, its placeholder stays in the text; the other replacements still
  // run.
  if (getActiveCompName(value, sizeof value)) replaceAll(&text, "[compName]", value);
  if (getCurrentProjectName(value, sizeof value)) {
    std::string project = value;
    // The project file's extension is dropped: "Shot.aep" becomes "Shot".
    size_t aep = project.find(".aep");
    if (aep != std::string::npos) project.erase(aep, 4);
    replaceAll(&text, "[projectName]", project);
  }
  std::vector<std::string> extensions;
  if (extensionsOf(omIndex, &extensions) && !extensions.empty()) {
    replaceAll(&text, "[fileExtension]", extensions[0]);
    // Whatever follows the last dot gives way to the first extension of the file type, even when
    // the template spelled out another: "Main.psd" becomes "Main.tif" if that extension is "tif".
    // A text without a dot is left alone.
    size_t dot = text.rfind('.');
    if (dot != std::string::npos) text = text.substr(0, dot + 1) + extensions[0];
  }
  // This runs after the extension step, so a dot inside the module's name is not taken for the
  // start of an extension. The list is read from the preferences only when the placeholder is
  // present, and an index outside it leaves the placeholder in place.
  if (text.find("[outputModuleName]") != std::string::npos) {
    std::vector<std::string>* modules = getOMTemplateList();
    if (omIndex >= 0 && static_cast<size_t>(omIndex) < modules->size())
      replaceAll(&text, "[outputModuleName]", (*modules)[static_cast<size_t>(omIndex)]);
    delete modules;
  }
  return copyOut(text, out, size, "output name");
}

int TarkuAEGPUtilities::appendExtensionToOutputNameTemplate(std::string templ, int omIndex, char* out, int size) {
  std::string text = templ;
  std::vector<std::string> extensions;
  if (extensionsOf(omIndex, &extensions) && !extensions.empty()) {
    bool hasExtension = endsWith(text, "[fileExtension]");
    for (size_t i = 0; i < extensions.size() && !hasExtension; ++i)
      hasExtension = !extensions[i].empty() && endsWith(text, extensions[i]);
    // The placeholder is appended, not an extension, so convertOutputNameTemplateVarsToValues has
    // to run afterwards to fill it in.
    if (!hasExtension) text += ".[fileExtension]";
  }
  return copyOut(text, out, size, "output name template");
}

bool TarkuAEGPUtilities::updateOutputNameWithSequence(const char* name, bool isSequence, char* out, int size) {
  if (!name) {
    vexo_logError("updateOutputNameWithSequence was passed a NULL template string");
    return false;
  }
  if (!out) {
    vexo_logError("updateOutputNameWithSequence was passed a NULL destination string");
    return false;
  }
  if (size < 1) {
    vexo_logError("updateOutputNameWithSequence was passed an invalid maxLen value:[%d]", size);
    return false;
  }
  std::string text = name;
  size_t open = text.rfind("_[#");
  if (open != std::string::npos) {
    size_t close = text.rfind("#]");
    // In "shot_[####].tif" open is 4 and close is 9, so 7 characters go and "shot.tif" remains.
    // The shortest field, "_[#]", has close exactly at open + 2.
    if (close != std::string::npos && close >= open + 2) {
      text.erase(open, close + 2 - open);
    } else {
      // An unclosed field: drop it up to the extension, so that the name
      // keeps its extension and carries no half field.
      size_t dot = text.rfind('.');
      // For "shot_[##.tif" the dot at 8 ends the cut and "shot.tif" remains. A dot before the
      // field does not count: "a.b_[##" is cut to its end and gives "a.b".
      size_t stop = (dot != std::string::npos && dot > open) ? dot : text.size();
      text.erase(open, stop - open);
    }
  }
  // The old field is gone by now, so a sequence name ends up with one field of eight digits
  // whatever width it had before.
  if (isSequence) {
    size_t dot = text.rfind('.');
    if (dot == std::string::npos)
      text += kSequenceField;
    else
      text.insert(dot, kSequenceField);
  }
  // At most size - 2 characters arrive (an empty name always fits).
  if (static_cast<long>(text.size()) > std::max(size - 2, 0)) {
    vexo_logError("updateOutputNameWithSequence: the name %s does not fit %d bytes", text.c_str(), size);
    return false;
  }
  // The characters come from the local copy, so out may be the same buffer as name. The + 1 takes
  // the terminating zero along.
  memcpy(out, text.c_str(), text.size() + 1);
  return true;
}
