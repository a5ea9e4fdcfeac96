// The checks the render jobs make at their start, in real processes: the
// user's host with the plug-in and two background instances. A private
// temporary folder that cannot take the instances' work (read-only, or on a
// full file system) refuses the Quevane job and Commit To Disk before any
// item leaves or enters the host's queue, with an alert that names the
// folder and the reason (the event history lives in that folder). Another
// user's link at the project's name refuses Commit To Disk, the Quevane job
// (alerts) and the speculative render (a row of the event history, once)
// before anything is copied out of what the link leads to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "HostHarness.h"
#include "PlatformUtilities.h"
#include "SmallTmpfs.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSConfigHelper.h"
#include "TarkuPISSProjectKeys.h"
#include "TarkuPISSRenderQueue.h"
#include "TestComphost.h"
#include "TestFiles.h"

namespace {

using namespace pluginhost;
using testhome::listFolder;
using testhome::UnwritableFolder;

const std::string kCommit = "Ambrel Pro - Commit To Disk" + std::string(11, ' ') + "^\x11Space";
const std::string kQuevane = "Ambrel Pro - Quevane";

// Four layers over 20 frames; the one render item is queued and writes a
// PNG sequence.
const char kProject[] = R"({
  "items": [
    {"type": "solid", "name": "A", "width": 32, "height": 18, "color": [1, 0, 0], "pattern": "gradient"},
    {"type": "solid", "name": "B", "width": 32, "height": 18, "color": [0, 1, 0], "pattern": "rings"},
    {"type": "comp", "name": "Layers", "width": 32, "height": 18, "frameRate": 25, "duration": 20,
     "layers": [
       {"source": "A", "name": "L0", "duration": 20},
       {"source": "B", "name": "L1", "duration": 20},
       {"source": "A", "name": "L2", "duration": 20},
       {"source": "B", "name": "L3", "duration": 20}]}
  ],
  "activeItem": "Layers",
  "renderQueue": [
    {"comp": "Layers", "outputModules": [{"template": "PNG Sequence", "path": "out/frames/f_[###].png"}]}
  ]
})";

std::string hostPath(const std::string& posix) {
  char out[4096] = {0};
  EXPECT_TRUE(PlatformUtilities::PosixToCFM(posix.c_str(), out, sizeof out)) << posix;
  return out;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A job the user starts from the menu: what starts it and the name its
// refusals give it.
struct UserJob {
  const char* name;
  std::string script;  // the lines that start it (the layers selected first)
  const char* phrase;  // as the refusal names it
};

const std::vector<UserJob>& userJobs() {
  static const std::vector<UserJob> jobs = {
      {"Commit To Disk", "select Layers 1 2\nmenu " + kCommit, "Commit To Disk"},
      {"the Quevane job", "menu " + kQuevane, "the Quevane job"},
  };
  return jobs;
}

class StartChecks : public HostSession {
 protected:
  void SetUp() override {
    HostSession::SetUp();
    writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}});
    TarkuPISSConfig::initializePISSConfig();
    mkdir((work + "/out").c_str(), 0700);
    mkdir((work + "/out/frames").c_str(), 0700);
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", kProject));
  }
  std::string project() const { return work + "/Project.aep"; }
  void startHost() {
    host.reset(new HostProcess({}));
    run("new " + work + "/project.json", 30);
    run("save " + project(), 30);
    run("wait-menu " + kCommit + " enabled 90", 100);
    run("wait-menu " + kQuevane + " enabled 90", 100);
  }
  // The script's lines, each answered "ok".
  void runLines(const std::string& script) {
    size_t from = 0;
    while (from < script.size()) {
      const size_t end = script.find('\n', from);
      run(script.substr(from, end == std::string::npos ? std::string::npos : end - from), 60);
      if (end == std::string::npos) break;
      from = end + 1;
    }
  }
  // Nothing left the host's queue or entered it, nothing went into the
  // Quevane queue, and no job started.
  void expectNothingStarted(const std::string& what) {
    SCOPED_TRACE(what);
    const std::string info = rqInfo();
    EXPECT_NE(std::string::npos, info.find("1 \"Layers\" status 2")) << info;
    EXPECT_EQ(std::string::npos, info.find("2 \"Layers\"")) << info;
    TarkuPISSRenderQueue queue;
    ASSERT_TRUE(queue.StartTransaction());
    EXPECT_EQ(0, queue.NumberOfRenderQueueItemsInList());
    queue.CloseFileIfOpen();
    const std::string log = fgLog();
    EXPECT_EQ(std::string::npos, log.find("Copying:")) << log;
    EXPECT_EQ(std::string::npos, log.find("YAH! added a render queue item")) << log;
    EXPECT_EQ(std::string::npos, history().find("Quevane Started")) << history();
    EXPECT_EQ(std::string::npos, history().find("Render Started")) << history();
    EXPECT_EQ(std::string::npos, testhome::readFile(record).find("unanswered")) << testhome::readFile(record);
  }
  // Each job refused in turn while broken() holds the private temporary
  // folder; the alert names the folder and what it cannot take.
  void expectTemporaryFolderRefusals(const std::string& cannot, const std::function<void()>& breakFolder,
                                     const std::function<void()>& repairFolder) {
    const std::string tmp = getenv("TMPDIR");
    for (const UserJob& job : userJobs()) {
      SCOPED_TRACE(job.name);
      const std::string told = std::string("Ambrel Pro cannot perform ") + job.phrase +
                               " because your private temporary folder \"" + tmp + "\" " + cannot;
      const size_t before = recordCount(told);
      breakFolder();
      addAnswers("host | Ambrel Pro ~ because your private temporary folder | press=OK\n");
      runLines(job.script);
      repairFolder();
      EXPECT_EQ(before + 1, recordCount(told)) << testhome::readFile(record);
      expectNothingStarted(job.name);
    }
  }
};

// The private temporary folder made read-only (immutable) after the
// instances started.
TEST_F(StartChecks, AReadOnlyPrivateTemporaryFolderRefusesTheJobsAtTheirStart) {
  startHost();
  const std::string tmp = getenv("TMPDIR");
  std::unique_ptr<UnwritableFolder> closed;
  closed.reset(new UnwritableFolder(tmp));
  const bool usable = closed->usable();
  closed.reset();
  if (!usable) {
    EXPECT_EQ(0, host->finish("quit\n"));
    GTEST_SKIP() << "no way to keep new files out of a folder here";
  }
  expectTemporaryFolderRefusals(
      "cannot take a new file (", [&] { closed.reset(new UnwritableFolder(tmp)); }, [&] { closed.reset(); });
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// The private temporary folder on a small file system of its own, filled to
// the last block: an empty file still fits, data does not. Mounted in a
// mount namespace of this test's process that the host inherits.
TEST_F(StartChecks, AFullPrivateTemporaryFolderRefusesTheJobsAtTheirStart) {
  const std::string tmp = getenv("TMPDIR");
  std::string skip;
  ASSERT_NO_FATAL_FAILURE(testhome::mountSmallTmpfsOver(tmp, &skip));
  if (!skip.empty()) GTEST_SKIP() << skip;
  startHost();
  const std::string filler = tmp + "/filler";
  auto fill = [&] { testhome::fillToTheLastBlock(filler); };
  expectTemporaryFolderRefusals("cannot take data (No space left on device).", fill,
                                [&] { unlink(filler.c_str()); });
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// A Quevane job whose set-up failed (nothing queued in the host) tells so
// and writes no "Quevane Started" row after it.
TEST_F(StartChecks, AQuevaneJobWhoseSetUpFailedWritesNoStartedRow) {
  std::string json = kProject;
  const std::string item = "{\"comp\": \"Layers\", ";
  json.replace(json.find(item), item.size(), item + "\"status\": \"unqueued\", ");
  ASSERT_TRUE(testhome::writeFile(work + "/project.json", json));
  startHost();
  runLines("menu " + kQuevane);
  ASSERT_TRUE(waitForLog("TarkuQuevaneJob::~TarkuQuevaneJob() complete.", 120)) << fgLogTail();
  EXPECT_TRUE(waitUntil([&] { return history().find("No Queued items") != std::string::npos; }, 60)) << history();
  EXPECT_EQ(std::string::npos, history().find("Quevane Started")) << history();
  EXPECT_EQ(std::string::npos, history().find("Items added to Quevane Queue")) << history();
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// After the user saved the project in a folder others may write to, another
// user moved it aside and put a link of theirs at its name, leading to a
// private project of the user's in an owner-only folder. Commit To Disk and
// the Quevane job are refused at their start with an alert that names the
// project and the reason; the speculative render, which nobody asked for,
// tells it in one row of the event history however often it is tried.
// Nothing is copied out of the private project or written into it, and the
// host's queue keeps its item.
TEST_F(StartChecks, AnotherUsersLinkAtTheProjectsNameRefusesEveryJob) {
  if (geteuid() != 0) GTEST_SKIP() << "links of other users can be made only by the superuser";
  const uid_t kOther = 4252;
  writeSettings({{"ambrel.processes", "2"},
                 {"ambrel.logging", "1"},
                 {"ambrel.pro.spec.evaluation.delayInSeconds", "1"}});
  startHost();
  ASSERT_TRUE(waitForLog("The open project is tied to its file: " + project(), 60)) << fgLogTail();
  const std::string saved = testhome::readFile(project());
  ASSERT_EQ(0, chmod(work.c_str(), 0777));
  const std::string privateDir = work + "/private";
  ASSERT_EQ(0, mkdir(privateDir.c_str(), 0700));
  const std::string secret = privateDir + "/secret.aep";
  ASSERT_TRUE(testhome::writeFile(secret, saved));
  ASSERT_EQ(0, chmod(secret.c_str(), 0600));
  const std::string aside = work + "/aside.aep";
  ASSERT_EQ(0, rename(project().c_str(), aside.c_str()));
  ASSERT_EQ(0, symlink(secret.c_str(), project().c_str()));
  ASSERT_EQ(0, lchown(project().c_str(), kOther, kOther));
  auto refusal = [&](const char* phrase) {
    return std::string("Ambrel Pro will not perform ") + phrase + " of your project \"" + hostPath(project()) +
           "\" (nothing was copied or written): ";
  };
  auto expectPrivateProjectUntouched = [&] {
    EXPECT_TRUE(testhome::readFile(secret) == saved);
    EXPECT_EQ(std::vector<std::string>{"secret.aep"}, listFolder(privateDir));
  };

  for (const UserJob& job : userJobs()) {
    SCOPED_TRACE(job.name);
    const std::string told = refusal(job.phrase);
    addAnswers("host | Ambrel Pro ~ of your project | press=OK\n");
    runLines(job.script);
    EXPECT_EQ(1u, recordCount(told)) << testhome::readFile(record);
    // The reason names the link and its owner.
    std::string line;
    {
      const std::string rec = testhome::readFile(record);
      const size_t at = rec.find(told);
      ASSERT_NE(std::string::npos, at) << rec;
      line = rec.substr(at, rec.find('\n', at) - at);
    }
    EXPECT_NE(std::string::npos, line.find(project())) << line;
    EXPECT_NE(std::string::npos, line.find("4252")) << line;
    expectNothingStarted(job.name);
    expectPrivateProjectUntouched();
  }

  // The composition set to speculative render: the foreground tries the
  // job every second while the host is idle.
  {
    TarkuPISSProjectKeys keys(project().c_str());
    TarkuPISSCompKeys comp;
    comp.key = keys.key + TARKU_PISS_KEY_SEPARATOR + "Layers";
    comp.name = "Layers";
    comp.project = &keys;
    ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateCompIntegerSetting(&comp, "AmbrelProSpeculativeMode", 2));
  }
  // The history's page holds the text as markup: its words without the
  // quotes.
  const std::string told = "Ambrel Pro will not perform a speculative render of your project";
  const size_t tried = logCount("Potentially starting a spec render");
  ASSERT_TRUE(waitUntil([&] { return count(history(), told) >= 1; }, 120)) << history() << fgLogTail();
  ASSERT_TRUE(waitForLog("Potentially starting a spec render", 120, tried + 4)) << fgLogTail();
  EXPECT_EQ(1u, count(history(), told)) << history();
  const size_t at = history().find(told);
  EXPECT_NE(std::string::npos, history().find("4252", at)) << history();
  const std::string log = fgLog();
  EXPECT_EQ(std::string::npos, log.find("moving to File Generation Setup State")) << log;
  EXPECT_EQ(std::string::npos, bgLog(0).find("SpecRenderSetup")) << bgLog(0);
  EXPECT_EQ(0u, count(testhome::readFile(record), "a speculative render")) << testhome::readFile(record);
  expectNothingStarted("the speculative render");
  expectPrivateProjectUntouched();

  // Put back as it was, the speculative render runs again (and the next
  // refusal would be told again).
  ASSERT_EQ(0, unlink(project().c_str()));
  ASSERT_EQ(0, rename(aside.c_str(), project().c_str()));
  ASSERT_TRUE(waitForLog("moving to File Generation Setup State", 180)) << fgLogTail();
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

}  // namespace
