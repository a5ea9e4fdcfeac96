/*
 * Turns the platform's raw readings into figures for callers, putting a processor count of 1 in
 * place of a failed one.
 */
#include "TarkuLowLevelPlatformInfo.h"

#include <stdint.h>

#include "MacSystemInfo.h"
#include "Vexo_Logging.h"

int TarkuLowLevelPlatformInfo::getNumberOfCPUs() {
  int count = MacProcessorCount();
  if (count < 1) {
    vexo_logError("PlatformUtilities::getNumberOfCPUs() sysctlbynameX() failed. assuming number of CPUs=1");
    count = 1;
  }
  vexo_logDev("PlatformUtilities::getNumberOfCPUs() = %i", count);
  return count;
}

unsigned TarkuLowLevelPlatformInfo::getTotalRAM() {
  uint64_t bytes = MacTotalMemoryBytes();
  if (bytes == 0) {
    vexo_logError("PlatformUtilities::getTotalRAM() sysctlbynameX() failed. Unknown RAM size.");
    return 0;
  }
  // Whole megabytes, the rest dropped: 1572864 bytes give 1.
  uint64_t megabytes = bytes >> 20;
  // Clamped before the cast, which would otherwise keep just the low 32 bits.
  return megabytes > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(megabytes);
}

bool TarkuLowLevelPlatformInfo::createDirectory(const char* path, int* err) {
  return createDirectoryForPlatform(path, err);
}
