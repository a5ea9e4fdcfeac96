// The render jobs' host support against real comphost processes: a test
// plug-in runs it on fixture projects and reports what it gathered; the
// tests look at the report, the backups, the temporary copy and the
// rendered frames.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <algorithm>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "TestComphost.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

const double kTimeoutSeconds = 120;

using testhome::endsWith;

// The names in a folder as a set, for counting and comparing.
std::set<std::string> listFolder(const std::string& path) {
  std::vector<std::string> names = testhome::listFolder(path);
  return std::set<std::string>(names.begin(), names.end());
}

// Three render items: one not queued, a TIFF sequence of a 29.97 fps
// composition whose work area starts at frame 10, and a PNG sequence.
// Footage of a sound file and an Illustrator file, which the PNG
// composition shows (the host draws nothing for it).
const char kQueueFixture[] = R"({
  "timeDisplay": {"type": "frames", "timebase": 30, "startingFrame": 1},
  "items": [
    {"type": "solid", "name": "Red", "width": 32, "height": 18, "color": [1, 0, 0], "pattern": "gradient"},
    {"type": "solid", "name": "Rings", "width": 32, "height": 18, "color": [0.2, 0.8, 1], "pattern": "rings"},
    {"type": "footage", "name": "sound.aif", "file": "sound.aif"},
    {"type": "footage", "name": "logo.AI", "file": "logo.AI"},
    {"type": "comp", "name": "Idle", "width": 32, "height": 18, "frameRate": 25, "duration": 10,
     "layers": [{"source": "Red"}]},
    {"type": "comp", "name": "Main", "width": 32, "height": 18, "frameRate": 29.97, "duration": 90,
     "workArea": {"start": 10, "duration": 20}, "displayStart": -5,
     "layers": [{"source": "Rings"}, {"source": "Red"}]},
    {"type": "comp", "name": "Other", "width": 32, "height": 18, "frameRate": 24, "duration": 12,
     "layers": [{"source": "Rings"}, {"source": "logo.AI"}]}
  ],
  "activeItem": "Main",
  "renderQueue": [
    {"comp": "Idle", "status": "unqueued",
     "outputModules": [{"template": "PNG Sequence", "path": "out/idle/idle_[####].png"}]},
    {"comp": "Main", "outputModules": [{"template": "TIFF Sequence", "path": "out/tif/main_[#####].tif"}]},
    {"comp": "Other", "outputModules": [{"template": "PNG Sequence", "path": "out/png/other_[####].png"}]}
  ]
})";

// Seven layers; 3 to 5 are the ones committed. Layer 4 starts later and
// ends last of the three; layer 5 adds; layer 1 has a track matte.
const char kLayersFixture[] = R"({
  "items": [
    {"type": "solid", "name": "A", "width": 32, "height": 18, "color": [1, 0, 0, 0.5], "pattern": "gradient"},
    {"type": "solid", "name": "B", "width": 32, "height": 18, "color": [0, 1, 0], "pattern": "rings"},
    {"type": "solid", "name": "C", "width": 32, "height": 18, "color": [0, 0, 1, 0.6], "pattern": "checker"},
    {"type": "comp", "name": "Layers", "width": 32, "height": 18, "frameRate": 25, "duration": 40,
     "layers": [
       {"source": "A", "name": "L0", "duration": 40},
       {"source": "B", "name": "L1", "duration": 40, "trackMatte": "alpha"},
       {"source": "C", "name": "L2", "duration": 40, "offset": 2},
       {"source": "A", "name": "L3", "duration": 10},
       {"source": "B", "name": "L4", "duration": 30, "offset": 5},
       {"source": "C", "name": "L5", "duration": 5, "offset": 20, "transferMode": 3},
       {"source": "B", "name": "L6", "duration": 40}]}
  ],
  "activeItem": "Layers",
  "renderQueue": [
    {"comp": "Layers", "outputModules": [{"template": "PNG Sequence", "path": "out/before/f_[###].png"}]}
  ]
})";

class RenderSupport : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testhome::makeTempDir("rtfm");
    plugins = dir + "/plugins";
    out = dir + "/report";
    tmp = dir + "/tmp";
    for (const std::string& d : {plugins, out, tmp, dir + "/out", dir + "/out/tif", dir + "/out/png"})
      ASSERT_EQ(0, mkdir(d.c_str(), 0700)) << d;
    // The test plug-in lies beside the real one and its data files; in a
    // window-less host without an instance number the real one stays idle.
    ASSERT_EQ(0, symlink(REAL_PLUGIN_PATH, (plugins + "/AmbrelPro.so").c_str()));
    ASSERT_EQ(0, symlink(RTFM_PLUGIN_PATH, (plugins + "/rtfm.so").c_str()));
    ASSERT_TRUE(testhome::copyPluginDataFiles(AMBREL_SOURCE_DIR, plugins));
  }

  testhome::ProcessResult host(const std::string& script, std::map<std::string, std::string> env,
                               const std::vector<std::string>& extra = {}) {
    std::map<std::string, std::string> all = testhome::comphostEnvironment(dir);
    all["RTFM_OUT"] = out;
    all["TMPDIR"] = tmp;
    for (const auto& e : env) all[e.first] = e.second;
    testhome::ProcessResult run =
        testhome::runComphostScript(COMPHOST_PATH, plugins, dir + "/script.txt", script, extra, all, kTimeoutSeconds);
    EXPECT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(0, run.status) << run.out << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("not loaded")) << run.err;
    return run;
  }

  std::map<std::string, std::string> report(const std::string& name, int n) {
    std::string text = testhome::readFile(out + "/" + name + "-" + std::to_string(n) + ".txt");
    EXPECT_FALSE(text.empty()) << "no report " << name << " " << n << "\n" << pluginLog();
    return testhome::parseReport(text);
  }

  std::string pluginLog() { return testhome::readFile(out + "/plugin.log"); }
  std::string settingsFile() { return testhome::readFile(dir + "/config/Halcyra/Ambrel/AmbrelPro2.cfg"); }

  // Every file of two folders holds the same bytes.
  void expectSameFrames(const std::string& a, const std::string& b, size_t count) {
    std::set<std::string> na = listFolder(a), nb = listFolder(b);
    EXPECT_EQ(count, na.size());
    EXPECT_EQ(na, nb);
    for (const std::string& n : na) {
      std::string fa = testhome::readFile(a + "/" + n);
      EXPECT_FALSE(fa.empty()) << n;
      EXPECT_TRUE(fa == testhome::readFile(b + "/" + n)) << n << " differs";
    }
  }

  std::string dir, plugins, out, tmp;
};

TEST_F(RenderSupport, GathersTheQueueBacksUpAndCopiesTheProject) {
  ASSERT_TRUE(testhome::writeFile(dir + "/fixture.json", kQueueFixture));
  ASSERT_TRUE(testhome::writeFile(dir + "/logo.AI", "%!PS-Adobe-3.0 EPSF-3.0\n"));
  const std::string project = dir + "/Film.aep";
  host("new " + dir + "/fixture.json\n"
       "save " + project + "\n"
       "menu Run Render Support\n"
       "menu Run Render Support\n"
       "menu Run Render Support\n"
       "render-queue\n"
       "quit\n",
       {{"RTFM_SETTINGS", "ambrel.render.backup.count=2;ambrel.show.eps.warning=1"}, {"RTFM_TICK", "1"}});

  auto r = report("support", 1);
  EXPECT_EQ("0", r["setup"]);
  EXPECT_EQ("3", r["items"]);
  EXPECT_EQ("2", r["queuedCount"]);
  EXPECT_EQ("011", r["queued"]);
  // The TIFF sequence may be split over instances; a PNG sequence may not.
  EXPECT_EQ("010", r["sef"]);
  EXPECT_EQ("25.00000,29.97003,24.00000", r["rates"]);
  // 29.97 fps: frame 10 starts at 10010/30000 s, a frame lasts 1001/30000 s.
  EXPECT_EQ("0/25,10010/30000,0/24", r["workAreaStarts"]);
  EXPECT_EQ("0/25,-5005/30000,0/24", r["displayStarts"]);
  EXPECT_EQ("10/25,20020/30000,12/24", r["workAreaDurations"]);
  EXPECT_EQ("10/25,90090/30000,12/24", r["compDurations"]);
  EXPECT_EQ("1/25,1001/30000,1/24", r["timeSteps"]);
  EXPECT_EQ("0", r["audioOnly"]);
  EXPECT_EQ("1", r["nextFirst"]);
  EXPECT_EQ("2", r["nextAfterLast"]);
  EXPECT_EQ("Film.aep", r["projectName"]);
  EXPECT_EQ("1", r["eps"]);
  EXPECT_NE("0", r["fileDate"]);

  // The numbered backup and the notice, answered with the box ticked.
  std::string backups = dir + "/Ambrel Backups";
  const std::string notice = "Ambrel Pro has copied the on-disk version of your project to: \"";
  EXPECT_EQ("1", r["dialogs"]);
  EXPECT_EQ("Ambrel Backups|" + notice + r["numberedBackup"] + "\"|Don't show this again|0", r["dialog"]);
  EXPECT_NE(std::string::npos, r["numberedBackup"].find(":Ambrel Backups:Film_1.aep")) << r["numberedBackup"];
  EXPECT_NE(std::string::npos, settingsFile().find("ambrel.render.backupwarning=0\n")) << settingsFile();
  auto r2 = report("support", 2);
  EXPECT_EQ("0", r2["dialogs"]);
  auto r3 = report("support", 3);
  EXPECT_NE(std::string::npos, r3["numberedBackup"].find(":Ambrel Backups:Film_3.aep"));
  // Pruned to the count: backup 1 went when backup 3 was made.
  EXPECT_EQ((std::set<std::string>{"Film_2.aep", "Film_3.aep", "backup-count.ambrel"}), listFolder(backups));
  EXPECT_EQ("3\n", testhome::readFile(backups + "/backup-count.ambrel"));
  EXPECT_EQ(testhome::readFile(project), testhome::readFile(backups + "/Film_3.aep"));

  // One private temporary copy, reused by every set-up of the process.
  std::string copy = r["temporaryCopyPosix"];
  EXPECT_EQ(copy, r2["temporaryCopyPosix"]);
  EXPECT_EQ(copy, r3["temporaryCopyPosix"]);
  ASSERT_EQ(0u, copy.find(tmp + "/")) << copy;
  std::string name = copy.substr(copy.rfind('/') + 1);
  EXPECT_EQ(0u, name.find(".__AProR-")) << name;
  EXPECT_EQ(name.size() - 4, name.rfind(".aep")) << name;
  EXPECT_NE(".__AProR.aep", name);
  // While the host ran: owner-only, holding the project. It went with the
  // host.
  EXPECT_EQ("600", r3["temporaryCopyMode"]);
  EXPECT_EQ(testhome::readFile(project), testhome::readFile(r3["temporaryCopySnapshot"]));
  struct stat st;
  EXPECT_NE(0, lstat(copy.c_str(), &st)) << copy;

  // The copy opens in comphost and renders the same frames.
  ASSERT_EQ(0, rename((dir + "/out/tif").c_str(), (dir + "/out/tif-first").c_str()));
  ASSERT_EQ(0, rename((dir + "/out/png").c_str(), (dir + "/out/png-first").c_str()));
  ASSERT_EQ(0, mkdir((dir + "/out/tif").c_str(), 0700));
  ASSERT_EQ(0, mkdir((dir + "/out/png").c_str(), 0700));
  testhome::ProcessResult run = host("open " + r3["temporaryCopySnapshot"] + "\nrender-queue\nquit\n", {});
  expectSameFrames(dir + "/out/tif-first", dir + "/out/tif", 20);
  expectSameFrames(dir + "/out/png-first", dir + "/out/png", 12);
}

// Pruning deletes only a backup this project made; a project that lies in
// the backup folder is backed up beside itself; the notice goes through
// the plug-in's dialog entry, which without windows answers "dismissed".
TEST_F(RenderSupport, BackupsNeverDeleteOtherFiles) {
  ASSERT_TRUE(testhome::writeFile(dir + "/fixture.json", kQueueFixture));
  std::string backups = dir + "/Ambrel Backups";
  ASSERT_EQ(0, mkdir(backups.c_str(), 0700));
  ASSERT_TRUE(testhome::writeFile(backups + "/backup-count.ambrel", "4\n"));
  ASSERT_TRUE(testhome::writeFile(backups + "/Film_3.aep", "my notes, not a project"));
  // A change after the save (a render item taken out) is not saved.
  host("new " + dir + "/fixture.json\n"
       "save " + dir + "/Film.aep\n"
       "menu Remove RQ Item 0\n"
       "menu Run Render Support\n"
       "quit\n",
       {{"RTFM_SETTINGS", "ambrel.render.backup.count=2"}}, {"--release", "8"});
  auto r = report("support", 1);
  EXPECT_EQ("0", r["setup"]);
  EXPECT_EQ("2", r["items"]);
  // Unsaved changes reach the temporary copy, not the numbered backup.
  EXPECT_EQ("0", r["fileDate"]);
  EXPECT_EQ(testhome::readFile(dir + "/Film.aep"), testhome::readFile(backups + "/Film_5.aep"));
  testhome::ProcessResult copy = host("open " + r["temporaryCopySnapshot"] + "\nquit\n", {});
  EXPECT_NE(std::string::npos, copy.out.find("=> ok: 8 items, 2 render items")) << copy.out;
  ASSERT_EQ(0, rename((out + "/support-1.txt").c_str(), (out + "/first.txt").c_str()));
  testhome::ProcessResult run = host("open " + backups + "/Film_5.aep\n"
                                     "menu Run Render Support\n"
                                     "quit\n",
                                     {{"RTFM_SETTINGS", "ambrel.render.backup.count=2"}});
  EXPECT_NE(std::string::npos, run.out.find("Film_5.aep => ok: 8 items, 3 render items")) << run.out;
  EXPECT_EQ("my notes, not a project", testhome::readFile(backups + "/Film_3.aep"));
  EXPECT_NE(std::string::npos, pluginLog().find("it is not a backup of this project"));
  auto r2 = report("support", 1);
  EXPECT_EQ("0", r2["setup"]);
  EXPECT_NE(std::string::npos, r2["numberedBackup"].find(":Ambrel Backups:Film_5_6.aep")) << r2["numberedBackup"] << pluginLog();
  EXPECT_EQ((std::set<std::string>{"Film_3.aep", "Film_5.aep", "Film_5_6.aep", "backup-count.ambrel"}),
            listFolder(backups));
  // The notice was shown each time and not ticked.
  const std::string log = pluginLog();
  EXPECT_NE(std::string::npos,
            log.find("Dialog \"Ambrel Backups\" [Don't show this again]: Ambrel Pro has copied the on-disk version of "
                     "your project to: \"" + r["numberedBackup"] + "\""))
      << log;
  EXPECT_EQ(std::string::npos, settingsFile().find("ambrel.render.backupwarning=0"));
  EXPECT_EQ("0", r["eps"]);  // the EPS warning setting is off by default
}

// When the private temporary folder cannot be used (TMPDIR shared, and the
// folder of ours in it a link), each job's copy goes beside the project
// into a new owner-only folder of its own: a user's own "Film.aep.bak" is
// never touched, the copy (also one the host saves, with unsaved changes)
// is owner-only, it goes with its folder when the job ends, and the user
// is told once per process.
TEST_F(RenderSupport, ACopyBesideTheProjectIsPrivateNeverReplacesAFileAndGoesWithTheJob) {
  ASSERT_TRUE(testhome::writeFile(dir + "/fixture.json", kQueueFixture));
  const std::string shared = dir + "/shared";
  ASSERT_EQ(0, mkdir(shared.c_str(), 0777));
  ASSERT_EQ(0, chmod(shared.c_str(), 0777));
  ASSERT_EQ(0, mkdir((dir + "/elsewhere").c_str(), 0700));
  ASSERT_EQ(0, symlink((dir + "/elsewhere").c_str(), (shared + "/ambrel-" + std::to_string(getuid())).c_str()));
  const std::string project = dir + "/Film.aep";
  ASSERT_TRUE(testhome::writeFile(project + ".bak", "the user's own backup"));
  host("new " + dir + "/fixture.json\n"
       "save " + project + "\n"
       "menu Run Render Support\n"
       "menu Run Render Support\n"
       "menu Remove RQ Item 0\n"
       "menu Run Render Support\n"
       "quit\n",
       {{"RTFM_BROKEN_TMPDIR", shared}, {"RTFM_SETTINGS", "ambrel.render.backupwarning=0"}}, {"--release", "8"});
  // Told once: one row in the event history for the three jobs (read
  // before the next host writes the page anew).
  const std::string history = testhome::readFile(tmp + "/AmbrelEventHistory.html");
  size_t rows = 0;
  for (size_t at = history.find("Temporary Folder"); at != std::string::npos;
       at = history.find("Temporary Folder", at + 1))
    ++rows;
  EXPECT_EQ(1u, rows) << history;
  EXPECT_NE(std::string::npos, history.find("cannot use your private temporary folder")) << history;
  std::set<std::string> copies;
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    auto r = report("support", n);
    EXPECT_EQ("0", r["setup"]) << pluginLog();
    const std::string copy = r["temporaryCopyPosix"];
    copies.insert(copy);
    ASSERT_EQ(0u, copy.find(project + ".ambrel-")) << copy;
    EXPECT_EQ("/Film.aep.bak", copy.substr(copy.rfind('/'))) << copy;
    EXPECT_EQ("600", r["temporaryCopyMode"]);
    EXPECT_EQ("700", r["temporaryCopyFolderMode"]);
    EXPECT_EQ("0", r["copyAfterwards"]);
    // Saved by the host (the third, with the item taken out) or copied.
    testhome::ProcessResult opened = host("open " + r["temporaryCopySnapshot"] + "\nquit\n", {});
    EXPECT_NE(std::string::npos, opened.out.find(n < 3 ? "3 render items" : "2 render items")) << opened.out;
  }
  EXPECT_EQ(3u, copies.size());
  EXPECT_EQ("the user's own backup", testhome::readFile(project + ".bak"));
  for (const std::string& name : listFolder(dir)) EXPECT_EQ(std::string::npos, name.find(".ambrel-")) << name;
  EXPECT_TRUE(listFolder(dir + "/elsewhere").empty());
}

// The job's copy beside a project that lies in a folder others can write
// to (not sticky): the host is held as it puts the copy it saved in place,
// and meanwhile another user renames the copy folder aside and puts at its
// name a link to an owner-only folder of the user's holding a private
// "Film.aep.bak" (0640). The host's save, the job's reading of the copy
// (and its mode) and the removal at the end reach only the folder that was
// made: the user's file is never written, and nothing of the job is left.
TEST_F(RenderSupport, ACopyFolderSwappedWhileTheHostSavesTheCopyIsNeverWrittenThrough) {
  ASSERT_TRUE(testhome::writeFile(dir + "/fixture.json", kQueueFixture));
  const std::string shared = dir + "/shared";
  ASSERT_EQ(0, mkdir(shared.c_str(), 0777));
  ASSERT_EQ(0, chmod(shared.c_str(), 0777));
  ASSERT_EQ(0, mkdir((dir + "/elsewhere").c_str(), 0700));
  ASSERT_EQ(0, symlink((dir + "/elsewhere").c_str(), (shared + "/ambrel-" + std::to_string(getuid())).c_str()));
  const std::string work = dir + "/work";
  ASSERT_EQ(0, mkdir(work.c_str(), 0777));
  ASSERT_EQ(0, chmod(work.c_str(), 0777));
  const std::string project = work + "/Film.aep";
  const std::string privateFolder = dir + "/private";
  ASSERT_EQ(0, mkdir(privateFolder.c_str(), 0700));
  const std::string victim = privateFolder + "/Film.aep.bak";
  ASSERT_TRUE(testhome::writeFile(victim, "the user's private file"));
  ASSERT_EQ(0, chmod(victim.c_str(), 0640));
  const std::string hold = dir + "/hold";
  ASSERT_EQ(0, mkdir(hold.c_str(), 0700));
  ASSERT_EQ(0, mkfifo((hold + "/release").c_str(), 0600));
  // The other user reaches the project's folder.
  struct stat rootWas;
  ASSERT_EQ(0, stat(testhome::root().c_str(), &rootWas));
  ASSERT_EQ(0, chmod(testhome::root().c_str(), 0711));
  ASSERT_EQ(0, chmod(dir.c_str(), 0711));
  std::atomic<bool> ended{false};
  std::thread running([&] {
    // The project has unsaved changes (an item taken out): the host saves
    // the copy.
    host("new " + dir + "/fixture.json\n"
         "save " + project + "\n"
         "menu Remove RQ Item 0\n"
         "menu Run Render Support\n"
         "quit\n",
         {{"RTFM_BROKEN_TMPDIR", shared}, {"RTFM_SETTINGS", "ambrel.render.backupwarning=0"},
          {"LD_PRELOAD", AMBREL_HOLD_RENAME_LIBRARY}, {"AMBREL_TEST_HOLD_RENAMEAT_TO", "Film.aep.bak"},
          {"AMBREL_TEST_HOLD_FOLDER", hold},
          // Under AddressSanitizer the preloaded library comes before its
          // runtime, which it then has to accept.
          {"ASAN_OPTIONS", std::string(getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") +
                               ":verify_asan_link_order=0"}},
         {"--release", "8"});
    ended = true;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(100);
  while (!ended && !testhome::entryExists(hold + "/held") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool held = testhome::entryExists(hold + "/held");
  std::string name;
  for (const std::string& entry : listFolder(work))
    if (entry.compare(0, 16, "Film.aep.ambrel-") == 0) name = entry;
  bool swapped = false;
  if (held && !name.empty()) {
    // The swap, as another user (as the superuser; else as the user, whom
    // the held folder meets the same way).
    const pid_t child = fork();
    if (child == 0) {
      if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(4242, 4242, 4242) != 0 ||
                             setresuid(4242, 4242, 4242) != 0))
        _exit(2);
      _exit(rename((work + "/" + name).c_str(), (work + "/aside").c_str()) == 0 &&
                    symlink(privateFolder.c_str(), (work + "/" + name).c_str()) == 0
                ? 0
                : 1);
    }
    int status = 0;
    swapped = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  for (;;) {
    const int fd = open((hold + "/release").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      break;
    }
    if (ended) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  running.join();
  chmod(testhome::root().c_str(), rootWas.st_mode & 07777);
  ASSERT_TRUE(held) << pluginLog();
  ASSERT_NE("", name);
  ASSERT_TRUE(swapped);

  auto r = report("support", 1);
  EXPECT_EQ("0", r["setup"]) << pluginLog();
  // The copy the job read is the one the host saved, in the folder made,
  // wherever its name leads now.
  EXPECT_EQ(work + "/aside/Film.aep.bak", r["temporaryCopyPosix"]);
  EXPECT_EQ("600", r["temporaryCopyMode"]);
  EXPECT_EQ("700", r["temporaryCopyFolderMode"]);
  testhome::ProcessResult opened = host("open " + r["temporaryCopySnapshot"] + "\nquit\n", {});
  EXPECT_NE(std::string::npos, opened.out.find("2 render items")) << opened.out;
  EXPECT_EQ("the user's private file", testhome::readFile(victim));
  struct stat st;
  ASSERT_EQ(0, lstat(victim.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_EQ((std::set<std::string>{"Film.aep.bak"}), listFolder(privateFolder));
  // The folder moved aside keeps nothing; the other user's link stays.
  EXPECT_TRUE(listFolder(work + "/aside").empty());
  EXPECT_EQ((std::set<std::string>{"Ambrel Backups", "Film.aep", name, "aside"}), listFolder(work));
  ASSERT_EQ(0, lstat((work + "/" + name).c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(RenderSupport, DeletedOutputFolderStopsTheSetup) {
  ASSERT_TRUE(testhome::writeFile(dir + "/fixture.json", kQueueFixture));
  ASSERT_EQ(0, rmdir((dir + "/out/png").c_str()));
  host("new " + dir + "/fixture.json\n"
       "save " + dir + "/Film.aep\n"
       "menu Run Render Support\n"
       "quit\n",
       {});
  auto r = report("support", 1);
  EXPECT_EQ("1", r["setup"]);
  EXPECT_EQ("", r["temporaryCopy"]);
  EXPECT_FALSE(testhome::entryExists(dir + "/Ambrel Backups"));
  const std::string log = pluginLog();
  EXPECT_NE(std::string::npos, log.find("Invalid output path for: ")) << log;
  EXPECT_NE(std::string::npos, log.find("Kicking off the render queue to show a similar error to the user"));
  std::string history = testhome::readFile(tmp + "/AmbrelEventHistory.html");
  EXPECT_NE(std::string::npos, history.find("Render Ended")) << history;
  EXPECT_NE(std::string::npos,
            history.find("The directory originally specified in render queue item 2 output module 0 no longer exists."))
      << history;
  // The host rendered its queue and met the missing folder itself.
  EXPECT_EQ(20u, listFolder(dir + "/out/tif").size());
}

TEST_F(RenderSupport, NothingQueued) {
  std::string fixture = kQueueFixture;
  for (size_t pos = 0; (pos = fixture.find("{\"comp\": \"", pos)) != std::string::npos; pos += 10)
    fixture.insert(pos + 1, "\"status\": \"unqueued\", ");
  ASSERT_TRUE(testhome::writeFile(dir + "/fixture.json", fixture));
  const std::string script = "new " + dir + "/fixture.json\nmenu Run Render Support\nquit\n";
  host(script, {});
  auto r = report("support", 1);
  EXPECT_EQ("0", r["setup"]);
  EXPECT_EQ("0", r["queuedCount"]);
  EXPECT_EQ("000", r["sef"]);
  EXPECT_EQ("-1", r["nextFirst"]);
  ASSERT_EQ(0, unlink((out + "/support-1.txt").c_str()));
  host(script, {{"RTFM_REQUIRE_QUEUED", "1"}});
  r = report("support", 1);
  EXPECT_EQ("1", r["setup"]);
  EXPECT_NE(std::string::npos, pluginLog().find("Nothing Queued in the Render Queue!"));
}

// The span is cut at the composition's end in composition time, which
// begins at 0 whatever the composition shows as its first frame: layers 3
// and 4 (0 to 10, and 5 to 35 or to 55) under a composition of 40 frames
// that starts its display at 0, 10 or one hour of timecode.
TEST_F(RenderSupport, PlaceholderSpanIsCutAtTheEndWhateverTheDisplayStart) {
  struct Case {
    int displayStart;
    int duration;  // of layer 4
    const char* end;
  } cases[] = {{0, 30, "35/25"}, {0, 50, "40/25"}, {10, 30, "35/25"}, {10, 50, "40/25"}, {90000, 50, "40/25"}};
  std::string script;
  for (const Case& c : cases) {
    std::string fixture = kLayersFixture;
    const std::string comp = "\"duration\": 40,\n";
    fixture.replace(fixture.find(comp), comp.size(),
                    "\"duration\": 40, \"displayStart\": " + std::to_string(c.displayStart) + ",\n");
    const std::string layer = "\"duration\": 30, \"offset\": 5}";
    fixture.replace(fixture.find(layer), layer.size(),
                    "\"duration\": " + std::to_string(c.duration) + ", \"offset\": 5}");
    const std::string file = dir + "/fixture-" + std::to_string(&c - cases) + ".json";
    ASSERT_TRUE(testhome::writeFile(file, fixture));
    script += "new " + file + "\nselect Layers 3 4\nmenu Commit Layers\n";
  }
  host(script + "quit\n", {});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.displayStart) + " " + std::to_string(c.duration));
    auto r = report("commit", int(&c - cases) + 1);
    EXPECT_EQ("0", r["add"]);
    EXPECT_EQ("0/25", r["spanStart"]);
    EXPECT_EQ(c.end, r["spanEnd"]);
    EXPECT_EQ("0/25", r["placeholderOffset"]);
    EXPECT_EQ(c.end, r["placeholderDuration"]);
  }
}

// Layers 3 to 5 under a placeholder, locked, then restored: the
// composition renders the same bytes as before.
TEST_F(RenderSupport, PlaceholderOverLayersAndRestore) {
  ASSERT_TRUE(testhome::writeFile(dir + "/fixture.json", kLayersFixture));
  ASSERT_EQ(0, mkdir((dir + "/out/before").c_str(), 0700));
  ASSERT_EQ(0, mkdir((dir + "/out/after").c_str(), 0700));
  host("new " + dir + "/fixture.json\n"
       "select Layers 3 5\n"
       "render-queue\n"
       "menu Commit Layers\n"
       "menu Restore Layers\n"
       "render-queue\n"
       "quit\n",
       {{"RTFM_AFTER_PATH", dir + "/out/after/f_[###].png"}});
  auto c = report("commit", 1);
  EXPECT_EQ("0", c["range"]);
  EXPECT_EQ("3", c["first"]);
  EXPECT_EQ("5", c["last"]);
  EXPECT_EQ("1", c["transferModes"]);
  EXPECT_EQ("0", c["trackMattes"]);
  EXPECT_EQ("1", c["trackMattesTop"]);
  EXPECT_EQ("0", c["add"]);
  // From the earliest start (layer 3, 0) to the latest own end (layer 4,
  // frame 5 + 30), not to the last layer's end.
  EXPECT_EQ("0/25", c["spanStart"]);
  EXPECT_EQ("35/25", c["spanEnd"]);
  EXPECT_EQ("3", c["placeholderIndex"]);
  EXPECT_EQ("0/25", c["placeholderOffset"]);
  EXPECT_EQ("35/25", c["placeholderDuration"]);
  // The composition's start and duration in the span's scale.
  EXPECT_NE(std::string::npos, pluginLog().find("ADJUSTED COMP DURATION: 40, 25")) << pluginLog();
  EXPECT_NE(std::string::npos, pluginLog().find("ADJUSTED COMP START TIME: 0, 25")) << pluginLog();
  EXPECT_EQ("0", c["lock"]);
  // Seven layers and the placeholder; the committed ones (now 4 to 6) locked.
  std::vector<long> before, locked;
  for (std::istringstream in(c["flagsBefore"]); in.good();) {
    long v;
    char sep;
    in >> v;
    before.push_back(v);
    in >> sep;
  }
  for (std::istringstream in(c["flagsLocked"]); in.good();) {
    long v;
    char sep;
    in >> v;
    locked.push_back(v);
    in >> sep;
  }
  ASSERT_EQ(7u, before.size());
  ASSERT_EQ(8u, locked.size());
  for (int i = 0; i < 7; ++i) {
    int at = i < 3 ? i : i + 1;
    long expect = before[i] | ((i >= 3 && i <= 5) ? 0x20 : 0);
    EXPECT_EQ(expect, locked[at]) << "layer " << i;
  }
  auto r = report("restore", 1);
  EXPECT_EQ("0", r["removeLayer"]);
  EXPECT_EQ("0", r["removeItem"]);
  EXPECT_EQ("0", r["unlock"]);
  EXPECT_EQ(c["flagsBefore"], r["flagsAfter"]);
  EXPECT_NE(r["flagsOff"], r["flagsAfter"]);
  EXPECT_EQ("0", r["requeue"]);
  EXPECT_EQ("0", r["newPath"]);
  expectSameFrames(dir + "/out/before", dir + "/out/after", 40);
}

// Output paths of the records and the deletion of output files: frames of
// a sequence by number, whole movies, never a sequence by its module.
TEST_F(RenderSupport, OutputPathsAndDeletion) {
  std::string fixture = kQueueFixture;
  size_t end = fixture.rfind("]");
  fixture.insert(end, ",\n    {\"comp\": \"Other\", \"outputModules\": "
                      "[{\"template\": \"Lossless\", \"path\": \"out/other.mov\"}]},\n"
                      "    {\"comp\": \"Other\", \"outputModules\": "
                      "[{\"template\": \"Movie with Audio\", \"path\": \"out/sound.mov\", \"video\": false}]}\n  ");
  const std::string mainLayers = "\"layers\": [{\"source\": \"Rings\"}, {\"source\": \"Red\"}]";
  fixture.replace(fixture.find(mainLayers), mainLayers.size(),
                  "\"layers\": [{\"source\": \"Rings\"}, {\"source\": \"Red\", \"effects\": [\"comphost Echo\"]}]");
  ASSERT_TRUE(testhome::writeFile(dir + "/fixture.json", fixture));
  host("new " + dir + "/fixture.json\n"
       "save " + dir + "/Film.aep\n"
       "menu Run Output Operations\n"
       "render-queue\n"
       "menu Run Output Operations\n"
       "quit\n",
       {});
  auto r = report("output", 1);
  EXPECT_EQ("0", r["tc"]);
  EXPECT_EQ("1", r["tcBounds"]);  // gathered without a set-up
  EXPECT_EQ("0", r["outputPaths"]);
  EXPECT_EQ("AMBREL-XXX", r["paths.0"]);
  EXPECT_TRUE(endsWith(r["paths.1"], ":out:tif:main_[#####].tif")) << r["paths.1"];
  EXPECT_EQ(0u, r["paths.1"].find("Macintosh HD:")) << r["paths.1"];
  EXPECT_TRUE(endsWith(r["paths.3"], ":out:other.mov")) << r["paths.3"];
  EXPECT_EQ("1", r["writable"]);
  EXPECT_EQ("1", r["deleteSequenceOfMovie"]);
  // Main's Echo: the item was a candidate for splitting until its tightly
  // coupled range was found.
  EXPECT_EQ("0", r["setup"]);
  EXPECT_EQ("1", r["sefBefore"]);
  EXPECT_EQ("1", r["audioOnly"]);
  EXPECT_NE(std::string::npos, pluginLog().find("A Queued RQ Item contains Audio only output."));
  EXPECT_EQ("0", r["tcPrepared"]);
  EXPECT_EQ("(10,29)", r["tcPreparedBounds"]);
  EXPECT_EQ("0", r["sefAfter"]);

  r = report("output", 2);
  EXPECT_EQ("0", r["deleteSequence"]);
  EXPECT_EQ("0", r["deleteOutputsOfMovie"]);
  EXPECT_EQ("0", r["deleteOutputsOfSequence"]);
  std::set<std::string> tif = listFolder(dir + "/out/tif");
  EXPECT_EQ(17u, tif.size());
  EXPECT_EQ(1u, tif.count("main_00011.tif"));
  for (const char* gone : {"main_00012.tif", "main_00013.tif", "main_00014.tif"}) EXPECT_EQ(0u, tif.count(gone));
  EXPECT_EQ(1u, tif.count("main_00015.tif"));
  EXPECT_FALSE(testhome::entryExists(dir + "/out/other.mov"));
  EXPECT_EQ(12u, listFolder(dir + "/out/png").size());
}

// A selection holding a mask is refused; with track mattes the placeholder
// goes below the range; a span past the composition's end is cut there; the
// rendered sequence then becomes the placeholder's footage.
TEST_F(RenderSupport, TrackMattesClippingAndRenderedFootage) {
  std::string fixture = kLayersFixture;
  fixture.replace(fixture.find("\"duration\": 40,\n"), 15, "\"duration\": 30,\n");
  const std::string lastLayer = "{\"source\": \"B\", \"name\": \"L6\", \"duration\": 40}]}";
  fixture.replace(fixture.find(lastLayer), lastLayer.size(),
                  "{\"source\": \"B\", \"name\": \"L6\", \"duration\": 40}],\n"
                  "     \"selection\": [3, {\"type\": \"mask\"}]}");
  ASSERT_TRUE(testhome::writeFile(dir + "/fixture.json", fixture));
  ASSERT_EQ(0, mkdir((dir + "/out/before").c_str(), 0700));
  host("new " + dir + "/fixture.json\n"
       "menu Commit Layers\n"
       "select Layers 5 3\n"
       "render-queue\n"
       "menu Commit Layers\n"
       "menu Replace Placeholder\n"
       "quit\n",
       {{"RTFM_TRACK_MATTES", "1"},
        {"RTFM_REPLACE_PATH", dir + "/out/before/f_000.png"},
        {"RTFM_REPLACE_FRAMES", "0-29"}});
  auto c = report("commit", 1);
  EXPECT_EQ("1", c["range"]);
  EXPECT_EQ("1", c["add"]);
  EXPECT_NE(std::string::npos, pluginLog().find("NOT A LAYER COLLECTION. type=2"));
  EXPECT_NE(std::string::npos, pluginLog().find("NOT A LAYER COLLECTION.  Index=1 type=2"));

  c = report("commit", 2);
  EXPECT_EQ("0", c["range"]);
  EXPECT_EQ("3", c["first"]);
  EXPECT_EQ("5", c["last"]);
  EXPECT_EQ("0", c["add"]);
  EXPECT_EQ("6", c["placeholderIndex"]);
  EXPECT_EQ("0/25", c["spanStart"]);
  EXPECT_EQ("30/25", c["spanEnd"]);
  EXPECT_EQ("30/25", c["placeholderDuration"]);

  auto r = report("replace", 1);
  EXPECT_EQ("1", r["replaceWithoutPlaceholder"]);
  EXPECT_EQ("0", r["replace"]);
  EXPECT_TRUE(endsWith(r["footagePath"], ":out:before:f_000.png")) << r["footagePath"];
  EXPECT_EQ("30", r["files"]);
  EXPECT_EQ("12.500000/12.500000", r["fps"]);
  EXPECT_EQ("0", r["switch"]);
  // Layers 3 to 5 shy (0x40) and off; the placeholder (6) on.
  std::vector<std::string> flags;
  std::istringstream in(r["flags"]);
  for (std::string f; std::getline(in, f, ',');) flags.push_back(f);
  ASSERT_EQ(8u, flags.size()) << r["flags"];
  for (int i = 3; i <= 5; ++i) {
    long v = std::stol(flags[i]);
    EXPECT_EQ(0x40, v & 0x41) << "layer " << i;
  }
  EXPECT_EQ(1, std::stol(flags[6]) & 1);
}

TEST_F(RenderSupport, RemovingARenderItemNeedsTheNewerSuite) {
  ASSERT_TRUE(testhome::writeFile(dir + "/fixture.json", kQueueFixture));
  const std::string script = "new " + dir + "/fixture.json\nmenu Remove RQ Item 0\nquit\n";
  host(script, {}, {"--release", "8"});
  auto r = report("remove", 1);
  EXPECT_EQ("3", r["before"]);
  EXPECT_EQ("2", r["after"]);
  ASSERT_EQ(0, unlink((out + "/remove-1.txt").c_str()));
  host(script, {}, {"--release", "7"});
  r = report("remove", 1);
  EXPECT_EQ("3", r["before"]);
  EXPECT_EQ("3", r["after"]);
  EXPECT_NE(std::string::npos, pluginLog().find("the host cannot delete render-queue items"));
}

}  // namespace

namespace {

// Three finished render items whose output modules have post-render
// actions: the PNG frames of "Inner" replace its uses, the movie of "Outer"
// is imported, the movie of "Inner" becomes its proxy.
std::string postRenderFixture(const char* status, bool actions) {
  auto action = [&](const char* a) { return actions ? std::string(R"(, "postRenderAction": ")") + a + "\"" : ""; };
  return std::string(R"({"items": [
    {"type": "solid", "name": "Red", "width": 16, "height": 16, "color": [1, 0, 0], "pattern": "gradient"},
    {"type": "comp", "name": "Inner", "width": 16, "height": 16, "frameRate": 25, "duration": 3,
     "layers": [{"source": "Red"}]},
    {"type": "comp", "name": "Outer", "width": 16, "height": 16, "frameRate": 25, "duration": 3,
     "layers": [{"source": "Inner", "offset": 1, "flags": ["video", "shy"], "effects": ["comphost Invert"]},
                {"source": "Red"}]}],
  "renderQueue": [
    {"comp": "Inner", "status": ")") + status + R"(", "outputModules": [
      {"template": "PNG Sequence", "path": "out/png/inner_[####].png")" + action("importAndReplace") + R"(}]},
    {"comp": "Outer", "status": ")" + status + R"(", "outputModules": [
      {"template": "Lossless", "path": "out/outer.mov")" + action("import") + R"(}]},
    {"comp": "Inner", "status": ")" + status + R"(", "outputModules": [
      {"template": "Lossless", "path": "out/inner.mov")" + action("setProxy") + R"(}]}]})";
}

}  // namespace

TEST_F(RenderSupport, PostRenderActionsImportReplaceAndSetTheProxy) {
  ASSERT_TRUE(testhome::writeFile(dir + "/render.json", postRenderFixture("queued", false)));
  ASSERT_TRUE(testhome::writeFile(dir + "/fixture.json", postRenderFixture("done", true)));
  host("new " + dir + "/render.json\nrender-queue\n"
       "new " + dir + "/fixture.json\nsave " + dir + "/Film.aep\nmenu Run Post Render Actions\nquit\n",
       {});
  std::map<std::string, std::string> post = report("post", 1);
  EXPECT_EQ("0", post["setup"]);
  EXPECT_EQ("Red,Inner,Outer|Inner:Red/5/0/25/0;Outer:Inner/65/1/25/1,Red/5/0/25/0", post["before"]);
  // Two footage items more; "Inner" has a proxy; Outer's first layer shows
  // the imported frames with its switches, start and effect kept.
  const std::string after = post["after"];
  const std::string items = after.substr(0, after.find('|'));
  const std::string layers = after.substr(after.find('|') + 1);
  EXPECT_NE(std::string::npos, items.find("Inner(proxy)")) << after;
  EXPECT_NE(std::string::npos, items.find("outer.mov")) << after;
  EXPECT_NE(std::string::npos, items.find("inner_")) << after;
  EXPECT_EQ(std::string::npos, items.find("inner.mov")) << "a proxy is no item of its own: " << after;
  const std::string outer = layers.substr(layers.find("Outer:") + 6);
  EXPECT_EQ(0u, outer.find("inner_")) << after;
  EXPECT_NE(std::string::npos, outer.find("/65/1/25/1,Red/5/0/25/0")) << after;
  EXPECT_NE(std::string::npos, layers.find("Inner:Red/5/0/25/0")) << after;
  EXPECT_EQ("1", post["copyWritten"]);
}

namespace {

// A PNG sequence of "Inner" replaces it. Outer's layer of it has a stretch,
// draft quality, adds, and carries two effects with values of their own;
// Side's is drawn in wireframe through a luma matte, screened and half
// filled. Inner's frames may be shown from a display start; its files are
// numbered from 0 all the same.
std::string replaceFixture(const char* status, int displayStart = 0) {
  return std::string(R"({"items": [
    {"type": "solid", "name": "Red", "width": 16, "height": 16, "color": [1, 0.2, 0], "pattern": "gradient"},
    {"type": "solid", "name": "Blue", "width": 16, "height": 16, "color": [0, 0.4, 1], "pattern": "rings"},
    {"type": "comp", "name": "Inner", "width": 16, "height": 16, "frameRate": 25, "duration": 4, "currentTime": 2,
     "displayStart": )") + std::to_string(displayStart) + R"(, "layers": [{"source": "Red"}]},
    {"type": "comp", "name": "Outer", "width": 16, "height": 16, "frameRate": 25, "duration": 8,
     "layers": [{"source": "Inner", "offset": 1, "duration": 3, "stretch": 2, "quality": "draft", "transferMode": 3,
                 "flags": ["video", "effects", "shy"],
                 "effects": [{"matchName": "comphost Box Blur", "params": [2]},
                             {"matchName": "comphost Invert", "params": [0.25]}]},
                {"source": "Blue"}]},
    {"type": "comp", "name": "Side", "width": 16, "height": 16, "frameRate": 25, "duration": 4,
     "layers": [{"source": "Blue"},
                {"source": "Inner", "quality": "wireframe", "trackMatte": "luma", "transferMode": 5,
                 "effects": [{"matchName": "comphost Fill", "params": [0.5]}]}]}],
  "renderQueue": [
    {"comp": "Inner", "status": ")" + status + R"(", "outputModules": [
      {"template": "PNG Sequence", "path": "out/png/inner_[####].png", "postRenderAction": "importAndReplace"}]}]})";
}

const char kFramesScript[] =
    "render-frame Outer 0\nrender-frame Outer 1\nrender-frame Outer 2\nrender-frame Outer 3\n"
    "render-frame Outer 4\nrender-frame Outer 5\nrender-frame Outer 6\nrender-frame Outer 7\n"
    "render-frame Side 0\nrender-frame Side 1\nrender-frame Side 2\nrender-frame Side 3\ncurrent-time Inner\n";

// The checksums and times that a host's output reports, one a line.
std::string framesOf(const std::string& out) {
  std::string frames;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    for (const char* mark : {" => ok: frame ", " => ok: current time "}) {
      const size_t at = line.find(mark);
      if (at != std::string::npos) frames += line.substr(at + 8) + "\n";
    }
  }
  return frames;
}

}  // namespace

// The plug-in's own import-and-replace gives each layer that showed the
// composition a new layer of the rendered frames that draws as the old one
// did: the host's own replacement (which keeps the layers) is the measure.
// With a display start the imported files are still those the host wrote.
TEST_F(RenderSupport, ImportAndReplaceKeepsQualityStretchTransferModeAndEffectValues) {
  for (int displayStart : {0, 10}) {
    SCOPED_TRACE("display start " + std::to_string(displayStart));
    ASSERT_TRUE(testhome::writeFile(dir + "/render.json", replaceFixture("queued", displayStart)));
    ASSERT_TRUE(testhome::writeFile(dir + "/fixture.json", replaceFixture("done", displayStart)));
    // The host renders and replaces by itself.
    const std::string byHost = framesOf(host("new " + dir + "/render.json\nrender-queue\n" + kFramesScript + "quit\n", {}).out);
    ASSERT_EQ(13u, size_t(std::count(byHost.begin(), byHost.end(), '\n'))) << byHost;
    EXPECT_NE(std::string::npos, byHost.find("current time of \"Inner\": 2/25")) << byHost;
    // The plug-in replaces in a project whose item is done.
    const std::string byPlugin = framesOf(host("new " + dir + "/fixture.json\nsave " + dir +
                                               "/Film.aep\nmenu Run Post Render Actions\n" + kFramesScript + "quit\n",
                                               {})
                                              .out);
    std::map<std::string, std::string> post = report("post", 1);
    EXPECT_EQ("0", post["setup"]);
    EXPECT_EQ("1", post["copyWritten"]);
    const std::string layers = post["after"].substr(post["after"].find('|') + 1);
    EXPECT_EQ(0u, layers.substr(layers.find("Outer:") + 6).find("inner_")) << post["after"];
    EXPECT_NE(std::string::npos, layers.find("Side:Blue/5/0/25/0,inner_")) << post["after"];
    EXPECT_EQ(byHost, byPlugin);
  }
}

TEST_F(RenderSupport, TheSaveProjectEventWritesTheTemporaryCopyAgain) {
  ASSERT_TRUE(testhome::writeFile(dir + "/fixture.json", postRenderFixture("queued", false)));
  host("new " + dir + "/fixture.json\nsave " + dir + "/Film.aep\nmenu Save Project Copy\nquit\n", {});
  std::map<std::string, std::string> save = report("save", 1);
  EXPECT_EQ("0", save["setup"]);
  EXPECT_EQ("0", save["copyBefore"]);
  EXPECT_EQ("0", save["result"]);
  EXPECT_EQ("1", save["released"]);
  EXPECT_EQ("1", save["copyAfter"]);
}

TEST_F(RenderSupport, TheForegroundRenderEventHandsTheQueueToTheHost) {
  ASSERT_TRUE(testhome::writeFile(dir + "/fixture.json", postRenderFixture("queued", false)));
  host("new " + dir + "/fixture.json\nsave " + dir + "/Film.aep\nmenu Render In Foreground\nquit\n",
       {{"RTFM_SETTINGS", "ambrel.render.backupwarning=0"}});
  std::map<std::string, std::string> fg = report("foreground", 1);
  EXPECT_EQ("0", fg["process"]) << pluginLog();
  EXPECT_EQ("2,2,2", fg["statesBefore"]);
  EXPECT_EQ("0", fg["result"]);
  // The host rendered the queue itself, from the reloaded project.
  EXPECT_EQ("6,6,6", fg["statesAfter"]) << pluginLog();
  EXPECT_EQ(3u, listFolder(dir + "/out/png").size());
  EXPECT_TRUE(testhome::readFile(dir + "/out/outer.mov").size() > 0);
  EXPECT_NE(std::string::npos, pluginLog().find("Starting Foreground Renderer.")) << pluginLog();
  EXPECT_EQ("0", fg["cleanup"]);
}
