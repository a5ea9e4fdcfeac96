// Output file names from the host's name presets, and the file kinds of
// output modules from the two FourCC files beside the plug-in.
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "QueriesTestSupport.h"
#include "TarkuAEGPUtilities.h"

namespace {

using pqtest::QueriesTest;

// Section that the preset tests fill. Entries are keyed by three-digit numbers from "000", and a
// value holds a name and a template, each closed by a zero byte.
const char kPresets[] = "Output File Name Template Presets Section";

// A string literal's bytes, zero bytes inside included.
#define BYTES(literal) std::string(literal, sizeof(literal) - 1)

// Adds to the shared fixture a plug-in path inside pluginFolder, so that files written by
// writeBeside are where the two loaders look for them, and wrappers that expect the naming calls
// to return 1.
class OutputNamesTest : public QueriesTest {
 protected:
  void SetUp() override {
    QueriesTest::SetUp();
    std::string path = pqtest::hfs(pluginFolder + "AmbrelPro.so");
    snprintf(pluginPath, sizeof pluginPath, "%s", path.c_str());
  }

  // Stores a FourCC as the first four bytes of a longer value. The explicit length 3 matters: the
  // tail starts with a zero byte, so building it from the bare literal would add nothing. The
  // section follows host.release8, so a value stored before a change of release is not found after
  // it.
  void setFourCC(int index, const std::string& fourCC) {
    host.setData(fake::fileOptionsSection(host.release8), "Output File Options ID # " + std::to_string(index),
                 fourCC + std::string("\x00\x01\x02", 3));
  }

  // ASSERT_TRUE returns only from this helper. A failed write marks the test as failed, but the
  // test body goes on.
  void writeBeside(const std::string& name, const std::string& text) {
    ASSERT_TRUE(testhome::writeFile(pluginFolder + name, text));
  }

  // The buffer is filled with 'x' first, so a result written without its closing zero byte would
  // not compare equal. Calls that are meant to be refused cannot go through here, because a return
  // of 1 is expected.
  std::string convert(const std::string& templ, int omIndex) {
    char out[1024];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(1, TarkuAEGPUtilities::convertOutputNameTemplateVarsToValues(templ, omIndex, out, sizeof out));
    return out;
  }

  // Success is expected even where no extension can be added: the template then comes back
  // unchanged with a return of 1.
  std::string append(const std::string& templ, int omIndex) {
    char out[1024];
    EXPECT_EQ(1, TarkuAEGPUtilities::appendExtensionToOutputNameTemplate(templ, omIndex, out, sizeof out));
    return out;
  }

  char pluginPath[1024];
};

typedef std::vector<std::string> Names;

TEST_F(OutputNamesTest, LoadingTheTwoFilesBesideThePlugin) {
  // Ten lines give four entries. The second ABCD line does not replace the first, and trailing
  // white space goes, \r and \f included. An empty value in the middle stays, so "x,,y" has three
  // values, but one after a final comma does not, so "x," has one. NOEQUALS, "MNOP=" and "=abc"
  // are the three malformed lines counted below; the empty and the blank line are passed over
  // without a warning.
  writeBeside("AmbrelProFourCCMappings.4cc",
              "ABCD=mov,qt\r\n"
              "ABCD=avi\n"
              "EFGH=x,,y  \n"
              "IJKL=x,\n"
              "\n"
              "   \t\n"
              "NOEQUALS\n"
              "MNOP=\n"
              "=abc\n"
              "QRST=png\t\f\n");
  writeBeside("AmbrelProMovieFileOutput.4cc", "MooV\r\n  \ndvc \n");
  std::map<std::string, std::vector<std::string>> map;
  // The old entry is missing from the expected set, so loading must replace the contents and not
  // add to them.
  std::set<std::string> movies = {"old"};
  TarkuAEGPUtilities::initializeFourCCFileExtensionMappings(&map, pluginPath);
  TarkuAEGPUtilities::initializeFourCCMovieList(&movies, pluginPath);
  std::map<std::string, std::vector<std::string>> expected = {
      {"ABCD", {"mov", "qt"}}, {"EFGH", {"x", "", "y"}}, {"IJKL", {"x"}}, {"QRST", {"png"}}};
  EXPECT_EQ(expected, map);
  EXPECT_EQ(std::set<std::string>({"MooV", "dvc"}), movies);
  std::string text = log();
  // The default is the first value of the list, here x out of x, an empty value and y.
  EXPECT_NE(std::string::npos, text.find("Inserting FourCC file mapping for [EFGH] with 3 values and default of [x]"));
  EXPECT_NE(std::string::npos, text.find("Loaded 4CC Movie MatchName: dvc"));
  EXPECT_EQ(3u, pqtest::countOf(text, "WARNING\tSkipping a malformed 4CC File Extension Mapping: "));

  // Missing files leave the containers empty, with an error line each.
  testhome::removeTree(pluginFolder);
  // Both containers still hold the entries of the first load, so finding them empty shows that a
  // failed open clears them too.
  TarkuAEGPUtilities::initializeFourCCFileExtensionMappings(&map, pluginPath);
  TarkuAEGPUtilities::initializeFourCCMovieList(&movies, pluginPath);
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(movies.empty());
  text = log();
  EXPECT_NE(std::string::npos, text.find("ERROR\tUnable to open the Four Character Code Movie list: " + pluginFolder +
                                         "AmbrelProMovieFileOutput.4cc"));
  EXPECT_NE(std::string::npos, text.find("ERROR\tUnable to open the 4CC File Extension Mapping File: " + pluginFolder +
                                         "AmbrelProFourCCMappings.4cc"));
}

TEST_F(OutputNamesTest, MovieOrSequenceByFourCC) {
  setFourCC(0, "MooV");
  setFourCC(1, "PNGf");
  // A readable FourCC that is not among the movie kinds counts as a sequence, so MooV is one until
  // it is inserted below.
  EXPECT_TRUE(TarkuAEGPUtilities::isOMTemplateSequenceOutput(0));  // no movie kinds known (background)
  plugin->movieFileKinds().insert("MooV");
  EXPECT_FALSE(TarkuAEGPUtilities::isOMTemplateSequenceOutput(0));
  EXPECT_TRUE(TarkuAEGPUtilities::isOMTemplateSequenceOutput(1));
  // False has two meanings: a movie, or a module whose options could not be read. Index 7 has no
  // stored value.
  EXPECT_FALSE(TarkuAEGPUtilities::isOMTemplateSequenceOutput(7));  // unreadable
  std::string text = log();
  EXPECT_NE(std::string::npos, text.find("Looking for Section (isOM) in Persistent Data: [Output File Options "
                                         "Preference Section v8][Output File Options ID # 1]"));
  EXPECT_NE(std::string::npos, text.find("FOURCC for OMTemplate[0]:MooV"));
  EXPECT_NE(std::string::npos, text.find("OutputModule is a Movie."));
  // One line comes from module 0 before MooV was known, the other from module 1. The unreadable
  // module 7 adds none.
  EXPECT_EQ(2u, pqtest::countOf(text, "OutputModule goes to Sequence Files."));

  makePlugin(true, true);  // the release-8 section
  // PNGf was stored in the section of the other release, so module 1 is unreadable until setFourCC
  // stores it again.
  EXPECT_FALSE(TarkuAEGPUtilities::isOMTemplateSequenceOutput(1));
  setFourCC(1, "PNGf");
  EXPECT_TRUE(TarkuAEGPUtilities::isOMTemplateSequenceOutput(1));
}

TEST_F(OutputNamesTest, TheHostsNamePresets) {
  host.setData(kPresets, "000", BYTES("Comp Name\0[compName].[fileExtension]\0"));
  host.setData(kPresets, "001", BYTES("Only Name\0"));
  host.setData(kPresets, "002", BYTES("Project\0[projectName]_[compName]\0"));
  // A value without a zero byte yields no name but does not end the scan, since "Later" under 004
  // is still listed. The missing key 005 does end it, so 006 is never reached.
  host.setData(kPresets, "003", std::string("NoZeroByte"));
  host.setData(kPresets, "004", BYTES("Later\0x\0"));
  host.setData(kPresets, "006", BYTES("After a gap\0y\0"));
  // The caller owns the returned list.
  std::unique_ptr<Names> names(TarkuAEGPUtilities::getOutputNameTemplateStrings());
  EXPECT_EQ(Names({"Comp Name", "Only Name", "Project", "Later"}), *names);

  char* templ = TarkuAEGPUtilities::getOutputNameTemplate("Project");
  ASSERT_NE(nullptr, templ);
  EXPECT_STREQ("[projectName]_[compName]", templ);
  // The template is a malloc-style copy that the caller releases with free, not delete.
  free(templ);
  // A preset with a name but no template appears in the list above, yet looking up its template
  // gives null.
  EXPECT_EQ(nullptr, TarkuAEGPUtilities::getOutputNameTemplate("Only Name"));
  EXPECT_EQ(nullptr, TarkuAEGPUtilities::getOutputNameTemplate("After a gap"));
  // The handles are released on the lookups that return null as well.
  EXPECT_EQ(0, host.liveMemHandles);
  std::string text = log();
  EXPECT_NE(std::string::npos,
            text.find("(getONTS) Looking for Section in Persistent Data: [Output File Name Template Presets Section][005]"));
  EXPECT_NE(std::string::npos, text.find("DEV\t(getONT) Looking for Section in Persistent Data: "));
  EXPECT_NE(std::string::npos, text.find("ERROR\tDid not find a template matching the template name: Only Name"));

  // Keys 000 and 001 are still read and the third read fails, which ends the list but keeps the
  // two names found.
  host.fail("AEGP_GetDataHandle", A_Err_GENERIC, 2);
  names.reset(TarkuAEGPUtilities::getOutputNameTemplateStrings());
  EXPECT_EQ(Names({"Comp Name", "Only Name"}), *names);
}

TEST_F(OutputNamesTest, ExpandingTheVariables) {
  saveProjectAs("Film.aep");
  fake::Item* shot = host.addComp("Shot 1");
  host.active = shot;
  // The list names modules 0 and 1 only. Module 2 has neither name nor FourCC, and module 3 has a
  // FourCC without extensions.
  host.setData(fake::omSection(false), fake::omListKey(false), fake::omListValue({"QuickTime", "PNG Sequence"}, false));
  setFourCC(0, "MooV");
  setFourCC(1, "PNGf");
  setFourCC(3, "ZZZZ");
  plugin->fileExtensionMap()["MooV"] = {"mov", "qt"};
  plugin->fileExtensionMap()["PNGf"] = {"png"};

  // The project name loses its .aep, and the first extension mapped to MooV, mov, is taken.
  EXPECT_EQ("Shot 1_Film.mov", convert("[compName]_[projectName].[fileExtension]", 0));
  // The template's own .tif gives way to png although it holds no extension variable.
  EXPECT_EQ("PNG Sequence/Shot 1.png", convert("[outputModuleName]/[compName].tif", 1));
  // Without a FourCC the extension stays a variable; so does an output
  // module name outside the list.
  EXPECT_EQ("Shot 1.[fileExtension] [outputModuleName]", convert("[compName].[fileExtension] [outputModuleName]", 2));
  EXPECT_EQ("Shot 1.[fileExtension]", convert("[compName].[fileExtension]", 3));
  EXPECT_NE(std::string::npos, log().find("WARNING\tNo file extensions are defined for Output Modules with FourCC=ZZZZ"));

  shot->name = "v1.2";
  EXPECT_EQ("v1.mov", convert("[compName]", 0));  // the text after the last dot becomes the extension
  // The inserted name is itself the variable. Both occurrences are replaced, but the inserted text
  // is not scanned again, which here would never end.
  shot->name = "[compName]";
  EXPECT_EQ("[compName]-[compName]", convert("[compName]-[compName]", 2));  // each replaced once
  host.active = nullptr;
  host.projectName.clear();
  // Without an active composition its variable stays as it is, and a project without a name is
  // shown without .aep.
  EXPECT_EQ("Untitled Project [compName]", convert("[projectName] [compName]", 2));

  char small[8];
  // "Untitled Project" has 16 characters and cannot fit in 8 bytes. The call is refused with an
  // empty string, not a cut one.
  EXPECT_EQ(0, TarkuAEGPUtilities::convertOutputNameTemplateVarsToValues("[projectName]", 2, small, sizeof small));
  EXPECT_STREQ("", small);
}

TEST_F(OutputNamesTest, AppendingTheExtensionVariable) {
  setFourCC(0, "MooV");
  setFourCC(1, "ZZZZ");
  // The empty entry in the middle must not stop the search, as render.qt is recognised by the
  // third one.
  plugin->fileExtensionMap()["MooV"] = {"mov", "", "qt"};
  EXPECT_EQ("render.mov", append("render.mov", 0));
  EXPECT_EQ("render.qt", append("render.qt", 0));
  EXPECT_EQ("render.[fileExtension]", append("render.[fileExtension]", 0));
  // The variable is appended, not mov, so the real extension is chosen only when the variables are
  // expanded.
  EXPECT_EQ("render.[fileExtension]", append("render", 0));
  EXPECT_EQ("render", append("render", 1));  // a FourCC without extensions
  EXPECT_EQ("render", append("render", 2));  // no FourCC
  EXPECT_NE(std::string::npos, log().find("No file extensions are defined for Output Modules with FourCC=ZZZZ"));
}

// A bracketed field goes together with the underscore before it. For a sequence a field of eight #
// signs is then put before the last dot: "a.b_[##].c" becomes "a.b.c" and then "a.b_[########].c".
TEST_F(OutputNamesTest, SequenceFormOfAName) {
  struct Case {
    const char* name;
    bool sequence;
    // Size passed to the call, not that of the buffer. Size 10 takes 8 characters and refuses 9,
    // while an empty name is accepted even with size 1.
    int size;
    bool ok;
    const char* out;
  } cases[] = {
      {"clip_[####].tif", false, 1024, true, "clip.tif"},
      {"clip_[####].tif", true, 1024, true, "clip_[########].tif"},
      {"clip", true, 1024, true, "clip_[########]"},
      {"clip", false, 1024, true, "clip"},
      {"a.b_[##].c", true, 1024, true, "a.b_[########].c"},
      {"x_[#]y.tif", false, 1024, true, "xy.tif"},
      {"clip_[##.tif", false, 1024, true, "clip.tif"},   // an unclosed field goes, the extension stays
      {"clip_[##", true, 1024, true, "clip_[########]"},
      {"abcdefgh", false, 10, true, "abcdefgh"},  // at most size - 2 characters
      {"abcdefghi", false, 10, false, "untouched"},
      {"", false, 1, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char out[1024];
    // The preset text shows that a refused call writes nothing, not even an empty string.
    strcpy(out, "untouched");
    EXPECT_EQ(c.ok, TarkuAEGPUtilities::updateOutputNameWithSequence(c.name, c.sequence, out, c.size));
    EXPECT_STREQ(c.out, out);
  }
  char out[16] = "untouched";
  // Each bad argument is refused with its own message, and the destination keeps its text.
  EXPECT_FALSE(TarkuAEGPUtilities::updateOutputNameWithSequence(nullptr, true, out, sizeof out));
  EXPECT_FALSE(TarkuAEGPUtilities::updateOutputNameWithSequence("a", true, nullptr, 16));
  EXPECT_FALSE(TarkuAEGPUtilities::updateOutputNameWithSequence("a", true, out, 0));
  EXPECT_STREQ("untouched", out);
  std::string text = log();
  EXPECT_NE(std::string::npos, text.find("updateOutputNameWithSequence was passed a NULL template string"));
  EXPECT_NE(std::string::npos, text.find("updateOutputNameWithSequence was passed a NULL destination string"));
  EXPECT_NE(std::string::npos, text.find("updateOutputNameWithSequence was passed an invalid maxLen value:[0]"));
}

}  // namespace
