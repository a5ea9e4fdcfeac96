// The pick-list dialog off-screen, answered from a script: a selection is
// required, a double click accepts its row, Cancel always leaves, and the
// window keeps its exact layout.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "DialogTestSupport.h"
#include "TarkuPickListDlgCarbon.h"
#include "TestHome.h"
#include "ui/Kit.h"

namespace {

// Tests the modal pick-list dialog by scripting it: a test appends answer lines to a script file,
// calls displayWindow(), which blocks until those answers close the dialog, then checks the return
// value (1 accepted, 2 cancelled), the selection and the record file. Answers therefore have to be
// written before the call that uses them. Script and record lie in a folder made for each test, so
// alerts are counted from zero.
class PickList : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testhome::makeTempDir("picklist");
    script = dir + "/answers.txt";
    record = dir + "/record.txt";
    ASSERT_TRUE(testhome::writeFile(script, ""));
    // Comes before ensureApp(), since Qt picks its platform when the application object is made.
    dialogtest::setOffscreenEnvironment(script, record);
    ui::plugin::attach();
    ASSERT_TRUE(ui::plugin::ensureApp());
    dialog = TarkuPickListDlgCarbon::instance();
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the dialog, obtained last, goes first, while the plug-in side is
    // still attached.
    delete TarkuPickListDlgCarbon::instance();
    ui::plugin::detach();
  }

  // A line holds the host, the window's title and the steps, parted by bars; steps are parted by
  // semicolons.
  void answer(const std::string& line) {
    ASSERT_TRUE(testhome::appendFile(script, line + "\n"));
  }
  std::string recordText() const { return testhome::readFile(record); }
  // Counts over the whole record, so a test with several displayWindow() calls gets their sum. The
  // tabs at both ends make the message match as a whole field.
  int alertsShown() const {
    std::string r = recordText();
    int n = 0;
    for (size_t at = r.find("\talert\tAmbrel Pro\tPlease make a selection\t"); at != std::string::npos;
         at = r.find("\talert\tAmbrel Pro\tPlease make a selection\t", at + 1)) {
      ++n;
    }
    return n;
  }

  std::string dir, script, record;
  TarkuPickListDlgCarbon* dialog = nullptr;
  const std::vector<std::string> rows{"Composition 1", "Main render", "Proxy pass", "Final"};
};

// Turns edges into Qt's x, y, width, height: tlbr(30, 20, 270, 280) is x 20, y 30, 260 wide and
// 240 high.
QRect tlbr(int t, int l, int b, int r) { return QRect(l, t, r - l, b - t); }

TEST_F(PickList, DoubleClickOnARowReturnsSelectWithThatRow) {
  for (int row : {0, 2, 3}) {
    answer("host | Select an option | double=" + std::to_string(row) + "; snapshot=picklist-double-" +
           std::to_string(row));
    EXPECT_EQ(dialog->displayWindow(nullptr, &rows), 1) << row;
    EXPECT_EQ(dialog->getSelectedIdx(), row);
    // Stops the test on null, as building a std::string from a null pointer is undefined.
    ASSERT_NE(dialog->getSelectedItemText(), nullptr);
    EXPECT_EQ(std::string(dialog->getSelectedItemText()), rows[row]);
  }
  EXPECT_EQ(alertsShown(), 0);
  EXPECT_EQ(ui::test::unansweredCount(), 0);
}

TEST_F(PickList, SelectNeedsASelectionAndThenAccepts) {
  // One displayWindow() call uses three answers: Select with no row chosen, the alert this raises,
  // then the same dialog again.
  answer("host | Select an option | snapshot=picklist-shown; press=Select");
  answer("host | Ambrel Pro | snapshot=picklist-alert");
  answer("host | Select an option | select=1; press=Select");
  EXPECT_EQ(dialog->displayWindow(nullptr, &rows), 1);
  EXPECT_EQ(alertsShown(), 1);
  EXPECT_EQ(dialog->getSelectedIdx(), 1);
  EXPECT_STREQ(dialog->getSelectedItemText(), "Main render");
  // A single click only selects: the dialog stays until Select.
  answer("host | Select an option | select=3; press=Select");
  EXPECT_EQ(dialog->displayWindow(nullptr, &rows), 1);
  EXPECT_EQ(dialog->getSelectedIdx(), 3);
  EXPECT_EQ(ui::test::unansweredCount(), 0);
}

TEST_F(PickList, CancelAlwaysLeavesWithTwo) {
  answer("host | Select an option | press=Cancel");
  // A row is chosen before this Cancel, yet the index must still be -1.
  answer("host | Select an option | select=2; press=Cancel");
  EXPECT_EQ(dialog->displayWindow(nullptr, &rows), 2);
  EXPECT_EQ(dialog->getSelectedIdx(), -1);
  EXPECT_EQ(dialog->getSelectedItemText(), nullptr);
  EXPECT_EQ(dialog->displayWindow(nullptr, &rows), 2);
  EXPECT_EQ(dialog->getSelectedIdx(), -1) << "Cancel accepts nothing";
  EXPECT_EQ(alertsShown(), 0);
}

TEST_F(PickList, AnEmptyListOnlyAlerts) {
  const std::vector<std::string> none;
  // Each Select on the empty list takes two answers, the dialog's and its alert's, so two presses
  // give two alerts before Cancel ends the call.
  answer("host | Select an option | snapshot=picklist-empty; press=Select");
  answer("host | Ambrel Pro | ");
  answer("host | Select an option | press=Select");
  answer("host | Ambrel Pro | ");
  answer("host | Select an option | press=Cancel");
  EXPECT_EQ(dialog->displayWindow(nullptr, &none), 2);
  EXPECT_EQ(alertsShown(), 2);
  EXPECT_EQ(dialog->getSelectedIdx(), -1);
  // A null list shows the same empty list.
  answer("host | Select an option | press=Cancel");
  EXPECT_EQ(dialog->displayWindow(nullptr, nullptr), 2);
  EXPECT_EQ(ui::test::unansweredCount(), 0);
}

TEST_F(PickList, AnEmptyRowIsNoSelection) {
  const std::vector<std::string> withBlank{"First", ""};
  // Row 1 exists but its text is empty: both the double click and Select raise the alert, and only
  // row 0 is accepted.
  answer("host | Select an option | double=1");
  answer("host | Ambrel Pro | ");
  answer("host | Select an option | select=1; press=Select");
  answer("host | Ambrel Pro | ");
  answer("host | Select an option | double=0");
  EXPECT_EQ(dialog->displayWindow(nullptr, &withBlank), 1);
  EXPECT_EQ(alertsShown(), 2);
  EXPECT_EQ(dialog->getSelectedIdx(), 0);
}

TEST_F(PickList, WindowLayout) {
  struct Seen {
    bool shown = false;
    QString title;
    QSize size;
    QPoint centre;
    QRect list;
    int rowHeight = 0;
    bool bothScrollBars = false;
    std::vector<std::pair<QString, QRect>> buttons;
  } seen;
  // Queued before the blocking call, so it runs inside the dialog's own event loop while the
  // window is up. Without a modal window, shown stays false and the test stops there.
  QTimer::singleShot(0, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) return;
    seen.shown = true;
    seen.title = w->windowTitle();
    seen.size = w->size();
    seen.centre = w->geometry().center();
    auto* list = w->findChild<QListWidget*>();
    if (list) {
      seen.list = list->geometry();
      seen.rowHeight = list->sizeHintForRow(0);
      seen.bothScrollBars = list->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn &&
                            list->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
    }
    for (QPushButton* b : w->findChildren<QPushButton*>()) seen.buttons.push_back({b->text(), b->geometry()});
  });
  answer("host | Select an option | press=Cancel");
  ASSERT_EQ(dialog->displayWindow(nullptr, &rows), 2);
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.title, "Select an option");
  EXPECT_EQ(seen.size, QSize(300, 320));
  // Centred on the main screen (1280x776 below a 24-px panel).
  EXPECT_EQ(seen.centre.x(), 640 - 1);
  // QRect::center() averages inclusive edges, so an even size lands one pixel short: 320 high from
  // y 252 ends at 571, and the middle is 411.
  EXPECT_EQ(seen.centre.y(), 24 + 388 - 1);
  EXPECT_EQ(seen.list, tlbr(30, 20, 270, 280));
  EXPECT_EQ(seen.rowHeight, 16);
  EXPECT_TRUE(seen.bothScrollBars);
  ASSERT_EQ(seen.buttons.size(), 2u);
  // The index follows the order of the child widgets, not the screen: Select comes first though it
  // sits right of Cancel (x 207 against 127).
  EXPECT_EQ(seen.buttons[0].first, "Select");
  EXPECT_EQ(seen.buttons[0].second, tlbr(285, 207, 305, 275));
  EXPECT_EQ(seen.buttons[1].first, "Cancel");
  EXPECT_EQ(seen.buttons[1].second, tlbr(285, 127, 305, 195));
}

// With no answer written the call still returns 2, just as a scripted Cancel does; only the
// unanswered count tells the two apart, which is why other tests expect it to be 0.
TEST_F(PickList, UnansweredDialogEndsAsCancel) {
  EXPECT_EQ(dialog->displayWindow(nullptr, &rows), 2);
  EXPECT_EQ(ui::test::unansweredCount(), 1);
}

}  // namespace
