/*
 * Shows a modal choice between three cache options and keeps the chosen one for the caller to read
 * with getOption. displayWindow makes the window, has setupPanel add the radio buttons, sets the
 * starting option and then blocks in runWindow. While the loop runs, a radio click goes through
 * radioButtonHandler to setOption, and the push button ends the loop through buttonHandler. The
 * option and the result are members of the object, so they must be read before it is deleted.
 */
#include "TarkuCacheOverflowDlgCarbon.h"

#include <stdio.h>

#include "ui/IdDialogControls.h"

TarkuCacheOverflowDlgCarbon* TarkuCacheOverflowDlgCarbon::s_instance = nullptr;

TarkuCacheOverflowDlgCarbon* TarkuCacheOverflowDlgCarbon::instance() {
  if (!s_instance) s_instance = new TarkuCacheOverflowDlgCarbon();
  return s_instance;
}

TarkuCacheOverflowDlgCarbon::~TarkuCacheOverflowDlgCarbon() {
  // Clearing the pointer makes the next instance() build a new dialog instead of returning the
  // deleted one.
  if (s_instance == this) s_instance = nullptr;
}

int TarkuCacheOverflowDlgCarbon::displayWindow(void*) {
  if (!createWindow(480, 225, "Ambrel Pro - Cache Limits Exceeded")) {
    printf("Can't create window\n");
    fflush(stdout);
    return m_result;
  }
  setupPanel();
  // "Select": no command, not the default button; its action closes.
  ui::Control* select = m_window->pushButton(ui::RectTLBR{190, 387, 210, 455}, "Select", id(1));
  select->onAction = [this](ui::Control* c) { buttonHandler(c); };
  // Must follow setupPanel, which leaves all three radio buttons set: this clears them and sets
  // the first, so each showing starts at option 0.
  setOption(AMBREL_CACHEOVERFLOW_IGNORE_FOR_SESSION);
  m_window->setScriptText("Ambrel Pro has reached its max cache limit for spec. operations.");
  runWindow();
  return m_result;
}

void TarkuCacheOverflowDlgCarbon::setupPanel() {
  ui::Control* pane = makeUserPane();
  ui::Control* texts[2] = {
      m_window->staticText(ui::RectTLBR{30, 20, 50, 460},
                           "Ambrel Pro has reached its max cache limit for spec. operations.  "),
      m_window->staticText(ui::RectTLBR{55, 20, 75, 460}, "Select one of the following actions:  ")};
  const char* titles[3] = {"Ignore cache limit for this session of AE", "Disable the cache-limit checking ",
                           "Launch Stowbay for manual cleanup"};
  for (int i = 0; i < 3; ++i) {
    m_radio[i] = ui::radio(*m_window, ui::RectTLBR{95 + 25 * i, 20, 115 + 25 * i, 460}, titles[i], id(200 + i));
    m_radio[i]->setValue(1);
    m_radio[i]->onAction = [this](ui::Control* c) { radioButtonHandler(c); };
  }
  for (ui::Control* t : texts) ui::embed(t, pane);
  for (ui::Control* r : m_radio) ui::embed(r, pane);
}

void TarkuCacheOverflowDlgCarbon::setOption(AMBREL_CACHEOVERFLOW_OPTION option) {
  m_option = option;
  for (ui::Control* r : m_radio)
    if (r) r->setValue(0);
  if (option >= 0 && option <= 2 && m_radio[option]) m_radio[option]->setValue(1);
}

void TarkuCacheOverflowDlgCarbon::radioButtonHandler(ui::Control* control) {
  const int n = control->id().num;
  // Ids 200 to 202 map to options 0 to 2: id 202 gives 202 - 200 = 2, the Stowbay launch.
  if (n >= 200 && n <= 202) setOption(static_cast<AMBREL_CACHEOVERFLOW_OPTION>(n - 200));
}

void TarkuCacheOverflowDlgCarbon::buttonHandler(ui::Control* control) {
  const int n = control->id().num;
  if (n != 1 && n != 2) return;
  m_result = n;
  if (m_window) {
    m_window->setAnswerText("option " + std::to_string(m_option));
    m_window->quitAppModal(n);
  }
}
