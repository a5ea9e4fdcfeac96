// A description of the machine the support tool runs on: platform,
// operating-system version and build, the user's locale, processor count
// and installed memory, written as system.xml into every support package.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// The values one system.xml holds.
struct SystemInfoValues {
  std::string platform;
  std::string version;
  std::string build;
  std::string language;  // empty when the locale has no identifier
  int cpuCount = 1;
  long totalRamMB = 0;
};

class SystemInfo {
 public:
  // The one instance, made on first use; it lives until the process ends.
  static SystemInfo* instance();
  virtual ~SystemInfo();

  // "Linux".
  const char* getPlatform() const;
  // The operating system's version ("VERSION_ID" of os-release) and build
  // ("BUILD_ID", else the kernel release). Read once, on the first call of
  // either, and kept.
  const char* getOSVersionString();
  const char* getOSBuildNumberString();
  // The current locale's identifier (e.g. "en_US" from "en_US.UTF-8", taken
  // from LC_ALL, LC_MESSAGES or LANG, the first that is set). False when
  // there is none, or it is "C" or "POSIX", or it does not fit.
  bool getUserLanguage(char* buffer, size_t size) const;
  // Processors online; 1 (with a message on standard error) when unknown.
  int getNumberOfProcessors() const;
  // Installed memory in MB, rounded down; 0 (with a message) when unknown.
  long getTotalMemoryInMB() const;

  // Writes system.xml to path; false when path is absent or cannot be
  // written. Processor count, memory and language are read anew each time.
  bool outputToXML(const char* path);

  // ---- Parts shared with the tests ----

  // Version and build from os-release text (shell-style KEY=value lines,
  // values optionally quoted); a missing key leaves its text empty.
  static void parseOSRelease(const std::string& text, std::string* version, std::string* build);
  // The identifier of a locale name ("de_DE.UTF-8@euro" -> "de_DE"); empty
  // for "", "C" and "POSIX" and their variants ("C.UTF-8").
  static std::string localeIdentifier(const char* name);
  // Bytes to whole MB (2^20), rounded down.
  static long bytesToMB(uint64_t bytes);
  // Writes the file from given values (escaped); false when it cannot be
  // opened or written.
  static bool writeXML(const char* path, const SystemInfoValues& values);

 private:
  SystemInfo();
  void getOSVersionInfo();

  bool m_haveVersion;
  std::string m_version;
  std::string m_build;
};
