// A task of the Quevane store thread that runs on past the plug-in's end
// touches nothing of the plug-in, in a real host. The store thread is held
// inside a task: the first try of an item's end (right after it logged
// "Recording Quevane item 0: Done.", as a file system that stalls would
// hold it), or Send to AE's read of a history row (at its open of the
// history's lock; the task holds the plug-in's worker). The host is told to
// quit, and its own thread is held in the plug-in's end right after a
// chosen moment of it (the worker deleted, or the whole plug-in torn down)
// while the test lets the store thread go on and waits until that thread
// has ended. Then the host goes on to its exit. Each moment is held (the
// hold libraries, two holds at once), never timed.
//
// The host must exit normally (a use of a deleted object of the plug-in
// shows as a crash once freed memory is filled: glibc's perturb tunable,
// without the thread cache that keeps freed blocks unfilled; under
// AddressSanitizer as its report and exit status), nothing may call into
// the plug-in after its end (the log tells such calls: the UI manager or
// the event history missing, news for Quevane), and the end is kept: on
// disk once, and the next job renders nothing again.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "HeldThreadSession.h"
#include "HostHarness.h"
#include "StoredQueueItems.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TestFiles.h"

namespace {

using namespace pluginhost;

const std::string kQuevane = "Ambrel Pro - Quevane";
const std::string kEnded = "TarkuQuevaneJob::~TarkuQuevaneJob() complete.";
const std::string kFirstTry = "Recording Quevane item 0: Done.";
const std::string kWorkerGone = "Done worker";
const std::string kPluginGone = "-=-=-=-= Done Tearing down Vexo Plugin -=-=-=-=";
const std::string kLeft =
    "The Quevane store thread ends at the plug-in's end before its work is done: a write of a change under way, "
    "which is left to end on its own without the plug-in.";
const std::string kLeftTask =
    "The Quevane store thread ends at the plug-in's end before its work is done: a task under way, which is left "
    "to end on its own without the plug-in.";
// Freed memory filled with 0xa5 (and fresh memory with its complement);
// the thread cache, whose blocks are never filled, off.
const std::string kFillFreed = "GLIBC_TUNABLES=glibc.malloc.perturb=165:glibc.malloc.tcache_count=0";

// Lines the plug-in's log holds only when something reached the plug-in
// after its end (or what it had let go of).
const char* const kCallsIntoTheEnded[] = {
    "UI Manager does not exist",
    "Event History does not exist",
    "Telling Quevane",
};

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

// The threads of a process that wait to open a FIFO: a thread held by the
// hold library, which waits for the test to open its "release".
std::set<pid_t> threadsHeldAtAFifo(pid_t pid) {
  std::set<pid_t> held;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const std::string& tid : testhome::listFolder(tasks))
    if (testhome::readFile(tasks + "/" + tid + "/wchan") == "wait_for_partner") held.insert(pid_t(atoi(tid.c_str())));
  return held;
}

bool threadRuns(pid_t pid, pid_t tid) {
  struct stat st;
  return stat(("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid)).c_str(), &st) == 0;
}

// Lets go the thread held in folder while the process pid runs: false when
// the process ended first (a held thread's FIFO has a reader, so a writer
// that does not wait opens it at once; a crashed host has none).
bool releaseWhileRuns(const std::string& folder, pid_t pid) {
  for (int i = 0; i < 12000; ++i) {
    const int fd = open((folder + "/release").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      const bool written = write(fd, "x", 1) == 1;
      close(fd);
      return written;
    }
    if (errno != ENXIO || !processRuns(pid)) return false;
    usleep(10000);
  }
  return false;
}

// What the sanitizers wrote into the host's output, if anything.
std::string sanitizerReport(const std::string& output) {
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
    const size_t at = output.find(mark);
    if (at != std::string::npos) return output.substr(at, 6000);
  }
  return std::string();
}

class QuevaneAfterEnd : public HeldThreadSession {
 protected:
  void SetUp() override {
    HeldThreadSession::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithHold("2"));
    TarkuPISSConfig::initializePISSConfig();
    queueFile = TarkuPISSRenderQueue().getPathToQueueFile();
    historyFile = queueFile.substr(0, queueFile.rfind("RQ.txt")) + "RQ-History.txt";
  }
  std::string journalOf(pid_t pid) const {
    return queueFile.substr(0, queueFile.rfind('/')) + "/QuevanePendingRecords-" + std::to_string(pid) + ".txt";
  }
  // The log's lines of the store, the Quevane job and the plug-in's end,
  // for a failure.
  std::string storeLines() const {
    std::string out;
    const std::string log = fgLog();
    for (size_t at = 0; at < log.size();) {
      size_t end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(at, end - at);
      if (line.find("Quevane") != std::string::npos || line.find("Store") != std::string::npos ||
          line.find("Tearing down") != std::string::npos || line.find("Done ") != std::string::npos ||
          line.find("does not exist") != std::string::npos)
        out += line + "\n";
      at = end + 1;
    }
    return out;
  }
  std::string queueFile, historyFile;
};

TEST_F(QuevaneAfterEnd, ATaskHeldPastThePluginsEndTouchesNothingOfIt) {
  enum Task { kEndsFirstTry, kRowRead };
  struct Row {
    const char* what;
    Task task;
    const std::string& heldAfter;  // the moment of the plug-in's end the host is held at
    bool fillFreed;
  } rows[] = {
      {"an end's first try, let go once the worker is deleted", kEndsFirstTry, kWorkerGone, false},
      {"an end's first try, let go once the worker is deleted, freed memory filled", kEndsFirstTry, kWorkerGone,
       true},
      {"an end's first try, let go once the plug-in is torn down, freed memory filled", kEndsFirstTry, kPluginGone,
       true},
      {"Send to AE's row read, let go once the worker is deleted, freed memory filled", kRowRead, kWorkerGone, true},
  };
  using Clock = std::chrono::steady_clock;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    freshRow();
    unlink(queueFile.c_str());
    unlink(historyFile.c_str());
    const std::string out = work + "/out" + std::to_string(&row - rows);
    ASSERT_EQ(0, mkdir(out.c_str(), 0700));
    const std::string json = R"({"items": [)" + grainAndMainItems(96, 54, 6, 100) + R"(],
  "renderQueue": [{"comp": "Main", "status": "queued", "outputModules": [
    {"template": "TIFF Sequence", "path": ")" + out + R"(/f_[#####].tif"}]}]})";
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", json));
    std::vector<std::string> env;
    if (row.fillFreed) env.push_back(kFillFreed);
    if (row.task == kEndsFirstTry) {
      startHeldAfter(kFirstTry, row.heldAfter, env);
    } else {
      // The row read is held at its open of the history's lock (the hold
      // library of Send to AE, loaded beside the one that holds the host
      // after the end).
      const std::string libs = std::string(AMBREL_HOLD_AFTER_LOG_LIBRARY) + ":" + AMBREL_HOLD_SEND_TO_AE_LIBRARY;
      env.insert(env.end(), {preloadOf(libs), "AMBREL_TEST_HOLD_FOLDER=" + hold,
                             "AMBREL_TEST_HOLD_AFTER_LOG_SECOND=" + row.heldAfter});
      host.reset(new HostProcess({}, env));
    }
    run("new " + work + "/project.json", 30);
    run("save " + work + "/After" + std::to_string(&row - rows) + ".aep", 30);
    run("wait-menu " + kQuevane + " enabled 90", 100);
    run("menu " + kQuevane, 60);
    const pid_t first = host->pid();
    const std::string journal = journalOf(first);
    if (row.task == kEndsFirstTry) {
      // The store thread is held inside the end's first try; the end
      // stands in the journal.
      ASSERT_TRUE(waitHeld()) << storeLines();
      EXPECT_NE(std::string::npos, testhome::readFile(journal).find("status=Done")) << storeLines();
    } else {
      // The item ends and lands; Send to AE on its row in the history is
      // held in its read, on the store thread.
      ASSERT_TRUE(waitForLog("The Quevane record of item 0 is written: Done.", 240)) << storeLines();
      ASSERT_TRUE(waitForLog(kEnded, 240)) << storeLines();
      ASSERT_TRUE(drive("press=Show History"));
      ASSERT_TRUE(testhome::writeFile(hold + "/arm-historylock", "1"));
      addAnswers("Quevane | Quevane Queue | select=0;press=Send to AE\n");
      ASSERT_TRUE(waitHeld()) << storeLines();
      const std::string heldAt = testhome::readFile(hold + "/held");
      ASSERT_NE(std::string::npos, heldAt.find(" off the main thread")) << heldAt;
    }
    const auto rendered = filesIn(out);
    ASSERT_EQ(6u, rendered.size());
    const std::set<pid_t> heldStore = threadsHeldAtAFifo(first);
    ASSERT_EQ(1u, heldStore.size());
    const pid_t storeThread = *heldStore.begin();

    // The quit: the plug-in's end leaves the held task to end on its own,
    // and the host is held right after the chosen moment of that end.
    const std::set<pid_t> children = liveChildrenOf(first);
    const Clock::time_point quit = Clock::now();
    host->send("quit\n");
    ASSERT_TRUE(waitHeld(secondHold())) << storeLines();
    const double heldAfterS =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quit).count() / 1000.0;
    const size_t endAt = fgLog().find(row.heldAfter);
    ASSERT_NE(std::string::npos, endAt) << storeLines();
    EXPECT_NE(std::string::npos, fgLog().find(row.task == kEndsFirstTry ? kLeft : kLeftTask)) << storeLines();
    EXPECT_TRUE(processRuns(first));
    ASSERT_TRUE(threadRuns(first, storeThread));

    // The held task goes on after the plug-in's end, while the host still
    // runs, and ends: its change written, taken out of the journal, and the
    // store thread gone.
    ASSERT_TRUE(releaseWhileRuns(hold, first));
    ASSERT_TRUE(waitUntil([&] { return !threadRuns(first, storeThread); }, 120)) << storeLines();
    EXPECT_TRUE(processRuns(first)) << "the host ended while held after the plug-in's end";
    EXPECT_FALSE(testhome::entryExists(journal)) << storeLines();

    // The host ends normally, with nothing it started left.
    EXPECT_TRUE(releaseWhileRuns(secondHold(), first));
    const int status = host->finish("");
    const double exitS = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quit).count() / 1000.0;
    const std::string output = host->output();
    EXPECT_EQ(0, status) << output.substr(output.size() > 6000 ? output.size() - 6000 : 0);
    EXPECT_EQ("", sanitizerReport(output));
    std::set<pid_t> started = children;
    for (pid_t child : children) EXPECT_FALSE(processRuns(child)) << child;
    started.insert(first);
    for (const std::string& s : sharedSegmentsOf(started)) ADD_FAILURE() << "segment left: " << s;

    // Nothing reached the plug-in after its end; the task wrote the end.
    const std::string log = fgLog();
    const std::string afterEnd = log.substr(endAt);
    for (const char* call : kCallsIntoTheEnded) EXPECT_EQ(std::string::npos, afterEnd.find(call)) << call;
    if (row.task == kEndsFirstTry) {
      EXPECT_NE(std::string::npos, afterEnd.find("The Quevane record of item 0 is written: Done.")) << storeLines();
    }
    std::cout << "[ figures] " << row.what << ": exit status " << status << ", held after \"" << row.heldAfter
              << "\" " << heldAfterS << " s after the quit, exited " << exitS << " s after it\n"
              << "[ log after the end]\n"
              << afterEnd.substr(0, 3000) << std::endl;
    std::vector<StoredQueueItem> history = storedQueueItems(true);
    ASSERT_EQ(1u, history.size());
    EXPECT_EQ("Done", history[0].status);
    EXPECT_TRUE(storedQueueItems(false).empty());

    // The next start finds nothing to replay; its job renders nothing again.
    freshRow();
    host.reset(new HostProcess({}));
    run("wait-menu " + kQuevane + " enabled 90", 100);
    ASSERT_TRUE(drive("press=Render"));
    ASSERT_TRUE(waitForLog(kEnded, 240)) << storeLines();
    EXPECT_EQ(std::string::npos, fgLog().find("Quevane: replaying the record")) << storeLines();
    EXPECT_EQ(std::string::npos, fgLog().find("Starting to render Background Item ")) << storeLines();
    history = storedQueueItems(true);
    ASSERT_EQ(1u, history.size());
    EXPECT_EQ("Done", history[0].status);
    EXPECT_TRUE(storedQueueItems(false).empty());
    EXPECT_EQ(rendered, filesIn(out)) << "the finished render is kept as it was";
    quitAndCheckNothingLeft();
  }
}

}  // namespace
