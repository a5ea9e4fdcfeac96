// "Send to AE" in real processes (the user's host with the plug-in, and
// Quevane):
//   - the row is read off the host's main thread: with another process
//     holding the history's lock, the host answers its commands, and the
//     item goes in once the lock is let go;
//   - for a row whose project is not open and lacks the item's render item,
//     the host opens, changes and saves only a private copy: the user's
//     project folder exchanged (for the user's earlier version reached by
//     another user's link, or for another user's own folder) while the
//     host opens the copy or saves it, and put back before the plug-in goes
//     on, changes nothing of what goes where; left exchanged, nothing is
//     written and Quevane is told so. Every moment is held (a hold library
//     loaded into the host), never timed;
//   - the advice of a refusal, followed (the project opened from its path),
//     inserts the item after a restore from a backup, a folder copied away
//     and back, and a renamed folder, and ties the row to the folder;
//     an untied row whose folder is missing says so.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "HostHarness.h"
#include "LockHolder.h"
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

const char kSynchronized[] = "Your project information has been synchronized with After Effects";
const char kCouldNot[] = "Ambrel Pro could not update your original AE project";
const char kAdvice[] = "open your project in After Effects from there and send the item again";
const uid_t kOther = 4252;

// The bytes of every file under folder (links as their text), by path.
void snapshot(const std::string& folder, std::map<std::string, std::string>* files) {
  for (const std::string& name : listFolder(folder)) {
    const std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISFIFO(st.st_mode)) {
      (*files)[path] = "fifo";  // never opened: a reader would wait for a writer
    } else if (S_ISLNK(st.st_mode)) {
      char to[4096] = {0};
      (*files)[path] = "link:" + std::string(to, size_t(std::max<ssize_t>(0, readlink(path.c_str(), to, sizeof to))));
    } else if (S_ISDIR(st.st_mode)) {
      (*files)[path] = "folder";
      snapshot(path, files);
    } else {
      (*files)[path] = testhome::readFile(path);
    }
  }
}

class SendToAEFromQuevane : public NoteSession {
 protected:
  void SetUp() override {
    NoteSession::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "another user's folders and links can be made only by the superuser";
    writeSettings({{"ambrel.processes", "1"}, {"ambrel.logging", "1"}, {"ambrel.dev.logging", "1"}});
  }
  void startHost(const std::vector<std::string>& env = {}) {
    std::vector<std::string> all = {"AMBREL_UI_TIMEOUT=240"};
    all.insert(all.end(), env.begin(), env.end());
    host.reset(new HostProcess({"--log", hostLog()}, all));
  }
  void quevaneReady() {
    ASSERT_TRUE(waitForLog("Received event {5}", 90, readies + 1)) << fgLogTail();
    ++readies;
  }
  // The projects every case uses: Quevane's rendered copies (outputs in
  // out/a and out/b) and the user's project saved at path, with another
  // project of the user's open (elsewhere/Open.aep).
  void saveProjects(const std::string& path) {
    for (const char* f : {"/out", "/out/a", "/out/b", "/elsewhere"}) ASSERT_EQ(0, mkdir((work + f).c_str(), 0700));
    ASSERT_TRUE(testhome::writeFile(work + "/project.json", projectJson("a")));
    ASSERT_TRUE(testhome::writeFile(work + "/rendered.json", renderedDone(projectJson("a"))));
    ASSERT_TRUE(testhome::writeFile(work + "/rendered-b.json", renderedDone(projectJson("b"))));
    run("new " + work + "/rendered.json", 30);
    run("save " + work + "/rendered.aep", 30);
    run("new " + work + "/rendered-b.json", 30);
    run("save " + work + "/rendered-b.aep", 30);
    run("new " + work + "/project.json", 30);
    run("save " + path, 30);
    run("save " + work + "/elsewhere/Open.aep", 30);
  }
  // Clicks "Send to AE" on the history's row at place (answering the
  // question to save the open project when asked); what Quevane told.
  std::string sendToAE(int place, bool asked) {
    const size_t before = recordCount(kSynchronized) + recordCount(kCouldNot);
    addAnswers(std::string("Quevane | ") + kCouldNot + " | press=Ok\n" + "Quevane | " + kSynchronized +
               " | press=Ok\n" + "host | Ambrel Pro Send to AE | press=OK\n" +
               (asked ? "host | Ambrel Pro ~ needs to save your current project | press=OK\n" : "") +
               "Quevane | Quevane Queue | press=Show History\n" + "Quevane | Quevane Queue | select=" +
               std::to_string(place) + ";press=Send to AE\n");
    EXPECT_TRUE(waitUntil([&] { return recordCount(kSynchronized) + recordCount(kCouldNot) > before; }, 240))
        << testhome::readFile(record) << fgLogTail();
    return lastTold();
  }
  std::string lastTold() const {
    const std::string said = testhome::readFile(record);
    const size_t a = said.rfind(kSynchronized), b = said.rfind(kCouldNot);
    const size_t at = a == std::string::npos ? b : b == std::string::npos ? a : std::max(a, b);
    return at == std::string::npos ? std::string() : said.substr(at, said.find('\n', at) - at);
  }
  size_t readies = 0;
};

// With another process holding the history's lock, "Send to AE" leaves the
// host's main thread free: the plug-in is held right before it takes the
// lock, the other process takes it, and the host answers its commands while
// the read waits; once the lock is let go the item goes in (a read that
// gave up on the lock first says so, and the next Send to AE inserts it).
TEST_F(SendToAEFromQuevane, TheRowIsReadOffTheHostsMainThread) {
  const std::string proj = work + "/proj", path = proj + "/Project.aep";
  ASSERT_EQ(0, mkdir(proj.c_str(), 0700));
  ASSERT_NO_FATAL_FAILURE(makeHold());
  ASSERT_NO_FATAL_FAILURE(startHost({std::string("LD_PRELOAD=") + AMBREL_HOLD_SEND_TO_AE_LIBRARY,
                                     "AMBREL_TEST_HOLD_FOLDER=" + hold}));
  ASSERT_NO_FATAL_FAILURE(saveProjects(path));
  ASSERT_NO_FATAL_FAILURE(quevaneReady());
  TarkuPISSConfig::initializePISSConfig();
  const std::string tie = rowTieOf(path);
  ASSERT_FALSE(tie.empty());
  ASSERT_FALSE(addRow(path, work + "/out/a/f_[#####].tif", work + "/rendered.aep", tie).empty());
  std::string historyFile;
  {
    TarkuPISSRenderQueue queue;
    historyFile = queue.getPathToQueueFile();
  }
  historyFile.replace(historyFile.rfind("RQ.txt"), std::string::npos, "RQ-History.txt");
  const size_t before = recordCount(kSynchronized) + recordCount(kCouldNot);
  const std::string users = testhome::readFile(path);
  quevanetest::LockHolder holder;
  ASSERT_TRUE(arm("historylock"));
  addAnswers(std::string("Quevane | ") + kCouldNot + " | press=Ok\n" + "Quevane | " + kSynchronized +
             " | press=Ok\n" + "Quevane | Quevane Queue | press=Show History\n" +
             "Quevane | Quevane Queue | select=0;press=Send to AE\n");
  ASSERT_NO_FATAL_FAILURE(waitHeld("the plug-in's open of the history's lock"));
  // The thread about to take the lock is not the host's main thread, and
  // the host answers while that thread is held there.
  const std::string heldAt = testhome::readFile(hold + "/held");
  ASSERT_NE(std::string::npos, heldAt.find(" off the main thread")) << heldAt;
  run("rq-info", 30);
  ASSERT_TRUE(holder.take(historyFile + ".lock"));
  ASSERT_NO_FATAL_FAILURE(release());
  // The host answers while the other process holds the lock, and no host
  // thread that must not wait asked for it.
  run("rq-info", 30);
  run("save " + work + "/elsewhere/Open.aep", 30);
  EXPECT_TRUE(holder.holding());
  EXPECT_EQ(std::string::npos, fgLog().find("must not wait for the lock")) << fgLogTail();
  EXPECT_EQ(users, testhome::readFile(path));
  holder.release();
  ASSERT_TRUE(waitUntil([&] { return recordCount(kSynchronized) + recordCount(kCouldNot) > before; }, 240))
      << testhome::readFile(record) << fgLogTail();
  std::string said = lastTold();
  std::cout << "[ told] " << said << "\n";
  if (said.find("stayed locked by another process") != std::string::npos) {
    // The store's whole wait passed before the lock was let go: told, and
    // the item goes in at the next Send to AE.
    EXPECT_EQ(users, testhome::readFile(path));
    said = sendToAE(0, false);
    std::cout << "[ then] " << said << "\n";
  }
  EXPECT_NE(std::string::npos, said.find(kSynchronized)) << said;
  EXPECT_NE(users, testhome::readFile(path));
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// The host works on a private copy of a project that is not open: the
// user's folder exchanged while the host opens the copy or saves it, and
// put back before the plug-in goes on, inserts the item into the user's own
// project; left exchanged, nothing is written anywhere and Quevane says so.
// Exchanged as the result is about to take the project's name, the result
// goes through the folder checked into the very file read.
// The exchange is made with the user's earlier version (another user's link
// leads to it) and with another user's own folder.
TEST_F(SendToAEFromQuevane, TheHostWorksOnAPrivateCopyWhateverIsExchanged) {
  const std::string shared = work + "/shared", proj = shared + "/proj", path = proj + "/Project.aep";
  const std::string mine = work + "/mine", earlier = mine + "/earlier", toEarlier = shared + "/to-earlier";
  const std::string theirs = shared + "/theirs";
  ASSERT_NO_FATAL_FAILURE(makeFolders(shared, proj, mine));
  ASSERT_EQ(0, mkdir(earlier.c_str(), 0755));
  ASSERT_NO_FATAL_FAILURE(makeHold());
  ASSERT_NO_FATAL_FAILURE(startHost({std::string("LD_PRELOAD=") + AMBREL_HOLD_SEND_TO_AE_LIBRARY,
                                     "AMBREL_TEST_HOLD_FOLDER=" + hold, "AMBREL_TEST_HOLD_COPY=_APro-SendToAE-",
                                     "AMBREL_TEST_HOLD_RENAMEAT2_TO=Project.aep"}));
  ASSERT_NO_FATAL_FAILURE(saveProjects(path));
  // The user's earlier version (another work area), and another user's
  // own folder with a project of the same render queue.
  run("new " + work + "/project.json", 30);
  run("work-area Main 0 2", 30);
  run("save " + earlier + "/Project.aep", 30);
  ASSERT_EQ(0, mkdir(theirs.c_str(), 0755));
  run("save " + theirs + "/Project.aep", 30);
  ASSERT_EQ(0, chown((theirs + "/Project.aep").c_str(), kOther, kOther));
  ASSERT_EQ(0, chown(theirs.c_str(), kOther, kOther));
  run("open " + work + "/elsewhere/Open.aep", 30);
  ASSERT_NO_FATAL_FAILURE(linkOfAnotherUser(earlier, toEarlier, kOther));
  ASSERT_NO_FATAL_FAILURE(quevaneReady());
  TarkuPISSConfig::initializePISSConfig();
  const std::string tie = rowTieOf(path);
  ASSERT_FALSE(tie.empty());
  const std::string folderTie = tie.substr(0, tie.find(" file="));
  // Its output in out/b: the project lacks the render item, which the host
  // adds.
  const std::string uid = addRow(path, work + "/out/b/f_[#####].tif", work + "/rendered-b.aep", tie);
  ASSERT_FALSE(uid.empty());
  const std::string queued = testhome::readFile(path);

  struct Row {
    const char* what;
    const char* moment;    // the hold armed (see HoldSendToAE.cpp)
    std::string with;      // what the user's folder is exchanged with
    bool backBeforeGoOn;   // put back before the host goes on (else once Quevane told)
    bool inserted;         // the item goes into the user's project
  };
  const std::vector<Row> rows = {
      {"the host's open of the copy, the earlier version exchanged in and back", "copyopen", toEarlier, true, true},
      {"the host's open of the copy, another user's folder exchanged in and back", "copyopen", theirs, true, true},
      {"the host's save of the copy, the earlier version exchanged in and back", "copysave", toEarlier, true, true},
      {"the host's save of the copy, another user's folder exchanged in and back", "copysave", theirs, true, true},
      {"the host's open of the copy, the earlier version exchanged in", "copyopen", toEarlier, false, false},
      {"the host's open of the copy, another user's folder exchanged in", "copyopen", theirs, false, false},
      {"the host's save of the copy, the earlier version exchanged in", "copysave", toEarlier, false, false},
      {"the host's save of the copy, another user's folder exchanged in", "copysave", theirs, false, false},
      // The result about to take the project's name: it goes through the
      // folder checked, into the very file read, wherever that folder is.
      {"the write-back, the earlier version exchanged in", "writeback", toEarlier, false, true},
      {"the write-back, another user's folder exchanged in", "writeback", theirs, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The user's project as queued, without the render item.
    ASSERT_TRUE(testhome::writeFile(path + ".again", queued));
    ASSERT_EQ(0, rename((path + ".again").c_str(), path.c_str()));
    std::map<std::string, std::string> before;
    snapshot(work, &before);
    const size_t inserted = logCount("Vexo-CopySuccess:1");
    const size_t told = recordCount(kSynchronized) + recordCount(kCouldNot);
    ASSERT_TRUE(arm(row.moment));
    addAnswers(std::string("Quevane | ") + kCouldNot + " | press=Ok\n" + "Quevane | " + kSynchronized +
               " | press=Ok\n" + "host | Ambrel Pro Send to AE | press=OK\n" +
               "host | Ambrel Pro ~ needs to save your current project and load another | press=OK\n" +
               "Quevane | Quevane Queue | press=Show History\n" +
               "Quevane | Quevane Queue | select=0;press=Send to AE\n");
    ASSERT_NO_FATAL_FAILURE(waitHeld(row.moment));
    ASSERT_NO_FATAL_FAILURE(exchangeNames(proj, row.with));
    if (row.backBeforeGoOn) {
      ASSERT_NO_FATAL_FAILURE(exchangeNames(proj, row.with));
    }
    ASSERT_NO_FATAL_FAILURE(release());
    EXPECT_TRUE(waitUntil([&] { return recordCount(kSynchronized) + recordCount(kCouldNot) > told; }, 240))
        << testhome::readFile(record) << fgLogTail();
    if (!row.backBeforeGoOn) {
      ASSERT_NO_FATAL_FAILURE(exchangeNames(proj, row.with));
    }
    const std::string said = lastTold();
    std::cout << "[ row ] " << row.what << "\n[ told] " << said << "\n";
    std::map<std::string, std::string> after;
    snapshot(work, &after);
    // Every file but the user's project byte for byte as it was (not
    // compared: the host's log, the hold's own files, and the open project,
    // which the host saves before it loads another by design).
    auto notCompared = [&](const std::string& name) {
      for (const std::string& part : {work + "/host.log", work + "/hold", work + "/elsewhere"})
        if (name.compare(0, part.size(), part) == 0) return true;
      return name == path;
    };
    for (auto* files : {&before, &after})
      for (auto it = files->begin(); it != files->end();) it = notCompared(it->first) ? files->erase(it) : std::next(it);
    EXPECT_TRUE(before == after);
    EXPECT_EQ(std::vector<std::string>{"Project.aep"}, listFolder(proj));
    if (row.inserted) {
      EXPECT_NE(std::string::npos, said.find(kSynchronized)) << said;
      EXPECT_EQ(inserted + 1, logCount("Vexo-CopySuccess:1"));
      EXPECT_NE(queued, testhome::readFile(path));
      EXPECT_EQ(folderTie, rowFolderTie(uid));
    } else {
      EXPECT_NE(std::string::npos, said.find(kCouldNot)) << said;
      EXPECT_EQ(std::string::npos, said.find("inserted")) << said;
      EXPECT_EQ(std::string::npos, said.find("successfully updated")) << said;
      EXPECT_EQ(inserted, logCount("Vexo-CopySuccess:1"));
      EXPECT_TRUE(queued == testhome::readFile(path));
    }
    // No private copy is left behind.
    for (const std::string& name : listFolder(getenv("TMPDIR")))
      EXPECT_EQ(std::string::npos, name.find("_APro-SendToAE-")) << name;
  }
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// A refusal's advice, followed, inserts the item: the project's folder
// restored from a backup, copied away and back, or replaced by a renamed
// copy (no other user can rename anything on its path) is refused while the
// project is not open; opened from its path, the item goes in and the row
// is tied to the folder. An untied row whose folder is missing says so.
TEST_F(SendToAEFromQuevane, TheAdviceFollowedInsertsTheItem) {
  const std::string proj = work + "/proj", path = proj + "/Project.aep";
  ASSERT_EQ(0, mkdir(proj.c_str(), 0700));
  ASSERT_NO_FATAL_FAILURE(startHost());
  ASSERT_NO_FATAL_FAILURE(saveProjects(path));
  ASSERT_NO_FATAL_FAILURE(quevaneReady());
  TarkuPISSConfig::initializePISSConfig();
  const std::string tie = rowTieOf(path);
  ASSERT_FALSE(tie.empty());
  const std::string uid = addRow(path, work + "/out/a/f_[#####].tif", work + "/rendered.aep", tie);
  ASSERT_FALSE(uid.empty());
  // An untied row whose project's folder is missing says so.
  const std::string gone = work + "/gone/Project.aep";
  ASSERT_FALSE(addRow(gone, work + "/out/a/f_[#####].tif", work + "/rendered.aep", "").empty());
  {
    const std::string said = sendToAE(1, false);
    std::cout << "[ row ] an untied row, its folder missing\n[ told] " << said << "\n";
    EXPECT_NE(std::string::npos, said.find("the folder " + work + "/gone is missing")) << said;
    EXPECT_EQ(std::string::npos, said.find("No such file or directory")) << said;
  }
  auto shell = [](const std::string& command) { ASSERT_EQ(0, system(command.c_str())) << command; };

  struct Row {
    const char* what;
    std::function<void()> replace;
  };
  const std::vector<Row> rows = {
      {"restored from a backup", [&] { shell("mv '" + proj + "' '" + proj + ".old' && cp -a '" + proj + ".old' '" + proj + "'"); }},
      // The folder left is kept aside (not removed): the copy back must
      // not take its inode number again.
      {"copied away and back",
       [&] {
         shell("cp -a '" + proj + "' '" + work + "/away' && mv '" + proj + "' '" + work + "/left' && cp -a '" + work +
               "/away' '" + proj + "'");
       }},
      {"replaced by a renamed copy",
       [&] {
         shell("cp -a '" + proj + "' '" + proj + "-copy' && mv '" + proj + "' '" + proj + "-v1' && mv '" + proj +
               "-copy' '" + proj + "'");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    run("open " + work + "/elsewhere/Open.aep", 30);
    ASSERT_NO_FATAL_FAILURE(row.replace());
    const std::string users = testhome::readFile(path);
    const size_t inserted = logCount("Vexo-CopySuccess:1");
    const std::string refused = sendToAE(0, false);
    std::cout << "[ row ] " << row.what << "\n[ told] " << refused << "\n";
    EXPECT_NE(std::string::npos, refused.find(kAdvice)) << refused;
    EXPECT_EQ(inserted, logCount("Vexo-CopySuccess:1"));
    EXPECT_TRUE(users == testhome::readFile(path));
    // The advice followed: the project opened from its path.
    const size_t tied = logCount("The open project is tied to its file: " + path);
    run("open " + path, 30);
    ASSERT_TRUE(waitForLog("The open project is tied to its file: " + path, 60, tied + 1)) << fgLogTail();
    const std::string said = sendToAE(0, true);
    std::cout << "[ then] " << said << "\n";
    EXPECT_NE(std::string::npos, said.find(kSynchronized)) << said;
    EXPECT_EQ(inserted + 1, logCount("Vexo-CopySuccess:1"));
    const std::string now = rowTieOf(path);
    EXPECT_EQ(now.substr(0, now.find(" file=")), rowFolderTie(uid));
  }
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

}  // namespace
