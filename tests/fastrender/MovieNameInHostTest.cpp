// A movie is written whole into a new file that takes the output's name
// only when it is finished; in a folder with the sticky bit another user's
// file (or link) at that name cannot be replaced by the user, and a folder
// at that name (even an empty one of the user's own) is never replaced. The
// jobs that render movies by the background instances, Fast Render and the
// Quevane job, refuse such an item at their start, before any frame, with
// an alert that names the output path and the reason; the host's queue
// keeps the item and what stands at the name stays as it was. Real
// processes: the user's host with the plug-in and two background instances.
//
// The test runs as the superuser, who may replace anything anywhere; the
// host and everything it starts run without the right to act as any file's
// owner (dropped from the test process's bounding set before the host
// starts), as a plain user does.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "HostHarness.h"
#include "PlatformUtilities.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TestFiles.h"

namespace {

using namespace pluginhost;

const std::string kFastRender = "Ambrel - Fast Render";
const std::string kQuevane = "Ambrel Pro - Quevane";
const uid_t kOther = 4252;  // the owner of what stands at the movie's name
const uid_t kThird = 4253;  // the owner of the shared folder

std::string hostPath(const std::string& posix) {
  char out[4096] = {0};
  EXPECT_TRUE(PlatformUtilities::PosixToCFM(posix.c_str(), out, sizeof out)) << posix;
  return out;
}

// Whether the process's effective capabilities hold the right to act as
// any file's owner ("CapEff" of its status).
bool mayActAsAnyOwner(pid_t pid) {
  std::istringstream in(testhome::readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 7, "CapEff:") != 0) continue;
    const unsigned long long caps = std::stoull(line.substr(7), nullptr, 16);
    return (caps >> CAP_FOWNER) & 1;
  }
  return true;
}

// One queued item over ten small frames, writing the movie shared/film.mov.
std::string projectJson() {
  return R"({"items": [)" + grainAndMainItems(32, 18, 10, 0) + R"(],
  "renderQueue": [{"comp": "Main", "outputModules": [{"template": "Lossless", "path": "shared/film.mov"}]}]})";
}

class MovieName : public HostSession {
 protected:
  void SetUp() override {
    HostSession::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "files of other users can be made only by the superuser";
    if (prctl(PR_CAPBSET_DROP, CAP_FOWNER, 0, 0, 0) != 0)
      GTEST_SKIP() << "the right to act as any file's owner cannot be withheld from the host here";
    writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}});
    TarkuPISSConfig::initializePISSConfig();
    // The shared folder: anybody may make files in it, only their owners
    // may replace them.
    shared = work + "/shared";
    ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
    ASSERT_EQ(0, chmod(shared.c_str(), 01777));
    ASSERT_EQ(0, chown(shared.c_str(), kThird, kThird));
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", projectJson()));
  }
  void TearDown() override {
    // The folder the test's again, so that its home can be removed.
    if (!shared.empty()) chown(shared.c_str(), 0, 0);
    HostSession::TearDown();
  }
  std::string movie() const { return shared + "/film.mov"; }
  std::string hostLog() const { return work + "/host.log"; }
  void startHost() {
    host.reset(new HostProcess({"--log", hostLog()}));
    run("new " + work + "/project.json", 30);
    run("save " + work + "/Project.aep", 30);
    run("wait-menu " + kFastRender + " enabled 90", 100);
    run("wait-menu " + kQuevane + " enabled 90", 100);
  }
  // Nothing was rendered, by the instances or by the host, nothing left the
  // host's queue or entered the Quevane queue, and no job started.
  void expectNothingRendered() {
    const std::string info = rqInfo();
    EXPECT_NE(std::string::npos, info.find("1 \"Main\" status 2")) << info;
    EXPECT_EQ(std::string::npos, info.find("2 \"Main\"")) << info;
    EXPECT_EQ(std::string::npos, testhome::readFile(hostLog()).find("render queue: ")) << testhome::readFile(hostLog());
    const std::string log = fgLog();
    EXPECT_EQ(std::string::npos, log.find("Sending a VexoProtocolRenderItemEvent")) << log;
    EXPECT_EQ(std::string::npos, log.find("Sending Frame Render Request")) << log;
    EXPECT_EQ(std::string::npos, log.find("Copying:")) << log;
    TarkuPISSRenderQueue queue;
    ASSERT_TRUE(queue.StartTransaction());
    EXPECT_EQ(0, queue.NumberOfRenderQueueItemsInList());
    queue.CloseFileIfOpen();
    EXPECT_EQ(std::string::npos, history().find("Render Started")) << history();
    EXPECT_EQ(std::string::npos, history().find("Quevane Started")) << history();
    EXPECT_EQ(std::string::npos, testhome::readFile(record).find("unanswered")) << testhome::readFile(record);
  }
  std::string shared;
};

TEST_F(MovieName, WhatAMovieCannotReplaceAtItsNameRefusesTheJobsAtTheirStart) {
  startHost();
  ASSERT_FALSE(mayActAsAnyOwner(host->pid())) << "the host may act as any file's owner";
  struct Job {
    const char* name;
    std::string menu;
    const char* answer;  // the refusal's dialog
    const char* phrase;  // as the refusal names the job
    const char* ended;   // logged once the refused job is gone
  };
  const std::vector<Job> jobs = {
      {"Fast Render", kFastRender, "host | Ambrel Pro Fast Render | press=OK\n", "a Fast Render",
       "Vexo_RTFMJob::~Vexo_RTFMJob() complete."},
      {"the Quevane job", kQuevane, "host | Ambrel Pro ~ of render queue item | press=OK\n", "the Quevane job",
       "TarkuQuevaneJob::~TarkuQuevaneJob() complete."},
  };
  struct Entry {
    const char* what;
    enum Kind { kFile, kLink, kFolder } kind;
    uid_t owner;
    const char* reason;
  };
  const std::vector<Entry> entries = {
      {"another user's file", Entry::kFile, kOther,
       "a file of another user (user id 4252) stands at its name, in a folder that lets only the owner replace it."},
      {"another user's link", Entry::kLink, kOther,
       "a symbolic link of another user (user id 4252) stands at its name, in a folder that lets only the owner "
       "replace it."},
      {"an empty folder of the user's own", Entry::kFolder, 0,
       "a folder stands at its name (Is a directory), and a movie never replaces a folder."},
  };
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.what);
    testhome::removeTree(movie());
    if (entry.kind == Entry::kLink) {
      ASSERT_EQ(0, symlink("their-film.mov", movie().c_str()));
    } else if (entry.kind == Entry::kFolder) {
      ASSERT_EQ(0, mkdir(movie().c_str(), 0755));
    } else {
      ASSERT_TRUE(testhome::writeFile(movie(), "their movie"));
      ASSERT_EQ(0, chmod(movie().c_str(), 0666));
    }
    ASSERT_EQ(0, lchown(movie().c_str(), entry.owner, entry.owner));
    for (const Job& job : jobs) {
      SCOPED_TRACE(job.name);
      const std::string told = std::string("Ambrel Pro will not perform ") + job.phrase +
                               " of render queue item 1 (nothing was rendered): its movie \"" + hostPath(movie()) +
                               "\" (output module 1) could not take its name when finished: " + entry.reason;
      const size_t before = recordCount(told);
      const size_t ended = logCount(job.ended);
      addAnswers(job.answer);
      // The host's answer to an earlier line of the same text is in its
      // output already: the job's end tells when this one is done.
      host->send("menu " + job.menu + "\n");
      ASSERT_TRUE(waitForLog(job.ended, 120, ended + 1)) << fgLogTail();
      EXPECT_EQ(before + 1, recordCount(told)) << testhome::readFile(record);
      expectNothingRendered();
      struct stat st;
      ASSERT_EQ(0, lstat(movie().c_str(), &st));
      EXPECT_EQ(entry.owner, st.st_uid);
      if (entry.kind == Entry::kFile) {
        EXPECT_EQ("their movie", testhome::readFile(movie()));
      }
      if (entry.kind == Entry::kFolder) {
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_TRUE(testhome::listFolder(movie()).empty());
      }
    }
  }
  // Without it, the movie is rendered and takes its name.
  testhome::removeTree(movie());
  struct stat gone;
  ASSERT_NE(0, lstat(movie().c_str(), &gone));
  addAnswers("host | Ambrel Backups | press=index:0\n");
  const size_t ended = logCount("Vexo_RTFMJob::~Vexo_RTFMJob() complete.");
  run("menu " + kFastRender, 60);
  ASSERT_TRUE(waitForLog("Vexo_RTFMJob::~Vexo_RTFMJob() complete.", 180, ended + 1)) << fgLogTail();
  EXPECT_NE(std::string::npos, rqInfo().find("1 \"Main\" status 6")) << rqInfo();
  struct stat st;
  ASSERT_EQ(0, stat(movie().c_str(), &st));
  EXPECT_EQ(0u, st.st_uid);
  EXPECT_GT(st.st_size, 100);
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

}  // namespace
