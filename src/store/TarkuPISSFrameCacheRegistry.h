// The frame-cache registry "FrameCache.apr" at the store root: per
// project, the cache root that holds its frame cache. Sections are the
// MD5 names of the project texts (the POSIX path of the project file);
// the system writes one key, "PathToCache".
#pragma once

#include "TarkuPISSCommon.h"
#include "TarkuPISSFileIO.h"

#define TARKU_PISS_REGISTRY_PATH_KEY "PathToCache"

struct tFrameCacheRegistryEntry {
  char* section;  // owned
  int type;       // always 0 (string)
  char* key;      // owned
  char* value;    // owned
  tFrameCacheRegistryEntry* next;
};

class TarkuPISSFrameCacheRegistry {
 public:
  // Loads the registry; a missing file gives an empty registry. Every line
  // is read: a line that is no usable record (a blank line, a type other
  // than "string", a missing key or value) is logged and skipped, and kept
  // for Commit.
  TarkuPISSFrameCacheRegistry();
  ~TarkuPISSFrameCacheRegistry();
  TarkuPISSFrameCacheRegistry(const TarkuPISSFrameCacheRegistry&) = delete;
  TarkuPISSFrameCacheRegistry& operator=(const TarkuPISSFrameCacheRegistry&) = delete;

  int StartTransaction();
  // Appends a record whose section is the MD5 name of the project text.
  int Add(const char* project, const char* key, const char* value);
  // Appends a record with the section taken verbatim.
  int AddWithoutHashing(const char* section, const char* key, const char* value);
  // The first matching record's value as a malloc'ed copy (caller frees)
  // and 1; otherwise null and 0.
  int GetItem(char** out, const char* project, const char* key);
  int ChangeItem(const char* project, const char* key, const char* value);
  // Removes every record of the project's section; 1 when one was removed.
  int DeleteItem(const char* project);

  int NumberOfKeyValuePairsInList();
  int PrepareKeyValuePairList();
  tFrameCacheRegistryEntry* GetNextKeyValuePairInList();

  // Rewrites the file: every record, then the lines the load kept unread.
  // 0, nothing written, when the load refused the file for the store's
  // bounds (kPISSMaxSettingsFileBytes, kPISSMaxLineBytes), or when the new
  // file would be past them.
  int Commit();

 private:
  tFrameCacheRegistryEntry* m_first;
  tFrameCacheRegistryEntry* m_last;
  tFrameCacheRegistryEntry* m_cursor;
  int m_count;
  char* m_path;
  PISSUnreadLines m_unread;  // lines of the file that are no usable record
  PISSRefusedFile m_refused;  // set when the load refused the file: never replaced
};
