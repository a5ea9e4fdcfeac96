// Why the host's save of its project into a job's private copy failed, in
// words for the user. The host answers a failed save with an error code
// alone; the system's reason is learnt afterwards from the copy's folder.
// Fast Render, the Quevane job, Commit To Disk and the Fast Preview tell
// their failed copies with it.
#pragma once

#include <string>

// What the user reads after "because ": what (e.g. "the copy of the
// project that the background instances open"), then " could not be saved
// in the folder "<folder>" (<reason>)", where the reason is the system's
// answer to a probe of the copy's folder (VexoSafeFiles::folderTakesData)
// with as many bytes as the copy takes: the size of the project's file at
// projectPosix (what the host saved last; empty for a project never
// saved), at least 64 KB and at most 64 MB. A full file system answers "No
// space left on device" or "Disk quota exceeded"; a read-only one or a
// folder without write permission answer too. When the probe finds
// nothing, " could not be saved in the folder "<folder>": the host could
// not save the copy there". copyPosix is the copy's POSIX path, through
// which the folder is probed; shownFolder the folder as the user knows it
// (empty: the folder of copyPosix). Logged too.
std::string vexoCopySaveProblem(const std::string& what, const std::string& copyPosix, const std::string& shownFolder,
                                const std::string& projectPosix);
