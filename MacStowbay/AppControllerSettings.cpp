// The cache settings sheet: three global settings of "Config.txt" — the
// cache size limit, the folder for new caches and whether speculative
// previews keep their frames — filled when the sheet opens, checked and
// written when it is saved.
#include <ctype.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <sys/stat.h>

#include <charconv>
#include <string>

#include "AppController.h"
#include "TarkuPISSCommon.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSConfigHelper.h"
#include "TarkuPISSFileIO.h"
#include "Vexo_Logging.h"

namespace {

// The same key names serve for reading and writing, so the sheet opens with what it last saved.
// They are also the names shown in the alert when a write fails.
const char kSizeKey[] = "SizeOfFrameCacheInMB";
const char kFolderKey[] = "DirectoryLocationOfFrameCache";
const char kStoreFramesKey[] = "SpecPreviewStoreFramesCache";

// The longest folder text the sheet stores.
const size_t kMaxFolderBytes = 2048;

// The number cut toward zero, kept within the stored integer's range.
long wholeNumber(double value) {
  // 99.9 becomes 99 and -0.5 becomes 0. The range is checked before the cast, because converting a
  // double that does not fit the integer type is undefined; the infinity numberValue can return
  // ends as INT_MAX.
  double t = trunc(value);
  if (t >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (t <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<long>(t);
}

// stat follows links, so a link to a folder counts as a folder. A path that cannot be examined
// counts as none.
bool isFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Scans the text by hand to find where the number ends, then converts just that part: " 12.5 MB"
// gives 12.5, and "unlimited" gives 0.
double AppController::numberValue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  // The sign is taken off here and applied at the end, because from_chars does not accept a
  // leading plus.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t start = i;
  size_t digits = 0;
  while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." alone
  // reads as 0. Past this line the extracted number is never empty, which number[0] relies on.
  if (digits == 0) return 0;
  // An exponent counts only when digits follow it.
  bool negativeExponent = false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // Looks ahead with j and moves i only once a digit is found, so "5e+" reads as 5 and "5e2" as
    // 500.
    size_t j = i + 1;
    bool minus = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) minus = text[j++] == '-';
    if (j < text.size() && isdigit(static_cast<unsigned char>(text[j]))) {
      i = j;
      negativeExponent = minus;
      while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i;
    }
  }
  double value = 0;
  std::string number = text.substr(start, i - start);
  if (number[0] == '.') number.insert(0, "0");
  // from_chars ignores the locale, so the decimal separator is a point on every system. On a range
  // error it leaves value unchanged, so the result is set by hand below: "1e999" becomes infinity
  // and "1e-999" becomes 0.
  auto parsed = std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::general);
  // Too large a number reads as the largest, too small a one as 0.
  if (parsed.ec == std::errc::result_out_of_range) value = negativeExponent ? 0 : HUGE_VAL;
  else if (parsed.ec != std::errc()) value = 0;
  return negative ? -value : value;
}

std::string AppController::numberText(double value) {
  if (value == 0) return "0";  // also for -0
  char text[64];
  // Whole numbers below 1e15 are written out in full, such as "20000"; the rest get up to 15
  // significant digits, so 2.50 shows as "2.5".
  if (value == trunc(value) && fabs(value) < 1e15)
    snprintf(text, sizeof text, "%.0f", value);
  else
    snprintf(text, sizeof text, "%.15g", value);
  return text;
}

void AppController::displaySettingsSheet() {
  // Fills the fields before the sheet appears, so the user does not see the values of an earlier,
  // cancelled edit where a stored setting exists.
  initializeSettings();
  m_sheet.beginSheet();
}

// A setting that cannot be read is treated by kind: storing frames counts as on, while the size
// and folder fields keep what they show.
void AppController::initializeSettings() {
  int storeFrames = 0;
  if (!TarkuPISSConfigHelper::queryIntegerSetting(&storeFrames, kStoreFramesKey, TARKU_PISS_DEFAULT_SECTION,
                                                  nullptr, nullptr))
    storeFrames = 1;
  m_sheet.setCacheCreationChecked(storeFrames != 0);

  int size = 0;
  if (TarkuPISSConfigHelper::queryIntegerSetting(&size, kSizeKey, TARKU_PISS_DEFAULT_SECTION, nullptr, nullptr)) {
    // A negative size means no limit, matching the -1 that commitChanges writes; 0 is shown as an
    // ordinary number.
    if (size < 0) {
      m_sheet.setUnlimitedChecked(true);
      m_sheet.setSizeFieldEnabled(false);
      m_sheet.setSizeFieldText("unlimited");
    } else {
      m_sheet.setUnlimitedChecked(false);
      m_sheet.setSizeFieldEnabled(true);
      m_sheet.setSizeFieldText(std::to_string(size));
    }
  }

  char folder[kPISSMaxPathLength + 2];
  if (TarkuPISSConfigHelper::queryStringSetting(folder, sizeof folder, kFolderKey, TARKU_PISS_DEFAULT_SECTION,
                                                nullptr, nullptr))
    m_sheet.setPathFieldText(folder);
}

void AppController::checkedUnlimitedCache() {
  const bool unlimited = m_sheet.isUnlimitedChecked();
  // Replaces whatever was typed: clearing the box brings back 20000, not the earlier limit.
  m_sheet.setSizeFieldText(unlimited ? "unlimited" : "20000");
  m_sheet.setSizeFieldEnabled(!unlimited);
  m_sheet.setStepperEnabled(!unlimited);
}

void AppController::checkedCacheCreation() {
  const double value = numberValue(m_sheet.sizeFieldText());
  if (value < 0) {
    m_sheet.setUnlimitedChecked(true);
    m_sheet.setSizeFieldEnabled(false);
    m_sheet.setSizeFieldText(numberText(-1));
    m_sheet.setStepperEnabled(false);
  } else {
    m_sheet.setUnlimitedChecked(false);
    m_sheet.setSizeFieldEnabled(true);
    m_sheet.setSizeFieldText(numberText(value));
    m_sheet.setStepperEnabled(true);
  }
}

void AppController::incrementMaxCacheSize(double step) {
  // Text without a number counts as 0, so a step of 100 gives "100". The floor keeps a downward
  // step from reaching the negative values that stand for no limit: 500 with a step of -1000 gives
  // 0.
  double result = numberValue(m_sheet.sizeFieldText()) + step;
  if (result < 0) result = 0;
  m_sheet.setSizeFieldText(numberText(result));
}

void AppController::selectPath() {
  std::string chosen;
  // The panel opens at the folder now in the field, and cancelling leaves that field alone.
  if (selectFolder(m_sheet.pathFieldText(), &chosen)) m_sheet.setPathFieldText(chosen);
}

void AppController::saveSettings() {
  // The sheet closes only after a full save, so after a refusal or a failed write the user can
  // correct the entries and try again.
  if (commitChanges()) m_sheet.endSheet();
}

void AppController::cancelSettings() { m_sheet.endSheet(); }

bool AppController::commitChanges() {
  // 1. The folder must exist (as a folder: new caches are made inside it)
  //    and fit a settings record whole.
  std::string folder = m_sheet.pathFieldText();
  // The empty, length and content tests come before the file system is asked. Refusing an empty
  // folder here is also what makes folder.back() valid further down.
  if (folder.empty() || folder.size() > kMaxFolderBytes || !PISSIsStorableValue(folder.c_str()) ||
      !isFolder(folder)) {
    m_window.runAlert({"The default root cache location is invalid",
                       "\"" + folder + "\" is either invalid or does not exist", {"OK"}});
    return false;
  }

  // 2. The size: -1 for no limit; a limit below 1 MB only when confirmed.
  long size = -1;
  // With the box ticked the size stays -1 and the field, which then reads "unlimited", is not
  // parsed.
  if (!m_sheet.isUnlimitedChecked()) {
    size = wholeNumber(numberValue(m_sheet.sizeFieldText()));
    // Catches text without a number as well as small values: "abc" and "0.9" both arrive here as
    // 0.
    if (size < 1) {
      const int answer = m_window.runAlert(
          {"Are you sure you want to set a low cache limit?",
           "You have entered a \"" + std::to_string(size) +
               "\" as your cache limit. This could be due to entering non-numeric characters in \"Max. cache "
               "size\" field.",
           {"Yes", "No"}});
      // The answer is the index of the button, so 0 is "Yes"; anything else leaves before a
      // setting is written.
      if (answer != 0) return false;
      size = wholeNumber(numberValue(m_sheet.sizeFieldText()));
    }
  }

  // 3. Each setting through its own store call; the first that fails is
  //    reported and the sheet keeps what the user entered.
  if (folder.back() != '/') folder += '/';
  const int storeFrames = m_sheet.isCacheCreationChecked() ? 1 : 0;
  const char* failedKey = nullptr;
  // The chain stops at the first failure, so later settings are not attempted. Those written
  // before it stay written: if the folder fails, the new size is already stored. Saving again
  // writes all three from the start.
  if (!TarkuPISSConfigHelper::addOrUpdateGlobalIntegerSetting(kSizeKey, static_cast<int>(size)))
    failedKey = kSizeKey;
  else if (!TarkuPISSConfigHelper::addOrUpdateGlobalStringSetting(kFolderKey, folder.c_str()))
    failedKey = kFolderKey;
  else if (!TarkuPISSConfigHelper::addOrUpdateGlobalIntegerSetting(kStoreFramesKey, storeFrames))
    failedKey = kStoreFramesKey;
  if (failedKey) {
    vexo_logError("Stowbay: the cache setting %s could not be saved", failedKey);
    m_window.runAlert({"The cache settings could not be saved",
                       std::string("The setting \"") + failedKey +
                           "\" could not be written to the settings file \"" TARKU_PISS_CONFIG_FILE
                           "\". Your entries are kept; correct the problem and save again.",
                       {"OK"}});
    return false;
  }
  return true;
}
