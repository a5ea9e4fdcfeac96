// The look at the answer script: once at the start, then after each write
// to the script (in place or renamed over it) and never for other files of
// its folder or while nothing is written; nothing at all without a script.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <algorithm>
#include <functional>
#include <string>

#include "TestHome.h"
#include "ui/App.h"
#include "ui/Script.h"
#include "ui/ScriptWatch.h"

namespace {

// Runs the event loop until done holds, for at most a generous bound.
bool spinUntil(const std::function<bool()>& done, int ms = 60000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Runs the event loop for a while; what it delivers is what a quiet folder
// and the other files' writes bring.
void spinFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(UiScriptWatch, LooksAtTheStartAndAfterEachWriteOfTheScriptOnly) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string folder = testhome::makeTempDir("watch");
  const std::string script = folder + "/answers.txt";
  ASSERT_TRUE(testhome::writeFile(script, ""));
  setenv(ui::kEnvScript, script.c_str(), 1);
  ui::App app("uitest", "Quevane", false);
  QObject owner;
  int looks = 0;
  ui::watchScript(&owner, [&] { ++looks; });
  ASSERT_TRUE(spinUntil([&] { return looks >= 1; }));

  // The record and the used-lines file beside it, and time passing, bring
  // no look.
  ASSERT_TRUE(testhome::writeFile(folder + "/record.txt", "Quevane\twindow\n"));
  ASSERT_TRUE(testhome::writeFile(script + ".used", "1\n"));
  spinFor(500);
  EXPECT_EQ(1, looks);

  // Written in place.
  ASSERT_TRUE(testhome::writeFile(script, "Quevane | Quevane Queue | press=Render\n"));
  ASSERT_TRUE(spinUntil([&] { return looks >= 2; }));
  // A new file renamed over it.
  ASSERT_TRUE(testhome::writeFile(script + ".new", "Quevane | Quevane Queue | press=Stop\n"));
  ASSERT_EQ(0, rename((script + ".new").c_str(), script.c_str()));
  ASSERT_TRUE(spinUntil([&] { return looks >= 3; }));

  // Asked to look again (a window that takes lines only while shown).
  const int before = looks;
  ui::lookAtScriptSoon(&owner);
  ASSERT_TRUE(spinUntil([&] { return looks > before; }));
}

TEST(UiScriptWatch, AWriteDuringALookBringsOneMoreLookAfterIt) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string script = testhome::makeTempDir("watch") + "/answers.txt";
  ASSERT_TRUE(testhome::writeFile(script, ""));
  setenv(ui::kEnvScript, script.c_str(), 1);
  ui::App app("uitest", "Quevane", false);
  QObject owner;
  int looks = 0, depth = 0, deepest = 0;
  ui::watchScript(&owner, [&] {
    ++looks;
    ++depth;
    deepest = std::max(deepest, depth);
    if (looks == 2) {
      // As a modal loop started by a line would: the script is written and
      // events run before this look returns.
      testhome::writeFile(script, "Quevane | Quevane Queue | press=Stop\n");
      spinFor(300);
    }
    --depth;
  });
  ASSERT_TRUE(spinUntil([&] { return looks >= 1; }));
  ASSERT_TRUE(testhome::writeFile(script, "Quevane | Quevane Queue | press=Render\n"));
  ASSERT_TRUE(spinUntil([&] { return looks >= 3; }));
  EXPECT_EQ(1, deepest);
}

TEST(UiScriptWatch, WithoutAScriptNothingIsCalled) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv(ui::kEnvScript);
  ui::App app("uitest", "Quevane", false);
  QObject owner;
  int looks = 0;
  ui::watchScript(&owner, [&] { ++looks; });
  spinFor(300);
  EXPECT_EQ(0, looks);
}

}  // namespace
