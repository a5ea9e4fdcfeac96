// Writing files into folders that other users may be able to write to (a
// shared project folder, a backup folder beside a project) without ever
// writing through a symbolic link someone planted there.
//
// A folder is opened once and every later step works relative to that open
// folder, so swapping the folder for a link after the check changes nothing.
// New content is never written under a name others can reach: each new file
// is made inside a new folder of its own beside the destination, made
// exclusively under an unpredictable name (".ambrel-new-<pid>-XXXXXX") and
// usable by its owner alone. The file is written, synced to the disk and
// renamed from that folder (through the folder's descriptor) to its name;
// the folder is removed and the destination folder synced. The rename
// replaces whatever name was there (a link included) and never writes into
// the file a link points to; nobody else can put anything under the new
// file's name in between. Removal takes only a regular file of the given
// owner. Reads open no link and no FIFO or device.
//
// A process killed in the middle leaves the private folder behind (never a
// cut file at the destination); a note, when one is set (setStagingNote),
// records where such folders may be made so that a later start removes
// them.
//
// Every operation may run on any thread.
//
// One rule a room: VexoSafeFiles.cpp (own folders; reading, copying and
// removing files), VexoNewFiles.cpp (new files put in place; the
// replacement of a user's file), VexoWriteAccess.cpp (whether a file may
// be written), VexoTrustedNames.cpp (what a name leads to: links, the
// file that holds the host's project, and the folder a queue row is tied
// to).
#pragma once

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

namespace VexoSafeFiles {

// What the user may do while the note waits for the user's own command (the
// host may hold another project under the project's name): the sentence
// that ends every such refusal.
extern const char* const kOpenProjectAgain;
// What the user may do after the plug-in wrote the project's file and did
// not have the host open it again (its path leads elsewhere now), after the
// host could not open it, and after what the host opened is not the file
// written: whole sentences, the one place of each.
extern const char* const kCheckTheProjectsFolder;
extern const char* const kOpenAgainAndCheck;
extern const char* const kDoNotSaveOver;
// What leads the user back to the project when the file the host saved
// for "Send to AE" is not tied to it (its path leads into another folder
// than the one it was opened from or saved in): once the path leads there
// again, the user's Save ties the project again. A whole sentence.
extern const char* const kCheckTheFolder;
// What leads the user to the project of a queue row that is not shown to
// be the one queued: the user's own open of the project from its path ties
// the open project, and a row whose project is the open one is written
// there (see the rule at the top of Vexo_ForegroundPluginQuevane.cpp). No
// full stop.
extern const char* const kOpenYourProject;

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
// The same for the folder name in the open folder at (a plain name, never
// followed when it is a link).
int openOwnFolderAt(int at, const char* name, uid_t owner, bool create, mode_t mode, FolderProblem* problem);

// Writes size bytes as the whole content of name in the open folder: into a
// new private file that is renamed into place. mode is the new file's mode
// (the umask applies). False, with nothing changed at name, on any failure.
bool writeFileAt(int folder, const char* name, const void* data, size_t size, mode_t mode);

// Copies the regular file source (a path; opened for reading only, its
// links followed only under the rule of followTrustedLinks) to name in the
// open folder the same way. False on any failure.
bool copyFileAt(const char* source, int folder, const char* name, mode_t mode);

// The same, but never replaces anything: false, with nothing changed, when
// name is taken (by any kind of entry, a link included).
bool copyFileAtNew(const char* source, int folder, const char* name, mode_t mode);

// Copies the regular file source (a path; opened as by copyFileAt) into fd
// from fd's current position. False on any failure.
bool copyInto(const char* source, int fd);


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

// Why the replacement of a user's file was refused or failed.
enum ReplaceProblem {
  kReplaceOk = 0,
  kReplaceMissing,     // the file (or the file a link leads to) is missing or no regular file
  kReplaceReadOnly,    // the user made the file read-only (see writeAccessAt): it is left as it is
  kReplaceNoSource,    // the new content cannot be read
  kReplaceWriteFailed, // writing, syncing or renaming failed (a full disk)
  kReplaceNotPermitted,        // the system does not let this user write the file
  kReplaceReadOnlyFileSystem,  // the file lies on a read-only file system
  kReplaceFolderNotWritable,   // no new file can be made in the file's folder
  kReplaceTargetChanged,       // the name no longer leads to the file fixed when the work began
  kReplaceLinkRefused,         // a link on the way belongs to another user (see followTrustedLinks)
  kReplaceNotReplaceable,      // another user's file in a sticky folder: only its owner may replace it
  kReplaceNotTheOpenedFile,    // the path does not lead to the file the note of the host's project is tied to
};
// The problem in words, to finish "... because " in a message ("the file
// is read-only").
const char* replaceProblemText(ReplaceProblem problem);

// Whether this process may write a file: one rule for every check before
// and at the replacement of a user's file.
//   - A file of this user whose owner write bit is off is read-only, even
//     where the system would let the process write it (the superuser).
//   - A file of another user without any write bit is read-only for every
//     process, the superuser included.
//   - Otherwise the system's own answer for this process (access with the
//     effective ids: the classes, ACL entries, the superuser's rights, a
//     read-only file system, an immutable file).
//   - And, since a file is written by putting a new file in its place, the
//     file must be replaceable in its folder: in a folder with the sticky
//     bit only the file's owner, the folder's owner or a process with the
//     right to act as any file's owner (the superuser) may rename over it.
enum WriteAccess {
  kMayWrite = 0,
  kMadeReadOnly,        // made read-only (write bits off, or immutable)
  kWriteNotPermitted,   // the system does not let this user write it
  kReadOnlyFileSystem,  // on a file system mounted read-only
  kNotReplaceableInFolder,  // another user's file in a sticky folder of a third
};
// For the file name in the open folder (AT_FDCWD for a path; a link is
// followed); st, when given, is that file's state already read. A missing
// file counts as kMayWrite (the callers tell a missing file apart). The
// folder that holds the file is the one name lies in (for a link given as
// a path, the one its end lies in).
WriteAccess writeAccessAt(int folder, const char* name, const struct stat* st = nullptr);
// kReplaceOk for kMayWrite, else the matching refusal.
ReplaceProblem replaceProblemOf(WriteAccess access);

// True when writeAccessAt answers anything but kMayWrite.
bool isReadOnlyAt(int folder, const char* name);

// Whether this process may rename another file over one of owner in the
// folder described by folder: false only in a folder with the sticky bit
// when the process is neither owner, nor the folder's owner, nor allowed to
// act as any file's owner.
bool mayReplaceInFolder(const struct stat& folder, uid_t owner);

// Walks path one name at a time from a held folder (the root, or the
// working folder for a relative path), never looking a name up twice:
// each name is opened without following it and judged by that descriptor,
// and a link is read through its own descriptor (the very link judged).
// The chain of symbolic links at the last name is followed under the rule
// the system applies to links in sticky folders, everywhere: a link is
// followed only when it belongs to this user (the effective user) or to
// the owner of the folder that holds it; another user may have put it
// there to have the user's file read or written elsewhere. Links in the
// folder part are the caller's choice of place and are followed (a job
// that requires the note of the host's project checks that the walk ends at
// the tied file: see TrustedFile::trust). On success *folder holds the
// open folder of the chain's end (close it), *name the end's last name and
// *end its path; the end itself may be missing or be anything. Otherwise
// kReplaceLinkRefused (a link of another user), kReplaceMissing (a folder
// on the way is missing, a link cannot be read, too many links), with *why
// (when given) saying which link and why.
ReplaceProblem followTrustedLinks(const std::string& path, int* folder, std::string* name, std::string* end,
                                  std::string* why = nullptr);

// Opens the regular file path leads to (followTrustedLinks) for reading,
// never through a link of another user, never a FIFO or device; -1 with
// *problem (and *why) set otherwise. *st gets its state.
int openTrustedForReading(const std::string& path, struct stat* st = nullptr, ReplaceProblem* problem = nullptr,
                          std::string* why = nullptr);

// A descriptor kept open for as long as anything refers to it: a folder or
// file held from the moment it was checked, so that every later step goes
// through the very folder checked (and its inode cannot be reused by
// another in the meantime).
class HeldDescriptor {
 public:
  explicit HeldDescriptor(int fd) : m_fd(fd) {}
  ~HeldDescriptor();
  HeldDescriptor(const HeldDescriptor&) = delete;
  HeldDescriptor& operator=(const HeldDescriptor&) = delete;
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

// The note of the host's current project: which file holds it. The words,
// used alike everywhere: a file "holds the host's project" when the caller's
// comparison says so (see HoldsProject); the note is "tied" when the file
// the project's path leads to holds it, and then keeps that file and the
// folder that holds it open. Only a tied note lets a job that requires it
// act on the file (TrustedFile::trust with requireNote): its walk must end
// at the tied file, in its folder, under its name. A note, tied or not,
// keeps open the folder it was last tied in or decided in (its folder): a
// save ties it only to a file in that folder, under that name
// (kInItsFolder). When the note is decided is the caller's rule (the
// plug-in's one place for it); here is only what a tie is. Only the host's
// current project is noted: a new note (or forgetProjectFile) closes the
// descriptors of the last one.
//
// Whether the regular file open as fd (for reading, at its start) holds
// the project the host holds; *why says how it differs when not.
typedef std::function<bool(int fd, std::string* why)> HoldsProject;

// A file this process wrote, held from the write itself: the file (open, so
// that its identity cannot pass to another file once it is removed), the
// folder it was put into (held since before the write) and its name there.
// The project the host opens again from it is tied only to this very file,
// reached through that folder.
struct WrittenFile {
  std::shared_ptr<const HeldDescriptor> file;
  struct stat state = {};
  std::shared_ptr<const HeldDescriptor> folder;
  std::string name;
  bool known() const { return file && file->fd() >= 0 && folder && folder->fd() >= 0; }
  // Whether path leads (under the link rule) to this very file, in its
  // folder, under its name. Only names are walked: nothing is read.
  bool isAt(const std::string& path) const;
  // Why path does not lead to this very file, in words that follow "its
  // path no longer leads to the file written: " (the file written is not
  // known; path leads to no file, to this file through another folder or
  // under another name, or to another file); empty when it does.
  std::string whyNotAt(const std::string& path) const;
  // Holds the file open as fd (duplicated; the caller keeps its own), about
  // to be put under name in folder (duplicated too). Unknown when either
  // cannot be held.
  static WrittenFile of(int fd, int folder, const std::string& name);
};

// Where a note may be tied.
enum NoteWhere {
  kAnyFolder,    // wherever the path leads (after an open, or a save under a new path)
  kInItsFolder,  // only in the folder the note keeps, under its name (after a save)
};

// Notes the file path leads to now as the host's current project's. Tied
// when holds says it holds that project and, with written, when the walk
// ends at that very file, in its folder, under its name; with kInItsFolder
// only when the walk ends in the folder the note of path keeps, under its
// name (a save never moves the note to another folder). The note keeps the
// file and its folder open. False, with *why (when given) saying why, when
// the note is not tied: a job that requires the note is then refused.
bool noteProjectFile(const std::string& path, const HoldsProject& holds, const WrittenFile* written = nullptr,
                     std::string* why = nullptr, NoteWhere where = kAnyFolder);
// Records that the project under path is not tied to any file (why says
// why), releasing the earlier note's file; the folder it keeps stays for
// the same path. waits: the note waits for the user's own file command
// after the plug-in wrote the project's file. reopened: the plug-in had
// the host open it again and what it opened is not tied, so the host may
// hold another project under this one's name; false: it was not opened
// again, and the host holds the user's own project as it was.
void noteUntied(const std::string& path, const std::string& why, bool waits = false, bool reopened = true);
// Whether the note waits for the user's own file command (see noteUntied).
bool noteWaits();
// Why the note of path waits and what the user may do, the end of a
// refusal: "<path> is not known to hold the open project: ..." (empty when
// the note of path does not wait).
std::string noteWaitReason(const std::string& path);
// Forgets the note (the host holds no saved project any more).
void forgetProjectFile();
// The path of the note, tied or not; empty when there is none.
std::string notedProjectPath();
// The tied note's file, its folder and its name, held as long as the
// answer is kept; unknown when the note is not tied.
WrittenFile notedFile();
// The identity of the file path leads to now (under the link rule), or
// false when it leads to no regular file. Nothing is read.
bool identityAt(const std::string& path, struct stat* st);

struct ReplaceTarget;

// What ties a row of Quevane's queue to the user's project it was queued
// from (how "Send to AE" uses it, step by step, is the rule at the top of
// src/main/Vexo_ForegroundPluginQuevane.cpp), kept with the row (so it outlives the process and the host): the
// identity of the folder that held the project file (where the project's
// path ended, its links followed under the rule of followTrustedLinks) and
// its owner, and the same of the file itself. The folder decides: the
// user's own saves may put a new file there, but keep the folder; the
// file's identity tells the log whether the file was saved since.
struct ProjectTie {
  bool known = false;
  dev_t folderDevice = 0;
  ino_t folderInode = 0;
  uid_t folderOwner = 0;
  dev_t fileDevice = 0;
  ino_t fileInode = 0;
  uid_t fileOwner = 0;
  // As kept in the row: "folder=<device>:<inode>:<owner> file=<device>:<inode>:<owner>"
  // (decimal numbers); empty when not known.
  std::string text() const;
  // Reads text as text() writes it; unknown (false) for anything else.
  static ProjectTie parse(const std::string& text);
  // Whether the open folder folder (its state st) is the tied folder.
  bool isFolder(const struct stat& st) const;
};

// The tie of the note of the host's project when the note is tied and its
// path is path: its folder and its file as held since the tie. Unknown
// otherwise.
ProjectTie notedTie(const std::string& path);
// The tie of a file written (its folder and the file, held from the write).
ProjectTie tieOf(const WrittenFile& written);

// Whether no other user can rename any entry on the way of path (its links
// followed under the rule of followTrustedLinks): every folder passed is
// writable only by its owner, who is this user or the superuser, or is
// sticky and owned by this user or the superuser while the entry passed in
// it is this user's or the superuser's. False, with *where (when given)
// naming the first folder and entry another user can rename, or why path
// cannot be walked.
bool onlyUserRenamesOnPath(const std::string& path, std::string* where = nullptr);

// What is missing on the way of path, in words for the user ("the folder
// <folder> is missing", "the file <path> is missing", "<name> is no
// folder"), when a name on it leads to nothing; empty otherwise (path
// leads to something, or cannot be looked at for another reason).
std::string missingOnPath(const std::string& path);

// A file reached by its name in a folder others may write to: the folder
// that holds it (open), its last name there and the file's identity, fixed
// when the name was first trusted (followTrustedLinks; a link of another
// user is never followed). Every later
// step goes through the held folder and is checked against that identity:
// the file is read from a descriptor opened without following a link and
// proven the same file, copies are made from that descriptor, never by the
// name again. Not copyable; movable.
class TrustedFile {
 public:
  TrustedFile() = default;
  ~TrustedFile();
  TrustedFile(const TrustedFile&) = delete;
  TrustedFile& operator=(const TrustedFile&) = delete;
  TrustedFile(TrustedFile&& other) noexcept;
  TrustedFile& operator=(TrustedFile&& other) noexcept;

  // Trusts path now, in one walk whose result is held: kReplaceOk,
  // kReplaceMissing (nothing, or not a regular file at the end), or
  // kReplaceLinkRefused; with requireNote also kReplaceNotTheOpenedFile
  // when path has no tied note (see noteProjectFile) or the walk does not
  // end at the tied file in its folder under its name. *why (when given)
  // gets a sentence with the path and the reason; for
  // kReplaceNotTheOpenedFile it goes on with what the user may do ("Please
  // ... and try again", no full stop).
  ReplaceProblem trust(const std::string& path, std::string* why = nullptr, bool requireNote = false);
  // Trusts path only where its walk ends in the folder tie names (the
  // folder the row was queued from or last written in): else
  // kReplaceNotTheOpenedFile, with *why naming the path and the folder it
  // leads into now (no full stop). An unknown tie: as trust(path, why).
  // With requireNote, as trust(path, why, true) first.
  ReplaceProblem trustTied(const std::string& path, const ProjectTie& tie, std::string* why = nullptr,
                           bool requireNote = false);
  // The tie of the trusted file: its held folder and the file as trusted.
  ProjectTie tie() const;
  // Takes the file a target fixed earlier holds (its folder held since),
  // without walking any path: kReplaceOk while the held folder's name still
  // holds that very file, else kReplaceTargetChanged (kReplaceMissing for a
  // target without a held folder).
  ReplaceProblem hold(const ReplaceTarget& target);

  bool known() const { return m_folder >= 0; }
  int folder() const { return m_folder; }
  const std::string& given() const { return m_given; }  // the path as given
  const std::string& path() const { return m_path; }    // the file's own path (no link at its last name)
  const std::string& name() const { return m_name; }
  const struct stat& state() const { return m_state; }  // as it was when trusted
  // The same as a ReplaceTarget, for the replacement functions.
  ReplaceTarget target() const;

  // Whether the given path still leads (under the rule) to the trusted
  // file and this process may replace it (writeAccessAt, in the held
  // folder); *st (when given) its state now.
  ReplaceProblem check(struct stat* st = nullptr, std::string* why = nullptr) const;
  // Whether this process may replace the trusted file (writeAccessAt).
  ReplaceProblem writeProblem() const;
  // The trusted file opened for reading (proven the same file), or -1.
  int openForReading() const;
  // Copies the trusted file (from its descriptor) to name in the open
  // folder to, never over anything there; the copy gets no wider
  // permission bits than the file (nor the umask allows), and the file's
  // group where the system lets this user, else no group bits at all.
  bool copyToNew(int to, const char* name) const;

 private:
  void reset();
  int m_folder = -1;
  std::string m_given, m_path, m_name;
  struct stat m_state = {};
};

// Where a replacement of the user's existing file at path goes: the file
// itself, or, when path is a symbolic link, the regular file it leads to
// (so that the link stays). *target gets that file's path and *st its
// state. Refuses a missing file or one that is no regular file, and one
// this process may not write (writeAccessAt), where a write into the file
// would fail, and a chain with a link of another user (followTrustedLinks).
ReplaceProblem findReplaceTarget(const char* path, std::string* target, struct stat* st);

// The file a replacement goes to, fixed when the work that ends in the
// replacement begins: the regular file the name led to then (through its
// symbolic links), with its device and inode. At the end the replacement is
// made only while the name still leads to that same file.
struct ReplaceTarget {
  bool known = false;
  std::string path;  // the file's own path (its last name is no link)
  dev_t device = 0;
  ino_t inode = 0;
  // The folder that holds the file, held open since the target was fixed,
  // and the file's name there: the replacement goes into this folder, and
  // the path is walked again only to be compared with it.
  std::shared_ptr<const HeldDescriptor> folder;
  std::string name;
};
// Fixes the target of path now. kReplaceOk, or why there is none (a
// missing file, or one that is no regular file: target->known stays false).
// Whether it may be written is not looked at here.
// Links are followed only under the rule of followTrustedLinks (*why, when
// given, says which link was refused).
ReplaceProblem fixReplaceTarget(const char* path, ReplaceTarget* target, std::string* why = nullptr);
// Whether path still leads to the fixed file and may be written; *st gets
// its state. kReplaceTargetChanged when the name leads to another file now
// (through a link of another user too) or to something that is no regular
// file, kReplaceMissing when it leads to nothing, else as findReplaceTarget.
ReplaceProblem checkReplaceTarget(const char* path, const ReplaceTarget& fixed, struct stat* st);

// Puts a copy of the regular file source (opened for reading only) in the
// place of the existing regular file destination (see findReplaceTarget):
// a new file beside it, given the owner and the group of the file it
// replaces (each where the system lets this user) and its permission bits,
// written whole, synced and renamed over it. With fixed, only while
// destination still leads to that file, checked again at the rename (see
// NewFile::putInPlace). False, with destination as it was, on any failure
// (a full disk or a process killed in the middle included: the file at
// destination is never written in place); *problem says why and *error
// (when given) the system's error number where one is known (else 0).
// *written (when given) holds the file put in place, from its write.
bool replaceWithCopy(const char* source, const char* destination, ReplaceProblem* problem = nullptr,
                     const ReplaceTarget* fixed = nullptr, int* error = nullptr, WrittenFile* written = nullptr);

// A new file that will take the place of name in an open folder: made
// empty (with mode; the umask applies) inside a new private folder beside
// name, written through fd() only, then put in place. Destroyed unused, it
// goes with its private folder.
class NewFile {
 public:
  // Makes the private folder in folder (the descriptor is duplicated; the
  // caller keeps its own) and the new file in it. Null when either cannot
  // be made, or name is empty or has a "/"; *error (when given) then holds
  // the system's error number (0 when none is known).
  static std::unique_ptr<NewFile> make(int folder, const std::string& name, mode_t mode, int* error = nullptr);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // The new file, open for writing.
  int fd() const { return m_fd; }
  // The private folder's name in the folder, for the log.
  const std::string& stagingName() const { return m_stagingName; }
  // Gives the new file the owner, the group and the permission bits of the
  // file st describes: owner and group first, each only where the system
  // lets this user (the superuser keeps another user's file that user's; a
  // refusal is ignored: the file keeps the writer's), then the bits
  // exactly, whatever the umask.
  bool takeGroupAndModeOf(const struct stat& st);
  // Syncs the file to the disk, renames it to name (over whatever is
  // there; with noReplace only when name is free), removes the private
  // folder and syncs the folder. With only, the rename lands on name only
  // while name is that file (same device and inode, its last name no
  // link): checked just before, and made sure of by an exchange of the two
  // names that is undone when what came out is not that file. Done with
  // after one call, true or false; false leaves name as it was, *problem
  // (when given) says why.
  bool putInPlace(bool noReplace = false, const ReplaceTarget* only = nullptr, ReplaceProblem* problem = nullptr);

 private:
  NewFile(int folder, int staging, int fd, const std::string& stagingName, const std::string& name);
  void discard();
  // The rename of putInPlace with only: see there.
  bool exchangeOnto(const ReplaceTarget& only, ReplaceProblem* problem);

  int m_folder;
  int m_staging;
  int m_fd;
  std::string m_stagingName;
  std::string m_name;
  // What the private folder holds is not the new file (an exchange that
  // could not be undone): it is left there.
  bool m_keepEntry = false;
};

// The first part of the name of every private folder this process makes
// beside a destination: ".ambrel-new-<pid>-" (six unpredictable letters
// and digits follow).
std::string stagingPrefix();
std::string stagingPrefixOf(long pid);

// Called, when set, with the open folder in which a private folder is about
// to be made, before it is made: the caller notes the folder so that a
// later start can remove what a killed process left there. Process-wide;
// null for none.
typedef void (*StagingNote)(int folder);
void setStagingNote(StagingNote note);

// True when a new file can be made in the folder path now: one is made
// (unnamed where the file system allows, else under an unpredictable name,
// exclusively) and removed at once. *error (when given) gets the system's
// error number when not.
bool folderTakesNewFile(const char* path, int* error = nullptr);

// True when the folder path can take data now: a new file (without a
// name where the file system allows, else under an unpredictable name,
// exclusively, removed at once) takes bytes bytes of real data, synced to
// the disk and closed without an error. A full file system (a tmpfs at its
// size limit included) answers false with *error ENOSPC or EDQUOT.
bool folderTakesData(const char* path, int* error = nullptr, size_t bytes = 64 * 1024);

// Called, when set, once a private folder exists and was checked to be a
// real folder of this user's, owner-only (st: its state, whose device and
// inode prove it later), with the open folder it lies in, its name and the
// name of the one file made in it; and again with st null once this process
// removed it. The caller records which folders are its own, so that a later
// start removes only those, while they are still the same folders.
// Process-wide; null for none.
typedef void (*StagingMade)(int folder, const std::string& stagingName, const std::string& fileName,
                            const struct stat* st);
void setStagingMade(StagingMade made);

// The path of an open folder (from the system's table of open files);
// empty when unknown.
std::string pathOfFolder(int folder);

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
