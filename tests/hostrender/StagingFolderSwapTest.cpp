// A private staging folder whose name lies in a folder others can write
// to: another user renames it aside and puts at its name a link to an
// owner-only folder of the user's, which holds a private file under the
// staged file's name. The staged file is reached only through the held
// folder (as a library that opens files by name reaches it too), only the
// file made there is put in place, and the user's file behind the link is
// never written, truncated or removed: for a staged file alone at each
// moment, and for a whole comphost rendering a movie.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "HostRenderTestSupport.h"
#include "MovieFiles.h"
#include "StagedFiles.h"
#include "TestFiles.h"
#include "TestHome.h"

using namespace comphost;

namespace {

// The other user (as the superuser; else the swap is made by the user,
// which the folder's descriptor meets the same way).
const uid_t kOtherUser = 4242;

// Runs body in a child of the other user; true when it returned true.
bool asOtherUser(const std::function<bool()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
          setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
        _exit(2);
    }
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The only staging folder in folder ("" when none or several).
std::string stagingFolderIn(const std::string& folder) {
  std::string found;
  for (const std::string& name : hrtest::listFolder(folder)) {
    if (name.compare(0, 10, ".comphost-") != 0) continue;
    if (!found.empty()) return "";
    found = name;
  }
  return found;
}

// The swap: the staging folder renamed aside to "aside", a link to the
// user's private folder at its name.
bool swapStagingFolder(const std::string& out, const std::string& name, const std::string& privateFolder) {
  return asOtherUser([&] {
    return rename((out + "/" + name).c_str(), (out + "/aside").c_str()) == 0 &&
           symlink(privateFolder.c_str(), (out + "/" + name).c_str()) == 0;
  });
}

// A folder others can write to (not sticky) that the other user can reach,
// and an owner-only folder of the user's beside it holding "<leaf>", a
// private 0600 file.
struct Folders {
  std::string dir, out, privateFolder, victim;
  Folders(const std::string& leaf) {
    dir = testhome::makeTempDir("swap");
    out = dir + "/out";
    privateFolder = dir + "/private";
    victim = privateFolder + "/" + leaf;
    struct stat st;
    if (stat(testhome::root().c_str(), &st) == 0) rootMode = st.st_mode & 07777;
    EXPECT_EQ(0, chmod(testhome::root().c_str(), 0711));
    EXPECT_EQ(0, chmod(dir.c_str(), 0711));
    EXPECT_EQ(0, mkdir(out.c_str(), 0777));
    EXPECT_EQ(0, chmod(out.c_str(), 0777));
    EXPECT_EQ(0, mkdir(privateFolder.c_str(), 0700));
    EXPECT_TRUE(testhome::writeFile(victim, "the user's private file"));
    EXPECT_EQ(0, chmod(victim.c_str(), 0600));
  }
  ~Folders() { chmod(testhome::root().c_str(), rootMode); }
  mode_t rootMode = 0700;
  void expectVictimUntouched() const {
    EXPECT_EQ("the user's private file", testhome::readFile(victim));
    struct stat st;
    ASSERT_EQ(0, lstat(victim.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ((std::vector<std::string>{"m.mov"}), hrtest::listFolder(privateFolder));
  }
};

enum class Moment { BeforeTheLibraryOpens, AfterTheLibraryWrote };
enum class End { Commit, Abandon };

// A staged file written by name, as a library that opens files itself
// writes it, with the staging folder swapped at one moment.
TEST(StagingFolderSwap, AFileWrittenByNameReachesOnlyTheHeldFolder) {
  struct Case {
    const char* what;
    Moment swapAt;
    End end;
  } cases[] = {
      {"swapped before the library opens the file, then put in place", Moment::BeforeTheLibraryOpens, End::Commit},
      {"swapped after the library wrote the file, then put in place", Moment::AfterTheLibraryWrote, End::Commit},
      {"swapped before the library opens the file, then dropped", Moment::BeforeTheLibraryOpens, End::Abandon},
      {"swapped after the library wrote the file, then dropped", Moment::AfterTheLibraryWrote, End::Abandon},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folders f("m.mov");
    StagedFile staged;
    StagedFile::Options options;
    options.kind = "movie";
    options.followLink = false;
    options.keepModeAndGroup = false;
    options.durable = false;
    options.openFile = false;
    std::string error;
    ASSERT_TRUE(staged.begin(f.out + "/m.mov", options, &error)) << error;
    const std::string name = staged.stagingFolderName();
    ASSERT_EQ(name, stagingFolderIn(f.out));
    auto libraryWrites = [&] {
      // What the movie library does with the path it is given.
      const int fd = open(staged.stagedPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      ASSERT_GE(fd, 0) << staged.stagedPath();
      ASSERT_EQ(9, write(fd, "the movie", 9));
      close(fd);
    };
    if (c.swapAt == Moment::BeforeTheLibraryOpens) {
      ASSERT_TRUE(swapStagingFolder(f.out, name, f.privateFolder));
      libraryWrites();
    } else {
      libraryWrites();
      ASSERT_TRUE(swapStagingFolder(f.out, name, f.privateFolder));
    }
    if (c.end == End::Commit) {
      ASSERT_TRUE(staged.commit(&error)) << error;
      EXPECT_EQ("the movie", testhome::readFile(f.out + "/m.mov"));
    } else {
      staged.abandon();
      EXPECT_FALSE(testhome::entryExists(f.out + "/m.mov"));
    }
    f.expectVictimUntouched();
    // The other user's link stays as it was; the folder moved aside is
    // emptied, the user's own.
    char to[4096];
    const ssize_t n = readlink((f.out + "/" + name).c_str(), to, sizeof to);
    EXPECT_EQ(f.privateFolder, std::string(to, n > 0 ? size_t(n) : 0));
    EXPECT_TRUE(hrtest::listFolder(f.out + "/aside").empty());
  }
}

// A staged file whose made file was replaced in the held folder by
// another (the made one kept under another name): nothing but the file made
// is ever put in place.
TEST(StagingFolderSwap, OnlyTheFileMadeIsPutInPlace) {
  Folders f("m.mov");
  StagedFile staged;
  StagedFile::Options options;
  options.kind = "movie";
  options.openFile = false;
  options.durable = false;
  std::string error;
  ASSERT_TRUE(staged.begin(f.out + "/m.mov", options, &error)) << error;
  const std::string path = staged.stagedPath();
  const std::string held = path.substr(0, path.rfind('/'));
  ASSERT_EQ(0, rename(path.c_str(), (held + "/made").c_str()));
  ASSERT_TRUE(testhome::writeFile(path, "another file"));
  EXPECT_FALSE(staged.commit(&error));
  EXPECT_FALSE(testhome::entryExists(f.out + "/m.mov"));
}

// A whole comphost renders a movie through a plug-in effect held at frame
// 2 (the movie is open, frames 0 and 1 written); meanwhile another user
// swaps the staging folder. The render then finishes, or is stopped at
// frame 3.
TEST(RenderProcess, AMovieStagingFolderSwappedWhileTheHostRendersLeavesTheUsersFileAlone) {
  struct Case {
    const char* what;
    const char* control;
    const char* outcome;  // the render's answer
    int status;           // the host's exit status
    bool movieInPlace;
  } cases[] = {
      {"the render finishes", "effect.holdAt=2", "render-queue => ok: 1 item done, 5 frames rendered, 0 skipped", 0,
       true},
      {"the render is stopped after the swap", "effect.holdAt=2;effect.cancelAt=3",
       "render-queue => error: 0 items done, 3 frames rendered, 0 skipped", 2, false},
  };
  const std::string plugins = testhome::makeTempDir("plugins");
  hrtest::installPlugin(plugins);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folders f("m.mov");
    ASSERT_TRUE(testhome::writeFile(f.dir + "/clip.tsi", "24 16 32 5 25\n"));
    ASSERT_TRUE(testhome::writeFile(f.dir + "/project.json", R"({
      "items": [
        {"type": "footage", "name": "clip", "file": "clip.tsi"},
        {"type": "comp", "name": "Main", "width": 24, "height": 16, "frameRate": 25, "duration": 5,
         "layers": [{"source": "clip", "effects": ["comphost Test Effect"]}]}],
      "renderQueue": [{"comp": "Main", "timeSpan": "compLength",
                       "outputModules": [{"template": "Lossless", "path": "out/m.mov"}]}]})"));
    const std::string log = f.dir + "/plugin.log";
    const std::string release = f.dir + "/release";
    ASSERT_EQ(0, mkfifo(release.c_str(), 0600));
    std::atomic<bool> ended{false};
    hosttest::ProcessResult r;
    std::thread host([&] {
      r = hosttest::runProcess({COMPHOST_PATH, "-noui", "--plugins", plugins},
                               {{"HOSTRENDER_TEST_LOG", log}, {"HOSTRENDER_TEST_CONTROL", c.control},
                                {"HOSTRENDER_TEST_RELEASE", release}},
                               "new " + f.dir + "/project.json\nrender-queue\nquit\n", 170);
      ended = true;
    });
    // The moment: the effect holds frame 2 while the movie is open.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (!ended && testhome::readFile(log).find("fx held 2\n") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool held = testhome::readFile(log).find("fx held 2\n") != std::string::npos;
    const std::string name = stagingFolderIn(f.out);
    const bool swapped = held && !name.empty() && swapStagingFolder(f.out, name, f.privateFolder);
    // Let the effect go (its read end opens once the host is at it).
    for (;;) {
      const int fd = open(release.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        close(fd);
        break;
      }
      if (ended) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    host.join();
    ASSERT_TRUE(held) << testhome::readFile(log) << r.out << r.err;
    ASSERT_FALSE(name.empty()) << "no single staging folder in the output folder";
    ASSERT_TRUE(swapped);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(c.status, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find(c.outcome)) << r.out;
    f.expectVictimUntouched();
    EXPECT_EQ(c.movieInPlace, testhome::entryExists(f.out + "/m.mov"));
    if (c.movieInPlace) {
      MovieReader m;
      std::string error;
      ASSERT_TRUE(m.open(f.out + "/m.mov", &error)) << error;
      EXPECT_EQ(5, m.frameCount());
    }
    // What the other user left stays; the folder moved aside is emptied.
    EXPECT_TRUE(hrtest::listFolder(f.out + "/aside").empty());
  }
}

}  // namespace
