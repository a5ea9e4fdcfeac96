// Sequence file patterns and the output-folder check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "PlatformUtilities.h"
#include "TestHome.h"
#include "Vexo_RTFMAEGPHelper.h"
#include "Vexo_RenderQueueItem.h"

namespace {

// Turns bracketed frame patterns into file names, checks which output folders are accepted, and
// checks which files a failed render removes. A path such as shot_[####].tif first becomes a
// format string, and formatSeqFileName then puts a frame number into it. The folder and delete
// tests build real files in a temporary folder and pass their paths through PosixToCFM first,
// because the helper methods they exercise take that form of path.
TEST(SequenceNames, FramePatterns) {
  struct Case {
    const char* path;
    long frame;
    const char* name;  // null: no pattern
  };
  // Four hashes set a minimum width, so frame 12345 keeps its five digits. Percent signs in the
  // path itself must come out unchanged and never act as conversions, as in /out/%d%s_05%n.png.
  const Case cases[] = {
      {"/out/shot_[####].tif", 7, "/out/shot_0007.tif"},
      {"/out/shot_[####].tif", 12345, "/out/shot_12345.tif"},
      {"/out/a[#]b", 3, "/out/a3b"},
      {"/out/100%_[###].png", 5, "/out/100%_005.png"},
      {"/out/%d%s_[##]%n.png", 5, "/out/%d%s_05%n.png"},
      {"/out/movie.mov", 1, nullptr},
      {"/out/half[##.png", 1, nullptr},
      {"/out/back]wards[#.png", 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char pattern[1024] = {0};
    int ok = Vexo_RTFMAEGPHelper::generateSeqFileFormatString(c.path, pattern);
    if (!c.name) {
      EXPECT_EQ(0, ok);
      continue;
    }
    ASSERT_EQ(1, ok);
    char name[1024];
    ASSERT_TRUE(Vexo_RTFMAEGPHelper::formatSeqFileName(pattern, c.frame, name, sizeof name));
    EXPECT_STREQ(c.name, name);
  }
  char small[8];
  char pattern[1024];
  ASSERT_EQ(1, Vexo_RTFMAEGPHelper::generateSeqFileFormatString("/out/shot_[####].tif", pattern));
  // The name /out/shot_0001.tif needs 19 bytes with its terminator, so 8 bytes must give false and
  // not a shortened name.
  EXPECT_FALSE(Vexo_RTFMAEGPHelper::formatSeqFileName(pattern, 1, small, sizeof small));

  char range[1024];
  ASSERT_EQ(1, Vexo_RTFMAEGPHelper::_genreateSeqFileImportString("/out/shot_[####].tif", range));
  char text[1024];
  // The import string is itself a printf format that consumes two ints, first and last frame. The
  // compiler cannot check that here, so its conversions and these arguments must change together.
  snprintf(text, sizeof text, range, 1, 100);
  EXPECT_STREQ("/out/shot_[0001-0100].tif", text);
}

TEST(SequenceNames, OutputFolderCheck) {
  std::string dir = testhome::makeTempDir("out");
  ASSERT_EQ(0, mkdir((dir + "/readonly").c_str(), 0555));
  ASSERT_TRUE(testhome::writeFile(dir + "/file", "x"));
  // ".." after a link leads where the system reads it: w/ln/.. is w/deep,
  // where "o" exists and "gone" does not; beside the link it is the other
  // way round.
  for (const char* folder : {"/w", "/w/deep", "/w/deep/er", "/w/deep/o", "/w/gone"})
    ASSERT_EQ(0, mkdir((dir + folder).c_str(), 0700)) << folder;
  ASSERT_EQ(0, mkdir((dir + "/w/deep/ro").c_str(), 0555));
  ASSERT_EQ(0, symlink("deep/er", (dir + "/w/ln").c_str()));
  ASSERT_EQ(0, symlink("deep/ro", (dir + "/w/lnro").c_str()));
  struct Case {
    std::string posixFile;
    bool valid;
  };
  const Case cases[] = {
      {dir + "/movie.mov", true},
      {dir + "/missing/movie.mov", false},
      {dir + "/readonly/movie.mov", false},
      {dir + "/file/movie.mov", false},
      {dir + "/w/ln/../o/f_[#####].png", true},
      {dir + "/w/ln/../gone/f_[#####].png", false},
      {dir + "/w/lnro/../movie.mov", true},  // the folder is w/deep, not the read-only one the link names
      {dir + "/w/ln/../ro/movie.mov", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.posixFile);
    char hfs[1024] = {0};
    ASSERT_TRUE(PlatformUtilities::PosixToCFM(c.posixFile.c_str(), hfs, sizeof hfs));
    // Starting from 5 shows that the call writes the code. A refused folder still reports 0; -1 is
    // kept for paths that cannot be used at all, as below.
    int code = 5;
    EXPECT_EQ(c.valid, Vexo_RTFMAEGPHelper::isValidOutputPath(hfs, &code));
    EXPECT_EQ(0, code);
  }
  int code = 0;
  EXPECT_FALSE(Vexo_RTFMAEGPHelper::isValidOutputPath(nullptr, &code));
  EXPECT_EQ(-1, code);
  code = 0;
  EXPECT_FALSE(Vexo_RTFMAEGPHelper::isValidOutputPath("no separator", &code));
  EXPECT_EQ(-1, code);
}

}  // namespace

namespace {

// After a failed render the delete list of the record goes; sequences stay.
TEST(OutputFiles, DeleteListOfARecord) {
  std::string dir = testhome::makeTempDir("del");
  // The sequence file carries the literal name shot_[###].png on disk, so its survival shows that
  // the entry was skipped and not merely unmatched.
  const std::string movie = dir + "/render.mov", sequence = dir + "/shot_[###].png", other = dir + "/other.mov";
  for (const std::string& f : {movie, sequence, other}) ASSERT_TRUE(testhome::writeFile(f, "x"));
  Vexo_RenderQueueItem record(25.0);
  // missing.mov is listed but was never created, and other.mov exists but is not listed.
  for (const std::string& f : {movie, sequence, dir + "/missing.mov"}) {
    char hfs[1024] = {0};
    ASSERT_TRUE(PlatformUtilities::PosixToCFM(f.c_str(), hfs, sizeof hfs));
    record.deleteList.push_back(hfs);
  }
  Vexo_RTFMAEGPHelper helper(false, false);
  helper.REALLYdeleteOutputFiles(0, {&record});
  struct stat st;
  EXPECT_NE(0, stat(movie.c_str(), &st));
  EXPECT_EQ(0, stat(sequence.c_str(), &st));
  EXPECT_EQ(0, stat(other.c_str(), &st));
  // An index past the records is refused.
  helper.REALLYdeleteOutputFiles(1, {&record});
}

}  // namespace
