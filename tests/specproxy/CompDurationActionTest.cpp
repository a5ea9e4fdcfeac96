// comphost's "comp-duration" script action: the composition's duration and
// work area change, and its time stamps advance only over the time it lost
// or gained.
#include <gtest/gtest.h>

#include <string>

#include "Host.h"
#include "HostTestSupport.h"
#include "Script.h"
#include "TestHome.h"

namespace {

using namespace comphost;
using hosttest::HostUnderTest;

// A 20-frame composition at 25 fps whose work area covers frames 4 to 15.
const char kProject[] = R"({"items": [
  {"type": "solid", "name": "Red", "width": 8, "height": 8, "color": [1, 1, 0, 0]},
  {"type": "comp", "name": "Main Comp", "width": 8, "height": 8, "frameRate": 25, "duration": 20,
   "workArea": {"start": 4, "duration": 12}, "layers": [{"source": "Red"}]}]})";

// Returns the first composition of that name in walk order. The comp check comes first, so a solid
// or other item with the same name is passed over; nullptr when none matches.
Item* findComp(Project& project, const std::string& name) {
  for (Item* item : project.walk())
    if (item->comp && item->name == name) return item;
  return nullptr;
}

// Multiplies before it divides, so whole frames survive the integer division: 10/25 s gives 10 *
// 25 / 25 = 10. Any remainder is cut off.
long frames(const A_Time& t) { return long(t.value * 25 / A_long(t.scale)); }

TEST(CompDurationAction, ChangesTheDurationAndStampsOnlyTheTimeLostOrGained) {
  HostUnderTest h(hosttest::noUiOptions());
  ASSERT_TRUE(h.started());
  const std::string dir = testhome::makeTempDir("compduration");
  ASSERT_TRUE(testhome::writeFile(dir + "/p.json", kProject));
  ScriptRunner runner(h.host());
  ASSERT_TRUE(runner.execute("new " + dir + "/p.json")) << h.output();
  // This one pointer serves every case below, so the test relies on the command changing the item
  // in place.
  Item* comp = findComp(h->projects().current(), "Main Comp");
  ASSERT_NE(nullptr, comp);

  struct Case {
    std::string line;
    std::string echo;
    long duration, areaStart, areaFrames;  // afterwards
    int first, last;                       // frames that change; first > last: none
  };
  // The order matters, since each case starts from the state the previous one left. Going from 20
  // to 10 frames cuts the work area 4 to 15 down to 4 to 9; growing to 14 leaves it at 6 frames.
  // At 3 frames its start at 4 lies past the end, so it becomes the whole composition. Repeated or
  // rejected commands must stamp nothing.
  const Case cases[] = {
      {"comp-duration Main Comp 10", "ok: \"Main Comp\" lasts 10 frames", 10, 4, 6, 10, 19},
      {"comp-duration Main Comp 14", "ok: \"Main Comp\" lasts 14 frames", 14, 4, 6, 10, 13},
      {"comp-duration Main Comp 3", "ok: \"Main Comp\" lasts 3 frames", 3, 0, 3, 3, 13},
      {"comp-duration Main Comp 3", "ok: \"Main Comp\" lasts 3 frames", 3, 0, 3, 1, 0},
      {"comp-duration Main Comp 0", "error: expected: comp-duration COMP FRAMES", 3, 0, 3, 1, 0},
      {"comp-duration Main Comp x", "error: expected: comp-duration COMP FRAMES", 3, 0, 3, 1, 0},
      {"comp-duration Other 5", "error: no composition \"Other\"", 3, 0, 3, 1, 0},
      {"comp-duration 5", "error: expected: comp-duration COMP FRAMES", 3, 0, 3, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const uint32_t stamp = h->stamps().current();
    // The host's output accumulates, so its earlier part is cut off to compare just this command's
    // echo.
    const std::string before = h.output();
    const bool ok = runner.execute(c.line);
    EXPECT_EQ(c.line + " => " + c.echo + "\n", h.output().substr(before.size()));
    EXPECT_EQ(c.echo.rfind("ok", 0) == 0, ok);
    EXPECT_EQ(c.duration, frames(comp->comp->duration));
    EXPECT_EQ(c.areaStart, frames(comp->comp->workAreaStart));
    EXPECT_EQ(c.areaFrames, frames(comp->comp->workAreaDuration));
    // Checks all 20 original frames even when the composition is shorter now, because the frames
    // it lost must count as changed too.
    for (int f = 0; f < 20; ++f) {
      const A_Time start = {f, 25}, one = {1, 25};
      EXPECT_EQ(f >= c.first && f <= c.last, h->stamps().changedSince(comp, start, one, stamp)) << "frame " << f;
    }
  }
}

}  // namespace
