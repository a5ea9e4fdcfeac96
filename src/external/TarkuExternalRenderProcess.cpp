#include "TarkuExternalRenderProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "TarkuExternalRenderer.h"
#include "Vexo_NoWait.h"
#include "VexoLocalEvents.h"
#include "Vexo_Logging.h"
#include "Vexo_Mutex.h"

namespace {

// Serialises the launches and stops of every render process.
std::mutex& launchLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

int niceFor(int priority) {
  switch (priority) {
    case PROCESS_PRIORITY_NORMAL: return 0;
    case PROCESS_PRIORITY_REDUCED: return 2;
    case PROCESS_PRIORITY_RAISED: return -2;
    default: return 0;
  }
}

const char* const kNotFound = "3D Render app. not found.";
const char* const kNotStarted = "The render program could not be started.";

}  // namespace

TarkuExternalRenderProcess::TarkuExternalRenderProcess(int stream)
    : m_argv{},
      m_instance(0),
      m_pathIsFirst(true),
      m_stream(stream == 1 ? 1 : 0),
      m_handler(nullptr),
      m_reader(nullptr),
      m_started(false),
      m_running(false),
      m_readerFinished(true),
      m_stopRequested(false),
      m_priority(-1),
      m_pid(-1) {}

TarkuExternalRenderProcess::~TarkuExternalRenderProcess() {
  vexo_log("TarkuExternalRenderProcess destructor stopping its bg process");
  stopBackGroundProcess(false);
  vexo_log("TarkuExternalRenderProcess destructor cleaning up memory");
  vexo_log("TarkuExternalRenderProcess destructor cleaning up thread");
  if (m_reader) {
    // The reader has ended or ends now: the child is gone and the read is
    // woken; nothing else can hold it up.
    if (m_started) m_reader->waitForCompletion();
    delete m_reader;
  }
  vexo_log("TarkuExternalRenderProcess destructor finished");
}

int TarkuExternalRenderProcess::defineBackGroundProcess(const char* path, const char* arguments, int instance,
                                                       bool pathIsFirstArgument) {
  vexo_log("Define Background Process called for: [%s] [%s] [%d]", path ? path : "", arguments ? arguments : "",
           instance);
  m_path = path ? path : "";
  m_arguments = arguments ? arguments : "";
  m_instance = instance;
  m_pathIsFirst = pathIsFirstArgument;
  m_argBuffer.assign(m_arguments.begin(), m_arguments.end());
  m_argBuffer.push_back('\0');
  for (char*& a : m_argv) a = nullptr;
  static char kFixedArgv0[] = "AmbrelPro";
  m_argv[0] = pathIsFirstArgument ? &m_path[0] : kFixedArgv0;
  VexoSplitArguments(m_argBuffer.data(), m_argv + 1, 97);
  vexo_log("cmd='%s'", m_path.c_str());
  for (int i = 0; i < 100 && m_argv[i]; ++i) vexo_log("\t_argv[%i]='%s'", i, m_argv[i]);
  if (!m_reader) m_reader = new Vexo_Thread(this);
  return 1;
}

std::vector<std::string> TarkuExternalRenderProcess::arguments() const {
  std::vector<std::string> out;
  for (int i = 0; i < 100 && m_argv[i]; ++i) out.push_back(m_argv[i]);
  return out;
}

void TarkuExternalRenderProcess::runBackGroundProcess() {
  if (!m_reader || m_started) return;
  m_started = true;
  m_readerFinished = false;
  m_reader->start();
}

pid_t TarkuExternalRenderProcess::getProcessId() const {
  std::lock_guard<std::mutex> lock(m_pidLock);
  return m_running ? m_pid : -1;
}

void TarkuExternalRenderProcess::setProcessPriority(E_VexoProcessPriority priority) {
  m_priority = int(priority);
  pid_t pid = -1;
  {
    std::lock_guard<std::mutex> lock(m_pidLock);
    if (m_running) pid = m_pid;
  }
  if (pid > 0) applyPriority(pid);
}

void TarkuExternalRenderProcess::applyPriority(pid_t pid) {
  const int priority = m_priority;
  if (priority < PROCESS_PRIORITY_NORMAL || priority > PROCESS_PRIORITY_RAISED) return;
  if (!MacSetProcessNice(pid, niceFor(priority)))
    vexo_logError("TarkuExternalRenderProcess::setProcessPriority() failed");
}

bool TarkuExternalRenderProcess::puts(const char* text) {
  (void)text;
  vexo_logError("TarkuExternalRenderProcess::puts() - not implemented!!!");
  return false;
}

void TarkuExternalRenderProcess::notifyProcessStartingListeners() {
  Vexo_MutexLocker guard(&m_startingListeners.lock);
  if (m_startingListeners.listeners.empty())
    vexo_log("TarkuExternalRenderProcess::notifyProcessStartingListeners() [%i] - no listeners registered for "
             "ProcessStarting\n",
             m_instance);
  for (VexoEventListener* l : m_startingListeners.listeners) l->notify(new VexoProcessStartingEvent(m_instance));
}

void TarkuExternalRenderProcess::notifyProcessDeathListeners() {
  Vexo_MutexLocker guard(&m_deathListeners.lock);
  if (m_deathListeners.listeners.empty()) vexo_log("no listeners registered for ProcessDeath");
  for (VexoEventListener* l : m_deathListeners.listeners) l->notify(new VexoProcessDeathEvent(m_instance));
}

bool TarkuExternalRenderProcess::waitForStopRequest(int ms) {
  std::unique_lock<std::mutex> lock(m_stateLock);
  return m_stateSignal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopRequested.load(); });
}

int TarkuExternalRenderProcess::stop() {
  m_running = false;
  m_pipe.wake();
  return 0;
}

void TarkuExternalRenderProcess::handleStdout(char* line) {
  if (line && m_handler) m_handler->onExternalRenderFeedback(line);
}

int TarkuExternalRenderProcess::getInputFromChild(char* buffer, int size) {
  if (!buffer || size < 2) return 0;
  memset(buffer, 0, size_t(size));
  if (!m_pipe.readLine(buffer, size)) return 0;
  vexo_logDev("TarkuExternalRenderProcess::getInputFromChild() '%s'", buffer);
  return 1;
}

// The launch, on the reader thread. False when no child runs afterwards;
// the handler has then been told.
void TarkuExternalRenderProcess::launch() {
  if (m_path.empty()) {
    vexo_log("TarkuExternalRenderProcess::runBackGroundProcess() cannot execute file 'NULL'");
    if (m_handler) m_handler->onExternalProcessEnded(true, kNotFound);
    return;
  }
  {
    const int probe = open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (probe < 0) {
      vexo_log("TarkuExternalRenderProcess::runBackGroundProcess() cannot execute file '%s'", m_path.c_str());
      if (m_handler) m_handler->onExternalProcessEnded(true, kNotFound);
      return;
    }
    close(probe);
  }
  bool started = false;
  {
    std::lock_guard<std::mutex> launch(launchLock());
    if (m_stopRequested) {
      vexo_log("The render process was stopped before its launch.");
    } else {
      int fds[2] = {-1, -1};
      // Close-on-exec: no other child started meanwhile inherits the pipe.
      if (pipe2(fds, O_CLOEXEC) != 0) {
        vexo_logError("Call to pipe() failed.");
      } else {
        // Everything the child uses is prepared before the fork: between
        // fork and exec it makes only async-signal-safe calls.
        char execFailure[96];
        const int failureLength =
            snprintf(execFailure, sizeof execFailure, "Fatal error in child with call to execv(): %d\n", -1);
        const int priority = m_priority;
        const bool setNice = priority >= PROCESS_PRIORITY_NORMAL && priority <= PROCESS_PRIORITY_RAISED;
        const int nice = niceFor(priority);
        const int target = m_stream == 1 ? 2 : 1;
        const char* path = m_path.c_str();
        char* const* argv = m_argv;
        const pid_t pid = fork();
        if (pid < 0) {
          vexo_logError("Call to fork() failed.");
          close(fds[0]);
          close(fds[1]);
        } else if (pid == 0) {
          setpgid(0, 0);
          sigset_t none;
          sigemptyset(&none);
          sigprocmask(SIG_SETMASK, &none, nullptr);
          signal(SIGPIPE, SIG_DFL);
          if (setNice) setpriority(PRIO_PROCESS, 0, nice);
          dup2(fds[1], target);  // dup2 clears close-on-exec on the copy
          MacCloseDescriptorsExcept(nullptr, 0);
          execv(path, argv);
          ssize_t ignored = write(2, execFailure, size_t(failureLength));
          (void)ignored;
          _exit(255);
        } else {
          // The parent sets the group too, so that a stop right after the
          // fork reaches the whole group.
          setpgid(pid, pid);
          vexo_log("Child pid is: %d", int(pid));
          vexo_log("Closing pipe handles:  %d", fds[1]);
          close(fds[1]);
          {
            std::lock_guard<std::mutex> lock(m_pidLock);
            m_pid = pid;
            m_running = true;
          }
          m_pipe.open(fds[0]);
          notifyProcessStartingListeners();
          started = true;
        }
      }
    }
  }
  if (!started) {
    // A launch ended by a stop is no failure to show.
    const bool stopped = m_stopRequested;
    if (m_handler) m_handler->onExternalProcessEnded(!stopped, stopped ? "" : kNotStarted);
    return;
  }
  // The program gets a moment to start before its output is read; a stop
  // ends the wait at once.
  waitForStopRequest(kLaunchWaitMs);
  {
    std::lock_guard<std::mutex> lock(m_pidLock);
    if (m_pid > 0) applyPriority(m_pid);
  }
}

void TarkuExternalRenderProcess::reapChild() {
  pid_t pid;
  {
    std::lock_guard<std::mutex> lock(m_pidLock);
    pid = m_pid;
  }
  if (pid <= 0) return;
  // Wait without reaping, so that the id cannot be reused while a stop may
  // still signal it; then reap under the lock.
  siginfo_t info;
  memset(&info, 0, sizeof info);
  while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  int status = 0;
  {
    std::lock_guard<std::mutex> lock(m_pidLock);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    m_running = false;
  }
  vexo_log("Tarku2ExternalRenderProcess::run() waitpidX( pid=%i ) returned status %i", int(pid), status);
}

int TarkuExternalRenderProcess::run() {
  // The reader hands the render's end to its job, which never waits here.
  Vexo_NoWaitScope noWait("an external renderer's reader");
  launch();
  bool ran = false;
  {
    std::lock_guard<std::mutex> lock(m_pidLock);
    ran = m_pid > 0;
  }
  if (ran) {
    vexo_logDev("Tarku2ExternalRenderProcess: in run loop");
    char line[1025];
    while (getInputFromChild(line, 1024)) handleStdout(line);
    vexo_log("TarkuExternalRenderProcess::getInputFromChild fread() failed\n");
    m_pipe.close();
    vexo_logDev("TarkuExternalProcess:: getInputFromChildFailed.");
    if (m_pipe.wasWoken()) {
      // Woken by a stop: the child has been killed (or is killed now).
      std::lock_guard<std::mutex> lock(m_pidLock);
      if (m_pid > 0) kill(-m_pid, SIGKILL);
    }
    reapChild();
    vexo_logDev("signaling to feedbackhandlder -> onExternalProcessEnded");
    if (m_handler) m_handler->onExternalProcessEnded(false, "");
  }
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_readerFinished = true;
  }
  m_stateSignal.notify_all();
  return 0;
}

void TarkuExternalRenderProcess::stopBackGroundProcess(bool notify) {
  vexo_log("Stopping background process:%s", m_path.c_str());
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_stopRequested = true;
  }
  m_stateSignal.notify_all();
  if (!m_started || m_readerFinished) {
    vexo_log("done");
    return;
  }
  {
    // Under the launch lock: a launch is either over (the child is known)
    // or has not forked yet (it sees the stop request and starts nothing).
    std::lock_guard<std::mutex> launch(launchLock());
    std::lock_guard<std::mutex> lock(m_pidLock);
    if (m_pid > 0) {
      // The whole group: a renderer cannot outlive the stop through a
      // program it started, which would also keep the pipe open.
      if (kill(-m_pid, SIGKILL) != 0) kill(m_pid, SIGKILL);
    }
  }
  {
    // The wait is outside the launch lock, which the reader may still need.
    std::unique_lock<std::mutex> lock(m_stateLock);
    if (!m_stateSignal.wait_for(lock, std::chrono::seconds(5), [this] { return m_readerFinished.load(); })) {
      // Never kill a thread: wake its read instead; it then reaps the child
      // and ends.
      vexo_logWarning("Thread may not have completed normally");
      m_pipe.wake();
      m_stateSignal.wait_for(lock, std::chrono::seconds(5), [this] { return m_readerFinished.load(); });
    }
  }
  if (notify) {
    vexo_log("send process death notification");
    notifyProcessDeathListeners();
  }
  vexo_log("pretty much done");
  vexo_log("done");
}
