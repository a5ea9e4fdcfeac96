/*
 * Turns a folder kind into a path, taken from environment variables or from defaults, and makes
 * the folder on request. MacFolderPath does the choosing and reports failure as an empty string;
 * MacFindFolder wraps it for callers with a fixed buffer and error codes. The temporary folder
 * takes its own route with checks of owner and mode, because its parent may be shared with other
 * users.
 */
#include "MacFolders.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An empty or relative value counts as unset, so the result doesn't depend on the working
// directory.
std::string envOr(const char* name, const std::string& fallback) {
  const char* v = getenv(name);
  if (v && *v == '/') return v;
  return fallback;
}

std::string stripTrailingSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The private temporary folder: $TMPDIR itself when it is already private
// to us, otherwise a folder of our own inside it (or inside /tmp).
std::string temporaryFolder(bool create) {
  const char* t = getenv("TMPDIR");
  std::string base = (t && *t == '/') ? stripTrailingSlashes(t) : std::string("/tmp");
  if (t && *t == '/') {
    if (MacIsPrivateFolder(base)) return base;
    if (create) {
      struct stat st;
      // $TMPDIR is made only when nothing is there yet. One that exists but is open to others
      // keeps its mode, and a folder inside it is used instead.
      if (lstat(base.c_str(), &st) != 0 && errno == ENOENT && MacMakeFolders(base, 0700) &&
          MacIsPrivateFolder(base))
        return base;
    }
  }
  std::string own = base + "/ambrel-" + std::to_string(static_cast<unsigned long>(getuid()));
  struct stat st;
  if (lstat(own.c_str(), &st) != 0) {
    if (!create || errno != ENOENT) return std::string();
    // Another process of the same user may make the folder between the two calls, so EEXIST is
    // accepted and the second lstat examines what is there now.
    if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
    if (lstat(own.c_str(), &st) != 0) return std::string();
  }
  // lstat doesn't follow links, so a link put in this place is refused. The owner is checked
  // before chmod tightens the mode: 0755 & 077 is 055, so such a folder is set to 0700.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return std::string();
  if ((st.st_mode & 077) != 0 && chmod(own.c_str(), 0700) != 0) return std::string();
  return own;
}

// The first absolute folder of $XDG_CONFIG_DIRS, else /etc/xdg; empty when
// that folder is not there.
std::string localPreferencesFolder() {
  std::string path = "/etc/xdg";
  if (const char* dirs = getenv("XDG_CONFIG_DIRS")) {
    std::string all = dirs;
    size_t start = 0;
    while (start < all.size()) {
      size_t colon = all.find(':', start);
      std::string one = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!one.empty() && one[0] == '/') {
        // The first absolute entry decides, even if it doesn't exist; later ones are not tried.
        path = stripTrailingSlashes(one);
        break;
      }
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
  return path;
}

}  // namespace

std::string MacHomeFolder() {
  const char* h = getenv("HOME");
  if (h && *h == '/') return stripTrailingSlashes(h);
  struct passwd pw;
  struct passwd* res = nullptr;
  char buf[4096];
  // A zero result with a null res means the user has no entry, so both are tested.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir)
    return stripTrailingSlashes(res->pw_dir);
  return "/";
}

bool MacMakeFolders(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t pos = 0;
  // The search starts after the leading "/", so "/a/b/c" makes "/a" and "/a/b" here and the full
  // path below. Parents that exist already give EEXIST and are left as they are.
  while ((pos = path.find('/', pos + 1)) != std::string::npos) {
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MacIsPrivateFolder(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

std::string MacFolderPath(MacFolderKind kind, bool create) {
  std::string path;
  switch (kind) {
    case kMacPreferencesFolder:
      path = stripTrailingSlashes(envOr("XDG_CONFIG_HOME", MacHomeFolder() + "/.config"));
      break;
    case kMacApplicationSupportFolder:
      path = stripTrailingSlashes(envOr("XDG_DATA_HOME", MacHomeFolder() + "/.local/share"));
      break;
    case kMacDesktopFolder:
      path = stripTrailingSlashes(envOr("XDG_DESKTOP_DIR", MacHomeFolder() + "/Desktop"));
      break;
    case kMacTemporaryFolder:
      // Returns early because the general creation step below would skip the privacy checks.
      return temporaryFolder(create);
    case kMacLocalPreferencesFolder:
      return localPreferencesFolder();
  }
  if (create && !MacMakeFolders(path)) return std::string();
  return path;
}

int MacFindFolder(MacFolderKind kind, bool create, char* out, size_t size) {
  if (!out || size == 0) return kMacBufferTooSmallErr;
  // From here on, each failure leaves the caller an empty string.
  out[0] = 0;
  std::string path = MacFolderPath(kind, create);
  if (path.empty()) return kind == kMacTemporaryFolder ? kMacPermissionErr : kMacFileNotFoundErr;
  if (!create) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kMacFileNotFoundErr;
  }
  // The extra byte is for the NUL: a path of 10 characters needs a size of 11.
  if (path.size() + 1 > size) return kMacBufferTooSmallErr;
  memcpy(out, path.c_str(), path.size() + 1);
  return kMacNoErr;
}
