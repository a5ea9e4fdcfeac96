/*
 * Renders the current item in a child process and turns its console lines into listener events.
 * startRender builds the arguments, attaches this object as feedback handler and launches the
 * child, whose lines and end then come back through the two feedback callbacks. Success, failure
 * and process end all go through finish, where the first one wins and the listeners are dropped,
 * so they must be added again before another render.
 */
#include "TarkuExternalRenderC4D.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "TarkuExternalRenderProcess.h"
#include "TarkuPISSConfig.h"
#include "Vexo_Logging.h"

namespace {

std::string itemValue(const TarkuExternalQuevaneItem* item, const char* key) {
  std::string value;
  if (item) item->getStringForKey(key, value);
  return value;
}

}  // namespace

TarkuExternalRenderC4D::TarkuExternalRenderC4D(const char* program) {
  if (program) {
    m_program = program;
    return;
  }
  TarkuPISSConfig config;
  char* value = nullptr;
  if (config.GetItem(&value, TARKU_PISS_DEFAULT_SECTION, "AppLocationOfC4D") && value) m_program = value;
  free(value);
}

TarkuExternalRenderC4D::~TarkuExternalRenderC4D() {
  removeAllListeners();
  deleteProcess();
}

bool TarkuExternalRenderC4D::commandLine(std::string* text) const {
  const TarkuExternalQuevaneItem* item = getRenderItem();
  const std::string scene = itemValue(item, "OriginalProjectPath");
  const std::string output = itemValue(item, "OutputER");
  if (!item || scene.empty() || output.empty()) return false;
  if (scene.find('"') != std::string::npos || output.find('"') != std::string::npos) return false;
  char line[3 * 1024];
  // A text cut by this 3072-byte buffer is still 3071 characters long, so startRender's limit of
  // 1023 refuses it instead of launching with a cut path.
  snprintf(line, sizeof line, "-nogui -render \"%s\" -frame %d %d -oimage \"%s\"", scene.c_str(), m_itemStartFrame,
           m_itemEndFrame, output.c_str());
  *text = line;
  return true;
}

bool TarkuExternalRenderC4D::reset() {
  removeAllListeners();
  deleteProcess();
  m_finished = false;
  return true;
}

bool TarkuExternalRenderC4D::startRender() {
  deleteProcess();
  m_finished = false;
  std::string arguments;
  // This failure still returns true: the listeners hear a failed completion without a start.
  if (m_program.empty() || !commandLine(&arguments) || arguments.size() > 1023) {
    vexo_logError("TarkuExternalRenderC4D::startRender() - no program or no usable command line for this item");
    finish(false);
    return true;
  }
  auto* process = new TarkuExternalRenderProcess(0);
  process->defineBackGroundProcess(m_program.c_str(), arguments.c_str(), 0, true);
  process->setFeedbackHandler(this);
  {
    std::lock_guard<std::mutex> lock(m_processLock);
    m_process = process;
  }
  process->runBackGroundProcess();
  fireRenderStarted();
  return true;
}

bool TarkuExternalRenderC4D::stopRender() {
  deleteProcess();
  m_finished = false;
  return true;
}

void TarkuExternalRenderC4D::onExternalRenderFeedback(char* line) {
  if (!line || m_finished) return;
  vexo_logDev("stdout:> %s", line);
  int frame = 0;
  if (sscanf(line, "Rendering frame %d", &frame) == 1) {
    // Another thread may finish the render after the first check, so the flag is tested again
    // under finish's lock; no progress then follows the completion.
    std::lock_guard<std::mutex> lock(m_completionLock);
    if (!m_finished) fireRenderUpdate(m_itemStartFrame, frame, m_itemEndFrame, 100, 100);
  } else if (strncmp(line, "Rendering successful", 20) == 0) {
    finish(true);
  } else if (strncmp(line, "Error: ", 7) == 0) {
    finish(false);
  }
}

void TarkuExternalRenderC4D::onExternalProcessEnded(bool showError, const char* text) {
  (void)showError;
  if (text && *text) vexo_logError("TarkuExternalRenderC4D: %s", text);
  // Counts as failure only when no earlier line ended the render; after "Rendering successful"
  // finish returns at once.
  finish(false);
}

void TarkuExternalRenderC4D::finish(bool success) {
  std::lock_guard<std::mutex> lock(m_completionLock);
  if (m_finished) return;
  m_finished = true;
  // Listeners run with m_completionLock held, so they must not call anything that reaches finish
  // again.
  fireRenderCompleted(success);
  removeAllListeners();
}

void TarkuExternalRenderC4D::deleteProcess() {
  TarkuExternalRenderProcess* process;
  {
    std::lock_guard<std::mutex> lock(m_processLock);
    // Taking the pointer and clearing it in one locked step means that of two callers only one
    // gets the process to delete.
    process = m_process;
    m_process = nullptr;
  }
  // Outside the lock: the reader's last report comes in while the child is
  // being ended.
  delete process;
}
