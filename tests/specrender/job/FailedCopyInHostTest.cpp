// The speculative render's copy of the project that the host cannot save, in
// real processes: the user's host with the plug-in and two background
// instances, the composition set to speculative render and the host left
// idle, so that the plug-in tries the job every second. The private
// temporary folder lies on a small file system of its own (mounted in a
// mount namespace of this test's process, which the host inherits) that
// takes the start checks' probe but not the copy: each try fails at the
// copy's save, and none leaves a file behind: while the host runs, no more
// than the try under way, and nothing after it quit.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "HostHarness.h"
#include "SmallTmpfs.h"
#include "SpecRenderHostSession.h"
#include "SpeculativeRenderMode.h"

namespace {

using namespace pluginhost;

const char kTried[] = "Potentially starting a spec render";
const char kNotSaved[] = "Unable to save backup project.";

// The names in folder that begin with prefix.
std::vector<std::string> namesStartingWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (struct dirent* e = readdir(d))
      if (std::string(e->d_name).compare(0, prefix.size(), prefix) == 0) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += n + " ";
  return text;
}

// "Main" over "Grain", beside enough unused solids that the saved project
// takes some 400 KB: more than the folder is left with, while the start
// checks' probe (64 KB) still fits.
std::string projectJson() {
  std::ostringstream j;
  j << R"({"activeItem": "Main", "items": [)" << grainAndMainItems(32, 18, 10, 0);
  for (int i = 0; i < 2400; ++i)
    j << ",\n    {\"type\": \"solid\", \"name\": \"Unused " << i
      << R"(", "width": 32, "height": 18, "color": [0.5, 0.5, 0.5], "pattern": "flat"})";
  j << "]}";
  return j.str();
}

const off_t kLeftFree = 160 * 1024;

class SpecRenderFailedCopy : public specrendertest::SpecRenderHostSession {};

TEST_F(SpecRenderFailedCopy, ACopyTheHostCouldNotSaveLeavesNothing) {
  std::string skip;
  ASSERT_NO_FATAL_FAILURE(startOverSmallTemporaryFolder(projectJson(), &skip));
  if (!skip.empty()) GTEST_SKIP() << skip;
  struct stat st;
  ASSERT_EQ(0, stat(projectPath().c_str(), &st));
  ASSERT_GT(st.st_size, 2 * kLeftFree) << "the project is too small to miss the folder's room";

  // The folder's file system full to its last block, then that much freed.
  const std::string filler = tmp + "/filler";
  ASSERT_NO_FATAL_FAILURE(testhome::fillToTheLastBlock(filler));
  ASSERT_EQ(0, stat(filler.c_str(), &st));
  ASSERT_EQ(0, truncate(filler.c_str(), st.st_size - kLeftFree));

  const size_t failedBefore = logCount(kNotSaved);
  ASSERT_NO_FATAL_FAILURE(specrendertest::setSpeculativeRender(projectPath()));
  // Several tries, each failing at the copy's save.
  ASSERT_TRUE(waitForLog(kNotSaved, 180, failedBefore + 4)) << fgLogTail();
  ASSERT_TRUE(waitForLog(kTried, 120, logCount(kTried) + 1)) << fgLogTail();
  // The tries run on the host's main thread one at a time, so while the
  // host runs one copy at most may be on its way (the try under way); the
  // failed ones left nothing.
  EXPECT_LE(namesStartingWith(tmp, "__AProSR.aep").size(), 1u) << joined(namesStartingWith(tmp, "__AProSR.aep"));
  // No copy beside the project either.
  EXPECT_EQ(1u, namesStartingWith(work, "Project.aep").size()) << joined(namesStartingWith(work, "Project"));
  EXPECT_EQ(0, host->finish("quit\n")) << host->output();
  EXPECT_TRUE(namesStartingWith(tmp, "__AProSR.aep").empty()) << joined(namesStartingWith(tmp, "__AProSR.aep"));
  unlink(filler.c_str());
}

}  // namespace
