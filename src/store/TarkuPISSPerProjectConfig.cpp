/*
 * Loads, edits and rewrites the settings file in a project's folder. The file is reached either by
 * path or through a held folder descriptor, and m_folder decides in openFile and Commit which
 * calls are used. load checks the version line, then turns each later line into a record or keeps
 * it verbatim. The calls that take a key hash it to a section name and hand the work to the base
 * class. What load found steers Commit: m_refused blocks it, while m_unreadFile makes it keep the
 * old file beside before writing.
 */
#include "TarkuPISSPerProjectConfig.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TarkuPISSFileIO.h"
#include "TarkuPISSMD5.h"
#include "Vexo_Logging.h"

// With a null, empty or too long folder the object has no m_path: nothing is loaded, records can
// still be added in memory, and Commit returns 0 with whyNotWritten empty.
TarkuPISSPerProjectConfig::TarkuPISSPerProjectConfig(const char* projectFolder)
    : m_projectFolder(nullptr), m_path(nullptr) {
  if (!projectFolder) {
    vexo_logWarning("PerProjectConfig::PerProjectConfig : pathToProject set to null.\n");
    return;
  }
  if (!*projectFolder) {
    vexo_logWarning("PerProjectConfig::PerProjectConfig : pathToProject has length 0.\n");
    return;
  }
  m_projectFolder = strdup(projectFolder);
  std::string path = projectFolder;
  // "/a/b" and "/a/b/" thus lead to the same file path.
  if (path.back() != '/') path += '/';
  path += TARKU_PISS_PROJECT_CONFIG_FILE;
  if (path.size() > kPISSMaxPathLength) {
    // A cut path would name another project's file: refuse it.
    vexo_logError("PerProjectConfig::PerProjectConfig : pathToProject is too long: %s", projectFolder);
    return;
  }
  m_path = strdup(path.c_str());
  load();
}

TarkuPISSPerProjectConfig::TarkuPISSPerProjectConfig(int folder, const char* shownFolder)
    : m_projectFolder(nullptr), m_path(nullptr) {
  if (!shownFolder) shownFolder = "";
  // The duplicate is the object's own, so the caller may close its descriptor at any time. It is
  // also marked close-on-exec, so a program started by exec does not inherit it.
  m_folder = folder < 0 ? -1 : fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (m_folder < 0) {
    vexo_logWarning("PerProjectConfig::PerProjectConfig : the folder '%s' is not open.\n", shownFolder);
    return;
  }
  m_projectFolder = strdup(shownFolder);
  // Here the path serves messages and getPathToProjectConfigFile; the file calls work on the held
  // folder and the bare file name. It must still be set, since Commit takes a null m_path to mean
  // there is no file.
  std::string path = shownFolder;
  if (path.empty() || path.back() != '/') path += '/';
  path += TARKU_PISS_PROJECT_CONFIG_FILE;
  m_path = strdup(path.c_str());
  load();
}

TarkuPISSPerProjectConfig::~TarkuPISSPerProjectConfig() {
  // m_folder stays -1 in the path form, so only a descriptor duplicated by the constructor is
  // closed.
  if (m_folder >= 0) close(m_folder);
  free(m_projectFolder);
  free(m_path);
}

FILE* TarkuPISSPerProjectConfig::openFile() {
  // Another user may put anything at the name beside a project: the open
  // never waits (a FIFO) and takes a regular file only; the folder form
  // also never follows a link there, the path form only one of the user.
  PISSStoreOpen opened = m_folder >= 0 ? PISSOpenStoreFile(m_folder, TARKU_PISS_PROJECT_CONFIG_FILE, kStoreFileNoLinks)
                                       : PISSOpenStoreFile(AT_FDCWD, m_path);
  // A missing file is no refusal: the object starts empty and Commit may create the file.
  if (!opened && !opened.missing) m_refused.refuse(m_path, opened.why);
  return opened.file;
}

void TarkuPISSPerProjectConfig::load() {
  FILE* f = openFile();
  if (!f) return;
  std::string line;
  PISSLineReader reader(f, m_path, kPISSMaxSettingsFileBytes);
  // No first line means either an empty file, which leaves an empty object, or a line the reader
  // refused; refuseIfPastBounds tells the two apart.
  if (!reader.read(&line)) {
    fclose(f);
    refuseIfPastBounds(reader);
    return;
  }
  // An empty first line skips the version check, and the lines after it are still read as records.
  if (!line.empty()) {
    if (line.compare(0, 10, "apr-versio") != 0) {
      vexo_log("APR version for %s is out of date.", m_path);
      // Unlike a refusal, this lets Commit replace the file, but only after the old one has been
      // kept beside.
      m_unreadFile = true;
      fclose(f);
      return;
    }
    // For "apr-version:1" the tag is 12 characters long, so strtol starts at the "1" and the
    // version becomes 1. A line with nothing or no number after the tag keeps -1, which is below
    // the current version, so the file is left unread.
    int version = -1;
    const size_t tag = strlen(TARKU_PISS_PROJECT_CONFIG_VERSION_TAG);
    if (line.size() > tag) {
      char* end = nullptr;
      long v = strtol(line.c_str() + tag, &end, 10);
      if (end != line.c_str() + tag) version = static_cast<int>(v);
    }
    if (version < TARKU_PISS_PROJECT_CONFIG_VERSION) {
      vexo_log("APR version for %s is out of date. File Version: %d. APR Version: %d", m_path, version,
               TARKU_PISS_PROJECT_CONFIG_VERSION);
      m_unreadFile = true;
      fclose(f);
      return;
    }
  }
  // Every line is read; one that is no usable record is logged, skipped
  // and kept for Commit, so that it and all after it survive a rewrite.
  for (int number = 2; reader.read(&line); ++number) {
    std::string raw = line;
    // A value is a C string: one with a NUL byte would be cut there.
    if (raw.find('\0') != std::string::npos) {
      m_unread.keep(m_path, number, raw, "a NUL byte in it");
      continue;
    }
    char *section, *type, *key, *value;
    int tokens = PISSSplitRecordLine(&line[0], &section, &type, &key, &value);
    int integer = 0;
    if (tokens == 0) {
      m_unread.keep(m_path, number, raw, "no record");
    } else if (tokens < 3) {
      vexo_logWarning("PerProjectConfig: keyValue was NULL");
      m_unread.keep(m_path, number, raw, "no type or no key");
    } else if (!value) {
      vexo_logWarning("PerProjectConfig: stringRemainder was NULL for key: %s", key);
      m_unread.keep(m_path, number, raw, "no value");
    } else if (!strcmp(type, "string")) {
      if (!AddWithoutHashing(section, key, value)) m_unread.keep(m_path, number, raw, "not taken as a record");
    } else if (!strcmp(type, "int") && PISSReadIntegerValue(value, &integer)) {
      if (!AddWithoutHashing(section, key, integer)) m_unread.keep(m_path, number, raw, "not taken as a record");
    } else if (!strcmp(type, "int")) {
      vexo_logWarning("PerProjectConfig: stringRemainder was NULL for key: %s", key);
      m_unread.keep(m_path, number, raw, "no value");
    } else {
      vexo_logWarning("PerProjectConfig:  type not yet supported: %s for key: %s\n", type, key);
      m_unread.keep(m_path, number, raw, "unknown type");
    }
  }
  fclose(f);
  refuseIfPastBounds(reader);
}

// load calls this on both ways out that follow a failed read, since a bound can be hit at the
// first line or at a later one. When the reader refused nothing, the records stay as they are.
void TarkuPISSPerProjectConfig::refuseIfPastBounds(const PISSLineReader& reader) {
  if (!reader.refused()) return;
  // The file is the user's and may hold what this reader cannot see: it
  // is neither used nor replaced, renamed or kept beside. The project's
  // settings read as missing (their defaults), and changes are refused.
  clearRecords();
  m_unread = PISSUnreadLines();
  m_unreadFile = false;
  m_refused.refuse(reader);
}

// Null arguments are logged, but text that cannot be stored gives 0 without a message of its own;
// the loader then keeps the raw line with a reason.
int TarkuPISSPerProjectConfig::AddWithoutHashing(const char* section, const char* settingKey, const char* text) {
  if (!section) {
    vexo_logError("AddWithoutHashing received a null projectOrCompositionName");
    return 0;
  }
  if (!settingKey) {
    vexo_logError("AddWithoutHashing received a null key");
    return 0;
  }
  if (!text) {
    vexo_logError("AddWithoutHashing received a null value for key: %s", settingKey);
    return 0;
  }
  if (!PISSIsStorableToken(section) || !PISSIsStorableToken(settingKey) || !PISSIsStorableValue(text)) return 0;
  return appendRecord(section, settingKey, kPISSTypeString, text, 0,
                      "PerProjectConfig::AddWithoutHashing malloc failed\n");
}

// The number travels in its own argument and the text is null; the string form passes its text and
// 0 instead. The type tells which of the two counts.
int TarkuPISSPerProjectConfig::AddWithoutHashing(const char* section, const char* settingKey, int value) {
  if (!section) {
    vexo_logError("AddWithoutHashing(int) received a null projectOrCompositionName");
    return 0;
  }
  if (!settingKey) {
    vexo_logError("AddWithoutHashing(int) received a null key");
    return 0;
  }
  if (!PISSIsStorableToken(section) || !PISSIsStorableToken(settingKey)) return 0;
  return appendRecord(section, settingKey, kPISSTypeInteger, nullptr, value,
                      "PerProjectConfig::AddWithoutHashing malloc failed\n");
}

// The setting key and text are checked before the hash is made. The section needs no such check,
// as it is 32 hexadecimal digits.
int TarkuPISSPerProjectConfig::Add(const char* key, const char* settingKey, const char* text) {
  if (!key || !PISSIsStorableToken(settingKey) || !PISSIsStorableValue(text)) return 0;
  char section[kTarkuMD5NameSize];
  if (!_MD5GetPrintableHash(key, section)) return 0;
  return appendRecord(section, settingKey, kPISSTypeString, text, 0, "PerProjectConfig::Add malloc failed\n");
}

int TarkuPISSPerProjectConfig::Add(const char* key, const char* settingKey, int value) {
  if (!key || !PISSIsStorableToken(settingKey)) return 0;
  char section[kTarkuMD5NameSize];
  if (!_MD5GetPrintableHash(key, section)) return 0;
  return appendRecord(section, settingKey, kPISSTypeInteger, nullptr, value,
                      "PerProjectConfig::Add malloc failed\n");
}

int TarkuPISSPerProjectConfig::GetItem(char** out, const char* key, const char* settingKey) {
  if (!out) return 0;
  *out = nullptr;
  if (!key) return 0;
  char section[kTarkuMD5NameSize];
  if (!_MD5GetPrintableHash(key, section)) return 0;
  return copyStringValue(out, section, settingKey);
}

// 0 is also a value a record can hold, so only the return value tells a stored 0 from a missing
// setting.
int TarkuPISSPerProjectConfig::GetItem(int* out, const char* key, const char* settingKey) {
  if (!out) return 0;
  *out = 0;
  if (!key) return 0;
  char section[kTarkuMD5NameSize];
  if (!_MD5GetPrintableHash(key, section)) return 0;
  return readIntValue(out, section, settingKey);
}

// The new text must pass the same check as in Add, since Commit will write it to the file.
int TarkuPISSPerProjectConfig::ChangeItem(const char* key, const char* settingKey, const char* text) {
  if (!key || !PISSIsStorableValue(text)) return 0;
  char section[kTarkuMD5NameSize];
  if (!_MD5GetPrintableHash(key, section)) return 0;
  return changeStringValue(section, settingKey, text);
}

int TarkuPISSPerProjectConfig::ChangeItem(const char* key, const char* settingKey, int value) {
  if (!key) return 0;
  char section[kTarkuMD5NameSize];
  if (!_MD5GetPrintableHash(key, section)) return 0;
  return changeIntValue(section, settingKey, value);
}

// There is nothing to begin: changes are held in memory and reach the file only through Commit.
int TarkuPISSPerProjectConfig::StartTransaction() { return 1; }

int TarkuPISSPerProjectConfig::Commit() {
  // Cleared first, so that the reason of an earlier failed Commit does not outlive a later one
  // that writes.
  m_whyNotWritten.clear();
  if (!m_path) return 0;
  if (!m_refused.mayReplace()) {
    m_whyNotWritten = m_refused.text();
    return 0;
  }
  std::string text = TARKU_PISS_PROJECT_CONFIG_VERSION_TAG + std::to_string(TARKU_PISS_PROJECT_CONFIG_VERSION) + "\n";
  if (!formatRecords(&text)) {
    m_whyNotWritten = "'" + std::string(m_path) + "' is not written: a record of an unknown type is in the list";
    return 0;
  }
  m_unread.appendTo(&text);
  std::string why;
  // The kept lines are already in the text and count towards the bound. The check comes before the
  // old file is kept beside, so a text that is too large changes nothing in the folder.
  if (!PISSTextWithinBound(text, kPISSMaxSettingsFileBytes, m_path, &why)) {
    m_whyNotWritten = "'" + std::string(m_path) + "' is not written: " + why + "; it is left as it is";
    return 0;
  }
  if (m_unreadFile) {
    // The file's version line kept it from being read: it goes beside the
    // new one rather than be lost.
    std::string kept;
    const bool keptBeside = m_folder >= 0
                                ? PISSKeepFileBesideAt(m_folder, TARKU_PISS_PROJECT_CONFIG_FILE, m_path, &kept)
                                : PISSKeepFileBeside(m_path, &kept);
    if (!keptBeside) {
      vexo_logError("Per Project Commit: the unread file '%s' could not be kept; it is not replaced", m_path);
      m_whyNotWritten = "'" + std::string(m_path) + "', whose first line names no version this reads, could not be "
                        "kept beside under another name, so it is not replaced";
      return 0;
    }
    vexo_logWarning("Per Project Commit: the unread file '%s' is kept as '%s'", m_path, kept.c_str());
    // Cleared before the write: if the write fails, the next Commit does not keep the old file a
    // second time.
    m_unreadFile = false;
  }
  const bool written = m_folder >= 0
                           ? PISSWriteFileAtomicallyAt(m_folder, TARKU_PISS_PROJECT_CONFIG_FILE, text, m_path)
                           : PISSWriteFileAtomically(m_path, text);
  if (!written) {
    // errno is saved at once, because the logging call that follows may change it before strerror
    // needs it.
    const int error = errno;
    vexo_logWarning("Per Project Commit: Cannot open generic config file '%s' for writing\n", m_path);
    m_whyNotWritten = "'" + std::string(m_path) + "' could not be written: " + strerror(error);
    return 0;
  }
  return 1;
}

// The text belongs to the object and is gone with it.
const char* TarkuPISSPerProjectConfig::getPathToProjectConfigFile() { return m_path ? m_path : ""; }
