/*
 * Holds a linked list of settings records, whose first, last and cursor pointers and count have to
 * change together. Records are appended in order, found by section and key, changed in place,
 * walked with the cursor and formatted into text. The mutex covers each of these calls singly, so
 * a walk made of several calls is not one locked step.
 */
#include "TarkuPISSConfigRecords.h"

#include <stdlib.h>
#include <string.h>

#include "Vexo_Logging.h"

TarkuPISSConfigRecords::~TarkuPISSConfigRecords() { PISSFreeConfigEntries(m_first); }

void TarkuPISSConfigRecords::clearRecords() {
  Vexo_MutexLocker guard(&m_mutex);
  PISSFreeConfigEntries(m_first);
  m_first = m_last = m_cursor = nullptr;
  m_count = 0;
}

int TarkuPISSConfigRecords::NumberOfKeyValuePairsInList() {
  Vexo_MutexLocker guard(&m_mutex);
  return m_count;
}

int TarkuPISSConfigRecords::PrepareKeyValuePairList() {
  Vexo_MutexLocker guard(&m_mutex);
  m_cursor = m_first;
  return m_cursor ? 1 : 0;
}

// The record returned still belongs to the list and is used after the lock is gone, so it is valid
// only until clearRecords or the end of the object.
tConfigKVPEntry* TarkuPISSConfigRecords::GetNextKeyValuePairInList() {
  Vexo_MutexLocker guard(&m_mutex);
  tConfigKVPEntry* e = m_cursor;
  if (m_cursor) m_cursor = m_cursor->next;
  return e;
}

int TarkuPISSConfigRecords::appendRecord(const char* section, const char* key, int type, const char* text,
                                         int32_t value, const char* mallocFailure) {
  tConfigKVPEntry* e = PISSNewConfigEntry(section, key, type, text, value);
  if (!e) {
    vexo_logError("%s", mallocFailure);
    return 0;
  }
  Vexo_MutexLocker guard(&m_mutex);
  PISSAppendConfigEntry(&m_first, &m_last, e);
  ++m_count;
  return 1;
}

int TarkuPISSConfigRecords::copyStringValue(char** out, const char* section, const char* key) {
  if (!out) return 0;
  *out = nullptr;
  Vexo_MutexLocker guard(&m_mutex);
  tConfigKVPEntry* e = PISSFindConfigEntry(m_first, section, key);
  if (!e || !e->stringValue) return 0;
  *out = strdup(e->stringValue);
  return *out ? 1 : 0;
}

int TarkuPISSConfigRecords::readIntValue(int* out, const char* section, const char* key) {
  if (!out) return 0;
  *out = 0;
  Vexo_MutexLocker guard(&m_mutex);
  tConfigKVPEntry* e = PISSFindConfigEntry(m_first, section, key);
  if (!e) return 0;
  *out = e->intValue;
  return 1;
}

int TarkuPISSConfigRecords::changeStringValue(const char* section, const char* key, const char* text) {
  Vexo_MutexLocker guard(&m_mutex);
  tConfigKVPEntry* e = PISSFindConfigEntry(m_first, section, key);
  if (!e) return 0;
  char* copy = nullptr;
  // The new text is copied before the old one is freed, so running out of memory leaves the old
  // value in place. A null text is accepted and clears the value.
  if (text && !(copy = strdup(text))) return 0;
  free(e->stringValue);
  e->stringValue = copy;
  return 1;
}

int TarkuPISSConfigRecords::changeIntValue(const char* section, const char* key, int value) {
  Vexo_MutexLocker guard(&m_mutex);
  tConfigKVPEntry* e = PISSFindConfigEntry(m_first, section, key);
  if (!e) return 0;
  e->intValue = value;
  return 1;
}

// On false, text already holds the lines before the bad record, so the caller has to discard it.
bool TarkuPISSConfigRecords::formatRecords(std::string* text) {
  Vexo_MutexLocker guard(&m_mutex);
  for (tConfigKVPEntry* e = m_first; e; e = e->next) {
    if (!PISSFormatConfigEntry(text, e)) {
      vexo_logWarning("Commit: Invalid type in KVP list\n");
      return false;
    }
  }
  return true;
}
