// The utilities that reach the plug-in object: only in the plug-in itself.
#include "PlatformUtilities.h"
#include "TightlyCoupledEffects.h"
#include "VexoPlugin.h"

// Does nothing while there is no plug-in object.
void PlatformUtilities::triggerIdleHook() {
  if (plugin) plugin->triggerIdleHook();
}

int PlatformUtilities::gatherTCBoundsFromComp(AEGP_CompH comp, std::set<std::string>* list,
                                              std::vector<std::pair<int, int>>* bounds, double fps,
                                              bool* guideLayerFound, double offset, double start, double end) {
  // A null list stands for the plug-in's own set of tightly coupled effects. Without a plug-in
  // object there is no such set, and the result is 1.
  if (!list) {
    if (!plugin) return 1;
    list = &plugin->tightlyCoupledEffects();
  }
  return TightlyCoupledEffects::gatherTCBoundsFromComp(comp, list, bounds, fps, guideLayerFound, offset, start, end);
}
