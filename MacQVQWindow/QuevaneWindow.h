// Quevane's window on Qt in its dark theme: from top to bottom the status
// area (or the logo place while nothing is queued), the detail bar with the
// item detail view, the queue bar with the queue list (drag reordering,
// delete keys, context menu), and the bottom bar with the buttons; the
// history drawer at the right edge. Behind the QueueView interface the
// controller talks to.
//
// Scripted driving: besides the alerts (program "Quevane", key the alert's
// title), lines keyed "Quevane Queue" act on the main window while it runs:
//   press=<button title>      a button of the window ("Render", "Stop",
//                             "Pause", "Continue", "Show History",
//                             "Hide History", "Add Job", "Clear", "Settings",
//                             "Send to AE", "Reveal", "Play")
//   select=<row>              select a history row (-1: none)
//   selectqueue=<r>[,<r>...]  select queue rows as a mouse click would
//                             (-1: none)
//   delete=queue|history      the Delete key in that list
//   toggle=queue|detail       a click on that section bar
//   menu=<menu>/<item>        choose a menu bar item ("File/Add Render Job",
//                             "Edit/Select All")
//   snapshot=<name>           save a PNG of the window
//   dock=<name>               save a PNG of the application's icon
#pragma once

#include <QImage>
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QuevaneViews.h"

class AppController;
class DisclosureBarView;
class DropView;
class ExternalRenderUi;
class HistoryView;
class LogoView;
class ProgressBarView;
class QAbstractButton;
class QAbstractItemModel;
class QDialog;
class QHBoxLayout;
class QSlider;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QStandardItemModel;
class QTimer;
class QTreeView;
class QWidget;
class RQControlView;
class RQDetailView;
class RQStatusView;
class VexoIfMac;
namespace ui {
class Drawer;
class MenuBar;
class FileDropTarget;
class ImageButton;
class OutlineView;
}  // namespace ui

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
  void adjustWindowComponents() override;
  void showPauseFace(bool pause) override;
  void showStopFace(bool stop) override;
  void reloadQueueOutline() override;
  long queueOutlineRowCount() override;
  void deselectAllQueueRows() override;
  void setQueueBarTitle(const std::string& title) override;
  bool isHistoryDrawerClosed() override;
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
  std::vector<int> selectedQueueRows() override;
  void selectQueueRows(const std::vector<int>& rows) override;
  std::vector<int> selectedHistoryRows() override;
  void deselectAllHistoryRows() override;
  void setStoreWaitText(const std::string& text) override;

  // Files dragged over the window: the overlay shows while a drag of file
  // names is over it; a drop hands the POSIX paths (none when the drag
  // carried no local file name) to onFilesDropped after the drop ended.
  std::function<void(const std::vector<std::string>& paths)> onFilesDropped;
  // The icon of an external renderer's type (null: the row icon).
  std::function<QImage(const std::string& projectType)> projectIcon;

  // For tests: the views of the window.
  RQDetailView* detailView() const { return m_viewRQDetail; }
  DisclosureBarView* detailBar() const { return m_detailBar; }
  DropView* dropOverlay() const { return m_viewDropShade; }
  DisclosureBarView* queueBar() const { return m_queueBarView; }
  ProgressBarView* progressBar() const { return m_progressBar; }
  ui::OutlineView* queueOutline() const { return m_outlineQueuedItems; }
  ui::OutlineView* historyOutline() const { return m_outlineHistoryQueue; }
  QScrollArea* detailScroll() const { return m_scrollDetail; }
  QWidget* content() const { return m_content; }
  bool isCompressed() const { return m_bCompressedWindow; }

 private:
  void build();
  void buildMenuBar(QHBoxLayout* layout);
  // addExternalRenderJob: (the "Add Job" button and File menu) and
  // forwardSelectAll: (Edit menu).
  void addExternalRenderJob();
  void forwardSelectAll();
  void placeViews();
  void fitQueueColumns();
  void updateDetailBar();
  void setupContextMenus();
  void runSettings();
  void setHistoryOpen(bool open);
  void pollScript();
  bool m_scriptLookPending = false;
  void snapshotIfAsked(const std::string& state);
  QAbstractButton* buttonTitled(const std::string& title) const;

  VexoIfMac* m_vexoIf;
  std::unique_ptr<AppController> m_controller;
  std::unique_ptr<HistoryView> m_historyView;
  std::unique_ptr<ExternalRenderUi> m_external;  // external render jobs: drops, sheet, icons
  QWidget* m_window = nullptr;
  QWidget* m_content = nullptr;
  RQStatusView* m_statusView = nullptr;
  LogoView* m_logoView = nullptr;
  DisclosureBarView* m_detailBar = nullptr;
  DisclosureBarView* m_queueBarView = nullptr;
  QScrollArea* m_scrollDetail = nullptr;
  RQDetailView* m_viewRQDetail = nullptr;
  RQControlView* m_controlView = nullptr;
  DropView* m_viewDropShade = nullptr;
  ui::FileDropTarget* m_fileDrops = nullptr;
  QLabel* m_labelCompName = nullptr;
  QLabel* m_labelProjectName = nullptr;
  QLabel* m_labelTimeRemaining = nullptr;
  QLabel* m_labelFrame = nullptr;
  QLabel* m_labelStoreWait = nullptr;
  ProgressBarView* m_progressBar = nullptr;
  ui::OutlineView* m_outlineQueuedItems = nullptr;
  ui::OutlineView* m_outlineHistoryQueue = nullptr;
  QStandardItemModel* m_queueModel = nullptr;
  QAbstractItemModel* m_historyModel = nullptr;
  ui::Drawer* m_drawer = nullptr;
  QMenu* m_menuQueueList = nullptr;
  QMenu* m_menuHistory = nullptr;
  ui::ImageButton* m_btnStartStop = nullptr;
  ui::ImageButton* m_btnPauseContinue = nullptr;
  ui::ImageButton* m_btnHistory = nullptr;
  ui::ImageButton* m_btnAddJob = nullptr;
  ui::ImageButton* m_btnClear = nullptr;
  ui::ImageButton* m_btnSettings = nullptr;
  std::unique_ptr<ui::MenuBar> m_menuBar;
  QDialog* m_sheetSettings = nullptr;
  QSlider* m_sliderAlpha = nullptr;
  QPushButton* m_btnCopyBack = nullptr;
  QPushButton* m_btnReveal = nullptr;
  QPushButton* m_btnPlay = nullptr;
  QImage m_imgDockNormal, m_imgDockScaled, m_imgRowIcon;
  // Layout state: the detail area's height in the window description, the
  // full window height taken at set-up, whether the queue list is hidden,
  // and the queue bar's distance from the top of the window.
  double m_fMaxDetailSize = 0;
  double m_sizeOfMaxWindow = 0;
  bool m_bCompressedWindow = false;
  double m_queueBarTop = 0;
  double m_detailHeight = 0;
  bool m_hidden = false;
  bool m_animating = false;
  bool m_showsStop = false;
  bool m_showsPause = false;
  int m_snapshots = 0;
};
