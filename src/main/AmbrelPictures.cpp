// Draws the plug-in's pictures into the staged tree at build time:
//   ambrel_pictures OUTPUT_FOLDER
// "ap2_background.pct": a 512-byte header of zeros, then a PNG of the
// alerts' background (331 x 228): the grey of the alerts with a darker band
// across the top, the product name and a thin rule above the buttons.
#include <stdio.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: ambrel_pictures OUTPUT_FOLDER\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const int w = 331, h = 228;
  QImage image(w, h, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient body(0, 0, 0, h);
  body.setColorAt(0, QColor(0x70, 0x71, 0x74));
  body.setColorAt(1, QColor(0x58, 0x59, 0x5b));
  p.fillRect(0, 0, w, h, body);
  QLinearGradient band(0, 0, 0, 70);
  band.setColorAt(0, QColor(0x2c, 0x2d, 0x30));
  band.setColorAt(1, QColor(0x43, 0x44, 0x47));
  p.fillRect(0, 0, w, 70, band);
  p.setPen(QColor(0x8a, 0x8c, 0x90));
  p.drawLine(0, 70, w, 70);
  p.drawLine(20, 190, w - 20, 190);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // A small mark of three offset circles, then the name.
  const QColor marks[] = {QColor(0xe0, 0x8a, 0x2a), QColor(0xd0, 0xd2, 0xd6), QColor(0x6f, 0x9c, 0xd8)};
  for (int i = 0; i < 3; ++i) {
    p.setPen(Qt::NoPen);
    p.setBrush(marks[i]);
    p.drawEllipse(QPointF(34 + i * 9, 35), 10, 10);
  }
  QFont title("DejaVu Sans");
  title.setPixelSize(24);
  title.setBold(true);
  p.setFont(title);
  p.setPen(QColor(0xf2, 0xf2, 0xf2));
  p.drawText(QRect(66, 16, w - 80, 40), Qt::AlignLeft | Qt::AlignVCenter, "Ambrel Pro");
  p.end();

  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return 1;
  QFile out(QString::fromLocal8Bit(argv[1]) + "/ap2_background.pct");
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    fprintf(stderr, "ambrel_pictures: cannot write %s\n", out.fileName().toLocal8Bit().constData());
    return 1;
  }
  out.write(QByteArray(512, '\0'));
  out.write(png);
  return out.error() == QFileDevice::NoError ? 0 : 1;
}
