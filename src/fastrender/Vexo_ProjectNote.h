// The note of the host's open project: which file holds it. This is the one
// place that decides it; every open and save, the user's and the plug-in's
// own, comes here.
//
// Words, used alike in the code and the log:
//   - a file "holds the host's project" when its render queue is the one the
//     host reports: the same number of items and, for each, the same status,
//     the same number of output modules and the same output path for each
//     (only the render queue can be read from a project file here);
//   - the note is "tied" when the file the project's path leads to (under
//     the link rule, VexoSafeFiles::followTrustedLinks) holds the host's
//     project; it then keeps that file and its folder open, and a job that
//     requires it acts only on a path whose walk ends at that very file, in
//     that folder, under that name (VexoSafeFiles::TrustedFile::trust).
//
// The note keeps open the folder it was last decided in (its folder). A
// save never moves it to another folder: after the user's Save and after
// every save of the plug-in's own, it is tied only to a file in its folder,
// under the project's name. Only the user's Open, Revert, Save As and
// Increment and Save that the host carried out (and an open no hook saw,
// under a new path) may tie it in another folder.
//
// When the note is decided:
//   1. After the user's own Open, Revert, Save, Save As or Increment and
//      Save (the hook after the host's own), only when the host reports
//      that it carried the command out (it opened or saved); a Save under
//      the same path only in the note's folder. A command the host did not
//      carry out (a panel cancelled, an open or save that failed) ties
//      nothing and nothing is read, whatever the file at the path or the
//      host's change stamp did meanwhile: another user may exchange the
//      folder while a panel is up, and the stamp moves when footage
//      changes on disk, so neither tells that the user's command opened or
//      saved anything.
//   2. At a look (every command and idle call), for the opens and saves no
//      hook saw (an open before the hooks existed, a script's save): a
//      project under a new path is compared wherever its path leads, one
//      whose unsaved changes are gone only in the note's folder, with
//      unsaved changes or not. A project with unsaved changes under the
//      noted path keeps the note.
//   3. After the plug-in's own save of the host's project, as after the
//      user's Save: only in the note's folder. Refused (not tied, nothing
//      read) while the note waits (4): the caller stops there.
//   4. After the plug-in's own reopen of a file it wrote: tied only when the
//      walk of the path ends at that very file (held from the write), in the
//      folder it was put into, and the file holds the host's project.
//      Otherwise the note waits: after a reopen made but not tied, the host
//      may hold another project under the project's name; after a reopen
//      not made (the path no longer leads to the file written, or the host
//      could not open it), the host holds the user's own project as it was,
//      and the user is asked to check the project's folder. The caller
//      tells the user once; no look decides it, and only a user's file
//      command the host reports it carried out decides it again, as in 1.
//      While it waits, every job but the previews refuses (waits()), each
//      refusal saying what happened (whyItWaits()).
//   5. A project without a file (File > New, Close Project) forgets the
//      note, and nothing waits any more.
//
// A project that is not open ("Send to AE" of a row of Quevane's queue) is
// not the note's: the row keeps what ties it to the project it was queued
// from (kRowTieKey, from tieOfOpenProject when it is queued), and is
// written only where that tie leads, or into the open project when the
// user opened it from the row's path (the rule of "Send to AE", step by
// step, is at the top of src/main/Vexo_ForegroundPluginQuevane.cpp).
//
// Main thread only (it asks the host).
#pragma once

#include <string>

#include "VexoSafeFiles.h"

namespace Vexo_ProjectNote {

// The host's Open Project..., Revert, Save, Save As... and Increment and
// Save.
bool isFileCommand(long command);

// The user's file command is on its way to the host: what the host holds
// and the file its path leads to are taken now, to tell afterwards whether
// the command opened or saved anything.
void commandComing(long command);
// The host ran command; carriedOut: the host reports that it carried it
// out (it opened or saved), false when its action did nothing (1).
void commandDone(long command, bool carriedOut);
// Every command and idle call (2, 5).
void look();
// The plug-in had the host save its project to the project's own path (3).
// *saved (when given) gets the file now tied, held, for a reopen of it
// later (4). False, with *why, when the note is not tied.
bool afterOwnSave(VexoSafeFiles::WrittenFile* saved = nullptr, std::string* why = nullptr);
// The plug-in had the host open posix again, the file it wrote (4). False,
// with *why, when the note is not tied; the caller tells the user.
bool afterOwnReopen(const std::string& posix, const VexoSafeFiles::WrittenFile& written, std::string* why);
// The plug-in did not have the host open posix again, as its path no
// longer leads to the file it wrote (4): why says so.
void reopenRefused(const std::string& posix, const std::string& why);

// Whether the note waits for the user's own command (4): a job that acts
// on the project's file or its outputs refuses then.
bool waits();
// Why it waits, naming the project's path, and what the user may do: the
// end of such a refusal (empty when it does not wait).
std::string whyItWaits();
// Whether the regular file open as fd holds the project the host holds
// now (the words above); false, with *why, when not.
bool fileHoldsTheHostsProject(int fd, std::string* why);

// The key of a queue row's tie to its project (VexoSafeFiles::ProjectTie,
// as text), in the row's item section.
constexpr const char kRowTieKey[] = "ProjectTie";
// The tie of the open project at hfsPath (the host's form), as a row keeps
// it: its note's folder and file, while the note is tied to that path and
// does not wait; empty otherwise (the row is then queued without a tie).
std::string tieOfOpenProject(const char* hfsPath);

}  // namespace Vexo_ProjectNote
