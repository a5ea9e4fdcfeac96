// The maintenance cleaner on a test home: exactly the chosen files go,
// hidden folders and unrelated files stay, links are never followed, and
// the per-project sweep stops on request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "AmbrelCleaner.h"
#include "MacFolders.h"
#include "SupportTestSupport.h"
#include "TestHome.h"

using supporttest::exists;
using supporttest::listFolder;
using supporttest::putFile;

namespace {

// Runs the cleaner against real files in a temporary home and compares folder listings, return
// counts and log text with what should be left. logFolder() asks the cleaner itself for the log
// path, so files are planted exactly where removal will look; the path ends in a slash, and names
// are appended to it directly. The store and settings tests clear the shared folders before
// planting anything. The sweep tests work in fresh temporary directories but share the global flag
// g_shouldRunAPRThread, which must be nonzero before a sweep removes anything.
std::string logFolder() {
  AmbrelCleaner c;
  char buf[1024];
  EXPECT_TRUE(c.getPathToLogs(buf, sizeof buf));
  return buf;
}

}  // namespace

TEST(Cleaner, LogNamesAndProjectSettingsNames) {
  // The match ignores letter case, as AMBREL-NOTES.TXT shows, yet the prefix alone is not enough:
  // ambrel-readme.rtf and AmbrelPro2.cfg are refused, and so is notes.txt, which lacks the prefix.
  struct Case {
    const char* name;
    bool log;
  } cases[] = {
      {"ambPro2-fg.log", true},   {"ambPro2-bg-1.log", true}, {"AmbrelSupport.log", true},
      {"ambrel-catalog", true},   {"AMBREL-NOTES.TXT", true}, {"notes.txt", false},
      {"ambrel-readme.rtf", false}, {"AmbrelPro2.cfg", false}, {"", false},
      // The plug-in's note of the lowered host memory preference.
      {"AmbrelProMemoryPreference.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(AmbrelCleaner::isLogFileName(c.name), c.log) << c.name;
  EXPECT_TRUE(AmbrelCleaner::isProjectSettingsFileName(".AmbrelPro2ProjectConfig.apr"));
  EXPECT_TRUE(AmbrelCleaner::isProjectSettingsFileName(".AMBRELPROPROJECTCONFIG.APR"));
  // The leading dot is part of the name, so a visible file that is otherwise identical must not
  // match. Null is answered with false.
  EXPECT_FALSE(AmbrelCleaner::isProjectSettingsFileName("AmbrelPro2ProjectConfig.apr"));
  EXPECT_FALSE(AmbrelCleaner::isProjectSettingsFileName(nullptr));
}

TEST(Cleaner, LogsAndSettingsFiles) {
  const std::string logs = logFolder();
  ASSERT_EQ(logs.back(), '/');
  // The listings below are compared exactly, so a file left by an earlier test would break them.
  supporttest::clearFolder(logs);
  for (const char* n : {"ambPro2-fg.log", "ambPro2-bg-1.log", "AmbrelSupport.log", "ambrel-catalog", "notes.txt",
                        "ambrel-readme.rtf", "AmbrelPro2.cfg", "ambrel.cfg", "AmbrelProMemoryPreference.txt"})
    putFile(logs + n, "x");
  AmbrelCleaner cleaner;
  // The four are the two ambPro2 files, AmbrelSupport.log and ambrel-catalog.
  EXPECT_EQ(cleaner.removeLogs(), 4);
  // The memory-preference note stays for the plug-in's next start.
  EXPECT_EQ(listFolder(logs), (std::vector<std::string>{"AmbrelPro2.cfg", "AmbrelProMemoryPreference.txt",
                                                        "ambrel-readme.rtf", "ambrel.cfg", "notes.txt"}));
  // Logs and settings share one folder, so the next step works on what removeLogs() left there.
  EXPECT_EQ(AmbrelCleaner::settingsFolder(), logs);
  EXPECT_EQ(cleaner.removeConfigFiles(), 2);
  // The count belongs to one call: the first removed both .cfg files, so the second finds none and
  // returns 0.
  EXPECT_EQ(cleaner.removeConfigFiles(), 0);
  EXPECT_EQ(listFolder(logs),
            (std::vector<std::string>{"AmbrelProMemoryPreference.txt", "ambrel-readme.rtf", "notes.txt"}));
}

TEST(Cleaner, ALogThatCannotBeRemovedStopsWithItsName) {
  const std::string logs = logFolder();
  // A non-empty folder with a log's name cannot be removed.
  putFile(logs + "ambrel-blocked.log/inside", "x");
  AmbrelCleaner cleaner;
  try {
    cleaner.removeLogs();
    FAIL() << "no exception";
  } catch (const AmbrelCleanerException& e) {
    // A position of 0 means that the message starts with this text; whatever follows the line
    // break is left open.
    EXPECT_EQ(std::string(e.what()).find("Could not delete " + logs + "ambrel-blocked.log\n"), 0u) << e.what();
  }
  // Left in place, this folder would make any later removeLogs() on the same path throw as well.
  testhome::removeTree(logs + "ambrel-blocked.log");
}

TEST(Cleaner, StoreFilesCachesAndQueuesOfBothReleases) {
  const std::string v1 = AmbrelCleaner::storeFolder(1);
  const std::string v2 = AmbrelCleaner::storeFolder(2);
  ASSERT_FALSE(v1.empty());
  EXPECT_EQ(v2, MacFolderPath(kMacApplicationSupportFolder, false) + "/Halcyra Software/AmbrelPro2/");
  supporttest::clearFolder(v1);
  supporttest::clearFolder(v2);
  const std::string outside = testhome::makeTempDir("outside");
  putFile(outside + "/precious.png", "p");
  for (const std::string& root : {v1, v2}) {
    putFile(root + "Config.txt", "c");
    putFile(root + "FrameCache.apr", "r");
    putFile(root + "Cache/proj/comp/frame1.png", "f");
    // A hidden folder below Cache survives with its contents, whereas the hidden file in
    // RenderQueue goes along with its folder.
    putFile(root + "Cache/.keep/kept.png", "k");
    putFile(root + "RenderQueue/q1.xml", "q");
    putFile(root + "RenderQueue/.hidden.xml", "h");
    putFile(root + "Other.txt", "stays");
  }
  // Only the second root gets the link, which is why the cache count is 3: one frame in each root
  // plus the link itself. The file it leads to must still be readable at the end.
  ASSERT_EQ(symlink(outside.c_str(), (v2 + "Cache/link").c_str()), 0);

  AmbrelCleaner cleaner;
  cleaner.removePISSConfig();
  cleaner.removeFrameRegistry();
  EXPECT_EQ(cleaner.removeCacheFiles(), 3);  // two frames and the link
  // Two files in each of two roots make 4; the RenderQueue folders disappear too but are not
  // counted.
  EXPECT_EQ(cleaner.removeRenderQueueFiles(AMBREL_VERSION_ALL), 4);
  for (const std::string& root : {v1, v2}) {
    EXPECT_FALSE(exists(root + "Config.txt"));
    EXPECT_FALSE(exists(root + "FrameCache.apr"));
    // The emptied proj/comp folders are gone as well, leaving only the hidden one.
    EXPECT_EQ(listFolder(root + "Cache"), std::vector<std::string>{".keep"});
    EXPECT_FALSE(exists(root + "RenderQueue"));
    EXPECT_TRUE(exists(root + "Other.txt"));
  }
  EXPECT_EQ(testhome::readFile(outside + "/precious.png"), "p");
  // Nothing there: nothing to do, no failure.
  EXPECT_EQ(cleaner.removeRenderQueueFiles(AMBREL_VERSION_2), 0);
}

TEST(Cleaner, ProjectSettingsSweep) {
  const std::string root = testhome::makeTempDir("projects");
  const std::string outside = testhome::makeTempDir("elsewhere");
  putFile(outside + "/.AmbrelPro2ProjectConfig.apr", "not below the chosen folder");
  putFile(root + "/.AmbrelPro2ProjectConfig.apr", "a");
  putFile(root + "/show/.AMBRELPRO2PROJECTCONFIG.APR", "b");
  putFile(root + "/show/shot/.AmbrelProProjectConfig.apr", "c");
  putFile(root + "/show/shot/project.aep", "keep");
  putFile(root + "/.hidden/.AmbrelPro2ProjectConfig.apr", "hidden folders are not entered");
  ASSERT_EQ(symlink(outside.c_str(), (root + "/show/link").c_str()), 0);

  // The sweep reads this flag before each entry, so it has to be set before the first call.
  g_shouldRunAPRThread = 1;
  AmbrelCleaner cleaner;
  const std::string logPath = testhome::makeTempDir("log") + "/sweep.log";
  FILE* log = fopen(logPath.c_str(), "a");
  ASSERT_TRUE(log);
  int count = 0;
  // Without recursion only the folder's own entries.
  EXPECT_TRUE(cleaner.removeAPRFiles(root.c_str(), false, log, &count));
  EXPECT_EQ(count, 1);
  // The count is added to, not reset: 1 from the first call plus the two files under show gives 3.
  EXPECT_TRUE(cleaner.removeAPRFiles(root.c_str(), true, log, &count));
  // Closing flushes the log, which is read back from disk below.
  fclose(log);
  EXPECT_EQ(count, 3);
  EXPECT_FALSE(exists(root + "/show/.AMBRELPRO2PROJECTCONFIG.APR"));
  EXPECT_FALSE(exists(root + "/show/shot/.AmbrelProProjectConfig.apr"));
  EXPECT_TRUE(exists(root + "/show/shot/project.aep"));
  EXPECT_TRUE(exists(root + "/.hidden/.AmbrelPro2ProjectConfig.apr"));
  EXPECT_TRUE(exists(outside + "/.AmbrelPro2ProjectConfig.apr"));
  const std::string text = testhome::readFile(logPath);
  EXPECT_NE(text.find("REMOVED - " + root + "/.AmbrelPro2ProjectConfig.apr \n"), std::string::npos);
  EXPECT_NE(text.find("REMOVED - " + root + "/show/shot/.AmbrelProProjectConfig.apr \n"), std::string::npos);

  // A null or empty path is refused with false, while a missing folder counts as nothing to do and
  // gives true. The log may be null.
  EXPECT_FALSE(cleaner.removeAPRFiles(nullptr, true, nullptr, &count));
  EXPECT_FALSE(cleaner.removeAPRFiles("", true, nullptr, &count));
  EXPECT_TRUE(cleaner.removeAPRFiles((root + "/missing").c_str(), true, nullptr, &count));

  // An empty folder bearing the name goes with recursion off; a file the
  // sweep cannot remove is logged as an error.
  putFile(root + "/.AmbrelProProjectConfig.apr/inside", "x");
  mkdir((root + "/show/.AmbrelPro2ProjectConfig.apr").c_str(), 0700);
  // Reset because the sweep adds to whatever the variable holds.
  count = 0;
  char* buf = nullptr;
  size_t len = 0;
  FILE* mem = open_memstream(&buf, &len);
  EXPECT_TRUE(cleaner.removeAPRFiles(root.c_str(), false, mem, &count));
  EXPECT_TRUE(cleaner.removeAPRFiles((root + "/show").c_str(), false, mem, &count));
  // The buffer and length of a memory stream are valid only after a flush or close, so the text is
  // read after this.
  fclose(mem);
  // Only the empty folder counts. The non-empty one yields an ERROR line, and its call still
  // returns true.
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(exists(root + "/show/.AmbrelPro2ProjectConfig.apr"));
  EXPECT_TRUE(exists(root + "/.AmbrelProProjectConfig.apr/inside"));
  EXPECT_NE(std::string(buf, len).find("ERROR - " + root + "/.AmbrelProProjectConfig.apr -> "), std::string::npos);
  free(buf);
  g_shouldRunAPRThread = 0;
}

TEST(Cleaner, AStoppedSweepRemovesNothingMore) {
  const std::string root = testhome::makeTempDir("stopped");
  putFile(root + "/a/.AmbrelPro2ProjectConfig.apr", "a");
  putFile(root + "/b/.AmbrelPro2ProjectConfig.apr", "b");
  AmbrelCleaner cleaner;
  g_shouldRunAPRThread = 0;
  int count = 0;
  // Being stopped is not a failure: the result is true with nothing removed.
  EXPECT_TRUE(cleaner.removeAPRFiles(root.c_str(), true, nullptr, &count));
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(exists(root + "/a/.AmbrelPro2ProjectConfig.apr"));

  // Stopped from the log stream after the first removal: the sweep reads
  // the flag before every entry and ends there, on every level.
  g_shouldRunAPRThread = 1;
  char* buf = nullptr;
  size_t len = 0;
  FILE* mem = open_memstream(&buf, &len);
  // A stream whose writes stop the sweep: the first logged removal clears
  // the flag.
  cookie_io_functions_t io = {};
  // The write hook must be a plain function pointer, so it cannot capture; the inner stream
  // reaches it through this cookie.
  struct Ctx {
    FILE* out;
  } ctx = {mem};
  io.write = [](void* c, const char* data, size_t size) -> ssize_t {
    g_shouldRunAPRThread = 0;
    return static_cast<ssize_t>(fwrite(data, 1, size, static_cast<Ctx*>(c)->out));
  };
  FILE* stopper = fopencookie(&ctx, "w", io);
  // Without buffering, the hook runs during the first logged removal. With a buffer it might run
  // only at fclose(), after both files had gone.
  setvbuf(stopper, nullptr, _IONBF, 0);
  EXPECT_TRUE(cleaner.removeAPRFiles(root.c_str(), true, stopper, &count));
  // Closed before mem, because its hook writes into mem.
  fclose(stopper);
  fclose(mem);
  EXPECT_EQ(count, 1);
  // Directory order is not fixed, so either file may be the one removed; the test only requires
  // that the two results differ.
  const bool aGone = !exists(root + "/a/.AmbrelPro2ProjectConfig.apr");
  const bool bGone = !exists(root + "/b/.AmbrelPro2ProjectConfig.apr");
  EXPECT_NE(aGone, bGone);  // exactly one was removed
  free(buf);
}
