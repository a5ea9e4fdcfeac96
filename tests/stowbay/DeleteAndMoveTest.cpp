// Deleting selected caches (with emptied compositions and projects
// following) and moving a project's cache to another root, within one file
// system and across two, with the settings, registry and name maps
// updated only after a real move.
#include <map>

#include "StowbayTestSupport.h"
#include "TestFiles.h"
#include "TarkuPISSPerProjectConfig.h"
#include "TarkuPISSProjectKeys.h"

using stowbaytest::StowbayTest;

namespace {

// Drives deleting and moving of caches through the controller, then compares the disk, the tree of
// rows, the registry and the per-project settings with what should have changed. The fixture
// writes two projects' frames before launching, so the first tree already shows them. A test
// selects rows, puts the button answers or chosen folders into the fake window, and only then
// starts the action, which reads them instead of asking a user. An edit rebuilds the tree from the
// disk, so rows are looked up again by name afterwards rather than kept as pointers.
const time_t T1 = 1000000000;

// Every file below folder: relative path -> contents.
std::map<std::string, std::string> filesBelow(const std::string& folder) {
  // The folder must end in "/", because relative names are appended to it directly. Keys look like
  // "sub/name.raw", so two trees compare equal wherever their roots lie.
  std::map<std::string, std::string> out;
  // Being a std::function captured by reference, the lambda can call itself; rel is either empty
  // or ends in "/".
  std::function<void(const std::string&)> walk = [&](const std::string& rel) {
    sDirectoryOrFileListEntry *head = nullptr, *tail = nullptr;
    int n = 0;
    if (PISSGetDirectoryOrFileList((folder + rel).c_str(), 0, &head, &tail, &n))
      for (auto* e = head; e; e = e->next) out[rel + e->name] = testhome::readFile(folder + rel + e->name);
    PISSFreeDirectoryOrFileList(head);
    // The first list has just been released, so both pointers are cleared before the second
    // listing uses them.
    head = tail = nullptr;
    if (PISSGetDirectoryOrFileList((folder + rel).c_str(), 1, &head, &tail, &n))
      for (auto* e = head; e; e = e->next) walk(rel + e->name + "/");
    // The folder list has to live until the loop has walked all its subfolders. Each level of the
    // recursion owns its own list.
    PISSFreeDirectoryOrFileList(head);
  };
  walk("");
  return out;
}

// Fixture with two projects of different shape. Spot has three compositions and five frames, so
// parts can go while the project stays; Other has one frame in one feature of one composition, so
// removing that feature empties the whole chain.
class StowbayEdits : public StowbayTest {
 protected:
  void SetUp() override {
    StowbayTest::SetUp();
    root = dir + "/cache";
    spot = dir + "/projects/Spot.aep";
    other = dir + "/projects/Other.aep";
    PISSCreateDirectoryPath((dir + "/projects").c_str());
    // The sizes matter to the test that limits file size to 250 bytes: these two 300-byte frames
    // do not fit, all the others do.
    addFrames(root, spot, "Main Comp", "SPEC_PREVIEW", {1, 2}, 300, T1);
    addFrames(root, spot, "Main Comp", "SPEC_RENDER", {1}, 200, T1);
    addFrames(root, spot, "Titles", "PROXY", {7}, 100, T1);
    addFrames(root, spot, "Credits", "SPEC_PREVIEW", {4}, 10, T1);
    addFrames(root, other, "Only Comp", "SPEC_RENDER", {3}, 50, T1);
    // Launching comes last because the tree is read from the disk. Tests that add files later call
    // refreshData themselves.
    launch();
  }

  // Rows of projects are named by the full project path. The result is null once the project is no
  // longer listed.
  FrameCacheEntry* project(const std::string& name) { return child(this->root_(), name); }
  FrameCacheEntry* root_() { return source.getRootNode(); }
  // Shows a project's compositions and features, then selects the nodes.
  void select(std::vector<FrameCacheEntry*> items) {
    // Callers look up the items before this call, so expanding must keep the existing nodes valid.
    for (long i = 0; i < root_()->getNumberOfChildren(); ++i) window.expandItem(root_()->getChildAt(i), true);
    window.userSelects(controller, items);
  }
  // Reads the project's own settings file, not the store's. An empty result means that no cache
  // location is recorded there.
  std::string projectSetting(const std::string& projectPath) {
    TarkuPISSProjectKeys keys(projectPath.c_str());
    TarkuPISSPerProjectConfig config(keys.path.c_str());
    char* value = nullptr;
    std::string out;
    if (config.GetItem(&value, keys.key.c_str(), "DirectoryLocationOfFrameCache")) out = value;
    // The caller owns the returned value; when nothing was found the pointer is still null and
    // free does nothing.
    free(value);
    return out;
  }

  std::string root, spot, other;
};

}  // namespace

TEST_F(StowbayEdits, DeletingACompositionRemovesItsFolderAndTheRefreshShowsItGone) {
  const std::string titles = compositionFolder(root, spot, "Titles");
  ASSERT_TRUE(stowbaytest::exists(titles));
  select({child(project(spot), "Titles")});

  // "No" keeps everything.
  window.answers = {1};
  controller.performAction("delete:");
  ASSERT_EQ(1u, window.alerts.size());
  EXPECT_EQ("Are you sure you want to delete the selected item(s)?", window.alerts[0].title);
  EXPECT_EQ("If you select \"Yes\", the selected item and all of its childrenwill be permanently removed.",
            window.alerts[0].message);
  // An answer is an index into this list: 0 presses "Yes" and 1 presses "No".
  EXPECT_EQ((std::vector<std::string>{"Yes", "No"}), window.alerts[0].buttons);
  EXPECT_TRUE(stowbaytest::exists(titles));

  window.answers = {0};
  // Taken after the refused question, so the difference below belongs to the confirmed deletion
  // alone.
  const int reloads = window.reloads;
  controller.performAction("delete:");
  EXPECT_FALSE(stowbaytest::exists(titles));
  EXPECT_EQ(reloads + 1, window.reloads) << "the tree is rebuilt from the disk";
  // Both sides are in sorted order, so the order of the rows plays no part.
  EXPECT_EQ((std::vector<std::string>{"Credits", "Main Comp"}),
            [&] {
              auto names = childNames(project(spot));
              std::sort(names.begin(), names.end());
              return names;
            }());
  EXPECT_TRUE(stowbaytest::exists(compositionFolder(root, spot, "Main Comp") + "SPEC_PREVIEW/00000002.raw"));
  // The fixture has six frames, five in Spot and one in Other. Titles held one, which leaves 5
  // over both projects.
  EXPECT_EQ("5", window.statistics.totalFiles);
}

TEST_F(StowbayEdits, EmptiedParentsFollowAndEachNodeIsDeletedOnce) {
  using Paths = std::vector<std::string>;
  struct Case {
    const char* what;
    // Selections and paths are functions because every case rebuilds the fixture: nodes or folders
    // worked out here would belong to a tree that no longer exists.
    std::function<std::vector<FrameCacheEntry*>()> selection;
    std::function<Paths()> gone, kept;
  };
  auto main = [&] { return compositionFolder(root, spot, "Main Comp"); };
  // The second case climbs the whole chain: without SPEC_RENDER, Only Comp is empty, and without
  // Only Comp the project is empty, so its folder goes too. In the third case the project already
  // covers the selected feature, which must not be deleted a second time.
  const std::vector<Case> cases = {
      {"one of two features",
       [&] { return std::vector<FrameCacheEntry*>{child(child(project(spot), "Main Comp"), "SPEC_RENDER")}; },
       [&] { return Paths{main() + "SPEC_RENDER"}; }, [&] { return Paths{main() + "SPEC_PREVIEW/00000001.raw"}; }},
      {"the last feature of the last composition",
       [&] { return std::vector<FrameCacheEntry*>{child(child(project(other), "Only Comp"), "SPEC_RENDER")}; },
       [&] { return Paths{projectFolder(root, other)}; }, [&] { return Paths{projectFolder(root, spot)}; }},
      {"a project and one of its features",
       [&] {
         return std::vector<FrameCacheEntry*>{project(spot), child(child(project(spot), "Titles"), "PROXY")};
       },
       [&] { return Paths{projectFolder(root, spot)}; }, [&] { return Paths{projectFolder(root, other)}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Ends the fixture that is running and starts a fresh one, so each case sees the full set of
    // frames. The framework's own TearDown then closes the last one.
    TearDown();
    SetUp();
    // The folders are worked out while the projects still exist, before the deletion changes the
    // cache.
    const Paths gone = c.gone(), kept = c.kept();
    select(c.selection());
    window.answers = {0};
    controller.deleteSelection();
    for (const std::string& g : gone) EXPECT_FALSE(stowbaytest::exists(g)) << g;
    for (const std::string& k : kept) EXPECT_TRUE(stowbaytest::exists(k)) << k;
    EXPECT_EQ(std::string::npos, log().find("failed")) << "no node was deleted twice or under a wrong name";
  }
}

TEST_F(StowbayEdits, TheOnlyTwoCompositionsOfAProject) {
  // Remembered now because the project is gone by the time its folder is checked.
  const std::string spotFolder = projectFolder(root, spot);
  // Two of three compositions: the project stays.
  select({child(project(spot), "Titles"), child(project(spot), "Credits")});
  window.answers = {0};
  controller.deleteSelection();
  EXPECT_TRUE(stowbaytest::exists(spotFolder));
  // Three compositions less two leaves one, so the project is not empty and keeps its row.
  EXPECT_EQ(std::vector<std::string>{"Main Comp"}, childNames(project(spot)));
  // The last one takes the project folder with it; the row is gone.
  select({child(project(spot), "Main Comp")});
  window.answers = {0};
  controller.deleteSelection();
  EXPECT_FALSE(stowbaytest::exists(spotFolder));
  EXPECT_EQ(nullptr, project(spot));
  EXPECT_EQ(std::vector<std::string>{other}, childNames(root_()));
}

TEST_F(StowbayEdits, NothingSelectedAndDeleteAll) {
  controller.deleteSelection();
  // With nothing selected there is one notice, and no answer had to be supplied for it.
  ASSERT_EQ(1u, window.alerts.size());
  EXPECT_EQ("You have not selected any items for deletion.", window.alerts[0].title);
  EXPECT_EQ("Stowbay has nothing to delete.", window.alerts[0].message);

  window.answers = {0};
  controller.performAction("deleteAll:");
  EXPECT_EQ(0, root_()->getNumberOfChildren());
  EXPECT_FALSE(stowbaytest::exists(projectFolder(root, spot)));
  EXPECT_FALSE(stowbaytest::exists(projectFolder(root, other)));
  EXPECT_TRUE(stowbaytest::exists(root + "/ProjectHash.txt")) << "only project folders go";

  // Clears the earlier question. On the emptied tree deleteAll has nothing to confirm, so it gives
  // the same notice as an empty selection.
  window.alerts.clear();
  controller.deleteAll();
  ASSERT_EQ(1u, window.alerts.size());
  EXPECT_EQ("You have not selected any items for deletion.", window.alerts[0].title);
}

TEST_F(StowbayEdits, DeletesNeverFollowLinks) {
  // A feature folder that is a link to a folder outside the cache, and a
  // link inside a feature folder.
  const std::string outside = dir + "/precious";
  PISSCreateDirectoryPath(outside.c_str());
  ASSERT_TRUE(testhome::writeFile(outside + "/keep.txt", "keep"));
  const std::string titles = compositionFolder(root, spot, "Titles");
  // The link carries a feature's name, so it stands where the cache expects a real feature folder.
  ASSERT_EQ(0, symlink(outside.c_str(), (titles + "SPEC_RENDER").c_str()));
  const std::string main = compositionFolder(root, spot, "Main Comp");
  ASSERT_EQ(0, symlink((outside + "/keep.txt").c_str(), (main + "SPEC_PREVIEW/link.raw").c_str()));
  // The links were added after launch, so the tree has to be read again before selecting.
  controller.refreshData();

  select({child(project(spot), "Titles"), child(project(spot), "Main Comp")});
  window.answers = {0};
  controller.deleteSelection();
  EXPECT_FALSE(stowbaytest::exists(titles));
  EXPECT_FALSE(stowbaytest::exists(main));
  // Had either link been followed, this file would be gone. Removing the links themselves leaves
  // it alone.
  EXPECT_EQ("keep", testhome::readFile(outside + "/keep.txt"));
}

namespace {

// A second file system for the move when /dev/shm is one (no root tricks);
// otherwise the copy path is forced on the test's own.
struct OtherFileSystem {
  std::string folder;
  // True only when the folder really lies in /dev/shm. It decides who cleans up and whether a
  // failed rename is expected in the log.
  bool separate = false;
  // Different device numbers mean different file systems, between which a plain rename cannot move
  // a folder. If /dev/shm is missing, on the same device, not writable or refuses the new folder,
  // the constructor falls through to the forced copy.
  explicit OtherFileSystem(const std::string& testDir) {
    struct stat here, shm;
    if (stat(testDir.c_str(), &here) == 0 && stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev &&
        access("/dev/shm", W_OK) == 0) {
      std::string t = "/dev/shm/stowbay-move-XXXXXX";
      // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer.
      if (mkdtemp(&t[0])) {
        folder = t;
        separate = true;
        return;
      }
    }
    folder = testDir + "/other-volume";
    PISSCreateDirectoryPath(folder.c_str());
    // Within one file system a rename would succeed and the copying code would never run. The
    // switch outlives this object unless it is reset.
    PISSForceCopyForMoves(true);
  }
  // Runs even when an ASSERT leaves the test early, so the forced copy cannot leak into later
  // tests. The fallback folder lies inside the test's own folder, so only the one in /dev/shm is
  // removed here.
  ~OtherFileSystem() {
    if (separate) testhome::removeTree(folder);
    PISSForceCopyForMoves(false);
  }
};

}  // namespace

TEST_F(StowbayEdits, MovingAProjectToAnotherFileSystemRecordsItAndKeepsTheFrames) {
  OtherFileSystem volume(dir);
  const std::string target = volume.folder + "/new cache";
  PISSCreateDirectoryPath(target.c_str());
  const std::string oldFolder = projectFolder(root, spot);
  // Names and full contents are kept, so the comparison after the move notices a lost, added or
  // altered file.
  const std::map<std::string, std::string> before = filesBelow(oldFolder);
  ASSERT_EQ(5u, before.size());

  select({project(spot)});
  // The trailing "/" is given here so that the checks below can show it is dropped before the root
  // is stored.
  window.folders = {target + "/"};
  EXPECT_EQ(StowbayMoveResult::kMoved, controller.migrateCache());
  ASSERT_EQ(1u, window.panels.size());
  EXPECT_EQ("Select a new location for the cache files", window.panels[0][0]);
  EXPECT_EQ("Choose folder", window.panels[0][1]);
  // The panel opens at the project's present folder, passed without its closing slash.
  EXPECT_EQ(oldFolder.substr(0, oldFolder.size() - 1), window.panels[0][2]);
  EXPECT_TRUE(window.alerts.empty());
  // A failed rename is expected only between real file systems; with the forced copy no such line
  // is asked for.
  if (volume.separate) {
    EXPECT_NE(std::string::npos, log().find("renameX() failed."));
  }

  // The frames are intact at the new root and gone from the old one.
  EXPECT_FALSE(stowbaytest::exists(oldFolder));
  EXPECT_EQ(before, filesBelow(projectFolder(target, spot)));
  // The per-project setting and the registry name the new root, without
  // a trailing "/".
  EXPECT_EQ(target, projectSetting(spot));
  EXPECT_EQ(target, registryRoot(spot));
  // The other project shares the old root and must keep its registry entry when its neighbour
  // moves.
  EXPECT_EQ(root, registryRoot(other));

  // After the refresh the project is listed under the new root with every
  // composition.
  FrameCacheEntry* moved = project(spot);
  ASSERT_NE(nullptr, moved);
  EXPECT_EQ(target, moved->getPathToRootCache());
  std::vector<std::string> comps = childNames(moved);
  std::sort(comps.begin(), comps.end());
  EXPECT_EQ((std::vector<std::string>{"Credits", "Main Comp", "Titles"}), comps);
  EXPECT_EQ("5", moved->getFileCountString());
  EXPECT_NE(nullptr, project(other));
}

TEST_F(StowbayEdits, MovingAProjectWithoutCompositionsStillListsIt) {
  const std::string bare = dir + "/projects/Bare.aep";
  // A project folder with nothing inside. It becomes a row only through the registration and
  // refresh that follow.
  PISSCreateDirectoryPath(projectFolder(root, bare).c_str());
  registerProject(bare, root);
  controller.refreshData();
  const std::string target = dir + "/elsewhere";
  PISSCreateDirectoryPath(target.c_str());
  select({project(bare)});
  window.folders = {target};
  EXPECT_EQ(StowbayMoveResult::kMoved, controller.migrateCache());
  ASSERT_NE(nullptr, project(bare));
  EXPECT_EQ(target, project(bare)->getPathToRootCache());
  EXPECT_EQ(target, registryRoot(bare));
}

TEST_F(StowbayEdits, MovesThatDoNothingOrFailWriteNothing) {
  const std::string oldFolder = projectFolder(root, spot);
  // The whole registry text is compared after each case, so even an entry rewritten in another
  // form would be noticed.
  const std::string registryBefore = testhome::readFile(PISSFrameCacheRegistryPath());
  struct Case {
    const char* what;
    std::string folder;
    StowbayMoveResult result;
    bool alert;
  };
  ASSERT_TRUE(testhome::writeFile(dir + "/a-file", "x"));
  // An empty folder stands for a cancelled panel. The old root counts as the same place with or
  // without a closing slash and raises no alert. A target below the project's own folder would put
  // the folder inside itself, so it fails like a target that is a file.
  const std::vector<Case> cases = {
      {"cancelled", "", StowbayMoveResult::kNothingToDo, false},
      {"the same root", root, StowbayMoveResult::kNothingToDo, false},
      {"the same root with a slash", root + "/", StowbayMoveResult::kNothingToDo, false},
      {"into its own folder", oldFolder + "inside", StowbayMoveResult::kMoveFailed, true},
      {"onto a file", dir + "/a-file", StowbayMoveResult::kMoveFailed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    select({project(spot)});
    // The cases share one fixture, so alerts of the case before must not be counted again.
    window.alerts.clear();
    window.folders = {c.folder};
    EXPECT_EQ(c.result, controller.migrateCache());
    EXPECT_EQ(c.alert, !window.alerts.empty());
    if (c.alert) {
      EXPECT_EQ("The cache could not be moved", window.alerts[0].title);
      EXPECT_NE(std::string::npos, window.alerts[0].message.find(root));
    }
    EXPECT_TRUE(stowbaytest::exists(compositionFolder(root, spot, "Titles") + "PROXY/00000007.raw"));
    EXPECT_EQ(registryBefore, testhome::readFile(PISSFrameCacheRegistryPath()));
    // No location was ever stored for this project, so it must still read as empty.
    EXPECT_EQ("", projectSetting(spot));
  }
  // Only project rows move.
  select({child(project(spot), "Titles")});
  window.folders = {dir + "/x"};
  EXPECT_EQ(StowbayMoveResult::kNothingToDo, controller.migrateCache());
  // The five cases above opened one panel each; the sixth call must return before asking for a
  // folder.
  EXPECT_EQ(5u, window.panels.size()) << "no panel for a composition row";
}

// A copy that runs out of room (the file-size limit stands in for a full
// volume: the 300-byte frames do not fit) takes its partial copy away; the
// cache, the registry and the settings stay as they were.
TEST_F(StowbayEdits, AMoveThatRunsOutOfRoomRemovesItsPartialCopy) {
  const std::string target = dir + "/small volume";
  PISSCreateDirectoryPath(target.c_str());
  const std::string oldFolder = projectFolder(root, spot);
  const std::map<std::string, std::string> before = filesBelow(oldFolder);
  const std::string registryBefore = testhome::readFile(PISSFrameCacheRegistryPath());
  select({project(spot)});
  window.folders = {target};
  // The limit of 250 bytes lets the frames of 200, 100 and 10 bytes through but not the 300-byte
  // ones, so the copy has to fail whichever file comes first.
  const int result = testhome::runWithFileSizeLimit(250, [&] {
    // The target is in the same test folder, where a rename would write no frame data and never
    // meet the limit.
    PISSForceCopyForMoves(true);
    const StowbayMoveResult moved = controller.migrateCache();
    const bool alerted = window.alerts.size() == 1 && window.alerts[0].title == "The cache could not be moved";
    // The outcome is folded into one number: 0 if the move failed and exactly one matching alert
    // appeared, otherwise 1.
    return moved == StowbayMoveResult::kMoveFailed && alerted ? 0 : 1;
  });
  EXPECT_EQ(0, result);
  // Nothing of the copy is left (looked at without a store view, which
  // would make the root's name map).
  std::string left;
  // Joining the names makes a failure print what was left behind.
  for (const std::string& n : testhome::listFolder(target)) left += n + " ";
  EXPECT_EQ("", left);
  EXPECT_EQ(before, filesBelow(oldFolder));
  EXPECT_EQ(registryBefore, testhome::readFile(PISSFrameCacheRegistryPath()));
  EXPECT_EQ("", projectSetting(spot));
}

TEST_F(StowbayEdits, AMoveThatCannotBeRecordedIsReported) {
  // The project's own folder is gone, so its settings file cannot be
  // written; the registry still learns the new root.
  const std::string lost = dir + "/gone/Lost.aep";
  // The frames go into the cache as usual, but the folder "gone" that should hold the project is
  // never made.
  addFrames(root, lost, "Comp", "SPEC_PREVIEW", {1}, 10, T1);
  controller.refreshData();
  const std::string target = dir + "/new";
  PISSCreateDirectoryPath(target.c_str());
  select({project(lost)});
  window.folders = {target};
  // This result is distinct from a failed move: the frames are already at the new root and stay
  // there, and only the saving of the setting is reported.
  EXPECT_EQ(StowbayMoveResult::kMovedNotRecorded, controller.migrateCache());
  ASSERT_EQ(1u, window.alerts.size());
  EXPECT_EQ("The new cache location could not be saved", window.alerts[0].title);
  EXPECT_NE(std::string::npos, window.alerts[0].message.find("the project's settings file in " + dir + "/gone/"));
  EXPECT_EQ(target, registryRoot(lost));
  EXPECT_TRUE(stowbaytest::exists(compositionFolder(target, lost, "Comp") + "SPEC_PREVIEW/00000001.raw"));
}

TEST_F(StowbayTest, ACopyIsVerifiedBeforeItsSourceGoes) {
  const std::string a = dir + "/a/", b = dir + "/b/";
  PISSCreateDirectoryPath((a + "sub").c_str());
  // The file is 70003 bytes long and the first spoiled copy differs only in its last byte, so
  // comparing sizes or the beginning would not be enough.
  ASSERT_TRUE(testhome::writeFile(a + "sub/f.raw", std::string(70000, 'q') + "end"));
  ASSERT_TRUE(testhome::writeFile(a + "empty.raw", ""));
  // The link's target is relative, so the same text is right in both folders.
  ASSERT_EQ(0, symlink("sub/f.raw", (a + "link").c_str()));
  PISSCreateDirectoryPath(b.c_str());
  ASSERT_TRUE(PISSCopyFolderContents(a, b));
  EXPECT_TRUE(PISSVerifyFolderCopy(a, b));
  ASSERT_TRUE(testhome::writeFile(b + "extra", "only in the copy"));
  EXPECT_TRUE(PISSVerifyFolderCopy(a, b)) << "entries only the copy holds do not matter";

  struct Case {
    const char* what;
    std::function<void()> spoil;
  };
  // Each entry spoils one thing: a byte at equal length, the length (70000 bytes, an exact
  // beginning of the original), the presence of an empty file, a link's target, and the kind of an
  // entry. The altered link names a file that neither folder has, so targets must be compared as
  // text.
  const std::vector<Case> cases = {
      {"one byte differs", [&] { testhome::writeFile(b + "sub/f.raw", std::string(70000, 'q') + "enD"); }},
      {"shorter", [&] { testhome::writeFile(b + "sub/f.raw", std::string(70000, 'q')); }},
      {"missing", [&] { unlink((b + "empty.raw").c_str()); }},
      {"link elsewhere", [&] { unlink((b + "link").c_str()); symlink("sub/g.raw", (b + "link").c_str()); }},
      {"file for link", [&] { unlink((b + "link").c_str()); testhome::writeFile(b + "link", "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts again from an empty folder and a full copy, so each case has only its own damage.
    testhome::removeTree(b);
    PISSCreateDirectoryPath(b.c_str());
    ASSERT_TRUE(PISSCopyFolderContents(a, b));
    c.spoil();
    EXPECT_FALSE(PISSVerifyFolderCopy(a, b));
  }
}
