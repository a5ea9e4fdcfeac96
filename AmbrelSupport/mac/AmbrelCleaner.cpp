/*
 * Deletes what the product leaves on disk, by three routes. Logs and settings files are looked up
 * in the folder that calculateLogFilePath reports, store files in storeFolder of each release, and
 * project settings files by walking a folder the caller chose. The walk works through open
 * directory descriptors and goes on while g_shouldRunAPRThread is not 0, so the flag must be set
 * before removeAPRFiles is called. Failures surface differently: removeLogs throws,
 * removeConfigFiles prints to stderr, the walk writes to its log, and the store file removals
 * ignore them.
 */
#include "AmbrelCleaner.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "MacFolders.h"
#include "SupportPackage.h"
#include "TarkuPISSCommon.h"
#include "Vexo_Logging.h"

// Starts at 0, so a sweep begun before somebody sets it ends without reading an entry.
std::atomic<int> g_shouldRunAPRThread(0);

namespace {

const char* const kOlderStoreFolder = "Halcyra Software/AmbrelPro/";
const size_t kMaxPath = 1024;

std::string lowerCase(const char* s) {
  std::string out(s ? s : "");
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

bool endsWith(const std::string& s, const char* tail) {
  const size_t n = strlen(tail);
  // The size test comes first because s.size() - n would wrap round for a text shorter than the
  // tail.
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

void writeSweepLine(FILE* log, const std::string& path, int error) {
  if (!log) return;
  if (error == 0) {
    fprintf(log, "REMOVED - %s \n", path.c_str());
    return;
  }
  const char* text = strerror(error);
  if (text && *text)
    fprintf(log, "ERROR - %s -> %s\n", path.c_str(), text);
  else
    fprintf(log, "ERROR - %s\n", path.c_str());
}

// Sweeps the open folder fd (taken over and closed), whose path is shown as
// folder.
void sweepFolder(int fd, const std::string& folder, bool recurse, FILE* log, int* count) {
  // On success the stream owns fd and closedir releases it; the explicit close is for the failure
  // case.
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  const bool hasSlash = !folder.empty() && folder.back() == '/';
  // Recursive calls test the same flag, so clearing it unwinds all levels, each closing its own
  // folder on the way out.
  while (g_shouldRunAPRThread.load() != 0) {
    struct dirent* e = readdir(dir);
    if (!e) break;
    const char* name = e->d_name;
    const std::string path = folder + (hasSlash ? "" : "/") + name;
    // A skipped folder takes everything below it along. As each level lengthens the path, this
    // limit also bounds the recursion depth and the number of open folders.
    if (path.size() >= kMaxPath) continue;
    bool isDir;
    // Some file systems do not report a type while listing, so it is asked for here. A link counts
    // as a non-folder, and so does an entry whose status cannot be read.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    } else {
      isDir = e->d_type == DT_DIR;
    }
    if (isDir && recurse) {
      if (g_shouldRunAPRThread.load() == 0) break;
      // Besides hidden folders this skips "." and "..", which would otherwise send the recursion
      // round in circles or up out of the chosen folder.
      if (name[0] == '.') continue;
      // Never through a link: a folder replaced by one since the listing is
      // not entered.
      int sub = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) sweepFolder(sub, path, recurse, log, count);
      continue;
    }
    if (!AmbrelCleaner::isProjectSettingsFileName(name)) continue;
    // An empty folder of that name goes too (recurse off), a full one stays.
    int rc = unlinkat(dirfd(dir), name, isDir ? AT_REMOVEDIR : 0);
    // The entry may be a folder after all, when its status could not be read or it was replaced
    // since the listing; it then gets a second try as an empty folder.
    if (rc != 0 && !isDir && errno == EISDIR) rc = unlinkat(dirfd(dir), name, AT_REMOVEDIR);
    // errno is saved at once, since the log writing that follows may change it.
    const int error = rc == 0 ? 0 : errno;
    if (rc == 0 && count) ++*count;
    writeSweepLine(log, path, error);
  }
  closedir(dir);
}

}  // namespace

const char* const AmbrelCleaner::kMemoryPreferenceNote = "AmbrelProMemoryPreference.txt";

bool AmbrelCleaner::isLogFileName(const char* name) {
  // The note must be ruled out first: its name contains "ambrel" and ends in "txt", so the tests
  // below would take it for a log.
  if (!name || strcasecmp(name, kMemoryPreferenceNote) == 0) return false;
  const std::string lower = lowerCase(name);
  if (lower.find("ambpro") == std::string::npos && lower.find("ambrel") == std::string::npos) return false;
  // The tails carry no dot, so "ambrel.log" and "ambrel_log" both match.
  return endsWith(lower, "log") || endsWith(lower, "txt");
}

bool AmbrelCleaner::isProjectSettingsFileName(const char* name) {
  return name && (strcasecmp(name, ".AmbrelPro2ProjectConfig.apr") == 0 ||
                  strcasecmp(name, ".AmbrelProProjectConfig.apr") == 0);
}

bool AmbrelCleaner::getPathToLogs(char* buffer, size_t size) {
  if (!buffer || size < 2) return false;
  calculateLogFilePath(buffer, static_cast<int>(size), "");
  return buffer[0] != 0;
}

std::string AmbrelCleaner::settingsFolder() {
  // The settings files lie beside the logs.
  char buffer[kMaxPath] = {0};
  calculateLogFilePath(buffer, sizeof buffer, "");
  std::string folder(buffer);
  if (!folder.empty() && folder.back() != '/') folder += "/";
  return folder;
}

std::string AmbrelCleaner::storeFolder(int release) {
  const std::string support = MacFolderPath(kMacApplicationSupportFolder, false);
  if (support.empty()) return std::string();
  // Any release other than 1 gets the current vendor folder.
  return support + "/" + (release == 1 ? kOlderStoreFolder : AMBRELPRO_STORE_VENDOR_FOLDER);
}

int AmbrelCleaner::removeLogs() {
  char buffer[kMaxPath] = {0};
  if (!getPathToLogs(buffer, sizeof buffer)) throw AmbrelCleanerException("Could not acquire log path.");
  std::string folder(buffer);
  if (folder.back() != '/') folder += "/";
  DIR* dir = opendir(folder.c_str());
  if (!dir) throw AmbrelCleanerException("Could not open \"" + folder + "\" for directory listing.");
  // Names are collected first, so the folder is not changed while it is being read, and it is
  // already closed if a removal throws.
  std::vector<std::string> names;
  while (struct dirent* e = readdir(dir))
    if (isLogFileName(e->d_name)) names.push_back(e->d_name);
  closedir(dir);
  for (const std::string& n : names) {
    const std::string path = folder + n;
    if (remove(path.c_str()) != 0) {
      // The reason is copied before fprintf, which may change errno.
      const std::string reason = strerror(errno);
      fprintf(stderr, "\nTrying to delete: %s", path.c_str());
      throw AmbrelCleanerException("Could not delete " + path + "\n" + reason + ".");
    }
  }
  // Reached only when no removal failed, so the number selected is also the number removed.
  return static_cast<int>(names.size());
}

int AmbrelCleaner::removeConfigFiles() {
  const std::string folder = settingsFolder();
  int removed = 0;
  for (const char* name : {"ambrel.cfg", "AmbrelPro2.cfg"}) {
    // A file that was never there counts as not deleted and gets the message too. Without the test
    // for an empty folder, the bare name would be looked up in the working directory.
    if (!folder.empty() && unlink((folder + name).c_str()) == 0)
      ++removed;
    else
      fprintf(stderr, "\n%s not deleted.", name);
  }
  fprintf(stderr, "\n%d config files deleted.", removed);
  return removed;
}

void AmbrelCleaner::removePISSConfig() {
  for (int release : {1, 2}) {
    const std::string root = storeFolder(release);
    // The result is ignored, so a release without this file passes silently.
    if (!root.empty()) unlink((root + "Config.txt").c_str());
  }
}

void AmbrelCleaner::removeFrameRegistry() {
  for (int release : {1, 2}) {
    const std::string root = storeFolder(release);
    if (!root.empty()) unlink((root + AMBRELPRO_STORE_REGISTRY_FILE).c_str());
  }
}

int AmbrelCleaner::removeCacheFiles() {
  int count = 0;
  for (int release : {2, 1}) {
    const std::string root = storeFolder(release);
    if (!root.empty()) count += SupportPackage::killDirectory((root + AMBRELPRO_STORE_FRAME_CACHE_FOLDER).c_str());
  }
  return count;
}

int AmbrelCleaner::removeRenderQueueFiles(__e_ambrel_versions release) {
  (void)release;
  int count = 0;
  for (int r : {2, 1}) {
    const std::string root = storeFolder(r);
    if (!root.empty()) count += SupportPackage::killDirectory((root + AMBRELPRO_STORE_RENDER_QUEUE_FOLDER).c_str());
  }
  return count;
}

bool AmbrelCleaner::removeAPRFiles(const char* folder, bool recurse, FILE* log, int* count) {
  if (!folder || !*folder) return false;
  // The folder the user chose may itself be reached through a link; nothing
  // below it is.
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened still gives true, with *count unchanged: the answer tells
  // whether a folder was named, not whether it was swept.
  if (fd < 0) return true;
  sweepFolder(fd, folder, recurse, log, count);
  return true;
}
