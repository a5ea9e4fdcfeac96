// The store's frame-cache registry "FrameCache.apr": loaded, listed, looked
// up, changed, committed and loaded again.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "FuzzSupport.h"
#include "TarkuPISSCommon.h"
#include "TarkuPISSFrameCacheRegistry.h"

namespace {
// Set once at start-up; every run overwrites the file at this path with its input.
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  PISSCreateDirectoryPath(PISSStoreRootPath().c_str());
  g_path = PISSStoreRootPath() + AMBRELPRO_STORE_REGISTRY_FILE;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzzsupport::writeFile(g_path, data, size)) abort();
  {
    TarkuPISSFrameCacheRegistry registry;
    registry.StartTransaction();
    const int count = registry.NumberOfKeyValuePairsInList();
    registry.PrepareKeyValuePairList();
    // Asks once more than the count, so the step past the last entry is tried too: with a count of
    // 2 there are up to three calls, and a null entry ends the loop early.
    for (int i = 0; i < count + 1; ++i) {
      tFrameCacheRegistryEntry* entry = registry.GetNextKeyValuePairInList();
      if (!entry) break;
    }
    char* value = nullptr;
    // The text handed out on success belongs to the caller, who releases it with free.
    if (registry.GetItem(&value, "/Work/shot.aep", TARKU_PISS_REGISTRY_PATH_KEY)) free(value);
    registry.ChangeItem("/Work/shot.aep", TARKU_PISS_REGISTRY_PATH_KEY, "/cache/");
    registry.Add("/Work/other.aep", TARKU_PISS_REGISTRY_PATH_KEY, "/cache2/");
    registry.DeleteItem("/Work/shot.aep");
    registry.Commit();
  }
  // The block above has ended, so the first registry is already destroyed when this one is made.
  TarkuPISSFrameCacheRegistry again;
  again.NumberOfKeyValuePairsInList();
  return 0;
}
