// Builds Stowbay's frame-cache tree from the store (the frame-cache
// registry and the cache folders it names) and serves it to the outline.
//
// Under an invisible root: one node per project folder of every registered
// cache root, under it one per composition folder, under that one per
// feature folder, each feature with its file count, size and newest frame
// time, summed up the tree. Every reload rebuilds the whole tree from the
// disk; nodes held from before a reload are void after it.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "FrameCacheEntry.h"

// The window's busy indicator, running while a scan reads the disk.
class CacheScanProgress {
 public:
  virtual ~CacheScanProgress() = default;
  virtual void startAnimation() = 0;
  virtual void stopAnimation() = 0;
};

class CacheDataSource {
 public:
  // Reads nothing yet: the tree is an empty root until the window allows
  // scans with setShouldProvideData(true).
  CacheDataSource();
  ~CacheDataSource();
  CacheDataSource(const CacheDataSource&) = delete;
  CacheDataSource& operator=(const CacheDataSource&) = delete;

  void setShouldProvideData(bool provide) { m_shouldProvideData = provide; }
  bool shouldProvideData() const { return m_shouldProvideData; }
  // Not owned; may be null.
  void setProgressIndicator(CacheScanProgress* progress) { m_progressSpinner = progress; }

  // Drops the tree and scans again.
  void reload();
  void populateDatasource();
  void addCompsToNode(FrameCacheEntry* project, const char* projectName, const char* projectPath);
  void addFeaturesToNode(FrameCacheEntry* composition, const char* projectName, const char* compName);
  void setLastModifiedDate(FrameCacheEntry* feature, const char* projectName, const char* compName,
                           const char* featureName);

  // Aggregates below a node: a node with children stores and returns the
  // sum of its children's sizes or counts, or their latest time; a node
  // without children returns its own value. Null gives 0.
  static uint64_t calculateFilesizeForNode(FrameCacheEntry* node);
  static int64_t calculateFilecountForNode(FrameCacheEntry* node);
  static int64_t calculateLastModifiedForNode(FrameCacheEntry* node);

  FrameCacheEntry* getRootNode() const { return m_rootNode.get(); }

  // Removes trailing "/" in place, never the first character:
  // "/a///" -> "/a", "//" -> "/", "/" and "" stay.
  static void stripTrailingSlashes(char* path);
  static void stripTrailingSlashes(std::string* path);

  // Kept for the window's layout, which may call it; it does nothing.
  void createTestData() {}

  // The outline's data-source calls. A null item stands for the root.
  FrameCacheEntry* childOfItem(long index, FrameCacheEntry* item) const;
  bool isItemExpandable(FrameCacheEntry* item) const;
  long numberOfChildrenOfItem(FrameCacheEntry* item) const;
  // The text for a column: "cache_type" (the name's last path component,
  // features by their display names), "path", "file_count", "file_size",
  // "modified"; any other identifier gives the name.
  std::string objectValueForTableColumn(const std::string& identifier, FrameCacheEntry* item) const;

 private:
  void scanCacheRoot(const std::string& root);

  std::unique_ptr<FrameCacheEntry> m_rootNode;
  bool m_shouldProvideData = false;
  CacheScanProgress* m_progressSpinner = nullptr;
};
