// compmode PROJECT COMP MODE writes the project's store file beside
// PROJECT. A PROJECT that names no project file (missing, a folder, a link
// to a folder, a dangling link, a pipe) is refused with a reason and a
// non-zero status, and nothing is written anywhere.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "TestHome.h"
#include "TestProcess.h"

namespace {

const std::string kStoreFile = ".AmbrelPro2ProjectConfig.apr";

// Every path below the test's private root, with its size, so that a file
// written or grown shows; the folders where runProcess keeps each run's
// output are left out.
std::set<std::string> everything() {
  std::set<std::string> all;
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(testhome::root(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().string();
    if (it->path().parent_path() == fs::path(testhome::root()) &&
        it->path().filename().string().rfind("proc-", 0) == 0) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code sizeError;
    if (it->is_regular_file(sizeError) && !it->is_symlink()) entry += " " + std::to_string(it->file_size(sizeError));
    all.insert(entry);
  }
  return all;
}

testhome::ProcessResult compmode(const std::string& project, const std::string& comp, const std::string& mode) {
  return testhome::runProcess({COMPMODE_PATH, project, comp, mode}, {}, "", 60);
}

TEST(CompMode, APathThatNamesNoProjectFileIsRefusedAndNothingIsWritten) {
  const std::string dir = testhome::makeTempDir("projects");
  const std::string folder = testhome::makeTempDir("Folder.aep");
  ASSERT_EQ(0, symlink(folder.c_str(), (dir + "/FolderLink.aep").c_str()));
  ASSERT_EQ(0, symlink((dir + "/gone.aep").c_str(), (dir + "/Dangling.aep").c_str()));
  ASSERT_EQ(0, mkfifo((dir + "/Pipe.aep").c_str(), 0600));

  struct Case {
    const char* what;
    std::string project;
    const char* reason;
  };
  const Case cases[] = {
      {"missing file", dir + "/missing.aep", "cannot be read"},
      {"missing file in a missing folder", dir + "/nowhere/missing.aep", "cannot be read"},
      {"folder", folder, "is a folder"},
      {"folder with a slash", folder + "/", "is a folder"},
      {"link to a folder", dir + "/FolderLink.aep", "is a folder"},
      {"dangling link", dir + "/Dangling.aep", "cannot be read"},
      {"pipe", dir + "/Pipe.aep", "not a regular file"},
  };
  for (const Case& c : cases) {
    const std::set<std::string> before = everything();
    testhome::ProcessResult r = compmode(c.project, "Comp", "2");
    EXPECT_EQ(2, r.status) << c.what;
    EXPECT_NE(std::string::npos, r.err.find(c.reason)) << c.what << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.project)) << c.what << ": " << r.err;
    EXPECT_EQ("", r.out) << c.what;
    EXPECT_EQ(before, everything()) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/" + kStoreFile));
}

TEST(CompMode, AProjectFileOrALinkToOneGetsItsStoreFile) {
  const std::string dir = testhome::makeTempDir("saved");
  ASSERT_TRUE(testhome::writeFile(dir + "/Project.aep", "RIFX"));
  const std::string other = testhome::makeTempDir("linked");
  ASSERT_EQ(0, symlink((dir + "/Project.aep").c_str(), (other + "/Link.aep").c_str()));

  for (const std::string& folder : {dir, other}) {
    const std::string project = folder == dir ? dir + "/Project.aep" : other + "/Link.aep";
    testhome::ProcessResult r = compmode(project, "Shot", "2");
    EXPECT_EQ(0, r.status) << project << ": " << r.err;
    EXPECT_NE(std::string::npos, r.out.find("composition \"Shot\" mode 2")) << r.out;
    EXPECT_NE("", testhome::readFile(folder + "/" + kStoreFile)) << project;
  }
}

}  // namespace
