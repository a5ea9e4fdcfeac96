// The precomposition proxy job in real processes: the user's host with the
// plug-in and its background instances, a saved project whose "Pre"
// composition (nested in "Main") is set to precomposition proxy, with the
// project's proxy mode on in the project's own store file, and the host
// left idle so that the plug-in starts the job by itself.
//
// The foreground's log tells which frames the job handed to the instances
// and what it did with the proxy; comphost's "render-frame" says whether a
// render drew "Pre" through its proxy.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HostHarness.h"
#include "TestComphost.h"
#include "TarkuPISSConfigHelper.h"
#include "TarkuPISSProjectKeys.h"

namespace {

using namespace pluginhost;

const char kJobDone[] = "TarkuSpeculativeRenderJob destructor complete.";
const char kAttached[] = "setResultsValid setting proxy: [1]";
const char kKept[] = "setResultsValid No need to set the proxy, we have one already";
const char kFileGeneration[] = "Starting File Generation stage for: Precomp Proxy";
const char kEncodeSetup[] = "Starting Encode Setup stage for: Precomp Proxy";
const char kFrameRequest[] = "] Sending Frame Render Request to instance ";
const int kFrames = 12;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Frame -> how often the job handed it to an instance for rendering into
// the cache (the file-generation stage only), in a piece of log.
std::map<int, int> framesSent(const std::string& log) {
  std::map<int, int> frames;
  size_t from = log.find(kFileGeneration);
  if (from == std::string::npos) return frames;
  size_t to = log.find(kEncodeSetup, from);
  std::istringstream in(log.substr(from, to == std::string::npos ? std::string::npos : to - from));
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find(kFrameRequest);
    if (at == std::string::npos) continue;
    size_t open = line.rfind('[', at);
    if (open != std::string::npos) ++frames[atoi(line.c_str() + open + 1)];
  }
  return frames;
}

// "Pre" nests a costly noise solid; "Main", the active composition, shows
// "Pre"; every composition runs at rate frames a second.
// With second, "Main" shows "Pre2" (also over "Grain") above "Pre". With
// preProxy, "Pre" has that file attached as its proxy, in use.
std::string projectJson(bool second = false, int rate = 25, const std::string& preProxy = "") {
  const std::string frames = std::to_string(kFrames);
  const std::string fps = std::to_string(rate);
  return R"({"activeItem": "Main", "items": [
    {"type": "solid", "name": "Grain", "width": 32, "height": 18, "color": [1, 1, 1], "pattern": "noise", "cost": 50},
    {"type": "comp", "name": "Pre", "width": 32, "height": 18, "frameRate": )" + fps + R"(, "duration": )" +
         frames + R"(, "layers": [{"source": "Grain"}])" +
         (preProxy.empty() ? std::string()
                           : R"(, "proxy": {"file": ")" + preProxy + R"(", "width": 32, "height": 18}, "useProxy": true)") +
         "}," +
         (second ? R"({"type": "comp", "name": "Pre2", "width": 32, "height": 18, "frameRate": )" + fps + R"(, "duration": )" +
                       frames + R"(, "layers": [{"source": "Grain"}]},)"
                 : std::string()) +
         R"({"type": "comp", "name": "Main", "width": 32, "height": 18, "frameRate": )" + fps + R"(, "duration": )" + frames +
         R"(, "layers": [)" + (second ? R"({"source": "Pre2"}, )" : "") + R"({"source": "Pre"}]}]})";
}

class SpecProxyJob : public PluginInHost {
 protected:
  void SetUp() override {
    PluginInHost::SetUp();
    work = testhome::makeTempDir("work");
  }

  // The project's proxy mode on and, when mode is given, "Pre" in that
  // speculative mode, with the proxy's output module and render settings.
  void storeSettings(int mode, const std::string& outputModule, const std::string& name = "Pre") {
    TarkuPISSProjectKeys project(projectPath().c_str());
    ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateProjectIntegerSetting(&project, "AmbrelProUseSmartProxy", 1));
    if (mode < 0) return;
    TarkuPISSCompKeys comp;
    comp.key = project.key + TARKU_PISS_KEY_SEPARATOR + name;
    comp.name = name;
    comp.project = &project;
    ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateCompIntegerSetting(&comp, "AmbrelProSpeculativeMode", mode));
    ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateCompStringSetting(&comp, "SpecProxyOutputModuleTemplate",
                                                                      outputModule.c_str()));
    ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateCompStringSetting(&comp, "SpecProxyRenderSettingsTemplate",
                                                                      "Best Settings"));
  }

  // On the release-8 host the cache's project copy skips the frame files
  // that exist, so a partly valid cache renders only its missing frames.
  void startHost(int mode, const std::string& outputModule, bool second = false) {
    writeSettings({{"ambrel.processes", "3"},
                   {"ambrel.logging", "1"},
                   {"ambrel.dev.logging", "1"},
                   {"ambrel.pro.spec.evaluation.delayInSeconds", "1"}});
    ASSERT_NO_FATAL_FAILURE(storeSettings(mode, outputModule));
    if (second) { ASSERT_NO_FATAL_FAILURE(storeSettings(mode, outputModule, "Pre2")); }
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", projectJson(second, rate, preProxy)));
    host.reset(new HostProcess({"--release", "8", "--plugins", kPlugin8Dir}));
    run("new " + work + "/project.json", 30);
    run("save " + projectPath(), 30);
  }
  void run(const std::string& line, int seconds) {
    host->send(line + "\n");
    ASSERT_TRUE(host->waitForOutput(line + " => ok", seconds)) << line << "\n" << host->output();
  }
  // What "render-frame" answered for a frame of "Main".
  std::string renderMain(int frame) {
    const std::string line = "render-frame Main " + std::to_string(frame);
    const size_t mark = host->output().size();
    host->send(line + "\n");
    // The same line may have been answered before: only output after the
    // mark counts.
    for (int i = 0; i < 60 * 20; ++i) {
      const std::string out = host->output();
      const size_t at = out.find(line + " => ", mark);
      const size_t end = at == std::string::npos ? std::string::npos : out.find('\n', at);
      if (end != std::string::npos) return out.substr(at + line.size() + 4, end - at - line.size() - 4);
      usleep(50000);
    }
    return "no answer";
  }
  static std::string checksum(const std::string& answer) {
    const size_t at = answer.find("checksum ");
    return at == std::string::npos ? "none" : answer.substr(at + 9, 8);
  }
  std::string projectPath() const { return work + "/Project.aep"; }
  std::string fgLog() const { return testhome::readFile(logFile("ambPro2-fg.log")); }
  // Waits until the text is in the foreground's log after position mark.
  bool waitForLogAfter(size_t mark, const std::string& text, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      const std::string log = fgLog();
      if (log.size() > mark && log.find(text, mark) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }
  // The file the job imported as the proxy, from its log after mark.
  std::string importedPath(size_t mark) {
    const std::string log = fgLog();
    const size_t at = log.rfind(" as import path.");
    if (at == std::string::npos || at < mark) return "";
    const size_t open = log.rfind("Using [", at);
    if (open == std::string::npos) return "";
    const size_t close = log.find("] -> [", open);
    return log.substr(open + 7, close - open - 7);
  }

  std::string work;
  std::unique_ptr<HostProcess> host;
  int rate = 25;          // the compositions' frame rate
  std::string preProxy;   // a proxy file the user attached to "Pre"
};

// The composition's proxy is a movie encoded from the cached frames: it is
// attached and drawn in "Main"; the next idle period finds everything up
// to date and leaves it alone; a change in "Pre" switches it off, deletes
// the movie and the next evaluation renders the changed frames and
// attaches a new one.
TEST_F(SpecProxyJob, MovieProxyIsAttachedKeptAndReplacedAfterAChange) {
  ASSERT_NO_FATAL_FAILURE(startHost(3, "Lossless"));
  const std::string before = renderMain(3);

  // First idle period: every frame rendered once, the movie attached.
  ASSERT_TRUE(waitForLogAfter(0, kAttached, 400)) << fgLog();
  ASSERT_TRUE(waitForLogAfter(fgLog().find(kAttached), kJobDone, 60)) << fgLog();
  std::string first = fgLog();
  first = first.substr(0, first.find(kJobDone, first.find(kAttached)));
  std::map<int, int> sent = framesSent(first);
  EXPECT_EQ(size_t(kFrames), sent.size()) << first;
  for (const auto& entry : sent) EXPECT_EQ(1, entry.second) << "frame " << entry.first;
  EXPECT_NE(std::string::npos, first.find("Vexo-SpecRenderType:1")) << first;
  const std::string movie = importedPath(0);
  ASSERT_FALSE(movie.empty()) << first;
  EXPECT_NE(std::string::npos, movie.find("/PROXY/")) << movie;
  struct stat attached;
  ASSERT_EQ(0, stat(movie.c_str(), &attached)) << movie;

  // comphost draws "Pre" through its proxy, with the pixels of its own
  // render.
  const std::string through = renderMain(3);
  EXPECT_NE(std::string::npos, through.find("proxies: \"Pre\"")) << through;
  EXPECT_NE(std::string::npos, before.find("proxies: none")) << before;
  EXPECT_EQ(checksum(before), checksum(through)) << before << "\n" << through;

  // Second idle period: nothing sent, the proxy kept as it is.
  size_t mark = fgLog().size();
  ASSERT_TRUE(waitForLogAfter(mark, kKept, 300)) << fgLog().substr(mark);
  ASSERT_TRUE(waitForLogAfter(mark, kJobDone, 60)) << fgLog().substr(mark);
  std::string second = fgLog().substr(mark);
  second = second.substr(0, second.find(kJobDone));
  EXPECT_EQ(std::string::npos, second.find(kFrameRequest)) << second;
  EXPECT_EQ(std::string::npos, second.find("Vexo-MSG:FrameRenderTaskSetup")) << second;
  EXPECT_EQ(std::string::npos, second.find("Vexo-MSG:FrameEncodeTaskSetup")) << second;
  EXPECT_EQ(std::string::npos, second.find("Calling Set Proxy")) << second;
  struct stat kept;
  ASSERT_EQ(0, stat(movie.c_str(), &kept)) << movie;
  EXPECT_EQ(attached.st_ino, kept.st_ino);
  EXPECT_EQ(attached.st_mtim.tv_sec, kept.st_mtim.tv_sec);
  EXPECT_EQ(attached.st_mtim.tv_nsec, kept.st_mtim.tv_nsec);

  // A change of "Pre" over frames 5-8: the proxy is switched off and its
  // movie deleted, the job ends asking for a new evaluation, and that one
  // renders only the changed frames (and the frame set's opening frame)
  // and attaches a new movie.
  mark = fgLog().size();
  run("layer-change Pre 0 5 8", 30);
  ASSERT_TRUE(waitForLogAfter(mark, "Speculative Operations are being re-invoked", 300)) << fgLog().substr(mark);
  std::string change = fgLog().substr(mark);
  EXPECT_NE(std::string::npos, change.find("Turning off the current item proxy")) << change;
  EXPECT_NE(std::string::npos, change.find("Deleted the Proxy file :[")) << change;
  const size_t reinvoked = fgLog().find("Speculative Operations are being re-invoked", mark);
  ASSERT_TRUE(waitForLogAfter(reinvoked, kAttached, 400)) << fgLog().substr(mark);
  std::string rerun = fgLog().substr(reinvoked);
  rerun = rerun.substr(0, rerun.find(kAttached));
  std::map<int, int> again = framesSent(rerun);
  for (int f = 5; f <= 8; ++f) EXPECT_EQ(1, again[f]) << "frame " << f << "\n" << rerun;
  for (const auto& entry : again)
    EXPECT_TRUE((entry.first >= 5 && entry.first <= 8) || entry.first == 0) << "frame " << entry.first;
  ASSERT_EQ(movie, importedPath(reinvoked));
  const std::string after = renderMain(6);
  EXPECT_NE(std::string::npos, after.find("proxies: \"Pre\"")) << after;
  host->send("quit\n");
  EXPECT_EQ(0, host->wait());
}

// At 30 frames a second "Main" drawn through the proxy movie shows the
// same pixels as "Pre" rendered itself, frame by frame. A shorter "Pre"
// keeps every cached frame valid but its results out of date: the movie
// is encoded again to the same path while the old proxy is in use, and
// the new movie is attached with its file on disk.
TEST_F(SpecProxyJob, MovieEncodedAgainOverTheProxyInUseIsAttachedWithItsFile) {
  rate = 30;
  ASSERT_NO_FATAL_FAILURE(startHost(3, "Lossless"));
  std::vector<std::string> own;
  for (int f = 0; f < kFrames; ++f) own.push_back(checksum(renderMain(f)));
  ASSERT_NE(own[0], own[1]);  // neighbouring frames differ

  ASSERT_TRUE(waitForLogAfter(0, kAttached, 400)) << fgLog();
  ASSERT_TRUE(waitForLogAfter(fgLog().find(kAttached), kJobDone, 60)) << fgLog();
  const std::string movie = importedPath(0);
  ASSERT_FALSE(movie.empty()) << fgLog();
  for (int f = 0; f < kFrames; ++f) {
    const std::string through = renderMain(f);
    EXPECT_NE(std::string::npos, through.find("proxies: \"Pre\"")) << through;
    EXPECT_EQ(own[size_t(f)], checksum(through)) << "frame " << f << ": " << through;
  }

  const size_t mark = fgLog().size();
  run("comp-duration Pre 10", 30);
  ASSERT_TRUE(waitForLogAfter(mark, kAttached, 400)) << fgLog().substr(mark);
  const size_t attached = fgLog().find(kAttached, mark);
  ASSERT_TRUE(waitForLogAfter(attached, kJobDone, 60)) << fgLog().substr(mark);
  const std::string rerun = fgLog().substr(mark, attached - mark);
  // No frame is rendered again but the frame set's opening frame.
  for (const auto& entry : framesSent(rerun)) EXPECT_EQ(0, entry.first) << rerun;
  EXPECT_NE(std::string::npos, rerun.find("Vexo-MSG:FrameEncodeTaskSetup")) << rerun;
  EXPECT_NE(std::string::npos, rerun.find("Turning off the current item proxy")) << rerun;
  EXPECT_EQ(std::string::npos, rerun.find("Deleted the Proxy file")) << rerun;
  EXPECT_EQ(std::string::npos, rerun.find("setResultsValid setting proxy: [0]")) << rerun;
  EXPECT_EQ(movie, importedPath(mark));
  struct stat st;
  EXPECT_EQ(0, stat(movie.c_str(), &st)) << movie;
  for (int f : {0, 5, 9}) {
    const std::string through = renderMain(f);
    EXPECT_NE(std::string::npos, through.find("proxies: \"Pre\"")) << through;
    EXPECT_EQ(own[size_t(f)], checksum(through)) << "frame " << f << ": " << through;
  }
  host->send("quit\n");
  EXPECT_EQ(0, host->wait());
}

// The proxy is the rendered image sequence itself: imported from its first
// file, drawn in "Main" with the composition's own pixels; a change
// switches it off but leaves the user's frames on disk, and the next
// evaluation attaches the sequence again.
TEST_F(SpecProxyJob, SequenceProxyIsImportedFromItsFirstFileAndKeptOnDiskAfterAChange) {
  ASSERT_NO_FATAL_FAILURE(startHost(3, "PNG Sequence"));
  const std::string before = renderMain(7);
  ASSERT_TRUE(waitForLogAfter(0, kAttached, 400)) << fgLog();
  const std::string first = importedPath(0);
  ASSERT_FALSE(first.empty()) << fgLog();
  EXPECT_EQ(".png", first.substr(first.size() - 4)) << first;
  EXPECT_NE(std::string::npos, first.find("00000.png")) << first;
  EXPECT_EQ(std::string::npos, first.find('[')) << first;
  struct stat st;
  ASSERT_EQ(0, stat(first.c_str(), &st)) << first;
  const std::string through = renderMain(7);
  EXPECT_NE(std::string::npos, through.find("proxies: \"Pre\"")) << through;
  EXPECT_EQ(checksum(before), checksum(through)) << before << "\n" << through;

  ASSERT_TRUE(waitForLogAfter(fgLog().find(kAttached), kJobDone, 60)) << fgLog();
  size_t mark = fgLog().size();
  run("layer-change Pre 0 2 3", 30);
  ASSERT_TRUE(waitForLogAfter(mark, "Speculative Operations are being re-invoked", 300)) << fgLog().substr(mark);
  const std::string change = fgLog().substr(mark);
  EXPECT_NE(std::string::npos, change.find("Turning off the current item proxy")) << change;
  EXPECT_EQ(std::string::npos, change.find("Deleted the Proxy file")) << change;
  EXPECT_EQ(0, stat(first.c_str(), &st)) << first;
  const size_t reinvoked = fgLog().find("Speculative Operations are being re-invoked", mark);
  ASSERT_TRUE(waitForLogAfter(reinvoked, kAttached, 400)) << fgLog().substr(mark);
  EXPECT_EQ(first, importedPath(reinvoked));
  const std::string after = renderMain(2);
  EXPECT_NE(std::string::npos, after.find("proxies: \"Pre\"")) << after;
  host->send("quit\n");
  EXPECT_EQ(0, host->wait());
}

// A proxy movie the user attached to "Pre" and uses: the job finds no
// cached frames, switches the user's proxy off and ends asking for a new
// evaluation, which renders and attaches a movie of its own. The user's
// file stays on disk as it was.
TEST_F(SpecProxyJob, AProxyTheUserAttachedIsSwitchedOffButKeptOnDisk) {
  preProxy = work + "/Pre own proxy.mov";
  ASSERT_TRUE(testhome::writeFile(preProxy, "the user's own proxy movie"));
  ASSERT_NO_FATAL_FAILURE(startHost(3, "Lossless"));
  ASSERT_TRUE(waitForLogAfter(0, "Speculative Operations are being re-invoked", 400)) << fgLog();
  const std::string change = fgLog();
  EXPECT_NE(std::string::npos, change.find("Turning off the current item proxy")) << change;
  EXPECT_NE(std::string::npos, change.find("Kept the Proxy file, it was not rendered for this composition :[")) << change;
  EXPECT_EQ(std::string::npos, change.find("Deleted the Proxy file")) << change;
  const size_t reinvoked = fgLog().find("Speculative Operations are being re-invoked");
  ASSERT_TRUE(waitForLogAfter(reinvoked, kAttached, 400)) << fgLog().substr(reinvoked);
  const std::string movie = importedPath(reinvoked);
  EXPECT_NE(std::string::npos, movie.find("/PROXY/")) << movie;
  EXPECT_EQ("the user's own proxy movie", testhome::readFile(preProxy));
  const std::string through = renderMain(3);
  EXPECT_NE(std::string::npos, through.find("proxies: \"Pre\"")) << through;
  host->send("quit\n");
  EXPECT_EQ(0, host->wait());
  EXPECT_EQ("the user's own proxy movie", testhome::readFile(preProxy));
}

// Two compositions in proxy mode are proxied in turn, each by its own job.
TEST_F(SpecProxyJob, CompositionsInProxyModeAreProxiedInTurn) {
  ASSERT_NO_FATAL_FAILURE(startHost(3, "PNG Sequence", true));
  for (int i = 0; i < 600 && count(fgLog(), kAttached) < 2; ++i) usleep(500000);
  ASSERT_LE(2u, count(fgLog(), kAttached)) << fgLog();
  const std::string both = renderMain(4);
  EXPECT_NE(std::string::npos, both.find("proxies: \"Pre\", \"Pre2\"")) << both;
  // Each import came from its own composition's frames.
  const std::string log = fgLog();
  EXPECT_NE(std::string::npos, log.find("/PROXY/Pre_00000000.png] -> [")) << log;
  EXPECT_NE(std::string::npos, log.find("/PROXY/Pre2_00000000.png] -> [")) << log;
  host->send("quit\n");
  EXPECT_EQ(0, host->wait());
}

// A user's command while the proxy job runs stops it on the host's main
// thread before the command goes on. Background instance 0 is held
// (SIGSTOP), so a job started after that cannot get past its first set-up
// round by itself: only the command can end it, and it attaches nothing.
// The first proxy is made and attached before the hold, and "Pre" is
// changed once instance 0 is held, so that the job after the hold always
// has frames to render.
TEST_F(SpecProxyJob, UserCommandStopsTheRunningJob) {
  ASSERT_NO_FATAL_FAILURE(startHost(3, "Lossless"));
  run("wait-menu Ambrel - Fast Render enabled 180", 200);
  ASSERT_TRUE(waitForLogAfter(0, kAttached, 400)) << fgLog();
  const pid_t zero = testhome::backgroundInstance(fgLog(), 0);
  ASSERT_GT(zero, 0) << fgLog();
  ASSERT_EQ(0, kill(zero, SIGSTOP));
  run("layer-change Pre 0 0 2", 30);
  const size_t mark = fgLog().size();
  // The first Undo stops a job that may have started before the hold; the
  // second one comes once a job started after it has sent its set-up.
  const std::string trigger =
      "command-on-log 2330 120 " + logFile("ambPro2-fg.log") + " | Setting up for TarkuSpeculativeProxyJob analysis";
  host->send("command 2330\n" + trigger + "\n");
  const bool stopped = host->waitForOutput(trigger + " => ok", 150);
  kill(zero, SIGCONT);
  ASSERT_TRUE(stopped) << host->output() << fgLog().substr(mark);
  const std::string log = fgLog().substr(mark);
  const size_t stop = log.rfind("Vexo_ForegroundPlugin::_stopSpecProxy()");
  ASSERT_NE(std::string::npos, stop) << log;
  const size_t setup = log.rfind("Setting up for TarkuSpeculativeProxyJob analysis", stop);
  ASSERT_NE(std::string::npos, setup) << log;
  const size_t done = log.find(kJobDone, stop);
  ASSERT_NE(std::string::npos, done) << log;
  EXPECT_NE(std::string::npos, log.substr(stop, done - stop).find("Stopping Precomp Proxy")) << log;
  EXPECT_EQ(std::string::npos, log.substr(setup, done - setup).find("Calling Set Proxy")) << log;
  host->send("quit\n");
  EXPECT_EQ(0, host->wait()) << host->output();
}

// With proxy mode on but no composition in precomposition-proxy mode the
// foreground starts no job.
TEST_F(SpecProxyJob, NoCompositionInProxyModeStartsNoJob) {
  ASSERT_NO_FATAL_FAILURE(startHost(-1, ""));
  ASSERT_TRUE(waitForLogAfter(0, "Precomp Proxy invoked but none of the comps have precomp proxy enabled...", 120))
      << fgLog();
  const std::string log = fgLog();
  EXPECT_NE(std::string::npos, log.find("Automatically starting a Precomp proxy")) << log;
  EXPECT_EQ(std::string::npos, log.find("TarkuSpeculativeProxyJob")) << log;
  EXPECT_EQ(std::string::npos, log.find("Vexo-MSG:SpecRenderSetup")) << log;
  host->send("quit\n");
  EXPECT_EQ(0, host->wait());
}

}  // namespace
