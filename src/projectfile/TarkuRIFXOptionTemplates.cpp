/*
 * Writes the two option template files into one folder, both through the same Vexo_RIFXWriter,
 * from the constants of AmbrelOutputOptions.h; the assertions stop the build if their sizes and
 * those in the record header drift apart.
 */
#include "TarkuRIFXOptionTemplates.h"

#include <stdio.h>

#include "AmbrelOutputOptions.h"
#include "TarkuRIFXRecords.h"
#include "Vexo_RIFXWriter.h"

static_assert(AmbrelOutputOptions::kOutputInfoSize == TarkuRIFXRecord::kOutputInfoSize, "Roou size");
static_assert(AmbrelOutputOptions::kRenderOptionsHeaderSize == TarkuRIFXRecord::kRenderOptionsTemplateSize,
              "Ropt template size");

namespace {

// Takes exactly four characters with no NUL, unlike RIFXFourCC; the uint8_t casts keep a byte
// above 0x7F from sign-extending over the higher ones.
uint32_t idOf(const char (&id)[4]) {
  return (uint32_t(uint8_t(id[0])) << 24) | (uint32_t(uint8_t(id[1])) << 16) | (uint32_t(uint8_t(id[2])) << 8) |
         uint32_t(uint8_t(id[3]));
}

template <class Write>
bool writeFile(const std::string& path, Write write) {
  FILE* f = fopen(path.c_str(), "wbe");
  if (!f) return false;
  const bool written = write(f);
  // Buffered bytes may reach the disk only in fclose, so a failed close counts as a failed write
  // and the file is removed.
  const bool closed = fclose(f) == 0;
  if (!(written && closed)) remove(path.c_str());
  return written && closed;
}

}  // namespace

bool TarkuRIFXWriteOptionTemplates(const std::string& folder) {
  using namespace AmbrelOutputOptions;
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  Vexo_RIFXWriter writer(nullptr);
  const bool ropts = writeFile(base + kRenderOptionsTemplateFile, [&](FILE* f) {
    return writer.writeRopts(idOf(kRenderOptionsChunkId), uint32_t(kRenderOptionsHeaderSize), kHandOverRenderOptions,
                             uint32_t(kRenderOptionsHeaderSize), 0, f);
  });
  const bool roous = writeFile(base + kOutputInfoTemplateFile, [&](FILE* f) {
    return writer.writeRoou(idOf(kOutputInfoChunkId), uint32_t(kOutputInfoSize), kHandOverOutputInfo, f);
  });
  return ropts && roous;
}
