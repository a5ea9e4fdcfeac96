// The project settings window: every composition of the open project with
// its speculative operation (Off, Spec Preview, Spec Render, Precomp
// Proxy), each composition's settings, the frame cache's root folder and
// the switch that keeps speculative preview frames as files.
//
// A composition's change is stored at once through its own settings
// record; the two project-wide values only go into the record given to the
// window, which the caller stores after "Ok".
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "TarkuAEGPUtilities.h"
#include "ui/DataSource.h"
#include "ui/IdDialog.h"

class TarkuProjectSettings;

// Makes sure the toolkit runs inside the host; 0.
int initializeCocoa();
// Runs the window for a project-level record; true after "Ok".
bool showProjectSettingsDlg(TarkuProjectSettings* settings);

class TarkuProjectSettingsDlg : public ui::TableDataSource {
 public:
  explicit TarkuProjectSettingsDlg(TarkuProjectSettings* settings);
  ~TarkuProjectSettingsDlg() override;
  TarkuProjectSettingsDlg(const TarkuProjectSettingsDlg&) = delete;
  TarkuProjectSettingsDlg& operator=(const TarkuProjectSettingsDlg&) = delete;

  // The window's modal session: 1 after "Ok", 0 otherwise.
  int runModal();

  // Table data source.
  long rowCount() override;
  ui::Value value(std::string_view column, long row) override;
  void setValue(std::string_view column, long row, const ui::Value& value) override;

  // Per-composition operations (the name as given in the table).
  void disableSpecOperation(const char* compName);
  bool doPreviewSettings(const char* compName, int32_t compId);
  bool doRenderSettings(const char* compName);
  bool doProxySettings(const char* compName, bool usesDefaults);

  // Actions.
  void showSettings();
  void browse();
  void save();
  void cancel();

 private:
  void setupViews();
  // A composition-level record of the open project, or null when the
  // project was never saved.
  std::unique_ptr<TarkuProjectSettings> compRecord(const char* compName, int start, int end);
  // Stores a record; a failed write is reported and counts as not stored.
  bool store(TarkuProjectSettings* record);

  std::unique_ptr<ui::IdDialog> m_window;
  ui::Control* m_tableView = nullptr;
  TarkuCompSpecTriplets m_compVector;
  ui::Control* m_cacheDirectoryField = nullptr;
  ui::Control* m_cacheCheckbox = nullptr;
  TarkuProjectSettings* m_settings;
};
