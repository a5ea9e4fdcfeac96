// The numbers the host gives the files of an image sequence, from a render
// job's frames: by the frame's place in the composition (without the
// display start) plus the project's starting frame, or from an output
// module's start number. And what clears a frame's name before a render
// writes the frame.
#include <grp.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "TestFiles.h"
#include "TestHome.h"
#include "VexoSequenceFileNumbers.h"

namespace {

TEST(SequenceFileNumbers, FramesBecomeTheHostsFileNumbers) {
  struct Case {
    const char* what;
    int firstFrame, lastFrame, displayStart, projectStart;
    bool fromStartNumber;
    uint32_t startNumber;
    int first, last;
  };
  const Case cases[] = {
      {"frames as they are", 0, 23, 0, 0, false, 0, 0, 23},
      {"a project numbered from 1", 0, 23, 0, 1, false, 0, 1, 24},
      {"a display start of 10 frames", 10, 33, 10, 0, false, 0, 0, 23},
      {"a display start of 10 and a project numbered from 1", 10, 33, 10, 1, false, 0, 1, 24},
      {"a negative display start", -5, 4, -5, 0, false, 0, 0, 9},
      {"a work area from frame 50 behind a display start of 250", 300, 399, 250, 0, false, 0, 50, 149},
      {"start number 7", 0, 23, 0, 1, true, 7, 7, 30},
      {"start number 7 ignores the display start and the project's numbering", 10, 33, 10, 1, true, 7, 7, 30},
      {"start number 0", 5, 9, 0, 3, true, 0, 0, 4},
      {"a start number beyond int", 0, 3, 0, 0, true, 4000000000u, INT32_MAX, INT32_MAX},
      {"numbers that run past int", INT32_MAX - 1, INT32_MAX, 0, 5, false, 0, INT32_MAX, INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VexoSequenceNumbering numbering;
    numbering.fromStartNumber = c.fromStartNumber;
    numbering.startNumber = c.startNumber;
    const VexoSequenceFileNumbers n =
        vexoSequenceFileNumbers(c.firstFrame, c.lastFrame, c.displayStart, c.projectStart, numbering);
    EXPECT_EQ(c.first, n.first);
    EXPECT_EQ(c.last, n.last);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Clearing a frame's name before a render writes the frame

namespace {

const uid_t kUser = 4253;   // the user who renders
const uid_t kOther = 4252;  // another user of the shared folder

// What stands at a name, and its owner: "file 4252", "pipe 0", "none".
std::string standing(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "none";
  const char* kind = S_ISREG(st.st_mode) ? "file" : S_ISLNK(st.st_mode) ? "link" : S_ISFIFO(st.st_mode) ? "pipe"
                     : S_ISDIR(st.st_mode) ? "folder" : "other";
  return std::string(kind) + " " + std::to_string(st.st_uid);
}

// Makes kind ('f' file, 'p' pipe, 'l' link, 'd' folder) at path, owned by
// owner.
void make(const std::string& path, char kind, uid_t owner) {
  switch (kind) {
    case 'f':
      ASSERT_TRUE(testhome::writeFile(path, "a frame\n"));
      break;
    case 'p':
      ASSERT_EQ(0, mkfifo(path.c_str(), 0666));
      break;
    case 'l':
      ASSERT_EQ(0, symlink("elsewhere.tif", path.c_str()));
      break;
    case 'd':
      ASSERT_EQ(0, mkdir(path.c_str(), 0755));
      break;
  }
  ASSERT_EQ(0, lchown(path.c_str(), owner, owner));
}

// vexoClearFrameName run as the user kUser in a child process: its result
// and reason.
std::string clearAsUser(const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out = "not the user";
    if (setgroups(0, nullptr) == 0 && setgid(kUser) == 0 && setuid(kUser) == 0) {
      std::string why;
      out = vexoClearFrameName(path, &why) ? "cleared" : "refused: " + why;
    }
    ssize_t n = write(fds[1], out.data(), out.size());
    _exit(n == ssize_t(out.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

}  // namespace

TEST(ClearFrameName, AFileOrLinkGoesAndAnythingElseIsRefusedAndLeft) {
  if (geteuid() != 0) GTEST_SKIP() << "other users' entries can be made only by the superuser";
  // The test's private root is the superuser's; the user passes through it.
  ASSERT_EQ(0, chmod(testhome::root().c_str(), 0711));
  const std::string dir = testhome::makeTempDir("clear");
  ASSERT_EQ(0, chmod(dir.c_str(), 0711));
  struct Case {
    const char* what;
    mode_t share;    // the shared folder's mode
    char kind;       // what stands at the frame's name
    uid_t owner;
    const char* result;
    const char* after;  // what stands there afterwards
  };
  const Case cases[] = {
      {"nothing", 01777, 0, kUser, "cleared", "none"},
      {"the user's file", 01777, 'f', kUser, "cleared", "none"},
      {"the user's link", 01777, 'l', kUser, "cleared", "none"},
      {"the user's pipe", 01777, 'p', kUser, "refused: a pipe stands at its name (not a regular file)", "pipe 4253"},
      {"the user's folder", 01777, 'd', kUser, "refused: a folder stands at its name (not a regular file)",
       "folder 4253"},
      {"another user's file, sticky", 01777, 'f', kOther,
       "refused: another user's file stands at its name and cannot be removed (Operation not permitted)", "file 4252"},
      {"another user's link, sticky", 01777, 'l', kOther,
       "refused: another user's link stands at its name and cannot be removed (Operation not permitted)", "link 4252"},
      {"another user's pipe, sticky", 01777, 'p', kOther,
       "refused: another user's pipe stands at its name (not a regular file)", "pipe 4252"},
      {"another user's folder, sticky", 01777, 'd', kOther,
       "refused: another user's folder stands at its name (not a regular file)", "folder 4252"},
      {"another user's file, open", 0777, 'f', kOther, "cleared", "none"},
      {"another user's link, open", 0777, 'l', kOther, "cleared", "none"},
      {"another user's pipe, open", 0777, 'p', kOther,
       "refused: another user's pipe stands at its name (not a regular file)", "pipe 4252"},
      {"another user's folder, open", 0777, 'd', kOther,
       "refused: another user's folder stands at its name (not a regular file)", "folder 4252"},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string share = dir + "/share" + std::to_string(k++);
    ASSERT_EQ(0, mkdir(share.c_str(), 0700));
    ASSERT_EQ(0, chmod(share.c_str(), c.share));
    const std::string frame = share + "/main_00001.tif";
    if (c.kind) {
      ASSERT_NO_FATAL_FAILURE(make(frame, c.kind, c.owner));
    }
    EXPECT_EQ(c.result, clearAsUser(frame));
    EXPECT_EQ(c.after, standing(frame));
    // A link's target is never touched.
    EXPECT_FALSE(testhome::entryExists(share + "/elsewhere.tif"));
  }
}

TEST(ClearFrameName, TheFailureNamesTheFirstFrameAndCountsTheOthers) {
  VexoTakenFrames taken;
  EXPECT_EQ(0, taken.count);
  taken.note("/s/main_00002.tif", "another user's pipe stands at its name (not a regular file)");
  EXPECT_EQ("Render-queue item 1 failed: its frame \"/s/main_00002.tif\" cannot be written: another user's pipe "
            "stands at its name (not a regular file).",
            taken.text("Render-queue item 1"));
  taken.note("/s/main_00004.tif", "a folder stands at its name (not a regular file)");
  EXPECT_EQ("Quevane item 3 failed: its frame \"/s/main_00002.tif\" cannot be written: another user's pipe stands "
            "at its name (not a regular file). 2 of its frames cannot be written; the first is named here.",
            taken.text("Quevane item 3"));
}
