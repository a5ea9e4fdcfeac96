// What a Fast Render checks of the user's project file before it starts
// and before it writes the render statuses back, and the numbered backup's
// refusal of a project file that is missing or empty. Nothing is made by a
// check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestHome.h"
#include "Vexo_RTFMAEGPHelper.h"

namespace {

TEST(RTFMProjectFileChecks, WhatStandsInTheWayOfTheFinalWrite) {
  const std::string dir = testhome::makeTempDir("checks");
  const std::string project = dir + "/Film.aep";
  struct Case {
    const char* what;
    std::function<void()> make;
    bool mustExist;
    Vexo_RTFMWriteProblem expected;
    std::string path;
  };
  const std::string closed = dir + "/closed";
  ASSERT_EQ(0, mkdir(closed.c_str(), 0700));
  ASSERT_TRUE(testhome::writeFile(closed + "/Film.aep", "RIFX closed"));
  ASSERT_EQ(0, mkdir((dir + "/elsewhere").c_str(), 0700));
  const std::vector<Case> cases = {
      {"a writable file in a writable folder", [&] { testhome::writeFile(project, "RIFX"); }, true, kRTFMWriteOk,
       project},
      {"the file moved away", [&] { unlink(project.c_str()); }, true, kRTFMProjectFileMissing, project},
      {"no file yet for a project never saved", [&] { unlink(project.c_str()); }, false, kRTFMWriteOk, project},
      {"the folder itself gone", [] {}, true, kRTFMProjectFileMissing, dir + "/gone/Film.aep"},
      {"read-only for its owner",
       [&] {
         testhome::writeFile(project, "RIFX");
         chmod(project.c_str(), 0444);
       },
       true, kRTFMProjectFileReadOnly, project},
      {"a folder at the project's name",
       [&] {
         unlink(project.c_str());
         mkdir(project.c_str(), 0700);
       },
       true, kRTFMProjectNotAFile, project},
      {"a link to a writable file elsewhere",
       [&] {
         rmdir(project.c_str());
         testhome::writeFile(dir + "/elsewhere/Film.aep", "RIFX");
         symlink((dir + "/elsewhere/Film.aep").c_str(), project.c_str());
       },
       true, kRTFMWriteOk, project},
      {"a link to a read-only file", [&] { chmod((dir + "/elsewhere/Film.aep").c_str(), 0444); }, true,
       kRTFMProjectFileReadOnly, project},
      {"a link that leads nowhere", [&] { unlink((dir + "/elsewhere/Film.aep").c_str()); }, true,
       kRTFMProjectFileMissing, project},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    const std::vector<std::string> before = testhome::listFolder(dir);
    EXPECT_EQ(c.expected, vexoRTFMProjectWriteProblem(c.path, c.mustExist))
        << vexoRTFMWriteProblemText(vexoRTFMProjectWriteProblem(c.path, c.mustExist));
    // Nothing made, nothing opened for writing.
    EXPECT_EQ(before, testhome::listFolder(dir));
  }
  // A folder closed to new files, the file in it writable in place.
  testhome::UnwritableFolder closing(closed);
  if (!closing.usable()) GTEST_SKIP() << "no way to keep new files out of a folder here";
  EXPECT_EQ(kRTFMProjectFolderReadOnly, vexoRTFMProjectWriteProblem(closed + "/Film.aep", true));
  EXPECT_EQ(kRTFMProjectFolderReadOnly, vexoRTFMProjectWriteProblem(closed + "/New.aep", false));
}

// A project file that is gone or empty is never backed up: no folder, no
// backup, no counter, and the reason says which.
TEST(RTFMProjectFileChecks, AMissingOrEmptyProjectIsNeverBackedUp) {
  const std::string dir = testhome::makeTempDir("nobackup");
  const std::string project = dir + "/Spot.aep";
  const std::string folder = dir + "/Ambrel Backups";
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* problem;
  };
  const std::vector<Case> cases = {
      {"missing", [] {}, " is missing."},
      {"empty", [&] { testhome::writeFile(project, ""); }, " is empty."},
      {"a folder", [&] {
         unlink(project.c_str());
         mkdir(project.c_str(), 0700);
       },
       " is not a file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    const Vexo_RTFMNumberedBackup b = vexoRTFMMakeNumberedBackup(project, project, folder, "Spot.aep", 10, getuid());
    EXPECT_FALSE(b.made);
    EXPECT_TRUE(b.path.empty());
    EXPECT_EQ("The project file " + project + c.problem, b.problem);
    EXPECT_FALSE(testhome::entryExists(folder));
  }
  // A saved project is backed up as before.
  rmdir(project.c_str());
  ASSERT_TRUE(testhome::writeFile(project, "RIFX saved"));
  const Vexo_RTFMNumberedBackup b = vexoRTFMMakeNumberedBackup(project, project, folder, "Spot.aep", 10, getuid());
  EXPECT_TRUE(b.made) << b.problem;
  EXPECT_EQ("RIFX saved", testhome::readFile(folder + "/Spot_1.aep"));
}

}  // namespace
