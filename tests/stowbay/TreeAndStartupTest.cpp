// The frame-cache tree Stowbay builds from the store (projects,
// compositions, features, counts, sizes, dates, column texts), the window
// logic over it (statistics, oldest project, menus, reveal), the command
// line and the one-argument project identity.
#include <stdint.h>

#include <map>

#include "MacFolders.h"
#include "StowbayTestSupport.h"
#include "TarkuPISSProjectKeys.h"

using stowbaytest::StowbayTest;

namespace {

// The three times are far enough apart to show different minute texts. They also make it visible
// which frame decides the date of a parent entry: Spot holds frames of T1 and T2 and must show T2,
// the newest.
const time_t T0 = 900000000;   // 1998-07-09 16:00 UTC
const time_t T1 = 1000000000;  // 2001-09-09 01:46 UTC
const time_t T2 = 1100000000;  // 2004-11-09 11:33 UTC

class StowbayTree : public StowbayTest {
 protected:
  // The base SetUp comes first because dir is used right after it. Only the store on disk is
  // prepared here; launch() is left to each test, so that a test can still add folders or rewrite
  // the registry before the first scan.
  void SetUp() override {
    StowbayTest::SetUp();
    rootA = dir + "/cacheA";
    // The blank in this root's name also checks that a path with a space survives the trip through
    // the registry line.
    rootB = dir + "/cache B";
    spot = dir + "/projects/Spot.aep";
    other = dir + "/projects/Other.aep";
    far = dir + "/far/Far.aep";
    // The size is per frame: two frames of 300 bytes make the 600 bytes of this composition. Spot
    // totals 2 + 1 + 1 = 4 files and 600 + 100 + 600 = 1300 bytes, Other 2 files and 60 bytes, Far
    // 1 file and 1024000 bytes. The expected texts below rest on these sums.
    addFrames(rootA, spot, "Main Comp", "SPEC_PREVIEW", {1, 2}, 300, T1);
    addFrames(rootA, spot, "Titles/Lower Third", "PROXY", {7}, 100, T2);
    addFrames(rootA, spot, "Titles/Lower Third", "SPEC_RENDER", {3}, 600, T1);
    addFrames(rootA, other, "Main Comp", "SPEC_RENDER", {4}, 50, T0);
    addFrames(rootA, other, "Main Comp", "INVALID_ACTIVITY", {9}, 10, T0);
    // One root named twice, with and without trailing slashes.
    addFrames(rootB, far, "Far Comp", "SPEC_PREVIEW", {5}, 1024000, T0);
    // Twin gets a registry record but no frames, so it must not show up as a project. Its record
    // only names the second root again in another spelling.
    registerProject(dir + "/far/Twin.aep", rootB + "///");
  }

  std::string rootA, rootB, spot, other, far;
};

}  // namespace

TEST_F(StowbayTree, ProjectsCompositionsAndFeaturesWithCountsSizesAndDates) {
  launch();
  // Were the root with the slashes taken for a root of its own, Far would be listed twice and the
  // count would be 4.
  ASSERT_EQ(3, root()->getNumberOfChildren()) << "each root is scanned once";
  FrameCacheEntry* s = child(root(), spot);
  FrameCacheEntry* o = child(root(), other);
  FrameCacheEntry* f = child(root(), far);
  // Only index 2 is fixed. The first root contributes two projects, and the test looks those up by
  // name instead of relying on their order within the root.
  ASSERT_TRUE(s && o && f);
  // The roots follow each other in the order of their first records.
  EXPECT_EQ(far, root()->getChildAt(2)->getName());

  // One expected line of the outline. The texts are compared with what the data source returns per
  // column, while type and rootPath are read from the node itself.
  struct Row {
    FrameCacheEntry* node;
    int type;
    std::string cacheType, count, size, modified, path, rootPath;
  };
  FrameCacheEntry* mainComp = child(s, "Main Comp");
  FrameCacheEntry* titles = child(s, "Titles/Lower Third");
  ASSERT_TRUE(mainComp && titles);
  // The folder helpers return paths with a trailing slash, but nodes hold theirs without one. Most
  // rows therefore cut the last character; the Main Comp row reaches the same result by keeping
  // the project folder plus the 32 characters of the composition's folder name.
  const std::string spotFolder = projectFolder(rootA, spot);
  const std::string titlesFolder = compositionFolder(rootA, spot, "Titles/Lower Third");
  // Sizes are divided by 1024: 1300 bytes give 1.27 KB, 600 give 0.59 KB and 700 give 0.68 KB.
  // "Titles/Lower Third" shows only its last part in the first column, and INVALID_ACTIVITY stays
  // as it is because it has no friendlier text.
  const std::vector<Row> rows = {
      {s, kFrameCacheNodeProject, "Spot.aep", "4", "1.27 KB", "2004-11-09 11:33",
       spotFolder.substr(0, spotFolder.size() - 1), rootA},
      {mainComp, kFrameCacheNodeComposition, "Main Comp", "2", "0.59 KB", "2001-09-09 01:46",
       compositionFolder(rootA, spot, "Main Comp").substr(0, spotFolder.size() + 32), rootA},
      {mainComp->getChildAt(0), kFrameCacheNodeFeature, "Spec Preview", "2", "0.59 KB", "2001-09-09 01:46",
       compositionFolder(rootA, spot, "Main Comp") + "SPEC_PREVIEW", rootA},
      {titles, kFrameCacheNodeComposition, "Lower Third", "2", "0.68 KB", "2004-11-09 11:33",
       titlesFolder.substr(0, titlesFolder.size() - 1), rootA},
      {child(titles, "PROXY"), kFrameCacheNodeFeature, "Precomp Proxy", "1", "100 bytes", "2004-11-09 11:33",
       titlesFolder + "PROXY", rootA},
      {child(titles, "SPEC_RENDER"), kFrameCacheNodeFeature, "Spec Render", "1", "0.59 KB", "2001-09-09 01:46",
       titlesFolder + "SPEC_RENDER", rootA},
      {child(child(o, "Main Comp"), "INVALID_ACTIVITY"), kFrameCacheNodeFeature, "INVALID_ACTIVITY", "1",
       "10 bytes", "1998-07-09 16:00", compositionFolder(rootA, other, "Main Comp") + "INVALID_ACTIVITY", rootA},
      {f, kFrameCacheNodeProject, "Far.aep", "1", "0.98 MB", "1998-07-09 16:00",
       projectFolder(rootB, far).substr(0, projectFolder(rootB, far).size() - 1), rootB},
  };
  for (const Row& r : rows) {
    // A node missing from the tree ends the test here, before the lines below dereference it.
    ASSERT_NE(nullptr, r.node) << r.cacheType;
    SCOPED_TRACE(r.node->getName());
    EXPECT_EQ(r.type, r.node->getNodeType());
    EXPECT_EQ(r.cacheType, source.objectValueForTableColumn("cache_type", r.node));
    EXPECT_EQ(r.count, source.objectValueForTableColumn("file_count", r.node));
    EXPECT_EQ(r.size, source.objectValueForTableColumn("file_size", r.node));
    EXPECT_EQ(r.modified, source.objectValueForTableColumn("modified", r.node));
    EXPECT_EQ(r.path, source.objectValueForTableColumn("path", r.node));
    // A column identifier the source does not know yields the full node name, not an empty text.
    EXPECT_EQ(r.node->getName(), source.objectValueForTableColumn("anything else", r.node));
    // The null check has to precede the comparison, which would otherwise build a string
    // comparison on a null pointer.
    ASSERT_NE(nullptr, r.node->getPathToRootCache());
    EXPECT_EQ(r.rootPath, r.node->getPathToRootCache());
  }
  // Every node knows its parent; the outline calls reach the same tree.
  EXPECT_EQ(s, mainComp->getParent());
  EXPECT_EQ(root(), s->getParent());
  EXPECT_EQ(nullptr, root()->getParent());
  // A null item stands for the invisible root, which is how the outline asks for its top level.
  EXPECT_EQ(3, source.numberOfChildrenOfItem(nullptr));
  EXPECT_EQ(root()->getChildAt(1), source.childOfItem(1, nullptr));
  EXPECT_EQ(s->getChildAt(1), source.childOfItem(1, s));
  // Spot has two compositions, so index 5 is out of range and must give null rather than a read
  // past the end.
  EXPECT_EQ(nullptr, source.childOfItem(5, s));
  EXPECT_TRUE(source.isItemExpandable(s));
  EXPECT_FALSE(source.isItemExpandable(mainComp->getChildAt(0)));

  // The invisible root sums everything.
  EXPECT_EQ(0, root()->getNodeType());
  EXPECT_EQ("none", root()->getName());
  EXPECT_EQ("root", root()->getPath());
  EXPECT_EQ(7, root()->getFileCount());
  // 1300 + 60 + 1024000 = 1025360 bytes, which is 0.978 MB and hence the text "0.98 MB" below.
  EXPECT_EQ(1300u + 60u + 1024000u, root()->getFileSize());
  EXPECT_EQ("7", window.statistics.totalFiles);
  EXPECT_EQ("3", window.statistics.totalProjects);
  EXPECT_EQ("0.98 MB", window.statistics.totalSpace);
  EXPECT_EQ("0", window.statistics.selectedFiles);
  EXPECT_EQ("0 bytes", window.statistics.selectedSpace);
  EXPECT_EQ("0", window.statistics.selectedProjects);
}

TEST_F(StowbayTree, EmptyLevelsUnknownFoldersAndSubfolders) {
  // A project without compositions, one whose composition has no features,
  // a folder no name map knows, and frames in two subfolders.
  const std::string bare = dir + "/projects/Bare.aep";
  const std::string hollow = dir + "/projects/Hollow.aep";
  PISSCreateDirectoryPath(projectFolder(rootA, bare).c_str());
  registerProject(bare, rootA);
  PISSCreateDirectoryPath(compositionFolder(rootA, hollow, "Empty Comp").c_str());
  registerProject(hollow, rootA);
  // This folder has the form of a hashed project folder, but no project was registered for it. The
  // scan must log the failed lookup and leave the folder out.
  PISSCreateDirectoryPath((rootA + "/0123456789abcdef0123456789abcdef").c_str());
  // Other has no SPEC_PREVIEW frames from SetUp, so the feature's whole content is the two
  // subfolders made here.
  const std::string preview = compositionFolder(rootA, other, "Main Comp") + "SPEC_PREVIEW/";
  PISSCreateDirectoryPath((preview + "one").c_str());
  PISSCreateDirectoryPath((preview + "two").c_str());
  ASSERT_TRUE(testhome::writeFile(preview + "one/a.raw", std::string(200, 'x')));
  ASSERT_TRUE(testhome::writeFile(preview + "two/b.raw", std::string(400, 'x')));

  launch();
  // Three projects from SetUp plus Bare and Hollow; the unknown folder adds none.
  EXPECT_EQ(5, root()->getNumberOfChildren());
  EXPECT_NE(std::string::npos, log().find("FindOriginalProjectKeyGivenHash[0123456789abcdef0123456789abcdef] failed"));

  FrameCacheEntry* b = child(root(), bare);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(0, b->getNumberOfChildren());
  EXPECT_FALSE(source.isItemExpandable(b));
  EXPECT_EQ("0", source.objectValueForTableColumn("file_count", b));
  EXPECT_EQ("0", source.objectValueForTableColumn("file_size", b));
  // The question marks are escaped because two of them followed by a minus form a trigraph, which
  // a compiler honouring trigraphs would turn into a tilde.
  EXPECT_EQ("\?\?-\?\?-\?\?\?\?", source.objectValueForTableColumn("modified", b));

  FrameCacheEntry* h = child(root(), hollow);
  ASSERT_NE(nullptr, h);
  FrameCacheEntry* empty = child(h, "Empty Comp");
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ("0", empty->getFileSizeString());
  EXPECT_EQ("\?\?-\?\?-\?\?\?\?", empty->getLastModifiedTime());
  // Hollow differs from Bare because it has a child. An entry without children shows the
  // placeholders "0" and question marks, while Hollow sums its one empty composition and formats
  // real zeros: "0 bytes" and time 0, the start of 1970.
  EXPECT_EQ("0 bytes", h->getFileSizeString());
  EXPECT_EQ("0", h->getFileCountString());
  EXPECT_EQ("1970-01-01 00:00", h->getLastModifiedTime());

  // 600 bytes in two subfolders; the frame time is the scan's, as the
  // folder holds no frame file itself.
  FrameCacheEntry* sub = child(child(child(root(), other), "Main Comp"), "SPEC_PREVIEW");
  ASSERT_NE(nullptr, sub);
  EXPECT_EQ("0.59 KB", sub->getFileSizeString());
  EXPECT_EQ("2", sub->getFileCountString());
  // The exact scan time is unknown to the test, so an hour of slack is allowed. That still rules
  // out 0 and the fixed times of the fixture.
  EXPECT_GE(sub->getModifiedTime(), static_cast<int64_t>(time(nullptr)) - 3600);
}

TEST_F(StowbayTree, RegistryRulesAndScansOnlyWhenAllowed) {
  // Before launch nothing is read, even with a registry naming a root that
  // does not exist yet.
  const std::string missing = dir + "/not-yet";
  registerProject(dir + "/projects/Later.aep", missing);
  // An explicit reload before launch must neither fill the tree nor create the registered root,
  // although the same root is created by a scan later in this test.
  source.reload();
  EXPECT_EQ(0, root()->getNumberOfChildren());
  EXPECT_FALSE(stowbaytest::exists(missing));
  EXPECT_EQ("0", root()->getFileCountString());
  EXPECT_EQ("0", root()->getFileSizeString());
  EXPECT_EQ("\?\?-\?\?-\?\?\?\?", root()->getLastModifiedTime());

  // Another key is ignored; a record of another type is skipped (and kept
  // in the file), and the records after it still count.
  const std::string registry = PISSFrameCacheRegistryPath();
  std::string text = testhome::readFile(registry);
  std::vector<std::string> lines;
  // Splits the registry at newlines and drops them. The loop ends when the step past the last
  // newline reaches the size of the text, so it counts on the file ending with a newline.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // Eight registrations leave five lines: repeated ones for the same project and root, such as the
  // three for Spot, do not add a record.
  ASSERT_EQ(5u, lines.size());
  // Records: Spot and Other under rootA, Far and Twin under rootB, Later.
  std::string rewritten = "abc string\tOtherKey " + dir + "/elsewhere\n" + lines[0] + "\n" +
                          "abc int\tPathToCache 5\n" + lines[2] + "\n";
  // Only the records of Spot and Far are kept. Each still names its root, and the scan walks the
  // whole root, so Other is found without a line of its own and the tree again has 3 projects. The
  // dropped record of Later keeps the missing root out of this scan.
  ASSERT_TRUE(testhome::writeFile(registry, rewritten));
  // The busy indicator runs around every scan that reads the disk.
  struct Progress : CacheScanProgress {
    std::string calls;
    void startAnimation() override { calls += "start "; }
    void stopAnimation() override { calls += "stop "; }
  } progress;
  source.setProgressIndicator(&progress);
  source.reload();
  EXPECT_EQ("", progress.calls) << "no scan before launch";
  launch();
  // One pair of calls means that launching scans once and that the earlier reload left no start
  // without its stop.
  EXPECT_EQ("start stop ", progress.calls);
  // The indicator is a local object of this test while the source belongs to the fixture, so the
  // pointer is taken back before it can dangle. The refresh further down then runs without an
  // indicator.
  source.setProgressIndicator(nullptr);
  EXPECT_EQ(3, root()->getNumberOfChildren());
  // A scan creates a registered root that is missing, so the absence of this folder proves that
  // the line with the other key was not used as a root.
  EXPECT_FALSE(stowbaytest::exists(dir + "/elsewhere"));
  EXPECT_NE(std::string::npos, log().find("PersisentFrameCacheRegistry:  type not yet supported: int for key: PathToCache"));
  // A registered root that does not exist is made, empty.
  ASSERT_TRUE(testhome::writeFile(registry, "abc string\tPathToCache " + missing + "\n"));
  controller.refreshData();
  EXPECT_EQ(0, root()->getNumberOfChildren());
  EXPECT_TRUE(stowbaytest::exists(missing));
}

TEST_F(StowbayTree, StatisticsCountTheTopmostSelectedRows) {
  launch();
  FrameCacheEntry* s = child(root(), spot);
  FrameCacheEntry* mainComp = child(s, "Main Comp");
  window.expandItem(s, false);
  // Main Comp lies inside the selected Spot, so its 2 files must not be added again: 4 files, not
  // 6. The projects figure is "2" all the same, with one project and one composition selected.
  window.userSelects(controller, {s, mainComp});
  EXPECT_EQ("4", window.statistics.selectedFiles);
  EXPECT_EQ("1.27 KB", window.statistics.selectedSpace);
  EXPECT_EQ("2", window.statistics.selectedProjects);
  // The count walks down from the node it is given and adds the selected entries under it; null
  // counts as nothing.
  EXPECT_EQ(4, controller.calculateSelectionFilecount(root()));
  EXPECT_EQ(0, controller.calculateSelectionFilecount(nullptr));

  // Neither row contains the other, so both count: 2 files of 300 bytes and 1 of 100 make 3 files
  // and 700 bytes, or 0.68 KB. This depends on PROXY being the first feature of the composition;
  // SPEC_RENDER would bring 600 bytes instead.
  window.userSelects(controller, {mainComp, child(s, "Titles/Lower Third")->getChildAt(0)});
  EXPECT_EQ("3", window.statistics.selectedFiles);
  EXPECT_EQ("0.68 KB", window.statistics.selectedSpace);
}

TEST_F(StowbayTree, MenusFollowTheSelectedRowsType) {
  launch();
  ASSERT_EQ(13u, controller.contextMenuProjectsOnly().size());
  ASSERT_EQ(11u, controller.contextMenu().size());
  // Position 1 tells the two menus apart: moving a cache is offered for projects, while the
  // general menu has a separator there.
  EXPECT_EQ("Move cache to new location", controller.contextMenuProjectsOnly()[1].title);
  EXPECT_EQ("migrateCache:", controller.contextMenuProjectsOnly()[1].action);
  EXPECT_TRUE(controller.contextMenu()[1].isSeparator());
  for (const auto* menu : {&controller.contextMenu(), &controller.contextMenuProjectsOnly()})
    for (const StowbayMenuItem& item : *menu)
      if (!item.isSeparator()) {
        // Actions are dispatched by their text, so an item with an empty one could not be carried
        // out.
        EXPECT_NE(item.action, "") << item.title;
      }
  EXPECT_EQ(StowbayContextMenu::kGeneral, window.menu);

  FrameCacheEntry* s = child(root(), spot);
  window.expandItem(s, false);
  window.userSelects(controller, {s});
  EXPECT_EQ(StowbayContextMenu::kProjectsOnly, window.menu);
  window.userSelects(controller, {});
  EXPECT_EQ(StowbayContextMenu::kProjectsOnly, window.menu) << "no selection keeps the menu";
  window.userSelects(controller, {child(s, "Main Comp")});
  EXPECT_EQ(StowbayContextMenu::kGeneral, window.menu);

  // Reveal and project path act on the selected row only.
  window.userSelects(controller, {});
  // With no row selected both calls must return without a reveal or an alert, which the two empty
  // lists confirm.
  controller.revealInFinder();
  controller.showProjectPath();
  EXPECT_TRUE(window.reveals.empty());
  EXPECT_TRUE(window.alerts.empty());
  window.userSelects(controller, {s});
  EXPECT_TRUE(controller.performAction("revealInFinder:"));
  EXPECT_TRUE(controller.performAction("showProjectPath:"));
  // The result tells whether the action name was known; the two calls above return true.
  EXPECT_FALSE(controller.performAction("noSuchAction:"));
  ASSERT_EQ(1u, window.reveals.size());
  // Reveal uses the node's path, its cache folder, whereas the alert below shows the node's name,
  // which for a project is the path of the project file.
  EXPECT_EQ(s->getPath(), window.reveals[0]);
  ASSERT_EQ(1u, window.alerts.size());
  EXPECT_EQ("The project path for the selected item is:", window.alerts[0].title);
  EXPECT_EQ(spot, window.alerts[0].message);
  EXPECT_EQ(std::vector<std::string>{"OK"}, window.alerts[0].buttons);

  // Expand and collapse work on every project fully.
  controller.expandAll();
  // Four compositions: two in Spot, one each in Other and Far. Six features: three in Spot, two in
  // Other, one in Far. With the 3 projects that makes 13 rows.
  EXPECT_EQ(3u + 4u + 6u, window.rows().size()) << "projects, compositions, features";
  controller.collapseAll();
  EXPECT_EQ(3u, window.rows().size());
  controller.selectAll();
  // Selecting all takes the visible rows only. After collapsing, these are the 3 projects and not
  // the 13 entries of the tree.
  EXPECT_EQ(3, window.numberOfSelectedRows());
  controller.deselectAll();
  EXPECT_EQ(0, window.numberOfSelectedRows());

  controller.windowWillClose();
  EXPECT_TRUE(window.quit);
}

TEST_F(StowbayTree, LastModifiedSelectsAndExpandsTheOldestProject) {
  // other and far share the oldest time: the first listed wins.
  g_shouldJumpToLastModified = true;
  // The flag has to be set before this call, because the jump to the oldest project happens during
  // launch.
  launch();
  FrameCacheEntry* expected = nullptr;
  // Which of the two tied projects comes first is not fixed by the test, so it searches the tree
  // in listing order and takes the first match. A project's time is that of its newest frame, so
  // Spot with T2 cannot match.
  for (long i = 0; i < root()->getNumberOfChildren(); ++i) {
    FrameCacheEntry* p = root()->getChildAt(i);
    if (p->getModifiedTime() == T0) {
      expected = p;
      break;
    }
  }
  ASSERT_NE(nullptr, expected);
  // Comparing the whole set also proves that nothing else is selected.
  EXPECT_EQ(std::set<FrameCacheEntry*>{expected}, window.selected);
  EXPECT_TRUE(window.expanded.count(expected));
  for (long i = 0; i < expected->getNumberOfChildren(); ++i)
    EXPECT_TRUE(window.expanded.count(expected->getChildAt(i))) << "expanded with all descendants";

  // A project without compositions has the time 0 and comes first.
  const std::string bare = dir + "/projects/Bare.aep";
  PISSCreateDirectoryPath(projectFolder(rootA, bare).c_str());
  registerProject(bare, rootA);
  // The refresh brings the new project into the tree. The result is then checked by name, not
  // through the node pointer found before it.
  controller.refreshData();
  controller.selectOldestProject();
  ASSERT_EQ(1u, window.selected.size());
  EXPECT_EQ(bare, (*window.selected.begin())->getName());
}

TEST_F(StowbayTest, LastModifiedOnAnEmptyCacheSelectsNothing) {
  g_shouldJumpToLastModified = true;
  launch();
  EXPECT_EQ(0, root()->getNumberOfChildren());
  EXPECT_TRUE(window.selected.empty());
  // With no project to choose, the selection must be left untouched rather than set to an empty
  // one.
  EXPECT_EQ(0, window.selectionChanges);
  EXPECT_EQ("0", window.statistics.totalFiles);
  // The total comes from the root, which has no children and so shows the placeholder "0". The
  // selected space is a formatted sum and reads "0 bytes".
  EXPECT_EQ("0", window.statistics.totalSpace);
  EXPECT_EQ("0", window.statistics.totalProjects);
  EXPECT_EQ("0 bytes", window.statistics.selectedSpace);
  EXPECT_NE(std::string::npos, log().find("Application finished launching."));
}

TEST(StowbayNodes, SizeTextsSlashesAndNames) {
  // The pairs sit on the unit limits. Bytes are shown up to 511, KB from 512, MB from 1000 KB
  // (1024000 bytes) and GB from 1000 MB. 1023999 is still KB and rounds up to 1000.00. GB is the
  // largest unit, so the highest 64-bit value gives 2^64 / 2^30 = 17179869184.
  const std::vector<std::pair<uint64_t, std::string>> sizes = {
      {0, "0 bytes"},          {511, "511 bytes"},         {512, "0.50 KB"},
      {1023999, "1000.00 KB"}, {1024000, "0.98 MB"},       {1048576000, "0.98 GB"},
      {UINT64_MAX, "17179869184.00 GB"},
  };
  for (const auto& c : sizes) EXPECT_EQ(c.second, FrameCacheEntry::readableFileSize(c.first)) << c.first;

  // All trailing slashes go, but a leading one is kept, so "//" becomes "/" and the file system
  // root never turns into an empty path.
  const std::vector<std::pair<std::string, std::string>> slashes = {
      {"/Volumes/Cache///", "/Volumes/Cache"}, {"//", "/"}, {"/", "/"}, {"", ""}, {"a/", "a"}, {"a", "a"},
  };
  for (const auto& c : slashes) {
    // The character version edits its argument in place and needs a terminated, writable buffer,
    // so the test copies the constant text and appends the zero. Both versions must agree on every
    // input.
    std::vector<char> buffer(c.first.begin(), c.first.end());
    buffer.push_back(0);
    CacheDataSource::stripTrailingSlashes(buffer.data());
    EXPECT_EQ(c.second, std::string(buffer.data())) << c.first;
    std::string s = c.first;
    CacheDataSource::stripTrailingSlashes(&s);
    EXPECT_EQ(c.second, s) << c.first;
  }

  CacheDataSource source;
  // The text is the last path part, with trailing slashes ignored, and then the friendlier feature
  // name if there is one. An empty name shows "-". The percent sign must come through unchanged,
  // which would fail if the name were used as a format string.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"", "-"},         {"SPEC_PROXY", "Precomp Proxy"}, {"PROXY", "Precomp Proxy"}, {"a/SPEC_RENDER", "Spec Render"},
      {"a/b/", "b"},     {"/", "/"},                      {"x%d.aep", "x%d.aep"},
  };
  for (const auto& c : names) {
    FrameCacheEntry node(kFrameCacheNodeComposition, c.first.c_str(), "p");
    EXPECT_EQ(c.second, source.objectValueForTableColumn("cache_type", &node)) << c.first;
  }

  // A fresh node; removing a stranger changes nothing.
  FrameCacheEntry plain;
  EXPECT_EQ(kFrameCacheNodeUnset, plain.getNodeType());
  EXPECT_EQ(nullptr, plain.getPathToRootCache());
  // The child is allocated with new and has no delete here, since the parent takes it over and
  // frees it on removal.
  FrameCacheEntry* kid = new FrameCacheEntry(kFrameCacheNodeFeature, "SPEC_PREVIEW", "/x");
  plain.addChild(kid);
  FrameCacheEntry stranger;
  // The stranger lives on the stack, so freeing it would be an error. Removal must first find the
  // node among the children and otherwise do nothing.
  plain.removeAndFreeChild(&stranger);
  EXPECT_EQ(1, plain.getNumberOfChildren());
  plain.removeAndFreeChild(kid);
  EXPECT_EQ(0, plain.getNumberOfChildren());
}

TEST(StowbayProjectKeys, OneArgumentIdentityMatchesTheStoresOwn) {
  // The key is the folder with its slash, then "::*::", then the file name. The split is at the
  // last slash, so "/Work/" has an empty name, and a bare file name has an empty folder. Null is
  // treated like an empty path.
  struct Case {
    const char* path;
    std::string key, name, folder;
  };
  const std::vector<Case> cases = {
      {"/Volumes/Work/Shots/shot.aep", "/Volumes/Work/Shots/::*::shot.aep", "shot.aep", "/Volumes/Work/Shots/"},
      {"shot.aep", "::*::shot.aep", "shot.aep", ""},
      {"/shot.aep", "/::*::shot.aep", "shot.aep", "/"},
      {"/Work/", "/Work/::*::", "", "/Work/"},
      {"", "::*::", "", ""},
      {nullptr, "::*::", "", ""},
  };
  for (const Case& c : cases) {
    TarkuPISSProjectKeys keys(c.path);
    EXPECT_EQ(c.key, keys.key) << (c.path ? c.path : "null");
    EXPECT_EQ(c.name, keys.name);
    EXPECT_EQ(c.folder, keys.path);
    // Where there is a path, the constructor taking name and path separately must give the same
    // key and folder; a difference would give one project two identities. Null and empty paths are
    // left out of this comparison.
    if (c.path && *c.path) {
      TarkuPISSProjectKeys three(c.name.c_str(), c.path, true);
      EXPECT_EQ(three.key, keys.key);
      EXPECT_EQ(three.path, keys.path);
    }
  }
}

TEST(StowbayStartup, CommandLineWords) {
  // The two switches count only as whole words and at any position. The first word that is neither
  // becomes the log argument and later ones are ignored: of "/tmp" and "more", "/tmp" is kept. A
  // misspelt switch such as "-lastModifiedX" therefore ends up as the log argument.
  struct Case {
    std::vector<const char*> args;
    bool lastModified, devLogging, hasLog;
    std::string log;
  };
  const std::vector<Case> cases = {
      {{}, false, false, false, ""},
      {{"-lastModified", "0"}, true, false, true, "0"},
      {{"-devLogging"}, false, true, false, ""},
      {{"-lastModifiedX"}, false, false, true, "-lastModifiedX"},
      {{"-devLogging", "/tmp", "more", "-lastModified"}, true, true, true, "/tmp"},
      {{"/Users/x/Library/Preferences/Halcyra/Ambrel/ambPro2-fg.log", "-lastModified"}, true, false, true,
       "/Users/x/Library/Preferences/Halcyra/Ambrel/ambPro2-fg.log"},
  };
  for (const Case& c : cases) {
    // The program name takes the first place as in a real argv, and the parser must not mistake it
    // for a log argument.
    std::vector<const char*> argv = {"Stowbay"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    StowbayCommandLine line = parseStowbayCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(c.lastModified, line.lastModified) << c.log;
    EXPECT_EQ(c.devLogging, line.devLogging) << c.log;
    EXPECT_EQ(c.hasLog, line.hasLogArgument) << c.log;
    EXPECT_EQ(c.log, line.logArgument);
  }
}

TEST(StowbayStartup, LoggingFollowsTheLogArgument) {
  const std::string logFile = MacFolderPath(kMacTemporaryFolder, true) + "/AmbrelPro-stwb.log";
  // Puts the process back to a fresh start: logging is shut down before its file is deleted, and
  // the jump flag is cleared so that a true value can only come from the new arguments.
  auto start = [&](std::vector<const char*> args) {
    cleanupVexoLogging();
    unlink(logFile.c_str());
    g_shouldJumpToLastModified = false;
    args.insert(args.begin(), "Stowbay");
    startStowbaySession(parseStowbayCommandLine(static_cast<int>(args.size()), args.data()));
  };

  // "-devLogging" alone: no log at all.
  start({"-devLogging"});
  vexo_logError("an error");
  EXPECT_FALSE(stowbaytest::exists(logFile));

  // "0": the file is set up with plain lines off; errors are written.
  start({"-lastModified", "0"});
  EXPECT_TRUE(g_shouldJumpToLastModified);
  vexo_log("a plain line");
  vexo_logError("an error line");
  std::string text = testhome::readFile(logFile);
  // The session line is a plain line too, so it is missing while errors still get through.
  EXPECT_EQ(std::string::npos, text.find("new session started"));
  EXPECT_EQ(std::string::npos, text.find("a plain line"));
  EXPECT_NE(std::string::npos, text.find("an error line"));

  // Any other word: everything, in the fixed file.
  start({"-devLogging", "/somewhere/else"});
  text = testhome::readFile(logFile);
  EXPECT_NE(std::string::npos, text.find("*** Stowbay: new session started  \n"));
  EXPECT_NE(std::string::npos, text.find("Dev logging enabled"));
  // The word only switches logging on. It is not used as a path, so no file appears there.
  EXPECT_FALSE(stowbaytest::exists("/somewhere/else"));

  // Logging and the jump flag are global to the process, so they are reset here for the tests that
  // run afterwards.
  cleanupVexoLogging();
  unlink(logFile.c_str());
  setLoggingEnabled(true);
  setDevLoggingEnabled(false);
  g_shouldJumpToLastModified = false;
}

// More than 10 points must stay visible at the left, right and bottom. At x = -490 a width of 500
// leaves 10 and the window is centred; at -489 it leaves 11 and stays. On the right the limit is
// 1440 - 10 = 1430. No screen height is passed, so a large y such as 5000 does not trigger
// centring.
TEST(StowbayStartup, WindowOffTheScreenIsCentred) {
  struct Case {
    double x, y, w, h;
    bool centre;
  };
  const double W = 1440;
  const std::vector<Case> cases = {
      {100, 100, 500, 400, false}, {-490, 100, 500, 400, true},  {-489, 100, 500, 400, false},
      {1430, 100, 500, 400, true}, {1429, 100, 500, 400, false}, {100, -390, 500, 400, true},
      {100, -389, 500, 400, false}, {100, 5000, 500, 400, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.centre, stowbayWindowNeedsCentring(c.x, c.y, c.w, c.h, W)) << c.x << "," << c.y;
}
