#include "AppController.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "QuevaneStartup.h"
#include "TarkuPISSRenderQueue.h"
#include "TarkuQuevaneRecords.h"
#include "VexoIfMac.h"
#include "VexoIPCEvent.h"
#include "VexoProtocolEvents.h"
#include "VexoQuevaneEvents.h"
#include "Vexo_Logging.h"

namespace {

// The states of "RQItemStateChange" this controller acts on.
enum { kStateRendering = 1, kStateUserStopped = 2, kStateFailed = 3, kStatePaused = 4, kStateCompleted = 5 };

// The row's composition name, or empty.
std::string compOf(const RQItemNode* node) {
  const std::string* comp = node ? node->getCompositionName() : nullptr;
  return comp ? *comp : std::string();
}

// Sentences, each ended with a full stop, in one text.
std::string joinSentences(const std::vector<std::string>& sentences) {
  std::string out;
  for (const std::string& s : sentences) out += (out.empty() ? "" : " ") + s + ".";
  return out;
}

// What Clear does, for the alerts that name it: it reads neither file and
// empties both (clearQueue).
const char kClearEmptiesBoth[] =
    "Clear empties both the queue and the whole history without reading them: every queued and finished item "
    "is deleted.";


// What a change of the queue the window asked for came to.
struct QueueChange {
  std::string problem;               // the store's failure, for the user
  std::vector<std::string> refused;  // rows that named no item for sure
};

// One try of a change of the queue: a fresh load under the queue's lock,
// with every item named by its identifier, then edit, then the commit. A
// lock another process holds makes the try busy. edit says whether it
// changed anything; when it did not, the queue is written only for the
// identifiers the load gave, so that the list shown again names them.
QuevaneStoreQueue::Try tryQueueChange(QueueChange* result, const std::function<bool(TarkuPISSRenderQueue&)>& edit) {
  *result = QueueChange();
  TarkuPISSRenderQueue queue;
  queue.identifyEveryItem();
  if (!queue.StartTransaction()) {
    const std::string busy = QuevaneStoreQueue::lockHeldByAnother(queue);
    if (!busy.empty()) return QuevaneStoreQueue::Try::busy(busy);
    result->problem = QuevaneStoreProblem(queue, "read");
    return QuevaneStoreQueue::Try::finished();
  }
  if (!edit(queue) && !queue.identitiesGiven()) {
    queue.CloseFileIfOpen();
    return QuevaneStoreQueue::Try::finished();
  }
  if (!queue.Commit()) {
    const std::string busy = QuevaneStoreQueue::lockHeldByAnother(queue);
    if (!busy.empty()) return QuevaneStoreQueue::Try::busy(busy);
    result->problem = QuevaneStoreProblem(queue, "written");
  }
  return QuevaneStoreQueue::Try::finished();
}

}  // namespace

AppController::AppController(QueueView* view, QuevaneMainThread* mainThread, VexoIfMac* vexoIf,
                             QuevaneStoreQueue* store)
    : m_view(view), m_mainThread(mainThread), m_vexoIf(vexoIf), m_store(store) {
  if (!m_store) {
    m_ownStore = std::make_unique<QuevaneStoreThread>(mainThread);
    m_store = m_ownStore.get();
  }
  m_store->setWaitListener([this](const std::string& lock) { showStoreWait(lock); });
}

AppController::~AppController() {
  m_ownStore.reset();
  m_windowNotifyThread.stop();
  if (m_vexoIf && m_vexoIf->getController() == this) m_vexoIf->setController(nullptr);
}

void AppController::awakeFromNib(const std::string& wakeUpFile) {
  m_nViewRQItemNodeID = -1;
  m_activeRQItemNode.reset();
  m_dropInfo.reset();
  m_bRendering = m_bPaused = m_bPauseLock = m_bForcePauseBeforeReordering = m_bInReorderingState = false;
  m_bShowsContinue = false;
  m_bDockFeedback = true;
  m_RQItemsDataSource.setReorderAction([this](const RQItemDropInfo& info) { reorderQueuedItems(info); });
  m_rowIcon = QuevaneHostVersionIcon(QuevaneHostVersionFilePath());
  if (m_vexoIf) m_vexoIf->setController(this);
  if (!wakeUpFile.empty()) m_windowNotifyThread.start(wakeUpFile, [this] { wakeUpRequested(); });
  m_view->hideApplication();
  setButtonToShowStop(false);
}

// --- hand-over to the main thread ---------------------------------------------

void AppController::eventAddedToIPCQueue() {
  m_mainThread->post([this] { checkIPCMsgQueue(); });
}

void AppController::wakeUpRequested() {
  // One posted function keeps the pair in order: unhide, then reload.
  m_mainThread->post([this] {
    m_view->unhideApplication();
    onIPCInitialize();
  });
}

// --- messages -------------------------------------------------------------------

void AppController::checkIPCMsgQueue() {
  if (!m_vexoIf) return;
  VexoPriorityQueue* queue = m_vexoIf->getQueue();
  while (!queue->isEmpty()) {
    VexoEvent* next = queue->nextEvent();
    if (!next) break;
    handleMessage(static_cast<VexoIPCEvent*>(next));
    delete next;
  }
}

void AppController::handleMessage(VexoIPCEvent* event) {
  switch (event->eventType) {
    case kVexoProtocolRQReinitializeEvent:
      vexo_log("IPC initiailize");
      onIPCInitialize();
      break;
    case kVexoProtocolRQItemStateEvent:
      switch (static_cast<VexoProtocolRQItemStateEvent*>(event)->State) {
        case kStateRendering: onIPCStateChange_Rendering(); break;
        case kStateUserStopped: onIPCStopRenderQueue(); break;
        case kStateFailed: onIPCStateChange_Failed(); break;
        case kStatePaused: onIPCPauseRenderQueue(); break;
        case kStateCompleted: onIPCStateChange_Completed(); break;
        default: break;
      }
      break;
    case kVexoProtocolRQItemStatusEvent: {
      auto* status = static_cast<VexoProtocolRQItemStatusEvent*>(event);
      if (status->Indeterminate) {
        if (!m_view->isProgressAnimating()) {
          fprintf(stderr, "Starting processing animation.\n");
          m_view->startProcessingAnimation();
        }
        updateProgressInfo(-1, 0, status->FramesDone, status->SecondsElapsed, status->EstimatedSecondsToCompletion,
                           status->RQItemIndex);
      } else {
        updateProgressInfo(status->TotalFrames, 0, status->FramesDone, status->SecondsElapsed,
                           status->EstimatedSecondsToCompletion, status->RQItemIndex);
      }
      break;
    }
    case kVexoProtocolRQCopyToAECompleteEvent: {
      auto* result = static_cast<VexoProtocolRQCopyToAECompleteEvent*>(event);
      m_view->raiseWindow();
      if (result->CopySuccess == 1) {
        m_view->runAlert({"Your project information has been synchronized with After Effects",
                          "The information from the quevane rendering session has been inserted into the selected "
                          "project",
                          {"Ok"}});
      } else if (result->ShowDialog == 1) {
        m_view->runAlert({"Ambrel Pro could not update your original AE project",
                          result->ExtraInfo ? result->ExtraInfo : "",
                          {"Ok"}});
      }
      break;
    }
    case kTarkuProtocolAddToQVQCompleteEvent:
      onIPCInitialize();
      break;
    default:
      break;  // Suicide, ProtocolViolation and anything else: no effect
  }
}

void AppController::resetProgress() {
  m_dockProgress = DockProgress();
  m_view->stopProcessingAnimation();
  m_view->setProgress(0, 1, 0);
}

void AppController::onIPCInitialize() {
  reloadQueueData();
  reloadHistoryData(false);
  updateViews();
  m_view->deselectAllQueueRows();
  setButtonToShowPause(m_bRendering && !m_bPaused);
  m_view->stopProcessingAnimation();
  displayQVQWindow();
}

void AppController::onIPCStateChange_Rendering() {
  vexo_log("STATE CHANGE RENDERING");
  m_bForcePauseBeforeReordering = true;
  m_bRendering = true;
  m_dockProgress = DockProgress();
  m_bPaused = false;
  m_bPauseLock = false;
  setButtonToShowPause(true);
  reloadQueueData();
  updateViews();
  setButtonToShowStop(true);
}

void AppController::onIPCStateChange_Completed() {
  vexo_log("** STATE CHANGE COMPLETED **");
  if (m_activeRQItemNode && m_activeRQItemNode->getUniqueID() == m_nViewRQItemNodeID) resetRQDetailView();
  m_bForcePauseBeforeReordering = m_bRendering = m_bPaused = false;
  setButtonToShowStop(false);
  reloadQueueData();
  reloadHistoryData(false);
  resetProgress();
  updateViews();
  m_view->redrawStatusArea();
  if (m_bDockFeedback) m_view->resetDockIcon();
}

void AppController::onIPCStopRenderQueue() {
  setButtonToShowPause(false);
  vexo_log("** STATE CHANGE USER STOPPED (reusing completed functionality) **");
  onIPCStateChange_Completed();
}

void AppController::onIPCStateChange_Failed() {
  vexo_log("State changed to render failed");
  vexo_log("** STATE CHANGE COMPLETED **");
  if (m_activeRQItemNode && m_activeRQItemNode->getUniqueID() == m_nViewRQItemNodeID) resetRQDetailView();
  m_bForcePauseBeforeReordering = m_bRendering = false;
  reloadQueueData();
  reloadHistoryData(false);
  resetProgress();
  setButtonToShowStop(false);
  updateViews();
  if (m_bDockFeedback) m_view->resetDockIcon();
}

void AppController::onIPCPauseRenderQueue() {
  m_bPauseLock = true;
  m_bPaused = true;
  setButtonToShowPause(false);
  if (m_bInReorderingState && m_bForcePauseBeforeReordering) {
    // The move is written first; the queue resumes once the rows it left
    // are shown (the paused item's status among them).
    if (m_pendingMove) postMove(std::move(*m_pendingMove), [this] { onUserPressedStart(); });
    else onUserPressedStart();
    m_pendingMove.reset();
    m_dropInfo.reset();
    m_bInReorderingState = false;
  }
  m_bForcePauseBeforeReordering = false;
  m_view->stopProcessingAnimation();
}

void AppController::onIPCUpdateRQItemStatus() {
  // Progress without a pause from the plug-in: the button offers Pause.
  if (m_bShowsContinue && !m_bPauseLock) setButtonToShowPause(true);
}

std::string AppController::formatTimeString(int seconds) {
  char text[101] = {0};
  RQItemNode::secondsToTimeString(seconds, text, 100);
  return text;
}

void AppController::updateProgressInfo(int numberOfFrames, int startingFrame, int framesCompleted,
                                       int secondsElapsed, int secondsToCompletion, int itemIndex) {
  vexo_log("Updating frame info: %d %d", framesCompleted, numberOfFrames);
  m_view->setTimeLabel("Estimated Remaining: " + formatTimeString(secondsToCompletion) +
                       " - Elapsed time: " + formatTimeString(secondsElapsed));
  char frame[128];
  if (numberOfFrames < 0) snprintf(frame, sizeof frame, "Last rendered frame: %ld", static_cast<long>(framesCompleted));
  else snprintf(frame, sizeof frame, "Frame %ld of %ld", static_cast<long>(framesCompleted), static_cast<long>(numberOfFrames));
  m_view->setFrameLabel(frame);
  m_view->setProgress(startingFrame, numberOfFrames, framesCompleted);
  onIPCUpdateRQItemStatus();
  m_dockProgress = {true, framesCompleted, startingFrame, numberOfFrames};
  if (m_bDockFeedback)
    m_view->updateDockIconWithProgress(framesCompleted, startingFrame, numberOfFrames,
                                       static_cast<int>(m_RQItemsDataSource.getNumberOfRQItems()));
}

// --- requests -------------------------------------------------------------------

void AppController::send(VexoIPCEvent* event) {
  if (m_vexoIf && m_vexoIf->getLink() && !m_vexoIf->getLink()->sendEventToParent(event))
    vexo_logError("Quevane: unable to send %d to Ambrel Pro", event->eventType);
  delete event;
}

void AppController::startRender() {
  vexo_log("USER ACTION: START RENDER ");
  onUserPressedStart();
}

void AppController::pauseRender() {
  vexo_log("USER ACTION: PAUSE ");
  onUserPressedPause();
}

void AppController::stopRender() {
  vexo_log("USER ACTION: STOP RENDER");
  onUserPressedStop();
}

void AppController::onUserPressedStart() {
  if (!m_vexoIf) return;
  if (!m_activeRQItemNode) {
    send(new VexoProtocolStartRQReqEvent(0));
    return;
  }
  const std::string* status = m_activeRQItemNode->getStatus();
  if (!status) return;
  // A Start while the plug-in's job is paused is taken by it as a resume:
  // rows read before the job marked the item paused still ask for a start.
  if (*status == TARKU_QVQ_STATUS_QUEUED || *status == TARKU_QVQ_STATUS_QUEUED_EXTERNAL)
    send(new VexoProtocolStartRQReqEvent(0));
  else if (*status == TARKU_QVQ_STATUS_PAUSED)
    send(new VexoProtocolResumeRQReqEvent(0));
}

void AppController::onUserPressedPause() {
  if (!m_activeRQItemNode) return;
  const std::string* status = m_activeRQItemNode->getStatus();
  if (status && *status == TARKU_QVQ_STATUS_QUEUED_EXTERNAL) {
    m_view->runAlert({"Sorry - Ambrel Pro can not pause external renders.",
                      "Ambrel Pro is only able to pause After Effects render jobs.",
                      {"Ok"}});
    return;
  }
  send(new VexoProtocolPauseRQReqEvent(0));
}

void AppController::onUserPressedStop() {
  // The plug-in's word that an item renders is enough to ask: the rows
  // that name it may not have landed yet (their reload may wait for a
  // lock), and Stop is answered at once.
  if (!m_bRendering) return;
  int answer = m_view->runAlert({"Are you sure you want to stop Quevane rendering?",
                                 "This action will stop quevane rendering and remove the active item from the queue",
                                 {"Yes", "No"}});
  if (answer == 0) send(new VexoProtocolStopRQReqEvent(0));
}

void AppController::sendToAfterEffects() {
  const long row = m_view->selectedHistoryRow();
  const RQItemNode* node = row >= 0 ? m_RQHistoryRows.getValueAtRow(row) : nullptr;
  if (!node) {
    m_view->runAlert({"Ambrel Pro", "No history items selected", {"Ok"}});
    updateViews();
    return;
  }
  if (node->isExternalRender()) {
    m_view->runAlert({"History item is not an After Effects project",
                      "Ambrel Pro can only forward After Effects render info back to After Effects.",
                      {"Ok"}});
    return;
  }
  if (m_vexoIf && node->getUniqueID() >= 0) {
    vexo_log("Sending Send-to-AE event");
    vexo_log("history item id: %ld", static_cast<long>(node->getUniqueID()));
    // The identifier alone names the item, wherever it stands now; a row
    // that names none sends none, and the plug-in refuses it and tells.
    // The position only names the row in texts.
    const std::string uid = node->getItemUID();
    send(new VexoProtocolRQCopyToAEEvent(0, node->getUniqueID(), uid.c_str()));
  }
}

// --- reloads and reordering -----------------------------------------------------

std::string AppController::storeWaitTextFor(const std::string& lock) {
  if (lock.empty()) return std::string();
  return "Waiting for \"" + lock + "\": another program holds this lock. The lists show what was read before; "
         "what you asked for is done once the lock is let go.";
}

void AppController::showStoreWait(const std::string& lock) {
  m_storeWait = storeWaitTextFor(lock);
  m_view->setStoreWaitText(m_storeWait);
}

void AppController::reloadQueueData(std::function<void()> after) {
  auto read = std::make_shared<RQItemsDataSource::Read>();
  m_store->post(
      QuevaneStoreQueue::kRead, after ? std::string() : std::string("queue reload"),
      [read] {
        *read = RQItemsDataSource::read();
        if (!read->busyLock.empty()) return QuevaneStoreQueue::Try::busy(read->busyLock);
        return QuevaneStoreQueue::Try::finished();
      },
      [this, read, after] {
        showQueue(std::move(*read));
        if (after) after();
      });
}

void AppController::showQueue(RQItemsDataSource::Read read) {
  if (m_nViewRQItemNodeID < 0) m_view->setDetailItem(nullptr);
  m_activeRQItemNode.reset();
  // Whether the first item is the active one is decided as the rows are
  // shown, by the state then.
  const bool skipping = m_bRendering || m_bPaused;
  m_RQItemsDataSource.setShouldSkipFirstItem(skipping);
  m_RQItemsDataSource.adopt(std::move(read));
  const std::string& problem = m_RQItemsDataSource.problem();
  if (problem != m_toldQueueProblem) {
    m_toldQueueProblem = problem;
    if (!problem.empty())
      m_view->runAlert({"The Quevane queue cannot be shown in full.",
                        "Ambrel Pro could not read it: " + problem + ". " + kClearEmptiesBoth, {"Ok"}});
  }
  if (skipping && m_RQItemsDataSource.getActiveRQItemNode()) {
    m_activeRQItemNode = m_RQItemsDataSource.getActiveRQItemNode()->clone();
    m_activeRQItemNode->setSourceType(RQItemNode::kSourceNotSet);
  }
  m_view->reloadQueueOutline();
  if (m_nViewRQItemNodeID < 0) {
    if (m_activeRQItemNode) m_nViewRQItemNodeID = m_activeRQItemNode->getUniqueID();
    m_view->setDetailItem(m_activeRQItemNode.get());
  }
  m_view->setQueueBarTitle(std::to_string(m_view->queueOutlineRowCount()) + " - Queued Item(s)");
  updateViews();
  // The icon's count follows the rows shown while an item renders.
  if (m_bRendering && m_bDockFeedback && m_dockProgress.shown)
    m_view->updateDockIconWithProgress(m_dockProgress.done, m_dockProgress.minimum, m_dockProgress.maximum,
                                       static_cast<int>(m_RQItemsDataSource.getNumberOfRQItems()));
}

void AppController::reloadHistoryData(bool force) {
  if (!force && m_view->isHistoryDrawerClosed()) return;
  struct Read {
    RQHistoryDataSource::Rows rows;
    std::string problem;
  };
  auto read = std::make_shared<Read>();
  m_store->post(
      QuevaneStoreQueue::kRead, "history reload",
      [this, read] {
        m_historyStore.fillUsingPISS();
        if (!m_historyStore.busyLock().empty()) return QuevaneStoreQueue::Try::busy(m_historyStore.busyLock());
        read->rows = m_historyStore.rows();
        read->problem = m_historyStore.problem();
        return QuevaneStoreQueue::Try::finished();
      },
      [this, read] {
        m_RQHistoryRows.adopt(std::move(read->rows));
        m_view->reloadHistoryOutline();
        // A history that cannot be read is told once for each reason, not
        // at every reload.
        const std::string& problem = read->problem;
        if (problem == m_toldHistoryProblem) return;
        m_toldHistoryProblem = problem;
        if (!problem.empty())
          m_view->runAlert({"The Quevane history cannot be shown.",
                            "Ambrel Pro could not read it: " + problem +
                                ". A finished item is still added to its end when the file ends with a whole item "
                                "and stays within its size bound: it is kept there, though not shown until the "
                                "history can be read. A finished item that cannot be added stays in the queue. " +
                                kClearEmptiesBoth,
                            {"Ok"}});
      });
}

void AppController::historyDetail(long row, std::function<void(const RQItemNode*)> then) {
  std::shared_ptr<const RQItemNode> node = m_RQHistoryRows.nodeAtRow(row);
  if (!node) return;
  auto detail = std::make_shared<std::unique_ptr<RQItemNode>>();
  m_store->post(
      QuevaneStoreQueue::kRead, std::string(),
      [this, node, detail] {
        *detail = m_historyStore.detailOf(node.get());
        return QuevaneStoreQueue::Try::finished();
      },
      [node, detail, then] { then(*detail ? detail->get() : node.get()); });
}

void AppController::reorderQueuedItems(const RQItemDropInfo& info) {
  if (info.getDropTargetIndex() < 0 && !info.shouldInsertAtBottom()) return;
  if (m_bForcePauseBeforeReordering) {
    m_bInReorderingState = true;
    m_dropInfo = std::make_unique<RQItemDropInfo>(info);
    // The rows are named now: the list may be shown anew before the pause.
    m_pendingMove = std::make_unique<QueueMove>(moveFor(info));
    onUserPressedPause();
    return;
  }
  m_bInReorderingState = false;
  executeReorder(info);
}

AppController::QueueMove AppController::moveFor(const RQItemDropInfo& info) {
  QueueMove move;
  move.toBottom = info.shouldInsertAtBottom();
  const RQItemNode* target = move.toBottom
                                 ? m_RQItemsDataSource.getValueAtRow(m_RQItemsDataSource.getNumberOfRQItems() - 1)
                                 : m_RQItemsDataSource.getValueAtRow(info.getDropTargetIndex());
  if (target) {
    move.hasTarget = true;
    move.target = {{target->getItemUID(), target->getUniqueID()}, compOf(target)};
  }
  for (const TarkuQVQItemRef& ref : info.getSelectedRQItemKeys()) {
    const RQItemNode* shown = nullptr;
    for (long row = 0; row < m_RQItemsDataSource.getNumberOfRQItems() && !shown; ++row) {
      const RQItemNode* node = m_RQItemsDataSource.getValueAtRow(row);
      if (node && node->getUniqueID() == ref.listId && node->getItemUID() == ref.uid) shown = node;
    }
    move.moving.push_back({ref, compOf(shown)});
  }
  return move;
}

void AppController::executeReorder(const RQItemDropInfo& info) { postMove(moveFor(info), nullptr); }

void AppController::postMove(QueueMove move, std::function<void()> after) {
  auto result = std::make_shared<QueueChange>();
  m_store->post(
      QuevaneStoreQueue::kChange, std::string(),
      [move, result] {
        return tryQueueChange(result.get(), [&](TarkuPISSRenderQueue& queue) {
          // Every item is named by its identifier in this fresh load, under
          // the queue's lock, before anything moves: the list ids found stay
          // with their items while they move.
          const int count = queue.NumberOfRenderQueueItemsInList();
          const std::string file = queue.getPathToQueueFile();
          auto find = [&](const NamedRow& row, int* id) {
            TarkuQVQRefOutcome met = kQVQRefGone;
            TarkuQVQFindItem(&queue, row.ref, id, &met);
            if (met == kQVQRefAmbiguous || met == kQVQRefUnnamed)
              result->refused.push_back(TarkuQVQRefRefusal(met, row.comp, file));
          };
          int target = -1;
          if (!move.toBottom) {
            if (move.hasTarget) find(move.target, &target);
          } else {
            int last = -1;
            if (move.hasTarget) find(move.target, &last);
            target = last > 0 ? last + 1 : count + 1;
          }
          std::vector<int> moving;
          for (const NamedRow& row : move.moving) {
            int id = -1;
            find(row, &id);
            if (id > 0) moving.push_back(id);
          }
          // A row that names no item for sure moves nothing.
          if (!result->refused.empty()) return false;
          for (int id : moving) queue.MoveRenderQueueItem(id, target);
          return true;
        });
      },
      [this, result, after] {
        if (!result->problem.empty())
          m_view->runAlert({"The queued items were not moved.", result->problem + ". The queue is as it was.", {"Ok"}});
        else if (!result->refused.empty())
          m_view->runAlert({"The queued items were not moved.", joinSentences(result->refused), {"Ok"}});
        m_view->deselectAllQueueRows();
        reloadQueueData(after);
      });
}

// --- faces, views, window -------------------------------------------------------

// The face alone: whether the queue counts as paused follows the plug-in's
// Paused state, never the face (a window shown while nothing renders shows
// "Continue" on its hidden button, and no item is taken for the active one).
void AppController::setButtonToShowPause(bool pause) {
  m_view->showPauseFace(pause);
  m_bShowsContinue = !pause;
}

void AppController::setButtonToShowStop(bool stop) { m_view->showStopFace(stop); }

void AppController::updateViews() { m_view->setStatusWithRQItemNode(m_activeRQItemNode.get()); }

void AppController::displayQVQWindow() {
  setButtonToShowPause(m_bRendering && !m_bPaused);
  m_view->displayQVQWindow();
}

bool AppController::applicationShouldTerminate() {
  userQuit();
  return false;
}

void AppController::userQuit() {
  m_view->runAlert({"You can not exit the Quevane Queue application while Ambrel Pro is running.",
                    "Ambrel Pro requires this application to be active.",
                    {"Ok"}});
}

bool AppController::windowShouldClose() {
  m_view->hideApplication();
  return false;
}

void AppController::hideWindow() { m_view->hideApplication(); }

// --- queue editing --------------------------------------------------------------

void AppController::outlineViewSelectionIsChanging(const std::vector<int>& before) {
  if (m_selectedQueuedItemsIndexStack.size() >= 2)
    m_selectedQueuedItemsIndexStack.erase(m_selectedQueuedItemsIndexStack.begin());
  m_selectedQueuedItemsIndexStack.push_back(before);
}

void AppController::removeQueueItem() {
  std::vector<int> rows = m_view->selectedQueueRows();
  if (rows.empty()) return;
  if (rows.size() == 1 && m_selectedQueuedItemsIndexStack.size() == 2) {
    // A click on one row of a multiple selection (its "Remove" button)
    // removes the whole earlier selection.
    const std::vector<int>& older = m_selectedQueuedItemsIndexStack.front();
    if (std::find(older.begin(), older.end(), rows.front()) != older.end()) {
      rows = older;
      m_view->selectQueueRows(rows);
    }
  }
  // The rows are named before the question: a reload landing while it is
  // up may show other rows at these places.
  std::sort(rows.begin(), rows.end());
  std::vector<NamedRow> named;
  for (int row : rows) {
    const RQItemNode* node = m_RQItemsDataSource.getValueAtRow(row);
    if (node && node->getUniqueID() >= 0) named.push_back({{node->getItemUID(), node->getUniqueID()}, compOf(node)});
  }
  const int answer = m_view->runAlert({"Are you sure that you want to remove the selected queued item(s)?",
                                       "Selecting yes will remove the item(s) from the render queue. ",
                                       {"Yes", "No"}});
  if (answer != 0) return;
  auto result = std::make_shared<QueueChange>();
  m_store->post(
      QuevaneStoreQueue::kChange, std::string(),
      [named, result] {
        // Each row's item in a fresh load, named by its identifier alone: a
        // row that names no item for sure removes nothing, and the user is
        // told.
        return tryQueueChange(result.get(), [&](TarkuPISSRenderQueue& queue) {
          std::vector<int> ids;
          for (const NamedRow& row : named) {
            int id = -1;
            TarkuQVQRefOutcome met = kQVQRefGone;
            if (TarkuQVQFindItem(&queue, row.ref, &id, &met)) ids.push_back(id);
            if (met == kQVQRefAmbiguous || met == kQVQRefUnnamed)
              result->refused.push_back(TarkuQVQRefRefusal(met, row.comp, queue.getPathToQueueFile()));
          }
          for (int id : ids) queue.DeleteRenderQueueItem(id);
          return !ids.empty();
        });
      },
      [this, result] {
        if (!result->problem.empty())
          m_view->runAlert({"The selected queued item(s) were not removed.",
                            result->problem + ". The queue is as it was.", {"Ok"}});
        else if (!result->refused.empty())
          m_view->runAlert({"Some of the selected queued items were not removed.", joinSentences(result->refused),
                            {"Ok"}});
        resetRQDetailView();
        m_view->setDetailItem(nullptr);
        m_view->deselectAllQueueRows();
        reloadQueueData();
        m_selectedQueuedItemsIndexStack.clear();
        updateViews();
        m_view->adjustWindowComponents();
      });
}

void AppController::removeHistoryItem() {
  std::vector<int> rows = m_view->selectedHistoryRows();
  if (rows.empty()) return;
  std::sort(rows.begin(), rows.end());
  // The rows as shown now, kept alive until the job has named their items.
  std::vector<std::shared_ptr<const RQItemNode>> nodes;
  for (int row : rows) nodes.push_back(m_RQHistoryRows.nodeAtRow(row));
  struct Result {
    int done = 0;
    std::string problem;
    std::vector<std::string> refused;
  };
  auto result = std::make_shared<Result>();
  m_store->post(
      QuevaneStoreQueue::kChange, std::string(),
      [this, nodes, result] {
        std::vector<const RQItemNode*> shown;
        for (const auto& node : nodes) shown.push_back(node.get());
        // The history is copied into its replacement line by line, without
        // the items named, every other line as it stood: never loaded
        // whole; the list keeps its other rows and reads on in the new file.
        result->done = m_historyStore.removeRows(shown, &result->problem, &result->refused);
        if (!m_historyStore.busyLock().empty()) return QuevaneStoreQueue::Try::busy(m_historyStore.busyLock());
        return QuevaneStoreQueue::Try::finished();
      },
      [this, result] {
        if (!result->done)
          m_view->runAlert({"The selected history item(s) were not removed.", result->problem + ".", {"Ok"}});
        else if (!result->refused.empty())
          m_view->runAlert({"Some of the selected history items were not removed.", joinSentences(result->refused),
                            {"Ok"}});
        m_historyDetailRow.reset();
        m_historyDetail.reset();
        if (m_activeRQItemNode) {
          m_nViewRQItemNodeID = m_activeRQItemNode->getUniqueID();
          m_view->setDetailItem(m_activeRQItemNode.get());
        } else {
          resetRQDetailView();
          m_view->setDetailItem(nullptr);
        }
        updateViews();
        m_view->adjustWindowComponents();
        reloadHistoryData(true);
      });
}

void AppController::clearQueue() {
  if (m_bRendering) {
    m_view->runAlert({"Queue must be fully stopped before clearing. ",
                      "The queue can not be cleared if an item is rendering or has been paused.",
                      {"Ok"}});
    return;
  }
  const int answer = m_view->runAlert(
      {"Permanently delete ALL Quevane Queue items?",
       "This will reset the status of the render queue and will permanently delete all pending, stopped, and "
       "history items.\n\nNote: this action cannot be undone.",
       {"No", "Yes"},
       0});
  if (answer != 1) return;
  struct Result {
    bool queueEmptied = false;
    std::string queueProblem, historyProblem;
  };
  auto result = std::make_shared<Result>();
  m_store->post(
      QuevaneStoreQueue::kChange, std::string(),
      [result] {
        // RQ.txt first, then the history, as everywhere else. Neither is
        // read: a file no load can read is emptied too. A step that waits
        // for a lock is tried again from where it stopped.
        if (!result->queueEmptied) {
          TarkuPISSRenderQueue queue;
          if (!queue.EmptyFile()) {
            const std::string busy = QuevaneStoreQueue::lockHeldByAnother(queue);
            if (!busy.empty()) return QuevaneStoreQueue::Try::busy(busy);
            result->queueProblem = QuevaneStoreProblem(queue, "emptied");
            return QuevaneStoreQueue::Try::finished();
          }
          result->queueEmptied = true;
        }
        TarkuPISSRenderQueueHistory history;
        if (!history.EmptyFile()) {
          const std::string busy = QuevaneStoreQueue::lockHeldByAnother(history);
          if (!busy.empty()) return QuevaneStoreQueue::Try::busy(busy);
          result->historyProblem = QuevaneStoreProblem(history, "emptied");
        }
        return QuevaneStoreQueue::Try::finished();
      },
      [this, result] {
        if (!result->queueProblem.empty())
          m_view->runAlert({"The Quevane queue could not be cleared.",
                            "It could not be emptied: " + result->queueProblem +
                                ". Nothing was cleared: the queue and the history are as they were.",
                            {"Ok"}});
        else if (!result->historyProblem.empty())
          m_view->runAlert({"The Quevane history could not be cleared.",
                            "It could not be emptied: " + result->historyProblem +
                                ". The queue was cleared; the history is as it was.",
                            {"Ok"}});
        onIPCInitialize();
      });
}

void AppController::onStatusAreaClicked() {
  if (!m_activeRQItemNode) {
    resetRQDetailView();
    m_view->setDetailItem(nullptr);
  } else {
    m_nViewRQItemNodeID = m_activeRQItemNode->getUniqueID();
    m_view->setDetailItem(m_activeRQItemNode.get());
    m_view->deselectAllQueueRows();
  }
  m_view->adjustWindowComponents();
}

void AppController::queueSelectionDidChange() {
  const std::vector<int> rows = m_view->selectedQueueRows();
  if (!rows.empty()) {
    if (const RQItemNode* node = m_RQItemsDataSource.getValueAtRow(rows.front())) {
      m_view->setDetailItem(node);
      m_view->adjustWindowComponents();
    }
    m_view->deselectAllHistoryRows();
  }
}

void AppController::historySelectionDidChange() {
  const std::vector<int> rows = m_view->selectedHistoryRows();
  if (!rows.empty()) {
    // The detail view shows the row at once, and the item whole once the
    // store queue has read it, if the row is still the one selected.
    if (std::shared_ptr<const RQItemNode> node = m_RQHistoryRows.nodeAtRow(rows.front())) {
      m_historyDetailRow = node;
      m_historyDetail.reset();
      m_view->setDetailItem(node.get());
      m_view->adjustWindowComponents();
      historyDetail(rows.front(), [this, node](const RQItemNode* detail) {
        if (m_historyDetailRow != node || !detail || detail == node.get()) return;
        m_historyDetail = detail->clone();
        m_view->setDetailItem(m_historyDetail.get());
        m_view->adjustWindowComponents();
      });
    }
    m_view->deselectAllQueueRows();
  }
}
