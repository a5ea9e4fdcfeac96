/*
 * Turns chunk ids and text fields of the records into strings: one id form keeps the four raw
 * bytes, the other is escaped for messages, and field reads are bounded by the field size.
 */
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

std::string RIFXIdText(uint32_t id) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text = "\"";
  // Starts at the top byte to keep file order: 0x4C0A2241 becomes "L\x0A\"A", outer quotes
  // included.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned char c = static_cast<unsigned char>(id >> shift);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += char(c);
    } else if (c >= 0x20 && c < 0x7f) {
      text += char(c);
    } else {
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 0xf];
    }
  }
  return text + "\"";
}

namespace TarkuRIFXRecord {

std::string getText(const uint8_t* p, size_t at, size_t fieldSize) {
  const char* text = reinterpret_cast<const char*>(p + at);
  return std::string(text, strnlen(text, fieldSize));
}

}  // namespace TarkuRIFXRecord
