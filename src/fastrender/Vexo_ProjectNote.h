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
// Increment and Save (and an open no hook saw, under a new path) may tie it
// in another folder.
//
// When the note is decided:
//   1. After the user's own Open, Revert, Save, Save As or Increment and
//      Save (the hook after the host's own); a Save under the same path
//      only in the note's folder. A command that opened or saved nothing
//      (cancelled, or refused by the host: the project's path, its unsaved
//      changes, the host's change stamp and the file the path leads to all
//      as before it) changes nothing, and nothing is read.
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
//      Otherwise (and when the plug-in did not have the host open it) the
//      host may hold another project under the project's name: the note
//      waits. The caller tells the user once; no look decides it, and only
//      a user's file command after which the host's own project changed
//      (its path, its change stamp or its unsaved changes; the file at the
//      path changing does not count) decides it again, as in 1. While it
//      waits, every job but the previews refuses (waits()), each refusal
//      saying to open the project again.
//   5. A project without a file forgets the note.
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
// The host ran the command announced (1).
void commandDone();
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
// The sentence that ends such a refusal: what the user may do.
const char* openAgainAdvice();

}  // namespace Vexo_ProjectNote
