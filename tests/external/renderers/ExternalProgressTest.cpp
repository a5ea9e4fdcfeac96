// The Quevane job's progress of an external render, from the frame the
// renderer reports and the item's range.
#include <gtest/gtest.h>

#include <vector>

#include "TarkuQuevaneJob.h"

namespace {

TEST(ExternalProgress, PercentTotalAndIndeterminate) {
  struct Case {
    int start, frame, end;
    int percent, framesDone, total;
    bool indeterminate;
  };
  const std::vector<Case> cases = {
      {0, 5, 10, 50, 5, 10, false},
      {1, 1, 8, 0, 0, 7, false},
      {1, 8, 8, 100, 7, 7, false},
      {5, 5, 5, 0, 0, 0, false},
      // No end frame: the total is the frame, the progress indeterminate.
      {0, 5, 0, 100, 5, 5, true},
      // No range at all (neither frame stored), or the null-text report.
      {-1, 7, -1, 100, 7, 7, true},
      {-1, 1, -1, 100, 1, 1, true},
      // A start frame without an end frame.
      {3, 4, -1, 100, 4, 4, true},
      // A frame outside the range never goes beyond 0..100.
      {10, 2, 20, 0, 0, 10, false},
      {10, 40, 20, 100, 30, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " " << c.frame << " " << c.end);
    const TarkuExternalProgress p = tarkuQuevaneExternalProgress(c.start, c.frame, c.end);
    EXPECT_EQ(p.percent, c.percent);
    EXPECT_EQ(p.framesDone, c.framesDone);
    EXPECT_EQ(p.total, c.total);
    EXPECT_EQ(p.indeterminate, c.indeterminate);
  }
}

}  // namespace
