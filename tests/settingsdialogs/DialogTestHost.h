// A stand-in for the host answers of the settings dialogs: three
// output-module templates (a movie, two image sequences), two output-name
// presets, and a project named "Show.aep".
#pragma once

#include <string>
#include <vector>

#include "TarkuDialogFrame.h"
#include "TarkuProjectSettings.h"

namespace dialogtest {

// The fake answers from fixed lists and two settable fields. Positions carry meaning: index 0 is
// the movie and 1 and 2 are sequences, both in the sequence check and in the choice of extension,
// so reordering kOMTemplates breaks those answers. compRecord copies the same lists into a record,
// which keeps the indexes stored there in step with the ones the fake understands.
inline const std::vector<std::string> kOMTemplates = {"Lossless", "TIFF Sequence", "PNG Sequence"};
inline const std::vector<std::string> kRSTemplates = {"Best Settings", "Draft Settings"};
inline const std::vector<std::string> kPresets = {"Comp Name", "Project Name"};

class FakeDialogHost : public TarkuSettingsDialogHost {
 public:
  std::string projectName = "Show.aep";
  std::string projectPath;
  bool getCurrentProjectName(std::string* name) override {
    *name = projectName;
    // An empty projectName plays the part of having no project; the output is still overwritten.
    return !projectName.empty();
  }
  bool isOMTemplateSequenceOutput(int omIndex) override { return omIndex == 1 || omIndex == 2; }
  int getIndexOfOMTemplate(const std::string& name) override {
    for (size_t i = 0; i < kOMTemplates.size(); ++i)
      if (kOMTemplates[i] == name) return static_cast<int>(i);
    return -1;
  }
  bool getOutputNameTemplate(const std::string& preset, std::string* templ) override {
    if (preset == "Comp Name")
      *templ = "[compName].[fileExtension]";
    else if (preset == "Project Name")
      *templ = "[projectName]_[compName].[fileExtension]";
    else
      return false;
    return true;
  }
  // Values are fixed, whatever projectName holds: the second preset with omIndex 2 gives
  // "Show_Main.png". An index other than 0 or 2, even -1, yields "tif".
  bool convertOutputNameTemplateVarsToValues(const std::string& templ, int omIndex, std::string* out) override {
    std::string s = templ;
    replace(&s, "[compName]", "Main");
    replace(&s, "[projectName]", "Show");
    replace(&s, "[fileExtension]", omIndex == 0 ? "mov" : omIndex == 2 ? "png" : "tif");
    *out = s;
    return true;
  }
  bool appendExtensionToOutputNameTemplate(const std::string& templ, int, std::string* out) override {
    *out = templ.find('.') == std::string::npos ? templ + ".[fileExtension]" : templ;
    return true;
  }
  bool getCurrentProjectPath(std::string* path, unsigned maxlen) override {
    // Asks for two bytes beyond the path's characters, so a maxlen of 260 admits at most 258.
    if (projectPath.size() + 2 > maxlen) return false;
    *path = projectPath;
    return true;
  }
  bool getCurrentProjectNameBounded(std::string* name, unsigned) override { return getCurrentProjectName(name); }
  bool getCompStartAndEndFrameByID(int, int* start, int* end) override {
    *start = 0;
    *end = 99;
    return true;
  }

 private:
  static void replace(std::string* s, const std::string& what, const std::string& with) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text cannot loop forever.
    for (size_t at = s->find(what); at != std::string::npos; at = s->find(what, at + with.size()))
      s->replace(at, what.size(), with);
  }
};

// A composition record of "Main" (frames 0 to 99) with the template lists
// filled in as the host would.
inline TarkuProjectSettings* compRecord(const std::string& projectPath) {
  // The caller owns the record; the tests hold it in a unique_ptr.
  auto* r =
      new TarkuProjectSettings(TARKU_COMP_SETTINGS, "Show.aep", projectPath.c_str(), "Main", 0, 99, true, true, false);
  r->rsTemplates.reset(new std::vector<std::string>(kRSTemplates));
  r->omTemplates.reset(new std::vector<std::string>(kOMTemplates));
  r->outputNameTemplates.reset(new std::vector<std::string>(kPresets));
  return r;
}

}  // namespace dialogtest
