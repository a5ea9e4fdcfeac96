#include "Vexo_RIFXRenderStatusModifier.h"

#include <string.h>

#include <string>

#include "Vexo_Logging.h"
#include "Vexo_RIFXWriter.h"

using namespace TarkuRIFXRecord;

namespace {
const char* const kKeepPath = "AMBREL-XXX";

// Puts the record of the user's project back in place of the copy's: the
// background instances' copies change render settings for their render
// (resolution, skip existing files, storage overflow, field render,
// pulldown, frame rate), and none of that belongs in the user's project. The
// caller then writes what the render changed: the status and, for an item
// whose status changed, its render start time and duration.
void restoreRecord(uint8_t* record, const std::vector<uint8_t>& asRead) {
  if (asRead.size() == kRenderItemSize) memcpy(record, asRead.data(), kRenderItemSize);
}
}

Vexo_RIFXRenderStatusModifier::Vexo_RIFXRenderStatusModifier(std::vector<Vexo_RenderQueueItem*> items)
    : m_items(std::move(items)) {}

Vexo_RIFXRenderStatusModifier::~Vexo_RIFXRenderStatusModifier() = default;

bool Vexo_RIFXRenderStatusModifier::rewrite(const char* source, const char* destination) {
  RIFF::File file(source ? source : "");
  Vexo_RIFXWriter writer(destination);
  if (!writer.isOpen()) return false;
  m_walk.begin(outputModuleSize(hostVersion), &writer);
  try {
    m_walk.copyFile(&file);
  } catch (const TarkuRIFXSectionWalk::Abort&) {
    return false;
  }
  if (!m_walk.complete()) throw RIFF::Exception("The render-queue section of \"" + std::string(source) + "\" ends early.");
  return writer.commit();
}

void Vexo_RIFXRenderStatusModifier::sectionItemCount(uint32_t count) {
  vexo_log("Num Render Queue Items: %ld", long(count));
}

bool Vexo_RIFXRenderStatusModifier::itemRecords(uint8_t* records, uint32_t count) {
  vexo_log("Reading render item data.");
  if (m_items.size() < count) {
    vexo_logError("The project has %u render items but the job knows %zu; no copy written.", count, m_items.size());
    throw TarkuRIFXSectionWalk::Abort();
  }
  for (uint32_t i = 0; i < count; ++i) {
    const Vexo_RenderQueueItem* item = m_items[i];
    if (!item) {
      vexo_logError("Render item %u has no record; no copy written.", i);
      throw TarkuRIFXSectionWalk::Abort();
    }
    uint8_t* r = records + size_t(i) * kRenderItemSize;
    restoreRecord(r, item->recordAsRead);
    const Vexo_RenderQueueItemProgress* p = item->progress;
    vexo_log("Looking at RQ[%ld]:%ld/%ld", long(i), long(p->readStatus), long(p->currentStatus));
    if (p->readStatus == p->currentStatus) {
      putU32(r, kStatus, uint32_t(p->readStatus));
    } else {
      vexo_log("Modifying RQ[%ld] on rewrite.", long(i));
      putU32(r, kStatus, uint32_t(p->currentStatus));
      putU32(r, kRenderStartTime, uint32_t(int64_t(p->startTime) + kSecondsFrom1904To1970));
      putU32(r, kRenderDuration, uint32_t(int64_t(p->endTime) - int64_t(p->startTime)));
    }
    putU32(r, kStorageOverflow, item->storageOverflow);
    putU32(r, kSkipExisting, uint32_t(item->getSkipExistingFiles()));
  }
  return true;
}

void Vexo_RIFXRenderStatusModifier::outputModuleCount(uint32_t item, uint32_t count) {
  vexo_log("Num Output Modules: %ld", long(count));
}

bool Vexo_RIFXRenderStatusModifier::outputModuleRecords(uint32_t item, uint8_t* records, uint32_t count,
                                                        size_t recordSize) {
  const std::vector<std::string>& paths = m_items[item]->outputPaths;
  const std::vector<std::vector<uint8_t>>& asRead = m_items[item]->outputModuleRecordsAsRead;
  bool changed = false;
  for (uint32_t j = 0; j < count; ++j) {
    uint8_t* r = records + size_t(j) * recordSize;
    vexo_log("Looking at OM[%ld]: %s", long(j), getText(r, kOMPath, kOMPathSize).c_str());
    if (j < asRead.size() && asRead[j].size() == recordSize) {
      // The module as the user's project has it, its output path included
      // (in the file's own form; the path the job gathered from the host
      // names the same file): a background copy may have changed it.
      if (memcmp(r, asRead[j].data(), recordSize) != 0) {
        memcpy(r, asRead[j].data(), recordSize);
        changed = true;
      }
      continue;
    }
    if (j >= paths.size()) {
      vexo_logWarning("Render item %u has no output path for output module %u; its path stays.", item, j);
      continue;
    }
    const std::string& path = paths[j];
    if (path == kKeepPath) continue;
    if (path.size() >= kOMPathSize) {
      vexo_logError("The output path of render item %u, module %u has %zu characters; at most %zu fit. "
                    "No copy written.", item, j, path.size(), kOMPathSize - 1);
      throw TarkuRIFXSectionWalk::Abort();
    }
    memset(r + kOMPath, 0, kOMPathSize);
    memcpy(r + kOMPath, path.data(), path.size());
    changed = true;
  }
  return changed;
}

void Vexo_RIFXRenderStatusModifier::writingRecords(bool itemRecords, uint32_t chunkSize) {
  if (itemRecords)
    vexo_log("Writing CHUNK for RenderQueue data.[%d][%d]\n", int(chunkSize), 4);
  else
    vexo_log("Writing CHUNK for OM data.[%d][%d]\n", int(chunkSize), 4);
}
