// For comphost test plug-ins: the path a test reads for a file that the
// plug-in reaches through a folder it holds open ("/proc/<pid>/fd/<n>/<name>"):
// the same file under its folder's own path, while the folder is held.
#pragma once

#include <limits.h>
#include <stdlib.h>

#include <string>

namespace testplugin {

inline std::string pathBesideHeldFolder(const std::string& posix) {
  const size_t slash = posix.rfind('/');
  char folder[PATH_MAX];
  if (posix.compare(0, 6, "/proc/") != 0 || slash == std::string::npos ||
      !realpath(posix.substr(0, slash).c_str(), folder))
    return posix;
  return std::string(folder) + posix.substr(slash);
}

}  // namespace testplugin
