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
//     an untied row whose folder is missing says so;
//   - the host quit or killed while its store thread is held inside the
//     first try of the row's mark loses no mark: the next start writes it
//     once.
#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <set>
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
  // The rows of the history, which Quevane lists in the file's order.
  static size_t historyRows() {
    TarkuPISSRenderQueueHistory history;
    if (!history.StartTransaction()) return 0;
    history.CloseFileIfOpen();
    size_t rows = 0;
    history.PrepareRenderQueueList();
    while (history.GetNextRenderQueueItemInList()) ++rows;
    return rows;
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

// The entries "Send to AE" makes in the user's temporary folder (its
// private folders), by name.
std::vector<std::string> sendToAEEntries(const std::string& temp = getenv("TMPDIR")) {
  std::vector<std::string> found;
  for (const std::string& name : listFolder(temp))
    if (name.find("_APro-") != std::string::npos) found.push_back(name);
  return found;
}

std::string joined(const std::vector<std::string>& names) {
  std::string all;
  for (const std::string& name : names) all += (all.empty() ? "" : ", ") + name;
  return all.empty() ? "nothing" : all;
}

// A small file system of its own (tmpfs) over a folder of the case, gone
// with the object.
class OwnFileSystem {
 public:
  bool mountOver(const std::string& folder, const std::string& limits) {
    const std::string options = limits + ",mode=0700";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    m_folder = folder;
    return true;
  }
  ~OwnFileSystem() {
    unfill();
    if (!m_folder.empty()) umount2(m_folder.c_str(), MNT_DETACH);
  }
  // Fills it up to the last byte with a file of its own.
  void fill() {
    const int fd = open((m_folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<char> block(1 << 16, 'x');
    for (size_t size = block.size(); size > 0; size /= 16)
      while (write(fd, block.data(), size) > 0) {
      }
    close(fd);
  }
  // Takes every entry it can still hold (each a file of its own), so that
  // no new file can be made there; the files there stay writable.
  void fillEntries() {
    for (int n = 0; n < 100000; ++n) {
      const int fd = open((m_folder + "/filler-" + std::to_string(n)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) {
        ASSERT_EQ(ENOSPC, errno);
        return;
      }
      close(fd);
    }
    FAIL() << "no limit to the entries of " << m_folder;
  }
  void unfill() {
    if (m_folder.empty()) return;
    for (const std::string& name : listFolder(m_folder))
      if (name.compare(0, 6, "filler") == 0) unlink((m_folder + "/" + name).c_str());
  }

 private:
  std::string m_folder;
};

// The project saved at path with its footage named relative to its folder:
// the host writes footage paths whole, so the path it wrote (absolute) is
// put back as relative, padded with blanks to keep the file's layout.
void makeRelative(const std::string& path, const std::string& absolute, const std::string& relative) {
  std::string bytes = testhome::readFile(path);
  const size_t at = bytes.find("\"" + absolute + "\"");
  ASSERT_NE(std::string::npos, at) << absolute;
  ASSERT_LT(relative.size(), absolute.size());
  bytes.replace(at, absolute.size() + 2, "\"" + relative + "\"" + std::string(absolute.size() - relative.size(), ' '));
  ASSERT_TRUE(testhome::writeFile(path, bytes));
}

// A host killed with -9 at each step of "Send to AE"'s work on the private
// copy leaves its private folder in the temporary folder, noted as the
// project's temporary files are: the next start removes it, and the user's
// project is as it was. Every moment is held, never timed.
TEST_F(SendToAEFromQuevane, AKillAtEachStepLeavesNothingTheNextStartKeeps) {
  const std::string proj = work + "/proj", path = proj + "/Project.aep";
  ASSERT_EQ(0, mkdir(proj.c_str(), 0700));
  ASSERT_NO_FATAL_FAILURE(makeHold());
  const std::vector<std::string> held = {std::string("LD_PRELOAD=") + AMBREL_HOLD_SEND_TO_AE_LIBRARY,
                                         "AMBREL_TEST_HOLD_FOLDER=" + hold, "AMBREL_TEST_HOLD_COPY=_APro-SendToAE-",
                                         "AMBREL_TEST_HOLD_RENAMEAT2_TO=Project.aep"};
  ASSERT_NO_FATAL_FAILURE(startHost(held));
  ASSERT_NO_FATAL_FAILURE(saveProjects(path));
  ASSERT_NO_FATAL_FAILURE(quevaneReady());
  TarkuPISSConfig::initializePISSConfig();
  const std::string tie = rowTieOf(path);
  ASSERT_FALSE(tie.empty());
  // Its output in out/b: the project lacks the render item, which the host
  // adds to the private copy.
  ASSERT_FALSE(addRow(path, work + "/out/b/f_[#####].tif", work + "/rendered-b.aep", tie).empty());
  const std::string queued = testhome::readFile(path);
  const std::string temp = getenv("TMPDIR");

  struct Row {
    const char* what;
    const char* moment;  // the hold armed (see HoldSendToAE.cpp)
  };
  const std::vector<Row> rows = {
      {"its private folder made, the copy about to be written", "copywrite"},
      {"the host's open of the copy", "copyopen"},
      {"the host's save of the copy", "copysave"},
      {"the item about to be copied into the project as it is", "updatewrite"},
      {"the item about to be copied into the private copy saved", "copierwrite"},
      {"the result about to take the project's name", "writeback"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(arm(row.moment));
    // The first host has another project open, saved: it asks first.
    addAnswers(std::string("host | Ambrel Pro ~ needs to save your current project and load another | press=OK\n") +
               "Quevane | Quevane Queue | press=Show History\n" +
               "Quevane | Quevane Queue | select=0;press=Send to AE\n");
    ASSERT_NO_FATAL_FAILURE(waitHeld(row.moment));
    std::cout << "[ held] " << testhome::readFile(hold + "/held") << "\n";
    const std::vector<std::string> made = sendToAEEntries();
    EXPECT_FALSE(made.empty());
    const pid_t killed = host->pid();
    const std::set<pid_t> children = liveChildrenOf(killed);
    ASSERT_EQ(0, kill(killed, SIGKILL));
    host.reset();
    for (pid_t child : children) kill(child, SIGKILL);
    // A new host takes every arm file as armed anew: the moments armed so
    // far go.
    for (const std::string& name : listFolder(hold)) {
      if (name.compare(0, 4, "arm-") == 0) {
        ASSERT_EQ(0, unlink((hold + "/" + name).c_str()));
      }
    }
    ASSERT_NO_FATAL_FAILURE(startHost(held));
    ASSERT_NO_FATAL_FAILURE(quevaneReady());
    EXPECT_TRUE(waitUntil([&] { return sendToAEEntries().empty(); }, 60)) << joined(sendToAEEntries());
    EXPECT_FALSE(testhome::entryExists(temp + "/ambrel-temp-" + std::to_string(killed) + ".txt"));
    EXPECT_TRUE(queued == testhome::readFile(path));
    EXPECT_TRUE(waitUntil([&] { return listFolder(proj) == std::vector<std::string>{"Project.aep"}; }, 60))
        << joined(listFolder(proj));
    std::cout << "[ row ] killed at " << row.what << "\n[ left] " << joined(made) << "\n[ next] "
              << joined(sendToAEEntries()) << "; the project's folder: " << joined(listFolder(proj)) << "\n";
  }
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// A full temporary folder (a file system of its own, filled at a held
// moment) is told as what failed: the private copy, the host's save of it,
// or the copy of the item into it could not be written there, never that
// the user's project could not be read. The project stays as it was, and
// nothing of Send to AE's stays in the temporary folder.
TEST_F(SendToAEFromQuevane, AFullTemporaryFolderIsToldAsSuch) {
  OwnFileSystem temporary;
  if (!temporary.mountOver(getenv("TMPDIR"), "size=16m")) GTEST_SKIP() << "no file system of its own can be mounted here";
  const std::string proj = work + "/proj", path = proj + "/Project.aep";
  ASSERT_EQ(0, mkdir(proj.c_str(), 0700));
  ASSERT_NO_FATAL_FAILURE(makeHold());
  ASSERT_NO_FATAL_FAILURE(startHost({std::string("LD_PRELOAD=") + AMBREL_HOLD_SEND_TO_AE_LIBRARY,
                                     "AMBREL_TEST_HOLD_FOLDER=" + hold, "AMBREL_TEST_HOLD_COPY=_APro-SendToAE-"}));
  ASSERT_NO_FATAL_FAILURE(saveProjects(path));
  ASSERT_NO_FATAL_FAILURE(quevaneReady());
  TarkuPISSConfig::initializePISSConfig();
  const std::string tie = rowTieOf(path);
  ASSERT_FALSE(tie.empty());
  ASSERT_FALSE(addRow(path, work + "/out/b/f_[#####].tif", work + "/rendered-b.aep", tie).empty());
  const std::string queued = testhome::readFile(path);

  struct Row {
    const char* what;
    const char* moment;  // filled while held here
    std::vector<std::string> told;
  };
  const std::vector<Row> rows = {
      {"filled before the private copy is written", "copywrite",
       {"its private copy could not be written into your temporary folder", "No space left on device"}},
      {"filled before the host saves the copy", "copyopen",
       {"After Effects could not save the private copy of the project", "your temporary folder is full"}},
      // The project lacks the render item: the private copy is tried next,
      // and the folder is still full.
      {"filled before the item is copied into the project as it is", "updatewrite",
       {"could not be written into your temporary folder", "No space left on device"}},
      {"filled before the item is copied into the private copy saved", "copierwrite",
       {"_APro-SendToAE-", "_APro-Update\" could not be written (No space left on device)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t told = recordCount(kSynchronized) + recordCount(kCouldNot);
    ASSERT_TRUE(arm(row.moment));
    addAnswers(std::string("Quevane | ") + kCouldNot + " | press=Ok\n" + "Quevane | " + kSynchronized +
               " | press=Ok\n" + "host | Ambrel Pro ~ needs to save your current project and load another | press=OK\n" +
               "Quevane | Quevane Queue | press=Show History\n" +
               "Quevane | Quevane Queue | select=0;press=Send to AE\n");
    ASSERT_NO_FATAL_FAILURE(waitHeld(row.moment));
    ASSERT_NO_FATAL_FAILURE(temporary.fill());
    ASSERT_NO_FATAL_FAILURE(release());
    EXPECT_TRUE(waitUntil([&] { return recordCount(kSynchronized) + recordCount(kCouldNot) > told; }, 240))
        << testhome::readFile(record) << fgLogTail();
    temporary.unfill();
    const std::string said = lastTold();
    std::cout << "[ row ] " << row.what << "\n[ told] " << said << "\n";
    EXPECT_NE(std::string::npos, said.find(kCouldNot)) << said;
    for (const std::string& part : row.told) EXPECT_NE(std::string::npos, said.find(part)) << said;
    EXPECT_EQ(std::string::npos, said.find("could not be read")) << said;
    EXPECT_TRUE(queued == testhome::readFile(path));
    EXPECT_TRUE(waitUntil([&] { return sendToAEEntries().empty(); }, 30)) << joined(sendToAEEntries());
  }
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// A mark that cannot be written (no new file can be made in the queue
// folder: its file system holds no more entries, as the superuser writes
// wherever permissions say no) is told where the user looks: the
// item is inserted (Quevane's own alert says so), and the event history and
// a notice say that its row is not marked, and why.
TEST_F(SendToAEFromQuevane, AMarkNotWrittenIsTold) {
  TarkuPISSConfig::initializePISSConfig();
  std::string queueFolder;
  {
    TarkuPISSRenderQueue queue;
    queueFolder = queue.getPathToQueueFile();
  }
  queueFolder.erase(queueFolder.rfind('/'));
  ASSERT_EQ(0, system(("mkdir -p '" + queueFolder + "'").c_str()));
  OwnFileSystem queueFiles;
  if (!queueFiles.mountOver(queueFolder, "size=4m,nr_inodes=256")) GTEST_SKIP() << "no file system of its own can be mounted here";
  const std::string proj = work + "/proj", path = proj + "/Project.aep";
  ASSERT_EQ(0, mkdir(proj.c_str(), 0700));
  ASSERT_NO_FATAL_FAILURE(startHost());
  ASSERT_NO_FATAL_FAILURE(saveProjects(path));
  ASSERT_NO_FATAL_FAILURE(quevaneReady());
  const std::string tie = rowTieOf(path);
  ASSERT_FALSE(tie.empty());
  // The project holds the row's render item: it goes in without a question.
  ASSERT_FALSE(addRow(path, work + "/out/a/f_[#####].tif", work + "/rendered.aep", tie).empty());
  const std::string users = testhome::readFile(path);
  ASSERT_NO_FATAL_FAILURE(queueFiles.fillEntries());
  const std::string said = sendToAE(0, false);
  const std::string notice = "But its row in the Quevane history could not be marked as updated";
  EXPECT_TRUE(waitUntil([&] { return history().find(notice) != std::string::npos; }, 60)) << history();
  queueFiles.unfill();
  std::cout << "[ row ] a mark refused\n[ told] " << said << "\n[ history] " << lastLineWith(history(), notice)
            << "\n[ notice] " << lastLineWith(testhome::readFile(record), notice) << "\n";
  EXPECT_NE(std::string::npos, said.find(kSynchronized)) << said;
  EXPECT_NE(users, testhome::readFile(path));
  EXPECT_NE(std::string::npos, history().find("Quevane history row could not be marked")) << history();
  EXPECT_NE(std::string::npos, testhome::readFile(record).find(notice)) << testhome::readFile(record);
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// The mark the history row uid bears (-1 when it bears none, -2 when no
// row has that identifier) and the tie it keeps.
int rowMark(const std::string& uid, std::string* tie) {
  TarkuPISSRenderQueueHistory history;
  if (!history.StartTransaction()) return -2;
  history.CloseFileIfOpen();
  int id = -1;
  TarkuPISSRenderQueueItem* item = TarkuQVQFindItem(&history, {uid, -1}, &id);
  if (!item) return -2;
  int mark = -1;
  if (!item->GetItem(&mark, "DynamicKVP", "UpdatedInAE")) mark = -1;
  *tie = TarkuQVQGetString(item, "KeyValuePair", "ProjectTie");
  return mark;
}

// The line of text that holds part (empty when none does), from its start.
std::string lineWith(const std::string& text, const std::string& part) {
  const size_t at = text.find(part);
  if (at == std::string::npos) return std::string();
  const size_t start = text.rfind('\n', at);
  const size_t from = start == std::string::npos ? 0 : start + 1;
  return text.substr(from, text.find('\n', at) - from);
}

// The event history's entries of this session, each "message: description".
std::string eventEntries(const std::string& html) {
  std::string entries;
  const std::string title = "<tr class=\"title\">";
  for (size_t at = html.find("<tr>", html.find(title)); at != std::string::npos;
       at = html.find("<tr>", at + 1)) {
    const size_t end = html.find("</tr>", at);
    std::vector<std::string> cells;
    for (size_t td = html.find("<td>", at); td < end; td = html.find("<td>", td + 1))
      cells.push_back(html.substr(td + 4, html.find("</td>", td) - td - 4));
    if (cells.size() == 3) entries += (entries.empty() ? "" : "; ") + cells[1] + ": " + cells[2];
  }
  return entries;
}

// The host quit, or killed outright, while the store thread is inside the
// first try of Send to AE's mark (held right after it logged that it marks
// the row, as a file system that stalls would hold it). The item is in the
// user's project by then, and the mark stands in this process's journal
// though the history does not bear it; Quevane has no answer, and the quit
// says in the log what it left. The next start writes the mark once into
// its row, every row of the history kept, and the journal goes.
TEST_F(SendToAEFromQuevane, AQuitOrAKillDuringTheMarksFirstTryLosesNoMark) {
  TarkuPISSConfig::initializePISSConfig();
  std::string queueFile;
  {
    TarkuPISSRenderQueue queue;
    queueFile = queue.getPathToQueueFile();
  }
  const std::string queueFolder = queueFile.substr(0, queueFile.rfind('/'));
  const std::string historyFile = queueFolder + "/RQ-History.txt";
  const std::string proj = work + "/proj", path = proj + "/Project.aep";
  ASSERT_EQ(0, mkdir(proj.c_str(), 0700));
  ASSERT_NO_FATAL_FAILURE(makeHold());
  const std::vector<std::string> heldAtTheMark = {std::string("LD_PRELOAD=") + AMBREL_HOLD_AFTER_LOG_LIBRARY,
                                                  "AMBREL_TEST_HOLD_FOLDER=" + hold,
                                                  "AMBREL_TEST_HOLD_AFTER_LOG=Send to AE: marking the history item"};
  const std::string quitLine = "The Quevane store thread ends at the plug-in's end before its work is done";
  struct Row {
    const char* what;
    bool kill;
  };
  const std::vector<Row> rows = {
      {"the host quits", false},
      {"the host is killed outright", true},
  };
  std::string queued;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string tag = std::to_string(&row - rows.data());
    unlink((hold + "/held").c_str());
    if (queued.empty()) {
      ASSERT_NO_FATAL_FAILURE(startHost(heldAtTheMark));
      ASSERT_NO_FATAL_FAILURE(saveProjects(path));
      queued = testhome::readFile(path);
    } else {
      // The user's project as queued.
      ASSERT_TRUE(testhome::writeFile(path + ".again", queued));
      ASSERT_EQ(0, rename((path + ".again").c_str(), path.c_str()));
    }
    // A history of two rows; the first is sent (the project holds its
    // render item: it goes in without a question).
    unlink(queueFile.c_str());
    unlink(historyFile.c_str());
    const std::string tie = rowTieOf(path);
    ASSERT_FALSE(tie.empty());
    const std::string uid = addRow(path, work + "/out/a/f_[#####].tif", work + "/rendered.aep", tie);
    const std::string other = addRow(path, work + "/out/b/f_[#####].tif", work + "/rendered-b.aep", tie);
    ASSERT_FALSE(uid.empty());
    ASSERT_FALSE(other.empty());
    if (!host) {
      // Another project open, as in the first row.
      ASSERT_NO_FATAL_FAILURE(startHost(heldAtTheMark));
      run("open " + work + "/elsewhere/Open.aep", 30);
    }
    ASSERT_NO_FATAL_FAILURE(quevaneReady());
    const size_t answered = recordCount(kSynchronized) + recordCount(kCouldNot);
    const size_t synchronized = recordCount(kSynchronized);
    addAnswers(std::string("Quevane | ") + kCouldNot + " | press=Ok\n" + "Quevane | " + kSynchronized +
               " | press=Ok\n" + "host | Ambrel Pro Send to AE | press=OK\n" +
               "Quevane | Quevane Queue | press=Show History\n" +
               "Quevane | Quevane Queue | select=0;press=Send to AE\n");
    ASSERT_NO_FATAL_FAILURE(waitHeld("the mark's first try"));
    const pid_t first = host->pid();
    const std::string journal = queueFolder + "/QuevanePendingRecords-" + std::to_string(first) + ".txt";
    // Held: the item is in the project (the file written anew, which the
    // mark ties the row to), the mark in the journal alone.
    EXPECT_TRUE(queued != testhome::readFile(path));
    const std::string writtenTie = rowTieOf(path);
    const std::string journaled = lineWith(testhome::readFile(journal), "uid=" + uid);
    EXPECT_EQ(0u, journaled.find("mark\t")) << testhome::readFile(journal);
    EXPECT_NE(std::string::npos, journaled.find("\ttie=" + writtenTie + "\t")) << journaled;
    EXPECT_EQ(std::string::npos, testhome::readFile(historyFile).find("UpdatedInAE"));
    EXPECT_EQ(0u, logCount("Send to AE: Quevane is answered")) << fgLogTail();
    std::string told;
    long long quitMs = -1;
    if (row.kill) {
      const std::set<pid_t> children = liveChildrenOf(first);
      ASSERT_EQ(0, kill(first, SIGKILL));
      host.reset();
      for (pid_t child : children) kill(child, SIGKILL);
      told = "nothing (killed)";
    } else {
      // The quit returns with the store thread held, and says what it left
      // where.
      const auto quitStart = std::chrono::steady_clock::now();
      quitAndCheckNothingLeft();
      quitMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quitStart)
                   .count();
      told = lineWith(fgLog(), quitLine);
      EXPECT_NE(std::string::npos, told.find("a task under way, which is left to end on its own without the plug-in"))
          << told;
      EXPECT_NE(std::string::npos, told.find("1 change(s) not yet written stand in \"" + journal + "\"")) << told;
    }
    // Quevane was never told that the row is marked (the host ended before
    // the try did); the mark stands in the journal alone.
    EXPECT_EQ(synchronized, recordCount(kSynchronized)) << testhome::readFile(record);
    EXPECT_EQ(journaled, lineWith(testhome::readFile(journal), "uid=" + uid));
    EXPECT_EQ(std::string::npos, testhome::readFile(historyFile).find("UpdatedInAE"));

    // The next start (the log of the first kept aside): the mark written
    // once into its row, the other row as it was, the journal gone.
    ASSERT_EQ(0, rename(logFile("ambPro2-fg.log").c_str(), logFile("ambPro2-fg.log.first" + tag).c_str()));
    readies = 0;
    ASSERT_NO_FATAL_FAILURE(startHost());
    ASSERT_NO_FATAL_FAILURE(quevaneReady());
    const std::string replayed =
        "Quevane: replaying Send to AE's mark of the history item \"" + uid + "\" from \"" + journal + "\".";
    const std::string written = "Send to AE: the mark of the history item \"" + uid + "\" is written.";
    ASSERT_TRUE(waitForLog(replayed, 60)) << fgLogTail();
    ASSERT_TRUE(waitForLog(written, 120)) << fgLogTail();
    EXPECT_TRUE(waitUntil([&] { return !testhome::entryExists(journal); }, 60)) << fgLogTail();
    std::string rowTie, otherTie;
    EXPECT_EQ(1, rowMark(uid, &rowTie));
    EXPECT_EQ(writtenTie, rowTie);
    EXPECT_EQ(-1, rowMark(other, &otherTie));
    EXPECT_EQ(tie, otherTie);
    EXPECT_EQ(2u, historyRows());
    EXPECT_EQ(1u, countOf(testhome::readFile(historyFile), "UpdatedInAE"));
    EXPECT_EQ(1u, logCount(replayed));
    EXPECT_EQ(1u, logCount(written));
    EXPECT_EQ(0u, logCount("was written before")) << fgLogTail();
    EXPECT_EQ(std::string::npos, history().find("could not be marked")) << history();
    for (const std::string& name : listFolder(queueFolder))
      EXPECT_EQ(std::string::npos, name.find("QuevanePendingRecords-")) << name;
    const bool quevaneAnswered = answered != recordCount(kSynchronized) + recordCount(kCouldNot);
    std::cout << "[ row ] " << row.what << " while the mark's first try is held\n[ journal] " << journaled
              << "\n[ told] " << told << (quitMs >= 0 ? " (quit in " + std::to_string(quitMs) + " ms)" : "")
              << "\n[ quevane] " << (quevaneAnswered ? "answered" : "no answer") << "\n[ next] "
              << lineWith(fgLog(), replayed) << "\n[ next] " << lineWith(fgLog(), written) << "\n[ next] "
              << lineWith(fgLog(), "from before the last end are written first") << "\n[ events] "
              << eventEntries(history()) << "\n";
    EXPECT_EQ(0, host->finish("quit\n")) << host->output();
    host.reset();
    ASSERT_EQ(0, rename(logFile("ambPro2-fg.log").c_str(), logFile("ambPro2-fg.log.next" + tag).c_str()));
    readies = 0;
  }
}

// A project whose footage is named relative to its folder: the host takes
// such a path against the file's folder and writes it whole. Sent while it
// is not open, the host would take it in the private copy's folder: nothing
// is written, and the user is told to open the project from its path; then
// the item goes in, and the project refers to the footage in its own
// folder, as the user's own open and save of it does.
class RelativeFootage : public SendToAEFromQuevane {
 protected:
  // The project's folder, the user's project there and Open.aep saved,
  // with a host started in env.
  void SetUp() override {
    SendToAEFromQuevane::SetUp();
    if (IsSkipped()) return;
    proj = work + "/proj";
    path = proj + "/Project.aep";
    ASSERT_EQ(0, mkdir(proj.c_str(), 0700));
    ASSERT_NO_FATAL_FAILURE(startHost());
    ASSERT_NO_FATAL_FAILURE(saveProjects(path));
    ASSERT_NO_FATAL_FAILURE(quevaneReady());
    TarkuPISSConfig::initializePISSConfig();
  }
  struct Told {
    std::string refused;  // sent while the project is not open
    std::string then;     // sent again once it is open from its path
    std::string footageRefused, footageThen;  // what the project's footage names after each
  };
  // The first footage path the project's bytes name (the quoted text that
  // ends in "a.png").
  static std::string footageNamed(const std::string& bytes) {
    const size_t end = bytes.find("a.png\"");
    if (end == std::string::npos) return "none";
    const size_t start = bytes.rfind('"', end);
    return start == std::string::npos ? "none" : bytes.substr(start + 1, end + 5 - start - 1);
  }
  // The project saved with a footage item of source keys (@ for the
  // project's folder) whose path the file names as relative; sent while it
  // is not open, then once opened from its path. Checks that the first is
  // refused with the advice, leaving the project and the temporary folder
  // temp as they were, and that the second inserts the item with the
  // footage in the project's folder.
  void sendRelative(const std::string& source, const std::string& relative, const std::string& temp, Told* told) {
    std::string keys = source;
    for (size_t at; (at = keys.find('@')) != std::string::npos;) keys.replace(at, 1, proj);
    std::string json = projectJson("a");
    json.replace(json.find("{\"items\": [") + 11, 0,
                 R"({"type": "footage", "name": "a.png", "width": 16, "height": 16, )" + keys + "}, ");
    ASSERT_TRUE(testhome::writeFile(work + "/footage.json", json));
    run("new " + work + "/footage.json", 30);
    run("save " + path, 30);
    run("open " + work + "/elsewhere/Open.aep", 30);
    const std::string absolute = proj + "/" + relative;
    ASSERT_NO_FATAL_FAILURE(makeRelative(path, absolute, relative));
    const std::string users = testhome::readFile(path);
    // The user's own open and save, of a copy in the same folder.
    ASSERT_TRUE(testhome::writeFile(proj + "/Reference.aep", users));
    run("open " + proj + "/Reference.aep", 30);
    run("save " + proj + "/Reference.aep", 30);
    const std::string reference = testhome::readFile(proj + "/Reference.aep");
    ASSERT_EQ(0, unlink((proj + "/Reference.aep").c_str()));
    EXPECT_NE(std::string::npos, reference.find("\"" + absolute + "\"")) << relative;
    run("open " + work + "/elsewhere/Open.aep", 30);

    // One row for every case (Quevane lists the history as it was when it
    // showed it first): its output in out/b, which the project lacks. The
    // row is tied to the project's folder, which each case saves into.
    if (historyRows() == 0) {
      const std::string tie = rowTieOf(path);
      ASSERT_FALSE(tie.empty());
      ASSERT_FALSE(addRow(path, work + "/out/b/f_[#####].tif", work + "/rendered-b.aep", tie).empty());
    }
    const int place = 0;
    const size_t inserted = logCount("Vexo-CopySuccess:1");
    told->refused = sendToAE(place, true);
    told->footageRefused = footageNamed(testhome::readFile(path));
    EXPECT_NE(std::string::npos, told->refused.find(kCouldNot)) << told->refused;
    EXPECT_NE(std::string::npos, told->refused.find("open your project in After Effects from its path"))
        << told->refused;
    EXPECT_EQ(inserted, logCount("Vexo-CopySuccess:1"));
    EXPECT_TRUE(users == testhome::readFile(path));
    EXPECT_TRUE(sendToAEEntries(temp).empty()) << joined(sendToAEEntries(temp));
    // The advice followed.
    const size_t tied = logCount("The open project is tied to its file: " + path);
    run("open " + path, 30);
    ASSERT_TRUE(waitForLog("The open project is tied to its file: " + path, 60, tied + 1)) << fgLogTail();
    told->then = sendToAE(place, true);
    EXPECT_NE(std::string::npos, told->then.find(kSynchronized)) << told->then;
    const std::string written = testhome::readFile(path);
    told->footageThen = footageNamed(written);
    EXPECT_NE(std::string::npos, written.find("\"" + absolute + "\"")) << relative;
    EXPECT_EQ(std::string::npos, written.find("_APro-")) << relative;
    run("open " + work + "/elsewhere/Open.aep", 30);
  }
  std::string proj, path;
};

TEST_F(RelativeFootage, StaysInTheProjectsFolder) {
  struct Row {
    const char* what;
    std::string source;    // the footage item's source keys, with @ for the folder
    std::string relative;  // the footage path as the file names it
  };
  const std::vector<Row> rows = {
      {"main footage in a folder beside the project", R"("file": "@/footage/a.png")", "footage/a.png"},
      {"proxy footage in the folder above the project",
       R"("file": "@/footage/a.png", "proxy": {"file": "@/../proxies/a.png", "width": 8, "height": 8})",
       "../proxies/a.png"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Told told;
    ASSERT_NO_FATAL_FAILURE(sendRelative(row.source, row.relative, getenv("TMPDIR"), &told));
    std::cout << "[ row ] " << row.what << ", not open\n[ told] " << told.refused << "\n[ then] " << told.then
              << "\n";
  }
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// The private copy's folder is known by what its path leads to, never by
// how $TMPDIR spells it: the host spells the copy's path its own way, and
// every spelling of the same temporary folder gives the same refusal and
// the same advice as the plain one.
TEST_F(RelativeFootage, EverySpellingOfTheTemporaryFolderIsRefusedAlike) {
  const std::string temp = getenv("TMPDIR");
  const std::string home = temp.substr(0, temp.rfind('/'));
  // A link on the way to the folder, and a link that is $TMPDIR itself
  // (the plug-in then keeps a private folder of its own inside it).
  ASSERT_EQ(0, symlink(home.c_str(), (work + "/home-link").c_str()));
  ASSERT_EQ(0, symlink(temp.c_str(), (work + "/tmp-link").c_str()));
  struct Row {
    const char* what;
    std::string tmpdir;
    std::string entries;  // where the host's private folders are made
  };
  const std::string own = "/ambrel-" + std::to_string(getuid());
  const std::vector<Row> rows = {
      {"plain", temp, temp},
      {"with \"//\"", home + "//tmp", temp},
      {"with \"/./\"", home + "/./tmp", temp},
      {"through a link on the way", work + "/home-link/tmp", temp},
      {"a link to the folder", work + "/tmp-link", temp + own},
  };
  std::string plain;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (host) {
      EXPECT_EQ(0, host->finish("quit\n")) << host->output();
    }
    ASSERT_NO_FATAL_FAILURE(startHost({"TMPDIR=" + row.tmpdir}));
    ASSERT_NO_FATAL_FAILURE(quevaneReady());
    Told told;
    ASSERT_NO_FATAL_FAILURE(sendRelative(R"("file": "@/footage/a.png")", "footage/a.png", row.entries, &told));
    std::cout << "[ row ] $TMPDIR " << row.what << " (" << row.tmpdir << ")\n[ told] " << told.refused
              << "\n[ footage] " << told.footageRefused << "\n[ then] " << told.then << "\n[ footage] "
              << told.footageThen << "\n";
    if (plain.empty()) plain = told.refused;
    EXPECT_EQ(plain, told.refused);
  }
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

// In a folder others can rename, a project folder restored from a backup,
// copied back or replaced by a renamed copy is another folder than the row
// is tied to, and the user's own open of it does not prove it: the refusal
// stands, both while the project is not open and once it is, and the text
// says that the item must then be queued again, never to open it and send
// it again.
TEST_F(SendToAEFromQuevane, WhereOthersCanRenameTheTextSaysQueueAgain) {
  ASSERT_EQ(0, mkdir((work + "/first").c_str(), 0700));
  ASSERT_NO_FATAL_FAILURE(startHost());
  ASSERT_NO_FATAL_FAILURE(saveProjects(work + "/first/Project.aep"));
  ASSERT_NO_FATAL_FAILURE(quevaneReady());
  TarkuPISSConfig::initializePISSConfig();
  auto shell = [](const std::string& command) { ASSERT_EQ(0, system(command.c_str())) << command; };
  struct Row {
    const char* what;
    mode_t mode;  // the folder that holds the project's folder
    uid_t owner;
    const char* replace;  // what the user did to the project's folder (@ for it)
  };
  const std::vector<Row> rows = {
      {"2775, restored from a backup", 02775, 0, "mv '@' '@.old' && cp -a '@.old' '@'"},
      {"0777, copied away and back", 0777, 0, "cp -a '@' '@.away' && mv '@' '@.left' && cp -a '@.away' '@'"},
      {"another user's 1777, a renamed copy", 01777, kOther, "cp -a '@' '@-copy' && mv '@' '@-v1' && mv '@-copy' '@'"},
  };
  // Every row's project and history row first: Quevane lists the history
  // as it was when it showed it first.
  auto projectOf = [&](size_t n) { return work + "/parent" + std::to_string(n) + "/proj"; };
  for (size_t n = 0; n < rows.size(); ++n) {
    const std::string parent = work + "/parent" + std::to_string(n), proj = projectOf(n);
    const std::string path = proj + "/Project.aep";
    ASSERT_EQ(0, mkdir(parent.c_str(), 0700));
    ASSERT_EQ(0, mkdir(proj.c_str(), 0755));
    run("new " + work + "/project.json", 30);
    run("save " + path, 30);
    ASSERT_EQ(0, chmod(parent.c_str(), rows[n].mode));
    ASSERT_EQ(0, chown(parent.c_str(), rows[n].owner, 0));
    const std::string tie = rowTieOf(path);
    ASSERT_FALSE(tie.empty());
    ASSERT_FALSE(addRow(path, work + "/out/a/f_[#####].tif", work + "/rendered.aep", tie).empty());
  }
  run("open " + work + "/elsewhere/Open.aep", 30);
  for (size_t n = 0; n < rows.size(); ++n) {
    const Row& row = rows[n];
    SCOPED_TRACE(row.what);
    const std::string proj = projectOf(n), path = proj + "/Project.aep";
    std::string replace = row.replace;
    for (size_t at; (at = replace.find('@')) != std::string::npos;) replace.replace(at, 1, proj);
    ASSERT_NO_FATAL_FAILURE(shell(replace));
    const std::string users = testhome::readFile(path);
    const size_t inserted = logCount("Vexo-CopySuccess:1");
    const std::string notOpen = sendToAE(int(n), false);
    const size_t tied = logCount("The open project is tied to its file: " + path);
    run("open " + path, 30);
    ASSERT_TRUE(waitForLog("The open project is tied to its file: " + path, 60, tied + 1)) << fgLogTail();
    const std::string open = sendToAE(int(n), false);
    std::cout << "[ row ] " << row.what << "\n[ told] " << notOpen << "\n[ open] " << open << "\n";
    for (const std::string& said : {notOpen, open}) {
      EXPECT_NE(std::string::npos, said.find(kCouldNot)) << said;
      EXPECT_NE(std::string::npos, said.find(path)) << said;
      EXPECT_NE(std::string::npos, said.find("the item must then be queued again")) << said;
      EXPECT_EQ(std::string::npos, said.find(kAdvice)) << said;
    }
    EXPECT_EQ(inserted, logCount("Vexo-CopySuccess:1"));
    EXPECT_TRUE(users == testhome::readFile(path));
    run("open " + work + "/elsewhere/Open.aep", 30);
  }
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

}  // namespace
