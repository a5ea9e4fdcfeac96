/*
 * Shows the commit-to-disk settings window and copies accepted choices into the caller's record.
 * displayWindow() builds the controls, fills them from the record and runs the window; the
 * controls' actions change only this object, and commitChanges() writes the record on OK. Two
 * names are kept: m_fileName is the template that gets saved, m_displayName its readable form.
 * After an edit to the first, updateDisplayFilename() derives the second. The record must stay
 * alive while the window runs.
 */
#include "TarkuCommitToDiskPrefsCarbon.h"

#include <stdio.h>

#include "PlatformUtilities.h"
#include "TarkuSettingsDialogRules.h"
#include "Tarku_CommitToDiskSettings.h"
#include "ui/IdDialogControls.h"
#include "ui/Panels.h"
#include "ui/SavePanel.h"

namespace rules = TarkuSettingsDialogRules;

namespace {
const std::vector<std::string>& listOrEmpty(const std::unique_ptr<std::vector<std::string>>& list) {
  // Static, so the returned reference stays valid after the call when there is no list.
  static const std::vector<std::string> empty;
  return list ? *list : empty;
}
}  // namespace

TarkuCommitToDiskPrefsCarbon* TarkuCommitToDiskPrefsCarbon::s_instance = nullptr;

TarkuCommitToDiskPrefsCarbon* TarkuCommitToDiskPrefsCarbon::instance() {
  if (!s_instance) s_instance = new TarkuCommitToDiskPrefsCarbon();
  return s_instance;
}

TarkuCommitToDiskPrefsCarbon::~TarkuCommitToDiskPrefsCarbon() {
  // Compared first, so that destroying some other object doesn't forget the shared one.
  if (s_instance == this) s_instance = nullptr;
}

int TarkuCommitToDiskPrefsCarbon::displayWindow(void*, TarkuCommitToDiskSettings* settings) {
  m_settings = settings;
  // Preset to 2, the answer for a null record or a window that can't be created.
  m_result = 2;
  if (!settings) return m_result;
  if (!createWindow(560, 200, "Ambrel Pro - Commit-To-Disk Settings")) {
    printf("Can't create window\n");
    fflush(stdout);
    return m_result;
  }
  setupPanel();
  // Needs the controls made by setupPanel(), since it fills the pop-ups and the link text.
  fillInDefaultValues();
  setupActionButtons("Start", 25, true);
  runWindow();
  return m_result;
}

void TarkuCommitToDiskPrefsCarbon::setupPanel() {
  ui::IdDialog& w = *m_window;
  ui::Control* pane = makeUserPane();
  m_rsPopup = ui::popupButton(w, ui::RectTLBR{30, 20, 50, 540}, "Render Settings Template:", 175, {});
  m_omPopup = ui::popupButton(w, ui::RectTLBR{70, 20, 90, 540}, "Output Module Template:", 175, {});
  ui::Control* label = w.staticText(ui::RectTLBR{110, 20, 125, 90}, "Output To: ");
  m_vButton = ui::bevelButton(w, ui::RectTLBR{110, 100, 125, 120}, "V", id(808));
  m_linkText = ui::linkText(w, ui::RectTLBR{110, 130, 125, 540});
  for (ui::Control* c : {m_rsPopup, m_omPopup, label, m_vButton, m_linkText}) ui::embed(c, pane);
  // Another output module may switch between a single file and a numbered sequence, so the name is
  // adjusted before it is shown again.
  m_omPopup->onAction = [this](ui::Control*) {
    const int om = chosenOMTemplate();
    if (om < 0) return;
    updateOutputNameWithSequence(TarkuSettingsDialogHost::get()->isOMTemplateSequenceOutput(om));
    updateDisplayFilename();
  };
  m_vButton->onAction = [this](ui::Control*) { selectOMTemplateName(); };
  m_linkText->onAction = [this](ui::Control*) { selectOutputFileAndPath(); };
}

// Pop-up values count from 1: value 3 is template 2, and 0, with nothing chosen, gives -1.
int TarkuCommitToDiskPrefsCarbon::chosenOMTemplate() const { return m_omPopup->value() - 1; }

void TarkuCommitToDiskPrefsCarbon::fillInDefaultValues() {
  TarkuSettingsDialogHost* host = TarkuSettingsDialogHost::get();
  ui::setPopupItems(m_rsPopup, listOrEmpty(m_settings->rsTemplates));
  m_rsPopup->setValue(m_settings->rsIndex + 1);
  ui::setPopupItems(m_omPopup, listOrEmpty(m_settings->omTemplates));
  m_omPopup->setValue(m_settings->omIndex + 1);
  m_outputFolder = m_settings->outputFolder;

  char start[64];
  // For layers 2 to 5 the name starts as "Layers 2 - 5 "; the trailing space separates it from the
  // preset's template. If no template is found, this start is the whole name.
  snprintf(start, sizeof start, "Layers %ld - %ld ", long(m_settings->firstLayer), long(m_settings->lastLayer));
  m_fileName = start;
  const std::vector<std::string>& presets = listOrEmpty(m_settings->namePresets);
  const int preset = m_settings->namePresetIndex;
  // The sign is checked before the cast, because -1 as size_t would be a huge number.
  if (preset >= 0 && size_t(preset) < presets.size()) {
    std::string templ;
    if (host->getOutputNameTemplate(presets[size_t(preset)], &templ)) m_fileName += templ;
  }
  // Runs after the template is appended, so that the sequence rule sees the complete name.
  updateOutputNameWithSequence(host->isOMTemplateSequenceOutput(m_settings->omIndex));
  m_presetMenu = rules::presetMenuItems(presets);
  updateDisplayFilename();
}

void TarkuCommitToDiskPrefsCarbon::updateOutputNameWithSequence(bool sequence) {
  m_fileName = rules::updateOutputNameWithSequence(m_fileName, sequence);
}

// Replaces the whole name, including the "Layers" start. An index out of range or a template that
// can't be read leaves the old name in place.
void TarkuCommitToDiskPrefsCarbon::updateOutputNameWithPreset(int preset) {
  const std::vector<std::string>& presets = listOrEmpty(m_settings->namePresets);
  if (preset < 0 || size_t(preset) >= presets.size()) return;
  std::string templ;
  if (!TarkuSettingsDialogHost::get()->getOutputNameTemplate(presets[size_t(preset)], &templ)) return;
  m_fileName = templ;
  const int om = chosenOMTemplate();
  // The new template takes no account of the chosen output module, so the sequence form is worked
  // out again.
  updateOutputNameWithSequence(om >= 0 && TarkuSettingsDialogHost::get()->isOMTemplateSequenceOutput(om));
}

void TarkuCommitToDiskPrefsCarbon::updateDisplayFilename() {
  std::string shown;
  // The cut to 1024 characters affects only what is shown; m_fileName keeps its full length.
  const std::string name = m_fileName.substr(0, 1024);
  if (!TarkuSettingsDialogHost::get()->convertOutputNameTemplateVarsToValues(name, chosenOMTemplate(), &shown))
    shown = name;
  m_displayName = shown;
  if (m_linkText) m_linkText->setText(m_displayName);
}

void TarkuCommitToDiskPrefsCarbon::selectOMTemplateName() {
  const ui::RectTLBR r = m_vButton->rect();
  const int item = ui::popUpMenu(m_presetMenu, m_vButton->widget(), ui::Point{0, double(r.height())});
  // A negative preset means the menu gave nothing to apply, and the name stays as it was.
  const int preset = rules::presetForMenuItem(item, listOrEmpty(m_settings->namePresets).size());
  if (preset < 0) return;
  updateOutputNameWithPreset(preset);
  updateDisplayFilename();
}

void TarkuCommitToDiskPrefsCarbon::selectOutputFileAndPath() {
  ui::SaveOptions options;
  options.title = "Output Committed Layers To:";
  char posix[1024] = {0};
  if (!m_outputFolder.empty() && PlatformUtilities::CFMToPosix(m_outputFolder.c_str(), posix, sizeof posix) == 0)
    options.startFolder = posix;
  // The readable name is proposed, not the template; the comparison below relies on this to notice
  // whether the user changed it.
  options.proposedName = m_displayName;
  std::string chosen;
  if (!ui::savePanel(options, &chosen)) return;
  const size_t slash = chosen.rfind('/');
  if (slash == std::string::npos) {
    printf("TarkuCommitToDiskPrefsCarbon: couldn't create folder dialog [%d]\n", -1);
    fflush(stdout);
    return;
  }
  // A folder that cannot be put in the host's form leaves the old one.
  char hfs[1024] = {0};
  // /x/a gives the folder /x, while /a keeps the single slash, as an empty folder would not name
  // the root.
  const std::string folder = chosen.substr(0, slash == 0 ? 1 : slash);
  if (PlatformUtilities::PosixToCFM(folder.c_str(), hfs, sizeof hfs)) {
    m_outputFolder = hfs;
    // The stored folder ends in a colon: Disk:Out becomes Disk:Out:, and one that already ends so
    // is unchanged.
    if (m_outputFolder.empty() || m_outputFolder.back() != ':') m_outputFolder += ':';
  }
  const std::string name = chosen.substr(slash + 1).substr(0, 1024);
  // Accepting the proposed name keeps m_fileName with its variables. Only a different, non-empty
  // name replaces the template, and it then needs the sequence form again.
  if (!name.empty() && name != m_displayName) {
    m_fileName = rules::typedOutputName(name);
    const int om = chosenOMTemplate();
    updateOutputNameWithSequence(om >= 0 && TarkuSettingsDialogHost::get()->isOMTemplateSequenceOutput(om));
  }
  updateDisplayFilename();
}

void TarkuCommitToDiskPrefsCarbon::onOk() {
  // The record is filled before the window is told to quit, so displayWindow() returns with it
  // complete.
  commitChanges();
  quit(1);
}

void TarkuCommitToDiskPrefsCarbon::commitChanges() {
  // An empty pop-up keeps the record's choice.
  if (m_rsPopup->value() > 0) m_settings->rsIndex = m_rsPopup->value() - 1;
  if (m_omPopup->value() > 0) m_settings->omIndex = m_omPopup->value() - 1;
  // The project's name is put in at OK, while other variables stay in the saved template. If the
  // name can't be read, [projectName] stays too.
  std::string project;
  if (m_fileName.find("[projectName]") != std::string::npos &&
      TarkuSettingsDialogHost::get()->getCurrentProjectNameBounded(&project, 1024))
    m_fileName = rules::replaceProjectName(m_fileName, project);
  m_settings->outputFolder = m_outputFolder;
  m_settings->outputFileName = m_fileName;
}
