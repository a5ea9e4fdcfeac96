// Quevane's themed window off-screen over fixture queue and history files:
// snapshots, the section bars' layout, the detail view's heights, hit
// regions and cursors, the progress bar and its pulse, the dock picture,
// and the drawing helpers they share.
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QDialog>
#include <QMimeData>
#include <QUrl>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <fstream>
#include <iterator>
#include <memory>

#include "AppController.h"
#include "MacPaths.h"
#include "QuevaneFakes.h"
#include "QuevaneThemeViews.h"
#include "QuevaneWindow.h"
#include "ui/App.h"
#include "ui/Kit.h"
#include "ui/Draw.h"
#include "ui/FileDrops.h"
#include "ui/MenuBar.h"
#include "ui/Views.h"

using namespace qvqtest;

namespace {

ui::App& app() {
  static ui::App* one = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto* a = new ui::App("quevane-views-test", "Quevane", false);
    QuevaneSetResourceDir(std::string(AMBREL_BUILD_DIR) +
                          "/stage/Host.app/Contents/Plug-ins/AmbrelPro/Quevane.app/Contents/Resources");
    return a;
  }();
  return *one;
}

// The window made last; settle() waits for its store jobs.
QuevaneWindow* g_window = nullptr;

// Handles what is pending: the window's store jobs run and land (those
// their landing asks for too), and every posted event is handled.
void settle() {
  QuevaneStoreThread* store = g_window && g_window->controller() ? g_window->controller()->storeThread() : nullptr;
  if (!store) {
    QApplication::processEvents();
    return;
  }
  for (int seen = -1;;) {
    store->drainSteps();
    QApplication::processEvents();
    const int now = store->jobsRun();
    if (now == seen) break;
    seen = now;
  }
}

// The pixel at (x, y) of the picture, y down.
QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

bool reddish(const QColor& c) { return c.red() > 150 && c.green() < 120 && c.blue() < 120; }

class QuevaneViews : public QuevaneTest {
 protected:
  void SetUp() override {
    QuevaneTest::SetUp();
    app();
    setenv("AMBREL_UI_SNAPSHOTS", snapshotDir().c_str(), 1);
  }
  void TearDown() override {
    g_window = nullptr;
    QuevaneTest::TearDown();
  }
  static std::string snapshotDir() {
    const char* keep = getenv("QUEVANE_TEST_SNAPSHOTS");  // set to look at them
    return keep && *keep ? keep : std::string(getenv("TMPDIR") ? getenv("TMPDIR") : ".") + "/snapshots";
  }
  void fixtures() {
    writeFile(false, {storedItem("Main Comp", "Queued", {"Macintosh HD:Users:me:out:main.mov",
                                                         "Macintosh HD:Users:me:out:main_alpha.mov"}),
                      storedItem("Titles", "Queued", {"Macintosh HD:Users:me:out:titles.mov"}),
                      storedItem("Credits", "Queued", {"Macintosh HD:Users:me:out:credits_[####].tif"})});
    writeFile(true, {storedItem("Old Render", "Done", {"Macintosh HD:Users:me:out:old.mov"})});
  }
  std::unique_ptr<QuevaneWindow> window() {
    auto w = std::make_unique<QuevaneWindow>(nullptr);
    g_window = w.get();
    w->awake("");
    w->controller()->onIPCInitialize();
    settle();
    return w;
  }
};

}  // namespace

TEST_F(QuevaneViews, WindowSnapshotsWithTheDetailOfASelectedItem) {
  fixtures();
  auto w = window();
  ASSERT_EQ(3, w->queueOutline()->model()->rowCount());
  EXPECT_EQ("3 - Queued Item(s)", w->queueBar()->title());
  EXPECT_FALSE(ui::test::snapshot(w->window(), "quevane-window").empty());
  // Nothing renders: the detail bar says so and recommends 130.
  EXPECT_EQ("Details: - ", w->detailBar()->title());
  EXPECT_EQ(130, w->detailView()->getRecommendedHeight());

  w->queueOutline()->selectRowIndexes({0});
  settle();
  EXPECT_EQ("Queued Item Detail:  Main Comp [proj.aep]", w->detailBar()->title());
  EXPECT_EQ(304, w->detailView()->getRecommendedHeight());
  // More than the area's most: the area keeps its 200 and scrolls.
  EXPECT_EQ(200, w->detailScroll()->height());
  EXPECT_EQ(70 + 22 + 200 + 1, w->queueBar()->y());
  EXPECT_FALSE(ui::test::snapshot(w->window(), "quevane-window-selected").empty());
  EXPECT_FALSE(ui::test::snapshot(w->detailView(), "quevane-detail").empty());

  // The history drawer opens to the right and reloads its list.
  w->applySteps("press=Show History");
  settle();
  EXPECT_FALSE(w->isHistoryDrawerClosed());
  EXPECT_EQ(1, w->historyOutline()->model()->rowCount());
  w->historyOutline()->selectRowIndexes({0});
  EXPECT_EQ("History Item Detail:  Old Render [proj.aep]  -  Render Time: ", w->detailBar()->title().substr(0, 61));
  EXPECT_TRUE(w->queueOutline()->selectedRowIndexes().empty());
  EXPECT_FALSE(ui::test::snapshot(w->window(), "quevane-window-history").empty());
}

namespace {

// Pixels of a queue row's name that differ from the row's background, in a
// picture of the whole window: the name begins 60 points in, where the
// "Remove" column would begin if the name column had its narrowest width
// (the names of the test are long enough to reach 200 points); the row's
// background is taken at the same height left of the "Remove" column.
int rowTextPixels(const QImage& shot, QuevaneWindow* w, int row) {
  ui::OutlineView* list = w->queueOutline();
  const QRect cell = list->visualRect(list->model()->index(row, 0));
  const QPoint origin = list->viewport()->mapTo(w->window(), QPoint(0, 0));
  const int top = origin.y() + cell.y(), bottom = top + cell.height();
  const int left = origin.x() + 62, right = origin.x() + 200;
  const int plain = origin.x() + list->viewport()->width() - 75;
  int differing = 0;
  for (int y = top + 2; y < bottom - 2; ++y) {
    // The row's background on this line, where no name reaches.
    const QColor background = shot.pixelColor(plain, y);
    for (int x = left; x < right; ++x) {
      const QColor c = shot.pixelColor(x, y);
      differing += std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                       std::abs(c.blue() - background.blue()) >
                   60;
    }
  }
  return differing;
}

}  // namespace

// The rows show their names from the first showing on, and again when the
// window is hidden and shown once more: the window is laid out after it is
// shown, not only while still hidden. Nothing renders, so both items are
// rows in both showings.
TEST_F(QuevaneViews, QueueRowsShowTheirNamesInTheFirstAndASecondShowing) {
  writeFile(false, {storedItem("Main Composition With Its Long Title", "Queued"),
                    storedItem("Second Composition Of The Film Reel", "Queued")});
  // Each showing as it stands once its rows have landed (the window shows
  // at once, and its rows when the store queue has read them).
  auto w = window();  // the first showing
  std::vector<QImage> shots{w->window()->grab().toImage()};
  w->controller()->hideWindow();
  settle();
  w->controller()->onIPCInitialize();  // the second, as a reload from the plug-in does
  settle();
  shots.push_back(w->window()->grab().toImage());
  ASSERT_EQ(2, w->queueOutline()->model()->rowCount());
  EXPECT_EQ("2 - Queued Item(s)", w->queueBar()->title());
  EXPECT_EQ(nullptr, w->controller()->activeItem());
  for (size_t showing = 0; showing < shots.size(); ++showing) {
    SCOPED_TRACE(showing);
    ASSERT_FALSE(shots[showing].isNull());
    for (int row = 0; row < 2; ++row) {
      SCOPED_TRACE(row);
      EXPECT_GT(rowTextPixels(shots[showing], w.get(), row), 40);
    }
  }
  // The same in the window as it stands now.
  const QImage now = w->window()->grab().toImage();
  EXPECT_GT(rowTextPixels(now, w.get(), 0), 40);
}

TEST_F(QuevaneViews, CollapsingASectionBarReLaysOutTheWindow) {
  fixtures();
  auto w = window();
  QWidget* content = w->content();
  ASSERT_EQ(600, content->height());
  const int listHeight = w->queueOutline()->height();
  const int queueBarTop = w->queueBar()->y();
  EXPECT_EQ(70 + 22 + 130 + 1, queueBarTop);  // one point below the detail view's recommendation

  // Collapsing the queue: the window shrinks by the list's height plus 1
  // with the top edge fixed; its height is fixed.
  ASSERT_TRUE(w->applySteps("toggle=queue"));
  EXPECT_FALSE(w->queueBar()->isExpanded());
  EXPECT_EQ(600 - (listHeight + 1), content->height());
  EXPECT_FALSE(w->queueOutline()->isVisibleTo(w->window()));
  EXPECT_EQ(queueBarTop, w->queueBar()->y());
  EXPECT_EQ(w->window()->minimumHeight(), w->window()->maximumHeight());
  EXPECT_TRUE(w->isCompressed());
  EXPECT_FALSE(ui::test::snapshot(w->window(), "quevane-window-queue-collapsed").empty());

  // Expanding restores the height taken at set-up.
  ASSERT_TRUE(w->applySteps("toggle=queue"));
  EXPECT_EQ(600, content->height());
  EXPECT_TRUE(w->queueOutline()->isVisibleTo(w->window()));
  // 510 for the content; the menu bar lies above it.
  EXPECT_EQ(510, w->window()->minimumHeight() - (w->window()->height() - content->height()));

  // Collapsing the details: the queue bar's top lies 2 points above the
  // detail bar's bottom edge.
  ASSERT_TRUE(w->applySteps("toggle=detail"));
  EXPECT_FALSE(w->detailScroll()->isVisibleTo(w->window()));
  EXPECT_EQ(w->detailBar()->y() + w->detailBar()->height() - 2, w->queueBar()->y());
  EXPECT_EQ(600, content->height());
  EXPECT_FALSE(ui::test::snapshot(w->window(), "quevane-window-detail-collapsed").empty());
}

TEST_F(QuevaneViews, DetailViewHitRegionsAndCursors) {
  fixtures();
  RQItemsDataSource source;
  source.setShouldSkipFirstItem(false);
  source.refresh();
  RQDetailView view;
  view.resize(600, 10);
  int relayouts = 0, statusUpdates = 0;
  view.action = [&] { ++relayouts; };
  view.statusTextListener = [&] { ++statusUpdates; };
  std::vector<std::pair<std::string, std::string>> alerts;
  view.alert = [&](const std::string& t, const std::string& m) { alerts.emplace_back(t, m); };

  // No item: the background only, no regions.
  view.setRQItemNode(nullptr);
  view.grab();
  EXPECT_TRUE(view.hitRegions().empty());
  EXPECT_EQ(130, view.height());

  view.setRQItemNode(source.getValueAtRow(0));
  EXPECT_EQ(2, statusUpdates);
  EXPECT_EQ(304, view.height());
  const QImage shot = view.grab().toImage();
  EXPECT_FALSE(ui::test::snapshot(&view, "quevane-detail-two-modules").empty());
  // Drawing order: the settings bar, module 0's bar and path, module 1's.
  ASSERT_EQ(5u, view.hitRegions().size());
  const auto& r = view.hitRegions();
  EXPECT_EQ(0, r[0].rect.y);
  EXPECT_EQ(20, r[0].rect.height);
  EXPECT_EQ(600, r[0].rect.width);
  EXPECT_FALSE(r[0].showsHand);
  const double module0 = 21 + 89 + 20;  // the settings area ends 20 below its last row
  EXPECT_EQ(module0, r[1].rect.y);
  EXPECT_TRUE(r[2].showsHand);
  EXPECT_EQ(module0 + 21 + 5, r[2].rect.y);  // the first row of the module
  EXPECT_EQ(module0 + 21 + 67, r[3].rect.y);  // module 1's bar
  // The section bars' colour differs from the background under them.
  EXPECT_NE(at(shot, 300, 5), at(shot, 300, 25));

  // The pointer: the hand over a path, the arrow over a bar.
  view.setTracksMouseMoves(true);
  QMouseEvent overPath(QEvent::MouseMove, QPointF(r[2].rect.x + 5, r[2].rect.y + 5), QPointF(), Qt::NoButton,
                       Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&view, &overPath);
  EXPECT_EQ(Qt::PointingHandCursor, view.cursor().shape());
  QMouseEvent overBar(QEvent::MouseMove, QPointF(100, r[1].rect.y + 5), QPointF(), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(&view, &overBar);
  EXPECT_EQ(Qt::ArrowCursor, view.cursor().shape());

  // Closing the second module by a click on its bar: 238, and the window
  // is asked to re-lay out.
  view.clickAt(ui::Point{100, r[3].rect.y + 5});
  EXPECT_EQ(238, view.height());
  EXPECT_EQ(1, relayouts);
  // A click outside every region does nothing.
  view.clickAt(ui::Point{100, 1000});
  EXPECT_EQ(1, relayouts);
  // A queued item's output that does not exist explains why.
  view.grab();
  view.clickAt(ui::Point{view.hitRegions()[2].rect.x + 2, view.hitRegions()[2].rect.y + 2});
  ASSERT_EQ(1u, alerts.size());
  EXPECT_EQ("Could not find rendered output for the selected module.", alerts[0].first);
  EXPECT_EQ("This composition is queued and has not been rendered yet.", alerts[0].second);
}

TEST_F(QuevaneViews, ProgressBarFillsAndPulses) {
  ProgressBarView bar;
  bar.resize(202, 16);
  bar.setProgressRangeMin(0, 1);
  bar.setProgressValue(0.5f);
  QImage img = bar.grab().toImage();
  EXPECT_FALSE(ui::test::snapshot(&bar, "quevane-progress-half").empty());
  // The filled part is (202 - 2) x 0.5 = 100 wide from x = 1.
  const QColor filled = at(img, 50, 12), trough = at(img, 150, 12);
  EXPECT_GT(filled.blue(), filled.red());
  EXPECT_EQ(trough.red(), trough.blue());
  EXPECT_EQ("50%", bar.model().text());

  bar.startProcessingAnimation();
  EXPECT_TRUE(bar.isAnimating());
  img = bar.grab().toImage();
  EXPECT_FALSE(ui::test::snapshot(&bar, "quevane-progress-rendering").empty());
  EXPECT_GT(at(img, 150, 12).blue(), at(img, 150, 12).red());  // the full width
  const QColor before = at(img, 100, 12);
  for (int i = 0; i < 4; ++i) bar.animator();
  EXPECT_NEAR(0.71, bar.model().brightness, 1e-5);
  EXPECT_NE(before, at(bar.grab().toImage(), 100, 12));
  bar.stopProcessingAnimation();
  EXPECT_FALSE(bar.isAnimating());
  EXPECT_FLOAT_EQ(0.61f, bar.model().brightness);
  EXPECT_EQ(trough, at(bar.grab().toImage(), 150, 12));
}

TEST_F(QuevaneViews, DockPictureShowsBarCountAndText) {
  const QImage normal = QuevaneImage("full_ap2.png"), scaled = QuevaneImage("scaled_ap2.png");
  ASSERT_FALSE(normal.isNull());
  ASSERT_EQ(128, normal.width());
  const QImage half = QuevaneDockProgressPicture(normal, scaled, 50, 0, 100, 3);
  ASSERT_EQ(normal.size(), half.size());
  half.save(QString::fromStdString(snapshotDir() + "/quevane-dock-50.png"));
  // The bar lies along the bottom 25 rows; filled up to x = 1 + 63.
  EXPECT_TRUE(reddish(at(half, 60, 128 - 20)));
  EXPECT_FALSE(reddish(at(half, 68, 128 - 20)));
  // The badge is centred on the reduced icon's right edge, near the top.
  const ui::Size badge = ui::badgeSize(3);
  const ui::Point origin = DockProgressGeometry::badgeOrigin(ui::Size{128, 128}, ui::Size{80, 80}, badge);
  const int bx = int(origin.x + badge.width / 2), by = int(128 - (origin.y + badge.height / 2));
  EXPECT_TRUE(reddish(at(half, bx - 6, by)));
  const QImage none = QuevaneDockProgressPicture(normal, scaled, 0, 0, 100, 0);
  EXPECT_FALSE(reddish(at(none, bx - 6, by)));  // no badge for 0
  EXPECT_FALSE(reddish(at(none, 3, 128 - 20)));  // nothing filled at the minimum
  EXPECT_NE(at(none, 3, 128 - 20).alpha(), 0);   // the trough is drawn
}

TEST_F(QuevaneViews, SharedDrawingHelpers) {
  // A rounded rectangle of radius 0 is the rectangle.
  const ui::Path square = QuartzUtils::bezierPathWithRoundedRect(ui::Rect{2, 3, 10, 20}, 0);
  EXPECT_EQ(QRectF(2, 3, 10, 20), square.qt().boundingRect());
  const ui::Path round = QuartzUtils::bezierPathWithRoundedRect(ui::Rect{0, 0, 40, 40}, 10);
  EXPECT_FALSE(round.qt().contains(QPointF(1, 1)));
  EXPECT_TRUE(round.qt().contains(QPointF(20, 1)));
  // A gradient of half-transparent colours fills opaque.
  ui::ImageCanvas image(10, 10);
  QuartzUtils::gradientFillRectangle(image.canvas(), ui::Rect{0, 0, 10, 10}, ui::Rgba{1, 0, 0, 0.5f},
                                     ui::Rgba{0, 0, 1, 0.5f}, 0);
  const QImage g = image.finish();
  EXPECT_EQ(255, g.pixelColor(5, 9).alpha());
  EXPECT_GT(g.pixelColor(5, 9).red(), g.pixelColor(5, 9).blue());  // the start colour at the bottom (y up)
  EXPECT_GT(g.pixelColor(5, 0).blue(), g.pixelColor(5, 0).red());
  // Button faces: exactly the size asked for; plain and pressed differ.
  const QImage plain = ButtonBuilder::imageOfButtonWithSize(ui::Size{60, 17}, "Remove", false);
  const QImage pressed = ButtonBuilder::imageOfButtonWithSize(ui::Size{60, 17}, "A much longer title", true);
  EXPECT_EQ(QSize(60, 17), plain.size());
  EXPECT_EQ(QSize(60, 17), pressed.size());
  EXPECT_NE(plain.pixelColor(30, 8), pressed.pixelColor(30, 8));
  // The list's delete keys reach the owner; other keys do nothing.
  ui::OutlineView list;
  int deletes = 0;
  list.deleteKey = [&] { ++deletes; };
  for (int key : {Qt::Key_Delete, Qt::Key_Backspace, Qt::Key_Up, Qt::Key_A}) list.pressKey(key);
  EXPECT_EQ(2, deletes);
  // The drop overlay keeps its box 5 in from both sides and 25 high.
  DropView drop;
  drop.resize(300, 200);
  const QImage shade = drop.grab().toImage();
  EXPECT_FALSE(ui::test::snapshot(&drop, "quevane-drop").empty());
  EXPECT_LT(shade.pixelColor(150, 200 - 100 - 5).red(), shade.pixelColor(150, 20).red());
  EXPECT_EQ(shade.pixelColor(2, 200 - 100 - 5), shade.pixelColor(2, 20));
}

TEST_F(QuevaneViews, TheSettingsSheetSetsTheWindowsOpacity) {
  fixtures();
  auto w = window();
  ASSERT_TRUE(w->applySteps("press=Settings"));
  QSlider* slider = w->window()->findChild<QSlider*>();
  ASSERT_NE(nullptr, slider);
  slider->setValue(50);
  EXPECT_NEAR(0.5, w->window()->windowOpacity(), 0.01);  // kept in 8 bits
  QDialog* sheet = w->window()->findChild<QDialog*>();
  ASSERT_NE(nullptr, sheet);
  EXPECT_TRUE(sheet->isVisible());
  for (QPushButton* b : sheet->findChildren<QPushButton*>())
    if (b->text() == "Close") b->click();
  EXPECT_FALSE(sheet->isVisible());
}

static void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

static std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(QuevaneViews, FilesDraggedOverTheWindowShowTheOverlayAndReachTheIntake) {
  const std::string dir = std::string(getenv("TMPDIR")) + "/drops";
  mkdir(dir.c_str(), 0700);
  const std::string script = dir + "/script", record = dir + "/record";
  writeText(script,
            "Quevane | Queue After Effects projects using the AE Render Queue | press=Ok\n"
            "Quevane | Paste Error | press=OK\n");
  setenv("AMBREL_UI_SCRIPT", script.c_str(), 1);
  setenv("AMBREL_UI_RECORD", record.c_str(), 1);
  fixtures();
  auto w = window();
  QWidget* window = w->window();
  window->show();
  ASSERT_NE(nullptr, window->windowHandle());
  DropView* overlay = w->dropOverlay();
  ASSERT_NE(nullptr, overlay);
  EXPECT_FALSE(overlay->isVisible());
  // One overlay: the window has no other drop shade.
  int overlays = 0;
  for (QWidget* child : window->findChildren<QWidget*>()) overlays += dynamic_cast<DropView*>(child) ? 1 : 0;
  EXPECT_EQ(1, overlays);
  EXPECT_EQ(nullptr, window->findChild<QWidget*>("dropShade"));

  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir + "/film.aep"))});
  QMimeData text;
  text.setText("not a file");
  const QPoint centre(window->width() / 2, window->height() / 2);
  const QPoint overList = w->queueOutline()->mapTo(window, w->queueOutline()->rect().center());
  // The content's top-left corner (the menu bar lies above it).
  const QPoint corner = w->content()->mapTo(window, QPoint(5, 5));
  for (QPoint at : {centre, overList, corner}) {
    SCOPED_TRACE(std::to_string(at.x()) + "," + std::to_string(at.y()));
    EXPECT_TRUE(ui::FileDropTarget::dragOver(window, at, files));
    EXPECT_TRUE(overlay->isVisible());
    ui::FileDropTarget::dragAway(window);
    EXPECT_FALSE(overlay->isVisible());
  }
  // A drag without file names is refused and shows nothing.
  EXPECT_FALSE(ui::FileDropTarget::dragOver(window, centre, text));
  EXPECT_FALSE(overlay->isVisible());
  ui::FileDropTarget::dragAway(window);

  // A drop over the queue list hides the overlay and, once the drop has
  // ended, hands the file to the intake: a host project gets its alert.
  ASSERT_TRUE(ui::FileDropTarget::dragOver(window, overList, files));
  EXPECT_TRUE(ui::FileDropTarget::dropAt(window, overList, files));
  EXPECT_FALSE(overlay->isVisible());
  auto waitFor = [&](const std::string& text) {
    std::string recorded;
    for (int i = 0; i < 3000 && recorded.find(text) == std::string::npos; ++i) {
      QApplication::processEvents(QEventLoop::AllEvents, 10);
      recorded = readText(record);
    }
    return recorded;
  };
  std::string recorded = waitFor("\tQueue After Effects");
  EXPECT_NE(std::string::npos,
            recorded.find("alert\tQueue After Effects projects using the AE Render Queue\tPlease use After Effects "
                          "to queue renders.\tOk"))
      << recorded;

  // A drag of addresses that are no local files shows the overlay; its
  // drop is refused with the paste alert.
  QMimeData remote;
  remote.setUrls({QUrl("https://example.com/scene.toy")});
  ASSERT_TRUE(ui::FileDropTarget::dragOver(window, centre, remote));
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_FALSE(ui::FileDropTarget::dropAt(window, centre, remote));
  EXPECT_FALSE(overlay->isVisible());
  recorded = waitFor("\tPaste Error");
  EXPECT_NE(std::string::npos, recorded.find("alert\tPaste Error\tSorry, but the past operation failed\tOK")) << recorded;
  EXPECT_EQ(std::string::npos, recorded.find("unanswered")) << recorded;
  unsetenv("AMBREL_UI_SCRIPT");
  unsetenv("AMBREL_UI_RECORD");
}

TEST_F(QuevaneViews, TheHistorysRevealCellHandsTheOutputToTheDesktop) {
  const std::string dir = getenv("TMPDIR") ? getenv("TMPDIR") : ".";
  const std::string output = dir + "/done.mov", log = dir + "/desktop";
  ASSERT_TRUE(testhome::writeFile(output, "movie"));
  std::string hfs;
  ASSERT_TRUE(MacPosixToHFS(output, &hfs));
  writeFile(true, {storedItem("Done", "Done", {hfs})});
  setenv("AMBREL_UI_DESKTOP_LOG", log.c_str(), 1);
  auto w = window();
  ASSERT_TRUE(w->applySteps("press=Show History"));
  settle();
  ui::OutlineView* list = w->historyOutline();
  ASSERT_EQ(1, list->model()->rowCount());
  const QRect cell = list->visualRect(list->model()->index(0, 5));
  ASSERT_FALSE(cell.isEmpty());
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent click(type, QPointF(cell.center()), QPointF(cell.center()), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &click);
  }
  settle();  // the item's outputs are read by the window's store queue
  unsetenv("AMBREL_UI_DESKTOP_LOG");
  EXPECT_EQ("reveal\t" + output + "\n", testhome::readFile(log));
}

TEST_F(QuevaneViews, TextKerningTruncationUnderlineAndBadges) {
  ui::TextStyle plain = ui::TextStyle::system(10, ui::Rgba{1, 1, 1, 1});
  ui::TextStyle kerned = plain;
  kerned.kerning = 0.5;
  const std::string text = "Render Settings";
  EXPECT_NEAR(ui::Canvas::measure(text, plain).width + 0.5 * text.size(), ui::Canvas::measure(text, kerned).width, 1.0);

  // Cut to the rectangle: nothing is drawn right of it, at the tail or in
  // the middle.
  auto rightmostInk = [&](const ui::TextStyle& style) {
    ui::ImageCanvas image(300, 20, true);
    image.canvas().drawText(ui::Rect{0, 2, 60, 14}, "Macintosh HD:Users:me:out:main_alpha.mov", style);
    const QImage img = image.finish();
    int right = -1;
    for (int x = 0; x < img.width(); ++x)
      for (int y = 0; y < img.height(); ++y)
        if (img.pixelColor(x, y).alpha() > 0) right = x;
    return right;
  };
  ui::TextStyle tail = plain, middle = plain;
  tail.truncate = ui::Truncate::Tail;
  middle.truncate = ui::Truncate::Middle;
  EXPECT_LE(rightmostInk(tail), 60);
  EXPECT_LE(rightmostInk(middle), 60);
  EXPECT_GT(rightmostInk(tail), 40);

  // An underline adds ink below the letters.
  auto lowestInk = [&](const ui::TextStyle& style) {
    ui::ImageCanvas image(100, 30, true);
    image.canvas().drawText(ui::Rect{0, 2, 100, 20}, "acemnorsuvwxz", style);
    const QImage img = image.finish();
    int low = -1;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (img.pixelColor(x, y).alpha() > 0) low = y;
    return low;
  };
  ui::TextStyle underlined = plain;
  underlined.underline = true;
  EXPECT_GT(lowestInk(underlined), lowestInk(plain));
  // A raised baseline moves the text up.
  ui::TextStyle raised = plain;
  raised.baselineOffset = 2;
  EXPECT_EQ(lowestInk(plain) - 2, lowestInk(raised));

  // Badges: the medium size is 24 high and grows with the digits.
  EXPECT_EQ(24, ui::badgeSize(3).height);
  EXPECT_EQ(24, ui::badgeSize(3).width);
  EXPECT_GT(ui::badgeSize(12345).width, 24);
  const QImage badge = ui::badgeImage(7);
  EXPECT_EQ(QSize(24, 24), badge.size());
  EXPECT_TRUE(reddish(badge.pixelColor(5, 12)));
}

// The menu bar: File holds "Add Render Job" (Ctrl+Shift+I) first, a
// separator, Hide and Quit; Edit's "Select All" selects every row of the
// list that has the window's focus. The bar lies above the content, whose
// layout keeps its sizes.
TEST_F(QuevaneViews, MenuBarItemsAndSelectAll) {
  fixtures();
  auto w = window();
  QMenuBar* bar = w->window()->findChild<QMenuBar*>();
  ASSERT_NE(nullptr, bar);
  std::vector<std::string> items;
  for (QAction* top : bar->actions()) {
    for (QAction* a : top->menu()->actions()) {
      std::string text = top->text().toStdString() + "/" + (a->isSeparator() ? "-" : a->text().toStdString());
      if (!a->shortcut().isEmpty()) text += " " + a->shortcut().toString().toStdString();
      items.push_back(text);
    }
  }
  EXPECT_EQ((std::vector<std::string>{"File/Add Render Job Ctrl+Shift+I", "File/-", "File/Hide Ctrl+H",
                                      "File/Quit Ctrl+Q", "Edit/Select All Ctrl+A"}),
            items);
  EXPECT_EQ(600, w->content()->height());
  EXPECT_EQ(bar->height(), w->content()->y());

  ASSERT_EQ(3, w->queueOutline()->model()->rowCount());
  w->queueOutline()->setFocus();
  ASSERT_TRUE(w->applySteps("menu=Edit/Select All"));
  EXPECT_EQ((std::vector<int>{0, 1, 2}), w->queueOutline()->selectedRowIndexes());
  EXPECT_FALSE(w->applySteps("menu=Edit/No such item"));
}

// With nothing listed and nothing rendering the logo takes the status
// area's place from the window's set-up on: the snapshot shows no progress
// bar where the status area would draw it.
TEST_F(QuevaneViews, AnEmptyQueueShowsTheLogoInPlaceOfTheStatusAreaAtStartUp) {
  // Set up only: the lists are not loaded yet.
  auto w = std::make_unique<QuevaneWindow>(nullptr);
  w->awake("");
  settle();
  ASSERT_EQ(0, w->queueOutline()->model()->rowCount());
  ProgressBarView* bar = w->progressBar();
  EXPECT_FALSE(bar->isVisibleTo(w->window()));
  const std::string path = ui::test::snapshot(w->window(), "quevane-empty-start");
  ASSERT_FALSE(path.empty());
  const QImage shot(QString::fromStdString(path));
  ASSERT_FALSE(shot.isNull());
  // The bar's middle, and the window's background beside the status area.
  const QPoint middle = bar->mapTo(w->window(), bar->rect().center());
  const QPoint background = w->content()->mapTo(w->window(), QPoint(3, 3));
  EXPECT_EQ(at(shot, background.x(), background.y()), at(shot, middle.x(), middle.y()));
}

// More rows than the queue list shows: the columns fit the room beside the
// vertical scroll bar, so the "Remove" column ends inside the list and no
// horizontal scroll bar shows, at the first showing, at a second one, and
// after the reloads of every state the plug-in reports.
TEST_F(QuevaneViews, ALongQueueFitsItsColumnsBesideTheVerticalScrollBar) {
  std::vector<TarkuPISSRenderQueueItem*> items;
  for (int i = 0; i < 25; ++i) items.push_back(storedItem("Composition " + std::to_string(i), "Queued"));
  writeFile(false, items);
  auto w = window();
  ui::OutlineView* list = w->queueOutline();
  auto fits = [&](const char* when) {
    SCOPED_TRACE(when);
    settle();
    ASSERT_GE(list->model()->rowCount(), 24);
    EXPECT_TRUE(list->verticalScrollBar()->isVisible());
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    EXPECT_EQ(0, list->horizontalScrollBar()->maximum());
    const int last = list->model()->columnCount() - 1;
    ASSERT_EQ(1, last);
    EXPECT_EQ(70, list->columnWidth(last));
    EXPECT_LE(list->columnViewportPosition(last) + list->columnWidth(last), list->viewport()->width());
    // The whole room is used: the name column reaches the "Remove" column.
    EXPECT_EQ(list->viewport()->width(), list->columnViewportPosition(last) + list->columnWidth(last));
    // The "Remove" cell lies left of the scroll bar, in the window.
    const QRect cell = list->visualRect(list->model()->index(0, last));
    const int cellRight = list->viewport()->mapTo(w->window(), cell.topRight()).x();
    const int barLeft = list->verticalScrollBar()->mapTo(w->window(), QPoint(0, 0)).x();
    EXPECT_LT(cellRight, barLeft);
  };
  fits("first showing");
  w->controller()->hideWindow();
  settle();
  w->controller()->onIPCInitialize();
  fits("second showing");
  w->controller()->onIPCStateChange_Rendering();
  fits("rendering");
  w->controller()->onIPCPauseRenderQueue();
  fits("paused");
  w->controller()->onIPCStateChange_Completed();
  fits("completed");
  w->controller()->onIPCStateChange_Failed();
  fits("failed");
  // A window made narrower and wider again keeps the fit.
  w->window()->resize(w->window()->width() - 80, w->window()->height());
  fits("narrower");
  w->window()->resize(w->window()->width() + 80, w->window()->height());
  fits("wider");
}
