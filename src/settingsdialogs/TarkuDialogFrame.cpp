/*
 * Gives the settings dialogs their window life cycle and their access to the host. A dialog calls
 * createWindow, adds its controls, and then calls runWindow, which blocks and finally destroys the
 * window. Buttons go through windowCommand to the virtual onOk and onCancel, and quit stores the
 * result and ends the loop. Host questions go through TarkuSettingsDialogHost::get, which returns
 * an installed host or else the plug-in's own; that one turns the C buffers of TarkuAEGPUtilities
 * into strings.
 */
#include "TarkuDialogFrame.h"

#include <string.h>

#include <string>
#include <vector>

#include "TarkuAEGPUtilities.h"
#include "ui/IdDialogControls.h"
#include "ui/Kit.h"

namespace {

// The plug-in's answers, from the host.
class PluginDialogHost : public TarkuSettingsDialogHost {
 public:
  bool getCurrentProjectName(std::string* name) override {
    char text[1024] = {0};
    if (!TarkuAEGPUtilities::getCurrentProjectName(text, sizeof text)) return false;
    *name = text;
    return true;
  }
  bool getCurrentProjectPath(std::string* path, unsigned maxlen) override {
    // One zeroed byte more than the call is told about: for maxlen 260 the buffer has 261, so the
    // text stays terminated even if all 260 are filled.
    std::vector<char> text(maxlen + 1);
    if (!TarkuAEGPUtilities::getCurrentProjectPath(text.data(), maxlen)) return false;
    *path = text.data();
    return true;
  }
  bool getCurrentProjectNameBounded(std::string* name, unsigned maxlen) override {
    std::vector<char> text(maxlen + 1);
    if (!TarkuAEGPUtilities::getCurrentProjectName(text.data(), maxlen)) return false;
    *name = text.data();
    return true;
  }
  bool getCompStartAndEndFrameByID(int id, int* start, int* end) override {
    return TarkuAEGPUtilities::getCompStartAndEndFrameByID(id, start, end) != 0;
  }
  bool isOMTemplateSequenceOutput(int omIndex) override {
    return TarkuAEGPUtilities::isOMTemplateSequenceOutput(omIndex);
  }
  int getIndexOfOMTemplate(const std::string& name) override { return TarkuAEGPUtilities::getIndexOfOMTemplate(name); }
  bool getOutputNameTemplate(const std::string& preset, std::string* templ) override {
    char* text = TarkuAEGPUtilities::getOutputNameTemplate(preset);
    if (!text) return false;
    *templ = text;
    // The returned text is owned here, so it is copied into the string first and then freed.
    free(text);
    return true;
  }
  bool convertOutputNameTemplateVarsToValues(const std::string& templ, int omIndex, std::string* out) override {
    char text[1024] = {0};
    if (!TarkuAEGPUtilities::convertOutputNameTemplateVarsToValues(templ, omIndex, text, sizeof text)) return false;
    *out = text;
    return true;
  }
  bool appendExtensionToOutputNameTemplate(const std::string& templ, int omIndex, std::string* out) override {
    char text[1024] = {0};
    if (!TarkuAEGPUtilities::appendExtensionToOutputNameTemplate(templ, omIndex, text, sizeof text)) return false;
    *out = text;
    return true;
  }
};

// Not owned: whoever installs a host keeps it alive while it is in use, and setting null brings
// the plug-in's host back.
TarkuSettingsDialogHost* g_dialogHost = nullptr;

}  // namespace

TarkuSettingsDialogHost* TarkuSettingsDialogHost::get() {
  static PluginDialogHost pluginHost;
  return g_dialogHost ? g_dialogHost : &pluginHost;
}

void TarkuSettingsDialogHost::set(TarkuSettingsDialogHost* host) { g_dialogHost = host; }

TarkuCarbonDialogFrame::~TarkuCarbonDialogFrame() = default;

void TarkuCarbonDialogFrame::setEditText(ui::Control* control, const char* text) {
  if (!control || !text) return;
  // A one-byte length: at most 255 characters.
  control->setText(std::string(text, strnlen(text, 255)));
}

void TarkuCarbonDialogFrame::getEditText(ui::Control* control, char* buffer, int size) {
  if (!buffer || size <= 0) return;
  // Emptied first, so that a null control yields an empty string.
  buffer[0] = 0;
  if (!control) return;
  const std::string text = control->text();
  // size counts the terminating zero: with size 4, the text "12345" comes back as "123".
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

bool TarkuCarbonDialogFrame::createWindow(int width, int height, const char* title) {
  m_width = width;
  m_height = height;
  m_bounds = ui::RectTLBR{100, 100, 100 + height, 100 + width};
  // The pane belonged to the previous window, which the next line destroys.
  m_userPane = nullptr;
  m_window.reset(new ui::IdDialog(width, height));
  if (!m_window->valid()) {
    m_window.reset();
    return false;
  }
  m_window->setTitle(title);
  m_window->setDismissResult(2);
  m_window->moveContentTo(ui::Point{100, 100});
  return true;
}

ui::Control* TarkuCarbonDialogFrame::makeUserPane() {
  if (!m_window) return nullptr;
  m_userPane = m_window->userPane(ui::RectTLBR{30, 20, m_height - 50, m_width - 20});
  return m_userPane;
}

void TarkuCarbonDialogFrame::setupActionButtons(const char* acceptTitle, int rightMargin, bool cancel) {
  if (!m_window) return;
  // For a 525 x 325 window and margin 30, right is 495 and bottom 310: the accepting button spans
  // 427 to 495 and Cancel 347 to 415, both from 290 to 310.
  const int right = m_width - rightMargin, bottom = m_height - 15;
  ui::Control* ok = m_window->pushButton(ui::RectTLBR{bottom - 20, right - 68, bottom, right}, acceptTitle, id(1));
  ui::setCommand(ok, 1);
  ok->onAction = [this](ui::Control*) { windowCommand(1); };
  ui::setDefaultButton(*m_window, ok);
  if (!cancel) return;
  const int cancelRight = right - 68 - 12;
  ui::Control* no =
      m_window->pushButton(ui::RectTLBR{bottom - 20, cancelRight - 68, bottom, cancelRight}, "Cancel", id(2));
  ui::setCommand(no, 2);
  no->onAction = [this](ui::Control*) { windowCommand(2); };
  ui::setCancelKeys(*m_window, [this] { onCancel(); });
}

void TarkuCarbonDialogFrame::runWindow() {
  if (!m_window) return;
  ui::Rect screen;
  // Without screen bounds the window stays at the (100, 100) that createWindow gave it. On a 1920
  // wide screen starting at 0, a 525 wide window goes to x = 697.
  if (ui::mainScreenAvailable(&screen)) {
    m_window->moveContentTo(
        ui::Point{screen.x + (screen.width - m_width) / 2, screen.y + (screen.height - m_height) / 2});
  }
  // The loop's own return value is not used; the answer is whatever quit or a derived handler left
  // in m_result.
  m_window->runAppModal();
  m_userPane = nullptr;
  m_window.reset();
}

void TarkuCarbonDialogFrame::windowCommand(int command) {
  // The calls are virtual, so a dialog can override onOk and refuse to close by returning without
  // calling quit.
  if (command == 1) onOk();
  if (command == 2) onCancel();
}

void TarkuCarbonDialogFrame::onOk() { quit(1); }

void TarkuCarbonDialogFrame::onCancel() { quit(2); }

void TarkuCarbonDialogFrame::quit(int result) {
  m_result = result;
  if (m_window) {
    m_window->setAnswerText(result == 1 ? "accepted" : "cancelled");
    m_window->quitAppModal(result);
  }
}
