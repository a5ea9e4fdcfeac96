// Fast Render in real processes: the user's host with the plug-in, two
// background instances, and projects whose image-sequence items the
// instances render together with skip existing files. The instances' render
// logs (a line per frame) tell who rendered which frame.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <poll.h>
#include <stdio.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostHarness.h"
#include "NoteFixtures.h"
#include "PlatformUtilities.h"
#include "SmallTmpfs.h"
#include "TestComphost.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneRecords.h"
#include "TestFiles.h"
#include "Vexo_RIFXRQProperties.h"
#include "Vexo_RenderQueueItem.h"

namespace {

using namespace pluginhost;
using namespace notefixtures;

const std::string kFastRender = "Ambrel - Fast Render";
const std::string kStop = "Ambrel Pro - Stop" + std::string(29, ' ') + "Shift+\x11+X";

using testhome::listFolder;
using testhome::UnwritableFolder;

// A composition with a costly noise solid and the given sequence items,
// each writing "<folder>/f_[#####].<ext>" with a render log of a line per
// frame; extraItems go into the project's items too.
std::string projectJson(int frames, int cost, const std::vector<std::pair<std::string, std::string>>& items,
                        const std::string& extraItems = "") {
  std::ostringstream j;
  j << R"({"items": [)" << grainAndMainItems(96, 54, frames, cost) << extraItems << R"(],
  "renderQueue": [)";
  for (size_t i = 0; i < items.size(); ++i) {
    j << (i ? ",\n" : "") << R"({"comp": "Main", "logType": "perFrame", "outputModules": [{"template": ")"
      << items[i].first << R"(", "path": "out/)" << items[i].second << R"("}]})";
  }
  j << "]}";
  return j.str();
}

class FastRender : public NoteSession {
 protected:
  void SetUp() override {
    NoteSession::SetUp();
    takeSnapshots();
    writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}});
    // The notice about the project's numbered backup, at each render.
    addAnswers("host | Ambrel Backups | press=index:0\n");
  }
  // Writes the description and its output folders; the host builds and
  // saves the project, then waits until the instances are ready.
  void startHost(const std::string& json, const std::vector<std::string>& folders,
                 const std::vector<std::string>& env = {}) {
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", json));
    mkdir((work + "/out").c_str(), 0700);
    for (const std::string& f : folders) mkdir((work + "/out/" + f).c_str(), 0700);
    // The host's log (the instances write theirs into the same file) says
    // how many frames each render of each process rendered.
    host.reset(new HostProcess({"--log", hostLog()}, env));
    run("new " + work + "/project.json", 30);
    run("save " + project(), 30);
    run("wait-menu " + kFastRender + " enabled 90", 100);
  }
  std::string project() const { return work + "/Project.aep"; }
  // Per background instance (process id), the frames each of its renders
  // rendered, in order: one render per item it took part in. The
  // instances' render logs beside their project copies are gone once the
  // job has ended, so the host's log tells.
  std::map<long, std::vector<int>> instanceRenders() {
    std::map<long, std::vector<int>> renders;
    std::istringstream in(testhome::readFile(hostLog()));
    std::string line;
    while (std::getline(in, line)) {
      long pid = 0;
      int items = 0, frames = 0;
      size_t at = line.find("render queue: ");
      if (at == std::string::npos || sscanf(line.c_str(), "comphost[%ld]", &pid) != 1 || pid == long(host->pid()))
        continue;
      if (sscanf(line.c_str() + at, "render queue: %d item%*[s ]done, %d frames rendered", &items, &frames) == 2)
        renders[pid].push_back(frames);
    }
    return renders;
  }
  // The frames the instances rendered for the render-th item they took
  // part in, and how many instances rendered any of them.
  int framesOfRender(size_t render, int* instances = nullptr) {
    int total = 0, rendered = 0;
    for (const auto& r : instanceRenders()) {
      if (r.second.size() <= render) continue;
      total += r.second[render];
      rendered += r.second[render] > 0 ? 1 : 0;
    }
    if (instances) *instances = rendered;
    return total;
  }
  // Waits (bounded) until every background instance the job sent an item to
  // has logged how its render-th render ended. An instance logs that only
  // when its render returns (a stopped one too), so until then
  // framesOfRender counts nothing of it. For projects of one item.
  void waitForInstanceRenders(size_t render) {
    std::set<int> sent;
    const std::string mark = "Sending a VexoProtocolRenderItemEvent to instance ";
    const std::string log = fgLog();
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
      sent.insert(atoi(log.c_str() + at + mark.size()));
    waitUntil(
        [&] {
          size_t logged = 0;
          for (const auto& r : instanceRenders()) logged += r.second.size() > render ? 1 : 0;
          return logged >= sent.size();
        },
        120);
  }
  // What the job's instances keep in the private temporary folder: project
  // copies, their render logs and frame output folders.
  std::vector<std::string> jobFilesLeft() {
    std::vector<std::string> left;
    const std::string tmp = getenv("TMPDIR");
    for (const std::string& entry : listFolder(tmp))
      if (entry.find("_APro-") != std::string::npos || entry.find("-amb-") != std::string::npos ||
          (entry.compare(0, 7, "ambrel-") == 0 && entry.size() > 7 &&
           entry.find_first_not_of("0123456789", 7) == std::string::npos) ||
          entry == "ambrel-encoder")
        left.push_back(entry);
    return left;
  }
  // The host with the project of one sequence item (into out/a), a folder
  // everyone may write to ("shared", 0777, no sticky bit) holding the
  // user's project folder ("shared/proj"), an owner-only folder other for
  // another project of the user's, and that project's description
  // ("other.json": its queue renders into out/other).
  void startWithAnotherProjectBeside(const std::string& other) {
    startHost(projectJson(6, 100, {{"TIFF Sequence", "a/f_[#####].tif"}}), {"a", "other"});
    const std::string shared = work + "/shared";
    ASSERT_EQ(0, mkdir(shared.c_str(), 0777));
    ASSERT_EQ(0, chmod(shared.c_str(), 0777));
    ASSERT_EQ(0, mkdir((shared + "/proj").c_str(), 0755));
    ASSERT_EQ(0, mkdir(other.c_str(), 0700));
    ASSERT_TRUE(
        testhome::writeFile(work + "/other.json", projectJson(6, 100, {{"TIFF Sequence", "other/f_[#####].tif"}})));
  }
  std::vector<Vexo_RenderQueueItem*> parseProject(Vexo_RIFXRQProperties* reader) {
    reader->parse(project().c_str());
    return reader->getRenderQueueItems();
  }
};

TEST_F(FastRender, SequenceItemsAreRenderedOnceByTheInstancesAndTheProjectComesBackDone) {
  const int frames = 24;
  startHost(projectJson(frames, 400, {{"TIFF Sequence", "a/f_[#####].tif"}, {"TIFF Sequence", "b/f_[#####].tif"}}),
            {"a", "b"});
  // An old frame of the second item: skip existing files is off, so it is
  // deleted before the render and rendered again.
  ASSERT_TRUE(testhome::writeFile(work + "/out/b/f_00003.tif", "old"));
  run("menu " + kFastRender, 30);
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 180)) << fgLog();

  for (const char* folder : {"a", "b"}) {
    SCOPED_TRACE(folder);
    for (int f = 0; f < frames; ++f) {
      char name[64];
      snprintf(name, sizeof name, "/out/%s/f_%05d.tif", folder, f);
      struct stat st;
      ASSERT_EQ(0, stat((work + name).c_str(), &st)) << name;
      EXPECT_GT(st.st_size, 100) << name;
    }
  }
  // Every frame file exists, and the instances rendered as many frames as
  // the item has: none twice. Both instances took part.
  for (size_t item = 0; item < 2; ++item) {
    SCOPED_TRACE(item);
    int instances = 0;
    EXPECT_EQ(frames, framesOfRender(item, &instances)) << testhome::readFile(hostLog());
    if (item == 0) {
      EXPECT_EQ(2, instances);
    }
  }
  // The instances' copies, render logs and frame folders went with the job.
  // The job's end is logged before the job removes its files and before the
  // instances remove theirs on the clean-up message: wait for them to go.
  waitUntil([&] { return jobFilesLeft().empty(); }, 120);
  std::vector<std::string> left = jobFilesLeft();
  EXPECT_TRUE(left.empty()) << left.front();
  // Every background instance registered its frame hand-over module and
  // the module's own identity.
  for (int instance = 0; instance <= 1; ++instance) {
    SCOPED_TRACE(instance);
    std::string bgLog = testhome::readFile(logFile("ambPro2-bg-" + std::to_string(instance) + ".log"));
    EXPECT_NE(std::string::npos, bgLog.find("Ambrel AEIO initialized")) << bgLog;
    EXPECT_EQ(std::string::npos, bgLog.find("Could not register the AEIO components")) << bgLog;
  }

  // The reloaded project: both items done, with start and elapsed time.
  std::string info = rqInfo();
  std::istringstream in(info);
  for (int item = 1; item <= 2; ++item) {
    SCOPED_TRACE(info);
    std::string entry;
    std::getline(in, entry, ';');
    int n = 0, status = 0;
    long start = 0, elapsed = -1;
    ASSERT_EQ(4, sscanf(entry.c_str(), " %d \"Main\" status %d start %ld elapsed %ld", &n, &status, &start, &elapsed));
    EXPECT_EQ(item, n);
    EXPECT_EQ(6, status);
    EXPECT_GT(start, 1600000000L);
    EXPECT_GE(elapsed, 0);
  }
  // The saved project file says the same.
  Vexo_RIFXRQProperties reader({25.0, 25.0});
  std::vector<Vexo_RenderQueueItem*> items = parseProject(&reader);
  ASSERT_EQ(2u, items.size());
  for (Vexo_RenderQueueItem* i : items) EXPECT_EQ(6, i->progress->readStatus);

  // The progress window showed and the host's windows came back.
  bool snapshot = false;
  for (const std::string& f : listFolder(snapshots)) snapshot |= f.find("Ambrel_Pro_Fast_Render") != std::string::npos;
  EXPECT_TRUE(snapshot) << "no snapshot of the progress window";
  std::string log = fgLog();
  EXPECT_NE(std::string::npos, log.find("Render: We're finished all Queued RQ Items."));
  EXPECT_NE(std::string::npos, log.find("Destructed VexoRenderPopup"));
  EXPECT_NE(std::string::npos, history().find("Ambrel rendered 2 items."));
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// A TIFF sequence numbered from the project's starting frame 1, or from an
// output module's start number, with skip existing files off: the render
// before (by comphost alone, content v1) left a file for every frame; after
// a change (content v2) the Fast Render replaces every one of them.
std::string numberedProjectJson(const std::string& color, int startingFrame, int startNumber) {
  std::ostringstream j;
  j << R"({"timeDisplay": {"type": "frames", "timebase": 25, "startingFrame": )" << startingFrame << R"(},
  "items": [
    {"type": "solid", "name": "Grain", "width": 48, "height": 32, "color": )" << color
    << R"(, "pattern": "noise", "cost": 300},
    {"type": "comp", "name": "Main", "width": 48, "height": 32, "frameRate": 25, "duration": 10,
     "layers": [{"source": "Grain"}]}],
  "renderQueue": [{"comp": "Main", "outputModules": [{"template": "TIFF Sequence", "path": "out/a/f_[#####].tif")";
  if (startNumber >= 0) j << R"(, "startNumber": )" << startNumber;
  j << "}]}]}";
  return j.str();
}

TEST_F(FastRender, AnEarlierRenderOfASequenceNumberedFromOneOrAStartNumberIsReplacedWhole) {
  struct Case {
    const char* name;
    int startingFrame;
    int startNumber;  // -1: none
  };
  const Case cases[] = {{"numbered from the starting frame 1", 1, -1}, {"numbered from start number 7", 0, 7}};
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!first) {
      EXPECT_EQ(0, host->finish("quit\n")) << host->output();
      host.reset();
      TearDown();
      SetUp();
    }
    first = false;
    // The earlier render, by comphost alone: v1 in every file.
    mkdir((work + "/out").c_str(), 0700);
    mkdir((work + "/out/a").c_str(), 0700);
    mkdir((work + "/no-plug-ins").c_str(), 0700);
    mkdir((work + "/v1-home").c_str(), 0700);
    ASSERT_TRUE(testhome::writeFile(work + "/v1.json", numberedProjectJson("[1, 1, 1]", c.startingFrame, c.startNumber)));
    testhome::ProcessResult before =
        testhome::runComphostScript(kHost, work + "/no-plug-ins", work + "/v1-script.txt",
                                    "new " + work + "/v1.json\nrender-queue\nquit\n", {},
                                    testhome::comphostEnvironment(work + "/v1-home"), 300);
    ASSERT_EQ(0, before.status) << before.out << before.err;
    const std::vector<std::string> files = listFolder(work + "/out/a");
    ASSERT_EQ(10u, files.size());
    const int firstNumber = c.startNumber >= 0 ? c.startNumber : c.startingFrame;
    char name[64];
    snprintf(name, sizeof name, "f_%05d.tif", firstNumber + 9);
    ASSERT_TRUE(exists(work + "/out/a/" + name)) << name;

    // The change, then the Fast Render of v2.
    startHost(numberedProjectJson("[1, 0.4, 0]", c.startingFrame, c.startNumber), {"a"});
    run("menu " + kFastRender, 30);
    ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 180)) << fgLog();
    EXPECT_NE(std::string::npos, fgLog().find("Skip existing files wasn't set.")) << fgLog();

    // v2 by comphost alone: every file of the Fast Render is the same.
    const std::string alone = work + "/alone";
    mkdir(alone.c_str(), 0700);
    mkdir((alone + "/out").c_str(), 0700);
    mkdir((alone + "/out/a").c_str(), 0700);
    ASSERT_TRUE(testhome::writeFile(alone + "/project.json", testhome::readFile(work + "/project.json")));
    testhome::ProcessResult after =
        testhome::runComphostScript(kHost, work + "/no-plug-ins", alone + "/script.txt",
                                    "new " + alone + "/project.json\nrender-queue\nquit\n", {},
                                    testhome::comphostEnvironment(alone), 300);
    ASSERT_EQ(0, after.status) << after.out << after.err;
    const std::vector<std::string> expected = listFolder(alone + "/out/a");
    ASSERT_EQ(10u, expected.size());
    EXPECT_EQ(std::set<std::string>(expected.begin(), expected.end()),
              std::set<std::string>(files.begin(), files.end()));
    for (const std::string& f : expected) {
      const std::string want = testhome::readFile(alone + "/out/a/" + f);
      ASSERT_FALSE(want.empty()) << f;
      EXPECT_TRUE(want == testhome::readFile(work + "/out/a/" + f)) << f << " is not the new render";
    }
    // Nothing of the project's replacement is left beside it or in the
    // temporary folder.
    for (const std::string& f : listFolder(work)) EXPECT_EQ(std::string::npos, f.find(".ambrel-")) << f;
    for (const std::string& f : listFolder(getenv("TMPDIR"))) {
      EXPECT_EQ(std::string::npos, f.find("ambrel-rewrite-")) << f;
      EXPECT_NE("ambrel-final-output.aep", f);
    }
  }
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// A TIFF sequence of 24 frames of a composition whose display start is 10,
// written over a folder that holds the files 0 to 33 of an earlier render,
// with skip existing files off: the host numbers the files without the
// display start, so the render replaces the files 0 to 23 and keeps 24 to
// 33, whether comphost renders it alone or the Fast Render does.
TEST_F(FastRender, ADisplayStartReplacesTheFilesTheHostWritesAndKeepsTheOthers) {
  const std::string json = R"({"items": [
    {"type": "solid", "name": "Grain", "width": 48, "height": 32, "color": [1, 0.4, 0], "pattern": "noise", "cost": 300},
    {"type": "comp", "name": "Main", "width": 48, "height": 32, "frameRate": 25, "duration": 24, "displayStart": 10,
     "layers": [{"source": "Grain"}]}],
  "renderQueue": [{"comp": "Main", "outputModules": [{"template": "TIFF Sequence", "path": "out/a/f_[#####].tif"}]}]})";
  auto fileName = [](int n) {
    char name[32];
    snprintf(name, sizeof name, "f_%05d.tif", n);
    return std::string(name);
  };
  auto earlierRender = [&](const std::string& folder) {
    for (int n = 0; n <= 33; ++n) ASSERT_TRUE(testhome::writeFile(folder + "/" + fileName(n), "earlier " + std::to_string(n)));
  };

  // comphost alone over the files of the earlier render.
  const std::string alone = work + "/alone";
  mkdir(alone.c_str(), 0700);
  mkdir((alone + "/out").c_str(), 0700);
  mkdir((alone + "/out/a").c_str(), 0700);
  mkdir((work + "/no-plug-ins").c_str(), 0700);
  earlierRender(alone + "/out/a");
  ASSERT_TRUE(testhome::writeFile(alone + "/project.json", json));
  testhome::ProcessResult plain =
      testhome::runComphostScript(kHost, work + "/no-plug-ins", alone + "/script.txt",
                                  "new " + alone + "/project.json\nrender-queue\nquit\n", {},
                                  testhome::comphostEnvironment(alone), 300);
  ASSERT_EQ(0, plain.status) << plain.out << plain.err;

  // The Fast Render over the same files.
  mkdir((work + "/out").c_str(), 0700);
  mkdir((work + "/out/a").c_str(), 0700);
  earlierRender(work + "/out/a");
  startHost(json, {"a"});
  run("menu " + kFastRender, 30);
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 180)) << fgLog();
  EXPECT_NE(std::string::npos, fgLog().find("Skip existing files wasn't set.")) << fgLog();

  const std::vector<std::string> expected = listFolder(alone + "/out/a");
  const std::vector<std::string> ours = listFolder(work + "/out/a");
  ASSERT_EQ(34u, expected.size());
  EXPECT_EQ(std::set<std::string>(expected.begin(), expected.end()), std::set<std::string>(ours.begin(), ours.end()));
  for (int n = 0; n <= 33; ++n) {
    SCOPED_TRACE(fileName(n));
    const std::string want = testhome::readFile(alone + "/out/a/" + fileName(n));
    const std::string got = testhome::readFile(work + "/out/a/" + fileName(n));
    if (n <= 23) {
      EXPECT_GT(want.size(), 100u) << "comphost replaces the files it writes";
    } else {
      EXPECT_EQ("earlier " + std::to_string(n), want) << "comphost keeps the files it does not write";
    }
    EXPECT_TRUE(want == got) << "not as comphost alone leaves it";
  }
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// What a host killed while it put the rewritten project in place of the
// user's leaves: its owner record in the private temporary folder, the
// rewritten copy there and, in the record's older form, the name of a new
// file beside the project. The next host's plug-in removes the record and
// the copy in the private folder when their owner is gone; a file beside
// the project that only a name notes proves nothing and stays, logged.
// Those of a process that still runs stay, and links are never followed.
TEST_F(FastRender, LeftoversOfAKilledHostGoAtTheNextStartThoseOfALiveOneStay) {
  writeSettings({{"ambrel.logging", "1"}, {"ambrel.enabled", "0"}});
  const std::string tmp = getenv("TMPDIR");
  const std::string project = work + "/Film.aep";
  ASSERT_TRUE(testhome::writeFile(project, "RIFX user's project"));
  // A process that was killed, and one that still runs.
  const pid_t dead = fork();
  if (dead == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(dead, 0);
  ASSERT_EQ(0, kill(dead, SIGKILL));
  int status = 0;
  ASSERT_EQ(dead, waitpid(dead, &status, 0));
  const pid_t live = fork();
  if (live == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(live, 0);
  auto leftovers = [&](pid_t owner, const std::string& unique, bool withOutput) {
    const std::string prefix = project + ".ambrel-" + std::to_string(owner) + "-";
    std::string record = "S " + prefix + "\n";
    if (withOutput) record = "F " + tmp + "/ambrel-final-output.aep\n" + record;
    EXPECT_TRUE(testhome::writeFile(tmp + "/ambrel-rewrite-" + std::to_string(owner) + ".txt", record));
    EXPECT_TRUE(testhome::writeFile(prefix + unique, "RIFX half a copy"));
    return prefix;
  };
  const std::string deadPrefix = leftovers(dead, "Ab12Cd", true);
  ASSERT_TRUE(testhome::writeFile(tmp + "/ambrel-final-output.aep", "RIFX rewritten"));
  // A link with the name of a dead host's new file is not followed.
  ASSERT_TRUE(testhome::writeFile(work + "/precious.txt", "keep"));
  ASSERT_EQ(0, symlink((work + "/precious.txt").c_str(), (deadPrefix + "Lk34Ef").c_str()));
  const std::string livePrefix = leftovers(live, "Zz99Yy", false);

  host.reset(new HostProcess({}));
  const bool removed = waitForLog("Removed 1 files left by the end of a Fast Render", 120);
  kill(live, SIGKILL);
  waitpid(live, &status, 0);
  ASSERT_TRUE(removed) << fgLog();
  EXPECT_EQ("RIFX half a copy", testhome::readFile(deadPrefix + "Ab12Cd"));
  EXPECT_NE(std::string::npos, fgLog().find("Left " + deadPrefix + "Ab12Cd: nothing proves that process " +
                                            std::to_string(dead) + ", which is gone, made it."))
      << fgLog();
  EXPECT_FALSE(exists(tmp + "/ambrel-final-output.aep"));
  EXPECT_FALSE(exists(tmp + "/ambrel-rewrite-" + std::to_string(dead) + ".txt"));
  EXPECT_EQ("keep", testhome::readFile(deadPrefix + "Lk34Ef"));
  EXPECT_EQ("keep", testhome::readFile(work + "/precious.txt"));
  EXPECT_TRUE(exists(livePrefix + "Zz99Yy"));
  EXPECT_TRUE(exists(tmp + "/ambrel-rewrite-" + std::to_string(live) + ".txt"));
  EXPECT_EQ("RIFX user's project", testhome::readFile(project));
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// A project opened through a symbolic link and shared through a group: the
// statuses are written at the file the link leads to, the link stays, the
// file keeps its group and mode, and nothing of the write is left beside it
// or noted once the host has quit.
TEST_F(FastRender, ALinkedProjectKeepsItsLinkGroupAndModeAndNothingIsLeftBeside) {
  startHost(projectJson(6, 200, {{"TIFF Sequence", "a/f_[#####].tif"}}), {"a"});
  const std::string shared = work + "/shared";
  const std::string file = shared + "/Film.aep";
  ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
  ASSERT_EQ(0, rename(project().c_str(), file.c_str()));
  ASSERT_EQ(0, symlink(file.c_str(), project().c_str()));
  // Another group of the user's (any, for root).
  gid_t group = getegid();
  if (geteuid() == 0) {
    group = getegid() + 4242;
  } else {
    gid_t groups[64];
    const int n = getgroups(64, groups);
    for (int i = 0; i < n; ++i)
      if (groups[i] != getegid()) group = groups[i];
  }
  ASSERT_EQ(0, chown(file.c_str(), (uid_t)-1, group));
  ASSERT_EQ(0, chmod(file.c_str(), 0640));
  // The user opens the project through the link: its file is noted where
  // the link leads.
  const size_t tied = logCount("The open project is tied to its file: " + project());
  run("open " + project(), 30);
  ASSERT_TRUE(waitForLog("The open project is tied to its file: " + project(), 60, tied + 1)) << fgLogTail();
  const pid_t hostPid = host->pid();

  run("menu " + kFastRender, 30);
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 180)) << fgLog();
  struct stat st;
  ASSERT_EQ(0, lstat(project().c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the linked project became a file";
  ASSERT_EQ(0, lstat(file.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_EQ(group, st.st_gid) << "the project came back in another group";
  Vexo_RIFXRQProperties reader({25.0});
  std::vector<Vexo_RenderQueueItem*> items = parseProject(&reader);
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ(6, items[0]->progress->readStatus);
  for (const std::string& folder : {work, shared})
    for (const std::string& f : listFolder(folder)) EXPECT_EQ(std::string::npos, f.find(".ambrel-")) << f;
  const std::string record = std::string(getenv("TMPDIR")) + "/ambrel-beside-" + std::to_string(long(hostPid)) + ".txt";
  EXPECT_TRUE(exists(record)) << "the host's writes beside the user's files were not noted";
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
  EXPECT_FALSE(exists(record)) << "the host's note stayed after it quit";
}

TEST_F(FastRender, StopButtonEndsTheItemUserStoppedWithoutAHang) {
  startHost(projectJson(400, 3000, {{"TIFF Sequence", "a/f_[#####].tif"}}), {"a"});
  run("menu " + kFastRender, 30);
  // Once frames are coming, the user presses Stop in the progress window.
  ASSERT_TRUE(waitForLog("SEQUENCE PERCENT DONE", 120)) << fgLog();
  addAnswers("host | Ambrel Pro Fast Render | press=Stop\n");
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 120)) << fgLog();
  EXPECT_NE(std::string::npos, fgLog().find("User pressed stop."));
  std::string info = rqInfo();
  EXPECT_NE(std::string::npos, info.find("1 \"Main\" status 4 start ")) << info;
  // The instances stopped: far fewer frames than the item has.
  waitForInstanceRenders(0);
  EXPECT_LT(framesOfRender(0), 400) << testhome::readFile(hostLog());
  EXPECT_NE(std::string::npos, history().find("User Pressed Stop while rendering Item 1"));
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

TEST_F(FastRender, StopCommandMidRenderEndsTheJobOnTheMainThreadWithoutAHang) {
  startHost(projectJson(400, 3000, {{"TIFF Sequence", "a/f_[#####].tif"}}), {"a"});
  run("menu " + kFastRender, 30);
  ASSERT_TRUE(waitForLog("SEQUENCE PERCENT DONE", 120)) << fgLog();
  // The Stop command aborts the job on the host's main thread, which runs
  // the end of the job itself instead of waiting for its own idle queue.
  run("menu " + kStop, 60);
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 60)) << fgLog();
  std::string log = fgLog();
  EXPECT_NE(std::string::npos, log.find("STOPPING SOME UNKNOWN JOB"));
  EXPECT_EQ(std::string::npos, log.find("Starting Renderer."));
  // The project comes back with the item as it was read (queued); the
  // instances stopped rendering it.
  std::string info = rqInfo();
  EXPECT_NE(std::string::npos, info.find("1 \"Main\" status 2 ")) << info;
  waitForInstanceRenders(0);
  EXPECT_LT(framesOfRender(0), 400) << testhome::readFile(hostLog());
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

TEST_F(FastRender, AnInstanceKilledMidItemHandsTheQueueBackToTheHost) {
  const int frames = 60;
  startHost(projectJson(frames, 1500, {{"TIFF Sequence", "a/f_[#####].tif"}}), {"a"});
  run("menu " + kFastRender, 30);
  ASSERT_TRUE(waitForLog("SEQUENCE PERCENT DONE", 120)) << fgLog();
  // Kill one instance in the middle of the item (a window-less host; the
  // plug-in's other children, the status icon and Quevane, are left alone).
  std::string log = fgLog();
  const pid_t victim = testhome::firstBackgroundInstance(log);
  ASSERT_GT(victim, 0) << log;
  ASSERT_EQ(0, kill(victim, SIGKILL));
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 180)) << fgLog();
  log = fgLog();
  EXPECT_TRUE(testhome::logTellsInstanceDeath(log)) << log;
  EXPECT_NE(std::string::npos, log.find("Starting Renderer."));
  // One error row; the host itself rendered what was left of the queue.
  std::string rows = history();
  size_t errors = 0;
  for (size_t p = rows.find("occured while rendering"); p != std::string::npos;
       p = rows.find("occured while rendering", p + 1))
    ++errors;
  EXPECT_EQ(1u, errors) << rows;
  for (int f = 0; f < frames; ++f) {
    char name[64];
    snprintf(name, sizeof name, "/out/a/f_%05d.tif", f);
    struct stat st;
    EXPECT_EQ(0, stat((work + name).c_str(), &st)) << name;
  }
  EXPECT_NE(std::string::npos, rqInfo().find("1 \"Main\" status 6"));
  // The user was told that the host took the render over, and nothing of
  // a render that stopped unfinished.
  EXPECT_TRUE(waitUntil([&] { return recordCount("transferring render control to After Effects") >= 1; }, 60))
      << testhome::readFile(record);
  EXPECT_EQ(1u, recordCount("transferring render control to After Effects")) << testhome::readFile(record);
  EXPECT_EQ(0u, recordCount("stopped unfinished")) << testhome::readFile(record);
  EXPECT_EQ(std::string::npos, history().find("Render stopped unfinished")) << history();
  // Quitting leaves no process and no shared-memory segment.
  quitAndCheckNothingLeft();
}

// The first background instance killed at moments around the command: the
// job never waits for an instance that is gone. A request the dead instance
// cannot take, or its death before it answers, ends the job as a death
// mid-item does (the host renders the queue); an instance already started
// again when the job sends simply renders. Each moment is reached by what
// the log or the process shows, never by a pause.
TEST_F(FastRender, AnInstanceKilledAroundTheCommandNeverLeavesTheJobWaiting) {
  const int frames = 30;
  struct Case {
    const char* what;
    KillMoment moment;
  } cases[] = {
      {"killed, then the command at once", kKilledThenCommand},
      {"killed and its death noticed, then the command", kKilledAndReapedThenCommand},
      {"killed as soon as the command returned", kKilledWhenTheCommandReturned},
      {"killed once the job sent it its item", kKilledAfter},
  };
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case its own host and work folder; the plug-in's log goes on.
    if (&c != cases) {
      work = testhome::makeTempDir("work");
      addAnswers("host | Ambrel Backups | press=index:0\n");
    }
    const size_t logStart = fgLog().size();
    startHost(projectJson(frames, 1500, {{"TIFF Sequence", "a/f_[#####].tif"}}), {"a"});
    ASSERT_TRUE(waitUntil([&] { return testhome::backgroundInstance(fgLog(), 1) > 0; }, 120)) << fgLogTail();
    const pid_t victim = testhome::backgroundInstance(fgLog(), 0);
    ASSERT_GT(victim, 0) << fgLogTail();
    const size_t ended = logCount("Vexo_RTFMJob::~Vexo_RTFMJob() complete.");
    const std::string menu = "menu " + kFastRender;
    // This case's own request: the log goes on from the cases before.
    ASSERT_NO_FATAL_FAILURE(sendKillingAt(c.moment, victim, menu, [&] {
      return fgLog().find("Sending a VexoProtocolRenderItemEvent to instance 0", logStart) != std::string::npos;
    }));
    bool wasRefused = false;
    ASSERT_NO_FATAL_FAILURE(giveAgainOnceEnabled(kFastRender, logStart, c.what, &wasRefused));
    // The job ends: before the change it waited for the dead instance for
    // as long as the user let it.
    ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 180, ended + 1)) << fgLogTail();
    const std::string log = fgLog().substr(logStart);
    const bool handedOver = log.find("Starting Renderer.") != std::string::npos;
    std::cout << c.what << ": " << (handedOver ? "the job ended with the error and handed the queue over"
                                                : "the instances rendered the item") << std::endl;
    if (c.moment == kKilledWhenTheCommandReturned || c.moment == kKilledAfter) {
      EXPECT_TRUE(handedOver) << fgLogTail();
    }
    if (handedOver) {
      EXPECT_TRUE(testhome::logTellsInstanceDeath(log))
          << fgLogTail();
      // One error row (each host keeps its own history).
      EXPECT_EQ(1u, count(history(), "occured while rendering")) << history();
    }
    // Either way every frame is there and the item is done, rendered by
    // the instances or by the host that took the queue over.
    const std::string info = rqInfoOnce({"1 \"Main\" status 6"}, 180);
    EXPECT_NE(std::string::npos, info.find("1 \"Main\" status 6")) << info;
    for (int f = 0; f < frames; ++f) {
      char name[64];
      snprintf(name, sizeof name, "/out/a/f_%05d.tif", f);
      EXPECT_TRUE(exists(work + name)) << name;
    }
    quitAndCheckNothingLeft(victim, wasRefused ? 2 : 0);
    host.reset();
  }
}

// The first background instance stopped (as SIGSTOP, a debugger or a
// deadlock leaves it) while the user goes on starting and stopping Fast
// Renders of a movie: the encoder's set-up and the Stop's Cleanup for it
// stay unread, and once its input pipe is full the next one cannot be
// written. The host answers every command all the same (before the change,
// the Stop's Cleanup blocked its main thread on the full pipe and the host
// answered nothing until the instance was killed). The job that sends it a
// request after that ends with the error as on a death, the user is told,
// the stopped instance is ended once its input has taken nothing for the
// limit, and it is started again.
TEST_F(FastRender, AStoppedInstanceNeverFreezesTheHostAndIsEndedAndStartedAgain) {
  // No notice about the numbered backup at each of the many renders.
  writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}, {"ambrel.render.backupwarning", "0"}});
  startHost(projectJson(30, 100, {{"Lossless", "m.mov"}}), {});
  ASSERT_TRUE(waitUntil([&] { return testhome::backgroundInstance(fgLog(), 1) > 0; }, 120)) << fgLogTail();
  const pid_t stopped = testhome::backgroundInstance(fgLog(), 0);
  ASSERT_GT(stopped, 0) << fgLogTail();
  // Its input pipe shrunk to one page, through the instance's own end: a
  // round sends it some 250 bytes, so the usual 64 KiB would take a few
  // hundred rounds and a page takes some fifteen. Nothing in the host
  // depends on the pipe's size.
  {
    const std::string environ = testhome::readFile("/proc/" + std::to_string(stopped) + "/environ");
    const std::string name = std::string("VEXO_BKGRND_INPUT_FD=");
    const size_t at = environ.find(name);
    ASSERT_NE(std::string::npos, at);
    const std::string end =
        "/proc/" + std::to_string(stopped) + "/fd/" + std::to_string(atoi(environ.c_str() + at + name.size()));
    const int input = open(end.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(input, 0) << end;
    EXPECT_EQ(4096, fcntl(input, F_SETPIPE_SZ, 4096));
    close(input);
  }
  ASSERT_EQ(0, kill(stopped, SIGSTOP));
  const std::string full = "[0] (pid " + std::to_string(stopped) + ") the child's input is full";
  const std::string setUp = "Vexo-MSG:FrameEncodeTaskSetup";
  const std::string ended = "Vexo_RTFMJob::~Vexo_RTFMJob() complete.";
  const std::string menu = "menu " + kFastRender;
  const std::string stop = "menu " + kStop;
  // Rounds until a message for the instance finds the pipe full. The round
  // that finds it with its set-up leaves its job running; a Stop that finds
  // it is followed by the next round's set-up at once.
  int rounds = 0;
  for (;; ++rounds) {
    ASSERT_LT(rounds, 100) << "the stopped instance's input never filled up\n" << fgLogTail();
    const size_t jobs = logCount(ended);
    const size_t setUps = logCount(setUp);
    ASSERT_NO_FATAL_FAILURE(run(menu, 120));
    ASSERT_TRUE(waitUntil([&] { return logCount(setUp) > setUps || logCount(full) > 0; }, 120)) << fgLogTail();
    if (logCount(full) > 0) break;
    ASSERT_NO_FATAL_FAILURE(run(stop, 120));
    ASSERT_TRUE(waitForLog(ended, 120, jobs + 1)) << fgLogTail();
  }
  std::cout << "the stopped instance's input was full in round " << rounds + 1 << std::endl;
  // The running job ends with the error: its set-up waits behind the full
  // pipe until the instance is ended, or finds it being ended.
  ASSERT_TRUE(waitForLog(ended, 180, size_t(rounds) + 1)) << fgLogTail();
  const std::string log = fgLog();
  EXPECT_NE(std::string::npos,
            log.find("Child process 0 (pid " + std::to_string(stopped) + ") has not read its input for 5 s"))
      << fgLogTail();
  EXPECT_NE(std::string::npos,
            log.find("Background instance 0 has not read its messages for 5 s: it is ended and started again."))
      << fgLogTail();
  EXPECT_NE(std::string::npos, log.find("Starting Renderer.")) << "the host took the render over";
  EXPECT_TRUE(waitUntil([&] { return recordCount("transferring render control to After Effects") >= 1; }, 60))
      << testhome::readFile(record);
  size_t rows = 0;
  const std::string events = history();
  for (size_t at = events.find("occured while rendering"); at != std::string::npos;
       at = events.find("occured while rendering", at + 1))
    ++rows;
  EXPECT_EQ(1u, rows) << events;
  // Ended (a stopped process cannot ignore SIGKILL), reaped and started
  // again; the host still answers, and renders the movie itself.
  ASSERT_TRUE(waitUntil(
      [&] {
        const pid_t now = testhome::backgroundInstance(fgLog(), 0);
        return now > 0 && now != stopped;
      },
      120))
      << fgLogTail();
  EXPECT_TRUE(waitUntil([&] { return !processRuns(stopped); }, 60));
  const std::string info = rqInfoOnce({"1 \"Main\" status 6"}, 180);
  EXPECT_NE(std::string::npos, info.find("1 \"Main\" status 6")) << info;
  EXPECT_TRUE(exists(work + "/out/m.mov"));
  ASSERT_NO_FATAL_FAILURE(run("wait-menu " + kFastRender + " enabled 90", 100));
  quitAndCheckNothingLeft(stopped);
}

// "Ambrel Backups" as someone may leave it before a Fast Render (in a shared
// project folder another user can make the folder first): a folder at the
// counter's name, so the counter can be neither read nor written; at the
// first backup's name a link to a file of the user, an earlier backup at
// the second, a link that leads nowhere at the third. Nothing is written
// through a link and no backup is replaced: the backup takes the number
// after the highest present, and the render goes on.
TEST_F(FastRender, TheBackupNeverReplacesOrWritesThroughWhatIsInTheBackupFolder) {
  startHost(projectJson(6, 100, {{"TIFF Sequence", "a/f_[#####].tif"}}), {"a"});
  const std::string backups = work + "/Ambrel Backups";
  const std::string victim = work + "/victim.txt";
  ASSERT_EQ(0, mkdir(backups.c_str(), 0700));
  ASSERT_EQ(0, mkdir((backups + "/backup-count.ambrel").c_str(), 0700));
  ASSERT_TRUE(testhome::writeFile(victim, "the user's own file"));
  ASSERT_EQ(0, symlink(victim.c_str(), (backups + "/Project_1.aep").c_str()));
  ASSERT_TRUE(testhome::writeFile(backups + "/Project_2.aep", "an earlier backup"));
  ASSERT_EQ(0, symlink((work + "/made-through-a-link").c_str(), (backups + "/Project_3.aep").c_str()));
  const std::string saved = testhome::readFile(project());
  run("menu " + kFastRender, 30);
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 180)) << fgLog();

  EXPECT_EQ("the user's own file", testhome::readFile(victim));
  EXPECT_EQ("an earlier backup", testhome::readFile(backups + "/Project_2.aep"));
  EXPECT_FALSE(testhome::entryExists(work + "/made-through-a-link"));
  for (const char* name : {"/Project_1.aep", "/Project_3.aep"}) {
    struct stat st;
    ASSERT_EQ(0, lstat((backups + name).c_str(), &st)) << name;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
  }
  EXPECT_TRUE(testhome::readFile(backups + "/Project_4.aep") == saved);
  EXPECT_EQ((std::vector<std::string>{"Project_1.aep", "Project_2.aep", "Project_3.aep", "Project_4.aep",
                                      "backup-count.ambrel"}),
            listFolder(backups));
  EXPECT_NE(std::string::npos, rqInfo().find("1 \"Main\" status 6")) << rqInfo();
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// A backup folder that is a link (to a folder elsewhere) is refused: the
// render goes on without a backup, nothing lands where the link points, and
// the user reads why in the event history instead of a notice that claims
// a copy.
TEST_F(FastRender, ABackupFolderThatIsALinkIsRefusedAndTheRenderGoesOnWithoutABackup) {
  const int frames = 6;
  startHost(projectJson(frames, 100, {{"TIFF Sequence", "a/f_[#####].tif"}}), {"a"});
  const std::string elsewhere = work + "/elsewhere";
  ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
  ASSERT_EQ(0, symlink(elsewhere.c_str(), (work + "/Ambrel Backups").c_str()));
  run("menu " + kFastRender, 30);
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 180)) << fgLog();

  EXPECT_TRUE(listFolder(elsewhere).empty());
  const std::string log = fgLog();
  EXPECT_NE(std::string::npos, log.find("No backup of the project was made. The backup folder "));
  EXPECT_NE(std::string::npos, log.find("the folder is a symbolic link"));
  EXPECT_EQ(std::string::npos, log.find("Ambrel Pro has copied the on-disk version of your project"));
  EXPECT_NE(std::string::npos, history().find("No backup of the project was made.")) << history();
  for (int f = 0; f < frames; ++f) {
    char name[64];
    snprintf(name, sizeof name, "/out/a/f_%05d.tif", f);
    struct stat st;
    EXPECT_EQ(0, stat((work + name).c_str(), &st)) << name;
  }
  EXPECT_NE(std::string::npos, rqInfo().find("1 \"Main\" status 6")) << rqInfo();
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// A Fast Render refused at its start, before anything is made, when the end
// of the job could not write the render statuses back: the project file
// moved away after it was opened (nothing may come back at its old name), a
// folder or a FIFO in its place (the user reads what stands at which path),
// made read-only by the user, or in a folder where no new file can be made.
// The user reads why; the project is neither copied nor backed up.
TEST_F(FastRender, AProjectTheStatusesCannotGoBackIntoIsRefusedAtTheStartAndNothingIsMade) {
  startHost(projectJson(6, 100, {{"TIFF Sequence", "a/f_[#####].tif"}}), {"a"});
  const std::string saved = testhome::readFile(project());
  const std::string privileges = "Your project (or the directory it resides in) does not have sufficient privileges";
  struct Case {
    const char* what;
    std::function<bool()> make;  // false: cannot be made here
    std::function<void()> undo;
    std::string told;
  };
  std::unique_ptr<UnwritableFolder> unwritable;
  const std::vector<Case> cases = {
      {"the project file moved away after it was opened",
       [&] { return rename(project().c_str(), (work + "/moved.aep").c_str()) == 0; },
       [&] { rename((work + "/moved.aep").c_str(), project().c_str()); },
       "\" is missing: it was moved, renamed or deleted after the project was opened. Ambrel Pro cannot perform a "
       "Fast Render without it. Please save the project with \"Save As...\" and try again."},
      {"a folder at the project's path after it was opened",
       [&] {
         return rename(project().c_str(), (work + "/moved.aep").c_str()) == 0 && mkdir(project().c_str(), 0700) == 0;
       },
       [&] {
         rmdir(project().c_str());
         rename((work + "/moved.aep").c_str(), project().c_str());
       },
       "Project.aep\" is no longer a file: a folder stands at its path now."},
      {"a FIFO at the project's path after it was opened",
       [&] {
         return rename(project().c_str(), (work + "/moved.aep").c_str()) == 0 && mkfifo(project().c_str(), 0600) == 0;
       },
       [&] {
         unlink(project().c_str());
         rename((work + "/moved.aep").c_str(), project().c_str());
       },
       "Project.aep\" is no longer a file: a named pipe (FIFO) stands at its path now."},
      {"the project file made read-only", [&] { return chmod(project().c_str(), 0444) == 0; },
       [&] { chmod(project().c_str(), 0644); }, privileges},
      {"no new file can be made in the project's folder",
       [&] {
         unwritable.reset(new UnwritableFolder(work));
         return unwritable->usable();
       },
       [&] { unwritable.reset(); }, privileges},
  };
  size_t dialogs = 0;
  std::map<std::string, size_t> told;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = listFolder(work);
    if (!c.make()) {
      // Only the closed folder may be out of reach (the superuser on a
      // file system without the immutable flag); it comes last.
      c.undo();
      EXPECT_EQ(0, host->finish("quit\n")) << host->output();
      GTEST_SKIP() << c.what << ": no way to keep new files out of a folder here";
    }
    addAnswers("host | Ambrel Pro Fast Render | press=OK\n");
    const size_t ended = logCount("Vexo_RTFMJob::~Vexo_RTFMJob() complete.");
    run("menu " + kFastRender, 30);
    ++dialogs;
    // The refused job is gone once the dialog was answered.
    ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 120, ended + 1)) << fgLogTail();
    EXPECT_TRUE(waitUntil([&] { return recordCount("\tAmbrel Pro Fast Render\t") >= dialogs; }, 60));
    EXPECT_EQ(dialogs, recordCount("\tAmbrel Pro Fast Render\t")) << testhome::readFile(record);
    EXPECT_EQ(++told[c.told], recordCount(c.told)) << testhome::readFile(record);
    // Nothing new beside the project: no file at its old name, no backup
    // folder, no copy.
    std::vector<std::string> after = listFolder(work);
    if (std::string(c.what) == "the project file moved away after it was opened") {
      EXPECT_FALSE(testhome::entryExists(project()));
    }
    if (std::find(after.begin(), after.end(), "moved.aep") != after.end()) {
      after.erase(std::remove(after.begin(), after.end(), "moved.aep"), after.end());
      if (std::find(after.begin(), after.end(), "Project.aep") == after.end()) after.push_back("Project.aep");
      std::sort(after.begin(), after.end());
    }
    EXPECT_EQ(before, after);
    c.undo();
    EXPECT_TRUE(testhome::readFile(project()) == saved);
  }
  const std::string log = fgLog();
  EXPECT_EQ(std::string::npos, log.find("Copying:")) << log;
  EXPECT_EQ(std::string::npos, history().find("Render Started")) << history();
  EXPECT_EQ(std::string::npos, testhome::readFile(record).find("unanswered")) << testhome::readFile(record);
  // Put right, the same project renders.
  run("wait-menu " + kFastRender + " enabled 90", 100);
  const size_t ended = logCount("Vexo_RTFMJob::~Vexo_RTFMJob() complete.");
  run("menu " + kFastRender, 30);
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 180, ended + 1)) << fgLog();
  EXPECT_NE(std::string::npos, rqInfo().find("1 \"Main\" status 6")) << rqInfo();
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// The private temporary folder on a file system that is full: an empty file
// still fits, data does not. The user is told at the start with the folder
// and the system's reason; nothing is made beside the project (no numbered
// backup). The folder lies on a small file system of its own, mounted in a
// mount namespace of this test's process that the host inherits.
TEST_F(FastRender, AFullPrivateTemporaryFolderIsToldAtTheStartAndNothingIsMadeBesideTheProject) {
  const std::string tmp = getenv("TMPDIR");
  std::string skip;
  ASSERT_NO_FATAL_FAILURE(testhome::mountSmallTmpfsOver(tmp, &skip));
  if (!skip.empty()) GTEST_SKIP() << skip;
  startHost(projectJson(6, 100, {{"TIFF Sequence", "a/f_[#####].tif"}}), {"a"});
  // Filled to the last block.
  const std::string filler = tmp + "/filler";
  ASSERT_NO_FATAL_FAILURE(testhome::fillToTheLastBlock(filler));
  addAnswers("host | Ambrel Pro Fast Render | press=OK\n");
  run("menu " + kFastRender, 30);
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 120)) << fgLogTail();
  const std::string told = "Ambrel Pro cannot perform a Fast Render because your private temporary folder \"" + tmp +
                           "\" cannot take data (No space left on device).";
  EXPECT_TRUE(waitUntil([&] { return recordCount(told) >= 1; }, 60)) << testhome::readFile(record);
  EXPECT_EQ(1u, recordCount(told)) << testhome::readFile(record);
  unlink(filler.c_str());
  const std::string log = fgLog();
  EXPECT_EQ(std::string::npos, log.find("Copying:"));
  EXPECT_EQ(std::string::npos, log.find("Starting Foreground Renderer"));
  EXPECT_FALSE(testhome::entryExists(work + "/Ambrel Backups"));
  EXPECT_NE(std::string::npos, rqInfo().find("1 \"Main\" status 2")) << rqInfo();
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// After the user opened the project from a folder others may write to,
// another user put something of theirs at its name: a link to the user's
// private project in an owner-only folder, a chain with such a link in the
// middle, or a file of theirs renamed in over the opened project. The Fast
// Render is refused at the start with the path and the reason: nothing is
// written into the private project, nothing is copied out of it (no
// numbered backup, no backup folder).
TEST_F(FastRender, AnotherUsersLinkOrFileAtTheProjectsNameIsRefusedAndNothingIsCopied) {
  if (geteuid() != 0) GTEST_SKIP() << "links and files of other users can be made only by the superuser";
  const uid_t kOther = 4252;
  startHost(projectJson(6, 100, {{"TIFF Sequence", "a/f_[#####].tif"}}), {"a"});
  ASSERT_TRUE(waitForLog("The open project is tied to its file: " + project(), 60)) << fgLogTail();
  const std::string saved = testhome::readFile(project());
  ASSERT_EQ(0, chmod(work.c_str(), 0777));
  const std::string privateDir = work + "/private";
  ASSERT_EQ(0, mkdir(privateDir.c_str(), 0700));
  const std::string secret = privateDir + "/secret.aep";
  ASSERT_TRUE(testhome::writeFile(secret, saved));
  ASSERT_EQ(0, chmod(secret.c_str(), 0600));
  const std::string aside = work + "/aside.aep";
  auto linkOf = [](const std::string& to, const std::string& at, uid_t owner) {
    return symlink(to.c_str(), at.c_str()) == 0 && lchown(at.c_str(), owner, owner) == 0;
  };
  struct Case {
    const char* what;
    std::function<bool()> make;
    std::vector<std::string> extra;  // names the swap itself left in the folder
    std::string told;
  };
  const std::vector<Case> cases = {
      {"another user's link to the user's private project",
       [&] { return rename(project().c_str(), aside.c_str()) == 0 && linkOf(secret, project(), kOther); },
       {"aside.aep"},
       "(nothing was copied or written): will not follow the link " + project() +
           ": it belongs to another user (user id 4252), neither you nor the owner of the folder that holds it."},
      {"a chain with another user's link in the middle",
       [&] {
         return rename(project().c_str(), aside.c_str()) == 0 && linkOf(work + "/middle.aep", project(), 0) &&
                linkOf(secret, work + "/middle.aep", kOther);
       },
       {"aside.aep", "middle.aep"},
       "will not follow the link " + work + "/middle.aep: it belongs to another user (user id 4252)"},
      {"another user's file renamed in over the opened project",
       [&] {
         const std::string theirs = work + "/theirs.aep";
         return rename(project().c_str(), aside.c_str()) == 0 && testhome::writeFile(theirs, saved) &&
                chown(theirs.c_str(), kOther, kOther) == 0 && rename(theirs.c_str(), project().c_str()) == 0;
       },
       {"aside.aep"},
       project() + " no longer leads to the file that held the project when it was opened or last saved"},
  };
  size_t dialogs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = listFolder(work);
    ASSERT_TRUE(c.make());
    addAnswers("host | Ambrel Pro Fast Render | press=OK\n");
    const size_t ended = logCount("Vexo_RTFMJob::~Vexo_RTFMJob() complete.");
    run("menu " + kFastRender, 30);
    ++dialogs;
    ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 120, ended + 1)) << fgLogTail();
    EXPECT_TRUE(waitUntil([&] { return recordCount("\tAmbrel Pro Fast Render\t") >= dialogs; }, 60));
    EXPECT_EQ(1u, recordCount(c.told)) << testhome::readFile(record);
    // Nothing written into the private project, nothing copied out of it.
    EXPECT_TRUE(testhome::readFile(secret) == saved);
    EXPECT_EQ(std::vector<std::string>{"secret.aep"}, listFolder(privateDir));
    std::vector<std::string> expected = before;
    for (const std::string& e : c.extra) expected.push_back(e);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, listFolder(work));
    // Put back as it was.
    for (const std::string& e : c.extra)
      if (e != "aside.aep") unlink((work + "/" + e).c_str());
    ASSERT_EQ(0, unlink(project().c_str()));
    ASSERT_EQ(0, rename(aside.c_str(), project().c_str()));
  }
  const std::string log = fgLog();
  EXPECT_EQ(std::string::npos, log.find("Copying:")) << log;
  EXPECT_EQ(std::string::npos, history().find("Render Started")) << history();
  // Put right, the same project renders and its statuses go back.
  const size_t ended = logCount("Vexo_RTFMJob::~Vexo_RTFMJob() complete.");
  run("menu " + kFastRender, 30);
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 180, ended + 1)) << fgLog();
  EXPECT_NE(std::string::npos, rqInfo().find("1 \"Main\" status 6")) << rqInfo();
  EXPECT_TRUE(testhome::readFile(secret) == saved);
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// A one-shot watcher: the first event of mask on path (a file or a folder)
// runs act on a thread of its own, as another user at work at that moment
// would. wait() joins it; whether it acted is its answer.
class AtFirstEvent {
 public:
  AtFirstEvent(const std::string& path, uint32_t mask, std::function<void()> act) {
    m_fd = inotify_init1(IN_CLOEXEC);
    if (m_fd < 0 || inotify_add_watch(m_fd, path.c_str(), mask) < 0) return;
    m_thread = std::thread([this, act] {
      struct pollfd p = {m_fd, POLLIN, 0};
      if (poll(&p, 1, 120000) != 1) return;
      act();
      m_acted = true;
    });
  }
  ~AtFirstEvent() { wait(); }
  bool wait() {
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    return m_acted;
  }

 private:
  int m_fd = -1;
  std::thread m_thread;
  std::atomic<bool> m_acted{false};
};

// Holds the first open of path by another process until act has run, as
// another user acting while the host opens the file would, made certain:
// the opener waits (a permission event of fanotify) and goes on once act
// is done. Every later open is let through at once. wait() joins it;
// whether it acted is its answer.
class AtFirstOpenHeld {
 public:
  AtFirstOpenHeld(const std::string& path, std::function<void()> act) {
    m_fd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (m_fd < 0 || fanotify_mark(m_fd, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()) != 0) return;
    if (pipe2(m_stop, O_CLOEXEC) != 0) return;
    m_thread = std::thread([this, act] {
      for (;;) {
        struct pollfd p[2] = {{m_fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        if (poll(p, 2, 120000) <= 0 || (p[1].revents & POLLIN)) return;
        alignas(struct fanotify_event_metadata) char buffer[4096];
        const ssize_t n = read(m_fd, buffer, sizeof buffer);
        if (n <= 0) return;
        auto* event = reinterpret_cast<struct fanotify_event_metadata*>(buffer);
        for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
          if (event->pid != getpid() && !m_acted) {
            act();
            m_acted = true;
          }
          struct fanotify_response answer = {event->fd, FAN_ALLOW};
          const ssize_t written = write(m_fd, &answer, sizeof answer);
          (void)written;
          if (event->fd >= 0) close(event->fd);
        }
      }
    });
  }
  ~AtFirstOpenHeld() { wait(); }
  bool usable() const { return m_thread.joinable() || m_acted; }
  // Waits until it acted (bounded), then lets every open through.
  bool wait() {
    for (int i = 0; i < 6000 && m_thread.joinable() && !m_acted; ++i) usleep(10000);
    if (m_stop[1] >= 0) {
      const ssize_t n = write(m_stop[1], "x", 1);
      (void)n;
    }
    if (m_thread.joinable()) m_thread.join();
    for (int* fd : {&m_fd, &m_stop[0], &m_stop[1]}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    return m_acted;
  }

 private:
  int m_fd = -1;
  int m_stop[2] = {-1, -1};
  std::thread m_thread;
  std::atomic<bool> m_acted{false};
};

// A team's share as the user and a colleague of the user's group have it.
struct TeamShare {
  const char* what;
  uid_t owner;      // of the share
  mode_t mode;      // of the share
  bool jobFolder;   // the project lies in a job folder of the user's in the share, open to the group
};

void PrintTo(const TeamShare& share, std::ostream* os) { *os << share.what; }

class FastRenderInATeamShare : public FastRender, public ::testing::WithParamInterface<TeamShare> {};

// The user's project in a team's share while a colleague works beside it:
// at the moment the host opens, reverts or saves the project, the colleague
// saves another file into the project's folder, removes or renames one,
// makes a folder and removes it, or touches the folder. None of that is the
// project: each command followed at once by a Fast Render renders, and the
// statuses go back.
TEST_P(FastRenderInATeamShare, EveryOpenAndSaveWhileAColleagueWorksBesideRendersAtOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "a colleague's files can be made only by the superuser";
  const TeamShare& share = GetParam();
  const uid_t kColleague = 4252;
  const gid_t kTeam = 4254;
  startHost(projectJson(6, 100, {{"TIFF Sequence", "a/f_[#####].tif"}}), {"a"});
  const std::string shareDir = work + "/share";
  ASSERT_EQ(0, mkdir(shareDir.c_str(), 0700));
  ASSERT_EQ(0, chown(shareDir.c_str(), share.owner, kTeam));
  ASSERT_EQ(0, chmod(shareDir.c_str(), share.mode));
  std::string folder = shareDir;
  if (share.jobFolder) {
    folder = shareDir + "/job";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    ASSERT_EQ(0, chown(folder.c_str(), 0, kTeam));
    ASSERT_EQ(0, chmod(folder.c_str(), 02775));
  }
  const std::string path = folder + "/Project.aep";
  run("save " + path, 30);
  ASSERT_TRUE(waitForLog("The open project is tied to its file: " + path, 60)) << fgLogTail();
  const std::string queued = testhome::readFile(path);
  // The colleague's doings in the project's folder.
  auto colleaguesFile = [&](const std::string& name, const std::string& text) {
    const std::string at = folder + "/" + name;
    ASSERT_TRUE(testhome::writeFile(at + ".new", text));
    ASSERT_EQ(0, chown((at + ".new").c_str(), kColleague, kTeam));
    ASSERT_EQ(0, rename((at + ".new").c_str(), at.c_str()));
  };
  ASSERT_NO_FATAL_FAILURE(colleaguesFile("notes.txt", "the colleague's notes"));
  ASSERT_NO_FATAL_FAILURE(colleaguesFile("shot.aep", "RIFX the colleague's shot"));
  // The project as first saved, its item queued, put at its path by the
  // user: each command below has an item to render.
  auto putQueued = [&] {
    ASSERT_TRUE(testhome::writeFile(path + ".queued", queued));
    ASSERT_EQ(0, rename((path + ".queued").c_str(), path.c_str()));
  };
  enum Watch { kHostOpensTheFile, kHostMakesAnEntry };
  struct Row {
    const char* what;
    std::function<void()> before;  // the user's set-up
    std::string command;           // the host's command, with its panel's answer
    std::string answer;
    Watch watch;
    std::function<void()> colleague;
  };
  const std::vector<Row> rows = {
      {"Open Project..., the colleague saving another file into the folder", putQueued, "command 3",
       "host | open-panel | choose=" + path + "\n", kHostOpensTheFile,
       [&] { colleaguesFile("another.aep", "RIFX another of the colleague's"); }},
      {"Revert, the colleague removing a file of theirs", putQueued, "command 7", "", kHostOpensTheFile,
       [&] { unlink((folder + "/notes.txt").c_str()); }},
      {"Save, the colleague renaming a file of theirs",
       [&] {
         putQueued();
         run("open " + path, 30);
       },
       "command 5", "", kHostMakesAnEntry,
       [&] { rename((folder + "/shot.aep").c_str(), (folder + "/shot v2.aep").c_str()); }},
      {"Save As..., the colleague making a folder and removing it",
       [&] {
         putQueued();
         run("open " + path, 30);
       },
       "command 6", "host | save-panel | choose=" + folder + "/Project as.aep\n", kHostMakesAnEntry,
       [&] {
         mkdir((folder + "/tmp").c_str(), 0700);
         rmdir((folder + "/tmp").c_str());
       }},
      {"Increment and Save, the colleague touching the folder",
       [&] {
         putQueued();
         run("open " + path, 30);
       },
       "command 3088", "", kHostMakesAnEntry, [&] { utimensat(AT_FDCWD, folder.c_str(), nullptr, 0); }},
  };
  size_t backups = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(row.before());
    if (!row.answer.empty()) addAnswers(row.answer);
    const size_t noted = logCount("The open project is tied to its file: ");
    {
      AtFirstEvent colleague(row.watch == kHostOpensTheFile ? path : folder,
                             row.watch == kHostOpensTheFile ? IN_OPEN : IN_CREATE, row.colleague);
      run(row.command, 60);
      EXPECT_TRUE(colleague.wait()) << "the colleague did not act during the command";
    }
    ASSERT_TRUE(waitForLog("The open project is tied to its file: ", 60, noted + 1)) << fgLogTail();
    addAnswers("host | Ambrel Backups | press=index:0\n");
    const size_t ended = logCount("Vexo_RTFMJob::~Vexo_RTFMJob() complete.");
    run("menu " + kFastRender, 30);
    ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 180, ended + 1)) << fgLogTail();
    EXPECT_EQ(0u, recordCount("(nothing was copied or written)")) << testhome::readFile(record);
    EXPECT_EQ(std::string::npos, fgLog().find("The open project is not tied to its file")) << fgLogTail();
    EXPECT_NE(std::string::npos, rqInfo().find("1 \"Main\" status 6")) << rqInfo();
    size_t now = 0;
    for (const std::string& e : listFolder(folder + "/Ambrel Backups"))
      now += e.size() > 4 && e.compare(e.size() - 4, 4, ".aep") == 0;
    EXPECT_EQ(++backups, now);
  }
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

const TeamShare kTeamShares[] = {
    {"a share root:team 2775 with the user's job folder", 0, 02775, true},
    {"a share the colleague made, 2775", 4252, 02775, false},
    {"an exchange folder everyone may write to, 0777", 0, 0777, false},
    {"a sticky folder the colleague made, 1777", 4252, 01777, false},
};

std::string teamShareName(const ::testing::TestParamInfo<TeamShare>& info) {
  static const char* const names[] = {"TeamShareWithJobFolder", "ColleaguesShare", "ExchangeFolder",
                                      "ColleaguesStickyFolder"};
  return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Shares, FastRenderInATeamShare, ::testing::ValuesIn(kTeamShares), teamShareName);

// The user's project in a folder others may write to ("shared", 0777, no
// sticky bit), and the user's other project, with a render queue of its
// own, in a folder of the user's beside it. Whatever brings the project's
// path to the other project, no job renders it, backs it up or writes into
// it, and the user is told: a Fast Render is refused with the path, the
// reason and the advice to save again; the Quevane job renders the host's
// own project. The other project keeps its bytes and gets no
// "Ambrel Backups", and nothing is rendered into its output folder.
TEST_F(FastRender, NoJobEverReachesAnotherProjectOfTheUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "links and files of other users can be made only by the superuser";
  const uid_t kOther = 4252;
  const std::string shared = work + "/shared", proj = shared + "/proj", other = shared + "/other";
  ASSERT_NO_FATAL_FAILURE(startWithAnotherProjectBeside(other));
  const std::string path = proj + "/Project.aep";
  run("new " + work + "/other.json", 30);
  run("save " + other + "/Project.aep", 30);
  run("new " + work + "/project.json", 30);
  run("save " + path, 30);
  ASSERT_TRUE(waitForLog("The open project is tied to its file: " + path, 60)) << fgLogTail();
  const std::string theOther = testhome::readFile(other + "/Project.aep");
  const std::string queued = testhome::readFile(path);
  const int otherFolder = open(other.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(otherFolder, 0);
  // Wherever the other folder went by now, it holds the other project alone.
  auto otherUntouched = [&] {
    const std::string otherNow = whereIs(otherFolder);
    ASSERT_FALSE(otherNow.empty());
    EXPECT_TRUE(testhome::readFile(otherNow + "/Project.aep") == theOther);
    EXPECT_EQ(std::vector<std::string>{"Project.aep"}, listFolder(otherNow));
    EXPECT_EQ(std::vector<std::string>{}, listFolder(work + "/out/other"));
  };
  // The project opened again at its path, noted anew.
  auto openAgain = [&] {
    const size_t noted = logCount("The open project is tied to its file: " + path);
    run("open " + path, 30);
    ASSERT_TRUE(waitForLog("The open project is tied to its file: " + path, 60, noted + 1)) << fgLogTail();
  };
  size_t refusals = 0;
  // Refused at the start with one of the reasons (which one may depend on
  // the moment another user acted at).
  auto fastRenderRefused = [&](const std::vector<std::string>& reasons) {
    addAnswers("host | Ambrel Pro Fast Render | press=OK\n");
    const size_t ended = logCount("Vexo_RTFMJob::~Vexo_RTFMJob() complete.");
    run("menu " + kFastRender, 30);
    ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 120, ended + 1)) << fgLogTail();
    const std::string refusal = "(nothing was copied or written): " + path;
    ++refusals;
    EXPECT_TRUE(waitUntil([&] { return recordCount(refusal) >= refusals; }, 60)) << testhome::readFile(record);
    const std::string last = lastLineWith(testhome::readFile(record), refusal);
    bool named = false;
    for (const std::string& reason : reasons) named = named || last.find(reason) != std::string::npos;
    EXPECT_TRUE(named) << last;
    // A save ties the project again in its folder; Save As anywhere.
    EXPECT_NE(std::string::npos, last.find("Please save the project")) << last;
  };
  const std::string leadsElsewhere = path + " no longer leads to the file that held the project";
  const std::string holdsAnother = "is not known to hold the open project: it does not hold the project the host holds";
  struct Row {
    const char* what;
    std::function<void()> arrange;  // what brings the path to the other project, and the job
    std::function<void()> putBack;
  };
  const std::vector<Row> rows = {
      {"the user's own folders exchanged by another user where everyone may write",
       [&] {
         exchangeNames(proj, other);
         fastRenderRefused({leadsElsewhere});
       },
       [&] { exchangeNames(proj, other); }},
      {"the same exchange in a sticky folder another user owns",
       [&] {
         ASSERT_EQ(0, chown(shared.c_str(), kOther, kOther));
         ASSERT_EQ(0, chmod(shared.c_str(), 01777));
         exchangeNames(proj, other);
         fastRenderRefused({leadsElsewhere});
       },
       [&] {
         exchangeNames(proj, other);
         ASSERT_EQ(0, chown(shared.c_str(), 0, 0));
         ASSERT_EQ(0, chmod(shared.c_str(), 0777));
       }},
      {"two projects of the user's exchanged in the project's own folder",
       [&] {
         ASSERT_TRUE(testhome::writeFile(proj + "/Second.aep", theOther));
         exchangeNames(path, proj + "/Second.aep");
         fastRenderRefused({leadsElsewhere});
         EXPECT_TRUE(testhome::readFile(path) == theOther);
       },
       [&] {
         exchangeNames(path, proj + "/Second.aep");
         ASSERT_EQ(0, unlink((proj + "/Second.aep").c_str()));
       }},
      {"another user's link put in for the project's folder as the host opens the project",
       [&] {
         // Another user's link, made aside and exchanged in in one step.
         ASSERT_EQ(0, symlink(other.c_str(), (shared + "/theirs").c_str()));
         ASSERT_EQ(0, lchown((shared + "/theirs").c_str(), kOther, kOther));
         AtFirstOpenHeld swapper(path, [&] { exchangeNames(proj, shared + "/theirs"); });
         ASSERT_TRUE(swapper.usable());
         run("open " + path, 30);
         EXPECT_TRUE(swapper.wait());
         fastRenderRefused({holdsAnother});
       },
       [&] {
         exchangeNames(proj, shared + "/theirs");
         ASSERT_EQ(0, unlink((shared + "/theirs").c_str()));
         openAgain();
       }},
      {"a colleague's save of another project at the name, then an Open the user cancels",
       [&] {
         ASSERT_TRUE(testhome::writeFile(proj + "/theirs.aep", theOther));
         ASSERT_EQ(0, chown((proj + "/theirs.aep").c_str(), kOther, kOther));
         ASSERT_EQ(0, rename((proj + "/theirs.aep").c_str(), path.c_str()));
         addAnswers("host | open-panel | cancel\n");
         host->send("command 3\n");
         ASSERT_TRUE(host->waitForOutput("command 3 => error", 60)) << host->output();
         // The cancelled Open opened nothing: the note stays with the
         // user's file, which the path no longer leads to.
         fastRenderRefused({leadsElsewhere});
         // The colleague's save stays as it is.
         EXPECT_TRUE(testhome::readFile(path) == theOther);
       },
       [&] {
         run("save " + path, 30);
         openAgain();
       }},
      {"the folders exchanged, then the Quevane job",
       [&] {
         // The project with its item queued again, opened at its path.
         ASSERT_TRUE(testhome::writeFile(path + ".queued", queued));
         ASSERT_EQ(0, rename((path + ".queued").c_str(), path.c_str()));
         openAgain();
         exchangeNames(proj, other);
         const size_t copied = logCount("Copying: ");
         run("menu Ambrel Pro - Quevane", 60);
         ASSERT_TRUE(waitForLog("Copying: ", 60, copied + 1)) << fgLogTail();
         // The queue's copy is the host's project: its item renders into
         // out/a, never the other project's out/other.
         const std::string log = fgLog();
         const size_t at = log.rfind("Copying: ");
         const std::string line = log.substr(at, log.find('\n', at) - at);
         const std::string copy = line.substr(line.rfind(" to ") + 4);
         char posix[1024] = {0};
         if (!copy.empty() && copy[0] == '/')
           snprintf(posix, sizeof posix, "%s", copy.c_str());
         else
           ASSERT_EQ(0, PlatformUtilities::CFMToPosix(copy.c_str(), posix, sizeof posix)) << line;
         Vexo_RIFXRQProperties reader({25.0});
         ASSERT_NO_THROW(reader.parse(posix)) << posix;
         ASSERT_EQ(1u, reader.getRenderQueueItems().size());
         ASSERT_EQ(1u, reader.getRenderQueueItems()[0]->outputModuleRecordsAsRead.size());
         const std::vector<uint8_t>& module = reader.getRenderQueueItems()[0]->outputModuleRecordsAsRead[0];
         const std::string output(reinterpret_cast<const char*>(module.data()) + 72);
         EXPECT_NE(std::string::npos, output.find("/out/a/")) << output;
       },
       [&] { exchangeNames(proj, other); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(row.arrange());
    otherUntouched();
    ASSERT_NO_FATAL_FAILURE(row.putBack());
  }
  close(otherFolder);
  // The cancelled Open is the script's one failure.
  EXPECT_EQ(2, host->finish("quit\n")) << host->output();
}

// Whenever the plug-in has the host open the project again (after the Fast
// Render wrote the statuses, after "Send to AE" wrote the item into the open
// project), the project is tied only to the very file the plug-in wrote,
// reached through the folder it was put into. Another user exchanges the
// project's folder (in a folder everyone may write to) with a link of
// theirs to an owner-only folder of the user's holding another project of
// the same name: held at the moment the plug-in is about to put its file in
// place (so the host is not asked to open it), or at the moment the host
// opens the folder to read the project (so the host holds the other
// project under this one's name). With or without unsaved changes before
// the job, the user is told, and the next Fast Render is refused: no idle
// call ties the note to what the host got. A second name of the project
// file (a hard link) in another folder of the user's is refused too. The
// other project keeps its bytes and its folder, and nothing is rendered
// into its output folder.
TEST_F(FastRender, AReopenIsTiedOnlyToTheVeryFileThePluginWrote) {
  if (geteuid() != 0) GTEST_SKIP() << "links of other users can be made only by the superuser";
  const uid_t kOther = 4252;
  const std::string shared = work + "/shared", proj = shared + "/proj", other = work + "/other";
  ASSERT_NO_FATAL_FAILURE(makeHold());
  writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}, {"ambrel.dev.logging", "1"}});
  ASSERT_TRUE(testhome::writeFile(work + "/project.json", projectJson(6, 100, {{"TIFF Sequence", "a/f_[#####].tif"}})));
  mkdir((work + "/out").c_str(), 0700);
  for (const char* f : {"/out/a", "/out/other"}) mkdir((work + f).c_str(), 0700);
  ASSERT_NO_FATAL_FAILURE(makeFolders(shared, proj, other));
  ASSERT_TRUE(testhome::writeFile(work + "/other.json", projectJson(6, 100, {{"TIFF Sequence", "other/f_[#####].tif"}})));
  // The copy Quevane rendered of the user's project, its item done.
  ASSERT_TRUE(testhome::writeFile(work + "/rendered.json",
                                  renderedDone(projectJson(6, 100, {{"TIFF Sequence", "a/f_[#####].tif"}}))));
  const std::string path = proj + "/Project.aep";
  host.reset(new HostProcess({"--log", hostLog()}, holdEnvironment(proj)));
  saveOtherAndRendered(other);
  ASSERT_NO_FATAL_FAILURE(saveTiedWithQuevaneReady(path, kFastRender));
  TarkuPISSConfig::initializePISSConfig();
  const std::string theOther = testhome::readFile(other + "/Project.aep");
  const std::string queued = testhome::readFile(path);
  const int otherFolder = open(other.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(otherFolder, 0);
  // Another user's link to the other folder, made aside and exchanged in
  // for the project's folder in one step.
  const std::string theirs = shared + "/theirs";
  ASSERT_NO_FATAL_FAILURE(linkOfAnotherUser(other, theirs, kOther));
  // Holds the job at the moment ("renameat2": the plug-in's file about to
  // take its name; "open": the host's open of the project's folder right
  // after that), exchanges the project's folder for the link meanwhile,
  // and lets the job go on. The open is armed only once the plug-in's file
  // took its name: the host's saves before it open the folder too.
  auto exchangeWhenHeld = [&](const std::string& moment) -> std::function<void()> {
    EXPECT_TRUE(arm("renameat2"));
    return [&, moment] {
      ASSERT_NO_FATAL_FAILURE(waitHeld("renameat2"));
      if (moment == "open") {
        EXPECT_TRUE(arm("open"));
        ASSERT_NO_FATAL_FAILURE(release());
        ASSERT_NO_FATAL_FAILURE(waitHeld("open"));
      }
      exchangeNames(proj, theirs);
      ASSERT_NO_FATAL_FAILURE(release());
    };
  };
  // The notice of the numbered backup: the fixture queued the first one.
  bool backupAnswered = true;
  auto fastRender = [&](const std::string& moment) {
    if (!backupAnswered) addAnswers("host | Ambrel Backups | press=index:0\n");
    backupAnswered = false;
    if (moment == "open") addAnswers("host | Ambrel Pro Fast Render ~ The render statuses were written | press=OK\n");
    auto act = exchangeWhenHeld(moment);
    const size_t ended = logCount("Vexo_RTFMJob::~Vexo_RTFMJob() complete.");
    run("menu " + kFastRender, 30);
    ASSERT_NO_FATAL_FAILURE(act());
    ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 180, ended + 1)) << fgLogTail();
  };
  auto sendToAE = [&](const std::string& moment) {
    ASSERT_NO_FATAL_FAILURE(addHistoryItem(path, work + "/out/a/f_[#####].tif", work + "/rendered.aep"));
    const size_t synchronized = recordCount("Your project information has been synchronized");
    auto act = exchangeWhenHeld(moment);
    addAnswers("host | Ambrel Pro ~ needs to save your current project before | press=OK\n"
               "host | Ambrel Pro Send to AE | press=OK\n"
               "Quevane | Your project information has been synchronized with After Effects | press=Ok\n"
               "Quevane | Quevane Queue | press=Show History\n"
               "Quevane | Quevane Queue | select=0;press=Send to AE\n");
    ASSERT_NO_FATAL_FAILURE(act());
    ASSERT_TRUE(waitUntil([&] { return recordCount("Your project information has been synchronized") > synchronized; },
                          120))
        << testhome::readFile(record) << fgLogTail();
  };
  const std::string notOpened = "so the project was not opened again";
  const std::string openedAnother = "it is not the file written just before";
  struct Row {
    const char* what;
    bool unsavedChanges;
    std::function<void()> job;
    std::string told;  // what the user reads of the reopen
  };
  const std::vector<Row> rows = {
      {"Fast Render, the host's open of the project held, no unsaved changes", false, [&] { fastRender("open"); },
       "but the project now open is not the one the statuses went into (" + openedAnother},
      {"Fast Render, the host's open of the project held, unsaved changes", true, [&] { fastRender("open"); },
       "but the project now open is not the one the statuses went into (" + openedAnother},
      {"Fast Render, the statuses' file held before it takes its name", false, [&] { fastRender("renameat2"); },
       "but its path no longer leads to that file (" + path + " leads to another file now), " + notOpened},
      {"Send to AE into the open project, the host's open held, no unsaved changes", false,
       [&] { sendToAE("open"); }, "But the project now open is not the one the item went into (" + openedAnother},
      {"Send to AE into the open project, the host's open held, unsaved changes", true, [&] { sendToAE("open"); },
       "But the project now open is not the one the item went into (" + openedAnother},
      {"Send to AE into the open project, its file held before it takes its name", false,
       [&] { sendToAE("renameat2"); },
       "no longer leads to the file the item went into (" + path + " leads to another file now), " + notOpened},
  };
  auto otherUntouched = [&] {
    const std::string otherNow = whereIs(otherFolder);
    ASSERT_FALSE(otherNow.empty());
    EXPECT_TRUE(testhome::readFile(otherNow + "/Project.aep") == theOther);
    EXPECT_EQ(std::vector<std::string>{"Project.aep"}, listFolder(otherNow));
    EXPECT_EQ(std::vector<std::string>{}, listFolder(work + "/out/other"));
  };
  size_t refusals = 0;
  auto nextFastRenderRefused = [&](const std::string& reason, const std::string& more = std::string(),
                                   const std::string& never = std::string()) {
    // A few idle rounds first: none of them may tie the note again.
    run("idle 1", 30);
    addAnswers("host | Ambrel Pro Fast Render | press=OK\n");
    const size_t ended = logCount("Vexo_RTFMJob::~Vexo_RTFMJob() complete.");
    run("menu " + kFastRender, 30);
    ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 120, ended + 1)) << fgLogTail();
    const std::string refusal = "(nothing was copied or written): " + path;
    ++refusals;
    ASSERT_TRUE(waitUntil([&] { return recordCount(refusal) >= refusals; }, 60)) << testhome::readFile(record);
    const std::string last = lastLineWith(testhome::readFile(record), refusal);
    EXPECT_NE(std::string::npos, last.find(reason)) << last;
    if (!more.empty()) {
      EXPECT_NE(std::string::npos, last.find(more)) << last;
    }
    if (!never.empty()) {
      EXPECT_EQ(std::string::npos, last.find(never)) << last;
    }
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(openQueued(path, queued));
    if (row.unsavedChanges) run("work-area Main 0 6", 30);
    const size_t toldBefore = countOf(testhome::readFile(record), row.told);
    ASSERT_NO_FATAL_FAILURE(row.job());
    // Told once, in the host.
    EXPECT_TRUE(waitUntil([&] { return countOf(testhome::readFile(record), row.told) > toldBefore; }, 60))
        << testhome::readFile(record);
    // A reopen not made leaves the user's own project in the host: the
    // refusal says so, and never that the host may hold another one.
    const bool made = row.told.find(notOpened) == std::string::npos;
    const std::string another = "The project now open may be another one under its name";
    const std::string kept = "so it was not opened again, and After Effects holds your own project as it was "
                             "before. Please check the project's folder";
    ASSERT_NO_FATAL_FAILURE(nextFastRenderRefused(path + " is not known to hold the open project",
                                                  made ? another : kept, made ? kept : another));
    // Nothing tied the note again since the reopen: neither an idle call nor
    // the refused job's look.
    const std::string log = fgLog();
    const size_t untied = log.rfind("The open project is not tied to its file: " + path);
    ASSERT_NE(std::string::npos, untied) << fgLogTail();
    EXPECT_EQ(std::string::npos, log.find("The open project is tied to its file: " + path, untied)) << fgLogTail();
    otherUntouched();
    exchangeNames(proj, theirs);
    unlink((hold + "/arm-open").c_str());
    unlink((hold + "/arm-renameat2").c_str());
  }
  {
    SCOPED_TRACE("a second name of the project file in an owner-only folder of the user's, reached through "
                 "another user's link put in for the project's folder");
    ASSERT_NO_FATAL_FAILURE(openQueued(path, queued));
    const std::string second = work + "/second";
    ASSERT_EQ(0, mkdir(second.c_str(), 0700));
    ASSERT_EQ(0, ::link(path.c_str(), (second + "/Project.aep").c_str()));
    ASSERT_EQ(0, unlink(theirs.c_str()));
    ASSERT_EQ(0, symlink(second.c_str(), theirs.c_str()));
    ASSERT_EQ(0, lchown(theirs.c_str(), kOther, kOther));
    exchangeNames(proj, theirs);
    ASSERT_NO_FATAL_FAILURE(
        nextFastRenderRefused(path + " no longer leads to the file that held the project when it was opened"));
    EXPECT_TRUE(testhome::readFile(second + "/Project.aep") == queued);
    EXPECT_EQ(std::vector<std::string>{"Project.aep"}, listFolder(second));
    otherUntouched();
    exchangeNames(proj, theirs);
  }
  close(otherFolder);
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// A project opened before the plug-in's command hooks exist (the host's
// first script line) is noted at the first idle call by what its file
// holds: another user's link put in for the project's folder as the host
// read the file, leading to another project of the user's, leaves the
// note untied, and the Fast Render is refused; the other project keeps
// its bytes.
TEST_F(FastRender, AnOpenNoHookSawIsNotedByWhatTheFileHolds) {
  if (geteuid() != 0) GTEST_SKIP() << "links of other users can be made only by the superuser";
  const uid_t kOther = 4252;
  const std::string shared = work + "/shared", proj = shared + "/proj", other = work + "/other";
  ASSERT_NO_FATAL_FAILURE(startWithAnotherProjectBeside(other));
  const std::string path = proj + "/Project.aep";
  run("save " + path, 30);
  run("new " + work + "/other.json", 30);
  run("save " + other + "/Project.aep", 30);
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
  const std::string theOther = testhome::readFile(other + "/Project.aep");
  // The host starts again with the project as its first line.
  ASSERT_EQ(0, symlink(other.c_str(), (shared + "/theirs").c_str()));
  ASSERT_EQ(0, lchown((shared + "/theirs").c_str(), kOther, kOther));
  AtFirstOpenHeld swapper(path, [&] {
    renameat2(AT_FDCWD, proj.c_str(), AT_FDCWD, (shared + "/theirs").c_str(), RENAME_EXCHANGE);
  });
  ASSERT_TRUE(swapper.usable());
  host.reset(new HostProcess({"--log", hostLog()}));
  host->send("open " + path + "\n");
  EXPECT_TRUE(swapper.wait());
  run("wait-menu " + kFastRender + " enabled 90", 100);
  ASSERT_TRUE(waitForLog("The open project is not tied to its file: " + path, 60))
      << fgLogTail();
  addAnswers("host | Ambrel Pro Fast Render | press=OK\n");
  const size_t ended = logCount("Vexo_RTFMJob::~Vexo_RTFMJob() complete.");
  run("menu " + kFastRender, 30);
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 120, ended + 1)) << fgLogTail();
  EXPECT_TRUE(waitUntil([&] { return recordCount("(nothing was copied or written): " + path) >= 1; }, 60))
      << testhome::readFile(record);
  EXPECT_EQ(1u, recordCount("does not hold the project the host holds")) << testhome::readFile(record);
  EXPECT_TRUE(testhome::readFile(other + "/Project.aep") == theOther);
  EXPECT_EQ(std::vector<std::string>{"Project.aep"}, listFolder(other));
  EXPECT_EQ(std::vector<std::string>{}, listFolder(work + "/out/other"));
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// A project opened as the host's first script line and changed at once (its
// work area set, as a start-up script does) is first seen by the plug-in
// with unsaved changes: it is compared all the same, tied, since its render
// queue is its file's, and its Fast Render renders.
TEST_F(FastRender, AProjectChangedBeforeThePluginsFirstLookRenders) {
  startHost(projectJson(6, 100, {{"TIFF Sequence", "a/f_[#####].tif"}}), {"a"});
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
  host.reset(new HostProcess({"--log", hostLog()}));
  host->send("open " + project() + "\nwork-area Main 0 6\n");
  run("wait-menu " + kFastRender + " enabled 90", 100);
  ASSERT_TRUE(waitForLog("The open project is tied to its file: " + project(), 60)) << fgLogTail();
  addAnswers("host | Ambrel Backups | press=index:0\n");
  run("menu " + kFastRender, 30);
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 180)) << fgLogTail();
  EXPECT_EQ(0u, recordCount("(nothing was copied or written)")) << testhome::readFile(record);
  EXPECT_NE(std::string::npos, rqInfo().find("1 \"Main\" status 6")) << rqInfo();
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// The project file made read-only, or its folder closed to new files, while
// the job renders: the statuses cannot go back. The project stays as it is
// (its bytes and its mode), and the user reads why in a warning row and a
// notice instead of a render that seems to have gone back into the project.
TEST_F(FastRender, AProjectThatCannotBeWrittenAtTheEndIsLeftAsItIsAndTheUserIsTold) {
  startHost(projectJson(400, 3000, {{"TIFF Sequence", "a/f_[#####].tif"}}), {"a"});
  const std::string saved = testhome::readFile(project());
  std::unique_ptr<UnwritableFolder> unwritable;
  struct Case {
    const char* what;
    std::function<bool()> make;
    std::function<void()> undo;
    const char* because;
    mode_t mode;
  };
  const std::vector<Case> cases = {
      {"the project file made read-only", [&] { return chmod(project().c_str(), 0444) == 0; },
       [&] { chmod(project().c_str(), 0644); }, "the project file is read-only", 0444},
      {"no new file can be made in the project's folder",
       [&] {
         unwritable.reset(new UnwritableFolder(work));
         return unwritable->usable();
       },
       [&] { unwritable.reset(); }, "no file can be written in the folder of the project", 0644},
  };
  size_t rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, chmod(project().c_str(), 0644));
    const size_t ended = logCount("Vexo_RTFMJob::~Vexo_RTFMJob() complete.");
    const size_t rendering = logCount("SEQUENCE PERCENT DONE");
    // The notice of the numbered backup, at each render.
    if (&c != &cases.front()) addAnswers("host | Ambrel Backups | press=index:0\n");
    run("menu " + kFastRender, 30);
    ASSERT_TRUE(waitForLog("SEQUENCE PERCENT DONE", 120, rendering + 1)) << fgLog();
    if (!c.make()) {
      // Only the closed folder may be out of reach (the superuser on a
      // file system without the immutable flag); it comes last.
      c.undo();
      addAnswers("host | Ambrel Pro Fast Render | press=Stop\n");
      EXPECT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 120, ended + 1)) << fgLog();
      EXPECT_EQ(0, host->finish("quit\n")) << host->output();
      GTEST_SKIP() << c.what << ": no way to keep new files out of a folder here";
    }
    addAnswers("host | Ambrel Pro Fast Render | press=Stop\n");
    ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 120, ended + 1)) << fgLog();
    struct stat st;
    ASSERT_EQ(0, stat(project().c_str(), &st));
    EXPECT_EQ(c.mode, st.st_mode & 07777);
    c.undo();
    EXPECT_TRUE(testhome::readFile(project()) == saved) << "the project file changed";
    Vexo_RIFXRQProperties reader({25.0});
    std::vector<Vexo_RenderQueueItem*> items = parseProject(&reader);
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(2, items[0]->progress->readStatus);
    ++rows;
    const std::string page = history();
    size_t found = 0;
    for (size_t at = page.find("Render statuses not written back"); at != std::string::npos;
         at = page.find("Render statuses not written back", at + 1))
      ++found;
    EXPECT_EQ(rows, found) << page;
    EXPECT_NE(std::string::npos, page.find(std::string("because ") + c.because)) << page;
    const std::string notice =
        std::string("The render statuses were not written back into your project because ") + c.because;
    EXPECT_TRUE(waitUntil([&] { return recordCount(notice) >= 1; }, 60)) << testhome::readFile(record);
    EXPECT_EQ(1u, recordCount(notice));
    for (const std::string& f : listFolder(work)) EXPECT_EQ(std::string::npos, f.find(".ambrel-")) << f;
  }
  EXPECT_NE(std::string::npos, fgLog().find("Unable to overwrite project."));
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// The project's folder on a file system that is full: the render goes on
// (the numbered backup does not fit and is told), and the statuses cannot
// be written back. The user reads the system's reason, the project stays
// as it was, and nothing is left beside it.
TEST_F(FastRender, AFullDiskAtTheProjectsFolderIsToldByItsReason) {
  const std::string full = work + "/full";
  ASSERT_EQ(0, mkdir(full.c_str(), 0700));
  std::string skip;
  ASSERT_NO_FATAL_FAILURE(testhome::mountSmallTmpfsOver(full, &skip));
  if (!skip.empty()) GTEST_SKIP() << skip;
  startHost(projectJson(6, 100, {{"TIFF Sequence", "a/f_[#####].tif"}}), {"a"});
  const std::string path = full + "/Project.aep";
  run("save " + path, 30);
  ASSERT_TRUE(waitForLog("The open project is tied to its file: " + path, 60)) << fgLogTail();
  const std::string saved = testhome::readFile(path);
  ASSERT_NO_FATAL_FAILURE(testhome::fillToTheLastBlock(full + "/filler"));
  const size_t ended = logCount("Vexo_RTFMJob::~Vexo_RTFMJob() complete.");
  run("menu " + kFastRender, 30);
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 180, ended + 1)) << fgLogTail();
  const std::string notice = "The render statuses were not written back into your project because the project file "
                             "could not be replaced: No space left on device";
  EXPECT_TRUE(waitUntil([&] { return recordCount(notice) >= 1; }, 60)) << testhome::readFile(record);
  EXPECT_NE(std::string::npos, history().find("could not be replaced: No space left on device")) << history();
  EXPECT_TRUE(testhome::readFile(path) == saved) << "the project file changed";
  for (const std::string& f : listFolder(full)) EXPECT_EQ(std::string::npos, f.find(".ambrel-")) << f;
  unlink((full + "/filler").c_str());
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// An error while another project is open: the other project's render queue
// is not started (it would render the wrong items), and the user is told
// that the render stopped unfinished, which item and why, not that the host
// takes the render over.
TEST_F(FastRender, AnErrorWhileAnotherProjectIsOpenSaysTheRenderStoppedUnfinished) {
  ASSERT_TRUE(testhome::writeFile(work + "/other.json", R"({"items": [)" + grainAndMainItems(48, 32, 30, 10) + "]}"));
  startHost(projectJson(60, 1500, {{"TIFF Sequence", "a/f_[#####].tif"}}), {"a"});
  run("menu " + kFastRender, 30);
  ASSERT_TRUE(waitForLog("SEQUENCE PERCENT DONE", 120)) << fgLog();
  run("new " + work + "/other.json", 30);
  std::string log = fgLog();
  const pid_t victim = testhome::firstBackgroundInstance(log);
  ASSERT_GT(victim, 0) << log;
  ASSERT_EQ(0, kill(victim, SIGKILL));
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 180)) << fgLog();
  log = fgLog();
  EXPECT_NE(std::string::npos, log.find("Another project is open: its render queue is not started."));
  EXPECT_EQ(std::string::npos, log.find("Starting Renderer."));
  const std::string page = history();
  EXPECT_NE(std::string::npos, page.find("Render stopped unfinished")) << page;
  EXPECT_NE(std::string::npos, page.find("The render of item 1 stopped unfinished after error 6")) << page;
  // The notice names the item, the error and why the host did not take over.
  const std::string notice =
      "The render of item 1 stopped unfinished after error 6 (\"An instance of After Effects has terminated "
      "unexpectedly.\"). Ambrel Pro did not transfer render control to After Effects because another project is open";
  EXPECT_TRUE(waitUntil([&] { return recordCount(notice) >= 1; }, 60)) << testhome::readFile(record);
  EXPECT_EQ(0u, recordCount("transferring render control")) << testhome::readFile(record);
  quitAndCheckNothingLeft(victim);
}

// Without a usable private temporary folder (TMPDIR shared with others and
// the folder of ours in it a link elsewhere) no background instance can
// keep its project copy or its frames: the Fast Render says so plainly at
// its start and makes nothing.
TEST_F(FastRender, WithoutAPrivateTemporaryFolderTheUserIsToldWhyNoFastRenderRuns) {
  const std::string shared = work + "/shared";
  ASSERT_EQ(0, mkdir(shared.c_str(), 0777));
  ASSERT_EQ(0, chmod(shared.c_str(), 0777));
  ASSERT_EQ(0, mkdir((work + "/elsewhere").c_str(), 0700));
  ASSERT_EQ(0, symlink((work + "/elsewhere").c_str(), (shared + "/ambrel-" + std::to_string(getuid())).c_str()));
  const std::string tmpdir = "TMPDIR=" + shared;
  startHost(projectJson(6, 100, {{"TIFF Sequence", "a/f_[#####].tif"}}), {"a"}, {tmpdir});
  addAnswers("host | Ambrel Pro Fast Render | press=OK\n");
  run("menu " + kFastRender, 30);
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 120)) << fgLogTail();
  const std::string told = "cannot perform a Fast Render because your private temporary folder cannot be used";
  EXPECT_TRUE(waitUntil([&] { return recordCount(told) >= 1; }, 60));
  EXPECT_EQ(1u, recordCount(told)) << testhome::readFile(record);
  EXPECT_EQ(std::string::npos, fgLog().find("Copying:"));
  EXPECT_FALSE(testhome::entryExists(work + "/Ambrel Backups"));
  EXPECT_TRUE(listFolder(work + "/elsewhere").empty());
  for (const std::string& f : listFolder(work)) EXPECT_EQ(std::string::npos, f.find(".ambrel-")) << f;
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// The file the statuses go back into is fixed when the job begins. Here the
// host is held inside the rewrite (after every check of the end), while
// another user replaces the project by a link to a private 0600 file of the
// user's: that file is never written, the project stays where it went, and
// the user reads why in a warning row and a notice.
TEST_F(FastRender, ALinkSwappedInDuringTheRewriteIsNeverWrittenThrough) {
  ASSERT_NO_FATAL_FAILURE(makeHold());
  startHost(projectJson(6, 100, {{"TIFF Sequence", "a/f_[#####].tif"}}), {"a"},
            {std::string("LD_PRELOAD=") + AMBREL_HOLD_RENAME_LIBRARY,
             "AMBREL_TEST_HOLD_RENAME_TO=ambrel-final-output.aep", "AMBREL_TEST_HOLD_FOLDER=" + hold});
  const std::string saved = testhome::readFile(project());
  const std::string secret = work + "/secret.txt";
  ASSERT_TRUE(testhome::writeFile(secret, "the user's private file"));
  ASSERT_EQ(0, chmod(secret.c_str(), 0600));
  run("menu " + kFastRender, 30);
  ASSERT_TRUE(waitUntil([&] { return testhome::entryExists(hold + "/held"); }, 180)) << fgLogTail();
  EXPECT_NE(std::string::npos, fgLog().find("About to start RIFX rewrite"));
  // The swap, as another user in a folder open to others would make it.
  ASSERT_EQ(0, rename(project().c_str(), (work + "/moved.aep").c_str()));
  ASSERT_EQ(0, symlink(secret.c_str(), project().c_str()));
  if (geteuid() == 0) {
    ASSERT_EQ(0, lchown(project().c_str(), 4242, gid_t(-1)));
  }
  ASSERT_NO_FATAL_FAILURE(release());
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 180)) << fgLogTail();

  EXPECT_EQ("the user's private file", testhome::readFile(secret));
  struct stat st;
  ASSERT_EQ(0, lstat(secret.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  ASSERT_EQ(0, lstat(project().c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
  EXPECT_TRUE(testhome::readFile(work + "/moved.aep") == saved) << "the project file changed";
  const std::string because = "the project's name no longer leads to the file it led to when the render began";
  const std::string page = history();
  EXPECT_NE(std::string::npos, page.find("Render statuses not written back")) << page;
  // (The page shows the apostrophe as markup.)
  EXPECT_NE(std::string::npos, page.find(because.substr(because.find("name no longer")))) << page;
  const std::string notice = "The render statuses were not written back into your project because " + because;
  EXPECT_TRUE(waitUntil([&] { return recordCount(notice) >= 1; }, 60)) << testhome::readFile(record);
  for (const std::string& f : listFolder(work)) EXPECT_EQ(std::string::npos, f.find(".ambrel-")) << f;
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// One rule for what may be written, at the start and at the end: the
// superuser rendering another user's 0644 project writes the statuses back
// (the file stays that user's, with its group and mode), and another user's
// 0444 project is refused at the start, before anything renders.
TEST_F(FastRender, TheSuperuserOnAnotherUsersProjectIsToldTheSameAtTheStartAndAtTheEnd) {
  if (geteuid() != 0) GTEST_SKIP() << "projects of other users can be made only by the superuser";
  startHost(projectJson(6, 100, {{"TIFF Sequence", "a/f_[#####].tif"}}), {"a"});
  ASSERT_EQ(0, chown(project().c_str(), 4242, 4244));
  ASSERT_EQ(0, chmod(project().c_str(), 0644));
  run("menu " + kFastRender, 30);
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 180)) << fgLogTail();
  EXPECT_EQ(std::string::npos, history().find("Render statuses not written back")) << history();
  EXPECT_NE(std::string::npos, rqInfo().find("1 \"Main\" status 6")) << rqInfo();
  struct stat st;
  ASSERT_EQ(0, stat(project().c_str(), &st));
  EXPECT_EQ(4242u, st.st_uid);
  EXPECT_EQ(4244u, st.st_gid);
  EXPECT_EQ(0644u, st.st_mode & 07777);
  {
    Vexo_RIFXRQProperties reader({25.0});
    std::vector<Vexo_RenderQueueItem*> items = parseProject(&reader);
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(6, items[0]->progress->readStatus);
  }

  // Made read-only by its owner: refused at the start.
  ASSERT_EQ(0, chmod(project().c_str(), 0444));
  addAnswers("host | Ambrel Pro Fast Render | press=OK\n");
  const size_t ended = logCount("Vexo_RTFMJob::~Vexo_RTFMJob() complete.");
  run("menu " + kFastRender, 30);
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 120, ended + 1)) << fgLogTail();
  const std::string told = "Your project (or the directory it resides in) does not have sufficient privileges";
  EXPECT_TRUE(waitUntil([&] { return recordCount(told) >= 1; }, 60)) << testhome::readFile(record);
  const std::string rows = history();
  size_t started = 0;
  for (size_t at = rows.find("Render Started"); at != std::string::npos; at = rows.find("Render Started", at + 1))
    ++started;
  EXPECT_EQ(1u, started) << rows;
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// A private temporary folder of the user's that cannot take a new file
// (here marked immutable after the instances started) is told at the start,
// with its path and the system's reason, before anything is made: no render
// that fails at its first project copy and goes to the host.
TEST_F(FastRender, APrivateTemporaryFolderThatCannotTakeAFileIsToldAtTheStart) {
  startHost(projectJson(6, 100, {{"TIFF Sequence", "a/f_[#####].tif"}}), {"a"});
  const std::string tmp = getenv("TMPDIR");
  UnwritableFolder closed(tmp);
  if (!closed.usable()) {
    EXPECT_EQ(0, host->finish("quit\n"));
    GTEST_SKIP() << "no way to keep new files out of a folder here";
  }
  addAnswers("host | Ambrel Pro Fast Render | press=OK\n");
  run("menu " + kFastRender, 30);
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 120)) << fgLogTail();
  const std::string told = "Ambrel Pro cannot perform a Fast Render because your private temporary folder \"" + tmp +
                           "\" cannot take a new file (";
  EXPECT_TRUE(waitUntil([&] { return recordCount(told) >= 1; }, 60)) << testhome::readFile(record);
  EXPECT_EQ(1u, recordCount(told)) << testhome::readFile(record);
  closed.release();
  const std::string log = fgLog();
  EXPECT_EQ(std::string::npos, log.find("Copying:"));
  EXPECT_EQ(std::string::npos, log.find("Error setting up EncoderWorker"));
  EXPECT_EQ(std::string::npos, log.find("Starting Foreground Renderer"));
  EXPECT_FALSE(testhome::entryExists(work + "/Ambrel Backups"));
  EXPECT_NE(std::string::npos, rqInfo().find("1 \"Main\" status 2")) << rqInfo();
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// The user works on while a Fast Render runs: when the job ends (here by
// the Stop button, at a moment the case chooses), the render statuses go
// back into the project only when the project is still the one the job
// started from. A change saved, a change not saved and another project the
// user opened and saved as other.aep each stay as they are, on disk and in
// the host; the user is told once. Without a change the statuses are
// written back and the project is opened again as before.
//
// A project with unsaved changes at the start: the host's time stamp moves
// when the host sees a footage file rewritten on disk, which is no change
// of the user's (the statuses go back, with the unsaved changes of the
// start, into the file), while a further change of the user's keeps the
// project as it is.
struct ChangeDuringRender {
  const char* name;
  // Script lines run while the job renders ("%w" stands for the work
  // folder).
  std::vector<std::string> lines;
  bool writtenBack;
  // Script lines run before the Fast Render starts (unsaved changes).
  std::vector<std::string> before = {};
  // The project's footage file (used by no composition) is rewritten by
  // another program while the job renders.
  bool rewriteFootage = false;
};

void PrintTo(const ChangeDuringRender& c, std::ostream* os) { *os << c.name; }

class FastRenderWhileTheUserWorks : public FastRender, public ::testing::WithParamInterface<ChangeDuringRender> {
 protected:
  // The texts of one object of the host's model in a project file: the
  // composition name's JSON text with what follows it.
  static bool holds(const std::string& file, const std::string& text) {
    return testhome::readFile(file).find(text) != std::string::npos;
  }
};

TEST_P(FastRenderWhileTheUserWorks, ChangesMadeDuringTheRenderSurviveOnDiskAndInTheHost) {
  const ChangeDuringRender& c = GetParam();
  ASSERT_TRUE(testhome::writeFile(work + "/other.json", R"({"items": [)" + grainAndMainItems(48, 32, 30, 10) + "]}"));
  // The other project's composition has its own name.
  {
    std::string other = testhome::readFile(work + "/other.json");
    other.replace(other.find("\"Main\""), 6, "\"Other\"");
    ASSERT_TRUE(testhome::writeFile(work + "/other.json", other));
  }
  const std::string footage = work + "/media/still.png";
  ASSERT_EQ(0, mkdir((work + "/media").c_str(), 0700));
  ASSERT_TRUE(testhome::writeFile(footage, "a still"));
  const std::string still =
      R"(, {"type": "footage", "name": "Still", "file": "media/still.png", "width": 16, "height": 16})";
  startHost(projectJson(400, 3000, {{"TIFF Sequence", "a/f_[#####].tif"}}, still), {"a"});
  const std::string saved = testhome::readFile(project());
  ASSERT_TRUE(holds(project(), R"("duration":{"scale":25,"value":400})"));
  auto runLines = [&](std::vector<std::string> lines) {
    for (std::string line : lines) {
      for (size_t at = line.find("%w"); at != std::string::npos; at = line.find("%w")) line.replace(at, 2, work);
      run(line, 30);
    }
  };
  runLines(c.before);
  run("menu " + kFastRender, 30);
  ASSERT_TRUE(waitForLog("SEQUENCE PERCENT DONE", 120)) << fgLog();
  runLines(c.lines);
  if (c.rewriteFootage) {
    ASSERT_TRUE(testhome::writeFile(footage, "the same still, written anew"));
  }
  addAnswers("host | Ambrel Pro Fast Render | press=Stop\n");
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 120)) << fgLog();

  const std::string notice = "The render statuses were not written back into your project because the project "
                             "changed during the render.";
  const std::string opened = "opened " + project() + ":";
  Vexo_RIFXRQProperties reader({25.0});
  std::vector<Vexo_RenderQueueItem*> items = parseProject(&reader);
  ASSERT_EQ(1u, items.size());
  if (c.writtenBack) {
    // As before: the statuses in the file, the file opened again.
    EXPECT_EQ(4, items[0]->progress->readStatus);
    EXPECT_NE(std::string::npos, rqInfo().find("1 \"Main\" status 4 start ")) << rqInfo();
    EXPECT_TRUE(holds(hostLog(), opened)) << "the project was not opened again";
    EXPECT_EQ(std::string::npos, history().find("Render statuses not written back")) << history();
    EXPECT_EQ(0u, recordCount(notice));
  } else {
    // The user's project was neither replaced nor opened again; the user
    // reads why, once.
    EXPECT_EQ(2, items[0]->progress->readStatus) << "the statuses were written into the user's project";
    EXPECT_FALSE(holds(hostLog(), opened)) << "the project was opened again";
    EXPECT_EQ(std::string::npos, fgLog().find("About to start RIFX rewrite"));
    const std::string rows = history();
    const size_t row = rows.find("Render statuses not written back");
    EXPECT_NE(std::string::npos, row) << rows;
    EXPECT_EQ(std::string::npos, rows.find("Render statuses not written back", row + 1)) << rows;
    EXPECT_TRUE(waitUntil([&] { return recordCount(notice) >= 1; }, 60)) << testhome::readFile(record);
    EXPECT_EQ(1u, recordCount(notice)) << testhome::readFile(record);
  }
  // Nothing of the replacement is left beside the project.
  for (const std::string& f : listFolder(work)) EXPECT_EQ(std::string::npos, f.find(".ambrel-")) << f;

  // What the host has open now, saved apart, and what is on disk.
  const std::string now = work + "/host-now.aep";
  run("save " + now, 30);
  const std::string name = c.name;
  if (name == "a change saved") {
    EXPECT_TRUE(holds(project(), R"("duration":{"scale":25,"value":50})"));
    EXPECT_TRUE(holds(now, R"("duration":{"scale":25,"value":50})"));
  } else if (name == "a change not saved") {
    EXPECT_TRUE(testhome::readFile(project()) == saved) << "the file on disk changed";
    EXPECT_TRUE(holds(now, R"("name":"Grain","offset":{"scale":25,"value":7})"));
  } else if (name == "unsaved changes, a footage file rewritten on disk") {
    // The copy the job started from, with the unsaved change, went back.
    EXPECT_TRUE(holds(project(), R"("name":"Grain","offset":{"scale":25,"value":3})"));
    EXPECT_TRUE(holds(now, R"("name":"Grain","offset":{"scale":25,"value":3})"));
    EXPECT_NE(std::string::npos, fgLog().find("The time stamp moved, but the open project holds what it held"));
  } else if (name == "unsaved changes, then a further change") {
    EXPECT_TRUE(testhome::readFile(project()) == saved) << "the file on disk changed";
    EXPECT_TRUE(holds(now, R"("name":"Grain","offset":{"scale":25,"value":7})"));
  } else if (name == "another project opened and saved as other.aep") {
    EXPECT_TRUE(testhome::readFile(project()) == saved) << "the file on disk changed";
    EXPECT_TRUE(holds(work + "/other.aep", R"("name":"Other")"));
    EXPECT_TRUE(holds(work + "/other.aep", R"("name":"Grain","offset":{"scale":25,"value":0})"));
    // The other project is still open, with its unsaved change.
    EXPECT_TRUE(holds(now, R"("name":"Other")"));
    EXPECT_FALSE(holds(now, R"("name":"Main")"));
    EXPECT_TRUE(holds(now, R"("name":"Grain","offset":{"scale":25,"value":5})"));
  } else {
    EXPECT_TRUE(holds(now, R"("duration":{"scale":25,"value":400})"));
    EXPECT_TRUE(holds(now, R"("name":"Grain","offset":{"scale":25,"value":0})"));
  }
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FastRenderWhileTheUserWorks,
    ::testing::Values(
        ChangeDuringRender{"no change", {}, true},
        ChangeDuringRender{"a change saved", {"comp-duration Main 50", "save %w/Project.aep"}, false},
        ChangeDuringRender{"a change not saved", {"layer-offset Main 0 7"}, false},
        ChangeDuringRender{"another project opened and saved as other.aep",
                           {"new %w/other.json", "save %w/other.aep", "layer-offset Other 0 5"}, false},
        ChangeDuringRender{"unsaved changes, a footage file rewritten on disk", {}, true, {"layer-offset Main 0 3"},
                           true},
        ChangeDuringRender{"unsaved changes, then a further change", {"layer-offset Main 0 7"}, false,
                           {"layer-offset Main 0 3"}}),
    [](const ::testing::TestParamInfo<ChangeDuringRender>& info) {
      std::string n;
      for (const char* p = info.param.name; *p; ++p) n += isalnum((unsigned char)*p) ? *p : '_';
      return n;
    });

}  // namespace
