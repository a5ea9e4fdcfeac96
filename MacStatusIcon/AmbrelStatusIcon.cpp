/*
 * Interprets the plug-in's text lines, mirrors them into state and passes the visible changes to
 * the view. parseCommand() takes one line at a time; for a tooltip, popup or password block it
 * pulls the remaining lines from the link itself before returning. Numbers and flags are atomics
 * and texts sit behind m_textLock, so the main thread can read them while the pipe thread writes.
 * The usual path is to store first and then call an update method, which reaches the view through
 * onMain(). At start-up parseCommandLineArgs() has to fill the state before applyStartupMenus()
 * shows it.
 */
#include "AmbrelStatusIcon.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "VexoProcess.h"
#include "Vexo_Logging.h"

namespace {

// Indexed by picture number, so the order must match the numbers that parseCommand() passes to
// setIconByIndex().
const char* const kImageLogLines[4] = {"Setting Icon to ICON_IDLE", "Setting Icon to ICON_WORKING",
                                       "Setting Icon to ICON_DEAD", "Setting Icon to ICON_STARTING"};

// A decimal integer as a plain conversion reads it: anything else is 0.
int toInt(const std::string& text) { return atoi(text.c_str()); }

// A text line of a block: one leading backslash, put there by the plug-in
// so that the line cannot read as a marker, is removed.
std::string unescaped(const std::string& line) { return !line.empty() && line[0] == '\\' ? line.substr(1) : line; }

}  // namespace

// Text made only of white space gives an empty string. The casts matter because isspace() is
// undefined for negative char values.
std::string statusIconStrip(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

AmbrelStatusIcon::AmbrelStatusIcon(StatusIconView* view, StatusIconMainThread* main) : m_view(view), m_main(main) {}

// Waits until fn has run, which is why callers can capture locals by reference. With no
// main-thread object, fn runs directly on the calling thread.
void AmbrelStatusIcon::onMain(const std::function<void()>& fn) {
  if (m_main) m_main->runAndWait(fn);
  else fn();
}

// Without a link the line is dropped silently.
void AmbrelStatusIcon::send(const std::string& line) {
  if (m_link) m_link->puts((line + "\n").c_str());
}

// The text getters return copies made under the lock, so the caller's string stays valid when the
// pipe thread replaces the member.
std::string AmbrelStatusIcon::proxyHost() const {
  std::lock_guard<std::mutex> g(m_textLock);
  return m_proxyHost;
}
std::string AmbrelStatusIcon::compName() const {
  std::lock_guard<std::mutex> g(m_textLock);
  return m_compName;
}
std::string AmbrelStatusIcon::eventHistoryURL() const {
  std::lock_guard<std::mutex> g(m_textLock);
  return m_eventHistoryURL;
}
std::string AmbrelStatusIcon::programPath() const {
  std::lock_guard<std::mutex> g(m_textLock);
  return m_programPath;
}
std::string AmbrelStatusIcon::versionField() const {
  std::lock_guard<std::mutex> g(m_textLock);
  return m_versionField;
}
std::string AmbrelStatusIcon::toolTip() const {
  std::lock_guard<std::mutex> g(m_textLock);
  return m_toolTip;
}

// ---------------------------------------------------------------------------
// Start-up

void AmbrelStatusIcon::parseCommandLineArgs(int argc, const char* const* argv) {
  {
    std::lock_guard<std::mutex> g(m_textLock);
    m_programPath = argc > 0 && argv[0] ? argv[0] : "";
    m_eventHistoryURL = "file:///private/tmp/AmbrelEventHistory.html";
  }
  auto arg = [&](int i) { return std::string(argv[i] ? argv[i] : ""); };
  auto flag = [&](int i) { return toInt(arg(i)) != 0; };
  // Each group is read only when the command line reaches its last field, so a shorter one keeps
  // the defaults for the rest. The four version numbers go together, as do the three proxy fields:
  // with argc 9 the proxy flag and host are ignored because the port is absent.
  if (argc > 4) {
    m_major = toInt(arg(1));
    m_minor = toInt(arg(2));
    m_micro = toInt(arg(3));
    m_build = toInt(arg(4));
  }
  if (argc > 5) m_enabled = flag(5);
  if (argc > 6) m_previewOption = toInt(arg(6));
  if (argc > 9) {
    m_proxyEnabled = flag(7);
    {
      std::lock_guard<std::mutex> g(m_textLock);
      m_proxyHost = arg(8);
    }
    m_proxyPort = toInt(arg(9));
  }
  if (argc > 10) {
    std::lock_guard<std::mutex> g(m_textLock);
    m_eventHistoryURL = arg(10);
  }
  if (argc > 11) m_movePlayhead = flag(11);
  if (argc > 12) m_renderStatusUpdate = flag(12);
  // Unlike the flags, only the value 1 counts here; 2 leaves the level unreduced.
  if (argc > 13) m_perfLevelReduced = toInt(arg(13)) == 1;
  if (argc > 14) m_renderOption = toInt(arg(14));
  if (argc > 15) m_logging = flag(15);
  if (argc > 16) m_devLogging = flag(16);
  if (argc > 17) m_popupsEnabled = flag(17);
  if (argc > 18) m_versionSevenOrLater = flag(18);
  char version[128];
  snprintf(version, sizeof version, "version: %d.%d.%d.%d", m_major.load(), m_minor.load(), m_micro.load(),
           m_build.load());
  std::lock_guard<std::mutex> g(m_textLock);
  m_versionField = version;
}

// Pushes every menu state once, through the same methods that later commands use.
// updatePerfLevel() can also send ENABLE if a disable request is pending.
void AmbrelStatusIcon::applyStartupMenus() {
  const std::string version = versionField();
  onMain([&] { m_view->setVersionField(version); });
  updatePreviewMode();
  updateRenderMode();
  adjustMenusForEnabled();
  adjustMenusForProductType();
  updateSpecEnabledMenu();
  updatePopupsEnabledMenu();
  updateMovePlayhead();
  updateRenderStatus();
  updatePerfLevel();
  onMain([&] { m_view->setShowStatusItemEnabled(false); });
}

// ---------------------------------------------------------------------------
// State to view

void AmbrelStatusIcon::setIconByIndex(int index) {
  // Also keeps the lookup in the four-entry log table within bounds.
  if (index < 0 || index > 3) return;
  onMain([&] { m_view->setImage(index); });
  vexo_logDev("%s", kImageLogLines[index]);
}

// The title names what a click would do, not the current state. Enabling also shows picture 2, the
// one for ICON_DEAD, until another icon command arrives; disabling leaves the picture alone and
// clears the notices.
void AmbrelStatusIcon::adjustMenusForEnabled() {
  if (!m_enabled) {
    onMain([&] {
      m_view->setEnableItemTitle("Enable");
      m_view->purgeNotices();
      m_view->setShowStatusItemEnabled(false);
    });
  } else {
    onMain([&] { m_view->setEnableItemTitle("Disable"); });
    setIconByIndex(2);
  }
}

void AmbrelStatusIcon::updateSpecEnabledMenu() {
  const bool on = m_specEnabled;
  onMain([&] { m_view->setSpecItemTitle(on ? "Disable Spec Operations" : "Enable Spec Operations"); });
}

void AmbrelStatusIcon::updatePopupsEnabledMenu() {
  const bool on = m_popupsEnabled;
  onMain([&] { m_view->setPopupsItemTitle(on ? "Disable Status Popups" : "Enable Status Popups"); });
}

void AmbrelStatusIcon::adjustMenusForProductType() {
  // exchange() lets only the first call through. For version seven or later the test stops before
  // it, so the flag stays unset.
  if (m_versionSevenOrLater || m_renderSubmenuRemoved.exchange(true)) return;
  onMain([&] { m_view->removeRenderSubmenu(); });
}

void AmbrelStatusIcon::updateMovePlayhead() {
  const bool on = m_movePlayhead;
  onMain([&] { m_view->setMovePlayheadChecked(on); });
}

void AmbrelStatusIcon::updatePerfLevel() {
  const bool reduced = m_perfLevelReduced;
  onMain([&] { m_view->setPerformanceChecks(reduced); });
  // Reading and clearing the request in one step means one request sends ENABLE once, even if this
  // method is called again.
  if (m_disableRequested.exchange(false)) send("ENABLE");
}

void AmbrelStatusIcon::updatePreviewMode() {
  const int option = m_previewOption;
  onMain([&] { m_view->setPreviewChecks(option); });
}

void AmbrelStatusIcon::updateRenderMode() {
  const int option = m_renderOption;
  onMain([&] { m_view->setRenderChecks(option); });
}

void AmbrelStatusIcon::updateToolTip(const std::string& tip) {
  {
    // The lock is released before the wait below. If it were held, a main thread blocked in
    // toolTip() could never run the work being waited for.
    std::lock_guard<std::mutex> g(m_textLock);
    m_toolTip = tip;
  }
  onMain([&] { m_view->setToolTip(tip); });
}

// ---------------------------------------------------------------------------
// The interpreter

bool AmbrelStatusIcon::nextLine(std::string* line) {
  char buffer[1025];
  // The link is offered 1024 of the 1025 zeroed bytes, so the text stays terminated even if it
  // fills all of them.
  memset(buffer, 0, sizeof buffer);
  if (!m_link || !m_link->gets(buffer, 1024)) return false;
  *line = statusIconStrip(buffer);
  return true;
}

void AmbrelStatusIcon::readTooltipBlock() {
  std::string tip, line;
  while (nextLine(&line)) {
    // The marker is compared before unescaping, so "\TOOLTIP_END" becomes tooltip text while
    // "TOOLTIP_END" ends the block. The end of input ends it too, and what was read so far is
    // still shown.
    if (line == "TOOLTIP_END") break;
    tip += unescaped(line) + "\n";
  }
  updateToolTip(statusIconStrip(tip));
}

// Collects one notice, starting from the PopupArgs defaults, and shows it only at POPUP_END; if
// the input ends first, nothing is shown. Unknown lines are logged and skipped without ending the
// block.
void AmbrelStatusIcon::parseStatusCommand() {
  PopupArgs popup;
  std::string line;
  // Skips the key and one separator character: "X_OFFSET 45" gives "45", and a bare "X_OFFSET"
  // gives an empty string.
  auto value = [&](const char* key) { return statusIconStrip(line.size() > strlen(key) ? line.substr(strlen(key) + 1) : ""); };
  auto nonNegative = [&](const char* key, int* field) {
    // A negative number keeps the default, but text that is not a number converts to 0 and is
    // stored.
    int v = toInt(value(key));
    if (v >= 0) *field = v;
  };
  while (nextLine(&line)) {
    if (line == "POPUP_END") {
      onMain([&] { m_view->createPopup(popup); });
      return;
    }
    // Inside the text, lines such as "URL" are message content, not parameters. If the input ends
    // here, the outer loop's next read fails and the popup is dropped.
    if (line == "TEXT_START") {
      while (nextLine(&line) && line != "TEXT_END") popup.message += unescaped(line) + "\n";
      continue;
    }
    auto is = [&](const char* key) { return line.compare(0, strlen(key), key) == 0; };
    if (is("URL")) {
      popup.url = value("URL");
    } else if (is("BG")) {
      int v = toInt(value("BG"));
      if (v >= 0 && v <= 3) popup.bg = v;
    } else if (is("X_OFFSET")) {
      nonNegative("X_OFFSET", &popup.x);
    } else if (is("Y_OFFSET")) {
      nonNegative("Y_OFFSET", &popup.y);
    } else if (is("FONT_SIZE")) {
      nonNegative("FONT_SIZE", &popup.fontSize);
    } else if (is("FONT_RED")) {
      nonNegative("FONT_RED", &popup.fontRed);
    } else if (is("FONT_GREEN")) {
      nonNegative("FONT_GREEN", &popup.fontGreen);
    } else if (is("FONT_BLUE")) {
      nonNegative("FONT_BLUE", &popup.fontBlue);
    } else if (is("DISPLAY_SLEEP")) {
      // Always milliseconds; any integer: a negative time keeps the notice
      // until its close box is pressed.
      popup.displayForMs = toInt(value("DISPLAY_SLEEP"));
    } else if (is("SHOW_X")) {
      popup.canClose = toInt(value("SHOW_X")) != 0;
    } else {
      vexo_log("unrecongized popup parameter: <%s>", line.c_str());
    }
  }
}

void AmbrelStatusIcon::readPasswordBlock() {
  std::string title = "Ambrel Authentication", prompt = "Ambrel requires access to an HTTP proxy", user;
  std::string line;
  auto from = [&](size_t at) { return statusIconStrip(line.size() > at ? line.substr(at) : ""); };
  // The first line with none of the three keys ends the block and is consumed, whatever it says.
  // Fields not sent keep the defaults above. The offsets are key length plus one separator:
  // "USERNAME bob" gives "bob" from position 9.
  while (nextLine(&line)) {
    if (line.compare(0, 5, "TITLE") == 0) title = from(6);
    else if (line.compare(0, 6, "PROMPT") == 0) prompt = from(7);
    else if (line.compare(0, 8, "USERNAME") == 0) user = from(9);
    else break;
  }
  // Posted rather than waited for, so the pipe thread can go on reading commands. The texts are
  // captured by value because the locals are gone when it runs, and this object must still exist
  // then.
  if (m_main) m_main->post([this, title, prompt, user] { m_view->showAuthorizationWindow(title, prompt, user); });
  else m_view->showAuthorizationWindow(title, prompt, user);
}

// Runs the first branch that matches. Whole-line commands ignore case, while commands with a value
// match a case-sensitive prefix, so a key that begins another key must be tested after it.
void AmbrelStatusIcon::parseCommand(const char* received) {
  if (!received) return;
  const std::string line = statusIconStrip(received);
  vexo_logDev("PARSE-ABLE COMMAND <%s>", vexoLoggableChildText(line.c_str()).c_str());
  auto whole = [&](const char* key) { return strcasecmp(line.c_str(), key) == 0; };
  auto prefix = [&](const char* key) { return line.compare(0, strlen(key), key) == 0; };
  auto value = [&](const char* key) { return statusIconStrip(line.size() > strlen(key) ? line.substr(strlen(key) + 1) : ""); };
  auto option = [&](const char* key, std::atomic<int>* field) {
    int v = toInt(value(key));
    // Out-of-range values leave the field unchanged and return false, so the caller skips the menu
    // update.
    if (v < 0 || v > 2) return false;
    *field = v;
    return true;
  };

  if (whole("ICON_DEAD")) {
    setIconByIndex(2);
  } else if (whole("ICON_STARTING")) {
    setIconByIndex(3);
  } else if (whole("ICON_IDLE")) {
    setIconByIndex(0);
  } else if (whole("ICON_WORKING")) {
    setIconByIndex(1);
  } else if (whole("ENABLED")) {
    m_enabled = true;
    adjustMenusForEnabled();
  } else if (whole("DISABLED")) {
    m_enabled = false;
    adjustMenusForEnabled();
  } else if (whole("MOVE_PLAYHEAD_ENABLED")) {
    m_movePlayhead = true;
    updateMovePlayhead();
  } else if (whole("MOVE_PLAYHEAD_DISABLED")) {
    m_movePlayhead = false;
    updateMovePlayhead();
  } else if (whole("PERF_LEVEL_AT_MAXIMUM")) {
    m_perfLevelReduced = false;
    updatePerfLevel();
  } else if (whole("PERF_LEVEL_AT_REDUCED")) {
    m_perfLevelReduced = true;
    updatePerfLevel();
  } else if (whole("RENDER_STATUS_ENABLED")) {
    m_renderStatusUpdate = true;
    updateRenderStatus();
  } else if (whole("RENDER_STATUS_DISABLED")) {
    m_renderStatusUpdate = false;
    updateRenderStatus();
  } else if (prefix("AMBREL_ACTIVITY")) {
    m_activity = toInt(value("AMBREL_ACTIVITY"));
    // A new activity starts from zero, so its figures have to arrive after this command. The
    // composition name is kept.
    m_rqItem = m_progress = m_totalFrames = m_completedFrames = m_pendingFrames = 0;
  } else if (prefix("RENDER_QUEUE_ITEM")) {
    m_rqItem = toInt(value("RENDER_QUEUE_ITEM"));
  } else if (prefix("COMP_NAME")) {
    std::lock_guard<std::mutex> g(m_textLock);
    m_compName = value("COMP_NAME");
  } else if (prefix("RENDER_PROGRESS")) {
    m_progress = toInt(value("RENDER_PROGRESS"));
  } else if (prefix("TOTAL_FRAMES")) {
    m_totalFrames = toInt(value("TOTAL_FRAMES"));
  } else if (prefix("PENDING_FRAMES")) {
    m_pendingFrames = toInt(value("PENDING_FRAMES"));
  } else if (prefix("COMPLETED_FRAMES")) {
    m_completedFrames = toInt(value("COMPLETED_FRAMES"));
  } else if (prefix("PREVIEW_BEHAVIOR")) {
    if (option("PREVIEW_BEHAVIOR", &m_previewOption)) updatePreviewMode();
  } else if (prefix("RENDER_BEHAVIOR")) {
    if (option("RENDER_BEHAVIOR", &m_renderOption)) updateRenderMode();
  } else if (prefix("SPEC_MODE_DEFAULT")) {
    // The result is not needed, as no menu update follows this option.
    option("SPEC_MODE_DEFAULT", &m_specOption);
  } else if (whole("SPEC_MODE_ENABLED")) {
    m_specEnabled = true;
    updateSpecEnabledMenu();
  } else if (whole("SPEC_MODE_DISABLED")) {
    m_specEnabled = false;
    updateSpecEnabledMenu();
  } else if (whole("POPUPS_ENABLED")) {
    m_popupsEnabled = true;
    updatePopupsEnabledMenu();
  } else if (whole("POPUPS_DISABLED")) {
    m_popupsEnabled = false;
    updatePopupsEnabledMenu();
  } else if (whole("UPDATE_AVAIL")) {
    // Repeated announcements insert the menu item only once.
    if (!m_updateAvail.exchange(true)) onMain([&] { m_view->insertUpdateItem(); });
  } else if (prefix("VERSION")) {
    // No separator is skipped here, only white space: "VERSION version: 1.2" stores "version:
    // 1.2".
    const std::string version = statusIconStrip(line.substr(7));
    {
      std::lock_guard<std::mutex> g(m_textLock);
      m_versionField = version;
    }
    // Uses the local copy, so the lock is not held while waiting for the main thread.
    onMain([&] { m_view->setVersionField(version); });
  } else if (whole("TOOLTIP_START")) {
    readTooltipBlock();
  } else if (whole("POPUP_START")) {
    parseStatusCommand();
  } else if (whole("UPDATE_STATUS")) {
    onMain([&] { m_view->showStatusPopup(); });
  } else if (prefix("HTTP_PROXY_HOST")) {
    const std::string host = value("HTTP_PROXY_HOST");
    {
      std::lock_guard<std::mutex> g(m_textLock);
      m_proxyHost = host;
    }
    vexo_log("PROXY HOST: <%s>", host.c_str());
  } else if (prefix("HTTP_PROXY_PORT")) {
    m_proxyPort = toInt(value("HTTP_PROXY_PORT"));
    vexo_log("PROXY PORT: %d", m_proxyPort.load());
  } else if (whole("PASSWORD_PROMPT_START")) {
    readPasswordBlock();
  } else if (prefix("HTTP_PROXY")) {
    // Tested after HTTP_PROXY_HOST and HTTP_PROXY_PORT, because this shorter prefix would match
    // both and turn their values into the on/off flag.
    m_proxyEnabled = toInt(value("HTTP_PROXY")) != 0;
    vexo_log("PROXY %s", m_proxyEnabled ? "ENABLED" : "DISABLED");
  } else {
    vexo_log("unknown command %s", vexoLoggableChildText(received).c_str());
  }
}
