// Whether a movie can take its name when it is finished: the check a render
// job makes at its start, and the system's own answer to the rename that
// puts a finished movie in place. Each case is judged in a child process
// that may not act as any file's owner (as a plain user), and the check
// must agree with the rename.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestHome.h"
#include "Vexo_RTFMStartChecks.h"

namespace {

const uid_t kOther = 4252;  // the owner of the entry at the movie's name
const uid_t kThird = 4253;  // the owner of the shared folder

// The process's effective capabilities without the right to act as any
// file's owner. False when they cannot be changed.
bool dropActAsAnyOwner() {
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_FOWNER / 32].effective &= ~(1u << (CAP_FOWNER % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

// In a child: the check's answer for path, and whether a new file could be
// renamed over what stands there. 0: nothing in the way and renamed; 1:
// refused and not renamed; 2: the two disagree; 3: the child could not run.
int judgeInChild(const std::string& path, bool asAnyOwner, std::string* reason) {
  int out[2];
  if (pipe(out) != 0) return 3;
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    if (!asAnyOwner && !dropActAsAnyOwner()) _exit(3);
    const std::string why = vexoRTFMMovieNameProblem(path);
    if (!why.empty() && write(out[1], why.data(), why.size()) < 0) _exit(3);
    const std::string fresh = path.substr(0, path.rfind('/') + 1) + ".fresh-movie";
    const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) _exit(3);
    close(fd);
    const bool renamed = rename(fresh.c_str(), path.c_str()) == 0;
    if (!renamed) unlink(fresh.c_str());
    _exit(why.empty() == renamed ? (renamed ? 0 : 1) : 2);
  }
  close(out[1]);
  char buffer[1024];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) reason->append(buffer, size_t(n));
  close(out[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 3;
  return WEXITSTATUS(status);
}

TEST(MovieNameCheck, WhatTheRenameCannotReplaceIsToldBeforeItFails) {
  if (geteuid() != 0) GTEST_SKIP() << "files of other users can be made only by the superuser";
  const std::string base = testhome::makeTempDir("moviename");
  const std::string shared = base + "/shared";
  const std::string movie = shared + "/film.mov";
  struct Case {
    const char* what;
    mode_t folderMode;
    uid_t folderOwner;
    // What stands at the movie's name: nothing, a file, a link or an empty
    // folder, and whose.
    enum Entry { kNothing, kFile, kLink, kFolder } entry;
    uid_t entryOwner;
    bool asAnyOwner;  // the child keeps the superuser's right to act as any owner
    std::string path;
    const char* told;  // the reason's words; null when nothing is in the way
  } cases[] = {
      {"nothing at the name", 01777, kThird, Case::kNothing, 0, false, movie, nullptr},
      {"another user's file in a sticky folder of a third", 01777, kThird, Case::kFile, kOther, false, movie,
       "a file of another user (user id 4252) stands at its name, in a folder that lets only the owner replace it"},
      {"another user's link in a sticky folder of a third", 01777, kThird, Case::kLink, kOther, false, movie,
       "a symbolic link of another user (user id 4252) stands at its name"},
      {"the same reached through a linked folder", 01777, kThird, Case::kFile, kOther, false,
       base + "/linked/film.mov", "a file of another user (user id 4252)"},
      {"another user's file in a folder without the sticky bit", 0777, kThird, Case::kFile, kOther, false, movie,
       nullptr},
      {"the user's own file in a sticky folder of a third", 01777, kThird, Case::kFile, 0, false, movie, nullptr},
      {"another user's file in the user's own sticky folder", 01777, 0, Case::kFile, kOther, false, movie, nullptr},
      {"another user's file in a sticky folder, as the superuser", 01777, kThird, Case::kFile, kOther, true, movie,
       nullptr},
      {"the user's own empty folder", 0700, 0, Case::kFolder, 0, false, movie,
       "a folder stands at its name (Is a directory), and a movie never replaces a folder"},
      {"another user's empty folder in a folder without the sticky bit, as the superuser", 0777, kThird,
       Case::kFolder, kOther, true, movie, "a folder stands at its name (Is a directory)"},
  };
  ASSERT_EQ(0, symlink(shared.c_str(), (base + "/linked").c_str()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testhome::removeTree(shared);
    ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
    ASSERT_EQ(0, chmod(shared.c_str(), c.folderMode));
    if (c.entry == Case::kFile) {
      ASSERT_TRUE(testhome::writeFile(movie, "their movie"));
      ASSERT_EQ(0, chmod(movie.c_str(), 0666));
      ASSERT_EQ(0, chown(movie.c_str(), c.entryOwner, c.entryOwner));
    } else if (c.entry == Case::kLink) {
      ASSERT_EQ(0, symlink("elsewhere.mov", movie.c_str()));
      ASSERT_EQ(0, lchown(movie.c_str(), c.entryOwner, c.entryOwner));
    } else if (c.entry == Case::kFolder) {
      ASSERT_EQ(0, mkdir(movie.c_str(), 0755));
      ASSERT_EQ(0, chown(movie.c_str(), c.entryOwner, c.entryOwner));
    }
    ASSERT_EQ(0, chown(shared.c_str(), c.folderOwner, c.folderOwner));
    std::string reason;
    const int answer = judgeInChild(c.path, c.asAnyOwner, &reason);
    ASSERT_NE(3, answer) << "the child could not judge the case";
    ASSERT_NE(2, answer) << "the check and the rename disagree: " << reason;
    EXPECT_EQ(c.told ? 1 : 0, answer) << reason;
    if (c.told) {
      EXPECT_NE(std::string::npos, reason.find(c.told)) << reason;
    }
    // The shared folder the user's again, so that it can be emptied.
    ASSERT_EQ(0, chown(shared.c_str(), 0, 0));
  }
  testhome::removeTree(base);
}

}  // namespace
