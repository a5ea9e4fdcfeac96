// Checksums of the cached frames of one composition, so that a script can
// compare the frames plug-ins checked in with the host's own renders.
#include <stdint.h>

#include <map>

#include "FrameCache.h"

namespace comphost {

namespace {

long frameOf(const A_Time& t, const A_Time& frame) {
  if (!t.scale || frame.value <= 0) return 0;
  long double f = (long double)t.value * frame.scale / ((long double)t.scale * frame.value);
  return long(f < 0 ? f - 0.999999L : f + 1e-9L);
}

uint32_t rowsChecksum(const PixelBuffer& b) {
  uint32_t h = 2166136261u;
  const size_t used = bytesPerPixel(b.type) * size_t(b.width);
  for (A_long y = 0; y < b.height; ++y) {
    const uint8_t* row = b.row(y);
    for (size_t i = 0; i < used; ++i) h = (h ^ row[i]) * 16777619u;
  }
  return h;
}

}  // namespace

std::string FrameCache::frameChecksums(const Item* item) const {
  if (!item || !item->comp) return std::string();
  std::multimap<long, std::string> lines;
  for (const auto& e : entries_) {
    if (e->detached || e->key.item != item || !e->frame || !valid(*e)) continue;
    const long frame = frameOf(e->key.time, item->comp->frameDuration);
    char text[96];
    snprintf(text, sizeof text, "frame %ld: %08x %d bpc\n", frame, unsigned(rowsChecksum(*e->frame)),
             e->key.worldType == AEGP_WorldType_32 ? 32 : e->key.worldType == AEGP_WorldType_16 ? 16 : 8);
    lines.emplace(frame, text);
  }
  std::string out;
  for (const auto& l : lines) out += l.second;
  return out;
}

}  // namespace comphost
