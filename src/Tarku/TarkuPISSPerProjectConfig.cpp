/*
 * Keeps one project's settings as a linked list in memory and as a text file in the project
 * folder. The constructor reads the file through load(); Add() and ChangeItem() then alter the
 * list only, and Commit() writes the whole list back. Callers' keys are turned into MD5 names that
 * serve as sections, in the file as well. The mutex guards the list and the walk cursor once the
 * object is in use. Without a usable folder path the object still works in memory, but Commit()
 * returns 0.
 */
#include "TarkuPISSPerProjectConfig.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "TarkuPISSFileIO.h"
#include "TarkuPISSMD5.h"
#include "Vexo_Logging.h"

TarkuPISSPerProjectConfig::TarkuPISSPerProjectConfig(const char* projectFolder)
    : m_first(nullptr), m_last(nullptr), m_cursor(nullptr), m_count(0), m_projectFolder(nullptr),
      m_path(nullptr), m_mutex(new Vexo_Mutex()) {
  if (!projectFolder) {
    vexo_logWarning("PerProjectConfig::PerProjectConfig : pathToProject set to null.\n");
    return;
  }
  if (!*projectFolder) {
    vexo_logWarning("PerProjectConfig::PerProjectConfig : pathToProject has length 0.\n");
    return;
  }
  std::string path = projectFolder;
  if (path.back() != '/') path += '/';
  path += TARKU_PISS_PROJECT_CONFIG_FILE;
  if (path.size() > kPISSMaxPathLength) {
    // A cut path would name another project's file: refuse it.
    vexo_logError("PerProjectConfig::PerProjectConfig : pathToProject is too long: %s", projectFolder);
    return;
  }
  m_projectFolder = strdup(projectFolder);
  m_path = strdup(path.c_str());
  load();
}

TarkuPISSPerProjectConfig::~TarkuPISSPerProjectConfig() {
  m_mutex->lock();
  PISSFreeConfigEntries(m_first);
  m_first = m_last = m_cursor = nullptr;
  free(m_projectFolder);
  free(m_path);
  m_projectFolder = m_path = nullptr;
  // Released before the delete, as a mutex must not be destroyed while locked.
  m_mutex->unlock();
  delete m_mutex;
}

// Runs in the constructor, before another thread can know the object, so it takes no lock. A
// missing, empty or rejected file leaves the list empty, and a later Commit() then replaces that
// file.
void TarkuPISSPerProjectConfig::load() {
  FILE* f = fopen(m_path, "r");
  if (!f) return;
  std::string line;
  if (!PISSReadLine(f, &line)) {
    fclose(f);
    return;
  }
  if (!line.empty()) {
    if (line.compare(0, 10, "apr-versio") != 0) {
      vexo_log("APR version for %s is out of date.", m_path);
      fclose(f);
      return;
    }
    int version = -1;
    const size_t tag = strlen(TARKU_PISS_PROJECT_CONFIG_VERSION_TAG);
    if (line.size() > tag) {
      char* end = nullptr;
      long v = strtol(line.c_str() + tag, &end, 10);
      // strtol() leaves end at its starting point when it finds no digits; version then stays -1
      // instead of becoming a misleading 0.
      if (end != line.c_str() + tag) version = static_cast<int>(v);
    }
    if (version < TARKU_PISS_PROJECT_CONFIG_VERSION) {
      vexo_log("APR version for %s is out of date. File Version: %d. APR Version: %d", m_path, version,
               TARKU_PISS_PROJECT_CONFIG_VERSION);
      fclose(f);
      return;
    }
  }
  while (PISSReadLine(f, &line)) {
    char *section, *type, *key, *value;
    int tokens = PISSSplitRecordLine(&line[0], &section, &type, &key, &value);
    // A line without tokens ends the reading, while one with too few tokens or no value is skipped
    // and reading goes on.
    if (tokens == 0) break;
    if (tokens < 3) {
      vexo_logWarning("PerProjectConfig: keyValue was NULL");
      continue;
    }
    if (!value) {
      vexo_logWarning("PerProjectConfig: stringRemainder was NULL for key: %s", key);
      continue;
    }
    if (!strcmp(type, "string")) {
      // The section in the file is already a hash; hashing it again would keep GetItem() from
      // finding the entry.
      AddWithoutHashing(section, key, value);
    } else if (!strcmp(type, "int")) {
      AddWithoutHashing(section, key, atoi(value));
    } else {
      vexo_logWarning("PerProjectConfig:  type not yet supported: %s for key: %s\n", type, key);
      break;
    }
  }
  fclose(f);
}

// Shared last step of the adding methods. It takes no lock itself: Add() already holds it, and
// load() needs none. Nothing looks for an equal section and key, so adding the same pair twice
// makes two entries; ChangeItem() is the way to replace a value.
int TarkuPISSPerProjectConfig::addEntry(const char* section, const char* settingKey, int type, const char* text,
                                        int value, const char* mallocFailure) {
  tConfigKVPEntry* e = PISSNewConfigEntry(section, settingKey, type, text, value);
  if (!e) {
    vexo_logError("%s", mallocFailure);
    return 0;
  }
  PISSAppendConfigEntry(&m_first, &m_last, e);
  ++m_count;
  return 1;
}

int TarkuPISSPerProjectConfig::AddWithoutHashing(const char* section, const char* settingKey, const char* text) {
  if (!section) {
    vexo_logError("AddWithoutHashing received a null projectOrCompositionName");
    return 0;
  }
  if (!settingKey) {
    vexo_logError("AddWithoutHashing received a null key");
    return 0;
  }
  if (!text) {
    vexo_logError("AddWithoutHashing received a null value for key: %s", settingKey);
    return 0;
  }
  if (!PISSIsStorableToken(section) || !PISSIsStorableToken(settingKey) || !PISSIsStorableValue(text)) return 0;
  return addEntry(section, settingKey, kPISSTypeString, text, 0, "PerProjectConfig::AddWithoutHashing malloc failed\n");
}

int TarkuPISSPerProjectConfig::AddWithoutHashing(const char* section, const char* settingKey, int value) {
  if (!section) {
    vexo_logError("AddWithoutHashing(int) received a null projectOrCompositionName");
    return 0;
  }
  if (!settingKey) {
    vexo_logError("AddWithoutHashing(int) received a null key");
    return 0;
  }
  if (!PISSIsStorableToken(section) || !PISSIsStorableToken(settingKey)) return 0;
  return addEntry(section, settingKey, kPISSTypeInteger, nullptr, value,
                  "PerProjectConfig::AddWithoutHashing malloc failed\n");
}

int TarkuPISSPerProjectConfig::Add(const char* key, const char* settingKey, const char* text) {
  if (!key || !PISSIsStorableToken(settingKey) || !PISSIsStorableValue(text)) return 0;
  char section[kTarkuMD5NameSize];
  _MD5GetPrintableHash(key, section);
  Vexo_MutexLocker guard(m_mutex);
  return addEntry(section, settingKey, kPISSTypeString, text, 0, "PerProjectConfig::Add malloc failed\n");
}

int TarkuPISSPerProjectConfig::Add(const char* key, const char* settingKey, int value) {
  if (!key || !PISSIsStorableToken(settingKey)) return 0;
  char section[kTarkuMD5NameSize];
  _MD5GetPrintableHash(key, section);
  Vexo_MutexLocker guard(m_mutex);
  return addEntry(section, settingKey, kPISSTypeInteger, nullptr, value, "PerProjectConfig::Add malloc failed\n");
}

// The caller owns the string put in *out and must free() it. It is copied while the lock is held,
// because ChangeItem() may free the stored one right after. An entry without a text returns 0,
// like a missing one.
int TarkuPISSPerProjectConfig::GetItem(char** out, const char* key, const char* settingKey) {
  if (!out) return 0;
  *out = nullptr;
  if (!key) return 0;
  char section[kTarkuMD5NameSize];
  _MD5GetPrintableHash(key, section);
  Vexo_MutexLocker guard(m_mutex);
  tConfigKVPEntry* e = PISSFindConfigEntry(m_first, section, settingKey);
  if (!e || !e->stringValue) return 0;
  *out = strdup(e->stringValue);
  return *out ? 1 : 0;
}

// The entry's type is not checked; the result is whatever intValue holds. Since *out is 0 for a
// missing entry too, only the return value tells it from a stored 0.
int TarkuPISSPerProjectConfig::GetItem(int* out, const char* key, const char* settingKey) {
  if (!out) return 0;
  *out = 0;
  if (!key) return 0;
  char section[kTarkuMD5NameSize];
  _MD5GetPrintableHash(key, section);
  Vexo_MutexLocker guard(m_mutex);
  tConfigKVPEntry* e = PISSFindConfigEntry(m_first, section, settingKey);
  if (!e) return 0;
  *out = e->intValue;
  return 1;
}

int TarkuPISSPerProjectConfig::ChangeItem(const char* key, const char* settingKey, const char* text) {
  if (!key || !PISSIsStorableValue(text)) return 0;
  char section[kTarkuMD5NameSize];
  _MD5GetPrintableHash(key, section);
  Vexo_MutexLocker guard(m_mutex);
  tConfigKVPEntry* e = PISSFindConfigEntry(m_first, section, settingKey);
  if (!e) return 0;
  char* copy = nullptr;
  // The copy comes before the free, so the old value is still in place when strdup() fails.
  if (text && !(copy = strdup(text))) return 0;
  free(e->stringValue);
  e->stringValue = copy;
  return 1;
}

int TarkuPISSPerProjectConfig::ChangeItem(const char* key, const char* settingKey, int value) {
  if (!key) return 0;
  char section[kTarkuMD5NameSize];
  _MD5GetPrintableHash(key, section);
  Vexo_MutexLocker guard(m_mutex);
  tConfigKVPEntry* e = PISSFindConfigEntry(m_first, section, settingKey);
  if (!e) return 0;
  e->intValue = value;
  return 1;
}

// There is nothing to prepare: changes stay in memory until Commit().
int TarkuPISSPerProjectConfig::StartTransaction() { return 1; }

int TarkuPISSPerProjectConfig::Commit() {
  Vexo_MutexLocker guard(m_mutex);
  if (!m_path) return 0;
  // The whole text is built before the file is touched, so an entry that cannot be formatted
  // leaves the old file as it was. The first line has the form that load() checks.
  std::string text = TARKU_PISS_PROJECT_CONFIG_VERSION_TAG + std::to_string(TARKU_PISS_PROJECT_CONFIG_VERSION) + "\n";
  for (tConfigKVPEntry* e = m_first; e; e = e->next) {
    if (!PISSFormatConfigEntry(&text, e)) {
      vexo_logWarning("Commit: Invalid type in KVP list\n");
      return 0;
    }
  }
  if (!PISSWriteFileAtomically(m_path, text)) {
    vexo_logWarning("Per Project Commit: Cannot open generic config file '%s' for writing\n", m_path);
    return 0;
  }
  return 1;
}

int TarkuPISSPerProjectConfig::NumberOfKeyValuePairsInList() {
  Vexo_MutexLocker guard(m_mutex);
  return m_count;
}

// Starts a walk that GetNextKeyValuePairInList() continues. The object has one cursor and the lock
// covers single steps, so run one walk at a time: two would move each other's position. Returns 0
// for an empty list.
int TarkuPISSPerProjectConfig::PrepareKeyValuePairList() {
  Vexo_MutexLocker guard(m_mutex);
  m_cursor = m_first;
  return m_cursor ? 1 : 0;
}

// Returns null past the last entry. The entry still belongs to the list: callers must not free it,
// and it lives until the destructor runs.
tConfigKVPEntry* TarkuPISSPerProjectConfig::GetNextKeyValuePairInList() {
  Vexo_MutexLocker guard(m_mutex);
  tConfigKVPEntry* e = m_cursor;
  if (m_cursor) m_cursor = m_cursor->next;
  return e;
}

const char* TarkuPISSPerProjectConfig::getPathToProjectConfigFile() { return m_path ? m_path : ""; }
