// The queue files "RQ.txt" and "RQ-History.txt": loaded as the queue and as
// the history, each item read as the queue job reads it, then committed and
// loaded again.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "FuzzSupport.h"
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
