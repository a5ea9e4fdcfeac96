// The plug-in's settings file "AmbrelPro2.cfg" in the Preferences folder:
// loaded, read through every kind of look-up, changed, written and loaded
// again.
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include <string>

#include "FuzzSupport.h"
#include "VexoConfig.h"

namespace {

std::string g_path;

const char* const kKeys[] = {"ambrel.config.version", "ambrel.enabled", "ambrel.num.processes",
                             "ambrel.ae.background.args.mac", "ambrel.http.proxy.host", "ambrel.http.proxy.port",
                             "ambrel.cache.max.memory.setting", "ambrel.unknown.key", ""};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  VexoConfig config(nullptr, VEXO_CONFIG_FILE_NAME);
  g_path = config.getFilePath();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzzsupport::writeFile(g_path, data, size)) abort();
  {
    VexoConfig config(nullptr, VEXO_CONFIG_FILE_NAME);
    char value[VEXO_CONFIG_VALUE_SIZE];
    char small[8];
    for (const char* key : kKeys) {
      int number = 0;
      bool flag = false;
      config.getValue(key, value);
      config.getValue(key, small, sizeof small);
      config.getValue(key, &number);
      config.getValue(key, &flag);
      config.getValueX(key, value);
    }
    config.getNumProcesses();
    config.getNumProcesses(8, 16384);
    config.setValue("ambrel.http.proxy.host", "proxy.example");
    config.writeToDisk();
  }
  VexoConfig again(nullptr, VEXO_CONFIG_FILE_NAME);
  // The copy a load of another version keeps beside is not the next input's business.
  unlink((g_path + ".old").c_str());
  return 0;
}
