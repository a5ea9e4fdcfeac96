// The owner record of a process's temporary files: what is noted goes when
// asked and when the process ends, records of gone processes are swept, a
// record under a reused process id is never merged, and nothing outside the
// private temporary folder or behind a link is touched.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "TestHome.h"
#include "VexoTemporaryFiles.h"

namespace {

bool exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

class TemporaryFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp = testhome::makeTempDir("tmp");
    chmod(tmp.c_str(), 0700);
    setenv("TMPDIR", tmp.c_str(), 1);
    outside = testhome::makeTempDir("outside");
    ASSERT_TRUE(testhome::writeFile(outside + "/precious.txt", "keep"));
  }
  // A process id that no process has any more.
  pid_t gonePid() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
  }
  std::string tmp, outside;
};

TEST_F(TemporaryFiles, NotedPathsGoWhenAskedAndAtTheEndLinksAndOutsidersStay) {
  const std::string copy = tmp + "/0_APro-RWabc123.aep";
  const std::string logs = copy + " Logs";
  ASSERT_TRUE(testhome::writeFile(copy, "RIFX"));
  mkdir(logs.c_str(), 0700);
  ASSERT_TRUE(testhome::writeFile(logs + "/Main 1.txt", "Frame 0 rendered in 3 ms"));
  ASSERT_EQ(0, symlink((outside + "/precious.txt").c_str(), (logs + "/link").c_str()));
  const std::string placeholders = tmp + "/ambrel-1";
  mkdir(placeholders.c_str(), 0700);
  ASSERT_TRUE(testhome::writeFile(placeholders + "/Ambrel_00000001.amb", ""));

  EXPECT_FALSE(VexoTemporaryFiles::add(outside + "/precious.txt", false));
  EXPECT_FALSE(VexoTemporaryFiles::add(tmp, true));
  EXPECT_TRUE(VexoTemporaryFiles::add(copy, false));
  EXPECT_TRUE(VexoTemporaryFiles::add(logs, true));
  EXPECT_TRUE(VexoTemporaryFiles::add(placeholders + "/", true));
  const std::string record = VexoTemporaryFiles::recordPath(getpid());
  const std::string text = testhome::readFile(record);
  EXPECT_NE(std::string::npos, text.find("F " + copy + "\n")) << text;
  EXPECT_NE(std::string::npos, text.find("D " + logs + "\n")) << text;
  EXPECT_NE(std::string::npos, text.find("D " + placeholders + "\n")) << text;

  VexoTemporaryFiles::remove(logs);
  EXPECT_FALSE(exists(logs));
  EXPECT_EQ("keep", testhome::readFile(outside + "/precious.txt"));
  EXPECT_EQ(std::string::npos, testhome::readFile(record).find(logs));
  // Removing what is not this folder's does nothing.
  VexoTemporaryFiles::remove(outside + "/precious.txt");
  EXPECT_EQ("keep", testhome::readFile(outside + "/precious.txt"));

  VexoTemporaryFiles::removeAll();
  EXPECT_FALSE(exists(copy));
  EXPECT_FALSE(exists(placeholders));
  EXPECT_FALSE(exists(record));
}

TEST_F(TemporaryFiles, RecordsOfGoneProcessesAreSweptThoseOfLiveOnesStay) {
  const pid_t gone = gonePid();
  const std::string left = tmp + "/_APro-EncoderXyZ123.aep";
  const std::string leftLogs = left + " Logs";
  ASSERT_TRUE(testhome::writeFile(left, "RIFX"));
  mkdir(leftLogs.c_str(), 0700);
  ASSERT_TRUE(testhome::writeFile(leftLogs + "/A 1.txt", "log"));
  ASSERT_TRUE(testhome::writeFile(VexoTemporaryFiles::recordPath(gone),
                                  "F " + left + "\nD " + leftLogs + "\nF " + outside + "/precious.txt\n"));
  // A half-written record of the gone process.
  ASSERT_TRUE(testhome::writeFile(VexoTemporaryFiles::recordPath(gone) + ".new-AbCdEf", "F " + left));
  // A live process's record and file.
  const pid_t live = fork();
  if (live == 0) {
    pause();
    _exit(0);
  }
  const std::string liveCopy = tmp + "/1_APro-SEQqwe456.aep";
  ASSERT_TRUE(testhome::writeFile(liveCopy, "RIFX"));
  ASSERT_TRUE(testhome::writeFile(VexoTemporaryFiles::recordPath(live), "F " + liveCopy + "\n"));

  EXPECT_EQ(2, VexoTemporaryFiles::removeLeftoversOfGoneProcesses());
  kill(live, SIGKILL);
  int status = 0;
  waitpid(live, &status, 0);
  EXPECT_FALSE(exists(left));
  EXPECT_FALSE(exists(leftLogs));
  EXPECT_FALSE(exists(VexoTemporaryFiles::recordPath(gone)));
  EXPECT_FALSE(exists(VexoTemporaryFiles::recordPath(gone) + ".new-AbCdEf"));
  EXPECT_EQ("keep", testhome::readFile(outside + "/precious.txt"));
  EXPECT_TRUE(exists(liveCopy));
  EXPECT_TRUE(exists(VexoTemporaryFiles::recordPath(live)));
}

// A path with a zero byte names one thing to the checks and another to the
// file calls (which stop at the zero): it is never taken, so a gone
// process's record cannot make the temporary folder itself go.
TEST_F(TemporaryFiles, ARecordedPathWithAZeroByteIsNeverTaken) {
  const pid_t gone = gonePid();
  const std::string inside = tmp + "/copy.aep";
  ASSERT_TRUE(testhome::writeFile(inside, "RIFX"));
  const std::string nul(1, '\0');
  const std::string record = "D " + tmp + nul + "x/" + tmp.substr(tmp.rfind('/') + 1) + "\n" + "F " + inside + nul +
                             "\n" + "D " + tmp + nul + "/" + "\n";
  ASSERT_TRUE(testhome::writeFile(VexoTemporaryFiles::recordPath(gone), record));
  EXPECT_FALSE(VexoTemporaryFiles::isInFolder(inside + nul));
  EXPECT_FALSE(VexoTemporaryFiles::add(inside + nul + "x", false));

  EXPECT_EQ(0, VexoTemporaryFiles::removeLeftoversOfGoneProcesses());
  EXPECT_TRUE(exists(tmp));
  EXPECT_TRUE(exists(inside));
  EXPECT_FALSE(exists(VexoTemporaryFiles::recordPath(gone)));
}

// A process whose id a gone process had used finds that process's record
// under its own name: what it names goes, and the new record names only
// what the new process noted. The new processes are forked from one that
// has noted a path already: a child is a new process all the same, and
// its parent's path stays the parent's.
TEST_F(TemporaryFiles, ARecordUnderAReusedIdIsNeverMerged) {
  const std::string parents = tmp + "/1_APro-RWparent.aep";
  ASSERT_TRUE(testhome::writeFile(parents, "RIFX"));
  ASSERT_TRUE(VexoTemporaryFiles::add(parents, false));
  const std::string old = tmp + "/2_APro-RWold999.aep";
  ASSERT_TRUE(testhome::writeFile(old, "RIFX"));
  const std::string mine = tmp + "/2_APro-RWnew111.aep";
  ASSERT_TRUE(testhome::writeFile(mine, "RIFX"));
  const pid_t child = fork();
  if (child == 0) {
    // The child's first note: the record under its id is not its own.
    if (!testhome::writeFile(VexoTemporaryFiles::recordPath(getpid()), "F " + old + "\n")) _exit(10);
    if (!VexoTemporaryFiles::add(mine, false)) _exit(11);
    if (exists(old)) _exit(12);
    const std::string text = testhome::readFile(VexoTemporaryFiles::recordPath(getpid()));
    if (text != "F " + mine + "\n") _exit(13);
    VexoTemporaryFiles::removeAll();
    _exit(exists(mine) ? 14 : 0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_TRUE(exists(parents));
  EXPECT_EQ("F " + parents + "\n", testhome::readFile(VexoTemporaryFiles::recordPath(getpid())));

  // A process that noted nothing and ends: the record under its id still
  // belongs to the gone process, and what it names goes with it.
  const std::string older = tmp + "/3_APro-RWold888.aep";
  ASSERT_TRUE(testhome::writeFile(older, "RIFX"));
  const pid_t quiet = fork();
  if (quiet == 0) {
    if (!testhome::writeFile(VexoTemporaryFiles::recordPath(getpid()), "F " + older + "\n")) _exit(10);
    VexoTemporaryFiles::removeAll();
    _exit(exists(VexoTemporaryFiles::recordPath(getpid())) ? 11 : 0);
  }
  ASSERT_EQ(quiet, waitpid(quiet, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_FALSE(exists(older));
  EXPECT_TRUE(exists(parents));
  VexoTemporaryFiles::removeAll();
  EXPECT_FALSE(exists(parents));
}

// A path noted before it is made (a render-log folder the host makes
// later) stays in the record, so that it goes with the process when that
// process is killed.
TEST_F(TemporaryFiles, APathNotedBeforeItIsMadeGoesWithAKilledProcess) {
  const std::string copy = tmp + "/0_APro-SEQabc123.aep";
  const std::string logs = copy + " Logs";
  ASSERT_TRUE(testhome::writeFile(copy, "RIFX"));
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    if (!VexoTemporaryFiles::add(copy, false) || !VexoTemporaryFiles::add(logs, true)) _exit(10);
    // The host makes the folder and writes its log into it.
    if (mkdir(logs.c_str(), 0700) != 0 || !testhome::writeFile(logs + "/Main 1.txt", "log")) _exit(11);
    // Another note writes the record again while the folder is there.
    if (!VexoTemporaryFiles::add(tmp + "/ambrel-1", true)) _exit(12);
    if (write(ready[1], "r", 1) != 1) _exit(13);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  close(ready[0]);
  const std::string text = testhome::readFile(VexoTemporaryFiles::recordPath(child));
  EXPECT_NE(std::string::npos, text.find("D " + logs + "\n")) << text;
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_GE(VexoTemporaryFiles::removeLeftoversOfGoneProcesses(), 2);
  EXPECT_FALSE(exists(copy));
  EXPECT_FALSE(exists(logs));
}

}  // namespace

namespace {

// A temporary folder that cannot be used is told by what is true of it:
// its path, and what stands there (another user's folder, a file, a link).
TEST(TemporaryFolderProblem, TheReasonNamesTheFolderAndWhatIsWrongWithIt) {
  const std::string base = testhome::makeTempDir("shared");
  // Not private to the user: the folder looked for is "ambrel-<uid>" in it.
  ASSERT_EQ(0, chmod(base.c_str(), 0755));
  setenv("TMPDIR", base.c_str(), 1);
  const std::string own = base + "/ambrel-" + std::to_string((unsigned long)getuid());
  const std::string named = "your temporary folder \"" + own + "\"";
  struct Case {
    const char* what;
    std::function<bool()> make;
    std::string reason;
  };
  const Case cases[] = {
      {"another user's folder",
       [&] { return mkdir(own.c_str(), 0700) == 0 && chown(own.c_str(), getuid() + 1000, getgid()) == 0; },
       named + " belongs to another user"},
      {"a file", [&] { return testhome::writeFile(own, "x"); }, named + " is not a folder"},
      {"a link", [&] { return symlink(base.c_str(), own.c_str()) == 0; }, named + " is a link, not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.make()) {
      // Another user's folder needs the right to give a folder away.
      EXPECT_EQ(std::string("another user's folder"), c.what) << strerror(errno);
      rmdir(own.c_str());
      continue;
    }
    EXPECT_EQ("", VexoTemporaryFiles::folder());
    EXPECT_EQ(c.reason, VexoTemporaryFiles::whyNoFolder());
    struct stat st;
    if (lstat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      rmdir(own.c_str());
    } else {
      unlink(own.c_str());
    }
  }
}

}  // namespace
