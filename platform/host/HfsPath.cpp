/*
 * Converts absolute paths between the POSIX and HFS forms by splitting them into names, swapping
 * ':' and '/' inside each name and joining them with the other separator. The result is written
 * only on success.
 */
#include "HfsPath.h"

#include <vector>

namespace comphost {

const char* const kBootVolumeName = "Macintosh HD";

namespace {

// Keeps empty pieces: "a//b" gives "a", "" and "b". posixToHfs filters them out, hfsToPosix does
// not.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(sep, start);
    if (end == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string swapSeparators(const std::string& name, char from, char to) {
  std::string out = name;
  for (char& c : out) {
    if (c == from) c = to;
  }
  return out;
}

}  // namespace

bool posixToHfs(const std::string& posix, std::string* hfs) {
  if (posix.empty() || posix[0] != '/') return false;
  std::vector<std::string> parts = split(posix.substr(1), '/');
  // Drop empty components ("//", trailing "/").
  std::vector<std::string> names;
  for (const std::string& p : parts) {
    if (!p.empty() && p != ".") names.push_back(p);
  }
  std::string volume = kBootVolumeName;
  size_t first = 0;
  // "/Volumes/Data/a" becomes "Data:a". "/Volumes" alone names no volume, so it stays a folder of
  // the boot volume.
  if (names.size() >= 2 && names[0] == "Volumes") {
    volume = swapSeparators(names[1], ':', '/');
    first = 2;
  }
  std::string out = volume;
  if (first >= names.size()) {
    // A bare volume keeps its colon: "/" becomes "Macintosh HD:".
    out += ':';
  } else {
    for (size_t i = first; i < names.size(); ++i) {
      out += ':';
      out += swapSeparators(names[i], ':', '/');
    }
  }
  *hfs = out;
  return true;
}

bool hfsToPosix(const std::string& hfs, std::string* posix) {
  size_t colon = hfs.find(':');
  if (hfs.empty() || colon == 0) return false;
  // A name without a colon is taken as a volume: "Data" becomes "/Volumes/Data".
  std::string volume = hfs.substr(0, colon == std::string::npos ? hfs.size() : colon);
  std::string rest = colon == std::string::npos ? std::string() : hfs.substr(colon + 1);
  std::string out;
  // For the boot volume the prefix stays empty, so "Macintosh HD:a:b" becomes "/a/b".
  if (volume != kBootVolumeName) out = "/Volumes/" + swapSeparators(volume, '/', ':');
  if (rest.empty()) {
    *posix = out.empty() ? "/" : out;
    return true;
  }
  for (const std::string& name : split(rest, ':')) {
    out += '/';
    out += swapSeparators(name, '/', ':');
  }
  *posix = out;
  return true;
}

}  // namespace comphost
