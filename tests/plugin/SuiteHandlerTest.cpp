/*
 * Checks how AEGP_SuiteHandler acquires, keeps and releases host suites, using a fake
 * SPBasicSuite. The handler calls acquire and release through kBasic, and both count per name and
 * version in the FakeHost that g_host points to. The fixture sets g_host before each test body, so
 * a handler must be built inside a test. The last test reads the log file instead, to see how a
 * call from a second thread is reported.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <utility>

#include "AEGP_SuiteHandler.h"
#include "TestHome.h"
#include "Vexo_Logging.h"
#include "Vexo_Thread.h"

namespace {

// A basic suite that offers a chosen set of (name, version) pairs and
// counts acquisitions and releases.
struct FakeHost {
  std::map<std::pair<std::string, int>, int> acquired;
  std::map<std::pair<std::string, int>, int> released;
  // A pair not listed here is refused: operator[] inserts it as false.
  std::map<std::pair<std::string, int>, bool> offered;
  // Its address stands for every suite, so equal pointers do not show which suite was returned;
  // the counters do.
  char table[256] = {};
};
// The suite callbacks are plain functions with no context argument, so they reach the running
// test's host through this pointer.
FakeHost* g_host = nullptr;

A_Err acquire(const char* name, A_long version, const void** suiteP) {
  auto key = std::make_pair(std::string(name), int(version));
  if (!g_host->offered[key]) {
    *suiteP = nullptr;
    return A_Err_MISSING_SUITE;
  }
  ++g_host->acquired[key];
  *suiteP = g_host->table;
  return A_Err_NONE;
}
A_Err release(const char* name, A_long version) {
  ++g_host->released[std::make_pair(std::string(name), int(version))];
  return A_Err_NONE;
}
const SPBasicSuite kBasic = {acquire, release};

class SuiteHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    g_host = &host;
    for (auto s : {std::make_pair("AEGP Utility Suite", 7), std::make_pair("AEGP Register Suite", 4),
                   std::make_pair("AEGP World Suite", 3)})
      host.offered[{s.first, s.second}] = true;
    // Reset so that a match with the current thread comes from the handler built in the test, not
    // from an earlier one.
    idleThreadId = -1;
  }
  void TearDown() override { idleThreadId = -1; }
  FakeHost host;
};

TEST_F(SuiteHandler, AcquiresOnceAndReleasesAtTheEnd) {
  {
    AEGP_SuiteHandler h(&kBasic);
    EXPECT_EQ(getCurrentThread(), idleThreadId);
    const void* first = h.UtilitySuite7();
    EXPECT_EQ(first, h.UtilitySuite7());
    EXPECT_NE(nullptr, h.RegisterSuite4());
    EXPECT_EQ(1, (host.acquired[{"AEGP Utility Suite", 7}]));
    EXPECT_EQ(0, (host.released[{"AEGP Utility Suite", 7}]));
  }
  EXPECT_EQ(1, (host.released[{"AEGP Utility Suite", 7}]));
  EXPECT_EQ(1, (host.released[{"AEGP Register Suite", 4}]));
}

TEST_F(SuiteHandler, OptionalAndRequiredMissingSuites) {
  AEGP_SuiteHandler h(&kBasic);
  EXPECT_NE(nullptr, h.WorldSuite3());
  EXPECT_EQ(nullptr, h.UtilitySuite11());   // optional: left empty
  EXPECT_EQ(nullptr, h.RAMPreviewSuite1());
  try {
    h.CommandSuite1();  // required: raises 512
    FAIL() << "no exception";
  } catch (const AEGP_MissingSuiteException& e) {
    EXPECT_EQ(512, e.err);
  }
  EXPECT_THROW(AEGP_SuiteHandler(nullptr), AEGP_MissingSuiteException);
}

TEST_F(SuiteHandler, TwoHandlersReleaseIndependently) {
  auto* a = new AEGP_SuiteHandler(&kBasic);
  AEGP_SuiteHandler b(&kBasic);
  a->UtilitySuite7();
  b.UtilitySuite7();
  delete a;
  EXPECT_EQ(1, (host.released[{"AEGP Utility Suite", 7}]));
  EXPECT_NE(nullptr, b.UtilitySuite7());
  // One acquisition per handler: b's second call, made after a was deleted, adds none.
  EXPECT_EQ(2, (host.acquired[{"AEGP Utility Suite", 7}]));
  {
    AEGP_SuiteHandler unused(&kBasic);
  }
  EXPECT_EQ(1, (host.released[{"AEGP Utility Suite", 7}]));  // an unused handler releases nothing
}

TEST_F(SuiteHandler, SideThreadAccessIsLoggedWithSourceAndLine) {
  std::string log = testhome::makeTempDir("suites") + "/fg.log";
  initializeVexoLogging(log.c_str());
  AEGP_SuiteHandler h(&kBasic);
  h.UtilitySuite7();
  const void* got = nullptr;
  std::thread side([&] { got = h.UtilitySuite7(); });
  side.join();
  cleanupVexoLogging();
  EXPECT_NE(nullptr, got);
  std::string text = testhome::readFile(log);
  size_t at = text.find("ERROR\tAEGP SIDE THREAD:[[");
  ASSERT_NE(std::string::npos, at);
  EXPECT_EQ(at, text.rfind("ERROR\t"));  // exactly one error line
  EXPECT_NE(std::string::npos, text.find("AEGP_SuiteHandler.cpp][", at));
  // The logged idle thread is the test's own, which built the handler, not the side thread.
  EXPECT_NE(std::string::npos, text.find("IDLE Thread is: " + std::to_string(getCurrentThread())));
}

}  // namespace
