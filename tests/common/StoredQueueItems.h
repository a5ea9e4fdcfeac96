// The items of Quevane's queue ("RQ.txt") or its history as a test reads
// them back from the store: each item's status, renderer type, render item
// and recorded start and duration (-1 where an item has none).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneRecords.h"

struct StoredQueueItem {
  std::string status, type;
  int aeRQItem = -1, started = -1, duration = -1;
};

inline std::vector<StoredQueueItem> storedQueueItems(bool history) {
  std::unique_ptr<TarkuPISSRenderQueue> queue(history ? new TarkuPISSRenderQueueHistory() : new TarkuPISSRenderQueue());
  std::vector<StoredQueueItem> out;
  if (!queue->StartTransaction()) return out;
  queue->CloseFileIfOpen();
  queue->PrepareRenderQueueList();
  while (TarkuPISSRenderQueueItem* item = queue->GetNextRenderQueueItemInList()) {
    StoredQueueItem s;
    s.status = TarkuQVQGetStatus(item);
    s.type = TarkuQVQGetString(item, "KeyValuePair", "ProjectTypeER");
    item->GetItem(&s.aeRQItem, "DynamicKVP", "AERQItem");
    item->GetItem(&s.started, "DynamicKVP", "QVQTimeStarted");
    item->GetItem(&s.duration, "DynamicKVP", "QVQTimeDuration");
    out.push_back(s);
  }
  return out;
}
