// The persistent store's folders, its record line and the small text and
// file-system helpers shared by every store file.
//
// Every durable bit of state that the plug-in and its companion programs
// share lives in plain text files below one store folder. Three of those
// files ("Config.txt", ".AmbrelPro2ProjectConfig.apr", "FrameCache.apr") use
// one record line:
//
//   <section> <type>\t<key> <value>\n      type "string" or "int"
//
// written with "%s string\t%s %s\n" and "%s int\t%s %d\n". There is no
// quoting: a value cannot hold a newline.
#pragma once

#include <stdint.h>

#include <string>

// Store locations, each ending in "/" (the registry file excepted).
#define AMBRELPRO_STORE_VENDOR_FOLDER "Halcyra Software/AmbrelPro2/"
#define AMBRELPRO_STORE_RENDER_QUEUE_FOLDER "RenderQueue/"
#define AMBRELPRO_STORE_FRAME_CACHE_FOLDER "Cache/"
#define AMBRELPRO_STORE_REGISTRY_FILE "FrameCache.apr"
#define AMBRELPRO_STORE_RENDERERS_FOLDER "Renderers/"

// The in-memory record of "Config.txt" and of the per-project settings file.
struct tConfigKVPEntry {
  char* section;      // owned
  char* key;          // owned
  char* stringValue;  // owned; null for integer records and empty strings
  tConfigKVPEntry* next;
  int type;           // 0 string, 1 integer
  int32_t intValue;
};

enum { kPISSTypeString = 0, kPISSTypeInteger = 1 };

// A new record with copies of the texts; null when memory runs out.
tConfigKVPEntry* PISSNewConfigEntry(const char* section, const char* key, int type,
                                    const char* stringValue, int32_t intValue);
// Frees the record and its three texts.
void PISSDestroyConfigEntry(tConfigKVPEntry* entry);

// What a record line can hold: a section or key is one non-empty token
// without blanks, tabs or line breaks, of at most kPISSMaxTokenBytes; a
// value has no line break (nor a "\r" at its end, which a reader takes as
// part of the line end) and at most kPISSMaxValueBytes. Texts that would
// break the line, or make it longer than its readers take, are refused
// (logged), never written.
bool PISSIsStorableToken(const char* token);
bool PISSIsStorableValue(const char* value);

// Record-list helpers shared by the settings files.
void PISSAppendConfigEntry(tConfigKVPEntry** head, tConfigKVPEntry** tail, tConfigKVPEntry* entry);
// The first record whose section and key both equal the arguments.
tConfigKVPEntry* PISSFindConfigEntry(tConfigKVPEntry* head, const char* section, const char* key);
void PISSFreeConfigEntries(tConfigKVPEntry* head);
// Appends the record's line ("%s string\t%s %s\n" or "%s int\t%s %d\n");
// false for a record of another type.
bool PISSFormatConfigEntry(std::string* out, const tConfigKVPEntry* entry);

// One element of a directory listing; name and element come from malloc.
struct sDirectoryOrFileListEntry {
  char* name;
  sDirectoryOrFileListEntry* next;
};

// Frees a whole listing (names and elements).
void PISSFreeDirectoryOrFileList(sDirectoryOrFileListEntry* head);

// Path helpers: each clears the buffer and writes its path when the path
// fits in size - 2 characters; a path that does not fit is refused (the
// buffer stays empty and an error is logged). A null buffer or a size of 0
// or less writes nothing. 1 when the path was written, else 0.
int assignAmbrelProRootConfigDirectoryPath(char* buffer, int size);
int assignAmbrelProRenderQueueDefaultDirectoryPath(char* buffer, int size);
int assignAmbrelProFrameCacheDefaultDirectoryPath(char* buffer, int size);
int assignAmbrelProFrameCacheRegistryFilePath(char* buffer, int size);

// The same paths as strings (empty when the Application Support folder
// cannot be found).
std::string PISSStoreRootPath();
std::string PISSDefaultRenderQueuePath();
std::string PISSDefaultFrameCachePath();
std::string PISSFrameCacheRegistryPath();

// Re-entrant tokeniser: starts at text, or at the saved position when text
// is null; skips leading delimiters; returns the token (its first following
// delimiter overwritten with NUL) or null when only delimiters remain.
char* TarkuPISSstrtok_r(char* text, const char* delimiters, char** savePointer);

// The first character of text that is not in set; null for a null text or
// when nothing else remains; text itself for a null set.
char* TarkuPISSClipPrefixedWhiteSpace(char* text, const char* set);

// A record line split in place: section, type and key are tokens
// separated by blanks and tabs; value is the rest after the one blank (or
// tab) that ends the key, kept exactly (it may be empty or start with
// blanks); null when the line ends with the key. Returns the number of the
// first three tokens found (0 to 3). The newline must be removed first.
int PISSSplitRecordLine(char* line, char** section, char** type, char** key, char** value);

// The integer of an int record's value: leading blanks and tabs skipped,
// then the C library's decimal conversion (trailing text ignored, a
// non-numeric value reads 0). False, out untouched, when the value is
// missing or blank: no number is invented.
bool PISSReadIntegerValue(const char* value, int* out);

// Lists one directory: searchForType 0 lists every entry that is not a
// directory, 1 lists directories only (without "." and ".."). Appends at
// the tail in the order the directory yields them. 1 after a complete
// listing (also an empty one), 0 on failure.
int PISSGetDirectoryOrFileList(const char* path, int searchForType, sDirectoryOrFileListEntry** head,
                               sDirectoryOrFileListEntry** tail, int* count);

// Makes the folder and every missing parent (no shell). 1 when the folder
// exists afterwards, 0 (logged) otherwise.
int PISSCreateDirectoryPath(const char* path);

// Sum of the sizes of every non-directory entry below path, recursively;
// links are counted as themselves and never followed. 0 for a folder that
// cannot be opened.
uint64_t PISSGetSizeOfDirectoryContents(const char* path);

// The file's size; 0 (logged) when its status cannot be read.
uint64_t PISSGetSizeOfFileContents(const char* path);

// Number of non-directory entries below path, recursively.
uint64_t PISSGetFileCount(const char* path);

// Removes the file: 1 on success, 0 on failure.
int PISSDeleteFile(const char* path);
