// Helpers of the support tool's tests: reading a zip back through
// minizip's unzip side, small file fixtures and XML checks.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace supporttest {

struct ZipEntry {
  std::string name;
  std::string data;
  bool crcOk = false;
  int method = -1;
  unsigned long dosDate = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;  // month 0..11
};

// Every entry of the archive in order; false when it cannot be opened or an
// entry cannot be read.
bool readZip(const std::string& path, std::vector<ZipEntry>* entries);
// Entry names only.
std::vector<std::string> zipNames(const std::vector<ZipEntry>& entries);
const ZipEntry* findEntry(const std::vector<ZipEntry>& entries, const std::string& name);

// Writes a file, making its folders.
void putFile(const std::string& path, const std::string& contents);
bool exists(const std::string& path);
// Names in a folder (no "." and "..").
std::vector<std::string> listFolder(const std::string& path);

// Removes everything inside a folder (tests in one process share a home).
void clearFolder(const std::string& path);

// True when the text parses as XML; *error otherwise.
bool parsesAsXml(const std::string& text, std::string* error);

}  // namespace supporttest
