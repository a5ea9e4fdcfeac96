// Render-job events against a job of the test's own: the order of the work
// queue (errors first), the first error stopping the job once, and the
// kick-off runnable starting the first item once.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TarkuRTFMDefs.h"
#include "VexoEvent.h"
#include "Vexo_RTFMEvents.h"

namespace {

// Exercises render-job events on the test's own thread, with no host or render process. The events
// get a pointer to a stub job that counts stops and next-item calls and keeps the error flag, and
// the tests read those members back to see what an event did. The queue test also pops events one
// by one and runs and deletes them itself, as nothing else drains the queue.
class RecordingJob : public TarkuRTFMDefs {
 public:
  void gotoNextRQItem() override { ++nextItemCalls; }
  Vexo_RIFXRQProperties* getRQProperties() override { return nullptr; }
  Vexo_RTFMAEGPHelper* getAEGPHelper() override { return nullptr; }
  void bringRQToTheFront() override {}
  std::string getEncoderProjPath() override { return "Macintosh HD:p.aep"; }
  bool getError() override { return error; }
  // Really stored, because the tests tell a stop caused by an error from a normal one by this
  // flag.
  void setError(bool e) override { error = e; }
  void stopJob() override { ++stops; }
  char* getSHMEMSegmentName(int worker) override { return tarkuRTFMSegmentName(worker); }
  int getNumSequenceRenderWorkers() override { return workers; }
  long getCurrentRQItemIndex() override { return 0; }
  VEXO_RTFM_PROCESS_STATE getProcessState(int) override { return RTFM_PROCESS_AVAILABLE; }
  void setProcessState(int, VEXO_RTFM_PROCESS_STATE) override {}
  void setNumSequenceRenderWorkers(int w) override { workers = w; }
  void stopIdleProcessing() override {}
  long getStartFrame() override { return 0; }
  long getEndFrame() override { return 9; }
  int getPurgeRate() override { return 5; }
  int getPulldownMode() override { return 0; }
  long getNextFrame(int*, bool*) override { return -1; }
  double getOutputFrameRate() override { return 25; }
  double getCompFrameRate() override { return 25; }
  int getProjectStartFrameOffset() override { return 0; }

  bool error = false;
  int stops = 0;
  int nextItemCalls = 0;
  int workers = 3;
};

// A work event that notes when it ran.
class Marker : public Vexo_RTFMEvent {
 public:
  // The log is borrowed, so the vector must outlive every marker that may still run.
  Marker(std::vector<std::string>* log, std::string name) : Vexo_RTFMEvent(0), log_(log), name_(std::move(name)) {}
  int processEvent() override {
    log_->push_back(name_);
    return 0;
  }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

TEST(RenderEvents, ErrorsRunBeforeWaitingWorkAndOnlyTheFirstStopsTheJob) {
  RecordingJob job;
  std::vector<std::string> ran;
  VexoPriorityQueue work(true);
  for (int i = 0; i < 10; ++i) work.enqueue(new Marker(&ran, "render " + std::to_string(i)));
  auto* death = new Vexo_RTFMErrorEvent(&job, -1, 6, "An instance of After Effects has terminated unexpectedly.", "NONE");
  auto* failed = new Vexo_RTFMErrorEvent(&job, 1, 12, "Failed Sequence File Render", "/x/p.aep Logs/");
  EXPECT_EQ(10, death->getPriority());
  work.enqueue(death);
  work.enqueue(failed);
  std::vector<int> stopsAfter;
  // A null event means the queue is empty and ends the loop. The cast is unchecked, so whatever is
  // enqueued here must derive from Vexo_RTFMEvent.
  while (VexoEvent* e = work.nextEvent()) {
    auto* event = static_cast<Vexo_RTFMEvent*>(e);
    EXPECT_EQ(0, event->processEvent());
    // The running total after each event: entry 0 is 1 only if an error was popped first, since a
    // Marker never touches the job and would leave 0 there.
    stopsAfter.push_back(job.stops);
    delete event;
  }
  // The two errors ran first, in their order; the first stopped the job,
  // the second was ignored; the render events followed in theirs.
  ASSERT_EQ(12u, stopsAfter.size());
  EXPECT_EQ(1, stopsAfter[0]);
  EXPECT_EQ(1, stopsAfter[1]);
  EXPECT_TRUE(job.error);
  ASSERT_EQ(10u, ran.size());
  for (int i = 0; i < 10; ++i) EXPECT_EQ("render " + std::to_string(i), ran[size_t(i)]);
}

// A normal end stops the job too, but must leave the error flag unset.
TEST(RenderEvents, CompletedQueueStopsTheJob) {
  RecordingJob job;
  Vexo_RTFMRQCompletedEvent done(&job);
  EXPECT_EQ(0, done.processEvent());
  EXPECT_EQ(1, job.stops);
  EXPECT_FALSE(job.error);
}

TEST(RenderEvents, KickoffStartsTheFirstItemOnceAndNotAfterAStop) {
  RecordingJob job;
  Vexo_RTFMKickoffThread kickoff(&job);
  EXPECT_STREQ("Vexo_RTFMKickOffThread", kickoff.name());
  kickoff.run();
  kickoff.run();
  EXPECT_EQ(1, job.nextItemCalls);
  RecordingJob other;
  Vexo_RTFMKickoffThread stopped(&other);
  // Stopped before its first run, so the run must not reach the job at all.
  stopped.stop();
  stopped.run();
  EXPECT_EQ(0, other.nextItemCalls);
}

TEST(RenderEvents, SegmentNamesCarryTheProcessAndTheWorker) {
  RecordingJob job;
  for (int worker : {1, 2, 3}) {
    char* name = job.getSHMEMSegmentName(worker);
    // Must be fatal: comparing a std::string with a null pointer below would be undefined.
    ASSERT_NE(nullptr, name);
    // For process 4321 and worker 2 this gives __RENDER_SHARED_MEMORY_4321_2_, with the closing
    // underscore.
    const std::string expected =
        "__RENDER_SHARED_MEMORY_" + std::to_string(getpid()) + "_" + std::to_string(worker) + "_";
    EXPECT_EQ(expected, name);
    // The caller owns the name and releases it with free, not delete.
    free(name);
  }
}

}  // namespace
