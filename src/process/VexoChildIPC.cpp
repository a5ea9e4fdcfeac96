#include "VexoChildIPC.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VexoSharedMemory.h"
#include "VexoTemporaryFiles.h"
#include "Vexo_Logging.h"

namespace {

// Reads a decimal value from the environment; a missing or unreadable one
// ends the program with status -1. The reason goes to standard error too:
// a program started by hand, without a parent, says why it ends at once.
int requireVariable(const char* name, bool logValue = true) {
  const char* text = getenv(name);
  int value = 0;
  if (!text || sscanf(text, "%i", &value) != 1) {
    vexo_logError("VexoChildIPC::VexoChildIPC() getenv( '%s' ) failed. Exitting.\n", name);
    fprintf(stderr, "%s: VexoChildIPC::VexoChildIPC() getenv( '%s' ) failed. Exitting.\n",
            program_invocation_short_name, name);
    fflush(stdout);
    fflush(stderr);
    _exit(-1);
  }
  if (logValue) vexo_logDev("VexoChildIPC::VexoChildIPC() %s=%i\n", name, value);
  return value;
}

bool sameFile(int a, int b) {
  struct stat sa, sb;
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The parent's ends of the pipes were closed before the program started; a
// descriptor with such a number is closed here only when it really is the
// other end of one of this child's own pipes, never a file opened since.
void closeParentEnd(int fd, int ownEnd) {
  if (fd >= 0 && fd != ownEnd && fcntl(fd, F_GETFD) != -1 && sameFile(fd, ownEnd)) close(fd);
}

}  // namespace

void vexoRemoveOwnLeftovers() {
  removeOwnSegments();
  VexoTemporaryFiles::removeAll();
}

VexoParentProcessMonitor::VexoParentProcessMonitor()
    : _monitoring(false), _parentPid(-1), _parentIsOurParent(false), _monitorThread(nullptr) {}

VexoParentProcessMonitor::~VexoParentProcessMonitor() {
  stop();
  delete _monitorThread;
}

void VexoParentProcessMonitor::startMonitoring(pid_t parentPid) {
  if (_monitoring) return;
  _parentPid = parentPid;
  _parentIsOurParent = getppid() == parentPid;
  _wake.reset();
  _monitoring = true;
  if (!_monitorThread) _monitorThread = new Vexo_Thread(this);
  _monitorThread->start();
}

bool VexoParentProcessMonitor::parentIsGone() const {
  // A parent that ended leaves this process to another parent at once,
  // before its id can be reused by an unrelated process.
  if (_parentIsOurParent && getppid() != _parentPid) return true;
  return kill(_parentPid, 0) != 0 && errno == ESRCH;
}

int VexoParentProcessMonitor::run() {
  while (_monitoring) {
    if (parentIsGone()) {
      vexo_logError("VexoParentProcessMonitor::run() - parent process %i is dead, calling exit( 1 ).",
                    static_cast<int>(_parentPid));
      vexoRemoveOwnLeftovers();
      fflush(stdout);
      fflush(stderr);
      _exit(1);
    }
    _wake.wait(500);
  }
  return 0;
}

int VexoParentProcessMonitor::stop() {
  _monitoring = false;
  _wake.trigger(false);
  if (_monitorThread) _monitorThread->waitForCompletion();
  return 0;
}

VexoChildIPC::VexoChildIPC()
    : _readerThread(nullptr),
      _stopRequested(false),
      _inputFd(-1),
      _outputFd(-1),
      _toParent(-1),
      _parentPid(-1) {
  _parentPid = requireVariable("VEXO_FOREGRND_PID");
  _inputFd = requireVariable("VEXO_BKGRND_INPUT_FD");
  if (_inputFd < 0 || fcntl(_inputFd, F_GETFD) == -1) {
    vexo_logError("VexoChildIPC::VexoChildIPC() fdopenX( %i ) failed. Exitting.\n", _inputFd);
    endProgram(-1);
  }
  const int parentOutput = requireVariable("VEXO_FOREGRND_OUTPUT_FD", false);
  const int parentInput = requireVariable("VEXO_FOREGRND_INPUT_FD", false);
  _outputFd = requireVariable("VEXO_BKGRND_OUTPUT_FD");
  if (_outputFd < 0 || fcntl(_outputFd, F_GETFD) == -1) {
    vexo_logError("VexoChildIPD::VexoChildIPC() fdopenX( %i ) failed. Exitting.\n", _outputFd);
    endProgram(-1);
  }
  closeParentEnd(parentOutput, _inputFd);
  closeParentEnd(parentInput, _outputFd);
  // Nothing this program starts later may keep the pipes open.
  fcntl(_inputFd, F_SETFD, FD_CLOEXEC);
  fcntl(_outputFd, F_SETFD, FD_CLOEXEC);
  _fromParent.open(_inputFd);
  _toParent = _outputFd;
}

VexoChildIPC::~VexoChildIPC() {
  stopEndpoint();
  delete _readerThread;
  if (_toParent >= 0) close(_toParent);
}

void VexoChildIPC::startEndpoint() {
  if (!_readerThread) {
    _readerThread = new Vexo_Thread(this);
    _readerThread->start();
  }
  _parentMonitor.startMonitoring(_parentPid);
}

void VexoChildIPC::stopEndpoint() {
  _parentMonitor.stop();
  _stopRequested = true;
  _fromParent.wake();
  if (_readerThread) _readerThread->waitForCompletion();
}

void VexoChildIPC::endProgram(int status) {
  vexoRemoveOwnLeftovers();
  fflush(stdout);
  fflush(stderr);
  _exit(status);
}

int VexoChildIPC::run() {
  char buf[1024];
  while (!_stopRequested) {
    memset(buf, 0, sizeof buf);
    if (!getInputFromParent(buf, sizeof buf)) break;
    handleInputFromParent(buf);
  }
  return 0;
}

int VexoChildIPC::stop() {
  _stopRequested = true;
  _fromParent.wake();
  return 0;
}

bool VexoChildIPC::getInputFromParent(char* buf, int n) {
  Vexo_MutexLocker guard(&_readLock);
  if (_fromParent.readLine(buf, n)) return true;
  if (_stopRequested || _fromParent.wasWoken()) return false;
  vexo_logError("VexoChildIPC::getInputFromParent() - fgets() returned NULL. Exitting.\n");
  endProgram(1);
}

namespace {

// Keywords of the lines whose values never reach a log.
const char* const kSecretChildLineKeys[] = {"BASE64_RESULT=", "USERNAME_RESULT=", "USERNAME="};
const char kNotLogged[] = "(not logged)";

}  // namespace

const char* vexoSecretChildLineKey(const char* line) {
  if (!line) return nullptr;
  for (const char* key : kSecretChildLineKeys)
    if (strncmp(line, key, strlen(key)) == 0) return key;
  return nullptr;
}

bool vexoIsSecretChildLine(const char* line) { return vexoSecretChildLineKey(line) != nullptr; }

std::string vexoLoggableChildText(const char* text) {
  std::string shown;
  if (!text) return shown;
  const char* line = text;
  while (*line) {
    const char* end = strchr(line, '\n');
    const char* next = end ? end + 1 : line + strlen(line);
    if (const char* key = vexoSecretChildLineKey(line)) {
      shown += key;
      shown += kNotLogged;
      if (*next) shown += '\n';
    } else {
      shown.append(line, next);
    }
    line = next;
  }
  return shown;
}

std::string VexoChildLineMask::shown(const char* piece) {
  if (!piece || !*piece) {
    // Nothing read: the output has ended, and with it any line.
    m_secretKey = nullptr;
    return std::string();
  }
  const char* key = m_secretKey ? m_secretKey : vexoSecretChildLineKey(piece);
  const size_t length = strlen(piece);
  // A piece without its line end is followed by the rest of its line.
  m_secretKey = key && piece[length - 1] != '\n' ? key : nullptr;
  return key ? std::string(key) + kNotLogged : std::string(piece);
}

bool VexoChildIPC::sendOutputToParent(const char* text, int length) {
  if (!text) return false;
  Vexo_MutexLocker guard(&_sendLock);
  // The proxy answer's lines (user name, credentials) never reach a log.
  const std::string shown = vexoLoggableChildText(text);
  if (!MacWriteAll(_toParent, text, strlen(text))) {
    vexo_logError("VexoChildIPC::sendOutputToParent() failed sending '%s'", shown.c_str());
    return false;
  }
  vexo_logDev("VexoChildIPC::sendOutputToParent() '%s'", shown.c_str());
  return true;
}
