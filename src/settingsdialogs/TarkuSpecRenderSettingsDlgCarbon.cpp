/*
 * Lets the user choose templates, folder and file name for a speculative render, and copies them
 * into the caller's record only on OK. While the window is open, m_template and m_outputFolder
 * hold the pending name and folder, and m_displayName is m_template with its variables filled in.
 * Picking a preset or typing a name replaces m_template; both, like a new output-module template,
 * then correct the frame-number field and refresh the shown name. The record must outlive the
 * window, since the callbacks read it through m_settings.
 */
#include "TarkuSpecRenderSettingsDlgCarbon.h"

#include <stdio.h>

#include "PlatformUtilities.h"
#include "TarkuProjectSettings.h"
#include "TarkuSettingsDialogRules.h"
#include "ui/IdDialogControls.h"
#include "ui/Panels.h"
#include "ui/SavePanel.h"

namespace rules = TarkuSettingsDialogRules;

namespace {
// Adds the closing slash where it is missing, so "/Movies" becomes "/Movies/". An empty path stays
// empty, since a slash alone would name the root folder.
std::string asFolder(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  return path + "/";
}
const std::vector<std::string>& listOrEmpty(const std::unique_ptr<std::vector<std::string>>& list) {
  static const std::vector<std::string> empty;
  return list ? *list : empty;
}
}  // namespace

TarkuSpecRenderSettingsDlgCarbon* TarkuSpecRenderSettingsDlgCarbon::s_instance = nullptr;

TarkuSpecRenderSettingsDlgCarbon* TarkuSpecRenderSettingsDlgCarbon::instance() {
  if (!s_instance) s_instance = new TarkuSpecRenderSettingsDlgCarbon();
  return s_instance;
}

// Clearing the pointer lets the next instance() call build a new dialog instead of returning a
// deleted one.
TarkuSpecRenderSettingsDlgCarbon::~TarkuSpecRenderSettingsDlgCarbon() {
  if (s_instance == this) s_instance = nullptr;
}

int TarkuSpecRenderSettingsDlgCarbon::displayWindow(void*, TarkuProjectSettings* settings, bool startButton) {
  m_settings = settings;
  m_result = 2;
  if (!settings) return m_result;
  if (!createWindow(560, 200, "Ambrel Pro - Spec Render Settings")) {
    printf("Can't create window\n");
    fflush(stdout);
    return m_result;
  }
  setupPanel();
  // Filling needs the pop-ups and the path text that setupPanel creates.
  fillInDefaultValues();
  setupActionButtons(startButton ? "Start" : "Save", 25, true);
  runWindow();
  return m_result;
}

void TarkuSpecRenderSettingsDlgCarbon::setupPanel() {
  ui::IdDialog& w = *m_window;
  ui::Control* pane = makeUserPane();
  m_rsPopup = ui::popupButton(w, ui::RectTLBR{30, 20, 50, 540}, "Render Settings Template:", 175, {});
  m_omPopup = ui::popupButton(w, ui::RectTLBR{70, 20, 90, 540}, "Output Module Template:", 175, {});
  ui::Control* label = w.staticText(ui::RectTLBR{110, 20, 125, 90}, "Output To: ");
  m_vButton = ui::bevelButton(w, ui::RectTLBR{110, 100, 125, 120}, "V", id(808));
  m_pathText = ui::linkText(w, ui::RectTLBR{110, 130, 125, 540});
  for (ui::Control* c : {m_rsPopup, m_omPopup, label, m_vButton, m_pathText}) ui::embed(c, pane);
  m_omPopup->onAction = [this](ui::Control*) {
    const int om = chosenOMTemplate();
    if (om < 0) return;
    updateOutputNameWithSequence(TarkuSettingsDialogHost::get()->isOMTemplateSequenceOutput(om));
    updateDisplayFilename();
  };
  m_vButton->onAction = [this](ui::Control*) { selectOMTemplateName(); };
  m_pathText->onAction = [this](ui::Control*) { selectOutputFileAndPath(); };
}

// The pop-up lists the record's output-module templates unfiltered and in order, so the item
// number less one serves directly as the template index. A value of 0, with no item selected,
// gives -1.
int TarkuSpecRenderSettingsDlgCarbon::chosenOMTemplate() const { return m_omPopup->value() - 1; }

void TarkuSpecRenderSettingsDlgCarbon::fillInDefaultValues() {
  TarkuSettingsDialogHost* host = TarkuSettingsDialogHost::get();
  ui::setPopupItems(m_rsPopup, listOrEmpty(m_settings->rsTemplates));
  m_rsPopup->setValue(m_settings->renderRSTemplate + 1);
  ui::setPopupItems(m_omPopup, listOrEmpty(m_settings->omTemplates));
  m_omPopup->setValue(m_settings->renderOMTemplate + 1);

  m_outputFolder = asFolder(m_settings->renderOutputPath);

  // The template of the chosen preset; with no preset to read, the stored
  // file name stands.
  const std::vector<std::string>& presets = listOrEmpty(m_settings->outputNameTemplates);
  m_template = m_settings->renderOutputFilename;
  const int preset = m_settings->renderOutputNameTemplate;
  if (preset >= 0 && static_cast<size_t>(preset) < presets.size()) {
    std::string templ;
    if (host->getOutputNameTemplate(presets[preset], &templ)) m_template = templ;
  }
  // The name may lack a frame-number field, or still carry one, that does not suit the stored
  // template, so this is put right before the first display.
  updateOutputNameWithSequence(host->isOMTemplateSequenceOutput(m_settings->renderOMTemplate));
  m_presetMenu = rules::presetMenuItems(presets);
  updateDisplayFilename();
}

void TarkuSpecRenderSettingsDlgCarbon::updateOutputNameWithSequence(bool sequence) {
  m_template = rules::updateOutputNameWithSequence(m_template, sequence);
}

void TarkuSpecRenderSettingsDlgCarbon::updateOutputNameWithPreset(int preset) {
  const std::vector<std::string>& presets = listOrEmpty(m_settings->outputNameTemplates);
  if (preset < 0 || static_cast<size_t>(preset) >= presets.size()) return;
  std::string templ;
  if (!TarkuSettingsDialogHost::get()->getOutputNameTemplate(presets[preset], &templ)) return;
  m_template = templ;
  const int om = chosenOMTemplate();
  // The preset's text does not depend on the chosen output module, so the field has to be set
  // again. Testing om first keeps -1 from reaching the host.
  updateOutputNameWithSequence(om >= 0 && TarkuSettingsDialogHost::get()->isOMTemplateSequenceOutput(om));
}

void TarkuSpecRenderSettingsDlgCarbon::updateDisplayFilename() {
  std::string shown;
  if (!TarkuSettingsDialogHost::get()->convertOutputNameTemplateVarsToValues(m_template, chosenOMTemplate(), &shown))
    shown = m_template;
  m_displayName = shown;
  if (m_pathText) m_pathText->setText(m_displayName);
}

void TarkuSpecRenderSettingsDlgCarbon::selectOMTemplateName() {
  const ui::RectTLBR r = m_vButton->rect();
  // The menu includes the divider, which presetForMenuItem takes out again: item 3 is preset 1.
  // The divider itself, or an item of 0 or less, changes nothing.
  const int item = ui::popUpMenu(m_presetMenu, m_vButton->widget(), ui::Point{0, double(r.height())});
  const int preset = rules::presetForMenuItem(item, listOrEmpty(m_settings->outputNameTemplates).size());
  if (preset < 0) return;
  updateOutputNameWithPreset(preset);
  updateDisplayFilename();
}

void TarkuSpecRenderSettingsDlgCarbon::selectOutputFileAndPath() {
  ui::SaveOptions options;
  options.title = "Output Movie To:";
  options.startFolder = m_outputFolder;
  options.proposedName = m_displayName;
  std::string chosen;
  if (!ui::savePanel(options, &chosen)) return;
  // An answer that names no folder, or one the settings cannot hold (the
  // host's form of the path, 1024 bytes), is reported and changes nothing.
  const size_t slash = chosen.rfind('/');
  // The slash stays with the folder: "/Movies/a.mov" splits into "/Movies/" and "a.mov".
  const std::string folder = slash == std::string::npos ? std::string() : chosen.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? std::string() : chosen.substr(slash + 1);
  char hfs[1024] = {0};
  // The conversion is run only as a test; hfs is not used afterwards, and the folder is kept in
  // its POSIX form.
  if (folder.empty() || folder.size() >= sizeof hfs || name.size() >= sizeof hfs ||
      !PlatformUtilities::PosixToCFM(folder.c_str(), hfs, sizeof hfs)) {
    fprintf(stderr, "TarkuSpecRenderSettingsDlgCarbon: couldn't create folder dialog [%d]\n", -1);
    fflush(stderr);
    return;
  }
  m_outputFolder = folder;
  // An unchanged name means that just the folder was chosen, so the template keeps its variables.
  // A typed "shot" becomes "shot.[fileExtension]", and for a sequence
  // "shot_[#####].[fileExtension]".
  if (!name.empty() && name != m_displayName) {
    m_template = rules::typedOutputName(name);
    const int om = chosenOMTemplate();
    updateOutputNameWithSequence(om >= 0 && TarkuSettingsDialogHost::get()->isOMTemplateSequenceOutput(om));
  }
  updateDisplayFilename();
}

void TarkuSpecRenderSettingsDlgCarbon::onOk() {
  commitChanges();
  quit(1);
}

void TarkuSpecRenderSettingsDlgCarbon::commitChanges() {
  TarkuSettingsDialogHost* host = TarkuSettingsDialogHost::get();
  // An empty pop-up keeps the record's choice.
  if (m_rsPopup->value() > 0) m_settings->renderRSTemplate = m_rsPopup->value() - 1;
  if (m_omPopup->value() > 0) m_settings->renderOMTemplate = m_omPopup->value() - 1;
  std::string project;
  // From here the template holds the real project name instead of the placeholder, unless the host
  // has none to give.
  if (m_template.find("[projectName]") != std::string::npos && host->getCurrentProjectName(&project))
    m_template = rules::replaceProjectName(m_template, project);
  m_settings->renderOutputPath = m_outputFolder;
  m_settings->renderOutputFilename = m_template;
  // Reads renderOMTemplate after it was updated, so the flag describes the new template, or the
  // old one where the pop-up was empty.
  m_settings->renderIsSequence = host->isOMTemplateSequenceOutput(m_settings->renderOMTemplate);
}
