// The queue files "RQ.txt" and "RQ-History.txt": every input is checked by
// the reader's oracle (StoreRenderQueueOracle.h: items kept whole through
// a load, a commit and streamed rewrites, or the file refused, told and
// left as it was); then loaded as the queue beside the same text as its
// history (so that the queue's load compares its items with the history's
// last ones), each item read as the queue job reads it, one moved to the
// history, committed and loaded again.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "StoreRenderQueueOracle.h"
#include "TarkuPISSCommon.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneItem.h"
#include "TarkuQuevaneRecords.h"

namespace {

std::string g_queue, g_history;

void readItems(TarkuPISSRenderQueue& queue) {
  const int count = queue.NumberOfRenderQueueItemsInList();
  queue.PrepareRenderQueueList();
  for (int i = 0; i < count; ++i) {
    TarkuPISSRenderQueueItem* item = queue.GetNextRenderQueueItemInList();
    if (!item) break;
    TarkuQVQGetStatus(item);
    TarkuQVQGetString(item, TARKU_QVQ_SECTION_ITEM, TARKU_QVQ_KEY_ITEM_UID);
    TarkuQuevaneItem job(item, i);
    TarkuQVQSetString(item, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_STATUS, TARKU_QVQ_STATUS_DONE);
    TarkuQVQSetInt(item, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_AERQITEM, i);
  }
  queue.GetSpecificRenderQueueItemInList(2);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  TarkuPISSConfig::initializePISSConfig();
  TarkuPISSRenderQueue queue;
  g_queue = queue.getPathToQueueFile();
  std::string folder = g_queue.substr(0, g_queue.rfind('/') + 1);
  PISSCreateDirectoryPath(folder.c_str());
  g_history = folder + TARKU_PISS_RQ_HISTORY_FILE;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string failed = queueoracle::check(text, g_queue, g_history);
  if (!failed.empty()) {
    fprintf(stderr, "queue reader oracle: %s\n", failed.c_str());
    abort();
  }
  if (!fuzzsupport::writeFile(g_queue, data, size)) abort();
  if (!fuzzsupport::writeFile(g_history, data, size)) abort();
  {
    TarkuPISSRenderQueueHistory history;
    if (history.StartTransaction()) readItems(history);
    history.CloseFileIfOpen();
  }
  {
    TarkuPISSRenderQueue queue;
    if (queue.StartTransaction()) {
      readItems(queue);
      queue.MoveRenderQueueItem(1, 3);
      queue.MoveRenderQueueItemToHistory(2);
      queue.Commit();
    } else {
      queue.CloseFileIfOpen();
    }
  }
  TarkuPISSRenderQueue again;
  if (again.StartTransaction()) readItems(again);
  again.CloseFileIfOpen();
  return 0;
}
