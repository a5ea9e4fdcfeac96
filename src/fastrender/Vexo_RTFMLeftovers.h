// What the end of a Fast Render leaves on disk while it puts the rewritten
// project in place of the user's: the rewritten copy in the private
// temporary folder ("ambrel-final-output.aep") and a new file beside the
// user's project ("<project>.ambrel-<pid>-XXXXXX") that is renamed over it.
// Both normally live for milliseconds; a host killed in between leaves them
// behind, and so does a killed project writer its temporary file
// "ambrel-final-output.aep.tmp-<pid>-<n>". An owner record in the private
// temporary folder, "ambrel-rewrite-<pid>.txt", names them all before any
// of them is made, with the process id of the host that makes them; the
// next start of a foreground plug-in removes what the records of hosts that
// are gone name. The record is written once, whole, as a new file (made
// exclusively) and never appended to, so a host whose process id a gone
// host had used never merges that host's record into its own.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

// The new file beside the user's project that the rewritten project is
// written into and then renamed over the project. It is made exclusively
// and from then on reached only through its open descriptor and the open
// project folder, never again by its path: a name swapped for a link or
// another file meanwhile is never written through nor renamed into place.
class Vexo_RTFMStagingFile {
 public:
  // Removes the file unless it was put in place (only while its name still
  // names it).
  ~Vexo_RTFMStagingFile();
  Vexo_RTFMStagingFile(const Vexo_RTFMStagingFile&) = delete;
  Vexo_RTFMStagingFile& operator=(const Vexo_RTFMStagingFile&) = delete;

  // Its path, for the log.
  const std::string& path() const { return m_path; }
  // Writes the bytes of the regular file source into it and gives it the
  // project file's permissions (0600 when the project is missing).
  bool fill(const char* source);
  // Renames it over the project; after that (true or false) it is done
  // with: a second call fails.
  bool putInPlace();

 private:
  friend class Vexo_RTFMLeftovers;
  Vexo_RTFMStagingFile(int folder, int fd, const std::string& name, const std::string& projectName,
                       const std::string& path);

  int m_folder;
  int m_fd;
  std::string m_name;
  std::string m_projectName;
  std::string m_path;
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
  // files of it and the new files beside projectPosix. Called before any of
  // them is made. A record already there under this process's id is a gone
  // host's: what it names is removed first.
  bool begin(const std::string& projectPosix);
  // The rewritten copy's path.
  std::string finalOutputPath();
  // Makes the new file beside the project (mode 0600, empty); none when it
  // cannot be made.
  std::unique_ptr<Vexo_RTFMStagingFile> makeStagingFile(const std::string& projectPosix);

  // Removes, in temporaryFolder, the owner records of processes that no
  // longer run and the files they name: the rewritten copy and the new
  // files beside projects whose names carry that process id. Only regular
  // files of this user are removed. Returns how many files went.
  static int removeLeftoversOfGoneHosts(const std::string& temporaryFolder);
  // The owner record of process pid.
  static std::string recordPath(const std::string& temporaryFolder, pid_t pid);

 private:
  bool record(const std::string& text);

  std::string m_folder;
  std::string m_record;
  bool m_recorded;
};
