// The files and folders a process makes for its jobs in the user's private
// temporary folder (project copies, their render-log folders, frame
// placeholder folders), noted in an owner record of the process,
// "ambrel-temp-<pid>.txt" in that folder: one line per path, "F <path>" for
// a file and "D <path>" for a folder with what it holds.
//
// A process removes what it noted once nothing needs it any more, and
// everything still noted when it ends; the next start of a user's host, and
// a host whose instances it stopped, remove what the records of processes
// that are gone name. The record is never appended to: every change writes
// a new file (made exclusively) and renames it over the record, so a
// process whose id was used before never adds to a dead process's record;
// such a record is handled as a gone process's first. A forked child is a
// new process: it starts with no notes, and that check is its own.
//
// Only entries of the temporary folder itself are noted and removed, only
// regular files and folders of this user, and links are never followed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace VexoTemporaryFiles {

// Notes path as this process's. False (and nothing noted) when it is not
// an entry of the private temporary folder.
bool add(const std::string& path, bool folder);
// Removes path (a folder with what it holds) and its note.
void remove(const std::string& path);
// Removes every path of *paths except keep, which alone stays in *paths
// when it is one of them.
void removeAllBut(std::vector<std::string>* paths, const std::string& keep);
// Removes everything this process noted, and its record. Safe to call just
// before the process ends, from any thread.
void removeAll();
// Removes the records of processes that no longer run, and what they name;
// how many paths went.
int removeLeftoversOfGoneProcesses();

// The record of process pid.
std::string recordPath(pid_t pid);
// The private temporary folder, POSIX, ending with "/"; empty when unknown.
std::string folder();
// Why folder() is empty, in words for the user that finish a sentence
// ("your temporary folder \"/tmp/ambrel-501\" belongs to another user").
std::string whyNoFolder();
// True when path is an entry of the private temporary folder (its parent is
// that folder).
bool isInFolder(const std::string& path);
// Removes path when it is a regular file or a folder (with what it holds)
// of this user inside the private temporary folder; links are removed as
// links, never followed. True when something went.
bool removePath(const std::string& path);

// Owner records of any kind, "<prefix><pid><suffix><tail>" in a folder,
// whose process is gone (never this process's own).
struct GoneRecord {
  std::string name;
  long pid;
  std::string tail;
};
std::vector<GoneRecord> recordsOfGoneProcesses(const std::string& folder, const std::string& prefix,
                                               const std::string& suffix);
// Calls take(kind, path) for each line "<kind> <path>" of a record's text.
void forEachRecordLine(const std::string& text, const std::function<void(char, const std::string&)>& take);

}  // namespace VexoTemporaryFiles
