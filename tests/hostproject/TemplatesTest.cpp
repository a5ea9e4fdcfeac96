// Render templates in the preferences, read the way the plug-in reads them,
// the output formats and the FourCC files shipped with the plug-in.
#include <gtest/gtest.h>
#include <string.h>

#include "AmbrelOutputOptions.h"
#include "HostProjectTestSupport.h"
#include "Preferences.h"
#include "RenderTemplates.h"
#include "TestHome.h"

using namespace comphost;
using hptest::Suites;

namespace {

// The plug-in's reading of the output-module list, written here on its own
// from the rules: a marker, then the name from the first byte of 32 or more
// after the marker's second byte; "_HIDDEN" names are left out.
std::vector<std::string> pluginOMList(const std::string& v, bool release8) {
  // The explicit lengths keep the zero bytes inside the markers; without them the R7 marker would
  // end after its first byte, "\x02".
  const std::string marker = release8 ? std::string("\x03\0\0\0\0\0\x08", 7) : std::string("\x02\0\x03", 3);
  std::vector<std::string> names;
  bool inName = false;
  std::string name;
  for (size_t pos = 0; pos < v.size();) {
    if (!inName) {
      // The strict comparison asks for at least one byte after the marker, so a marker that closes
      // the value starts no name.
      if (pos + marker.size() < v.size() && v.compare(pos, marker.size(), marker) == 0) {
        inName = true;
        // The step of 2 lands inside the marker, and the loop then passes the rest of it and any
        // further bytes below 32. For 02 00 03 it lands on the 03 and skips that too. The unsigned
        // cast matters where char is signed: the first byte of a UTF-8 letter would otherwise be
        // negative and be skipped.
        pos += 2;
        while (pos < v.size() && static_cast<unsigned char>(v[pos]) < 32) ++pos;
        continue;
      }
      ++pos;
      continue;
    }
    if (v[pos] != '\0') {
      name += v[pos];
    } else {
      // A hidden name is dropped but the scan goes on, so visible names after it are still found.
      // A name with no zero byte before the end of the value is not reported at all.
      if (!name.empty() && name.find("_HIDDEN") == std::string::npos) names.push_back(name);
      name.clear();
      inName = false;
    }
    ++pos;
  }
  return names;
}

// The render-settings list: names at 126, 576, ...; a zero byte there ends it.
std::vector<std::string> pluginRSList(const std::string& v) {
  std::vector<std::string> names;
  // The first byte of each 450-byte step decides whether the list goes on, so an empty name hides
  // everything after it.
  for (size_t at = 126; at < v.size() && v[at] != '\0'; at += 450) {
    std::string name(v.c_str() + at);
    // Unlike the output-module list, a hidden name ends this list, so visible settings must come
    // before hidden ones. A one-byte name is passed over without ending it.
    if (name.find("_HIDDEN") != std::string::npos) break;
    if (name.size() >= 2) names.push_back(name);
  }
  return names;
}

// Writer and reader are checked against each other: the default templates give the expected names,
// and the two readers above extract the actual ones from the preference bytes of a new host, for
// both releases.
TEST(Templates, DefaultsReadAsThePluginReadsThem) {
  for (Release release : {Release::R7_0_1, Release::R8}) {
    SCOPED_TRACE(int(release));
    auto h = hptest::makeHost(release);
    Preferences& prefs = (*h)->prefs();
    TemplateKeys keys = TemplateKeys::forRelease(release);
    EXPECT_EQ(release == Release::R8 ? "Output Module Preference Section v9" : "Output Module Preference Section v8",
              keys.omSection);
    const PrefValue* om = prefs.get(keys.omSection, keys.omList);
    const PrefValue* rs = prefs.get(TemplateKeys::kRSSection, TemplateKeys::kRSList);
    // Both values are dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(om && rs);
    TemplateSet defaults = defaultTemplates(Language::English);
    std::vector<std::string> visible;
    for (const auto& t : defaults.outputModules) {
      if (t.name.find("_HIDDEN") == std::string::npos) visible.push_back(t.name);
    }
    EXPECT_EQ(visible, pluginOMList(om->bytes, release == Release::R8));
    // The other release's marker finds nothing.
    EXPECT_TRUE(pluginOMList(om->bytes, release != Release::R8).empty());
    std::vector<std::string> rsNames;
    for (const auto& t : defaults.renderSettings) rsNames.push_back(t.name);
    EXPECT_EQ(rsNames, pluginRSList(rs->bytes));
    // Each visible template's FourCC under its position.
    for (size_t i = 0; i < visible.size(); ++i) {
      // The number in the key counts visible templates from 0. The same number indexes the full
      // default list below, which works as long as hidden defaults stand after the visible ones.
      const PrefValue* opts = prefs.get(keys.fileOptionsSection, "Output File Options ID # " + std::to_string(i));
      ASSERT_NE(nullptr, opts) << i;
      EXPECT_EQ(defaults.outputModules[i].format, opts->bytes.substr(0, 4));
      EXPECT_NE(nullptr, findOutputFormat(opts->bytes.substr(0, 4)));
    }
    // Output-name presets "000", ...: name NUL template NUL.
    const PrefValue* preset = prefs.get(TemplateKeys::kPresetSection, "001");
    ASSERT_NE(nullptr, preset);
    // The length is needed because the value holds zero bytes: 26 characters and a NUL, then 40
    // characters and a NUL, make 68.
    EXPECT_EQ(std::string("Project Name and Comp Name\0[projectName]_[compName].[fileExtension]\0", 68),
              preset->bytes);
  }
}

TEST(Templates, HiddenTemplatesGoLastAndIndexesFollow) {
  TemplateSet set = defaultTemplates(Language::German);
  OutputModuleTemplate hidden;
  hidden.name = "First_HIDDEN";
  // Inserting at the front moves every other template up by one, so a default index set before
  // this line would mean a different template.
  set.outputModules.insert(set.outputModules.begin(), hidden);
  set.defaultOM = 2;  // "PNG Sequence" before the reordering
  std::string error;
  ASSERT_TRUE(checkTemplates(set, &error)) << error;
  Preferences prefs;
  writeTemplates(prefs, Release::R7, set);
  TemplateSet read;
  ASSERT_TRUE(readTemplates(prefs, Release::R7, &read, &error)) << error;
  ASSERT_EQ(set.outputModules.size(), read.outputModules.size());
  // Second from the end, not last: one more template of the default set still follows it after the
  // reordering.
  EXPECT_EQ("First_HIDDEN", read.outputModules[read.outputModules.size() - 2].name);
  // The default is looked up by name because its number has to change: with the hidden entry gone
  // from the front, index 2 would point one template too far.
  EXPECT_EQ("PNG Sequence", read.outputModules[size_t(read.defaultOM)].name);
  EXPECT_EQ("Sequenz f\xC3\xBCr mehrere Rechner", read.outputModules[4].name);
  EXPECT_EQ("RAWs", read.outputModules[4].format);
  // Fewer presets than before: the stale keys go.
  set.namePresets.resize(1);
  // Writing into the same preferences is the point here, since a fresh object would have no "001"
  // to remove.
  writeTemplates(prefs, Release::R7, set);
  EXPECT_NE(nullptr, prefs.get(TemplateKeys::kPresetSection, "000"));
  EXPECT_EQ(nullptr, prefs.get(TemplateKeys::kPresetSection, "001"));

  // Each case makes one change to valid defaults and names a fragment of the error it must cause.
  // The hidden case matters because the render-settings reader stops at a hidden name and would
  // lose the visible ones behind it.
  struct Bad {
    const char* what;
    void (*change)(TemplateSet&);
    const char* error;
  } bad[] = {
      {"short RS name", [](TemplateSet& s) { s.renderSettings[0].name = "B"; }, "must have 2 to"},
      {"hidden RS first", [](TemplateSet& s) { s.renderSettings[0].name = "A_HIDDEN"; }, "follows a hidden one"},
      {"unknown format", [](TemplateSet& s) { s.outputModules[0].format = "ZZZZ"; }, "unknown format"},
      {"control character", [](TemplateSet& s) { s.outputModules[0].name = "\x01x"; }, "control character"},
      {"index", [](TemplateSet& s) { s.defaultOM = 99; }, "outside its list"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    // A fresh set for each case keeps one case's damage out of the next.
    TemplateSet t = defaultTemplates(Language::English);
    b.change(t);
    EXPECT_FALSE(checkTemplates(t, &error));
    EXPECT_NE(std::string::npos, error.find(b.error)) << error;
  }
}

TEST(Templates, QueueAdditionsUseTheDefaultIndexesOfTheMoment) {
  auto h = hptest::makeHost(Release::R8);
  Suites s(*h);
  std::string error;
  ASSERT_TRUE((*h)->projects().newFromDescription(hptest::dataPath("full.json"), &error)) << error;
  AEGP_PersistentBlobH blob = nullptr;
  s.persistent->AEGP_GetApplicationBlob(&blob);
  // The plug-in's way: set the defaults, add, restore.
  ASSERT_EQ(A_Err_NONE, s.persistent->AEGP_SetLong(blob, "Output Module Preference Section v9", "Default OM Index", 3));
  ASSERT_EQ(A_Err_NONE, s.persistent->AEGP_SetLong(blob, "Render Settings Preference Section v5", "Default RS Index", 3));
  AEGP_CompH inner = hptest::compNamed(s, "Inner");
  // The path is in colon form; the stored one drops the volume name and uses slashes, giving
  // "/renders/inner_[####].tif".
  ASSERT_EQ(A_Err_NONE, s.rq->AEGP_AddCompToRenderQueue(inner, "Macintosh HD:renders:inner_[####].tif"));
  A_long n = 0;
  s.rqItem->AEGP_GetNumRQItems(&n);
  ASSERT_EQ(4, n);
  // The project already had three queue items, so the new one is at index 3. The reference stays
  // in use below to see the module added later.
  const RQItem& item = *(*h)->projects().current().renderQueue()[3];
  EXPECT_EQ("Multi-Machine Settings", item.settingsName);
  EXPECT_EQ(1u, rec::getU32(item.record.data(), rec::kSkipExisting));
  EXPECT_EQ(AEGP_RenderItemStatus_QUEUED, item.status());
  ASSERT_EQ(1u, item.modules.size());
  EXPECT_EQ("TIFF Sequence", item.modules[0]->templateName());
  EXPECT_EQ("TIFs", item.modules[0]->format());
  EXPECT_EQ("/renders/inner_[####].tif", item.modules[0]->path());
  EXPECT_EQ(708u, item.modules[0]->record.size());
  // A second module of another default template.
  ASSERT_EQ(A_Err_NONE, s.persistent->AEGP_SetLong(blob, "Output Module Preference Section v9", "Default OM Index", 0));
  AEGP_RQItemRefH rq = nullptr;
  AEGP_OutputModuleRefH om = nullptr;
  s.rqItem->AEGP_GetRQItemByIndex(3, &rq);
  ASSERT_EQ(A_Err_NONE, s.om->AEGP_AddDefaultOutputModule(rq, &om));
  EXPECT_EQ("Lossless", item.modules[1]->templateName());
  EXPECT_EQ("MOVm", item.modules[1]->format());
  // Bad paths are refused and add nothing.
  EXPECT_EQ(A_Err_PARAMETER, s.rq->AEGP_AddCompToRenderQueue(inner, ":relative"));
  s.rqItem->AEGP_GetNumRQItems(&n);
  EXPECT_EQ(4, n);
}

TEST(Templates, ADescriptionReplacesTheTemplates) {
  auto h = hptest::makeHost(Release::R7);
  std::string error;
  // The defaults are given in both accepted ways: the render settings by name, "Full", and the
  // output module by index, 1, which is "Film".
  const char* text = R"({
    "templates": {
      "renderSettings": [{"name": "Quick", "quality": 1, "resolution": [4, 4]}, {"name": "Full"}],
      "outputModules": [{"name": "Frames", "format": "PNGs", "channels": "rgba"},
                        {"name": "Film", "format": "MOVm", "audio": true, "startNumber": 5}],
      "outputNamePresets": [{"name": "Only", "template": "[compName]"}],
      "defaultRenderSettings": "Full", "defaultOutputModule": 1
    },
    "items": [{"type": "comp", "name": "C", "width": 8, "height": 8, "duration": 10}],
    "renderQueue": [{"comp": "C"}, {"comp": "C", "settings": "Quick", "outputModules": [{"template": "Frames"}]}]
  })";
  ASSERT_TRUE((*h)->projects().newFromDescriptionText(text, "/base", &error)) << error;
  TemplateSet read;
  ASSERT_TRUE(readTemplates((*h)->prefs(), Release::R7, &read, &error)) << error;
  // Two entries, not the defaults plus two: the description's list takes the place of the old one
  // in the preferences.
  ASSERT_EQ(2u, read.renderSettings.size());
  EXPECT_EQ("Full", read.renderSettings[size_t(read.defaultRS)].name);
  EXPECT_EQ("Film", read.outputModules[size_t(read.defaultOM)].name);
  EXPECT_EQ(4, read.renderSettings[0].settings.resolutionX);
  ASSERT_EQ(1u, read.namePresets.size());
  const auto& rq = (*h)->projects().current().renderQueue();
  ASSERT_EQ(2u, rq.size());
  // The first queue item names just its comp, so it takes the defaults, and the audio and start
  // number of "Film" must reach its module. The second item names "Quick" and "Frames" and must
  // not get them.
  EXPECT_EQ("Film", rq[0]->modules[0]->templateName());
  EXPECT_TRUE(rq[0]->modules[0]->audioOutput());
  EXPECT_EQ(5u, rq[0]->modules[0]->startNumber());
  // The start number has a flag of its own, so a template that gives one must set both.
  EXPECT_TRUE(rq[0]->modules[0]->flags() & AmbrelOutputOptions::kUseStartNumberFlag);
  EXPECT_EQ(4, int16_t(rec::getU16(rq[1]->record.data(), rec::kResolutionX)));
  // The "rgba" of the "Frames" template is stored as 1 in the module's record.
  EXPECT_EQ(1u, rec::getU32(rq[1]->modules[0]->record.data(), rec::kOMChannels));
}

TEST(Templates, FourCCFilesShippedWithThePluginListTheHostsFormats) {
  const std::string dir = AMBREL_RESOURCES_DIR;
  // The whole text is compared, so a change to the host's format list has to be made in the
  // shipped files as well.
  EXPECT_EQ(movieFourCCFileText(), testhome::readFile(dir + "/AmbrelProMovieFileOutput.4cc"));
  EXPECT_EQ(fourCCMappingsFileText(), testhome::readFile(dir + "/AmbrelProFourCCMappings.4cc"));
  // At least a PNG and a TIFF sequence and a movie.
  const OutputFormat* png = findOutputFormat("PNGs");
  const OutputFormat* tiff = findOutputFormat("TIFs");
  const OutputFormat* movie = findOutputFormat("MOVm");
  ASSERT_TRUE(png && tiff && movie);
  EXPECT_FALSE(png->movie);
  EXPECT_FALSE(tiff->movie);
  EXPECT_TRUE(movie->movie);
  EXPECT_NE(nullptr, findOutputFormat(kHandOverFourCC));
  // Hidden templates are included here, while the first test looks up formats for visible ones.
  for (const auto& t : defaultTemplates(Language::English).outputModules) {
    EXPECT_NE(nullptr, findOutputFormat(t.format)) << t.name;
  }
}

}  // namespace
