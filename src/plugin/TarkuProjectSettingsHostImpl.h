// The host services of the project settings record, on top of the host
// project utilities: path conversion, template lists and indexes,
// output-name presets and the project's compositions with their modes.
#pragma once

#include "TarkuProjectSettings.h"

class TarkuProjectSettingsHostImpl : public TarkuProjectSettingsHost {
 public:
  bool hostPathToPosix(const std::string& hostPath, std::string* posixPath) override;
  std::vector<std::string> getRSTemplateList() override;
  std::vector<std::string> getOMTemplateList() override;
  std::vector<std::string> getOutputNameTemplateStrings() override;
  bool getOutputNameTemplate(const std::string& presetName, std::string* templ) override;
  int getDefaultRSTemplateIndex() override;
  int getProxyMovieRSTemplateIndex() override;
  int getDefaultOMTemplateIndex() override;
  int getStillFrameOMTemplateIndex() override;
  bool isOMTemplateSequenceOutput(int omIndex) override;
  bool updateOutputNameWithSequence(const std::string& name, bool isSequence, std::string* out) override;
  std::vector<TarkuProjectSettingsComp> getProjectCompSpecTriplets() override;

  // Installs one process-wide instance as the records' host services
  // (called once by the plug-in at start-up, on the host's main thread).
  static void install();
};
