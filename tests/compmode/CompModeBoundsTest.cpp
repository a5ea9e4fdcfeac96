// compmode, as its own process, beside a store file past the store's
// bounds: the file is told by name and left as it is (same file, same size,
// no second name beside it), and nothing is stored; a store file of an older
// version is still kept beside as "<name>.old" and replaced.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SavedProject.h"
#include "TestComphost.h"
#include "TestHome.h"
#include "TestProcess.h"

namespace {

const std::string kStoreFile = ".AmbrelPro2ProjectConfig.apr";

std::string savedProject(const std::string& folder) {
  return compmodetest::savedShotProject(folder, R"({"template": "Lossless", "path": "out/shot.mov"})");
}

struct Case {
  const char* what;
  std::string start;  // the store file's first bytes
  off_t size;         // its size (sparse past the start)
  int status;         // compmode's exit status
  bool keptBeside;    // "<name>.old" holds the old file afterwards
};

TEST(CompModeBounds, AStoreFilePastTheBoundsIsToldAndLeftAsItIs) {
  const std::vector<Case> cases = {
      {"one byte past the file bound", "apr-version:1\n", 16 * 1024 * 1024 + 1, 1, false},
      {"256 MB, sparse", "", 256 * 1024 * 1024, 1, false},
      {"a line past the line bound", "apr-version:1\n" + std::string(64 * 1024 + 1, 'x') + "\n", 0, 1, false},
      {"an older version, within the bounds", "apr-version:0\nold\n", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = testhome::makeTempDir("project");
    const std::string project = savedProject(folder);
    const std::string store = folder + "/" + kStoreFile;
    ASSERT_TRUE(testhome::writeFile(store, c.start));
    if (c.size) {
      ASSERT_EQ(0, truncate(store.c_str(), c.size));
    }
    struct stat before;
    ASSERT_EQ(0, stat(store.c_str(), &before));

    const testhome::ProcessResult r = testhome::runProcess({COMPMODE_PATH, project, "Shot", "2"}, {}, "", 120);
    EXPECT_EQ(c.status, r.status) << r.out << r.err;
    struct stat after;
    ASSERT_EQ(0, stat(store.c_str(), &after));
    struct stat old;
    const bool oldThere = stat((store + ".old").c_str(), &old) == 0;
    EXPECT_EQ(c.keptBeside, oldThere);
    if (c.status != 0) {
      EXPECT_EQ(before.st_ino, after.st_ino);
      EXPECT_EQ(before.st_size, after.st_size);
      EXPECT_EQ(before.st_blocks, after.st_blocks);
      EXPECT_NE(std::string::npos, r.err.find("compmode: the store file '" + store + "' is not read: ")) << r.err;
      EXPECT_NE(std::string::npos, r.err.find("; it is left as it is")) << r.err;
    } else {
      EXPECT_EQ(c.start, testhome::readFile(store + ".old"));
      EXPECT_NE(std::string::npos, testhome::readFile(store).find("int\tAmbrelProSpeculativeMode 2"));
    }
  }
}

}  // namespace
