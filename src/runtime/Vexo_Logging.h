// Process-wide logging and the thread-safe time helpers.
//
// Every line is appended under one lock by opening, writing, flushing and
// closing the log file, so lines of different threads never mix. After
// 30000 lines the file is moved aside as "<log>.<n>.txt", n running 0..9.
#pragma once

#include <time.h>

#include <atomic>

#define VEXO_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

extern std::atomic<int> VexoLoggingEnabled;
extern std::atomic<int> VexoDevLoggingEnabled;
extern std::atomic<int> VexoThreadLoggingEnabled;
extern std::atomic<int> VexoLoggingInitialized;

// The calling thread's number as written in log lines (the Linux thread id).
int getCurrentThread();

// Logs to path; an empty path logs nothing.
void initializeVexoLogging(const char* path);
// Logs into the user's private temporary folder under fileName (companion
// programs); without that folder nothing is logged. directory is not used.
void initializeAndDetermineVexoLogging(const char* fileName, const char* directory);
// The path of fileName in Halcyra/Ambrel inside the Preferences folder;
// the folders are made when missing. destination stays empty when no
// folder can be found. Always 1.
int calculateLogFilePath(char* destination, int size, const char* fileName);
void getLogFilePath(char* destination, int size);
void setLoggingEnabled(bool on);
void setDevLoggingEnabled(bool on);
bool isDevLoggingEnabled();
void setThreadLoggingEnabled(bool on);
void cleanupVexoLogging();

void vexo_log(const char* fmt, ...) VEXO_PRINTF(1, 2);
void vexo_logDev(const char* fmt, ...) VEXO_PRINTF(1, 2);
void vexo_logWarning(const char* fmt, ...) VEXO_PRINTF(1, 2);
void vexo_logToDo(const char* fmt, ...) VEXO_PRINTF(1, 2);
void vexo_logError(const char* fmt, ...) VEXO_PRINTF(1, 2);
void vexo_logAlways(const char* fmt, ...) VEXO_PRINTF(1, 2);

// Moves the log aside (called under the log lock by the writers).
void rollVexoLogFile();

void initVexoTime();
void cleanupVexoTime();
// The asctime text of *time without its newline; 0 on a bad buffer.
int vexo_localAscTime(const time_t* time, char* buffer, int size);
// A malloc'ed copy of the local time; the caller frees it.
struct tm* vexo_localtime(const time_t* time);

// mkdir with mode 0777; true when made or already a folder.
bool createDirectoryForPlatform(const char* path, int* error);
