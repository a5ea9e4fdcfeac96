// Why the host's save of a job's copy failed, as the user reads it: the
// copy's folder, and the system's reason found by a probe of that folder
// with as many bytes as the project's file holds. The probe leaves nothing
// in the folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SmallTmpfs.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "Vexo_CopySaveProblem.h"

namespace {

const char kWhat[] = "the copy of the project";

std::string savedIn(const std::string& folder, const std::string& reason) {
  return std::string(kWhat) + " could not be saved in the folder \"" + folder + "\"" + reason;
}

const char kNothingFound[] = ": the host could not save the copy there";

TEST(CopySaveProblem, NamesTheFolderAndWhatItsProbeFinds) {
  const std::string dir = testhome::makeTempDir("copyfolder");
  const std::string project = dir + "/Project.aep";
  ASSERT_TRUE(testhome::writeFile(project, std::string(4096, 'p')));
  struct Case {
    const char* what;
    std::string copy;
    std::string shown;
    std::string expected;
  } cases[] = {
      {"a folder that takes data", dir + "/copy.aep", "", savedIn(dir, kNothingFound)},
      {"the folder as the user knows it", dir + "/copy.aep", "/Users/me/Film.aep.ambrel-1-x",
       savedIn("/Users/me/Film.aep.ambrel-1-x", kNothingFound)},
      {"a folder that is gone", dir + "/gone/copy.aep", "", savedIn(dir + "/gone", " (No such file or directory)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, vexoCopySaveProblem(kWhat, c.copy, c.shown, project));
    EXPECT_EQ(std::vector<std::string>{"Project.aep"}, testhome::listFolder(dir));
  }
}

// A folder on a small file system of its own with 160 KB left: the probe
// asks for the project file's size (at least 64 KB), so a project larger
// than the room is told as the full file system it is, and a small one
// (or one never saved) finds nothing.
TEST(CopySaveProblem, AFolderWithLessRoomThanTheProjectIsToldAsFull) {
  const std::string tmpfs = testhome::makeTempDir("small");
  std::string skip;
  ASSERT_NO_FATAL_FAILURE(testhome::mountSmallTmpfsOver(tmpfs, &skip));
  if (!skip.empty()) GTEST_SKIP() << skip;
  const std::string projects = testhome::makeTempDir("projects");
  const std::string large = projects + "/Large.aep", small = projects + "/Small.aep";
  ASSERT_TRUE(testhome::writeFile(large, std::string(400 * 1024, 'p')));
  ASSERT_TRUE(testhome::writeFile(small, std::string(16 * 1024, 'p')));
  const std::string filler = tmpfs + "/filler";
  ASSERT_NO_FATAL_FAILURE(testhome::fillToTheLastBlock(filler));
  struct stat st;
  ASSERT_EQ(0, stat(filler.c_str(), &st));
  ASSERT_EQ(0, truncate(filler.c_str(), st.st_size - 160 * 1024));
  struct Case {
    const char* what;
    std::string project;
    std::string reason;
  } cases[] = {
      {"a project larger than the room", large, " (No space left on device)"},
      {"a project smaller than the room", small, kNothingFound},
      {"a project never saved", "", kNothingFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(savedIn(tmpfs, c.reason), vexoCopySaveProblem(kWhat, tmpfs + "/copy.aep", "", c.project));
    EXPECT_EQ(std::vector<std::string>{"filler"}, testhome::listFolder(tmpfs));
  }
  unlink(filler.c_str());
}

}  // namespace
