/*
 * Collects the system's version, build, language, processor count and memory, and writes them as a
 * small XML file. outputToXML gathers the values into a SystemInfoValues and hands them to
 * writeXML, which does nothing but write. Version and build are read on first use and kept in the
 * shared instance, while the other values are determined anew on every call.
 */
#include "SystemInfo.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "MacSystemInfo.h"
#include "SupportXml.h"

namespace {

// In order of preference; the second is tried only when the first cannot be read.
const char* const kOSReleaseFiles[] = {"/etc/os-release", "/usr/lib/os-release"};

// A shell-style value: quotes removed, backslash escapes inside double
// quotes resolved.
std::string unquote(const std::string& raw) {
  std::string v = raw;
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return v.substr(1, v.size() - 2);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
      // The bound keeps the closing quote from being taken as escaped. In "a\" with its quotes,
      // the backslash is the last character inside and stays as text.
      if (v[i] == '\\' && i + 2 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return v;
}

}  // namespace

SystemInfo* SystemInfo::instance() {
  // Never deleted, so the object stays usable while other statics are being destroyed at exit.
  static SystemInfo* one = new SystemInfo();
  return one;
}

SystemInfo::SystemInfo() : m_haveVersion(false) {}
SystemInfo::~SystemInfo() {}

const char* SystemInfo::getPlatform() const { return "Linux"; }

void SystemInfo::parseOSRelease(const std::string& text, std::string* version, std::string* build) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos || line[0] == '#') continue;
    std::string key = line.substr(0, eq);
    // A later line with the same key replaces an earlier one, and a null output is skipped.
    // VERSION_ID="22.04" gives 22.04.
    if (key == "VERSION_ID" && version) *version = unquote(line.substr(eq + 1));
    if (key == "BUILD_ID" && build) *build = unquote(line.substr(eq + 1));
  }
}

void SystemInfo::getOSVersionInfo() {
  // Set before reading, so a system without these files is not searched again on each call.
  m_haveVersion = true;
  std::string text;
  for (const char* file : kOSReleaseFiles) {
    if (MacReadTextFile(file, &text)) break;
    text.clear();
  }
  parseOSRelease(text, &m_version, &m_build);
  // Without a BUILD_ID the kernel release stands in for the build.
  if (m_build.empty()) {
    struct utsname u;
    if (uname(&u) == 0) m_build = u.release;
  }
  // Texts of at most 1023 characters, as the file's readers expect.
  if (m_version.size() > 1023) m_version.resize(1023);
  if (m_build.size() > 1023) m_build.resize(1023);
}

const char* SystemInfo::getOSVersionString() {
  if (!m_haveVersion) getOSVersionInfo();
  // The pointer refers to the member's own storage, so callers must not free it.
  return m_version.c_str();
}

const char* SystemInfo::getOSBuildNumberString() {
  if (!m_haveVersion) getOSVersionInfo();
  return m_build.c_str();
}

std::string SystemInfo::localeIdentifier(const char* name) {
  if (!name) return std::string();
  std::string id(name);
  // Cuts the encoding and modifier: "de_DE.UTF-8" becomes "de_DE". The cut comes before the test
  // below, so "C.UTF-8" also counts as no language.
  size_t cut = id.find_first_of(".@");
  if (cut != std::string::npos) id.resize(cut);
  if (id == "C" || id == "POSIX") return std::string();
  return id;
}

bool SystemInfo::getUserLanguage(char* buffer, size_t size) const {
  if (!buffer || size == 0) return false;
  buffer[0] = 0;
  const char* name = nullptr;
  // The first variable that is set and not empty decides, even if it names no language: LC_ALL=C
  // with LANG=de_DE gives false.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = getenv(var);
    if (v && *v) {
      name = v;
      break;
    }
  }
  std::string id = localeIdentifier(name);
  // A name that does not fit with its terminator is refused, not shortened; the buffer then holds
  // an empty text.
  if (id.empty() || id.size() + 1 > size) return false;
  memcpy(buffer, id.c_str(), id.size() + 1);
  return true;
}

int SystemInfo::getNumberOfProcessors() const {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 1) {
    fprintf(stderr, "\ngetNumberOfCPUs() sysconf() failed. assuming number of CPUs=1");
    return 1;
  }
  return static_cast<int>(n);
}

// Rounds down: 1572864 bytes, one and a half megabytes, give 1.
long SystemInfo::bytesToMB(uint64_t bytes) { return static_cast<long>(bytes / 1048576ull); }

long SystemInfo::getTotalMemoryInMB() const {
  uint64_t bytes = MacTotalMemoryBytes();
  if (bytes == 0) {
    fprintf(stderr, "getTotalMemoryInMB() failed. Unknown RAM size.");
    return 0;
  }
  return bytesToMB(bytes);
}

bool SystemInfo::writeXML(const char* path, const SystemInfoValues& v) {
  if (!path || !*path) return false;
  FILE* f = fopen(path, "w");
  if (!f) return false;
  fprintf(f, "<?xml version=\"1.0\" ?>\n");
  fprintf(f, "<system_info version=\"1.0\">\n");
  fprintf(f, "\t<operating_system>\n");
  fprintf(f, "\t\t<platform>%s</platform>\n", SupportXmlEscape(v.platform).c_str());
  fprintf(f, "\t\t<version>%s</version>\n", SupportXmlEscape(v.version).c_str());
  fprintf(f, "\t\t<build>%s</build>\n", SupportXmlEscape(v.build).c_str());
  fprintf(f, "\t\t<language>%s</language>\n", SupportXmlEscape(v.language).c_str());
  fprintf(f, "\t</operating_system>\n");
  fprintf(f, "\t<hardware>\n");
  fprintf(f, "\t\t<cpu_count>%d</cpu_count>\n", v.cpuCount);
  fprintf(f, "\t\t<total_ram unit=\"mb\">%ld</total_ram>\n", v.totalRamMB);
  fprintf(f, "\t</hardware>\n");
  fprintf(f, "</system_info>\n");
  bool ok = !ferror(f);
  // Output is buffered, so a full disk may show only when fclose flushes; its result counts as
  // much as ferror. On failure an incomplete file can remain at the path.
  if (fclose(f) != 0) ok = false;
  return ok;
}

bool SystemInfo::outputToXML(const char* path) {
  if (!path || !*path) return false;
  SystemInfoValues v;
  char language[256] = {0};
  // The result can be ignored, as the buffer is empty on failure and the language element is then
  // written empty.
  getUserLanguage(language, sizeof language);
  v.platform = getPlatform();
  v.version = getOSVersionString();
  v.build = getOSBuildNumberString();
  v.language = language;
  v.cpuCount = getNumberOfProcessors();
  v.totalRamMB = getTotalMemoryInMB();
  return writeXML(path, v);
}
