// Quevane's logic in a real child process: Ready on start, the plug-in's
// messages reach the window, the wake-up file shows it, copy-back names the
// history item by its identifier, a history it cannot read is told and
// cleared, and the child's ends (Suicide 0, end of input 1, no plug-in 255).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../store/StoreTestSupport.h"
#include "MacFolders.h"
#include "MacProcesses.h"
#include "PipedChild.h"
#include "PlatformUtilities.h"
#include "Spawn.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneRecords.h"
#include "VexoMetaMessage.h"
#include "VexoProcess.h"
#include "VexoProtocolEvents.h"
#include "VexoQuevaneEvents.h"

namespace {

// The program under test, started as instance 0 of this process.
class QuevaneChild : public testhome::PipedChild {
 public:
  QuevaneChild() : PipedChild(QUEVANE_CORE_CHILD) {}
};

std::string command(const std::unique_ptr<VexoMetaMessage>& m) { return m ? m->getMessageCommand() : "<none>"; }

bool exitedWith(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

class QuevaneProcess : public storetest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    TarkuPISSConfig::initializePISSConfig();
    recordPath = dir + "/record";
  }

  // Lines the child recorded so far.
  std::vector<std::string> records() const { return storetest::lines(testhome::readFile(recordPath)); }
  size_t count(const std::string& line) const {
    size_t n = 0;
    for (const std::string& l : records()) n += l == line;
    return n;
  }
  // Waits, bounded, until the child has recorded line n times (generous:
  // a loaded machine redraws the child's window slowly).
  bool waitFor(const std::string& line, size_t n = 1) const {
    const int64_t until = PlatformUtilities::getTickValue() + 150000;
    while (PlatformUtilities::getTickValue() < until) {
      if (count(line) >= n) return true;
      PlatformUtilities::platformSleep(5);
    }
    return false;
  }

  static TarkuPISSRenderQueueItem* item(const char* comp, const char* status) {
    auto* item = new TarkuPISSRenderQueueItem();
    item->Add("KeyValuePair", "ProjectName", "proj.aep");
    item->Add("KeyValuePair", "Comp", comp);
    item->Add("DynamicKVP", "Status", status);
    item->AddNewOutputModule(new TarkuPISSRenderQueueItemOutputModule());
    return item;
  }
  static void write(bool history, const std::vector<TarkuPISSRenderQueueItem*>& items) {
    std::unique_ptr<TarkuPISSRenderQueue> queue(history ? new TarkuPISSRenderQueueHistory()
                                                        : new TarkuPISSRenderQueue());
    ASSERT_TRUE(queue->StartTransaction());
    for (auto* i : items) queue->AddNewRenderQueueItem(i);
    ASSERT_EQ(1, queue->Commit());
  }

  std::string recordPath;
};

}  // namespace

TEST_F(QuevaneProcess, WithoutThePluginItShowsTheAlertAndEnds) {
  QuevaneChild child;
  ASSERT_TRUE(child.start({"QVQ_TEST_RECORD=" + recordPath}, false));
  EXPECT_TRUE(exitedWith(child.wait(), 255));
  EXPECT_EQ((std::vector<std::string>{"start alert The Quevane Queue could not be started."}), records());
}

TEST_F(QuevaneProcess, MessagesAndWakeUpsReachTheWindowAndSuicideEndsIt) {
  write(false, {item("a", "Queued"), item("b", "Queued"), item("old", "Done")});
  write(true, {item("h", "Done")});
  QuevaneChild child;
  ASSERT_TRUE(child.start({"QVQ_TEST_RECORD=" + recordPath}));
  EXPECT_EQ("Ready", command(child.readMessage()));
  ASSERT_TRUE(waitFor("watching"));
  EXPECT_EQ((std::vector<std::string>{"hide", "face Render", "watching"}), records()) << "hidden until asked";

  ASSERT_TRUE(child.send(VexoProtocolRQReinitializeEvent(0)));
  ASSERT_TRUE(waitFor("display queued=2 history=1"));

  // AmbrelStatusIcon's wake-up: unhide, then reload and show.
  ASSERT_TRUE(testhome::writeFile(MacFolderPath(kMacTemporaryFolder) + "/com.HalcyraSoftware.AmbrelPro.QVQ.txt",
                                  "Open\n"));
  ASSERT_TRUE(waitFor("unhide"));
  // Shown again with nothing rendering: both items are still listed (no
  // item is taken for the active one).
  ASSERT_TRUE(waitFor("display queued=2 history=1", 2));
  EXPECT_EQ(0u, count("display queued=1 history=1"));

  ASSERT_TRUE(child.send(VexoProtocolRQItemStateEvent(0, "/u/p.aep", "/a/p.aep", 0, 1)));
  ASSERT_TRUE(waitFor("face Stop"));
  ASSERT_TRUE(child.send(VexoProtocolRQItemStatusEvent(0, "/u/p.aep", "/a/p.aep", 0, 3, 10, 30, 4, 9, false)));
  ASSERT_TRUE(waitFor("frame Frame 3 of 10"));

  ASSERT_TRUE(child.send(VexoProtocolSuicideEvent(0)));
  EXPECT_TRUE(exitedWith(child.wait(), 0));
}

// A history Quevane cannot read (a line past the line bound, a file past
// the queue files' bound, a FIFO another user put there): the list shows
// nothing, the user is told once why, and Clear empties both files all the
// same.
TEST_F(QuevaneProcess, AHistoryItCannotReadIsToldAndClearEmptiesIt) {
  TarkuPISSRenderQueueHistory probe;
  const std::string historyPath = probe.getPathToQueueFile();
  TarkuPISSRenderQueue queueProbe;
  const std::string queuePath = queueProbe.getPathToQueueFile();
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* told;  // in the log's refusal
  };
  const std::vector<Case> cases = {
      {"a line past the line bound",
       [&] {
         ASSERT_TRUE(testhome::writeFile(historyPath, "{\n\tS string\tK " + std::string(70000, 'x') + "\n}\n"));
       },
       "its line 2 is longer than 65536 bytes"},
      {"past the queue files' bound (sparse)",
       [&] {
         ASSERT_TRUE(testhome::writeFile(historyPath, "{\n"));
         ASSERT_EQ(0, truncate(historyPath.c_str(), off_t(kPISSMaxQueueFileBytes) + 1));
       },
       "more than the 1073741824 a store file may hold"},
      {"a FIFO", [&] { ASSERT_EQ(0, mkfifo(historyPath.c_str(), 0666)); }, "it is no regular file"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recordPath = dir + "/record" + std::to_string(++round);
    unlink(historyPath.c_str());
    write(false, {item("a", "Queued")});
    ASSERT_NO_FATAL_FAILURE(c.make());
    QuevaneChild child;
    ASSERT_TRUE(child.start({"QVQ_TEST_RECORD=" + recordPath, "QVQ_TEST_CLEAR=1"}));
    EXPECT_EQ("Ready", command(child.readMessage()));
    ASSERT_TRUE(waitFor("watching"));
    ASSERT_TRUE(child.send(VexoProtocolRQReinitializeEvent(0)));
    ASSERT_TRUE(waitFor("display queued=1 history=0"));
    ASSERT_TRUE(waitFor("cleared"));
    EXPECT_EQ(1u, count("alert The Quevane history cannot be shown."));
    EXPECT_EQ(1u, count("alert Permanently delete ALL Quevane Queue items?"));
    EXPECT_EQ(0u, count("alert The Quevane queue could not be cleared."));
    std::string told;
    for (const std::string& line : records())
      if (line.rfind("alert text ", 0) == 0) told += line;
    EXPECT_NE(std::string::npos, told.find("Ambrel Pro could not read it: '" + historyPath + "' is not read: ")) << told;
    EXPECT_NE(std::string::npos, told.find(c.told)) << told;
    // What a move and Clear really do with a history that cannot be read.
    EXPECT_NE(std::string::npos, told.find("A finished item is still added to its end when the file ends with a whole "
                                           "item and stays within its size bound"))
        << told;
    EXPECT_NE(std::string::npos, told.find("Clear empties both the queue and the whole history without reading them: "
                                           "every queued and finished item is deleted."))
        << told;
    struct stat st;
    ASSERT_EQ(0, lstat(historyPath.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0, st.st_size);
    EXPECT_EQ("", testhome::readFile(queuePath));
    ASSERT_TRUE(child.send(VexoProtocolSuicideEvent(0)));
    EXPECT_TRUE(exitedWith(child.wait(), 0));
  }
}

TEST_F(QuevaneProcess, AClosedInputEndsItWithStatusOne) {
  QuevaneChild child;
  ASSERT_TRUE(child.start({"QVQ_TEST_RECORD=" + recordPath}));
  EXPECT_EQ("Ready", command(child.readMessage()));
  child.closeInput();
  EXPECT_TRUE(exitedWith(child.wait(), 1));
}

TEST_F(QuevaneProcess, CopyBackNamesTheHistoryItemByItsIdentifier) {
  auto* done = item("h", "Done");
  const std::string uid = TarkuQVQAssignItemUID(done);
  write(true, {done});
  QuevaneChild child;
  ASSERT_TRUE(child.start({"QVQ_TEST_RECORD=" + recordPath, "QVQ_TEST_COPY_BACK=1"}));
  EXPECT_EQ("Ready", command(child.readMessage()));
  ASSERT_TRUE(waitFor("watching"));
  ASSERT_TRUE(child.send(VexoProtocolRQReinitializeEvent(0)));
  auto request = child.readMessage();
  ASSERT_EQ("CopyToAE", command(request));
  EXPECT_STREQ("1", request->getValueUsingKey("QVQItemIndex"));
  ASSERT_NE(nullptr, request->getValueUsingKey("QVQItemUID"));
  EXPECT_EQ(uid, request->getValueUsingKey("QVQItemUID"));

  ASSERT_TRUE(child.send(VexoProtocolRQCopyToAECompleteEvent(0, 1, 0, 1, 0, "")));
  ASSERT_TRUE(waitFor("alert Your project information has been synchronized with After Effects"));
  EXPECT_TRUE(waitFor("raise"));
  child.closeInput();
  EXPECT_TRUE(exitedWith(child.wait(), 1));
}
