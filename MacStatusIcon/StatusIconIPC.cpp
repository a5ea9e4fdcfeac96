#include "StatusIconIPC.h"

#include <string.h>

#include <algorithm>

#include "Vexo_Logging.h"

StatusIconChildIPC::StatusIconChildIPC(int id, StatusIconIPCListener* first) : m_id(id) {
  if (first) m_listeners.push_back(first);
  startEndpoint();
}

StatusIconChildIPC::~StatusIconChildIPC() { stopEndpoint(); }

void StatusIconChildIPC::handleInputFromParent(char* line) {
  if (!line) return;
  notifyListeners(line, static_cast<int>(strlen(line)) + 1);
}

void StatusIconChildIPC::notifyListeners(const char* data, int length) {
  Vexo_MutexLocker lock(&m_listenersLock);
  if (m_listeners.empty()) {
    vexo_logDev("StatusIconChildIPC::notifyListeners() [%i] - no listeners registered for '%s'\n", m_id, data);
    return;
  }
  for (StatusIconIPCListener* l : m_listeners) l->ipcNotify(data, length);
}

void StatusIconChildIPC::ipcAddListener(StatusIconIPCListener* listener) {
  Vexo_MutexLocker lock(&m_listenersLock);
  m_listeners.push_back(listener);
}

bool StatusIconChildIPC::ipcRemoveListener(StatusIconIPCListener* listener) {
  Vexo_MutexLocker lock(&m_listenersLock);
  auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
  if (it == m_listeners.end()) return false;
  m_listeners.erase(it);
  return true;
}

bool StatusIconChildIPC::ipcSend(const char* data, int length) { return sendOutputToParent(data, length); }

IconRunner::IconRunner(AmbrelStatusIcon* controller) : m_controller(controller), m_ipc(nullptr) {
  m_controller->setLink(this);
  // Registered before the reader starts: the plug-in writes its first lines
  // five seconds after it started this program, and a start that took longer
  // (a busy machine) finds them waiting; none may pass by an empty list.
  // The reader waits for m_ipc before it hands a line on (gets needs it).
  Vexo_MutexLocker lock(&m_ipcLock);
  m_ipc = new StatusIconChildIPC(0, this);
}

IconRunner::~IconRunner() {
  if (m_ipc) m_ipc->ipcRemoveListener(this);
  delete m_ipc;
  m_ipc = nullptr;
  m_controller->setLink(nullptr);
}

void IconRunner::ipcNotify(const char* data, int length) {
  { Vexo_MutexLocker lock(&m_ipcLock); }  // the constructor has stored m_ipc
  vexo_log("IPC Recvd: %s", vexoLoggableChildText(data).c_str());
  m_controller->parseCommand(data);
}

bool IconRunner::gets(char* buffer, int size) { return m_ipc && m_ipc->getInputFromParent(buffer, size); }

void IconRunner::puts(const char* text) {
  if (!text || !m_ipc) return;
  // The proxy answer (user name, credentials) never reaches the log.
  vexo_log("IPC Send: %s", vexoLoggableChildText(text).c_str());
  m_ipc->ipcSend(text, static_cast<int>(strlen(text)));
}
