// The project copy a job's instances open, when the user's private
// temporary folder cannot be used and the copy has to lie beside the
// project.
//
// The copy never takes a name that anyone could know or claim first: each
// job makes a new folder of its own beside the project (owner-only, named
// "<project file name>.ambrel-<pid>-XXXXXX", unpredictable, made
// exclusively, so nothing there is replaced), and the copy is "<project
// file name>.bak" inside it. The new folder is opened at once, never
// through a link, and kept open; it must be the user's, owner-only and
// empty, or it is not used. The place is noted before the folder is made
// and the folder, with its device and inode, once it is made (see
// Vexo_RTFMLeftovers), so that the folder of a host killed meanwhile is
// removed at the next start; only that very folder is ever removed under
// its name.
//
// The folder's name lies in the project's folder, which others may write
// to: another user can rename it aside and put at its name a link to a
// folder of the user's. So nothing is reached through that name: the copy
// is handed out as a path through the held descriptor,
// "/proc/<pid>/fd/<n>/<copy>", which the host saves to and the instances
// (processes of the same user) open, and beside which they save their own
// copies, named after this one. When the job ends (the object is deleted)
// the copies go, one by one, and then the folder, while its name still
// leads to it; a folder moved aside is emptied through its descriptor. The
// descriptor itself stays open after that (up to a bound of the latest
// such folders): an instance may still be carrying out a request through
// the path, and its number must not come to name another folder the
// process opens later. The user is told once per process that the
// temporary folder cannot be used.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

class Vexo_ProjectCopyBeside {
 public:
  Vexo_ProjectCopyBeside() = default;
  ~Vexo_ProjectCopyBeside() { remove(); }
  Vexo_ProjectCopyBeside(const Vexo_ProjectCopyBeside&) = delete;
  Vexo_ProjectCopyBeside& operator=(const Vexo_ProjectCopyBeside&) = delete;

  // The copy's HFS path for the project at projectHfs: the copy of this job
  // when it has one already (its folder is still there and ours), else in a
  // new folder made now. Tells the user once. False (path empty) when no
  // folder can be made beside the project.
  bool make(const std::string& projectHfs, std::string* copyHfs);
  // The POSIX path of the copy through the held folder; empty when none
  // was made.
  const std::string& copyPosix() const { return m_copy; }
  // The folder's own path beside the project (for the user's eyes).
  const std::string& folderPosix() const { return m_folder; }
  // Removes the folder with all it holds.
  void remove();

  // The name of the copy inside its folder, and whether a POSIX path names
  // such a copy ("<name>.bak").
  static std::string copyName(const std::string& projectFileName);
  static bool isCopyBesideProject(const std::string& posix);
  // Whether a POSIX path leads through a folder descriptor another process
  // holds ("/proc/<pid>/fd/<n>/<name>"): valid only while that process
  // keeps the folder open, so it is never noted for a removal later.
  static bool isThroughHeldFolder(const std::string& posix);

  // Removes the project copy folder of process pid at path while it is
  // still the folder that was made (device dev, inode ino; see
  // Vexo_RTFMLeftovers::removeMadeFolder), and in it only the copies the
  // job and its instances name after "<project file name>.bak", one by one.
  // 1 when something went.
  static int removeFolder(const std::string& path, dev_t dev, ino_t ino, long pid, const char* whose);

 private:
  // The held folder is still the one made, the user's alone.
  bool heldFolderIsMade() const;
  // Removes the copies in the held folder through its descriptor.
  void emptyHeldFolder();

  std::string m_folder;  // POSIX, beside the project
  std::string m_copy;    // POSIX, through the held folder
  std::string m_copyName;
  int m_folderFd = -1;
  struct stat m_made = {};  // the folder as it was made
};
