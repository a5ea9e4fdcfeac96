// The settings dialogs' rules without a window: the custom-range check, the
// frame-number field, the preset menu, typed names, "[projectName]", the
// proxy dialog's master index list and the mode texts.
#include <gtest/gtest.h>

#include "TarkuSettingsDialogRules.h"

namespace rules = TarkuSettingsDialogRules;

namespace {

// The rules are plain functions, so each test passes literal values and compares the results, with
// no fixture, window or host. Nothing is shared between the tests and their order does not matter.
// Between them they pin down how the rules treat refused input, limits and lookups that find
// nothing.
TEST(SettingsRules, CustomRangeCheck) {
  // Both limits are inclusive and only digits count, so "-1" fails even where the range starts at
  // -5. The last two rows guard against overflow: 4294967296 is 2^32 and would wrap to 0 in 32
  // bits, which lies inside [0,99].
  struct Case {
    const char* start;
    const char* end;
    int first, last;
    bool valid;
  } cases[] = {
      {"0", "99", 0, 99, true},
      {"10", "10", 0, 99, true},
      {"11", "10", 0, 99, false},
      {"", "10", 0, 99, false},
      {"0", "", 0, 99, false},
      {"-1", "10", -5, 99, false},
      {"+1", "10", 0, 99, false},
      {" 1", "10", 0, 99, false},
      {"0", "100", 0, 99, false},
      {"4", "20", 5, 99, false},
      {"5", "99", 5, 99, true},
      {"0", "4294967296", 0, 99, false},
      {"0", "2147483648", 0, 2147483647, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.valid, rules::isValidTimeRange(c.start, c.end, c.first, c.last)) << c.start << ".." << c.end;
  EXPECT_FALSE(rules::isValidTimeRange(nullptr, "1", 0, 9));
  // An empty text passes the digit test, yet the range check above refuses it, so emptiness has to
  // be caught separately.
  EXPECT_TRUE(rules::isAllDigits(""));
  EXPECT_FALSE(rules::isAllDigits(nullptr));
  EXPECT_EQ("You have entered an invalid custom range.\nNote: the range of the entire comp is [0,249]",
            rules::invalidRangeMessage(0, 249));
}

TEST(SettingsRules, FrameNumberField) {
  // The field goes before the last dot, and an existing field of another width is replaced by one
  // of five marks, not doubled.
  struct Case {
    const char* in;
    bool sequence;
    const char* out;
  } cases[] = {
      {"[compName].[fileExtension]", true, "[compName]_[#####].[fileExtension]"},
      {"[compName]_[#####].[fileExtension]", false, "[compName].[fileExtension]"},
      {"[compName]_[########].[fileExtension]", true, "[compName]_[#####].[fileExtension]"},
      {"plain", true, "plain_[#####]"},
      {"plain", false, "plain"},
      {"a.b.[fileExtension]", true, "a.b_[#####].[fileExtension]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, rules::updateOutputNameWithSequence(c.in, c.sequence)) << c.in;
}

TEST(SettingsRules, PresetMenuSkipsTheDivider) {
  // The divider takes up menu item 2, and items count from 1. Item 1 is preset 0, and from item 3
  // on the preset is the item minus 2, so three presets end at item 4.
  EXPECT_EQ((std::vector<std::string>{"A", "-", "B", "C"}), rules::presetMenuItems({"A", "B", "C"}));
  EXPECT_EQ((std::vector<std::string>{"A", "-"}), rules::presetMenuItems({"A"}));
  EXPECT_EQ(0, rules::presetForMenuItem(1, 3));
  EXPECT_EQ(-1, rules::presetForMenuItem(2, 3));
  EXPECT_EQ(1, rules::presetForMenuItem(3, 3));
  EXPECT_EQ(2, rules::presetForMenuItem(4, 3));
  EXPECT_EQ(-1, rules::presetForMenuItem(5, 3));
  EXPECT_EQ(-1, rules::presetForMenuItem(0, 3));
}

TEST(SettingsRules, TypedNamesAndProjectName) {
  EXPECT_EQ("movie.[fileExtension]", rules::typedOutputName("movie"));
  EXPECT_EQ("movie.mov", rules::typedOutputName("movie.mov"));
  // Only the first placeholder is replaced, and the project name loses its extension.
  EXPECT_EQ("Show_[projectName]", rules::replaceProjectName("[projectName]_[projectName]", "Show.aep"));
  EXPECT_EQ("[projectName].x", rules::replaceProjectName("[projectName].x", ""));
  EXPECT_EQ("a", rules::replaceProjectName("a", "Show.aep"));
}

TEST(SettingsRules, MasterIndexListAndModes) {
  const std::vector<int32_t> master = {1, 4};
  EXPECT_EQ(4, rules::convertToMasterOMList(master, 1));
  EXPECT_EQ(-1, rules::convertToMasterOMList(master, 2));
  EXPECT_EQ(-1, rules::convertToMasterOMList({}, 0));
  EXPECT_EQ(1, rules::convertFromMasterOMList(master, 4));
  // A master index missing from the list maps to position 0, not -1, so the result cannot be told
  // from a real match on the first entry.
  EXPECT_EQ(0, rules::convertFromMasterOMList(master, 0));
  for (int mode = 0; mode < 4; ++mode) EXPECT_EQ(mode, rules::modeFromText(rules::modeText(mode)));
  EXPECT_STREQ("Off", rules::modeText(7));
  // Unknown text falls back to mode 0, just as the unknown mode 7 reads "Off".
  EXPECT_EQ(0, rules::modeFromText("Spec preview typed"));
}

}  // namespace
