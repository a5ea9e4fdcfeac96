// The child process of an external render: starts the renderer program
// (or its adapter) with fork and execv, connects one pipe to the program's
// standard output or standard error, reads it line by line on a thread of
// its own and hands every line to its feedback handler (the controller).
//
// Launches and stops of every render process of the plug-in are serialised
// by one lock. The child runs in a process group of its own, so that a stop
// ends the renderer together with anything it started; no descriptor of the
// host other than the pipe reaches it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "MacProcesses.h"
#include "VexoProcess.h"  // E_VexoProcessPriority, VexoSplitArguments
#include "Vexo_Thread.h"

class TarkuExternalRenderProcessFeedbackHandler;
class VexoEventListener;

class TarkuExternalRenderProcess : public Vexo_Runnable {
 public:
  // stream: 0 reads the program's standard output, 1 its standard error.
  explicit TarkuExternalRenderProcess(int stream);
  // Kills a running child and waits for the reader thread.
  ~TarkuExternalRenderProcess() override;
  TarkuExternalRenderProcess(const TarkuExternalRenderProcess&) = delete;
  TarkuExternalRenderProcess& operator=(const TarkuExternalRenderProcess&) = delete;

  int run() override;
  int stop() override;
  const char* name() override { return "VexoProcess"; }
  virtual void handleStdout(char* line);

  // Copies the texts, splits the arguments (entry 0 the program path when
  // pathIsFirstArgument, else "AmbrelPro"; at most 97 more), creates the
  // reader thread. Returns 1.
  int defineBackGroundProcess(const char* path, const char* arguments, int instance, bool pathIsFirstArgument);
  // Starts the reader thread, which launches the program. Once per object.
  void runBackGroundProcess();
  // Kills the child (and its process group) and waits at most 5 seconds
  // for the reader to see the end of its output.
  void stopBackGroundProcess(bool notify);
  void setProcessPriority(E_VexoProcessPriority priority);
  void setFeedbackHandler(TarkuExternalRenderProcessFeedbackHandler* handler) { m_handler = handler; }
  int getInstanceNum() const { return m_instance; }
  // The child's id while it runs, else -1.
  pid_t getProcessId() const;
  // One piece of output of at most size-1 characters (a line, with its
  // line end, or the first size-1 characters of a longer one); 1, or 0 at
  // the end of the output or when the reader is asked to stop.
  int getInputFromChild(char* buffer, int size);
  // The child's input is never written.
  bool puts(const char* text);
  bool attemptSuicideMessage() { return false; }
  bool readerFinished() const { return m_readerFinished; }

  // The process-starting and process-death notices (a new
  // VexoProcessStartingEvent or VexoProcessDeathEvent with the instance
  // number for each listener, which takes it): a listener added twice is
  // called twice; remove takes every entry of it and is true when there was
  // one.
  void addProcessDeathListener(VexoEventListener* listener) { m_deathListeners.add(listener); }
  void addProcessStartingListener(VexoEventListener* listener) { m_startingListeners.add(listener); }
  bool removeProcessDeathListener(VexoEventListener* listener) { return m_deathListeners.remove(listener); }
  bool removeProcessStartingListener(VexoEventListener* listener) { return m_startingListeners.remove(listener); }

  // The argument vector as built (entries up to the first null).
  std::vector<std::string> arguments() const;

  // How long the parent waits after fork before it reads (5 seconds).
  static const int kLaunchWaitMs = 5000;

 private:
  void launch();
  void applyPriority(pid_t pid);
  // Waits up to ms for a stop request; true when one came.
  bool waitForStopRequest(int ms);
  void reapChild();
  void notifyProcessStartingListeners();
  void notifyProcessDeathListeners();

  std::string m_path;
  std::string m_arguments;
  std::vector<char> m_argBuffer;
  char* m_argv[100];
  int m_instance;
  bool m_pathIsFirst;
  const int m_stream;
  TarkuExternalRenderProcessFeedbackHandler* m_handler;
  Vexo_Thread* m_reader;
  bool m_started;

  std::atomic<bool> m_running;
  std::atomic<bool> m_readerFinished;
  std::atomic<bool> m_stopRequested;
  std::atomic<int> m_priority;  // -1: none requested

  mutable std::mutex m_pidLock;  // m_pid: a kill never reaches a reaped id
  pid_t m_pid;
  MacPipeReader m_pipe;

  // Signalled on a stop request and when the reader has finished.
  std::mutex m_stateLock;
  std::condition_variable m_stateSignal;

  VexoListenerList m_deathListeners;
  VexoListenerList m_startingListeners;
};
