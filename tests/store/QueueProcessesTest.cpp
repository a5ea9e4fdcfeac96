// Several processes on one queue at once: no transaction loses another's
// changes, and a reader never sees the queue file empty or cut.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "PlatformUtilities.h"
#include "StoreTestSupport.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"

using storetest::StoreTest;

namespace {

// The final checks follow from this count: two writers give 1 + 2 * 40 = 81 items and 80 visits.
// The name "b39" checked there is the last one for 40 rounds, so change both together.
const int kTransactions = 40;

// Runs body in a child process; the child's exit status is body's result.
pid_t spawn(const std::function<int()>& body) {
  pid_t pid = fork();
  // _exit ends the child here, so it never returns into the test runner or flushes output buffers
  // copied from the parent. Only the low eight bits of the result reach the parent.
  if (pid == 0) _exit(body());
  return pid;
}

// Blocks until that child ends. A child killed by a signal yields 128 plus its number, for
// instance 137 for SIGKILL, which stays apart from the codes 10 to 31 the bodies return; -1 means
// the wait itself failed.
int exitStatusOf(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One writer: each transaction adds an item of its own and counts a visit
// on the seed item.
int writer(const std::string& tag) {
  for (int i = 0; i < kTransactions; ++i) {
    // A new object each round, so nothing read in an earlier transaction is carried over.
    TarkuPISSRenderQueue queue;
    if (!queue.StartTransaction()) return 10;
    auto* item = new TarkuPISSRenderQueueItem();
    item->Add("KeyValuePair", "Name", (tag + std::to_string(i)).c_str());
    item->Add("DynamicKVP", "Status", "Queued");
    item->AddNewOutputModule(new TarkuPISSRenderQueueItemOutputModule());
    queue.AddNewRenderQueueItem(item);
    queue.PrepareRenderQueueList();
    // Position 1 has to be the seed, which the test commits before it starts any writer; this
    // relies on added items going behind it.
    TarkuPISSRenderQueueItem* seed = queue.GetSpecificRenderQueueItemInList(1);
    int visits = 0;
    if (!seed || !seed->GetItem(&visits, "DynamicKVP", "Visits")) return 11;
    // The read and the write must lie in one transaction. If both writers read 5 and both stored
    // 6, one visit would be lost and the total would end below 80.
    seed->ChangeItem("DynamicKVP", "Visits", visits + 1);
    if (!queue.Commit()) return 12;
  }
  return 0;
}

// Reads the raw file without any lock until the stop file appears: every
// read must show a whole queue that holds at least the seed item.
int reader(const std::string& path, const std::string& stopFile) {
  const int64_t start = PlatformUtilities::getTickValue();
  int reads = 0;
  // Makes at least ten reads even when the stop file is already there.
  while (!storetest::exists(stopFile) || reads < 10) {
    if (PlatformUtilities::getTickValue() - start > 60000) return 20;  // never hang
    std::string text = testhome::readFile(path);
    ++reads;
    if (text.empty()) return 21;
    // The first comparison also guards the second: a one-character text already differs from
    // "{\n", so size() - 2 is never computed for it.
    if (text.compare(0, 2, "{\n") != 0 || text.compare(text.size() - 2, 2, "}\n") != 0) return 22;
    size_t opens = 0, closes = 0;
    for (const std::string& line : storetest::lines(text)) {
      if (line == "{") ++opens;
      if (line == "}") ++closes;
    }
    // Catches a cut that still ends in a brace: "{\n{\n}\n" passes the test of both ends but has
    // two opens and one close.
    if (opens != closes || opens < 1) return 23;
  }
  return 0;
}

class StoreQueueProcesses : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    TarkuPISSConfig::initializePISSConfig();
    // Children log nothing: the log lock of this process is not theirs.
    cleanupVexoLogging();
  }
};

}  // namespace

TEST_F(StoreQueueProcesses, ConcurrentWritersLoseNothingAndReadersNeverSeeAnEmptyFile) {
  {
    // The block destroys this queue object before any child is forked.
    TarkuPISSRenderQueue queue;
    ASSERT_EQ(1, queue.StartTransaction());
    auto* seed = new TarkuPISSRenderQueueItem();
    seed->Add("KeyValuePair", "Name", "seed");
    seed->Add("DynamicKVP", "Visits", 0);
    seed->AddNewOutputModule(new TarkuPISSRenderQueueItemOutputModule());
    queue.AddNewRenderQueueItem(seed);
    ASSERT_EQ(1, queue.Commit());
  }
  TarkuPISSRenderQueue probe;
  const std::string path = probe.getPathToQueueFile();
  const std::string stopFile = dir + "/stop";

  // The stop file is written only after both writers have ended, so the reader keeps checking
  // while they commit.
  pid_t readerPid = spawn([&] { return reader(path, stopFile); });
  pid_t a = spawn([] { return writer("a"); });
  pid_t b = spawn([] { return writer("b"); });
  EXPECT_EQ(0, exitStatusOf(a));
  EXPECT_EQ(0, exitStatusOf(b));
  ASSERT_TRUE(testhome::writeFile(stopFile, "stop"));
  EXPECT_EQ(0, exitStatusOf(readerPid)) << "20 time-out, 21 empty file, 22 cut file, 23 unbalanced file";

  TarkuPISSRenderQueue queue;
  ASSERT_EQ(1, queue.StartTransaction());
  ASSERT_EQ(1 + 2 * kTransactions, queue.NumberOfRenderQueueItemsInList());
  std::set<std::string> names;
  queue.PrepareRenderQueueList();
  while (TarkuPISSRenderQueueItem* item = queue.GetNextRenderQueueItemInList()) {
    char* name = nullptr;
    ASSERT_EQ(1, item->GetItem(&name, "KeyValuePair", "Name"));
    names.insert(name);
    // GetItem hands out a string that the caller must free.
    free(name);
  }
  // The set drops duplicates, so 81 names here together with 81 items above mean that every item
  // has its own name.
  EXPECT_EQ(static_cast<size_t>(1 + 2 * kTransactions), names.size());
  EXPECT_TRUE(names.count("a0") && names.count("b39") && names.count("seed"));
  queue.PrepareRenderQueueList();
  int visits = 0;
  ASSERT_EQ(1, queue.GetSpecificRenderQueueItemInList(1)->GetItem(&visits, "DynamicKVP", "Visits"));
  EXPECT_EQ(2 * kTransactions, visits);
}

TEST_F(StoreQueueProcesses, ProjectCopyNumbersAreNeverHandedOutTwice) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  std::vector<pid_t> children;
  for (int c = 0; c < 3; ++c) {
    children.push_back(spawn([&] {
      close(fds[0]);
      TarkuPISSRenderQueue queue;
      for (int i = 0; i < 20; ++i) {
        char name[1024];
        if (!queue.CreateBackupProjectName(name, sizeof name)) return 30;
        std::string line = std::string(name) + "\n";
        // Each line goes out in a single write, which a pipe keeps whole up to PIPE_BUF bytes, so
        // the children's lines don't mix.
        if (write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 31;
      }
      return 0;
    }));
  }
  // The parent must drop its own write end, or the read loop below would never see the end of the
  // pipe.
  close(fds[1]);
  std::string all;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  // Waiting comes after the pipe is drained; a child blocked on a full pipe could not exit.
  for (pid_t pid : children) EXPECT_EQ(0, exitStatusOf(pid));
  std::vector<std::string> names = storetest::lines(all);
  std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(60u, names.size());
  EXPECT_EQ(60u, unique.size());
  TarkuPISSRenderQueue queue;
  // The counter file holds the last number given out, as text: 3 children * 20 names = 60.
  EXPECT_EQ("60\n", testhome::readFile(std::string(queue.getPathToProjectsFolder()) + "apro2-count.apr"));
}

// Three processes copy projects into the queue while a fourth keeps
// removing the counter, so that a naming can go by the copies present
// while another process's copy is still being written: every copy gets a
// name of its own and keeps the project it was made from.
TEST_F(StoreQueueProcesses, ProjectCopiesNeverReplaceOneAnother) {
  TarkuPISSRenderQueue probe;
  const std::string projects = probe.getPathToProjectsFolder();
  const std::string counter = projects + "apro2-count.apr";
  const std::string stopFile = dir + "/stop";
  const int kCopies = 10;
  // Sources differ only in the tag before this filler, so comparing whole contents later reveals a
  // swapped copy as well as a cut one.
  std::string filler(64 * 1024, 'x');
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < kCopies; ++i)
      ASSERT_TRUE(testhome::writeFile(dir + "/source-" + std::to_string(c) + "-" + std::to_string(i),
                                      "RIFX " + std::to_string(c) + "-" + std::to_string(i) + " " + filler));
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  pid_t remover = spawn([&] {
    close(fds[0]);
    // Without this close the test would hang: the remover runs until the stop file appears, which
    // is written only after the read loop has seen every write end closed.
    close(fds[1]);
    while (access(stopFile.c_str(), F_OK) != 0) {
      unlink(counter.c_str());
      sched_yield();
    }
    return 0;
  });
  std::vector<pid_t> children;
  for (int c = 0; c < 3; ++c) {
    children.push_back(spawn([&, c] {
      close(fds[0]);
      TarkuPISSRenderQueue queue;
      for (int i = 0; i < kCopies; ++i) {
        const std::string tag = std::to_string(c) + "-" + std::to_string(i);
        char name[1024];
        if (!queue.CopyProjectIntoQueue((dir + "/source-" + tag).c_str(), name, sizeof name)) return 30;
        // Pairs the copy's path with its source's tag, so the parent can check each copy's
        // content.
        std::string line = std::string(name) + "\t" + tag + "\n";
        if (write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 31;
      }
      return 0;
    }));
  }
  close(fds[1]);
  std::string all;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  for (pid_t pid : children) EXPECT_EQ(0, exitStatusOf(pid));
  // Comes after all copiers have ended, so the counter keeps being removed for as long as they
  // work.
  ASSERT_TRUE(testhome::writeFile(stopFile, "stop"));
  EXPECT_EQ(0, exitStatusOf(remover));

  std::set<std::string> names;
  size_t made = 0;
  for (const std::string& line : storetest::lines(all)) {
    const size_t tab = line.find('\t');
    ASSERT_NE(std::string::npos, tab) << line;
    const std::string name = line.substr(0, tab), tag = line.substr(tab + 1);
    ++made;
    names.insert(name);
    // For tag "2-7" the copy must read "RIFX 2-7 " and then the filler; a copy overwritten by
    // another process would show a different tag.
    EXPECT_EQ("RIFX " + tag + " " + filler, testhome::readFile(name)) << name << " is not the copy of " << tag;
  }
  EXPECT_EQ(static_cast<size_t>(3 * kCopies), made);
  EXPECT_EQ(static_cast<size_t>(3 * kCopies), names.size());
}
