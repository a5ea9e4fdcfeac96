// bench_quevanewindow ITEMS queue|history open|closed HOLD_SECONDS [one-uid]:
// (one-uid: every history item carries the same identifier) Quevane's
// real window off-screen over a history of ITEMS finished items and three
// queued items. Once the lists are shown, another process takes the lock
// of "RQ.txt" (queue) or "RQ-History.txt" (history) and holds it
// HOLD_SECONDS, while the user and the plug-in act on the window (the
// history drawer open or closed):
//   1-4 s   four items end (a Completed state each: both lists reloaded)
//   4.5 s   an item renders (Rendering state)
//   5 s     Stop (the question is answered "No" by a script line)
//   6 s     Hide, then the window shown again at 6.5 s
//   7 s     Remove of the first history row (drawer open) or of the first
//           queued row (drawer closed; the question answered "Yes")
//   8 s     Show History (drawer closed) or Hide History and Show History
//           (drawer open)
// A 10 ms timer on the window's thread measures the longest time it did not
// answer: before the lock goes (the figure for a lock held for good), and
// over the whole run to the landing of every job after the lock goes. Prints
// one line: the case, those two, each action's own time on the window
// thread, when the wait was told and when it was over after the lock went.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "AppController.h"
#include "LockHolder.h"
#include "QuevaneThemeViews.h"
#include "QuevaneWindow.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneRecords.h"
#include "ui/App.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool g_oneUid = false;  // every history item carries the same identifier

std::string uidOf(int n) {
  if (g_oneUid && n < 1000000) n = 1;
  char text[40];
  snprintf(text, sizeof text, "%016x%016x", n * 2654435761u, n + 17u);
  return text;
}

// A finished item as the plug-in writes it, one output module: about 1.3 kB.
std::string itemText(int n, const char* status) {
  std::string t = "{\n";
  t += "\tKeyValuePair string\tProjectName Film_" + std::to_string(n % 97) + ".aep\n";
  t += "\tKeyValuePair string\tComp Shot_" + std::to_string(n) + "\n";
  t += "\tKeyValuePair string\tTarkuProjectPath /Volumes/Projects/Client/Shots/Shot_" + std::to_string(n) +
       "/project/render-pass/render-pass/render-pass/Film.aep\n";
  t += "\tKeyValuePair string\tQVQItemUID " + uidOf(n) + "\n";
  for (const char* k : {"StartFrameVal", "EndFrameVal", "AERQItem", "QVQTimeStarted", "QVQTimeDuration"})
    t += "\tKeyValuePair int\t" + std::string(k) + " " + std::to_string(n % 9973) + "\n";
  t += "\tDynamicKVP string\tStatus " + std::string(status) + "\n\t{\n\t\t{\n";
  for (const char* k : {"OutputModuleName", "Format", "Codec", "Channels", "Depth", "Color", "Audio"})
    t += "\t\t\tOutputSettings string\t" + std::string(k) + " " + k + "_value_" + std::to_string(n) + "\n";
  t += "\t\t\tOutputSettings string\tOutputToPath Macintosh HD:Renders:Shot_" + std::to_string(n) + ".mov\n";
  t += "\t\t}\n\t}\n}\n";
  return t;
}

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s ITEMS queue|history open|closed HOLD_SECONDS [one-uid]\n", argv[0]);
    return 2;
  }
  const int items = atoi(argv[1]);
  const bool historyLock = strcmp(argv[2], "history") == 0;
  const bool drawerOpen = strcmp(argv[3], "open") == 0;
  const double hold = atof(argv[4]);
  g_oneUid = argc > 5 && strcmp(argv[5], "one-uid") == 0;

  // A private store, and a script that answers the questions asked.
  char folder[] = "/tmp/bench-quevanewindow-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string dir = folder;
  setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  setenv("HOME", dir.c_str(), 1);
  const std::string script = dir + "/script";
  writeText(script,
            "Quevane | Are you sure you want to stop Quevane rendering? | press=No\n"
            "Quevane | Are you sure that you want to remove the selected queued item(s)? | press=Yes\n");
  setenv("AMBREL_UI_SCRIPT", script.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TarkuPISSConfig::initializePISSConfig();
  {
    TarkuPISSRenderQueue queue;
    TarkuPISSRenderQueueHistory history;
    std::string text;
    for (int i = 0; i < 3; ++i) text += itemText(1000000 + i, "Queued");
    writeText(queue.getPathToQueueFile(), text);
    text.clear();
    for (int i = 0; i < items; ++i) text += itemText(i, "Done");
    writeText(history.getPathToQueueFile(), text);
  }
  const std::string lockPath =
      std::string(historyLock ? TarkuPISSRenderQueueHistory().getPathToQueueFile()
                              : TarkuPISSRenderQueue().getPathToQueueFile()) + ".lock";

  ui::App app(argv[0], "Quevane", false);
  QuevaneSetResourceDir(QUEVANE_RESOURCES);
  QuevaneWindow window(nullptr);
  window.awake("");
  AppController* controller = window.controller();

  // The window thread's answers: the longest gap between two ticks.
  double longestFirst = 0, longestBefore = 0, longestAll = 0;
  bool held = false;
  bool released = false;
  Clock::time_point lastTick = Clock::now();
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const double gap = secondsSince(lastTick);
    lastTick = Clock::now();
    if (!held) {
      if (gap > longestFirst) longestFirst = gap;
      return;
    }
    if (!released && gap > longestBefore) longestBefore = gap;
    if (gap > longestAll) longestAll = gap;
  });

  auto timed = [](const std::function<void()>& f) {
    const Clock::time_point start = Clock::now();
    f();
    return secondsSince(start);
  };
  double showFirst = 0, stop = 0, hide = 0, remove = 0, showHistory = 0, ends = 0;
  double toldAt = -1, overAfterRelease = -1;
  Clock::time_point start, releasedAt;
  quevanetest::LockHolder holder;

  auto waitTold = [&] {
    if (toldAt < 0 && !controller->storeWaitText().empty()) toldAt = secondsSince(start);
    if (released && overAfterRelease < 0 && controller->storeWaitText().empty())
      overAfterRelease = secondsSince(releasedAt);
  };
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, waitTold);

  auto at = [&](double seconds, std::function<void()> f) {
    QTimer::singleShot(static_cast<int>(seconds * 1000), [f] { f(); });
  };

  // The lists first, lock free: the window shown, the drawer as asked.
  ticker.start(10);
  controller->onIPCInitialize();
  if (drawerOpen) window.applySteps("press=Show History");
  auto listed = [&] {
    return controller->queueDataSource().getNumberOfRQItems() == 3 &&
           (!drawerOpen || controller->historyDataSource().numberOfChildrenOfItem(nullptr) == items);
  };
  const Clock::time_point showStart = Clock::now();
  while (!listed()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  showFirst = secondsSince(showStart);

  if (!holder.take(lockPath)) {
    fprintf(stderr, "lock not taken\n");
    return 1;
  }
  start = Clock::now();
  held = true;
  lastTick = start;
  watcher.start(5);
  for (int i = 1; i <= 4; ++i)
    at(i, [&] { ends += timed([&] { controller->onIPCStateChange_Completed(); }); });
  at(4.5, [&] { controller->onIPCStateChange_Rendering(); });
  bool stopAsked = false;
  at(5, [&] {
    stopAsked = controller->isRendering() && controller->activeItem();
    stop = timed([&] { controller->stopRender(); });
  });
  at(6, [&] { hide = timed([&] { controller->hideWindow(); }); });
  at(6.5, [&] { controller->displayQVQWindow(); });
  at(7, [&] {
    remove = timed([&] {
      if (drawerOpen) window.applySteps("select=0;delete=history");
      else window.applySteps("selectqueue=0;delete=queue");
    });
  });
  at(8, [&] {
    showHistory = timed([&] {
      if (drawerOpen) window.applySteps("press=Hide History");
      window.applySteps("press=Show History");
    });
  });
  at(hold, [&] {
    released = true;
    releasedAt = Clock::now();
    holder.release();
  });
  // The end: the wait is over and every landing is done, or 120 s after the
  // lock went.
  QTimer ender;
  QObject::connect(&ender, &QTimer::timeout, [&] {
    if (!released) return;
    if ((overAfterRelease >= 0 && secondsSince(releasedAt) > overAfterRelease + 3) || secondsSince(releasedAt) > 120)
      QCoreApplication::exit(0);
  });
  ender.start(100);
  app.exec();

  printf("%d items%s, %s lock held %.0f s, drawer %s | first show %.3f s (longest unanswered %.3f s) | longest unanswered while held %.3f s, "
         "whole run %.3f s | 4 ends %.3f s, Stop %.3f s (%s), Hide %.3f s, Remove %.3f s, Show History %.3f s | wait told "
         "at %.2f s, over %.2f s after the lock went\n",
         items, g_oneUid ? " sharing one identifier" : "", historyLock ? "RQ-History.txt" : "RQ.txt", hold, drawerOpen ? "open" : "closed", showFirst, longestFirst,
         longestBefore, longestAll, ends, stop, stopAsked ? "asked" : "no item known", hide, remove, showHistory, toldAt, overAfterRelease);
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "%s left\n", dir.c_str());
  return 0;
}
