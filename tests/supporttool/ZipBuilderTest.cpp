// The zip writer: entry names relative to a base, folder walk rules, entry
// times, and failures that are reported instead of taken as success.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <zip.h>

#include <algorithm>

#include "SupportTestSupport.h"
#include "TestHome.h"
#include "ZipBuilder.h"

using supporttest::putFile;
using supporttest::readZip;
using supporttest::ZipEntry;

namespace {

// Builds small folder trees, packs them with ZipBuilder and reads the archives back with readZip
// to compare names, data and times. Lists of several names are sorted on both sides, so the tests
// do not depend on the order of the folder walk. An archive is closed, and its builder destroyed
// at the end of an inner scope, before it is read. A failed add is remembered: closeFile returns
// false later, even if other calls succeeded in between.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

TEST(ZipBuilder, FolderWalkKeepsFilesAndHiddenFilesSkipsHiddenAndEmptyFolders) {
  const std::string dir = testhome::makeTempDir("pkg");
  putFile(dir + "/package.xml", "<x/>\n");
  putFile(dir + "/system/system.xml", "sys");
  putFile(dir + "/system/sys/console.log", std::string(5000, 'c'));
  putFile(dir + "/.hidden", "h");
  putFile(dir + "/.secretfolder/inside.txt", "no");
  // On Linux a backslash is an ordinary character, so this is one file in the folder user. Its
  // entry name gets "/" instead and reads as if there were a folder named back.
  putFile(dir + "/user/back\\slash.txt", "b");
  mkdir((dir + "/emptyfolder").c_str(), 0700);

  // The archive lies in a temporary folder of its own, outside the tree being packed, so the walk
  // cannot meet it.
  const std::string zipPath = testhome::makeTempDir("out") + "/a.zip";
  {
    ZipBuilder zip(zipPath.c_str(), false);
    ASSERT_TRUE(zip.isOpen());
    EXPECT_TRUE(zip.addFolderToZip(dir.c_str(), true, dir.c_str()));
    EXPECT_TRUE(zip.closeFile());
    EXPECT_FALSE(zip.failed());
  }
  std::vector<ZipEntry> entries;
  ASSERT_TRUE(readZip(zipPath, &entries));
  // The comparison covers the whole list, so it also shows that folders get no entries of their
  // own and that nothing below .secretfolder slips in.
  EXPECT_EQ(sorted(supporttest::zipNames(entries)),
            sorted({"package.xml", "system/system.xml", "system/sys/console.log", ".hidden", "user/back/slash.txt"}));
  for (const ZipEntry& e : entries) {
    EXPECT_TRUE(e.crcOk) << e.name;
    EXPECT_EQ(e.method, Z_DEFLATED) << e.name;
  }
  EXPECT_EQ(supporttest::findEntry(entries, "system/sys/console.log")->data, std::string(5000, 'c'));
  EXPECT_EQ(supporttest::findEntry(entries, "user/back/slash.txt")->data, "b");
}

TEST(ZipBuilder, EntryNamesRelativeToBase) {
  // Files are made at the paths; the base decides the entry name.
  const std::string root = testhome::makeTempDir("names");
  const std::string file = root + "/qvx_abc/system/system.xml";
  putFile(file, "x");
  // The name is what follows the base and one more character. Behind root/qvx_abc that character
  // is "/", which leaves system/system.xml; behind root/qvx_abc/ it is the "s" of system. A base
  // that is not the start of the path makes the add fail.
  struct Case {
    std::string base;
    bool added;
    std::string name;
  } cases[] = {
      {root + "/qvx_abc", true, "system/system.xml"},
      {root + "/qvx_abc/", true, "ystem/system.xml"},  // the character after the base is always dropped
      {root + "/elsewhere", false, ""},
      {"", true, file.substr(1)},  // no base: behind the first "/"
  };
  for (const Case& c : cases) {
    // Each round uses the same path, so a new builder has to replace the earlier archive; if it
    // appended, the check for one entry would fail.
    const std::string zipPath = root + "/n.zip";
    {
      ZipBuilder zip(zipPath.c_str(), false);
      // An empty base in the table stands for a null pointer in the call.
      EXPECT_EQ(zip.addFileToZip(file.c_str(), c.base.empty() ? nullptr : c.base.c_str()), c.added) << c.base;
      EXPECT_EQ(zip.closeFile(), c.added) << c.base;
    }
    std::vector<ZipEntry> entries;
    // A refused add still leaves an archive that can be read, only without entries.
    ASSERT_TRUE(readZip(zipPath, &entries)) << c.base;
    if (c.added) {
      ASSERT_EQ(entries.size(), 1u) << c.base;
      EXPECT_EQ(entries[0].name, c.name);
    } else {
      EXPECT_TRUE(entries.empty());
    }
  }
}

TEST(ZipBuilder, SameFolderTwiceAddsEveryFileTwice) {
  const std::string dir = testhome::makeTempDir("twice");
  putFile(dir + "/a.txt", "a");
  putFile(dir + "/sub/b.txt", "b");
  const std::string zipPath = testhome::makeTempDir("out") + "/t.zip";
  {
    ZipBuilder zip(zipPath.c_str(), false);
    zip.addFolderToZip(dir.c_str(), true, dir.c_str());
    zip.addFolderToZip(dir.c_str(), true, dir.c_str());
    EXPECT_TRUE(zip.closeFile());
  }
  std::vector<ZipEntry> entries;
  ASSERT_TRUE(readZip(zipPath, &entries));
  // Names already in the archive are not looked up: two walks give two entries for each file, and
  // closing still succeeds.
  EXPECT_EQ(sorted(supporttest::zipNames(entries)), sorted({"a.txt", "a.txt", "sub/b.txt", "sub/b.txt"}));
}

TEST(ZipBuilder, WithoutRecursionSubFoldersAreLeftOut) {
  const std::string dir = testhome::makeTempDir("flat");
  putFile(dir + "/a.txt", "a");
  putFile(dir + "/sub/b.txt", "b");
  const std::string zipPath = testhome::makeTempDir("out") + "/f.zip";
  {
    ZipBuilder zip(zipPath.c_str(), false);
    // Leaving out sub is no failure, so the call returns true.
    EXPECT_TRUE(zip.addFolderToZip(dir.c_str(), false, dir.c_str()));
    EXPECT_TRUE(zip.closeFile());
  }
  std::vector<ZipEntry> entries;
  ASSERT_TRUE(readZip(zipPath, &entries));
  EXPECT_EQ(supporttest::zipNames(entries), std::vector<std::string>{"a.txt"});
}

TEST(ZipBuilder, EntryTimeIsTheFilesModificationTimeInLocalTime) {
  const std::string dir = testhome::makeTempDir("time");
  putFile(dir + "/t.txt", "t");
  const time_t when = 1300000000;  // 2011, an even second (DOS times have 2-second steps)
  struct timeval tv[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimes((dir + "/t.txt").c_str(), tv), 0);
  struct tm local;
  // The expected fields come from the same local time conversion, so the test holds in every time
  // zone.
  localtime_r(&when, &local);

  tm_zip z;
  // A marker value: if getFileTime wrote to this argument, the check below would no longer find
  // 77.
  unsigned long dos = 77;
  EXPECT_TRUE(ZipBuilder::getFileTime((dir + "/t.txt").c_str(), &z, &dos));
  EXPECT_EQ(dos, 77u);  // untouched
  EXPECT_EQ(static_cast<int>(z.tm_year), local.tm_year);
  EXPECT_EQ(static_cast<int>(z.tm_mon), local.tm_mon);
  EXPECT_EQ(static_cast<int>(z.tm_mday), local.tm_mday);
  EXPECT_EQ(static_cast<int>(z.tm_hour), local.tm_hour);
  EXPECT_EQ(static_cast<int>(z.tm_sec), local.tm_sec);
  // A folder path with a trailing "/" is read without it; a missing file
  // gets the epoch.
  EXPECT_TRUE(ZipBuilder::getFileTime((dir + "/").c_str(), &z, &dos));
  EXPECT_FALSE(ZipBuilder::getFileTime((dir + "/missing").c_str(), &z, &dos));
  // The epoch is converted to local time too, which falls in 1969 west of Greenwich, so the
  // expected year is computed and not written as a number.
  const time_t epoch = 0;
  localtime_r(&epoch, &local);
  EXPECT_EQ(static_cast<int>(z.tm_year), local.tm_year);

  const std::string zipPath = dir + "/time.zip";
  {
    ZipBuilder zip(zipPath.c_str(), false);
    // The archive lies in the same folder as t.txt, but only the named file is added, so it does
    // not pack itself.
    zip.addFileToZip((dir + "/t.txt").c_str(), dir.c_str());
    EXPECT_TRUE(zip.closeFile());
  }
  std::vector<ZipEntry> entries;
  ASSERT_TRUE(readZip(zipPath, &entries));
  ASSERT_EQ(entries.size(), 1u);
  // local holds the epoch by now and must be filled again from the file's time.
  localtime_r(&when, &local);
  // readZip gives the full year but a month counted from 0: a tm_year of 111 comes back as 2011,
  // and March as 2.
  EXPECT_EQ(entries[0].year, local.tm_year + 1900);
  EXPECT_EQ(entries[0].month, local.tm_mon);
  EXPECT_EQ(entries[0].day, local.tm_mday);
  EXPECT_EQ(entries[0].minute, local.tm_min);
}

TEST(ZipBuilder, ArchiveThatCannotBeCreatedIsReported) {
  const std::string dir = testhome::makeTempDir("bad");
  putFile(dir + "/a.txt", "a");
  const std::string targets[] = {dir + "/missing-folder/x.zip", dir /* a folder */};
  for (const std::string& target : targets) {
    ZipBuilder zip(target.c_str(), false);
    EXPECT_FALSE(zip.isOpen()) << target;
    EXPECT_TRUE(zip.failed());
    EXPECT_FALSE(zip.error().empty());
    // The folder exists and can be read; the add fails only because no archive is open.
    EXPECT_FALSE(zip.addFolderToZip(dir.c_str(), true, dir.c_str()));
    EXPECT_FALSE(zip.closeFile());
  }
  // The builder does not create missing parent folders.
  EXPECT_FALSE(supporttest::exists(dir + "/missing-folder"));
}

TEST(ZipBuilder, AbsentArgumentsAndUnreadableFiles) {
  // A null path gives a builder that is not open but has not failed either, unlike a path that
  // cannot be created.
  ZipBuilder none(nullptr, false);
  EXPECT_FALSE(none.isOpen());
  EXPECT_FALSE(none.failed());
  EXPECT_FALSE(none.addFolderToZip(nullptr, true, nullptr));
  EXPECT_FALSE(none.addFolderToZip("", true, nullptr));
  EXPECT_FALSE(none.addFileToZip(nullptr, nullptr));

  const std::string dir = testhome::makeTempDir("unread");
  ZipBuilder zip((dir + "/u.zip").c_str(), false);
  EXPECT_FALSE(zip.addFileToZip((dir + "/missing.txt").c_str(), dir.c_str()));
  EXPECT_TRUE(zip.failed());
  // A folder that cannot be listed adds nothing and is no failure of its own.
  EXPECT_TRUE(zip.addFolderToZip((dir + "/nofolder").c_str(), true, dir.c_str()));
  // The missing file from above still counts here, although the folder call after it returned
  // true.
  EXPECT_FALSE(zip.closeFile());

  // An array and not a pointer to a literal, since the separators are replaced in place.
  char text[] = "a\\b\\c";
  ZipBuilder::swapInUnixPathSeparators(text);
  EXPECT_STREQ(text, "a/b/c");
  ZipBuilder::swapInUnixPathSeparators(nullptr);
}
