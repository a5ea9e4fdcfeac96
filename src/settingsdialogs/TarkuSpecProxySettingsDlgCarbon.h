// The precomp proxy settings dialog: the render-settings template and the
// output-module template (image-sequence templates only) with which the
// precomp proxy job renders a composition. It edits a composition-level
// settings record in memory; the caller stores it when accepted.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "TarkuDialogFrame.h"

class TarkuProjectSettings;

class TarkuSpecProxySettingsDlgCarbon : public TarkuCarbonDialogFrame {
 public:
  static TarkuSpecProxySettingsDlgCarbon* instance();
  ~TarkuSpecProxySettingsDlgCarbon() override;

  // 1 when accepted, 2 when cancelled; start selects "Start" or "Save". The
  // parent is not used.
  int displayWindow(void* parent, TarkuProjectSettings* settings, bool start);

  // The template index of the output-module pop-up item at a 0-based
  // position (-1 past the list), and the position of a template index (0
  // when it is not there).
  int convertToMasterOMList(int position) const;
  int convertFromMasterOMList(int index) const;

 protected:
  void onOk() override;

 private:
  TarkuSpecProxySettingsDlgCarbon() = default;
  void setupPanel();
  void fillInDefaultValues();
  void commitChanges();
  void updateDisplayFilename();

  static TarkuSpecProxySettingsDlgCarbon* s_instance;
  TarkuProjectSettings* m_settings = nullptr;
  ui::Control* m_rsPopup = nullptr;
  ui::Control* m_omPopup = nullptr;
  ui::Control* m_pathText = nullptr;
  std::vector<int32_t> m_masterOMList;
  std::string m_template;
  std::string m_displayName;
};
