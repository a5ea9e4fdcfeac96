// The Fast Preview of a project whose file is gone, in real processes: the
// user's host with the plug-in and two background instances. The host still
// holds the project, so the preview renders what it holds, as for a file
// that is there; the frames it caches carry no project file date.
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

#include "HostHarness.h"
#include "TestFiles.h"

namespace {

using namespace pluginhost;

const std::string kFastPreview = "Ambrel - Fast Preview" + std::string(23, ' ') + "Shift+Space";
const int kFrames = 12;

const char kProjectJson[] = R"({"items": [
    {"type": "solid", "name": "Grain", "width": 64, "height": 36, "color": [0.2, 0.6, 1],
     "pattern": "noise", "cost": 100},
    {"type": "comp", "name": "Main", "width": 64, "height": 36, "frameRate": 25, "duration": 12,
     "layers": [{"source": "Grain"}]}],
  "activeItem": "Main"})";

// Frame -> "checksum bpc" of the cached frames a host's "cache-sums" answer
// lists in output from from.
std::map<int, std::string> sumsIn(const std::string& output, size_t from) {
  std::map<int, std::string> sums;
  std::istringstream in(output.substr(from));
  for (std::string line; std::getline(in, line);) {
    int frame = -1, bpc = 0;
    char sum[32] = {0};
    if (sscanf(line.c_str(), "frame %d: %31s %d bpc", &frame, sum, &bpc) == 3)
      sums[frame] = std::string(sum) + " " + std::to_string(bpc);
  }
  return sums;
}

class PreviewRemovedProject : public HostSession {
 protected:
  void SetUp() override {
    HostSession::SetUp();
    writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}, {"ambrel.preview.type", "1"},
                   {"ambrel.preview.use.foreground", "0"}});
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", kProjectJson));
  }
  std::map<int, std::string> cacheSums() {
    const size_t from = host->output().size();
    run("cache-sums", 60);
    return sumsIn(host->output(), from);
  }
};

// The project is saved, clean, and its file is then removed. The Fast
// Preview renders every frame in the instances (none fails, no alert), and
// what it cached equals the host's own render of the project it holds. The
// file stays gone: the preview never writes at the project's path.
TEST_F(PreviewRemovedProject, TheProjectTheHostHoldsIsPreviewedWhenItsFileIsGone) {
  const std::string project = work + "/Gone.aep";
  host.reset(new HostProcess({}));
  run("new " + work + "/project.json", 60);
  run("save " + project, 60);
  run("wait-menu " + kFastPreview + " enabled 90", 100);
  ASSERT_EQ(0, unlink(project.c_str()));

  const size_t cleanups = logCount("Preview Job Cleanup invoked");
  run("menu " + kFastPreview, 60);
  run("wait-playback 240", 250);
  ASSERT_TRUE(waitForLog("Preview Job Cleanup invoked", 120, cleanups + 1)) << fgLogTail();
  EXPECT_NE(std::string::npos, host->output().find(std::to_string(kFrames) + " frames of \"Main\", " +
                                                   std::to_string(kFrames) + " from the cache, 0 rendered"))
      << host->output() << fgLogTail();
  EXPECT_GE(logCount("its cached frames carry no project file date"), 1u) << fgLogTail();
  EXPECT_EQ(0u, logCount("Unable to determine the active project file last modified timestamp")) << fgLogTail();
  EXPECT_EQ(0u, recordCount("cannot perform a Fast Preview")) << testhome::readFile(record);
  const std::map<int, std::string> previewed = cacheSums();
  EXPECT_EQ(size_t(kFrames), previewed.size()) << host->output();

  // What the host renders alone, every cached frame purged first.
  run("command 2372", 60);
  run("ram-preview", 300);
  const std::map<int, std::string> alone = cacheSums();
  ASSERT_EQ(size_t(kFrames), alone.size()) << host->output();
  EXPECT_EQ(alone, previewed);
  EXPECT_NE(0, access(project.c_str(), F_OK)) << "a file appeared at the project's path";
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

}  // namespace
