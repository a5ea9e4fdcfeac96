// What a writer of the queue files killed part way leaves in the queue
// folder (a streamed rewrite's replacement, the history's second name) is
// swept at the next start, and the sweep touches no other name, no file of
// a writer still at work and no file of another user.
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"

namespace {

using storetest::StoreTest;

// One finished item, about 4 kB, as a move appends it.
std::string itemText(int n) {
  std::string t = "{\n\tKeyValuePair string\tComp comp" + std::to_string(n) + "\n";
  t += "\tKeyValuePair string\tQVQItemUID uid-" + std::to_string(n) + "\n";
  t += "\tDynamicKVP string\tStatus Done\n\t{\n\t\t{\n";
  for (int k = 0; k < 40; ++k)
    t += "\t\t\tOutputSettings string\tKey" + std::to_string(k) + " " + std::string(90, 'a' + k % 26) + "\n";
  return t + "\t\t}\n\t}\n}\n";
}

// The names in folder that look like a writer's leftovers, sorted.
std::vector<std::string> leftovers(const std::string& folder) {
  std::vector<std::string> out;
  DIR* d = opendir(folder.c_str());
  if (!d) return out;
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.find(".tmp-") != std::string::npos || name.find(".link-") != std::string::npos) out.push_back(name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// A process number no process has (above the kernel's highest, 2^22):
// the names of the process a writer was, which has ended.
const char kEndedProcess[] = "4194309";

class LeftoversSwept : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    TarkuPISSConfig::initializePISSConfig();
    TarkuPISSRenderQueueHistory history;
    historyPath = history.getPathToQueueFile();
    folder = historyPath.substr(0, historyPath.rfind('/'));
    hold = dir + "/hold";
    ASSERT_EQ(0, mkdir(hold.c_str(), 0700));
    ASSERT_EQ(0, mkfifo((hold + "/release").c_str(), 0600));
  }

  // A history of 400 items (1.7 MB: the rewrite hands its replacement to
  // the disk at least once on the way).
  std::string prepare() {
    std::string text;
    for (int n = 0; n < 400; ++n) text += itemText(n);
    EXPECT_TRUE(testhome::writeFile(historyPath, text));
    unlink((folder + "/" TARKU_PISS_RQ_HISTORY_SHADOW_FILE).c_str());
    return text;
  }

  // Starts the rewrite held at moment; its pid once it is held there.
  pid_t startHeld(const std::string& moment) {
    unlink((hold + "/held").c_str());
    const pid_t pid = fork();
    if (pid == 0) {
      execl(STORE_REWRITE_CHILD, STORE_REWRITE_CHILD, hold.c_str(), moment.c_str(), "uid-7",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // The child writes "held" when it reaches the moment (or ends early).
    for (int i = 0; i < 600000 && !storetest::exists(hold + "/held"); ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ADD_FAILURE() << "the rewrite ended before " << moment << " with " << status;
        return -1;
      }
      usleep(1000);
    }
    EXPECT_TRUE(storetest::exists(hold + "/held")) << moment;
    return pid;
  }

  std::string historyPath, folder, hold;
};

// A rewrite killed at each of its moments: its leftovers stay while the
// process is held (it holds the lock and is alive), and after the kill the
// next start's sweep (or the next rewrite) leaves none; the history is as
// it stood before, byte for byte.
TEST_F(LeftoversSwept, ARewriteKilledAtEachMomentLeavesNothingAfterTheNextStart) {
  struct Case {
    const char* moment;
    std::vector<std::string> left;  // patterns left by the kill ("<pid>" replaced)
    bool nextIsRewrite;             // else the next start's sweep
  } cases[] = {
      {"streaming", {".RQ-History.txt.tmp-<pid>-0"}, false},
      {"ShadowRQ-History.txt", {".RQ-History.txt.tmp-<pid>-0", "ShadowRQ-History.txt.link-<pid>"}, false},
      {"RQ-History.txt", {".RQ-History.txt.tmp-<pid>-0"}, false},
      {"ShadowRQ-History.txt", {".RQ-History.txt.tmp-<pid>-0", "ShadowRQ-History.txt.link-<pid>"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.moment) + (c.nextIsRewrite ? " then a rewrite" : " then a start"));
    const std::string before = prepare();
    const pid_t pid = startHeld(c.moment);
    ASSERT_GT(pid, 0);
    std::vector<std::string> expected;
    for (std::string name : c.left) expected.push_back(name.replace(name.find("<pid>"), 5, std::to_string(pid)));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, leftovers(folder)) << "while the rewrite is held";
    {
      // A start meanwhile: the writer holds the lock and is alive.
      TarkuPISSRenderQueue queue;
      EXPECT_EQ(0, queue.SweepLeftovers());
      EXPECT_EQ(expected, leftovers(folder));
    }
    ASSERT_EQ(0, kill(pid, SIGKILL));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(expected, leftovers(folder)) << "the kill left them";
    EXPECT_EQ(before, testhome::readFile(historyPath)) << "the history is as it stood";

    if (c.nextIsRewrite) {
      TarkuPISSRenderQueueHistory history;
      int changed = -1;
      ASSERT_EQ(1, history.RewriteEachItem(
                       [](TarkuPISSRenderQueueItem&, int place) {
                         return place == 8 ? TarkuPISSRenderQueueHistory::kDropItem
                                           : TarkuPISSRenderQueueHistory::kKeepItem;
                       },
                       nullptr, &changed));
      EXPECT_EQ(1, changed);
      EXPECT_EQ(before.size() - itemText(7).size(), testhome::readFile(historyPath).size());
    } else {
      TarkuPISSRenderQueue queue;
      EXPECT_EQ(static_cast<int>(expected.size()), queue.SweepLeftovers());
      EXPECT_EQ(before, testhome::readFile(historyPath));
    }
    EXPECT_TRUE(leftovers(folder).empty()) << testing::PrintToString(leftovers(folder));
  }
}

// A move to the history killed just before its last commit renames each of
// the queue's files into place: the commit's temporary stays until the next
// start's sweep, and the queue is as the move's first commit left it.
TEST_F(LeftoversSwept, ACommitKilledBeforeItsRenameLeavesNothingAfterTheNextStart) {
  for (const char* step : {TARKU_PISS_RQ_SHADOW_FILE, TARKU_PISS_RQ_FILE}) {
    SCOPED_TRACE(step);
    {
      TarkuPISSRenderQueueHistory history;
      ASSERT_EQ(1, history.EmptyFile());
      TarkuPISSRenderQueue queue;
      ASSERT_EQ(1, queue.StartTransaction());
      queue.DeleteAllRenderQueueItems();
      auto* item = new TarkuPISSRenderQueueItem();
      item->Add("KeyValuePair", "Name", "moving");
      item->Add(TARKU_PISS_RQ_UID_SECTION, TARKU_PISS_RQ_UID_KEY, "uid-moving");
      item->Add("DynamicKVP", "Status", "Rendering");
      item->AddNewOutputModule(new TarkuPISSRenderQueueItemOutputModule());
      queue.AddNewRenderQueueItem(item);
      ASSERT_EQ(1, queue.Commit());
    }
    // The move's first commit writes the item's end; the one held is the
    // last, which would take the item out of the queue.
    std::string queueBefore = testhome::readFile(folder + "/" TARKU_PISS_RQ_FILE);
    const size_t rendering = queueBefore.find("Status Rendering");
    ASSERT_NE(std::string::npos, rendering);
    queueBefore.replace(rendering, strlen("Status Rendering"), "Status Done");
    unlink((hold + "/held").c_str());
    const pid_t pid = fork();
    if (pid == 0) {
      execl(STORE_MOVE_CHILD, STORE_MOVE_CHILD, hold.c_str(), step, "uid-moving", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 600000 && !storetest::exists(hold + "/held"); ++i) {
      int status = 0;
      ASSERT_NE(pid, waitpid(pid, &status, WNOHANG)) << "the move ended early with " << status;
      usleep(1000);
    }
    ASSERT_EQ(0, kill(pid, SIGKILL));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    const std::vector<std::string> left = leftovers(folder);
    ASSERT_EQ(1u, left.size()) << testing::PrintToString(left);
    EXPECT_EQ(0u, left[0].rfind("." + std::string(step) + ".tmp-" + std::to_string(pid) + "-", 0)) << left[0];
    TarkuPISSRenderQueue queue;
    EXPECT_EQ(1, queue.SweepLeftovers());
    EXPECT_TRUE(leftovers(folder).empty()) << testing::PrintToString(leftovers(folder));
    EXPECT_EQ(queueBefore, testhome::readFile(folder + "/" TARKU_PISS_RQ_FILE)) << "the queue's commit never came";
  }
}

// A rewrite whose last rename failed leaves the shadow a second name of
// the history; the next rewrite leaves no second name of its own behind,
// and keeps the history as it stood as the shadow.
TEST_F(LeftoversSwept, AFailedRewriteThenAGoodOneLeaveNoSecondName) {
  const std::string before = prepare();
  const pid_t pid = fork();
  if (pid == 0) {
    execl(STORE_REWRITE_CHILD, STORE_REWRITE_CHILD, hold.c_str(), "failed", "uid-7", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status)) << "the first rewrite failed and the second was done";
  EXPECT_TRUE(leftovers(folder).empty()) << testing::PrintToString(leftovers(folder));
  const std::string after = testhome::readFile(historyPath);
  EXPECT_EQ(before.size() - itemText(7).size(), after.size());
  EXPECT_EQ(0u, storetest::countOf(after, "uid-7\n"));
  EXPECT_EQ(before, testhome::readFile(folder + "/" TARKU_PISS_RQ_HISTORY_SHADOW_FILE));
}

// Only the names the store's writers make go, only regular files of this
// user, only of ended processes, and only while their file's lock is free.
// (The leftovers of a real process killed are swept in the test above.)
TEST_F(LeftoversSwept, TheSweepTouchesNoOtherName) {
  const std::string dead = kEndedProcess;
  const std::string alive = std::to_string(getpid());
  TarkuPISSRenderQueue queue;
  const std::string projects = queue.getPathToProjectsFolder();
  struct Entry {
    std::string path;
    char kind;  // 'f' file, 'd' folder, 'l' link, 'o' another user's file
    bool goes;
  } entries[] = {
      {folder + "/.RQ.txt.tmp-" + dead + "-0", 'f', true},
      {folder + "/.ShadowRQ.txt.tmp-" + dead + "-12", 'f', true},
      {projects + ".apro2-count.apr.tmp-" + dead + "-1", 'f', true},
      {folder + "/.RQ-History.txt.tmp-" + dead + "-3", 'f', true},
      {folder + "/.ShadowRQ-History.txt.tmp-" + dead + "-4", 'f', true},
      {folder + "/ShadowRQ-History.txt.link-" + dead, 'f', true},
      {folder + "/.RQ-History.txt.tmp-" + alive + "-1", 'f', false},    // a live process's
      {folder + "/.RQ.txt.tmp-" + dead + "-7", 'o', false},             // another user's
      {folder + "/.RQ.txt.tmp-" + dead + "-8", 'd', false},             // a folder
      {folder + "/.RQ.txt.tmp-" + dead + "-9", 'l', false},             // a link
      {folder + "/.RQ-History.txt.tmp-" + dead + "-x", 'f', false},     // not a number
      {folder + "/.RQ-History.txt.tmp-" + dead + "-1.bak", 'f', false}, // more after it
      {folder + "/RQ-History.txt.tmp-" + dead + "-1", 'f', false},      // no leading dot
      {folder + "/.Notes.txt.tmp-" + dead + "-1", 'f', false},          // another file's
      {folder + "/.RQ.txt.tmp-0-1", 'f', false},                        // no process
      {folder + "/ShadowRQ-History.txt.link-" + dead + "-1", 'f', false},
      {folder + "/ShadowRQ-History.txt.link-", 'f', false},
  };
  for (const Entry& e : entries) {
    if (e.kind == 'd') {
      ASSERT_EQ(0, mkdir(e.path.c_str(), 0700));
    } else if (e.kind == 'l') {
      ASSERT_EQ(0, symlink(historyPath.c_str(), e.path.c_str()));
    } else {
      ASSERT_TRUE(testhome::writeFile(e.path, "kept?\n")) << e.path;
      if (e.kind == 'o' && chown(e.path.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "no other user's file here";
    }
  }
  // First with the history's lock held by another process: the history's
  // names stay, the queue's go.
  int ready[2], release[2];
  ASSERT_EQ(0, pipe(ready));
  ASSERT_EQ(0, pipe(release));
  const pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    close(release[1]);
    const int fd = open((historyPath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    char c;
    while (read(release[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char c = 0;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  EXPECT_EQ(3, queue.SweepLeftovers());
  for (const Entry& e : entries) {
    const bool history = e.path.find("History") != std::string::npos;
    EXPECT_EQ(!(e.goes && !history), storetest::exists(e.path)) << e.path << " with the history's lock held";
  }
  close(release[1]);
  close(ready[0]);
  int status = 0;
  ASSERT_EQ(holder, waitpid(holder, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(3, queue.SweepLeftovers());
  for (const Entry& e : entries) EXPECT_EQ(!e.goes, storetest::exists(e.path)) << e.path;
}

}  // namespace
