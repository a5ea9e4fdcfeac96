// The Maintenance pane's logic with a recording view: the confirmation,
// what a run removes, the logging keys, the folder menu and the sweep.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "AmbrelCleaner.h"
#include "SupportMaintenance.h"
#include "SupportTestSupport.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "VexoConfig.h"

using supporttest::exists;
using supporttest::putFile;

namespace {

// Drives the maintenance logic through a view that answers from plain fields and records what it
// was asked: a test sets the answers, calls the logic and reads the record. A sweep needs more
// care, because runProgressPanel() blocks until closeProgressPanel() and onMainThread() have both
// been called, so closed and pending are guarded by m and signalled through cv. onMainThread()
// only stores the function, and a test must run it to see the closing alert. configValue() reads
// settings back through VexoConfig, to check what was stored and not just what the view shows.
class FakeView : public MaintenanceView {
 public:
  bool isChecked(Box box) override { return boxes[box]; }
  void uncheckAll() override {
    for (bool& b : boxes) b = false;
  }
  bool scanSubfolders() override { return recurse; }
  int runAlert(const std::string& title, const std::string&, const std::vector<std::string>&) override {
    alerts.push_back(title);
    // Only the confirmation question is answered from confirm; other alerts get 0.
    return title == "Are you sure you want to reset your settings" ? confirm : 0;
  }
  int loggingLevelIndex() override { return logging; }
  void selectLoggingLevel(int index) override { logging = index; }
  void setFolderMenu(const std::string& title, const std::string& path) override { menu = title + "|" + path; }
  void selectFirstFolderItem() override { ++firstSelected; }
  std::optional<std::string> runFolderPanel(const std::string& dir) override {
    panelDir = dir;
    return panelAnswer;
  }
  void runProgressPanel() override {
    // Acts as a user who stops the sweep as soon as the panel opens.
    if (stopAtOnce) g_shouldRunAPRThread = 0;
    std::unique_lock<std::mutex> lock(m);
    // The sweep closes the panel, then hands its alert to the main thread.
    cv.wait(lock, [this] { return closed && !pending.empty(); });
  }
  void closeProgressPanel() override {
    std::lock_guard<std::mutex> lock(m);
    // Not reset anywhere, so a view serves a single sweep.
    closed = true;
    cv.notify_all();
  }
  void onMainThread(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(m);
    pending.push_back(fn);
    cv.notify_all();
  }

  bool boxes[4] = {false, false, false, false};
  bool recurse = false, stopAtOnce = false, closed = false;
  int confirm = 1, logging = -1, firstSelected = 0;
  std::string menu, panelDir;
  // Empty stands for a cancelled folder panel.
  std::optional<std::string> panelAnswer;
  std::vector<std::string> alerts;
  std::vector<std::function<void()>> pending;
  std::mutex m;
  std::condition_variable cv;
};

std::string configValue(const char* key) {
  VexoConfig config(nullptr, VEXO_CONFIG_FILE_NAME);
  // Zeroed so that the result is an empty string if getValue() writes nothing.
  char value[256] = {0};
  config.getValue(key, value, sizeof value);
  return value;
}

}  // namespace

TEST(Maintenance, NothingCheckedOrNoRemovesNothing) {
  const std::string logs = AmbrelCleaner::settingsFolder();
  putFile(logs + "ambrel-plugin.log", "x");
  FakeView v;
  SupportMaintenance m(v);
  m.executeMaintenance();
  EXPECT_EQ(v.alerts, std::vector<std::string>{"No maintenance tasks have been selected."});

  v.alerts.clear();
  v.boxes[MaintenanceView::kLogs] = true;
  v.confirm = 0;  // "No"
  m.executeMaintenance();
  EXPECT_EQ(v.alerts, std::vector<std::string>{"Are you sure you want to reset your settings"});
  // Answering "No" keeps the box ticked, so the last run below needs only a new answer.
  EXPECT_TRUE(v.boxes[MaintenanceView::kLogs]);
  EXPECT_TRUE(exists(logs + "ambrel-plugin.log"));

  v.alerts.clear();
  v.confirm = 1;
  m.executeMaintenance();
  // The confirmation comes first in the list, so the closing alert is looked for at the end.
  EXPECT_EQ(v.alerts.back(), "Maintenace tasks completed.");
  EXPECT_FALSE(exists(logs + "ambrel-plugin.log"));
  // A completed run clears the ticks, unlike a declined one.
  EXPECT_FALSE(v.boxes[MaintenanceView::kLogs]);
}

TEST(Maintenance, LoggingLevels) {
  // Index 1 turns on the first key and index 2 turns on both. Index 7 is out of range and is
  // stored like 0, so the menu then shows 0.
  struct Case {
    int index;
    const char* logging;
    const char* dev;
    int shownAfter;
  } cases[] = {{0, "0", "0", 0}, {1, "1", "0", 1}, {2, "1", "1", 2}, {7, "0", "0", 0}};
  for (const Case& k : cases) {
    FakeView v;
    SupportMaintenance m(v);
    v.logging = k.index;
    m.onLoggingLevelChange();
    EXPECT_EQ(configValue("ambrel.logging"), k.logging) << k.index;
    EXPECT_EQ(configValue("ambrel.dev.logging"), k.dev) << k.index;
    EXPECT_EQ(v.alerts, std::vector<std::string>{"Please restart After Effects for the setting to take effect."});
    // Reads the stored keys back into the menu, which makes shownAfter a check of the round trip.
    m.setupLoggingInfo();
    EXPECT_EQ(v.logging, k.shownAfter) << k.index;
  }
  // Developer lines without logging show index 0.
  EXPECT_EQ(SupportMaintenance::loggingIndexFor(false, true), 0);
}

// A settings file that cannot be written (the file-size limit standing in
// for a full disk): the user is told so, not asked to restart, the stored
// level stays, and the menu shows the stored level again, not the one
// that was not saved.
TEST(Maintenance, ALoggingLevelThatCannotBeWrittenIsReported) {
  struct Case {
    int stored, chosen;
  } cases[] = {{1, 2}, {2, 0}, {0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stored) + " -> " + std::to_string(c.chosen));
    {
      // First stores the starting level without a limit; the restart alert confirms that this
      // write succeeded.
      FakeView v;
      SupportMaintenance m(v);
      v.logging = c.stored;
      m.onLoggingLevelChange();
      ASSERT_EQ(v.alerts, std::vector<std::string>{"Please restart After Effects for the setting to take effect."});
    }
    const std::pair<const char*, const char*> stored = SupportMaintenance::loggingValuesForIndex(c.stored);
    const int chosen = c.chosen;
    // 0: as expected; 1: wrong alerts; 10 + index: the menu shows index.
    const int result = testhome::runWithFileSizeLimit(16, [chosen] {
      // A fresh view starts at -1, so the index returned below was set either by the choice or by
      // the logic putting the stored level back.
      FakeView v;
      SupportMaintenance m(v);
      v.logging = chosen;
      m.onLoggingLevelChange();
      if (v.alerts != std::vector<std::string>{kLoggingLevelNotSavedTitle}) return 1;
      // For the pair 1 and 2 the expected result is 11; 12 would mean that the menu still shows
      // the level that was not saved.
      return 10 + v.logging;
    });
    EXPECT_EQ(result, 10 + c.stored);
    // Read outside the limited run, so this checks the file itself: both keys must still hold the
    // starting level.
    EXPECT_EQ(configValue("ambrel.logging"), stored.first);
    EXPECT_EQ(configValue("ambrel.dev.logging"), stored.second);
  }
}

TEST(Maintenance, FolderMenu) {
  FakeView v;
  SupportMaintenance m(v);
  // The root has no last component, so its title is the path itself. Other paths use the last
  // component, and a trailing slash is ignored.
  m.setupMenuUsingPath("/");
  EXPECT_EQ(v.menu, "/|/");
  EXPECT_EQ(SupportMaintenance::menuTitleForPath("/home/user/Projects/"), "Projects");
  m.chooseAprLocation();  // cancelled: the old folder stays
  EXPECT_EQ(v.panelDir, "/");
  EXPECT_EQ(m.currentAprPath(), "/");
  // The first item is selected again after a cancelled panel too, so the menu does not stay on the
  // entry that opened it.
  EXPECT_EQ(v.firstSelected, 1);
  v.panelAnswer = "/srv/work";
  m.chooseAprLocation();
  EXPECT_EQ(m.currentAprPath(), "/srv/work");
  EXPECT_EQ(v.menu, "work|/srv/work");
  EXPECT_EQ(v.firstSelected, 2);
}

TEST(Maintenance, SweepRemovesProjectSettingsAndStops) {
  // The delay is static and shared by all instances; zero lets the sweep start at once.
  SupportMaintenance::s_startDelayMs = 0;
  const std::string root = testhome::makeTempDir("projects");
  putFile(root + "/.AmbrelPro2ProjectConfig.apr", "a");
  putFile(root + "/sub/.AmbrelPro2ProjectConfig.apr", "b");
  putFile(root + "/keep.aep", "c");
  const std::string outside = testhome::makeTempDir("outside");
  putFile(outside + "/.AmbrelPro2ProjectConfig.apr", "d");
  ASSERT_EQ(symlink(outside.c_str(), (root + "/link").c_str()), 0);

  {
    FakeView v;
    v.recurse = true;
    SupportMaintenance m(v);
    m.setupMenuUsingPath(root);
    // Returns only after the fake panel has been released, so the files can be checked without
    // further waiting.
    m.removeAPRFiles();
    ASSERT_EQ(v.pending.size(), 1u);
    // Runs the stored function here, playing the main thread; until then no alert has been
    // recorded.
    v.pending[0]();
    EXPECT_EQ(v.alerts, std::vector<std::string>{"Find & Delete APR files has completed."});
    EXPECT_FALSE(exists(root + "/.AmbrelPro2ProjectConfig.apr"));
    EXPECT_FALSE(exists(root + "/sub/.AmbrelPro2ProjectConfig.apr"));
    EXPECT_TRUE(exists(root + "/keep.aep"));
    EXPECT_TRUE(exists(outside + "/.AmbrelPro2ProjectConfig.apr"));  // not through the link
  }
  {
    // Stopped before it began: nothing removed.
    putFile(root + "/.AmbrelPro2ProjectConfig.apr", "a");
    FakeView v;
    v.stopAtOnce = true;
    // The long delay gives runProgressPanel() time to clear the flag before the sweep could touch
    // a file; with 0 the two would race.
    SupportMaintenance::s_startDelayMs = 60000;
    SupportMaintenance m(v);
    m.setupMenuUsingPath(root);
    m.removeAPRFiles();
    // A stopped sweep still closes the panel and hands over one function, without which the fake
    // panel would wait forever.
    ASSERT_EQ(v.pending.size(), 1u);
    EXPECT_TRUE(exists(root + "/.AmbrelPro2ProjectConfig.apr"));
    // Put back because a static value would carry over into later tests.
    SupportMaintenance::s_startDelayMs = 0;
  }
}
