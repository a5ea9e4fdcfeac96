#include "VexoProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>

#include "PlatformUtilities.h"
#include "Vexo_NoWait.h"
#include "VexoLocalEvents.h"
#include "VexoMetaMessage.h"
#include "VexoProtocolEvents.h"
#include "Vexo_Logging.h"

extern char** environ;

namespace {

const char* const kChildVariables[] = {"VEXO_BKGRND_INSTANCE",    "VEXO_FOREGRND_PID",
                                       "VEXO_BKGRND_OUTPUT_FD",   "VEXO_BKGRND_INPUT_FD",
                                       "VEXO_FOREGRND_OUTPUT_FD", "VEXO_FOREGRND_INPUT_FD"};

bool isChildVariable(const char* entry) {
  for (const char* name : kChildVariables) {
    size_t n = strlen(name);
    if (strncmp(entry, name, n) == 0 && entry[n] == '=') return true;
  }
  return false;
}

char* copyText(const char* text) { return strdup(text ? text : ""); }

void closeIfOpen(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// The start turn: one start of a child at a time in the whole process,
// from just before its fork to the end of its five-second pause, so that
// children started together are forked one after the other, about five
// seconds apart, each once the one before has had its time to come up.
// A start waiting for the turn gives up as soon as its own child is asked
// to stop; a stop never waits for the turn.
struct StartTurn {
  std::mutex lock;
  std::condition_variable changed;
  bool taken = false;
};

StartTurn& startTurn() {
  // Never destroyed: a reader thread may still give the turn back while
  // the process ends.
  static StartTurn* turn = new StartTurn;
  return *turn;
}

// Holds the start turn for one start, once it has it.
class StartTurnHold {
 public:
  // Waits until the turn is free or stopAsked is set; with stopAsked set
  // the turn is not taken, even when free.
  explicit StartTurnHold(const std::atomic<bool>& stopAsked) {
    StartTurn& turn = startTurn();
    std::unique_lock<std::mutex> guard(turn.lock);
    turn.changed.wait(guard, [&] { return !turn.taken || stopAsked; });
    if (stopAsked) return;
    turn.taken = true;
    m_held = true;
  }
  ~StartTurnHold() {
    if (!m_held) return;
    StartTurn& turn = startTurn();
    {
      std::lock_guard<std::mutex> guard(turn.lock);
      turn.taken = false;
    }
    turn.changed.notify_all();
  }
  StartTurnHold(const StartTurnHold&) = delete;
  StartTurnHold& operator=(const StartTurnHold&) = delete;
  bool held() const { return m_held; }

 private:
  bool m_held = false;
};

long long nowMs() { return static_cast<long long>(PlatformUtilities::getTickValue()); }

// Writes what fits of size bytes into the non-blocking fd: *written is how
// many went. False on an error other than a full pipe (a gone reader gives
// EPIPE, never SIGPIPE: the signal is held off and taken back as in
// MacWriteAll).
bool writeWhatFits(int fd, const char* data, size_t size, size_t* written) {
  *written = 0;
  sigset_t pipeOnly, oldMask;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &oldMask);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  bool ok = true;
  while (*written < size) {
    ssize_t w = write(fd, data + *written, size - *written);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      const int error = errno;
      if (error == EPIPE && !wasPending) {
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
      errno = error;
      ok = false;
      break;
    }
    *written += static_cast<size_t>(w);
  }
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  errno = error;
  return ok;
}

}  // namespace

void vexoAddListener(Vexo_Mutex* lock, std::vector<VexoEventListener*>* list,
                     VexoEventListener* listener) {
  Vexo_MutexLocker guard(lock);
  list->push_back(listener);
}

bool vexoRemoveListener(Vexo_Mutex* lock, std::vector<VexoEventListener*>* list,
                        VexoEventListener* listener) {
  Vexo_MutexLocker guard(lock);
  auto it = std::remove(list->begin(), list->end(), listener);
  bool present = it != list->end();
  list->erase(it, list->end());
  return present;
}

bool vexoDeliverPerListener(VexoListenerList* list, int eventType, VexoMetaMessage* message) {
  Vexo_MutexLocker guard(&list->lock);
  if (list->listeners.empty()) return false;
  for (VexoEventListener* l : list->listeners)
    if (VexoIPCEvent* event = VexoMetaMessageFactory::createEvent(eventType, message)) l->notify(event);
  return true;
}

bool vexoDeliverCopies(VexoListenerList* list, VexoIPCEvent* event) {
  Vexo_MutexLocker guard(&list->lock);
  if (list->listeners.empty()) return false;
  for (VexoEventListener* l : list->listeners)
    if (VexoIPCEvent* copy = event ? event->copy() : nullptr) l->notify(copy);
  return true;
}

void vexoCommandOf(VexoMetaMessage* message, char* command) {
  memset(command, 0, kVexoMessageBufferSize);
  const char* text = message ? message->getMessageCommand() : nullptr;
  if (text) strncpy(command, text, kVexoMessageBufferSize - 2);
}

bool vexoFrameEvent(VexoIPCEvent* event, char* buffer, int size) {
  memset(buffer, 0, static_cast<size_t>(size));
  if (!event) return false;
  VexoMetaMessage* message = event->serialize();
  if (!message) return false;
  bool ok = message->serialize(buffer, size);
  delete message;
  return ok;
}

VexoProcess::VexoProcess()
    : _instanceNum(0),
      _command(copyText("")),
      _arguments(copyText("")),
      _readerThread(nullptr),
      _firstRun(true),
      _firstStartRequested(false),
      _running(false),
      _useCommandAsArgv0(false),
      _readerFinished(true),
      _sendingSuicide(false),
      _stopRequested(false),
      _startOnReader(false),
      _argv(static_cast<char**>(calloc(kMaxArgv, sizeof(char*)))),
      _argBuffer(copyText("")),
      _toChildPipe{-1, -1},
      _fromChildPipe{-1, -1},
      _toChild(-1),
      _queuedSince(0),
      _inputStalled(false),
      _stallReason(kReadsItsInput),
      _lastEndUnread(kReadsItsInput),
      _writer(this),
      _writerThread(nullptr),
      _writerStop(false),
      _writerWake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      _pid(-1),
      _startNumber(0),
      _readyStart(0),
      _priority(PROCESS_PRIORITY_NORMAL),
      _readerLoopDone(true),
      _childAttached(false),
      _readerThreadId(0) {
  _sendGate.trigger(false);  // open until the first start request
  if (_writerWake < 0)
    vexo_logError("VexoProcess: no wake-up descriptor for the writer (errno %d): it looks for work every %d ms instead.",
                  errno, kWriterLookMs);
}

VexoProcess::~VexoProcess() {
  vexo_log("VexoProcess destructor stopping its bg process");
  stopChildForTeardown();
  stopWriter();
  vexo_log("VexoProcess destructor cleaning up memory");
  free(_command);
  free(_arguments);
  free(_argBuffer);
  free(_argv);
  closeIfOpen(&_toChild);
  closeIfOpen(&_writerWake);
  vexo_log("VexoProcess destructor cleaning up thread");
  delete _readerThread;
  delete _writerThread;
  vexo_log("VexoProcess destructor finished");
}

int VexoProcess::defineBackGroundProcess(const char* command, const char* arguments,
                                         int instanceNum, bool useCommandAsArgv0) {
  vexo_log("Define Background Process called for: [%s] [%s] [%d]", command ? command : "",
           arguments ? arguments : "", instanceNum);
  free(_command);
  free(_arguments);
  free(_argBuffer);
  _command = copyText(command);
  _arguments = copyText(arguments);
  _argBuffer = copyText(arguments);
  _instanceNum = instanceNum;
  _useCommandAsArgv0 = useCommandAsArgv0;
  if (!_readerThread) _readerThread = new Vexo_Thread(this);
  _firstRun = true;
  _firstStartRequested = false;
  _running = false;

  memset(_argv, 0, kMaxArgv * sizeof(char*));
  static char kFixedArgv0[] = "AmbrelPro";
  _argv[0] = useCommandAsArgv0 ? _command : kFixedArgv0;
  VexoSplitArguments(_argBuffer, _argv + 1, 97);
  vexo_log("cmd='%s'", _command);
  for (int i = 0; i < kMaxArgv && _argv[i]; ++i) vexo_log("\t_argv[%i]='%s'", i, _argv[i]);
  return 1;
}

int VexoSplitArguments(char* text, char** argv, int most) {
  // A group in double quotes keeps its blanks; a quote counts only at the
  // start of an argument.
  char* p = text;
  int count = 0;
  while (p && *p && count < most) {
    if (*p == '"') {
      ++p;
      char* q = strchr(p, '"');
      argv[count++] = p;
      if (!q) break;
      *q = '\0';
      p = q + 1;
    } else if (*p == ' ') {
      while (*p == ' ') ++p;
    } else {
      char* q = strchr(p, ' ');
      argv[count++] = p;
      if (!q) break;
      *q = '\0';
      p = q + 1;
    }
  }
  return count;
}

bool VexoProcess::onReaderThread() const { return _readerThreadId == getCurrentThread(); }

// Waits ms milliseconds, or less when a stop is asked for meanwhile.
void VexoProcess::pauseUnlessStopped(int ms) {
  const long long until = static_cast<long long>(PlatformUtilities::getTickValue()) + ms;
  while (!_stopRequested) {
    long long left = until - static_cast<long long>(PlatformUtilities::getTickValue());
    if (left <= 0) return;
    _pauseWake.wait(static_cast<int>(left));
  }
}

void VexoProcess::runBackGroundProcess() {
  _stopRequested = false;
  _pauseWake.reset();
  if (_firstRun) {
    if (_firstStartRequested.exchange(true)) {
      vexo_logWarning("VexoProcess::runBackGroundProcess() [%i] - the first start is already under way",
                      _instanceNum);
      return;
    }
    if (!_readerThread) {  // never defined: nothing to start
      _firstStartRequested = false;
      vexo_log("VexoProcess::runBackGroundProcess() cannot execute file 'NULL'");
      return;
    }
    // Senders wait at the gate until the reader has made the first start.
    _sendGate.reset();
    {
      Vexo_MutexLocker guard(&_stateLock);
      _readerLoopDone = false;
    }
    _readerFinished = false;
    _readerThread->start();
    if (!_readerThread->isRunning()) {
      Vexo_MutexLocker guard(&_stateLock);
      _readerLoopDone = true;
      _readerFinished = true;
      _firstRun = false;
      _sendGate.trigger(false);
    }
    return;
  }
  if (!onReaderThread()) {
    // The reader has ended (a stop): a new one makes the start, as the
    // first start does, and the caller goes on at once.
    bool handOver = false;
    {
      Vexo_MutexLocker guard(&_stateLock);
      if (_readerLoopDone && !_childAttached && _readerThread) {
        _readerLoopDone = false;
        handOver = true;
      }
    }
    if (handOver) {
      _readerThread->waitForCompletion();  // the earlier reader has left its loop
      _startOnReader = true;
      _readerFinished = false;
      _readerThread->start();
      if (_readerThread->isRunning()) return;
      // No thread: the start is made here after all.
      _startOnReader = false;
      {
        Vexo_MutexLocker guard(&_stateLock);
        _readerLoopDone = true;
      }
      _readerFinished = true;
    }
  }
  reallyRunBackGroundProcess();
}

bool VexoProcess::isDownForGood() {
  if (_firstRun || _running || _stopRequested || !_readerFinished || !_readerThread) return false;
  Vexo_MutexLocker guard(&_stateLock);
  return _readerLoopDone && !_childAttached;
}

bool VexoProcess::programExists() const {
  if (!_command || !*_command) return false;
  const int probe = open(_command, O_RDONLY | O_CLOEXEC);
  if (probe < 0) return false;
  close(probe);
  return true;
}

void VexoProcess::reallyRunBackGroundProcess() {
  if (!_command || !*_command) {
    vexo_log("VexoProcess::runBackGroundProcess() cannot execute file 'NULL'");
    return;
  }
  int probe = open(_command, O_RDONLY | O_CLOEXEC);
  if (probe < 0) {
    vexo_log("VexoProcess::runBackGroundProcess() cannot execute file '%s'", _command);
    return;
  }
  close(probe);

  // A start waits for its turn behind the starts of the other children; a
  // stop asked meanwhile calls it off, so that a child is never forked only
  // to be ended (and its pause waited for) by the stop.
  StartTurnHold turn(_stopRequested);
  if (!turn.held()) {
    vexo_log("VexoProcess::runBackGroundProcess() [%i] - a stop was asked: %s is not started", _instanceNum, name());
    return;
  }
  Vexo_MutexLocker ownStart(&_startLock);
  // A stop asked before this start got its lock starts nothing either: the
  // stop may have decided already that there is no child to end, and a
  // child started now would keep the reader, and so the stop, waiting.
  if (_stopRequested) {
    vexo_log("VexoProcess::runBackGroundProcess() [%i] - a stop was asked: %s is not started", _instanceNum, name());
    return;
  }
  if (_running) {
    vexo_logWarning("VexoProcess::runBackGroundProcess() [%i] - the child is running already",
                    _instanceNum);
    return;
  }

  // The parent's own environment stays untouched (other threads read it):
  // the child's is built here and handed to execve.
  char assignment[6][64];
  const int parentPid = static_cast<int>(getpid());
  snprintf(assignment[0], sizeof assignment[0], "%s=%i", kChildVariables[0], _instanceNum);
  snprintf(assignment[1], sizeof assignment[1], "%s=%i", kChildVariables[1], parentPid);

  // The pipes are closed on exec, so that no other program started from
  // this process keeps them open; the child clears that for its two ends.
  if (pipe2(_toChildPipe, O_CLOEXEC) != 0) {
    vexo_log("Call to pipe() failed.");
    _running = false;
    return;
  }
  if (pipe2(_fromChildPipe, O_CLOEXEC) != 0) {
    vexo_log("Call to pipe() failed.");
    closeIfOpen(&_toChildPipe[0]);
    closeIfOpen(&_toChildPipe[1]);
    _running = false;
    return;
  }
  const int childOutput = _fromChildPipe[1];
  const int childInput = _toChildPipe[0];
  snprintf(assignment[2], sizeof assignment[2], "%s=%i", kChildVariables[2], childOutput);
  snprintf(assignment[3], sizeof assignment[3], "%s=%i", kChildVariables[3], childInput);
  snprintf(assignment[4], sizeof assignment[4], "%s=%i", kChildVariables[4], _toChildPipe[1]);
  snprintf(assignment[5], sizeof assignment[5], "%s=%i", kChildVariables[5], _fromChildPipe[0]);
  for (int i = 2; i < 6; ++i) vexo_log("VexoProcess::runBackgroundProcess() putenv( '%s' )", assignment[i]);

  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e)
    if (!isChildVariable(*e)) envp.push_back(*e);
  for (auto& a : assignment) envp.push_back(a);
  envp.push_back(nullptr);

  // Everything the child needs is ready before the fork: between fork and
  // exec it makes only async-signal-safe calls (no logging, no allocation).
  char execFailure[96];
  int execFailureLength =
      snprintf(execFailure, sizeof execFailure, "Fatal error in child with call to execv(): %d\n", -1);
  const int keep[2] = {childOutput, childInput};
  char* const* argv = _argv;
  char* const* env = envp.data();
  const char* command = _command;

  pid_t pid = fork();
  if (pid < 0) {
    vexo_log("Call to fork() failed.");
    closeIfOpen(&_toChildPipe[0]);
    closeIfOpen(&_toChildPipe[1]);
    closeIfOpen(&_fromChildPipe[0]);
    closeIfOpen(&_fromChildPipe[1]);
    _running = false;
    return;
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    fcntl(childOutput, F_SETFD, 0);
    fcntl(childInput, F_SETFD, 0);
    MacCloseDescriptorsExcept(keep, 2);
    execve(command, argv, env);
    ssize_t ignored = write(2, execFailure, static_cast<size_t>(execFailureLength));
    (void)ignored;
    _exit(-1);
  }

  {
    Vexo_MutexLocker guard(&_pidLock);
    _pid = pid;
    // A Ready read from here on is this child's: the reader reads only
    // this child's pipe once it reads again.
    ++_startNumber;
  }
  // Whatever ended the child before, this one has not been found not to read.
  forgetEarlierEnds();
  vexo_log("Child pid is: %d", static_cast<int>(pid));
  vexo_log("Closing pipe handles: %d  %d", childOutput, childInput);
  closeIfOpen(&_fromChildPipe[1]);
  closeIfOpen(&_toChildPipe[0]);

  notifyProcessStartingListeners();

  // The child gets five seconds to start before anything is written to it;
  // a stop asked for meanwhile ends the wait (the stop then ends the child).
  pauseUnlessStopped(5000);

  {
    // Only the parent's end: the child's end of the same pipe is a file of
    // its own and keeps blocking reads.
    const int flags = fcntl(_toChildPipe[1], F_GETFL);
    if (flags == -1 || fcntl(_toChildPipe[1], F_SETFL, flags | O_NONBLOCK) == -1)
      vexo_logError("VexoProcess [%i]: the input pipe could not be made non-blocking (errno %d).", _instanceNum,
                    errno);
    Vexo_MutexLocker guard(&_sendLock);
    _toChild = _toChildPipe[1];
    _toChildPipe[1] = -1;
    _queued.clear();
  }

  bool startReader = false;
  {
    Vexo_MutexLocker guard(&_stateLock);
    _fromChild.open(_fromChildPipe[0]);
    _fromChildPipe[0] = -1;
    _childAttached = true;
    _running = true;
    if (_readerLoopDone && !onReaderThread()) {
      _readerLoopDone = false;
      startReader = true;
    }
  }
  if (startReader) {
    vexo_log("VexoProcess::run() Starting to handle input from the process");
    _readerThread->waitForCompletion();  // the earlier reader has left its loop
    _readerFinished = false;
    _readerThread->start();
    if (!_readerThread->isRunning()) {
      Vexo_MutexLocker guard(&_stateLock);
      _readerLoopDone = true;
      _readerFinished = true;
    }
  }
  if (_priority != PROCESS_PRIORITY_NORMAL) setProcessPriority(_priority);
}

int VexoProcess::run() {
  // The reader of a child's pipe (a background instance's, Quevane's)
  // hands each message to the jobs, which never wait here.
  Vexo_NoWaitScope noWait("the reader of a child process's messages");
  _readerThreadId = getCurrentThread();
  if (_firstRun) {
    reallyRunBackGroundProcess();
    _firstRun = false;
    _sendGate.trigger(false);
  } else if (_startOnReader.exchange(false)) {
    reallyRunBackGroundProcess();
  }
  char buf[1025];
  while (true) {
    // The loop reads as long as there is a child to read from, so that the
    // end of every child (a stop included) passes through the death path
    // below and the child is reaped.
    {
      Vexo_MutexLocker guard(&_stateLock);
      if (!_childAttached) {
        _readerLoopDone = true;
        break;
      }
    }
    memset(buf, 0, sizeof buf);
    if (getInputFromChild(buf, 1024)) {
      handleStdout(buf);
      continue;
    }
    // The listeners may ask why the child ended.
    _lastEndUnread = _inputStalled ? _stallReason.load() : static_cast<int>(kReadsItsInput);
    notifyProcessDeathListeners();
    reapChild();
    {
      Vexo_MutexLocker guard(&_stateLock);
      _childAttached = false;
    }
    if (_running.exchange(false)) {
      // The child ended without a stop: start it again a second later.
      pauseUnlessStopped(1000);
      if (!_stopRequested) reallyRunBackGroundProcess();
    }
  }
  _readerThreadId = 0;
  _readerFinished = true;
  return 0;
}

int VexoProcess::stop() {
  // A start still waiting for its turn gives up, and a pause ends.
  requestStop();
  _running = false;
  // Nobody reads the child any more: it is ended too, so that the reader's
  // death path can reap it.
  {
    Vexo_MutexLocker guard(&_pidLock);
    if (_pid > 0) kill(_pid, SIGKILL);
  }
  _fromChild.wake();
  return 0;
}

void VexoProcess::reapChild() {
  pid_t pid;
  {
    Vexo_MutexLocker guard(&_pidLock);
    pid = _pid;
  }
  if (pid <= 0) return;
  // Wait without reaping first: until the child is reaped its id cannot be
  // reused, so a stop that kills by id never hits another process.
  siginfo_t info;
  memset(&info, 0, sizeof info);
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  int status = 0;
  pid_t rc;
  {
    Vexo_MutexLocker guard(&_pidLock);
    rc = waitpid(pid, &status, WNOHANG);
    _pid = -1;
  }
  vexo_log("Vexo_Process::run() waitpidX( pid=%i ) returned status %i", static_cast<int>(rc), status);
}

void VexoProcess::closeStreams() {
  {
    Vexo_MutexLocker guard(&_stateLock);
    _fromChild.close();
  }
  Vexo_MutexLocker guard(&_sendLock);
  closeIfOpen(&_toChild);
  _queued.clear();
}

bool VexoProcess::getInputFromChild(char* buf, int n) {
  if (!_fromChild.isOpen()) {
    if (buf && n > 0) buf[0] = '\0';
    return false;
  }
  bool ok = _fromChild.readLine(buf, n);
  vexo_logDev("VexoProcess::getInputFromChild() '%s'", _lineMask.shown(buf).c_str());
  if (!ok) {
    vexo_log("VexoProcess::getInputFromChild fread() failed (instance %i): its output has ended\n", _instanceNum);
    closeStreams();
    return false;
  }
  return true;
}

void VexoProcess::stopChildForTeardown() {
  stopBackGroundProcess(false);
  joinReaderThread();
}

void VexoProcess::joinReaderThread() {
  if (!_readerThread || onReaderThread()) return;
  _readerThread->stop();  // wakes the reader and joins it
  Vexo_MutexLocker guard(&_stateLock);
  _readerLoopDone = true;
}

void VexoProcess::requestStop() {
  VexoProcess* self = this;
  requestStop(&self, 1);
}

void VexoProcess::requestStop(VexoProcess* const* processes, int count) {
  StartTurn& turn = startTurn();
  {
    // Marked under the turn's lock: a start looks at its request under it
    // before it takes the turn, so none of these can take it from here on.
    std::lock_guard<std::mutex> guard(turn.lock);
    for (int i = 0; i < count; ++i) processes[i]->_stopRequested = true;
  }
  // Only now are the pauses cut short: a turn given back by one of them
  // can no longer go to another of them.
  turn.changed.notify_all();
  for (int i = 0; i < count; ++i) processes[i]->_pauseWake.trigger(false);
}

void VexoProcess::stopBackGroundProcess(bool notifyDeath) {
  bool joinAfterwards = false;
  // Asked first: a start of this child waiting for its turn gives up, and
  // the pause of one already made ends at once, so that the lock below is
  // held only for the rest of that start. No other child's start is waited
  // for.
  requestStop();
  {
    Vexo_MutexLocker ownStart(&_startLock);
    vexo_log("Stopping background process:%s", name());
    _stopRequested = true;
    if (!_running) {
      // Possibly between a death and its restart: the reader sees the stop
      // request and starts nothing.
      joinAfterwards = !_readerFinished;
    } else {
      _running = false;
      {
        Vexo_MutexLocker guard(&_pidLock);
        if (_pid > 0) kill(_pid, SIGKILL);
      }
      if (!onReaderThread()) {
        // The child's end closes its output; the reader then ends by itself.
        for (int waits = 0; !_readerFinished && waits < 100; ++waits) PlatformUtilities::platformSleep(50);
        if (!_readerFinished) {
          vexo_logWarning("Thread may not have completed normally");
          vexo_logWarning("killing thread");
          _readerThread->kill();  // wakes the reader first; forced only if that fails
          Vexo_MutexLocker guard(&_stateLock);
          _readerLoopDone = true;
        } else {
          joinReaderThread();
        }
      }
      if (notifyDeath) {
        vexo_log("send process death notification");
        notifyProcessDeathListeners();
      }
      vexo_log("pretty much done");
    }
  }
  if (joinAfterwards) joinReaderThread();
  vexo_log("done");
}

bool VexoProcess::puts(const char* text) {
  if (!text) return false;
  if (!_running && !_firstRun && !_sendingSuicide) return false;
  // A sender that arrives during the first start waits until it is over.
  while (!_sendGate.isSignalled()) _sendGate.wait(-1);
  const size_t length = strlen(text);
  bool wake = false;
  {
    // The lock is held for writes that never wait.
    Vexo_MutexLocker guard(&_sendLock);
    if (_toChild < 0) return false;
    if (_inputStalled) {
      vexo_log("VexoProcess::puts() [%i] '%s' not sent: the child reads nothing and is being ended", _instanceNum,
               vexoLoggableChildText(text).c_str());
      return false;
    }
    size_t written = 0;
    if (_queued.empty() && !writeWhatFits(_toChild, text, length, &written)) {
      vexo_log("VexoProcess::puts() '%s' FAILED (errno %d)", vexoLoggableChildText(text).c_str(), errno);
      return false;
    }
    if (written < length) {
      if (_queued.size() + (length - written) > kMostQueuedBytes) {
        declareUnreachableLocked(kUnreadMegabyte);
        return false;
      }
      // Behind what waits already, or the rest of this message: the pipe
      // is full, and the writer hands it on as the child reads.
      if (_queued.empty()) {
        _queuedSince = nowMs();
        vexo_log("VexoProcess::puts() [%i] (pid %d) the child's input is full: what follows waits until it reads",
                 _instanceNum, static_cast<int>(getProcessId()));
      }
      _queued.append(text + written, length - written);
      wake = true;
      if (!_writerThread) _writerThread = new Vexo_Thread(&_writer);
      if (!_writerThread->isRunning()) _writerThread->start();
    }
    // A password prompt's proposed user name is not logged.
    vexo_log("VexoProcess::puts( '%s' )", vexoLoggableChildText(text).c_str());
  }
  if (wake) wakeWriter();
  return true;
}

bool VexoProcess::flushQueuedLocked() {
  if (_queued.empty() || _toChild < 0) return true;
  size_t written = 0;
  const bool ok = writeWhatFits(_toChild, _queued.data(), _queued.size(), &written);
  if (written > 0) {
    // The child took something: the time without progress starts again.
    _queued.erase(0, written);
    _queuedSince = nowMs();
  }
  if (!ok) {
    // The child's end is gone: the reader meets its end and the death path
    // follows; nothing of the queue can reach it any more.
    vexo_log("VexoProcess [%i]: writing the queued input failed (errno %d)", _instanceNum, errno);
    _queued.clear();
  }
  return ok;
}

VexoProcess::UnreadInput VexoProcess::unreadInputReason() const {
  return static_cast<UnreadInput>(_inputStalled ? _stallReason.load() : _lastEndUnread.load());
}

std::string VexoProcess::unreadInputText(UnreadInput reason) {
  switch (reason) {
    case kUnreadForTheLimit:
      return "has not read its messages for " + std::to_string(kUnreadInputLimitMs / 1000) + " s";
    case kUnreadMegabyte:
      return "left more than a megabyte of its messages unread";
    default:
      return "";
  }
}

bool VexoProcess::childLives() const {
  // The reader reaps the child under the same lock, so the id asked about
  // is still this child's (an unreaped id is never reused).
  Vexo_MutexLocker guard(&_pidLock);
  if (_pid <= 0) return false;
  siginfo_t info;
  memset(&info, 0, sizeof info);
  int rc;
  while ((rc = waitid(P_PID, static_cast<id_t>(_pid), &info, WEXITED | WNOHANG | WNOWAIT)) != 0 && errno == EINTR) {
  }
  // No state change to report: the child has not ended.
  return rc == 0 && info.si_pid == 0;
}

bool VexoProcess::isReadyAndAlive() const {
  const unsigned long start = _startNumber;
  return start != 0 && _readyStart == start && canTakeMessages() && childLives();
}

bool VexoProcess::canTakeMessages() const {
  if (!_running || _inputStalled) return false;
  Vexo_MutexLocker guard(&_sendLock);
  return _toChild >= 0 && !_inputStalled;
}

void VexoProcess::forgetEarlierEnds() {
  Vexo_MutexLocker guard(&_sendLock);
  _inputStalled = false;
  _stallReason = kReadsItsInput;
  _lastEndUnread = kReadsItsInput;
}

void VexoProcess::declareUnreachableLocked(UnreadInput reason) {
  _stallReason = reason;
  _inputStalled = true;
  _queued.clear();
  pid_t pid;
  {
    Vexo_MutexLocker guard(&_pidLock);
    pid = _pid;
    // A stopped process ignores SIGTERM; SIGKILL ends it all the same. Its
    // end closes its output, and the reader's death path takes over.
    if (_pid > 0) kill(_pid, SIGKILL);
  }
  if (reason == kUnreadMegabyte)
    vexo_logError("Child process %i (pid %d) left more than a megabyte of its input unread: it is ended as if it had "
                  "died.",
                  _instanceNum, static_cast<int>(pid));
  else
    vexo_logError("Child process %i (pid %d) has not read its input for %d s: it is ended as if it had died.",
                  _instanceNum, static_cast<int>(pid), kUnreadInputLimitMs / 1000);
}

int VexoProcess::writeQueued() {
  while (!_writerStop) {
    int fd = -1;
    int timeout = -1;
    {
      Vexo_MutexLocker guard(&_sendLock);
      if (!_queued.empty() && _toChild >= 0 && !_inputStalled) {
        flushQueuedLocked();
        if (!_queued.empty()) {
          const long long waited = nowMs() - _queuedSince;
          if (waited >= kUnreadInputLimitMs) {
            declareUnreachableLocked(kUnreadForTheLimit);
          } else {
            fd = _toChild;
            timeout = static_cast<int>(kUnreadInputLimitMs - waited);
          }
        }
      }
    }
    // Waits without the lock until the pipe takes bytes again, the limit
    // comes, or a sender, a new child or the teardown wakes it. The
    // descriptor may be closed meanwhile: everything is looked at again
    // under the lock before anything is written.
    // Without a wake-up descriptor (poll ignores its entry) nothing wakes
    // the writer: it looks again after a short time by itself.
    if (_writerWake < 0 && (timeout < 0 || timeout > kWriterLookMs)) timeout = kWriterLookMs;
    struct pollfd watched[2] = {{_writerWake, POLLIN, 0}, {fd, POLLOUT, 0}};
    int n = poll(watched, fd >= 0 ? 2 : 1, timeout);
    if (n < 0 && errno != EINTR) PlatformUtilities::platformSleep(10);
    uint64_t count;
    while (_writerWake >= 0 && read(_writerWake, &count, sizeof count) > 0) {
    }
  }
  return 0;
}

void VexoProcess::wakeWriter() {
  if (_writerWake < 0) return;  // the writer looks by itself
  const uint64_t one = 1;
  ssize_t ignored = write(_writerWake, &one, sizeof one);
  (void)ignored;
}

int VexoProcess::Writer::stop() {
  _process->_writerStop = true;
  _process->wakeWriter();
  return 0;
}

void VexoProcess::stopWriter() {
  if (_writerThread) _writerThread->stop();
}

void VexoProcess::setProcessPriority(E_VexoProcessPriority level) {
  if (!_running) return;
  _priority = level;
  int nice;
  switch (level) {
    case PROCESS_PRIORITY_NORMAL: nice = 0; break;
    case PROCESS_PRIORITY_REDUCED: nice = 2; break;
    case PROCESS_PRIORITY_RAISED: nice = -2; break;
    default: return;
  }
  pid_t pid = getProcessId();
  if (pid <= 0 || !MacSetProcessNice(pid, nice)) vexo_log("VexoProcess::setProcessPriority() failed");
}

pid_t VexoProcess::getProcessId() const {
  if (!_running) return -1;
  Vexo_MutexLocker guard(&_pidLock);
  return _pid;
}

void VexoProcess::addProcessDeathListener(VexoEventListener* listener) {
  vexoAddListener(&_deathListenersLock, &_deathListeners, listener);
}

void VexoProcess::addProcessStartingListener(VexoEventListener* listener) {
  vexoAddListener(&_startingListenersLock, &_startingListeners, listener);
}

bool VexoProcess::removeProcessDeathListener(VexoEventListener* listener) {
  return vexoRemoveListener(&_deathListenersLock, &_deathListeners, listener);
}

bool VexoProcess::removeProcessStartingListener(VexoEventListener* listener) {
  return vexoRemoveListener(&_startingListenersLock, &_startingListeners, listener);
}

void VexoProcess::notifyProcessDeathListeners() {
  Vexo_MutexLocker guard(&_deathListenersLock);
  if (_deathListeners.empty())
    vexo_log("VexoProcess::notifyProcessDeathListeners() [%i] - no listeners registered for ProcessDeath\n",
             _instanceNum);
  for (VexoEventListener* l : _deathListeners) l->notify(new VexoProcessDeathEvent(_instanceNum));
}

void VexoProcess::notifyProcessStartingListeners() {
  Vexo_MutexLocker guard(&_startingListenersLock);
  if (_startingListeners.empty())
    vexo_log(
        "VexoProcess::notifyProcessStartingListeners() [%i] - no listeners registered for ProcessStarting\n",
        _instanceNum);
  for (VexoEventListener* l : _startingListeners) l->notify(new VexoProcessStartingEvent(_instanceNum));
}

bool VexoProcess::attemptSuicideMessage() {
  VexoProtocolSuicideEvent event(_instanceNum);
  char text[kVexoMessageBufferSize];
  if (!vexoFrameEvent(&event, text, sizeof text)) return false;
  _sendingSuicide = true;
  bool sent = puts(text);
  _sendingSuicide = false;
  return sent;
}

VexoProcessManager::VexoProcessManager()
    : _processes(nullptr), _numProcesses(0), _defined(false), _running(false) {}

VexoProcessManager::~VexoProcessManager() {
  if (_defined) {
    requestStopOfAll();
    for (int i = 0; i < _numProcesses; ++i) delete _processes[i];
  }
  delete[] _processes;
}

void VexoProcessManager::requestStopOfAll() { VexoProcess::requestStop(_processes, _numProcesses); }

VexoProcess* VexoProcessManager::instantiateProcessObject() { return new VexoProcess; }

int VexoProcessManager::defineBackGroundProcesses(const char* command, const char* arguments,
                                                  int count, bool useCommandAsArgv0) {
  if (count > VexoProcess::kMaxProcesses) {
    vexo_logWarning(
        "Maximum number of processes allowed at this time is: %d. Using that value instead of the one "
        "determined from config which was:%d",
        VexoProcess::kMaxProcesses, count);
    count = VexoProcess::kMaxProcesses;
  }
  if (count < 0) count = 0;
  if (_defined) {
    vexo_logWarning("Memory leak. _processes object getting clobbered");
    // The earlier children are stopped and freed rather than left running
    // unreachable.
    requestStopOfAll();
    for (int i = 0; i < _numProcesses; ++i) delete _processes[i];
    delete[] _processes;
    _processes = nullptr;
  }
  _processes = new VexoProcess*[count > 0 ? count : 1];
  for (int i = 0; i < count; ++i) {
    _processes[i] = instantiateProcessObject();
    _processes[i]->defineBackGroundProcess(command, arguments, i, useCommandAsArgv0);
  }
  _numProcesses = count;
  _defined = true;
  _running = false;
  return 1;
}

void VexoProcessManager::runBackGroundProcesses() {
  if (!_defined || _running) return;
  for (int i = 0; i < _numProcesses; ++i) _processes[i]->runBackGroundProcess();
  _running = true;
}

void VexoProcessManager::stopBackGroundProcesses() {
  if (!_defined) return;
  // Each child's stop waits for its own start under way; asked one after
  // the other, the starts still waiting for their turn would take it in
  // between, each forking a child and pausing only to be ended.
  requestStopOfAll();
  vexo_log("Every one of the %d background processes has been asked to stop", _numProcesses);
  for (int i = 0; i < _numProcesses; ++i) _processes[i]->stopBackGroundProcess(true);
  _running = false;
}

void VexoProcessManager::setBackGroundProcessPriorities(E_VexoProcessPriority level) {
  if (!_defined) return;
  for (int i = 0; i < _numProcesses; ++i) _processes[i]->setProcessPriority(level);
}

VexoProcess* VexoProcessManager::getProcess(int i) const {
  if (!_defined || i < 0 || i >= _numProcesses) return nullptr;
  return _processes[i];
}

void VexoProcessManager::addProcessDeathListener(VexoEventListener* listener) {
  if (!_defined) return;
  for (int i = 0; i < _numProcesses; ++i) _processes[i]->addProcessDeathListener(listener);
}

void VexoProcessManager::addProcessStartingListener(VexoEventListener* listener) {
  if (!_defined) return;
  for (int i = 0; i < _numProcesses; ++i) _processes[i]->addProcessStartingListener(listener);
}

bool VexoProcessManager::removeProcessDeathListener(VexoEventListener* listener) {
  bool all = true;
  if (!_defined) return true;
  for (int i = 0; i < _numProcesses; ++i)
    if (!_processes[i]->removeProcessDeathListener(listener)) all = false;
  return all;
}

bool VexoProcessManager::removeProcessStartingListener(VexoEventListener* listener) {
  bool all = true;
  if (!_defined) return true;
  for (int i = 0; i < _numProcesses; ++i)
    if (!_processes[i]->removeProcessStartingListener(listener)) all = false;
  return all;
}

void VexoProcessManager::restartBackgroundProcess(int i) {
  VexoProcess* p = getProcess(i);
  if (!p) return;
  p->stopBackGroundProcess(true);
  p->runBackGroundProcess();
}

bool VexoProcessManager::allCanTakeMessages() const {
  if (!_defined || _numProcesses <= 0) return false;
  for (int i = 0; i < _numProcesses; ++i)
    if (!_processes[i]->canTakeMessages()) return false;
  return true;
}

bool VexoProcessManager::allReadyAndAlive(int* index) const {
  if (index) *index = -1;
  if (!_defined || _numProcesses <= 0) return false;
  for (int i = 0; i < _numProcesses; ++i)
    if (!_processes[i]->isReadyAndAlive()) {
      if (index) *index = i;
      return false;
    }
  return true;
}

bool VexoProcessManager::puts(int i, const char* text) {
  VexoProcess* p = getProcess(i);
  return p ? p->puts(text) : false;
}

VexoIPCSenderRunnable::VexoIPCSenderRunnable(char* text, int length, VexoProcess* process)
    : _text(text), _process(process) {}

VexoIPCSenderRunnable::~VexoIPCSenderRunnable() { free(_text); }

int VexoIPCSenderRunnable::run() {
  if (_text) {
    if (_process) _process->puts(_text);
    free(_text);
    _text = nullptr;
  }
  return 0;
}
