// A Stop that lands while a Fast Render picks its next item, in real
// processes: the user's host with the plug-in and two background instances,
// a project of two items whose second has earlier renders in its output
// folder. The thread that picks the next item is held right after a chosen
// line of the plug-in's log (HoldAfterLogLine), the Stop is given, and the
// thread is let go only once the job has stopped: each moment is forced,
// never left to timing.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "HeldThreadSession.h"
#include "HostHarness.h"
#include "StopRows.h"
#include "TestFiles.h"

namespace {

using namespace pluginhost;

const std::string kFastRender = "Ambrel - Fast Render";
const std::string kStop = "Ambrel Pro - Stop" + std::string(29, ' ') + "Shift+\x11+X";
const std::string kStopped = "Vexo_RTFMJob::stopJob() - the job stops; nothing more goes to the instances.";
const std::string kEarlier = "an earlier render of item 2";

// What may never show in the log once the job has stopped: item or frame
// requests to the instances.
const char* const kRequests[] = {"Sending Render requests to", "Sending a VexoProtocolRenderItemEvent",
                                 "Sending Frame Render Request", "Triggering start of Ambrel Render."};

class StopAtPick : public HeldThreadSession {
 protected:
  void SetUp() override {
    HeldThreadSession::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithHold("2"));
  }
};

// What rq-info shows of item n (1-based): status, start (Unix seconds, 0
// when never started) and elapsed seconds; status -1 when it is not there.
struct ItemState {
  long status = -1;
  long long start = -1;
  long long elapsed = -1;
};

ItemState itemState(const std::string& info, int n) {
  ItemState s;
  const std::string mark = std::to_string(n) + " \"Main\" status ";
  const size_t at = info.find(mark);
  if (at == std::string::npos) return s;
  if (sscanf(info.c_str() + at + mark.size(), "%ld start %lld elapsed %lld", &s.status, &s.start, &s.elapsed) != 3)
    return ItemState();
  return s;
}

// Item 1 a short image sequence into out/a; item 2 into out/b, an image
// sequence of four frames or a movie, whose earlier renders are there.
// The picking thread is held right after the job logged the end of item 1
// (before the pick's check of the stop) or the start of item 2 (its
// earlier output not yet deleted); the Stop comes from the progress
// window's button (its own thread) or from the Stop command (the host's
// main thread). Whatever the moment, the stopped job deletes nothing of
// item 2, sends the instances nothing more and does not record item 2 as
// started.
TEST_F(StopAtPick, AStopAtTheNextItemsPickKeepsItsEarlierRendersAndSendsNothingMore) {
  struct Row {
    const char* what;
    bool movie;
    const char* heldAfter;
    bool button;
  } rows[] = {
      {"sequence, held as item 2 starts, Stop button", false, "Starting to render: 1", true},
      {"sequence, held after item 1 ended, Stop command", false, "Finished rendering: 0", false},
      {"sequence, held as item 2 starts, Stop command", false, "Starting to render: 1", false},
      {"movie, held as item 2 starts, Stop command", true, "Starting to render: 1", false},
      {"movie, held as item 2 starts, Stop button", true, "Starting to render: 1", true},
      {"movie, held after item 1 ended, Stop button", true, "Finished rendering: 0", true},
  };
  const std::vector<std::string> frames = {"side_00000.tif", "side_00001.tif", "side_00002.tif", "side_00003.tif"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh output folder, log and hold per row.
    freshRow();
    const std::string out = work + "/out";
    testhome::removeTree(out);
    for (const std::string& f : {out, out + "/a", out + "/b"}) ASSERT_EQ(0, mkdir(f.c_str(), 0700));
    std::vector<std::string> earlier;
    if (row.movie) {
      earlier = {"side.mov"};
    } else {
      earlier = frames;
    }
    for (const std::string& f : earlier) ASSERT_TRUE(testhome::writeFile(out + "/b/" + f, kEarlier));
    const std::string second = row.movie ? R"({"template": "Lossless", "path": "out/b/side.mov"})"
                                         : R"({"template": "TIFF Sequence", "path": "out/b/side_[#####].tif"})";
    const std::string json = R"({"items": [)" + grainAndMainItems(96, 54, 4, 100) + R"(],
  "renderQueue": [
    {"comp": "Main", "outputModules": [{"template": "TIFF Sequence", "path": "out/a/f_[#####].tif"}]},
    {"comp": "Main", "outputModules": [)" + second + R"(]}]})";
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", json));
    // The notice about the project's numbered backup (an answer is taken
    // once).
    addAnswers("host | Ambrel Backups | press=index:0\n");
    startHeldAfter(row.heldAfter);
    run("new " + work + "/project.json", 30);
    run("save " + work + "/Project" + std::to_string(&row - rows) + ".aep", 30);
    run("wait-menu " + kFastRender + " enabled 90", 100);
    run("menu " + kFastRender, 30);
    ASSERT_TRUE(waitHeld()) << fgLogTail();
    // The picking thread is held: the Stop lands now.
    const std::string stopLine = "menu " + kStop;
    if (row.button)
      addAnswers("host | Ambrel Pro Fast Render | press=Stop\n");
    else
      host->send(stopLine + "\n");
    ASSERT_TRUE(waitForLog(kStopped, 120)) << fgLogTail();
    ASSERT_NO_FATAL_FAILURE(release());
    ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 120)) << fgLogTail();
    if (!row.button) {
      ASSERT_TRUE(host->waitForOutput(stopLine + " => ok", 120)) << host->output();
    }

    const std::string log = fgLog();
    const size_t stopAt = log.find(kStopped);
    ASSERT_NE(std::string::npos, stopAt);
    const std::string after = log.substr(stopAt);
    for (const char* request : kRequests) {
      EXPECT_EQ(std::string::npos, after.find(request)) << request << "\n" << after;
    }
    if (std::string(row.heldAfter).find("Starting") == 0) {
      // The deletion waited for the main thread and found the job stopped.
      EXPECT_NE(std::string::npos,
                after.find("The job has stopped: the output files of render-queue item 1 are left as they are."))
          << after;
    } else {
      EXPECT_EQ(std::string::npos, log.find("Starting to render: 1")) << after;
    }
    EXPECT_EQ(std::string::npos, log.find("Deleting OM[0] File:")) << log;
    // Item 2's earlier renders are there as they were, and nothing else is.
    for (const std::string& f : earlier) EXPECT_EQ(kEarlier, testhome::readFile(out + "/b/" + f)) << f;
    EXPECT_EQ(earlier, testhome::listFolder(out + "/b"));
    // Item 1 is done. Item 2 was never started: the Stop button marks the
    // item it was picking stopped by the user (4), the Stop command leaves
    // it queued (2); either way with no start time and no elapsed time.
    const std::string info = rqInfo();
    EXPECT_NE(std::string::npos, info.find("1 \"Main\" status 6 ")) << info;
    const ItemState item2 = itemState(info, 2);
    EXPECT_EQ(row.button ? 4 : 2, item2.status) << info;
    EXPECT_EQ(0, item2.start) << info;
    EXPECT_EQ(0, item2.elapsed) << info;
    if (std::string(row.heldAfter).find("Starting") == 0) {
      // Its start, posted once the job had stopped, recorded nothing.
      EXPECT_NE(std::string::npos, after.find("The job has stopped: render-queue item 1 is not marked as started."))
          << after;
    }
    std::cout << row.what << ": the job stopped at the pick; log after the stop:"
              << (after.find("left as they are") != std::string::npos ? " the deletion found the job stopped;" : "")
              << " no request to an instance; render queue: " << info << std::endl;
    quitAndCheckNothingLeft();
  }
}


// The Stop button's records, and a stop during a send, with the same held
// threads. Item 1 into out/a, item 2 into out/b with earlier renders there:
//   - held as item 2 is about to start (its start asked of the main thread
//     next), Stop button: item 2 never rendered, so it is stopped (4) with
//     no start and no elapsed time, and its earlier frames stay;
//   - held right after the last item's frames were all written (the
//     encoder's end of a movie, the last worker's end of a sequence), Stop
//     button: the item is done (6), not stopped;
//   - held while the job thread sends item 1 to the instances, Stop
//     command: the stop waits for the send, and no instance takes a request
//     after the stop's Cleanup.
TEST_F(StopAtPick, TheStopButtonRecordsWhatTheItemDidAndAStopWaitsForTheSend) {
  enum Moment { kBeforeStart, kAfterLastFrame, kDuringSend };
  struct Row {
    const char* what;
    Moment moment;
    bool secondIsMovie;
    const char* heldAfter;
  } rows[] = {
      {"sequence item 2 about to start, Stop button", kBeforeStart, false,
       "Skip existing files wasn't set. We need to delete files before starting."},
      {"movie item 2 all written, Stop button", kAfterLastFrame, true, "that it is done RQ Item 1. Moving"},
      {"sequence item 2 all written, Stop button", kAfterLastFrame, false, "We're done this render item."},
      {"sequence item 1 being sent, Stop command", kDuringSend, false,
       "Sending a VexoProtocolRenderItemEvent to instance 0"},
  };
  const std::vector<std::string> frames = {"side_00000.tif", "side_00001.tif", "side_00002.tif", "side_00003.tif"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    freshRow();
    const std::string out = work + "/out";
    testhome::removeTree(out);
    for (const std::string& f : {out, out + "/a", out + "/b"}) ASSERT_EQ(0, mkdir(f.c_str(), 0700));
    const std::vector<std::string> earlier = row.secondIsMovie ? std::vector<std::string>{"side.mov"} : frames;
    for (const std::string& f : earlier) ASSERT_TRUE(testhome::writeFile(out + "/b/" + f, kEarlier));
    const std::map<std::string, stoprows::FileState> before = stoprows::folderState(out + "/b");
    // The item before a sequence item 2 is a movie, so that the line held
    // after is item 2's; a sequence item 1 is sent in the send row.
    const bool firstIsMovie = row.moment != kDuringSend && !row.secondIsMovie;
    const std::string first = firstIsMovie ? R"({"template": "Lossless", "path": "out/a/first.mov"})"
                                           : R"({"template": "TIFF Sequence", "path": "out/a/f_[#####].tif"})";
    const std::string second = row.secondIsMovie ? R"({"template": "Lossless", "path": "out/b/side.mov"})"
                                                 : R"({"template": "TIFF Sequence", "path": "out/b/side_[#####].tif"})";
    const std::string json = R"({"items": [)" + grainAndMainItems(96, 54, 4, 100) + R"(],
  "renderQueue": [
    {"comp": "Main", "outputModules": [)" + first + R"(]},
    {"comp": "Main", "outputModules": [)" + second + R"(]}]})";
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", json));
    addAnswers("host | Ambrel Backups | press=index:0\n");
    startHeldAfter(row.heldAfter);
    run("new " + work + "/project.json", 30);
    run("save " + work + "/Records" + std::to_string(&row - rows) + ".aep", 30);
    run("wait-menu " + kFastRender + " enabled 90", 100);
    run("menu " + kFastRender, 30);
    ASSERT_TRUE(waitHeld()) << fgLogTail();
    const std::string stopLine = "menu " + kStop;
    if (row.moment == kDuringSend) {
      // The Stop command runs on the host's main thread and waits for the
      // send under way: the job cannot stop while it is held.
      host->send(stopLine + "\n");
      const pid_t hostPid = host->pid();
      ASSERT_TRUE(waitUntil([&] {
        return fgLog().find(kStopped) != std::string::npos || stoprows::threadWaitsInFutex(hostPid, hostPid);
      }, 120));
      EXPECT_EQ(std::string::npos, fgLog().find(kStopped)) << "the job stopped while a send was under way\n"
                                                          << fgLogTail();
    } else {
      addAnswers("host | Ambrel Pro Fast Render | press=Stop\n");
      ASSERT_TRUE(waitForLog(kStopped, 120)) << fgLogTail();
    }
    ASSERT_NO_FATAL_FAILURE(release());
    ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 120)) << fgLogTail();
    if (row.moment == kDuringSend) {
      ASSERT_TRUE(host->waitForOutput(stopLine + " => ok", 120)) << host->output();
    }

    const std::string log = fgLog();
    const size_t stopAt = log.find(kStopped);
    ASSERT_NE(std::string::npos, stopAt);
    const std::string after = log.substr(stopAt);
    for (const char* request : kRequests) {
      EXPECT_EQ(std::string::npos, after.find(request)) << request << "\n" << after;
    }
    const int took0 = stoprows::requestsAfterLastCleanup(bgLog(0));
    const int took1 = stoprows::requestsAfterLastCleanup(bgLog(1));
    EXPECT_EQ(0, took0) << bgLog(0);
    EXPECT_EQ(0, took1) << bgLog(1);
    const std::string info = rqInfo();
    const ItemState item1 = itemState(info, 1), item2 = itemState(info, 2);
    const std::map<std::string, stoprows::FileState> afterFiles = stoprows::folderState(out + "/b");
    if (row.moment == kBeforeStart) {
      EXPECT_EQ(6, item1.status) << info;
      EXPECT_EQ(4, item2.status) << info;
      EXPECT_EQ(0, item2.start) << info;
      EXPECT_EQ(0, item2.elapsed) << info;
      EXPECT_TRUE(before == afterFiles) << stoprows::describe(afterFiles);
    } else if (row.moment == kAfterLastFrame) {
      // Both items done; item 2's output is the new render.
      EXPECT_EQ(6, item1.status) << info;
      EXPECT_EQ(6, item2.status) << info;
      EXPECT_GT(item2.start, 1600000000) << info;
      EXPECT_GE(item2.elapsed, 0) << info;
      for (const std::string& f : earlier) EXPECT_NE(kEarlier, testhome::readFile(out + "/b/" + f)) << f;
      EXPECT_NE(std::string::npos, log.find("Render-queue item 1 was done before the Stop: it stays done.")) << log;
    } else {
      // The item held went out to both instances before the stop.
      const size_t second = log.find("Sending a VexoProtocolRenderItemEvent to instance 1");
      EXPECT_NE(std::string::npos, second) << log;
      EXPECT_LT(second, stopAt) << log;
      EXPECT_EQ(2, item1.status) << info;
      EXPECT_EQ(2, item2.status) << info;
      EXPECT_TRUE(before == afterFiles) << stoprows::describe(afterFiles);
    }
    std::cout << "ROW | " << row.what << " | item 2 files before: " << stoprows::describe(before)
              << " | after: " << stoprows::describe(afterFiles) << " | requests after the stop: instance 0 " << took0
              << ", instance 1 " << took1 << " | render queue: " << info << std::endl;
    quitAndCheckNothingLeft();
  }
}

}  // namespace
