#include "TarkuPISSRenderQueue.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "PlatformUtilities.h"
#include "TarkuPISSCommon.h"
#include "TarkuPISSConfig.h"
#include "VexoSafeFiles.h"
#include "Vexo_Logging.h"

namespace {

const char kDelimiters[] = " \t";

const char kCopyPrefix[] = "APro2QVQProject_";
const char kCopySuffix[] = ".aep";

// The number n of a copy name "APro2QVQProject_<n>.aep" (decimal digits
// only, leading zeros allowed); 0 when the name is not of that form or its
// number does not fit the counter's range (1 to INT_MAX): such a name is
// no number this code hands out, and it is left out of the numbering.
long long copyNumberIn(const char* name) {
  const size_t prefix = sizeof kCopyPrefix - 1, suffix = sizeof kCopySuffix - 1;
  const size_t length = strlen(name);
  if (length <= prefix + suffix || strncmp(name, kCopyPrefix, prefix) != 0 ||
      strcmp(name + length - suffix, kCopySuffix) != 0)
    return 0;
  const size_t digits = length - prefix - suffix;
  long long n = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = name[prefix + i];
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
    if (n > INT_MAX) return 0;
  }
  return n;
}

// The highest copy number handed out (tests lower it to fill every number).
long long gCopyNumberLimit = INT_MAX;

// The numbers of the copy names in folder, whatever kind of entry holds
// them, appended to *numbers; the highest (0 when there is none or the
// folder cannot be read).
long long gatherCopyNumbers(const std::string& folder, std::vector<long long>* numbers) {
  DIR* d = opendir(folder.c_str());
  if (!d) return 0;
  long long highest = 0;
  while (struct dirent* e = readdir(d)) {
    const long long n = copyNumberIn(e->d_name);
    if (n <= 0) continue;
    numbers->push_back(n);
    if (n > highest) highest = n;
  }
  closedir(d);
  return highest;
}

// The record of a queue item that names the project copy it renders from.
const char kCopyRecordKey[] = "TarkuProjectPath";

// The copy numbers that a queue file's items name in their
// "TarkuProjectPath" records (the copy's file name decides, whatever its
// folder), appended to *numbers, and the highest into *highest. A missing
// file names none. False, with errno set, when the file is there but
// cannot be read (EFBIG when it is past the store's bounds).
bool gatherNamedCopyNumbers(const std::string& path, std::vector<long long>* numbers, long long* highest) {
  bool missing = false;
  std::string why;
  FILE* f = PISSOpenStoreFile(AT_FDCWD, path, false, &missing, &why);
  if (!f) {
    if (!missing) vexo_logError("Store: '%s' is not read: %s; it is left as it is", path.c_str(), why.c_str());
    return missing || errno == ENOTDIR;
  }
  std::string line;
  PISSLineReader reader(f, path, kPISSMaxQueueFileBytes);
  while (reader.read(&line)) {
    if (line.find(kCopyRecordKey) == std::string::npos) continue;
    char *section, *type, *key, *value;
    if (PISSSplitRecordLine(&line[0], &section, &type, &key, &value) < 3 || !value) continue;
    if (strcmp(key, kCopyRecordKey) != 0) continue;
    while (*value == ' ' || *value == '\t') ++value;
    const char* slash = strrchr(value, '/');
    const long long n = copyNumberIn(slash ? slash + 1 : value);
    if (n <= 0) continue;
    numbers->push_back(n);
    if (n > *highest) *highest = n;
  }
  const bool failed = ferror(f) != 0;
  const int error = errno;
  fclose(f);
  if (reader.refused()) {
    errno = EFBIG;
    return false;
  }
  if (failed) errno = error ? error : EIO;
  return !failed;
}

// The counter file's number, the last one handed out: decimal (or the
// C library's 0x and 0 forms), read with bounds. False for a line that
// holds no number in the range 0 to INT_MAX (damaged; left out).
bool readCounter(const std::string& line, long long* out) {
  const char* text = line.c_str();
  while (*text == ' ' || *text == '\t') ++text;
  if (!*text) return false;
  errno = 0;
  char* end = nullptr;
  const long long n = strtoll(text, &end, 0);
  if (end == text || errno == ERANGE || n < 0 || n > INT_MAX) return false;
  *out = n;
  return true;
}

// 1 when something (a file, a folder, a link even to nothing) holds path,
// 0 when nothing does (or its folder is missing), -1 with errno set when
// that cannot be told.
int nameTaken(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return 1;
  return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
}

// Replaces the text from the last occurrence of what to the end.
bool replaceTail(std::string* path, const char* what, const char* with) {
  size_t at = path->rfind(what);
  if (at == std::string::npos) return false;
  path->replace(at, std::string::npos, with);
  return true;
}

std::string firstToken(std::string line) {
  char* save = nullptr;
  char* token = TarkuPISSstrtok_r(&line[0], kDelimiters, &save);
  return token ? std::string(token) : std::string();
}

// Adds a record line to an item; a line the item does not take as a
// record (no type or key, no number, a value longer than a record holds) is
// kept as it stands and written back with the item.
void addItemRecord(TarkuPISSRenderQueueItem* item, const std::string& raw) {
  std::string line = raw;
  char *section, *type, *key, *value;
  int number = 0;
  if (PISSSplitRecordLine(&line[0], &section, &type, &key, &value) < 3) {
    vexo_logWarning("ProcessRenderQueueItem: record without a type or a key kept as it is\n");
  } else if (!strcmp(type, "string")) {
    if (item->Add(section, key, value)) return;
    vexo_logWarning("ProcessRenderQueueItem: record %s not taken; kept as it is\n", key);
  } else if (PISSReadIntegerValue(value, &number)) {
    if (item->Add(section, key, number)) return;
    vexo_logWarning("ProcessRenderQueueItem: record %s not taken; kept as it is\n", key);
  } else {
    vexo_logWarning("ProcessRenderQueueItem: integer record without a value kept as it is for key: %s\n", key);
  }
  item->keepUnreadLine(raw);
}

class ItemReader {
 public:
  explicit ItemReader(PISSLineReader* lines) : m_file(lines) {}

  // Reads the output-module block after its "{" line. Never fails the
  // item: a block that ends early leaves the item's loading going on.
  void readModules(TarkuPISSRenderQueueItem* item) {
    TarkuPISSRenderQueueItemOutputModule* open = nullptr;
    bool lastWasClose = false;
    bool seenAny = false;
    std::string line;
    while (m_file->read(&line)) {
      std::string token = firstToken(line);
      if (token.empty()) {
        vexo_logWarning("ProcessOutputModuleItem: EOF reached prematurely in output module\n");
        delete open;
        return;
      }
      if (token == "{") {
        if (open) {
          vexo_logWarning("ProcessOutputModuleItem: { reached while an output module was actively being processed\n");
          delete open;
        }
        open = new TarkuPISSRenderQueueItemOutputModule();
        lastWasClose = false;
        seenAny = true;
      } else if (token == "}") {
        if (open) {
          item->AddNewOutputModule(open);
          open = nullptr;
          lastWasClose = true;
        } else if (lastWasClose || !seenAny) {
          return;  // the block's own "}" (also of an empty block)
        } else {
          vexo_logWarning("ProcessOutputModuleItem: } reached without a corresponding { token\n");
          item->AddNewOutputModule(new TarkuPISSRenderQueueItemOutputModule());
          lastWasClose = true;
        }
      } else {
        if (!open) {
          vexo_logWarning("ProcessOutputModuleItem: Key Value reached without a corresponding { token\n");
          open = new TarkuPISSRenderQueueItemOutputModule();
          seenAny = true;
        }
        char *section, *type, *key, *value;
        std::string copy = line;
        // A line the module does not take as a record is kept as it
        // stands and written back with the module.
        if (PISSSplitRecordLine(&copy[0], &section, &type, &key, &value) < 3) {
          vexo_logWarning("ProcessOutputModuleItem: record without a type or a key kept as it is\n");
          open->keepUnreadLine(line);
        } else if (strcmp(type, "string") != 0) {
          vexo_logWarning("ProcessOutputModuleItem: int type not yet supported; kept as it is\n");
          open->keepUnreadLine(line);
        } else if (!open->Add(section, key, value)) {
          vexo_logWarning("ProcessOutputModuleItem: record %s not taken; kept as it is\n", key);
          open->keepUnreadLine(line);
        }
        lastWasClose = false;
      }
    }
    if (open) {
      vexo_logWarning("ProcessOutputModuleItem: incompletely processed an active module\n");
      delete open;
    }
  }

  // Reads one item after its "{" line. 1 with *item set when complete, 0
  // when the item is broken or the file ends before its closing "}".
  int readItem(TarkuPISSRenderQueueItem** out) {
    *out = nullptr;
    TarkuPISSRenderQueueItem* item = new TarkuPISSRenderQueueItem();
    std::string line;
    while (m_file->read(&line)) {
      std::string token = firstToken(line);
      if (token.empty()) {
        vexo_logWarning("ProcessRenderQueueItem: EOF reached prematurely in Render Queue item\n");
        delete item;
        return 0;
      }
      if (token == "{") {
        readModules(item);
      } else if (token == "}") {
        *out = item;
        return 1;
      } else {
        addItemRecord(item, line);
      }
    }
    // The file ends inside the item (another writer cut it short, or the
    // disk filled up): the load fails, so that no caller commits a queue
    // without the item and the file is kept as it stands.
    vexo_logWarning("ProcessRenderQueueItem: EOF reached prematurely in Render Queue item\n");
    delete item;
    m_unfinished = true;
    return 0;
  }

  // The last readItem failed because the file ended inside the item.
  bool endedInsideItem() const { return m_unfinished; }

 private:
  PISSLineReader* m_file;
  bool m_unfinished = false;
};

}  // namespace

// --- construction ---------------------------------------------------------

TarkuPISSRenderQueue::TarkuPISSRenderQueue()
    : m_count(0), m_first(nullptr), m_last(nullptr), m_cursor(nullptr), m_lastId(0), m_delimiters(kDelimiters) {
  std::string folder;
  {
    TarkuPISSConfig config;
    char* value = nullptr;
    if (config.GetItem(&value, TARKU_PISS_DEFAULT_SECTION, "DirectoryLocationOfRenderQueue") && value && *value) {
      folder = value;
    } else {
      vexo_logError("RenderQueue::RenderQueue : Could not get General Config item default:%s\n",
                    "DirectoryLocationOfRenderQueue");
      vexo_logError("Installation of Halcyra %s could be corrupt.", "Ambrel Pro");
      folder = PISSDefaultRenderQueuePath();
    }
    free(value);
  }
  if (folder.empty() || folder.size() > kPISSMaxPathLength - 64) {
    vexo_logError("RenderQueue::RenderQueue : no usable queue folder '%s'\n", folder.c_str());
    return;
  }
  PISSCreateDirectoryPath(folder.c_str());
  if (folder.back() != '/') folder += '/';
  m_path = folder + TARKU_PISS_RQ_FILE;
  m_shadowPath = folder + TARKU_PISS_RQ_SHADOW_FILE;
  m_projectsPath = folder + TARKU_PISS_RQ_PROJECTS_FOLDER;
  PISSCreateDirectoryPath(m_projectsPath.c_str());
  m_projectsPath += "/";
}

TarkuPISSRenderQueue::~TarkuPISSRenderQueue() { emptyList(); }

TarkuPISSRenderQueueHistory::TarkuPISSRenderQueueHistory() {
  replaceTail(&m_path, TARKU_PISS_RQ_FILE, TARKU_PISS_RQ_HISTORY_FILE);
  replaceTail(&m_shadowPath, TARKU_PISS_RQ_SHADOW_FILE, TARKU_PISS_RQ_HISTORY_SHADOW_FILE);
}

TarkuPISSRenderQueueHistory::~TarkuPISSRenderQueueHistory() {}

// --- list -----------------------------------------------------------------

void TarkuPISSRenderQueue::emptyList() {
  while (m_first) {
    Node* next = m_first->next;
    delete m_first->item;
    delete m_first;
    m_first = next;
  }
  m_last = m_cursor = nullptr;
  m_count = 0;
  m_lastId = 0;
}

TarkuPISSRenderQueue::Node* TarkuPISSRenderQueue::findNode(int id, Node* from, Node** previous) {
  Node* prev = nullptr;
  for (Node* n = m_first; n; prev = n, n = n->next) {
    if (n == from) from = nullptr;  // the search starts here
    if (!from && n->id == id) {
      if (previous) *previous = prev;
      return n;
    }
  }
  return nullptr;
}

void TarkuPISSRenderQueue::unlinkNode(Node* node, Node* previous) {
  if (previous) previous->next = node->next; else m_first = node->next;
  if (m_last == node) m_last = previous;
  if (m_cursor == node) m_cursor = node->next;
  node->next = nullptr;
}

int TarkuPISSRenderQueue::NumberOfRenderQueueItemsInList() { return m_count; }

int TarkuPISSRenderQueue::PrepareRenderQueueList() {
  m_cursor = m_first;
  return 1;
}

TarkuPISSRenderQueueItem* TarkuPISSRenderQueue::GetNextRenderQueueItemInList() {
  Node* n = m_cursor;
  if (!n) return nullptr;
  m_cursor = n->next;
  return n->item;
}

TarkuPISSRenderQueueItem* TarkuPISSRenderQueue::GetSpecificRenderQueueItemInList(int id) {
  if (id < 1 || !m_cursor) return nullptr;
  Node* n = findNode(id, m_cursor, nullptr);
  return n ? n->item : nullptr;
}

int TarkuPISSRenderQueue::DeleteRenderQueueItemAtIndex(int index) {
  if (index < 0) index = 0;
  Node* prev = nullptr;
  Node* n = m_first;
  for (int i = 0; n && i < index; ++i) {
    prev = n;
    n = n->next;
  }
  if (!n) return 0;
  unlinkNode(n, prev);
  delete n->item;
  delete n;
  --m_count;
  return 1;
}

int TarkuPISSRenderQueue::DeleteRenderQueueItem(int id) {
  if (id < 1) return 0;
  Node* prev = nullptr;
  Node* n = findNode(id, m_first, &prev);
  if (!n) return 0;
  unlinkNode(n, prev);
  delete n->item;
  delete n;
  --m_count;
  return 1;
}

int TarkuPISSRenderQueue::DeleteAllRenderQueueItems() {
  emptyList();
  return 1;
}

int TarkuPISSRenderQueue::MoveRenderQueueItem(int id, int beforeId) {
  if (id == beforeId || beforeId == id + 1) return 1;
  if (id < 1 || beforeId < 1) return 0;
  Node* prev = nullptr;
  Node* n = findNode(id, m_first, &prev);
  if (!n) return 0;
  unlinkNode(n, prev);
  Node* beforePrev = nullptr;
  Node* before = findNode(beforeId, m_first, &beforePrev);
  if (before) {
    n->next = before;
    if (beforePrev) beforePrev->next = n; else m_first = n;
  } else {
    if (m_last) m_last->next = n; else m_first = n;
    m_last = n;
  }
  return 1;
}

int TarkuPISSRenderQueue::AddToList(TarkuPISSRenderQueueItem* item) {
  if (!item) return 0;
  // Ids never repeat within a list: an item appended after a delete gets
  // a fresh id rather than one another item still carries.
  Node* n = new Node{item, ++m_lastId, nullptr};
  if (m_last) m_last->next = n; else m_first = n;
  m_last = n;
  ++m_count;
  return 1;
}

int TarkuPISSRenderQueue::AddNewRenderQueueItem(TarkuPISSRenderQueueItem* item) { return AddToList(item); }

int TarkuPISSRenderQueue::AddNewRenderQueueItem(TarkuPISSRenderQueueItem* item, const char* section) {
  if (!item || !section) return 0;
  for (Node* n = m_first; n; n = n->next) {
    bool differs = false;
    item->PrepareKeyValuePairList();
    while (sRenderQueueItemKVPEntry* r = item->GetNextKeyValuePairInList()) {
      if (strcmp(r->section, section) != 0) continue;
      if (r->type != 0) {
        vexo_logError("Developer Error!!! %s  %d", __FILE__, __LINE__);
        continue;
      }
      char* existing = nullptr;
      if (!n->item->GetItem(&existing, section, r->key) ||
          strcmp(existing, r->stringValue ? r->stringValue : "") != 0)
        differs = true;
      free(existing);
      if (differs) break;
    }
    if (!differs) return 0;
  }
  return AddToList(item);
}

// --- transactions -----------------------------------------------------------

int TarkuPISSRenderQueue::load(bool history, TarkuPISSRenderQueueHistoryLoadListener* listener) {
  emptyList();
  if (m_path.empty()) return 0;
  clearProblems();
  m_refused.clear();
  if (!m_lock.held() && !m_lock.acquire(m_path + ".lock", kPISSLockTimeoutMs)) {
    lockNotTaken(m_path + ".lock", m_lock.openError());
    return 0;
  }
  if (!PISSPathExists(m_path)) {
    if (PISSCreateFileIfMissing(m_path)) return 1;
    const int error = errno;
    if (!history) vexo_logWarning("Cannot create file '%s' for creation and locking\n", m_path.c_str());
    notWritten(m_path, error);
    m_lock.release();
    return 0;
  }
  bool missing = false;
  std::string why;
  FILE* f = nullptr;
  for (int attempt = 0; attempt < 21 && !f; ++attempt) {
    if (attempt) PlatformUtilities::platformSleep(1);
    f = PISSOpenStoreFile(AT_FDCWD, m_path, false, &missing, &why);
    // Something that is no regular file at the name stays so: no retry.
    if (!f && errno == EINVAL) break;
  }
  if (!f) {
    m_refused.refuse(m_path, why.empty() ? "it is not there" : why);
    notRead(m_path, missing ? ENOENT : errno);
    m_lock.release();
    return 0;
  }
  int result = 1;
  std::string line;
  PISSLineReader lines(f, m_path, kPISSMaxQueueFileBytes);
  while (result && lines.read(&line)) {
    std::string token = firstToken(line);
    if (token.empty()) continue;
    if (token != "{") {
      if (!history)
        vexo_logWarning("StartTransaction: Invalid start to Render Queue item: No opening '{', instead '%s'\n",
                        token.c_str());
      result = 0;
      break;
    }
    TarkuPISSRenderQueueItem* item = nullptr;
    ItemReader reader(&lines);
    if (!reader.readItem(&item)) {
      if (lines.refused()) break;
      if (reader.endedInsideItem())
        vexo_logError("StartTransaction: '%s' ends inside item %d, which has no closing '}'; the load fails and the "
                      "file is left as it is\n",
                      m_path.c_str(), m_count + 1);
      result = 0;
      break;
    }
    if (m_visit) {
      // Handed over and dropped: the list never holds the file's items.
      ++m_count;
      (*m_visit)(*item, m_count);
      delete item;
    } else {
      AddToList(item);
    }
    if (listener) listener->progressUpdate(m_count);
  }
  fclose(f);
  if (lines.refused()) {
    // Past the store's bounds: the load fails (nothing is committed over
    // the file), and the caller is told the file could not be read.
    m_refused.refuse(lines);
    notRead(m_path, EFBIG);
    result = 0;
  } else if (!result) {
    m_refused.refuse(m_path, "its item " + std::to_string(m_count + 1) + " is damaged (see the log)", true);
  }
  // A failed load ends the transaction: callers do not commit after it.
  if (!result) m_lock.release();
  return result;
}

int TarkuPISSRenderQueue::StartTransaction() { return load(false, nullptr); }

int TarkuPISSRenderQueueHistory::StartTransaction(TarkuPISSRenderQueueHistoryLoadListener* listener) {
  return load(true, listener);
}

int TarkuPISSRenderQueueHistory::ReadEachItem(const ItemVisit& visit,
                                              TarkuPISSRenderQueueHistoryLoadListener* listener) {
  m_visit = &visit;
  const int result = load(true, listener);
  m_visit = nullptr;
  // Nothing is held for a commit: the list stays empty.
  emptyList();
  CloseFileIfOpen();
  return result;
}

int TarkuPISSRenderQueue::EmptyFile() {
  if (m_path.empty()) return 0;
  clearProblems();
  emptyList();
  if (!m_lock.held() && !m_lock.acquire(m_path + ".lock", kPISSLockTimeoutMs)) {
    lockNotTaken(m_path + ".lock", m_lock.openError());
    return 0;
  }
  // Nothing is read: a file no load could read is emptied too. The shadow
  // goes first, as in Commit.
  for (const std::string& path : {m_shadowPath, m_path}) {
    if (!PISSWriteFileAtomically(path, std::string())) {
      notWritten(path, errno);
      m_lock.release();
      return 0;
    }
  }
  m_refused.clear();
  m_lock.release();
  return 1;
}

int TarkuPISSRenderQueue::CloseFileIfOpen() {
  if (!m_lock.held()) return 0;
  m_lock.release();
  return 1;
}

int TarkuPISSRenderQueue::Commit() {
  if (m_path.empty()) return 0;
  clearProblems();
  // A file the load refused stays as it is; the transaction ends here.
  if (!m_refused.mayReplace()) {
    notRead(m_path, EFBIG);
    m_lock.release();
    return 0;
  }
  std::string text;
  for (Node* n = m_first; n; n = n->next) n->item->write(&text);
  if (!PISSTextWithinBound(text, kPISSMaxQueueFileBytes, m_path.c_str())) {
    notWritten(m_path, EFBIG);
    m_lock.release();
    return 0;
  }
  // A commit outside a transaction still writes under the lock.
  if (!m_lock.held() && !m_lock.acquire(m_path + ".lock", kPISSLockTimeoutMs)) {
    lockNotTaken(m_path + ".lock", m_lock.openError());
    return 0;
  }
  if (!PISSWriteFileAtomically(m_shadowPath, text)) {
    notWritten(m_shadowPath, errno);
    vexo_logError("Commit: Unable to open file '%s' for writing\n", m_shadowPath.c_str());
    m_lock.release();
    return 0;
  }
  vexo_log("RenderQueue::Commit - copying %s to %s.", m_shadowPath.c_str(), m_path.c_str());
  if (!PISSWriteFileAtomically(m_path, text)) {
    notWritten(m_path, errno);
    vexo_logError("Unable to find the dest file: %s", m_path.c_str());
    m_lock.release();
    return 0;
  }
  m_lock.release();
  return 1;
}

void TarkuPISSRenderQueue::notWritten(const std::string& path, int error) {
  m_notWritten = path;
  m_writeError = error;
}

void TarkuPISSRenderQueue::lockNotTaken(const std::string& path, int error) {
  m_lockNotTaken = path;
  m_lockError = error;
}

void TarkuPISSRenderQueue::notRead(const std::string& path, int error) {
  m_notRead = path;
  m_readError = error;
}

void TarkuPISSRenderQueue::clearProblems() {
  m_notWritten.clear();
  m_writeError = 0;
  m_lockNotTaken.clear();
  m_lockError = 0;
  m_notRead.clear();
  m_readError = 0;
  m_noCopyNumberLeft = false;
  m_copyNumberTop.clear();
}

void TarkuPISSRenderQueue::setCopyNumberLimit(long long highest) {
  gCopyNumberLimit = highest > 0 && highest <= INT_MAX ? highest : INT_MAX;
}

long long TarkuPISSRenderQueue::copyNumberLimit() { return gCopyNumberLimit; }

int TarkuPISSRenderQueue::CreateBackupProjectName(char* buffer, int size) {
  clearProblems();
  if (m_projectsPath.empty() || !buffer || size <= 0) return 0;
  memset(buffer, 0, static_cast<size_t>(size));
  // The counter is read and rewritten under the queue's lock, so two
  // processes never hand out the same number.
  PISSFileLock ownLock;
  if (!m_lock.held() && !ownLock.acquire(m_path + ".lock", kPISSLockTimeoutMs)) {
    lockNotTaken(m_path + ".lock", ownLock.openError());
    return 0;
  }
  const std::string counterPath = m_projectsPath + TARKU_PISS_RQ_COUNTER_FILE;
  // The last number handed out, 0 when none is known.
  long long last = 0;
  bool noCounter = false;
  std::string counterWhy;
  if (FILE* f = PISSOpenStoreFile(AT_FDCWD, counterPath, false, &noCounter, &counterWhy)) {
    std::string line;
    long long n = 0;
    PISSLineReader reader(f, counterPath, kPISSMaxLineBytes);
    if (reader.read(&line)) {
      if (readCounter(line, &n))
        last = n;
      else
        vexo_logWarning("CreateBackupProjectName: the counter in '%s' holds no number from 0 to %d; numbering "
                        "after the copies present and named",
                        counterPath.c_str(), INT_MAX);
    }
    fclose(f);
  }
  // The counter is only a hint: missing, damaged, or behind the copies
  // present (a queue folder restored or moved back, or emptied by hand),
  // it would hand out the name of a copy an item in the queue or its
  // history still names. The number goes past every copy there, every
  // copy the queue and the history name, and any name taken. Every number
  // seen is kept: when nothing is left above, the lowest number no copy
  // and no item holds is taken instead.
  const long long counted = last;
  std::vector<long long> used;
  const long long present = gatherCopyNumbers(m_projectsPath, &used);
  // What holds the highest number: said when no number is left.
  std::string top = counted > 0 ? "the counter file \"" + counterPath + "\"" : std::string();
  if (present > last) {
    vexo_logWarning("CreateBackupProjectName: the counter in '%s' gives %lld, but copies up to %lld are present; "
                    "numbering after them",
                    counterPath.c_str(), last + 1, present);
    last = present;
  }
  if (present > 0 && present >= last) {
    char name[64];
    snprintf(name, sizeof name, "%s%lld%s", kCopyPrefix, present, kCopySuffix);
    top = "the copy \"" + m_projectsPath + name + "\"";
  }
  std::string historyPath = m_path;
  replaceTail(&historyPath, TARKU_PISS_RQ_FILE, TARKU_PISS_RQ_HISTORY_FILE);
  for (const std::string& file : {m_path, historyPath}) {
    long long named = 0;
    if (!gatherNamedCopyNumbers(file, &used, &named)) {
      notRead(file, errno);
      vexo_logError("CreateBackupProjectName: '%s' cannot be read (%s), so the copy numbers its items name are "
                    "not known; no copy is made",
                    file.c_str(), strerror(m_readError));
      return 0;
    }
    if (named > last) {
      vexo_logWarning("CreateBackupProjectName: '%s' names copies up to %lld; numbering after them", file.c_str(),
                      named);
      last = named;
      top = "an item of \"" + file + "\"";
    }
  }
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  std::string path;
  long long number = 0;
  bool below = false;  // a number under the highest, taken as none is left above
  // Whether a number's name is free: 1, 0 when an entry holds it, -1 when
  // that cannot be told (the reason is kept).
  auto freeName = [&](long long n) {
    char name[64];
    snprintf(name, sizeof name, "%s%lld%s", kCopyPrefix, n, kCopySuffix);
    path = m_projectsPath + name;
    const int taken = nameTaken(path);
    if (taken < 0) {
      notWritten(path, errno);
      vexo_logError("CreateBackupProjectName: cannot tell whether '%s' is free: %s", path.c_str(),
                    strerror(m_writeError));
      return -1;
    }
    if (taken > 0) vexo_logWarning("CreateBackupProjectName: '%s' is taken; trying another number", path.c_str());
    return taken ? 0 : 1;
  };
  // After the highest: the names there were all seen, so the first is
  // free unless an entry came since (another process's).
  for (long long n = last + 1; n <= gCopyNumberLimit && n <= last + 1000; ++n) {
    const int free = freeName(n);
    if (free < 0) return 0;
    if (free) {
      number = n;
      break;
    }
  }
  if (!number) {
    // Nothing is left above: the lowest number that no copy there and no
    // item of the queue or its history names (the sorted list is walked
    // once; a name is probed only for a number the list leaves free).
    long long n = 1;
    size_t at = 0;
    for (int probes = 0; n <= gCopyNumberLimit && probes < 1000;) {
      while (at < used.size() && used[at] < n) ++at;
      if (at < used.size() && used[at] == n) {
        ++n;
        continue;
      }
      ++probes;
      const int free = freeName(n);
      if (free < 0) return 0;
      if (free) {
        number = n;
        below = true;
        break;
      }
      ++n;
    }
    if (below)
      vexo_logWarning("CreateBackupProjectName: no number after %lld is left in '%s' (the highest is %lld); the "
                      "lowest free number %lld is taken",
                      last, m_projectsPath.c_str(), gCopyNumberLimit, number);
  }
  if (!number) {
    // Nothing is changed: the counter keeps its number, never set back.
    m_noCopyNumberLeft = true;
    m_copyNumberTop = top;
    vexo_logError("CreateBackupProjectName: no copy number is left in '%s': every number up to %lld is used by a "
                  "copy there or named by an item of the queue or its history (the highest is held by %s)",
                  m_projectsPath.c_str(), gCopyNumberLimit, top.c_str());
    return 0;
  }
  if (path.size() + 1 > static_cast<size_t>(size)) {
    vexo_logError("CreateBackupProjectName: the path '%s' does not fit in %d bytes", path.c_str(), size);
    return 0;
  }
  // A counter that cannot be written only costs the hint: the next name
  // still goes past the copies present and named. A number under the
  // highest leaves the counter as it is (never set back).
  if (!below && !PISSWriteFileAtomically(counterPath, std::to_string(number) + "\n"))
    vexo_logWarning("CreateBackupProjectName: the counter '%s' could not be written; the next copy is numbered "
                    "after the copies present",
                    counterPath.c_str());
  memcpy(buffer, path.c_str(), path.size());
  return 1;
}

int TarkuPISSRenderQueue::CopyProjectIntoQueue(const char* source, char* buffer, int size) {
  clearProblems();
  if (!source || !*source || !buffer || size <= 0) return 0;
  memset(buffer, 0, static_cast<size_t>(size));
  // Whether the source can be read at all, so that a failure to read it is
  // not taken for a folder that cannot be written.
  const int in = open(source, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int readError = in < 0 ? errno : 0;
  if (in >= 0) close(in);
  std::vector<char> name(static_cast<size_t>(size));
  // Another process may take a name between the naming and the copy (one
  // that numbers after the copies present while this copy is still being
  // written): the copy never replaces it and takes the next name instead.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!CreateBackupProjectName(name.data(), size)) {
      vexo_logError("CopyProjectIntoQueue: no name for a project copy in '%s'", m_projectsPath.c_str());
      return 0;
    }
    const std::string path = name.data();
    std::string leaf;
    const int folder = VexoSafeFiles::openFolderOf(path, &leaf);
    if (folder < 0) {
      notWritten(path, errno);
      vexo_logError("CopyProjectIntoQueue: the projects folder of '%s' cannot be opened: %s", path.c_str(),
                    strerror(m_writeError));
      return 0;
    }
    errno = 0;
    const bool made = VexoSafeFiles::copyFileAtNew(source, folder, leaf.c_str(), 0666);
    const int error = errno;
    struct stat st;
    const bool taken = !made && fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    close(folder);
    if (made) {
      memcpy(buffer, path.c_str(), path.size());
      return 1;
    }
    if (!taken) {
      notWritten(path, readError ? 0 : error);
      vexo_logError("CopyProjectIntoQueue: unable to copy '%s' to '%s'%s%s", source, path.c_str(),
                    readError ? ": the source cannot be read: " : "", readError ? strerror(readError) : "");
      return 0;
    }
    vexo_logWarning("CopyProjectIntoQueue: '%s' was taken meanwhile; copying to the next name", path.c_str());
  }
  vexo_logError("CopyProjectIntoQueue: every name tried in '%s' was taken meanwhile", m_projectsPath.c_str());
  return 0;
}

int TarkuPISSRenderQueue::MoveRenderQueueItemToHistory(int id) {
  clearProblems();
  m_notMoved.clear();
  std::string historyPath = m_path;
  if (historyPath.empty() || historyPath.size() < strlen(TARKU_PISS_RQ_FILE) ||
      historyPath.compare(historyPath.size() - strlen(TARKU_PISS_RQ_FILE), std::string::npos, TARKU_PISS_RQ_FILE) != 0 ||
      !replaceTail(&historyPath, TARKU_PISS_RQ_FILE, TARKU_PISS_RQ_HISTORY_FILE)) {
    vexo_logError("TarkuPISSRenderQueue::MoveRenderQueueItemToHistory -=- Unable to determine path to %s file.",
                  TARKU_PISS_RQ_HISTORY_FILE);
    return 0;
  }
  PISSFileLock historyLock;
  if (!historyLock.acquire(historyPath + ".lock", kPISSLockTimeoutMs)) {
    vexo_logError("TarkuPISSRenderQueue::MoveRenderQueueItemToHistory -=- Unable to open file for writing : %s",
                  TARKU_PISS_RQ_HISTORY_FILE);
    lockNotTaken(historyPath + ".lock", historyLock.openError());
    m_notMoved = "'" + historyPath + "' could not be locked: " +
                 (historyLock.openError() ? strerror(historyLock.openError()) : "another process held it");
    return 0;
  }
  Node* prev = nullptr;
  Node* n = id >= 1 ? findNode(id, m_first, &prev) : nullptr;
  if (!n) {
    vexo_logError("TarkuPISSRenderQueue::MoveRenderQueueItemToHistory -=- Unable to find item [%d] to move to history.",
                  id);
    return 0;
  }
  // The item is appended: the history is never read for it, so a move
  // costs the item alone however long the history has grown. A history
  // that does not end with a whole item gets nothing, and tells why.
  std::string text;
  n->item->write(&text);
  std::string why;
  if (!PISSAppendToStoreFile(historyPath, text, "}", kPISSMaxQueueFileBytes, &why)) {
    const int error = errno;
    vexo_logError("Store: the item is not moved to '%s': %s; the history is left as it is", historyPath.c_str(),
                  why.c_str());
    m_notMoved = "'" + historyPath + "' takes no item: " + why;
    notWritten(historyPath, error);
    return 0;
  }
  // The item that was written is the one removed.
  unlinkNode(n, prev);
  delete n->item;
  delete n;
  --m_count;
  return 1;
}
