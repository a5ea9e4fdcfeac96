#include "TarkuExternalRenderController.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "PlatformUtilities.h"
#include "RenderControlInfo.h"
#include "TarkuExternalRenderProcess.h"
#include "Vexo_Logging.h"

namespace {

std::mutex g_pluginPathLock;
std::string g_pluginPath;

void popup(int kind, const char* text) {
  if (PlatformUtilities::HostContext* host = PlatformUtilities::getHostContext())
    host->enqueueGenericPopup(kind, text, nullptr, 0);
}

// A row of the user's event history (1 error, 2 warning).
void historyRow(int kind, const char* title, const std::string& text) {
  if (PlatformUtilities::HostContext* host = PlatformUtilities::getHostContext())
    host->addEventHistory(kind, title, text.c_str());
  else
    vexo_logError("Event History does not exist. Unable to add: [%d] [%s] [%s]", kind, title, text.c_str());
}

// At most about limit bytes of text, cut at a character's start, with
// "..." when cut: a pattern may be 1024 bytes, and the log keeps it whole.
std::string shortened(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "...";
}

}  // namespace

void TarkuExternalRenderController::setPluginPath(const char* path) {
  std::lock_guard<std::mutex> lock(g_pluginPathLock);
  g_pluginPath = path ? path : "";
}

TarkuExternalRenderController::TarkuExternalRenderController(const char* definitionPath)
    : RenderController(definitionPath), m_process(nullptr), m_finished(false) {}

TarkuExternalRenderController::~TarkuExternalRenderController() {
  removeAllListeners();
  if (m_process) {
    vexo_log("Tearing down External Render process.");
    deleteProcess();
    vexo_log("Finished tearing down External Render process.");
  }
}

void TarkuExternalRenderController::deleteProcess() {
  TarkuExternalRenderProcess* process = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_processLock);
    process = m_process;
    m_process = nullptr;
  }
  // Kills a running child and waits for its reader, which may still call
  // back into this controller meanwhile.
  delete process;
}

int TarkuExternalRenderController::getProcessId() {
  std::lock_guard<std::mutex> lock(m_processLock);
  return m_process ? int(m_process->getProcessId()) : -1;
}

std::string TarkuExternalRenderController::programPath() {
  RenderControlInfo* info = getControlInfo();
  RenderExecutable* executable = info ? info->getExecutable() : nullptr;
  if (!executable) return "";
  if (executable->hasAdapter() && *executable->getAdapter()) {
    std::string plugin;
    {
      std::lock_guard<std::mutex> lock(g_pluginPathLock);
      plugin = g_pluginPath;
    }
    char posix[1024] = {0};
    if (!plugin.empty() && PlatformUtilities::CFMToPosix(plugin.c_str(), posix, sizeof posix) != 0) posix[0] = '\0';
    std::string folder = posix;
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    std::string path = folder + "/adapters/" + executable->getAdapter();
    // A path that does not fit is not cut into another one.
    if (path.size() >= 1024) return "";
    vexo_logDev("trying to launch: %s", path.c_str());
    return path;
  }
  const std::string path = executable->getLaunchPath();
  return path.size() >= 1024 ? std::string() : path;
}

bool TarkuExternalRenderController::reset() {
  vexo_logDev("RenderController::reset() has been called.");
  // The listeners go first, so a child killed here reports to nobody; the
  // finished flag is cleared after the old process (whose end sets it) is
  // gone, so that the next render is not taken for finished.
  removeAllListeners();
  if (m_process) {
    vexo_log("Tearing down External Render process.");
    deleteProcess();
    vexo_log("Finished tearing down External Render process.");
  }
  m_finished = false;
  // Every render reads its output from the description's initial state.
  switchToInitialState();
  return true;
}

bool TarkuExternalRenderController::stopRender() {
  m_finished = false;
  if (m_process) {
    vexo_log("Tearing down External Render process.");
    deleteProcess();
    vexo_log("Finished tearing down External Render process.");
  }
  return true;
}

bool TarkuExternalRenderController::startRender() {
  vexo_log("RenderController::Starting render external render.");
  if (m_process) deleteProcess();
  m_finished = false;
  if (descriptionRefusal().refused()) {
    // A description its patterns refuse whole renders nothing: the item
    // fails, and the user reads which description and why.
    historyRow(1, "External Render refused", descriptionRefusal().text);
    finish(false, true, descriptionRefusal().text.c_str());
    return true;
  }
  tellRefusedPatterns();
  RenderControlInfo* info = getControlInfo();
  RenderExecutable* executable = info ? info->getExecutable() : nullptr;
  const std::string path = executable ? programPath() : std::string();
  if (!executable || path.empty()) {
    // No program: the listeners hear a failed end and no start.
    finish(false, true, "Can not find any application to render this item.");
    return true;
  }
  if (m_itemCmdLine.size() > 1023) {
    // Cut, the text would name other files or frames than the job's: the
    // item fails instead.
    vexo_logError("The external item's command line is longer than 1023 characters.");
    finish(false, true, "The command line of this item is too long.");
    return true;
  }
  auto* process = new TarkuExternalRenderProcess(executable->m_stream == 1 ? 1 : 0);
  process->defineBackGroundProcess(path.c_str(), m_itemCmdLine.c_str(), 0, true);
  vexo_logDev("RenderController::startRender: arguments");
  int level = 1;
  PlatformUtilities::HostContext* host = PlatformUtilities::getHostContext();
  if (!host || !host->getConfigValue("ambrel.performance.level", &level)) {
    vexo_logError("Unable to determine performance level. Using default:%d", 1);
    level = 1;
  }
  if (level == 1) process->setProcessPriority(PROCESS_PRIORITY_REDUCED);
  process->setFeedbackHandler(this);
  {
    std::lock_guard<std::mutex> lock(m_processLock);
    m_process = process;
  }
  vexo_logDev("RenderController::startRender() - running background process.");
  process->runBackGroundProcess();
  fireRenderStarted();
  return true;
}

void TarkuExternalRenderController::tellRefusedPatterns() {
  const std::vector<std::string> refused = refusedPatterns();
  if (refused.empty()) return;
  // The render goes on; what its refused patterns would have read (a
  // frame, an error, the end) it does not see, and the user learns which
  // patterns and why: all of them in the log and the event history, and
  // in a notice those that fit its 1023 bytes (each cut to 300), with the
  // number of the others.
  const std::string head = std::string("Renderer description \"") + (getRendererName() ? getRendererName() : "") +
                           "\" (" + descriptionPath() + "):";
  const std::string tail = "\nThey match nothing in this render.";
  std::string text = head;
  for (const std::string& r : refused) text += "\n" + r;
  text += tail;
  vexo_logError("%s", text.c_str());
  historyRow(2, "External Render: renderer description patterns refused", text);
  std::string notice = head;
  size_t shown = 0;
  const size_t room = 1023 - tail.size() - 64;  // 64: the line that counts the others
  for (; shown < refused.size(); ++shown) {
    const std::string line = "\n" + shortened(refused[shown], 300);
    if (notice.size() + line.size() > room) break;
    notice += line;
  }
  if (shown < refused.size())
    notice += "\n... and " + std::to_string(refused.size() - shown) + " more, named in the event history.";
  notice += tail;
  PlatformUtilities::HostContext* host = PlatformUtilities::getHostContext();
  char* url = host ? host->getEventHistoryURL() : nullptr;
  if (host) host->enqueueGenericPopup(1, notice.c_str(), url ? url : "", 0);
  free(url);
}

void TarkuExternalRenderController::onExternalRenderFeedback(char* line) {
  if (!line || m_finished) return;
  char copy[1025];
  snprintf(copy, sizeof copy, "%s", line);
  vexo_logDev("stdout:> %s", copy);
  processInput(copy);
}

void TarkuExternalRenderController::onFrameRendering(void* context, const char* text) {
  (void)context;
  std::lock_guard<std::mutex> lock(m_completionLock);
  if (m_finished) return;
  if (!text) {
    fireRenderUpdate(-1, 1, -1, 100, 100);
    return;
  }
  char* end = nullptr;
  const long frame = strtol(text, &end, 10);
  if (end == text) return;  // no number
  fireRenderUpdate(m_itemStartFrame, int(frame), m_itemEndFrame, 100, 100);
}

void TarkuExternalRenderController::onError(void* context, const char* text) {
  (void)context;
  finish(false, true, text);
}

void TarkuExternalRenderController::onCompletion(void* context, const char* text) {
  (void)context;
  (void)text;
  vexo_logDev("onCompletion");
  finish(true, true, nullptr);
}

void TarkuExternalRenderController::onTransition(void* context, const char* toState) {
  vexo_logDev("OnTransition");
  // The matcher hands over the handler's "to" text as its context.
  if (context) toState = static_cast<const char*>(context);
  if (!toState) {
    vexo_logError("Transition has no context info, so  we can not switch states.");
    return;
  }
  if (!switchToState(toState))
    vexo_logError("Attempted to switch to the undefined state '%s'.", toState);
  else
    vexo_logDev("onTransition: Transitioned to state '%s'.", toState);
}

void TarkuExternalRenderController::onExternalProcessEnded(bool showError, const char* text) {
  finish(false, showError, text);
}

void TarkuExternalRenderController::finish(bool success, bool showPopup, const char* text) {
  std::lock_guard<std::mutex> lock(m_completionLock);
  if (m_finished) return;
  m_finished = true;
  char message[1024];
  if (success) {
    snprintf(message, sizeof message, "External Render completed\n%s", "");
    popup(7, message);
  } else if (showPopup) {
    snprintf(message, sizeof message, "Error rendering External Render File\n%s", text ? text : "");
    popup(0, message);
  }
  fireRenderCompleted(success);
  removeAllListeners();
}
