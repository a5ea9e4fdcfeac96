// Fast Render of movie items in real processes: the user's host with the
// plug-in and four background instances; instance 0 encodes each item
// through the host's own movie writer while instances 1..3 render its
// frames and hand them over through shared memory. The movies are read back
// with ffprobe/ffmpeg and compared frame by frame with comphost's own
// render of the same queue.
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "HostHarness.h"
#include "TestComphost.h"
#include "TestFiles.h"
#include "TestProcess.h"
#include "TarkuRIFXRecords.h"
#include "Vexo_RIFXRQProperties.h"
#include "Vexo_RenderQueueItem.h"
#include "VexoSharedMemory.h"

namespace {

using namespace pluginhost;

const std::string kFastRender = "Ambrel - Fast Render";

// Item 1: 40 frames at 25 fps. Item 2: a 29.97 fps composition of 200
// frames whose work area holds frames 50..149, rendered over the work area.
std::string projectJson(int cost) {
  std::ostringstream j;
  j << R"({"items": [
    {"type": "solid", "name": "Grain", "width": 64, "height": 36, "color": [1, 1, 1, 0.5], "pattern": "noise", "cost": )"
    << cost << R"(},
    {"type": "solid", "name": "Rings", "width": 40, "height": 36, "color": [1, 0.8, 0.1], "pattern": "rings"},
    {"type": "comp", "name": "A", "width": 64, "height": 36, "frameRate": 25, "duration": 40,
     "layers": [{"source": "Grain", "transferMode": 3}, {"source": "Rings"}]},
    {"type": "comp", "name": "B", "width": 48, "height": 32, "frameRate": 29.97, "duration": 200,
     "workArea": {"start": 50, "duration": 100},
     "layers": [{"source": "Rings"}, {"source": "Grain"}]}],
  "renderQueue": [
    {"comp": "A", "outputModules": [{"template": "Lossless", "path": "out/a.mov"}]},
    {"comp": "B", "timeSpan": "workArea", "outputModules": [{"template": "Lossless", "path": "out/b.mov"}]}]})";
  return j.str();
}

using testhome::listFolder;

// ffprobe's reading of a movie: "frames,width,height,rate".
std::string probe(const std::string& movie) {
  testhome::ProcessResult r = testhome::runProcess(
      {"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
       "stream=nb_read_frames,width,height,r_frame_rate", "-of", "default=noprint_wrappers=1", movie},
      {}, "", 120);
  std::istringstream in(r.out);
  std::string line, frames, width, height, rate;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "nb_read_frames") frames = v;
    if (k == "width") width = v;
    if (k == "height") height = v;
    if (k == "r_frame_rate") rate = v;
  }
  return frames + "," + width + "," + height + "," + rate;
}

// Every decoded frame of a movie as RGBA bytes, one after the other.
std::string decode(const std::string& movie) {
  testhome::ProcessResult r = testhome::runProcess(
      {"/usr/bin/ffmpeg", "-v", "error", "-i", movie, "-f", "rawvideo", "-pix_fmt", "rgba", "-"}, {}, "", 120);
  return r.out;
}

class MovieFastRender : public HostSession {
 protected:
  void SetUp() override {
    HostSession::SetUp();
    writeSettings({{"ambrel.processes", "4"}, {"ambrel.logging", "1"}, {"ambrel.render.backupwarning", "0"}});
  }

  void startHost(int cost, const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {}) {
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", projectJson(cost)));
    mkdir((work + "/out").c_str(), 0700);
    host.reset(new HostProcess(args, env));
    run("new " + work + "/project.json", 30);
    run("save " + project(), 30);
    run("wait-menu " + kFastRender + " enabled 120", 130);
  }
  std::string project() const { return work + "/Project.aep"; }

  // The same queue rendered by comphost alone, without plug-ins, into
  // <work>/alone/out.
  void renderAlone(const std::vector<std::string>& extra = {}) {
    const std::string alone = work + "/alone";
    mkdir(alone.c_str(), 0700);
    mkdir((alone + "/out").c_str(), 0700);
    mkdir((alone + "/no-plug-ins").c_str(), 0700);
    ASSERT_TRUE(testhome::writeFile(alone + "/project.json", testhome::readFile(work + "/project.json")));
    testhome::ProcessResult r =
        testhome::runComphostScript(kHost, alone + "/no-plug-ins", alone + "/script.txt",
                                    "new " + alone + "/project.json\nrender-queue\nquit\n", extra,
                                    testhome::comphostEnvironment(alone), 300);
    ASSERT_EQ(0, r.status) << r.out << r.err;
  }

  void expectMoviesLikeComphostAlone() {
    EXPECT_EQ("40,64,36,25/1", probe(work + "/out/a.mov"));
    EXPECT_EQ("100,48,32,30000/1001", probe(work + "/out/b.mov"));
    renderAlone();
    for (const char* movie : {"a.mov", "b.mov"}) {
      SCOPED_TRACE(movie);
      const std::string fast = decode(work + "/out/" + movie);
      const std::string alone = decode(work + "/alone/out/" + movie);
      ASSERT_FALSE(alone.empty());
      EXPECT_EQ(alone.size(), fast.size());
      EXPECT_TRUE(alone == fast) << "decoded frames differ";
    }
  }

  // Every frame of Outer and Side as the host draws them.
  std::string replacedFrames() {
    std::string sums;
    for (int f = 0; f < 16; ++f) sums += answerOf("render-frame Outer " + std::to_string(f)) + "\n";
    for (int f = 0; f < 8; ++f) sums += answerOf("render-frame Side " + std::to_string(f)) + "\n";
    return sums;
  }
};

// Both plug-in builds: AmbrelPro in the default host, AmbrelPro8 in a
// release-8 host (708-byte output-module records in its projects).
TEST_F(MovieFastRender, TwoMovieItemsAreEncodedInOrderAndEqualComphostAloneInBothBuilds) {
  for (int release : {7, 8}) {
    SCOPED_TRACE(release);
    if (release == 8) {
      host.reset();
      TearDown();
      SetUp();
      startHost(300, {"--release", "8", "--plugins", kPlugin8Dir});
    } else {
      startHost(300);
    }
    run("menu " + kFastRender, 30);
    ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 300)) << fgLog();
    std::string log = fgLog();
    EXPECT_NE(std::string::npos, log.find("Render: We're finished all Queued RQ Items.")) << log;
    EXPECT_NE(std::string::npos, history().find("Ambrel rendered 2 items."));
    expectMoviesLikeComphostAlone();

    // Each of the three renderers was set up for the item; the encoder asked
    // for every frame once, in ascending order (the second item's 50 to 149).
    for (int n = 1; n <= 3; ++n)
      EXPECT_NE(std::string::npos, bgLog(n).find("Start Render called for rqIndex: 1")) << n;
    const std::string encoder = bgLog(0);
    std::vector<int> asked;
    const std::string mark = "Integer math says we will encode frame: ";
    for (size_t at = encoder.find(mark); at != std::string::npos; at = encoder.find(mark, at + 1))
      asked.push_back(atoi(encoder.c_str() + at + mark.size()));
    ASSERT_EQ(140u, asked.size());
    for (int f = 0; f < 40; ++f) EXPECT_EQ(f, asked[size_t(f)]);
    for (int f = 0; f < 100; ++f) EXPECT_EQ(50 + f, asked[size_t(40 + f)]);

    // The reloaded project: both items done.
    std::string info = rqInfo();
    EXPECT_NE(std::string::npos, info.find("1 \"A\" status 6")) << info;
    EXPECT_NE(std::string::npos, info.find("2 \"B\" status 6")) << info;
    quitAndCheckNothingLeft();
  }
}

// Reads the render items of a project file; every record and output-module
// record as the file holds them.
struct ProjectRecords {
  std::vector<std::vector<uint8_t>> items;
  std::vector<std::vector<std::vector<uint8_t>>> modules;
};
ProjectRecords readRecords(const std::string& path, size_t count) {
  Vexo_RIFXRQProperties reader(std::vector<double>(count, 25.0));
  reader.parse(path.c_str());
  ProjectRecords r;
  for (Vexo_RenderQueueItem* item : reader.getRenderQueueItems()) {
    r.items.push_back(item->recordAsRead);
    r.modules.push_back(item->outputModuleRecordsAsRead);
  }
  return r;
}

// A movie item at half resolution and a sequence item with storage overflow
// on and skip existing files off: the instances' copies change all of that
// for their render, the user's project afterwards holds it as before. It
// differs from the project before only in what a render changes: each
// item's status, render start time and duration.
TEST_F(MovieFastRender, TheUsersRenderSettingsComeBackUnchanged) {
  ASSERT_TRUE(testhome::writeFile(work + "/project.json", R"({"items": [
    {"type": "solid", "name": "Grain", "width": 64, "height": 36, "color": [1, 1, 1], "pattern": "noise", "cost": 200},
    {"type": "comp", "name": "A", "width": 64, "height": 36, "frameRate": 25, "duration": 12,
     "layers": [{"source": "Grain"}]}],
  "renderQueue": [
    {"comp": "A", "resolution": [2, 2], "quality": 1,
     "outputModules": [{"template": "Lossless", "path": "out/a.mov"}]},
    {"comp": "A", "storageOverflow": true, "frameBlending": 1,
     "outputModules": [{"template": "TIFF Sequence", "path": "out/s/f_[#####].tif"}]}]})"));
  mkdir((work + "/out").c_str(), 0700);
  mkdir((work + "/out/s").c_str(), 0700);
  host.reset(new HostProcess({}));
  run("new " + work + "/project.json", 30);
  run("save " + project(), 30);
  const ProjectRecords before = readRecords(project(), 2);
  run("wait-menu " + kFastRender + " enabled 120", 130);
  run("menu " + kFastRender, 30);
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 300)) << fgLog();
  // Rendered at half size.
  EXPECT_EQ("12,32,18,25/1", probe(work + "/out/a.mov"));
  const std::string info = rqInfo();
  EXPECT_NE(std::string::npos, info.find("1 \"A\" status 6")) << info;
  EXPECT_NE(std::string::npos, info.find("2 \"A\" status 6")) << info;

  const ProjectRecords after = readRecords(project(), 2);
  ASSERT_EQ(2u, before.items.size());
  ASSERT_EQ(2u, after.items.size());
  using namespace TarkuRIFXRecord;
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(kRenderItemSize, after.items[i].size());
    EXPECT_EQ(kStatusDone, getU32(after.items[i].data(), kStatus));
    EXPECT_GT(getU32(after.items[i].data(), kRenderStartTime), 0u);
    // Apart from status, start time and duration, byte for byte as before.
    std::vector<uint8_t> a = before.items[i], b = after.items[i];
    for (size_t at : {kStatus, kRenderStartTime, kRenderDuration}) {
      putU32(a.data(), at, 0);
      putU32(b.data(), at, 0);
    }
    for (size_t k = 0; k < kRenderItemSize; ++k) EXPECT_EQ(a[k], b[k]) << "byte " << k;
    ASSERT_EQ(before.modules[i].size(), after.modules[i].size());
    for (size_t j = 0; j < before.modules[i].size(); ++j) {
      ASSERT_EQ(before.modules[i][j].size(), after.modules[i][j].size());
      for (size_t k = 0; k < before.modules[i][j].size(); ++k)
        EXPECT_EQ(before.modules[i][j][k], after.modules[i][j][k]) << "module " << j << " byte " << k;
    }
  }
  EXPECT_EQ(2, getI16(after.items[0].data(), kResolutionX));
  EXPECT_EQ(2, getI16(after.items[0].data(), kResolutionY));
  EXPECT_EQ(0u, getU32(after.items[1].data(), kSkipExisting));
  EXPECT_EQ(1u, getU32(after.items[1].data(), kStorageOverflow));
  quitAndCheckNothingLeft();
}

// The movie of "Inner" replaces it in "Outer" after the render. Outer's
// layer of it is stretched, drawn in draft, added, blurred twice and
// inverted by a quarter; "Side" shows it in wireframe through a matte.
const char kReplaceProject[] = R"({"items": [
    {"type": "solid", "name": "Red", "width": 32, "height": 18, "color": [1, 0.2, 0], "pattern": "gradient"},
    {"type": "solid", "name": "Blue", "width": 32, "height": 18, "color": [0, 0.4, 1], "pattern": "rings"},
    {"type": "comp", "name": "Inner", "width": 32, "height": 18, "frameRate": 25, "duration": 8, "currentTime": 5,
     "layers": [{"source": "Red"}]},
    {"type": "comp", "name": "Outer", "width": 32, "height": 18, "frameRate": 25, "duration": 16, "currentTime": 3,
     "layers": [{"source": "Inner", "offset": 1, "stretch": 2, "quality": "draft", "transferMode": 3,
                 "flags": ["video", "effects", "shy"],
                 "effects": [{"matchName": "comphost Box Blur", "params": [2]},
                             {"matchName": "comphost Invert", "params": [0.25]}]},
                {"source": "Blue"}]},
    {"type": "comp", "name": "Side", "width": 32, "height": 18, "frameRate": 25, "duration": 8,
     "layers": [{"source": "Blue"},
                {"source": "Inner", "quality": "wireframe", "trackMatte": "luma", "transferMode": 5,
                 "effects": [{"matchName": "comphost Fill", "params": [0.5]}]}]}],
  "renderQueue": [
    {"comp": "Inner", "outputModules": [{"template": "Lossless", "path": "out/inner.mov",
                                          "postRenderAction": "importAndReplace"}]}]})";

// Fast Render of a movie item whose output replaces its composition: the
// user's project afterwards shows the movie in the composition's place,
// and every layer that showed it draws as when the host alone renders the
// queue and replaces it (the layers' quality, stretch, transfer mode and
// effect values all came back through the instances' project copies). The
// rendered composition keeps its current time.
TEST_F(MovieFastRender, AReplacingPostRenderActionKeepsTheLayersAndTheCurrentTime) {
  ASSERT_TRUE(testhome::writeFile(work + "/project.json", kReplaceProject));
  mkdir((work + "/out").c_str(), 0700);
  host.reset(new HostProcess({}));
  run("new " + work + "/project.json", 30);
  run("save " + project(), 30);
  EXPECT_EQ("current time of \"Inner\": 5/25", answerOf("current-time Inner"));
  run("wait-menu " + kFastRender + " enabled 120", 130);
  run("menu " + kFastRender, 30);
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 300)) << fgLog();
  EXPECT_NE(std::string::npos, rqInfo().find("1 \"Inner\" status 6"));
  EXPECT_EQ("current time of \"Inner\": 5/25", answerOf("current-time Inner"));
  EXPECT_EQ("current time of \"Outer\": 3/25", answerOf("current-time Outer"));
  const std::string fast = replacedFrames();
  quitAndCheckNothingLeft();

  // comphost alone renders the queue and replaces the composition itself.
  const std::string alone = work + "/alone";
  mkdir(alone.c_str(), 0700);
  mkdir((alone + "/out").c_str(), 0700);
  mkdir((alone + "/no-plug-ins").c_str(), 0700);
  ASSERT_TRUE(testhome::writeFile(alone + "/project.json", kReplaceProject));
  std::string script = "new " + alone + "/project.json\nrender-queue\n";
  for (int f = 0; f < 16; ++f) script += "render-frame Outer " + std::to_string(f) + "\n";
  for (int f = 0; f < 8; ++f) script += "render-frame Side " + std::to_string(f) + "\n";
  testhome::ProcessResult r = testhome::runComphostScript(kHost, alone + "/no-plug-ins", alone + "/script.txt",
                                                          script + "quit\n", {}, testhome::comphostEnvironment(alone),
                                                          300);
  ASSERT_EQ(0, r.status) << r.out << r.err;
  std::string expected;
  for (std::istringstream in(r.out); std::getline(in, script);) {
    const size_t at = script.find(" => ok: frame ");
    if (at != std::string::npos) expected += script.substr(at + 8) + "\n";
  }
  EXPECT_EQ(24u, size_t(std::count(expected.begin(), expected.end(), '\n'))) << r.out;
  EXPECT_EQ(expected, fast);
}

// Killing an instance mid-item: the job ends with an error, every instance
// is told to clean up, the host renders the queue itself, and no
// half-written movie, segment or process stays. The renderer is killed at
// the worst moment for its segment: made, but not yet known to be in use
// (held there by the hold library).
TEST_F(MovieFastRender, AKilledInstanceEndsTheJobAndLeavesNothingHalfDone) {
  for (int victim : {0, 2}) {
    SCOPED_TRACE(victim == 0 ? "encoder killed" : "renderer killed");
    std::vector<std::string> environment;
    std::string hold;
    if (victim != 0) {
      // A fresh host and home for the second case.
      host.reset();
      TearDown();
      SetUp();
      hold = work + "/hold";
      ASSERT_EQ(0, mkdir(hold.c_str(), 0700));
      ASSERT_EQ(0, mkfifo((hold + "/release").c_str(), 0600));
      environment = {std::string("LD_PRELOAD=") + AMBREL_HOLD_NEW_SEGMENT_LIBRARY, "AMBREL_TEST_HOLD_FOLDER=" + hold};
    }
    // Frames of about 100 ms: the job runs for seconds after its first
    // encoded frame, long after the kill.
    startHost(12000, {}, environment);
    if (victim != 0) {
      // The victim renders the job's second frame into the segment of its
      // worker number; it is held once it made that segment.
      const std::string name =
          "__RENDER_SHARED_MEMORY_" + std::to_string(host->pid()) + "_" + std::to_string(victim) + "_";
      ASSERT_TRUE(testhome::writeFile(hold + "/arm-shmget", std::to_string(hash(name.c_str()))));
    }
    run("menu " + kFastRender, 30);
    ASSERT_TRUE(waitForLog("MOVIE PERCENT DONE", 180)) << fgLog();
    const pid_t pid = testhome::backgroundInstance(fgLog(), victim);
    ASSERT_GT(pid, 0) << fgLog();
    if (victim != 0) {
      ASSERT_TRUE(waitUntil([&] { return testhome::entryExists(hold + "/held"); }, 180)) << bgLog(victim);
      // Its restarted successor is not held.
      ASSERT_EQ(0, unlink((hold + "/arm-shmget").c_str()));
      const std::string held = testhome::readFile(hold + "/held");
      ASSERT_EQ(pid, pid_t(atoi(held.c_str()))) << held;
    }
    ASSERT_EQ(0, kill(pid, SIGKILL));
    ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 240)) << fgLog();
    const std::string log = fgLog();
    EXPECT_TRUE(testhome::logTellsInstanceDeath(log)) << log;
    // Every surviving instance cleaned up.
    for (int n = 0; n <= 3; ++n) {
      if (n == victim) continue;
      for (int i = 0; i < 600 && bgLog(n).find("Cleanup") == std::string::npos; ++i) usleep(100000);
      EXPECT_NE(std::string::npos, bgLog(n).find("Cleanup")) << n;
    }
    EXPECT_NE(std::string::npos, history().find("occured while rendering")) << history();
    // The host took the queue back and rendered it itself: the movie the
    // job was writing was removed and written again whole, and the user's
    // project still holds both items, now done.
    EXPECT_NE(std::string::npos, log.find("Starting Renderer.")) << log;
    const std::string info = rqInfoOnce({"1 \"A\" status 6", "2 \"B\" status 6"}, 240);
    EXPECT_NE(std::string::npos, info.find("1 \"A\" status 6")) << info;
    EXPECT_NE(std::string::npos, info.find("2 \"B\" status 6")) << info;
    EXPECT_EQ("40,64,36,25/1", probe(work + "/out/a.mov"));
    EXPECT_EQ("100,48,32,30000/1001", probe(work + "/out/b.mov"));
    quitAndCheckNothingLeft(pid);
  }
}

// The entries of the private temporary folder.
std::set<std::string> temporaryEntries() {
  const std::vector<std::string> names = listFolder(getenv("TMPDIR"));
  return std::set<std::string>(names.begin(), names.end());
}

// An entry a job's instances keep in the private temporary folder while
// the job runs: project copies, their render logs, encoder folders and
// files being written.
bool isJobEntry(const std::string& n) {
  return n.find("_APro-") != std::string::npos || n.find("-amb-") != std::string::npos ||
         n.find(".tmp-") != std::string::npos || n == "ambrel-encoder";
}

std::string describe(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += " [" + n + "]";
  return text;
}

// Another segment holds the System V key of every renderer's segment name
// (as one left behind, or another program's, would): the renderers step
// to other names and the movies come out whole. A kept-up host holds no
// more in its private temporary folder after its second job than after its
// first, and after quitting nothing of its jobs.
TEST_F(MovieFastRender, TakenSegmentKeysAreSteppedAroundAndJobsLeaveNothingBehind) {
  startHost(300);
  std::vector<int> taken;
  for (int worker = 1; worker <= 3; ++worker) {
    const std::string name = "__RENDER_SHARED_MEMORY_" + std::to_string(host->pid()) + "_" + std::to_string(worker) + "_";
    const int id = shmget(key_t(hash(name.c_str())), 4096, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0) << name;
    taken.push_back(id);
  }
  struct Release {
    std::vector<int>* ids;
    ~Release() {
      for (int id : *ids) shmctl(id, IPC_RMID, nullptr);
    }
  } release{&taken};

  std::set<std::string> afterFirst;
  for (int job = 1; job <= 2; ++job) {
    SCOPED_TRACE(job);
    run("menu " + kFastRender, 30);
    ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 300, size_t(job))) << fgLog();
    EXPECT_EQ(std::string::npos, history().find("occured while rendering")) << history();
    EXPECT_EQ("40,64,36,25/1", probe(work + "/out/a.mov"));
    EXPECT_EQ("100,48,32,30000/1001", probe(work + "/out/b.mov"));
    // The job's end is logged before the job removes its files and before
    // the instances remove theirs on the clean-up message: wait until no job
    // entry is left (after the second job, until the folder holds what it
    // held after the first).
    waitUntil(
        [&] {
          const std::set<std::string> entries = temporaryEntries();
          for (const std::string& n : entries)
            if (isJobEntry(n)) return false;
          return job == 1 || entries == afterFirst;
        },
        120);
    const std::set<std::string> now = temporaryEntries();
    for (const std::string& n : now) {
      EXPECT_EQ(std::string::npos, n.find("_APro-")) << n;
      EXPECT_EQ(std::string::npos, n.find("-amb-")) << n;
      EXPECT_EQ(std::string::npos, n.find(".tmp-")) << n;
      EXPECT_NE("ambrel-encoder", n);
    }
    if (job == 1) {
      afterFirst = now;
    } else {
      EXPECT_EQ(afterFirst, now) << "after the first job:" << describe(afterFirst) << "\nnow:" << describe(now);
    }
  }
  bool stepped = false;
  for (int n = 1; n <= 3; ++n) stepped |= bgLog(n).find("is taken; using __RENDER_SHARED_MEMORY_") != std::string::npos;
  EXPECT_TRUE(stepped) << bgLog(1);

  quitAndCheckNothingLeft();
  for (const std::string& n : temporaryEntries()) {
    EXPECT_EQ(std::string::npos, n.find("_APro")) << n;
    EXPECT_EQ(std::string::npos, n.find("ambrel-temp-")) << n;
    EXPECT_EQ(std::string::npos, n.find("ambrel-rewrite-")) << n;
    EXPECT_TRUE(n.compare(0, 7, "ambrel-") != 0 || n.find_first_not_of("0123456789", 7) != std::string::npos) << n;
  }
}

}  // namespace
