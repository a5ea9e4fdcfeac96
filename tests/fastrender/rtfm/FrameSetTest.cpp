// Frame sets: hand-out order, the last flag, workers given back, valid
// frames skipped by the advanced set, and a set that never hands out a
// frame without a free worker.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "TarkuRTFMDefs.h"
#include "Vexo_RTFMFrameSet.h"

namespace {

struct Handed {
  long frame;
  int worker;
  bool last;
};

Handed next(Vexo_RTFMFrameSet& set) {
  Handed h = {0, -7, false};
  h.frame = set.getNextFrame(&h.worker, &h.last);
  return h;
}

TEST(FrameSet, HandsOutFramesInOrderWithTheLastFlag) {
  Vexo_RTFMFrameSet set(10, 12, 3);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), set.freeWorkers());
  EXPECT_TRUE(set.moreFrames());
  const Handed expected[] = {{10, 1, false}, {11, 2, false}, {12, 3, true}};
  for (const Handed& e : expected) {
    Handed h = next(set);
    EXPECT_EQ(e.frame, h.frame);
    EXPECT_EQ(e.worker, h.worker);
    EXPECT_EQ(e.last, h.last);
  }
  EXPECT_FALSE(set.moreFrames());
  // Past the end: no frame, and no worker taken.
  set.setFrameStatus(11, FRAME_STATUS_DONE, 2);
  Handed past = next(set);
  EXPECT_EQ(FRAMESET_NO_MORE_FRAMES, past.frame);
  EXPECT_EQ(-7, past.worker);
  EXPECT_EQ((std::vector<int>{2}), set.freeWorkers());
}

TEST(FrameSet, WorkersComeBackOnlyWithDoneFrames) {
  Vexo_RTFMFrameSet set(10, 12, 2);
  next(set);
  next(set);
  EXPECT_TRUE(set.freeWorkers().empty());
  // Every worker busy: nothing is handed out and frame 12 stays next.
  Handed busy = next(set);
  EXPECT_EQ(FRAMESET_NO_FREE_WORKER, busy.frame);
  EXPECT_EQ(-7, busy.worker);
  EXPECT_TRUE(set.moreFrames());
  // A status other than done changes the status only.
  set.setFrameStatus(10, 1, 1);
  EXPECT_EQ(1, set.getFrameStatus(10));
  EXPECT_TRUE(set.freeWorkers().empty());
  set.setFrameStatus(11, FRAME_STATUS_DONE, 1);
  EXPECT_EQ((std::vector<int>{1}), set.freeWorkers());
  Handed h = next(set);
  EXPECT_EQ(12, h.frame);
  EXPECT_EQ(1, h.worker);
  EXPECT_TRUE(h.last);
  EXPECT_FALSE(set.lastFrameRendered());
  set.setFrameStatus(12, FRAME_STATUS_DONE, 2);
  EXPECT_TRUE(set.lastFrameRendered());
  EXPECT_EQ((std::vector<int>{2}), set.freeWorkers());
  // A frame outside the set is dropped; done still gives the worker back.
  set.setFrameStatus(40, FRAME_STATUS_DONE, 1);
  EXPECT_EQ(-1, set.getFrameStatus(40));
  EXPECT_EQ((std::vector<int>{2, 1}), set.freeWorkers());
}

TEST(FrameSet, EmptySetHasNoFrames) {
  Vexo_RTFMFrameSet set(5, 4, 2);
  EXPECT_FALSE(set.moreFrames());
  EXPECT_EQ(FRAMESET_NO_MORE_FRAMES, next(set).frame);
  EXPECT_EQ((std::vector<int>{1, 2}), set.freeWorkers());
  Vexo_RTFMFrameSet none(1, 3, 0);
  EXPECT_EQ(FRAMESET_NO_FREE_WORKER, next(none).frame);
}

TEST(FrameSet, AdvancedSetSkipsValidFrames) {
  struct Case {
    const char* name;
    std::vector<long> valid;
    std::vector<Handed> expected;
  };
  const Case cases[] = {
      {"frames 2 and 3 valid", {2, 3}, {{1, 1, false}, {4, 2, false}, {5, 3, true}}},
      {"start frame valid", {1}, {{1, 1, false}, {2, 2, false}, {3, 3, false}, {4, 4, false}, {5, 5, true}}},
      {"all after the start valid", {2, 3, 4, 5}, {{1, 1, true}}},
      {"last frame valid", {5}, {{1, 1, false}, {2, 2, false}, {3, 3, false}, {4, 4, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vexo_AdvancedRTFMFrameSet set(1, 5, 5);
    for (long f : c.valid) set.setInitialFrameStatus(f, 1);
    set.setInitialFrameStatus(9, 1);  // outside: dropped
    for (const Handed& e : c.expected) {
      Handed h = next(set);
      EXPECT_EQ(e.frame, h.frame);
      EXPECT_EQ(e.worker, h.worker);
      EXPECT_EQ(e.last, h.last);
    }
    EXPECT_FALSE(set.moreFrames());
    EXPECT_EQ(FRAMESET_NO_MORE_FRAMES, next(set).frame);
  }
  // The base set keeps no initial status.
  Vexo_RTFMFrameSet base(1, 3, 1);
  base.setInitialFrameStatus(2, 1);
  EXPECT_EQ(0, base.getFrameStatus(2));
}

// Workers on threads take frames and give them back: every frame is
// rendered exactly once and no worker is ever handed out twice at once.
TEST(FrameSet, ThreadsShareOneSet) {
  const int kWorkers = 4;
  Vexo_RTFMFrameSet set(0, 999, kWorkers);
  std::vector<int> rendered(1000, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kWorkers; ++t) {
    threads.emplace_back([&] {
      for (;;) {
        int worker = 0;
        bool last = false;
        long f = set.getNextFrame(&worker, &last);
        if (f == FRAMESET_NO_MORE_FRAMES) return;
        if (f == FRAMESET_NO_FREE_WORKER) {
          std::this_thread::yield();
          continue;
        }
        ++rendered[f];
        set.setFrameStatus(f, FRAME_STATUS_DONE, worker);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f = 0; f < 1000; ++f) ASSERT_EQ(1, rendered[f]) << f;
  std::vector<int> free = set.freeWorkers();
  std::sort(free.begin(), free.end());
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), free);
  EXPECT_TRUE(set.lastFrameRendered());
}

TEST(FrameSet, SegmentName) {
  char* name = tarkuRTFMSegmentName(3);
  ASSERT_NE(nullptr, name);
  EXPECT_EQ("__RENDER_SHARED_MEMORY_" + std::to_string(getpid()) + "_3_", std::string(name));
  free(name);
}

}  // namespace
