// The Quevane queue files in the queue folder Q (global setting
// DirectoryLocationOfRenderQueue):
//
//   Q "RQ.txt"              items waiting or running
//   Q "ShadowRQ.txt"        the queue as last committed, written first
//   Q "RQ-History.txt"      finished items ("ShadowRQ-History.txt" its shadow:
//                           what a commit wrote, or the history as it stood
//                           before a streamed rewrite)
//   Q "RQProjects/"         project copies; "apro2-count.apr" numbers them
//
// A writer killed part way leaves its temporary beside the file (as large
// as the history for a rewrite); Quevane's start and each rewrite of the
// history remove such leftovers of ended processes (SweepLeftovers).
//
// The queue folder may be a team's share, which anyone of the team may
// write: the files themselves may belong to whoever wrote last, but a link
// at a file's name is followed only where it belongs to this user, and
// nothing is ever made through a link (PISSStoreFileFlags). A load, a move
// or a rewrite that meets another user's link, a link to nothing, a FIFO
// or a folder at the file it reads or appends to is refused; a commit
// refuses another user's link, a link to nothing or a folder at a file it
// replaces (a FIFO there is replaced, never opened). The refusal
// (refusal(), whyNotMoved(), getWriteReason(), getReadReason()) names the
// file and why, never what it holds; the copy counter's only costs its
// hint, and is logged. A rewrite keeps the history
// as its shadow only when the history is a regular file at its own name,
// and never over a link at the shadow's name.
//
// Item grammar, one item after the other (blank lines between items):
//
//   {
//   \t<section> string\t<key> <value>        (or "int" with a number)
//   \t{
//   \t\t{
//   \t\t\t<section> string\t<key> <value>
//   \t\t}
//   \t}
//   }
//
// A line ends at "\n", or at "\r\n" as an editor that writes CR LF ends it
// (its "\r" is no part of the line). A commit writes "\n"; a streamed
// rewrite copies an item it keeps byte for byte, its CR LF too. Blanks are
// spaces and tabs; where indentation is compared, it is compared in columns,
// a tab reaching the next multiple of 8, so a file an editor re-indented
// with spaces, or a line set back by hand, reads as it shows.
//
// A brace line holds its brace alone (blanks around it allowed). An item's
// own "{" and "}" stand at column 0 and everything inside it is indented,
// so the readers bound items by them: a "{" at column 0 inside an item
// starts the next item, and a "}" at column 0 ends the item, whatever
// brace inside it is missing or stray. A missing or stray brace never
// joins two items; each item is kept whole or the file is refused:
//  - kept whole (every record in its item and its module, in order): an
//    item whose "}" is missing before the next item while its module
//    block is closed (a rewrite writes its "}"); a module or a module
//    block whose "}" is missing (it ends at the next module, at the "}"
//    with the block's indentation, or with the item); a module whose "{"
//    is missing (lines in the block followed by a "}" indented deeper
//    than the block's). A stray "{" that holds no line before the next
//    brace opens nothing and is left out (one after the item's last
//    module adds no module). A line in the module block, outside any
//    module, indented no deeper than the item's own records (the deepest
//    before any brace inside the item, or the block's "{" when none stands
//    there) nor than one tab in, stands where the item's records stand and
//    stays the item's, and so do lines there deeper than that, up to one
//    tab in, that open no module: a stray "{" among the records (or right
//    after the item's "{") never takes them into a module block, whatever
//    blanks set them in.
//  - refused (the load fails, refusal() says "'<file>' is not read:
//    <why>; it is left as it is", and no commit or rewrite replaces the
//    file): a line outside any item (an indented "{" there too), a blank
//    line inside an item, the file ending inside an item, an item without
//    its "}" whose module block is not closed, a "}" that closes nothing,
//    two items run together (after the item's module block, records that
//    repeat its own, then a second module block: its "}" and the next
//    item's "{" cut), told with the line where the second one's records
//    start.
// An item whose lines all stand at column 0 (written without indentation)
// is read by its braces alone: they pair as they stand, lines in its
// module block outside any module stay there, and a "{" inside an open
// module, a second module block or an indented line refuse the file.
// Lines a reader does not take as records (NUL bytes, values longer than
// a record holds, lines up to the line bound) stay in their item and
// module and are written back by every rewrite.
//
// A transaction is StartTransaction, changes, Commit. From StartTransaction
// until Commit, CloseFileIfOpen or destruction the object holds the queue's
// lock, which every process and every object honours, so concurrent
// read-modify-write transactions never lose each other's changes. Commits
// replace a file whole and atomically: a reader never sees one empty or
// cut. The history also grows by appends of whole items (a move to it),
// which never read it, so a move costs the item alone.
//
// What each history call costs, so none of them grows with the history
// more than it must:
//  - a move appends the item (the history's lock held for the append);
//  - a list of it (ReadEachItem, ReadNewItems) holds the lock only to open
//    the file and take its size, reads without it, and keeps only what its
//    caller keeps; a list read again reads only what was appended since;
//  - one item is found (FindItem) by reading up to it, keeping it alone;
//  - a removal or a change of items (RewriteEachItem) copies the file line
//    by line into its replacement, the lines of every item it keeps byte
//    for byte, and replaces it whole as a commit does.
//
// A move to the history writes the item's end into the queue item and
// commits the queue, appends that item to the history, then commits the
// queue without it. A move ended between the append and the last commit
// (the process killed) leaves the same item in both files: the queue's
// next load leaves an item out only when one of the history's last items
// (read from the history's end, an item at a time, only while they are
// items of the queue) is that same item record for record
// (TarkuPISSRenderQueueItem::SameRecordsAs: its identifier, every record,
// every line kept and every output module equal), and the next commit
// writes the queue without it. An item that only shares its identifier
// with one of the history's (an item copied, a queue or a history restored
// or edited by hand) stays in the queue.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TarkuPISSFileIO.h"
#include "TarkuPISSRenderQueueItem.h"

#define TARKU_PISS_RQ_FILE "RQ.txt"
#define TARKU_PISS_RQ_SHADOW_FILE "ShadowRQ.txt"
#define TARKU_PISS_RQ_HISTORY_FILE "RQ-History.txt"
#define TARKU_PISS_RQ_HISTORY_SHADOW_FILE "ShadowRQ-History.txt"
#define TARKU_PISS_RQ_PROJECTS_FOLDER "RQProjects"
#define TARKU_PISS_RQ_COUNTER_FILE "apro2-count.apr"

// The record that identifies an item for good ("QVQItemUID"), written once
// when the item enters the queue.
#define TARKU_PISS_RQ_UID_SECTION "KeyValuePair"
#define TARKU_PISS_RQ_UID_KEY "QVQItemUID"

// Each item of a queue file carries an identifier no other item of that
// file carries. An item copied, a file restored or edited by hand can
// repeat one: the load of a transaction gives each such item a fresh
// identifier (the first item in file order that carries an identifier
// keeps it; every later one gets its own, marked identityGiven()), and the
// commit writes them, logging each. Commit gives one the same way to an
// item added or changed in the transaction that repeats one. The history's
// streamed rewrites do the same as they copy it, keeping only the set of
// identifiers seen. So the identifier of the first item that carries it
// never changes, and from the first write that sees a repeat on, no two
// items share one. An item written before identifiers existed has none;
// it gets one the same way from an object told identifyEveryItem() (the
// Quevane queue's own writers), while the store alone keeps such an item
// as it stands.

// A fresh identifier: 32 lower-case hexadecimal digits from the system's
// random source.
std::string TarkuPISSNewItemUID();

class TarkuPISSRenderQueueHistoryLoadListener {
 public:
  virtual ~TarkuPISSRenderQueueHistoryLoadListener() {}
  // Called after each item loaded with the number loaded so far.
  virtual void progressUpdate(int count) = 0;
};

class TarkuPISSRenderQueue {
 public:
  TarkuPISSRenderQueue();
  virtual ~TarkuPISSRenderQueue();
  TarkuPISSRenderQueue(const TarkuPISSRenderQueue&) = delete;
  TarkuPISSRenderQueue& operator=(const TarkuPISSRenderQueue&) = delete;

  // Takes the lock and loads the file (creating it empty when missing).
  // 1 loaded; 0 on failure, with the items read so far kept and the lock
  // released. A file the load refuses (past the bounds, no regular file,
  // an item damaged) is told by refusal() and never replaced by Commit.
  int StartTransaction();
  // Writes the shadow, then the queue file, and releases the lock; on
  // failure too.
  int Commit();
  // Empties the file and its shadow under the lock without reading them,
  // so that a file no load can read is emptied too; the list is emptied.
  // 1 on success.
  int EmptyFile();
  // After a load that refused the file: "'<file>' is not read: <why>; it
  // is left as it is". Empty otherwise.
  const std::string& refusal() const { return m_refused.text(); }
  // Ends the transaction without writing; 1 when one was open.
  int CloseFileIfOpen();
  // How many items the last load gave an identifier of their own (see
  // above); a transaction that only reads may commit to write them.
  int identitiesGiven() const { return static_cast<int>(m_identityNotes.size()); }
  // From the next load or rewrite on, an item without an identifier is
  // given one too (see above).
  void identifyEveryItem() { m_identifyEveryItem = true; }
  // The next load is the last step of this process's own move of the item
  // uid to the history: leaving that item out of the queue is the move's
  // work, logged as such rather than as a move an earlier run left half
  // done.
  void completesMoveOf(const std::string& uid) { m_completingMove = uid; }
  // Removes from the queue folder what a writer of the queue files ended
  // part way (its process killed) left there: the temporaries of commits
  // and streamed rewrites (".RQ.txt.tmp-<pid>-<n>", ".ShadowRQ.txt.tmp-…",
  // ".RQ-History.txt.tmp-…", ".ShadowRQ-History.txt.tmp-…", and the copy
  // counter's ".apro2-count.apr.tmp-…" in the projects folder) and a
  // rewrite's second name of the history ("ShadowRQ-History.txt.link-<pid>").
  // Only those names are looked at, and one is removed only when it is a
  // regular file of this user, the process its name carries is not alive,
  // and the lock of the file it belongs to is free: the lock is only tried,
  // never waited for (a writer holds it from its temporary's making to its
  // rename, so a name whose lock is held is left for the next sweep).
  // Returns how many were removed.
  int SweepLeftovers();

  int NumberOfRenderQueueItemsInList();
  int PrepareRenderQueueList();
  TarkuPISSRenderQueueItem* GetNextRenderQueueItemInList();
  // The first item with that id from the cursor onward; null for ids
  // below 1 or when none has it.
  TarkuPISSRenderQueueItem* GetSpecificRenderQueueItemInList(int id);
  int DeleteRenderQueueItemAtIndex(int index);
  int DeleteRenderQueueItem(int id);
  int DeleteAllRenderQueueItems();
  // Moves the item in front of the item beforeId, or to the end when no
  // item has that id.
  int MoveRenderQueueItem(int id, int beforeId);
  // Appends the item (taking ownership) with a new id; 0 for null.
  int AddNewRenderQueueItem(TarkuPISSRenderQueueItem* item);
  // The same, unless an item already in the list has the same string
  // records in that section: then 0 and the caller keeps the item.
  int AddNewRenderQueueItem(TarkuPISSRenderQueueItem* item, const char* section);
  int AddToList(TarkuPISSRenderQueueItem* item);
  // The path of the next project copy; 1, or 0 on failure. Its number
  // follows the counter's, or the highest copy in the projects folder or
  // named by an item of the queue or the history when that is higher (a
  // counter missing, damaged or behind; a folder emptied by hand), and no
  // entry in the folder holds its name. Names whose number is above
  // INT_MAX are left out of the numbering. When no number is left above
  // the highest (INT_MAX reached), the lowest number that no copy there
  // and no item of the queue or the history names is taken. The counter
  // is rewritten with a number after it, never set back; when no number
  // up to INT_MAX is left the call fails with noCopyNumberLeft() and
  // changes nothing.
  int CreateBackupProjectName(char* buffer, int size);
  // Copies the regular file source (a POSIX path) into the projects folder
  // as the next project copy: written whole under a temporary name, then
  // given a name no entry holds, so that a copy already there (or a link,
  // or anything else) is never replaced. The copy's path in buffer; 1, or 0
  // with nothing added to the folder.
  int CopyProjectIntoQueue(const char* source, char* buffer, int size);
  // Appends the item to "RQ-History.txt" (never reading the history) and
  // removes that same item from the list; the caller commits the queue
  // afterwards. On failure the item stays, and whyNotMoved() says why.
  // Called inside a transaction it holds the queue's lock: the history's
  // is then taken only when it is free (or this thread holds it), never
  // waited for, so that no caller waits for one file while it holds the
  // other. Work that may wait moves an item in three steps instead (the
  // queue committed, TarkuPISSRenderQueueHistory::AppendItem, the queue
  // committed without it), each holding one lock.
  int MoveRenderQueueItemToHistory(int id);
  const std::string& whyNotMoved() const { return m_notMoved; }

  const char* getPathToQueueFile() const { return m_path.c_str(); }
  const char* getPathToShadowFile() const { return m_shadowPath.c_str(); }
  const char* getPathToProjectsFolder() const { return m_projectsPath.c_str(); }
  // After a StartTransaction, Commit or CopyProjectIntoQueue that failed
  // because a file could not be written: that file's path (else empty) and
  // the system's reason (an errno; 0 when not known).
  const std::string& getPathNotWritten() const { return m_notWritten; }
  int getWriteError() const { return m_writeError; }
  // Why that file was not written, in words for the user ("it is a link
  // that belongs to another user (user id N), which is not followed"; the
  // system's text for the errno when nothing more is known).
  std::string getWriteReason() const;
  // After a call that failed because the queue's lock could not be taken:
  // the lock file's path (else empty) and why (an errno; 0 when another
  // process held the lock for the whole wait). Nothing was tried then.
  const std::string& getLockNotTaken() const { return m_lockNotTaken; }
  int getLockError() const { return m_lockError; }
  // After a CreateBackupProjectName or CopyProjectIntoQueue that failed
  // because a queue file whose items name copies could not be read: its
  // path (else empty) and the errno.
  const std::string& getPathNotRead() const { return m_notRead; }
  int getReadError() const { return m_readError; }
  // Why that file was not read, in words for the user ("it is no regular
  // file (a pipe, a device or a socket)", "it is a folder"; the system's
  // text for the errno when nothing more is known).
  std::string getReadReason() const;
  // After a CreateBackupProjectName or CopyProjectIntoQueue that failed
  // because every copy number up to INT_MAX is used.
  bool noCopyNumberLeft() const { return m_noCopyNumberLeft; }
  // Then: what holds the highest number, for the user ("the counter file
  // \"...\"", "the copy \"...\"", "an item of \"...\""), or empty.
  const std::string& copyNumberTop() const { return m_copyNumberTop; }
  // The highest copy number handed out: INT_MAX. Tests lower it to reach
  // the case where every number is used (0 puts INT_MAX back).
  static void setCopyNumberLimit(long long highest);
  static long long copyNumberLimit();

 protected:
  struct Node {
    TarkuPISSRenderQueueItem* item;
    int id;
    Node* next;
  };

  int load(bool history, TarkuPISSRenderQueueHistoryLoadListener* listener);
  void emptyList();
  Node* findNode(int id, Node* from, Node** previous);
  void unlinkNode(Node* node, Node* previous);
  void notWritten(const std::string& path, int error, const std::string& why = std::string());
  void lockNotTaken(const std::string& path, int error);
  void notRead(const std::string& path, int error, const std::string& why = std::string());
  void clearProblems();
  // Leaves out of items those a move appended to the history but did not
  // remove from the queue: the history's last items, record for record
  // (see above).
  void dropItemsMovedToHistory(std::vector<TarkuPISSRenderQueueItem*>* items);
  // Gives every item of the list that repeats an identifier of an item
  // before it (or has none, after identifyEveryItem()) a fresh one; notes
  // each for the log.
  void giveOwnIdentities(bool loaded);

  std::string m_path;
  int m_count;
  Node* m_first;
  Node* m_last;
  Node* m_cursor;
  int m_lastId;
  std::string m_shadowPath;
  std::string m_projectsPath;
  const char* m_delimiters;
  PISSFileLock m_lock;
  std::string m_notWritten;
  int m_writeError = 0;
  std::string m_writeWhy;
  std::string m_lockNotTaken;
  int m_lockError = 0;
  std::string m_notRead;
  int m_readError = 0;
  std::string m_readWhy;
  bool m_noCopyNumberLeft = false;
  std::string m_copyNumberTop;
  std::string m_notMoved;
  PISSRefusedFile m_refused;
  // The identifiers given since the load, logged when they are written.
  std::vector<std::string> m_identityNotes;
  bool m_identifyEveryItem = false;
  std::string m_completingMove;  // see completesMoveOf
};

// Where a list of the history stopped: the file it read (held open, so it
// stays that file however the history is replaced meanwhile), how far
// its whole items reach, how many it read, and the bytes just before that
// end. The next ReadNewItems reads on from there when the history is
// still that file, grown by appends alone; otherwise it reads it whole.
class TarkuPISSHistoryReadPoint {
 public:
  TarkuPISSHistoryReadPoint() = default;
  ~TarkuPISSHistoryReadPoint() { forget(); }
  TarkuPISSHistoryReadPoint(const TarkuPISSHistoryReadPoint&) = delete;
  TarkuPISSHistoryReadPoint& operator=(const TarkuPISSHistoryReadPoint&) = delete;
  // The next read reads the history whole.
  void forget();
  // The offset after the last whole item read.
  uint64_t end() const { return m_end; }
  int items() const { return m_places; }

 private:
  friend class TarkuPISSRenderQueueHistory;
  std::string m_path;
  int m_fd = -1;
  uint64_t m_end = 0;
  int m_places = 0;
  std::string m_tail;
};

class TarkuPISSRenderQueueHistory : public TarkuPISSRenderQueue {
 public:
  TarkuPISSRenderQueueHistory();
  ~TarkuPISSRenderQueueHistory() override;

  // As the queue's, calling the listener after each item loaded.
  int StartTransaction(TarkuPISSRenderQueueHistoryLoadListener* listener = nullptr);

  // Appends a copy of item, written as a commit writes it, to the history
  // under the history's lock alone (never reading the history). Must not
  // be called while this thread holds the queue's lock in a transaction
  // of another object. 1 when appended; 0 with nothing appended and
  // whyNotMoved(), getLockNotTaken() or getPathNotWritten() telling why.
  int AppendItem(const TarkuPISSRenderQueueItem& item);

  // Reads the history as it stood when it was opened (the lock is held
  // only to open it and take its size), handing each item to visit with
  // its place in the file (1 for the first) as it is read, then dropping
  // it, so that only what visit keeps stays in memory; the list stays
  // empty and no transaction is left open. 1 when the whole file was read;
  // otherwise 0, with refusal() telling a file the load refused.
  using ItemVisit = std::function<void(TarkuPISSRenderQueueItem& item, int place)>;
  int ReadEachItem(const ItemVisit& visit, TarkuPISSRenderQueueHistoryLoadListener* listener = nullptr);

  // What a read keeps of each item it hands over: the item whole, its own
  // records without its output modules (what a list's rows show), or its
  // identifier record alone (what names it). Every read follows every line
  // the same way, so items are the same whatever is kept.
  enum ReadParts { kReadWhole = 0, kReadRecords = 1, kReadIdentity = 2 };

  // The same, reading on from point: when the history is still the file
  // point read, grown by appends alone, only the items appended since are
  // handed over (*whole false); otherwise the history is read whole
  // (*whole true: what the caller kept from earlier reads is no longer the
  // history). visit also gets each item's offset in the file (for
  // ReadItemAt). The lock is held only to open the file and take its
  // size. On failure (0) point is forgotten.
  using ItemVisitAt = std::function<void(TarkuPISSRenderQueueItem& item, int place, uint64_t offset)>;
  int ReadNewItems(TarkuPISSHistoryReadPoint* point, const ItemVisitAt& visit, bool* whole,
                   TarkuPISSRenderQueueHistoryLoadListener* listener = nullptr, ReadParts parts = kReadWhole);
  // The whole item at offset of the file point read (one a visit was
  // given); null when it cannot be read there.
  std::unique_ptr<TarkuPISSRenderQueueItem> ReadItemAt(const TarkuPISSHistoryReadPoint& point, uint64_t offset);

  // Reads the history up to the first item match takes, and keeps that
  // item alone, whole (*found, with its place in *place); *found stays
  // null when none does. match sees each item's identifier record alone
  // (TARKU_PISS_RQ_UID_*) and its place. 1 when the history was read (up to the item, or whole); 0
  // with refusal(), getLockNotTaken() or getPathNotWritten() telling why.
  using ItemMatch = std::function<bool(TarkuPISSRenderQueueItem& item, int place)>;
  int FindItem(const ItemMatch& match, std::unique_ptr<TarkuPISSRenderQueueItem>* found, int* place = nullptr);

  // What RewriteEachItem does with an item: keeps its lines as they stand,
  // drops them, or writes the item as change leaves it.
  enum ItemAction { kKeepItem, kDropItem, kWriteItem };
  using ItemRewrite = std::function<ItemAction(TarkuPISSRenderQueueItem& identity, int place)>;
  using ItemChange = std::function<void(TarkuPISSRenderQueueItem& item)>;
  // Under the lock: copies the history into its replacement line by line,
  // every line of an item kept and every line between items byte for
  // byte, asking decide about each item (it sees the item's identifier
  // record alone, and its place); an item to be written is read whole and
  // handed to change first. An item kept whose own "}" is missing is
  // written whole, so that it ends where it did whatever follows it. Then the history is replaced whole, as Commit
  // replaces it, and the history as it stood before stays as its shadow
  // (a second name of that file: nothing is written twice). Only the item
  // being copied is in memory. Nothing is written when decide kept every
  // item (*changed 0).
  // 1 when done; 0 with the file left as it was, refusal(),
  // getLockNotTaken() or getPathNotWritten() telling why.
  //
  // Each item that repeats an identifier of an item before it (or has
  // none, after identifyEveryItem()) is given a fresh one as it is copied
  // (decide sees the new one),
  // and identitiesGiven() tells how many; the file is then written even
  // when decide kept every item, and a list's point is not followed.
  //
  // follow, when given, is a list's read point. When it was reading the
  // very file rewritten, it reads on in the replacement from the same item
  // (*followed true), and *spans gets each item rewritten or dropped, in
  // the old file's offsets, so the list can place its rows in the new
  // file (TarkuPISSRewrittenOffset) without reading it again. Otherwise it
  // is forgotten: its next read reads the history whole.
  struct RewrittenSpan {
    uint64_t offset;  // the item's "{" line in the old file
    uint64_t before;  // its bytes there
    uint64_t after;   // its bytes in the new file; 0 when dropped
  };
  int RewriteEachItem(const ItemRewrite& decide, const ItemChange& change = nullptr, int* changed = nullptr,
                      TarkuPISSHistoryReadPoint* follow = nullptr, std::vector<RewrittenSpan>* spans = nullptr,
                      bool* followed = nullptr);

 private:
  // Reads from point on (see ReadNewItems); onItem returns false to stop.
  int readOn(TarkuPISSHistoryReadPoint* point, const std::function<bool(TarkuPISSRenderQueueItem&, int, uint64_t)>& onItem,
             bool* whole, TarkuPISSRenderQueueHistoryLoadListener* listener, ReadParts parts);
};

// Where the byte at offset of a history stands after the rewrite that
// changed spans (in offset order): *dropped tells whether it was in an item
// dropped, *droppedBefore (when given) how many dropped items stood before
// it.
uint64_t TarkuPISSRewrittenOffset(const std::vector<TarkuPISSRenderQueueHistory::RewrittenSpan>& spans,
                                  uint64_t offset, bool* dropped, int* droppedBefore = nullptr);
