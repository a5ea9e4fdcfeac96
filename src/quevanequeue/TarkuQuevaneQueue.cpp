#include "TarkuQuevaneQueue.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>

#include "PlatformUtilities.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneItem.h"
#include "TarkuQuevaneRecords.h"
#include "VexoLocalEvents.h"
#include "VexoSequenceFileNumbers.h"
#include "Vexo_Logging.h"

namespace {

std::atomic<TarkuQuevaneQueue::NoticeHandler> g_noticeHandler{nullptr};
std::atomic<TarkuQuevaneQueue::ExternalItemFactory> g_externalFactory{nullptr};
std::atomic<bool> g_release8{false};

const int kPosixPathSize = 1024;

std::string toPosix(const std::string& hfs) {
  char posix[kPosixPathSize] = {0};
  if (PlatformUtilities::CFMToPosix(hfs.c_str(), posix, sizeof posix) != 0) return std::string();
  return posix;
}

}  // namespace

void TarkuQuevaneQueue::setNoticeHandler(NoticeHandler handler) { g_noticeHandler = handler; }
void TarkuQuevaneQueue::setExternalItemFactory(ExternalItemFactory factory) { g_externalFactory = factory; }
void TarkuQuevaneQueue::setRelease8Capability(bool on) { g_release8 = on; }

TarkuQuevaneQueue::TarkuQuevaneQueue() : m_current(nullptr), m_previous(nullptr), m_loadFailed(false) {}

TarkuQuevaneQueue::~TarkuQuevaneQueue() {
  delete m_current;
  delete m_previous;
}

TarkuQuevaneItem* TarkuQuevaneQueue::getNextBackgroundItem(bool* nothingHandedOutYet) {
  for (;;) {
    vexo_logDev("TarkuQuevaneJobAEGPHelper::getNextBackgroundItem");
    if (nothingHandedOutYet) *nothingHandedOutYet = !m_current && !m_previous;
    if (m_current) {
      delete m_previous;
      m_previous = m_current;
      m_current = nullptr;
    }
    m_loadFailed = false;
    m_loadProblem.clear();
    m_busyLock.clear();
    m_identitiesNotWritten = false;
    TarkuPISSRenderQueue queue;
    // Every item carries an identifier of its own before one is chosen.
    queue.identifyEveryItem();
    if (!queue.StartTransaction()) {
      // What was read before the failure is not the queue: an item picked
      // from it could never be marked as ended, and would be picked again.
      if (TarkuQVQOutcomeOf(queue, "reading the Quevane queue", &m_loadProblem) == kQVQLockBusy) {
        // No fault: the caller tries again and says so once.
        m_busyLock = queue.getLockNotTaken();
        vexo_logDev("getNextBackgroundItem: another process holds '%s'; no item is picked yet.", m_busyLock.c_str());
      } else {
        vexo_logError("getNextBackgroundItem: the Quevane queue '%s' could not be read whole; no item is picked.",
                      queue.getPathToQueueFile());
      }
      queue.CloseFileIfOpen();
      m_loadFailed = true;
      return nullptr;
    }
    vexo_logDev("There are %d items in the Quevane Queue.", queue.NumberOfRenderQueueItemsInList());
    queue.PrepareRenderQueueList();
    int position = 0;
    bool corrupt = false;
    while (TarkuPISSRenderQueueItem* stored = queue.GetNextRenderQueueItemInList()) {
      char* status = nullptr;
      if (!stored->GetItem(&status, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_STATUS) || !status) {
        free(status);
        vexo_log("Got the state for item %d: %s.", position, "(none)");
        // Removed while this object still holds the queue's lock, so the
        // position is the one just read: no other process can have moved
        // the items in between.
        int told = 0;
        if (!removeAndTell(position, &told)) {
          // Looking again would find the same item: nothing is picked.
          vexo_logError("getNextBackgroundItem: the unreadable item %d could not be removed; no item is picked.",
                        position);
          m_loadProblem = "its item " + std::to_string(position + 1) + " has no status and could not be removed";
          queue.CloseFileIfOpen();
          m_loadFailed = true;
          return nullptr;
        }
        corrupt = true;
        break;
      }
      vexo_log("Got the state for item %d: %s.", position, status);
      if (!strcmp(status, TARKU_QVQ_STATUS_QUEUED)) {
        m_current = new TarkuQuevaneItem(stored, position);
        m_current->m_shown = TarkuQVQShownName(stored);
      } else if (!strcmp(status, TARKU_QVQ_STATUS_QUEUED_EXTERNAL)) {
        if (ExternalItemFactory factory = g_externalFactory.load()) {
          m_current = factory(stored, position);
          if (m_current) m_current->m_shown = TarkuQVQShownName(stored);
        } else {
          vexo_logWarning("getNextBackgroundItem: no external renderer support; item %d is skipped", position);
        }
      }
      free(status);
      if (m_current) break;
      ++position;
    }
    if (!corrupt && queue.identitiesGiven() && !queue.Commit()) {
      // The item picked could carry an identifier the file does not hold
      // (or share one with another item there): its records could land in
      // no item or in another. Nothing is picked.
      vexo_logError("getNextBackgroundItem: the identifiers given to items of the Quevane queue '%s' could not be "
                    "written; no item is picked.",
                    queue.getPathToQueueFile());
      TarkuQVQOutcomeOf(queue, "writing the Quevane queue", &m_loadProblem);
      queue.CloseFileIfOpen();
      delete m_current;
      m_current = nullptr;
      m_loadFailed = true;
      m_identitiesNotWritten = true;
      return nullptr;
    }
    queue.CloseFileIfOpen();
    if (!corrupt) return m_current;
  }
}

int TarkuQuevaneQueue::removeCorruptItemHeld(int position) {
  TarkuPISSRenderQueue queue;
  if (!queue.StartTransaction()) return 0;
  if (!queue.DeleteRenderQueueItemAtIndex(position)) return 0;
  return queue.Commit();
}

int TarkuQuevaneQueue::handleCorruptRQItem(int position) {
  int told = 0;
  removeAndTell(position, &told);
  return told;
}

bool TarkuQuevaneQueue::removeAndTell(int position, int* told) {
  *told = 0;
  if (!removeCorruptItemHeld(position)) {
    vexo_logError("Unable to remove the invalid render queue item %d from the Quevane queue.", position);
    return false;
  }
  auto* notice = new VexoGenericPopupEvent(static_cast<POPUP_TYPE>(0),
                                           "Ambrel Pro has detected and removed an invalid render queue item",
                                           nullptr, 0);
  if (NoticeHandler handler = g_noticeHandler.load()) {
    *told = handler(notice);
    return true;
  }
  vexo_logWarning("Ambrel Pro has detected and removed an invalid render queue item");
  delete notice;
  return true;
}

// The POSIX path through which module i of item writes: as the job learnt
// the host names its files, else the module's own path.
static std::string writtenPath(const TarkuQuevaneItem* item, size_t i) {
  if (i < item->m_hostOutputPaths.size() && !item->m_hostOutputPaths[i].empty()) return item->m_hostOutputPaths[i];
  return toPosix(item->m_outputPaths[i]);
}

void TarkuQuevaneQueue::deleteOutputFiles(TarkuQuevaneItem* item, VexoTakenFrames* taken) {
  if (!item) return;
  for (size_t i = 0; i < item->m_outputPaths.size(); ++i) {
    const std::string& path = item->m_outputPaths[i];
    const std::string posix = writtenPath(item, i);
    // A movie is one file at its name, "[###]" and all.
    if (!item->writesMovie(i) &&
        (PlatformUtilities::isSkipExistingFileUnsafeSequenceFileName(path.c_str(), g_release8) ||
         PlatformUtilities::isSequenceFileName(posix.c_str()))) {
      deleteSequenceFiles(item, static_cast<int>(i), taken);
    } else {
      vexo_log("Deleting OM[%d] File: %s", static_cast<int>(i), path.c_str());
      if (!posix.empty()) PlatformUtilities::deleteFile(posix.c_str());
    }
  }
}

void TarkuQuevaneQueue::deleteSequenceFiles(TarkuQuevaneItem* item, int module, VexoTakenFrames* taken) {
  if (!item || module < 0 || static_cast<size_t>(module) >= item->m_outputPaths.size()) return;
  if (item->writesMovie(static_cast<size_t>(module))) {
    // One file at its name, which holds no frame numbers.
    vexo_log("OM[%d] writes a movie: no numbered file is deleted.", module);
    return;
  }
  const std::string posix = writtenPath(item, static_cast<size_t>(module));
  std::string prefix, suffix;
  int digits = 0;
  if (posix.empty() || !TarkuSplitSequencePath(posix, &prefix, &digits, &suffix)) {
    if (!posix.empty()) vexo_log("Unable to find [ or ] in:[%s]", posix.c_str());
    vexo_logError("Unable to generate a format string for deleting output files.");
    return;
  }
  if (!item->m_outputNumberingKnown) {
    vexo_logError("The file numbers of OM[%d] are not known; no old file is deleted.", module);
    return;
  }
  // Exactly the files the host will write: numbered from the module's start
  // number, or by the frame's place in the composition from the project's
  // starting frame.
  const VexoSequenceNumbering numbering = static_cast<size_t>(module) < item->m_outputNumbering.size()
                                              ? item->m_outputNumbering[static_cast<size_t>(module)]
                                              : VexoSequenceNumbering();
  const VexoSequenceFileNumbers numbers = vexoSequenceFileNumbers(
      item->m_startFrame, item->m_endFrame, item->m_displayStartFrames, item->m_projectFrameOffset, numbering);
  for (long long n = numbers.first; n <= numbers.last; ++n) {
    const std::string name = TarkuSequenceFileName(prefix, digits, n, suffix);
    if (name.size() > 1022) continue;
    std::string why;
    if (vexoClearFrameName(name, &why)) continue;
    // The instances skip a frame whose name is taken: it would never be
    // written.
    vexo_logError("The frame %s cannot be written: %s.", name.c_str(), why.c_str());
    if (taken) taken->note(name, why);
  }
}

int TarkuQuevaneQueue::generateSeqFileFormatString(const char* path, char* format) {
  std::string prefix, suffix;
  int digits = 0;
  if (!path || !format || !TarkuSplitSequencePath(path, &prefix, &digits, &suffix)) {
    vexo_log("Unable to find [ or ] in:[%s]", path ? path : "");
    return 0;
  }
  auto escape = [](const std::string& text) {
    return PlatformUtilities::formatLiteral(text.data(), text.data() + text.size());
  };
  std::string out = escape(prefix) + "%0" + std::to_string(digits) + "d" + escape(suffix);
  if (out.size() > 1023) out.resize(1023);
  memcpy(format, out.c_str(), out.size() + 1);
  return 1;
}

void TarkuQuevaneQueue::REALLYdeleteOutputFiles(TarkuQuevaneItem* item) {
  if (!item) return;
  for (size_t i = 0; i < item->m_outputPaths.size(); ++i) {
    const std::string posix = writtenPath(item, i);
    if (!item->writesMovie(i) && PlatformUtilities::isSequenceFileName(posix.c_str())) {
      vexo_log("Sequence output for OM[%ld]. Not deleting for performance reasons.", static_cast<long>(i));
      continue;
    }
    vexo_log("Deleting OM[%ld] File: %s", static_cast<long>(i), posix.c_str());
    if (posix.empty()) continue;
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (PlatformUtilities::deleteFile(posix.c_str())) {
        vexo_log("Finally deleted %s.", posix.c_str());
        break;
      }
      // A folder at the name is never removed: no later try would either.
      if (errno == EISDIR) {
        vexo_logWarning("Left the folder at the output's name %s: a folder is never removed.", posix.c_str());
        break;
      }
      PlatformUtilities::platformSleep(500);
    }
  }
}

int TarkuQuevaneQueue::moveLeftOverHistoryItemSludge(std::string* why, bool* busy) {
  if (busy) *busy = false;
  for (;;) {
    TarkuQVQMove move;
    {
      TarkuPISSRenderQueue queue;
      queue.identifyEveryItem();
      if (!queue.StartTransaction()) {
        std::string reason;
        const TarkuQVQStoreOutcome outcome = TarkuQVQOutcomeOf(queue, "reading the Quevane queue", &reason);
        if (why) *why = reason;
        if (busy) *busy = outcome == kQVQLockBusy;
        return 0;
      }
      queue.PrepareRenderQueueList();
      int listId = 0;
      bool found = false;
      while (TarkuPISSRenderQueueItem* stored = queue.GetNextRenderQueueItemInList()) {
        ++listId;
        char* status = nullptr;
        if (!stored->GetItem(&status, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_STATUS) || !status) {
          free(status);
          continue;
        }
        const bool finished = TarkuQVQIsFinishedStatus(status);
        free(status);
        if (!finished) continue;
        move.ref = TarkuQVQRowRef(stored, listId);
        found = true;
        break;
      }
      // An item given its identifier by this load is named by it once it
      // is written.
      if (found && move.ref.uid.empty()) {
        queue.PrepareRenderQueueList();
        move.ref.uid = TarkuQVQItemUID(queue.GetSpecificRenderQueueItemInList(listId));
        if (!queue.Commit()) {
          std::string reason;
          const TarkuQVQStoreOutcome outcome = TarkuQVQOutcomeOf(queue, "writing the Quevane queue", &reason);
          if (why) *why = reason;
          if (busy) *busy = outcome == kQVQLockBusy;
          return 0;
        }
      }
      // The queue's lock goes before the history's is asked for.
      queue.CloseFileIfOpen();
      if (!found) return 1;
    }
    const TarkuQVQStoreOutcome outcome = TarkuQVQMoveToHistory(&move);
    if (outcome != kQVQWritten) {
      if (why) *why = move.why;
      if (busy) *busy = outcome == kQVQLockBusy;
      return 0;
    }
    if (move.gone || move.leftInQueue) return 1;  // changed meanwhile: no loop on it
    vexo_log("moving history item.");
  }
}

TarkuQVQStoreOutcome TarkuQVQOutcomeOf(const TarkuPISSRenderQueue& store, const std::string& doing,
                                       std::string* why) {
  std::string text;
  TarkuQVQStoreOutcome outcome = kQVQNotWritten;
  if (!store.getLockNotTaken().empty()) {
    if (store.getLockError() == 0) {
      outcome = kQVQLockBusy;
      text = "another process held the lock \"" + store.getLockNotTaken() + "\"";
    } else {
      text = "the lock file \"" + store.getLockNotTaken() + "\" could not be opened (" +
             strerror(store.getLockError()) + ")";
    }
  } else if (!store.refusal().empty()) {
    text = store.refusal();
  } else if (!store.getPathNotWritten().empty()) {
    // The store's reason is the system's text, or a clause on the file
    // ("it is a folder"), which follows the path as a clause.
    std::string reason = store.getWriteReason();
    static const std::string kFailed = "it could not be written: ";
    if (reason.compare(0, kFailed.size(), kFailed) == 0) reason.erase(0, kFailed.size());
    text = "\"" + store.getPathNotWritten() + "\" could not be written" +
           (reason.empty() ? std::string()
            : reason.compare(0, 3, "it ") == 0 ? ": " + reason
                                               : " (" + reason + ")");
  } else if (!store.whyNotMoved().empty()) {
    text = store.whyNotMoved();
  } else {
    text = doing + " failed";
  }
  if (why) *why = text;
  return outcome;
}

namespace {

// Step 0 (and the check before step 1 on a later try): the item in a
// queue transaction. change null: nothing is written.
TarkuQVQStoreOutcome moveStepCommit(TarkuQVQMove* move) {
  TarkuPISSRenderQueue queue;
  if (!queue.StartTransaction()) return TarkuQVQOutcomeOf(queue, "reading the Quevane queue", &move->why);
  int id = -1;
  TarkuQVQRefOutcome met = kQVQRefGone;
  TarkuPISSRenderQueueItem* stored = TarkuQVQFindItem(&queue, move->ref, &id, &met);
  if (!stored) {
    queue.CloseFileIfOpen();
    move->refused = TarkuQVQRefRefusal(met, std::string(), queue.getPathToQueueFile());
    vexo_logWarning("The Quevane item %s is neither written nor moved to the history: %s.", move->ref.uid.c_str(),
                    move->refused.c_str());
    move->gone = true;
    move->step = 3;
    return kQVQWritten;
  }
  move->ref.listId = id;
  if (move->change) {
    move->change(stored);
    if (!queue.Commit()) return TarkuQVQOutcomeOf(queue, "writing the Quevane queue", &move->why);
  } else {
    queue.CloseFileIfOpen();
  }
  move->itemText.clear();
  stored->write(&move->itemText);
  move->step = 1;
  return kQVQWritten;
}

// The queue's item the move names, as it stands, when it is still the one
// committed (the queue's lock is let go before the call returns).
// *outcome tells a queue that could not be read.
std::unique_ptr<TarkuPISSRenderQueue> queueHoldingMoved(TarkuQVQMove* move, TarkuPISSRenderQueueItem** item,
                                                        int* id, TarkuQVQStoreOutcome* outcome) {
  std::unique_ptr<TarkuPISSRenderQueue> queue(new TarkuPISSRenderQueue());
  // After the append (step 2), the load leaves the appended copy out.
  if (move->step == 2) queue->completesMoveOf(move->ref.uid);
  *item = nullptr;
  *outcome = kQVQWritten;
  if (!queue->StartTransaction()) {
    *outcome = TarkuQVQOutcomeOf(*queue, "reading the Quevane queue", &move->why);
    return nullptr;
  }
  TarkuPISSRenderQueueItem* stored = TarkuQVQFindItem(queue.get(), move->ref, id);
  if (stored) {
    std::string text;
    stored->write(&text);
    if (text == move->itemText) *item = stored;
  }
  return queue;
}

}  // namespace

TarkuQVQStoreOutcome TarkuQVQMoveToHistory(TarkuQVQMove* move, int until) {
  move->why.clear();
  while (move->step < 3 && move->step < until) {
    if (move->step == 0) {
      const TarkuQVQStoreOutcome outcome = moveStepCommit(move);
      if (outcome != kQVQWritten) return outcome;
      continue;
    }
    if (move->step == 1) {
      // The copy appended is the queue's item as it stands, when it is
      // still the one committed: a queue item changed meanwhile is written
      // again first (step 0), one removed meanwhile is not moved.
      TarkuPISSRenderQueueItem* item = nullptr;
      int id = -1;
      TarkuQVQStoreOutcome outcome = kQVQWritten;
      std::unique_ptr<TarkuPISSRenderQueue> queue = queueHoldingMoved(move, &item, &id, &outcome);
      if (!queue) return outcome;
      queue->CloseFileIfOpen();
      if (!item) {
        int ignored = -1;
        if (!TarkuQVQFindItem(queue.get(), move->ref, &ignored)) {
          vexo_logWarning("The Quevane item %d left the queue before its move; it is not moved to the history.",
                          move->ref.listId - 1);
          move->gone = true;
          move->step = 3;
          return kQVQWritten;
        }
        move->step = 0;
        continue;
      }
      TarkuPISSRenderQueueHistory history;
      if (!history.AppendItem(*item)) return TarkuQVQOutcomeOf(history, "appending to the Quevane history", &move->why);
      move->step = 2;
      continue;
    }
    // Step 2: the queue without the item, only when it is still the copy
    // appended.
    TarkuPISSRenderQueueItem* item = nullptr;
    int id = -1;
    TarkuQVQStoreOutcome outcome = kQVQWritten;
    std::unique_ptr<TarkuPISSRenderQueue> queue = queueHoldingMoved(move, &item, &id, &outcome);
    if (!queue) return outcome;
    if (!item) {
      // Not there: removed meanwhile, or its load already leaves it out as
      // moved (the commit that follows any change erases it). Changed: it
      // stays, and nothing of it is lost.
      int ignored = -1;
      const bool there = TarkuQVQFindItem(queue.get(), move->ref, &ignored) != nullptr;
      // A load that left it out as moved: the commit writes the queue
      // without it.
      if (!there && !queue->Commit()) return TarkuQVQOutcomeOf(*queue, "writing the Quevane queue", &move->why);
      queue->CloseFileIfOpen();
      if (there) {
        vexo_logWarning("The Quevane item %d changed in the queue after its copy went to the history; it is left there.",
                        move->ref.listId - 1);
        move->leftInQueue = true;
      }
      move->step = 3;
      return kQVQWritten;
    }
    if (!queue->DeleteRenderQueueItem(id)) {
      queue->CloseFileIfOpen();
      move->why = "the item could not be taken out of the Quevane queue";
      return kQVQNotWritten;
    }
    if (!queue->Commit()) return TarkuQVQOutcomeOf(*queue, "writing the Quevane queue", &move->why);
    move->step = 3;
  }
  return kQVQWritten;
}

bool TarkuSplitSequencePath(const std::string& path, std::string* prefix, int* digits, std::string* suffix) {
  const size_t open = path.find('[');
  if (open == std::string::npos) return false;
  const size_t close = path.find(']', open + 1);
  if (close == std::string::npos) return false;
  const size_t width = close - open - 1;
  if (width > 9999) return false;
  if (prefix) *prefix = path.substr(0, open);
  if (digits) *digits = static_cast<int>(width);
  if (suffix) *suffix = path.substr(close + 1);
  return true;
}

std::string TarkuSequenceFileName(const std::string& prefix, int digits, long long n, const std::string& suffix) {
  std::string number = std::to_string(n < 0 ? -n : n);
  const size_t width = digits > 0 ? static_cast<size_t>(digits) : 0;
  if (n < 0) {
    // As "%0Nd" does: the sign counts towards the width.
    if (number.size() + 1 < width) number.insert(0, width - number.size() - 1, '0');
    number.insert(0, 1, '-');
  } else if (number.size() < width) {
    number.insert(0, width - number.size(), '0');
  }
  return prefix + number + suffix;
}
