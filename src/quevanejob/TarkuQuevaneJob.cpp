#include "TarkuQuevaneJob.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "AEGP_SuiteHandler.h"
#include "PlatformUtilities.h"
#include "TarkuExternalQuevaneEvent.h"
#include "TarkuLowLevelPlatformInfo.h"
#include "TarkuPISSFileIO.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneItem.h"
#include "TarkuQuevaneJobAEGPHelper.h"
#include "TarkuQuevaneJobEvents.h"
#include "TarkuQuevaneQueue.h"
#include "TarkuQuevaneRecords.h"
#include "TarkuQuevaneJournal.h"
#include "TarkuQuevaneStoreThread.h"
#include "VexoBackgroundProcessManager.h"
#include "VexoEvent.h"
#include "VexoLocalEvents.h"
#include "VexoPlugin.h"
#include "VexoProtocolEvents.h"
#include "VexoQuevaneEvents.h"
#include "VexoRQProcess.h"
#include "VexoSafeFiles.h"
#include "Vexo_EventHistory.h"
#include "Vexo_Logging.h"
#include "Vexo_Mutex.h"
#include "TarkuRIFXModule.h"
#include "VexoSequenceFileNumbers.h"
#include "Vexo_RIFXRQProperties.h"
#include "Vexo_RTFMAEGPHelper.h"
#include "Vexo_RTFMEvents.h"
#include "Vexo_RTFMFrameSet.h"
#include "Vexo_RTFMJob.h"
#include "Vexo_RTFMJobListeners.h"
#include "Vexo_RTFMStartChecks.h"
#include "Vexo_ProjectNote.h"
#include "VexoModalAlerts.h"
#include "Vexo_ForegroundPlugin.h"

namespace {

// Quevane's item states (RQItemStateChange).
enum {
  kStateRendering = 1,
  kStateUserStopped = 2,
  kStateFailed = 3,
  kStatePaused = 4,
  kStateCompleted = 5,
};

// Quevane for the job's own threads, which end before the plug-in does;
// the store thread's tasks reach it through the plug-in's life (tell).
VexoRQProcess* quevane() { return plugin ? plugin->getRQProcess() : nullptr; }

int64_t tickMs() { return PlatformUtilities::getTickValue(); }

void sendStatusMessage(VexoPlugin* to, const std::string& user, const std::string& copy, int index, int framesDone,
                       int total, int percent, bool indeterminate, bool elapsedSet, int elapsed, int estimate);

// The number of render items of a project file (its render-queue section
// is read no further).
class RenderItemCount : public TarkuRIFXModule, private TarkuRIFXSectionWalk::Listener {
 public:
  uint32_t count(const char* path, int hostVersion) {
    m_walk.begin(TarkuRIFXRecord::outputModuleSize(hostVersion));
    RIFF::File file(path);
    m_walk.walkList(&file);
    return m_count;
  }

 private:
  void sectionItemCount(uint32_t count) override {
    m_count = count;
    m_walk.finish();
  }
  uint32_t m_count = 0;
  TarkuRIFXSectionWalk m_walk{this};
};

// Learns from the project copy the item renders how each of its output
// modules numbers its files (a start number of its own, or frame numbers),
// so that only the files the render writes are deleted. When the copy
// cannot be read, the numbering stays unknown and no sequence file is
// deleted.
void learnOutputNumbering(TarkuQuevaneItem* item) {
  item->m_outputNumbering.clear();
  item->m_hostOutputPaths.clear();
  item->m_movieOutputs.clear();
  item->m_outputNumberingKnown = false;
  std::string path = item->m_projectCopyPath;
  if (!path.empty() && path[0] != '/') {
    char posix[1024] = {0};
    path = PlatformUtilities::CFMToPosix(path.c_str(), posix, sizeof posix) == 0 ? posix : "";
  }
  const int hostVersion = plugin && plugin->hasRelease8Capability() ? 8 : 7;
  try {
    const uint32_t count = RenderItemCount().count(path.c_str(), hostVersion);
    Vexo_RIFXRQProperties reader(std::vector<double>(count, 0.0));
    reader.hostVersion = hostVersion;
    reader.parse(path.c_str());
    const std::vector<Vexo_RenderQueueItem*> records = reader.getRenderQueueItems();
    const int index = item->m_aeRQItemIndex;
    if (index < 0 || size_t(index) >= records.size()) {
      vexo_logError("The project copy %s holds no render item %d.", path.c_str(), index);
      return;
    }
    const long long frames = (long long)item->m_endFrame - item->m_startFrame + 1;
    for (size_t m = 0; m < item->m_outputPaths.size(); ++m) {
      VexoSequenceNumbering numbering;
      numbering.fromStartNumber = records[size_t(index)]->numbersFromStartNumber(m, &numbering.startNumber);
      item->m_outputNumbering.push_back(numbering);
      // The files the host writes through the module (an image sequence
      // named without a frame field under the host's own names).
      char posix[1024] = {0};
      std::string written;
      if (PlatformUtilities::CFMToPosix(item->m_outputPaths[m].c_str(), posix, sizeof posix) == 0 && posix[0])
        written = vexoRTFMHostOutputPath(posix, records[size_t(index)], m, frames);
      item->m_hostOutputPaths.push_back(written);
      item->m_movieOutputs.push_back(vexoRTFMWritesMovie(records[size_t(index)], m));
    }
    item->m_outputNumberingKnown = true;
  } catch (const std::exception& e) {
    vexo_logError("Unable to read the render queue of the project copy %s: %s", path.c_str(), e.what());
  }
}

}  // namespace

struct TarkuQuevaneJob::StatusValues {
  int index = -1;
  int framesDone = 0;
  int totalFrames = 0;
  int percent = 0;
  bool indeterminate = false;
  int elapsed = 0;
  int estimate = -1;
  bool elapsedSet = false;
};

struct TarkuQuevaneJob::StatusFields {
  TarkuQVQItemRef ref;
  std::string status;
  bool times = false;
  int64_t started = 0;
  int64_t duration = 0;
  int pauseFrames = -1;
  // The item's end: the item moves to the history, and a queue that
  // cannot be read or written ends the run.
  bool end = false;
};

struct TarkuQuevaneJob::QuevaneNews {
  bool hasItem = false;
  std::string user, copy;
  int position = -1;
  int state = 0;  // 0: no state change told
  bool hasStatus = false;
  StatusValues status;
  bool reload = false;
};

// The current item as the job needs it after the queue reader has moved on.
struct TarkuQuevaneJob::CurrentItem {
  std::string uid;
  int position = -1;
  std::string shown;  // how Quevane shows it
  std::string originalProjectPath;
  std::string projectCopyPath;
  bool sequence = false;
  int startFrame = 0;
  int endFrame = 0;
  int pulldownPhase = 0;
  int fieldOrder = 0;
  bool external = false;
};

TarkuQuevaneItemValues tarkuQuevaneItemValues(const TarkuQuevaneItem* item) {
  TarkuQuevaneItemValues v;
  if (!item) return v;
  v.projectCopyPath = item->m_projectCopyPath;
  v.aeRQItem = item->m_aeRQItemIndex;
  v.startFrame = item->m_startFrame;
  v.endFrame = item->m_endFrame;
  v.layerOffset = item->m_layerOffset;
  v.outputFrameRate = item->m_outputFrameRate;
  v.compFrameRate = item->m_compFrameRate;
  v.pulldownPhase = item->m_pulldownPhase;
  v.xScale = item->m_xScale;
  v.yScale = item->m_yScale;
  v.projectFrameOffset = item->m_projectFrameOffset;
  return v;
}

int64_t tarkuQuevaneTickSeconds() { return tickMs() / 1000; }

int tarkuQuevaneTotalFrames(int startFrame, int endFrame, int pulldownPhase, int fieldOrder, bool sequence) {
  return Vexo_RenderJobSkeleton::frameTotal(startFrame, endFrame, pulldownPhase, fieldOrder, sequence);
}

int tarkuQuevanePercent(int framesDone, int total) { return Vexo_RenderJobSkeleton::percentOf(framesDone, total); }

TarkuExternalProgress tarkuQuevaneExternalProgress(int startFrame, int frame, int endFrame) {
  TarkuExternalProgress p;
  // Without a usable range (no start or end frame) the progress has no
  // total: indeterminate, counted up to the frame being rendered.
  if (startFrame < 0 || endFrame <= 0 || endFrame < startFrame) {
    startFrame = 0;
    endFrame = frame;
    p.indeterminate = true;
  }
  p.total = endFrame - startFrame;
  const int divisor = p.total == 0 ? 1 : p.total;
  int percent = int(float(frame - startFrame) / float(divisor) * 100.0f);
  p.percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
  p.framesDone = frame < startFrame ? 0 : frame - startFrame;
  return p;
}

int tarkuQuevaneEstimate(int percent, int64_t elapsedSeconds) {
  if (percent <= 0 || elapsedSeconds <= 0) return 0;
  const double estimate = (100.0 / percent) * double(elapsedSeconds) - double(elapsedSeconds);
  int seconds = estimate > 2e9 ? 2000000000 : int(estimate);
  return seconds <= 0 ? 1 : seconds;
}

// ---------------------------------------------------------------------------
// Construction and destruction

TarkuQuevaneJob::TarkuQuevaneJob(bool moveHostItems)
    : Vexo_RenderJobSkeleton(this, this, [] {
        Options o;
        o.renderType = TARKU_RTFM_QUEVANE_RENDER;
        o.unknownInstanceState = RTFM_PROCESS_AVAILABLE;
        o.readyAddsOnlyWhenCounted = true;
        o.logSegmentNames = true;
        // A picked item that never started keeps its record (queued): its
        // earlier render is kept too.
        o.pickedItemStops = false;
        return o;
      }()),
      m_moveHostItems(moveHostItems),
      m_purgeRate(5),
      m_helper(new TarkuQuevaneJobAEGPHelper()),
      m_queue(new TarkuQuevaneQueue()),
      m_previousQueue(nullptr),
      m_handedOut(false),
      m_link(std::make_shared<TarkuQuevaneJobLink>(this)),
      m_pauseLock(new Vexo_Mutex()),
      m_pauseSignal(new Vexo_CondVar()),
      m_rqProperties(nullptr),
      m_firstItem(true),
      m_paused(false),
      m_stoppedByUser(false),
      m_requeue(false),
      m_reinitialise(true),
      m_storeFailed(false),
      m_numHostItemsQueued(0),
      m_item(nullptr),
      m_currentPosition(-1),
      m_estimatedSeconds(0),
      m_itemStartWallClock(0),
      m_itemStartTickMs(0),
      m_itemEndTickMs(0),
      m_pausedSeconds(0),
      m_pauseStartTickMs(0),
      m_lastStatusUpdateTickMs(0),
      m_itemsRendered(0) {}

TarkuQuevaneJob::~TarkuQuevaneJob() {
  vexo_log("TarkuQuevaneJob::~TarkuQuevaneJob()");
  // Store work still queued writes its status changes without the job; a use of
  // the job under way (short) is waited for.
  m_link->clear();
  // Nothing may run on the job's threads or be in notify any more.
  cleanup();
  stopExternalRenderer();
  delete m_helper;
  delete m_queue;
  delete m_previousQueue;
  delete m_rqProperties;
  delete m_item;
  delete m_pauseSignal;
  delete m_pauseLock;
  vexo_log("TarkuQuevaneJob::~TarkuQuevaneJob() complete.");
}

// ---------------------------------------------------------------------------
// Helpers

Vexo_RTFMAEGPHelper* TarkuQuevaneJob::getAEGPHelper() { return m_helper->getRenderHelper(); }

void TarkuQuevaneJob::popup(int kind, const char* text, const char* link, int showClose) {
  if (plugin)
    plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(static_cast<POPUP_TYPE>(kind), text, link, showClose));
}

void TarkuQuevaneJob::sendState(int state) {
  std::string user, copy;
  int position = -1;
  {
    std::lock_guard<std::mutex> lock(m_itemLock);
    if (!m_item) return;
    user = m_item->originalProjectPath;
    copy = m_item->projectCopyPath;
    position = m_item->position;
  }
  vexo_log("Telling Quevane: item %d is in state %d.", position, state);
  VexoProtocolRQItemStateEvent message(0, user.c_str(), copy.c_str(), position, state);
  if (VexoRQProcess* rq = quevane()) rq->sendRQStateEvent(&message);
}

void TarkuQuevaneJob::sendReinitialize() {
  vexo_log("Telling Quevane to reload its queue.");
  VexoProtocolRQReinitializeEvent message(0);
  if (VexoRQProcess* rq = quevane()) rq->sendRQReinitializeEvent(&message);
}


bool TarkuQuevaneJob::isJobPaused() {
  Vexo_MutexLocker lock(m_pauseLock);
  return m_paused;
}

bool TarkuQuevaneJob::sequenceFileRender() {
  std::lock_guard<std::mutex> lock(m_itemLock);
  return m_item && m_item->sequence;
}

long TarkuQuevaneJob::getStartFrame() {
  std::lock_guard<std::mutex> lock(m_itemLock);
  return m_item ? m_item->startFrame : 0;
}

long TarkuQuevaneJob::getEndFrame() {
  std::lock_guard<std::mutex> lock(m_itemLock);
  return m_item ? m_item->endFrame : 0;
}

void TarkuQuevaneJob::registerListeners() {
  Vexo_RTFMJobListeners::addTo(manager(), this);
  if (VexoRQProcess* rq = quevane()) rq->addListener(this);
}

void TarkuQuevaneJob::removeListeners() {
  if (m_listenersRemoved.exchange(true)) return;
  vexo_log("Stop Listening for Events in Quevane.");
  // Each removal waits until a message being handed to the job is done.
  Vexo_RTFMJobListeners::removeFrom(manager(), this);
  if (VexoRQProcess* rq = quevane()) rq->removeListener(this);
}

int64_t TarkuQuevaneJob::itemDurationSeconds() {
  std::lock_guard<std::mutex> lock(m_countLock);
  return TarkuQVQRenderSeconds(tickMs(), m_itemStartTickMs, m_pausedSeconds);
}

// ---------------------------------------------------------------------------
// Start

int TarkuQuevaneJob::process() {
  {
    StopLockHeld lock(m_stopLock);
    m_stopped = false;
  }
  int rate = 5;
  if (!plugin || !plugin->getConfigValue("ambrel.render.background.purge.rate", &rate)) rate = 5;
  m_purgeRate = rate;
  vexo_logDev("TarkuQuevaneJob::process() - Using purge rate %d.", rate);
  // The instances keep their project copies and frames in the private
  // temporary folder: one that cannot take them refuses the job before any
  // item leaves the host's queue. The event history lives in that folder,
  // so the user reads the refusal in an alert.
  {
    const std::string problem = vexoRTFMTemporaryFolderProblem("the Quevane job");
    if (!problem.empty()) {
      showModalDialogWith1Button("Ambrel Pro", problem.c_str(), "OK");
      return 1;
    }
  }
  if (m_moveHostItems) {
    // A move that failed was told and left the host's items where they
    // were; a host without a suite the move needs refuses the job. Nothing
    // was started then.
    int moved = 0;
    try {
      moved = moveHostItemsIntoQueue();
    } catch (const AEGP_MissingSuiteException&) {
      vexo_logError("TarkuQuevaneJob::process() - the host lacks a suite the queue job needs.");
      return 1;
    }
    if (moved != 0) return moved;
    // The run starts once the items are in the queue (an idle slice).
    m_startAfterWrite = true;
    return 0;
  }
  startRun();
  return 0;
}

void TarkuQuevaneJob::startRun() {
  registerListeners();
  m_jobThread->start();
  m_jobThreadStarted = true;
  if (m_moveHostItems) {
    historyRow(EVENT_HISTORY_INFO, "Quevane Started",
               Vexo_HistoryMarkup::format("Project : &quot;%s&quot;<br>Items added to Quevane Queue: %d",
                                          getAEGPHelper()->getProjectPath(), int(m_helper->movedItems().size())));
  } else {
    historyRow(EVENT_HISTORY_INFO, "Quevane Started", "No new items were added to the Quevane Queue.");
  }
  if (plugin) plugin->triggerIdleHook();
}

void TarkuQuevaneJob::adjustFrameValues() {
  const std::vector<Vexo_RTFMItemFrames> items = vexoRTFMAdjustAllItemFrames(getAEGPHelper(), m_rqProperties);
  m_startFrames.clear();
  m_endFrames.clear();
  m_layerOffsets.clear();
  m_outputFrameRates.clear();
  m_pulldownPhases.clear();
  m_xScales.clear();
  m_yScales.clear();
  m_fieldOrders.clear();
  m_displayStartFrames.clear();
  for (const Vexo_RTFMItemFrames& f : items) {
    m_startFrames.push_back(f.firstFrame);
    m_endFrames.push_back(f.lastFrame);
    m_layerOffsets.push_back(f.layerOffset);
    m_outputFrameRates.push_back(f.outputFrameRate);
    m_pulldownPhases.push_back(f.pulldownPhase);
    m_xScales.push_back(f.xScale);
    m_yScales.push_back(f.yScale);
    m_fieldOrders.push_back(f.fieldOrder);
    m_displayStartFrames.push_back(f.displayStartFrames);
  }
}

int TarkuQuevaneJob::addItemsToThePISS() {
  try {
    return moveHostItemsIntoQueue();
  } catch (const AEGP_MissingSuiteException&) {
    vexo_logError("TarkuQuevaneJob::addItemsToThePISS() - the host lacks a suite the queue job needs.");
    return 1;
  }
}

void TarkuQuevaneJob::tellQueueProblem(bool copying, int err) {
  std::string title = "Quevane queue could not be written";
  std::string text;
  std::string tail = " No item was added to the Quevane queue;";
  const std::string& lock = m_helper->lockNotTaken();
  const std::string& unread = m_helper->unreadableQueueFile();
  const std::string& file = m_helper->notWrittenFile();
  if (!lock.empty()) {
    // Nothing was tried: the queue was locked, or its lock file unusable.
    const int error = m_helper->lockError();
    title = "Quevane queue could not be locked";
    text = "The Quevane queue's lock file \"" + lock + "\" could not be taken (" +
           (error ? std::string(strerror(error)) : std::string("another process kept the queue locked")) + ").";
  } else if (!m_helper->noCopyNumberLeftIn().empty()) {
    title = "Quevane queue has no copy number left";
    // Said only when no number is free at all: what holds the highest and
    // how the user frees numbers.
    const std::string& folder = m_helper->noCopyNumberLeftIn();
    const std::string& top = m_helper->copyNumberTop();
    text = "No number is left for a project copy in \"" + folder + "\": every number up to " +
           std::to_string(TarkuPISSRenderQueue::copyNumberLimit()) +
           " is used by a copy there or named by an item of the Quevane queue or its history" +
           (top.empty() ? std::string() : "; the highest is held by " + top) +
           ". Remove finished items from the Quevane history, and copies in that folder that no item names, to "
           "free their numbers.";
  } else if (!unread.empty()) {
    // Nothing was added and the file is left as it is: the user learns
    // which file stopped the move and why, not only that no item was added.
    const int error = m_helper->unreadableQueueFileError();
    const std::string& refusal = m_helper->unreadableQueueFileRefusal();
    title = "Quevane queue could not be read";
    if (!refusal.empty())
      text = "Ambrel Pro could not read the Quevane queue: " + refusal + ".";
    else
      text = "The Quevane queue file \"" + unread + "\" could not be read" +
             (error ? std::string(" (") + strerror(error) + ")" : std::string()) + ".";
    tail = " No item was added to it;";
  } else if (!file.empty()) {
    // The user learns which file could not be written, not only that no
    // item was added.
    const std::string& reason = m_helper->notWrittenWhy();
    const std::string why = reason.empty() ? std::string() : " (" + reason + ")";
    text = copying ? "The project could not be copied into the Quevane queue: \"" + file + "\" could not be written" +
                         why + "."
                   : "The Quevane queue file \"" + file + "\" could not be written" + why + ".";
  } else {
    // A failure of the move itself (the host's answer, the copy's records):
    // told as the other set-up failures are.
    vexoRTFMTellSetupFailure("Ambrel Pro", "the Quevane job", std::string(), err);
    return;
  }
  // Nothing was added and the host keeps its items.
  text += tail + " the render items stay queued in the After Effects render queue.";
  historyRow(EVENT_HISTORY_ERROR, title.c_str(), text.c_str());
  char* url = plugin ? plugin->getEventHistoryURL() : nullptr;
  popup(1, text.c_str(), url ? url : "", 0);
  free(url);
}

namespace {
struct ToldWait;
// One try of TarkuQuevanePostHostItemsWrite, with its wait across the tries.
void postHostItemsWrite(const std::shared_ptr<TarkuQuevaneJobAEGPHelper::QueueWrite>& write,
                        const std::shared_ptr<std::atomic<bool>>& done,
                        const std::shared_ptr<TarkuQuevaneJobLink>& link, const std::shared_ptr<ToldWait>& wait);
std::shared_ptr<ToldWait> newToldWait();
}  // namespace

void TarkuQuevanePostHostItemsWrite(const std::shared_ptr<TarkuQuevaneJobAEGPHelper::QueueWrite>& write,
                                    const std::shared_ptr<std::atomic<bool>>& done,
                                    const std::shared_ptr<TarkuQuevaneJobLink>& link) {
  postHostItemsWrite(write, done, link, newToldWait());
}

int TarkuQuevaneJob::moveHostItemsIntoQueue() {
  {
    // One move at a time: the one being written decides what the host
    // lets go of.
    std::lock_guard<std::mutex> lock(m_hostWriteLock);
    if (m_hostWrite) {
      vexo_log("A move into the Quevane queue is still being written; the host's items stay where they are.");
      popup(6, "Ambrel Pro is still adding render items to the Quevane queue. Please try again in a moment.", "", 0);
      return 1;
    }
  }
  delete m_helper;
  m_helper = new TarkuQuevaneJobAEGPHelper();
  adjustFrameValues();  // clears the lists; nothing counted yet
  // The host's project is saved into a copy from here on: another user's
  // link or file at its name is refused first, as the Fast Render refuses
  // it, and the host keeps its items.
  {
    std::string refused = vexoRTFMNoteWaitsProblem("the Quevane job");
    if (refused.empty()) refused = vexoRTFMProjectNameProblem("the Quevane job");
    if (!refused.empty()) {
      showModalDialogWith1Button("Ambrel Pro", refused.c_str(), "OK");
      return 1;
    }
  }
  // A movie takes its name only when it is finished: one whose name cannot
  // be taken then is refused before its item leaves the host's queue.
  {
    const std::string refused = vexoRTFMMovieOutputProblem("the Quevane job");
    if (!refused.empty()) {
      showModalDialogWith1Button("Ambrel Pro", refused.c_str(), "OK");
      return 1;
    }
  }
  int err = m_helper->setup();
  if (err) {
    vexo_logError("Job setup failed. err=%d", err);
    if (getAEGPHelper()->getNumQueuedRQItems() == 0) {
      historyRow(EVENT_HISTORY_ERROR, "Render Ended", "No Queued items in the After Effects Render Queue to Render");
      popup(6, "The After Effects Render Queue does not contain any Queued Items.", "", 0);
    } else {
      vexoRTFMTellSetupFailure("Ambrel Pro", "the Quevane job", getAEGPHelper()->setupFailure(), err);
    }
    return err;
  }
  vexo_log("Starting RIFX Parse for FrameRates");
  delete m_rqProperties;
  m_rqProperties = new Vexo_RIFXRQProperties(getAEGPHelper()->getFrameRates());
  m_rqProperties->hostVersion = plugin && plugin->hasRelease8Capability() ? 8 : 7;
  char posix[1024] = {0};
  // Nothing has been written yet in the failures below: the host's items
  // stay queued, and the user is told as of the other set-up failures.
  if (PlatformUtilities::CFMToPosix(getAEGPHelper()->getBackupProjectPath(), posix, sizeof posix) != 0) {
    vexo_logError("Unable to convert the saved project's path: %s", getAEGPHelper()->getBackupProjectPath());
    vexoRTFMTellSetupFailure("Ambrel Pro", "the Quevane job",
                             "the path of the project copy \"" + std::string(getAEGPHelper()->getBackupProjectPath()) +
                                 "\" could not be converted",
                             2);
    return 2;
  }
  try {
    m_rqProperties->parse(posix);
  } catch (const std::exception& e) {
    vexo_logError("Unable to read the render queue of the project copy %s: %s", posix, e.what());
    vexoRTFMTellSetupFailure("Ambrel Pro", "the Quevane job",
                             "the render queue of the project copy \"" + std::string(posix) + "\" could not be read (" +
                                 e.what() + ")",
                             2);
    return 2;
  }
  if (m_rqProperties->getRenderQueueItems().size() < size_t(getAEGPHelper()->getNumRQItems())) {
    vexo_logError("The project copy %s holds fewer render items than the host's render queue.", posix);
    vexoRTFMTellSetupFailure("Ambrel Pro", "the Quevane job",
                             "the project copy \"" + std::string(posix) +
                                 "\" holds fewer render items than the After Effects render queue",
                             2);
    return 2;
  }
  adjustFrameValues();
  {
    // How the host names each item's files, from the copy's output formats:
    // an image sequence named without a frame field is queued as one.
    std::vector<long long> frames;
    for (size_t k = 0; k < m_startFrames.size() && k < m_endFrames.size(); ++k)
      frames.push_back((long long)m_endFrames[k] - m_startFrames[k] + 1);
    getAEGPHelper()->learnHostOutputPaths(m_rqProperties->getRenderQueueItems(), frames);
  }
  auto write = std::make_shared<TarkuQuevaneJobAEGPHelper::QueueWrite>();
  err = m_helper->buildQueueItems(write.get(), m_startFrames, m_endFrames, m_layerOffsets, m_outputFrameRates,
                                  m_pulldownPhases, m_xScales, m_yScales, m_fieldOrders, m_displayStartFrames);
  if (err) {
    vexo_logError("Problem getting render queue items onto quevane queue.");
    tellQueueProblem(false, err);
    return err;
  }
  // The write may wait for the queue's lock: it runs on the store thread,
  // and the host's items are let go of (an idle slice, finishHostItemsWrite)
  // only once the queue holds them. A job deleted meanwhile adds nothing.
  auto done = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard<std::mutex> lock(m_hostWriteLock);
    m_hostWrite = write;
    m_hostWriteDone = done;
  }
  TarkuQuevanePostHostItemsWrite(write, done, m_link);
  vexo_log("The host's render items go into the Quevane queue on the store thread.");
  return 0;
}

TarkuQuevaneJob::HostWrite TarkuQuevaneJob::finishHostItemsWrite() {
  std::shared_ptr<TarkuQuevaneJobAEGPHelper::QueueWrite> write;
  {
    std::lock_guard<std::mutex> lock(m_hostWriteLock);
    if (!m_hostWrite) return kNoHostWrite;
    if (!m_hostWriteDone->load()) return kHostWriteWaits;
    write = std::move(m_hostWrite);
    m_hostWrite.reset();
    m_hostWriteDone.reset();
  }
  const int err = m_helper->finishQueueWrite(*write);
  if (err) {
    // Nothing was added and the host keeps its items.
    vexo_logError("Problem getting render queue items onto quevane queue.");
    tellQueueProblem(write->copying, err);
    return kHostWriteFailed;
  }
  if (getAEGPHelper()->isAudioOnlyOutputFound()) {
    historyRow(EVENT_HISTORY_WARNING,
               "An output module must have video output enabled for progress updates to work properly.",
               "Video rendering is used to determine how much of a render has completed. If video output is not "
               "enabled, status updates can not be calculated. The render queue item will still render properly, "
               "however.");
    popup(15, "One or more queued items contains audio only output. Progress will not update properly for that item.",
          "", 0);
  }
  sendReinitialize();
  if (isJobPaused()) sendState(kStatePaused);
  vexo_log("TarkuQuevaneJob::addItemsToThePersistentInformageStore() complete");
  return kHostWriteDone;
}

// ---------------------------------------------------------------------------
// Idle slices (main thread)

int TarkuQuevaneJob::processNextIdleActivity() {
  // The host's items written into the queue on the store thread: the host
  // lets go of them now, and a job that waited for them starts its run.
  const HostWrite written = finishHostItemsWrite();
  if (m_startAfterWrite) {
    if (written == kHostWriteWaits) return IDLE_YIELD;
    m_startAfterWrite = false;
    if (written == kHostWriteFailed) return IDLE_DONE;  // told; nothing started
    startRun();
  }
  if (m_firstIdle) {
    m_firstIdle = false;
    m_numHostItemsQueued = int(m_helper->movedItems().size());
    if (m_moveHostItems && m_numHostItemsQueued == 0) return IDLE_DONE;
    VexoBackgroundProcessManager* m = manager();
    const int n = m ? m->getNumProcesses() : 0;
    {
      std::lock_guard<std::mutex> lock(m_countLock);
      m_numLiveProcesses = n;
    }
    {
      Vexo_MutexLocker lock(m_processStateLock);
      for (int i = 0; i < n; ++i) m_processStates.push_back(RTFM_PROCESS_AVAILABLE);
    }
    determineNumSequenceWorkers();
    if (n <= 1) {
      historyRow(EVENT_HISTORY_ERROR, "Not enough workers to continue Render.", "");
      if (plugin) plugin->enqueueUIManagerEvent(new VexoGenericPopupEvent(static_cast<POPUP_TYPE>(12)));
      m_error = true;
      return IDLE_ABORTED;
    }
    bool found = false;
    if (getAEGPHelper()->doesProjectContainEPSFiles(&found) == 0 && found) {
      popup(2,
            "Encapsulated PostScript (.EPS) or Adobe Illustrator (.ai) footage detected. Ambrel Pro performance may "
            "suffer.",
            "", 0);
      historyRow(EVENT_HISTORY_WARNING, "Performance Alert",
                 "The project is referencing footage that is of Encapsulated PostScript (EPS) format (either .eps or "
                 ".ai files). Use of this format may reduce Ambrel Pro performance");
    }
    m_kickoff = new Vexo_RTFMKickoffThread(this);
    m_kickoffThread = new Vexo_Thread(m_kickoff);
    m_kickoffThread->start();
  }
  runIdleEvents(true);
  if (!m_idleDone) return IDLE_YIELD;
  const int result = m_error ? IDLE_ABORTED : IDLE_DONE;
  runIdleEvents(false);
  return result;
}

// ---------------------------------------------------------------------------
// The job thread

int TarkuQuevaneJob::run() {
  vexo_log("TarkuQuevaneJob::run invoked");
  runWorkLoop();
  vexo_log("TarkuQuevaneJob::run completed");
  return 0;
}

bool TarkuQuevaneJob::waitWhilePaused() {
  bool paused = false;
  {
    Vexo_MutexLocker lock(m_pauseLock);
    paused = m_paused;
  }
  if (paused) {
    vexo_log("Job is paused.. no longer processing events.");
    m_pauseSignal->wait(-1);
    {
      // The next pause starts unsignalled.
      Vexo_MutexLocker lock(m_pauseLock);
      m_pauseSignal->reset();
    }
    if (m_threadStop) return false;
  }
  return true;
}

void TarkuQuevaneJob::logWaitingForWork() { vexo_log("TarkuQuevaneJob waiting for workQueue to get work added to it"); }

int TarkuQuevaneJob::stop() {
  stopWorkLoop();
  {
    Vexo_MutexLocker lock(m_pauseLock);
    const bool was = m_paused;
    m_paused = false;
    if (was) m_pauseSignal->trigger(false);
  }
  addWorkEvent(nullptr);
  return 0;
}

// ---------------------------------------------------------------------------
// Stop and cleanup

void TarkuQuevaneJob::stopJob() {
  if (!enterStopStepsOnce()) return;
  vexo_log("TarkuQuevaneJob::stopJob() - the job stops; nothing more goes to the instances.");
  VexoBackgroundProcessManager* m = manager();
  sendCleanupTo(m ? m->getNumProcesses() : 0, true);
  removeListeners();
  // After an error the partial output of the item being rendered goes. An
  // item only picked keeps its earlier output, one that ended its finished
  // output, and a run ended by the queue files keeps what was rendered:
  // the render itself did not fail.
  const ItemAtStop at = itemAtStop();
  if (m_error && !m_storeFailed && at.unfinished()) {
    std::lock_guard<std::mutex> lock(m_itemLock);
    TarkuQuevaneItem* item = m_queue->getCurrentItem();
    if (item && item->m_queuePosition == at.item)
      m_queue->REALLYdeleteOutputFiles(item);
    else
      vexo_logError("The Quevane item being rendered is no longer the queue's current one; its output is kept.");
  }
  vexo_log("Attempting to stop any external render processes.");
  stopExternalRenderer();
  // The job reports its end once the store work queued before has run, so
  // that its status changes are written when it ends by itself (its last item,
  // an error, Quevane's Stop). The host's Stop does not wait for this: it ends
  // the job at once, and the status changes follow on the store thread.
  std::shared_ptr<TarkuQuevaneJobLink> link = m_link;
  TarkuQuevaneStoreThread::postAfterPendingWrites([link] {
    link->use([](TarkuQuevaneJob* job) {
      if (job) job->stopIdleProcessing();
    });
  });
  if (plugin) plugin->enqueueUIManagerEvent(new VexoTooltipEvent(""));
  vexo_log("TarkuQuevaneJob::stopJob() complete");
}

int TarkuQuevaneJob::cleanup() {
  if (!enterCleanupOnce()) return 0;
  vexo_log("TarkuQuevaneJob::cleanup()");
  vexo_log("Stopping Processing");
  if (m_kickoff) m_kickoff->stop();
  if (m_kickoffThread) m_kickoffThread->waitForCompletion();
  if (m_jobThreadStarted) {
    m_jobThread->stop();
    m_jobThreadStarted = false;
  }
  vexo_log("Processing Stopped");
  removeListeners();
  vexo_log("TarkuQuevaneJob::cleanup() Done");
  return 0;
}

int TarkuQuevaneJob::abortJob() {
  {
    Vexo_MutexLocker lock(m_pauseLock);
    if (m_paused) m_pauseSignal->trigger(false);
  }
  // The item the stop finds rendering is put back or stopped by the user;
  // one only picked, or one that ended, keeps its record. The status change
  // goes to the store thread: the host's Stop never waits for a queue file.
  m_stoppedByUser = true;
  std::shared_ptr<StatusFields> record;
  // The item's names are read only for an item the stop records: a pick
  // under way may hold the item's lock.
  QuevaneNews news;
  if (enterStopOnceAfterSends() && stopRecordsItem(itemAtStop())) {
    news = newsOfItem();
    record = std::make_shared<StatusFields>();
    // Pre-empted by another operation: the restarted job renders the item
    // again from its start.
    const bool put = m_requeue
                         ? snapshotRecord(record.get(), TARKU_QVQ_STATUS_QUEUED, false, -1)
                         : snapshotRecord(record.get(), TARKU_QVQ_STATUS_USER_STOPPED, true, -1);
    if (!put) record.reset();
    if (!m_requeue) news.state = kStateUserStopped;
  }
  news.reload = m_reinitialise;
  if (record || news.state || news.reload) postStoreWork(record, news, nullptr);
  stopJob();
  return 0;
}

// ---------------------------------------------------------------------------
// The current item's records

bool TarkuQuevaneJob::currentItemRef(TarkuQVQItemRef* ref, int64_t* started) {
  {
    std::lock_guard<std::mutex> lock(m_itemLock);
    if (!m_item) return false;
    ref->uid = m_item->uid;
    ref->listId = m_item->position + 1;
    ref->shown = m_item->shown;
  }
  std::lock_guard<std::mutex> lock(m_countLock);
  *started = m_itemStartWallClock;
  return true;
}

bool TarkuQuevaneJob::snapshotRecord(StatusFields* record, const char* status, bool times, int pauseFrames) {
  if (!currentItemRef(&record->ref, &record->started)) return false;
  record->status = status;
  record->times = times;
  if (times) record->duration = itemDurationSeconds();
  record->pauseFrames = pauseFrames;
  return true;
}

TarkuQuevaneJob::QuevaneNews TarkuQuevaneJob::newsOfItem() {
  QuevaneNews news;
  std::lock_guard<std::mutex> lock(m_itemLock);
  if (!m_item) return news;
  news.hasItem = true;
  news.user = m_item->originalProjectPath;
  news.copy = m_item->projectCopyPath;
  news.position = m_item->position;
  return news;
}

namespace {

// Tells the user through the plug-in while it lives (never after its end
// began): a row of kind in the event history and a notice; whether or not
// a job still lives.
void tellThroughPlugin(int kind, const std::string& title, const std::string& text) {
  TarkuQuevaneStoreThread::withPlugin([&](VexoPlugin& p) {
    p.addEventHistory(kind, title.c_str(), text.c_str());
    char* url = p.getEventHistoryURL();
    p.enqueueUIManagerEvent(new VexoGenericPopupEvent(static_cast<POPUP_TYPE>(1), text.c_str(), url ? url : "", 0));
    free(url);
  });
}

// A store step that could not be done.
void tellStoreProblem(const std::string& title, const std::string& text) {
  vexo_logError("%s: %s", title.c_str(), text.c_str());
  tellThroughPlugin(EVENT_HISTORY_ERROR, title, text);
}

// A row of the event history alone, while the plug-in lives.
void historyRowThroughPlugin(int kind, const std::string& title, const std::string& text) {
  if (!TarkuQuevaneStoreThread::withPlugin([&](VexoPlugin& p) { p.addEventHistory(kind, title.c_str(), text.c_str()); }))
    vexo_logError("Event History not reached: [%d] [%s] [%s]", kind, title.c_str(), text.c_str());
}

// Puts a change in this process's journal before the thread that made it
// goes on; its number, 0 when the journal could not take it: that is told
// once (where the user reads of the other store problems), with what it
// puts at risk, and the change goes on in memory alone.
uint64_t journalChange(const std::string& kind, const TarkuQuevaneJournal::Fields& fields) {
  const uint64_t id = TarkuQuevaneJournal::append(kind, fields);
  std::string path, why;
  if (!id && TarkuQuevaneJournal::failureToTell(&path, &why)) {
    static std::atomic<bool> told{false};
    const std::string text = "Ambrel Pro could not keep Quevane's changes in \"" + path + "\": " + why +
                             ". Until it can, a change not yet written to the Quevane queue (an item's end, Send to "
                             "AE's mark of a history row) is lost if After Effects ends before it is written, and a "
                             "finished item may then be rendered again.";
    if (!told.exchange(true))
      tellStoreProblem("Quevane changes could not be kept", text);
    else
      vexo_logError("Quevane changes could not be kept: %s", text.c_str());
  }
  return id;
}

long long fieldNumber(const std::map<std::string, std::string>& fields, const char* key, long long otherwise) {
  auto found = fields.find(key);
  if (found == fields.end() || found->second.empty()) return otherwise;
  char* end = nullptr;
  const long long value = strtoll(found->second.c_str(), &end, 10);
  return end && *end == '\0' ? value : otherwise;
}

std::string fieldText(const std::map<std::string, std::string>& fields, const char* key) {
  auto found = fields.find(key);
  return found == fields.end() ? std::string() : found->second;
}

// A journal held until the changes replayed from it are written, when this
// process's journal could not take them: never let go before, so that the
// file stays for a later start even when the store thread ends first.
void holdUntilWritten(std::shared_ptr<void> source) {
  static std::mutex* lock = new std::mutex();
  static std::vector<std::shared_ptr<void>>* held = new std::vector<std::shared_ptr<void>>();
  std::lock_guard<std::mutex> guard(*lock);
  held->push_back(std::move(source));
}

// How long a pending write waits for a lock before the user is told.
const int64_t kTellWaitAfterMs = 5000;

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A pending write's wait for another process's lock: told once it has lasted
// kTellWaitAfterMs (a row in the event history and a notice), and told
// again once it is written (landed), or when it ends otherwise (ended: the
// failure's own text is the news, nothing more is said of the wait).
struct PendingWait {
  int64_t since = -1;
  bool told = false;
  // what: the pending write, as the user reads it; why: the lock.
  void waits(const std::string& what, const std::string& why) {
    const int64_t now = steadyMs();
    if (since < 0) since = now;
    if (told || now - since < kTellWaitAfterMs) return;
    told = true;
    const std::string text =
        what + " waits: " + why + ". It is kept, and written as soon as that lock is let go.";
    vexo_logWarning("%s", text.c_str());
    tellThroughPlugin(EVENT_HISTORY_WARNING, "Quevane waits for a lock", text);
  }
  // Only once the write succeeded.
  void landed(const std::string& what) {
    if (!told) return;
    told = false;
    const std::string text = what + " is written now: the lock it waited for was let go.";
    vexo_log("%s", text.c_str());
    tellThroughPlugin(EVENT_HISTORY_INFO, "Quevane lock let go", text);
  }
  // The write failed, or found no item: its failure is told by itself.
  void ended() { told = false; }
};

// How long one try of the pick of the next item, or of the write of the
// host's items into the queue, waits for another process's lock. Longer
// waits are told to the user at once (so within 2 s of their start), and
// the try is made again, the store thread's other work running in between,
// until the lock is let go.
const int kToldTryWaitMs = 1000;

// The wait of a pick or a command for a lock another process holds: told
// (a row in the event history and a notice) at its first try that did not
// get the lock, and again when it goes ahead. Never an error: the work
// waits on.
struct ToldWait {
  bool told = false;
  // what: the work, as the user reads it; lock: the lock file's path.
  void waits(const std::string& what, const std::string& lock) {
    if (told) return;
    told = true;
    const std::string text = what + " waits for the lock \"" + lock +
                             "\": another process holds it. It goes ahead as soon as that lock is let go.";
    vexo_logWarning("%s", text.c_str());
    tellThroughPlugin(EVENT_HISTORY_WARNING, "Quevane waits for a lock", text);
  }
  void goesAhead(const std::string& what) {
    if (!told) return;
    told = false;
    const std::string text = what + " goes ahead: the lock it waited for was let go.";
    vexo_log("%s", text.c_str());
    tellThroughPlugin(EVENT_HISTORY_INFO, "Quevane lock let go", text);
  }
};

std::shared_ptr<ToldWait> newToldWait() { return std::make_shared<ToldWait>(); }

const char kHostItemsWhat[] = "The move of the After Effects render items into the Quevane queue";

void postHostItemsWrite(const std::shared_ptr<TarkuQuevaneJobAEGPHelper::QueueWrite>& write,
                        const std::shared_ptr<std::atomic<bool>>& done,
                        const std::shared_ptr<TarkuQuevaneJobLink>& link, const std::shared_ptr<ToldWait>& wait) {
  // Skipped once the plug-in's end began (its job is going; the host keeps
  // its items); the host is woken only while the plug-in lives.
  std::shared_ptr<TarkuQuevanePluginLife> life = TarkuQuevaneStoreThread::pluginLife();
  TarkuQuevaneStoreThread::post([write, done, link, wait, life] {
    {
      PISSLockWaitScope scope(nullptr, kToldTryWaitMs, true);
      TarkuQuevaneJobAEGPHelper::writeQueueItems(write.get(), [link, life] { return !link->alive() || life->ended(); });
    }
    const TarkuQuevaneJobAEGPHelper::Problems& p = write->problems;
    if (write->err && !p.lockNotTaken.empty() && p.lockError == 0 && link->alive() && !life->ended() &&
        !PISSLockWaitScope::givenUpHere()) {
      // Another process holds a lock the write needs: nothing was written
      // and the host keeps its items; tried again.
      wait->waits(kHostItemsWhat, p.lockNotTaken);
      postHostItemsWrite(write, done, link, wait);
      return;
    }
    if (!write->err) wait->goesAhead(kHostItemsWhat);
    done->store(true);
    life->use([](VexoPlugin& p) { p.triggerIdleHook(); });
  });
}

}  // namespace

// A status change's state across its tries: what it writes, where its move
// stands, and what follows it once done.
struct TarkuQuevaneJob::StatusChange {
  StatusFields fields;
  TarkuQVQMove move;
  QuevaneNews news;
  std::function<void(TarkuQuevaneJob*, FinishResult)> then;
  std::shared_ptr<TarkuQuevaneJobLink> link;
  // The journal it was replayed from, when this process's journal could
  // not take it: held until it is written.
  std::shared_ptr<void> source;
  // Replayed from a journal: it may be written already (a kill after its
  // write, before it was taken out), and then nothing is written or told.
  bool replayed = false;
  bool announced = false;
  std::string refused;  // after a try: why no item took it (TarkuQVQRefRefusal)
  bool told = false;  // Quevane's news told and the job's then run
  bool done = false;
  PendingWait wait;
  ~StatusChange() {
    if (source) holdUntilWritten(std::move(source));
  }
};

namespace {

// The item a status change names, for the log and the user: its place when the
// job picked it (0 for the first), or its identifier (a status change
// replayed).
std::string recordItemName(const TarkuQVQItemRef& ref) {
  return ref.listId >= 1 ? std::to_string(ref.listId - 1) : "\"" + ref.uid + "\"";
}

// Whether the history holds the item uid with status already (a replayed
// change written before): kQVQWritten with *there; kQVQLockBusy when the
// history could not be read for a lock.
TarkuQVQStoreOutcome historyHolds(const std::string& uid, const std::string& status, bool* there) {
  *there = false;
  TarkuPISSRenderQueueHistory history;
  std::unique_ptr<TarkuPISSRenderQueueItem> row;
  int listId = -1;
  TarkuQVQRefOutcome met = kQVQRefGone;
  if (!TarkuQVQFindHistoryItem(&history, TarkuQVQItemRef{uid, -1}, &row, &listId, &met)) {
    std::string why;
    return TarkuQVQOutcomeOf(history, "reading the Quevane history", &why);
  }
  *there = row && TarkuQVQGetStatus(row.get()) == status;
  return kQVQWritten;
}

}  // namespace

TarkuQVQStoreOutcome TarkuQuevaneJob::writeStatusChange(StatusChange* k, std::string* why, int until) {
  TarkuQuevaneStoreThread::assertOnStoreThread("A Quevane record's write");
  const StatusFields& r = k->fields;
  k->refused.clear();
  auto change = [r](TarkuPISSRenderQueueItem* stored) {
    TarkuQVQSetString(stored, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_STATUS, r.status.c_str());
    if (r.times) TarkuQVQSetTimeRecords(stored, r.started, r.duration);
    if (r.pauseFrames >= 0) TarkuQVQSetInt(stored, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_PAUSE_FRAMES, r.pauseFrames);
  };
  if (r.end) {
    // Three steps, each holding one file's lock: the status in the queue,
    // a copy in the history, the queue without it.
    k->move.change = change;
    const TarkuQVQStoreOutcome outcome = TarkuQVQMoveToHistory(&k->move, until);
    *why = k->move.why;
    if (outcome == kQVQWritten && k->move.gone) k->refused = k->move.refused;
    return outcome;
  }
  TarkuPISSRenderQueue queue;
  if (!queue.StartTransaction()) return TarkuQVQOutcomeOf(queue, "reading the Quevane queue", why);
  int id = -1;
  TarkuQVQRefOutcome met = kQVQRefGone;
  TarkuPISSRenderQueueItem* stored = TarkuQVQFindItem(&queue, r.ref, &id, &met);
  if (!stored) {
    // Named by its identifier alone: never written into another item.
    k->refused = TarkuQVQRefRefusal(met, std::string(), queue.getPathToQueueFile());
    if (!queue.identitiesGiven() || !queue.Commit()) queue.CloseFileIfOpen();
    return kQVQWritten;
  }
  change(stored);
  if (!queue.Commit()) return TarkuQVQOutcomeOf(queue, "writing the Quevane queue", why);
  return kQVQWritten;
}


bool TarkuQuevaneJob::attemptStatusChange(StatusChange* k, bool queueStepOnly) {
  const StatusFields& r = k->fields;
  const std::string named = recordItemName(r.ref);
  const char* item = named.c_str();
  if (k->done || (queueStepOnly && k->told)) return true;
  if (!k->announced) vexo_log("Recording Quevane item %s: %s.", item, r.status.c_str());
  std::string why;
  TarkuQVQStoreOutcome outcome = writeStatusChange(k, &why, queueStepOnly ? 1 : 3);
  // The user reads the item as Quevane shows it; the log keeps its place.
  const std::string shown = TarkuQVQNameInText(r.ref);
  const std::string what = "The Quevane status change to \"" + r.status + "\" of " + shown;
  // An end whose status is in the queue: Quevane is told, and the job goes
  // on (its next pick, its end); only its move to the history is left.
  auto queueStepTold = [&] {
    if (k->told) return;
    k->told = true;
    vexo_log("The Quevane record of item %s is in the queue: %s; its move to the history follows.", item,
             r.status.c_str());
    tell(k->news);
    if (k->then && k->link) k->link->use([&](TarkuQuevaneJob* job) { k->then(job, kEnded); });
  };
  bool writtenBefore = false;
  if (outcome == kQVQWritten && k->replayed && !k->refused.empty()) {
    // A replayed change whose item left the queue: nothing of it is in the
    // queue, so no pick waits for it; its own try looks whether it was
    // written before (the history holds the item with its status), or is
    // refused as any other.
    if (queueStepOnly) {
      queueStepTold();
      return true;
    }
    outcome = historyHolds(r.ref.uid, r.status, &writtenBefore);
    if (outcome == kQVQLockBusy) why = "another process held the lock of the Quevane history";
  }
  if (outcome == kQVQLockBusy) {
    if (!k->announced)
      vexo_log("The Quevane record of item %s (%s) waits for a lock another process holds (%s); it is kept and "
               "written when the lock comes.",
               item, r.status.c_str(), why.c_str());
    k->announced = true;
    if (r.end && k->move.step >= 1) queueStepTold();
    k->wait.waits(what, why);
    return false;
  }
  if (queueStepOnly && outcome == kQVQWritten && r.end && k->move.step < 3) {
    queueStepTold();
    return true;
  }
  k->done = true;
  k->source.reset();
  FinishResult result = kEnded;
  QuevaneNews told = k->news;
  if (writtenBefore) {
    k->wait.landed(what);
    vexo_log("The Quevane record of item %s was written before: %s.", item, r.status.c_str());
  } else if (outcome == kQVQNotWritten) {
    k->wait.ended();
    const bool finishedInQueue = r.end && k->move.step >= 1;
    if (finishedInQueue) {
      // Its status change is written; only its move is not: it stays in the
      // queue, finished (the next start moves it), and the user is told.
      const std::string text = "The finished Quevane item " + shown +
                               " stays in the Quevane queue: it could not be moved to the history: " + why + ".";
      vexo_logError("%s", text.c_str());
      historyRowThroughPlugin(EVENT_HISTORY_WARNING, "Quevane History", text);
    } else {
      result = kStoreFailed;
      // An end that could not be written is not told as done.
      if (r.end) {
        told.state = 0;
        told.hasStatus = false;
      }
      bool jobTells = false;
      if (k->then && k->link)
        k->link->use([&](TarkuQuevaneJob* job) {
          jobTells = job != nullptr;
          // The job's end of its run says why, with the file.
          if (job) job->m_storeWhy = why;
        });
      if (!jobTells) {
        tellStoreProblem("Quevane queue could not be written",
                         "The status change to \"" + r.status + "\" of the Quevane item " + shown +
                             " could not be written to the Quevane queue: " + why +
                             ". The item keeps its earlier status there.");
      }
    }
  } else if (!k->refused.empty()) {
    // The item it names is not in the queue, or not alone there: nothing
    // is written, and the user is told.
    k->wait.ended();
    if (r.end) {
      told.state = 0;
      told.hasStatus = false;
    }
    tellStoreProblem("Quevane status change not written", "The status change to \"" + r.status +
                                                              "\" of the Quevane item " + shown +
                                                              " was not written: " + k->refused + ".");
  } else {
    k->wait.landed(what);
    vexo_log("The Quevane record of item %s is written: %s.", item, r.status.c_str());
    if (r.end && r.status == TARKU_QVQ_STATUS_DONE) vexo_log("Quevane item %s is done.", item);
  }
  if (!k->told) {
    k->told = true;
    tell(told);
    if (k->then && k->link) k->link->use([&](TarkuQuevaneJob* job) { k->then(job, result); });
  }
  return true;
}

TarkuQuevaneJournal::Fields TarkuQuevaneJob::journalFields(const StatusChange& k) {
  const StatusFields& r = k.fields;
  return {{"uid", r.ref.uid},
          {"status", r.status},
          {"times", r.times ? "1" : "0"},
          {"started", std::to_string(r.started)},
          {"duration", std::to_string(r.duration)},
          {"pause", std::to_string(r.pauseFrames)},
          {"end", r.end ? "1" : "0"},
          {"shown", r.ref.shown}};
}

void TarkuQuevaneJob::keepStatusChange(const std::shared_ptr<StatusChange>& k, uint64_t journalId) {
  TarkuQuevanePendingWrite pending;
  pending.attempt = [k] { return attemptStatusChange(k.get()); };
  pending.journalId = journalId;
  pending.queueStep = [k] { return attemptStatusChange(k.get(), true); };
  TarkuQuevaneStoreThread::keep(std::move(pending));
}

void TarkuQuevaneJob::tell(const QuevaneNews& news) {
  // Only while the plug-in lives: Quevane is reached through it.
  TarkuQuevaneStoreThread::withPlugin([&](VexoPlugin& p) {
    VexoRQProcess* rq = p.getRQProcess();
    if (news.hasItem && news.hasStatus) {
      const StatusValues& v = news.status;
      sendStatusMessage(&p, news.user, news.copy, v.index, v.framesDone, v.totalFrames, v.percent, v.indeterminate,
                        v.elapsedSet, v.elapsed, v.estimate);
    }
    if (news.hasItem && news.state) {
      vexo_log("Telling Quevane: item %d is in state %d.", news.position, news.state);
      VexoProtocolRQItemStateEvent message(0, news.user.c_str(), news.copy.c_str(), news.position, news.state);
      if (rq) rq->sendRQStateEvent(&message);
    }
    if (news.reload) {
      vexo_log("Telling Quevane to reload its queue.");
      VexoProtocolRQReinitializeEvent message(0);
      if (rq) rq->sendRQReinitializeEvent(&message);
    }
  });
}

void TarkuQuevaneJob::postStoreWork(const std::shared_ptr<StatusFields>& fields, const QuevaneNews& news,
                                    std::function<void(TarkuQuevaneJob*, FinishResult)> then) {
  std::shared_ptr<TarkuQuevaneJobLink> link = m_link;
  if (!fields) {
    // News alone: told in order after the pending writes queued before it.
    TarkuQuevaneStoreThread::postAfterPendingWrites([news, then, link] {
      tell(news);
      if (then) link->use([&](TarkuQuevaneJob* job) { then(job, kEnded); });
    });
    return;
  }
  auto k = std::make_shared<StatusChange>();
  k->fields = *fields;
  k->move.ref = fields->ref;
  k->news = news;
  k->then = std::move(then);
  k->link = link;
  // On disk before this thread goes on: a kill or a quit from now on loses
  // nothing of it.
  const uint64_t id = journalChange("record", journalFields(*k));
  keepStatusChange(k, id);
}

namespace {

// How long the first try of Send to AE's mark waits for the history's lock.
const int kMarkFirstWaitMs = 2000;

// Send to AE's mark across its tries.
struct PendingMark {
  TarkuQVQItemRef ref;
  std::string tie;
  std::shared_ptr<void> source;
  bool replayed = false;
  bool announced = false;
  PendingWait wait;
  ~PendingMark() {
    if (source) holdUntilWritten(std::move(source));
  }
};

// One try of the mark: written, busy, or not written. A mark that names
// no item (gone, or never named for sure) is done with, and *refused says
// why: it is not written into any other item. A replayed mark the row
// bears already is not written again (*before).
TarkuQVQStoreOutcome writeMark(const PendingMark& m, std::string* why, std::string* refused, bool* before = nullptr) {
  refused->clear();
  if (before) *before = false;
  TarkuQuevaneStoreThread::assertOnStoreThread("Send to AE's mark");
  TarkuPISSRenderQueueHistory history;
  const std::string tie = m.tie;
  if (m.replayed) {
    std::unique_ptr<TarkuPISSRenderQueueItem> row;
    int listId = -1;
    TarkuQVQRefOutcome met = kQVQRefGone;
    if (!TarkuQVQFindHistoryItem(&history, m.ref, &row, &listId, &met))
      return TarkuQVQOutcomeOf(history, "reading the Quevane history", why);
    int updated = 0;
    if (row && row->GetItem(&updated, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_UPDATED_IN_AE) && updated == 1 &&
        (tie.empty() || TarkuQVQGetString(row.get(), TARKU_QVQ_SECTION_ITEM, Vexo_ProjectNote::kRowTieKey) == tie)) {
      if (before) *before = true;
      return kQVQWritten;
    }
  }
  bool found = false;
  TarkuQVQRefOutcome met = kQVQRefGone;
  if (!TarkuQVQChangeHistoryItem(&history, m.ref,
                                 [&](TarkuPISSRenderQueueItem& mark) {
                                   TarkuQVQSetInt(&mark, TARKU_QVQ_SECTION_DYNAMIC, TARKU_QVQ_KEY_UPDATED_IN_AE, 1);
                                   if (!tie.empty())
                                     TarkuQVQSetString(&mark, TARKU_QVQ_SECTION_ITEM, Vexo_ProjectNote::kRowTieKey,
                                                       tie.c_str());
                                 },
                                 &found, &met))
    return TarkuQVQOutcomeOf(history, "marking the Quevane history row", why);
  if (!found) {
    *refused = TarkuQVQRefRefusal(met, std::string(), history.getPathToQueueFile());
    vexo_logWarning("Send to AE: the history item \"%s\" is not marked: %s.", m.ref.uid.c_str(), refused->c_str());
  }
  return kQVQWritten;
}

TarkuQuevaneJournal::Fields markFields(const TarkuQVQItemRef& ref, const std::string& tie) {
  return {{"uid", ref.uid}, {"tie", tie}, {"shown", ref.shown}};
}

// A later try of a mark kept: written, or told when it cannot be written.
bool attemptPendingMark(PendingMark* m) {
  std::string why, refused;
  bool before = false;
  const TarkuQVQStoreOutcome outcome = writeMark(*m, &why, &refused, &before);
  const std::string what = "Send to AE's mark of " + TarkuQVQNameInText(m->ref) + " in the Quevane history";
  if (outcome == kQVQLockBusy) {
    if (!m->announced)
      vexo_log("Send to AE: the mark of the history item \"%s\" waits for a lock another process holds (%s); it is "
               "kept.",
               m->ref.uid.c_str(), why.c_str());
    m->announced = true;
    m->wait.waits(what, why);
    return false;
  }
  m->source.reset();
  if (outcome == kQVQNotWritten) {
    m->wait.ended();
    tellStoreProblem("Quevane history row could not be marked",
                     "The Quevane history row of an item sent to After Effects could not be marked as updated in "
                     "After Effects: " + why + ". The item is in the project; only the row's mark is missing.");
    return true;
  }
  if (!refused.empty()) {
    m->wait.ended();
    tellStoreProblem("Quevane history row could not be marked",
                     "The Quevane history row of an item sent to After Effects was not marked as updated in After "
                     "Effects: " + refused + ". The item is in the project; only the row's mark is missing.");
    return true;
  }
  m->wait.landed(what);
  if (before)
    vexo_log("Send to AE: the mark of the history item \"%s\" was written before.", m->ref.uid.c_str());
  else
    vexo_log("Send to AE: the mark of the history item \"%s\" is written.", m->ref.uid.c_str());
  return true;
}

void keepMark(const std::shared_ptr<PendingMark>& m, uint64_t journalId) {
  TarkuQuevanePendingWrite pending;
  pending.attempt = [m] { return attemptPendingMark(m.get()); };
  pending.journalId = journalId;
  // The history alone: no pick waits for it.
  pending.queueStep = [] { return true; };
  TarkuQuevaneStoreThread::keep(std::move(pending));
}

}  // namespace

void TarkuQuevaneJob::keepSendToAEMark(const TarkuQVQItemRef& ref, const std::string& tie, uint64_t journalId,
                                       const std::shared_ptr<void>& source) {
  auto m = std::make_shared<PendingMark>();
  m->ref = ref;
  m->tie = tie;
  m->source = source;
  m->replayed = true;
  keepMark(m, journalId);
}

void TarkuQuevanePostSendToAEMark(const TarkuQVQItemRef& ref, const std::string& tie, int index, int aeIndex,
                                  bool success, int showDialog, const std::string& text) {
  // The mark stands in the journal before the host goes on.
  const uint64_t journalId = success ? journalChange("mark", markFields(ref, tie)) : 0;
  // Quevane is answered through the plug-in's life the mark was made in.
  std::shared_ptr<TarkuQuevanePluginLife> life = TarkuQuevaneStoreThread::pluginLife();
  // The first try runs as a task of its own, with the store's whole wait,
  // so that Quevane's answer never waits behind a pending write for another
  // file; a mark that must wait is kept from then on. Once the plug-in's
  // end began the try is left to the next start (the journal holds it).
  TarkuQuevaneStoreThread::post([life, ref, tie, index, aeIndex, success, showDialog, text, journalId] {
    if (life->ended()) return;
    std::string answerText = text;
    if (success) {
      auto m = std::make_shared<PendingMark>();
      m->ref = ref;
      m->tie = tie;
      std::string why, refused;
      TarkuQVQStoreOutcome outcome = kQVQWritten;
      vexo_log("Send to AE: marking the history item \"%s\" as updated in After Effects.", ref.uid.c_str());
      {
        // Quevane waits for the answer: a lock held longer than a moment
        // leaves the mark kept, and the answer says so.
        PISSLockWaitScope scope(nullptr, kMarkFirstWaitMs, true);
        outcome = writeMark(*m, &why, &refused);
      }
      const std::string said = "Ambrel Pro successfully updated AE RQ Item";
      std::string inserted = answerText;
      if (inserted.compare(0, said.size(), said) == 0)
        inserted = "Ambrel Pro inserted the item as AE RQ Item" + inserted.substr(said.size());
      if (outcome == kQVQLockBusy) {
        vexo_log("Send to AE: the mark of the history item \"%s\" waits for a lock another process holds (%s); it "
                 "is kept.",
                 ref.uid.c_str(), why.c_str());
        m->announced = true;
        answerText = inserted + ". Its row in the Quevane history is marked as updated later: " + why + ".";
        keepMark(m, journalId);
      } else {
        TarkuQuevaneJournal::takeOut(journalId);
        if (outcome == kQVQNotWritten) {
          vexo_logError("Send to AE: the mark of the history item \"%s\" could not be written: %s", ref.uid.c_str(),
                        why.c_str());
          answerText = inserted + ". But its row in the Quevane history could not be marked as updated: " + why + ".";
          // Quevane's alert for an inserted item is fixed: the event history
          // and a notice tell the mark that is missing.
          tellStoreProblem("Quevane history row could not be marked", answerText);
        } else if (!refused.empty()) {
          // No row took the mark: never told as marked.
          answerText = inserted + ". But no row of the Quevane history was marked as updated: " + refused + ".";
          tellStoreProblem("Quevane history row could not be marked", answerText);
        } else {
          vexo_log("Send to AE: the mark of the history item \"%s\" is written.", ref.uid.c_str());
        }
      }
    }
    vexo_log("Send to AE: Quevane is answered: %s", answerText.c_str());
    life->use([&](VexoPlugin& p) {
      VexoProtocolRQCopyToAECompleteEvent answer(0, index, aeIndex, success ? 1 : 0, showDialog, answerText.c_str());
      if (VexoRQProcess* rq = p.getRQProcess()) rq->sendRQCopyCompleteEvent(&answer);
    });
  });
}

void TarkuQuevaneStartStoreWork() {
  TarkuQuevaneStoreThread::post([] {
    const int replayed = TarkuQuevaneJob::replayJournals();
    if (replayed) vexo_log("Quevane: %d record(s) from before the last end are written first.", replayed);
    // The sludge goes to the history, a pending write tried again while
    // another process holds a lock. Not journaled: what it moves is in the
    // queue file already, and each of its steps leaves the files as the
    // next start's sludge move takes them up.
    auto announced = std::make_shared<bool>(false);
    auto wait = std::make_shared<PendingWait>();
    const std::string what = "The move of the finished items left in the Quevane queue to the history";
    TarkuQuevanePendingWrite sludge;
    sludge.attempt = [announced, wait, what] {
      std::string why;
      bool busy = false;
      if (TarkuQuevaneQueue::moveLeftOverHistoryItemSludge(&why, &busy)) {
        wait->landed(what);
        return true;
      }
      if (busy) {
        if (!*announced) vexo_log("Quevane: the finished items left in the queue wait for a lock (%s).", why.c_str());
        *announced = true;
        wait->waits(what, why);
        return false;
      }
      wait->ended();
      tellStoreProblem("Quevane queue could not be cleaned up",
                       "The finished items left in the Quevane queue could not be moved to the history: " + why +
                           ". They stay in the queue.");
      return true;
    };
    // It moves finished items, which no pick takes: no pick waits for it.
    sludge.queueStep = [] { return true; };
    TarkuQuevaneStoreThread::keep(std::move(sludge));
  });
}

int TarkuQuevaneJob::replayJournals() {
  TarkuQuevaneStoreThread::assertOnStoreThread("The replay of Quevane's journals");
  int records = 0;
  // Each change once, whichever journals hold it.
  std::set<std::string> seen;
  // What could not be read is told once in a start, naming each file in
  // the log; a file told before in this process is logged only.
  static std::set<std::string>* toldBefore = new std::set<std::string>();
  std::vector<std::string> refusedTexts;
  std::vector<std::string> unreadTexts;
  auto refuse = [&](const std::string& path, const std::string& why) {
    const std::string text = "\"" + path + "\" (records not written before Ambrel Pro ended) is not read: " + why +
                             "; it is left as it is.";
    vexo_logError("Quevane: a journal is not read: %s", text.c_str());
    if (toldBefore->insert(path).second) refusedTexts.push_back(text);
  };
  // Keeps one change; journalId: its number in this process's journal
  // (0: carried there now); source: the journal it came from.
  auto replay = [&](const TarkuQuevaneJournal::Change& c, const std::string& path, uint64_t journalId,
                    const std::shared_ptr<void>& source) {
    if (!seen.insert(c.key()).second) {
      vexo_log("Quevane: a change of \"%s\" stands in another journal too; it is written once.", path.c_str());
      TarkuQuevaneJournal::takeOut(journalId);
      return;
    }
    const bool carried = journalId != 0;
    if (!carried) {
      TarkuQuevaneJournal::Fields fields(c.fields.begin(), c.fields.end());
      journalId = journalChange(c.kind, fields);
    }
    // Held until written only when this process's journal did not take it.
    const std::shared_ptr<void> hold = journalId ? nullptr : source;
    if (c.kind == "record") {
      auto k = std::make_shared<StatusChange>();
      StatusFields& r = k->fields;
      // The item is named by its identifier alone.
      r.ref.uid = fieldText(c.fields, "uid");
      r.status = fieldText(c.fields, "status");
      r.times = fieldNumber(c.fields, "times", 0) != 0;
      r.started = fieldNumber(c.fields, "started", 0);
      r.duration = fieldNumber(c.fields, "duration", 0);
      r.pauseFrames = int(fieldNumber(c.fields, "pause", -1));
      r.end = fieldNumber(c.fields, "end", 0) != 0;
      k->move.ref = r.ref;
      // An older release's journal says where its move stood.
      k->move.step = int(fieldNumber(c.fields, "step", 0));
      k->move.itemText = fieldText(c.fields, "item");
      if (k->move.step > 0 && k->move.itemText.empty()) k->move.step = 0;
      k->news.reload = true;
      k->replayed = true;
      k->source = hold;
      vexo_log("Quevane: replaying the record %s of item %s from \"%s\".", r.status.c_str(),
               recordItemName(r.ref).c_str(), path.c_str());
      keepStatusChange(k, journalId);
      ++records;
    } else if (c.kind == "mark") {
      TarkuQVQItemRef ref;
      ref.uid = fieldText(c.fields, "uid");
      vexo_log("Quevane: replaying Send to AE's mark of the history item \"%s\" from \"%s\".", ref.uid.c_str(),
               path.c_str());
      keepSendToAEMark(ref, fieldText(c.fields, "tie"), journalId, hold);
      ++records;
    } else {
      TarkuQuevaneJournal::takeOut(journalId);
      unreadTexts.push_back("line " + std::to_string(c.line) + " of \"" + path + "\" names no record Ambrel Pro knows");
    }
  };
  // What this process's journal holds and no pending write keeps (an
  // earlier end of the store thread, or an ended process of this number).
  {
    std::string refused;
    const std::string own = TarkuQuevaneJournal::path(int(getpid()));
    for (const TarkuQuevaneJournal::Change& c : TarkuQuevaneJournal::takeLeft(&refused)) replay(c, own, c.id, nullptr);
    if (!refused.empty()) refuse(own, refused);
  }
  for (const std::string& path : TarkuQuevaneJournal::toReplay()) {
    TarkuQuevaneJournal::Read read;
    std::string why;
    const TarkuQuevaneJournal::ReadResult result = TarkuQuevaneJournal::read(path, &read, &why);
    if (result == TarkuQuevaneJournal::kLeft) continue;
    if (result == TarkuQuevaneJournal::kRefused) {
      // Told by its name and why, never by what it holds; left as it is.
      refuse(path, why);
      continue;
    }
    for (int line : read.unreadable)
      unreadTexts.push_back("line " + std::to_string(line) + " of \"" + path + "\" could not be read");
    for (const TarkuQuevaneJournal::Change& c : read.changes) replay(c, path, 0, read.source);
    // The file goes once every change it held stands in this process's
    // journal (or, held, once written).
  }
  if (!refusedTexts.empty()) {
    std::string text = refusedTexts.front();
    if (refusedTexts.size() > 1)
      text = std::to_string(refusedTexts.size()) +
             " files at the names of Quevane's journals (records not written before Ambrel Pro ended) are not read, "
             "and left as they are; the first: " +
             text + " The log \"ambPro2-fg.log\" names each.";
    tellStoreProblem("Quevane records could not be read", text);
  }
  if (!unreadTexts.empty()) {
    std::string text = "The " + unreadTexts.front() + " (records not written before Ambrel Pro ended); it is left out.";
    if (unreadTexts.size() > 1)
      text = std::to_string(unreadTexts.size()) + " lines of Quevane's journals could not be read and are left out; "
             "the first: " + unreadTexts.front() + ".";
    tellStoreProblem("Quevane record could not be read", text);
  }
  return records;
}

void TarkuQuevaneJob::storeFailure(const char* what) {
  std::string text = what;
  if (!m_storeWhy.empty() && !text.empty() && text.back() == '.') {
    // The store's reason: the file and what is wrong with it.
    text.pop_back();
    text += ": " + m_storeWhy + ".";
  }
  vexo_logError("%s The Quevane run ends.", text.c_str());
  m_storeFailed = true;
  errorEvent(-1, 0, text.c_str(), "NONE");
}

// ---------------------------------------------------------------------------
// Item sequencing

void TarkuQuevaneJob::gotoNextRQItem() {
  // A stopping job starts no further item.
  if (m_stopped || m_stoppedByUser) return;
  {
    // The item before ends its render here: a wait of the pick is not its
    // render time.
    std::lock_guard<std::mutex> lock(m_countLock);
    m_itemEndTickMs = tickMs();
  }
  postPick(m_link, std::make_shared<ToldWaitHolder>());
}

namespace {
const char kPickWhat[] = "The pick of the next Quevane item";
}  // namespace

// A holder of the pick's told wait, across its tries.
struct TarkuQuevaneJob::ToldWaitHolder {
  ToldWait wait;
};

void TarkuQuevaneJob::postPick(const std::shared_ptr<TarkuQuevaneJobLink>& link,
                               const std::shared_ptr<ToldWaitHolder>& told) {
  // The queue is read on the store thread (it may wait for the queue's
  // lock), after every pending write queued before (the end of the item
  // before); the job takes the reader then, unless it stopped, its run ended on
  // the queue files, or it was deleted meanwhile. While another process
  // holds the queue's lock, the wait is told and the pick is tried again
  // until the lock is let go, the store thread's other work going on in
  // between; a wait never ends the run.
  // After every pending write kept before it is written: an item whose end is
  // still to be written is never picked again (its output deleted).
  TarkuQuevaneStoreThread::postAfterPendingWrites([link, told] {
    bool wanted = false;
    link->use([&](TarkuQuevaneJob* job) {
      wanted = job && !job->m_stopped && !job->m_stoppedByUser && !job->m_storeFailed;
    });
    if (!wanted) {
      if (told->wait.told) vexo_log("%s is no longer wanted: the Quevane job has stopped.", kPickWhat);
      return;
    }
    TarkuQuevaneStoreThread::assertOnStoreThread("The pick of the next Quevane item");
    TarkuQuevaneQueue* picked = new TarkuQuevaneQueue();
    {
      PISSLockWaitScope scope(nullptr, kToldTryWaitMs, true);
      picked->getNextBackgroundItem(nullptr);
    }
    if (picked->loadFailed() && !picked->busyLock().empty()) {
      const std::string lock = picked->busyLock();
      delete picked;
      // The store thread ends (the plug-in's end): the pick is not made.
      if (PISSLockWaitScope::givenUpHere()) return;
      told->wait.waits(kPickWhat, lock);
      postPick(link, told);
      return;
    }
    told->wait.goesAhead(kPickWhat);
    link->use([&](TarkuQuevaneJob* job) {
      if (!job) return;
      job->startPicked(picked);
      picked = nullptr;
    });
    delete picked;
  });
}

void TarkuQuevaneJob::startPicked(TarkuQuevaneQueue* picked) {
  TarkuQuevaneStoreThread::assertOnStoreThread("The start of a picked Quevane item");
  if (m_stopped || m_stoppedByUser) {
    delete picked;
    return;
  }
  bool first = true;
  const bool loadFailed = picked->loadFailed();
  const std::string loadProblem = picked->loadProblem();
  int previousPosition = -1;
  int framesDone = 0;
  {
    std::lock_guard<std::mutex> lock(m_itemLock);
    previousPosition = m_item ? m_item->position : -1;
    first = !m_handedOut;
    if (picked->getCurrentItem()) m_handedOut = true;
    m_firstItem = first;
    // The reader before keeps its item for an external render that may
    // still name it; the one before that goes.
    delete m_previousQueue;
    m_previousQueue = m_queue;
    m_queue = picked;
  }
  if (!first) {
    int live = 0;
    int64_t start = 0, ended = 0;
    {
      std::lock_guard<std::mutex> lock(m_countLock);
      ++m_itemsRendered;
      live = m_numLiveProcesses;
      framesDone = m_framesDone;
      start = m_itemStartTickMs;
      ended = m_itemEndTickMs;
    }
    vexo_log("Finished rendering: %d", previousPosition);
    sendCleanupTo(live);
    const int64_t elapsed = ended / 1000 - start / 1000;
    const long h = long(elapsed / 3600), mi = long((elapsed - h * 3600) / 60), s = long(elapsed - h * 3600 - mi * 60);
    char title[256], text[256];
    snprintf(title, sizeof title, "Completed Quevane of item %d", previousPosition + 1);
    snprintf(text, sizeof text, "Render of %d frames took %2.2ld:%2.2ld:%2.2ld (hh:mm:ss) to complete.", framesDone, h,
             mi, s);
    historyRow(EVENT_HISTORY_INFO, title, text);
  }

  std::vector<Vexo_RTFMEvent*> events;
  int position = -1;
  int start = 0, end = 0, workers = 0;
  bool sequence = false;
  CurrentItem* chosen = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_itemLock);
    if (TarkuQuevaneItem* next = m_queue->getCurrentItem()) {
      chosen = new CurrentItem();
      chosen->uid = next->m_uid;
      chosen->shown = next->m_shown;
      chosen->position = next->m_queuePosition;
      chosen->originalProjectPath = next->m_originalProjectPath;
      chosen->projectCopyPath = next->m_projectCopyPath;
      chosen->sequence = next->m_sequenceFlag != 0;
      chosen->startFrame = next->m_startFrame;
      chosen->endFrame = next->m_endFrame;
      chosen->pulldownPhase = next->m_pulldownPhase;
      chosen->fieldOrder = next->m_fieldOrder;
      chosen->external = next->m_status == TARKU_QVQ_STATUS_QUEUED_EXTERNAL;
    }
  }
  // The pick: the item becomes the job's current one unless the job has
  // stopped meanwhile. A stop from here until the item's start leaves it
  // as it is: queued, with its earlier output.
  if (chosen && !pickItem(chosen->position)) {
    vexo_log("The job has stopped: Quevane item %d is not picked.", chosen->position);
    delete chosen;
    return;
  }
  const bool hasItem = chosen != nullptr;
  {
    std::lock_guard<std::mutex> lock(m_itemLock);
    delete m_item;
    m_item = chosen;
  }
  if (loadFailed) {
    m_currentPosition = -1;
    // The user learns what failed and why: the file and what is wrong with
    // it, or the write that failed and where.
    if (picked->identitiesNotWritten())
      storeFailure(("The Quevane queue was read, but the identifiers Ambrel Pro gives to its items of an earlier "
                    "release could not be written: " +
                    (loadProblem.empty() ? std::string("the write failed") : loadProblem) +
                    ". No item is picked, and the queue is left as it was.")
                       .c_str());
    else
      storeFailure(("The Quevane queue could not be read whole" +
                    (loadProblem.empty() ? std::string() : ": " + loadProblem) + ".")
                       .c_str());
    return;
  }
  if (!hasItem) {
    char text[256];
    int rendered = 0;
    {
      std::lock_guard<std::mutex> lock(m_countLock);
      rendered = m_itemsRendered;
    }
    m_currentPosition = -1;
    snprintf(text, sizeof text, "%s rendered %d items.", "Ambrel Pro", rendered);
    historyRow(EVENT_HISTORY_INFO, "Quevane Ended", text);
    vexo_log("Quevane: We're finished all Queued Background RQ Items.");
    popup(13, "Ambrel Pro Quevane has completed rendering all items in the render queue.", "", 0);
    addWorkEvent(new Vexo_RTFMRQCompletedEvent(this));
    return;
  }

  bool external = false;
  {
    std::lock_guard<std::mutex> lock(m_itemLock);
    external = m_item->external;
  }
  if (external) {
    startExternalItem();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_itemLock);
    TarkuQuevaneItem* item = m_queue->getCurrentItem();
    position = item->m_queuePosition;
    m_currentPosition = position;
    start = item->m_startFrame;
    end = item->m_endFrame;
    sequence = item->m_sequenceFlag != 0;
    // How the copy's modules name their files (also what a failed render
    // deletes afterwards). A movie is one file at its name: never rendered
    // as a sequence the instances share, whatever its queued flag says.
    learnOutputNumbering(item);
    if (sequence && item->writesMovie(0)) {
      vexo_log("Quevane item %d writes a movie, one file at its name: not rendered as an image sequence.", position);
      sequence = false;
      if (m_item) m_item->sequence = false;
    }
    vexo_log("Starting to render Background Item %d, render item %d of its project", position, item->m_aeRQItemIndex);
    m_projectStartFrameOffset = 0;
    m_compFrameRate = 1.0;
    m_outputFrameRate = 1.0;
    m_pulldownMode = 0;
    const int tcBounds = item->m_tightlyCoupledRanges;
    if (tcBounds > 0) {
      vexo_log("There were Tightly Coupled effects found: %d", tcBounds);
      char* url = plugin ? plugin->getEventHistoryURL() : nullptr;
      char text[1024];
      snprintf(text, sizeof text,
               "%s has detected the use of a temporally dependant effect - performance may be degraded. Please "
               "consult the %s User Guide for further details.",
               "Ambrel Pro", "Ambrel Pro");
      historyRow(EVENT_HISTORY_WARNING, "Performance Alert", text);
      char notice[1024];
      snprintf(notice, sizeof notice, "%s has detected a temporally dependant effect. Performance may be degraded.",
               "Ambrel Pro");
      popup(1, notice, url ? url : "", 0);
      free(url);
    }
    {
      std::lock_guard<std::mutex> counts(m_countLock);
      workers = m_numLiveProcesses - 1;
    }
    if (workers > 1 && tcBounds > 0) workers = 1;
    {
      Vexo_MutexLocker frames(m_frameSetLock);
      delete m_frameSet;
      m_frameSet = new Vexo_RTFMFrameSet(start, end, workers);
    }
    m_pulldownMode = item->m_pulldownPhase;
    m_outputFrameRate = item->m_outputFrameRate;
    m_compFrameRate = item->m_compFrameRate;
    m_projectStartFrameOffset = item->m_projectFrameOffset;
    {
      std::lock_guard<std::mutex> counts(m_countLock);
      resetItemCounters();
      m_estimatedSeconds = 0;
      m_pausedSeconds = 0;
      m_sequenceDone = 0;
      m_itemStartTickMs = tickMs();
      m_itemStartWallClock = int64_t(time(nullptr));
      m_lastStatusUpdateTickMs = m_itemStartTickMs - 10000;
    }
    if (sequence) {
      determineNumSequenceWorkers();
      events.push_back(new TarkuQuevaneSequenceRenderEvent(this, item));
    } else {
      events.push_back(new TarkuQuevaneEncodeTaskSetupEvent(this, first ? 1 : 0, item));
      events.push_back(new TarkuQuevaneRenderEvent(this, item, unsigned(workers), true, unsigned(m_purgeRate.load()),
                                                   -1, -1, -1));
      for (int w = 1; w <= workers; ++w)
        events.push_back(new TarkuQuevaneRenderEvent(this, item, unsigned(w), false, unsigned(m_purgeRate.load()), -1,
                                                     -1, -1));
    }
  }
  // Work an instance cannot be handed now would fail on its first send:
  // the item stays picked, not started, so it keeps its earlier output and
  // its Queued record. An instance that died after its Ready (even before
  // that Ready was read) counts as gone. At the first item of a job that
  // Quevane's Render started the run has started nothing: the job ends
  // without an error and the start request stays with the plug-in, which
  // starts the job again once every instance is Ready. Otherwise the run
  // ends as on the instance's death.
  if (VexoBackgroundProcessManager* m = manager()) {
    for (int i = 0; i < m->getNumProcesses(); ++i) {
      VexoProcess* p = m->getProcess(i);
      if (p && !p->isReadyAndAlive()) {
        for (Vexo_RTFMEvent* e : events) delete e;
        Vexo_ForegroundPlugin* fg = plugin ? dynamic_cast<Vexo_ForegroundPlugin*>(plugin->getWorker()) : nullptr;
        if (first && !m_moveHostItems && fg && !m_stoppedByUser) {
          vexo_log("Background instance %d is not Ready and running: Quevane item %d is not started; the start waits.",
                   i, position);
          fg->keepQuevaneStartAfterJob();
          addWorkEvent(new TarkuQuevaneGUIStopEvent(this));
          return;
        }
        vexo_log("Background instance %d cannot take messages: Quevane item %d is not started.", i, position);
        instanceUnreachable(i);
        return;
      }
    }
  }
  // The start, one step against the stop: the item's earlier output is
  // deleted, its start timed and Quevane told it renders. A stop before it
  // deletes, records and tells nothing of the item.
  VexoTakenFrames taken;
  const bool started = !m_stoppedByUser && startItem(position, [&] {
    PISSLockWaitScope noWait(PISSLockWaitScope::kNoWait, "the Quevane job's stop-lock holder");
    {
      std::lock_guard<std::mutex> lock(m_itemLock);
      TarkuQuevaneItem* item = m_queue->getCurrentItem();
      if (!sequence) {
        m_queue->deleteOutputFiles(item);
      } else if (!item->m_skipExistingFiles) {
        vexo_log("Skip existing files wasn't set. We need to delete files before starting.");
        m_queue->deleteSequenceFiles(item, 0, &taken);
      }
    }
    {
      std::lock_guard<std::mutex> counts(m_countLock);
      m_itemStartTickMs = tickMs();
      m_itemStartWallClock = int64_t(time(nullptr));
      m_lastStatusUpdateTickMs = m_itemStartTickMs - 10000;
    }
    char title[128];
    snprintf(title, sizeof title, "Starting Quevane of item %d", position + 1);
    historyRow(EVENT_HISTORY_INFO, title, "");
    sendState(kStateRendering);
    updateRQGUIStatus(position, 0, 0, end - start + 1, false);
  });
  if (!started) {
    vexo_log("The job has stopped: Quevane item %d is not started; its earlier output is left as it is.", position);
    for (Vexo_RTFMEvent* e : events) delete e;
    return;
  }
  if (taken.count > 0) {
    // The instances would skip those frames and the item would end as done
    // without them: it fails, and the user learns which frame.
    for (Vexo_RTFMEvent* e : events) delete e;
    const std::string text = taken.text("Quevane item " + std::to_string(position + 1));
    historyRow(EVENT_HISTORY_ERROR, "Frame cannot be written", Vexo_HistoryMarkup::format("%s", text.c_str()));
    errorEvent(-1, 12, text.c_str(), "NONE");
    return;
  }
  for (Vexo_RTFMEvent* e : events) m_workQueue->enqueue(e);
  addWorkEvent(nullptr);
}

bool TarkuQuevaneJob::statusValues(int index, int percent, int framesDone, int totalFrames, bool indeterminate,
                                   StatusValues* values) {
  values->index = index;
  values->percent = percent;
  values->framesDone = framesDone;
  values->totalFrames = totalFrames;
  values->indeterminate = indeterminate;
  std::lock_guard<std::mutex> lock(m_countLock);
  const int64_t now = tickMs();
  const int64_t elapsed64 = now / 1000 - m_itemStartTickMs / 1000 - m_pausedSeconds;
  const int64_t sinceLast = now / 1000 - m_lastStatusUpdateTickMs / 1000;
  if (!(percent > m_lastPercent || sinceLast > 4 || percent > 99)) return false;
  const int elapsed = elapsed64 < 0 ? 0 : (elapsed64 > 2000000000 ? 2000000000 : int(elapsed64));
  values->elapsed = elapsed;
  values->elapsedSet = percent != 0;
  if (elapsed > 0 && percent > 0) m_estimatedSeconds = tarkuQuevaneEstimate(percent, elapsed);
  values->estimate = -1;
  if (m_estimatedSeconds != 0) values->estimate = m_estimatedSeconds;
  if (percent > 99) values->estimate = 0;
  m_lastStatusUpdateTickMs = now;
  return true;
}

namespace {

// Sends a status message to Quevane and the tooltip that goes with it.
void sendStatusMessage(VexoPlugin* to, const std::string& user, const std::string& copy, int index, int framesDone,
                       int total, int percent, bool indeterminate, bool elapsedSet, int elapsed, int estimate) {
  VexoProtocolRQItemStatusEvent message(0, user.c_str(), copy.c_str(), index, framesDone, total, percent, 0, -1,
                                        indeterminate);
  vexo_log("Update RQGUI Status.");
  if (elapsedSet) message.SecondsElapsed = elapsed;
  message.EstimatedSecondsToCompletion = estimate;
  vexo_log("Sending Status update to RQ GUI. Elapsed Time = %d. Time Remaining = %d", elapsed, estimate);
  if (VexoRQProcess* rq = to ? to->getRQProcess() : nullptr) rq->sendRQStatusEvent(&message);
  char tip[128] = {0};
  if (percent >= 1 && percent <= 99) snprintf(tip, sizeof tip, "Quevane Item: %d\nComplete: %d%%", index, percent);
  if (to) to->enqueueUIManagerEvent(new VexoTooltipEvent(tip));
}

}  // namespace

void TarkuQuevaneJob::updateRQGUIStatus(int index, int percent, int framesDone, int totalFrames, bool indeterminate) {
  std::string user, copy;
  {
    std::lock_guard<std::mutex> lock(m_itemLock);
    if (m_item) {
      user = m_item->originalProjectPath;
      copy = m_item->projectCopyPath;
    }
  }
  StatusValues v;
  if (!statusValues(index, percent, framesDone, totalFrames, indeterminate, &v)) return;
  sendStatusMessage(plugin, user, copy, v.index, v.framesDone, v.totalFrames, v.percent, v.indeterminate, v.elapsedSet,
                    v.elapsed, v.estimate);
}

void TarkuQuevaneJob::reportProgress(bool sequence) {
  int framesDone = 0, total = 1, position = -1;
  if (!itemUnfinished()) return;
  {
    std::lock_guard<std::mutex> itemLock(m_itemLock);
    if (!m_item) return;
    position = m_item->position;
    total = tarkuQuevaneTotalFrames(m_item->startFrame, m_item->endFrame, m_item->pulldownPhase, m_item->fieldOrder,
                                    sequence);
  }
  {
    std::lock_guard<std::mutex> counts(m_countLock);
    framesDone = ++m_framesDone;
  }
  const int percent = tarkuQuevanePercent(framesDone, total);
  vexo_log(sequence ? "SEQUENCE PERCENT DONE:[%d] %d of %d\n" : "MOVIE PERCENT DONE:[%d] %d of %d\n", percent,
           framesDone, total);
  if (percent <= 99) {
    updateRQGUIStatus(position, percent, framesDone, total, false);
    std::lock_guard<std::mutex> counts(m_countLock);
    if (percent > m_lastPercent) m_lastPercent = percent;
  }
}

bool TarkuQuevaneJob::endCurrentItem() {
  int position = -1, n = 1;
  {
    std::lock_guard<std::mutex> lock(m_itemLock);
    if (!m_item) return false;
    position = m_item->position;
    n = m_item->endFrame - m_item->startFrame + 1;
  }
  // A late or second end (after a stop or an error) changes nothing and
  // starts no further item. The end is marked under the stop lock; its
  // status change, its move to the history and Quevane's news follow on the
  // store thread: a stop that comes after the mark finds the item done and
  // leaves its output and its record alone.
  return endItem(position, [&] {
    recordEnd(position, TARKU_QVQ_STATUS_DONE, n, n,
              "The end of a Quevane item could not be written to the Quevane queue.");
  });
}

void TarkuQuevaneJob::recordEnd(int position, const char* status, int framesDone, int total, const char* failure) {
  auto record = std::make_shared<StatusFields>();
  if (!snapshotRecord(record.get(), status, true, -1)) return;
  record->end = true;
  QuevaneNews news = newsOfItem();
  news.state = kStateCompleted;
  news.hasStatus = statusValues(position, 100, framesDone, total, false, &news.status);
  const std::string what = failure;
  // The next item's pick, queued after this by the caller, finds the run
  // ended when the status change could not be written (m_storeFailed).
  postStoreWork(record, news, [what](TarkuQuevaneJob* job, FinishResult result) {
    if (job && result == kStoreFailed) job->storeFailure(what.c_str());
  });
}

void TarkuQuevaneJob::itemDone(const char* projectPath) {
  setEncoderProjPath(projectPath);
  gotoNextRQItem();
}

void TarkuQuevaneJob::errorEvent(int instance, int code, const char* text, const char* path) {
  {
    Vexo_MutexLocker lock(m_pauseLock);
    // The job thread runs its queue once so that the error is handled.
    if (m_paused) m_pauseSignal->trigger(false);
  }
  addWorkEvent(new TarkuQuevaneErrorEvent(this, instance, code, text, path));
}

void TarkuQuevaneJob::pause() {
  vexo_log("Received a Pause request from the GUI.");
  if (m_threadStop) return;
  QuevaneNews news = newsOfItem();
  news.state = kStatePaused;
  // Taken only before the stop, in one step with it: its status change is
  // queued before any status change of the stop.
  const bool taken = runUnlessStopped([&](bool unfinished) {
    PISSLockWaitScope noWait(PISSLockWaitScope::kNoWait, "the Quevane job's stop-lock holder");
    {
      Vexo_MutexLocker lock(m_pauseLock);
      m_paused = true;
    }
    int frames = 0;
    {
      std::lock_guard<std::mutex> lock(m_countLock);
      m_pauseStartTickMs = tickMs();
      frames = m_framesDone;
    }
    auto record = std::make_shared<StatusFields>();
    if (!unfinished || !snapshotRecord(record.get(), TARKU_QVQ_STATUS_PAUSED, false, frames)) record.reset();
    postStoreWork(record, news, nullptr);
  });
  if (!taken) {
    refusedOnceStopped("Pause");
    return;
  }
  if (sequenceFileRender()) {
    // Under the send lock, and never once the job has stopped: nothing goes
    // to the instances after the stop's Cleanup.
    Vexo_MutexLocker sending(m_sendLock);
    VexoBackgroundProcessManager* m = m_stopped ? nullptr : manager();
    for (int i = 0; m && i < m_numSequenceWorkers; ++i) {
      VexoProtocolPauseEvent message(i);
      m->sendPauseEvent(i, &message);
    }
  }
}

void TarkuQuevaneJob::resume(bool fromStart) {
  if (!fromStart) {
    vexo_log("Received a Resume request from the GUI.");
    if (!isJobPaused()) {
      vexo_logError("Received a Resume request when we're not paused. Ignoring.");
      return;
    }
  }
  QuevaneNews news = newsOfItem();
  news.state = kStateRendering;
  const bool taken = runUnlessStopped([&](bool unfinished) {
    PISSLockWaitScope noWait(PISSLockWaitScope::kNoWait, "the Quevane job's stop-lock holder");
    {
      Vexo_MutexLocker lock(m_pauseLock);
      m_paused = false;
      m_pauseSignal->trigger(false);
    }
    {
      std::lock_guard<std::mutex> lock(m_countLock);
      m_pausedSeconds += tickMs() / 1000 - m_pauseStartTickMs / 1000;
    }
    auto record = std::make_shared<StatusFields>();
    if (!unfinished || !snapshotRecord(record.get(), TARKU_QVQ_STATUS_RENDERING, false, -1)) record.reset();
    postStoreWork(record, news, nullptr);
  });
  if (!taken) {
    refusedOnceStopped(fromStart ? "Start" : "Continue");
    return;
  }
  if (sequenceFileRender()) {
    // Under the send lock, and never once the job has stopped: nothing goes
    // to the instances after the stop's Cleanup.
    Vexo_MutexLocker sending(m_sendLock);
    VexoBackgroundProcessManager* m = m_stopped ? nullptr : manager();
    for (int i = 0; m && i < m_numSequenceWorkers; ++i) {
      VexoProtocolResumeEvent message(i);
      m->sendResumeEvent(i, &message);
    }
  }
}

bool TarkuQuevaneJob::refusedOnceStopped(const char* request) {
  if (!m_stopped && !m_stoppedByUser) return false;
  vexo_log("The job has stopped: Quevane's %s changes nothing.", request);
  return true;
}

void TarkuQuevaneJob::stopRequest() {
  vexo_log("GUI is telling us to stop.");
  m_stoppedByUser = true;
  // The item the stop finds rendering is stopped by the user; one only
  // picked, or one that ended meanwhile, keeps its record. The status change
  // and its move to the history are the store thread's.
  if (enterStopOnceAfterSends() && stopRecordsItem(itemAtStop())) {
    auto record = std::make_shared<StatusFields>();
    if (snapshotRecord(record.get(), TARKU_QVQ_STATUS_USER_STOPPED, true, -1)) {
      record->end = true;
      QuevaneNews news = newsOfItem();
      news.state = kStateUserStopped;
      // A job gone meanwhile: the status change tells the user itself.
      postStoreWork(record, news, [](TarkuQuevaneJob* job, FinishResult result) {
        if (result == kStoreFailed && job)
          job->storeFailure("The stop of a Quevane item could not be written to the Quevane queue.");
      });
    }
  }
  {
    Vexo_MutexLocker lock(m_pauseLock);
    const bool was = m_paused;
    m_paused = false;
    if (was) m_pauseSignal->trigger(false);
  }
  m_workQueue->flush();
  // Queued after the flush; it runs once the job has stopped.
  addWorkEvent(new TarkuQuevaneGUIStopEvent(this));
}

void TarkuQuevaneJob::handleError(int instance, int code, const char* text, const char* path) {
  if (m_error) {
    vexo_log("We received an error but have already received one. Ignoring.");
    return;
  }
  vexo_log("Processing an error event.");
  vexo_log("Error Received From[%d]:[%d]-%s", instance, code, text ? text : "");
  if (code == -9999) return;
  if (m_stopped && !m_storeFailed) {
    // The instances answer the stop's Cleanup; that is no failure.
    vexo_log("The job is stopping; the error is not handled.");
    return;
  }
  setError(true);
  char* url = plugin ? plugin->getEventHistoryURL() : nullptr;
  if (m_storeFailed && instance < 0 && text && *text) {
    // The queue files stopped the run: the user reads what failed and
    // where, never a generic internal error.
    historyRow(EVENT_HISTORY_ERROR, "Quevane run ended", text);
    popup(0, (std::string(text) + " Ambrel Pro Quevane will not continue.").c_str(), url ? url : "", 44);
  } else {
    // The same title and detail as every render job's error row.
    Vexo_RTFMErrorEvent texts(this, instance, code, text, path);
    const std::string title = texts.title();
    const Vexo_HistoryMarkup detail = texts.text();
    historyRow(EVENT_HISTORY_ERROR, title.c_str(), detail);
    popup(0, "A problem has occurred. Ambrel Pro Quevane will not continue.", url ? url : "", 44);
  }
  free(url);
  // Only the item the error found rendering failed; one that ended before
  // it keeps its end and its output. Quevane reloads once the status
  // change is written.
  std::shared_ptr<StatusFields> record;
  QuevaneNews news;
  if (enterStopOnceAfterSends()) {
    const ItemAtStop at = itemAtStop();
    if (stopRecordsItem(at)) {
      news = newsOfItem();
      record = std::make_shared<StatusFields>();
      if (snapshotRecord(record.get(), TARKU_QVQ_STATUS_ERROR, true, -1)) {
        record->end = true;
        news.state = kStateFailed;
      } else {
        record.reset();
      }
    } else if (at.item >= 0) {
      vexo_log("Quevane item %ld was %s before the error: it is left as it is.", at.item,
               at.stage == kItemEnded ? "done" : "not started");
    }
  }
  news.reload = true;
  postStoreWork(record, news, nullptr);
  stopJob();
}

// ---------------------------------------------------------------------------
// Messages (pipe reader threads)

void TarkuQuevaneJob::notify(VexoIPCEvent* message) {
  if (!message) return;
  dispatchReply(message);
  delete message;
}

void TarkuQuevaneJob::lastSequenceWorkerDone(const char* projectPath) { itemDone(projectPath); }

void TarkuQuevaneJob::onFrameEncodeAccepted(int i, VexoProtocolFrameEncodeAcceptedEvent* accepted) {
  reportProgress(false);
  if (accepted->FrameNumber == getEndFrame())
    vexo_log("Movie Render Should be done soon. RQItem[%ld]. Waiting for EncodeTaskDoneEvent.",
             long(m_currentPosition));
  if (moreFrames()) {
    std::lock_guard<std::mutex> lock(m_itemLock);
    addWorkEvent(new TarkuQuevaneRenderEvent(this, m_queue->getCurrentItem(), unsigned(accepted->Worker), false,
                                             unsigned(m_purgeRate.load()), -1, -1, -1));
  }
}

void TarkuQuevaneJob::onFrameEncoding(int i, VexoProtocolFrameEncodingEvent* encoding) {
  if (sequenceFileRender()) reportProgress(true);
}

void TarkuQuevaneJob::onFrameEncodeTaskDone(int i, VexoProtocolFrameEncodeTaskDoneEvent* done) {
  if (!endCurrentItem()) {
    vexo_log("The EncoderWorker is done RQ Item %d, but the item had ended or the job stopped.",
             int(done->RenderQueueIndex));
    setEncoderProjPath(done->ProjectFilePath);
    return;
  }
  vexo_log("The EncoderWorker is telling me that it is done RQ Item %d. Moving to next item.",
           int(done->RenderQueueIndex));
  itemDone(done->ProjectFilePath);
}

void TarkuQuevaneJob::onOtherMessage(VexoIPCEvent* message) {
  switch (message->eventType) {
    // Once the job has stopped, Pause, Continue and Start change nothing
    // and tell Quevane nothing.
    case kVexoProtocolPauseRQReqEvent:
      if (!refusedOnceStopped("Pause")) pause();
      break;
    case kVexoProtocolResumeRQReqEvent:
      if (!refusedOnceStopped("Continue")) resume(false);
      break;
    case kVexoProtocolStartRQReqEvent:
      vexo_log("Received a Start request from the GUI.");
      if (refusedOnceStopped("Start")) {
      } else if (!isJobPaused()) {
        vexo_log("Ignoring Start request.");
      } else {
        vexo_log("Received Start while Paused. Treating as a Resume.");
        resume(true);
      }
      break;
    case kVexoProtocolStopRQReqEvent:
      stopRequest();
      break;
    default:
      Vexo_RenderJobSkeleton::onOtherMessage(message);
      break;
  }
}

// ---------------------------------------------------------------------------
// External items

void TarkuQuevaneJob::startExternalItem() {
  historyRow(EVENT_HISTORY_INFO, "External Render Started", "---");
  vexo_logDev("Found an external render.");
  TarkuQuevaneItem* item = nullptr;
  int position = -1, start = 0, end = 0;
  {
    std::lock_guard<std::mutex> lock(m_itemLock);
    item = m_queue->getCurrentItem();
    position = item->m_queuePosition;
    start = item->m_startFrame;
    end = item->m_endFrame;
  }
  m_currentPosition = position;
  vexo_log("Starting to render Background Item %d", position);
  {
    Vexo_MutexLocker frames(m_frameSetLock);
    delete m_frameSet;
    m_frameSet = nullptr;
  }
  m_projectStartFrameOffset = 0;
  m_compFrameRate = 1.0;
  m_outputFrameRate = 1.0;
  m_pulldownMode = 0;
  {
    std::lock_guard<std::mutex> counts(m_countLock);
    resetItemCounters();
    m_estimatedSeconds = 0;
    m_pausedSeconds = 0;
    m_itemStartTickMs = tickMs();
    m_itemStartWallClock = int64_t(time(nullptr));
    m_lastStatusUpdateTickMs = m_itemStartTickMs - 10000;
  }
  // An item without a frame range has no total: its progress is
  // indeterminate.
  const bool noRange = start < 0 || end <= 0 || end < start;
  const bool started = !m_stoppedByUser && startItem(position, [&] {
    PISSLockWaitScope noWait(PISSLockWaitScope::kNoWait, "the Quevane job's stop-lock holder");
    char title[128];
    snprintf(title, sizeof title, "Starting Quevane of item %d", position + 1);
    historyRow(EVENT_HISTORY_INFO, title, "");
    sendState(kStateRendering);
    updateRQGUIStatus(position, 0, 0, noRange ? 0 : end - start + 1, noRange);
  });
  if (!started) return;
  vexo_logDev("Kicking off an external render.");
  m_workQueue->enqueue(new TarkuExternalQuevaneEvent(this, static_cast<TarkuExternalQuevaneItem*>(item), this));
  addWorkEvent(nullptr);
}

void TarkuQuevaneJob::stopExternalRenderer() {
  if (!plugin) return;
  if (TarkuExternalRenderer* renderer = plugin->getExternalRenderer()) {
    renderer->stopRender();
    plugin->setExternalRenderer(nullptr);
  }
}

void TarkuQuevaneJob::onExternalRenderStatusUpdate(int startFrame, int frame, int endFrame, long, long) {
  vexo_logDev("in external render status update handler.- calling updateRQGUIStatus ");
  const TarkuExternalProgress p = tarkuQuevaneExternalProgress(startFrame, frame, endFrame);
  vexo_logDev("onExternalRenderStatusUpdate: pDone-> %d S:%d E:%d", p.percent, startFrame, endFrame);
  if (m_stoppedByUser || !itemUnfinished()) return;
  int position = -1;
  {
    std::lock_guard<std::mutex> lock(m_itemLock);
    if (!m_item) return;
    position = m_item->position;
  }
  {
    std::lock_guard<std::mutex> counts(m_countLock);
    m_framesDone = p.framesDone;
  }
  updateRQGUIStatus(position, p.percent, p.framesDone, p.total, p.indeterminate);
  std::lock_guard<std::mutex> counts(m_countLock);
  if (p.percent > m_lastPercent && p.percent <= 99) m_lastPercent = p.percent;
}

void TarkuQuevaneJob::onExternalRenderCompleted(bool success) {
  vexo_log("TarkuQuevaneJob::onExternalRenderCompleted.");
  int position = -1;
  {
    std::lock_guard<std::mutex> lock(m_itemLock);
    position = m_item ? m_item->position : -1;
  }
  // A render that ended after a stop, an error or a pre-emption had already
  // ended the item changes no record and starts no further item. The
  // status change follows on the store thread, then the next item.
  const bool ended = !m_stoppedByUser && endItem(position, [&] {
    recordEnd(position, success ? TARKU_QVQ_STATUS_DONE : TARKU_QVQ_STATUS_ERROR, 1, 1,
              "The end of an external Quevane item could not be written to the Quevane queue.");
  });
  if (ended) {
    gotoNextRQItem();
    return;
  }
  vexo_logDev("TarkuQuevaneJob: skip on External render.");
  VexoProtocolRQItemStateEvent message(0, "RESET", "RESET", -1, kStateUserStopped);
  if (VexoRQProcess* rq = quevane()) rq->sendRQStateEvent(&message);
}
