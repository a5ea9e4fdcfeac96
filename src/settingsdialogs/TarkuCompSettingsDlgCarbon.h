// The composition preview settings dialog: which part of a composition
// speculative preview renders ahead (work area, timeline or a custom frame
// range), whether it starts at the current time and whether it works
// outward around the current time indicator. It edits a composition-level
// settings record in memory; the caller stores it when accepted.
#pragma once

#include "TarkuDialogFrame.h"
#include "Tarku_SpeculativePreviewAEGPHelper.h"

class TarkuProjectSettings;

class TarkuCompSettingsDlgCarbon : public TarkuCarbonDialogFrame {
 public:
  static TarkuCompSettingsDlgCarbon* instance();
  ~TarkuCompSettingsDlgCarbon() override;

  // 1 when accepted, 2 when cancelled (or no window could be made); start
  // selects "Start" (true) or "Save" (false) as the accepting button.
  int displayWindow(TarkuProjectSettings* settings, bool start);

 protected:
  void onOk() override;

 private:
  TarkuCompSettingsDlgCarbon() = default;
  void setupPreviewPanel();
  void specPreviewModeHandler(ui::Control* control);
  void setPreviewMode(SPEC_PREVIEW_MODE mode);
  void disableTextControl(ui::Control* field, bool enable);
  bool validateSettings(char* buffer, int size);
  bool isValidTimeRange(const char* start, const char* end);
  void commitChanges();

  static TarkuCompSettingsDlgCarbon* s_instance;
  SPEC_PREVIEW_MODE m_mode = SPEC_PREVIEW_WORK_AREA;
  TarkuProjectSettings* m_settings = nullptr;
  ui::Control* m_startFromCurrent = nullptr;
  ui::Control* m_aroundCurrent = nullptr;
  ui::Control* m_radio[3] = {nullptr, nullptr, nullptr};  // work area, timeline, custom
  ui::Control* m_startField = nullptr;
  ui::Control* m_endField = nullptr;
  ui::Control* m_startStatic = nullptr;
  ui::Control* m_endStatic = nullptr;
};
