// Draws Quevane's pictures into a Resources folder: the row icons, the two
// dock icons, the disclosure triangles, the history's reveal and play
// pictures and the scroller arrows.
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

// A new QImage has undefined pixels, so the fill is needed: the shapes cover only part of the
// picture, and the rest must stay transparent.
QImage blank(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  return image;
}

// A film frame with a play mark: the application's picture.
QImage appPicture(int size, const QColor& accent) {
  QImage image = blank(size, size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Measures scale with size, so the 32, 80 and 128 pictures share one design. Only the outline
  // has a floor: size 32 would give 0.8 and is raised to 1, while 128 gives 3.2.
  const double m = size * 0.08;
  QLinearGradient g(0, 0, 0, size);
  g.setColorAt(0, QColor(90, 90, 96));
  g.setColorAt(1, QColor(40, 40, 44));
  p.setPen(QPen(QColor(20, 20, 20), std::max(1.0, size / 40.0)));
  p.setBrush(g);
  p.drawRoundedRect(QRectF(m, m, size - 2 * m, size - 2 * m), size * 0.15, size * 0.15);
  p.setBrush(accent);
  // Set only after the frame is drawn, so the frame has an outline and the play mark has none.
  p.setPen(Qt::NoPen);
  QPainterPath play;
  play.moveTo(size * 0.38, size * 0.3);
  play.lineTo(size * 0.72, size * 0.5);
  play.lineTo(size * 0.38, size * 0.7);
  play.closeSubpath();
  p.drawPath(play);
  return image;
}

// Corners keep at least 1 from the borders, leaving room for smoothed edges. Size 10 pointing
// right uses (2, 1), (9, 5) and (2, 9).
QImage triangle(int size, int direction, const QColor& colour) {
  // direction 0: pointing right (collapsed), 1: pointing down (expanded).
  QImage image = blank(size, size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  QPainterPath t;
  if (direction == 0) {
    t.moveTo(2, 1);
    t.lineTo(size - 1, size / 2.0);
    t.lineTo(2, size - 1);
  } else {
    t.moveTo(1, 2);
    t.lineTo(size - 1, 2);
    t.lineTo(size / 2.0, size - 1);
  }
  t.closeSubpath();
  p.drawPath(t);
  return image;
}

QImage arrow(int size, int direction) {
  // 0 up, 1 down, 2 left, 3 right
  QImage image = blank(size, size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(200, 200, 200));
  // The origin moves to the centre first, so the rotation turns the arrow in place. The path below
  // points up, as y grows downwards, and positive angles turn clockwise: 90 makes it point right.
  p.translate(size / 2.0, size / 2.0);
  p.rotate(direction == 0 ? 0 : direction == 1 ? 180 : direction == 2 ? 270 : 90);
  QPainterPath t;
  t.moveTo(0, -size * 0.25);
  t.lineTo(size * 0.25, size * 0.2);
  t.lineTo(-size * 0.25, size * 0.2);
  t.closeSubpath();
  p.drawPath(t);
  return image;
}

QImage magnifier(int size) {
  QImage image = blank(size, size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(230, 230, 230), 2));
  // No brush is set, so the lens stays hollow. At size 16 it spans 2 to 10.8, and the handle runs
  // from 8.8 to 14, meeting the ring at its lower right.
  p.drawEllipse(QRectF(2, 2, size * 0.55, size * 0.55));
  p.drawLine(QPointF(size * 0.55, size * 0.55), QPointF(size - 2, size - 2));
  return image;
}

}  // namespace

// Returns 2 without a folder argument and 1 when the folder or a picture cannot be written. The
// first failed save stops the run, leaving the pictures already written in place.
int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: quevane_pictures <Resources folder>\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  const QString dir = QString::fromLocal8Bit(argv[1]);
  // mkpath also succeeds for a folder that already exists, so a repeated run overwrites the
  // pictures.
  if (!QDir().mkpath(dir)) return 1;
  struct Picture {
    const char* name;
    QImage image;
  };
  const Picture pictures[] = {
      {"icon.png", appPicture(32, QColor(196, 0, 2))},
      {"iconAE7.png", appPicture(32, QColor(120, 90, 220))},
      {"full_ap2.png", appPicture(128, QColor(196, 0, 2))},
      {"scaled_ap2.png", appPicture(80, QColor(196, 0, 2))},
      {"collapsed.png", triangle(10, 0, QColor(230, 230, 230))},
      {"expanded.png", triangle(10, 1, QColor(230, 230, 230))},
      {"expanded_r.png", triangle(10, 1, QColor(230, 230, 230))},
      {"reveal.png", magnifier(16)},
      {"play.png", triangle(16, 0, QColor(230, 230, 230))},
      {"scrollarrow_up.png", arrow(15, 0)},
      {"scrollarrow_dn.png", arrow(15, 1)},
      {"scrollarrow_lt.png", arrow(15, 2)},
      {"scrollarrow_rt.png", arrow(15, 3)},
  };
  for (const Picture& pic : pictures)
    if (!pic.image.save(dir + "/" + pic.name, "PNG")) {
      fprintf(stderr, "quevane_pictures: cannot write %s\n", pic.name);
      return 1;
    }
  return 0;
}
