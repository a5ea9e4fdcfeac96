// Colours: floating-point RGBA (0..1, sRGB) and the HSB conversions the
// drawing code works with.
#pragma once

#include <stdint.h>

namespace ui {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
  // From 16-bit channels (0..0xFFFF), as Carbon colours are given.
  static Rgba fromRgb16(uint16_t r, uint16_t g, uint16_t b);
  // 8-bit channels, rounded.
  int red8() const;
  int green8() const;
  int blue8() const;
  int alpha8() const;
};

struct Hsb {
  float hue = 0;         // 0..1 (a full turn)
  float saturation = 0;  // 0..1
  float brightness = 0;  // 0..1
};

Hsb toHsb(const Rgba& c);
Rgba fromHsb(const Hsb& hsb, float alpha = 1);
// HSB brightness times factor, capped at 1; hue, saturation and alpha kept.
Rgba scaleBrightness(const Rgba& c, float factor);

bool operator==(const Rgba& a, const Rgba& b);

}  // namespace ui
