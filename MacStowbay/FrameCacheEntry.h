// One node of Stowbay's frame-cache tree: the invisible root, a project, a
// composition or a cache feature folder, with its file count, size and
// newest modification time and the texts the outline shows for them.
//
// A node owns its children; removing a child frees its whole subtree. The
// display texts are made once, when a value is set, so drawing the outline
// never touches the disk.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

class StowbayDateFormatter;

enum FrameCacheNodeType {
  kFrameCacheNodeRoot = 0,
  kFrameCacheNodeUnset = 1,  // a node made without a type
  kFrameCacheNodeProject = 2,
  kFrameCacheNodeComposition = 3,
  kFrameCacheNodeFeature = 4,
};

class FrameCacheEntry {
 public:
  // Type 1, values 0, no texts, no name, path, cache root or parent.
  FrameCacheEntry();
  FrameCacheEntry(int nodeType, const char* name, const char* path);
  ~FrameCacheEntry();
  FrameCacheEntry(const FrameCacheEntry&) = delete;
  FrameCacheEntry& operator=(const FrameCacheEntry&) = delete;

  int getNodeType() const { return m_nodeType; }
  void setNodeType(int type) { m_nodeType = type; }
  // Project: the project file's path as the project name map holds it;
  // composition: its name in the composition name map; feature: the
  // feature folder's name; root: "none".
  const std::string& getName() const { return m_strName; }
  void setName(const char* name);
  // The node's folder; "root" for the root.
  const std::string& getPath() const { return m_strPath; }
  void setPath(const char* path);

  long getNumberOfChildren() const { return static_cast<long>(m_children.size()); }
  // Appends the child and takes it over.
  void addChild(FrameCacheEntry* child);
  // The child at index; null outside the list.
  FrameCacheEntry* getChildAt(long index) const;
  // Takes the child out of the list and frees it with its subtree; a node
  // that is not a child of this one is left alone.
  void removeAndFreeChild(FrameCacheEntry* child);
  FrameCacheEntry* getParent() const { return m_parent; }
  void setParent(FrameCacheEntry* parent) { m_parent = parent; }

  uint64_t getFileSize() const { return m_nSizeOnDisk; }
  void setFileSize(uint64_t bytes);
  int64_t getFileCount() const { return m_nNumberOfFiles; }
  void setFileCount(int64_t count);
  int64_t getModifiedTime() const { return m_modifiedTime; }
  void setModifiedTime(int64_t secondsSince1970);

  // The display texts; "0", "0" and "??-??-????" while never set.
  std::string getFileSizeString() const;
  std::string getFileCountString() const;
  std::string getLastModifiedTime() const;

  // The cache root the node lives under (no trailing "/"); null for the
  // root. A null argument leaves it absent.
  const char* getPathToRootCache() const { return m_hasPathToCache ? m_szPathToCache.c_str() : nullptr; }
  void setPathToRootCache(const char* root);

  // "%.0f bytes" below 512, then KB, MB and GB with two decimals, each unit
  // used while the value in it stays below 1000.
  static std::string readableFileSize(uint64_t bytes);

  // The formatter behind every date text made from now on (process-wide;
  // null restores the C library's formatting). Not owned.
  static void setDateFormatter(const StowbayDateFormatter* formatter);

 private:
  std::string m_strName;
  std::string m_strPath;
  uint64_t m_nSizeOnDisk = 0;
  int64_t m_nNumberOfFiles = 0;
  int m_nodeType = kFrameCacheNodeUnset;
  std::vector<std::unique_ptr<FrameCacheEntry>> m_children;
  bool m_hasSizeText = false;
  bool m_hasCountText = false;
  bool m_hasTimeText = false;
  std::string m_strSizeOnDisk;
  std::string m_strNumOfFiles;
  std::string m_strLastModifiedTime;
  int64_t m_modifiedTime = 0;
  bool m_hasPathToCache = false;
  std::string m_szPathToCache;
  FrameCacheEntry* m_parent = nullptr;
};
