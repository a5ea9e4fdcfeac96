/*
 * Writes a copy of a project in which one chosen render item is queued and the others are marked
 * done. The constructor loads two option templates; rewrite then walks the source with a writer
 * attached, and the callbacks edit records or replace option chunks as the walk meets them. The
 * option fields and hostVersion steer this work, so they must be set before rewrite. The copy is
 * committed only after the walk has shown that the chosen item exists.
 */
#include "Vexo_RIFXOutputModuleParser.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "Vexo_Logging.h"
#include "Vexo_RIFXWriter.h"

using namespace TarkuRIFXRecord;

namespace {

struct FileCloser {
  FILE* f;
  ~FileCloser() {
    if (f) fclose(f);
  }
};

// Bytes of the project's own "Roou" that the replacement keeps.
const size_t kKeptRanges[][2] = {{34, 70}, {78, 96}, {112, 140}};
// Ranges are half-open: bytes 70 to 77 are zeroed, while 0 to 33 and 96 to 111, in no range, come
// from the template.
const size_t kClearedRange[2] = {70, 78};

}  // namespace

// A failure only leaves m_valid false; rewrite then refuses if options were asked for and works
// without templates otherwise.
Vexo_RIFXOutputModuleParser::Vexo_RIFXOutputModuleParser(bool options, const TarkuRIFXPluginContext& context)
    : m_options(options) {
  if (context.pluginFolder.empty()) {
    vexo_logError("Unable to convert Path to Plugin to Posix.");
    return;
  }
  std::string folder = context.pluginFolder;
  if (folder.back() != '/') folder += '/';
  FileCloser ropts{fopen((folder + "amb-opts.ropts").c_str(), "rbe")};
  FileCloser roous{fopen((folder + "amb-opts.roous").c_str(), "rbe")};
  if (!ropts.f || !roous.f) return;
  Vexo_RIFXWriter reader(nullptr);
  if (!reader.readRopts(m_renderOptionsTemplate, ropts.f) || !reader.readRoou(m_outputInfoTemplate, roous.f)) {
    vexo_logError("The option templates in %s do not hold 15 and 140 bytes.", folder.c_str());
    // The first read may have succeeded, so both templates are cleared together.
    memset(m_renderOptionsTemplate, 0, sizeof m_renderOptionsTemplate);
    memset(m_outputInfoTemplate, 0, sizeof m_outputInfoTemplate);
    return;
  }
  m_valid = true;
}

Vexo_RIFXOutputModuleParser::~Vexo_RIFXOutputModuleParser() = default;

bool Vexo_RIFXOutputModuleParser::rewrite(const char* source, const char* destination, int item,
                                          const char* text) {
  if (m_options && !m_valid) {
    vexo_logError("Vexo_RIFXOutputModuleParser: the option templates are not loaded; no copy of %s written.",
                  source ? source : "");
    return false;
  }
  // Checked before the cast to uint32_t, which would turn -1 into 4294967295.
  if (item < 0) {
    vexo_logError("Vexo_RIFXOutputModuleParser: render item %d does not exist.", item);
    return false;
  }
  RIFF::File file(source ? source : "");
  Vexo_RIFXWriter writer(destination);
  if (!writer.isOpen()) return false;
  m_chosen = uint32_t(item);
  m_firstRoptHandled = false;
  m_walk.begin(outputModuleSize(hostVersion), &writer);
  // A RIFF::Exception passes through to the caller; only Abort is turned into false.
  try {
    m_walk.copyFile(&file);
  } catch (const TarkuRIFXSectionWalk::Abort&) {
    return false;
  }
  if (!m_walk.complete()) throw RIFF::Exception("The render-queue section of \"" + std::string(source) + "\" ends early.");
  // The item count is known only after the walk, so an index past the end is refused here by not
  // committing: with 3 items, 3 is too large.
  if (!m_walk.itemsRead() || m_chosen >= m_walk.itemCount()) {
    vexo_logError("Vexo_RIFXOutputModuleParser: render item %d is not in %s (%u items); no copy written.", item,
                  source, m_walk.itemCount());
    return false;
  }
  return writer.commit();
}

void Vexo_RIFXOutputModuleParser::sectionItemCount(uint32_t count) {
  vexo_log("Num Render Queue Items: %ld", long(count));
}

bool Vexo_RIFXOutputModuleParser::itemRecords(uint8_t* records, uint32_t count) {
  vexo_log("Reading render item data.");
  for (uint32_t i = 0; i < count; ++i)
    putU32(records + size_t(i) * kRenderItemSize, kStatus, i == m_chosen ? kStatusQueued : kStatusDone);
  if (m_chosen < count) {
    uint8_t* r = records + size_t(m_chosen) * kRenderItemSize;
    if (!keepSkipExisting) {
      putU32(r, kSkipExisting, 1);
      putU32(r, kStorageOverflow, 0);
    }
    if (m_scale) {
      putU16(r, kResolutionX, 1);
      putU16(r, kResolutionY, 1);
    }
    if (clearFieldAndPulldown) {
      putU32(r, kPulldown, 0);
      putU32(r, kFieldRender, 0);
    }
    if (useCompFrameRate) putU32(r, kUseCustomRate, 0);
    // Comes after the useCompFrameRate step, so with both set the custom rate ends up on, at
    // forcedFrameRate.
    if (forceFrameRate) {
      putU32(r, kUseCustomRate, 1);
      putU32(r, kCustomFrameRate, forcedFrameRate);
    }
  }
  return true;
}

void Vexo_RIFXOutputModuleParser::outputModuleCount(uint32_t item, uint32_t count) {
  if (m_options) vexo_log("Num Output Modules: %ld", long(count));
}

bool Vexo_RIFXOutputModuleParser::outputModuleRecords(uint32_t item, uint8_t* records, uint32_t count,
                                                      size_t recordSize) {
  if (!applyStartFrame || item != m_chosen) return false;
  for (uint32_t j = 0; j < count; ++j) {
    uint8_t* r = records + size_t(j) * recordSize;
    // Sets bit 3 and keeps the others: 0x0011 becomes 0x0019.
    putU16(r, kOMFlags, uint16_t(getU16(r, kOMFlags) | 0x0008));
  }
  return true;
}

bool Vexo_RIFXOutputModuleParser::optionChunk(RIFF::Chunk* chunk, uint32_t item, uint32_t module) {
  // After the chosen item's first "Ropt" everything is declined, so a "Roou" is replaced only if
  // it comes before that chunk.
  if (!m_options || m_firstRoptHandled || item != m_chosen) return false;
  Vexo_RIFXWriter* writer = m_walk.writer();
  if (chunk->GetChunkID() == kRIFXId_Roou) {
    // The kept ranges reach up to byte 140, so a shorter chunk would be read past its end below.
    if (chunk->GetSize() != kOutputInfoSize)
      throw RIFF::Exception("The \"Roou\" chunk at offset " + std::to_string(chunk->GetHeaderOffset()) + " holds " +
                            std::to_string(chunk->GetSize()) + " bytes instead of 140.");
    const uint8_t* own = chunk->LoadChunkData();
    if (!own)
      throw RIFF::Exception("The \"Roou\" chunk at offset " + std::to_string(chunk->GetHeaderOffset()) +
                            " cannot be read.");
    uint8_t options[kOutputInfoSize];
    // Order matters: template first, the project's own ranges over it, then the cleared gap, then
    // the start frame in bytes 16 to 19, which no kept range covers.
    memcpy(options, m_outputInfoTemplate, sizeof options);
    for (const auto& range : kKeptRanges) memcpy(options + range[0], own + range[0], range[1] - range[0]);
    memset(options + kClearedRange[0], 0, kClearedRange[1] - kClearedRange[0]);
    if (applyStartFrame) putU32(options, 16, startFrame);
    vexo_log("Writing out modified 'Roous'");
    if (!writer->writeRoou(chunk->GetChunkID(), chunk->GetSize(), options)) throw TarkuRIFXSectionWalk::Abort();
    return true;
  }
  // "Ropt": the chosen item's first one.
  const long size = long(chunk->GetSize());
  // With a 15-byte template, a chunk of 100 bytes needs 85 more and one of 10 gives -5.
  const long fill = size - long(kRenderOptionsTemplateSize);
  vexo_log("Size of data in RIFX chunk : %d", int(size));
  vexo_log("Sizeof AmbrelAEIO_FileHeader %d", 1);
  vexo_log("We need to write out another %d bytes to make the file happy.", int(fill));
  // Set before the size test, so a first chunk too small for the template is left alone and later
  // ones are too.
  m_firstRoptHandled = true;
  if (fill < 0) return false;
  vexo_log("Writing out modified 'Ropts'");
  if (!writer->writeRopts(chunk->GetChunkID(), chunk->GetSize(), m_renderOptionsTemplate,
                          uint32_t(kRenderOptionsTemplateSize), uint32_t(fill)))
    throw TarkuRIFXSectionWalk::Abort();
  return true;
}

void Vexo_RIFXOutputModuleParser::writingRecords(bool itemRecords, uint32_t chunkSize) {
  if (itemRecords)
    vexo_log("Writing CHUNK for RenderQueue data.[%d][%d]\n", int(chunkSize), 4);
  else
    vexo_log("Writing CHUNK for OM data.[%d][%d]\n", int(chunkSize), 4);
}
