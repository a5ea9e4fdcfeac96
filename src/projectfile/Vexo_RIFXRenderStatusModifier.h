// Writes a copy of a saved project in which each render item carries the
// status, render start time, duration and output paths that a render job
// recorded in its Vexo_RenderQueueItem, and otherwise the render-item and
// output-module records as the items' reader found them (the user's render
// settings, whatever the copy being rewritten had changed).
#pragma once

#include <vector>

#include "TarkuRIFXModule.h"
#include "Vexo_RenderQueueItem.h"

class Vexo_RIFXRenderStatusModifier : public TarkuRIFXModule, private TarkuRIFXSectionWalk::Listener {
 public:
  // One item per render-item record of the file, in queue order; the items
  // stay owned by the caller.
  explicit Vexo_RIFXRenderStatusModifier(std::vector<Vexo_RenderQueueItem*> items);
  ~Vexo_RIFXRenderStatusModifier() override;

  // Writes the copy. Throws RIFF::Exception when the source cannot be opened
  // or is malformed. Returns false (and writes nothing) when the file has more
  // render items than were given, an output path does not fit its record
  // field, or the copy cannot be written.
  bool rewrite(const char* source, const char* destination);

  int hostVersion = 7;

 private:
  void find_data(RIFF::List* list) { m_walk.walkList(list); }

  void sectionItemCount(uint32_t count) override;
  bool itemRecords(uint8_t* records, uint32_t count) override;
  void outputModuleCount(uint32_t item, uint32_t count) override;
  bool outputModuleRecords(uint32_t item, uint8_t* records, uint32_t count, size_t recordSize) override;
  void writingRecords(bool itemRecords, uint32_t chunkSize) override;

  std::vector<Vexo_RenderQueueItem*> m_items;
  TarkuRIFXSectionWalk m_walk{this};
};
