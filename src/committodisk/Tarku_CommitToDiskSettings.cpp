/*
 * Collects the host's project folder, name presets and template lists into one record and turns
 * folder and file name into an output path. Both constructors end in init(), so a host-fed and a
 * value-fed record are filled alike. The path is built from whatever outputFolder and
 * outputFileName hold at the first request, so both must be settled before it.
 */
#include "Tarku_CommitToDiskSettings.h"

#include "PlatformUtilities.h"
#include "TarkuAEGPUtilities.h"
#include "Vexo_Logging.h"

namespace {
const char kSource[] = "src/Tarku/Tarku_CommitToDiskSettings";

// Takes ownership of a heap-allocated list: copies the strings out, then deletes it. A null list
// gives an empty vector.
std::vector<std::string> taken(std::vector<std::string>* list) {
  std::vector<std::string> out;
  if (list) out = *list;
  delete list;
  return out;
}
}  // namespace

TarkuCommitToDiskSettings::TarkuCommitToDiskSettings() {
  char path[260] = {0};
  // On failure the buffer is reset to an empty string, which makes init() log a warning and leave
  // outputFolder empty.
  if (!TarkuAEGPUtilities::getCurrentProjectPath(path, sizeof path)) path[0] = '\0';
  std::vector<std::string> presets = taken(TarkuAEGPUtilities::getOutputNameTemplateStrings());
  std::vector<std::string> rs = taken(TarkuAEGPUtilities::getRSTemplateList());
  const int rsDefault = TarkuAEGPUtilities::getDefaultRSTemplateIndex();
  std::vector<std::string> om = taken(TarkuAEGPUtilities::getOMTemplateList());
  const int omDefault = TarkuAEGPUtilities::getDefaultOMTemplateIndex();
  init(path, std::move(presets), std::move(rs), rsDefault, std::move(om), omDefault);
}

TarkuCommitToDiskSettings::TarkuCommitToDiskSettings(const std::string& projectPath,
                                                     std::vector<std::string> presets, std::vector<std::string> rs,
                                                     int rsDefault, std::vector<std::string> om, int omDefault) {
  init(projectPath, std::move(presets), std::move(rs), rsDefault, std::move(om), omDefault);
}

void TarkuCommitToDiskSettings::init(const std::string& projectPath, std::vector<std::string> presets,
                                     std::vector<std::string> rs, int rsDefault, std::vector<std::string> om,
                                     int omDefault) {
  if (projectPath.empty())
    vexo_logWarning("Zero length project path in %s %d", kSource, __LINE__);
  else
    outputFolder = folderOfProjectPath(projectPath);
  namePresets.reset(new std::vector<std::string>(std::move(presets)));
  namePresetIndex = 0;
  rsTemplates.reset(new std::vector<std::string>(std::move(rs)));
  rsIndex = rsDefault;
  omTemplates.reset(new std::vector<std::string>(std::move(om)));
  omIndex = omDefault;
}

std::string TarkuCommitToDiskSettings::folderOfProjectPath(const std::string& projectPath) {
  // The colon is kept, so "Disk:Work:a.aep" gives "Disk:Work:" and a file name can be appended
  // directly.
  const size_t colon = projectPath.rfind(':');
  return colon == std::string::npos ? std::string() : projectPath.substr(0, colon + 1);
}

const char* TarkuCommitToDiskSettings::getFullOutputPath() {
  // A non-empty fullOutputPath wins: later changes to the folder or file name have no effect until
  // it is cleared.
  if (!fullOutputPath.empty()) return fullOutputPath.c_str();
  std::string folder = outputFolder;
  while (!folder.empty() && (folder.back() == '\t' || folder.back() == '\r' || folder.back() == '\n' ||
                             folder.back() == ' '))
    folder.pop_back();
  // A folder without a colon is taken for a posix path and converted. If the conversion fails, it
  // stays as it was and still gets the ":" below.
  if (!folder.empty() && folder.find(':') == std::string::npos) {
    char hfs[1024] = {0};
    if (PlatformUtilities::PosixToCFM(folder.c_str(), hfs, sizeof hfs)) folder = hfs;
  }
  if (folder.empty() || folder.back() != ':') folder += ':';
  fullOutputPath = folder + outputFileName;
  return fullOutputPath.c_str();
}

const char* TarkuCommitToDiskSettings::getSelectedOutputmodulePathTemplateAsString() {
  if (!namePresets) {
    vexo_log("path template list is null");
    return nullptr;
  }
  if (namePresets->empty()) {
    vexo_log("path template list is empty");
    return nullptr;
  }
  vexo_log("dereferenceing template vector at index %d", namePresetIndex);
  if (namePresetIndex < 0 || size_t(namePresetIndex) >= namePresets->size()) return nullptr;
  const std::string& text = (*namePresets)[size_t(namePresetIndex)];
  if (text.empty()) {
    vexo_log("name template sting is empty");
    return nullptr;
  }
  // Points into namePresets, so it holds only while that string is left unchanged.
  return text.c_str();
}
