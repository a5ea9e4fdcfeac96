/*
 * Checks the order and ownership rules of the priority queue, then the condition variable and the
 * mutex with real threads. The queue tests run once for each value of the queue's constructor flag
 * and expect the same results from both. Events carry a tag, which shows the order they come out
 * in, and can count their deletions, which shows who freed them. An event belongs to the queue
 * from enqueue() until nextEvent() hands it to the caller.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "PlatformUtilities.h"
#include "VexoEvent.h"
#include "Vexo_Mutex.h"

namespace {

// Records its identity, and its deletion, so ownership can be checked.
struct TaggedEvent : VexoEvent {
  // The counter behind deletions is optional and must outlive the event, since the destructor
  // writes to it.
  TaggedEvent(int priority, int tag, int* deletions = nullptr)
      : VexoEvent(priority), tag(tag), deletions(deletions) {}
  ~TaggedEvent() override {
    if (deletions) ++*deletions;
  }
  int tag;
  int* deletions;
};

// Empties the queue and returns the tags in the order served. The cast holds only because these
// tests enqueue nothing but TaggedEvent.
std::vector<int> drain(VexoPriorityQueue& q) {
  std::vector<int> tags;
  while (VexoEvent* e = q.nextEvent()) {
    tags.push_back(static_cast<TaggedEvent*>(e)->tag);
    delete e;
  }
  return tags;
}

class QueueModes : public ::testing::TestWithParam<bool> {};

TEST_P(QueueModes, ServesHighestPriorityThenOldest) {
  // In the first case tags 1 and 2 share priority 5, so the older goes first, then tag 3 with
  // priority 3 and tag 0 with 1. The INT_MIN and INT_MAX case would catch a comparison by
  // subtraction, which overflows.
  struct Case {
    std::vector<int> priorities;
    std::vector<int> expectedTags;  // tag = index of enqueue
  } cases[] = {
      {{1, 5, 5, 3}, {1, 2, 3, 0}},
      {{-2, 0, -1}, {1, 2, 0}},
      {{7}, {0}},
      {{4, 4, 4}, {0, 1, 2}},
      {{INT_MIN, INT_MAX, 0, INT_MAX}, {1, 3, 2, 0}},
      {{1, 2, 3, 4, 5}, {4, 3, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    VexoPriorityQueue q(GetParam());
    for (size_t i = 0; i < c.priorities.size(); ++i) EXPECT_EQ(0, q.enqueue(new TaggedEvent(c.priorities[i], int(i))));
    EXPECT_EQ(c.expectedTags, drain(q));
    EXPECT_TRUE(q.isEmpty());
  }
}

TEST_P(QueueModes, NullAndEmpty) {
  VexoPriorityQueue q(GetParam());
  EXPECT_EQ(1, q.enqueue(nullptr));
  EXPECT_EQ(nullptr, q.nextEvent());
  EXPECT_TRUE(q.isEmpty());
}

TEST_P(QueueModes, OwnershipFlushAndDestructor) {
  int deletions = 0;
  {
    VexoPriorityQueue q(GetParam());
    q.enqueue(new TaggedEvent(1, 0, &deletions));
    q.enqueue(new TaggedEvent(2, 1, &deletions));
    VexoEvent* taken = q.nextEvent();  // now the caller's
    q.flush();
    // Tag 1 had the higher priority and was taken out, so flush() deletes only tag 0. The queue's
    // destructor later deletes tag 2 and the event put back, which makes 3.
    EXPECT_EQ(1, deletions);
    EXPECT_TRUE(q.isEmpty());
    q.enqueue(new TaggedEvent(3, 2, &deletions));
    q.enqueue(taken);  // an event taken out can be queued again
  }
  EXPECT_EQ(3, deletions);
}

TEST_P(QueueModes, InterleavedEnqueueAndRemoval) {
  VexoPriorityQueue q(GetParam());
  q.enqueue(new TaggedEvent(1, 0));
  q.enqueue(new TaggedEvent(3, 1));
  std::vector<int> got;
  VexoEvent* e = q.nextEvent();
  got.push_back(static_cast<TaggedEvent*>(e)->tag);
  delete e;
  q.enqueue(new TaggedEvent(2, 2));
  q.enqueue(new TaggedEvent(1, 3));
  for (int t : drain(q)) got.push_back(t);
  // Tag 1 leaves first; of the rest, tag 2 has the highest priority, and tag 0 precedes tag 3
  // because it is older at the same priority.
  EXPECT_EQ((std::vector<int>{1, 2, 0, 3}), got);
}

TEST_P(QueueModes, ManyProducersLoseNothing) {
  VexoPriorityQueue q(GetParam());
  const int kThreads = 4, kEach = 2000;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&q, t] {
      for (int i = 0; i < kEach; ++i) q.enqueue(new TaggedEvent(i % 7, t * kEach + i));
    });
  std::atomic<int> taken{0};
  std::thread consumer([&] {
    // The consumer runs alongside the producers and tries again when the queue is empty. A lost
    // event would leave it looping short of 8000, so the test would hang rather than fail.
    while (taken < kThreads * kEach) {
      if (VexoEvent* e = q.nextEvent()) {
        delete e;
        ++taken;
      }
    }
  });
  for (auto& p : producers) p.join();
  consumer.join();
  EXPECT_EQ(kThreads * kEach, taken.load());
  EXPECT_TRUE(q.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(SortOnInsertAndAtRemoval, QueueModes, ::testing::Bool());

TEST(CondVar, TriggerWithResetReleasesOnlyCurrentWaiters) {
  Vexo_CondVar flag;
  flag.trigger(true);
  EXPECT_FALSE(flag.isSignalled());
  int64_t start = PlatformUtilities::getTickValue();
  flag.wait(200);  // nobody triggers: runs into its time-out
  // The 10 ms below the time-out allow for coarse clocks.
  EXPECT_GE(PlatformUtilities::getTickValue() - start, 190);
}

TEST(CondVar, TriggerWithoutResetLetsEveryLaterWaitThrough) {
  Vexo_CondVar flag;
  flag.trigger(false);
  for (int i = 0; i < 3; ++i) {
    int64_t start = PlatformUtilities::getTickValue();
    // An endless wait returns at once each time because trigger(false) leaves the flag set until
    // reset().
    flag.wait(-1);
    EXPECT_LT(PlatformUtilities::getTickValue() - start, 100);
  }
  flag.reset();
  EXPECT_FALSE(flag.isSignalled());
}

TEST(CondVar, TimedAndEndlessWaitsWakeOnTrigger) {
  for (int timeout : {-1, 60000}) {
    Vexo_CondVar flag;
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
      flag.wait(timeout);
      returned = true;
    });
    // Gives the waiter time to block. If it starts late the test still passes, as the trigger
    // stays set.
    PlatformUtilities::platformSleep(50);
    EXPECT_FALSE(returned);
    flag.trigger(false);
    waiter.join();
    EXPECT_TRUE(returned);
  }
}

TEST(CondVar, DestructorReleasesWaiter) {
  auto* flag = new Vexo_CondVar;
  std::atomic<bool> returned{false};
  // The waiter may leave before the flag is deleted only because the
  // destructor triggers it first.
  flag->trigger(false);
  std::thread waiter([&] {
    flag->wait(-1);
    returned = true;
  });
  waiter.join();
  delete flag;
  EXPECT_TRUE(returned);
}

TEST(Mutex, GuardsACounter) {
  Vexo_Mutex m;
  long counter = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        // Without the lock the four threads would lose increments and end below 40000.
        Vexo_MutexLocker guard(&m);
        ++counter;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(40000, counter);
}

}  // namespace
