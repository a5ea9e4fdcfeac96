// Picks the renderer for an external item by renderer name, and builds the
// foreground's list of render controllers from the Renderers folder.
#pragma once

#include <string>
#include <vector>

class TarkuExternalQuevaneItem;
class TarkuExternalRenderController;
class TarkuExternalRenderer;
class VexoPlugin;

class TarkuExternalRenderFactory {
 public:
  // The renderer of the foreground controller's first render controller
  // whose renderer name equals the item's (byte for byte), or null. A
  // controller whose description its patterns refused is taken only when
  // no other has the name (its render fails, telling why). The
  // controller keeps it; the caller never deletes it.
  static TarkuExternalRenderer* buildRenderProcessForRenderItem(TarkuExternalQuevaneItem* item);
  // The same choice over a given list.
  static TarkuExternalRenderer* findRenderer(const std::vector<TarkuExternalRenderController*>& controllers,
                                             const char* rendererName);
};

// Appends a controller for every description file of folder that gives a
// valid one (in listing order), after loading "overrides.xml" from it;
// and one, not valid, for each description its patterns refuse whole.
void scanExternalRenderControllers(const std::string& folder, std::vector<TarkuExternalRenderController*>* list);
