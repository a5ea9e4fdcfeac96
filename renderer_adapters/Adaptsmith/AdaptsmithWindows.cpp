/*
 * Builds both fixed-size dialogs once, in the constructor, and passes their button presses to the
 * controller, which answers by calling back through the AdaptsmithView methods. The ScreamerNet
 * dialog runs as a second modal session inside the main one, so the run, stop and terminate
 * methods share flags that tell how a session ended. setController has to come before run, since
 * the buttons other than Quit do nothing while m_controller is null.
 */
#include "AdaptsmithWindows.h"

#include "ui/Alert.h"
#include "ui/IdDialog.h"
#include "ui/Kit.h"

namespace {

const int kMainWidth = 440;
const int kMainHeight = 230;
const int kScreamerWidth = 400;
const int kScreamerHeight = 150;
const int kDismissed = -1;

}  // namespace

AdaptsmithWindows::AdaptsmithWindows() {
  m_main.reset(new ui::IdDialog(kMainWidth, kMainHeight));
  m_main->setTitle("Adaptsmith");
  m_main->setDismissResult(kDismissed);
  // Boxes are given as top, left, bottom, right: this one is 40 high and 400 wide, which leaves 20
  // at each side of the 440-wide window.
  m_main->staticText({16, 20, 56, 420},
                     "Adds LightWave rendering to every installed copy of Ambrel Pro. Install runs these steps:", true);
  m_main->staticText({66, 36, 86, 420}, "1. Install the scene adapter beside each plug-in copy");
  m_main->staticText({92, 36, 112, 420}, "2. Install the LightWave renderer description and its icon");
  m_main->staticText({118, 36, 138, 420}, "3. Locate LightWave's ScreamerNet");
  ui::Control* quit = m_main->pushButton({180, 252, 204, 332}, "Quit");
  ui::Control* install = m_main->pushButton({180, 340, 204, 420}, "Install");
  // The handlers read m_controller when pressed, not when attached, so they can be set up before
  // the controller exists.
  if (install) install->onAction = [this](ui::Control*) {
    if (m_controller) m_controller->update();
  };
  if (quit) quit->onAction = [this](ui::Control*) { terminate(0); };

  m_screamer.reset(new ui::IdDialog(kScreamerWidth, kScreamerHeight));
  m_screamer->setTitle("ScreamerNet");
  m_screamer->setDismissResult(kDismissed);
  m_screamer->staticText({16, 20, 76, 380},
                         "Where is LightWave's ScreamerNet? Choose it yourself, or let Adaptsmith search the "
                         "NewTek applications folder for it.",
                         true);
  ui::Control* cancel = m_screamer->pushButton({104, 20, 128, 110}, "Cancel");
  ui::Control* discover = m_screamer->pushButton({104, 190, 128, 280}, "Discover");
  ui::Control* browse = m_screamer->pushButton({104, 290, 128, 380}, "Browse...");
  if (browse) browse->onAction = [this](ui::Control*) {
    if (m_controller) m_controller->browseForScreamerNet();
  };
  if (discover) discover->onAction = [this](ui::Control*) {
    if (m_controller) m_controller->discoverScreamerNet();
  };
  if (cancel) cancel->onAction = [this](ui::Control*) {
    if (m_controller) m_controller->cancelScreamerNet();
  };
}

AdaptsmithWindows::~AdaptsmithWindows() = default;

void AdaptsmithWindows::centre(ui::IdDialog* window, int width, int height) {
  ui::Rect area;
  if (!window || !ui::mainScreenAvailable(&area)) return;
  // On a 1440 by 900 area at the origin, the 440 by 230 main window goes to x 500, y 335.
  window->moveContentTo(ui::Point{area.x + (area.width - width) / 2, area.y + (area.height - height) / 2});
}

int AdaptsmithWindows::run() {
  // After an earlier terminate the window is not started and the stored code is returned at once.
  if (m_terminated) return m_exitCode;
  if (!m_main->valid()) return 1;
  m_main->runAppModal();
  // The modal result is dropped: the status is m_exitCode, which terminate sets, so a session that
  // ends without it gives 0.
  return m_exitCode;
}

void AdaptsmithWindows::centreMainWindow() { centre(m_main.get(), kMainWidth, kMainHeight); }

bool AdaptsmithWindows::runScreamerPanel() {
  if (!m_screamer->valid() || m_terminated) return false;
  centre(m_screamer.get(), kScreamerWidth, kScreamerHeight);
  // Cleared before each run, or a stop from an earlier session would count as an answer to this
  // one.
  m_screamerStopped = false;
  m_screamerRunning = true;
  m_screamer->runAppModal();
  m_screamerRunning = false;
  return m_screamerStopped;
}

void AdaptsmithWindows::stopScreamerPanel() {
  m_screamerStopped = true;
  m_screamer->hide();
  m_screamer->quitAppModal(0);
}

int AdaptsmithWindows::alert(const std::string& title, const std::string& text,
                             const std::vector<std::string>& buttons, int defaultIndex) {
  ui::AlertOptions options;
  options.message = title;
  options.informative = text;
  options.buttons = buttons;
  options.defaultIndex = defaultIndex;
  return ui::alert(options);
}

bool AdaptsmithWindows::chooseFile(const std::string& title, const std::string& startFolder, std::string* path) {
  ui::OpenOptions options;
  options.title = title;
  options.startFolder = startFolder;
  options.files = true;
  options.folders = false;
  options.multiple = false;
  std::vector<std::string> chosen;
  // On cancel, path keeps whatever the caller had in it.
  if (!ui::openPanel(options, &chosen) || chosen.empty()) return false;
  *path = chosen.front();
  return true;
}

void AdaptsmithWindows::terminate(int code) {
  m_terminated = true;
  m_exitCode = code;
  // The inner session is ended first, because the main one cannot return while the ScreamerNet
  // session still runs inside it. m_screamerStopped stays as it is, so an unanswered panel reports
  // false.
  if (m_screamerRunning) m_screamer->quitAppModal(kDismissed);
  m_main->quitAppModal(code);
}
