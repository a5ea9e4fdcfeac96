/*
 * Builds the lines that answer a proxy password prompt, encoding the credentials itself and wiping
 * the joined copy it made of them.
 */
#include "StatusIconAnswer.h"

#include <algorithm>

std::string statusIconBase64(const std::string& text) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((text.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    // The casts keep bytes from 0x80 up from being sign-extended where char is signed, which would
    // spoil the higher bits.
    const unsigned v = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8) |
                       static_cast<unsigned char>(text[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = text.size() - i;
  if (rest > 0) {
    // One or two bytes are left: "M" becomes "TQ==", and two bytes give three characters and one
    // "=".
    unsigned v = static_cast<unsigned char>(text[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(text[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::vector<std::string> passwordAnswerLines(bool ok, const std::string& user, const std::string& password) {
  std::vector<std::string> lines;
  if (ok) {
    std::string joined = user + ":" + password;
    if (joined.size() > 1023) joined.resize(1023);
    lines.push_back("USERNAME_RESULT=" + user + "\n");
    lines.push_back("BASE64_RESULT=" + statusIconBase64(joined) + "\n");
    wipeText(&joined);
  }
  lines.push_back("PASSWORD_PROMPT_DONE\n");
  return lines;
}

void wipeText(std::string* text) {
  if (!text) return;
  // Writing through volatile keeps the compiler from dropping these stores as useless just before
  // the text is cleared.
  volatile char* p = text->empty() ? nullptr : &(*text)[0];
  for (size_t i = 0; p && i < text->size(); ++i) p[i] = '\0';
  text->clear();
}
