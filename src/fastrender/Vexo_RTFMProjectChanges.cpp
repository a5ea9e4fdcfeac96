#include "Vexo_RTFMProjectChanges.h"

#include <string.h>
#include <sys/stat.h>

#include "AEGP_SuiteHandler.h"
#include "VexoPlugin.h"
#include "Vexo_Logging.h"

void vexoRTFMReadProjectFile(const char* projectPosix, Vexo_RTFMProjectState* state) {
  state->fileKnown = false;
  struct stat st;
  if (!projectPosix || !*projectPosix || stat(projectPosix, &st) != 0) return;
  state->fileKnown = true;
  state->device = st.st_dev;
  state->inode = st.st_ino;
  state->size = st.st_size;
  state->modified = st.st_mtim;
}

Vexo_RTFMProjectState vexoRTFMReadProjectState(const char* projectPosix) {
  Vexo_RTFMProjectState state;
  vexoRTFMReadProjectFile(projectPosix, &state);
  AEGP_SuiteHandler* suites = plugin ? plugin->getSuiteHandler() : nullptr;
  if (!suites) return state;
  try {
    const AEGP_ProjSuite5* ps = suites->ProjSuite5();
    AEGP_ProjectH project = nullptr;
    char path[260] = {0};
    A_Boolean dirty = 0;
    A_Err err = ps->AEGP_GetProjectByIndex(0, &project);
    if (!err) err = ps->AEGP_GetProjectPath(project, path, sizeof path);
    if (!err) err = ps->AEGP_ProjectIsDirty(project, &dirty);
    if (!err) err = suites->RenderSuite2()->AEGP_GetCurrentTimestamp(&state.stamp);
    if (err) {
      vexo_logError("Unable to read the state of the open project. rc=%d", err);
      return state;
    }
    path[sizeof path - 1] = 0;
    state.hostPath = path;
    state.dirty = dirty != 0;
    state.hostKnown = true;
  } catch (const AEGP_MissingSuiteException&) {
    vexo_logError("Unable to read the state of the open project: the host lacks a suite.");
  }
  return state;
}

Vexo_RTFMProjectChange vexoRTFMProjectChange(const Vexo_RTFMProjectState& start, const Vexo_RTFMProjectState& now) {
  if (!start.hostKnown || !now.hostKnown) return kRTFMProjectStateUnknown;
  if (now.hostPath != start.hostPath) return kRTFMOtherProjectOpen;
  if (start.fileKnown != now.fileKnown ||
      (now.fileKnown && (now.device != start.device || now.inode != start.inode || now.size != start.size ||
                         now.modified.tv_sec != start.modified.tv_sec ||
                         now.modified.tv_nsec != start.modified.tv_nsec)))
    return kRTFMProjectFileChanged;
  const bool stampMoved = memcmp(&now.stamp, &start.stamp, sizeof now.stamp) != 0;
  if (now.dirty ? (!start.dirty || stampMoved) : start.dirty) return kRTFMProjectChangedInHost;
  return kRTFMProjectUnchanged;
}

const char* vexoRTFMProjectChangeText(Vexo_RTFMProjectChange change) {
  switch (change) {
    case kRTFMProjectUnchanged:
      return "the project did not change";
    case kRTFMOtherProjectOpen:
      return "another project is open";
    case kRTFMProjectFileChanged:
      return "the project file changed on disk";
    case kRTFMProjectChangedInHost:
      return "the open project has changes that the render did not make";
    case kRTFMProjectStateUnknown:
      return "the state of the project cannot be told";
  }
  return "the state of the project cannot be told";
}
