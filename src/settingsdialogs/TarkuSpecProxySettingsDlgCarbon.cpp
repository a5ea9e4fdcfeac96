/*
 * Lets the user pick the two templates of a precomp proxy job and writes the choice into the
 * caller's record only on OK. displayWindow creates the controls, fills them from the record and
 * then runs the window, in that order because filling needs the controls. The output-module pop-up
 * lists just the image-sequence templates, so m_masterOMList translates between its positions and
 * the host's template indexes. The output name travels along in m_template without being shown.
 */
#include "TarkuSpecProxySettingsDlgCarbon.h"

#include <stdio.h>

#include "TarkuProjectSettings.h"
#include "TarkuSettingsDialogRules.h"
#include "ui/IdDialogControls.h"

namespace rules = TarkuSettingsDialogRules;

namespace {
// The record's lists may be null. The static vector gives the returned reference something that
// outlives the call.
const std::vector<std::string>& listOrEmpty(const std::unique_ptr<std::vector<std::string>>& list) {
  static const std::vector<std::string> empty;
  return list ? *list : empty;
}
}  // namespace

TarkuSpecProxySettingsDlgCarbon* TarkuSpecProxySettingsDlgCarbon::s_instance = nullptr;

TarkuSpecProxySettingsDlgCarbon* TarkuSpecProxySettingsDlgCarbon::instance() {
  if (!s_instance) s_instance = new TarkuSpecProxySettingsDlgCarbon();
  return s_instance;
}

TarkuSpecProxySettingsDlgCarbon::~TarkuSpecProxySettingsDlgCarbon() {
  if (s_instance == this) s_instance = nullptr;
}

int TarkuSpecProxySettingsDlgCarbon::convertToMasterOMList(int position) const {
  return rules::convertToMasterOMList(m_masterOMList, position);
}

int TarkuSpecProxySettingsDlgCarbon::convertFromMasterOMList(int index) const {
  return rules::convertFromMasterOMList(m_masterOMList, index);
}

int TarkuSpecProxySettingsDlgCarbon::displayWindow(void*, TarkuProjectSettings* settings, bool start) {
  m_settings = settings;
  // Cancel is the preset answer, so a null record or a window that cannot be created reports 2.
  m_result = 2;
  if (!settings) return m_result;
  if (!createWindow(560, 200, "Ambrel Pro - Precomp Proxy Settings")) {
    printf("Can't create window\n");
    fflush(stdout);
    return m_result;
  }
  setupPanel();
  fillInDefaultValues();
  setupActionButtons(start ? "Start" : "Save", 25, true);
  runWindow();
  return m_result;
}

void TarkuSpecProxySettingsDlgCarbon::setupPanel() {
  ui::IdDialog& w = *m_window;
  ui::Control* pane = makeUserPane();
  m_rsPopup = ui::popupButton(w, ui::RectTLBR{30, 20, 50, 540}, "Render Settings Template:", 175, {});
  m_omPopup = ui::popupButton(w, ui::RectTLBR{70, 20, 90, 540}, "Output Module Template:", 175, {});
  ui::embed(m_rsPopup, pane);
  ui::embed(m_omPopup, pane);
  // The output file row is kept (its name is still stored) but never shown.
  ui::Control* label = w.staticText(ui::RectTLBR{110, 20, 125, 90}, "Output To: ");
  ui::Control* v = ui::bevelButton(w, ui::RectTLBR{110, 100, 125, 120}, "V", id(808));
  m_pathText = ui::linkText(w, ui::RectTLBR{110, 130, 125, 540});
  for (ui::Control* c : {label, v, m_pathText}) c->setVisible(false);
  m_omPopup->onAction = [this](ui::Control*) {
    // Pop-up values count from 1 and list positions from 0. An empty list gives -1 and leaves the
    // name alone.
    const int index = convertToMasterOMList(m_omPopup->value() - 1);
    if (index < 0) return;
    m_template = rules::updateOutputNameWithSequence(m_template,
                                                     TarkuSettingsDialogHost::get()->isOMTemplateSequenceOutput(index));
    updateDisplayFilename();
  };
}

void TarkuSpecProxySettingsDlgCarbon::fillInDefaultValues() {
  TarkuSettingsDialogHost* host = TarkuSettingsDialogHost::get();
  ui::setPopupItems(m_rsPopup, listOrEmpty(m_settings->rsTemplates));
  m_rsPopup->setValue(m_settings->proxyRSTemplate + 1);

  m_masterOMList.clear();
  std::vector<std::string> names;
  for (const std::string& name : listOrEmpty(m_settings->omTemplates)) {
    // Names the host does not know, and templates that do not write a sequence, are left out. Both
    // vectors grow together, which keeps each pop-up item at the same position as its index.
    const int index = host->getIndexOfOMTemplate(name);
    if (index < 0 || !host->isOMTemplateSequenceOutput(index)) continue;
    m_masterOMList.push_back(index);
    names.push_back(name);
  }
  ui::setPopupItems(m_omPopup, names);
  // With m_masterOMList {4, 7} and a stored 7, the position is 1 and item 2 is selected;
  // commitChanges turns item 2 back into 7.
  m_omPopup->setValue(convertFromMasterOMList(m_settings->proxyOMTemplate) + 1);

  const std::vector<std::string>& presets = listOrEmpty(m_settings->outputNameTemplates);
  m_template = m_settings->proxyOutputFilename;
  const int preset = m_settings->proxyOutputNameTemplate;
  if (preset >= 0 && static_cast<size_t>(preset) < presets.size()) {
    std::string templ;
    if (host->getOutputNameTemplate(presets[preset], &templ)) m_template = templ;
  }
  m_template =
      rules::updateOutputNameWithSequence(m_template, host->isOMTemplateSequenceOutput(m_settings->proxyOMTemplate));
  updateDisplayFilename();
}

void TarkuSpecProxySettingsDlgCarbon::updateDisplayFilename() {
  TarkuSettingsDialogHost* host = TarkuSettingsDialogHost::get();
  const int index = convertToMasterOMList(m_omPopup->value() - 1);
  std::string withExtension = m_template, shown;
  // Both steps fall back to their own input when the host refuses, so there is a name either way.
  // m_template keeps its variables, because that is the form commitChanges stores.
  if (!host->appendExtensionToOutputNameTemplate(m_template, index, &withExtension)) withExtension = m_template;
  if (!host->convertOutputNameTemplateVarsToValues(withExtension, index, &shown)) shown = withExtension;
  m_displayName = shown;
  m_pathText->setText(m_displayName);
}

void TarkuSpecProxySettingsDlgCarbon::onOk() {
  commitChanges();
  quit(1);
}

void TarkuSpecProxySettingsDlgCarbon::commitChanges() {
  TarkuSettingsDialogHost* host = TarkuSettingsDialogHost::get();
  if (m_rsPopup->value() > 0) m_settings->proxyRSTemplate = m_rsPopup->value() - 1;
  // With no image-sequence template to choose, the stored one stays.
  const int index = convertToMasterOMList(m_omPopup->value() - 1);
  if (index >= 0) m_settings->proxyOMTemplate = index;
  std::string project;
  // The placeholder is replaced by the current project's name at this point; if the host gives
  // none, it is stored as it stands.
  if (m_template.find("[projectName]") != std::string::npos && host->getCurrentProjectName(&project))
    m_template = rules::replaceProjectName(m_template, project);
  m_settings->proxyOutputFilename = m_template;
  // Asks about the record's template after the assignment above, so the flag matches the index
  // that is stored.
  m_settings->proxyIsSequence = host->isOMTemplateSequenceOutput(m_settings->proxyOMTemplate);
}
