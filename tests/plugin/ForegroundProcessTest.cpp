// The foreground controller's answers to the cache-overflow question: the
// answer that starts Stowbay starts a real program (a stub written beside
// the plug-in) and waits for it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "PlatformUtilities.h"
#include "PluginFakeHost.h"
#include "TarkuPISSConfigHelper.h"
#include "TestHome.h"
#include "VexoPlugin.h"
#include "Vexo_ForegroundPlugin.h"

namespace {

std::string configDir() { return std::string(getenv("XDG_CONFIG_HOME")) + "/Halcyra/Ambrel"; }
std::string hostPrefsDir() { return std::string(getenv("XDG_CONFIG_HOME")) + "/Adobe/After Effects/7.0"; }

void makeDirs(const std::string& path) {
  for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at) mkdir(path.substr(0, at).c_str(), 0700);
  mkdir(path.c_str(), 0700);
}

// The foreground plug-in on the fake host, as ForegroundControllerTest.cpp
// starts it.
class ForegroundWithStowbay : public ::testing::Test {
 protected:
  void SetUp() override {
    fakehost::install(&host);
    host.projectPath = "Macintosh HD:work:project.aep";
  }

  void start() {
    makeDirs(configDir());
    ASSERT_TRUE(testhome::writeFile(configDir() + "/AmbrelPro2.cfg",
                                    "ambrel.config.version=2.7\nambrel.processes=2\nambrel.performance.level=0\n"
                                    "ambrel.cache.max.memory.setting=25\n"));
    makeDirs(hostPrefsDir());
    ASSERT_TRUE(testhome::writeFile(hostPrefsDir() + "/Adobe After Effects 7.0 Prefs",
                                    "[\"Main Pref Section\"]\n\t\"Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_ALL_MB\" = "
                                    "\"60.000000\"\n"));
    pluginFolder = testhome::makeTempDir("plugins");
    char hfs[1024] = {0};
    ASSERT_TRUE(PlatformUtilities::PosixToCFM(pluginFolder.c_str(), hfs, sizeof hfs));
    p = new VexoPlugin((std::string(hfs) + ":AmbrelPro.so").c_str(), 1, fakehost::basicSuite(), true);
    plugin = p;
    p->initializePlugin(-1);
    p->initializeProcessManager();
    p->initializeUI();
    fg = dynamic_cast<Vexo_ForegroundPlugin*>(p->getWorker());
    ASSERT_NE(nullptr, fg);
  }

  void TearDown() override {
    delete p;
    plugin = nullptr;
    unsetenv("STOWBAY_OUT");
  }

  fakehost::State host;
  VexoPlugin* p = nullptr;
  Vexo_ForegroundPlugin* fg = nullptr;
  std::string pluginFolder;
};

TEST_F(ForegroundWithStowbay, CacheOverflowAnswers) {
  start();
  fg->carryOutCacheOverflowOption(1);
  int stored = -1;
  ASSERT_TRUE(TarkuPISSConfigHelper::queryIntegerSetting(&stored, "ShowCacheManagementWarnings", "default", nullptr,
                                                         nullptr));
  EXPECT_EQ(0, stored);

  // Without Stowbay beside the plug-in the failed start ends at once.
  fg->carryOutCacheOverflowOption(2);

  // Stowbay starts with its arguments and the host waits for it.
  const std::string dir = pluginFolder + "/Stowbay.app/Contents/MacOS";
  makeDirs(dir);
  const std::string out = testhome::makeTempDir("stowbay") + "/args.txt";
  ASSERT_TRUE(testhome::writeFile(dir + "/Stowbay", "#!/bin/sh\nsleep 0.2\nprintf '%s\\n' \"$@\" > \"$STOWBAY_OUT\"\n"));
  chmod((dir + "/Stowbay").c_str(), 0700);
  setenv("STOWBAY_OUT", out.c_str(), 1);
  fg->carryOutCacheOverflowOption(2);
  EXPECT_EQ("-lastModified\n0\n", testhome::readFile(out));
}

}  // namespace
