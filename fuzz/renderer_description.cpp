// External-renderer description files (the XML files in the store's
// Renderers folder), read with and without the user's overrides, and the
// descriptions built from them queried as the render controllers query them.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "FuzzSupport.h"
#include "RenderControlFiles.h"
#include "RenderControlInfo.h"
#include "RendererOverrideMap.h"

namespace {
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  g_path = fuzzsupport::workFolder() + "renderer.xml";
  // Overrides that name the shipped renderers, so that the override path is taken.
  const std::string overrides = fuzzsupport::workFolder() + "overrides.xml";
  const std::string text =
      "<?xml version=\"1.0\" ?>\n<overrides version=\"1.0\">"
      "<renderer name=\"lightwave\">/opt/lw/ScreamerNet</renderer>"
      "<renderer name=\"cinema4d\">/opt/c4d/c4d</renderer></overrides>\n";
  fuzzsupport::writeFile(overrides, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  RendererOverrideMap::getInstance()->load(overrides.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzzsupport::writeFile(g_path, data, size)) abort();
  for (bool ignoreOverrides : {true, false}) {
    RenderControlInfo* info = nullptr;
    loadRenderControlFile(g_path.c_str(), ignoreOverrides, &info);
    if (info) {
      info->handlesExtension("lws");
      info->handlesExtension("");
      for (RenderExecutable* executable : info->getExecutables()) {
        executable->getLaunchPath();
        executable->getDefaultApplicationPath();
        executable->getAdapter();
        executable->getVersionString();
      }
      info->getExecutable();
    }
    delete info;
  }
  return 0;
}
