#include "Vexo_RIFXQueueOutline.h"

#include "RIFFChunk.h"
#include "TarkuRIFXModule.h"
#include "TarkuRIFXRecords.h"

namespace {

using namespace TarkuRIFXRecord;

class OutlineWalk : private TarkuRIFXSectionWalk::Listener {
 public:
  Vexo_RIFXQueueOutline read(const char* path, int hostVersion) {
    m_walk.begin(outputModuleSize(hostVersion));
    RIFF::File file(path ? path : "");
    m_walk.walkList(&file);
    if (!m_walk.complete())
      throw RIFF::Exception("The render-queue section of \"" + std::string(path ? path : "") + "\" ends early.");
    return m_outline;
  }

 private:
  bool itemRecords(uint8_t* records, uint32_t count) override {
    m_outline.items.resize(count);
    for (uint32_t i = 0; i < count; ++i) m_outline.items[i].status = getI32(records + size_t(i) * kRenderItemSize, kStatus);
    return false;
  }
  bool outputModuleRecords(uint32_t item, uint8_t* records, uint32_t count, size_t recordSize) override {
    if (item >= m_outline.items.size()) return false;
    std::vector<std::string>& paths = m_outline.items[item].outputPaths;
    for (uint32_t j = 0; j < count; ++j) paths.push_back(getText(records + size_t(j) * recordSize, kOMPath, kOMPathSize));
    return false;
  }

  Vexo_RIFXQueueOutline m_outline;
  TarkuRIFXSectionWalk m_walk{this};
};

}  // namespace

Vexo_RIFXQueueOutline Vexo_ReadRIFXQueueOutline(const char* path, int hostVersion) {
  try {
    return OutlineWalk().read(path, hostVersion);
  } catch (const RIFF::Exception&) {
    // A file another release of the host saved holds output-module records
    // of the other size; the host reads it all the same.
    try {
      return OutlineWalk().read(path, hostVersion > 7 ? 7 : 8);
    } catch (const RIFF::Exception&) {
    }
    throw;
  }
}
