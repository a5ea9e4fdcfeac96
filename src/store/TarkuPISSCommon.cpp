/*
 * Turns settings records into text lines and back, builds the store's paths, and lists, measures,
 * creates and deletes files and folders. The functions keep no state between calls: record lists
 * and directory listings are heap chains that the caller owns and passes to the matching free
 * function. A record is linked in through a head and tail pair and formatted as one line; reading
 * goes the other way, through the line splitter and the integer reader. The store paths all grow
 * from one root, and when that root is empty they stay empty too, which the buffer versions report
 * as 0.
 */
#include "TarkuPISSCommon.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MacFolders.h"
#include "TarkuPISSFileIO.h"
#include "Vexo_Logging.h"

namespace {

char* copyText(const char* text) { return text ? strdup(text) : nullptr; }

// The buffer is cleared before the path is tested, so a refused path leaves an empty string and
// not old content. With size 64 a path of 62 characters passes (62 + 2 is not above 64) and one of
// 63 is refused. An empty path, the string helpers' sign for a missing root, is refused in the
// same way.
int assignPath(char* buffer, int size, const std::string& path, const char* invalidArguments) {
  if (!buffer || size <= 0) {
    vexo_logError("%s", invalidArguments);
    return 0;
  }
  memset(buffer, 0, static_cast<size_t>(size));
  // The path must fit whole in size - 2 characters; it is never cut.
  if (path.empty() || path.size() + 2 > static_cast<size_t>(size)) {
    vexo_logError("%s: the path '%s' does not fit in %d bytes", invalidArguments, path.c_str(), size);
    return 0;
  }
  // No terminator is copied: the cleared bytes behind the path, at least two, supply it.
  memcpy(buffer, path.c_str(), path.size());
  return 1;
}

// Uses the type that readdir delivers and asks lstat only when that is DT_UNKNOWN. Either way a
// symbolic link to a folder counts as no directory. False means that the type could not be found
// out; isDir is then untouched.
bool isDirectoryEntry(const char* folder, const dirent* e, bool* isDir) {
  if (e->d_type != DT_UNKNOWN) {
    *isDir = e->d_type == DT_DIR;
    return true;
  }
  std::string full = std::string(folder) + "/" + e->d_name;
  struct stat st;
  if (lstat(full.c_str(), &st) != 0) return false;
  *isDir = S_ISDIR(st.st_mode);
  return true;
}

std::string childPath(const char* folder, const char* name) {
  std::string p = folder;
  if (p.empty() || p.back() != '/') p += '/';
  return p + name;
}

// Walks below path without following links; adds sizes or counts.
void walk(const char* path, bool sizes, uint64_t* total) {
  // A folder that cannot be opened adds nothing, at the top as well as deeper down, so the total
  // covers just what could be read. Each level keeps its directory stream open while its
  // subfolders are walked.
  DIR* dir = opendir(path);
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    std::string child = childPath(path, e->d_name);
    struct stat st;
    if (lstat(child.c_str(), &st) != 0) {
      if (sizes) vexo_logError("GetSizeOfFileContents: Could not stat on filepath: %s\n", child.c_str());
      continue;
    }
    // lstat describes the link itself, so a link to a parent folder is a leaf here and cannot send
    // the recursion in a circle. Folders add neither a size nor a count of their own.
    if (S_ISDIR(st.st_mode)) {
      walk(child.c_str(), sizes, total);
    } else {
      *total += sizes ? static_cast<uint64_t>(st.st_size) : 1;
    }
  }
  closedir(dir);
}

}  // namespace

tConfigKVPEntry* PISSNewConfigEntry(const char* section, const char* key, int type,
                                    const char* stringValue, int32_t intValue) {
  tConfigKVPEntry* e = static_cast<tConfigKVPEntry*>(calloc(1, sizeof(tConfigKVPEntry)));
  if (!e) return nullptr;
  e->section = copyText(section);
  e->key = copyText(key);
  e->stringValue = copyText(stringValue);
  e->type = type;
  e->intValue = intValue;
  // A null copy is a failure only when its source text was not null. calloc left the other
  // pointers null, so a half-filled record can be destroyed like a full one.
  if ((section && !e->section) || (key && !e->key) || (stringValue && !e->stringValue)) {
    PISSDestroyConfigEntry(e);
    return nullptr;
  }
  return e;
}

// Does not follow next: a record that is still in a list must be unlinked first, or the list freed
// as a whole.
void PISSDestroyConfigEntry(tConfigKVPEntry* entry) {
  if (!entry) return;
  free(entry->section);
  free(entry->key);
  free(entry->stringValue);
  free(entry);
}

// A blank inside a name would shift the fields of the line. The key "my key" with the integer 5
// would be read back as key "my" with the value "key 5".
bool PISSIsStorableToken(const char* token) {
  if (!token || !*token || strpbrk(token, " \t\r\n")) {
    vexo_logError("Store: refusing the name '%s': it must be one token without blanks or line breaks",
                  token ? token : "(null)");
    return false;
  }
  if (strlen(token) > kPISSMaxTokenBytes) {
    vexo_logError("Store: refusing a name of %zu bytes: a name holds at most %zu", strlen(token),
                  static_cast<size_t>(kPISSMaxTokenBytes));
    return false;
  }
  return true;
}

// A null value passes, since it stands for a record without text. Blanks and tabs are allowed
// anywhere, because the splitter takes the whole rest of the line as the value.
bool PISSIsStorableValue(const char* value) {
  // A "\r" at the end would be read back as part of the line's end.
  if (value && (strchr(value, '\n') || (*value && value[strlen(value) - 1] == '\r'))) {
    vexo_logError("Store: refusing a value with a line break: '%s'", value);
    return false;
  }
  if (value && strlen(value) > kPISSMaxValueBytes) {
    vexo_logError("Store: refusing a value of %zu bytes: a value holds at most %zu", strlen(value),
                  static_cast<size_t>(kPISSMaxValueBytes));
    return false;
  }
  return true;
}

// Both pointers must be null for an empty list, as the tail alone decides whether head is set. The
// entry must not be null, and from here on it is freed with the list.
void PISSAppendConfigEntry(tConfigKVPEntry** head, tConfigKVPEntry** tail, tConfigKVPEntry* entry) {
  entry->next = nullptr;
  if (*tail) (*tail)->next = entry; else *head = entry;
  *tail = entry;
}

// Duplicates are legal in a list: the earliest record hides later ones with the same names.
// Records without a section or key are passed over.
tConfigKVPEntry* PISSFindConfigEntry(tConfigKVPEntry* head, const char* section, const char* key) {
  if (!section || !key) return nullptr;
  for (tConfigKVPEntry* e = head; e; e = e->next)
    if (e->section && e->key && !strcmp(e->section, section) && !strcmp(e->key, key)) return e;
  return nullptr;
}

void PISSFreeConfigEntries(tConfigKVPEntry* head) {
  while (head) {
    tConfigKVPEntry* next = head->next;
    PISSDestroyConfigEntry(head);
    head = next;
  }
}

// Appends to out, so that several records can build up one file text. An unsupported type returns
// false before anything is added.
bool PISSFormatConfigEntry(std::string* out, const tConfigKVPEntry* e) {
  const char* section = e->section ? e->section : "";
  const char* key = e->key ? e->key : "";
  if (e->type == kPISSTypeString) {
    *out += section;
    *out += " string\t";
    *out += key;
    *out += ' ';
    // The blank after the key is already written at this point. Without a string value the line
    // ends in "key " and reads back as an empty value, not as a missing one.
    if (e->stringValue) *out += e->stringValue;
    *out += '\n';
    return true;
  }
  if (e->type == kPISSTypeInteger) {
    *out += section;
    *out += " int\t";
    *out += key;
    *out += ' ';
    *out += std::to_string(e->intValue);
    *out += '\n';
    return true;
  }
  return false;
}

void PISSFreeDirectoryOrFileList(sDirectoryOrFileListEntry* head) {
  while (head) {
    sDirectoryOrFileListEntry* next = head->next;
    free(head->name);
    free(head);
    head = next;
  }
}

// The result ends in "/", so the functions below append their folder or file name directly. The
// true passed here is MacFolderPath's own second argument; only an empty result is treated as
// failure.
std::string PISSStoreRootPath() {
  std::string support = MacFolderPath(kMacApplicationSupportFolder, true);
  if (support.empty()) return std::string();
  return support + "/" AMBRELPRO_STORE_VENDOR_FOLDER;
}

std::string PISSDefaultRenderQueuePath() {
  std::string root = PISSStoreRootPath();
  return root.empty() ? root : root + AMBRELPRO_STORE_RENDER_QUEUE_FOLDER;
}

std::string PISSDefaultFrameCachePath() {
  std::string root = PISSStoreRootPath();
  return root.empty() ? root : root + AMBRELPRO_STORE_FRAME_CACHE_FOLDER;
}

std::string PISSFrameCacheRegistryPath() {
  std::string root = PISSStoreRootPath();
  return root.empty() ? root : root + AMBRELPRO_STORE_REGISTRY_FILE;
}

int assignAmbrelProRootConfigDirectoryPath(char* buffer, int size) {
  return assignPath(buffer, size, PISSStoreRootPath(), "assignAmbrelProRootConfigPath invalid arguments");
}

int assignAmbrelProRenderQueueDefaultDirectoryPath(char* buffer, int size) {
  return assignPath(buffer, size, PISSDefaultRenderQueuePath(),
                    "assignAmbrelProRenderQueueDefaultDirectoryPath invalid arguments");
}

int assignAmbrelProFrameCacheDefaultDirectoryPath(char* buffer, int size) {
  return assignPath(buffer, size, PISSDefaultFrameCachePath(),
                    "assignAmbrelProFrameCacheDefaultDirectoryPath invalid arguments");
}

int assignAmbrelProFrameCacheRegistryFilePath(char* buffer, int size) {
  return assignPath(buffer, size, PISSFrameCacheRegistryPath(),
                    "assignAmbrelProFrameCacheRegistryFilePath invalid arguments");
}

// Writes into the text, so it needs a modifiable buffer that outlives the tokens. With "a  b" and
// a blank as delimiter, the first call returns "a" and saves the second blank; the next call skips
// that blank and returns "b".
char* TarkuPISSstrtok_r(char* text, const char* delimiters, char** savePointer) {
  if (!savePointer || !delimiters) return nullptr;
  char* p = text ? text : *savePointer;
  if (!p) return nullptr;
  p += strspn(p, delimiters);
  if (*p == 0) {
    *savePointer = p;
    return nullptr;
  }
  char* token = p;
  p += strcspn(p, delimiters);
  if (*p) {
    *p = 0;
    *savePointer = p + 1;
  } else {
    *savePointer = p;  // the terminating NUL: nothing remains
  }
  return token;
}

char* TarkuPISSClipPrefixedWhiteSpace(char* text, const char* set) {
  if (!text) return nullptr;
  if (!set) return text;
  text += strspn(text, set);
  return *text ? text : nullptr;
}

// For "default int\tK 20000" the tokens are "default", "int" and "K", and value points at "20000".
// For "default string\tK " the saved position lies one past the key's end, giving an empty value;
// without that last blank it is the key's end itself, giving null. All four pointers point into
// line and live only as long as it does.
int PISSSplitRecordLine(char* line, char** section, char** type, char** key, char** value) {
  static const char kDelimiters[] = " \t";
  char* save = nullptr;
  *section = *type = *key = *value = nullptr;
  int found = 0;
  if ((*section = TarkuPISSstrtok_r(line, kDelimiters, &save)) == nullptr) return found;
  ++found;
  if ((*type = TarkuPISSstrtok_r(nullptr, kDelimiters, &save)) == nullptr) return found;
  ++found;
  if ((*key = TarkuPISSstrtok_r(nullptr, kDelimiters, &save)) == nullptr) return found;
  ++found;
  // Writers put exactly one blank between key and value, so the value is
  // everything after the delimiter that ended the key: an empty value and
  // leading blanks come back as they were stored. A key that ends the line
  // has no value at all.
  *value = save != *key + strlen(*key) ? save : nullptr;
  return found;
}

// The value " 12x" gives 12, "x" gives 0 and counts as read, and "  " gives false. A null out
// turns the call into a mere test for content.
bool PISSReadIntegerValue(const char* value, int* out) {
  const char* digits = value ? value + strspn(value, " \t") : nullptr;
  if (!digits || !*digits) return false;
  if (out) *out = atoi(digits);
  return true;
}

int PISSGetDirectoryOrFileList(const char* path, int searchForType, sDirectoryOrFileListEntry** head,
                               sDirectoryOrFileListEntry** tail, int* count) {
  if (!count) {
    vexo_logError("GetDirectoryOrFileList: pointer to count is invalid\n");
    return 0;
  }
  if (!head || !tail) {
    vexo_logError("GetDirectoryOrFileList: queueHead or queueTail pointer invalid\n");
    return 0;
  }
  *head = *tail = nullptr;
  *count = 0;
  if (!path) {
    vexo_logError("GetDirectoryOrFileList: path invalid\n");
    return 0;
  }
  if (searchForType != 0 && searchForType != 1) {
    vexo_logError("GetDirectoryOrFileList: searchForType: %d invalid\n", searchForType);
    return 0;
  }
  // Both list pointers and the count were reset above, so a failed open leaves the caller an empty
  // list and nothing to free.
  DIR* dir = opendir(path);
  if (!dir) return 0;
  while (dirent* e = readdir(dir)) {
    bool isDir = false;
    if (!isDirectoryEntry(path, e, &isDir)) continue;
    // "." and ".." need a test only here; in the other mode they drop out as directories.
    if (searchForType == 1) {
      if (!isDir || !strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    } else if (isDir) {
      continue;
    }
    sDirectoryOrFileListEntry* item =
        static_cast<sDirectoryOrFileListEntry*>(malloc(sizeof(sDirectoryOrFileListEntry)));
    char* name = item ? strdup(e->d_name) : nullptr;
    if (!item || !name) {
      free(item);
      vexo_logError("GetDirectoryOrFileList: malloc failed\n");
      break;
    }
    item->name = name;
    item->next = nullptr;
    if (*tail) (*tail)->next = item; else *head = item;
    *tail = item;
    ++*count;
  }
  closedir(dir);
  return 1;
}

int PISSCreateDirectoryPath(const char* path) {
  if (!path || !*path) {
    vexo_logError("CreateDirectoryPath: empty path");
    return 0;
  }
  if (strlen(path) > kPISSMaxPathLength) {
    vexo_logError("CreateDirectoryPath: path too long: %s", path);
    return 0;
  }
  // Trailing slashes are removed, as the store's folder names end in one, but a path of only
  // slashes keeps one and still means the root.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (!MacMakeFolders(p)) {
    vexo_logError("CreateDirectoryPath: unable to create '%s': %s", path, strerror(errno));
    return 0;
  }
  return 1;
}

uint64_t PISSGetSizeOfDirectoryContents(const char* path) {
  uint64_t total = 0;
  if (path) walk(path, true, &total);
  return total;
}

// Uses stat, so a link gives the size of its target, unlike the folder walk, which counts the link
// itself.
uint64_t PISSGetSizeOfFileContents(const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) {
    vexo_logError("GetSizeOfFileContents: Could not stat on filepath: %s\n", path ? path : "");
    return 0;
  }
  return static_cast<uint64_t>(st.st_size);
}

uint64_t PISSGetFileCount(const char* path) {
  uint64_t total = 0;
  if (path) walk(path, false, &total);
  return total;
}

// unlink removes a link and not its target. A null path or a file that is already gone gives 0,
// without a log entry.
int PISSDeleteFile(const char* path) {
  if (!path) return 0;
  return unlink(path) == 0 ? 1 : 0;
}
