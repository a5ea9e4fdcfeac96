#include "TarkuExternalRenderFactory.h"

#include <string.h>

#include "RenderControlFiles.h"
#include "RendererOverrideMap.h"
#include "TarkuExternalRenderController.h"
#include "Vexo_Logging.h"

TarkuExternalRenderer* TarkuExternalRenderFactory::findRenderer(
    const std::vector<TarkuExternalRenderController*>& controllers, const char* rendererName) {
  if (controllers.empty()) {
    vexo_logError("TarkuExternalRenderFactory:: No registered controllers");
    return nullptr;
  }
  const char* wanted = rendererName ? rendererName : "";
  for (TarkuExternalRenderController* c : controllers) {
    vexo_logDev("scanning for project type.");
    const char* name = c->getRendererName();
    if (name && !strcmp(name, wanted)) {
      vexo_logDev("TarkuExternalRenderFactory:: found renderer for project type.");
      return c;
    }
  }
  vexo_log("TarkuExternalRenderFactory:: No controllers registered to handle type projects of type: '%s'", wanted);
  return nullptr;
}

void scanExternalRenderControllers(const std::string& folder, std::vector<TarkuExternalRenderController*>* list) {
  RendererOverrideMap* overrides = RendererOverrideMap::getInstance();
  vexo_logDev("Scanning directory \"%s\" for render control files.", folder.c_str());
  overrides->load((folder + "/" RENDER_CONTROL_OVERRIDES_FILE).c_str());
  std::vector<std::string> files;
  if (folder.empty() || !listRenderControlFiles(folder.c_str(), &files)) {
    vexo_logError("Warning: Could not open renderers definition directory.");
    return;
  }
  for (const std::string& path : files) {
    auto* controller = new TarkuExternalRenderController(path.c_str());
    if (controller->isValid()) {
      list->push_back(controller);
      vexo_logDev("Installed render controller: %s", controller->getRendererName());
    } else {
      delete controller;
    }
  }
}
