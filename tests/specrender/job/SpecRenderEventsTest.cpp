// The speculative render job's own pieces without a host: the set-up
// event's texts, the segment names and the job's answers before it runs.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "TarkuSpecRenderEvents.h"
#include "TarkuSpeculativeRenderJob.h"
#include "Vexo_RTFMFrameSet.h"

namespace {

// Both events are built directly, with a null first argument, and read back through their getters.
// In the argument list the fifth value is the stage, and the two before the footage path are the
// first and last frame.
TEST(SpecRenderEvents, SetupEventCopiesItsTextsAndTakesNullAsEmpty) {
  std::string project = "Vol:tmp:copy.aep";
  TarkuSpecRenderRQSetupEvent stage1(nullptr, TARKU_SPECRENDER_TYPE_SPEC_RENDER, project.c_str(), nullptr, 1, 3, 1,
                                     4, 0, 0, nullptr);
  // The shorter text overwrites the string's own buffer, so an event that had kept only the
  // c_str() pointer would now fail the next check.
  project = "changed";
  EXPECT_EQ("Vol:tmp:copy.aep", stage1.projectPath());
  EXPECT_EQ("", stage1.outputPath());
  EXPECT_EQ("", stage1.footagePath());
  EXPECT_EQ(1, stage1.stage());
  EXPECT_EQ(0, stage1.firstFrame());
  EXPECT_EQ(0, stage1.lastFrame());
  TarkuSpecRenderRQSetupEvent stage3(nullptr, TARKU_SPECRENDER_TYPE_SPEC_RENDER, "p", "Vol:out.mov", 3, 3, 1, 0, 5,
                                     99, "/cache/SPEC_RENDER/");
  EXPECT_EQ("/cache/SPEC_RENDER/", stage3.footagePath());
  EXPECT_EQ(5, stage3.firstFrame());
  EXPECT_EQ(99, stage3.lastFrame());
}

TEST(SpecRenderEvents, JobAnswersBeforeItRuns) {
  TarkuSpeculativeRenderJob job(SPEC_RENDER);
  EXPECT_STREQ("TarkuSpeculativeRenderJob", job.name());
  EXPECT_STREQ("Spec Render", job.getToolTipName());
  EXPECT_EQ(5, job.getJobType());
  EXPECT_EQ(-1, job.getDesiredCompID());
  EXPECT_EQ(SPEC_RENDER, job.getSpecCacheType());
  EXPECT_EQ(TARKU_SPECRENDER_TYPE_SPEC_RENDER, job.getSpecRenderType());
  EXPECT_EQ(1, job.analyzeSetupCriteria());
  EXPECT_EQ(0, job.notifyFilesMissing());
  bool out = false;
  // The flag starts false, so a true afterwards can only come from this call.
  job.setResultsValid(true, &out);
  EXPECT_TRUE(out);
  EXPECT_EQ(nullptr, job.getRQProperties());
  EXPECT_EQ(0, job.getStage());
  EXPECT_EQ(5, job.getPurgeRate());
  EXPECT_EQ(-1, job.getCurrentRQItemIndex());
  EXPECT_EQ(RTFM_PROCESS_LOST, job.getProcessState(0));
  // Before a run this path must answer without dereferencing its arguments, as both are null.
  EXPECT_EQ(FRAMESET_NO_MORE_FRAMES, job.getNextFrame(nullptr, nullptr));
  // The number comes from the last field: 7 here, not 1234. A name that doesn't match gives 0.
  EXPECT_EQ(7, job.getProcNum("__RENDER_SHARED_MEMORY_1234_7_"));
  EXPECT_EQ(0, job.getProcNum("something else"));
  // Index 2 keeps the round trip distinct from the 0 returned for an unknown name. The caller owns
  // the returned string and releases it with free().
  char* name = job.getSHMEMSegmentName(2);
  ASSERT_NE(nullptr, name);
  EXPECT_EQ(2, job.getProcNum(name));
  free(name);
  // Ending a job that never ran: nothing waits, cleanup runs once.
  EXPECT_EQ(0, job.abortJob());
  EXPECT_TRUE(job.isIdleDone());
  EXPECT_EQ(0, job.cleanup());
  // A repeated cleanup must succeed too, with nothing left to release.
  EXPECT_EQ(0, job.cleanup());
}

}  // namespace
