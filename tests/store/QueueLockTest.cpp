// The queue files' lock: shared by the objects of one thread, exclusive
// between threads and processes, and released by every way a transaction
// ends (commit, close, destruction, failed load, failed commit).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "LockHolder.h"
#include "StoreTestSupport.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSFileIO.h"
#include "TarkuPISSRenderQueue.h"
#include "Vexo_NoWait.h"
#include "Vexo_Thread.h"

using storetest::StoreTest;

namespace {

// True when a separate process can take the lock at once. The child opens
// the file itself: it must not inherit this process's view of its locks.
bool otherProcessCanLock(const std::string& lockPath) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) _exit(2);
    _exit(flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool otherThreadCanLock(const std::string& lockPath) {
  return std::async(std::launch::async, [&] {
           PISSFileLock lock;
           return lock.acquire(lockPath, 0);
         }).get();
}

class StoreQueueLock : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    TarkuPISSConfig::initializePISSConfig();
    TarkuPISSRenderQueue probe;
    queueLock = std::string(probe.getPathToQueueFile()) + ".lock";
    TarkuPISSRenderQueueHistory history;
    historyLock = std::string(history.getPathToQueueFile()) + ".lock";
  }

  static void addItem(TarkuPISSRenderQueue* queue, const char* name, const char* status) {
    auto* item = new TarkuPISSRenderQueueItem();
    item->Add("KeyValuePair", "Comp", name);
    item->Add("DynamicKVP", "Status", status);
    item->AddNewOutputModule(new TarkuPISSRenderQueueItemOutputModule());
    queue->AddNewRenderQueueItem(item);
  }

  std::string queueLock;
  std::string historyLock;
};

}  // namespace

TEST_F(StoreQueueLock, WhoMayTakeALockThatIsHeld) {
  struct Case {
    const char* name;
    bool sameFile;
    std::function<bool(const std::string&)> tryLock;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"same thread, same file", true, [](const std::string& p) { PISSFileLock l; return l.acquire(p, 0); }, true},
      {"other thread, same file", true, otherThreadCanLock, false},
      {"other process, same file", true, otherProcessCanLock, false},
      {"other thread, other file", false, otherThreadCanLock, true},
      {"other process, other file", false, otherProcessCanLock, true},
  };
  for (const Case& c : cases) {
    PISSFileLock held;
    ASSERT_TRUE(held.acquire(queueLock, 0)) << c.name;
    EXPECT_EQ(c.expected, c.tryLock(c.sameFile ? queueLock : historyLock)) << c.name;
    held.release();
    EXPECT_TRUE(otherProcessCanLock(queueLock)) << c.name << ": not released";
  }
}

TEST_F(StoreQueueLock, ThreadSharersKeepTheFileLockedUntilTheLastReleases) {
  PISSFileLock first, second;
  ASSERT_TRUE(first.acquire(queueLock, 0));
  ASSERT_TRUE(second.acquire(queueLock, 0));
  first.release();
  EXPECT_FALSE(otherProcessCanLock(queueLock));
  EXPECT_FALSE(otherThreadCanLock(queueLock));
  second.release();
  EXPECT_TRUE(otherProcessCanLock(queueLock));
  EXPECT_TRUE(otherThreadCanLock(queueLock));
}

TEST_F(StoreQueueLock, AWaitingThreadGetsTheLockOnceItIsReleased) {
  auto held = std::make_unique<PISSFileLock>();
  ASSERT_TRUE(held->acquire(queueLock, 0));
  std::promise<void> started;
  auto waiter = std::async(std::launch::async, [&] {
    PISSFileLock lock;
    started.set_value();
    return lock.acquire(queueLock, 60000);
  });
  started.get_future().wait();
  held.reset();
  EXPECT_TRUE(waiter.get());
}

TEST_F(StoreQueueLock, EveryEndOfATransactionReleasesTheLock) {
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<TarkuPISSRenderQueue>&)> end;
    bool released;
  };
  const std::vector<Case> cases = {
      {"commit", [](auto& q) { EXPECT_EQ(1, q->Commit()); }, true},
      {"close", [](auto& q) { EXPECT_EQ(1, q->CloseFileIfOpen()); }, true},
      {"destruction", [](auto& q) { q.reset(); }, true},
      {"nothing: the transaction is open", [](auto&) {}, false},
  };
  for (const Case& c : cases) {
    auto queue = std::make_unique<TarkuPISSRenderQueue>();
    ASSERT_EQ(1, queue->StartTransaction()) << c.name;
    EXPECT_FALSE(otherProcessCanLock(queueLock)) << c.name;
    c.end(queue);
    EXPECT_EQ(c.released, otherProcessCanLock(queueLock)) << c.name;
  }
}

TEST_F(StoreQueueLock, FailedLoadsAndCommitsReleaseTheLock) {
  TarkuPISSRenderQueue probe;
  const std::string queueFile = probe.getPathToQueueFile();
  // A file that does not start with an item fails the load.
  ASSERT_TRUE(testhome::writeFile(queueFile, "garbage\n"));
  {
    TarkuPISSRenderQueue queue;
    EXPECT_EQ(0, queue.StartTransaction());
    EXPECT_TRUE(otherProcessCanLock(queueLock)) << "failed load";
  }
  ASSERT_TRUE(testhome::writeFile(queueFile, ""));
  // A folder where the shadow file belongs makes the commit fail.
  ASSERT_EQ(0, mkdir(probe.getPathToShadowFile(), 0700));
  {
    TarkuPISSRenderQueue queue;
    ASSERT_EQ(1, queue.StartTransaction());
    addItem(&queue, "one", "Queued");
    EXPECT_EQ(0, queue.Commit());
    EXPECT_TRUE(otherProcessCanLock(queueLock)) << "failed commit";
  }
  rmdir(probe.getPathToShadowFile());
}

TEST_F(StoreQueueLock, OneThreadHoldsQueueAndHistoryObjectsAtOnce) {
  {
    TarkuPISSRenderQueue queue;
    ASSERT_EQ(1, queue.StartTransaction());
    addItem(&queue, "a", "Done");
    addItem(&queue, "b", "Queued");
    ASSERT_EQ(1, queue.Commit());
  }
  // A history object in a transaction, a second queue object reading, and
  // a move to the history, all held by this thread at the same time.
  TarkuPISSRenderQueueHistory history;
  ASSERT_EQ(1, history.StartTransaction());
  TarkuPISSRenderQueue reader;
  ASSERT_EQ(1, reader.StartTransaction());
  TarkuPISSRenderQueue queue;
  ASSERT_EQ(1, queue.StartTransaction());
  EXPECT_EQ(1, queue.MoveRenderQueueItemToHistory(1));
  EXPECT_EQ(1, queue.Commit());
  EXPECT_FALSE(otherProcessCanLock(queueLock)) << "the reader still holds the queue";
  reader.CloseFileIfOpen();
  EXPECT_TRUE(otherProcessCanLock(queueLock));
  EXPECT_FALSE(otherProcessCanLock(historyLock));
  history.CloseFileIfOpen();
  EXPECT_TRUE(otherProcessCanLock(historyLock));

  TarkuPISSRenderQueueHistory check;
  ASSERT_EQ(1, check.StartTransaction());
  EXPECT_EQ(1, check.NumberOfRenderQueueItemsInList());
}

TEST_F(StoreQueueLock, AForkedChildHoldsNoneOfItsParentsLocks) {
  PISSFileLock held;
  ASSERT_TRUE(held.acquire(queueLock, 0));
  pid_t pid = fork();
  if (pid == 0) {
    // The same thread, copied: it must still wait like any other process.
    PISSFileLock lock;
    _exit(lock.acquire(queueLock, 0) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child took a lock its parent holds";
  EXPECT_FALSE(otherProcessCanLock(queueLock)) << "the child's exit released nothing";
  held.release();
  EXPECT_TRUE(otherProcessCanLock(queueLock));
}

// A thread in a no-wait scope (the host's hooks), or one that carries the
// runtime's mark of a thread that never waits (the host's threads from their
// start, a job's stop-lock holder), never waits for a lock: a transaction there, which asks for the store's
// whole wait, is a fault whether or not another process holds the lock; a
// try without a wait is none. In the tests a fault ends the process at
// once; otherwise it is logged and counted, and the acquire only tries.
// Each case runs in a child process of its own.
TEST_F(StoreQueueLock, ANoWaitScopeTakesAWaitForAFault) {
  enum Ask { kTransaction, kTry, kTransactionInAnInnerScope };
  enum Mark { kMayWait, kStoreScope, kThreadMark };
  struct Row {
    const char* what;
    Mark noWait;
    Ask ask;
    bool held;  // another process holds the queue's lock
    bool fault;
    bool taken;  // without the abort: the lock was taken
  } rows[] = {
      {"a transaction outside any no-wait scope", kMayWait, kTransaction, false, false, true},
      {"a transaction in a no-wait scope, the lock free", kStoreScope, kTransaction, false, true, true},
      {"a transaction in a no-wait scope, the lock held", kStoreScope, kTransaction, true, true, false},
      {"a transaction in a scope inside a no-wait scope", kStoreScope, kTransactionInAnInnerScope, true, true, false},
      {"a try in a no-wait scope, the lock free", kStoreScope, kTry, false, false, true},
      {"a try in a no-wait scope, the lock held", kStoreScope, kTry, true, false, false},
      {"a transaction on a marked thread, the lock free", kThreadMark, kTransaction, false, true, true},
      {"a transaction in a store scope on a marked thread", kThreadMark, kTransactionInAnInnerScope, true, true, false},
      {"a try on a marked thread, the lock held", kThreadMark, kTry, true, false, false},
  };
  for (const Row& row : rows) {
    for (const bool abortOnFault : {true, false}) {
      SCOPED_TRACE(std::string(row.what) + (abortOnFault ? ", faults abort" : ", faults logged"));
      quevanetest::LockHolder holder;
      if (row.held) {
        ASSERT_TRUE(holder.take(queueLock));
      }
      const pid_t pid = fork();
      if (pid == 0) {
        if (!abortOnFault) unsetenv("AMBREL_TEST_LOCK_WAIT_FAULTS");
        std::unique_ptr<PISSLockWaitScope> scope;
        std::unique_ptr<Vexo_NoWaitScope> mark;
        if (row.noWait == kStoreScope)
          scope.reset(new PISSLockWaitScope(PISSLockWaitScope::kNoWait, "the test's thread"));
        if (row.noWait == kThreadMark) mark.reset(new Vexo_NoWaitScope("the test's marked thread"));
        bool taken = false;
        if (row.ask == kTry) {
          PISSFileLock lock;
          taken = lock.acquire(queueLock, 0);
        } else {
          std::unique_ptr<PISSLockWaitScope> inner;
          if (row.ask == kTransactionInAnInnerScope) inner.reset(new PISSLockWaitScope(nullptr, 2000, true));
          TarkuPISSRenderQueue queue;
          taken = queue.StartTransaction() == 1;
          queue.CloseFileIfOpen();
        }
        _exit((taken ? 1 : 0) + 2 * PISSLockWaitScope::noWaitFaults());
      }
      int status = 0;
      ASSERT_EQ(pid, waitpid(pid, &status, 0));
      if (row.fault && abortOnFault) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
        continue;
      }
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(row.fault ? 1 : 0, WEXITSTATUS(status) / 2);
      EXPECT_EQ(row.taken, WEXITSTATUS(status) % 2 == 1);
    }
  }
}

// A thread made with Vexo_NoWaitRunnable carries the mark from its start
// to its end, and only that thread: the thread that made it, and a plain
// thread, may wait.
TEST(StoreNoWaitMark, AThreadMarkedFromItsStartCarriesItAndOnlyIt) {
  struct Body : Vexo_Runnable {
    int run() override {
      marked = PISSLockWaitScope::noWaitHere();
      who = Vexo_NoWaitScope::who() ? Vexo_NoWaitScope::who() : "";
      return 0;
    }
    int stop() override { return 0; }
    const char* name() override { return "body"; }
    std::atomic<bool> marked{false};
    std::string who;
  };
  for (const bool wrapped : {true, false}) {
    SCOPED_TRACE(wrapped ? "made with the mark" : "a plain thread");
    Body body;
    Vexo_NoWaitRunnable marking(&body, "a host thread");
    Vexo_Thread thread(wrapped ? static_cast<Vexo_Runnable*>(&marking) : &body);
    thread.start();
    thread.waitForCompletion();
    EXPECT_EQ(wrapped, body.marked.load());
    EXPECT_EQ(wrapped ? "a host thread" : "", body.who);
    EXPECT_FALSE(PISSLockWaitScope::noWaitHere());
  }
}
