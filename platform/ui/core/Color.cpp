/*
 * Converts colours between RGBA, HSB and 8-bit channels, and reads a Value as text or as a whole
 * number. scaleBrightness goes through toHsb and fromHsb, which must agree on the order of the six
 * hue sectors.
 */
#include <math.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/Color.h"
#include "ui/Value.h"

namespace ui {

namespace {
// Clamped first, so channels out of range end at 0 or 255; 0.5 gives 127.5, which rounds to 128.
int to8(float v) { return static_cast<int>(lroundf(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }
}  // namespace

Rgba Rgba::fromRgb16(uint16_t r, uint16_t g, uint16_t b) {
  return Rgba{r / 65535.0f, g / 65535.0f, b / 65535.0f, 1.0f};
}
int Rgba::red8() const { return to8(r); }
int Rgba::green8() const { return to8(g); }
int Rgba::blue8() const { return to8(b); }
int Rgba::alpha8() const { return to8(a); }

bool operator==(const Rgba& a, const Rgba& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

Hsb toHsb(const Rgba& c) {
  float mx = std::max({c.r, c.g, c.b});
  float mn = std::min({c.r, c.g, c.b});
  float d = mx - mn;
  Hsb out;
  out.brightness = mx;
  out.saturation = mx > 0 ? d / mx : 0;
  // Greys leave here with hue 0, which also keeps d from being a zero divisor below.
  if (d <= 0) return out;
  float h;
  if (mx == c.r) {
    h = (c.g - c.b) / d;
    // Red with more blue than green: {1, 0, 0.5} gives -0.5, moved to 5.5, so the hue is about
    // 0.917.
    if (h < 0) h += 6;
  } else if (mx == c.g) {
    h = (c.b - c.r) / d + 2;
  } else {
    h = (c.r - c.g) / d + 4;
  }
  out.hue = h / 6;
  return out;
}

Rgba fromHsb(const Hsb& hsb, float alpha) {
  float h = hsb.hue - floorf(hsb.hue);
  float s = std::clamp(hsb.saturation, 0.0f, 1.0f);
  float v = std::clamp(hsb.brightness, 0.0f, 1.0f);
  float sector = h * 6;
  // A tiny negative hue can round up to a full 1 above and give sector 6; the remainder takes it
  // back to 0.
  int i = static_cast<int>(floorf(sector)) % 6;
  float f = sector - floorf(sector);
  float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  switch (i) {
    case 0: return {v, t, p, alpha};
    case 1: return {q, v, p, alpha};
    case 2: return {p, v, t, alpha};
    case 3: return {p, q, v, alpha};
    case 4: return {t, p, v, alpha};
    default: return {v, p, q, alpha};
  }
}

Rgba scaleBrightness(const Rgba& c, float factor) {
  Hsb hsb = toHsb(c);
  hsb.brightness = std::min(1.0f, hsb.brightness * factor);
  return fromHsb(hsb, c.a);
}

std::string valueText(const Value& v) {
  if (auto s = std::get_if<std::string>(&v)) return *s;
  if (auto n = std::get_if<long long>(&v)) return std::to_string(*n);
  if (auto d = std::get_if<double>(&v)) {
    char buf[64];
    // Six significant digits are kept: 1234567.0 becomes "1.23457e+06".
    snprintf(buf, sizeof buf, "%g", *d);
    return buf;
  }
  return "";
}

long long valueInt(const Value& v) {
  // Reads the leading number: "12abc" gives 12, "abc" gives 0.
  if (auto s = std::get_if<std::string>(&v)) return strtoll(s->c_str(), nullptr, 10);
  if (auto n = std::get_if<long long>(&v)) return *n;
  if (auto d = std::get_if<double>(&v)) return static_cast<long long>(*d);
  return 0;
}

}  // namespace ui
