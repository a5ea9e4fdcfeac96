// Whether the user changed the project while a Fast Render ran: the open
// project, its unsaved changes and the host's time stamp, and the project
// file, at the start and at the end of the job.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestHome.h"
#include "Vexo_RTFMProjectChanges.h"

namespace {

Vexo_RTFMProjectState state(bool dirty, unsigned char stamp) {
  Vexo_RTFMProjectState s;
  s.hostKnown = true;
  s.hostPath = "Work:Film.aep";
  s.dirty = dirty;
  s.stamp.a[0] = stamp;
  s.fileKnown = true;
  s.device = 7;
  s.inode = 1234;
  s.size = 4096;
  s.modified = {1700000000, 500};
  return s;
}

TEST(RTFMProjectChanges, TellsWhatChangedSinceTheStart) {
  struct Case {
    const char* what;
    Vexo_RTFMProjectState start, now;
    Vexo_RTFMProjectChange expected;
  };
  std::vector<Case> cases;
  cases.push_back({"nothing happened", state(false, 1), state(false, 1), kRTFMProjectUnchanged});
  cases.push_back({"the time stamp moved without unsaved changes (footage seen anew)", state(false, 1),
                   state(false, 9), kRTFMProjectUnchanged});
  cases.push_back({"unsaved changes from before the start, untouched", state(true, 1), state(true, 1),
                   kRTFMProjectUnchanged});
  cases.push_back({"a change not saved", state(false, 1), state(true, 9), kRTFMProjectChangedInHost});
  // Settled by what the project holds at the end: a further change of
  // the user's, or footage files the host saw rewritten on disk.
  cases.push_back({"the time stamp moved on unsaved changes", state(true, 1), state(true, 9), kRTFMProjectStampMoved});
  cases.push_back({"unsaved changes reverted to the saved file", state(true, 1), state(false, 9),
                   kRTFMProjectChangedInHost});
  Vexo_RTFMProjectState saved = state(false, 9);
  saved.modified.tv_nsec = 600;
  cases.push_back({"a change saved", state(false, 1), saved, kRTFMProjectFileChanged});
  Vexo_RTFMProjectState sameSecond = state(false, 1);
  sameSecond.inode = 99;
  cases.push_back({"the file replaced within the same time", state(false, 1), sameSecond, kRTFMProjectFileChanged});
  Vexo_RTFMProjectState longer = state(false, 1);
  longer.size = 5000;
  cases.push_back({"the file grew", state(false, 1), longer, kRTFMProjectFileChanged});
  Vexo_RTFMProjectState gone = state(false, 1);
  gone.fileKnown = false;
  cases.push_back({"the file removed", state(false, 1), gone, kRTFMProjectFileChanged});
  Vexo_RTFMProjectState other = state(false, 9);
  other.hostPath = "Work:other.aep";
  cases.push_back({"another project open", state(false, 1), other, kRTFMOtherProjectOpen});
  Vexo_RTFMProjectState untitled = state(true, 9);
  untitled.hostPath = "";
  cases.push_back({"a new untitled project open", state(false, 1), untitled, kRTFMOtherProjectOpen});
  Vexo_RTFMProjectState unknown = state(false, 1);
  unknown.hostKnown = false;
  cases.push_back({"the host could not tell at the end", state(false, 1), unknown, kRTFMProjectStateUnknown});
  cases.push_back({"the host could not tell at the start", unknown, state(false, 1), kRTFMProjectStateUnknown});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, vexoRTFMProjectChange(c.start, c.now)) << vexoRTFMProjectChangeText(vexoRTFMProjectChange(c.start, c.now));
  }
}

TEST(RTFMProjectChanges, TheFileIsKnownByItsIdentitySizeAndTime) {
  const std::string dir = testhome::makeTempDir("changes");
  const std::string project = dir + "/Film.aep";
  Vexo_RTFMProjectState missing;
  vexoRTFMReadProjectFile(project.c_str(), &missing);
  EXPECT_FALSE(missing.fileKnown);
  ASSERT_TRUE(testhome::writeFile(project, "RIFX one"));
  Vexo_RTFMProjectState before;
  vexoRTFMReadProjectFile(project.c_str(), &before);
  ASSERT_TRUE(before.fileKnown);
  EXPECT_EQ(8, before.size);
  // Saved anew the way a host saves: a new file renamed over the old one.
  ASSERT_TRUE(testhome::writeFile(project + ".new", "RIFX one"));
  ASSERT_EQ(0, rename((project + ".new").c_str(), project.c_str()));
  Vexo_RTFMProjectState after;
  vexoRTFMReadProjectFile(project.c_str(), &after);
  Vexo_RTFMProjectState start = before, now = after;
  start.hostKnown = now.hostKnown = true;
  EXPECT_EQ(kRTFMProjectFileChanged, vexoRTFMProjectChange(start, now));
  now = start;
  EXPECT_EQ(kRTFMProjectUnchanged, vexoRTFMProjectChange(start, now));
}

// The end of a job compares a new save of the open project with the copy
// saved at the start, byte for byte.
TEST(RTFMProjectChanges, FilesAreTheSameOnlyWithTheSameBytes) {
  const std::string dir = testhome::makeTempDir("same");
  std::string big(200000, 'x');
  std::string bigOther = big;
  bigOther[150000] = 'y';
  struct Case {
    const char* what;
    std::string a, b;
    bool same;
  } cases[] = {
      {"the same bytes", "RIFX one", "RIFX one", true},
      {"both empty", "", "", true},
      {"one byte differs", "RIFX one", "RIFX onf", false},
      {"one is longer", "RIFX one", "RIFX one!", false},
      {"the same long files", big, big, true},
      {"long files differ late", big, bigOther, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testhome::writeFile(dir + "/a", c.a));
    ASSERT_TRUE(testhome::writeFile(dir + "/b", c.b));
    EXPECT_EQ(c.same, vexoRTFMSameFileContent((dir + "/a").c_str(), (dir + "/b").c_str()));
  }
  // A missing file, a link and a folder are never the same as a file.
  ASSERT_TRUE(testhome::writeFile(dir + "/a", "RIFX one"));
  ASSERT_EQ(0, symlink((dir + "/a").c_str(), (dir + "/link").c_str()));
  ASSERT_EQ(0, mkdir((dir + "/folder").c_str(), 0700));
  for (const char* other : {"/missing", "/link", "/folder"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(vexoRTFMSameFileContent((dir + "/a").c_str(), (dir + other).c_str()));
    EXPECT_FALSE(vexoRTFMSameFileContent((dir + other).c_str(), (dir + "/a").c_str()));
  }
}

// The copy saved at the start is noted by its identity; a state read
// without one knows no copy.
TEST(RTFMProjectChanges, TheStartCopyIsNotedByItsIdentity) {
  const std::string dir = testhome::makeTempDir("copy");
  Vexo_RTFMProjectState s;
  vexoRTFMReadProjectCopy((dir + "/missing.aep").c_str(), &s);
  EXPECT_FALSE(s.copyKnown);
  ASSERT_TRUE(testhome::writeFile(dir + "/copy.aep", "RIFX copy"));
  vexoRTFMReadProjectCopy((dir + "/copy.aep").c_str(), &s);
  EXPECT_TRUE(s.copyKnown);
  EXPECT_EQ(dir + "/copy.aep", s.copyPath);
  EXPECT_EQ(9, s.copySize);
  ASSERT_EQ(0, symlink((dir + "/copy.aep").c_str(), (dir + "/link.aep").c_str()));
  vexoRTFMReadProjectCopy((dir + "/link.aep").c_str(), &s);
  EXPECT_FALSE(s.copyKnown);
}

}  // namespace
