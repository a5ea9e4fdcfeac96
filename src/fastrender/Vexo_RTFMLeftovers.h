// What the end of a Fast Render leaves on disk while it puts the rewritten
// project in place of the user's: the rewritten copy in the private
// temporary folder ("ambrel-final-output.aep") and a new private folder
// beside the user's project (".ambrel-new-<pid>-XXXXXX", see VexoSafeFiles)
// whose one file is renamed over it. Both normally live for milliseconds; a
// host killed in between leaves them behind, and so does a killed project
// writer its temporary file "ambrel-final-output.aep.tmp-<pid>-<n>". An
// owner record in the private temporary folder, "ambrel-rewrite-<pid>.txt",
// names them all before any of them is made, with the process id of the
// host that makes them; the next start of a foreground plug-in removes what
// the records of hosts that are gone name. The record is written once,
// whole, as a new file (made exclusively) and never appended to, so a host
// whose process id a gone host had used never merges that host's record
// into its own.
//
// Every other new file a process puts beside the user's files (the
// settings file, the copy-back of a Quevane item, the numbered backups and
// their counter, anything VexoSafeFiles replaces) is made in such a private
// folder too, and the project copies made beside a project when the
// temporary folder cannot be used lie in folders "<project>.ambrel-<pid>-
// XXXXXX". Where they are made is noted, before they are made, in a second
// record of the process, "ambrel-beside-<pid>.txt": one line per folder and
// kind ("N <folder>/.ambrel-new-<pid>-" and "C <folder>/<project>.ambrel-
// <pid>-"). Once each folder exists, it is noted again with its device and
// inode ("n <device> <inode> <folder>/.ambrel-new-<pid>-XXXXXX/<file>" and
// "c <device> <inode> <folder>/<project>.ambrel-<pid>-XXXXXX"), and that line
// goes once the process removed the folder. Every change is a new file
// renamed over the record. It lies in the private temporary folder, or,
// where that cannot be used, in the plug-in's folder of logs. The same
// start removes what the records of gone processes name and can still
// prove: a folder only while it is still the one made there (same device
// and inode, the user's, owner-only), and in it only the files the code
// names, one by one. A name alone proves nothing: what only a name notes is
// left and logged.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "VexoSafeFiles.h"

// The new file that the rewritten project is written into and then renamed
// over the project (over the file a linked project leads to: the link
// stays). It is made in a new private folder beside the project and from
// then on reached only through its open descriptor and the open folders,
// never again by its path: nobody else can swap, write or take its name.
class Vexo_RTFMStagingFile {
 public:
  // Removes the file and its folder unless it was put in place.
  ~Vexo_RTFMStagingFile();
  Vexo_RTFMStagingFile(const Vexo_RTFMStagingFile&) = delete;
  Vexo_RTFMStagingFile& operator=(const Vexo_RTFMStagingFile&) = delete;

  // Its path, for the log.
  const std::string& path() const { return m_path; }
  // Writes the bytes of the regular file source into it and gives it the
  // group (where the system lets this user) and the permission bits of the
  // project file.
  bool fill(const char* source);
  // Syncs it and renames it over the project. Refused, with the project
  // left as it is, when the project may no longer be written, or when the
  // project's name no longer leads to the file the staging file was made
  // for (checked again at the rename itself). After that (true or false) it
  // is done with: a second call fails.
  bool putInPlace();
  // Why fill or putInPlace failed; kReplaceOk before any failure.
  VexoSafeFiles::ReplaceProblem problem() const { return m_problem; }
  // The system's reason when writing or syncing the file failed (a full
  // disk: ENOSPC); 0 when none is known.
  int error() const { return m_error; }
  // The file put in place, held from its write, once putInPlace succeeded.
  const VexoSafeFiles::WrittenFile& written() const { return m_written; }

 private:
  friend class Vexo_RTFMLeftovers;
  Vexo_RTFMStagingFile(int folder, std::unique_ptr<VexoSafeFiles::NewFile> file, const std::string& projectName,
                       const std::string& path, const struct stat& project, const std::string& projectPosix,
                       const VexoSafeFiles::ReplaceTarget& target);

  int m_folder;
  std::unique_ptr<VexoSafeFiles::NewFile> m_file;
  std::string m_projectName;
  std::string m_path;
  struct stat m_project;
  std::string m_projectPosix;             // the project's name, as the user knows it
  VexoSafeFiles::ReplaceTarget m_target;  // the file it must still lead to
  VexoSafeFiles::ReplaceProblem m_problem;
  int m_error = 0;
  VexoSafeFiles::WrittenFile m_written;
};

class Vexo_RTFMLeftovers {
 public:
  // The name of the rewritten copy in the temporary folder.
  static const char* const kFinalOutputName;

  // temporaryFolder: the private temporary folder, POSIX, ending with "/".
  explicit Vexo_RTFMLeftovers(const std::string& temporaryFolder);
  // Removes the owner record (the files it names are the caller's).
  ~Vexo_RTFMLeftovers();
  Vexo_RTFMLeftovers(const Vexo_RTFMLeftovers&) = delete;
  Vexo_RTFMLeftovers& operator=(const Vexo_RTFMLeftovers&) = delete;

  // Writes the owner record: the rewritten copy, the writer's temporary
  // files of it and the private folders beside projectPosix (beside the
  // file it leads to, for a link). Called before any of them is made. A
  // record already there under this process's id is a gone host's: what it
  // names is removed first.
  bool begin(const std::string& projectPosix);
  // The rewritten copy's path.
  std::string finalOutputPath();
  // Makes the new file for the project (mode 0600, empty). With fixed (the
  // file the project's name led to when the job began), only while the
  // name still leads to that file. None when it cannot be made; *problem
  // then says why: kReplaceMissing for a project file that is missing (or
  // no regular file), kReplaceTargetChanged for a name that leads to
  // another file now, kReplaceReadOnly (and the like, see
  // VexoSafeFiles::writeAccessAt) for one this process may not write,
  // kReplaceFolderNotWritable when nothing can be made beside it (*error,
  // when given, the system's reason then, else 0).
  std::unique_ptr<Vexo_RTFMStagingFile> makeStagingFile(const std::string& projectPosix,
                                                        VexoSafeFiles::ReplaceProblem* problem = nullptr,
                                                        const VexoSafeFiles::ReplaceTarget* fixed = nullptr,
                                                        int* error = nullptr);

  // Removes, in temporaryFolder, the owner records of processes that no
  // longer run and what they name and can still prove: the rewritten copy,
  // the private folders beside the user's files and the project copy
  // folders beside projects (see removeMadeFolder). Only entries of this
  // user are removed, never through a link; what stays is logged. Returns
  // how many entries went.
  static int removeLeftoversOfGoneHosts(const std::string& temporaryFolder);
  // The owner record of process pid.
  static std::string recordPath(const std::string& temporaryFolder, pid_t pid);

  // From now on, every private folder VexoSafeFiles makes in this process
  // is noted in the record of files beside the user's files, in
  // temporaryFolder (the private temporary folder when empty). Called once
  // when a plug-in starts, before anything is written.
  static void noteFilesBesideUsersFiles(const std::string& temporaryFolder = std::string());
  // At the end of the process, once nothing writes any more: stops noting,
  // removes what this process's record names (nothing, unless a write
  // failed half-way) and the record.
  static void endNotingFilesBesideUsersFiles();
  // Notes, before it is made, a project copy folder "<prefix>XXXXXX";
  // prefix must end with ".ambrel-<pid>-" of this process. False when the
  // note cannot be written.
  static bool noteCopyFolder(const std::string& prefix);
  // Notes a project copy folder once it is made (path, and st: its state,
  // whose device and inode prove it later), and takes the note out once the
  // folder is gone. False when the note cannot be written.
  static bool noteCopyFolderMade(const std::string& path, const struct stat& st);
  static void forgetCopyFolder(const std::string& path, const struct stat& st);
  // Removes the folder at path only while it is still the folder made
  // there (device dev, inode ino: a real folder of this user's, owner-only,
  // never through a link), and in it, one by one, only the regular files of
  // the user's whose names isOwnEntry takes; never a tree. Anything else
  // stays (and with it the folder) and is logged, as is a folder that is
  // not that one any more. whose names the maker in the log. 1 when
  // something went, else 0.
  static int removeMadeFolder(const std::string& path, dev_t dev, ino_t ino,
                              const std::function<bool(const std::string&)>& isOwnEntry, const char* whose);
  // Where the record of files beside the user's files lies when the
  // private temporary folder cannot be used: the plug-in's folder of logs
  // (empty when it is not a real folder of this user's). The sweep looks
  // there too.
  static std::string fallbackRecordFolder();
  // The record of files beside the user's files of process pid.
  static std::string besideRecordPath(const std::string& temporaryFolder, pid_t pid);

 private:
  bool record(const std::string& text);

  std::string m_folder;
  std::string m_record;
  bool m_recorded;
};
