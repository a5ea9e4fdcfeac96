// The arithmetic of a renderer instance's host helper: the duration of one
// output frame for the rate and pulldown of an item, and the composition's
// work area for a frame range.
#include <gtest/gtest.h>

#include "Vexo_FrameRenderAEGPHelper.h"

namespace {

// Both tests walk a table of inputs through a static function of the helper and compare value and
// scale as separate numbers, so an equal time written as another fraction fails. Pulldown at equal
// rates makes a step 5/4 as long: 1001/30000 becomes 5005/120000.
TEST(FrameRenderHelper, OneOutputFrameLastsByRateAndPulldown) {
  struct Case {
    const char* what;
    A_Time compStep;
    bool pulldown;
    double outputRate, compRate;
    A_Time step;
  };
  const Case cases[] = {
      {"29.97 out of 30 counts as equal", {1, 30}, false, 29.97, 30.0, {1, 30}},
      {"23.976 out of 29.97 with pulldown keeps the step", {1001, 30000}, true, 23.976, 29.97, {1001, 30000}},
      {"23.976 out of 29.97 without pulldown", {1001, 30000}, false, 23.976, 29.97, {1000, 23000}},
      {"25 out of 30 without pulldown", {1, 30}, false, 25.0, 30.0, {1, 25}},
      {"pulldown with equal rates", {1001, 30000}, true, 29.97, 29.97, {5005, 120000}},
      {"equal rates keep the step", {1, 25}, false, 25.0, 25.0, {1, 25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    A_Time got = Vexo_FrameRenderAEGPHelper::frameTimeStep(c.compStep, c.pulldown, c.outputRate, c.compRate);
    EXPECT_EQ(c.step.value, got.value);
    EXPECT_EQ(c.step.scale, got.scale);
  }
}

// The start is the first frame times the step, less the display start, and the duration is the
// frame count times the step: 50 * 1001 = 50050 and 100 * 1001 = 100100, both over 30000.
TEST(FrameRenderHelper, WorkAreaCoversTheFramesInTheStepsScale) {
  struct Case {
    const char* what;
    A_Time step;
    // The end is one past the last frame: 50 and 150 stand for frames 50 to 149.
    int start, end;
    A_Time display;
    A_Time wantStart, wantDuration;
  };
  const Case cases[] = {
      {"frames 50-149 at 29.97", {1001, 30000}, 50, 150, {0, 30000}, {50050, 30000}, {100100, 30000}},
      {"whole range from 0", {1, 25}, 0, 100, {0, 25}, {0, 25}, {100, 25}},
      {"a display start is taken off the start", {1, 25}, 10, 20, {5, 25}, {5, 25}, {10, 25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    A_Time start, duration;
    Vexo_FrameRenderAEGPHelper::workArea(c.step, c.start, c.end, c.display, &start, &duration);
    EXPECT_EQ(c.wantStart.value, start.value);
    EXPECT_EQ(c.wantStart.scale, start.scale);
    EXPECT_EQ(c.wantDuration.value, duration.value);
    EXPECT_EQ(c.wantDuration.scale, duration.scale);
  }
}

}  // namespace
