// One rule of whether this process may write (replace) a file, and the
// words for why a replacement was refused.
#include "VexoSafeFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/capability.h>
#include <sys/syscall.h>

#include <string>

namespace VexoSafeFiles {

const char* replaceProblemText(ReplaceProblem problem) {
  switch (problem) {
    case kReplaceOk:
      return "replaced";
    case kReplaceMissing:
      return "the file is missing or is not a regular file";
    case kReplaceReadOnly:
      return "the file is read-only";
    case kReplaceNoSource:
      return "the new content cannot be read";
    case kReplaceWriteFailed:
      return "the new file could not be written or put in place";
    case kReplaceNotPermitted:
      return "you have no permission to write the file";
    case kReplaceReadOnlyFileSystem:
      return "the file lies on a read-only file system";
    case kReplaceFolderNotWritable:
      return "no new file can be made in the folder of the file";
    case kReplaceTargetChanged:
      return "the file's name no longer leads to the file it led to when the work began";
    case kReplaceLinkRefused:
      return "its name is a symbolic link of another user, who is not the owner of the folder that holds it";
    case kReplaceNotReplaceable:
      return "the file belongs to another user, in a folder that lets only the owner replace it";
    case kReplaceNotTheOpenedFile:
      return "its path does not lead to the file known to hold the open project";
  }
  return "the file could not be replaced";
}

namespace {

// Whether this process may act as the owner of any file (the superuser's
// right the system checks before a rename in a sticky folder).
bool mayActAsAnyOwner() {
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return geteuid() == 0;
  return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

// The state of the folder that holds name in the open folder (for a link,
// the folder its end lies in).
bool holderOf(int folder, const char* name, struct stat* holder) {
  std::string path = name;
  struct stat own;
  if (fstatat(folder, name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode)) {
    const std::string at = folder == AT_FDCWD || name[0] == '/'
                               ? path
                               : "/proc/self/fd/" + std::to_string(folder) + "/" + path;
    char* resolved = realpath(at.c_str(), nullptr);
    if (!resolved) return false;
    path = resolved;
    free(resolved);
    folder = AT_FDCWD;
  }
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return folder == AT_FDCWD ? stat(".", holder) == 0 : fstat(folder, holder) == 0;
  const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  return fstatat(folder, dir.c_str(), holder, 0) == 0;
}

}  // namespace

bool mayReplaceInFolder(const struct stat& folder, uid_t owner) {
  if (!(folder.st_mode & S_ISVTX)) return true;
  const uid_t me = geteuid();
  return owner == me || folder.st_uid == me || mayActAsAnyOwner();
}

WriteAccess writeAccessAt(int folder, const char* name, const struct stat* known) {
  if (!name || !*name) return kMayWrite;
  struct stat st;
  if (known)
    st = *known;
  else if (fstatat(folder, name, &st, 0) != 0)
    return kMayWrite;  // missing: told apart by the callers
  if (st.st_uid == geteuid()) {
    // The user's own word, even where the system would let the process
    // write anyway (the superuser).
    if (!(st.st_mode & S_IWUSR)) return kMadeReadOnly;
  } else if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) {
    // Its owner made it read-only for everybody.
    return kMadeReadOnly;
  }
  // The system's answer for this process: classes, ACL entries, the
  // superuser, the file system.
  if (faccessat(folder, name, W_OK, AT_EACCESS) == 0) {
    // The file is written by renaming a new file over it: in a sticky
    // folder the system lets only a few do that.
    struct stat holder;
    if (st.st_uid != geteuid() && holderOf(folder, name, &holder) && !mayReplaceInFolder(holder, st.st_uid))
      return kNotReplaceableInFolder;
    return kMayWrite;
  }
  switch (errno) {
    case EROFS:
      return kReadOnlyFileSystem;
    case EPERM:  // immutable
      return kMadeReadOnly;
    case EACCES:
      return kWriteNotPermitted;
    default:
      return kMayWrite;
  }
}

ReplaceProblem replaceProblemOf(WriteAccess access) {
  switch (access) {
    case kMayWrite:
      return kReplaceOk;
    case kMadeReadOnly:
      return kReplaceReadOnly;
    case kWriteNotPermitted:
      return kReplaceNotPermitted;
    case kReadOnlyFileSystem:
      return kReplaceReadOnlyFileSystem;
    case kNotReplaceableInFolder:
      return kReplaceNotReplaceable;
  }
  return kReplaceNotPermitted;
}

bool isReadOnlyAt(int folder, const char* name) { return writeAccessAt(folder, name) != kMayWrite; }

}  // namespace VexoSafeFiles
