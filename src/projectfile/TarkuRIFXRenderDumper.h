// Reads the render settings and output modules of a saved project's render
// items and turns one item into the display records of a queue item: the
// section "KeyValuePair" for the item and one "OutputSettings" record list
// per output module.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "TarkuRIFXModule.h"

class TarkuPISSRenderQueueItemOutputModule;

// One display record: key and text.
struct TarkuRIFXDisplayRecord {
  std::string key;
  std::string value;
};

// The display records of one render item.
struct TarkuRIFXDisplayItem {
  int aepVersion = 0;                                             // "AEPVersion", an integer record
  std::vector<TarkuRIFXDisplayRecord> settings;                   // section "KeyValuePair", in order
  std::vector<std::vector<TarkuRIFXDisplayRecord>> outputModules;  // section "OutputSettings", per module
};

// The host's sound format of an output module, as far as the display uses it.
struct TarkuRIFXSoundFormat {
  double sampleRate = 0;     // Hz
  long bytesPerSample = 0;
  long numChannels = 0;
};

class TarkuRIFXRenderDumper : public TarkuRIFXModule, private TarkuRIFXSectionWalk::Listener {
 public:
  TarkuRIFXRenderDumper();
  ~TarkuRIFXRenderDumper() override;

  // Reads the render items of the file. Never throws: a failure is logged
  // ("Exception thrown during RIFX parsing.") and what was read before stays.
  void parse(std::string path);
  // Writes the text as one plain log line.
  void output_data(std::string text);

  // The display records of render item index (0-based). width and height are
  // the composition's size; the three lists hold, per output module of the
  // item, the host's output path, sound format and post-render action.
  // False, with nothing filled, when the item was not read or a list has
  // fewer entries than the item has output modules.
  bool getDisplayRecords(int index, long width, long height, const std::vector<std::string>& outputPaths,
                         const std::vector<TarkuRIFXSoundFormat>& soundFormats,
                         const std::vector<long>& postRenderActions, TarkuRIFXDisplayItem* out) const;

  // The output paths of render item index's output modules, in order, as
  // the file holds them (its own form: POSIX, or HFS style). False, with
  // out untouched, when the item was not read.
  bool getOutputModulePaths(int index, std::vector<std::string>* out) const;

  // Appends the display records of render item index to a queue item and one
  // output module per module of the item. The queue item offers
  // Add(section, key, int), Add(section, key, const char*) and
  // AddNewOutputModule(module*), which takes ownership; SoundFormat has the
  // host's fields sample_rateF, bytes_per_sample and num_channels. False,
  // with nothing appended, when getDisplayRecords fails.
  template <class PISSItem, class SoundFormat, class PISSOutputModule = TarkuPISSRenderQueueItemOutputModule>
  bool serializeToPISS(PISSItem* item, int index, long width, long height, std::vector<std::string> outputPaths,
                       std::vector<SoundFormat> soundFormats, std::vector<long> postRenderActions) {
    std::vector<TarkuRIFXSoundFormat> formats;
    formats.reserve(soundFormats.size());
    for (const SoundFormat& f : soundFormats)
      formats.push_back(TarkuRIFXSoundFormat{double(f.sample_rateF), long(f.bytes_per_sample), long(f.num_channels)});
    TarkuRIFXDisplayItem records;
    if (!item || !getDisplayRecords(index, width, height, outputPaths, formats, postRenderActions, &records))
      return false;
    item->Add("KeyValuePair", "AEPVersion", records.aepVersion);
    for (const TarkuRIFXDisplayRecord& r : records.settings) item->Add("KeyValuePair", r.key.c_str(), r.value.c_str());
    for (const auto& module : records.outputModules) {
      PISSOutputModule* om = new PISSOutputModule();
      for (const TarkuRIFXDisplayRecord& r : module) om->Add("OutputSettings", r.key.c_str(), r.value.c_str());
      item->AddNewOutputModule(om);
    }
    return true;
  }

  int hostVersion = 7;

 private:
  void find_data(RIFF::List* list) { m_walk.walkList(list); }

  void sectionItemCount(uint32_t count) override;
  bool itemRecords(uint8_t* records, uint32_t count) override;
  void outputModuleCount(uint32_t item, uint32_t count) override;
  bool outputModuleRecords(uint32_t item, uint8_t* records, uint32_t count, size_t recordSize) override;

  std::vector<uint8_t> m_itemRecords;
  uint32_t m_itemCount = 0;
  // Per item: its output-module records, once read.
  std::vector<std::vector<uint8_t>> m_moduleRecords;
  std::vector<bool> m_modulesRead;
  size_t m_moduleRecordSize = TarkuRIFXRecord::kOutputModuleSize;
  TarkuRIFXSectionWalk m_walk{this};
};
