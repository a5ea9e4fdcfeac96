/*
 * Commits the selected layers of the active composition: it asks for settings, queues the
 * composition, has background instances render it and puts the result in place of a placeholder
 * layer. setup(), promptForRenderSettings() and process() come in that order, since each uses what
 * the one before it stored. After that the work is split: processNextIdleActivity() runs the steps
 * that need the host's main thread, while the job thread works through queued events and
 * gotoNextRQItem() posts idle events and waits for them. finish() closes the job, either by
 * importing the footage or by undoing the changes. m_compositionChanged says whether the
 * composition still has to be put back, and m_itemRef which render-queue item has to go.
 */
#include "Tarku_CommitToDiskJob.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "TarkuAEGPUtilities.h"
#include "TarkuCommitToDiskPrefsCarbon.h"
#include "TarkuLowLevelPlatformInfo.h"
#include "Tarku_CommitToDiskSettings.h"
#include "Tarku_CommitToDiskValues.h"
#include "Vexo_RIFXRQProperties.h"
#include "VexoBackgroundProcessManager.h"
#include "VexoEvent.h"
#include "VexoLocalEvents.h"
#include "VexoModalAlerts.h"
#include "VexoPlugin.h"
#include "VexoProtocolEvents.h"
#include "Vexo_EventHistory.h"
#include "Vexo_Logging.h"
#include "Vexo_Mutex.h"
#include "Vexo_RTFMAEGPHelper.h"
#include "Vexo_RTFMEvents.h"
#include "Vexo_RTFMFrameSet.h"
#include "Vexo_RTFMStartChecks.h"
#include "Vexo_RenderQueueItem.h"

namespace {

const char kSource[] = "src/Tarku/Tarku_CommitToDiskJob";
const int kActivityCommitToDisk = 6;
// Holds "0" once the user has switched the blending-mode warning off; a setting that cannot be
// read counts as on.
const char kWarningKey[] = "ambrel.show.ctd.transfer_modes.warning";
const char kNothingToCommit[] =
    "The selected layers lie wholly after the end of the composition, so there is nothing to commit. Please select "
    "layers that appear in the composition, then try again.";

// Whole seconds, rounded down: a tick of 12999 gives 12. The job uses it for differences between
// two readings, so an elapsed time can be off by up to a second.
int64_t nowSeconds() { return PlatformUtilities::getTickValue() / 1000; }

}  // namespace

// Takes the job's item out of the render queue on the main thread.
class Tarku_CommitToDiskJob::TakeOutJobItemEvent : public Vexo_RTFMEvent {
 public:
  // The poster hands the same condition to postIdleAndWait() and sleeps on it, so the event has to
  // be processed for that thread to go on.
  TakeOutJobItemEvent(Tarku_CommitToDiskJob* job, Vexo_CondVar* cond) : Vexo_RTFMEvent(0), m_job(job), m_cond(cond) {}
  // The trigger comes after the removal: the waiting thread may rely on the item being out of the
  // queue when it wakes.
  int processEvent() override {
    m_job->takeOutJobItem();
    m_cond->trigger(false);
    return 0;
  }

 private:
  // Borrowed, as is the condition: the event deletes neither, and the job has to outlive it.
  Tarku_CommitToDiskJob* m_job;
  Vexo_CondVar* m_cond;
};

// ---------------------------------------------------------------------------
// Construction and destruction

Tarku_CommitToDiskJob::Tarku_CommitToDiskJob()
    : Vexo_RenderJobSkeleton(this, this, [] {
        // The options are built in a lambda because the base class needs them before the
        // constructor's body or any member of this class exists.
        Options o;
        o.renderType = TARKU_RTFM_COMMIT_TO_DISK;
        return o;
      }()),
      m_helper(new Vexo_RTFMAEGPHelper(false, true)),
      m_numRQItems(0),
      m_rqProperties(nullptr),
      m_userStopped(false),
      m_numQueued(0),
      m_currentItem(-1),
      m_itemStartTime(0),
      m_placeholderLayer(nullptr),
      m_placeholderItem(nullptr),
      m_firstLayer(-1),
      m_lastLayer(-1),
      m_keptStart(0),
      m_keptEnd(0),
      m_itemIndex(-1),
      m_sequenceOutput(false),
      m_movieOutput(false),
      m_comp(nullptr),
      m_project(nullptr),
      m_spanStart{0, 1},
      m_spanEnd{0, 1},
      m_settings(nullptr),
      m_trackMattes(false),
      m_compositionChanged(false),
      m_itemTakenOut(false),
      m_itemRef(nullptr),
      m_release8(plugin && plugin->hasRelease8Capability()) {}

Tarku_CommitToDiskJob::~Tarku_CommitToDiskJob() {
  vexo_log("Vexo_RTFMJob::~Vexo_RTFMJob()");
  // Nothing may still wait for the idle queue or run on the job's threads.
  removeListenersFromMainThread();
  // Has to come before the deletes below: a thread still at work could use m_helper or
  // m_rqProperties after they were gone.
  quiesceThreads();
  // A job that never reached its finishing step after an error: its frames
  // go and the user is told, as there. An error that came after the
  // finishing step (a death notice queued with the completion) finds the
  // frames in the composition: they stay.
  if (m_error && !m_errorNoticeGiven) {
    if (m_frames.finished()) {
      vexo_log("Commit To Disk: an error came after the commit had finished; its frames stay.");
    } else {
      // Goes before errorPopup(), whose wording depends on the counts this call stores. It also
      // still needs m_rqProperties for the file numbers, so it cannot move below the deletes.
      removePartialFrames();
      errorPopup();
    }
  }
  delete m_helper;
  delete m_rqProperties;
  delete m_settings;
  // After an error the host's render queue is not started: the job's item
  // is out of it, so the host would render only the user's other queued
  // items, which nobody asked for. The finishing step told the user and
  // removed what the render had written.
  if (m_error) vexo_log("Commit To Disk ended with an error; the host's render queue is not started.");
  vexo_log("Vexo_RTFMJob::~Vexo_RTFMJob() complete.");
}

// ---------------------------------------------------------------------------
// Helpers

void Tarku_CommitToDiskJob::popup(int kind, const char* text) {
  if (plugin) plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(kind, text, "", 0));
}

void Tarku_CommitToDiskJob::popupKind(int kind) {
  if (plugin) plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(kind));
}

// The item is sent counted from 1, so 0 stands for "no item picked yet" (m_currentItem is -1
// then). cleanup() passes -1 as the percentage to close the display.
void Tarku_CommitToDiskJob::sendProgress(int percent) {
  if (!plugin) return;
  plugin->enqueueUIManagerEvent(
      new VexoProgressUpdateEvent(0, kActivityCommitToDisk, "", int32_t(m_currentItem + 1), percent, 0, 0, 0));
}

void Tarku_CommitToDiskJob::invokePostRenderActions(long item) {
  vexo_log("Invoking Post Render actions for item %ld", item);
  // An index outside m_items gets a default record, so the post-render actions still run. The
  // actions are given a way to queue idle events, for work that has to wait for the main thread.
  const Vexo_RTFMItemFrames f = item >= 0 && size_t(item) < m_items.size() ? m_items[size_t(item)] : Vexo_RTFMItemFrames();
  vexoRTFMRunPostRenderActions(this, item, f.firstFrame, f.lastFrame, f.displayStartFrames, onMainThread(),
                               [this](Vexo_RTFMEvent* e) { addIdleEvent(e); });
}

long Tarku_CommitToDiskJob::getStartFrame() {
  // m_currentItem is read once, so the range check and the index below work on the same value even
  // if gotoNextRQItem() changes it meanwhile. With no current item the answer is 0, which a caller
  // cannot tell from a real first frame of 0.
  const long item = m_currentItem;
  if (item < 0 || size_t(item) >= m_items.size()) return 0;
  return m_items[size_t(item)].firstFrame;
}

long Tarku_CommitToDiskJob::getEndFrame() {
  const long item = m_currentItem;
  if (item < 0 || size_t(item) >= m_items.size()) return 0;
  return m_items[size_t(item)].lastFrame;
}

bool Tarku_CommitToDiskJob::sequenceFileRender() {
  // Before the first item is picked the index is -1, and the answer is false without asking the
  // helper.
  const long item = m_currentItem;
  return item >= 0 && m_helper->isItemSEFCompatible(int(item));
}

void Tarku_CommitToDiskJob::determineNumSequenceWorkers() {
  // The result is the smallest of three numbers: live processes, processors, and instances not
  // marked lost. With 6 live processes, 8 processors and one of 6 states lost, the first step
  // gives 6 and the last cuts it to 5.
  const int c = TarkuLowLevelPlatformInfo::getNumberOfCPUs();
  const int n = m_numLiveProcesses;
  int lost = 0;
  {
    // The states also change as instances report in, so they are counted under their lock; the
    // lock is released before the result is worked out.
    Vexo_MutexLocker lock(m_processStateLock);
    for (VEXO_RTFM_PROCESS_STATE s : m_processStates)
      if (s == RTFM_PROCESS_LOST) ++lost;
  }
  int workers = n < c ? n : c;
  const int alive = int(m_processStates.size()) - lost;
  if (workers > alive) workers = alive;
  m_numSequenceWorkers = workers;
}

void Tarku_CommitToDiskJob::errorEvent(int instance, int code, const char* text, const char* path) {
  // The notice comes from the finishing step, once it is known what became
  // of the files the render wrote.
  auto* event = new Vexo_RTFMErrorEvent(this, instance, code, text, path);
  event->setPopupMode(false);
  addWorkEvent(event);
}

// The plain notice, for when the frames could simply be removed. errorPopup() uses other words
// when files were written over or links were lost, as "the frames it had written were removed"
// would then not be the whole truth.
const char* Tarku_CommitToDiskJob::errorNotice() const {
  return "A problem has occurred. Commit To Disk stopped unfinished: the selected layers were not committed, the "
         "frames it had written were removed and nothing else was rendered.";
}

void Tarku_CommitToDiskJob::errorPopup() {
  // The notice is given once per job: finish() and the destructor may both get here. Without a
  // plug-in the flag stays unset, as nothing was shown.
  if (m_errorNoticeGiven || !plugin) return;
  m_errorNoticeGiven = true;
  std::string text = errorNotice();
  if (m_writtenOver > 0 || m_linksLost > 0)
    text = "A problem has occurred. Commit To Disk stopped unfinished: the selected layers were not committed and "
           "nothing else was rendered. The frames it had written into new files were removed.";
  if (m_writtenOver > 0) {
    // Files of the user's at frame names were written over in place: they
    // keep what the render wrote, and nothing can give back what they held.
    const std::string name = m_firstWrittenOver.substr(m_firstWrittenOver.rfind('/') + 1);
    // Replaces the text chosen above instead of adding to it. Three files written over, the first
    // being "/out/a_0001.png", read as: 3 files that were there before it began ("a_0001.png" and
    // 2 more). A path without a slash is shown whole, since rfind() then gives npos and npos + 1
    // is 0.
    text = "A problem has occurred. Commit To Disk stopped unfinished: the selected layers were not committed and "
           "nothing else was rendered. The frames it had written into new files were removed, but " +
           (m_writtenOver == 1 ? std::string("the file \"") + name +
                                     "\", which was there before it began, was written over and keeps the render's "
                                     "content."
                               : std::to_string(m_writtenOver) + " files that were there before it began (\"" + name +
                                     "\" and " + std::to_string(m_writtenOver - 1) +
                                     " more) were written over and keep the render's content.");
  }
  if (m_linksLost > 0) {
    // Links of the user's at frame names that the render replaced and that
    // could not be made again.
    const std::string name = m_firstLinkLost.substr(m_firstLinkLost.rfind('/') + 1);
    // Added to whatever text stands by now, so a commit that both wrote over files and lost links
    // tells of both.
    text += m_linksLost == 1 ? " The link \"" + name +
                                   "\", which was there before it began, was replaced by a frame and could not be "
                                   "made again; what it led to was not touched."
                             : " " + std::to_string(m_linksLost) + " links that were there before it began (\"" +
                                   name + "\" and " + std::to_string(m_linksLost - 1) +
                                   " more) were replaced by frames and could not be made again; what they led to "
                                   "was not touched.";
  }
  // The caller owns the returned text and has to free it. It may be null: the popup then gets an
  // empty link, and free() accepts null.
  char* link = plugin->getEventHistoryURL();
  plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(0, text.c_str(), link ? link : "", 44));
  free(link);
}

// ---------------------------------------------------------------------------
// The entry steps

int Tarku_CommitToDiskJob::setup() {
  // setup() returns 0 to go on and 1 to stop. It adds nothing to the project, so each early return
  // can leave without undoing anything.
  markMainThread();
  // A refusal is told in three places, the event history, a popup and the log, and the returned 1
  // lets each check below refuse in a single statement.
  auto fail = [this](const char* text, const char* log) {
    historyRow(EVENT_HISTORY_ERROR, "Render Ended", text);
    popup(6, text);
    vexo_logError("%s", log);
    return 1;
  };
  try {
    if (m_helper->getActiveProject(&m_project) != 0 || !m_project)
      return fail("Please open a project, then try again.", "Failed to get active project");
    char path[1024] = {0};
    // A project that has not been saved has no path. Going on without one would leave the commit
    // without an output folder and projectChanged() without a path to compare.
    if (!TarkuAEGPUtilities::getCurrentProjectPath(path, sizeof path) || !path[0])
      return fail("Please save your project then try again.", "Failed to get Project path");
    char name[1024] = {0};
    // A name that cannot be read becomes empty. projectChanged() falls back in the same way, so an
    // unreadable name does not by itself look like another project.
    if (!TarkuAEGPUtilities::getCurrentProjectName(name, sizeof name)) name[0] = '\0';
    // The project the job belongs to. projectChanged() compares the open project with this pair
    // while the job is running.
    m_projectPath = path;
    m_projectName = name;
    // Checked before anything is asked or added, as the Fast Render checks
    // at its start: the private temporary folder the instances work in (the
    // event history lives there too, so an alert tells), and the project's
    // name the host's project is saved from.
    std::string refused = vexoRTFMTemporaryFolderProblem("Commit To Disk");
    // Each check runs only if those before it found nothing, so the user sees one alert, for the
    // first problem.
    if (refused.empty()) refused = vexoRTFMNoteWaitsProblem("Commit To Disk");
    if (refused.empty()) refused = vexoRTFMProjectNameProblem("Commit To Disk");
    if (!refused.empty()) {
      showModalDialogWith1Button("Ambrel Pro", refused.c_str(), "OK");
      return 1;
    }
    if (m_helper->getActiveComp(&m_comp) != 0 || !m_comp)
      return fail("Please select a composition, then try again.", "Failed to get active composition");
    // Both indexes count from 0 and the range includes its last layer. They are taken here once
    // and stay as they are, though the placeholder may later shift the layers themselves; the code
    // that uses them allows for that shift.
    if (m_helper->getSelectedLayerIndicies(&m_comp, &m_firstLayer, &m_lastLayer) != 0 || m_firstLayer < 0 ||
        m_lastLayer < m_firstLayer)
      return fail("Please select the layers you would like to commit, then try again.",
                  "Failed to add get layer selection");
    // Layers that lie wholly after the composition's end give nothing to
    // render: refused here, before the dialog adds anything to the project.
    A_Time spanStart = {0, 1}, spanEnd = {0, 1};
    if (m_helper->getCommitSpan(&m_comp, &spanStart, &spanEnd) != 0)
      return fail("Please make sure you have a composition selected, then try again.",
                  "Failed to measure the time span of the selected layers");
    // The two values are compared without their scales, so this relies on getCommitSpan() giving
    // both ends in the same scale. An empty span, with the end equal to the start, is refused as
    // well.
    if (spanEnd.value <= spanStart.value)
      return fail(kNothingToCommit, "The selected layers lie wholly after the end of the composition");
    // Without blending modes there is nothing to warn about and setup is done.
    if (!m_helper->transferModesDetected(&m_comp, m_firstLayer, m_lastLayer)) return 0;
  } catch (const AEGP_MissingSuiteException&) {
    vexo_logError("Tarku_CommitToDiskJob::setup() - the host lacks a suite Commit To Disk needs.");
    return 1;
  }
  // Written to the history even when the user has switched the dialog off, so a missing blending
  // mode can still be traced later.
  historyRow(EVENT_HISTORY_INFO, "Commit To Disk",
             "Ambrel Pro has detected that some layers have transfer modes applied. Please be aware that Commit To "
             "Disk does not attempt to apply transfer modes to the new footage layer.");
  // Starts as 1 and is set back to 1 when there is no plug-in or no stored value: the warning is
  // left out only on an explicit 0.
  int show = 1;
  if (!plugin || !plugin->getConfigValue(kWarningKey, &show)) show = 1;
  if (show == 0) return 0;
  char title[] = "Ambrel Pro Warning";
  char message[] =
      "Please note: Commit To Disk will not apply blending modes to the new footage layer. Would you like to "
      "proceed?";
  char box[] = "Don't show this again";
  bool cancelled = false;
  const int answer = showModalDialogWithCheckboxAndCancel(title, message, box, false, &cancelled);
  // Checked before the tick box: cancelling does not store "Don't show this again".
  if (cancelled) return 1;
  if (answer == 1 && plugin) {
    plugin->setConfigValue(kWarningKey, "0");
    plugin->writeConfigToDisk();
  }
  return 0;
}

// Returns 1 to go on and 0 to stop, the other way round from setup(). Cancelling the dialog and
// failing to queue the item both give 0.
int Tarku_CommitToDiskJob::promptForRenderSettings() {
  TarkuCommitToDiskPrefsCarbon* dialog = TarkuCommitToDiskPrefsCarbon::instance();
  try {
    // The settings are made on the first call and kept until the destructor, so another call shows
    // the dialog with the values left from before.
    if (!m_settings) {
      m_settings = new TarkuCommitToDiskSettings();
      char path[1024] = {0};
      if (TarkuAEGPUtilities::getCurrentProjectPath(path, sizeof path))
        m_settings->outputFolder = TarkuCommitToDiskSettings::folderOfProjectPath(path);
      // The dialog's settings count layers from 1, the job from 0: a selection of 0 to 2 is stored
      // as 1 to 3.
      m_settings->firstLayer = m_firstLayer + 1;
      m_settings->lastLayer = m_lastLayer + 1;
    }
    if (dialog->displayWindow(nullptr, m_settings) != 1) return 0;
    // The chosen name may still hold template words ([fileExtension],
    // [compName], ...): the item writes, and the footage layer imports,
    // the name with their values; a sequence's frame digits stay.
    char named[1024] = {0};
    // If the template words cannot be replaced, the chosen name is kept as it is. This has to
    // happen before the item is added, as the item is given the path built from the name.
    if (TarkuAEGPUtilities::convertOutputNameTemplateVarsToValues(m_settings->outputFileName, m_settings->omIndex,
                                                                  named, sizeof named))
      m_settings->outputFileName = named;
    // Emptied because the name may just have changed: a path put together from the earlier name
    // must not reach the render queue.
    m_settings->fullOutputPath.clear();
    long index = -1;
    const int ok = TarkuAEGPUtilities::addActiveCompToRenderQueue(m_settings->getFullOutputPath(), m_settings->rsIndex,
                                                                  m_settings->omIndex, &index);
    // Both have to hold. index starts at -1, so a call that reports success without setting an
    // index is treated as a failure too.
    if (!ok || index < 0) {
      const char text[] = "Commit to Disk can not proceed. There was a problem updating the render queue.";
      historyRow(EVENT_HISTORY_ERROR, "Render Ended", text);
      popup(6, text);
      return 0;
    }
    m_itemIndex = index;
    // The index is good only while the queue keeps its order. The reference lets takeOutJobItem()
    // find the item again after the user has added, moved or removed others.
    m_itemRef = m_helper->renderQueueItemAt(index);
    vexo_log("YAH! added a render queue item at index %d", int(index));
    return 1;
  } catch (const AEGP_MissingSuiteException&) {
    vexo_logError("Tarku_CommitToDiskJob::promptForRenderSettings() - the host lacks a suite Commit To Disk needs.");
    return 0;
  }
}

// ---------------------------------------------------------------------------
// Start

int Tarku_CommitToDiskJob::process() {
  try {
    return start();
  } catch (const AEGP_MissingSuiteException&) {
    vexo_logError("Tarku_CommitToDiskJob::process() - the host lacks a suite the render needs.");
    return 1;
  }
}

// The steps build on each other: the helper makes the project copy, the copy's render queue is
// parsed, the placeholder gives the time span, and the span together with the parsed queue gives
// the frame ranges. Each failure takes out the item that promptForRenderSettings() queued, and
// from the placeholder on the composition is put back too. 0 means the job thread is running.
int Tarku_CommitToDiskJob::start() {
  markMainThread();
  {
    StopLockHeld lock(m_stopLock);
    m_stopped = false;
  }
  int err = m_helper->setup(false);
  if (err != 0) {
    vexo_log("Job setup failed. err=%d", err);
    // An empty queue gets a message of its own; for other failures the helper's account of what
    // went wrong is shown.
    if (m_helper->getNumQueuedRQItems() == 0) {
      historyRow(EVENT_HISTORY_ERROR, "Render Ended", "No Queued items in the After Effects Render Queue to Render");
      popupKind(6);
    } else {
      vexoRTFMTellSetupFailure("Ambrel Pro", "Commit To Disk", m_helper->setupFailure(), err);
    }
    // Left in the queue, the item would be rendered by the host the next time the user starts the
    // queue.
    takeOutJobItem();
    return err;
  }
  m_numQueued = m_helper->getNumQueuedRQItems();
  {
    // The path is shared with other threads, so it is set under its lock.
    Vexo_MutexLocker lock(m_pathLock);
    m_encoderProjPath = m_helper->getBackupProjectPath();
  }
  vexo_log("Starting RIFX Parse for FrameRates");
  m_rqProperties = new Vexo_RIFXRQProperties(m_helper->getFrameRates());
  // Set before parse(), so the parser already knows which host wrote the copy.
  m_rqProperties->hostVersion = m_release8 ? 8 : 7;
  char posix[1024] = {0};
  // Told as the set-up failures above are.
  if (PlatformUtilities::CFMToPosix(m_helper->getBackupProjectPath(), posix, sizeof posix) != 0) {
    vexo_logError("Unable to convert the project copy's path: %s", m_helper->getBackupProjectPath());
    vexoRTFMTellSetupFailure("Ambrel Pro", "Commit To Disk",
                             "the path of the project copy \"" + std::string(m_helper->getBackupProjectPath()) +
                                 "\" could not be converted",
                             1);
    takeOutJobItem();
    return 1;
  }
  try {
    m_rqProperties->parse(posix);
  } catch (const std::exception& e) {
    vexo_logError("Unable to read the render queue of the project copy %s: %s", posix, e.what());
    vexoRTFMTellSetupFailure("Ambrel Pro", "Commit To Disk",
                             "the render queue of the project copy \"" + std::string(posix) + "\" could not be read (" +
                                 e.what() + ")",
                             1);
    takeOutJobItem();
    return 1;
  }

  // Read before the placeholder goes in, while the two indexes still name the selected layers. The
  // answer decides on which side of the selection the placeholder is put.
  m_trackMattes = m_helper->trackMattesDetected(&m_comp, m_firstLayer, m_lastLayer);
  err = m_helper->addCommitToDiskLayer(&m_comp, &m_placeholderItem, &m_placeholderLayer, &m_spanStart, &m_spanEnd,
                                       m_trackMattes);
  if (err != 0) {
    // Whatever of the placeholder was made goes again (the composition's
    // time is already back).
    removePlaceholder();
    takeOutJobItem();
    const char text[] = "Please make sure you have a composition selected, then try again.";
    // By now both the placeholder and the queued item are gone, so the user can correct the
    // selection and start again.
    historyRow(EVENT_HISTORY_ERROR, "Render Ended", text);
    popup(6, text);
    vexo_log("Failed to add CTD layer");
    return err;
  }
  // From here on restoreSelection() does its work. Before this line it returns at once, which is
  // why the failure above calls removePlaceholder() itself.
  m_compositionChanged = true;
  // The placeholder moves the selection only when it is put above it. For selected layers 2 to 4
  // with track mattes it becomes layer 5, and 2 to 4 are locked; without mattes it becomes layer
  // 2, and the selection, now 3 to 5, is locked.
  if (m_trackMattes)
    m_helper->lockLayers(&m_comp, m_firstLayer, m_lastLayer, true);
  else
    m_helper->lockLayers(&m_comp, m_firstLayer + 1, m_lastLayer + 1, true);
  // Needs m_spanStart and m_spanEnd from addCommitToDiskLayer() and the parsed render queue, so it
  // cannot move further up.
  adjustFrameValues();

  AEGP_SuiteHandler* s = plugin->getSuiteHandler();
  AEGP_RQItemRefH rq = nullptr;
  AEGP_OutputModuleRefH om = nullptr;
  char path[1024] = {0};
  // A failure from here on puts the composition back as it was.
  auto failed = [this](int e) {
    // The composition goes first and the queue item second, as in finish(). The error is passed
    // through, so a failing step can return this call directly.
    restoreSelection();
    takeOutJobItem();
    return e;
  };
  if ((err = s->RQItemSuite3()->AEGP_GetRQItemByIndex(A_long(m_itemIndex), &rq))) {
    vexo_log("Vexo_RTFMJob::process()::Failed AEGP_GetRQItemByIndex(). File=%s Line=%d Err=%d", kSource, __LINE__,
             err);
    return failed(err);
  }
  if ((err = s->OutputModuleSuite1()->AEGP_GetOutputModuleByIndex(rq, 0, &om))) {
    vexo_log("Failed AEGP_GetOutputModuleByIndex");
    return failed(err);
  }
  if ((err = s->OutputModuleSuite1()->AEGP_GetOutputFilePath(rq, om, path, sizeof path))) {
    vexo_log("Failed AEGP_GetOutputFilePath");
    return failed(err);
  }
  m_outputPath = path;
  {
    // The files the host writes: an image sequence named without a frame
    // field is written under the host's own names, which the job deletes,
    // keeps and imports; a file at the name itself is not the commit's.
    std::vector<long long> frames;
    // Frame counts include both ends: frames 10 to 14 make 5.
    for (const Vexo_RTFMItemFrames& f : m_items) frames.push_back((long long)f.lastFrame - f.firstFrame + 1);
    m_helper->learnHostOutputPaths(m_rqProperties->getRenderQueueItems(), frames);
    const std::string written = m_helper->hostOutputPath(m_itemIndex, 0);
    char hfs[1024] = {0};
    // The host's name replaces the chosen one only if the host writes a sequence and the chosen
    // name has no frame field. Mind the two conversions: PosixToCFM() is non-zero on success,
    // while CFMToPosix() gives 0.
    if (!written.empty() && PlatformUtilities::isSequenceFileName(written.c_str()) &&
        !PlatformUtilities::isSequenceFileName(path) && PlatformUtilities::PosixToCFM(written.c_str(), hfs, sizeof hfs))
      m_outputPath = hfs;
    // A movie is one file at its name, "[###]" and all.
    m_movieOutput = m_helper->writesMovie(m_itemIndex, 0);
  }
  // Has to stand after m_outputPath and m_movieOutput are settled, as the frame names depend on
  // both, and before the job thread starts. Once the render has written something, the user's
  // earlier files could no longer be told from its own.
  noteFramesBefore();

  // The listeners are in place before the thread starts, so a reply to its first events finds the
  // job listening.
  registerListeners();
  m_jobThread->start();
  m_jobThreadStarted = true;
  historyRow(EVENT_HISTORY_INFO, "Render Started",
             Vexo_HistoryMarkup::format("Project : &quot;%s&quot;<br>Number of Queued Items: %d",
                                        m_projectPath.c_str(), m_numQueued));
  // Asks for an idle call now, as the first idle step is the one that starts the kickoff thread.
  if (plugin) plugin->triggerIdleHook();
  return 0;
}

// Fills m_items with one record per render-queue item, in queue order, so a queue index can be
// used directly as an index into it.
void Tarku_CommitToDiskJob::adjustFrameValues() {
  m_projectStartFrameOffset = TarkuAEGPUtilities::getProjectStartFrameOffset();
  const std::vector<Vexo_RTFMItemTimingRead> timings = vexoRTFMReadItemTimings(m_helper, m_rqProperties, false);
  m_items.clear();
  for (size_t k = 0; k < timings.size(); ++k) {
    if (!timings[k].found) {
      vexo_logError("Dev error. Likely an array out of bounds error at:[%s][%d]", kSource, __LINE__);
      // A default record keeps the place of an item without timing; leaving it out would shift the
      // items after it to wrong indexes.
      m_items.push_back(Vexo_RTFMItemFrames());
      continue;
    }
    const long i = long(k);
    const Vexo_RTFMItemFrames f = tarkuCTDAdjustItemFrames(int(k), timings[k].timing, i == m_itemIndex, m_spanStart,
                                                           m_spanEnd);
    m_items.push_back(f);
    // Each item found overwrites this pair, so after the loop it holds the range of the last one.
    // sequenceFileNumbers() and finish() read it.
    m_keptStart = f.firstFrame;
    m_keptEnd = f.lastFrame;
  }
  m_numRQItems = int(timings.size());
}

// ---------------------------------------------------------------------------
// Idle steps

bool Tarku_CommitToDiskJob::projectChanged() {
  char path[1024] = {0};
  char name[1024] = {0};
  if (!TarkuAEGPUtilities::getCurrentProjectPath(path, sizeof path)) path[0] = '\0';
  if (!TarkuAEGPUtilities::getCurrentProjectName(name, sizeof name)) name[0] = '\0';
  // Name and path both have to match. A path that can no longer be read counts as empty, and so as
  // a change, because setup() accepted only a project with a path.
  if (m_projectName == name && m_projectPath == path) return false;
  vexo_logError("PROJECT HAS CHANGED a:<%s> c:<%s>", (m_projectName + m_projectPath).c_str(),
                (std::string(name) + path).c_str());
  return true;
}

// Called again and again on the main thread. IDLE_YIELD asks for another call; the other results
// end the job. The first call checks the instances and starts the kickoff thread, later ones run
// the events other threads have posted, and once m_idleDone is set finish() has the last word.
int Tarku_CommitToDiskJob::processNextIdleActivity() {
  // A job stopped before its first step (Stop right after the dialog)
  // starts nothing and goes straight to its finishing step.
  if (m_firstIdle && m_idleDone) m_firstIdle = false;
  if (m_firstIdle) {
    m_firstIdle = false;
    m_numRQItems = m_helper->getNumRQItems();
    m_numQueued = m_helper->getNumQueuedRQItems();
    VexoBackgroundProcessManager* m = manager();
    const int n = m ? m->getNumProcesses() : 0;
    {
      // States are added only up to the number of processes: with 4 processes and 1 state already
      // reported, 3 are appended as available.
      Vexo_MutexLocker lock(m_processStateLock);
      // Instances that reported Ready before this step keep their state.
      while (m_processStates.size() < size_t(n)) m_processStates.push_back(RTFM_PROCESS_AVAILABLE);
      m_numLiveProcesses = n;
    }
    determineNumSequenceWorkers();
    // With fewer than two live processes nothing is started. This return does not pass through
    // finish(), so it has to undo the composition and the queue item itself.
    if (m_numLiveProcesses < 2) {
      historyRow(EVENT_HISTORY_ERROR, "Not enough workers to continue Render.", "");
      popupKind(12);
      // Nothing was rendered: the composition and the render queue are put
      // back as they were.
      restoreSelection();
      takeOutJobItem();
      return IDLE_ABORTED;
    }
    // -1 marks that no item has been picked, by which gotoNextRQItem() tells its first call from
    // its second.
    m_currentItem = -1;
    m_kickoff = new Vexo_RTFMKickoffThread(this);
    m_kickoffThread = new Vexo_Thread(m_kickoff);
    m_kickoffThread->start();
  }
  // The layer and item references belong to the project the job was started in. Clearing
  // m_compositionChanged first keeps restoreSelection() from using them on the project now open.
  if (!m_idleDone && projectChanged()) {
    // Nothing in the project now open belongs to this job.
    m_compositionChanged = false;
    abortJob();
    // The events still queued are run once more, so a thread waiting on one of them is released.
    runIdleEvents();
    return IDLE_DONE;
  }
  // Runs before m_idleDone is tested, so events already posted are still handled in the step that
  // ends the job.
  runIdleEvents();
  if (!m_idleDone) return IDLE_YIELD;
  return finish();
}

void Tarku_CommitToDiskJob::removePlaceholder() {
  // The layer goes before the item it shows. A failure is logged and the other removal is still
  // tried; both pointers are cleared in any case, so a second call does nothing.
  if (m_placeholderLayer && m_helper->removeLayer(&m_placeholderLayer) != 0)
    vexo_logError("Unable to remove the Commit In Progress layer");
  if (m_placeholderItem && m_helper->removeItemFromProject(&m_placeholderItem) != 0)
    vexo_logError("Unable to remove the Commit In Progress item");
  m_placeholderLayer = nullptr;
  m_placeholderItem = nullptr;
}

void Tarku_CommitToDiskJob::restoreSelection() {
  // Makes the call harmless before the placeholder exists, after a successful import and after an
  // earlier restore.
  if (!m_compositionChanged) return;
  removePlaceholder();
  // Unlocking comes after the removal, when the layers have their old indexes again. Layers 2 to 4
  // that were locked as 3 to 5 are back at 2 to 4, so the unshifted range is right with and
  // without track mattes.
  m_helper->lockLayers(&m_comp, m_firstLayer, m_lastLayer, false);
  m_compositionChanged = false;
}

void Tarku_CommitToDiskJob::takeOutJobItem() {
  // Several paths lead here: a failed start, the event posted when the render begins, and
  // finish(). The flag lets the first one through. It is set before the lookup, so an item that
  // was not found is not looked for again.
  if (m_itemTakenOut || !m_itemRef) return;
  m_itemTakenOut = true;
  // The item is looked up by its reference, since its index may have changed since it was queued.
  // A negative index means it has already left the queue, which is not an error.
  const long index = m_helper->indexOfRenderQueueItem(m_itemRef);
  if (index < 0) {
    vexo_log("The Commit To Disk render-queue item is no longer in the render queue.");
    return;
  }
  m_helper->removeRenderQueueItem(index);
}

bool Tarku_CommitToDiskJob::writesSequence() const {
  // The movie test comes first: a movie's name may hold "[###]" and would otherwise pass for a
  // sequence.
  return !m_movieOutput && PlatformUtilities::isSequenceFileName(m_outputPath.c_str());
}

Vexo_RTFMFileNumbers Tarku_CommitToDiskJob::sequenceFileNumbers() {
  // Without a usable item index the numbers are worked out with a null record and a display start
  // of 0.
  const bool jobItem = m_itemIndex >= 0 && size_t(m_itemIndex) < m_items.size();
  const std::vector<Vexo_RenderQueueItem*> records =
      m_rqProperties ? m_rqProperties->getRenderQueueItems() : std::vector<Vexo_RenderQueueItem*>();
  const Vexo_RenderQueueItem* record =
      jobItem && size_t(m_itemIndex) < records.size() ? records[size_t(m_itemIndex)] : nullptr;
  return vexoRTFMSequenceFileNumbers(record, m_keptStart, m_keptEnd, m_projectStartFrameOffset,
                                     jobItem ? m_items[size_t(m_itemIndex)].displayStartFrames : 0);
}

std::vector<std::string> Tarku_CommitToDiskJob::sequenceFrameFiles() {
  // Used twice, for noting the files before the render and for removing them after an error.
  // m_frames matches the two lists by name, so the output path and the frame range must not change
  // in between. A movie gives an empty list, and so does a path that cannot be converted.
  std::vector<std::string> files;
  if (!writesSequence()) return files;
  const Vexo_RTFMFileNumbers numbers = sequenceFileNumbers();
  char posix[1024] = {0};
  char pattern[1024] = {0};
  if (PlatformUtilities::CFMToPosix(m_outputPath.c_str(), posix, sizeof posix) != 0 ||
      !Vexo_RTFMAEGPHelper::generateSeqFileFormatString(posix, pattern))
    return files;
  // Both ends are included: numbers 10 to 12 give three names. A number whose name cannot be
  // formatted is left out.
  for (int f = numbers.first; f <= numbers.last; ++f) {
    char name[1024];
    if (Vexo_RTFMAEGPHelper::formatSeqFileName(pattern, f, name, sizeof name)) files.push_back(name);
  }
  return files;
}

void Tarku_CommitToDiskJob::noteFramesBefore() { m_frames.noteBefore(sequenceFrameFiles()); }

void Tarku_CommitToDiskJob::removePartialFrames() {
  const Tarku_CommitToDiskFrames::Outcome o = m_frames.removeUnfinished(sequenceFrameFiles());
  // Kept in members because errorPopup() words its notice from them; it has to be called after
  // this method.
  m_writtenOver = o.writtenOver;
  m_firstWrittenOver = o.firstWrittenOver;
  m_linksLost = o.linksLost;
  m_firstLinkLost = o.firstLinkLost;
  std::string line = "Removed " + std::to_string(o.removed) + " frames of the unfinished commit; " +
                     std::to_string(o.kept) + " files in its range were left as they were";
  if (o.writtenOver)
    line += "; " + std::to_string(o.writtenOver) +
            " files that were there before it began were written over and keep the render's content (the first: " +
            o.firstWrittenOver + ")";
  if (o.linksPutBack)
    line += "; " + std::to_string(o.linksPutBack) + " links of the user's that the render replaced were made again";
  if (o.linksLost)
    line += "; " + std::to_string(o.linksLost) + " links of the user's could not be made again (the first: " +
            o.firstLinkLost + ")";
  if (o.notRemoved) line += "; " + std::to_string(o.notRemoved) + " frames could not be removed";
  // With every count at zero, as for a movie, nothing is logged.
  if (o.removed || o.kept || o.writtenOver || o.linksPutBack || o.linksLost || o.notRemoved)
    vexo_log("%s.", line.c_str());
}

int Tarku_CommitToDiskJob::finish() {
  int result = IDLE_DONE;
  // A stop by the user is tested before an error, so a job with both ends as stopped, with
  // IDLE_DONE, though its partial frames are still removed and the notice is given.
  if (m_userStopped) {
    m_userStopped = false;
    vexo_log("CTD - Stopped by user");
    restoreSelection();
    // A Stop before the render began finds the job's item still queued:
    // left so, the user's next render of the queue would render the whole
    // composition into the commit's output.
    takeOutJobItem();
    // An error before the stop: the frames it wrote go all the same.
    if (m_error) {
      removePartialFrames();
      errorPopup();
    }
  } else if (m_error) {
    // Nothing will fill the placeholder: it goes, and the selected layers
    // are unlocked (the history row told of the error). The frames written
    // so far go too: the commit is not done. Then the notice, which says
    // what became of the files.
    restoreSelection();
    takeOutJobItem();
    removePartialFrames();
    errorPopup();
    // The order above matters: the notice reports counts that exist only after the frames have
    // been removed.
    result = IDLE_ABORTED;
  } else if (m_compositionChanged) {
    std::string imported = m_outputPath;
    const bool jobItem = m_itemIndex >= 0 && size_t(m_itemIndex) < m_items.size();
    m_sequenceOutput = writesSequence();
    // A movie keeps the frame range itself. For a sequence the numbers in the file names are used
    // instead, which may differ from the frame numbers.
    int firstFile = m_keptStart, lastFile = m_keptEnd;
    if (m_sequenceOutput) {
      const Vexo_RTFMFileNumbers numbers = sequenceFileNumbers();
      firstFile = numbers.first;
      lastFile = numbers.last;
      imported = tarkuCTDFirstFrameName(&m_outputPath, firstFile);
    }
    // The rate comes from the job's own item; the member set when the item was picked is used only
    // if the index is out of range.
    const double rate = jobItem ? m_items[size_t(m_itemIndex)].outputFrameRate : double(m_outputFrameRate);
    vexo_logDev("IMPORTING: <%s>", imported.c_str());
    if (m_helper->replacePlaceholderFootage(imported.c_str(), m_sequenceOutput, firstFile, lastFile, rate) == 0) {
      // The footage now stands where the placeholder stood. With selected layers 2 to 4 and track
      // mattes, 2 to 4 are switched off and 5 on; without mattes, 3 to 5 are switched off and 2
      // on.
      if (m_trackMattes) {
        m_helper->turnLayersOnOff(&m_comp, m_firstLayer, m_lastLayer, false);
        m_helper->turnLayersOnOff(&m_comp, m_lastLayer + 1, m_lastLayer + 1, true);
      } else {
        m_helper->turnLayersOnOff(&m_comp, m_firstLayer + 1, m_lastLayer + 1, false);
        m_helper->turnLayersOnOff(&m_comp, m_firstLayer, m_firstLayer, true);
      }
      // The composition is meant to stay as it is now. Left true, the flag would let a later
      // restoreSelection() unlock the layers and try to remove the placeholder.
      m_compositionChanged = false;
    } else {
      vexo_logError("Unable to import the committed layers from %s", imported.c_str());
      // The rendered files stay on disk when the import fails, as the render itself succeeded;
      // just the composition is put back.
      restoreSelection();
      result = IDLE_ABORTED;
    }
  }
  // Lets through events posted while the job was finishing, so no thread is left waiting for one.
  runIdleEvents();
  // Whatever it did, the commit is over: the frames that stay are the
  // composition's or the user's, and no later error removes them.
  m_frames.markFinished();
  return result;
}

// ---------------------------------------------------------------------------
// The job thread

int Tarku_CommitToDiskJob::run() {
  vexo_log("RTFMJOb run invoked");
  runWorkLoop();
  vexo_log("RTFMJOb run completed");
  return 0;
}

int Tarku_CommitToDiskJob::stop() {
  stopWorkLoop();
  return 0;
}

// ---------------------------------------------------------------------------
// Replies

void Tarku_CommitToDiskJob::reportProgress(bool sequence) {
  const long item = m_currentItem;
  const Vexo_RTFMItemFrames* f = (item >= 0 && size_t(item) < m_items.size()) ? &m_items[size_t(item)] : nullptr;
  // Stands in when there is no current item, so the percentage is still worked out from a total
  // that is not zero.
  int total = 1;
  if (f) total = frameTotal(f->firstFrame, f->lastFrame, f->pulldownPhase, f->fieldOrder, sequence);
  const int percent = progressPercent(sequence, total);
  const ProgressStep step = progressStep(percent);
  if (step == kProgressRise) {
    sendProgress(percent);
    // The tooltip follows the render and not the sequence pass; the progress display is updated
    // for both. Layers are shown counted from 1.
    if (!sequence && plugin) {
      char tip[128];
      snprintf(tip, sizeof tip, "Commit To Disk: Layers %d - %d\nComplete: %d%%", m_firstLayer + 1, m_lastLayer + 1,
               percent);
      plugin->enqueueUIManagerEvent(new VexoTooltipEvent(tip));
    }
  } else if (step == kProgressComplete && !sequence && plugin) {
    plugin->enqueueUIManagerEvent(new VexoTooltipEvent(""));
  }
}

void Tarku_CommitToDiskJob::notify(VexoIPCEvent* message) {
  if (!message) return;
  // Marks the call as under way until the method returns, so it still covers the delete below. The
  // message belongs to this method: the sender must not use it afterwards.
  ActiveCall active(&m_activeCalls);
  dispatchReply(message);
  delete message;
}

// ---------------------------------------------------------------------------
// The job's single item

void Tarku_CommitToDiskJob::gotoNextRQItem() {
  // Runs twice in a commit. On the first call m_currentItem is -1, and the item is set up and its
  // render queued. On the second it equals m_itemIndex, and the method reports the time taken,
  // queues the completion and returns.
  if (m_stopped) return;
  const long p = m_currentItem;
  const long j = m_itemIndex;
  // The single item is picked once; its second call comes after it ended.
  if (p != j && !pickItem(j)) return;
  m_currentItem = j;
  VexoBackgroundProcessManager* m = manager();
  if (p != -1) {
    vexo_log("Finished rendering: %d", int(p));
    sendCleanupTo(m ? m->getNumProcesses() : 0);
    const long e = long(nowSeconds() - m_itemStartTime);
    char title[128];
    char text[256];
    snprintf(title, sizeof title, "Completed render of item %d", int(p + 1));
    // 3725 seconds read as 01:02:05: 3725 / 3600 is 1, the remaining 125 / 60 is 2, and 3725 % 60
    // is 5.
    snprintf(text, sizeof text, "Render of %d frames took %2.2ld:%2.2ld:%2.2ld (hh:mm:ss) to complete.",
             int(m_framesDone), e / 3600, (e % 3600) / 60, e % 60);
    historyRow(EVENT_HISTORY_INFO, title, text);
  }
  if (p == j) {
    char text[128];
    snprintf(text, sizeof text, "Ambrel rendered %d items.", m_numQueued);
    historyRow(EVENT_HISTORY_INFO, "Render Ended", text);
    vexo_log("Commit To Disk: We're finished our Render.");
    addWorkEvent(new Vexo_RTFMRQCompletedEvent(this));
    return;
  }
  if (j < 0 || size_t(j) >= m_items.size()) {
    vexo_logError("Dev error. Likely an array out of bounds error at:[%s][%d]", kSource, __LINE__);
    errorEvent(-1, 0, "An internal error has occurred.", "NONE");
    return;
  }
  const Vexo_RTFMItemFrames f = m_items[size_t(j)];
  {
    // Looking for effects that depend on neighbouring frames needs the host, so it is done in an
    // idle step while this thread waits.
    auto* event = new VexoRTFMSetupTCBoundsEvent();
    auto* cond = new Vexo_CondVar();
    event->job = this;
    event->cond = cond;
    event->item = j;
    event->firstFrame = f.firstFrame;
    event->lastFrame = f.lastFrame;
    postIdleAndWait(event, cond);
  }
  // The wait may have been ended by a stop, in which case the bounds below may not have been
  // filled.
  if (m_stopped) return;
  const std::vector<std::pair<int, int>> bounds = *m_helper->getTcBounds();
  vexo_log("Starting to render: %d", int(j));
  {
    // The old frame set is deleted and the pointer cleared under one lock, so another thread
    // holding the lock finds either a whole set or null. Until the new one is made below, null has
    // to be expected.
    Vexo_MutexLocker lock(m_frameSetLock);
    delete m_frameSet;
    m_frameSet = nullptr;
  }
  m_pulldownMode = 0;
  m_outputFrameRate = 1.0;
  m_compFrameRate = 1.0;
  if (!bounds.empty()) {
    vexo_log("There were Tightly Coupled effects found: %d", int(bounds.size()));
    historyRow(EVENT_HISTORY_WARNING, "Performance Alert",
               "Ambrel has detected the use of a temporally dependant effect - performance may be degraded. Please "
               "consult the Ambrel User Guide for further details.");
    char* url = plugin ? plugin->getEventHistoryURL() : nullptr;
    if (plugin)
      plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(
          1, "Ambrel has detected a temporally dependant effect. Performance may be degraded.", url ? url : "", 0));
    free(url);
  }
  int w = getNumRenderWorkers();
  // Frames that depend on each other are not spread over several instances: one such effect brings
  // 4 workers down to 1.
  if (w > 1 && !bounds.empty()) w = 1;
  {
    Vexo_MutexLocker lock(m_frameSetLock);
    m_frameSet = new Vexo_RTFMFrameSet(f.firstFrame, f.lastFrame, w);
  }
  m_pulldownMode = int(f.pulldownPhase);
  m_outputFrameRate = f.outputFrameRate;
  m_compFrameRate = f.compFrameRate;
  resetItemCounters();
  char title[128];
  snprintf(title, sizeof title, "Starting Render of item %d", int(j + 1));
  historyRow(EVENT_HISTORY_INFO, title, "");
  m_itemStartTime = nowSeconds();
  sendProgress(0);
  vexo_log("OUTPUT PATH MEMBER %s", m_outputPath.c_str());
  m_sequenceOutput = writesSequence();
  {
    // Old output has to be gone before the first render event is queued, or the new frames could
    // be deleted with it. m_frames noted what stood there earlier, in start().
    auto* event = new VexoRTFMDeleteOutputFilesEvent();
    auto* cond = new Vexo_CondVar();
    event->item = j;
    event->cond = cond;
    event->job = this;
    postIdleAndWait(event, cond);
  }
  // A Stop before the start (the event then deleted nothing): the item is
  // not started.
  if (m_stopped || !itemWasStarted(j)) return;
  const std::vector<double> rates = m_helper->getFrameRates();
  // The helper's rate for the item is preferred; the one from the item's timing is used when the
  // helper's list is too short.
  const double compRate = size_t(j) < rates.size() ? rates[size_t(j)] : f.compFrameRate;
  // Queued ahead of the render events, so the encoder's settings are on their way before any
  // frame.
  m_workQueue->enqueue(new Vexo_RTFMEncodeSetupEvent(this, 1, f.firstFrame, f.lastFrame, f.layerOffset,
                                                     f.outputFrameRate, compRate, f.pulldownPhase, f.xScale, f.yScale,
                                                     TARKU_RTFM_COMMIT_TO_DISK));
  // One event carries the layer range, and one more per worker follows with -1 in its place. With
  // w = 3 the queue gets the set-up, the event with the layers, then workers 1, 2 and 3.
  m_workQueue->enqueue(
      new Vexo_RTFMRenderEvent(this, unsigned(w), true, TARKU_RTFM_COMMIT_TO_DISK, m_firstLayer, m_lastLayer, 0));
  for (int worker = 1; worker <= w; ++worker)
    m_workQueue->enqueue(
        new Vexo_RTFMRenderEvent(this, unsigned(worker), false, TARKU_RTFM_COMMIT_TO_DISK, -1, -1, -1));
  vexo_log("Triggering start of Ambrel Render.");
  addWorkEvent(nullptr);
  {
    auto* cond = new Vexo_CondVar();
    // The instances do the rendering, so the item leaves the host's own queue. The change is made
    // on the main thread, and this thread waits until it is done.
    postIdleAndWait(new TakeOutJobItemEvent(this, cond), cond);
  }
}

// ---------------------------------------------------------------------------
// Stop and cleanup

void Tarku_CommitToDiskJob::stopJob() {
  // A stop can come from the user, from an error or from a changed project; the steps below run
  // for the first caller only.
  if (!enterStopStepsOnce()) return;
  vexo_log("Tarku_CommitToDiskJob::stopJob() - the job stops; nothing more goes to the instances.");
  ActiveCall active(&m_activeCalls);
  leaveListsAndCleanUpInstances();
  // A movie that was there before a commit that never started is the
  // user's, and one the commit finished is the user's now: both stay.
  if (m_error && itemAtStop().unfinished() && !m_outputPath.empty() && !writesSequence()) {
    char posix[1024] = {0};
    if (PlatformUtilities::CFMToPosix(m_outputPath.c_str(), posix, sizeof posix) == 0) {
      // Retried only while the partial movie is still there.
      for (int attempt = 0; attempt < 10; ++attempt) {
        struct stat st;
        // Ends the loop when nothing stands at the path, and lstat() keeps it from following a
        // link there. The pause below follows each failed attempt, the tenth included, so the job
        // can be held up for ten times 500.
        if (lstat(posix, &st) != 0) break;
        if (unlink(posix) == 0) {
          vexo_log("Finally deleted %s.", posix);
          break;
        }
        PlatformUtilities::platformSleep(500);
      }
    }
  }
  // Comes last, so the idle side is ended only after the instances have been cleaned up and the
  // partial movie has been dealt with.
  stopIdleProcessing();
  vexo_log("Vexo_RTFMJob::stopJob() complete");
}

int Tarku_CommitToDiskJob::abortJob() {
  // Set before stopJob(), so that when the idle side ends, finish() already sees a stop by the
  // user and not an error.
  m_userStopped = true;
  stopJob();
  return 0;
}

int Tarku_CommitToDiskJob::cleanup() {
  // Later calls return at once, so it does no harm to call this more than once.
  if (!enterCleanupOnce()) return 0;
  vexo_log("Vexo_RTFMJob::cleanup()");
  vexo_log("Stopping Processing");
  // The threads are brought to rest before the closing progress update is sent; otherwise a late
  // reply could send a percentage after the -1.
  quiesceThreads();
  vexo_log("Processing Stopped");
  removeListenersFromMainThread();
  sendProgress(-1);
  vexo_log("Vexo_RTFMJob::cleanup() Done");
  return 0;
}
