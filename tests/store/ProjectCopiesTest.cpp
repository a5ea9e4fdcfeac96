// The project copies in the queue's project folder: a new copy never takes
// the name of one already there (a counter missing, damaged or behind, a
// link at the next name), and a queue or copy that cannot be written says
// which file.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "StoreTestSupport.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TestFiles.h"

using storetest::StoreTest;

namespace {

std::string copyName(int n) { return "APro2QVQProject_" + std::to_string(n) + ".aep"; }

std::string linkTarget(const std::string& path) {
  char buffer[PATH_MAX] = {0};
  ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
  return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

class StoreProjectCopies : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    TarkuPISSConfig::initializePISSConfig();
    TarkuPISSRenderQueue queue;
    projects = queue.getPathToProjectsFolder();
    queueFolder = projects.substr(0, projects.size() - strlen("RQProjects/"));
    source = dir + "/Saved Project.aep";
    ASSERT_TRUE(testhome::writeFile(source, "RIFX the project being queued now"));
    outside = dir + "/private.aep";
    ASSERT_TRUE(testhome::writeFile(outside, "RIFX a file of the user's outside the queue"));
  }

  // The earlier items' copies 1..n, each with its own content.
  void earlierCopies(int n) {
    for (int i = 1; i <= n; ++i)
      ASSERT_TRUE(testhome::writeFile(projects + copyName(i), "RIFX earlier copy " + std::to_string(i)));
  }
  void expectEarlierCopiesKept(int n) {
    for (int i = 1; i <= n; ++i)
      EXPECT_EQ("RIFX earlier copy " + std::to_string(i), testhome::readFile(projects + copyName(i))) << i;
  }

  // A queue file (".../RQ.txt" or ".../RQ-History.txt") with one finished
  // item whose copy is the given path, as the plug-in writes it.
  void nameCopyIn(const std::string& file, const std::string& copy) {
    std::string text = testhome::readFile(file);
    text += "{\n\tKeyValuePair string\tProjectName Earlier.aep\n\tKeyValuePair string\tTarkuProjectPath " + copy +
            "\n\tDynamicKVP string\tStatus Done\n\tDynamicKVP int\tAERQItem 0\n\t{\n\t\t{\n"
            "\t\t\tOutputSettings string\tOutputToPath Disk:out.mov\n\t\t}\n\t}\n}\n";
    ASSERT_TRUE(testhome::writeFile(file, text));
  }
  std::string queueFile() const { return queueFolder + "RQ.txt"; }
  std::string historyFile() const { return queueFolder + "RQ-History.txt"; }

  std::string projects, queueFolder, source, outside;
};

}  // namespace

// One store per case: the copies an earlier run left, the counter as it was
// found, what stands at the names after it. The new copy takes the first
// name after every copy present that nothing holds, holds the project, and
// nothing that was there changes.
TEST_F(StoreProjectCopies, ANewCopyNeverTakesTheNameOfAnythingThere) {
  const std::string counter = projects + "apro2-count.apr";
  struct Case {
    const char* name;
    int copies;                                 // copies 1..copies present
    std::function<void(const std::string&)> setUp;  // given the projects folder
    int expected;                               // the new copy's number
  } cases[] = {
      {"an empty folder without a counter", 0, [](const std::string&) {}, 1},
      {"the counter missing", 3, [](const std::string&) {}, 4},
      {"the counter empty", 3, [&](const std::string&) { testhome::writeFile(counter, ""); }, 4},
      {"the counter damaged", 3, [&](const std::string&) { testhome::writeFile(counter, "\x01\xffgarbage\n"); }, 4},
      {"the counter negative", 3, [&](const std::string&) { testhome::writeFile(counter, "-7\n"); }, 4},
      {"the counter behind", 5, [&](const std::string&) { testhome::writeFile(counter, "2\n"); }, 6},
      {"the counter a folder", 2, [&](const std::string&) { mkdir(counter.c_str(), 0700); }, 3},
      {"the counter ahead", 2, [&](const std::string&) { testhome::writeFile(counter, "9\n"); }, 10},
      {"a link at the next name", 3,
       [&](const std::string& p) {
         testhome::writeFile(counter, "3\n");
         symlink(outside.c_str(), (p + copyName(4)).c_str());
       },
       5},
      {"a link to nothing at the next name", 3,
       [&](const std::string& p) {
         testhome::writeFile(counter, "3\n");
         symlink((dir + "/nothing-here.aep").c_str(), (p + copyName(4)).c_str());
       },
       5},
      {"a folder at the next name", 1,
       [&](const std::string& p) {
         testhome::writeFile(counter, "1\n");
         mkdir((p + copyName(2)).c_str(), 0700);
       },
       3},
      {"a copy with leading zeros", 2,
       [](const std::string& p) { testhome::writeFile(p + "APro2QVQProject_007.aep", "RIFX seven"); }, 8},
      // Items name copies that are gone (the folder emptied by hand): their
      // numbers are never handed out again.
      {"the history names a copy, the folder emptied", 0,
       [&](const std::string& p) { nameCopyIn(historyFile(), p + copyName(5)); }, 6},
      {"the queue names a copy, the counter behind", 2,
       [&](const std::string& p) {
         testhome::writeFile(counter, "2\n");
         nameCopyIn(queueFile(), p + copyName(9));
       },
       10},
      {"the history names a copy with leading zeros", 1,
       [&](const std::string& p) { nameCopyIn(historyFile(), p + "APro2QVQProject_0012.aep"); }, 13},
      {"the history names a copy of another queue folder", 1,
       [&](const std::string&) { nameCopyIn(historyFile(), dir + "/old queue/RQProjects/" + copyName(4)); }, 5},
      {"the queue and the history both name copies", 1,
       [&](const std::string& p) {
         nameCopyIn(queueFile(), p + copyName(3));
         nameCopyIn(historyFile(), p + copyName(7));
         nameCopyIn(historyFile(), p + copyName(2));
       },
       8},
      // Numbers that do not fit the counter are left out of the numbering.
      {"a stray copy number beyond the range", 2,
       [](const std::string& p) { testhome::writeFile(p + "APro2QVQProject_99999999999999.aep", "RIFX stray"); }, 3},
      {"a stray copy number just beyond the range", 0,
       [](const std::string& p) { testhome::writeFile(p + "APro2QVQProject_2147483648.aep", "RIFX stray"); }, 1},
      {"a stray copy beyond the range, the counter ahead", 1,
       [&](const std::string& p) {
         testhome::writeFile(counter, "5\n");
         testhome::writeFile(p + "APro2QVQProject_99999999999999.aep", "RIFX stray");
       },
       6},
      {"the history names a copy beyond the range", 1,
       [&](const std::string& p) { nameCopyIn(historyFile(), p + "APro2QVQProject_99999999999999.aep"); }, 2},
      {"the counter beyond the range", 2, [&](const std::string&) { testhome::writeFile(counter, "99999999999\n"); },
       3},
      {"the counter in hexadecimal", 1, [&](const std::string&) { testhome::writeFile(counter, "0x10\n"); }, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(queueFile().c_str());
    unlink(historyFile().c_str());
    testhome::removeTree(projects);
    ASSERT_EQ(0, mkdir(projects.c_str(), 0700));
    earlierCopies(c.copies);
    c.setUp(projects);
    std::map<std::string, std::string> before;
    for (const std::string& name : testhome::listFolder(projects))
      before[name] = testhome::readFile(projects + name) + "|" + linkTarget(projects + name);

    TarkuPISSRenderQueue queue;
    char path[1024];
    ASSERT_EQ(1, queue.CopyProjectIntoQueue(source.c_str(), path, sizeof path));
    EXPECT_EQ(projects + copyName(c.expected), path);
    EXPECT_EQ("RIFX the project being queued now", testhome::readFile(path));
    struct stat st;
    ASSERT_EQ(0, lstat(path, &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(queue.getPathNotWritten().empty());

    // Everything that was there is as it was; the only new entry is the
    // copy (the counter is rewritten where it is a file).
    expectEarlierCopiesKept(c.copies);
    EXPECT_EQ("RIFX a file of the user's outside the queue", testhome::readFile(outside));
    for (const auto& entry : before) {
      if (entry.first == "apro2-count.apr") continue;
      EXPECT_EQ(entry.second, testhome::readFile(projects + entry.first) + "|" + linkTarget(projects + entry.first))
          << entry.first;
    }
    std::vector<std::string> after = testhome::listFolder(projects);
    EXPECT_EQ(before.size() + (before.count("apro2-count.apr") ? 1 : 2), after.size());
    struct stat counterStat;
    if (lstat(counter.c_str(), &counterStat) == 0 && S_ISREG(counterStat.st_mode)) {
      EXPECT_EQ(std::to_string(c.expected) + "\n", testhome::readFile(counter));
    }

    // The next copy follows it.
    ASSERT_EQ(1, queue.CopyProjectIntoQueue(source.c_str(), path, sizeof path));
    EXPECT_EQ(projects + copyName(c.expected + 1), path);
  }
}

// When nothing is left above the highest number (the counter, a stray
// copy or an item at 2147483647), the copy takes the lowest number that no
// copy there and no item of the queue or its history names; the counter is
// never set back, and what was there stays.
TEST_F(StoreProjectCopies, WhenNothingIsLeftAboveTheLowestFreeNumberIsTaken) {
  const std::string counter = projects + "apro2-count.apr";
  const std::string top = copyName(INT_MAX);
  struct Case {
    const char* name;
    std::function<void()> setUp;
    int first, second;  // the numbers the next two copies take
  } cases[] = {
      {"the counter at the highest number", [&] { testhome::writeFile(counter, "2147483647\n"); }, 5, 7},
      {"a stray copy with the highest number", [&] { testhome::writeFile(projects + top, "RIFX top"); }, 5, 7},
      {"a link with the highest number", [&] { ASSERT_EQ(0, symlink(outside.c_str(), (projects + top).c_str())); },
       5, 7},
      {"the history names the highest number", [&] { nameCopyIn(historyFile(), projects + top); }, 5, 7},
      {"the queue names the highest number", [&] { nameCopyIn(queueFile(), "/elsewhere/" + top); }, 5, 7},
      // The next copy takes the highest, the one after it the lowest free.
      {"a stray file one under the highest",
       [&] { testhome::writeFile(projects + copyName(INT_MAX - 1), "RIFX stray"); }, INT_MAX, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(queueFile().c_str());
    unlink(historyFile().c_str());
    testhome::removeTree(projects);
    ASSERT_EQ(0, mkdir(projects.c_str(), 0700));
    // Numbers 1 and 2 are copies, 3 a copy the history names that is
    // gone, 4 a copy the queue names in another folder, 6 something else
    // at a copy's name.
    earlierCopies(2);
    nameCopyIn(historyFile(), projects + copyName(3));
    nameCopyIn(queueFile(), "/moved/away/" + copyName(4));
    ASSERT_EQ(0, mkdir((projects + copyName(6)).c_str(), 0700));
    c.setUp();
    const std::string counterBefore = testhome::readFile(counter);
    std::map<std::string, std::string> before;
    for (const std::string& name : testhome::listFolder(projects))
      before[name] = testhome::readFile(projects + name) + "|" + linkTarget(projects + name);

    TarkuPISSRenderQueue queue;
    char path[1024];
    ASSERT_EQ(1, queue.CopyProjectIntoQueue(source.c_str(), path, sizeof path));
    EXPECT_EQ(projects + copyName(c.first), path);
    EXPECT_FALSE(queue.noCopyNumberLeft());
    EXPECT_EQ("RIFX the project being queued now", testhome::readFile(path));
    ASSERT_EQ(1, queue.CopyProjectIntoQueue(source.c_str(), path, sizeof path));
    EXPECT_EQ(projects + copyName(c.second), path);
    // The counter holds the highest number handed out after it, never a
    // lower one.
    if (c.first == INT_MAX)
      EXPECT_EQ("2147483647\n", testhome::readFile(counter));
    else
      EXPECT_EQ(counterBefore, testhome::readFile(counter));
    for (const auto& entry : before) {
      if (entry.first == "apro2-count.apr") continue;
      EXPECT_EQ(entry.second, testhome::readFile(projects + entry.first) + "|" + linkTarget(projects + entry.first))
          << entry.first;
    }
    expectEarlierCopiesKept(2);
    EXPECT_EQ("RIFX a file of the user's outside the queue", testhome::readFile(outside));
  }
}

// A long history at the top: the lowest free number follows the thousands
// of numbers its items name.
TEST_F(StoreProjectCopies, ALongHistoryAtTheTopLeavesTheNumberAfterItsItems) {
  std::string text;
  for (int i = 1; i <= 5000; ++i)
    text += "{\n\tKeyValuePair string\tTarkuProjectPath " + projects + copyName(i) +
            "\n\tDynamicKVP string\tStatus Done\n}\n";
  ASSERT_TRUE(testhome::writeFile(historyFile(), text));
  ASSERT_TRUE(testhome::writeFile(projects + copyName(INT_MAX), "RIFX top"));
  TarkuPISSRenderQueue queue;
  char path[1024];
  ASSERT_EQ(1, queue.CreateBackupProjectName(path, sizeof path));
  EXPECT_EQ(projects + copyName(5001), path);
}

// Only when every number is used is the copy refused: it says what holds
// the highest number, nothing is added, and the counter keeps its number.
// The highest number is lowered here so that every number can be used.
TEST_F(StoreProjectCopies, WhenEveryNumberIsUsedTheCopyIsRefusedAndSaysWhatHoldsTheHighest) {
  struct Limit {
    Limit() { TarkuPISSRenderQueue::setCopyNumberLimit(6); }
    ~Limit() { TarkuPISSRenderQueue::setCopyNumberLimit(0); }
  } limit;
  ASSERT_EQ(6, TarkuPISSRenderQueue::copyNumberLimit());
  const std::string counter = projects + "apro2-count.apr";
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::string top;
  } cases[] = {
      // Number 6 used as well in each case.
      {"the counter at the highest number, the queue naming it",
       [&] {
         testhome::writeFile(counter, "6\n");
         nameCopyIn(queueFile(), projects + copyName(6));
       },
       "the counter file \"" + counter + "\""},
      {"the counter past the highest number",
       [&] {
         testhome::writeFile(counter, "2147483647\n");
         testhome::writeFile(projects + copyName(6), "RIFX top");
       },
       "the counter file \"" + counter + "\""},
      {"a copy with the highest number", [&] { testhome::writeFile(projects + copyName(6), "RIFX top"); },
       "the copy \"" + projects + copyName(6) + "\""},
      {"the history names the highest number", [&] { nameCopyIn(historyFile(), projects + copyName(6)); },
       "an item of \"" + historyFile() + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(queueFile().c_str());
    unlink(historyFile().c_str());
    testhome::removeTree(projects);
    ASSERT_EQ(0, mkdir(projects.c_str(), 0700));
    // 1 to 5 used by copies and items.
    earlierCopies(2);
    nameCopyIn(historyFile(), projects + copyName(3));
    nameCopyIn(queueFile(), projects + copyName(4));
    ASSERT_TRUE(testhome::writeFile(projects + copyName(5), "RIFX stray"));
    c.setUp();
    std::map<std::string, std::string> before;
    for (const std::string& name : testhome::listFolder(projects)) before[name] = testhome::readFile(projects + name);

    TarkuPISSRenderQueue queue;
    char path[1024];
    EXPECT_EQ(0, queue.CopyProjectIntoQueue(source.c_str(), path, sizeof path));
    EXPECT_TRUE(queue.noCopyNumberLeft());
    EXPECT_EQ(c.top, queue.copyNumberTop());
    EXPECT_TRUE(queue.getPathNotWritten().empty()) << queue.getPathNotWritten();
    EXPECT_TRUE(queue.getLockNotTaken().empty());
    std::map<std::string, std::string> after;
    for (const std::string& name : testhome::listFolder(projects)) after[name] = testhome::readFile(projects + name);
    EXPECT_EQ(before, after);
    // The same again: still none, still nothing changed.
    EXPECT_EQ(0, queue.CreateBackupProjectName(path, sizeof path));
    EXPECT_TRUE(queue.noCopyNumberLeft());
    after.clear();
    for (const std::string& name : testhome::listFolder(projects)) after[name] = testhome::readFile(projects + name);
    EXPECT_EQ(before, after);
  }
  // One number freed (the stray copy removed): taken.
  ASSERT_EQ(0, unlink((projects + copyName(5)).c_str()));
  TarkuPISSRenderQueue queue;
  char path[1024];
  ASSERT_EQ(1, queue.CopyProjectIntoQueue(source.c_str(), path, sizeof path));
  EXPECT_EQ(projects + copyName(5), path);
}

// A queue lock that cannot be taken is told as such: no copy is tried and
// no file is said to be unwritable.
TEST_F(StoreProjectCopies, ALockThatCannotBeTakenIsToldAsSuch) {
  earlierCopies(1);
  const std::string lock = queueFile() + ".lock";
  unlink(lock.c_str());
  ASSERT_EQ(0, mkdir(lock.c_str(), 0700));
  const std::vector<std::string> before = testhome::listFolder(projects);
  {
    TarkuPISSRenderQueue queue;
    char path[1024];
    EXPECT_EQ(0, queue.CopyProjectIntoQueue(source.c_str(), path, sizeof path));
    EXPECT_EQ(lock, queue.getLockNotTaken());
    EXPECT_EQ(EISDIR, queue.getLockError());
    EXPECT_TRUE(queue.getPathNotWritten().empty()) << queue.getPathNotWritten();
    EXPECT_FALSE(queue.noCopyNumberLeft());
    EXPECT_EQ(0, queue.StartTransaction());
    EXPECT_EQ(lock, queue.getLockNotTaken());
    EXPECT_TRUE(queue.getPathNotWritten().empty());
  }
  EXPECT_EQ(before, testhome::listFolder(projects));
  ASSERT_EQ(0, rmdir(lock.c_str()));
  TarkuPISSRenderQueue queue;
  char path[1024];
  EXPECT_EQ(1, queue.CopyProjectIntoQueue(source.c_str(), path, sizeof path));
  EXPECT_TRUE(queue.getLockNotTaken().empty());
}

// A copy that cannot be made leaves nothing behind and names the file it
// could not write; the earlier copies stay.
TEST_F(StoreProjectCopies, ACopyThatCannotBeWrittenLeavesNothingAndNamesTheFile) {
  earlierCopies(2);
  std::string big(256 * 1024, 'x');
  ASSERT_TRUE(testhome::writeFile(source, "RIFX" + big));
  const std::vector<std::string> before = testhome::listFolder(projects);
  // A full disk: the copy fails part-way.
  const int result = testhome::runWithFileSizeLimit(64 * 1024, [&] {
    TarkuPISSRenderQueue queue;
    char path[1024];
    if (queue.CopyProjectIntoQueue(source.c_str(), path, sizeof path) != 0) return 10;
    if (queue.getPathNotWritten() != projects + copyName(3)) return 11;
    if (queue.getWriteError() != EFBIG) return 12;
    return 0;
  });
  EXPECT_EQ(0, result) << "10 copied, 11 names another file, 12 another reason";
  std::vector<std::string> after = testhome::listFolder(projects);
  after.erase(std::remove(after.begin(), after.end(), "apro2-count.apr"), after.end());
  EXPECT_EQ(before, after);
  expectEarlierCopiesKept(2);

  // A source that cannot be read: the copy's name, no system reason.
  TarkuPISSRenderQueue queue;
  char path[1024];
  EXPECT_EQ(0, queue.CopyProjectIntoQueue((dir + "/gone.aep").c_str(), path, sizeof path));
  EXPECT_EQ(0, queue.getWriteError());
  EXPECT_NE(std::string::npos, queue.getPathNotWritten().find(projects + "APro2QVQProject_"));

  // The projects folder replaced by a file.
  testhome::removeTree(projects);
  ASSERT_TRUE(testhome::writeFile(projects.substr(0, projects.size() - 1), "not a folder"));
  EXPECT_EQ(0, queue.CopyProjectIntoQueue(source.c_str(), path, sizeof path));
  EXPECT_EQ(projects + copyName(1), queue.getPathNotWritten());
  EXPECT_EQ(ENOTDIR, queue.getWriteError());
}

// A queue that can be read but not written: the commit fails, the queue
// file keeps its items, and the queue names the file it could not write.
TEST_F(StoreProjectCopies, AQueueThatCannotBeWrittenNamesTheFile) {
  {
    TarkuPISSRenderQueue queue;
    ASSERT_EQ(1, queue.StartTransaction());
    auto* item = new TarkuPISSRenderQueueItem();
    item->Add("KeyValuePair", "Name", "kept");
    queue.AddNewRenderQueueItem(item);
    ASSERT_EQ(1, queue.Commit());
    EXPECT_TRUE(queue.getPathNotWritten().empty());
  }
  const std::string queueFile = queueFolder + "RQ.txt", shadow = queueFolder + "ShadowRQ.txt";
  const std::string kept = testhome::readFile(queueFile);
  auto addOne = [](TarkuPISSRenderQueue* queue, size_t size) {
    auto* item = new TarkuPISSRenderQueueItem();
    item->Add("KeyValuePair", "Name", std::string(size, 'n').c_str());
    queue->AddNewRenderQueueItem(item);
  };

  // A full disk: the shadow, written first, cannot be.
  const int full = testhome::runWithFileSizeLimit(16 * 1024, [&] {
    TarkuPISSRenderQueue queue;
    if (!queue.StartTransaction()) return 10;
    addOne(&queue, 40 * 1024);  // within a value's bound, past the file size limit
    if (queue.Commit() != 0) return 11;
    if (queue.getPathNotWritten() != shadow) return 12;
    return queue.getWriteError() == EFBIG ? 0 : 13;
  });
  EXPECT_EQ(0, full) << "10 not read, 11 committed, 12 names another file, 13 another reason";
  EXPECT_EQ(kept, testhome::readFile(queueFile));

  // The shadow a folder.
  ASSERT_EQ(0, unlink(shadow.c_str()));
  ASSERT_EQ(0, mkdir(shadow.c_str(), 0700));
  {
    TarkuPISSRenderQueue queue;
    ASSERT_EQ(1, queue.StartTransaction());
    addOne(&queue, 4);
    EXPECT_EQ(0, queue.Commit());
    EXPECT_EQ(shadow, queue.getPathNotWritten());
    EXPECT_NE(0, queue.getWriteError());
  }
  EXPECT_EQ(kept, testhome::readFile(queueFile));
  ASSERT_EQ(0, rmdir(shadow.c_str()));

  // A queue folder the user cannot write to (permissions do not bind root).
  if (geteuid() != 0) {
    ASSERT_EQ(0, chmod(queueFolder.c_str(), 0555));
    {
      TarkuPISSRenderQueue queue;
      ASSERT_EQ(1, queue.StartTransaction());
      addOne(&queue, 4);
      EXPECT_EQ(0, queue.Commit());
      EXPECT_EQ(shadow, queue.getPathNotWritten());
      EXPECT_EQ(EACCES, queue.getWriteError());
    }
    // Nor can a missing queue file be made there.
    ASSERT_EQ(0, chmod(queueFolder.c_str(), 0755));
    ASSERT_EQ(0, unlink(queueFile.c_str()));
    ASSERT_EQ(0, chmod(queueFolder.c_str(), 0555));
    {
      TarkuPISSRenderQueue queue;
      EXPECT_EQ(0, queue.StartTransaction());
      EXPECT_EQ(queueFile, queue.getPathNotWritten());
      EXPECT_EQ(EACCES, queue.getWriteError());
    }
    ASSERT_EQ(0, chmod(queueFolder.c_str(), 0755));
  }
}
