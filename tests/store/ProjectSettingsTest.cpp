// The project settings record: resolving its fields through the levels,
// against a stand-in for the host's template lists, and writing it back.
#include <stdlib.h>

#include "StoreTestSupport.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSConfigHelper.h"
#include "TarkuPISSFrameCacheRegistry.h"
#include "TarkuPISSMD5.h"
#include "TarkuPISSPerProjectConfig.h"
#include "TarkuProjectSettings.h"

using storetest::StoreTest;

namespace {

// The host's side, as the record sees it.
class FakeHost : public TarkuProjectSettingsHost {
 public:
  // Empty and slash-led paths return false with *posix untouched, so the tests' own "/..." project
  // paths are not converted. A colon path is: "Work:Shots:Spot.aep" becomes
  // "/Volumes/Work/Shots/Spot.aep".
  bool hostPathToPosix(const std::string& hostPath, std::string* posix) override {
    // "Volume:folder:file" -> "/Volumes/Volume/folder/file"
    if (hostPath.empty() || hostPath[0] == '/') return false;
    std::string out = "/Volumes/" + hostPath;
    // The scan starts at 9, the length of "/Volumes/", so that only the part taken from the host
    // path is rewritten.
    for (size_t i = 9; i < out.size(); ++i)
      if (out[i] == ':') out[i] = '/';
    *posix = out;
    return true;
  }
  // The order of these three lists is part of the tests: the record holds a template as its index
  // in them, so "Current Settings" is 1 and "Draft" is 2. Moving an entry changes the expected
  // numbers below.
  std::vector<std::string> getRSTemplateList() override { return {"Best Settings", "Current Settings", "Draft"}; }
  std::vector<std::string> getOMTemplateList() override { return {"Lossless", "PNG Sequence", "Still"}; }
  std::vector<std::string> getOutputNameTemplateStrings() override { return {"Comp Name", "Project and Comp"}; }
  // An unknown preset returns false and leaves *templ as it was.
  bool getOutputNameTemplate(const std::string& preset, std::string* templ) override {
    if (preset == "Comp Name") *templ = "[compName].[fileExtension]";
    else if (preset == "Project and Comp") *templ = "[projectName]_[compName].[fileExtension]";
    else return false;
    return true;
  }
  // The two render settings defaults differ on purpose, so a test can tell which was asked for: 0
  // is "Best Settings", 2 is "Draft".
  int getDefaultRSTemplateIndex() override { return 0; }
  int getProxyMovieRSTemplateIndex() override { return 2; }
  int getDefaultOMTemplateIndex() override { return 0; }
  int getStillFrameOMTemplateIndex() override { return 2; }
  // "PNG Sequence" and "Still" count as sequences, "Lossless" does not. This answer decides
  // whether a default file name gets a frame number.
  bool isOMTemplateSequenceOutput(int om) override { return om == 1 || om == 2; }
  bool updateOutputNameWithSequence(const std::string& name, bool sequence, std::string* out) override {
    *out = name;
    if (sequence) {
      // The frame number goes before the last dot, so "[compName].[fileExtension]" becomes
      // "[compName]_[########].[fileExtension]"; a name without a dot gets it at the end.
      size_t dot = out->rfind('.');
      out->insert(dot == std::string::npos ? out->size() : dot, "_[########]");
    }
    return true;
  }
  std::vector<TarkuProjectSettingsComp> getProjectCompSpecTriplets() override {
    // The last number of each entry is the mode: the proxy test expects 3 for "Title".
    return {{"Main", 11, 1}, {"Title", 12, 3}};
  }
};

class StoreProjectSettings : public StoreTest {
 protected:
  // The base fixture must run first because dir comes from it. The host is set before any record
  // is built, since a record fills its template fields while it is constructed.
  void SetUp() override {
    StoreTest::SetUp();
    TarkuPISSConfig::initializePISSConfig();
    TarkuProjectSettings::setHost(&host);
    folder = dir + "/Work/";
    ASSERT_EQ(1, PISSCreateDirectoryPath(folder.c_str()));
    // Only the path is used: no project file is made on disk at this name.
    projectPath = folder + "Spot.aep";
  }
  void TearDown() override {
    // The host pointer is static and points into this fixture, so it is cleared before the fixture
    // goes away; otherwise it would dangle into the next test.
    TarkuProjectSettings::setHost(nullptr);
    StoreTest::TearDown();
  }

  // The caller owns the returned record. 10 and 250 are the range it starts with, and they come
  // back as customStart and customEnd when no range is stored.
  TarkuProjectSettings* comp(const char* name = "Main", bool render = true, bool proxy = false) {
    return new TarkuProjectSettings(TARKU_COMP_SETTINGS, "Spot.aep", projectPath.c_str(), name, 10, 250, render,
                                    proxy, false);
  }

  // Reads the file from disk each time, so a check sees what was really written and not what a
  // record holds in memory.
  std::string projectFile() const { return testhome::readFile(folder + ".AmbrelPro2ProjectConfig.apr"); }

  FakeHost host;
  std::string folder, projectPath;
};

}  // namespace

TEST_F(StoreProjectSettings, ACompositionWithoutProjectFileTakesGlobalValuesAndFallbacks) {
  std::unique_ptr<TarkuProjectSettings> s(comp());
  EXPECT_EQ("Spot.aep", s->projectName);
  EXPECT_EQ(folder, s->projectFolder);
  // A key is the folder, "::*::" and the project name; the composition's key adds another "::*::"
  // and its own name.
  EXPECT_EQ(folder + "::*::Spot.aep", s->projectKeys->key);
  ASSERT_NE(nullptr, s->compKeys);
  EXPECT_EQ(folder + "::*::Spot.aep::*::Main", s->compKeys->key);
  EXPECT_EQ(0, s->specMode);
  EXPECT_EQ(0, s->areaToPreview);
  EXPECT_EQ(10, s->customStart);
  EXPECT_EQ(250, s->customEnd);
  EXPECT_TRUE(s->loadFramesFromCache);
  EXPECT_FALSE(s->storeFramesInCache);
  EXPECT_TRUE(s->startFromCurrentTime);
  EXPECT_TRUE(s->showCacheWarnings);
  EXPECT_FALSE(s->useSmartProxy);
  EXPECT_EQ(store + "Cache/", s->frameCacheFolder);
  EXPECT_EQ(folder, s->renderOutputPath);  // stored as "null"
  EXPECT_EQ(1, s->renderRSTemplate);       // "Current Settings"
  EXPECT_EQ(0, s->renderOMTemplate);       // "Lossless"
  EXPECT_EQ(0, s->renderOutputNameTemplate);
  EXPECT_EQ("[compName].[fileExtension]", s->renderOutputFilename);
  EXPECT_FALSE(s->renderIsSequence);
  ASSERT_TRUE(s->rsTemplates && s->omTemplates && s->outputNameTemplates);
  EXPECT_EQ(3u, s->omTemplates->size());
  // Building a record only reads: it must not leave a project file behind.
  EXPECT_FALSE(storetest::exists(folder + ".AmbrelPro2ProjectConfig.apr"));
}

TEST_F(StoreProjectSettings, StoredChoicesAndTheirBounds) {
  TarkuPISSCompKeys* keys;
  // This record is here only for its keys, which the calls below write through. It has to stay
  // alive as long as they are used.
  std::unique_ptr<TarkuProjectSettings> first(comp());
  keys = first->compKeys;
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateCompIntegerSetting(keys, "SpecPreviewAreaToPreview", 5));
  // The project's 1 differs from the plain fallback of 0, so the result shows that a rejected
  // composition value gives way to the next level and not straight to the default.
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateProjectIntegerSetting(first->projectKeys, "SpecPreviewAreaToPreview", 1));
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateCompStringSetting(keys, "SpecRenderOutputModuleTemplate", "Gone"));
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateCompStringSetting(keys, "SpecRenderRenderSettingsTemplate", "Draft"));
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateCompStringSetting(keys, "SpecRenderOutputNamePathTemplate",
                                                                   "Project and Comp"));
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateCompStringSetting(keys, "SpecRenderOutputPath", "/Out/"));
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateCompIntegerSetting(keys, "SpecPreviewCustomStart", 42));
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateProjectIntegerSetting(first->projectKeys, "SpecPreviewStoreFramesCache", 3));

  // The fields are resolved in the constructor, so a new record is needed to see the stored
  // values.
  std::unique_ptr<TarkuProjectSettings> s(comp());
  EXPECT_EQ(1, s->areaToPreview);  // the composition's 5 is out of range
  EXPECT_EQ(0, s->renderOMTemplate);  // "Gone" is no longer a host template
  EXPECT_EQ(2, s->renderRSTemplate);
  EXPECT_EQ(1, s->renderOutputNameTemplate);
  EXPECT_EQ("[projectName]_[compName].[fileExtension]", s->renderOutputFilename);
  EXPECT_EQ("/Out/", s->renderOutputPath);
  EXPECT_EQ(42, s->customStart);
  // Only the start was stored, so the end keeps the constructor's 250: the two are resolved
  // separately.
  EXPECT_EQ(250, s->customEnd);
  EXPECT_TRUE(s->storeFramesInCache);  // any non-zero value
  EXPECT_EQ(1u, storetest::countOf(log(), "An invalid value: 5 found in the persist data"));
}

TEST_F(StoreProjectSettings, ProxyValuesAndTheCompositionList) {
  std::unique_ptr<TarkuProjectSettings> s(new TarkuProjectSettings(
      TARKU_COMP_SETTINGS, "Spot.aep", projectPath.c_str(), "Main", 0, 0, true, true, true));
  char proxyMD5[kTarkuMD5NameSize], compMD5[kTarkuMD5NameSize];
  _MD5GetPrintableHash(projectPath.c_str(), proxyMD5);
  _MD5GetPrintableHash("Main", compMD5);
  // The proxy folder is built from the cache root, the MD5 of the full project path and the MD5 of
  // the composition name, and it exists once the record is built.
  EXPECT_EQ(store + "Cache/" + proxyMD5 + "/" + compMD5 + "/PROXY/", s->proxyOutputPath);
  EXPECT_TRUE(storetest::exists(s->proxyOutputPath));
  EXPECT_EQ(2, s->proxyRSTemplate);
  EXPECT_EQ(2, s->proxyOMTemplate);
  EXPECT_TRUE(s->proxyIsSequence);
  EXPECT_EQ(0, s->proxyOutputNameTemplate);
  // The proxy's output module is index 2, "Still", which the host calls a sequence, so the name
  // template gains the frame number.
  EXPECT_EQ("[compName]_[########].[fileExtension]", s->proxyOutputFilename);
  ASSERT_TRUE(s->compsAndModes);
  ASSERT_EQ(2u, s->compsAndModes->size());
  EXPECT_EQ("Title", (*s->compsAndModes)[1].name);
  EXPECT_EQ(3, (*s->compsAndModes)[1].mode);
}

TEST_F(StoreProjectSettings, FinalizingProjectSettingsWritesTheCustomRangeOnlyWhenChosen) {
  for (int area : {1, 2}) {
    // Each pass starts without a project file, so the counts below cover only what this pass
    // wrote.
    testhome::removeTree(folder + ".AmbrelPro2ProjectConfig.apr");
    std::unique_ptr<TarkuProjectSettings> s(new TarkuProjectSettings(
        TARKU_PROJECT_SETTINGS, "Spot.aep", projectPath.c_str(), "", 0, 100, false, false, false));
    EXPECT_EQ(nullptr, s->compKeys);
    s->areaToPreview = area;
    s->customStart = 5;
    s->customEnd = 50;
    s->frameCacheFolder = dir + "/FastCache/";
    s->finalize();
    const std::string text = projectFile();
    EXPECT_EQ(area == 2 ? 1u : 0u, storetest::countOf(text, "SpecPreviewCustomStart 5\n")) << area;
    EXPECT_EQ(area == 2 ? 1u : 0u, storetest::countOf(text, "SpecPreviewCustomEnd 50\n")) << area;
    EXPECT_EQ(1u, storetest::countOf(text, "SpecPreviewAreaToPreview " + std::to_string(area) + "\n"));
    EXPECT_EQ(1u, storetest::countOf(text, "DirectoryLocationOfFrameCache " + dir + "/FastCache/\n"));
    // The speculative mode is not written for a project record, which has no composition keys.
    EXPECT_EQ(0u, storetest::countOf(text, "AmbrelProSpeculativeMode"));
  }
  // The project's cache root is in the registry.
  TarkuPISSFrameCacheRegistry registry;
  char* root = nullptr;
  ASSERT_EQ(1, registry.GetItem(&root, projectPath.c_str(), "PathToCache"));
  EXPECT_EQ(dir + "/FastCache/", root);
  // GetItem hands over a malloc'ed string, which the caller frees.
  free(root);
}

TEST_F(StoreProjectSettings, FinalizingCompositionSettingsAndReadingThemBack) {
  {
    // The inner block destroys this record before the next one is built, so the values read back
    // can come only from the store.
    std::unique_ptr<TarkuProjectSettings> s(comp("Main", true, true));
    s->specMode = 2;
    s->areaToPreview = 2;
    s->customStart = 20;
    s->customEnd = 30;
    s->renderOMTemplate = 1;
    s->renderIsSequence = true;
    // Five # signs, where the host would insert eight, show that a stored name comes back as it is
    // and is not built again from the template.
    s->renderOutputFilename = "shot_[#####].png";
    s->renderOutputPath = "/Out/Renders/";
    s->finalize();
  }
  const std::string text = projectFile();
  EXPECT_EQ(0u, text.find("apr-version:1\n"));
  // The index 1 set above is written as the template's name, so a stored choice does not depend on
  // the order of the host's list.
  EXPECT_NE(std::string::npos, text.find("string\tSpecRenderOutputModuleTemplate PNG Sequence\n"));
  EXPECT_NE(std::string::npos, text.find("int\tSpecRenderSequenceFileOutput 1\n"));
  EXPECT_NE(std::string::npos, text.find("string\tSpecProxyRenderSettingsTemplate Draft\n"));

  std::unique_ptr<TarkuProjectSettings> s(comp("Main", true, true));
  EXPECT_EQ(2, s->specMode);
  EXPECT_EQ(2, s->areaToPreview);
  EXPECT_EQ(20, s->customStart);
  EXPECT_EQ(30, s->customEnd);
  EXPECT_EQ(1, s->renderOMTemplate);
  EXPECT_TRUE(s->renderIsSequence);
  EXPECT_EQ("shot_[#####].png", s->renderOutputFilename);
  EXPECT_EQ("/Out/Renders/", s->renderOutputPath);
  // Other compositions keep their own values.
  std::unique_ptr<TarkuProjectSettings> title(comp("Title"));
  EXPECT_EQ(0, title->specMode);
}

TEST_F(StoreProjectSettings, EqualityAndCacheWarnings) {
  std::unique_ptr<TarkuProjectSettings> a(comp()), b(comp());
  EXPECT_TRUE(a->isEqual(b.get()));
  b->renderOutputPath = "/Elsewhere/";
  b->specMode = 3;
  // The output path and the mode do not count for equality; the output file name and the
  // composition do.
  EXPECT_TRUE(a->isEqual(b.get()));
  b->renderOutputFilename = "other.mov";
  EXPECT_FALSE(a->isEqual(b.get()));
  EXPECT_FALSE(a->isEqual(nullptr));
  std::unique_ptr<TarkuProjectSettings> title(comp("Title"));
  EXPECT_FALSE(a->isEqual(title.get()));

  EXPECT_EQ(1, TarkuPISSConfigHelper::isCacheCheckingMode(a.get()));
  a->showCacheWarnings = false;
  EXPECT_EQ(0, TarkuPISSConfigHelper::isCacheCheckingMode(a.get()));
  // The record's flag is turned on again so that the global setting is the only thing that can
  // switch the check off. Both must be on.
  a->showCacheWarnings = true;
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateGlobalIntegerSetting("ShowCacheManagementWarnings", 0));
  EXPECT_EQ(0, TarkuPISSConfigHelper::isCacheCheckingMode(a.get()));
}

TEST_F(StoreProjectSettings, HostPathsAndMissingHostServices) {
  std::unique_ptr<TarkuProjectSettings> hfs(new TarkuProjectSettings(
      TARKU_COMP_SETTINGS, "Spot.aep", "Work:Shots:Spot.aep", "Main", 0, 0, false, false, false));
  EXPECT_EQ("/Volumes/Work/Shots/", hfs->projectFolder);

  TarkuProjectSettings::setHost(nullptr);
  std::unique_ptr<TarkuProjectSettings> s(comp("Main", true, false));
  EXPECT_FALSE(s->rsTemplates);
  EXPECT_EQ("Main", s->renderOutputFilename);  // nothing to make it from
  // Without template lists the record is still written in part: the mode is stored, the output
  // file name is left out and the log says why.
  s->finalize();
  EXPECT_NE(std::string::npos, log().find("Template information has not been queried"));
  EXPECT_EQ(0u, storetest::countOf(projectFile(), "SpecRenderOutputFilename"));
  EXPECT_EQ(1u, storetest::countOf(projectFile(), "AmbrelProSpeculativeMode"));

  // No composition name: no composition keys, nothing written for it.
  std::unique_ptr<TarkuProjectSettings> noComp(comp(""));
  EXPECT_EQ(nullptr, noComp->compKeys);
  EXPECT_NE(std::string::npos, log().find("changeCompData called with an empty or NULL compName"));
  noComp->finalizeComp();
  EXPECT_NE(std::string::npos, log().find("finalizeComp called with NULL comp keys"));
}
