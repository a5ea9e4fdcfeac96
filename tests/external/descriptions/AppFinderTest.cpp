// The application finder and the application database under it: bundles
// with Info.plist files in configured application folders.
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppFinder.h"
#include "ExternalRenderTestSupport.h"
#include "MacBundleInfo.h"
#include "TestFiles.h"
#include "TestHome.h"

using extrender::makeBundle;
using extrender::writeFileMode;

namespace {

class AppFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apps_ = testhome::makeTempDir("apps");
    more_ = testhome::makeTempDir("more");
    setenv("AMBREL_APPLICATION_DIRS", (apps_ + ":" + more_).c_str(), 1);
  }
  void TearDown() override { unsetenv("AMBREL_APPLICATION_DIRS"); }

  std::string find(const char* ext, const char* pattern) {
    char out[1025];
    memset(out, 0, sizeof out);
    if (!HY::AppFinder::findApplicationForExtension(ext, pattern, out, 1024)) return "<none>";
    return out;
  }

  std::string apps_, more_;
};

TEST_F(AppFinderTest, ReadsInfoPlists) {
  std::string b = makeBundle(apps_, "Viewer", "ViewerMain", "4.2.1", {"vw", "VWX"});
  MacBundleInfo info;
  ASSERT_TRUE(MacReadBundleInfo(b, &info));
  EXPECT_EQ(info.executable, "ViewerMain");
  EXPECT_EQ(info.shortVersion, "4.2.1");
  EXPECT_EQ(info.extensions, (std::vector<std::string>{"vw", "VWX"}));
  EXPECT_EQ(MacBundleExecutablePath(b), b + "/Contents/MacOS/ViewerMain");
  std::string v;
  EXPECT_TRUE(MacBundleShortVersion(b, &v));
  EXPECT_EQ(v, "4.2.1");
  // Without CFBundleExecutable the program is named after the bundle.
  std::string plain = makeBundle(apps_, "Plain", "", "", {});
  writeFileMode(plain + "/Contents/MacOS/Plain", "x", 0755);
  EXPECT_EQ(MacBundleExecutablePath(plain), plain + "/Contents/MacOS/Plain");
  EXPECT_FALSE(MacBundleShortVersion(plain, &v));
  // Broken or missing property lists say nothing.
  std::string broken = makeBundle(apps_, "Broken", "B", "1", {});
  testhome::writeFile(broken + "/Contents/Info.plist", "<plist><dict><key>CFBundle");
  EXPECT_FALSE(MacReadBundleInfo(broken, &info));
  EXPECT_FALSE(MacReadBundleInfo(apps_ + "/Missing.app", &info));
  EXPECT_EQ(MacBundleExecutablePath(apps_ + "/Missing.app"), "");
}

TEST_F(AppFinderTest, KnowsApplicationsByExtensionInFolderOrder) {
  std::string second = makeBundle(more_, "A", "A", "1", {"doc"});
  std::string first = makeBundle(apps_ + "/Vendor", "Z", "Z", "1", {"DOC"});
  makeBundle(apps_, "Other", "O", "1", {"txt"});
  // A bundle inside a bundle is not looked at.
  makeBundle(first + "/Contents", "Inner", "I", "1", {"doc"});
  EXPECT_EQ(MacApplicationsForExtension("doc"), (std::vector<std::string>{first, second}));
  EXPECT_EQ(MacApplicationsForExtension("none"), std::vector<std::string>{});
  EXPECT_EQ(MacApplicationsFolder(), apps_);
}

TEST_F(AppFinderTest, FindsExecutablesByNamePattern) {
  std::string b = makeBundle(apps_, "Studio", "StudioMain", "1", {"scn"});
  mkdir((b + "/Contents/Programs").c_str(), 0755);
  writeFileMode(b + "/Contents/Programs/RenderClient", "x", 0755);
  // Not anchored: Render matches RenderClient; anchored: whole names only.
  EXPECT_EQ(find("scn", "Render"), b + "/Contents/Programs/RenderClient");
  EXPECT_EQ(find("scn", "^Render$"), "<none>");
  writeFileMode(b + "/Contents/Programs/Render", "x", 0755);
  EXPECT_EQ(find("scn", "^Render$"), b + "/Contents/Programs/Render");
  // The main executable is tried before any file in the bundle.
  EXPECT_EQ(find("scn", "Main|Render"), b + "/Contents/MacOS/StudioMain");
  // The extension is matched without regard to case, the pattern with it.
  EXPECT_EQ(find("SCN", "^studiomain$"), "<none>");
}

TEST_F(AppFinderTest, OnlyOwnerExecutableFilesMatchAndHiddenOnesCount) {
  std::string b = makeBundle(apps_, "Hidden", "H", "1", {"hid"});
  mkdir((b + "/Contents/.secret").c_str(), 0755);
  writeFileMode(b + "/Contents/.secret/NoExec", "x", 0644);
  writeFileMode(b + "/Contents/.secret/GroupExec", "x", 0615);
  EXPECT_EQ(find("hid", "NoExec|GroupExec"), "<none>");
  writeFileMode(b + "/Contents/.secret/.Exec", "x", 0700);
  EXPECT_EQ(find("hid", "Exec"), b + "/Contents/.secret/.Exec");
  EXPECT_TRUE(HY::AppFinder::isAnExecutable((b + "/Contents/.secret/.Exec").c_str()));
  EXPECT_FALSE(HY::AppFinder::isAnExecutable((b + "/missing").c_str()));
}

TEST_F(AppFinderTest, DefaultApplicationIsSearchedFirst) {
  std::string a = makeBundle(apps_, "Alpha", "Tool", "1", {"two"});
  std::string b = makeBundle(more_, "Beta", "Tool", "1", {"two"});
  EXPECT_EQ(find("two", "^Tool$"), a + "/Contents/MacOS/Tool");
  unlink((a + "/Contents/MacOS/Tool").c_str());
  EXPECT_EQ(find("two", "^Tool$"), b + "/Contents/MacOS/Tool");
}

TEST_F(AppFinderTest, LinkLoopsInsideABundleEndTheWalk) {
  std::string b = makeBundle(apps_, "Loop", "L", "1", {"lp"});
  ASSERT_EQ(symlink("..", (b + "/Contents/up").c_str()), 0);
  ASSERT_EQ(symlink(".", (b + "/Contents/MacOS/self").c_str()), 0);
  EXPECT_EQ(find("lp", "^Nothing$"), "<none>");
}

TEST_F(AppFinderTest, FailuresReportAsThePlatformDid) {
  makeBundle(apps_, "Err", "E", "1", {"err"});
  testing::internal::CaptureStderr();
  EXPECT_EQ(find("nothing-registered", "E"), "<none>");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(find("err", "(unclosed"), "<none>");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nHY::AppFinder: could not compile exe signature expression.");
  // A pattern refused before it is compiled, or by its bounds, is reported
  // the same way, at once: a repetition after a repetition, counts above
  // 1000 (nested ones multiplied), a pattern too long, a back-reference, an
  // escape the C library reads as the letter itself.
  for (const std::string& costly : {"E" + std::string(22, '+'), std::string("((E{100}){100}){100}"),
                                    std::string("E{1001}"), std::string(1025, 'E'), std::string("(E)\\1"),
                                    std::string("\\d")}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(find("err", costly.c_str()), "<none>") << costly;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nHY::AppFinder: could not compile exe signature expression.");
  }
  char out[8];
  EXPECT_FALSE(HY::AppFinder::findApplicationForExtension(nullptr, "x", out, sizeof out));
  EXPECT_FALSE(HY::AppFinder::findApplicationForExtension("err", nullptr, out, sizeof out));
  EXPECT_FALSE(HY::AppFinder::findApplicationForExtension("err", "x", nullptr, 0));
  // A path that does not fit the caller's buffer is no answer.
  EXPECT_FALSE(HY::AppFinder::findApplicationForExtension("err", "E", out, sizeof out));
}

TEST_F(AppFinderTest, LeavesNoFileOrDescriptorBehind) {
  makeBundle(apps_, "Clean", "C", "1", {"cln"});
  std::string tmp = getenv("TMPDIR");
  std::vector<std::string> tmpBefore = testhome::listFolder(tmp);
  std::vector<std::string> fdsBefore = testhome::listFolder("/proc/self/fd");
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(find("cln", "^C$"), apps_ + "/Clean.app/Contents/MacOS/C");
    EXPECT_EQ(find("cln", "^Missing$"), "<none>");
  }
  EXPECT_EQ(testhome::listFolder("/proc/self/fd"), fdsBefore);
  EXPECT_EQ(testhome::listFolder(tmp), tmpBefore);
}

}  // namespace
