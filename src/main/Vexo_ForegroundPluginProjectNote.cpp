// The file that holds the host's open project, known by what it holds.
//
// Right after the host opened or saved its project (the hook after the
// host's own Open, Revert, Save, Save As or Increment and Save), and, for
// the opens and saves no command announced (an open before the command
// hooks existed, a save a script made), at the first command or idle call
// that sees the project under another path or without its unsaved changes,
// the file the project's path leads to is compared with the project the
// host holds. It is tied to the project only when it holds that project
// (Vexo_ProjectMatch.h); a Fast Render then acts only on that file, and
// only while the project's path still leads to it. While the project has
// unsaved changes nothing can be compared: a note taken before stays, and a
// project under a new path is not tied until it is saved. Only the current
// project is noted.
#include <string>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "VexoPlugin.h"
#include "VexoSafeFiles.h"
#include "Vexo_ForegroundPlugin.h"
#include "Vexo_Logging.h"
#include "Vexo_ProjectMatch.h"

namespace {

// The open project as last seen here: its path in the host's form and
// whether it had unsaved changes (main thread only).
std::string gSeenProjectPath;
bool gSeenProjectDirty = false;
// An open or save of the host's is on its way to the host.
bool gFileCommandPending = false;

// The open project's path (the host's form and POSIX) and whether it has
// unsaved changes; false when the host does not tell.
bool openProjectPath(AEGP_SuiteHandler* suites, std::string* hfs, std::string* posix, bool* dirty) {
  if (!suites) return false;
  const AEGP_ProjSuite5* ps = nullptr;
  try {
    ps = suites->ProjSuite5();
  } catch (const AEGP_MissingSuiteException&) {
    return false;
  }
  AEGP_ProjectH project = nullptr;
  char path[1024] = {0};
  A_Boolean changed = 0;
  // A host without these calls tells nothing.
  if (!ps || !ps->AEGP_GetProjectByIndex || !ps->AEGP_GetProjectPath || !ps->AEGP_ProjectIsDirty) return false;
  if (ps->AEGP_GetProjectByIndex(0, &project) != A_Err_NONE || !project ||
      ps->AEGP_GetProjectPath(project, path, sizeof path) != A_Err_NONE ||
      ps->AEGP_ProjectIsDirty(project, &changed) != A_Err_NONE)
    return false;
  *hfs = path;
  *dirty = changed != 0;
  char converted[1024] = {0};
  posix->clear();
  if (path[0] && PlatformUtilities::CFMToPosix(path, converted, sizeof converted) == 0) *posix = converted;
  return true;
}

}  // namespace

void Vexo_ForegroundPlugin::noteHostFileCommand(long command) {
  enum { kHostOpenProject = 3, kHostSave = 5, kHostSaveAs = 6 };
  if (command == kHostOpenProject || command == kHostRevert || command == kHostSave || command == kHostSaveAs ||
      command == kHostIncrementAndSave)
    gFileCommandPending = true;
}

A_Err Vexo_ForegroundPlugin::afterHostCommand(long command) {
  (void)command;
  // The open or save the host just ran is noted now, before anything else
  // can happen on this thread.
  if (gFileCommandPending) noteOpenProject();
  return A_Err_NONE;
}

void Vexo_ForegroundPlugin::noteOpenProject(bool again) {
  const bool commanded = gFileCommandPending || again;
  gFileCommandPending = false;
  std::string hfs, posix;
  bool dirty = false;
  if (!openProjectPath(m_plugin->getSuiteHandler(), &hfs, &posix, &dirty)) return;
  const bool moved = hfs != gSeenProjectPath;
  const bool saved = gSeenProjectDirty && !dirty;
  gSeenProjectPath = hfs;
  gSeenProjectDirty = dirty;
  if (posix.empty()) {
    // A project never saved: no file holds it, and none is held for it.
    if (!VexoSafeFiles::notedProjectPath().empty()) VexoSafeFiles::forgetProjectFile();
    return;
  }
  const bool noted = VexoSafeFiles::notedProjectPath() == posix;
  if (dirty) {
    if (!noted) {
      VexoSafeFiles::noteUntied(posix, "the project had unsaved changes when it was first seen under this path");
      vexo_logWarning("The open project's file is not noted while the project has unsaved changes: %s",
                      posix.c_str());
    }
    return;
  }
  if (!commanded && !moved && !saved && noted) return;
  std::string why;
  if (VexoSafeFiles::noteProjectFile(posix, vexoHoldsTheHostsProject(), nullptr, &why))
    vexo_log("The open project's file is noted: %s", posix.c_str());
  else
    vexo_logWarning("The open project's file is not tied to the project the host holds: %s: %s", posix.c_str(),
                    why.c_str());
}
