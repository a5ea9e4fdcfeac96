// The project copy beside the project, in a folder others can write to
// (not sticky): another user renames the job's private copy folder aside
// and puts at its name a link to an owner-only folder of the user's that
// holds a private "Film.aep.bak". The copy, the instances' copies beside it
// and the removal at the end reach only the folder that was made, through
// its held descriptor: the user's file behind the link is never written,
// and the folder moved aside keeps nothing of the user's. A path handed to
// the instances never comes to mean another folder once the job has ended.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "PlatformUtilities.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "VexoSafeFiles.h"
#include "Vexo_ProjectCopyBeside.h"

namespace {

const uid_t kOtherUser = 4242;

// Runs body in a child of the other user (as the superuser; else as the
// user, whom the held descriptor meets the same way); true when it
// returned true.
bool asOtherUser(const std::function<bool()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
                           setresuid(kOtherUser, kOtherUser, kOtherUser) != 0))
      _exit(2);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The one copy folder beside the project ("" when none or several).
std::string copyFolderIn(const std::string& dir) {
  std::string found;
  for (const std::string& name : testhome::listFolder(dir)) {
    if (name.find(".ambrel-") == std::string::npos) continue;
    if (!found.empty()) return "";
    found = name;
  }
  return found;
}

enum class Step { SaveCopy, InstanceCopy, NextJob };

TEST(ProjectCopyBeside, AFolderSwappedByAnotherUserIsNeverWrittenThrough) {
  struct Case {
    const char* what;
    std::vector<Step> before;  // before the swap
    std::vector<Step> after;   // after it
    std::vector<std::string> aside;  // the folder moved aside, before the job ends
  } cases[] = {
      {"swapped before the copy is saved", {}, {Step::SaveCopy, Step::InstanceCopy}, {"Film.aep.bak",
                                                                                       "Film.aep.bak.1.aep"}},
      {"swapped after the copy is saved", {Step::SaveCopy}, {Step::InstanceCopy}, {"Film.aep.bak",
                                                                                  "Film.aep.bak.1.aep"}},
      {"swapped, then the next job asks for its copy", {Step::SaveCopy}, {Step::NextJob, Step::SaveCopy}, {}},
  };
  struct stat rootWas;
  ASSERT_EQ(0, stat(testhome::root().c_str(), &rootWas));
  ASSERT_EQ(0, chmod(testhome::root().c_str(), 0711));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = testhome::makeTempDir("beside");
    ASSERT_EQ(0, chmod(base.c_str(), 0711));
    const std::string dir = base + "/shared";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0777));
    ASSERT_EQ(0, chmod(dir.c_str(), 0777));
    const std::string project = dir + "/Film.aep";
    ASSERT_TRUE(testhome::writeFile(project, "RIFX the user's project"));
    const std::string privateFolder = base + "/private";
    ASSERT_EQ(0, mkdir(privateFolder.c_str(), 0700));
    const std::string victim = privateFolder + "/Film.aep.bak";
    ASSERT_TRUE(testhome::writeFile(victim, "the user's private file"));
    ASSERT_EQ(0, chmod(victim.c_str(), 0600));

    char hfs[1024] = {0};
    ASSERT_TRUE(PlatformUtilities::PosixToCFM(project.c_str(), hfs, sizeof hfs));
    Vexo_ProjectCopyBeside beside;
    std::string copy;
    ASSERT_TRUE(beside.make(hfs, &copy));
    const std::string name = copyFolderIn(dir);
    ASSERT_NE("", name);
    auto run = [&](Step step) {
      switch (step) {
        case Step::SaveCopy:
          // As the host saves the copy: by the path it is handed.
          ASSERT_TRUE(VexoSafeFiles::copyFile(project.c_str(), beside.copyPosix().c_str(), 0600));
          break;
        case Step::InstanceCopy:
          // As an instance copies it beside itself, named after it.
          ASSERT_TRUE(VexoSafeFiles::copyFile(beside.copyPosix().c_str(), (beside.copyPosix() + ".1.aep").c_str(),
                                              0600));
          break;
        case Step::NextJob:
          ASSERT_TRUE(beside.make(hfs, &copy));
          break;
      }
    };
    for (Step step : c.before) run(step);
    ASSERT_TRUE(asOtherUser([&] {
      return rename((dir + "/" + name).c_str(), (dir + "/aside").c_str()) == 0 &&
             symlink(privateFolder.c_str(), (dir + "/" + name).c_str()) == 0;
    }));
    for (Step step : c.after) run(step);
    EXPECT_EQ(c.aside, testhome::listFolder(dir + "/aside"));
    if (!c.aside.empty()) {
      EXPECT_EQ("RIFX the user's project", testhome::readFile(dir + "/aside/Film.aep.bak"));
    }
    beside.remove();

    EXPECT_EQ("the user's private file", testhome::readFile(victim));
    struct stat st;
    ASSERT_EQ(0, lstat(victim.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ((std::vector<std::string>{"Film.aep.bak"}), testhome::listFolder(privateFolder));
    // The other user's link stays; the folder moved aside keeps nothing;
    // nothing else of the job is left beside the project.
    EXPECT_TRUE(testhome::listFolder(dir + "/aside").empty());
    EXPECT_EQ((std::vector<std::string>{"Film.aep", name, "aside"}), testhome::listFolder(dir));
    ASSERT_EQ(0, lstat((dir + "/" + name).c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
  chmod(testhome::root().c_str(), rootWas.st_mode & 07777);
}

// The job ends while an instance still carries out a request through the
// path it was handed ("/proc/<pid>/fd/<n>/..."): the number <n> is not
// handed to the next folder or file this process opens, and the late
// request makes nothing anywhere.
TEST(ProjectCopyBeside, AHandedPathNeverComesToMeanAnotherFolder) {
  const std::string dir = testhome::makeTempDir("beside");
  const std::string project = dir + "/Film.aep";
  ASSERT_TRUE(testhome::writeFile(project, "RIFX the user's project"));
  char hfs[1024] = {0};
  ASSERT_TRUE(PlatformUtilities::PosixToCFM(project.c_str(), hfs, sizeof hfs));
  auto heldPrefix = [](const std::string& copy) { return copy.substr(0, copy.rfind('/') + 1); };

  std::string first;
  {
    Vexo_ProjectCopyBeside beside;
    std::string copy;
    ASSERT_TRUE(beside.make(hfs, &copy));
    first = beside.copyPosix();
    ASSERT_EQ(0u, first.find("/proc/")) << first;
    ASSERT_TRUE(VexoSafeFiles::copyFile(project.c_str(), first.c_str(), 0600));
  }  // the job ends: its folder goes
  EXPECT_EQ((std::vector<std::string>{"Film.aep"}), testhome::listFolder(dir));
  const std::string oldHeld = heldPrefix(first);
  const int oldNumber = atoi(oldHeld.substr(oldHeld.rfind("/fd/") + 4).c_str());

  // What the process opens next: the next job's folder, and plain files.
  Vexo_ProjectCopyBeside next;
  std::string copy;
  ASSERT_TRUE(next.make(hfs, &copy));
  EXPECT_NE(oldHeld, heldPrefix(next.copyPosix()));
  std::vector<int> opened;
  for (int i = 0; i < 8; ++i) opened.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
  for (int fd : opened) EXPECT_NE(oldNumber, fd);

  // The late request: an instance's save beside the old copy.
  EXPECT_FALSE(VexoSafeFiles::copyFile(project.c_str(), (first + "-pR").c_str(), 0600));
  const std::string nextFolder = copyFolderIn(dir);
  ASSERT_NE("", nextFolder);
  EXPECT_TRUE(testhome::listFolder(dir + "/" + nextFolder).empty());
  for (int fd : opened) close(fd);
  next.remove();
  EXPECT_EQ((std::vector<std::string>{"Film.aep"}), testhome::listFolder(dir));
}

}  // namespace
