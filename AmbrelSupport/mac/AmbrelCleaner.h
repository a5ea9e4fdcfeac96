// Removes what the plug-in and its companion programs leave on the
// machine, for both product releases: log files, the per-user settings
// files, the store's global settings files, frame-cache registries,
// frame-cache folders and queue folders, and, in a sweep of a folder, the
// hidden per-project settings files kept beside host projects.
//
// Deletion never follows a symbolic link: a link is removed as itself, and
// nothing below a folder is reached through one.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include <atomic>
#include <exception>
#include <string>

class AmbrelCleanerException : public std::exception {
 public:
  explicit AmbrelCleanerException(const std::string& message) : m_message(message) {}
  const char* what() const noexcept override { return m_message.c_str(); }

 private:
  std::string m_message;
};

// Product releases; the cleaner removes the queue folders of both
// whatever value it is given.
enum __e_ambrel_versions {
  AMBREL_VERSION_1 = 1,
  AMBREL_VERSION_2 = 2,
  AMBREL_VERSION_ALL = 3,
};

// The per-project sweep goes on while this is not 0; the Maintenance pane
// sets it to 1 when a sweep starts and to 0 to stop it (from another
// thread).
extern std::atomic<int> g_shouldRunAPRThread;

class AmbrelCleaner {
 public:
  // Removes the log folder's entries whose names contain "ambPro" or
  // "ambrel" (any case) and end in "log" or "txt" (any case). Returns how
  // many were selected. Throws "Could not acquire log path.", "Could not
  // open "<folder>" for directory listing." or, at the first removal that
  // fails, "Could not delete <path>\n<reason>." (later names are not
  // tried).
  int removeLogs();
  // Removes "ambrel.cfg" and "AmbrelPro2.cfg" from the settings folder;
  // returns how many were removed.
  int removeConfigFiles();
  // Removes both releases' global store settings files ("Config.txt").
  void removePISSConfig();
  // Removes both releases' frame-cache registries ("FrameCache.apr").
  void removeFrameRegistry();
  // Removes both releases' frame-cache folders' contents (hidden
  // sub-folders stay); returns the number of files met.
  int removeCacheFiles();
  // The same for both releases' queue folders.
  int removeRenderQueueFiles(__e_ambrel_versions release);
  // Sweeps folder (and with recurse its sub-folders, hidden ones excepted)
  // for per-project settings files (".AmbrelPro2ProjectConfig.apr",
  // ".AmbrelProProjectConfig.apr", any case) and removes them, adding each
  // removal to *count and writing a line per file to log (when given).
  // Stops at the next entry once g_shouldRunAPRThread is 0. False only for
  // an absent or empty folder.
  bool removeAPRFiles(const char* folder, bool recurse, FILE* log, int* count);
  // The log folder (ending in "/"); true when it is known.
  bool getPathToLogs(char* buffer, size_t size);

  // The folders the cleaner works in (tests use them to check paths).
  static std::string settingsFolder();
  static std::string storeFolder(int release);  // 1 older, 2 current; ends in "/"

  // True when name is a log file name by the rule of removeLogs. The
  // plug-in's note of the user's lowered host memory preference
  // (kMemoryPreferenceNote, beside the logs) is not a log: the plug-in
  // restores the preference from it at its next start.
  static bool isLogFileName(const char* name);
  static const char* const kMemoryPreferenceNote;
  // True when name is a per-project settings file's name.
  static bool isProjectSettingsFileName(const char* name);
};
