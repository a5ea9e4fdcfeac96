// The user-interface manager: the pop-ups it adds, its listeners and its
// event thread (its leaving the background process manager:
// UIManagerProcessTest.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "PlatformUtilities.h"
#include "VexoBackgroundProcessManager.h"
#include "VexoLocalEvents.h"
#include "VexoProtocolEvents.h"
#include "VexoUIManager.h"

namespace {

// Records the type (and popup kind) of everything it is shown.
class Recorder : public VexoEventListener {
 public:
  void notify(VexoIPCEvent* event) override {
    std::lock_guard<std::mutex> g(m);
    int kind = event->eventType == kVexoGenericPopupEvent ? static_cast<VexoGenericPopupEvent*>(event)->getKind() : -1;
    seen.push_back({event->eventType, kind});
  }
  std::vector<std::pair<int, int>> snapshot() {
    std::lock_guard<std::mutex> g(m);
    return seen;
  }
  std::mutex m;
  std::vector<std::pair<int, int>> seen;
};

bool waitForCount(Recorder& r, size_t n) {
  for (int i = 0; i < 3000; ++i) {
    if (r.snapshot().size() >= n) return true;
    PlatformUtilities::platformSleep(10);
  }
  return false;
}

TEST(UIManager, ErrorNoticeAddsThePopupOfItsKind) {
  struct Case {
    int code;
    int popupKind;
  } cases[] = {{173, 2}, {5, 1}, {0, 1}};
  for (const Case& c : cases) {
    VexoUIManager manager;
    Recorder rec;
    manager.registerForIPCEvents(&rec);
    manager.beginProcessingEvents();
    manager.notify(new VexoProtocolErrorEvent(1, "/p.aep", "failed", c.code));
    ASSERT_TRUE(waitForCount(rec, 2));
    std::vector<std::pair<int, int>> expected = {{kVexoProtocolErrorEvent, -1}, {kVexoGenericPopupEvent, c.popupKind}};
    EXPECT_EQ(expected, rec.snapshot()) << "code " << c.code;
    manager.stopProcessingEvents();
  }
}

// Records each instance event as type and instance number.
class InstanceRecorder : public VexoEventListener {
 public:
  void notify(VexoIPCEvent* event) override {
    std::lock_guard<std::mutex> g(m);
    const bool ofAnInstance = event->eventType != kVexoGenericPopupEvent;
    seen.push_back({event->eventType, ofAnInstance ? event->backgroundInstanceNumber : -1});
  }
  std::vector<std::pair<int, int>> snapshot() {
    std::lock_guard<std::mutex> g(m);
    return seen;
  }
  std::mutex m;
  std::vector<std::pair<int, int>> seen;
};

TEST(UIManager, AnInstancesReadyIsNeverSeenBeforeItsOwnStart) {
  // The notices of two instances in the orders their threads can queue
  // them, the adverse ones included: the listener sees every instance
  // start before it is ready, also after a death, and nothing is lost.
  using Seq = std::vector<std::pair<int, int>>;
  const int S = kVexoProcessStartingEvent, R = kVexoProtocolReadyEvent, D = kVexoProcessDeathEvent,
            P = kVexoGenericPopupEvent;
  struct Case {
    const char* name;
    Seq queued;
    Seq seen;
  } cases[] = {
      {"in order", {{S, 0}, {S, 1}, {R, 0}, {R, 1}}, {{S, 0}, {S, 1}, {R, 0}, {R, 1}}},
      {"last ready before its start",
       {{S, 0}, {R, 0}, {R, 1}, {P, -1}, {S, 1}},
       {{S, 0}, {R, 0}, {P, -1}, {S, 1}, {R, 1}}},
      {"both readies first", {{R, 1}, {R, 0}, {S, 0}, {S, 1}}, {{S, 0}, {R, 0}, {S, 1}, {R, 1}}},
      {"restart after a death",
       {{S, 0}, {R, 0}, {D, 0}, {R, 0}, {S, 0}},
       {{S, 0}, {R, 0}, {D, 0}, {S, 0}, {R, 0}}},
      {"a ready of the life a death ended", {{R, 1}, {D, 1}}, {{R, 1}, {D, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexoUIManager manager;
    InstanceRecorder rec;
    manager.registerForIPCEvents(&rec);
    for (const auto& e : c.queued) {
      if (e.first == S) manager.notify(new VexoProcessStartingEvent(e.second));
      if (e.first == R) manager.notify(new VexoProtocolReadyEvent(e.second));
      if (e.first == D) manager.notify(new VexoProcessDeathEvent(e.second));
      if (e.first == P) manager.enqueueEvent(new VexoGenericPopupEvent(static_cast<POPUP_TYPE>(4)));
    }
    // Queued before the thread runs: the thread sees them in queue order.
    manager.beginProcessingEvents();
    for (int i = 0; i < 3000 && rec.snapshot().size() < c.seen.size(); ++i) PlatformUtilities::platformSleep(10);
    manager.stopProcessingEvents();
    EXPECT_EQ(c.seen, rec.snapshot());
  }
}

TEST(UIManager, ListenerRegisteredTwiceSeesEachEventTwiceUntilRemoved) {
  VexoUIManager manager;
  Recorder rec, other;
  manager.registerForIPCEvents(&rec);
  manager.registerForIPCEvents(&rec);
  manager.registerForIPCEvents(&other);
  manager.beginProcessingEvents();
  manager.enqueueEvent(new VexoEnabledEvent(0));
  ASSERT_TRUE(waitForCount(rec, 2));
  manager.deregisterForIPCEvents(&rec);
  manager.enqueueEvent(new VexoDisabledEvent(0));
  // Once the other listener has seen the second event, a listener still
  // registered would have seen it too.
  ASSERT_TRUE(waitForCount(other, 2));
  manager.stopProcessingEvents();
  EXPECT_EQ(2u, rec.snapshot().size());
  std::vector<std::pair<int, int>> both = {{kVexoEnabledEvent, -1}, {kVexoDisabledEvent, -1}};
  EXPECT_EQ(both, other.snapshot());
}

TEST(UIManager, EventsQueuedAfterStopAreDroppedWithTheQueue) {
  Recorder rec;
  {
    VexoUIManager manager;
    manager.registerForIPCEvents(&rec);
    manager.beginProcessingEvents();
    manager.stopProcessingEvents();
    manager.enqueueEvent(new VexoEnabledEvent(0));
    manager.enqueueEvent(new VexoDisabledEvent(0));
  }
  EXPECT_TRUE(rec.snapshot().empty());
}

TEST(UIManager, SecondRunReturnsAtOnce) {
  VexoUIManager manager;
  Recorder rec;
  manager.registerForIPCEvents(&rec);
  manager.beginProcessingEvents();
  // An event delivered shows that the event thread runs its loop.
  manager.enqueueEvent(new VexoEnabledEvent(0));
  ASSERT_TRUE(waitForCount(rec, 1));
  EXPECT_EQ(0, manager.run());  // the event thread already runs
  manager.stopProcessingEvents();
}

}  // namespace
