// The distributed RAM preview in real processes: the user's host with the
// plug-in and two background instances renders a composition's work area
// through the Fast Preview command. The host announces every check-in and
// every playback on standard output.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <dirent.h>
#include <string.h>
#include <sys/shm.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../main/pluginhost/HostHarness.h"
#include "TestComphost.h"
#include "VexoSharedMemory.h"

namespace {

using namespace pluginhost;

const std::string kFastPreview = "Ambrel - Fast Preview" + std::string(23, ' ') + "Shift+Space";
const std::string kStop = "Ambrel Pro - Stop" + std::string(29, ' ') + "Shift+\x11+X";

// A composition of noise that costs `cost` ms a frame to render. With
// `echoFrom` >= 0, a solid with the host's temporally dependent effect
// (Echo) covers the 10 frames from that one.
std::string projectJson(int frames, int cost, int bpc = 8, int echoFrom = -1) {
  std::ostringstream j;
  j << R"({"bitsPerChannel": )" << bpc << R"(, "items": [
    {"type": "solid", "name": "Grain", "width": 64, "height": 36, "color": [1, 1, 1], "pattern": "noise", "cost": )"
    << cost << R"(},
    {"type": "solid", "name": "Rings", "width": 40, "height": 20, "color": [0.2, 0.6, 0.9], "pattern": "rings"},
    {"type": "comp", "name": "Main", "width": 64, "height": 36, "frameRate": 25, "duration": )"
    << frames << R"(, "layers": [)";
  if (echoFrom >= 0)
    j << R"({"source": "Rings", "offset": {"value": )" << echoFrom << R"(, "scale": 25},
             "duration": {"value": 10, "scale": 25}, "effects": ["comphost Echo"]}, )";
  j << R"({"source": "Grain"}]}],
  "activeItem": "Main"})";
  return j.str();
}

// The shared-memory segments on the machine: id -> creator.
std::map<long, long> segments() {
  std::map<long, long> out;
  std::istringstream shm(testhome::readFile("/proc/sysvipc/shm"));
  std::string line;
  std::getline(shm, line);
  while (std::getline(shm, line)) {
    long key, id, perms, size, cpid;
    if (sscanf(line.c_str(), "%ld %ld %lo %ld %ld", &key, &id, &perms, &size, &cpid) == 5) out[id] = cpid;
  }
  return out;
}

// The live (not zombie) children of a process.
std::set<pid_t> childrenOf(pid_t parent) {
  std::set<pid_t> children;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      std::string stat = testhome::readFile(std::string("/proc/") + e->d_name + "/stat");
      size_t close = stat.rfind(')');
      int ppid = 0;
      char state = 0;
      if (close != std::string::npos && sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
          ppid == parent && state != 'Z')
        children.insert(pid_t(atoi(e->d_name)));
    }
    closedir(d);
  }
  return children;
}

class RamPreview : public PluginInHost {
 protected:
  void SetUp() override {
    PluginInHost::SetUp();
    work = testhome::makeTempDir("work");
    // The instances render every frame; the foreground only checks them in.
    writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}, {"ambrel.preview.type", "1"},
                   {"ambrel.preview.use.foreground", "0"}});
  }
  void startHost(const std::string& json) {
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", json));
    host.reset(new HostProcess({}));
    run("new " + work + "/project.json", 30);
    run("save " + work + "/Project.aep", 30);
    run("wait-menu " + kFastPreview + " enabled 90", 100);
  }
  // Sends a script line and waits for its answer (an earlier answer to the
  // same line does not count).
  void run(const std::string& line, int seconds) {
    const size_t from = host->output().size();
    host->send(line + "\n");
    bool answered = false;
    for (int i = 0; i < seconds * 50 && !answered; ++i) {
      answered = host->output().find(line + " => ", from) != std::string::npos;
      if (!answered) usleep(20000);
    }
    ASSERT_NE(std::string::npos, host->output().find(line + " => ok", from)) << line << "\n" << host->output();
  }
  // Waits for the playback that ends a preview.
  void waitForPlayback() {
    const size_t from = host->output().size();
    host->send("wait-playback 240\n");
    bool answered = false;
    for (int i = 0; i < 250 * 50 && !answered; ++i) {
      answered = host->output().find("wait-playback 240 => ", from) != std::string::npos;
      if (!answered) usleep(20000);
    }
    ASSERT_NE(std::string::npos, host->output().find("wait-playback 240 => ok", from)) << host->output() << fgLog();
  }
  std::string fgLog() const { return testhome::readFile(logFile("ambPro2-fg.log")); }
  // The foreground's log with the parts it rolled over into numbered files
  // (developer logging fills one quickly).
  std::string fullFgLog() const {
    std::string all;
    for (int n = 0; n < 10; ++n) all += testhome::readFile(logFile("ambPro2-fg.log." + std::to_string(n) + ".txt"));
    return all + fgLog();
  }
  bool waitForLog(const std::string& text, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (fgLog().find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }
  // Frame -> how often it was checked in, from the host's output.
  std::map<int, int> checkins() {
    std::map<int, int> counts;
    std::istringstream in(host->output());
    std::string line;
    while (std::getline(in, line)) {
      int frame = -1;
      if (sscanf(line.c_str(), "checkin Main frame %d", &frame) == 1) ++counts[frame];
    }
    return counts;
  }
  // Frame -> "checksum bpc" of every cached frame of the active composition.
  std::map<int, std::string> cacheSums() {
    const size_t from = host->output().size();
    host->send("cache-sums\n");
    bool answered = false;
    for (int i = 0; i < 60 * 50 && !answered; ++i) {
      answered = host->output().find("cache-sums => ok", from) != std::string::npos;
      if (!answered) usleep(20000);
    }
    EXPECT_TRUE(answered) << host->output();
    std::map<int, std::string> sums;
    std::istringstream in(host->output().substr(from));
    std::string line;
    while (std::getline(in, line)) {
      int frame = -1;
      char sum[32] = {0};
      int bpc = 0;
      if (sscanf(line.c_str(), "frame %d: %31s %d bpc", &frame, sum, &bpc) == 3)
        sums[frame] = std::string(sum) + " " + std::to_string(bpc);
    }
    return sums;
  }
  // The host's own RAM preview of the whole work area, after every cached
  // frame was purged: what the host renders alone.
  std::map<int, std::string> hostAloneSums(int frames) {
    run("command 2372", 60);
    run("cache-info", 10);
    const size_t from = host->output().size();
    run("ram-preview", 300);
    EXPECT_NE(std::string::npos, host->output().find(std::to_string(frames) + " frames of \"Main\", 0 from the cache, " +
                                                     std::to_string(frames) + " rendered",
                                                     from))
        << host->output().substr(from);
    return cacheSums();
  }
  std::string history() { return testhome::readFile(std::string(getenv("TMPDIR")) + "/AmbrelEventHistory.html"); }

  std::string work;
  std::unique_ptr<HostProcess> host;
};

// Every frame of the work area is rendered by the instances, checked in
// once, and played from the cache; the checked-in frames equal the host's
// own renders, at 8 and 32 bits per channel.
TEST_F(RamPreview, EveryFrameIsCheckedInOnceThenPlayedBackFromTheCacheAndEqualsTheHostAlone) {
  const int frames = 30;
  for (int bpc : {8, 32}) {
    SCOPED_TRACE(std::to_string(bpc) + " bpc");
    startHost(projectJson(frames, 200, bpc));
    run("menu " + kFastPreview, 30);
    waitForPlayback();
    const std::string out = host->output();
    std::map<int, int> counts = checkins();
    EXPECT_EQ(size_t(frames), counts.size()) << out;
    for (const auto& c : counts) EXPECT_EQ(1, c.second) << "frame " << c.first;
    // Every check-in came before the playback, which found every frame in the cache.
    EXPECT_LT(out.rfind("checkin Main frame"), out.find("playback 2285"));
    EXPECT_NE(std::string::npos, out.find(std::to_string(frames) + " frames of \"Main\", " + std::to_string(frames) +
                                          " from the cache, 0 rendered"))
        << out;
    ASSERT_TRUE(waitForLog("Preview Job Cleanup invoked", 60)) << fgLog();
    const std::string log = fgLog();
    EXPECT_NE(std::string::npos, log.find("Invoking RAM Preview Playback"));
    EXPECT_NE(std::string::npos, log.find("READY. worker: 1")) << "the second instance took no part";
    EXPECT_NE(std::string::npos, history().find("Preview Started"));
    EXPECT_NE(std::string::npos, history().find("Background: "));
    const std::map<int, std::string> previewed = cacheSums();
    EXPECT_EQ(size_t(frames), previewed.size()) << host->output();
    const std::map<int, std::string> alone = hostAloneSums(frames);
    EXPECT_EQ(alone, previewed);
    for (const auto& f : alone) EXPECT_NE(std::string::npos, f.second.find(" " + std::to_string(bpc))) << f.second;
    EXPECT_EQ(0, host->finish("quit\n")) << host->output();
    testhome::removeTree(logFile("ambPro2-fg.log"));
  }
}

TEST_F(RamPreview, ShiftPreviewRendersEverySecondFrameAndPlaysWithTheShiftCommand) {
  writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}, {"ambrel.preview.type", "2"},
                 {"ambrel.preview.use.foreground", "0"}});
  const int frames = 20;
  startHost(projectJson(frames, 100));
  run("menu " + kFastPreview, 30);
  waitForPlayback();
  EXPECT_NE(std::string::npos, host->output().find("playback 2288")) << host->output();
  std::map<int, int> counts = checkins();
  EXPECT_EQ(size_t(frames / 2), counts.size()) << host->output();
  for (const auto& c : counts) EXPECT_EQ(0, c.first % 2) << "frame " << c.first;
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// The stop command ends a preview: no playback, the preview's segments
// gone, and quitting leaves no process and no segment of the host's.
TEST_F(RamPreview, StopCommandEndsThePreviewWithoutPlaybackAndLeavesNothingBehind) {
  startHost(projectJson(400, 3000));
  const pid_t hostPid = host->pid();
  const std::map<long, long> before = segments();
  run("menu " + kFastPreview, 30);
  ASSERT_TRUE(host->waitForOutput("checkin Main frame", 120)) << fgLog();
  run("menu " + kStop, 60);
  ASSERT_TRUE(waitForLog("Preview Job Cleanup invoked", 60)) << fgLog();
  EXPECT_LT(checkins().size(), 400u);
  EXPECT_EQ(std::string::npos, host->output().find("playback 22")) << host->output();
  // The segments the preview made for its instances are gone.
  for (const auto& s : segments()) {
    if (!before.count(s.first)) {
      EXPECT_NE(long(hostPid), s.second) << "segment " << s.first;
    }
  }
  // The host's frames are no longer held: a purge frees every one.
  run("command 2372", 60);
  run("cache-info", 10);
  EXPECT_NE(std::string::npos, host->output().find("cache-info => ok: 0 frames, 0 locked")) << host->output();
  const std::set<pid_t> children = childrenOf(hostPid);
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
  for (pid_t child : children) {
    std::string stat = testhome::readFile("/proc/" + std::to_string(child) + "/stat");
    size_t close = stat.rfind(')');
    EXPECT_TRUE(close == std::string::npos || stat[close + 2] == 'Z') << child;
  }
  std::set<pid_t> ours = children;
  ours.insert(hostPid);
  for (const auto& s : segments()) EXPECT_EQ(0u, ours.count(pid_t(s.second))) << "segment " << s.first;
}

// Every start of a preview runs the processor check of other processes
// once, and its result reaches the event history (a threshold below any
// total always raises the alert); quitting right after a start waits for
// the check that is still sampling and ends cleanly, leaving no process.
TEST_F(RamPreview, EveryStartRunsTheProcessorCheckAndQuittingWaitsForIt) {
  writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}, {"ambrel.preview.type", "1"},
                 {"ambrel.preview.use.foreground", "0"}, {"ambrel.nonambrel.process.cpu.threshold", "-1"}});
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  startHost(projectJson(8, 50));
  const pid_t hostPid = host->pid();
  for (size_t start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    run("menu " + kFastPreview, 30);
    waitForPlayback();
    // The next start must find no preview running (it would stop it).
    for (int i = 0; i < 1200 && count(fgLog(), "Preview Job Cleanup invoked") < start; ++i) usleep(50000);
    ASSERT_EQ(start, count(fgLog(), "Preview Job Cleanup invoked")) << fgLog();
  }
  run("menu " + kFastPreview, 30);
  const std::set<pid_t> children = childrenOf(hostPid);
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
  const std::string log = fgLog();
  EXPECT_EQ(3u, count(log, "Invoking Ambrel RAM preview")) << log;
  EXPECT_EQ(3u, count(log, "VexoPerfCheck::checkNonAmbrelProcessCpuUsage() popen(")) << log;
  EXPECT_EQ(3u, count(log, "VexoPerfResult::report() ")) << log;
  EXPECT_EQ(3u, count(history(), "Performance Alert")) << history();
  for (pid_t child : children) {
    std::string stat = testhome::readFile("/proc/" + std::to_string(child) + "/stat");
    size_t close = stat.rfind(')');
    EXPECT_TRUE(close == std::string::npos || stat[close + 2] == 'Z') << child;
  }
}

TEST_F(RamPreview, AKilledInstanceLeavesItsFramesToTheOthers) {
  const int frames = 40;
  startHost(projectJson(frames, 1500));
  run("menu " + kFastPreview, 30);
  ASSERT_TRUE(host->waitForOutput("checkin Main frame", 120)) << fgLog();
  std::string log = fgLog();
  // A window-less host: the status icon and Quevane are left alone.
  const pid_t victim = testhome::firstBackgroundInstance(log);
  ASSERT_GT(victim, 0) << log;
  ASSERT_EQ(0, kill(victim, SIGKILL));
  // The other instance renders the rest, the dead one's frame included.
  ASSERT_TRUE(host->waitForOutput("playback 2285", 300)) << fgLog();
  std::map<int, int> counts = checkins();
  EXPECT_EQ(size_t(frames), counts.size());
  EXPECT_NE(std::string::npos, fgLog().find("Process DEATH. worker: "));
  EXPECT_NE(std::string::npos, history().find("terminated unexpectedly while performing a preview"));
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// The only instance dies and the foreground does not render: nobody is left
// to render the frames, so the preview ends without playback instead of
// waiting for ever.
TEST_F(RamPreview, APreviewWhoseEveryInstanceDiedEndsWhenTheForegroundDoesNotRender) {
  writeSettings({{"ambrel.processes", "1"}, {"ambrel.logging", "1"}, {"ambrel.preview.type", "1"},
                 {"ambrel.preview.use.foreground", "0"}});
  startHost(projectJson(400, 3000));
  run("menu " + kFastPreview, 30);
  ASSERT_TRUE(host->waitForOutput("checkin Main frame", 120)) << fgLog();
  const pid_t victim = testhome::firstBackgroundInstance(fgLog());
  ASSERT_GT(victim, 0) << fgLog();
  ASSERT_EQ(0, kill(victim, SIGKILL));
  ASSERT_TRUE(waitForLog("Preview Job Cleanup invoked", 120)) << fgLog();
  const std::string log = fgLog();
  EXPECT_NE(std::string::npos, log.find("All the workers have encountered failures")) << log;
  EXPECT_LT(checkins().size(), 400u);
  EXPECT_EQ(std::string::npos, host->output().find("playback 22")) << host->output();
  EXPECT_NE(std::string::npos, history().find("terminated unexpectedly while performing a preview"));
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// Segments of another process hold the keys of both clients' segment names
// (the key is computed from the name's characters, so names of other
// processes share keys): the clients take other names and render every frame.
TEST_F(RamPreview, SegmentKeysTakenByAnotherProcessAreSteppedAround) {
  const int frames = 12;
  startHost(projectJson(frames, 200));
  std::vector<int> ours;
  for (int client : {0, 1}) {
    const std::string name = "__SHARED_MEMORY_" + std::to_string(host->pid()) + "_" + std::to_string(client) + "_";
    const int id = shmget(hash(name.c_str()), 4096, IPC_CREAT | IPC_EXCL | 0600);
    if (id >= 0) ours.push_back(id);  // else another process holds it already
  }
  run("menu " + kFastPreview, 30);
  waitForPlayback();
  for (int id : ours) shmctl(id, IPC_RMID, nullptr);
  EXPECT_EQ(size_t(frames), checkins().size()) << host->output();
  EXPECT_EQ(std::string::npos, fgLog().find("All the workers have encountered failures")) << fgLog();
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// A memory budget of two frames: the host asks the plug-in to free frames
// as soon as more are held, and the preview is shortened or ends, then plays
// what it has. One instance renders the frames in order, so the held frames
// lie below the first missing one and a purge ends the preview at once. The
// frames that can arrive before the host's purge runs are bounded by the
// memory handed out ahead, far fewer than the composition's.
TEST_F(RamPreview, ASmallMemoryBudgetMakesPurgesShortenOrEndThePreview) {
  writeSettings({{"ambrel.processes", "1"}, {"ambrel.logging", "1"}, {"ambrel.dev.logging", "1"},
                 {"ambrel.preview.type", "1"}, {"ambrel.preview.use.foreground", "0"}});
  const int frames = 200;
  startHost(projectJson(frames, 100));
  run("cache-budget 20000", 10);  // 64 x 36 pixels of 4 bytes: two frames and a bit
  run("menu " + kFastPreview, 30);
  waitForPlayback();
  ASSERT_TRUE(waitForLog("Preview Job Cleanup invoked", 60)) << fgLog();
  const std::string log = fgLog();
  EXPECT_NE(std::string::npos, log.find("RamPreviewSuite vexo_RAMPreviewPurgeCallback called")) << log;
  const bool ended = log.find("Purge causing job to end early.") != std::string::npos ||
                     log.find("No system memory left. Lets tear ourselves down") != std::string::npos;
  const bool shortened = log.find("Purging allocated index:") != std::string::npos;
  EXPECT_TRUE(ended || shortened) << log;
  const std::map<int, int> counts = checkins();
  EXPECT_LT(counts.size(), size_t(frames) / 2) << host->output();
  for (const auto& c : counts) EXPECT_EQ(1, c.second) << "frame " << c.first;
  // The purge callback is gone with the preview; the cache keeps to its budget.
  EXPECT_NE(std::string::npos, log.find("RamPreviewSuite AEGP_UnregisterRAMPreviewPurgeCallback called")) << log;
  run("cache-info", 10);
  const std::string out = host->output();
  long cached = -1, budget = -1, calls = -1;
  const size_t at = out.rfind("cache-info => ok: ");
  ASSERT_NE(std::string::npos, at);
  ASSERT_EQ(3, sscanf(out.c_str() + at, "cache-info => ok: %*d frames, %*d locked, %ld bytes of %ld, %ld purge calls",
                      &cached, &budget, &calls))
      << out.substr(at);
  EXPECT_LE(cached, budget);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// A solid with the host's Echo effect over frames 10 to 19: the plug-in
// warns, the foreground alone renders those frames, the instances render
// the rest, and every frame equals the host's own render.
TEST_F(RamPreview, TightlyCoupledFramesAreRenderedByTheForegroundOnly) {
  writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}, {"ambrel.preview.type", "1"},
                 {"ambrel.preview.use.foreground", "1"}});
  const int frames = 40;
  startHost(projectJson(frames, 1500, 8, 10));
  run("menu " + kFastPreview, 30);
  waitForPlayback();
  ASSERT_TRUE(waitForLog("Preview Job Cleanup invoked", 60)) << fgLog();
  const std::string log = fgLog();
  EXPECT_NE(std::string::npos, log.find("There were Tightly Coupled effects found: 1")) << log;
  EXPECT_NE(std::string::npos, history().find("Performance Alert"));
  EXPECT_NE(std::string::npos,
            history().find("Ambrel Pro has detected the use of a temporally dependant effect - performance may be "
                           "degraded."));
  // The notice the user sees.
  EXPECT_NE(std::string::npos, testhome::readFile(record).find(
                                   "Ambrel Pro has detected a temporally dependant effect. Performance may be degraded."))
      << testhome::readFile(record);
  // The instances' frames are checked in; the foreground renders its own in
  // the host; a frame the host had cached already (the viewer's) is kept.
  auto framesAfter = [&](const std::string& text) {
    std::set<int> found;
    for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1))
      found.insert(atoi(log.c_str() + p + text.size()));
    return found;
  };
  const std::set<int> local = framesAfter("Assigning: "), again = framesAfter("Assigning Assigned: "),
                      cached = framesAfter("Skipping a locally completed FrameBuffer: ");
  const std::map<int, int> counts = checkins();
  for (int f = 10; f < 20; ++f) {
    EXPECT_EQ(0u, counts.count(f)) << "an instance rendered frame " << f;
    EXPECT_TRUE(local.count(f) || again.count(f) || cached.count(f)) << "the foreground did not render frame " << f;
  }
  for (int f = 0; f < frames; ++f)
    EXPECT_TRUE(counts.count(f) || local.count(f) || again.count(f) || cached.count(f)) << "frame " << f << "\n" << log;
  EXPECT_NE(std::string::npos, host->output().find(std::to_string(frames) + " frames of \"Main\", " +
                                                   std::to_string(frames) + " from the cache, 0 rendered"))
      << host->output();
  const std::map<int, std::string> previewed = cacheSums();
  EXPECT_EQ(size_t(frames), previewed.size());
  EXPECT_EQ(hostAloneSums(frames), previewed);
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}


// ---- Instances that do not answer, or end in the middle of a frame --------

// A number from a background instance's environment ("NAME=<decimal>"); -1
// when it has none.
int instanceVariable(pid_t pid, const std::string& name) {
  const std::string environ = testhome::readFile("/proc/" + std::to_string(pid) + "/environ");
  const std::string wanted = name + "=";
  for (size_t b = 0; b < environ.size();) {
    size_t e = environ.find('\0', b);
    if (e == std::string::npos) e = environ.size();
    if (environ.compare(b, wanted.size(), wanted) == 0) return atoi(environ.c_str() + b + wanted.size());
    b = e + 1;
  }
  return -1;
}

// Fills the pipe on which a (stopped) instance reads the plug-in's messages,
// so that the plug-in's next message to it waits until the instance reads
// again. Lines the instance ignores (they lack the message marker).
bool fillInstanceInput(pid_t pid) {
  const int fd = instanceVariable(pid, "VEXO_BKGRND_INPUT_FD");
  if (fd < 0) return false;
  const int w = open(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_NONBLOCK);
  if (w < 0) return false;
  fcntl(w, F_SETPIPE_SZ, 4096);
  const std::string line = std::string(60, 'z') + "\n";
  size_t written = 0;
  while (write(w, line.data(), line.size()) == ssize_t(line.size())) written += line.size();
  close(w);
  return written > 0;
}

// The mailbox of a client's segment: its state byte and the length of the
// chunk it holds, read through a short attachment of our own; state 0 when
// the segment cannot be attached.
struct Mailbox {
  char state = 0;
  uint32_t length = 0;
};
Mailbox segmentMailbox(pid_t hostPid, int client, int size) {
  const std::string base = "__SHARED_MEMORY_" + std::to_string(hostPid) + "_" + std::to_string(client) + "_";
  Mailbox m;
  for (int attempt = 0; attempt <= 8; ++attempt) {
    const std::string name = attempt == 0 ? base : base + std::to_string(attempt) + "_";
    VexoSharedMemory segment;
    if (!segment.attach(name.c_str(), unsigned(size), true)) continue;
    const volatile char* bytes = static_cast<volatile const char*>(segment.getAddress());
    m.state = bytes[0];
    char length[4] = {bytes[1], bytes[2], bytes[3], bytes[4]};
    memcpy(&m.length, length, sizeof m.length);
    segment.detach();
    return m;
  }
  return m;
}

class RamPreviewInstances : public RamPreview {
 protected:
  // Waits until both instances run and have announced themselves.
  std::vector<pid_t> waitForInstances() {
    std::vector<pid_t> pids(2, 0);
    for (int i = 0; i < 1200 && (!pids[0] || !pids[1]); ++i) {
      for (int k = 0; k < 2; ++k)
        if (!pids[k]) pids[k] = testhome::backgroundInstance(fullFgLog(), k);
      if (!pids[0] || !pids[1]) usleep(50000);
    }
    // An instance announces itself with a Ready once its plug-in runs (the
    // plug-in's reader logs it with developer logging on).
    for (int i = 0; i < 2400 && countIn(fullFgLog(), "received='Vexo-MSG:Ready") < 2; ++i) usleep(50000);
    EXPECT_GE(countIn(fullFgLog(), "received='Vexo-MSG:Ready"), 2u) << fgLog();
    return pids;
  }
  static size_t countIn(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

// Instance 1 is stopped and its input is full, so the plug-in's set-up of
// the preview waits in the middle: instance 0 has its set-up and answers it
// while the preview's clients are still being set up. That answer must
// count: both instances render frames.
TEST_F(RamPreviewInstances, AnInstanceThatAnswersItsSetupAtOnceTakesPart) {
  writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}, {"ambrel.dev.logging", "1"},
                 {"ambrel.preview.type", "1"}, {"ambrel.preview.use.foreground", "0"}});
  const int frames = 16;
  startHost(projectJson(frames, 300));
  const std::vector<pid_t> pids = waitForInstances();
  ASSERT_TRUE(pids[0] > 0 && pids[1] > 0) << fgLog();
  ASSERT_EQ(0, kill(pids[1], SIGSTOP));
  ASSERT_TRUE(fillInstanceInput(pids[1]));
  const std::string bg0 = logFile("ambPro2-bg-0.log");
  const size_t setupsBefore = countIn(testhome::readFile(bg0), "Processing a preview setup event");
  const std::string readyOf0 = "VexoMetaMessageFactory::parse 0 Vexo-MSG:Ready";
  const size_t readiesBefore = countIn(fullFgLog(), readyOf0);
  host->send("menu " + kFastPreview + "\n");
  // Instance 0 answers its set-up; the plug-in's reader has its Ready and
  // is given time to hand it on.
  bool answered = false;
  for (int i = 0; i < 120 * 20 && !answered; ++i) {
    answered = countIn(testhome::readFile(bg0), "Processing a preview setup event") > setupsBefore &&
               countIn(fullFgLog(), readyOf0) > readiesBefore;
    if (!answered) usleep(50000);
  }
  sleep(3);
  ASSERT_EQ(0, kill(pids[1], SIGCONT));
  ASSERT_TRUE(answered) << fgLog();
  waitForPlayback();
  EXPECT_EQ(size_t(frames), checkins().size()) << host->output();
  EXPECT_NE(std::string::npos, fullFgLog().find("READY. worker: 0")) << fgLog();
  EXPECT_NE(std::string::npos, testhome::readFile(bg0).find("Rendering frame:")) << "instance 0 rendered nothing";
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// Both instances are stopped: neither answers the set-up. The preview does
// not wait for ever: after the bound it ends with the rows in the history
// and a notice, without playback, and the host goes on.
TEST_F(RamPreviewInstances, APreviewWhoseInstancesNeverAnswerTheSetupEnds) {
  writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}, {"ambrel.dev.logging", "1"},
                 {"ambrel.preview.type", "1"}, {"ambrel.preview.use.foreground", "0"}});
  startHost(projectJson(20, 300));
  const std::vector<pid_t> pids = waitForInstances();
  ASSERT_TRUE(pids[0] > 0 && pids[1] > 0) << fgLog();
  for (pid_t p : pids) ASSERT_EQ(0, kill(p, SIGSTOP));
  run("menu " + kFastPreview, 60);
  const bool ended = HostSession::waitUntil(
      [&] { return fullFgLog().find("Preview Job Cleanup invoked") != std::string::npos; }, 180);
  for (pid_t p : pids) kill(p, SIGCONT);
  ASSERT_TRUE(ended) << fgLog();
  const std::string log = fullFgLog();
  for (int k = 0; k < 2; ++k)
    EXPECT_NE(std::string::npos, log.find("Worker: " + std::to_string(k) + " did not answer the preview setup")) << log;
  EXPECT_NE(std::string::npos, log.find("All the workers have encountered failures")) << log;
  EXPECT_NE(std::string::npos, history().find("did not answer the preview setup")) << history();
  // The row comes after the clean-up's first line.
  EXPECT_TRUE(HostSession::waitUntil(
      [&] { return history().find("Problem during Ambrel Pro Preview.") != std::string::npos; }, 60))
      << history();
  EXPECT_TRUE(HostSession::waitUntil(
      [&] { return testhome::readFile(record).find("has encountered an error.") != std::string::npos; }, 60))
      << testhome::readFile(record);
  EXPECT_TRUE(checkins().empty()) << host->output();
  EXPECT_EQ(std::string::npos, host->output().find("playback 22")) << host->output();
  run("cache-info", 60);
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// One temporary buffer, segments of 4 KB (a frame takes three chunks) and
// the host's main thread busy with a long render of its own: the result
// that has the buffer waits for the main thread, and an instance that
// finished another frame waits in the middle of its stream. That instance
// is killed there. Its death is reported, its frame is rendered again by
// the other instance, the preview plays, and the host still answers and
// quits.
TEST_F(RamPreviewInstances, AnInstanceKilledInTheMiddleOfItsStreamIsReplaced) {
  writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}, {"ambrel.dev.logging", "1"},
                 {"ambrel.preview.type", "1"}, {"ambrel.preview.use.foreground", "0"},
                 {"ambrel.preview.number.temp.buffers", "1"},
                 {"ambrel.render.shared.memory.sizeInKilobytes.mac", "4"}});
  const int frames = 24;
  std::string json = projectJson(frames, 100);
  // A composition whose frame keeps the host's main thread busy for a while.
  const std::string busy = R"({"type": "solid", "name": "Heavy", "width": 256, "height": 256, "color": [1, 1, 1],
      "pattern": "noise", "cost": 40000},
    {"type": "comp", "name": "Busy", "width": 256, "height": 256, "frameRate": 25, "duration": 50,
      "layers": [{"source": "Heavy"}]},
    )";
  json.insert(json.find("{\"type\": \"comp\", \"name\": \"Main\""), busy);
  startHost(json);
  const std::vector<pid_t> pids = waitForInstances();
  ASSERT_TRUE(pids[0] > 0 && pids[1] > 0) << fgLog();
  const pid_t hostPid = host->pid();
  run("menu " + kFastPreview, 60);
  // Renders on the main thread until an instance is seen held in the middle
  // of its stream: its chunk waits in its segment for a long moment.
  int held = -1;
  for (int round = 0; round < 40 && held < 0; ++round) {
    const std::string line = "render-frame Busy " + std::to_string(round);
    const size_t from = host->output().size();
    host->send(line + "\n");
    int seen[2] = {0, 0};
    while (held < 0 && host->output().find(line + " => ", from) == std::string::npos &&
           host->output().find("playback 2285") == std::string::npos) {
      for (int k = 0; k < 2 && held < 0; ++k) {
        seen[k] = segmentMailbox(hostPid, k, 4096).state == 'R' ? seen[k] + 1 : 0;
        if (seen[k] < 10) continue;
        // Frozen, the instance is still in the middle of its frame when a
        // full chunk waits (the frame's last chunk is shorter): more must
        // follow, and it is killed there. Otherwise it goes on.
        ASSERT_EQ(0, kill(pids[size_t(k)], SIGSTOP));
        const Mailbox m = segmentMailbox(hostPid, k, 4096);
        if (m.state == 'R' && m.length == 4096 - VexoSharedMemory::kHeaderSize) {
          held = k;
          ASSERT_EQ(0, kill(pids[size_t(k)], SIGKILL));
        }
        kill(pids[size_t(k)], SIGCONT);
        seen[k] = 0;
      }
      usleep(100000);
    }
    ASSERT_TRUE(host->waitForOutput(line + " => ", 300) || held >= 0) << host->output();
    ASSERT_EQ(std::string::npos, host->output().find("playback 2285")) << "the preview ended before an instance was held";
  }
  ASSERT_GE(held, 0) << fgLog();
  waitForPlayback();
  const std::map<int, int> counts = checkins();
  EXPECT_EQ(size_t(frames), counts.size()) << host->output();
  for (const auto& c : counts) EXPECT_EQ(1, c.second) << "frame " << c.first;
  const std::string death = "Process DEATH. worker: " + std::to_string(held);
  ASSERT_TRUE(HostSession::waitUntil([&] { return fullFgLog().find(death) != std::string::npos; }, 60)) << fgLog();
  EXPECT_NE(std::string::npos, fullFgLog().find("Worker: " + std::to_string(held) + " ended while streaming frame"));
  EXPECT_NE(std::string::npos, history().find("terminated unexpectedly while performing a preview")) << history();
  run("cache-info", 60);
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

}  // namespace
