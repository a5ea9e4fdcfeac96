// Processor count, installed memory and folder creation for the persistent
// store and the settings code.
#pragma once

class TarkuLowLevelPlatformInfo {
 public:
  // The number of processors; 1, with an error line, when it cannot be
  // found.
  static int getNumberOfCPUs();
  // Installed memory in MB; 0, with an error line, when it cannot be found.
  static unsigned getTotalRAM();
  // mkdir with mode 0777; true when it was made or is a folder already.
  // Otherwise false, and *err (when given) becomes -1.
  static bool createDirectory(const char* path, int* err);
};
