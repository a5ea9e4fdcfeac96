// How the store meets the file system. This file decides:
//  - how a store file is replaced: whole and atomically, so other processes
//    see the old file or the new one, never a cut one;
//  - how a store file is read: opened without waiting and only when it is a
//    regular file, line by line within the bounds below, so a file another
//    user put there, or one grown past reason, costs a reader at most its
//    bound and never stops it;
//  - what happens to what a reader does not take: a line it cannot use is
//    kept as it was and written back; a file it refuses is never replaced,
//    renamed or kept beside, and the refusal is told with its reason;
//  - the lock the processes sharing the queue files take, and tree removal
//    and copying without a shell.
#pragma once

#include <stdio.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

// Longest path the store hands to the file system.
enum { kPISSMaxPathLength = 4095 };

// How the store takes what stands at a store file's name. A folder
// someone else may write (the queue folder a team shares) may hold a link
// at a store file's name, put there by anyone who may write the folder. By
// default a link is followed only where it belongs to this user (the rule
// the kernel applies to links in sticky folders), one link after the other;
// a link of another user is refused, and the refusal names why ("it is a
// link that belongs to another user (user id N), which is not followed").
// Nothing is ever made through a link: a link whose file does not exist is
// never followed to make one. The flags ask for less:
enum PISSStoreFileFlags : unsigned {
  kStoreFileFollowOwnLinks = 0,
  // No link at the name is followed, whoever owns it: a read or an append
  // refuses it; a replacement (PISSWriteFileAtomically) replaces the link
  // itself with the new file.
  kStoreFileNoLinks = 1u << 0,
  // Only a file of this user is taken (for a file only this user's own
  // processes write, such as a journal of records).
  kStoreFileOwnOnly = 1u << 1,
};

// Replaces path with contents: the text goes into a new file in the same
// folder as the file the name leads to, is flushed to disk and renamed over
// it, so a reader sees either the old or the new file whole, and a crash
// never leaves a cut file. Links at path are taken as flags say (above):
// by default a link of this user is followed and its file replaced, a link
// of another user or one whose file does not exist is refused and nothing
// is written. An existing file keeps its permissions; a new one gets 0666
// less the umask. False (logged, with errno and *why, when given, telling
// why) on any failure; the old file is then untouched.
bool PISSWriteFileAtomically(const std::string& path, const std::string& contents, std::string* why = nullptr,
                             unsigned flags = kStoreFileFollowOwnLinks);

// The same for name in the open folder folder, never through a path: the
// text goes into a new file made inside a private folder of its own in that
// folder (VexoSafeFiles::NewFile), is flushed to disk and renamed over name
// through the folder's descriptor, so the file lands in that very folder
// whatever its path leads to meanwhile. A link at name is replaced, never
// followed. An existing regular file keeps its permissions; a new one gets
// 0666 less the umask. shown names the file in the log. False (logged, with
// errno telling why) on any failure; name is then untouched.
bool PISSWriteFileAtomicallyAt(int folder, const std::string& name, const std::string& contents,
                               const std::string& shown);

// Appends text to the store file at path (made with 0666 less the umask
// when missing, never through a link; a link is taken as by default, see
// PISSStoreFileFlags), flushed to disk, for files that only grow by whole
// entries each ending in a line that is exactly lastLine. Nothing is read
// but the file's last line: when it is not lastLine (another writer cut the
// file short), or the file would pass maxBytes, or it is no regular file,
// nothing is appended and *why says why. A write that fails part way is
// cut back off, so the file keeps what it held. False with *why and errno
// set on any failure.
bool PISSAppendToStoreFile(const std::string& path, const std::string& text, const char* lastLine, size_t maxBytes,
                           std::string* why);

// Creates path empty when nothing stands at it yet (never truncates, never
// through a link). True when the file exists afterwards (a link is then
// taken as by default); otherwise false with errno and *why (when given).
bool PISSCreateFileIfMissing(const std::string& path, std::string* why = nullptr);

// Bounds of the store's text files. Every reader refuses a file past them,
// so a damaged or hostile file costs a reader at most its bound in time and
// memory, and every writer refuses to write what its readers would refuse.
//
// A record line the system writes is a section and a key (tokens of at most
// kPISSMaxTokenBytes) and a value of at most kPISSMaxValueBytes; real ones
// are below 4.2 kB (a path of at most kPISSMaxPathLength bytes is the
// longest value). A line may hold kPISSMaxLineBytes bytes, its "\n" not
// counted (a "\r" before it is). A line within that bound that a reader
// cannot take as a record (a value past kPISSMaxValueBytes among them) is
// kept as it stands and written back (PISSUnreadLines).
//
// The settings files ("Config.txt", ".AmbrelPro2ProjectConfig.apr",
// "FrameCache.apr" and the frame cache's name maps) hold a few records per
// project or composition: a project with a thousand compositions, each with
// every setting, stays below 5 MB. The queue files ("RQ.txt",
// "RQ-History.txt") live in the user's own folder and grow with use, about
// 5 kB per finished item with three output modules: 100,000 finished items
// are about 500 MB, so the queue files' bound lets some 200,000 items
// through. A move to the history appends the item and never reads the
// history, and Clear empties it without reading it, so neither depends on
// the history being readable. Nothing else holds the history whole: its
// lists, searches and rewrites stream it an item at a time
// (TarkuPISSRenderQueue.h).
enum : size_t {
  kPISSMaxTokenBytes = 4096,
  kPISSMaxValueBytes = 48 * 1024,
  kPISSMaxLineBytes = 64 * 1024,
  kPISSMaxSettingsFileBytes = 16 * 1024 * 1024,
  kPISSMaxQueueFileBytes = size_t(1) << 30,
};

// What PISSOpenStoreFile found at a name.
struct PISSStoreOpen {
  // The file, open for reading, the caller's to close; null otherwise.
  FILE* file = nullptr;
  // Nothing is at the name (or the link there leads to nothing: why then
  // says so).
  bool missing = false;
  // Why the file is not taken, for a message ("it is no regular file",
  // "it is a folder", "it is a link that belongs to another user ..."):
  // never a word of the file's content. Empty when it is taken or missing.
  std::string why;
  // The system's error behind it (ENOENT when missing, EINVAL for no
  // regular file, ELOOP for a link not followed, EPERM for another user's
  // file), 0 when the file is taken.
  int error = 0;
  explicit operator bool() const { return file != nullptr; }
};

// Opens a store file for reading: name in the open folder folder, or a
// path with folder AT_FDCWD. A file another user may have put there never
// holds the reader up: the open does not wait (a FIFO at the name), and
// only a regular file is taken (fstat after the open). Links at the name
// are taken as flags say (PISSStoreFileFlags). Nothing is logged.
PISSStoreOpen PISSOpenStoreFile(int folder, const std::string& name, unsigned flags = kStoreFileFollowOwnLinks);

class PISSLineReader;

// What a load decided about its file: once refused (past the bounds, not
// a regular file, unreadable), the file is the user's as it stands and no
// rewrite replaces, renames or keeps it beside. Each store object holds
// one, and its rewrite asks mayReplace first.
class PISSRefusedFile {
 public:
  // Marks the file shown refused for why, logged unless the caller already
  // logged it; the first reason stays.
  void refuse(const std::string& shown, const std::string& why, bool logged = false);
  // The same for the refusal of the line reader that read it.
  void refuse(const PISSLineReader& reader);
  bool refused() const { return !m_why.empty(); }
  // Why, in words ("it is a folder"), or empty.
  const std::string& why() const { return m_why; }
  // "'<file>' is not read: <why>; it is left as it is", or empty.
  const std::string& text() const { return m_text; }
  // True when no load refused the file; otherwise false, logged ("'<file>'
  // is not replaced: ...").
  bool mayReplace() const;
  void clear();

 private:
  std::string m_why;
  std::string m_shown;
  std::string m_text;
};

// Reads the lines of an open store file within the bounds above. The file's
// size is looked at first (a file already past maxFileBytes is refused
// before a byte is read), and the bytes are counted while reading too, so a
// file that grows meanwhile is refused as soon as it passes the bound. A
// line longer than maxLineBytes is refused as soon as its bound is passed.
// A refusal is logged once, naming the file (shown), and ends the reading:
// the reader's caller then takes the file as unreadable and never replaces
// it. The FILE stays the caller's.
class PISSLineReader {
 public:
  PISSLineReader(FILE* file, const std::string& shown, size_t maxFileBytes,
                 size_t maxLineBytes = kPISSMaxLineBytes);
  // The next line without its "\n" (the last line may lack one). False at
  // the end of the file and once the file is refused.
  bool read(std::string* line);
  // The file was refused (too large, or a line too long); why() says why,
  // and text() says it as logged.
  bool refused() const { return !m_why.empty(); }
  const std::string& why() const { return m_why; }
  std::string text() const;
  const std::string& shown() const { return m_shown; }
  // Lines read so far.
  int lines() const { return m_lines; }
  // Bytes read so far (the newlines counted), and whether the last line
  // read ended with its "\n" (the file's last line may not): together
  // they give where each line stands and its bytes as they were.
  size_t bytesRead() const { return m_read; }
  bool lastLineEnded() const { return m_ended; }
  // Reads no further than bytes from where the reader started: what lies
  // past them (another writer's append after the file's size was taken)
  // is left for a later read.
  void stopAt(size_t bytes) { m_stopAt = bytes; }
  // Gives back the line just read (lastLineEnded() then), for a reader
  // that looked ahead: the next read returns it again, and bytesRead() and
  // lines() count it as not read. Lines given back come again last first.
  void unread(const std::string& line, bool ended);

 private:
  void refuse(const std::string& why);

  FILE* m_file;
  std::string m_shown;
  size_t m_maxFileBytes;
  size_t m_maxLineBytes;
  size_t m_read = 0;
  size_t m_stopAt = static_cast<size_t>(-1);
  // The block read from the file, and the part of it not yet handed out.
  std::string m_block;
  size_t m_at = 0;
  size_t m_held = 0;
  size_t m_fetched = 0;
  std::vector<std::pair<std::string, bool>> m_given;
  int m_lines = 0;
  bool m_ended = false;
  std::string m_why;
};

// Replaces store files by streaming, for a rewrite of a file too large to
// hold in memory: the text goes into a new file beside each path as it is
// written (each path gets the same bytes), handed to the disk as it goes, and
// finish() flushes each to disk and renames it over its path, in the order
// given, so a reader sees each file old or new, whole. A writer that does
// not finish removes its new files and leaves every path as it was. The
// text may hold at most maxBytes (past them every later write fails,
// EFBIG), so no reader would refuse what is written.
class PISSStreamedReplace {
 public:
  PISSStreamedReplace(std::vector<std::string> paths, size_t maxBytes);
  ~PISSStreamedReplace();
  PISSStreamedReplace(const PISSStreamedReplace&) = delete;
  PISSStreamedReplace& operator=(const PISSStreamedReplace&) = delete;

  // Makes the new files, each beside the file its path leads to (links
  // taken as by default, see PISSStoreFileFlags); false (logged) with
  // failedPath(), error() and failedWhy().
  bool begin();
  bool write(const char* data, size_t size);
  bool write(const std::string& text) { return write(text.data(), text.size()); }
  // True when every path was replaced; after a failure part way, the
  // paths before the failed one hold the new text.
  bool finish();
  const std::string& failedPath() const { return m_failedPath; }
  int error() const { return m_error; }
  // Why, in words ("it is a link that belongs to another user ..."), or
  // the system's text for error().
  const std::string& failedWhy() const { return m_why; }

 private:
  bool flush();
  bool fail(const std::string& path, int error, const std::string& why = std::string());
  void abandon();

  std::vector<std::string> m_paths;
  std::vector<std::string> m_temps;
  std::vector<int> m_folders;  // the folder of each file replaced
  std::vector<std::string> m_names;  // its name there
  std::vector<int> m_fds;
  std::string m_buffer;
  size_t m_maxBytes;
  size_t m_size = 0;
  bool m_failed = false;
  std::string m_failedPath;
  int m_error = 0;
  std::string m_why;
};

// Whether the open file's size (fstat) is within maxBytes; otherwise false
// with *why set (not logged). A file whose size cannot be read is taken as
// within: its reads then fail on their own.
bool PISSFileSizeWithin(int fd, size_t maxBytes, std::string* why);

// Whether text, about to be written as the store file shown, is within
// maxBytes; otherwise false, logged, with *why set when why is given: a
// writer never writes a file its readers would refuse.
bool PISSTextWithinBound(const std::string& text, size_t maxBytes, const char* shown, std::string* why = nullptr);

// The lines of a record file that its reader does not take (an unknown
// type, a missing key or value, a value longer than a record holds): each
// is logged once when read and kept as it was, and a rewrite of the file
// puts them back after the records, so that a damaged line never costs the
// user what stands after it or the line itself. Blank lines hold nothing
// and are not kept.
class PISSUnreadLines {
 public:
  void keep(const char* file, int lineNumber, const std::string& line, const char* why);
  // Appends every kept line, each with its newline.
  void appendTo(std::string* text) const;
  bool empty() const { return m_lines.empty(); }

 private:
  std::vector<std::string> m_lines;
};

// Keeps the file at path under a new name beside it, "<path>.old" or
// "<path>.old.N" (the first free N), as a second link to it, so that the
// file stays where it is until it is replaced. An earlier kept file is
// never overwritten. False (logged) when no name could be taken; true with
// *kept empty when path does not exist.
bool PISSKeepFileBeside(const std::string& path, std::string* kept);

// The same for name in the open folder folder (kept as a second link in
// that folder, through its descriptor); shown names the file in the log and
// in *kept.
bool PISSKeepFileBesideAt(int folder, const std::string& name, const std::string& shown, std::string* kept);

// True when path names something (file, folder or link).
bool PISSPathExists(const std::string& path);

// A lock on a lock file, one per file and process. Across processes it is
// exclusive (flock). Inside one process it is shared per file by every
// object of the thread that holds it, so a thread may hold several queue
// or history objects on the same file at once; another thread of the
// process waits as another process does. The file lock itself is released
// when the last holder in the process releases it.
class PISSFileLock {
 public:
  PISSFileLock() = default;
  ~PISSFileLock() { release(); }
  PISSFileLock(const PISSFileLock&) = delete;
  PISSFileLock& operator=(const PISSFileLock&) = delete;

  // Waits at most timeoutMs for the lock. True when it is held.
  bool acquire(const std::string& lockPath, int timeoutMs);
  void release();
  bool held() const { return m_held; }
  // Why the last acquire could not open (or make) the lock file: its errno,
  // or 0 when it was opened.
  int openError() const { return m_openError; }

 private:
  bool m_held = false;
  int m_openError = 0;
  unsigned long long m_device = 0;
  unsigned long long m_inode = 0;
};

// How long store transactions wait for another process's lock.
enum { kPISSLockTimeoutMs = 20000 };

// What a thread's lock waits do, for as long as the scope lives on that
// thread (scopes nest; the innermost counts). giveUp, when given: once it
// is true, every wait of the thread ends at once without the lock (also a
// wait under way: waits look at it at least every 10 ms), so that a thread
// that must end (the plug-in's end) is never held for the store's whole
// wait. capMs >= 0 shortens each wait to at most that, for work that is
// kept and tried again later rather than waited for. quiet: a wait that
// ran out is not logged as given up (the caller says what becomes of its
// work). A scope without a giveUp flag keeps the one of the scope around
// it.
//
// The no-wait form marks a thread that must never wait for a store file
// lock while the scope lives; a thread that carries the runtime's mark
// (Vexo_NoWaitScope: the host's threads from where each starts, a job's
// stop-lock holders) is in that mode too, whatever store scopes it opens.
// There, every acquire that asks for a wait is a fault.
// The fault is logged ("Store: <who> must not wait for the lock '<path>'")
// and counted (noWaitFaults()), and the acquire gives up at once (the lock
// is taken only when it is free). With AMBREL_TEST_LOCK_WAIT_FAULTS=abort
// in the environment (the tests set it) the process aborts on the fault,
// so that no test passes through such a wait. Scopes nested inside keep
// the no-wait mode.
class PISSLockWaitScope {
 public:
  PISSLockWaitScope(const std::atomic<bool>* giveUp, int capMs, bool quiet);
  enum NoWait { kNoWait };
  PISSLockWaitScope(NoWait, const char* who);
  ~PISSLockWaitScope();
  PISSLockWaitScope(const PISSLockWaitScope&) = delete;
  PISSLockWaitScope& operator=(const PISSLockWaitScope&) = delete;

  // Whether the calling thread is in a no-wait scope.
  static bool noWaitHere();
  // Whether the calling thread's waits are given up (its giveUp flag is
  // set): work that would wait again must not be tried again.
  static bool givenUpHere();
  // The no-wait faults of this process so far.
  static int noWaitFaults();
  // Counts and logs a fault of the rules on waits ("Store: " and what);
  // aborts under AMBREL_TEST_LOCK_WAIT_FAULTS=abort.
  static void fault(const std::string& what);
  // Who must not wait in this scope (its own no-wait form, or the one
  // around it); null when the scope allows waits.
  const char* noWaitWho() const { return m_noWait; }

 private:
  const std::atomic<bool>* m_giveUp;
  int m_capMs;
  bool m_quiet;
  const char* m_noWait = nullptr;  // who must not wait; null: waits allowed
  PISSLockWaitScope* m_outer;
  friend class PISSFileLock;
};

// Removes the folder root/relative and everything below it, reaching it
// from root one component at a time without following links: a link or a
// ".." anywhere in relative makes the call refuse, so nothing outside root
// is ever touched. relative must name a folder strictly below root.
enum PISSRemoveResult { kPISSRemoved = 0, kPISSRemoveRefused = 1, kPISSRemoveFailed = 2 };
PISSRemoveResult PISSRemoveTreeBelow(const std::string& root, const std::string& relative,
                                     std::string* failedPath);

// Copies everything inside src into dst (dst must exist): folders are
// made, files copied with their permissions and links copied as links;
// existing files in dst are overwritten. The copy is flushed to disk
// before the call returns true.
bool PISSCopyFolderContents(const std::string& src, const std::string& dst);

// Checks a copy made by PISSCopyFolderContents before its source goes:
// every entry inside src has its twin in dst, folders as folders, links as
// links with the same target, files as files with the same bytes. Links
// are never followed. Entries that only dst holds do not matter.
bool PISSVerifyFolderCopy(const std::string& src, const std::string& dst);

// Moves of cache folders try one rename first and copy only when it fails.
// Tests force the copy path with PISSForceCopyForMoves(true), so that it
// runs even where no second volume is at hand.
void PISSForceCopyForMoves(bool on);
bool PISSMovesAreForcedToCopy();

// True when path contains a ".." component.
bool PISSPathHasDotDot(const std::string& path);
