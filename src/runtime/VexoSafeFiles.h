// Writing files into folders that other users may be able to write to (a
// shared project folder, a backup folder beside a project) without ever
// writing through a symbolic link someone planted there.
//
// A folder is opened once and every later step works relative to that open
// folder, so swapping the folder for a link after the check changes nothing.
// New content is written into a new file made exclusively under an
// unpredictable name (never following a link) and then renamed into place:
// the rename replaces whatever name was there (a link included) and never
// writes into the file a link points to. Removal takes only a regular file
// of the given owner. Reads open no link and no FIFO or device.
//
// Every operation is stateless and may run on any thread.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <string>

namespace VexoSafeFiles {

// Writes all size bytes to fd, going on after interrupted and partial
// writes. False when a write fails.
bool writeAll(int fd, const void* data, size_t size);

// Why a folder was refused (for the caller's message).
enum FolderProblem {
  kFolderOk = 0,
  kFolderMissing,     // not there (and not made)
  kFolderIsLink,      // the last name is a symbolic link
  kFolderNotAFolder,  // something else than a folder
  kFolderNotOwned,    // a folder of another user
  kFolderUnusable,    // cannot be opened or made
};
const char* folderProblemText(FolderProblem problem);

// Opens folder path for the *At operations below: the last name of the path
// must be a real folder (never a link) that belongs to owner. With create a
// missing folder is made first with mode (the process's umask applies). The
// descriptor (close it with close()), or -1 with *problem set.
int openOwnFolder(const char* path, uid_t owner, bool create, mode_t mode, FolderProblem* problem);

// Writes size bytes as the whole content of name in the open folder: into a
// new private file that is renamed into place. mode is the new file's mode
// (the umask applies). False, with nothing changed at name, on any failure.
bool writeFileAt(int folder, const char* name, const void* data, size_t size, mode_t mode);

// Copies the regular file source (a path; opened for reading only) to name
// in the open folder the same way. False on any failure.
bool copyFileAt(const char* source, int folder, const char* name, mode_t mode);

// The same, but never replaces anything: false, with nothing changed, when
// name is taken (by any kind of entry, a link included).
bool copyFileAtNew(const char* source, int folder, const char* name, mode_t mode);

// Makes a new empty file in the open folder named prefix followed by six
// unpredictable letters and digits, exclusively and never through a link,
// with mode 0600. Its descriptor (open for writing; give it to
// commitFileAt, or close it), with the name in *name; -1 when none can be
// made.
int createUniqueFileAt(int folder, const std::string& prefix, std::string* name);

// Copies the regular file source (a path; opened for reading only) into fd
// from fd's current position. False on any failure.
bool copyInto(const char* source, int fd);

// Puts the new file open as fd, made as temporary in the open folder and
// written only through fd, in place of name there: closes fd, then renames
// temporary to name only while temporary still names the file fd had open,
// so a name swapped meanwhile (for a link or another file) is never renamed
// into place. fd is closed in every case. False, with name as it was, on
// any failure; temporary is then removed while it still names that file.
bool commitFileAt(int folder, int fd, const char* temporary, const char* name);

// Reads at most size - 1 bytes of name in the open folder into buffer and
// ends them with a zero; only a regular file is read, never through a link.
// The count read, or -1 when the file is missing or is not a regular file.
long readFileAt(int folder, const char* name, char* buffer, size_t size);

// Removes name in the open folder only when it is a regular file that
// belongs to owner. True when removed.
bool removeOwnFileAt(int folder, const char* name, uid_t owner);

// True when name in the open folder is a regular file (not a link) that
// belongs to owner.
bool isOwnRegularFileAt(int folder, const char* name, uid_t owner);

// Reads the whole of path into *text when it is a regular file (never
// through a link) of owner and holds at most maxBytes. False otherwise.
bool readOwnFile(const char* path, uid_t owner, size_t maxBytes, std::string* text);

// The same on full POSIX paths: the folder part is opened as it is (links
// in it are followed: it is the caller's choice of place), the last name is
// never followed.
bool copyFile(const char* source, const char* destination, mode_t mode);
bool removeOwnFile(const char* path, uid_t owner);

// Puts a copy of the regular file source (opened for reading only) in the
// place of the existing regular file destination: a new file beside it,
// given destination's permission bits, written whole and renamed over it.
// A destination that is a symbolic link is replaced at the regular file it
// leads to, so the link stays. False, with destination as it was, on any
// failure (a full disk or a process killed in the middle included: the
// file at destination is never written in place).
bool replaceWithCopy(const char* source, const char* destination);

// Opens the folder of a POSIX path as it is (links in it are followed) for
// the *At operations; its descriptor with the last name in *name, or -1.
int openFolderOf(const std::string& path, std::string* name);

// Removes the folder path (never a link) of owner with everything in it:
// links inside are removed as links, never followed; an entry of another
// user stays, and with it the folders that hold it. True when the folder
// went.
bool removeOwnTree(const char* path, uid_t owner);

// Splits a POSIX path into its folder ("." when none, "/" for the root) and
// last name; false when there is no last name.
bool splitPath(const std::string& path, std::string* folder, std::string* name);

}  // namespace VexoSafeFiles
