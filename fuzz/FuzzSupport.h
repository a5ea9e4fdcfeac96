// What every fuzz target shares: a private folder that stands in for the
// home, Preferences, Application Support and temporary folders (so a target
// never touches the real ones), removed when the process ends; whole-file
// writes; and, on request, the system's log inside that folder.
#pragma once

#include <ftw.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Vexo_Logging.h"

namespace fuzzsupport {

inline std::string& rootFolder() {
  static std::string root;
  return root;
}

inline int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

inline void removeRoot() {
  if (!rootFolder().empty()) nftw(rootFolder().c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Makes the private folder once (under $TMPDIR, else /tmp, with a unique
// name) and points HOME, the XDG folders and TMPDIR into it. Returns it,
// without a trailing "/".
inline const std::string& privateFolder() {
  std::string& root = rootFolder();
  if (!root.empty()) return root;
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ambrel-fuzz-XXXXXX";
  if (!mkdtemp(&pattern[0])) {
    perror("mkdtemp");
    abort();
  }
  char* absolute = realpath(pattern.c_str(), nullptr);
  root = absolute ? absolute : pattern;
  free(absolute);
  for (const char* sub : {"/home", "/config", "/data", "/cache", "/tmp", "/work"})
    mkdir((root + sub).c_str(), 0700);
  setenv("HOME", (root + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  setenv("TMPDIR", (root + "/tmp").c_str(), 1);
  atexit(removeRoot);
  return root;
}

// The folder for a target's own files, ending in "/".
inline std::string workFolder() { return privateFolder() + "/work/"; }

inline std::string& memoryRoot() {
  static std::string root;
  return root;
}

inline void removeMemoryRoot() {
  if (!memoryRoot().empty()) nftw(memoryRoot().c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// A folder, ending in "/", for files a reader writes and syncs to disk for
// every input: a new folder in memory (/dev/shm), where a sync costs
// nothing, else one inside the private folder. Removed when the process
// ends.
inline std::string memoryFolder() {
  std::string& root = memoryRoot();
  if (!root.empty()) return root + "/";
  std::string pattern = "/dev/shm/ambrel-fuzz-XXXXXX";
  if (mkdtemp(&pattern[0])) {
    root = pattern;
    atexit(removeMemoryRoot);
    return root + "/";
  }
  return workFolder();
}

inline bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = size == 0 || fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

inline std::string readFile(const std::string& path) {
  std::string text;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
  }
  return text;
}

// The private folder. With AMBREL_FUZZ_LOG=1 the system's log is written
// too, inside that folder (it rolls over by itself, so it stays small), so
// that every line a reader logs is formatted; it is off by default because
// the log opens its file for every line, which slows a run many times over.
inline void setUp() {
  privateFolder();
  const char* log = getenv("AMBREL_FUZZ_LOG");
  if (!log || strcmp(log, "1") != 0) return;
  setLoggingEnabled(true);
  setDevLoggingEnabled(true);
  initializeVexoLogging((privateFolder() + "/fuzz.log").c_str());
}

}  // namespace fuzzsupport
