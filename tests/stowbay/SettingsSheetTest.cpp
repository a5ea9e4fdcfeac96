// The cache settings sheet: filled from "Config.txt", its controls'
// rules, the checks and questions on save, the three records it writes,
// and a failed write that keeps the sheet open.
#include <math.h>

#include "StowbayTestSupport.h"
#include "TarkuPISSConfig.h"

using stowbaytest::StowbayTest;

namespace {

// Works the cache settings sheet through the controller and compares its controls and alerts with
// the records in "Config.txt". Opening the sheet fills its controls from the store; saving checks
// the entries, may ask about a low limit, writes the records and closes the sheet only on success.
// That makes the open flag the sign of success or refusal throughout. The cases of a test share
// one store, so later ones also show how existing records are replaced or left alone. The last
// test covers only the number conversions and needs no sheet.
class StowbaySheet : public StowbayTest {
 protected:
  void SetUp() override {
    StowbayTest::SetUp();
    config = store + "Config.txt";
    // The blank in the name checks that a stored value may itself contain blanks.
    cacheFolder = dir + "/My Cache";
    PISSCreateDirectoryPath(cacheFolder.c_str());
    launch();
  }

  // The global records of the three settings, as their lines.
  std::string line(const std::string& key) {
    std::string text = testhome::readFile(config);
    // The tab before and the blank after the key make it match whole, so a longer key with the
    // same beginning is not taken for it.
    size_t at = text.find("\t" + key + " ");
    if (at == std::string::npos) return "";
    size_t begin = text.rfind('\n', at);
    // The first record has no line break before it and so starts at 0; otherwise the line begins
    // one past the break.
    begin = begin == std::string::npos ? 0 : begin + 1;
    // On a last line without a break, find returns npos, and substr cuts the oversized length down
    // to the end of the text.
    return text.substr(begin, text.find('\n', at) - begin);
  }

  // Opens the sheet, sets the controls as a user would, saves.
  bool save(bool unlimited, const std::string& size, const std::string& path, bool storeFrames) {
    // Opening comes first because it fills the controls from the store and would overwrite entries
    // made earlier.
    controller.performAction("displaySettingsSheet:");
    sheet.unlimited = unlimited;
    sheet.sizeText = size;
    sheet.pathText = path;
    sheet.cacheCreation = storeFrames;
    controller.performAction("saveSettings:");
    // A refused or failed save leaves the sheet open, so a closed one means that the save went
    // through.
    return !sheet.open;
  }

  std::string config, cacheFolder;
};

}  // namespace

TEST_F(StowbaySheet, SavingWritesTheThreeSettingsInConfigTxt) {
  struct Case {
    const char* what;
    bool unlimited;
    std::string size, path;
    bool storeFrames;
    std::vector<int> answers;
    std::string question;  // the low-limit question's message, or ""
    std::string sizeLine, folderLine, framesLine;
  };
  // The folder is stored with exactly one closing "/". One case enters it without the slash and
  // another with it, and both expect this line.
  const std::string folderLine = "default string\tDirectoryLocationOfFrameCache " + cacheFolder + "/";
  const std::string lowQuestion = "You have entered a \"%\" as your cache limit. This could be due to entering "
                                  "non-numeric characters in \"Max. cache size\" field.";
  // Puts the number that the alert quotes in place of the "%"; it is the size after cutting, not
  // the text typed.
  auto question = [&](const char* n) {
    std::string q = lowQuestion;
    return q.replace(q.find('%'), 1, n);
  };
  // The fraction is cut towards zero before the limit is judged: 1.9 becomes 1 and passes, 0.9
  // becomes 0 and asks, -3.7 becomes -3 and asks. Unlimited is stored as -1 and ignores the field,
  // so its "0" raises no question. 1e300 is held at 2147483647, the largest 32-bit signed value.
  const std::vector<Case> cases = {
      {"unlimited, whatever the field says", true, "0", cacheFolder, true, {}, "",
       "default int\tSizeOfFrameCacheInMB -1", folderLine, "default int\tSpecPreviewStoreFramesCache 1"},
      {"1.9 is cut to 1 without a question", false, "1.9", cacheFolder + "/", false, {}, "",
       "default int\tSizeOfFrameCacheInMB 1", folderLine, "default int\tSpecPreviewStoreFramesCache 0"},
      {"0.9 asks with 0; Yes saves 0", false, "0.9", cacheFolder, true, {0}, question("0"),
       "default int\tSizeOfFrameCacheInMB 0", folderLine, "default int\tSpecPreviewStoreFramesCache 1"},
      {"abc reads as 0", false, "abc", cacheFolder, true, {0}, question("0"),
       "default int\tSizeOfFrameCacheInMB 0", folderLine, "default int\tSpecPreviewStoreFramesCache 1"},
      {"a negative size asks with its whole part", false, "-3.7", cacheFolder, true, {0}, question("-3"),
       "default int\tSizeOfFrameCacheInMB -3", folderLine, "default int\tSpecPreviewStoreFramesCache 1"},
      {"an enormous size is kept within range", false, "1e300", cacheFolder, true, {}, "",
       "default int\tSizeOfFrameCacheInMB 2147483647", folderLine, "default int\tSpecPreviewStoreFramesCache 1"},
      {"500 MB", false, " 500 MB", cacheFolder, false, {}, "", "default int\tSizeOfFrameCacheInMB 500", folderLine,
       "default int\tSpecPreviewStoreFramesCache 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window.alerts.clear();
    window.answers.assign(c.answers.begin(), c.answers.end());
    EXPECT_TRUE(save(c.unlimited, c.size, c.path, c.storeFrames));
    if (c.question.empty()) {
      EXPECT_TRUE(window.alerts.empty());
    } else {
      ASSERT_EQ(1u, window.alerts.size());
      EXPECT_EQ("Are you sure you want to set a low cache limit?", window.alerts[0].title);
      EXPECT_EQ(c.question, window.alerts[0].message);
      EXPECT_EQ((std::vector<std::string>{"Yes", "No"}), window.alerts[0].buttons);
    }
    EXPECT_EQ(c.sizeLine, line("SizeOfFrameCacheInMB"));
    EXPECT_EQ(c.folderLine, line("DirectoryLocationOfFrameCache"));
    EXPECT_EQ(c.framesLine, line("SpecPreviewStoreFramesCache"));
  }
  // Each setting is one record: changed in place, never duplicated.
  std::string text = testhome::readFile(config);
  // The first and last places where the key occurs are the same, so repeated saves left a single
  // record.
  EXPECT_EQ(text.find("SizeOfFrameCacheInMB"), text.rfind("SizeOfFrameCacheInMB"));
}

TEST_F(StowbaySheet, RefusedEntriesWriteNothingAndKeepTheSheetOpen) {
  // A good save first gives the file known contents, so a refused save that wrote even one record
  // would show.
  ASSERT_TRUE(save(true, "", cacheFolder, true));
  const std::string before = testhome::readFile(config);
  ASSERT_TRUE(testhome::writeFile(dir + "/a-file", "x"));
  struct Case {
    const char* what;
    std::string size, path;
    std::string title, message;
  };
  const std::string invalid = "The default root cache location is invalid";
  const std::vector<Case> cases = {
      {"an empty path", "100", "", invalid, "\"\" is either invalid or does not exist"},
      {"a missing folder", "100", dir + "/nowhere", invalid, "\"" + dir + "/nowhere\" is either invalid or does not exist"},
      {"a file", "100", dir + "/a-file", invalid, "\"" + dir + "/a-file\" is either invalid or does not exist"},
      {"a low limit answered No", "0", cacheFolder, "Are you sure you want to set a low cache limit?", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window.alerts.clear();
    // Answer 1 is "No". Only the low-limit case needs it; a bad path is reported without a choice
    // that could let it through.
    window.answers = {1};
    EXPECT_FALSE(save(false, c.size, c.path, false));
    ASSERT_EQ(1u, window.alerts.size());
    EXPECT_EQ(c.title, window.alerts[0].title);
    // An empty message in the table means that the text is not checked for that case.
    if (!c.message.empty()) {
      EXPECT_EQ(c.message, window.alerts[0].message);
    }
    EXPECT_TRUE(sheet.open);
    EXPECT_EQ(c.path, sheet.pathText) << "the entries stay";
    EXPECT_EQ(before, testhome::readFile(config));
  }
  // A folder whose name holds a line break cannot be stored whole.
  const std::string broken = dir + "/two\nlines";
  PISSCreateDirectoryPath(broken.c_str());
  window.alerts.clear();
  EXPECT_FALSE(save(false, "100", broken, false));
  ASSERT_EQ(1u, window.alerts.size());
  EXPECT_EQ(invalid, window.alerts[0].title);
  EXPECT_EQ(before, testhome::readFile(config));

  // Cancel closes without writing.
  controller.performAction("displaySettingsSheet:");
  sheet.sizeText = "7";
  controller.performAction("cancelSettings:");
  EXPECT_FALSE(sheet.open);
  EXPECT_EQ(before, testhome::readFile(config));
}

TEST_F(StowbaySheet, AFailedWriteIsReportedAndTheSheetStaysOpen) {
  // "Config.txt" cannot be replaced while a folder stands in its place.
  unlink(config.c_str());
  // The test user may well write in this folder, but a rename cannot put a regular file in the
  // place of a folder, so the failure does not depend on permissions.
  PISSCreateDirectoryPath(config.c_str());
  EXPECT_FALSE(save(false, "100", cacheFolder, true));
  EXPECT_TRUE(sheet.open);
  // Three settings were to be saved, yet there is only one alert, and it names the size.
  ASSERT_EQ(1u, window.alerts.size());
  EXPECT_EQ("The cache settings could not be saved", window.alerts[0].title);
  EXPECT_NE(std::string::npos, window.alerts[0].message.find("\"SizeOfFrameCacheInMB\""));
  EXPECT_EQ(std::vector<std::string>{"OK"}, window.alerts[0].buttons);
  EXPECT_EQ("100", sheet.sizeText);
  EXPECT_NE(std::string::npos, log().find("could not be saved"));
}

TEST_F(StowbaySheet, OpeningFillsTheControlsFromTheStore) {
  struct Case {
    const char* what;
    std::string config;
    bool cacheCreation, unlimited, sizeEnabled;
    std::string size, path;
  };
  // A missing record leaves its control as it was, shown by the text "before" that a fresh fake
  // sheet holds. Any negative size selects unlimited and disables the field, not just the -1 that
  // saving writes. For stored frames, 0 clears the box and 2 sets it just as 1 would.
  const std::vector<Case> cases = {
      {"unlimited", "default int\tSizeOfFrameCacheInMB -1\ndefault int\tSpecPreviewStoreFramesCache 0\n"
                    "default string\tDirectoryLocationOfFrameCache /Caches/Here/\n",
       false, true, false, "unlimited", "/Caches/Here/"},
      {"any negative is unlimited", "default int\tSizeOfFrameCacheInMB -5\n", true, true, false, "unlimited", "before"},
      {"a limit", "default int\tSizeOfFrameCacheInMB 750\ndefault int\tSpecPreviewStoreFramesCache 2\n", true, false,
       true, "750", "before"},
      {"nothing stored: the controls keep what they showed", "default int\tOther 1\n", true, false, true, "before",
       "before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testhome::writeFile(config, c.config));
    // A new sheet for each case keeps values loaded by the one before from passing as kept ones.
    sheet = stowbaytest::FakeSheet();
    controller.displaySettingsSheet();
    EXPECT_TRUE(sheet.open);
    EXPECT_EQ(c.cacheCreation, sheet.cacheCreation);
    EXPECT_EQ(c.unlimited, sheet.unlimited);
    EXPECT_EQ(c.sizeEnabled, sheet.sizeEnabled);
    EXPECT_EQ(c.size, sheet.sizeText);
    EXPECT_EQ(c.path, sheet.pathText);
  }
}

TEST_F(StowbaySheet, ControlsFollowTheBoxesTheFieldAndTheStepper) {
  sheet.unlimited = false;
  // The action reads the box as it stands after the click: clearing it offers 20000, setting it
  // shows "unlimited" and locks the field and the stepper.
  controller.performAction("checkedUnlimitedCache:");
  EXPECT_EQ("20000", sheet.sizeText);
  EXPECT_TRUE(sheet.sizeEnabled && sheet.stepperEnabled);
  sheet.unlimited = true;
  controller.performAction("checkedUnlimitedCache:");
  EXPECT_EQ("unlimited", sheet.sizeText);
  EXPECT_FALSE(sheet.sizeEnabled || sheet.stepperEnabled);

  struct Field {
    std::string text;
    bool unlimited;
    std::string shown;
  };
  // The field is read as a number and written back. -3 is negative, so it turns on unlimited and
  // becomes -1; the word "unlimited" has no digits, reads as 0 and becomes a limit of 0; "12abc"
  // keeps its leading 12. The fraction of 250.5 stays, as cutting happens only on save.
  for (const Field& f : std::vector<Field>{{"-3", true, "-1"}, {"unlimited", false, "0"}, {"250.5", false, "250.5"},
                                           {"12abc", false, "12"}}) {
    sheet.sizeText = f.text;
    controller.performAction("checkedCacheCreation:");
    EXPECT_EQ(f.unlimited, sheet.unlimited) << f.text;
    EXPECT_EQ(f.shown, sheet.sizeText) << f.text;
    EXPECT_EQ(!f.unlimited, sheet.sizeEnabled) << f.text;
    EXPECT_EQ(!f.unlimited, sheet.stepperEnabled) << f.text;
  }

  struct Step {
    std::string text;
    double step;
    std::string result;
  };
  // The step is added to the number read from the field, and the sum stops at 0: 10 - 50 would be
  // -40 but shows "0". Text without a number counts as 0, so "abc" plus 5 gives 5.
  for (const Step& s : std::vector<Step>{{"100", 50, "150"}, {"10", -50, "0"}, {"abc", 5, "5"}, {"1.5", 1, "2.5"}}) {
    sheet.sizeText = s.text;
    controller.incrementMaxCacheSize(s.step);
    EXPECT_EQ(s.result, sheet.sizeText) << s.text;
  }

  // The path button: the panel starts in the field's folder.
  sheet.pathText = cacheFolder;
  // The first answer is a cancelled panel, which must leave the path alone; the second is a real
  // choice.
  window.folders = {"", dir + "/chosen"};
  controller.performAction("selectPath:");
  EXPECT_EQ(cacheFolder, sheet.pathText);
  controller.performAction("selectPath:");
  EXPECT_EQ(dir + "/chosen", sheet.pathText);
  ASSERT_EQ(2u, window.panels.size());
  EXPECT_EQ(cacheFolder, window.panels[0][2]);
}

TEST(StowbaySheetNumbers, HowTheSizeFieldReads) {
  // The longest leading part that forms a decimal number counts, after any blanks. An unfinished
  // exponent is dropped, so "1e+" gives 1, and "0x10" stops at the x and gives 0. The words "inf"
  // and "nan" count as no number, unlike with the C library's strtod. "1e-999" is too small for a
  // double and becomes 0.
  const std::vector<std::pair<std::string, double>> cases = {
      {"20000", 20000}, {" 12abc", 12}, {"1e3", 1000},   {"1e", 1},    {"1e+", 1},      {".5", 0.5},
      {"-", 0},         {"+7", 7},      {"-0.25", -0.25}, {"0x10", 0}, {"inf", 0},      {"nan", 0},
      {"", 0},          {"abc", 0},     {"1e-999", 0},    {"5.", 5},   {"\t-8 MB", -8},
  };
  // Exact comparison works because every expected value, such as 0.5 or -0.25, has an exact binary
  // form. The brackets make blanks visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(c.second, AppController::numberValue(c.first)) << "[" << c.first << "]";
  // Digits too large for a double do give infinity, so a caller has to limit the result before
  // turning it into an integer.
  EXPECT_TRUE(std::isinf(AppController::numberValue("1e999")));
  // Negative zero must lose its sign, or the field would show "-0".
  EXPECT_EQ("0", AppController::numberText(-0.0));
  EXPECT_EQ("-1", AppController::numberText(-1));
  // The nearest double to 0.1 is not exactly 0.1, so the text has to be rounded to the short form
  // a user would type.
  EXPECT_EQ("0.1", AppController::numberText(0.1));
  EXPECT_EQ("1e+20", AppController::numberText(1e20));
}
