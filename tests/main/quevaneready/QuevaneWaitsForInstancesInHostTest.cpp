// Quevane's Render pressed while a background instance that died is being
// started again, in real processes: the user's host with the plug-in, two
// background instances and the staged Quevane window. The plug-in starts
// the Quevane job only once every instance is Ready, as its menu items
// wait; until then the queued item keeps its earlier render, and no item is
// recorded as failed for work that could not be sent.
//
// Every moment is held by the armed hold library (HoldArmedLogLine.cpp),
// never reached by timing. An instance dies during a Quevane run: the
// instance that renders the run's first item is held there and killed, so
// the run ends on its death with the second item (its earlier render on
// disk) still queued. Render is then pressed in Quevane with the dead
// instance
//   - not started again: the instance's reader in the host is held right
//     after it reaped the dead instance, before it starts a new one;
//   - started, not Ready: the reader is held as it takes the new
//     instance's Ready, before it passes it on;
//   - Ready: every instance has said Ready again.
//
// A Ready does not make an instance ready for work once the instance that
// said it has died: the dead instance's replacement says Ready and dies
// while the plug-in still pauses after starting it, so that the plug-in
// reads that Ready only after the death. Render is pressed while the
// plug-in's reader is held as it meets the end of the dead child's output
// (the Ready taken and passed on, the death not yet). The request waits,
// the status icon's tooltip says so, and the job starts once the next
// replacement is really Ready; the host's Stop while it waits drops it. An
// instance that dies between the plug-in's check and the job's first item
// (the host's main thread held after the check, the dead instance's reader
// held after the reap) makes the job end without an error and keeps the
// request.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
using stoprows::FileState;
using stoprows::folderState;

const std::string kQuevane = "Ambrel Pro - Quevane";
const std::string kEnded = "TarkuQuevaneJob::~TarkuQuevaneJob() complete.";
const std::string kWaits = "Quevane's Render waits until every background instance is Ready.";
const std::string kStarted = "Vexo_ForegroundPlugin::tarkuQuevane()";
const std::string kAllReady = "Every background instance is Ready.";
const std::string kEarlier = "an earlier render of item 2";
const std::string kNotSent = "could not be sent";
// What an instance logs as it readies its copy of the project to render a
// sequence item, on the thread that then renders it.
const std::string kInstanceRenders = "AddEffectLayer: interating over effects";
const std::string kStop = "Ambrel Pro - Stop" + std::string(29, ' ') + "Shift+\x11+X";
const std::string kWaitsTip = "AmbrelStatusIcon\tstatus-tooltip\ttooltip\tQuevane's Render waits until every background instance is Ready.\t";
const std::string kDefaultTip = "AmbrelStatusIcon\tstatus-tooltip\ttooltip\tHalcyra Ambrel Pro\t";
const std::string kStartsNow = "Every background instance is Ready: Quevane's Render starts now.";
const std::string kDropped = "Quevane's Render no longer waits: the host's Stop drops its request.";
const std::string kJobWaits = "is not started; the start waits.";
// What the job logs as it takes an error (the one behind "A problem has
// occurred. Ambrel Pro Quevane will not continue.").
const std::string kJobError = "Processing an error event.";
// What a background instance logs once its plug-in is made, which sends
// its Ready (written whole to the pipe before the call returns).
const std::string kSentReady = "Setting logging to";

using Stored = StoredQueueItem;
std::vector<Stored> stored(bool history) { return storedQueueItems(history); }

std::string describe(const std::vector<Stored>& items) {
  std::string out;
  for (const Stored& s : items)
    out += (out.empty() ? "" : ", ") + std::string("item ") + std::to_string(s.aeRQItem + 1) + " " + s.status;
  return out.empty() ? "(none)" : out;
}

// The number a background instance was started with; -1 when unknown.
int instanceNumberOf(pid_t pid) {
  const std::string environ = testhome::readFile("/proc/" + std::to_string(pid) + "/environ");
  const std::string key = "VEXO_BKGRND_INSTANCE=";
  for (size_t b = 0; b < environ.size();) {
    size_t e = environ.find('\0', b);
    if (e == std::string::npos) e = environ.size();
    if (environ.compare(b, key.size(), key) == 0) return atoi(environ.c_str() + b + key.size());
    b = e + 1;
  }
  return -1;
}

class QuevaneWaitsForInstances : public HostSession {
 protected:
  void SetUp() override {
    HostSession::SetUp();
    TarkuPISSConfig::initializePISSConfig();
    TarkuPISSRenderQueue queue;
    queueFile = queue.getPathToQueueFile();
    historyFile = queueFile;
    historyFile.replace(historyFile.rfind("RQ.txt"), std::string::npos, "RQ-History.txt");
    hold = work + "/hold";
    ASSERT_EQ(0, mkdir(hold.c_str(), 0700));
    ASSERT_EQ(0, mkfifo((hold + "/release").c_str(), 0600));
    ASSERT_EQ(0, mkdir(slot(1).c_str(), 0700));
    ASSERT_EQ(0, mkfifo((slot(1) + "/release").c_str(), 0600));
    // The developer lines tell the reader's take of each message.
    writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}, {"ambrel.dev.logging", "1"}});
  }
  // Before each row: no host, no log or queue of an earlier row, nothing
  // held or armed.
  void freshRow() {
    host.reset();
    for (const char* name : {"ambPro2-fg.log", "ambPro2-bg-0.log", "ambPro2-bg-1.log"})
      unlink(logFile(name).c_str());
    for (int i = 0; i < 2; ++i)
      for (const char* name : {"/held", "/arm", "/arm.taken"}) unlink((slot(i) + name).c_str());
    unlink(queueFile.c_str());
    unlink(historyFile.c_str());
  }
  // The folder of the first hold (0) or of the second (1).
  std::string slot(int which) const { return which ? hold + "/second" : hold; }
  // The next thread that logs text is held.
  void arm(const std::string& text, int which = 0) {
    ASSERT_TRUE(testhome::writeFile(slot(which) + "/arm.new", text));
    ASSERT_EQ(0, rename((slot(which) + "/arm.new").c_str(), (slot(which) + "/arm").c_str()));
  }
  // Waits for the armed hold; the held process, or 0. The hold's note is
  // taken away, so that the next hold writes a new one.
  pid_t waitHeld(int which = 0) {
    const std::string held = slot(which) + "/held";
    if (!waitUntil([&] { return testhome::entryExists(held); }, 240)) return 0;
    const std::string text = testhome::readFile(held);
    unlink(held.c_str());
    return text.compare(0, 4, "pid=") == 0 ? pid_t(atoi(text.c_str() + 4)) : 0;
  }
  // Lets the held thread go on.
  void release(int which = 0) {
    const int fd = open((slot(which) + "/release").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(1, write(fd, "x", 1));
    close(fd);
  }
  size_t count(const std::string& in, const std::string& text) const {
    size_t n = 0;
    for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) ++n;
    return n;
  }
  std::string recordSince(size_t from) const {
    const std::string r = testhome::readFile(record);
    return from < r.size() ? r.substr(from) : "";
  }
  size_t recordSize() const { return testhome::readFile(record).size(); }

  // A Quevane run of the two items of a new project whose first item's
  // instance dies as it renders: the run ends with the second item (its
  // earlier render on disk) still queued, and the dead instance's reader
  // in the host is held right after it reaped it. The host runs with the
  // armed hold library.
  void runUntilAnInstanceDies(const std::string& name, pid_t* victim, int* number) {
    freshRow();
    const std::string out = work + "/out";
    testhome::removeTree(out);
    for (const std::string& f : {out, out + "/a", out + "/b"}) ASSERT_EQ(0, mkdir(f.c_str(), 0700));
    ASSERT_TRUE(testhome::writeFile(out + "/b/side.mov", kEarlier));
    earlier = folderState(out + "/b");
    const std::string json = R"({"items": [)" + grainAndMainItems(96, 54, 12, 100) + R"(],
  "renderQueue": [
    {"comp": "Main", "status": "queued", "outputModules": [{"template": "TIFF Sequence", "path": "out/a/first_[#####].tif"}]},
    {"comp": "Main", "status": "queued", "outputModules": [{"template": "Lossless", "path": "out/b/side.mov"}]}]})";
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", json));
    host.reset(new HostProcess({}, {std::string("LD_PRELOAD=") + AMBREL_HOLD_ARMED_LOG_LIBRARY,
                                    "AMBREL_TEST_HOLD_FOLDER=" + hold}));
    run("new " + work + "/project.json", 30);
    run("save " + work + "/" + name + ".aep", 30);
    run("wait-menu " + kQuevane + " enabled 90", 100);

    // The run's first item: the instance that renders it first is held
    // there, then killed; its reader in the host is held after the reap.
    ASSERT_NO_FATAL_FAILURE(arm(kInstanceRenders));
    run("menu " + kQuevane, 60);
    *victim = waitHeld();
    ASSERT_GT(*victim, 0) << fgLogTail();
    *number = instanceNumberOf(*victim);
    ASSERT_GE(*number, 0) << *victim;
    ASSERT_NO_FATAL_FAILURE(arm("waitpidX( pid=" + std::to_string(*victim) + " )"));
    ASSERT_EQ(0, kill(*victim, SIGKILL));
    ASSERT_EQ(host->pid(), waitHeld()) << fgLogTail();
    ASSERT_TRUE(waitForLog(kEnded, 240)) << fgLogTail();
    EXPECT_TRUE(testhome::logTellsInstanceDeath(fgLog())) << fgLogTail();
    // The plug-in has heard of the end: its commands wait from here on.
    ASSERT_TRUE(waitForLog("Background instance " + std::to_string(*number) + " has ended", 120)) << fgLogTail();
    // The other instance may say Ready again between the kill and the news
    // of the death (it ends its share of the item), and so be logged as
    // every instance Ready once more; the plug-in drops its Ready only
    // after it has logged the end. The Quevane menu tells the plug-in's own
    // state, as its idle loop reads it: disabled from here until the dead
    // instance's replacement has said Ready (its reader is held before
    // that).
    ASSERT_NO_FATAL_FAILURE(run("wait-menu " + kQuevane + " disabled 120", 130));
    std::vector<Stored> queued = stored(false);
    ASSERT_EQ(1u, queued.size()) << describe(queued) << " | " << describe(stored(true));
    EXPECT_EQ("Queued", queued[0].status);
    EXPECT_EQ(1, queued[0].aeRQItem);
    EXPECT_TRUE(earlier == folderState(out + "/b")) << stoprows::describe(folderState(out + "/b"));
  }

  std::string since(size_t from) const {
    const std::string log = fgLog();
    return from < log.size() ? log.substr(from) : "";
  }

  std::string queueFile, historyFile, hold;
  std::map<std::string, FileState> earlier;  // out/b before the run
};

enum Moment { kNotStartedAgain, kStartedNotReady, kReady };

TEST_F(QuevaneWaitsForInstances, RenderStartsOnlyOnceEveryInstanceIsReadyAndTheQueuedItemKeepsItsEarlierRender) {
  const struct Row {
    const char* what;
    Moment moment;
  } rows[] = {
      {"pressed before the dead instance is started again", kNotStartedAgain},
      {"pressed once it is started, before it is Ready", kStartedNotReady},
      {"pressed once every instance is Ready", kReady},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    pid_t victim = 0;
    int number = -1;
    ASSERT_NO_FATAL_FAILURE(runUntilAnInstanceDies("Project" + std::to_string(&row - rows), &victim, &number));
    const std::string out = work + "/out";
    std::vector<Stored> queued;

    // The moment of the restart.
    bool held = true;
    if (row.moment == kStartedNotReady) {
      ASSERT_NO_FATAL_FAILURE(arm("VexoMetaMessageFactory::parse " + std::to_string(number) + " Vexo-MSG:Ready"));
      ASSERT_NO_FATAL_FAILURE(release());
      ASSERT_EQ(host->pid(), waitHeld()) << fgLogTail();
      // Started: the new instance can be handed messages.
      const pid_t restarted = testhome::backgroundInstance(fgLog(), number);
      EXPECT_GT(restarted, 0) << fgLogTail();
      EXPECT_NE(victim, restarted);
    } else if (row.moment == kReady) {
      ASSERT_NO_FATAL_FAILURE(release());
      held = false;
      // The Ready log line comes before the plug-in takes the Ready; the
      // menu follows what it took.
      ASSERT_NO_FATAL_FAILURE(run("wait-menu " + kQuevane + " enabled 240", 250));
    }

    // Render pressed in Quevane; the plug-in has taken the request once it
    // logs either answer.
    const size_t pressed = fgLog().size();
    const size_t historyBefore = stored(true).size();
    ASSERT_TRUE(drive("press=Render"));
    ASSERT_TRUE(waitUntil([&] {
      const std::string log = since(pressed);
      return log.find(kWaits) != std::string::npos || log.find(kStarted) != std::string::npos;
    }, 120)) << since(pressed);
    const std::map<std::string, FileState> atPress = folderState(out + "/b");
    const std::string answer = since(pressed);
    if (held) {
      // The job waits: nothing started, nothing deleted, nothing recorded.
      EXPECT_NE(std::string::npos, answer.find(kWaits)) << answer;
      EXPECT_EQ(std::string::npos, answer.find(kStarted)) << answer;
      EXPECT_TRUE(earlier == atPress) << stoprows::describe(atPress);
      EXPECT_EQ(historyBefore, stored(true).size()) << describe(stored(true));
      ASSERT_NO_FATAL_FAILURE(release());
    } else {
      EXPECT_EQ(std::string::npos, answer.find(kWaits)) << answer;
    }

    // The job starts once every instance is Ready and renders the item.
    ASSERT_TRUE(waitForLog(kEnded, 300, 2)) << fgLogTail();
    const std::string after = since(pressed);
    EXPECT_NE(std::string::npos, after.find(kStarted)) << after;
    if (held) {
      EXPECT_LT(after.find(kAllReady), after.find(kStarted)) << after;
    }
    EXPECT_EQ(std::string::npos, after.find(kNotSent)) << after;
    EXPECT_FALSE(testhome::logTellsInstanceDeath(after)) << after;
    queued = stored(false);
    const std::vector<Stored> history = stored(true);
    EXPECT_TRUE(queued.empty()) << describe(queued);
    // The run the death ended failed item 1; item 2 is done.
    EXPECT_EQ("item 1 Error, item 2 Done", describe(history));
    const std::map<std::string, FileState> rendered = folderState(out + "/b");
    EXPECT_EQ(1u, rendered.count("side.mov")) << stoprows::describe(rendered);
    if (rendered.count("side.mov")) {
      EXPECT_NE(kEarlier, rendered.at("side.mov").bytes);
    }

    std::cout << "ROW | " << row.what << " | the plug-in at the press: "
              << (answer.find(kWaits) != std::string::npos ? "waits" : "starts the job")
              << " | out/b before: " << stoprows::describe(earlier) << " | at the press: " << stoprows::describe(atPress)
              << " | afterwards: " << stoprows::describe(rendered) << " | sends that failed: "
              << (after.find(kNotSent) != std::string::npos ? "yes" : "none") << " | history: " << describe(history)
              << std::endl;
    quitAndCheckNothingLeft(victim);
  }
}

enum DeadReady { kWaitsThenStarts, kStopDropsTheRequest, kDiesBeforeTheFirstItem };

TEST_F(QuevaneWaitsForInstances, AReadyOfAnInstanceThatDiedStartsNothingAndTheRequestWaitsUntilTheInstanceIsBack) {
  const struct Row {
    const char* what;
    DeadReady moment;
  } rows[] = {
      {"an instance dies in its start pause after its Ready; Render pressed as the plug-in takes that Ready",
       kWaitsThenStarts},
      {"the same, and the host's Stop while the request waits", kStopDropsTheRequest},
      {"an instance dies between the plug-in's check and the job's first item", kDiesBeforeTheFirstItem},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    pid_t victim = 0;
    int number = -1;
    ASSERT_NO_FATAL_FAILURE(runUntilAnInstanceDies("Dead" + std::to_string(&row - rows), &victim, &number));
    const std::string out = work + "/out";
    const std::string bgLog = logFile("ambPro2-bg-" + std::to_string(number) + ".log");
    const size_t historyBefore = stored(true).size();
    size_t pressed = 0, recordAtPress = 0;
    pid_t dead = 0;  // the instance that died with its Ready, or before the first item

    if (row.moment != kDiesBeforeTheFirstItem) {
      // The replacement's start: the plug-in's reader is held as it has
      // started it, before its pause.
      ASSERT_NO_FATAL_FAILURE(arm("Closing pipe handles"));
      const size_t bgLogBefore = testhome::readFile(bgLog).size();
      ASSERT_NO_FATAL_FAILURE(release());
      ASSERT_EQ(host->pid(), waitHeld()) << fgLogTail();
      // It says Ready and dies while the plug-in still pauses. The child
      // is only forked at the hold, maybe not yet made the instance (until
      // its exec it shows the host's command line and environment): it is
      // looked up once its own log tells that it runs.
      ASSERT_TRUE(waitUntil([&] { return testhome::readFile(bgLog).find(kSentReady, bgLogBefore) != std::string::npos; }, 240))
          << testhome::readFile(bgLog).substr(bgLogBefore);
      dead = testhome::backgroundInstance(fgLog(), number);
      ASSERT_GT(dead, 0) << fgLogTail();
      ASSERT_NE(victim, dead);
      ASSERT_EQ(0, kill(dead, SIGKILL));
      ASSERT_TRUE(waitUntil([&] { return !processRuns(dead); }, 60));
      // The plug-in reads the dead child's Ready after its pause and passes
      // it on; its reader is held as it meets the end of the child's output.
      ASSERT_NO_FATAL_FAILURE(
          arm("getInputFromChild fread() failed (instance " + std::to_string(number) + ")"));
      ASSERT_NO_FATAL_FAILURE(release());
      ASSERT_EQ(host->pid(), waitHeld()) << fgLogTail();
      // That Ready made every instance count as Ready: the menus follow it.
      ASSERT_NO_FATAL_FAILURE(run("wait-menu " + kQuevane + " enabled 240", 250));

      // Render pressed in Quevane.
      pressed = fgLog().size();
      recordAtPress = recordSize();
      ASSERT_TRUE(drive("press=Render"));
      ASSERT_TRUE(waitUntil([&] {
        const std::string log = since(pressed);
        return log.find(kWaits) != std::string::npos || log.find(kStarted) != std::string::npos;
      }, 120)) << since(pressed);
    } else {
      // The dead instance comes back and every instance is Ready.
      ASSERT_NO_FATAL_FAILURE(release());
      ASSERT_NO_FATAL_FAILURE(run("wait-menu " + kQuevane + " enabled 240", 250));
      const pid_t back = testhome::backgroundInstance(fgLog(), number);
      ASSERT_GT(back, 0) << fgLogTail();
      // Render pressed in Quevane: the host's main thread is held as the
      // plug-in, its check passed, starts the job.
      ASSERT_NO_FATAL_FAILURE(arm("Vexo_ForegroundPlugin::tarkuQuevane() -"));
      pressed = fgLog().size();
      recordAtPress = recordSize();
      ASSERT_TRUE(drive("press=Render"));
      ASSERT_EQ(host->pid(), waitHeld()) << since(pressed);
      EXPECT_EQ(std::string::npos, since(pressed).find(kWaits)) << since(pressed);
      // The instance dies now; its reader is held after the reap, before it
      // starts a new one.
      dead = back;
      ASSERT_NO_FATAL_FAILURE(arm("waitpidX( pid=" + std::to_string(dead) + " )", 1));
      ASSERT_EQ(0, kill(dead, SIGKILL));
      ASSERT_EQ(host->pid(), waitHeld(1)) << fgLogTail();
      // The job starts and finds the instance gone at its first item.
      ASSERT_NO_FATAL_FAILURE(release());
      ASSERT_TRUE(waitForLog(kEnded, 240, 2)) << since(pressed);
      ASSERT_TRUE(waitUntil([&] { return since(pressed).find(kWaits) != std::string::npos; }, 120)) << since(pressed);
      EXPECT_NE(std::string::npos, since(pressed).find(kJobWaits)) << since(pressed);
      EXPECT_LT(since(pressed).find(kEnded), since(pressed).find(kWaits)) << since(pressed);
    }

    // The request waits: nothing started on the dead Ready, nothing
    // deleted or recorded, no error.
    const std::string answer = since(pressed);
    const std::map<std::string, FileState> atPress = folderState(out + "/b");
    EXPECT_NE(std::string::npos, answer.find(kWaits)) << answer;
    if (row.moment != kDiesBeforeTheFirstItem) {
      EXPECT_EQ(std::string::npos, answer.find(kStarted)) << answer;
    }
    EXPECT_EQ(std::string::npos, answer.find(kJobError)) << answer;
    EXPECT_EQ(std::string::npos, answer.find(kNotSent)) << answer;
    EXPECT_TRUE(earlier == atPress) << stoprows::describe(atPress);
    EXPECT_EQ(historyBefore, stored(true).size()) << describe(stored(true));
    std::vector<Stored> queued = stored(false);
    ASSERT_EQ(1u, queued.size()) << describe(queued);
    EXPECT_EQ("Queued", queued[0].status);
    // The status icon's tooltip says that it waits.
    EXPECT_TRUE(waitUntil([&] { return recordSince(recordAtPress).find(kWaitsTip) != std::string::npos; }, 120))
        << recordSince(recordAtPress);

    std::string stopAnswer = "-";
    if (row.moment == kStopDropsTheRequest) {
      // The host's Stop drops the request; the tooltip is the icon's own
      // again.
      const size_t recordAtStop = recordSize();
      ASSERT_NO_FATAL_FAILURE(run("menu " + kStop, 60));
      EXPECT_TRUE(waitForLog(kDropped, 120)) << since(pressed);
      EXPECT_TRUE(waitUntil([&] { return recordSince(recordAtStop).find(kDefaultTip) != std::string::npos; }, 120))
          << recordSince(recordAtStop);
      stopAnswer = since(pressed).find(kDropped) != std::string::npos ? "request dropped" : "request kept";
    }

    // The instance is started again and is Ready.
    const size_t released = fgLog().size();
    ASSERT_NO_FATAL_FAILURE(release(row.moment == kDiesBeforeTheFirstItem ? 1 : 0));
    std::string after;
    std::map<std::string, FileState> rendered;
    std::vector<Stored> history;
    if (row.moment == kStopDropsTheRequest) {
      ASSERT_TRUE(waitForLog("Background instance " + std::to_string(number) + " is Ready.",
                             240, count(fgLog(), "Background instance " + std::to_string(number) + " is Ready.") + 1))
          << since(released);
      ASSERT_NO_FATAL_FAILURE(run("wait-menu " + kQuevane + " enabled 240", 250));
      after = since(released);
      // Nothing starts.
      EXPECT_EQ(std::string::npos, after.find(kStarted)) << after;
      EXPECT_EQ(std::string::npos, after.find(kStartsNow)) << after;
      queued = stored(false);
      history = stored(true);
      ASSERT_EQ(1u, queued.size()) << describe(queued);
      EXPECT_EQ("Queued", queued[0].status);
      EXPECT_EQ("item 1 Error", describe(history));
      rendered = folderState(out + "/b");
      EXPECT_TRUE(earlier == rendered) << stoprows::describe(rendered);
    } else {
      // The job starts once the instance is really Ready, and renders the
      // item.
      ASSERT_TRUE(waitUntil([&] { return count(since(released), kEnded) >= 1; }, 300)) << fgLogTail();
      after = since(released);
      EXPECT_NE(std::string::npos, after.find(kStarted)) << after;
      EXPECT_NE(std::string::npos, after.find(kStartsNow)) << after;
      EXPECT_LT(after.find(kAllReady), after.find(kStarted)) << after;
      EXPECT_EQ(std::string::npos, after.find(kNotSent)) << after;
      EXPECT_EQ(std::string::npos, after.find(kJobError)) << after;
      EXPECT_FALSE(testhome::logTellsInstanceDeath(after)) << after;
      queued = stored(false);
      history = stored(true);
      EXPECT_TRUE(queued.empty()) << describe(queued);
      EXPECT_EQ("item 1 Error, item 2 Done", describe(history));
      rendered = folderState(out + "/b");
      EXPECT_EQ(1u, rendered.count("side.mov")) << stoprows::describe(rendered);
      if (rendered.count("side.mov")) {
        EXPECT_NE(kEarlier, rendered.at("side.mov").bytes);
      }
      // The waiting tooltip was taken away.
      const std::string tips = recordSince(recordAtPress);
      EXPECT_NE(std::string::npos, tips.find(kDefaultTip, tips.find(kWaitsTip))) << tips;
    }

    std::cout << "ROW | " << row.what << " | at the press: "
              << (answer.find(kWaits) != std::string::npos ? "waits" : "starts the job")
              << (answer.find(kJobWaits) != std::string::npos ? " (the job started nothing and kept the request)" : "")
              << " | errors: " << (answer.find(kJobError) != std::string::npos ? "yes" : "none")
              << " | icon tooltip: " << (recordSince(recordAtPress).find(kWaitsTip) != std::string::npos ? "waits" : "-")
              << " | Stop: " << stopAnswer << " | once Ready: "
              << (after.find(kStarted) != std::string::npos ? "job started" : "nothing started")
              << " | out/b: " << stoprows::describe(rendered) << " | history: " << describe(history) << std::endl;
    quitAndCheckNothingLeft(victim);
  }
}

}  // namespace
