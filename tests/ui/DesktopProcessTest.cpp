// The desktop services off-screen: a sibling program (a script this test
// writes) starts without a shell and without the plug-in's pipe variables.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <string>

#include "TestHome.h"
#include "ui/Desktop.h"

namespace {

// As DesktopTest.cpp's cases: an off-screen application, the opener's
// notes in a file, a fixed screen.
class UiDesktopSibling : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "uitest";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app;
    app = nullptr;
  }
  void SetUp() override {
    log = testhome::makeTempDir("desktop") + "/desktop.txt";
    setenv("AMBREL_UI_DESKTOP_LOG", log.c_str(), 1);
    setenv("AMBREL_UI_SCREEN", "1280x800+24", 1);
  }
  void TearDown() override {
    unsetenv("AMBREL_UI_DESKTOP_LOG");
    unsetenv("AMBREL_UI_SCREEN");
  }
  static QApplication* app;
  std::string log;
};
QApplication* UiDesktopSibling::app = nullptr;

TEST_F(UiDesktopSibling, ASiblingStartsWithoutTheShellAndWithoutThePipeVariables) {
  const std::string dir = testhome::makeTempDir("spawn");
  const std::string script = dir + "/sibling";
  ASSERT_TRUE(testhome::writeFile(script, "#!/bin/sh\necho \"[$1] [$2] [${VEXO_FOREGRND_PID:-none}]\" > \"$0.out\"\n"));
  chmod(script.c_str(), 0755);
  setenv("VEXO_FOREGRND_PID", "12345", 1);
  long long pid = 0;
  ASSERT_TRUE(ui::desktop::spawnDetached(script, {"a b; echo no", "$HOME"}, &pid));
  unsetenv("VEXO_FOREGRND_PID");
  EXPECT_GT(pid, 0);
  std::string out;
  for (int i = 0; i < 3000 && out.empty(); ++i) {
    out = testhome::readFile(script + ".out");
    if (out.empty()) usleep(20000);
  }
  EXPECT_EQ("[a b; echo no] [$HOME] [none]\n", out);
  EXPECT_FALSE(ui::desktop::spawnDetached(dir + "/missing", {}));
}

}  // namespace
