// The settings of one host project and of its compositions: the hidden
// file ".AmbrelPro2ProjectConfig.apr" in the project's folder.
//
// Line 1 is "apr-version:1"; record lines follow, one section per project
// or composition, named by the MD5 name of its key.
#pragma once

#include <stdint.h>

#include <string>

#include "TarkuPISSConfigRecords.h"
#include "TarkuPISSFileIO.h"

#define TARKU_PISS_PROJECT_CONFIG_FILE ".AmbrelPro2ProjectConfig.apr"
#define TARKU_PISS_PROJECT_CONFIG_VERSION_TAG "apr-version:"
#define TARKU_PISS_PROJECT_CONFIG_VERSION 1

class TarkuPISSPerProjectConfig : public TarkuPISSConfigRecords {
 public:
  // Loads the file of the project folder (a POSIX path). Every line is
  // read: a line that is no usable record (a blank line, an unknown type, a
  // missing key or value, a value longer than a record holds) is logged and
  // skipped, and kept for Commit. The open never waits and takes a regular
  // file only. A file past the store's bounds (kPISSMaxSettingsFileBytes,
  // or a line longer than kPISSMaxLineBytes), or anything at the name that
  // is no regular file, is refused, logged: the object is empty and Commit
  // leaves the file as it is (never replaced or kept beside).
  explicit TarkuPISSPerProjectConfig(const char* projectFolder);
  // The file of the project folder open as folder (the descriptor is
  // duplicated; the caller keeps its own), read, kept beside and written
  // only through that folder, never by a path: the file stays in that very
  // folder whatever the folder's path leads to meanwhile. The file is
  // written as the path form writes it, byte for byte. Only a regular file
  // at the name is read, never through a link; anything else there (a link,
  // a folder, a file that cannot be opened) is logged and keeps Commit from
  // replacing it. shownFolder is the folder's path, for the log and
  // getProjectFolder.
  TarkuPISSPerProjectConfig(int folder, const char* shownFolder);
  ~TarkuPISSPerProjectConfig();
  TarkuPISSPerProjectConfig(const TarkuPISSPerProjectConfig&) = delete;
  TarkuPISSPerProjectConfig& operator=(const TarkuPISSPerProjectConfig&) = delete;

  // As TarkuPISSConfig, but the first argument is a project or
  // composition key text; the section is its MD5 name.
  int Add(const char* key, const char* settingKey, const char* text);
  int Add(const char* key, const char* settingKey, int value);
  int GetItem(char** out, const char* key, const char* settingKey);
  int GetItem(int* out, const char* key, const char* settingKey);
  int ChangeItem(const char* key, const char* settingKey, const char* text);
  int ChangeItem(const char* key, const char* settingKey, int value);

  // Appends a record with the section taken verbatim (used by the loader).
  int AddWithoutHashing(const char* section, const char* settingKey, const char* text);
  int AddWithoutHashing(const char* section, const char* settingKey, int value);

  int StartTransaction();
  // Rewrites the file: the version line, every record in list order, then
  // the lines the load kept unread. A file whose version line kept it from
  // being read is first kept beside as "<name>.old" (PISSKeepFileBeside).
  // 1 on success.
  int Commit();
  // After a Commit that wrote nothing: why, for the user ("'<file>' is not
  // read: ...; it is left as it is", "'<file>' is not written: ..."); empty
  // after one that wrote.
  const std::string& whyNotWritten() const { return m_whyNotWritten; }

  // The settings file's path; empty when the object has no file.
  const char* getPathToProjectConfigFile();
  // The project folder as given to the constructor; null when none was.
  const char* getProjectFolder() const { return m_projectFolder; }

 private:
  void load();
  // The file opened for reading (in the held folder, or by the path); null
  // when it is missing or refused (m_refused).
  FILE* openFile();
  // After a load whose reader refused the file (too large, or a line too
  // long): drops what was read and keeps Commit from touching the file.
  void refuseIfPastBounds(const PISSLineReader& reader);

  char* m_projectFolder;  // owned copy of the constructor's argument
  char* m_path;
  int m_folder = -1;       // the held folder of the descriptor form, else -1
  PISSRefusedFile m_refused;  // the name holds something that is not to be replaced, or a file past the bounds
  std::string m_whyNotWritten;
  PISSUnreadLines m_unread;  // lines of the file that are no usable record
  bool m_unreadFile = false;  // the version line kept the whole file from being read
};
