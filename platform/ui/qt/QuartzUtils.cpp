// The shared gradient fill and rounded-rectangle path (see ui/QuartzUtils.h).
#include "ui/QuartzUtils.h"

namespace QuartzUtils {

// Antialiasing is off for the fill, so the rectangle's edges are not blended with what lies beside
// them, and the caller's setting is put back afterwards.
void gradientFillRectangle(ui::Canvas& canvas, const ui::Rect& rect, const ui::Rgba& start, const ui::Rgba& end,
                           int orientation) {
  const bool aa = canvas.antialias();
  canvas.setAntialias(false);
  canvas.fillAxial(rect, start, end, orientation);
  canvas.setAntialias(aa);
}

// The arcs are centred on the corners of the rectangle inset by radius, and the relative lines
// join their ends. For 100 by 40 at the origin with radius 10 the inset is 80 by 20 at (10, 10). A
// radius above half the shorter side would make an inset side negative.
ui::Path bezierPathWithRoundedRect(const ui::Rect& rect, double radius) {
  const ui::Rect in{rect.x + radius, rect.y + radius, rect.width - 2 * radius, rect.height - 2 * radius};
  ui::Path p;
  p.arc(ui::Point{in.x, in.y}, radius, 180, 270);
  p.relativeLineTo(in.width, 0);
  p.arc(ui::Point{in.right(), in.y}, radius, 270, 360);
  p.relativeLineTo(0, in.height);
  p.arc(ui::Point{in.right(), in.bottom()}, radius, 0, 90);
  p.relativeLineTo(-in.width, 0);
  p.arc(ui::Point{in.x, in.bottom()}, radius, 90, 180);
  p.close();
  return p;
}

}  // namespace QuartzUtils
