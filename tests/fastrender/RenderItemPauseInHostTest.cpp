// The sequence render of a real background instance, driven by this test as
// its foreground: a Pause that reaches the instance after it took in a
// RenderItem, before that item's render has begun, holds the render until
// Resume; the item is not rendered whole behind the foreground's back.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "../plugin/BackgroundProtocol.h"
#include "HostHarness.h"
#include "PlatformUtilities.h"
#include "TestFiles.h"
#include "TestProcess.h"

namespace {

using namespace pluginhost;
using testhome::listFolder;

const std::string kBackgroundExe = kStage + "/Host.app/Contents/aerendercore.app/Contents/MacOS/After Effects";
const char kPausedLine[] = "Render paused: waiting to be resumed.";
const int kFrames = 40;

class RenderItemPause : public PluginInHost {
 protected:
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (toInstance >= 0) close(toInstance);
    if (fromInstance >= 0) close(fromInstance);
  }

  void startInstance() {
    writeSettings({{"ambrel.logging", "1"}});
    testhome::BackgroundInstance started;
    ASSERT_TRUE(testhome::startBackgroundInstance(kBackgroundExe, 1, {"VEXO_"},
                                                  testhome::makeTempDir("bg") + "/output.txt", &started));
    pid = started.pid;
    toInstance = started.toInstance;
    fromInstance = started.fromInstance;
    peer = std::make_unique<bgproto::Peer>(toInstance, fromInstance);
  }

  std::string bgLog() const { return testhome::readFile(logFile("ambPro2-bg-1.log")); }
  size_t bgLogCount(const std::string& what) const {
    const std::string log = bgLog();
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + what.size())) ++n;
    return n;
  }

  // Several requests in one write, as the foreground's pipe may carry them.
  void writeTogether(const std::vector<VexoIPCEvent*>& requests) {
    std::string all;
    for (VexoIPCEvent* r : requests) {
      char text[kVexoMessageBufferSize];
      ASSERT_TRUE(vexoFrameEvent(r, text, sizeof text));
      all += text;
    }
    ASSERT_EQ(ssize_t(all.size()), write(toInstance, all.data(), all.size()));
  }

  // Waits (bounded) until the instance's log holds the paused line more
  // than `before` times; meanwhile only frame progress may come.
  void waitUntilPaused(size_t before) {
    for (int i = 0; i < 1200 && bgLogCount(kPausedLine) <= before; ++i) {
      bgproto::Answer a = peer->next(100);
      ASSERT_TRUE(a.command.empty() || a.command == "FrameEncoding")
          << "answered " << a.command << " before the render held for the Pause\n"
          << bgLog();
    }
    ASSERT_GT(bgLogCount(kPausedLine), before) << bgLog();
  }

  // The next answer that is not frame progress.
  bgproto::Answer nextBesidesProgress(int timeoutMs) {
    bgproto::Answer a = peer->next(timeoutMs);
    while (a.command == "FrameEncoding") a = peer->next(timeoutMs);
    return a;
  }

  pid_t pid = -1;
  int toInstance = -1;
  int fromInstance = -1;
  std::unique_ptr<bgproto::Peer> peer;
};

// The item renders an image sequence of kFrames frames. Either the instance
// is idle and the Pause comes in the same write as the RenderItem, or it is
// rendering an item held by a Pause, and the Cleanup of that item, the next
// RenderItem and its Pause come in one write. In both the new item's render
// waits for Resume before it writes its frames, then renders them all and
// answers RenderItemDone.
TEST_F(RenderItemPause, APauseRightBehindTheRenderItemHoldsItsRender) {
  const std::string dir = testhome::makeTempDir("items");
  const std::string project = dir + "/Sequence.aep";
  const std::string out = dir + "/out";
  ASSERT_TRUE(testhome::writeFile(dir + "/project.json", R"({"items": [)" + grainAndMainItems(64, 36, kFrames, 500) +
                                                            R"(],
  "renderQueue": [{"comp": "Main", "outputModules": [{"template": "PNG Sequence", "path": "out/f_[#####].png"}]}]})"));
  {
    const std::string empty = testhome::makeTempDir("noplugins");
    HostProcess maker({"--plugins", empty});
    ASSERT_EQ(0, maker.finish("new " + dir + "/project.json\nsave " + project + "\nquit\n")) << maker.output();
  }
  ASSERT_EQ(0, mkdir(out.c_str(), 0700));
  char hfs[1024] = {0};
  ASSERT_TRUE(PlatformUtilities::PosixToCFM(project.c_str(), hfs, sizeof hfs)) << project;

  startInstance();
  ASSERT_EQ("Ready", peer->next(30000).command) << bgLog();

  struct Case {
    const char* what;
    bool rendering;  // an earlier item renders, held by a Pause
  } cases[] = {
      {"idle instance: RenderItem and Pause in one write", false},
      {"rendering instance: Cleanup, RenderItem and Pause in one write", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& f : listFolder(out)) ASSERT_EQ(0, unlink((out + "/" + f).c_str()));
    VexoProtocolRenderItemEvent item(1, 0, hfs, 0);
    VexoProtocolPauseEvent pause(1);
    VexoProtocolCleanupEvent cleanup(1);
    if (c.rendering) {
      // The earlier item renders its first frame, then holds.
      ASSERT_TRUE(peer->send(&item));
      ASSERT_EQ("FrameEncoding", peer->next(60000).command) << bgLog();
      const size_t paused = bgLogCount(kPausedLine);
      ASSERT_TRUE(peer->send(&pause));
      waitUntilPaused(paused);
      if (HasFatalFailure()) return;
    }
    const size_t paused = bgLogCount(kPausedLine);
    if (c.rendering)
      writeTogether({&cleanup, &item, &pause});
    else
      writeTogether({&item, &pause});
    if (HasFatalFailure()) return;
    waitUntilPaused(paused);
    if (HasFatalFailure()) return;
    // Held at a frame it has not written: the sequence is not whole.
    EXPECT_LT(listFolder(out).size(), size_t(kFrames));

    VexoProtocolResumeEvent resume(1);
    ASSERT_TRUE(peer->send(&resume));
    bgproto::Answer done = nextBesidesProgress(120000);
    EXPECT_EQ("RenderItemDone", done.command) << done.errorString << "\n" << bgLog();
    EXPECT_EQ("Ready", nextBesidesProgress(30000).command);
    EXPECT_EQ(size_t(kFrames), listFolder(out).size());
    ASSERT_TRUE(peer->send(&cleanup));
  }
  // Nothing came late: the next answer is the probe's.
  ASSERT_TRUE(peer->send(kVexoProtocolPreviewEvent));
  EXPECT_EQ("ProtocolViolation", peer->next(10000).command);
  EXPECT_EQ("Ready", peer->next(10000).command);
}

}  // namespace
