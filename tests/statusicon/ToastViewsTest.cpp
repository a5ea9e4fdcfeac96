// The notices' windows driven by the stack with time stepped by hand,
// off-screen: the windows stack below the top panel, fade in, shrink
// towards their top edge and the ones below slide up; the close button
// makes a notice leave. Pictures are saved for a look.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "StatusNotices.h"
#include "TestHome.h"
#include "Toaster/ToastViews.h"
#include "ui/Kit.h"

namespace {

class NoticeWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("AMBREL_UI_NO_ANIMATION", "1", 1);
    setenv("AMBREL_UI_SCREEN", "1280x800+24", 1);
    setenv("AMBREL_UI_SNAPSHOTS", testhome::makeTempDir("snapshots").c_str(), 1);
    static int argc = 1;
    static char name[] = "AmbrelStatusIcon";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app;
    app = nullptr;
  }
  NoticeWindows()
      : toaster(&clock, [] {
          ToasterScreen s;
          ui::mainScreenFrame(&s.width, &s.height, &s.statusBarThickness);
          return s;
        }) {}

  std::shared_ptr<ToastWindow> popup(const std::string& text) {
    PopupArgs args;
    args.message = text;
    return createPopupNotice(args, makeToastView(false, [this](const std::string& e, ToastWindow*, QWidget*) {
                               events.push_back(e);
                             }),
                             &toaster);
  }
  QWidget* window(const std::shared_ptr<ToastWindow>& n) { return toastWidget(n->view()); }
  void beats(int n) { clock.advance(n * Toaster::kBeatMs); }

  static QApplication* app;
  ui::ManualScheduler clock;
  Toaster toaster;
  std::vector<std::string> events;
};
QApplication* NoticeWindows::app = nullptr;

TEST_F(NoticeWindows, StackFadeShrinkAndSlideUp) {
  auto a = popup(std::string(50, 'a')), b = popup("second"), c = popup("third");
  // 10 points from the right edge, 10 below the 24-point top panel, 10
  // between notices.
  EXPECT_EQ(QRect(1070, 34, 200, 99), window(a)->geometry());
  const int bTop = 34 + 99 + 10;
  EXPECT_EQ(bTop, window(b)->geometry().y());
  EXPECT_EQ(bTop + window(b)->height() + 10, window(c)->geometry().y());
  EXPECT_TRUE(window(a)->isVisible());
  EXPECT_NEAR(0, window(a)->windowOpacity(), 0.01);
  EXPECT_EQ(3, std::count(events.begin(), events.end(), "shown"));

  beats(43);
  EXPECT_NEAR(0.86, window(a)->windowOpacity(), 0.01);
  ui::test::snapshot(window(a), "toast-shown");

  // Closed by its button, the top notice shrinks towards its top edge.
  window(a)->findChild<QAbstractButton*>()->click();
  beats(7);
  EXPECT_EQ(34, window(a)->geometry().y());
  EXPECT_LT(window(a)->height(), 99);
  EXPECT_EQ(bTop, window(b)->geometry().y()) << "the others wait";
  beats(8);
  EXPECT_FALSE(toaster.contains(a.get()));
  // The notices below moved up by its height plus the gap.
  EXPECT_EQ(34, window(b)->geometry().y());
  EXPECT_EQ(34 + window(b)->height() + 10, window(c)->geometry().y());
  EXPECT_EQ(1, std::count(events.begin(), events.end(), "gone"));

  toaster.purge();
  EXPECT_EQ(3, std::count(events.begin(), events.end(), "gone"));
}

TEST_F(NoticeWindows, TheProgressNoticeDrawsItsTextAndBar) {
  StatusProgressValues values{2, 4, 0, 0, 0, 0, ""};
  JobProgressNotice notice([&] { return values; }, [] { return true; }, &toaster, &clock,
                           [] { return makeToastView(true, nullptr); }, nullptr);
  notice.showStatusPopup();
  clock.advance(20000);
  values.progress = 40;
  notice.showStatusPopup();
  clock.advance(1000);
  QWidget* w = toastWidget(notice.activeWindow()->view());
  ASSERT_TRUE(w);
  EXPECT_EQ(QSize(200, 130), w->size());
  const std::string png = ui::test::snapshot(w, "toast-progress-40");
  ASSERT_FALSE(png.empty());
  const QImage picture(QString::fromStdString(png));
  // The bar's blue fill starts at its left edge, 10 points in, near the
  // bottom; the notice's ground is dark grey.
  const QColor fill = picture.pixelColor(14, 130 - 15);
  EXPECT_LT(fill.red(), 60);
  EXPECT_GT(fill.blue(), 120);
  const QColor ground = picture.pixelColor(100, 60);
  EXPECT_NEAR(51, ground.red(), 12);
  EXPECT_EQ("Render Queue Item:\t4\nElapsed Time:\t\t00:00:21\nRemaining Time:\t00:00:30\n",
            notice.activeWindow()->message());
}

}  // namespace
