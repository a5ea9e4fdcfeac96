// The job base's defaults. The idle loop that drives jobs step by step is
// the foreground controller's, tested with it (tests/plugin).
#include <gtest/gtest.h>

#include "VexoJob.h"

namespace {

// Overrides only what it must.
class MinimalJob : public VexoJob {
 public:
  int abortJob() override { return 0; }
};

TEST(Job, BaseDefaults) {
  MinimalJob job;
  EXPECT_EQ(1, job.process());                                  // did not start
  EXPECT_EQ(VexoJob::IDLE_ABORTED, job.processNextIdleActivity());  // ends at once as aborted
  EXPECT_EQ(1, job.cleanup());
  job.notifyUserActivityOccurred();  // does nothing
}

}  // namespace
