// Draws AmbrelStatusIcon's pictures into a Resources folder: the four
// state pictures (a disc in the state's colour inside a ring) and the about
// background.
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <cstdio>

namespace {

// The image memory starts uninitialised, so it is cleared to transparent before painting. The
// 2-wide pen is centred on the ellipse's edge, so a disc from 2 to 20 draws its ring out to 1 and
// 21, which still fits the 22-pixel square. The pale oval comes last, without a pen, as a
// highlight.
QImage statePicture(const QColor& fill) {
  QImage image(22, 22, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(30, 30, 30), 2));
  p.setBrush(fill);
  p.drawEllipse(QRectF(2, 2, 18, 18));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 110));
  p.drawEllipse(QRectF(6, 5, 7, 5));
  return image;
}

// No transparent fill is needed: the gradient covers the whole rectangle with opaque colour. The
// size matches the fixed about window in StatusIconViews.cpp, so the label there shows it
// unstretched.
QImage aboutPicture() {
  QImage image(300, 180, QImage::Format_ARGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, 0, 180);
  g.setColorAt(0, QColor(70, 78, 96));
  g.setColorAt(1, QColor(22, 24, 30));
  p.fillRect(image.rect(), g);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(210, 60, 50));
  p.drawEllipse(QRectF(120, 30, 60, 60));
  p.setBrush(QColor(255, 255, 255, 90));
  p.drawEllipse(QRectF(134, 40, 26, 16));
  return image;
}

// The notices' picture: the red disc on a dark tile, 32 x 32.
QImage noticePicture() {
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(58, 62, 72));
  p.drawRoundedRect(QRectF(0, 0, 32, 32), 6, 6);
  p.setBrush(QColor(210, 60, 50));
  p.drawEllipse(QRectF(6, 6, 20, 20));
  p.setBrush(QColor(255, 255, 255, 100));
  p.drawEllipse(QRectF(11, 9, 9, 6));
  return image;
}

// The notices' close button: a light cross in a ring, 15 x 15.
QImage closePicture() {
  QImage image(15, 15, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(200, 200, 200), 1.2));
  p.setBrush(QColor(80, 80, 80));
  // With the 1.2-wide pen the ring reaches from 0.15 to 14.85, just inside the 15-pixel square; a
  // larger circle would be cut at the edges.
  p.drawEllipse(QRectF(0.75, 0.75, 13.5, 13.5));
  p.setPen(QPen(Qt::white, 1.6));
  p.drawLine(QPointF(4.8, 4.8), QPointF(10.2, 10.2));
  p.drawLine(QPointF(10.2, 4.8), QPointF(4.8, 10.2));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: statusicon_pictures RESOURCE-FOLDER\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  const QString dir = QString::fromLocal8Bit(argv[1]);
  // mkpath also succeeds when the folder already exists, so a repeated run overwrites the pictures
  // in place.
  if (!QDir().mkpath(dir)) {
    fprintf(stderr, "cannot make %s\n", argv[1]);
    return 1;
  }
  // The state and about names must match those StatusIconViews.cpp passes to ui::bundleImage, or
  // its slots stay empty.
  struct {
    const char* name;
    QImage image;
  } pictures[] = {{"idle_ap2", statePicture(QColor(235, 235, 235))},
                  {"green_ap2", statePicture(QColor(60, 190, 70))},
                  {"red_ap2", statePicture(QColor(215, 55, 45))},
                  {"yellow_ap2", statePicture(QColor(240, 200, 40))},
                  {"about_ap2", aboutPicture()},
                  {"ap2toast", noticePicture()},
                  {"x", closePicture()}};
  // The first failed save ends the run with 1; pictures written before it stay in the folder.
  for (auto& pic : pictures) {
    const QString path = dir + "/" + pic.name + ".png";
    if (!pic.image.save(path, "PNG")) {
      fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
