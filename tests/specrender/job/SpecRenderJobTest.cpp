// The speculative render job in real processes: the user's host with the
// plug-in and its background instances, a saved project whose composition
// is set to speculative render in the project's own store file, and the
// host left idle so that the plug-in starts the job by itself.
//
// The foreground's log tells which frames the job handed to the instances
// ("[N] Sending Frame Render Request to instance I") and how each run
// ended; the composition's SPEC_RENDER folder holds the frames and the
// summary file.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "HostHarness.h"
#include "SpeculativeRenderMode.h"
#include "TarkuPISSConfigHelper.h"
#include "TarkuPISSProjectKeys.h"
#include "TarkuSpecRenderPISSData.h"
#include "TestComphost.h"
#include "Vexo_BackgroundWorkers.h"

namespace {

using namespace pluginhost;

const char kJobDone[] = "TarkuSpeculativeRenderJob destructor complete.";
const char kUpToDate[] = "Results are up to date.  Nothing needs to be done";

// The background instances render and encode single frames through their
// frame workers; without them only the set-up rounds of the job can run.
bool frameWorkersRegistered() {
  Vexo_BackgroundWorkerFactory factory;
  std::unique_ptr<Vexo_BackgroundPlugin::FrameRenderWorker> render(factory.createFrameRenderWorker());
  std::unique_ptr<Vexo_BackgroundPlugin::FrameEncoderWorker> encoder(factory.createFrameEncoderWorker());
  return render && encoder;
}

#define REQUIRE_FRAME_WORKERS()                                                                          \
  if (!frameWorkersRegistered())                                                                         \
  GTEST_SKIP() << "the frame render and frame encoder workers are not registered in the worker factory " \
                  "(src/Vexo_BackgroundWorkers.cpp): the job cannot render frames in this build"

const char kFileGeneration[] = "Starting File Generation stage for: Spec Render";
const char kEncodeSetup[] = "Starting Encode Setup stage for: Spec Render";

// Frame -> how often the job handed it to an instance for rendering into
// the cache, in a piece of log. Only the file-generation stage renders the
// composition; the encode stage hands every cached frame out once more to
// be drawn through the user's output module, so its requests are left out.
std::map<int, int> framesSent(const std::string& log) {
  std::map<int, int> frames;
  size_t from = log.find(kFileGeneration);
  if (from == std::string::npos) return frames;
  size_t to = log.find(kEncodeSetup, from);
  std::istringstream in(log.substr(from, to == std::string::npos ? std::string::npos : to - from));
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find("] Sending Frame Render Request to instance ");
    if (at == std::string::npos) continue;
    size_t open = line.rfind('[', at);
    if (open != std::string::npos) ++frames[atoi(line.c_str() + open + 1)];
  }
  return frames;
}

std::vector<std::string> g_found;
int collectSummary(const char* path, const struct stat*, int type, struct FTW*) {
  std::string p = path;
  const std::string name = TARKU_SPEC_RENDER_SUMMARY_FILE;
  if (type == FTW_F && p.size() > name.size() && p.compare(p.size() - name.size(), name.size(), name) == 0)
    g_found.push_back(p.substr(0, p.size() - name.size()));
  return 0;
}

// The folders under root that hold a summary file.
std::vector<std::string> summaryFolders(const std::string& root) {
  g_found.clear();
  nftw(root.c_str(), collectSummary, 16, FTW_PHYS);
  return g_found;
}

std::vector<std::string> filesIn(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

std::vector<std::string> filesStartingWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.compare(0, prefix.size(), prefix) == 0) names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The per-frame checksums of a movie, in order (ffmpeg's framemd5 rows).
std::vector<std::string> frameChecksums(const std::string& movie) {
  std::vector<std::string> sums;
  std::istringstream in(commandOutput("ffmpeg -v error -i '" + movie + "' -f framemd5 - 2>/dev/null"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t comma = line.rfind(',');
    if (comma != std::string::npos) sums.push_back(line.substr(comma + 1));
  }
  return sums;
}

// A 100-frame composition over a costly noise solid; a queued reference
// item renders it through the default output module for comparison.
std::string projectJson(int frames, int cost) {
  std::ostringstream j;
  j << R"({"activeItem": "Main", "items": [)" << grainAndMainItems(64, 36, frames, cost) << R"(],
  "renderQueue": [{"comp": "Main", "outputModules": [{"template": "Lossless", "path": "out/reference.mov"}]}]})";
  return j.str();
}

class SpecRenderJob : public HostSession {
 protected:
  void SetUp() override {
    HostSession::SetUp();
    mkdir((work + "/out").c_str(), 0700);
  }

  // The composition "Main" of the project is set to speculative render
  // (mode 2) in the project's store file, as the settings window stores it.
  void setSpeculativeRender(const char* renderSettings = nullptr) {
    ASSERT_NO_FATAL_FAILURE(specrendertest::setSpeculativeRender(projectPath(), renderSettings));
    ASSERT_TRUE(exists(work + "/.AmbrelPro2ProjectConfig.apr"));
  }

  // release8: the host offers the release-8 interfaces and loads that
  // build of the plug-in.
  void startHost(int processes, int frames, int cost, bool release8 = false, const char* renderSettings = nullptr) {
    writeSettings({{"ambrel.processes", std::to_string(processes)},
                   {"ambrel.logging", "1"},
                   {"ambrel.pro.spec.evaluation.delayInSeconds", "1"}});
    ASSERT_NO_FATAL_FAILURE(setSpeculativeRender(renderSettings));
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", projectJson(frames, cost)));
    host.reset(release8 ? new HostProcess({"--release", "8", "--plugins", kPlugin8Dir}) : new HostProcess({}));
    run("new " + work + "/project.json", 30);
    run("save " + projectPath(), 30);
  }
  std::string projectPath() const { return work + "/Project.aep"; }
  // Waits until the text is in the foreground's log after position mark.
  bool waitForLogAfter(size_t mark, const std::string& text, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      const std::string log = fgLog();
      if (log.size() > mark && log.find(text, mark) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }
  // The speculative render's final output: the one regular file in the
  // project folder that the test did not put there.
  std::string outputMovie() {
    std::string found;
    if (DIR* d = opendir(work.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        struct stat st;
        if (n[0] == '.' || n == "Project.aep" || n == "project.json" || stat((work + "/" + n).c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode))
          continue;
        found = work + "/" + n;
      }
      closedir(d);
    }
    return found;
  }
};

// With one background instance nothing can be rendered: the job gives its
// notice and ends at its first step without sending anything.
TEST_F(SpecRenderJob, OneBackgroundInstanceGivesTheNoticeAndEndsTheJob) {
  ASSERT_NO_FATAL_FAILURE(startHost(1, 10, 0));
  ASSERT_TRUE(waitForLog(kJobDone, 180)) << fgLog();
  std::string log = fgLog();
  EXPECT_NE(std::string::npos, log.find("Potentially starting a spec render")) << log;
  EXPECT_NE(std::string::npos, history().find("Not enough workers to continue Render.")) << history();
  // The notice reaches the status icon with its built-in text.
  ASSERT_TRUE(waitForLog("Check your config. Not enough processes to continue Render.", 60)) << fgLog();
  EXPECT_EQ(std::string::npos, log.find("moving to File Generation Setup State")) << log;
  EXPECT_EQ(std::string::npos, bgLog(0).find("SpecRenderSetup")) << bgLog(0);
  // The job ended through its result (aborted): it never sent its Cleanup.
  EXPECT_EQ(std::string::npos, log.find("TarkuSpeculativeRenderJob::stopJob() complete")) << log;
  host->send("quit\n");
  EXPECT_EQ(0, host->wait());
}

// The first step prepares the composition in background instance 0 and
// the job moves on to file generation with the render item it sent back.
TEST_F(SpecRenderJob, FirstStepPreparesTheCompositionInInstanceZero) {
  ASSERT_NO_FATAL_FAILURE(startHost(2, 10, 0));
  ASSERT_TRUE(waitForLog("Starting File Generation stage for: Spec Render", 180)) << fgLog();
  ASSERT_TRUE(waitForLog(kJobDone, 180)) << fgLog();
  std::string log = fgLog();
  EXPECT_NE(std::string::npos, log.find("TarkuSpeculativeRenderJob moving to File Generation Setup State.")) << log;
  EXPECT_NE(std::string::npos, log.find("A Setup Render done occurred. We were in stage: 1")) << log;
  EXPECT_EQ(std::string::npos, log.find("Unable to Setup TarkuSpeculativeRenderJob")) << log;
  EXPECT_NE(std::string::npos, bgLog(0).find("SpecRenderSetup")) << bgLog(0);
  // The set-up message of the file-generation stage: stage 1, no frame
  // range yet, no footage, speculative render.
  size_t at = log.find("Vexo-MSG:SpecRenderSetup");
  ASSERT_NE(std::string::npos, at) << log;
  std::string message = log.substr(at, log.find("Vexo-MSGEND:", at) - at);
  for (const char* field : {"\nVexo-Stage:1\n", "\nVexo-StartFrame:0\n", "\nVexo-EndFrame:0\n", "\nVexo-FootagePath:\n",
                            "\nVexo-SpecRenderType:0\n", "SPEC_RENDER:[########].psd\n"})
    EXPECT_NE(std::string::npos, message.find(field)) << field << "\n" << message;
  // The project copy instance 0 opened is the job's private backup.
  EXPECT_NE(std::string::npos, log.find("__AProSR.aep")) << log;
  host->send("quit\n");
  EXPECT_EQ(0, host->wait());
}

// The host releases the job runs on: the project-file format of the copies
// differs between them. The release-7 row renders fewer frames to keep the
// test short.
struct ReleaseCase {
  const char* name;
  bool release8;
  int frames;
  const char* renderSettings;  // the composition's render settings template; null: the default
};

class SpecRenderJobOnRelease : public SpecRenderJob, public ::testing::WithParamInterface<ReleaseCase> {};

// An idle period fills the cache and encodes the output; a second one
// finds everything up to date; an edit over frames 40-59 re-renders those.
// Idle periods follow each other every second while nothing changes, so
// each check looks at the log written after its own mark.
TEST_P(SpecRenderJobOnRelease, IdlePeriodsFillTheCacheAndAnEditRerendersOnlyItsFrames) {
  REQUIRE_FRAME_WORKERS();
  const int frames = GetParam().frames;
  // The cache's project copy skips the frame files that exist, so a partly
  // valid cache renders only its missing frames.
  ASSERT_NO_FATAL_FAILURE(startHost(3, frames, 200, GetParam().release8, GetParam().renderSettings));

  // First idle period: every frame rendered once, the cache and summary
  // written, the output encoded.
  ASSERT_TRUE(waitForLogAfter(0, "Starting Validate Results stage for: Spec Render", 400)) << fgLog();
  ASSERT_TRUE(waitForLogAfter(0, kJobDone, 60)) << fgLog();
  std::string first = fgLog();
  first = first.substr(0, first.find(kJobDone));
  std::map<int, int> sent = framesSent(first);
  EXPECT_EQ(size_t(frames), sent.size());
  for (const auto& entry : sent) EXPECT_EQ(1, entry.second) << "frame " << entry.first;
  std::vector<std::string> folders = summaryFolders(getenv("HOME"));
  folders.erase(std::remove_if(folders.begin(), folders.end(),
                               [](const std::string& f) { return f.find("/SPEC_RENDER/") == std::string::npos; }),
                folders.end());
  ASSERT_EQ(1u, folders.size());
  EXPECT_EQ(size_t(frames), filesIn(folders[0], ".psd").size()) << folders[0];
  const std::string movie = outputMovie();
  ASSERT_FALSE(movie.empty()) << "no encoded output in the project folder";
  std::string probe = commandOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                    "stream=nb_read_frames -of csv=p=0 '" + movie + "'");
  EXPECT_EQ(std::to_string(frames), probe.substr(0, probe.find('\n'))) << probe;

  struct stat firstMovie;
  ASSERT_EQ(0, stat(movie.c_str(), &firstMovie));

  // Second idle period: nothing rendered, the results are up to date.
  size_t mark = fgLog().find(kJobDone) + strlen(kJobDone);
  ASSERT_TRUE(waitForLogAfter(mark, kUpToDate, 300)) << fgLog().substr(mark);
  std::string second = fgLog().substr(mark);
  second = second.substr(0, second.find(kUpToDate));
  EXPECT_TRUE(framesSent(second).empty()) << second;

  // An edit of the layer over frames 40-59: only those frames are rendered
  // again (with the frame set's opening frame, which it always hands out
  // first), and the output is encoded again.
  mark = fgLog().size();
  run("layer-change Main 0 40 59", 30);
  ASSERT_TRUE(waitForLogAfter(mark, "Starting Validate Results stage for: Spec Render", 400)) << fgLog().substr(mark);
  std::string third = fgLog().substr(mark);
  third = third.substr(0, third.find("Starting Validate Results stage"));
  // The next idle period may already have begun when the edit came: the job
  // then finds that the frames rendered from its older project copy are no
  // longer valid and starts again. Every attempt renders only the edited
  // frames (and the opening frame); the attempt that completes renders each
  // of them once.
  const size_t lastAttempt = third.rfind(kFileGeneration);
  ASSERT_NE(std::string::npos, lastAttempt) << third;
  if (!framesSent(third.substr(0, lastAttempt)).empty()) {
    EXPECT_NE(std::string::npos, third.find("Frame Results not longer valid")) << third;
  }
  for (const auto& entry : framesSent(third))
    EXPECT_TRUE((entry.first >= 40 && entry.first <= 59) || entry.first == 0) << "frame " << entry.first;
  std::map<int, int> again = framesSent(third.substr(lastAttempt));
  for (int f = 40; f <= 59; ++f) EXPECT_EQ(1, again[f]) << "frame " << f;
  for (const auto& entry : again)
    EXPECT_TRUE((entry.first >= 40 && entry.first <= 59) || entry.first == 0) << "frame " << entry.first;
  ASSERT_TRUE(waitForLogAfter(mark, kJobDone, 60)) << fgLog().substr(mark);
  // The output was encoded again, not left from the first idle period.
  ASSERT_EQ(movie, outputMovie());
  struct stat again2;
  ASSERT_EQ(0, stat(movie.c_str(), &again2));
  EXPECT_TRUE(again2.st_ino != firstMovie.st_ino || again2.st_mtim.tv_sec != firstMovie.st_mtim.tv_sec ||
              again2.st_mtim.tv_nsec != firstMovie.st_mtim.tv_nsec)
      << "the output movie was not written again";

  // The output's name carries the values of its template words: the
  // composition's name and the extension of the output module's format.
  EXPECT_EQ(work + "/Main.mov", movie);
  // Each run that could not reuse the project backup saved a new one; the
  // one it replaced is gone, so only the newest is left.
  EXPECT_EQ(1u, filesStartingWith(getenv("TMPDIR"), "__AProSR.aep").size());

  // The movie's frames equal a render by the host alone.
  run("render-queue", 300);
  std::vector<std::string> reference = frameChecksums(work + "/out/reference.mov");
  ASSERT_EQ(size_t(frames), reference.size());
  EXPECT_EQ(reference, frameChecksums(movie));
  host->send("quit\n");
  EXPECT_EQ(0, host->wait());
}

INSTANTIATE_TEST_SUITE_P(Releases, SpecRenderJobOnRelease,
                         ::testing::Values(ReleaseCase{"Release7", false, 60, nullptr},
                                           ReleaseCase{"Release8", true, 100, nullptr},
                                           ReleaseCase{"Release7MultiMachineSettings", false, 60,
                                                       "Multi-Machine Settings"}),
                         [](const ::testing::TestParamInfo<ReleaseCase>& info) { return info.param.name; });

// A user command stops a running job at once, on the host's main thread.
// Background instance 0 is held (SIGSTOP), so a job that starts after that
// can never get past its first set-up round by itself: only the command
// can end it.
TEST_F(SpecRenderJob, UserCommandStopsTheRunningJobPromptly) {
  ASSERT_NO_FATAL_FAILURE(startHost(2, 10, 0));
  run("wait-menu Ambrel - Fast Render enabled 180", 200);
  const pid_t zero = testhome::backgroundInstance(fgLog(), 0);
  ASSERT_GT(zero, 0) << fgLog();
  ASSERT_EQ(0, kill(zero, SIGSTOP));
  const size_t mark = fgLog().size();
  // The first Undo stops a job that may have started before the hold; the
  // second one comes once a job started after it has sent its set-up.
  const std::string trigger =
      "command-on-log 2330 120 " + logFile("ambPro2-fg.log") + " | Setting up for TarkuSpeculativeRenderJob analysis";
  host->send("command 2330\n" + trigger + "\n");
  const bool stopped = host->waitForOutput(trigger + " => ok", 150);
  kill(zero, SIGCONT);
  ASSERT_TRUE(stopped) << host->output() << fgLog().substr(mark);
  // The command returned only after the job was stopped and deleted.
  // The last stop is the one the second Undo caused; the idle evaluation
  // may already have started another job after it, so everything is looked
  // for between that job's set-up and its end.
  const std::string log = fgLog().substr(mark);
  const size_t stop = log.rfind("Vexo_ForegroundPlugin::_stopSpecRender()");
  ASSERT_NE(std::string::npos, stop) << log;
  const size_t setup = log.rfind("Setting up for TarkuSpeculativeRenderJob analysis", stop);
  ASSERT_NE(std::string::npos, setup) << log;
  EXPECT_NE(std::string::npos, log.find("TarkuSpeculativeRenderJob::stopJob() complete", stop)) << log;
  const size_t done = log.find(kJobDone, stop);
  ASSERT_NE(std::string::npos, done) << log;
  EXPECT_EQ(std::string::npos, log.substr(setup, done - setup).find("Starting File Generation stage")) << log;
  host->send("quit\n");
  EXPECT_EQ(0, host->wait()) << host->output();
}

// Background instance 0 stopped (SIGSTOP, as a debugger or a deadlock
// leaves it) while the user starts and stops Fast Renders of the reference
// movie, until its input is full; the running job's next message then waits
// until the bound ends the instance, and the job ends with the error. From
// that end until the replacement says Ready the plug-in is not ready: the
// Fast Render item stays disabled, and the speculative render (switched on
// for the composition once the input was full) is not started at all, so
// none fails for the instance that is gone. A replacement that hangs before
// its Ready (its log is a pipe nobody reads, so its first line blocks it)
// keeps the item disabled and starts nothing.
TEST_F(SpecRenderJob, AnInstanceEndedForNotReadingLeavesThePlugInNotReadyUntilItsReplacementIsReady) {
  const std::string fastRender = "Ambrel - Fast Render";
  const std::string stop = "Ambrel Pro - Stop" + std::string(29, ' ') + "Shift+\x11+X";
  const std::string ended = "Vexo_RTFMJob::~Vexo_RTFMJob() complete.";
  const std::string setUp = "Vexo-MSG:FrameEncodeTaskSetup";
  const std::string gone = "Background instance 0 has ended: the commands wait until it is started again and Ready.";
  const std::string allReady = "Every background instance is Ready.";
  const std::string specStart = "Potentially starting a spec render";
  const struct Case {
    const char* what;
    bool replacementHangs;
  } cases[] = {{"the replacement says Ready", false}, {"the replacement hangs before its Ready", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c != cases) {
      work = testhome::makeTempDir("work");
      mkdir((work + "/out").c_str(), 0700);
    }
    const size_t logStart = fgLog().size();
    auto logCountAfter = [&](const std::string& text) {
      const std::string log = fgLog();
      size_t n = 0;
      for (size_t at = log.find(text, logStart); at != std::string::npos; at = log.find(text, at + 1)) ++n;
      return n;
    };
    // The speculative render is off until the instance's input is full.
    writeSettings({{"ambrel.processes", "2"},
                   {"ambrel.logging", "1"},
                   {"ambrel.render.backupwarning", "0"},
                   {"ambrel.pro.spec.evaluation.delayInSeconds", "1"}});
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", projectJson(30, 100)));
    host.reset(new HostProcess({}));
    run("new " + work + "/project.json", 30);
    run("save " + projectPath(), 30);
    run("wait-menu " + fastRender + " enabled 180", 200);
    pid_t stopped = 0;
    ASSERT_TRUE(waitUntil([&] {
      stopped = testhome::backgroundInstance(fgLog().substr(logStart), 0);
      return stopped > 0 && testhome::backgroundInstance(fgLog().substr(logStart), 1) > 0;
    }, 120)) << fgLogTail();
    // Its input pipe shrunk to one page through the instance's own end, so
    // that some fifteen rounds fill it.
    {
      const std::string environ = testhome::readFile("/proc/" + std::to_string(stopped) + "/environ");
      const std::string name = "VEXO_BKGRND_INPUT_FD=";
      const size_t at = environ.find(name);
      ASSERT_NE(std::string::npos, at);
      const std::string end =
          "/proc/" + std::to_string(stopped) + "/fd/" + std::to_string(atoi(environ.c_str() + at + name.size()));
      const int input = open(end.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(input, 0) << end;
      EXPECT_EQ(4096, fcntl(input, F_SETPIPE_SZ, 4096));
      close(input);
    }
    ASSERT_EQ(0, kill(stopped, SIGSTOP));
    const std::string bgLogPath = logFile("ambPro2-bg-0.log");
    if (c.replacementHangs) {
      // The stopped instance writes nothing more; its replacement's first
      // line blocks on the pipe.
      unlink(bgLogPath.c_str());
      ASSERT_EQ(0, mkfifo(bgLogPath.c_str(), 0600));
    }
    const std::string full = "[0] (pid " + std::to_string(stopped) + ") the child's input is full";
    int rounds = 0;
    for (;; ++rounds) {
      ASSERT_LT(rounds, 100) << "the stopped instance's input never filled up\n" << fgLogTail();
      const size_t jobs = logCountAfter(ended);
      const size_t setUps = logCountAfter(setUp);
      ASSERT_NO_FATAL_FAILURE(run("menu " + fastRender, 120));
      ASSERT_TRUE(waitUntil([&] { return logCountAfter(setUp) > setUps || logCount(full) > 0; }, 120))
          << fgLogTail();
      if (logCount(full) > 0) break;
      ASSERT_NO_FATAL_FAILURE(run("menu " + stop, 120));
      ASSERT_TRUE(waitUntil([&] { return logCountAfter(ended) > jobs; }, 120)) << fgLogTail();
    }
    // From here on the composition is to be rendered speculatively.
    ASSERT_NO_FATAL_FAILURE(setSpeculativeRender());
    // The bound ends the instance, the job ends with the error, and the
    // plug-in hears of the end.
    ASSERT_TRUE(waitUntil([&] { return logCountAfter(ended) > size_t(rounds); }, 180)) << fgLogTail();
    ASSERT_TRUE(waitUntil([&] { return logCountAfter(gone) > 0; }, 60)) << fgLogTail();
    EXPECT_NE(std::string::npos, fgLog().find("Child process 0 (pid " + std::to_string(stopped) +
                                              ") has not read its input for 5 s", logStart));
    const size_t endAt = fgLog().find(gone, logStart);
    if (!c.replacementHangs) {
      // Enabled again only once every instance, the replacement too, is Ready.
      run("wait-menu " + fastRender + " enabled 240", 260);
      const std::string log = fgLog();
      const size_t readyAt = log.find(allReady, endAt);
      ASSERT_NE(std::string::npos, readyAt) << "enabled before the replacement's Ready\n" << log.substr(endAt);
      EXPECT_NE(std::string::npos, log.substr(endAt, readyAt - endAt).find("Background instance 0 is Ready."));
      EXPECT_EQ(std::string::npos, log.substr(endAt, readyAt - endAt).find(specStart))
          << "a speculative render was started before the replacement's Ready\n" << log.substr(endAt, readyAt - endAt);
    } else {
      // The replacement is started, and hangs.
      pid_t replacement = 0;
      ASSERT_TRUE(waitUntil([&] {
        replacement = testhome::backgroundInstance(fgLog().substr(endAt), 0);
        return replacement > 0;
      }, 120)) << fgLogTail();
      // Disabled still once its pause is long over.
      run("idle 12", 100);
      run("wait-menu " + fastRender + " disabled 0", 100);
      const std::string log = fgLog().substr(endAt);
      EXPECT_EQ(std::string::npos, log.find(allReady)) << log;
      EXPECT_EQ(std::string::npos, log.find(specStart)) << log;
      EXPECT_TRUE(processRuns(replacement));
    }
    // The job's own error row, and none of a speculative render.
    const std::string rows = history();
    size_t errors = 0;
    for (size_t at = rows.find("terminated unexpectedly"); at != std::string::npos;
         at = rows.find("terminated unexpectedly", at + 1))
      ++errors;
    EXPECT_EQ(1u, errors) << rows;
    std::cout << c.what << ": the input was full in round " << rounds + 1 << std::endl;
    quitAndCheckNothingLeft(stopped);
    if (c.replacementHangs) unlink(bgLogPath.c_str());
  }
}

// Background instance 0 killed at two moments: between two jobs, so that
// the next job's set-up goes to an instance that is gone and whose death
// no job heard of; and once a job has sent its set-up. Either way the job
// ends, as at the instance's death, instead of waiting for a set-up answer
// that never comes; the jobs after it run again once the instance is back.
TEST_F(SpecRenderJob, AnInstanceKilledAroundAJobNeverLeavesTheJobWaiting) {
  ASSERT_NO_FATAL_FAILURE(startHost(2, 10, 0));
  enum Moment { kBetweenJobs, kAfterItsSetup };
  const struct Case {
    const char* what;
    Moment moment;
  } cases[] = {
      {"killed as a job ended, before the next one began", kBetweenJobs},
      {"killed once the job sent its set-up", kAfterItsSetup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A running instance 0 and a job that has ended since it started.
    pid_t victim = 0;
    ASSERT_TRUE(waitUntil([&] {
      victim = testhome::backgroundInstance(fgLog(), 0);
      return victim > 0;
    }, 180)) << fgLogTail();
    const size_t done = logCount(kJobDone);
    ASSERT_TRUE(waitForLog(kJobDone, 180, done + 1)) << fgLogTail();
    const size_t mark = fgLog().size();
    const size_t ended = logCount(kJobDone);
    if (c.moment == kAfterItsSetup) {
      ASSERT_TRUE(waitForLogAfter(mark, "Setting up for TarkuSpeculativeRenderJob analysis", 180)) << fgLogTail();
    }
    ASSERT_EQ(0, kill(victim, SIGKILL));
    // The job that follows (or runs) ends: before the change a job whose
    // set-up could not be sent waited for its answer for good.
    ASSERT_TRUE(waitForLog(kJobDone, 180, ended + 1)) << fgLogTail();
    const std::string log = fgLog().substr(mark);
    const bool unreachable = log.find("could not be sent: it is not running.") != std::string::npos;
    std::cout << c.what << ": "
              << (unreachable ? "the set-up could not be sent; the job ended"
                              : log.find("A background instance of AE died during a render.") != std::string::npos
                                    ? "the job ended at the instance's death"
                                    : "the instance was back in time; the job ran")
              << std::endl;
    // Instance 0 comes back, and a later job gets its set-up answered.
    const size_t later = fgLog().size();
    ASSERT_TRUE(waitForLogAfter(later, "A Setup Render done occurred. We were in stage: 1", 180)) << fgLogTail();
  }
  host->send("quit\n");
  EXPECT_EQ(0, host->wait()) << host->output();
}

}  // namespace
