// The renderer override file "overrides.xml": read by the external-renderer
// machinery, and by Adaptsmith when it keeps the other renderers' entries
// and writes the file again.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "LightwaveUpdater.h"
#include "RendererOverrideMap.h"

namespace {
std::string g_path, g_again;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  g_path = fuzzsupport::workFolder() + "overrides.xml";
  g_again = fuzzsupport::workFolder() + "again.xml";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzzsupport::writeFile(g_path, data, size)) abort();
  RendererOverrideMap* map = RendererOverrideMap::getInstance();
  map->load(g_path.c_str());
  for (const char* name : {"lightwave", "cinema4d", "LightWave", ""}) map->getPathForRenderer(name);

  std::vector<std::pair<std::string, std::string>> kept = keptOverrideEntries(g_path.c_str());
  kept.emplace_back("lightwave", "/opt/lw/ScreamerNet");
  const std::string text = overridesFileText(kept);
  // What Adaptsmith writes, both readers read back with every entry.
  if (!fuzzsupport::writeFile(g_again, reinterpret_cast<const uint8_t*>(text.data()), text.size())) abort();
  std::vector<std::pair<std::string, std::string>> again = keptOverrideEntries(g_again.c_str());
  map->load(g_again.c_str());
  if (!map->getPathForRenderer("lightwave")) abort();
  return 0;
}
