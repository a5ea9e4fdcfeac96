// The speculative render straight into the user's own image sequence, in
// real processes: the user's host with the plug-in and its background
// instances, composition "Main" set to speculative render through an
// output module that writes an image sequence, and the host left idle so
// that the plug-in starts a job every idle period.
//
// The host names the files of a sequence by the output name's frame field,
// and gives a name without one its own ("Main.png" -> "Main_00000.png",
// ...). The job finds its frames under those names: the first period
// renders every frame once, the next one finds them all and is up to date.
// In a team's share (2775, the user's group) a colleague's file, and in the
// user's own folder a FIFO or a link, at one frame's name cannot be written
// over: that frame is never handed out, no period is up to date while it
// stands, the user is told once which frame and why, and the thing at the
// name is left as it is. Once the name is free, the next period renders
// that frame alone and is up to date.
//
// The periods are told apart by the job's own log lines: every job ends
// with kJobDone.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "HostHarness.h"
#include "SpeculativeRenderMode.h"
#include "TarkuPISSConfigHelper.h"
#include "TarkuPISSProjectKeys.h"
#include "Vexo_BackgroundWorkers.h"

namespace {

using namespace pluginhost;

const char kJobDone[] = "TarkuSpeculativeRenderJob destructor complete.";
const char kUpToDate[] = "Results are up to date.  Nothing needs to be done";
const char kNotUpToDate[] = "Results are not up to date.";
const char kRowTitle[] = "Frames Not Written";
const int kFrames = 8;
const int kBlockedFrame = 3;
const uid_t kColleague = 4252;
const gid_t kTeam = 4254;

bool frameWorkersRegistered() {
  Vexo_BackgroundWorkerFactory factory;
  std::unique_ptr<Vexo_BackgroundPlugin::FrameRenderWorker> render(factory.createFrameRenderWorker());
  std::unique_ptr<Vexo_BackgroundPlugin::FrameEncoderWorker> encoder(factory.createFrameEncoderWorker());
  return render && encoder;
}

// Frame -> how often it was handed to an instance, in a piece of log.
std::map<int, int> framesHandedOut(const std::string& log) {
  std::map<int, int> frames;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find("] Sending Frame Render Request to instance ");
    if (at == std::string::npos) continue;
    const size_t open = line.rfind('[', at);
    if (open != std::string::npos) ++frames[atoi(line.c_str() + open + 1)];
  }
  return frames;
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

enum Blocker { kNothing, kColleaguesFile, kFifo, kLink };

struct SequenceCase {
  const char* name;
  const char* outputName;  // the composition's output name, as the settings window stores it
  const char* module;      // the output-module template: it writes an image sequence
  bool share;              // the output folder is a team's share (2775, root:team)
  Blocker blocker;         // what stands at frame kBlockedFrame's name before the first period
  const char* format;      // the host's file of frame %d in the output folder
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class SpecRenderSequence : public HostSession, public ::testing::WithParamInterface<SequenceCase> {
 protected:
  std::string projectPath() const { return work + "/Project.aep"; }
  std::string frameFile(int f) const {
    char name[256];
    snprintf(name, sizeof name, GetParam().format, f);
    return output + "/" + name;
  }
  bool isOwnFile(const std::string& path) const {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
  }
  // The composition's output: the folder, the module and the name.
  void setSequenceOutput() {
    ASSERT_NO_FATAL_FAILURE(specrendertest::setSpeculativeRender(projectPath()));
    TarkuPISSProjectKeys project(projectPath().c_str());
    TarkuPISSCompKeys comp;
    comp.key = project.key + TARKU_PISS_KEY_SEPARATOR + "Main";
    comp.name = "Main";
    comp.project = &project;
    ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateCompStringSetting(&comp, "SpecRenderOutputPath", output.c_str()));
    ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateCompStringSetting(&comp, "SpecRenderOutputModuleTemplate",
                                                                     GetParam().module));
    ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateCompStringSetting(&comp, "SpecRenderOutputFilename",
                                                                     GetParam().outputName));
  }
  // Waits (bounded) until the count of jobs ended reaches n.
  bool waitForJobs(size_t n, int seconds) { return waitForLog(kJobDone, seconds, n); }

  std::string output;
};

TEST_P(SpecRenderSequence, FramesAreFoundAsTheHostNamesThemAndAFrameThatCannotBeWrittenIsToldOnce) {
  if (!frameWorkersRegistered()) GTEST_SKIP() << "the frame workers are not registered in this build";
  const SequenceCase& c = GetParam();
  if ((c.share || c.blocker == kColleaguesFile) && geteuid() != 0)
    GTEST_SKIP() << "a team's share with a colleague's file can be made only by the superuser";

  output = work + (c.share ? "/share" : "/frames");
  ASSERT_EQ(0, mkdir(output.c_str(), 0700));
  if (c.share) {
    ASSERT_EQ(0, chown(output.c_str(), 0, kTeam));
    ASSERT_EQ(0, chmod(output.c_str(), 02775));
  }
  // What stands at the blocked frame's name, and how it looked.
  const std::string blocked = frameFile(kBlockedFrame);
  const std::string elsewhere = work + "/elsewhere.png";
  const std::string colleaguesText = "the colleague's frame";
  switch (c.blocker) {
    case kNothing:
      break;
    case kColleaguesFile:
      ASSERT_TRUE(testhome::writeFile(blocked, colleaguesText));
      ASSERT_EQ(0, chown(blocked.c_str(), kColleague, kTeam));
      ASSERT_EQ(0, chmod(blocked.c_str(), 0664));
      break;
    case kFifo:
      ASSERT_EQ(0, mkfifo(blocked.c_str(), 0600));
      break;
    case kLink:
      ASSERT_TRUE(testhome::writeFile(elsewhere, "the user's other file"));
      ASSERT_EQ(0, symlink(elsewhere.c_str(), blocked.c_str()));
      break;
  }
  struct stat before = {};
  if (c.blocker != kNothing) {
    ASSERT_EQ(0, lstat(blocked.c_str(), &before));
  }

  writeSettings({{"ambrel.processes", "3"},
                 {"ambrel.logging", "1"},
                 {"ambrel.dev.logging", "1"},
                 {"ambrel.pro.spec.evaluation.delayInSeconds", "1"}});
  ASSERT_NO_FATAL_FAILURE(setSequenceOutput());
  ASSERT_TRUE(testhome::writeFile(work + "/project.json", R"({"activeItem": "Main", "items": [)" +
                                                               grainAndMainItems(32, 18, kFrames, 0) + "]}"));
  host.reset(new HostProcess({}));
  run("new " + work + "/project.json", 60);
  run("save " + projectPath(), 60);

  if (c.blocker == kNothing) {
    // The first period renders every frame once under the host's names and
    // is up to date once they are all written; the next one finds them all
    // and renders nothing.
    ASSERT_TRUE(waitForLog(kUpToDate, 400, 2)) << fgLogTail();
    const std::string log = fgLog();
    const size_t firstEnd = log.find(kJobDone);
    ASSERT_NE(std::string::npos, firstEnd);
    const std::string first = log.substr(0, firstEnd);
    EXPECT_NE(std::string::npos, first.find(kUpToDate)) << first;
    const std::map<int, int> sent = framesHandedOut(first);
    EXPECT_EQ(size_t(kFrames), sent.size()) << first;
    for (const auto& entry : sent) EXPECT_EQ(1, entry.second) << "frame " << entry.first;
    for (int f = 0; f < kFrames; ++f) EXPECT_TRUE(isOwnFile(frameFile(f))) << frameFile(f);
    EXPECT_NE(std::string::npos, log.find("Seeking frame:[0] file:[" + frameFile(0) + "]")) << first;
    EXPECT_EQ(std::string::npos, log.find("file:[]")) << first;
    const size_t secondUpToDate = log.find(kUpToDate, firstEnd);
    ASSERT_NE(std::string::npos, secondUpToDate);
    EXPECT_TRUE(framesHandedOut(log.substr(firstEnd, secondUpToDate - firstEnd)).empty())
        << log.substr(firstEnd, secondUpToDate - firstEnd);
    EXPECT_EQ(0u, countOf(history(), kRowTitle)) << history();
    std::cout << "ROW | " << c.name << " | frames found: " << kFrames << " of " << kFrames << " | up to date: yes"
              << " | handed out in the first period: " << sent.size() << " | told: nothing" << std::endl;
    EXPECT_EQ(0, host->finish("quit\n")) << host->output();
    return;
  }

  // The period that finds the name taken tells the user; two more periods
  // follow it.
  ASSERT_TRUE(waitUntil([&] { return countOf(history(), kRowTitle) > 0; }, 400)) << fgLogTail();
  const size_t told = logCount(kJobDone);
  ASSERT_TRUE(waitForJobs(told + 3, 300)) << fgLogTail();
  std::string log = fgLog();
  const size_t upToDateWhileTaken = countOf(log, kUpToDate);
  EXPECT_EQ(0u, upToDateWhileTaken) << "a period with a frame not written was up to date";
  EXPECT_NE(std::string::npos, log.find(kNotUpToDate));
  EXPECT_EQ(std::string::npos, log.find("file:[]")) << "a frame's file was looked for under no name";
  // Told once: one row naming the frame's file and the reason.
  const std::string rows = history();
  EXPECT_EQ(1u, countOf(rows, kRowTitle)) << rows;
  const char* reason = c.blocker == kColleaguesFile ? "another user's file is at that name"
                       : c.blocker == kFifo         ? "a FIFO is at that name"
                                                    : "a link is at that name";
  EXPECT_NE(std::string::npos, rows.find(blocked)) << rows;
  std::string shown = reason;  // as the history's page writes it
  const size_t quote = shown.find('\'');
  if (quote != std::string::npos) shown.replace(quote, 1, "&#39;");
  EXPECT_NE(std::string::npos, rows.find(shown)) << rows;
  // And one notice at the status icon.
  EXPECT_EQ(1u, countOf(log, "Ambrel Pro could not write every frame of \"Main\". See the Event History."));
  // The frame was never handed out, in any period; every other frame was,
  // once, in the first.
  const std::map<int, int> sent = framesHandedOut(log);
  EXPECT_EQ(0u, sent.count(kBlockedFrame)) << "the frame whose name is taken was handed out";
  for (int f = 0; f < kFrames; ++f) {
    if (f == kBlockedFrame) continue;
    EXPECT_EQ(1, sent.count(f) ? sent.at(f) : 0) << "frame " << f;
    EXPECT_TRUE(isOwnFile(frameFile(f))) << frameFile(f);
  }
  // What stands at the name is left as it is.
  struct stat after = {};
  ASSERT_EQ(0, lstat(blocked.c_str(), &after));
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mode, after.st_mode);
  EXPECT_EQ(before.st_uid, after.st_uid);
  EXPECT_EQ(before.st_size, after.st_size);
  if (c.blocker == kColleaguesFile) {
    EXPECT_EQ(colleaguesText, testhome::readFile(blocked));
  }
  const size_t periods = logCount(kJobDone);

  // The name is freed (the colleague takes the file away): the next period
  // renders that frame alone and the one after it is up to date.
  const size_t mark = fgLog().size();
  ASSERT_EQ(0, unlink(blocked.c_str()));
  ASSERT_TRUE(waitUntil([&] { return fgLog().find(kUpToDate, mark) != std::string::npos; }, 400)) << fgLogTail();
  log = fgLog().substr(mark);
  const std::map<int, int> again = framesHandedOut(log.substr(0, log.find(kUpToDate)));
  EXPECT_EQ(1, again.count(kBlockedFrame) ? again.at(kBlockedFrame) : 0) << log;
  for (const auto& entry : again)
    EXPECT_TRUE(entry.first == kBlockedFrame || entry.first == 0) << "frame " << entry.first;
  EXPECT_TRUE(isOwnFile(blocked));
  EXPECT_EQ(1u, countOf(history(), kRowTitle)) << history();
  int found = 0;
  for (int f = 0; f < kFrames; ++f) found += f != kBlockedFrame && isOwnFile(frameFile(f));
  const bool leftAsItWas = before.st_ino == after.st_ino && before.st_uid == after.st_uid &&
                           before.st_mode == after.st_mode && before.st_size == after.st_size;
  std::cout << "ROW | " << c.name << " | frames found: " << found << " of " << kFrames - 1
            << " writable while the name was taken | periods up to date while taken: " << upToDateWhileTaken
            << " of " << periods << " | frame " << kBlockedFrame << " handed out while taken: "
            << (sent.count(kBlockedFrame) ? sent.at(kBlockedFrame) : 0) << " times | told: " << countOf(rows, kRowTitle)
            << " row (" << reason << ") | left as it was: " << (leftAsItWas ? "yes" : "no")
            << " | once freed: frame " << kBlockedFrame << " handed out "
            << (again.count(kBlockedFrame) ? again.at(kBlockedFrame) : 0) << " time(s), then up to date" << std::endl;
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

const SequenceCase kCases[] = {
    {"user's folder, name without a frame field", "Main.png", "PNG Sequence", false, kNothing, "Main_%05d.png"},
    {"user's folder, name with a frame field", "Main_[####].png", "PNG Sequence", false, kNothing, "Main_%04d.png"},
    {"2775 share, name without a frame field, a colleague's file at a frame's name", "Main.png", "PNG Sequence",
     true, kColleaguesFile, "Main_%05d.png"},
    {"2775 share, name with a frame field, a colleague's file at a frame's name", "Main_[####].tif", "TIFF Sequence",
     true, kColleaguesFile, "Main_%04d.tif"},
    {"user's folder, name without a frame field, a FIFO at a frame's name", "Main.png", "PNG Sequence", false, kFifo,
     "Main_%05d.png"},
    {"user's folder, name without a frame field, a link at a frame's name", "Main.png", "PNG Sequence", false, kLink,
     "Main_%05d.png"},
};

std::string caseName(const ::testing::TestParamInfo<SequenceCase>& info) {
  static const char* const names[] = {"NoFieldInUsersFolder",         "FieldInUsersFolder",
                                      "NoFieldInShareColleaguesFile", "FieldInShareColleaguesFile",
                                      "NoFieldFifoAtAFramesName",     "NoFieldLinkAtAFramesName"};
  return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Outputs, SpecRenderSequence, ::testing::ValuesIn(kCases), caseName);

}  // namespace
