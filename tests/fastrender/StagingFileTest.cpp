// The new file the end of a Fast Render writes and renames over the user's
// project: made in a new private folder beside the project (beside the file
// a linked project leads to), written, given the project's group and
// permissions and renamed only from that folder. Whatever others do with
// the folder's name meanwhile is never renamed into place, and a project
// the user made read-only is never replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "TestFiles.h"
#include "TestHome.h"
#include "Vexo_RTFMLeftovers.h"

namespace {

using VexoSafeFiles::ReplaceProblem;

mode_t modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool isRegular(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string leftBeside(const std::string& dir) {
  std::string left;
  for (const std::string& f : testhome::listFolder(dir))
    if (f.find(".ambrel-") != std::string::npos) left += f + " ";
  return left;
}

TEST(RTFMStagingFile, ReplacesTheProjectFromItsPrivateFolderOnly) {
  struct Case {
    const char* what;
    // Done with the private folder's name between the write and the rename.
    std::function<void(const std::string& folder, const std::string& dir)> meddle;
    bool planted;  // something of others' stays at the folder's name
  } cases[] = {
      {"nothing done", [](const std::string&, const std::string&) {}, false},
      {"the folder swapped for a link to a folder of the user's",
       [](const std::string& folder, const std::string& dir) {
         ASSERT_EQ(0, rename(folder.c_str(), (dir + "/moved").c_str()));
         ASSERT_EQ(0, symlink((dir + "/private").c_str(), folder.c_str()));
       },
       true},
      {"the folder swapped for another folder holding a planted project",
       [](const std::string& folder, const std::string& dir) {
         ASSERT_EQ(0, rename(folder.c_str(), (dir + "/moved").c_str()));
         ASSERT_EQ(0, mkdir(folder.c_str(), 0777));
         ASSERT_TRUE(testhome::writeFile(folder + "/Film.aep", "planted"));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testhome::makeTempDir("staging");
    const std::string tmp = dir + "/tmp";
    ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
    ASSERT_EQ(0, mkdir((dir + "/private").c_str(), 0700));
    const std::string project = dir + "/Film.aep";
    const std::string rewritten = tmp + "/rewritten.aep";
    const std::string victim = dir + "/private/Film.aep";
    ASSERT_TRUE(testhome::writeFile(project, "RIFX the user's project"));
    // A project shared through a group (any group, for root).
    const gid_t group = geteuid() == 0 ? getegid() + 4242 : getegid();
    ASSERT_EQ(0, chown(project.c_str(), (uid_t)-1, group));
    ASSERT_EQ(0, chmod(project.c_str(), 0640));
    ASSERT_TRUE(testhome::writeFile(rewritten, "RIFX rewritten with the statuses"));
    ASSERT_TRUE(testhome::writeFile(victim, "the user's private file"));
    ASSERT_EQ(0, chmod(victim.c_str(), 0600));

    Vexo_RTFMLeftovers leftovers(tmp);
    ASSERT_TRUE(leftovers.begin(project));
    ReplaceProblem problem = VexoSafeFiles::kReplaceWriteFailed;
    std::unique_ptr<Vexo_RTFMStagingFile> staging = leftovers.makeStagingFile(project, &problem);
    ASSERT_TRUE(staging != nullptr);
    EXPECT_EQ(VexoSafeFiles::kReplaceOk, problem);
    const std::string prefix = dir + "/.ambrel-new-" + std::to_string(long(getpid())) + "-";
    ASSERT_EQ(prefix.size() + 6 + std::string("/Film.aep").size(), staging->path().size()) << staging->path();
    EXPECT_EQ(0u, staging->path().compare(0, prefix.size(), prefix)) << staging->path();
    const std::string folder = staging->path().substr(0, prefix.size() + 6);
    EXPECT_EQ(0700u, modeOf(folder));
    EXPECT_TRUE(isRegular(staging->path()));

    EXPECT_TRUE(staging->fill(rewritten.c_str()));
    c.meddle(folder, dir);
    EXPECT_TRUE(staging->putInPlace());
    EXPECT_EQ(VexoSafeFiles::kReplaceOk, staging->problem());
    EXPECT_FALSE(staging->putInPlace()) << "a second call";
    staging.reset();

    EXPECT_EQ("the user's private file", testhome::readFile(victim));
    EXPECT_EQ(0600u, modeOf(victim));
    EXPECT_TRUE(isRegular(project));
    EXPECT_EQ(0640u, modeOf(project));
    struct stat st;
    ASSERT_EQ(0, stat(project.c_str(), &st));
    EXPECT_EQ(group, st.st_gid) << "the project lost its group";
    EXPECT_EQ("RIFX rewritten with the statuses", testhome::readFile(project));
    // Nothing of this job's beside the project; what others planted stays.
    const std::string left = leftBeside(dir);
    if (c.planted) {
      EXPECT_EQ(folder.substr(dir.size() + 1) + " ", left);
    } else {
      EXPECT_EQ("", left);
    }
  }
}

// What stands at the project's name decides where the new file goes and
// whether the project is replaced at all.
TEST(RTFMStagingFile, WritesAtALinksTargetAndRefusesAReadOnlyOrMissingProject) {
  struct Case {
    const char* what;
    mode_t mode;           // the project file's mode
    bool link;             // the project is a link to the file elsewhere
    bool missing;          // the project file is gone
    bool readOnlyLater;    // made read-only between the write and the rename
    ReplaceProblem expected;
  } cases[] = {
      {"a plain project", 0644, false, false, false, VexoSafeFiles::kReplaceOk},
      {"a linked project", 0640, true, false, false, VexoSafeFiles::kReplaceOk},
      {"a read-only project", 0444, false, false, false, VexoSafeFiles::kReplaceReadOnly},
      {"a link to a read-only project", 0444, true, false, false, VexoSafeFiles::kReplaceReadOnly},
      {"made read-only during the job", 0644, false, false, true, VexoSafeFiles::kReplaceReadOnly},
      {"a project moved away", 0644, false, true, false, VexoSafeFiles::kReplaceMissing},
      {"a link whose project moved away", 0644, true, true, false, VexoSafeFiles::kReplaceMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testhome::makeTempDir("target");
    const std::string tmp = dir + "/tmp";
    const std::string elsewhere = dir + "/elsewhere";
    ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
    ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
    const std::string file = (c.link ? elsewhere : dir) + "/Film.aep";
    const std::string project = dir + "/Film.aep";
    const std::string rewritten = tmp + "/rewritten.aep";
    ASSERT_TRUE(testhome::writeFile(rewritten, "RIFX rewritten"));
    if (!c.missing) {
      ASSERT_TRUE(testhome::writeFile(file, "RIFX the user's project"));
      ASSERT_EQ(0, chmod(file.c_str(), c.mode));
    }
    if (c.link) {
      ASSERT_EQ(0, symlink(file.c_str(), project.c_str()));
    }

    Vexo_RTFMLeftovers leftovers(tmp);
    ASSERT_TRUE(leftovers.begin(project));
    ReplaceProblem problem = VexoSafeFiles::kReplaceOk;
    std::unique_ptr<Vexo_RTFMStagingFile> staging = leftovers.makeStagingFile(project, &problem);
    bool replaced = false;
    if (staging) {
      EXPECT_EQ(0u, staging->path().compare(0, (c.link ? elsewhere : dir).size() + 1,
                                            (c.link ? elsewhere : dir) + "/"))
          << staging->path();
      EXPECT_TRUE(staging->fill(rewritten.c_str()));
      if (c.readOnlyLater) {
        ASSERT_EQ(0, chmod(file.c_str(), 0444));
      }
      replaced = staging->putInPlace();
      problem = staging->problem();
      staging.reset();
    }
    EXPECT_EQ(c.expected, problem) << VexoSafeFiles::replaceProblemText(problem);
    EXPECT_EQ(c.expected == VexoSafeFiles::kReplaceOk, replaced);
    if (c.link) {
      struct stat st;
      ASSERT_EQ(0, lstat(project.c_str(), &st));
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link became a file";
    }
    if (c.missing) {
      EXPECT_FALSE(testhome::entryExists(file)) << "a missing project was made";
    } else {
      EXPECT_EQ(replaced ? "RIFX rewritten" : "RIFX the user's project", testhome::readFile(file));
      EXPECT_EQ(c.readOnlyLater ? 0444u : c.mode, modeOf(file));
    }
    EXPECT_EQ("", leftBeside(dir));
    EXPECT_EQ("", leftBeside(elsewhere));
  }
}

// The file the statuses go back into is fixed when the job begins: another
// user who swaps the project's name for a link to a private file of the
// user's (or puts another file there) at any step of the final write never
// gets that file replaced. The write is refused with the reason, and the
// name, the private file and the project file stay as they are.
TEST(RTFMStagingFile, ANameSwappedAfterTheJobBeganIsNeverWrittenThrough) {
  enum Step { kBeforeTheStagingFile, kAfterTheStagingFileIsMade, kAfterItIsWritten, kNever };
  struct Case {
    const char* what;
    Step step;
    bool linked;     // the project is a link to its file elsewhere
    bool otherFile;  // the swap puts another regular file at the name (else a link to the private file)
  } cases[] = {
      {"no swap", kNever, false, false},
      {"a link to the private file, before the new file is made", kBeforeTheStagingFile, false, false},
      {"a link to the private file, after the new file is made", kAfterTheStagingFileIsMade, false, false},
      {"a link to the private file, after the new file is written", kAfterItIsWritten, false, false},
      {"another file at the name, after the new file is written", kAfterItIsWritten, false, true},
      {"a linked project led to the private file, after the new file is written", kAfterItIsWritten, true, false},
      {"a linked project, no swap", kNever, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testhome::makeTempDir("swap");
    const std::string tmp = dir + "/tmp", elsewhere = dir + "/elsewhere";
    ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
    ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
    const std::string project = dir + "/Film.aep";
    const std::string file = c.linked ? elsewhere + "/Film.aep" : project;
    const std::string secret = elsewhere + "/secret.txt";
    const std::string rewritten = tmp + "/rewritten.aep";
    ASSERT_TRUE(testhome::writeFile(rewritten, "RIFX rewritten"));
    ASSERT_TRUE(testhome::writeFile(file, "RIFX the user's project"));
    ASSERT_TRUE(testhome::writeFile(secret, "the user's private file"));
    ASSERT_EQ(0, chmod(secret.c_str(), 0600));
    if (c.linked) {
      ASSERT_EQ(0, symlink(file.c_str(), project.c_str()));
    }
    VexoSafeFiles::ReplaceTarget fixed;  // when the job begins
    ASSERT_EQ(VexoSafeFiles::kReplaceOk, VexoSafeFiles::fixReplaceTarget(project.c_str(), &fixed));
    auto swap = [&](Step now) {
      if (now != c.step) return;
      ASSERT_EQ(0, rename(project.c_str(), (dir + "/moved.aep").c_str()));
      if (c.otherFile) {
        ASSERT_TRUE(testhome::writeFile(project, "another file"));
      } else {
        ASSERT_EQ(0, symlink(secret.c_str(), project.c_str()));
      }
    };

    Vexo_RTFMLeftovers leftovers(tmp);
    ASSERT_TRUE(leftovers.begin(fixed.path));
    swap(kBeforeTheStagingFile);
    ReplaceProblem problem = VexoSafeFiles::kReplaceOk;
    std::unique_ptr<Vexo_RTFMStagingFile> staging = leftovers.makeStagingFile(project, &problem, &fixed);
    bool replaced = false;
    if (staging) {
      swap(kAfterTheStagingFileIsMade);
      EXPECT_TRUE(staging->fill(rewritten.c_str()));
      swap(kAfterItIsWritten);
      replaced = staging->putInPlace();
      problem = staging->problem();
      staging.reset();
    }
    const bool swapped = c.step != kNever;
    EXPECT_EQ(swapped ? VexoSafeFiles::kReplaceTargetChanged : VexoSafeFiles::kReplaceOk, problem)
        << VexoSafeFiles::replaceProblemText(problem);
    EXPECT_EQ(!swapped, replaced);
    EXPECT_EQ("the user's private file", testhome::readFile(secret));
    EXPECT_EQ(0600u, modeOf(secret));
    EXPECT_TRUE(isRegular(secret));
    const std::string fileNow = swapped && !c.linked ? dir + "/moved.aep" : file;
    EXPECT_EQ(replaced ? "RIFX rewritten" : "RIFX the user's project", testhome::readFile(fileNow));
    if (swapped) {
      EXPECT_EQ(c.otherFile ? "another file" : "the user's private file", testhome::readFile(project));
    }
    EXPECT_EQ("", leftBeside(dir));
    EXPECT_EQ("", leftBeside(elsewhere));
  }
}

}  // namespace
