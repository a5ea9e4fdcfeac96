// The speculative preview in real processes: the user's host with the
// plug-in and two background instances, a saved project whose composition
// is set to speculative preview (mode 1) with frame storing on in the
// project's store file, and the host left idle so that the plug-in starts
// the job by itself. The composition's SPEC_PREVIEW folder holds the frame
// files; each background instance logs "Rendering frame: N" per frame.
//
// Also the Spec Render command's set-up check: without an active
// composition it reports the reason and opens no settings dialog.
#include <dirent.h>
#include <signal.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "HostHarness.h"
#include "HostTestSupport.h"
#include "TarkuPISSConfigHelper.h"
#include "TarkuPISSFrameCache.h"
#include "TarkuPISSProjectKeys.h"
#include "TestComphost.h"

namespace {

using pluginhost::HostProcess;
using pluginhost::HostSession;

const int kFrames = 20;
const int kWidth = 32;
const int kHeight = 18;

// "Dot" (layer 0) shows over frames 5..9 only; "Grain" over every frame.
// workArea: "" for the whole composition, or the JSON of its work area.
std::string projectJson(const std::string& active, const std::string& workArea = "") {
  return R"({"activeItem": ")" + active + R"(", "items": [
    {"type": "solid", "name": "Grain", "width": 32, "height": 18, "color": [1, 1, 1], "pattern": "noise"},
    {"type": "solid", "name": "Red", "width": 8, "height": 8, "color": [1, 0, 0]},
    {"type": "comp", "name": "Main", "width": 32, "height": 18, "frameRate": 25, "duration": 20,)" +
         (workArea.empty() ? std::string() : R"( "workArea": )" + workArea + ",") + R"(
     "layers": [{"source": "Red", "inPoint": 5, "duration": 5}, {"source": "Grain"}]}]})";
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Frame -> how often any background instance rendered it, in log text.
std::map<int, int> framesRendered(const std::string& log) {
  std::map<int, int> frames;
  std::istringstream in(log);
  std::string line;
  const std::string key = "Rendering frame: ";
  while (std::getline(in, line)) {
    size_t at = line.find(key);
    if (at != std::string::npos) ++frames[atoi(line.c_str() + at + key.size())];
  }
  return frames;
}

uint32_t fnv(const std::string& bytes) {
  uint32_t h = 2166136261u;
  for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
  return h;
}

uint32_t be32(const std::string& s, size_t at) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data() + at);
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

class SpecPreview : public HostSession {
 protected:
  void SetUp() override {
    HostSession::SetUp();
    cacheRoot = testhome::makeTempDir("cache");
  }

  std::string projectPath() const { return work + "/Project.aep"; }
  std::string bgLogs() const {
    std::string all;
    for (int i = 0; i < 4; ++i) all += bgLog(i);
    return all;
  }
  // Segment keys are sums over the segment's name, machine-wide: a segment
  // another process holds under the same key fails an instance, which ends
  // a speculative preview by design. Such a run says nothing about the job.
  bool segmentKeyTaken() const { return fgLog().find("failed to allocate shared memory for worker") != std::string::npos; }

  // Composition "Main" in speculative preview mode; the project stores its
  // frames in the private cache root.
  void storeSettings(bool storeFrames) {
    TarkuPISSProjectKeys project(projectPath().c_str());
    TarkuPISSCompKeys comp;
    comp.key = project.key + TARKU_PISS_KEY_SEPARATOR + "Main";
    comp.name = "Main";
    comp.project = &project;
    ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateCompIntegerSetting(&comp, "AmbrelProSpeculativeMode", 1));
    ASSERT_TRUE(TarkuPISSConfigHelper::addOrUpdateProjectIntegerSetting(&project, "SpecPreviewStoreFramesCache",
                                                                        storeFrames ? 1 : 0));
    ASSERT_TRUE(
        TarkuPISSConfigHelper::addOrUpdateProjectStringSetting(&project, "DirectoryLocationOfFrameCache", cacheRoot.c_str()));
  }

  // The SPEC_PREVIEW folder of "Main": frame -> file contents.
  std::map<int, std::string> frameFiles() {
    std::map<int, std::string> files;
    TarkuPISSFrameCache view(cacheRoot.c_str(), projectPath().c_str(), "Main", "SPEC_PREVIEW");
    char folder[4096] = {0};
    if (!view.GetCompletePathToFrameCache(folder, sizeof folder)) return files;
    std::string dir = folder;
    if (!dir.empty() && dir.back() != '/') dir += "/";
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() == 12 && n.compare(8, 4, ".raw") == 0) files[atoi(n.c_str())] = testhome::readFile(dir + n);
      }
      closedir(d);
    }
    return files;
  }

  void startHost(const std::string& active, bool storeFrames = true, const std::string& workArea = "",
                 bool devLog = false) {
    pluginhost::writeSettings({{"ambrel.processes", "3"},
                               {"ambrel.logging", "1"},
                               {"ambrel.dev.logging", devLog ? "1" : "0"},
                               {"ambrel.pro.spec.evaluation.delayInSeconds", "1"}});
    ASSERT_NO_FATAL_FAILURE(storeSettings(storeFrames));
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", projectJson(active, workArea)));
    host.reset(new HostProcess({}));
    if (beforeProject) beforeProject();
    run("new " + work + "/project.json", 30);
    run("save " + projectPath(), 30);
  }

  // Runs after the host started and before the project opens.
  std::function<void()> beforeProject;

  std::string cacheRoot;
};

// Every frame of "Main" rendered by the host itself: frame -> checksum of
// the rows without padding.
std::map<int, uint32_t> directRenders(const std::string& dir) {
  using namespace comphost;
  std::map<int, uint32_t> sums;
  hosttest::HostUnderTest h(hosttest::noUiOptions(Release::R7_0_1));
  EXPECT_TRUE(h.started()) << h.startError();
  std::string error;
  EXPECT_TRUE(h->projects().newFromDescriptionText(projectJson("Main"), dir, &error)) << error;
  Item* main = nullptr;
  for (Item* i : h->projects().current().walk())
    if (i->name == "Main") main = i;
  if (!main) return sums;
  for (int frame = 0; frame < kFrames; ++frame) {
    RenderRequest req;
    req.item = main;
    framesToTime(frame, main->comp->frameDuration, &req.time);
    req.guideLayers = true;
    req.worldType = AEGP_WorldType_8;
    BufferPtr out;
    EXPECT_EQ(A_Err_NONE, h->rendering().renderBuffer(req, Matte::Straight, {1, 0, 0, 0}, &out, &error)) << error;
    if (!out) return sums;
    std::string bytes;
    for (A_long y = 0; y < out->height; ++y) bytes.append(reinterpret_cast<const char*>(out->row(y)), size_t(4 * out->width));
    sums[frame] = fnv(bytes);
  }
  return sums;
}

// The pixels of a frame file without row padding, or "" when malformed.
std::string filePixels(const std::string& file) {
  const size_t header = 52;
  if (file.size() < header) return "";
  const uint32_t width = be32(file, 32), height = be32(file, 36), rowBytes = be32(file, 48);
  if (width != uint32_t(kWidth) || height != uint32_t(kHeight) || file.size() != header + size_t(rowBytes) * height)
    return "";
  std::string out;
  for (uint32_t y = 0; y < height; ++y) out.append(file, header + size_t(y) * rowBytes, size_t(4 * width));
  return out;
}

TEST_F(SpecPreview, IdlePeriodsStoreReloadAndRerenderOnlyChangedFrames) {
  ASSERT_NO_FATAL_FAILURE(startHost("Main"));
  const char kDone[] = "Preview Job is done";

  // First idle period: every frame rendered once in the background and
  // stored as a frame file.
  ASSERT_TRUE(waitForLog(kDone, 240)) << fgLog();
  if (segmentKeyTaken()) GTEST_SKIP() << "another process holds a shared-memory segment under a key this run needs";
  std::map<int, std::string> files = frameFiles();
  EXPECT_EQ(size_t(kFrames), files.size());
  std::map<int, int> first = framesRendered(bgLogs());
  EXPECT_EQ(size_t(kFrames), first.size());
  for (const auto& f : first) EXPECT_EQ(1, f.second) << "frame " << f.first;

  // The host's own cache emptied: the next idle period reloads every frame
  // from its file, and no instance renders anything.
  run("cache-budget 1", 30);
  run("cache-budget default", 30);
  size_t mark = fgLog().size();
  const size_t doneBefore = count(fgLog(), kDone);
  ASSERT_TRUE(waitForLog(kDone, 240, doneBefore + 1)) << fgLog().substr(mark);
  if (segmentKeyTaken()) GTEST_SKIP() << "another process holds a shared-memory segment under a key this run needs";
  std::string period = fgLog().substr(mark);
  EXPECT_EQ(size_t(kFrames), count(period, "Loaded from disk: ")) << period;
  EXPECT_EQ(first, framesRendered(bgLogs()));
  EXPECT_EQ(std::string::npos, period.find("Speculative Preview is starting and has found work to process")) << period;

  // One layer edited over its frames 5..9: only those are rendered again.
  // The mark goes before the change: the next idle period can start and end
  // before a slow test thread reads the log again. No period runs between
  // the reload's end and the change (nothing is left to do), so the next
  // done is the change's.
  mark = fgLog().size();
  const size_t doneAfterReload = count(fgLog(), kDone);
  run("layer-change Main 0 5 9", 30);
  ASSERT_TRUE(waitForLog(kDone, 240, doneAfterReload + 1)) << fgLog().substr(mark);
  if (segmentKeyTaken()) GTEST_SKIP() << "another process holds a shared-memory segment under a key this run needs";
  std::map<int, int> now = framesRendered(bgLogs());
  for (int frame = 0; frame < kFrames; ++frame)
    EXPECT_EQ(first[frame] + (frame >= 5 && frame <= 9 ? 1 : 0), now[frame]) << "frame " << frame;
  host->finish("quit\n");

  // The stored frames equal the host's own renders.
  const std::map<int, uint32_t> direct = directRenders(testhome::makeTempDir("direct"));
  files = frameFiles();
  ASSERT_EQ(size_t(kFrames), files.size());
  for (const auto& f : files) {
    const std::string pixels = filePixels(f.second);
    ASSERT_FALSE(pixels.empty()) << "frame " << f.first;
    EXPECT_EQ(direct.at(f.first), fnv(pixels)) << "frame " << f.first;
  }
}

// A later host session that opens the saved, unchanged project reloads
// every stored frame from its file; once a layer was changed and saved,
// no stored frame is loaded as valid in the next session.
TEST_F(SpecPreview, LaterSessionReloadsUnchangedFramesAndNeverStaleOnes) {
  ASSERT_NO_FATAL_FAILURE(startHost("Main"));
  const char kDone[] = "Preview Job is done";
  ASSERT_TRUE(waitForLog(kDone, 240)) << fgLog();
  if (segmentKeyTaken()) GTEST_SKIP() << "another process holds a shared-memory segment under a key this run needs";
  ASSERT_EQ(size_t(kFrames), frameFiles().size());
  host->finish("quit\n");

  // Second session: the project as saved.
  host.reset(new HostProcess({}));
  size_t mark = fgLog().size();
  run("open " + projectPath(), 30);
  ASSERT_TRUE(waitForLog(kDone, 240, count(fgLog(), kDone) + 1)) << fgLog().substr(mark);
  if (segmentKeyTaken()) GTEST_SKIP() << "another process holds a shared-memory segment under a key this run needs";
  std::string period = fgLog().substr(mark);
  EXPECT_EQ(size_t(kFrames), count(period, "Loaded from disk: ")) << period;
  EXPECT_EQ(0u, count(period, "Success Storing to disk: ")) << period;

  // A change over frames 5..9, saved, and the session ended before any
  // frame was stored again.
  run("layer-change Main 0 5 9", 30);
  run("save " + projectPath(), 30);
  host->finish("quit\n");

  // Third session.
  host.reset(new HostProcess({}));
  mark = fgLog().size();
  run("open " + projectPath(), 30);
  ASSERT_TRUE(waitForLog(kDone, 240, count(fgLog(), kDone) + 1)) << fgLog().substr(mark);
  if (segmentKeyTaken()) GTEST_SKIP() << "another process holds a shared-memory segment under a key this run needs";
  period = fgLog().substr(mark);
  // The host counts every item changed in a new session, and the saved
  // file is no longer the one the frames were stored from: none is
  // trusted, every frame is rendered again.
  EXPECT_EQ(0u, count(period, "Loaded from disk: ")) << period;
  for (int frame = 5; frame <= 9; ++frame) {
    EXPECT_EQ(std::string::npos, period.find("Loaded from disk: " + std::to_string(frame) + "\n")) << frame << period;
    EXPECT_NE(std::string::npos, period.find("Success Storing to disk: " + std::to_string(frame) + "\n")) << frame;
  }
  host->finish("quit\n");
}

TEST_F(SpecPreview, FrameStoringOffRendersIntoTheHostsCacheOnly) {
  ASSERT_NO_FATAL_FAILURE(startHost("Main", false));
  ASSERT_TRUE(waitForLog("Preview Job is done", 240)) << fgLog();
  if (segmentKeyTaken()) GTEST_SKIP() << "another process holds a shared-memory segment under a key this run needs";
  host->finish("quit\n");
  EXPECT_EQ(size_t(kFrames), framesRendered(bgLogs()).size());
  EXPECT_TRUE(frameFiles().empty());
  EXPECT_EQ(0u, count(fgLog(), "Success Storing to disk: "));
}

// The work area moves while the speculative preview of frames 0..9 runs:
// its frame list is rebuilt for frames 10..19, which are then rendered
// once each, stored and equal to the host's own renders; afterwards the
// host's cache holds no locked frame and no segment is left.
TEST_F(SpecPreview, MovedWorkAreaRebuildsTheRunningPreview) {
  // Every background instance is held once all are ready and before the
  // project opens: the first list stays undispatched until the move has
  // been seen.
  std::vector<pid_t> held;
  // Held instances go on whatever way the case ends.
  struct Release {
    std::vector<pid_t>* pids;
    ~Release() {
      for (pid_t p : *pids) kill(p, SIGCONT);
    }
  } release{&held};
  beforeProject = [&] {
    run("wait-menu Ambrel - Fast Render enabled 180", 200);
    for (int n = 0; n < 4; ++n)
      if (pid_t p = testhome::backgroundInstance(fgLog(), n)) {
        held.push_back(p);
        ASSERT_EQ(0, kill(p, SIGSTOP));
      }
  };
  ASSERT_NO_FATAL_FAILURE(startHost("Main", true, R"({"start": 0, "duration": 10})", true));
  ASSERT_FALSE(held.empty()) << fgLogTail();
  ASSERT_TRUE(waitForLog("+++ PreviewFrameDispatcher::run() - start +++", 240)) << fgLogTail();
  run("work-area Main 10 10", 30);
  const bool rebuilt = waitForLog("Completed resetWhileRunning.", 120);
  for (pid_t p : held) kill(p, SIGCONT);
  ASSERT_TRUE(rebuilt) << fgLogTail();
  ASSERT_TRUE(waitForLog("Preview Job is done", 240)) << fgLogTail();
  if (segmentKeyTaken()) GTEST_SKIP() << "another process holds a shared-memory segment under a key this run needs";

  const std::string log = fgLog();
  const std::string rebuild = log.substr(log.find("Starting resetWhileRunning"));
  for (int frame = 10; frame < 20; ++frame)
    EXPECT_NE(std::string::npos, rebuild.find("NOT in map: " + std::to_string(frame) + "\n")) << frame;
  // Frames of the old range that never got memory are gone from the list.
  EXPECT_NE(std::string::npos, rebuild.find("Eliminating an old frame buffer for frame:")) << rebuild;
  std::map<int, int> rendered = framesRendered(bgLogs());
  for (int frame = 10; frame < 20; ++frame) EXPECT_EQ(1, rendered[frame]) << "frame " << frame;

  const size_t before = host->output().size();
  run("cache-info", 30);
  const std::string info = host->output().substr(before);
  EXPECT_NE(std::string::npos, info.find(" 0 locked")) << info;
  quitAndCheckNothingLeft();

  const std::map<int, uint32_t> direct = directRenders(testhome::makeTempDir("direct"));
  std::map<int, std::string> files = frameFiles();
  for (int frame = 10; frame < 20; ++frame) EXPECT_EQ(1u, files.count(frame)) << "frame " << frame;
  for (const auto& f : files) {
    const std::string pixels = filePixels(f.second);
    ASSERT_FALSE(pixels.empty()) << "frame " << f.first;
    EXPECT_EQ(direct.at(f.first), fnv(pixels)) << "frame " << f.first;
  }
}

// The frame cache lies under a folder whose path leaves no room for a
// frame's file path: no frame's file can be set up. The first idle period
// renders into the host's cache only; in the next one, the first frame
// found in the host's cache cannot get its file, which ends the job with
// the error instead of going on without a word.
TEST_F(SpecPreview, AFrameWhoseFileCannotBeSetUpEndsThePreview) {
  cacheRoot += "/";
  cacheRoot += std::string(cacheRoot.size() < 200 ? 200 - cacheRoot.size() : 1, 'c');
  ASSERT_EQ(0, mkdir(cacheRoot.c_str(), 0700));
  ASSERT_NO_FATAL_FAILURE(startHost("Main"));
  const char kDone[] = "Preview Job is done";
  const char kFailed[] = "Failed to properly setup the frame buffers. Aborting job";
  ASSERT_TRUE(waitForLog(kDone, 240)) << fgLogTail();
  if (segmentKeyTaken()) GTEST_SKIP() << "another process holds a shared-memory segment under a key this run needs";
  EXPECT_NE(std::string::npos, fgLog().find("Unable to get path to frame cache")) << fgLogTail();
  EXPECT_EQ(std::string::npos, fgLog().find(kFailed)) << fgLogTail();
  EXPECT_TRUE(frameFiles().empty());

  // The mark goes before the change: the period it starts can fail before
  // a slow test thread reads the log again. The failure was not logged
  // before it (checked above).
  const size_t mark = fgLog().size();
  run("layer-change Main 0 5 9", 30);
  ASSERT_TRUE(waitForLog(kFailed, 240)) << fgLog().substr(mark);
  if (segmentKeyTaken()) GTEST_SKIP() << "another process holds a shared-memory segment under a key this run needs";
  const std::string period = fgLog().substr(mark);
  const size_t skipped = period.find("Skipping a locally completed FrameBuffer: ");
  ASSERT_NE(std::string::npos, skipped) << period;
  EXPECT_LT(skipped, period.find(kFailed)) << period;
  quitAndCheckNothingLeft();
}

TEST_F(SpecPreview, SpecRenderWithoutActiveCompositionOpensNoDialog) {
  const std::string kSpecRender = "Ambrel Pro - Spec Render" + std::string(17, ' ') + "Option+Space";
  const std::string kStop = "Ambrel Pro - Stop" + std::string(29, ' ') + "Shift+\x11+X";
  pluginhost::writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}});
  ASSERT_TRUE(testhome::writeFile(work + "/project.json", projectJson("Grain")));
  host.reset(new HostProcess({}));
  run("wait-menu " + kStop + " enabled 120", 150);
  run("new " + work + "/project.json", 30);
  run("save " + projectPath(), 30);
  run("menu " + kSpecRender, 30);
  ASSERT_TRUE(waitForLog("Failed to get active composition", 60)) << fgLog();
  host->finish("quit\n");
  EXPECT_EQ(std::string::npos, testhome::readFile(record).find("Spec Render Settings")) << testhome::readFile(record);
}

}  // namespace
