// Lets a window look for its answer lines (AMBREL_UI_SCRIPT) when the script
// may hold new ones instead of reading it on a timer: one inotify watch on
// the script's folder per process tells every listener on the main thread.
#pragma once

#include <functional>

class QObject;

namespace ui {

// Calls look on the main thread once soon, then after every write to the
// answer script (written in place, or a new file renamed over it), for as
// long as owner lives. Without a script nothing is ever called. Where files
// cannot be watched (no inotify instance left), look is called every 100 ms.
// A call that comes while look still runs (in a modal loop it started) is
// made again once it has returned.
void watchScript(QObject* owner, std::function<void()> look);

// Calls owner's look functions again soon (e.g. when a window that takes
// lines only while shown is shown).
void lookAtScriptSoon(QObject* owner);

}  // namespace ui
