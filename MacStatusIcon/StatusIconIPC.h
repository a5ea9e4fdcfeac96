// AmbrelStatusIcon's end of the pipes to the plug-in: lines from the
// plug-in reach the listeners in order, one at a time, on the pipe reader
// thread; lines to the plug-in are written whole.
#pragma once

#include <vector>

#include "AmbrelStatusIcon.h"
#include "VexoChildIPC.h"
#include "Vexo_Mutex.h"

class StatusIconIPCListener {
 public:
  virtual ~StatusIconIPCListener() = default;
  virtual void ipcNotify(const char* data, int length) = 0;
};

class StatusIconChildIPC : public VexoChildIPC {
 public:
  // Opens the pipes; with first, that listener is registered before the
  // reader starts, so that a line already waiting in the pipe reaches it.
  explicit StatusIconChildIPC(int id, StatusIconIPCListener* first = nullptr);
  ~StatusIconChildIPC() override;

  void handleInputFromParent(char* line) override;
  void notifyListeners(const char* data, int length);
  void ipcAddListener(StatusIconIPCListener* listener);
  bool ipcRemoveListener(StatusIconIPCListener* listener);
  bool ipcSend(const char* data, int length);

 private:
  int m_id;
  Vexo_Mutex m_listenersLock;
  std::vector<StatusIconIPCListener*> m_listeners;
};

// Connects the controller to the pipes: every line goes to parseCommand:,
// and the controller reads block lines and writes its lines through it.
class IconRunner : public StatusIconIPCListener, public StatusIconLink {
 public:
  explicit IconRunner(AmbrelStatusIcon* controller);
  ~IconRunner() override;

  void ipcNotify(const char* data, int length) override;
  bool gets(char* buffer, int size) override;
  void puts(const char* text) override;

 private:
  AmbrelStatusIcon* m_controller;
  Vexo_Mutex m_ipcLock;  // held while m_ipc is made
  StatusIconChildIPC* m_ipc;
};
