#include "VexoConfig.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "MacFolders.h"
#include "TarkuLowLevelPlatformInfo.h"
#include "VexoSafeFiles.h"
#include "Vexo_Logging.h"

namespace {

// Lines are read in pieces of at most this many characters.
const int kLinePiece = 255;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// One line as read (a piece of at most kLinePiece characters, its final
// "\n" removed): the start of its content after leading blanks, or null
// for an empty or comment line.
const char* settingText(char* line) {
  size_t n = strlen(line);
  if (n > 0 && line[n - 1] == '\n') line[n - 1] = 0;
  const char* p = line;
  while (*p && isBlank(*p)) ++p;
  if (*p == 0 || *p == '#' || *p == ';') return nullptr;
  return p;
}

// Whether a line's content (from settingText) is key's line: it begins
// with the key's characters.
bool matchesKey(const char* content, const char* key) { return strncmp(content, key, strlen(key)) == 0; }

// Finds the first line of f that begins with key (after leading blanks,
// skipping empty and comment lines) and copies what follows its first "="
// (blanks after it skipped) into destination, which holds
// kLinePiece + 1 bytes.
bool findSetting(FILE* f, const char* key, char* destination) {
  char line[kLinePiece + 1];
  while (fgets(line, sizeof line, f)) {
    const char* p = settingText(line);
    if (!p || !matchesKey(p, key)) continue;
    const char* value = "";
    const char* eq = strchr(p, '=');
    if (eq) {
      value = eq + 1;
      while (*value && isBlank(*value)) ++value;
    }
    memcpy(destination, value, strlen(value) + 1);
    return true;
  }
  return false;
}

// A line of the file as the reading rules see it: the pieces it is read
// in, and whether any of them is the line a key is read from.
struct FileLine {
  int number = 0;
  std::string start;     // the first piece's content (empty: blank or comment)
  size_t pieces = 0;     // more than one: longer than kLinePiece characters
  bool used = false;     // some key is read from one of its pieces
};

// Reads text with the reading rules and reports, per line, what the load
// takes from it: keys are matched against every piece in order, and the
// first matching piece of each key is the one its value comes from.
std::vector<FileLine> readLines(const std::string& text, const std::vector<std::string>& keys) {
  std::vector<FileLine> lines;
  std::vector<std::pair<size_t, std::string>> pieces;  // (line index, content) of non-comment pieces
  FILE* f = text.empty() ? nullptr : fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (!f) return lines;
  char buffer[kLinePiece + 1];
  bool continues = false;
  while (fgets(buffer, sizeof buffer, f)) {
    const bool complete = strchr(buffer, '\n') != nullptr;
    if (!continues) {
      FileLine line;
      line.number = static_cast<int>(lines.size()) + 1;
      lines.push_back(line);
    }
    FileLine& line = lines.back();
    // A line of exactly kLinePiece characters leaves only its "\n" for a
    // second piece: nothing of it is lost.
    if (continues && strcmp(buffer, "\n") == 0) {
      continues = false;
      continue;
    }
    const bool first = line.pieces++ == 0;
    if (const char* p = settingText(buffer)) {
      if (first) line.start = p;
      pieces.emplace_back(lines.size() - 1, p);
    }
    continues = !complete;
  }
  fclose(f);
  for (const std::string& key : keys) {
    for (const auto& piece : pieces) {
      if (!matchesKey(piece.second.c_str(), key.c_str())) continue;
      lines[piece.first].used = true;
      break;
    }
  }
  return lines;
}

const char kRule[] = "# ----------------------------------";  // "# " and 34 "-"

// Where the rewrite of the settings file at path goes (*target) and the new
// file's mode. The file itself, or, when path is a symbolic link to a
// regular file of the user's own, that file: the link stays as the user
// made it. A link to anything else (a file of another user, a folder, a
// missing file) is replaced by a regular file at path, as before. The new
// file keeps the exact mode of the user's file it replaces, 0600 for a new
// one, whatever the umask; *group (when given) gets the group it keeps
// (that file's; -1 for a new file: the writer's own).
// False when that file is one the user made read-only (no write permission
// for its owner): it is not replaced.
bool findWritePlace(const std::string& path, std::string* target, mode_t* mode, gid_t* group = nullptr) {
  *target = path;
  *mode = 0600;
  if (group) *group = gid_t(-1);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return true;
  const uid_t me = geteuid();
  if (S_ISLNK(st.st_mode)) {
    struct stat to;
    if (stat(path.c_str(), &to) != 0 || !S_ISREG(to.st_mode) || to.st_uid != me) return true;
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return true;
    *target = resolved;
    free(resolved);
    st = to;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != me) return true;
  if (!(st.st_mode & S_IWUSR)) return false;
  *mode = st.st_mode & 07777;
  if (group) *group = st.st_gid;
  return true;
}

// The number of instances for a setting of "automatic" or
// "dedicatedEncoder" (dedicated true).
int instancesFor(bool dedicated, int cpus, unsigned ramMB) {
  if (cpus <= 1) return 2;
  bool smallMemory = cpus > 2 && ramMB <= 2560;
  if (dedicated) return smallMemory ? cpus - 2 : cpus;
  return smallMemory ? cpus - 1 : cpus + 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Vexo_ConfigEntry

Vexo_ConfigEntry::Vexo_ConfigEntry() {}

Vexo_ConfigEntry::Vexo_ConfigEntry(const char* key, const char* value, bool flag)
    : m_key(key ? key : ""), m_value(value ? value : "") {}

Vexo_ConfigEntry::~Vexo_ConfigEntry() {}

void Vexo_ConfigEntry::setKey(char const* key) { m_key = key ? key : ""; }

void Vexo_ConfigEntry::setValue(char const* value) { m_value = value ? value : ""; }

// ---------------------------------------------------------------------------
// VexoConfig

VexoConfig::VexoConfig(char const* directory, char const* fileName) : m_file(nullptr) {
  (void)directory;
  Vexo_MutexLocker guard(&m_lock);
  populateConfigDefaults();
  createConfigFileName(fileName);
  createConfigDefaults();

  m_file = m_path.empty() ? nullptr : fopen(m_path.c_str(), "r");
  if (m_file) {
    vexo_log("Config file found: %s.", m_path.c_str());
    char version[1024];
    memset(version, 0, sizeof version);
    getValueXLocked(VEXO_CONFIG_VERSION_KEY, version);
    if (strncmp(version, VEXO_CONFIG_VERSION, 3) == 0) {
      closeFile();
      loadConfigFile();
    } else {
      vexo_log("The present config file had the wrong version, deleting it and making a new one");
      closeFile();
      std::string target;
      mode_t mode = 0;
      if (!findWritePlace(m_path, &target, &mode)) {
        // A file the user made read-only is not replaced (nor copied at
        // every start): the defaults are in force for this process.
        vexo_logError("Unable to store config file: %s.", m_path.c_str());
        vexo_logWarning("VexoConfig: %s is read-only; it is left as it is", m_path.c_str());
      } else {
        // Every setting goes back to "default": the user's file stays beside
        // the new one, so that nothing stored is lost.
        std::string kept = keepOldConfigFile();
        if (!kept.empty())
          vexo_logWarning("VexoConfig: every setting was reset to default; the previous file is kept as %s",
                          kept.c_str());
        else
          vexo_logError("VexoConfig: every setting was reset to default; the previous file could not be kept");
        createNewConfigFile();
      }
    }
  } else {
    createNewConfigFile();
  }
  closeFile();
  vexo_logDev("End of VexoConfig::VexoConfig()");
}

VexoConfig::~VexoConfig() {
  Vexo_MutexLocker guard(&m_lock);
  closeFile();
  m_entries.clear();
  m_defaults.clear();
}

void VexoConfig::closeFile() {
  if (m_file) {
    fclose(m_file);
    m_file = nullptr;
  }
}

bool VexoConfig::createConfigFileName(char const* fileName) {
  m_path.clear();
  char folder[VEXO_CONFIG_PATH_SIZE];
  int err = MacFindFolder(kMacPreferencesFolder, true, folder, sizeof folder);
  std::string base;
  if (err == kMacNoErr) {
    base = folder;
  } else {
    vexo_logError("VexoConfig::createConfigFileName: FSFindFolder failed (%d)", err);
    const char* home = getenv("HOME");
    base = home ? std::string(home) + "/Library/Preferences" : MacFolderPath(kMacTemporaryFolder, true);
  }
  std::string halcyra = base + "/Halcyra";
  TarkuLowLevelPlatformInfo::createDirectory(halcyra.c_str(), nullptr);
  std::string ambrel = halcyra + "/Ambrel";
  TarkuLowLevelPlatformInfo::createDirectory(ambrel.c_str(), nullptr);
  std::string path = ambrel + "/" + (fileName ? fileName : "");
  if (base.empty() || !fileName || !*fileName || path.size() >= VEXO_CONFIG_PATH_SIZE) {
    vexo_logError("VexoConfig::createConfigFileName: no usable path for the config file (%s)",
                  path.c_str());
    return false;
  }
  m_path = path;
  return true;
}

void VexoConfig::createConfigDefaults() {
  for (const auto& d : m_defaults)
    m_entries[d.first] = Vexo_ConfigEntry(d.first.c_str(), "default", true);
}

void VexoConfig::loadConfigFile() {
  for (const auto& d : m_defaults) {
    char value[kLinePiece + 1];
    memset(value, 0, sizeof value);
    if (getValueXLocked(d.first.c_str(), value))
      m_entries[d.first] = Vexo_ConfigEntry(d.first.c_str(), value, true);
  }
  closeFile();
  checkForUnreadLines();
}

// The next write replaces the file with what was loaded: a line no key was
// read from, or a value longer than a line piece, would be gone. Such
// lines are logged here, and the file's text is held so that the next
// write keeps it beside the new file first.
void VexoConfig::checkForUnreadLines() {
  m_unreadText.clear();
  std::string text;
  if (!readWholeFile(m_path, &text)) return;
  std::vector<std::string> keys{VEXO_CONFIG_VERSION_KEY};
  for (const auto& d : m_defaults) keys.push_back(d.first);
  bool damaged = false;
  for (const FileLine& line : readLines(text, keys)) {
    if (line.start.empty()) continue;  // blank or comment
    // The log names the line by what stands before its "=", never by its
    // value; a line without "=" (a damaged line, which may hold anything)
    // by its number alone.
    const size_t eq = line.start.find('=');
    const std::string name =
        eq == std::string::npos ? std::string() : " [" + line.start.substr(0, std::min<size_t>(eq, 64)) + "]";
    if (!line.used) {
      vexo_logWarning("VexoConfig: line %d of %s is not read as a setting; the next write drops it%s",
                      line.number, m_path.c_str(), name.c_str());
      damaged = true;
    } else if (line.pieces > 1) {
      vexo_logWarning("VexoConfig: line %d of %s is longer than %d characters; only its first %d are read%s",
                      line.number, m_path.c_str(), kLinePiece, kLinePiece, name.c_str());
      damaged = true;
    }
  }
  // A value is read as a C string: a line with a NUL byte would be cut
  // there by the next write.
  for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', text.find('\n', at))) {
    const long number = static_cast<long>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n')) + 1;
    vexo_logWarning("VexoConfig: line %ld of %s holds a NUL byte; only what stands before it is read",
                    number, m_path.c_str());
    damaged = true;
    if (text.find('\n', at) == std::string::npos) break;
  }
  if (damaged) m_unreadText = text;
}

bool VexoConfig::toFile(FILE* file) {
  bool ok = fprintf(file, "%s=%s\n", VEXO_CONFIG_VERSION_KEY, VEXO_CONFIG_VERSION) > 0;
  ok = ok && fputs("#\n# Halcyra Software Ambrel Pro Configuration.\n", file) >= 0;
  ok = ok && fputs("#\n# Warning - Do not edit by hand.\n", file) >= 0;
  ok = ok && fprintf(file, "%s\n", kRule) > 0;
  ok = ok && fputs("# Defaults:\n", file) >= 0;
  for (const auto& d : m_defaults)
    ok = ok && fprintf(file, "#      %s=%s\n", d.first.c_str(), d.second.c_str()) > 0;
  ok = ok && fprintf(file, "%s\n\n", kRule) > 0;
  for (const auto& e : m_entries)
    ok = ok && fprintf(file, "%s=%s\n", e.second.getKey(), e.second.getValue()) > 0;
  return ok;
}

// Writes the whole file into a new file beside it (beside the link's
// target, for a link to the user's own file; in a private folder of its
// own) and renames that into place, syncing the file before and the folder
// after the rename: no reader ever sees a partial file, a failed write, a
// kill or a power loss leaves the old file or the whole new one, and
// nothing is ever written through a link.
int VexoConfig::createNewConfigFile() {
  closeFile();
  if (m_path.empty()) {
    vexo_logError("Unable to store config file: %s.", m_path.c_str());
    return -1;
  }
  std::string target;
  mode_t mode = 0600;
  gid_t group = gid_t(-1);
  if (!findWritePlace(m_path, &target, &mode, &group)) {
    vexo_logError("Unable to store config file: %s.", m_path.c_str());
    vexo_logWarning("VexoConfig: %s is read-only; it is left as it is", m_path.c_str());
    return -1;
  }
  if (!m_unreadText.empty()) {
    // The file as it was loaded stays beside the new one: the lines that
    // were not read whole are not lost.
    const std::string kept = keepOldConfigText(m_unreadText);
    if (!kept.empty())
      vexo_logWarning("VexoConfig: %s held lines that were not read whole; the previous file is kept as %s",
                      m_path.c_str(), kept.c_str());
    else
      vexo_logError("VexoConfig: %s held lines that were not read whole; the previous file could not be kept",
                    m_path.c_str());
    m_unreadText.clear();
  }
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  bool ok = f && toFile(f);
  if (f) ok = fclose(f) == 0 && ok;
  std::string folderPath, name;
  int folder = -1;
  if (ok && VexoSafeFiles::splitPath(target, &folderPath, &name))
    folder = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A link's target is written only while it is still the user's own file.
  ok = ok && folder >= 0 &&
       (target == m_path || VexoSafeFiles::isOwnRegularFileAt(folder, name.c_str(), geteuid()));
  if (ok) {
    // The replaced file's exact mode and its group, as for the project
    // (the umask would take bits away from a mode given at the making).
    std::unique_ptr<VexoSafeFiles::NewFile> file = VexoSafeFiles::NewFile::make(folder, name, 0600);
    struct stat kept;
    ok = file != nullptr && fstat(file->fd(), &kept) == 0;
    if (ok) {
      kept.st_mode = mode;
      if (group != gid_t(-1)) kept.st_gid = group;
      ok = file->takeGroupAndModeOf(kept) && VexoSafeFiles::writeAll(file->fd(), text, size) && file->putInPlace();
    }
  }
  if (folder >= 0) close(folder);
  free(text);
  if (ok) return 0;
  vexo_logError("Unable to store config file: %s.", m_path.c_str());
  return -1;
}

bool VexoConfig::readWholeFile(const std::string& path, std::string* contents) {
  contents->clear();
  FILE* in = path.empty() ? nullptr : fopen(path.c_str(), "rb");
  if (!in) return false;
  char block[4096];
  size_t n;
  while ((n = fread(block, 1, sizeof block, in)) > 0) contents->append(block, n);
  bool readOk = ferror(in) == 0;
  fclose(in);
  return readOk;
}

std::string VexoConfig::keepOldConfigFile() {
  std::string contents;
  if (!readWholeFile(m_path, &contents)) return "";
  return keepOldConfigText(contents);
}

std::string VexoConfig::keepOldConfigText(const std::string& contents) {
  if (m_path.empty()) return "";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string kept = m_path + ".old";
    if (attempt > 0) kept += "." + std::to_string(attempt);
    // A new file only: an earlier kept file is never overwritten.
    int fd = open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return "";
    }
    bool ok = true;
    for (size_t at = 0; ok && at < contents.size();) {
      ssize_t w = write(fd, contents.data() + at, contents.size() - at);
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) at += static_cast<size_t>(w);
    }
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok) return kept;
    unlink(kept.c_str());
    return "";
  }
  return "";
}

int VexoConfig::writeToDisk() {
  Vexo_MutexLocker guard(&m_lock);
  return createNewConfigFile();
}

bool VexoConfig::getValueXLocked(char const* key, char* destination) {
  closeFile();
  if (!m_path.empty()) m_file = fopen(m_path.c_str(), "r");
  if (!m_file || !key || !destination) {
    vexo_log("VexoConfig::getValueX() - NULL values encountered.");
    closeFile();
    return false;
  }
  bool found = findSetting(m_file, key, destination);
  closeFile();
  return found;
}

bool VexoConfig::getValueX(char const* key, char* destination) {
  Vexo_MutexLocker guard(&m_lock);
  return getValueXLocked(key, destination);
}

bool VexoConfig::getValueLocked(char const* key, char* destination, size_t size) {
  if (!key || !destination) return false;
  auto entry = m_entries.find(key);
  if (entry == m_entries.end()) return false;
  const char* value = entry->second.getValue();
  if (strncmp(value, "default", 7) == 0) {
    auto d = m_defaults.find(key);
    if (d == m_defaults.end()) return false;
    value = d->second.c_str();
  }
  size_t length = strlen(value);
  if (length + 1 > size) {
    vexo_logError("VexoConfig::getValue: the value of %s (%zu characters) does not fit %zu bytes",
                  key, length, size);
    return false;
  }
  memcpy(destination, value, length + 1);
  return true;
}

bool VexoConfig::getValue(char const* key, char* destination, size_t size) {
  Vexo_MutexLocker guard(&m_lock);
  return getValueLocked(key, destination, size);
}

bool VexoConfig::getValue(char const* key, char* destination) {
  return getValue(key, destination, VEXO_CONFIG_VALUE_SIZE);
}

bool VexoConfig::getValue(char const* key, int* value) {
  char text[VEXO_CONFIG_VALUE_SIZE];
  if (!value || !getValue(key, text, sizeof text)) return false;
  *value = atoi(text);
  return true;
}

bool VexoConfig::getValue(char const* key, bool* value) {
  int number = 0;
  if (!value || !getValue(key, &number)) return false;
  *value = number != 0;
  return true;
}

bool VexoConfig::setValueLocked(char const* key, char const* value) {
  if (!key || !value) return false;
  size_t keyLength = strlen(key);
  size_t valueLength = strlen(value);
  if (keyLength == 0 || strpbrk(key, "=\r\n") || strpbrk(value, "\r\n") ||
      keyLength + 1 + valueLength > static_cast<size_t>(kLinePiece)) {
    vexo_logError("VexoConfig::setValue: refused a value for %s that the config file cannot hold",
                  key);
    return false;
  }
  m_entries[key] = Vexo_ConfigEntry(key, value, true);
  return true;
}

bool VexoConfig::setValue(char const* key, char const* value) {
  Vexo_MutexLocker guard(&m_lock);
  return setValueLocked(key, value);
}

std::string VexoConfig::getFilePath() {
  Vexo_MutexLocker guard(&m_lock);
  return m_path;
}

int VexoConfig::getNumProcesses() {
  return getNumProcesses(TarkuLowLevelPlatformInfo::getNumberOfCPUs(),
                         TarkuLowLevelPlatformInfo::getTotalRAM());
}

int VexoConfig::getNumProcesses(int cpus, unsigned ramMB) {
  Vexo_MutexLocker guard(&m_lock);
  char setting[VEXO_CONFIG_VALUE_SIZE];
  memset(setting, 0, sizeof setting);
  if (!getValueLocked("ambrel.processes", setting, sizeof setting)) {
    vexo_log("Could not determine the proper number of processes to start. So using: %d", 2);
    return 2;
  }
  if (strncmp(setting, "automatic", 9) == 0) return instancesFor(false, cpus, ramMB);
  if (strncmp(setting, "dedicatedEncoder", 16) == 0) return instancesFor(true, cpus, ramMB);
  int number = atoi(setting);
  if (number >= 1) return number;
  setValueLocked("ambrel.processes", "automatic");
  createNewConfigFile();
  return instancesFor(false, cpus, ramMB);
}
