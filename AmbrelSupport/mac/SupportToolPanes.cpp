/*
 * Builds the widgets of the Maintenance and 3D Renderers panes and connects them to the logic
 * objects behind them. Clicks go to SupportMaintenance or RenderViewController, which see their
 * pane only through the interface it implements and use it to read and change the widgets. The
 * project settings sweep shows a modal progress panel: runProgressPanel blocks the main thread,
 * while waitForProgressPanel and closeProgressPanel let other code wait for the panel and end it.
 * The renderer table keeps no cell values; its model asks the controller for each one and hands
 * edits straight back.
 */
#include "SupportToolPanes.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStyledItemDelegate>
#include <QTableView>

#include <chrono>
#include <thread>

#include "AmbrelCleaner.h"
#include "QRPrefsWindowController.h"
#include "ui/App.h"
#include "ui/Kit.h"

namespace supportui {

namespace {

// Plain text format keeps Qt from reading markup in the text. Bold labels are headings at size 13,
// the others use size 11.
QLabel* paneLabel(NSDarkView* parent, const QString& text, int x, int y, int w, int h, bool bold = false) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setFont(ui::font(bold ? ui::FontKind::Bold : ui::FontKind::System, bold ? 13 : 11));
  l->setGeometry(x, y, w, h);
  parent->addSubview(l);
  return l;
}

QCheckBox* paneCheck(NSDarkView* parent, const QString& title, int x, int y, int w) {
  auto* c = new QCheckBox(title);
  c->setGeometry(x, y, w, 20);
  QPalette p = c->palette();
  p.setColor(QPalette::WindowText, grey(0.8));
  c->setPalette(p);
  parent->addSubview(c);
  return c;
}

void shadowLine(QWidget* parent, int y, int w) {
  auto* line = new NSShadowLine(parent);
  line->setGeometry(0, y, w, 2);
}

// Uses the available screen area with its origin, so the widget is placed correctly on a screen
// that does not start at 0. The 380 x 110 panel in an area of 1440 x 900 at (0, 0) goes to (530,
// 395). When no screen area is known, the widget stays where it is.
void centre(QWidget* w) {
  ui::Rect avail;
  if (ui::mainScreenAvailable(&avail))
    w->move(static_cast<int>(avail.x + (avail.width - w->width()) / 2),
            static_cast<int>(avail.y + (avail.height - w->height()) / 2));
}

}  // namespace

// ---- Maintenance ----

MaintenancePane::MaintenancePane() : view_(new NSDarkView()) {
  view_->resize(520, 360);
  paneLabel(view_, "Maintenance", 20, 14, 480, 20, true);
  paneLabel(view_, "Remove what AmbrelPro keeps on this computer:", 20, 40, 480, 20);
  const char* titles[4] = {"Render queue files", "Log files", "Settings files", "Frame cache"};
  // Lays the boxes out in two columns and two rows: i = 3 gives x = 30 + 220 = 250 and y = 66 + 24
  // = 90. isChecked uses a Box value as the index into boxes_, so the order of the titles must
  // match that enumeration.
  for (int i = 0; i < 4; ++i) boxes_[i] = paneCheck(view_, titles[i], 30 + (i % 2) * 220, 66 + (i / 2) * 24, 210);
  auto* run = new DarkButton("Run Maintenance", view_);
  run->setGeometry(370, 118, 130, 24);
  shadowLine(view_, 154, 520);

  paneLabel(view_, "Logging:", 20, 170, 120, 20);
  logging_ = new QComboBox(view_);
  logging_->setObjectName("Logging");
  // The position in this list is the number that loggingLevelIndex returns and selectLoggingLevel
  // takes, so a reordering changes what the logic reads.
  logging_->addItems({"No logging", "Logging", "Logging with developer lines"});
  logging_->setGeometry(140, 168, 240, 24);
  shadowLine(view_, 208, 520);

  paneLabel(view_, "Remove project settings files in:", 20, 224, 480, 20);
  folder_ = new QComboBox(view_);
  folder_->setObjectName("Folder");
  folder_->setGeometry(30, 250, 300, 24);
  folder_->setIconSize(QSize(16, 16));
  subfolders_ = paneCheck(view_, "Scan sub-folders", 30, 284, 200);
  // Qt takes a single ampersand in button text as a shortcut mark; the doubled one shows as "&".
  auto* sweep = new DarkButton("Find && Delete", view_);
  sweep->setGeometry(370, 300, 130, 24);

  // The panel has no parent, so the destructor must delete it. The window hints give it a title
  // bar without a close button, which leaves Stop as its visible control.
  auto* panel = new QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  panel->setWindowTitle("Removing Project Settings Files");
  panel->setFixedSize(380, 110);
  panel->setAutoFillBackground(true);
  QPalette p = panel->palette();
  p.setColor(QPalette::Window, grey(0.27));
  panel->setPalette(p);
  auto* text = new QLabel("Finding and deleting project settings files...", panel);
  text->setGeometry(20, 14, 340, 20);
  QPalette tp = text->palette();
  tp.setColor(QPalette::WindowText, grey(0.8));
  text->setPalette(tp);
  auto* bar = new QProgressBar(panel);
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setGeometry(20, 44, 340, 16);
  auto* stop = new DarkButton("Stop", panel);
  stop->setGeometry(290, 72, 70, 24);
  stop->setFocusPolicy(Qt::NoFocus);  // no focus ring
  progressPanel_ = panel;
  session_.reset(new ModalSession(panel));

  // The logic is created after the widgets and the modal session, because it reaches them through
  // *this as soon as it calls back.
  logic_.reset(new SupportMaintenance(*this));
  QObject::connect(run, &QPushButton::clicked, [this] { logic_->executeMaintenance(); });
  // The activated signal comes from a choice by the user and not from setCurrentIndex, so
  // selectLoggingLevel can set the box without calling the logic again.
  QObject::connect(logging_, QOverload<int>::of(&QComboBox::activated), [this](int) {
    logic_->onLoggingLevelChange();
  });
  QObject::connect(folder_, QOverload<int>::of(&QComboBox::activated), [this](int index) {
    // Index 2 is "Other...": setFolderMenu puts the folder at 0 and the separator at 1, and the
    // separator counts as an item.
    if (index == 2) logic_->chooseAprLocation();
  });
  QObject::connect(sweep, &QPushButton::clicked, [this] { logic_->removeAPRFiles(); });
  QObject::connect(stop, &QPushButton::clicked, [this] { logic_->stopAPRKiller(); });
  // Both calls fill in the pane's starting state, the logging choice and the folder menu; they
  // need logic_ and the widgets in place.
  logic_->setupLoggingInfo();
  logic_->setupMenuUsingPath("/");
}

MaintenancePane::~MaintenancePane() {
  // The logic goes first, while the widgets it refers to still exist. The view is deleted here
  // only when it has no parent; otherwise the parent widget deletes it, and a second delete would
  // free it twice.
  logic_.reset();
  delete progressPanel_;
  if (!view_->parent()) delete view_;
}

bool MaintenancePane::isChecked(Box box) { return boxes_[box]->isChecked(); }

void MaintenancePane::uncheckAll() {
  for (QCheckBox* c : boxes_) c->setChecked(false);
}

bool MaintenancePane::scanSubfolders() { return subfolders_->isChecked(); }

// The qualified call is needed: inside the class the plain name finds this member instead of the
// free function.
int MaintenancePane::runAlert(const std::string& title, const std::string& message,
                              const std::vector<std::string>& buttons) {
  return supportui::runAlert(view_->window(), title, message, buttons);
}

int MaintenancePane::loggingLevelIndex() { return logging_->currentIndex(); }

void MaintenancePane::selectLoggingLevel(int index) { logging_->setCurrentIndex(index); }

// Rebuilds the whole menu as folder (0), separator (1) and "Other..." (2), the layout the
// activated handler depends on. The folder's full path is kept as the item's data, since the
// visible title may differ from it.
void MaintenancePane::setFolderMenu(const std::string& title, const std::string& folderPath) {
  folder_->clear();
  const QIcon icon = QFileIconProvider().icon(QFileInfo(QString::fromStdString(folderPath)));
  folder_->addItem(QIcon(icon.pixmap(16, 16)), QString::fromStdString(title), QString::fromStdString(folderPath));
  folder_->insertSeparator(1);
  folder_->addItem("Other...");
  folder_->setCurrentIndex(0);
}

void MaintenancePane::selectFirstFolderItem() { folder_->setCurrentIndex(0); }

std::optional<std::string> MaintenancePane::runFolderPanel(const std::string& directory) {
  PanelOptions o;
  o.directory = directory;
  o.chooseFiles = false;
  o.chooseDirectories = true;
  o.multiple = false;
  std::optional<std::vector<std::string>> chosen = runOpenPanel(view_->window(), o);
  // A cancelled panel and an empty choice look the same to the caller: no folder.
  if (!chosen || chosen->empty()) return std::nullopt;
  return chosen->front();
}

// Blocks in the modal session until it is ended. busy_ is set before that and is not cleared here
// but in onMainThread, so the pane still counts as busy between the end of the panel and the end
// of the closing step.
void MaintenancePane::runProgressPanel() {
  busy_ = true;
  centre(progressPanel_);
  record("panel", progressPanel_->windowTitle().toStdString(), "", "shown");
  session_->run();
  // The sweep has ended the session; the next one starts afresh.
  session_->reset();
}

void MaintenancePane::closeProgressPanel() { session_->end(0); }

// Polls once a millisecond until the panel is up. It gives up when g_shouldRunAPRThread becomes 0,
// so a stop that comes before the panel does not leave it looping. Since it sleeps, it must not
// run on the thread that has to show the panel.
void MaintenancePane::waitForProgressPanel() {
  while (!session_->shown() && g_shouldRunAPRThread.load() != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Clears busy_ only after fn has returned, so an alert that fn runs modally is still covered by
// it. fn is captured by copy and does not depend on the caller's argument staying alive.
void MaintenancePane::onMainThread(std::function<void()> fn) {
  ui::post([this, fn] {
    fn();
    busy_ = false;
  });
}

// ---- 3D Renderers ----

namespace {
// Identifiers passed to the controller as column names. Both arrays share the column order, and
// the fixed column numbers in flags, editPathCell and the delegate setup rely on it too: 1 is
// mode, 2 is path, 3 is status.
const char* const kColumns[4] = {"application", "mode", "path", "status"};
const char* const kTitles[4] = {"Application", "Executable", "Path", "Status"};
}  // namespace

class RendererTableModel : public QAbstractTableModel {
 public:
  // Keeps a reference to the pane's pointer, not a copy, so each call sees its current value;
  // while it is null the table has no rows.
  explicit RendererTableModel(RenderViewController*& c) : c_(c) {}
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() || !c_ ? 0 : c_->numberOfRows();
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 4; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!c_) return QVariant();
    const std::string column = kColumns[index.column()];
    RenderCellValue v = c_->objectValue(column, index.row());
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
      // The mode cell answers by role: the editor gets the number, the display its word. So 1 is
      // edited as 1 and shown as "Specify", while 0 is shown as "Discover".
      if (v.isNumber) return role == Qt::EditRole ? QVariant(v.number) : QVariant(v.number ? "Specify" : "Discover");
      return QString::fromStdString(v.text);
    }
    if (role == Qt::DecorationRole && column == "status") return bundleImage(c_->statusImage(index.row()));
    return QVariant();
  }
  // Turns the edited value into what the controller expects for the column: a number for mode,
  // text for the others. Roles other than EditRole are refused.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (!c_ || role != Qt::EditRole) return false;
    const std::string column = kColumns[index.column()];
    RenderCellValue v;
    if (column == "mode") {
      v.isNumber = true;
      v.number = value.toInt();
    } else {
      v.text = value.toString().toStdString();
    }
    c_->setObjectValue(v, column, index.row());
    return true;
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.column() == 1 || index.column() == 2) f |= Qt::ItemIsEditable;
    return f;
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal) return QVariant();
    if (role == Qt::DisplayRole) return QString(kTitles[section]);
    if (role == Qt::UserRole) return QString(kColumns[section]);
    return QVariant();
  }
  // A model reset makes the attached view read everything again, but it also drops the selection,
  // which is why reloadTable puts the row back.
  void reload() {
    beginResetModel();
    endResetModel();
  }

 private:
  RenderViewController*& c_;
};

// The mode column's pop-up cell: "Discover" (0) and "Specify" (1).
class ModeCell : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
    auto* box = new QComboBox(parent);
    box->addItems({"Discover", "Specify"});
    QFont f = box->font();
    f.setPixelSize(10);  // mini control size
    box->setFont(f);
    // Commits and closes as soon as an entry is chosen, so the new mode reaches the controller
    // without waiting for the cell to lose focus. The const_cast is needed because createEditor is
    // const and the two signals are not.
    QObject::connect(box, QOverload<int>::of(&QComboBox::activated), box, [this, box](int) {
      auto* self = const_cast<ModeCell*>(this);
      emit self->commitData(box);
      emit self->closeEditor(box);
    });
    return box;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    // The list position equals the mode number, so no translation is needed in either direction.
    static_cast<QComboBox*>(editor)->setCurrentIndex(index.data(Qt::EditRole).toInt());
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    model->setData(index, static_cast<QComboBox*>(editor)->currentIndex(), Qt::EditRole);
  }
};

// The table, with the editor in progress reachable for Apply.
class RendererTable : public QTableView {
 public:
  // Writes the text of an open editor to the model, so that it is not left behind in the cell. If
  // the current cell has no widget, the focused one is tried, and isAncestorOf keeps a widget
  // outside the table from being committed. NoHint closes the editor without opening another cell.
  void endEditing() {
    if (state() != QAbstractItemView::EditingState) return;
    QWidget* editor = indexWidget(currentIndex());
    if (!editor) editor = QApplication::focusWidget();
    if (editor && isAncestorOf(editor)) {
      commitData(editor);
      closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
  }
};

RendererPane::RendererPane() : view_(new NSDarkView()) {
  view_->resize(640, 320);
  paneLabel(view_, "3D Renderers", 20, 14, 600, 20, true);
  paneLabel(view_, "Choose whether each renderer's executable is discovered or given by you.", 20, 38, 600, 20);
  table_ = new RendererTable();
  table_->setParent(view_);
  table_->setGeometry(20, 66, 600, 200);
  controller_.reset(new RenderViewController(*this));
  // The model binds to this member by reference, so the pointer is set before the model is created
  // and attached.
  controllerPtr_ = controller_.get();
  model_ = new RendererTableModel(controllerPtr_);
  model_->setParent(table_);  // the table owns its model
  table_->setModel(model_);
  table_->setItemDelegateForColumn(1, new ModeCell(table_));
  table_->setItemDelegateForColumn(3, new ImageAndTextCell(table_));
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked);
  table_->setFocusPolicy(Qt::NoFocus);  // no focus ring
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(22);
  table_->setColumnWidth(0, 130);
  table_->setColumnWidth(1, 90);
  table_->setColumnWidth(2, 270);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setIconSize(QSize(16, 16));
  // setModel installs the selection model, so this connection has to follow it.
  QObject::connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged,
                   [this] { controller_->selectionChanged(); });
  auto* apply = new DarkButton("Apply", view_);
  apply->setGeometry(530, 280, 90, 24);
  QObject::connect(apply, &QPushButton::clicked, [this] { controller_->apply(); });
}

// The body runs before the members are destroyed, so when the view is deleted here its table model
// can still refer to a living controller.
RendererPane::~RendererPane() {
  if (!view_->parent()) delete view_;
}

// The selection's signals are blocked, so neither the reset nor the reselection reaches the
// controller as a change by the user. If row 3 was selected and only 3 rows remain (0 to 2),
// nothing is selected again.
void RendererPane::reloadTable() {
  const int row = selectedRow();
  const QSignalBlocker block(table_->selectionModel());
  model_->reload();
  if (row >= 0 && row < model_->rowCount()) table_->selectRow(row);
}

int RendererPane::selectedRow() {
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

// Opens the editor in the path column and selects the whole text, so typing replaces the old path.
// If no line edit was opened, the cast gives null and the selection step is left out.
void RendererPane::editPathCell(int row) {
  const QModelIndex index = model_->index(row, 2);
  table_->setCurrentIndex(index);
  table_->edit(index);
  if (auto* editor = qobject_cast<QLineEdit*>(table_->indexWidget(index))) editor->selectAll();
}

void RendererPane::endEditing() { table_->endEditing(); }

void RendererPane::showAlert(const std::string& title, const std::string& message) {
  runAlert(view_->window(), title, message, {"Ok"});
}

}  // namespace supportui
