// Lookups composition -> project -> global, add-or-update, the registry
// and the cache-limit test.
#include <stdlib.h>
#include <unistd.h>

#include "StoreTestSupport.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSConfigHelper.h"
#include "TarkuPISSFrameCache.h"
#include "TarkuPISSFrameCacheRegistry.h"
#include "TarkuPISSPerProjectConfig.h"

using storetest::StoreTest;

namespace {

// Puts one project and one composition in a folder of their own, so a test can give the same
// setting different values at each level. comp.project points into the object that project owns.
// The members are destroyed in reverse order, so comp goes before project does.
class StoreLookups : public StoreTest {
 protected:
  // The global config has to be written here because tests rely on values they never set
  // themselves, such as 20000 for SizeOfFrameCacheInMB and 0 for SpecPreviewAreaToPreview. The
  // folder has to exist as well, since a per-project file cannot be committed into a missing one.
  void SetUp() override {
    StoreTest::SetUp();
    TarkuPISSConfig::initializePISSConfig();
    folder = dir + "/Work/";
    ASSERT_EQ(1, PISSCreateDirectoryPath(folder.c_str()));
    project.reset(new TarkuPISSProjectKeys("Spot.aep", (folder + "Spot.aep").c_str(), true));
    // The composition's key extends the project's key, so the records of both can lie in one
    // per-project file without clashing.
    comp.key = project->key + "::*::Main";
    comp.name = "Main";
    comp.project = project.get();
  }

  // Writes one setting straight into the folder's per-project file, under either the composition's
  // or the project's key. Each call opens the file again and commits it, so values from earlier
  // calls stay. A failed ASSERT here only leaves this helper; the calling test still goes on.
  void perProject(const std::string& key, const char* setting, int value) {
    TarkuPISSPerProjectConfig config(folder.c_str());
    ASSERT_EQ(1, config.Add(key.c_str(), setting, value));
    ASSERT_EQ(1, config.Commit());
  }

  std::string folder;
  std::unique_ptr<TarkuPISSProjectKeys> project;
  TarkuPISSCompKeys comp;
};

}  // namespace

// Sets up settings present at one, several or no levels, then looks them up with and without the
// range 0..2. A value out of range counts as absent at its level, and the search moves on to the
// next: the composition's 5 is refused, so the project's 1 is found.
TEST_F(StoreLookups, IntegerLookupsWithBounds) {
  perProject(comp.key, "SpecPreviewAreaToPreview", 5);  // out of 0..2
  perProject(project->key, "SpecPreviewAreaToPreview", 1);
  perProject(comp.key, "SpecPreviewDispatchDirection", 3);
  perProject(project->key, "SpecPreviewDispatchDirection", 4);
  perProject(project->key, "SpecPreviewUseSkipFrames", 1);
  perProject(comp.key, "AllOutOfRange", 7);
  perProject(project->key, "AllOutOfRange", 8);
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateGlobalIntegerSetting("AllOutOfRange", 9));

  struct Case {
    const char* key;
    // Chooses the lookup that accepts only 0..2; without it any stored integer is taken.
    bool bounded;
    bool withComp;
    bool withProject;
    int found;
    // What the output must hold even when nothing is found: 0 for a key that exists nowhere, but 9
    // for AllOutOfRange, whose levels hold 7, 8 and 9 and are read in that order.
    int value;
  } cases[] = {
      {"SpecPreviewAreaToPreview", true, true, true, 1, 1},       // composition's 5 is refused
      {"SpecPreviewAreaToPreview", false, true, true, 1, 5},      // unbounded takes it
      {"SpecPreviewAreaToPreview", true, false, false, 1, 0},     // global default
      {"SpecPreviewDispatchDirection", false, true, true, 1, 3},  // composition first
      {"SpecPreviewDispatchDirection", false, false, true, 1, 4},
      {"SpecPreviewDispatchDirection", false, false, false, 0, 0},
      {"SpecPreviewUseSkipFrames", false, true, true, 1, 1},      // project level
      {"SizeOfFrameCacheInMB", false, true, true, 1, 20000},      // global level
      {"NoSuchKey", false, true, true, 0, 0},
      {"AllOutOfRange", true, true, true, 0, 9},  // the last level's value stays
  };
  for (const Case& c : cases) {
    // No level stores -77, so a lookup that left its output untouched would show up, also in the
    // rows that expect 0.
    int out = -77;
    int found = c.bounded ? TarkuPISSConfigHelper::queryIntegerSettingBounded(
                                &out, c.key, 0, 2, "default", c.withProject ? project.get() : nullptr,
                                c.withComp ? &comp : nullptr)
                          : TarkuPISSConfigHelper::queryIntegerSetting(&out, c.key, "default",
                                                                       c.withProject ? project.get() : nullptr,
                                                                       c.withComp ? &comp : nullptr);
    // EXPECT rather than ASSERT, so that one wrong row does not hide the rows after it.
    EXPECT_EQ(c.found, found) << c.key;
    EXPECT_EQ(c.value, out) << c.key;
  }
  const std::string text = log();
  // Two rows read the composition's 5, but only the bounded one refuses it, hence exactly one
  // message.
  EXPECT_EQ(1u, storetest::countOf(text, "An invalid value: 5 found in the persist data for [" + comp.key +
                                             "] [SpecPreviewAreaToPreview]"));
  EXPECT_NE(std::string::npos, text.find("Unable to query ANY persist data for: [NoSuchKey]"));
  EXPECT_NE(std::string::npos, text.find("Unable to find requested value in Comp Config. Checking Project Config."));
}

TEST_F(StoreLookups, StringLookups) {
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateCompStringSetting(&comp, "SpecRenderOutputPath", "/Comp/Out/"));
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateProjectStringSetting(project.get(), "SpecRenderOutputPath", "/P/"));
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateProjectStringSetting(project.get(), "DirectoryLocationOfFrameCache",
                                                                      "/Project/Cache/"));
  char out[64];
  EXPECT_EQ(1, TarkuPISSConfigHelper::queryStringSetting(out, sizeof out, "SpecRenderOutputPath", "default",
                                                         project.get(), &comp));
  EXPECT_STREQ("/Comp/Out/", out);
  EXPECT_EQ(1, TarkuPISSConfigHelper::queryStringSetting(out, sizeof out, "SpecRenderOutputPath", "default",
                                                         project.get(), nullptr));
  EXPECT_STREQ("/P/", out);
  // With neither project nor composition only the global level is left. Its value is the
  // four-letter text "null", an ordinary string, so the lookup still reports success.
  EXPECT_EQ(1, TarkuPISSConfigHelper::queryStringSetting(out, sizeof out, "SpecRenderOutputPath", "default", nullptr,
                                                         nullptr));
  EXPECT_STREQ("null", out);
  // The composition has no value for this key, so the project's is used although a composition is
  // passed.
  EXPECT_EQ(1, TarkuPISSConfigHelper::queryStringSetting(out, sizeof out, "DirectoryLocationOfFrameCache", "default",
                                                         project.get(), &comp));
  EXPECT_STREQ("/Project/Cache/", out);
  // A miss empties the buffer, so the path from the lookup before cannot be mistaken for a result.
  EXPECT_EQ(0, TarkuPISSConfigHelper::queryStringSetting(out, sizeof out, "Nothing", "default", project.get(), &comp));
  EXPECT_STREQ("", out);
  EXPECT_NE(std::string::npos, log().find("Unable to query the ANY persist data for: [Nothing]"));

  // "/Comp/Out/" needs 10 characters plus 2: a smaller buffer is refused,
  // never cut.
  char small[11];
  // Eleven bytes would hold the ten characters and the terminator, yet the call must fail and
  // leave an empty string; twelve is the smallest size accepted.
  EXPECT_EQ(0, TarkuPISSConfigHelper::queryStringSetting(small, sizeof small, "SpecRenderOutputPath", "default",
                                                         project.get(), &comp));
  EXPECT_STREQ("", small);
  char exact[12];
  EXPECT_EQ(1, TarkuPISSConfigHelper::queryStringSetting(exact, sizeof exact, "SpecRenderOutputPath", "default",
                                                         project.get(), &comp));
  EXPECT_STREQ("/Comp/Out/", exact);
}

// Writes at all three levels and then reads the files back, to tell a changed record from a second
// one added beside it. The second write of a key must replace the first.
TEST_F(StoreLookups, AddOrUpdateChangesOrAddsAtEveryLevel) {
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateGlobalIntegerSetting("SizeOfFrameCacheInMB", 777));
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateGlobalStringSetting("NewGlobal", "text with blanks"));
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateProjectIntegerSetting(project.get(), "SpecPreviewUseSkipFrames", 1));
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateProjectIntegerSetting(project.get(), "SpecPreviewUseSkipFrames", 0));
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateCompIntegerSetting(&comp, "AmbrelProSpeculativeMode", 1));
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateCompIntegerSetting(&comp, "AmbrelProSpeculativeMode", 3));

  const std::string config = testhome::readFile(store + "Config.txt");
  // Initialising the config already wrote this key, so a single occurrence shows that 777 replaced
  // the default instead of being appended.
  EXPECT_EQ(1u, storetest::countOf(config, "SizeOfFrameCacheInMB"));
  EXPECT_NE(std::string::npos, config.find("default int\tSizeOfFrameCacheInMB 777\n"));
  EXPECT_NE(std::string::npos, config.find("default string\tNewGlobal text with blanks\n"));

  TarkuPISSPerProjectConfig file(folder.c_str());
  // Four writes leave two records: one under the project's key and one under the composition's,
  // both in the same file.
  EXPECT_EQ(2, file.NumberOfKeyValuePairsInList());
  int value = -1;
  EXPECT_EQ(1, file.GetItem(&value, project->key.c_str(), "SpecPreviewUseSkipFrames"));
  EXPECT_EQ(0, value);
  EXPECT_EQ(1, file.GetItem(&value, comp.key.c_str(), "AmbrelProSpeculativeMode"));
  EXPECT_EQ(3, value);
  EXPECT_NE(std::string::npos, log().find("Storing: [SpecPreviewUseSkipFrames]=[1]"));

  // A project folder that cannot hold the file reports the failure.
  TarkuPISSProjectKeys nowhere("X.aep", (dir + "/no/such/folder/X.aep").c_str(), true);
  EXPECT_EQ(0, TarkuPISSConfigHelper::addOrUpdateProjectIntegerSetting(&nowhere, "A", 1));
  EXPECT_NE(std::string::npos, log().find("Unable to commit persistent storage transaction for: [" + nowhere.key));
  EXPECT_EQ(0, TarkuPISSConfigHelper::addOrUpdateCompIntegerSetting(nullptr, "A", 1));
}

// Follows registry records from the helper, through direct use of the class, to the file and back.
// The third call writes a key that already exists and so replaces "/Volumes/Old/" in place, which
// leaves three records after "Note" is added.
TEST_F(StoreTest, RegistryFileRoundTrip) {
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateRegistryStringSetting("/Proj/shot.aep", "PathToCache",
                                                                       "/Volumes/Old/"));
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateRegistryStringSetting("/Work/Other.aep", "PathToCache",
                                                                       (store + "Cache/").c_str()));
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateRegistryStringSetting("/Proj/shot.aep", "PathToCache",
                                                                       "/Volumes/Fast/Cache/"));
  {
    TarkuPISSFrameCacheRegistry registry;
    EXPECT_EQ(1, registry.Add("/Work/Other.aep", "Note", "moved by hand"));
    // A record is one line, so a value with a line break is refused. The refusal does not spoil
    // the transaction: the commit after it still succeeds.
    EXPECT_EQ(0, registry.Add("/Work/Other.aep", "Bad", "two\nlines"));
    EXPECT_EQ(1, registry.Commit());
  }
  EXPECT_EQ(storetest::golden("FrameCache.apr"), testhome::readFile(store + "FrameCache.apr"));

  // A new object, so what follows is read from the committed file and not from the memory of the
  // one that wrote it.
  TarkuPISSFrameCacheRegistry registry;
  EXPECT_EQ(3, registry.NumberOfKeyValuePairsInList());
  char* value = nullptr;
  // The string handed out belongs to the caller, who must free it.
  EXPECT_EQ(1, registry.GetItem(&value, "/Proj/shot.aep", "PathToCache"));
  EXPECT_STREQ("/Volumes/Fast/Cache/", value);
  free(value);
  EXPECT_EQ(0, registry.GetItem(&value, "/Proj/other.aep", "PathToCache"));
  // value still held the freed pointer before this lookup, so a miss has to set it to null;
  // otherwise a caller that frees it afterwards would free it twice.
  EXPECT_EQ(nullptr, value);
  // ChangeItem only changes what exists and never adds, unlike the add-or-update helpers.
  EXPECT_EQ(0, registry.ChangeItem("/Proj/other.aep", "PathToCache", "/x/"));

  // Deleting a project with two keys keeps the others in order.
  EXPECT_EQ(1, registry.DeleteItem("/Work/Other.aep"));
  // The first delete took both records of the project, so nothing is left for the second. One
  // record remains, and the new one makes the two lines checked below.
  EXPECT_EQ(0, registry.DeleteItem("/Work/Other.aep"));
  EXPECT_EQ(1, registry.Add("/Work/Third.aep", "PathToCache", "/T/"));
  EXPECT_EQ(1, registry.Commit());
  const std::vector<std::string> lines = storetest::lines(testhome::readFile(store + "FrameCache.apr"));
  ASSERT_EQ(2u, lines.size());
  // The file holds a hash of 32 hex digits where the caller passed the project's path.
  EXPECT_EQ("1c163de2dcab9c92e2ae4a78d985eb79 string\tPathToCache /Volumes/Fast/Cache/", lines[0]);
  EXPECT_NE(std::string::npos, lines[1].find("PathToCache /T/"));
}

// Lines that are no usable record are logged and kept; the reading goes on
// after them, and a rewrite puts them back after the records.
TEST_F(StoreTest, RegistryKeepsLinesItCannotRead) {
  ASSERT_EQ(1, PISSCreateDirectoryPath(store.c_str()));
  const std::string path = store + "FrameCache.apr";
  ASSERT_TRUE(testhome::writeFile(path,
                                  "a string\tPathToCache /one/\n"
                                  "b string\tPathToCache\n"
                                  "c string\n"
                                  "\n"
                                  "d int\tPathToCache 4\n"
                                  "e string\tPathToCache /five/\n"));
  {
    TarkuPISSFrameCacheRegistry registry;
    EXPECT_EQ(2, registry.NumberOfKeyValuePairsInList());
    // Stores "f" as it stands, which keeps the expected file readable; Add would write a hash in
    // its place.
    EXPECT_EQ(1, registry.AddWithoutHashing("f", "PathToCache", "/six/"));
    EXPECT_EQ(1, registry.Commit());
  }
  EXPECT_EQ(
      "a string\tPathToCache /one/\n"
      "e string\tPathToCache /five/\n"
      "f string\tPathToCache /six/\n"
      "b string\tPathToCache\n"
      "c string\n"
      "d int\tPathToCache 4\n",
      testhome::readFile(path));
  const std::string text = log();
  EXPECT_NE(std::string::npos, text.find("PersisentFrameCacheRegistry: stringRemainder was NULL for key: PathToCache"));
  EXPECT_NE(std::string::npos, text.find("PersisentFrameCacheRegistry: keyValue was NULL"));
  EXPECT_NE(std::string::npos, text.find("PersisentFrameCacheRegistry:  type not yet supported: int for key: PathToCache"));
  EXPECT_NE(std::string::npos, text.find("Store: damaged line 5 of '" + path + "' (unknown type) kept as it is"));
}

namespace {

// A cache root holding one project with bytes of frames (sparse files).
void fillCache(const std::string& root, const std::string& project, uint64_t bytes) {
  TarkuPISSFrameCache view(root.c_str(), project.c_str(), "Comp", "SPEC_PREVIEW");
  char path[4096];
  ASSERT_EQ(1, view.GetCompletePathToFrameCache(path, sizeof path));
  std::string frame = std::string(path) + "00000001.raw";
  storetest::makeFile(frame, 0);
  ASSERT_EQ(0, truncate(frame.c_str(), static_cast<off_t>(bytes)));
}

// Only registered roots are measured, so a filled cache counts for nothing until this has been
// called for a project in it.
void registerCache(const std::string& project, const std::string& root) {
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateRegistryStringSetting(project.c_str(), "PathToCache", root.c_str()));
}

const uint64_t kMB = 1024 * 1024;

}  // namespace

// Checks the measured total first, then the decision built on it. The total is cut to whole
// megabytes: 100 MB and 900 kB count as 100. The job's size in megabytes is added, and only a sum
// above the limit overflows, so 100 + 19900 fits in 20000 and 100 + 19901 does not.
TEST_F(StoreTest, CacheLimitTestOnFixtureTrees) {
  TarkuPISSConfig::initializePISSConfig();
  const std::string rootA = dir + "/cacheA/", rootB = dir + "/cacheB/";
  fillCache(rootA, "/p/one.aep", 60 * kMB);
  fillCache(rootA, "/p/two.aep", 40 * kMB);
  fillCache(rootB, "/p/three.aep", 900 * 1024);
  // Two projects share root A: it is measured once.
  registerCache("/p/one.aep", rootA);
  registerCache("/p/two.aep", rootA);
  EXPECT_EQ(100 * kMB, TarkuPISSConfigHelper::_calculateSizeOfAllFrameCaches());
  registerCache("/p/three.aep", rootB);
  EXPECT_EQ(100 * kMB + 900 * 1024, TarkuPISSConfigHelper::_calculateSizeOfAllFrameCaches());

  // 100 MB used, limit 20000 MB: 19900 MB more fit, 19901 MB do not.
  struct Case {
    // Signed, so that a negative count can be passed; like zero, it means there is nothing to
    // render and no overflow.
    int32_t frames;
    uint64_t bytesPerFrame;
    // In megabytes. Any negative value means no limit, but -7 is logged as invalid.
    int limit;
    int overflow;
  } cases[] = {
      {19900, kMB, 20000, 0},
      {19901, kMB, 20000, 1},
      {1, 19900 * kMB, 20000, 0},
      {0, 1 << 30, 20000, 0},          // no frames
      {-5, 1 << 30, 20000, 0},
      {1000000, 1 << 30, -1, 0},       // no limit
      {1000000, 1 << 30, -7, 0},       // invalid limit
      {1, 1, 100, 0},                  // 100 + 0 MB equals the limit
      {1, 1 * kMB, 100, 1},
      {INT32_MAX, UINT64_MAX / 2, 20000, 1},  // a huge job never wraps to "fits"
  };
  for (const Case& c : cases) {
    // The limit is not an argument: the check takes it from the global config, so each row has to
    // store its own first.
    ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateGlobalIntegerSetting("SizeOfFrameCacheInMB", c.limit));
    EXPECT_EQ(c.overflow, TarkuPISSConfigHelper::determineIfCacheWillOverflow(c.frames, c.bytesPerFrame))
        << c.frames << " x " << c.bytesPerFrame << " limit " << c.limit;
  }
  EXPECT_NE(std::string::npos, log().find("Invalid value: -7 for key: SizeOfFrameCacheInMB"));
  EXPECT_NE(std::string::npos, log().find("No substantial amount of frames to work on"));
  EXPECT_NE(std::string::npos, log().find("Values are: actual=100 predicted=19901  max=20000"));
}

// A cache of 900 kB counts as 0 MB, and then even a job of a million frames of 1 GB is reported as
// fitting. The second half removes the limit from the config and adds enough data for the check to
// take effect.
TEST_F(StoreTest, CacheLimitIgnoresCachesBelowOneMegabyte) {
  TarkuPISSConfig::initializePISSConfig();
  const std::string root = dir + "/small/";
  fillCache(root, "/p/small.aep", 900 * 1024);
  registerCache("/p/small.aep", root);
  EXPECT_EQ(0, TarkuPISSConfigHelper::determineIfCacheWillOverflow(1000000, 1 << 30));
  EXPECT_NE(std::string::npos, log().find("No substantial amount of data in frame cache disk."));

  // A missing limit counts as 20000 MB.
  {
    TarkuPISSConfig config;
    ASSERT_TRUE(testhome::writeFile(store + "Config.txt", ""));
  }
  // Goes into the same root as the first project, which now holds 900 kB + 2 MB.
  fillCache(root, "/p/big.aep", 2 * kMB);
  registerCache("/p/big.aep", root);
  // 2.9 MB cached count as 2 MB.
  EXPECT_EQ(0, TarkuPISSConfigHelper::determineIfCacheWillOverflow(19998, kMB));
  // 2 + 19998 is exactly 20000 and fits; one frame more makes 20001.
  EXPECT_EQ(1, TarkuPISSConfigHelper::determineIfCacheWillOverflow(19999, kMB));
}

// The size must come from what lies in the root and not from the name map. Only project a is
// registered, yet all three count: 3 + 5 + 7 = 15 MB, including b, whose line is gone.
TEST_F(StoreTest, CacheSizeCountsProjectsTheNameMapLost) {
  const std::string root = dir + "/lost/";
  fillCache(root, "/p/a.aep", 3 * kMB);
  fillCache(root, "/p/b.aep", 5 * kMB);
  fillCache(root, "/p/c.aep", 7 * kMB);
  // The map line of b is lost (as by two processes writing at once).
  std::string map = testhome::readFile(root + "ProjectHash.txt");
  size_t at = map.find(" /p/b.aep\n");
  ASSERT_NE(std::string::npos, at);
  // Removes the whole line: the 32 characters of the hash before the match, then the 10 of "
  // /p/b.aep" with its leading blank and line break.
  map.erase(at - 32, 32 + 10);
  ASSERT_TRUE(testhome::writeFile(root + "ProjectHash.txt", map));
  registerCache("/p/a.aep", root);
  EXPECT_EQ(15 * kMB, TarkuPISSConfigHelper::_calculateSizeOfAllFrameCaches());
}
