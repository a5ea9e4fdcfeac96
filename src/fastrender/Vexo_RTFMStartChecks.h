// The checks a render job makes at its start, before it reads, copies or
// changes anything: the private temporary folder the background instances
// work in, and the open project's name. Fast Render, Commit To Disk, the
// Quevane job and the speculative render make the same checks and tell
// their refusals in the same words; each job tells them its own way (an
// alert, or a row of the event history for a job nobody asked for).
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
// or a file of another user where the opened or last saved project was, is
// refused under the trusted-name rule (VexoSafeFiles::TrustedFile::trust),
// as the Fast Render refuses it. Empty when the job may go on (a project
// never saved has no name to check); else the sentence for the user,
// "Ambrel Pro will not perform <jobName> of your project "<path>" (nothing
// was copied or written): <reason>. ...", which is logged too.
std::string vexoRTFMProjectNameProblem(const char* jobName);
