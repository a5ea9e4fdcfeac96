#include "MacPaths.h"

#include <vector>

// Chosen once for the whole system; the host stand-in and the plug-in use
// the same converter, so both agree on it.
const char* const kMacBootVolumeName = "Macintosh HD";

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// A name with one separator replaced by the other.
std::string swapSeparator(std::string name, char from, char to) {
  for (char& c : name)
    if (c == from) c = to;
  return name;
}

}  // namespace

bool MacHFSToPosix(const std::string& hfs, std::string* posix) {
  if (hfs.empty() || !posix) return false;
  bool relative = hfs[0] == ':';
  std::string rest = relative ? hfs.substr(1) : hfs;
  // ":" alone is the current folder.
  std::vector<std::string> parts;
  if (!rest.empty()) parts = split(rest, ':');
  // A trailing ":" marks a folder; the POSIX form carries no trailing "/".
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();

  std::string out;
  size_t first = 0;
  if (!relative) {
    const std::string& volume = parts[0];
    if (volume.empty()) return false;
    if (volume == kMacBootVolumeName) {
      out = "";
    } else {
      if (volume == "." || volume == "..") return false;
      out = "/Volumes/" + swapSeparator(volume, '/', ':');
    }
    first = 1;
  }
  for (size_t i = first; i < parts.size(); ++i) {
    const std::string& name = parts[i];
    if (name == "." || name == "..") return false;
    std::string component = name.empty() ? std::string("..") : swapSeparator(name, '/', ':');
    if (!out.empty() || !relative) out += "/";
    out += component;
  }
  if (out.empty()) out = relative ? "." : "/";
  *posix = out;
  return true;
}

bool MacPosixToHFS(const std::string& posix, std::string* hfs) {
  if (posix.empty() || posix[0] != '/' || !hfs) return false;
  // ".." stays where it is, as the parent marker of the HFS form (an empty
  // component): the system reads "a/b/.." through whatever "a/b" leads to,
  // so "a/b/../c" names "a/c" only when "b" is a plain folder. Taking away
  // the name before it by its text would make a path through a link name
  // another file than the one the system opens. Only at the root does ".."
  // mean nothing ("/.." is "/"), so there it is dropped.
  std::vector<std::string> names;
  for (const std::string& name : split(posix, '/')) {
    if (name.empty() || name == ".") continue;
    if (name == ".." && names.empty()) continue;
    names.push_back(name);
  }
  std::string out;
  size_t first = 0;
  if (names.size() >= 2 && names[0] == "Volumes" && names[1] != "..") {
    out = swapSeparator(names[1], ':', '/');
    first = 2;
  } else {
    out = kMacBootVolumeName;
  }
  for (size_t i = first; i < names.size(); ++i)
    out += ":" + (names[i] == ".." ? std::string() : swapSeparator(names[i], ':', '/'));
  // A path ending in ".." ends in an empty component; one ":" more keeps it,
  // since a single trailing ":" only marks a folder.
  if (names.size() > first && names.back() == "..") out += ":";
  *hfs = out;
  return true;
}
