#include "Vexo_Logging.h"

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "MacFolders.h"
#include "Vexo_Mutex.h"

std::atomic<int> VexoLoggingEnabled{1};
std::atomic<int> VexoDevLoggingEnabled{0};
std::atomic<int> VexoThreadLoggingEnabled{1};
std::atomic<int> VexoLoggingInitialized{0};

namespace {

char vexoLogFile[1024];
int lineCount = 0;
int fileCount = 0;
const int kLinesBeforeRoll = 30000;

// The log lock lives for the whole process: a thread that logs while
// another shuts logging down finds logging off instead of a freed lock.
Vexo_Mutex& logMutex() {
  static Vexo_Mutex* m = new Vexo_Mutex;
  return *m;
}

// The time lock: every local-time conversion of the runtime goes through it.
// It is static, so the helpers work before initVexoTime() and after
// cleanupVexoTime() too.
pthread_mutex_t timeMutexGuard = PTHREAD_MUTEX_INITIALIZER;

// Lines are written with cancellation held off, so that a thread ended as a
// last resort never leaves the log lock taken.
class NoCancel {
 public:
  NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_old); }
  ~NoCancel() { pthread_setcancelstate(m_old, nullptr); }

 private:
  int m_old;
};

void writeLine(const char* tag, const char* fmt, va_list args) {
  NoCancel noCancel;
  Vexo_MutexLocker guard(&logMutex());
  if (!VexoLoggingInitialized || !vexoLogFile[0]) return;
  char timeText[256];
  time_t now = time(nullptr);
  vexo_localAscTime(&now, timeText, sizeof timeText);
  if (FILE* f = fopen(vexoLogFile, "a")) {
    fprintf(f, "<%s>\t", timeText);
    if (VexoThreadLoggingEnabled) fprintf(f, "<Thread=%d>\t", getCurrentThread());
    fputs(tag, f);
    vfprintf(f, fmt, args);
    fputc('\n', f);
    fflush(f);
    fclose(f);
  }
  if (++lineCount > kLinesBeforeRoll) rollVexoLogFile();
}

}  // namespace

int getCurrentThread() { return static_cast<int>(syscall(SYS_gettid)); }

void initializeVexoLogging(const char* path) {
  initVexoTime();
  Vexo_MutexLocker guard(&logMutex());
  snprintf(vexoLogFile, sizeof vexoLogFile, "%s", path ? path : "");
  VexoLoggingInitialized = 1;
}

void initializeAndDetermineVexoLogging(const char* fileName, const char* /*directory*/) {
  // Without a private temporary folder there is no log: an empty folder
  // would name "/<file>" at the root of the file system.
  std::string dir = MacFolderPath(kMacTemporaryFolder, true);
  char path[1024] = {0};
  if (!dir.empty() && fileName && *fileName) {
    int n = snprintf(path, sizeof path, "%s/%s", dir.c_str(), fileName);
    if (n < 0 || size_t(n) >= sizeof path) path[0] = 0;
  }
  initializeVexoLogging(path);
}

int calculateLogFilePath(char* destination, int size, const char* fileName) {
  if (!destination || size <= 0) return 1;
  memset(destination, 0, size);
  std::string base = MacFolderPath(kMacPreferencesFolder, true);
  if (base.empty()) {
    const char* home = getenv("HOME");
    base = home && *home == '/' ? std::string(home) + "/Library/Preferences" : MacFolderPath(kMacTemporaryFolder, true);
  }
  // No folder at all: the path stays empty rather than naming folders at
  // the root of the file system.
  if (base.empty()) return 1;
  std::string halcyra = base + "/Halcyra";
  std::string ambrel = halcyra + "/Ambrel";
  createDirectoryForPlatform(halcyra.c_str(), nullptr);
  createDirectoryForPlatform(ambrel.c_str(), nullptr);
  std::string full = ambrel + "/" + (fileName ? fileName : "");
  if (size >= 2) snprintf(destination, size - 1, "%s", full.c_str());
  return 1;
}

void getLogFilePath(char* destination, int size) {
  if (!destination || size <= 0) return;
  Vexo_MutexLocker guard(&logMutex());
  snprintf(destination, size, "%s", vexoLogFile);
}

void setLoggingEnabled(bool on) { VexoLoggingEnabled = on; }
void setDevLoggingEnabled(bool on) { VexoDevLoggingEnabled = on; }
bool isDevLoggingEnabled() { return VexoDevLoggingEnabled != 0; }
void setThreadLoggingEnabled(bool on) { VexoThreadLoggingEnabled = on; }

void cleanupVexoLogging() {
  Vexo_MutexLocker guard(&logMutex());
  VexoLoggingInitialized = 0;
  // The path goes with it: after clean-up nothing names an earlier log.
  vexoLogFile[0] = 0;
  lineCount = 0;
  fileCount = 0;
}

#define VEXO_LOG_BODY(tag)      \
  va_list args;                 \
  va_start(args, fmt);          \
  writeLine(tag, fmt, args);    \
  va_end(args)

void vexo_log(const char* fmt, ...) {
  if (!VexoLoggingInitialized || !VexoLoggingEnabled) return;
  VEXO_LOG_BODY("");
}
void vexo_logDev(const char* fmt, ...) {
  if (!VexoLoggingInitialized || !VexoLoggingEnabled || !VexoDevLoggingEnabled) return;
  VEXO_LOG_BODY("DEV\t");
}
void vexo_logWarning(const char* fmt, ...) {
  if (!VexoLoggingInitialized) return;
  VEXO_LOG_BODY("WARNING\t");
}
void vexo_logToDo(const char* fmt, ...) {
  if (!VexoLoggingInitialized) return;
  VEXO_LOG_BODY("TO DO:\t");
}
void vexo_logError(const char* fmt, ...) {
  if (!VexoLoggingInitialized) return;
  VEXO_LOG_BODY("ERROR\t");
}
void vexo_logAlways(const char* fmt, ...) {
  if (!VexoLoggingInitialized) return;
  VEXO_LOG_BODY("");
}

void rollVexoLogFile() {
  if (!VexoLoggingInitialized || !vexoLogFile[0]) return;
  char rolled[1024 + 16];
  snprintf(rolled, sizeof rolled, "%s.%d.txt", vexoLogFile, fileCount);
  unlink(rolled);
  rename(vexoLogFile, rolled);
  lineCount = 0;
  fileCount = (fileCount + 1) % 10;
}

void initVexoTime() {}
void cleanupVexoTime() {}

int vexo_localAscTime(const time_t* t, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  struct tm tmv;
  char text[64];
  text[0] = 0;
  pthread_mutex_lock(&timeMutexGuard);
  if (localtime_r(t, &tmv)) asctime_r(&tmv, text);
  pthread_mutex_unlock(&timeMutexGuard);
  memset(buffer, 0, size);
  if (size >= 2) snprintf(buffer, size - 1, "%s", text);
  // The text's last character goes (the newline of a whole asctime text),
  // also when the buffer cut the text short.
  size_t len = strlen(buffer);
  if (len > 1) buffer[len - 1] = 0;
  return 1;
}

struct tm* vexo_localtime(const time_t* t) {
  struct tm* out = static_cast<struct tm*>(malloc(sizeof(struct tm)));
  if (!out) return nullptr;
  pthread_mutex_lock(&timeMutexGuard);
  struct tm* r = localtime_r(t, out);
  pthread_mutex_unlock(&timeMutexGuard);
  if (!r) {
    free(out);
    return nullptr;
  }
  return out;
}

bool createDirectoryForPlatform(const char* path, int* error) {
  if (path && mkdir(path, 0777) == 0) return true;
  struct stat st;
  if (path && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return true;
  if (error) *error = -1;
  return false;
}
