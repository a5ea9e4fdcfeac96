// The companion programs' dark theme: every colour derives from one grey
// that the user can shift with the integer user default "brightness"
// (absent: -100, the default dark look). One instance per process; the
// brightness is read once, when the instance is made. No toolkit here.
#pragma once

#include "ui/Color.h"

class UISettings {
 public:
  // The one instance; made on first use with the brightness source's value.
  static UISettings& instance();
  // Where the first instance reads "brightness"; answers false when the
  // default is absent. Set before the first instance() call.
  using BrightnessSource = bool (*)(int* value);
  static void setBrightnessSource(BrightnessSource source);

  // A theme of its own (tests and previews).
  explicit UISettings(int brightness, int triangleHorizOffset = 10)
      : m_nTriangleHorizOffset(triangleHorizOffset), m_nBrightness(brightness) {}

  int brightness() const { return m_nBrightness; }
  static ui::Rgba scaleColor(const ui::Rgba& color, float brightnessFactor);
  static ui::Rgba grey(float v) { return ui::Rgba{v, v, v, 1}; }

  ui::Rgba getBaseColor() const;
  ui::Rgba getBackgroundColor() const { return getBaseColor(); }
  ui::Rgba getDetailViewBackgroundColor() const { return getBackgroundColor(); }
  ui::Rgba getDetailViewTitleBackgroundColor() const { return scaled(1.1f); }
  ui::Rgba getDetailViewLabelColor() const { return isUsingBrightColorScheme() ? grey(0) : grey(0.95f); }
  ui::Rgba getDetailViewValueColor() const;
  ui::Rgba getDetailViewTitleColor() const { return isUsingBrightColorScheme() ? grey(0) : grey(0.95f); }
  ui::Rgba getQueuedItemsBackgroundColor() const { return scaled(1.05f); }
  ui::Rgba getQueuedItemsHighlightColor() const { return scaled(0.85f); }
  ui::Rgba getQueuedItemsOutlineHighlightColor() const { return scaled(1.5f); }
  ui::Rgba getQueuedItemsOutlineShadowColor() const { return scaled(0.7f); }
  ui::Rgba getHeaderGradientStartColor() const { return scaled(0.9f); }
  ui::Rgba getHeaderGradientEndColor() const { return scaled(1.3f); }
  ui::Rgba getHeaderOutlineHighlightColor() const { return scaled(1.5f); }
  ui::Rgba getHeaderOutlineShadowColor() const { return scaled(0.7f); }
  ui::Rgba getHeaderTitleColor() const { return isUsingBrightColorScheme() ? grey(0) : grey(0.95f); }
  int getTriangleHorizOffset() const { return m_nTriangleHorizOffset; }
  ui::Rgba getDividerLineHighlight() const { return grey(90.0f / 255.0f); }
  ui::Rgba getDividerLineShadow() const { return grey(39.0f / 255.0f); }
  ui::Rgba getScrollKnobOutlineColor() const { return scaled(0.7f); }
  ui::Rgba getScrollKnobGradientStartColor() const { return scaled(1.4f); }
  ui::Rgba getScrollKnobGradientEndColor() const { return scaled(1.0f); }
  ui::Rgba getScrollSlotGradientStartColor() const { return scaled(0.88f); }
  ui::Rgba getScrollSlotGradientEndColor() const { return scaled(1.2f); }
  ui::Rgba getButtonStartGradientColor() const { return grey(0.4f); }
  ui::Rgba getButtonEndGradientColor() const { return grey(0.27f); }
  bool isUsingBrightColorScheme() const { return m_nBrightness > -74; }

 private:
  ui::Rgba scaled(float f) const { return scaleColor(getBaseColor(), f); }
  int m_nTriangleHorizOffset;
  int m_nBrightness;
};
