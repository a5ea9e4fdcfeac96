/*
 * Keeps the records and output modules of one queue item in singly linked lists and turns them
 * back into queue file text. Adding goes through appendRecord, which checks the strings, copies
 * them and links the new record at the tail, so list order is the order of adding and the order of
 * writing. Lookups scan from the head and stop at the first match. Each list has a single cursor
 * that a Prepare call sets to the head and a GetNext call moves on, so two walks of the same list
 * at once disturb each other. Lines the reader could not take are kept beside the records and
 * written back too.
 */
#include "TarkuPISSRenderQueueItem.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "TarkuPISSCommon.h"
#include "Vexo_Logging.h"

namespace {

// Section and key must be non-null, since strdup reads them. calloc leaves next null, which
// appendRecord relies on to end the list.
sRenderQueueItemKVPEntry* newRecord(const char* section, const char* key, int type, const char* text,
                                    int32_t value) {
  sRenderQueueItemKVPEntry* r = static_cast<sRenderQueueItemKVPEntry*>(calloc(1, sizeof(sRenderQueueItemKVPEntry)));
  if (!r) return nullptr;
  r->section = strdup(section);
  r->key = strdup(key);
  r->stringValue = text ? strdup(text) : nullptr;
  r->type = type;
  r->intValue = value;
  // A null text is a valid absence of value, so a null stringValue counts as a failure only when
  // text was given. free accepts null, so whichever copies did succeed are released.
  if (!r->section || !r->key || (text && !r->stringValue)) {
    free(r->section);
    free(r->key);
    free(r->stringValue);
    free(r);
    return nullptr;
  }
  return r;
}

void freeRecords(sRenderQueueItemKVPEntry* r) {
  while (r) {
    // next is read before the record is freed, because r may not be touched afterwards.
    sRenderQueueItemKVPEntry* next = r->next;
    free(r->section);
    free(r->key);
    free(r->stringValue);
    free(r);
    r = next;
  }
}

// The type is not looked at, and adding does not refuse duplicates: with two records of the same
// section and key, only the earlier one is reachable by lookup or change.
sRenderQueueItemKVPEntry* findRecord(sRenderQueueItemKVPEntry* r, const char* section, const char* key) {
  if (!section || !key) return nullptr;
  for (; r; r = r->next)
    if (!strcmp(r->section, section) && !strcmp(r->key, key)) return r;
  return nullptr;
}

// On refusal or failed allocation the list and count stay as they were. Only the allocation
// failure is logged; both return 0.
int appendRecord(sRenderQueueItemKVPEntry** first, sRenderQueueItemKVPEntry** last, int* count,
                 const char* section, const char* key, int type, const char* text, int32_t value) {
  if (!PISSIsStorableToken(section) || !PISSIsStorableToken(key) || !PISSIsStorableValue(text)) return 0;
  sRenderQueueItemKVPEntry* r = newRecord(section, key, type, text, value);
  if (!r) {
    vexo_logError("RenderQueueItem: Add malloc failed\n");
    return 0;
  }
  if (*last) (*last)->next = r; else *first = r;
  *last = r;
  ++*count;
  return 1;
}

// The output is set to null before the checks, so after a 0 the caller never holds a stale
// pointer. An integer record gives 0 here, as does a string record with null value.
int copyString(sRenderQueueItemKVPEntry* r, char** out) {
  if (!out) return 0;
  *out = nullptr;
  if (!r || r->type != 0 || !r->stringValue) return 0;
  *out = strdup(r->stringValue);
  return *out ? 1 : 0;
}

// Section S, key K and integer 5 with a one-tab indent give tab, "S int", tab, "K 5". A null
// string value still leaves the space after the key.
void writeRecord(std::string* out, const char* indent, const sRenderQueueItemKVPEntry* r) {
  *out += indent;
  *out += r->section;
  if (r->type == 0) {
    *out += " string\t";
    *out += r->key;
    *out += ' ';
    if (r->stringValue) *out += r->stringValue;
  } else {
    *out += " int\t";
    *out += r->key;
    *out += ' ';
    *out += std::to_string(r->intValue);
  }
  *out += '\n';
}

// Null and "" compare equal because writeRecord produces the same line for both.
bool sameRecord(const sRenderQueueItemKVPEntry* a, const sRenderQueueItemKVPEntry* b) {
  if (a->type != b->type || strcmp(a->section, b->section) != 0 || strcmp(a->key, b->key) != 0) return false;
  if (a->type != 0) return a->intValue == b->intValue;
  // An empty string is kept as no value at all.
  return strcmp(a->stringValue ? a->stringValue : "", b->stringValue ? b->stringValue : "") == 0;
}

bool sameRecords(const sRenderQueueItemKVPEntry* a, const sRenderQueueItemKVPEntry* b) {
  for (; a && b; a = a->next, b = b->next)
    if (!sameRecord(a, b)) return false;
  // Both lists must end together; otherwise one is merely the beginning of the other.
  return !a && !b;
}

// Copies as much of text as the buffer holds, always with its terminating
// zero: a text longer than the buffer is cut to size - 1 characters.
void copyBounded(const char* text, char* buffer, int size) {
  // The size is tested before the casts to size_t, where a negative number would turn into a huge
  // one.
  if (!buffer || size <= 0) return;
  // The whole buffer is zeroed, not just the byte after the text, so size must not exceed the real
  // buffer. With size 4, "abcdef" becomes "abc" and a zero.
  memset(buffer, 0, static_cast<size_t>(size));
  size_t length = strlen(text);
  if (length > static_cast<size_t>(size) - 1) length = static_cast<size_t>(size) - 1;
  memcpy(buffer, text, length);
}

}  // namespace

// --- output module --------------------------------------------------------

TarkuPISSRenderQueueItemOutputModule::TarkuPISSRenderQueueItemOutputModule()
    : m_first(nullptr), m_last(nullptr), m_count(0), m_cursor(nullptr) {}

TarkuPISSRenderQueueItemOutputModule::~TarkuPISSRenderQueueItemOutputModule() { freeRecords(m_first); }

int TarkuPISSRenderQueueItemOutputModule::Add(const char* section, const char* key, const char* text) {
  return appendRecord(&m_first, &m_last, &m_count, section, key, 0, text, 0);
}

int TarkuPISSRenderQueueItemOutputModule::GetItem(char** out, const char* section, const char* key) {
  return copyString(findRecord(m_first, section, key), out);
}

int TarkuPISSRenderQueueItemOutputModule::GetNumberOfKVPEntries() { return m_count; }

int TarkuPISSRenderQueueItemOutputModule::PrepareOMKVPList() {
  m_cursor = m_first;
  return m_cursor ? 1 : 0;
}

// The record returned still belongs to the module. The cursor already stands on the following one,
// so a record added after the last was returned is not seen until the list is prepared again.
sRenderQueueItemKVPEntry* TarkuPISSRenderQueueItemOutputModule::GetNextOMKVPInList() {
  sRenderQueueItemKVPEntry* r = m_cursor;
  if (m_cursor) m_cursor = m_cursor->next;
  return r;
}

void TarkuPISSRenderQueueItemOutputModule::write(std::string* out) const {
  *out += "\t\t{\n";
  for (const sRenderQueueItemKVPEntry* r = m_first; r; r = r->next) writeRecord(out, "\t\t\t", r);
  // Kept lines carry their own indentation, so none is added.
  for (const std::string& line : m_unread) *out += line + "\n";
  *out += "\t\t}\n";
}

bool TarkuPISSRenderQueueItemOutputModule::SameRecordsAs(const TarkuPISSRenderQueueItemOutputModule& other) const {
  return m_count == other.m_count && sameRecords(m_first, other.m_first) && m_unread == other.m_unread;
}

// --- item -----------------------------------------------------------------

TarkuPISSRenderQueueItem::TarkuPISSRenderQueueItem()
    : m_first(nullptr), m_last(nullptr), m_cursor(nullptr), m_firstModule(nullptr), m_lastModule(nullptr),
      m_moduleCursor(nullptr), m_count(0), m_moduleCount(0) {}

TarkuPISSRenderQueueItem::~TarkuPISSRenderQueueItem() {
  freeRecords(m_first);
  // The item owns its modules, so a module must come from new and be added once, to one item only.
  while (m_firstModule) {
    ModuleNode* next = m_firstModule->next;
    delete m_firstModule->module;
    delete m_firstModule;
    m_firstModule = next;
  }
}

int TarkuPISSRenderQueueItem::Add(const char* section, const char* key, const char* text) {
  return appendRecord(&m_first, &m_last, &m_count, section, key, 0, text, 0);
}

int TarkuPISSRenderQueueItem::Add(const char* section, const char* key, int value) {
  return appendRecord(&m_first, &m_last, &m_count, section, key, 1, nullptr, value);
}

int TarkuPISSRenderQueueItem::GetItem(char** out, const char* section, const char* key) {
  return copyString(findRecord(m_first, section, key), out);
}

// The type is not checked, so a string record also returns 1, with whatever its intValue holds.
int TarkuPISSRenderQueueItem::GetItem(int* out, const char* section, const char* key) {
  if (!out) return 0;
  *out = 0;
  sRenderQueueItemKVPEntry* r = findRecord(m_first, section, key);
  if (!r) return 0;
  *out = r->intValue;
  return 1;
}

int TarkuPISSRenderQueueItem::ChangeItem(const char* section, const char* key, const char* text) {
  if (!PISSIsStorableValue(text)) return 0;
  sRenderQueueItemKVPEntry* r = findRecord(m_first, section, key);
  if (!r) return 0;
  char* copy = nullptr;
  // The copy is made before the old value is freed: a failed strdup leaves the record unchanged,
  // and text may even point into the old value. A null text clears the value.
  if (text && !(copy = strdup(text))) return 0;
  free(r->stringValue);
  r->stringValue = copy;
  return 1;
}

int TarkuPISSRenderQueueItem::ChangeItem(const char* section, const char* key, int value) {
  sRenderQueueItemKVPEntry* r = findRecord(m_first, section, key);
  if (!r) return 0;
  r->intValue = value;
  return 1;
}

int TarkuPISSRenderQueueItem::NumberOfKeyValuePairsInList() { return m_count; }

int TarkuPISSRenderQueueItem::PrepareKeyValuePairList() {
  m_cursor = m_first;
  return m_cursor ? 1 : 0;
}

sRenderQueueItemKVPEntry* TarkuPISSRenderQueueItem::GetNextKeyValuePairInList() {
  sRenderQueueItemKVPEntry* r = m_cursor;
  if (m_cursor) m_cursor = m_cursor->next;
  return r;
}

sRenderQueueItemKVPEntry* TarkuPISSRenderQueueItem::getHeadItem() { return m_first; }

// A null buffer is skipped by copyBounded, so a caller can ask for the key or value alone and
// still get the next record. Null comes back at the end of the list.
sRenderQueueItemKVPEntry* TarkuPISSRenderQueueItem::getItemData(sRenderQueueItemKVPEntry* record, char* keyBuffer,
                                                                int keySize, char* valueBuffer, int valueSize) {
  if (!record) return nullptr;
  copyBounded(record->key ? record->key : "", keyBuffer, keySize);
  if (record->type == 0) {
    copyBounded(record->stringValue ? record->stringValue : "", valueBuffer, valueSize);
  } else {
    // The longest 32-bit value, -2147483648, takes 11 characters and a zero, so 16 bytes suffice.
    char number[16];
    snprintf(number, sizeof number, "%d", record->intValue);
    copyBounded(number, valueBuffer, valueSize);
  }
  return record->next;
}

int TarkuPISSRenderQueueItem::AddNewOutputModule(TarkuPISSRenderQueueItemOutputModule* module) {
  if (!module) return 0;
  ModuleNode* node = new ModuleNode{module, nullptr};
  if (m_lastModule) m_lastModule->next = node; else m_firstModule = node;
  m_lastModule = node;
  ++m_moduleCount;
  return 1;
}

int TarkuPISSRenderQueueItem::NumberOfOutputModulesInList() { return m_moduleCount; }

int TarkuPISSRenderQueueItem::PrepareOuputModuleList() {
  m_moduleCursor = m_firstModule;
  return m_moduleCursor ? 1 : 0;
}

TarkuPISSRenderQueueItemOutputModule* TarkuPISSRenderQueueItem::GetNextOutputModuleInList() {
  ModuleNode* node = m_moduleCursor;
  if (!node) return nullptr;
  m_moduleCursor = node->next;
  return node->module;
}

void TarkuPISSRenderQueueItem::write(std::string* out) const {
  *out += "{\n";
  for (const sRenderQueueItemKVPEntry* r = m_first; r; r = r->next) writeRecord(out, "\t", r);
  for (const std::string& line : m_unread) *out += line + "\n";
  *out += "\t{\n";
  size_t line = 0;
  int before = 0;
  // Writes the pending block lines whose module count is at most the given number. The counts
  // never fall along the vector, since modules are only added, so one forward index is enough.
  auto linesUpTo = [&](int modules) {
    for (; line < m_blockLines.size() && m_blockLines[line].first <= modules; ++line)
      *out += m_blockLines[line].second + "\n";
  };
  for (const ModuleNode* n = m_firstModule; n; n = n->next) {
    linesUpTo(before++);
    n->module->write(out);
  }
  linesUpTo(INT32_MAX);
  *out += "\t}\n";
  *out += "}\n";
}

// Block lines are compared with their module counts, so the same line at another place makes the
// items differ. The cursors and the identityGiven flag are left out.
bool TarkuPISSRenderQueueItem::SameRecordsAs(const TarkuPISSRenderQueueItem& other) const {
  if (m_count != other.m_count || m_moduleCount != other.m_moduleCount || !sameRecords(m_first, other.m_first) ||
      m_unread != other.m_unread || m_blockLines != other.m_blockLines)
    return false;
  const ModuleNode* a = m_firstModule;
  const ModuleNode* b = other.m_firstModule;
  for (; a && b; a = a->next, b = b->next)
    if (!a->module->SameRecordsAs(*b->module)) return false;
  return !a && !b;
}
