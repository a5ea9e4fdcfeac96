// Quevane's logic in a real child process: Ready on start, the plug-in's
// messages reach the window, the wake-up file shows it, copy-back names the
// history item by its identifier, and the child's ends (Suicide 0, end of
// input 1, no plug-in 255).
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "../store/StoreTestSupport.h"
#include "MacFolders.h"
#include "MacProcesses.h"
#include "PlatformUtilities.h"
#include "Spawn.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneRecords.h"
#include "VexoMetaMessage.h"
#include "VexoProcess.h"
#include "VexoProtocolEvents.h"
#include "VexoQuevaneEvents.h"

extern char** environ;

namespace {

class QuevaneChild {
 public:
  ~QuevaneChild() {
    for (int* fd : {&m_toChild, &m_fromChild})
      if (*fd >= 0) close(*fd);
  }

  bool start(const std::vector<std::string>& extraEnv, bool withPlugin = true) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (strncmp(*e, "VEXO_", 5) != 0) env.push_back(*e);
    if (withPlugin) {
      const std::vector<std::pair<std::string, int>> vars = {
          {"VEXO_BKGRND_INSTANCE", 0},       {"VEXO_FOREGRND_PID", getpid()},
          {"VEXO_BKGRND_OUTPUT_FD", out[1]}, {"VEXO_BKGRND_INPUT_FD", in[0]},
          {"VEXO_FOREGRND_OUTPUT_FD", in[1]}, {"VEXO_FOREGRND_INPUT_FD", out[0]}};
      for (auto& v : vars) env.push_back(v.first + "=" + std::to_string(v.second));
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    bool ok = m_proc.start(QUEVANE_CORE_CHILD, {}, &env, {in[0], out[1]});
    close(in[0]);
    close(out[1]);
    m_toChild = in[1];
    m_fromChild = out[0];
    return ok;
  }

  bool send(VexoIPCEvent&& event) {
    char text[kVexoMessageBufferSize];
    if (!vexoFrameEvent(&event, text, sizeof text)) return false;
    return MacWriteAll(m_toChild, text, strlen(text));
  }
  void closeInput() {
    close(m_toChild);
    m_toChild = -1;
  }

  std::unique_ptr<VexoMetaMessage> readMessage(int ms = 30000) {
    int64_t until = PlatformUtilities::getTickValue() + ms;
    for (;;) {
      size_t end = m_buffer.find("Vexo-MSGEND:\n");
      if (end != std::string::npos) {
        std::string text = m_buffer.substr(0, end + 13);
        m_buffer.erase(0, end + 13);
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        return std::unique_ptr<VexoMetaMessage>(VexoMetaMessageFactory::parse(0, buf.data()));
      }
      int left = static_cast<int>(until - PlatformUtilities::getTickValue());
      if (left <= 0) return nullptr;
      struct pollfd p = {m_fromChild, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(m_fromChild, chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      m_buffer.append(chunk, static_cast<size_t>(n));
    }
  }

  int wait(int ms = 30000) { return m_proc.wait(ms); }

 private:
  Spawned m_proc;
  int m_toChild = -1;
  int m_fromChild = -1;
  std::string m_buffer;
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
  // Waits, bounded, until the child has recorded line n times.
  bool waitFor(const std::string& line, size_t n = 1) const {
    const int64_t until = PlatformUtilities::getTickValue() + 60000;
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
  // Shown once, the window counts as paused: the first item is the active
  // one, shown in the status area instead of the list.
  ASSERT_TRUE(waitFor("display queued=1 history=1"));

  ASSERT_TRUE(child.send(VexoProtocolRQItemStateEvent(0, "/u/p.aep", "/a/p.aep", 0, 1)));
  ASSERT_TRUE(waitFor("face Stop"));
  ASSERT_TRUE(child.send(VexoProtocolRQItemStatusEvent(0, "/u/p.aep", "/a/p.aep", 0, 3, 10, 30, 4, 9, false)));
  ASSERT_TRUE(waitFor("frame Frame 3 of 10"));

  ASSERT_TRUE(child.send(VexoProtocolSuicideEvent(0)));
  EXPECT_TRUE(exitedWith(child.wait(), 0));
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
