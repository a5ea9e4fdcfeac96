/*
 * Converts whole numbers to text and back, refusing text that holds more than one number with
 * blanks around it.
 */
#include "ui/NumberText.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

namespace ui {

bool parseWholeNumber(const std::string& text, int* value) {
  size_t b = 0, e = text.size();
  while (b < e && isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  if (b == e) return false;
  size_t i = b;
  if (text[i] == '+' || text[i] == '-') ++i;
  if (i == e) return false;
  // Checked before strtoll, which would stop at the x of "12x" and answer 12.
  for (size_t k = i; k < e; ++k)
    if (!isdigit(static_cast<unsigned char>(text[k]))) return false;
  // Cleared first because strtoll sets errno on overflow but does not reset it on success.
  errno = 0;
  const long long v = strtoll(text.substr(b, e - b).c_str(), nullptr, 10);
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

std::string formatWholeNumber(long long value) { return std::to_string(value); }

}  // namespace ui
