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
    // The developer lines tell the reader's take of each message.
    writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}, {"ambrel.dev.logging", "1"}});
  }
  // Before each row: no host, no log or queue of an earlier row, nothing
  // held or armed.
  void freshRow() {
    host.reset();
    for (const char* name : {"ambPro2-fg.log", "ambPro2-bg-0.log", "ambPro2-bg-1.log"})
      unlink(logFile(name).c_str());
    for (const char* name : {"/held", "/arm", "/arm.taken"}) unlink((hold + name).c_str());
    unlink(queueFile.c_str());
    unlink(historyFile.c_str());
  }
  // The next thread that logs text is held.
  void arm(const std::string& text) {
    ASSERT_TRUE(testhome::writeFile(hold + "/arm.new", text));
    ASSERT_EQ(0, rename((hold + "/arm.new").c_str(), (hold + "/arm").c_str()));
  }
  // Waits for the armed hold; the held process, or 0. The hold's note is
  // taken away, so that the next hold writes a new one.
  pid_t waitHeld() {
    const std::string held = hold + "/held";
    if (!waitUntil([&] { return testhome::entryExists(held); }, 240)) return 0;
    const std::string text = testhome::readFile(held);
    unlink(held.c_str());
    return text.compare(0, 4, "pid=") == 0 ? pid_t(atoi(text.c_str() + 4)) : 0;
  }
  // Lets the held thread go on.
  void release() {
    const int fd = open((hold + "/release").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(1, write(fd, "x", 1));
    close(fd);
  }
  std::string since(size_t from) const {
    const std::string log = fgLog();
    return from < log.size() ? log.substr(from) : "";
  }

  std::string queueFile, historyFile, hold;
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
    freshRow();
    const std::string out = work + "/out";
    testhome::removeTree(out);
    for (const std::string& f : {out, out + "/a", out + "/b"}) ASSERT_EQ(0, mkdir(f.c_str(), 0700));
    ASSERT_TRUE(testhome::writeFile(out + "/b/side.mov", kEarlier));
    const std::map<std::string, FileState> earlier = folderState(out + "/b");
    const std::string json = R"({"items": [)" + grainAndMainItems(96, 54, 12, 100) + R"(],
  "renderQueue": [
    {"comp": "Main", "status": "queued", "outputModules": [{"template": "TIFF Sequence", "path": "out/a/first_[#####].tif"}]},
    {"comp": "Main", "status": "queued", "outputModules": [{"template": "Lossless", "path": "out/b/side.mov"}]}]})";
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", json));
    host.reset(new HostProcess({}, {std::string("LD_PRELOAD=") + AMBREL_HOLD_ARMED_LOG_LIBRARY,
                                    "AMBREL_TEST_HOLD_FOLDER=" + hold}));
    run("new " + work + "/project.json", 30);
    run("save " + work + "/Project" + std::to_string(&row - rows) + ".aep", 30);
    run("wait-menu " + kQuevane + " enabled 90", 100);

    // The run's first item: the instance that renders it first is held
    // there, then killed; its reader in the host is held after the reap.
    ASSERT_NO_FATAL_FAILURE(arm(kInstanceRenders));
    run("menu " + kQuevane, 60);
    const pid_t victim = waitHeld();
    ASSERT_GT(victim, 0) << fgLogTail();
    const int number = instanceNumberOf(victim);
    ASSERT_GE(number, 0) << victim;
    ASSERT_NO_FATAL_FAILURE(arm("waitpidX( pid=" + std::to_string(victim) + " )"));
    ASSERT_EQ(0, kill(victim, SIGKILL));
    ASSERT_EQ(host->pid(), waitHeld()) << fgLogTail();
    ASSERT_TRUE(waitForLog(kEnded, 240)) << fgLogTail();
    EXPECT_TRUE(testhome::logTellsInstanceDeath(fgLog())) << fgLogTail();
    // The plug-in has heard of the end: its commands wait from here on.
    ASSERT_TRUE(waitForLog("Background instance " + std::to_string(number) + " has ended", 120)) << fgLogTail();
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

}  // namespace
