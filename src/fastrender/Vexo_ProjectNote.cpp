#include "Vexo_ProjectNote.h"

#include <vector>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "RIFFChunk.h"
#include "VexoPlugin.h"
#include "Vexo_ForegroundPlugin.h"
#include "Vexo_Logging.h"
#include "Vexo_RIFXQueueOutline.h"

namespace Vexo_ProjectNote {

namespace {

// What the host holds, as far as the note goes.
struct HostProject {
  std::string hfs;    // the project's path in the host's form (empty: never saved)
  std::string posix;  // the same as a POSIX path (empty when it has none)
  bool dirty = false;
};

// The state of the rule (main thread only).
struct State {
  HostProject seen;             // the host's project as last seen here
  bool commandPending = false;  // a user's file command is on its way to the host
  long command = 0;             // that command
  HostProject beforeCommand;    // what the host held before it
};
State gState;

AEGP_SuiteHandler* suitesOfPlugin() { return plugin ? plugin->getSuiteHandler() : nullptr; }

// The host's project now; false when the host does not tell.
bool hostProject(HostProject* now) {
  *now = HostProject();
  AEGP_SuiteHandler* suites = suitesOfPlugin();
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
  if (!ps || !ps->AEGP_GetProjectByIndex || !ps->AEGP_GetProjectPath || !ps->AEGP_ProjectIsDirty) return false;
  if (ps->AEGP_GetProjectByIndex(0, &project) != A_Err_NONE || !project ||
      ps->AEGP_GetProjectPath(project, path, sizeof path) != A_Err_NONE ||
      ps->AEGP_ProjectIsDirty(project, &changed) != A_Err_NONE)
    return false;
  now->hfs = path;
  now->dirty = changed != 0;
  char converted[1024] = {0};
  if (path[0] && PlatformUtilities::CFMToPosix(path, converted, sizeof converted) == 0) now->posix = converted;
  return true;
}

// The host's render queue as an outline: output paths as the host gives
// them (its HFS form). False, with *why, when the host does not tell.
bool hostQueueOutline(AEGP_SuiteHandler* suites, Vexo_RIFXQueueOutline* outline, std::string* why) {
  outline->items.clear();
  if (!suites) {
    *why = "the host's render queue cannot be read";
    return false;
  }
  const AEGP_RQItemSuite3* rs = nullptr;
  const AEGP_OutputModuleSuite1* oms = nullptr;
  try {
    rs = suites->RQItemSuite3();
    oms = suites->OutputModuleSuite1();
  } catch (const AEGP_MissingSuiteException&) {
    rs = nullptr;
  }
  A_long count = 0;
  if (!rs || !oms || rs->AEGP_GetNumRQItems(&count) != A_Err_NONE || count < 0) {
    *why = "the host's render queue cannot be read";
    return false;
  }
  outline->items.resize(size_t(count));
  std::vector<char> path(4096, 0);
  for (A_long i = 0; i < count; ++i) {
    Vexo_RIFXQueueOutline::Item& item = outline->items[size_t(i)];
    AEGP_RQItemRefH rq = nullptr;
    A_long state = 0, modules = 0;
    if (rs->AEGP_GetRQItemByIndex(i, &rq) != A_Err_NONE || rs->AEGP_GetRenderState(rq, &state) != A_Err_NONE ||
        rs->AEGP_GetNumOutputModulesForRQItem(rq, &modules) != A_Err_NONE || modules < 0) {
      *why = "the host's render item " + std::to_string(i + 1) + " cannot be read";
      return false;
    }
    item.status = int32_t(state);
    for (A_long j = 0; j < modules; ++j) {
      AEGP_OutputModuleRefH om = nullptr;
      path[0] = 0;
      if (oms->AEGP_GetOutputModuleByIndex(rq, j, &om) != A_Err_NONE ||
          oms->AEGP_GetOutputFilePath(rq, om, path.data(), A_u_long(path.size())) != A_Err_NONE) {
        *why = "the host's output module " + std::to_string(j + 1) + " of render item " + std::to_string(i + 1) +
               " cannot be read";
        return false;
      }
      item.outputPaths.push_back(path.data());
    }
  }
  return true;
}

// Whether the project file open as fd holds the host's project.
bool fileHoldsTheHostsProject(AEGP_SuiteHandler* suites, int hostVersion, int fd, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  Vexo_RIFXQueueOutline host, file;
  if (!hostQueueOutline(suites, &host, why)) return false;
  try {
    // Read through the descriptor held, never by a name.
    file = Vexo_ReadRIFXQueueOutline(("/proc/self/fd/" + std::to_string(fd)).c_str(), hostVersion);
  } catch (const RIFF::Exception& e) {
    *why = "its render queue cannot be read (" + e.Message + ")";
    return false;
  }
  return Vexo_SameRIFXQueueOutline(host, file, why);
}

VexoSafeFiles::HoldsProject holdsTheHostsProject() {
  return [](int fd, std::string* why) {
    if (!plugin) {
      if (why) *why = "the plug-in is not running";
      return false;
    }
    return fileHoldsTheHostsProject(plugin->getSuiteHandler(), plugin->hasRelease8Capability() ? 8 : 7, fd, why);
  };
}

void logTie(bool tied, const std::string& posix, const std::string& why) {
  if (tied)
    vexo_log("The open project is tied to its file: %s", posix.c_str());
  else
    vexo_logWarning("The open project is not tied to its file: %s: %s", posix.c_str(), why.c_str());
}

// Ties the note to the file posix leads to when it holds the host's
// project; written: only to that very file.
// where: kInItsFolder after a save (only in the note's folder).
bool tie(const std::string& posix, const VexoSafeFiles::WrittenFile* written, std::string* why,
         VexoSafeFiles::NoteWhere where = VexoSafeFiles::kAnyFolder) {
  std::string reason;
  const bool tied = VexoSafeFiles::noteProjectFile(posix, holdsTheHostsProject(), written, &reason, where);
  logTie(tied, posix, reason);
  if (why) *why = reason;
  return tied;
}

// A project without a file: no file holds it, none is held for it, and
// nothing waits for the user's command any more.
bool forgetWithoutFile(const HostProject& now) {
  if (!now.posix.empty()) return false;
  if (waits()) vexo_log("The host's project has no file: the note no longer waits.");
  if (!VexoSafeFiles::notedProjectPath().empty()) VexoSafeFiles::forgetProjectFile();
  return true;
}

}  // namespace

bool isFileCommand(long command) {
  return command == Vexo_ForegroundPlugin::kHostOpenProject || command == Vexo_ForegroundPlugin::kHostRevert ||
         command == Vexo_ForegroundPlugin::kHostSave || command == Vexo_ForegroundPlugin::kHostSaveAs ||
         command == Vexo_ForegroundPlugin::kHostIncrementAndSave;
}

void commandComing(long command) {
  if (!isFileCommand(command)) return;
  gState.command = command;
  gState.commandPending = hostProject(&gState.beforeCommand);
}

void commandDone(long command, bool carriedOut) {
  if (!gState.commandPending || command != gState.command) return;
  gState.commandPending = false;
  // Only the host's own report tells whether the command opened or saved:
  // the file at the path may change while a panel is up (another user's
  // rename), and the change stamp moves when footage changes on disk.
  // One it did not carry out ties nothing, and nothing is read; a move of
  // the project it did not report is the look's (2).
  if (!carriedOut) {
    vexo_log("The host's file command opened and saved nothing: the note of %s stays as it was.",
             gState.beforeCommand.posix.c_str());
    return;
  }
  HostProject now;
  if (!hostProject(&now)) return;
  gState.seen = now;
  if (forgetWithoutFile(now)) return;
  // A note that waits is replaced below, whatever the host holds.
  const bool waited = waits();
  // With unsaved changes under the noted path the earlier note stays.
  if (!waited && now.dirty && VexoSafeFiles::notedProjectPath() == now.posix) return;
  // A Save keeps the project's path: it is tied only in the note's folder.
  const bool save = gState.command == Vexo_ForegroundPlugin::kHostSave && now.hfs == gState.beforeCommand.hfs;
  tie(now.posix, nullptr, nullptr, save ? VexoSafeFiles::kInItsFolder : VexoSafeFiles::kAnyFolder);
}

void look() {
  HostProject now;
  if (!hostProject(&now)) return;
  const bool moved = now.hfs != gState.seen.hfs;
  const bool saved = gState.seen.dirty && !now.dirty;
  gState.seen = now;
  if (forgetWithoutFile(now)) return;
  if (waits() || (!moved && !saved)) return;
  tie(now.posix, nullptr, nullptr, moved ? VexoSafeFiles::kAnyFolder : VexoSafeFiles::kInItsFolder);
}

bool afterOwnSave(VexoSafeFiles::WrittenFile* saved, std::string* why) {
  if (saved) *saved = VexoSafeFiles::WrittenFile();
  HostProject now;
  if (!hostProject(&now) || now.posix.empty()) {
    if (why) *why = "the host does not tell the project's path";
    return false;
  }
  gState.seen = now;
  if (waits()) {
    // The host may hold another project under this one's name since a
    // reopen that was not tied: its save is not the user's project.
    if (why) *why = "the project open is not known to be your project since Ambrel Pro opened it again";
    vexo_logWarning("The open project is not tied to its file: %s: %s", now.posix.c_str(),
                    "it was not tied since the plug-in opened it again");
    return false;
  }
  if (!tie(now.posix, nullptr, why, VexoSafeFiles::kInItsFolder)) return false;
  if (saved) *saved = VexoSafeFiles::notedFile();
  return true;
}

bool afterOwnReopen(const std::string& posix, const VexoSafeFiles::WrittenFile& written, std::string* why) {
  hostProject(&gState.seen);
  std::string reason;
  const bool tied = written.known() ? tie(posix, &written, &reason) : false;
  if (!written.known()) {
    reason = "the file written is not known";
    logTie(false, posix, reason);
  }
  // The host may hold another project under this one's name: the note
  // waits for the user's own command.
  if (!tied) VexoSafeFiles::noteUntied(posix, reason, true);
  if (why) *why = reason;
  return tied;
}

void reopenRefused(const std::string& posix, const std::string& why) {
  hostProject(&gState.seen);
  VexoSafeFiles::noteUntied(posix, why, true, false);
  logTie(false, posix, why);
}

// The note itself keeps whether it waits (VexoSafeFiles::noteUntied): one
// state, replaced whole with the note.
bool waits() { return VexoSafeFiles::noteWaits(); }

std::string whyItWaits() { return VexoSafeFiles::noteWaitReason(VexoSafeFiles::notedProjectPath()); }

bool fileHoldsTheHostsProject(int fd, std::string* why) { return holdsTheHostsProject()(fd, why); }

std::string tieOfOpenProject(const char* hfsPath) {
  char posix[1024] = {0};
  if (!hfsPath || PlatformUtilities::CFMToPosix(hfsPath, posix, sizeof posix) != 0 || !posix[0]) return std::string();
  return VexoSafeFiles::notedTie(posix).text();
}

}  // namespace Vexo_ProjectNote
