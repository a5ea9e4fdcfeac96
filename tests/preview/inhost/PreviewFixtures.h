// What the in-host tests of the Fast Preview's project share: a project
// of one noise solid in "Main", the host's cached frames by their
// checksums, and a session whose preview renders in two background
// instances alone.
#pragma once

#include <stdio.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "HostHarness.h"
#include "TestFiles.h"

namespace previewfixtures {

const std::string kFastPreview = "Ambrel - Fast Preview" + std::string(23, ' ') + "Shift+Space";

// The noise solid "Grain" of that colour as the only layer of "Main",
// frames long.
inline std::string grainProjectJson(const std::string& color, int frames) {
  return R"({"items": [
    {"type": "solid", "name": "Grain", "width": 64, "height": 36, "color": )" + color +
         R"(, "pattern": "noise", "cost": 100},
    {"type": "comp", "name": "Main", "width": 64, "height": 36, "frameRate": 25, "duration": )" +
         std::to_string(frames) + R"(, "layers": [{"source": "Grain"}]}],
  "activeItem": "Main"})";
}

// Frame -> "checksum bpc" of the cached frames a host's "cache-sums" answer
// lists in output from from.
inline std::map<int, std::string> sumsIn(const std::string& output, size_t from = 0) {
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

// A session whose Fast Preview renders every frame in two background
// instances (none in the host); <work>/project.json holds projectJson.
class PreviewSession : public pluginhost::HostSession {
 protected:
  explicit PreviewSession(std::string projectJson) : projectJson_(std::move(projectJson)) {}
  void SetUp() override {
    HostSession::SetUp();
    pluginhost::writeSettings({{"ambrel.processes", "2"},
                               {"ambrel.logging", "1"},
                               {"ambrel.preview.type", "1"},
                               {"ambrel.preview.use.foreground", "0"}});
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", projectJson_));
  }
  // The host builds the project and saves it at project.
  void startHost(const std::string& project) {
    host.reset(new pluginhost::HostProcess({}));
    run("new " + work + "/project.json", 60);
    run("save " + project, 60);
    run("wait-menu " + kFastPreview + " enabled 90", 100);
  }
  // A Fast Preview of the frames of "Main" played to its end: every frame
  // comes from the cache, that is from the instances.
  void previewInTheInstances(int frames) {
    const size_t cleanups = logCount("Preview Job Cleanup invoked");
    run("menu " + kFastPreview, 60);
    run("wait-playback 240", 250);
    ASSERT_TRUE(waitForLog("Preview Job Cleanup invoked", 120, cleanups + 1)) << fgLogTail();
    EXPECT_NE(std::string::npos, host->output().find(std::to_string(frames) + " frames of \"Main\", " +
                                                     std::to_string(frames) + " from the cache, 0 rendered"))
        << host->output() << fgLogTail();
  }
  // The host's cached frames of the active composition.
  std::map<int, std::string> cacheSums() {
    const size_t from = host->output().size();
    run("cache-sums", 60);
    return sumsIn(host->output(), from);
  }

 private:
  std::string projectJson_;
};

}  // namespace previewfixtures
