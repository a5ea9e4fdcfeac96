// compmode PROJECT COMP MODE writes the project's store file beside
// PROJECT. A PROJECT that names no project file of the host (missing, a
// folder, a link to a folder, a dangling link, a pipe, and regular files
// that are not project files: text, nothing, random bytes, another RIFF
// file, a cut or lengthened project, one whose render-queue section is
// damaged, one whose lists nest deeper than the reader goes), and a
// project the host could not open by its full path (its name or its path
// too long), is refused with a reason and status 2, and nothing is written
// anywhere. Real project files, saved by comphost for both record sizes
// (and one wrapped in lists as deep as the reader goes), are taken, by
// their full path, through a link, or by a path relative to the current
// folder, which names the same store sections as the full path
// (CompModeInHostTest.cpp: the host with the plug-in reads them).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SavedProject.h"
#include "TestComphost.h"
#include "TestHome.h"
#include "TestProcess.h"

namespace {

const std::string kStoreFile = ".AmbrelPro2ProjectConfig.apr";

// Every path below root (everything(): below the test's private root), with
// its size, so that a file written or grown shows; the folders where
// runProcess keeps each run's output are left out.
std::set<std::string> everythingIn(const std::string& root) {
  std::set<std::string> all;
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().string();
    if (it->path().parent_path() == fs::path(testhome::root()) &&
        it->path().filename().string().rfind("proc-", 0) == 0) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code sizeError;
    if (it->is_regular_file(sizeError) && !it->is_symlink()) entry += " " + std::to_string(it->file_size(sizeError));
    all.insert(entry);
  }
  return all;
}

std::set<std::string> everything() { return everythingIn(testhome::root()); }

testhome::ProcessResult compmode(const std::string& project, const std::string& comp, const std::string& mode) {
  return testhome::runProcess({COMPMODE_PATH, project, comp, mode}, {}, "", 60);
}

// compmode run from another current folder (this process's, changed for the
// run and then restored; the child inherits it).
testhome::ProcessResult compmodeIn(const std::string& folder, const std::string& project) {
  char here[4096];
  if (!getcwd(here, sizeof here) || chdir(folder.c_str()) != 0) {
    testhome::ProcessResult failed;
    failed.err = "cannot change into " + folder;
    return failed;
  }
  testhome::ProcessResult r = compmode(project, "Shot", "2");
  if (chdir(here) != 0) ADD_FAILURE() << "cannot return to " << here;
  return r;
}

// A project file as comphost saves it (release 7: 652-byte output-module
// records, release 8: 708), with a render-queue item of two output modules.
std::string savedProject(const std::string& folder, const std::string& release) {
  const std::string project = compmodetest::savedShotProject(
      folder,
      R"({"template": "PNG Sequence", "path": "out/shot_[###].png"}, {"template": "Lossless", "path": "out/shot.mov"})",
      {"--release", release});
  EXPECT_NE("", testhome::readFile(project)) << "release " << release;
  return project;
}

std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A project file's bytes with the root's chunks inside levels nested lists
// (the root's length kept the file's). Written header by header: each
// list's size is known from the levels below it.
std::string nestedProject(const std::string& project, size_t levels) {
  const std::string chunks = project.substr(12);
  std::string body;
  body.reserve(levels * 12 + chunks.size());
  for (size_t level = 1; level <= levels; ++level)
    body += "LIST" + be32(uint32_t(4 + (levels - level) * 12 + chunks.size())) + "Nest";
  body += chunks;
  return project.substr(0, 4) + be32(uint32_t(4 + body.size())) + project.substr(8, 4) + body;
}

TEST(CompMode, APathThatNamesNoProjectFileIsRefusedAndNothingIsWritten) {
  const std::string dir = testhome::makeTempDir("projects");
  const std::string folder = testhome::makeTempDir("Folder.aep");
  ASSERT_EQ(0, symlink(folder.c_str(), (dir + "/FolderLink.aep").c_str()));
  ASSERT_EQ(0, symlink((dir + "/gone.aep").c_str(), (dir + "/Dangling.aep").c_str()));
  ASSERT_EQ(0, mkfifo((dir + "/Pipe.aep").c_str(), 0600));

  // Regular files that are no project files of the host.
  const std::string project = testhome::readFile(savedProject(testhome::makeTempDir("real"), "7"));
  ASSERT_GT(project.size(), 200u);
  std::mt19937 generator(64);
  std::string random(4096, '\0');
  for (char& c : random) c = char(generator() & 0xff);
  // A project whose section announces two render items over the records of one.
  std::string damaged = project;
  const size_t rhed = damaged.find("Rhed");
  const size_t lhd3 = damaged.find("lhd3", rhed);
  ASSERT_NE(std::string::npos, rhed);
  ASSERT_NE(std::string::npos, lhd3);
  ASSERT_EQ(be32(1), damaged.substr(lhd3 + 16, 4));
  damaged.replace(lhd3 + 16, 4, be32(2));
  const std::string header = "CHhd" + be32(4) + "head";
  struct File {
    const char* name;
    std::string bytes;
  };
  const File files[] = {
      {"Text.aep", "a text, not a project\n"},
      {"Short.aep", "hello\n"},
      {"Empty.aep", ""},
      {"Random.aep", random},
      {"Header.aep", "RIFX"},
      {"Riff.aep", std::string("RIFF\x0c\0\0\0WAVEdata\0\0\0\0", 20)},
      {"Cut.aep", project.substr(0, project.size() - 100)},
      {"Longer.aep", project + std::string(10, '\0')},
      {"NoSection.aep", "RIFX" + be32(uint32_t(4 + header.size())) + "CHpf" + header},
      {"Damaged.aep", damaged},
      // Its render-queue section below 600,000 nested lists, and one level
      // past the deepest the reader goes (the section's list is a sub-list
      // of the root).
      {"Nested.aep", nestedProject(project, 600000)},
      {"TooDeep.aep", nestedProject(project, 256)},
  };
  for (const File& f : files) ASSERT_TRUE(testhome::writeFile(dir + "/" + f.name, f.bytes)) << f.name;
  // Real projects that the host could not open by their full path: a name
  // longer than it takes, and one reached by a short link into folders
  // whose full path is longer than it takes.
  const std::string longName = std::string(44, 'n') + ".aep";
  ASSERT_TRUE(testhome::writeFile(dir + "/" + longName, project));
  std::string deep = dir;
  for (int level = 0; level < 6; ++level) {
    deep += "/" + std::string(40, char('a' + level));
    ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
  }
  ASSERT_TRUE(testhome::writeFile(deep + "/Deep.aep", project));
  ASSERT_EQ(0, symlink(deep.c_str(), (dir + "/Short").c_str()));

  struct Case {
    const char* what;
    std::string project;
    const char* reason;
  };
  const Case cases[] = {
      {"missing file", dir + "/missing.aep", "cannot be read"},
      {"missing file in a missing folder", dir + "/nowhere/missing.aep", "cannot be read"},
      {"folder", folder, "is a folder"},
      {"folder with a slash", folder + "/", "is a folder"},
      {"link to a folder", dir + "/FolderLink.aep", "is a folder"},
      {"dangling link", dir + "/Dangling.aep", "cannot be read"},
      {"pipe", dir + "/Pipe.aep", "not a regular file"},
      {"text file", dir + "/Text.aep", "is not a project file: it does not begin with \"RIFX\""},
      {"short text file", dir + "/Short.aep", "is not a project file: it does not begin with \"RIFX\""},
      {"empty file", dir + "/Empty.aep", "is not a project file: it is too short for one (0 bytes)"},
      {"random bytes", dir + "/Random.aep", "is not a project file: it does not begin with \"RIFX\""},
      {"the header's id alone", dir + "/Header.aep", "is not a project file: it is too short for one (4 bytes)"},
      {"a little-endian RIFF file", dir + "/Riff.aep", "is not a project file: it does not begin with \"RIFX\""},
      {"a project cut short", dir + "/Cut.aep", "is not a project file: its header gives"},
      {"a project with bytes after its end", dir + "/Longer.aep", "is not a project file: its header gives"},
      {"a project without a render-queue section", dir + "/NoSection.aep",
       "is not a project file: it holds no render-queue section"},
      {"a project with a damaged render-queue section", dir + "/Damaged.aep",
       "is not a project file: its render-queue section cannot be read"},
      {"a project below 600,000 nested lists", dir + "/Nested.aep",
       "is not a project file: its render-queue section cannot be read (The file nests its lists deeper than 256 "
       "levels"},
      {"a project whose lists nest deeper than 256 levels", dir + "/TooDeep.aep",
       "is not a project file: its render-queue section cannot be read (The file nests its lists deeper than 256 "
       "levels"},
      {"a project whose name is longer than the host takes", dir + "/" + longName,
       "cannot be stored for: the host opens no project whose name is longer than 46 bytes"},
      {"a project whose full path is longer than the host takes", dir + "/Short/Deep.aep",
       "cannot be stored for: the host opens no project whose full path is longer than 258 bytes"},
  };
  for (const Case& c : cases) {
    const std::set<std::string> before = everything();
    testhome::ProcessResult r = compmode(c.project, "Comp", "2");
    EXPECT_EQ(2, r.status) << c.what;
    EXPECT_NE(std::string::npos, r.err.find(c.reason)) << c.what << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.project)) << c.what << ": " << r.err;
    EXPECT_EQ("", r.out) << c.what;
    EXPECT_EQ(before, everything()) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/" + kStoreFile));
}

TEST(CompMode, AProjectFileOrALinkToOneGetsItsStoreFile) {
  const std::string seven = testhome::makeTempDir("saved7");
  const std::string eight = testhome::makeTempDir("saved8");
  const std::string other = testhome::makeTempDir("linked");
  const std::string deep = testhome::makeTempDir("deep");
  const std::string project7 = savedProject(seven, "7");
  const std::string project8 = savedProject(eight, "8");
  ASSERT_EQ(0, symlink(project7.c_str(), (other + "/Link.aep").c_str()));
  // Its lists nested as deep as the reader goes: the section's list at
  // level 256.
  ASSERT_TRUE(testhome::writeFile(deep + "/Deep.aep", nestedProject(testhome::readFile(project8), 255)));

  struct Case {
    const char* what;
    std::string project;
    std::string folder;  // where the store file goes
  };
  const Case cases[] = {
      {"release-7 project", project7, seven},
      {"release-8 project", project8, eight},
      {"link to a project", other + "/Link.aep", seven},
      {"project whose lists nest 256 levels deep", deep + "/Deep.aep", deep},
  };
  for (const Case& c : cases) {
    testhome::ProcessResult r = compmode(c.project, "Shot", "2");
    EXPECT_EQ(0, r.status) << c.what << ": " << r.err;
    EXPECT_NE(std::string::npos, r.out.find("composition \"Shot\" mode 2")) << c.what << ": " << r.out;
    EXPECT_NE("", testhome::readFile(c.folder + "/" + kStoreFile)) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(other + "/" + kStoreFile));
}

// A relative path is a file of the current folder, as the host takes it:
// the store file goes beside the project and names the same sections as a
// run with the project's full path, which the plug-in reads.
TEST(CompMode, ARelativePathNamesAProjectOfTheCurrentFolder) {
  const std::string parent = testhome::makeTempDir("work");
  const std::string folder = parent + "/shots";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  const std::string project = savedProject(folder, "7");
  const std::string store = folder + "/" + kStoreFile;

  testhome::ProcessResult full = compmode(project, "Shot", "2");
  ASSERT_EQ(0, full.status) << full.err;
  const std::string expected = testhome::readFile(store);
  ASSERT_NE("", expected);

  struct Case {
    const char* what;
    std::string current;
    std::string given;
  };
  const Case cases[] = {
      {"the bare file name in its folder", folder, "Project.aep"},
      {"a path below the current folder", parent, "shots/Project.aep"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0, unlink(store.c_str())) << c.what;
    testhome::ProcessResult r = compmodeIn(c.current, c.given);
    EXPECT_EQ(0, r.status) << c.what << ": " << r.err;
    EXPECT_EQ(c.given + ": stored for the project at " + project +
                  " (the host finds it when it opens that path)\n" + c.given + ": composition \"Shot\" mode 2\n",
              r.out)
        << c.what;
    EXPECT_EQ(expected, testhome::readFile(store)) << c.what;
    EXPECT_FALSE(std::filesystem::exists(parent + "/" + kStoreFile)) << c.what;
  }
}

}  // namespace

// The project's name is taken as the plug-in takes it: another user's link
// there (in a folder everyone may write to) leading to a project in an
// owner-only folder of the user's is refused with status 2, and no store
// file is written anywhere; the user's own link there is followed.
TEST(CompMode, AnotherUsersLinkAtTheProjectsNameIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "a link of another user can be made only by the superuser";
  const uid_t kOther = 4252;
  const std::string privateDir = testhome::makeTempDir("owner-only");
  ASSERT_EQ(0, chmod(privateDir.c_str(), 0700));
  const std::string project = savedProject(privateDir, "7");
  const std::string shared = testhome::makeTempDir("shared");
  ASSERT_EQ(0, chmod(shared.c_str(), 0777));
  const std::string theirs = shared + "/Theirs.aep";
  ASSERT_EQ(0, symlink(project.c_str(), theirs.c_str()));
  ASSERT_EQ(0, lchown(theirs.c_str(), kOther, kOther));
  const std::set<std::string> before = everything();
  testhome::ProcessResult r = compmode(theirs, "Shot", "2");
  EXPECT_EQ(2, r.status) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.err.find("will not follow the link " + theirs)) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("it belongs to another user (user id 4252)")) << r.err;
  EXPECT_EQ(before, everything());
  // The user's own link is the user's choice of place.
  ASSERT_EQ(0, lchown(theirs.c_str(), 0, 0));
  r = compmode(theirs, "Shot", "2");
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_NE("", testhome::readFile(privateDir + "/" + kStoreFile));
}

namespace {

// Runs judge(run) 150 times while exchange() runs over and over on a thread
// of its own: the other user's loop. exchange allocates nothing, so that a
// run forked from this process meanwhile never finds an allocator's lock
// held. Stops at the first fatal failure.
template <typename Exchange, typename Judge>
void whileExchanging(Exchange exchange, Judge judge) {
  std::atomic<bool> stop(false);
  std::thread exchanger([&stop, exchange]() mutable {
    while (!stop.load()) exchange();
  });
  struct Joined {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Joined() {
      stop = true;
      thread.join();
    }
  } joined{stop, exchanger};
  for (int run = 0; run < 150 && !::testing::Test::HasFatalFailure(); ++run) judge(run);
}

// The names in an open folder.
std::set<std::string> namesIn(int folder) {
  std::set<std::string> names;
  const int own = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  DIR* dir = own >= 0 ? fdopendir(own) : nullptr;
  if (!dir) {
    if (own >= 0) close(own);
    ADD_FAILURE() << "the folder cannot be listed";
    return names;
  }
  while (dirent* e = readdir(dir))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
  closedir(dir);
  return names;
}

}  // namespace

// Another user exchanges their link in at the project's name, over and over,
// while compmode runs many times: their link leads to a project in an
// owner-only folder of the user's. Each run stores for the project the name
// held when compmode walked it, or refuses with status 2; nothing is ever
// read through their link or written into the owner-only folder, wherever
// in a run the exchange lands. The same for the project's folder exchanged
// with their link to an owner-only folder of the user's that holds no
// project: compmode holds the folder it walked to and writes the store file
// only through it, so each run writes into the project's real folder
// (wherever its name is when compmode reads its path back) or refuses with
// status 2 (its walk led through the link to no project, or the folder's
// path, read back, no longer led to the folder); nothing, neither the store
// file nor a temporary file, ever lands in the owner-only folder.
TEST(CompMode, ALinkExchangedInAtTheProjectsNameWhileItRunsIsNeverFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "a link of another user can be made only by the superuser";
  namespace fs = std::filesystem;
  const uid_t kOther = 4252;
  const std::string mine = testhome::makeTempDir("owner-only");
  ASSERT_EQ(0, chmod(mine.c_str(), 0700));
  const std::string target = savedProject(mine, "7");
  const std::string real = testhome::makeTempDir("real");
  const std::string project = savedProject(real, "8");
  const std::set<std::string> mineBefore = everythingIn(mine);
  const std::string targetBytes = testhome::readFile(target);

  struct Case {
    const char* what;
    bool ownLink;      // the user's own link to the project stands at the name, else the project itself
    bool storeBeside;  // the store file goes beside the name, else beside the project the link leads to
  };
  const Case cases[] = {
      {"the project itself at the name", false, true},
      {"the user's own link to the project at the name", true, false},
  };
  for (const Case& c : cases) {
    const std::string shared = testhome::makeTempDir("shared");
    ASSERT_EQ(0, chmod(shared.c_str(), 0777));
    const std::string name = shared + "/Project.aep";
    // Spare names of the two entries, each put in at the name by a new hard
    // link renamed over it: the user's entry and the other user's link.
    const std::string users = shared + "/users", theirs = shared + "/theirs", next = shared + "/next";
    if (c.ownLink)
      ASSERT_EQ(0, symlink(project.c_str(), users.c_str())) << c.what;
    else
      ASSERT_EQ(0, link(project.c_str(), users.c_str())) << c.what;
    ASSERT_EQ(0, symlink(target.c_str(), theirs.c_str())) << c.what;
    ASSERT_EQ(0, lchown(theirs.c_str(), kOther, kOther)) << c.what;
    ASSERT_EQ(0, link(users.c_str(), name.c_str())) << c.what;
    const std::string storeFolder = c.storeBeside ? shared : real;
    const std::string store = storeFolder + "/" + kStoreFile;
    const std::string full = fs::canonical(storeFolder).string() + "/Project.aep";
    const std::string stored = (full != name ? name + ": stored for the project at " + full +
                                                   " (the host finds it when it opens that path)\n"
                                             : std::string()) +
                               name + ": composition \"Shot\" mode 2\n";
    // The store file of a run while the user's entry stands at the name.
    testhome::ProcessResult first = compmode(name, "Shot", "2");
    ASSERT_EQ(0, first.status) << c.what << ": " << first.err;
    ASSERT_EQ(stored, first.out) << c.what;
    const std::string storeBytes = testhome::readFile(store);
    ASSERT_NE("", storeBytes) << c.what;

    whileExchanging(
        [own = false, u = users.c_str(), t = theirs.c_str(), n = next.c_str(), p = name.c_str()]() mutable {
          unlink(n);
          if (link(own ? u : t, n) == 0) rename(n, p);
          own = !own;
        },
        [&](int run) {
          testhome::ProcessResult r = compmode(name, "Shot", "2");
          if (r.status == 0) {
            EXPECT_EQ(stored, r.out) << c.what;
            EXPECT_EQ(storeBytes, testhome::readFile(store)) << c.what;
          } else {
            EXPECT_EQ(2, r.status) << c.what << ": " << r.out << r.err;
            EXPECT_EQ(0u, r.err.find("compmode: \"" + name + "\" is refused: ")) << c.what << ": " << r.err;
            EXPECT_EQ("", r.out) << c.what;
          }
          ASSERT_EQ(mineBefore, everythingIn(mine)) << c.what << ", run " << run << ": " << r.out << r.err;
        });
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(mineBefore, everythingIn(mine)) << c.what;
    EXPECT_EQ(targetBytes, testhome::readFile(target)) << c.what;
    EXPECT_EQ(c.storeBeside, fs::exists(shared + "/" + kStoreFile)) << c.what;
  }
}

// The project's folder and the other user's link to a folder of the user's
// that holds no project, exchanged over and over while compmode runs: see
// above.
TEST(CompMode, AFolderExchangedWithALinkWhileItRunsNeverTakesTheStoreFile) {
  if (geteuid() != 0) GTEST_SKIP() << "a link of another user can be made only by the superuser";
  const uid_t kOther = 4252;
  const std::string shared = testhome::makeTempDir("shared");
  ASSERT_EQ(0, chmod(shared.c_str(), 0777));
  const std::string shots = shared + "/shots", theirs = shared + "/theirs";
  ASSERT_EQ(0, mkdir(shots.c_str(), 0755));
  const std::string name = savedProject(shots, "8");
  const std::string empty = testhome::makeTempDir("owner-only");
  ASSERT_EQ(0, chmod(empty.c_str(), 0700));
  ASSERT_TRUE(testhome::writeFile(empty + "/notes.txt", "no project here\n"));
  const std::set<std::string> emptyBefore = everythingIn(empty);
  ASSERT_EQ(0, symlink(empty.c_str(), theirs.c_str()));
  ASSERT_EQ(0, lchown(theirs.c_str(), kOther, kOther));
  // The project's real folder, wherever its name is.
  const int realFolder = open(shots.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_LE(0, realFolder) << strerror(errno);
  struct Closed {
    int fd;
    ~Closed() { close(fd); }
  } closed{realFolder};
  // A run before the exchanges begin writes into it.
  testhome::ProcessResult first = compmode(name, "Shot", "2");
  ASSERT_EQ(0, first.status) << first.err;
  ASSERT_NE("", testhome::readFile(shots + "/" + kStoreFile));
  const auto exchangeFolders = [s = shots.c_str(), t = theirs.c_str()] {
    renameat2(AT_FDCWD, s, AT_FDCWD, t, RENAME_EXCHANGE);
  };
  whileExchanging(exchangeFolders, [&](int run) {
    // Each run's store file is its own.
    ASSERT_TRUE(unlinkat(realFolder, kStoreFile.c_str(), 0) == 0 || errno == ENOENT) << strerror(errno);
    testhome::ProcessResult r = compmode(name, "Shot", "2");
    if (r.status == 0) {
      const std::string ending = name + ": composition \"Shot\" mode 2\n";
      EXPECT_TRUE(r.out.size() >= ending.size() &&
                  r.out.compare(r.out.size() - ending.size(), ending.size(), ending) == 0)
          << "run " << run << ": " << r.out;
      struct stat st = {};
      EXPECT_EQ(0, fstatat(realFolder, kStoreFile.c_str(), &st, AT_SYMLINK_NOFOLLOW)) << "run " << run;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << "run " << run;
    } else {
      // The walk led through the link to no project, or the folder's path,
      // read back, no longer led to the folder.
      EXPECT_EQ(2, r.status) << "run " << run << ": " << r.out << r.err;
      EXPECT_TRUE(r.err.find("compmode: the project \"" + name + "\" cannot be read: ") == 0 ||
                  r.err.find("compmode: \"" + name + "\" cannot be stored for: its full path cannot be found") == 0)
          << "run " << run << ": " << r.err;
      EXPECT_EQ("", r.out) << "run " << run;
    }
    ASSERT_EQ(emptyBefore, everythingIn(empty)) << "run " << run << ": " << r.out << r.err;
  });
  EXPECT_EQ(emptyBefore, everythingIn(empty));
  // Nothing of a run is left in the real folder but the project and the
  // store file of the last run that wrote.
  std::set<std::string> left = namesIn(realFolder);
  left.erase(kStoreFile);
  EXPECT_EQ(std::set<std::string>{"Project.aep"}, left);
}
