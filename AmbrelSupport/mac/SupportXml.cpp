/*
 * Turns arbitrary bytes into text that can stand in an XML element or attribute. SupportXmlEscape
 * handles ASCII byte by byte and asks utf8Length about everything else, copying valid sequences
 * whole.
 */
#include "SupportXml.h"

#include <string.h>

namespace {

// Length of the valid UTF-8 sequence at s (n bytes left), 0 when invalid.
size_t utf8Length(const unsigned char* s, size_t n) {
  unsigned char c = s[0];
  size_t len;
  unsigned min;
  unsigned cp;
  if (c < 0x80) return 1;
  if ((c & 0xe0) == 0xc0) {
    len = 2;
    min = 0x80;
    cp = c & 0x1f;
  } else if ((c & 0xf0) == 0xe0) {
    len = 3;
    min = 0x800;
    cp = c & 0x0f;
  } else if ((c & 0xf8) == 0xf0) {
    len = 4;
    min = 0x10000;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (s[i] & 0x3f);
  }
  // The minimum rejects overlong forms: C0 AF decodes to 0x2F, below 0x80, and is refused.
  // Surrogates and values past U+10FFFF fail too.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  // U+FFFE and U+FFFF are not XML characters either.
  if (cp == 0xfffe || cp == 0xffff) return 0;
  return len;
}

}  // namespace

std::string SupportXmlEscape(const char* text) {
  // Building a std::string from a null pointer is undefined, hence the early return.
  if (!text) return std::string();
  return SupportXmlEscape(std::string(text));
}

std::string SupportXmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\t': case '\n': case '\r': out += static_cast<char>(c); break;
        default:
          if (c >= 0x20) out += static_cast<char>(c);
          break;
      }
      ++i;
      continue;
    }
    size_t len = utf8Length(s + i, n - i);
    if (len == 0) {
      out += "\xef\xbf\xbd";
      // Only one byte is skipped, so valid text right after a broken sequence survives: E2 82 42
      // gives two replacement characters and then "B".
      ++i;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  return out;
}
