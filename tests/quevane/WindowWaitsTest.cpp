// Quevane's window never waits for the queue files: with a real other
// process holding "RQ.txt.lock" or "RQ-History.txt.lock", each action the
// user takes returns at once on the window's thread (which is marked as a
// thread that must not wait for a store lock: a wait there ends the test
// process), the window keeps its rows and says that it waits, Stop and
// Hide are answered meanwhile, and the action lands once the lock goes.
// Reloads asked for while one waits make one.
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "../quevanejob/LockHolder.h"
#include "AppController.h"
#include "QuevaneFakes.h"
#include "TarkuPISSFileIO.h"
#include "VexoEvent.h"
#include "VexoIfMac.h"
#include "VexoProtocolEvents.h"

using namespace qvqtest;

namespace {

enum { kRendering = 1, kCompleted = 5 };

// The window's thread: work posted from any thread runs when the test
// runs it, on the test's thread.
class WindowThread : public QuevaneMainThread {
 public:
  void post(std::function<void()> work) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_pending.push_back(std::move(work));
    m_changed.notify_all();
  }
  // Runs what was posted until done() holds; false when nothing more was
  // posted for a long while (a hang guard, never a moment of the test).
  bool runUntil(const std::function<bool()>& done) {
    while (!done()) {
      std::function<void()> work;
      {
        std::unique_lock<std::mutex> guard(m_lock);
        if (!m_changed.wait_for(guard, std::chrono::seconds(120), [this] { return !m_pending.empty(); }))
          return false;
        work = std::move(m_pending.front());
        m_pending.pop_front();
      }
      work();
    }
    return true;
  }
  // Runs what was posted so far; how many functions ran.
  int runPosted() {
    for (int ran = 0;; ++ran) {
      std::function<void()> work;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pending.empty()) return ran;
        work = std::move(m_pending.front());
        m_pending.pop_front();
      }
      work();
    }
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_pending;
};

class WaitingView : public RecordingView {
 public:
  std::string storeWait;
  std::vector<std::string> waitsTold;
  void setStoreWaitText(const std::string& text) override {
    storeWait = text;
    waitsTold.push_back(text);
  }
  int count(const std::string& call) const {
    int n = 0;
    for (const std::string& c : calls) n += c == call;
    return n;
  }
};

class QuevaneWindowWaits : public QuevaneTest {
 public:
  void SetUp() override {
    QuevaneTest::SetUp();
    view.queueSource = &controller.queueDataSource();
    controller.awakeFromNib();
    queueLock = std::string(TarkuPISSRenderQueue().getPathToQueueFile()) + ".lock";
    historyLock = std::string(TarkuPISSRenderQueueHistory().getPathToQueueFile()) + ".lock";
  }
  void TearDown() override {
    // No job is left under way past the controller, whose members jobs use.
    holder.release();
    store.drainSteps();
    QuevaneTest::TearDown();
  }
  void fill(const std::vector<std::string>& names, bool history) {
    std::vector<TarkuPISSRenderQueueItem*> items;
    for (const std::string& n : names) items.push_back(storedItem(n, history ? "Done" : "Queued"));
    writeFile(history, items);
  }
  // Every job posted has run and its result is shown, those its results
  // posted too.
  void settle() {
    do store.drainSteps();
    while (main.runPosted() > 0);
  }
  // The user's action, on the window's thread, which must not wait for a
  // store file lock.
  void act(const std::function<void()>& action) {
    PISSLockWaitScope window(PISSLockWaitScope::kNoWait, "Quevane's window");
    action();
  }
  void deliver(VexoIPCEvent* event) {
    act([&] {
      vexoIf.notify(event);
      main.runPosted();
    });
  }
  void state(int s) { deliver(new VexoProtocolRQItemStateEvent(0, "/u/p.aep", "/a/p.aep", 0, s)); }
  bool waitShown() {
    return main.runUntil([this] { return !view.storeWait.empty(); });
  }
  std::vector<std::string> shownQueue() {
    std::vector<std::string> out;
    RQItemsDataSource& source = controller.queueDataSource();
    for (long row = 0; row < source.getNumberOfRQItems(); ++row)
      out.push_back(*source.getValueAtRow(row)->getCompositionName());
    return out;
  }

  WindowThread main;
  WaitingView view;
  RecordingLink link;
  VexoPriorityQueue queue{true};
  VexoIfMac vexoIf{&queue, &link};
  QuevaneStoreThread store{&main};
  AppController controller{&view, &main, &vexoIf, &store};
  quevanetest::LockHolder holder;
  std::string queueLock, historyLock;
};

}  // namespace

// Each action with the lock it needs held by another process: it returns
// at once, the rows stay, the wait is told naming the lock, the file is as
// it was; once the lock goes the action lands and the wait is over.
TEST_F(QuevaneWindowWaits, EveryActionReturnsAtOnceSaysThatItWaitsAndLandsOnceTheLockGoes) {
  struct Case {
    const char* what;
    bool historyLocked;
    std::function<void(QuevaneWindowWaits&)> action;
    std::vector<std::string> queueAfter, historyAfter;
  } cases[] = {
      {"the queue reloads", false, [](QuevaneWindowWaits& t) { t.controller.reloadQueueData(); },
       {"A", "B", "C"}, {"H1", "H2"}},
      {"the history reloads with the drawer open", true,
       [](QuevaneWindowWaits& t) { t.controller.reloadHistoryData(false); }, {"A", "B", "C"}, {"H1", "H2"}},
      {"Show History", true, [](QuevaneWindowWaits& t) { t.controller.reloadHistoryData(true); }, {"A", "B", "C"},
       {"H1", "H2"}},
      {"Remove of a queued item", false,
       [](QuevaneWindowWaits& t) {
         t.view.queueSelection = {1};
         t.view.alertAnswers = {0};
         t.controller.removeQueueItem();
       },
       {"A", "C"}, {"H1", "H2"}},
      {"a move to the top", false,
       [](QuevaneWindowWaits& t) {
         RQItemsDataSource& source = t.controller.queueDataSource();
         source.writeItems({source.getValueAtRow(2)});
         source.acceptDrop(0);
       },
       {"C", "A", "B"}, {"H1", "H2"}},
      {"Remove of a history item", true,
       [](QuevaneWindowWaits& t) {
         t.view.historySelection = {0};
         t.controller.removeHistoryItem();
       },
       {"A", "B", "C"}, {"H2"}},
      {"Clear, the queue's lock held", false,
       [](QuevaneWindowWaits& t) {
         t.view.alertAnswers = {1};
         t.controller.clearQueue();
       },
       {}, {}},
      {"Clear, the history's lock held", true,
       [](QuevaneWindowWaits& t) {
         t.view.alertAnswers = {1};
         t.controller.clearQueue();
       },
       {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fill({"A", "B", "C"}, false);
    fill({"H1", "H2"}, true);
    view.historyClosed = false;
    act([&] { controller.onIPCInitialize(); });
    settle();
    ASSERT_EQ((std::vector<std::string>{"A", "B", "C"}), shownQueue());
    ASSERT_EQ(2, controller.historyDataSource().numberOfChildrenOfItem(nullptr));
    view.waitsTold.clear();

    const std::string& lock = c.historyLocked ? historyLock : queueLock;
    const std::string queueFile = TarkuPISSRenderQueue().getPathToQueueFile();
    const std::string historyFile = TarkuPISSRenderQueueHistory().getPathToQueueFile();
    const std::string queueBefore = testhome::readFile(queueFile), historyBefore = testhome::readFile(historyFile);
    ASSERT_TRUE(holder.take(lock));
    act([&] { c.action(*this); });
    // The action returned while the other process holds the lock.
    EXPECT_TRUE(holder.holding());
    ASSERT_TRUE(waitShown());
    EXPECT_EQ(AppController::storeWaitTextFor(lock), view.storeWait);
    EXPECT_NE(std::string::npos, view.storeWait.find("\"" + lock + "\": another program holds this lock"));
    // Meanwhile the window shows the rows it has, and nothing was written.
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), shownQueue());
    EXPECT_EQ(2, controller.historyDataSource().numberOfChildrenOfItem(nullptr));
    // The file whose lock is held is as it was (Clear empties the queue
    // before it waits for the history).
    EXPECT_EQ(c.historyLocked ? historyBefore : queueBefore,
              testhome::readFile(c.historyLocked ? historyFile : queueFile));
    holder.release();

    ASSERT_TRUE(main.runUntil([&] { return view.storeWait.empty(); }));
    settle();
    EXPECT_EQ(c.queueAfter, comps(false));
    EXPECT_EQ(c.historyAfter, comps(true));
    EXPECT_EQ(c.queueAfter, shownQueue()) << "the list shows what landed";
    EXPECT_EQ(static_cast<long>(c.historyAfter.size()), controller.historyDataSource().numberOfChildrenOfItem(nullptr));
    EXPECT_EQ((std::vector<std::string>{AppController::storeWaitTextFor(lock), ""}), view.waitsTold);
  }
}

// Stop and Hide touch no file: answered at once while a reload of the
// history waits for its lock, and while a removal waits behind it.
TEST_F(QuevaneWindowWaits, StopAndHideAreAnsweredWhileStoreWorkWaits) {
  fill({"A", "B"}, false);
  fill({"H1"}, true);
  view.historyClosed = false;
  act([&] { controller.onIPCInitialize(); });
  settle();
  state(kRendering);
  settle();
  ASSERT_NE(nullptr, controller.activeItem());

  ASSERT_TRUE(holder.take(historyLock));
  act([&] { controller.reloadHistoryData(false); });
  ASSERT_TRUE(waitShown());
  view.queueSelection = {0};
  view.alertAnswers = {0};
  act([&] { controller.removeQueueItem(); });
  EXPECT_EQ(1, store.jobsQueued()) << "the removal waits behind the reload";

  link.sent.clear();
  view.alertAnswers = {0};
  act([&] { controller.stopRender(); });
  EXPECT_EQ((std::vector<int>{kVexoProtocolStopRQReqEvent}), link.types()) << "Stop is sent at once";
  view.calls.clear();
  act([&] { controller.hideWindow(); });
  EXPECT_EQ((std::vector<std::string>{"hide"}), view.calls) << "Hide is done at once";
  EXPECT_TRUE(holder.holding());

  holder.release();
  ASSERT_TRUE(main.runUntil([&] { return view.storeWait.empty(); }));
  settle();
  EXPECT_EQ((std::vector<std::string>{"A"}), comps(false)) << "the removal landed after the reload";
}

// Four items end while the history's reload waits for its lock: the
// reloads they ask for make one reload of each list, shown once.
TEST_F(QuevaneWindowWaits, ReloadsAskedForWhileOneWaitsMakeOne) {
  fill({"A", "B"}, false);
  fill({"H1"}, true);
  view.historyClosed = false;
  act([&] { controller.onIPCInitialize(); });
  settle();
  ASSERT_TRUE(holder.take(historyLock));
  act([&] { controller.reloadHistoryData(false); });
  ASSERT_TRUE(waitShown());
  // The store thread stands between two tries of the waiting reload.
  store.hold(true);
  store.waitUntilHeld();
  const int ran = store.jobsRun();
  view.calls.clear();
  for (int i = 0; i < 4; ++i) state(kCompleted);
  EXPECT_EQ(1, store.jobsQueued()) << "one queue reload stands queued; the history's joined the waiting one";
  holder.release();
  fill({"H1", "H2"}, true);  // what the ends wrote, once the lock is free
  store.hold(false);
  ASSERT_TRUE(main.runUntil([&] { return view.storeWait.empty(); }));
  settle();
  EXPECT_EQ(ran + 2, store.jobsRun());
  EXPECT_EQ(1, view.count("reload history"));
  EXPECT_EQ(1, view.count("reload queue"));
  EXPECT_EQ(2, controller.historyDataSource().numberOfChildrenOfItem(nullptr)) << "the one reload read the last state";
}

// An action on a row names its item by its identifier when the user acts:
// a reload that lands while the question is up (another process put an
// item in front) moves every row, and the item removed is still the one
// the user chose; the same for a move posted behind a waiting reload.
TEST_F(QuevaneWindowWaits, ARowActionNamesItsItemThoughTheRowsMoveBeforeItLands) {
  fill({"A", "B", "C"}, false);
  act([&] { controller.onIPCInitialize(); });
  settle();
  view.queueSelection = {1};  // B
  view.alertAnswers = {0};
  view.duringAlert = [&] {
    view.duringAlert = nullptr;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // On a thread of its own: the window's thread must not wait.
      bool ok = false;
      std::thread([&ok] {
        TarkuPISSRenderQueue queue;
        ok = queue.StartTransaction() && queue.AddNewRenderQueueItem(storedItem("N", "Queued"));
        ok = ok && queue.MoveRenderQueueItem(queue.NumberOfRenderQueueItemsInList(), 1) && queue.Commit() == 1;
      }).join();
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    controller.reloadQueueData();
    settle();
    ASSERT_EQ((std::vector<std::string>{"N", "A", "B", "C"}), shownQueue());
  };
  act([&] { controller.removeQueueItem(); });
  settle();
  EXPECT_EQ((std::vector<std::string>{"N", "A", "C"}), comps(false));

  // A drag of C to the top while a reload of the queue waits: the move
  // lands after it, named by C's identifier.
  ASSERT_TRUE(holder.take(queueLock));
  RQItemsDataSource& source = controller.queueDataSource();
  act([&] {
    controller.reloadQueueData();
    source.writeItems({source.getValueAtRow(2)});  // C
    source.acceptDrop(0);
  });
  ASSERT_TRUE(waitShown());
  holder.release();
  ASSERT_TRUE(main.runUntil([&] { return view.storeWait.empty(); }));
  settle();
  EXPECT_EQ((std::vector<std::string>{"C", "N", "A"}), comps(false));
}

// While the history's reload waits for its lock, the queue's reload, which
// meets no held lock, runs between its tries and lands: the queue list is
// shown anew and the item that renders is known, so Stop asks and sends.
TEST_F(QuevaneWindowWaits, TheQueueListIsShownAnewWhileTheHistorysReloadWaits) {
  fill({"A", "B"}, false);
  fill({"H1"}, true);
  view.historyClosed = false;
  act([&] { controller.onIPCInitialize(); });
  settle();
  ASSERT_TRUE(holder.take(historyLock));
  act([&] { controller.reloadHistoryData(false); });
  ASSERT_TRUE(waitShown());
  fill({"A", "B", "C"}, false);
  state(kRendering);  // reloads the queue
  ASSERT_TRUE(main.runUntil([&] { return controller.activeItem() != nullptr; }));
  EXPECT_EQ((std::vector<std::string>{"B", "C"}), shownQueue());
  EXPECT_TRUE(holder.holding());
  EXPECT_FALSE(view.storeWait.empty()) << "the history still waits";
  link.sent.clear();
  view.alertAnswers = {0};
  act([&] { controller.stopRender(); });
  EXPECT_EQ((std::vector<int>{kVexoProtocolStopRQReqEvent}), link.types());
  holder.release();
  ASSERT_TRUE(main.runUntil([&] { return view.storeWait.empty(); }));
  settle();
}

// An item starts rendering while the queue's lock is held: the rows that
// would name it cannot be read, and Stop still asks and is sent at once.
TEST_F(QuevaneWindowWaits, StopIsSentWhileTheRowsOfTheRenderingItemWait) {
  fill({"A", "B"}, false);
  act([&] { controller.onIPCInitialize(); });
  settle();
  ASSERT_TRUE(holder.take(queueLock));
  state(kRendering);
  ASSERT_TRUE(waitShown());
  EXPECT_EQ(nullptr, controller.activeItem());
  link.sent.clear();
  view.alertAnswers = {0};
  act([&] { controller.stopRender(); });
  EXPECT_EQ((std::vector<int>{kVexoProtocolStopRQReqEvent}), link.types());
  EXPECT_EQ("alert Are you sure you want to stop Quevane rendering?", view.calls.back());
  holder.release();
  ASSERT_TRUE(main.runUntil([&] { return view.storeWait.empty(); }));
  settle();
  EXPECT_NE(nullptr, controller.activeItem());
}
