/*
 * Turns a stored queue item into a node of display text. Both setters go through fill(), which
 * copies the item's records into the attribute map, replaces the raw duration and start time there
 * by readable text, and, unless just a row is wanted, adds a map for each output module. The
 * getters look values up in these maps and return pointers into the node, so those end with it.
 * fill() does not empty the maps first, so it expects a newly made node.
 */
#include "RQItemNode.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "TarkuPISSRenderQueueItem.h"
#include "TarkuQuevaneRecords.h"

namespace {

const QuevaneCDateFormatter g_cFormatter;
// Atomic because a fill on one thread may read the pointer while another thread sets it. That
// covers the pointer, not the formatter's lifetime.
std::atomic<const QuevaneDateFormatter*> g_formatter{&g_cFormatter};

const std::string kNotAvailable = "n/a";

}  // namespace

std::string QuevaneCDateFormatter::fullDateShortTime(int64_t secondsSince1970) const {
  time_t t = static_cast<time_t>(secondsSince1970);
  struct tm local;
  if (!localtime_r(&t, &local)) return std::string();
  char text[128];
  size_t n = strftime(text, sizeof text, "%A, %B %e, %Y %H:%M", &local);
  return std::string(text, n);
}

void RQItemNodeSetDateFormatter(const QuevaneDateFormatter* formatter) {
  // Null puts the C formatter back, so the pointer is never null and fill() can use it without a
  // test.
  g_formatter = formatter ? formatter : &g_cFormatter;
}

const std::vector<std::string>& RQItemNode::outputModuleKeys() {
  static const std::vector<std::string> keys = {"OutputModuleName", "OutputToPath", "Format",  "OutputInfo1",
                                                "OutputInfo2",      "OutputInfo3",  "Embedding", "OutputAudio",
                                                "Channels",         "Depth",        "Color",   "Stretch",
                                                "Crop",             "FinalSize"};
  return keys;
}

RQItemNode* RQItemNode::getChildAtIndex(long index) const {
  if (index < 0 || index >= getNumberOfChildren()) return nullptr;
  return m_children[static_cast<size_t>(index)].get();
}

void RQItemNode::setRenderQueueItemData(TarkuPISSRenderQueueItem* item, int uniqueID) { fill(item, uniqueID, false); }

void RQItemNode::setRowData(TarkuPISSRenderQueueItem* item, int uniqueID) { fill(item, uniqueID, true); }

namespace {
// fill() works out the external flag and the time texts from what this lets through, so Status,
// ProjectTypeER and both time keys must stay in the list.
bool isRowKey(const char* key) {
  static const char* const kRowKeys[] = {"Comp",   "ProjectName",   "QVQTimeStarted", "QVQTimeDuration",
                                         "Status", "ProjectTypeER", TARKU_QVQ_KEY_ITEM_UID};
  for (const char* k : kRowKeys)
    if (!strcmp(key, k)) return true;
  return false;
}
}  // namespace

void RQItemNode::fill(TarkuPISSRenderQueueItem* item, int uniqueID, bool rowOnly) {
  if (!item) return;
  m_uniqueID = uniqueID;
  m_customAttributes = 0;
  char key[1025];
  char value[1025];
  sRenderQueueItemKVPEntry* record = item->getHeadItem();
  while (record) {
    // A zeroed key lets the test below skip a record that yielded none. getItemData() has already
    // returned the next record by then, so continue still moves on.
    memset(key, 0, sizeof key);
    memset(value, 0, sizeof value);
    record = item->getItemData(record, key, sizeof key, value, sizeof value);
    if (!key[0]) continue;
    // Counted before the row filter, so a row-only node has the same count as a full one although
    // it drops these records.
    if (!strncmp(key, "p0", 2)) ++m_customAttributes;
    if (rowOnly && !isRowKey(key)) continue;
    m_attributes.emplace(key, value);  // the first record of a key wins
  }
  const std::string* status = getStatus();
  const std::string* type = getProjectType();
  m_externalRender = (status && *status == TARKU_QVQ_STATUS_QUEUED_EXTERNAL) || (type && !type->empty());
  auto duration = m_attributes.find("QVQTimeDuration");
  // "3725" becomes "01:02:05"; text that does not start with a number reads as 0 and becomes
  // "00:00:00".
  if (duration != m_attributes.end()) duration->second = secondsToTimeString(&duration->second);
  auto started = m_attributes.find("QVQTimeStarted");
  if (started != m_attributes.end())
    started->second = g_formatter.load()->fullDateShortTime(strtoll(started->second.c_str(), nullptr, 10));

  if (rowOnly) return;
  item->PrepareOuputModuleList();
  while (TarkuPISSRenderQueueItemOutputModule* module = item->GetNextOutputModuleInList()) {
    Attributes map;
    for (const std::string& k : outputModuleKeys()) {
      char* found = nullptr;
      if (module->GetItem(&found, TARKU_QVQ_SECTION_OUTPUT, k.c_str()) && found) map[k] = found;
      // GetItem() hands over an allocated string, so it is freed here after the copy; found starts
      // null for each key, and free() ignores null.
      free(found);
    }
    m_outputModules.push_back(std::move(map));
  }
}

const std::string* RQItemNode::getStringFromRQItemDataUsingCStringAsKey(const char* key) const {
  if (!key) return nullptr;
  auto found = m_attributes.find(key);
  return found == m_attributes.end() ? nullptr : &found->second;
}

std::string RQItemNode::getItemUID() const {
  // An unnamed node hides the identifier even when its attributes hold one, so a repeated
  // identifier cannot lead to the wrong item.
  if (m_unnamed) return std::string();
  const std::string* uid = getStringFromRQItemDataUsingCStringAsKey(TARKU_QVQ_KEY_ITEM_UID);
  return uid ? *uid : std::string();
}

const std::string* RQItemNode::getAttributeFromOutputModule(long index, const std::string& key) const {
  if (index < 0 || index >= getNumberOfOutputModules()) return &kNotAvailable;
  const Attributes& module = m_outputModules[static_cast<size_t>(index)];
  auto found = module.find(key);
  return found == module.end() ? nullptr : &found->second;
}

std::unique_ptr<RQItemNode> RQItemNode::clone() const {
  auto copy = std::make_unique<RQItemNode>();
  copy->m_uniqueID = m_uniqueID;
  copy->m_name = m_name;
  copy->m_customAttributes = m_customAttributes;
  copy->m_attributes = m_attributes;
  for (const Attributes& module : m_outputModules) {
    Attributes map;
    for (const std::string& k : outputModuleKeys()) {
      auto found = module.find(k);
      if (found != module.end()) map[k] = found->second;
    }
    copy->m_outputModules.push_back(std::move(map));
  }
  copy->m_sourceType = m_sourceType;
  copy->m_externalRender = m_externalRender;
  copy->m_unnamed = m_unnamed;
  return copy;
}

void RQItemNode::secondsToTimeString(long seconds, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  if (seconds < 0) {
    snprintf(buffer, size, "%s", "??:??:??");
    return;
  }
  // 3725 seconds: 1 hour, 62 - 60 = 2 minutes, 5 seconds. 360000 gives "100:00:00", as the field
  // width is a minimum.
  const long hours = seconds / 3600;
  const long minutes = seconds / 60 - hours * 60;
  snprintf(buffer, size, "%02ld:%02ld:%02ld", hours, minutes, seconds % 60);
}

std::string RQItemNode::secondsToTimeString(const std::string* value) {
  if (!value) return "-";
  char buffer[101] = {0};
  secondsToTimeString(strtol(value->c_str(), nullptr, 10), buffer, 100);
  return buffer;
}
