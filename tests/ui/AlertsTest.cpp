// The plug-in's modal alerts off-screen: texts, buttons and their places,
// the answers a script gives, the check boxes, the look, and the failure
// values when no window can be shown.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <atomic>
#include <thread>

#include "DialogTestSupport.h"
#include "ui/Alert.h"
#include "ui/Kit.h"
#include "ui/SavePanel.h"

namespace {

using dialogtest::OffscreenDialogs;

// Drives modal alerts and file panels by queueing script answers before the call that opens them.
// For alerts, a whenShown callback looks at the window while it is open, and has to copy what it
// needs, because the call returns only once the alert has ended. The tests then compare the
// returned value, the copied texts and rectangles, and the record text, which holds a line for
// each dialog that was shown. Calls that are refused before a window appears return a failure
// value and leave no line.
struct Shown {
  bool seen = false;
  QRect geometry;
  std::vector<std::pair<std::string, QRect>> buttons;
  std::vector<std::pair<std::string, QRect>> boxes;
  std::string message;
  QRect messageRect;
  // Starts as true, so the check for an empty box passes only if capture really read one.
  bool boxChecked = true;
};

// Copies texts and rectangles out of the live widgets. The window's rectangle is in screen
// coordinates, those of the controls are relative to their parent. A null widget leaves seen
// false, which the caller checks.
Shown capture(QWidget* w) {
  Shown s;
  if (!w) return s;
  s.seen = true;
  s.geometry = w->geometry();
  for (QPushButton* b : w->findChildren<QPushButton*>()) s.buttons.push_back({b->text().toStdString(), b->geometry()});
  for (QCheckBox* b : w->findChildren<QCheckBox*>()) {
    s.boxes.push_back({b->text().toStdString(), b->geometry()});
    s.boxChecked = b->isChecked();
  }
  for (QLabel* l : w->findChildren<QLabel*>()) {
    // Labels without text are passed over, so they cannot overwrite the message; of several with
    // text, the last one found stays.
    if (!l->text().isEmpty()) {
      s.message = l->text().toStdString();
      s.messageRect = l->geometry();
    }
  }
  return s;
}

// Carbon rectangle (top, left, bottom, right) as a Qt rectangle.
QRect tlbr(int t, int l, int b, int r) { return QRect(l, t, r - l, b - t); }

// Lets literals go to alert functions that take char*. This holds only as long as the function
// does not write to the text.
char* mut(const char* s) { return const_cast<char*>(s); }

TEST_F(OffscreenDialogs, EachAlertShowsItsButtonsAndReturnsThePressedOne) {
  struct Case {
    const char* name;  // snapshot name
    std::function<int(bool*)> show;
    const char* answer;
    // Button alerts return the button's position among the arguments, counted from 0; check box
    // alerts return 1 for a ticked box and 0 for an empty one, also on Cancel. With the second of
    // three buttons missing, the script's index:1 presses C, the second one shown, but the result
    // is still 2.
    int result;
    int cancelled;  // -1: not a question of Cancel
    std::vector<std::pair<std::string, QRect>> buttons;
    std::vector<std::pair<std::string, QRect>> boxes;
  };
  // 60 wide and 20 high at x 151, y 198, inside the window.
  const QRect b1 = tlbr(198, 151, 218, 211);
  const Case cases[] = {
      {"plugin-alert-1-button", [](bool*) { return showModalDialogWith1Button("One", "A message.", "Fine"); },
       "press=index:0", 0, -1, {{"Fine", b1}}, {}},
      {"plugin-alert-2-buttons",
       [](bool*) { return showModalDialogWith2Buttons("Two", "Second button, please.", "Yes", "No"); },
       "press=index:1", 1, -1, {{"Yes", tlbr(198, 159, 218, 229)}, {"No", tlbr(198, 241, 218, 311)}}, {}},
      {"plugin-alert-3-buttons",
       [](bool*) { return showModalDialogWith3Buttons("Three", "Pick one of three.", "A", "B", "C"); },
       "press=C", 2, -1,
       {{"A", tlbr(198, 81, 218, 141)}, {"B", tlbr(198, 151, 218, 211)}, {"C", tlbr(198, 221, 218, 281)}}, {}},
      {"plugin-alert-3-buttons-no-second",
       [](bool*) { return showModalDialogWith3Buttons("Three", "The middle is missing.", "A", nullptr, "C"); },
       "press=index:1", 2, -1, {{"A", tlbr(198, 81, 218, 141)}, {"C", tlbr(198, 221, 218, 281)}}, {}},
      {"plugin-alert-checkbox-ticked",
       [](bool*) { return showModalDialogWithCheckbox(mut("Box"), mut("Tick the box."), mut("Don't show"), false); },
       "check=1; press=OK", 1, -1, {{"OK", tlbr(198, 236, 218, 296)}}, {{"Don't show", tlbr(198, 36, 218, 226)}}},
      {"plugin-alert-checkbox-empty",
       [](bool*) { return showModalDialogWithCheckbox(mut("Box"), mut("Leave the box."), mut("Don't show"), true); },
       "press=OK", 0, -1, {{"OK", tlbr(198, 236, 218, 296)}}, {{"Don't show", tlbr(198, 36, 218, 226)}}},
      {"plugin-alert-checkbox-cancel",
       [](bool* c) {
         return showModalDialogWithCheckboxAndCancel(mut("Box"), mut("Tick and cancel."), mut("Again"), false, c);
       },
       "check=1; press=Cancel", 1, 1,
       {{"OK", tlbr(198, 181, 218, 241)}, {"Cancel", tlbr(198, 251, 218, 311)}}, {{"Again", tlbr(198, 21, 218, 171)}}},
      {"plugin-alert-checkbox-ok",
       [](bool* c) {
         return showModalDialogWithCheckboxAndCancel(mut("Box"), mut("Leave it and go on."), mut("Again"), false, c);
       },
       "press=index:0", 0, 0,
       {{"OK", tlbr(198, 181, 218, 241)}, {"Cancel", tlbr(198, 251, 218, 311)}}, {{"Again", tlbr(198, 21, 218, 171)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The line holds the program, the title (* for any) and the steps. The snapshot comes before
    // the press, because a press ends the alert.
    answer(std::string("host | * | snapshot=") + c.name + "; " + c.answer);
    Shown shown;
    whenShown([&shown](QWidget* w) { shown = capture(w); });
    // Starts as true, so the OK case passes only if the alert writes false.
    bool cancelled = true;
    int result = c.show(&cancelled);
    EXPECT_EQ(c.result, result);
    if (c.cancelled >= 0) { EXPECT_EQ(c.cancelled == 1, cancelled); }
    ASSERT_TRUE(shown.seen);
    // 331 x 228, centred at half the available area's right and bottom edges
    // (1280 and 800 below a 24-px panel).
    EXPECT_EQ(QRect(640 - 165, 400 - 114, 331, 228), shown.geometry);
    // Whole lists are compared, so an extra button, a missing one or a different order fails as
    // well.
    EXPECT_EQ(c.buttons, shown.buttons);
    EXPECT_EQ(c.boxes, shown.boxes);
    // The window is captured before the script's steps take effect; otherwise the cases with
    // check=1 would read a ticked box here.
    if (!c.boxes.empty()) { EXPECT_FALSE(shown.boxChecked); }  // starts unchecked
    EXPECT_EQ(tlbr(95, 20, 188, 311), shown.messageRect);
    struct stat st;
    // The snapshot file is named after the case, so case names have to be unique.
    EXPECT_EQ(0, stat((dialogtest::snapshotFolder(script) + "/" + c.name + ".png").c_str(), &st));
  }
  EXPECT_EQ(std::string::npos, recordText().find("unanswered")) << recordText();
  // The record names the pressed button by its text, although the script chose it by index. The
  // fields are separated by tabs.
  EXPECT_NE(std::string::npos, recordText().find("host\tdialog\tTwo\tSecond button, please.\tNo\n")) << recordText();
}

TEST_F(OffscreenDialogs, LookFontAndPictureBehindTheControls) {
  // With the picture: its dark band at the top; without: the plain grey.
  for (bool present : {true, false}) {
    SCOPED_TRACE(present ? "picture" : "plain");
    // Done anew in each round before the alert opens. A picture kept from the first round would
    // still show in the second and fail the check for grey. A missing picture is no failure: the
    // alert returns 0 as usual.
    installPicture(present);
    answer("host | * | press=index:0");
    QImage image;
    int fontPx = 0;
    whenShown([&](QWidget* w) {
      image = w->grab().toImage();
      fontPx = w->findChild<QPushButton*>()->font().pixelSize();
    });
    EXPECT_EQ(0, showModalDialogWith1Button("Look", "Grey or picture.", "OK"));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(12, fontPx);
    // This point is near the top left corner, clear of the message, which starts at y 95, and of
    // the button at y 198. The grey has a red value of 0x63, so the limit of 0x50 tells the two
    // looks apart.
    QColor top = image.pixelColor(5, 5);
    if (present) {
      EXPECT_LT(top.red(), 0x50);
    } else {
      EXPECT_EQ(QColor(0x63, 0x64, 0x66), top);
    }
  }
}

TEST_F(OffscreenDialogs, PlacementOnASmallScreenKeepsTheCentreAt300) {
  setenv("AMBREL_UI_SCREEN", "500x500", 1);
  answer("host | * | press=index:0");
  Shown shown;
  whenShown([&shown](QWidget* w) { shown = capture(w); });
  EXPECT_EQ(0, showModalDialogWith1Button("Small", "A small screen.", "OK"));
  // Half of 500 would be 250, but the centre does not go below 300. The window then starts at 135,
  // 186 and ends at 466, 414, still on the screen.
  EXPECT_EQ(QRect(300 - 165, 300 - 114, 331, 228), shown.geometry);
}

TEST_F(OffscreenDialogs, FailureValuesWhenNoWindowCanBeShown) {
  bool cancelled = true;
  // A picture that cannot be read: nothing is shown.
  std::string picture = pluginFolder + "/ap2_background.pct";
  unlink(picture.c_str());
  // A folder under the picture's name exists but cannot be read as a picture, which is a failure,
  // unlike a missing file. The old file has to go first, or mkdir would fail.
  ASSERT_EQ(0, mkdir(picture.c_str(), 0700));
  // The failure values lie just past the real answers: 3 after button results 0 to 2, and 2 after
  // box states 0 and 1.
  EXPECT_EQ(3, showModalDialogWith2Buttons("T", "M", "A", "B"));
  EXPECT_EQ(2, showModalDialogWithCheckbox(mut("T"), mut("M"), mut("L"), false));
  cancelled = false;
  EXPECT_EQ(2, showModalDialogWithCheckboxAndCancel(mut("T"), mut("M"), mut("L"), false, &cancelled));
  EXPECT_FALSE(cancelled);  // left unchanged
  // Removed so that the refusals below cannot come from the picture.
  rmdir(picture.c_str());
  // Another thread, and a background instance: refused.
  std::thread other([] { EXPECT_EQ(3, showModalDialogWith1Button("T", "M", "OK")); });
  other.join();
  // The variable counts by being set; even the value 0 leads to a refusal.
  setenv("VEXO_BKGRND_INSTANCE", "0", 1);
  EXPECT_EQ(2, showModalDialogWithCheckbox(mut("T"), mut("M"), mut("L"), false));
  unsetenv("VEXO_BKGRND_INSTANCE");
  // Not attached (before the entry point, or after the death hook).
  vexoDetachUI();
  // Detaching comes last, because from here on every alert would fail for this reason alone.
  EXPECT_EQ(3, showModalDialogWith1Button("T", "M", "OK"));
  EXPECT_EQ("", recordText());
}

TEST_F(OffscreenDialogs, APictureNameThatIsNoFileIsRefusedWithoutWaiting) {
  // A FIFO, which an open for reading would wait on until a writer comes:
  // every alert and the render progress window refuse it at once.
  std::string picture = pluginFolder + "/ap2_background.pct";
  unlink(picture.c_str());
  ASSERT_EQ(0, mkfifo(picture.c_str(), 0600));
  std::atomic<bool> done{false};
  VexoPictureResult result = VexoPictureResult::Loaded;
  // The load runs on its own thread, so an open that waits cannot hang the test. result is a plain
  // variable and is read only after the join; done is atomic because it is polled meanwhile.
  std::thread loader([&] {
    QImage image;
    result = vexoLoadBackgroundPicture(&image);
    done = true;
  });
  // Waits at most 3000 times 10 ms, about 30 seconds.
  for (int i = 0; i < 3000 && !done; ++i) usleep(10000);
  // Kept before the rescue below, since done also becomes true once the waiting open is let go.
  const bool inTime = done;
  if (!inTime) {
    // Let the waiting open go, so that the test ends and fails.
    int fd = open(picture.c_str(), O_WRONLY | O_NONBLOCK);
    // A non-blocking open for writing fails when no reader is there, so there may be nothing to
    // close.
    if (fd >= 0) close(fd);
  }
  // The join comes before the assertion, because leaving the test with a joinable thread would end
  // the whole program.
  loader.join();
  ASSERT_TRUE(inTime) << "the picture's open waited for a writer";
  EXPECT_EQ(VexoPictureResult::Failed, result);
  EXPECT_EQ(3, showModalDialogWith1Button("T", "M", "OK"));
  unlink(picture.c_str());
}

TEST_F(OffscreenDialogs, UnansweredAlertEndsWithItsFailureValue) {
  // Only the difference is checked, as earlier tests may have raised the count already.
  const int before = ui::test::unansweredCount();
  EXPECT_EQ(3, showModalDialogWith2Buttons("Nobody", "Nobody answers.", "A", "B"));
  bool cancelled = false;
  EXPECT_EQ(2, showModalDialogWithCheckboxAndCancel(mut("Nobody"), mut("Still nobody."), mut("L"), false, &cancelled));
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(before + 2, ui::test::unansweredCount());
  EXPECT_NE(std::string::npos, recordText().find("host\tdialog\tNobody\tNobody answers.\tunanswered\n"));
  // A line for another dialog is left for it; an answer that presses no
  // button leaves the alert open until the next line.
  answer("host | Other | press=index:0");
  answer("host | Waiting | check=1");
  answer("host | Waiting | press=OK");
  // The tick from the first Waiting line lasts until the second presses OK, hence 1. The line for
  // Other was queued first, yet it is still there for the next alert.
  EXPECT_EQ(1, showModalDialogWithCheckbox(mut("Waiting"), mut("Two lines."), mut("L"), false));
  EXPECT_EQ(0, showModalDialogWith1Button("Other", "Its own line.", "OK"));
}

TEST_F(OffscreenDialogs, NoteAlertShowsMessageAndExplanationCutTo255Bytes) {
  std::string longText(300, 'x');
  answer("host | * | snapshot=plugin-note-alert; press=index:0");
  std::string text, informative;
  whenShown([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    // ASSERT leaves only this lambda; the test goes on and then fails on the empty texts.
    ASSERT_NE(nullptr, box);
    text = box->text().toStdString();
    informative = box->informativeText().toStdString();
  });
  zAlertBox(longText.c_str(), "Why it matters.");
  EXPECT_EQ(std::string(255, 'x'), text);
  EXPECT_EQ("Why it matters.", informative);
  // The record holds the shortened message too, not the 300 bytes passed in.
  EXPECT_NE(std::string::npos, recordText().find("host\talert\t" + std::string(255, 'x') + "\tWhy it matters.\tOK\n"));
}

}  // namespace

namespace {

// Open and save panels answered by script, cancelled, and unanswered: one
// modal run for both, one record line each.
TEST_F(OffscreenDialogs, OpenAndSavePanelsTakeTheirScriptedPaths) {
  ui::SaveOptions save;
  save.title = "Output Movie To:";
  save.startFolder = dir;
  save.proposedName = "Movie";
  ui::OpenOptions open;
  open.title = "Pick files";
  open.startFolder = dir;
  struct Case {
    const char* steps;  // nullptr: unanswered
    bool multiple;
    std::vector<std::string> opened;  // empty: cancelled
    std::string saved;                // empty: cancelled
  };
  // Both panels get the same steps but read them differently. With multiple selection the open
  // panel splits at the comma and collects the paths of repeated choose steps; without it, the
  // first path is taken. The save panel keeps only the last choose step.
  const std::vector<Case> cases = {
      {"choose=/a/one,/b/two", true, {"/a/one", "/b/two"}, "/a/one,/b/two"},  // a save path keeps its comma
      {"choose=/a/one,/b/two", false, {"/a/one"}, "/a/one,/b/two"},
      {"choose=/a/one;choose=/b/two", true, {"/a/one", "/b/two"}, "/b/two"},
      {"cancel", true, {}, ""},
      {nullptr, true, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps ? c.steps : "unanswered");
    const int before = ui::test::unansweredCount();
    if (c.steps) {
      // The save line gives the title and the start folder, joined by "~"; the open line gives the
      // title alone.
      answer(std::string("host | Output Movie To: ~ ") + dir + " | " + c.steps);
      answer(std::string("host | Pick files | ") + c.steps);
    }
    // A panel that is cancelled or unanswered returns false and must leave the caller's path as it
    // was.
    std::string saved = "unchanged";
    EXPECT_EQ(!c.saved.empty(), ui::savePanel(save, &saved));
    EXPECT_EQ(c.saved.empty() ? "unchanged" : c.saved, saved);
    open.multiple = c.multiple;
    std::vector<std::string> opened;
    EXPECT_EQ(!c.opened.empty(), ui::openPanel(open, &opened));
    EXPECT_EQ(c.opened, opened);
    // Cancelling counts as an answer. Without a script line both panels go unanswered, which adds
    // 2.
    EXPECT_EQ(before + (c.steps ? 0 : 2), ui::test::unansweredCount());
  }
  // Callers get the same result from a cancelled and an unanswered panel; only the record tells
  // them apart. Several chosen paths are joined by commas.
  const std::string rec = recordText();
  EXPECT_NE(std::string::npos, rec.find("host\tpanel\tOutput Movie To:\t" + dir + "\t/b/two\n")) << rec;
  EXPECT_NE(std::string::npos, rec.find("host\tpanel\tPick files\t" + dir + "\t/a/one,/b/two\n")) << rec;
  EXPECT_NE(std::string::npos, rec.find("host\tpanel\tOutput Movie To:\t" + dir + "\tcancel\n")) << rec;
  EXPECT_NE(std::string::npos, rec.find("host\tpanel\tPick files\t" + dir + "\tunanswered\n")) << rec;
}

}  // namespace
