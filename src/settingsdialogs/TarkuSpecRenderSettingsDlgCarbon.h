// The speculative render settings dialog: the render-settings template,
// the output-module template, and the output folder and file name with
// which the speculative render of a composition is written. It edits a
// composition-level settings record in memory; the caller stores it.
#pragma once

#include <string>
#include <vector>

#include "TarkuDialogFrame.h"

class TarkuProjectSettings;

class TarkuSpecRenderSettingsDlgCarbon : public TarkuCarbonDialogFrame {
 public:
  static TarkuSpecRenderSettingsDlgCarbon* instance();
  ~TarkuSpecRenderSettingsDlgCarbon() override;

  // 1 when the user confirmed (Start or Save) and the record was changed,
  // 2 when cancelled. The parent is not used.
  int displayWindow(void* parent, TarkuProjectSettings* settings, bool startButton);

  // The output-name template and the name shown for it (for tests).
  const std::string& outputNameTemplate() const { return m_template; }
  const std::string& displayFilename() const { return m_displayName; }

 protected:
  void onOk() override;

 private:
  TarkuSpecRenderSettingsDlgCarbon() = default;
  void setupPanel();
  void fillInDefaultValues();
  void commitChanges();
  int chosenOMTemplate() const;
  void updateOutputNameWithSequence(bool sequence);
  void updateOutputNameWithPreset(int preset);
  void updateDisplayFilename();
  void selectOMTemplateName();
  void selectOutputFileAndPath();

  static TarkuSpecRenderSettingsDlgCarbon* s_instance;
  TarkuProjectSettings* m_settings = nullptr;
  ui::Control* m_rsPopup = nullptr;
  ui::Control* m_omPopup = nullptr;
  ui::Control* m_pathText = nullptr;
  ui::Control* m_vButton = nullptr;
  std::vector<std::string> m_presetMenu;
  std::string m_template;
  std::string m_displayName;
  std::string m_outputFolder;  // POSIX, ending in "/"
};
