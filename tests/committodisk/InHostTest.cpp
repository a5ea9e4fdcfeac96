// Commit To Disk in real processes: the user's host (staged comphost with
// the staged plug-in), layers selected by script, the transfer-mode warning
// and the settings dialog answered by script. The checks that end the
// command leave the project as it was; with the frame render and encoder
// workers in the background instances, the committed layers render to a
// movie that shows in their place with the same pixels, and Stop puts the
// composition back. The job's own render-queue item never renders again,
// whether the host can delete it or only unqueue it, and a job that fails
// once the placeholder is in takes it out again.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QImage>

#include "HostHarness.h"
#include "TestComphost.h"
#include "TestFiles.h"
#include "Vexo_BackgroundWorkers.h"

namespace {

using namespace pluginhost;

const std::string kCommit = "Ambrel Pro - Commit To Disk" + std::string(11, ' ') + "^\x11Space";
const std::string kStop = "Ambrel Pro - Stop" + std::string(29, ' ') + "Shift+\x11+X";
const std::string kWarning = "host | Ambrel Pro Warning | ";
const std::string kDialog = "host | Ambrel Pro - Commit-To-Disk Settings | ";

// Seven layers; L5 adds (a transfer mode), L1 has a track matte. The one
// render item writes the composition as a PNG sequence.
const char kFixture[] = R"({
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
    {"comp": "Layers", "outputModules": [{"template": "PNG Sequence", "path": "out/frames/f_[###].png"}]}
  ]
})";

bool frameWorkersRegistered() {
  Vexo_BackgroundWorkerFactory factory;
  std::unique_ptr<Vexo_BackgroundPlugin::FrameRenderWorker> render(factory.createFrameRenderWorker());
  std::unique_ptr<Vexo_BackgroundPlugin::FrameEncoderWorker> encoder(factory.createFrameEncoderWorker());
  return render && encoder;
}

using testhome::listFolder;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The largest difference of any channel between two frame files, decoded
// to straight RGBA; -1 when either cannot be read or the sizes differ.
int largestChannelDifference(const std::string& a, const std::string& b) {
  QImage x(QString::fromStdString(a)), y(QString::fromStdString(b));
  if (x.isNull() || y.isNull() || x.size() != y.size()) return -1;
  x = x.convertToFormat(QImage::Format_RGBA8888);
  y = y.convertToFormat(QImage::Format_RGBA8888);
  int most = 0;
  for (int row = 0; row < x.height(); ++row) {
    const uchar* p = x.constScanLine(row);
    const uchar* q = y.constScanLine(row);
    for (int i = 0; i < x.width() * 4; ++i) most = std::max(most, std::abs(int(p[i]) - int(q[i])));
  }
  return most;
}

class CommitToDiskInHost : public HostSession {
 protected:
  void SetUp() override {
    HostSession::SetUp();
    takeSnapshots();
  }

  // A folder with the fixture and its output folder.
  std::string fixtureFolder(const std::string& name) {
    const std::string d = work + "/" + name;
    mkdir(d.c_str(), 0700);
    mkdir((d + "/out").c_str(), 0700);
    mkdir((d + "/out/frames").c_str(), 0700);
    EXPECT_TRUE(testhome::writeFile(d + "/fixture.json", kFixture));
    return d;
  }
  // Saves the folder's fixture as "Layers.aep" with a host of the release
  // the options choose (the plug-in folder, when they name one, last),
  // started without the plug-in.
  void saveFixtureWithoutPlugin(const std::vector<std::string>& args, const std::string& d) {
    std::vector<std::string> bare = args;
    if (bare.empty()) bare = {"--plugins", ""};
    bare.back() = testhome::makeTempDir("noplugins");
    HostProcess maker(bare);
    ASSERT_EQ(0, maker.finish("new " + d + "/fixture.json\nsave " + d + "/Layers.aep\nquit\n")) << maker.output();
  }
  // Runs the host with the script; each line must answer "ok".
  std::string runHost(const std::string& script, int seconds = 180) {
    HostProcess batch({});
    batch.send(script + "quit\n");
    EXPECT_TRUE(batch.waitForOutput("quit => ok", seconds)) << batch.output();
    EXPECT_EQ(0, batch.finish("")) << batch.output();
    EXPECT_EQ(std::string::npos, batch.output().find("=> error")) << batch.output();
    return batch.output();
  }
  std::string settingsFile() { return testhome::readFile(prefsDir() + "/AmbrelPro2.cfg"); }
  std::string rqInfoLine(const std::string& output) {
    const size_t at = output.rfind("rq-info => ok: ");
    return at == std::string::npos ? "" : output.substr(at, output.find('\n', at) - at);
  }
  // The answers of every "current-time" line of a host's output, in order.
  static std::vector<std::string> currentTimes(const std::string& output) {
    std::vector<std::string> times;
    const std::string mark = "current-time Layers => ok: ";
    for (size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1))
      times.push_back(output.substr(at + mark.size(), output.find('\n', at) - at - mark.size()));
    return times;
  }
  // Files of a folder with their modification times and bytes.
  static std::map<std::string, std::string> folderContents(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const std::string& f : listFolder(folder)) {
      struct stat st;
      if (stat((folder + "/" + f).c_str(), &st) != 0) continue;
      files[f] = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                 testhome::readFile(folder + "/" + f);
    }
    return files;
  }
};

const char kPlaceholderName[] = "Commit In Progress...";

// Each check ends the command before the dialog (or at its Cancel) and the
// render queue keeps its one item.
TEST_F(CommitToDiskInHost, EntryStepsThatEndTheCommandChangeNothing) {
  writeSettings({{"ambrel.logging", "1"}, {"ambrel.processes", "1"}});
  struct Case {
    const char* what;
    bool saved;
    const char* select;  // layer indexes, 0 = top
    std::string answers;
    const char* logLine;
    bool dialog;
  } cases[] = {
      {"never saved", false, "2 3 4", "", "Failed to get Project path", false},
      {"no selection", true, "", "", "Failed to add get layer selection", false},
      {"warning cancelled", true, "3 4 5", kWarning + "check=1; snapshot=ctd-warning; press=Cancel\n", nullptr, false},
      {"dialog cancelled", true, "2 3 4", kDialog + "snapshot=ctd-settings-in-host; press=Cancel\n", nullptr, true},
  };
  int dialogs = 0;
  for (const Case& c : cases) {
    const std::string d = fixtureFolder(std::string("case") + std::to_string(&c - cases));
    addAnswers(c.answers);
    std::string script = "wait-menu " + kCommit + " enabled 90\nnew " + d + "/fixture.json\n";
    if (c.saved) script += "save " + d + "/Layers.aep\n";
    script += std::string("select Layers ") + c.select + "\nmenu " + kCommit + "\nrq-info\n";
    const std::string out = runHost(script);
    if (c.logLine) {
      EXPECT_NE(std::string::npos, fgLog().find(c.logLine)) << c.what;
    }
    dialogs += c.dialog;
    const std::string rec = testhome::readFile(record);
    EXPECT_EQ(size_t(dialogs), count(rec, "\tAmbrel Pro - Commit-To-Disk Settings\t")) << c.what << "\n" << rec;
    EXPECT_EQ(std::string::npos, rec.find("unanswered")) << rec;
    // One item, as in the description.
    const std::string rq = rqInfoLine(out);
    EXPECT_NE(std::string::npos, rq.find("1 \"Layers\"")) << c.what << ": " << rq;
    EXPECT_EQ(std::string::npos, rq.find("2 \"Layers\"")) << c.what << ": " << rq;
  }
  EXPECT_EQ(std::string::npos, settingsFile().find("ambrel.show.ctd.transfer_modes.warning=0"));
  EXPECT_NE(std::string::npos, fgLog().find("Please save your project then try again.") +
                                   history().find("Please save your project then try again."));
}

// "Don't show this again" with OK is stored at once: the next Commit To
// Disk writes the history row again but shows no warning.
TEST_F(CommitToDiskInHost, DontShowTheWarningAgain) {
  writeSettings({{"ambrel.logging", "1"}, {"ambrel.processes", "1"}});
  const std::string d = fixtureFolder("again");
  addAnswers(kWarning + "check=1; press=OK\n" + kDialog + "press=Cancel\n" + kDialog + "press=Cancel\n");
  runHost("wait-menu " + kCommit + " enabled 90\nnew " + d + "/fixture.json\nsave " + d +
          "/Layers.aep\nselect Layers 3 4 5\nmenu " + kCommit + "\nmenu " + kCommit + "\n");
  EXPECT_NE(std::string::npos, settingsFile().find("ambrel.show.ctd.transfer_modes.warning=0")) << settingsFile();
  const std::string rec = testhome::readFile(record);
  EXPECT_EQ(1u, count(rec, "\tAmbrel Pro Warning\t")) << rec;
  EXPECT_EQ(2u, count(rec, "\tAmbrel Pro - Commit-To-Disk Settings\t")) << rec;
  EXPECT_EQ(2u, count(history(), "does not attempt to apply transfer modes")) << history();
}

// "Start" adds the active composition as the last render-queue item; with
// a single background instance the job then ends at its first step with
// the history row. It ends after the placeholder went in: the placeholder
// layer and item go again, and the job's item is no longer queued (this
// host cannot delete it, so it stays unqueued).
TEST_F(CommitToDiskInHost, StartAddsTheItemAndOneInstanceIsNotEnough) {
  writeSettings({{"ambrel.logging", "1"}, {"ambrel.processes", "1"}});
  const std::string d = fixtureFolder("start");
  addAnswers(kDialog + "popup=1:1; press=Start\n");
  const std::string out =
      runHost("wait-menu " + kCommit + " enabled 90\nnew " + d + "/fixture.json\nsave " + d +
              "/Layers.aep\ncurrent-time Layers\nselect Layers 2 3 4\nmenu " + kCommit +
              "\nidle 2\ncurrent-time Layers\nrq-info\nsave " + d + "/After.aep\n");
  const std::string rq = rqInfoLine(out);
  EXPECT_NE(std::string::npos, rq.find("2 \"Layers\" status 1 ")) << rq;
  EXPECT_EQ(std::string::npos, rq.find("3 \"Layers\"")) << rq;
  EXPECT_NE(std::string::npos, fgLog().find("YAH! added a render queue item at index 1")) << fgLog();
  EXPECT_NE(std::string::npos, fgLog().find("Vexo_RTFMAEGPHelper::addCommitToDiskLayer")) << fgLog();
  EXPECT_NE(std::string::npos, history().find("Not enough workers to continue Render.")) << history();
  EXPECT_EQ(std::string::npos, fgLog().find("Starting Renderer."));
  const std::vector<std::string> times = currentTimes(out);
  ASSERT_EQ(2u, times.size()) << out;
  EXPECT_EQ(times[0], times[1]);
  const std::string saved = testhome::readFile(d + "/After.aep");
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(std::string::npos, saved.find(kPlaceholderName));
}

// Layers that lie wholly after the composition's end (40 frames) give
// nothing to commit: the command says so before the dialog, and the
// project keeps its render queue, its composition time and its items. A
// layer that starts in the composition's last frame still goes on to the
// dialog.
TEST_F(CommitToDiskInHost, LayersAfterTheCompositionsEndAreRefusedBeforeAnythingIsAdded) {
  writeSettings({{"ambrel.logging", "1"}, {"ambrel.processes", "1"}});
  const char fixture[] = R"({
  "items": [
    {"type": "solid", "name": "A", "width": 32, "height": 18, "color": [1, 0, 0], "pattern": "gradient"},
    {"type": "comp", "name": "Layers", "width": 32, "height": 18, "frameRate": 25, "duration": 40,
     "layers": [
       {"source": "A", "name": "L0", "duration": 40},
       {"source": "A", "name": "Late", "duration": 10, "offset": 45},
       {"source": "A", "name": "AtTheEnd", "duration": 5, "offset": 40},
       {"source": "A", "name": "LastFrame", "duration": 10, "offset": 39}]}
  ],
  "activeItem": "Layers",
  "renderQueue": [
    {"comp": "Layers", "outputModules": [{"template": "PNG Sequence", "path": "out/frames/f_[###].png"}]}
  ]
})";
  const std::string refused =
      "The selected layers lie wholly after the end of the composition, so there is nothing to commit.";
  struct Case {
    const char* what;
    const char* select;
    bool dialog;
  } cases[] = {
      {"a layer after the end", "1", false},
      {"a layer that starts at the end", "2", false},
      {"both", "1 2", false},
      {"a layer that starts in the last frame", "3", true},
  };
  int dialogs = 0;
  size_t logged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string d = work + "/late" + std::to_string(&c - cases);
    mkdir(d.c_str(), 0700);
    ASSERT_TRUE(testhome::writeFile(d + "/fixture.json", fixture));
    if (c.dialog) addAnswers(kDialog + "press=Cancel\n");
    const std::string out = runHost("wait-menu " + kCommit + " enabled 90\nnew " + d + "/fixture.json\nsave " + d +
                                    "/Layers.aep\ncurrent-time Layers\nselect Layers " + c.select + "\nmenu " +
                                    kCommit + "\ncurrent-time Layers\nrq-info\nsave " + d + "/After.aep\n");
    dialogs += c.dialog;
    EXPECT_EQ(size_t(dialogs), count(testhome::readFile(record), "\tAmbrel Pro - Commit-To-Disk Settings\t"));
    // The session's history (each host starts its own) and the log.
    EXPECT_EQ(c.dialog ? 0u : 1u, count(history(), refused)) << history();
    const size_t now = count(fgLog(), "The selected layers lie wholly after the end of the composition");
    EXPECT_EQ(c.dialog, now == logged);
    logged = now;
    const std::string rq = rqInfoLine(out);
    EXPECT_NE(std::string::npos, rq.find("1 \"Layers\" status 2 ")) << rq;
    EXPECT_EQ(std::string::npos, rq.find("2 \"Layers\"")) << rq;
    const std::vector<std::string> times = currentTimes(out);
    ASSERT_EQ(2u, times.size()) << out;
    EXPECT_EQ(times[0], times[1]);
    const std::string saved = testhome::readFile(d + "/After.aep");
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(std::string::npos, saved.find(kPlaceholderName));
  }
  EXPECT_EQ(std::string::npos, fgLog().find("Please make sure you have a composition selected")) << fgLogTail();
}

// After a commit the job's item is out of the render queue: deleted on a
// host that can delete render-queue items (release 8), set unqueued on one
// that cannot (7.0.1). The user's next render of the queue renders their own
// item only and leaves the committed frames as they are.
TEST_F(CommitToDiskInHost, TheCommittedItemNeverRendersAgain) {
  if (!frameWorkersRegistered())
    GTEST_SKIP() << "the frame render and encoder workers are not registered in the worker factory of this build";
  writeSettings({{"ambrel.logging", "1"}, {"ambrel.processes", "3"}});
  struct Case {
    const char* what;
    bool release8;
    const char* jobItem;  // what rq-info shows of the job's item
  } cases[] = {
      {"release 7.0.1", false, "2 \"Layers\" status 1 "},
      {"release 8", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string d = fixtureFolder(c.release8 ? "release8" : "release7");
    mkdir((d + "/movie").c_str(), 0700);
    std::vector<std::string> args = {"--plugins", kPlugin8Dir};
    if (c.release8) {
      args.insert(args.begin(), {"--release", "8"});
      // The release's own preferences: the plug-in adds its shortcuts there
      // and says so once more.
      addAnswers(std::string(kShortcutsNoteAnswer) + "\n");
    } else {
      args.clear();
    }
    ASSERT_NO_FATAL_FAILURE(saveFixtureWithoutPlugin(args, d));
    const size_t cleaned = logCount("Vexo_RTFMJob::cleanup() Done");
    const size_t finished = logCount("Commit To Disk: We're finished our Render.");
    addAnswers(kDialog + "popup=1:3; click=link; press=Start\n"
                         "host | Output Committed Layers To: | choose=" + d + "/movie/Committed\n");
    host.reset(new HostProcess(args));
    run("open " + d + "/Layers.aep", 60);
    run("wait-menu " + kCommit + " enabled 120", 130);
    run("select Layers 2 3 4", 30);
    run("menu " + kCommit, 60);
    ASSERT_TRUE(waitForLog("Vexo_RTFMJob::cleanup() Done", 600, cleaned + 1)) << fgLogTail();
    EXPECT_EQ(finished + 1, logCount("Commit To Disk: We're finished our Render.")) << fgLogTail();
    const std::string rq = rqInfo();
    EXPECT_NE(std::string::npos, rq.find("1 \"Layers\" status 2 ")) << rq;
    if (c.jobItem) {
      EXPECT_NE(std::string::npos, rq.find(c.jobItem)) << rq;
    } else {
      EXPECT_EQ(std::string::npos, rq.find("2 \"Layers\"")) << rq;
    }
    const std::map<std::string, std::string> committed = folderContents(d + "/movie");
    ASSERT_FALSE(committed.empty());
    run("render-queue", 300);
    EXPECT_EQ(0, host->finish("quit\n")) << host->output();
    EXPECT_EQ(40u, listFolder(d + "/out/frames").size());
    const std::map<std::string, std::string> after = folderContents(d + "/movie");
    EXPECT_EQ(committed.size(), after.size());
    EXPECT_TRUE(committed == after) << "the committed frames were written again";
  }
}

// A Stop right behind the command, on both releases: whether it reaches the
// job before or after the render began, the job's item is out of the queue
// (deleted where the host can delete it, else unqueued), so the user's next
// render of the queue renders their own item only and writes nothing into
// the commit's folder.
TEST_F(CommitToDiskInHost, AStopRightBehindTheCommandLeavesTheJobsItemOutOfTheQueue) {
  if (!frameWorkersRegistered())
    GTEST_SKIP() << "the frame render and encoder workers are not registered in the worker factory of this build";
  writeSettings({{"ambrel.logging", "1"}, {"ambrel.processes", "3"}});
  struct Case {
    const char* what;
    bool release8;
  } cases[] = {{"release 7.0.1", false}, {"release 8", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string d = fixtureFolder(c.release8 ? "stop8" : "stop7");
    mkdir((d + "/movie").c_str(), 0700);
    std::vector<std::string> args;
    if (c.release8) {
      args = {"--release", "8", "--plugins", kPlugin8Dir};
      addAnswers(std::string(kShortcutsNoteAnswer) + "\n");
    }
    ASSERT_NO_FATAL_FAILURE(saveFixtureWithoutPlugin(args, d));
    const size_t cleaned = logCount("Vexo_RTFMJob::cleanup() Done");
    const size_t stopped = logCount("CTD - Stopped by user");
    addAnswers(kDialog + "popup=1:3; click=link; press=Start\n"
                         "host | Output Committed Layers To: | choose=" + d + "/movie/Committed\n");
    host.reset(new HostProcess(args));
    run("open " + d + "/Layers.aep", 60);
    run("wait-menu " + kCommit + " enabled 120", 130);
    run("select Layers 2 3 4", 30);
    host->send("menu " + kCommit + "\nmenu " + kStop + "\n");
    ASSERT_TRUE(host->waitForOutput("menu " + kStop + " => ok", 120)) << host->output();
    ASSERT_TRUE(waitForLog("Vexo_RTFMJob::cleanup() Done", 600, cleaned + 1)) << fgLogTail();
    EXPECT_EQ(stopped + 1, logCount("CTD - Stopped by user")) << fgLogTail();
    const std::string rq = rqInfo();
    EXPECT_NE(std::string::npos, rq.find("1 \"Layers\" status 2 ")) << rq;
    EXPECT_EQ(std::string::npos, rq.find("2 \"Layers\" status 2 ")) << rq;
    const std::map<std::string, std::string> committed = folderContents(d + "/movie");
    run("render-queue", 300);
    EXPECT_EQ(0, host->finish("quit\n")) << host->output();
    EXPECT_EQ(40u, listFolder(d + "/out/frames").size());
    EXPECT_TRUE(committed == folderContents(d + "/movie")) << "the user's render wrote into the commit's folder";
  }
}

// A background instance killed around the command or during the commit.
// The job ends, never waiting for the dead instance; after its error it
// starts none of the user's queued items (the host's render queue is not
// set going), takes its own item and the placeholder out, removes the
// frames it had written and tells the user that nothing was committed. An
// instance already started again when the job sends simply renders. Each
// moment is reached by what the log, the process or the folder shows.
TEST_F(CommitToDiskInHost, AnInstanceKilledAroundOrDuringTheCommitEndsItAndRendersNothingElse) {
  if (!frameWorkersRegistered())
    GTEST_SKIP() << "the frame render and encoder workers are not registered in the worker factory of this build";
  writeSettings({{"ambrel.logging", "1"}, {"ambrel.processes", "3"}});
  // A costly layer, so that the commit takes long enough to be caught in
  // the middle; the user's own item renders the composition.
  const char fixture[] = R"({
  "items": [
    {"type": "solid", "name": "Grain", "width": 96, "height": 54, "color": [1, 1, 1], "pattern": "noise", "cost": 3000},
    {"type": "solid", "name": "B", "width": 96, "height": 54, "color": [0, 1, 0], "pattern": "rings"},
    {"type": "comp", "name": "Layers", "width": 96, "height": 54, "frameRate": 25, "duration": 40,
     "layers": [{"source": "Grain", "name": "G", "duration": 40}, {"source": "B", "name": "L1", "duration": 40}]}
  ],
  "activeItem": "Layers",
  "renderQueue": [
    {"comp": "Layers", "outputModules": [{"template": "PNG Sequence", "path": "out/frames/f_[###].png"}]}
  ]
})";
  struct Case {
    const char* what;
    KillMoment moment;  // kKilledAfter: once a committed frame was written
    int victim;         // instance number
  } cases[] = {
      {"the first instance killed, then the command at once", kKilledThenCommand, 0},
      {"a render worker killed as soon as the command returned", kKilledWhenTheCommandReturned, 1},
      {"a render worker killed once a committed frame was written", kKilledAfter, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string d = work + "/killed" + std::to_string(&c - cases);
    for (const std::string& f : {d, d + "/out", d + "/out/frames", d + "/movie"}) mkdir(f.c_str(), 0700);
    ASSERT_TRUE(testhome::writeFile(d + "/fixture.json", fixture));
    runHost("new " + d + "/fixture.json\nsave " + d + "/Layers.aep\n");
    const size_t logStart = fgLog().size();
    const size_t ended = logCount("Vexo_RTFMJob::~Vexo_RTFMJob() complete.");
    const std::string notice = "Commit To Disk stopped unfinished: the selected layers were not committed";
    const size_t notices = recordCount(notice);
    addAnswers(kDialog + "popup=1:3; click=link; press=Start\n"
                         "host | Output Committed Layers To: | choose=" + d + "/movie/Committed\n");
    host.reset(new HostProcess({}));
    run("open " + d + "/Layers.aep", 60);
    run("wait-menu " + kCommit + " enabled 120", 130);
    ASSERT_TRUE(waitUntil([&] { return testhome::backgroundInstance(fgLog(), 2) > 0; }, 120)) << fgLogTail();
    const pid_t victim = testhome::backgroundInstance(fgLog(), c.victim);
    ASSERT_GT(victim, 0) << fgLogTail();
    run("select Layers 0", 30);
    const std::string menu = "menu " + kCommit;
    ASSERT_NO_FATAL_FAILURE(sendKillingAt(
        c.moment, victim, menu, [&] { return !listFolder(d + "/movie").empty(); }, 300));
    ASSERT_TRUE(host->waitForOutput(menu + " => ok", 120)) << host->output();
    ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 300, ended + 1)) << fgLogTail();
    const std::string log = fgLog().substr(logStart);
    EXPECT_EQ(std::string::npos, log.find("Starting Renderer.")) << log;
    const bool failed = log.find("Commit To Disk ended with an error") != std::string::npos;
    std::cout << c.what << ": " << (failed ? "the commit ended with the error" : "the commit was done") << std::endl;
    if (c.moment != kKilledThenCommand) {
      EXPECT_TRUE(failed) << log;
    }
    if (failed) {
      EXPECT_TRUE(waitUntil([&] { return recordCount(notice) > notices; }, 60)) << testhome::readFile(record);
      EXPECT_EQ(notices + 1, recordCount(notice)) << testhome::readFile(record);
    }
    const std::string rq = rqInfo();
    // The user's item was not rendered; the job's item is not queued.
    EXPECT_NE(std::string::npos, rq.find("1 \"Layers\" status 2 ")) << rq;
    EXPECT_EQ(std::string::npos, rq.find("2 \"Layers\" status 2 ")) << rq;
    run("save " + d + "/After.aep", 60);
    EXPECT_EQ(0, host->finish("quit\n")) << host->output();
    EXPECT_TRUE(listFolder(d + "/out/frames").empty()) << "the user's queued item was rendered";
    if (failed) {
      EXPECT_TRUE(listFolder(d + "/movie").empty()) << "partial frames stayed: " << listFolder(d + "/movie").size();
      EXPECT_EQ(std::string::npos, testhome::readFile(d + "/After.aep").find(kPlaceholderName));
      EXPECT_NE(std::string::npos, history().find("occured while rendering")) << history();
      if (c.moment == kKilledAfter) {
        EXPECT_NE(std::string::npos, log.find("frames of the unfinished commit")) << log;
      }
    } else {
      EXPECT_NE(std::string::npos, log.find("Commit To Disk: We're finished our Render.")) << log;
    }
  }
}

// A render worker killed while the commit writes its frames into a folder
// that may hold files of the user's at names of the commit's frames. The
// frames it wrote into new files go; files that were there and that it
// wrote over stay with the render's content, and the log and the notice
// say so rather than that they were removed; files at frame names outside
// its range, and those it had not reached, stay as they were.
TEST_F(CommitToDiskInHost, AfterAnErrorTheFilesItWroteOverAreToldApartFromThoseItRemoved) {
  if (!frameWorkersRegistered())
    GTEST_SKIP() << "the frame render and encoder workers are not registered in the worker factory of this build";
  writeSettings({{"ambrel.logging", "1"}, {"ambrel.processes", "3"}});
  // A costly layer of 40 frames, committed as "Committed_00000.png" to
  // "Committed_00039.png".
  const char fixture[] = R"({
  "items": [
    {"type": "solid", "name": "Grain", "width": 96, "height": 54, "color": [1, 1, 1], "pattern": "noise", "cost": 3000},
    {"type": "solid", "name": "B", "width": 96, "height": 54, "color": [0, 1, 0], "pattern": "rings"},
    {"type": "comp", "name": "Layers", "width": 96, "height": 54, "frameRate": 25, "duration": 40,
     "layers": [{"source": "Grain", "name": "G", "duration": 40}, {"source": "B", "name": "L1", "duration": 40}]}
  ],
  "activeItem": "Layers",
  "renderQueue": [
    {"comp": "Layers", "outputModules": [{"template": "PNG Sequence", "path": "out/frames/f_[###].png"}]}
  ]
})";
  auto frameName = [](int k) {
    char name[32];
    snprintf(name, sizeof name, "Committed_%05d.png", k);
    return std::string(name);
  };
  const std::string plain = "the selected layers were not committed, the frames it had written were removed and "
                            "nothing else was rendered.";
  // "... was written over and keeps the render's content." for one file,
  // "... were written over and keep ..." for more.
  const std::string over = " written over and keep";
  struct Case {
    const char* what;
    std::vector<int> prior;  // frame numbers of the user's files there before
    bool writtenOver;        // the kill comes once one of them was written over
    bool links = false;      // the user's entries are links to a file elsewhere
  } cases[] = {
      {"no files there before", {}, false},
      {"the user's files at every frame name, written over", [] {
         std::vector<int> all;
         for (int k = 0; k < 40; ++k) all.push_back(k);
         return all;
       }(), true},
      {"the user's files at frame names outside the committed frames", {40, 41, 99999}, false},
      // The host's frame writer replaces a link with the frame: each link it
      // replaced is made again, none is counted among the removed frames.
      {"the user's links at every frame name, replaced by frames", [] {
         std::vector<int> all;
         for (int k = 0; k < 40; ++k) all.push_back(k);
         return all;
       }(), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string d = work + "/prior" + std::to_string(&c - cases);
    for (const std::string& f : {d, d + "/out", d + "/out/frames", d + "/movie"}) mkdir(f.c_str(), 0700);
    ASSERT_TRUE(testhome::writeFile(d + "/fixture.json", fixture));
    runHost("new " + d + "/fixture.json\nsave " + d + "/Layers.aep\n");
    std::map<std::string, std::string> prior;
    const std::string target = d + "/the user's take.txt";
    for (int k : c.prior) {
      if (c.links) {
        prior[frameName(k)] = "the file the user's links lead to\n";
        ASSERT_TRUE(testhome::writeFile(target, prior[frameName(k)]));
        ASSERT_EQ(0, symlink(target.c_str(), (d + "/movie/" + frameName(k)).c_str()));
        continue;
      }
      prior[frameName(k)] = "the user's file " + std::to_string(k) + "\n";
      ASSERT_TRUE(testhome::writeFile(d + "/movie/" + frameName(k), prior[frameName(k)]));
    }
    // A frame the commit wrote: a new file, or one of the user's changed.
    auto written = [&] {
      for (const std::string& f : listFolder(d + "/movie")) {
        const auto was = prior.find(f);
        if (was == prior.end() || testhome::readFile(d + "/movie/" + f) != was->second) return true;
      }
      return false;
    };
    const size_t logStart = fgLog().size();
    const size_t ended = logCount("Vexo_RTFMJob::~Vexo_RTFMJob() complete.");
    const size_t notices = recordCount("Commit To Disk stopped unfinished");
    addAnswers(kDialog + "popup=1:3; click=link; press=Start\n"
                         "host | Output Committed Layers To: | choose=" + d + "/movie/Committed\n");
    host.reset(new HostProcess({}));
    run("open " + d + "/Layers.aep", 60);
    run("wait-menu " + kCommit + " enabled 120", 130);
    ASSERT_TRUE(waitUntil([&] { return testhome::backgroundInstance(fgLog(), 2) > 0; }, 120)) << fgLogTail();
    const pid_t victim = testhome::backgroundInstance(fgLog(), 1);
    ASSERT_GT(victim, 0) << fgLogTail();
    run("select Layers 0", 30);
    const std::string menu = "menu " + kCommit;
    ASSERT_NO_FATAL_FAILURE(sendKillingAt(kKilledAfter, victim, menu, written, 300));
    ASSERT_TRUE(host->waitForOutput(menu + " => ok", 120)) << host->output();
    ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 300, ended + 1)) << fgLogTail();
    ASSERT_TRUE(waitUntil([&] { return recordCount("Commit To Disk stopped unfinished") > notices; }, 60))
        << testhome::readFile(record);
    EXPECT_EQ(0, host->finish("quit\n")) << host->output();
    const std::string log = fgLog().substr(logStart);
    ASSERT_NE(std::string::npos, log.find("Commit To Disk ended with an error")) << log;

    // What is left: only the user's files, each as it was or (written
    // over) a frame of the render.
    size_t writtenOver = 0;
    std::vector<std::string> left = listFolder(d + "/movie");
    for (const std::string& f : left) {
      const auto was = prior.find(f);
      ASSERT_NE(prior.end(), was) << "a frame of the commit stayed: " << f;
      if (c.links) {
        char text[4096];
        const ssize_t n = readlink((d + "/movie/" + f).c_str(), text, sizeof text);
        ASSERT_GT(n, 0) << "the user's link is gone: " << f;
        EXPECT_EQ(target, std::string(text, size_t(n))) << f;
      }
      const std::string now = testhome::readFile(d + "/movie/" + f);
      if (now == was->second) continue;
      ++writtenOver;
      EXPECT_EQ(0u, now.compare(0, 4, "\x89PNG")) << f;
    }
    EXPECT_EQ(prior.size(), left.size());
    if (c.links) {
      EXPECT_EQ("the file the user's links lead to\n", testhome::readFile(target));
    }
    const std::string records = testhome::readFile(record);
    const size_t notice = records.rfind("Commit To Disk stopped unfinished");
    const std::string text = records.substr(notice, records.find('\n', notice) - notice);
    if (c.writtenOver) {
      ASSERT_GT(writtenOver, 0u);
      EXPECT_NE(std::string::npos, log.find("; " + std::to_string(writtenOver) +
                                           " files that were there before it began were written over and keep "
                                           "the render's content"))
          << log;
      EXPECT_NE(std::string::npos, log.find(std::to_string(40 - writtenOver) +
                                           " files in its range were left as they were"))
          << log;
      EXPECT_NE(std::string::npos, text.find(over)) << text;
      EXPECT_NE(std::string::npos, text.find("The frames it had written into new files were removed")) << text;
      EXPECT_EQ(std::string::npos, text.find(plain)) << text;
    } else if (c.links) {
      // Each link the render reached was made again; those it had not
      // reached were left; no frame of the render was counted for them.
      EXPECT_EQ(0u, writtenOver);
      EXPECT_NE(std::string::npos, log.find("Removed 0 frames of the unfinished commit; ")) << log;
      EXPECT_NE(std::string::npos, log.find(" links of the user's that the render replaced were made again")) << log;
      EXPECT_EQ(std::string::npos, log.find("could not be made again")) << log;
      EXPECT_EQ(std::string::npos, log.find("written over")) << log;
      EXPECT_NE(std::string::npos, text.find(plain)) << text;
    } else {
      EXPECT_EQ(0u, writtenOver);
      EXPECT_NE(std::string::npos, log.find("frames of the unfinished commit; 0 files in its range were left as "
                                            "they were."))
          << log;
      EXPECT_EQ(std::string::npos, log.find("written over")) << log;
      EXPECT_NE(std::string::npos, text.find(plain)) << text;
      EXPECT_EQ(std::string::npos, text.find(over)) << text;
    }
  }
}

// Layers 3 to 5 committed: the instances render them into a movie that
// takes their place; the composition renders the same pixels as before.
// Stop mid-render leaves the composition as it was, and the project file
// is never written.
TEST_F(CommitToDiskInHost, CommitAndStopKeepTheCompositionsPixels) {
  if (!frameWorkersRegistered())
    GTEST_SKIP() << "the frame render and encoder workers are not registered in the worker factory of this build";
  writeSettings({{"ambrel.logging", "1"}, {"ambrel.processes", "3"}});
  // The composition as rendered before any commit.
  const std::string before = fixtureFolder("before");
  runHost("new " + before + "/fixture.json\nrender-queue\n");
  ASSERT_EQ(40u, listFolder(before + "/out/frames").size());

  struct Case {
    bool stop;
  } cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    const std::string d = fixtureFolder(c.stop ? "stopped" : "committed");
    mkdir((d + "/movie").c_str(), 0700);
    runHost("new " + d + "/fixture.json\nsave " + d + "/Layers.aep\n");
    const std::string projectBytes = testhome::readFile(d + "/Layers.aep");
    // The selection is partly transparent: the committed frames keep
    // their alpha ("PNG Sequence with Alpha") so the layers below still
    // show through the footage that replaces them.
    addAnswers(kDialog + "popup=1:3; click=link; snapshot=ctd-settings-commit; press=Start\n"
                         "host | Output Committed Layers To: | choose=" + d + "/movie/Committed\n");
    host.reset(new HostProcess({}));
    run("open " + d + "/Layers.aep", 60);
    run("wait-menu " + kCommit + " enabled 120", 130);
    run("select Layers 2 3 4", 30);
    if (c.stop) {
      // Stop is queued right behind the command: it reaches the job long
      // before the instances can have rendered the layers, whether or not
      // the job has already sent out its first frames.
      host->send("menu " + kCommit + "\nmenu " + kStop + "\n");
      ASSERT_TRUE(host->waitForOutput("menu " + kStop + " => ok", 60)) << host->output();
    } else {
      run("menu " + kCommit, 60);
    }
    ASSERT_TRUE(waitForLog("Vexo_RTFMJob::cleanup() Done", 600)) << fgLog();
    run("render-queue", 300);
    EXPECT_EQ(0, host->finish("quit\n")) << host->output();
    const std::string log = fgLog();
    if (c.stop) {
      EXPECT_NE(std::string::npos, log.find("CTD - Stopped by user")) << log;
    } else {
      EXPECT_NE(std::string::npos, log.find("Commit To Disk: We're finished our Render.")) << log;
      EXPECT_FALSE(listFolder(d + "/movie").empty());
      // The footage layer shows the rendered frames (not the layers put back).
      EXPECT_NE(std::string::npos, log.find("replacePlaceholderFootage() - Completed")) << log;
      EXPECT_EQ(std::string::npos, log.find("Unable to import the committed layers")) << log;
    }
    EXPECT_EQ(projectBytes, testhome::readFile(d + "/Layers.aep"));
    // Same pixels as before, frame by frame.
    EXPECT_EQ(40u, listFolder(d + "/out/frames").size());
    // The committed frames are 8-bit straight colour: composited again they
    // may differ by rounding, never by more than a step or two.
    for (const std::string& f : listFolder(before + "/out/frames")) {
      const int diff = largestChannelDifference(before + "/out/frames/" + f, d + "/out/frames/" + f);
      EXPECT_GE(diff, 0) << f;
      EXPECT_LE(diff, c.stop ? 0 : 2) << f;
    }
  }
}

// The composition ends at frame 40 whatever it shows as its first frame:
// layers 0 and 1 are committed, layer 1 ending inside the composition
// (frame 35) or past its end (frame 60, cut at 40). The instances render
// the span's frames (no frame beyond the end is asked of them, so the host
// never takes the render over), the footage replaces the placeholder, and
// the composition renders the same pixels as before; a display start (10
// frames, or one hour of timecode) changes none of it.
TEST_F(CommitToDiskInHost, SpanIsCutAtTheCompositionsEndWhateverItsDisplayStart) {
  if (!frameWorkersRegistered())
    GTEST_SKIP() << "the frame render and encoder workers are not registered in the worker factory of this build";
  writeSettings({{"ambrel.logging", "1"}, {"ambrel.processes", "3"}});
  struct Case {
    int displayStart;   // frames
    int lastDuration;   // of layer 1, which starts at frame 20
    size_t committed;   // frames of the span
  } cases[] = {
      {0, 15, 35}, {0, 40, 40}, {10, 15, 35}, {10, 40, 40}, {90000, 40, 40},
  };
  for (const Case& c : cases) {
    const std::string name = "start" + std::to_string(c.displayStart) + "-last" + std::to_string(c.lastDuration);
    SCOPED_TRACE(name);
    const std::string fixture = std::string(R"({
  "items": [
    {"type": "solid", "name": "A", "width": 32, "height": 18, "color": [1, 0, 0, 0.5], "pattern": "gradient"},
    {"type": "solid", "name": "B", "width": 32, "height": 18, "color": [0, 1, 0], "pattern": "rings"},
    {"type": "solid", "name": "C", "width": 32, "height": 18, "color": [0, 0, 1], "pattern": "checker"},
    {"type": "comp", "name": "Layers", "width": 32, "height": 18, "frameRate": 25, "duration": 40,
     "displayStart": )") + std::to_string(c.displayStart) + R"(,
     "layers": [
       {"source": "A", "name": "L0", "duration": 10},
       {"source": "B", "name": "L1", "duration": )" + std::to_string(c.lastDuration) + R"(, "offset": 20},
       {"source": "C", "name": "L2", "duration": 40}]}
  ],
  "activeItem": "Layers",
  "renderQueue": [
    {"comp": "Layers", "outputModules": [{"template": "PNG Sequence", "path": "out/frames/f_[#####].png"}]}
  ]
})";
    const std::string before = work + "/" + name + "-before";
    const std::string d = work + "/" + name;
    for (const std::string& f : {before, d}) {
      mkdir(f.c_str(), 0700);
      mkdir((f + "/out").c_str(), 0700);
      mkdir((f + "/out/frames").c_str(), 0700);
      ASSERT_TRUE(testhome::writeFile(f + "/fixture.json", fixture));
    }
    mkdir((d + "/movie").c_str(), 0700);
    runHost("new " + before + "/fixture.json\nrender-queue\n");
    ASSERT_EQ(40u, listFolder(before + "/out/frames").size());
    runHost("new " + d + "/fixture.json\nsave " + d + "/Layers.aep\n");

    const size_t finished = logCount("Commit To Disk: We're finished our Render.");
    const size_t replaced = logCount("replacePlaceholderFootage() - Completed");
    const size_t cleaned = logCount("Vexo_RTFMJob::cleanup() Done");
    addAnswers(kDialog + "popup=1:3; click=link; press=Start\n"
                         "host | Output Committed Layers To: | choose=" + d + "/movie/Committed\n");
    host.reset(new HostProcess({}));
    run("open " + d + "/Layers.aep", 60);
    run("wait-menu " + kCommit + " enabled 120", 130);
    run("select Layers 0 1", 30);
    run("menu " + kCommit, 60);
    ASSERT_TRUE(waitForLog("Vexo_RTFMJob::cleanup() Done", 600, cleaned + 1)) << fgLogTail();
    run("render-queue", 300);
    EXPECT_EQ(0, host->finish("quit\n")) << host->output();
    EXPECT_EQ(finished + 1, logCount("Commit To Disk: We're finished our Render.")) << fgLogTail();
    EXPECT_EQ(replaced + 1, logCount("replacePlaceholderFootage() - Completed")) << fgLogTail();
    // Every frame of the span, numbered by the host from the composition's
    // start, and none beyond the composition's end.
    for (size_t k = 0; k < c.committed; ++k) {
      char file[64];
      snprintf(file, sizeof file, "/movie/Committed_%05zu.png", k);
      EXPECT_TRUE(exists(d + file)) << file;
    }
    EXPECT_LE(listFolder(d + "/movie").size(), 40u);
    EXPECT_EQ(40u, listFolder(d + "/out/frames").size());
    for (const std::string& f : listFolder(before + "/out/frames")) {
      const int diff = largestChannelDifference(before + "/out/frames/" + f, d + "/out/frames/" + f);
      EXPECT_GE(diff, 0) << f;
      EXPECT_LE(diff, 2) << f;
    }
  }
  EXPECT_EQ(std::string::npos, fgLog().find("Unable to import the committed layers")) << fgLogTail();
}

}  // namespace
