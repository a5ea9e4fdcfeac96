// compmode, then the user's host with the staged plug-in: a mode stored
// through any form of a project's path ("./", "..", a linked folder, ".."
// after a linked folder, a link to the project, doubled slashes) is the
// one the plug-in reads when the host opens the project by its full path;
// a FIFO at the store file's name never holds the host up.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "TestComphost.h"
#include "TestHome.h"
#include "TestProcess.h"

namespace {

const std::string kStoreFile = ".AmbrelPro2ProjectConfig.apr";

testhome::ProcessResult compmode(const std::string& project, const std::string& comp, const std::string& mode) {
  return testhome::runProcess({COMPMODE_PATH, project, comp, mode}, {}, "", 60);
}

// The environment of the user's host with the plug-in and one background
// instance, in a home of its own.
void userHost(std::map<std::string, std::string>* env) {
  const std::string home = testhome::makeTempDir("home");
  const std::string config = home + "/cfg", data = home + "/data", tmp = home + "/tmp";
  for (const std::string& f : {config, data, tmp, config + "/Halcyra", config + "/Halcyra/Ambrel"})
    ASSERT_EQ(0, mkdir(f.c_str(), 0700)) << f;
  ASSERT_TRUE(testhome::writeFile(config + "/Halcyra/Ambrel/AmbrelPro2.cfg",
                                  "ambrel.config.version=2.7\nambrel.processes=1\nambrel.logging=1\n"));
  const std::string answers = home + "/answers.txt";
  ASSERT_TRUE(testhome::writeFile(answers,
                                  "host | Ambrel Pro has added keyboard shortcuts for its entries in the Composition "
                                  "menu.  These shortcuts will be active the next time you start After Effects. | "
                                  "press=OK\n"));
  *env = {{"HOME", home}, {"XDG_CONFIG_HOME", config}, {"XDG_DATA_HOME", data}, {"TMPDIR", tmp},
          {"QT_QPA_PLATFORM", "offscreen"}, {"AMBREL_UI_SCRIPT", answers}, {"AMBREL_UI_TIMEOUT", ""},
          {"COMPHOST_RELEASE", ""}, {"COMPHOST_PLUGINS", ""}, {"COMPHOST_SUITES", ""}, {"COMPHOST_LOG", ""},
          {"VEXO_BKGRND_INSTANCE", ""}};
}

// The forms of a project's path that compmode takes, each for a project of
// its own; then the user's host with the plug-in opens each project by its
// full path: the Spec Render item of the Composition menu is checked for
// each (the plug-in read the mode compmode stored), and not for a project
// compmode was never run on.
TEST(CompMode, TheHostOpeningTheProjectByItsFullPathSeesTheModeStoredThroughAnyFormOfItsPath) {
  const std::string stage = std::string(AMBREL_BUILD_DIR) + "/stage";
  const std::string host = stage + "/Host.app/Contents/MacOS/comphost";
  char real[PATH_MAX];
  ASSERT_NE(nullptr, realpath(testhome::makeTempDir("forms").c_str(), real));
  const std::string root = real;
  const std::string d = root + "/d";
  for (const std::string& f : {d, root + "/x", root + "/y", root + "/y/sub", root + "/y/sub/deeper"})
    ASSERT_EQ(0, mkdir(f.c_str(), 0700)) << f;
  ASSERT_EQ(0, symlink(d.c_str(), (root + "/L").c_str()));            // a linked folder
  ASSERT_EQ(0, symlink((root + "/y/sub").c_str(), (root + "/K").c_str()));  // ".." after it is y's
  ASSERT_EQ(0, symlink((d + "/P6.aep").c_str(), (root + "/x/Link6.aep").c_str()));

  // The projects, saved by the host alone; "A" is the active composition.
  const std::string description = root + "/a.json";
  ASSERT_TRUE(testhome::writeFile(description, R"({"items": [
    {"type": "solid", "name": "Red", "width": 8, "height": 8, "color": [1, 0, 0]},
    {"type": "comp", "name": "A", "width": 8, "height": 8, "frameRate": 25, "duration": 10,
     "layers": [{"source": "Red"}]}],
    "activeItem": "A"})"));
  std::string script;
  for (int n = 1; n <= 8; ++n) script += "new " + description + "\nsave " + d + "/P" + std::to_string(n) + ".aep\n";
  const std::string work = testhome::makeTempDir("saving");
  testhome::ProcessResult made = testhome::runComphostScript(
      COMPHOST_PATH, testhome::makeTempDir("no-plug-ins"), work + "/script.txt", script + "quit\n", {},
      testhome::comphostEnvironment(work), 120);
  ASSERT_EQ(0, made.status) << made.out << made.err;

  struct Case {
    const char* what;
    std::string current;  // compmode's current folder
    std::string given;
    int project;          // P<n>.aep in d
  };
  const Case cases[] = {
      {"\"./\" in the project's folder", d, "./P1.aep", 1},
      {"\"..\" from a folder beside it", root + "/x", "../d/P2.aep", 2},
      {"through a linked folder", root, root + "/L/P3.aep", 3},
      {"the full path", root, d + "/P4.aep", 4},
      {"\"..\" after a linked folder", root, "K/../../d/P5.aep", 5},
      {"a link to the project", root + "/x", "Link6.aep", 6},
      {"doubled slashes and \".\"", root, root + "//d/.//P7.aep", 7},
  };
  for (const Case& c : cases) {
    char here[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(here, sizeof here));
    ASSERT_EQ(0, chdir(c.current.c_str())) << c.what;
    testhome::ProcessResult r = compmode(c.given, "A", "2");
    ASSERT_EQ(0, chdir(here));
    EXPECT_EQ(0, r.status) << c.what << ": " << r.err;
    const std::string full = d + "/P" + std::to_string(c.project) + ".aep";
    if (c.given != full) {
      EXPECT_NE(std::string::npos, r.out.find("stored for the project at " + full + " ")) << c.what << ": " << r.out;
    }
  }
  // One store file, beside the projects; none where a path passed by.
  EXPECT_NE("", testhome::readFile(d + "/" + kStoreFile));
  for (const std::string& f : {root, root + "/x", root + "/y", root + "/y/sub"})
    EXPECT_FALSE(std::filesystem::exists(f + "/" + kStoreFile)) << f;

  // The user's host with the plug-in and one background instance opens
  // each project by its full path.
  std::map<std::string, std::string> env;
  ASSERT_NO_FATAL_FAILURE(userHost(&env));
  const std::string specRender = "Ambrel Pro - Spec Render" + std::string(17, ' ') + "Option+Space";
  const std::string stop = "Ambrel Pro - Stop" + std::string(29, ' ') + "Shift+\x11+X";
  script = "wait-menu " + stop + " enabled 120\n";
  std::vector<std::pair<std::string, std::string>> checks;
  for (int n = 1; n <= 8; ++n) {
    const std::string line =
        "wait-menu " + specRender + (n == 8 ? " unchecked" : " checked") + " 20";
    script += "open " + d + "/P" + std::to_string(n) + ".aep\n" + line + "\n";
    checks.push_back(std::make_pair(n == 8 ? std::string("a project compmode was never run on")
                                           : std::string(cases[n - 1].what),
                                    line));
  }
  script += "quit\n";
  testhome::ProcessResult r = testhome::runProcess({host}, env, script, 240);
  ASSERT_FALSE(r.timedOut) << r.out;
  EXPECT_EQ(0, r.status) << r.out << r.err;
  size_t at = 0;
  for (const auto& check : checks) {
    // In order: each answer after the project's open.
    at = r.out.find(check.second + " => ok\n", at);
    EXPECT_NE(std::string::npos, at) << check.first << "\n" << r.out;
    if (at == std::string::npos) break;
    ++at;
  }
}

// Another user's FIFO at the store file's name beside a project: the host
// with the plug-in opens the project twice, reads the composition's
// settings as their defaults without waiting on the FIFO each time,
// answers, and quits; the FIFO stays as it is.
TEST(CompMode, AFifoAtTheStoreFileBesideTheProjectNeverHoldsTheHostUp) {
  const std::string stage = std::string(AMBREL_BUILD_DIR) + "/stage";
  const std::string host = stage + "/Host.app/Contents/MacOS/comphost";
  char real[PATH_MAX];
  ASSERT_NE(nullptr, realpath(testhome::makeTempDir("fifo").c_str(), real));
  const std::string d = real;
  const std::string description = d + "/a.json";
  ASSERT_TRUE(testhome::writeFile(description, R"({"items": [
    {"type": "solid", "name": "Red", "width": 8, "height": 8, "color": [1, 0, 0]},
    {"type": "comp", "name": "A", "width": 8, "height": 8, "frameRate": 25, "duration": 10,
     "layers": [{"source": "Red"}]}],
    "activeItem": "A"})"));
  const std::string work = testhome::makeTempDir("saving");
  testhome::ProcessResult made = testhome::runComphostScript(
      COMPHOST_PATH, testhome::makeTempDir("no-plug-ins"), work + "/script.txt",
      "new " + description + "\nsave " + d + "/P.aep\nquit\n", {}, testhome::comphostEnvironment(work), 120);
  ASSERT_EQ(0, made.status) << made.out << made.err;
  const std::string store = d + "/" + kStoreFile;
  ASSERT_EQ(0, mkfifo(store.c_str(), 0666));

  std::map<std::string, std::string> env;
  ASSERT_NO_FATAL_FAILURE(userHost(&env));
  const std::string specRender = "Ambrel Pro - Spec Render" + std::string(17, ' ') + "Option+Space";
  const std::string stop = "Ambrel Pro - Stop" + std::string(29, ' ') + "Shift+\x11+X";
  const std::string script = "wait-menu " + stop + " enabled 120\nopen " + d + "/P.aep\nwait-menu " + specRender +
                             " unchecked 20\nopen " + d + "/P.aep\nwait-menu " + specRender +
                             " unchecked 20\nquit\n";
  testhome::ProcessResult r = testhome::runProcess({host}, env, script, 240);
  ASSERT_FALSE(r.timedOut) << r.out;
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(2u, [&] {
    size_t n = 0;
    for (size_t at = r.out.find(specRender + " unchecked 20 => ok\n"); at != std::string::npos;
         at = r.out.find(specRender + " unchecked 20 => ok\n", at + 1))
      ++n;
    return n;
  }()) << r.out;
  struct stat st;
  ASSERT_EQ(0, lstat(store.c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
