/*
 * Maps a project, a composition and a feature to nested folders below one cache root, and lists,
 * measures, deletes, moves and renames them. Project and composition folders are named by the
 * printable MD5 of their name, so two map files in the root are read at construction to turn such
 * a folder name back into the original; feature folders carry their own name. The path builders
 * each add one level to the one before and fail when a level is not set, which is how a view
 * without a root or project refuses work. The Prepare calls fill one listing that all four kinds
 * share and the GetNextItem calls walk with one cursor, so preparing any list ends the walk under
 * way. The maps live in memory and are written back whole.
 */
#include "TarkuPISSFrameCache.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TarkuPISSConfig.h"
#include "TarkuPISSFileIO.h"
#include "TarkuPISSMD5.h"
#include "Vexo_Logging.h"

// Indexed by the activity constants: DoesProjectHaveAnyCacheFiles reads it from SPEC_PREVIEW up to
// PROXY, and uses the same value as the index of its messages. The order here must therefore stay
// that of the constants.
const char* const _TARKU_FEATURE_SUBDIRS[4] = {"SPEC_PREVIEW", "SPEC_RENDER", "PROXY", "INVALID_ACTIVITY"};

namespace {

// Longest MD5 name a map entry holds.
const size_t kMaxMapNameLength = 35;

// A failed strdup gives null just as a null text does; the path builders then take that level as
// not set.
char* copyOrNull(const char* text) { return text ? strdup(text) : nullptr; }

// The whole buffer is zeroed first, so the caller finds an empty string after a failure and a
// terminated one after success, though only the path's own bytes are copied. size counts the
// terminator: a path of 9 bytes needs a buffer of 10, and with 9 the result is 0 and an empty
// buffer, never a cut path.
int fillBuffer(char* buffer, int size, bool have, const std::string& path) {
  if (!buffer || size <= 0) return 0;
  memset(buffer, 0, static_cast<size_t>(size));
  if (!have) return 0;
  if (path.size() + 1 > static_cast<size_t>(size)) {
    vexo_logError("FrameCache: the path '%s' does not fit in %d bytes", path.c_str(), size);
    return 0;
  }
  memcpy(buffer, path.c_str(), path.size());
  return 1;
}

bool hasText(const char* text) { return text && *text; }

// An empty path becomes "/", the root of the file system, so callers check for text before they
// come here.
std::string withSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// The real path of folder: its longest existing part resolved, the rest
// appended as written.
bool resolveFolder(const std::string& folder, std::string* out) {
  // Needed because realpath fails for a folder that does not exist yet, and the target of a move
  // often does not.
  std::string existing = folder;
  while (existing.size() > 1 && existing.back() == '/') existing.pop_back();
  std::string rest;
  // Each round takes the last component off existing and puts it in front of rest. For "/a/b/c/d"
  // where only "/a/b" exists, rest becomes "d", then "c/d", and the resolved "/a/b" gets "/c/d"
  // appended. A relative path with no existing part runs out of slashes and gives false.
  for (;;) {
    char real[PATH_MAX];
    if (!existing.empty() && realpath(existing.c_str(), real) != nullptr) {
      std::string resolved = real;
      if (!rest.empty()) {
        // A resolved path ends in a slash only when it is "/" itself; without the test "/" and "c"
        // would give "//c".
        if (resolved.back() != '/') resolved += '/';
        resolved += rest;
      }
      *out = resolved;
      return true;
    }
    size_t slash = existing.find_last_of('/');
    if (slash == std::string::npos) return false;
    std::string part = existing.substr(slash + 1);
    // A doubled slash yields an empty part, which is dropped rather than joined into rest.
    if (!part.empty()) rest = rest.empty() ? part : part + "/" + rest;
    existing = slash == 0 ? std::string("/") : existing.substr(0, slash);
  }
}

}  // namespace

// --- construction ---------------------------------------------------------

TarkuPISSFrameCache::TarkuPISSFrameCache(bool) { construct(nullptr, true, nullptr, nullptr, nullptr); }
// The bool is unnamed and its value plays no part: it only selects the overloads that take the
// cache root from the settings. The overloads starting with a text take that text as the root.
TarkuPISSFrameCache::TarkuPISSFrameCache(bool, const char* project) {
  construct(nullptr, true, project, nullptr, nullptr);
}
TarkuPISSFrameCache::TarkuPISSFrameCache(bool, const char* project, const char* composition) {
  construct(nullptr, true, project, composition, nullptr);
}
TarkuPISSFrameCache::TarkuPISSFrameCache(bool, const char* project, const char* composition, const char* feature) {
  construct(nullptr, true, project, composition, feature);
}
TarkuPISSFrameCache::TarkuPISSFrameCache(const char* root) { construct(root, false, nullptr, nullptr, nullptr); }
TarkuPISSFrameCache::TarkuPISSFrameCache(const char* root, const char* project) {
  construct(root, false, project, nullptr, nullptr);
}
TarkuPISSFrameCache::TarkuPISSFrameCache(const char* root, const char* project, const char* composition) {
  construct(root, false, project, composition, nullptr);
}
TarkuPISSFrameCache::TarkuPISSFrameCache(const char* root, const char* project, const char* composition,
                                         const char* feature) {
  construct(root, false, project, composition, feature);
}

// Reports no failure to the caller. Without a usable root, or when a name cannot be hashed, m_root
// ends up empty and every path builder returns false from then on, so later calls fail one by one
// instead of working in a wrong folder.
void TarkuPISSFrameCache::construct(const char* root, bool rootFromSettings, const char* project,
                                    const char* composition, const char* feature) {
  // The destructor frees these pointers and the listing, so they have to be null before the first
  // early return below.
  m_project = m_composition = m_feature = nullptr;
  m_numberOfProjects = m_numberOfCompositions = m_numberOfFeatures = m_numberOfFrames = 0;
  m_listFirst = m_listLast = m_listCursor = nullptr;
  m_listKind = kNoList;

  std::string rootText;
  if (rootFromSettings) {
    TarkuPISSConfig config;
    char* value = nullptr;
    // An item that is present but empty counts as missing; otherwise withSlash would turn it into
    // "/".
    if (config.GetItem(&value, TARKU_PISS_DEFAULT_SECTION, "DirectoryLocationOfFrameCache") && hasText(value)) {
      rootText = value;
    } else {
      vexo_logError("PersistentFrameCache::Initializer : Could not get General Config item default:%s\n",
                    "DirectoryLocationOfFrameCache");
    }
    free(value);
  } else if (hasText(root)) {
    rootText = root;
  } else {
    vexo_logError("PersistentFrameCache::Initializer : no cache root given\n");
  }
  if (!rootText.empty()) {
    rootText = withSlash(rootText);
    // Measured with the slash already added: a root of 4094 bytes without its slash comes to 4095
    // and passes, one of 4095 comes to 4096 and is refused.
    if (rootText.size() > kPISSMaxPathLength) {
      vexo_logError("PersistentFrameCache::Initializer : cache root too long: %s\n", rootText.c_str());
      rootText.clear();
    }
  }
  m_root = rootText;
  if (m_root.empty()) return;

  PISSCreateDirectoryPath(m_root.c_str());
  // Both maps lie directly in the root, so one composition map serves all projects there:
  // compositions of the same name in two projects share a single entry.
  m_compositionMapPath = m_root + TARKU_PISS_COMPOSITION_MAP_FILE;
  m_projectMapPath = m_root + TARKU_PISS_PROJECT_MAP_FILE;
  // The maps must be read before the names below are added. Adding writes the whole file from
  // memory, so an add on an unread map would replace the file with the new entry alone.
  ReadProjectHashTable();
  ReadCompositionHashTable();

  if (project) {
    m_project = copyOrNull(project);
    char md5[kTarkuMD5NameSize];
    if (!_MD5GetPrintableHash(project, md5)) {
      // Without its name the project has no folder of its own: no cache.
      m_root.clear();
      return;
    }
    m_projectMD5 = md5;
    // The result is not looked at, because the paths need only m_projectMD5. The map entry serves
    // the listings and the Find calls, which cannot name the folder without it.
    AddProjectHashTable(md5, project, 1);
  }
  if (composition) {
    m_composition = copyOrNull(composition);
    char md5[kTarkuMD5NameSize];
    if (!_MD5GetPrintableHash(composition, md5)) {
      m_root.clear();
      return;
    }
    m_compositionMD5 = md5;
    AddCompositionHashTable(md5, composition, 1);
  }
  if (feature) {
    // A feature is one folder name below the composition; ".." would lead
    // out of the cache.
    if (PISSPathHasDotDot(feature)) {
      // m_feature stays null here, so featurePath fails while the root, project and composition of
      // this view remain usable.
      vexo_logError("PersistentFrameCache::Initializer : refusing the feature '%s'\n", feature);
      return;
    }
    m_feature = copyOrNull(feature);
    std::string path;
    // Among the constructors only those given a feature make folders below the root; a view opened
    // just to list or delete leaves no empty project or composition folders behind.
    if (featurePath(&path)) PISSCreateDirectoryPath(path.c_str());
  }
}

TarkuPISSFrameCache::~TarkuPISSFrameCache() {
  freeListing();
  free(m_project);
  free(m_composition);
  free(m_feature);
}

// --- paths ----------------------------------------------------------------

bool TarkuPISSFrameCache::rootPath(std::string* out) const {
  if (m_root.empty()) return false;
  *out = m_root;
  return true;
}

// The result ends in a slash, as m_root does, so callers append an entry's name directly. For a
// root "/c/" the levels read "/c/", then the project's MD5, the composition's MD5 and the feature,
// each followed by a slash.
bool TarkuPISSFrameCache::projectPath(std::string* out) const {
  if (m_root.empty() || !m_project) return false;
  *out = m_root + m_projectMD5 + "/";
  return true;
}

// When this returns false, out may already hold the project's path, because the parent level is
// written first. Callers may use out only after true.
bool TarkuPISSFrameCache::compositionPath(std::string* out) const {
  if (!projectPath(out) || !m_composition) return false;
  *out += m_compositionMD5 + "/";
  return true;
}

bool TarkuPISSFrameCache::featurePath(std::string* out) const {
  if (!compositionPath(out) || !m_feature) return false;
  *out += m_feature;
  *out = withSlash(*out);
  return true;
}

int TarkuPISSFrameCache::GetCompletePathToCacheRoot(char* buffer, int size) {
  std::string p;
  bool have = rootPath(&p);
  return fillBuffer(buffer, size, have, p);
}

int TarkuPISSFrameCache::GetCompletePathToProject(char* buffer, int size) {
  std::string p;
  bool have = projectPath(&p);
  return fillBuffer(buffer, size, have, p);
}

int TarkuPISSFrameCache::GetCompletePathToComposition(char* buffer, int size) {
  std::string p;
  bool have = compositionPath(&p);
  return fillBuffer(buffer, size, have, p);
}

int TarkuPISSFrameCache::GetCompletePathToFrameCache(char* buffer, int size) {
  std::string p;
  bool have = featurePath(&p);
  return fillBuffer(buffer, size, have, p);
}

// --- listings -------------------------------------------------------------

void TarkuPISSFrameCache::freeListing() {
  // The counts are left as they are, so the GetNumberOf calls still answer after the list is gone.
  PISSFreeDirectoryOrFileList(m_listFirst);
  m_listFirst = m_listLast = m_listCursor = nullptr;
  m_listKind = kNoList;
}

// Drops the previous listing before anything can fail, so a failed preparation leaves no listing
// at all rather than the old one. Only the count of the requested kind is reset; the others keep
// what their own last preparation found. whatFailed is logged as plain text, while listFailed is a
// format that must hold exactly one %s, for the folder.
int TarkuPISSFrameCache::prepareListing(ListKind kind, const char* whatFailed, const char* listFailed) {
  freeListing();
  std::string folder;
  bool have = false;
  switch (kind) {
    case kProjectList: have = rootPath(&folder); break;
    case kCompositionList: have = projectPath(&folder); break;
    case kFeatureList: have = compositionPath(&folder); break;
    case kFrameList: have = featurePath(&folder); break;
    case kNoList: break;
  }
  int* count = kind == kProjectList       ? &m_numberOfProjects
               : kind == kCompositionList ? &m_numberOfCompositions
               : kind == kFeatureList     ? &m_numberOfFeatures
                                          : &m_numberOfFrames;
  *count = 0;
  if (!have) {
    vexo_logError("%s", whatFailed);
    return 0;
  }
  if (!PISSGetDirectoryOrFileList(folder.c_str(), kind == kFrameList ? 0 : 1, &m_listFirst, &m_listLast, count)) {
    vexo_logError(listFailed, folder.c_str());
    freeListing();
    *count = 0;
    return 0;
  }
  m_listCursor = m_listFirst;
  // Set last, once the list is complete: the GetNextItem calls and DoesFrameExist use the list
  // only when its kind is the one they need.
  m_listKind = kind;
  return 1;
}

int TarkuPISSFrameCache::PrepareProjectList() {
  return prepareListing(kProjectList, "PrepareProjectList: GetCompletePathToCacheRoot failed\n",
                        "PrepareProjectList::GetDirectoryOrFileList( '%s' ) failed\n");
}

int TarkuPISSFrameCache::PrepareCompositionList() {
  return prepareListing(kCompositionList, "PrepareCompositionList: GetCompletePathToProject failed\n",
                        "PrepareCompositionList::GetDirectoryOrFileList( '%s' ) failed\n");
}

int TarkuPISSFrameCache::PrepareFeatureList() {
  return prepareListing(kFeatureList, "PrepareFeatureList: GetCompletePathToComposition failed\n",
                        "PrepareFeatureList::GetDirectoryOrFileList( '%s' ) failed\n");
}

int TarkuPISSFrameCache::PrepareFrameCacheList() {
  return prepareListing(kFrameList, "PrepareFrameCacheList: GetCompletePathToFrameCache failed\n",
                        "PrepareFrameCacheList::GetDirectoryOrFileList( '%s' ) failed\n");
}

// The counts are those of the last preparation, not of the disk now, and 0 before any. The project
// and composition counts include folders the name map does not know, which the walk passes over,
// so a caller may get fewer items than the count says.
int TarkuPISSFrameCache::GetNumberOfProjects() { return m_numberOfProjects; }
int TarkuPISSFrameCache::GetNumberOfCompositions() { return m_numberOfCompositions; }
int TarkuPISSFrameCache::GetNumberOfFeatures() { return m_numberOfFeatures; }
int TarkuPISSFrameCache::GetNumberOfFramesInFrameCache() { return m_numberOfFrames; }

// Serves the project, composition and feature walks. On 1 both path and name are strdup copies
// that the caller releases with free; on 0 they are null, provided both pointers were given. The
// result 0 means the end of the list, a listing of another kind or a failure alike, and only the
// failures are logged.
int TarkuPISSFrameCache::nextNamedFolder(ListKind kind, char** path, char** name, uint64_t* size, bool wantSize) {
  const bool project = kind == kProjectList;
  const bool feature = kind == kFeatureList;
  const char* who = project ? "GetNextItemInProjectList" : feature ? "GetNextItemInFeatureList"
                                                                   : "GetNextItemInCompositionList";
  if (!path || !name) {
    vexo_logError(project   ? "GetNextItemInProjectList: projectName or pathToProject is null\n"
                  : feature ? "GetNextItemInFeatureList: featureName or pathToFeature is null\n"
                            : "GetNextItemInCompositionList: compositionName or pathToComposition is null\n");
    return 0;
  }
  *path = *name = nullptr;
  if (wantSize) {
    if (!size) {
      vexo_logError(project   ? "GetNextItemInProjectList: ptrToSizeOfContents is null\n"
                    : feature ? "GetNextItemInFeatureList:  ptrToSizeOfContents is null\n"
                              : "GetNextItemInCompositionList:  ptrToSizeOfContents is null\n");
      return 0;
    }
    *size = 0;
  }
  std::string folder;
  bool have = project ? rootPath(&folder) : feature ? compositionPath(&folder) : projectPath(&folder);
  if (!have) {
    vexo_logError(project   ? "GetNextItemInProjectList: Unable to GetCompletePathToCacheRoot\n"
                  : feature ? "GetNextItemInFeatureList: Unable to GetCompletePathToComposition\n"
                            : "GetNextItemInCompositionList: Unable to GetCompletePathToProject\n");
    return 0;
  }
  if (m_listKind != kind) return 0;
  while (m_listCursor) {
    sDirectoryOrFileListEntry* item = m_listCursor;
    // The cursor moves on before the lookups, so an entry that is skipped or fails is not met
    // again by the loop or by the next call.
    m_listCursor = m_listCursor->next;
    char* text = nullptr;
    if (feature) {
      // A feature folder carries its readable name, so no map is asked.
      text = strdup(item->name);
    } else {
      int found = project ? FindOriginalProjectKeyGivenHash(item->name, &text)
                          : FindOriginalCompositionKeyGivenHash(item->name, &text);
      if (!found) {
        // A folder the map does not know (its line may have been lost to a
        // concurrent writer) is passed over; the walk goes on.
        vexo_logError(project ? "GetNextItemInProjectList: FindOriginalProjectKeyGivenHash[%s] failed\n"
                              : "GetNextItemInCompositionList: FindOriginalCompositionKeyGivenHash[%s] failed\n",
                      item->name);
        continue;
      }
    }
    std::string full = folder + item->name;
    *path = strdup(full.c_str());
    *name = text;
    // Releasing both is right whichever copy failed, since free accepts null; the caller never
    // sees half a pair.
    if (!*path || !*name) {
      free(*path);
      free(*name);
      *path = *name = nullptr;
      vexo_logError("%s: malloc failed\n", who);
      return 0;
    }
    // The size is measured over the folder's contents for each item returned, which the overloads
    // without a size argument spare their callers.
    if (wantSize) *size = PISSGetSizeOfDirectoryContents(*path);
    return 1;
  }
  return 0;
}

int TarkuPISSFrameCache::GetNextItemInProjectList(char** path, char** name) {
  return nextNamedFolder(kProjectList, path, name, nullptr, false);
}
int TarkuPISSFrameCache::GetNextItemInProjectList(char** path, char** name, uint64_t* size) {
  return nextNamedFolder(kProjectList, path, name, size, true);
}
int TarkuPISSFrameCache::GetNextItemInCompositionList(char** path, char** name) {
  return nextNamedFolder(kCompositionList, path, name, nullptr, false);
}
int TarkuPISSFrameCache::GetNextItemInCompositionList(char** path, char** name, uint64_t* size) {
  return nextNamedFolder(kCompositionList, path, name, size, true);
}
int TarkuPISSFrameCache::GetNextItemInFeatureList(char** path, char** name) {
  return nextNamedFolder(kFeatureList, path, name, nullptr, false);
}
int TarkuPISSFrameCache::GetNextItemInFeatureList(char** path, char** name, uint64_t* size) {
  return nextNamedFolder(kFeatureList, path, name, size, true);
}

// Returns the frame number and, unlike the folder walks, -1 at the end or on failure, because 0 is
// a valid frame. The number is the leading digits of the file name: "00000012.raw" gives 12. A
// name that starts with no digits gives 0, the same as frame 0. The caller frees both texts.
int TarkuPISSFrameCache::GetNextItemInFrameCacheList(char** path, char** name) {
  if (!path || !name) {
    vexo_logError("GetNextItemInFrameCacheList: pathToFrame or frameName is null\n");
    return -1;
  }
  *path = *name = nullptr;
  std::string folder;
  if (!featurePath(&folder)) {
    vexo_logError("GetNextItemInFrameCacheList: Unable to GetCompletePathToFrameCache\n");
    return -1;
  }
  if (m_listKind != kFrameList || !m_listCursor) return -1;
  sDirectoryOrFileListEntry* item = m_listCursor;
  m_listCursor = m_listCursor->next;
  std::string full = folder + item->name;
  *path = strdup(full.c_str());
  *name = strdup(item->name);
  if (!*path || !*name) {
    free(*path);
    free(*name);
    *path = *name = nullptr;
    vexo_logError("GetNextItemInFrameCacheList: malloc failed\n");
    return -1;
  }
  return atoi(item->name);
}

int TarkuPISSFrameCache::GetNextItemInFrameCacheList(char** path, char** name, uint64_t* size) {
  if (!size) {
    vexo_logError("GetNextItemInFrameCacheList: ptrToSizeOfContents is null\n");
    return -1;
  }
  *size = 0;
  int frame = GetNextItemInFrameCacheList(path, name);
  if (path && *path) *size = PISSGetSizeOfFileContents(*path);
  return frame;
}

// --- measures and queries -------------------------------------------------

uint64_t TarkuPISSFrameCache::GetSize() {
  std::string root;
  if (!rootPath(&root)) return 0;
  // A list of its own keeps the view's shared listing and cursor intact, so the size can be asked
  // in the middle of a walk.
  sDirectoryOrFileListEntry *head = nullptr, *tail = nullptr;
  int count = 0;
  if (!PISSGetDirectoryOrFileList(root.c_str(), 1, &head, &tail, &count)) {
    vexo_logError("PrepareProjectList::GetDirectoryOrFileList( '%s' ) failed\n", root.c_str());
    return 0;
  }
  uint64_t total = 0;
  for (sDirectoryOrFileListEntry* e = head; e; e = e->next) {
    char* text = nullptr;
    // Every project folder counts, also one the project map does not know.
    if (!FindOriginalProjectKeyGivenHash(e->name, &text))
      vexo_logError("GetNextItemInProjectList: FindOriginalProjectKeyGivenHash[%s] failed\n", e->name);
    // The name was looked up only to log folders the map does not know; it may be null here, which
    // free accepts.
    free(text);
    total += PISSGetSizeOfDirectoryContents((root + e->name).c_str());
  }
  PISSFreeDirectoryOrFileList(head);
  return total;
}

int TarkuPISSFrameCache::DoesProjectHaveAnyCacheFiles(const char* project) {
  std::string root;
  if (!rootPath(&root)) {
    vexo_logError("DoesProjectHaveAnyCacheFiles: Unable to GetCompletePathToCacheRoot\n");
    return 0;
  }
  // This replaces the view's shared listing, and the listing is freed again before the return, so
  // a walk the caller had under way is over afterwards.
  if (!project || !PrepareCompositionList()) return 0;
  char projectMD5[kTarkuMD5NameSize];
  if (!_MD5GetPrintableHash(project, projectMD5)) {
    freeListing();
    return 0;
  }
  static const char* const kMessages[3] = {
      "DoesProjectHaveAnyCacheFiles: Frames exist in the Spec Preview cache for Comp:%s",
      "DoesProjectHaveAnyCacheFiles: Frames exist in the Spec Render cache for Comp:%s.",
      "DoesProjectHaveAnyCacheFiles: Frames exist in the Precomp Proxy cache for Comp:%s.",
  };
  char *path = nullptr, *composition = nullptr;
  int result = 0;
  // result is tested before the next item is fetched: the other way round, the pair fetched after
  // a hit would not be freed by the loop body.
  while (!result && GetNextItemInCompositionList(&path, &composition)) {
    char compositionMD5[kTarkuMD5NameSize];
    // A name that cannot be hashed leaves an empty text, which keeps the inner loop from running
    // but still lets path and composition be freed below.
    if (!_MD5GetPrintableHash(composition, compositionMD5)) compositionMD5[0] = 0;
    for (int activity = SPEC_PREVIEW; compositionMD5[0] && activity <= PROXY && !result; ++activity) {
      // The folder is only looked at: a query makes no folders.
      std::string feature = root + projectMD5 + "/" + compositionMD5 + "/" + _TARKU_FEATURE_SUBDIRS[activity];
      sDirectoryOrFileListEntry *head = nullptr, *tail = nullptr;
      int count = 0;
      if (PISSGetDirectoryOrFileList(feature.c_str(), 0, &head, &tail, &count) && count > 0) {
        vexo_log(kMessages[activity], composition);
        result = 1;
      }
      PISSFreeDirectoryOrFileList(head);
    }
    free(path);
    free(composition);
  }
  freeListing();
  return result;
}

// Gives the newest modification time among the feature's files. With no files, no readable folder
// or no feature set, it gives the current time and still returns 1; only a null when returns 0.
int TarkuPISSFrameCache::GetLastModifiedDateForFeature(time_t* when) {
  if (!when) return 0;
  time_t latest = 0;
  bool any = false;
  std::string folder;
  if (featurePath(&folder)) {
    sDirectoryOrFileListEntry *head = nullptr, *tail = nullptr;
    int count = 0;
    if (PISSGetDirectoryOrFileList(folder.c_str(), 0, &head, &tail, &count)) {
      for (sDirectoryOrFileListEntry* e = head; e; e = e->next) {
        struct stat st;
        // An entry that vanished since the listing is passed over. lstat takes the time of a link
        // itself, not of the file it leads to.
        if (lstat((folder + e->name).c_str(), &st) != 0) continue;
        // The any flag rather than latest == 0 marks the first file, so times at or before the
        // epoch count too.
        if (!any || st.st_mtime > latest) latest = st.st_mtime;
        any = true;
      }
    }
    PISSFreeDirectoryOrFileList(head);
  }
  *when = any ? latest : time(nullptr);
  return 1;
}

// Answers from the listing of the last PrepareFrameCacheList, not from the disk: a frame written
// afterwards is not seen, and without such a listing the answer is 0. Only the leading number is
// compared, so "12.raw" and "00000012.raw" are both frame 12. The walk's cursor is not moved.
int TarkuPISSFrameCache::DoesFrameExist(int frame) {
  if (m_listKind != kFrameList) return 0;
  for (sDirectoryOrFileListEntry* e = m_listFirst; e; e = e->next)
    if (atoi(e->name) == frame) return 1;
  return 0;
}

// --- deletes and moves ------------------------------------------------------

int TarkuPISSFrameCache::DeleteDirectory(const char* path) {
  // Only folders strictly below the root, reached without ".." and
  // without passing through any link, are removed.
  if (!path || m_root.empty() || strncmp(path, m_root.c_str(), m_root.size()) != 0 ||
      strlen(path) > kPISSMaxPathLength || PISSPathHasDotDot(path)) {
    vexo_logError("DeleteDirectory: Failed sanity check on path of '%s'\n", path ? path : "");
    return 0;
  }
  std::string failed;
  // m_root ends in a slash, so the prefix test above cannot match a neighbour: with the root
  // "/c/", "/c2/x" is refused. What is left after the prefix is the path relative to the root,
  // such as "ab/PROXY" for "/c/ab/PROXY".
  PISSRemoveResult result = PISSRemoveTreeBelow(m_root, path + m_root.size(), &failed);
  if (result == kPISSRemoveRefused) {
    vexo_logError("DeleteDirectory: Failed sanity check on path of '%s'\n", path);
    return 0;
  }
  if (result == kPISSRemoveFailed) {
    // The trailing slashes go so that the path can be compared with failed; the comparison only
    // chooses which message is logged.
    std::string top = path;
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    if (failed == top)
      vexo_logError("DeleteDirectory: Failed to rmdirX top level '%s'\n", path);
    else
      vexo_logError("DeleteDirectory: Failed to DeleteFile '%s'\n", failed.c_str());
    return 0;
  }
  return 1;
}

// The folder is found through the project map, so a project without an entry is refused even if
// its folder exists. The entry itself stays in the map after the folder is gone.
int TarkuPISSFrameCache::DeleteProject(const char* project) {
  if (!project) {
    vexo_logError("DeleteProject: projectName is null.");
    return 0;
  }
  char* md5 = nullptr;
  if (!FindProjectNameHashGivenKey(project, &md5)) {
    vexo_logError("DeleteProject: FindProjectNameHashGivenKey[%s] failed\n", project);
    return 0;
  }
  std::string root;
  if (!rootPath(&root)) {
    free(md5);
    vexo_logError("DeleteProject: Unable to GetCompletePathToCacheRoot\n");
    return 0;
  }
  std::string path = root + md5;
  free(md5);
  if (!DeleteDirectory(path.c_str())) {
    vexo_logError("DeleteProject: Failed to DeleteDirectory '%s'\n", path.c_str());
    return 0;
  }
  return 1;
}

// Needs a view made with a project. The composition map is shared by all projects in the root, so
// finding a hash does not yet mean that this project has such a folder; DeleteDirectory decides
// that.
int TarkuPISSFrameCache::DeleteComposition(const char* composition) {
  if (!composition) {
    vexo_logError("DeleteComposition: compositionName is null\n");
    return 0;
  }
  char* md5 = nullptr;
  if (!FindCompositionNameHashGivenKey(composition, &md5)) {
    vexo_logError("DeleteComposition: FindCompositionNameHashGivenKey[%s] failed\n", composition);
    return 0;
  }
  std::string project;
  if (!projectPath(&project)) {
    free(md5);
    vexo_logError("DeleteComposition: Unable to GetCompletePathToProject\n");
    return 0;
  }
  std::string path = project + md5;
  free(md5);
  if (!DeleteDirectory(path.c_str())) {
    vexo_logError("DeleteComposition: Failed to DeleteDirectory '%s'\n", path.c_str());
    return 0;
  }
  return 1;
}

int TarkuPISSFrameCache::DeleteFeature(const char* feature) {
  if (!feature) {
    vexo_logError("DeleteFeature: featureName is null\n");
    return 0;
  }
  std::string composition;
  if (!compositionPath(&composition)) {
    vexo_logError("DeleteFeature: Unable to GetCompletePathToComposition\n");
    return 0;
  }
  std::string path = composition + feature;
  if (!DeleteDirectory(path.c_str())) {
    vexo_logError("DeleteFeature: Failed to DeleteDirectory '%s'\n", path.c_str());
    return 0;
  }
  return 1;
}

// Returns 1 whatever becomes of the single deletes, and also when the listing could not be made.
// Folders the project map does not know stay, because the walk passes them over.
int TarkuPISSFrameCache::DeleteAllProjects() {
  if (!PrepareProjectList()) return 1;
  char *path = nullptr, *name = nullptr;
  std::vector<std::string> projects;
  while (GetNextItemInProjectList(&path, &name)) {
    projects.push_back(name);
    free(path);
    free(name);
  }
  for (const std::string& p : projects) DeleteProject(p.c_str());
  return 1;
}

int TarkuPISSFrameCache::DeleteAllCompositions() {
  if (!PrepareCompositionList()) return 1;
  char *path = nullptr, *name = nullptr;
  std::vector<std::string> compositions;
  while (GetNextItemInCompositionList(&path, &name)) {
    compositions.push_back(name);
    free(path);
    free(name);
  }
  for (const std::string& c : compositions) DeleteComposition(c.c_str());
  return 1;
}

int TarkuPISSFrameCache::DeleteAllFrames() {
  vexo_logDev("IMPORTANT!!! DeleteAllFrames called");
  std::string folder;
  if (!featurePath(&folder)) {
    vexo_logError("DeleteAllFrames: GetCompletePathToFrameCache failed\n");
    return 0;
  }
  // The feature folder must really lie below the root: a linked level on
  // the way would lead the deletes elsewhere.
  char realRoot[PATH_MAX], realFolder[PATH_MAX];
  // Both sides are resolved, so a root that is itself reached through a link still matches. The
  // slash added to the resolved root keeps "/c2/x" from passing as a folder below "/c".
  if (!realpath(m_root.c_str(), realRoot) || !realpath(folder.c_str(), realFolder) ||
      std::string(realFolder).compare(0, strlen(realRoot) + 1, std::string(realRoot) + "/") != 0) {
    vexo_logError("DeleteDirectory: Failed sanity check on path of '%s'\n", folder.c_str());
    return 0;
  }
  if (!PrepareFrameCacheList()) return 0;
  for (sDirectoryOrFileListEntry* e = m_listFirst; e; e = e->next) {
    std::string file = folder + e->name;
    // The first file that cannot be deleted ends the call with 0; the files before it are already
    // gone.
    if (!PISSDeleteFile(file.c_str())) {
      vexo_logError("DeleteDirectory: Failed to DeleteFile '%s'\n", file.c_str());
      return 0;
    }
  }
  freeListing();
  m_numberOfFrames = 0;
  return 1;
}

int TarkuPISSFrameCache::DeleteAllFeatures() {
  if (PrepareFrameCacheList()) {
    for (sDirectoryOrFileListEntry* e = m_listFirst; e; e = e->next) DeleteFrame(atoi(e->name));
  }
  return 1;
}

int TarkuPISSFrameCache::DeleteFrame(int) { return 1; }
int TarkuPISSFrameCache::AddFrame(int) { return 1; }

// Moves only the project's folder. Neither root's map file is changed: the entry stays in the old
// root's map, and the new root's map gets one when a view is opened there with this project. A
// null or empty newRoot is refused in MoveDirectory.
int TarkuPISSFrameCache::MoveProject(const char* project, const char* newRoot) {
  if (!project) {
    vexo_logError("MoveProject: projectName is null.");
    return 0;
  }
  char* md5 = nullptr;
  if (!FindProjectNameHashGivenKey(project, &md5)) {
    vexo_logError("MoveProject: FindProjectNameHashGivenKey[%s] failed\n", project);
    return 0;
  }
  std::string root;
  if (!rootPath(&root)) {
    free(md5);
    vexo_logError("MoveProject: Unable to GetCompletePathToCacheRoot\n");
    return 0;
  }
  int moved = MoveDirectory(root.c_str(), md5, newRoot);
  free(md5);
  if (!moved) vexo_logError(" MoveProject: Error moving files to new directory.");
  return moved;
}

// Moves root/name to newRoot/name, by a rename or else by copy, check and removal. The result 1
// means that the target is complete, even if the source could not be removed afterwards; 0 means
// that the source was not removed. name must be a single component, as the removal calls below
// rely on it naming one folder directly under its root.
int TarkuPISSFrameCache::MoveDirectory(const char* root, const char* name, const char* newRoot) {
  if (!hasText(root) || !hasText(name) || !hasText(newRoot) || PISSPathHasDotDot(name) || strchr(name, '/')) {
    vexo_logError("MoveDirectory: invalid arguments");
    return 0;
  }
  const std::string source = withSlash(root) + name;
  std::string target = std::string(newRoot) + "/" + name;
  // The extra 1 is for the slash that the copy path adds to target further down.
  if (source.size() > kPISSMaxPathLength || target.size() + 1 > kPISSMaxPathLength) {
    vexo_logError("MoveDirectory: path too long: [%s] [%s]", source.c_str(), target.c_str());
    return 0;
  }
  vexo_log("Moving Cache from [%s] to [%s].", source.c_str(), target.c_str());

  // A target inside the source folder would copy without end.
  char realSource[PATH_MAX];
  if (realpath(source.c_str(), realSource) == nullptr) {
    vexo_logError("MoveDirectory: the folder [%s] cannot be found.", source.c_str());
    return 0;
  }
  std::string resolvedTarget;
  // newRoot may not exist yet, and resolveFolder appends the absent part as written, so a ".." in
  // it would survive and spoil the comparison; hence the separate test. With slashes on both
  // sides, a source "/c/ab" refuses "/c/ab" and "/c/ab/x" as newRoot but allows "/c/abc".
  if (PISSPathHasDotDot(newRoot) || !resolveFolder(newRoot, &resolvedTarget) ||
      withSlash(resolvedTarget).compare(0, strlen(realSource) + 1, std::string(realSource) + "/") == 0) {
    vexo_logError("MoveDirectory: refusing to move [%s] into [%s].", source.c_str(), newRoot);
    return 0;
  }

  // A rename cannot cross volumes, and it also fails when newRoot does not exist or the target is
  // a folder that is not empty. Those cases fall through to the copy.
  if (!PISSMovesAreForcedToCopy() && rename(source.c_str(), target.c_str()) == 0) return 1;

  vexo_logError("renameX() failed.");
  vexo_logError("Since the move failed, let's try moving things manually (ie: Slowly).");
  target += "/";
  // A copy that fails part way (the new volume full, say) is taken away
  // again when this move made its folder; a folder that was there before
  // is left as it was found.
  struct stat before;
  // This has to be asked before PISSCreateDirectoryPath runs: afterwards the folder exists in
  // either case, and a failed copy could no longer be told from a folder that was there before.
  const bool madeHere = lstat(target.c_str(), &before) != 0;
  auto removePartialCopy = [&] {
    if (!madeHere) return;
    std::string failed;
    // Only the folder called name is taken away; folders that were made above it to reach newRoot
    // stay.
    if (PISSRemoveTreeBelow(withSlash(newRoot), name, &failed) != kPISSRemoved)
      vexo_logError("MoveDirectory: the partial copy [%s] could not be removed (%s).", target.c_str(),
                    failed.c_str());
  };
  if (!PISSCreateDirectoryPath(target.c_str())) {
    vexo_logError("Unable to create cache directory in new location: [%s].", target.c_str());
    removePartialCopy();
    return 0;
  }
  vexo_log("Copying the contents of [%s] into [%s].", source.c_str(), target.c_str());
  if (!PISSCopyFolderContents(source, target)) {
    vexo_logError("File Copy failed.");
    removePartialCopy();
    return 0;
  }
  // Read the copy back against the source before the source is removed.
  if (!PISSVerifyFolderCopy(source, target)) {
    vexo_logError("File Copy failed.");
    vexo_logError("MoveDirectory: the copy in [%s] differs from [%s]; the source is kept.", target.c_str(),
                  source.c_str());
    removePartialCopy();
    return 0;
  }
  // The copy is complete and on disk; only now does the source go. The
  // source is removed through this view's root check when it lies there.
  bool removed = false;
  // DeleteDirectory accepts only paths below m_root, so a source under another root has to go
  // through PISSRemoveTreeBelow with that root.
  if (withSlash(root) == m_root) {
    removed = DeleteDirectory(source.c_str()) == 1;
  } else {
    std::string failed;
    removed = PISSRemoveTreeBelow(withSlash(root), name, &failed) == kPISSRemoved;
  }
  if (!removed) vexo_logError("MoveDirectory: the copy is complete but [%s] could not be removed.", source.c_str());
  return 1;
}

// Renames the project's folder from the old name's MD5 to the new one's. The old hash comes from
// this view's map even when oldRoot names another root. An empty oldRoot means this view's root,
// and an empty newRoot means the same root as the source.
int TarkuPISSFrameCache::RenameProject(const char* oldProject, const char* newProject, const char* oldRoot,
                                       const char* newRoot) {
  if (!oldProject) {
    vexo_logError("RenameProject: oldProjectName is null.");
    return 0;
  }
  if (!newProject) {
    vexo_logError("RenameProject: newProjectName is null.");
    return 0;
  }
  char* oldMD5 = nullptr;
  if (!FindProjectNameHashGivenKey(oldProject, &oldMD5)) {
    vexo_logError("RenameProject: FindProjectNameHashGivenKey[%s] failed\n", oldProject);
    return 0;
  }
  std::string root;
  if (!rootPath(&root)) {
    free(oldMD5);
    vexo_logError("RenameProject: Unable to GetCompletePathToCacheRoot\n");
    return 0;
  }
  std::string sourceRoot = hasText(oldRoot) ? withSlash(oldRoot) : root;
  std::string targetRoot = hasText(newRoot) ? withSlash(newRoot) : sourceRoot;
  // The object is not used again; what counts is its constructor, which records newProject in the
  // project map file under sourceRoot, so that a listing there can name the renamed folder. This
  // happens before the checks below, so the entry is there even if the rename fails. This view's
  // own map in memory does not get it until ReadProjectHashTable runs.
  TarkuPISSFrameCache target(sourceRoot.c_str(), newProject);
  char newMD5[kTarkuMD5NameSize];
  if (!_MD5GetPrintableHash(newProject, newMD5)) {
    free(oldMD5);
    return 0;
  }
  if (!strcmp(oldMD5, newMD5)) {
    free(oldMD5);
    vexo_logWarning("RenameProject: Cache Directory's are identical. Ignoring Rename request.");
    return 0;
  }
  std::string from = sourceRoot + oldMD5;
  std::string to = targetRoot + newMD5;
  free(oldMD5);
  // No copy is tried here, unlike in MoveDirectory, so a target on another volume fails. It also
  // fails when the new name already has a folder with files in it, which leaves that project's
  // cache as it was.
  if (rename(from.c_str(), to.c_str()) != 0) {
    vexo_logError("RenameProject: renameX() failed.");
    return 0;
  }
  return 1;
}

// --- name maps --------------------------------------------------------------

int TarkuPISSFrameCache::readMap(const std::string& path, std::vector<NameMapEntry>* map) {
  map->clear();
  if (path.empty()) return 0;
  // What an earlier read decided about this file is forgotten, so a file that has been put right
  // since is judged afresh and may be written again.
  m_refusedMaps.erase(path);
  m_unreadMaps.erase(path);
  PISSStoreOpen opened = PISSOpenStoreFile(AT_FDCWD, path);
  const bool missing = opened.missing;
  const std::string& why = opened.why;
  FILE* f = opened.file;
  if (!f) {
    // A missing file is an empty map and a success: nothing is marked refused, so the first write
    // can create it.
    if (missing) return 1;
    m_refusedMaps[path].refuse(path, why);
    return 0;
  }
  std::string line;
  PISSLineReader reader(f, path, kPISSMaxSettingsFileBytes);
  PISSUnreadLines& unread = m_unreadMaps[path];
  for (int number = 1; reader.read(&line); ++number) {
    // The tokenizer works in line's own buffer, so the bytes as read are set aside first. A kept
    // line has to go back unchanged, and an embedded NUL has to be looked for in the full line,
    // since the C strings below would end at it and lose the rest.
    const std::string raw = line;
    char* save = nullptr;
    char* md5 = TarkuPISSstrtok_r(&line[0], " \t", &save);
    // The first token is the hash and everything after the blanks is the name, so a name with
    // spaces inside, such as "My Project", stays whole.
    char* text = md5 ? TarkuPISSClipPrefixedWhiteSpace(save, " \t") : nullptr;
    if (!md5 || strlen(md5) > kMaxMapNameLength || !text || raw.find('\0') != std::string::npos) {
      // Kept as it stands and written back after the entries.
      unread.keep(path.c_str(), number, raw, "no name map entry");
      continue;
    }
    // The entry takes the text first and the hash second, the reverse of their order in the file.
    map->push_back({text, md5});
  }
  fclose(f);
  // read returns false both at the end of the file and on a refusal, so the two are told apart
  // only here. The entries read up to a refusal are dropped, because a partial map must not be
  // taken for the whole. unread refers to the element erased here and must not be used after it.
  if (reader.refused()) {
    map->clear();
    m_unreadMaps.erase(path);
    m_refusedMaps[path].refuse(reader);
    return 0;
  }
  return 1;
}

// Replaces the file with the map as this object holds it; entries added to the file by others
// since readMap are not merged in. failure is a format that must hold exactly one %s, for the
// path.
int TarkuPISSFrameCache::writeMap(const std::string& path, const std::vector<NameMapEntry>& map,
                                  const char* failure) {
  const auto refused = m_refusedMaps.find(path);
  // A file that the last read refused is left alone, because its contents never reached this map
  // and a rewrite would lose them.
  if (refused != m_refusedMaps.end() && !refused->second.mayReplace()) return 0;
  std::string text;
  for (const NameMapEntry& e : map) text += e.md5 + " " + e.text + "\n";
  const auto unread = m_unreadMaps.find(path);
  if (unread != m_unreadMaps.end()) unread->second.appendTo(&text);
  // Checked after the unread lines are added, since they count towards the size the next readMap
  // will accept.
  if (!PISSTextWithinBound(text, kPISSMaxSettingsFileBytes, path.c_str())) return 0;
  // path is empty when construct found no root.
  if (path.empty() || !PISSWriteFileAtomically(path, text)) {
    vexo_logError(failure, path.c_str());
    return 0;
  }
  return 1;
}

// Adds a pair of hash and name unless that very pair is there already, in which case it returns 1
// without writing, even when write is set. The entry goes into memory before the file is written,
// so after a failed write it is still found by this object although the result is 0.
int TarkuPISSFrameCache::addToMap(std::vector<NameMapEntry>* map, const std::string& path, const char* md5,
                                  const char* text, int write, const char* nullText, const char* failure) {
  if (!text) {
    vexo_logError(nullText, md5 ? md5 : "");
    return 0;
  }
  // An entry has to survive being read back. A blank inside the hash would move the split: "ab cd"
  // with the name "x" would come back as the hash "ab" and the name "cd x". A hash over the length
  // limit would be taken by readMap as a line it cannot use.
  if (!md5 || !*md5 || strlen(md5) > kMaxMapNameLength || strpbrk(md5, " \t\r\n") ||
      !PISSIsStorableValue(text)) {
    vexo_logError("FrameCache: refusing the name map entry [%s] [%s]", md5 ? md5 : "", text);
    return 0;
  }
  for (const NameMapEntry& e : *map)
    if (e.md5 == md5 && e.text == text) return 1;
  map->push_back({text, md5});
  if (write) return writeMap(path, *map, failure);
  return 1;
}

int TarkuPISSFrameCache::ReadProjectHashTable() { return readMap(m_projectMapPath, &m_projectMap); }
int TarkuPISSFrameCache::ReadCompositionHashTable() { return readMap(m_compositionMapPath, &m_compositionMap); }

int TarkuPISSFrameCache::WriteProjectHashTable() {
  return writeMap(m_projectMapPath, m_projectMap, "WriteProjectHashTable: Could not open '%s' for writing\n");
}

int TarkuPISSFrameCache::WriteCompositionHashTable() {
  return writeMap(m_compositionMapPath, m_compositionMap,
                  "WriteCompositionHashTable: Could not open '%s' for writing\n");
}

int TarkuPISSFrameCache::AddProjectHashTable(const char* md5, const char* text, int write) {
  return addToMap(&m_projectMap, m_projectMapPath, md5, text, write,
                  "AddProjectHashTable failed. name value was NULL for hash:[%s]",
                  "WriteProjectHashTable: Could not open '%s' for writing\n");
}

int TarkuPISSFrameCache::AddCompositionHashTable(const char* md5, const char* text, int write) {
  return addToMap(&m_compositionMap, m_compositionMapPath, md5, text, write,
                  "AddCompositionHashTable failed. name value was NULL for hash:[%s]",
                  "WriteCompositionHashTable: Could not open '%s' for writing\n");
}

// Looks in memory only, and both parts must match; the same hash with another name gives 0.
int TarkuPISSFrameCache::DoesProjectHashAlreadyExist(const char* md5, const char* text) {
  if (!md5 || !text) return 0;
  for (const NameMapEntry& e : m_projectMap)
    if (e.md5 == md5 && e.text == text) return 1;
  return 0;
}

int TarkuPISSFrameCache::DoesCompositionHashAlreadyExist(const char* md5, const char* text) {
  if (!md5 || !text) return 0;
  for (const NameMapEntry& e : m_compositionMap)
    if (e.md5 == md5 && e.text == text) return 1;
  return 0;
}

namespace {

// Searches one column and returns a copy of the other: with byText the name is wanted and the hash
// comes out, without it the reverse. The first match wins if a name or hash stands in several
// entries. The copy is the caller's to free, and out is null whenever the result is 0, so callers
// may free it unconditionally.
template <typename Map>
int findIn(const Map& map, const char* wanted, bool byText, char** out) {
  if (!out) return 0;
  *out = nullptr;
  if (!wanted) return 0;
  for (const auto& e : map) {
    if ((byText ? e.text : e.md5) != wanted) continue;
    *out = strdup((byText ? e.md5 : e.text).c_str());
    return *out ? 1 : 0;
  }
  return 0;
}

}  // namespace

int TarkuPISSFrameCache::FindProjectNameHashGivenKey(const char* text, char** md5) {
  return findIn(m_projectMap, text, true, md5);
}
int TarkuPISSFrameCache::FindCompositionNameHashGivenKey(const char* text, char** md5) {
  return findIn(m_compositionMap, text, true, md5);
}
int TarkuPISSFrameCache::FindOriginalProjectKeyGivenHash(const char* md5, char** text) {
  return findIn(m_projectMap, md5, false, text);
}
int TarkuPISSFrameCache::FindOriginalCompositionKeyGivenHash(const char* md5, char** text) {
  return findIn(m_compositionMap, md5, false, text);
}

// Empties only the copy in memory; the file keeps its entries until the next write, which replaces
// them with whatever the map holds then. Call ReadProjectHashTable before adding again if the old
// entries are to stay.
void TarkuPISSFrameCache::DeleteProjectHashTable() { m_projectMap.clear(); }
void TarkuPISSFrameCache::DeleteCompositionHashTable() { m_compositionMap.clear(); }

int TarkuPISSFrameCache::StartTransaction() { return 1; }
int TarkuPISSFrameCache::Commit() { return 1; }

int TarkuPISSFrameCache::TestFunctionToCreateAFrameFile(int frame) {
  std::string folder;
  if (!featurePath(&folder)) {
    vexo_logError("TestFunctionToCreateAFrameFile: GetCompletePathToFrameCache failed\n");
    return 0;
  }
  char name[32];
  // Eight digits with leading zeros: frame 12 becomes "00000012.raw", from which atoi in the
  // listing code reads 12 again. The buffer holds even the longest int with its sign and the
  // suffix.
  snprintf(name, sizeof name, "%.8d.raw", frame);
  std::string path = folder + name;
  // An existing frame file is emptied. O_NOFOLLOW makes the open fail on a link at that name, so
  // the truncation cannot reach the file the link leads to.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    vexo_logError("Unable to create frame file '%s'\n", path.c_str());
    return 0;
  }
  close(fd);
  return 1;
}
