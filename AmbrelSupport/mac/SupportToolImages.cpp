// Draws the support tool's image resources into a folder: the four pane
// button images and the renderer table's status images.
#include <stdio.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <string>

namespace {

// A new QImage holds undefined pixels, so the fill is what makes the background transparent;
// whatever a drawing leaves uncovered stays see-through in the PNG.
QImage canvas(int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

// A failed write is reported on the standard error and returned as false; it does not end the
// program, so main goes on to the next image.
bool save(const QImage& img, const QString& folder, const QString& name) {
  const QString path = folder + "/" + name;
  if (img.save(path, "PNG")) return true;
  fprintf(stderr, "cannot write %s\n", path.toUtf8().constData());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    // Exit codes: 2 for a wrong call, 1 when the folder cannot be made or an image cannot be
    // written, 0 when each image was saved.
    fprintf(stderr, "usage: supporttool_images FOLDER\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(folder)) return 1;
  bool ok = true;
  const QColor light(220, 220, 220), accent(120, 170, 230);

  {  // Information: a circle with an "i".
    QImage img = canvas(32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(light, 2));
    p.setBrush(accent);
    // The circle spans 3 to 29 and its pen of width 2 adds one pixel on each side, so the outline
    // covers 2 to 30 and is not cut off by the 32-pixel canvas.
    p.drawEllipse(QRectF(3, 3, 26, 26));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(14.5, 8, 3, 3));
    p.drawRect(QRectF(14.5, 13, 3, 11));
    p.end();
    // The &= calls save whatever ok holds, so one failed image does not keep the others from being
    // drawn, yet ok stays false to the end.
    ok &= save(img, folder, "Information.png");
  }
  {  // 3D Renderers: a cube.
    QImage img = canvas(32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(light, 1.5));
    QPolygonF top({{16, 4}, {28, 10}, {16, 16}, {4, 10}});
    QPolygonF left({{4, 10}, {16, 16}, {16, 29}, {4, 23}});
    QPolygonF right({{16, 16}, {28, 10}, {28, 23}, {16, 29}});
    p.setBrush(accent.lighter(130));
    p.drawPolygon(top);
    p.setBrush(accent);
    p.drawPolygon(left);
    p.setBrush(accent.darker(140));
    p.drawPolygon(right);
    p.end();
    ok &= save(img, folder, "3D Renderers.png");
  }
  {  // Maintenance: a broom-like sweep of lines.
    QImage img = canvas(32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(light, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(24, 4), QPointF(14, 18));
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    // The handle's lower end (14, 18) lies just inside the head, whose upper edge passes x = 14 at
    // about y = 17.7, so drawing the head second joins the two without a gap.
    QPolygonF head({{10, 15}, {19, 21}, {14, 29}, {3, 25}});
    p.drawPolygon(head);
    p.end();
    ok &= save(img, folder, "Maintenance.png");
  }
  {  // Support: a parcel.
    QImage img = canvas(32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(light, 1.5));
    p.setBrush(accent);
    p.drawRoundedRect(QRectF(4, 8, 24, 19), 2, 2);
    p.drawLine(QPointF(4, 14), QPointF(28, 14));
    p.drawLine(QPointF(16, 8), QPointF(16, 27));
    p.end();
    ok &= save(img, folder, "Support.png");
  }
  {  // valid.png: a green tick.
    QImage img = canvas(16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 170, 70));
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({{4.5, 8}, {7, 10.5}, {11.5, 5}}));
    p.end();
    ok &= save(img, folder, "valid.png");
  }
  {  // invalid.png: a red cross.
    QImage img = canvas(16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 60, 50));
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    // Both strokes run from 5.5 to 10.5 on each axis, so they cross at (8, 8), the centre of the
    // disc.
    p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
    p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
    p.end();
    ok &= save(img, folder, "invalid.png");
  }
  return ok ? 0 : 1;
}
