// Writes a copy of a saved project in which exactly one render item is
// queued and every other item is done, optionally with that item's render
// settings adjusted and its first output module switched to the option
// templates stored beside the plug-in ("amb-opts.ropts", "amb-opts.roous").
#pragma once

#include <stdint.h>

#include "TarkuRIFXModule.h"

class Vexo_RIFXOutputModuleParser : public TarkuRIFXModule, private TarkuRIFXSectionWalk::Listener {
 public:
  // options: replace the chosen item's first "Roou" and "Ropt" by the
  // templates. The templates are loaded from context.pluginFolder either way.
  Vexo_RIFXOutputModuleParser(bool options, const TarkuRIFXPluginContext& context);
  ~Vexo_RIFXOutputModuleParser() override;

  // Both templates were loaded.
  bool isValid() const { return m_valid; }
  // The chosen item renders at full resolution.
  void setScaleMod(bool scale) { m_scale = scale; }

  // Writes the copy of source to destination with item (0-based) as the
  // chosen item; text has no effect. Throws RIFF::Exception when the source
  // cannot be opened or is malformed. Returns false (and writes nothing) when
  // the chosen item is not in the project, the templates are needed but not
  // loaded, or the copy cannot be written.
  bool rewrite(const char* source, const char* destination, int item, const char* text);

  int hostVersion = 7;
  // 0: the chosen item gets skip existing files on and storage overflow off.
  int keepSkipExisting = 0;
  // The chosen item gets field render 0 and pulldown 0.
  int clearFieldAndPulldown = 0;
  // The chosen item renders at its composition's rate.
  int useCompFrameRate = 0;
  // The chosen item renders at forcedFrameRate (16.16 fixed point).
  int forceFrameRate = 0;
  uint32_t forcedFrameRate = 0;
  // Every output module of the chosen item numbers its files from
  // startFrame, which goes into the replacement "Roou".
  int applyStartFrame = 0;
  uint32_t startFrame = 0;

 private:
  void find_data(RIFF::List* list) { m_walk.walkList(list); }

  void sectionItemCount(uint32_t count) override;
  bool itemRecords(uint8_t* records, uint32_t count) override;
  void outputModuleCount(uint32_t item, uint32_t count) override;
  bool outputModuleRecords(uint32_t item, uint8_t* records, uint32_t count, size_t recordSize) override;
  bool optionChunk(RIFF::Chunk* chunk, uint32_t item, uint32_t module) override;
  void writingRecords(bool itemRecords, uint32_t chunkSize) override;

  bool m_options;
  bool m_valid = false;
  bool m_scale = false;
  uint8_t m_renderOptionsTemplate[TarkuRIFXRecord::kRenderOptionsTemplateSize] = {};
  uint8_t m_outputInfoTemplate[TarkuRIFXRecord::kOutputInfoSize] = {};

  // Per rewrite.
  uint32_t m_chosen = 0;
  bool m_firstRoptHandled = false;
  TarkuRIFXSectionWalk m_walk{this};
};
