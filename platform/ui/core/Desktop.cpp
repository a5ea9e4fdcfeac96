// The parts of the desktop services that need no toolkit.
#include <ctype.h>
#include <stdlib.h>
#include <strings.h>

#include "ui/Desktop.h"

namespace ui {
namespace desktop {

bool isOpenableUrl(const std::string& url) {
  // The whole address is checked, so a line feed far behind a valid scheme still refuses it.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7F) return false;
  return strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0 ||
         strncasecmp(url.c_str(), "file:", 5) == 0;
}

bool parseProxyAddress(const std::string& text, std::string* host, int* port) {
  std::string rest = text;
  while (!rest.empty() && isspace(static_cast<unsigned char>(rest.back()))) rest.pop_back();
  size_t b = 0;
  while (b < rest.size() && isspace(static_cast<unsigned char>(rest[b]))) ++b;
  rest = rest.substr(b);
  const size_t scheme = rest.find("://");
  // Must come before the cut at '/', which would otherwise stop at the slashes of "://".
  if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
  const size_t slash = rest.find('/');
  if (slash != std::string::npos) rest = rest.substr(0, slash);
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  const size_t colon = rest.rfind(':');
  // The last colon splits off the port; a bracketed IPv6 address is refused.
  if (colon == std::string::npos || colon == 0 || rest.find(']') != std::string::npos) return false;
  const std::string name = rest.substr(0, colon), digits = rest.substr(colon + 1);
  // At most five digits, so atoi cannot overflow.
  if (digits.empty() || digits.size() > 5) return false;
  for (char c : digits)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  const int number = atoi(digits.c_str());
  if (number < 1 || number > 65535) return false;
  *host = name;
  *port = number;
  return true;
}

bool systemHttpProxy(std::string* host, int* port) {
  for (const char* name : {"http_proxy", "HTTP_PROXY"}) {
    const char* value = getenv(name);
    // An empty variable is passed over, but a filled one that does not parse ends the search with
    // false.
    if (value && *value) return parseProxyAddress(value, host, port);
  }
  return false;
}

}  // namespace desktop
}  // namespace ui
