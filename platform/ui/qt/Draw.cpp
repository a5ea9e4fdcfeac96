// The drawing helpers over QPainter (see ui/Draw.h).
#include "ui/Draw.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIcon>
#include <QLinearGradient>
#include <QPixmap>
#include <algorithm>
#include <cmath>

#include "ui/Kit.h"

namespace ui {

// Each component is clamped to 0..1 before the conversion, so 1.2 is painted as 1 and -0.1 as 0
// and QColor is not handed a value outside its normal range.
QColor toQColor(const Rgba& c) {
  auto clamp = [](float v) { return std::min(1.0f, std::max(0.0f, v)); };
  return QColor::fromRgbF(clamp(c.r), clamp(c.g), clamp(c.b), clamp(c.a));
}

Rgba fromQColor(const QColor& c) {
  return Rgba{static_cast<float>(c.redF()), static_cast<float>(c.greenF()), static_cast<float>(c.blueF()),
              static_cast<float>(c.alphaF())};
}

// --- Path --------------------------------------------------------------------

Path Path::rect(const Rect& r) {
  Path p;
  p.path_.addRect(QRectF(r.x, r.y, r.width, r.height));
  return p;
}

void Path::moveTo(Point p) { path_.moveTo(p.x, p.y); }

void Path::lineTo(Point p) { path_.lineTo(p.x, p.y); }

// The offset is taken from the path's current position, which Qt gives as (0, 0) while the path is
// still empty.
void Path::relativeLineTo(double dx, double dy) {
  const QPointF c = path_.currentPosition();
  path_.lineTo(c.x() + dx, c.y() + dy);
}

// Adds an arc as straight segments, after a line from wherever the path stood, so consecutive arcs
// join up by themselves. The sweep is brought to the sign the direction asks for: from 270 to 90
// not clockwise it is -180 + 360 = 180, and clockwise it stays -180. Angles grow from the x axis
// towards positive y, so "clockwise" looks reversed on a canvas whose y runs down.
void Path::arc(Point centre, double radius, double startDeg, double endDeg, bool clockwise) {
  const double toRad = M_PI / 180.0;
  double sweep = endDeg - startDeg;
  if (!clockwise && sweep < 0) sweep += 360;
  if (clockwise && sweep > 0) sweep -= 360;
  auto at = [&](double deg) {
    return QPointF(centre.x + radius * std::cos(deg * toRad), centre.y + radius * std::sin(deg * toRad));
  };
  // An empty path has no point to draw a line from, so the first arc starts the subpath instead.
  if (path_.elementCount() == 0) path_.moveTo(at(startDeg));
  else path_.lineTo(at(startDeg));
  // With radius 0 the point just added is the centre itself, which leaves a plain corner and needs
  // no segments.
  if (radius <= 0) return;
  // Short line segments: the shape does not depend on the y direction.
  const int steps = std::max(2, static_cast<int>(std::ceil(std::fabs(sweep) / 5.0)));
  // One segment covers at most 5 degrees: a sweep of 180 gives 36 steps, and a very small one
  // still gets two. The last step, i == steps, lands on the end angle.
  for (int i = 1; i <= steps; ++i) path_.lineTo(at(startDeg + sweep * i / steps));
}

void Path::close() { path_.closeSubpath(); }

// --- TextStyle ---------------------------------------------------------------

TextStyle TextStyle::system(int pixelSize, Rgba color) {
  TextStyle s;
  s.font = ui::font(FontKind::System, pixelSize);
  s.color = color;
  return s;
}

// Starts from system() so that the colour and the remaining defaults are the same, then swaps only
// the font.
TextStyle TextStyle::bold(int pixelSize, Rgba color) {
  TextStyle s = system(pixelSize, color);
  s.font = ui::font(FontKind::Bold, pixelSize);
  return s;
}

TextStyle TextStyle::fixed(int pixelSize, Rgba color) {
  TextStyle s = system(pixelSize, color);
  s.font = ui::font(FontKind::Fixed, pixelSize);
  return s;
}

namespace {

// The one place where a style becomes a QFont. measure() and drawText() both go through it, so a
// measured width matches what is drawn. The style's kerning is a fixed number of pixels added
// between letters, while setKerning(true) turns on the font's own pair kerning as well.
QFont styledFont(const TextStyle& style) {
  QFont f = style.font;
  f.setLetterSpacing(QFont::AbsoluteSpacing, style.kerning);
  f.setUnderline(style.underline);
  f.setKerning(true);
  return f;
}

}  // namespace

// --- Canvas ------------------------------------------------------------------

Canvas::Canvas(QPainter* painter) : painter_(painter) {}

// Turns the y axis up for an unflipped view: with height 100, y = 30 lands at 100 - 30 = 70 from
// the top. The change is added to the transform already there, so it belongs once, on a canvas
// nothing has been drawn on yet.
void Canvas::forView(Canvas* canvas, double height, bool flipped) {
  if (!flipped) {
    canvas->translate(0, height);
    canvas->scale(1, -1);
  }
}

void Canvas::save() { painter_->save(); }
void Canvas::restore() { painter_->restore(); }
void Canvas::translate(double dx, double dy) { painter_->translate(dx, dy); }
void Canvas::scale(double sx, double sy) { painter_->scale(sx, sy); }

// The final true combines the matrix with the current transform instead of replacing it; new
// coordinates pass through this matrix first. A point maps to x' = a*x + c*y + tx and y' = b*x +
// d*y + ty.
void Canvas::concat(double a, double b, double c, double d, double tx, double ty) {
  painter_->setWorldTransform(QTransform(a, b, c, d, tx, ty), true);
}

// Clips only ever narrow, because each is intersected with the one before. To widen again, wrap
// the clip in save() and restore().
void Canvas::clip(const Path& path) { painter_->setClipPath(path.qt(), Qt::IntersectClip); }

void Canvas::clipRect(const Rect& r) { painter_->setClipRect(QRectF(r.x, r.y, r.width, r.height), Qt::IntersectClip); }

void Canvas::setAntialias(bool on) { painter_->setRenderHint(QPainter::Antialiasing, on); }

bool Canvas::antialias() const { return painter_->testRenderHint(QPainter::Antialiasing); }

void Canvas::fill(const Path& path, const Rgba& color) { painter_->fillPath(path.qt(), toQColor(color)); }

void Canvas::fillRect(const Rect& r, const Rgba& color) {
  painter_->fillRect(QRectF(r.x, r.y, r.width, r.height), toQColor(color));
}

void Canvas::stroke(const Path& path, const Rgba& color, double width) {
  QPen pen(toQColor(color));
  pen.setWidthF(width);
  // A pen that is not cosmetic has its width scaled by the canvas transform, like the path itself.
  pen.setCosmetic(false);
  painter_->strokePath(path.qt(), pen);
}

void Canvas::strokeRect(const Rect& r, const Rgba& color, double width) { stroke(Path::rect(r), color, width); }

void Canvas::line(Point from, Point to, const Rgba& color, double width) {
  Path p;
  p.moveTo(from);
  p.lineTo(to);
  stroke(p, color, width);
}

// Orientation 1 runs from left to right; any other value runs along y from r.y to r.y + height.
// That is in canvas coordinates, so with y pointing up the start colour is at the bottom.
void Canvas::fillAxial(const Rect& r, const Rgba& start, const Rgba& end, int orientation) {
  Rgba s = start, e = end;
  s.a = e.a = 1;  // the fill is opaque whatever the colours' alpha
  QLinearGradient g = orientation == 1 ? QLinearGradient(r.x, r.y, r.x + r.width, r.y)
                                       : QLinearGradient(r.x, r.y, r.x, r.y + r.height);
  g.setColorAt(0, toQColor(s));
  g.setColorAt(1, toQColor(e));
  g.setSpread(QGradient::PadSpread);
  painter_->fillRect(QRectF(r.x, r.y, r.width, r.height), QBrush(g));
}

// Gives the rectangle after the current transform, as an upright box with a positive height. On an
// unflipped canvas 100 high, y 10 with height 20 becomes top 70, bottom 90. Under a rotation it is
// the bounding box. Callers must take it before they reset the transform.
QRectF Canvas::deviceRect(const Rect& r) const {
  return painter_->worldTransform().mapRect(QRectF(r.x, r.y, r.width, r.height));
}

// The height is that of the font, whatever the text, and no canvas transform enters into either
// number.
Size Canvas::measure(const std::string& text, const TextStyle& style) {
  const QFontMetricsF m(styledFont(style));
  const QString s = QString::fromStdString(text);
  return Size{m.horizontalAdvance(s), m.height()};
}

// Places the box through the canvas transform but draws the glyphs without it, so text stays
// upright on an unflipped canvas. A scale therefore changes the box and not the letter size, which
// is why the elision compares with the transformed width.
void Canvas::drawText(const Rect& r, const std::string& text, const TextStyle& style) {
  if (text.empty()) return;
  const QRectF d = deviceRect(r);
  const QFont f = styledFont(style);
  const QFontMetricsF m(f);
  QString s = QString::fromStdString(text);
  if (style.truncate != Truncate::None && m.horizontalAdvance(s) > d.width())
    s = m.elidedText(s, style.truncate == Truncate::Middle ? Qt::ElideMiddle : Qt::ElideRight, d.width());
  int flags = Qt::AlignTop | Qt::TextSingleLine;
  flags |= style.align == Align::Center ? Qt::AlignHCenter : style.align == Align::Right ? Qt::AlignRight : Qt::AlignLeft;
  painter_->save();
  // Must follow deviceRect(): the box is already transformed, and drawing it under the old
  // transform would apply that twice. The save and restore around it give the caller its state
  // back.
  painter_->setWorldTransform(QTransform());
  painter_->setFont(f);
  painter_->setPen(toQColor(style.color));
  painter_->setRenderHint(QPainter::TextAntialiasing, true);
  // A positive offset raises the text on screen, whichever way the canvas's own y runs.
  QRectF box = d.translated(0, -style.baselineOffset);
  // Text may run below the rectangle's bottom (Cocoa clips only to the
  // view), never above its top.
  box.setHeight(std::max(box.height(), m.height()));
  painter_->drawText(box, flags, s);
  painter_->restore();
}

// The point is the image's lower left corner, and the image is drawn upright at its own size. With
// p mapped to y = 90 and an image 20 high, the top goes to 70.
void Canvas::compositeToPoint(const QImage& image, Point p, double opacity) {
  if (image.isNull()) return;
  const QPointF d = painter_->worldTransform().map(QPointF(p.x, p.y));
  painter_->save();
  painter_->setWorldTransform(QTransform());
  painter_->setOpacity(opacity);
  painter_->drawImage(QPointF(d.x(), d.y() - image.height()), image);
  painter_->restore();
}

// Here the point is the top left corner, and the image hangs down from it on screen even when the
// canvas's y points up.
void Canvas::drawImage(const QImage& image, Point topLeft, double opacity) {
  if (image.isNull()) return;
  const QPointF d = painter_->worldTransform().map(QPointF(topLeft.x, topLeft.y));
  painter_->save();
  painter_->setWorldTransform(QTransform());
  painter_->setOpacity(opacity);
  painter_->drawImage(d, image);
  painter_->restore();
}

// Stretches the image to the transformed rectangle without keeping its proportions; smoothing is
// switched on for that scaling alone.
void Canvas::drawImageInRect(const QImage& image, const Rect& r, double opacity) {
  if (image.isNull()) return;
  const QRectF d = deviceRect(r);
  painter_->save();
  painter_->setWorldTransform(QTransform());
  painter_->setOpacity(opacity);
  painter_->setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter_->drawImage(d, image);
  painter_->restore();
}

void Canvas::copyToPoint(const QImage& image, Point p) {
  if (image.isNull()) return;
  const QPointF d = painter_->worldTransform().map(QPointF(p.x, p.y));
  painter_->save();
  painter_->setWorldTransform(QTransform());
  // Source mode replaces what is there, alpha included, so transparent pixels of the image clear
  // the target where compositeToPoint() would leave it showing.
  painter_->setCompositionMode(QPainter::CompositionMode_Source);
  painter_->drawImage(QPointF(d.x(), d.y() - image.height()), image);
  painter_->restore();
}

// --- ImageCanvas -------------------------------------------------------------

ImageCanvas::ImageCanvas(int width, int height, bool flipped)
    : image_(std::max(1, width), std::max(1, height), QImage::Format_ARGB32_Premultiplied) {
  // A new QImage holds undefined pixels, so they are cleared before anything is drawn. The minimum
  // of one pixel each way keeps the image from being null, which a painter could not begin on.
  image_.fill(Qt::transparent);
  painter_ = new QPainter(&image_);
  canvas_ = new Canvas(painter_);
  Canvas::forView(canvas_, height, flipped);
}

// The canvas only borrows the painter and goes first. The painter has to end before the image
// member is destroyed, since a paint device must outlive its active painter.
ImageCanvas::~ImageCanvas() {
  delete canvas_;
  if (painter_->isActive()) painter_->end();
  delete painter_;
}

// Ends the painting, so the canvas must not be drawn on afterwards. Calling it again just returns
// the same picture.
QImage ImageCanvas::finish() {
  if (painter_->isActive()) painter_->end();
  return image_;
}

// --- badge and application icon ----------------------------------------------

namespace {

double badgeHeight(BadgeSize size) { return size == BadgeSize::Small ? 18 : size == BadgeSize::Large ? 32 : 24; }

// The letters are 0.6 of the badge height, cut to whole pixels: 10 for 18, 14 for 24 and 19 for
// 32.
TextStyle badgeStyle(BadgeSize size) {
  TextStyle s = TextStyle::bold(static_cast<int>(badgeHeight(size) * 0.6), Rgba{1, 1, 1, 1});
  s.align = Align::Center;
  return s;
}

}  // namespace

// The width is never below the height, so short numbers get a round badge. At height 24, text 8
// wide needs 8 + 12 = 20 and gets 24, while text 15 wide gets 27.
Size badgeSize(int count, BadgeSize size) {
  const double h = badgeHeight(size);
  const Size text = Canvas::measure(std::to_string(count), badgeStyle(size));
  return Size{std::max(h, std::ceil(text.width + h * 0.5)), h};
}

QImage badgeImage(int count, BadgeSize size) {
  const Size s = badgeSize(count, size);
  ImageCanvas image(static_cast<int>(s.width), static_cast<int>(s.height), true);
  Canvas& c = image.canvas();
  c.setAntialias(true);
  const double r = s.height / 2;
  Path pill;
  // Two half circles make the pill: the line that the second arc draws to its first point is the
  // top side, and close() adds the bottom one. The radius is half a pixel short to draw the
  // outline in from the image's edge.
  pill.arc(Point{r, r}, r - 0.5, 90, 270);
  pill.arc(Point{s.width - r, r}, r - 0.5, 270, 90);
  pill.close();
  c.fill(pill, Rgba{0.86f, 0.08f, 0.08f, 1});
  c.stroke(pill, Rgba{1, 1, 1, 1}, 1.5);
  const TextStyle style = badgeStyle(size);
  // Any digit would do here, because the height comes from the font; the text is then centred by
  // splitting the space left over.
  const double th = Canvas::measure("0", style).height;
  c.drawText(Rect{0, (s.height - th) / 2, s.width, th}, std::to_string(count), style);
  return image.finish();
}

namespace AppIcon {

namespace {
QImage& stored() {
  static QImage icon;
  return icon;
}
}  // namespace

// A null image leaves the earlier icon in place. The image is kept even when no GUI application
// runs, but the window icon is set only with one, since QPixmap needs it.
void set(const QImage& image) {
  if (image.isNull()) return;
  stored() = image;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
}

QImage current() { return stored(); }

}  // namespace AppIcon

}  // namespace ui
