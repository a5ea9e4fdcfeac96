// The speculative render over a private temporary folder that cannot take
// the instances' work, in real processes: the user's host with the plug-in
// and two background instances, the composition set to speculative render
// and the host left idle, so that the plug-in tries the job every second.
// The folder lies on a small file system of its own (mounted in a mount
// namespace of this test's process, which the host inherits), filled to
// its last block or mounted read-only. No job starts; the event history
// lives in that very folder, so a notice names the folder and the reason,
// once for each reason in a row.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "HostHarness.h"
#include "SmallTmpfs.h"
#include "SpecRenderHostSession.h"
#include "SpeculativeRenderMode.h"

namespace {

using namespace pluginhost;

const char kTried[] = "Potentially starting a spec render";
const char kStarted[] = "moving to File Generation Setup State";

class SpecRenderTemporaryFolder : public specrendertest::SpecRenderHostSession {
 protected:
  void setSpeculativeRender() { specrendertest::setSpeculativeRender(projectPath()); }
};

TEST_F(SpecRenderTemporaryFolder, AnUnusableFolderIsToldOnceForEachReasonAndNoJobStarts) {
  std::string skip;
  ASSERT_NO_FATAL_FAILURE(startOverSmallTemporaryFolder(
      R"({"activeItem": "Main", "items": [)" + grainAndMainItems(32, 18, 10, 0) + "]}", &skip));
  if (!skip.empty()) GTEST_SKIP() << skip;

  const std::string filler = tmp + "/filler";
  // Read-only: the folder mounted again over itself, that mount read-only
  // (the file system itself cannot be made read-only while files in it are
  // open for writing); taken away, the full file system is there again.
  auto readOnlyOver = [&] {
    ASSERT_EQ(0, mount(tmp.c_str(), tmp.c_str(), nullptr, MS_BIND, nullptr));
    ASSERT_EQ(0, mount(nullptr, tmp.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr));
  };
  auto writableAgain = [&] { ASSERT_EQ(0, umount2(tmp.c_str(), MNT_DETACH)); };
  const std::string full = "cannot take data (No space left on device).";
  const std::string readOnly = "cannot take a new file (Read-only file system).";
  struct Step {
    const char* what;
    std::function<void()> apply;
    const std::string& reason;
  };
  // Each step changes the reason: the full folder, the same read-only,
  // then writable again and still full.
  const std::vector<Step> steps = {
      {"full", [&] { testhome::fillToTheLastBlock(filler); }, full},
      {"read-only", readOnlyOver, readOnly},
      {"full again", writableAgain, full},
  };
  bool speculative = false;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::string told = "Ambrel Pro cannot perform a speculative render because your private temporary folder \"" +
                             tmp + "\" " + step.reason;
    const size_t before = recordCount(told);
    ASSERT_NO_FATAL_FAILURE(step.apply());
    if (!speculative) {
      ASSERT_NO_FATAL_FAILURE(setSpeculativeRender());
      speculative = true;
    }
    ASSERT_TRUE(waitUntil([&] { return recordCount(told) > before; }, 120)) << testhome::readFile(record)
                                                                           << fgLogTail();
    // Tried again every second, told no more while the reason stays.
    ASSERT_TRUE(waitForLog(kTried, 120, logCount(kTried) + 4)) << fgLogTail();
    EXPECT_EQ(before + 1, recordCount(told)) << testhome::readFile(record);
  }
  const std::string log = fgLog();
  EXPECT_EQ(std::string::npos, log.find(kStarted)) << log;
  EXPECT_EQ(std::string::npos, bgLog(0).find("SpecRenderSetup")) << bgLog(0);
  // No other notice: none points to the event history, which took no row.
  EXPECT_EQ(0u, recordCount("has encountered an error")) << testhome::readFile(record);
  EXPECT_EQ(steps.size(), recordCount("Ambrel Pro cannot perform ")) << testhome::readFile(record);

  // Usable again, the speculative render starts.
  ASSERT_EQ(0, unlink(filler.c_str()));
  ASSERT_TRUE(waitForLog(kStarted, 180)) << fgLogTail();
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
}

}  // namespace
