// The CPU check against a real busy process (a program this test starts).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "MacProcessInfo.h"
#include "TestHome.h"
#include "TestHostContext.h"
#include "VexoPerfCheck.h"
#include "Vexo_Logging.h"

namespace {

// Its own settings file, log and context, as CpuCheckTest.cpp's alert
// tests have.
class PerfAlertOnARealProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("XDG_CONFIG_HOME");
    savedConfigHome = old ? old : "";
    setenv("XDG_CONFIG_HOME", testhome::makeTempDir("prefs").c_str(), 1);
    logPath = testhome::makeTempDir("log") + "/cpucheck.log";
    setLoggingEnabled(true);
    initializeVexoLogging(logPath.c_str());
    context.reset(new TestHostContext);
  }
  void TearDown() override {
    context.reset();
    cleanupVexoLogging();
    setenv("XDG_CONFIG_HOME", savedConfigHome.c_str(), 1);
  }

  std::string savedConfigHome, logPath;
  std::unique_ptr<TestHostContext> context;
};

// The whole check on the machine's real processes. Which process is the
// busiest depends on what else runs (the naming is checked on fixtures
// above); what holds whatever runs: the child shows in a real sample under
// its command name, and a threshold below any total always raises the alert.
TEST_F(PerfAlertOnARealProcess, RealSampleReachesTheAlert) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl(CPUCHECK_BUSY_CHILD, CPUCHECK_BUSY_CHILD, "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char ready[8] = {0};
  ASSERT_EQ(6, read(fds[0], ready, 6));
  close(fds[0]);

  std::vector<MacProcessCpuUse> sample;
  EXPECT_TRUE(MacSampleProcessCpuUse(VexoPerfCheck::kSampleIntervalMs, &sample));
  bool found = false;
  for (const MacProcessCpuUse& u : sample) found = found || (u.pid == child && u.name == "cpucheck_busy");
  EXPECT_TRUE(found);

  ASSERT_TRUE(context->setConfigValue("ambrel.nonambrel.process.cpu.threshold", "-1"));
  VexoPerfCheck::checkNonAmbrelProcessCpuUsage(context.get());
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_EQ(1u, context->rows.size());
  EXPECT_EQ("Performance Alert", context->rows[0].title);
  EXPECT_NE(std::string::npos,
            testhome::readFile(logPath).find("VexoPerfCheck::checkNonAmbrelProcessCpuUsage() popen("));
}

}  // namespace
