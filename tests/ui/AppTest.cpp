// A companion program's application object: hand-over to the main thread in
// order, waiting for the main thread, timers, and the exit from any thread.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ui/App.h"
#include "ui/Kit.h"

namespace {

TEST(UiApp, PostedWorkRunsOnTheMainThreadInOrderAndExitEndsTheLoop) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ui::App app("uitest", "Quevane", false);
  EXPECT_EQ("Quevane", ui::programName());
  EXPECT_TRUE(ui::available("test"));
  const std::thread::id main = std::this_thread::get_id();
  std::vector<int> order;
  bool waitedOnMain = false;
  std::atomic<bool> refusedOffMain{false};
  std::thread worker([&] {
    refusedOffMain = !ui::available("from a worker");
    for (int i = 0; i < 5; ++i) ui::post([&order, i] { order.push_back(i); });
    // Waits until the main thread ran it (after the five posted before).
    EXPECT_TRUE(ui::runOnMainAndWait([&] { waitedOnMain = std::this_thread::get_id() == main; }));
    EXPECT_EQ(5u, order.size());
    ui::App::exitFromAnyThread(3);
  });
  EXPECT_EQ(3, app.exec());
  worker.join();
  EXPECT_TRUE(refusedOffMain);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), order);
  EXPECT_TRUE(waitedOnMain);
  // After the loop: nothing waits for ever.
  std::thread late([] { EXPECT_FALSE(ui::runOnMainAndWait([] {})); });
  late.join();
}

TEST(UiApp, TimerSchedulerRunsOnceRepeatsAndCancels) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ui::App app("uitest", "Stowbay", false);
  ui::TimerScheduler s;
  std::vector<std::string> log;
  int ticks = 0;
  ui::Scheduler::Id cancelled = s.after(0, [&] { log.push_back("cancelled"); });
  s.cancel(cancelled);
  ui::Scheduler::Id tick = 0;
  tick = s.every(1, [&] {
    if (++ticks == 3) {
      s.cancel(tick);
      s.after(0, [&] {
        log.push_back("after three ticks");
        QCoreApplication::exit(0);
      });
    }
  });
  EXPECT_EQ(0, app.exec());
  EXPECT_EQ(3, ticks);
  EXPECT_EQ((std::vector<std::string>{"after three ticks"}), log);
}

}  // namespace
