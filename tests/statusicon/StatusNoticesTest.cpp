// The notice stack and the job-progress notice without a display: time is
// stepped by hand, one 10 ms beat at a time, and a stand-in view records
// frames, opacity and texts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "StatusNotices.h"
#include "Toaster/Toaster.h"

namespace {

// The counts live outside the views, so they are shared by the views a test makes and outlast any
// one of them.
struct ViewLog {
  int closed = 0;
  int orderedOut = 0;
};

// Stands in for a real window by storing what it is told, with no drawing and no timing of its
// own. Fading, shrinking and stacking therefore come entirely from the code under test and the
// hand-stepped clock.
class RecordingToastView : public ToastWindowView {
 public:
  explicit RecordingToastView(ViewLog* log) : m_log(log) {}
  void setFrame(const ui::Rect& f, bool animate) override {
    frame = f;
    // Tells a slide from a jump: a test can check afterwards whether the last move was asked for
    // with animation.
    lastAnimated = animate;
  }
  void setOpacity(double o) override { opacity = o; }
  void orderFront() override { visible = true; }
  void orderOut() override {
    visible = false;
    ++m_log->orderedOut;
  }
  void close() override { ++m_log->closed; }
  void setHeader(const std::string& t) override { header = t; }
  void setMessage(const std::string& t) override { message = t; }
  // The link's text joins the message while its address is kept apart, so a later setMessage would
  // drop the link text but leave url set.
  void appendURL(const std::string& t, const std::string& u, const ui::Rgba&) override {
    message += t;
    url = u;
  }
  void setProgressValue(double v) override { bar = v; }
  ui::Rect frame;
  bool lastAnimated = false;
  // -1 lies outside the range of an opacity, so a view that was never given one can be told from a
  // fully transparent one.
  double opacity = -1;
  bool visible = false;
  std::string header, message, url;
  double bar = -1;

 private:
  // Borrowed, not owned: the log must outlive the view, which is why the fixtures declare it ahead
  // of the toaster that holds the notices.
  ViewLog* m_log;
};

class NoticeStack : public ::testing::Test {
 protected:
  // The screen is handed over as a function, so no display is needed. With 1280 x 800 points and a
  // 24-point panel, a 200-point-wide notice 10 points from the right edge starts at x = 1280 - 10
  // - 200 = 1070.
  NoticeStack() : toaster(&clock, [] { return ToasterScreen{1280, 800, 24}; }) {}

  // Builds a notice without placing it; a test must still pass it to popupToastWindow. Its view is
  // a RecordingToastView, which the cast in the slide-up test relies on.
  std::shared_ptr<ToastWindow> notice(double height, double ttl = 10, bool sticky = false) {
    auto w = std::make_shared<ToastWindow>(0, std::make_unique<RecordingToastView>(&log), &toaster);
    w->setWindowSize({200, height});
    w->setTimeToLive(ttl);
    w->setSticky(sticky);
    return w;
  }
  // Time moves only here or through clock.advance, so a test sees the exact state after a given
  // beat and never waits in real time.
  void beats(int n) { clock.advance(n * Toaster::kBeatMs); }

  // The order of these members matters: the toaster is given the clock's address and its notices
  // point to the log, so both are built before it and destroyed after it.
  ui::ManualScheduler clock;
  ViewLog log;
  Toaster toaster;
};

TEST_F(NoticeStack, NoticesStackDownwardsTenPointsApartBelowThePanel) {
  EXPECT_EQ(0u, clock.pending()) << "no notice, no beat";
  auto a = notice(99), b = notice(117), c = notice(130);
  for (auto& w : {a, b, c}) toaster.popupToastWindow(w);
  // Bottom-up: the panel's lower edge is at 800 - 24 = 776.
  EXPECT_DOUBLE_EQ(1070, a->frame().x);
  // The y values are lower edges measured from the bottom of the screen: 776 - 10 - 99 = 667 for
  // the first, then 540 and 400 for the next two.
  EXPECT_DOUBLE_EQ(776 - 10 - 99, a->frame().y);
  EXPECT_DOUBLE_EQ(776 - 10 - 99 - 10 - 117, b->frame().y);
  EXPECT_DOUBLE_EQ(776 - 10 - 99 - 10 - 117 - 10 - 130, c->frame().y);
  EXPECT_EQ(1u, clock.pending()) << "one beat for all notices";
  // All three are on screen at once but fully transparent: a waiting notice already holds its
  // place in the stack before its own fade begins.
  for (auto& w : {a, b, c}) {
    EXPECT_EQ(ToastWindow::FadingIn, w->getWindowState());
    EXPECT_DOUBLE_EQ(0, w->opacity());
    EXPECT_TRUE(w->isVisible());
  }
}

TEST_F(NoticeStack, OneNoticeFadesInPerBeatAndIsShownAfter43Beats) {
  auto a = notice(99), b = notice(99);
  toaster.popupToastWindow(a);
  toaster.popupToastWindow(b);
  // Each beat adds 0.02 of opacity, so 42 beats give 0.84, just short of the 0.85 that ends the
  // fade; the 43rd gives 0.86.
  beats(42);
  EXPECT_EQ(ToastWindow::FadingIn, a->getWindowState());
  EXPECT_NEAR(0.84, a->opacity(), 1e-9);
  EXPECT_DOUBLE_EQ(0, b->opacity()) << "the lower notice waits";
  beats(1);
  EXPECT_EQ(ToastWindow::Shown, a->getWindowState());
  EXPECT_GE(a->opacity(), 0.85);
  beats(43);
  EXPECT_EQ(ToastWindow::Shown, b->getWindowState());
  // The beat that turned the notice to Shown is not counted: its lifetime ticks start with the
  // beat after, so the 43 beats of the second fade give exactly 43.
  EXPECT_EQ(43, a->getTickCount()) << "the shown notice above ticks while the other fades in";
}

// Ten seconds is the least a pop-up gets: 3000 ms and 900 ms are both raised to 10, while 30000 ms
// gives 30. A negative time makes the notice sticky and leaves the time to live at 10.
TEST_F(NoticeStack, DisplayTimesGiveTheTimeToLiveAndStickiness) {
  struct Case {
    int displayMs;
    double ttl;
    bool sticky;
  } cases[] = {{3000, 10, false}, {30000, 30, false}, {900, 10, false}, {-1000, 10, true}};
  for (const Case& k : cases) {
    PopupArgs args;
    args.message = "hello";
    args.displayForMs = k.displayMs;
    auto w = createPopupNotice(args, std::make_unique<RecordingToastView>(&log), nullptr);
    EXPECT_DOUBLE_EQ(k.ttl, w->getTimeToLive()) << k.displayMs;
    EXPECT_EQ(k.sticky, w->isSticky()) << k.displayMs;
    EXPECT_EQ("Ambrel Pro", w->header());
  }
}

// The same 50-character message is measured without and with a link; the link adds a line to the
// text and 18 points to the height, 99 to 117. No toaster is passed, so there is no stack to place
// the notices on.
TEST_F(NoticeStack, TheSizeFollowsTheMessageAndTheLink) {
  PopupArgs args;
  args.message = std::string(50, 'm');
  auto plain = createPopupNotice(args, std::make_unique<RecordingToastView>(&log), nullptr);
  EXPECT_DOUBLE_EQ(200, plain->getWindowSize().width);
  EXPECT_DOUBLE_EQ(99, plain->getWindowSize().height);
  args.url = "http://www.halcyra.com/kb";
  auto linked = createPopupNotice(args, std::make_unique<RecordingToastView>(&log), nullptr);
  EXPECT_DOUBLE_EQ(117, linked->getWindowSize().height);
  EXPECT_EQ(std::string(50, 'm') + "\nClick here for more info.", linked->message());
  EXPECT_EQ("http://www.halcyra.com/kb", linked->url());
}

TEST_F(NoticeStack, ANoticeLivesItsTimeThenShrinksIn15BeatsAndTheOthersSlideUp) {
  // The lower notice is sticky so that its own lifetime cannot end during the test and disturb the
  // positions being compared.
  auto a = notice(99, 10), b = notice(117, 10, true);
  toaster.popupToastWindow(a);
  toaster.popupToastWindow(b);
  beats(43);  // a shown
  // The top edge is compared rather than y because notices hang from their tops: here 776 - 10 -
  // 99 - 10 = 657, and 766 once the upper notice is gone.
  const double bTop = b->frame().y + b->frame().height;
  beats(1000 - 1);
  EXPECT_EQ(ToastWindow::Shown, a->getWindowState());
  beats(1);
  EXPECT_EQ(ToastWindow::Leaving, a->getWindowState()) << "1000 ticks of 10 ms";
  // Shrinks towards its top edge, a fiftieth of its height per beat.
  const ui::Rect before = a->frame();
  beats(1);
  // One beat takes 99 / 50 = 1.98 points off the height and adds the same to y. As y counts
  // upwards, that leaves the top edge where it was.
  EXPECT_NEAR(before.height - 99.0 / 50, a->frame().height, 1e-9);
  EXPECT_NEAR(before.y + 99.0 / 50, a->frame().y, 1e-9);
  EXPECT_DOUBLE_EQ(before.y + before.height, a->frame().y + a->frame().height);
  // With the beat above this makes 14 steps. At 0.06 of opacity per beat, 0.86 is down to 0.02
  // here and runs out on the 15th step.
  beats(13);
  EXPECT_TRUE(toaster.contains(a.get())) << "14 shrink steps";
  EXPECT_EQ(b->frame().y + b->frame().height, bTop) << "the lower notice waits while the upper one leaves";
  beats(1);
  EXPECT_FALSE(toaster.contains(a.get()));
  EXPECT_TRUE(a->isClosed());
  // The notice below slides up by the height of the gone one plus the gap.
  EXPECT_DOUBLE_EQ(bTop + 99 + 10, b->frame().y + b->frame().height);
  // The cast holds because notice() gave this window a RecordingToastView.
  EXPECT_TRUE(static_cast<RecordingToastView*>(b->view())->lastAnimated);
}

TEST_F(NoticeStack, ANegativeDisplayTimeKeepsThePopupUntilItsCloseBoxIsPressed) {
  PopupArgs args;
  args.message = "Halcyra Ambrel Pro has encountered an error.";
  args.displayForMs = -1;
  args.canClose = true;
  auto w = createPopupNotice(args, std::make_unique<RecordingToastView>(&log), &toaster);
  // 43 beats for the fade, then 5000 ticks, where a notice that is not sticky would start leaving
  // after 1000. The 7 extra beats keep the check off an exact lifetime boundary.
  beats(43 + 5 * 1000 + 7);  // five lifetimes of 10 seconds
  EXPECT_EQ(ToastWindow::Shown, w->getWindowState());
  EXPECT_TRUE(toaster.contains(w.get()));
  w->closeWindow();
  beats(15);
  EXPECT_FALSE(toaster.contains(w.get()));
  EXPECT_TRUE(w->isClosed());
}

// A close does not wait for the fade-in to finish. Five beats have brought the opacity to 0.10, so
// at 0.06 per beat the notice runs out after two beats rather than the 15 needed from full
// opacity.
TEST_F(NoticeStack, TheCloseButtonWhileFadingInLeavesOnTheNextBeats) {
  auto a = notice(99, 10, true);
  toaster.popupToastWindow(a);
  beats(5);
  a->closeWindow();
  EXPECT_EQ(ToastWindow::Leaving, a->getWindowState());
  const double opacity = a->opacity();
  beats(1);
  EXPECT_NEAR(opacity - 0.06, a->opacity(), 1e-9) << "the next beat shrinks it";
  beats(10);
  EXPECT_EQ(0u, toaster.getNumberOfInstalledWindows());
  beats(5);
  EXPECT_EQ(0u, clock.pending()) << "the beat stops with the last notice";
}

TEST_F(NoticeStack, PurgeTakesEveryNoticeAwayAtOnceAndANewNoticeGetsOneBeat) {
  auto a = notice(99), b = notice(99);
  toaster.popupToastWindow(a);
  toaster.popupToastWindow(b);
  beats(3);
  // Purging skips the shrink steps and closes the notices at once, but the beat already scheduled
  // stays pending. Were a second one started for the next notice, its fade would advance twice per
  // 10 ms.
  toaster.purge();
  EXPECT_EQ(0u, toaster.getNumberOfInstalledWindows());
  EXPECT_TRUE(a->isClosed());
  EXPECT_TRUE(b->isClosed());
  // A notice placed before the pending beat has run shares that beat.
  auto c = notice(99);
  toaster.popupToastWindow(c);
  EXPECT_EQ(1u, clock.pending());
  beats(43);
  EXPECT_EQ(ToastWindow::Shown, c->getWindowState()) << "43 beats, not twice as fast";
  EXPECT_NEAR(0.86, c->opacity(), 1e-9);
}

TEST_F(NoticeStack, RemovingANoticeAtOnceLeavesItOpenAndClosesTheGap) {
  auto a = notice(99), b = notice(99);
  toaster.popupToastWindow(a);
  toaster.popupToastWindow(b);
  // Unlike a purge or an expired lifetime, removal only orders the window out, so the caller may
  // show the same notice again. The second notice takes over the first one's place without any
  // beat passing.
  toaster.removeToasterWindow(a);
  EXPECT_FALSE(a->isClosed());
  EXPECT_FALSE(a->isVisible());
  EXPECT_DOUBLE_EQ(776 - 10 - 99, b->frame().y);
  toaster.removeToasterWindow(a);  // not there any more: nothing changes
  EXPECT_EQ(1u, toaster.getNumberOfInstalledWindows());
}

// ---------------------------------------------------------------------------
// The job-progress notice

class ProgressNotice : public ::testing::Test {
 protected:
  // The values and the pop-up switch are read through functions, so a test changes the members and
  // the notice sees the change at its next call. The last function records whether the show-status
  // item is wanted.
  ProgressNotice()
      : toaster(&clock, [] { return ToasterScreen{1280, 800, 24}; }),
        notice([this] { return values; }, [this] { return popups; }, &toaster, &clock,
               [this] { return std::unique_ptr<ToastWindowView>(new RecordingToastView(&log)); },
               [this](bool on) { showStatusItem = on; }) {}

  // Plays the part of one progress report: 0 starts a job, -1 ends it, and other values update a
  // notice that already exists.
  void report(int progress) {
    values.progress = progress;
    notice.showStatusPopup();
  }
  void seconds(int n) { clock.advance(n * 1000L); }
  std::string text() { return notice.activeWindow() ? notice.activeWindow()->message() : "<none>"; }

  ui::ManualScheduler clock;
  ViewLog log;
  Toaster toaster;
  StatusProgressValues values;
  bool popups = true;
  bool showStatusItem = false;
  // Declared last because it is given the toaster and the clock and calls back into the members
  // above, which must exist before it and outlive it.
  JobProgressNotice notice;
};

TEST_F(ProgressNotice, TimeTexts) {
  // 3725 = 1 x 3600 + 2 x 60 + 5. A negative time stands for unknown, and 6 as the second argument
  // leaves only the five characters of hours and minutes.
  EXPECT_EQ("01:02:05", makeTimeStringWithSeconds(3725));
  EXPECT_EQ("00:00:00", makeTimeStringWithSeconds(0));
  EXPECT_EQ("??:??:??", makeTimeStringWithSeconds(-1));
  EXPECT_EQ("01:02", makeTimeStringWithSeconds(3725, 6));
}

TEST_F(ProgressNotice, AFastRenderShowsItsItemElapsedAndRemainingTime) {
  values.activity = 2;
  values.rqItem = 3;
  report(0);
  auto w = notice.activeWindow();
  ASSERT_TRUE(w);
  EXPECT_TRUE(toaster.contains(w.get()));
  EXPECT_TRUE(w->isSticky());
  EXPECT_EQ(2, w->getCloseBehaviour());
  EXPECT_DOUBLE_EQ(130, w->getWindowSize().height);
  EXPECT_EQ("Fast Render", w->header());
  EXPECT_EQ("Render Queue Item:\t3\nElapsed Time:\t\t00:00:00\nRemaining Time:\t??:??:??\n", text());
  EXPECT_TRUE(showStatusItem);
  seconds(30);
  EXPECT_EQ("Render Queue Item:\t3\nElapsed Time:\t\t00:00:30\nRemaining Time:\t??:??:??\n", text());
  report(25);
  // The estimate scales the elapsed time by what is left: 30 s at 25 % gives 30 x 75 / 25 = 90 s.
  // It is worked out at a report and does not count down, so a second later the text still says
  // 00:01:30.
  EXPECT_EQ(90, notice.remaining());
  seconds(1);
  EXPECT_EQ("Render Queue Item:\t3\nElapsed Time:\t\t00:00:31\nRemaining Time:\t00:01:30\n", text());
  EXPECT_DOUBLE_EQ(25, w->progressValue());
  seconds(29);
  report(50);
  seconds(1);
  EXPECT_EQ("Render Queue Item:\t3\nElapsed Time:\t\t00:01:01\nRemaining Time:\t00:01:00\n", text());
  // 100: the clock stops after one last second and the bar is full; the
  // notice stays.
  report(100);
  // The report itself adds the last second, with no clock step: 61 becomes 62, while the remaining
  // time keeps its earlier estimate.
  EXPECT_EQ("Render Queue Item:\t3\nElapsed Time:\t\t00:01:02\nRemaining Time:\t00:01:00\n", text());
  EXPECT_DOUBLE_EQ(100, w->progressValue());
  EXPECT_FALSE(notice.timerRunning());
  clock.advance(60000);
  EXPECT_EQ(62, notice.elapsed());
  EXPECT_TRUE(toaster.contains(w.get()));
}

TEST_F(ProgressNotice, TheEndLetsTheNoticeGoAfterTwoSecondsWithoutClosingIt) {
  values.activity = 2;
  report(0);
  auto w = notice.activeWindow();
  clock.advance(1000);
  report(-1);
  EXPECT_TRUE(notice.finished());
  EXPECT_FALSE(w->isSticky());
  EXPECT_DOUBLE_EQ(2, w->getTimeToLive());
  // The time to live counts from the end report: 200 ticks and then 15 shrink beats make 2150 ms,
  // between the two checks at 1990 and 2190 ms. Had the ticks from before the report counted, the
  // notice would already be gone at the first check.
  clock.advance(1990);
  EXPECT_TRUE(toaster.contains(w.get()));
  clock.advance(200);
  EXPECT_FALSE(toaster.contains(w.get()));
  EXPECT_FALSE(w->isClosed()) << "only ordered out";
  report(-1);  // a second end changes nothing visible
  EXPECT_FALSE(toaster.contains(w.get()));
  // The show-status item brings it back with its text.
  const std::string last = w->message();
  // This works only because the notice was ordered out and not closed; it is made sticky again so
  // that the two-second lifetime does not take it away.
  notice.showRenderStatus();
  EXPECT_TRUE(toaster.contains(w.get()));
  EXPECT_TRUE(w->isSticky());
  EXPECT_EQ(last, w->message());
}

// A report of 0 is a new start even while a job's notice is up. The old window is closed without
// shrinking, and a new one begins with its own elapsed time of 0.
TEST_F(ProgressNotice, TheNextJobReplacesTheNoticeAtOnce) {
  values.activity = 2;
  report(0);
  auto first = notice.activeWindow();
  clock.advance(5000);
  values.activity = 1;
  report(0);
  auto second = notice.activeWindow();
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->isClosed());
  EXPECT_FALSE(toaster.contains(first.get()));
  EXPECT_EQ("Fast Preview", second->header());
  EXPECT_EQ(0, notice.elapsed());
  EXPECT_EQ(1u, toaster.getNumberOfInstalledWindows());
}

TEST_F(ProgressNotice, TextsPerActivity) {
  // Two texts are kept per activity because the text made at creation and the one written by the
  // one-second timer can differ: activity 4 loses a tab, and 5 and 9 gain the composition's name
  // as a first line.
  struct Case {
    int activity;
    std::string header, atCreation, afterOneSecond;
  } cases[] = {
      {3, "Spec. Preview", "Total Frames:\t\t\t9\nCompleted Frames:\t\t4\nPending Frames:\t\t5\n",
       "Total Frames:\t\t\t9\nCompleted Frames:\t\t4\nPending Frames:\t\t5\n"},
      {4, "Quevane", "Render Queue Item:\t\t2\nElapsed Time:\t\t00:00:00\nRemaining Time:\t??:??:??\n",
       "Render Queue Item:\t2\nElapsed Time:\t\t00:00:01\nRemaining Time:\t??:??:??\n"},
      {5, "Spec. Render", "Total Frames:\t\t\t9\nCompleted Frames:\t\t4\nPending Frames:\t\t5\n",
       "Main Comp\nTotal Frames:\t\t\t9\nCompleted Frames:\t\t4\nPending Frames:\t\t5\n"},
      {6, "Commit to Disk", "Render Queue Item:\t2\nElapsed Time:\t\t00:00:00\nRemaining Time:\t??:??:??\n",
       "Render Queue Item:\t2\nElapsed Time:\t\t00:00:01\nRemaining Time:\t??:??:??\n"},
      {9, "Precomp Proxy", "Total Frames:\t\t\t9\nCompleted Frames:\t\t4\nPending Frames:\t\t5\n",
       "Main Comp\nTotal Frames:\t\t\t9\nCompleted Frames:\t\t4\nPending Frames:\t\t5\n"},
      {7, "", "", ""},
      {0, "No Job", "", ""},
  };
  for (const Case& k : cases) {
    values = StatusProgressValues{k.activity, 2, 0, 9, 4, 5, "Main Comp"};
    // Each pass starts a new job over the previous notice, which sets the elapsed time back to 0;
    // that is why every timed case reads 00:00:01 after its second.
    report(0);
    EXPECT_EQ(k.header, notice.activeWindow()->header()) << k.activity;
    EXPECT_EQ(k.atCreation, text()) << k.activity;
    seconds(1);
    EXPECT_EQ(k.afterOneSecond, text()) << k.activity;
  }
}

// Switching pop-ups off holds back only the placing on screen. The notice is still created and its
// timer runs, so it shows the right elapsed time when asked for.
TEST_F(ProgressNotice, WithPopupsOffTheNoticeWaitsForTheShowStatusItem) {
  popups = false;
  values.activity = 2;
  report(0);
  ASSERT_TRUE(notice.activeWindow());
  EXPECT_EQ(0u, toaster.getNumberOfInstalledWindows());
  report(40);
  seconds(2);
  notice.showRenderStatus();
  EXPECT_EQ(1u, toaster.getNumberOfInstalledWindows());
  EXPECT_NE(std::string::npos, text().find("Elapsed Time:\t\t00:00:02"));
  // A report that is not a start while no notice exists does nothing.
  notice.forgetActiveWindow();
  // Only a report of 0 creates a notice, so a job whose notice was dropped midway does not get a
  // new one from its later reports.
  report(50);
  EXPECT_FALSE(notice.activeWindow());
}

TEST_F(ProgressNotice, TheCloseButtonOnlyOrdersTheNoticeOut) {
  values.activity = 2;
  report(0);
  auto w = notice.activeWindow();
  clock.advance(500);
  w->closeWindow();
  // By 500 ms the 43-beat fade is over, so leaving takes 15 beats, 150 ms, well inside this step.
  clock.advance(500);
  EXPECT_FALSE(toaster.contains(w.get()));
  EXPECT_FALSE(w->isClosed());
  seconds(3);
  notice.showRenderStatus();
  EXPECT_TRUE(toaster.contains(w.get()));
  // The job's timer ran on while the notice was off screen: 0.5 + 0.5 + 3 seconds.
  EXPECT_NE(std::string::npos, text().find("00:00:04"));
}

}  // namespace
