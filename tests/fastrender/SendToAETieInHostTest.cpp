// "Send to AE" of a row whose project is not open, in real processes (the
// user's host with the plug-in and Quevane): the row is written only into
// the folder it is tied to, and only then told inserted. The user's
// project folder (proj) sits in a folder everyone may write to (shared);
// the user's earlier version, with the same render queue, in an
// owner-only folder of the user's (mine/earlier), to which another user's
// link leads. Every exchange of the folders is made before the click, or
// while Send to AE's own question waits for its answer; the host is
// restarted with the history as it was, and a session that saved more
// than 256 projects still writes only where the row is tied.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "HostHarness.h"
#include "NoteFixtures.h"
#include "PlatformUtilities.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneRecords.h"
#include "TestFiles.h"
#include "VexoSafeFiles.h"

namespace {

using namespace pluginhost;
using namespace notefixtures;
using testhome::listFolder;

class SendToAETie : public NoteSession {
 protected:
  void SetUp() override {
    NoteSession::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "links of other users can be made only by the superuser";
    writeSettings({{"ambrel.processes", "1"}, {"ambrel.logging", "1"}, {"ambrel.dev.logging", "1"}});
  }
  void startHost() {
    host.reset(new HostProcess({"--log", hostLog()}, {"AMBREL_UI_TIMEOUT=240"}));
  }
  // Quevane is ready in this host.
  void quevaneReady() {
    ASSERT_TRUE(waitForLog("Received event {5}", 90, readies + 1)) << fgLogTail();
    ++readies;
  }
  size_t readies = 0;
};

const char kSynchronized[] = "Your project information has been synchronized with After Effects";
const char kCouldNot[] = "Ambrel Pro could not update your original AE project";

TEST_F(SendToAETie, ARowIsWrittenOnlyIntoTheFolderItIsTiedTo) {
  const uid_t kOther = 4252;
  const std::string shared = work + "/shared", proj = shared + "/proj", path = proj + "/Project.aep";
  const std::string mine = work + "/mine", earlier = mine + "/earlier", toEarlier = shared + "/to-earlier";
  const std::string elsewhere = work + "/elsewhere";
  for (const char* f : {"/out", "/out/a", "/out/b"}) ASSERT_EQ(0, mkdir((work + f).c_str(), 0700));
  ASSERT_NO_FATAL_FAILURE(makeFolders(shared, proj, mine));
  ASSERT_EQ(0, mkdir(earlier.c_str(), 0755));
  ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
  ASSERT_TRUE(testhome::writeFile(work + "/project.json", projectJson("a")));
  ASSERT_TRUE(testhome::writeFile(work + "/rendered.json", renderedDone(projectJson("a"))));
  // The copy Quevane rendered of the project when its output was out/b.
  ASSERT_TRUE(testhome::writeFile(work + "/rendered-b.json", renderedDone(projectJson("b"))));
  ASSERT_NO_FATAL_FAILURE(startHost());
  run("new " + work + "/rendered.json", 30);
  run("save " + work + "/rendered.aep", 30);
  run("new " + work + "/rendered-b.json", 30);
  run("save " + work + "/rendered-b.aep", 30);
  // The user's earlier version: the same render queue, another work area.
  run("new " + work + "/project.json", 30);
  run("work-area Main 0 2", 30);
  run("save " + earlier + "/Project.aep", 30);
  run("new " + work + "/project.json", 30);
  run("save " + path, 30);
  // Another project of the user's is open: the row's project is not.
  run("save " + elsewhere + "/Open.aep", 30);
  ASSERT_NO_FATAL_FAILURE(quevaneReady());
  TarkuPISSConfig::initializePISSConfig();
  const std::string tie = rowTieOf(path);
  ASSERT_FALSE(tie.empty());
  ASSERT_NO_FATAL_FAILURE(linkOfAnotherUser(earlier, toEarlier, kOther));
  const std::string theEarlier = testhome::readFile(earlier + "/Project.aep");
  const int userFolder = open(proj.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int earlierFolder = open(earlier.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(userFolder, 0);
  ASSERT_GE(earlierFolder, 0);

  // The rows of the user's project, in the history's order: tied, its
  // output in out/a; tied, its output in out/b (Send to AE adds a render
  // item for it, after its question); queued before ties were kept.
  enum RowOf { kTiedA, kTiedB, kUntied };
  const std::string folderTie = tie.substr(0, tie.find(" file="));
  std::vector<std::string> uids;
  uids.push_back(addRow(path, work + "/out/a/f_[#####].tif", work + "/rendered.aep", tie));
  uids.push_back(addRow(path, work + "/out/b/f_[#####].tif", work + "/rendered-b.aep", tie));
  uids.push_back(addRow(path, work + "/out/a/f_[#####].tif", work + "/rendered.aep", ""));
  for (const std::string& uid : uids) ASSERT_FALSE(uid.empty());

  // "Send to AE" of a row (asked: it gets as far as its question).
  // atQuestion runs while the question waits for its answer, which is given
  // only then. What Quevane told.
  auto sendToAE = [&](RowOf row, bool asked, const std::function<void()>& atQuestion) {
    const size_t before = recordCount(kSynchronized) + recordCount(kCouldNot);
    const size_t mismatched = logCount("Send To AE failed because the RQItems were mismatched");
    const std::string question = "host | Ambrel Pro ~ needs to save your current project and load another | press=OK\n";
    addAnswers(std::string("Quevane | ") + kCouldNot + " | press=Ok\n" + "Quevane | " + kSynchronized +
               " | press=Ok\n" + "host | Ambrel Pro Send to AE | press=OK\n" +
               (asked && !atQuestion ? question : "") + "Quevane | Quevane Queue | press=Show History\n" +
               "Quevane | Quevane Queue | select=" + std::to_string(int(row)) + ";press=Send to AE\n");
    if (atQuestion) {
      // The question waits for its answer, given only once act is done.
      EXPECT_TRUE(waitForLog("Send To AE failed because the RQItems were mismatched", 120, mismatched + 1))
          << fgLogTail();
      atQuestion();
      addAnswers(question);
    }
    EXPECT_TRUE(waitUntil([&] { return recordCount(kSynchronized) + recordCount(kCouldNot) > before; }, 180))
        << testhome::readFile(record) << fgLogTail();
    const std::string said = testhome::readFile(record);
    const size_t a = said.rfind(kSynchronized), b = said.rfind(kCouldNot);
    const size_t at = a == std::string::npos ? b : b == std::string::npos ? a : std::max(a, b);
    return at == std::string::npos ? std::string() : said.substr(at, said.find('\n', at) - at);
  };
  const std::string refusedPart = "open your project in After Effects from there and send the item again";
  // Where the path leads into another folder than the row's, the user's
  // own open does not prove it: the item must be queued again unless the
  // path leads back.
  const std::string queueAgainPart = "the item must then be queued again";
  auto exchange = [&] { exchangeNames(proj, toEarlier); };

  struct Row {
    const char* what;
    std::function<std::string()> act;  // what the user was told
    bool inserted;
    std::string toldPart;
  };
  const std::vector<Row> rows = {
      {"a tied row, nothing exchanged", [&] { return sendToAE(kTiedA, false, nullptr); }, true, kSynchronized},
      {"a tied row that adds a render item, nothing exchanged", [&] { return sendToAE(kTiedB, true, nullptr); }, true,
       kSynchronized},
      {"a tied row, the folders exchanged before the click",
       [&] {
         exchange();
         const std::string said = sendToAE(kTiedA, false, nullptr);
         exchange();
         return said;
       },
       false, "leads into another folder now"},
      {"a tied row, the folders exchanged while Send to AE's question waits",
       [&] {
         const std::string said = sendToAE(kTiedB, true, exchange);
         exchange();
         return said;
       },
       false, "leads into another folder now"},
      {"a tied row, the user's Open made while the folders were exchanged: the project open is not the one queued",
       [&] {
         exchange();
         run("open " + path, 30);
         const std::string said = sendToAE(kTiedA, false, nullptr);
         exchange();
         run("open " + elsewhere + "/Open.aep", 30);
         return said;
       },
       false, "leads into another folder now"},
      {"a row queued before ties were kept, in the folder everyone may write to", [&] {
         return sendToAE(kUntied, false, nullptr);
       }, false, "queued before Ambrel Pro kept the folder"},
      {"past 256 projects saved in the session, a tied row, the folders exchanged before the click",
       [&] {
         const std::string many = work + "/many";
         EXPECT_EQ(0, mkdir(many.c_str(), 0700));
         for (int i = 0; i < 257; ++i) run("save " + many + "/p" + std::to_string(i) + ".aep", 30);
         exchange();
         const std::string said = sendToAE(kTiedA, false, nullptr);
         exchange();
         return said;
       },
       false, "leads into another folder now"},
      {"after a restart of the host, a tied row, the folders exchanged before the click",
       [&] {
         EXPECT_EQ(0, host->finish("quit\n")) << host->output();
         startHost();
         run("open " + elsewhere + "/Open.aep", 30);
         quevaneReady();
         exchange();
         const std::string said = sendToAE(kTiedA, false, nullptr);
         exchange();
         return said;
       },
       false, "leads into another folder now"},
      {"after the restart, a tied row, the folders exchanged while Send to AE's question waits",
       [&] {
         const std::string said = sendToAE(kTiedB, true, exchange);
         exchange();
         return said;
       },
       false, "leads into another folder now"},
      {"after the restart, a tied row, nothing exchanged", [&] { return sendToAE(kTiedB, true, nullptr); }, true,
       kSynchronized},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string users = testhome::readFile(path);
    const size_t inserted = logCount("Vexo-CopySuccess:1");
    const std::vector<std::string> usersListing = listFolder(proj);
    const std::vector<std::string> sharedListing = listFolder(shared);
    struct stat link = {};
    ASSERT_EQ(0, lstat(toEarlier.c_str(), &link));
    const std::string said = row.act();
    std::cout << "[ row ] " << row.what << "\n[ told] " << said << "\n";
    EXPECT_NE(std::string::npos, said.find(row.toldPart)) << said;
    if (row.inserted) {
      EXPECT_EQ(inserted + 1, logCount("Vexo-CopySuccess:1"));
      // The rows are tied to the folder the item went into.
      for (const std::string& uid : {uids[kTiedA], uids[kTiedB]}) EXPECT_EQ(folderTie, rowFolderTie(uid));
    } else {
      EXPECT_NE(std::string::npos, said.find(kCouldNot)) << said;
      const bool elsewhere = std::string(row.toldPart) == "leads into another folder now";
      EXPECT_NE(std::string::npos, said.find(elsewhere ? queueAgainPart : refusedPart)) << said;
      EXPECT_EQ(std::string::npos, said.find("inserted")) << said;
      EXPECT_EQ(std::string::npos, said.find("successfully updated")) << said;
      EXPECT_EQ(inserted, logCount("Vexo-CopySuccess:1"));
      EXPECT_TRUE(users == testhome::readFile(path));
      EXPECT_EQ(usersListing, listFolder(proj));
    }
    // The other user's link, the shared folder and the user's earlier
    // version are as they were.
    struct stat now = {};
    ASSERT_EQ(0, lstat(toEarlier.c_str(), &now));
    EXPECT_EQ(link.st_ino, now.st_ino);
    EXPECT_EQ(kOther, now.st_uid);
    EXPECT_EQ(sharedListing, listFolder(shared));
    EXPECT_EQ(whereIs(earlierFolder), earlier);
    EXPECT_EQ(whereIs(userFolder), proj);
    EXPECT_TRUE(testhome::readFile(earlier + "/Project.aep") == theEarlier);
    EXPECT_EQ(std::vector<std::string>{"Project.aep"}, listFolder(earlier));
  }
  close(userFolder);
  close(earlierFolder);
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// The tie the queue or the history keeps for the row of the project at
// path (empty when no row names it).
std::string queuedTieOf(const std::string& path) {
  char hfs[4096] = {0};
  if (!PlatformUtilities::PosixToCFM(path.c_str(), hfs, sizeof hfs)) return "?";
  TarkuPISSRenderQueue queue;
  TarkuPISSRenderQueueHistory history;
  for (TarkuPISSRenderQueue* list : {static_cast<TarkuPISSRenderQueue*>(&queue), static_cast<TarkuPISSRenderQueue*>(&history)}) {
    if (!list->StartTransaction()) continue;
    list->CloseFileIfOpen();
    list->PrepareRenderQueueList();
    while (TarkuPISSRenderQueueItem* item = list->GetNextRenderQueueItemInList())
      if (TarkuQVQGetString(item, "KeyValuePair", "OriginalProjectPath") == hfs)
        return TarkuQVQGetString(item, "KeyValuePair", "ProjectTie");
  }
  return std::string();
}

// The Quevane job queues the open project's items with the tie of the
// folder and the file its note is tied to.
TEST_F(SendToAETie, TheQuevaneJobQueuesRowsTiedToTheProjectsFolder) {
  const std::string proj = work + "/proj", path = proj + "/Project.aep";
  for (const char* f : {"/out", "/out/a", "/proj"}) ASSERT_EQ(0, mkdir((work + f).c_str(), 0755));
  ASSERT_TRUE(testhome::writeFile(work + "/project.json", projectJson("a")));
  ASSERT_NO_FATAL_FAILURE(startHost());
  run("new " + work + "/project.json", 30);
  run("save " + path, 30);
  ASSERT_TRUE(waitForLog("The open project is tied to its file: " + path, 60)) << fgLogTail();
  ASSERT_NO_FATAL_FAILURE(quevaneReady());
  TarkuPISSConfig::initializePISSConfig();
  const size_t queued = logCount("addItemsToThePersistentInformageStore() complete");
  run("wait-menu Ambrel Pro - Quevane enabled 90", 100);
  run("menu Ambrel Pro - Quevane", 60);
  ASSERT_TRUE(waitForLog("addItemsToThePersistentInformageStore() complete", 120, queued + 1)) << fgLogTail();
  const std::string tie = queuedTieOf(path);
  std::cout << "[ tie ] " << tie << "\n";
  EXPECT_EQ(rowTieOf(path), tie);
  EXPECT_TRUE(VexoSafeFiles::ProjectTie::parse(tie).known) << tie;
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// A team's share as the user and a colleague of the user's group have it.
struct TeamShare {
  const char* what;
  uid_t owner;     // of the share
  mode_t mode;     // of the share
  bool jobFolder;  // the project lies in a job folder of the user's in the share, open to the group
};

void PrintTo(const TeamShare& share, std::ostream* os) { *os << share.what; }

class SendToAEInATeamShare : public SendToAETie, public ::testing::WithParamInterface<TeamShare> {};

// The user's project in a team's share, the row tied to its folder: Send to
// AE inserts the item whether the project is open or not, after the
// colleague saved the project anew in the folder (a new file, the
// colleague's), and adds a render item where the output changed.
TEST_P(SendToAEInATeamShare, ATiedRowIsInserted) {
  const TeamShare& share = GetParam();
  const uid_t kColleague = 4252;
  const gid_t kTeam = 4254;
  const std::string shareDir = work + "/share", elsewhere = work + "/elsewhere";
  ASSERT_EQ(0, mkdir(shareDir.c_str(), 0700));
  ASSERT_EQ(0, chown(shareDir.c_str(), share.owner, kTeam));
  ASSERT_EQ(0, chmod(shareDir.c_str(), share.mode));
  std::string folder = shareDir;
  if (share.jobFolder) {
    folder = shareDir + "/job";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    ASSERT_EQ(0, chown(folder.c_str(), 0, kTeam));
    ASSERT_EQ(0, chmod(folder.c_str(), 02775));
  }
  const std::string path = folder + "/Project.aep";
  for (const char* f : {"/out", "/out/a", "/out/b"}) ASSERT_EQ(0, mkdir((work + f).c_str(), 0700));
  ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
  ASSERT_TRUE(testhome::writeFile(work + "/project.json", projectJson("a")));
  ASSERT_TRUE(testhome::writeFile(work + "/rendered.json", renderedDone(projectJson("a"))));
  // The copy Quevane rendered of the project when its output was out/b.
  ASSERT_TRUE(testhome::writeFile(work + "/rendered-b.json", renderedDone(projectJson("b"))));
  ASSERT_NO_FATAL_FAILURE(startHost());
  run("new " + work + "/rendered.json", 30);
  run("save " + work + "/rendered.aep", 30);
  run("new " + work + "/rendered-b.json", 30);
  run("save " + work + "/rendered-b.aep", 30);
  run("new " + work + "/project.json", 30);
  run("save " + path, 30);
  ASSERT_NO_FATAL_FAILURE(quevaneReady());
  TarkuPISSConfig::initializePISSConfig();
  const std::string tie = rowTieOf(path);
  ASSERT_FALSE(tie.empty());

  // The rows, in the history's order: output in out/a, in out/b.
  const std::vector<std::string> uids = {addRow(path, work + "/out/a/f_[#####].tif", work + "/rendered.aep", tie),
                                         addRow(path, work + "/out/b/f_[#####].tif", work + "/rendered-b.aep", tie)};
  for (const std::string& uid : uids) ASSERT_FALSE(uid.empty());
  auto sendToAE = [&](const std::string& output, bool asked) {
    const size_t before = recordCount(kSynchronized) + recordCount(kCouldNot);
    addAnswers(std::string("Quevane | ") + kCouldNot + " | press=Ok\n" + "Quevane | " + kSynchronized +
               " | press=Ok\n" + "host | Ambrel Pro Send to AE | press=OK\n" +
               (asked ? "host | Ambrel Pro ~ needs to save your current project | press=OK\n" : "") +
               "Quevane | Quevane Queue | press=Show History\n" +
               "Quevane | Quevane Queue | select=" + std::string(output == "a" ? "0" : "1") + ";press=Send to AE\n");
    EXPECT_TRUE(waitUntil([&] { return recordCount(kSynchronized) + recordCount(kCouldNot) > before; }, 180))
        << testhome::readFile(record) << fgLogTail();
    return recordCount(kSynchronized) + recordCount(kCouldNot) - before == 1 &&
           testhome::readFile(record).rfind(kSynchronized) != std::string::npos &&
           (testhome::readFile(record).rfind(kCouldNot) == std::string::npos ||
            testhome::readFile(record).rfind(kSynchronized) > testhome::readFile(record).rfind(kCouldNot));
  };
  struct Row {
    const char* what;
    std::function<void()> arrange;
    std::string output;
    bool asked;  // Send to AE asks to save the open project first
  };
  const std::vector<Row> rows = {
      {"the project open", [] {}, "a", true},
      {"the project not open", [&] { run("save " + elsewhere + "/Open.aep", 30); }, "a", false},
      {"the project not open, saved anew by the colleague in the folder",
       [&] {
         const std::string bytes = testhome::readFile(path);
         ASSERT_TRUE(testhome::writeFile(path + ".new", bytes));
         ASSERT_EQ(0, chown((path + ".new").c_str(), kColleague, kTeam));
         ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
       },
       "a", false},
      {"the project not open, its output changed", [] {}, "b", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(row.arrange());
    const size_t inserted = logCount("Vexo-CopySuccess:1");
    EXPECT_TRUE(sendToAE(row.output, row.asked)) << fgLogTail();
    EXPECT_EQ(inserted + 1, logCount("Vexo-CopySuccess:1"));
    // Still tied to the share's folder.
    for (const std::string& uid : uids) EXPECT_EQ(tie.substr(0, tie.find(" file=")), rowFolderTie(uid));
  }
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

const TeamShare kTeamShares[] = {
    {"a share root:team 2775 with the user's job folder", 0, 02775, true},
    {"a share the colleague made, 2775", 4252, 02775, false},
    {"an exchange folder everyone may write to, 0777", 0, 0777, false},
    {"a sticky folder the colleague made, 1777", 4252, 01777, false},
};

std::string teamShareName(const ::testing::TestParamInfo<TeamShare>& info) {
  static const char* const names[] = {"TeamShareWithJobFolder", "ColleaguesShare", "ExchangeFolder",
                                      "ColleaguesStickyFolder"};
  return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Shares, SendToAEInATeamShare, ::testing::ValuesIn(kTeamShares), teamShareName);

}  // namespace
