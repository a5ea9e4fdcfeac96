// comphost's time stamps see footage files that change on disk: a footage
// file rewritten after a stamp was taken changes its item and every
// composition that shows it, within the times it is shown, without making
// the project dirty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "HostTestSupport.h"
#include "TestHome.h"

namespace {

using namespace comphost;

TEST(FootageDates, AFootageFileRewrittenOnDiskChangesItsItemAndTheCompositionsShowingIt) {
  std::string dir = testhome::makeTempDir("footage");
  ASSERT_TRUE(testhome::writeFile(dir + "/bg.png", "first"));
  hosttest::HostUnderTest h(hosttest::noUiOptions());
  ASSERT_TRUE(h.started()) << h.startError();
  std::string error;
  ASSERT_TRUE(h->projects().newFromDescriptionText(R"({"items": [
      {"type": "footage", "name": "bg.png", "file": "bg.png", "width": 8, "height": 8},
      {"type": "footage", "name": "other.png", "file": "other.png", "width": 8, "height": 8},
      {"type": "comp", "name": "Main", "width": 8, "height": 8, "frameRate": 25, "duration": 50,
       "layers": [{"source": "bg.png", "offset": 10, "duration": 10}, {"source": "other.png"}]}]})",
                                                   dir, &error))
      << error;
  ASSERT_TRUE(h->projects().saveAs(dir + "/p.aep", &error)) << error;
  AEGP_ItemH bg = nullptr, other = nullptr, main = nullptr;
  for (Item* i : h->projects().current().walk()) {
    if (i->name == "bg.png") bg = reinterpret_cast<AEGP_ItemH>(i);
    if (i->name == "other.png") other = reinterpret_cast<AEGP_ItemH>(i);
    if (i->name == "Main") main = reinterpret_cast<AEGP_ItemH>(i);
  }
  ASSERT_TRUE(bg && other && main);
  const auto* render = h.suite<AEGP_RenderSuite2>(kAEGPRenderSuite, kAEGPRenderSuiteVersion2);
  ASSERT_NE(nullptr, render);
  AEGP_TimeStamp before;
  ASSERT_EQ(A_Err_NONE, render->AEGP_GetCurrentTimestamp(&before));

  auto changed = [&](AEGP_ItemH item, A_long startFrame, A_long frames, const AEGP_TimeStamp& stamp) {
    A_Time start = {startFrame, 25}, duration = {frames, 25};
    A_Boolean c = 2;
    EXPECT_EQ(A_Err_NONE, render->AEGP_HasItemChangedSinceTimestamp(item, &start, &duration, &stamp, &c));
    return c != 0;
  };
  EXPECT_FALSE(changed(bg, 0, 1, before));
  EXPECT_FALSE(changed(main, 0, 50, before));

  // The file is rewritten: another size and another modification time.
  ASSERT_TRUE(testhome::writeFile(dir + "/bg.png", "second version"));
  struct timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 5}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, (dir + "/bg.png").c_str(), times, 0));

  struct Case {
    AEGP_ItemH item;
    A_long start, frames;
    bool expected;
  } cases[] = {
      {bg, 0, 1, true},       // the footage itself
      {main, 12, 1, true},    // a frame that shows it
      {main, 0, 10, false},   // before its layer starts
      {main, 20, 30, false},  // after its layer ends
      {other, 0, 1, false},   // untouched footage
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, changed(c.item, c.start, c.frames, before)) << c.start << "+" << c.frames;
  }
  // Seen once, it is no change after a newer stamp.
  AEGP_TimeStamp after;
  ASSERT_EQ(A_Err_NONE, render->AEGP_GetCurrentTimestamp(&after));
  EXPECT_FALSE(changed(bg, 0, 1, after));
  EXPECT_FALSE(h->projects().current().dirty);
}

}  // namespace
