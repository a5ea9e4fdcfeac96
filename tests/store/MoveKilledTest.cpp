// A move to the history killed at each of its steps (a real process held
// there, then killed): the next start has the item once, in the queue or
// in the history, and the next commit of the queue writes it so.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"

namespace {

using storetest::StoreTest;

TarkuPISSRenderQueueItem* item(const std::string& name, const char* status, const std::string& uid) {
  auto* out = new TarkuPISSRenderQueueItem();
  out->Add("KeyValuePair", "Name", name.c_str());
  if (!uid.empty()) out->Add(TARKU_PISS_RQ_UID_SECTION, TARKU_PISS_RQ_UID_KEY, uid.c_str());
  out->Add("DynamicKVP", "Status", status);
  out->AddNewOutputModule(new TarkuPISSRenderQueueItemOutputModule());
  return out;
}

std::vector<std::string> uids(TarkuPISSRenderQueue* file) {
  std::vector<std::string> out;
  file->PrepareRenderQueueList();
  while (TarkuPISSRenderQueueItem* i = file->GetNextRenderQueueItemInList()) {
    char* value = nullptr;
    out.push_back(i->GetItem(&value, TARKU_PISS_RQ_UID_SECTION, TARKU_PISS_RQ_UID_KEY) && value ? value : "-");
    free(value);
  }
  return out;
}

size_t count(const std::vector<std::string>& list, const std::string& what) {
  size_t n = 0;
  for (const std::string& s : list) n += s == what;
  return n;
}

class MoveKilled : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    TarkuPISSConfig::initializePISSConfig();
    hold = dir + "/hold";
    ASSERT_EQ(0, mkdir(hold.c_str(), 0700));
    ASSERT_EQ(0, mkfifo((hold + "/release").c_str(), 0600));
  }

  // The queue (the item moving between two others) and a history of two.
  void prepare() {
    TarkuPISSRenderQueue queue;
    ASSERT_EQ(1, queue.StartTransaction());
    queue.DeleteAllRenderQueueItems();
    queue.AddNewRenderQueueItem(item("before", "Queued", "uid-before"));
    queue.AddNewRenderQueueItem(item("moving", "Rendering", "uid-moving"));
    queue.AddNewRenderQueueItem(item("after", "Queued", ""));
    ASSERT_EQ(1, queue.Commit());
    TarkuPISSRenderQueueHistory history;
    ASSERT_EQ(1, history.EmptyFile());
    ASSERT_EQ(1, history.StartTransaction());
    history.AddNewRenderQueueItem(item("old", "Done", "uid-old"));
    history.AddNewRenderQueueItem(item("older", "Done", ""));
    ASSERT_EQ(1, history.Commit());
  }

  // Starts the move held at step; true once it is held there.
  pid_t startHeld(const std::string& step) {
    unlink((hold + "/held").c_str());
    const pid_t pid = fork();
    if (pid == 0) {
      execl(STORE_MOVE_CHILD, STORE_MOVE_CHILD, hold.c_str(), step.c_str(), "uid-moving", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The child writes "held" when it reaches the step (or ends early).
    for (int i = 0; i < 60000 && !storetest::exists(hold + "/held"); ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ADD_FAILURE() << "the move ended before " << step << " with " << status;
        return -1;
      }
      usleep(1000);
    }
    EXPECT_TRUE(storetest::exists(hold + "/held")) << step;
    return pid;
  }

  std::string hold;
};

TEST_F(MoveKilled, AMoveKilledAtAnyStepLeavesTheItemOnce) {
  struct Step {
    const char* step;
    bool inHistory;     // the item was appended before the kill
    bool halfDoneTold;  // and the queue still held it: the next load tells the move left half done
  } steps[] = {{"loaded", false, false},      {"marked", false, false}, {"appended", true, true},
               {"ShadowRQ.txt", true, true}, {"RQ.txt", true, true},   {"committed", true, false}};
  const char* kLeftHalfDone = "a move to the history ended before the queue was written";
  for (const Step& s : steps) {
    SCOPED_TRACE(s.step);
    prepare();
    const size_t warned = storetest::countOf(log(), kLeftHalfDone);
    const pid_t pid = startHeld(s.step);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(0, kill(pid, SIGKILL));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));

    // The next start: the job's or Quevane's load of the queue, and a
    // list of the history.
    std::vector<std::string> inQueue, inHistory;
    {
      TarkuPISSRenderQueue queue;
      ASSERT_EQ(1, queue.StartTransaction());
      inQueue = uids(&queue);
      queue.CloseFileIfOpen();
      TarkuPISSRenderQueueHistory history;
      ASSERT_EQ(1, history.ReadEachItem([&](TarkuPISSRenderQueueItem& i, int) {
        char* value = nullptr;
        inHistory.push_back(i.GetItem(&value, TARKU_PISS_RQ_UID_SECTION, TARKU_PISS_RQ_UID_KEY) && value ? value : "-");
        free(value);
      }));
    }
    EXPECT_EQ(1u, count(inQueue, "uid-moving") + count(inHistory, "uid-moving"));
    EXPECT_EQ(s.inHistory ? 1u : 0u, count(inHistory, "uid-moving"));
    const std::vector<std::string> expected =
        s.inHistory ? std::vector<std::string>{"uid-before", "-"}
                    : std::vector<std::string>{"uid-before", "uid-moving", "-"};
    EXPECT_EQ(expected, inQueue);
    EXPECT_EQ(1u, count(inHistory, "uid-old"));
    // A move an earlier run left half done is told as such, once for
    // each load that leaves the item out.
    EXPECT_EQ(s.halfDoneTold ? warned + 1 : warned, storetest::countOf(log(), kLeftHalfDone)) << log();

    // The next commit of the queue writes it without the item moved.
    {
      TarkuPISSRenderQueue queue;
      ASSERT_EQ(1, queue.StartTransaction());
      ASSERT_EQ(1, queue.Commit());
    }
    const std::string text = testhome::readFile(store + "RenderQueue/" TARKU_PISS_RQ_FILE);
    EXPECT_EQ(s.inHistory ? 0u : 1u, storetest::countOf(text, "uid-moving")) << text;
  }
}

// Only the history's last items count: an item the history holds further
// back (written there some other way) stays in the queue, and a queue
// whose items have no identifier reads no history at all.
TEST_F(MoveKilled, OnlyTheHistorysLastItemsAreLookedAt) {
  prepare();
  {
    TarkuPISSRenderQueueHistory history;
    ASSERT_EQ(1, history.StartTransaction());
    history.DeleteAllRenderQueueItems();
    history.AddNewRenderQueueItem(item("moving", "Done", "uid-moving"));
    history.AddNewRenderQueueItem(item("old", "Done", "uid-old"));
    ASSERT_EQ(1, history.Commit());
  }
  TarkuPISSRenderQueue queue;
  ASSERT_EQ(1, queue.StartTransaction());
  EXPECT_EQ((std::vector<std::string>{"uid-before", "uid-moving", "-"}), uids(&queue));
  queue.CloseFileIfOpen();
}

// Only the same item is left out: the history's last item equal to a queue
// item record for record (a move ended between its append and the queue's
// commit). An item that only shares its identifier with it (copied by
// hand, or a queue or a history restored from another time) stays in the
// queue, and the next commit keeps it.
TEST_F(MoveKilled, OnlyTheSameItemIsLeftOut) {
  struct Case {
    const char* what;
    std::function<void(TarkuPISSRenderQueueItem*)> change;  // made to the copy the history gets
    const char* name;  // the queue item copied
    bool leftOut;
  } cases[] = {
      {"the same item", nullptr, "moving", true},
      {"another status", [](TarkuPISSRenderQueueItem* i) { i->ChangeItem("DynamicKVP", "Status", "Done"); },
       "moving", false},
      {"one record more", [](TarkuPISSRenderQueueItem* i) { i->Add("DynamicKVP", "QVQTimeEnded", 7); }, "moving",
       false},
      {"another output module",
       [](TarkuPISSRenderQueueItem* i) {
         auto* m = new TarkuPISSRenderQueueItemOutputModule();
         m->Add("OutputSettings", "OutputToPath", "/out/x.mov");
         i->AddNewOutputModule(m);
       },
       "moving", false},
      {"the same item without an identifier", nullptr, "after", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prepare();
    {
      // A copy of the queue item (with the change) appended to the
      // history, as a move appends it.
      TarkuPISSRenderQueueHistory history;
      ASSERT_EQ(1, history.StartTransaction());
      auto* moved = item(c.name, std::string(c.name) == "moving" ? "Rendering" : "Queued",
                         std::string(c.name) == "moving" ? "uid-moving" : "");
      if (c.change) c.change(moved);
      history.AddNewRenderQueueItem(moved);
      ASSERT_EQ(1, history.Commit());
    }
    const std::vector<std::string> all{"uid-before", "uid-moving", "-"};
    std::vector<std::string> expected = all;
    if (c.leftOut) expected.erase(expected.begin() + 1);
    {
      TarkuPISSRenderQueue queue;
      ASSERT_EQ(1, queue.StartTransaction());
      EXPECT_EQ(expected, uids(&queue));
      ASSERT_EQ(1, queue.Commit());
    }
    const std::string text = testhome::readFile(store + "RenderQueue/" TARKU_PISS_RQ_FILE);
    EXPECT_EQ(c.leftOut ? 0u : 1u, storetest::countOf(text, "uid-moving")) << text;
    EXPECT_EQ(1u, storetest::countOf(text, "Name after")) << text;
  }
}

}  // namespace
