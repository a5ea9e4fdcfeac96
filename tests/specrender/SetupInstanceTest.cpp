// The speculative render set-up of a real background instance 0: this test is
// the foreground. It saves a project, starts `comphost -noui` with the
// plug-in as instance 0, sends SpecRenderSetup for the file-generation and
// the encode stage, reads SpecRenderSetupDone, and opens the project copies
// the instance saved to see what it queued.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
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
#include "TestFiles.h"
#include "TestHome.h"
#include "TestProcess.h"
#include "VexoIPCEvent.h"
#include "VexoMetaMessage.h"
#include "VexoProcess.h"
#include "VexoProtocolEvents.h"

namespace {

using testhome::endsWith;

using namespace comphost;

// Plays the foreground to a background instance over two pipes and checks both its answers and the
// projects it saves. SetUp() saves the project, startInstance() launches the process and waits for
// Ready, sendSetup() writes a request and next() gathers the reply into a Message; openCopy() then
// loads the saved copy in a host of the test's own. In the long test the order of the stages
// matters: the proxy run's copy is rendered to produce the frame files that the encode stage lays
// over the composition. A cleanup event follows each answer there, before the next request is
// sent.
const std::string kStage = std::string(AMBREL_BUILD_DIR) + "/stage";
const std::string kBackgroundExe = kStage + "/Host.app/Contents/aerendercore.app/Contents/MacOS/After Effects";
// Both ids must agree with kProject. The solid's id serves to request an item that exists but is
// not a composition.
const int kCompId = 100;
const int kSolidId = 7;
// Template indexes of comphost's defaults.
const int kBestSettings = 0;
const int kMultiMachineSettings = 3;  // skips existing files
const int kLosslessMovie = 0;
const int kMultiMachineSequence = 4;

// Main's duration counts frames: 20 at 25 fps is 0.8 s, so the answers end at frame 19. The active
// item is the solid, so a set-up that used the active item in place of the requested id would not
// find a composition. The proxy is in use here so that its absence from the copy means something.
const char* const kProject = R"({
  "items": [
    {"type": "solid", "name": "Red", "id": 7, "width": 64, "height": 16, "color": [1, 0, 0], "pattern": "gradient"},
    {"type": "solid", "name": "Blue", "width": 32, "height": 8, "color": [0, 0, 1], "pattern": "rings"},
    {"type": "comp", "name": "Main", "id": 100, "width": 64, "height": 16, "frameRate": 25, "duration": 20,
     "layers": [{"source": "Blue"}, {"source": "Red"}],
     "proxy": {"file": "main-proxy.png", "width": 64, "height": 16}, "useProxy": true}
  ],
  "activeItem": "Red"})";

// One reply, split into its fields. An empty command means that no whole message came before the
// deadline or that the text could not be parsed, and the tests' comparison with the expected
// command then fails.
struct Message {
  std::string command;
  std::map<std::string, std::string> values;
  // A missing key gives -9999, so that it can't pass for a field that was sent as 0.
  int number(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? -9999 : atoi(it->second.c_str());
  }
  double real(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? -9999.0 : atof(it->second.c_str());
  }
  // A missing key reads as an empty string, the same as a key sent with nothing after its colon.
  std::string text(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  }
};

class SpecRenderInstance : public ::testing::Test {
 protected:
  // The host that saves the project is local to this method and is gone before an instance starts,
  // so the two share nothing but the file on disk. framesDir keeps its closing slash because file
  // names are appended to it directly.
  void SetUp() override {
    ASSERT_EQ(0, access(kBackgroundExe.c_str(), X_OK)) << "the stage tree is missing: build the 'stage' target";
    dir = testhome::makeTempDir("specrender");
    projectPath = dir + "/Spot.aep";
    framesDir = dir + "/frames/";
    ASSERT_EQ(0, mkdir(framesDir.c_str(), 0700));
    hosttest::HostUnderTest h(hosttest::noUiOptions());
    ASSERT_TRUE(h.started()) << h.startError();
    std::string error;
    ASSERT_TRUE(h->projects().newFromDescriptionText(kProject, dir, &error)) << error;
    ASSERT_TRUE(h->projects().saveAs(projectPath, &error)) << error;
  }

  void TearDown() override {
    // The test for a real pid matters: kill() with -1 would signal every process this user may
    // signal. SIGKILL can't be caught, so the waitpid() that reaps the child does not depend on
    // the instance's cooperation.
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (toInstance[1] >= 0) close(toInstance[1]);
    if (fromInstance[0] >= 0) close(fromInstance[0]);
  }

  // The configuration must be on disk before the process starts. Extra settings are appended as
  // they are, so the caller ends each line with a newline. XDG_CONFIG_HOME has to be set, since
  // its value goes straight into a std::string. The mkdir() results are ignored because the
  // folders may exist already.
  void startInstance(const std::string& settings = "") {
    std::string cfg = std::string(getenv("XDG_CONFIG_HOME")) + "/Halcyra";
    mkdir(cfg.c_str(), 0700);
    mkdir((cfg + "/Ambrel").c_str(), 0700);
    ASSERT_TRUE(testhome::writeFile(cfg + "/Ambrel/AmbrelPro2.cfg",
                                    "ambrel.config.version=2.7\nambrel.logging=1\nambrel.dev.logging=1\n" + settings));
    testhome::BackgroundInstance started;
    ASSERT_TRUE(testhome::startBackgroundInstance(kBackgroundExe, 0, {"VEXO_", "COMPHOST_"},
                                                  dir + "/instance-output.txt", &started));
    // The pid and the pipe ends are stored before the wait for Ready, so that TearDown() can end
    // the process even when that wait fails. The other element of each pair stays -1.
    pid = started.pid;
    toInstance[1] = started.toInstance;
    fromInstance[0] = started.fromInstance;
    Message ready = next(30000);
    ASSERT_EQ("Ready", ready.command) << log();
  }

  // Reads the whole log afresh on each call, so a search in it also finds lines left by earlier
  // requests.
  std::string log() {
    return testhome::readFile(std::string(getenv("XDG_CONFIG_HOME")) + "/Halcyra/Ambrel/ambPro2-bg-0.log");
  }

  // The framed text is sent without its closing NUL, and a short write counts as failure. When
  // framing fails nothing is written.
  bool send(VexoIPCEvent* event) {
    char text[kVexoMessageBufferSize];
    if (!vexoFrameEvent(event, text, sizeof text)) return false;
    size_t n = strlen(text);
    return write(toInstance[1], text, n) == static_cast<ssize_t>(n);
  }
  // The project path is converted here, but output and footage go out as given: callers wrap the
  // output path in hfs() themselves and pass the footage folder as a POSIX path.
  bool sendSetup(int stage, int kind, int compId, const std::string& output, int rs, int om, int start = 0,
                 int end = 0, const std::string& footage = "") {
    VexoProtocolSpecRenderSetupEvent e(0, kind, hfs(projectPath).c_str(), output.c_str(), stage, compId, rs, om, start,
                                       end, footage.c_str());
    return send(&e);
  }
  bool sendCleanup() {
    VexoProtocolCleanupEvent e(0);
    return send(&e);
  }

  Message next(int timeoutMs = 60000) {
    Message m;
    std::string text;
    // One deadline covers the whole message, not each line, so a slow trickle of lines can't
    // stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    while (true) {
      if (!readLine(&line, deadline)) return m;
      text += line;
      // The end marker is 12 characters long and is matched as a prefix, so anything after its
      // colon does not matter.
      if (line.compare(0, 12, "Vexo-MSGEND:") == 0) break;
    }
    size_t at = 0;
    while (at < text.size()) {
      size_t nl = text.find('\n', at);
      std::string l = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? text.size() : nl + 1;
      // Text without the prefix, such as stray output on the same pipe, is passed over.
      if (l.compare(0, 5, "Vexo-") != 0) continue;
      size_t colon = l.find(':');
      if (colon == std::string::npos) continue;
      // Skips the 5 characters of the prefix and splits at the first colon: "Vexo-EndFrame:19"
      // becomes EndFrame = 19. Later colons stay in the value, which paths such as
      // "Disk:folder:file" need.
      m.values[l.substr(5, colon - 5)] = l.substr(colon + 1);
    }
    // The factory receives a writable pointer into the text, so the fields are copied out
    // beforehand.
    std::unique_ptr<VexoMetaMessage> parsed(VexoMetaMessageFactory::parse(0, &text[0]));
    if (parsed) m.command = parsed->getMessageCommand();
    return m;
  }

  // Returns one line with its newline. Bytes read beyond it stay in the fixture's buffer for the
  // next call, so two messages that arrive in one read are both kept. A timeout, a poll error or
  // the end of the pipe gives false.
  bool readLine(std::string* line, std::chrono::steady_clock::time_point deadline) {
    line->clear();
    while (true) {
      size_t nl = buffer.find('\n');
      if (nl != std::string::npos) {
        *line = buffer.substr(0, nl + 1);
        buffer.erase(0, nl + 1);
        return true;
      }
      // The time left is worked out again on each turn, because a read may bring only part of a
      // line and the loop then waits once more.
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

  // Only the folder is converted; the last part is appended after a colon unchanged. That lets a
  // name pattern such as "[########].psd" through without its having to name a file.
  static std::string hfs(const std::string& posix) {
    size_t slash = posix.rfind('/');
    char folder[1024] = {0};
    EXPECT_TRUE(PlatformUtilities::PosixToCFM(posix.substr(0, slash).c_str(), folder, sizeof folder));
    return std::string(folder) + ":" + posix.substr(slash + 1);
  }
  static std::string posix(const std::string& hfsPath) {
    char out[1024] = {0};
    // Success is 0 here, while the opposite conversion above reports success as true.
    EXPECT_EQ(0, PlatformUtilities::CFMToPosix(hfsPath.c_str(), out, sizeof out)) << hfsPath;
    return out;
  }

  // The project copy as comphost opens it.
  struct Opened {
    // The host owns the project, so project and the items found through it are valid only while
    // this object lives. The tests keep each one in a block of its own for that reason.
    std::unique_ptr<hosttest::HostUnderTest> host;
    Project* project = nullptr;
    Item* item(const std::string& name) {
      for (Item* i : project->walk())
        if (i->name == name) return i;
      return nullptr;
    }
  };
  Opened openCopy(const std::string& path) {
    Opened o;
    o.host.reset(new hosttest::HostUnderTest(hosttest::noUiOptions()));
    // EXPECT rather than ASSERT, because googletest's ASSERT macros return without a value and
    // this function returns one.
    EXPECT_TRUE(o.host->started());
    std::string error;
    EXPECT_TRUE((*o.host)->projects().open(path, &error)) << path << ": " << error;
    o.project = &(*o.host)->projects().current();
    return o;
  }

  std::string dir, projectPath, framesDir, buffer;
  pid_t pid = -1;
  int toInstance[2] = {-1, -1};
  int fromInstance[2] = {-1, -1};
};

}  // namespace

TEST_F(SpecRenderInstance, FileGenerationAndEncodeStagesPrepareTheirCopies) {
  startInstance();
  const std::string framePattern = framesDir + "[########].psd";

  // Stage 1: the composition (found by id, not the active item) is queued
  // with the frame pattern; the copy renders the composition, not its proxy,
  // and skips the frame files that exist although its render settings
  // template does not (this host is release 7).
  ASSERT_TRUE(sendSetup(1, 0, kCompId, hfs(framePattern), kBestSettings, kMultiMachineSequence));
  Message done = next();
  ASSERT_EQ("SpecRenderSetupDone", done.command) << log();
  EXPECT_EQ(1, done.number("Stage"));
  EXPECT_EQ(0, done.number("RQIndex"));
  const std::string copy1 = posix(done.text("ProjectFilePath"));
  EXPECT_TRUE(endsWith(copy1, "/.__AProSRB.aep")) << copy1;
  EXPECT_EQ(framePattern, done.text("OutputPath"));
  EXPECT_EQ(0, done.number("TCPlugins"));
  EXPECT_EQ(1, done.number("SEF"));
  EXPECT_EQ(0, done.number("StartFrame"));
  EXPECT_EQ(19, done.number("EndFrame"));
  EXPECT_DOUBLE_EQ(25.0, done.real("CompFR"));
  EXPECT_DOUBLE_EQ(25.0, done.real("OutputFR"));
  EXPECT_EQ(1, done.number("XScale"));
  EXPECT_EQ(1, done.number("YScale"));
  EXPECT_DOUBLE_EQ(0.0, done.real("LOffset"));
  EXPECT_EQ(0, done.number("Field"));
  EXPECT_EQ(0, done.number("Pulldown"));
  EXPECT_EQ(1, done.number("SEQ"));  // a PSD sequence is safe to skip on this release
  // A zero scale has to stop the test here, before the next check divides by it.
  ASSERT_NE(0, done.number("CompDurS"));
  EXPECT_DOUBLE_EQ(0.8, double(done.number("CompDurV")) / done.number("CompDurS"));
  EXPECT_EQ(0, done.number("ProjectFrameOffset"));
  // The lower bound is 64 x 16 pixels at 4 bytes each, 4096 bytes; the estimate may be larger.
  EXPECT_GE(done.number("ApproximateFrameSize"), 64 * 4 * 16);
  ASSERT_TRUE(sendCleanup());
  {
    Opened o = openCopy(copy1);
    ASSERT_EQ(1u, o.project->renderQueue().size());
    const RQItem& rq = *o.project->renderQueue()[0];
    ASSERT_TRUE(rq.comp);
    EXPECT_EQ("Main", rq.comp->name);
    EXPECT_EQ(AEGP_RenderItemStatus_QUEUED, rq.status());
    EXPECT_EQ(1u, rec::getU32(rq.record.data(), rec::kSkipExisting));
    ASSERT_EQ(1u, rq.modules.size());
    EXPECT_EQ("[########].psd", rq.modules[0]->path().substr(rq.modules[0]->path().rfind('/') + 1));
    Item* main = o.item("Main");
    ASSERT_TRUE(main);
    EXPECT_FALSE(main->useProxy);
    EXPECT_EQ(nullptr, main->proxy);
  }
  {
    // The user's project keeps its proxy.
    Opened o = openCopy(projectPath);
    Item* main = o.item("Main");
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->useProxy);
    EXPECT_NE(nullptr, main->proxy);
  }

  // A stage it does not know and an id that is no composition are not
  // answered with SpecRenderSetupDone; the controller reports the failure.
  struct Refused {
    int stage, compId;
    const char* logged;
  } refused[] = {{2, kCompId, "Request for a setup stage that we dont know about!"},
                 {1, kSolidId, "Active item is not a composition.  "},
                 {1, 4242, "NULL active item"}};
  // All three refusals carry the same code and text, so the log line is what tells them apart. The
  // instance must outlive each refusal, since the next request goes to the same process.
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.logged);
    ASSERT_TRUE(sendSetup(r.stage, 0, r.compId, hfs(framePattern), kBestSettings, kMultiMachineSequence));
    Message error = next();
    EXPECT_EQ("Error", error.command) << log();
    EXPECT_EQ(32, error.number("ErrorCode"));
    EXPECT_EQ("Error gathering data for SpecRenderSetup", error.text("ErrorString"));
    EXPECT_NE(std::string::npos, log().find(r.logged));
    ASSERT_TRUE(sendCleanup());
  }

  // A precomposition proxy run rewrites its copy: the item skips existing
  // files although its template does not, and renders the whole length.
  ASSERT_TRUE(sendSetup(1, 1, kCompId, hfs(framePattern), kBestSettings, kMultiMachineSequence));
  done = next();
  ASSERT_EQ("SpecRenderSetupDone", done.command) << log();
  EXPECT_EQ(1, done.number("SEF"));
  const std::string copy2 = posix(done.text("ProjectFilePath"));
  EXPECT_EQ(0, access((copy2 + "-pR").c_str(), F_OK));
  ASSERT_TRUE(sendCleanup());
  {
    Opened o = openCopy(copy2);
    ASSERT_EQ(1u, o.project->renderQueue().size());
    const RQItem& rq = *o.project->renderQueue()[0];
    EXPECT_EQ(AEGP_RenderItemStatus_QUEUED, rq.status());
    EXPECT_EQ(1u, rec::getU32(rq.record.data(), rec::kSkipExisting));
    EXPECT_EQ(0u, rec::getU32(rq.record.data(), rec::kTimeSpan));
    EXPECT_EQ(0u, rec::getU32(rq.record.data(), rec::kStorageOverflow));
    EXPECT_FALSE(o.item("Main")->useProxy);
  }

  // The copy renders the cached frames, as the renderer instances would.
  hosttest::ProcessResult rendered =
      hosttest::runProcess({COMPHOST_PATH, "-noui"}, {}, "open " + copy2 + "\nrender-queue\nquit\n", 120);
  ASSERT_EQ(0, rendered.status) << rendered.out << rendered.err;
  // The first frame, the first one that stage 3 is asked to use, and the last.
  for (int f : {0, 2, 19}) {
    char name[32];
    snprintf(name, sizeof name, "%08d.psd", f);
    ASSERT_EQ(0, access((framesDir + name).c_str(), F_OK)) << name << "\n" << rendered.out;
  }

  // Stage 3: the cached frames from frame 2 on, laid over a duplicate of the
  // composition whose own layers show no video, queued with the final output,
  // which is written anew although the template skips existing files.
  const std::string movie = dir + "/Main.mov";
  ASSERT_TRUE(sendSetup(3, 0, kCompId, hfs(movie), kMultiMachineSettings, kLosslessMovie, 2, 19, framesDir));
  done = next();
  ASSERT_EQ("SpecRenderSetupDone", done.command) << log();
  EXPECT_EQ(3, done.number("Stage"));
  EXPECT_EQ(0, done.number("RQIndex"));
  const std::string copy3 = posix(done.text("ProjectFilePath"));
  EXPECT_TRUE(endsWith(copy3, "/.__AProSRE.aep")) << copy3;
  EXPECT_EQ(movie, done.text("OutputPath"));
  EXPECT_EQ(0, done.number("SEF"));
  EXPECT_EQ(0, done.number("SEQ"));
  EXPECT_EQ(0, done.number("Field"));
  EXPECT_EQ(0, done.number("Pulldown"));
  EXPECT_DOUBLE_EQ(25.0, done.real("CompFR"));
  // The encode covers the whole composition from frame 0, although the cached footage begins at
  // frame 2.
  EXPECT_EQ(0, done.number("StartFrame"));
  EXPECT_EQ(19, done.number("EndFrame"));
  ASSERT_TRUE(sendCleanup());
  {
    Opened o = openCopy(copy3);
    ASSERT_EQ(1u, o.project->renderQueue().size());
    const RQItem& rq = *o.project->renderQueue()[0];
    EXPECT_EQ(0u, rec::getU32(rq.record.data(), rec::kSkipExisting));
    ASSERT_TRUE(rq.comp);
    EXPECT_NE("Main", rq.comp->name);
    EXPECT_EQ(AEGP_RenderItemStatus_QUEUED, rq.status());
    EXPECT_EQ(movie, rq.modules[0]->path());
    const Comp& encode = *rq.comp->comp;
    // Main's two layers plus the cached sequence, which lies on top at index 0.
    ASSERT_EQ(3u, encode.layers.size());
    const Layer& top = *encode.layers[0];
    ASSERT_TRUE(top.source);
    ASSERT_TRUE(top.source->footage);
    EXPECT_EQ(FootageKind::Sequence, top.source->footage->kind);
    EXPECT_TRUE(top.flags & AEGP_LayerFlag_VIDEO_ACTIVE);
    // Footage that begins at frame 2 has to sit 2/25 = 0.08 s into the composition, or the cached
    // frames would play two frames early.
    EXPECT_DOUBLE_EQ(2.0 / 25.0, double(top.offset.value) / double(top.offset.scale));
    for (size_t i = 1; i < 3; ++i) EXPECT_FALSE(encode.layers[i]->flags & AEGP_LayerFlag_VIDEO_ACTIVE) << i;
    // The source composition is untouched.
    for (const auto& l : o.item("Main")->comp->layers) EXPECT_TRUE(l->flags & AEGP_LayerFlag_VIDEO_ACTIVE);
  }
}

// With the setting at 0 the answer reports SEQ 0 and no output path, even though the render
// settings skip existing files and the output is a PSD sequence. The frame range is still filled
// in.
TEST_F(SpecRenderInstance, SequencesRenderedFrameByFrameWhenTheSettingSaysSo) {
  startInstance("ambrel.render.sequences.separately=0\n");
  ASSERT_TRUE(sendSetup(1, 0, kCompId, hfs(framesDir + "[########].psd"), kMultiMachineSettings,
                        kMultiMachineSequence));
  Message done = next();
  ASSERT_EQ("SpecRenderSetupDone", done.command) << log();
  EXPECT_EQ(0, done.number("SEQ"));
  EXPECT_EQ("", done.text("OutputPath"));
  EXPECT_EQ(19, done.number("EndFrame"));
}
