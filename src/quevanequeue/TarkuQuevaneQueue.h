// The Quevane job's view of "RQ.txt": picks the next item to render,
// removes items that cannot be read, deletes an item's old output files
// before a render, and moves finished items left in "RQ.txt" to the
// history.
#pragma once

#include <string>

class TarkuQuevaneItem;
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
  // loadFailed() is true until the next call.
  TarkuQuevaneItem* getNextBackgroundItem(bool* nothingHandedOutYet);
  bool loadFailed() const { return m_loadFailed; }
  // Removes the item at the 0-based position from "RQ.txt" and tells the
  // user; the result of handing over the notice. When the item cannot be
  // removed the user is not told (0).
  int handleCorruptRQItem(int position);
  void deleteOutputFiles(TarkuQuevaneItem* item);
  void deleteSequenceFiles(TarkuQuevaneItem* item, int module);
  // The number format of a sequence path: text before the first "[", then
  // "%0<n>d" with n the characters between "[" and the first "]", then the
  // text after it; any "%" of the path itself is doubled, so the result is
  // a format with exactly one conversion. 1, or 0 without "[" or "]".
  // format holds 1024 bytes.
  int generateSeqFileFormatString(const char* path, char* format);
  void REALLYdeleteOutputFiles(TarkuQuevaneItem* item);
  // Moves every finished item left in "RQ.txt" to "RQ-History.txt".
  static int moveLeftOverHistoryItemSludge();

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
};

// The parts of a sequence path: the text before the first "[", the number
// of characters from there to the first "]" (the frame number's width) and
// the text after it. False without "[" or "]" after it.
bool TarkuSplitSequencePath(const std::string& path, std::string* prefix, int* digits, std::string* suffix);
// prefix, then n zero-padded to digits, then suffix.
std::string TarkuSequenceFileName(const std::string& prefix, int digits, long long n, const std::string& suffix);
