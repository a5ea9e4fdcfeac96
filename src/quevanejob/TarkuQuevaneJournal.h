// The journal: the changes this process made to the Quevane queue files
// ("RQ.txt", "RQ-History.txt") and has not yet written there, on disk from
// the moment each is made, so that a kill or a quit at any moment loses
// none of them.
//
// The file: "QuevanePendingRecords-<pid>.txt" in the queue folder, one per
// process; only that process writes it while it lives, and no lock of
// another process stands in its way. Its lines (text, each ending in "\n"):
//   "# ..."                      a comment (the first line);
//   "owner\tpid=P\tstart=S\tboot=B"
//                                its writer: the process number, the
//                                process's start (clock ticks after the
//                                boot, as /proc gives it) and the boot id;
//   "<kind>\t<key>=<value>...\tid=N"
//                                a change: kind "record" (a status change
//                                of an item) or "mark" (Send to AE's mark
//                                of a history row), its fields, and its
//                                number in this file; values escaped
//                                ("\\", "\t", "\n", "\r", "\0");
//   "written\tid=N"              change N is in the queue files: taken out.
// A line without "id" (an older release's) is a change of its own.
//
// Writing: the thread that makes a change appends it (write, then
// fdatasync) before it goes on, and only then posts it to the store thread
// (append); the store thread takes it out once it is written (takeOut).
// When no change stands the file is removed; one with many taken-out lines
// is written anew whole (atomically) with what stands. What stands in
// memory is what the file holds: a file removed or damaged under the
// process is written anew whole at the next append. A journal that cannot
// be written is said once per failure (failureToTell), never retried on its
// own: each change tries once, as it is made.
//
// Replay (a start, on the store thread, before any pick): each journal at
// a journal's name that no live process of this user owns (the owner's
// number taken since by another process does not count) is read, its
// standing changes carried into this process's journal, and then removed;
// changes this process's own journal holds and no pending write keeps
// (an earlier end of the store thread in this process, or a dead process
// that bore this number) are taken again (takeLeft). A change is applied
// once: a replayed change already written (the item's status already
// there, its end already in the history, the mark already on the row) is
// dropped without a word, and two journals holding one change give it once.
//
// Reading: a journal is opened as the store opens its files, and more
// strictly: never a link, never a FIFO, only a regular file of this user,
// within bounds of size and line; one refused is told by its name and the
// reason, never by what it holds, and left as it is. A journal being read
// for its replay is locked (flock) by the reading process, so that two
// starts never replay one journal; it goes once its changes stand in the
// reader's journal (or, when that cannot be written, once they are
// written).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TarkuQuevaneJournal {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;
  // A change as a journal holds it.
  struct Change {
    std::string kind;                           // "record" or "mark"
    std::map<std::string, std::string> fields;  // unescaped, without "id"
    uint64_t id = 0;                            // in this process's journal
    int line = 0;                               // the line it was read from
    // The change with its fields in order, "id" left out: two lines that
    // say the same change say it alike.
    std::string key() const;
  };

  // ---- This process's journal ----
  // Appends a change (write and fdatasync); its number, 0 when it could
  // not be kept (see failureToTell).
  static uint64_t append(const std::string& kind, const Fields& fields);
  // Change id is written in the queue files: taken out (the file removed
  // when nothing stands).
  static void takeOut(uint64_t id);
  // Changes standing in this process's journal.
  static int standing();
  // True once per failure (the first since the journal last took a change
  // or since the start): the journal's path and why it could not be
  // written.
  static bool failureToTell(std::string* path, std::string* why);
  // The store thread no longer keeps the changes it was given (its end):
  // they stay in the file for a later start.
  static void letGo();
  // The changes standing in this process's journal that no pending write
  // keeps, each with its number; from now on kept again. A journal of an
  // ended process that bore this process's number is taken in first (its
  // changes carried, then the file holds this process's own); *refused
  // says why one at that name could not be read (nothing taken).
  static std::vector<Change> takeLeft(std::string* refused);

  // ---- Journals at a start ----
  static std::string path(int pid);
  // The files at journals' names in the queue folder, this process's own
  // left out.
  static std::vector<std::string> toReplay();
  enum ReadResult { kRead, kLeft, kRefused };
  struct Read {
    std::vector<Change> changes;  // standing, in order
    std::vector<int> unreadable;  // lines that hold no change
    // The hold on the file (its lock): the file goes when the last
    // holder lets go.
    std::shared_ptr<void> source;
  };
  // Reads the journal at path for its replay: kRead with *out filled;
  // kLeft when a live process of this user owns it or another start
  // replays it (nothing to do); kRefused with *why (the reason, never the
  // content) when it is not taken.
  static ReadResult read(const std::string& path, Read* out, std::string* why);
  // The bounds of a journal: its size and its lines.
  static size_t maxBytes();
  static size_t maxLineBytes();
};
