// Drawing helpers shared by the companion programs' own looks.
//
//   Canvas       a QPainter with the drawing model the programs' views are
//                written against: a current transform (save/restore,
//                translate, scale, concat), paths built from lines and arcs,
//                clip, fill and 1-point stroke, anti-aliasing switched on and
//                off, two-stop axial gradients, upright text and images.
//                Views whose y grows upwards start with translate(0, h),
//                scale(1, -1) (Canvas::forView does it), so the drawing code
//                uses the coordinates it was designed in.
//   Path         rectangles, lines and arcs in explicit point maths (the
//                angles count counter-clockwise from the positive x axis in
//                the path's own coordinates), so a path is the same shape
//                under either y direction.
//   TextStyle    font, colour, alignment, kerning (absolute letter spacing),
//                underline, truncation (tail or middle), baseline offset.
//   ImageCanvas  an off-screen ARGB picture of a given size to draw into.
//   drawBadge    a count badge: a red rounded pill with white bold digits.
//   AppIcon      makes a picture the application's window and task-bar icon.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <string>

#include "ui/Color.h"
#include "ui/Geometry.h"

class QWidget;

namespace ui {

QColor toQColor(const Rgba& c);
Rgba fromQColor(const QColor& c);

class Path {
 public:
  Path() = default;
  static Path rect(const Rect& r);
  void moveTo(Point p);
  void lineTo(Point p);
  // A line by (dx, dy) from the current point.
  void relativeLineTo(double dx, double dy);
  // An arc of the circle (centre, radius) from startDeg to endDeg,
  // counter-clockwise (increasing angle) when clockwise is false. Starts
  // the path with its first point when the path is empty, else joins it
  // with a line.
  void arc(Point centre, double radius, double startDeg, double endDeg, bool clockwise = false);
  void close();
  bool isEmpty() const { return path_.elementCount() == 0; }
  const QPainterPath& qt() const { return path_; }

 private:
  QPainterPath path_;
};

enum class Align { Left, Center, Right };
enum class Truncate { None, Tail, Middle };

struct TextStyle {
  QFont font;
  Rgba color;
  Align align = Align::Left;
  double kerning = 0;  // extra space between letters, in points
  bool underline = false;
  Truncate truncate = Truncate::None;
  double baselineOffset = 0;  // raises the text, in points
  // The system font of the pixel size, black, left-aligned.
  static TextStyle system(int pixelSize, Rgba color = Rgba{0, 0, 0, 1});
  static TextStyle bold(int pixelSize, Rgba color = Rgba{0, 0, 0, 1});
  static TextStyle fixed(int pixelSize, Rgba color = Rgba{0, 0, 0, 1});
};

class Canvas {
 public:
  // Draws through the painter (which stays the caller's).
  explicit Canvas(QPainter* painter);
  // A canvas for a widget's paint event: for an unflipped view the
  // coordinates start with y up from the bottom edge (height h).
  static void forView(Canvas* canvas, double height, bool flipped);

  void save();
  void restore();
  void translate(double dx, double dy);
  void scale(double sx, double sy);
  // Concatenates the affine transform (a b c d tx ty) as Quartz does.
  void concat(double a, double b, double c, double d, double tx, double ty);
  void clip(const Path& path);
  void clipRect(const Rect& r);
  void setAntialias(bool on);
  bool antialias() const;

  void fill(const Path& path, const Rgba& color);
  void fillRect(const Rect& r, const Rgba& color);
  // A 1-point (or width) line centred on the path.
  void stroke(const Path& path, const Rgba& color, double width = 1);
  void strokeRect(const Rect& r, const Rgba& color, double width = 1);
  void line(Point from, Point to, const Rgba& color, double width = 1);
  // Fills r with a two-stop linear gradient: orientation 0 runs from the
  // start colour at r's minimum y to the end colour at its maximum y (in
  // the current coordinates), 1 from the minimum x to the maximum x. Both
  // stops are drawn opaque (their alpha values are ignored); the
  // anti-aliasing setting is kept.
  void fillAxial(const Rect& r, const Rgba& start, const Rgba& end, int orientation);

  // Text, always upright, in the rectangle r of the current coordinates
  // (its top edge is the smaller-y edge in device terms). One line; the
  // text is cut to the rectangle's width as the style says.
  void drawText(const Rect& r, const std::string& text, const TextStyle& style);
  // The text's size (width with kerning, line height).
  static Size measure(const std::string& text, const TextStyle& style);
  // Draws the picture upright with its bottom-left corner at p (in the
  // current coordinates, as an unflipped view sees it): in a y-down
  // (flipped) coordinate system p is the bottom-left too, so the picture
  // covers p.y - height .. p.y. Source-over, at the opacity.
  void compositeToPoint(const QImage& image, Point p, double opacity = 1);
  // Draws the picture upright with its top-left device corner at the point
  // the current transform maps topLeft to (top-left in a flipped view).
  void drawImage(const QImage& image, Point topLeft, double opacity = 1);
  // Draws the picture upright stretched into r.
  void drawImageInRect(const QImage& image, const Rect& r, double opacity = 1);
  // Copies the picture (source copy: its transparent pixels replace what
  // is there) with its bottom-left at p.
  void copyToPoint(const QImage& image, Point p);

  QPainter* painter() const { return painter_; }

 private:
  QRectF deviceRect(const Rect& r) const;
  QPainter* painter_;
};

// An off-screen picture (ARGB32 premultiplied, transparent) with a canvas
// over it; the canvas is y-up (Quartz's image coordinates) unless flipped.
class ImageCanvas {
 public:
  ImageCanvas(int width, int height, bool flipped = false);
  ~ImageCanvas();
  ImageCanvas(const ImageCanvas&) = delete;
  ImageCanvas& operator=(const ImageCanvas&) = delete;
  Canvas& canvas() { return *canvas_; }
  // Ends the drawing and answers the picture.
  QImage finish();

 private:
  QImage image_;
  QPainter* painter_;
  Canvas* canvas_;
};

// The count badge in its medium size (24 points high, at least as wide):
// a red rounded pill with white bold digits. Its size for the count.
enum class BadgeSize { Small, Medium, Large };
Size badgeSize(int count, BadgeSize size = BadgeSize::Medium);
QImage badgeImage(int count, BadgeSize size = BadgeSize::Medium);

// The application's icon (window and task bar) of this process. A null
// picture is ignored. current() answers the last picture set.
namespace AppIcon {
void set(const QImage& image);
QImage current();
}  // namespace AppIcon

}  // namespace ui
