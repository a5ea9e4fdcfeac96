// The Commit To Disk settings dialog: the render-settings template, the
// output-module template and the output file (a link that opens a save
// panel, and "V" for the host's output-name presets) with which the
// selected layers are rendered. It edits the job's settings record.
#pragma once

#include <string>
#include <vector>

#include "TarkuDialogFrame.h"

class TarkuCommitToDiskSettings;

class TarkuCommitToDiskPrefsCarbon : public TarkuCarbonDialogFrame {
 public:
  static TarkuCommitToDiskPrefsCarbon* instance();
  ~TarkuCommitToDiskPrefsCarbon() override;

  // 1 for "Start", 2 for Cancel. The parent is not used.
  int displayWindow(void* parent, TarkuCommitToDiskSettings* settings);

  // The file name being edited and the name the link shows (for tests).
  const std::string& fileName() const { return m_fileName; }
  const std::string& displayName() const { return m_displayName; }

 protected:
  void onOk() override;

 private:
  TarkuCommitToDiskPrefsCarbon() = default;
  void setupPanel();
  void fillInDefaultValues();
  void commitChanges();
  int chosenOMTemplate() const;
  void updateOutputNameWithSequence(bool sequence);
  void updateOutputNameWithPreset(int preset);
  void updateDisplayFilename();
  void selectOMTemplateName();
  void selectOutputFileAndPath();

  static TarkuCommitToDiskPrefsCarbon* s_instance;
  TarkuCommitToDiskSettings* m_settings = nullptr;
  ui::Control* m_rsPopup = nullptr;
  ui::Control* m_omPopup = nullptr;
  ui::Control* m_linkText = nullptr;
  ui::Control* m_vButton = nullptr;
  std::vector<std::string> m_presetMenu;
  std::string m_fileName;
  std::string m_displayName;
  std::string m_outputFolder;  // host path form
};
