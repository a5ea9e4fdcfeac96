// The background controller in this process, on real pipes, with test
// doubles of its five workers: the task states, which requests wait for
// the idle hook and which are handled on the reader thread, and every
// answer the foreground gets.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BackgroundProtocol.h"
#include "VexoAEChildIPC.h"
#include "Vexo_BackgroundPlugin.h"

namespace {

using BG = Vexo_BackgroundPlugin;

// What the workers were asked and how they answer.
struct Workers {
  // preview
  std::atomic<int> previewSetups{0}, previewWork{0}, previewCleanups{0}, previewTriggers{0};
  std::atomic<int> previewResult{0};
  std::atomic<bool> previewCleanupFlag{false};
  // frame render
  std::atomic<int> renderSetups{0}, renderFirst{0}, renderNext{0}, renderCleanups{0}, renderTriggers{0};
  std::atomic<int> renderSetupResult{0}, renderFirstResult{0};
  std::atomic<bool> renderStarted{false}, renderCleanupFlag{false};
  std::atomic<bool> firstRenderWaits{false};
  std::atomic<int> firstFramesSeenDuringSetup{-1};
  std::thread::id renderNextThread;
  std::mutex releaseMutex;
  std::condition_variable released;
  bool nextFrameArrived = false;
  // encoder
  std::atomic<int> encodeSetups{0}, encodeFrames{0}, encodeStarts{0}, encodeTriggers{0};
  std::atomic<int> encodeSetupResult{0};
  std::atomic<bool> setupBegun{false}, firstFrame{false}, encodeCleanupFlag{false};
  // render item
  std::atomic<int> items{0}, pauses{0}, resumes{0}, stops{0}, accepts{0};
  std::atomic<int> endReason{0};
  std::atomic<bool> stopRequested{false}, paused{false}, busy{false};
  // The item taken in (null once stopped), and what happens once the idle
  // hook has taken a request and asks whether it may begin.
  std::atomic<const void*> accepted{nullptr};
  std::function<void()> whenTaken;
  // speculative render
  std::atomic<int> specRuns{0}, specCleanups{0}, specResult{1};
  std::atomic<bool> specStopping{false};
  // the controller, for a host that calls its idle hook inside a set-up
  BG* controller = nullptr;
};

class PreviewDouble : public BG::PreviewWorker {
 public:
  explicit PreviewDouble(Workers* w) : w(w) {}
  bool isCleanupTriggered() const override { return w->previewCleanupFlag; }
  int process(VexoProtocolPreviewSetupEvent*, VexoAEChildIPC*) override {
    ++w->previewSetups;
    return 0;
  }
  int process(VexoProtocolPreviewEvent*, VexoAEChildIPC*) override {
    ++w->previewWork;
    return w->previewResult;
  }
  void triggerCleanup() override { ++w->previewTriggers; }
  void cleanup() override { ++w->previewCleanups; }
  Workers* w;
};

class FrameRenderDouble : public BG::FrameRenderWorker {
 public:
  explicit FrameRenderDouble(Workers* w) : w(w) {}
  bool isRenderStarted() const override { return w->renderStarted; }
  bool isCleanupTriggered() const override { return w->renderCleanupFlag; }
  int setupRender(VexoProtocolFrameRenderTaskSetupEvent*, VexoAEChildIPC*) override {
    ++w->renderSetups;
    // The host may call the idle hooks from inside a set-up.
    A_long sleep = 0;
    w->controller->invokeIdleHook(&sleep);
    w->firstFramesSeenDuringSetup = w->renderFirst.load();
    return w->renderSetupResult;
  }
  int processFirstRenderEvent(VexoProtocolFrameRenderEvent*) override {
    ++w->renderFirst;
    w->renderStarted = true;
    if (w->firstRenderWaits) {
      // The host renders; the next frame request releases this frame.
      std::unique_lock<std::mutex> lock(w->releaseMutex);
      w->released.wait_for(lock, std::chrono::seconds(60), [this] { return w->nextFrameArrived; });
    }
    return w->renderFirstResult;
  }
  int processRenderEvent(VexoProtocolFrameRenderEvent*) override {
    ++w->renderNext;
    w->renderNextThread = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(w->releaseMutex);
    w->nextFrameArrived = true;
    w->released.notify_all();
    return 0;
  }
  void cleanupRenderer() override { ++w->renderCleanups; }
  void triggerCleanup() override { ++w->renderTriggers; }
  char* getAELogPath() override { return strdup("/logs/render log.txt"); }
  Workers* w;
};

class EncoderDouble : public BG::FrameEncoderWorker {
 public:
  explicit EncoderDouble(Workers* w) : w(w) {}
  bool isSetupBegun() const override { return w->setupBegun; }
  bool hasFirstFrameArrived() const override { return w->firstFrame; }
  bool isCleanupTriggered() const override { return w->encodeCleanupFlag; }
  int setupEncode(VexoProtocolFrameEncodeTaskSetupEvent*, VexoAEChildIPC*) override {
    ++w->encodeSetups;
    w->setupBegun = true;
    return w->encodeSetupResult;
  }
  int processFrame(VexoProtocolFrameEncodeEvent*) override {
    ++w->encodeFrames;
    return 0;
  }
  void startEncoding() override {
    ++w->encodeStarts;
    w->firstFrame = false;
  }
  void triggerCleanup() override { ++w->encodeTriggers; }
  Workers* w;
};

class RenderItemDouble : public BG::RenderItemWorker {
 public:
  explicit RenderItemDouble(Workers* w) : w(w) {}
  void accept(const VexoProtocolRenderItemEvent* r) override {
    ++w->accepts;
    w->accepted = r;
  }
  bool isStopped(const VexoProtocolRenderItemEvent* r) const override {
    if (w->whenTaken) {
      std::function<void()> once;
      once.swap(w->whenTaken);
      once();
    }
    return w->accepted.load() != r;
  }
  void process(VexoProtocolRenderItemEvent*) override { ++w->items; }
  int getEndReason() const override { return w->endReason; }
  bool isStopRequested() const override { return w->stopRequested; }
  const char* getProjectPath() const override { return "/work/rendered copy.aep"; }
  char* getAELogPath() override { return strdup("/logs/item log.txt"); }
  bool busy() const override { return w->busy; }
  bool isPaused() const override { return w->paused; }
  void pause() override { ++w->pauses; }
  void resume() override { ++w->resumes; }
  void stop() override {
    ++w->stops;
    w->accepted = nullptr;
  }
  Workers* w;
};

class SpecDouble : public BG::SpecRenderWorker {
 public:
  explicit SpecDouble(Workers* w) : w(w) {}
  bool isStopping() const override { return w->specStopping; }
  int process(VexoProtocolSpecRenderSetupEvent*, VexoAEChildIPC*) override {
    ++w->specRuns;
    return w->specResult;
  }
  void cleanup() override { ++w->specCleanups; }
  Workers* w;
};

class Doubles : public BG::WorkerFactory {
 public:
  explicit Doubles(Workers* w) : w(w) {}
  BG::PreviewWorker* createPreviewWorker() override { return new PreviewDouble(w); }
  BG::FrameRenderWorker* createFrameRenderWorker() override { return new FrameRenderDouble(w); }
  BG::FrameEncoderWorker* createFrameEncoderWorker() override { return new EncoderDouble(w); }
  BG::RenderItemWorker* createRenderItemWorker() override { return new RenderItemDouble(w); }
  BG::SpecRenderWorker* createSpecRenderWorker() override { return new SpecDouble(w); }
  Workers* w;
};

// Counts the requests the reader hands out; registered after the controller.
class Probe : public VexoEventListener {
 public:
  void notify(VexoIPCEvent* event) override {
    delete event;
    ++m_seen;
  }
  int seen() const { return m_seen; }

 private:
  std::atomic<int> m_seen{0};
};

class Background : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, pipe(toInstance));
    ASSERT_EQ(0, pipe(fromInstance));
    // The foreground is this process; its own pipe ends stay open here.
    setenv("VEXO_FOREGRND_PID", std::to_string(getpid()).c_str(), 1);
    setenv("VEXO_BKGRND_INPUT_FD", std::to_string(toInstance[0]).c_str(), 1);
    setenv("VEXO_BKGRND_OUTPUT_FD", std::to_string(fromInstance[1]).c_str(), 1);
    setenv("VEXO_FOREGRND_OUTPUT_FD", "-1", 1);
    setenv("VEXO_FOREGRND_INPUT_FD", "-1", 1);
    bg = new BG(nullptr, 1, &doubles);
    w.controller = bg;
    // After the controller on every list: once the probe has seen a
    // request, the controller's own handling of it on the reader is done.
    VexoAEChildIPC* ipc = bg->getChildIPC();
    ipc->addAbortListener(&probe);
    ipc->addCleanupListener(&probe);
    ipc->addPreviewEventListener(&probe);
    ipc->addRenderItemListener(&probe);
    ipc->addSuicideListener(&probe);
    ipc->addIncomingRenderEventsListener(&probe);
    peer = new bgproto::Peer(toInstance[1], fromInstance[0]);
    ASSERT_EQ("Ready", peer->next().command);
  }
  void TearDown() override {
    delete bg;  // closes the instance's ends
    delete peer;
    close(toInstance[1]);
    close(fromInstance[0]);
  }

  // Waits (bounded, generously) until the reader has handed every request
  // sent to the controller, calling the idle hook meanwhile as the host
  // does, then lets the idle hook carry out what was left to it.
  void settle() {
    for (int i = 0; i < 15000 && probe.seen() < peer->sent(); ++i) {
      A_long sleep = 0;
      bg->invokeIdleHook(&sleep);
      usleep(2000);
    }
    EXPECT_EQ(peer->sent(), probe.seen()) << "requests not handed to the controller";
    for (int i = 0; i < 40; ++i) {
      A_long sleep = 0;
      bg->invokeIdleHook(&sleep);
    }
  }
  // Waits (bounded) until the reader has handed every request sent to the
  // controller, without idle calls.
  void waitForReader() {
    for (int i = 0; i < 15000 && probe.seen() < peer->sent(); ++i) usleep(2000);
    ASSERT_EQ(peer->sent(), probe.seen()) << "requests not handed to the controller";
  }
  void send(int type, const char* path = "/work/p.aep") {
    ASSERT_TRUE(peer->send(type, path));
    settle();
  }
  // The answers expected, in order ("Error:13" names the code); the first
  // is kept in `first`.
  void expectAnswers(const std::vector<std::string>& expected) {
    for (size_t i = 0; i < expected.size(); ++i) {
      bgproto::Answer a = peer->next();
      std::string got = a.command == "Error" ? "Error:" + std::to_string(a.errorCode) : a.command;
      EXPECT_EQ(expected[i], got);
      if (i == 0) first = a;
    }
  }
  // A probe that must be answered next, so that nothing else came in
  // between; the task state stays.
  void expectNothingMore() {
    const int task = bg->getTaskState();
    if (task == BG::TASK_IDLE) {
      send(kVexoProtocolFrameEncodeEvent);  // a violation in state 0
      expectAnswers({"ProtocolViolation", "Ready"});
    } else {
      send(kVexoProtocolPreviewSetupEvent);  // a violation in every busy state
      expectAnswers({"ProtocolViolation", "Ready"});
    }
    EXPECT_EQ(task, bg->getTaskState());
  }

  Workers w;
  Doubles doubles{&w};
  Probe probe;
  BG* bg = nullptr;
  bgproto::Peer* peer = nullptr;
  int toInstance[2];
  int fromInstance[2];
  bgproto::Answer first;
};

TEST_F(Background, PreviewSetupWorkAndCleanup) {
  send(kVexoProtocolPreviewSetupEvent);
  expectAnswers({"Ready"});
  EXPECT_EQ(BG::TASK_PREVIEW, bg->getTaskState());
  EXPECT_EQ(1, w.previewCleanups);  // a clean start before the set-up
  EXPECT_EQ(1, w.previewSetups);
  send(kVexoProtocolPreviewEvent);
  expectAnswers({"Ready"});
  w.previewResult = 1;
  send(kVexoProtocolPreviewEvent, "/work/shot 1.aep");
  expectAnswers({"Error:13"});
  EXPECT_EQ("/work/shot 1.aep", first.projectFilePath);
  EXPECT_EQ("Failed to do preview", first.errorString);
  w.previewCleanupFlag = true;
  send(kVexoProtocolPreviewEvent);  // failing while cleaning up: no answer
  expectNothingMore();
  send(kVexoProtocolCleanupEvent);
  EXPECT_EQ(BG::TASK_IDLE, bg->getTaskState());
  EXPECT_EQ(1, w.previewTriggers);
  EXPECT_EQ(2, w.previewCleanups);  // the queued clean-up ran from the idle hook
  expectNothingMore();
}

TEST_F(Background, RequestsThatDoNotFitTheTaskAreViolations) {
  struct Case {
    const char* what;
    int setup;  // -1: none (state 0)
    std::vector<std::string> setupAnswers;
    int request;
    bool violation;
  } cases[] = {
      {"preview work in state 0", -1, {}, kVexoProtocolPreviewEvent, true},
      {"frame render in state 0", -1, {}, kVexoProtocolFrameRenderEvent, true},
      {"frame encode in state 0", -1, {}, kVexoProtocolFrameEncodeEvent, true},
      {"pause in state 0 is ignored", -1, {}, kVexoProtocolPauseEvent, false},
      {"resume in state 0 is ignored", -1, {}, kVexoProtocolResumeEvent, false},
      {"second preview set-up", kVexoProtocolPreviewSetupEvent, {"Ready"}, kVexoProtocolPreviewSetupEvent, true},
      {"render item while previewing", kVexoProtocolPreviewSetupEvent, {"Ready"}, kVexoProtocolRenderItemEvent, true},
      {"pause while previewing", kVexoProtocolPreviewSetupEvent, {"Ready"}, kVexoProtocolPauseEvent, true},
      {"frame render set-up while previewing", kVexoProtocolPreviewSetupEvent, {"Ready"},
       kVexoProtocolFrameRenderTaskSetupEvent, true},
      {"preview work while frame rendering", kVexoProtocolFrameRenderTaskSetupEvent, {}, kVexoProtocolPreviewEvent, true},
      {"resume while frame rendering", kVexoProtocolFrameRenderTaskSetupEvent, {}, kVexoProtocolResumeEvent, true},
      {"encode set-up while encoding", kVexoProtocolFrameEncodeTaskSetupEvent, {},
       kVexoProtocolFrameEncodeTaskSetupEvent, true},
      {"frame render while encoding", kVexoProtocolFrameEncodeTaskSetupEvent, {}, kVexoProtocolFrameRenderEvent, true},
      {"pause during speculative set-up", kVexoProtocolSpecRenderSetupEvent, {}, kVexoProtocolPauseEvent, true},
      {"render item during speculative set-up", kVexoProtocolSpecRenderSetupEvent, {}, kVexoProtocolRenderItemEvent,
       true},
      {"preview set-up while rendering an item", kVexoProtocolRenderItemEvent, {"RenderItemDone", "Ready"},
       kVexoProtocolPreviewSetupEvent, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.setup >= 0) send(c.setup);
    expectAnswers(c.setupAnswers);
    const int task = bg->getTaskState();
    send(c.request);
    if (c.violation) expectAnswers({"ProtocolViolation", "Ready"});
    EXPECT_EQ(task, bg->getTaskState());
    expectNothingMore();
    send(kVexoProtocolCleanupEvent);
    EXPECT_EQ(BG::TASK_IDLE, bg->getTaskState());
  }
}

TEST_F(Background, ViolationMessageCarriesItsFixedTexts) {
  ASSERT_TRUE(peer->send(kVexoProtocolPreviewEvent));
  bgproto::Answer a = peer->next();
  EXPECT_EQ("ProtocolViolation", a.command);
  EXPECT_EQ("Background Plugin", a.projectFilePath);
  EXPECT_EQ("Protocol Violation", a.errorString);
  EXPECT_EQ(1, a.errorCode);
  EXPECT_EQ("Ready", peer->next().command);
}

TEST_F(Background, RenderItemEndsByTheWorkersReason) {
  struct Case {
    const char* what;
    int reason;
    bool stopRequested;
    std::vector<std::string> answers;
    const char* path;
  } cases[] = {
      {"done", 0, false, {"RenderItemDone", "Ready"}, "/work/rendered copy.aep"},
      {"failed sequence render", -99, false, {"Error:12", "Ready"}, "/logs/item log.txt"},
      {"done but asked to stop", 0, true, {}, nullptr},
      {"other end", 4, false, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    w.endReason = c.reason;
    w.stopRequested = c.stopRequested;
    send(kVexoProtocolRenderItemEvent);
    expectAnswers(c.answers);
    if (c.path) {
      EXPECT_EQ(c.path, first.projectFilePath);
    }
    if (c.reason == 0 && !c.stopRequested) {
      EXPECT_EQ(0, first.renderQueueIndex);
    }
    if (c.reason == -99) {
      EXPECT_EQ("Failed Sequence File Render", first.errorString);
    }
    EXPECT_EQ(BG::TASK_RENDER_ITEM, bg->getTaskState());  // only a Cleanup ends the task
    expectNothingMore();
    send(kVexoProtocolCleanupEvent);
  }
  EXPECT_EQ(4, w.items);
}

TEST_F(Background, PauseResumeAndCleanupOfARenderItem) {
  w.endReason = 4;  // no answer: the render is still "running"
  ASSERT_TRUE(peer->send(kVexoProtocolRenderItemEvent));
  ASSERT_TRUE(peer->send(kVexoProtocolPauseEvent));
  ASSERT_TRUE(peer->send(kVexoProtocolResumeEvent));
  settle();
  EXPECT_EQ(1, w.pauses);
  EXPECT_EQ(1, w.resumes);
  w.paused = true;
  w.busy = true;
  send(kVexoProtocolCleanupEvent);
  EXPECT_EQ(2, w.resumes);  // a paused render is resumed before it is stopped
  EXPECT_EQ(1, w.stops);
  EXPECT_EQ(BG::TASK_IDLE, bg->getTaskState());
  expectNothingMore();
}

// A Cleanup that reaches the instance after the idle hook has taken a
// RenderItem, but before the item has begun, stops that item: it is not
// rendered and gets no answer, also when the next job's RenderItem is
// already taken in behind it. The Cleanup is sent from inside the idle
// hook, at the moment the controller asks whether the taken item may begin.
TEST_F(Background, CleanupRightBehindARenderItemKeepsItFromBeginning) {
  struct Case {
    const char* what;
    bool taken;                 // the idle hook took the item before the Cleanup
    bool nextJob;               // a new RenderItem follows the Cleanup
    std::vector<std::string> answers;
  } cases[] = {
      {"cleanup before the idle hook took the item", false, false, {}},
      {"cleanup after the idle hook took the item", true, false, {}},
      {"cleanup and the next job's item after the first was taken", true, true, {"RenderItemDone", "Ready"}},
  };
  for (int round = 0; round < 20; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const int items = w.items, stops = w.stops, accepts = w.accepts;
      if (c.taken) {
        w.whenTaken = [this, &c] {
          // The idle hook is running on this thread: only the reader
          // thread handles what comes now.
          ASSERT_TRUE(peer->send(kVexoProtocolCleanupEvent));
          if (c.nextJob) { ASSERT_TRUE(peer->send(kVexoProtocolRenderItemEvent)); }
          waitForReader();
        };
        send(kVexoProtocolRenderItemEvent);
      } else {
        ASSERT_TRUE(peer->send(kVexoProtocolRenderItemEvent));
        ASSERT_TRUE(peer->send(kVexoProtocolCleanupEvent));
        waitForReader();  // no idle call meanwhile: the Cleanup empties the queue
        settle();
      }
      expectAnswers(c.answers);
      EXPECT_FALSE(w.whenTaken);
      EXPECT_EQ(items + (c.nextJob ? 1 : 0), w.items);  // the stopped item never began
      EXPECT_EQ(stops + 1, w.stops);                     // not busy, told to stop all the same
      EXPECT_EQ(accepts + (c.nextJob ? 2 : 1), w.accepts);
      if (c.nextJob) {
        EXPECT_EQ(BG::TASK_RENDER_ITEM, bg->getTaskState());
        send(kVexoProtocolCleanupEvent);
      }
      EXPECT_EQ(BG::TASK_IDLE, bg->getTaskState());
      expectNothingMore();
    }
  }
}

TEST_F(Background, FrameRenderSetupAndFirstFrame) {
  struct Case {
    const char* what;
    int setupResult;
    bool cleanupFlag;
    int firstResult;
    std::vector<std::string> answers;
    const char* path;
    const char* text;
  } cases[] = {
      {"set-up fails", 1, false, 0, {"Error:9"}, "TODO: FILL THIS IN", "Error setting up RenderWorker for rendering."},
      {"set-up fails while cleaning up", 1, true, 0, {}, nullptr, nullptr},
      {"first frame: item not done", 0, false, -99, {"Error:11"}, "/logs/render log.txt",
       "Render queue state of requested render item was not DONE at end of render."},
      {"first frame fails", 0, false, 3, {"Error:10"}, "/logs/render log.txt", "Error processing first frame in Render."},
      {"first frame fails while cleaning up", 0, true, 3, {}, nullptr, nullptr},
      {"first frame renders", 0, false, 0, {}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    w.renderSetupResult = c.setupResult;
    w.renderCleanupFlag = c.cleanupFlag;
    w.renderFirstResult = c.firstResult;
    w.renderStarted = false;
    const int cleanups = w.renderCleanups;
    send(kVexoProtocolFrameRenderTaskSetupEvent);
    EXPECT_EQ(BG::TASK_FRAME_RENDER, bg->getTaskState());
    if (c.setupResult == 0) {
      send(kVexoProtocolFrameRenderEvent);
      EXPECT_EQ(cleanups + 1, w.renderCleanups);  // after every first frame
    }
    expectAnswers(c.answers);
    if (c.path) {
      EXPECT_EQ(c.path, first.projectFilePath);
      EXPECT_EQ(c.text, first.errorString);
    }
    expectNothingMore();
    send(kVexoProtocolCleanupEvent);
    EXPECT_EQ(BG::TASK_IDLE, bg->getTaskState());
  }
}

TEST_F(Background, FirstFrameStartsTheRenderAndTheNextIsHandledOnTheReader) {
  w.firstRenderWaits = true;
  send(kVexoProtocolFrameRenderTaskSetupEvent);
  ASSERT_TRUE(peer->send(kVexoProtocolFrameRenderEvent));
  // The host's main thread: the idle hook renders until the next frame
  // request releases the first frame.
  std::thread::id mainThread;
  std::thread host([&] {
    mainThread = std::this_thread::get_id();
    for (int i = 0; i < 15000 && w.renderFirst == 0; ++i) {
      A_long sleep = 0;
      bg->invokeIdleHook(&sleep);
      usleep(2000);
    }
  });
  for (int i = 0; i < 15000 && !w.renderStarted; ++i) usleep(2000);
  ASSERT_TRUE(w.renderStarted);
  ASSERT_TRUE(peer->send(kVexoProtocolFrameRenderEvent));
  host.join();
  EXPECT_EQ(1, w.renderFirst);
  EXPECT_EQ(1, w.renderNext);
  EXPECT_NE(mainThread, w.renderNextThread);
  EXPECT_EQ(1, w.renderCleanups);
  // The clean-up releases the renderer and cleans it up from the idle hook.
  send(kVexoProtocolCleanupEvent);
  EXPECT_EQ(1, w.renderTriggers);
  EXPECT_EQ(2, w.renderCleanups);
  expectNothingMore();
}

TEST_F(Background, IdleCallsInsideASetupTakeNothing) {
  // The set-up and the first frame arrive together; the host calls the idle
  // hook from inside the set-up, which must not start the render.
  ASSERT_TRUE(peer->send(kVexoProtocolFrameRenderTaskSetupEvent));
  ASSERT_TRUE(peer->send(kVexoProtocolFrameRenderEvent));
  settle();
  EXPECT_EQ(1, w.renderSetups);
  EXPECT_EQ(0, w.firstFramesSeenDuringSetup);
  EXPECT_EQ(1, w.renderFirst);
  send(kVexoProtocolCleanupEvent);
  expectNothingMore();
}

TEST_F(Background, FrameEncodeSetupFramesAndStart) {
  // A frame that arrives before the set-up has begun waits behind it.
  ASSERT_TRUE(peer->send(kVexoProtocolFrameEncodeTaskSetupEvent));
  ASSERT_TRUE(peer->send(kVexoProtocolFrameEncodeEvent));
  settle();
  EXPECT_EQ(1, w.encodeSetups);
  EXPECT_EQ(1, w.encodeFrames);
  // Once the set-up has begun, frames go straight to the encoder.
  send(kVexoProtocolFrameEncodeEvent);
  EXPECT_EQ(2, w.encodeFrames);
  w.firstFrame = true;
  settle();
  EXPECT_EQ(1, w.encodeStarts);
  send(kVexoProtocolCleanupEvent);
  EXPECT_EQ(1, w.encodeTriggers);
  expectNothingMore();

  w.setupBegun = false;
  w.encodeSetupResult = 1;
  send(kVexoProtocolFrameEncodeTaskSetupEvent);
  expectAnswers({"Error:4"});
  EXPECT_EQ("Error setting up EncoderWorker for an encode.", first.errorString);
  EXPECT_EQ("TODO: FILL THIS IN", first.projectFilePath);
  send(kVexoProtocolCleanupEvent);
  w.setupBegun = false;
  w.encodeCleanupFlag = true;
  send(kVexoProtocolFrameEncodeTaskSetupEvent);
  expectNothingMore();
}

TEST_F(Background, SpeculativeRenderSetup) {
  struct Case {
    int result;
    bool stopping;
    std::vector<std::string> answers;
  } cases[] = {{1, false, {}}, {0, false, {"Error:32"}}, {0, true, {}}};
  for (const Case& c : cases) {
    w.specResult = c.result;
    w.specStopping = c.stopping;
    send(kVexoProtocolSpecRenderSetupEvent);
    EXPECT_EQ(BG::TASK_SPEC_RENDER, bg->getTaskState());
    expectAnswers(c.answers);
    if (!c.answers.empty()) {
      EXPECT_EQ("Error gathering data for SpecRenderSetup", first.errorString);
    }
    expectNothingMore();
    send(kVexoProtocolCleanupEvent);
    EXPECT_EQ(BG::TASK_IDLE, bg->getTaskState());
  }
  EXPECT_EQ(3, w.specRuns);
  EXPECT_EQ(3, w.specCleanups);
}

TEST_F(Background, AbortAndCleanupInStateZeroChangeNothing) {
  send(kVexoProtocolAbortEvent);
  send(kVexoProtocolCleanupEvent);
  EXPECT_EQ(BG::TASK_IDLE, bg->getTaskState());
  expectNothingMore();
}

TEST_F(Background, StoppedControllerTakesNoMoreRequests) {
  bg->stop();
  send(kVexoProtocolPreviewSetupEvent);
  EXPECT_EQ(BG::TASK_PREVIEW, bg->getTaskState());  // accepted on the reader thread
  EXPECT_EQ(0, w.previewSetups);                     // but never processed
}

}  // namespace
