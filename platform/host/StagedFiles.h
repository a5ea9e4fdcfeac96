// Files the host replaces (projects, movies, its own state files) are made
// anew where no one else can reach them and then renamed over their target:
//
//   1. the target's folder is reached one name at a time from a held
//      folder and opened; a folder ".comphost-<kind>-<pid>-XXXXXX" is made
//      in it with mkdtemp (owner-only) through that descriptor and opened; a
//      file ".comphost-staged" in it proves it the host's: it names the
//      folder's device and inode and the one file the folder is made for;
//   2. the new file is made in it exclusively, never through a link, its
//      device and inode noted, and written by the caller: through fd(), or
//      by a library that opens files by name at stagedPath(), a path
//      through the held folder descriptor ("/proc/self/fd/<n>/<file>"), so
//      that nothing is reached through the staging folder's name, which
//      lies in a folder others may write to and can be renamed aside and
//      replaced by a link;
//   3. commit(): the new file, checked to be the very file made (device
//      and inode) in the very folder made, gets the replaced file's group
//      and mode when that file is the user's own (else it keeps the mode it
//      was made with, 0666 less the umask for a new file), is flushed to the disk, and is renamed through the two
//      folders' descriptors over the target; the target's folder is then
//      flushed and the staging folder removed, under its name only while
//      that name still leads to it.
//
// A failure at any step removes the new file and the staging folder and
// leaves the target as it was. A kill leaves only the staging folder, which
// removeStaleStagingFolders() takes away once its host is gone, while its
// proof still names it. A staging folder another user renamed aside is
// emptied through its descriptor and left where it was put (its name then
// holds whatever that user put there, which is never followed).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace comphost {

// A folder a path led through, or a link it followed: its device and
// inode, its owner, its path as reached and, for a link, what it holds (a
// link removed and made again may get the same inode).
struct PassedFolder {
  dev_t device = 0;
  ino_t inode = 0;
  uid_t owner = 0;
  std::string path;
  std::string link;
};
typedef std::vector<PassedFolder> PathFolders;

// The first folder or link of now that is neither one of then nor the
// user's own (only another user can have put it there), in a sentence's
// end; empty when there is none, or when then is empty. The user's own
// folders and links on the way are the user's doing.
std::string folderChange(const PathFolders& then, const PathFolders& now);

class StagedFile {
 public:
  struct Options {
    // Names the staging folder: ".comphost-<kind>-<pid>-XXXXXX".
    const char* kind = "save";
    // A target that is a symbolic link: true replaces the file at the end
    // of the link (the link stays); false replaces the link itself.
    bool followLink = true;
    // The replaced file's mode and group go to the new file, when it is a
    // file of the user's own (another user's file renamed in at the name
    // gives nothing: the new file keeps the mode it was made with).
    bool keepModeAndGroup = true;
    // When given (and not empty): the folders and links the target's path
    // led through when the file was opened or last saved; begin() refuses
    // a path that leads through a folder or link of another user that is
    // not one of them (see folderChange).
    const PathFolders* sameFolders = nullptr;
    // The mode a new file is made with (less the umask).
    mode_t newMode = 0666;
    // The new file and the folder are flushed to the disk.
    bool durable = true;
    // false: fd() stays closed; the caller opens the file made for it by
    // name at stagedPath() (for libraries that open files themselves).
    // That path leads through the held descriptor of the staging folder,
    // never through its name.
    bool openFile = true;
  };

  StagedFile() = default;
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  bool begin(const std::string& target, const Options& options, std::string* error);
  bool active() const { return stageFd_ >= 0; }
  int fd() const { return fd_; }
  // The new file's path through the held descriptor of the staging folder
  // ("/proc/self/fd/<n>/<file>"): valid in this process only, while the
  // file is staged. Never a path through the staging folder's name.
  const std::string& stagedPath() const { return stagedPath_; }
  // The staging folder's name in the target's folder, as made (for the
  // user's eyes and the log; nothing is reached through it).
  std::string stagingFolderName() const { return stageName_; }
  // The file that is replaced: the target, or the end of its link.
  const std::string& target() const { return target_; }
  // The folders the target's path led through at begin().
  const PathFolders& folders() const { return folders_; }

  bool write(const void* data, size_t size, std::string* error);
  bool commit(std::string* error);
  // Removes the new file and the staging folder; the target stays as it was.
  void abandon();

 private:
  void closeAll();
  // The new file in the staging folder is the very file made.
  bool isMadeFile(int fd) const;
  // The proof and then the staging folder go; the folder under its name
  // only while the name still leads to it.
  void removeStagingFolder();

  Options options_;
  std::string target_, folder_, leaf_, stageName_, stagedPath_;
  PathFolders folders_;
  int parentFd_ = -1, stageFd_ = -1, fd_ = -1;
  struct stat made_ = {};      // the staging folder as it was made
  dev_t fileDev_ = 0;          // the new file as it was made
  ino_t fileIno_ = 0;
  bool replacing_ = false;  // a regular file is there to be replaced
  bool keepOld_ = false;    // ... and it is the user's own: its mode and group go to the new file
  mode_t mode_ = 0;
  gid_t gid_ = 0;
};

// The end of a chain of symbolic links (the path itself when it is none);
// a missing end is returned as it is (a new file goes there). False for a
// chain too long, a link that cannot be read, or a link that belongs
// neither to the user nor to the owner of the folder that holds it (the
// rule of links in sticky folders): *error then says which. The path is
// walked one name at a time from a held folder; each link is read through
// the descriptor of the link that was judged, never by its name again.
// *folders (when given) gets the folders the path led through.
bool resolveLinkChain(const std::string& path, std::string* end, std::string* error,
                      PathFolders* folders = nullptr);

// Walks path as resolveLinkChain does (followLast: links at the last name
// too, under the same rule) and opens the folder that holds its end:
// the descriptor (O_PATH; the caller closes it) with *leaf its last name
// there, *end its path and *folders the folders on the way; -1 with
// *error set otherwise.
// verb names what the walk is for in *error ("write", the default, or
// "read").
int walkToFolder(const std::string& path, bool followLast, std::string* leaf, std::string* end,
                 PathFolders* folders, std::string* error, const char* verb = "write");

// Staging folders ".comphost-<kind>-<pid>-XXXXXX" in folder whose host is
// gone are removed, while they prove themselves a host's (owner-only, the
// user's, their proof naming their own device and inode): in them only the
// file each was made for and the proof, one by one, then the folder.
// Anything else stays and is logged: a folder that proves nothing (a
// folder of the user's renamed so, a kill before the proof was written, a
// staging file of an older host), and a staging folder holding more (it
// keeps its proof). Those of running hosts stay. Returns how many folders
// were removed.
int removeStaleStagingFolders(const std::string& folder, const char* kind);

}  // namespace comphost
