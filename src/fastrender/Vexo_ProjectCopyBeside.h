// The project copy a job's instances open, when the user's private
// temporary folder cannot be used and the copy has to lie beside the
// project.
//
// The copy never takes a name that anyone could know or claim first: each
// job makes a new folder of its own beside the project (owner-only, named
// "<project file name>.ambrel-<pid>-XXXXXX", unpredictable, made
// exclusively, so nothing there is replaced), and the copy is "<project
// file name>.bak" inside it. The place is noted before the folder is made
// and the folder, with its device and inode, once it is made (see
// Vexo_RTFMLeftovers), so that the folder of a host killed meanwhile is
// removed at the next start; only that very folder is ever removed under
// its name. The instances' own copies, which they name after this one,
// land in the same folder. When the job ends (the object is deleted) the
// copies go, one by one, and then the folder, while it is still the one
// made. The user is told once per process that the temporary folder cannot
// be used.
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
  // The POSIX path of the copy; empty when none was made.
  const std::string& copyPosix() const { return m_copy; }
  // Removes the folder with all it holds.
  void remove();

  // The name of the copy inside its folder, and whether a POSIX path names
  // such a copy ("<name>.bak").
  static std::string copyName(const std::string& projectFileName);
  static bool isCopyBesideProject(const std::string& posix);

  // Removes the project copy folder of process pid at path while it is
  // still the folder that was made (device dev, inode ino; see
  // Vexo_RTFMLeftovers::removeMadeFolder), and in it only the copies the
  // job and its instances name after "<project file name>.bak", one by one.
  // 1 when something went.
  static int removeFolder(const std::string& path, dev_t dev, ino_t ino, long pid, const char* whose);

 private:
  std::string m_folder;  // POSIX
  std::string m_copy;    // POSIX
  struct stat m_made = {};  // the folder as it was made
};
