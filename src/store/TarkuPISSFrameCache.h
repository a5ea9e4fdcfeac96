// The frame cache: one folder tree per cache root where speculative work
// keeps its rendered frames between runs of the host.
//
//   R "ProjectHash.txt"          project name map ("<md5> <text>\n" lines)
//   R "CompositionHash.txt"      composition name map (one for the root)
//   R P "/"                      a project (P = MD5 name of its text)
//   R P "/" C "/"                a composition (C = MD5 name of its text)
//   R P "/" C "/" F "/"          a feature folder ("SPEC_PREVIEW", ...)
//   ... F "/" NNNNNNNN ".raw"    frame files
//
// A TarkuPISSFrameCache is a view of the tree at one root, optionally
// narrowed to a project, a composition and a feature. It computes paths,
// keeps the two name maps, lists and measures each level, and deletes and
// moves parts of the tree without ever reaching outside its root.
#pragma once

#include <stdint.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

#include "TarkuPISSCommon.h"
#include "TarkuPISSFileIO.h"

enum ETarkuActivityEnum {
  SPEC_PREVIEW = 0,
  SPEC_RENDER = 1,
  PROXY = 2,
  INVALID_ACTIVITY = 3,
};

// Feature folder names, indexed by ETarkuActivityEnum.
extern const char* const _TARKU_FEATURE_SUBDIRS[4];

#define TARKU_PISS_PROJECT_MAP_FILE "ProjectHash.txt"
#define TARKU_PISS_COMPOSITION_MAP_FILE "CompositionHash.txt"

class TarkuPISSFrameCache {
 public:
  // Views on the root named by the global setting
  // DirectoryLocationOfFrameCache (the bool has no effect).
  explicit TarkuPISSFrameCache(bool unused);
  TarkuPISSFrameCache(bool unused, const char* project);
  TarkuPISSFrameCache(bool unused, const char* project, const char* composition);
  // Also creates the feature folder.
  TarkuPISSFrameCache(bool unused, const char* project, const char* composition, const char* feature);
  // Views on an explicit root ("/" appended when missing).
  explicit TarkuPISSFrameCache(const char* root);
  TarkuPISSFrameCache(const char* root, const char* project);
  TarkuPISSFrameCache(const char* root, const char* project, const char* composition);
  TarkuPISSFrameCache(const char* root, const char* project, const char* composition, const char* feature);
  ~TarkuPISSFrameCache();
  TarkuPISSFrameCache(const TarkuPISSFrameCache&) = delete;
  TarkuPISSFrameCache& operator=(const TarkuPISSFrameCache&) = delete;

  // Paths into a caller buffer: 1, or 0 with an empty buffer when the view
  // lacks the level or the path does not fit (it is never cut).
  int GetCompletePathToCacheRoot(char* buffer, int size);
  int GetCompletePathToProject(char* buffer, int size);
  int GetCompletePathToComposition(char* buffer, int size);
  int GetCompletePathToFrameCache(char* buffer, int size);

  // Listings. Preparing one kind discards any earlier listing of the view.
  int PrepareProjectList();
  int PrepareCompositionList();
  int PrepareFeatureList();
  int PrepareFrameCacheList();
  int GetNumberOfProjects();
  int GetNumberOfCompositions();
  int GetNumberOfFeatures();
  int GetNumberOfFramesInFrameCache();
  // Next items: malloc'ed path and name (the caller frees both); 1 per
  // item, 0 at the end. Project and composition folders whose names the
  // name maps do not know are logged and passed over.
  int GetNextItemInProjectList(char** path, char** name);
  int GetNextItemInProjectList(char** path, char** name, uint64_t* sizeOfContents);
  int GetNextItemInCompositionList(char** path, char** name);
  int GetNextItemInCompositionList(char** path, char** name, uint64_t* sizeOfContents);
  int GetNextItemInFeatureList(char** path, char** name);
  int GetNextItemInFeatureList(char** path, char** name, uint64_t* sizeOfContents);
  // The frame number per file, -1 at the end.
  int GetNextItemInFrameCacheList(char** path, char** name);
  int GetNextItemInFrameCacheList(char** path, char** name, uint64_t* sizeOfContents);

  // Bytes in all project folders under the root, whether the project map
  // knows them or not.
  uint64_t GetSize();
  // 1 when a composition of the project has a file in one of its
  // "SPEC_PREVIEW", "SPEC_RENDER" or "PROXY" folders.
  int DoesProjectHaveAnyCacheFiles(const char* project);
  // The latest modification time of the feature's frame files, or now.
  int GetLastModifiedDateForFeature(time_t* time);
  // Whether the current frame listing holds that frame.
  int DoesFrameExist(int frame);

  // Deletes and moves; each 1 on success, 0 on failure.
  int DeleteDirectory(const char* path);
  int DeleteProject(const char* project);
  int DeleteComposition(const char* composition);
  int DeleteFeature(const char* feature);
  int DeleteAllProjects();
  int DeleteAllCompositions();
  int DeleteAllFrames();
  int DeleteAllFeatures();
  int DeleteFrame(int frame);
  int AddFrame(int frame);
  int MoveProject(const char* project, const char* newRoot);
  int MoveDirectory(const char* root, const char* name, const char* newRoot);
  int RenameProject(const char* oldProject, const char* newProject, const char* oldRoot, const char* newRoot);

  // Name maps. A map file past the store's bounds (kPISSMaxSettingsFileBytes,
  // kPISSMaxLineBytes) is refused, logged: the read gives 0 and an empty
  // map, and the file is never rewritten by this object.
  int ReadProjectHashTable();
  int ReadCompositionHashTable();
  int WriteProjectHashTable();
  int WriteCompositionHashTable();
  int AddProjectHashTable(const char* md5, const char* text, int write);
  int AddCompositionHashTable(const char* md5, const char* text, int write);
  int DoesProjectHashAlreadyExist(const char* md5, const char* text);
  int DoesCompositionHashAlreadyExist(const char* md5, const char* text);
  // Finds return a malloc'ed copy (the caller frees it).
  int FindProjectNameHashGivenKey(const char* text, char** md5);
  int FindCompositionNameHashGivenKey(const char* text, char** md5);
  int FindOriginalProjectKeyGivenHash(const char* md5, char** text);
  int FindOriginalCompositionKeyGivenHash(const char* md5, char** text);
  void DeleteProjectHashTable();
  void DeleteCompositionHashTable();

  int StartTransaction();
  int Commit();

  // Creates an empty frame file of that number in the feature folder.
  int TestFunctionToCreateAFrameFile(int frame);

 private:
  struct NameMapEntry {
    std::string text;
    std::string md5;
  };
  enum ListKind { kNoList, kProjectList, kCompositionList, kFeatureList, kFrameList };

  void construct(const char* root, bool rootFromSettings, const char* project, const char* composition,
                 const char* feature);
  bool rootPath(std::string* out) const;
  bool projectPath(std::string* out) const;
  bool compositionPath(std::string* out) const;
  bool featurePath(std::string* out) const;
  void freeListing();
  int prepareListing(ListKind kind, const char* whatFailed, const char* listFailed);
  int nextNamedFolder(ListKind kind, char** path, char** name, uint64_t* size, bool wantSize);
  int readMap(const std::string& path, std::vector<NameMapEntry>* map);
  int writeMap(const std::string& path, const std::vector<NameMapEntry>& map, const char* failure);
  int addToMap(std::vector<NameMapEntry>* map, const std::string& path, const char* md5, const char* text,
               int write, const char* nullText, const char* failure);

  std::string m_root;  // ends in "/"; empty when the view has no usable root
  std::string m_compositionMapPath;
  std::string m_projectMapPath;
  // Name maps whose file the last read refused: never rewritten by this
  // object; and the lines of each map read that are no entry, written back.
  std::map<std::string, PISSRefusedFile> m_refusedMaps;
  std::map<std::string, PISSUnreadLines> m_unreadMaps;
  char* m_project;
  char* m_composition;
  char* m_feature;
  int m_numberOfProjects;
  int m_numberOfCompositions;
  int m_numberOfFeatures;
  int m_numberOfFrames;
  std::vector<NameMapEntry> m_compositionMap;
  std::vector<NameMapEntry> m_projectMap;
  std::string m_projectMD5;
  std::string m_compositionMD5;
  sDirectoryOrFileListEntry* m_listFirst;
  sDirectoryOrFileListEntry* m_listLast;
  sDirectoryOrFileListEntry* m_listCursor;
  ListKind m_listKind;
};
