// Shared helpers of the Stowbay tests: a private store per test, frame-cache
// fixtures written by the store's own code, and recording stand-ins for
// the window and the settings sheet.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "AppController.h"
#include "CacheDataSource.h"
#include "FrameCacheEntry.h"
#include "StowbayDateFormatter.h"
#include "StowbayStartup.h"
#include "StowbayViews.h"
#include "TarkuPISSCommon.h"
#include "TarkuPISSConfigHelper.h"
#include "TarkuPISSFileIO.h"
#include "TarkuPISSFrameCache.h"
#include "TarkuPISSFrameCacheRegistry.h"
#include "TestHome.h"
#include "Vexo_Logging.h"

namespace stowbaytest {

// Dates as UTC "YYYY-MM-DD HH:MM", whatever the machine's zone and locale.
class FixedDateFormatter : public StowbayDateFormatter {
 public:
  // gmtime_r ignores the local time zone and the format holds digits only, so 900000000 gives
  // "1998-07-09 16:00" on any machine.
  std::string shortDateAndTime(int64_t seconds) const override {
    time_t t = static_cast<time_t>(seconds);
    struct tm utc;
    gmtime_r(&t, &utc);
    char text[64];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M", &utc);
    return text;
  }
};

// lstat looks at the entry itself, so a link whose target is gone still exists. Any failure counts
// as absent.
inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The outline, the window services and their record.
class FakeWindow : public StowbayMainView {
 public:
  // Keeps a reference to the source, which must outlive the window.
  explicit FakeWindow(CacheDataSource& source) : m_source(source) {}

  // Visible rows: the projects, and the children of every expanded node.
  std::vector<FrameCacheEntry*> rows() const {
    // Walks depth first, so a node's children directly follow it. The root is not a row itself,
    // and a collapsed node hides everything below it even when its descendants are still in the
    // expanded set.
    std::vector<FrameCacheEntry*> out;
    std::function<void(FrameCacheEntry*)> walk = [&](FrameCacheEntry* parent) {
      for (long i = 0; i < parent->getNumberOfChildren(); ++i) {
        FrameCacheEntry* child = parent->getChildAt(i);
        out.push_back(child);
        if (expanded.count(child)) walk(child);
      }
    };
    // Before a tree is loaded the root may be null, which gives no rows.
    if (m_source.getRootNode()) walk(m_source.getRootNode());
    return out;
  }
  // Compares node addresses, not names. The result is -1 for a node that is hidden under a
  // collapsed parent or not in the tree.
  long rowOf(const FrameCacheEntry* item) const {
    std::vector<FrameCacheEntry*> r = rows();
    auto at = std::find(r.begin(), r.end(), item);
    return at == r.end() ? -1 : static_cast<long>(at - r.begin());
  }
  // Selects the given nodes (as a user would, then the outline notifies).
  void userSelects(AppController& controller, std::vector<FrameCacheEntry*> items) {
    // Replaces the selection, then tells the controller. The notification has to come last,
    // because the controller reads the selection back through this window.
    selected.clear();
    for (FrameCacheEntry* i : items) selected.insert(i);
    controller.outlineViewSelectionDidChange();
  }

  // Both sets hold raw node pointers, so a reload empties them instead of keeping nodes that may
  // have left the tree.
  void reloadOutline() override {
    ++reloads;
    selected.clear();
    expanded.clear();
  }
  // Returns the topmost selected row. The set is ordered by address, so the rows have to be walked
  // in display order to find it; -1 means none is selected.
  long selectedRow() override {
    std::vector<FrameCacheEntry*> r = rows();
    for (size_t i = 0; i < r.size(); ++i)
      if (selected.count(r[i])) return static_cast<long>(i);
    return -1;
  }
  // An index outside the visible rows gives null, including the -1 that selectedRow() returns for
  // no selection.
  FrameCacheEntry* itemAtRow(long row) override {
    std::vector<FrameCacheEntry*> r = rows();
    return row >= 0 && row < static_cast<long>(r.size()) ? r[static_cast<size_t>(row)] : nullptr;
  }
  // Counts the set itself, so a hidden node passed to userSelects() is counted too.
  long numberOfSelectedRows() override { return static_cast<long>(selected.size()); }
  bool isItemSelected(const FrameCacheEntry* item) override {
    // The cast is needed only because the set's key is a non-const pointer; the node is not
    // changed.
    return selected.count(const_cast<FrameCacheEntry*>(item)) > 0;
  }
  // With children set, the whole subtree is expanded. Without it the descendants keep their own
  // state, so nodes expanded earlier show again.
  void expandItem(FrameCacheEntry* item, bool children) override {
    expanded.insert(item);
    if (children)
      for (long i = 0; i < item->getNumberOfChildren(); ++i) expandItem(item->getChildAt(i), true);
  }
  void collapseItem(FrameCacheEntry* item, bool children) override {
    expanded.erase(item);
    if (children)
      for (long i = 0; i < item->getNumberOfChildren(); ++i) collapseItem(item->getChildAt(i), true);
    // Rows that disappear leave the selection.
    std::vector<FrameCacheEntry*> visible = rows();
    // erase() returns the following iterator, which is why the loop header does no increment of
    // its own.
    for (auto it = selected.begin(); it != selected.end();)
      it = std::find(visible.begin(), visible.end(), *it) == visible.end() ? selected.erase(it) : std::next(it);
  }
  // A hidden item leaves nothing selected, yet the call is still counted. Unlike userSelects(),
  // this does not notify the controller.
  void selectItem(FrameCacheEntry* item) override {
    selected.clear();
    if (rowOf(item) >= 0) selected.insert(item);
    ++selectionChanges;
  }
  // Adds the visible rows only; children of collapsed nodes stay unselected.
  void selectAllRows() override {
    for (FrameCacheEntry* r : rows()) selected.insert(r);
  }
  void deselectAllRows() override { selected.clear(); }
  void setOutlineMenu(StowbayContextMenu m) override { menu = m; }
  void showStatistics(const StowbayStatistics& s) override { statistics = s; }
  // Records the alert, then takes the next queued button index. With an empty queue and two
  // buttons the answer is index 1, the last one.
  int runAlert(const StowbayAlert& alert) override {
    alerts.push_back(alert);
    if (answers.empty()) return static_cast<int>(alert.buttons.size()) - 1;  // dismissed: the last button
    int a = answers.front();
    answers.pop_front();
    return a;
  }
  // Records the request before answering. No queued folder, or an empty one, counts as cancelled:
  // the result is false and *chosen is left untouched.
  bool runFolderPanel(const std::string& title, const std::string& prompt, const std::string& start,
                      std::string* chosen) override {
    panels.push_back({title, prompt, start});
    if (folders.empty()) return false;
    std::string f = folders.front();
    folders.pop_front();
    if (f.empty()) return false;  // cancelled
    *chosen = f;
    return true;
  }
  void revealInFileManager(const std::string& path) override { reveals.push_back(path); }
  void quitApplication() override { quit = true; }

  std::set<FrameCacheEntry*> selected;
  std::set<FrameCacheEntry*> expanded;
  StowbayContextMenu menu = StowbayContextMenu::kGeneral;
  StowbayStatistics statistics;
  std::vector<StowbayAlert> alerts;
  std::deque<int> answers;           // button indexes for the next alerts
  std::deque<std::string> folders;   // panel answers; "" cancels
  std::vector<std::vector<std::string>> panels;  // title, prompt, start folder
  std::vector<std::string> reveals;
  int reloads = 0;
  // Counts calls to selectItem() only; the other ways of changing the selection do not touch it.
  int selectionChanges = 0;
  bool quit = false;

 private:
  CacheDataSource& m_source;
};

// Holds plain state with no rules of its own: ticking unlimited, for example, changes neither the
// size text nor the enabled flags. A change in those fields therefore comes from the controller or
// the test.
class FakeSheet : public CacheSettingsSheetView {
 public:
  bool isCacheCreationChecked() override { return cacheCreation; }
  void setCacheCreationChecked(bool on) override { cacheCreation = on; }
  bool isUnlimitedChecked() override { return unlimited; }
  void setUnlimitedChecked(bool on) override { unlimited = on; }
  std::string sizeFieldText() override { return sizeText; }
  void setSizeFieldText(const std::string& t) override { sizeText = t; }
  void setSizeFieldEnabled(bool on) override { sizeEnabled = on; }
  void setStepperEnabled(bool on) override { stepperEnabled = on; }
  std::string pathFieldText() override { return pathText; }
  void setPathFieldText(const std::string& t) override { pathText = t; }
  void beginSheet() override { open = true; }
  void endSheet() override { open = false; }

  bool cacheCreation = false;
  bool unlimited = false;
  // A start value the controller would not write, so a test can tell whether the field was filled
  // in.
  std::string sizeText = "before";
  bool sizeEnabled = true;
  bool stepperEnabled = true;
  std::string pathText = "before";
  bool open = false;
};

// A private store and log per test, plus a window, a sheet and the
// controller over them.
class StowbayTest : public ::testing::Test {
 protected:
  // The order matters: XDG_DATA_HOME must point into the test's folder before the store is asked
  // for its root path, and that root must exist before frames or settings are written.
  void SetUp() override {
    dir = testhome::makeTempDir("stowbay");
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    store = PISSStoreRootPath();
    PISSCreateDirectoryPath(store.c_str());
    logPath = dir + "/test.log";
    setLoggingEnabled(true);
    setDevLoggingEnabled(true);
    initializeVexoLogging(logPath.c_str());
    // The entries share this one formatter, and it lives inside the fixture. TearDown takes it out
    // again before the fixture is destroyed.
    FrameCacheEntry::setDateFormatter(&dates);
    g_shouldJumpToLastModified = false;
  }
  // Puts back process-wide state, which would otherwise carry over into the next test in the same
  // process.
  void TearDown() override {
    FrameCacheEntry::setDateFormatter(nullptr);
    PISSForceCopyForMoves(false);
    g_shouldJumpToLastModified = false;
    cleanupVexoLogging();
  }

  std::string log() const { return testhome::readFile(logPath); }

  // Frames written through the store's own view, as the plug-in writes
  // them, each of size bytes and modification time mtime; the project is
  // registered under the root as the plug-in's project settings do.
  void addFrames(const std::string& root, const std::string& project, const std::string& comp,
                 const std::string& feature, std::vector<int> frames, size_t size, time_t mtime) {
    // The view is the store's own, so the folder layout comes from the store and not from the
    // tests.
    TarkuPISSFrameCache view(root.c_str(), project.c_str(), comp.c_str(), feature.c_str());
    char folder[4096];
    ASSERT_EQ(1, view.GetCompletePathToFrameCache(folder, sizeof folder));
    for (int f : frames) {
      // The store creates the frame file first; the contents are then replaced to get the exact
      // size.
      ASSERT_EQ(1, view.TestFunctionToCreateAFrameFile(f));
      char name[32];
      // Frame 7 becomes "00000007.raw". This must match the name the store gave the file, or a
      // second file would appear beside it.
      snprintf(name, sizeof name, "%08d.raw", f);
      std::string path = std::string(folder) + name;
      // The filler letter depends on the frame number, 'b' for 1 and 'c' for 2, so neighbouring
      // frames differ in content as well as in name.
      std::string bytes(size, static_cast<char>('a' + f % 26));
      ASSERT_TRUE(testhome::writeFile(path, bytes));
      // The times are set after the write, because writing would move the modification time to
      // now.
      struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
      ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW));
    }
    registerProject(project, root);
  }
  // The project's path is the item and the cache root its value, which registryRoot() reads back.
  void registerProject(const std::string& project, const std::string& root) {
    ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateRegistryStringSetting(project.c_str(), TARKU_PISS_REGISTRY_PATH_KEY,
                                                                         root.c_str()));
  }
  // Asks the store for the path, so a test follows the store's folder naming without knowing it.
  // Naming only the project in the view is enough for this.
  static std::string projectFolder(const std::string& root, const std::string& project) {
    TarkuPISSFrameCache view(root.c_str(), project.c_str());
    char path[4096];
    view.GetCompletePathToProject(path, sizeof path);
    return path;
  }
  static std::string compositionFolder(const std::string& root, const std::string& project, const std::string& comp) {
    TarkuPISSFrameCache view(root.c_str(), project.c_str(), comp.c_str());
    char path[4096];
    view.GetCompletePathToComposition(path, sizeof path);
    return path;
  }
  // The registry's value for the project, "" when none.
  static std::string registryRoot(const std::string& project) {
    TarkuPISSFrameCacheRegistry registry;
    char* value = nullptr;
    std::string out;
    // The value is copied before it is freed. When nothing is found it is still null, which free()
    // accepts.
    if (registry.GetItem(&value, project.c_str(), TARKU_PISS_REGISTRY_PATH_KEY)) out = value;
    free(value);
    return out;
  }

  // Names of a node's children, in order.
  static std::vector<std::string> childNames(const FrameCacheEntry* node) {
    std::vector<std::string> out;
    for (long i = 0; node && i < node->getNumberOfChildren(); ++i) out.push_back(node->getChildAt(i)->getName());
    return out;
  }
  // Looks at direct children only and returns the first match, or null. Since a null node is
  // accepted, lookups can be nested, as in child(child(root(), "Spot.aep"), "Main Comp").
  static FrameCacheEntry* child(const FrameCacheEntry* node, const std::string& name) {
    for (long i = 0; node && i < node->getNumberOfChildren(); ++i)
      if (node->getChildAt(i)->getName() == name) return node->getChildAt(i);
    return nullptr;
  }

  // Launches the controller as the window does.
  void launch() {
    controller.awakeFromNib();
    controller.applicationDidFinishLaunching();
  }
  FrameCacheEntry* root() { return source.getRootNode(); }

  std::string dir;
  std::string store;
  std::string logPath;
  FixedDateFormatter dates;
  // Members are built in the order they are declared. The window needs the source, and the
  // controller needs all three objects above it, so the controller must stay last; it is then also
  // destroyed first.
  CacheDataSource source;
  FakeWindow window{source};
  FakeSheet sheet;
  AppController controller{source, window, sheet};
};

}  // namespace stowbaytest
