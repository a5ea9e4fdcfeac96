// Whole comphost processes, foreground (off-screen) and window-less, that
// build a project from a description, save it, reopen it and save it again.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "HostProjectTestSupport.h"
#include "TestHome.h"

namespace {

// The environment of a comphost process with a fresh Preferences folder,
// nothing inherited from an outer host.
std::map<std::string, std::string> hostEnv() {
  return {{"XDG_CONFIG_HOME", testhome::makeTempDir("config")}, {"QT_QPA_PLATFORM", "offscreen"},
          {"COMPHOST_RELEASE", ""}, {"COMPHOST_PLUGINS", ""}, {"COMPHOST_SUITES", ""}, {"COMPHOST_LOG", ""},
          {"AMBREL_UI_SCRIPT", ""}};
}

// The id of a process that has ended.
pid_t endedProcess() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(ProjectProcess, NewSaveOpenSaveInBothModes) {
  struct Mode {
    const char* name;
    std::vector<std::string> args;
  };
  const Mode modes[] = {{"foreground", {}}, {"window-less", {"-noui"}}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    const std::string dir = testhome::makeTempDir("proc");
    const std::string plugins = testhome::makeTempDir("plugins");
    const std::string script = "new " + hptest::dataPath("full.json") + "\n" +
                               "save " + dir + "/a.aep\n" +
                               "open " + dir + "/a.aep\n" +
                               "save " + dir + "/b.aep\n" +
                               "new " + dir + "/missing.json\n" +
                               "open " + dir + "/missing.aep\n" +
                               "quit\n";
    std::vector<std::string> args = {COMPHOST_PATH, "--plugins", plugins, "--log", dir + "/host.log"};
    args.insert(args.end(), m.args.begin(), m.args.end());
    hosttest::ProcessResult r = hosttest::runProcess(args, hostEnv(), script, 60);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(2, r.status) << r.err;  // the two failing actions
    // Eight items in the description and the root folder: the nine items a
    // plug-in walking the project sees, on the script line and in the log.
    EXPECT_TRUE(hosttest::hasLine(r.out, "new " + hptest::dataPath("full.json") + " => ok: 9 items, 3 render items"))
        << r.out;
    EXPECT_TRUE(hosttest::hasLine(r.out, "save " + dir + "/a.aep => ok: 9 items, 3 render items")) << r.out;
    EXPECT_TRUE(hosttest::hasLine(r.out, "open " + dir + "/a.aep => ok: 9 items, 3 render items")) << r.out;
    const std::string log = testhome::readFile(dir + "/host.log");
    EXPECT_TRUE(hosttest::contains(log, "new project from " + hptest::dataPath("full.json") +
                                            ": 9 items, 3 render items")) << log;
    EXPECT_TRUE(hosttest::contains(log, "opened " + dir + "/a.aep: 9 items, 3 render items")) << log;
    EXPECT_TRUE(hosttest::contains(r.out, "new " + dir + "/missing.json => error: cannot open")) << r.out;
    EXPECT_TRUE(hosttest::contains(r.out, "open " + dir + "/missing.aep => error: cannot open")) << r.out;
    const std::string a = hptest::readBytes(dir + "/a.aep");
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, hptest::readBytes(dir + "/b.aep"));
  }
}

// Paths that are not regular files are refused before anything is read:
// a FIFO would block the host for ever, a device would fill its memory.
TEST(ProjectProcess, OnlyRegularFilesAreRead) {
  const std::string dir = testhome::makeTempDir("special");
  const std::string fifo = dir + "/pipe.json";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  ASSERT_EQ(0, mkdir((dir + "/folder.aep").c_str(), 0700));
  struct Case {
    std::string line;
    const char* error;
  };
  const Case cases[] = {
      {"new " + fifo, "is not a project description (not a regular file)"},
      {"open " + fifo, "is not a project file (not a regular file)"},
      {"new /dev/zero", "is not a project description (not a regular file)"},
      {"open /dev/zero", "is not a project file (not a regular file)"},
      {"open " + dir + "/folder.aep", "is not a project file (not a regular file)"},
  };
  // Footage that is a FIFO is never opened either: the render names it.
  ASSERT_TRUE(testhome::writeFile(dir + "/footage.json", R"({"items": [
      {"type": "footage", "name": "pipe", "file": "pipe.json"},
      {"type": "comp", "name": "Main", "width": 4, "height": 4, "duration": 1, "layers": [{"source": "pipe"}]}],
    "renderQueue": [{"comp": "Main", "outputModules": [{"template": "PNG Sequence", "path": "m_[#].png"}]}]})"));
  std::string script;
  for (const Case& c : cases) script += c.line + "\n";
  script += "new " + dir + "/footage.json\nrender-queue\nquit\n";
  hosttest::ProcessResult r = hosttest::runProcess(
      {COMPHOST_PATH, "-noui", "--plugins", testhome::makeTempDir("plugins")}, hostEnv(), script, 60);
  ASSERT_FALSE(r.timedOut) << r.out;
  EXPECT_EQ(2, r.status) << r.out << r.err;
  for (const Case& c : cases) {
    EXPECT_TRUE(hosttest::contains(r.out, c.line + " => error: ")) << c.line << "\n" << r.out;
    EXPECT_TRUE(hosttest::contains(r.out, c.error)) << c.line << "\n" << r.out;
  }
  EXPECT_TRUE(hosttest::contains(r.out, "render-queue => ok: 1 item done, 1 frames rendered, 0 skipped in ")) << r.out;
  EXPECT_TRUE(hosttest::contains(r.out, "; missing footage: \"pipe\" (" + fifo + ": not a regular file)")) << r.out;
}

// Files a killed host left behind: its staging folder (or the temporary
// save file of an older host) beside the project and its answers file in
// the temporary folder. The next host removes those of hosts that are gone
// and keeps those of running ones.
TEST(ProjectProcess, FilesOfKilledHostsAreRemovedAtTheNextStart) {
  const std::string dir = testhome::makeTempDir("left");
  const std::string tmp = testhome::makeTempDir("tmp");
  const std::string gone = std::to_string(endedProcess());
  const std::string alive = std::to_string(getpid());
  const std::vector<std::string> stale = {dir + "/.comphost-save-" + gone + "-a1b2c3",
                                          tmp + "/comphost-" + gone + "-answers.txt",
                                          tmp + "/comphost-" + gone + "-answers.txt.used"};
  const std::vector<std::string> kept = {dir + "/.comphost-save-" + alive + "-a1b2c3",
                                         tmp + "/comphost-" + alive + "-answers.txt",
                                         tmp + "/comphost-" + alive + "-answers.txt.used",
                                         dir + "/.comphost-save-notapid", tmp + "/comphost-notes.txt"};
  for (const std::string& f : stale) ASSERT_TRUE(testhome::writeFile(f, "x"));
  for (const std::string& f : kept) ASSERT_TRUE(testhome::writeFile(f, "x"));
  // The staging folders saves are made in, with the half-written project.
  const std::string staleFolder = dir + "/.comphost-save-" + gone + "-g7h8i9";
  const std::string keptFolder = dir + "/.comphost-save-" + alive + "-g7h8i9";
  for (const std::string& f : {staleFolder, keptFolder}) {
    ASSERT_EQ(0, mkdir(f.c_str(), 0700));
    ASSERT_TRUE(testhome::writeFile(f + "/p.aep", "half a project"));
  }
  auto env = hostEnv();
  env["TMPDIR"] = tmp;
  const std::string script = "new " + hptest::dataPath("full.json") + "\nsave " + dir + "/p.aep\nquit\n";
  hosttest::ProcessResult r =
      hosttest::runProcess({COMPHOST_PATH, "-noui", "--plugins", testhome::makeTempDir("plugins")}, env, script, 60);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(0, r.status) << r.out << r.err;
  for (const std::string& f : stale) EXPECT_FALSE(exists(f)) << f;
  for (const std::string& f : kept) EXPECT_TRUE(exists(f)) << f;
  EXPECT_FALSE(exists(staleFolder));
  EXPECT_EQ("half a project", testhome::readFile(keptFolder + "/p.aep"));
  // The host's own answers file is gone with it.
  size_t answerFiles = 0;
  if (DIR* d = opendir(tmp.c_str())) {
    while (struct dirent* e = readdir(d)) answerFiles += std::string(e->d_name).find("-answers.txt") != std::string::npos;
    closedir(d);
  }
  EXPECT_EQ(2u, answerFiles);

  // A save file left beside a project is also removed when the project is
  // opened by a later host.
  const std::string another = dir + "/.comphost-save-" + gone + "-d4e5f6";
  ASSERT_TRUE(testhome::writeFile(another, "x"));
  r = hosttest::runProcess({COMPHOST_PATH, "-noui", "--plugins", testhome::makeTempDir("plugins")}, env,
                           "open " + dir + "/p.aep\nquit\n", 60);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_FALSE(exists(another));
}

}  // namespace
