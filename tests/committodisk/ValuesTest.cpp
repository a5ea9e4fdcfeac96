// The Commit To Disk settings record (folder, full output path), the frame
// values of the render-queue items (the job's own range from the selected
// layers' span) and the name of a sequence's first frame.
#include <gtest/gtest.h>

#include <string>

#include "PlatformUtilities.h"
#include "Tarku_CommitToDiskSettings.h"
#include "Tarku_CommitToDiskValues.h"

namespace {

// The two indices differ (1 for the render settings, 0 for the output modules), so a constructor
// that swapped them would fail the checks of rsIndex and omIndex.
TarkuCommitToDiskSettings record(const std::string& projectPath) {
  return TarkuCommitToDiskSettings(projectPath, {"Comp Name"}, {"Best", "Draft"}, 1, {"Lossless", "TIFF"}, 0);
}

// Trailing blanks, tabs and line ends of the folder are dropped, and exactly one colon stands
// between folder and file name, whether or not the folder already ended in one. A POSIX folder is
// turned into the colon form first.
TEST(CommitToDiskSettings, FolderAndFullOutputPath) {
  char posixAsHost[1024] = {0};
  // The expected path of the "/tmp/Out" row is taken from the converter rather than written out.
  // The test stops here if the conversion fails, since that row would be built from an empty
  // buffer.
  ASSERT_TRUE(PlatformUtilities::PosixToCFM("/tmp/Out", posixAsHost, sizeof posixAsHost));
  struct Case {
    const char* folder;
    std::string expected;
  } cases[] = {
      {"Disk:Projects:Shots: ", "Disk:Projects:Shots:Layers 1 - 3 [#####].tif"},
      {"Disk:Projects:Shots\t\r\n", "Disk:Projects:Shots:Layers 1 - 3 [#####].tif"},
      {"Disk:Projects:Shots", "Disk:Projects:Shots:Layers 1 - 3 [#####].tif"},
      {"/tmp/Out", std::string(posixAsHost) + ":Layers 1 - 3 [#####].tif"},
  };
  for (const Case& c : cases) {
    TarkuCommitToDiskSettings r = record("Disk:Work:Spot.aep");
    // The folder starts as the project's own, with its closing colon; the row's folder then
    // replaces it before the path is first asked for.
    EXPECT_EQ("Disk:Work:", r.outputFolder);
    r.outputFolder = c.folder;
    r.outputFileName = "Layers 1 - 3 [#####].tif";
    EXPECT_EQ(c.expected, r.getFullOutputPath()) << c.folder;
    // Built once: later changes do not alter it.
    r.outputFolder = "Other:";
    r.outputFileName = "x.mov";
    EXPECT_EQ(c.expected, r.getFullOutputPath()) << c.folder;
  }
}

TEST(CommitToDiskSettings, FilledFromTheGivenValues) {
  TarkuCommitToDiskSettings r = record("");
  EXPECT_EQ("", r.outputFolder);
  EXPECT_EQ(1, r.rsIndex);
  EXPECT_EQ(0, r.omIndex);
  EXPECT_EQ(0, r.namePresetIndex);
  // An ASSERT, because the lines below dereference these pointers.
  ASSERT_TRUE(r.rsTemplates && r.omTemplates && r.namePresets);
  EXPECT_EQ(2u, r.rsTemplates->size());
  EXPECT_STREQ("Comp Name", r.getSelectedOutputmodulePathTemplateAsString());
  // With the list empty, index 0 selects nothing, and the getter answers null instead of reading
  // past the end.
  r.namePresets->clear();
  EXPECT_EQ(nullptr, r.getSelectedOutputmodulePathTemplateAsString());
  EXPECT_EQ("", TarkuCommitToDiskSettings::folderOfProjectPath("Spot.aep"));
}

// A time as a fraction: seconds(2) is 2000/1000. The cast cuts off whatever is finer than 1/scale.
A_Time seconds(double s, unsigned scale = 1000) { return A_Time{A_long(s * scale), A_u_long(scale)}; }

// Timing of a 10 s composition with its work area from 1 s to 3 s. A start and count of -5 ask for
// the composition's length, -6 for the work area; other values are taken as frame numbers. The
// frameRate of -1 leaves the output at the composition's rate.
Vexo_RTFMItemTiming timing(double rate, double start = -5.0, double count = -5.0, A_Time display = A_Time{0, 1}) {
  Vexo_RTFMItemTiming t;
  t.frameRate = -1.0;
  t.compFrameRate = rate;
  t.startFrame = start;
  t.numFrames = count;
  t.displayStart = display;
  t.compDuration = seconds(10);
  t.workAreaStart = seconds(1);
  t.workAreaDuration = seconds(2);
  return t;
}

// The last frame is inclusive: at 25, 2 s to 4 s gives 50 and 100 - 1 = 99. At 29.97 the ends
// 59.94 and 119.88 round to 60 and 120, hence 60 to 119, while the offset stays unrounded at
// 59.94. The display start moves the frame numbers (250 + 50 = 300) but not the offset.
TEST(CommitToDiskFrames, TheJobsItemSpansTheSelectedLayers) {
  struct Case {
    const char* what;
    Vexo_RTFMItemTiming t;
    bool jobItem;
    int first, last;
    double offset;
  } cases[] = {
      {"2 s to 4 s at 25", timing(25), true, 50, 99, 50.0},
      {"2 s to 4 s at 29.97", timing(29.97), true, 60, 119, 59.94},
      {"work-area sentinel: the span too", timing(25, -6.0, -6.0), true, 50, 99, 50.0},
      // The composition starts at 10 s: both ends in that numbering.
      {"display start 10 s", timing(25, -5.0, -5.0, seconds(10)), true, 300, 349, 50.0},
      // Another item: composition length from its display-start shift.
      {"other item, composition length", timing(25, -5.0, -5.0, seconds(10)), false, 250, 499, 0.0},
      {"other item, work area", timing(25, -6.0, -6.0), false, 25, 74, 25.0},
      {"other item, 12.5 rounds down", timing(25, 12.5, 10.0), false, 12, 21, 12.5},
  };
  for (const Case& c : cases) {
    // Each row passes the same span, so the rows with jobItem false also show that other items
    // ignore it.
    const Vexo_RTFMItemFrames f = tarkuCTDAdjustItemFrames(0, c.t, c.jobItem, seconds(2), seconds(4));
    EXPECT_EQ(c.first, f.firstFrame) << c.what;
    EXPECT_EQ(c.last, f.lastFrame) << c.what;
    EXPECT_NEAR(c.offset, f.layerOffset, 1e-3) << c.what;
    EXPECT_DOUBLE_EQ(c.t.compFrameRate, f.outputFrameRate) << c.what;
  }
}

// The k in the rows fits the whole start frame modulo 5, the pattern's length: 7 and 12 both leave
// 2, and the pattern is rotated left by that many letters. The code names the resulting pattern,
// not the one given.
TEST(CommitToDiskFrames, PulldownFieldsAndRates) {
  struct Case {
    double start;
    const char* pulldown;
    long code;
  } cases[] = {
      {7.0, "WSSWW", 3},   // k = 2: SWWWS
      {7.5, "WSSWW", 1},   // half a frame: WWWSS, then k = 2: WSSWW
      {12.5, "WWSSW", 5},  // half a frame: SWWWS, then k = 2: WWSSW
      {5.0, "NONE", 0},
  };
  for (const Case& c : cases) {
    Vexo_RTFMItemTiming t = timing(25, c.start, 10.0);
    t.pulldown = c.pulldown;
    const Vexo_RTFMItemFrames f = tarkuCTDAdjustItemFrames(1, t, false, seconds(0), seconds(0));
    EXPECT_EQ(c.code, f.pulldownPhase) << c.start << " " << c.pulldown;
  }
  // The field text must match exactly: one trailing space already gives 0, as "Off" does.
  struct Field {
    const char* text;
    int order;
  } fields[] = {{"Upper Field First", 1}, {"Lower Field First", 2}, {"Upper Field First ", 0}, {"Off", 0}};
  for (const Field& c : fields) {
    Vexo_RTFMItemTiming t = timing(25, 0.0, 10.0);
    t.field = c.text;
    // A rate set on the item overrides the output rate only; the composition's rate is still
    // reported as 25.
    t.frameRate = 24.0;
    // Different scales for x and y, so that a mix-up of the two shows.
    t.xScale = 2;
    t.yScale = 3;
    const Vexo_RTFMItemFrames f = tarkuCTDAdjustItemFrames(0, t, false, seconds(0), seconds(0));
    EXPECT_EQ(c.order, f.fieldOrder) << c.text;
    EXPECT_DOUBLE_EQ(24.0, f.outputFrameRate);
    EXPECT_DOUBLE_EQ(25.0, f.compFrameRate);
    EXPECT_EQ(2, f.xScale);
    EXPECT_EQ(3, f.yScale);
  }
}

// The number is padded with zeros to the count of # signs: 12 in [####] gives 0012. The stored
// path keeps the brackets, the returned one loses them, and a path without brackets comes back
// unchanged in both.
TEST(CommitToDiskFrames, FirstFrameNameOfASequence) {
  struct Case {
    std::string path;
    int start;
    std::string stored, imported;
  } cases[] = {
      {"Disk:Out:Layers 3 - 5 [#####].psd", 7, "Disk:Out:Layers 3 - 5 [00007].psd", "Disk:Out:Layers 3 - 5 00007.psd"},
      {"Disk:Out:Layers 1 - 3 [####].tif", 12, "Disk:Out:Layers 1 - 3 [0012].tif", "Disk:Out:Layers 1 - 3 0012.tif"},
      // More digits than the brackets hold: the whole number is written.
      {"Disk:Out:L [##].tif", 12345, "Disk:Out:L [12345].tif", "Disk:Out:L 12345.tif"},
      {"Disk:Out:movie.mov", 3, "Disk:Out:movie.mov", "Disk:Out:movie.mov"},
  };
  for (const Case& c : cases) {
    // A copy, since the call rewrites the string it is given; c.path stays intact for the failure
    // message.
    std::string path = c.path;
    EXPECT_EQ(c.imported, tarkuCTDFirstFrameName(&path, c.start)) << c.path;
    EXPECT_EQ(c.stored, path) << c.path;
  }
}

}  // namespace
