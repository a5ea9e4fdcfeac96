// The numbers a Fast Render sends for each render-queue item (first and
// last frame, layer offset, pulldown phase, field order), and the texts of
// the job's error rows.
#include <gtest/gtest.h>

#include <string>

#include "Vexo_RTFMAEGPHelper.h"
#include "Vexo_RTFMEvents.h"
#include "Vexo_RTFMJob.h"

namespace {

// Tables of cases go through the job's free functions and its error event. The timing tests take
// the item of item25, change a few fields for a case and pass it to vexoRTFMAdjustItemFrames; one
// of them hands the resulting frames on to the file numbering. The error tests need no item: they
// look up titles by code, or build an event and read its title and text.
A_Time t(A_long value, A_u_long scale) { return A_Time{value, scale}; }

// A base item of 300 frames at 25 fps, 12 seconds, whose work area is the whole composition; a
// case overrides only what it is about.
Vexo_RTFMItemTiming item25() {
  Vexo_RTFMItemTiming i;
  i.compFrameRate = 25.0;
  i.timeStep = t(1, 25);
  i.compDuration = t(300, 25);
  i.workAreaStart = t(0, 25);
  i.workAreaDuration = t(300, 25);
  return i;
}

TEST(FrameValues, ItemsGiveTheirFramesOffsetsAndPhases) {
  struct Case {
    const char* what;
    Vexo_RTFMItemTiming timing;
    int first, last;
    double offset;
    long phase;
    int field;
  };
  Vexo_RTFMItemTiming plain = item25();
  plain.startFrame = 0;
  plain.numFrames = 100;
  Vexo_RTFMItemTiming workArea = item25();
  // -6 in both fields asks for the work area instead of literal frames: it starts at 50/25 s,
  // which is frame 50, and holds 100 frames, so the last is 149.
  workArea.startFrame = -6.0;
  workArea.numFrames = -6.0;
  workArea.workAreaStart = t(50, 25);
  workArea.workAreaDuration = t(100, 25);
  Vexo_RTFMItemTiming shifted = workArea;
  // The 250 frames of display start move the first and last frame to 300 and 399, but the layer
  // offset stays 50.
  shifted.displayStart = t(250, 25);
  Vexo_RTFMItemTiming custom = item25();
  // First and last frame count at the item's 30 fps, while the offset counts composition frames:
  // 10 * 25 / 30 is about 8.333.
  custom.frameRate = 30.0;
  custom.startFrame = 10;
  custom.numFrames = 20;
  Vexo_RTFMItemTiming pulldown = item25();
  pulldown.pulldown = "WSSWW";
  pulldown.startFrame = 10;
  pulldown.numFrames = 100;
  Vexo_RTFMItemTiming compLength = item25();
  // -5 in both fields asks for the whole composition: 300 frames, 0 to 299.
  compLength.startFrame = -5.0;
  compLength.numFrames = -5.0;
  Vexo_RTFMItemTiming upper = plain;
  upper.field = "Upper Field First";
  Vexo_RTFMItemTiming lower = plain;
  lower.field = "Lower Field First";
  Vexo_RTFMItemTiming upperAndMore = plain;
  // The field text must match whole, unlike the pulldown text, where the first five letters
  // decide; with more behind it the order is 0.
  upperAndMore.field = "Upper Field First, and more";
  const Case cases[] = {
      {"start 0, 100 frames", plain, 0, 99, 0.0, 0, 0},
      {"work area from 2 s for 4 s", workArea, 50, 149, 50.0, 0, 0},
      {"the same with a display start of 10 s", shifted, 300, 399, 50.0, 0, 0},
      {"custom rate 30 in a 25 fps composition", custom, 10, 29, 10.0 * 25.0 / 30.0, 0, 0},
      {"pulldown WSSWW without a custom rate", pulldown, 10, 109, 10.0, 1, 0},
      {"composition length", compLength, 0, 299, 0.0, 0, 0},
      {"upper field first", upper, 0, 99, 0.0, 0, 1},
      {"lower field first", lower, 0, 99, 0.0, 0, 2},
      {"a field text that goes on", upperAndMore, 0, 99, 0.0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vexo_RTFMItemFrames f = vexoRTFMAdjustItemFrames(0, c.timing);
    EXPECT_EQ(c.first, f.firstFrame);
    EXPECT_EQ(c.last, f.lastFrame);
    EXPECT_NEAR(c.offset, f.layerOffset, 1e-3);
    EXPECT_EQ(c.phase, f.pulldownPhase);
    EXPECT_EQ(c.field, f.fieldOrder);
  }
}

// The display-start shift counted into the first and last frame is kept
// apart, so that the files of an image sequence are numbered as the host
// numbers them: without it.
TEST(FrameValues, TheDisplayStartShiftIsKeptApartForTheFileNumbers) {
  struct Case {
    const char* what;
    Vexo_RTFMItemTiming timing;
    int first, last, shift;
    int firstFile, lastFile;  // project numbered from 0, no start number
  };
  Vexo_RTFMItemTiming plain = item25();
  plain.startFrame = 0;
  plain.numFrames = 24;
  Vexo_RTFMItemTiming ten = plain;
  ten.displayStart = t(10, 25);
  Vexo_RTFMItemTiming workArea = item25();
  workArea.startFrame = -6.0;
  workArea.numFrames = -6.0;
  workArea.workAreaStart = t(50, 25);
  workArea.workAreaDuration = t(100, 25);
  workArea.displayStart = t(250, 25);
  Vexo_RTFMItemTiming negative = plain;
  negative.displayStart = t(-5, 25);
  Vexo_RTFMItemTiming half = plain;
  // The shift is a whole number of frames: 10.5 comes out as 10, so the frames run from 10 to 33
  // and the files still from 0 to 23.
  half.displayStart = t(21, 50);  // 10.5 frames
  Vexo_RTFMItemTiming custom = plain;
  custom.frameRate = 30.0;
  custom.displayStart = t(1, 1);  // 30 frames of the item's rate
  const Case cases[] = {
      {"no display start", plain, 0, 23, 0, 0, 23},
      {"a display start of 10 frames", ten, 10, 33, 10, 0, 23},
      {"a work area behind a display start of 10 s", workArea, 300, 399, 250, 50, 149},
      {"a negative display start", negative, -5, 18, -5, 0, 23},
      {"a display start between two frames", half, 10, 33, 10, 0, 23},
      {"a custom rate and a display start of 1 s", custom, 30, 53, 30, 0, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Vexo_RTFMItemFrames f = vexoRTFMAdjustItemFrames(0, c.timing);
    EXPECT_EQ(c.first, f.firstFrame);
    EXPECT_EQ(c.last, f.lastFrame);
    EXPECT_EQ(c.shift, f.displayStartFrames);
    // The frames passed in already hold the shift, and it is taken off again here: 300 to 399 less
    // 250 gives files 50 to 149.
    const Vexo_RTFMFileNumbers files =
        vexoRTFMSequenceFileNumbers(nullptr, f.firstFrame, f.lastFrame, 0, f.displayStartFrames);
    EXPECT_EQ(c.firstFile, files.first);
    EXPECT_EQ(c.lastFile, files.last);
  }
}

// Text after the fifth letter is ignored and a shorter text matches nothing: "WSSWW (24 fps)"
// gives 1, "WSSW" gives 0, the same as "Off".
TEST(FrameValues, PulldownPhasesByTheirFirstFiveLetters) {
  const struct {
    const char* text;
    long code;
  } cases[] = {{"WSSWW", 1}, {"SSWWW", 2}, {"SWWWS", 3}, {"WWWSS", 4}, {"WWSSW", 5}, {"WSSWW (24 fps)", 1},
               {"Off", 0},   {"", 0},      {"WSSW", 0}};
  for (const auto& c : cases) {
    Vexo_RTFMItemTiming i = item25();
    i.numFrames = 10;
    i.pulldown = c.text;
    EXPECT_EQ(c.code, vexoRTFMAdjustItemFrames(0, i).pulldownPhase) << c.text;
  }
}

TEST(ErrorTexts, EveryCodeHasATitleAndCodesOutsideTheTableGetTheInternalOne) {
  EXPECT_STREQ("An instance of After Effects has terminated unexpectedly.", vexoErrorStringFor(6));
  EXPECT_STREQ("An instance of After Effects was unable to render the requested render queue item.",
               vexoErrorStringFor(12));
  EXPECT_STREQ("An error occured while attempting to setup for Speculative Render.", vexoErrorStringFor(32));
  // 15 and 30 lie between 12 and 32, which have titles of their own, so checking the range of a
  // code is not enough.
  for (int code : {-666, -1, 15, 30, 33, 100000})
    EXPECT_STREQ("An internal error has occurred.", vexoErrorStringFor(code)) << code;
}

TEST(ErrorTexts, RenderLogLinkOnlyForRenderErrorsWithAPath) {
  const struct {
    int code;
    const char* path;
    bool link;
  } cases[] = {{10, "NONE", false}, {10, "/work/p.aep Logs/", true}, {11, "/x Logs/", true},
               {12, "/x Logs/", true},  {6, "/x Logs/", false},          {12, "NONE", false}};
  for (const auto& c : cases) {
    // A link needs both a code of 10, 11 or 12 and a path other than NONE: code 6 with a path gets
    // none, nor does 12 with NONE. The title carries the code in either case.
    Vexo_RTFMErrorEvent e(nullptr, 1, c.code, "text", c.path);
    EXPECT_EQ(c.link, e.text().html().find("file://") != std::string::npos) << c.code << " " << c.path;
    EXPECT_NE(std::string::npos, e.title().find("Error " + std::to_string(c.code) + " occured while rendering"));
  }
}

}  // namespace
