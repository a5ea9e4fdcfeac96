/*
 * Lets the user edit the preview range and two render flags of a TarkuProjectSettings record in a
 * modal window. displayWindow fills the controls from the record, then runWindow blocks until the
 * loop is ended. The radio buttons feed setPreviewMode, which also decides whether the two frame
 * fields can be edited. On accept, onOk validates the fields first and only then lets
 * commitChanges write to the record, so a cancelled dialog leaves it as it was. The record stays
 * the caller's and must outlive the call.
 */
#include "TarkuCompSettingsDlgCarbon.h"

#include <stdio.h>
#include <stdlib.h>

#include <QWidget>
#include <vector>

#include "TarkuProjectSettings.h"
#include "TarkuSettingsDialogRules.h"
#include "VexoModalAlerts.h"
#include "ui/IdDialogControls.h"

TarkuCompSettingsDlgCarbon* TarkuCompSettingsDlgCarbon::s_instance = nullptr;

TarkuCompSettingsDlgCarbon* TarkuCompSettingsDlgCarbon::instance() {
  if (!s_instance) s_instance = new TarkuCompSettingsDlgCarbon();
  return s_instance;
}

TarkuCompSettingsDlgCarbon::~TarkuCompSettingsDlgCarbon() {
  if (s_instance == this) s_instance = nullptr;
}

int TarkuCompSettingsDlgCarbon::displayWindow(TarkuProjectSettings* settings, bool start) {
  m_settings = settings;
  // Set on each call, so that an early return or a cancel reports 2 and not an earlier answer.
  m_result = 2;
  // No message when the window cannot be made.
  if (!settings || !createWindow(525, 325, "Ambrel Pro - Spec Preview Settings")) return m_result;
  setupActionButtons(start ? "Start" : "Save", 30, true);
  setupPreviewPanel();
  runWindow();
  return m_result;
}

void TarkuCompSettingsDlgCarbon::setupPreviewPanel() {
  ui::IdDialog& w = *m_window;
  ui::Control* group = ui::groupBox(w, ui::RectTLBR{14, 14, 214, 511}, "Target Preview Area");
  // The array is indexed by preview mode, while the ids run in another order: index 0 has id 301
  // and index 1 has id 300.
  m_radio[0] = ui::radio(w, ui::RectTLBR{44, 28, 64, 497}, "Work area", id(301));
  m_radio[1] = ui::radio(w, ui::RectTLBR{84, 28, 104, 497}, "Timeline", id(300));
  m_radio[2] = ui::radio(w, ui::RectTLBR{124, 28, 144, 497}, "Use the following range:", id(302));
  m_radio[0]->setValue(1);
  ui::Control* startLabel = w.staticText(ui::RectTLBR{164, 42, 184, 117}, "Start frame: ");
  m_startField = ui::editText(w, ui::RectTLBR{164, 127, 184, 217}, "0", id(303));
  m_startStatic = w.staticText(ui::RectTLBR{164, 127, 184, 217}, "0");
  ui::Control* endLabel = w.staticText(ui::RectTLBR{164, 247, 184, 317}, "End frame:");
  m_endField = ui::editText(w, ui::RectTLBR{164, 327, 184, 417}, "0", id(304));
  m_endStatic = w.staticText(ui::RectTLBR{164, 327, 184, 417}, "0");
  m_startStatic->setVisible(false);
  m_endStatic->setVisible(false);
  for (ui::Control* c :
       {m_radio[0], m_radio[1], m_radio[2], startLabel, m_startField, m_startStatic, endLabel, m_endField, m_endStatic})
    ui::embed(c, group);
  for (ui::Control* r : m_radio) r->onAction = [this](ui::Control* c) { specPreviewModeHandler(c); };

  char text[32];
  snprintf(text, sizeof text, "%d", m_settings->customStart);
  setEditText(m_startField, text);
  snprintf(text, sizeof text, "%d", m_settings->customEnd);
  setEditText(m_endField, text);
  // Comes after the fields are filled, because outside the custom range mode it copies their text
  // to the static twins.
  setPreviewMode(static_cast<SPEC_PREVIEW_MODE>(m_settings->areaToPreview));

  m_startFromCurrent = w.checkBox(ui::RectTLBR{234, 14, 244, 511}, "Start render from current time");
  m_aroundCurrent = w.checkBox(ui::RectTLBR{259, 14, 269, 511}, "Render around current time indicator ");
  // The check boxes need their text's height to show it.
  for (ui::Control* c : {m_startFromCurrent, m_aroundCurrent}) {
    // For the first box, top 234 and height 10 become top 230 and height 18: 4 pixels more above
    // and below.
    const ui::RectTLBR r = c->rect();
    c->widget()->setGeometry(r.left, r.top - 4, r.width(), r.height() + 8);
  }
  m_startFromCurrent->setValue(m_settings->startFromCurrentTime ? 1 : 0);
  m_aroundCurrent->setValue(m_settings->dispatchDirection == 2 ? 1 : 0);
}

// A mode outside the known range is kept in m_mode but sets no radio button, and both frame fields
// are greyed.
void TarkuCompSettingsDlgCarbon::setPreviewMode(SPEC_PREVIEW_MODE mode) {
  m_mode = mode;
  for (ui::Control* r : m_radio) r->setValue(0);
  if (mode >= SPEC_PREVIEW_WORK_AREA && mode <= SPEC_PREVIEW_CUSTOM_RANGE) m_radio[mode]->setValue(1);
  disableTextControl(m_startField, mode == SPEC_PREVIEW_CUSTOM_RANGE);
  disableTextControl(m_endField, mode == SPEC_PREVIEW_CUSTOM_RANGE);
}

// Passing true makes the field editable; false hides it and shows its static twin in the same
// place.
void TarkuCompSettingsDlgCarbon::disableTextControl(ui::Control* field, bool enable) {
  ui::Control* twin = field == m_startField ? m_startStatic : m_endStatic;
  if (enable) {
    twin->setVisible(false);
    field->setVisible(true);
    return;
  }
  // The greyed twin shows what the field holds; the text is read whole
  // (any length), so no buffer can be overrun.
  twin->setText(field->text());
  field->setVisible(false);
  twin->setVisible(true);
  ui::dim(twin, true);
}

void TarkuCompSettingsDlgCarbon::specPreviewModeHandler(ui::Control* control) {
  switch (control->id().num) {
    case 301:
      setPreviewMode(SPEC_PREVIEW_WORK_AREA);
      break;
    case 300:
      setPreviewMode(SPEC_PREVIEW_WHOLE_COMP);
      break;
    case 302:
      setPreviewMode(SPEC_PREVIEW_CUSTOM_RANGE);
      break;
    default:
      break;
  }
}

bool TarkuCompSettingsDlgCarbon::isValidTimeRange(const char* start, const char* end) {
  return TarkuSettingsDialogRules::isValidTimeRange(start, end, m_settings->compStart, m_settings->compEnd);
}

// Checks both fields in every mode, also while they are greyed, against the composition's frame
// range. On failure the message goes to buffer, cut to size if it is longer.
bool TarkuCompSettingsDlgCarbon::validateSettings(char* buffer, int size) {
  std::vector<char> start(1024), end(1024);
  getEditText(m_startField, start.data(), 1024);
  getEditText(m_endField, end.data(), 1024);
  if (isValidTimeRange(start.data(), end.data())) return true;
  snprintf(buffer, size, "%s",
           TarkuSettingsDialogRules::invalidRangeMessage(m_settings->compStart, m_settings->compEnd).c_str());
  return false;
}

void TarkuCompSettingsDlgCarbon::onOk() {
  char message[400] = {0};
  if (!validateSettings(message, sizeof message)) {
    zAlertBox(message, "Your composition settings are invalid. Please correct your errors and try again.");
    return;  // the window stays open
  }
  // The commit reads the controls, so it has to happen before the loop ends and runWindow disposes
  // of the window.
  commitChanges();
  quit(1);
}

void TarkuCompSettingsDlgCarbon::commitChanges() {
  m_settings->areaToPreview = m_mode;
  m_settings->customStart = atoi(m_startField->text().c_str());
  m_settings->customEnd = atoi(m_endField->text().c_str());
  m_settings->startFromCurrentTime = m_startFromCurrent->value() == 1;
  // 2 is the ticked box; any other direction in the record shows as unticked and is written back
  // as 0.
  m_settings->dispatchDirection = m_aroundCurrent->value() == 1 ? 2 : 0;
}
