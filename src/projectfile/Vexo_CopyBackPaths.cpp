#include "Vexo_CopyBackPaths.h"

#include <vector>

#include "PlatformUtilities.h"

namespace {

// Room for any path a record (510 bytes) or the host (1024 bytes) holds,
// with the boot volume's name put in front.
const unsigned long kPathRoom = 4096;

bool posixToHfs(const std::string& posix, std::string* hfs) {
  std::vector<char> out(kPathRoom, 0);
  if (!PlatformUtilities::PosixToCFM(posix.c_str(), out.data(), out.size())) return false;
  *hfs = out.data();
  return true;
}

bool hfsToPosix(const std::string& hfs, std::string* posix) {
  std::vector<char> out(kPathRoom, 0);
  if (hfs.empty() || hfs[0] == ':' || PlatformUtilities::CFMToPosix(hfs.c_str(), out.data(), out.size()) != 0)
    return false;
  *posix = out.data();
  return !posix->empty() && (*posix)[0] == '/';
}

// An HFS path in the form the host gives it: through its POSIX path and
// back (a trailing ":" dropped, "Macintosh HD:Volumes:x:..." as "x:...").
// Kept as it is when it is no full HFS path.
std::string canonicalHfs(const std::string& hfs) {
  std::string posix, out;
  if (hfsToPosix(hfs, &posix) && posixToHfs(posix, &out)) return out;
  return hfs;
}

}  // namespace

std::string VexoRowOutputPathForComparison(const std::string& rowPath) {
  if (rowPath.empty() || rowPath == "-") return std::string();
  return canonicalHfs(rowPath);
}

std::string VexoRecordOutputPathForComparison(const std::string& recordPath) {
  if (recordPath.empty()) return std::string();
  if (recordPath[0] == '/') {
    std::string hfs;
    if (posixToHfs(recordPath, &hfs)) return hfs;
    return recordPath;
  }
  return canonicalHfs(recordPath);
}

bool VexoSameOutputPath(const std::string& rowPath, const std::string& recordPath) {
  return VexoRowOutputPathForComparison(rowPath) == VexoRecordOutputPathForComparison(recordPath);
}
