/*
 * Turns the render-queue records of a saved project into Vexo_RenderQueueItem objects that this
 * class owns. parse() runs the section walk, and the callbacks below fill the items as the walk
 * reaches them. itemRecords() has to run first, because the output-module and option callbacks
 * look up the items it created. Those callbacks get indexes that start at 0 in each parse, so
 * m_firstItemOfParse is added to reach the right entry of m_items.
 */
#include "Vexo_RIFXRQProperties.h"

#include <memory>

#include "Vexo_Logging.h"

using namespace TarkuRIFXRecord;

Vexo_RIFXRQProperties::Vexo_RIFXRQProperties(std::vector<double> rates) : m_rates(std::move(rates)) {}

Vexo_RIFXRQProperties::~Vexo_RIFXRQProperties() {
  for (Vexo_RenderQueueItem* item : m_items) delete item;
}

void Vexo_RIFXRQProperties::parse(const char* path) {
  m_walk.begin(outputModuleSize(hostVersion));
  // A later parse appends to the items of earlier ones, while m_rates is read from index 0 again.
  m_firstItemOfParse = m_items.size();
  vexo_log("Starting RIFX parse on: %s", path ? path : "");
  try {
    RIFF::File file(path ? path : "");
    find_data(&file);
    if (!m_walk.complete())
      throw RIFF::Exception("The render-queue section of \"" + std::string(path) + "\" ends early.");
  } catch (...) {
    // The vector holds raw pointers, so shrinking it alone would leak. With 3 earlier items and 2
    // from the failed parse, entries 3 and 4 are deleted and the size returns to 3.
    for (size_t i = m_firstItemOfParse; i < m_items.size(); ++i) delete m_items[i];
    m_items.resize(m_firstItemOfParse);
    throw;
  }
  vexo_logDev("Done RIFX parse on: %s", path);
}

void Vexo_RIFXRQProperties::sectionItemCount(uint32_t count) {}

bool Vexo_RIFXRQProperties::itemRecords(uint8_t* records, uint32_t count) {
  if (m_rates.size() < count)
    throw RIFF::Exception("The project has " + std::to_string(count) + " render items but only " +
                          std::to_string(m_rates.size()) + " frame rates were given.");
  // A throw on a later record frees the items built so far; m_items receives them only after the
  // whole list has been accepted.
  std::vector<std::unique_ptr<Vexo_RenderQueueItem>> parsed;
  parsed.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = records + size_t(i) * kRenderItemSize;
    const int32_t timeSpan = getI32(r, kTimeSpan);
    // Zero scales are accepted for time spans 0 and 1; a value such as 2 with a start scale of 0
    // is refused.
    if (timeSpan != 0 && timeSpan != 1 && (getU32(r, kStartScale) == 0 || getU32(r, kDurationScale) == 0))
      throw RIFF::Exception("Render item " + std::to_string(i) + " has a custom time span with a time scale of 0.");
    std::unique_ptr<Vexo_RenderQueueItem> item(new Vexo_RenderQueueItem(m_rates[i]));
    if (ignoreFieldAndPulldown) {
      item->setPulldown(0);
      item->setField(0);
    } else {
      item->setPulldown(getI32(r, kPulldown));
      item->setField(getI32(r, kFieldRender));
    }
    item->setQuality(getI16(r, kQuality));
    item->setResolution(getI16(r, kResolutionY), getI16(r, kResolutionX));
    item->setFramerate(getI32(r, kUseCustomRate), getI32(r, kCustomFrameRate));
    item->setTimeSpanType(timeSpan);
    item->setStart(getI32(r, kStartValue), getU32(r, kStartScale));
    item->setDuration(getI32(r, kDurationValue), getU32(r, kDurationScale));
    item->setSkipExistingFiles(getI32(r, kSkipExisting));
    item->storageOverflow = getU32(r, kStorageOverflow);
    // Equal statuses mean "unchanged" to Vexo_RIFXRenderStatusModifier, which writes start time
    // and duration only once they differ.
    item->progress->readStatus = getI32(r, kStatus);
    item->progress->currentStatus = getI32(r, kStatus);
    item->recordAsRead.assign(r, r + kRenderItemSize);
    parsed.push_back(std::move(item));
  }
  for (auto& item : parsed) m_items.push_back(item.release());
  return false;
}

void Vexo_RIFXRQProperties::outputModuleCount(uint32_t item, uint32_t count) {
  vexo_log("Num Output Modules: %ld", long(count));
}

bool Vexo_RIFXRQProperties::outputModuleRecords(uint32_t item, uint8_t* records, uint32_t count,
                                                size_t recordSize) {
  Vexo_RenderQueueItem* target = m_items[m_firstItemOfParse + item];
  for (uint32_t j = 0; j < count; ++j) {
    const uint8_t* r = records + size_t(j) * recordSize;
    target->addReplaceID(getI32(r, kOMReplacedItem));
    // The raw bytes let the status modifier restore the user's module; it does so only where the
    // record size matches.
    target->outputModuleRecordsAsRead.emplace_back(r, r + recordSize);
  }
  // One slot per module for optionChunk() to fill; a module without usable options keeps 0 and an
  // empty format.
  target->outputStartNumbers.assign(count, 0);
  target->outputFormats.assign(count, std::string());
  return false;
}

bool Vexo_RIFXRQProperties::optionChunk(RIFF::Chunk* chunk, uint32_t item, uint32_t module) {
  // 20 bytes is the least that holds the number at bytes 16 to 19.
  if (chunk->GetChunkID() != kRIFXId_Roou || chunk->GetSize() < 20) return false;
  const size_t index = m_firstItemOfParse + item;
  if (index >= m_items.size() || module >= m_items[index]->outputStartNumbers.size()) return false;
  const uint8_t* options = chunk->LoadChunkData();
  // Bytes 0 to 3 of the output options: the module's output format; bytes
  // 16 to 19: its first file number.
  if (options) {
    m_items[index]->outputStartNumbers[module] = getU32(options, 16);
    if (module < m_items[index]->outputFormats.size())
      m_items[index]->outputFormats[module].assign(reinterpret_cast<const char*>(options), 4);
  }
  return false;
}
