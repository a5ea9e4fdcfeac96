// The Mac folder look-ups the system uses, mapped onto Linux:
//   Preferences folder         -> $XDG_CONFIG_HOME, else ~/.config
//   Application Support folder -> $XDG_DATA_HOME, else ~/.local/share
//   Desktop                    -> $XDG_DESKTOP_DIR, else ~/Desktop
//   user's temporary folder    -> $TMPDIR when it is private to the user,
//                                 else <$TMPDIR or /tmp>/ambrel-<uid>,
//                                 made 0700 and checked to be ours.
#pragma once

#include <stddef.h>

#include <string>

enum MacFolderKind {
  kMacPreferencesFolder = 0,
  kMacApplicationSupportFolder = 1,
  kMacDesktopFolder = 2,
  kMacTemporaryFolder = 3,
  // The machine-wide ("local domain") Preferences folder: the first absolute
  // folder of $XDG_CONFIG_DIRS, else /etc/xdg. It belongs to the system and
  // is never created here.
  kMacLocalPreferencesFolder = 4,
};

// Folder look-up errors (values as the Mac File Manager gives them).
enum {
  kMacNoErr = 0,
  kMacFileNotFoundErr = -43,    // fnfErr: the folder is not there
  kMacPermissionErr = -54,      // permErr: not private to the user
  kMacBufferTooSmallErr = -37,  // bdNamErr: the path does not fit
};

// Writes the folder's POSIX path, without a trailing "/", into out. With
// create the folder (and its parents) is made when missing. Returns one of
// the codes above.
int MacFindFolder(MacFolderKind kind, bool create, char* out, size_t size);

// The same as a string; empty on failure.
std::string MacFolderPath(MacFolderKind kind, bool create = true);

// The user's home folder: $HOME, else the password database.
std::string MacHomeFolder();

// Makes path and its missing parents with the given mode; true when the
// folder exists afterwards.
bool MacMakeFolders(const std::string& path, unsigned mode = 0777);

// True when path is a real folder (not a link) owned by this user that no
// one else may read or write.
bool MacIsPrivateFolder(const std::string& path);
