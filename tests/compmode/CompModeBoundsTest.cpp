// compmode, as its own process, beside a store file past the store's
// bounds, one that would pass them once written, or a FIFO another user put
// at its name: the file is told by name with the reason and left as it is
// (same file, same size, no second name beside it), and nothing is stored;
// a store file of an older version is still kept beside as "<name>.old" and
// replaced; a line whose value is longer than a record holds is written
// back as it was. A project file past one of the project-file reader's
// bounds is refused with that bound, whichever release of the host saved it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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
  std::string told;   // what compmode says after the file's name when it fails
  bool fifo = false;  // a FIFO at the name instead of a file
};

// A settings file of exactly bytes bytes, within the line bound: the version
// line, then lines no reader takes as a record.
std::string settingsFileOf(size_t bytes) {
  std::string text = "apr-version:1\n";
  while (text.size() < bytes) {
    const size_t line = std::min<size_t>(60000, bytes - text.size() - 1);
    text += std::string(line, '#') + "\n";
  }
  return text;
}

TEST(CompModeBounds, AStoreFilePastTheBoundsIsToldAndLeftAsItIs) {
  const std::string longValueLine = "abc string\tCmdLineArgs " + std::string(50000, 'v') + "\n";
  const std::string nulValueLine = std::string("abc string\tCmdLineArgs a") + '\0' + "b\n";
  const std::vector<Case> cases = {
      {"one byte past the file bound", "apr-version:1\n", 16 * 1024 * 1024 + 1, 1, false,
       "' is not read: it holds 16777217 bytes, more than the 16777216 a store file may hold; it is left as it is"},
      {"256 MB, sparse", "", 256 * 1024 * 1024, 1, false, "' is not read: it holds 268435456 bytes"},
      {"a line past the line bound", "apr-version:1\n" + std::string(64 * 1024 + 1, 'x') + "\n", 0, 1, false,
       "' is not read: its line 2 is longer than 65536 bytes; it is left as it is"},
      {"at the file bound, so the mode's line would pass it", settingsFileOf(16 * 1024 * 1024), 0, 1, false,
       "' is not written: it would hold "},
      {"a FIFO", "", 0, 1, false, "' is not read: it is no regular file (a pipe, a device or a socket); it is left as it is",
       true},
      {"an older version, within the bounds", "apr-version:0\nold\n", 0, 0, true, ""},
      {"a line whose value is longer than a record holds", "apr-version:1\n" + longValueLine, 0, 0, false, ""},
      {"a line with a NUL byte in its value", "apr-version:1\n" + nulValueLine, 0, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = testhome::makeTempDir("project");
    const std::string project = savedProject(folder);
    const std::string store = folder + "/" + kStoreFile;
    if (c.fifo)
      ASSERT_EQ(0, mkfifo(store.c_str(), 0666));
    else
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
      EXPECT_NE(std::string::npos, r.err.find("compmode: the mode could not be stored for \"Shot\" in ")) << r.err;
      EXPECT_NE(std::string::npos, r.err.find(": the store file '" + store + c.told)) << r.err;
    } else {
      const std::string after = testhome::readFile(store);
      EXPECT_NE(std::string::npos, after.find("int\tAmbrelProSpeculativeMode 2"));
      if (c.keptBeside)
        EXPECT_EQ(c.start, testhome::readFile(store + ".old"));
      else  // every line but the version line is back as it was
        EXPECT_NE(std::string::npos, after.find(c.start.substr(c.start.find('\n') + 1))) << after.size();
    }
  }
}

std::string be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string chunkHeader(const std::string& id, uint32_t size) { return id + be32(size); }

// A render-queue section of one item whose output modules are release 8's
// (708-byte records), right under the root: "Rhed", the item count, the
// item's record, the item's module count and the head of its module
// records, whose body (and whatever follows it: `tail` bytes of zeros,
// which read as empty chunks) stays a hole in the file.
void writeRelease8Project(const std::string& path, uint32_t modules, uint64_t tail) {
  const uint32_t records = modules * 708;
  std::string head = "Egg!" + chunkHeader("Rhed", 2) + "rh";
  head += chunkHeader("lhd3", 16) + be32(0) + be32(0) + be32(1) + be32(0);
  head += chunkHeader("ldat", 514) + std::string(514, '\0');
  head += chunkHeader("lhd3", 16) + be32(0) + be32(0) + be32(modules) + be32(0);
  head += chunkHeader("ldat", records);
  const uint64_t size = 8 + head.size() + records + tail;
  ASSERT_TRUE(testhome::writeFile(path, "RIFX" + be32(uint32_t(size - 8)) + head));
  ASSERT_EQ(0, truncate(path.c_str(), off_t(size)));
}

TEST(CompModeBounds, ARelease8ProjectPastABoundIsRefusedWithTheBound) {
  struct Row {
    const char* what;
    uint32_t modules;
    uint64_t tail;
    std::string bound;      // what the refusal says
    std::string notAsSize;  // the record-size text of a reading as release 7
  };
  const Row rows[] = {
      {"module records past the body bound", 100000, 0,
       "holds 70800000 bytes, more than the 67108864 bytes the project-file reader loads",
       "100000 output modules of 652 bytes need 65200000"},
      {"empty chunks past the chunk bound after the module records", 1, uint64_t(8) << 24,
       "holds more than 16777216 chunks, the most the project-file reader walks in one file",
       "1 output modules of 652 bytes need 652"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string folder = testhome::makeTempDir("project");
    const std::string project = folder + "/P.aep";
    writeRelease8Project(project, row.modules, row.tail);
    struct stat before;
    ASSERT_EQ(0, stat(project.c_str(), &before));
    const testhome::ProcessResult r = testhome::runProcess({COMPMODE_PATH, project, "Main", "2"}, {}, "", 120);
    EXPECT_EQ(2, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.err.find("is not a project file: ")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(row.bound)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("P.aep\"")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find(row.notAsSize)) << r.err;
    // Nothing is stored beside the project, and the project is as it was.
    struct stat after;
    ASSERT_EQ(0, stat(project.c_str(), &after));
    EXPECT_EQ(before.st_size, after.st_size);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_NE(0, access((folder + "/" + kStoreFile).c_str(), F_OK));
  }
}

}  // namespace
