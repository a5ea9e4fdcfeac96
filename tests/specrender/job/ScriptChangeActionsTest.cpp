// comphost's script actions for speculative work: a layer changed over a
// range of frames advances the time stamps of exactly those frames, and a
// command issued once a text is written to a file while the host keeps
// running; and a composition's duration changed, which advances its
// time stamps only over the time it lost or gained.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Host.h"
#include "HostTestSupport.h"
#include "Script.h"
#include "TestHome.h"

namespace {

using namespace comphost;
using hosttest::HostUnderTest;

// A 100-frame composition at 25 fps with a layer active from frame 10 to 89.
const char kProject[] = R"({"items": [
  {"type": "solid", "name": "Red", "width": 8, "height": 8, "color": [1, 1, 0, 0]},
  {"type": "comp", "name": "Main Comp", "width": 8, "height": 8, "frameRate": 25, "duration": 100,
   "layers": [{"source": "Red", "offset": 10, "duration": 80}]}]})";

// A 20-frame composition at 25 fps whose work area covers frames 4 to 15.
const char kDurationProject[] = R"({"items": [
  {"type": "solid", "name": "Red", "width": 8, "height": 8, "color": [1, 1, 0, 0]},
  {"type": "comp", "name": "Main Comp", "width": 8, "height": 8, "frameRate": 25, "duration": 20,
   "workArea": {"start": 4, "duration": 12}, "layers": [{"source": "Red"}]}]})";

// Goes through the project's items in walk order and returns the first composition of that name.
// Items without a comp, such as solids, are passed over even if the name matches. Returns nullptr
// when there is none, so callers assert on the result before using it.
Item* findComp(Project& project, const std::string& name) {
  for (Item* item : project.walk())
    if (item->comp && item->name == name) return item;
  return nullptr;
}

// Asks the stamps about the span of one frame, from frame/25 to (frame+1)/25 seconds. The scale of
// 25 has to match the frameRate in kProject; with another rate the span would no longer fall on a
// single frame.
bool frameChanged(Host& host, Item* comp, int frame, uint32_t stamp) {
  const A_Time start = {frame, 25};
  const A_Time one = {1, 25};
  return host.stamps().changedSince(comp, start, one, stamp);
}

TEST(ScriptChangeActions, LayerChangeAdvancesTheStampsOfExactlyItsFrames) {
  HostUnderTest h(hosttest::noUiOptions());
  ASSERT_TRUE(h.started());
  const std::string dir = testhome::makeTempDir("layerchange");
  ASSERT_TRUE(testhome::writeFile(dir + "/p.json", kProject));
  ScriptRunner runner(h.host());
  ASSERT_TRUE(runner.execute("new " + dir + "/p.json")) << h.output();
  // Looked up once, after "new" has loaded the project, and used for every row below, so the test
  // relies on the commands editing this item in place.
  Item* comp = findComp(h->projects().current(), "Main Comp");
  ASSERT_NE(nullptr, comp);

  struct Case {
    std::string line;
    std::string echo;
    int first, last;  // frames that change; first > last: none
  };
  // The layer starts at offset 10 and lasts 80 frames, so 89 is its last active frame: asking for
  // 85 to 200 changes 85 to 89. The echo still names the range that was asked for, not the cut
  // one.
  const Case cases[] = {
      {"layer-change Main Comp 0 40 59", "ok: layer 0 of \"Main Comp\" changed in frames 40..59", 40, 59},
      // Cut to where the layer is active (frames 10 to 89).
      {"layer-change Main Comp 0 0 12", "ok: layer 0 of \"Main Comp\" changed in frames 0..12", 10, 12},
      {"layer-change Main Comp 0 85 200", "ok: layer 0 of \"Main Comp\" changed in frames 85..200", 85, 89},
      {"layer-change Main Comp 0 92 95", "error: layer 0 is not active in frames 92..95", 1, 0},
      {"layer-change Main Comp 1 40 59", "error: \"Main Comp\" has 1 layers", 1, 0},
      {"layer-change Other 0 40 59", "error: no composition \"Other\"", 1, 0},
      {"layer-change Main Comp 0 59 40", "error: expected: layer-change COMP INDEX FIRST LAST", 1, 0},
      {"layer-change Main Comp 0 -1 4", "error: expected: layer-change COMP INDEX FIRST LAST", 1, 0},
      {"layer-change 0 40", "error: expected: layer-change COMP INDEX FIRST LAST", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Taken anew for each row, so that changes made by earlier rows do not count. Frame 40,
    // changed by the first row, must read as unchanged in the second.
    const uint32_t stamp = h->stamps().current();
    const bool dirtyBefore = h->projects().current().dirty;
    std::string before = h.output();
    const bool ok = runner.execute(c.line);
    EXPECT_EQ(c.line + " => " + c.echo + "\n", h.output().substr(before.size()));
    // The frame range doubles as the expected result: rows with 1, 0 are the ones that must fail.
    EXPECT_EQ(c.first <= c.last, ok);
    // All 100 frames are checked, so stamping too many fails as well as stamping too few. With 1,
    // 0 no frame meets the condition, and a refused command must leave every stamp alone.
    for (int f = 0; f < 100; ++f)
      EXPECT_EQ(f >= c.first && f <= c.last, frameChanged(h.host(), comp, f, stamp)) << "frame " << f;
    if (!ok) {
      EXPECT_EQ(dirtyBefore, h->projects().current().dirty);
    }
  }
}

TEST(ScriptChangeActions, CommandOnLogWaitsForNewTextThenIssuesTheCommand) {
  HostUnderTest h(hosttest::noUiOptions());
  ASSERT_TRUE(h.started());
  const std::string dir = testhome::makeTempDir("commandonlog");
  const std::string log = dir + "/job.log";
  // Text already in the file does not count.
  ASSERT_TRUE(testhome::writeFile(log, "old line: job started\n"));
  ScriptRunner runner(h.host());

  // The text is written while the action waits: the host's loop runs the
  // posted task, which appends it in two pieces.
  h->loop().post([log] {
    // Each temporary stream is flushed and closed at the end of its statement, so the file grows
    // in two separate writes. "job started" is split between them and matches only when the pieces
    // are read as one text.
    std::ofstream(log, std::ios::app) << "the job ";
    std::ofstream(log, std::ios::app) << "started\n";
  });
  std::string before = h.output();
  EXPECT_TRUE(runner.execute("command-on-log 2303 60 " + log + " | job started"));
  std::string echo = h.output().substr(before.size());
  // Only the start of the echo is compared; what follows "(after " is left open.
  EXPECT_EQ(0u, echo.find("command-on-log 2303 60 " + log +
                          " | job started => ok: command 2303: Close All Windows: nothing to do (after "))
      << echo;

  // The first two rows wait out their 0.2 seconds. By then the log holds "job started" twice, yet
  // the first row must still time out, because text from before the command does not count. The
  // other rows are refused for their form.
  const struct {
    std::string line;
    std::string echo;
  } failures[] = {
      {"command-on-log 2303 0.2 " + log + " | job started",
       "error: \"job started\" did not appear in " + log},
      {"command-on-log 2303 0.2 " + dir + "/missing.log | x", "error: \"x\" did not appear in " + dir + "/missing.log"},
      {"command-on-log 2303 5 " + log, "error: expected: command-on-log NUMBER SECONDS FILE | TEXT"},
      {"command-on-log x 5 " + log + " | y", "error: expected: command-on-log NUMBER SECONDS FILE | TEXT"},
      {"command-on-log 2303 | y", "error: expected: command-on-log NUMBER SECONDS FILE | TEXT"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.line);
    before = h.output();
    EXPECT_FALSE(runner.execute(c.line));
    EXPECT_EQ(c.line + " => " + c.echo + "\n", h.output().substr(before.size()));
  }
}

// Converts a time to whole frames at 25 fps, dropping any fraction: 10/25 gives 10 * 25 / 25 = 10.
// The scale is unsigned in A_Time, and the cast keeps the division signed.
long frames(const A_Time& t) { return long(t.value * 25 / A_long(t.scale)); }

TEST(CompDurationAction, ChangesTheDurationAndStampsOnlyTheTimeLostOrGained) {
  HostUnderTest h(hosttest::noUiOptions());
  ASSERT_TRUE(h.started());
  const std::string dir = testhome::makeTempDir("compduration");
  ASSERT_TRUE(testhome::writeFile(dir + "/p.json", kDurationProject));
  ScriptRunner runner(h.host());
  ASSERT_TRUE(runner.execute("new " + dir + "/p.json")) << h.output();
  Item* comp = findComp(h->projects().current(), "Main Comp");
  ASSERT_NE(nullptr, comp);

  struct Case {
    std::string line;
    std::string echo;
    long duration, areaStart, areaFrames;  // afterwards
    int first, last;                       // frames that change; first > last: none
  };
  // The rows build on each other. Going from 20 to 10 frames cuts the work area 4..15 to 4..9, and
  // growing to 14 leaves it at 6 frames. At 3 frames its start, 4, lies past the end, and it
  // becomes the whole composition.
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
    const std::string before = h.output();
    const bool ok = runner.execute(c.line);
    EXPECT_EQ(c.line + " => " + c.echo + "\n", h.output().substr(before.size()));
    // Success is read from the echo here, not from the frame range: setting 3 frames a second time
    // succeeds but changes no frame.
    EXPECT_EQ(c.echo.rfind("ok", 0) == 0, ok);
    // Refused rows repeat the values of the row before, which checks that they left the duration
    // and work area untouched.
    EXPECT_EQ(c.duration, frames(comp->comp->duration));
    EXPECT_EQ(c.areaStart, frames(comp->comp->workAreaStart));
    EXPECT_EQ(c.areaFrames, frames(comp->comp->workAreaDuration));
    // Runs to the original 20 frames whatever the current duration, since lost frames must be
    // stamped too: after the cut to 10, frames 10 to 19 lie outside the composition.
    for (int f = 0; f < 20; ++f) {
      const A_Time start = {f, 25}, one = {1, 25};
      EXPECT_EQ(f >= c.first && f <= c.last, h->stamps().changedSince(comp, start, one, stamp)) << "frame " << f;
    }
  }
}

}  // namespace
