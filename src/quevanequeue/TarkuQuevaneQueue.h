// The Quevane job's view of "RQ.txt": picks the next item to render,
// removes items that cannot be read, deletes an item's old output files
// before a render, and moves the sludge (finished items left in "RQ.txt")
// to the history.
#pragma once

#include <functional>
#include <string>

#include "TarkuQuevaneRecords.h"

class TarkuQuevaneItem;
struct VexoTakenFrames;
class TarkuPISSRenderQueueItem;
class VexoIPCEvent;

class TarkuQuevaneQueue {
 public:
  // Where user notices go (the plug-in: its UI manager, which takes the
  // event). Without a handler a notice is logged and deleted.
  using NoticeHandler = int (*)(VexoIPCEvent* event);
  static void setNoticeHandler(NoticeHandler handler);
  // Builds the in-memory form of an external item ("QueuedExternalRender").
  // Without a factory external items are skipped when picking.
  using ExternalItemFactory = TarkuQuevaneItem* (*)(TarkuPISSRenderQueueItem* stored, int position);
  static void setExternalItemFactory(ExternalItemFactory factory);
  // Whether the host offers the release-8 capabilities that make PSD
  // outputs unsafe to skip as well as PNG ones.
  static void setRelease8Capability(bool on);

  TarkuQuevaneQueue();
  ~TarkuQuevaneQueue();
  TarkuQuevaneQueue(const TarkuQuevaneQueue&) = delete;
  TarkuQuevaneQueue& operator=(const TarkuQuevaneQueue&) = delete;

  // The first item in file order whose status is "Queued" (or
  // "QueuedExternalRender"), as the new current item; null when none
  // waits. The flag is true when nothing had been handed out before.
  // When "RQ.txt" cannot be read whole (a line the store refuses, the
  // queue's lock not given in time) or an unreadable item cannot be
  // removed, nothing is picked from what was read: the result is null and
  // loadFailed() is true until the next call, with loadProblem() saying why
  // (the store's reason: a refused file by its path and what is wrong).
  // busyLock() then names the lock file when only another process's lock
  // stood in the way (a later call may pick), and identitiesNotWritten() that the file
  // was read but the identifiers given to its items could not be written
  // (loadProblem() says where and why).
  TarkuQuevaneItem* getNextBackgroundItem(bool* nothingHandedOutYet);
  bool loadFailed() const { return m_loadFailed; }
  const std::string& loadProblem() const { return m_loadProblem; }
  const std::string& busyLock() const { return m_busyLock; }
  bool identitiesNotWritten() const { return m_identitiesNotWritten; }
  // Removes the item at the 0-based position from "RQ.txt" and tells the
  // user; the result of handing over the notice. When the item cannot be
  // removed the user is not told (0).
  int handleCorruptRQItem(int position);
  // Deletes the files the item's output modules will write: a movie's one
  // file at its name (whatever the name holds), a sequence's numbered
  // files (deleteSequenceFiles).
  void deleteOutputFiles(TarkuQuevaneItem* item, VexoTakenFrames* taken = nullptr);
  // Deletes the numbered files of module `module` over the item's frames;
  // nothing for a module that writes a movie. A frame's name that keeps
  // something the render cannot replace is noted in *taken (may be null).
  void deleteSequenceFiles(TarkuQuevaneItem* item, int module, VexoTakenFrames* taken = nullptr);
  // The number format of a sequence path: text before the first "[", then
  // "%0<n>d" with n the characters between "[" and the first "]", then the
  // text after it; any "%" of the path itself is doubled, so the result is
  // a format with exactly one conversion. 1, or 0 without "[" or "]".
  // format holds 1024 bytes.
  int generateSeqFileFormatString(const char* path, char* format);
  void REALLYdeleteOutputFiles(TarkuQuevaneItem* item);
  // Moves the sludge (every finished item left in "RQ.txt") to
  // "RQ-History.txt", each by TarkuQVQMoveToHistory (never holding one
  // file's lock while waiting for the other's). 1 when none is left; 0 when one
  // could not be moved (*why, when given, says why; *busy whether only another
  // process's lock stood in the way, so that a later try may do it).
  static int moveLeftOverHistoryItemSludge(std::string* why = nullptr, bool* busy = nullptr);

  TarkuQuevaneItem* getCurrentItem() const { return m_current; }
  TarkuQuevaneItem* getPreviousItem() const { return m_previous; }

 private:
  int removeCorruptItemHeld(int position);
  // Removes the item and tells the user; false (nothing told) when the
  // item could not be removed. *told: the notice handler's result.
  bool removeAndTell(int position, int* told);

  TarkuQuevaneItem* m_current;
  TarkuQuevaneItem* m_previous;
  bool m_loadFailed;
  std::string m_loadProblem;
  std::string m_busyLock;
  bool m_identitiesNotWritten = false;
};

// The parts of a sequence path: the text before the first "[", the number
// of characters from there to the first "]" (the frame number's width) and
// the text after it. False without "[" or "]" after it.
bool TarkuSplitSequencePath(const std::string& path, std::string* prefix, int* digits, std::string* suffix);
// prefix, then n zero-padded to digits, then suffix.
std::string TarkuSequenceFileName(const std::string& prefix, int digits, long long n, const std::string& suffix);

// What became of a store step of Quevane's records.
enum TarkuQVQStoreOutcome {
  kQVQWritten = 0,    // done (or nothing was left to do)
  kQVQLockBusy = 1,   // another process held a lock past the wait (or the
                      // wait was given up): nothing of this step written;
                      // try again later
  kQVQNotWritten = 2  // the file refused, not writable, or the item
                      // damaged: nothing of this step written
};

// A move of a queue item to the history, in three steps that each hold
// one file's lock alone, so that no step waits for one file while it
// holds the other:
//   step 0: a queue transaction writes change into the item (its status,
//           its times; none: the item as it stands) and commits; the item
//           as committed is kept in itemText;
//   step 1: a copy of that item is appended to the history (the history's
//           lock alone);
//   step 2: a queue transaction removes the item only when it is still
//           record for record the one appended, and commits.
// A process killed after step 0 leaves a finished item in the queue (the
// next start's sludge move takes it); after step 1 it leaves the item
// in both files, equal, and the queue's load leaves it out. The state is
// kept in the object, so a step given up for a lock is tried again from
// where it stopped, and a journal can carry it to the next start.
struct TarkuQVQMove {
  TarkuQVQItemRef ref;
  int step = 0;           // the next step; 3 when done
  std::string itemText;   // after step 0: the item as committed
  std::function<void(TarkuPISSRenderQueueItem* item)> change;
  bool gone = false;      // the queue no longer held the item: nothing moved
  std::string refused;    // then: why, for the user (TarkuQVQRefRefusal)
  bool leftInQueue = false;  // step 2 found the item changed: it stays
  std::string why;        // after a failure: what happened, for the user
};
// Runs the move's steps from move->step on until it is done (or has come
// to step until) or a step fails; the outcome of the last step run.
TarkuQVQStoreOutcome TarkuQVQMoveToHistory(TarkuQVQMove* move, int until = 3);
// The outcome of a store object's failed call, and why (for the user).
TarkuQVQStoreOutcome TarkuQVQOutcomeOf(const TarkuPISSRenderQueue& store, const std::string& doing,
                                       std::string* why);
