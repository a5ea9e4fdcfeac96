/*
 * Keeps the registry as a singly linked list in file order, loaded once by the constructor and
 * written back whole by Commit. The calls that take a project hash its text to a section name and
 * then walk the list; the loader appends with the section as it stands in the file. Changes live
 * in memory until Commit, which writes the list and then the lines the load could not use. The
 * cursor walk hands out entries the list still owns, so such a pointer is dead once DeleteItem has
 * removed its record.
 */
#include "TarkuPISSFrameCacheRegistry.h"

#include <fcntl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "TarkuPISSFileIO.h"
#include "TarkuPISSMD5.h"
#include "Vexo_Logging.h"

namespace {

// Also takes a half-built entry: calloc left the unset members null and free accepts null, so
// AddWithoutHashing can call it after a failed strdup. It does not touch the links, so the caller
// must unlink the entry first.
void destroyEntry(tFrameCacheRegistryEntry* e) {
  if (!e) return;
  free(e->section);
  free(e->key);
  free(e->value);
  free(e);
}

bool matches(const tFrameCacheRegistryEntry* e, const char* section, const char* key) {
  return e->section && e->key && !strcmp(e->section, section) && !strcmp(e->key, key);
}

}  // namespace

TarkuPISSFrameCacheRegistry::TarkuPISSFrameCacheRegistry()
    : m_first(nullptr), m_last(nullptr), m_cursor(nullptr), m_count(0), m_path(nullptr) {
  std::string path = PISSFrameCacheRegistryPath();
  if (path.empty()) return;
  // Set before the open, so that Commit has a name to create when the file is missing. With an
  // empty path it stays null and Commit returns 0.
  m_path = strdup(path.c_str());
  PISSStoreOpen opened = PISSOpenStoreFile(AT_FDCWD, path);
  const bool missing = opened.missing;
  const std::string& why = opened.why;
  FILE* f = opened.file;
  if (!f) {
    // A missing file leaves Commit free to create one. Any other failure is recorded here, and
    // mayReplace() then stops Commit from writing over a file that was never read.
    if (!missing) m_refused.refuse(path, why);
    return;
  }
  // Every line is read; one that is no usable record is logged, skipped
  // and kept for Commit, so that it and all after it survive a rewrite.
  std::string line;
  PISSLineReader reader(f, path, kPISSMaxSettingsFileBytes);
  for (int number = 1; reader.read(&line); ++number) {
    // The splitter is handed the writable buffer of line, so the untouched text is copied first;
    // this copy is what goes back to the file.
    std::string raw = line;
    // A value is a C string: one with a NUL byte would be cut there.
    if (raw.find('\0') != std::string::npos) {
      m_unread.keep(m_path, number, raw, "a NUL byte in it");
      continue;
    }
    char *section, *type, *key, *value;
    // The count covers section, type and key. A missing value does not show in it, so three tokens
    // with a null value are a case of their own below.
    int tokens = PISSSplitRecordLine(&line[0], &section, &type, &key, &value);
    if (tokens == 0) {
      m_unread.keep(m_path, number, raw, "no record");
    } else if (tokens < 3) {
      vexo_logWarning("PersisentFrameCacheRegistry: keyValue was NULL");
      m_unread.keep(m_path, number, raw, "no type or no key");
    } else if (!value) {
      vexo_logWarning("PersisentFrameCacheRegistry: stringRemainder was NULL for key: %s", key);
      m_unread.keep(m_path, number, raw, "no value");
    } else if (strcmp(type, "string") != 0) {
      vexo_logWarning("PersisentFrameCacheRegistry:  type not yet supported: %s for key: %s\n", type, key);
      m_unread.keep(m_path, number, raw, "unknown type");
    } else if (!AddWithoutHashing(section, key, value)) {
      m_unread.keep(m_path, number, raw, "not taken as a record");
    }
  }
  fclose(f);
  // A bound can be hit midway, when earlier lines are already in the list, so the verdict is taken
  // after the loop and the partial list is dropped.
  if (reader.refused()) {
    // Taken as unreadable: nothing of it is used, and Commit never
    // replaces it.
    while (m_first) {
      tFrameCacheRegistryEntry* next = m_first->next;
      destroyEntry(m_first);
      m_first = next;
    }
    // The loop leaves m_first null, but m_last would still point at a freed entry and the next
    // append would write through it.
    m_last = m_cursor = nullptr;
    m_count = 0;
    m_unread = PISSUnreadLines();
    m_refused.refuse(reader);
  }
}

TarkuPISSFrameCacheRegistry::~TarkuPISSFrameCacheRegistry() {
  while (m_first) {
    tFrameCacheRegistryEntry* next = m_first->next;
    destroyEntry(m_first);
    m_first = next;
  }
  free(m_path);
}

// There is nothing to begin: changes stay in the list until Commit, and no call here rolls them
// back.
int TarkuPISSFrameCacheRegistry::StartTransaction() { return 1; }

// Does not look for an existing record. Adding the same project and key twice gives two records,
// of which GetItem and ChangeItem reach only the first.
int TarkuPISSFrameCacheRegistry::Add(const char* project, const char* key, const char* value) {
  if (!project) {
    vexo_logError("PersisentFrameCacheRegistry: AddWithoutHashing received a null projectName");
    return 0;
  }
  char section[kTarkuMD5NameSize];
  if (!_MD5GetPrintableHash(project, section)) return 0;
  if (!AddWithoutHashing(section, key, value)) {
    vexo_logError("PersisentFrameCacheRegistry::Add malloc failed\n");
    return 0;
  }
  return 1;
}

int TarkuPISSFrameCacheRegistry::AddWithoutHashing(const char* section, const char* key, const char* value) {
  if (!section) {
    vexo_logError("PersisentFrameCacheRegistry: AddWithoutHashing received a null projectName");
    return 0;
  }
  if (!key) {
    vexo_logError("PersisentFrameCacheRegistry: AddWithoutHashing received a null key");
    return 0;
  }
  if (!value) {
    vexo_logError("PersisentFrameCacheRegistry: AddWithoutHashing received a null value for key: %s", key);
    return 0;
  }
  // Commit writes the fields unescaped into one line, so text that cannot be stored is turned away
  // here, before anything is allocated.
  if (!PISSIsStorableToken(section) || !PISSIsStorableToken(key) || !PISSIsStorableValue(value)) return 0;
  // The zeroed memory also sets type to 0 (string) and next to null; neither is assigned later in
  // this method.
  tFrameCacheRegistryEntry* e = static_cast<tFrameCacheRegistryEntry*>(calloc(1, sizeof(tFrameCacheRegistryEntry)));
  if (e) {
    e->section = strdup(section);
    e->key = strdup(key);
    e->value = strdup(value);
  }
  if (!e || !e->section || !e->key || !e->value) {
    destroyEntry(e);
    vexo_logError("PersisentFrameCacheRegistry::AddWithoutHashing malloc failed\n");
    return 0;
  }
  // Appending at the tail keeps the file's order, which also decides which of two equal records is
  // found first.
  if (m_last) m_last->next = e; else m_first = e;
  m_last = e;
  ++m_count;
  return 1;
}

// The result is cleared before the other checks, so a caller that gets 0 finds null there. 0
// stands for no match as well as for a failed copy.
int TarkuPISSFrameCacheRegistry::GetItem(char** out, const char* project, const char* key) {
  if (!out) return 0;
  *out = nullptr;
  if (!project || !key) return 0;
  char section[kTarkuMD5NameSize];
  if (!_MD5GetPrintableHash(project, section)) return 0;
  for (tFrameCacheRegistryEntry* e = m_first; e; e = e->next) {
    if (!matches(e, section, key)) continue;
    *out = strdup(e->value);
    return *out ? 1 : 0;
  }
  return 0;
}

int TarkuPISSFrameCacheRegistry::ChangeItem(const char* project, const char* key, const char* value) {
  if (!project || !key || !value || !PISSIsStorableValue(value)) return 0;
  char section[kTarkuMD5NameSize];
  if (!_MD5GetPrintableHash(project, section)) return 0;
  for (tFrameCacheRegistryEntry* e = m_first; e; e = e->next) {
    if (!matches(e, section, key)) continue;
    // Copied before the old value is freed: a failed strdup leaves the record as it was, and value
    // may even point into this same entry.
    char* copy = strdup(value);
    if (!copy) return 0;
    free(e->value);
    e->value = copy;
    return 1;
  }
  return 0;
}

int TarkuPISSFrameCacheRegistry::DeleteItem(const char* project) {
  if (!project) return 0;
  char section[kTarkuMD5NameSize];
  if (!_MD5GetPrintableHash(project, section)) return 0;
  int removed = 0;
  tFrameCacheRegistryEntry* previous = nullptr;
  tFrameCacheRegistryEntry* e = m_first;
  while (e) {
    tFrameCacheRegistryEntry* next = e->next;
    if (e->section && !strcmp(e->section, section)) {
      // With A, B, C in the list and B and C matching, removing B links A to C and previous stays
      // A; removing C then ends the list at A, and m_last becomes A.
      if (previous) previous->next = next; else m_first = next;
      if (m_last == e) m_last = previous;
      // A walk in progress goes on with the next entry instead of a freed one; if that one matches
      // too, the cursor moves again.
      if (m_cursor == e) m_cursor = next;
      destroyEntry(e);
      --m_count;
      removed = 1;
    } else {
      previous = e;
    }
    e = next;
  }
  return removed;
}

int TarkuPISSFrameCacheRegistry::NumberOfKeyValuePairsInList() { return m_count; }

int TarkuPISSFrameCacheRegistry::PrepareKeyValuePairList() {
  m_cursor = m_first;
  return m_cursor ? 1 : 0;
}

// Returns null at the end and on further calls. Once the cursor is null, records appended later
// are not seen until PrepareKeyValuePairList runs again.
tFrameCacheRegistryEntry* TarkuPISSFrameCacheRegistry::GetNextKeyValuePairInList() {
  tFrameCacheRegistryEntry* e = m_cursor;
  if (m_cursor) m_cursor = m_cursor->next;
  return e;
}

// The whole text is built in memory first, so a bad type or a text past the bound returns 0 with
// the file untouched.
int TarkuPISSFrameCacheRegistry::Commit() {
  if (!m_path) return 0;
  if (!m_refused.mayReplace()) return 0;
  std::string text;
  for (tFrameCacheRegistryEntry* e = m_first; e; e = e->next) {
    if (e->type != kPISSTypeString) {
      vexo_logError("PersisentFrameCacheRegistry: Commit: Invalid type in KVP list\n");
      return 0;
    }
    text += e->section;
    text += " string\t";
    text += e->key;
    text += ' ';
    text += e->value;
    text += '\n';
  }
  // The kept lines follow the records, so a rewrite moves them from their old place to the end of
  // the file.
  m_unread.appendTo(&text);
  if (!PISSTextWithinBound(text, kPISSMaxSettingsFileBytes, m_path)) return 0;
  if (!PISSCreateDirectoryPath(PISSStoreRootPath().c_str()) || !PISSWriteFileAtomically(m_path, text)) {
    vexo_logWarning("PersisentFrameCacheRegistry: Commit: Cannot open generic config file '%s' for writing\n",
                    m_path);
    return 0;
  }
  return 1;
}
