// Geometry shared by every window of every program.
//   Point, Size, Rect  Cocoa-style values {x, y, w, h}; whether y grows up or
//                      down is up to the caller (see Window and View).
//   RectTLBR           Carbon rectangles {top, left, bottom, right} in window
//                      content coordinates, y down.
// One point is one logical pixel.
#pragma once

namespace ui {

struct Point {
  double x = 0;
  double y = 0;
};

struct Size {
  double width = 0;
  double height = 0;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  bool contains(Point p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
};

struct RectTLBR {
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

inline bool operator==(const RectTLBR& a, const RectTLBR& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

}  // namespace ui
