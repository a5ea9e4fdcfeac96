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
#include "VexoSafeFiles.h"
#include "Vexo_RTFMAEGPHelper.h"

namespace {

// As the host's open or save of a project whose file holds it: what the
// file holds is compared elsewhere.
VexoSafeFiles::HoldsProject holdsTheProject() {
  return [](int, std::string*) { return true; };
}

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
      {"a FIFO at the project's name",
       [&] {
         unlink(project.c_str());
         mkfifo(project.c_str(), 0600);
       },
       true, kRTFMProjectNotAFile, project},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    // As the host's open of what stands there now.
    VexoSafeFiles::forgetProjectFile();
    VexoSafeFiles::noteProjectFile(c.path, holdsTheProject());
    const std::vector<std::string> before = testhome::listFolder(dir);
    EXPECT_EQ(c.expected, vexoRTFMProjectWriteProblem(c.path, c.mustExist))
        << vexoRTFMWriteProblemText(vexoRTFMProjectWriteProblem(c.path, c.mustExist));
    // Nothing made, nothing opened for writing.
    EXPECT_EQ(before, testhome::listFolder(dir));
  }
  // What stands at a path that is no file, in words.
  EXPECT_EQ("a named pipe (FIFO)", vexoRTFMWhatStandsAt(project));
  EXPECT_EQ("a folder", vexoRTFMWhatStandsAt(dir));
  EXPECT_EQ("", vexoRTFMWhatStandsAt(closed + "/Film.aep"));
  EXPECT_EQ("", vexoRTFMWhatStandsAt(dir + "/gone"));
  // A folder closed to new files, the file in it writable in place.
  testhome::UnwritableFolder closing(closed);
  if (!closing.usable()) GTEST_SKIP() << "no way to keep new files out of a folder here";
  VexoSafeFiles::noteProjectFile(closed + "/Film.aep", holdsTheProject());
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
      {"empty", [&] {
         testhome::writeFile(project, "");
         VexoSafeFiles::noteProjectFile(project, holdsTheProject());
       },
       " is empty."},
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
  ASSERT_TRUE(VexoSafeFiles::noteProjectFile(project, holdsTheProject()));
  const Vexo_RTFMNumberedBackup b = vexoRTFMMakeNumberedBackup(project, project, folder, "Spot.aep", 10, getuid());
  EXPECT_TRUE(b.made) << b.problem;
  EXPECT_EQ("RIFX saved", testhome::readFile(folder + "/Spot_1.aep"));
}

// What stands at the project's name decides whether a numbered backup is
// made: never through a link of another user (nothing is made, not even
// the folder), never of a file the note of the open project is not tied to
// (another user's save at the project's name among them); a backup gets no
// wider bits than the project, and its group.
TEST(RTFMProjectFileChecks, ABackupIsMadeOnlyOfTheTrustedProjectAndNoWiderThanIt) {
  if (geteuid() != 0) GTEST_SKIP() << "links and files of other users can be made only by the superuser";
  const uid_t kOther = 4252;
  const gid_t kGroup = 4254;
  const std::string dir = testhome::makeTempDir("trustedbackup");
  ASSERT_EQ(0, chmod(dir.c_str(), 0777));
  const std::string project = dir + "/Spot.aep";
  const std::string folder = dir + "/Ambrel Backups";
  const std::string privateDir = testhome::makeTempDir("private");
  const std::string secret = privateDir + "/secret.aep";
  ASSERT_TRUE(testhome::writeFile(secret, "RIFX private"));
  ASSERT_EQ(0, chmod(secret.c_str(), 0600));
  struct Case {
    const char* what;
    std::function<void()> make;
    bool made;
    mode_t mode;  // of the backup
    const char* problem;
  };
  const std::vector<Case> cases = {
      {"another user's link to a private project",
       [&] {
         ASSERT_EQ(0, symlink(secret.c_str(), project.c_str()));
         ASSERT_EQ(0, lchown(project.c_str(), kOther, kOther));
       },
       false, 0, "it belongs to another user (user id 4252)"},
      {"the user's own link to the private project",
       [&] {
         ASSERT_EQ(0, symlink(secret.c_str(), project.c_str()));
         ASSERT_TRUE(VexoSafeFiles::noteProjectFile(project, holdsTheProject()));
       },
       true, 0600, ""},
      {"another user's file where the opened project was",
       [&] {
         ASSERT_TRUE(testhome::writeFile(project, "RIFX opened"));
         ASSERT_TRUE(VexoSafeFiles::noteProjectFile(project, holdsTheProject()));
         const std::string theirs = dir + "/theirs.aep";
         ASSERT_TRUE(testhome::writeFile(theirs, "RIFX theirs"));
         ASSERT_EQ(0, chown(theirs.c_str(), kOther, kOther));
         ASSERT_EQ(0, rename(theirs.c_str(), project.c_str()));
       },
       false, 0, "no longer leads to the file that held the project when it was opened or last saved"},
      {"a 0640 project of a group", [&] {
         ASSERT_TRUE(testhome::writeFile(project, "RIFX grouped"));
         ASSERT_EQ(0, chown(project.c_str(), 0, kGroup));
         ASSERT_EQ(0, chmod(project.c_str(), 0640));
         ASSERT_TRUE(VexoSafeFiles::noteProjectFile(project, holdsTheProject()));
       },
       true, 0640, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VexoSafeFiles::forgetProjectFile();
    unlink(project.c_str());
    ASSERT_EQ(0, system(("rm -rf '" + folder + "'").c_str()));
    c.make();
    const Vexo_RTFMNumberedBackup b = vexoRTFMMakeNumberedBackup(project, project, folder, "Spot.aep", 10, getuid());
    EXPECT_EQ(c.made, b.made) << b.problem;
    EXPECT_NE(std::string::npos, b.problem.find(c.problem)) << b.problem;
    EXPECT_EQ("RIFX private", testhome::readFile(secret));
    if (!c.made) {
      EXPECT_FALSE(testhome::entryExists(folder));
      continue;
    }
    struct stat project_st, backup;
    ASSERT_EQ(0, stat(project.c_str(), &project_st));
    ASSERT_EQ(0, lstat((folder + "/Spot_1.aep").c_str(), &backup));
    EXPECT_EQ(c.mode, backup.st_mode & 07777);
    EXPECT_EQ(project_st.st_gid, backup.st_gid);
  }
  VexoSafeFiles::forgetProjectFile();
}

// The numbered backup of a job that holds its project (the file its start
// checked, in the folder that walk held) is made from that file, into
// "Ambrel Backups" opened through the held folder: with the project's
// folder renamed aside and another folder of the user's, holding another
// project and its own backups, put in its place, the copy and the pruning
// happen beside the held project, the other folder is untouched, and the
// backup's path names where it really went.
TEST(RTFMProjectFileChecks, ABackupOfAHeldProjectGoesBesideTheFileHeld) {
  const std::string dir = testhome::makeTempDir("heldbackup");
  const std::string proj = dir + "/proj", other = dir + "/other", aside = dir + "/aside";
  ASSERT_EQ(0, mkdir(proj.c_str(), 0755));
  ASSERT_EQ(0, mkdir(other.c_str(), 0700));
  ASSERT_EQ(0, mkdir((other + "/Ambrel Backups").c_str(), 0700));
  ASSERT_TRUE(testhome::writeFile(proj + "/Spot.aep", "RIFX held"));
  ASSERT_TRUE(testhome::writeFile(other + "/Spot.aep", "RIFX other"));
  // The other project's own oldest backup, which a pruning there would take.
  ASSERT_TRUE(testhome::writeFile(other + "/Ambrel Backups/Spot_1.aep", "RIFX other backup"));
  ASSERT_TRUE(VexoSafeFiles::noteProjectFile(proj + "/Spot.aep", holdsTheProject()));
  VexoSafeFiles::TrustedFile file;
  std::string why;
  ASSERT_EQ(VexoSafeFiles::kReplaceOk, file.trust(proj + "/Spot.aep", &why, true)) << why;
  const VexoSafeFiles::ReplaceTarget held = file.target();
  ASSERT_EQ(0, rename(proj.c_str(), aside.c_str()));
  ASSERT_EQ(0, rename(other.c_str(), proj.c_str()));
  const Vexo_RTFMNumberedBackup b = vexoRTFMMakeNumberedBackup(proj + "/Spot.aep", proj + "/Spot.aep",
                                                               proj + "/Ambrel Backups", "Spot.aep", 1, getuid(), &held);
  EXPECT_TRUE(b.made) << b.problem;
  EXPECT_EQ(aside + "/Ambrel Backups/Spot_1.aep", b.path);
  EXPECT_EQ("RIFX held", testhome::readFile(aside + "/Ambrel Backups/Spot_1.aep"));
  EXPECT_EQ((std::vector<std::string>{"Spot_1.aep"}), testhome::listFolder(proj + "/Ambrel Backups"));
  EXPECT_EQ("RIFX other backup", testhome::readFile(proj + "/Ambrel Backups/Spot_1.aep"));
  EXPECT_EQ("RIFX other", testhome::readFile(proj + "/Spot.aep"));
  VexoSafeFiles::forgetProjectFile();
}

// Pruning knows the project by the file held, not by what its name leads
// to: a second name of the held project at the name pruning looks at (a
// hard link, as snapshot tools make) stays after the project's folder was
// exchanged for another folder whose "Spot.aep" is another file.
TEST(RTFMProjectFileChecks, PruningNeverTakesASecondNameOfTheHeldProject) {
  const std::string dir = testhome::makeTempDir("heldprune");
  const std::string proj = dir + "/proj", other = dir + "/other", aside = dir + "/aside";
  ASSERT_EQ(0, mkdir(proj.c_str(), 0755));
  ASSERT_EQ(0, mkdir((proj + "/Ambrel Backups").c_str(), 0700));
  ASSERT_EQ(0, mkdir(other.c_str(), 0700));
  ASSERT_TRUE(testhome::writeFile(proj + "/Spot.aep", "RIFX held"));
  ASSERT_TRUE(testhome::writeFile(other + "/Spot.aep", "RIFX other"));
  ASSERT_EQ(0, link((proj + "/Spot.aep").c_str(), (proj + "/Ambrel Backups/Spot_1.aep").c_str()));
  ASSERT_TRUE(testhome::writeFile(proj + "/Ambrel Backups/backup-count.ambrel", "1\n"));
  ASSERT_TRUE(VexoSafeFiles::noteProjectFile(proj + "/Spot.aep", holdsTheProject()));
  VexoSafeFiles::TrustedFile file;
  std::string why;
  ASSERT_EQ(VexoSafeFiles::kReplaceOk, file.trust(proj + "/Spot.aep", &why, true)) << why;
  const VexoSafeFiles::ReplaceTarget held = file.target();
  ASSERT_EQ(0, rename(proj.c_str(), aside.c_str()));
  ASSERT_EQ(0, rename(other.c_str(), proj.c_str()));
  const Vexo_RTFMNumberedBackup b = vexoRTFMMakeNumberedBackup(proj + "/Spot.aep", proj + "/Spot.aep",
                                                               proj + "/Ambrel Backups", "Spot.aep", 1, getuid(), &held);
  EXPECT_TRUE(b.made) << b.problem;
  EXPECT_EQ(aside + "/Ambrel Backups/Spot_2.aep", b.path);
  EXPECT_EQ("RIFX held", testhome::readFile(aside + "/Ambrel Backups/Spot_1.aep"));
  struct stat st;
  ASSERT_EQ(0, stat((aside + "/Spot.aep").c_str(), &st));
  EXPECT_EQ(2u, st.st_nlink);
  VexoSafeFiles::forgetProjectFile();
}

// The start's check and the end's replacement follow one rule of what may
// be written, and the end writes only the file the project's name led to
// when the job began.
TEST(RTFMProjectFileChecks, TheStartAndTheEndAgree) {
  const std::string dir = testhome::makeTempDir("agree");
  const std::string project = dir + "/Film.aep";
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
    Vexo_RTFMWriteProblem expected;
  } cases[] = {
      {"the user's own 0644 project", geteuid(), 0644, kRTFMWriteOk},
      {"the user's own 0444 project", geteuid(), 0444, kRTFMProjectFileReadOnly},
      {"another user's 0644 project", 4242, 0644, geteuid() == 0 ? kRTFMWriteOk : kRTFMProjectFileNotPermitted},
      {"another user's 0444 project", 4242, 0444, kRTFMProjectFileReadOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owner != geteuid() && geteuid() != 0) continue;  // only the superuser gives files away
    unlink(project.c_str());
    ASSERT_TRUE(testhome::writeFile(project, "RIFX"));
    ASSERT_EQ(0, chown(project.c_str(), c.owner, gid_t(-1)));
    ASSERT_EQ(0, chmod(project.c_str(), c.mode));
    ASSERT_TRUE(VexoSafeFiles::noteProjectFile(project, holdsTheProject()));
    VexoSafeFiles::ReplaceTarget fixed;
    ASSERT_EQ(VexoSafeFiles::kReplaceOk, VexoSafeFiles::fixReplaceTarget(project.c_str(), &fixed));
    const Vexo_RTFMWriteProblem atStart = vexoRTFMProjectWriteProblem(project, true);
    EXPECT_EQ(c.expected, atStart) << vexoRTFMWriteProblemText(atStart);
    EXPECT_EQ(c.expected, vexoRTFMProjectWriteProblem(project, false, &fixed));
    VexoSafeFiles::ReplaceProblem atEnd = VexoSafeFiles::kReplaceOk;
    const bool replaced = VexoSafeFiles::replaceWithCopy(project.c_str(), project.c_str(), &atEnd, &fixed);
    EXPECT_EQ(c.expected, vexoRTFMWriteProblemOf(atEnd)) << VexoSafeFiles::replaceProblemText(atEnd);
    EXPECT_EQ(c.expected == kRTFMWriteOk, replaced);
  }
  // The name led elsewhere since the start.
  unlink(project.c_str());
  ASSERT_TRUE(testhome::writeFile(project, "RIFX"));
  VexoSafeFiles::ReplaceTarget fixed;
  ASSERT_EQ(VexoSafeFiles::kReplaceOk, VexoSafeFiles::fixReplaceTarget(project.c_str(), &fixed));
  ASSERT_EQ(0, rename(project.c_str(), (dir + "/moved.aep").c_str()));
  ASSERT_TRUE(testhome::writeFile(dir + "/other.aep", "another file"));
  ASSERT_EQ(0, symlink((dir + "/other.aep").c_str(), project.c_str()));
  EXPECT_EQ(kRTFMProjectFileReplaced, vexoRTFMProjectWriteProblem(project, false, &fixed));
  EXPECT_EQ(kRTFMWriteOk, vexoRTFMProjectWriteProblem(project, false));
}

}  // namespace
