// What a process reaches through a name in a folder others may write to:
// a link is followed only when it belongs to the process's user or to the
// owner of the folder that holds it (at every link of a chain), the link
// followed is the very link judged, a job that requires the note of the
// host's project acts only on the file noted as holding it, another user's
// file in a sticky folder counts as one that cannot be written, and a full
// folder is told before any work begins.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestHome.h"
#include "VexoSafeFiles.h"

// Every read of a link in this process passes here. When a test sets
// gBetweenJudgeAndRead, it runs once, just before the first read, as if
// another process acted between the moment a link was looked at and the
// moment it is read; gAfterRead runs just after that read.
namespace {
std::function<void()> gBetweenJudgeAndRead, gAfterRead;
}

extern "C" ssize_t readlinkat(int folder, const char* __restrict name, char* __restrict buffer, size_t size) noexcept {
  using Real = ssize_t (*)(int, const char*, char*, size_t);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "readlinkat"));
  std::function<void()> before, after;
  std::swap(before, gBetweenJudgeAndRead);
  std::swap(after, gAfterRead);
  if (before) before();
  const ssize_t n = real ? real(folder, name, buffer, size) : -1;
  if (after) after();
  return n;
}

namespace {

using namespace VexoSafeFiles;

const uid_t kOther = 4252;  // another user, who can write to the shared folder
const uid_t kUser = 4253;   // the user, where the test needs one who is not the superuser
const gid_t kGroup = 4254;  // a group both are in

// Runs fn in a child as uid (in group kGroup) and returns what it returned
// (0..255), or -1 when the child could not become that user.
int runAs(uid_t uid, const std::function<int()>& fn) {
  const pid_t child = fork();
  if (child == 0) {
    const gid_t groups[1] = {kGroup};
    if (setgroups(1, groups) != 0 || setresgid(kGroup, kGroup, kGroup) != 0 || setresuid(uid, uid, uid) != 0)
      _exit(255);
    _exit(fn());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
    return -1;
  return WEXITSTATUS(status);
}

class TrustedNames : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "files and links of other users can be made only by the superuser";
    base = testhome::makeTempDir("names");
    // Other users reach the folders of the test (and nothing else of it).
    const std::string root = testhome::root();
    ASSERT_EQ(0, stat(root.c_str(), &rootWas));
    ASSERT_EQ(0, chmod(root.c_str(), 0711));
    ASSERT_EQ(0, chmod(base.c_str(), 0711));
    shared = base + "/shared";
    ASSERT_EQ(0, mkdir(shared.c_str(), 0777));
    ASSERT_EQ(0, chmod(shared.c_str(), 0777));
    // The user's private project, in an owner-only folder.
    privateDir = base + "/private";
    ASSERT_EQ(0, mkdir(privateDir.c_str(), 0700));
    secret = privateDir + "/secret.aep";
    ASSERT_TRUE(testhome::writeFile(secret, "RIFXthe user's private project"));
    ASSERT_EQ(0, chmod(secret.c_str(), 0600));
    project = shared + "/proj.aep";
    forgetProjectFile();
  }
  void TearDown() override {
    forgetProjectFile();
    if (!base.empty()) chmod(testhome::root().c_str(), rootWas.st_mode & 07777);
  }
  // The two names swap what they hold, in one step.
  void exchange(const std::string& a, const std::string& b) {
    ASSERT_EQ(0, renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE)) << strerror(errno);
  }
  // A link at path to target, owned by owner.
  void link(const std::string& target, const std::string& path, uid_t owner) {
    ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
    ASSERT_EQ(0, lchown(path.c_str(), owner, kGroup));
  }

  std::string base, shared, privateDir, secret, project;
  struct stat rootWas = {};
};

// A table over what stands at the project's name: every way of reaching
// the project (trusting it, fixing the replacement's target, opening it for
// a copy, copying it by name) gives the same answer, and a refusal names
// the link and its owner.
TEST_F(TrustedNames, ALinkIsFollowedOnlyWhenItsOwnerMayDecideWhereTheNameLeads) {
  struct Case {
    const char* what;
    std::function<void()> make;
    ReplaceProblem expected;
    const char* named;  // in the refusal's sentence
  };
  const std::string own = base + "/own.aep";
  const std::vector<Case> cases = {
      {"the user's own file", [&] { ASSERT_TRUE(testhome::writeFile(project, "RIFXproject")); }, kReplaceOk, ""},
      {"a link of the user's", [&] { link(secret, project, 0); }, kReplaceOk, ""},
      {"a link of the owner of the folder that holds it",
       [&] {
         ASSERT_EQ(0, chown(shared.c_str(), kOther, kGroup));
         link(secret, project, kOther);
       },
       kReplaceOk, ""},
      {"a link of another user", [&] { link(secret, project, kOther); }, kReplaceLinkRefused, "user id 4252"},
      {"a chain with another user's link in the middle",
       [&] {
         link(shared + "/middle.aep", project, 0);
         link(secret, shared + "/middle.aep", kOther);
       },
       kReplaceLinkRefused, "middle.aep"},
      {"a chain of the user's links", [&] {
         link(shared + "/middle.aep", project, 0);
         link(secret, shared + "/middle.aep", 0);
       },
       kReplaceOk, ""},
      {"another user's link to nothing", [&] { link(base + "/none.aep", project, kOther); }, kReplaceLinkRefused,
       "proj.aep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, system(("rm -rf '" + shared + "' && mkdir -m 0777 '" + shared + "'").c_str()));
    ASSERT_EQ(0, chmod(shared.c_str(), 0777));
    c.make();
    TrustedFile file;
    std::string why;
    EXPECT_EQ(c.expected, file.trust(project, &why)) << why;
    EXPECT_NE(std::string::npos, why.find(c.named)) << why;
    ReplaceTarget fixed;
    EXPECT_EQ(c.expected, fixReplaceTarget(project.c_str(), &fixed));
    EXPECT_EQ(c.expected == kReplaceOk, fixed.known);
    std::string target;
    struct stat st;
    EXPECT_EQ(c.expected, findReplaceTarget(project.c_str(), &target, &st));
    const int fd = openTrustedForReading(project);
    EXPECT_EQ(c.expected == kReplaceOk, fd >= 0);
    if (fd >= 0) close(fd);
    // A copy by name follows the same rule: nothing of the private project
    // leaves through another user's link.
    const std::string copy = base + "/copy.aep";
    unlink(copy.c_str());
    EXPECT_EQ(c.expected == kReplaceOk, copyFile(project.c_str(), copy.c_str(), 0600));
    if (c.expected != kReplaceOk) {
      EXPECT_NE(0, access(copy.c_str(), F_OK));
    }
  }
  (void)own;
}

// The trusted file is held by its folder and identity: the copy comes from
// the file opened when it was trusted, and the name swapped for another
// user's link afterwards changes nothing of what is copied; the check
// after the swap refuses.
TEST_F(TrustedNames, ATrustedFileIsCopiedFromWhatWasTrustedNeverByTheNameAgain) {
  ASSERT_TRUE(testhome::writeFile(project, "RIFXthe shared project"));
  ASSERT_EQ(0, chmod(project.c_str(), 0640));
  ASSERT_EQ(0, chown(project.c_str(), 0, kGroup));
  TrustedFile file;
  ASSERT_EQ(kReplaceOk, file.trust(project));
  // Another user moves the project aside and puts a link to the private
  // project at its name.
  ASSERT_EQ(0, rename(project.c_str(), (shared + "/aside.aep").c_str()));
  link(secret, project, kOther);
  EXPECT_EQ(kReplaceLinkRefused, file.check());
  const std::string backups = base + "/backups";
  ASSERT_EQ(0, mkdir(backups.c_str(), 0755));
  const int folder = open(backups.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  // The file it held is gone from its name: nothing is copied.
  EXPECT_FALSE(file.copyToNew(folder, "proj_1.aep"));
  EXPECT_NE(0, faccessat(folder, "proj_1.aep", F_OK, 0));
  // Put back, the copy is the shared project with no wider bits than it
  // and its group.
  ASSERT_EQ(0, unlink(project.c_str()));
  ASSERT_EQ(0, rename((shared + "/aside.aep").c_str(), project.c_str()));
  ASSERT_TRUE(file.copyToNew(folder, "proj_1.aep"));
  EXPECT_EQ("RIFXthe shared project", testhome::readFile(backups + "/proj_1.aep"));
  struct stat st;
  ASSERT_EQ(0, fstatat(folder, "proj_1.aep", &st, AT_SYMLINK_NOFOLLOW));
  EXPECT_EQ(0u, st.st_mode & 0137) << std::oct << (st.st_mode & 07777);
  EXPECT_EQ(kGroup, st.st_gid);
  // Never over what is there.
  EXPECT_FALSE(file.copyToNew(folder, "proj_1.aep"));
  close(folder);
}

// The link at the project's name is read through the descriptor of the
// link that was judged, never looked up by its name again: another user
// who swaps a link of theirs in just before the read, and the user's back
// just after it, is not followed.
TEST_F(TrustedNames, TheLinkFollowedIsTheLinkJudged) {
  const std::string own = base + "/own.aep";
  ASSERT_TRUE(testhome::writeFile(own, "RIFXthe user's shared project"));
  link(own, project, 0);
  const std::string theirs = shared + "/theirs.aep", aside = shared + "/aside.aep";
  link(secret, theirs, kOther);
  bool swapped = false;
  gBetweenJudgeAndRead = [&] {
    swapped = rename(project.c_str(), aside.c_str()) == 0 && rename(theirs.c_str(), project.c_str()) == 0;
  };
  gAfterRead = [&] {
    if (swapped) swapped = rename(project.c_str(), theirs.c_str()) == 0 && rename(aside.c_str(), project.c_str()) == 0;
  };
  TrustedFile file;
  std::string why;
  ASSERT_EQ(kReplaceOk, file.trust(project, &why)) << why;
  EXPECT_TRUE(swapped) << "the swap around the read was not made";
  EXPECT_EQ(own, file.path());
  const int fd = file.openForReading();
  ASSERT_GE(fd, 0);
  char buffer[64] = {};
  EXPECT_EQ("RIFXthe user's shared project", std::string(buffer, size_t(read(fd, buffer, sizeof buffer - 1))));
  close(fd);
  gBetweenJudgeAndRead = nullptr;
  gAfterRead = nullptr;
}

// As the host's open or save when the file holds the project the host
// holds, or does not.
HoldsProject holds(bool answer) {
  return [answer](int fd, std::string* why) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (!answer) *why = "the render queues differ";
    return answer;
  };
}

// After the note, a job that requires it acts only on the file noted: what
// changes beside it, the links and folders the user's path went through at
// the open, and the user's own link to the same file keep it reachable;
// anything that makes the path lead to another file (another project of the
// user's among them, whoever exchanged the folders, and whatever the mode
// bits of the folders say) is refused with the path and the reason.
// The project lies in "shared/proj", "shared" open to everyone.
TEST_F(TrustedNames, AJobReachesOnlyTheFileNotedAsHoldingTheProject) {
  struct Case {
    const char* what;
    const char* path;                 // the project's path under the shared folder
    std::function<void()> afterNote;  // what happens between the note and the job
    ReplaceProblem expected;
  };
  const std::string otherProject = privateDir + "/proj.aep";
  const std::string sharedProj = shared + "/proj";
  // Another owner-only folder of the user's.
  const std::string secondDir = base + "/second";
  ASSERT_EQ(0, mkdir(secondDir.c_str(), 0700));
  auto save = [&](const std::string& at, uid_t owner) {
    ASSERT_TRUE(testhome::writeFile(at + ".new", "RIFXsaved"));
    ASSERT_EQ(0, chown((at + ".new").c_str(), owner, kGroup));
    ASSERT_EQ(0, rename((at + ".new").c_str(), at.c_str()));
  };
  const std::vector<Case> cases = {
      {"nothing changed", "proj/proj.aep", [] {}, kReplaceOk},
      {"a colleague saves another file into the project's folder", "proj/proj.aep",
       [&] { save(sharedProj + "/theirs.aep", kOther); }, kReplaceOk},
      {"the project's folder touched and given an attribute", "proj/proj.aep",
       [&] {
         ASSERT_EQ(0, utimensat(AT_FDCWD, sharedProj.c_str(), nullptr, 0));
         ASSERT_EQ(0, chmod(sharedProj.c_str(), 0775));
       },
       kReplaceOk},
      {"a colleague's link on the path, there at the open", "current/proj.aep", [] {}, kReplaceOk},
      {"the file moved to another folder of the user's, the user's own link put at the name", "proj/proj.aep",
       [&] {
         ASSERT_EQ(0, rename((sharedProj + "/proj.aep").c_str(), (base + "/moved.aep").c_str()));
         link(base + "/moved.aep", sharedProj + "/proj.aep", 0);
       },
       kReplaceNotTheOpenedFile},
      {"a second name of the file in an owner-only folder of the user's, the project's folder swapped for another "
       "user's link to it",
       "proj/proj.aep",
       [&] {
         ASSERT_EQ(0, ::link((sharedProj + "/proj.aep").c_str(), (secondDir + "/proj.aep").c_str()));
         ASSERT_EQ(0, rename(sharedProj.c_str(), (shared + "/proj-aside").c_str()));
         link(secondDir, sharedProj, kOther);
       },
       kReplaceNotTheOpenedFile},
      {"the folder swapped for another user's link to an owner-only folder of the user's", "proj/proj.aep",
       [&] {
         ASSERT_EQ(0, rename(sharedProj.c_str(), (shared + "/proj-aside").c_str()));
         link(privateDir, sharedProj, kOther);
       },
       kReplaceNotTheOpenedFile},
      {"the user's own folders exchanged where everyone may write", "proj/proj.aep",
       [&] { exchange(sharedProj, shared + "/other"); }, kReplaceNotTheOpenedFile},
      {"the user's own folders exchanged in a sticky folder", "proj/proj.aep",
       [&] {
         ASSERT_EQ(0, chmod(shared.c_str(), 01777));
         exchange(sharedProj, shared + "/other");
       },
       kReplaceNotTheOpenedFile},
      {"the user's own folders exchanged in a folder only the user may write to", "proj/proj.aep",
       [&] {
         ASSERT_EQ(0, chmod(shared.c_str(), 0755));
         exchange(sharedProj, shared + "/other");
       },
       kReplaceNotTheOpenedFile},
      {"two of the user's projects exchanged in the project's folder", "proj/proj.aep",
       [&] {
         ASSERT_TRUE(testhome::writeFile(sharedProj + "/second.aep", "RIFXthe user's second project"));
         exchange(sharedProj + "/proj.aep", sharedProj + "/second.aep");
       },
       kReplaceNotTheOpenedFile},
      {"a colleague's save at the project's name", "proj/proj.aep", [&] { save(sharedProj + "/proj.aep", kOther); },
       kReplaceNotTheOpenedFile},
      {"a colleague's link on the path, pointed elsewhere since", "current/proj.aep",
       [&] {
         ASSERT_EQ(0, unlink((shared + "/current").c_str()));
         link(privateDir, shared + "/current", kOther);
       },
       kReplaceNotTheOpenedFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forgetProjectFile();
    ASSERT_EQ(0, system(("rm -rf '" + shared + "' && mkdir -m 0777 '" + shared + "'").c_str()));
    ASSERT_EQ(0, chmod(shared.c_str(), 0777));
    unlink(otherProject.c_str());
    ASSERT_TRUE(testhome::writeFile(otherProject, "RIFXthe user's other private project"));
    ASSERT_EQ(0, chmod(otherProject.c_str(), 0600));
    ASSERT_EQ(0, mkdir(sharedProj.c_str(), 0755));
    ASSERT_TRUE(testhome::writeFile(sharedProj + "/proj.aep", "RIFXopened"));
    // Another folder of the user's, holding another project of that name.
    ASSERT_EQ(0, mkdir((shared + "/other").c_str(), 0755));
    ASSERT_TRUE(testhome::writeFile(shared + "/other/proj.aep", "RIFXthe user's other shared project"));
    // A colleague's "current" link to the version folder.
    link("proj", shared + "/current", kOther);
    const std::string path = shared + "/" + c.path;
    std::string why;
    ASSERT_TRUE(noteProjectFile(path, holds(true), nullptr, &why)) << why;
    c.afterNote();
    TrustedFile file;
    EXPECT_EQ(c.expected, file.trust(path, &why, true)) << why;
    if (c.expected == kReplaceOk) {
      EXPECT_EQ("RIFXopened", testhome::readFile(file.path()));
    } else {
      EXPECT_NE(std::string::npos, why.find(path + " no longer leads to the file that held the project")) << why;
      EXPECT_FALSE(file.known());
      // Without the note's requirement only the link rule applies.
      EXPECT_NE(kReplaceNotTheOpenedFile, file.trust(path, &why));
    }
    EXPECT_EQ("RIFXthe user's other private project", testhome::readFile(otherProject));
    unlink((secondDir + "/proj.aep").c_str());
  }
}

// The note is tied only to a file that holds the project the host holds
// (and, after a write of this process, only to the very file written,
// reached through the folder it was put into, under its name): an
// untied note, or none, refuses a job that requires it until the project
// is saved again. Only the host's current project is noted: a later note
// replaces the last one, and the descriptors it held are closed, so that
// many saves under new names hold no more than one file and one folder.
TEST_F(TrustedNames, ANoteIsTiedOnlyToAFileThatHoldsTheHostsProject) {
  const std::string path = shared + "/proj.aep";
  ASSERT_TRUE(testhome::writeFile(path, "RIFXopened"));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // The file as this process would hold it from its write, and another
  // file beside it.
  const std::string aside = shared + "/aside.aep";
  ASSERT_TRUE(testhome::writeFile(aside, "RIFXanother"));
  const int writtenFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const int otherFd = open(aside.c_str(), O_RDONLY | O_CLOEXEC);
  const int folderFd = open(shared.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(writtenFd, 0);
  ASSERT_GE(otherFd, 0);
  ASSERT_GE(folderFd, 0);
  const WrittenFile same = WrittenFile::of(writtenFd, folderFd, "proj.aep");
  const WrittenFile another = WrittenFile::of(otherFd, folderFd, "proj.aep");
  // The very file written, but under its second name in another folder.
  const std::string elsewhere = base + "/elsewhere";
  ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
  ASSERT_EQ(0, ::link(path.c_str(), (elsewhere + "/proj.aep").c_str()));
  close(writtenFd);
  close(otherFd);
  close(folderFd);
  ASSERT_TRUE(same.known());
  struct Case {
    const char* what;
    std::string path;
    bool holdsProject;
    const WrittenFile* written;
    bool tied;
    const char* told;  // in the job's refusal
  };
  const std::vector<Case> cases = {
      {"the file holds the host's project", path, true, nullptr, true, ""},
      {"the file holds another project", path, false, nullptr, false,
       "does not hold the project the host holds: the render queues differ"},
      {"the file this process wrote, holding the host's project", path, true, &same, true, ""},
      {"another file than the one this process wrote", path, true, &another, false,
       "is not the file written just before"},
      {"the file this process wrote, holding another project", path, false, &same, false,
       "does not hold the project the host holds"},
      {"the file this process wrote, reached under its second name in another folder", elsewhere + "/proj.aep", true,
       &same, false, "is not the file written just before"},
      {"nothing at the path", shared + "/none.aep", true, nullptr, false, "leads to no regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forgetProjectFile();
    std::string why;
    EXPECT_EQ(c.tied, noteProjectFile(c.path, holds(c.holdsProject), c.written, &why)) << why;
    EXPECT_EQ(c.path, notedProjectPath());
    TrustedFile file;
    std::string refused;
    const ReplaceProblem problem = file.trust(c.path, &refused, true);
    if (c.tied) {
      EXPECT_EQ(kReplaceOk, problem) << refused;
      continue;
    }
    EXPECT_NE(kReplaceOk, problem);
    EXPECT_NE(std::string::npos, refused.find(c.told)) << refused;
    EXPECT_FALSE(file.known());
    if (problem != kReplaceNotTheOpenedFile) continue;
    EXPECT_NE(std::string::npos, refused.find("Please save the project")) << refused;
    // Saved again, holding what the host holds: the file is the project's.
    ASSERT_TRUE(noteProjectFile(c.path, holds(true)));
    EXPECT_EQ(kReplaceOk, file.trust(c.path, &refused, true)) << refused;
  }
  // No note at all, or one of another path: refused the same way.
  forgetProjectFile();
  TrustedFile file;
  std::string refused;
  EXPECT_EQ(kReplaceNotTheOpenedFile, file.trust(path, &refused, true));
  EXPECT_NE(std::string::npos, refused.find(path + " is not tied to the open project")) << refused;
  // Many saves under new names: one file and its folder held, whatever the
  // count.
  auto openDescriptors = [] { return testhome::listFolder("/proc/self/fd").size(); };
  const size_t before = openDescriptors();
  for (int i = 0; i < 300; ++i) {
    const std::string saved = shared + "/save-" + std::to_string(i) + ".aep";
    ASSERT_TRUE(testhome::writeFile(saved, "RIFXsaved"));
    ASSERT_TRUE(noteProjectFile(saved, holds(true)));
  }
  EXPECT_LE(openDescriptors(), before + 2);
  EXPECT_EQ(kReplaceNotTheOpenedFile, file.trust(path, &refused, true));
  // A project without a file: nothing held.
  forgetProjectFile();
  EXPECT_LE(openDescriptors(), before);
  EXPECT_EQ("", notedProjectPath());
}

// A replacement target fixed at a job's start holds the folder the file lay
// in: the end writes only there, and only while the path, walked again
// to be compared, still leads to that very file in that very folder.
TEST_F(TrustedNames, TheReplacementGoesIntoTheFolderHeldSinceTheStart) {
  const std::string sharedProj = shared + "/proj";
  const std::string path = sharedProj + "/proj.aep";
  const std::string source = base + "/statuses.aep";
  ASSERT_TRUE(testhome::writeFile(source, "RIFXwith statuses"));
  struct Case {
    const char* what;
    std::function<void()> afterStart;
    ReplaceProblem expected;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [] {}, kReplaceOk},
      {"the project's folder exchanged with another folder of the user's holding a project of that name",
       [&] { exchange(sharedProj, shared + "/other"); }, kReplaceTargetChanged},
      {"the project's folder swapped for another user's link to the user's other folder",
       [&] {
         ASSERT_EQ(0, rename(sharedProj.c_str(), (shared + "/aside").c_str()));
         link(shared + "/other", sharedProj, kOther);
       },
       kReplaceTargetChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, system(("rm -rf '" + shared + "' && mkdir -m 0777 '" + shared + "'").c_str()));
    ASSERT_EQ(0, chmod(shared.c_str(), 0777));
    ASSERT_EQ(0, mkdir(sharedProj.c_str(), 0755));
    ASSERT_TRUE(testhome::writeFile(path, "RIFXopened"));
    ASSERT_EQ(0, mkdir((shared + "/other").c_str(), 0700));
    ASSERT_TRUE(testhome::writeFile(shared + "/other/proj.aep", "RIFXthe user's other project"));
    ASSERT_EQ(0, chmod((shared + "/other/proj.aep").c_str(), 0600));
    ASSERT_TRUE(noteProjectFile(path, holds(true)));
    TrustedFile file;
    std::string why;
    ASSERT_EQ(kReplaceOk, file.trust(path, &why, true)) << why;
    const ReplaceTarget held = file.target();
    const int other = open((shared + "/other").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    c.afterStart();
    ReplaceProblem problem = kReplaceOk;
    EXPECT_EQ(c.expected == kReplaceOk, replaceWithCopy(source.c_str(), path.c_str(), &problem, &held));
    EXPECT_EQ(c.expected, problem) << replaceProblemText(problem);
    // The user's other project, wherever its folder went, is untouched.
    EXPECT_EQ("RIFXthe user's other project", testhome::readFile(pathOfFolder(other) + "/proj.aep"));
    close(other);
    // The held folder's file: replaced only when nothing changed.
    const std::string heldFolder = pathOfFolder(held.folder->fd());
    EXPECT_EQ(c.expected == kReplaceOk ? "RIFXwith statuses" : "RIFXopened",
              testhome::readFile(heldFolder + "/proj.aep"));
  }
}

// In a sticky folder, another user's file that the user may write (its
// group) still cannot be replaced by the user: the one rule says so, with
// the reason, at the check and at the replacement; the folder's owner and
// the file's owner may.
TEST_F(TrustedNames, AnotherUsersFileInAStickyFolderCannotBeReplaced) {
  const std::string source = base + "/update.aep";
  ASSERT_TRUE(testhome::writeFile(source, "RIFXupdated"));
  ASSERT_EQ(0, chmod(source.c_str(), 0644));
  struct Case {
    const char* what;
    mode_t folderMode;
    uid_t folderOwner, fileOwner, as;
    WriteAccess expected;
  } cases[] = {
      {"another user's 0664 file in a 1777 folder", 01777, 0, kOther, kUser, kNotReplaceableInFolder},
      {"another user's 0664 file in a 0777 folder", 0777, 0, kOther, kUser, kMayWrite},
      {"the user's own file in a 1777 folder", 01777, 0, kUser, kUser, kMayWrite},
      {"another user's file in the user's own 1777 folder", 01777, kUser, kOther, kUser, kMayWrite},
      {"another user's file in a 1777 folder, as the superuser", 01777, 0, kOther, 0, kMayWrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, system(("rm -rf '" + shared + "' && mkdir '" + shared + "'").c_str()));
    ASSERT_EQ(0, chown(shared.c_str(), c.folderOwner, kGroup));
    ASSERT_EQ(0, chmod(shared.c_str(), c.folderMode));
    ASSERT_TRUE(testhome::writeFile(project, "RIFXtheirs"));
    ASSERT_EQ(0, chown(project.c_str(), c.fileOwner, kGroup));
    ASSERT_EQ(0, chmod(project.c_str(), 0664));
    const std::string path = project;
    const int answer = runAs(c.as == 0 ? 0 : c.as, [&]() {
      const WriteAccess access = writeAccessAt(AT_FDCWD, path.c_str());
      std::string target;
      struct stat st;
      const ReplaceProblem found = findReplaceTarget(path.c_str(), &target, &st);
      ReplaceProblem problem = kReplaceOk;
      const bool replaced = replaceWithCopy(source.c_str(), path.c_str(), &problem);
      // access, then whether the check and the replacement agree with it.
      const bool agree = found == replaceProblemOf(access) && replaced == (access == kMayWrite) &&
                         (replaced || problem == replaceProblemOf(access));
      return int(access) * 2 + (agree ? 1 : 0);
    });
    ASSERT_GE(answer, 0);
    EXPECT_EQ(int(c.expected), answer / 2);
    EXPECT_EQ(1, answer % 2) << "the check and the replacement disagree";
    EXPECT_EQ(c.expected == kMayWrite ? "RIFXupdated" : "RIFXtheirs", testhome::readFile(project));
  }
  EXPECT_NE(std::string::npos,
            std::string(replaceProblemText(kReplaceNotReplaceable)).find("in a folder that lets only the owner replace it"));
}

// A full folder takes a new empty file but not its data: the data check
// tells it (a small file system of its own, in a private mount namespace).
TEST_F(TrustedNames, AFullFolderIsToldByItsData) {
  const std::string small = base + "/small";
  ASSERT_EQ(0, mkdir(small.c_str(), 0700));
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
      _exit(77);
    int error = 0;
    const bool emptyBefore = folderTakesData(small.c_str(), &error, 4096);
    // Filled to the last block.
    const int fd = open((small + "/fill").c_str(), O_WRONLY | O_CREAT, 0600);
    std::vector<char> block(4096, 'x');
    while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
    }
    if (fd >= 0) close(fd);
    const bool takesNew = folderTakesNewFile(small.c_str(), nullptr);
    const bool takesData = folderTakesData(small.c_str(), &error, 4096);
    _exit(emptyBefore && takesNew && !takesData && error == ENOSPC ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(0, WEXITSTATUS(status));
  int error = 0;
  EXPECT_TRUE(folderTakesData(small.c_str(), &error));
  EXPECT_EQ(std::vector<std::string>{}, testhome::listFolder(small));
}

}  // namespace

namespace {

using namespace VexoSafeFiles;

// What ties a queue row to its project: kept as text in the row, read back
// whole or not at all, and trusted only in the tied folder: a new file the
// user saved there keeps the tie, the path led into another folder (the
// user's own earlier version through another user's link, or two of the
// user's folders exchanged) does not.
TEST_F(TrustedNames, ARowsTieLeadsOnlyIntoTheFolderItWasTakenIn) {
  const std::string proj = shared + "/proj", path = proj + "/Project.aep";
  ASSERT_EQ(0, mkdir(proj.c_str(), 0755));
  ASSERT_TRUE(testhome::writeFile(path, "RIFXthe user's project"));
  const std::string earlier = privateDir + "/earlier";
  ASSERT_EQ(0, mkdir(earlier.c_str(), 0755));
  ASSERT_TRUE(testhome::writeFile(earlier + "/Project.aep", "RIFXthe user's earlier version"));
  TrustedFile first;
  ASSERT_EQ(kReplaceOk, first.trust(path));
  const ProjectTie tie = first.tie();
  ASSERT_TRUE(tie.known);
  // The text a row keeps, and only that text, reads back.
  EXPECT_EQ(tie.text(), ProjectTie::parse(tie.text()).text());
  for (const std::string& bad : {std::string(), std::string("folder=1:2:3"), tie.text() + " ", "x" + tie.text(),
                                 std::string("folder=-1:2:3 file=4:5:6"),
                                 std::string("folder=1:2:99999999999999999999 file=4:5:6")})
    EXPECT_FALSE(ProjectTie::parse(bad).known) << bad;

  // The user saves: a new file in the same folder keeps the tie.
  ASSERT_TRUE(testhome::writeFile(path + ".new", "RIFXthe user's project, saved"));
  ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
  TrustedFile again;
  EXPECT_EQ(kReplaceOk, again.trustTied(path, tie));
  EXPECT_EQ("RIFXthe user's project, saved", testhome::readFile(again.path()));

  struct Row {
    const char* what;
    std::function<void()> lead, back;
  };
  const std::string toEarlier = shared + "/to-earlier";
  ASSERT_NO_FATAL_FAILURE(link(earlier, toEarlier, kOther));
  const std::vector<Row> rows = {
      {"another user's link to the user's earlier version exchanged in for the folder",
       [&] { exchange(proj, toEarlier); }, [&] { exchange(proj, toEarlier); }},
      {"the user's earlier version's folder exchanged in by rename", [&] { exchange(proj, earlier); },
       [&] { exchange(proj, earlier); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.lead();
    TrustedFile led;
    std::string why;
    EXPECT_EQ(kReplaceNotTheOpenedFile, led.trustTied(path, tie, &why));
    EXPECT_FALSE(led.known());
    EXPECT_NE(std::string::npos, why.find("leads into another folder now")) << why;
    // Without a tie the walk goes wherever the path leads.
    TrustedFile untied;
    EXPECT_EQ(kReplaceOk, untied.trustTied(path, ProjectTie()));
    row.back();
  }
  EXPECT_EQ("RIFXthe user's earlier version", testhome::readFile(earlier + "/Project.aep"));
}

// A row queued before ties were kept is trusted only where no other user
// can rename anything on the way to its project.
TEST_F(TrustedNames, OnlyAPathNoOtherUserCanRenameOnIsTrustedWithoutATie) {
  auto file = [&](const std::string& folder, mode_t mode, uid_t owner, uid_t fileOwner) {
    EXPECT_EQ(0, mkdir(folder.c_str(), 0700));
    EXPECT_EQ(0, chmod(folder.c_str(), mode));
    EXPECT_EQ(0, chown(folder.c_str(), owner, kGroup));
    const std::string path = folder + "/Project.aep";
    EXPECT_TRUE(testhome::writeFile(path, "RIFX"));
    EXPECT_EQ(0, chown(path.c_str(), fileOwner, kGroup));
    return path;
  };
  struct Row {
    const char* what;
    std::string path;
    bool trusted;
  };
  const std::vector<Row> rows = {
      {"the user's owner-only folder", file(privateDir + "/mine", 0700, 0, 0), true},
      {"the user's folder others may read", file(privateDir + "/readable", 0755, 0, 0), true},
      {"a folder everyone may write to", file(shared + "/open", 0777, 0, 0) , false},
      {"in the folder everyone may write to (the shared folder on the way)",
       file(shared + "/mine", 0755, 0, 0), false},
      {"a group-writable folder", file(privateDir + "/group", 0775, 0, 0), false},
      {"a sticky folder of the user's, the user's file", file(privateDir + "/sticky", 01777, 0, 0), true},
      {"a sticky folder of the user's, another user's file", file(privateDir + "/sticky-other", 01777, 0, kOther),
       false},
      {"a sticky folder of another user's", file(privateDir + "/sticky-theirs", 01777, kOther, 0), false},
      {"a folder of another user's", file(privateDir + "/theirs", 0755, kOther, 0), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string where;
    EXPECT_EQ(row.trusted, onlyUserRenamesOnPath(row.path, &where)) << where;
    if (!row.trusted) {
      EXPECT_NE(std::string::npos, where.find("another user can rename")) << where;
    }
  }
  // A link of the user's in the folder part leads the walk: the folders it
  // leads through count.
  const std::string viaLink = privateDir + "/via";
  ASSERT_EQ(0, symlink((shared + "/mine").c_str(), viaLink.c_str()));
  EXPECT_FALSE(onlyUserRenamesOnPath(viaLink + "/Project.aep"));
}

// What is missing on the way of a path is named: the first folder that is
// not there, or the file itself; nothing for a path that leads somewhere.
TEST_F(TrustedNames, WhatIsMissingOnAPathIsNamed) {
  const std::string folder = base + "/proj", file = folder + "/Project.aep";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  ASSERT_TRUE(testhome::writeFile(base + "/plain", "x"));
  struct Row {
    const char* what;
    std::string path;
    std::string told;
  };
  const std::vector<Row> rows = {
      {"the file missing", file, "the file " + file + " is missing"},
      {"its folder missing", base + "/gone/Project.aep", "the folder " + base + "/gone is missing"},
      {"two folders missing", base + "/gone/deeper/Project.aep", "the folder " + base + "/gone is missing"},
      {"a file where a folder should be", base + "/plain/Project.aep", base + "/plain is no folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.told, missingOnPath(row.path));
  }
  ASSERT_TRUE(testhome::writeFile(file, "project"));
  EXPECT_EQ("", missingOnPath(file));
  EXPECT_EQ("", missingOnPath(folder));
}

}  // namespace
