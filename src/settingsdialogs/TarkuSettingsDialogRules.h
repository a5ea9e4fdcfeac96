// The rules the plug-in's settings dialogs share, without any window: the
// custom-range check of the composition preview dialog, the output-name
// rules of the speculative render and precomp proxy dialogs (frame-number
// field, preset menu items, typed names, "[projectName]"), the proxy
// dialog's master index list, and the texts of the speculative modes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace TarkuSettingsDialogRules {

// True when every character is a decimal digit (an empty text is all
// digits).
bool isAllDigits(const char* text);
// Both texts present and not empty, digits only, and with s and e their
// values: 0 <= s <= e, s >= first, e <= last. Values that do not fit a
// 32-bit signed number are invalid.
bool isValidTimeRange(const char* start, const char* end, int first, int last);
// "You have entered an invalid custom range.\nNote: the range of the entire
// comp is [first,last]"
std::string invalidRangeMessage(int first, int last);

// The frame-number field: the text from the last "_[#" to the end of the
// last "#]" is removed; then, for a sequence, "_[#####]" goes before the
// last "." (or at the end when there is none).
std::string updateOutputNameWithSequence(const std::string& templ, bool sequence);
// The preset menu: the preset names with a divider ("-") after the first.
std::vector<std::string> presetMenuItems(const std::vector<std::string>& presets);
// The preset that menu item n (1-based, the divider is item 2) names; -1
// for the divider, 0 or less, or past the list.
int presetForMenuItem(int item, size_t presets);
// A typed file name: ".[fileExtension]" appended when it holds no ".".
std::string typedOutputName(const std::string& name);
// The first "[projectName]" replaced by the project name cut before its
// first ".aep"; unchanged when the name is empty.
std::string replaceProjectName(const std::string& templ, const std::string& projectName);

// The master index list of the proxy dialog: the template index of the
// pop-up item at a 0-based position (-1 past the list), and the position
// of a template index (0 when it is not there).
int convertToMasterOMList(const std::vector<int32_t>& master, int position);
int convertFromMasterOMList(const std::vector<int32_t>& master, int index);

// Speculative modes of a composition and their texts: 0 "Off", 1 "Spec
// Preview", 2 "Spec Render", 3 "Precomp Proxy". Unknown numbers show "Off";
// unknown texts (typed ones too) count as 0.
const char* modeText(int mode);
int modeFromText(const std::string& text);

}  // namespace TarkuSettingsDialogRules
