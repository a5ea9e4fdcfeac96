// The sequence render worker's hold on the item it is given: a stop that
// comes after the controller took the item in, begun or not, keeps that
// item from beginning, and a Pause that comes after it is kept for it.
// Only items that never begin are run here (a begun item needs the host).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "VexoProtocolEvents.h"
#include "Vexo_RenderBackgroundWorker.h"

namespace {

std::unique_ptr<VexoProtocolRenderItemEvent> item() {
  return std::make_unique<VexoProtocolRenderItemEvent>(1, 0, "Disk:work:p.aep", 0);
}

TEST(RenderItemWorker, AnItemStoppedAfterItWasTakenInNeverBegins) {
  struct Case {
    const char* what;
    bool acceptFirst;  // the item was taken in
    bool stop;         // a Cleanup came afterwards
    bool nextJob;      // and the next job's item was taken in after it
  } cases[] = {
      {"stopped before it began", true, true, false},
      {"stopped, the next job's item already taken in", true, true, true},
      {"never taken in", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vexo_RenderBackgroundWorker worker;
    auto first = item();
    auto next = item();
    if (c.acceptFirst) {
      worker.accept(first.get());
      EXPECT_FALSE(worker.isStopped(first.get()));
    }
    if (c.stop) worker.stop();
    if (c.nextJob) worker.accept(next.get());
    EXPECT_TRUE(worker.isStopped(first.get()));
    EXPECT_EQ(!c.nextJob, worker.isStopped(next.get()));
    worker.process(first.get());  // returns at once: no host is called
    EXPECT_TRUE(worker.isStopRequested());
    EXPECT_EQ(0, worker.getEndReason());
    EXPECT_FALSE(worker.busy());
    // The next job's item is still the one to render.
    EXPECT_EQ(!c.nextJob, worker.isStopped(next.get()));
  }
}

// Each item starts unpaused when it is taken in; a Pause after that stays
// until Resume or the next item, and Cleanup's stop does not clear it (the
// controller resumes first).
TEST(RenderItemWorker, APauseAfterTheTakeInIsKeptForThatItem) {
  struct Case {
    const char* what;
    std::vector<char> steps;  // a accept, p pause, r resume, s stop
    bool paused;
  } cases[] = {
      {"pause after the take-in", {'a', 'p'}, true},
      {"pause twice", {'a', 'p', 'p'}, true},
      {"pause, resume", {'a', 'p', 'r'}, false},
      {"pause, then the next item taken in", {'a', 'p', 's', 'a'}, false},
      {"stop, next item, pause (one write)", {'a', 's', 'a', 'p'}, true},
      {"resume without pause", {'a', 'r'}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vexo_RenderBackgroundWorker worker;
    auto request = item();
    for (char step : c.steps) {
      if (step == 'a') worker.accept(request.get());
      if (step == 'p') worker.pause();
      if (step == 'r') worker.resume();
      if (step == 's') worker.stop();
    }
    EXPECT_EQ(c.paused, worker.isPaused());
  }
}

}  // namespace
