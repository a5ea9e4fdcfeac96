// The job-progress notice during a real Fast Render: the user's host with
// the plug-in and two background instances renders a TIFF sequence, the
// plug-in reports the job's progress to the staged icon program, and the
// icon's sticky notice shows the item, the elapsed and the remaining time
// while the render runs, then leaves when the job has ended. What the icon
// shows is read from the UI record and its snapshots over time.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "HostHarness.h"
#include "MacFolders.h"

namespace {

using namespace pluginhost;

const std::string kFastRender = "Ambrel - Fast Render";

// A composition with a costly noise solid rendered as a TIFF sequence.
std::string projectJson(int frames, int cost) {
  std::ostringstream j;
  j << R"({"items": [)" << grainAndMainItems(96, 54, frames, cost) << R"(],
  "renderQueue": [{"comp": "Main", "outputModules": [{"template": "TIFF Sequence", "path": "out/a/f_[#####].tif"}]}]})";
  return j.str();
}

class IconDuringFastRender : public HostSession {
 protected:
  void SetUp() override {
    HostSession::SetUp();
    takeSnapshots();
    setenv("AMBREL_UI_NO_TRAY", "1", 1);
    setenv("AMBREL_UI_SCREEN", "1280x800+24", 1);
    writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}});
    addAnswers("host | Ambrel Backups | press=index:0\n");
  }
  void TearDown() override {
    if (const char* keep = getenv("AMBREL_KEEP_SNAPSHOTS")) {
      std::filesystem::copy(snapshots, keep, std::filesystem::copy_options::recursive |
                                                 std::filesystem::copy_options::overwrite_existing);
      testhome::writeFile(std::string(keep) + "/record.txt", recorded());
      testhome::writeFile(std::string(keep) + "/icon.log",
                          testhome::readFile(MacFolderPath(kMacTemporaryFolder) + "/AmbrelPro-StatusIcon.log"));
    }
    for (const char* v : {"AMBREL_UI_NO_TRAY", "AMBREL_UI_SCREEN"}) unsetenv(v);
    HostSession::TearDown();
  }
  std::string recorded() const { return testhome::readFile(record); }
  // The texts the icon's progress notice showed, in order.
  std::vector<std::string> progressTexts() const {
    std::vector<std::string> texts;
    std::istringstream in(recorded());
    std::string line;
    while (std::getline(in, line)) {
      if (line.compare(0, 33, "AmbrelStatusIcon\tnotice\tprogress\t") != 0) continue;
      const std::string rest = line.substr(33);
      const size_t tab = rest.find('\t');
      if (tab != std::string::npos && tab > 0) texts.push_back(rest.substr(0, tab));
    }
    return texts;
  }
};

TEST_F(IconDuringFastRender, TheStickyNoticeShowsTheItemAndTheTimesUntilTheJobEnds) {
  ASSERT_TRUE(testhome::writeFile(work + "/project.json", projectJson(40, 30000)));
  std::filesystem::create_directories(work + "/out/a");
  host.reset(new HostProcess({}));
  run("new " + work + "/project.json", 30);
  run("save " + work + "/Project.aep", 30);
  run("wait-menu " + kFastRender + " enabled 90", 100);
  ASSERT_TRUE(waitUntil([&] { return recorded().find("AmbrelStatusIcon\tstatus-image\tidle_ap2") != std::string::npos; }, 90))
      << recorded();

  run("menu " + kFastRender, 30);
  // At the start: the item and no estimate yet.
  ASSERT_TRUE(waitUntil([&] {
    return recorded().find("AmbrelStatusIcon\tnotice\tprogress\tFast Render\\nRender Queue Item:\\t1\\n"
                           "Elapsed Time:\\t\\t00:00:00\\nRemaining Time:\\t??:??:??\\n\tshown 200x130") !=
           std::string::npos;
  }, 120)) << recorded();
  // While the instances render: the clock runs and an estimate appears.
  const std::regex running(
      "Fast Render\\\\nRender Queue Item:\\\\t1\\\\nElapsed Time:\\\\t\\\\t00:00:(\\d\\d)\\\\n"
      "Remaining Time:\\\\t00:(\\d\\d):(\\d\\d)\\\\n");
  ASSERT_TRUE(waitUntil([&] {
    for (const std::string& t : progressTexts()) {
      std::smatch m;
      if (std::regex_search(t, m, running) && std::stoi(m[1]) >= 2) return true;
    }
    return false;
  }, 180)) << recorded();
  // The job ends: the notice is let go and leaves.
  ASSERT_TRUE(waitUntil([&] { return recorded().find("AmbrelStatusIcon\tnotice\tprogress\t\tgone") != std::string::npos; }, 240))
      << recorded();
  EXPECT_NE(std::string::npos, testhome::readFile(logFile("ambPro2-fg.log")).find("Render: We're finished all Queued RQ Items."));

  // The elapsed time only grows, one second a tick, and the notice was
  // drawn over time.
  int last = -1, snapshotsTaken = 0;
  const std::regex elapsed("Elapsed Time:\\\\t\\\\t(\\d\\d):(\\d\\d):(\\d\\d)");
  for (const std::string& t : progressTexts()) {
    std::smatch m;
    if (!std::regex_search(t, m, elapsed)) continue;
    const int s = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
    EXPECT_GE(s, last) << t;
    last = s;
  }
  EXPECT_GE(last, 2);
  for (const auto& e : std::filesystem::directory_iterator(snapshots))
    snapshotsTaken += e.path().filename().string().rfind("AmbrelStatusIcon-progress-", 0) == 0;
  EXPECT_GE(snapshotsTaken, 3);
  EXPECT_EQ(std::string::npos, recorded().find("unanswered"));
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

}  // namespace
