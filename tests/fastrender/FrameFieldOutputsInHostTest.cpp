// What the render jobs write, delete and report for two kinds of output
// names, in real processes: the user's host with the plug-in and two
// background instances renders by Fast Render, by the Quevane job and by
// Commit To Disk, and comphost alone renders the same project.
//
// A movie whose name holds a frame field ("main_[###].mov"): a movie's
// format makes one file at its name, brackets and all, as comphost alone
// writes it. The jobs write (or replace) that one file and never touch the
// user's files under numbered names ("main_000.mov" ...).
//
// An image sequence into a shared folder where other users' entries stand
// at some frames' names: a frame the job cannot write fails the item, with
// the frame's name and the reason, and what stands there stays as it was.
// The test runs as the superuser, who may make other users' files; the
// host and everything it starts run without the right to act as any file's
// owner (dropped from the test process's bounding set before the host
// starts), as a plain user does.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HostHarness.h"
#include "RenderAlone.h"
#include <stdio.h>
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuPISSRenderQueueItem.h"
#include "TarkuQuevaneRecords.h"
#include "TestFiles.h"

namespace {

using namespace pluginhost;

const std::string kFastRender = "Ambrel - Fast Render";
const std::string kQuevane = "Ambrel Pro - Quevane";
const std::string kCommit = "Ambrel Pro - Commit To Disk" + std::string(11, ' ') + "^\x11Space";
const uid_t kOther = 65534;  // the owner of what stands at the frames' names
const uid_t kThird = 4253;   // the owner of the shared folders

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

struct Entry {
  bool exists = false;
  ino_t inode = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  std::string content;  // a file's bytes, a link's target
};

Entry entryAt(const std::string& path) {
  Entry e;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return e;
  e.exists = true;
  e.inode = st.st_ino;
  e.mode = st.st_mode;
  e.owner = st.st_uid;
  if (S_ISREG(st.st_mode)) {
    e.content = testhome::readFile(path);
  } else if (S_ISLNK(st.st_mode)) {
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n > 0) e.content.assign(target, size_t(n));
  }
  return e;
}

bool sameEntry(const Entry& a, const Entry& b) {
  return a.exists == b.exists && a.inode == b.inode && a.mode == b.mode && a.owner == b.owner &&
         a.content == b.content;
}

// The status of every item stored in the Quevane queue and its history.
std::vector<std::string> storedStatuses() {
  std::vector<std::string> out;
  for (bool history : {false, true}) {
    std::unique_ptr<TarkuPISSRenderQueue> queue(history ? new TarkuPISSRenderQueueHistory()
                                                        : new TarkuPISSRenderQueue());
    if (!queue->StartTransaction()) continue;
    queue->CloseFileIfOpen();
    queue->PrepareRenderQueueList();
    while (TarkuPISSRenderQueueItem* item = queue->GetNextRenderQueueItemInList())
      out.push_back(TarkuQVQGetStatus(item));
  }
  return out;
}

// ---------------------------------------------------------------------------
// A movie named with a frame field

const int kMovieFrames = 24;
const char kEarlierMovie[] = "an earlier movie at the name, brackets and all\n";

struct MovieCase {
  const char* folder;
  bool earlier;   // an earlier file at the movie's name
  bool numbered;  // the user's own files at the numbered names
};

const MovieCase kMovieCases[] = {
    {"none", false, false},
    {"earlier", true, false},
    {"numbered", false, true},
};

// name: the movie's file name, holding a frame field of three digits.
std::string numberedName(const std::string& name, int n) {
  char digits[8];
  snprintf(digits, sizeof digits, "%03d", n);
  const size_t open = name.find('[');
  return name.substr(0, open) + digits + name.substr(name.find(']') + 1);
}

std::string usersOwn(int n) { return "the user's own file " + std::to_string(n) + "\n"; }

// The case's folder below root, with what the case puts there first.
void makeMovieCase(const std::string& root, const MovieCase& c, const std::string& name) {
  const std::string d = root + "/" + c.folder;
  ASSERT_EQ(0, mkdir(d.c_str(), 0700)) << d;
  if (c.earlier) {
    ASSERT_TRUE(testhome::writeFile(d + "/" + name, kEarlierMovie));
  }
  for (int n = 0; c.numbered && n < kMovieFrames; ++n) {
    ASSERT_TRUE(testhome::writeFile(d + "/" + numberedName(name, n), usersOwn(n)));
  }
}

std::map<std::string, Entry> entriesOf(const std::string& folder) {
  std::map<std::string, Entry> out;
  for (const std::string& name : testhome::listFolder(folder)) out[name] = entryAt(folder + "/" + name);
  return out;
}

// After the render: the one movie at its name, as comphost alone writes it
// (alone: the folder comphost alone wrote, or empty), and the user's
// numbered files as they were (before: the folder's entries before).
void expectOneMovieAtItsName(const std::string& folder, const MovieCase& c, const std::string& name,
                             const std::map<std::string, Entry>& before, const std::string& alone) {
  SCOPED_TRACE(folder);
  std::vector<std::string> expected = {name};
  if (c.numbered)
    for (int n = 0; n < kMovieFrames; ++n) expected.push_back(numberedName(name, n));
  EXPECT_EQ(sorted(expected), sorted(testhome::listFolder(folder)));
  const std::string movie = testhome::readFile(folder + "/" + name);
  EXPECT_GT(movie.size(), 1000u) << "no movie at " << name;
  EXPECT_EQ("ftyp", movie.substr(4, 4)) << "no movie at " << name;
  if (!alone.empty()) {
    EXPECT_TRUE(movie == testhome::readFile(alone + "/" + name)) << "not as comphost alone writes it";
  }
  if (c.earlier) {
    EXPECT_NE(kEarlierMovie, movie) << "the earlier file at the movie's name was left as it was";
  }
  for (const auto& b : before) {
    if (b.first == name) continue;
    EXPECT_TRUE(sameEntry(b.second, entryAt(folder + "/" + b.first))) << b.first << " of the user's was touched";
  }
}

const char kMovieName[] = "main_[###].mov";

std::string movieProjectJson() {
  std::ostringstream j;
  j << R"({"items": [)" << grainAndMainItems(48, 32, kMovieFrames, 0) << R"(], "activeItem": "Main",
  "renderQueue": [)";
  for (const MovieCase& c : kMovieCases) {
    j << (&c == kMovieCases ? "" : ",") << R"({"comp": "Main", "outputModules": [{"template": "Lossless", "path": ")"
      << c.folder << "/" << kMovieName << R"("}]})";
  }
  j << "]}";
  return j.str();
}

void makeMovieFolders(const std::string& root) {
  for (const MovieCase& c : kMovieCases) ASSERT_NO_FATAL_FAILURE(makeMovieCase(root, c, kMovieName));
}

struct Job {
  const char* name;
  const char* menu;
  const char* end;  // the job's last log line
};

void PrintTo(const Job& job, std::ostream* os) { *os << job.name; }

const Job kJobs[] = {
    {"FastRender", "Ambrel - Fast Render", "Vexo_RTFMJob::~Vexo_RTFMJob() complete."},
    {"Quevane", "Ambrel Pro - Quevane", "TarkuQuevaneJob::~TarkuQuevaneJob() complete."},
};

class MovieNamedWithFrameField : public HostSession, public ::testing::WithParamInterface<Job> {
 protected:
  void SetUp() override {
    HostSession::SetUp();
    writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}});
    // The notice about the project's numbered backup, at a Fast Render.
    addAnswers("host | Ambrel Backups | press=index:0\n");
  }
};

TEST_P(MovieNamedWithFrameField, TheJobWritesOneMovieAtItsNameAndLeavesTheNumberedNames) {
  const Job& job = GetParam();
  const std::string alone = work + "/alone";
  ASSERT_NO_FATAL_FAILURE(renderAloneInHost(alone, movieProjectJson(), makeMovieFolders));
  std::map<std::string, std::map<std::string, Entry>> aloneBefore;
  for (const MovieCase& c : kMovieCases) {
    // comphost alone: one movie at the name, the numbered names untouched.
    std::map<std::string, Entry> none;
    ASSERT_NO_FATAL_FAILURE(expectOneMovieAtItsName(alone + "/" + c.folder, c, kMovieName, none, ""));
  }

  ASSERT_NO_FATAL_FAILURE(makeMovieFolders(work));
  std::map<std::string, std::map<std::string, Entry>> before;
  for (const MovieCase& c : kMovieCases) before[c.folder] = entriesOf(work + "/" + c.folder);
  ASSERT_TRUE(testhome::writeFile(work + "/project.json", movieProjectJson()));
  host.reset(new HostProcess({}));
  run("new " + work + "/project.json", 30);
  run("save " + work + "/Project.aep", 30);
  const size_t logStart = fgLog().size();
  run("wait-menu " + std::string(job.menu) + " enabled 90", 100);
  run("menu " + std::string(job.menu), 60);
  ASSERT_TRUE(waitForLog(job.end, 300)) << fgLogTail();
  const std::string log = fgLog().substr(logStart);

  if (std::string(job.name) == "FastRender") {
    const std::string info = rqInfoOnce({"1 \"Main\" status 6", "2 \"Main\" status 6", "3 \"Main\" status 6"}, 120);
    for (int k = 1; k <= 3; ++k)
      EXPECT_NE(std::string::npos, info.find(std::to_string(k) + " \"Main\" status 6")) << info;
  } else {
    EXPECT_EQ(std::vector<std::string>(3, "Done"), storedStatuses());
  }
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
  for (const MovieCase& c : kMovieCases)
    expectOneMovieAtItsName(work + "/" + c.folder, c, kMovieName, before[c.folder], alone + "/" + c.folder);
  // Each movie went through the frame hand-over, never whole to every
  // instance as a sequence would.
  EXPECT_EQ(std::string::npos, log.find("Sending a VexoProtocolRenderItemEvent")) << log;
}

INSTANTIATE_TEST_SUITE_P(Jobs, MovieNamedWithFrameField, ::testing::ValuesIn(kJobs),
                         [](const ::testing::TestParamInfo<Job>& info) { return std::string(info.param.name); });

// Commit To Disk keeps a frame field in a movie's chosen name when it is
// not the one the dialog itself adds ("_[#####]"): the commit writes the
// one movie at that name and imports it.
TEST_F(MovieNamedWithFrameField, CommitToDiskWritesOneMovieAtItsNameAndLeavesTheNumberedNames) {
  const std::string name = "main[###].mov";
  for (const MovieCase& c : kMovieCases) {
    SCOPED_TRACE(c.folder);
    const std::string d = work + "/commit-" + c.folder;
    ASSERT_EQ(0, mkdir(d.c_str(), 0700));
    ASSERT_NO_FATAL_FAILURE(makeMovieCase(d, c, name));
    const std::string out = d + "/" + c.folder;
    const std::map<std::string, Entry> before = entriesOf(out);
    ASSERT_TRUE(testhome::writeFile(d + "/project.json", R"({"items": [)" +
                                                             grainAndMainItems(48, 32, kMovieFrames, 0) +
                                                             R"(], "activeItem": "Main", "renderQueue": []})"));
    // "Lossless", the chosen name main[###].mov.
    addAnswers("host | Ambrel Pro - Commit-To-Disk Settings | popup=1:1; click=link; press=Start\n"
               "host | Output Committed Layers To: | choose=" + out + "/" + name + "\n");
    host.reset(new HostProcess({}));
    run("new " + d + "/project.json", 30);
    run("save " + d + "/Project.aep", 30);
    const size_t logStart = fgLog().size();
    const size_t ended = logCount("Vexo_RTFMJob::cleanup() Done");
    run("wait-menu " + kCommit + " enabled 120", 130);
    run("select Main 0", 30);
    run("menu " + kCommit, 60);
    ASSERT_TRUE(waitForLog("Vexo_RTFMJob::cleanup() Done", 300, ended + 1)) << fgLogTail();
    EXPECT_EQ(0, host->finish("quit\n")) << host->output();
    const std::string log = fgLog().substr(logStart);
    EXPECT_NE(std::string::npos, log.find("Commit To Disk: We're finished our Render.")) << log;
    EXPECT_NE(std::string::npos, log.find("replacePlaceholderFootage( " )) << log;
    EXPECT_NE(std::string::npos, log.find(") MOV")) << "the movie was imported as a sequence: " << log;
    expectOneMovieAtItsName(out, c, name, before, "");
  }
}

// ---------------------------------------------------------------------------
// Frames whose names other users' entries hold

const int kSequenceFrames = 8;

struct Share {
  const char* name;
  mode_t mode;
  // What another user has at frames 1 to 4 ('f' file, 'p' pipe, 'l' link,
  // 'd' folder, '-' nothing).
  const char* taken;
  int firstTaken;     // the frame the failure names
  const char* reason;  // what it says of it
  int count;          // how many frames cannot be written
};

const Share kShares[] = {
    // Only an entry's owner may remove it: none of the four can go.
    {"sticky", 01777, "fpld", 1, "another user's file stands at its name and cannot be removed (Operation not permitted)",
     4},
    // Anybody may remove entries: the folder alone stays.
    {"open", 0777, "-d--", 2, "another user's folder stands at its name (not a regular file)", 1},
    {"group", 02775, "--d-", 3, "another user's folder stands at its name (not a regular file)", 1},
};

std::string frameName(int n) {
  char name[32];
  snprintf(name, sizeof name, "main_%05d.tif", n);
  return name;
}

std::string sequenceProjectJson(const Share& s) {
  return R"({"items": [)" + grainAndMainItems(48, 32, kSequenceFrames, 0) + R"(],
  "renderQueue": [{"comp": "Main", "outputModules": [{"template": "TIFF Sequence", "path": ")" + std::string(s.name) +
         R"(/main_[#####].tif"}]}]})";
}

// The share below root, owned by a third user, and the other user's
// entries at the frames' names.
void makeShare(const std::string& root, const Share& s) {
  const std::string d = root + "/" + s.name;
  ASSERT_EQ(0, mkdir(d.c_str(), 0700));
  ASSERT_EQ(0, chmod(d.c_str(), s.mode));
  ASSERT_EQ(0, chown(d.c_str(), kThird, 0));
  for (int n = 1; n <= 4; ++n) {
    const std::string path = d + "/" + frameName(n);
    switch (s.taken[n - 1]) {
      case 'f':
        ASSERT_TRUE(testhome::writeFile(path, "another user's frame\n"));
        ASSERT_EQ(0, chmod(path.c_str(), 0644));
        break;
      case 'p':
        ASSERT_EQ(0, mkfifo(path.c_str(), 0666));
        break;
      case 'l':
        ASSERT_EQ(0, symlink("/nonexistent/elsewhere.tif", path.c_str()));
        break;
      case 'd':
        ASSERT_EQ(0, mkdir(path.c_str(), 0755));
        break;
      default:
        continue;
    }
    ASSERT_EQ(0, lchown(path.c_str(), kOther, kOther));
  }
}

struct JobShare {
  Job job;
  Share share;
};

void PrintTo(const JobShare& c, std::ostream* os) { *os << c.job.name << "/" << c.share.name; }

class FramesTakenByOthers : public HostSession, public ::testing::WithParamInterface<JobShare> {
 protected:
  void SetUp() override {
    HostSession::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "files of other users can be made only by the superuser";
    writeSettings({{"ambrel.processes", "2"}, {"ambrel.logging", "1"}});
    addAnswers("host | Ambrel Backups | press=index:0\n");
    TarkuPISSConfig::initializePISSConfig();
  }
  void TearDown() override {
    // The test's again, so that its home can be removed.
    for (const std::string& d : {work + "/alone/" + std::string(GetParam().share.name), work + "/" + std::string(GetParam().share.name)}) {
      for (const std::string& name : testhome::listFolder(d)) lchown((d + "/" + name).c_str(), 0, 0);
      chown(d.c_str(), 0, 0);
    }
    HostSession::TearDown();
  }
};

TEST_P(FramesTakenByOthers, TheItemFailsWithTheFramesNameAndTheReason) {
  const Job& job = GetParam().job;
  const Share& share = GetParam().share;
  if (prctl(PR_CAPBSET_DROP, CAP_FOWNER, 0, 0, 0) != 0)
    GTEST_SKIP() << "the right to act as any file's owner cannot be withheld from the host here";
  {
    // comphost alone refuses such a frame too: its render fails.
    const std::string alone = work + "/alone";
    ASSERT_EQ(0, mkdir(alone.c_str(), 0700));
    ASSERT_EQ(0, mkdir((alone + "/plugins").c_str(), 0700));
    ASSERT_NO_FATAL_FAILURE(makeShare(alone, share));
    ASSERT_TRUE(testhome::writeFile(alone + "/project.json", sequenceProjectJson(share)));
    HostProcess plain({"--plugins", alone + "/plugins"});
    plain.send("new " + alone + "/project.json\nrender-queue\n");
    ASSERT_TRUE(plain.waitForOutput("render-queue => ", 300)) << plain.output();
    // Its failed render makes its exit status 2.
    EXPECT_EQ(2, plain.finish("quit\n"));
    EXPECT_EQ(std::string::npos, plain.output().find("render-queue => ok")) << plain.output();
    EXPECT_NE(std::string::npos, plain.output().find("not a regular file")) << plain.output();
    const std::string out = plain.output();
    const size_t failed = out.find("render-queue => ");
    printf("comphost alone, %s share: %s\n", share.name, out.substr(failed, out.find('\n', failed) - failed).c_str());
  }

  ASSERT_NO_FATAL_FAILURE(makeShare(work, share));
  const std::string d = work + "/" + share.name;
  std::map<int, Entry> before;
  for (int n = 1; n <= 4; ++n) before[n] = entryAt(d + "/" + frameName(n));
  ASSERT_TRUE(testhome::writeFile(work + "/project.json", sequenceProjectJson(share)));
  host.reset(new HostProcess({}));
  run("new " + work + "/project.json", 30);
  run("save " + work + "/Project.aep", 30);
  const size_t logStart = fgLog().size();
  run("wait-menu " + std::string(job.menu) + " enabled 90", 100);
  run("menu " + std::string(job.menu), 60);
  ASSERT_TRUE(waitForLog(job.end, 300)) << fgLogTail();
  const std::string log = fgLog().substr(logStart);
  // A Fast Render hands an item that failed to the host, whose own render
  // refuses the frame too: the item ends stopped by an error (5).
  const std::string info = std::string(job.name) == "FastRender" ? rqInfoOnce({"1 \"Main\" status 5"}, 120) : rqInfo();
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();

  // Failed, with the frame's name and the reason.
  const std::string path = d + "/" + frameName(share.firstTaken);
  const std::string item = std::string(job.name) == "FastRender" ? "Render-queue item 1" : "Quevane item 1";
  std::string text = item + " failed: its frame &quot;" + path + "&quot; cannot be written: " + share.reason + ".";
  for (size_t at = text.find('\''); at != std::string::npos; at = text.find('\'', at + 1)) text.replace(at, 1, "&#39;");
  const std::string h = history();
  EXPECT_NE(std::string::npos, h.find(text)) << text << "\n" << h;
  if (share.count > 1) {
    EXPECT_NE(std::string::npos, h.find(std::to_string(share.count) + " of its frames cannot be written")) << h;
  }
  if (std::string(job.name) == "FastRender") {
    EXPECT_NE(std::string::npos, info.find("1 \"Main\" status 5")) << info;
  } else {
    EXPECT_EQ(std::vector<std::string>(1, "Error"), storedStatuses());
  }
  // What stands at the frames' names is as the other user left it: the
  // same entry, the same owner, a link to the same place. (The host's own
  // render after a Fast Render's hand-over, as the superuser, may write
  // into another user's file, which a plain user's cannot.)
  for (int n = 1; n <= 4; ++n) {
    if (share.taken[n - 1] == '-') continue;
    Entry after = entryAt(d + "/" + frameName(n));
    if (share.taken[n - 1] == 'f') after.content = before[n].content;
    EXPECT_TRUE(sameEntry(before[n], after)) << frameName(n);
  }
  EXPECT_EQ(std::string::npos, log.find("We're done this render item.")) << log;
}

std::vector<JobShare> jobShares() {
  std::vector<JobShare> out;
  for (const Job& job : kJobs)
    for (const Share& share : kShares) out.push_back({job, share});
  return out;
}

INSTANTIATE_TEST_SUITE_P(JobsAndShares, FramesTakenByOthers, ::testing::ValuesIn(jobShares()),
                         [](const ::testing::TestParamInfo<JobShare>& info) {
                           return std::string(info.param.job.name) + "_" + info.param.share.name;
                         });

}  // namespace
