// A Stop that lands while Commit To Disk picks its item, in real processes:
// the user's host with the plug-in and two background instances, layers
// committed to a movie or to frames at names where the user's earlier
// output already stands. The thread that picks the item is held right after
// the job logged the item's start (HoldAfterLogLine), before the earlier
// output is deleted; the Stop command is given and the thread is let go
// only once the job has stopped: each moment is forced, never left to
// timing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "HeldThreadSession.h"
#include "HostHarness.h"
#include "TestFiles.h"

namespace {

using namespace pluginhost;

const std::string kCommit = "Ambrel Pro - Commit To Disk" + std::string(11, ' ') + "^\x11Space";
const std::string kStop = "Ambrel Pro - Stop" + std::string(29, ' ') + "Shift+\x11+X";
const std::string kDialog = "host | Ambrel Pro - Commit-To-Disk Settings | ";
const std::string kStopped = "Tarku_CommitToDiskJob::stopJob() - the job stops; nothing more goes to the instances.";
const std::string kEarlier = "an earlier commit of these layers";

// What may never show in the log once the job has stopped: item or frame
// requests to the instances.
const char* const kRequests[] = {"Sending Render requests to", "Sending a VexoProtocolRenderItemEvent",
                                 "Sending Frame Render Request", "Triggering start of Ambrel Render."};

// Seven layers over 40 frames; the one render item writes the composition
// as a PNG sequence.
const char kFixture[] = R"({
  "items": [
    {"type": "solid", "name": "A", "width": 32, "height": 18, "color": [1, 0, 0, 0.5], "pattern": "gradient"},
    {"type": "solid", "name": "B", "width": 32, "height": 18, "color": [0, 1, 0], "pattern": "rings"},
    {"type": "solid", "name": "C", "width": 32, "height": 18, "color": [0, 0, 1, 0.6], "pattern": "checker"},
    {"type": "comp", "name": "Layers", "width": 32, "height": 18, "frameRate": 25, "duration": 40,
     "layers": [
       {"source": "A", "name": "L0", "duration": 40},
       {"source": "B", "name": "L1", "duration": 40},
       {"source": "C", "name": "L2", "duration": 40, "offset": 2},
       {"source": "A", "name": "L3", "duration": 10},
       {"source": "B", "name": "L4", "duration": 30, "offset": 5}]}
  ],
  "activeItem": "Layers",
  "renderQueue": [
    {"comp": "Layers", "outputModules": [{"template": "PNG Sequence", "path": "out/frames/f_[###].png"}]}
  ]
})";

// Files of a folder with their modification times and bytes.
std::map<std::string, std::string> folderContents(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& f : testhome::listFolder(folder)) {
    struct stat st;
    if (stat((folder + "/" + f).c_str(), &st) != 0) continue;
    files[f] = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
               testhome::readFile(folder + "/" + f);
  }
  return files;
}

class CommitToDiskStopAtPick : public HeldThreadSession {
 protected:
  void SetUp() override {
    HeldThreadSession::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithHold("3"));
  }
};

// Layers 2 to 4 committed to "movie/Committed": a movie (the "Lossless"
// module) where an earlier movie of that name stands, or a PNG sequence
// where earlier frames of those names stand. The Stop command lands while
// the picking thread is held after "Starting to render: 1" (the job's item
// is the render queue's second): the deletion of the earlier output then
// finds the job stopped, so the earlier output stays as it was, the
// instances are sent nothing more, the job's item leaves the queue and
// nothing of the job is left once the host quits.
TEST_F(CommitToDiskStopAtPick, AStopAtThePickKeepsTheEarlierOutputAndSendsNothingMore) {
  struct Row {
    const char* what;
    const char* module;  // the dialog's output-module pop-up item
    std::vector<std::string> earlier;
    const char* outputPath;  // what the job's output path ends with
  } rows[] = {
      {"a movie, Stop command", "1", {"Committed.mov"}, "Committed.mov"},
      {"frames, Stop command",
       "3",
       {"Committed_00000.png", "Committed_00001.png", "Committed_00002.png", "Committed_00039.png"},
       "Committed_[#####].png"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    freshRow();
    const std::string d = work + "/row" + std::to_string(&row - rows);
    for (const std::string& f : {d, d + "/out", d + "/out/frames", d + "/movie"}) ASSERT_EQ(0, mkdir(f.c_str(), 0700));
    for (const std::string& f : row.earlier) ASSERT_TRUE(testhome::writeFile(d + "/movie/" + f, kEarlier));
    const std::map<std::string, std::string> before = folderContents(d + "/movie");
    ASSERT_TRUE(testhome::writeFile(d + "/fixture.json", kFixture));
    addAnswers(kDialog + "popup=1:" + row.module + "; click=link; press=Start\n" +
               "host | Output Committed Layers To: | choose=" + d + "/movie/Committed\n");
    startHeldAfter("Starting to render: 1");
    run("new " + d + "/fixture.json", 30);
    run("save " + d + "/Layers.aep", 30);
    run("wait-menu " + kCommit + " enabled 120", 130);
    run("select Layers 2 3 4", 30);
    run("menu " + kCommit, 60);
    ASSERT_TRUE(waitHeld()) << fgLogTail();
    // The picking thread is held: the Stop lands now.
    const std::string stopLine = "menu " + kStop;
    host->send(stopLine + "\n");
    ASSERT_TRUE(waitForLog(kStopped, 120)) << fgLogTail();
    ASSERT_NO_FATAL_FAILURE(release());
    ASSERT_TRUE(waitForLog("Vexo_RTFMJob::cleanup() Done", 120)) << fgLogTail();
    ASSERT_TRUE(host->waitForOutput(stopLine + " => ok", 120)) << host->output();

    const std::string log = fgLog();
    const size_t stopAt = log.find(kStopped);
    ASSERT_NE(std::string::npos, stopAt);
    const std::string after = log.substr(stopAt);
    for (const char* request : kRequests) {
      EXPECT_EQ(std::string::npos, after.find(request)) << request << "\n" << after;
    }
    // The job went on to the earlier output's path, and its deletion waited
    // for the main thread and found the job stopped.
    const size_t pathAt = after.find("OUTPUT PATH MEMBER ");
    ASSERT_NE(std::string::npos, pathAt) << after;
    const std::string pathLine = after.substr(pathAt, after.find('\n', pathAt) - pathAt);
    const std::string rowFolder = ":row" + std::to_string(&row - rows) + ":movie:";
    EXPECT_NE(std::string::npos, pathLine.find(rowFolder + row.outputPath)) << pathLine;
    EXPECT_NE(std::string::npos,
              after.find("The job has stopped: the output files of render-queue item 1 are left as they are."))
        << after;
    EXPECT_NE(std::string::npos, after.find("CTD - Stopped by user")) << after;
    // The earlier output is there as it was (same bytes, same times), and
    // nothing else is.
    EXPECT_TRUE(before == folderContents(d + "/movie")) << "the earlier output was changed";
    // The user's item is still queued; the job's item left the queue (this
    // host cannot delete it: it is unqueued).
    const std::string info = rqInfo();
    EXPECT_NE(std::string::npos, info.find("1 \"Layers\" status 2 ")) << info;
    EXPECT_NE(std::string::npos, info.find("2 \"Layers\" status 1 ")) << info;
    std::cout << row.what << ": the job stopped at the pick of its item;"
              << (after.find("left as they are") != std::string::npos ? " the deletion found the job stopped;" : "")
              << " earlier output " << (before == folderContents(d + "/movie") ? "unchanged" : "CHANGED")
              << "; render queue: " << info << std::endl;
    quitAndCheckNothingLeft();
  }
}

}  // namespace
