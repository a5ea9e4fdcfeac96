// The Commit To Disk settings dialog off-screen, answered by script: the
// default file name from the layer numbers and the chosen preset, the
// frame-number field following the output-module template, the "V" menu
// replacing the whole name, the save panel's folder and typed name, and
// Cancel leaving the record as it was.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DialogTestHost.h"
#include "DialogTestSupport.h"
#include "PlatformUtilities.h"
#include "TarkuCommitToDiskPrefsCarbon.h"
#include "Tarku_CommitToDiskSettings.h"

namespace {

class CommitToDiskDialog : public dialogtest::OffscreenDialogs {
 protected:
  void SetUp() override {
    OffscreenDialogs::SetUp();
    TarkuSettingsDialogHost::set(&host);
  }
  void TearDown() override {
    TarkuSettingsDialogHost::set(nullptr);
    OffscreenDialogs::TearDown();
  }
  std::unique_ptr<TarkuCommitToDiskSettings> makeRecord(int om) {
    std::unique_ptr<TarkuCommitToDiskSettings> r(new TarkuCommitToDiskSettings(
        "Disk:Work:Show.aep", dialogtest::kPresets, dialogtest::kRSTemplates, 0, dialogtest::kOMTemplates, om));
    r->firstLayer = 3;
    r->lastLayer = 7;
    return r;
  }
  // Shows the dialog with the answers and returns its result.
  int show(TarkuCommitToDiskSettings* r, std::string* fileName = nullptr, std::string* shown = nullptr) {
    TarkuCommitToDiskPrefsCarbon* d = TarkuCommitToDiskPrefsCarbon::instance();
    EXPECT_EQ(d, TarkuCommitToDiskPrefsCarbon::instance());
    const int result = d->displayWindow(nullptr, r);
    if (fileName) *fileName = d->fileName();
    if (shown) *shown = d->displayName();
    return result;
  }
  dialogtest::FakeDialogHost host;
  const std::string kTitle = "host | Ambrel Pro - Commit-To-Disk Settings | ";
};

TEST_F(CommitToDiskDialog, DefaultNameFollowsTheLayersPresetAndTemplate) {
  struct Case {
    int om;
    const char* steps;
    const char* fileName;
    const char* shown;
  } cases[] = {
      {0, "snapshot=ctd-settings-movie; press=Start", "Layers 3 - 7 [compName].[fileExtension]",
       "Layers 3 - 7 Main.mov"},
      {1, "snapshot=ctd-settings-sequence; press=Start", "Layers 3 - 7 [compName]_[#####].[fileExtension]",
       "Layers 3 - 7 Main_[#####].tif"},
      // A sequence module chosen in the pop-up adds the field; a movie
      // module removes it again; the rest of the name stays.
      {0, "popup=1:2; press=Start", "Layers 3 - 7 [compName]_[#####].[fileExtension]", nullptr},
      {1, "popup=1:1; popup=0:2; press=Start", "Layers 3 - 7 [compName].[fileExtension]", nullptr},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TarkuCommitToDiskSettings> r = makeRecord(c.om);
    answer(kTitle + c.steps);
    std::string fileName, shown;
    EXPECT_EQ(1, show(r.get(), &fileName, &shown)) << c.steps;
    EXPECT_EQ(c.fileName, r->outputFileName) << c.steps;
    if (c.shown) { EXPECT_EQ(c.shown, shown) << c.steps; }
    EXPECT_EQ("Disk:Work:", r->outputFolder);
  }
  std::unique_ptr<TarkuCommitToDiskSettings> r = makeRecord(0);
  answer(kTitle + "popup=0:2; popup=1:3; press=Start");
  EXPECT_EQ(1, show(r.get()));
  EXPECT_EQ(1, r->rsIndex);
  EXPECT_EQ(2, r->omIndex);
  EXPECT_EQ(std::string::npos, recordText().find("unanswered")) << recordText();
}

TEST_F(CommitToDiskDialog, PresetMenuSavePanelAndCancel) {
  // Item 3 of "V" is the second preset: the whole name is replaced, and
  // "[projectName]" becomes the project's name without ".aep" at Start.
  std::unique_ptr<TarkuCommitToDiskSettings> r = makeRecord(1);
  answer(kTitle + "click=id:808; snapshot=ctd-settings-preset; press=Start");
  answer("host | menu ~ Project Name | pick=item:3");
  EXPECT_EQ(1, show(r.get()));
  EXPECT_EQ("Show_[compName]_[#####].[fileExtension]", r->outputFileName);

  // The divider (item 2) chooses nothing.
  r = makeRecord(0);
  answer(kTitle + "click=id:808; press=Start");
  answer("host | menu ~ Project Name | pick=item:2");
  EXPECT_EQ(1, show(r.get()));
  EXPECT_EQ("Layers 3 - 7 [compName].[fileExtension]", r->outputFileName);

  // A typed name without an extension gets one; the folder is stored in
  // the host's path form.
  const std::string out = testhome::makeTempDir("out");
  r = makeRecord(1);
  answer(kTitle + "click=link; press=Start");
  answer("host | Output Committed Layers To: | choose=" + out + "/Typed");
  EXPECT_EQ(1, show(r.get()));
  EXPECT_EQ("Typed_[#####].[fileExtension]", r->outputFileName);
  char hfs[1024] = {0};
  ASSERT_TRUE(PlatformUtilities::PosixToCFM(out.c_str(), hfs, sizeof hfs));
  EXPECT_EQ(std::string(hfs) + ":", r->outputFolder);
  EXPECT_EQ(std::string(hfs) + ":Typed_[#####].[fileExtension]", r->getFullOutputPath());

  // Cancel leaves the record as it was, whatever was chosen.
  r = makeRecord(0);
  answer(kTitle + "popup=0:2; popup=1:2; click=link; press=Cancel");
  answer("host | Output Committed Layers To: | choose=" + out + "/Other");
  EXPECT_EQ(2, show(r.get()));
  EXPECT_EQ("", r->outputFileName);
  EXPECT_EQ("Disk:Work:", r->outputFolder);
  EXPECT_EQ(0, r->rsIndex);
  EXPECT_EQ(0, r->omIndex);
  EXPECT_EQ(std::string::npos, recordText().find("unanswered")) << recordText();
  delete TarkuCommitToDiskPrefsCarbon::instance();
}

}  // namespace
