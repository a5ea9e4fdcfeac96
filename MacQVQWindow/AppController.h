// Quevane's application controller: its state, the handling of the
// plug-in's messages, the user's requests to the plug-in, the reloads of
// the two lists, and the quit refusal. Every operation runs on the main
// thread; the window is reached through QueueView. Every read and write of
// the queue files is a job of the store queue (QuevaneStoreQueue), never
// done on the main thread: an action returns at once, the window keeps the
// rows it shows and says that a job waits for a lock, and the job's result
// is shown once it lands. An action on rows names their items by their
// identifiers, taken when the user acted, never by row numbers, which a
// reload landing meanwhile may change. Stop, Pause, Render and Hide touch
// no file and are answered at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QuevaneStoreQueue.h"
#include "QuevaneViews.h"
#include "RQItemsDataSource.h"
#include "WindowNotifyThread.h"

class VexoIfMac;
class VexoIPCEvent;

class AppController {
 public:
  // store: where the queue files are read and written; none: a thread of
  // the controller's own (QuevaneStoreThread).
  AppController(QueueView* view, QuevaneMainThread* mainThread, VexoIfMac* vexoIf, QuevaneStoreQueue* store = nullptr);
  ~AppController();
  AppController(const AppController&) = delete;
  AppController& operator=(const AppController&) = delete;

  // Set-up once the window exists: state, the row icon for the host's
  // version, attach to the link (messages that came earlier wait for the
  // next one), the wake-up watcher on wakeUpFile (none when empty), hide,
  // "Render" face.
  void awakeFromNib(const std::string& wakeUpFile = std::string());
  // "iconAE7.png" or "icon.png": the image of rows without an icon of
  // their renderer's own.
  const std::string& rowIconName() const { return m_rowIcon; }

  // Link and wake-up (any thread): hand the work to the main thread.
  void eventAddedToIPCQueue();
  void wakeUpRequested();

  // Main thread.
  void checkIPCMsgQueue();
  void onIPCInitialize();
  void onIPCStateChange_Rendering();
  void onIPCStopRenderQueue();
  void onIPCStateChange_Failed();
  void onIPCPauseRenderQueue();
  void onIPCStateChange_Completed();
  void onIPCUpdateRQItemStatus();
  void updateProgressInfo(int numberOfFrames, int startingFrame, int framesCompleted, int secondsElapsed,
                          int secondsToCompletion, int itemIndex);
  static std::string formatTimeString(int seconds);

  // Button actions and the requests they send.
  void startRender();
  void pauseRender();
  void stopRender();
  void onUserPressedStart();
  void onUserPressedPause();
  void onUserPressedStop();
  // Copy back of the selected history item.
  void sendToAfterEffects();

  // List reloads: each a job; one not yet read takes in later ones. after,
  // when given, runs once this reload's rows are shown (no joining then).
  void reloadQueueData(std::function<void()> after = nullptr);
  void reloadHistoryData(bool force);
  // The whole item of a shown history row, read by the store queue; then
  // gets it on the main thread (the row's own copy when it is no longer
  // listed), or nothing without a row.
  void historyDetail(long row, std::function<void(const RQItemNode*)> then);
  // What the window says while a job waits for a lock (empty: none waits).
  const std::string& storeWaitText() const { return m_storeWait; }
  // Whether the window is about to show what its store work brings.
  bool storeSettling() const { return m_store && m_store->settling(); }
  static std::string storeWaitTextFor(const std::string& lock);
  // The queue list's drop: written at once, or after the queue paused.
  void reorderQueuedItems(const RQItemDropInfo& info);
  void executeReorder(const RQItemDropInfo& info);

  // Queue editing, addressed by the items' identifiers in a fresh load.
  // Removes the selected queued items after the user confirmed.
  void removeQueueItem();
  // Removes the selected history items, without asking.
  void removeHistoryItem();
  // Empties queue and history after confirmation (refused while rendering).
  void clearQueue();
  // A selection change made with the mouse in the queue list: the rows
  // selected before it (at most two snapshots are kept, oldest first).
  void outlineViewSelectionIsChanging(const std::vector<int>& before);
  const std::vector<std::vector<int>>& selectionSnapshots() const { return m_selectedQueuedItemsIndexStack; }
  // The status area was clicked: the active item in the detail view.
  void onStatusAreaClicked();
  // A list's selection changed: its first selected node is shown and the
  // other list's selection is cleared.
  void queueSelectionDidChange();
  void historySelectionDidChange();

  // Faces, status area, detail view, showing the window.
  void setButtonToShowPause(bool pause);
  void setButtonToShowStop(bool stop);
  void updateViews();
  void resetRQDetailView() { m_nViewRQItemNodeID = -1; }
  void displayQVQWindow();

  // The user cannot quit Quevane; closing the window hides it.
  bool applicationShouldTerminate();
  void userQuit();
  bool windowShouldClose();
  void hideWindow();
  void applicationDidUnhide() { onIPCInitialize(); }

  // State, for the window and for tests.
  bool isRendering() const { return m_bRendering; }
  bool isPaused() const { return m_bPaused; }
  bool isPauseLocked() const { return m_bPauseLock; }
  bool forcesPauseBeforeReordering() const { return m_bForcePauseBeforeReordering; }
  bool isInReorderingState() const { return m_bInReorderingState; }
  bool hasPendingDrop() const { return m_dropInfo != nullptr; }
  int viewedItemID() const { return m_nViewRQItemNodeID; }
  const RQItemNode* activeItem() const { return m_activeRQItemNode.get(); }
  RQItemsDataSource& queueDataSource() { return m_RQItemsDataSource; }
  RQHistoryRows& historyDataSource() { return m_RQHistoryRows; }
  // The store queue's thread when the controller made its own (tests and
  // tools: to wait for its jobs).
  QuevaneStoreThread* storeThread() const { return m_ownStore.get(); }

 private:
  // A row named by its identifier, and its composition for the texts.
  struct NamedRow {
    TarkuQVQItemRef ref;
    std::string comp;
  };
  // A move of queued items as the user made it.
  struct QueueMove {
    bool toBottom = false;
    bool hasTarget = false;  // the row dropped before, or the last row at the bottom
    NamedRow target;
    std::vector<NamedRow> moving;
  };
  QueueMove moveFor(const RQItemDropInfo& info);
  void postMove(QueueMove move, std::function<void()> after);
  void showQueue(RQItemsDataSource::Read read);
  void showStoreWait(const std::string& lock);
  void send(VexoIPCEvent* event);
  void handleMessage(VexoIPCEvent* event);
  void resetProgress();

  QueueView* m_view;
  QuevaneMainThread* m_mainThread;
  VexoIfMac* m_vexoIf;
  RQItemsDataSource m_RQItemsDataSource;  // shown
  RQHistoryRows m_RQHistoryRows;          // shown
  // The store side of the history list: read and changed by store jobs
  // alone.
  RQHistoryDataSource m_historyStore;
  // The history row the detail view shows, and its whole item once read.
  std::shared_ptr<const RQItemNode> m_historyDetailRow;
  std::unique_ptr<RQItemNode> m_historyDetail;
  std::string m_storeWait;
  // The progress the icon shows while an item renders.
  struct DockProgress {
    bool shown = false;
    int done = 0, minimum = 0, maximum = 0;
  } m_dockProgress;
  std::string m_toldHistoryProblem;  // the reason the history was last told unreadable
  std::string m_toldQueueProblem;    // the same for the queue
  std::unique_ptr<RQItemNode> m_activeRQItemNode;
  std::unique_ptr<RQItemDropInfo> m_dropInfo;
  std::unique_ptr<QueueMove> m_pendingMove;  // the drop's move, made once paused
  std::vector<std::vector<int>> m_selectedQueuedItemsIndexStack;
  int m_nViewRQItemNodeID = -1;
  bool m_bRendering = false;
  // A Paused state arrived from the plug-in, and since then no Rendering,
  // Completed or UserStopped state (Failed leaves it).
  bool m_bPaused = false;
  // The Pause/Continue button reads "Continue".
  bool m_bShowsContinue = false;
  bool m_bPauseLock = false;
  bool m_bForcePauseBeforeReordering = false;
  bool m_bInReorderingState = false;
  bool m_bDockFeedback = true;
  std::string m_rowIcon = "icon.png";
  // Last, so that it stops first: its thread calls into this object.
  WindowNotifyThread m_windowNotifyThread;
  // Stopped first of all in the destructor: its jobs use the members above.
  std::unique_ptr<QuevaneStoreThread> m_ownStore;
  QuevaneStoreQueue* m_store;
};
