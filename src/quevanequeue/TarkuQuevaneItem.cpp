/*
 * Copies one stored queue item into plain members, so that what is read here needs no further look
 * at the stored records. The constructor does all the work in one pass: status, frame range and
 * numbers, texts, then one output path per module. Missing records never stop it; they leave a
 * fallback value, and those read as required also clear m_complete, which tells an item with gaps
 * from a whole one.
 */
#include "TarkuQuevaneItem.h"

#include <stdio.h>
#include <stdlib.h>

#include "TarkuPISSRenderQueueItem.h"
#include "TarkuQuevaneRecords.h"
#include "Vexo_Logging.h"

namespace {

// A missing number does not clear m_complete, so a caller cannot tell it from a stored 0.
int readInt(TarkuPISSRenderQueueItem* stored, const char* section, const char* key) {
  int value = 0;
  if (!stored->GetItem(&value, section, key)) value = 0;  // missing: 0
  return value;
}

// A text record the job needs; a missing one is logged, leaves the text
// empty and marks the item incomplete.
std::string readText(TarkuPISSRenderQueueItem* stored, const char* key, bool* complete) {
  char* value = nullptr;
  std::string out;
  if (stored->GetItem(&value, TARKU_QVQ_SECTION_ITEM, key) && value) {
    out = value;
  } else {
    vexo_logWarning("TarkuQuevaneItem: the queue item has no record %s", key);
    *complete = false;
  }
  // The text from GetItem is this function's to free, on both branches; free accepts null.
  free(value);
  return out;
}

// Parses a leading number: "25 fps" gives 25, "" gives 0. Text that is present but not numeric
// also gives 0, without marking the item incomplete.
double readDouble(const std::string& text) {
  double value = 0;
  if (sscanf(text.c_str(), "%lf", &value) != 1) value = 0;
  return value;
}

}  // namespace

TarkuQuevaneItem::TarkuQuevaneItem(TarkuPISSRenderQueueItem* stored, int position) {
  vexo_log("TarkuQuevaneItem::TarkuQuevaneItem");
  m_queuePosition = position;
  if (!stored) {
    m_complete = false;
    return;
  }
  {
    char* status = nullptr;
    if (stored->GetItem(&status, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_STATUS) && status) m_status = status;
    else m_complete = false;
    free(status);
  }
  m_startFrame = readInt(stored, TARKU_QVQ_SECTION_ITEM, "StartFrameVal");
  m_endFrame = readInt(stored, TARKU_QVQ_SECTION_ITEM, "EndFrameVal");
  m_aeRQItemIndex = readInt(stored, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_AERQITEM);
  m_xScale = readInt(stored, TARKU_QVQ_SECTION_ITEM, "XScale");
  m_yScale = readInt(stored, TARKU_QVQ_SECTION_ITEM, "YScale");
  m_fieldOrder = readInt(stored, TARKU_QVQ_SECTION_ITEM, "Field");
  m_sequenceFlag = readInt(stored, TARKU_QVQ_SECTION_ITEM, "SEFCompatible");
  m_tightlyCoupledRanges = readInt(stored, TARKU_QVQ_SECTION_ITEM, "TCBoundsSize");
  m_originalProjectPath = readText(stored, "OriginalProjectPath", &m_complete);
  m_projectCopyPath = readText(stored, "TarkuProjectPath", &m_complete);
  m_compFrameRate = readDouble(readText(stored, "CompFrameRate", &m_complete));
  m_layerOffset = readDouble(readText(stored, "LayerOffset", &m_complete));
  m_outputFrameRate = readDouble(readText(stored, "OutputFrameRate", &m_complete));
  {
    const std::string pulldown = readText(stored, "ImportPulldown", &m_complete);
    // %i takes the base from the prefix: "12" gives 12, "0x10" gives 16.
    if (sscanf(pulldown.c_str(), "%i", &m_pulldownPhase) != 1) m_pulldownPhase = 0;
  }
  m_skipExistingFiles = readText(stored, "SkipExistingFiles", &m_complete) == "On";
  stored->PrepareOuputModuleList();
  while (TarkuPISSRenderQueueItemOutputModule* module = stored->GetNextOutputModuleInList()) {
    char* path = nullptr;
    if (module->GetItem(&path, TARKU_QVQ_SECTION_OUTPUT, TARKU_QVQ_KEY_OUTPUT_PATH) && path) {
      m_outputPaths.push_back(path);
    } else {
      vexo_logWarning("TarkuQuevaneItem: an output module has no %s", TARKU_QVQ_KEY_OUTPUT_PATH);
      // The empty entry keeps m_outputPaths in step with the modules: if the second of three has
      // no path, the third stays at index 2.
      m_outputPaths.push_back(std::string());
      m_complete = false;
    }
    free(path);
  }
  {
    char* offset = nullptr;
    // Optional: when absent, the member keeps its initial value and the item still counts as
    // complete.
    if (stored->GetItem(&offset, TARKU_QVQ_SECTION_ITEM, "ProjectFrameOffset") && offset) {
      if (sscanf(offset, "%d", &m_projectFrameOffset) != 1) m_projectFrameOffset = 0;
    }
    free(offset);
  }
  {
    int shift = 0;
    if (stored->GetItem(&shift, TARKU_QVQ_SECTION_ITEM, "DisplayStartFrames")) m_displayStartFrames = shift;
  }
  m_uid = TarkuQVQItemUID(stored);
}

TarkuQuevaneItem::~TarkuQuevaneItem() {}
