// The preview worker in a real background instance: this test is the
// foreground. It saves a project, starts `comphost -noui` with the plug-in,
// sends PreviewSetup and PreviewWork over the pipes, reads each
// PreviewFrameDone and the frame's pixels from the shared-memory segment it
// created, and compares them with the same frames rendered directly by an
// in-process host.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "PlatformUtilities.h"
#include "TestHome.h"
#include "TestProcess.h"
#include "VexoIPCEvent.h"
#include "VexoMetaMessage.h"
#include "VexoProcess.h"
#include "VexoProtocolEvents.h"
#include "VexoSharedMemory.h"

namespace {

using namespace comphost;

const std::string kStage = std::string(AMBREL_BUILD_DIR) + "/stage";
const std::string kBackgroundExe = kStage + "/Host.app/Contents/aerendercore.app/Contents/MacOS/After Effects";
const int kCompId = 100;
const A_long kWidth = 640;
const A_long kHeight = 24;

int bytesPerPixel(int bpc) { return bpc / 2; }  // 8 -> 4, 16 -> 8, 32 -> 16

std::string projectJson(int bpc) {
  return R"({"bitsPerChannel": )" + std::to_string(bpc) + R"(,
    "items": [
      {"type": "solid", "name": "Rings", "width": 640, "height": 24, "color": [0.2, 0.6, 0.9], "pattern": "rings"},
      {"type": "solid", "name": "Grad", "width": 200, "height": 20, "color": [1, 0.5, 0], "pattern": "gradient"},
      {"type": "comp", "name": "Main", "id": 100, "width": 640, "height": 24, "frameRate": 25, "duration": 40,
       "layers": [{"source": "Grad", "flags": ["video", "guide"]}, {"source": "Rings"}]}
    ],
    "activeItem": "Main"})";
}

uint32_t fnv(const std::string& bytes) {
  uint32_t h = 2166136261u;
  for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
  return h;
}

// Every frame of the saved project rendered directly: frame -> checksum of
// the rows without padding.
struct Fixture {
  std::string path;  // POSIX path of the saved project
  std::map<int, uint32_t> checksums;
  A_u_long renderRowBytes = 0;
};

Fixture makeFixture(int bpc, const std::string& dir) {
  Fixture f;
  f.path = dir + "/preview-" + std::to_string(bpc) + ".aep";
  hosttest::HostUnderTest h(hosttest::noUiOptions(Release::R7_0_1));
  EXPECT_TRUE(h.started()) << h.startError();
  std::string error;
  EXPECT_TRUE(h->projects().newFromDescriptionText(projectJson(bpc), dir, &error)) << error;
  EXPECT_TRUE(h->projects().saveAs(f.path, &error)) << error;
  EXPECT_TRUE(h->projects().open(f.path, &error)) << error;
  Item* main = nullptr;
  for (Item* i : h->projects().current().walk())
    if (i->name == "Main") main = i;
  if (!main) {
    ADD_FAILURE() << "no Main";
    return f;
  }
  for (int frame = 0; frame < 40; ++frame) {
    RenderRequest req;
    req.item = main;
    framesToTime(frame, main->comp->frameDuration, &req.time);
    // The preview renders guide layers where the host offers that choice.
    req.guideLayers = true;
    req.worldType = bpc == 32 ? AEGP_WorldType_32 : bpc == 16 ? AEGP_WorldType_16 : AEGP_WorldType_8;
    BufferPtr out;
    EXPECT_EQ(A_Err_NONE, h->rendering().renderBuffer(req, Matte::Straight, {1, 0, 0, 0}, &out, &error)) << error;
    if (!out) return f;
    std::string bytes;
    for (A_long y = 0; y < out->height; ++y)
      bytes.append(reinterpret_cast<const char*>(out->row(y)), size_t(bytesPerPixel(bpc) * out->width));
    f.checksums[frame] = fnv(bytes);
  }
  return f;
}

// One framed message from the instance: its command and values.
struct Message {
  std::string command;
  std::map<std::string, std::string> values;
  int number(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? -1 : atoi(it->second.c_str());
  }
};

class PreviewInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, access(kBackgroundExe.c_str(), X_OK)) << "the stage tree is missing: build the 'stage' target";
    dir = testhome::makeTempDir("preview");
  }

  void startInstance() {
    std::string cfg = std::string(getenv("XDG_CONFIG_HOME")) + "/Halcyra";
    mkdir(cfg.c_str(), 0700);
    mkdir((cfg + "/Ambrel").c_str(), 0700);
    ASSERT_TRUE(testhome::writeFile(cfg + "/Ambrel/AmbrelPro2.cfg", "ambrel.config.version=2.7\nambrel.logging=1\n"));
    testhome::BackgroundInstance instance;
    ASSERT_TRUE(testhome::startBackgroundInstance(kBackgroundExe, 1, {"VEXO_", "COMPHOST_"},
                                                  dir + "/instance-output.txt", &instance));
    pid = instance.pid;
    toInstance[1] = instance.toInstance;
    fromInstance[0] = instance.fromInstance;
    Message ready = next(30000);
    ASSERT_EQ("Ready", ready.command) << log();
  }

  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (toInstance[1] >= 0) close(toInstance[1]);
    if (fromInstance[0] >= 0) close(fromInstance[0]);
  }

  std::string log() {
    return testhome::readFile(std::string(getenv("XDG_CONFIG_HOME")) + "/Halcyra/Ambrel/ambPro2-bg-1.log");
  }

  bool send(VexoIPCEvent* event) {
    char text[kVexoMessageBufferSize];
    if (!vexoFrameEvent(event, text, sizeof text)) return false;
    size_t n = strlen(text);
    return write(toInstance[1], text, n) == static_cast<ssize_t>(n);
  }
  bool sendSetup() {
    VexoProtocolPreviewSetupEvent e(1);
    return send(&e);
  }
  bool sendCleanup() {
    VexoProtocolCleanupEvent e(1);
    return send(&e);
  }
  bool sendWork(const std::string& hfsProject, const std::string& segment, int segmentSize, int start, int end,
                int skip, int destRowBytes) {
    VexoProtocolPreviewEvent e(1, hfsProject.c_str(), "Main", segment.c_str(), kCompId, segmentSize, start, end, skip,
                               destRowBytes);
    return send(&e);
  }

  // The next message, or an empty command after timeoutMs.
  Message next(int timeoutMs = 60000) {
    Message m;
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    while (true) {
      if (!readLine(&line, deadline)) return m;
      text += line;
      if (line.compare(0, 12, "Vexo-MSGEND:") == 0) break;
    }
    // The values as the framing wrote them: "Vexo-KEY:VALUE" lines.
    size_t at = 0;
    while (at < text.size()) {
      size_t nl = text.find('\n', at);
      std::string l = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? text.size() : nl + 1;
      if (l.compare(0, 5, "Vexo-") != 0) continue;
      size_t colon = l.find(':');
      if (colon == std::string::npos) continue;
      m.values[l.substr(5, colon - 5)] = l.substr(colon + 1);
    }
    std::unique_ptr<VexoMetaMessage> parsed(VexoMetaMessageFactory::parse(0, &text[0]));
    if (parsed) m.command = parsed->getMessageCommand();
    return m;
  }

  bool readLine(std::string* line, std::chrono::steady_clock::time_point deadline) {
    line->clear();
    while (true) {
      size_t nl = buffer.find('\n');
      if (nl != std::string::npos) {
        *line = buffer.substr(0, nl + 1);
        buffer.erase(0, nl + 1);
        return true;
      }
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                         .count());
      if (left <= 0) return false;
      pollfd p{fromInstance[0], POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return false;
      char buf[1024];
      ssize_t n = read(fromInstance[0], buf, sizeof buf);
      if (n <= 0) return false;
      buffer.append(buf, size_t(n));
    }
  }

  static std::string hfs(const std::string& posix) {
    // The boot volume's HFS form, as the plug-in's converter writes it.
    char out[1024] = {0};
    EXPECT_TRUE(toHfs(posix, out, sizeof out));
    return out;
  }
  static bool toHfs(const std::string& posix, char* out, size_t size) {
    // A file path: the folder converted, then ":" and the name.
    size_t slash = posix.rfind('/');
    char folder[1024] = {0};
    if (!PlatformUtilities::PosixToCFM(posix.substr(0, slash).c_str(), folder, sizeof folder)) return false;
    std::string name = posix.substr(slash + 1);
    return snprintf(out, size, "%s:%s", folder, name.c_str()) < int(size);
  }

  // Reads the frames of one request: each announcement, then its pixels,
  // which are checked against the direct renders. The frame numbers in
  // arrival order.
  std::vector<int> readFrames(const Fixture& f, int bpc, VexoSharedMemory& segment, const std::string& segmentName,
                              int destRowBytes, size_t count) {
    std::vector<int> frames;
    for (size_t i = 0; i < count; ++i) {
      Message done = next();
      EXPECT_EQ("PreviewFrameDone", done.command) << log();
      if (done.command != "PreviewFrameDone") break;
      const int frame = done.number("FrameNum");
      frames.push_back(frame);
      EXPECT_EQ(segmentName, done.values["FrameFilePath"]);
      EXPECT_EQ(destRowBytes * kHeight, done.number("DataSize"));
      EXPECT_EQ(int(kWidth * bytesPerPixel(bpc)), done.number("DataRowBytes"));
      std::vector<char> data(size_t(done.number("DataSize")));
      EXPECT_EQ(int(data.size()), segment.readData(int(data.size()), data.data()));
      std::string rows;
      bool paddingZero = true;
      const size_t rowBytes = size_t(kWidth * bytesPerPixel(bpc));
      for (A_long y = 0; y < kHeight; ++y) {
        const char* row = data.data() + size_t(y) * size_t(destRowBytes);
        rows.append(row, rowBytes);
        for (size_t x = rowBytes; x < size_t(destRowBytes); ++x) paddingZero = paddingZero && row[x] == 0;
      }
      EXPECT_TRUE(paddingZero) << "frame " << frame;
      auto it = f.checksums.find(frame);
      EXPECT_TRUE(it != f.checksums.end()) << frame;
      if (it != f.checksums.end()) {
        EXPECT_EQ(it->second, fnv(rows)) << "frame " << frame << " at " << bpc << " bits per channel";
      }
    }
    return frames;
  }

  std::string dir;
  std::string buffer;
  pid_t pid = -1;
  int toInstance[2] = {-1, -1};
  int fromInstance[2] = {-1, -1};
};

TEST_F(PreviewInstance, FramesArriveRepackedAndEqualToDirectRendersAtEveryDepth) {
  struct Depth {
    int bpc;
    int destRowBytes;  // the foreground's row pitch
    int segmentSize;
  } depths[] = {{8, 2576, 64 * 1024}, {16, 5136, 48 * 1024 + 7}, {32, 10256, 100 * 1024}};
  std::map<int, Fixture> fixtures;
  for (const Depth& d : depths) fixtures[d.bpc] = makeFixture(d.bpc, dir);
  ASSERT_FALSE(HasFailure());
  startInstance();

  const std::string segmentName = "__SHARED_MEMORY_" + std::to_string(getpid()) + "_1_";
  for (const Depth& d : depths) {
    SCOPED_TRACE(std::to_string(d.bpc) + " bits per channel");
    VexoSharedMemory segment;
    ASSERT_TRUE(segment.allocateAndAttach(segmentName.c_str(), unsigned(d.segmentSize), false));
    ASSERT_TRUE(sendSetup());
    ASSERT_EQ("Ready", next().command) << log();
    const std::string project = hfs(fixtures[d.bpc].path);

    // Frames 2, 5, 8 and 11: every third frame up to the end frame.
    ASSERT_TRUE(sendWork(project, segmentName, d.segmentSize, 2, 12, 2, d.destRowBytes));
    EXPECT_EQ((std::vector<int>{2, 5, 8, 11}),
              readFrames(fixtures[d.bpc], d.bpc, segment, segmentName, d.destRowBytes, 4));
    ASSERT_EQ("Ready", next().command) << log();

    // A start after the end renders nothing.
    ASSERT_TRUE(sendWork(project, segmentName, d.segmentSize, 9, 8, 0, d.destRowBytes));
    ASSERT_EQ("Ready", next().command) << log();

    // A wider destination pitch in the same preview: the kept translation
    // buffer must grow with it.
    const int wider = d.destRowBytes + 64;
    ASSERT_TRUE(sendWork(project, segmentName, d.segmentSize, 20, 21, 0, wider));
    EXPECT_EQ((std::vector<int>{20, 21}), readFrames(fixtures[d.bpc], d.bpc, segment, segmentName, wider, 2));
    ASSERT_EQ("Ready", next().command) << log();

    // The same pitch as the world's rows: the rows go out as rendered.
    const int exact = int(kWidth) * bytesPerPixel(d.bpc);
    ASSERT_TRUE(sendWork(project, segmentName, d.segmentSize, 39, 39, 0, exact));
    EXPECT_EQ((std::vector<int>{39}), readFrames(fixtures[d.bpc], d.bpc, segment, segmentName, exact, 1));
    ASSERT_EQ("Ready", next().command) << log();

    ASSERT_TRUE(sendCleanup());
    segment.detach();
  }
  // The instance opened its own copy of each project.
  for (const Depth& d : depths) EXPECT_EQ(0, access((fixtures[d.bpc].path + ".1.aep").c_str(), F_OK)) << d.bpc;
}

TEST_F(PreviewInstance, ErrorsOfARequestComeBackAsPreviewErrors) {
  Fixture f = makeFixture(8, dir);
  startInstance();
  const std::string segmentName = "__SHARED_MEMORY_" + std::to_string(getpid()) + "_1_";
  VexoSharedMemory segment;
  ASSERT_TRUE(segment.allocateAndAttach(segmentName.c_str(), 4096, false));
  struct Case {
    const char* what;
    std::string project;
    int compId;
    int segmentSize;
  } cases[] = {
      {"no such project", hfs(dir + "/missing.aep"), kCompId, 4096},
      {"no such composition", hfs(f.path), 4242, 4096},
      {"segment size 0", hfs(f.path), kCompId, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(sendSetup());
    ASSERT_EQ("Ready", next().command) << log();
    VexoProtocolPreviewEvent e(1, c.project.c_str(), "Main", segmentName.c_str(), c.compId, c.segmentSize, 0, 0, 0,
                               2560);
    ASSERT_TRUE(send(&e));
    Message error = next();
    EXPECT_EQ("Error", error.command) << log();
    EXPECT_EQ(13, error.number("ErrorCode"));
    EXPECT_EQ(c.project, error.values["ProjectFilePath"]);
    ASSERT_TRUE(sendCleanup());
  }
  EXPECT_NE(std::string::npos, log().find("Shared Memory Size is too small.  0"));
}

// The attach count of a segment; -1 when it is gone.
int attachCount(int segmentId) {
  shmid_ds ds;
  if (shmctl(segmentId, IPC_STAT, &ds) != 0) return -1;
  return int(ds.shm_nattch);
}

TEST_F(PreviewInstance, CleanupInMidFrameEndsTheFrameWithoutAnErrorAndLeavesNoSegment) {
  Fixture f = makeFixture(8, dir);
  startInstance();
  const std::string segmentName = "__SHARED_MEMORY_" + std::to_string(getpid()) + "_1_";
  // Smaller than one frame: the instance waits for this side after the
  // first chunk.
  VexoSharedMemory segment;
  ASSERT_TRUE(segment.allocateAndAttach(segmentName.c_str(), 8192, false));
  ASSERT_TRUE(sendSetup());
  ASSERT_EQ("Ready", next().command) << log();
  ASSERT_TRUE(sendWork(hfs(f.path), segmentName, 8192, 0, 30, 0, 2576));
  Message done = next();
  ASSERT_EQ("PreviewFrameDone", done.command) << log();
  EXPECT_EQ(0, done.number("FrameNum"));
  // The instance is attached and waits for the first chunk to be taken.
  EXPECT_EQ(2, attachCount(segment.getSegmentId()));

  ASSERT_TRUE(sendCleanup());
  // The instance lets go of the segment...
  int count = 2;
  for (int i = 0; i < 6000 && count != 1; ++i) {
    usleep(10000);
    count = attachCount(segment.getSegmentId());
  }
  EXPECT_EQ(1, count) << log();
  // ...and answers nothing: the next answer is the one to a request that
  // is out of place now that the instance is idle again.
  ASSERT_TRUE(sendWork(hfs(f.path), segmentName, 8192, 0, 0, 0, 2576));
  EXPECT_EQ("ProtocolViolation", next().command);
  EXPECT_EQ("Ready", next().command);
  const int id = segment.getSegmentId();
  segment.detach();
  EXPECT_EQ(-1, attachCount(id));
  EXPECT_NE(std::string::npos, log().find("Ignoring error processing whilea  cleanup had been triggered")) << log();

  // A new preview after the cleanup works again.
  VexoSharedMemory again;
  ASSERT_TRUE(again.allocateAndAttach(segmentName.c_str(), 8192, false));
  ASSERT_TRUE(sendSetup());
  ASSERT_EQ("Ready", next().command) << log();
  ASSERT_TRUE(sendWork(hfs(f.path), segmentName, 8192, 3, 3, 0, 2576));
  EXPECT_EQ((std::vector<int>{3}), readFrames(f, 8, again, segmentName, 2576, 1));
  EXPECT_EQ("Ready", next().command);
}

// The foreground's fallback copy "<project>.bak" beside the project (when
// its private temporary folder cannot be used): the instance's own copy
// "<project>.bak.1.aep" replaces a link planted at that name without
// writing through it, and is removed when the preview ends.
TEST_F(PreviewInstance, ACopyBesideTheProjectNeverWritesThroughALinkAndGoesAtCleanup) {
  Fixture f = makeFixture(8, dir);
  ASSERT_FALSE(HasFailure());
  const std::string fallback = f.path + ".bak";
  const std::string copy = fallback + ".1.aep";
  const std::string victim = dir + "/victim.txt";
  ASSERT_TRUE(testhome::writeFile(fallback, testhome::readFile(f.path)));
  ASSERT_TRUE(testhome::writeFile(victim, "the user's own file"));
  ASSERT_EQ(0, symlink(victim.c_str(), copy.c_str()));
  startInstance();

  const std::string segmentName = "__SHARED_MEMORY_" + std::to_string(getpid()) + "_1_";
  const int rowBytes = int(kWidth) * bytesPerPixel(8);
  VexoSharedMemory segment;
  ASSERT_TRUE(segment.allocateAndAttach(segmentName.c_str(), 64 * 1024, false));
  ASSERT_TRUE(sendSetup());
  ASSERT_EQ("Ready", next().command) << log();
  ASSERT_TRUE(sendWork(hfs(fallback), segmentName, 64 * 1024, 0, 1, 0, rowBytes));
  EXPECT_EQ((std::vector<int>{0, 1}), readFrames(f, 8, segment, segmentName, rowBytes, 2));
  ASSERT_EQ("Ready", next().command) << log();
  EXPECT_EQ("the user's own file", testhome::readFile(victim));
  struct stat st;
  ASSERT_EQ(0, lstat(copy.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));

  ASSERT_TRUE(sendCleanup());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (lstat(copy.c_str(), &st) == 0 && std::chrono::steady_clock::now() < deadline) usleep(20000);
  EXPECT_NE(0, lstat(copy.c_str(), &st)) << log();
  EXPECT_EQ("the user's own file", testhome::readFile(victim));
  // The foreground's copy is the foreground's to remove.
  EXPECT_EQ(0, lstat(fallback.c_str(), &st));
  segment.detach();
}

}  // namespace
