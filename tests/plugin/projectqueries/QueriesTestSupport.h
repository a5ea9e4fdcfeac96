// The fixture of the project query tests: a fake host with a fixture
// project, the plug-in singleton on top of it, a private store and a log
// file the test can read back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "FakeHost.h"
#include "MacPaths.h"
#include "TestHome.h"
#include "VexoPlugin.h"
#include "Vexo_Logging.h"

namespace pqtest {

inline std::string hfs(const std::string& posix) {
  std::string out;
  EXPECT_TRUE(MacPosixToHFS(posix, &out)) << posix;
  return out;
}

inline size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class QueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testhome::makeTempDir("pq");
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    logPath = dir + "/test.log";
    setLoggingEnabled(true);
    setDevLoggingEnabled(true);
    initializeVexoLogging(logPath.c_str());
    pluginFolder = dir + "/Plug-ins/AmbrelPro/";
    mkdir((dir + "/Plug-ins").c_str(), 0700);
    mkdir(pluginFolder.c_str(), 0700);
    makePlugin(true, false);
  }

  void TearDown() override {
    delete plugin;
    plugin = nullptr;
    cleanupVexoLogging();
  }

  // (Re)creates the singleton as the foreground or a background instance,
  // on a host with or without the release-8 capability.
  void makePlugin(bool foreground, bool release8) {
    delete plugin;
    host.release8 = release8;
    std::string path = hfs(pluginFolder + "AmbrelPro.so");
    plugin = new VexoPlugin(path.c_str(), 77, host.basic(), foreground);
  }

  // A saved project: name and host path of <dir>/projects/<name>.
  void saveProjectAs(const std::string& name) {
    mkdir((dir + "/projects").c_str(), 0700);
    host.projectName = name;
    host.projectPath = hfs(dir + "/projects/" + name);
  }

  std::string log() const { return testhome::readFile(logPath); }

  fake::Host host;
  std::string dir;
  std::string logPath;
  std::string pluginFolder;  // POSIX, ending in "/"
};

}  // namespace pqtest
