// Whether the user changed the project while a Fast Render ran: the open
// project, its unsaved changes and the host's time stamp, and the project
// file, at the start and at the end of the job.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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
  cases.push_back({"a further change to unsaved changes", state(true, 1), state(true, 9), kRTFMProjectChangedInHost});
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

}  // namespace
