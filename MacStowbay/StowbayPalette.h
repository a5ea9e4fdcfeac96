// Stowbay's palette and the measures of its views that are plain numbers:
// every colour derives from one base grey that the "brightness" user
// default shifts (-100, the dark default, when absent).
#pragma once

#include <string>

#include "ui/Color.h"
#include "ui/Geometry.h"

class UISettings {
 public:
  static constexpr int kBrightnessAbsent = -100;

  // The process's one palette; its brightness is fixed when first asked:
  // the "brightness" user default, read once.
  static UISettings& instance();
  // The integer "brightness" of a user-defaults file of "key=value" lines,
  // kBrightnessAbsent when the file, the key or a number is missing.
  static int readBrightnessDefault(const std::string& defaultsFile);
  // Stowbay's defaults file: "Stowbay.defaults" in the preferences folder.
  static std::string defaultsFile();

  explicit UISettings(int brightness) : m_nBrightness(brightness) {}
  int brightness() const { return m_nBrightness; }

  ui::Rgba getBaseColor() const;
  static ui::Rgba scaleColor(const ui::Rgba& colour, float brightnessFactor);
  // Above -74 the texts are black.
  bool isUsingBrightColorScheme() const { return m_nBrightness > -74; }

  ui::Rgba getClrFillPrimary() const;
  ui::Rgba getClrFillSecondary() const;
  ui::Rgba getClrFillToolbar() const;
  ui::Rgba getClrTextOutlineView() const;
  ui::Rgba getClrTextTableHeader() const;
  ui::Rgba getClrTextStats() const;
  ui::Rgba getClrHeaderGradStart() const;
  ui::Rgba getClrHeaderGradEnd() const;
  ui::Rgba getClrHeaderOutlineHighlight() const;
  ui::Rgba getClrHeaderOutlineShadow() const;
  ui::Rgba getClrOutlineViewHighlight() const;
  ui::Rgba getClrScrollKnobGradStart() const;
  ui::Rgba getClrScrollKnobGradEnd() const;
  ui::Rgba getClrScrollSlotGradStart() const;
  ui::Rgba getClrScrollSlotGradEnd() const;

 private:
  ui::Rgba scaled(float factor) const { return scaleColor(getBaseColor(), factor); }
  int m_nBrightness;
};

namespace stowbaylayout {

// Widths of the outline's four columns for an outline of the given width:
// the first takes what the fixed 60, 60 and 150 points leave.
void columnWidths(double outlineWidth, double out[4]);

// The rounded rectangle's corner radius: at most half the smaller side.
double roundedRectRadius(const ui::Rect& rect, double radius);

// The band painted for a selected row: one point off its top.
ui::Rect selectionBand(const ui::Rect& row);

}  // namespace stowbaylayout
