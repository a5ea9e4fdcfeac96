// The Quevane job stops and fails as every render job does, in real
// processes: the user's host with the plug-in, two background instances and
// the staged Quevane window. A thread of the job is held right after a
// chosen line of the plug-in's log (HoldAfterLogLine), the Stop or the
// error lands, and the thread is let go only then: each moment is forced,
// never left to timing. Whatever the moment:
//   - an item only picked keeps its earlier output and stays queued, and
//     Quevane is never told it renders after it was told to reload;
//   - a stop waits for a request being sent, and no request goes to an
//     instance after the stop's Cleanup;
//   - an error right after an item is done leaves that item done, with its
//     output.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HeldThreadSession.h"
#include "HostHarness.h"
#include "StopRows.h"
#include "StoredQueueItems.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneRecords.h"
#include "TestComphost.h"
#include "TestFiles.h"

namespace {

using namespace pluginhost;
using stoprows::folderState;
using stoprows::FileState;

const std::string kQuevane = "Ambrel Pro - Quevane";
const std::string kStop = "Ambrel Pro - Stop" + std::string(29, ' ') + "Shift+\x11+X";
const std::string kStopped = "TarkuQuevaneJob::stopJob() - the job stops; nothing more goes to the instances.";
const std::string kEnded = "TarkuQuevaneJob::~TarkuQuevaneJob() complete.";
const std::string kNotice = "A problem has occurred. Ambrel Pro Quevane will not continue.";
const std::string kEarlier = "an earlier render of item 2";
const std::string kReload = "Telling Quevane to reload its queue.";

// Requests to the instances, as the job logs them.
const char* const kRequests[] = {"Sending Render requests to", "Sending a VexoProtocolRenderItemEvent",
                                 "Sending Frame Render Request"};

using Stored = StoredQueueItem;
std::vector<Stored> stored(bool history) { return storedQueueItems(history); }

std::string describe(const std::vector<Stored>& items) {
  std::string out;
  for (const Stored& s : items)
    out += (out.empty() ? "" : ", ") + std::string("item ") + std::to_string(s.aeRQItem + 1) + " " + s.status +
           " start " + std::to_string(s.started) + " took " + std::to_string(s.duration) + " s";
  return out.empty() ? "(none)" : out;
}

class QuevaneStopRule : public HeldThreadSession {
 protected:
  void SetUp() override {
    HeldThreadSession::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithHold("2"));
    TarkuPISSConfig::initializePISSConfig();
    TarkuPISSRenderQueue queue;
    queueFile = queue.getPathToQueueFile();
    historyFile = queueFile;
    historyFile.replace(historyFile.rfind("RQ.txt"), std::string::npos, "RQ-History.txt");
  }
  // The job's lines of the plug-in's log (for a failure's message).
  std::string jobLines() const {
    std::istringstream in(fgLog());
    std::string lines;
    for (std::string line; std::getline(in, line);)
      if (line.find("Quevane") != std::string::npos || line.find("Background Item") != std::string::npos ||
          line.find("Error") != std::string::npos || line.find("error") != std::string::npos)
        lines += line + "\n";
    return lines;
  }
  std::string queueFile, historyFile;
};

enum Moment { kStopAtPick, kStopDuringSend, kErrorAfterDone };

// Rows for a movie and an image-sequence item:
//   - Stop at the next item's pick: item 2 (with earlier renders) is picked
//     and held before its start; the Stop command in the host;
//   - Stop during the send: the job thread is held while it sends item 1
//     to the instances; the Stop command waits for it;
//   - an error right after an item is done: the thread that ended item 1
//     is held, the other instance is killed, and the error stops the job.
TEST_F(QuevaneStopRule, StopsAndErrorsDeleteSendAndRecordOnlyWhatTheRuleAllows) {
  struct Row {
    const char* what;
    Moment moment;
    bool movie;  // the item the moment is about is a movie
    const char* heldAfter;
  } rows[] = {
      {"Stop at the next item's pick, movie", kStopAtPick, true, "render item 1 of its project"},
      {"Stop at the next item's pick, sequence", kStopAtPick, false, "render item 1 of its project"},
      {"Stop during the send, movie", kStopDuringSend, true, "Sending Frame Render Request to instance 1"},
      {"Stop during the send, sequence", kStopDuringSend, false, "Sending a VexoProtocolRenderItemEvent to instance 0"},
      {"error right after item 1 is done, movie", kErrorAfterDone, true, "that it is done RQ Item"},
      {"error right after item 1 is done, sequence", kErrorAfterDone, false, "We're done this render item."},
  };
  const std::vector<std::string> frames = {"side_00000.tif", "side_00001.tif", "side_00002.tif", "side_00003.tif"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    freshRow();
    unlink(queueFile.c_str());
    unlink(historyFile.c_str());
    const size_t notices = recordCount(kNotice);
    const std::string out = work + "/out";
    testhome::removeTree(out);
    for (const std::string& f : {out, out + "/a", out + "/b"}) ASSERT_EQ(0, mkdir(f.c_str(), 0700));
    // Item 1 into out/a; item 2 into out/b, with earlier renders there. At
    // the pick the item picked (2) is the row's kind; otherwise item 1 is.
    const bool secondIsMovie = row.moment == kStopAtPick && row.movie;
    const bool firstIsMovie = row.moment != kStopAtPick && row.movie;
    const std::vector<std::string> earlier = secondIsMovie ? std::vector<std::string>{"side.mov"} : frames;
    for (const std::string& f : earlier) ASSERT_TRUE(testhome::writeFile(out + "/b/" + f, kEarlier));
    const std::map<std::string, FileState> earlierBefore = folderState(out + "/b");
    const std::string first = firstIsMovie ? R"({"template": "Lossless", "path": "out/a/first.mov"})"
                                           : R"({"template": "TIFF Sequence", "path": "out/a/first_[#####].tif"})";
    const std::string second = secondIsMovie ? R"({"template": "Lossless", "path": "out/b/side.mov"})"
                                             : R"({"template": "TIFF Sequence", "path": "out/b/side_[#####].tif"})";
    const std::string json = R"({"items": [)" + grainAndMainItems(96, 54, 6, 100) + R"(],
  "renderQueue": [
    {"comp": "Main", "status": "queued", "outputModules": [)" + first + R"(]},
    {"comp": "Main", "status": "queued", "outputModules": [)" + second + R"(]}]})";
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", json));
    startHeldAfter(row.heldAfter);
    run("new " + work + "/project.json", 30);
    run("save " + work + "/Project" + std::to_string(&row - rows) + ".aep", 30);
    run("wait-menu " + kQuevane + " enabled 90", 100);
    ASSERT_TRUE(waitUntil([&] { return testhome::backgroundInstance(fgLog(), 1) > 0; }, 120)) << fgLogTail();
    const pid_t instance1 = testhome::backgroundInstance(fgLog(), 1);
    const pid_t instance0 = testhome::backgroundInstance(fgLog(), 0);
    run("menu " + kQuevane, 60);
    ASSERT_TRUE(waitHeld()) << jobLines();

    // The thread is held: the Stop or the error lands now.
    pid_t killed = 0;
    std::map<std::string, FileState> firstAtHold;
    const std::string stopLine = "menu " + kStop;
    if (row.moment == kStopAtPick) {
      host->send(stopLine + "\n");
      ASSERT_TRUE(waitForLog(kStopped, 120)) << fgLogTail();
    } else if (row.moment == kStopDuringSend) {
      // The Stop command runs on the host's main thread; it waits for the
      // send under way, so the job cannot have stopped while it is held.
      host->send(stopLine + "\n");
      const pid_t hostPid = host->pid();
      ASSERT_TRUE(waitUntil([&] {
        return fgLog().find(kStopped) != std::string::npos || stoprows::threadWaitsInFutex(hostPid, hostPid);
      }, 120));
      EXPECT_EQ(std::string::npos, fgLog().find(kStopped)) << "the job stopped while a send was under way\n"
                                                          << fgLogTail();
    } else {
      // Item 1 is done and its output complete; the instance that did not
      // send the end is killed.
      firstAtHold = folderState(out + "/a");
      pid_t victim = instance1;
      if (!row.movie) {
        const std::string log = fgLog();
        const size_t at = log.rfind("Process ", log.find(row.heldAfter));
        int last = -1;
        ASSERT_EQ(1, sscanf(log.c_str() + at, "Process %d is done rendering.", &last)) << fgLogTail();
        victim = last == 0 ? instance1 : instance0;
      }
      ASSERT_GT(victim, 0);
      ASSERT_EQ(0, kill(victim, SIGKILL));
      killed = victim;
      ASSERT_TRUE(waitForLog(kStopped, 120)) << fgLogTail();
    }
    ASSERT_NO_FATAL_FAILURE(release());
    ASSERT_TRUE(waitForLog(kEnded, 240)) << fgLogTail();
    if (row.moment != kErrorAfterDone) {
      ASSERT_TRUE(host->waitForOutput(stopLine + " => ok", 120)) << host->output();
    }
    // What the stop records and tells Quevane follows on the store thread.
    ASSERT_TRUE(waitForLog(kReload, 120)) << fgLogTail();
    if (row.moment == kStopDuringSend) {
      ASSERT_TRUE(waitForLog("is written: UserStopped.", 120)) << fgLogTail();
    }

    const std::string log = fgLog();
    const size_t stopAt = log.find(kStopped);
    ASSERT_NE(std::string::npos, stopAt);
    const std::string after = log.substr(stopAt);
    // Nothing went to the instances after the stop line, and no instance
    // took a request after its last Cleanup.
    for (const char* request : kRequests) EXPECT_EQ(std::string::npos, after.find(request)) << request << "\n" << after;
    const int took0 = stoprows::requestsAfterLastCleanup(bgLog(0));
    const int took1 = stoprows::requestsAfterLastCleanup(bgLog(1));
    if (killed != instance0) {
      EXPECT_EQ(0, took0) << bgLog(0);
    }
    if (killed != instance1) {
      EXPECT_EQ(0, took1) << bgLog(1);
    }
    if (row.moment == kStopDuringSend) {
      // The request held went out whole, before the stop.
      const std::string held = row.movie ? "FrameRenderEvent sent successfully." : "Sending a VexoProtocolRenderItemEvent to instance 1";
      const size_t sent = log.find(held);
      EXPECT_NE(std::string::npos, sent) << log;
      EXPECT_LT(sent, stopAt) << log;
    }
    // Quevane is never told an item renders once it was told to reload.
    const size_t lastReload = log.rfind(kReload);
    ASSERT_NE(std::string::npos, lastReload) << log;
    EXPECT_EQ(std::string::npos, log.find("is in state 1.", lastReload)) << log.substr(lastReload);

    // Item 2 never started: its earlier renders are there as they were
    // (bytes and times), and it stays queued.
    const std::map<std::string, FileState> earlierAfter = folderState(out + "/b");
    EXPECT_TRUE(earlierBefore == earlierAfter) << stoprows::describe(earlierAfter);
    const std::vector<Stored> queued = stored(false), history = stored(true);
    const std::map<std::string, FileState> firstAfter = folderState(out + "/a");
    if (row.moment == kStopDuringSend) {
      // Item 1 started: the host's Stop leaves it stopped by the user, with
      // its times, in the queue until the next start; item 2 stays queued.
      ASSERT_EQ(2u, queued.size()) << describe(queued) << " | " << describe(history);
      EXPECT_TRUE(history.empty()) << describe(history);
      EXPECT_EQ("UserStopped", queued[0].status);
      EXPECT_GT(queued[0].started, 1600000000);
      EXPECT_GE(queued[0].duration, 0);
      EXPECT_EQ("Queued", queued[1].status);
      EXPECT_EQ(1, queued[1].aeRQItem);
    } else {
      ASSERT_EQ(1u, queued.size()) << describe(queued) << " | " << describe(history);
      EXPECT_EQ("Queued", queued[0].status);
      EXPECT_EQ(1, queued[0].aeRQItem);
      ASSERT_EQ(1u, history.size()) << describe(history);
      EXPECT_EQ(0, history[0].aeRQItem);
      // Item 1 is done, with its whole output.
      EXPECT_EQ("Done", history[0].status);
      EXPECT_GT(history[0].started, 1600000000);
      EXPECT_FALSE(firstAfter.empty());
      if (row.moment == kErrorAfterDone) {
        EXPECT_TRUE(firstAtHold == firstAfter) << stoprows::describe(firstAtHold) << " | "
                                               << stoprows::describe(firstAfter);
        EXPECT_TRUE(waitUntil([&] { return recordCount(kNotice) == notices + 1; }, 60)) << testhome::readFile(record);
        EXPECT_NE(std::string::npos, log.find("was done before the error: it is left as it is.")) << log;
      }
    }
    std::cout << "ROW | " << row.what << " | user saw: "
              << (recordCount(kNotice) > notices ? "\"" + kNotice + "\"" : std::string("no notice"))
              << " | item 1 files: " << stoprows::describe(firstAfter)
              << " | item 2 files before: " << stoprows::describe(earlierBefore)
              << " | after: " << stoprows::describe(earlierAfter) << " | requests after the stop: instance 0 "
              << took0 << ", instance 1 " << took1 << (killed ? " (one killed)" : "")
              << " | queue: " << describe(queued) << " | history: " << describe(history) << std::endl;
    quitAndCheckNothingLeft(killed);
  }
}

}  // namespace
