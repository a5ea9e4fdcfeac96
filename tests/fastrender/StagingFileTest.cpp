// The new file the end of a Fast Render writes beside the user's project
// and renames over it: made exclusively as "<project>.ambrel-<pid>-XXXXXX",
// then written, given the project's permissions and renamed only through
// the descriptor kept from its creation. A name swapped for a link or
// another file in between is never written through nor renamed into place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "TestFiles.h"
#include "TestHome.h"
#include "Vexo_RTFMLeftovers.h"

namespace {

mode_t modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool isRegular(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TEST(RTFMStagingFile, ReplacesTheProjectThroughItsDescriptorAndNeverThroughASwappedName) {
  enum Swap { kNone, kBeforeWrite, kAfterWrite };
  struct Case {
    const char* what;
    Swap swap;
    bool toLink;  // a link to the user's file, else another file
  } cases[] = {
      {"nothing swapped", kNone, false},
      {"a link before the write", kBeforeWrite, true},
      {"a link after the write", kAfterWrite, true},
      {"another file before the write", kBeforeWrite, false},
      {"another file after the write", kAfterWrite, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testhome::makeTempDir("staging");
    const std::string tmp = dir + "/tmp";
    ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
    const std::string project = dir + "/Film.aep";
    const std::string rewritten = tmp + "/rewritten.aep";
    const std::string victim = dir + "/private.txt";
    ASSERT_TRUE(testhome::writeFile(project, "RIFX the user's project"));
    ASSERT_EQ(0, chmod(project.c_str(), 0640));
    ASSERT_TRUE(testhome::writeFile(rewritten, "RIFX rewritten with the statuses"));
    ASSERT_TRUE(testhome::writeFile(victim, "the user's private file"));
    ASSERT_EQ(0, chmod(victim.c_str(), 0600));

    Vexo_RTFMLeftovers leftovers(tmp);
    ASSERT_TRUE(leftovers.begin(project));
    std::unique_ptr<Vexo_RTFMStagingFile> staging = leftovers.makeStagingFile(project);
    ASSERT_TRUE(staging != nullptr);
    const std::string prefix = project + ".ambrel-" + std::to_string(long(getpid())) + "-";
    ASSERT_EQ(prefix.size() + 6, staging->path().size()) << staging->path();
    EXPECT_EQ(0u, staging->path().compare(0, prefix.size(), prefix)) << staging->path();
    EXPECT_TRUE(isRegular(staging->path()));
    EXPECT_EQ(0600u, modeOf(staging->path()));

    const std::string planted = c.toLink ? victim : dir + "/planted.aep";
    auto swap = [&] {
      ASSERT_EQ(0, unlink(staging->path().c_str()));
      if (c.toLink) {
        ASSERT_EQ(0, symlink(victim.c_str(), staging->path().c_str()));
      } else {
        ASSERT_TRUE(testhome::writeFile(planted, "planted"));
        ASSERT_EQ(0, rename(planted.c_str(), staging->path().c_str()));
      }
    };
    if (c.swap == kBeforeWrite) swap();
    EXPECT_TRUE(staging->fill(rewritten.c_str()));
    if (c.swap == kAfterWrite) swap();
    const std::string stagingPath = staging->path();
    const bool replaced = staging->putInPlace();
    EXPECT_EQ(c.swap == kNone, replaced);
    EXPECT_FALSE(staging->putInPlace()) << "a second call";
    staging.reset();

    // The user's private file: neither written nor given another mode.
    EXPECT_EQ("the user's private file", testhome::readFile(victim));
    EXPECT_EQ(0600u, modeOf(victim));
    // The project: a regular file, replaced with the project's permissions
    // or untouched.
    EXPECT_TRUE(isRegular(project));
    EXPECT_EQ(0640u, modeOf(project));
    EXPECT_EQ(replaced ? "RIFX rewritten with the statuses" : "RIFX the user's project", testhome::readFile(project));
    // What was swapped in is nobody's business here: it stays as it is.
    std::string left;
    for (const std::string& f : testhome::listFolder(dir))
      if (f.find(".ambrel-") != std::string::npos) left += f + " ";
    if (c.swap == kNone) {
      EXPECT_EQ("", left);
    } else {
      EXPECT_EQ(c.toLink ? "the user's private file" : "planted", testhome::readFile(stagingPath));
    }
  }
}

}  // namespace
