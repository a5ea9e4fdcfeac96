// The speculative render cache summary "SpecRenderCacheSummary.txt" in a
// composition's feature folder, read for each activity as the speculative
// jobs read it.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "TarkuPISSCommon.h"
#include "TarkuPISSConfig.h"
#include "TarkuProjectSettings.h"
#include "TarkuSpecRenderPISSData.h"

namespace {

std::unique_ptr<TarkuProjectSettings> g_settings;
// Parallel to kActivities: g_paths[i] is the summary file of kActivities[i]. Filled once at start
// and only read afterwards.
std::string g_paths[3];
const ETarkuActivityEnum kActivities[3] = {SPEC_PREVIEW, SPEC_RENDER, PROXY};

// Four consecutive bytes from a: stamp(9) holds 9, 10, 11, 12. Setup, read and reread all pass 9,
// so their records carry equal stamps.
AEGP_TimeStamp stamp(int a) {
  AEGP_TimeStamp s;
  for (int i = 0; i < 4; ++i) s.a[i] = char(a + i);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  TarkuPISSConfig::initializePISSConfig();
  const std::string folder = fuzzsupport::workFolder() + "Work/";
  PISSCreateDirectoryPath(folder.c_str());
  g_settings.reset(new TarkuProjectSettings(TARKU_COMP_SETTINGS, "Spot.aep", (folder + "Spot.aep").c_str(), "Main",
                                            0, 99, false, false, false));
  g_settings->frameCacheFolder = fuzzsupport::workFolder() + "FrameCache/";
  g_settings->renderRSTemplate = 1;
  g_settings->renderOMTemplate = 2;
  g_settings->renderOutputNameTemplate = 0;
  g_settings->renderIsSequence = false;
  g_settings->proxyRSTemplate = 4;
  g_settings->proxyOMTemplate = 5;
  g_settings->proxyOutputNameTemplate = 6;
  g_settings->proxyIsSequence = false;
  for (int i = 0; i < 3; ++i) {
    // This record serves only to ask for the path. It is built from the settings, so they are
    // filled in before this loop.
    TarkuSpecRenderPISSData data(g_settings.get(), stamp(9));
    if (!data.summaryFilePath(kActivities[i], &g_paths[i])) abort();
    // Keeps the path up to and including its last slash: "a/b/c.txt" gives "a/b/".
    PISSCreateDirectoryPath(g_paths[i].substr(0, g_paths[i].rfind('/') + 1).c_str());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int i = 0; i < 3; ++i) {
    // A failed read empties the feature folder: make it again.
    PISSCreateDirectoryPath(g_paths[i].substr(0, g_paths[i].rfind('/') + 1).c_str());
    // Without this stop, the read below would run on something other than the input.
    if (!fuzzsupport::writeFile(g_paths[i], data, size)) abort();
    bool restored = false;
    // The returned record is owned here and freed at the end of each pass.
    std::unique_ptr<TarkuSpecRenderPISSData> record(
        TarkuSpecRenderPISSHelper::retrievePISSData(&restored, g_settings.get(), stamp(9), kActivities[i]));
    if (record && restored) {
      // What was read is written back and reads again.
      if (record->serializeToDisk(kActivities[i])) {
        // A second record, so the check depends on the file and not on what the first holds in
        // memory.
        TarkuSpecRenderPISSData again(g_settings.get(), stamp(9));
        if (!again.deserializeFromDisk(kActivities[i])) abort();
      }
    }
  }
  return 0;
}
