// The child's end of the pipes to the process that started it: the two
// streams named by the environment, a reader thread for the parent's lines,
// writing to the parent, and a watchdog that ends the program as soon as the
// parent is gone.
//
// A child never outlives its parent: end of input, a dead parent and a
// refused environment end the program at once (statuses 1, 1 and -1),
// without running the process's static destructors on a side thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

#include "MacProcesses.h"
#include "VexoIPCEvent.h"
#include "VexoProcess.h"
#include "Vexo_Mutex.h"
#include "Vexo_Thread.h"

// Removes what this process made for its jobs before it ends: the
// shared-memory segments it created and the temporary files it noted.
void vexoRemoveOwnLeftovers();

class VexoParentProcessMonitor : public Vexo_Runnable {
 public:
  VexoParentProcessMonitor();
  ~VexoParentProcessMonitor() override;

  // Starts watching once; later calls do nothing.
  void startMonitoring(pid_t parentPid);
  int run() override;
  // Ends the watch; the thread is joined.
  int stop() override;
  const char* name() override { return "VexoParentProcessMonitor"; }

 private:
  bool parentIsGone() const;

  std::atomic<bool> _monitoring;
  pid_t _parentPid;
  bool _parentIsOurParent;  // the parent id given is getppid() at the start
  Vexo_Thread* _monitorThread;
  Vexo_CondVar _wake;
};

class VexoChildIPC : public Vexo_Runnable {
 public:
  // Reads the environment and opens both streams; exits the program with
  // status -1 when that is impossible. The reader and the watchdog start with
  // startEndpoint(), which every derived class calls at the end of its own
  // constructor, so that no line reaches a half-built object.
  VexoChildIPC();
  ~VexoChildIPC() override;
  VexoChildIPC(const VexoChildIPC&) = delete;
  VexoChildIPC& operator=(const VexoChildIPC&) = delete;

  int run() override;
  int stop() override;
  const char* name() override { return "VexoChildIPC"; }
  // Called on the reader thread with each line, newline included.
  virtual void handleInputFromParent(char* line) {}
  // Writes text to the parent and flushes; length is not used.
  virtual bool sendOutputToParent(const char* text, int length);

  // One line of at most n-1 characters. End of input ends the program with
  // status 1; false only when the endpoint is being stopped.
  bool getInputFromParent(char* buf, int n);

  pid_t getParentPid() const { return _parentPid; }

 protected:
  void startEndpoint();
  // Stops the watchdog and the reader and waits for both. A derived class
  // calls it first in its destructor, before it tears down its lists.
  void stopEndpoint();
  // Ends the program at once with status (flushes the standard streams).
  [[noreturn]] static void endProgram(int status);

  VexoParentProcessMonitor _parentMonitor;
  Vexo_Mutex _sendLock;
  Vexo_Mutex _readLock;
  Vexo_Thread* _readerThread;
  std::atomic<bool> _stopRequested;
  int _inputFd;
  int _outputFd;
  MacPipeReader _fromParent;
  int _toParent;
  pid_t _parentPid;
};

