// The record list behind "Config.txt" and the per-project settings file:
// records kept in file order, a walking cursor and the record operations
// both files share. Every member takes the object's lock itself.
#pragma once

#include <stdint.h>

#include <string>

#include "TarkuPISSCommon.h"
#include "Vexo_Mutex.h"

class TarkuPISSConfigRecords {
 public:
  TarkuPISSConfigRecords(const TarkuPISSConfigRecords&) = delete;
  TarkuPISSConfigRecords& operator=(const TarkuPISSConfigRecords&) = delete;

  int NumberOfKeyValuePairsInList();
  // Sets the cursor to the first record: 1, or 0 for an empty list.
  int PrepareKeyValuePairList();
  // The record under the cursor (then moves on); null at the end.
  tConfigKVPEntry* GetNextKeyValuePairInList();

 protected:
  TarkuPISSConfigRecords() = default;
  ~TarkuPISSConfigRecords();

  // Appends a record (copies of the texts); logs mallocFailure and gives 0
  // when memory runs out.
  int appendRecord(const char* section, const char* key, int type, const char* text, int32_t value,
                   const char* mallocFailure);
  // The first matching record's string value as a malloc'ed copy and 1;
  // otherwise null and 0.
  int copyStringValue(char** out, const char* section, const char* key);
  // The first matching record's integer and 1; otherwise 0 and 0.
  int readIntValue(int* out, const char* section, const char* key);
  // Change the first matching record's value: 1, or 0 when none matches.
  int changeStringValue(const char* section, const char* key, const char* text);
  int changeIntValue(const char* section, const char* key, int value);
  // Appends every record's line to text; false (logged) when a record
  // cannot be written.
  bool formatRecords(std::string* text);
  // Drops every record (a load that refused its file keeps none of it).
  void clearRecords();

 private:
  Vexo_Mutex m_mutex;
  tConfigKVPEntry* m_first = nullptr;
  tConfigKVPEntry* m_last = nullptr;
  tConfigKVPEntry* m_cursor = nullptr;
  int m_count = 0;
};
