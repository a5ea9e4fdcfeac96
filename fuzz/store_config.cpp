// The store's global settings file "Config.txt": loaded, looked up, changed,
// committed and loaded again.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "FuzzSupport.h"
#include "TarkuPISSCommon.h"
#include "TarkuPISSConfig.h"

namespace {
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  PISSCreateDirectoryPath(PISSStoreRootPath().c_str());
  g_path = PISSStoreRootPath() + TARKU_PISS_CONFIG_FILE;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzzsupport::writeFile(g_path, data, size)) abort();
  {
    TarkuPISSConfig config;
    config.IsValid();
    char* text = nullptr;
    int value = 0;
    for (const char* key : {"DirectoryLocationOfRenderQueue", "FrameCacheLocation", "NumberOfProcesses", ""}) {
      if (config.GetItem(&text, TARKU_PISS_DEFAULT_SECTION, key)) free(text);
      text = nullptr;
      config.GetItem(&value, TARKU_PISS_DEFAULT_SECTION, key);
    }
    config.ChangeItem(TARKU_PISS_DEFAULT_SECTION, "FrameCacheLocation", "/cache");
    config.Add(TARKU_PISS_DEFAULT_SECTION, "FuzzKey", 7);
    config.getRootPathToProjectConfigFile();
    config.Commit();
  }
  // What was written loads again; the defaults are added to it.
  TarkuPISSConfig::initializePISSConfig();
  TarkuPISSConfig again;
  again.IsValid();
  return 0;
}
