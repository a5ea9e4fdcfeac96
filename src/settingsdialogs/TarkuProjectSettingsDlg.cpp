/*
 * Runs the project settings window: a table of compositions with a mode each, plus the cache
 * folder and a cache switch. The constructor copies the compositions into m_compVector, which then
 * answers the table's queries through rowCount and value. Changing a mode goes to setValue, which
 * may open a nested dialog on a fresh per-composition record and stores that record at once. The
 * folder and the switch reach the caller's settings only in save. Cancelling the window therefore
 * does not undo mode changes that were already stored.
 */
#include "TarkuProjectSettingsDlg.h"

#include <QWidget>

#include "TarkuCompSettingsDlgCarbon.h"
#include "TarkuDialogFrame.h"
#include "TarkuProjectSettings.h"
#include "TarkuSettingsDialogRules.h"
#include "TarkuSpecProxySettingsDlgCarbon.h"
#include "TarkuSpecRenderSettingsDlgCarbon.h"
#include "Vexo_Logging.h"
#include "ui/Alert.h"
#include "ui/IdDialogControls.h"
#include "ui/Kit.h"

namespace rules = TarkuSettingsDialogRules;

namespace {

bool g_cocoaLoaded = false;

// Cocoa frames (origin bottom-left, y up) of the 540 x 500 content as
// window rectangles.
ui::RectTLBR frame(int x, int y, int width, int height) {
  // Flips the y axis: frame(20, 208, 500, 272) gives top 500 - 208 - 272 = 20, left 20, bottom 292
  // and right 520.
  return ui::RectTLBR{500 - y - height, x, 500 - y, x + width};
}

}  // namespace

int initializeCocoa() {
  // Only a successful start is remembered, so a later call tries again after a failure; the return
  // value is 0 either way.
  if (g_cocoaLoaded) return 0;
  g_cocoaLoaded = ui::plugin::ensureApp();
  return 0;
}

bool showProjectSettingsDlg(TarkuProjectSettings* settings) {
  TarkuProjectSettingsDlg window(settings);
  // True only for a nonzero answer, which save gives; a cancelled window, or one that could not be
  // made, counts as false.
  return window.runModal() != 0;
}

TarkuProjectSettingsDlg::TarkuProjectSettingsDlg(TarkuProjectSettings* settings) : m_settings(settings) {
  // Without settings or a composition list the table is simply empty. The rows are copies, so mode
  // edits do not touch the caller's list.
  if (settings && settings->compsAndModes) {
    for (const TarkuProjectSettingsComp& c : *settings->compsAndModes)
      m_compVector.push_back(TarkuCompSpecTriplet(c.name, c.itemId, static_cast<__ambrel_comp_mode>(c.mode)));
  }
  setupViews();
}

TarkuProjectSettingsDlg::~TarkuProjectSettingsDlg() = default;

void TarkuProjectSettingsDlg::setupViews() {
  m_window.reset(new ui::IdDialog(540, 500));
  if (!m_window->valid()) {
    m_window.reset();
    return;
  }
  ui::IdDialog& w = *m_window;
  w.setTitle("Ambrel Pro - Project Settings");
  // A dismissed window answers 0, the same as cancel().
  w.setDismissResult(0);
  w.moveContentTo(ui::Point{100, 100});
  const ui::RectTLBR tableFrame = frame(20, 208, 500, 272);
  const int width = tableFrame.width();
  std::vector<ui::TableColumn> columns(3);
  // With a width of 500 the columns take about 300, 116 and 70 pixels.
  columns[0] = {"Title", "Composition", static_cast<int>(width / 3.0 * 1.8), ui::TableColumn::Text, {}, ""};
  columns[1] = {"Mode",
                "Mode",
                static_cast<int>(width / 3.0 * 0.7),
                ui::TableColumn::Popup,
                {"Off", "Spec Preview", "Spec Render", "Precomp Proxy"},
                ""};
  columns[2] = {"Action", "", 70, ui::TableColumn::Button, {}, "Settings"};
  // The table reads its rows from this object, so the object has to live as long as the window.
  m_tableView = ui::table(w, tableFrame, columns, this, 24);
  // The row handed to the action is ignored; showSettings works on the selected row.
  ui::setTableButtonAction(m_tableView, [this](long, const std::string&) { showSettings(); });

  w.staticText(frame(20, 173, 500, 18), "Root cache directory for Spec Preview, Spec Render and Precomp proxy.");
  m_cacheDirectoryField = ui::editText(w, frame(20, 143, 500, 22), m_settings ? m_settings->frameCacheFolder : "");
  // The path cannot be typed, only replaced through browse().
  m_cacheDirectoryField->widget()->setProperty("readOnly", true);
  ui::Control* browseButton = w.pushButton(frame(445, 108, 79, 24), "Browse...");
  browseButton->onAction = [this](ui::Control*) { browse(); };
  m_cacheCheckbox = w.checkBox(frame(20, 86, 476, 22), "Enable cache file creation for spec preview");
  m_cacheCheckbox->setValue(m_settings && m_settings->storeFramesInCache ? 1 : 0);
  ui::Control* ok = w.pushButton(frame(445, 20, 79, 24), "Ok");
  ok->onAction = [this](ui::Control*) { save(); };
}

int TarkuProjectSettingsDlg::runModal() {
  // No window was made in setupViews; 0 reads as cancelled.
  if (!m_window) return 0;
  return m_window->runAppModal();
}

long TarkuProjectSettingsDlg::rowCount() { return static_cast<long>(m_compVector.size()); }

ui::Value TarkuProjectSettingsDlg::value(std::string_view column, long row) {
  // A row outside the vector gets an empty value instead of an out-of-range access.
  if (row < 0 || static_cast<size_t>(row) >= m_compVector.size()) return ui::Value();
  const TarkuCompSpecTriplet& c = m_compVector[row];
  if (column == "Mode") return ui::Value(std::string(rules::modeText(c.third)));
  return ui::Value(c.first);
}

// Applies a mode picked in the table. The row takes the new mode before the matching operation
// runs and gets the old one back if that operation was cancelled or could not be stored. Going
// from 0 to 2 and cancelling the render dialog, for example, sets 2, gets false from
// doRenderSettings and restores 0.
void TarkuProjectSettingsDlg::setValue(std::string_view column, long row, const ui::Value& value) {
  if (column != "Mode" || m_compVector.empty()) return;
  if (row < 0 || static_cast<size_t>(row) >= m_compVector.size()) return;
  const std::string* text = std::get_if<std::string>(&value);
  const int mode = rules::modeFromText(text ? *text : std::string());
  const int before = m_compVector[row].third;
  // Picking the current mode again must not open a dialog or store anything.
  if (mode == before) return;
  m_compVector[row].third = static_cast<__ambrel_comp_mode>(mode);
  // Copies: a nested dialog must not see the row change under it.
  const std::string name = m_compVector[row].first;
  const int32_t id = m_compVector[row].second;
  bool stands = true;
  switch (mode) {
    case 0:
      // Turning the operation off has no dialog to cancel, so the row stays at 0 whatever comes of
      // the storing.
      disableSpecOperation(name.c_str());
      break;
    case 1:
      stands = doPreviewSettings(name.c_str(), id);
      break;
    case 2:
      stands = doRenderSettings(name.c_str());
      break;
    case 3:
      // Passing true stores the default proxy settings without a dialog; the row's Settings button
      // is the way to edit them.
      stands = doProxySettings(name.c_str(), true);
      break;
    default:
      break;
  }
  if (!stands) m_compVector[row].third = static_cast<__ambrel_comp_mode>(before);
}

// Builds the composition-level record that the operations below edit and store; the caller owns
// it. Null means there is no usable project name or path, as for a project that was never saved,
// and the operations then stop before any dialog opens.
std::unique_ptr<TarkuProjectSettings> TarkuProjectSettingsDlg::compRecord(const char* compName, int start, int end) {
  TarkuSettingsDialogHost* host = TarkuSettingsDialogHost::get();
  std::string name, path;
  // A name or path that cannot be read whole names no project: nothing is
  // stored under a cut or empty name.
  if (!host->getCurrentProjectNameBounded(&name, 48) || name.empty()) return nullptr;
  if (!host->getCurrentProjectPath(&path, 260) || path.empty()) return nullptr;
  return std::unique_ptr<TarkuProjectSettings>(new TarkuProjectSettings(TARKU_COMP_SETTINGS, name.c_str(), path.c_str(),
                                                                        compName, start, end, true, true, false));
}

bool TarkuProjectSettingsDlg::store(TarkuProjectSettings* record) {
  // On failure the user is told here, so callers only pass the false on; setValue then restores
  // the old mode.
  if (record->finalize()) return true;
  vexo_logError("The settings of composition [%s] could not be stored", record->compName.c_str());
  ui::alert({"The settings could not be saved",
             "The settings of the composition \"" + record->compName +
                 "\" could not be written. Please check that the settings folder can be written to.",
             {"Ok"},
             0});
  return false;
}

void TarkuProjectSettingsDlg::disableSpecOperation(const char* compName) {
  std::unique_ptr<TarkuProjectSettings> record = compRecord(compName, 0, 0);
  if (!record) return;
  record->specMode = 0;
  store(record.get());
}

bool TarkuProjectSettingsDlg::doPreviewSettings(const char* compName, int32_t compId) {
  int start = 0, end = 0;
  // Unlike the other operations, the preview needs the composition's real frame range, because its
  // dialog checks custom ranges against it.
  TarkuSettingsDialogHost::get()->getCompStartAndEndFrameByID(compId, &start, &end);
  std::unique_ptr<TarkuProjectSettings> record = compRecord(compName, start, end);
  if (!record) return false;
  TarkuCompSettingsDlgCarbon* dialog = TarkuCompSettingsDlgCarbon::instance();
  // The dialog edits the record in place. Its answer is taken before the delete, which also resets
  // the singleton for the next use.
  bool accepted = dialog->displayWindow(record.get(), false) == 1;
  delete dialog;
  if (accepted) {
    // The mode is set only after acceptance, so a cancelled dialog stores nothing.
    record->specMode = 1;
    accepted = store(record.get());
  }
  return accepted;
}

bool TarkuProjectSettingsDlg::doRenderSettings(const char* compName) {
  // The range is given as 0 to 0 here; only the preview operation looks it up.
  std::unique_ptr<TarkuProjectSettings> record = compRecord(compName, 0, 0);
  if (!record) return false;
  TarkuSpecRenderSettingsDlgCarbon* dialog = TarkuSpecRenderSettingsDlgCarbon::instance();
  bool accepted = dialog->displayWindow(nullptr, record.get(), false) == 1;
  delete dialog;
  if (accepted) {
    record->specMode = 2;
    accepted = store(record.get());
  }
  return accepted;
}

bool TarkuProjectSettingsDlg::doProxySettings(const char* compName, bool usesDefaults) {
  std::unique_ptr<TarkuProjectSettings> record = compRecord(compName, 0, 0);
  if (!record) return false;
  // setValue passes true and stores at once; showSettings passes false and goes on to the dialog.
  if (usesDefaults) {
    record->specMode = 3;
    return store(record.get());
  }
  TarkuSpecProxySettingsDlgCarbon* dialog = TarkuSpecProxySettingsDlgCarbon::instance();
  bool accepted = dialog->displayWindow(nullptr, record.get(), false) == 1;
  delete dialog;
  if (accepted) {
    record->specMode = 3;
    accepted = store(record.get());
  }
  return accepted;
}

void TarkuProjectSettingsDlg::showSettings() {
  const long row = ui::selectedTableRow(m_tableView);
  // No selection gives a negative row, which ends here before the vector is indexed.
  if (row < 0 || m_compVector.empty() || static_cast<size_t>(row) >= m_compVector.size()) return;
  const std::string name = m_compVector[row].first;
  switch (m_compVector[row].third) {
    case AMBREL_COMP_MODE_OFF:
      ui::alert(
          {"No settings available.", "The current composition does not have a spec. operation enabled.", {"Ok"}, 0});
      break;
    case AMBREL_COMP_MODE_SPEC_PREVIEW:
      // The result is not needed: the row's mode does not change here, and cancelling leaves the
      // stored settings alone.
      doPreviewSettings(name.c_str(), m_compVector[row].second);
      break;
    case AMBREL_COMP_MODE_SPEC_RENDER:
      doRenderSettings(name.c_str());
      break;
    case AMBREL_COMP_MODE_PRECOMP_PROXY:
      doProxySettings(name.c_str(), false);
      break;
  }
}

void TarkuProjectSettingsDlg::browse() {
  ui::OpenOptions options;
  options.title = "Select a new location for the cache files";
  options.prompt = "Choose folder";
  options.startFolder = m_cacheDirectoryField->text();
  options.files = false;
  options.folders = true;
  std::vector<std::string> chosen;
  // A cancelled panel keeps the old folder. A chosen one changes only the field; the settings
  // follow in save().
  if (ui::openPanel(options, &chosen) && !chosen.empty()) m_cacheDirectoryField->setText(chosen.front());
}

void TarkuProjectSettingsDlg::save() {
  if (m_settings) {
    // The folder is taken whole or not at all: a cut path would name
    // another folder.
    const std::string folder = m_cacheDirectoryField->text();
    // Checked before either setting is written, so a refusal leaves the record unchanged and the
    // window open. A length of 1024 passes, 1025 does not.
    if (folder.size() > 1024) {
      ui::alert({"The cache folder's path is too long.",
                 "Please choose a folder whose path has at most 1024 characters.",
                 {"Ok"},
                 0});
      return;
    }
    m_settings->storeFramesInCache = m_cacheCheckbox->value() == 1;
    m_settings->frameCacheFolder = folder;
  }
  // Reached without settings too: the window then closes as accepted with nothing written.
  m_window->quitAppModal(1);
}

// Leaves the folder and the cache switch in the caller's settings as they were.
void TarkuProjectSettingsDlg::cancel() { m_window->quitAppModal(0); }
