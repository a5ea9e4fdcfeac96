// The checks a render job makes at its start, before it reads, copies or
// changes anything: the private temporary folder the background instances
// work in, the open project's name, and the names the queued movies will
// take. Fast Render, Commit To Disk, the Quevane job and the speculative
// render make those of the checks that concern them and tell their
// refusals in the same words; each job tells them its own way (an alert,
// or, for a job nobody asked for, a row of the event history or a notice).
#pragma once

#include <string>

// Whether the private temporary folder can take the instances' work: it is
// there (a folder of the user's own that only the user can open) and takes
// a new file and data (a folder without write permission, or on a
// read-only or full file system, does not). Empty when it can; else the
// sentence for the user, "Ambrel Pro cannot perform <jobName> because your
// private temporary folder ...", which is logged too. The event history
// lives in that folder: a refusal is told by an alert.
std::string vexoRTFMTemporaryFolderProblem(const char* jobName);

// Whether a job that saves the host's project may go on with the open
// project's name: a symbolic link of another user at it (or in its chain),
// or a path that does not lead to the file the note of the open project is
// tied to, in the noted folder (Vexo_ProjectNote.h), is refused under the
// trusted-name rule (VexoSafeFiles::TrustedFile::trust), as the Fast Render
// refuses it. Empty when the job may go on (a project never saved has no
// name to check); else the sentence for the user, "Ambrel Pro will not
// perform <jobName> of your project "<path>" (nothing was copied or
// written): <reason>. ...", which is logged too.
std::string vexoRTFMProjectNameProblem(const char* jobName);

// Whether a job that acts on the open project's file or its outputs (the
// Quevane job moving the host's items, Commit To Disk) may start: not
// while the note waits for the user's own file command
// (Vexo_ProjectNote::waits: after a reopen of the plug-in's own that was
// not tied, or not made). The previews may. Empty when the job may go on;
// else the sentence for the user, "Ambrel Pro will not perform <jobName>
// of your project "<path>" (nothing was copied or written): <why it waits
// and what the user may do>.", which is logged too.
std::string vexoRTFMNoteWaitsProblem(const char* jobName);

// Why a movie could not be put in place at posix (a POSIX path; the links
// in its folder part are followed, as the system follows them): the movie
// is written whole into a new file that is renamed over whatever stands at
// its name at the end, and in a folder with the sticky bit only the owner
// of that entry, the folder's owner or the superuser may rename over it;
// nothing is renamed over a folder, whoever's. Empty when nothing stands in
// the way (nothing at the name, a file or link of this user's, one that may
// be replaced); else the reason, to follow a colon ("a file of another user
// (user id N) stands at its name, in a folder that lets only the owner
// replace it", "a folder stands at its name (Is a directory), ...").
std::string vexoRTFMMovieNameProblem(const std::string& posix);

// Whether every movie the host's queued render items write can take its
// name at the end (vexoRTFMMovieNameProblem for every output module with
// video that writes no image sequence). Empty when they can; else the
// sentence for the user about the first that cannot, "Ambrel Pro will not
// perform <jobName> of render queue item N (nothing was rendered): ...",
// naming the output path and the reason, which is logged too. Reads the
// host's render queue: call it on the host's main thread.
std::string vexoRTFMMovieOutputProblem(const char* jobName);
