// Queries over the open project, its items and compositions.
#include <string.h>

#include <memory>

#include "QueriesTestSupport.h"
#include "TarkuAEGPUtilities.h"
#include "TarkuPISSConfigHelper.h"
#include "TarkuPISSProjectKeys.h"

namespace {

using pqtest::QueriesTest;

// An untitled project still returns 1 for both its name and its path: the name is a placeholder
// and the path is empty. A caller therefore cannot tell from these return values whether the
// project was saved and has to ask hasProjectEverBeenSaved.
TEST_F(QueriesTest, NamesAndPathsOfUntitledAndSavedProjects) {
  char name[48];
  char path[260];
  EXPECT_EQ(1, TarkuAEGPUtilities::getCurrentProjectName(name, sizeof name));
  EXPECT_STREQ("Untitled Project.aep", name);
  EXPECT_EQ(1, TarkuAEGPUtilities::getCurrentProjectPath(path, sizeof path));
  EXPECT_STREQ("", path);
  EXPECT_EQ(0, TarkuAEGPUtilities::hasProjectEverBeenSaved());
  EXPECT_NE(std::string::npos, log().find("Project Name has zero length. Project has never been saved."));

  saveProjectAs("Film.aep");
  EXPECT_EQ(1, TarkuAEGPUtilities::getCurrentProjectName(name, sizeof name));
  EXPECT_STREQ("Film.aep", name);
  EXPECT_EQ(1, TarkuAEGPUtilities::getCurrentProjectPath(path, sizeof path));
  EXPECT_EQ(host.projectPath, path);
  EXPECT_EQ(1, TarkuAEGPUtilities::hasProjectEverBeenSaved());

  // A name without a path (the host's path query failing) is not saved.
  host.fail("AEGP_GetProjectPath");
  // The name is still Film.aep here, so the answer 0 can only come from the failed path query:
  // both are needed to count as saved.
  EXPECT_EQ(0, TarkuAEGPUtilities::hasProjectEverBeenSaved());
  EXPECT_EQ(0, TarkuAEGPUtilities::getCurrentProjectPath(path, sizeof path));
  // The code 1001 is that of A_Err_GENERIC, which host.fail uses when no error is given. Tests
  // that pass another code check that it reaches the log unchanged.
  EXPECT_NE(std::string::npos, log().find("ERROR\tTarkuAEGPUtilities::getCurrentProjectPath()::ERROR.  Unable to "
                                          "determine the project path. rc=1001"));
  // The path failure set above stays in force. It does not matter here, because the name query
  // already stops at the missing project.
  host.fail("AEGP_GetProjectByIndex", 1006);
  EXPECT_EQ(0, TarkuAEGPUtilities::getCurrentProjectName(name, sizeof name));
  EXPECT_NE(std::string::npos,
            log().find("TarkuAEGPUtilities::getCurrentProjectName()::ERROR. There is no active project. rc=1006 "));
}

// The limits differ by one between the two queries. "Vol:abc" has 7 characters and needs maxlen 9,
// as 9 - 2 = 7, while "Shot" has 4 and needs only 5. A text that does not fit is refused with 0
// and an empty string, so a caller never works with half a path.
TEST_F(QueriesTest, TextResultsAreBoundedAndNeverCut) {
  saveProjectAs("Film.aep");
  host.projectPath = "Vol:abc";  // 7 characters
  fake::Item* comp = host.addComp("Shot");  // 4 characters
  host.active = comp;
  struct Case {
    int which;  // 0 project path, 1 composition name
    unsigned maxlen;
    int result;
    const char* text;
  } cases[] = {
      {0, 9, 1, "Vol:abc"},  // a path gets at most maxlen - 2 characters
      {0, 8, 0, ""},         // one more would have been cut: refused
      {1, 5, 1, "Shot"},     // a composition name gets maxlen - 1
      {1, 4, 0, ""},
      {0, 1, 0, ""},  // maxlen below 2
      {1, 0, 0, ""},
  };
  for (const Case& c : cases) {
    char buffer[16];
    // Without this fill, an empty string could be left over from before the call and not written
    // by it.
    memset(buffer, 'x', sizeof buffer);
    int rc = c.which == 0 ? TarkuAEGPUtilities::getCurrentProjectPath(buffer, c.maxlen)
                          : TarkuAEGPUtilities::getActiveCompName(buffer, c.maxlen);
    EXPECT_EQ(c.result, rc) << c.which << " " << c.maxlen;
    // With maxlen 0 there is no room even for the closing zero byte, so the buffer is not a string
    // that could be compared.
    if (c.maxlen > 0) {
      EXPECT_STREQ(c.text, buffer) << c.which << " " << c.maxlen;
    }
  }
  std::string text = log();
  // The two warnings belong to the rows {0, 8} and {1, 4}. The rows below the minimum size stop
  // earlier with a message of their own.
  EXPECT_EQ(2u, pqtest::countOf(text, "WARNING\tString will likely be truncated: "));
  EXPECT_NE(std::string::npos, text.find("TarkuAEGPUtilities::getCurrentProjectPath()::ERROR. maxlen too small: 1"));
  EXPECT_NE(std::string::npos, text.find("TarkuAEGPUtilities::getActiveCompName()::ERROR. maxlen too small: 0"));
}

// The walk counts the root folder too: a new project has one item.
TEST_F(QueriesTest, UnsavedProjectHoldsDataFromTwoItems) {
  // The root folder alone makes a count of 1, which does not count as data; the threshold is two
  // items.
  EXPECT_EQ(0, TarkuAEGPUtilities::doesUnsavedProjectContainData());
  host.addComp("One");
  EXPECT_EQ(1, TarkuAEGPUtilities::doesUnsavedProjectContainData());
  EXPECT_NE(std::string::npos, log().find("This project contains 2 items."));
  host.addFootage("Two", "Vol:two.png");
  EXPECT_EQ(1, TarkuAEGPUtilities::doesUnsavedProjectContainData());
  EXPECT_NE(std::string::npos, log().find("This project contains 3 items."));
  // The first step of the walk succeeds and the second fails. The answer is then 0, the same as
  // for a new project, although three items exist; only the log tells the two apart.
  host.fail("AEGP_GetNextItem", A_Err_GENERIC, 1);
  EXPECT_EQ(0, TarkuAEGPUtilities::doesUnsavedProjectContainData());
  EXPECT_NE(std::string::npos, log().find("ERROR\tAEGP_GetNextItem() failed."));
}

TEST_F(QueriesTest, ActiveItemAndComposition) {
  AEGP_ItemH item = nullptr;
  AEGP_CompH comp = nullptr;
  int id = -1;
  // Without an active item both queries return 0, and the log has a warning instead of an error.
  EXPECT_EQ(0, TarkuAEGPUtilities::getActiveComp(&item, &comp));
  EXPECT_EQ(0, TarkuAEGPUtilities::getActiveItemID(&id));
  EXPECT_NE(std::string::npos, log().find("WARNING\tactiveItem is NULL!"));

  fake::Item* footage = host.addFootage("Clip", "Vol:clip.mov");
  host.active = footage;
  EXPECT_EQ(0, TarkuAEGPUtilities::getActiveComp(&item, &comp));
  // A return of 0 therefore does not mean that the item handle was left alone, so callers must go
  // by the return value and not by the handle.
  EXPECT_EQ(reinterpret_cast<AEGP_ItemH>(footage), item);  // the item handle is written at once
  EXPECT_EQ(nullptr, comp);
  char name[33];
  EXPECT_EQ(0, TarkuAEGPUtilities::getActiveCompName(name, sizeof name));
  EXPECT_NE(std::string::npos, log().find("Active item is not a composition."));
  // The ID query accepts an active item of another type, unlike the composition queries above.
  EXPECT_EQ(1, TarkuAEGPUtilities::getActiveItemID(&id));
  EXPECT_EQ(footage->id, id);

  fake::Item* main = host.addComp("Main");
  host.active = main;
  EXPECT_EQ(1, TarkuAEGPUtilities::getActiveComp(&item, &comp));
  // In the fake host an item handle and a composition handle are the same fake::Item pointer under
  // two types, so both checks compare against main.
  EXPECT_EQ(reinterpret_cast<AEGP_ItemH>(main), item);
  EXPECT_EQ(reinterpret_cast<AEGP_CompH>(main), comp);
  EXPECT_EQ(1, TarkuAEGPUtilities::getActiveCompName(name, sizeof name));
  EXPECT_STREQ("Main", name);
  // A null output pointer is refused with a logged error before it is written through.
  EXPECT_EQ(0, TarkuAEGPUtilities::getActiveComp(nullptr, &comp));
  EXPECT_NE(std::string::npos, log().find("activeItem paramater is NULL! file=TarkuAEGPUtilities.cpp line="));
}

// The footage Main2 lies between the two compositions to show that the whole name must match. With
// duplicate names the first one in item order wins, and the comparison respects case, so "main"
// finds nothing.
TEST_F(QueriesTest, CompositionByExactNameFirstInItemOrder) {
  fake::Item* first = host.addComp("Main");
  host.addFootage("Main2", "Vol:x.mov");
  host.addComp("Main");
  AEGP_CompH comp = nullptr;
  EXPECT_EQ(1, TarkuAEGPUtilities::getCompHByCompName(&comp, "Main"));
  EXPECT_EQ(reinterpret_cast<AEGP_CompH>(first), comp);
  EXPECT_EQ(0, TarkuAEGPUtilities::getCompHByCompName(&comp, "main"));
  EXPECT_NE(std::string::npos,
            log().find("CompName[main] was not found in the project. Cannot determine comp handle."));
}

// Work-area and whole-composition frames, through every form of the query.
TEST_F(QueriesTest, FrameRangesOfCompositions) {
  // First frame and length are each cut down to whole frames before they are combined as last =
  // first + length - 1. In the row with whole seconds at 29.97 fps, 2 s is 59.94 frames and gives
  // 59, and 10 s is 299.7 and gives 299, so the last frame is 59 + 299 - 1 = 357. Cutting the end
  // time of 12 s instead would give 358.
  struct Case {
    const char* what;
    // Times are value and scale, so {50, 25} and {2, 1} are both 2 s. Rows with mixed scales check
    // that the values are not divided without bringing the scales together.
    A_Time step, workStart, workDuration, displayStart, duration;
    // The work area is not shifted by the display start, but the full range is: with a start of -1
    // s at 25 fps the work area stays 0 to 24, while the 250 frames of the composition run from
    // -25 to -25 + 250 - 1 = 224.
    int workFirst, workLast, fullFirst, fullLast;
  } cases[] = {
      {"25 fps, equal scales", {1, 25}, {50, 25}, {25, 25}, {0, 25}, {250, 25}, 50, 74, 0, 249},
      {"25 fps, cross-multiplied", {1, 25}, {2, 1}, {1, 1}, {0, 1}, {10, 1}, 50, 74, 0, 249},
      {"29.97 fps, whole seconds", {1001, 30000}, {2, 1}, {10, 1}, {0, 1}, {300300, 30000}, 59, 357, 0, 299},
      {"29.97 fps, frame-exact", {1001, 30000}, {60060, 30000}, {30030, 30000}, {0, 30000}, {60060, 30000}, 60, 89,
       0, 59},
      {"negative display start", {1, 25}, {0, 25}, {25, 25}, {-1, 1}, {250, 25}, 0, 24, -25, 224},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Item* comp = host.addComp(c.what, c.step);
    comp->workStart = c.workStart;
    comp->workDuration = c.workDuration;
    comp->displayStart = c.displayStart;
    comp->duration = c.duration;
    AEGP_ItemH item = reinterpret_cast<AEGP_ItemH>(comp);
    AEGP_CompH compH = reinterpret_cast<AEGP_CompH>(comp);
    int first = 0, last = 0;
    ASSERT_EQ(1, TarkuAEGPUtilities::getCompStartAndEndFrameByComp(item, compH, &first, &last));
    EXPECT_EQ(c.workFirst, first);
    EXPECT_EQ(c.workLast, last);
    ASSERT_EQ(1, TarkuAEGPUtilities::getFullCompStartAndEndFrameByComp(item, compH, &first, &last));
    EXPECT_EQ(c.fullFirst, first);
    EXPECT_EQ(c.fullLast, last);
    // The composition is not active yet at this point, so the query by ID has to find it among the
    // project's items.
    ASSERT_EQ(1, TarkuAEGPUtilities::getCompStartAndEndFrameByID(comp->id, &first, &last));
    EXPECT_EQ(c.workFirst, first);
    ASSERT_EQ(1, TarkuAEGPUtilities::getFullCompStartAndEndFrameByID(comp->id, &first, &last));
    EXPECT_EQ(c.fullLast, last);
    // The last two queries take no handle or ID and depend on this assignment.
    host.active = comp;
    ASSERT_EQ(1, TarkuAEGPUtilities::getActiveCompStartAndEndFrame(&first, &last));
    EXPECT_EQ(c.workLast, last);
    ASSERT_EQ(1, TarkuAEGPUtilities::getActiveFullCompStartAndEndFrame(&first, &last));
    EXPECT_EQ(c.fullFirst, first);
  }
  // Render options taken out during the queries must be given back; the counter covers every row
  // of the table.
  EXPECT_EQ(0, host.liveRenderOptions);
  EXPECT_NE(std::string::npos, log().find("COMP START TIME: -1, 1"));
}

TEST_F(QueriesTest, FrameRangeFailures) {
  // A frame duration of zero cannot be divided by, so the query must refuse it.
  fake::Item* comp = host.addComp("Main", {0, 25});  // no frame duration
  comp->workDuration = {25, 25};
  AEGP_ItemH item = reinterpret_cast<AEGP_ItemH>(comp);
  AEGP_CompH compH = reinterpret_cast<AEGP_CompH>(comp);
  // The value 7 lets the check below show that a refused query leaves the outputs alone.
  int first = 7, last = 7;
  EXPECT_EQ(0, TarkuAEGPUtilities::getCompStartAndEndFrameByComp(item, compH, &first, &last));
  EXPECT_EQ(7, first);
  // A valid frame duration is put back so that the following refusals come from the null handles
  // and not from the zero step.
  comp->frameDuration = {1, 25};
  EXPECT_EQ(0, TarkuAEGPUtilities::getCompStartAndEndFrameByComp(nullptr, compH, &first, &last));
  EXPECT_EQ(0, TarkuAEGPUtilities::getCompStartAndEndFrameByComp(item, nullptr, &first, &last));
  // The render options are already open when this call fails, so this covers their release on the
  // error path.
  host.fail("AEGP_GetTimeStep");
  EXPECT_EQ(0, TarkuAEGPUtilities::getCompStartAndEndFrameByComp(item, compH, &first, &last));
  EXPECT_EQ(0, host.liveRenderOptions);  // disposed after the failed read too
  std::string text = log();
  EXPECT_NE(std::string::npos, text.find("getCompStartAndEndFrameByComp failed because compItemH was NULL"));
  EXPECT_NE(std::string::npos, text.find("getCompStartAndEndFrameByComp failed because compH was NULL"));
  EXPECT_NE(std::string::npos, text.find(" Failed AEGP_GetTimeStep. rc=1001 file=TarkuAEGPUtilities.cpp line="));
}

TEST_F(QueriesTest, CompositionByIdTakesTheActiveItemFirst) {
  fake::Item* footage = host.addFootage("Clip", "Vol:clip.mov");
  fake::Item* a = host.addComp("A");
  fake::Item* b = host.addComp("B");
  // One second at the default 25 fps gives frames 0 to 24, the last frame expected below.
  a->workDuration = b->workDuration = {25, 25};
  int first = 0, last = 0;
  host.active = b;
  // Clears the counts so that the zero below speaks for the following query alone.
  host.resetCalls();
  EXPECT_EQ(1, TarkuAEGPUtilities::getCompStartAndEndFrameByID(b->id, &first, &last));
  EXPECT_EQ(0, host.calls("AEGP_GetNextItem"));  // no walk of the project
  EXPECT_EQ(1, TarkuAEGPUtilities::getCompStartAndEndFrameByID(a->id, &first, &last));
  EXPECT_EQ(3, host.calls("AEGP_GetNextItem"));  // root folder, footage, match
  EXPECT_EQ(24, last);
  // An ID that belongs to footage is found but refused, and an unknown ID is not found. Both
  // return 0, and the log tells them apart.
  EXPECT_EQ(0, TarkuAEGPUtilities::getCompStartAndEndFrameByID(footage->id, &first, &last));
  EXPECT_EQ(0, TarkuAEGPUtilities::getCompStartAndEndFrameByID(9999, &first, &last));
  std::string text = log();
  EXPECT_NE(std::string::npos, text.find("Matching item is not a composition."));
  EXPECT_NE(std::string::npos, text.find("Unable to get matching COMP for:[9999]"));
}

TEST_F(QueriesTest, CompositionListsWithSpeculativeModes) {
  saveProjectAs("Film.aep");
  fake::Item* a = host.addComp("A");
  host.addFootage("Clip", "Vol:clip.mov");
  fake::Item* b = host.addComp("B");
  fake::Item* c = host.addComp("C");
  // The settings are written under the same project name that the query meets in the open project,
  // since the modes are looked up by it.
  TarkuPISSProjectKeys project("Film.aep", (dir + "/projects/").c_str(), true);
  // Stored mode 2 comes back as AMBREL_COMP_MODE_SPEC_RENDER and 3 as
  // AMBREL_COMP_MODE_PRECOMP_PROXY. B gets no setting, so it shows the default, which is off.
  for (auto mode : {std::make_pair("A", 2), std::make_pair("C", 3)}) {
    TarkuPISSCompKeys keys;
    // A composition's key is the project key, the separator and the composition name. With a
    // different key the setting would not be found and the mode would read as off.
    keys.key = project.key + TARKU_PISS_KEY_SEPARATOR + mode.first;
    keys.name = mode.first;
    keys.project = &project;
    ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateCompIntegerSetting(&keys, "AmbrelProSpeculativeMode", mode.second));
  }
  std::unique_ptr<TarkuCompSpecTriplets> triplets(TarkuAEGPUtilities::getProjectCompSpecTriplets());
  // The three compositions come in item order. The footage between A and B is left out and leaves
  // no gap in the list.
  ASSERT_EQ(3u, triplets->size());
  EXPECT_EQ("A", (*triplets)[0].first);
  EXPECT_EQ(a->id, (*triplets)[0].second);
  EXPECT_EQ(AMBREL_COMP_MODE_SPEC_RENDER, (*triplets)[0].third);
  EXPECT_EQ("B", (*triplets)[1].first);
  EXPECT_EQ(b->id, (*triplets)[1].second);
  EXPECT_EQ(AMBREL_COMP_MODE_OFF, (*triplets)[1].third);
  EXPECT_EQ(AMBREL_COMP_MODE_PRECOMP_PROXY, (*triplets)[2].third);

  std::unique_ptr<TarkuCompIdNames> names(TarkuAEGPUtilities::getProjectCompNames());
  ASSERT_EQ(3u, names->size());
  EXPECT_EQ(std::make_pair(static_cast<int32_t>(c->id), std::string("C")), (*names)[2]);

  // A failure part way returns what was found so far.
  host.fail("AEGP_GetItemID", A_Err_GENERIC, 1);
  names.reset(TarkuAEGPUtilities::getProjectCompNames());
  ASSERT_EQ(1u, names->size());
  EXPECT_EQ("A", (*names)[0].second);
  EXPECT_NE(std::string::npos, log().find("AEGP_GetItemID Failed. File=TarkuAEGPUtilities.cpp Line="));
  // Even when the first step fails, the result is an empty list and not null, so callers can read
  // it without a check but must delete it.
  host.fail("AEGP_GetNextItem", A_Err_GENERIC, 0);
  names.reset(TarkuAEGPUtilities::getProjectCompNames());
  EXPECT_TRUE(names->empty());
  EXPECT_NE(std::string::npos, log().find("AEGP_GetNextItem() failed. File=TarkuAEGPUtilities.cpp Line="));
}

TEST_F(QueriesTest, SelectedPrecompositionLayers) {
  fake::Item* main = host.addComp("Main");
  fake::Item* a = host.addComp("A");
  fake::Item* b = host.addComp("B");
  fake::Item* clip = host.addFootage("Clip", "Vol:clip.mov");
  fake::Layer* la = host.addLayer(main, a);
  fake::Layer* lclip = host.addLayer(main, clip);
  fake::Layer* lb = host.addLayer(main, b);
  fake::Layer* lnone = host.addLayer(main, nullptr);
  AEGP_CompH mainH = reinterpret_cast<AEGP_CompH>(main);

  // No selection: an empty list, the collection still disposed.
  std::unique_ptr<TarkuCompIdNames> list(TarkuAEGPUtilities::getSelectedCompLayers(mainH));
  EXPECT_TRUE(list->empty());
  // The collection exists although it is empty, and it must be disposed of on this early way out
  // too.
  EXPECT_EQ(1, host.calls("AEGP_DisposeCollection"));
  EXPECT_NE(std::string::npos, log().find("ERROR\tEmpty collection"));

  // Selection order; footage and layers without a source are skipped.
  host.selectLayer(main, lb);
  host.selectLayer(main, lclip);
  host.selectLayer(main, lnone);
  host.selectLayer(main, la);
  list.reset(TarkuAEGPUtilities::getSelectedCompLayers(mainH));
  ASSERT_EQ(2u, list->size());
  EXPECT_EQ(std::make_pair(static_cast<int32_t>(b->id), std::string("B")), (*list)[0]);
  EXPECT_EQ(std::make_pair(static_cast<int32_t>(a->id), std::string("A")), (*list)[1]);
  // The logged size counts the selected entries, including the two that are skipped.
  EXPECT_NE(std::string::npos, log().find("FOUND COLLECTION of size 4"));

  // Something other than a layer ends the walk.
  main->selection.insert(main->selection.begin() + 1, AEGP_CollectionItem{AEGP_CollectionItemType_MASK, nullptr});
  list.reset(TarkuAEGPUtilities::getSelectedCompLayers(mainH));
  ASSERT_EQ(1u, list->size());
  EXPECT_NE(std::string::npos,
            log().find("NOT A LAYER COLLECTION.  Index=1 type=2  file=TarkuAEGPUtilities.cpp line="));
  // Covers the empty, the full and the interrupted walk together.
  EXPECT_EQ(0, host.liveCollections);

  // A null composition gives an empty list, so the result can be read like the others.
  list.reset(TarkuAEGPUtilities::getSelectedCompLayers(nullptr));
  EXPECT_TRUE(list->empty());
  EXPECT_NE(std::string::npos, log().find("TarkuAEGPUtilities::getSelectedCompLayers() - No composition specified"));
}

TEST_F(QueriesTest, ProjectStartFrameOffset) {
  // The last value is the start frame that the query returns. In frame display it is taken without
  // a warning.
  host.timeDisplay = {AEGP_TimeDisplay_FRAMES, 30, 1};
  EXPECT_EQ(1, TarkuAEGPUtilities::getProjectStartFrameOffset());
  EXPECT_EQ(std::string::npos, log().find("may not be getting the correct value"));
  // With timecode display the value is still returned, but a warning says that it may not be
  // right.
  host.timeDisplay = {AEGP_TimeDisplay_TIMECODE, 30, 0};
  EXPECT_EQ(0, TarkuAEGPUtilities::getProjectStartFrameOffset());
  EXPECT_NE(std::string::npos,
            log().find("WARNING\tgetProjectStartFrameOffset may not be getting the correct value for timecode for: [0]"));
  // The offset 5 is set so that a 0 below can only be the fallback for the failed query and not
  // the stored value.
  host.timeDisplay = {AEGP_TimeDisplay_FRAMES, 30, 5};
  host.fail("AEGP_GetProjectTimeDisplay");
  EXPECT_EQ(0, TarkuAEGPUtilities::getProjectStartFrameOffset());
  std::string text = log();
  EXPECT_NE(std::string::npos, text.find("TarkuAEGPUtilities::getProjectStartFrameOffset: Could not get the project offset"));
  // The earlier calls of log() did not use up the text, so the count covers the three queries, the
  // failed one included.
  EXPECT_EQ(3u, pqtest::countOf(text, "TarkuAEGPUtilities::getProjectStartFrameOffset returning:["));
}

TEST_F(QueriesTest, SavingACopyAndSavingAs) {
  saveProjectAs("Film.aep");
  // Copied before saving, because the check below has to compare with the path as it was then.
  const std::string own = host.projectPath;
  EXPECT_EQ(1, TarkuAEGPUtilities::saveProjectToPath("Vol:copy.aep"));
  ASSERT_EQ(1u, host.savedCopies.size());
  EXPECT_EQ("Vol:copy.aep", host.savedCopies[0]);
  // Saving a copy leaves the project attached to its own file. Saving with the dirty flag cleared,
  // as below, moves the project to the new path.
  EXPECT_EQ(own, host.projectPath);
  EXPECT_EQ(1, TarkuAEGPUtilities::saveProjectToPathAndClearDirtyFlag("Vol:new.aep"));
  EXPECT_EQ("Vol:new.aep", host.projectPath);
  host.fail("AEGP_SaveProjectToPath", 1009);
  EXPECT_EQ(0, TarkuAEGPUtilities::saveProjectToPath("Vol:copy2.aep"));
  EXPECT_NE(std::string::npos, log().find("Cannot save a temporary copy of the project. proj=Vol:copy2.aep. rc=1009 "
                                          "file=TarkuAEGPUtilities.cpp line="));
  // Without a project there is nothing to save, and the call returns 0 before a path matters.
  host.fail("AEGP_GetProjectByIndex");
  EXPECT_EQ(0, TarkuAEGPUtilities::saveProjectToPathAndClearDirtyFlag("Vol:new2.aep"));
}

// Background instances on a release-8 host reload QuickTime footage of a
// freshly opened copy; everywhere else the pass only logs.
TEST_F(QueriesTest, RepairOfALoadedProjectCopy) {
  EXPECT_EQ(A_Err_NONE, TarkuAEGPUtilities::repairProjectContents());  // only the root folder
  // The case of the extension does not count, so MOV, mov and MoV are all reloaded. Only this
  // extension is chosen; avi and mp4 stay as they are.
  const char* paths[] = {"Vol:clip.MOV", "Vol:clip.mov", "Vol:clip.MoV", "Vol:clip.avi", "Vol:movie.mp4"};
  const bool quickTime[] = {true, true, true, false, false};
  std::vector<fake::Item*> footage;
  std::vector<fake::Footage*> imported;
  for (const char* p : paths) {
    // Adding 4 skips "Vol:", so the item is named after the file alone.
    footage.push_back(host.addFootage(p + 4, p));
    imported.push_back(footage.back()->main);
  }
  host.addComp("Main");
  // Values unlike the defaults of a new item, so that an interpretation lost in the reload would
  // show.
  const AEGP_FootageInterp custom = {{1, 2, 3}, {0}, 29.97, 29.97};
  for (fake::Item* f : footage) {
    f->interp = custom;
    f->main->key.layer_id = 42;
  }
  // A reload needs both a background instance and release 8. The row that reloads comes last, so
  // the footage is untouched until then and the checks after the loop see one round of reloads.
  struct Case {
    bool foreground, release8;
    int reloads;
  } cases[] = {{true, true, 0}, {false, false, 0}, {false, true, 3}};
  for (const Case& c : cases) {
    makePlugin(c.foreground, c.release8);
    // The counts are cleared after the plug-in is made, so that only this pass is measured.
    host.resetCalls();
    EXPECT_EQ(A_Err_NONE, TarkuAEGPUtilities::repairProjectContents());
    EXPECT_EQ(c.reloads, host.calls("AEGP_NewFootage"));
  }
  for (size_t i = 0; i < footage.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    // A changed footage pointer is the sign of a reload. The path must be the same either way.
    EXPECT_EQ(quickTime[i], footage[i]->main != imported[i]);
    EXPECT_EQ(paths[i], footage[i]->main->path);
    EXPECT_EQ(42, footage[i]->main->key.layer_id);  // the layer key goes with the new import
    EXPECT_EQ(custom.il.order, footage[i]->interp.il.order);
    // The interpretation is the one set before the passes, so it survives the replacement of the
    // main footage.
    EXPECT_EQ(custom.native_fps, footage[i]->interp.native_fps);
  }
  std::string text = log();
  // The index is the position in the walk: the root folder is 0, the five footage items are 1 to
  // 5, and the composition, added last, is 6.
  EXPECT_NE(std::string::npos, text.find("Project Index:[0] Type:[Folder] Item:[Root]"));
  EXPECT_NE(std::string::npos, text.find("Project Index:[1] Type:[Footage] Item:[clip.MOV]"));
  EXPECT_NE(std::string::npos, text.find("Project Index:[6] Type:[Composition] Item:[Main]"));
  // Three passes ran over the same items, but the line appears three times in total, so the passes
  // that reload nothing do not write it.
  EXPECT_EQ(3u, pqtest::countOf(text, "Quicktime Footage item:["));

  host.fail("AEGP_NewFootage", 1004);
  // The host's error code is handed to the caller unchanged, here and in the repair pass below.
  EXPECT_EQ(1004, TarkuAEGPUtilities::reloadFootage(reinterpret_cast<AEGP_ItemH>(footage[0]), "clip.MOV"));
  EXPECT_NE(std::string::npos, log().find("Failed to make Main Footage From Item clip.MOV"));
  host.fail("AEGP_GetItemName", 1003);
  EXPECT_EQ(1003, TarkuAEGPUtilities::repairProjectContents());
  EXPECT_NE(std::string::npos, log().find("AEGP_GetItemName() failed. Rc=1003"));
}

TEST_F(QueriesTest, RemovingTheItemThatHoldsAFootage) {
  host.addComp("Main");
  fake::Item* a = host.addFootage("A", "Vol:a.mov");
  fake::Item* b = host.addFootage("B", "Vol:b.mov");
  // The handle is taken before the removal, as the item b must not be used afterwards.
  AEGP_FootageH bFootage = reinterpret_cast<AEGP_FootageH>(b->main);
  EXPECT_EQ(A_Err_NONE, TarkuAEGPUtilities::removeItemMatchingFootage(bFootage));
  // The list does not hold the root folder, so Main and A remain. Main has no footage and must not
  // be taken for a match.
  ASSERT_EQ(2u, host.items.size());
  EXPECT_EQ(a, host.items[1].get());
  // The old handle now serves only for comparison. Finding no item for it is not an error, and
  // nothing more is removed.
  EXPECT_EQ(A_Err_NONE, TarkuAEGPUtilities::removeItemMatchingFootage(bFootage));  // no match any more
  EXPECT_EQ(2u, host.items.size());
  EXPECT_NE(std::string::npos, log().find("Removing it."));
}

}  // namespace
