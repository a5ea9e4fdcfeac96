/*
 * Turns menu choices and panel entries into command lines for the plug-in, into reads and writes
 * of the settings file, or into a started program. Lines leave through the controller's send; the
 * pop-up and speculative choices are also stored back in the controller after their line goes out.
 * Entries are checked before their values are sent or written, and the outcome comes back as a
 * bool or an enum, so the caller picks the alert or window to show. The settings methods share no
 * object: each opens its own VexoConfig on the same file.
 */
#include "StatusIconActions.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MacBundleInfo.h"
#include "MacProcesses.h"
#include "VexoConfig.h"
#include "VexoUpdatePage.h"
#include "Vexo_Logging.h"

// A const at namespace scope is private to its source file by default; the extern declarations in
// the header are what let the panels link to these texts.
const StatusIconAlertText kInvalidProxyHostAlert = {
    "You have entered an invalid proxy host.",
    "The value that you have entered for the proxy host is either blank or invalid."};
const StatusIconAlertText kInvalidProxyPortAlert = {
    "You have entered an invalid proxy port.",
    "The value that you have entered for the proxy port is either blank or invalid."};
const StatusIconAlertText kInvalidEntryAlert = {"You have entered an invalid entry.",
                                                "You have entered a non-numeric value for one of the fields"};
const StatusIconAlertText kInvalidCpusAlert = {
    "You have entered an invalid entry for Max. number of CPUs",
    "The value for max. number of CPUs must be at least 1 for Ambrel Pro to function."};
const StatusIconAlertText kSettingsNotSavedAlert = {"The settings could not be saved.",
                                                    "The settings file could not be written. Nothing was changed."};

namespace {
const char* const kSettingsFile = "AmbrelPro2.cfg";
}

void StatusIconActions::toggleAmbrel(const std::string& enableItemTitle) {
  // The item's title is the state here: it names what the click will do, so renaming the item in
  // the menu means changing this comparison too.
  m_c->send(enableItemTitle == "Disable" ? "DISABLE" : "ENABLE");
}

void StatusIconActions::toggleMovePlayhead() {
  // Asks the controller rather than a title, and leaves its stored state alone.
  m_c->send(m_c->isMovePlayheadEnabled() ? "MOVE_PLAYHEAD_DISABLE" : "MOVE_PLAYHEAD_ENABLE");
}

void StatusIconActions::togglePopups(const std::string& popupsItemTitle) {
  const bool disable = popupsItemTitle == "Disable Status Popups";
  m_c->send(disable ? "POPUPS_DISABLED" : "POPUPS_ENABLED");
  // Stores the opposite of disable: the title "Disable Status Popups" sends POPUPS_DISABLED and
  // stores false. The flag is set before the menu update so that the update finds the new value.
  m_c->setPopupsEnabled(!disable);
  m_c->updatePopupsEnabledMenu();
}

void StatusIconActions::toggleSpeculativeOperationMode(const std::string& specItemTitle) {
  // Same pattern as the pop-ups: an exact title match means disable, and any other title means
  // enable.
  const bool disable = specItemTitle == "Disable Spec Operations";
  m_c->send(disable ? "SPEC_MODE_DISABLE" : "SPEC_MODE_ENABLE");
  m_c->setSpecEnabled(!disable);
  m_c->updateSpecEnabledMenu();
}

void StatusIconActions::setPriority(const char* line) {
  // Read once, so that the request flag and the DISABLE line below go together even if the state
  // changes in between. While disabled, only the level line is sent.
  const bool enabled = m_c->isEnabled();
  // Set before the lines go out, so the plug-in's level answer finds it.
  if (enabled) m_c->setDisableRequested(true);
  m_c->send(line);
  if (enabled) m_c->send("DISABLE");
}

void StatusIconActions::setReducedPriority() { setPriority("PERF_LEVEL_REDUCED"); }
void StatusIconActions::setMaxPriority() { setPriority("PERF_LEVEL_MAXIMUM"); }

bool StatusIconActions::toggleUpdateRQStatus() {
  // Turning updates on needs consent, so nothing is sent here and true asks for the window; its
  // Yes ends in updateRQStatusConfYes. Turning them off happens at once.
  if (!m_c->isRenderStatusUpdate()) return true;
  m_c->send("RENDER_STATUS_DISABLE");
  return false;
}

void StatusIconActions::updateRQStatusConfYes() { m_c->send("RENDER_STATUS_ENABLE"); }

void StatusIconActions::setDefaultSpeculativeOperationMode(int option) {
  static const char* const kLines[3] = {"DEFAULT_SPEC_MODE_DISABLED", "DEFAULT_SPEC_MODE_PREVIEW",
                                        "DEFAULT_SPEC_MODE_RENDER"};
  // The option indexes kLines, so the range check must come first; a value outside 0 to 2 sends
  // nothing and keeps the stored option.
  if (option < 0 || option > 2) return;
  m_c->send(kLines[option]);
  m_c->setSpecOption(option);
}

void StatusIconActions::preview(int option) {
  static const char* const kLines[3] = {"PREVIEW_STD", "PREVIEW_RAM", "PREVIEW_SRAM"};
  if (option >= 0 && option <= 2) m_c->send(kLines[option]);
}

void StatusIconActions::render(int option) {
  static const char* const kLines[3] = {"AE_RENDER", "FAST_RENDER", "QVQ_RENDER"};
  if (option >= 0 && option <= 2) m_c->send(kLines[option]);
}

void StatusIconActions::stopAllSpeculativeOperations() { m_c->send("STOP_ALL_SPEC_OPERATIONS"); }

StatusIconActions::ProxyAnswer StatusIconActions::proxySettingsOK(bool checked, const std::string& host,
                                                                  const std::string& portText, bool portRefused) {
  // Switching the proxy off ignores host and port, so bad entries can't block it.
  if (!checked) {
    m_c->send("HTTP_PROXY=0");
    return ProxyAnswer::Sent;
  }
  if (host.empty()) return ProxyAnswer::InvalidHost;
  // atoi gives 0 for text that doesn't start with a number, so "abc" fails the port <= 0 test
  // below.
  const int port = atoi(portText.c_str());
  if (portRefused || portText.empty() || port <= 0) return ProxyAnswer::InvalidPort;
  // The switch goes last, after both values it depends on. The port is sent as the parsed number,
  // so "08080" goes out as 8080.
  m_c->send("HTTP_PROXY_HOST=" + host);
  m_c->send("HTTP_PROXY_PORT=" + std::to_string(port));
  m_c->send("HTTP_PROXY=1");
  return ProxyAnswer::Sent;
}

StatusIconResources StatusIconActions::loadResources() {
  StatusIconResources out;
  VexoConfig config(nullptr, kSettingsFile);
  // One process is left out of the figure shown: 5 stored processes show as 4, and saveResources
  // adds the one back.
  out.processors = config.getNumProcesses() - 1;
  int memory = 0;
  out.freeMemory = config.getValue("ambrel.memory.free.amountInMegabytes", &memory) ? memory : 512;
  char value[VEXO_CONFIG_VALUE_SIZE] = {0};
  // An empty value counts as unset, the same test as in systemInformation.
  if (config.getValue("ambrel.support.bg.mem", value, sizeof value) && value[0]) {
    out.hasBackgroundPercent = true;
    out.backgroundPercent = value;
  }
  return out;
}

int StatusIconActions::stepMemory(int value, int step) {
  // Moves between multiples of 512; only the sign of step matters. From 1300, r is 276, so up
  // gives 1300 - 276 + 512 = 1536 and down gives 1024. From 1024 the results are 1536 and 512, and
  // from 0 down stays at 0.
  const int r = value % 512;
  if (r != 0) value = value - r + (step > 0 ? 512 : 0);
  else value += step > 0 ? 512 : -512;
  return value < 0 ? 0 : value;
}

int StatusIconActions::stepProcessors(int value, int step) {
  // Unlike stepMemory, adds step as it is; the floor is 1, the lowest count saveResources accepts.
  const int sum = value + step;
  return sum <= 0 ? 1 : sum;
}

StatusIconActions::SaveAnswer StatusIconActions::saveResources(bool entryRefused, int processors, int freeMemory) {
  // Comes first because a refused entry means the numbers may not be what the user typed.
  if (entryRefused) return SaveAnswer::InvalidEntry;
  if (processors <= 0) return SaveAnswer::InvalidProcessors;
  VexoConfig config(nullptr, kSettingsFile);
  // The && stops at the first failure, and writeToDisk is then skipped as well, so the file isn't
  // written with only one of the two values changed.
  const bool set = config.setValue("ambrel.processes", std::to_string(processors + 1).c_str()) &&
                   config.setValue("ambrel.memory.free.amountInMegabytes", std::to_string(freeMemory).c_str());
  // A file that could not be written is reported, never taken as saved.
  if (!set || config.writeToDisk() != 0) {
    vexo_log("Unable to write the resource settings");
    return SaveAnswer::WriteFailed;
  }
  return SaveAnswer::Saved;
}

bool StatusIconActions::systemInformation(std::string* text) {
  VexoConfig config(nullptr, kSettingsFile);
  char value[VEXO_CONFIG_VALUE_SIZE] = {0};
  // On false, *text keeps its old content, which showSystemInfo relies on.
  if (!config.getValue("ambrel.support.bg.mem", value, sizeof value) || !value[0]) return false;
  *text = value;
  return true;
}

std::string StatusIconActions::updatePageURL() { return vexoUpdatePageURL(); }

bool StatusIconActions::wakeQuevane(const std::string& wakeUpFile) {
  // The file lives in the user's private folder; a link or anything but a
  // regular file at its place is refused, and O_NONBLOCK keeps a FIFO from
  // holding the menu up.
  int fd = wakeUpFile.empty() ? -1
                              : open(wakeUpFile.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  struct stat st;
  // Checks the opened descriptor, not the path, so the answer holds for the very file written
  // below. errno is set after close, which could change it.
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
    errno = EINVAL;
  }
  if (fd < 0) {
    vexo_logError("Unable to open %s", wakeUpFile.c_str());
    return false;
  }
  // The file is emptied only here, once it is known to be regular, which O_TRUNC in the open call
  // would not wait for.
  const bool ok = ftruncate(fd, 0) == 0 && MacWriteAll(fd, "Open\n", 5);
  // close stands first in the condition so that it runs even after a failed write; its own error
  // counts as a failure too.
  if (close(fd) != 0 || !ok) {
    vexo_logError("Unable to write %s", wakeUpFile.c_str());
    return false;
  }
  return true;
}

std::string StatusIconActions::siblingFolder(const std::string& programPath) {
  // "/Apps/Tools/AmbrelStatusIcon.app/Contents" gives "/Apps/Tools/". The trailing slash stays, so
  // launchSibling can append the bundle name directly. A path that starts with the bundle name has
  // no folder part and gives an empty string.
  const size_t at = programPath.find("AmbrelStatusIcon.app");
  if (at == std::string::npos || at == 0) return std::string();
  return programPath.substr(0, at);
}

std::vector<std::string> StatusIconActions::stowbayArguments() const {
  std::vector<std::string> args;
  // Developer logging counts only while logging is on; otherwise the list is empty.
  if (m_c->isLoggingEnabled()) {
    if (m_c->isDevLoggingEnabled()) args.push_back("-devLogging");
    args.push_back("/tmp");
  }
  return args;
}

bool StatusIconActions::launchSibling(const std::string& bundle, const std::vector<std::string>& args,
                                      const Starter& start) {
  const std::string folder = siblingFolder(m_c->programPath());
  if (folder.empty()) {
    vexo_log("Unable to launch %s: the icon's own folder is not known", bundle.c_str());
    return false;
  }
  const std::string program = MacBundleExecutablePath(folder + bundle);
  if (program.empty() || access(program.c_str(), X_OK) != 0) {
    vexo_log("Unable to launch %s%s: no program found", folder.c_str(), bundle.c_str());
    return false;
  }
  vexo_log("Launching %s", program.c_str());
  // Calling an empty std::function would throw, so a missing starter is handled as a failed start.
  if (!start || !start(program, args)) {
    vexo_log("Unable to launch %s", program.c_str());
    return false;
  }
  return true;
}

bool StatusIconActions::launchStowbay(const Starter& start) {
  return launchSibling("Stowbay.app", stowbayArguments(), start);
}

bool StatusIconActions::launchSupportApp(const Starter& start) {
  return launchSibling("AmbrelSupportTool.app", {}, start);
}
