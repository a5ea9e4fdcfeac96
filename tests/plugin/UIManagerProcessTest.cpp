// The user-interface manager leaving the background process manager while
// a real background instance (the process tests' child) sends it notices.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "VexoBackgroundProcessManager.h"
#include "VexoProtocolEvents.h"
#include "VexoUIManager.h"

namespace {

// Holds the first Error notice of a background instance inside its notify
// (and so the instance's Error list) until the user-interface manager is
// gone or a bound passes. Registered before the manager, so it is called
// first: a notice that arrives while the manager is being deleted reaches
// the manager after it.
class HoldingListener : public VexoEventListener {
 public:
  void notify(VexoIPCEvent* event) override {
    delete event;
    std::unique_lock<std::mutex> g(m);
    if (held) return;
    held = true;
    changed.notify_all();
    changed.wait_for(g, std::chrono::seconds(2), [this] { return managerGone; });
  }
  bool waitUntilHeld() {
    std::unique_lock<std::mutex> g(m);
    return changed.wait_for(g, std::chrono::seconds(60), [this] { return held; });
  }
  void setManagerGone() {
    std::lock_guard<std::mutex> g(m);
    managerGone = true;
    changed.notify_all();
  }

 private:
  std::mutex m;
  std::condition_variable changed;
  bool held = false;
  bool managerGone = false;
};

// Counts the Ready notices of the process manager, whose listeners own
// what they are given.
class ReadyCounter : public VexoEventListener {
 public:
  void notify(VexoIPCEvent* event) override {
    delete event;
    std::lock_guard<std::mutex> g(m);
    ++count;
    changed.notify_all();
  }
  bool waitForOne() {
    std::unique_lock<std::mutex> g(m);
    return changed.wait_for(g, std::chrono::seconds(60), [this] { return count > 0; });
  }

 private:
  std::mutex m;
  std::condition_variable changed;
  int count = 0;
};

// The manager leaves the process manager's lists before it frees its queue:
// a late notice from a running instance finds either a manager that still
// queues it, or none (checked under AddressSanitizer).
TEST(UIManager, LeavesTheProcessManagerBeforeFreeingItsQueue) {
  VexoBackgroundProcessManager processes;
  processes.defineBackGroundProcesses(AMBREL_TEST_CHILD, "--role=ae", 1, true);
  HoldingListener holder;
  ReadyCounter ready;
  processes.addErrorListener(&holder);
  processes.addProcessReadyListener(&ready);
  auto* manager = new VexoUIManager;
  manager->init(nullptr, &processes);
  manager->beginProcessingEvents();
  processes.runBackGroundProcesses();
  ASSERT_TRUE(ready.waitForOne());

  // The test child answers a render item with an Error notice.
  VexoProtocolRenderItemEvent request(0, 1, "/p/a.aep", 7);
  ASSERT_TRUE(processes.sendRenderItemEvent(0, &request));
  ASSERT_TRUE(holder.waitUntilHeld());
  std::thread remover([&] {
    delete manager;
    holder.setManagerGone();
  });
  remover.join();
  processes.stopBackGroundProcesses();
  EXPECT_FALSE(processes.removeErrorListener(manager)) << "the manager left the list";
  processes.removeErrorListener(&holder);
  processes.removeProcessReadyListener(&ready);
}

}  // namespace
