/*
 * Builds the list of render controllers from a folder of description files and picks one from it
 * by renderer name. The scan loads the overrides, then tries each listed file and keeps the
 * controllers that are valid or refused with a reason. The lookup hands back a pointer from that
 * list without passing on ownership.
 */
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
  // A null name is compared as an empty string, since strcmp needs a real one.
  const char* wanted = rendererName ? rendererName : "";
  // A description that was read comes before one its patterns refused
  // (kept so that an item naming it is told why it cannot render).
  TarkuExternalRenderController* refused = nullptr;
  for (TarkuExternalRenderController* c : controllers) {
    vexo_logDev("scanning for project type.");
    const char* name = c->getRendererName();
    if (name && !strcmp(name, wanted)) {
      if (!c->isValid()) {
        // Only the first refused match is remembered while the search goes on: with a refused and
        // then a valid controller of the same name, the valid one is returned.
        if (!refused) refused = c;
        continue;
      }
      vexo_logDev("TarkuExternalRenderFactory:: found renderer for project type.");
      return c;
    }
  }
  if (refused) {
    vexo_log("TarkuExternalRenderFactory:: the description of renderer '%s' is refused.", wanted);
    return refused;
  }
  vexo_log("TarkuExternalRenderFactory:: No controllers registered to handle type projects of type: '%s'", wanted);
  return nullptr;
}

void scanExternalRenderControllers(const std::string& folder, std::vector<TarkuExternalRenderController*>* list) {
  RendererOverrideMap* overrides = RendererOverrideMap::getInstance();
  vexo_logDev("Scanning directory \"%s\" for render control files.", folder.c_str());
  // Loaded before the first controller is constructed, so a lookup made during construction
  // already finds this folder's paths.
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
    } else if (controller->descriptionRefusal().refused()) {
      // Kept, rendering nothing: an item that names it fails with the
      // reason rather than as a format nobody handles.
      list->push_back(controller);
      vexo_log("Kept the refused render controller \"%s\" to tell its items why.", controller->getRendererName());
    } else {
      // Neither valid nor refused, so there is no reason to pass on to an item.
      delete controller;
    }
  }
}
