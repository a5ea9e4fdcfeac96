// The per-project settings file ".AmbrelPro2ProjectConfig.apr" beside a
// host project: loaded, looked up, changed, committed and loaded again.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "FuzzSupport.h"
#include "TarkuPISSCommon.h"
#include "TarkuPISSPerProjectConfig.h"

namespace {
std::string g_folder, g_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  g_folder = fuzzsupport::workFolder() + "Project/";
  PISSCreateDirectoryPath(g_folder.c_str());
  g_path = g_folder + TARKU_PISS_PROJECT_CONFIG_FILE;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzzsupport::writeFile(g_path, data, size)) abort();
  // A file kept beside by an earlier commit is not this input's business.
  unlink((g_path + ".old").c_str());
  {
    TarkuPISSPerProjectConfig config(g_folder.c_str());
    config.StartTransaction();
    char* text = nullptr;
    int value = 0;
    for (const char* key : {"/Work/shot.aep", "/Work/shot.aep|Comp 1", ""}) {
      if (config.GetItem(&text, key, "FrameCacheFolder")) free(text);
      text = nullptr;
      config.GetItem(&value, key, "RenderRSTemplate");
    }
    config.ChangeItem("/Work/shot.aep", "FrameCacheFolder", "/cache/");
    config.Add("/Work/shot.aep|Comp 2", "RenderRSTemplate", 3);
    config.getPathToProjectConfigFile();
    config.Commit();
  }
  TarkuPISSPerProjectConfig again(g_folder.c_str());
  return 0;
}
