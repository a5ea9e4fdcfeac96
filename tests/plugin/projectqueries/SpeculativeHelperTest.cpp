// Speculative modes, the precomposition proxy switch, the remembered
// project, the preview range test, and project settings records built on
// the host services of the project utilities.
#include <memory>

#include "PlatformUtilities.h"
#include "QueriesTestSupport.h"
#include "TarkuAEGPUtilities.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSConfigHelper.h"
#include "TarkuPISSProjectKeys.h"
#include "TarkuProjectSettings.h"
#include "TarkuProjectSettingsHostImpl.h"
#include "Tarku_SpeculativePreviewAEGPHelper.h"

namespace {

using pqtest::QueriesTest;

// The setting name setMode writes at all three levels; a log line expected below repeats it as a
// literal, so the two must change together.
const char kMode[] = "AmbrelProSpeculativeMode";

// Adds to the base fixture one composition, one footage item and a way to store modes at each
// level, so that tests can check which level an answer came from.
class SpeculativeTest : public QueriesTest {
 protected:
  void SetUp() override {
    // The base must go first: it points XDG_DATA_HOME at the test's temporary folder before the
    // configuration is initialized, and creates the plug-in.
    QueriesTest::SetUp();
    TarkuPISSConfig::initializePISSConfig();
    main = host.addComp("Main");
    // Times are value over scale: the work area starts at 50/25 = 2 s and lasts 25/25 = 1 s. The
    // record test below expects this as frames 50 to 74.
    main->workStart = {50, 25};
    main->workDuration = {25, 25};
    // An item that is not a composition, for the case where something else is active.
    clip = host.addFootage("Clip", "Vol:clip.mov");
  }
  void TearDown() override {
    // Detaches the host services some tests install before the base class deletes the plug-in; it
    // is also done for tests that installed none.
    TarkuProjectSettings::setHost(nullptr);
    QueriesTest::TearDown();
  }

  // Stores the mode at the global (no project), project or composition level.
  void setMode(const std::string& projectName, const std::string& folder, const char* comp, int mode) {
    // An empty project name selects the global level, where folder and comp are ignored; after
    // that a null comp selects the project level. Storing again at the same level replaces the
    // value, which the tests rely on.
    if (projectName.empty()) {
      // A failed ASSERT in a helper leaves just the helper: the failure is recorded, but the
      // calling test goes on.
      ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateGlobalIntegerSetting(kMode, mode));
      return;
    }
    TarkuPISSProjectKeys project(projectName.c_str(), folder.c_str(), true);
    if (!comp) {
      ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateProjectIntegerSetting(&project, kMode, mode));
      return;
    }
    TarkuPISSCompKeys keys;
    // The composition's key contains its project's key, so equal composition names in two projects
    // stay apart. keys.project points at the local project object, which must outlive the store
    // call.
    keys.key = project.key + TARKU_PISS_KEY_SEPARATOR + comp;
    keys.name = comp;
    keys.project = &project;
    ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateCompIntegerSetting(&keys, kMode, mode));
  }

  // Ends in a slash, the form in which the project keys report their folder.
  std::string projects() const { return dir + "/projects/"; }

  // Raw pointers handed out by the fake host; the fixture does not delete them. Tests also cast
  // main to the host's item and composition handles.
  fake::Item* main;
  fake::Item* clip;
};

TEST_F(SpeculativeTest, ModeOfTheActiveComposition) {
  saveProjectAs("Film.aep");
  host.active = main;
  // The three levels get the different values 0, 1 and 2, so the number returned tells which level
  // supplied it.
  setMode("", "", nullptr, 0);
  setMode("Film.aep", projects(), nullptr, 1);
  setMode("Film.aep", projects(), "Main", 2);
  EXPECT_EQ(2, SpeculativeOperationsHelper::determineActiveSpecMode(true, false));
  EXPECT_EQ(0, SpeculativeOperationsHelper::determineActiveSpecMode(false, false));  // not the project's 1
  EXPECT_NE(std::string::npos, log().find("Spec Render set for this conmp but spec render mode is OFF"));
  // With the first flag off and the second on, the stored 2 is answered as 3.
  EXPECT_EQ(3, SpeculativeOperationsHelper::determineActiveSpecMode(false, true));
  EXPECT_EQ(2, SpeculativeOperationsHelper::determineSpecModeForComp("Main"));  // no rules applied
  // "Other" has no entry of its own, so the project's 1 applies and not the global 0.
  EXPECT_EQ(1, SpeculativeOperationsHelper::determineSpecModeForComp("Other"));

  setMode("Film.aep", projects(), "Main", 9);  // out of bounds: passed over
  EXPECT_EQ(1, SpeculativeOperationsHelper::determineActiveSpecMode(true, false));
  setMode("Film.aep", projects(), "Main", 3);
  // A valid 3 with the second flag off becomes 0. Unlike the out-of-bounds 9 before it, it does
  // not fall through to the project's 1.
  EXPECT_EQ(0, SpeculativeOperationsHelper::determineActiveSpecMode(true, false));
  EXPECT_NE(std::string::npos, log().find("Precomp Proxy set for this comp but precomp proxy mode is OFF"));

  host.active = clip;  // only the project and global levels
  // The 3 stored for "Main" plays no part while footage is active.
  EXPECT_EQ(1, SpeculativeOperationsHelper::determineActiveSpecMode(true, false));
  EXPECT_NE(std::string::npos,
            log().find("There are no comp specific settings for: AmbrelProSpeculativeMode"));
}

TEST_F(SpeculativeTest, UntitledProjectsCountUnderTheDefaultPath) {
  host.active = main;
  char hostPath[260];
  PlatformUtilities::assignDefaultProjectPath(hostPath, sizeof hostPath);
  char posix[1024];
  // The default path comes in the host's form, while the settings are stored under a POSIX folder,
  // so it has to be converted first.
  ASSERT_EQ(0, PlatformUtilities::CFMToPosix(hostPath, posix, sizeof posix));
  std::string folder = posix;
  // Cuts after the last slash and keeps it: "/a/b/c.aep" becomes "/a/b/".
  folder = folder.substr(0, folder.rfind('/') + 1);
  setMode("", "", nullptr, 0);
  // Global 0 against composition 1: the 1 expected next can come just from the entry under the
  // default folder and name.
  setMode("Untitled Project.aep", folder, "Main", 1);
  EXPECT_EQ(1, SpeculativeOperationsHelper::determineActiveSpecMode(true, false));
  // Never saved: no project keys, so no proxy switch to read or set.
  EXPECT_EQ(nullptr, SpeculativeOperationsHelper::constructActiveProjectKeys());
  // Setting the switch has no effect here; the read that follows still gives false.
  SpeculativeOperationsHelper::setProjectLevelSpecProxyMode(true);
  EXPECT_FALSE(SpeculativeOperationsHelper::getProjectLevelSpecProxyMode());
  EXPECT_NE(std::string::npos, log().find("There are no project specific settings\n"));
  EXPECT_EQ(nullptr, SpeculativeOperationsHelper::constructCompProjectSettings());
  EXPECT_NE(std::string::npos, log().find("WARNING\tProjectPath is empty.  User needs to save the project first for the "
                                          "settings to work"));
}

TEST_F(SpeculativeTest, ProjectLevelProxySwitch) {
  saveProjectAs("Film.aep");
  // The caller owns the returned keys. They split the host's path into the file name and a POSIX
  // folder, as the next checks show.
  std::unique_ptr<TarkuPISSProjectKeys> keys(SpeculativeOperationsHelper::constructActiveProjectKeys());
  ASSERT_NE(nullptr, keys);
  EXPECT_EQ("Film.aep", keys->name);
  EXPECT_EQ(projects(), keys->path);
  EXPECT_FALSE(SpeculativeOperationsHelper::getProjectLevelSpecProxyMode());
  SpeculativeOperationsHelper::setProjectLevelSpecProxyMode(true);
  EXPECT_TRUE(SpeculativeOperationsHelper::getProjectLevelSpecProxyMode());
  SpeculativeOperationsHelper::setProjectLevelSpecProxyMode(false);
  EXPECT_FALSE(SpeculativeOperationsHelper::getProjectLevelSpecProxyMode());
  std::string text = log();
  // This singleton has neither an event history nor a UI manager.
  EXPECT_NE(std::string::npos, text.find("Event History does not exist. Unable to add: [0] [Precomp Proxies Enabled] []"));
  EXPECT_NE(std::string::npos, text.find("Event History does not exist. Unable to add: [0] [Precomp Proxies Disabled] []"));
  // The switch was set twice, yet the message is expected once, so just one of the two changes
  // tries to enqueue an event.
  EXPECT_EQ(1u, pqtest::countOf(text, "UI Manager does not exist. Unable to enqueue VexoIPCEvent"));
  // Without a code of its own, fail() makes the host call return 1001, the rc in the expected log
  // line.
  host.fail("AEGP_GetProjectName");
  EXPECT_EQ(nullptr, SpeculativeOperationsHelper::constructActiveProjectKeys());
  EXPECT_NE(std::string::npos, log().find("getProjectLevelSpecProxyMode() had problems.  rc=1001 "
                                          "file=Tarku_SpeculativePreviewAEGPHelper.cpp line="));
}

TEST_F(SpeculativeTest, RememberedProject) {
  // The remembered path is kept between calls without any object of this fixture, so one from an
  // earlier test in the same process could still be there.
  SpeculativeOperationsHelper::clearActiveProjPath();
  EXPECT_TRUE(SpeculativeOperationsHelper::isActiveProjDifferentThanStoredOne());  // nothing remembered
  saveProjectAs("Film.aep");
  // The path is remembered although the answer is 0, as the next check proves; with an active
  // composition the answer is 1.
  EXPECT_EQ(0, SpeculativeOperationsHelper::storeActiveProjPath());  // no active composition
  EXPECT_FALSE(SpeculativeOperationsHelper::isActiveProjDifferentThanStoredOne());
  saveProjectAs("Other.aep");
  EXPECT_TRUE(SpeculativeOperationsHelper::isActiveProjDifferentThanStoredOne());
  host.active = main;
  EXPECT_EQ(1, SpeculativeOperationsHelper::storeActiveProjPath());
  host.fail("AEGP_GetProjectPath", 1006);
  // The stored project is the open one, but the failing path query makes it count as different.
  EXPECT_TRUE(SpeculativeOperationsHelper::isActiveProjDifferentThanStoredOne());
  // Here the host's own error code is returned in place of 0 or 1.
  EXPECT_EQ(1006, SpeculativeOperationsHelper::storeActiveProjPath());
  EXPECT_TRUE(SpeculativeOperationsHelper::isActiveProjDifferentThanStoredOne());
  // Passing A_Err_NONE lifts the failure, so the untitled case runs on a working host.
  host.fail("AEGP_GetProjectPath", A_Err_NONE);
  host.projectName.clear();
  host.projectPath.clear();  // untitled: the default path is remembered
  EXPECT_EQ(1, SpeculativeOperationsHelper::storeActiveProjPath());
  EXPECT_FALSE(SpeculativeOperationsHelper::isActiveProjDifferentThanStoredOne());
}

TEST_F(SpeculativeTest, PreviewRangeChanges) {
  // The same fake object stands behind both handles.
  AEGP_ItemH item = reinterpret_cast<AEGP_ItemH>(main);
  AEGP_CompH comp = reinterpret_cast<AEGP_CompH>(main);
  // Equal to the work area set up by the fixture, so the first case differs in nothing and expects
  // no change.
  const A_Time start = {50, 25}, duration = {25, 25};
  struct Case {
    SPEC_PREVIEW_MODE mode;
    A_Time current, start, duration;
    // check asks for the current time to be compared as well; changed is the expected answer. The
    // whole-composition case passes another start and time with check off and still expects no
    // change.
    bool check, changed;
    // Null where no log text is looked for. The log is not emptied between cases, so a text
    // repeated in a later case would be found from the earlier one and prove nothing.
    const char* line;
  } cases[] = {
      {SPEC_PREVIEW_WORK_AREA, start, start, duration, true, false, nullptr},
      {SPEC_PREVIEW_WORK_AREA, {51, 25}, start, duration, true, true, "Item current time has changed. "},
      {SPEC_PREVIEW_WORK_AREA, {100, 50}, start, duration, true, true, nullptr},  // same time, other scale
      {SPEC_PREVIEW_WHOLE_COMP, {51, 25}, {0, 25}, duration, false, false, nullptr},
      {SPEC_PREVIEW_WORK_AREA, {51, 25}, {0, 25}, duration, false, true, "Item work area starting point has changed. "},
      {SPEC_PREVIEW_WORK_AREA, start, start, {24, 25}, false, true, "Item work area duration changed. "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.changed, SpeculativeOperationsHelper::hasPreviewRangeChanged(item, comp, c.mode, c.current, c.start,
                                                                             c.duration, c.check));
    if (c.line) {
      EXPECT_NE(std::string::npos, log().find(c.line)) << c.line;
    }
  }
  host.fail("AEGP_GetItemCurrentTime");
  // When the host can't give the current time the answer is "changed", even in whole-composition
  // mode.
  EXPECT_TRUE(SpeculativeOperationsHelper::hasPreviewRangeChanged(item, comp, SPEC_PREVIEW_WHOLE_COMP, start, start,
                                                                   duration, true));
  EXPECT_NE(std::string::npos,
            log().find("Cannot get the item current time. Assuming item current time has changed.  rc=1001"));
}

// The record of the active composition, resolved against the host's
// template lists through the project utilities.
TEST_F(SpeculativeTest, CompositionSettingsRecordOnTheHostsTemplates) {
  TarkuProjectSettingsHostImpl::install();
  saveProjectAs("Film.aep");
  // The project is saved this time, so the missing composition is the reason for null, with a
  // message different from that of an unsaved project.
  EXPECT_EQ(nullptr, SpeculativeOperationsHelper::constructCompProjectSettings());
  EXPECT_NE(std::string::npos,
            log().find("There is no active Composition. Unable to determine composition settings."));
  host.active = main;
  const std::string om = fake::omSection(false);
  host.setData("Render Settings Preference Section v5", "Render Settings List", fake::rsListValue({"Best", "Draft"}));
  // Points at "Draft", the second entry, which the record must then report as renderRSTemplate 1.
  host.setLong("Render Settings Preference Section v5", "Default RS Index", 1);
  host.setData(om, fake::omListKey(false), fake::omListValue({"Lossless", "PNG Sequence"}, false));
  // The default module 0 becomes the render template and the still-frame module 1 the proxy
  // template in the record.
  host.setLong(om, "Default OM Index", 0);
  host.setLong(om, "Still Frame OM Index", 1);
  host.setData(fake::fileOptionsSection(false), "Output File Options ID # 0", std::string("MooV"));
  host.setData(fake::fileOptionsSection(false), "Output File Options ID # 1", std::string("PNGf"));
  // The length is given because the value holds null characters: 9 + 1 for the name, 26 + 1 for
  // the template, 37 in all. Without it the string would end after "Comp Name".
  host.setData("Output File Name Template Presets Section", "000",
               std::string("Comp Name\0[compName].[fileExtension]\0", 37));
  // Makes "Lossless" count as a movie; "PNGf" is not added, so "PNG Sequence" counts as a
  // sequence.
  plugin->movieFileKinds().insert("MooV");
  setMode("Film.aep", projects(), "Main", 1);
  TarkuPISSProjectKeys project("Film.aep", projects().c_str(), true);
  TarkuPISSCompKeys keys;
  keys.key = project.key + TARKU_PISS_KEY_SEPARATOR + "Main";
  keys.name = "Main";
  keys.project = &project;
  TarkuPISSConfigHelper::addOrUpdateCompStringSetting(&keys, "SpecRenderOutputModuleTemplate", "Gone");

  std::unique_ptr<TarkuProjectSettings> record(SpeculativeOperationsHelper::constructCompProjectSettings());
  ASSERT_NE(nullptr, record);
  EXPECT_EQ(TARKU_COMP_SETTINGS, record->type);
  EXPECT_EQ("Film.aep", record->projectName);
  EXPECT_EQ(projects(), record->projectFolder);
  EXPECT_EQ("Main", record->compName);
  EXPECT_EQ(50, record->compStart);
  // The end frame is inclusive: 50 + 25 - 1 = 74.
  EXPECT_EQ(74, record->compEnd);
  EXPECT_EQ(1, record->specMode);
  ASSERT_NE(nullptr, record->rsTemplates);
  EXPECT_EQ(std::vector<std::string>({"Best", "Draft"}), *record->rsTemplates);
  EXPECT_EQ(1, record->renderRSTemplate);
  EXPECT_EQ(std::vector<std::string>({"Lossless", "PNG Sequence"}), *record->omTemplates);
  EXPECT_EQ(0, record->renderOMTemplate);  // "Gone" is not among the host's templates
  EXPECT_FALSE(record->renderIsSequence);
  EXPECT_EQ(1, record->proxyOMTemplate);
  EXPECT_TRUE(record->proxyIsSequence);
  EXPECT_EQ(std::vector<std::string>({"Comp Name"}), *record->outputNameTemplates);
  EXPECT_EQ("[compName].[fileExtension]", record->renderOutputFilename);
  // The proxy module is a sequence, and its file name carries a frame number field that the render
  // name lacks.
  EXPECT_EQ("[compName]_[########].[fileExtension]", record->proxyOutputFilename);
  EXPECT_EQ(nullptr, record->compsAndModes);

  // With the GUI data: the project's compositions and their modes.
  TarkuProjectSettings gui(TARKU_PROJECT_SETTINGS, "Film.aep", host.projectPath.c_str(), "", 0, 0, false, false, true);
  ASSERT_NE(nullptr, gui.compsAndModes);
  // The footage item "Clip" is not listed, so one entry remains.
  ASSERT_EQ(1u, gui.compsAndModes->size());
  EXPECT_EQ("Main", (*gui.compsAndModes)[0].name);
  EXPECT_EQ(main->id, (*gui.compsAndModes)[0].itemId);
  EXPECT_EQ(1, (*gui.compsAndModes)[0].mode);
}

// Every project name the host holds (47 characters in its 48-byte buffer)
// reaches the composition settings whole.
TEST_F(SpeculativeTest, LongestProjectNameGetsItsCompositionSettings) {
  TarkuProjectSettingsHostImpl::install();
  host.active = main;
  // 47 characters and the terminator fill the 48 bytes exactly; 46 is the length just below that
  // limit.
  for (size_t length : {46u, 47u}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 4, 'n') + ".aep";
    saveProjectAs(name);
    // The mode is stored under the full name, so a name cut by even one character would form
    // another key and the 2 would not be found.
    setMode(name, projects(), "Main", 2);
    std::unique_ptr<TarkuProjectSettings> record(SpeculativeOperationsHelper::constructCompProjectSettings());
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(name, record->projectName);
    EXPECT_EQ(2, record->specMode);
  }
}

}  // namespace
