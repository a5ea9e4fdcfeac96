// Reads the render items of a saved project into Vexo_RenderQueueItem
// records, one per render-item record, in queue order.
#pragma once

#include <stdint.h>

#include <vector>

#include "TarkuRIFXModule.h"
#include "Vexo_RenderQueueItem.h"

class Vexo_RIFXRQProperties : public TarkuRIFXModule, private TarkuRIFXSectionWalk::Listener {
 public:
  // One composition frame rate per render item, in queue order.
  explicit Vexo_RIFXRQProperties(std::vector<double> rates);
  ~Vexo_RIFXRQProperties() override;

  // Reads the file's render items. Throws RIFF::Exception when the file
  // cannot be opened or its render-queue section is malformed (a record list
  // that does not match its count, a truncated section, a custom time span
  // with a time scale of 0, fewer frame rates than items); no items are kept
  // from a failed parse.
  void parse(const char* path);
  // The parsed items; they stay owned by the parser.
  std::vector<Vexo_RenderQueueItem*> getRenderQueueItems() const { return m_items; }

  // 7: 652-byte output-module records; above 7: 708-byte records.
  int hostVersion = 7;
  // When set, every item gets field render 0 and pulldown 0.
  int ignoreFieldAndPulldown = 0;

 private:
  void find_data(RIFF::List* list) { m_walk.walkList(list); }

  void sectionItemCount(uint32_t count) override;
  bool itemRecords(uint8_t* records, uint32_t count) override;
  void outputModuleCount(uint32_t item, uint32_t count) override;
  bool outputModuleRecords(uint32_t item, uint8_t* records, uint32_t count, size_t recordSize) override;
  bool optionChunk(RIFF::Chunk* chunk, uint32_t item, uint32_t module) override;

  std::vector<double> m_rates;
  std::vector<Vexo_RenderQueueItem*> m_items;
  size_t m_firstItemOfParse = 0;
  TarkuRIFXSectionWalk m_walk{this};
};
