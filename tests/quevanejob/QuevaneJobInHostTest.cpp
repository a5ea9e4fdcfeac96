// The Quevane queue job in real processes: the user's host with the plug-in,
// two background instances and the staged Quevane window. The host's queued
// render items move into "RQ.txt" with a copy of the project, the host lets
// go of them, the instances render them, and the history keeps the result;
// Pause, Continue and Stop pressed in the window reach the job; a host
// killed mid-item loses no queue item.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HeldThreadSession.h"
#include "HostHarness.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneRecords.h"
#include "TestComphost.h"
#include "TestFiles.h"
#include "Vexo_RIFXRQProperties.h"
#include "Vexo_RenderQueueItem.h"

namespace {

using namespace pluginhost;

const std::string kQuevane = "Ambrel Pro - Quevane";

struct RQEntry {
  std::string tmpl;    // output-module template
  std::string path;    // output path below the work folder's "out"
  std::string status;  // "queued" or "unqueued"
};

// A composition with a costly noise solid; every item writes below "out".
std::string projectJson(int frames, int cost, const std::vector<RQEntry>& items, bool activeComp = false) {
  std::ostringstream j;
  j << R"({"items": [)" << grainAndMainItems(96, 54, frames, cost) << R"(],
  "renderQueue": [)";
  for (size_t i = 0; i < items.size(); ++i) {
    j << (i ? ",\n" : "") << R"({"comp": "Main", "status": ")" << items[i].status
      << R"(", "logType": "perFrame", "outputModules": [{"template": ")" << items[i].tmpl << R"(", "path": "out/)"
      << items[i].path << R"("}]})";
  }
  j << "]" << (activeComp ? R"(, "activeItem": "Main")" : "") << "}";
  return j.str();
}

using testhome::listFolder;

// What the test reads of a stored queue item.
struct StoredItem {
  std::string status, uid, projectCopy, comp, originalProject, output;
  int aeRQItem = -1, started = -1, duration = -1, pauseFrames = -1, startFrame = -1, endFrame = -1, sequence = -1;
  int outputModules = 0;
};

std::vector<StoredItem> storedItems(bool history) {
  std::unique_ptr<TarkuPISSRenderQueue> queue(history ? new TarkuPISSRenderQueueHistory() : new TarkuPISSRenderQueue());
  std::vector<StoredItem> out;
  if (!queue->StartTransaction()) return out;
  queue->CloseFileIfOpen();
  queue->PrepareRenderQueueList();
  while (TarkuPISSRenderQueueItem* item = queue->GetNextRenderQueueItemInList()) {
    StoredItem s;
    s.status = TarkuQVQGetStatus(item);
    s.uid = TarkuQVQItemUID(item);
    s.projectCopy = TarkuQVQGetString(item, "KeyValuePair", "TarkuProjectPath");
    s.originalProject = TarkuQVQGetString(item, "KeyValuePair", "OriginalProjectPath");
    s.comp = TarkuQVQGetString(item, "KeyValuePair", "Comp");
    item->GetItem(&s.aeRQItem, "DynamicKVP", "AERQItem");
    item->GetItem(&s.started, "DynamicKVP", "QVQTimeStarted");
    item->GetItem(&s.duration, "DynamicKVP", "QVQTimeDuration");
    item->GetItem(&s.pauseFrames, "DynamicKVP", "PauseFramesCompleted");
    item->GetItem(&s.startFrame, "KeyValuePair", "StartFrameVal");
    item->GetItem(&s.endFrame, "KeyValuePair", "EndFrameVal");
    item->GetItem(&s.sequence, "KeyValuePair", "SEFCompatible");
    item->PrepareOuputModuleList();
    while (TarkuPISSRenderQueueItemOutputModule* module = item->GetNextOutputModuleInList()) {
      if (!s.outputModules++) {
        char* path = nullptr;
        if (module->GetItem(&path, "OutputSettings", "OutputToPath") && path) s.output = path;
        free(path);
      }
    }
    out.push_back(s);
  }
  return out;
}

class QuevaneJobInHost : public HostSession {
 protected:
  void SetUp() override {
    HostSession::SetUp();
    takeSnapshots();
    mkdir((work + "/out").c_str(), 0700);
    writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}});
    TarkuPISSConfig::initializePISSConfig();
  }
  void writeProject(const std::string& json, const std::vector<std::string>& folders) {
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", json));
    for (const std::string& f : folders) mkdir((work + "/out/" + f).c_str(), 0700);
  }
  // The host with the plug-in builds and saves the project and waits until
  // the instances are ready.
  void startHost(bool build) {
    host.reset(new HostProcess({}));
    if (build) {
      run("new " + work + "/project.json", 30);
      run("save " + project(), 30);
    } else {
      run("open " + project(), 30);
    }
    run("wait-menu " + kQuevane + " enabled 90", 100);
  }
  std::string project() const { return work + "/Project.aep"; }
  // The same project rendered by the host alone (no plug-in) into
  // "alone/<folder>".
  void renderAlone(const std::vector<RQEntry>& items, int frames, int cost) {
    const std::string alone = work + "/alone";
    mkdir(alone.c_str(), 0700);
    mkdir((alone + "/out").c_str(), 0700);
    mkdir((alone + "/plugins").c_str(), 0700);
    std::vector<RQEntry> queued;
    for (RQEntry e : items) {
      e.status = "queued";
      queued.push_back(e);
      mkdir((alone + "/out/" + e.path.substr(0, e.path.find('/'))).c_str(), 0700);
    }
    ASSERT_TRUE(testhome::writeFile(alone + "/project.json", projectJson(frames, cost, queued)));
    HostProcess plain({"--plugins", alone + "/plugins"});
    plain.send("new " + alone + "/project.json\nrender-queue\n");
    ASSERT_TRUE(plain.waitForOutput("render-queue => ok", 300)) << plain.output();
    EXPECT_EQ(0, plain.finish("quit\n"));
  }

  // Appends a finished item to "RQ.txt", as another process would.
  static void addFinishedItem(const char* comp) {
    auto* item = new TarkuPISSRenderQueueItem();
    item->Add("KeyValuePair", "ProjectName", "Old.aep");
    item->Add("KeyValuePair", "Comp", comp);
    item->Add("DynamicKVP", "Status", "Done");
    TarkuQVQAssignItemUID(item);
    TarkuPISSRenderQueue queue;
    ASSERT_TRUE(queue.StartTransaction());
    queue.AddNewRenderQueueItem(item);
    ASSERT_EQ(1, queue.Commit());
  }
};

// The frame files of an image sequence "f_#####.tif" in folder.
std::vector<std::string> frameFiles(const std::string& folder) {
  std::vector<std::string> names = listFolder(folder);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST_F(QuevaneJobInHost, QueuedSequenceItemMovesIntoTheQueueAndTheInstancesRenderIt) {
  // Long enough an item that the Pause pressed at its first frames lands
  // while it renders, on a busy machine too.
  const int frames = 90, cost = 500;
  const std::vector<RQEntry> items = {{"TIFF Sequence", "a/f_[#####].tif", "unqueued"},
                                      {"TIFF Sequence", "b/f_[#####].tif", "queued"},
                                      {"TIFF Sequence", "c/f_[#####].tif", "queued"}};
  writeProject(projectJson(frames, cost, items), {"a", "b", "c"});
  startHost(true);
  run("menu " + kQuevane, 60);

  // Only the queued host items are in the queue, with its records and a copy
  // of the project in the queue's project folder; the host let go of it.
  ASSERT_TRUE(waitForLog("TarkuQuevaneJob::addItemsToThePersistentInformageStore() complete", 60)) << fgLog();
  const std::string info = rqInfo();
  EXPECT_NE(std::string::npos, info.find("1 \"Main\" status 1")) << info;
  EXPECT_NE(std::string::npos, info.find("2 \"Main\" status 1")) << info;
  EXPECT_NE(std::string::npos, info.find("3 \"Main\" status 1")) << info;
  run("save " + work + "/After.aep", 30);
  {
    Vexo_RIFXRQProperties reader({25.0, 25.0, 25.0});
    ASSERT_NO_THROW(reader.parse((work + "/After.aep").c_str()));
    ASSERT_EQ(3u, reader.getRenderQueueItems().size());
    for (Vexo_RenderQueueItem* item : reader.getRenderQueueItems()) EXPECT_EQ(1, item->progress->readStatus);
  }

  // The window follows the render: the item being rendered with its
  // progress, the next one in the list.
  ASSERT_TRUE(waitForLog("SEQUENCE PERCENT DONE:[", 120)) << fgLog();
  ASSERT_TRUE(drive("press=Pause"));
  ASSERT_TRUE(waitForLog("Received a Pause request from the GUI.", 60));
  std::vector<StoredItem> queued;
  ASSERT_TRUE(waitUntil([&] {
    queued = storedItems(false);
    return queued.size() == 2 && queued[0].status == "Paused";
  }, 60));
  EXPECT_EQ("Queued", queued[1].status);
  EXPECT_EQ(2, queued[1].aeRQItem);
  EXPECT_EQ(queued[0].projectCopy, queued[1].projectCopy);
  EXPECT_NE(queued[0].uid, queued[1].uid);
  EXPECT_GE(queued[0].pauseFrames, 1);
  EXPECT_EQ(1, queued[0].aeRQItem);
  EXPECT_EQ(0, queued[0].startFrame);
  EXPECT_EQ(frames - 1, queued[0].endFrame);
  EXPECT_EQ(1, queued[0].sequence);
  EXPECT_EQ("Main", queued[0].comp);
  EXPECT_EQ(1, queued[0].outputModules);
  EXPECT_EQ(32u, queued[0].uid.size());
  EXPECT_NE(std::string::npos, queued[0].projectCopy.find("/RQProjects/APro2QVQProject_")) << queued[0].projectCopy;
  EXPECT_TRUE(exists(queued[0].projectCopy));
  ASSERT_TRUE(drive("snapshot=quevane-job-paused"));
  EXPECT_FALSE(testhome::readFile(snapshots + "/quevane-job-paused.png").empty());

  ASSERT_TRUE(drive("press=Continue"));
  // The window's Continue asks for a start, which resumes a paused job: the
  // item is rendering again, or has already rendered its last frames and
  // gone into the history.
  ASSERT_TRUE(waitForLog("Received Start while Paused. Treating as a Resume.", 60)) << fgLogTail();
  const std::string firstUid = queued[0].uid;
  ASSERT_TRUE(waitUntil([&] {
    const std::vector<StoredItem> now = storedItems(false);
    if (!now.empty() && now[0].uid == firstUid) return now[0].status == "Rendering";
    const std::vector<StoredItem> done = storedItems(true);
    return !done.empty() && done[0].uid == firstUid;
  }, 60)) << fgLogTail();

  // Meanwhile this process edits the queue file as Quevane would: the
  // job's own edits keep the item.
  addFinishedItem("Other");

  // Done: the history holds the items with their times, in render order;
  // only the other process's item is left in the queue.
  ASSERT_TRUE(waitForLog("TarkuQuevaneJob::~TarkuQuevaneJob() complete.", 300)) << fgLog();
  ASSERT_EQ(1u, storedItems(false).size());
  EXPECT_EQ("Other", storedItems(false)[0].comp);
  std::vector<StoredItem> done = storedItems(true);
  ASSERT_EQ(2u, done.size());
  for (size_t k = 0; k < done.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ("Done", done[k].status);
    EXPECT_GT(done[k].started, 1600000000);
    EXPECT_GE(done[k].duration, 0);
    EXPECT_EQ(queued[k].uid, done[k].uid);
  }
  EXPECT_NE(std::string::npos, history().find("Completed Quevane of item 1")) << history();
  EXPECT_NE(std::string::npos, history().find("Ambrel Pro rendered 2 items.")) << history();
  ASSERT_TRUE(drive("press=Show History"));
  ASSERT_TRUE(drive("snapshot=quevane-job-history"));
  EXPECT_FALSE(testhome::readFile(snapshots + "/quevane-job-history.png").empty());

  // The unqueued item wrote nothing; the queued ones equal the host's own
  // render of the same items.
  EXPECT_TRUE(listFolder(work + "/out/a").empty());
  renderAlone({items[1], items[2]}, frames, cost);
  for (const char* folder : {"/b/", "/c/"}) {
    const std::vector<std::string> ours = frameFiles(work + "/out" + folder);
    const std::vector<std::string> theirs = frameFiles(work + "/alone/out" + folder);
    ASSERT_EQ(size_t(frames), theirs.size()) << folder;
    ASSERT_EQ(theirs, ours) << folder;
    for (const std::string& name : ours) {
      SCOPED_TRACE(folder + name);
      const std::string a = testhome::readFile(work + "/out" + folder + name);
      EXPECT_GT(a.size(), 100u);
      EXPECT_TRUE(a == testhome::readFile(work + "/alone/out" + folder + name));
    }
  }
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

TEST_F(QuevaneJobInHost, StopPressedInQuevaneEndsTheItemUserStopped) {
  writeProject(projectJson(200, 600, {{"TIFF Sequence", "s/f_[#####].tif", "queued"}}), {"s"});
  startHost(true);
  run("menu " + kQuevane, 60);
  ASSERT_TRUE(waitForLog("SEQUENCE PERCENT DONE:[", 120)) << fgLog();
  // Paused first, so that the item cannot end before the stop arrives.
  ASSERT_TRUE(drive("press=Pause"));
  ASSERT_TRUE(waitForLog("Received a Pause request from the GUI.", 60));
  addAnswers("Quevane | Are you sure you want to stop Quevane rendering? | press=Yes\n");
  ASSERT_TRUE(drive("press=Stop"));
  ASSERT_TRUE(waitForLog("GUI is telling us to stop.", 60)) << fgLog();
  ASSERT_TRUE(waitForLog("TarkuQuevaneJob::~TarkuQuevaneJob() complete.", 120)) << fgLog();
  EXPECT_TRUE(storedItems(false).empty());
  std::vector<StoredItem> stopped = storedItems(true);
  ASSERT_EQ(1u, stopped.size());
  EXPECT_EQ("UserStopped", stopped[0].status);
  EXPECT_GT(stopped[0].started, 1600000000);
  EXPECT_GE(stopped[0].duration, 0);
  EXPECT_EQ(1u, logCount("Sending a Cleanup event to our Worker[0]."));
  EXPECT_EQ(std::string::npos, fgLog().find("Processing an error event.")) << fgLog();
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

TEST_F(QuevaneJobInHost, StopInTheHostLeavesTheItemUserStoppedUntilTheNextStart) {
  const std::string kStop = "Ambrel Pro - Stop" + std::string(29, ' ') + "Shift+\x11+X";
  writeProject(projectJson(200, 600, {{"TIFF Sequence", "h/f_[#####].tif", "queued"}}), {"h"});
  startHost(true);
  run("menu " + kQuevane, 60);
  ASSERT_TRUE(waitForLog("SEQUENCE PERCENT DONE:[", 120)) << fgLog();
  run("menu " + kStop, 60);
  ASSERT_TRUE(waitForLog("TarkuQuevaneJob::~TarkuQuevaneJob() complete.", 120)) << fgLog();
  // The Stop's record is the store thread's: it lands once the queue's
  // lock is free, the Stop itself waits for none.
  ASSERT_TRUE(waitForLog("The Quevane record of item 0 is written: UserStopped.", 120)) << fgLogTail();
  std::vector<StoredItem> left = storedItems(false);
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ("UserStopped", left[0].status);
  EXPECT_GT(left[0].started, 1600000000);
  EXPECT_GE(left[0].duration, 0);
  EXPECT_TRUE(storedItems(true).empty());
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();

  // The next start moves it to the history.
  startHost(false);
  ASSERT_TRUE(waitUntil([&] { return storedItems(false).empty(); }, 60));
  std::vector<StoredItem> moved = storedItems(true);
  ASSERT_EQ(1u, moved.size());
  EXPECT_EQ(left[0].uid, moved[0].uid);
  EXPECT_EQ("UserStopped", moved[0].status);
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

TEST_F(QuevaneJobInHost, APreviewPreEmptsTheQueueWhichStartsAgainAfterIt) {
  const std::string kFastPreview = "Ambrel - Fast Preview" + std::string(23, ' ') + "Shift+Space";
  writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}, {"ambrel.show.preemption.warning", "0"},
                 {"ambrel.preview.type", "1"}, {"ambrel.preview.use.foreground", "0"}});
  // Long enough that the preview asked for at the first frames finds the
  // item still rendering, on a busy machine too.
  const int frames = 120;
  writeProject(projectJson(frames, 500, {{"TIFF Sequence", "p/f_[#####].tif", "queued"}}, true), {"p"});
  startHost(true);
  run("menu " + kQuevane, 60);
  ASSERT_TRUE(waitForLog("SEQUENCE PERCENT DONE:[", 120)) << fgLog();
  run("menu " + kFastPreview, 60);
  ASSERT_TRUE(waitForLog("Stopping Quevane.", 60)) << fgLog();
  ASSERT_TRUE(waitForLog("TarkuQuevaneJob::~TarkuQuevaneJob() complete.", 120)) << fgLog();
  ASSERT_TRUE(waitForLog("The Quevane record of item 0 is written: Queued.", 120)) << fgLogTail();
  // The interrupted item waits for the restart, queued again.
  std::vector<StoredItem> requeued = storedItems(false);
  ASSERT_EQ(1u, requeued.size());
  EXPECT_EQ("Queued", requeued[0].status);
  // The preview renders (a preview that pre-empted the queue is not played
  // back), then the queue job starts again and renders the item.
  ASSERT_TRUE(waitForLog("Preview Job is done", 240)) << fgLogTail();
  ASSERT_TRUE(waitForLog("TarkuQuevaneJob::~TarkuQuevaneJob() complete.", 300, 2)) << fgLogTail();
  EXPECT_TRUE(storedItems(false).empty());
  std::vector<StoredItem> done = storedItems(true);
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ("Done", done[0].status);
  EXPECT_EQ(requeued[0].uid, done[0].uid);
  EXPECT_EQ(size_t(frames), listFolder(work + "/out/p").size());
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
  // Quevane reloaded its queue once, when the host's item moved into it:
  // the pre-emption's stop does not ask for a reload.
  const std::string quevaneLog = testhome::readFile(std::string(getenv("TMPDIR")) + "/AmbrelPro-qvq.log");
  size_t reloads = 0;
  for (size_t at = quevaneLog.find("IPC initiailize"); at != std::string::npos;
       at = quevaneLog.find("IPC initiailize", at + 1))
    ++reloads;
  EXPECT_EQ(1u, reloads) << quevaneLog;
}

TEST_F(QuevaneJobInHost, AHostKilledMidItemLosesNoQueueItemAndFinishedItemsMoveToTheHistory) {
  // Long enough that the kill at the first frames finds the item rendering.
  const int frames = 90;
  writeProject(projectJson(frames, 500, {{"TIFF Sequence", "k/f_[#####].tif", "queued"}}), {"k"});
  startHost(true);
  run("menu " + kQuevane, 60);
  ASSERT_TRUE(waitForLog("SEQUENCE PERCENT DONE:[", 120)) << fgLog();
  const pid_t first = host->pid();
  ASSERT_EQ(0, kill(first, SIGKILL));
  host.reset();

  // The item waits in the queue, still queued, its project copy in place.
  std::vector<StoredItem> left = storedItems(false);
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ("Queued", left[0].status);
  EXPECT_TRUE(exists(left[0].projectCopy));
  // A finished item another run left in "RQ.txt".
  addFinishedItem("Old");

  // The next start moves the finished item; Render in Quevane renders the
  // item that was cut short.
  startHost(false);
  ASSERT_TRUE(waitUntil([&] { return storedItems(false).size() == 1 && storedItems(true).size() == 1; }, 60));
  EXPECT_EQ("Old", storedItems(true)[0].comp);
  ASSERT_TRUE(drive("press=Render"));
  ASSERT_TRUE(waitForLog("TarkuQuevaneJob::~TarkuQuevaneJob() complete.", 300)) << fgLog();
  EXPECT_TRUE(storedItems(false).empty());
  std::vector<StoredItem> all = storedItems(true);
  ASSERT_EQ(2u, all.size());
  EXPECT_EQ("Done", all[1].status);
  EXPECT_EQ(left[0].uid, all[1].uid);
  EXPECT_EQ(size_t(frames), listFolder(work + "/out/k").size());
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// A queued item whose file gained a stray "{" right after its "{" (its
// records then stand inside that brace): the next start's move of a
// finished item writes the queue without losing the item's records, and
// the next run picks the item by its status (no "invalid render queue
// item" removal), renders it and moves it to the history under its own
// identifier.
TEST_F(QuevaneJobInHost, AnItemWithAStrayBraceAmongItsRecordsRendersAtTheNextRun) {
  const int frames = 90;
  writeProject(projectJson(frames, 500, {{"TIFF Sequence", "s/f_[#####].tif", "queued"}}), {"s"});
  startHost(true);
  run("menu " + kQuevane, 60);
  ASSERT_TRUE(waitForLog("SEQUENCE PERCENT DONE:[", 120)) << fgLog();
  ASSERT_EQ(0, kill(host->pid(), SIGKILL));
  host.reset();
  std::vector<StoredItem> left = storedItems(false);
  ASSERT_EQ(1u, left.size());
  ASSERT_EQ("Queued", left[0].status);
  const std::string uid = left[0].uid;
  ASSERT_FALSE(uid.empty());
  addFinishedItem("Old");
  const std::string queueFile = TarkuPISSRenderQueue().getPathToQueueFile();
  std::string text = testhome::readFile(queueFile);
  ASSERT_EQ(0u, text.find("{\n"));
  text.insert(2, "\t{\n");
  ASSERT_TRUE(testhome::writeFile(queueFile, text));

  startHost(false);
  ASSERT_TRUE(waitUntil([&] { return storedItems(true).size() == 1; }, 60));
  EXPECT_EQ("Old", storedItems(true)[0].comp);
  left = storedItems(false);
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ("Queued", left[0].status);
  EXPECT_EQ(uid, left[0].uid);
  ASSERT_TRUE(drive("press=Render"));
  ASSERT_TRUE(waitForLog("TarkuQuevaneJob::~TarkuQuevaneJob() complete.", 300)) << fgLog();
  EXPECT_EQ(0u, recordCount("invalid render queue item")) << testhome::readFile(record);
  EXPECT_TRUE(storedItems(false).empty());
  const std::vector<StoredItem> all = storedItems(true);
  ASSERT_EQ(2u, all.size());
  EXPECT_EQ("Done", all[1].status);
  EXPECT_EQ(uid, all[1].uid);
  EXPECT_EQ(size_t(frames), listFolder(work + "/out/s").size());
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// Two queue items A (rendering "a") and B (rendering "b") share an
// identifier (a copied or restored item), and a paused item P stands above
// A. The store thread is held right before it writes A's end; P is removed
// as Quevane removes it, so that A and B each stand one place higher; then
// the end is let go. It lands in A alone: A goes to the history Done with
// every frame of "a", B stays in the queue with an identifier of its own
// until the job renders "b", and A's frames are never deleted nor written
// again.
class QuevaneIdentityInHost : public HeldThreadSession {
 protected:
  void SetUp() override {
    HeldThreadSession::SetUp();
    mkdir((work + "/out").c_str(), 0700);
    ASSERT_NO_FATAL_FAILURE(startWithHold("2"));
    TarkuPISSConfig::initializePISSConfig();
  }
  // Each frame file of folder with its inode and change time: a file
  // deleted and written again is another file.
  static std::map<std::string, std::pair<ino_t, long long>> fileIdentities(const std::string& folder) {
    std::map<std::string, std::pair<ino_t, long long>> out;
    for (const std::string& name : listFolder(folder)) {
      struct stat st;
      if (stat((folder + "/" + name).c_str(), &st) == 0)
        out[name] = {st.st_ino, (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    }
    return out;
  }
};

TEST_F(QuevaneIdentityInHost, ARemoveAboveTheRenderingItemLeavesItsEndInItAndItsCopyQueued) {
  const int frames = 40, cost = 500;
  ASSERT_TRUE(testhome::writeFile(work + "/project.json",
                                  projectJson(frames, cost, {{"TIFF Sequence", "a/f_[#####].tif", "queued"},
                                                             {"TIFF Sequence", "b/f_[#####].tif", "queued"}})));
  for (const char* folder : {"a", "b"}) mkdir((work + "/out/" + folder).c_str(), 0700);
  const std::string project = work + "/Project.aep";
  // The items move into the queue; the host is killed at the first frames,
  // so that they wait there for Quevane's Render.
  host.reset(new HostProcess({}));
  run("new " + work + "/project.json", 30);
  run("save " + project, 30);
  run("wait-menu " + kQuevane + " enabled 90", 100);
  run("menu " + kQuevane, 60);
  ASSERT_TRUE(waitForLog("SEQUENCE PERCENT DONE:[", 120)) << fgLog();
  ASSERT_EQ(0, kill(host->pid(), SIGKILL));
  host.reset();

  // P (a copy of the second item, paused), A, and B (the second item
  // carrying A's identifier), as a copy and an earlier run leave them.
  std::string queuePath;
  std::vector<std::string> texts;
  {
    TarkuPISSRenderQueue queue;
    queuePath = queue.getPathToQueueFile();
    ASSERT_TRUE(queue.StartTransaction());
    queue.CloseFileIfOpen();
    queue.PrepareRenderQueueList();
    while (TarkuPISSRenderQueueItem* item = queue.GetNextRenderQueueItemInList()) {
      texts.emplace_back();
      item->write(&texts.back());
    }
  }
  const std::vector<StoredItem> moved = storedItems(false);
  ASSERT_EQ(2u, texts.size());
  ASSERT_EQ(2u, moved.size());
  const std::string uid = moved[0].uid;
  auto with = [&](size_t which, const std::string& status, const std::string& itemUid) {
    std::string text = texts[which];
    const size_t at = text.find("\tStatus ");
    text.replace(at, text.find('\n', at) - at, "\tStatus " + status);
    const size_t u = text.find(moved[which].uid);
    text.replace(u, moved[which].uid.size(), itemUid);
    return text;
  };
  const std::string uidP(32, 'e');
  ASSERT_TRUE(testhome::writeFile(queuePath, with(1, "Paused", uidP) + with(0, "Queued", uid) +
                                                 with(1, "Queued", uid)));
  ASSERT_EQ(3u, storedItems(false).size());

  // The store thread is held right before it writes A's end.
  startHeldAfter("Recording Quevane item 1: Done.");
  run("open " + project, 30);
  run("wait-menu " + kQuevane + " enabled 90", 100);
  ASSERT_TRUE(drive("press=Render"));
  ASSERT_TRUE(waitHeld()) << fgLogTail();
  // The pick gave B its own identifier before it chose A.
  std::vector<StoredItem> now = storedItems(false);
  ASSERT_EQ(3u, now.size());
  EXPECT_EQ(uid, now[1].uid);
  EXPECT_EQ(0, now[1].aeRQItem);
  const std::string uidB = now[2].uid;
  EXPECT_NE(uid, uidB);
  EXPECT_EQ(32u, uidB.size());
  EXPECT_EQ("Queued", now[2].status);
  EXPECT_EQ(1, now[2].aeRQItem);
  EXPECT_NE(std::string::npos, fgLog().find("of an item before it; it is given its own, " + uidB)) << fgLogTail();

  // Quevane's Remove of P, as Quevane does it: A and B stand one higher.
  {
    TarkuPISSRenderQueue queue;
    ASSERT_TRUE(queue.StartTransaction());
    int p = -1;
    ASSERT_TRUE(TarkuQVQFindItem(&queue, {uidP, 1}, &p));
    ASSERT_TRUE(queue.DeleteRenderQueueItem(p));
    ASSERT_EQ(1, queue.Commit());
  }
  ASSERT_NO_FATAL_FAILURE(release());

  // A's end lands in A; B waits in the queue with its own identifier.
  std::vector<StoredItem> history;
  ASSERT_TRUE(waitUntil([&] {
    history = storedItems(true);
    return !history.empty();
  }, 300)) << fgLogTail();
  EXPECT_EQ(uid, history[0].uid);
  EXPECT_EQ(0, history[0].aeRQItem) << "A's end went into B";
  EXPECT_EQ("Done", history[0].status);
  EXPECT_EQ(std::string::npos, fgLog().find("Quevane record not written")) << fgLogTail();
  const auto keptA = fileIdentities(work + "/out/a");
  EXPECT_EQ(size_t(frames), keptA.size());
  bool waits = false;
  for (const StoredItem& item : storedItems(false))
    if (item.uid == uidB) waits = item.aeRQItem == 1 && (item.status == "Queued" || item.status == "Rendering");
  EXPECT_TRUE(waits) << "B waits in the queue with its own identifier";

  // The job goes on with B into "b"; A's frames stay the files they were.
  ASSERT_TRUE(waitForLog("TarkuQuevaneJob::~TarkuQuevaneJob() complete.", 300)) << fgLogTail();
  history = storedItems(true);
  ASSERT_EQ(2u, history.size());
  EXPECT_EQ(uid, history[0].uid);
  EXPECT_EQ(uidB, history[1].uid);
  EXPECT_EQ(1, history[1].aeRQItem);
  EXPECT_EQ("Done", history[1].status);
  EXPECT_TRUE(storedItems(false).empty());
  EXPECT_EQ(size_t(frames), listFolder(work + "/out/b").size());
  EXPECT_TRUE(keptA == fileIdentities(work + "/out/a")) << "A's frames were deleted or written again";
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// The first background instance killed at moments around the Quevane
// command: the job never waits for an instance that is gone. A request the
// dead instance cannot take ends the run as the instance's death does (the
// error row and notice, the item "Error" in the history); a death handled
// before the job sent its item leaves the item queued and sent to no
// instance, even when the job picked the item meanwhile; an instance
// already started again when the job sends simply renders. Each moment is
// reached by what the log or the process shows, never by a pause.
TEST_F(QuevaneJobInHost, AnInstanceKilledAroundTheCommandNeverLeavesTheJobWaiting) {
  const int frames = 30;
  const struct Case {
    const char* what;
    KillMoment moment;
  } cases[] = {
      {"killed, then the command at once", kKilledThenCommand},
      {"killed and its death noticed, then the command", kKilledAndReapedThenCommand},
      {"killed as soon as the command returned", kKilledWhenTheCommandReturned},
      {"killed once the job sent it the item", kKilledAfter},
  };
  std::string queueFile;
  {
    TarkuPISSRenderQueue queue;
    queueFile = queue.getPathToQueueFile();
  }
  std::string historyFile = queueFile;
  historyFile.replace(historyFile.rfind("RQ.txt"), std::string::npos, "RQ-History.txt");
  const std::string notice = "A problem has occurred. Ambrel Pro Quevane will not continue.";
  const std::string menu = "menu " + kQuevane;
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case its own host, work folder and queue; the plug-in's log and
    // the UI record go on.
    if (&c != cases) {
      work = testhome::makeTempDir("work");
      mkdir((work + "/out").c_str(), 0700);
    }
    unlink(queueFile.c_str());
    unlink(historyFile.c_str());
    const size_t logStart = fgLog().size();
    const size_t ended = logCount("TarkuQuevaneJob::~TarkuQuevaneJob() complete.");
    const size_t notices = recordCount(notice);
    writeProject(projectJson(frames, 500, {{"TIFF Sequence", "q/f_[#####].tif", "queued"}}), {"q"});
    startHost(true);
    ASSERT_TRUE(waitUntil([&] { return testhome::backgroundInstance(fgLog(), 1) > 0; }, 120)) << fgLogTail();
    const pid_t victim = testhome::backgroundInstance(fgLog(), 0);
    ASSERT_GT(victim, 0) << fgLogTail();
    ASSERT_NO_FATAL_FAILURE(sendKillingAt(c.moment, victim, menu, [&] {
      return fgLog().find("Sending a VexoProtocolRenderItemEvent to instance 0", logStart) != std::string::npos;
    }));
    bool wasRefused = false;
    ASSERT_NO_FATAL_FAILURE(giveAgainOnceEnabled(kQuevane, logStart, c.what, &wasRefused));
    // The run ends: before the change it waited for the dead instance for
    // as long as the user let it.
    ASSERT_TRUE(waitForLog("TarkuQuevaneJob::~TarkuQuevaneJob() complete.", 240, ended + 1)) << fgLogTail();
    const std::string log = fgLog().substr(logStart);
    const std::vector<StoredItem> queued = storedItems(false), done = storedItems(true);
    ASSERT_EQ(1u, queued.size() + done.size());
    const std::string outcome = queued.empty() ? done[0].status : "still " + queued[0].status;
    std::cout << c.what << ": " << outcome << std::endl;
    if (queued.empty() && done[0].status == "Done") {
      // Rendered by the instances: nothing went wrong.
      EXPECT_EQ(size_t(frames), listFolder(work + "/out/q").size());
      EXPECT_EQ(std::string::npos, log.find("Processing an error event.")) << fgLogTail();
    } else {
      // As after the instance's death: one error, told once; the item
      // failed, or was never started when the error came.
      EXPECT_TRUE(testhome::logTellsInstanceDeath(log))
          << fgLogTail();
      EXPECT_EQ(1u, count(history(), "occured while rendering")) << history();
      EXPECT_TRUE(waitUntil([&] { return recordCount(notice) == notices + 1; }, 60)) << testhome::readFile(record);
      if (queued.empty()) {
        EXPECT_EQ("Error", done[0].status);
      } else {
        // The job may have picked the item as the error stopped it; the
        // item then never reached an instance and wrote no frame.
        EXPECT_EQ("Queued", queued[0].status);
        EXPECT_EQ(std::string::npos, log.find("Sending Render requests to")) << fgLogTail();
        EXPECT_TRUE(listFolder(work + "/out/q").empty());
      }
    }
    // An item the job started has ended: only one never started is left.
    if (c.moment == kKilledAfter) {
      EXPECT_EQ("Error", outcome);
    }
    quitAndCheckNothingLeft(victim, wasRefused ? 2 : 0);
    host.reset();
  }
}

TEST_F(QuevaneJobInHost, AQueueFileReadOnlyInPartEndsTheRunAndIsNeverWrittenOver) {
  // Long enough that the Pause pressed at the first frames lands while the
  // item renders, on a busy machine too.
  const int frames = 90;
  writeProject(projectJson(frames, 500, {{"TIFF Sequence", "r/f_[#####].tif", "queued"}}), {"r"});
  startHost(true);
  run("menu " + kQuevane, 60);
  ASSERT_TRUE(waitForLog("SEQUENCE PERCENT DONE:[", 120)) << fgLog();
  // Paused, so that the item cannot end before the file is damaged.
  ASSERT_TRUE(drive("press=Pause"));
  ASSERT_TRUE(waitUntil([&] {
    std::vector<StoredItem> items = storedItems(false);
    return items.size() == 1 && items[0].status == "Paused";
  }, 60));
  // Another process leaves a line the store refuses after the item.
  std::string queueFile;
  {
    TarkuPISSRenderQueue queue;
    queueFile = queue.getPathToQueueFile();
  }
  const std::string damaged = testhome::readFile(queueFile) + "not an item\n";
  ASSERT_TRUE(testhome::writeFile(queueFile + ".new", damaged));
  ASSERT_EQ(0, rename((queueFile + ".new").c_str(), queueFile.c_str()));
  ASSERT_TRUE(drive("press=Continue"));

  // The item renders to its end, which cannot be recorded: the run ends
  // with the error row and notice, the item is not started again, its
  // frames are kept, and the file is left as it was.
  // Both say what failed and why, never an internal error.
  const std::string notice = "The end of a Quevane item could not be written to the Quevane queue: '" + queueFile +
                             "' is not read";
  ASSERT_TRUE(waitForLog("TarkuQuevaneJob::~TarkuQuevaneJob() complete.", 300)) << fgLogTail();
  EXPECT_NE(std::string::npos, fgLog().find(notice)) << fgLogTail();
  EXPECT_EQ(1u, logCount("Starting to render Background Item 0"));
  EXPECT_NE(std::string::npos, history().find("Quevane run ended")) << history();
  EXPECT_EQ(std::string::npos, history().find("Error 0 occured while rendering")) << history();
  EXPECT_TRUE(waitUntil([&] { return recordCount(notice) >= 1; }, 60)) << testhome::readFile(record);
  EXPECT_EQ(damaged, testhome::readFile(queueFile));
  EXPECT_TRUE(storedItems(true).empty());
  EXPECT_EQ(size_t(frames), listFolder(work + "/out/r").size());
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// "Ambrel Pro - Quevane" over a queue file that cannot be read whole, for
// each kind of damage: nothing is written (the file keeps its bytes, the
// host keeps its queued item), and the user gets the error row and a notice
// that name the queue file and what is wrong with it, not only the row
// "Items added: 0".
TEST_F(QuevaneJobInHost, AQueueFileThatCannotBeReadGetsAnErrorRowAndANoticeNamingIt) {
  writeProject(projectJson(10, 10, {{"TIFF Sequence", "d/f_[#####].tif", "queued"}}), {"d"});
  addFinishedItem("Whole");
  std::string queueFile;
  {
    TarkuPISSRenderQueue queue;
    queueFile = queue.getPathToQueueFile();
  }
  const std::string whole = testhome::readFile(queueFile);
  ASSERT_NE(std::string::npos, whole.find("Whole"));
  std::string historyFile = queueFile;
  historyFile.replace(historyFile.rfind("RQ.txt"), std::string::npos, "RQ-History.txt");
  const std::string item = "{\n\tKeyValuePair string\tComp Cut\n";
  const std::string module = "\t{\n\t\t{\n\t\t\tOutputSettings string\tOutputToPath /out/cut.mov\n";
  const struct Case {
    const char* name;
    std::string text;
    const char* why;  // the store's reason, in the notice
  } cases[] = {
      {"an item cut short", whole + item, "its item 2 has no closing '}' before the end of the file"},
      {"an output-module block cut short", whole + item + module,
       "its item 2 has no closing '}' before the end of the file"},
      {"a blank line inside an item", whole + item + "\n\t{\n\t}\n}\n", "its item 2 has a blank line"},
      {"binary bytes", std::string("\x00\x01\xff\xfe{\x00}\n\x7f\x80", 11),
       "a line before its first item stands outside any item"},
  };
  startHost(true);
  size_t run = 0;
  std::map<std::string, size_t> toldFor;  // the notices of each reason so far
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++run;
    ASSERT_TRUE(testhome::writeFile(queueFile, c.text));
    const std::string storedHistory = testhome::readFile(historyFile);
    this->run("wait-menu " + kQuevane + " enabled 90", 100);
    this->run("menu " + kQuevane, 60);
    ASSERT_TRUE(waitForLog("TarkuQuevaneJob::~TarkuQuevaneJob() complete.", 120, run)) << fgLogTail();
    EXPECT_EQ(run, logCount("Problem getting render queue items onto quevane queue."));
    // Told: the error row and the notice name the file.
    const std::string rows = history();
    size_t errorRows = 0;
    for (size_t at = rows.find(queueFile); at != std::string::npos; at = rows.find(queueFile, at + 1)) ++errorRows;
    EXPECT_EQ(run, errorRows) << rows;
    EXPECT_NE(std::string::npos, rows.find("Quevane queue could not be read")) << rows;
    const std::string notice = "Ambrel Pro could not read the Quevane queue: '" + queueFile + "' is not read: " +
                               c.why + "; it is left as it is. No item was added to it;";
    const size_t told = ++toldFor[c.why];
    EXPECT_TRUE(waitUntil([&] { return recordCount(notice) >= told; }, 60)) << testhome::readFile(record);
    // Nothing written: the file as it was, nothing in the history, the
    // host's item still queued.
    EXPECT_EQ(c.text, testhome::readFile(queueFile));
    EXPECT_EQ(storedHistory, testhome::readFile(historyFile));
    const std::string info = rqInfo();
    EXPECT_NE(std::string::npos, info.find("1 \"Main\" status 2")) << info;
  }
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// "Ambrel Pro - Quevane" over a queue that can be read but not written, for
// each place the move into the queue writes: the user gets the error row
// and a notice that name the file, nothing is added (the queue files keep
// their bytes, the host keeps its queued item), and the copy of an earlier
// item, whose number the missing counter would hand out again, keeps its
// project even though this run's copy was made and then removed. A queue
// lock that cannot be taken is told as what it is, not as a copy that could
// not be written. A counter at the highest number locks no later job out.
TEST_F(QuevaneJobInHost, AQueueThatCannotBeWrittenGetsAnErrorRowAndANoticeNamingTheFile) {
  writeProject(projectJson(10, 10, {{"TIFF Sequence", "w/f_[#####].tif", "queued"}}), {"w"});
  std::string queueFile, shadow, projects;
  {
    TarkuPISSRenderQueue queue;
    queueFile = queue.getPathToQueueFile();
    shadow = queue.getPathToShadowFile();
    projects = queue.getPathToProjectsFolder();
  }
  const std::string queueFolder = queueFile.substr(0, queueFile.rfind('/'));
  const std::string projectsFolder = projects.substr(0, projects.size() - 1);
  std::string historyFile = queueFile;
  historyFile.replace(historyFile.rfind("RQ.txt"), std::string::npos, "RQ-History.txt");
  // An earlier item in the history with its copy number 1; the counter is
  // gone (a queue folder restored from a backup).
  const std::string earlierCopy = projects + "APro2QVQProject_1.aep";
  const std::string earlierProject = "RIFX the earlier item's project";
  ASSERT_TRUE(testhome::writeFile(earlierCopy, earlierProject));
  {
    auto* item = new TarkuPISSRenderQueueItem();
    item->Add("KeyValuePair", "ProjectName", "Earlier.aep");
    item->Add("KeyValuePair", "TarkuProjectPath", earlierCopy.c_str());
    item->Add("KeyValuePair", "Comp", "Earlier");
    item->Add("DynamicKVP", "Status", "Done");
    TarkuQVQAssignItemUID(item);
    TarkuPISSRenderQueueHistory history;
    ASSERT_TRUE(history.StartTransaction());
    history.AddNewRenderQueueItem(item);
    ASSERT_EQ(1, history.Commit());
  }
  unlink((projects + "apro2-count.apr").c_str());

  const bool root = geteuid() == 0;
  const struct Case {
    const char* name;
    bool madeAsRoot;  // false where it takes permissions, which do not bind root
    std::function<void()> damage, repair;
    std::string notice;  // what the row and the notice say, up to the reason
    std::string file;    // the file they name
    const char* title = "Quevane queue could not be written";  // the row's title
  } cases[] = {
      {"the shadow file a folder", true,
       [&] {
         unlink(shadow.c_str());
         ASSERT_EQ(0, mkdir(shadow.c_str(), 0700));
       },
       [&] { ASSERT_EQ(0, rmdir(shadow.c_str())); }, "The Quevane queue file \"" + shadow + "\" could not be written",
       shadow},
      {"the project folder a file", true,
       [&] {
         ASSERT_EQ(0, rename(projectsFolder.c_str(), (projectsFolder + ".aside").c_str()));
         ASSERT_TRUE(testhome::writeFile(projectsFolder, "not a folder"));
       },
       [&] {
         ASSERT_EQ(0, unlink(projectsFolder.c_str()));
         ASSERT_EQ(0, rename((projectsFolder + ".aside").c_str(), projectsFolder.c_str()));
       },
       "The project could not be copied into the Quevane queue: \"" + projects, projects},
      {"a queue folder that cannot be written", false, [&] { ASSERT_EQ(0, chmod(queueFolder.c_str(), 0555)); },
       [&] { ASSERT_EQ(0, chmod(queueFolder.c_str(), 0755)); },
       "The Quevane queue file \"" + shadow + "\" could not be written (Permission denied)", shadow},
      // Nothing is tried while the queue's lock cannot be taken.
      {"the queue's lock file a folder", true,
       [&] {
         unlink((queueFile + ".lock").c_str());
         ASSERT_EQ(0, mkdir((queueFile + ".lock").c_str(), 0700));
       },
       [&] { ASSERT_EQ(0, rmdir((queueFile + ".lock").c_str())); },
       "The Quevane queue's lock file \"" + queueFile + ".lock\" could not be taken (Is a directory).",
       queueFile + ".lock",
       "Quevane queue could not be locked"},
  };
  startHost(true);
  size_t run = 0;
  std::map<std::string, size_t> toldFor;  // the notices of each reason so far
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (root && !c.madeAsRoot) continue;
    ++run;
    const std::string storedQueue = testhome::readFile(queueFile);
    const std::string storedHistory = testhome::readFile(historyFile);
    const size_t rowsBefore = [&] {
      const std::string rows = history();
      size_t n = 0;
      for (size_t at = rows.find(c.file); at != std::string::npos; at = rows.find(c.file, at + 1)) ++n;
      return n;
    }();
    const size_t noticesBefore = recordCount(c.notice);
    this->run("wait-menu " + kQuevane + " enabled 90", 100);
    c.damage();
    this->run("menu " + kQuevane, 60);
    ASSERT_TRUE(waitForLog("TarkuQuevaneJob::~TarkuQuevaneJob() complete.", 120, run)) << fgLogTail();
    c.repair();
    EXPECT_EQ(run, logCount("Problem getting render queue items onto quevane queue."));
    // Told: the error row and the notice name the file.
    const std::string rows = history();
    size_t named = 0;
    for (size_t at = rows.find(c.file); at != std::string::npos; at = rows.find(c.file, at + 1)) ++named;
    EXPECT_EQ(rowsBefore + 1, named) << rows;
    EXPECT_NE(std::string::npos, rows.find(c.title)) << rows;
    EXPECT_EQ(std::string::npos, rows.find("The project could not be copied into the Quevane queue: \"" + queueFile +
                                           ".lock"))
        << rows;
    EXPECT_TRUE(waitUntil([&] { return recordCount(c.notice) > noticesBefore; }, 60)) << testhome::readFile(record);
    // Nothing added: the queue files as they were, the host's item still
    // queued, no copy left but the earlier item's, which holds its project.
    EXPECT_EQ(storedQueue, testhome::readFile(queueFile));
    EXPECT_EQ(storedHistory, testhome::readFile(historyFile));
    const std::string info = rqInfo();
    EXPECT_NE(std::string::npos, info.find("1 \"Main\" status 2")) << info;
    EXPECT_EQ(earlierProject, testhome::readFile(earlierCopy));
    for (const std::string& name : listFolder(projectsFolder))
      EXPECT_TRUE(name == "APro2QVQProject_1.aep" || name == "apro2-count.apr") << name;
  }

  // The user empties the project folder by hand; a counter left at the
  // highest number locks no job out. The project queued next gets the
  // lowest copy number that no copy and no item names (not the history's
  // earlier item's, so "Send to AE" on that item can never find this
  // project in its place), and the counter stays as it was.
  for (const std::string& name : listFolder(projectsFolder)) ASSERT_EQ(0, unlink((projects + name).c_str()));
  ASSERT_TRUE(testhome::writeFile(projects + "apro2-count.apr", "2147483647\n"));
  this->run("wait-menu " + kQuevane + " enabled 90", 100);
  this->run("menu " + kQuevane, 60);
  ASSERT_TRUE(waitForLog("TarkuQuevaneJob::addItemsToThePersistentInformageStore() complete", 60)) << fgLogTail();
  ASSERT_TRUE(waitForLog("TarkuQuevaneJob::~TarkuQuevaneJob() complete.", 120, run + 1)) << fgLogTail();
  std::vector<StoredItem> items = storedItems(false), finished = storedItems(true);
  items.insert(items.end(), finished.begin(), finished.end());
  size_t named = 0;
  for (const StoredItem& item : items) {
    if (item.comp != "Main") continue;
    ++named;
    EXPECT_EQ(projects + "APro2QVQProject_2.aep", item.projectCopy);
  }
  EXPECT_EQ(1u, named);
  EXPECT_EQ("2147483647\n", testhome::readFile(projects + "apro2-count.apr"));
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

class QuevaneInABlankHome : public HostSession {};

TEST_F(QuevaneInABlankHome, QuevaneGetsTheLogPathAsOneArgument) {
  const std::string home = std::string(getenv("HOME")) + "/Ann Smith";
  ASSERT_EQ(0, mkdir(home.c_str(), 0700));
  ASSERT_EQ(0, mkdir((home + "/.config").c_str(), 0700));
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  writeSettings({{"ambrel.processes", "1"}, {"ambrel.logging", "1"}, {"ambrel.dev.logging", "1"}});
  host.reset(new HostProcess({}));
  // Quevane's arguments as it was started with them.
  std::vector<std::string> args;
  ASSERT_TRUE(waitUntil([&] {
    for (pid_t child : liveChildrenOf(host->pid())) {
      const std::string cmdline = testhome::readFile("/proc/" + std::to_string(child) + "/cmdline");
      if (cmdline.find("Quevane.app/") == std::string::npos) continue;
      args.clear();
      for (size_t at = 0; at < cmdline.size();) {
        const size_t end = cmdline.find('\0', at);
        args.push_back(cmdline.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? cmdline.size() : end + 1;
      }
      return true;
    }
    return false;
  }, 180)) << host->output();
  ASSERT_EQ(3u, args.size());
  EXPECT_EQ(logFile("ambPro2-fg.log"), args[1]);
  EXPECT_EQ("-devLogging", args[2]);
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// TIFF sequences of 24 frames in a project numbered from 1: one numbered
// from the project's starting frame, one from its module's start number 7,
// one of a composition whose display start is 10; each written over a
// folder holding the files 0 to 40 of an earlier render, with skip existing
// files off. The queue's render replaces and keeps exactly the files that
// comphost alone replaces and keeps.
TEST_F(QuevaneJobInHost, OldSequenceFilesAreReplacedAndKeptAsTheHostNumbersThem) {
  const std::string json = R"({"timeDisplay": {"type": "frames", "timebase": 25, "startingFrame": 1},
  "items": [
    {"type": "solid", "name": "Grain", "width": 48, "height": 32, "color": [1, 0.4, 0], "pattern": "noise", "cost": 300},
    {"type": "comp", "name": "Main", "width": 48, "height": 32, "frameRate": 25, "duration": 24,
     "layers": [{"source": "Grain"}]},
    {"type": "comp", "name": "Shifted", "width": 48, "height": 32, "frameRate": 25, "duration": 24, "displayStart": 10,
     "layers": [{"source": "Grain"}]}],
  "renderQueue": [
    {"comp": "Main", "outputModules": [{"template": "TIFF Sequence", "path": "out/a/a_[#####].tif"}]},
    {"comp": "Main", "outputModules": [{"template": "TIFF Sequence", "path": "out/b/b_[#####].tif", "startNumber": 7}]},
    {"comp": "Shifted", "outputModules": [{"template": "TIFF Sequence", "path": "out/c/c_[#####].tif"}]}]})";
  struct Folder {
    const char* name;
    int first, last;  // the files the host writes
  };
  const Folder folders[] = {{"a", 1, 24}, {"b", 7, 30}, {"c", 1, 24}};
  auto fileName = [](const char* prefix, int n) {
    char name[32];
    snprintf(name, sizeof name, "%s_%05d.tif", prefix, n);
    return std::string(name);
  };
  auto earlierRender = [&](const std::string& out) {
    for (const Folder& f : folders) {
      mkdir((out + "/" + f.name).c_str(), 0700);
      for (int n = 0; n <= 40; ++n)
        ASSERT_TRUE(testhome::writeFile(out + "/" + f.name + "/" + fileName(f.name, n), "earlier " + std::to_string(n)));
    }
  };

  // comphost alone over the files of the earlier render.
  const std::string alone = work + "/alone";
  mkdir(alone.c_str(), 0700);
  mkdir((alone + "/out").c_str(), 0700);
  mkdir((alone + "/plugins").c_str(), 0700);
  earlierRender(alone + "/out");
  ASSERT_TRUE(testhome::writeFile(alone + "/project.json", json));
  {
    HostProcess plain({"--plugins", alone + "/plugins"});
    plain.send("new " + alone + "/project.json\nrender-queue\n");
    ASSERT_TRUE(plain.waitForOutput("render-queue => ok", 300)) << plain.output();
    EXPECT_EQ(0, plain.finish("quit\n"));
  }

  // The same project through the queue.
  earlierRender(work + "/out");
  writeProject(json, {});
  startHost(true);
  run("menu " + kQuevane, 60);
  ASSERT_TRUE(waitForLog("TarkuQuevaneJob::~TarkuQuevaneJob() complete.", 300)) << fgLog();
  const std::vector<StoredItem> done = storedItems(true);
  ASSERT_EQ(3u, done.size());
  for (const StoredItem& item : done) EXPECT_EQ("Done", item.status);
  EXPECT_EQ(10, done[2].startFrame) << "the queue counts the frames from the display start";

  for (const Folder& f : folders) {
    SCOPED_TRACE(f.name);
    const std::vector<std::string> theirs = frameFiles(alone + "/out/" + f.name);
    ASSERT_EQ(41u, theirs.size());
    EXPECT_EQ(theirs, frameFiles(work + "/out/" + f.name));
    for (int n = 0; n <= 40; ++n) {
      const std::string name = fileName(f.name, n);
      SCOPED_TRACE(name);
      const std::string want = testhome::readFile(alone + "/out/" + f.name + "/" + name);
      if (n >= f.first && n <= f.last) {
        EXPECT_GT(want.size(), 100u) << "comphost replaces the files it writes";
      } else {
        EXPECT_EQ("earlier " + std::to_string(n), want) << "comphost keeps the files it does not write";
      }
      EXPECT_TRUE(want == testhome::readFile(work + "/out/" + f.name + "/" + name)) << "not as comphost alone leaves it";
    }
  }
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

TEST_F(QuevaneJobInHost, MovieAndSequenceItemsRenderOneAfterTheOther) {
  {
    const std::string command = "nm -C '" + kPlugin7 + "' > '" + work + "/nm.txt' 2>/dev/null";
    ASSERT_EQ(0, system(command.c_str()));
  }
  const std::string symbols = testhome::readFile(work + "/nm.txt");
  if (symbols.find("Vexo_FrameRenderWorker::") == std::string::npos ||
      symbols.find("Vexo_FrameEncoderWorker::") == std::string::npos)
    GTEST_SKIP() << "the frame render and encoder workers are not part of this build: movie items cannot render yet";

  const int frames = 20, cost = 200;
  const std::vector<RQEntry> items = {{"Lossless", "m/movie.mov", "queued"}, {"PNG Sequence", "p/f_[#####].png", "queued"}};
  writeProject(projectJson(frames, cost, items), {"m", "p"});
  startHost(true);
  run("menu " + kQuevane, 60);
  ASSERT_TRUE(waitForLog("TarkuQuevaneJob::~TarkuQuevaneJob() complete.", 300)) << fgLog();
  std::vector<StoredItem> done = storedItems(true);
  ASSERT_EQ(2u, done.size());
  for (const StoredItem& item : done) {
    EXPECT_EQ("Done", item.status);
    EXPECT_GT(item.started, 1600000000);
    EXPECT_GE(item.duration, 0);
  }
  EXPECT_EQ(0, done[0].aeRQItem);
  EXPECT_EQ(1, done[1].aeRQItem);
  const std::string probe = "ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" +
                            work + "/out/m/movie.mov' > '" + work + "/probe.txt'";
  ASSERT_EQ(0, system(probe.c_str()));
  EXPECT_EQ(std::to_string(frames), testhome::readFile(work + "/probe.txt").substr(0, std::to_string(frames).size()));
  renderAlone(items, frames, cost);
  const std::string decode = "ffmpeg -v error -i '%s' -f framemd5 - > '%s'";
  char ours[4096], theirs[4096];
  snprintf(ours, sizeof ours, decode.c_str(), (work + "/out/m/movie.mov").c_str(), (work + "/ours.md5").c_str());
  snprintf(theirs, sizeof theirs, decode.c_str(), (work + "/alone/out/m/movie.mov").c_str(),
           (work + "/theirs.md5").c_str());
  ASSERT_EQ(0, system(ours));
  ASSERT_EQ(0, system(theirs));
  EXPECT_EQ(testhome::readFile(work + "/theirs.md5"), testhome::readFile(work + "/ours.md5"));
  for (const std::string& name : frameFiles(work + "/alone/out/p"))
    EXPECT_TRUE(testhome::readFile(work + "/alone/out/p/" + name) == testhome::readFile(work + "/out/p/" + name)) << name;
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// "Ambrel Pro - Quevane" over an item whose output path is longer than the
// host takes: the notice names the path, its module and the reason, not the
// frame rates; nothing moves into the Quevane queue.
TEST_F(QuevaneJobInHost, AnOutputPathLongerThanTheHostTakesIsNamed) {
  const std::string folder = std::string(200, 'l');
  const std::string leaf = std::string(120, 'm') + "_[#####].tif";
  writeProject(projectJson(10, 10, {{"TIFF Sequence", folder + "/" + leaf, "queued"}}), {folder});
  startHost(true);
  addAnswers("host | Ambrel Pro | press=OK\n");
  run("menu " + kQuevane, 60);
  const std::string told = "Ambrel Pro cannot perform the Quevane job because the output path \"";
  ASSERT_TRUE(waitUntil([&] { return recordCount(told) >= 1; }, 120)) << testhome::readFile(record) << fgLogTail();
  const std::string records = testhome::readFile(record);
  const std::string notice = records.substr(records.find(told), records.find('\n', records.find(told)) - records.find(told));
  EXPECT_NE(std::string::npos, notice.find(leaf.substr(0, 120))) << notice;
  EXPECT_NE(std::string::npos, notice.find("\" of render queue item 1, output module 1 has ")) << notice;
  EXPECT_NE(std::string::npos, notice.find(" characters, more than After Effects takes (at most 259)")) << notice;
  EXPECT_EQ(std::string::npos, notice.find("frame rates")) << notice;
  EXPECT_TRUE(storedItems(false).empty());
  EXPECT_NE(std::string::npos, rqInfo().find("1 \"Main\" status 2")) << rqInfo();
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}
