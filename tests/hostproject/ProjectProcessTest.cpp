// Whole comphost processes, foreground (off-screen) and window-less, that
// build a project from a description, save it, reopen it and save it again.
#include <dirent.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "HostProjectTestSupport.h"
#include "StagedFiles.h"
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

// A process that begins a staged save of target, writes half of it and is
// killed there: what a host killed while it saves leaves. The name of the
// staging folder it left in target's folder ("" when none).
std::string stagingLeftByAKilledSave(const std::string& target) {
  int ready[2];
  if (pipe(ready) != 0) return "";
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    comphost::StagedFile file;
    comphost::StagedFile::Options options;
    std::string error;
    if (!file.begin(target, options, &error) || !file.write("half a project", 14, &error)) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char got = 0;
  ssize_t n;
  do {
    n = read(ready[0], &got, 1);
  } while (n < 0 && errno == EINTR);
  close(ready[0]);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  if (n != 1) return "";
  const std::string start = ".comphost-save-" + std::to_string(child) + "-";
  const std::string folder = target.substr(0, target.rfind('/'));
  if (DIR* d = opendir(folder.c_str())) {
    while (struct dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.compare(0, start.size(), start) == 0) {
        closedir(d);
        return name;
      }
    }
    closedir(d);
  }
  return "";
}

// The same, staged in a folder of its own and then moved into dir (the
// folder keeps its inode: it is the one the host made), so that the save
// of one killed process never sweeps what an earlier one left in dir.
std::string stagingLeftIn(const std::string& dir) {
  const std::string own = testhome::makeTempDir("stage");
  if (!testhome::writeFile(own + "/p.aep", "the user's project")) return "";
  const std::string name = stagingLeftByAKilledSave(own + "/p.aep");
  if (name.empty() || rename((own + "/" + name).c_str(), (dir + "/" + name).c_str()) != 0) return "";
  return name;
}

std::vector<std::string> listed(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (struct dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A folder of the user's: "footage" with two files.
void makeFootage(const std::string& path, mode_t mode) {
  ASSERT_EQ(0, mkdir(path.c_str(), 0700));
  ASSERT_TRUE(testhome::writeFile(path + "/a.mov", "frames a"));
  ASSERT_TRUE(testhome::writeFile(path + "/b.mov", "frames b"));
  ASSERT_EQ(0, chmod(path.c_str(), mode));
}

// Files a killed host left behind: its staging folder beside the project
// and its answers file in the temporary folder. The next host removes
// those of hosts that are gone and keeps those of running ones. A name
// alone proves nothing: files and folders of the gone host's names that it
// did not make stay, and the log says so.
TEST(ProjectProcess, FilesOfKilledHostsAreRemovedAtTheNextStart) {
  const std::string dir = testhome::makeTempDir("left");
  const std::string tmp = testhome::makeTempDir("tmp");
  const std::string gone = std::to_string(endedProcess());
  const std::string alive = std::to_string(getpid());
  const std::vector<std::string> stale = {tmp + "/comphost-" + gone + "-answers.txt",
                                          tmp + "/comphost-" + gone + "-answers.txt.used"};
  const std::vector<std::string> kept = {dir + "/.comphost-save-" + alive + "-a1b2c3",
                                         tmp + "/comphost-" + alive + "-answers.txt",
                                         tmp + "/comphost-" + alive + "-answers.txt.used",
                                         dir + "/.comphost-save-notapid", tmp + "/comphost-notes.txt",
                                         dir + "/.comphost-save-" + gone + "-a1b2c3"};
  for (const std::string& f : stale) ASSERT_TRUE(testhome::writeFile(f, "x"));
  for (const std::string& f : kept) ASSERT_TRUE(testhome::writeFile(f, "x"));
  // The staging folder of a host killed while it saved, with the
  // half-written project, and folders of that shape it did not make.
  ASSERT_TRUE(testhome::writeFile(dir + "/p.aep", "the user's project"));
  const std::string staleFolder = dir + "/" + stagingLeftIn(dir);
  ASSERT_NE(dir + "/", staleFolder);
  const std::string keptFolder = dir + "/.comphost-save-" + alive + "-g7h8i9";
  const std::string namedOnly = dir + "/.comphost-save-" + gone + "-g7h8i9";
  for (const std::string& f : {keptFolder, namedOnly}) {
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
  EXPECT_EQ("half a project", testhome::readFile(namedOnly + "/p.aep"));
  for (const std::string& f : {namedOnly, dir + "/.comphost-save-" + gone + "-a1b2c3"})
    EXPECT_TRUE(hosttest::contains(r.err, "left " + f + ": nothing proves that a host made it")) << r.err;
  // The host's own answers file is gone with it.
  size_t answerFiles = 0;
  if (DIR* d = opendir(tmp.c_str())) {
    while (struct dirent* e = readdir(d)) answerFiles += std::string(e->d_name).find("-answers.txt") != std::string::npos;
    closedir(d);
  }
  EXPECT_EQ(2u, answerFiles);

  // A staging folder left beside a project is also removed when the
  // project is opened by a later host.
  const std::string another = dir + "/" + stagingLeftIn(dir);
  ASSERT_NE(dir + "/", another);
  r = hosttest::runProcess({COMPHOST_PATH, "-noui", "--plugins", testhome::makeTempDir("plugins")}, env,
                           "open " + dir + "/p.aep\nquit\n", 60);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_FALSE(exists(another));
}

// In a project folder others can write to, the staging folders a killed
// host left are swapped, renamed or added to before the next save there,
// as another user could: the save removes only a staging folder that still
// proves itself the host's, and in it only the file it was made for;
// nothing of the user's goes, and what stays is logged.
TEST(ProjectProcess, ASaveRemovesOnlyStagingFoldersAKilledHostMadeAndCanStillProve) {
  const std::string dir = testhome::makeTempDir("swapped");
  ASSERT_EQ(0, chmod(dir.c_str(), 0777));
  ASSERT_TRUE(testhome::writeFile(dir + "/p.aep", "the user's project"));
  const std::string gone = std::to_string(endedProcess());
  struct Case {
    const char* what;
    // Sets the case up in dir; returns the name that must stay.
    std::function<std::string()> setUp;
    // What the entry of that name then holds; empty: it is gone.
    std::vector<std::string> holds;
    const char* logged;  // "" : nothing
  };
  const std::vector<Case> cases = {
      {"a staging folder as the killed host left it",
       [&] { return stagingLeftIn(dir); }, {}, ""},
      {"the user's folder renamed to a staging name",
       [&] {
         const std::string name = ".comphost-save-" + gone + "-abcdef";
         makeFootage(dir + "/footage", 0755);
         EXPECT_EQ(0, rename((dir + "/footage").c_str(), (dir + "/" + name).c_str()));
         return name;
       },
       {"a.mov", "b.mov"}, "nothing proves that a host made it"},
      {"the user's owner-only folder renamed to a staging name",
       [&] {
         const std::string name = ".comphost-save-" + gone + "-ghijkl";
         makeFootage(dir + "/footage", 0700);
         EXPECT_EQ(0, rename((dir + "/footage").c_str(), (dir + "/" + name).c_str()));
         return name;
       },
       {"a.mov", "b.mov"}, "nothing proves that a host made it"},
      {"a staging folder moved away and the user's folder renamed to its name",
       [&] {
         const std::string name = stagingLeftIn(dir);
         EXPECT_EQ(0, rename((dir + "/" + name).c_str(), (dir + "/moved").c_str()));
         makeFootage(dir + "/footage", 0700);
         EXPECT_EQ(0, rename((dir + "/footage").c_str(), (dir + "/" + name).c_str()));
         return name;
       },
       {"a.mov", "b.mov"}, "nothing proves that a host made it"},
      {"a staging folder with a file added",
       [&] {
         const std::string name = stagingLeftIn(dir);
         EXPECT_TRUE(testhome::writeFile(dir + "/" + name + "/notes.txt", "the user's notes"));
         return name;
       },
       {".comphost-staged", "notes.txt"}, "which no host put there"},
      {"a staging folder opened to others",
       [&] {
         const std::string name = stagingLeftIn(dir);
         EXPECT_EQ(0, chmod((dir + "/" + name).c_str(), 0755));
         return name;
       },
       {".comphost-staged", "p.aep"}, "nothing proves that a host made it"},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) {
    names.push_back(c.setUp());
    ASSERT_NE("", names.back()) << c.what;
  }
  auto env = hostEnv();
  env["TMPDIR"] = testhome::makeTempDir("tmp");
  const std::string script = "new " + hptest::dataPath("full.json") + "\nsave " + dir + "/p.aep\nquit\n";
  hosttest::ProcessResult r =
      hosttest::runProcess({COMPHOST_PATH, "-noui", "--plugins", testhome::makeTempDir("plugins")}, env, script, 60);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(0, r.status) << r.out << r.err;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string path = dir + "/" + names[i];
    EXPECT_EQ(!cases[i].holds.empty(), exists(path));
    EXPECT_EQ(cases[i].holds, listed(path));
    if (cases[i].holds == std::vector<std::string>{"a.mov", "b.mov"}) {
      EXPECT_EQ("frames a", testhome::readFile(path + "/a.mov"));
      EXPECT_EQ("frames b", testhome::readFile(path + "/b.mov"));
    }
    if (*cases[i].logged) {
      const size_t line = r.err.find("left " + path + ": ");
      ASSERT_NE(std::string::npos, line) << r.err;
      EXPECT_NE(std::string::npos, r.err.substr(line, r.err.find('\n', line) - line).find(cases[i].logged)) << r.err;
    }
  }
  EXPECT_EQ("the user's notes", testhome::readFile(dir + "/" + names[4] + "/notes.txt"));
  // The staging folder moved away under a name of no staging folder is
  // not looked at.
  EXPECT_EQ((std::vector<std::string>{".comphost-staged", "p.aep"}), listed(dir + "/moved"));
}

}  // namespace
