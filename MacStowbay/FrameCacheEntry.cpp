/*
 * Stores a node's values together with the texts made from them, and owns its children through
 * unique pointers. Each setter updates number and text in one step, so the getters only hand out
 * finished strings or a placeholder. Date texts go through one process-wide formatter, which is
 * looked up when a time is set; changing it later does not remake texts already stored.
 */
#include "FrameCacheEntry.h"

#include <inttypes.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>

#include "StowbayDateFormatter.h"

namespace {

// Borrowed pointer: the formatter must stay alive until it is replaced or set to null, since any
// setModifiedTime call may use it.
std::atomic<const StowbayDateFormatter*> g_dateFormatter{nullptr};

}  // namespace

FrameCacheEntry::FrameCacheEntry() = default;

FrameCacheEntry::FrameCacheEntry(int nodeType, const char* name, const char* path) : m_nodeType(nodeType) {
  setName(name);
  setPath(path);
}

FrameCacheEntry::~FrameCacheEntry() = default;

void FrameCacheEntry::setName(const char* name) { m_strName = name ? name : ""; }
void FrameCacheEntry::setPath(const char* path) { m_strPath = path ? path : ""; }

void FrameCacheEntry::addChild(FrameCacheEntry* child) {
  // The child must come from new and be added only once, because the unique pointer will delete
  // it.
  if (child) m_children.emplace_back(child);
}

FrameCacheEntry* FrameCacheEntry::getChildAt(long index) const {
  // The index is checked while still signed, so a negative value is refused before the cast could
  // turn it into a huge one.
  if (index < 0 || index >= getNumberOfChildren()) return nullptr;
  return m_children[static_cast<size_t>(index)].get();
}

void FrameCacheEntry::removeAndFreeChild(FrameCacheEntry* child) {
  auto at = std::find_if(m_children.begin(), m_children.end(),
                         [child](const std::unique_ptr<FrameCacheEntry>& c) { return c.get() == child; });
  // Erasing frees the node, so the caller's pointer is dead afterwards and later siblings move
  // down one index.
  if (at != m_children.end()) m_children.erase(at);
}

void FrameCacheEntry::setFileSize(uint64_t bytes) {
  m_nSizeOnDisk = bytes;
  m_strSizeOnDisk = readableFileSize(bytes);
  m_hasSizeText = true;
}

void FrameCacheEntry::setFileCount(int64_t count) {
  m_nNumberOfFiles = count;
  m_strNumOfFiles = std::to_string(count);
  m_hasCountText = true;
}

void FrameCacheEntry::setModifiedTime(int64_t secondsSince1970) {
  m_modifiedTime = secondsSince1970;
  const StowbayDateFormatter* formatter = g_dateFormatter.load();
  static const StowbayCDateFormatter fallback;
  m_strLastModifiedTime = (formatter ? formatter : &fallback)->shortDateAndTime(secondsSince1970);
  m_hasTimeText = true;
}

std::string FrameCacheEntry::getFileSizeString() const { return m_hasSizeText ? m_strSizeOnDisk : "0"; }
std::string FrameCacheEntry::getFileCountString() const { return m_hasCountText ? m_strNumOfFiles : "0"; }
std::string FrameCacheEntry::getLastModifiedTime() const {
  return m_hasTimeText ? m_strLastModifiedTime : "\?\?-\?\?-\?\?\?\?";
}

void FrameCacheEntry::setPathToRootCache(const char* root) {
  // The flag keeps an empty path apart from an absent one: "" is returned as a string, null as
  // null.
  m_hasPathToCache = root != nullptr;
  m_szPathToCache = root ? root : "";
}

std::string FrameCacheEntry::readableFileSize(uint64_t bytes) {
  // 511 gives "511 bytes" and 512 gives "0.50 KB". 1024000 bytes are exactly 1000 KB, which is no
  // longer below the limit, so they show as "0.98 MB".
  const double d = static_cast<double>(bytes);
  char text[64];
  if (d < 512)
    snprintf(text, sizeof text, "%.0f bytes", d);
  else if (d / 1024 < 1000)
    snprintf(text, sizeof text, "%.2f KB", d / 1024);
  else if (d / 1048576 < 1000)
    snprintf(text, sizeof text, "%.2f MB", d / 1048576);
  else
    snprintf(text, sizeof text, "%.2f GB", d / 1073741824);
  return text;
}

void FrameCacheEntry::setDateFormatter(const StowbayDateFormatter* formatter) { g_dateFormatter = formatter; }
