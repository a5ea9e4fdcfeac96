// The distributed RAM preview in real processes: the user's host with the
// plug-in and two background instances renders a composition's work area
// through the Fast Preview command. The host announces every check-in and
// every playback on standard output.
#include <signal.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../pluginhost/HostHarness.h"
#include "TestComphost.h"

namespace {

using namespace pluginhost;

// This text goes into the host's commands as it stands, padding and shortcut included, so it has
// to match the menu entry character for character.
const std::string kFastPreview = "Ambrel - Fast Preview" + std::string(23, ' ') + "Shift+Space";
const std::string kStop = "Ambrel Pro - Stop" + std::string(29, ' ') + "Shift+\x11+X";

// The value of frames goes into "duration", so the length is counted in frames, not seconds: 30
// here gives the 30 check-ins the first test expects. A higher cost keeps the preview running
// longer, which the stop and kill tests need.
std::string projectJson(int frames, int cost) {
  std::ostringstream j;
  j << R"({"items": [
    {"type": "solid", "name": "Grain", "width": 64, "height": 36, "color": [1, 1, 1], "pattern": "noise", "cost": )"
    << cost << R"(},
    {"type": "comp", "name": "Main", "width": 64, "height": 36, "frameRate": 25, "duration": )"
    << frames << R"(, "layers": [{"source": "Grain"}]}],
  "activeItem": "Main"})";
  return j.str();
}

class RamPreview : public PluginInHost {
 protected:
  void SetUp() override {
    PluginInHost::SetUp();
    // Settings are written while no host is running. A test that wants other ones writes them
    // again before startHost(), as the Shift test does.
    work = testhome::makeTempDir("work");
    // The instances render every frame; the foreground only checks them in.
    writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}, {"ambrel.preview.type", "1"},
                   {"ambrel.preview.use.foreground", "0"}});
  }
  // Opens the project and returns once the preview command is enabled. The 100 s given to run()
  // stays above the 90 in the command, so the host can answer before run() gives up.
  void startHost(const std::string& json) {
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", json));
    host.reset(new HostProcess({}));
    run("new " + work + "/project.json", 30);
    run("save " + work + "/Project.aep", 30);
    run("wait-menu " + kFastPreview + " enabled 90", 100);
  }
  // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper: the
  // calling test goes on.
  void run(const std::string& line, int seconds) {
    host->send(line + "\n");
    ASSERT_TRUE(host->waitForOutput(line + " => ok", seconds)) << line << "\n" << host->output();
  }
  std::string fgLog() const { return testhome::readFile(logFile("ambPro2-fg.log")); }
  // Reads the whole log again every 50 ms, so 60 s means 1200 rounds. A match anywhere counts,
  // also one written before the call.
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
      // Only a line with a readable frame number counts; the same frame announced twice gives 2,
      // which is how repeats show up.
      if (sscanf(line.c_str(), "checkin Main frame %d", &frame) == 1) ++counts[frame];
    }
    return counts;
  }
  std::string history() { return testhome::readFile(std::string(getenv("TMPDIR")) + "/AmbrelEventHistory.html"); }

  std::string work;
  std::unique_ptr<HostProcess> host;
};

TEST_F(RamPreview, EveryFrameIsCheckedInOnceThenPlayedBackFromTheCache) {
  const int frames = 30;
  startHost(projectJson(frames, 200));
  run("menu " + kFastPreview, 30);
  ASSERT_TRUE(host->waitForOutput("playback 2285", 240)) << fgLog();
  const std::string out = host->output();
  std::map<int, int> counts = checkins();
  // Thirty different frames, each counted once, rule out both gaps and repeats.
  EXPECT_EQ(size_t(frames), counts.size()) << out;
  for (const auto& c : counts) EXPECT_EQ(1, c.second) << "frame " << c.first;
  // Every check-in came before the playback, which found every frame in the cache.
  EXPECT_LT(out.rfind("checkin Main frame"), out.find("playback 2285"));
  EXPECT_NE(std::string::npos, out.find(std::to_string(frames) + " frames of \"Main\", " + std::to_string(frames) +
                                        " from the cache, 0 rendered"))
      << out;
  // The cleanup line is awaited first, so the copy of the log taken next holds what was logged
  // before it.
  ASSERT_TRUE(waitForLog("Preview Job Cleanup invoked", 60)) << fgLog();
  const std::string log = fgLog();
  EXPECT_NE(std::string::npos, log.find("Invoking RAM Preview Playback"));
  EXPECT_NE(std::string::npos, log.find("READY. worker: 1")) << "the second instance took no part";
  EXPECT_NE(std::string::npos, history().find("Preview Started"));
  EXPECT_NE(std::string::npos, history().find("Background: "));
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

TEST_F(RamPreview, ShiftPreviewRendersEverySecondFrameAndPlaysWithTheShiftCommand) {
  writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}, {"ambrel.preview.type", "2"},
                 {"ambrel.preview.use.foreground", "0"}});
  const int frames = 20;
  startHost(projectJson(frames, 100));
  run("menu " + kFastPreview, 30);
  ASSERT_TRUE(host->waitForOutput("playback 2288", 240)) << fgLog();
  std::map<int, int> counts = checkins();
  // With 20 frames this expects 10 different ones, and the loop below demands even numbers: 0, 2
  // and so on up to 18.
  EXPECT_EQ(size_t(frames / 2), counts.size()) << host->output();
  for (const auto& c : counts) EXPECT_EQ(0, c.first % 2) << "frame " << c.first;
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

TEST_F(RamPreview, StopCommandEndsThePreviewWithoutPlayback) {
  // 400 costly frames leave plenty to do when the Stop arrives, and waiting for the first check-in
  // makes sure it meets a preview under way.
  startHost(projectJson(400, 3000));
  run("menu " + kFastPreview, 30);
  ASSERT_TRUE(host->waitForOutput("checkin Main frame", 120)) << fgLog();
  run("menu " + kStop, 60);
  ASSERT_TRUE(waitForLog("Preview Job Cleanup invoked", 60)) << fgLog();
  EXPECT_LT(checkins().size(), 400u);
  // The shortened text matches both playback commands the other tests wait for, 2285 and 2288.
  EXPECT_EQ(std::string::npos, host->output().find("playback 22")) << host->output();
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

TEST_F(RamPreview, AKilledInstanceLeavesItsFramesToTheOthers) {
  const int frames = 40;
  startHost(projectJson(frames, 1500));
  run("menu " + kFastPreview, 30);
  ASSERT_TRUE(host->waitForOutput("checkin Main frame", 120)) << fgLog();
  std::string log = fgLog();
  // A window-less host: the status icon and Quevane are left alone.
  const pid_t victim = testhome::firstBackgroundInstance(log);
  // This must hold before the kill: a pid of 0 would signal the test's own process group, and -1
  // every process it may signal.
  ASSERT_GT(victim, 0) << log;
  ASSERT_EQ(0, kill(victim, SIGKILL));
  // The other instance renders the rest, the dead one's frame included.
  ASSERT_TRUE(host->waitForOutput("playback 2285", 300)) << fgLog();
  std::map<int, int> counts = checkins();
  // The full count of different frames shows that the frame the killed instance was working on was
  // rendered after all.
  EXPECT_EQ(size_t(frames), counts.size());
  EXPECT_NE(std::string::npos, fgLog().find("Process DEATH. worker: "));
  EXPECT_NE(std::string::npos, history().find("terminated unexpectedly while performing a preview"));
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

}  // namespace
