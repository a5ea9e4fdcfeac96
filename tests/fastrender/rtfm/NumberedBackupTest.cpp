// The numbered project backup in its backup folder: the counter, the names,
// pruning, the second-choice name, and a folder where links were planted
// or that is not the user's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "VexoSafeFiles.h"

#include "TestFiles.h"
#include "TestHome.h"
#include "Vexo_RTFMAEGPHelper.h"

namespace {

const char kProjectBytes[] = "RIFX\0\0\0\x10" "Egg!project";

class NumberedBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testhome::makeTempDir("backup");
    project = dir + "/Spot.aep";
    projectBytes.assign(kProjectBytes, sizeof kProjectBytes - 1);
    ASSERT_TRUE(testhome::writeFile(project, projectBytes));
    folder = dir + "/Ambrel Backups";
    victim = dir + "/victim.txt";
    ASSERT_TRUE(testhome::writeFile(victim, "41\n"));
  }
  // The backup of the project, noted first as the file of the host's
  // project (as the host's open or save of it notes it).
  Vexo_RTFMNumberedBackup backup(const std::string& name = "Spot.aep", int count = 10, uid_t owner = getuid()) {
    VexoSafeFiles::noteProjectFile(project, [](int, std::string*) { return true; });
    return vexoRTFMMakeNumberedBackup(project, project, folder, name, count, owner);
  }
  std::string in(const std::string& name) const { return folder + "/" + name; }
  bool isRegular(const std::string& path) const {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  std::string dir, project, projectBytes, folder, victim;
};

// The counter and the names: the number after the counter's, written back.
TEST_F(NumberedBackup, CounterAndNames) {
  struct Case {
    const char* what;
    std::string name;
    const char* counter;  // null: no counter file
    std::string expected;
    const char* counterAfter;
  } cases[] = {
      {"first backup", "Spot.aep", nullptr, "Spot_1.aep", "1\n"},
      {"after 14", "Spot.aep", "14\n", "Spot_15.aep", "15\n"},
      {"a name without .aep stays whole", "Spot", nullptr, "Spot_1.aep", "1\n"},
      {"another extension stays too", "Spot.mov", "2\n", "Spot.mov_3.aep", "3\n"},
      {"a short name", "aep", nullptr, "aep_1.aep", "1\n"},
      {"an empty counter starts again", "Spot.aep", "", "Spot_1.aep", "1\n"},
      {"a first line without a number counts as 1", "Spot.aep", "none\n7\n", "Spot_2.aep", "2\n"},
      {"only the first line counts", "Spot.aep", "\n7\n", "Spot_2.aep", "2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testhome::removeTree(folder);
    if (c.counter) {
      ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
      ASSERT_TRUE(testhome::writeFile(in("backup-count.ambrel"), c.counter));
    }
    Vexo_RTFMNumberedBackup b = backup(c.name);
    EXPECT_TRUE(b.made) << b.problem;
    EXPECT_EQ(in(c.expected), b.path);
    EXPECT_EQ(projectBytes, testhome::readFile(in(c.expected)));
    EXPECT_EQ(c.counterAfter, testhome::readFile(in("backup-count.ambrel")));
  }
}

// Backup n removes backup n - count, only when it is a project file of the
// user; a link there stays, and so does the file it points to.
TEST_F(NumberedBackup, PruningTakesOnlyAnOwnBackupNeverALink) {
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  const std::string elsewhere = dir + "/elsewhere.aep";
  ASSERT_TRUE(testhome::writeFile(elsewhere, projectBytes));
  struct Case {
    const char* what;
    int counter;
    std::string old;  // the name pruning looks at
    std::function<bool()> plant;
    bool removed;
  } cases[] = {
      {"an own backup", 14, "Spot_5.aep", [&] { return testhome::writeFile(in("Spot_5.aep"), projectBytes); }, true},
      {"a link to a project", 20, "Spot_11.aep",
       [&] { return symlink(elsewhere.c_str(), in("Spot_11.aep").c_str()) == 0; }, false},
      {"notes, not a project", 30, "Spot_21.aep", [&] { return testhome::writeFile(in("Spot_21.aep"), "notes"); },
       false},
      {"the project itself (a project that lies in the backup folder)", 40, "Spot_31.aep",
       [&] {
         project = in("Spot_31.aep");
         return testhome::writeFile(project, projectBytes);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.plant());
    ASSERT_TRUE(testhome::writeFile(in("backup-count.ambrel"), std::to_string(c.counter) + "\n"));
    Vexo_RTFMNumberedBackup b = backup();
    EXPECT_TRUE(b.made);
    EXPECT_EQ(unsigned(c.counter + 1), b.number);
    EXPECT_EQ(!c.removed, testhome::entryExists(in(c.old)));
  }
  EXPECT_EQ(projectBytes, testhome::readFile(elsewhere));
  EXPECT_EQ(projectBytes, testhome::readFile(project));
  // A count of 0 prunes nothing.
  ASSERT_TRUE(testhome::writeFile(in("Spot_2.aep"), projectBytes));
  ASSERT_TRUE(testhome::writeFile(in("backup-count.ambrel"), "1\n"));
  EXPECT_TRUE(backup("Spot.aep", 0).made);
  EXPECT_TRUE(testhome::entryExists(in("Spot_2.aep")));
}

// Links planted in the folder: at the backup's name (to the user's file),
// at the counter (leading nowhere, or to a file with a number). The
// backup never replaces what is at its name: the next free number is
// taken; the counter's link is replaced by a new file; nothing is written
// or read through a link.
TEST_F(NumberedBackup, PlantedLinksAreNeverWrittenOrReadThrough) {
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  ASSERT_EQ(0, symlink(victim.c_str(), in("Spot_1.aep").c_str()));
  ASSERT_EQ(0, symlink((dir + "/made-through-link").c_str(), in("backup-count.ambrel").c_str()));
  Vexo_RTFMNumberedBackup b = backup();
  ASSERT_TRUE(b.made) << b.problem;
  EXPECT_EQ(in("Spot_2.aep"), b.path);
  EXPECT_EQ("41\n", testhome::readFile(victim));
  EXPECT_FALSE(testhome::entryExists(dir + "/made-through-link"));
  EXPECT_FALSE(isRegular(in("Spot_1.aep")));
  EXPECT_TRUE(isRegular(in("Spot_2.aep")));
  EXPECT_TRUE(isRegular(in("backup-count.ambrel")));
  EXPECT_EQ(projectBytes, testhome::readFile(in("Spot_2.aep")));
  EXPECT_EQ("2\n", testhome::readFile(in("backup-count.ambrel")));

  // A counter that links to a file with a number is not read through.
  ASSERT_EQ(0, unlink(in("backup-count.ambrel").c_str()));
  ASSERT_EQ(0, symlink(victim.c_str(), in("backup-count.ambrel").c_str()));
  b = backup();
  EXPECT_EQ(3u, b.number);
  EXPECT_EQ("41\n", testhome::readFile(victim));
  EXPECT_EQ((std::vector<std::string>{"Spot_1.aep", "Spot_2.aep", "Spot_3.aep", "backup-count.ambrel"}),
            testhome::listFolder(folder));
}

// The backup folder: "Ambrel Backups" beside the project, or the project's
// own folder only when that folder itself is named "Ambrel Backups".
TEST(NumberedBackupFolder, OnlyAProjectInABackupFolderIsBackedUpBesideItself) {
  struct Case {
    const char* what;
    const char* project;
    const char* folder;
  } cases[] = {
      {"a project", "Disk:work:proj.aep", "Disk:work:Ambrel Backups"},
      {"opened from its backups", "Disk:work:Ambrel Backups:proj_3.aep", "Disk:work:Ambrel Backups"},
      {"a folder named like it further up", "Disk:Ambrel Backups:work:proj.aep",
       "Disk:Ambrel Backups:work:Ambrel Backups"},
      {"a folder whose name begins with it", "Disk:Ambrel Backups restore:work:proj.aep",
       "Disk:Ambrel Backups restore:work:Ambrel Backups"},
      {"its own folder's name begins with it", "Disk:work:Ambrel Backups old:proj.aep",
       "Disk:work:Ambrel Backups old:Ambrel Backups"},
      {"its own folder's name ends with it", "Disk:work:My Ambrel Backups:proj.aep",
       "Disk:work:My Ambrel Backups:Ambrel Backups"},
      {"the name in the file name", "Disk:work:Ambrel Backups.aep", "Disk:work:Ambrel Backups"},
      {"a volume of that name", "Ambrel Backups:proj.aep", "Ambrel Backups"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.folder, vexoRTFMBackupFolder(c.project));
  }
}

// A counter that cannot be read or written, or that leads to a backup that
// is there: the number after the highest backup present (of either name),
// and no backup is ever replaced; the folder is read only for this
// project's names and the second-choice name.
TEST_F(NumberedBackup, ACounterThatCannotBeUsedNeverLeadsToAReplacedBackup) {
  struct Case {
    const char* what;
    std::vector<std::string> present;       // backups there before
    std::function<bool()> counter;          // puts the counter in place
    std::string expected;
  } cases[] = {
      {"a folder at the counter's name", {"Spot_1.aep", "Spot_2.aep", "Spot_3.aep"},
       [&] { return mkdir(in("backup-count.ambrel").c_str(), 0700) == 0; }, "Spot_4.aep"},
      {"a folder at the counter's name, no backups", {},
       [&] { return mkdir(in("backup-count.ambrel").c_str(), 0700) == 0; }, "Spot_1.aep"},
      {"a missing counter", {"Spot_7.aep", "Spot_12.aep"}, [] { return true; }, "Spot_13.aep"},
      {"a counter behind the backups", {"Spot_3.aep", "Spot_9.aep"},
       [&] { return testhome::writeFile(in("backup-count.ambrel"), "2\n"); }, "Spot_10.aep"},
      {"an empty counter", {"Spot_1.aep"}, [&] { return testhome::writeFile(in("backup-count.ambrel"), ""); },
       "Spot_2.aep"},
      {"a second-choice backup has the number", {"AmbrelProBackup_5.aep"},
       [&] { return testhome::writeFile(in("backup-count.ambrel"), "4\n"); }, "Spot_6.aep"},
      {"other projects' and other names do not count", {"Other_40.aep", "Spot_x.aep", "Spot_2.aep.bak", "Spot_1.aep"},
       [&] { return mkdir(in("backup-count.ambrel").c_str(), 0700) == 0; }, "Spot_2.aep"},
      {"a counter ahead of the backups", {"Spot_1.aep"},
       [&] { return testhome::writeFile(in("backup-count.ambrel"), "20\n"); }, "Spot_21.aep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testhome::removeTree(folder);
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    for (const std::string& name : c.present) ASSERT_TRUE(testhome::writeFile(in(name), "earlier " + name));
    ASSERT_TRUE(c.counter());
    Vexo_RTFMNumberedBackup b = backup("Spot.aep", 0);
    ASSERT_TRUE(b.made) << b.problem;
    EXPECT_EQ(in(c.expected), b.path);
    EXPECT_EQ(projectBytes, testhome::readFile(b.path));
    for (const std::string& name : c.present) EXPECT_EQ("earlier " + name, testhome::readFile(in(name))) << name;
  }
  // With the counter never writable, each backup still takes a new number.
  testhome::removeTree(folder);
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  ASSERT_EQ(0, mkdir(in("backup-count.ambrel").c_str(), 0700));
  for (unsigned n = 1; n <= 3; ++n) {
    Vexo_RTFMNumberedBackup b = backup("Spot.aep", 2);
    ASSERT_TRUE(b.made) << b.problem;
    EXPECT_EQ(n, b.number);
  }
  // Pruning to the count still works from the number found.
  EXPECT_EQ((std::vector<std::string>{"Spot_2.aep", "Spot_3.aep", "backup-count.ambrel"}),
            testhome::listFolder(folder));
}

// When the first copy cannot be made (its name is too long for the folder),
// the second-choice name with the same number.
TEST_F(NumberedBackup, SecondChoiceNameWhenTheFirstCopyFails) {
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  const std::string longName = std::string(250, 'S') + ".aep";
  Vexo_RTFMNumberedBackup b = backup(longName);
  ASSERT_TRUE(b.made) << b.problem;
  EXPECT_EQ(in("AmbrelProBackup_1.aep"), b.path);
  EXPECT_EQ(projectBytes, testhome::readFile(b.path));
  // The second-choice backup is never replaced either: the next number.
  b = backup(longName);
  ASSERT_TRUE(b.made) << b.problem;
  EXPECT_EQ(in("AmbrelProBackup_2.aep"), b.path);
  ASSERT_TRUE(testhome::writeFile(in("backup-count.ambrel"), "0\n"));
  b = backup(longName);
  EXPECT_EQ(in("AmbrelProBackup_3.aep"), b.path);
  // Nothing to copy (the project file is gone): no backup, and the reason.
  testhome::removeTree(in("AmbrelProBackup_1.aep"));
  ASSERT_EQ(0, unlink(project.c_str()));
  b = backup();
  EXPECT_FALSE(b.made);
  EXPECT_EQ("", b.path);
  EXPECT_NE(std::string::npos, b.problem.find(" is missing.")) << b.problem;
}

// A backup folder that is a link, a file, or another user's folder is
// refused: no backup, nothing written where the link points.
TEST_F(NumberedBackup, AFolderThatIsALinkOrNotTheUsersIsRefused) {
  const std::string target = dir + "/their folder";
  ASSERT_EQ(0, mkdir(target.c_str(), 0700));
  struct Case {
    const char* what;
    std::function<bool()> plant;
    uid_t owner;
    const char* reason;
  } cases[] = {
      {"a link to a folder", [&] { return symlink(target.c_str(), folder.c_str()) == 0; }, getuid(),
       "symbolic link"},
      {"a dangling link", [&] { return symlink((dir + "/nowhere").c_str(), folder.c_str()) == 0; }, getuid(),
       "symbolic link"},
      {"a file", [&] { return testhome::writeFile(folder, "x"); }, getuid(), "not a folder"},
      {"another user's folder", [&] { return mkdir(folder.c_str(), 0777) == 0; }, getuid() + 1, "another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testhome::removeTree(folder);
    ASSERT_TRUE(c.plant());
    Vexo_RTFMNumberedBackup b = backup("Spot.aep", 10, c.owner);
    EXPECT_FALSE(b.made);
    EXPECT_EQ("", b.path);
    EXPECT_NE(std::string::npos, b.problem.find(c.reason)) << b.problem;
    EXPECT_TRUE(testhome::listFolder(target).empty());
    EXPECT_FALSE(testhome::entryExists(dir + "/nowhere"));
  }
}

}  // namespace
