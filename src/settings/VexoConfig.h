// The per-user settings file "AmbrelPro2.cfg".
//
// The file sits beside the plug-in's logs, in "Halcyra/Ambrel" inside the
// user's Preferences folder. The set of settings is fixed by the built-in
// defaults (populateConfigDefaults); for every key the file holds either a
// value or the word "default", which stands for the built-in default.
//
// Every process reads the file once, when the object is made. setValue
// changes memory only; writeToDisk rewrites the whole file. The file is
// written to a new file in the same folder and then renamed over the old
// one, so a reader in another process never sees half a file. A file the
// user made read-only is not replaced (a failed write); a settings file
// that is a link to a regular file of the user's own is rewritten at the
// link's target the same way, and the link stays.
//
// One object is shared by several threads (the host's main thread, the
// status-icon client's reader, the update checker): every operation takes
// the object's lock.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <map>
#include <string>

#include "Vexo_Mutex.h"

// The file name the plug-in and the companion programs pass.
#define VEXO_CONFIG_FILE_NAME "AmbrelPro2.cfg"
// The key of the file's first line, and the version this code writes.
#define VEXO_CONFIG_VERSION_KEY "ambrel.config.version"
#define VEXO_CONFIG_VERSION "2.7"
// Size of the caller's buffer that getValue(key, char*) fills: values are
// at most 255 characters.
#define VEXO_CONFIG_VALUE_SIZE 256
// Longest path of the settings file, terminating zero included.
#define VEXO_CONFIG_PATH_SIZE 1024

// One setting held in memory.
class Vexo_ConfigEntry {
 public:
  Vexo_ConfigEntry();
  Vexo_ConfigEntry(const char* key, const char* value, bool flag);
  ~Vexo_ConfigEntry();

  void setKey(char const* key);
  void setValue(char const* value);
  const char* getKey() const { return m_key.c_str(); }
  const char* getValue() const { return m_value.c_str(); }

 private:
  std::string m_key;
  std::string m_value;
};

class VexoConfig {
 public:
  // Builds the defaults, finds the file's path, and loads the file; a
  // missing file, or one of another version, is replaced at once by a file
  // with every setting at "default". directory is not used.
  VexoConfig(char const* directory, char const* fileName);
  // Does not write the file.
  ~VexoConfig();
  VexoConfig(const VexoConfig&) = delete;
  VexoConfig& operator=(const VexoConfig&) = delete;

  // The value of key; a value beginning with "default" stands for the
  // built-in default. destination must hold VEXO_CONFIG_VALUE_SIZE bytes.
  // False when the key has no entry (or no default where one is needed).
  bool getValue(char const* key, char* destination);
  // The same with the caller's buffer size; false, with an error line,
  // when the value does not fit.
  bool getValue(char const* key, char* destination, size_t size);
  // The value converted with atoi; *value is changed only on success.
  bool getValue(char const* key, int* value);
  // The integer value, true when it is not zero.
  bool getValue(char const* key, bool* value);

  // Sets key to value in memory (creating the entry when missing); the file
  // changes with the next writeToDisk. Refuses, with an error line and a
  // false result, a null or empty key, a key holding "=", and texts that
  // could not be read back from the file: line ends, or a line
  // ("key=value") longer than 255 characters.
  bool setValue(char const* key, char const* value);

  // Rewrites the whole file. 0 on success; non-zero when the file could not
  // be written (the old file, if any, is left as it was).
  int writeToDisk();

  // Reads key straight from the file, with the file's reading rules.
  // destination must hold VEXO_CONFIG_VALUE_SIZE bytes.
  bool getValueX(char const* key, char* destination);

  // The number of background instances of the host to start, from the
  // setting "ambrel.processes" and the machine's processors and memory.
  int getNumProcesses();
  // The same for given figures: cpus processors, ramMB megabytes.
  int getNumProcesses(int cpus, unsigned ramMB);

  // The file's path (empty when it could not be determined).
  std::string getFilePath();

 private:
  void populateConfigDefaults();
  bool createConfigFileName(char const* fileName);
  void createConfigDefaults();
  void loadConfigFile();
  int createNewConfigFile();
  // Copies the present file beside itself, as "<name>.old" (or
  // "<name>.old.N", the first free N), before a reset replaces it. The
  // copy's path, or empty when no copy could be made.
  std::string keepOldConfigFile();
  // The same for a text read earlier (the file as it was loaded).
  std::string keepOldConfigText(const std::string& contents);
  static bool readWholeFile(const std::string& path, std::string* contents);
  // Logs the lines of the loaded file that no key was read from and the
  // lines too long to be read whole; when there are any, holds the file's
  // text for the next write to keep.
  void checkForUnreadLines();
  bool toFile(FILE* file);

  bool getValueLocked(char const* key, char* destination, size_t size);
  bool setValueLocked(char const* key, char const* value);
  bool getValueXLocked(char const* key, char* destination);
  void closeFile();

  FILE* m_file;  // open only during a read
  std::string m_path;
  std::map<std::string, Vexo_ConfigEntry> m_entries;
  std::map<std::string, std::string> m_defaults;
  // The loaded file's text when it held lines that were not read whole;
  // the next write keeps it as "<name>.old" first. Empty otherwise.
  std::string m_unreadText;
  Vexo_Mutex m_lock;
};
