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
  Vexo_RTFMNumberedBackup backup(const std::string& name = "Spot.aep", int count = 10, uid_t owner = getuid()) {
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
// at the counter (leading nowhere, or to a file with a number). The links
// are replaced by new files; nothing is written through them.
TEST_F(NumberedBackup, PlantedLinksAreReplacedNeverWrittenThrough) {
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  ASSERT_EQ(0, symlink(victim.c_str(), in("Spot_1.aep").c_str()));
  ASSERT_EQ(0, symlink((dir + "/made-through-link").c_str(), in("backup-count.ambrel").c_str()));
  Vexo_RTFMNumberedBackup b = backup();
  ASSERT_TRUE(b.made) << b.problem;
  EXPECT_EQ(in("Spot_1.aep"), b.path);
  EXPECT_EQ("41\n", testhome::readFile(victim));
  EXPECT_FALSE(testhome::entryExists(dir + "/made-through-link"));
  EXPECT_TRUE(isRegular(in("Spot_1.aep")));
  EXPECT_TRUE(isRegular(in("backup-count.ambrel")));
  EXPECT_EQ(projectBytes, testhome::readFile(in("Spot_1.aep")));
  EXPECT_EQ("1\n", testhome::readFile(in("backup-count.ambrel")));

  // A counter that links to a file with a number is not read through.
  ASSERT_EQ(0, unlink(in("backup-count.ambrel").c_str()));
  ASSERT_EQ(0, symlink(victim.c_str(), in("backup-count.ambrel").c_str()));
  b = backup();
  EXPECT_EQ(1u, b.number);
  EXPECT_EQ("41\n", testhome::readFile(victim));
  EXPECT_EQ((std::vector<std::string>{"Spot_1.aep", "backup-count.ambrel"}), testhome::listFolder(folder));
}

// When the first copy cannot be made (a folder holds its name), the
// second-choice name with the same number.
TEST_F(NumberedBackup, SecondChoiceNameWhenTheFirstCopyFails) {
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  ASSERT_EQ(0, mkdir(in("Spot_1.aep").c_str(), 0700));
  Vexo_RTFMNumberedBackup b = backup();
  ASSERT_TRUE(b.made) << b.problem;
  EXPECT_EQ(in("AmbrelProBackup_1.aep"), b.path);
  EXPECT_EQ(projectBytes, testhome::readFile(b.path));
  // Neither copy: no backup, and the reason.
  testhome::removeTree(in("AmbrelProBackup_1.aep"));
  ASSERT_EQ(0, unlink(project.c_str()));
  b = backup();
  EXPECT_FALSE(b.made);
  EXPECT_EQ("", b.path);
  EXPECT_NE(std::string::npos, b.problem.find("could not be copied")) << b.problem;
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
