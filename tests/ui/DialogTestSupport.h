// Off-screen set-up for the plug-in's windows in a test process: a private
// answer script and record, the fixed 1280x800 screen with a 24-px panel,
// snapshots in the test's own folder, and the plug-in's folder with its
// background picture.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

#include "PlatformUtilities.h"
#include "TestHome.h"
#include "VexoModalAlerts.h"
#include "ui/Kit.h"

namespace dialogtest {

// The folder the snapshots of a test whose answer script is script go to:
// "snapshots" beside the script, in the test's own folder, so that runs of
// the same build at the same time never write the same picture.
inline std::string snapshotFolder(const std::string& script) {
  return script.substr(0, script.rfind('/') + 1) + "snapshots";
}

// The off-screen platform, the answer script and record, snapshots beside
// the script, the fixed screen, the default wait and a foreground process.
inline void setOffscreenEnvironment(const std::string& script, const std::string& record) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("AMBREL_UI_SCRIPT", script.c_str(), 1);
  setenv("AMBREL_UI_RECORD", record.c_str(), 1);
  setenv("AMBREL_UI_SNAPSHOTS", snapshotFolder(script).c_str(), 1);
  setenv("AMBREL_UI_SCREEN", "1280x800+24", 1);
  unsetenv("AMBREL_UI_TIMEOUT");
  unsetenv("VEXO_BKGRND_INSTANCE");
}

class OffscreenDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testhome::makeTempDir("dialogs");
    script = dir + "/answers.txt";
    record = dir + "/record.txt";
    ASSERT_TRUE(testhome::writeFile(script, ""));
    setOffscreenEnvironment(script, record);
    pluginFolder = testhome::makeTempDir("plugin");
    installPicture(true);
    char hfs[1024] = {0};
    ASSERT_TRUE(PlatformUtilities::PosixToCFM(pluginFolder.c_str(), hfs, sizeof hfs));
    vexoAttachUI((std::string(hfs) + ":AmbrelPro.so").c_str());
    ASSERT_TRUE(ui::plugin::ensureApp());
  }
  void TearDown() override { vexoDetachUI(); }

  // The staged picture beside the plug-in, or none.
  void installPicture(bool present) {
    std::string target = pluginFolder + "/ap2_background.pct";
    unlink(target.c_str());
    if (present) {
      ASSERT_TRUE(testhome::writeFile(
          target, testhome::readFile(std::string(AMBREL_BUILD_DIR) + "/pictures/ap2_background.pct")));
    }
  }
  void answer(const std::string& line) {
    ASSERT_TRUE(testhome::appendFile(script, line + "\n"));
  }
  std::string recordText() const { return testhome::readFile(record); }
  // Runs fn with the modal window once it shows (before any scripted answer).
  static void whenShown(std::function<void(QWidget*)> fn) {
    QTimer::singleShot(0, [fn] { fn(QApplication::activeModalWidget()); });
  }

  std::string dir, script, record, pluginFolder;
};

}  // namespace dialogtest
