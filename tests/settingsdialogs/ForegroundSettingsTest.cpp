// The foreground's settings handling in a small in-process host with the
// dialogs off-screen. The cache overflow request in the idle loop: the
// dialog appears, and its third choice starts Stowbay (a stand-in beside
// the plug-in) with "-lastModified" while the host waits; the first choice
// switches the warnings off for this session, the second stores the
// setting. A project path longer than the settings take is refused with a
// message and opens no window.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "DialogTestSupport.h"
#include "PlatformUtilities.h"
#include "PluginFakeHost.h"
#include "TarkuPISSConfigHelper.h"
#include "TarkuProjectSettings.h"
#include "TestHome.h"
#include "VexoIPCEvent.h"
#include "VexoLocalEvents.h"
#include "VexoModalAlerts.h"
#include "VexoPlugin.h"
#include "VexoUIManager.h"
#include "Vexo_ForegroundPlugin.h"
#include "ui/Kit.h"

namespace {

// The texts of the popups the UI manager hands out.
class Popups : public VexoEventListener {
 public:
  void notify(VexoIPCEvent* e) override {
    if (e->eventType != kVexoGenericPopupEvent) return;
    std::lock_guard<std::mutex> g(m_mutex);
    m_texts.push_back(static_cast<VexoGenericPopupEvent*>(e)->getToasterInfo().text);
  }
  // Waits (bounded) for a popup whose text holds part.
  bool waitFor(const std::string& part) {
    for (int i = 0; i < 6000; ++i) {
      {
        std::lock_guard<std::mutex> g(m_mutex);
        for (const std::string& t : m_texts)
          if (t.find(part) != std::string::npos) return true;
      }
      usleep(10000);
    }
    return false;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_texts;
};

void makeDirs(const std::string& path) {
  for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at) mkdir(path.substr(0, at).c_str(), 0700);
  mkdir(path.c_str(), 0700);
}

class ForegroundSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    fakehost::install(&host);
    host.projectPath = "Macintosh HD:work:project.aep";
    dir = testhome::makeTempDir("overflow");
    script = dir + "/answers.txt";
    record = dir + "/record.txt";
    ASSERT_TRUE(testhome::writeFile(script, ""));
    dialogtest::setOffscreenEnvironment(script, record);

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
    p->getUIManager()->registerForIPCEvents(&popups);
    fg = dynamic_cast<Vexo_ForegroundPlugin*>(p->getWorker());
    ASSERT_NE(nullptr, fg);
    vexoAttachUI(pluginPath.c_str());
    ASSERT_TRUE(ui::plugin::ensureApp());

    // The Stowbay stand-in notes its arguments.
    const std::string bin = pluginFolder + "/Stowbay.app/Contents/MacOS";
    makeDirs(bin);
    args = dir + "/args.txt";
    ASSERT_TRUE(testhome::writeFile(bin + "/Stowbay", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$STOWBAY_OUT\"\n"));
    chmod((bin + "/Stowbay").c_str(), 0700);
    setenv("STOWBAY_OUT", args.c_str(), 1);
  }

  void TearDown() override {
    if (p) p->getUIManager()->deregisterForIPCEvents(&popups);
    vexoDetachUI();
    delete p;
    plugin = nullptr;
    unsetenv("STOWBAY_OUT");
  }

  void answer(const std::string& line) {
    ASSERT_TRUE(testhome::appendFile(script, line + "\n"));
  }

  void idle() {
    A_long sleep = 0;
    fg->invokeIdleHook(&sleep);
  }

  fakehost::State host;
  Popups popups;
  VexoPlugin* p = nullptr;
  Vexo_ForegroundPlugin* fg = nullptr;
  std::string dir, script, record, pluginFolder, args;
};

TEST_F(ForegroundSettings, ThirdChoiceStartsStowbayWithTheOldestProject) {
  idle();  // registers the commands
  answer(
      "host | Ambrel Pro - Cache Limits Exceeded | snapshot=settings-overflow-in-host; click=id:202; "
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

TEST_F(ForegroundSettings, FirstAndSecondChoices) {
  idle();
  answer("host | Ambrel Pro - Cache Limits Exceeded | click=id:201; press=Select");
  fg->setCacheOverflowRequest();
  idle();
  int stored = -1;
  ASSERT_TRUE(
      TarkuPISSConfigHelper::queryIntegerSetting(&stored, "ShowCacheManagementWarnings", "default", nullptr, nullptr));
  EXPECT_EQ(0, stored);
  EXPECT_TRUE(fg->showCacheWarningsInThisRun());

  answer("host | Ambrel Pro - Cache Limits Exceeded | press=Select");
  fg->setCacheOverflowRequest();
  idle();
  EXPECT_FALSE(fg->showCacheWarningsInThisRun());
  EXPECT_EQ("", testhome::readFile(args));  // Stowbay was never started
}

TEST_F(ForegroundSettings, OverLongPathsAreRefusedAndFailedWritesReported) {
  idle();
  // This host has no items to list: the record asks it nothing.
  TarkuProjectSettings::setHost(nullptr);
  // A folder whose project path takes 259 characters, the most the
  // settings' 260 bytes hold; one more is refused, never cut.
  const std::string base = testhome::makeTempDir("p");
  const std::string folder = base + "/" + std::string(259 - base.size() - 1 - 6, 'd');
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  struct Case {
    std::string path;
    bool window;
    bool saveFails;
  } cases[] = {
      {folder + "/p.aep", true, false},
      {folder + "/pp.aep", false, false},
      {base + "/missing/p.aep", true, true},  // a folder that is not there: the write fails
  };
  ASSERT_EQ(259u, cases[0].path.size());
  size_t windows = 0, failures = 0;
  for (const Case& c : cases) {
    host.projectPath = c.path;
    if (c.window) answer("host | Ambrel Pro - Project Settings | press=Ok");
    if (c.saveFails) answer("host | Ambrel Pro Settings | press=OK");
    while (fg->isEvaluateNow()) idle();
    A_Err err = A_Err_GENERIC;
    EXPECT_TRUE(fakehost::dispatch(fg->getSettingsCommand(), &err)) << c.path;
    EXPECT_EQ(A_Err_NONE, err);
    const std::string rec = testhome::readFile(record);
    auto count = [&rec](const std::string& what) {
      size_t n = 0;
      for (size_t at = rec.find(what); at != std::string::npos; at = rec.find(what, at + 1)) ++n;
      return n;
    };
    windows += c.window;
    failures += c.saveFails;
    EXPECT_EQ(windows, count("host\tdialog\tAmbrel Pro - Project Settings\t")) << c.path << "\n" << rec;
    EXPECT_EQ(failures, count("host\tdialog\tAmbrel Pro Settings\t")) << c.path << "\n" << rec;
    // Saved settings ask for an evaluation; refused or failed ones do not.
    EXPECT_EQ(c.window && !c.saveFails, fg->isEvaluateNow()) << c.path;
  }
  EXPECT_TRUE(testhome::readFile(folder + "/.AmbrelPro2ProjectConfig.apr").size() > 0);
  EXPECT_TRUE(popups.waitFor("The path or the name of your project is too long for Ambrel Pro."));
  EXPECT_EQ(std::string::npos, testhome::readFile(record).find("unanswered"));
}

}  // namespace
