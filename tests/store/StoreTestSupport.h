// Shared helpers of the store tests: a fresh store per test, golden files
// and small file-tree builders.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TarkuPISSCommon.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TestHome.h"
#include "Vexo_Logging.h"

namespace storetest {

// The golden file's text with "@STORE@" replaced by the store root.
inline std::string golden(const std::string& name, const std::string& storeRoot = PISSStoreRootPath()) {
  std::string text = testhome::readFile(std::string(AMBREL_TEST_DATA_DIR) + "/data/" + name);
  EXPECT_FALSE(text.empty()) << "missing golden file " << name;
  for (size_t at; (at = text.find("@STORE@")) != std::string::npos;) text.replace(at, 7, storeRoot);
  return text;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline void makeFile(const std::string& path, size_t size) {
  std::string folder = path.substr(0, path.rfind('/'));
  PISSCreateDirectoryPath(folder.c_str());
  ASSERT_TRUE(testhome::writeFile(path, std::string(size, 'x'))) << path;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

inline size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Every test gets its own Application Support folder (so its own store)
// and a log file it can read back.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testhome::makeTempDir("store");
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    store = PISSStoreRootPath();
    logPath = dir + "/test.log";
    setLoggingEnabled(true);
    setDevLoggingEnabled(true);
    initializeVexoLogging(logPath.c_str());
  }
  void TearDown() override { cleanupVexoLogging(); }

  std::string log() const { return testhome::readFile(logPath); }

  std::string dir;    // private folder of the test
  std::string store;  // the store root, ending in "/"
  std::string logPath;
};

// A store whose queue and history paths the test writes by hand.
class QueueFilesTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    TarkuPISSConfig::initializePISSConfig();
    TarkuPISSRenderQueue probe;
    queuePath = probe.getPathToQueueFile();
    historyPath = queuePath;
    historyPath.replace(historyPath.rfind(TARKU_PISS_RQ_FILE), std::string::npos, TARKU_PISS_RQ_HISTORY_FILE);
  }
  std::string queuePath, historyPath;
};

}  // namespace storetest
