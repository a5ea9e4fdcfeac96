// What Quevane's logic needs of its window, of the pipe to the plug-in and
// of the main thread. The window layer implements QueueView; the logic
// holds every rule, text and queue-file access, so it runs without a
// display, and tests drive it with recording fakes.
#pragma once

#include <functional>
#include <string>
#include <vector>

class RQItemNode;
class VexoIPCEvent;

// A modal alert with its texts shown literally; the first button is the
// default unless defaultButton says otherwise. runAlert answers the index
// of the button pressed.
struct QuevaneAlert {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
  int defaultButton = 0;
};

class QueueView {
 public:
  virtual ~QueueView() = default;

  // The application and its window.
  virtual void hideApplication() = 0;
  virtual void unhideApplication() = 0;
  // Shows the window: brought forward and made key, centred when less than
  // 20 points of it remain on the main screen, its components laid out and
  // its views updated.
  virtual void displayQVQWindow() = 0;
  // Brings the window forward and redraws it at once (no reload).
  virtual void raiseWindow() = 0;
  virtual int runAlert(const QuevaneAlert& alert) = 0;
  virtual void adjustWindowComponents() = 0;

  // Transport faces: Pause (true) or Continue (false); Stop with the
  // Pause/Continue button shown (true) or Render with it hidden (false).
  virtual void showPauseFace(bool pause) = 0;
  virtual void showStopFace(bool stop) = 0;

  // The queue list (rows come from the data source) and its bar title.
  virtual void reloadQueueOutline() = 0;
  virtual long queueOutlineRowCount() = 0;
  virtual void deselectAllQueueRows() = 0;
  virtual void setQueueBarTitle(const std::string& title) = 0;
  // The history drawer and its list.
  virtual bool isHistoryDrawerClosed() = 0;
  virtual void reloadHistoryOutline() = 0;
  virtual long selectedHistoryRow() = 0;  // -1 when none

  // The detail view (null: no item), redrawn; the status area.
  virtual void setDetailItem(const RQItemNode* node) = 0;
  virtual void setStatusWithRQItemNode(const RQItemNode* node) = 0;
  virtual void redrawStatusArea() = 0;

  // Progress: labels, the bar's range and value (redrawn at once), the
  // processing animation (started and stopped without waiting).
  virtual void setTimeLabel(const std::string& text) = 0;
  virtual void setFrameLabel(const std::string& text) = 0;
  virtual void setProgress(double minimum, double maximum, double value) = 0;
  virtual bool isProgressAnimating() = 0;
  virtual void startProcessingAnimation() = 0;
  virtual void stopProcessingAnimation() = 0;

  // The dock icon's progress picture.
  virtual void updateDockIconWithProgress(int framesDone, int minimum, int maximum, int queuedItems) = 0;
  virtual void resetDockIcon() = 0;

  // Desktop services for the history's outputs (POSIX paths, passed as
  // one argument each, never through a shell).
  virtual void revealInFileManager(const std::string& posixPath) = 0;
  virtual void openWithDefaultApplication(const std::string& posixPath) = 0;

  // Queue editing: the lists' selected rows (ascending), selecting rows,
  // clearing the history list's selection.
  virtual std::vector<int> selectedQueueRows() { return {}; }
  virtual void selectQueueRows(const std::vector<int>&) {}
  virtual std::vector<int> selectedHistoryRows() {
    const long row = selectedHistoryRow();
    return row >= 0 ? std::vector<int>{static_cast<int>(row)} : std::vector<int>{};
  }
  virtual void deselectAllHistoryRows() {}

  // What the window says while a read or write of the queue files waits
  // for a lock another program holds (empty: nothing waits); the window
  // keeps showing the rows it has meanwhile.
  virtual void setStoreWaitText(const std::string&) {}
};

// The pipe to the plug-in: writes a message; the message stays the
// caller's. False when it could not be sent.
class QuevaneLink {
 public:
  virtual ~QuevaneLink() = default;
  virtual bool sendEventToParent(VexoIPCEvent* event) = 0;
};

// Hands work to the main thread without waiting for it; functions run in
// the order they were posted.
class QuevaneMainThread {
 public:
  virtual ~QuevaneMainThread() = default;
  virtual void post(std::function<void()> work) = 0;
};
