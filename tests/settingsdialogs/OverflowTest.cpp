// The cache overflow request in the foreground's idle loop, in a small
// in-process host with the dialogs off-screen: the dialog appears, and its
// third choice starts Stowbay (a stand-in beside the plug-in) with
// "-lastModified" while the host waits; the first choice switches the
// warnings off for this session, the second stores the setting.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "PlatformUtilities.h"
#include "PluginFakeHost.h"
#include "TarkuPISSConfigHelper.h"
#include "TestHome.h"
#include "VexoModalAlerts.h"
#include "VexoPlugin.h"
#include "VexoUIManager.h"
#include "Vexo_ForegroundPlugin.h"
#include "ui/Kit.h"

namespace {

// Each test runs a real plug-in object against a fake host, and files carry the conversation.
// SetUp prepares the environment, the settings and a Stowbay script before it starts the plug-in.
// A test then appends its answers to the script file, raises the overflow request and runs one
// idle pass, in which the dialog is shown and its choice carried out. The outcome is read back
// from the record, the stored setting, the session flag and the arguments file.
void makeDirs(const std::string& path) {
  // The search starts at 1 to step over the leading slash: "/a/b" makes "/a" in the loop and
  // "/a/b" after it. Results of mkdir are ignored, so folders that already exist do no harm.
  for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at) mkdir(path.substr(0, at).c_str(), 0700);
  mkdir(path.c_str(), 0700);
}

class Overflow : public ::testing::Test {
 protected:
  void SetUp() override {
    fakehost::install(&host);
    host.projectPath = "Macintosh HD:work:project.aep";
    dir = testhome::makeTempDir("overflow");
    script = dir + "/answers.txt";
    record = dir + "/record.txt";
    ASSERT_TRUE(testhome::writeFile(script, ""));
    // Qt picks its platform when the application object is created, so this has to be set before
    // ensureApp().
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("AMBREL_UI_SCRIPT", script.c_str(), 1);
    setenv("AMBREL_UI_RECORD", record.c_str(), 1);
    setenv("AMBREL_UI_SNAPSHOTS", (std::string(AMBREL_BUILD_DIR) + "/ui-snapshots").c_str(), 1);
    setenv("AMBREL_UI_SCREEN", "1280x800+24", 1);
    unsetenv("AMBREL_UI_TIMEOUT");
    // With this variable set the dialog makes no window and reports option 0, so a leftover value
    // would bypass the scripted answers.
    unsetenv("VEXO_BKGRND_INSTANCE");

    const std::string config = std::string(getenv("XDG_CONFIG_HOME")) + "/Halcyra/Ambrel";
    makeDirs(config);
    ASSERT_TRUE(testhome::writeFile(config + "/AmbrelPro2.cfg", "ambrel.config.version=2.7\nambrel.processes=1\n"));
    pluginFolder = testhome::makeTempDir("plugins");
    char hfs[1024] = {0};
    ASSERT_TRUE(PlatformUtilities::PosixToCFM(pluginFolder.c_str(), hfs, sizeof hfs));
    const std::string pluginPath = std::string(hfs) + ":AmbrelPro.so";
    p = new VexoPlugin(pluginPath.c_str(), 1, fakehost::basicSuite(), true);
    plugin = p;
    p->initializePlugin(-1);
    p->initializeProcessManager();
    p->initializeUI();
    // The worker is only borrowed: TearDown deletes p and leaves fg alone.
    fg = dynamic_cast<Vexo_ForegroundPlugin*>(p->getWorker());
    ASSERT_NE(nullptr, fg);
    vexoAttachUI(pluginPath.c_str());
    ASSERT_TRUE(ui::plugin::ensureApp());

    // The Stowbay stand-in notes its arguments.
    const std::string bin = pluginFolder + "/Stowbay.app/Contents/MacOS";
    makeDirs(bin);
    args = dir + "/args.txt";
    // Prints one argument per line, so the arguments "-lastModified" and "0" leave
    // "-lastModified\n0\n" in the file.
    ASSERT_TRUE(testhome::writeFile(bin + "/Stowbay", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$STOWBAY_OUT\"\n"));
    chmod((bin + "/Stowbay").c_str(), 0700);
    // The started script inherits this variable and finds its output file through it.
    setenv("STOWBAY_OUT", args.c_str(), 1);
  }

  void TearDown() override {
    vexoDetachUI();
    delete p;
    plugin = nullptr;
    unsetenv("STOWBAY_OUT");
  }

  void answer(const std::string& line) {
    // Rewrites the file with the new line at its end, so earlier answers stay in place.
    ASSERT_TRUE(testhome::writeFile(script, testhome::readFile(script) + line + "\n"));
  }

  void idle() {
    A_long sleep = 0;
    fg->invokeIdleHook(&sleep);
  }

  fakehost::State host;
  VexoPlugin* p = nullptr;
  Vexo_ForegroundPlugin* fg = nullptr;
  std::string dir, script, record, pluginFolder, args;
};

TEST_F(Overflow, ThirdChoiceStartsStowbayWithTheOldestProject) {
  idle();  // registers the commands
  answer("host | Ambrel Pro - Cache Limits Exceeded | snapshot=settings-overflow-in-host; click=id:202; "
         "press=Select");
  fg->setCacheOverflowRequest();
  idle();
  // The host waited for Stowbay: its arguments are there now.
  EXPECT_EQ("-lastModified\n0\n", testhome::readFile(args));
  EXPECT_TRUE(fg->showCacheWarningsInThisRun());
  const std::string rec = testhome::readFile(record);
  EXPECT_NE(std::string::npos, rec.find("host\tdialog\tAmbrel Pro - Cache Limits Exceeded\t")) << rec;
  EXPECT_NE(std::string::npos, rec.find("option 2")) << rec;
  EXPECT_EQ(std::string::npos, rec.find("unanswered")) << rec;
}

TEST_F(Overflow, FirstAndSecondChoices) {
  idle();
  answer("host | Ambrel Pro - Cache Limits Exceeded | click=id:201; press=Select");
  fg->setCacheOverflowRequest();
  idle();
  // Starts at -1 so that the 0 expected below can only come from the query.
  int stored = -1;
  ASSERT_TRUE(TarkuPISSConfigHelper::queryIntegerSetting(&stored, "ShowCacheManagementWarnings", "default", nullptr,
                                                         nullptr));
  EXPECT_EQ(0, stored);
  // The stored setting and the session flag are separate: the second choice writes 0 to the former
  // and leaves the latter on.
  EXPECT_TRUE(fg->showCacheWarningsInThisRun());

  // Without a click the dialog keeps its preselected first option.
  answer("host | Ambrel Pro - Cache Limits Exceeded | press=Select");
  fg->setCacheOverflowRequest();
  idle();
  EXPECT_FALSE(fg->showCacheWarningsInThisRun());
  EXPECT_EQ("", testhome::readFile(args));  // Stowbay was never started
}

}  // namespace
