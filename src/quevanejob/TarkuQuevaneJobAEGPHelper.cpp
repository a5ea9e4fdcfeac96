/*
 * Turns the host's queued render items into Quevane queue items in three steps that hand one
 * QueueWrite along. buildQueueItems reads the host and its saved project on the main thread,
 * writeQueueItems copies that project and commits the items on the store thread, and
 * finishQueueWrite brings the outcome back to the main thread and unqueues the host items. The
 * middle step is static and touches no member, so the QueueWrite has to carry what it needs and
 * what it found. The host lets go of an item only after the commit, so a failed write leaves the
 * host's queue as it was.
 */
#include "TarkuQuevaneJobAEGPHelper.h"

#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "TarkuAEGPUtilities.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneRecords.h"
#include "TarkuQuevaneStoreThread.h"
#include "TarkuRIFXRenderDumper.h"
#include "VexoPlugin.h"
#include "Vexo_EventHistory.h"
#include "Vexo_Logging.h"
#include "Vexo_ProjectNote.h"
#include "VexoSafeFiles.h"

namespace {

const char kSource[] = "src/Tarku/TarkuQuevaneJobAEGPHelper";

AEGP_SuiteHandler* suites() { return plugin->getSuiteHandler(); }

// The attribute has the compiler check the arguments against the format, argument 1, with the
// values starting at argument 2.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text longer than 1022 characters is cut: vsnprintf gets a size of 1023, which includes the
// terminator, so the last byte it can write is buffer[1022].
std::string formatted(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, 1023, format, args);
  va_end(args);
  buffer[1022] = '\0';
  return buffer;
}

void addText(TarkuPISSRenderQueueItem* item, const char* key, const std::string& value) {
  TarkuQVQAddString(item, TARKU_QVQ_SECTION_ITEM, key, value.c_str());
}

}  // namespace

TarkuQuevaneJobAEGPHelper::TarkuQuevaneJobAEGPHelper() : m_helper(new Vexo_RTFMAEGPHelper(true, false)) {}

// The helper is owned here, so a pointer from getRenderHelper() must not be used after this object
// is gone.
TarkuQuevaneJobAEGPHelper::~TarkuQuevaneJobAEGPHelper() { delete m_helper; }

int TarkuQuevaneJobAEGPHelper::setup() { return m_helper->setup(false); }

// Both buildQueueItems and finishQueueWrite start with this, so the getters never mix reasons from
// two passes. The moved items and the copy's path are not reset here.
void TarkuQuevaneJobAEGPHelper::clearProblems() {
  m_unreadableQueueFile.clear();
  m_unreadableError = 0;
  m_unreadableRefusal.clear();
  m_notWritten.clear();
  m_notWrittenError = 0;
  m_notWrittenWhy.clear();
  m_lockNotTaken.clear();
  m_lockError = 0;
  m_noCopyNumberLeftIn.clear();
  m_copyNumberTop.clear();
}

// Fills one group of fields at most, taking the first cause that applies: the lock, then the copy
// numbers, then a file not read, then a refused queue file, then a file not written. On false p is
// unchanged, and the callers put in a path of their own so that a failure still names something.
bool TarkuQuevaneJobAEGPHelper::takeProblem(const TarkuPISSRenderQueue& queue, Problems* p) {
  if (!queue.getLockNotTaken().empty()) {
    p->lockNotTaken = queue.getLockNotTaken();
    p->lockError = queue.getLockError();
  } else if (queue.noCopyNumberLeft()) {
    p->noCopyNumberLeftIn = queue.getPathToProjectsFolder();
    p->copyNumberTop = queue.copyNumberTop();
  } else if (!queue.getPathNotRead().empty()) {
    p->unreadableQueueFile = queue.getPathNotRead();
    p->unreadableError = queue.getReadError();
    // The queue's refusal speaks of the queue file itself, so it is taken only when that is the
    // file that was not read. For another file the sentence is put together below from the read
    // reason.
    if (p->unreadableQueueFile == queue.getPathToQueueFile()) p->unreadableRefusal = queue.refusal();
    // Another queue file (the history, read for the copy numbers its
    // items name): told with the opener's reason as the queue's is.
    if (p->unreadableRefusal.empty() && !queue.getReadReason().empty())
      p->unreadableRefusal = "'" + p->unreadableQueueFile + "' is not read: " + queue.getReadReason() +
                             "; it is left as it is";
  } else if (!queue.refusal().empty()) {
    // A queue file the load refused (an item damaged): its path and why.
    p->unreadableQueueFile = queue.getPathToQueueFile();
    p->unreadableRefusal = queue.refusal();
  } else if (!queue.getPathNotWritten().empty()) {
    p->notWritten = queue.getPathNotWritten();
    p->notWrittenError = queue.getWriteError();
    p->notWrittenWhy = queue.getWriteReason();
  } else {
    return false;
  }
  return true;
}

void TarkuQuevaneJobAEGPHelper::writeQueueItems(QueueWrite* w, const std::function<bool()>& abandoned) {
  // Taking the queue's lock can wait, which is why this work is kept off the main thread.
  TarkuQuevaneStoreThread::assertOnStoreThread("The write of the host's items into the Quevane queue");
  // The outcome fields are reset first, so a QueueWrite that was used before does not show an old
  // result.
  w->err = 0;
  w->copying = false;
  w->moved.clear();
  w->problems = Problems();
  // The copy takes a name no entry in the projects folder holds: a copy an
  // earlier item still renders is never replaced, whatever the counter says.
  TarkuPISSRenderQueue queue;
  char name[1024] = {0};
  if (!queue.CopyProjectIntoQueue(w->savedProject.c_str(), name, sizeof name)) {
    // The copy failed without a reason from the queue, so the projects folder is named as what
    // could not be written.
    if (!takeProblem(queue, &w->problems)) w->problems.notWritten = queue.getPathToProjectsFolder();
    vexo_logError("Unable to copy the project to the Quevane queue into %s", queue.getPathToProjectsFolder());
    w->err = 1;
    w->copying = true;
    return;
  }
  vexo_log("Copying: %s to %s", w->savedProject.c_str(), name);
  w->projectCopyPath = name;
  // Used by the failure exits after this point. Clearing the path as well as removing the file
  // keeps finishQueueWrite from handing out the path of a copy that is gone.
  auto dropCopy = [&] {
    // Nothing names the copy then. It was made under a new name by this
    // write, so only this write's own file goes.
    VexoSafeFiles::removeOwnFile(w->projectCopyPath.c_str(), geteuid());
    w->projectCopyPath.clear();
  };
  if (!queue.StartTransaction()) {
    // Only part of the file (or nothing) was read: a commit would write
    // that part over the whole. A queue file that could not be made is a
    // queue that cannot be written; a lock not taken is told as such.
    if (!takeProblem(queue, &w->problems)) w->problems.unreadableQueueFile = queue.getPathToQueueFile();
    queue.CloseFileIfOpen();
    vexo_logError("Committing to persistent store has failed!");
    dropCopy();
    w->err = 1;
    return;
  }
  // Collected locally and given to w only after the commit, so w->moved stays empty on every
  // failure.
  std::vector<int> moved;
  for (size_t i = 0; i < w->items.size(); ++i) {
    TarkuPISSRenderQueueItem* it = w->items[i].get();
    // Fills in the record that buildQueueItems added before the copy's path was known. It has to
    // be done before the item is released to the queue on the next line.
    TarkuQVQSetString(it, TARKU_QVQ_SECTION_ITEM, "TarkuProjectPath", w->projectCopyPath.c_str());
    // release() gives up ownership whatever the result, so the item must not be used after this
    // call.
    if (!queue.AddNewRenderQueueItem(w->items[i].release())) {
      vexo_log("Persitent Store: Unable to add RQItem[%d] to the store. It must already exist.", w->hostIndexes[i]);
      // A refused item does not fail the write. Its index is left out of moved, so
      // finishQueueWrite leaves that host item queued.
      continue;
    }
    moved.push_back(w->hostIndexes[i]);
  }
  // The pointers left here are all null after release(); hostIndexes is kept.
  w->items.clear();
  // An empty std::function throws when called, so it is tested first. The question is asked as
  // late as possible, since after Commit the items are in the queue.
  if (abandoned && abandoned()) {
    // Closing without Commit drops the items added above.
    queue.CloseFileIfOpen();
    vexo_log("The Quevane job ended before its items were written; nothing is added to the queue.");
    dropCopy();
    w->err = 1;
    return;
  }
  // The queue holds the items before the host lets go of them: a failure
  // up to here leaves both as they were.
  if (!queue.Commit()) {
    vexo_logError("Committing to persistent store has failed!");
    if (!takeProblem(queue, &w->problems)) w->problems.notWritten = queue.getPathToQueueFile();
    dropCopy();
    w->err = 1;
    return;
  }
  w->moved = moved;
}

// Takes over the path and the problems on success and failure alike, so the getters describe this
// write. m_moved is filled only on success.
int TarkuQuevaneJobAEGPHelper::finishQueueWrite(const QueueWrite& w) {
  clearProblems();
  m_moved.clear();
  m_projectCopyPath = w.projectCopyPath;
  m_unreadableQueueFile = w.problems.unreadableQueueFile;
  m_unreadableError = w.problems.unreadableError;
  m_unreadableRefusal = w.problems.unreadableRefusal;
  m_notWritten = w.problems.notWritten;
  m_notWrittenError = w.problems.notWrittenError;
  m_notWrittenWhy = w.problems.notWrittenWhy;
  m_lockNotTaken = w.problems.lockNotTaken;
  m_lockError = w.problems.lockError;
  m_noCopyNumberLeftIn = w.problems.noCopyNumberLeftIn;
  m_copyNumberTop = w.problems.copyNumberTop;
  // A failed write returns before any host call, so the host items stay queued.
  if (w.err) return w.err;
  m_moved = w.moved;
  const AEGP_RQItemSuite3* rs = suites()->RQItemSuite3();
  // These are indexes from the time buildQueueItems ran, so they name the right items only while
  // the host's render queue keeps its order.
  for (int index : m_moved) {
    AEGP_RQItemRefH rq = nullptr;
    // The state is set only if the lookup succeeded, so a null rq is never passed on. A failure is
    // just logged: the items are already committed, and the result is still 0.
    if (rs->AEGP_GetRQItemByIndex(index, &rq) || rs->AEGP_SetRenderState(rq, AEGP_RenderItemStatus_UNQUEUED))
      vexo_logWarning("Unable to set state of RQ item to UNQUEUED.");
  }
  return 0;
}

// The vectors are indexed by the host's render-queue index, not by queued item. With four host
// items of which 1 and 3 are queued, each vector needs four entries, while w ends with two items
// and hostIndexes {1, 3}. An error return can leave earlier items in w, so w is complete only when
// the result is 0.
int TarkuQuevaneJobAEGPHelper::buildQueueItems(QueueWrite* w, std::vector<int> startFrames, std::vector<int> endFrames,
                                               std::vector<double> layerOffsets, std::vector<double> outputFrameRates,
                                               std::vector<long> pulldownPhases, std::vector<int> xScales,
                                               std::vector<int> yScales, std::vector<int> fieldOrders,
                                               std::vector<int> displayStartFrames) {
  m_moved.clear();
  clearProblems();
  w->items.clear();
  w->hostIndexes.clear();
  TarkuRIFXRenderDumper dumper;
  dumper.hostVersion = plugin->hasRelease8Capability() ? 8 : 7;
  char posix[1024] = {0};
  if (PlatformUtilities::CFMToPosix(m_helper->getBackupProjectPath(), posix, sizeof posix) != 0) {
    vexo_logError("Unable to convert the saved project's path: %s", m_helper->getBackupProjectPath());
    return 2;
  }
  dumper.parse(posix);
  // writeQueueItems copies this same file, so the items are checked against the project they will
  // be rendered from.
  w->savedProject = posix;

  const AEGP_RQItemSuite3* rs = suites()->RQItemSuite3();
  const AEGP_OutputModuleSuite1* os = suites()->OutputModuleSuite1();
  const AEGP_CompSuite9* cs = suites()->CompSuite9();
  const AEGP_ItemSuite7* is = suites()->ItemSuite7();
  const int count = m_helper->getNumRQItems();
  const size_t n = size_t(count);
  // Checked once here so that the [k] accesses in the loop stay in range. Longer vectors are
  // accepted. A negative count becomes a huge size_t and is turned away here too.
  if (startFrames.size() < n || endFrames.size() < n || layerOffsets.size() < n || outputFrameRates.size() < n ||
      pulldownPhases.size() < n || xScales.size() < n || yScales.size() < n || fieldOrders.size() < n ||
      displayStartFrames.size() < n) {
    vexo_logError("Dev error. Likely an array out of bounds error at:[%s][%d]", kSource, __LINE__);
    return 2;
  }
  const std::vector<double> compRates = m_helper->getFrameRates();
  for (int i = 0; i < count; ++i) {
    if (!m_helper->isItemQueued(i)) continue;
    vexo_log("TarkuQuevaneJobAEGPHelper::populatePersistentStore() - starting Analysis on item #%d", i);
    // Owned by the unique_ptr until it is moved into w, so an early return frees the unfinished
    // item.
    std::unique_ptr<TarkuPISSRenderQueueItem> item(new TarkuPISSRenderQueueItem());
    TarkuPISSRenderQueueItem* it = item.get();
    const size_t k = size_t(i);
    addText(it, "ProjectName", m_helper->getProjectName());
    addText(it, "OriginalProjectPath", m_helper->getProjectPath());
    // What ties the row to the user's project: "Send to AE" writes only there.
    const std::string tie = Vexo_ProjectNote::tieOfOpenProject(m_helper->getProjectPath());
    if (!tie.empty()) addText(it, Vexo_ProjectNote::kRowTieKey, tie);
    // The copy's path in the projects folder is known once the write made
    // it; the record keeps its place.
    addText(it, "TarkuProjectPath", std::string());
    TarkuQVQAddString(it, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_STATUS, TARKU_QVQ_STATUS_QUEUED);
    it->Add(TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_AERQITEM, i);
    it->Add(TARKU_QVQ_SECTION_ITEM, "StartFrameVal", startFrames[k]);
    it->Add(TARKU_QVQ_SECTION_ITEM, "EndFrameVal", endFrames[k]);
    // The comp rates come from the helper and are not part of the length check above, so a missing
    // one is written as 0.000000.
    addText(it, "CompFrameRate", formatted("%lf", k < compRates.size() ? compRates[k] : 0.0));
    addText(it, "LayerOffset", formatted("%lf", layerOffsets[k]));
    addText(it, "OutputFrameRate", formatted("%lf", outputFrameRates[k]));
    addText(it, "ImportPulldown", formatted("%ld", pulldownPhases[k]));
    it->Add(TARKU_QVQ_SECTION_ITEM, "XScale", xScales[k]);
    it->Add(TARKU_QVQ_SECTION_ITEM, "YScale", yScales[k]);
    it->Add(TARKU_QVQ_SECTION_ITEM, "Field", fieldOrders[k]);
    it->Add(TARKU_QVQ_SECTION_ITEM, "SEFCompatible", m_helper->isItemSEFCompatible(i) ? 1 : 0);
    addText(it, "FrameRate", formatted("%3.3lf", outputFrameRates[k]));
    addText(it, "Start", formatted("%08d", startFrames[k]));
    addText(it, "End", formatted("%08d", endFrames[k]));
    // The end frame is inclusive, hence the + 1: start 10 and end 19 give 00000010.
    addText(it, "Duration", formatted("%08d", endFrames[k] - startFrames[k] + 1));

    AEGP_RQItemRefH rq = nullptr;
    A_Err err = rs->AEGP_GetRQItemByIndex(i, &rq);
    if (err) {
      vexo_logError("Failed AEGP_GetRQItemByIndex(). File=%s Line=%d Err=%d", kSource, __LINE__, err);
      return err;
    }
    AEGP_CompH comp = nullptr;
    if ((err = rs->AEGP_GetCompFromRQItem(rq, &comp))) {
      vexo_logError("Failed AEGP_GetCompFromRQItem().");
      return err;
    }
    AEGP_ItemH compItem = nullptr;
    if ((err = cs->AEGP_GetItemFromComp(comp, &compItem))) {
      vexo_logError("Failed AEGP_GetItemFromComp().");
      return err;
    }
    A_long width = 0, height = 0;
    if ((err = is->AEGP_GetItemDimensions(compItem, &width, &height))) {
      vexo_logError("Failed AEGP_GetItemDimensions().");
      return err;
    }
    A_long modules = 0;
    if ((err = rs->AEGP_GetNumOutputModulesForRQItem(rq, &modules))) {
      vexo_logError("Failed AEGP_GetNumOutputModulesForRQItem");
      return err;
    }
    // One entry per output module in each of the three vectors, all in module order;
    // serializeToPISS gets them together.
    std::vector<std::string> paths;
    std::vector<AEGP_SoundDataFormat> sounds;
    std::vector<long> actions;
    bool postRenderActions = false;
    for (A_long j = 0; j < modules; ++j) {
      AEGP_OutputModuleRefH om = nullptr;
      if ((err = os->AEGP_GetOutputModuleByIndex(rq, j, &om))) {
        vexo_logError("Failed AEGP_GetOutputModuleByIndex");
        return err;
      }
      char path[1024] = {0};
      if ((err = os->AEGP_GetOutputFilePath(rq, om, path, sizeof path))) {
        vexo_log("Failed AEGP_GetOutputFilePath");
        return err;
      }
      // Makes sure the string ends inside the buffer even if the host filled all of it.
      path[sizeof path - 1] = '\0';
      AEGP_SoundDataFormat sound{};
      if ((err = os->AEGP_GetSoundFormatInfo(rq, om, &sound))) {
        vexo_log("Failed AEGP_GetSoundFormatInfo()");
        return err;
      }
      A_long action = -1;
      if (os->AEGP_GetPostRenderAction(rq, om, &action)) {
        vexo_logWarning("Unable to determine if item has post render actions.");
        // The failed call may have changed action, so it is put back to -1. The module then raises
        // no warning, but it still gets an entry, which keeps the three vectors in step. Unlike
        // the other host calls here, this one does not end the pass.
        action = -1;
      }
      if (action != -1) postRenderActions = true;
      paths.push_back(path);
      sounds.push_back(sound);
      actions.push_back(long(action));
    }
    // Reported once per render item, however many of its modules have an action.
    if (postRenderActions) {
      plugin->addEventHistory(
          EVENT_HISTORY_WARNING, "A Render Queue Item defines Post Render Actions",
          "A Render Queue item being placed on the Ambrel Pro Quevane Queue contains Post Render Actions.Ambrel Pro "
          "will attempt to make use of these actions for performance reasons, but your project will not be updated "
          "with the results of these actions.");
    }
    char compName[1024] = {0};
    if ((err = is->AEGP_GetItemName(compItem, compName, sizeof compName))) {
      vexo_logError("Failed AEGP_GetItemName()");
      return err;
    }
    compName[sizeof compName - 1] = '\0';
    addText(it, "Comp", compName);
    // Has to come before getTcBounds(), which is read for the list of this item and frame range.
    // Only the list's size is stored here.
    if ((err = m_helper->setupTCBoundsList(i, startFrames[k], endFrames[k]))) {
      vexo_logError("Failed setupTCBoundsList()");
      return err;
    }
    if (std::vector<std::pair<int, int>>* bounds = m_helper->getTcBounds()) {
      it->Add(TARKU_QVQ_SECTION_ITEM, "TCBoundsSize", int(bounds->size()));
    } else {
      vexo_logWarning("Unable to determine Tightly Coupled Bounds for RQItem %d", i);
      it->Add(TARKU_QVQ_SECTION_ITEM, "TCBoundsSize", 0);
    }
    addText(it, "ProjectFrameOffset", formatted("%08d", TarkuAEGPUtilities::getProjectStartFrameOffset()));
    // The display-start shift in "StartFrameVal": the host numbers the
    // item's files without it. Builds that do not know the record pass it by.
    it->Add(TARKU_QVQ_SECTION_ITEM, "DisplayStartFrames", displayStartFrames[k]);
    // A render item the saved copy does not hold cannot be rendered from
    // it: the pass ends before anything is written.
    if (!dumper.serializeToPISS(it, i, width, height, paths, sounds, actions)) {
      vexo_logError("Unable to read render item %d from the project copy %s", i, posix);
      return 2;
    }
    TarkuQVQAssignItemUID(it);
    A_FpLong fps = 0;
    if ((err = cs->AEGP_GetCompFramerate(comp, &fps))) {
      vexo_logError("Failed AEGP_GetCompFramerate().");
      return err;
    }
    // Both lists grow together after the last call that can fail, so items[n] and hostIndexes[n]
    // belong to the same host item. writeQueueItems relies on that.
    w->items.push_back(std::move(item));
    w->hostIndexes.push_back(i);
  }
  return 0;
}
