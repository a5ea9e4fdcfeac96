// The host's Stop of a Quevane job never waits for a queue file, in real
// processes: the user's host with the plug-in, two background instances,
// the staged Quevane window, and another process (a child of the test) that
// holds the queue's or the history's lock, as Quevane's window does while
// it reads a long history. Each moment is forced by a hold, never by time:
//   - the item's end waits for the lock: a reader thread of the job is held
//     (HoldAfterLogLine) so that the item cannot end before the other
//     process took the lock; let go, the item ends and its record waits;
//   - the Stop's own record waits for the lock: the item is paused first,
//     so that it cannot end before the Stop.
// The Stop command answers while the other process still holds the lock
// and before the store gave up on it; once the lock is let go, the record
// lands as the stop rule says.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HeldThreadSession.h"
#include "HostHarness.h"
#include "LockHolder.h"
#include "StoredQueueItems.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneRecords.h"
#include "TestComphost.h"
#include "TestFiles.h"

namespace {

using namespace pluginhost;

const std::string kQuevane = "Ambrel Pro - Quevane";
const std::string kStop = "Ambrel Pro - Stop" + std::string(29, ' ') + "Shift+\x11+X";
const std::string kStopped = "TarkuQuevaneJob::stopJob() - the job stops; nothing more goes to the instances.";
const std::string kEnded = "TarkuQuevaneJob::~TarkuQuevaneJob() complete.";
const std::string kGaveUp = "gave up waiting for the lock";
// What the store logs when a thread that must never wait for a lock (the
// host's main thread in its hooks) asks for a wait; in the tests the host
// then ends at once.
const std::string kMustNotWait = "must not wait for the lock";

using Stored = StoredQueueItem;
std::vector<Stored> stored(bool history) { return storedQueueItems(history); }

class QuevaneStopLock : public HeldThreadSession {
 protected:
  void SetUp() override {
    HeldThreadSession::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithHold("2"));
    TarkuPISSConfig::initializePISSConfig();
    queueFile = TarkuPISSRenderQueue().getPathToQueueFile();
    historyFile = queueFile.substr(0, queueFile.rfind("RQ.txt")) + "RQ-History.txt";
  }
  std::string queueFile, historyFile;
  // The log's lines of the store and the Quevane job, for a failure.
  std::string storeLines() const {
    std::string out;
    const std::string log = fgLog();
    for (size_t at = 0; at < log.size();) {
      size_t end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(at, end - at);
      if (line.find("Quevane") != std::string::npos || line.find("Store") != std::string::npos ||
          line.find("lock") != std::string::npos || line.find("Copying") != std::string::npos)
        out += line + "\n";
      at = end + 1;
    }
    return out;
  }
};

enum Moment { kEndWaits, kStopRecordWaits };

TEST_F(QuevaneStopLock, TheHostsStopAnswersWhileAnotherProcessHoldsAQueueLock) {
  struct Row {
    const char* what;
    Moment moment;
    bool historyLock;  // else the queue's
  } rows[] = {
      {"the item's end waits for the history's lock", kEndWaits, true},
      {"the item's end waits for the queue's lock", kEndWaits, false},
      {"the Stop's record of the paused item waits for the queue's lock", kStopRecordWaits, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    freshRow();
    unlink(queueFile.c_str());
    unlink(historyFile.c_str());
    const std::string out = work + "/out" + std::to_string(&row - rows);
    ASSERT_EQ(0, mkdir(out.c_str(), 0700));
    // A short item for an end, a long one for a Stop while it renders.
    const int frames = row.moment == kEndWaits ? 6 : 200;
    const int cost = row.moment == kEndWaits ? 100 : 600;
    const std::string json = R"({"items": [)" + grainAndMainItems(96, 54, frames, cost) + R"(],
  "renderQueue": [{"comp": "Main", "status": "queued", "outputModules": [
    {"template": "TIFF Sequence", "path": ")" + out + R"(/f_[#####].tif"}]}]})";
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", json));
    if (row.moment == kEndWaits)
      startHeldAfter("SEQUENCE PERCENT DONE:[");
    else
      host.reset(new HostProcess({}));
    run("new " + work + "/project.json", 30);
    run("save " + work + "/Project" + std::to_string(&row - rows) + ".aep", 30);
    run("wait-menu " + kQuevane + " enabled 90", 100);
    run("menu " + kQuevane, 60);

    quevanetest::LockHolder holder;
    const std::string lockFile = (row.historyLock ? historyFile : queueFile) + ".lock";
    if (row.moment == kEndWaits) {
      // A reader of the job is held: the item cannot end yet. The other
      // process takes the lock, then the item may end; its record waits.
      ASSERT_TRUE(waitHeld()) << fgLogTail();
      ASSERT_TRUE(holder.take(lockFile));
      ASSERT_NO_FATAL_FAILURE(release());
      ASSERT_TRUE(waitForLog("Recording Quevane item 0: Done.", 240)) << fgLogTail();
    } else {
      ASSERT_TRUE(waitForLog("SEQUENCE PERCENT DONE:[", 120)) << fgLogTail();
      ASSERT_TRUE(drive("press=Pause"));
      ASSERT_TRUE(waitForLog("The Quevane record of item 0 is written: Paused.", 120)) << fgLogTail();
      ASSERT_TRUE(holder.take(lockFile));
    }
    const std::string queueBefore = testhome::readFile(queueFile);
    const std::string historyBefore = testhome::readFile(historyFile);

    // The host's Stop answers; the job is gone; the other process still
    // holds the lock, the store has not given up on it, and nothing of the
    // record was written.
    const std::string written = std::string("The Quevane record of item 0 is written: ") +
                                (row.moment == kEndWaits ? "Done." : "UserStopped.");
    run("menu " + kStop, 60);
    ASSERT_TRUE(waitForLog(kEnded, 120)) << fgLogTail();
    EXPECT_TRUE(holder.holding());
    EXPECT_EQ(std::string::npos, fgLog().find(kGaveUp)) << fgLogTail();
    EXPECT_EQ(std::string::npos, fgLog().find(written)) << fgLogTail();
    // An end waiting for the history's lock may have written its record
    // into the queue already (the move's first step holds the queue's lock
    // alone); the history is as it was.
    if (!(row.historyLock && row.moment == kEndWaits)) {
      EXPECT_EQ(queueBefore, testhome::readFile(queueFile));
    }
    EXPECT_EQ(historyBefore, testhome::readFile(historyFile));

    // Let go, the record lands, after the stop.
    holder.release();
    ASSERT_TRUE(waitForLog(written, 120)) << fgLogTail();
    const std::string log = fgLog();
    EXPECT_LT(log.find(kStopped), log.find(written)) << fgLogTail();
    EXPECT_EQ(std::string::npos, log.find(kGaveUp)) << fgLogTail();
    const std::vector<Stored> queued = stored(false), history = stored(true);
    if (row.moment == kEndWaits) {
      // Done before the Stop: in the history, done, with its times.
      EXPECT_TRUE(queued.empty());
      ASSERT_EQ(1u, history.size());
      EXPECT_EQ("Done", history[0].status);
      EXPECT_GT(history[0].started, 1600000000);
      EXPECT_GE(history[0].duration, 0);
      EXPECT_EQ(size_t(frames), testhome::listFolder(out).size());
    } else {
      // Rendering (paused) at the Stop: stopped by the user, with its
      // times, in the queue until the next start.
      ASSERT_EQ(1u, queued.size());
      EXPECT_EQ("UserStopped", queued[0].status);
      EXPECT_GT(queued[0].started, 1600000000);
      EXPECT_GE(queued[0].duration, 0);
      EXPECT_TRUE(history.empty());
    }
    quitAndCheckNothingLeft();
  }
}

// Another process holds a queue file's lock for good from before the
// host's "Ambrel Pro - Quevane": the command returns (the host goes on with
// its script) before the queue is written; the item renders once the write
// can be done; the Stop and the quit return with the lock still held, the
// quit keeping what is not written in the queue folder's journal; the next
// start (its Enable returns, the lock still held) writes it once the lock
// is let go. Each moment is shown by the log and the files, never by time.
TEST_F(QuevaneStopLock, ALockHeldForGoodHoldsNoHostCommandAndLosesNoRecord) {
  struct Row {
    const char* what;
    bool historyLock;  // else the queue's
  } rows[] = {
      {"the queue's lock held from before the command", false},
      {"the history's lock held from before the command", true},
  };
  const std::string kWriting = "The host's render items go into the Quevane queue on the store thread.";
  const std::string kWritten = "TarkuQuevaneJob::addItemsToThePersistentInformageStore() complete";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    freshRow();
    unlink(queueFile.c_str());
    unlink(historyFile.c_str());
    const std::string out = work + "/held" + std::to_string(&row - rows);
    ASSERT_EQ(0, mkdir(out.c_str(), 0700));
    const std::string json = R"({"items": [)" + grainAndMainItems(96, 54, 4, 50) + R"(],
  "renderQueue": [{"comp": "Main", "status": "queued", "outputModules": [
    {"template": "TIFF Sequence", "path": ")" + out + R"(/f_[#####].tif"}]}]})";
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", json));
    host.reset(new HostProcess({}));
    run("new " + work + "/project.json", 30);
    run("save " + work + "/Held" + std::to_string(&row - rows) + ".aep", 30);
    run("wait-menu " + kQuevane + " enabled 90", 100);
    quevanetest::LockHolder holder;
    ASSERT_TRUE(holder.take((row.historyLock ? historyFile : queueFile) + ".lock"));

    // The command returns; with the queue's lock held nothing is written
    // yet and the host keeps its item queued. The command answered while
    // the lock was held, and without asking for it on the main thread
    // (such a wait ends the host in the tests).
    run("menu " + kQuevane, 60);
    EXPECT_TRUE(holder.holding());
    EXPECT_EQ(std::string::npos, fgLog().find(kMustNotWait)) << fgLogTail();
    ASSERT_TRUE(waitForLog(kWriting, 60)) << fgLogTail();
    if (!row.historyLock) {
      EXPECT_TRUE(holder.holding());
      EXPECT_EQ(std::string::npos, fgLog().find(kWritten)) << fgLogTail();
      // Read without the lock, which is held.
      EXPECT_EQ(std::string::npos, testhome::readFile(queueFile).find('{'));
      // Let go, the items are written and render.
      holder.release();
    }
    ASSERT_TRUE(waitForLog(kWritten, 120)) << storeLines();
    ASSERT_TRUE(waitForLog("Recording Quevane item 0: Done.", 240)) << storeLines();
    if (!row.historyLock) {
      ASSERT_TRUE(waitForLog("The Quevane record of item 0 is written: Done.", 120)) << fgLogTail();
      const std::vector<Stored> history = stored(true);
      ASSERT_EQ(1u, history.size());
      EXPECT_EQ("Done", history[0].status);
      EXPECT_TRUE(stored(false).empty());
      EXPECT_EQ(4u, testhome::listFolder(out).size());
      quitAndCheckNothingLeft();
      continue;
    }
    // The end waits for the history's lock: the Stop and the quit return
    // while it is held, and the record goes to the journal.
    ASSERT_TRUE(waitForLog("waits for a lock another process holds", 120)) << fgLogTail();
    // The Stop answers, and the job ends, with the lock held: the job's end
    // waits for no record whose status is in the queue.
    run("menu " + kStop, 60);
    EXPECT_TRUE(holder.holding());
    ASSERT_TRUE(waitForLog(kEnded, 120)) << fgLogTail();
    EXPECT_TRUE(holder.holding());
    EXPECT_EQ(std::string::npos, fgLog().find(kMustNotWait)) << fgLogTail();
    EXPECT_EQ(std::string::npos, fgLog().find(kGaveUp)) << fgLogTail();
    const pid_t firstHost = host->pid();
    quitAndCheckNothingLeft();
    EXPECT_TRUE(holder.holding());
    const std::string journal =
        queueFile.substr(0, queueFile.rfind('/')) + "/QuevanePendingRecords-" + std::to_string(firstHost) + ".txt";
    const std::string kept = testhome::readFile(journal);
    EXPECT_NE(std::string::npos, kept.find("status=Done")) << kept;
    // Read without the lock, which is held.
    EXPECT_EQ(std::string::npos, testhome::readFile(historyFile).find('{'));
    ASSERT_EQ(1u, stored(false).size());
    EXPECT_EQ("Done", stored(false)[0].status);

    // The next start: its Enable returns with the lock still held; let go,
    // the record lands from the journal, and the journal goes.
    freshRow();
    host.reset(new HostProcess({}));
    run("wait-menu " + kQuevane + " enabled 90", 100);
    ASSERT_TRUE(waitForLog("Quevane: replaying the record Done of item \"", 60)) << fgLogTail();
    EXPECT_TRUE(holder.holding());
    EXPECT_EQ(std::string::npos, fgLog().find(kMustNotWait)) << fgLogTail();
    holder.release();
    ASSERT_TRUE(waitForLog("\" is written: Done.", 120)) << fgLogTail();
    ASSERT_TRUE(waitUntil([&] { return !testhome::entryExists(journal); }, 60)) << fgLogTail();
    const std::vector<Stored> history = stored(true);
    ASSERT_EQ(1u, history.size());
    EXPECT_EQ("Done", history[0].status);
    EXPECT_TRUE(stored(false).empty());
    EXPECT_EQ(4u, testhome::listFolder(out).size());
    quitAndCheckNothingLeft();
  }
}

// "Ambrel Pro - Quevane" and the pick of the next item while another
// process holds the queue's lock: each wait is told where the user looks (a
// notice and a row in the event history, naming the lock file and that
// another process holds it) while the lock is still held, never as an
// error; once the lock is let go the work goes ahead (told again), the item
// renders and the run ends as completed. The pick's moment is held: the
// host's main thread right after the items are written, while the other
// process takes the lock. The seconds from the wait's start to its telling,
// and from the lock's release to the item's start, are printed (a record of
// the run, not a check).
TEST_F(QuevaneStopLock, ACommandOrAPickWaitingForTheQueuesLockIsToldAndGoesAhead) {
  struct Row {
    const char* what;
    bool pick;
  } rows[] = {
      {"the command, the queue's lock held from before it", false},
      {"the pick, the queue's lock taken once the items are written", true},
  };
  const std::string kWritten = "TarkuQuevaneJob::addItemsToThePersistentInformageStore() complete";
  const std::string kStarting = "Starting to render Background Item 0";
  const std::string lock = queueFile + ".lock";
  using Clock = std::chrono::steady_clock;
  auto secondsSince = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count() / 1000.0;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    freshRow();
    unlink(queueFile.c_str());
    unlink(historyFile.c_str());
    const std::string out = work + "/waits" + std::to_string(&row - rows);
    ASSERT_EQ(0, mkdir(out.c_str(), 0700));
    const std::string json = R"({"items": [)" + grainAndMainItems(96, 54, 4, 50) + R"(],
  "renderQueue": [{"comp": "Main", "status": "queued", "outputModules": [
    {"template": "TIFF Sequence", "path": ")" + out + R"(/f_[#####].tif"}]}]})";
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", json));
    if (row.pick)
      startHeldAfter(kWritten);
    else
      host.reset(new HostProcess({}));
    run("new " + work + "/project.json", 30);
    run("save " + work + "/Waits" + std::to_string(&row - rows) + ".aep", 30);
    run("wait-menu " + kQuevane + " enabled 90", 100);
    const std::string what = row.pick ? "The pick of the next Quevane item"
                                      : "The move of the After Effects render items into the Quevane queue";
    const std::string told = what + " waits for the lock \"" + lock +
                             "\": another process holds it. It goes ahead as soon as that lock is let go.";
    const std::string ahead = what + " goes ahead: the lock it waited for was let go.";
    quevanetest::LockHolder holder;
    Clock::time_point began;
    if (!row.pick) {
      ASSERT_TRUE(holder.take(lock));
      began = Clock::now();
      run("menu " + kQuevane, 60);
    } else {
      run("menu " + kQuevane, 60);
      ASSERT_TRUE(waitHeld()) << fgLogTail();
      ASSERT_TRUE(holder.take(lock));
      began = Clock::now();
      ASSERT_NO_FATAL_FAILURE(release());
    }
    ASSERT_TRUE(waitUntil([&] { return recordCount("notice\tpopup\t" + told) >= 1; }, 120))
        << testhome::readFile(record) << storeLines();
    const double toldAfter = secondsSince(began);
    EXPECT_TRUE(holder.holding());
    EXPECT_NE(std::string::npos, history().find("Quevane waits for a lock")) << history();
    EXPECT_EQ(0u, logCount(kStarting)) << storeLines();
    holder.release();
    const Clock::time_point let = Clock::now();
    ASSERT_TRUE(waitForLog(kStarting, 120)) << storeLines();
    const double startedAfter = secondsSince(let);
    ASSERT_TRUE(waitUntil([&] { return recordCount("notice\tpopup\t" + ahead) >= 1; }, 60))
        << testhome::readFile(record);
    ASSERT_TRUE(waitForLog("Quevane: We're finished all Queued Background RQ Items.", 240)) << storeLines();
    // A wait is no failure of the run.
    for (const char* never : {"A problem has occurred", "An internal error", "could not be read whole"})
      EXPECT_EQ(0u, recordCount(never)) << never;
    EXPECT_EQ(std::string::npos, history().find("Error 0 occured")) << history();
    EXPECT_EQ(std::string::npos, fgLog().find(kMustNotWait)) << fgLogTail();
    EXPECT_EQ(4u, testhome::listFolder(out).size());
    std::cout << "[ measured ] " << row.what << ": told " << toldAfter << " s after the wait began; item 0 started "
              << startedAfter << " s after the lock was let go\n";
    quitAndCheckNothingLeft();
  }
}

// An item's end whose record waits for another process's lock holds only
// what needs that lock. With the history's lock held, the end's status
// goes into the queue, the next item starts, and Quevane's Stop of it ends
// the job, all while the lock is held; with the queue's lock held, the
// next item starts once it is let go (and Quevane's Stop ends it). Either
// way a wait that lasts is told
// (a notice and a row in the event history), and told again when the
// record lands; both items then stand in the history once, in order.
// Moments are held: a reader of the job right after the first progress of
// the second item (history) or of the first item (queue).
TEST_F(QuevaneStopLock, AnEndWaitingForALockHoldsOnlyWhatNeedsItAndIsTold) {
  struct Row {
    const char* what;
    bool historyLock;  // else the queue's
    const char* heldAfter;
  } rows[] = {
      {"the history's lock held from before the run", true, "] 1 of 200"},
      {"the queue's lock taken as the first item renders", false, "] 1 of 6"},
  };
  const std::string kStarting = "Starting to render Background Item ";
  const std::string kWaitTold = "waits: another process held the lock";
  const std::string kLandedTold = "is written now: the lock it waited for was let go";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    freshRow();
    unlink(queueFile.c_str());
    unlink(historyFile.c_str());
    const std::string out = work + "/next" + std::to_string(&row - rows);
    for (const std::string& f : {out, out + "/a", out + "/b"}) ASSERT_EQ(0, mkdir(f.c_str(), 0700));
    // A first item of 6 cheap frames and a second of 200 costly ones.
    const std::string json = R"({"items": [)" + grainAndMainItems(96, 54, 200, 3000) + R"(,
    {"type": "solid", "name": "Quick", "width": 96, "height": 54, "color": [1, 1, 1], "pattern": "noise",
     "cost": 100},
    {"type": "comp", "name": "Short", "width": 96, "height": 54, "frameRate": 25, "duration": 6,
     "layers": [{"source": "Quick"}]}],
  "renderQueue": [
    {"comp": "Short", "status": "queued", "outputModules": [
      {"template": "TIFF Sequence", "path": ")" + out + R"(/a/f_[#####].tif"}]},
    {"comp": "Main", "status": "queued", "outputModules": [
      {"template": "TIFF Sequence", "path": ")" + out + R"(/b/f_[#####].tif"}]}]})";
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", json));
    // The notices of this row only.
    const size_t waitsBefore = recordCount(kWaitTold), landedBefore = recordCount(kLandedTold);
    startHeldAfter(row.heldAfter);
    run("new " + work + "/project.json", 30);
    run("save " + work + "/Next" + std::to_string(&row - rows) + ".aep", 30);
    run("wait-menu " + kQuevane + " enabled 90", 100);
    quevanetest::LockHolder holder;
    if (row.historyLock) {
      ASSERT_TRUE(holder.take(historyFile + ".lock"));
    }
    run("menu " + kQuevane, 60);
    ASSERT_TRUE(waitHeld()) << storeLines();
    if (row.historyLock) {
      // The second item has started while the first one's end waits for
      // the history; it is paused (so that it cannot end), and Quevane's
      // Stop of it ends the job, the lock still held.
      EXPECT_TRUE(holder.holding());
      EXPECT_EQ(1u, logCount("Recording Quevane item 0: Done.")) << storeLines();
      ASSERT_TRUE(waitUntil([&] { return recordCount(kWaitTold) > waitsBefore; }, 120)) << storeLines();
      ASSERT_TRUE(drive("press=Pause"));
      ASSERT_TRUE(waitForLog("The Quevane record of item 1 is written: Paused.", 120)) << storeLines();
      ASSERT_NO_FATAL_FAILURE(release());
      addAnswers("Quevane | Are you sure you want to stop Quevane rendering? | press=Yes\n");
      ASSERT_TRUE(drive("press=Stop"));
      ASSERT_TRUE(waitForLog("GUI is telling us to stop.", 60)) << storeLines();
      ASSERT_TRUE(waitForLog(kEnded, 120)) << storeLines();
      EXPECT_TRUE(holder.holding());
      EXPECT_EQ(std::string::npos, testhome::readFile(historyFile).find('{'));
    } else {
      // The first item is held as it renders: the lock is taken before it
      // can end; its end waits, and nothing is picked without the queue.
      ASSERT_TRUE(holder.take(queueFile + ".lock"));
      ASSERT_NO_FATAL_FAILURE(release());
      ASSERT_TRUE(waitForLog("Recording Quevane item 0: Done.", 240)) << storeLines();
      ASSERT_TRUE(waitUntil([&] { return recordCount(kWaitTold) > waitsBefore; }, 120)) << storeLines();
      EXPECT_TRUE(holder.holding());
      EXPECT_EQ(1u, logCount(kStarting)) << storeLines();
    }
    EXPECT_NE(std::string::npos, history().find("Quevane waits for a lock")) << history();
    EXPECT_EQ(landedBefore, recordCount(kLandedTold));
    holder.release();
    ASSERT_TRUE(waitForLog("The Quevane record of item 0 is written: Done.", 120)) << storeLines();
    ASSERT_TRUE(waitUntil([&] { return recordCount(kLandedTold) > landedBefore; }, 120)) << storeLines();
    if (!row.historyLock) {
      // The second item starts now (before or after the first one's move
      // to the history, which its pick does not need); Quevane's Stop ends
      // it.
      ASSERT_TRUE(waitForLog(kStarting, 240, 2)) << storeLines();
      addAnswers("Quevane | Are you sure you want to stop Quevane rendering? | press=Yes\n");
      ASSERT_TRUE(drive("press=Stop"));
      ASSERT_TRUE(waitForLog("GUI is telling us to stop.", 60)) << storeLines();
      ASSERT_TRUE(waitForLog(kEnded, 120)) << storeLines();
      EXPECT_EQ(2u, logCount(kStarting)) << storeLines();
    }
    ASSERT_TRUE(waitForLog("is written: UserStopped.", 120)) << storeLines();
    EXPECT_EQ(std::string::npos, fgLog().find(kGaveUp)) << storeLines();
    EXPECT_TRUE(stored(false).empty());
    const std::vector<Stored> history = stored(true);
    ASSERT_EQ(2u, history.size());
    EXPECT_EQ("Done", history[0].status);
    EXPECT_EQ("UserStopped", history[1].status);
    EXPECT_EQ(6u, testhome::listFolder(out + "/a").size());
    quitAndCheckNothingLeft();
  }
}

// A record that can never be written (the queue file is no regular file
// any more) is told in the event history and a notice through the plug-in,
// though the host's Stop has deleted its job; the render's output stays.
TEST_F(QuevaneStopLock, ARecordRefusedForGoodIsToldAfterTheHostsStop) {
  freshRow();
  unlink(queueFile.c_str());
  unlink(historyFile.c_str());
  const std::string out = work + "/refused";
  ASSERT_EQ(0, mkdir(out.c_str(), 0700));
  const std::string json = R"({"items": [)" + grainAndMainItems(96, 54, 200, 600) + R"(],
  "renderQueue": [{"comp": "Main", "status": "queued", "outputModules": [
    {"template": "TIFF Sequence", "path": ")" + out + R"(/f_[#####].tif"}]}]})";
  ASSERT_TRUE(testhome::writeFile(work + "/project.json", json));
  host.reset(new HostProcess({}));
  run("new " + work + "/project.json", 30);
  run("save " + work + "/Refused.aep", 30);
  run("wait-menu " + kQuevane + " enabled 90", 100);
  run("menu " + kQuevane, 60);
  ASSERT_TRUE(waitForLog("SEQUENCE PERCENT DONE:[", 120)) << storeLines();
  // The store refuses what stands at the queue's name from now on.
  ASSERT_EQ(0, rename(queueFile.c_str(), (queueFile + ".kept").c_str()));
  ASSERT_EQ(0, mkdir(queueFile.c_str(), 0700));
  run("menu " + kStop, 60);
  ASSERT_TRUE(waitForLog(kEnded, 120)) << storeLines();
  const std::string told = "The status change to \"UserStopped\" of the Quevane item \"";
  ASSERT_TRUE(waitForLog(told, 120)) << storeLines();
  EXPECT_TRUE(waitUntil([&] { return history().find("Quevane queue could not be written") != std::string::npos; }, 60))
      << history();
  // The row names the record and why (the page escapes the quotes).
  EXPECT_NE(std::string::npos,
            history().find("UserStopped&quot; of the Quevane item &quot;"))
      << history();
  EXPECT_NE(std::string::npos, history().find("it is a folder")) << history();
  // The notice.
  EXPECT_TRUE(waitUntil([&] { return recordCount("could not be written to the Quevane queue") > 0; }, 60))
      << testhome::readFile(record);
  EXPECT_FALSE(testhome::listFolder(out).empty());
  ASSERT_EQ(0, rmdir(queueFile.c_str()));
  ASSERT_EQ(0, rename((queueFile + ".kept").c_str(), queueFile.c_str()));
  quitAndCheckNothingLeft();
}

// The journal's name in the queue folder for a process number.
std::string journalOf(const std::string& queueFile, pid_t pid) {
  return queueFile.substr(0, queueFile.rfind('/')) + "/QuevanePendingRecords-" + std::to_string(pid) + ".txt";
}

// The number of a process that has ended (and been reaped).
pid_t endedProcess() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

// Each file's inode and modification time in a folder: a file rendered
// again or deleted and made anew shows in it.
std::map<std::string, std::pair<ino_t, long long>> filesIn(const std::string& folder) {
  std::map<std::string, std::pair<ino_t, long long>> files;
  for (const std::string& name : testhome::listFolder(folder)) {
    struct stat st;
    if (stat((folder + "/" + name).c_str(), &st) == 0)
      files[name] = {st.st_ino, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
  }
  return files;
}

// What stands at a journal's name never holds the host's start, its
// "Ambrel Pro - Quevane" (the item renders and lands) or its quit: a FIFO,
// a link to a file only its owner reads, 100 MB of one line and another
// user's file are left as they are and told by their name and the reason,
// never by what they hold; a journal whose process number a live process
// of this user has, written by another process before it, is replayed once
// and goes.
TEST_F(QuevaneStopLock, AnythingAtAJournalsNameHoldsNeitherTheStartNorTheCommandNorTheQuit) {
  const std::string kSecret = "NOT-FOR-THE-USER-5521";
  enum Kind { kFifo, kLink, kHugeLine, kAnotherUsers, kNumberTakenSince };
  struct Row {
    const char* what;
    Kind kind;
    const char* reason;  // null: replayed
  } rows[] = {
      {"a FIFO", kFifo, "it is no regular file"},
      {"a link to a file only its owner reads", kLink, "it is a link, which is not followed"},
      {"100 MB of one line", kHugeLine, "more than the"},
      {"another user's file", kAnotherUsers, "it belongs to another user"},
      {"a journal whose number a live process took since", kNumberTakenSince, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.kind == kAnotherUsers && geteuid() != 0) {
      std::cout << "skipped (another user's file needs root to make): " << row.what << std::endl;
      continue;
    }
    freshRow();
    unlink(queueFile.c_str());
    unlink(historyFile.c_str());
    // The test itself is the live process of this user whose number the
    // journal bears; any other row's number is of a process that ended.
    const pid_t pid = row.kind == kNumberTakenSince ? getpid() : endedProcess();
    const std::string journal = journalOf(queueFile, pid);
    const std::string secretLines = kSecret + " stands here\n";
    switch (row.kind) {
      case kFifo:
        ASSERT_EQ(0, mkfifo(journal.c_str(), 0600));
        break;
      case kLink:
        ASSERT_TRUE(testhome::writeFile(work + "/owners-only.txt", secretLines));
        ASSERT_EQ(0, chmod((work + "/owners-only.txt").c_str(), 0400));
        ASSERT_EQ(0, symlink((work + "/owners-only.txt").c_str(), journal.c_str()));
        break;
      case kHugeLine:
        ASSERT_TRUE(testhome::writeFile(journal, kSecret));
        ASSERT_EQ(0, truncate(journal.c_str(), off_t(100) << 20));
        break;
      case kAnotherUsers:
        ASSERT_TRUE(testhome::writeFile(journal, secretLines));
        ASSERT_EQ(0, chown(journal.c_str(), 65534, 65534));
        break;
      case kNumberTakenSince:
        // Written by a process with this number that started before this
        // one (its start time is not this process's), for an item gone.
        ASSERT_TRUE(testhome::writeFile(
            journal, "# records\nowner\tpid=" + std::to_string(pid) + "\tstart=1\tboot=" +
                         [] {
                           std::string id = testhome::readFile("/proc/sys/kernel/random/boot_id");
                           while (!id.empty() && id.back() == '\n') id.pop_back();
                           return id;
                         }() +
                         "\nrecord\tuid=gone-item\tlist=7\tstatus=Done\ttimes=0\tstarted=0\tduration=0\tpause=-1\tend=1"
                         "\tstep=0\titem=\n"));
        break;
    }
    struct stat before;
    ASSERT_EQ(0, lstat(journal.c_str(), &before));
    const std::string out = work + "/at" + std::to_string(&row - rows);
    ASSERT_EQ(0, mkdir(out.c_str(), 0700));
    const std::string json = R"({"items": [)" + grainAndMainItems(96, 54, 4, 50) + R"(],
  "renderQueue": [{"comp": "Main", "status": "queued", "outputModules": [
    {"template": "TIFF Sequence", "path": ")" + out + R"(/f_[#####].tif"}]}]})";
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", json));
    host.reset(new HostProcess({}));
    run("new " + work + "/project.json", 30);
    run("save " + work + "/At" + std::to_string(&row - rows) + ".aep", 30);
    run("wait-menu " + kQuevane + " enabled 90", 100);
    run("menu " + kQuevane, 60);
    ASSERT_TRUE(waitForLog("The Quevane record of item 0 is written: Done.", 240)) << storeLines();
    EXPECT_EQ(4u, testhome::listFolder(out).size());
    const std::vector<Stored> landed = stored(true);
    ASSERT_EQ(1u, landed.size());
    EXPECT_EQ("Done", landed[0].status);
    quitAndCheckNothingLeft();
    const std::string log = fgLog();
    if (row.reason) {
      const size_t told =
          log.find("\"" + journal + "\" (records not written before Ambrel Pro ended) is not read: ");
      ASSERT_NE(std::string::npos, told) << storeLines();
      EXPECT_NE(std::string::npos, log.substr(told, log.find('\n', told) - told).find(row.reason)) << storeLines();
      EXPECT_NE(std::string::npos, history().find(journal)) << history();
      struct stat after;
      ASSERT_EQ(0, lstat(journal.c_str(), &after));
      EXPECT_EQ(before.st_ino, after.st_ino);
      EXPECT_EQ(before.st_mode, after.st_mode);
      EXPECT_EQ(before.st_size, after.st_size);
      EXPECT_EQ(before.st_uid, after.st_uid);
    } else {
      EXPECT_EQ(1u, logCount("Quevane: replaying the record Done of item \"gone-item\"")) << storeLines();
      EXPECT_FALSE(testhome::entryExists(journal));
    }
    for (const std::string& shown : {log, history(), testhome::readFile(record)})
      EXPECT_EQ(std::string::npos, shown.find(kSecret));
    EXPECT_LT(log.size(), size_t(16) << 20);
    unlink(journal.c_str());
  }
}

// The host killed outright while an item's Done record waits for a lock
// another process holds: the record stands in the journal, the next start
// writes it once the lock goes, and the next job neither deletes the
// finished render nor renders it again. Table: the queue's lock, the
// history's lock.
TEST_F(QuevaneStopLock, AHostKilledWhileARecordWaitsLosesNoFinishedRender) {
  struct Row {
    const char* what;
    bool historyLock;
  } rows[] = {
      {"the queue's lock held", false},
      {"the history's lock held", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    freshRow();
    unlink(queueFile.c_str());
    unlink(historyFile.c_str());
    const std::string out = work + "/killed" + std::to_string(&row - rows);
    ASSERT_EQ(0, mkdir(out.c_str(), 0700));
    const std::string json = R"({"items": [)" + grainAndMainItems(96, 54, 6, 100) + R"(],
  "renderQueue": [{"comp": "Main", "status": "queued", "outputModules": [
    {"template": "TIFF Sequence", "path": ")" + out + R"(/f_[#####].tif"}]}]})";
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", json));
    startHeldAfter("SEQUENCE PERCENT DONE:[");
    run("new " + work + "/project.json", 30);
    run("save " + work + "/Killed" + std::to_string(&row - rows) + ".aep", 30);
    run("wait-menu " + kQuevane + " enabled 90", 100);
    run("menu " + kQuevane, 60);
    // A reader of the job is held until the other process holds the lock;
    // then the item ends and its record waits.
    quevanetest::LockHolder holder;
    ASSERT_TRUE(waitHeld()) << fgLogTail();
    ASSERT_TRUE(holder.take((row.historyLock ? historyFile : queueFile) + ".lock"));
    ASSERT_NO_FATAL_FAILURE(release());
    ASSERT_TRUE(waitForLog("Recording Quevane item 0: Done.", 240)) << storeLines();
    const pid_t killed = host->pid();
    const std::string journal = journalOf(queueFile, killed);
    ASSERT_TRUE(waitUntil([&] { return testhome::readFile(journal).find("status=Done") != std::string::npos; }, 120))
        << storeLines();
    const auto rendered = filesIn(out);
    ASSERT_EQ(6u, rendered.size());
    ASSERT_EQ(0, kill(killed, SIGKILL));
    host.reset();
    EXPECT_TRUE(holder.holding());

    // The next start replays the record while the lock is still held;
    // Quevane's Render starts the next job, which picks nothing before the
    // record is written.
    freshRow();
    host.reset(new HostProcess({}));
    run("wait-menu " + kQuevane + " enabled 90", 100);
    ASSERT_TRUE(waitForLog("Quevane: replaying the record Done of item \"", 60)) << storeLines();
    ASSERT_TRUE(drive("press=Render"));
    EXPECT_TRUE(holder.holding());
    holder.release();
    ASSERT_TRUE(waitForLog("\" is written: Done.", 120)) << storeLines();
    ASSERT_TRUE(waitForLog(kEnded, 240)) << storeLines();
    ASSERT_TRUE(waitUntil([&] { return !testhome::entryExists(journal); }, 60)) << storeLines();
    const std::vector<Stored> history = stored(true);
    ASSERT_EQ(1u, history.size());
    EXPECT_EQ("Done", history[0].status);
    EXPECT_TRUE(stored(false).empty());
    EXPECT_EQ(rendered, filesIn(out)) << "the finished render is kept as it was";
    quitAndCheckNothingLeft(killed);
  }
}

// The host quit, or killed outright, while the store thread is inside the
// first try of an item's end (held right after it logged "Recording Quevane
// item 0: Done.", as a file system that stalls would hold it): the end
// stands in this process's journal already, before the store thread took
// it; the quit returns within its budget and says what it left; the next
// start writes the end once, and the next job (Quevane's Render) keeps
// every finished frame (by inode and time) and renders none again.
TEST_F(QuevaneStopLock, AQuitOrAKillDuringAnEndsFirstTryLosesNothing) {
  struct Row {
    const char* what;
    bool kill;
  } rows[] = {
      {"the host quits", false},
      {"the host is killed outright", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    freshRow();
    unlink(queueFile.c_str());
    unlink(historyFile.c_str());
    const std::string out = work + "/first" + std::to_string(&row - rows);
    ASSERT_EQ(0, mkdir(out.c_str(), 0700));
    const std::string json = R"({"items": [)" + grainAndMainItems(96, 54, 6, 100) + R"(],
  "renderQueue": [{"comp": "Main", "status": "queued", "outputModules": [
    {"template": "TIFF Sequence", "path": ")" + out + R"(/f_[#####].tif"}]}]})";
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", json));
    startHeldAfter("Recording Quevane item 0: Done.");
    run("new " + work + "/project.json", 30);
    run("save " + work + "/First" + std::to_string(&row - rows) + ".aep", 30);
    run("wait-menu " + kQuevane + " enabled 90", 100);
    run("menu " + kQuevane, 60);
    ASSERT_TRUE(waitHeld()) << storeLines();
    const pid_t first = host->pid();
    const std::string journal = journalOf(queueFile, first);
    EXPECT_NE(std::string::npos, testhome::readFile(journal).find("status=Done")) << storeLines();
    const auto rendered = filesIn(out);
    ASSERT_EQ(6u, rendered.size());
    if (row.kill) {
      ASSERT_EQ(0, kill(first, SIGKILL));
      host.reset();
    } else {
      quitAndCheckNothingLeft();
      const std::string log = fgLog();
      EXPECT_NE(std::string::npos, log.find("The Quevane store thread ends at the plug-in's end before its work is "
                                            "done: a write of a change under way, which is left to end on its own "
                                            "without the plug-in. 1 change(s) not yet written stand in \"" + journal + "\""))
          << storeLines();
      EXPECT_EQ(std::string::npos, log.find("what is kept is journaled")) << storeLines();
    }
    EXPECT_NE(std::string::npos, testhome::readFile(journal).find("status=Done"));
    EXPECT_EQ(std::string::npos, testhome::readFile(historyFile).find('{'));

    // The next start writes the end; the next job renders nothing again.
    freshRow();
    host.reset(new HostProcess({}));
    run("wait-menu " + kQuevane + " enabled 90", 100);
    ASSERT_TRUE(waitForLog("Quevane: replaying the record Done of item \"", 60)) << storeLines();
    ASSERT_TRUE(waitForLog("\" is written: Done.", 120)) << storeLines();
    ASSERT_TRUE(drive("press=Render"));
    ASSERT_TRUE(waitForLog(kEnded, 240)) << storeLines();
    ASSERT_TRUE(waitUntil([&] { return !testhome::entryExists(journal); }, 60)) << storeLines();
    EXPECT_EQ(std::string::npos, fgLog().find("Starting to render Background Item ")) << storeLines();
    const std::vector<Stored> history = stored(true);
    ASSERT_EQ(1u, history.size());
    EXPECT_EQ("Done", history[0].status);
    EXPECT_TRUE(stored(false).empty());
    EXPECT_EQ(rendered, filesIn(out)) << "the finished render is kept as it was";
    quitAndCheckNothingLeft(row.kill ? first : 0);
  }
}

}  // namespace
