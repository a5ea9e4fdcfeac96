// Draws the LightWave renderer's icon at build time: lightwave.png, 32x32.
#include <stdio.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  QImage image(32, 32, QImage::Format_ARGB32);
  // A new QImage has uninitialised pixels, so without this the corners outside the tile would hold
  // stray colours.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0x1d, 0x3b, 0x6e));
  p.setPen(Qt::NoPen);
  // One pixel stays free at each side: 1 + 30 + 1 = 32.
  p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
  // A light-blue wave across the tile.
  QPainterPath wave;
  wave.moveTo(4, 20);
  wave.cubicTo(10, 8, 16, 28, 22, 14);
  wave.cubicTo(24, 10, 26, 10, 28, 12);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(0x9f, 0xd4, 0xff), 3, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(wave);
  // Painting is finished here, before the image is saved.
  p.end();
  if (!image.save(argv[1], "PNG")) {
    fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
