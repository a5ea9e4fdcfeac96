// The global store settings: "Config.txt" at the store root, record lines
// in one section, "default".
//
// Objects are short-lived: each loads the file when it is made and
// rewrites it whole on Commit (atomically: other processes see the old or
// the new file, never a cut one).
#pragma once

#include <stdint.h>

#include "TarkuPISSConfigRecords.h"
#include "TarkuPISSFileIO.h"

#define TARKU_PISS_CONFIG_FILE "Config.txt"
#define TARKU_PISS_DEFAULT_SECTION "default"

class TarkuPISSConfig : public TarkuPISSConfigRecords {
 public:
  // Loads "Config.txt"; when it cannot be read the object is invalid and
  // empty, and the file is created with its defaults for later objects.
  // Every line is read: a line that is no usable record (a blank line, an
  // unknown type, which also makes the object invalid, a missing key or
  // value) is logged and skipped, and kept for Commit.
  TarkuPISSConfig();
  ~TarkuPISSConfig();
  TarkuPISSConfig(const TarkuPISSConfig&) = delete;
  TarkuPISSConfig& operator=(const TarkuPISSConfig&) = delete;

  int IsValid();
  int StartTransaction();

  // Appends a record (copies of the texts); no duplicate check. A null
  // text gives a string record without a value.
  int Add(const char* section, const char* key, const char* text);
  int Add(const char* section, const char* key, int value);
  // The first record of that section and key: a malloc'ed copy of its
  // string value (the caller frees it) and 1; otherwise null and 0 (also
  // for an integer record or one without a value).
  int GetItem(char** out, const char* section, const char* key);
  // The first record of that section and key: its integer (0 for a string
  // record) and 1; otherwise 0 and 0. Serves as an existence test.
  int GetItem(int* out, const char* section, const char* key);
  // Changes the first matching record's value; its type stays. 1, or 0
  // when no record matches.
  int ChangeItem(const char* section, const char* key, const char* text);
  int ChangeItem(const char* section, const char* key, int value);

  // Rewrites the file with every record in list order, then the lines the
  // load kept unread. 1 on success; 0 (nothing written) when the load
  // refused the file for its size or a line's length, or when the new file
  // would be past the store's bounds.
  int Commit();

  const char* getRootPathToProjectConfigFile();

  // Creates "Config.txt" when missing and appends every missing default.
  static void initializePISSConfig();

 private:
  void load();
  void unreadLine(int number, const std::string& line, const char* why);

  int m_valid;
  char* m_path;
  PISSRefusedFile m_refused;  // set when the load refused the file: never replaced
  PISSUnreadLines m_unread;  // lines of the file that are no usable record
};
