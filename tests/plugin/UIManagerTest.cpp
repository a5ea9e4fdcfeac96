#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "PlatformUtilities.h"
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
  for (int i = 0; i < 500; ++i) {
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

TEST(UIManager, ListenerRegisteredTwiceSeesEachEventTwiceUntilRemoved) {
  VexoUIManager manager;
  Recorder rec;
  manager.registerForIPCEvents(&rec);
  manager.registerForIPCEvents(&rec);
  manager.beginProcessingEvents();
  manager.enqueueEvent(new VexoEnabledEvent(0));
  ASSERT_TRUE(waitForCount(rec, 2));
  manager.deregisterForIPCEvents(&rec);
  manager.enqueueEvent(new VexoDisabledEvent(0));
  manager.stopProcessingEvents();
  EXPECT_EQ(2u, rec.snapshot().size());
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
  manager.beginProcessingEvents();
  PlatformUtilities::platformSleep(50);
  EXPECT_EQ(0, manager.run());  // the event thread already runs
  manager.stopProcessingEvents();
}

}  // namespace
