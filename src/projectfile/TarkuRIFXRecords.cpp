#include "TarkuRIFXRecords.h"

#include <string.h>

std::string RIFXIdString(uint32_t id) {
  std::string s(4, '\0');
  s[0] = char(id >> 24);
  s[1] = char(id >> 16);
  s[2] = char(id >> 8);
  s[3] = char(id);
  return s;
}

namespace TarkuRIFXRecord {

std::string getText(const uint8_t* p, size_t at, size_t fieldSize) {
  const char* text = reinterpret_cast<const char*>(p + at);
  return std::string(text, strnlen(text, fieldSize));
}

}  // namespace TarkuRIFXRecord
