/*
 * Builds the queue window's widgets in code and carries out the calls by which the controller
 * drives them. awake() makes the controller first, because build() binds the list models and click
 * handlers to it, and the controller then answers through the view methods here. The lists are
 * filled again from the controller's data sources on each reload, so no row data is edited in
 * place. The vertical layout is kept as distances from the content's top edge:
 * adjustWindowComponents() turns them into bottom-up rectangles for the layout routine and back,
 * and placeViews() applies them to the widgets. The last part lets a script press the same buttons
 * and keys as a user and records the outcome.
 */
#include "QuevaneWindow.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractTableModel>
#include <QApplication>
#include <QDateTime>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QDialog>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QSignalBlocker>
#include <cmath>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include "AppController.h"
#include "ExtRenderSheet.h"
#include "ui/FileDrops.h"
#include "HistoryView.h"
#include "QuevaneStartup.h"
#include "RQItemNode.h"
#include "RQItemsDataSource.h"
#include "QuevaneLayout.h"
#include "QuevaneThemeViews.h"
#include "UISettings.h"
#include "VexoIfMac.h"
#include "ui/Alert.h"
#include "ui/App.h"
#include "ui/Draw.h"
#include "ui/Views.h"
#include "ui/Kit.h"
#include "ui/MenuBar.h"
#include "ui/Script.h"
#include "ui/ScriptWatch.h"

namespace {

const char kWindowTitle[] = "Quevane Queue";
// Every take() and record() call below passes this name, so a script line reaches this window by
// it.
const char kProgram[] = "Quevane";
// Marks a drag as coming from QueueModel; canDropMimeData() refuses anything without it, so
// dragged files are not taken for queue rows.
const char kRowMime[] = "application/x-ambrel-rqitem";

// get_if yields null for the alternative that is not held, so a value that is neither text nor
// number becomes an empty string instead of throwing. The number 12 becomes "12".
std::string cellText(const QuevaneCellValue& value) {
  if (const std::string* s = std::get_if<std::string>(&value)) return *s;
  if (const long long* n = std::get_if<long long>(&value)) return std::to_string(*n);
  return std::string();
}

// The user's locale for the history's start times.
class LocaleDateFormatter : public QuevaneDateFormatter {
 public:
  // Takes seconds, not milliseconds, and shows them in the machine's local time zone, with the
  // date in the locale's long form and the time in its short form.
  std::string fullDateShortTime(int64_t secondsSince1970) const override {
    const QDateTime when = QDateTime::fromSecsSinceEpoch(secondsSince1970);
    const QLocale locale = QLocale::system();
    return (locale.toString(when.date(), QLocale::LongFormat) + " " +
            locale.toString(when.time(), QLocale::ShortFormat))
        .toStdString();
  }
};

// The queue list's rows. Dragging rows hands the drop to the data source,
// which reorders the queue file; the rows themselves never move here (the
// list is reloaded from the file).
class QueueModel : public QStandardItemModel {
 public:
  // The source is borrowed and belongs to the controller, which therefore has to exist before the
  // model is made.
  explicit QueueModel(RQItemsDataSource* source) : m_source(source) {}

  // Rows can be dragged but are no drop targets, while the invalid index, which stands for the
  // root, accepts drops. A drop can thus land between rows or below them and reorders the list
  // without nesting one row in another.
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags f = QStandardItemModel::flags(index) & ~Qt::ItemIsEditable;
    if (index.isValid()) return (f | Qt::ItemIsDragEnabled) & ~Qt::ItemIsDropEnabled;
    return f | Qt::ItemIsDropEnabled;
  }
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
  QStringList mimeTypes() const override { return {kRowMime}; }
  // The nodes themselves go to the data source; the returned object carries just a marker text
  // under kRowMime. Ownership of it passes to the caller, as Qt expects.
  QMimeData* mimeData(const QModelIndexList& indexes) const override {
    std::vector<const RQItemNode*> nodes;
    // A selected row arrives as one index per column, so taking column 0 alone lists each node
    // once. Rows for which the source has no node are skipped.
    for (const QModelIndex& i : indexes)
      if (i.isValid() && !i.parent().isValid() && i.column() == 0)
        if (const RQItemNode* node = m_source->getValueAtRow(i.row())) nodes.push_back(node);
    // acceptDrop() is later given a target row and nothing else, so the rows to be moved have to
    // be handed over here, when the drag starts.
    m_source->writeItems(nodes);
    auto* data = new QMimeData;
    data->setData(kRowMime, QByteArray(RQItemsDataSource::dragPasteboardText()));
    return data;
  }
  bool canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int, const QModelIndex& parent) const override {
    if (!data || !data->hasFormat(kRowMime)) return false;
    // Qt passes row -1 when the drop is on the parent itself. With the root as parent that is the
    // empty space below the rows and means "append": in a list of 5 rows it becomes 5, while a
    // drop between the second and third row stays 2. A drop on a row is put to the source as -1.
    return m_source->validateDrop(parent.isValid() ? -1 : (row < 0 ? rowCount() : row));
  }
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override {
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    // The target is worked out now and captured by value, because the row count may differ by the
    // time the timer fires. The zero timer lets the view finish its own drop handling before any
    // reload clears this model under it.
    const long target = row < 0 ? rowCount() : row;
    // The reorder runs (or waits for the pause) inside acceptDrop; the view
    // must not remove the dragged rows itself.
    QTimer::singleShot(0, [source = m_source, target] { source->acceptDrop(target); });
    // Answering false tells the view that the model moved nothing, although the reorder has been
    // scheduled.
    return false;
  }

 private:
  RQItemsDataSource* m_source;
};

// The history list's rows: the shown rows (RQHistoryRows) taken over whole
// at each reload, so a long history is listed without an item per cell.
class HistoryModel : public QAbstractTableModel {
 public:
  // The rows are borrowed from the controller's history source. The model reports no rows until
  // the first reload(), since m_count starts at 0.
  HistoryModel(QObject* parent, const RQHistoryRows* rows) : QAbstractTableModel(parent), m_rows(rows) {}
  // The rows changed: the list reads them again.
  void reload() {
    // The count is read between the two reset calls and then kept, so views see one fixed number
    // of rows until the next reload. The reset also drops the view's selection, which
    // reloadHistoryOutline() puts back.
    beginResetModel();
    m_count = m_rows->numberOfChildrenOfItem(nullptr);
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(m_count);
  }
  // Seven columns: five of text, then the two picture columns, which have neither text nor title
  // here and are painted by PictureCellDelegate.
  int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 7; }
  QVariant data(const QModelIndex& index, int role) const override {
    // The column test also guards kColumns, which has five entries: columns 5 and 6 must leave
    // here before the lookup.
    if (role != Qt::DisplayRole || !index.isValid() || index.column() >= 5) return QVariant();
    static const char* const kColumns[] = {"composition", "project", "start_time", "render_time", "status"};
    // The node is looked up for each cell as it is drawn, so the model holds no node pointers that
    // a change of the rows could leave dangling.
    const RQItemNode* node = m_rows->childOfItem(index.row(), nullptr);
    return QString::fromStdString(cellText(m_rows->objectValueForColumn(kColumns[index.column()], node)));
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    static const char* const kTitles[] = {"Composition", "Project", "Started", "Render Time", "Status", "", ""};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 7) return QVariant();
    return QString(kTitles[section]);
  }
  // ItemNeverHasChildren spares the tree view from asking each row for children. Without the
  // editable flag, no cell opens an editor.
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
  }

 private:
  const RQHistoryRows* m_rows;
  long m_count = 0;
};

// Notes a desktop request in the script's record and, when the environment names a log file, as
// one tab-separated line there, such as "reveal", a tab and the path. A log that cannot be opened
// is passed over and the request goes on.
void recordDesktop(const std::string& kind, const std::string& text) {
  ui::ScriptAnswers::fromEnvironment().record(kProgram, kind, text, "", "");
  const char* log = getenv("AMBREL_UI_DESKTOP_LOG");
  if (log && *log) {
    // O_APPEND puts each line at the end even with several writers, O_NOFOLLOW refuses a symbolic
    // link as the file, and a newly created log is readable and writable by its owner alone.
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      const std::string line = kind + "\t" + text + "\n";
      if (write(fd, line.data(), line.size()) < 0) perror("desktop log");
      close(fd);
    }
  }
}

// Looks at the environment variable, not at whether the log could be written. While it is set, the
// callers record a request and stop before opening anything on the desktop.
bool desktopLogged() {
  const char* log = getenv("AMBREL_UI_DESKTOP_LOG");
  return log && *log;
}

}  // namespace

// No widget is made here; that waits for awake(). The formatter is static because it is registered
// by address and has to outlive this window. vexoIf is not deleted here, and awake() allows for it
// being null.
QuevaneWindow::QuevaneWindow(VexoIfMac* vexoIf) : m_vexoIf(vexoIf) {
  static LocaleDateFormatter formatter;
  RQItemNodeSetDateFormatter(&formatter);
}

// The external-job part and the controller both hold this object as their window, so they go
// before the widgets they could call into. With m_controller null, eventFilter() lets a late close
// event through without asking it. The list models are children of this object and so go after the
// lists that show them.
QuevaneWindow::~QuevaneWindow() {
  m_external.reset();
  m_controller.reset();
  delete m_window;
}

void QuevaneWindow::post(std::function<void()> work) { ui::post(std::move(work)); }

// The order matters. build() reads the controller's data sources and asks it for the item count,
// and awakeFromNib() may call any view method, so the controller is made first and started only
// when the widgets exist.
void QuevaneWindow::awake(const std::string& wakeUpFile) {
  m_controller = std::make_unique<AppController>(this, this, m_vexoIf);
  // The history view gets a function instead of the controller itself: it asks for a row's details
  // and receives the node through the callback, not as a return value.
  m_historyView = std::make_unique<HistoryView>(this, [this](long row, std::function<void(const RQItemNode*)> then) {
    m_controller->historyDetail(row, std::move(then));
  });
  build();
  // Without a VexoIfMac there is no link to pass on, and the external-job part is given null.
  m_external = std::make_unique<ExternalRenderUi>(this, m_vexoIf ? m_vexoIf->getLink() : nullptr);
  m_controller->awakeFromNib(wakeUpFile);
  // Loaded after build() although the queue list's delegate was made there: the delegate holds the
  // address of m_imgRowIcon, so it draws whatever picture is in it at painting time.
  m_imgRowIcon = QuevaneImage(m_controller->rowIconName());
  m_imgDockNormal = QuevaneImage("full_ap2.png");
  m_imgDockScaled = QuevaneImage("scaled_ap2.png");
  // The same picture is the base on which updateDockIconWithProgress() draws, and resetDockIcon()
  // returns to it.
  ui::AppIcon::set(m_imgDockNormal);
  // Messages that came before the controller was attached are handled now,
  // in their order, instead of waiting for the next one.
  m_controller->eventAddedToIPCQueue();
  ui::watchScript(this, [this] { pollScript(); });
}

namespace {

// The window description (points): status area, bars, bottom bar, the
// detail area's most height, the window's size at start.
constexpr double kStatusHeight = 70;
constexpr double kBarHeight = 22;
constexpr double kBottomBarHeight = 40;
constexpr double kMaxDetailHeight = 200;
constexpr int kWindowWidth = 600;
constexpr int kWindowHeight = 600;
constexpr int kRowHeight = 40;

// The queue list's cells: the row icon and the text of "primaryColumn",
// and the "Remove" button of "Controls".
class QueueCellDelegate : public QStyledItemDelegate {
 public:
  // icon is a borrowed address that must stay valid as long as the delegate does; the two button
  // faces are owned copies.
  QueueCellDelegate(QObject* parent, const QImage* icon, QImage remove, QImage removeDown)
      : QStyledItemDelegate(parent), m_icon(icon), m_remove(std::move(remove)),
        m_removeDown(std::move(removeDown)) {}
  int pressedRow = -1;

  // Draws the cell's contents and no background: the normal and selected backgrounds come from the
  // list's drawRowBackground and drawSelectedRow hooks set in build(). The save and restore pair
  // keeps the painter's state from leaking into the next cell.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    ui::Canvas c(painter);
    const QRect r = option.rect;
    if (index.column() == 1) {
      const QImage& img = pressedRow == index.row() ? m_removeDown : m_remove;
      // Centres the 60 by 17 face in the cell. In a column 70 wide and a row 40 high, that puts it
      // 5 points from the left and 11.5 from the top.
      const double x = r.x() + (r.width() - 60) / 2.0, y = r.y() + (r.height() - 17) / 2.0;
      c.drawImage(img, ui::Point{x, y});
      ui::TextStyle style = ui::TextStyle::system(10, UISettings::instance().getHeaderTitleColor());
      style.align = ui::Align::Center;
      style.kerning = 0.25;
      // The face is a picture without its title, so the text is measured and centred separately
      // within the 17 points of height.
      const ui::Size s = ui::Canvas::measure("Remove", style);
      c.drawText(ui::Rect{x, y + (17 - s.height) / 2, 60, s.height}, "Remove", style);
    } else {
      // The image 3 points in, centred; the text 60 points from the view's
      // left edge and 12 below the row's top.
      const QImage icon = index.data(Qt::DecorationRole).value<QImage>();
      // A row without a picture of its own falls back to the shared row icon.
      const QImage& img = icon.isNull() ? *m_icon : icon;
      // The y passed is the bottom edge of the centred picture: with a row 40 high and a picture
      // 32 high it is (40 + 32) / 2 = 36 below the row's top, so the picture covers 4 to 36.
      // ceil() keeps odd sums on whole points.
      if (!img.isNull())
        c.compositeToPoint(img, ui::Point{r.x() + 3.0, r.y() + std::ceil((r.height() + img.height()) * 0.5)});
      ui::TextStyle style = ui::TextStyle::system(10, UISettings::instance().getHeaderTitleColor());
      style.kerning = 0.25;
      style.truncate = ui::Truncate::Tail;
      // The left edge is a fixed 60, so the width is what remains up to the cell's right edge.
      // QRect's right() is x + width - 1: for a cell 530 wide at x 0 it is 529, which leaves 469
      // points before the text is cut at its tail.
      c.drawText(ui::Rect{60, r.y() + 12.0, double(r.right() - 60), double(r.height())},
                 index.data(Qt::DisplayRole).toString().toStdString(), style);
    }
    painter->restore();
  }
  // The height sets the rows to 40 points, and the 70 matches the width fitQueueColumns() gives
  // the "Remove" column.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(70, kRowHeight); }

 private:
  const QImage* m_icon;
  QImage m_remove, m_removeDown;
};

// The history list's picture button cells, after its five text columns.
constexpr int kHistoryActionColumn = 5;
// The text columns are 0 to 4, so these two follow at 5 and 6. They have to agree with
// HistoryModel's columns, since both the delegates and the click handler in build() go by these
// numbers.
constexpr int kHistoryPlayColumn = 6;

// Paints one picture, centred, in every cell of its column, whatever the row. The cell is no real
// button: build() acts on the list's clicked signal and checks the column. A picture that is
// missing leaves the cell blank.
class PictureCellDelegate : public QStyledItemDelegate {
 public:
  PictureCellDelegate(QObject* parent, QImage picture) : QStyledItemDelegate(parent), m_picture(std::move(picture)) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex&) const override {
    if (m_picture.isNull()) return;
    const QRect r = option.rect;
    painter->drawImage(QPoint(r.x() + (r.width() - m_picture.width()) / 2, r.y() + (r.height() - m_picture.height()) / 2),
                       m_picture);
  }
  // Leaves 4 points on either side and keeps at least 18 points of height: a 16 by 16 picture asks
  // for 24 by 18, one 24 high for 26. reloadHistoryOutline() fits the column to this width.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return QSize(m_picture.width() + 8, std::max(18, m_picture.height() + 2));
  }

 private:
  QImage m_picture;
};

// Lays out the window's fixed parts when the window is resized.
class ContentWidget : public QWidget {
 public:
  // Empty until the end of build(), so resizes during construction do not reach placeViews() while
  // views are still missing.
  std::function<void()> onResize;

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (onResize) onResize();
  }
};

// Plain text format matters because composition and project names are shown here: a name
// containing markup characters appears literally.
QLabel* statusLabel(QWidget* parent, int size) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(ui::font(ui::FontKind::System, size));
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, ui::toQColor(UISettings::instance().getHeaderTitleColor()));
  l->setPalette(p);
  return l;
}

// Both roles are set because plain widgets fill with Window while item views fill with Base.
// Without autoFillBackground a child widget would let its parent show through.
void paintBackground(QWidget* w, const ui::Rgba& color) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, ui::toQColor(color));
  p.setColor(QPalette::Base, ui::toQColor(color));
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

}  // namespace

// Runs once, from awake(), and needs m_controller. The order in which the children of m_content
// are made is also their stacking order, so the drop overlay, made last, lies above the others.
void QuevaneWindow::build() {
  const UISettings& theme = UISettings::instance();
  m_window = new QWidget(nullptr, Qt::Window);
  m_window->setWindowTitle(kWindowTitle);
  m_window->setObjectName("RQWindow");
  paintBackground(m_window, theme.getBackgroundColor());
  // Lets eventFilter() put a close request to the controller before the window acts on it.
  m_window->installEventFilter(this);

  auto* outer = new QHBoxLayout(m_window);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  buildMenuBar(outer);
  // Kept under its own type as well, because onResize is attached to it at the end, once every
  // view exists.
  auto* content = new ContentWidget;
  m_content = content;
  // adjustWindowComponents() reads this minimum back as the layout's smallest width, so it is set
  // in this one place.
  m_content->setMinimumWidth(420);
  outer->addWidget(m_content, 1);

  // Status area and the logo in its place.
  m_statusView = new RQStatusView(m_content);
  m_statusView->onClicked = [this] { m_controller->onStatusAreaClicked(); };
  // Takes the same rectangle as the status area; setStatusWithRQItemNode() shows one of the two
  // and hides the other.
  m_logoView = new LogoView(m_content);
  m_labelCompName = statusLabel(m_statusView, 11);
  m_labelProjectName = statusLabel(m_statusView, 10);
  m_labelTimeRemaining = statusLabel(m_statusView, 9);
  m_labelFrame = statusLabel(m_statusView, 9);
  m_labelFrame->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_progressBar = new ProgressBarView(m_statusView);
  m_progressBar->setObjectName("progressBar");

  // The detail bar and the item detail view.
  m_detailBar = new DisclosureBarView(m_content);
  m_detailBar->setExpanded(true);
  m_detailBar->setAction([this] { adjustWindowComponents(); });
  m_scrollDetail = new QScrollArea(m_content);
  m_scrollDetail->setFrameShape(QFrame::NoFrame);
  // The detail view sets its own height from its model, so the scroll area must not stretch it.
  // placeViews() gives it the width.
  m_scrollDetail->setWidgetResizable(false);
  m_scrollDetail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scrollDetail->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  paintBackground(m_scrollDetail, theme.getBackgroundColor());
  m_viewRQDetail = new RQDetailView;
  m_scrollDetail->setWidget(m_viewRQDetail);
  // A click in the detail view can fold or unfold a part and so change its recommended height, on
  // which the whole layout depends.
  m_viewRQDetail->action = [this] { adjustWindowComponents(); };
  m_viewRQDetail->statusTextListener = [this] { updateDetailBar(); };
  m_viewRQDetail->reveal = [this](const std::string& posix) { revealInFileManager(posix); };
  m_viewRQDetail->alert = [this](const std::string& title, const std::string& message) {
    runAlert({title, message, {"OK"}});
  };

  // The queue bar and the queue list.
  m_queueBarView = new DisclosureBarView(m_content);
  m_queueBarView->setExpanded(true);
  m_queueBarView->setAction([this] { adjustWindowComponents(); });
  m_queueBarView->setTitle("0 - Queued Item(s)");
  // Binds the model to the controller's own data source, one reason why the controller has to be
  // made before build() runs.
  m_queueModel = new QueueModel(&m_controller->queueDataSource());
  m_queueModel->setParent(this);  // the window owns the model
  m_outlineQueuedItems = new ui::OutlineView(m_content);
  m_outlineQueuedItems->setObjectName("queuedItems");
  m_outlineQueuedItems->setModel(m_queueModel);
  m_outlineQueuedItems->setHeaderHidden(true);
  m_outlineQueuedItems->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_outlineQueuedItems->setDragEnabled(true);
  m_outlineQueuedItems->setAcceptDrops(true);
  m_outlineQueuedItems->setDropIndicatorShown(true);
  // This mode also lets drags from elsewhere reach the list; the check of the drag's type in
  // QueueModel sorts them out.
  m_outlineQueuedItems->setDragDropMode(QAbstractItemView::DragDrop);
  m_outlineQueuedItems->setDefaultDropAction(Qt::MoveAction);
  paintBackground(m_outlineQueuedItems, theme.getBackgroundColor());
  // An item view paints its rows on a separate viewport widget, which needs the colour too.
  paintBackground(m_outlineQueuedItems->viewport(), theme.getBackgroundColor());
  m_outlineQueuedItems->drawRowBackground = [](ui::Canvas& c, int, const ui::Rect& r) {
    QuevaneDrawQueueRow(c, r, false);
  };
  m_outlineQueuedItems->drawSelectedRow = [](ui::Canvas& c, int, const ui::Rect& r) {
    QuevaneDrawQueueRow(c, r, true);
  };
  m_outlineQueuedItems->deleteKey = [this] { m_controller->removeQueueItem(); };
  m_outlineQueuedItems->mouseSelectionChange = [this](const std::vector<int>& before) {
    m_controller->outlineViewSelectionIsChanging(before);
  };
  // The size has to match the 60 and 17 that QueueCellDelegate uses to centre the face and its
  // title.
  const QImage remove = ButtonBuilder::imageOfButtonWithSize(ui::Size{60, 17}, "Remove", false);
  const QImage removeDown = ButtonBuilder::imageOfButtonWithSize(ui::Size{60, 17}, "Remove", true);
  auto* cells = new QueueCellDelegate(this, &m_imgRowIcon, remove, removeDown);
  m_outlineQueuedItems->setItemDelegate(cells);
  // removeQueueItem() is told no row. It is the same call that serves the Delete key and the
  // context menu, which act on the selected rows.
  connect(m_outlineQueuedItems, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
    if (index.column() == 1) m_controller->removeQueueItem();
  });
  // Gives an area both themed scroll bars. The area takes ownership of each new bar and deletes
  // the one it replaces, so no pointer to an old bar may be kept.
  auto scroller = [](QAbstractScrollArea* area) {
    for (Qt::Orientation o : {Qt::Vertical, Qt::Horizontal}) {
      auto* bar = new ui::ScrollBar(o);
      bar->paintParts = [](ui::Canvas& c, const ui::ScrollBar::Parts& parts) { QuevaneDrawScroller(c, parts); };
      if (o == Qt::Vertical) area->setVerticalScrollBar(bar);
      else area->setHorizontalScrollBar(bar);
    }
  };
  scroller(m_outlineQueuedItems);
  scroller(m_scrollDetail);
  m_scrollDetail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  // The bottom bar and its buttons.
  m_controlView = new RQControlView(m_content);
  m_btnStartStop = QuevaneShadowButton(m_controlView, "Render", ui::Size{80, 24}, 10, 0.5);
  m_btnPauseContinue = QuevaneShadowButton(m_controlView, "Pause", ui::Size{80, 24}, 10, 0.5);
  m_btnAddJob = QuevaneShadowButton(m_controlView, "Add Job", ui::Size{60, 20}, 9, 0.25);
  m_btnClear = QuevaneShadowButton(m_controlView, "Clear", ui::Size{60, 20}, 9, 0.25);
  m_btnHistory = QuevaneShadowButton(m_controlView, "Show History", ui::Size{90, 20}, 9, 0.5);
  m_btnSettings = QuevaneShadowButton(m_controlView, "Settings", ui::Size{60, 20}, 9, 0.25);
  connect(m_btnSettings, &QAbstractButton::clicked, this, [this] { runSettings(); });
  // The click goes by m_showsStop, not by the button's text, so showStopFace() has to be called
  // whenever the render state changes.
  connect(m_btnStartStop, &QAbstractButton::clicked, this, [this] {
    if (m_showsStop) m_controller->stopRender();
    else m_controller->startRender();
  });
  // "Continue" leads to the same startRender() as "Render"; resuming has no call of its own here.
  connect(m_btnPauseContinue, &QAbstractButton::clicked, this, [this] {
    if (m_showsPause) m_controller->pauseRender();
    else m_controller->startRender();
  });
  // Any drawer state other than Closed leads to closing it.
  connect(m_btnHistory, &QAbstractButton::clicked, this, [this] { setHistoryOpen(m_drawer->state() == ui::Drawer::State::Closed); });
  connect(m_btnClear, &QAbstractButton::clicked, this, [this] { m_controller->clearQueue(); });
  connect(m_btnAddJob, &QAbstractButton::clicked, this, [this] { addExternalRenderJob(); });

  // The history drawer at the window's right edge.
  m_drawer = new ui::Drawer(m_window);
  m_drawer->setLeadingOffset(10);
  m_drawer->setContentSize(ui::Size{410, 200});
  m_drawer->setMinContentSize(ui::Size{410, 200});
  m_drawer->setMaxContentSize(ui::Size{710, 500});
  paintBackground(m_drawer, theme.getBackgroundColor());
  auto* historyPanel = new QWidget;
  auto* history = new QVBoxLayout(historyPanel);
  history->setContentsMargins(0, 0, 0, 0);
  m_historyModel = new HistoryModel(this, &m_controller->historyDataSource());
  m_outlineHistoryQueue = new ui::OutlineView;
  m_outlineHistoryQueue->setObjectName("historyItems");
  // Lets the view measure one row and use its height for the rest, which keeps a reload of a long
  // history quick. It holds only while all rows are equally high.
  m_outlineHistoryQueue->setUniformRowHeights(true);
  m_outlineHistoryQueue->setRootIsDecorated(false);
  m_outlineHistoryQueue->setModel(m_historyModel);
  m_outlineHistoryQueue->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_outlineHistoryQueue->deleteKey = [this] { m_controller->removeHistoryItem(); };
  // The "action" (reveal) and "play" columns: picture buttons acting on
  // the row clicked.
  m_outlineHistoryQueue->setItemDelegateForColumn(
      kHistoryActionColumn, new PictureCellDelegate(m_outlineHistoryQueue, QuevaneImage("reveal.png")));
  m_outlineHistoryQueue->setItemDelegateForColumn(
      kHistoryPlayColumn, new PictureCellDelegate(m_outlineHistoryQueue, QuevaneImage("play.png")));
  connect(m_outlineHistoryQueue, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
    if (index.column() == kHistoryActionColumn) m_historyView->revealInFinder();
    else if (index.column() == kHistoryPlayColumn) m_historyView->launchOutput();
  });
  QFont small = ui::font(ui::FontKind::System, 9);
  m_outlineHistoryQueue->setFont(small);
  paintBackground(m_outlineHistoryQueue, theme.getQueuedItemsBackgroundColor());
  paintBackground(m_outlineHistoryQueue->viewport(), theme.getQueuedItemsBackgroundColor());
  {
    QPalette p = m_outlineHistoryQueue->palette();
    p.setColor(QPalette::Text, ui::toQColor(theme.getHeaderTitleColor()));
    m_outlineHistoryQueue->setPalette(p);
  }
  m_outlineHistoryQueue->drawSelectedRow = [](ui::Canvas& c, int, const ui::Rect& r) {
    QuevaneDrawQueueRow(c, r, true);
  };
  history->addWidget(m_outlineHistoryQueue, 1);
  auto* historyButtons = new QHBoxLayout;
  m_btnCopyBack = new QPushButton("Send to AE");
  m_btnReveal = new QPushButton("Reveal");
  m_btnPlay = new QPushButton("Play");
  for (QPushButton* b : {m_btnCopyBack, m_btnReveal, m_btnPlay}) historyButtons->addWidget(b);
  history->addLayout(historyButtons);
  connect(m_btnCopyBack, &QPushButton::clicked, this, [this] { m_controller->sendToAfterEffects(); });
  connect(m_btnReveal, &QPushButton::clicked, this, [this] { m_historyView->revealInFinder(); });
  connect(m_btnPlay, &QPushButton::clicked, this, [this] { m_historyView->launchOutput(); });
  m_drawer->setContent(historyPanel);
  // The history is read when the drawer opens. The button's title is changed here and not in its
  // click handler, because the context menus toggle the drawer as well.
  m_drawer->didOpen = [this] {
    m_controller->reloadHistoryData(true);
    m_btnHistory->setText("Hide History");
    ui::TextStyle s = m_btnHistory->titleStyle();
    s.kerning = 0.25;
    m_btnHistory->setTitleStyle(s);
  };
  m_drawer->didClose = [this] {
    m_btnHistory->setText("Show History");
    ui::TextStyle s = m_btnHistory->titleStyle();
    s.kerning = 0.5;
    m_btnHistory->setTitleStyle(s);
  };
  outer->addWidget(m_drawer);

  // Selections: the first selected node in the detail view, the other
  // list's selection cleared.
  connect(m_outlineQueuedItems->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { m_controller->queueSelectionDidChange(); });
  // Both selection connections come after setModel(), which gives a view a new selection model.
  // Setting another model later would leave these connections on the old one.
  connect(m_outlineHistoryQueue->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { m_controller->historySelectionDidChange(); });
  setupContextMenus();

  // What the window says while a read or write of the queue files waits
  // for a lock: a line at the foot of the queue list.
  m_labelStoreWait = statusLabel(m_content, 9);
  m_labelStoreWait->setObjectName("storeWait");
  // The label lies over the foot of the queue list, so it needs an opaque background or the row
  // beneath would show through its text.
  m_labelStoreWait->setAutoFillBackground(true);
  {
    QPalette p = m_labelStoreWait->palette();
    p.setColor(QPalette::Window, ui::toQColor(theme.getBackgroundColor()));
    m_labelStoreWait->setPalette(p);
  }
  m_labelStoreWait->hide();

  // The drop overlay over the whole window, shown while files are dragged
  // over it; a drop goes to onFilesDropped once the drag has ended.
  m_viewDropShade = new DropView(m_content);
  // onFilesDropped is looked up at the time of the drop, so it can be set after the window is
  // built; while it is empty a drop does nothing.
  m_fileDrops = new ui::FileDropTarget(m_content, m_viewDropShade, [this](const std::vector<std::string>& paths) {
    if (onFilesDropped) onFilesDropped(paths);
  });

  // The menu bar lies above the content: the layout's sizes are the
  // content's.
  const int menuBarHeight = m_menuBar->bar()->sizeHint().height();
  // The layout puts the menu bar above the content, so its height is added to leave the content
  // its full 600 points.
  m_window->resize(kWindowWidth, kWindowHeight + menuBarHeight);
  m_fMaxDetailSize = kMaxDetailHeight;
  m_detailHeight = kMaxDetailHeight;
  m_sizeOfMaxWindow = kWindowHeight;
  m_bCompressedWindow = false;
  // The distance from the content's top to the queue bar: 70 + 22 + 200 + 1 = 293. The last point
  // separates the bar from the detail area.
  m_queueBarTop = kStatusHeight + kBarHeight + kMaxDetailHeight + 1;
  // Attached only now, because placeViews() uses nearly all the views without checking them for
  // null.
  content->onResize = [this] { placeViews(); };
  m_content->resize(kWindowWidth, kWindowHeight);
  m_window->setMinimumHeight(510 + menuBarHeight);
  // Called directly as well, since Qt holds back resize events for a widget that has not been
  // shown yet.
  placeViews();
  m_viewRQDetail->setRQItemNode(nullptr);
  // The status area follows its rule from the start: nothing is listed
  // before the first reload, so the logo holds its place (a window shown
  // or grabbed before that reload shows no empty "0%" bar).
  setStatusWithRQItemNode(nullptr);
  adjustWindowComponents();
}

// The menu bar: File ("Add Render Job", Hide, Quit) and Edit (Select All).
void QuevaneWindow::buildMenuBar(QHBoxLayout* layout) {
  m_menuBar = std::make_unique<ui::MenuBar>(m_window);
  layout->setMenuBar(m_menuBar->bar());
  QMenu* file = m_menuBar->addMenu("File");
  m_menuBar->addItem(file, "Hide", "hideWindow:", "Ctrl+H", [this] { m_controller->hideWindow(); });
  // Quitting is put to the controller instead of ending the program here.
  m_menuBar->addItem(file, "Quit", "terminate:", "Ctrl+Q", [this] { m_controller->applicationShouldTerminate(); });
  // The trailing 0 is a position: this entry goes to the top of the menu and the separator below
  // it to position 1. The menu reads Add Render Job, separator, Hide, Quit, although Hide and Quit
  // were added first.
  m_menuBar->addItem(file, "Add Render Job", "addExternalRenderJob:", "Ctrl+Shift+I",
                     [this] { addExternalRenderJob(); }, 0);
  m_menuBar->addSeparator(file, 1);
  QMenu* edit = m_menuBar->addMenu("Edit");
  m_menuBar->addItem(edit, "Select All", "forwardSelectAll:", "Ctrl+A", [this] { forwardSelectAll(); });
}

// m_external is made after build(), so it can still be null once the button and menu entry exist.
void QuevaneWindow::addExternalRenderJob() {
  if (m_external) m_external->addExternalRenderJob();
}

// Select All goes to the view that has the window's focus, when it can
// select all (the lists, text fields).
void QuevaneWindow::forwardSelectAll() {
  QWidget* focus = m_window ? m_window->focusWidget() : nullptr;
  // Looks the slot up by name, because the widgets that offer selectAll() share no base class
  // declaring it. A focused widget without it is left alone.
  if (focus && focus->metaObject()->indexOfMethod("selectAll()") >= 0)
    QMetaObject::invokeMethod(focus, "selectAll", Qt::DirectConnection);
}

// The settings sheet: the window's transparency and Close.
void QuevaneWindow::runSettings() {
  // The sheet is made on first use and afterwards only hidden and shown, so the slider keeps its
  // position between openings.
  if (!m_sheetSettings) {
    m_sheetSettings = new QDialog(m_window, Qt::Sheet);
    m_sheetSettings->setWindowTitle("Settings");
    m_sheetSettings->setWindowModality(Qt::WindowModal);
    paintBackground(m_sheetSettings, UISettings::instance().getBackgroundColor());
    auto* layout = new QVBoxLayout(m_sheetSettings);
    auto* label = statusLabel(m_sheetSettings, 10);
    label->setText("Window opacity");
    layout->addWidget(label);
    m_sliderAlpha = new QSlider(Qt::Horizontal);
    // Percent: 50 gives an opacity of 0.5. The lower end of 20 keeps the window from becoming
    // invisible, along with the slider needed to bring it back.
    m_sliderAlpha->setRange(20, 100);
    m_sliderAlpha->setValue(100);
    connect(m_sliderAlpha, &QSlider::valueChanged, this,
            [this](int v) { m_window->setWindowOpacity(v / 100.0); });
    layout->addWidget(m_sliderAlpha);
    auto* close = new QPushButton("Close");
    connect(close, &QPushButton::clicked, this, [this] { m_sheetSettings->hide(); });
    layout->addWidget(close);
  }
  m_sheetSettings->show();
}

// Runs late in build(), since it attaches the menus to both lists. The entries use the same
// controller and history view calls as the Delete key and the buttons.
void QuevaneWindow::setupContextMenus() {
  m_menuQueueList = new QMenu(m_window);
  connect(m_menuQueueList->addAction("Delete selected item(s)"), &QAction::triggered, this,
          [this] { m_controller->removeQueueItem(); });
  m_menuQueueList->addSeparator();
  connect(m_menuQueueList->addAction("Show/hide history"), &QAction::triggered, this, [this] { m_drawer->toggle(); });
  m_menuHistory = new QMenu(m_window);
  connect(m_menuHistory->addAction("Delete selected item(s)"), &QAction::triggered, this,
          [this] { m_controller->removeHistoryItem(); });
  m_menuHistory->addSeparator();
  connect(m_menuHistory->addAction("Reveal in Finder"), &QAction::triggered, this,
          [this] { m_historyView->revealInFinder(); });
  connect(m_menuHistory->addAction("Play rendered output"), &QAction::triggered, this,
          [this] { m_historyView->launchOutput(); });
  m_menuHistory->addSeparator();
  connect(m_menuHistory->addAction("Show/hide history"), &QAction::triggered, this, [this] { m_drawer->toggle(); });
  m_outlineQueuedItems->setContextMenu(m_menuQueueList);
  m_outlineHistoryQueue->setContextMenu(m_menuHistory);
}

// The fixed parts follow the window's top edge; the queue list fills the
// room between the queue bar and the bottom bar.
void QuevaneWindow::placeViews() {
  // Positions here are in the content's own coordinates with y running down, and the menu bar is
  // not part of them.
  const int w = m_content->width(), h = m_content->height();
  m_statusView->setGeometry(0, 0, w, int(kStatusHeight));
  m_logoView->setGeometry(0, 0, w, int(kStatusHeight));
  m_labelCompName->setGeometry(12, 6, w - 24, 15);
  m_labelProjectName->setGeometry(12, 22, w - 24, 14);
  // Leaves 150 points at the right for the frame label on the same line: at a width of 600 this
  // label covers 12 to 438 and the frame label 438 to 588.
  m_labelTimeRemaining->setGeometry(12, 35, w - 24 - 150, 12);
  m_labelFrame->setGeometry(w - 162, 35, 150, 12);
  m_progressBar->setGeometry(12, 48, w - 24, 20);
  m_detailBar->setGeometry(0, int(kStatusHeight), w, int(kBarHeight));
  m_scrollDetail->setGeometry(0, int(kStatusHeight + kBarHeight), w, int(m_detailHeight));
  // When the detail view is higher than its area, 15 points are kept free for the vertical scroll
  // bar: at a width of 600 it becomes 585. Otherwise it takes the full width.
  m_viewRQDetail->resize(std::max(0, w - (m_viewRQDetail->height() > m_detailHeight ? 15 : 0)),
                         m_viewRQDetail->height());
  m_queueBarView->setGeometry(0, int(m_queueBarTop), w, int(kBarHeight));
  // With the starting sizes the list begins at 293 + 22 = 315 and gets 600 - 40 - 315 = 245 points
  // of height. The max() below gives 0 instead of a negative height when the content is too short.
  const int listTop = int(m_queueBarTop + kBarHeight);
  m_outlineQueuedItems->setGeometry(0, listTop, w, std::max(0, h - int(kBottomBarHeight) - listTop));
  m_controlView->setGeometry(0, h - int(kBottomBarHeight), w, int(kBottomBarHeight));
  m_btnStartStop->move(10, 8);
  m_btnPauseContinue->move(96, 8);
  m_btnSettings->move(182, 10);
  // From here on the buttons are measured from the right edge, while the three before keep to the
  // left. At a width of 600 they start at 364, 430 and 500.
  m_btnAddJob->move(w - 236, 10);
  m_btnClear->move(w - 170, 10);
  m_btnHistory->move(w - 100, 10);
  if (m_labelStoreWait) m_labelStoreWait->setGeometry(4, h - int(kBottomBarHeight) - 18, w - 8, 18);
  m_viewDropShade->setGeometry(0, 0, w, h);
  fitQueueColumns();
}

// The "Remove" column keeps 70 points and the name column takes the rest of
// the list's viewport. The header resizes them whenever the viewport
// changes, so they follow the vertical scroll bar as it shows or hides
// after the rows are laid out (and no horizontal scroll bar appears). A
// reload makes the columns anew, so their modes are set again each time.
void QuevaneWindow::fitQueueColumns() {
  // A queue model that has been cleared and not refilled has no columns, and the header's sections
  // may be set only when they exist.
  if (m_queueModel->columnCount() < 2) return;
  QHeaderView* header = m_outlineQueuedItems->header();
  // Otherwise the header would stretch its last section, here the "Remove" column, instead of the
  // name column.
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  header->setSectionResizeMode(1, QHeaderView::Fixed);
  header->resizeSection(1, 70);
}

// Describes the present layout to QuevaneAdjustWindowComponents(), which works in coordinates that
// count up from the bottom edge, then takes over the window size, hidden parts and bar position it
// answers. It is called after anything that changes the heights: a bar folded, a detail region
// clicked, the status area swapped for the logo.
void QuevaneWindow::adjustWindowComponents() {
  if (!m_content) return;
  const double H = m_content->height(), W = m_content->width();
  QuevaneLayoutState s;
  s.window = ui::Rect{0, 0, W, H};
  // Bottom-up y is H minus the distance from the top minus the part's height. For H = 600 and the
  // starting sizes the detail bar is at 600 - 70 - 22 = 508, the detail view at 308, the queue bar
  // at 600 - 293 - 22 = 285, and the list between 40 and 285.
  s.detailBar = ui::Rect{0, H - kStatusHeight - kBarHeight, W, kBarHeight};
  s.detailView = ui::Rect{0, s.detailBar.y - m_detailHeight, W, m_detailHeight};
  s.queueBar = ui::Rect{0, H - m_queueBarTop - kBarHeight, W, kBarHeight};
  s.queueScroll = ui::Rect{0, kBottomBarHeight, W, s.queueBar.y - kBottomBarHeight};
  s.bottomBarHeight = kBottomBarHeight;
  s.detailExpanded = m_detailBar->isExpanded();
  s.queueExpanded = m_queueBarView->isExpanded();
  s.recommendedDetailHeight = m_viewRQDetail->getRecommendedHeight();
  s.maxDetailSize = m_fMaxDetailSize;
  s.maxWindowHeight = m_sizeOfMaxWindow;
  s.compressed = m_bCompressedWindow;
  s.minWidth = m_content->minimumWidth();
  QuevaneAdjustWindowComponents(&s);
  // The flag goes into the next call again, so the routine knows which state it left the window
  // in.
  m_bCompressedWindow = s.compressed;
  // Top-anchored parts keep their distance from the top edge, which stays.
  const double oldTop = H;  // frames above are in the window's coordinates before its resize
  // Follows the item but stays within the maximum: a recommended height of 120 gives 120, one of
  // 260 gives 200 and a scroll bar. While the area is folded the last height is kept.
  m_detailHeight = s.detailExpanded ? std::min(s.recommendedDetailHeight, m_fMaxDetailSize) : m_detailHeight;
  m_scrollDetail->setVisible(!s.detailScrollHidden);
  // The conversion above run backwards: y 285 with height 22 gives 600 - 285 - 22 = 293 again. The
  // old height is the right one to use because the frames were worked out before the resize.
  m_queueBarTop = oldTop - s.queueBar.y - s.queueBar.height;
  m_outlineQueuedItems->setVisible(!s.queueScrollHidden);
  // What the window has beyond the content, that is the menu bar; the routine knows the content's
  // height alone, so this is added to each height set on the window.
  const int extra = m_window->height() - m_content->height();
  const int newHeight = static_cast<int>(std::lround(s.window.height)) + extra;
  // The limits go first because Qt holds resize() within the minimum and maximum in force. A
  // maximum of 0 from the routine means no limit.
  m_window->setMinimumHeight(static_cast<int>(s.minSize.height) + extra);
  m_window->setMaximumHeight(s.maxSize.height > 0 ? static_cast<int>(s.maxSize.height) + extra : QWIDGETSIZE_MAX);
  m_window->update();
  m_window->resize(m_window->width(), newHeight);
  // The window's layout may not have passed on the new size yet, and placeViews() reads the
  // content's height, so it is set directly.
  m_content->resize(m_content->width(), static_cast<int>(std::lround(s.window.height)));
  placeViews();
  m_window->update();
}

// The bar has room for one line and cuts the text at its tail; the tool tip carries the longer
// form.
void QuevaneWindow::updateDetailBar() {
  ui::TextStyle style = ui::TextStyle::system(10, UISettings::instance().getHeaderTitleColor());
  style.truncate = ui::Truncate::Tail;
  style.kerning = 0.25;
  m_detailBar->setAttributedTitle(m_viewRQDetail->getStatusText(), style);
  m_detailBar->setToolTip(QString::fromStdString(m_viewRQDetail->getVerboseStatusText()));
}

void QuevaneWindow::setHistoryOpen(bool open) {
  if (open) m_drawer->open();
  else m_drawer->close();
}

// Also answers true before the drawer has been made.
bool QuevaneWindow::isHistoryDrawerClosed() { return !m_drawer || m_drawer->state() == ui::Drawer::State::Closed; }

// --- the application and its window ------------------------------------------------

bool QuevaneWindow::eventFilter(QObject* watched, QEvent* event) {
  // Returning true keeps the close event from the window, and ignore() tells Qt that the close was
  // refused. Once the controller is gone, closing goes ahead unasked.
  if (watched == m_window && event->type() == QEvent::Close && m_controller) {
    if (!m_controller->windowShouldClose()) {
      event->ignore();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

void QuevaneWindow::hideApplication() {
  m_hidden = true;
  if (m_window) m_window->hide();
}

void QuevaneWindow::unhideApplication() {
  // The old state is taken before it is cleared, so applicationDidUnhide() runs only when the
  // application really had been hidden. displayQVQWindow() and raiseWindow() clear the flag
  // without that call.
  const bool was = m_hidden;
  m_hidden = false;
  if (m_window) m_window->show();
  if (was && m_controller) m_controller->applicationDidUnhide();
}

void QuevaneWindow::displayQVQWindow() {
  // Bringing the window forward clears the hidden state without the
  // unhide's reload.
  m_hidden = false;
  ui::Rect screen;
  // Without a usable screen the window stays where it is.
  if (ui::mainScreenAvailable(&screen)) {
    const QRect frame = m_window->frameGeometry();
    // Cocoa coordinates: y of the bottom edge from the screen's bottom.
    const double bottom = screen.y + screen.height - (frame.y() + frame.height());
    if (QuevaneWindowNeedsCentring(frame.x() - screen.x, bottom, frame.width(), frame.height(), screen.width))
      m_window->move(int(screen.x + (screen.width - frame.width()) / 2),
                     int(screen.y + (screen.height - frame.height()) / 2));
  }
  m_window->show();
  m_window->raise();
  m_window->activateWindow();
  // Laid out again now that it is shown: while hidden its views kept the
  // sizes they had before the first showing (the queue list's text column
  // the narrowest), and a reload made meanwhile placed its rows in them.
  adjustWindowComponents();
  if (m_controller) m_controller->updateViews();
  m_window->update();
  snapshotIfAsked("shown");
}

void QuevaneWindow::raiseWindow() {
  m_hidden = false;
  m_window->show();
  m_window->raise();
  m_window->activateWindow();
  // repaint() draws before it returns, whereas update() would wait for the event loop.
  m_window->repaint();
}

int QuevaneWindow::runAlert(const QuevaneAlert& alert) {
  // The layer's alert: the title in bold over the message, scripted answers
  // keyed by the title, and its one rule for an alert nobody answers.
  ui::AlertOptions options;
  options.message = alert.title;
  options.informative = alert.message;
  options.buttons = alert.buttons;
  options.defaultIndex = alert.defaultButton;
  return ui::alert(options);
}

void QuevaneWindow::showPauseFace(bool pause) {
  // The button's click handler reads this flag, so it and the text have to change together.
  m_showsPause = pause;
  m_btnPauseContinue->setText(pause ? "Pause" : "Continue");
  m_btnPauseContinue->setToolTip(pause ? "Pauses the quevane queue" : "Resumes the quevane queue");
}

void QuevaneWindow::showStopFace(bool stop) {
  m_showsStop = stop;
  m_btnStartStop->setText(stop ? "Stop" : "Render");
  m_btnStartStop->setToolTip(stop ? "Stops the quevane queue and removes the active item"
                                  : "Start rendering items in the quevane queue");
  // Pausing makes sense only during a render, so the button is there just while "Stop" is shown.
  // This also keeps buttonTitled() from finding it at other times.
  m_btnPauseContinue->setVisible(stop);
}

// --- the lists --------------------------------------------------------------------

void QuevaneWindow::reloadQueueOutline() {
  // clear() removes the columns along with the rows and resets the model, so the list's selection
  // is lost; selectQueueRows() sets one again.
  m_queueModel->clear();
  RQItemsDataSource& source = m_controller->queueDataSource();
  // A null item stands for the root, so this counts the top-level rows.
  const long count = source.numberOfChildrenOfItem(nullptr);
  for (long i = 0; i < count; ++i) {
    const RQItemNode* node = source.childOfItem(i, nullptr);
    auto* primary = new QStandardItem(QString::fromStdString(cellText(source.objectValueForColumn("primaryColumn", node))));
    // The renderer's own icon for an external job; else its type's picture.
    const QIcon external = m_external ? m_external->iconFor(node) : QIcon();
    const std::string* type = node ? node->getProjectType() : nullptr;
    // The picture is chosen in order: the external renderer's icon, then the picture projectIcon
    // gives for the project type, provided that function is set. When neither exists the item gets
    // none and the delegate draws the shared row icon.
    if (!external.isNull()) {
      primary->setIcon(external);
    } else if (type && !type->empty() && projectIcon) {
      const QImage icon = projectIcon(*type);
      if (!icon.isNull()) primary->setData(icon, Qt::DecorationRole);
    }
    auto* controls = new QStandardItem(QString::fromStdString(cellText(source.objectValueForColumn("Controls", node))));
    // Text in column 0, controls in column 1: the delegate, the click handler and
    // fitQueueColumns() rely on this order. The model takes ownership of both items.
    m_queueModel->appendRow({primary, controls});
  }
  // The columns are new, so their widths have to be set again, which placeViews() does through
  // fitQueueColumns().
  placeViews();
}

long QuevaneWindow::queueOutlineRowCount() { return m_queueModel->rowCount(); }

void QuevaneWindow::deselectAllQueueRows() { m_outlineQueuedItems->clearSelection(); }

void QuevaneWindow::setQueueBarTitle(const std::string& title) { m_queueBarView->setTitle(title); }

void QuevaneWindow::reloadHistoryOutline() {
  // The reset in reload() drops the selection, so it is saved first and put back at the end. It is
  // restored by row number, not by entry.
  const std::vector<int> selected = m_outlineHistoryQueue->selectedRowIndexes();
  // Keeps the restored selection from being reported to the controller as a change made by the
  // user.
  const QSignalBlocker quiet(m_outlineHistoryQueue->selectionModel());
  static_cast<HistoryModel*>(m_historyModel)->reload();
  for (int c = 0; c < m_historyModel->columnCount(); ++c) m_outlineHistoryQueue->resizeColumnToContents(c);
  m_outlineHistoryQueue->selectRowIndexes(selected);
}

void QuevaneWindow::setStoreWaitText(const std::string& text) {
  m_labelStoreWait->setText(QString::fromStdString(text));
  m_labelStoreWait->setToolTip(QString::fromStdString(text));
  // An empty text means that nothing waits any more: the line is hidden and the record says
  // "over".
  m_labelStoreWait->setVisible(!text.empty());
  if (!text.empty()) m_labelStoreWait->raise();
  ui::ScriptAnswers::fromEnvironment().record(kProgram, "store-wait", text.empty() ? "over" : "waits", text, "");
}

long QuevaneWindow::selectedHistoryRow() {
  // With several rows selected the first one counts; -1 stands for none, which the default
  // selectedHistoryRows() in QueueView also relies on.
  const std::vector<int> rows = m_outlineHistoryQueue->selectedRowIndexes();
  return rows.empty() ? -1 : rows.front();
}

std::vector<int> QuevaneWindow::selectedQueueRows() { return m_outlineQueuedItems->selectedRowIndexes(); }

void QuevaneWindow::selectQueueRows(const std::vector<int>& rows) { m_outlineQueuedItems->selectRowIndexes(rows); }

std::vector<int> QuevaneWindow::selectedHistoryRows() { return m_outlineHistoryQueue->selectedRowIndexes(); }

void QuevaneWindow::deselectAllHistoryRows() { m_outlineHistoryQueue->clearSelection(); }

// --- status area and progress -----------------------------------------------------

void QuevaneWindow::setDetailItem(const RQItemNode* node) { m_viewRQDetail->setRQItemNode(node); }

void QuevaneWindow::setStatusWithRQItemNode(const RQItemNode* node) {
  if (!node) {
    for (QLabel* l : {m_labelCompName, m_labelProjectName, m_labelTimeRemaining, m_labelFrame}) l->clear();
    // Having no item to show does not mean that the queue is empty. While items are listed the
    // status area stays, with blank labels; the logo replaces it only when there are none, and
    // then the layout is worked out again.
    if (m_controller->queueDataSource().getNumberOfRQItems() > 0) {
      m_statusView->show();
      m_logoView->hide();
      return;
    }
    m_statusView->hide();
    m_logoView->show();
    m_logoView->update();
    adjustWindowComponents();
    return;
  }
  m_statusView->show();
  m_logoView->hide();
  // Either name may be null and is then shown as empty text. The time and frame labels are left
  // alone here, since setTimeLabel() and setFrameLabel() fill them.
  const std::string* comp = node->getCompositionName();
  const std::string* project = node->getProjectName();
  m_labelCompName->setText(QString::fromStdString(comp ? *comp : std::string()));
  m_labelProjectName->setText(QString::fromStdString(project ? *project : std::string()));
  m_statusView->update();
}

void QuevaneWindow::redrawStatusArea() { m_window->repaint(); }

void QuevaneWindow::setTimeLabel(const std::string& text) { m_labelTimeRemaining->setText(QString::fromStdString(text)); }

void QuevaneWindow::setFrameLabel(const std::string& text) { m_labelFrame->setText(QString::fromStdString(text)); }

// The values are narrowed to float, which holds whole frame numbers exactly up to 16,777,216.
// displayNow() draws the bar at once, so progress shows without waiting for the event loop.
void QuevaneWindow::setProgress(double minimum, double maximum, double value) {
  m_progressBar->setProgressRangeMin(static_cast<float>(minimum), static_cast<float>(maximum));
  m_progressBar->setProgressValue(static_cast<float>(value));
  m_progressBar->displayNow();
}

void QuevaneWindow::startProcessingAnimation() {
  m_animating = true;
  m_progressBar->startProcessingAnimation();
}

void QuevaneWindow::stopProcessingAnimation() {
  m_animating = false;
  m_progressBar->stopProcessingAnimation();
}

void QuevaneWindow::updateDockIconWithProgress(int framesDone, int minimum, int maximum, int queuedItems) {
  ui::AppIcon::set(QuevaneDockProgressPicture(m_imgDockNormal, m_imgDockScaled, float(framesDone), float(minimum),
                                              float(maximum), queuedItems));
  // The record holds the text drawn and the number of queued items, so a scripted run can check
  // the icon without reading the picture.
  ui::ScriptAnswers::fromEnvironment().record(kProgram, "dock-icon", "progress",
                                              DockProgressGeometry::text(framesDone, maximum),
                                              std::to_string(queuedItems));
}

void QuevaneWindow::resetDockIcon() {
  ui::AppIcon::set(m_imgDockNormal);
  ui::ScriptAnswers::fromEnvironment().record(kProgram, "dock-icon", "normal", "", "");
}

void QuevaneWindow::revealInFileManager(const std::string& posixPath) {
  // Recorded before the check, so the request is noted whether or not the desktop is then asked.
  recordDesktop("reveal", posixPath);
  if (desktopLogged()) return;
  // The folder that holds the output (or the folder itself).
  QFileInfo info(QString::fromStdString(posixPath));
  // For /out/shot.mov this opens /out, and for a folder /out/frames the folder itself. A path that
  // does not exist counts as a file, so its parent is opened.
  QDesktopServices::openUrl(QUrl::fromLocalFile(info.isDir() ? info.absoluteFilePath() : info.absolutePath()));
}

void QuevaneWindow::openWithDefaultApplication(const std::string& posixPath) {
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(posixPath));
  // The encoded form is recorded, in which a space in the path appears as %20.
  recordDesktop("open-url", url.toEncoded().toStdString());
  if (desktopLogged()) return;
  QDesktopServices::openUrl(url);
}

// --- scripted driving -------------------------------------------------------------

QAbstractButton* QuevaneWindow::buttonTitled(const std::string& title) const {
  // Buttons are matched by their present text, so "Stop" finds the first button only while it
  // shows that face. isVisibleTo() asks whether a button would show if the window did, so a script
  // can press buttons while the window itself is hidden.
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{m_btnStartStop, m_btnPauseContinue, m_btnHistory,
                                                                     m_btnAddJob, m_btnClear, m_btnSettings, m_btnCopyBack,
                                                                     m_btnReveal, m_btnPlay})
    if (b && b->text().toStdString() == title && (b->isVisibleTo(m_window) || !b->parentWidget())) return b;
  return nullptr;
}

// Runs every step even after one has failed and answers false if any did. The steps go through the
// same widgets and key handling as a user's actions, so the same signals and controller calls
// follow.
bool QuevaneWindow::applySteps(const std::string& steps) {
  bool ok = true;
  for (const ui::Step& step : ui::parseSteps(steps)) {
    if (step.name == "press") {
      QAbstractButton* b = buttonTitled(step.arg);
      if (b) b->click();
      else ok = false;
    } else if (step.name == "select") {
      const int row = atoi(step.arg.c_str());
      if (row < 0) m_outlineHistoryQueue->clearSelection();
      else if (row < m_historyModel->rowCount()) m_outlineHistoryQueue->selectRowIndexes({row});
      else ok = false;
    } else if (step.name == "selectqueue") {
      // With 3 rows, "0,2" selects both, while "0,5" selects row 0 and marks the step as failed.
      // Negative numbers are skipped without failing, so "-1" leaves an empty list and clears the
      // selection.
      std::vector<int> rows;
      for (const QString& part : QString::fromStdString(step.arg).split(',', Qt::SkipEmptyParts)) {
        const int row = part.trimmed().toInt();
        if (row >= 0 && row < m_queueModel->rowCount()) rows.push_back(row);
        else if (row >= 0) ok = false;
      }
      // As a mouse click would: the selection before it is kept first.
      const std::vector<int> before = selectedQueueRows();
      m_outlineQueuedItems->selectRowIndexes(rows);
      // Reported only when the selection has really changed.
      if (before != selectedQueueRows()) m_controller->outlineViewSelectionIsChanging(before);
    } else if (step.name == "delete") {
      if (step.arg == "queue") m_outlineQueuedItems->pressKey(Qt::Key_Delete);
      else if (step.arg == "history") m_outlineHistoryQueue->pressKey(Qt::Key_Delete);
      else ok = false;
    } else if (step.name == "toggle") {
      DisclosureBarView* bar = step.arg == "queue" ? m_queueBarView : step.arg == "detail" ? m_detailBar : nullptr;
      if (bar) bar->triangle()->click();
      else ok = false;
    } else if (step.name == "menu") {
      // The pick stands to the left of && so that it is carried out even when an earlier step has
      // failed.
      ok = m_menuBar->pick(step.arg) && ok;
    } else if (step.name == "snapshot") {
      ui::test::snapshot(m_window, step.arg);
    } else if (step.name == "dock") {
      const char* dir = getenv(ui::kEnvSnapshots);
      // With no folder named in the environment, the argument "half" is saved as
      // ui-snapshots/half.png. The folder is created first, because saving a picture does not
      // create it.
      const std::string path = std::string(dir && *dir ? dir : "ui-snapshots") + "/" + step.arg + ".png";
      QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
      ok = ui::AppIcon::current().save(QString::fromStdString(path), "PNG") && ok;
    } else {
      ok = false;
    }
  }
  return ok;
}

void QuevaneWindow::pollScript() {
  const ui::ScriptAnswers answers = ui::ScriptAnswers::fromEnvironment();
  // Without a script there is nothing to take, and no timer is started.
  if (!answers.hasScript()) return;
  // A user acts on the rows the window shows: a line waits while store work
  // the window asked for has not landed, unless that work waits for a lock,
  // which the window tells. The script's watch looks again only when the
  // script changes, so a line held back is looked at again shortly.
  std::string steps;
  for (;;) {
    // Checked before every line and not just once, because the line just carried out may itself
    // have started store work.
    if (m_controller && m_controller->storeSettling()) {
      // The flag allows one pending look at a time; otherwise each poll during the wait would
      // start another timer.
      if (!m_scriptLookPending) {
        m_scriptLookPending = true;
        QTimer::singleShot(20, this, [this] {
          m_scriptLookPending = false;
          ui::lookAtScriptSoon(this);
        });
      }
      return;
    }
    if (!answers.take(kProgram, kWindowTitle, "", &steps, false)) return;
    const bool ok = applySteps(steps);
    // Each line gets its own outcome, recorded once all its steps have been tried.
    answers.record(kProgram, "window", kWindowTitle, steps, ok ? "done" : "failed");
  }
}

void QuevaneWindow::snapshotIfAsked(const std::string& state) {
  const char* dir = getenv(ui::kEnvSnapshots);
  if (!dir || !*dir) return;
  // The running number keeps a later picture from overwriting an earlier one: the first is named
  // Quevane-RQWindow-shown-1, the next ends in 2.
  ui::test::snapshot(m_window, "Quevane-RQWindow-" + state + "-" + std::to_string(++m_snapshots));
}
