// Writing, copying, reading and removing files in a folder where someone
// may have planted links: nothing is ever written, read or removed through
// a link, and the folder itself must be a real folder of the given owner.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestHome.h"
#include "VexoSafeFiles.h"

namespace {

using namespace VexoSafeFiles;

class SafeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testhome::makeTempDir("safe");
    victim = dir + "/victim.txt";
    ASSERT_TRUE(testhome::writeFile(victim, "the user's own file"));
    ASSERT_EQ(0, mkdir((dir + "/shared").c_str(), 0700));
    FolderProblem problem = kFolderUnusable;
    folder = openOwnFolder((dir + "/shared").c_str(), getuid(), false, 0777, &problem);
    ASSERT_GE(folder, 0) << folderProblemText(problem);
  }
  void TearDown() override {
    if (folder >= 0) close(folder);
  }
  std::string in(const std::string& name) const { return dir + "/shared/" + name; }
  bool isRegular(const std::string& path) const {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  // Nothing but the expected names: no half-written file stays behind.
  void expectOnly(std::vector<std::string> names) const {
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, testhome::listFolder(dir + "/shared"));
  }

  std::string dir, victim;
  int folder = -1;
};

TEST_F(SafeFiles, AFolderMustBeARealFolderOfTheOwner) {
  ASSERT_EQ(0, mkdir((dir + "/real").c_str(), 0700));
  ASSERT_EQ(0, symlink((dir + "/real").c_str(), (dir + "/link").c_str()));
  ASSERT_EQ(0, symlink((dir + "/nowhere").c_str(), (dir + "/dangling").c_str()));
  struct Case {
    const char* what;
    std::string path;
    uid_t owner;
    bool create;
    FolderProblem expected;
  } cases[] = {
      {"own folder", dir + "/real", getuid(), false, kFolderOk},
      {"made when missing", dir + "/made", getuid(), true, kFolderOk},
      {"missing", dir + "/missing", getuid(), false, kFolderMissing},
      {"link to a folder", dir + "/link", getuid(), true, kFolderIsLink},
      {"dangling link", dir + "/dangling", getuid(), true, kFolderIsLink},
      {"a file", victim, getuid(), true, kFolderNotAFolder},
      {"another user's folder", dir + "/real", getuid() + 1, false, kFolderNotOwned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FolderProblem problem = kFolderUnusable;
    int fd = openOwnFolder(c.path.c_str(), c.owner, c.create, 0777, &problem);
    EXPECT_EQ(c.expected, problem);
    EXPECT_EQ(c.expected == kFolderOk, fd >= 0);
    if (fd >= 0) close(fd);
  }
  // Creating through the dangling link made nothing where it points.
  EXPECT_FALSE(testhome::entryExists(dir + "/nowhere"));
  EXPECT_EQ("the user's own file", testhome::readFile(victim));
}

// A link to the user's file and a link that leads nowhere, at the name
// written or copied to: the link is replaced by a new file, the file it
// pointed to keeps its bytes and no file appears where a dangling one
// pointed.
TEST_F(SafeFiles, WritesAndCopiesReplaceAPlantedLinkNeverWriteThroughIt) {
  const std::string source = dir + "/project.aep";
  ASSERT_TRUE(testhome::writeFile(source, "RIFX project bytes"));
  ASSERT_EQ(0, symlink(victim.c_str(), in("written").c_str()));
  ASSERT_EQ(0, symlink((dir + "/created").c_str(), in("counter").c_str()));
  ASSERT_EQ(0, symlink(victim.c_str(), in("copied.aep").c_str()));
  ASSERT_EQ(0, symlink(victim.c_str(), (dir + "/copied-by-path.aep").c_str()));

  EXPECT_TRUE(writeFileAt(folder, "written", "abc", 3, 0600));
  EXPECT_TRUE(writeFileAt(folder, "counter", "7\n", 2, 0600));
  EXPECT_TRUE(copyFileAt(source.c_str(), folder, "copied.aep", 0600));
  EXPECT_TRUE(copyFile(source.c_str(), (dir + "/copied-by-path.aep").c_str(), 0600));

  EXPECT_EQ("the user's own file", testhome::readFile(victim));
  EXPECT_FALSE(testhome::entryExists(dir + "/created"));
  for (const std::string& path : {in("written"), in("counter"), in("copied.aep"), dir + "/copied-by-path.aep"})
    EXPECT_TRUE(isRegular(path)) << path;
  EXPECT_EQ("abc", testhome::readFile(in("written")));
  EXPECT_EQ("7\n", testhome::readFile(in("counter")));
  EXPECT_EQ("RIFX project bytes", testhome::readFile(in("copied.aep")));
  EXPECT_EQ("RIFX project bytes", testhome::readFile(dir + "/copied-by-path.aep"));
  struct stat st;
  ASSERT_EQ(0, stat(in("copied.aep").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  expectOnly({"copied.aep", "counter", "written"});
}

TEST_F(SafeFiles, FailuresLeaveTheNameAsItWasAndNoNewFileBehind) {
  ASSERT_EQ(0, mkdir(in("a folder").c_str(), 0700));
  ASSERT_EQ(0, mkfifo((dir + "/fifo").c_str(), 0600));
  ASSERT_TRUE(testhome::writeFile(in("kept"), "old"));
  // A folder cannot be replaced by a file.
  EXPECT_FALSE(writeFileAt(folder, "a folder", "x", 1, 0600));
  EXPECT_FALSE(copyFileAt(victim.c_str(), folder, "a folder", 0600));
  // A source that is no regular file is not read (a FIFO would block).
  EXPECT_FALSE(copyFileAt((dir + "/fifo").c_str(), folder, "kept", 0600));
  EXPECT_FALSE(copyFileAt((dir + "/missing").c_str(), folder, "kept", 0600));
  // Names with a folder part are refused.
  EXPECT_FALSE(writeFileAt(folder, "../escaped", "x", 1, 0600));
  EXPECT_FALSE(testhome::entryExists(dir + "/escaped"));
  EXPECT_EQ("old", testhome::readFile(in("kept")));
  expectOnly({"a folder", "kept"});
}

// Replacing a user's file with a copy: the copy gets the file's own
// permission bits, a link to the file stays a link, and whatever fails (a
// disk that fills up in the middle too) leaves the file whole with nothing
// new beside it.
TEST_F(SafeFiles, ReplacingAFileWithACopyKeepsItsModeAndLinkAndNeverCutsIt) {
  const std::string source = dir + "/update.aep";
  ASSERT_TRUE(testhome::writeFile(source, "updated project"));
  const std::string project = in("proj.aep");
  ASSERT_TRUE(testhome::writeFile(project, "user's project"));
  ASSERT_EQ(0, chmod(project.c_str(), 0664));
  const mode_t mask = umask(022);
  EXPECT_TRUE(replaceWithCopy(source.c_str(), project.c_str()));
  umask(mask);
  EXPECT_EQ("updated project", testhome::readFile(project));
  struct stat st;
  ASSERT_EQ(0, lstat(project.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0664u, st.st_mode & 07777);

  // A link to the project: written at the file it leads to; the link stays.
  const std::string link = dir + "/linked.aep";
  ASSERT_EQ(0, symlink(project.c_str(), link.c_str()));
  ASSERT_TRUE(testhome::writeFile(source, "second update"));
  EXPECT_TRUE(replaceWithCopy(source.c_str(), link.c_str()));
  ASSERT_EQ(0, lstat(link.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ("second update", testhome::readFile(project));
  expectOnly({"proj.aep"});

  // Refused, with everything as it was: a missing source, a source that is
  // no regular file, a destination that is missing or is a folder.
  ASSERT_EQ(0, mkfifo((dir + "/fifo").c_str(), 0600));
  ASSERT_EQ(0, mkdir(in("a folder").c_str(), 0700));
  EXPECT_FALSE(replaceWithCopy((dir + "/missing").c_str(), project.c_str()));
  EXPECT_FALSE(replaceWithCopy((dir + "/fifo").c_str(), project.c_str()));
  EXPECT_FALSE(replaceWithCopy(source.c_str(), in("missing.aep").c_str()));
  EXPECT_FALSE(replaceWithCopy(source.c_str(), in("a folder").c_str()));
  EXPECT_EQ("second update", testhome::readFile(project));
  expectOnly({"a folder", "proj.aep"});

  // The disk fills up in the middle of the copy: while this process's
  // files may not grow beyond 4 KiB, 64 KiB are copied over the project.
  ASSERT_TRUE(testhome::writeFile(source, std::string(65536, 'x')));
  struct rlimit before;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
  struct rlimit small = before;
  small.rlim_cur = 4096;
  void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  const bool replaced = replaceWithCopy(source.c_str(), project.c_str());
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, handler);
  EXPECT_FALSE(replaced);
  EXPECT_EQ("second update", testhome::readFile(project));
  expectOnly({"a folder", "proj.aep"});
}

// A file the user made read-only is never replaced (whoever the process
// is): the write fails, says why, and the file and its link stay as they
// were. A writable file keeps its group and its mode.
TEST_F(SafeFiles, ReplacingAFileRefusesAReadOnlyFileAndKeepsTheGroup) {
  const std::string source = dir + "/update.aep";
  ASSERT_TRUE(testhome::writeFile(source, "updated project"));
  const std::string project = in("proj.aep");
  const std::string link = dir + "/linked.aep";
  ASSERT_EQ(0, symlink(project.c_str(), link.c_str()));
  struct Case {
    const char* what;
    mode_t mode;
    bool throughLink;
    ReplaceProblem expected;
  } cases[] = {
      {"0444", 0444, false, kReplaceReadOnly},
      {"0400", 0400, false, kReplaceReadOnly},
      {"writable for the group and others only", 0466, false, kReplaceReadOnly},
      {"a link to a 0444 file", 0444, true, kReplaceReadOnly},
      {"0640", 0640, false, kReplaceOk},
      {"a link to a 0600 file", 0600, true, kReplaceOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(project.c_str());
    ASSERT_TRUE(testhome::writeFile(project, "user's project"));
    ASSERT_EQ(0, chmod(project.c_str(), c.mode));
    ReplaceProblem problem = kReplaceWriteFailed;
    const bool replaced = replaceWithCopy(source.c_str(), (c.throughLink ? link : project).c_str(), &problem);
    EXPECT_EQ(c.expected, problem) << replaceProblemText(problem);
    EXPECT_EQ(c.expected == kReplaceOk, replaced);
    EXPECT_EQ(replaced ? "updated project" : "user's project", testhome::readFile(project));
    struct stat st;
    ASSERT_EQ(0, lstat(project.c_str(), &st));
    EXPECT_EQ(c.mode, st.st_mode & 07777);
    ASSERT_EQ(0, lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    expectOnly({"proj.aep"});
  }

  // The group: another group of this user's (any group, for root).
  gid_t other = getegid();
  if (geteuid() == 0) {
    other = getegid() + 4242;
  } else {
    gid_t groups[64];
    const int n = getgroups(64, groups);
    for (int i = 0; i < n; ++i)
      if (groups[i] != getegid()) other = groups[i];
  }
  if (other == getegid()) return;  // no second group to keep
  unlink(project.c_str());
  ASSERT_TRUE(testhome::writeFile(project, "user's project"));
  ASSERT_EQ(0, chown(project.c_str(), (uid_t)-1, other));
  ASSERT_EQ(0, chmod(project.c_str(), 0640));
  EXPECT_TRUE(replaceWithCopy(source.c_str(), link.c_str()));
  struct stat st;
  ASSERT_EQ(0, lstat(project.c_str(), &st));
  EXPECT_EQ(other, st.st_gid);
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_EQ("updated project", testhome::readFile(project));
}

// A new file lies, until it is put in place, in a new folder of its own
// beside the destination that only its owner can use: made exclusively
// under an unpredictable name carrying the process id. Whatever others do
// with that folder's name meanwhile (move it away, plant a link to a folder
// of the user's, or a folder of their own holding a file of the
// destination's name), the rename goes from the folder the file was made in
// and puts exactly the bytes written in place; nothing planted is renamed
// over the destination nor written through.
TEST_F(SafeFiles, ANewFileIsMadeInAPrivateFolderAndPutInPlaceFromThere) {
  const std::string lure = dir + "/lure";
  struct Case {
    const char* what;
    std::function<void(const std::string& staging)> meddle;
    std::string planted;  // what stays at the folder's name ("" : nothing)
  } cases[] = {
      {"nothing done", [](const std::string&) {}, ""},
      {"the folder moved away and a link to a folder of the user's at its name",
       [&](const std::string& staging) {
         ASSERT_EQ(0, rename(in(staging).c_str(), (dir + "/moved").c_str()));
         ASSERT_EQ(0, symlink(lure.c_str(), in(staging).c_str()));
       },
       "link"},
      {"the folder moved away and another folder with a planted file at its name",
       [&](const std::string& staging) {
         ASSERT_EQ(0, rename(in(staging).c_str(), (dir + "/moved").c_str()));
         ASSERT_EQ(0, mkdir(in(staging).c_str(), 0777));
         ASSERT_TRUE(testhome::writeFile(in(staging) + "/project.aep", "planted"));
       },
       "folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testhome::removeTree(lure);
    testhome::removeTree(dir + "/moved");
    ASSERT_EQ(0, mkdir(lure.c_str(), 0700));
    ASSERT_TRUE(testhome::writeFile(lure + "/project.aep", "the user's other project"));
    ASSERT_TRUE(testhome::writeFile(in("project.aep"), "RIFX the user's project"));
    std::unique_ptr<NewFile> file = NewFile::make(folder, "project.aep", 0600);
    ASSERT_TRUE(file != nullptr);
    const std::string staging = file->stagingName();
    const std::string prefix = ".ambrel-new-" + std::to_string(long(getpid())) + "-";
    EXPECT_EQ(prefix.size() + 6, staging.size()) << staging;
    EXPECT_EQ(0u, staging.compare(0, prefix.size(), prefix)) << staging;
    EXPECT_EQ(prefix, stagingPrefix());
    struct stat st;
    ASSERT_EQ(0, lstat(in(staging).c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    EXPECT_EQ(getuid(), st.st_uid);
    EXPECT_EQ(std::vector<std::string>{"project.aep"}, testhome::listFolder(in(staging)));
    EXPECT_EQ("RIFX the user's project", testhome::readFile(in("project.aep"))) << "touched before its time";

    ASSERT_TRUE(writeAll(file->fd(), "RIFX rewritten", 14));
    c.meddle(staging);
    struct stat like = {};
    like.st_mode = S_IFREG | 0640;
    like.st_gid = getegid();
    ASSERT_TRUE(file->takeGroupAndModeOf(like));
    EXPECT_TRUE(file->putInPlace());
    EXPECT_FALSE(file->putInPlace()) << "a second call";
    file.reset();

    EXPECT_TRUE(isRegular(in("project.aep")));
    EXPECT_EQ("RIFX rewritten", testhome::readFile(in("project.aep")));
    ASSERT_EQ(0, stat(in("project.aep").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ("the user's other project", testhome::readFile(lure + "/project.aep"));
    EXPECT_EQ(std::vector<std::string>{"project.aep"}, testhome::listFolder(lure));
    if (c.planted.empty()) {
      expectOnly({"project.aep"});
    } else {
      // What others planted is theirs: it stays as it is.
      expectOnly({staging, "project.aep"});
      if (c.planted == "folder") {
        EXPECT_EQ("planted", testhome::readFile(in(staging) + "/project.aep"));
      }
      unlink(in(staging).c_str());
      testhome::removeTree(in(staging));
    }
  }
}

// A new file destroyed unused, or refused a name that is taken, goes with
// its folder; the name stays as it was.
TEST_F(SafeFiles, ANewFileNotPutInPlaceLeavesNothing) {
  ASSERT_TRUE(testhome::writeFile(in("kept.aep"), "old"));
  {
    std::unique_ptr<NewFile> file = NewFile::make(folder, "kept.aep", 0600);
    ASSERT_TRUE(file != nullptr);
    ASSERT_TRUE(writeAll(file->fd(), "new", 3));
  }
  {
    std::unique_ptr<NewFile> file = NewFile::make(folder, "kept.aep", 0600);
    ASSERT_TRUE(file != nullptr);
    ASSERT_TRUE(writeAll(file->fd(), "new", 3));
    EXPECT_FALSE(file->putInPlace(true));
  }
  for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_TRUE(NewFile::make(folder, bad, 0600) == nullptr) << bad;
  EXPECT_EQ("old", testhome::readFile(in("kept.aep")));
  expectOnly({"kept.aep"});
}

// A note set for the process hears of every private folder before it is
// made, with the folder it is made in.
std::vector<std::string>* gNoted = nullptr;
void noteForTest(int folder) {
  struct stat st;
  if (gNoted) gNoted->push_back(pathOfFolder(folder) + (fstat(folder, &st) == 0 ? "" : " (closed)"));
}

TEST_F(SafeFiles, EveryPrivateFolderIsNotedBeforeItIsMade) {
  std::vector<std::string> noted;
  gNoted = &noted;
  setStagingNote(&noteForTest);
  const std::string source = dir + "/source.aep";
  ASSERT_TRUE(testhome::writeFile(source, "RIFX"));
  ASSERT_TRUE(testhome::writeFile(in("project.aep"), "RIFX old"));
  EXPECT_TRUE(writeFileAt(folder, "counter", "2\n", 2, 0600));
  EXPECT_TRUE(copyFileAtNew(source.c_str(), folder, "backup 1.aep", 0600));
  EXPECT_TRUE(replaceWithCopy(source.c_str(), in("project.aep").c_str()));
  setStagingNote(nullptr);
  gNoted = nullptr;
  char real[PATH_MAX];
  ASSERT_TRUE(realpath((dir + "/shared").c_str(), real));
  EXPECT_EQ(std::vector<std::string>(3, real), noted);
  expectOnly({"backup 1.aep", "counter", "project.aep"});
}

// A second note hears of every private folder once it exists (its device
// and inode as they are then, the file it is for) and again once this
// process removed it.
std::vector<std::string>* gMade = nullptr;
void madeForTest(int folder, const std::string& stagingName, const std::string& fileName, const struct stat* st) {
  if (!gMade) return;
  if (!st) {
    gMade->push_back("gone " + stagingName + "/" + fileName);
    return;
  }
  struct stat named;
  const bool same = fstatat(folder, stagingName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                    named.st_dev == st->st_dev && named.st_ino == st->st_ino && (st->st_mode & 077) == 0;
  gMade->push_back(std::string(same ? "made " : "wrong ") + stagingName + "/" + fileName);
}

TEST_F(SafeFiles, EveryPrivateFolderIsNotedOnceMadeAndOnceGone) {
  std::vector<std::string> made;
  gMade = &made;
  setStagingMade(&madeForTest);
  EXPECT_TRUE(writeFileAt(folder, "counter", "2\n", 2, 0600));
  { std::unique_ptr<NewFile> unused = NewFile::make(folder, "kept.aep", 0600); }
  setStagingMade(nullptr);
  gMade = nullptr;
  ASSERT_EQ(4u, made.size());
  for (size_t i = 0; i < made.size(); i += 2) {
    const std::string name = made[i].substr(made[i].find(' ') + 1);
    EXPECT_EQ("made " + name, made[i]);
    EXPECT_EQ("gone " + name, made[i + 1]);
    EXPECT_EQ(0u, name.find(stagingPrefix())) << name;
  }
  EXPECT_NE(std::string::npos, made[0].find("/counter"));
  EXPECT_NE(std::string::npos, made[2].find("/kept.aep"));
  expectOnly({"counter"});
}

TEST_F(SafeFiles, ReadsOnlyARegularFileNeverThroughALink) {
  ASSERT_TRUE(testhome::writeFile(in("counter"), "14\nmore"));
  ASSERT_EQ(0, symlink(victim.c_str(), in("linked").c_str()));
  ASSERT_EQ(0, mkfifo(in("fifo").c_str(), 0600));
  char buf[32];
  EXPECT_EQ(7, readFileAt(folder, "counter", buf, sizeof buf));
  EXPECT_STREQ("14\nmore", buf);
  EXPECT_EQ(3, readFileAt(folder, "counter", buf, 4));  // at most size - 1
  EXPECT_STREQ("14\n", buf);
  EXPECT_EQ(-1, readFileAt(folder, "linked", buf, sizeof buf));
  EXPECT_EQ(-1, readFileAt(folder, "fifo", buf, sizeof buf));
  EXPECT_EQ(-1, readFileAt(folder, "missing", buf, sizeof buf));
}

TEST_F(SafeFiles, RemovesOnlyARegularFileOfTheOwner) {
  ASSERT_TRUE(testhome::writeFile(in("own.aep"), "RIFX"));
  ASSERT_TRUE(testhome::writeFile(in("theirs.aep"), "RIFX"));
  ASSERT_EQ(0, symlink(victim.c_str(), in("link.aep").c_str()));
  ASSERT_EQ(0, mkdir(in("folder.aep").c_str(), 0700));
  struct Case {
    const char* name;
    uid_t owner;  // another uid stands for a file of another user
    bool removed;
  } cases[] = {
      {"link.aep", getuid(), false},
      {"folder.aep", getuid(), false},
      {"theirs.aep", getuid() + 1, false},
      {"missing.aep", getuid(), false},
      {"own.aep", getuid(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.removed, removeOwnFileAt(folder, c.name, c.owner));
    EXPECT_EQ(!c.removed && std::string(c.name) != "missing.aep", testhome::entryExists(in(c.name)));
  }
  EXPECT_EQ("the user's own file", testhome::readFile(victim));
  EXPECT_FALSE(removeOwnFile((dir + "/shared/link.aep").c_str(), getuid()));
  EXPECT_TRUE(testhome::entryExists(in("link.aep")));
  EXPECT_TRUE(removeOwnFile(in("theirs.aep").c_str(), getuid()));
}

// A copy that must never replace anything: every kind of entry at the name
// stays as it was, and no new file is left behind; a free name is taken.
TEST_F(SafeFiles, ACopyToANewNameNeverReplacesWhatIsThere) {
  ASSERT_TRUE(testhome::writeFile(dir + "/source.aep", "RIFX new"));
  struct Case {
    const char* what;
    const char* name;
    std::function<bool()> plant;
    bool copied;
  } cases[] = {
      {"a free name", "free.aep", [] { return true; }, true},
      {"a file of the user", "file.aep", [&] { return testhome::writeFile(in("file.aep"), "RIFX old"); }, false},
      {"a link", "link.aep", [&] { return symlink(victim.c_str(), in("link.aep").c_str()) == 0; }, false},
      {"a dangling link", "dangling.aep",
       [&] { return symlink((dir + "/nowhere").c_str(), in("dangling.aep").c_str()) == 0; }, false},
      {"a folder", "folder.aep", [&] { return mkdir(in("folder.aep").c_str(), 0700) == 0; }, false},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.plant());
    names.push_back(c.name);
    struct stat before, after;
    const bool was = lstat(in(c.name).c_str(), &before) == 0;
    EXPECT_EQ(c.copied, copyFileAtNew((dir + "/source.aep").c_str(), folder, c.name, 0600));
    if (c.copied) {
      EXPECT_EQ("RIFX new", testhome::readFile(in(c.name)));
    } else {
      ASSERT_EQ(0, lstat(in(c.name).c_str(), &after));
      EXPECT_TRUE(was && before.st_ino == after.st_ino && before.st_mode == after.st_mode);
    }
    expectOnly(names);
  }
  EXPECT_EQ("RIFX old", testhome::readFile(in("file.aep")));
  EXPECT_EQ("the user's own file", testhome::readFile(victim));
  EXPECT_FALSE(testhome::entryExists(dir + "/nowhere"));
}

// A folder removed with all it holds; links inside go as links (what they
// point to stays); a link or a file given as the folder, or a folder of
// another user, is not removed.
TEST_F(SafeFiles, RemovesAnOwnFolderTreeNeverThroughALink) {
  const std::string outside = dir + "/outside";
  ASSERT_EQ(0, mkdir(outside.c_str(), 0700));
  ASSERT_TRUE(testhome::writeFile(outside + "/keep.txt", "kept"));
  const std::string tree = in("tree");
  ASSERT_EQ(0, mkdir(tree.c_str(), 0700));
  ASSERT_EQ(0, mkdir((tree + "/sub").c_str(), 0700));
  ASSERT_EQ(0, mkdir((tree + "/sub/deeper").c_str(), 0700));
  ASSERT_TRUE(testhome::writeFile(tree + "/copy.aep.bak", "RIFX"));
  ASSERT_TRUE(testhome::writeFile(tree + "/sub/deeper/log.txt", "log"));
  ASSERT_EQ(0, symlink(outside.c_str(), (tree + "/folder-link").c_str()));
  ASSERT_EQ(0, symlink((outside + "/keep.txt").c_str(), (tree + "/sub/file-link").c_str()));
  ASSERT_EQ(0, symlink(outside.c_str(), in("tree-link").c_str()));
  ASSERT_TRUE(testhome::writeFile(in("plain"), "x"));
  struct Case {
    const char* what;
    std::string path;
    uid_t owner;
    bool removed;
  } cases[] = {
      {"a link to a folder", in("tree-link"), getuid(), false},
      {"a file", in("plain"), getuid(), false},
      {"a missing folder", in("missing"), getuid(), false},
      {"another user's folder", tree, getuid() + 1, false},
      {"an own folder with files, folders and links", tree, getuid(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.removed, removeOwnTree(c.path.c_str(), c.owner));
    EXPECT_EQ(!c.removed && c.path != in("missing"), testhome::entryExists(c.path));
  }
  EXPECT_EQ("kept", testhome::readFile(outside + "/keep.txt"));
  EXPECT_EQ((std::vector<std::string>{"keep.txt"}), testhome::listFolder(outside));
}

TEST(SafeFilesPaths, SplitIntoFolderAndName) {
  struct Case {
    std::string path, folder, name;
    bool ok;
  } cases[] = {
      {"/a/b/c.aep", "/a/b", "c.aep", true}, {"/c.aep", "/", "c.aep", true}, {"c.aep", ".", "c.aep", true},
      {"/a/b/", "", "", false},              {"/a/..", "", "", false},      {"", "", "", false},
  };
  for (const Case& c : cases) {
    std::string folder, name;
    EXPECT_EQ(c.ok, splitPath(c.path, &folder, &name)) << c.path;
    if (c.ok) {
      EXPECT_EQ(c.folder, folder) << c.path;
      EXPECT_EQ(c.name, name) << c.path;
    }
  }
}

// Runs setfacl with the arguments; true when it succeeded (false without
// the tool or on a file system without ACLs).
bool setAcl(const std::string& entry, const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execlp("setfacl", "setfacl", "-m", entry.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a process of uid (in group when given) answers about path: the
// rule's answer, the check before a replacement and whether the
// replacement itself went through. Run in a child for another uid.
struct Answer {
  int access = -1;
  int found = -1;
  int replaced = -1;
};

Answer answerAs(uid_t uid, gid_t group, const std::string& source, const std::string& path) {
  auto answer = [&]() {
    Answer a;
    a.access = writeAccessAt(AT_FDCWD, path.c_str());
    std::string target;
    struct stat st;
    a.found = findReplaceTarget(path.c_str(), &target, &st);
    a.replaced = replaceWithCopy(source.c_str(), path.c_str()) ? 1 : 0;
    return a;
  };
  if (uid == geteuid()) return answer();
  int fds[2];
  if (pipe(fds) != 0) return Answer();
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const gid_t groups[1] = {group};
    if (setgroups(group ? 1 : 0, groups) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
      _exit(1);
    const Answer a = answer();
    _exit(write(fds[1], &a, sizeof a) == sizeof a ? 0 : 1);
  }
  close(fds[1]);
  Answer a;
  if (read(fds[0], &a, sizeof a) != sizeof a) a = Answer();
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return a;
}

// One rule for "can be written", whoever asks: the check before the work
// begins, the check at the replacement and the replacement itself agree.
// A file the user made read-only stays so even for the superuser; another
// user's file is written where the system lets this process (an ACL entry,
// a group, the superuser), and a superuser's replacement keeps the owner.
TEST(SafeFilesAccess, OneRuleForWhatCanBeWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "files of other users can be made only by the superuser";
  const uid_t kOwner = 4242, kUser = 4243;
  const gid_t kGroup = 4244;
  const std::string dir = testhome::makeTempDir("access");
  // The plain user reaches the folder (and nothing else of the test's).
  const std::string root = testhome::root();
  struct stat rootWas;
  ASSERT_EQ(0, stat(root.c_str(), &rootWas));
  ASSERT_EQ(0, chmod(root.c_str(), 0711));
  ASSERT_EQ(0, chmod(dir.c_str(), 0777));
  const std::string source = dir + "/update.aep";
  ASSERT_TRUE(testhome::writeFile(source, "updated project"));
  ASSERT_EQ(0, chmod(source.c_str(), 0644));
  struct Case {
    const char* what;
    uid_t owner;
    gid_t group;
    mode_t mode;
    const char* acl;  // an ACL entry given to the file ("" for none)
    uid_t as;         // the process
    gid_t inGroup;    // a further group of the process (0 for none)
    WriteAccess expected;
  } cases[] = {
      {"the superuser's own 0644 file", 0, 0, 0644, "", 0, 0, kMayWrite},
      {"the superuser's own 0444 file", 0, 0, 0444, "", 0, 0, kMadeReadOnly},
      {"another user's 0644 file, as the superuser", kOwner, kGroup, 0644, "", 0, 0, kMayWrite},
      {"another user's 0444 file, as the superuser", kOwner, kGroup, 0444, "", 0, 0, kMadeReadOnly},
      {"another user's 0640 file, as a user of no class", kOwner, kGroup, 0640, "", kUser, 0, kWriteNotPermitted},
      {"another user's 0640 file that an ACL entry lets the user write", kOwner, kGroup, 0640, "u:4243:rw", kUser, 0,
       kMayWrite},
      {"another user's 0664 file, as a member of its group", kOwner, kGroup, 0664, "", kUser, kGroup, kMayWrite},
      {"another user's 0646 file, as a member of its group", kOwner, kGroup, 0646, "", kUser, kGroup,
       kWriteNotPermitted},
      {"the user's own 0644 file", kUser, kUser, 0644, "", kUser, 0, kMayWrite},
      {"the user's own 0444 file", kUser, kUser, 0444, "", kUser, 0, kMadeReadOnly},
      {"the user's own 0466 file", kUser, kUser, 0466, "", kUser, 0, kMadeReadOnly},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "/project.aep";
    unlink(path.c_str());
    ASSERT_TRUE(testhome::writeFile(path, "user's project"));
    ASSERT_EQ(0, chown(path.c_str(), c.owner, c.group));
    ASSERT_EQ(0, chmod(path.c_str(), c.mode));
    if (*c.acl && !setAcl(c.acl, path)) {
      skipped += std::string(c.what) + ": setfacl could not give the file an ACL entry here; ";
      continue;
    }
    struct stat was;
    ASSERT_EQ(0, lstat(path.c_str(), &was));  // an ACL's mask shows in the group bits
    const Answer a = answerAs(c.as, c.inGroup, source, path);
    EXPECT_EQ(int(c.expected), a.access);
    EXPECT_EQ(int(replaceProblemOf(c.expected)), a.found) << replaceProblemText(ReplaceProblem(a.found));
    EXPECT_EQ(c.expected == kMayWrite ? 1 : 0, a.replaced);
    EXPECT_EQ(a.replaced == 1 ? "updated project" : "user's project", testhome::readFile(path));
    struct stat st;
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_EQ(was.st_mode & 07777, st.st_mode & 07777);
    // The superuser keeps another user's file that user's.
    if (c.as == 0) {
      EXPECT_EQ(c.owner, st.st_uid);
      EXPECT_EQ(c.group, st.st_gid);
    }
    EXPECT_EQ((std::vector<std::string>{"project.aep", "update.aep"}), testhome::listFolder(dir));
  }
  // A file marked immutable is read-only for everybody.
  {
    const std::string path = dir + "/project.aep";
    unlink(path.c_str());
    ASSERT_TRUE(testhome::writeFile(path, "user's project"));
    const int fd = open(path.c_str(), O_RDONLY);
    int flags = 0;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      const int was = flags;
      flags |= FS_IMMUTABLE_FL;
      if (ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) {
        EXPECT_EQ(kMadeReadOnly, writeAccessAt(AT_FDCWD, path.c_str()));
        ReplaceProblem problem = kReplaceOk;
        EXPECT_FALSE(replaceWithCopy(source.c_str(), path.c_str(), &problem));
        EXPECT_EQ(kReplaceReadOnly, problem);
        ioctl(fd, FS_IOC_SETFLAGS, &was);
      }
    }
    if (fd >= 0) close(fd);
  }
  chmod(root.c_str(), rootWas.st_mode & 07777);
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// The file a replacement goes to is fixed when the work begins; whatever
// stands at the name later (a link another user put there to a private
// file of the user's, another file, a link led elsewhere), the replacement
// writes only that file and only while the name still leads to it:
// otherwise nothing changes and the refusal says why.
TEST_F(SafeFiles, AReplacementWritesOnlyTheFileTheNameLedToWhenTheWorkBegan) {
  const std::string source = dir + "/update.aep";
  ASSERT_TRUE(testhome::writeFile(source, "updated project"));
  ASSERT_EQ(0, chmod(victim.c_str(), 0600));
  struct Case {
    const char* what;
    bool linked;  // the project's name is a link to the file elsewhere
    std::function<void(const std::string& name, const std::string& file)> swap;
    ReplaceProblem expected;
    const char* atName;  // what the name leads to afterwards
  } cases[] = {
      {"nothing done", false, [](const std::string&, const std::string&) {}, kReplaceOk, "updated project"},
      {"the project replaced by a link to a private file of the user's", false,
       [&](const std::string& name, const std::string&) {
         ASSERT_EQ(0, unlink(name.c_str()));
         ASSERT_EQ(0, symlink(victim.c_str(), name.c_str()));
       },
       kReplaceTargetChanged, "the user's own file"},
      {"the project moved away and another file put at its name", false,
       [&](const std::string& name, const std::string&) {
         ASSERT_EQ(0, rename(name.c_str(), (dir + "/moved.aep").c_str()));
         ASSERT_TRUE(testhome::writeFile(name, "another file"));
       },
       kReplaceTargetChanged, "another file"},
      {"the project moved away", false,
       [&](const std::string& name, const std::string&) {
         ASSERT_EQ(0, rename(name.c_str(), (dir + "/moved.aep").c_str()));
       },
       kReplaceMissing, ""},
      {"a linked project, the link led to a private file of the user's", true,
       [&](const std::string& name, const std::string&) {
         ASSERT_EQ(0, unlink(name.c_str()));
         ASSERT_EQ(0, symlink(victim.c_str(), name.c_str()));
       },
       kReplaceTargetChanged, "the user's own file"},
      {"a linked project, its file replaced by a link to a private file of the user's", true,
       [&](const std::string&, const std::string& file) {
         ASSERT_EQ(0, unlink(file.c_str()));
         ASSERT_EQ(0, symlink(victim.c_str(), file.c_str()));
       },
       kReplaceTargetChanged, "the user's own file"},
      {"a linked project, nothing done", true, [](const std::string&, const std::string&) {}, kReplaceOk,
       "updated project"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = in("project.aep");
    const std::string name = c.linked ? dir + "/linked.aep" : file;
    unlink(file.c_str());
    unlink(name.c_str());
    unlink((dir + "/moved.aep").c_str());
    ASSERT_TRUE(testhome::writeFile(file, "user's project"));
    if (c.linked) {
      ASSERT_EQ(0, symlink(file.c_str(), name.c_str()));
    }
    ReplaceTarget fixed;
    ASSERT_EQ(kReplaceOk, fixReplaceTarget(name.c_str(), &fixed));
    EXPECT_TRUE(fixed.known);
    c.swap(name, file);
    ReplaceProblem problem = kReplaceWriteFailed;
    const bool replaced = replaceWithCopy(source.c_str(), name.c_str(), &problem, &fixed);
    EXPECT_EQ(c.expected, problem) << replaceProblemText(problem);
    EXPECT_EQ(c.expected == kReplaceOk, replaced);
    EXPECT_EQ(c.atName, testhome::readFile(name));
    EXPECT_EQ("the user's own file", testhome::readFile(victim));
    struct stat st;
    ASSERT_EQ(0, lstat(victim.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    // Nothing of the replacement is left beside either.
    for (const std::string& entry : testhome::listFolder(dir + "/shared"))
      EXPECT_EQ(std::string::npos, entry.find(".ambrel-")) << entry;
  }
}

// A new file put in place only over a given file: refused when the name
// holds anything else by then, and the name keeps what it holds.
TEST_F(SafeFiles, ANewFileForAFixedFileIsNotPutOverAnotherOne) {
  ASSERT_TRUE(testhome::writeFile(in("project.aep"), "user's project"));
  ReplaceTarget fixed;
  ASSERT_EQ(kReplaceOk, fixReplaceTarget(in("project.aep").c_str(), &fixed));
  std::unique_ptr<NewFile> file = NewFile::make(folder, "project.aep", 0600);
  ASSERT_TRUE(file != nullptr);
  ASSERT_TRUE(writeAll(file->fd(), "new", 3));
  ASSERT_EQ(0, rename(in("project.aep").c_str(), (dir + "/moved.aep").c_str()));
  ASSERT_EQ(0, symlink(victim.c_str(), in("project.aep").c_str()));
  ReplaceProblem problem = kReplaceOk;
  EXPECT_FALSE(file->putInPlace(false, &fixed, &problem));
  EXPECT_EQ(kReplaceTargetChanged, problem);
  file.reset();
  struct stat st;
  ASSERT_EQ(0, lstat(in("project.aep").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ("the user's own file", testhome::readFile(victim));
  expectOnly({"project.aep"});
}

// A folder that cannot take a new file is told, with the system's reason.
TEST_F(SafeFiles, AFolderThatCannotTakeANewFileIsTold) {
  int error = -1;
  EXPECT_TRUE(folderTakesNewFile((dir + "/shared").c_str(), &error));
  EXPECT_EQ(0, error);
  expectOnly({});
  EXPECT_FALSE(folderTakesNewFile((dir + "/missing").c_str(), &error));
  EXPECT_EQ(ENOENT, error);
  testhome::UnwritableFolder closed(dir + "/shared");
  if (!closed.usable()) GTEST_SKIP() << "no way to keep new files out of a folder here";
  EXPECT_FALSE(folderTakesNewFile((dir + "/shared").c_str(), &error));
  EXPECT_TRUE(error == EPERM || error == EACCES) << error;
  closed.release();
  expectOnly({});
}

}  // namespace
