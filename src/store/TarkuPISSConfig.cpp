/*
 * Loads the global settings file into a record list, lets callers read and change that list in
 * memory, and writes it back whole on Commit. Construction does the load; if the file is missing,
 * the load calls initializePISSConfig, which creates it, opens it through a second object and
 * appends the defaults it lacks. Lines that give no usable record travel beside the list and are
 * written back after it. A file refused while loading blocks Commit, so it is not overwritten with
 * a partial view of its content.
 */
#include "TarkuPISSConfig.h"

#include <fcntl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "TarkuPISSFileIO.h"
#include "Vexo_Logging.h"

namespace {

const char kProductName[] = "Ambrel Pro";
const char kAddMallocFailure[] = "Persistent Storage Configuration - Add malloc failed\n";

// Guards against a load that creates the file which then still cannot be
// read: the constructor and initializePISSConfig would call each other.
thread_local int t_initializing = 0;

// One row of the defaults table; type decides whether text or value is used. A string row with a
// null text stands for a folder path that is only known at run time.
struct DefaultSetting {
  const char* key;
  int type;
  const char* text;  // string defaults; null for the folder defaults
  int32_t value;
};

// The defaults, in the order they are appended.
const DefaultSetting kDefaults[] = {
    {"DirectoryLocationOfFrameCache", kPISSTypeString, nullptr, 0},
    {"DirectoryLocationOfRenderQueue", kPISSTypeString, nullptr, 0},
    {"SizeOfFrameCacheInMB", kPISSTypeInteger, nullptr, 20000},
    {"ShowCacheManagementWarnings", kPISSTypeInteger, nullptr, 1},
    {"AmbrelProSpeculativeMode", kPISSTypeInteger, nullptr, 0},
    {"SpecPreviewAreaToPreview", kPISSTypeInteger, nullptr, 0},
    {"SpecPreviewLoadFramesCache", kPISSTypeInteger, nullptr, 1},
    {"SpecPreviewStoreFramesCache", kPISSTypeInteger, nullptr, 0},
    {"SpecPreviewUseSkipFrames", kPISSTypeInteger, nullptr, 0},
    {"AmbrelProShowStatusPopups", kPISSTypeInteger, nullptr, 1},
    {"SpecPreviewStartFromCurrentTime", kPISSTypeInteger, nullptr, 1},
    {"SpecRenderOutputPath", kPISSTypeString, "null", 0},
    {"SpecRenderRenderSettingsTemplate", kPISSTypeString, "Current Settings", 0},
    {"SpecRenderOutputModuleTemplate", kPISSTypeString, "Lossless", 0},
    {"SpecRenderOutputFilename", kPISSTypeString, "null", 0},
    {"AppLocationOfC4D", kPISSTypeString,
     "/Applications/MAXON/CINEMA 4D R10/CINEMA 4D.app/Contents/MacOS/CINEMA 4D", 0},
};

std::string configPath() {
  std::string root = PISSStoreRootPath();
  return root.empty() ? root : root + TARKU_PISS_CONFIG_FILE;
}

}  // namespace

TarkuPISSConfig::TarkuPISSConfig() : m_valid(1), m_path(nullptr) { load(); }

TarkuPISSConfig::~TarkuPISSConfig() { free(m_path); }

void TarkuPISSConfig::unreadLine(int number, const std::string& line, const char* why) {
  m_unread.keep(m_path, number, line, why);
}

void TarkuPISSConfig::load() {
  std::string path = configPath();
  if (path.empty()) {
    vexo_logError("Cannot find the store folder for '%s'", TARKU_PISS_CONFIG_FILE);
    m_valid = 0;
    return;
  }
  // The path is stored before the open, so it is known even when the file is missing. Without it
  // Commit returns 0.
  m_path = strdup(path.c_str());
  PISSStoreOpen opened = PISSOpenStoreFile(AT_FDCWD, path);
  const bool missing = opened.missing;
  const std::string& why = opened.why;
  FILE* f = opened.file;
  if (!f) {
    vexo_logWarning("Cannot open generic config file '%s' for reading\n", path.c_str());
    m_valid = 0;
    if (!missing) {
      // Something that is no regular file holds the name: it is left as it is.
      m_refused.refuse(path, why);
      return;
    }
    // The object under construction stays invalid and empty even when this call creates the file;
    // a later object reads the new content. Inside initializePISSConfig the counter is above 0, so
    // a file that is still missing ends here and does not recurse.
    if (!t_initializing) initializePISSConfig();
    return;
  }
  // Every line is read. A line that is no usable record stops nothing: it
  // is logged and kept, so that a rewrite of the file keeps it and all
  // that follows it.
  std::string line;
  PISSLineReader reader(f, path, kPISSMaxSettingsFileBytes);
  for (int number = 1; reader.read(&line); ++number) {
    // The splitter writes NUL bytes into line, so the untouched text is copied first for the case
    // that the line must be kept.
    std::string raw = line;
    // A value is a C string: one with a NUL byte would be cut there.
    if (raw.find('\0') != std::string::npos) {
      unreadLine(number, raw, "a NUL byte in it");
      continue;
    }
    char *section, *type, *key, *value;
    int tokens = PISSSplitRecordLine(&line[0], &section, &type, &key, &value);
    int integer = 0;
    if (tokens < 3) {
      unreadLine(number, raw, tokens == 0 ? "no record" : "no type or no key");
    } else if (!strcmp(type, "string")) {
      // An empty value is a record, a null one is not: "default string\tK " is stored, while the
      // same line without its last blank goes to the unread lines.
      if (value)
        appendRecord(section, key, kPISSTypeString, value, 0, kAddMallocFailure);
      else
        unreadLine(number, raw, "no value");
    } else if (!strcmp(type, "int")) {
      if (PISSReadIntegerValue(value, &integer))
        appendRecord(section, key, kPISSTypeInteger, nullptr, integer, kAddMallocFailure);
      else
        unreadLine(number, raw, "no value");
    } else {
      // An unknown type makes the object invalid, but reading goes on and the line is kept, so the
      // records around it stay usable.
      vexo_logWarning("ProcessOutputModuleItem: int type not yet supported\n");
      m_valid = 0;
      unreadLine(number, raw, "unknown type");
    }
  }
  fclose(f);
  // Checked after the loop, when earlier lines may already have become records. Those and the kept
  // lines are dropped together, so the object ends up empty.
  if (reader.refused()) {
    // Taken as unreadable: no record of it is used, and it is never
    // replaced by what this object holds.
    clearRecords();
    m_unread = PISSUnreadLines();
    m_valid = 0;
    m_refused.refuse(reader);
  }
}

int TarkuPISSConfig::IsValid() { return m_valid; }

// Takes no lock and changes nothing: changes stay in this object's memory until Commit.
int TarkuPISSConfig::StartTransaction() { return 1; }

// The names and the value are tested before a record is made, so a refused text leaves the list as
// it was. A null text passes the value test.
int TarkuPISSConfig::Add(const char* section, const char* key, const char* text) {
  if (!PISSIsStorableToken(section) || !PISSIsStorableToken(key) || !PISSIsStorableValue(text)) return 0;
  return appendRecord(section, key, kPISSTypeString, text, 0, kAddMallocFailure);
}

int TarkuPISSConfig::Add(const char* section, const char* key, int value) {
  if (!PISSIsStorableToken(section) || !PISSIsStorableToken(key)) return 0;
  return appendRecord(section, key, kPISSTypeInteger, nullptr, value, kAddMallocFailure);
}

int TarkuPISSConfig::GetItem(char** out, const char* section, const char* key) {
  return copyStringValue(out, section, key);
}

int TarkuPISSConfig::GetItem(int* out, const char* section, const char* key) {
  return readIntValue(out, section, key);
}

// The section and key need no token test here, because they are only compared with existing
// records and not stored.
int TarkuPISSConfig::ChangeItem(const char* section, const char* key, const char* text) {
  if (!PISSIsStorableValue(text)) return 0;
  return changeStringValue(section, key, text);
}

int TarkuPISSConfig::ChangeItem(const char* section, const char* key, int value) {
  return changeIntValue(section, key, value);
}

// Each test comes before the write, so a 0 from any of them leaves the file as it is. Kept lines
// move to the end: a file with record A, a blank line and record B is rewritten as A, B and the
// blank line.
int TarkuPISSConfig::Commit() {
  if (!m_path) return 0;
  if (!m_refused.mayReplace()) return 0;
  std::string text;
  // Nothing is written when a record cannot be: the file keeps its old content.
  if (!formatRecords(&text)) return 0;
  m_unread.appendTo(&text);
  // The bound is tested after the kept lines are added, so it covers the whole text that would be
  // written and that the next load must accept.
  if (!PISSTextWithinBound(text, kPISSMaxSettingsFileBytes, m_path)) return 0;
  if (!PISSWriteFileAtomically(m_path, text)) {
    vexo_logWarning("Commit: Cannot open generic config file '%s' for writing\n", m_path);
    return 0;
  }
  return 1;
}

const char* TarkuPISSConfig::getRootPathToProjectConfigFile() { return m_path ? m_path : ""; }

// An existing file skips the creation and goes straight to the check and the defaults, so repeated
// calls add only what is missing.
void TarkuPISSConfig::initializePISSConfig() {
  std::string path = configPath();
  if (path.empty()) {
    vexo_logError("Unable to create Persistent Storage Config File. %s installation may be corrupt.", kProductName);
    return;
  }
  if (!PISSPathExists(path)) {
    vexo_log("%s Persistent Information Store has not been initialized. Creating Config.", kProductName);
    // The folder must come first, since the file is created inside it; the || stops at the first
    // step that fails.
    if (!PISSCreateDirectoryPath(PISSStoreRootPath().c_str()) || !PISSCreateFileIfMissing(path)) {
      vexo_logError("Unable to create Persistent Storage Config File. %s installation may be corrupt.",
                    kProductName);
      return;
    }
  }
  vexo_log("Validating %s Persisitent Information Store Configuration.", kProductName);

  // The counter is raised only around the constructor, where the load could call back into this
  // function. It is thread_local, so one thread's setup does not hold back another's.
  ++t_initializing;
  TarkuPISSConfig config;
  --t_initializing;
  // No default is added to an invalid configuration. A single line of unknown type is enough to
  // end here, with the file left unchanged.
  if (!config.IsValid()) {
    vexo_logError("%s Persistent information store is invalid!", kProductName);
    return;
  }
  const std::string cacheRoot = PISSDefaultFrameCachePath();
  const std::string queueFolder = PISSDefaultRenderQueuePath();
  for (const DefaultSetting& d : kDefaults) {
    if (d.type == kPISSTypeString) {
      char* existing = nullptr;
      int found = config.GetItem(&existing, TARKU_PISS_DEFAULT_SECTION, d.key);
      // GetItem hands over a malloc'ed copy, needed here only as proof that the setting exists;
      // when nothing was found the pointer is null and free ignores it.
      free(existing);
      if (found) continue;
      const char* text = d.text;
      // Any string row with a null text other than the frame cache one gets the render queue
      // folder, so a further run-time default needs its own case here.
      if (!text) text = !strcmp(d.key, "DirectoryLocationOfFrameCache") ? cacheRoot.c_str() : queueFolder.c_str();
      config.Add(TARKU_PISS_DEFAULT_SECTION, d.key, text);
    } else {
      int existing = 0;
      // The return value tells whether the record exists, not its number, so a stored 0 is kept
      // and not replaced by the default.
      if (config.GetItem(&existing, TARKU_PISS_DEFAULT_SECTION, d.key)) continue;
      config.Add(TARKU_PISS_DEFAULT_SECTION, d.key, static_cast<int>(d.value));
    }
  }
  // All additions are written in one replacement of the file, which also happens when no default
  // was missing.
  config.Commit();
}
