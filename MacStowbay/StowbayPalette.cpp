/*
 * Reads one brightness number from the defaults file and computes every colour from it on request.
 * The number becomes a base grey, and most getters scale that grey by a fixed factor, so a change
 * to getBaseColor shifts nearly the whole palette; only the text colours choose between two fixed
 * values. The layout helpers below are pure arithmetic and share no state with the palette.
 */
#include "StowbayPalette.h"

#include "MacFolders.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

namespace {
ui::Rgba grey(float v) { return ui::Rgba{v, v, v, 1}; }
}  // namespace

UISettings& UISettings::instance() {
  // Initialised on the first call only, so an edit to the defaults file takes effect in the next
  // process.
  static UISettings settings(readBrightnessDefault(defaultsFile()));
  return settings;
}

std::string UISettings::defaultsFile() {
  const std::string folder = MacFolderPath(kMacPreferencesFolder, false);
  // An empty folder path is passed on as an empty file name, which readBrightnessDefault treats as
  // a missing file.
  return folder.empty() ? std::string() : folder + "/Stowbay.defaults";
}

// Reads to the end of the file, so the last valid "brightness" line wins and a malformed one
// leaves the earlier value in place.
int UISettings::readBrightnessDefault(const std::string& defaultsFile) {
  FILE* f = defaultsFile.empty() ? nullptr : fopen(defaultsFile.c_str(), "re");
  if (!f) return kBrightnessAbsent;
  int value = kBrightnessAbsent;
  char line[512];
  while (fgets(line, sizeof line, f)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t eq = text.find('=');
    // The key must match exactly; "brightness =5" is skipped because of the space before the sign.
    if (eq == std::string::npos || text.substr(0, eq) != "brightness") continue;
    const std::string number = text.substr(eq + 1);
    char* end = nullptr;
    errno = 0;
    const long v = strtol(number.c_str(), &end, 10);
    // The whole rest of the line must be a number, so "12x" is refused. errno catches values too
    // large for long, and the range test those too large for int.
    if (!number.empty() && end && *end == '\0' && errno == 0 && v >= INT_MIN && v <= INT_MAX)
      value = static_cast<int>(v);
  }
  fclose(f);
  return value;
}

// Brightness -50 gives 116/255, about 0.45, and 40 gives 186/255, about 0.73. The first branch
// takes everything down to INT_MIN, so abs sees only -99 to -1. From 180 up the sum exceeds 255
// and the final min holds the level at 1.
ui::Rgba UISettings::getBaseColor() const {
  const int b = m_nBrightness;
  float level;
  if (b <= -100)
    level = 0.28f;
  else if (b < 0)
    level = static_cast<float>(166 - abs(b)) / 255.0f;
  else
    level = static_cast<float>(166 + b / 2) / 255.0f;  // integer halving: toward zero
  return grey(std::min(level, 1.0f));
}

ui::Rgba UISettings::scaleColor(const ui::Rgba& colour, float brightnessFactor) {
  return ui::scaleBrightness(colour, brightnessFactor);
}

ui::Rgba UISettings::getClrFillPrimary() const { return getBaseColor(); }
ui::Rgba UISettings::getClrFillSecondary() const { return scaled(0.9f); }
ui::Rgba UISettings::getClrFillToolbar() const { return scaled(1.15f); }
ui::Rgba UISettings::getClrTextOutlineView() const {
  // The default of -100 gives the light grey text; -74 still does, and -73 is the first value with
  // black.
  return isUsingBrightColorScheme() ? ui::Rgba{0, 0, 0, 1} : grey(0.76f);
}
ui::Rgba UISettings::getClrTextTableHeader() const { return getClrTextOutlineView(); }
ui::Rgba UISettings::getClrTextStats() const { return getClrTextOutlineView(); }
ui::Rgba UISettings::getClrHeaderGradStart() const { return scaled(1.2f); }
ui::Rgba UISettings::getClrHeaderGradEnd() const { return scaled(0.85f); }
ui::Rgba UISettings::getClrHeaderOutlineHighlight() const { return scaled(2.0f); }
ui::Rgba UISettings::getClrHeaderOutlineShadow() const { return scaled(0.7f); }
ui::Rgba UISettings::getClrOutlineViewHighlight() const { return scaled(0.75f); }
ui::Rgba UISettings::getClrScrollKnobGradStart() const { return scaled(1.3f); }
ui::Rgba UISettings::getClrScrollKnobGradEnd() const { return scaled(0.95f); }
ui::Rgba UISettings::getClrScrollSlotGradStart() const { return scaled(0.65f); }
ui::Rgba UISettings::getClrScrollSlotGradEnd() const { return scaled(1.5f); }

namespace stowbaylayout {

void columnWidths(double outlineWidth, double out[4]) {
  // 270 is the sum of the three fixed widths and has to change with them. A width of 600 leaves
  // 330 here.
  out[0] = outlineWidth - 270;
  out[1] = 60;
  out[2] = 60;
  out[3] = 150;
}

double roundedRectRadius(const ui::Rect& rect, double radius) {
  // A 100 by 16 rectangle with radius 10 gets 8, so opposite corners never overlap.
  return std::min(radius, std::min(rect.width, rect.height) / 2);
}

// Top and height move together, so the bottom edge stays put: y 20 and height 18 become 21 and 17,
// both ending at 38.
ui::Rect selectionBand(const ui::Rect& row) { return ui::Rect{row.x, row.y + 1, row.width, row.height - 1}; }

}  // namespace stowbaylayout
