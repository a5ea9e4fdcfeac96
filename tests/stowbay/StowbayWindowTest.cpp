// Stowbay's window off-screen over a frame cache written by the store: the
// outline's rows, columns and look, the oldest project at launch, the
// context-menu rule, deleting through the confirmation alert, the settings
// sheet, and the palette and layout numbers.
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include "StowbayPalette.h"
#include "StowbayTestSupport.h"
#include "StowbayWindow.h"
#include "ui/App.h"
#include "ui/Kit.h"
#include <QCheckBox>
#include <QToolButton>

using stowbaytest::StowbayTest;

namespace {

// In UTC, T0 is 1998-07-09 16:00 and T1 is 2001-09-09 01:46, the dates the rows are expected to
// show.
const time_t T0 = 900000000;
const time_t T1 = 1000000000;

// One application object for the whole test program, off-screen.
void ensureApp() {
  // Qt allows one application object per process, so the first test creates it and later calls
  // return at once.
  static ui::App* app = nullptr;
  if (app) return;
  // The environment must be set before the object is built, because Qt picks its platform while
  // constructing the application.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("AMBREL_UI_SCREEN", "1280x800+24", 1);
  setenv("AMBREL_UI_NO_ANIMATION", "1", 1);
  app = new ui::App("test_stowbay_window", "Stowbay", false);  // lives until the process ends
}

// The red channel stands for the whole grey, since red, green and blue are equal in a grey. The
// result runs from 0 to 255.
int grey8(const QImage& image, int x, int y) { return qRed(image.pixel(x, y)); }

// Drives the real window inside the test process. open() builds it over the fixture's source and
// finishes the launch, after which tests use the window's own controller and not the one the base
// fixture sets up over its fakes. Commands go straight to runControlCommand(), while alerts and
// menus take their answers from the script file.
class StowbayWindowTest : public StowbayTest {
 protected:
  void SetUp() override {
    StowbayTest::SetUp();
    ensureApp();
    script = dir + "/answers.txt";
    record = dir + "/record.txt";
    testhome::writeFile(script, "");
    // These are set for every test, because each test has a new folder; the settings in
    // ensureApp() stay the same for the whole process.
    setenv("AMBREL_UI_SCRIPT", script.c_str(), 1);
    setenv("AMBREL_UI_RECORD", record.c_str(), 1);
    setenv("AMBREL_UI_SNAPSHOTS", (dir + "/snapshots").c_str(), 1);
    setenv("AMBREL_UI_DESKTOP_LOG", (dir + "/desktop.txt").c_str(), 1);
    rootA = dir + "/cacheA";
    spot = dir + "/projects/Spot.aep";
    older = dir + "/projects/Older.aep";
    // Spot.aep holds 3 x 4000 + 600 = 12600 bytes, shown as 12.30 KB. Older.aep holds 2 x 2048 +
    // 100 = 4196 bytes, shown as 4.10 KB. The sizes expected in the tests follow from these
    // numbers.
    addFrames(rootA, spot, "Main Comp", "SPEC_PREVIEW", {1, 2, 3}, 4000, T1);
    addFrames(rootA, spot, "Titles", "SPEC_RENDER", {7}, 600, T1);
    addFrames(rootA, older, "Intro", "SPEC_PREVIEW", {1, 2}, 2048, T0);
    addFrames(rootA, older, "Intro", "PROXY", {5}, 100, T0);
  }
  void TearDown() override {
    // The window goes first, while the source it shows and the script settings are still in place.
    win.reset();
    unsetenv("AMBREL_UI_SCRIPT");
    unsetenv("AMBREL_UI_RECORD");
    unsetenv("AMBREL_UI_SNAPSHOTS");
    unsetenv("AMBREL_UI_DESKTOP_LOG");
    StowbayTest::TearDown();
  }

  // Opens the window and finishes launching, as the program does.
  void open(bool lastModified) {
    // The flag is set before the window exists, so that it already holds when the launch steps
    // run.
    g_shouldJumpToLastModified = lastModified;
    win.reset(new StowbayWindow(source));
    win->start();
    win->controller().applicationDidFinishLaunching();
    // Handles the pending events, so that geometry and visibility are settled before a test looks
    // at them.
    QApplication::processEvents();
  }
  void answer(const std::string& line) {
    ASSERT_TRUE(testhome::appendFile(script, line + "\n"));
  }
  // Splits the reply at its tabs into one string per row. An empty reply gives no rows, not a
  // single empty one.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    std::string all = win->runControlCommand("rows");
    size_t at = 0;
    while (!all.empty() && at <= all.size()) {
      size_t tab = all.find('\t', at);
      // For the last row tab is npos, and the huge length that results makes substr take the rest
      // of the text.
      out.push_back(all.substr(at, tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    return out;
  }

  std::string script, record, rootA, spot, older;
  std::unique_ptr<StowbayWindow> win;
};

}  // namespace

TEST_F(StowbayWindowTest, ShowsTheTreeAndSelectsTheOldestProjectAtLaunch) {
  open(true);
  // The oldest project is selected alone and expanded with every level:
  // project, composition, its two kinds, then the other project.
  const std::vector<std::string> r = rows();
  // Older.aep brings four rows: itself, its composition and two kinds. Spot.aep stays collapsed
  // and adds one.
  ASSERT_EQ(5u, r.size());
  const size_t at = r[0].find("0|Older.aep|") == 0 ? 0 : 1;  // projects come in the registry's order
  // The fields are level, name, number of frames, size, date and selection flag. The project has 2
  // + 1 = 3 frames.
  EXPECT_EQ("0|Older.aep|3|4.10 KB|1998-07-09 16:00|1", r[at]);
  EXPECT_EQ("1|Intro|3|4.10 KB|1998-07-09 16:00|0", r[at + 1]);
  EXPECT_EQ("2|Precomp Proxy|1|100 bytes|1998-07-09 16:00|0", r[at + 2]);
  EXPECT_EQ("2|Spec Preview|2|4.00 KB|1998-07-09 16:00|0", r[at + 3]);
  // Spot.aep comes after the four rows of Older.aep at index 4, or before them at index 0.
  EXPECT_EQ("0|Spot.aep|4|12.30 KB|2001-09-09 01:46|0", r[at == 0 ? 4 : 0]);
  // Everything first: 12600 + 4196 = 16796 bytes, or 16.40 KB, in 7 frames and 2 projects. Then
  // the selection: 4.10 KB in 3 frames, with 1 row selected.
  EXPECT_EQ("16.40 KB|7|2|4.10 KB|3|1", win->runControlCommand("stats"));

  // Four columns filling the outline: 60, 60 and 150 points, the rest first.
  CacheOutlineView* outline = win->outline();
  // The three fixed columns take 60 + 60 + 150 = 270 points, and the first column gets what is
  // left.
  EXPECT_EQ(outline->viewport()->width() - 270, outline->columnWidth(0));
  EXPECT_EQ(60, outline->columnWidth(1));
  EXPECT_EQ(60, outline->columnWidth(2));
  EXPECT_EQ(150, outline->columnWidth(3));
  ASSERT_NE(nullptr, outline->cornerView());
  EXPECT_NE(nullptr, dynamic_cast<AEScroller*>(outline->verticalScrollBar()));
  EXPECT_NE(nullptr, dynamic_cast<DarkHeaderCell*>(outline->header()));

  // The look: outline 0.28, selection band 0.21 one point below the row's
  // top, toolbar 0.322, statistics box 0.252.
  const std::string png = ui::test::snapshot(win->panel(), "Stowbay-main-lastModified");
  ASSERT_FALSE(png.empty());
  QImage shot(QString::fromStdString(png));
  ASSERT_FALSE(shot.isNull());
  // The snapshot shows the whole panel, so positions inside the outline have to be mapped to the
  // panel before pixels are read.
  const QPoint outlineAt = outline->viewport()->mapTo(win->panel(), QPoint(0, 0));
  const QRect row0 = outline->visualRect(outline->model()->index(static_cast<int>(at), 0));
  const int x = outlineAt.x() + outline->viewport()->width() - 20;
  // 0.21 x 255 = 53.55 rounds to 54 and 0.28 x 255 = 71.4 to 71. The row's top line must still
  // have the outline's grey, and the band starts one line below it.
  EXPECT_EQ(qRound(0.21 * 255), grey8(shot, x, outlineAt.y() + row0.top() + 1));
  EXPECT_EQ(qRound(0.28 * 255), grey8(shot, x, outlineAt.y() + row0.top()));
  // Five rows do not reach the bottom of the outline, so this point shows its bare background.
  const int emptyY = outlineAt.y() + outline->viewport()->height() - 3;
  EXPECT_EQ(qRound(0.28 * 255), grey8(shot, x, emptyY));
  EXPECT_EQ(qRound(0.322 * 255), grey8(shot, win->toolbar()->width() / 2, 2));
  const QPoint statsAt = win->statistics()->mapTo(win->panel(), QPoint(0, 0));
  EXPECT_EQ(qRound(0.252 * 255), grey8(shot, statsAt.x() + win->statistics()->width() - 30, statsAt.y() + 60));
  // The separator 22 points below the box's top reaches the left edge.
  EXPECT_EQ(qRound(0.28 * 255), grey8(shot, statsAt.x() + 5, statsAt.y() + 27));
}

TEST_F(StowbayWindowTest, ContextMenusOnlyWithASelection) {
  // Without the jump to the oldest project nothing is selected at launch, which is the state the
  // first checks need.
  open(false);
  CacheOutlineView* outline = win->outline();
  EXPECT_EQ(nullptr, outline->menuForEvent());
  EXPECT_EQ("none", win->runControlCommand("menu"));
  // A right-click without a selection pops nothing up: no record line.
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(30, 5), outline->viewport()->mapToGlobal(QPoint(30, 5)));
  // The event goes directly to the viewport, as a right-click on a row would. The same event is
  // used again below, so only the selection differs between the two cases.
  QApplication::sendEvent(outline->viewport(), &click);
  EXPECT_EQ(std::string::npos, testhome::readFile(record).find("\tmenu\t"));

  // A project row gets the projects menu, whichever row is clicked.
  ASSERT_EQ("ok", win->runControlCommand("select 1"));
  // Comparing find() with 0 checks how the menu begins and leaves its later entries open.
  EXPECT_EQ(0u, win->runControlCommand("menu").find("Delete selected item(s)|Move cache to new location|-"));
  answer("Stowbay | menu | pick=Expand all");
  QApplication::sendEvent(outline->viewport(), &click);
  // Expanding everything gives 2 projects, 3 compositions and 4 kinds, 9 rows in all.
  EXPECT_EQ(9u, rows().size());
  EXPECT_NE(std::string::npos, testhome::readFile(record).find("Stowbay\tmenu\tmenu\t\texpandAll:"));

  // A composition row gets the general menu; clearing the selection keeps
  // the menu attached but offers none.
  ASSERT_EQ("ok", win->runControlCommand("select 1"));
  // With the tree expanded, row 1 is now the first project's composition, no longer the second
  // project.
  EXPECT_EQ(0u, win->runControlCommand("menu").find("Delete selected item(s)|-|Select the oldest project"));
  ASSERT_EQ("ok", win->runControlCommand("select none"));
  EXPECT_EQ("none", win->runControlCommand("menu"));

  // Reveal goes to the desktop log, not to a shell.
  ASSERT_EQ("ok", win->runControlCommand("select 0"));
  ASSERT_EQ("ok", win->runControlCommand("invoke revealInFinder:"));
  ASSERT_NE(nullptr, win->itemAtRow(0));
  // The whole log is compared, so exactly one reveal may have been written.
  EXPECT_EQ("reveal\t" + win->itemAtRow(0)->getPath() + "\n", testhome::readFile(dir + "/desktop.txt"));
  EXPECT_EQ(0u, win->itemAtRow(0)->getPath().find(rootA + "/"));
  EXPECT_EQ(0, ui::test::unansweredCount());
}

TEST_F(StowbayWindowTest, DeletingACompositionAfterTheQuestionRefreshesTheTree) {
  open(false);
  win->controller().expandAll();
  const std::vector<std::string> before = rows();
  ASSERT_EQ(9u, before.size());
  // The row is searched for by name, because the order of the projects is not fixed.
  size_t mainComp = 0;
  while (mainComp < before.size() && before[mainComp].find("1|Main Comp|") != 0) ++mainComp;
  ASSERT_LT(mainComp, before.size());
  const std::string folder = compositionFolder(rootA, spot, "Main Comp");
  // Shows that the folder was there to begin with; otherwise the later check that it is gone would
  // prove nothing.
  ASSERT_TRUE(stowbaytest::exists(folder));

  // "No" keeps everything.
  ASSERT_EQ("ok", win->runControlCommand("select " + std::to_string(mainComp)));
  // Answers are queued before the command, since the alert is raised and answered while invoke
  // runs.
  answer("Stowbay | Are you sure you want to delete the selected item(s)? | press=No");
  ASSERT_EQ("ok", win->runControlCommand("invoke delete:"));
  EXPECT_TRUE(stowbaytest::exists(folder));

  answer("Stowbay | Are you sure you want to delete the selected item(s)? | snapshot=Stowbay-delete-question;press=Yes");
  ASSERT_EQ("ok", win->runControlCommand("invoke delete:"));
  EXPECT_FALSE(stowbaytest::exists(folder));
  const std::vector<std::string> after = rows();
  // Nine rows become two: the refresh leaves just the projects, both collapsed. Both still have
  // frames and so stay listed.
  ASSERT_EQ(2u, after.size()) << "refreshed and collapsed";
  // Only the 600-byte frame of "Titles" is left in Spot.aep, and 600 / 1024 rounds to 0.59 KB.
  EXPECT_EQ(0u, after[after[0].find("0|Spot.aep|") == 0 ? 0 : 1].find("0|Spot.aep|1|0.59 KB|"))
      << after[0] << " / " << after[1];
  // 600 + 4196 = 4796 bytes make 4.68 KB in 4 frames and 2 projects. The refresh has also cleared
  // the selection, so the last three fields are zero.
  EXPECT_EQ("4.68 KB|4|2|0 bytes|0|0", win->runControlCommand("stats"));
  const std::string rec = testhome::readFile(record);
  EXPECT_NE(std::string::npos, rec.find("\talert\tAre you sure you want to delete the selected item(s)?\t"));
  EXPECT_NE(std::string::npos, rec.find("\tYes\n"));
  EXPECT_EQ(0, ui::test::unansweredCount());
}

TEST_F(StowbayWindowTest, TheSheetStoresTheSettingsAndStaysOpenOnRefusal) {
  open(false);
  const std::string config = store + "Config.txt";
  const std::string cacheFolder = dir + "/New Cache";
  PISSCreateDirectoryPath(cacheFolder.c_str());
  StowbaySettingsSheet* sheet = win->sheet();

  // A low limit asks first; "No" keeps the sheet open and writes nothing.
  answer("Stowbay | Are you sure you want to set a low cache limit? | press=No");
  ASSERT_EQ("ok", win->runControlCommand("invoke displaySettingsSheet:"));
  // Read after the sheet was opened, so the comparison below covers just what pressing Save does.
  const std::string configBefore = testhome::readFile(config);  // the store's defaults
  QApplication::processEvents();
  EXPECT_TRUE(sheet->isVisible());
  // The steps run from left to right. Unlimited is cleared before the size is set, because the
  // size field is disabled and reads "unlimited" while the box is ticked.
  EXPECT_TRUE(sheet->applySteps("check=unlimited:0;set=size:0.9;set=path:" + cacheFolder + ";press=Save"));
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(configBefore, testhome::readFile(config));
  ui::test::snapshot(sheet, "Stowbay-sheet-filled");

  // The stepper never goes below 0; the unlimited box writes -1.
  EXPECT_TRUE(sheet->applySteps("set=size:500;press=down"));
  // One press down from 500 lands exactly on 0 and not on a negative size.
  EXPECT_EQ("0", sheet->sizeFieldText());
  EXPECT_TRUE(sheet->applySteps("check=unlimited:1"));
  EXPECT_EQ("unlimited", sheet->sizeFieldText());
  EXPECT_FALSE(sheet->m_tbMaxCacheValue->isEnabled());
  EXPECT_FALSE(sheet->m_stepUp->isEnabled());
  // The scripted "No" is already used up, so this Save must raise no question: the low-limit
  // question does not apply to an unlimited cache.
  EXPECT_TRUE(sheet->applySteps("check=creation:0;press=Save"));
  EXPECT_FALSE(sheet->isVisible());
  const std::string text = testhome::readFile(config);
  EXPECT_NE(std::string::npos, text.find("SizeOfFrameCacheInMB -1"));
  // This path was typed before the refused Save. The sheet stayed open and kept it, so it is
  // stored now, with a slash added.
  EXPECT_NE(std::string::npos, text.find("DirectoryLocationOfFrameCache " + cacheFolder + "/"));
  EXPECT_NE(std::string::npos, text.find("SpecPreviewStoreFramesCache 0"));

  // Reopened, it shows what is stored.
  ASSERT_EQ("ok", win->runControlCommand("invoke displaySettingsSheet:"));
  EXPECT_TRUE(sheet->m_btnUnlimitedCache->isChecked());
  EXPECT_FALSE(sheet->m_btnEnableCacheCreation->isChecked());
  EXPECT_EQ(cacheFolder + "/", sheet->pathFieldText());
  // Cancel closes the sheet without asking anything, which the count of unanswered questions below
  // confirms.
  EXPECT_TRUE(sheet->applySteps("press=Cancel"));
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(0, ui::test::unansweredCount());
}

TEST_F(StowbayWindowTest, ManyRowsGetTheDarkScrollerAndTheHeaderCorner) {
  for (int i = 0; i < 30; ++i)
    addFrames(rootA, dir + "/projects/P" + std::to_string(i) + ".aep", "Comp", "SPEC_PREVIEW", {1}, 10, T1);
  // The 30 extra projects are written before the window opens, so they are part of the tree it
  // loads.
  open(false);
  // Each extra project adds 3 rows, so 90 + 9 = 99 rows are far more than the window can show and
  // the scroller is needed.
  win->controller().expandAll();
  QApplication::processEvents();
  CacheOutlineView* outline = win->outline();
  ASSERT_TRUE(outline->verticalScrollBar()->isVisible());
  DarkCornerView* corner = outline->cornerView();
  ASSERT_TRUE(corner->isVisible());
  // Equal heights here and equal tops below together make the corner continue the header's line.
  EXPECT_EQ(outline->header()->height(), corner->height());
  // The corner sits above the scroller, level with the header.
  const QPoint cornerAt = corner->mapTo(win->panel(), QPoint(0, 0));
  const QPoint headerAt = outline->header()->mapTo(win->panel(), QPoint(0, 0));
  EXPECT_EQ(headerAt.y(), cornerAt.y());

  const std::string png = ui::test::snapshot(win->panel(), "Stowbay-main-scrolled");
  QImage shot(QString::fromStdString(png));
  ASSERT_FALSE(shot.isNull());
  // The knob is a gradient from 0.364 to 0.266 across; its middle lies
  // between the two, lighter than the slot's start.
  AEScroller* scroller = dynamic_cast<AEScroller*>(outline->verticalScrollBar());
  ASSERT_NE(nullptr, scroller);
  // Halfway across the scroller and 30 points down, which is on the knob while the outline is
  // scrolled to its top.
  const QPoint knobAt = scroller->mapTo(win->panel(), QPoint(scroller->width() / 2, 30));
  const int knob = grey8(shot, knobAt.x(), knobAt.y());
  // The limits are 68 - 1 = 67 and 93 + 1 = 94. The one step of slack on each side allows for
  // rounding in the gradient.
  EXPECT_LE(qRound(0.266 * 255) - 1, knob);
  EXPECT_GE(qRound(0.364 * 255) + 1, knob);
}

// Questions nobody answers (off-screen with a script) take the layer's
// dismiss answer, "No": deleting the selection or everything removes
// nothing, and a low cache limit is not stored.
TEST_F(StowbayWindowTest, UnansweredQuestionsRemoveAndStoreNothing) {
  open(false);
  const std::string config = store + "Config.txt";
  const std::string main = compositionFolder(rootA, spot, "Main Comp");
  const std::string intro = compositionFolder(rootA, older, "Intro");
  // The count runs on across the tests of this process, so the test compares with its value at the
  // start and not with zero.
  const int before = ui::test::unansweredCount();
  for (const char* action : {"delete:", "deleteAll:"}) {
    SCOPED_TRACE(action);
    // Selected anew for each action, so "delete:" has something to ask about and neither action
    // depends on what the other left behind.
    ASSERT_EQ("ok", win->runControlCommand("select 0"));
    ASSERT_EQ("ok", win->runControlCommand(std::string("invoke ") + action));
    EXPECT_TRUE(stowbaytest::exists(main));
    EXPECT_TRUE(stowbaytest::exists(intro));
  }
  const std::string cacheFolder = dir + "/New Cache";
  PISSCreateDirectoryPath(cacheFolder.c_str());
  ASSERT_EQ("ok", win->runControlCommand("invoke displaySettingsSheet:"));
  const std::string configBefore = testhome::readFile(config);
  // The size 0 counts as a low limit, and the question it raises is dismissed with "No", so the
  // sheet has to stay open with nothing written.
  EXPECT_TRUE(win->sheet()->applySteps("check=unlimited:0;set=size:0;set=path:" + cacheFolder + ";press=Save"));
  EXPECT_TRUE(win->sheet()->isVisible());
  EXPECT_EQ(configBefore, testhome::readFile(config));
  EXPECT_TRUE(win->sheet()->applySteps("press=Cancel"));
  // One question for each of the two delete actions and one for the low limit make 3. Cancel adds
  // none.
  EXPECT_EQ(before + 3, ui::test::unansweredCount());
  const std::string rec = testhome::readFile(record);
  EXPECT_NE(std::string::npos, rec.find("\talert\tAre you sure you want to delete the selected item(s)?\t")) << rec;
  EXPECT_NE(std::string::npos, rec.find("\talert\tAre you sure you want to set a low cache limit?\t")) << rec;
}

// The toolbar is 1.15, the secondary fill 0.9 and the highlight 0.75 times the primary grey; the
// default 0.28 gives 0.322, 0.252 and 0.21. The cases at -74 and -73 sit on both sides of the
// switch to the bright scheme, where the primary goes from 92 to 93 and the text from 0.76 to
// black.
TEST(StowbayPalette, GreysAtDefaultAndBrightSchemes) {
  struct Case {
    int brightness;
    float primary, toolbar, secondary, highlight, text;
    bool bright;
  };
  const Case cases[] = {
      {UISettings::kBrightnessAbsent, 0.28f, 0.322f, 0.252f, 0.21f, 0.76f, false},
      {-74, 92 / 255.0f, 92 / 255.0f * 1.15f, 92 / 255.0f * 0.9f, 92 / 255.0f * 0.75f, 0.76f, false},
      {-73, 93 / 255.0f, 93 / 255.0f * 1.15f, 93 / 255.0f * 0.9f, 93 / 255.0f * 0.75f, 0.0f, true},
      {1, 166 / 255.0f, 166 / 255.0f * 1.15f, 166 / 255.0f * 0.9f, 166 / 255.0f * 0.75f, 0.0f, true},
  };
  for (const Case& c : cases) {
    UISettings p(c.brightness);
    SCOPED_TRACE(c.brightness);
    EXPECT_NEAR(c.primary, p.getClrFillPrimary().r, 1e-4);
    EXPECT_NEAR(c.toolbar, p.getClrFillToolbar().r, 1e-4);
    EXPECT_NEAR(c.secondary, p.getClrFillSecondary().r, 1e-4);
    EXPECT_NEAR(c.highlight, p.getClrOutlineViewHighlight().r, 1e-4);
    EXPECT_EQ(c.bright, p.isUsingBrightColorScheme());
    // The three text colours share one grey in each scheme, so a single expected value covers
    // them.
    for (const ui::Rgba& t : {p.getClrTextOutlineView(), p.getClrTextTableHeader(), p.getClrTextStats()})
      EXPECT_NEAR(c.text, t.g, 1e-4);
  }
  // These greys are not among the fills above and are checked for the default scheme only.
  UISettings d(UISettings::kBrightnessAbsent);
  EXPECT_NEAR(0.56f, d.getClrHeaderOutlineHighlight().r, 1e-4);
  EXPECT_NEAR(0.182f, d.getClrScrollSlotGradStart().r, 1e-4);
  EXPECT_NEAR(0.42f, d.getClrScrollSlotGradEnd().r, 1e-4);
}

TEST(StowbayPalette, TheBrightnessUserDefault) {
  const std::string dir = testhome::makeTempDir("defaults");
  const std::string file = dir + "/Stowbay.defaults";
  struct Case {
    const char* contents;  // null: no file
    int brightness;
  };
  // Besides the plain value, the cases cover a missing file, an empty one, a key that is not
  // there, a last line without a newline, text that is no number and a number too large for an
  // int. Whatever cannot be read as a brightness counts as absent.
  const Case cases[] = {
      {nullptr, UISettings::kBrightnessAbsent},
      {"", UISettings::kBrightnessAbsent},
      {"other=5\n", UISettings::kBrightnessAbsent},
      {"brightness=-73\n", -73},
      {"other=1\nbrightness=20", 20},
      {"brightness=abc\n", UISettings::kBrightnessAbsent},
      {"brightness=99999999999\n", UISettings::kBrightnessAbsent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents ? c.contents : "(none)");
    // Removes the previous case's file, so that a case with null contents really runs without one.
    unlink(file.c_str());
    if (c.contents) { ASSERT_TRUE(testhome::writeFile(file, c.contents)); }
    EXPECT_EQ(c.brightness, UISettings::readBrightnessDefault(file));
  }
  // The file lives in the user's preferences folder.
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  // With XDG_CONFIG_HOME set to the test's folder, the file is expected directly inside it, with
  // no subfolder between.
  EXPECT_EQ(file, UISettings::defaultsFile());
}

TEST(StowbayLayout, ColumnsRadiiAndSelectionBands) {
  double w[4];
  // 500 - 270 leaves 230 for the first column.
  stowbaylayout::columnWidths(500, w);
  EXPECT_EQ(230, w[0]);
  EXPECT_EQ(60, w[1]);
  EXPECT_EQ(60, w[2]);
  EXPECT_EQ(150, w[3]);
  // The radius is held to half the shorter side: 8 becomes 5 on a rectangle 10 high, and 5 becomes
  // 2 on a 4 by 4 one. On the 40 by 40 square the requested 3 fits and is kept.
  EXPECT_EQ(5, stowbaylayout::roundedRectRadius({0, 0, 40, 10}, 8));
  EXPECT_EQ(2, stowbaylayout::roundedRectRadius({0, 0, 4, 4}, 5));
  EXPECT_EQ(3, stowbaylayout::roundedRectRadius({0, 0, 40, 40}, 3));
  // Two adjacent rows give two bands, each with a 1-point gap above it.
  const ui::Rect a = stowbaylayout::selectionBand({0, 0, 100, 18});
  const ui::Rect b = stowbaylayout::selectionBand({0, 18, 100, 18});
  // A row from 0 to 18 gets a band from 1 to 18, so the height drops to 17 while the lower edge
  // stays on the row's edge.
  EXPECT_EQ(1, a.y);
  EXPECT_EQ(17, a.height);
  EXPECT_EQ(19, b.y);
  // The first band ends at 18 and the second begins at 19, so two selected neighbours stay visibly
  // apart.
  EXPECT_EQ(a.bottom() + 1, b.y);
}
