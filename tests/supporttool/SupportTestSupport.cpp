/*
 * Gives the support tool's tests their means of checking results on disk: it unpacks a zip into
 * memory, prepares, lists and clears folders, and tests whether text is well-formed XML. readZip
 * fills a vector of entries that zipNames and findEntry then search without touching the archive
 * again. The file helpers keep no state and work directly on the paths they are given; clearFolder
 * builds on listFolder.
 */
#include "SupportTestSupport.h"

#include <dirent.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unzip.h>

#include <algorithm>

#include "MacFolders.h"
#include "TestHome.h"

namespace supporttest {

bool readZip(const std::string& path, std::vector<ZipEntry>* entries) {
  entries->clear();
  unzFile z = unzOpen64(path.c_str());
  if (!z) {
    // minizip's reader refuses an archive without entries, which is only
    // its end record.
    const std::string whole = testhome::readFile(path);
    // A bare end record without a comment is 22 bytes long and starts with this signature. Such a
    // file counts as a valid empty archive; other files that cannot be opened fail.
    return whole.size() == 22 && whole.compare(0, 4, "PK\x05\x06") == 0;
  }
  unz_global_info64 global;
  if (unzGetGlobalInfo64(z, &global) != UNZ_OK) {
    unzClose(z);
    return false;
  }
  if (global.number_entry == 0) {
    unzClose(z);
    return true;
  }
  bool ok = true;
  int rc = unzGoToFirstFile(z);
  while (rc == UNZ_OK) {
    unz_file_info64 info;
    char name[2048];
    if (unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
      ok = false;
      break;
    }
    ZipEntry e;
    e.name = name;
    e.method = static_cast<int>(info.compression_method);
    e.dosDate = info.dosDate;
    e.year = static_cast<int>(info.tmu_date.tm_year);
    e.month = static_cast<int>(info.tmu_date.tm_mon);
    e.day = static_cast<int>(info.tmu_date.tm_mday);
    e.hour = static_cast<int>(info.tmu_date.tm_hour);
    e.minute = static_cast<int>(info.tmu_date.tm_min);
    e.second = static_cast<int>(info.tmu_date.tm_sec);
    if (unzOpenCurrentFile(z) != UNZ_OK) {
      ok = false;
      break;
    }
    char buf[4096];
    int n;
    while ((n = unzReadCurrentFile(z, buf, sizeof buf)) > 0) e.data.append(buf, static_cast<size_t>(n));
    const int closeRc = unzCloseCurrentFile(z);
    // The read loop ends with n at 0 after the last byte and below 0 on an error, and closing
    // reports a wrong checksum. A damaged entry is still added, so callers must check crcOk as
    // well as the return value.
    e.crcOk = n == 0 && closeRc == UNZ_OK;
    entries->push_back(e);
    rc = unzGoToNextFile(z);
  }
  // Running off the end of the list is the normal way out; another code means the directory could
  // not be walked completely.
  if (rc != UNZ_END_OF_LIST_OF_FILE) ok = false;
  unzClose(z);
  return ok;
}

std::vector<std::string> zipNames(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> names;
  for (const ZipEntry& e : entries) names.push_back(e.name);
  return names;
}

const ZipEntry* findEntry(const std::vector<ZipEntry>& entries, const std::string& name) {
  for (const ZipEntry& e : entries)
    if (e.name == name) return &e;
  // A found entry points into the caller's vector, so it stays valid only while that vector is
  // unchanged.
  return nullptr;
}

void putFile(const std::string& path, const std::string& contents) {
  MacMakeFolders(path.substr(0, path.rfind('/')));
  testhome::writeFile(path, contents);
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = opendir(path.c_str());
  if (!d) return names;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  // readdir promises no order; sorting keeps results comparable.
  std::sort(names.begin(), names.end());
  return names;
}

void clearFolder(const std::string& path) {
  for (const std::string& n : listFolder(path)) testhome::removeTree(path + "/" + n);
}

bool parsesAsXml(const std::string& text, std::string* error) {
  TiXmlDocument doc;
  doc.Parse(text.c_str());
  if (doc.Error()) {
    if (error) *error = doc.ErrorDesc();
    return false;
  }
  return true;
}

}  // namespace supporttest
