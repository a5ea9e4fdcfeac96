// Quevane's window on Qt: the queue list with drag reordering, the status
// area with progress, the transport buttons and the history panel, behind
// the QueueView interface the controller talks to. Plain widgets stand
// where the themed views go.
//
// Scripted driving: besides the alerts (program "Quevane", key the alert's
// title), lines keyed "Quevane Queue" act on the main window while it runs:
//   press=<button title>      a button of the window ("Render", "Stop",
//                             "Pause", "Continue", "Show History",
//                             "Hide History", "Send to AE", "Reveal", "Play")
//   select=<row>              select a history row (-1: none)
//   snapshot=<name>           save a PNG of the window
#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "QuevaneViews.h"

class AppController;
class ExternalRenderUi;
class HistoryView;
class QLabel;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QTimer;
class QTreeView;
class QWidget;
class VexoIfMac;

class QuevaneWindow : public QObject, public QueueView, public QuevaneMainThread {
 public:
  explicit QuevaneWindow(VexoIfMac* vexoIf);
  ~QuevaneWindow() override;

  // Builds the controller and runs its set-up (hidden at the end).
  void awake(const std::string& wakeUpFile);
  AppController* controller() const { return m_controller.get(); }
  QWidget* window() const { return m_window; }
  bool isHidden() const { return m_hidden; }
  // Applies script steps to the window; false when a step names nothing.
  bool applySteps(const std::string& steps);

  // Closing the window hides Quevane; quitting is refused.
  bool eventFilter(QObject* watched, QEvent* event) override;

  // QuevaneMainThread
  void post(std::function<void()> work) override;

  // QueueView
  void hideApplication() override;
  void unhideApplication() override;
  void displayQVQWindow() override;
  void raiseWindow() override;
  int runAlert(const QuevaneAlert& alert) override;
  void adjustWindowComponents() override {}
  void showPauseFace(bool pause) override;
  void showStopFace(bool stop) override;
  void reloadQueueOutline() override;
  long queueOutlineRowCount() override;
  void deselectAllQueueRows() override;
  void setQueueBarTitle(const std::string& title) override;
  bool isHistoryDrawerClosed() override { return !m_historyOpen; }
  void reloadHistoryOutline() override;
  long selectedHistoryRow() override;
  void setDetailItem(const RQItemNode* node) override;
  void setStatusWithRQItemNode(const RQItemNode* node) override;
  void redrawStatusArea() override;
  void setTimeLabel(const std::string& text) override;
  void setFrameLabel(const std::string& text) override;
  void setProgress(double minimum, double maximum, double value) override;
  bool isProgressAnimating() override { return m_animating; }
  void startProcessingAnimation() override;
  void stopProcessingAnimation() override;
  void updateDockIconWithProgress(int framesDone, int minimum, int maximum, int queuedItems) override;
  void resetDockIcon() override;
  void revealInFileManager(const std::string& posixPath) override;
  void openWithDefaultApplication(const std::string& posixPath) override;

 private:
  void build();
  void setHistoryOpen(bool open);
  void pollScript();
  void snapshotIfAsked(const std::string& state);
  QPushButton* buttonTitled(const std::string& title) const;

  VexoIfMac* m_vexoIf;
  std::unique_ptr<AppController> m_controller;
  std::unique_ptr<HistoryView> m_historyView;
  std::unique_ptr<ExternalRenderUi> m_external;  // external render jobs: drops, sheet, icons
  QWidget* m_window = nullptr;
  QLabel* m_queueBar = nullptr;
  QLabel* m_labelCompName = nullptr;
  QLabel* m_labelProjectName = nullptr;
  QLabel* m_labelTimeRemaining = nullptr;
  QLabel* m_labelFrame = nullptr;
  QLabel* m_detail = nullptr;
  QProgressBar* m_progressBar = nullptr;
  QTreeView* m_outlineQueuedItems = nullptr;
  QTreeView* m_outlineHistoryQueue = nullptr;
  QStandardItemModel* m_queueModel = nullptr;
  QStandardItemModel* m_historyModel = nullptr;
  QWidget* m_historyPanel = nullptr;
  QPushButton* m_btnStartStop = nullptr;
  QPushButton* m_btnPauseContinue = nullptr;
  QPushButton* m_btnHistory = nullptr;
  QPushButton* m_btnCopyBack = nullptr;
  QPushButton* m_btnReveal = nullptr;
  QPushButton* m_btnPlay = nullptr;
  QTimer* m_scriptTimer = nullptr;
  bool m_hidden = false;
  bool m_historyOpen = false;
  bool m_animating = false;
  bool m_showsStop = false;
  bool m_showsPause = false;
  int m_snapshots = 0;
};
