// The project queries against real comphost processes: a test plug-in runs
// them on fixture projects built from JSON descriptions and reports what
// they answer.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MacPaths.h"
#include "TestComphost.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

const double kTimeoutSeconds = 90;

using HostRun = testhome::ProcessResult;

// A fixture project: a nested composition with the host's temporally
// dependent effect, a guide layer, a QuickTime footage item, a selection,
// a 29.97 fps composition with a work area and a negative display start.
const char kFixture[] = R"({
  "timeDisplay": {"type": "frames", "timebase": 30, "startingFrame": 1},
  "items": [
    {"type": "solid", "name": "Red", "width": 16, "height": 16, "color": [1, 0, 0]},
    {"type": "footage", "name": "clip.mov", "file": "clip.mov", "width": 16, "height": 16,
     "frameRate": 29.97, "duration": 300},
    {"type": "comp", "name": "Inner", "width": 16, "height": 16, "frameRate": 25,
     "duration": {"value": 30, "scale": 1},
     "layers": [{"source": "Red", "offset": {"value": 4, "scale": 1},
                 "duration": {"value": 2, "scale": 1}, "effects": ["comphost Echo"]}]},
    {"type": "comp", "name": "Main", "width": 16, "height": 16, "frameRate": 29.97,
     "duration": 300, "workArea": {"start": 60, "duration": 30}, "displayStart": -5,
     "layers": [
       {"source": "Inner", "offset": {"value": 7, "scale": 1}, "inPoint": {"value": 3, "scale": 1},
        "duration": {"value": 20, "scale": 1}},
       {"source": "Red", "flags": ["video", "guide"], "effects": ["comphost Box Blur"]},
       {"source": "clip.mov", "flags": []}],
     "selection": [0, 1, 2]}
  ],
  "activeItem": "Main"
})";

class ComphostQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testhome::makeTempDir("comphost");
    plugins = dir + "/plugins";
    out = dir + "/out";
    ASSERT_EQ(0, mkdir(plugins.c_str(), 0700));
    ASSERT_EQ(0, mkdir(out.c_str(), 0700));
    ASSERT_EQ(0, symlink(QUERIES_PLUGIN_PATH, (plugins + "/queries.so").c_str()));
    // The data files delivered beside the plug-in.
    ASSERT_TRUE(testhome::copyPluginDataFiles(AMBREL_SOURCE_DIR, plugins));
    ASSERT_TRUE(testhome::writeFile(dir + "/fixture.json", kFixture));
    ASSERT_TRUE(testhome::writeFile(dir + "/clip.mov", ""));
  }

  HostRun host(const std::vector<std::string>& extra, const std::string& script, bool background) {
    std::map<std::string, std::string> env = testhome::comphostEnvironment(dir);
    env["QUERIES_OUT"] = out;
    env["QUERIES_BACKGROUND"] = background ? "1" : "";
    return testhome::runComphostScript(COMPHOST_PATH, plugins, dir + "/script.txt", script, extra, env,
                                       kTimeoutSeconds);
  }

  std::map<std::string, std::string> report(int n) {
    std::string text = testhome::readFile(out + "/report-" + std::to_string(n) + ".txt");
    EXPECT_FALSE(text.empty()) << "no report " << n << "\n" << testhome::readFile(out + "/plugin.log");
    return testhome::parseReport(text);
  }

  std::string dir, plugins, out;
};

TEST_F(ComphostQueries, AnswersOnAFixtureProject) {
  const std::string script = "new " + dir + "/fixture.json\n"
                             "menu Run Project Queries\n"
                             "save " + dir + "/Film.aep\n"
                             "menu Run Project Queries\n"
                             "quit\n";
  HostRun run = host({}, script, false);
  ASSERT_FALSE(run.timedOut) << run.out << run.err;
  ASSERT_EQ(0, run.status) << run.out << run.err;

  // Untitled, just built.
  auto r = report(1);
  EXPECT_EQ("1:Untitled Project.aep", r["name"]);
  EXPECT_EQ("1:", r["path"]);
  EXPECT_EQ("0", r["saved"]);
  EXPECT_EQ("1", r["data"]);
  EXPECT_EQ("1:Main", r["activeComp"]);
  // 29.97 fps: work area frames 60 to 89, display start -5 over 300 frames.
  EXPECT_EQ("1:60,89", r["work"]);
  EXPECT_EQ("1:-5,294", r["full"]);
  EXPECT_EQ("1:0,749", r["fullById.Inner"]);
  EXPECT_EQ("1:60,89", r["workById.Main"]);
  EXPECT_EQ("1", r["startOffset"]);
  // Compositions in item order, ids, no speculative modes stored.
  const std::string comps = r["comps"];
  EXPECT_EQ(0u, comps.find("Inner#")) << comps;
  EXPECT_NE(std::string::npos, comps.find("#0;Main#")) << comps;
  std::string innerId = comps.substr(6, comps.find('#', 6) - 6);
  EXPECT_EQ(innerId + "#Inner;", r["selected"]);
  // The Echo of the nested composition: outer seconds 11 to 13 at 29.97 fps;
  // the guide layer's video is on.
  EXPECT_EQ("0:(329,390)", r["tc"]);
  EXPECT_EQ("1", r["guide"]);

  // The host's own templates, hidden ones left out.
  EXPECT_EQ("Lossless|PNG Sequence|PNG Sequence with Alpha|TIFF Sequence|Multi-Machine Sequence|Movie with Audio",
            r["om"]);
  EXPECT_EQ("Best Settings|Current Settings|Draft Settings|Multi-Machine Settings", r["rs"]);
  EXPECT_EQ("0", r["omDefault"]);
  EXPECT_EQ("1", r["omStill"]);
  EXPECT_EQ("0", r["rsDefault"]);
  EXPECT_EQ("2", r["rsProxy"]);
  EXPECT_EQ("MOVm", r["fourcc.Lossless"]);
  EXPECT_EQ("0", r["sequence.Lossless"]);
  EXPECT_EQ("PNGs", r["fourcc.PNG Sequence"]);
  EXPECT_EQ("1", r["sequence.PNG Sequence"]);
  EXPECT_EQ("1", r["sequence.Multi-Machine Sequence"]);
  EXPECT_EQ("Comp Name|Project Name and Comp Name|Comp Name and Output Module", r["presets"]);
  EXPECT_EQ("Untitled Project_Main.mov", r["expand.Project Name and Comp Name"]);

  // Saved: name and path; the copy leaves the project's own path alone.
  r = report(2);
  EXPECT_EQ("1:Film.aep", r["name"]);
  EXPECT_EQ("1", r["saved"]);
  EXPECT_EQ("Main.mov", r["expand.Comp Name"]);
  EXPECT_EQ("Film_Main.mov", r["expand.Project Name and Comp Name"]);
  EXPECT_EQ("Main_Lossless.mov", r["expand.Comp Name and Output Module"]);
  EXPECT_EQ("1", r["saveCopy"]);
  struct stat st;
  EXPECT_EQ(0, stat((out + "/copy.aep").c_str(), &st));
  EXPECT_EQ(r["path"], "1:" + r["pathAfterCopy"]);

  // The conjoin layer switches the video of the layers that had it and
  // gives it back.
  EXPECT_EQ("110", r["videoBefore"]);
  EXPECT_EQ("0", r["conjoinAdd"]);
  EXPECT_EQ("1000", r["videoConjoined"]);
  EXPECT_EQ("0;1;", r["layerIndexes"]);
  EXPECT_EQ("10010/30000", r["conjoinOffset"]);
  EXPECT_EQ("0", r["conjoinRemove"]);
  EXPECT_EQ("110", r["videoAfter"]);
  EXPECT_EQ("0", r["repair"]);
  // A foreground host reloads no footage.
  EXPECT_EQ(std::string::npos, testhome::readFile(out + "/plugin.log").find("Quicktime Footage item:["));
}

// A background instance on a release-8 host: the other list marker, and
// QuickTime footage reloaded after the copy was opened.
TEST_F(ComphostQueries, BackgroundInstanceOnARelease8Host) {
  const std::string script = "new " + dir + "/fixture.json\n"
                             "menu Run Project Queries\n"
                             "quit\n";
  HostRun run = host({"--release", "8"}, script, true);
  ASSERT_FALSE(run.timedOut) << run.out << run.err;
  ASSERT_EQ(0, run.status) << run.out << run.err;
  auto r = report(1);
  EXPECT_EQ("0", r["foreground"]);
  EXPECT_EQ("1", r["release8"]);
  EXPECT_EQ("Lossless|PNG Sequence|PNG Sequence with Alpha|TIFF Sequence|Multi-Machine Sequence|Movie with Audio",
            r["om"]);
  EXPECT_EQ("MOVm", r["fourcc.Lossless"]);
  EXPECT_EQ("0", r["repair"]);
  std::string log = testhome::readFile(out + "/plugin.log");
  EXPECT_NE(std::string::npos, log.find("Quicktime Footage item:[")) << log;
  EXPECT_NE(std::string::npos, log.find("clip.mov]")) << log;
}

// Every project name and path the host accepts arrives whole through the
// plug-in's buffers (48 bytes for the name, 260 for the path); one byte
// more is refused by the host when the project is saved.
TEST_F(ComphostQueries, LongestProjectNameAndPathArriveWhole) {
  std::string hfsDir;
  ASSERT_TRUE(MacPosixToHFS(dir, &hfsDir));
  // Folders that bring the path's HFS form to 258 bytes with the name.
  const std::string name = std::string(42, 'n') + ".aep";  // 46 bytes
  std::string folder = dir;
  size_t hfsLength = hfsDir.size() + 1 + name.size();
  while (hfsLength < 258) {
    size_t part = std::min<size_t>(40, 258 - hfsLength - 1);
    if (part == 0) part = 1;
    folder += "/" + std::string(part, 'f');
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    hfsLength += part + 1;
  }
  ASSERT_EQ(258u, hfsLength);
  const std::string script = "new " + dir + "/fixture.json\n"
                             "save " + folder + "/" + name + "\n"
                             "menu Run Project Queries\n"
                             "save " + folder + "/n" + name + "\n"
                             "save " + folder + "f/" + name + "\n"
                             "quit\n";
  ASSERT_EQ(0, mkdir((folder + "f").c_str(), 0700));
  HostRun run = host({}, script, false);
  ASSERT_FALSE(run.timedOut) << run.out << run.err;
  EXPECT_EQ(2, run.status) << run.out << run.err;
  auto r = report(1);
  EXPECT_EQ("1:" + name, r["name"]);
  std::string hfsPath;
  ASSERT_TRUE(MacPosixToHFS(folder + "/" + name, &hfsPath));
  EXPECT_EQ(258u, hfsPath.size());
  EXPECT_EQ("1:" + hfsPath, r["path"]);
  EXPECT_NE(std::string::npos, run.out.find("/n" + name + " => error: the project name \"n" + name +
                                            "\" is longer than 46 bytes")) << run.out;
  EXPECT_NE(std::string::npos,
            run.out.find("f/" + name + " => error: the project path is longer than 258 bytes in HFS form")) << run.out;
}

}  // namespace
