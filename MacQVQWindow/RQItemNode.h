// One item of the Quevane queue or its history as Quevane shows it: a
// display copy of the stored item's records (text attributes) and one text
// map per output module.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class TarkuPISSRenderQueueItem;

// Formats "QVQTimeStarted" (seconds since 1970 UTC) as a full date and a
// short time in the user's locale and time zone. The window supplies the
// locale's formatter; QuevaneCDateFormatter is the C library's.
class QuevaneDateFormatter {
 public:
  virtual ~QuevaneDateFormatter() = default;
  virtual std::string fullDateShortTime(int64_t secondsSince1970) const = 0;
};

class QuevaneCDateFormatter : public QuevaneDateFormatter {
 public:
  // strftime "%A, %B %e, %Y %H:%M" of the local time.
  std::string fullDateShortTime(int64_t secondsSince1970) const override;
};

// The formatter nodes use; the C one until the window sets its own. The
// formatter must outlive every later fill.
void RQItemNodeSetDateFormatter(const QuevaneDateFormatter* formatter);

class RQItemNode {
 public:
  using Attributes = std::map<std::string, std::string>;

  enum SourceType { kSourceNotSet = 0, kSourceQueue = 1, kSourceHistory = 2 };

  // The 14 output-module keys, in order.
  static const std::vector<std::string>& outputModuleKeys();

  RQItemNode() = default;

  void setName(const std::string& name) { m_name = name; }
  const std::string& getName() const { return m_name; }
  void insertChild(std::unique_ptr<RQItemNode> child) { m_children.push_back(std::move(child)); }
  // Hands the children over; the node keeps none.
  std::vector<std::unique_ptr<RQItemNode>> takeChildren() { return std::move(m_children); }
  RQItemNode* getChildAtIndex(long index) const;
  long getNumberOfChildren() const { return static_cast<long>(m_children.size()); }
  bool isExpandable() const { return !m_children.empty(); }

  // Fills the node from a stored item; nothing for a null item.
  void setRenderQueueItemData(TarkuPISSRenderQueueItem* item, int uniqueID);
  // The same with only what a history row shows and acts on (composition,
  // project, start and render time, status, the renderer's type and the
  // identifier): no other record and no output module is kept, so a long
  // history's rows cost little memory.
  void setRowData(TarkuPISSRenderQueueItem* item, int uniqueID);

  // The attribute, or null when the item has none.
  const std::string* getStringFromRQItemDataUsingCStringAsKey(const char* key) const;
  const std::string* getProjectName() const { return getStringFromRQItemDataUsingCStringAsKey("ProjectName"); }
  const std::string* getCompositionName() const { return getStringFromRQItemDataUsingCStringAsKey("Comp"); }
  const std::string* getStatus() const { return getStringFromRQItemDataUsingCStringAsKey("Status"); }
  const std::string* getProjectType() const { return getStringFromRQItemDataUsingCStringAsKey("ProjectTypeER"); }
  const std::string* getStartTime() const { return getStringFromRQItemDataUsingCStringAsKey("QVQTimeStarted"); }
  const std::string* getRenderTime() const { return getStringFromRQItemDataUsingCStringAsKey("QVQTimeDuration"); }
  // The identifier the row names its item by (TarkuQVQItemRef); empty
  // when the item had none of its own when the row was read.
  std::string getItemUID() const;
  // The row names no item: its item had no identifier, or repeated one of
  // an item before it in the file read.
  void setUnnamed() { m_unnamed = true; }

  long getNumberOfOutputModules() const { return static_cast<long>(m_outputModules.size()); }
  // "n/a" (held by the class) when index is not below the module count;
  // else module index's value, null when it lacks the key.
  const std::string* getAttributeFromOutputModule(long index, const std::string& key) const;
  const std::string* getOutputPathForOutputModule(long index) const {
    return getAttributeFromOutputModule(index, "OutputToPath");
  }
  const std::string* getNameForOutputModule(long index) const {
    return getAttributeFromOutputModule(index, "OutputModuleName");
  }
  const std::vector<Attributes>& getOutputModules() const { return m_outputModules; }
  const Attributes& getAttributes() const { return m_attributes; }

  int getUniqueID() const { return m_uniqueID; }
  void setUniqueID(int id) { m_uniqueID = id; }
  int getSourceType() const { return m_sourceType; }
  void setSourceType(int type) { m_sourceType = type; }
  bool isExternalRender() const { return m_externalRender; }
  int getNumberOfCustomAttribs() const { return m_customAttributes; }

  // A new node with the item's values and no children.
  std::unique_ptr<RQItemNode> clone() const;

  // "??:??:??" for a negative count, else "%02d:%02d:%02d" with the hours
  // not wrapped at 24; bounded by size (with its terminating zero).
  static void secondsToTimeString(long seconds, char* buffer, size_t size);
  // The time text of the value's integer reading; "-" without a value.
  static std::string secondsToTimeString(const std::string* value);

 private:
  void fill(TarkuPISSRenderQueueItem* item, int uniqueID, bool rowOnly);

  std::vector<std::unique_ptr<RQItemNode>> m_children;
  std::string m_name;
  Attributes m_attributes;
  std::vector<Attributes> m_outputModules;
  int m_sourceType = kSourceNotSet;
  int m_uniqueID = -1;
  bool m_externalRender = false;
  bool m_unnamed = false;
  int m_customAttributes = 0;
};
