// HFS-style paths ("Volume:folder:file") as the host hands them to plug-ins.
// Mapping: "/Volumes/<name>/rest" <-> "<name>:rest"; every other absolute
// path lies on the boot volume, named kBootVolumeName; a ':' inside a POSIX
// name is a '/' inside the HFS name and the other way round.
#pragma once

#include <string>

namespace comphost {

extern const char* const kBootVolumeName;

// Longest HFS path the host hands out (the plug-in reads them into 260 bytes).
constexpr size_t kMaxHfsPathLength = 259;

// POSIX (absolute) to HFS. False for a relative or empty path.
bool posixToHfs(const std::string& posix, std::string* hfs);

// HFS to POSIX. False for a path without a volume.
bool hfsToPosix(const std::string& hfs, std::string* posix);

}  // namespace comphost
