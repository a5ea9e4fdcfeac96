#include "QuevaneWindow.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QShortcut>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include "AppController.h"
#include "ExtRenderSheet.h"
#include "HistoryView.h"
#include "QuevaneStartup.h"
#include "RQItemNode.h"
#include "RQItemsDataSource.h"
#include "VexoIfMac.h"
#include "ui/App.h"
#include "ui/Kit.h"
#include "ui/Script.h"

namespace {

const char kWindowTitle[] = "Quevane Queue";
const char kProgram[] = "Quevane";
const char kRowMime[] = "application/x-ambrel-rqitem";

std::string cellText(const QuevaneCellValue& value) {
  if (const std::string* s = std::get_if<std::string>(&value)) return *s;
  if (const long long* n = std::get_if<long long>(&value)) return std::to_string(*n);
  return std::string();
}

bool offscreen() {
  const QString p = QGuiApplication::platformName();
  return p == "offscreen" || p == "minimal";
}

// The user's locale for the history's start times.
class LocaleDateFormatter : public QuevaneDateFormatter {
 public:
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
  explicit QueueModel(RQItemsDataSource* source) : m_source(source) {}

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags f = QStandardItemModel::flags(index) & ~Qt::ItemIsEditable;
    if (index.isValid()) return (f | Qt::ItemIsDragEnabled) & ~Qt::ItemIsDropEnabled;
    return f | Qt::ItemIsDropEnabled;
  }
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
  QStringList mimeTypes() const override { return {kRowMime}; }
  QMimeData* mimeData(const QModelIndexList& indexes) const override {
    std::vector<const RQItemNode*> nodes;
    for (const QModelIndex& i : indexes)
      if (i.isValid() && !i.parent().isValid() && i.column() == 0)
        if (const RQItemNode* node = m_source->getValueAtRow(i.row())) nodes.push_back(node);
    m_source->writeItems(nodes);
    auto* data = new QMimeData;
    data->setData(kRowMime, QByteArray(RQItemsDataSource::dragPasteboardText()));
    return data;
  }
  bool canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int, const QModelIndex& parent) const override {
    if (!data || !data->hasFormat(kRowMime)) return false;
    return m_source->validateDrop(parent.isValid() ? -1 : (row < 0 ? rowCount() : row));
  }
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override {
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    const long target = row < 0 ? rowCount() : row;
    // The reorder runs (or waits for the pause) inside acceptDrop; the view
    // must not remove the dragged rows itself.
    QTimer::singleShot(0, [source = m_source, target] { source->acceptDrop(target); });
    return false;
  }

 private:
  RQItemsDataSource* m_source;
};

void recordDesktop(const std::string& kind, const std::string& text) {
  ui::ScriptAnswers::fromEnvironment().record(kProgram, kind, text, "", "");
  const char* log = getenv("AMBREL_UI_DESKTOP_LOG");
  if (log && *log) {
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      const std::string line = kind + "\t" + text + "\n";
      if (write(fd, line.data(), line.size()) < 0) perror("desktop log");
      close(fd);
    }
  }
}

bool desktopLogged() {
  const char* log = getenv("AMBREL_UI_DESKTOP_LOG");
  return log && *log;
}

}  // namespace

QuevaneWindow::QuevaneWindow(VexoIfMac* vexoIf) : m_vexoIf(vexoIf) {
  static LocaleDateFormatter formatter;
  RQItemNodeSetDateFormatter(&formatter);
}

QuevaneWindow::~QuevaneWindow() {
  m_external.reset();
  m_controller.reset();
  delete m_window;
}

void QuevaneWindow::post(std::function<void()> work) { ui::post(std::move(work)); }

void QuevaneWindow::awake(const std::string& wakeUpFile) {
  m_controller = std::make_unique<AppController>(this, this, m_vexoIf);
  m_historyView = std::make_unique<HistoryView>(this, &m_controller->historyDataSource());
  build();
  m_external = std::make_unique<ExternalRenderUi>(this, m_vexoIf ? m_vexoIf->getLink() : nullptr);
  m_controller->awakeFromNib(wakeUpFile);
  // Messages that came before the controller was attached are handled now,
  // in their order, instead of waiting for the next one.
  m_controller->eventAddedToIPCQueue();
  m_scriptTimer = new QTimer(this);
  connect(m_scriptTimer, &QTimer::timeout, this, [this] { pollScript(); });
  m_scriptTimer->start(100);
}

void QuevaneWindow::build() {
  m_window = new QWidget(nullptr, Qt::Window);
  m_window->setWindowTitle(kWindowTitle);
  m_window->setObjectName("RQWindow");
  m_window->setMinimumSize(420, 510);
  m_window->resize(900, 560);
  m_window->installEventFilter(this);
  auto* quit = new QShortcut(QKeySequence("Ctrl+Q"), m_window);
  connect(quit, &QShortcut::activated, this, [this] { m_controller->applicationShouldTerminate(); });
  auto* hide = new QShortcut(QKeySequence("Ctrl+H"), m_window);
  connect(hide, &QShortcut::activated, this, [this] { m_controller->hideWindow(); });

  auto* outer = new QHBoxLayout(m_window);
  auto* main = new QVBoxLayout;
  outer->addLayout(main, 1);

  m_queueBar = new QLabel("0 - Queued Item(s)");
  m_queueBar->setTextFormat(Qt::PlainText);
  main->addWidget(m_queueBar);

  m_queueModel = new QueueModel(&m_controller->queueDataSource());
  m_queueModel->setParent(this);  // the window owns the model
  m_outlineQueuedItems = new QTreeView;
  m_outlineQueuedItems->setObjectName("queuedItems");
  m_outlineQueuedItems->setModel(m_queueModel);
  m_outlineQueuedItems->setHeaderHidden(true);
  m_outlineQueuedItems->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_outlineQueuedItems->setDragEnabled(true);
  m_outlineQueuedItems->setAcceptDrops(true);
  m_outlineQueuedItems->setDropIndicatorShown(true);
  m_outlineQueuedItems->setDragDropMode(QAbstractItemView::DragDrop);
  m_outlineQueuedItems->setDefaultDropAction(Qt::MoveAction);
  m_outlineQueuedItems->setRootIsDecorated(false);
  main->addWidget(m_outlineQueuedItems, 1);

  // Status area of the active item.
  m_labelCompName = new QLabel;
  m_labelProjectName = new QLabel;
  m_labelTimeRemaining = new QLabel;
  m_labelFrame = new QLabel;
  m_detail = new QLabel;
  for (QLabel* l : {m_labelCompName, m_labelProjectName, m_labelTimeRemaining, m_labelFrame, m_detail}) {
    l->setTextFormat(Qt::PlainText);
    main->addWidget(l);
  }
  m_progressBar = new QProgressBar;
  m_progressBar->setRange(0, 1);
  m_progressBar->setValue(0);
  main->addWidget(m_progressBar);

  auto* buttons = new QHBoxLayout;
  m_btnStartStop = new QPushButton("Render");
  m_btnPauseContinue = new QPushButton("Pause");
  m_btnHistory = new QPushButton("Show History");
  for (QPushButton* b : {m_btnStartStop, m_btnPauseContinue, m_btnHistory}) buttons->addWidget(b);
  buttons->addStretch(1);
  main->addLayout(buttons);

  connect(m_btnStartStop, &QPushButton::clicked, this, [this] {
    if (m_showsStop) m_controller->stopRender();
    else m_controller->startRender();
  });
  connect(m_btnPauseContinue, &QPushButton::clicked, this, [this] {
    if (m_showsPause) m_controller->pauseRender();
    else m_controller->startRender();
  });
  connect(m_btnHistory, &QPushButton::clicked, this, [this] { setHistoryOpen(!m_historyOpen); });

  // The history panel at the window's right edge.
  m_historyPanel = new QWidget;
  m_historyPanel->setMinimumSize(410, 200);
  m_historyPanel->setMaximumWidth(710);
  auto* history = new QVBoxLayout(m_historyPanel);
  history->setContentsMargins(0, 0, 0, 0);
  m_historyModel = new QStandardItemModel(this);
  m_historyModel->setHorizontalHeaderLabels({"Composition", "Project", "Started", "Render Time", "Status"});
  m_outlineHistoryQueue = new QTreeView;
  m_outlineHistoryQueue->setObjectName("historyItems");
  m_outlineHistoryQueue->setModel(m_historyModel);
  m_outlineHistoryQueue->setRootIsDecorated(false);
  m_outlineHistoryQueue->setIndentation(0);
  m_outlineHistoryQueue->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_outlineHistoryQueue->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_outlineHistoryQueue->setSelectionMode(QAbstractItemView::SingleSelection);
  QFont small = m_outlineHistoryQueue->font();
  small.setPixelSize(9);
  m_outlineHistoryQueue->setFont(small);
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
  outer->addWidget(m_historyPanel);
  m_historyPanel->hide();
}

void QuevaneWindow::setHistoryOpen(bool open) {
  m_historyOpen = open;
  m_btnHistory->setText(open ? "Hide History" : "Show History");
  m_historyPanel->setVisible(open);
  const QSize size = m_window->size();
  const int width = m_historyPanel->minimumWidth();
  m_window->resize(open ? size.width() + width : std::max(m_window->minimumWidth(), size.width() - width),
                   size.height());
  if (open) m_controller->reloadHistoryData(true);
}

// --- the application and its window ------------------------------------------------

bool QuevaneWindow::eventFilter(QObject* watched, QEvent* event) {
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
  m_window->update();
  snapshotIfAsked("shown");
}

void QuevaneWindow::raiseWindow() {
  m_hidden = false;
  m_window->show();
  m_window->raise();
  m_window->activateWindow();
  m_window->repaint();
}

int QuevaneWindow::runAlert(const QuevaneAlert& alert) {
  const ui::ScriptAnswers answers = ui::ScriptAnswers::fromEnvironment();
  std::string steps;
  const int dismiss = static_cast<int>(alert.buttons.size()) - 1;
  int answer = -1;
  QMessageBox box(m_window && m_window->isVisible() ? m_window : nullptr);
  box.setWindowTitle(QString::fromStdString(alert.title));
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(alert.title));
  box.setInformativeText(QString::fromStdString(alert.message));
  std::vector<QAbstractButton*> buttons;
  for (const std::string& title : alert.buttons)
    buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
  if (alert.defaultButton >= 0 && alert.defaultButton < static_cast<int>(buttons.size()))
    box.setDefaultButton(static_cast<QPushButton*>(buttons[static_cast<size_t>(alert.defaultButton)]));
  const std::string text = alert.title + "\n" + alert.message;
  if (answers.take(kProgram, alert.title, text, &steps)) {
    for (const ui::Step& step : ui::parseSteps(steps))
      if (step.name == "snapshot") {
        box.show();
        ui::test::snapshot(&box, step.arg);
      }
    answer = ui::buttonFor(steps, alert.buttons);
    if (answer < 0) answer = dismiss;
  } else if (offscreen() || answers.hasScript()) {
    answers.record(kProgram, "alert", alert.title, alert.message, "unanswered");
    fprintf(stderr, "unanswered: %s alert \"%s\"\n", kProgram, alert.title.c_str());
    return dismiss;
  } else {
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i)
      if (box.clickedButton() == buttons[i]) answer = static_cast<int>(i);
    if (answer < 0) answer = dismiss;
  }
  answers.record(kProgram, "alert", alert.title, alert.message,
                 answer >= 0 && answer < static_cast<int>(alert.buttons.size())
                     ? alert.buttons[static_cast<size_t>(answer)]
                     : std::string());
  return answer;
}

void QuevaneWindow::showPauseFace(bool pause) {
  m_showsPause = pause;
  m_btnPauseContinue->setText(pause ? "Pause" : "Continue");
}

void QuevaneWindow::showStopFace(bool stop) {
  m_showsStop = stop;
  m_btnStartStop->setText(stop ? "Stop" : "Render");
  m_btnPauseContinue->setVisible(stop);
}

// --- the lists --------------------------------------------------------------------

void QuevaneWindow::reloadQueueOutline() {
  m_queueModel->clear();
  RQItemsDataSource& source = m_controller->queueDataSource();
  const long count = source.numberOfChildrenOfItem(nullptr);
  for (long i = 0; i < count; ++i) {
    const RQItemNode* node = source.childOfItem(i, nullptr);
    auto* row = new QStandardItem(QString::fromStdString(cellText(source.objectValueForColumn("primaryColumn", node))));
    if (m_external) row->setIcon(m_external->iconFor(node));
    m_queueModel->appendRow(row);
  }
}

long QuevaneWindow::queueOutlineRowCount() { return m_queueModel->rowCount(); }

void QuevaneWindow::deselectAllQueueRows() { m_outlineQueuedItems->clearSelection(); }

void QuevaneWindow::setQueueBarTitle(const std::string& title) { m_queueBar->setText(QString::fromStdString(title)); }

void QuevaneWindow::reloadHistoryOutline() {
  const long selected = selectedHistoryRow();
  m_historyModel->removeRows(0, m_historyModel->rowCount());
  RQHistoryDataSource& source = m_controller->historyDataSource();
  const long count = source.numberOfChildrenOfItem(nullptr);
  for (long i = 0; i < count; ++i) {
    const RQItemNode* node = source.childOfItem(i, nullptr);
    QList<QStandardItem*> row;
    for (const char* column : {"composition", "project", "start_time", "render_time", "status"})
      row.append(new QStandardItem(QString::fromStdString(cellText(source.objectValueForColumn(column, node)))));
    m_historyModel->appendRow(row);
  }
  for (int c = 0; c < m_historyModel->columnCount(); ++c) m_outlineHistoryQueue->resizeColumnToContents(c);
  if (selected >= 0 && selected < m_historyModel->rowCount())
    m_outlineHistoryQueue->setCurrentIndex(m_historyModel->index(static_cast<int>(selected), 0));
}

long QuevaneWindow::selectedHistoryRow() {
  const QModelIndexList rows = m_outlineHistoryQueue->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

// --- status area and progress -----------------------------------------------------

void QuevaneWindow::setDetailItem(const RQItemNode* node) {
  if (!node) {
    m_detail->clear();
    return;
  }
  const std::string* status = node->getStatus();
  m_detail->setText(QString::fromStdString("Status: " + (status ? *status : std::string("-"))));
}

void QuevaneWindow::setStatusWithRQItemNode(const RQItemNode* node) {
  const std::string* comp = node ? node->getCompositionName() : nullptr;
  const std::string* project = node ? node->getProjectName() : nullptr;
  m_labelCompName->setText(QString::fromStdString(comp ? *comp : std::string()));
  m_labelProjectName->setText(QString::fromStdString(project ? *project : std::string()));
}

void QuevaneWindow::redrawStatusArea() { m_window->repaint(); }

void QuevaneWindow::setTimeLabel(const std::string& text) { m_labelTimeRemaining->setText(QString::fromStdString(text)); }

void QuevaneWindow::setFrameLabel(const std::string& text) { m_labelFrame->setText(QString::fromStdString(text)); }

void QuevaneWindow::setProgress(double minimum, double maximum, double value) {
  if (maximum < minimum) {
    // A negative frame count: the processing animation shows instead.
    m_progressBar->setRange(0, 0);
    return;
  }
  m_progressBar->setRange(static_cast<int>(minimum), std::max(static_cast<int>(maximum), static_cast<int>(minimum) + 1));
  m_progressBar->setValue(static_cast<int>(value));
}

void QuevaneWindow::startProcessingAnimation() {
  m_animating = true;
  m_progressBar->setRange(0, 0);
}

void QuevaneWindow::stopProcessingAnimation() {
  m_animating = false;
  if (m_progressBar->maximum() == 0 && m_progressBar->minimum() == 0) m_progressBar->setRange(0, 1);
}

void QuevaneWindow::updateDockIconWithProgress(int framesDone, int minimum, int maximum, int queuedItems) {
  // The task bar shows the window's title while no icon picture exists.
  QString title = kWindowTitle;
  if (maximum > minimum)
    title += QString(" - %1%").arg(static_cast<int>(100.0 * (framesDone - minimum) / (maximum - minimum)));
  if (queuedItems > 0) title += QString(" (%1)").arg(queuedItems);
  m_window->setWindowTitle(title);
}

void QuevaneWindow::resetDockIcon() { m_window->setWindowTitle(kWindowTitle); }

void QuevaneWindow::revealInFileManager(const std::string& posixPath) {
  recordDesktop("reveal", posixPath);
  if (desktopLogged()) return;
  // The folder that holds the output (or the folder itself).
  QFileInfo info(QString::fromStdString(posixPath));
  QDesktopServices::openUrl(QUrl::fromLocalFile(info.isDir() ? info.absoluteFilePath() : info.absolutePath()));
}

void QuevaneWindow::openWithDefaultApplication(const std::string& posixPath) {
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(posixPath));
  recordDesktop("open-url", url.toEncoded().toStdString());
  if (desktopLogged()) return;
  QDesktopServices::openUrl(url);
}

// --- scripted driving -------------------------------------------------------------

QPushButton* QuevaneWindow::buttonTitled(const std::string& title) const {
  for (QPushButton* b : {m_btnStartStop, m_btnPauseContinue, m_btnHistory, m_btnCopyBack, m_btnReveal, m_btnPlay})
    if (b && b->text().toStdString() == title) return b;
  return nullptr;
}

bool QuevaneWindow::applySteps(const std::string& steps) {
  bool ok = true;
  for (const ui::Step& step : ui::parseSteps(steps)) {
    if (step.name == "press") {
      QPushButton* b = buttonTitled(step.arg);
      if (b) b->click();
      else ok = false;
    } else if (step.name == "select") {
      const int row = atoi(step.arg.c_str());
      if (row < 0) m_outlineHistoryQueue->clearSelection();
      else if (row < m_historyModel->rowCount())
        m_outlineHistoryQueue->selectionModel()->select(
            m_historyModel->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      else ok = false;
    } else if (step.name == "snapshot") {
      ui::test::snapshot(m_window, step.arg);
    } else {
      ok = false;
    }
  }
  return ok;
}

void QuevaneWindow::pollScript() {
  const ui::ScriptAnswers answers = ui::ScriptAnswers::fromEnvironment();
  if (!answers.hasScript()) return;
  std::string steps;
  while (answers.take(kProgram, kWindowTitle, "", &steps, false)) {
    const bool ok = applySteps(steps);
    answers.record(kProgram, "window", kWindowTitle, steps, ok ? "done" : "failed");
  }
}

void QuevaneWindow::snapshotIfAsked(const std::string& state) {
  const char* dir = getenv(ui::kEnvSnapshots);
  if (!dir || !*dir) return;
  ui::test::snapshot(m_window, "Quevane-RQWindow-" + state + "-" + std::to_string(++m_snapshots));
}
