#include "MacBundle.h"

#include <limits.h>
#include <unistd.h>

std::string MacCurrentExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

std::string MacBundleContaining(const std::string& path) {
  std::string p = path;
  while (!p.empty() && p.back() == '/') p.pop_back();
  // Walk up from the program towards the root, stopping at the first
  // folder whose name ends in ".app".
  while (!p.empty()) {
    size_t slash = p.rfind('/');
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) return p;
    if (slash == std::string::npos || slash == 0) break;
    p.erase(slash);
  }
  return std::string();
}

std::string MacCurrentProcessBundlePath() { return MacBundleContaining(MacCurrentExecutablePath()); }
