/*
 * Turns one brightness number into the theme's greys, asking the registered source for it when the
 * shared instance is first needed.
 */
#include "UISettings.h"

#include <cstdlib>

namespace {

UISettings::BrightnessSource g_source = nullptr;

}  // namespace

void UISettings::setBrightnessSource(BrightnessSource source) { g_source = source; }

UISettings& UISettings::instance() {
  static UISettings* one = [] {
    int b = -100;
    // A failing source may have changed b, so the default is set again.
    if (!g_source || !g_source(&b)) b = -100;
    return new UISettings(b);
  }();
  return *one;
}

ui::Rgba UISettings::scaleColor(const ui::Rgba& color, float brightnessFactor) {
  return ui::scaleBrightness(color, brightnessFactor);
}

ui::Rgba UISettings::getBaseColor() const {
  // -100 or less gives 0.28, -50 gives 116/255 and 100 gives 216/255; from 180 up the result is
  // capped at 1.
  const int b = m_nBrightness;
  float v;
  if (b <= -100) v = 0.28f;
  else if (b < 0) v = static_cast<float>(166 - std::abs(b)) / 255.0f;
  else v = static_cast<float>(166 + b / 2) / 255.0f;
  if (v > 1) v = 1;
  return grey(v);
}

ui::Rgba UISettings::getDetailViewValueColor() const {
  if (isUsingBrightColorScheme()) return grey(0);
  return ui::Rgba{193.0f / 255.0f, 217.0f / 255.0f, 229.0f / 255.0f, 1};
}
