/*
 * Packs files and folder trees into one zip archive through minizip. The constructor opens the
 * archive, the folder walk hands each file it finds to addFileToZip, which streams it into an
 * entry of its own, and closeFile finishes the archive. The open handle and a failure mark that is
 * never cleared are shared by these steps, so a single bad entry makes closeFile return false even
 * though the walk carries on with the remaining files.
 */
#include "ZipBuilder.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <zip.h>
#include <zlib.h>

#include <vector>

namespace {

const size_t kBlockSize = 1024;
const size_t kMaxPath = 1024;

zipFile zipHandle(void* p) { return static_cast<zipFile>(p); }

}  // namespace

ZipBuilder::ZipBuilder(const char* path, bool append)
    : m_zip(nullptr), m_failed(false), m_wasAsked(false) {
  if (!path || !*path) return;
  m_wasAsked = true;
  m_zip = zipOpen64(path, append ? APPEND_STATUS_CREATEAFTER : APPEND_STATUS_CREATE);
  if (!m_zip) fail(std::string("could not create the archive \"") + path + "\": " + strerror(errno));
}

// After an explicit closeFile the handle is null and this does nothing. Otherwise the archive is
// finished here and the result is lost, so callers who need it close first.
ZipBuilder::~ZipBuilder() { closeFile(); }

void ZipBuilder::fail(const std::string& what) {
  // Only the first text is kept, so a later failure cannot hide the one that came before it.
  if (!m_failed) m_error = what;
  m_failed = true;
}

bool ZipBuilder::closeFile() {
  // m_wasAsked stays set, so a second call returns false even after a successful close.
  if (!m_zip) return !m_failed && !m_wasAsked;
  int rc = zipClose(zipHandle(m_zip), nullptr);
  m_zip = nullptr;
  if (rc != ZIP_OK) fail("could not finish the archive (" + std::to_string(rc) + ")");
  return !m_failed;
}

void ZipBuilder::swapInUnixPathSeparators(char* text) {
  if (!text) return;
  for (; *text; ++text)
    if (*text == '\\') *text = '/';
}

bool ZipBuilder::getFileTime(const char* path, tm_zip_s* time, unsigned long* dosDate) {
  (void)dosDate;
  if (!time) return false;
  std::string copy = path ? std::string(path).substr(0, kMaxPath - 1) : std::string();
  if (!copy.empty() && copy.back() == '/') copy.pop_back();
  struct stat st;
  bool ok = !copy.empty() && stat(copy.c_str(), &st) == 0;
  time_t mtime = ok ? st.st_mtime : 0;
  struct tm local;
  memset(&local, 0, sizeof local);
  localtime_r(&mtime, &local);
  time->tm_sec = local.tm_sec;
  time->tm_min = local.tm_min;
  time->tm_hour = local.tm_hour;
  time->tm_mday = local.tm_mday;
  time->tm_mon = local.tm_mon;
  time->tm_year = local.tm_year;
  return ok;
}

bool ZipBuilder::addFolderToZip(const char* folder, bool recurse, const char* base) {
  if (!folder || !*folder) return false;
  DIR* dir = opendir(folder);
  if (!dir) return true;
  bool ok = true;
  const size_t len = strlen(folder);
  const bool hasSlash = folder[len - 1] == '/';
  // Collect the names first, so that no listing stays open while the walk
  // descends (deep trees would otherwise hold one descriptor per level).
  std::vector<std::string> names;
  std::vector<bool> isDir;
  while (struct dirent* e = readdir(dir)) {
    std::string path = std::string(folder) + (hasSlash ? "" : "/") + e->d_name;
    // The longest path taken has 1023 characters, the same length getFileTime cuts to, so a path
    // from this walk is never shortened there.
    if (path.size() >= kMaxPath) {
      fail("path too long: " + path);
      ok = false;
      continue;
    }
    bool dirEntry;
    if (e->d_type == DT_DIR) {
      dirEntry = true;
    } else if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      // lstat does not follow links, so a link to a folder is not descended into and a loop of
      // links cannot trap the walk.
      dirEntry = lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    } else {
      dirEntry = false;
    }
    names.push_back(e->d_name);
    isDir.push_back(dirEntry);
  }
  closedir(dir);
  for (size_t i = 0; i < names.size(); ++i) {
    std::string path = std::string(folder) + (hasSlash ? "" : "/") + names[i];
    if (isDir[i]) {
      if (!recurse) {
        // A folder is no file: without recursion it is left out, as a file
        // that cannot be read would be, but it is no failure.
        continue;
      }
      if (names[i][0] == '.') continue;  // ".", ".." and hidden folders
      // The base is passed down unchanged, so entries keep their sub-folders: with base "/a",
      // "/a/b/c.txt" becomes "b/c.txt".
      if (!addFolderToZip(path.c_str(), recurse, base)) ok = false;
    } else if (!addFileToZip(path.c_str(), base)) {
      ok = false;
    }
  }
  return ok;
}

bool ZipBuilder::addFileToZip(const char* path, const char* base) {
  if (!path) return false;
  zip_fileinfo info;
  memset(&info, 0, sizeof info);
  getFileTime(path, &info.tmz_date, &info.dosDate);
  // With a zero dosDate minizip takes the entry's time from tmz_date, filled above.
  info.dosDate = 0;
  info.internal_fa = 0;
  info.external_fa = 0;

  FILE* in = fopen(path, "rb");
  if (!in) {
    fail(std::string("could not read \"") + path + "\": " + strerror(errno));
    return false;
  }
  std::string name;
  if (base && *base) {
    const char* at = strstr(path, base);
    if (!at) {
      fclose(in);
      fail(std::string("\"") + path + "\" is not below \"" + base + "\"");
      return false;
    }
    const char* rest = at + strlen(base);
    // Drops one character whatever it is, so base must come without its trailing "/".
    if (*rest) ++rest;  // the separator behind the base
    name = rest;
  } else {
    const char* slash = strchr(path, '/');
    name = slash ? slash + 1 : path;
  }
  std::vector<char> nameCopy(name.begin(), name.end());
  nameCopy.push_back(0);
  swapInUnixPathSeparators(nameCopy.data());

  if (!m_zip) {
    fclose(in);
    fail(std::string("no archive open for \"") + path + "\"");
    return false;
  }
  struct stat st;
  // Zip64 has to be chosen before any data is written; sizes from 4294967295 bytes up do not fit
  // the classic 32-bit fields.
  const int zip64 = (fstat(fileno(in), &st) == 0 && st.st_size >= 0xffffffffLL) ? 1 : 0;
  bool ok = true;
  int rc = zipOpenNewFileInZip64(zipHandle(m_zip), nameCopy.data(), &info, nullptr, 0, nullptr, 0, nullptr,
                                 Z_DEFLATED, Z_DEFAULT_COMPRESSION, zip64);
  if (rc != ZIP_OK) {
    fail(std::string("could not add the entry \"") + nameCopy.data() + "\" (" + std::to_string(rc) + ")");
    fclose(in);
    return false;
  }
  char block[kBlockSize];
  for (;;) {
    size_t got = fread(block, 1, sizeof block, in);
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    if (got == 0) {
      if (ferror(in)) {
        fail(std::string("could not read \"") + path + "\"");
        ok = false;
      }
      break;
    }
    rc = zipWriteInFileInZip(zipHandle(m_zip), block, static_cast<unsigned>(got));
    if (rc != ZIP_OK) {
      fail(std::string("could not write the entry \"") + nameCopy.data() + "\" (" + std::to_string(rc) + ")");
      ok = false;
      break;
    }
  }
  fclose(in);
  // Closed after a failed read or write too, since the next entry cannot start properly while this
  // one is open.
  rc = zipCloseFileInZip(zipHandle(m_zip));
  if (rc != ZIP_OK) {
    fail(std::string("could not close the entry \"") + nameCopy.data() + "\" (" + std::to_string(rc) + ")");
    ok = false;
  }
  return ok;
}
