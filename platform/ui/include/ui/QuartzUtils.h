// The companion programs' two shared drawing operations, in their queue
// window form: a two-colour axial gradient fill and a rounded-rectangle
// path (the radius is not limited to the rectangle's size; radius 0 is the
// rectangle).
#pragma once

#include "ui/Draw.h"

namespace QuartzUtils {
// Fills the rectangle with the gradient; orientation 0 runs from the start
// colour at the rectangle's lower y edge (in the canvas's coordinates), 1
// from its left edge. The fill is opaque whatever the colours' alpha and is
// drawn with anti-aliasing off (the canvas's setting is restored).
void gradientFillRectangle(ui::Canvas& canvas, const ui::Rect& rect, const ui::Rgba& start, const ui::Rgba& end,
                           int orientation);
// With the inner rectangle = the rectangle inset by the radius: arcs of the
// radius around its four corners (counter-clockwise, starting at min x,
// min y from 180 to 270 degrees), joined by lines, closed.
ui::Path bezierPathWithRoundedRect(const ui::Rect& rect, double radius);
}  // namespace QuartzUtils
