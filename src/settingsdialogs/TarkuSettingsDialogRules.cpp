/*
 * Checks and converts what the settings dialogs show and store: frame ranges, output-name
 * templates, menu positions and mode numbers. The functions work on their arguments alone and keep
 * nothing between calls. The name functions return a changed copy, so a dialog can pass its
 * template through them in turn and keep the result.
 */
#include "TarkuSettingsDialogRules.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

namespace TarkuSettingsDialogRules {

bool isAllDigits(const char* text) {
  if (!text) return false;
  for (const char* p = text; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

namespace {
// Expects digits only, which isValidTimeRange checks first, so no lower bound is tested. errno is
// cleared because strtoll sets it on overflow but does not reset it on success.
bool toInt32(const char* text, long* out) {
  errno = 0;
  char* end = nullptr;
  const long long v = strtoll(text, &end, 10);
  if (errno || *end || v > INT32_MAX) return false;
  *out = static_cast<long>(v);
  return true;
}
}  // namespace

bool isValidTimeRange(const char* start, const char* end, int first, int last) {
  if (!start || !end || !*start || !*end) return false;
  if (!isAllDigits(start) || !isAllDigits(end)) return false;
  long s = 0, e = 0;
  if (!toInt32(start, &s) || !toInt32(end, &e)) return false;
  return s >= 0 && s <= e && s >= first && e <= last;
}

std::string invalidRangeMessage(int first, int last) {
  char text[400];
  snprintf(text, sizeof text,
           "You have entered an invalid custom range.\nNote: the range of the entire comp is [%d,%d]", first, last);
  return text;
}

std::string updateOutputNameWithSequence(const std::string& templ, bool sequence) {
  std::string name = templ;
  const size_t open = name.rfind("_[#");
  const size_t close = name.rfind("#]");
  // With "shot_[####].mov" open is 4 and close is 9, so seven characters go and "shot.mov" is
  // left. Taking the old field out first keeps a second call from adding another.
  if (open != std::string::npos && close != std::string::npos && close >= open) name.erase(open, close + 2 - open);
  if (!sequence) return name;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + "_[#####]";
  return name.insert(dot, "_[#####]");
}

std::vector<std::string> presetMenuItems(const std::vector<std::string>& presets) {
  std::vector<std::string> items;
  for (size_t i = 0; i < presets.size(); ++i) {
    items.push_back(presets[i]);
    if (i == 0) items.push_back("-");
  }
  return items;
}

int presetForMenuItem(int item, size_t presets) {
  if (item <= 0 || item == 2) return -1;
  // Items after the divider sit one further down: item 1 is preset 0, item 3 is preset 1.
  const int preset = item <= 2 ? item - 1 : item - 2;
  return static_cast<size_t>(preset) < presets ? preset : -1;
}

std::string typedOutputName(const std::string& name) {
  return name.find('.') == std::string::npos ? name + ".[fileExtension]" : name;
}

std::string replaceProjectName(const std::string& templ, const std::string& projectName) {
  if (projectName.empty()) return templ;
  const size_t at = templ.find("[projectName]");
  if (at == std::string::npos) return templ;
  std::string name = projectName;
  const size_t aep = name.find(".aep");
  if (aep != std::string::npos) name.erase(aep);
  std::string out = templ;
  // 13 is the length of "[projectName]"; the text around it stays.
  out.replace(at, 13, name);
  return out;
}

int convertToMasterOMList(const std::vector<int32_t>& master, int position) {
  if (position < 0 || static_cast<size_t>(position) >= master.size()) return -1;
  return master[position];
}

int convertFromMasterOMList(const std::vector<int32_t>& master, int index) {
  for (size_t i = 0; i < master.size(); ++i)
    if (master[i] == index) return static_cast<int>(i);
  // A missing index gives the first position, so the result alone does not tell a miss from a hit
  // at 0.
  return 0;
}

const char* modeText(int mode) {
  switch (mode) {
    case 1:
      return "Spec Preview";
    case 2:
      return "Spec Render";
    case 3:
      return "Precomp Proxy";
    default:
      return "Off";
  }
}

int modeFromText(const std::string& text) {
  if (text == "Spec Preview") return 1;
  if (text == "Spec Render") return 2;
  if (text == "Precomp Proxy") return 3;
  return 0;
}

}  // namespace TarkuSettingsDialogRules
