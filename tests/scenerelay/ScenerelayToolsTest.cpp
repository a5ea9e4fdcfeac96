// scenerelay's helpers: host-style paths, the ScreamerNet command-line
// file, the launcher's argument vector and files written whole.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScenerelayTools.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

// Each row goes to host style and back, so the two converters must agree. "/Volumes/Render
// Disk/..." starts with its own volume name, while a path outside /Volumes gets "Macintosh HD" in
// front. The colon is the host-style separator, so a colon inside a name becomes a slash:
// "/tmp/a:b" gives "Macintosh HD:tmp:a/b".
TEST(ScenerelayTools, HostStylePathsBothWays) {
  struct Case {
    const char* posix;
    const char* hfs;
  } cases[] = {
      {"/Volumes/Macintosh HD", "Macintosh HD"},
      {"/tmp/shots/a.lws", "Macintosh HD:tmp:shots:a.lws"},
      {"/Volumes/Render Disk/out/frame_", "Render Disk:out:frame_"},
      {"/tmp/a:b", "Macintosh HD:tmp:a/b"},
  };
  for (const Case& c : cases) {
    std::string hfs, posix;
    ASSERT_TRUE(PosixToHFS(c.posix, &hfs)) << c.posix;
    EXPECT_EQ(c.hfs, hfs);
    ASSERT_TRUE(HFSToPosix(c.hfs, &posix)) << c.hfs;
    // The first row does not come back as it went in: "Macintosh HD" alone maps to "/", the
    // shorter name of the same volume.
    EXPECT_EQ(std::string(c.posix) == "/Volumes/Macintosh HD" ? "/" : c.posix, posix);
  }
  // A marker value, to show that none of the three failed conversions touches its output.
  std::string out = "kept";
  EXPECT_FALSE(PosixToHFS("", &out));
  EXPECT_FALSE(PosixToHFS("/" + std::string(1100, 'n'), &out));  // no room in 1024 bytes
  EXPECT_FALSE(HFSToPosix("", &out));
  EXPECT_EQ("kept", out);
}

// A relative path names a file below the working folder.
TEST(ScenerelayTools, RelativePathsLieBelowTheWorkingFolder) {
  const std::string dir = testhome::makeTempDir("cwd");
  char before[4096];
  ASSERT_NE(nullptr, getcwd(before, sizeof before));
  ASSERT_EQ(0, chdir(dir.c_str()));
  std::string hfs, expected;
  // The working folder belongs to the whole process, so results are only collected until the chdir
  // back. An ASSERT failing in between would leave the test at once and strand later tests in the
  // temporary folder.
  const bool made = PosixToHFS("shots/../out/a.lws", &hfs);
  // The expected text comes from the same converter, as the temporary folder's name differs
  // between runs. This requires equal treatment of "..", not a particular one.
  const bool absolute = PosixToHFS(dir + "/shots/../out/a.lws", &expected);
  testing::internal::CaptureStderr();
  const bool written = WriteLWSNCmdLine(dir.c_str(), "/Volumes/Macintosh HD", "out.lws", 1, 2, 1);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(0, chdir(before));
  ASSERT_TRUE(made);
  ASSERT_TRUE(absolute);
  EXPECT_EQ(expected, hfs);
  EXPECT_EQ(0u, hfs.find("Macintosh HD:"));
  EXPECT_TRUE(written);
  EXPECT_EQ("", err);
  std::string scene;
  ASSERT_TRUE(PosixToHFS(dir + "/out.lws", &scene));
  EXPECT_EQ("-3 -d\"Macintosh HD\" \"" + scene + "\" 1 2 1\n", testhome::readFile(dir + "/LWSN cmdLine"));
}

// The folder ends before the last slash, or before the last colon in host style. A bare name
// yields ".", and a file in the root keeps "/".
TEST(ScenerelayTools, BasePathPlainAndHostStyle) {
  char out[64];
  struct Case {
    const char* path;
    bool hfs;
    const char* folder;
  } cases[] = {
      {"shots/a.lws", false, "shots"},
      {"a.lws", false, "."},
      {"/a.lws", false, "/"},
      {"Macintosh HD:tmp:shots:a.lws", true, "Macintosh HD:tmp:shots"},
      {"Render Disk:out:a.lws", true, "Render Disk:out"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(getBasePath(c.path, out, sizeof out, c.hfs)) << c.path;
    EXPECT_STREQ(c.folder, out) << c.path;
  }
  // Cut to the buffer, always terminated.
  char small[4];
  // The folder "/abcdef" needs eight bytes; four hold "/ab" and the terminator. The result is
  // still true, so success does not tell a caller that the folder fitted.
  ASSERT_TRUE(getBasePath("/abcdef/x", small, sizeof small, false));
  EXPECT_STREQ("/ab", small);
  EXPECT_FALSE(getBasePath(nullptr, out, sizeof out, false));
  EXPECT_FALSE(getBasePath("a/b", nullptr, sizeof out, false));
  EXPECT_FALSE(getBasePath("a/b", out, 0, false));
}

// The given name comes first. Each blank outside quotes ends an argument, so two in a row leave an
// empty one. The fourth row pins that the leading "-" and the closing quote go while the inner
// quote stays.
TEST(ScenerelayTools, LaunchArgumentsSplitOnBlanksOutsideQuotes) {
  struct Case {
    const char* text;
    std::vector<std::string> args;
  } cases[] = {
      {"\"/Applications/Newtek/Screamer Net\"", {"L", "/Applications/Newtek/Screamer Net"}},
      {"a b", {"L", "a", "b"}},
      {"a  b", {"L", "a", "", "b"}},
      {"-d\"x y\" z", {"L", "d\"x y", "z"}},
      {"", {"L"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.args, ScenerelayLaunchArguments("L", c.text)) << c.text;
  // The name and 150 words would make 151 entries; the vector stops at 99, name included.
  std::string many;
  for (int i = 0; i < 150; ++i) many += "w ";
  EXPECT_EQ(99u, ScenerelayLaunchArguments("L", many.c_str()).size());
}

TEST(ScenerelayTools, CommandLineFileIsWrittenWholeOrNotAtAll) {
  std::string dir = testhome::makeTempDir("cmd");
  const std::string file = dir + "/LWSN cmdLine";
  ASSERT_TRUE(WriteLWSNCmdLine(dir.c_str(), "/Volumes/Macintosh HD", "/tmp/s/out.lws", 1, 30, 2));
  EXPECT_EQ("-3 -d\"Macintosh HD\" \"Macintosh HD:tmp:s:out.lws\" 1 30 2\n", testhome::readFile(file));
  struct stat st;
  ASSERT_EQ(0, stat(file.c_str(), &st));
  // Either the group or the other read bit is enough; a umask of 077 would clear both.
  EXPECT_NE(0u, st.st_mode & 0044) << "made like any new file, not private";

  // An empty scene path has no host-style path; a quote would end its
  // field; a folder that is not there takes no file. The file stays as it
  // was and nothing else is left beside it.
  testing::internal::CaptureStderr();
  // Only this refusal has its message checked, because fetching the captured text ends the
  // capture.
  EXPECT_FALSE(WriteLWSNCmdLine(dir.c_str(), "/Volumes/Macintosh HD", "", 1, 2, 1));
  EXPECT_EQ("\nScenerelay: ERROR: content or scene directory is invalid.\n\n", testing::internal::GetCapturedStderr());
  EXPECT_FALSE(WriteLWSNCmdLine(dir.c_str(), "/Volumes/Macintosh HD", "/tmp/a\" -x \"b.lws", 1, 2, 1));
  EXPECT_FALSE(WriteLWSNCmdLine((dir + "/missing").c_str(), "/Volumes/Macintosh HD", "/tmp/s/out.lws", 1, 2, 1));
  EXPECT_EQ("-3 -d\"Macintosh HD\" \"Macintosh HD:tmp:s:out.lws\" 1 30 2\n", testhome::readFile(file));
  EXPECT_EQ(std::vector<std::string>{"LWSN cmdLine"}, testhome::listFolder(dir));
}

TEST(ScenerelayTools, ControlCharactersAreFound) {
  // The bytes of "é" lie above 0x7f and are negative where char is signed, so a bare "less than
  // space" test would wrongly report them.
  EXPECT_FALSE(ScenerelayHasControlCharacter("Renders/shot_ a&b <é>"));
  for (const char* bad : {"a\nb", "a\rb", "\tx", "x\x1b", "x\x7f"}) EXPECT_TRUE(ScenerelayHasControlCharacter(bad));
}

}  // namespace
