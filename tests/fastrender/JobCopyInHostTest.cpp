// The job's private copy of the project in real processes: the user's host
// with the plug-in and two background instances, the private temporary
// folder on a small file system of its own. The folder takes the start
// checks' probe but not the copy the host saves into it: Fast Render, the
// Quevane job and Commit To Disk each tell the user, in their alert, the
// folder and the system's reason, and change nothing (the project keeps
// its bytes, the host's queue its item, the Quevane queue stays empty).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "HostHarness.h"
#include "SmallTmpfs.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TestFiles.h"

namespace {

using namespace pluginhost;

const std::string kFastRender = "Ambrel - Fast Render";
const std::string kCommit = "Ambrel Pro - Commit To Disk" + std::string(11, ' ') + "^\x11Space";
const std::string kQuevane = "Ambrel Pro - Quevane";

// Four layers over 20 frames and one queued item that writes a PNG
// sequence, beside enough unused solids that the saved project takes some
// 400 KB: more than the folder is left with, while the start checks'
// probe (64 KB) still fits.
std::string projectJson() {
  std::ostringstream j;
  j << R"({
  "items": [
    {"type": "solid", "name": "A", "width": 32, "height": 18, "color": [1, 0, 0], "pattern": "gradient"},
    {"type": "solid", "name": "B", "width": 32, "height": 18, "color": [0, 1, 0], "pattern": "rings"},
    {"type": "comp", "name": "Layers", "width": 32, "height": 18, "frameRate": 25, "duration": 20,
     "layers": [
       {"source": "A", "name": "L0", "duration": 20},
       {"source": "B", "name": "L1", "duration": 20},
       {"source": "A", "name": "L2", "duration": 20},
       {"source": "B", "name": "L3", "duration": 20}]})";
  for (int i = 0; i < 2400; ++i)
    j << ",\n    {\"type\": \"solid\", \"name\": \"Unused " << i
      << R"(", "width": 32, "height": 18, "color": [0.5, 0.5, 0.5], "pattern": "flat"})";
  j << R"(
  ],
  "activeItem": "Layers",
  "renderQueue": [
    {"comp": "Layers", "outputModules": [{"template": "PNG Sequence", "path": "out/frames/f_[###].png"}]}
  ]
})";
  return j.str();
}

// What the folder is left with before each job.
const off_t kLeftFree = 160 * 1024;

class JobCopy : public HostSession {
 protected:
  void SetUp() override {
    HostSession::SetUp();
    writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}});
    TarkuPISSConfig::initializePISSConfig();
    mkdir((work + "/out").c_str(), 0700);
    mkdir((work + "/out/frames").c_str(), 0700);
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", projectJson()));
  }
  std::string project() const { return work + "/Project.aep"; }
  // The script's lines, each answered "ok".
  void runLines(const std::string& script) {
    std::istringstream in(script);
    for (std::string line; std::getline(in, line);) run(line, 60);
  }
  // Fills the folder's file system to its last block, then frees bytes of
  // it again: a file that takes more does not fit.
  static void leaveFree(const std::string& filler, off_t bytes) {
    ASSERT_NO_FATAL_FAILURE(testhome::fillToTheLastBlock(filler));
    struct stat st;
    ASSERT_EQ(0, stat(filler.c_str(), &st));
    ASSERT_GT(st.st_size, bytes);
    ASSERT_EQ(0, truncate(filler.c_str(), st.st_size - bytes));
  }
};

TEST_F(JobCopy, ACopyTheFullTemporaryFolderCannotTakeIsToldByTheFolderAndTheSystemsReason) {
  const std::string tmp = getenv("TMPDIR");
  std::string skip;
  ASSERT_NO_FATAL_FAILURE(testhome::mountSmallTmpfsOver(tmp, &skip));
  if (!skip.empty()) GTEST_SKIP() << skip;
  host.reset(new HostProcess({}));
  run("new " + work + "/project.json", 60);
  run("save " + project(), 60);
  run("wait-menu " + kFastRender + " enabled 90", 100);
  run("wait-menu " + kCommit + " enabled 90", 100);
  run("wait-menu " + kQuevane + " enabled 90", 100);
  const std::string saved = testhome::readFile(project());
  ASSERT_GT(saved.size(), size_t(2 * kLeftFree)) << "the project is too small to miss the folder's room";

  struct Job {
    const char* phrase;  // as the alert names the job
    std::string script;  // the lines that start it
    std::string answers;
    const char* ended;  // the foreground's log line at the job's end
  };
  const std::vector<Job> jobs = {
      {"a Fast Render", "menu " + kFastRender, "host | Ambrel Pro Fast Render ~ cannot perform | press=OK\n",
       "Vexo_RTFMJob::~Vexo_RTFMJob() complete."},
      {"the Quevane job", "menu " + kQuevane, "host | Ambrel Pro ~ cannot perform | press=OK\n",
       "TarkuQuevaneJob::~TarkuQuevaneJob() complete."},
      // The settings dialog adds the job's item before the copy is made.
      {"Commit To Disk", "select Layers 1 2\nmenu " + kCommit,
       "host | Ambrel Pro - Commit-To-Disk Settings | popup=1:1; press=Start\n"
       "host | Ambrel Pro ~ cannot perform | press=OK\n",
       "Vexo_RTFMJob::~Vexo_RTFMJob() complete."},
  };
  const std::string filler = tmp + "/filler";
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.phrase);
    const std::string told = std::string("Ambrel Pro cannot perform ") + job.phrase +
                             " because the copy of the project that the background instances open could not be "
                             "saved in the folder \"" + tmp + "\" (No space left on device).";
    const size_t toldBefore = recordCount(told);
    const size_t endedBefore = logCount(job.ended);
    ASSERT_NO_FATAL_FAILURE(leaveFree(filler, kLeftFree));
    addAnswers(job.answers);
    runLines(job.script);
    EXPECT_TRUE(waitForLog(job.ended, 120, endedBefore + 1)) << fgLogTail();
    unlink(filler.c_str());
    EXPECT_EQ(toldBefore + 1, recordCount(told)) << testhome::readFile(record);
    // The start checks let the job go on: the copy's own save failed.
    EXPECT_EQ(std::string::npos, testhome::readFile(record).find("private temporary folder \"" + tmp + "\" cannot"))
        << testhome::readFile(record);

    // Nothing changed: the project's file, the host's queued item (the
    // item Commit To Disk added is no longer queued), the Quevane queue.
    EXPECT_TRUE(testhome::readFile(project()) == saved) << "the project file changed";
    const std::string info = rqInfo();
    EXPECT_NE(std::string::npos, info.find("1 \"Layers\" status 2")) << info;
    EXPECT_EQ(std::string::npos, info.find("2 \"Layers\" status 2")) << info;
    TarkuPISSRenderQueue queue;
    ASSERT_TRUE(queue.StartTransaction());
    EXPECT_EQ(0, queue.NumberOfRenderQueueItemsInList());
    queue.CloseFileIfOpen();
    EXPECT_EQ(std::string::npos, fgLog().find("Copying:")) << fgLogTail();
    EXPECT_EQ(std::string::npos, fgLog().find("Starting Renderer.")) << fgLogTail();
    EXPECT_EQ(std::string::npos, testhome::readFile(record).find("unanswered")) << testhome::readFile(record);
  }
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

}  // namespace
