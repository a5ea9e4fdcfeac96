// What the user chose for one Commit To Disk: the render-settings and
// output-module templates and the output file. The job makes the record
// for its first dialog, the dialog edits it, and the job then asks it for
// the full output path of the render-queue item it adds.
#pragma once

#include <memory>
#include <string>
#include <vector>

class TarkuCommitToDiskSettings {
 public:
  // Filled from the host: the open project's folder, the output-name
  // presets, the render-settings and output-module templates and the
  // host's default choices.
  TarkuCommitToDiskSettings();
  // Filled from given values (the project path in the host's path form).
  TarkuCommitToDiskSettings(const std::string& projectPath, std::vector<std::string> namePresets,
                            std::vector<std::string> rsTemplates, int rsDefault, std::vector<std::string> omTemplates,
                            int omDefault);

  // The folder and the file name joined in the host's path form; built on
  // the first call and kept from then on.
  const char* getFullOutputPath();
  // The chosen output-name preset's text, or null when there is none.
  const char* getSelectedOutputmodulePathTemplateAsString();

  // The folder of a project path in the host's path form: everything up to
  // and including its last ":" (empty when there is none).
  static std::string folderOfProjectPath(const std::string& projectPath);

  std::string outputFolder;    // host path form, normally ending with ":"
  std::string outputFileName;  // may hold "[...]" tokens and "[#####]"
  std::string fullOutputPath;
  std::unique_ptr<std::vector<std::string>> rsTemplates;
  int rsIndex = 0;
  std::unique_ptr<std::vector<std::string>> omTemplates;
  int omIndex = 0;
  std::unique_ptr<std::vector<std::string>> namePresets;
  int namePresetIndex = 0;
  int firstLayer = 0;  // 1-based layer numbers of the selection
  int lastLayer = 0;

 private:
  void init(const std::string& projectPath, std::vector<std::string> namePresets, std::vector<std::string> rsTemplates,
            int rsDefault, std::vector<std::string> omTemplates, int omDefault);
};
