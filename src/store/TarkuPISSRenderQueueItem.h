// One item of the Quevane queue as it is stored in "RQ.txt" and
// "RQ-History.txt": its records (section, key and a string or integer
// value) and its output modules (string records only).
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

// One record of an item or of an output module.
struct sRenderQueueItemKVPEntry {
  char* section;  // owned
  int type;       // 0 string, 1 integer
  char* key;      // owned
  char* stringValue;  // owned; null for integer records and empty strings
  int32_t intValue;
  sRenderQueueItemKVPEntry* next;
};

class TarkuPISSRenderQueueItemOutputModule {
 public:
  TarkuPISSRenderQueueItemOutputModule();
  ~TarkuPISSRenderQueueItemOutputModule();
  TarkuPISSRenderQueueItemOutputModule(const TarkuPISSRenderQueueItemOutputModule&) = delete;
  TarkuPISSRenderQueueItemOutputModule& operator=(const TarkuPISSRenderQueueItemOutputModule&) = delete;

  // Appends a string record (copies); 1, or 0 when refused.
  int Add(const char* section, const char* key, const char* text);
  // The first record of that section and key: a malloc'ed copy of its
  // value (the caller frees it) and 1; otherwise null and 0.
  int GetItem(char** out, const char* section, const char* key);
  int GetNumberOfKVPEntries();
  int PrepareOMKVPList();
  sRenderQueueItemKVPEntry* GetNextOMKVPInList();

  // Keeps a line of the module that its reader did not take (with its
  // indentation, as it stood); write puts it back after the records.
  void keepUnreadLine(const std::string& line) { m_unread.push_back(line); }

  // Appends the module in the queue file grammar.
  void write(std::string* out) const;

  // Whether other holds the same records as this module, record for
  // record (section, type, key and value, in order), and the same lines
  // kept as they stood.
  bool SameRecordsAs(const TarkuPISSRenderQueueItemOutputModule& other) const;

 private:
  sRenderQueueItemKVPEntry* m_first;
  sRenderQueueItemKVPEntry* m_last;
  int m_count;
  sRenderQueueItemKVPEntry* m_cursor;
  std::vector<std::string> m_unread;
};

class TarkuPISSRenderQueueItem {
 public:
  TarkuPISSRenderQueueItem();
  ~TarkuPISSRenderQueueItem();
  TarkuPISSRenderQueueItem(const TarkuPISSRenderQueueItem&) = delete;
  TarkuPISSRenderQueueItem& operator=(const TarkuPISSRenderQueueItem&) = delete;

  // Appends a record (copies); 1, or 0 when refused.
  int Add(const char* section, const char* key, const char* text);
  int Add(const char* section, const char* key, int value);
  // The first record of that section and key. The string form gives a
  // malloc'ed copy of a string value (the caller frees it); the integer
  // form gives the integer (0 for a string record). 1, or 0 with a null
  // or 0 result when there is no such value.
  int GetItem(char** out, const char* section, const char* key);
  int GetItem(int* out, const char* section, const char* key);
  // Replaces the first match's value (its type stays); 1 or 0.
  int ChangeItem(const char* section, const char* key, const char* text);
  int ChangeItem(const char* section, const char* key, int value);

  int NumberOfKeyValuePairsInList();
  int PrepareKeyValuePairList();
  sRenderQueueItemKVPEntry* GetNextKeyValuePairInList();

  // Walking the records without the cursor: the first record, and for a
  // record its key and value (an integer printed with "%d") copied into
  // the buffers, returning the next record. A key or value longer than its
  // buffer is cut to what the buffer holds with its terminating zero.
  sRenderQueueItemKVPEntry* getHeadItem();
  sRenderQueueItemKVPEntry* getItemData(sRenderQueueItemKVPEntry* record, char* keyBuffer, int keySize,
                                        char* valueBuffer, int valueSize);

  // Takes ownership; 0 for a null module.
  int AddNewOutputModule(TarkuPISSRenderQueueItemOutputModule* module);
  int NumberOfOutputModulesInList();
  int PrepareOuputModuleList();
  TarkuPISSRenderQueueItemOutputModule* GetNextOutputModuleInList();

  // Keeps a line of the item that its reader did not take (with its
  // indentation, as it stood); write puts it back after the records, so a
  // move to the history or a rewrite of the queue never drops it.
  void keepUnreadLine(const std::string& line) { m_unread.push_back(line); }

  // Keeps a line of the output-module block that stands outside any
  // module (with its indentation, as it stood): write puts it back at the
  // same place among the modules, after the ones added before it. No
  // module takes it, so it never makes one up nor joins another item.
  void keepBlockLine(const std::string& line) { m_blockLines.emplace_back(m_moduleCount, line); }

  // Appends the item in the queue file grammar.
  void write(std::string* out) const;

  // Whether other is this item record for record: the same records
  // (section, type, key and value) in the same order, the same lines kept
  // as they stood, and the same output modules, each record for record, in
  // the same order. An item and its copy written and read back are the
  // same; an item with one value changed is not.
  bool SameRecordsAs(const TarkuPISSRenderQueueItem& other) const;

  // Whether the load that read the item gave it its identifier record
  // (it had none, or an item before it in the file carried the same one):
  // that identifier is not in the file until the transaction commits.
  bool identityGiven() const { return m_identityGiven; }
  void setIdentityGiven(bool given) { m_identityGiven = given; }

 private:
  struct ModuleNode {
    TarkuPISSRenderQueueItemOutputModule* module;
    ModuleNode* next;
  };

  sRenderQueueItemKVPEntry* m_first;
  sRenderQueueItemKVPEntry* m_last;
  sRenderQueueItemKVPEntry* m_cursor;
  ModuleNode* m_firstModule;
  ModuleNode* m_lastModule;
  ModuleNode* m_moduleCursor;
  int m_count;
  int m_moduleCount;
  std::vector<std::string> m_unread;
  // Lines of the module block outside any module: the number of modules
  // before each, and the line.
  std::vector<std::pair<int, std::string>> m_blockLines;
  bool m_identityGiven = false;
};
