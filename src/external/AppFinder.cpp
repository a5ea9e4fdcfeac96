#include "AppFinder.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "MacBundleInfo.h"
#include "PatternGuard.h"

namespace HY {

namespace {

bool copyOut(const std::string& path, char* out, size_t outSize) {
  // A path that does not fit is no answer: a cut path would name another file.
  if (path.size() >= outSize) return false;
  memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

bool nameMatches(const BoundedPattern* regex, const std::string& name) {
  return regex->search(name.c_str());
}

// Folders are entered once each, so links that loop back inside a bundle
// end the walk instead of running it forever.
bool scanDirOnce(const std::string& folder, const BoundedPattern* regex, char* out, size_t outSize,
                 std::set<std::pair<dev_t, ino_t>>* seen) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !seen->insert(std::make_pair(st.st_dev, st.st_ino)).second) return false;
  DIR* d = opendir(folder.c_str());
  if (!d) return false;
  bool found = false;
  while (!found) {
    struct dirent* e = readdir(d);
    if (!e) break;
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string full = folder + "/" + name;
    struct stat es;
    if (stat(full.c_str(), &es) == 0 && S_ISDIR(es.st_mode)) {
      found = scanDirOnce(full, regex, out, outSize, seen);
    } else if (AppFinder::isAnExecutable(full.c_str()) && nameMatches(regex, name)) {
      found = copyOut(full, out, outSize);
    }
  }
  closedir(d);
  return found;
}

}  // namespace

bool AppFinder::isAnExecutable(const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return false;
  return (st.st_mode & S_IXUSR) != 0;
}

bool AppFinder::scanDir(const char* folder, const BoundedPattern* regex, char* out, size_t outSize) {
  if (!folder || !regex || !out || outSize == 0) return false;
  std::set<std::pair<dev_t, ino_t>> seen;
  return scanDirOnce(folder, regex, out, outSize, &seen);
}

bool AppFinder::scanBundleContents(const char* bundle, const BoundedPattern* regex, char* out, size_t outSize) {
  if (!bundle || !regex || !out || outSize == 0) return false;
  std::string exe = MacBundleExecutablePath(bundle);
  if (!exe.empty()) {
    std::string name = exe.substr(exe.rfind('/') + 1);
    if (name.size() <= 1024 && nameMatches(regex, name) && copyOut(exe, out, outSize)) return true;
  }
  return scanDir(bundle, regex, out, outSize);
}

bool AppFinder::findApplicationForExtension(const char* extension, const char* pattern, char* out, size_t outSize) {
  if (!extension || !pattern || !out) return false;
  // A pattern too costly to compile is refused like one that does not compile.
  BoundedPattern regex;
  if (!regex.compile(pattern)) {
    fprintf(stderr, "\nHY::AppFinder: could not compile exe signature expression.");
    fflush(stderr);
    return false;
  }
  // The platform's application database answers by extension directly, so
  // no temporary file of that kind is needed for the question.
  bool found = false;
  std::vector<std::string> apps = MacApplicationsForExtension(extension);
  for (const std::string& app : apps) {
    if (scanBundleContents(app.c_str(), &regex, out, outSize)) {
      found = true;
      break;
    }
  }
  return found;
}

}  // namespace HY
