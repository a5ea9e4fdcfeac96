// The frame-cache tree: name maps, paths, listings and sizes, deletes that
// stay inside the root, and moves within and across file systems.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "StoreTestSupport.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSFileIO.h"
#include "TarkuPISSFrameCache.h"
#include "TarkuPISSMD5.h"

using storetest::StoreTest;

namespace {

// The cache names a project's folder and a composition's folder by a 32-digit hash of their text,
// so the tests build expected paths from these constants. "Main Comp" is used under both projects
// and has the same hash in each: a composition's folder name depends on its own text alone.
const char kSpot[] = "/Work/Spot";
const char kOther[] = "/Work/Other.aep";
const char kSpotMD5[] = "55165b4e261db45aa0b0867428f37f0d";
const char kOtherMD5[] = "eaac5c9179d5568d2864a62ae3c48fef";
const char kMainMD5[] = "c11fcd8ccfb4eae1db5f2d583435adae";
const char kTitleMD5[] = "b78a3223503896721cca1303f776159b";

// Every test starts from the same tree of six frames. Frame f holds 100 + f bytes, so a size tells
// which frames were counted: 101 + 102 + 112 = 315 for Main Comp and 107 for Title in kSpot, 103 +
// 104 = 207 for kOther, 629 in all.
class StoreFrameCache : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    root = dir + "/cache/";
    // Two projects, two compositions, frames in three feature folders.
    addFrames(kSpot, "Main Comp", "SPEC_PREVIEW", {1, 2, 12});
    addFrames(kSpot, "Title", "PROXY", {7});
    addFrames(kOther, "Main Comp", "SPEC_RENDER", {3, 4});
  }

  // Fills one feature folder through a view of its own. A failed ASSERT leaves only this helper,
  // not the test that called it, so the later addFrames calls in SetUp still run.
  void addFrames(const char* project, const char* comp, const char* feature, std::vector<int> frames) {
    TarkuPISSFrameCache view(root.c_str(), project, comp, feature);
    for (int f : frames) {
      ASSERT_EQ(1, view.TestFunctionToCreateAFrameFile(f));
      char path[4096];
      ASSERT_EQ(1, view.GetCompletePathToFrameCache(path, sizeof path));
      char name[32];
      snprintf(name, sizeof name, "%08d.raw", f);
      // Overwrites the file the view has just made, to give it a known size. The name has to be
      // the one the cache uses, eight digits and ".raw" (12 becomes 00000012.raw); another name
      // would leave a second file and upset the frame counts.
      ASSERT_TRUE(testhome::writeFile(std::string(path) + name, std::string(100 + f, 'f')));
    }
  }

  std::string spot() const { return root + kSpotMD5 + "/"; }
  std::string other() const { return root + kOtherMD5 + "/"; }

  // Ends in "/", so folder names are appended to it directly, here and in spot() and other().
  std::string root;
};

// Listing of one level: name -> path.
std::map<std::string, std::string> projects(TarkuPISSFrameCache& view) {
  // A map makes the result independent of the order in which the folder yields its entries. Path
  // and name belong to the caller after each successful call and are freed here once copied.
  std::map<std::string, std::string> out;
  EXPECT_EQ(1, view.PrepareProjectList());
  char *path, *name;
  while (view.GetNextItemInProjectList(&path, &name)) {
    out[name] = path;
    free(path);
    free(name);
  }
  return out;
}

}  // namespace

TEST_F(StoreFrameCache, TreeNameMapsAndPaths) {
  TarkuPISSFrameCache again(root.c_str(), kSpot);  // known text: no new map line
  EXPECT_EQ(storetest::golden("ProjectHash.txt"), testhome::readFile(root + "ProjectHash.txt"));
  EXPECT_EQ(storetest::golden("CompositionHash.txt"), testhome::readFile(root + "CompositionHash.txt"));

  // This root has no trailing "/", unlike the one in SetUp. The expected paths below are the same
  // for both spellings.
  TarkuPISSFrameCache view((dir + "/cache").c_str(), kSpot, "Main Comp", "SPEC_PREVIEW");
  char path[4096];
  struct Case {
    // A pointer to a member function lets one loop put all four getters through the same checks,
    // from the shortest path to the longest.
    int (TarkuPISSFrameCache::*get)(char*, int);
    std::string expected;
  } cases[] = {
      {&TarkuPISSFrameCache::GetCompletePathToCacheRoot, root},
      {&TarkuPISSFrameCache::GetCompletePathToProject, spot()},
      {&TarkuPISSFrameCache::GetCompletePathToComposition, spot() + kMainMD5 + "/"},
      {&TarkuPISSFrameCache::GetCompletePathToFrameCache, spot() + kMainMD5 + "/SPEC_PREVIEW/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(1, (view.*c.get)(path, sizeof path));
    EXPECT_EQ(c.expected, path);
    // The buffer has room for the text but not for its closing NUL. Filling it with 'z' shows that
    // a refusal writes an empty string, since an untouched buffer would not compare equal to "".
    std::vector<char> small(c.expected.size(), 'z');  // one byte short: refused
    EXPECT_EQ(0, (view.*c.get)(small.data(), static_cast<int>(small.size())));
    EXPECT_STREQ("", small.data());
  }
  // A view made without a project has no project path to give. The buffer still holds the last
  // path from the loop, so the empty string shows that it was cleared.
  TarkuPISSFrameCache rootOnly(root.c_str());
  EXPECT_EQ(0, rootOnly.GetCompletePathToProject(path, sizeof path));
  EXPECT_STREQ("", path);
  EXPECT_EQ(0, rootOnly.GetCompletePathToFrameCache(path, sizeof path));

  char* text = nullptr;
  // The lookups search the whole name map, not only the view's own names: this view stands on
  // kSpot and Main Comp, yet finds kOther and Title. Each text found is freed by the caller.
  EXPECT_EQ(1, view.FindProjectNameHashGivenKey(kOther, &text));
  EXPECT_STREQ(kOtherMD5, text);
  free(text);
  EXPECT_EQ(1, view.FindOriginalCompositionKeyGivenHash(kTitleMD5, &text));
  EXPECT_STREQ("Title", text);
  free(text);
  EXPECT_EQ(0, view.FindOriginalProjectKeyGivenHash("0123", &text));
  EXPECT_EQ(1, view.DoesProjectHashAlreadyExist(kSpotMD5, kSpot));
  // Hash and text must belong together; a known hash with another project's text does not count as
  // existing.
  EXPECT_EQ(0, view.DoesProjectHashAlreadyExist(kSpotMD5, kOther));
  EXPECT_EQ(0, view.AddProjectHashTable("abc", nullptr, 1));
  EXPECT_NE(std::string::npos, log().find("AddProjectHashTable failed. name value was NULL for hash:[abc]"));
}

TEST_F(StoreFrameCache, ListingsAndSizes) {
  TarkuPISSFrameCache view(root.c_str(), kSpot, "Main Comp", "SPEC_PREVIEW");
  // A listed name is the project's original text, read back through the name map, while the path
  // ends in the hash and carries no trailing "/".
  EXPECT_EQ((std::map<std::string, std::string>{{kSpot, root + kSpotMD5}, {kOther, root + kOtherMD5}}),
            projects(view));
  EXPECT_EQ(2, view.GetNumberOfProjects());

  // Only the compositions of the view's own project are listed, each with the sum of all its
  // frames. The Main Comp of kOther shares the hash but adds nothing to the 315 bytes here.
  ASSERT_EQ(1, view.PrepareCompositionList());
  EXPECT_EQ(2, view.GetNumberOfCompositions());
  std::map<std::string, uint64_t> comps;
  char *path, *name;
  uint64_t size = 0;
  while (view.GetNextItemInCompositionList(&path, &name, &size)) {
    comps[name] = size;
    free(path);
    free(name);
  }
  EXPECT_EQ((std::map<std::string, uint64_t>{{"Main Comp", 101 + 102 + 112}, {"Title", 107}}), comps);

  ASSERT_EQ(1, view.PrepareFeatureList());
  ASSERT_EQ(1, view.GetNextItemInFeatureList(&path, &name, &size));
  EXPECT_STREQ("SPEC_PREVIEW", name);
  EXPECT_EQ(spot() + kMainMD5 + "/SPEC_PREVIEW", path);
  EXPECT_EQ(315u, size);
  free(path);
  free(name);
  // The size argument may be left out. The list is at its end because Main Comp has just one
  // feature folder in this project.
  EXPECT_EQ(0, view.GetNextItemInFeatureList(&path, &name));

  ASSERT_EQ(1, view.PrepareFrameCacheList());
  EXPECT_EQ(3, view.GetNumberOfFramesInFrameCache());
  std::map<int, uint64_t> frames;
  int frame;
  // This list returns the frame number itself and ends with -1, so the loop tests for >= 0; a
  // plain truth test would stop at a frame 0 and run on past the end.
  while ((frame = view.GetNextItemInFrameCacheList(&path, &name, &size)) >= 0) {
    frames[frame] = size;
    EXPECT_EQ(std::string(path), spot() + kMainMD5 + "/SPEC_PREVIEW/" + name);
    free(path);
    free(name);
  }
  EXPECT_EQ((std::map<int, uint64_t>{{1, 101}, {2, 102}, {12, 112}}), frames);
  EXPECT_EQ(-1, view.GetNextItemInFrameCacheList(&path, &name));
  EXPECT_EQ(1, view.DoesFrameExist(12));
  EXPECT_EQ(0, view.DoesFrameExist(5));
  EXPECT_TRUE(storetest::exists(spot() + kMainMD5 + "/SPEC_PREVIEW/00000012.raw"));

  // The size covers the whole root, whatever project, composition and feature the view names: 315
  // + 107 + 103 + 104 = 629. The two name map files are not part of it.
  EXPECT_EQ(315u + 107u + 103u + 104u, view.GetSize());
}

TEST_F(StoreFrameCache, AnUnknownProjectFolderIsSkippedButCounted) {
  // The first project's map line is lost; the walk goes on past it.
  std::string map = testhome::readFile(root + "ProjectHash.txt");
  // Cuts the map up to and including its first newline. That line is kSpot's, because SetUp adds
  // that project first.
  map.erase(0, map.find('\n') + 1);
  ASSERT_TRUE(testhome::writeFile(root + "ProjectHash.txt", map));
  // A folder that never had a map line, with a composition folder whose name is no hash either.
  // Its 1000 bytes stand out in the total below.
  storetest::makeFile(root + "ffffffffffffffffffffffffffffffff/x/SPEC_RENDER/00000001.raw", 1000);

  TarkuPISSFrameCache view(root.c_str());
  EXPECT_EQ((std::map<std::string, std::string>{{kOther, root + kOtherMD5}}), projects(view));
  // The count goes by folders, not by names that can be resolved: kSpot, kOther and the unknown
  // one make 3, though the listing yields only kOther. The size likewise takes in all three, 629 +
  // 1000 = 1629.
  EXPECT_EQ(3, view.GetNumberOfProjects());
  EXPECT_EQ(315u + 107u + 103u + 104u + 1000u, view.GetSize());
  EXPECT_NE(std::string::npos,
            log().find(std::string("GetNextItemInProjectList: FindOriginalProjectKeyGivenHash[") + kSpotMD5 + "] failed"));
}

TEST_F(StoreFrameCache, CacheFilesAndModificationTimes) {
  TarkuPISSFrameCache view(root.c_str(), kSpot, "Main Comp", "SPEC_PREVIEW");
  EXPECT_EQ(1, view.DoesProjectHaveAnyCacheFiles(kSpot));
  // Whichever composition the folder yields first is named.
  EXPECT_NE(std::string::npos, log().find("DoesProjectHaveAnyCacheFiles: Frames exist in the "));

  // Empty feature folders only: no cache files. One proxy frame: some.
  TarkuPISSFrameCache empty(root.c_str(), "/Work/Empty", "Shot", "SPEC_PREVIEW");
  // Two views on the same composition give it two feature folders without frames. The frame is
  // later added through this one and asked about through the other, which shows that the check
  // looks at all features and not only at the view's own.
  TarkuPISSFrameCache emptyProxy(root.c_str(), "/Work/Empty", "Shot", "PROXY");
  EXPECT_EQ(0, empty.DoesProjectHaveAnyCacheFiles("/Work/Empty"));
  ASSERT_EQ(1, emptyProxy.TestFunctionToCreateAFrameFile(1));
  EXPECT_EQ(1, empty.DoesProjectHaveAnyCacheFiles("/Work/Empty"));
  EXPECT_NE(std::string::npos, log().find("Frames exist in the Precomp Proxy cache for Comp:Shot."));

  char path[4096];
  ASSERT_EQ(1, view.GetCompletePathToFrameCache(path, sizeof path));
  // The first entry is the access time, the second the modification time. Only frame 2 gets the
  // later time, while frames 1 and 12 on either side get 900000000, so taking the first or the
  // last frame by number would give a wrong answer.
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, (std::string(path) + "00000002.raw").c_str(), times, 0));
  times[0].tv_sec = times[1].tv_sec = 900000000;
  ASSERT_EQ(0, utimensat(AT_FDCWD, (std::string(path) + "00000001.raw").c_str(), times, 0));
  ASSERT_EQ(0, utimensat(AT_FDCWD, (std::string(path) + "00000012.raw").c_str(), times, 0));
  time_t when = 0;
  EXPECT_EQ(1, view.GetLastModifiedDateForFeature(&when));
  EXPECT_EQ(1000000000, when);
  TarkuPISSFrameCache nothing(root.c_str(), kSpot, "Main Comp", "SPEC_RENDER");
  // Taken before the call, because a feature without frames reports the present time; the result
  // can then equal this value or be later, but not earlier.
  time_t before = time(nullptr);
  EXPECT_EQ(1, nothing.GetLastModifiedDateForFeature(&when));
  EXPECT_GE(when, before);
}

TEST_F(StoreFrameCache, DeletingAFeatureACompositionAndAProject) {
  TarkuPISSFrameCache feature(root.c_str(), kSpot, "Main Comp");
  EXPECT_EQ(1, feature.DeleteFeature("SPEC_PREVIEW"));
  EXPECT_FALSE(storetest::exists(spot() + kMainMD5 + "/SPEC_PREVIEW"));
  EXPECT_TRUE(storetest::exists(spot() + kMainMD5));
  // The first call removed the folder itself and not just its frames, so a second one finds
  // nothing to delete and returns 0.
  EXPECT_EQ(0, feature.DeleteFeature("SPEC_PREVIEW"));

  EXPECT_EQ(1, feature.DeleteComposition("Title"));
  EXPECT_FALSE(storetest::exists(spot() + kTitleMD5));
  // Deletes take the original text and find the folder through the name map. A name without a map
  // line fails at that lookup.
  EXPECT_EQ(0, feature.DeleteComposition("Never Seen"));
  EXPECT_NE(std::string::npos, log().find("DeleteComposition: FindCompositionNameHashGivenKey[Never Seen] failed"));

  TarkuPISSFrameCache view(root.c_str());
  EXPECT_EQ(1, view.DeleteProject(kSpot));
  EXPECT_FALSE(storetest::exists(root + kSpotMD5));
  // kOther has a composition folder with the same hash as the one in kSpot, so this shows that the
  // delete kept to its own project.
  EXPECT_TRUE(storetest::exists(other() + kMainMD5 + "/SPEC_RENDER/00000003.raw"));
  EXPECT_EQ(0, view.DeleteProject("/Work/Unknown"));
  EXPECT_NE(std::string::npos, log().find("DeleteProject: FindProjectNameHashGivenKey[/Work/Unknown] failed"));
  // The name maps keep their lines.
  EXPECT_EQ(storetest::golden("ProjectHash.txt"), testhome::readFile(root + "ProjectHash.txt"));
  // The composition map is shared by all projects: kOther still needs the line for Main Comp after
  // kSpot is gone.
  EXPECT_EQ(storetest::golden("CompositionHash.txt"), testhome::readFile(root + "CompositionHash.txt"));
}

TEST_F(StoreFrameCache, DeletingEverythingOfALevel) {
  TarkuPISSFrameCache frames(root.c_str(), kSpot, "Main Comp", "SPEC_PREVIEW");
  EXPECT_EQ(1, frames.DeleteAllFeatures());  // touches nothing on disk
  EXPECT_EQ(3u, PISSGetFileCount((spot() + kMainMD5 + "/SPEC_PREVIEW").c_str()));
  // Emptying a level keeps the folder the view stands on. The feature folder survives
  // DeleteAllFrames, and the project folder survives DeleteAllCompositions further down.
  EXPECT_EQ(1, frames.DeleteAllFrames());
  EXPECT_EQ(0u, PISSGetFileCount((spot() + kMainMD5 + "/SPEC_PREVIEW").c_str()));
  EXPECT_TRUE(storetest::exists(spot() + kMainMD5 + "/SPEC_PREVIEW"));

  TarkuPISSFrameCache comps(root.c_str(), kSpot);
  EXPECT_EQ(1, comps.DeleteAllCompositions());
  EXPECT_EQ(0u, PISSGetFileCount(spot().c_str()));
  EXPECT_TRUE(storetest::exists(spot()));

  TarkuPISSFrameCache all(root.c_str());
  // At the root, the project folders themselves go, but the name map beside them stays.
  EXPECT_EQ(1, all.DeleteAllProjects());
  EXPECT_FALSE(storetest::exists(spot()));
  EXPECT_FALSE(storetest::exists(other()));
  EXPECT_TRUE(storetest::exists(root + "ProjectHash.txt"));
}

TEST_F(StoreFrameCache, DeletesNeverLeaveTheRoot) {
  // Outside material that a careless delete could reach.
  const std::string outside = dir + "/precious";
  storetest::makeFile(outside + "/keep.txt", 5);
  ASSERT_EQ(0, symlink(outside.c_str(), (root + "outlink").c_str()));
  // SetUp made no SPEC_RENDER folder in this composition, so the name is free for a link that
  // poses as a feature.
  ASSERT_EQ(0, symlink(outside.c_str(), (spot() + kMainMD5 + "/SPEC_RENDER").c_str()));
  ASSERT_EQ(0, symlink((outside + "/keep.txt").c_str(), (other() + "file-link").c_str()));

  TarkuPISSFrameCache view(root.c_str(), kSpot, "Main Comp");
  struct Case {
    std::string path;
  } refused[] = {
      {outside},                                   // not below the root
      {dir + "/cache"},                             // the root itself, without "/"
      {root},                                       // the root itself
      {root + kSpotMD5 + "/../../precious"},        // ".." leads out
      {root + "outlink"},                           // a link leading out
      {root + "outlink/"},
      {root + "outlink/sub"},
      {spot() + kMainMD5 + "/SPEC_RENDER"},         // a feature that is a link
      {root + "ProjectHash.txt"},                   // not a folder
  };
  for (const Case& c : refused) {
    EXPECT_EQ(0, view.DeleteDirectory(c.path.c_str())) << c.path;
    EXPECT_TRUE(storetest::exists(outside + "/keep.txt")) << c.path;
  }
  // Counted from the composition's folder, the first ".." gives the project, the second the root
  // and the third the folder above it, so the path would land exactly on the outside folder.
  EXPECT_EQ(0, view.DeleteFeature("../../../precious"));
  EXPECT_EQ(0, view.DeleteFeature("SPEC_RENDER"));
  EXPECT_TRUE(storetest::exists(outside + "/keep.txt"));
  EXPECT_NE(std::string::npos, log().find("DeleteDirectory: Failed sanity check on path of '" + outside + "'"));

  // A link inside a deleted folder is removed as itself.
  EXPECT_EQ(1, view.DeleteProject(kOther));
  EXPECT_FALSE(storetest::exists(other()));
  // Following the link while deleting kOther would have reached this file. Its five bytes are as
  // makeFile wrote them.
  EXPECT_EQ("xxxxx", testhome::readFile(outside + "/keep.txt"));

  // Deleting the frames of a feature whose project folder is a link out.
  char linkedMD5[kTarkuMD5NameSize], compMD5[kTarkuMD5NameSize];
  // These two names have no constant above, so their folder names are computed. The outside folder
  // must carry the right composition hash, or the view's path would not lead to the frame through
  // the link.
  _MD5GetPrintableHash("/Work/Linked", linkedMD5);
  _MD5GetPrintableHash("C", compMD5);
  const std::string linkedTarget = dir + "/linked-target";
  storetest::makeFile(linkedTarget + "/" + compMD5 + "/SPEC_PREVIEW/00000001.raw", 3);
  ASSERT_EQ(0, symlink(linkedTarget.c_str(), (root + linkedMD5).c_str()));
  TarkuPISSFrameCache linked(root.c_str(), "/Work/Linked", "C", "SPEC_PREVIEW");
  EXPECT_EQ(0, linked.DeleteAllFrames());
  EXPECT_EQ(0, linked.DeleteProject("/Work/Linked"));
  EXPECT_TRUE(storetest::exists(linkedTarget + "/" + compMD5 + "/SPEC_PREVIEW/00000001.raw"));

  // A feature naming ".." is refused when the view is made.
  TarkuPISSFrameCache bad(root.c_str(), kSpot, "Main Comp", "../../escape");
  EXPECT_FALSE(storetest::exists(root + kSpotMD5 + "/escape"));
  // From the composition's folder, "../../escape" resolves to the root and then "escape", which is
  // this path. The check before it covers the project level.
  EXPECT_FALSE(storetest::exists(dir + "/cache/escape"));
}

namespace {

// Moves the project's cache from one root to another and checks that every
// frame arrived and the source is gone.
void moveAndCheck(const std::string& fromRoot, const std::string& toRoot, const std::string& projectMD5,
                  const std::map<std::string, std::string>& files) {
  TarkuPISSFrameCache view(fromRoot.c_str(), kSpot);
  // MoveProject is given the new root without a trailing "/", while the checks need it to append
  // names. The loop stops at one character so that "/" itself would be kept.
  std::string target = toRoot;
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  ASSERT_EQ(1, view.MoveProject(kSpot, target.c_str()));
  EXPECT_FALSE(storetest::exists(fromRoot + projectMD5));
  for (const auto& f : files) EXPECT_EQ(f.second, testhome::readFile(toRoot + projectMD5 + "/" + f.first)) << f.first;
}

// Paths are relative to the project's folder, so the same map serves for any root. Each content is
// 100 plus the frame number in length, as addFrames wrote it: 112 bytes for frame 12.
std::map<std::string, std::string> spotFiles() {
  return {{std::string(kMainMD5) + "/SPEC_PREVIEW/00000001.raw", std::string(101, 'f')},
          {std::string(kMainMD5) + "/SPEC_PREVIEW/00000012.raw", std::string(112, 'f')},
          {std::string(kTitleMD5) + "/PROXY/00000007.raw", std::string(107, 'f')}};
}

}  // namespace

TEST_F(StoreFrameCache, MovingAProjectWithinOneVolume) {
  // This local string hides the fixture's other() within this test; it is a second cache root, not
  // the second project.
  const std::string other = dir + "/other-cache/";
  ASSERT_EQ(1, PISSCreateDirectoryPath(other.c_str()));
  moveAndCheck(root, other, kSpotMD5, spotFiles());
  EXPECT_EQ(std::string::npos, log().find("renameX() failed."));

  // The copy path, forced, on the same volume.
  PISSForceCopyForMoves(true);
  moveAndCheck(other, root, kSpotMD5, spotFiles());
  // The switch is not tied to any view and would go on to affect later moves. This line runs even
  // if the move before it failed, because an ASSERT inside moveAndCheck returns only from that
  // helper.
  PISSForceCopyForMoves(false);
  EXPECT_NE(std::string::npos, log().find("Since the move failed, let's try moving things manually (ie: Slowly)."));

  TarkuPISSFrameCache view(root.c_str());
  EXPECT_EQ(0, view.MoveProject("/Work/Unknown", other.c_str()));
  EXPECT_NE(std::string::npos, log().find("MoveProject: FindProjectNameHashGivenKey[/Work/Unknown] failed"));
  // Never into its own folder.
  EXPECT_EQ(0, view.MoveProject(kSpot, (spot() + "inside").c_str()));
  // The project's own folder as the new root would put the project at its hash inside itself, so
  // it is refused just like a folder below it.
  EXPECT_EQ(0, view.MoveProject(kSpot, spot().c_str()));
  EXPECT_TRUE(storetest::exists(spot() + kMainMD5 + "/SPEC_PREVIEW/00000001.raw"));
  EXPECT_FALSE(storetest::exists(spot() + "inside"));
}

TEST_F(StoreFrameCache, MovingAProjectToAnotherFileSystemAndBack) {
  // /dev/shm is a memory file system on Linux; the test needs it to be a
  // different device than the test folder.
  struct stat here, shm;
  // The device numbers are compared only after both stat calls succeeded, since the conditions are
  // tried from left to right. On a single device a rename would work and the copy would not be
  // exercised.
  if (stat(dir.c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
      access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no writable /dev/shm on another device than " << dir
                 << "; the copy path is covered by MovingAProjectWithinOneVolume";
  std::string away = "/dev/shm/ambrel-store-XXXXXX";
  // mkdtemp replaces the six X in place, so it needs the string's own writable storage.
  ASSERT_NE(nullptr, mkdtemp(&away[0]));
  // The folder lies outside the test folder, so it is removed by a destructor, which also runs
  // when a failed ASSERT ends the test early. It keeps its own copy of the path, taken before the
  // "/" is added.
  struct RemoveAtEnd {
    std::string path;
    ~RemoveAtEnd() { testhome::removeTree(path); }
  } cleanup{away};
  away += "/";
  // A link and an executable file travel as they are.
  ASSERT_EQ(0, symlink("00000001.raw", (spot() + kMainMD5 + "/SPEC_PREVIEW/latest").c_str()));
  ASSERT_EQ(0, chmod((spot() + kTitleMD5 + "/PROXY/00000007.raw").c_str(), 0750));

  moveAndCheck(root, away, kSpotMD5, spotFiles());
  // A rename cannot cross file systems, so this message shows that the copy path was taken without
  // being forced.
  EXPECT_NE(std::string::npos, log().find("renameX() failed."));
  char target[64] = {};
  // The length of "00000001.raw" is 12, so the link arrived as a link with its relative target.
  // readlink adds no closing NUL, which is why the buffer starts zeroed.
  EXPECT_EQ(12, readlink((away + kSpotMD5 + "/" + kMainMD5 + "/SPEC_PREVIEW/latest").c_str(), target, sizeof target));
  struct stat st;
  ASSERT_EQ(0, stat((away + kSpotMD5 + "/" + kTitleMD5 + "/PROXY/00000007.raw").c_str(), &st));
  // The mask drops the file type bits and leaves the permissions to compare.
  EXPECT_EQ(0750u, st.st_mode & 07777);

  // The way back ends in a root that still holds kOther, whose frames must be untouched by the
  // arrival.
  moveAndCheck(away, root, kSpotMD5, spotFiles());
  EXPECT_TRUE(storetest::exists(other() + kMainMD5 + "/SPEC_RENDER/00000004.raw"));
}

// Uses the plain StoreTest fixture, so the sample tree is not built and the first composition line
// comes from this test's own view.
TEST_F(StoreTest, ViewsOnTheGlobalCacheRoot) {
  // Has to run before the view is made: passing true takes the cache root from the General Config,
  // and without that setting there is none, as the second half shows.
  TarkuPISSConfig::initializePISSConfig();
  TarkuPISSFrameCache view(true, "/Work/Spot", "Main Comp", "SPEC_RENDER");
  char path[4096];
  ASSERT_EQ(1, view.GetCompletePathToFrameCache(path, sizeof path));
  EXPECT_EQ(store + "Cache/" + kSpotMD5 + "/" + kMainMD5 + "/SPEC_RENDER/", path);
  EXPECT_TRUE(storetest::exists(path));
  // One composition has been used, so the map holds one line: 32 hash digits, the 9 characters of
  // "Main Comp" and 2 more, the newline among them, make 43.
  EXPECT_EQ(storetest::golden("CompositionHash.txt").substr(0, 43), testhome::readFile(store + "Cache/CompositionHash.txt"));

  // Without the setting there is no usable root.
  ASSERT_TRUE(testhome::writeFile(store + "Config.txt", "default int\tA 1\n"));
  // A view can be constructed without a usable root. The failure shows in the log and in the 0
  // that its methods return, so callers must check those results.
  TarkuPISSFrameCache none(true, "/Work/Spot");
  EXPECT_EQ(0, none.GetCompletePathToCacheRoot(path, sizeof path));
  EXPECT_EQ(0, none.PrepareProjectList());
  EXPECT_NE(std::string::npos,
            log().find("PersistentFrameCache::Initializer : Could not get General Config item default:DirectoryLocationOfFrameCache"));
  TarkuPISSFrameCache empty("");
  EXPECT_EQ(0, empty.GetCompletePathToCacheRoot(path, sizeof path));
}
