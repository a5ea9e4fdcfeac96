// Stowbay's window on Qt: the dark outline of the frame-cache tree with its
// header, corner and scrollers, the toolbar, the statistics box, the
// settings sheet, alerts and the folder panel. The views only draw and
// forward; AppController holds every rule.
#pragma once

#include <QAbstractItemModel>
#include <QDialog>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "AppController.h"
#include "CacheDataSource.h"
#include "StowbayViews.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QLocalServer;
class QPushButton;
class QToolButton;

// The tree of the data source as a Qt model: a node's internal pointer is
// its FrameCacheEntry; the root is the invalid index.
class CacheOutlineModel : public QAbstractItemModel {
 public:
  // The outline's column identifiers, in order.
  static const std::vector<std::string>& columnIdentifiers();

  explicit CacheOutlineModel(CacheDataSource& source, QObject* parent = nullptr);
  // Drops every index: the data source has rebuilt its tree.
  void resetFromSource();
  FrameCacheEntry* nodeAt(const QModelIndex& index) const;
  QModelIndex indexOfNode(FrameCacheEntry* node) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  CacheDataSource& m_source;
};

// Text cells: the "cache_type" column draws its text truncated in the
// middle over the whole cell; the others in the outline's colour and the
// 11-point system font.
class CustomTextCell : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Column headers drawn as dark gradient cells.
class DarkHeaderCell : public QHeaderView {
 public:
  explicit DarkHeaderCell(QWidget* parent = nullptr);
  // Draws one header cell (title may be empty) into frame.
  static void drawWithFrame(QPainter* painter, const QRect& frame, const QString& title);

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
  void paintEvent(QPaintEvent* event) override;
};

// The empty header cell above the vertical scroller.
class DarkCornerView : public QWidget {
 public:
  using QWidget::QWidget;
  bool isFlipped() const { return true; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Stowbay's scroller: gradient slot, rounded gradient knob.
class AEScroller : public QScrollBar {
 public:
  explicit AEScroller(Qt::Orientation orientation, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class CacheOutlineView : public QTreeView {
 public:
  explicit CacheOutlineView(QWidget* parent = nullptr);
  // Spacing, corner view, scrollers, cells, headers and column widths.
  void setupOutlineView();
  DarkCornerView* cornerView() const { return m_darkCornerView; }

  // The menu a context click gets: the outline's menu while a row is
  // selected, none otherwise.
  const std::vector<StowbayMenuItem>* menuForEvent() const;
  void setMenu(const std::vector<StowbayMenuItem>* items) { m_menu = items; }
  // Runs a chosen menu item.
  std::function<void(const std::string& action)> onMenuAction;
  // The selected row's index in display order, -1 when none.
  long selectedRowNumber() const;
  std::vector<QModelIndex> visibleRows() const;

 protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void updateGeometries() override;

 private:
  void fitFirstColumn();
  bool m_fitting = false;
  DarkCornerView* m_darkCornerView = nullptr;
  AEScroller* m_customVScroller = nullptr;
  AEScroller* m_customHScroller = nullptr;
  const std::vector<StowbayMenuItem>* m_menu = nullptr;
};

class ToolbarView : public QWidget {
 public:
  explicit ToolbarView(QWidget* parent = nullptr);
  QPushButton* m_btnDelete = nullptr;
  QPushButton* m_btnRefresh = nullptr;
  QPushButton* m_btnFinder = nullptr;
  QPushButton* m_btnSettings = nullptr;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class StatisticsView : public QWidget {
 public:
  explicit StatisticsView(QWidget* parent = nullptr);
  QLabel* m_labelTotalSpace = nullptr;
  QLabel* m_labelTotalFiles = nullptr;
  QLabel* m_labelTotalProjects = nullptr;
  QLabel* m_labelSelectedSpace = nullptr;
  QLabel* m_labelSelectedFiles = nullptr;
  QLabel* m_labelSelectedProjects = nullptr;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The main window; closing it ends the program.
class AmbrelPanel : public QWidget {
 public:
  AmbrelPanel();
  std::function<void()> onClose;

 protected:
  void closeEvent(QCloseEvent* event) override;
};

class StowbaySettingsSheet : public QDialog, public CacheSettingsSheetView {
 public:
  static const char* const kTitle;
  explicit StowbaySettingsSheet(QWidget* parent);
  void setController(AppController* controller) { m_controller = controller; }

  bool isCacheCreationChecked() override;
  void setCacheCreationChecked(bool on) override;
  bool isUnlimitedChecked() override;
  void setUnlimitedChecked(bool on) override;
  std::string sizeFieldText() override;
  void setSizeFieldText(const std::string& text) override;
  void setSizeFieldEnabled(bool on) override;
  void setStepperEnabled(bool on) override;
  std::string pathFieldText() override;
  void setPathFieldText(const std::string& text) override;
  void beginSheet() override;
  void endSheet() override;

  // Script steps: "set=<control>:<text>", "check=<control>:0|1",
  // "press=<button>", "snapshot=<name>"; controls are "size", "path",
  // "unlimited", "creation". False when a step names nothing.
  bool applySteps(const std::string& steps);

  QCheckBox* m_btnEnableCacheCreation = nullptr;
  QCheckBox* m_btnEnableCacheWarnings = nullptr;
  QCheckBox* m_btnUnlimitedCache = nullptr;
  QLineEdit* m_tbMaxCacheValue = nullptr;
  QToolButton* m_stepUp = nullptr;
  QToolButton* m_stepDown = nullptr;
  QLineEdit* m_tbPathToRootCache = nullptr;
  QPushButton* m_btnSelectPath = nullptr;
  QPushButton* m_btnSave = nullptr;
  QPushButton* m_btnCancel = nullptr;

 private:
  void answerFromScript();
  void send(void (AppController::*action)());
  AppController* m_controller = nullptr;
  bool m_open = false;
};

// The window, its views and the services the controller asks for.
class StowbayWindow : public StowbayMainView {
 public:
  static const char* const kTitle;
  explicit StowbayWindow(CacheDataSource& source);
  ~StowbayWindow() override;

  // Makes the controller, places and shows the window, then launches.
  void start();
  AppController& controller() { return *m_controller; }
  AmbrelPanel* panel() { return m_panel.get(); }
  CacheOutlineView* outline() { return m_outline; }
  CacheOutlineModel* model() { return m_model; }
  StowbaySettingsSheet* sheet() { return m_sheet; }
  StatisticsView* statistics() { return m_stats; }
  ToolbarView* toolbar() { return m_toolbar; }

  // The control channel of test runs (AMBREL_UI_CONTROL=1): one command a
  // line, one reply line each.
  void openControlChannel();
  std::string runControlCommand(const std::string& line);

  // StowbayMainView
  void reloadOutline() override;
  long selectedRow() override;
  FrameCacheEntry* itemAtRow(long row) override;
  long numberOfSelectedRows() override;
  bool isItemSelected(const FrameCacheEntry* item) override;
  void expandItem(FrameCacheEntry* item, bool expandChildren) override;
  void collapseItem(FrameCacheEntry* item, bool collapseChildren) override;
  void selectItem(FrameCacheEntry* item) override;
  void selectAllRows() override;
  void deselectAllRows() override;
  void setOutlineMenu(StowbayContextMenu menu) override;
  void showStatistics(const StowbayStatistics& statistics) override;
  int runAlert(const StowbayAlert& alert) override;
  bool runFolderPanel(const std::string& title, const std::string& prompt, const std::string& startFolder,
                      std::string* chosen) override;
  void revealInFileManager(const std::string& path) override;
  void quitApplication() override;

 private:
  void buildWindow();
  void placeAndBringToFront();

  CacheDataSource& m_source;
  std::unique_ptr<AmbrelPanel> m_panel;
  CacheOutlineView* m_outline = nullptr;
  CacheOutlineModel* m_model = nullptr;
  ToolbarView* m_toolbar = nullptr;
  StatisticsView* m_stats = nullptr;
  StowbaySettingsSheet* m_sheet = nullptr;
  std::unique_ptr<AppController> m_controller;
  QLocalServer* m_control = nullptr;
};
